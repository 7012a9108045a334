// Procedural control flow of the local evaluator over compiled scripts: loops
// and their jumps, LEAVE through blocks, the RAISE forms, EXCEPTION and
// FINALLY, ERRORCODE after its handler, failed declarations, esStop from the
// debugger's notification, USE inside a routine, routine nesting bounded by
// error 900, and a loop stopped from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/wyverrorcodes.h"
#include "tests/exec/localevaltestsupport.h"

namespace wyv {
namespace {

using localevaltest::TRoutineRun;

struct TFlowCase {
  const char16_t* Body;  // statements of a script with OUT r INTEGER and a local i
  std::string Outcome;   // "ok" or the error
  std::string R;         // r afterwards
};

std::u16string Script(const char16_t* Body) {
  return std::u16string(u"SCRIPT (OUT r INTEGER) BEGIN DECLARE i INTEGER DEFAULT 0; ") + Body + u" END";
}

TEST(LocalControlFlow, CasesOfSnippets) {
  const std::vector<TFlowCase> cases = {
      // ITERATE goes back to the condition: the loop still ends.
      {u"w: WHILE i < 5 DO SET i = i + 1; ITERATE w; SET i = 100; END WHILE w; SET r = i;", "ok", "5"},
      // LEAVE aimed at an outer label skips the rest of every block between.
      {u"o: BEGIN l: LOOP SET i = i + 1; IF i = 3 THEN LEAVE o; END IF; END LOOP l; SET i = 100; END; "
       u"SET r = i;",
       "ok", "3"},
      {u"l: LOOP SET i = i + 1; IF i < 4 THEN ITERATE l; END IF; LEAVE l; END LOOP l; SET r = i;", "ok", "4"},
      {u"x: REPEAT SET i = i + 1; IF i = 2 THEN ITERATE x; END IF; UNTIL i >= 6 END REPEAT x; SET r = i;", "ok",
       "6"},
      {u"x: REPEAT SET i = i + 1; IF i = 2 THEN LEAVE x; END IF; UNTIL i >= 6 END REPEAT x; SET r = i;", "ok", "2"},
      {u"WHILE i < 3 DO SET i = i + 1; END WHILE; SET r = i;", "ok", "3"},
      {u"IF i = 1 THEN SET r = 1; ELSEIF i = 0 THEN SET r = 2; ELSE SET r = 3; END IF;", "ok", "2"},
      {u"CASE WHEN i = 1 THEN SET r = 1; ELSE SET r = 3; END CASE;", "ok", "3"},
      // An ELSE branch's jump leaves the loop.
      {u"l: LOOP SET i = i + 1; IF i < 3 THEN SET r = 0; ELSE LEAVE l; END IF; END LOOP l; SET r = i;", "ok", "3"},
      // An engine error caught; the handler reads its code.
      {u"BEGIN SET i = CAST('abc' AS INTEGER); EXCEPTION SET r = ERRORCODE(); END;", "ok", "1011"},
      // RAISE with a code and a message inside EXCEPTION raises the new error.
      {u"BEGIN SET i = CAST('abc' AS INTEGER); EXCEPTION RAISE ERROR CODE 1234 MESSAGE 'boom'; END;",
       "#1234 boom @0:0", "NULL"},
      // RAISE without arguments re-raises the caught error with its position.
      {u"BEGIN SET r = 7; SET i = CAST('abc' AS INTEGER); EXCEPTION RAISE; END;",
       "#1011 An error occurred with the value 0 (A conversion error occurred with the value abc) @0:0", "7"},
      // FINALLY runs when the body fails; the failure leaves the block.
      {u"BEGIN SET i = CAST('abc' AS INTEGER); FINALLY SET r = 5; END; SET r = 6;",
       "#1011 An error occurred with the value 0 (A conversion error occurred with the value abc) @0:0", "5"},
      // A FINALLY clause that ends without a jump keeps the pending LEAVE.
      {u"l: WHILE i < 10 DO SET i = i + 1; BEGIN IF i = 3 THEN LEAVE l; END IF; FINALLY SET r = i; END; "
       u"END WHILE l; SET r = r * 100 + i;",
       "ok", "303"},
      // A jump made inside FINALLY wins.
      {u"l: WHILE i < 10 DO SET i = i + 1; m: BEGIN BEGIN LEAVE m; FINALLY LEAVE l; END; END; END WHILE l; "
       u"SET r = i;",
       "ok", "1"},
      // ABORT sets the flag and goes on.
      {u"ABORT; SET r = 9;", "ok", "9"},
  };
  for (const TFlowCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Body));
    std::unique_ptr<TRoutineRun> compiled;
    try {
      compiled = std::make_unique<TRoutineRun>(Script(c.Body));
    } catch (const EWYVException& Error) {
      ADD_FAILURE() << ToUtf8(Error.Message());
      continue;
    }
    TRoutineRun& run = *compiled;
    EXPECT_EQ(run.Outcome(), c.Outcome);
    EXPECT_EQ(run.Text(u"r"), c.R);
    EXPECT_EQ(run.Evaluator().ValueStackCount(), 0);
  }
}

TEST(LocalControlFlow, AbortIsReadFromTheCopyAndNotKeptByTheOwner) {
  TRoutineRun run(Script(u"ABORT;"));
  EXPECT_EQ(run.Outcome(), "ok");
  EXPECT_TRUE(run.Aborted);
  EXPECT_FALSE(run.OwnerContext().Aborted);
}

TEST(LocalControlFlow, ErrorCodeAfterItsHandlerEndedIsTheEnclosingHandlersAgain) {
  TRoutineRun run(
      u"SCRIPT (OUT a INTEGER, OUT b INTEGER, OUT m VARCHAR(200)) BEGIN "
      u"BEGIN RAISE ERROR CODE 1234 MESSAGE 'outer'; "
      u"EXCEPTION BEGIN BEGIN SET a = CAST('x' AS INTEGER); EXCEPTION SET a = ERRORCODE(); END; "
      u"SET b = ERRORCODE(); SET m = ERRORMSG(); END; END; END");
  EXPECT_EQ(run.Outcome(), "ok");
  EXPECT_EQ(run.Text(u"a"), "1011");
  EXPECT_EQ(run.Text(u"b"), "1234");
  EXPECT_EQ(run.Text(u"m"), "outer");
}

TEST(LocalControlFlow, FailedDeclarationsGiveBackTheirContainers) {
  // The second DECLARE fails after the first has saved its container.
  for (const char16_t* declaration :
       {u"DECLARE a INTEGER; DECLARE b INTEGER DEFAULT CAST('x' AS INTEGER);",
        u"DECLARE a INTEGER; DECLARE c INTEGER ARRAY [3] DEFAULT CAST('x' AS INTEGER);"}) {
    SCOPED_TRACE(ToUtf8(declaration));
    TRoutineRun run(std::u16string(u"SCRIPT (OUT m INTEGER, OUT n INTEGER) BEGIN SET m = 0; SET n = 0; "
                                   u"WHILE n < 10000 DO SET n = n + 1; BEGIN BEGIN ") +
                    declaration + u" SET m = m - 1000000; END; EXCEPTION SET m = m + 1; END; END WHILE; END");
    EXPECT_EQ(run.Outcome(), "ok");
    EXPECT_EQ(run.Text(u"m"), "10000");
    EXPECT_EQ(run.Evaluator().ValueStackCount(), 0);
  }
}

TEST(LocalControlFlow, RecursiveBlocksGetFreshContainers) {
  // A declared name inside a loop body is fresh at each pass and the outer
  // one is found again after the inner block.
  TRoutineRun run(
      u"SCRIPT (OUT r INTEGER) BEGIN DECLARE i INTEGER DEFAULT 0; SET r = 0; "
      u"WHILE i < 3 DO SET i = i + 1; BEGIN DECLARE j INTEGER; SET r = r + COALESCE(j, 10); SET j = 1; END; "
      u"END WHILE; SET r = r + i; END");
  EXPECT_EQ(run.Outcome(), "ok");
  EXPECT_EQ(run.Text(u"r"), "33");
}

TEST(LocalControlFlow, NotificationStopSkipsTheStatementAndEndsTheLoops) {
  TRoutineRun run(Script(u"WHILE i < 100 DO SET i = i + 1; SET r = i; END WHILE; SET r = 1000;"));
  int32_t sets = 0;
  run.OwnerContext().OnNotification = [&](TWYVExprToken* Token, const std::exception*) {
    if (Token->TokenOperator() == toSET && ++sets == 7) run.Evaluator().Context()->SetEvaluationState(esStop);
  };
  EXPECT_EQ(run.Outcome(), "ok");
  // The 7th SET (i = 4) was not run; nothing after it ran either.
  EXPECT_EQ(run.Text(u"r"), "3");
}

TEST(LocalControlFlow, NotificationReceivesTheFailureOfAStatement) {
  TRoutineRun run(Script(u"SET i = CAST('abc' AS INTEGER);"));
  std::vector<std::string> seen;
  run.OwnerContext().OnNotification = [&](TWYVExprToken* Token, const std::exception* Error) {
    seen.push_back(std::to_string(Token->TokenOperator()) + (Error != nullptr ? "!" : ""));
  };
  EXPECT_NE(run.Outcome(), "ok");
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(toSET), std::to_string(toSET) + "!"}));
}

// ---- USE -------------------------------------------------------------------------------------------

class TFakeDatabase : public TWYVDatabaseManager {
 public:
  TFakeDatabase(std::u16string Name, int32_t& Closes) : Name(std::move(Name)), FCloses(Closes) {}
  void Close(bool ForceClose) override {
    ++FCloses;
    TWYVDatabaseManager::Close(ForceClose);
    if (FailClose) throw EWYVException(999, u"close failed");
  }
  TWYVCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TWYVStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TWYVProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TWYVScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

  std::u16string Name;
  bool FailClose = false;

 private:
  int32_t& FCloses;
};

class TFakeSession : public TWYVEvaluatorSession {
 public:
  TWYVDatabaseManager* OpenDatabase(std::u16string_view DatabaseName) override {
    ++Opens;
    Databases.push_back(std::make_unique<TFakeDatabase>(std::u16string(DatabaseName), Closes));
    Databases.back()->FailClose = FailClose;
    return Databases.back().get();
  }
  std::u16string DatabaseName(TWYVDatabaseManager* Manager) override {
    return static_cast<TFakeDatabase*>(Manager)->Name;
  }
  TWYVCatalog* Catalog(TWYVDatabaseManager*) override { return nullptr; }
  TWYVQueryDatabase* QueryDatabase(TWYVDatabaseManager*) override { return nullptr; }
  std::vector<std::unique_ptr<TFakeDatabase>> Databases;
  int32_t Opens = 0;
  int32_t Closes = 0;
  bool FailClose = false;
};

TEST(LocalControlFlow, UseInsideABlockChangesTheCopyOnly) {
  TFakeSession session;
  TFakeDatabase main(u"Main", session.Closes);
  TRoutineRun run(Script(u"BEGIN USE Other; SET r = 1; END; USE Main; SET r = r + 1;"));
  run.Evaluator().SetSession(&session);
  run.OwnerContext().SetDatabaseManager(&main);
  EXPECT_EQ(run.Outcome(), "ok");
  EXPECT_EQ(run.Text(u"r"), "2");
  // Other was opened at prepare time and again when USE ran; each opening
  // was closed by the next USE or by the end of the routine; Main itself
  // was never closed.
  EXPECT_EQ(session.Opens, 2);
  EXPECT_EQ(session.Closes, 2);
  EXPECT_EQ(run.OwnerContext().CurrentDatabaseManager(), &main);
}

TEST(LocalControlFlow, RestoreDatabaseManagerRestoresEvenWhenClosingFails) {
  int32_t closes = 0;
  TFakeDatabase main(u"Main", closes);
  TFakeDatabase other(u"Other", closes);
  other.FailClose = true;
  TWYVEvaluatorContext context;
  context.SetDatabaseManager(&main);
  context.RestoreDatabaseManager();
  EXPECT_EQ(closes, 0);
  context.SetCurrentDatabaseManager(&other);
  EXPECT_THROW(context.RestoreDatabaseManager(), EWYVException);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(context.CurrentDatabaseManager(), &main);
}

TEST(LocalControlFlow, AssignCopiesEventsAndState) {
  TWYVEvaluatorContext source;
  int32_t logs = 0;
  source.OnLogMessage = [&](std::u16string_view) { ++logs; };
  source.SetEvaluationState(esStepInto);
  source.OperationType = toDeleteRow;
  source.SetCurException(std::make_shared<EWYVException>(1011, u"x"));
  TWYVEvaluatorContext copy;
  copy.Assign(source);
  ASSERT_TRUE(bool(copy.OnLogMessage));
  copy.OnLogMessage(u"m");
  EXPECT_EQ(logs, 1);
  EXPECT_EQ(copy.EvaluationState(), esStepInto);
  EXPECT_EQ(copy.OperationType, toDeleteRow);
  source.SetCurException(nullptr);
  // The copy keeps the exception alive.
  ASSERT_NE(copy.CurException(), nullptr);
  EXPECT_EQ(copy.CurException()->ErrorCode(), 1011);
}

TEST(LocalControlFlow, AContextsEventsStayAsTheyWereCopiedWhateverTheSourceSetsAfter) {
  TWYVEvaluatorContext source;
  std::vector<std::string> calls;
  source.OnLogMessage = [&](std::u16string_view) { calls.push_back("first"); };
  TWYVEvaluatorContext copy;
  copy.Assign(source);
  // A new event of the source, or none, is not the copy's.
  source.OnLogMessage = [&](std::u16string_view) { calls.push_back("second"); };
  copy.OnLogMessage(u"m");
  source.OnLogMessage(u"m");
  source.OnLogMessage = nullptr;
  EXPECT_FALSE(bool(source.OnLogMessage));
  ASSERT_TRUE(bool(copy.OnLogMessage));
  copy.OnLogMessage(u"m");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "first"}));
  // Copying a context without the event takes the copy's away; an empty
  // function or a null function pointer sets none.
  copy.Assign(source);
  EXPECT_FALSE(bool(copy.OnLogMessage));
  EXPECT_THROW(copy.OnLogMessage(u"m"), std::bad_function_call);
  copy.OnLogMessage = std::function<void(std::u16string_view)>();
  EXPECT_FALSE(bool(copy.OnLogMessage));
  void (*none)(int32_t, bool&) = nullptr;
  copy.OnProgress = none;
  EXPECT_FALSE(bool(copy.OnProgress));
  // An event answers through its reference arguments.
  copy.OnProgress = [](int32_t Percent, bool& Continue) { Continue = Percent < 50; };
  TWYVEvaluatorContext again;
  again.Assign(copy);
  bool go = true;
  again.OnProgress(70, go);
  EXPECT_FALSE(go);
}

// ---- Routine nesting --------------------------------------------------------------------------------

// A routine value that runs the routine token it was given.
class TFakeRoutine : public TWYVRoutineCallValue {
 public:
  TFakeRoutine(int32_t CharacterSet, TWYVExprToken& Routine) : TWYVRoutineCallValue(CharacterSet), FRoutine(Routine) {}
  void Prepare(std::u16string_view) override {}
  void Execute(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override {
    Evaluator.ExecuteRoutine(FRoutine, &Token);
  }

 private:
  TWYVExprToken& FRoutine;
};

class TFakeFactory : public TWYVLocalValueFactory {
 public:
  explicit TFakeFactory(TWYVExprToken& Routine) : FRoutine(Routine) {}
  std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override {
    if (Token.TokenType() != ttPROCREF) return nullptr;
    return std::make_unique<TFakeRoutine>(Evaluator.CharacterSet(), FRoutine);
  }

 private:
  TWYVExprToken& FRoutine;
};

TEST(LocalControlFlow, UnboundedRecursionEndsInError900AtTheCall) {
  TRoutineRun run(u"PROCEDURE \"Touch\" (IN a VARCHAR(10), IN b INTEGER) BEGIN CALL Touch(a, b); END",
                  localevaltest::TTestEntry::Procedure);
  TFakeFactory factory(run.Routine());
  run.Evaluator().SetValueFactory(&factory);
  EXPECT_EQ(run.Outcome(),
            "#900 An error occurred with the statement at line 1 and column 63 (Routine calls are nested more deeply "
            "than the limit of 64) @1:63");
  EXPECT_EQ(run.Evaluator().RoutineDepth(), 0);
}

TEST(LocalControlFlow, AStatementWithoutHandlerRaises900AtItsPosition) {
  TRoutineRun run(Script(u"SET r = 1;\r\n  COMMIT;"));
  EXPECT_EQ(run.Outcome(),
            "#900 An error occurred with the statement at line 2 and column 3 (The statement cannot be run by this "
            "engine) @2:3");
  EXPECT_EQ(run.Text(u"r"), "1");
}

// ---- A loop stopped from another thread -------------------------------------------------------------

TEST(LocalControlFlow, ARunningLoopIsStoppedFromAnotherThread) {
  TRoutineRun run(Script(u"WHILE 1 = 1 DO SET i = i + 1; END WHILE; SET r = 1;"));
  std::atomic<TWYVEvaluatorContext*> context{nullptr};
  std::atomic<int32_t> passes{0};
  run.OwnerContext().OnNotification = [&](TWYVExprToken*, const std::exception*) {
    context.store(run.Evaluator().Context());
    passes.fetch_add(1);
  };
  std::string outcome;
  std::thread worker([&] { outcome = run.Outcome(); });
  while (passes.load() < 1000) std::this_thread::yield();
  context.load()->SetEvaluationState(esStop);
  worker.join();
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(run.Text(u"r"), "NULL");
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(LocalControlFlow, RetryEndsTheRoutineAndIsReadAfterIt) {
  TRoutineRun run(Script(u"SET r = 1; BEGIN SET i = CAST('x' AS INTEGER); EXCEPTION RETRY; END; SET r = 2;"));
  EXPECT_EQ(run.Outcome(), "ok");
  EXPECT_TRUE(run.RetryAfterException);
  EXPECT_EQ(run.Text(u"r"), "1");
  EXPECT_FALSE(run.OwnerContext().RetryAfterException);
}

TEST(LocalControlFlow, ReturnGoesIntoTheFunctionsResult) {
  TRoutineRun run(u"FUNCTION \"f\" (a INTEGER) RETURNS INTEGER BEGIN IF a > 3 THEN RETURN a * 2; END IF; "
                  u"RETURN a + 1; END",
                  localevaltest::TTestEntry::Function);
  for (const auto& [input, expected] : std::vector<std::pair<int32_t, int32_t>>{{2, 3}, {5, 10}}) {
    run.Param(u"a").AsInteger(input);
    EXPECT_EQ(run.Outcome(), "ok");
    TWYVExprToken* result = run.Routine().Argument(2)->Argument(0);
    ASSERT_NE(result->Value(), nullptr);
    EXPECT_EQ(result->Value()->AsInteger(), expected);
  }
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(LocalControlFlow, BlocksNestedBeyondTheLimitAreRefusedNotOverflowed) {
  for (const int32_t depth : {400, 501}) {
    std::u16string body;
    for (int32_t i = 0; i < depth; ++i) body += u"BEGIN ";
    body += u"SET r = 1; ";
    for (int32_t i = 0; i < depth; ++i) body += u"END; ";
    SCOPED_TRACE(depth);
    std::unique_ptr<TRoutineRun> run;
    try {
      run = std::make_unique<TRoutineRun>(Script(body.c_str()));
    } catch (const EWYVException& Error) {
      ADD_FAILURE() << ToUtf8(Error.Message());
      continue;
    }
    const std::string outcome = run->Outcome();
    if (depth < 500) {
      EXPECT_EQ(outcome, "ok");
      EXPECT_EQ(run->Text(u"r"), "1");
    } else {
      EXPECT_EQ(outcome.substr(0, 5), "#9999");
    }
    EXPECT_EQ(run->Evaluator().ValueStackCount(), 0);
  }
}

}  // namespace
}  // namespace wyv
