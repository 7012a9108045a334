/*
 * Runs the query component against a real session, once with local and once with remote cursors. A
 * query is tied to its session and database by name; preparing, opening or a provider transaction
 * makes it hold the database component, and the last of these to end lets it go. Many tests
 * therefore check Database(), DatabaseFlags() and Prepared() after success, failure and
 * disconnection. Others follow the statement's text through parameter markers, master-detail links
 * and the provider calls. The expected numbers come from the rows that SetUp inserts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datasettestsupport.h"
#include "engine/components/framework/wyvfwdatalink.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwparams.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvquery.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {
namespace {

using dstest::ComponentErrorOf;

// A query component counting its prepare events.
class TCountedQuery : public TWYVQuery {
 public:
  // Both handlers capture this and write to the members below, so they are valid only while this
  // derived object exists.
  TCountedQuery() : TWYVQuery(nullptr) {
    AfterPrepare = [this](TComponent*) { ++Prepares; };
    AfterUnPrepare = [this](TComponent*) { ++UnPrepares; };
  }
  // The query's own destruction unprepares after the counters are gone.
  ~TCountedQuery() override {
    AfterPrepare = nullptr;
    AfterUnPrepare = nullptr;
  }
  int32_t Prepares = 0;
  int32_t UnPrepares = 0;
};

// Queries on the database "Shop" of a real session, one table per kind:
// Orders (3 rows) and Items (2 per order).
class QueryTest : public ::testing::TestWithParam<dstest::TCursorKind> {
 protected:
  // Stays null when the cursor kind cannot run here; SetUp then skips the test before touching it.
  std::unique_ptr<dstest::TDataSetBackend> Backend;

  void SetUp() override {
    Backend = dstest::MakeBackend(GetParam());
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
    Backend->Execute(u"CREATE TABLE Orders (Id INTEGER, Customer VARCHAR(10), PRIMARY KEY (Id))");
    Backend->Execute(u"CREATE TABLE Items (OrderId INTEGER, Line INTEGER, Qty INTEGER, PRIMARY KEY (OrderId, Line))");
    for (int32_t order = 1; order <= 3; ++order) {
      const std::u16string id = FromUtf8(std::to_string(order));
      Backend->Execute(u"INSERT INTO Orders (Id, Customer) VALUES (" + id + u", 'c" + id + u"')");
      for (int32_t line = 1; line <= 2; ++line) {
        const std::u16string l = FromUtf8(std::to_string(line));
        Backend->Execute(u"INSERT INTO Items (OrderId, Line, Qty) VALUES (" + id + u", " + l + u", " + id + l + u")");
      }
    }
  }

  // Only names are passed, no pointers, so a query can be bound before it holds the database.
  void Bind(TWYVQuery& Query) {
    Query.SetSessionName(Backend->SessionComponent().SessionName());
    Query.SetDatabaseName(Backend->DatabaseComponent().DatabaseName());
  }
};

TEST_P(QueryTest, TextChangesAtTheEndsOnlyChangeNothing) {
  TCountedQuery q;
  Bind(q);
  q.SetSQL(u"SELECT * FROM Orders WHERE Id = :Id");
  q.ParamByName(u"Id").SetValue(Variant(int32_t(2)));
  q.Prepare();
  // These variants differ from the prepared text only in blanks and line breaks at the ends, so
  // the statement and its parameter value must stay prepared throughout.
  const std::u16string same[] = {u"  SELECT * FROM Orders WHERE Id = :Id", u"SELECT * FROM Orders WHERE Id = :Id\r\n",
                                 u"\r\nSELECT * FROM Orders WHERE Id = :Id\r\n\r\n",
                                 u"   SELECT * FROM Orders WHERE Id = :Id   "};
  for (const std::u16string& text : same) {
    SCOPED_TRACE(ToUtf8(text));
    q.SetSQL(text);
    EXPECT_TRUE(q.Prepared());
    EXPECT_EQ(q.UnPrepares, 0);
  }
  // One changed character inside the text is enough to unprepare. With the kept value 2, "Id > 2"
  // leaves only order 3, hence one record and customer "c3".
  q.SetSQL(u"SELECT * FROM Orders WHERE Id > :Id");
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.UnPrepares, 1);
  // The value the user gave survives the rescan by name.
  EXPECT_EQ(q.ParamByName(u"Id").Value(), Variant(int32_t(2)));
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName(u"Customer").AsString(), u"c3");
}

TEST_P(QueryTest, MarkersBecomeQuestionMarksOneParameterPerOccurrence) {
  struct Case {
    const char* Name;
    bool ParamCheck;
    std::u16string SQL;
    std::u16string Text;
    std::vector<std::u16string> Params;
  };
  // A marker used twice gives two parameters of the same name, because each question mark is
  // matched by position. Quotes around a marker's name are dropped and may enclose a blank, while
  // text in a literal or a comment passes unchanged.
  const Case cases[] = {
      {"a repeated marker", true, u"SELECT * FROM Items WHERE OrderId = :A OR Qty = :A",
       u"SELECT * FROM Items WHERE OrderId = ? OR Qty = ?", {u"A", u"A"}},
      {"quoted names and markers inside quotes and comments", true,
       u"SELECT ':X' FROM Items /* :Y */ WHERE OrderId = :\"B c\" AND Qty = :D",
       u"SELECT ':X' FROM Items /* :Y */ WHERE OrderId = ? AND Qty = ?", {u"B c", u"D"}},
      {"ParamCheck off leaves Params as the user filled it", false, u"SELECT * FROM Items WHERE OrderId = :A",
       u"SELECT * FROM Items WHERE OrderId = ?", {u"Mine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVQuery q(nullptr);
    q.SetParamCheck(c.ParamCheck);
    // This parameter exists before the text is set. With ParamCheck on, the scan replaces it, so
    // "Mine" is missing from the first two expected lists; with it off, it is all that remains.
    q.Params().CreateParam(ftInteger, u"Mine", ptInput);
    q.SetSQL(c.SQL);
    EXPECT_EQ(q.Text(), c.Text);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < q.ParamCount(); ++i) names.push_back(q.Params().Items(i).Name());
    EXPECT_EQ(names, c.Params);
  }
}

TEST_P(QueryTest, ExecSQLOfAnUpdateClosesAndReleasesTheDatabase) {
  struct Case {
    const char* Name;
    bool PrepareFirst;
    bool BoundAfter;
  };
  // An update returns no rows, so the query is never left active. Unprepared, it gives the
  // database back after the run; prepared by the caller, it stays prepared and counts as one
  // dataset of the database.
  const Case cases[] = {{"unprepared", false, false}, {"prepared", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCountedQuery q;
    Bind(q);
    q.SetSQL(u"UPDATE Items SET Qty = Qty + 1 WHERE OrderId = :Id");
    q.ParamByName(u"Id").SetValue(Variant(int32_t(2)));
    if (c.PrepareFirst) q.Prepare();
    q.ExecSQL();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RowsAffected(), 2);
    EXPECT_EQ(q.Database() != nullptr, c.BoundAfter);
    EXPECT_EQ(q.Prepared(), c.BoundAfter);
    EXPECT_GE(q.ExecutionTime(), 0.0);
    EXPECT_EQ(Backend->DatabaseComponent().DataSetCount(), c.BoundAfter ? 1 : 0);
  }
  TWYVQuery check(nullptr);
  Bind(check);
  check.SetSQL(u"SELECT SUM(Qty) AS Total FROM Items WHERE OrderId = 2");
  check.Open();
  // Order 2 starts with quantities 21 and 22. Each of the two runs adds 1 to both rows, which
  // makes 4 more.
  EXPECT_EQ(check.FieldByName(u"Total").AsInteger(), 21 + 22 + 4);
}

TEST_P(QueryTest, ASelectOpensAndClosingGivesTheDatabaseBack) {
  TWYVQuery q(nullptr);
  Bind(q);
  // Opening without a text must fail without leaving the query holding the database.
  EXPECT_EQ(ComponentErrorOf([&] { q.Open(); }), u"No SQL statement specified");
  EXPECT_EQ(q.Database(), nullptr);
  q.SetSQL(u"SELECT Id, Customer FROM Orders ORDER BY Id");
  q.SetRequestPlan(true);
  // ExecSQL on a SELECT leaves the query open on its rows, unlike the update above.
  q.ExecSQL();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 3);
  EXPECT_FALSE(q.Plan().empty());
  EXPECT_EQ(q.EngineVersion(), u"2.26 Build 5");
  q.Close();
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_FALSE(q.Prepared());
}

TEST_P(QueryTest, DatabaseNameIgnoresCaseSessionNameDoesNot) {
  TCountedQuery q;
  Bind(q);
  q.SetSQL(u"SELECT * FROM Orders");
  q.Open();
  const std::u16string database = q.DatabaseName();
  std::u16string upper = database;
  for (char16_t& ch : upper) ch = (ch >= u'a' && ch <= u'z') ? char16_t(ch - 32) : ch;
  // A name that differs only in case counts as the same name: the query stays open and keeps the
  // old spelling.
  q.SetDatabaseName(upper);
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.DatabaseName(), database);
  q.Close();
  // The query is prepared again so that the session name has something to undo. Even a change of
  // case is a new session name, so the statement is dropped and the new spelling is stored.
  q.Prepare();
  std::u16string session = q.SessionName();
  for (char16_t& ch : session) ch = (ch >= u'a' && ch <= u'z') ? char16_t(ch - 32) : ch;
  q.SetSessionName(session);
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.SessionName(), session);
}

TEST_P(QueryTest, ADetailFollowsItsMaster) {
  TWYVQuery master(nullptr);
  Bind(master);
  master.SetSQL(u"SELECT Id, Customer FROM Orders ORDER BY Id");
  TDataSource source(nullptr);
  // The detail's parameter Id is never given a value, so it is filled from the master's field of
  // the same name. That needs the master open first.
  source.SetDataSet(&master);
  TWYVQuery detail(nullptr);
  Bind(detail);
  detail.SetSQL(u"SELECT Line, Qty FROM Items WHERE OrderId = :Id ORDER BY Line");
  detail.SetDataSource(&source);
  master.Open();
  detail.Open();
  std::vector<int32_t> firstQty;
  for (int32_t order = 1; order <= 3; ++order) {
    SCOPED_TRACE(order);
    EXPECT_EQ(detail.RecordCount(), 2);
    EXPECT_EQ(detail.FieldByName(u"Qty").AsInteger(), order * 10 + 1);
    // Moving the master runs the detail again with the new Id: after the first step, the first
    // line of order 2 has quantity 21. The loop checks before it moves, so nothing is read after
    // the last step.
    master.Next();
  }
  std::vector<TField*> masterFields, detailFields;
  // The link runs through a parameter, so the master field that feeds it is listed, but there is
  // no detail field to pair with it.
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], &master.FieldByName(u"Id"));
  EXPECT_TRUE(detailFields.empty());
}

TEST_P(QueryTest, AnUnboundParameterWithoutAMasterFieldFails) {
  TWYVQuery master(nullptr);
  Bind(master);
  // The master offers only Id, so the detail's marker Quantity finds no field to take its value
  // from.
  master.SetSQL(u"SELECT Id FROM Orders");
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  master.Open();
  TWYVQuery detail(nullptr);
  Bind(detail);
  detail.SetSQL(u"SELECT * FROM Items WHERE Qty = :Quantity");
  detail.SetDataSource(&source);
  EXPECT_EQ(ComponentErrorOf([&] { detail.Open(); }), u"Field 'Quantity' not found");
  EXPECT_FALSE(detail.Active());
  // The failed open must release the database it had begun to use.
  EXPECT_EQ(detail.Database(), nullptr);
  // A value the user gave is not taken from the master.
  detail.ParamByName(u"Quantity").SetValue(Variant(int32_t(32)));
  detail.Open();
  EXPECT_EQ(detail.RecordCount(), 1);
}

TEST_P(QueryTest, CircularLinksAreRefusedAlongTheChain) {
  TWYVQuery a(nullptr), b(nullptr), c(nullptr);
  TDataSource sa(nullptr), sb(nullptr), sc(nullptr);
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  sc.SetDataSet(&c);
  // After these two links, c follows b and b follows a. Linking a to its own source is a loop of
  // one step; linking it to c's source closes the loop through b.
  b.SetDataSource(&sa);
  c.SetDataSource(&sb);
  EXPECT_EQ(ComponentErrorOf([&] { a.SetDataSource(&sa); }), u"Circular datalinks are not allowed");
  EXPECT_EQ(ComponentErrorOf([&] { a.SetDataSource(&sc); }), u"Circular datalinks are not allowed");
  // A refused link leaves the property as it was, here null.
  EXPECT_EQ(a.DataSource(), nullptr);
  // Two details may share one master, so moving c from b to a is no loop.
  EXPECT_NO_THROW(c.SetDataSource(&sa));
}

// The message events are bound only while the statement runs and only when
// assigned; they are cleared also when the statement fails.
TEST_P(QueryTest, MessageEventsAreBoundOnlyWhileRunning) {
  TWYVQuery q(nullptr);
  Bind(q);
  std::vector<std::u16string> logged;
  // The handlers under test are those on the session's manager, which every query of the session
  // shares. One left behind would go on calling a query that may be gone.
  TWYVSessionManager* manager = Backend->SessionComponent().Handle();
  q.OnLogMessage = [&](TComponent* Sender, std::u16string_view Text) {
    EXPECT_EQ(Sender, &q);
    logged.emplace_back(Text);
  };
  // This event comes before the statement runs, so the manager must not have the handler yet
  // although the query's own is assigned.
  q.BeforePrepare = [&](TComponent*) { EXPECT_FALSE(bool(manager->OnLogMessage)); };
  // An ALTER TABLE is used because it writes log messages; a plain UPDATE writes none, as the
  // cases of the next test show.
  q.SetSQL(u"ALTER TABLE Items ADD COLUMN Note VARCHAR(5)");
  q.ExecSQL();
  EXPECT_FALSE(logged.empty());
  EXPECT_FALSE(bool(manager->OnLogMessage));
  EXPECT_FALSE(bool(manager->OnStatusMessage));
  EXPECT_FALSE(bool(manager->OnProgress));
  q.SetSQL(u"UPDATE NoSuchTable SET Qty = 0");
  // Only the fact that an error is raised matters here, not its text.
  EXPECT_NE(ComponentErrorOf([&] { q.ExecSQL(); }), u"(nothing raised)");
  EXPECT_FALSE(bool(manager->OnLogMessage));
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.Database(), nullptr);
}

// Progress, status and log messages of a run reach the query's events, with
// the query as Sender (a remote query hears them through the server's
// callbacks, between the 0% and 100% of its own request).
TEST_P(QueryTest, ProgressStatusAndLogReachTheQuery) {
  struct Case {
    const char* Name;
    std::u16string SQL;
    // False means the percentages are not checked for that statement, not that there must be none.
    bool Progress;
    // Each heard message starts with its text here, in order.
    std::vector<std::string> Status;
    // An empty list demands silence, since the number of messages is compared too.
    std::vector<std::string> Log;
  };
  const Case cases[] = {
      {"an UPDATE", u"UPDATE Items SET Qty = Qty + 1", true,
       {"Executing the statement...", "The statement was executed successfully, 6 rows were affected in "},
       {}},
      {"an ALTER TABLE", u"ALTER TABLE Items ADD COLUMN Note VARCHAR(5)", false,
       {"Altering the table Items...", "Altering rows", "The table Items was altered successfully"},
       {"Alteration of the table Items started at ", "Alteration of the table Items ended at "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVQuery q(nullptr);
    Bind(q);
    std::vector<int32_t> progress;
    std::vector<std::string> status, log;
    q.OnProgress = [&](TComponent* Sender, int32_t PercentDone, bool& Continue) {
      EXPECT_EQ(Sender, &q);
      EXPECT_TRUE(Continue);
      progress.push_back(PercentDone);
    };
    q.OnStatusMessage = [&](TComponent* Sender, std::u16string_view Text) {
      EXPECT_EQ(Sender, &q);
      status.push_back(ToUtf8(Text));
    };
    q.OnLogMessage = [&](TComponent* Sender, std::u16string_view Text) {
      EXPECT_EQ(Sender, &q);
      log.push_back(ToUtf8(Text));
    };
    q.SetSQL(c.SQL);
    q.ExecSQL();
    if (c.Progress) {
      // Two entries are needed so that the first and the last are different reports.
      ASSERT_GE(progress.size(), 2u);
      EXPECT_EQ(progress.front(), 0);
      EXPECT_EQ(progress.back(), 100);
    }
    // Messages are compared by their start because the rest varies from run to run, such as the
    // elapsed time. The rfind call with position 0 can match only at the very beginning.
    const auto startsAsExpected = [](const std::vector<std::string>& Heard, const std::vector<std::string>& Starts) {
      if (Heard.size() != Starts.size()) return false;
      for (size_t i = 0; i < Heard.size(); ++i) {
        if (Heard[i].rfind(Starts[i], 0) != 0) return false;
      }
      return true;
    };
    EXPECT_TRUE(startsAsExpected(status, c.Status)) << ::testing::PrintToString(status);
    EXPECT_TRUE(startsAsExpected(log, c.Log)) << ::testing::PrintToString(log);
  }
}

// A dataset still holding a database component through a flag lets it go
// when that database disconnects or is freed: closed, unprepared, no flag
// left and no pointer kept (the freed cases are checked under ASan).
TEST_P(QueryTest, ADatabaseThatGoesReleasesTheQueriesHoldingIt) {
  struct Case {
    const char* Name;
    bool Prepare;
    bool Open;
    bool Provider;
    bool FreeDatabase;
  };
  // The cases cover each way to hold the database, alone and combined: a prepared statement, an
  // open cursor and the provider's flag. Closing and freeing the database have to clear them all.
  const Case cases[] = {
      {"prepared, database closed", true, false, false, false},
      {"prepared and open, database closed", true, true, false, false},
      {"prepared and open, database freed", true, true, false, true},
      {"in a provider transaction, database freed", false, false, true, true},
      {"prepared and in a provider transaction, database closed", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A second component on the same database "Shop" is made for each case, so it can be closed or
    // deleted without harming the backend's own component.
    auto* other = new TWYVDatabase(nullptr);
    other->SetSessionName(Backend->SessionComponent().SessionName());
    other->SetDatabaseName(u"Other");
    other->SetDatabase(u"Shop");
    TCountedQuery q;
    q.SetSessionName(Backend->SessionComponent().SessionName());
    q.SetDatabaseName(u"Other");
    q.SetSQL(u"SELECT * FROM Orders");
    if (c.Prepare) q.Prepare();
    if (c.Open) q.Open();
    if (c.Provider) {
      // This alone makes the query hold the database, without preparing or opening it.
      q.PSStartTransaction();
      // The engine's transaction ends; the provider's flag stays.
      other->Rollback();
    }
    ASSERT_EQ(q.Database(), other);
    if (c.FreeDatabase) {
      delete other;
      other = nullptr;
    } else {
      other->Close();
    }
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(q.Database(), nullptr);
    EXPECT_EQ(q.DatabaseFlags(), 0u);
    // A query that was both prepared and open is still unprepared only once; one that held only
    // the provider's flag is not unprepared at all.
    EXPECT_EQ(q.UnPrepares, c.Prepare ? 1 : 0);
    if (other != nullptr) {
      EXPECT_EQ(other->DataSetCount(), 0);
      // The database opens again for the next use.
      q.Open();
      EXPECT_EQ(q.RecordCount(), 3);
      q.Close();
      delete other;
    }
  }
}

// A query on a database the session opened for it (a temporary component)
// lets go of it when the session disconnects and frees it.
TEST_P(QueryTest, ASessionThatDisconnectsReleasesTheQueriesOfItsTemporaryDatabases) {
  TCountedQuery q;
  q.SetSessionName(Backend->SessionComponent().SessionName());
  // This is the name of the database itself and not of a component made by the test, so the
  // session supplies a temporary component.
  q.SetDatabaseName(u"Shop");
  q.SetSQL(u"SELECT * FROM Orders");
  q.Prepare();
  q.Open();
  ASSERT_NE(q.Database(), nullptr);
  EXPECT_TRUE(q.Database()->Temporary());
  // The session frees its temporary component here, so the query must drop its pointer during this
  // call.
  Backend->SessionComponent().Close();
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_EQ(q.DatabaseFlags(), 0u);
  EXPECT_EQ(q.UnPrepares, 1);
}

// The provider's statements run on the query's database, which is held only
// while they run unless something else holds it.
TEST_P(QueryTest, TheProviderRunsStatementsOnTheBoundDatabase) {
  TWYVQuery q(nullptr);
  Bind(q);
  TParams params;
  // The direction is left unknown, yet the value is used as an input. Above 20 lie 21, 22, 31 and
  // 32, so four rows are set to 0.
  params.CreateParam(ftInteger, u"Low", ptUnknown).SetValue(Variant(int32_t(20)));
  EXPECT_EQ(q.PSExecuteStatement(u"UPDATE Items SET Qty = 0 WHERE Qty > :Low", &params), 4);
  EXPECT_EQ(params.ParamByName(u"Low").Value(), Variant(int32_t(20)));
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_EQ(q.DatabaseFlags(), 0u);

  std::unique_ptr<TWYVQuery> result;
  // For a SELECT, the count returned is the number of rows, and the open query is passed out
  // through the last argument. It has no owner, so the caller frees it.
  EXPECT_EQ(q.PSExecuteStatement(u"SELECT * FROM Items WHERE Qty = 0", nullptr, &result), 4);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Active());
  EXPECT_EQ(result->RecordCount(), 4);
  EXPECT_EQ(result->Owner(), nullptr);
  result.reset();

  // A transaction of the provider keeps its flag across a statement.
  q.PSStartTransaction();
  EXPECT_EQ(q.PSExecuteStatement(u"DELETE FROM Items", nullptr), 6);
  // The statement's own hold on the database is gone after the run, and only the provider's flag
  // is left.
  EXPECT_EQ(q.DatabaseFlags(), uint32_t(dbfProvider));
  EXPECT_TRUE(q.PSInTransaction());
  // Rolling back restores the six deleted rows, which the query opened next counts. It also ends
  // the last hold, so the database is released.
  q.PSEndTransaction(/*Commit=*/false);
  EXPECT_EQ(q.Database(), nullptr);
  q.SetSQL(u"SELECT * FROM Items");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 6);
  q.Close();

  // The default order and the table come from the statement's text.
  q.SetSQL(u"SELECT OrderId, Line, Qty FROM Items i ORDER BY i.Qty DESC, 1");
  EXPECT_FALSE(q.PSGetDefaultOrder().has_value());  // closed: no fields yet
  q.Open();
  // The order is turned into field names: the alias in "i.Qty" is removed, and the 1 stands for
  // the first selected column, OrderId. Descending fields are also listed separately, so only Qty
  // appears there.
  const std::optional<TIndexDef> order = q.PSGetDefaultOrder();
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->Fields, u"Qty;OrderId");
  EXPECT_EQ(order->DescFields, u"Qty");
  // The table's real name is returned, not its alias.
  EXPECT_EQ(q.PSGetTableName(), u"Items");
}

// Each test runs once per cursor kind, and the kind becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, QueryTest, ::testing::Values(dstest::TCursorKind::Local, dstest::TCursorKind::Remote),
                         dstest::CursorKindName);

}  // namespace
}  // namespace wyv
