// Real trigger bodies and WHEN conditions, compiled against a real catalog
// table Orders (A INTEGER, B INTEGER), run by the session's local evaluator
// through TWYVLocalTriggerEvaluator while the virtual-table manager inserts,
// updates and deletes rows of a table kept in memory. Every case checks the
// rows that are left, the answer or the error of the operation, and that
// the evaluator's context, value stack and the session's user are back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"
#include "tests/support/virtualtables.h"
#include "tests/support/catalogroot.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using vtabletest::FakeDatabase;
using vtabletest::FakeSession;
using vtabletest::MemoryTableManager;
using vtabletest::NewBuffer;
using vtabletest::TestRowValues;

constexpr int32_t Before = WYV_TRIGGER_BEFORE;
constexpr int32_t After = WYV_TRIGGER_AFTER;
constexpr int32_t Error = WYV_TRIGGER_ERROR;
constexpr int32_t Ins = WYV_TRIGGER_INSERT;
constexpr int32_t Upd = WYV_TRIGGER_UPDATE;
constexpr int32_t Del = WYV_TRIGGER_DELETE;

struct TriggerCase {
  const char16_t* Name;
  int32_t Time;
  int32_t Type;
  const char16_t* When;  // the WHEN condition, empty for none
  const char16_t* Body;  // the statements between BEGIN and END
};

class LocalTriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F.B.Config.SetSQLServices(&Parser, &Validater, &Builder);
    auto main = std::make_unique<TWYVDatabaseContainer>(&F.B.Config, F.B.System);
    main->SetName(u"Main");
    main->SetCatalog(&F.Catalog);
    F.B.Config.Databases()->Add(std::move(main));
    Table = F.AddTable(u"Orders");
    for (const char16_t* name : {u"A", u"B"}) {
      auto column = std::make_unique<TWYVColumn>(&F.B.Config, &F.Catalog);
      column->SetName(name);
      column->SetDataType(tcInteger);
      Table->Columns()->Add(std::move(column));
    }
    Table->Columns()->SetupColumnInformation();
    Alice = F.B.AddUser(u"Alice", u"pw", 2);
    Session.Config = &F.B.Config;
    Session.Current = Alice;
    Session.Evaluator = &Triggers;
    Db.Session = &Session;
  }
  void TearDown() override {
    if (Manager != nullptr) Manager->ResetTriggers();
  }

  // Adds the triggers and opens the manager, which prepares them.
  void Build(const std::vector<TriggerCase>& Cases) {
    for (const TriggerCase& s : Cases) {
      std::unique_ptr<TWYVConfigObject> made = Table->Triggers()->GetNewObject();
      auto* trigger = static_cast<TWYVTrigger*>(made.get());
      trigger->SetName(s.Name);
      trigger->SetActionTime(s.Time);
      trigger->SetActionType(s.Type);
      trigger->SetCondition(s.When);
      trigger->SetBody(std::u16string(u"TRIGGER \"") + s.Name + u"\"\r\nBEGIN\r\n" + s.Body + u"\r\nEND");
      Table->Triggers()->Add(made.release());
    }
    Table->Triggers()->SetupTriggerInformation();
    Manager = std::make_unique<MemoryTableManager>(&Db, Table);
    Manager->CreateTriggerStates();
    Manager->InitializeTriggers();
  }
  TWYVTrigger* TriggerNamed(std::u16string_view Name) {
    return static_cast<TWYVTrigger*>(Table->Triggers()->FindByName(Name, true));
  }

  int32_t Seed(int32_t A, int32_t B) {
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    values.RowValue(1)->AsInteger(A);
    values.RowValue(2)->AsInteger(B);
    const int32_t number = ++Manager->LastNumber;
    Manager->Store(number, values);
    return number;
  }
  // The rows left, in row-number order, as "A/B" ("-" for NULL).
  std::string Rows() {
    std::string text;
    for (auto& [number, buffer] : Manager->Rows) {
      TestRowValues stored(*Table->Columns());
      stored.SetBufferStream(buffer.get());
      auto item = [&](int32_t Index) {
        TWYVRowValue* value = stored.RowValue(Index);
        return value->Null() ? std::string("-") : std::to_string(value->AsInteger());
      };
      text += (text.empty() ? "" : " ") + item(1) + "/" + item(2);
    }
    return text;
  }

  // The operations; each answers "true", "false" or "#code message".
  template <typename F>
  static std::string Outcome(F&& Operation) {
    return OutcomeOf([&] { return std::string(Operation() ? "true" : "false"); }, "#");
  }
  std::string Insert(int32_t A) {
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    values.RowValue(1)->AsInteger(A);
    int32_t number = 0, version = 0, counter = 0;
    return Outcome([&] { return Manager->Insert(values, number, version, counter, false); });
  }
  // Row Number with column Index set to Value.
  std::string Update(int32_t Number, int32_t Index, int32_t Value) {
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    {
      TestRowValues stored(*Table->Columns());
      stored.SetBufferStream(Manager->Rows.at(Number).get());
      values.Assign(stored);
    }
    values.RowValue(Index)->AsInteger(Value);
    values.RowValue(Index)->SetModified(true);
    values.MarkModified();
    int32_t counter = 1;
    return Outcome([&] { return Manager->Update(nullptr, values, counter, Number, Number); });
  }
  std::string Delete(int32_t Number) {
    auto buffer = NewBuffer(*Table->Columns());
    TestRowValues values(*Table->Columns());
    values.SetBufferStream(buffer.get());
    int32_t counter = 1;
    return Outcome([&] { return Manager->Delete(nullptr, values, counter, Number, Number); });
  }

  // Declared first: the trees' values go before the evaluator.
  TWYVLocalExprEvaluator Evaluator{csUnicode, true};
  TWYVLocalTriggerEvaluator Triggers{Evaluator};
  TWYVExprParser Parser;
  TWYVExprValidater Validater;
  TWYVExprBuilder Builder;
  cattest::CatalogRootFixture F;
  TWYVBaseTable* Table = nullptr;
  TWYVUser* Alice = nullptr;
  FakeSession Session;
  FakeDatabase Db;
  std::unique_ptr<MemoryTableManager> Manager;
};

struct RowCase {
  const char* Label;
  std::vector<TriggerCase> Triggers;
  // 'i': insert A = 5; 'u': update row 1 (10/20) to A = 11 ('b': to B = 21);
  // 'd': delete row 1 (10/20). Row 2 (30/40) is there for 'u', 'b' and 'd'.
  char Operation;
  int32_t FailWrites;
  std::string Outcome;
  std::string Rows;
};

TEST_F(LocalTriggerTest, TriggerBodiesRunOnTheRowsOfEachOperation) {
  const RowCase cases[] = {
      {"BEFORE INSERT sets a column of NEWROW", {{u"T", Before, Ins, u"", u"SET NewRow.B = NewRow.A * 10;"}}, 'i',
       0, "true", "5/50"},
      {"a WHEN that does not hold: the body does not run",
       {{u"T", Before, Ins, u"NewRow.A > 100", u"SET NewRow.B = 1;"}}, 'i', 0, "true", "5/-"},
      {"a WHEN that holds", {{u"T", Before, Ins, u"NewRow.A < 100", u"SET NewRow.B = 1;"}}, 'i', 0, "true",
       "5/1"},
      {"BEFORE INSERT raises: nothing is written",
       {{u"T", Before, Ins, u"", u"RAISE ERROR CODE 1234 MESSAGE 'refused';"}}, 'i', 0, "#1234 refused", ""},
      {"AFTER INSERT raises: the row was written",
       {{u"T", After, Ins, u"", u"RAISE ERROR CODE 1234 MESSAGE 'late';"}}, 'i', 0, "#1234 late", "5/-"},
      {"BEFORE INSERT aborts: not written, no error", {{u"T", Before, Ins, u"", u"ABORT;"}}, 'i', 0, "false", ""},
      {"AFTER INSERT aborts: the row stays", {{u"T", After, Ins, u"", u"ABORT;"}}, 'i', 0, "true", "5/-"},
      {"the second BEFORE trigger sees the first one's change",
       {{u"T1", Before, Ins, u"", u"SET NewRow.B = 7;"}, {u"T2", Before, Ins, u"", u"SET NewRow.B = NewRow.B + 1;"}},
       'i', 0, "true", "5/8"},
      {"BEFORE UPDATE reads OLDROW and NEWROW",
       {{u"T", Before, Upd, u"", u"SET NewRow.B = OldRow.A * 100 + NewRow.A;"}}, 'u', 0, "true", "11/1011 30/40"},
      {"a WHEN on both rows that holds",
       {{u"T", Before, Upd, u"OldRow.A <> NewRow.A", u"SET NewRow.B = 0;"}}, 'u', 0, "true", "11/0 30/40"},
      {"a WHEN on both rows that does not hold",
       {{u"T", Before, Upd, u"OldRow.A <> NewRow.A", u"SET NewRow.B = 0;"}}, 'b', 0, "true", "10/21 30/40"},
      {"BEFORE DELETE reads OLDROW and aborts", {{u"T", Before, Del, u"", u"IF OldRow.A = 10 THEN ABORT; END IF;"}},
       'd', 0, "false", "10/20 30/40"},
      {"BEFORE DELETE reads OLDROW and lets it go",
       {{u"T", Before, Del, u"", u"IF OldRow.A = 99 THEN ABORT; END IF;"}}, 'd', 0, "true", "30/40"},
      {"an ERROR trigger sees the write's error and retries",
       {{u"E", Error, Ins, u"", u"IF ERRORCODE() = 1003 THEN RETRY; END IF;"}}, 'i', 1, "true", "5/-"},
      {"an ERROR trigger sees the write's error and aborts",
       {{u"E", Error, Ins, u"", u"IF ERRORCODE() = 1003 THEN ABORT; END IF;"}}, 'i', 1, "false", ""},
      {"an ERROR trigger that neither retries nor aborts swallows the error",
       {{u"E", Error, Ins, u"", u"IF ERRORCODE() = 9 THEN ABORT; END IF;"}}, 'i', 1, "false", ""},
      {"an ERROR trigger whose WHEN does not hold did not run: the error goes on",
       {{u"E", Error, Ins, u"NewRow.A > 100", u"ABORT;"}}, 'i', 1, "#1003 write failed", ""},
      {"an ERROR trigger re-raises the error it handles",
       {{u"E", Error, Ins, u"", u"RAISE;"}}, 'i', 1, "#1003 write failed", ""},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TearDown();
    Manager.reset();
    Table->Triggers()->Clear();
    Session.Logged.clear();
    ASSERT_NO_THROW(Build(c.Triggers));
    std::string outcome;
    if (c.Operation == 'i') {
      Manager->FailWrites = c.FailWrites;
      outcome = Insert(5);
    } else {
      const int32_t row = Seed(10, 20);
      Seed(30, 40);
      Manager->FailWrites = c.FailWrites;
      outcome = c.Operation == 'd' ? Delete(row) : c.Operation == 'b' ? Update(row, 2, 21) : Update(row, 1, 11);
    }
    EXPECT_EQ(outcome, c.Outcome);
    EXPECT_EQ(Rows(), c.Rows);
    // Everything lent for the run is back.
    EXPECT_EQ(Evaluator.Context(), nullptr);
    EXPECT_EQ(Evaluator.ValueStackCount(), 0);
    EXPECT_EQ(Session.Current, Alice);
    EXPECT_TRUE(Session.Pushed.empty());
    EXPECT_EQ(Manager->TriggerState(), nullptr);
  }
}

// What the trigger's context holds while its body runs, seen from the
// debugger's hook before each statement: the operation, LoadingUpdates
// from the manager, the handled error (ERROR triggers only) and the user.
TEST_F(LocalTriggerTest, TheBodyRunsAsSystemUnderItsOperationAndTheErrorItHandles) {
  struct Case {
    const char* Label;
    TriggerCase Trigger;
    char Operation;
    bool Loading;
    int32_t FailWrites;
    std::string Seen;
  };
  const Case cases[] = {
      {"insert", {u"T", Before, WYV_TRIGGER_ALL, u"", u"DECLARE x INTEGER; SET x = 1;"}, 'i', false, 0,
       "op 0 loading 0 error 0 System"},
      {"update while loading updates", {u"T", After, WYV_TRIGGER_ALL, u"", u"DECLARE x INTEGER; SET x = 1;"}, 'u',
       true, 0, "op 1 loading 1 error 0 System"},
      {"delete", {u"T", Before, WYV_TRIGGER_ALL, u"", u"DECLARE x INTEGER; SET x = 1;"}, 'd', false, 0,
       "op 2 loading 0 error 0 System"},
      {"an ERROR trigger of an insert", {u"E", Error, Ins, u"", u"DECLARE x INTEGER; SET x = 1;"}, 'i', false, 1,
       "op 0 loading 0 error 1003 System"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TearDown();
    Manager.reset();
    Table->Triggers()->Clear();
    Build({c.Trigger});
    Manager->Loading = c.Loading;
    std::vector<std::string> seen;
    Manager->Context().OnNotification = [&](TWYVExprToken*, const std::exception*) {
      const TWYVEvaluatorContext* context = Evaluator.Context();
      const EWYVException* error = context->CurException();
      seen.push_back("op " + std::to_string(context->OperationType) + " loading " +
                     std::to_string(context->LoadingUpdates) + " error " +
                     std::to_string(error != nullptr ? error->ErrorCode() : 0) + " " +
                     ToUtf8(Session.Current->GetName()));
    };
    Manager->FailWrites = c.FailWrites;
    if (c.Operation == 'i') {
      Insert(5);
    } else {
      const int32_t row = Seed(10, 20);
      if (c.Operation == 'u')
        Update(row, 1, 11);
      else
        Delete(row);
    }
    // One notification per statement (SET).
    EXPECT_EQ(seen, std::vector<std::string>{c.Seen});
    EXPECT_EQ(Session.Current, Alice);
  }
}

// A trigger of all operations reads a row its operation does not have:
// error 1011 names the row and the operation; nothing is written.
TEST_F(LocalTriggerTest, ARowTheOperationLacksIsRefusedNamingTheOperation) {
  Build({{u"T", Before, WYV_TRIGGER_ALL, u"", u"DECLARE x INTEGER; SET x = OldRow.A + NewRow.A;"}});
  EXPECT_EQ(Insert(5), "#1011 An error occurred with the row OldRow (The row value cannot be referenced in an "
                       "INSERT operation)");
  const int32_t row = Seed(10, 20);
  EXPECT_EQ(Delete(row), "#1011 An error occurred with the row NewRow (The row value cannot be referenced in an "
                         "DELETE operation)");
  EXPECT_EQ(Rows(), "10/20");
  EXPECT_EQ(Session.Logged, (std::vector<std::pair<int32_t, int32_t>>{{1011, 153}, {1011, 153}}));
}

// A failing body inside other work: the work's own context is current
// again with nothing of the trigger's run in it (no Aborted, its own
// handled error), the declared names and trigger rows are given back, and
// the failure is logged as Execute Trigger.
TEST_F(LocalTriggerTest, AFailingBodyGivesBackTheContextTheRowsAndTheUser) {
  Build({{u"T", Before, Ins, u"",
          u"DECLARE x INTEGER DEFAULT 3; ABORT; SET NewRow.B = x; RAISE ERROR CODE 1234 MESSAGE 'no';"}});
  TWYVEvaluatorContext outer;
  outer.SetCurException(std::make_shared<const EWYVException>(77, u"outer error"));
  std::unique_ptr<TWYVEvaluatorContext> none = Evaluator.PushContext(outer);
  TWYVEvaluatorContext* running = Evaluator.Context();
  EXPECT_EQ(Insert(5), "#1234 no");
  EXPECT_EQ(Evaluator.Context(), running);
  EXPECT_FALSE(running->Aborted);
  ASSERT_NE(running->CurException(), nullptr);
  EXPECT_EQ(running->CurException()->ErrorCode(), 77);
  EXPECT_EQ(Evaluator.ValueStackCount(), 0);
  TWYVTriggerText* body = TriggerNamed(u"T")->Definition();
  EXPECT_EQ(body->RowVariable(WYV_TRIGGER_NEW_ROW)->Value(), nullptr);
  EXPECT_EQ(body->RowVariable(WYV_TRIGGER_OLD_ROW)->Value(), nullptr);
  EXPECT_EQ(Session.Current, Alice);
  EXPECT_EQ(Session.Logged, (std::vector<std::pair<int32_t, int32_t>>{{1234, 153}}));
  EXPECT_EQ(Rows(), "");
  Evaluator.PopContext(std::move(none));
  EXPECT_EQ(Evaluator.Context(), nullptr);
}

// A trigger that, while it runs, makes its table insert another row fires
// itself again with rows of its own; the outer run still reads its own row.
TEST_F(LocalTriggerTest, ANestedRunOfTheSameTriggerKeepsTheOuterRows) {
  Build({{u"T", Before, Ins, u"", u"DECLARE x INTEGER DEFAULT NewRow.A; SET NewRow.B = x * 10 + NewRow.A;"}});
  // The inner row outlives both runs, so an outer run that read it after
  // the inner one would see A = 7 rather than garbage.
  auto innerBuffer = NewBuffer(*Table->Columns());
  TestRowValues innerRow(*Table->Columns());
  innerRow.SetBufferStream(innerBuffer.get());
  innerRow.RowValue(1)->AsInteger(7);
  bool nested = false;
  bool innerWritten = false;
  Manager->Context().OnNotification = [&](TWYVExprToken*, const std::exception*) {
    if (nested) return;
    nested = true;
    int32_t number = 0, version = 0, counter = 0;
    innerWritten = Manager->Insert(innerRow, number, version, counter, false);
  };
  EXPECT_EQ(Insert(5), "true");
  EXPECT_TRUE(innerWritten);
  EXPECT_EQ(Rows(), "7/77 5/55");
  EXPECT_EQ(Evaluator.ValueStackCount(), 0);
}

// Closing the table resets both trees: the values a run left go.
TEST_F(LocalTriggerTest, ResettingTheTriggersFreesTheValuesOfConditionAndBody) {
  Build({{u"T", Before, Ins, u"NewRow.A > 1", u"SET NewRow.B = NewRow.A + 1;"}});
  EXPECT_EQ(Insert(5), "true");
  TWYVTrigger* trigger = TriggerNamed(u"T");
  TWYVExprToken* condition = trigger->ConditionExpr()->Tokens();
  ASSERT_NE(condition, nullptr);
  ASSERT_NE(condition->Value(), nullptr);
  EXPECT_TRUE(condition->Value()->AsBoolean());
  Manager->ResetTriggers();
  EXPECT_EQ(condition->Value(), nullptr);
  EXPECT_EQ(condition->LeftToken()->Value(), nullptr);
  // Prepared again, the trigger runs as before.
  Manager->InitializeTriggers();
  EXPECT_EQ(Insert(2), "true");
  EXPECT_EQ(Rows(), "5/6 2/3");
}

// A condition given after the table prepared its triggers is compiled
// before the next run and holds the body back; never skipped.
TEST_F(LocalTriggerTest, AConditionChangedAfterPreparingIsCompiledBeforeTheRun) {
  Build({{u"T", Before, Ins, u"", u"SET NewRow.B = 1;"}});
  EXPECT_EQ(Insert(5), "true");
  TriggerNamed(u"T")->SetCondition(u"NewRow.A > 100");
  EXPECT_EQ(Insert(6), "true");
  EXPECT_EQ(Insert(200), "true");
  EXPECT_EQ(Rows(), "5/1 6/- 200/1");
}

}  // namespace
}  // namespace wyv
