// Dynamic statements and routine calls inside SQL routines on a real
// database: procedures and functions are created with SQL text, called
// through the database's prepared procedures and statements, and their
// output parameters, result cursors and the rows they wrote are read back.
// Errors name the place of the statement or call in the routine's text and
// keep the code of the error that occurred; recursive calls keep each
// level's values apart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/statements/wyvroutinevalues.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/sql/wyvexprtoken.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;

// The 1-based column of the first occurrence of Part in Text's line Line
// (1-based), 0 when it is missing.
int32_t ColumnIn(std::u16string_view Text, int32_t Line, std::u16string_view Part) {
  size_t start = 0;
  for (int32_t i = 1; i < Line; ++i) {
    start = Text.find(u'\n', start);
    if (start == std::u16string_view::npos) return 0;
    ++start;
  }
  const size_t found = Text.find(Part, start);
  return found == std::u16string_view::npos ? 0 : int32_t(found - start + 1);
}

std::string ErrorOutcome(const EWYVException& Error) {
  return "#" + std::to_string(Error.ErrorCode()) + " " + U8(Error.ErrorMsg()) + " @" +
         std::to_string(Error.ErrorLine()) + ":" + std::to_string(Error.ErrorColumn());
}

class RoutineValueTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Cust VARCHAR(10), Amount INTEGER, PRIMARY KEY (Id))");
    Run(u"CREATE TABLE Audit (OrderId INTEGER, Note VARCHAR(20))");
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
  }

  // Calls the procedure Name with Arguments for its first parameters (the
  // others NULL): "ok" and then every parameter's text ("null" for NULL) as
  // "ok a|b|c", or the error as "#code message @line:col".
  std::string Call(std::u16string_view Name, const std::vector<std::u16string>& Arguments) {
    try {
      std::unique_ptr<TWYVProcedureManager> procedure(Db->PrepareProcedure(Name));
      TWYVParamValues& params = procedure->ParamValues();
      for (int32_t i = 0; i < params.Count(); ++i) {
        if (size_t(i) < Arguments.size())
          params.Params(i)->AsString(Arguments[size_t(i)]);
        else
          params.Params(i)->SetNull(true);
      }
      std::unique_ptr<TWYVCursor> cursor(procedure->Execute());
      std::string result = "ok";
      for (int32_t i = 0; i < params.Count(); ++i) {
        result += i == 0 ? " " : "|";
        result += params.Params(i)->Null() ? std::string("null") : U8(params.Params(i)->AsString());
      }
      return result;
    } catch (const EWYVException& Error) {
      return ErrorOutcome(Error);
    }
  }

  // Runs a prepared statement of the database; its result cursor's rows
  // (an insensitive result: a live one shows a function's value only for
  // the rows written after it was opened).
  std::vector<std::string> Statement(std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(Text));
    statement->SetWantLiveResult(false);
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    if (cursor == nullptr) return {};
    return Rows(*cursor);
  }

  // Runs a script on Db through the session's evaluator: "ok" and its
  // parameters' texts after the run, or the error.
  std::string Script(std::u16string_view Text) {
    TWYVScriptRoutine script(nullptr);
    script.SetCatalog(Db->Catalog());
    script.SetExpression(Text);
    try {
      script.Compile();
    } catch (const EWYVException& Error) {
      return ErrorOutcome(Error);
    }
    script.Unlock();
    TWYVExprToken& tokens = *script.Tokens();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
    std::string result = "ok";
    try {
      Evaluator().Initialize(&tokens);
      Evaluator().ExecuteRoutine(tokens);
      TWYVExprToken* params = tokens.OptionalArgument(0);
      for (int32_t i = 0; params != nullptr && i < params->NumArguments(); ++i) {
        TWYVValue* value = params->Argument(i)->Value();
        result += i == 0 ? " " : "|";
        result += value == nullptr || value->Null() ? std::string("null") : U8(value->AsString());
      }
    } catch (const EWYVException& Error) {
      result = ErrorOutcome(Error);
    }
    Evaluator().Reset(&tokens);
    Evaluator().PopContext(std::move(previous));
    return result;
  }

  std::string StatementError(std::u16string_view Text) {
    try {
      Statement(Text);
      return "ok";
    } catch (const EWYVException& Error) {
      return ErrorOutcome(Error);
    }
  }
};

TEST_F(RoutineValueTest, ErrorsNameThePlaceInTheRoutineAndKeepTheirCode) {
  const std::u16string noPrepare = u"CREATE PROCEDURE NoPrep ()\nBEGIN\n  DECLARE s STATEMENT;\n  EXECUTE s;\nEND";
  const std::u16string duplicate =
      u"CREATE PROCEDURE Dup ()\nBEGIN\n  DECLARE s STATEMENT;\n"
      u"  PREPARE s FROM 'INSERT INTO Orders (Id, Amount) VALUES (1, 5)';\n  EXECUTE s;\nEND";
  const std::u16string outer = u"CREATE PROCEDURE Outer ()\nBEGIN\n  CALL Dup();\nEND";
  Run(noPrepare);
  Run(duplicate);
  Run(outer);
  // The same insert outside any routine: the error the statement raises.
  const std::string direct = StatementError(u"INSERT INTO Orders (Id, Amount) VALUES (1, 5)");
  ASSERT_EQ(direct.substr(0, 1), "#");
  const std::string code = direct.substr(0, direct.find(' '));
  const std::string message = direct.substr(direct.find(' ') + 1, direct.rfind(" @") - direct.find(' ') - 1);

  const std::string executeColumn = std::to_string(ColumnIn(duplicate, 5, u"s;"));
  const std::string callColumn = std::to_string(ColumnIn(outer, 3, u"Dup"));
  struct TCase {
    std::u16string Procedure;
    std::string Expected;
  } cases[] = {
      {u"NoPrep",
       "#900 An error occurred with the statement at line 4 and column " +
           std::to_string(ColumnIn(noPrepare, 4, u"s;")) +
           " (An attempt was made to execute the unprepared statement s) @4:" +
           std::to_string(ColumnIn(noPrepare, 4, u"s;"))},
      {u"Dup", code + " An error occurred with the statement at line 5 and column " + executeColumn + " (" + message +
                   ") @5:" + executeColumn},
      {u"Outer", code + " An error occurred with the Dup routine at line 3 and column " + callColumn +
                     " (An error occurred with the statement at line 5 and column " + executeColumn + " (" + message +
                     ")) @3:" + callColumn},
  };
  for (const TCase& c : cases) EXPECT_EQ(Call(c.Procedure, {}), c.Expected) << U8(c.Procedure);
  // A statement that does not compile fails at PREPARE with the compile
  // error placed inside the routine's text.
  const std::u16string badText = u"CREATE PROCEDURE Bad ()\nBEGIN\n  DECLARE s STATEMENT;\n  PREPARE s FROM\n"
                                 u"    'SELECT * FROM Orders WHERE';\nEND";
  Run(badText);
  const std::string bad = Call(u"Bad", {});
  EXPECT_EQ(bad.substr(0, 5), "#700 ") << bad;
  EXPECT_EQ(bad.substr(bad.rfind(" @") + 2, 2), "5:") << bad;
  // Nothing was added by the failing inserts.
  EXPECT_EQ(Statement(u"SELECT COUNT(*) FROM Orders"), std::vector<std::string>{"4"});
}

TEST_F(RoutineValueTest, ArgumentsParametersAndRecursion) {
  Run(u"CREATE PROCEDURE Two (IN a INTEGER, OUT c VARCHAR(20), IN b INTEGER) BEGIN "
      u"SET c = CAST(a AS VARCHAR(10)) || '/' || COALESCE(CAST(b AS VARCHAR(10)), 'null'); END");
  Run(u"CREATE PROCEDURE CallTwo (OUT r VARCHAR(40)) BEGIN DECLARE x VARCHAR(20); "
      u"CALL Two(7, x, 8); CALL Two(5, r); SET r = x || ' ' || r; END");
  Run(u"CREATE PROCEDURE Bump (INOUT x INTEGER, OUT y VARCHAR(10)) BEGIN SET x = x + 1; SET y = 'done'; END");
  Run(u"CREATE PROCEDURE CallBump (OUT r VARCHAR(20)) BEGIN DECLARE v INTEGER DEFAULT 41; DECLARE w VARCHAR(10); "
      u"CALL Bump(v, w); CALL Bump(v, w); SET r = CAST(v AS VARCHAR(10)) || w; END");
  Run(u"CREATE PROCEDURE Fact (IN n INTEGER, OUT r INTEGER) BEGIN DECLARE sub INTEGER; "
      u"IF n <= 1 THEN SET r = 1; ELSE CALL Fact(n - 1, sub); SET r = n * sub; END IF; END");
  Run(u"CREATE FUNCTION Fib (n INTEGER) RETURNS INTEGER BEGIN DECLARE a INTEGER; DECLARE b INTEGER; "
      u"IF n < 2 THEN RETURN n; END IF; SET a = Fib(n - 1); SET b = Fib(n - 2); RETURN a + b; END");
  Run(u"CREATE PROCEDURE CallFib (IN n INTEGER, OUT r INTEGER) BEGIN SET r = Fib(n); END");
  // The first operand is read after the second call ran the body again.
  Run(u"CREATE FUNCTION Fib2 (n INTEGER) RETURNS INTEGER BEGIN IF n < 2 THEN RETURN n; END IF; "
      u"RETURN Fib2(n - 1) + Fib2(n - 2); END");
  Run(u"CREATE FUNCTION Fac (n INTEGER) RETURNS INTEGER BEGIN IF n <= 1 THEN RETURN 1; END IF; "
      u"RETURN (n + 0) * Fac(n - 1); END");
  Run(u"CREATE PROCEDURE CallFib2 (IN n INTEGER, OUT r INTEGER, OUT f INTEGER) BEGIN SET r = Fib2(n); "
      u"SET f = Fac(n); END");
  // Recursion through another routine: A(n) = A(n - 1) + A(n - 2) with
  // A(n) = 1 for n <= 0, each step through B.
  Run(u"CREATE FUNCTION B (n INTEGER) RETURNS INTEGER BEGIN RETURN 1; END");
  Run(u"CREATE FUNCTION A (n INTEGER) RETURNS INTEGER BEGIN IF n <= 0 THEN RETURN 1; END IF; "
      u"RETURN B(n - 1) + B(n - 2); END");
  Run(u"ALTER FUNCTION B (n INTEGER) RETURNS INTEGER BEGIN RETURN A(n); END");
  Run(u"CREATE PROCEDURE CallA (IN n INTEGER, OUT r INTEGER) BEGIN SET r = A(n); END");
  struct TCase {
    std::u16string Procedure;
    std::vector<std::u16string> Arguments;
    std::string Expected;
  } cases[] = {
      // Parameters beyond the call's arguments are NULL, also after a call
      // that gave them a value.
      {u"CallTwo", {}, "ok 7/8 5/null"},
      // An INOUT argument goes in and comes back, an OUT argument comes back.
      {u"CallBump", {}, "ok 43done"},
      {u"Fact", {u"1"}, "ok 1|1"},
      {u"Fact", {u"5"}, "ok 5|120"},
      {u"Fact", {u"10"}, "ok 10|3628800"},
      {u"CallFib", {u"1"}, "ok 1|1"},
      {u"CallFib", {u"10"}, "ok 10|55"},
      {u"CallFib", {u"15"}, "ok 15|610"},
      {u"CallFib2", {u"1"}, "ok 1|1|1"},
      {u"CallFib2", {u"10"}, "ok 10|55|3628800"},
      {u"CallA", {u"0"}, "ok 0|1"},
      {u"CallA", {u"10"}, "ok 10|144"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Call(c.Procedure, c.Arguments), c.Expected) << U8(c.Procedure);
}

TEST_F(RoutineValueTest, FunctionsRunInsideQueries) {
  Run(u"CREATE FUNCTION Twice (x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
  Run(u"CREATE FUNCTION Fib (n INTEGER) RETURNS INTEGER BEGIN DECLARE a INTEGER; DECLARE b INTEGER; "
      u"IF n < 2 THEN RETURN n; END IF; SET a = Fib(n - 1); SET b = Fib(n - 2); RETURN a + b; END");
  EXPECT_EQ(Statement(u"SELECT Id, Twice(Amount), Fib(Id + 3) FROM Orders ORDER BY Id"),
            (std::vector<std::string>{"1|20|3", "2|40|5", "3|60|8", "4|80|13"}));
  // A function whose body runs a query of its own, once per row of the
  // query that calls it.
  Run(u"CREATE FUNCTION CountOver (m INTEGER) RETURNS INTEGER BEGIN DECLARE c CURSOR FOR s; DECLARE k INTEGER; "
      u"PREPARE s FROM 'SELECT COUNT(*) FROM Orders WHERE Amount > ?'; OPEN c USING m; FETCH FIRST FROM c INTO k; "
      u"CLOSE c; RETURN k; END");
  EXPECT_EQ(Statement(u"SELECT Id, CountOver(Amount) FROM Orders WHERE CountOver(Amount) < 3 ORDER BY Id"),
            (std::vector<std::string>{"2|2", "3|1", "4|0"}));
}

TEST_F(RoutineValueTest, DeclaredCursorsOverPreparedStatements) {
  Run(u"CREATE PROCEDURE Total (IN m INTEGER, OUT t INTEGER) BEGIN DECLARE c CURSOR FOR s; DECLARE a INTEGER; "
      u"SET t = 0; PREPARE s FROM 'SELECT Amount FROM Orders WHERE Amount >= ?'; OPEN c USING m; "
      u"FETCH FIRST FROM c INTO a; WHILE NOT EOF(c) DO SET t = t + a; FETCH NEXT FROM c INTO a; END WHILE; "
      u"CLOSE c; END");
  Run(u"CREATE PROCEDURE Move (IN n INTEGER, OUT k INTEGER) BEGIN DECLARE s STATEMENT; "
      u"PREPARE s FROM 'UPDATE Orders SET Amount = Amount + ? WHERE Amount > 15'; EXECUTE s USING n; "
      u"SET k = ROWSAFFECTED(s); END");
  EXPECT_EQ(Call(u"Total", {u"20"}), "ok 20|90");
  EXPECT_EQ(Call(u"Move", {u"1"}), "ok 1|3");
  EXPECT_EQ(Call(u"Total", {u"0"}), "ok 0|103");
}

TEST_F(RoutineValueTest, AProcedureHandsItsReturnCursorToTheCaller) {
  Run(u"CREATE PROCEDURE Big (IN m INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
      u"PREPARE s FROM 'SELECT Id, Amount FROM Orders WHERE Amount > ? ORDER BY Id'; OPEN c USING m; END");
  std::unique_ptr<TWYVProcedureManager> procedure(Db->PrepareProcedure(u"Big"));
  procedure->ParamValues().Params(0)->AsInteger(25);
  std::unique_ptr<TWYVCursor> cursor(procedure->Execute());
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"3|30", "4|40"}));
  // A call from a routine frees the cursor: the caller's run ends cleanly.
  Run(u"CREATE PROCEDURE CallBig (OUT r INTEGER) BEGIN CALL Big(0); SET r = 1; END");
  EXPECT_EQ(Call(u"CallBig", {}), "ok 1");
}

TEST_F(RoutineValueTest, AReturnCursorLeftOpenIsFreedWithItsDatabase) {
  Run(u"CREATE PROCEDURE Big (IN m INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
      u"PREPARE s FROM 'SELECT Id FROM Orders WHERE Amount > ? ORDER BY Id'; OPEN c USING m; END");
  TWYVProcedureManager* procedure = Db->PrepareProcedure(u"Big");
  procedure->ParamValues().Params(0)->AsInteger(25);
  // Neither the cursor nor the procedure is freed by the caller: the
  // database frees both when it closes (the cursor owns the statement
  // that made it, whose manager is also the database's).
  TWYVCursor* cursor = procedure->Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"3", "4"}));
  Db->Close(/*ForceClose=*/true);
  EXPECT_EQ(Db->StatementManagers().Count(), 0);
  EXPECT_EQ(Db->Cursors().Count(), 0);
}

TEST_F(RoutineValueTest, ATriggerBodyInsertsIntoAnotherTable) {
  Run(u"CREATE TRIGGER Track AFTER INSERT ON Orders BEGIN DECLARE s STATEMENT; "
      u"PREPARE s FROM 'INSERT INTO Audit VALUES (?, ?)'; EXECUTE s USING NewRow.Id, 'added ' || NewRow.Cust; END");
  Statement(u"INSERT INTO Orders (Id, Cust, Amount) VALUES (5, 'ee', 50)");
  Insert(u"Orders", {{u"6", u"ff", u"60"}});
  EXPECT_EQ(Statement(u"SELECT OrderId, Note FROM Audit ORDER BY OrderId"),
            (std::vector<std::string>{"5|added ee", "6|added ff"}));
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST_F(RoutineValueTest, ScriptsCallRoutinesAndRunStatements) {
  Run(u"CREATE PROCEDURE Fact (IN n INTEGER, OUT r INTEGER) BEGIN DECLARE sub INTEGER; "
      u"IF n <= 1 THEN SET r = 1; ELSE CALL Fact(n - 1, sub); SET r = n * sub; END IF; END");
  Run(u"CREATE FUNCTION Twice (x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
  const std::u16string unprepared = u"SCRIPT () BEGIN DECLARE t STATEMENT; EXECUTE t; END";
  struct TCase {
    std::u16string Text;
    std::string Expected;
  } cases[] = {
      {u"SCRIPT (OUT r INTEGER, OUT f INTEGER) BEGIN CALL Fact(4, r); SET f = Twice(r) + Twice(1); END",
       "ok 24|50"},
      {u"SCRIPT (OUT r INTEGER) BEGIN DECLARE c CURSOR FOR s; DECLARE a INTEGER; "
       u"PREPARE s FROM 'SELECT MAX(Amount) FROM Orders WHERE Cust = ?'; OPEN c USING 'aa'; "
       u"FETCH FIRST FROM c INTO a; SET r = a; END",
       "ok 40"},
      {unprepared, "#900 An error occurred with the statement at line 1 and column " +
                       std::to_string(ColumnIn(unprepared, 1, u"t; END")) +
                       " (An attempt was made to execute the unprepared statement t) @1:" +
                       std::to_string(ColumnIn(unprepared, 1, u"t; END"))},
  };
  const int32_t opened = Db->UseCount();
  for (const TCase& c : cases) EXPECT_EQ(Script(c.Text), c.Expected) << U8(c.Text);
  // Each prepared statement and call held the database open while its
  // script ran and let it go when the script's values were freed.
  EXPECT_EQ(Db->UseCount(), opened);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(RoutineValues, AnUnpreparedCallIsError901AtTheCall) {
  TWYVLocalExprEvaluator evaluator(1, true);
  TWYVExprToken call;
  call.SetTokenType(ttPROCREF);
  call.SetName(u"Gone");
  call.SetLine(3);
  call.SetCol(7);
  TWYVRoutineValue value(evaluator, 1, call);
  try {
    value.Execute(evaluator, call);
    ADD_FAILURE() << "ran";
  } catch (const EWYVException& Error) {
    EXPECT_EQ(ErrorOutcome(Error),
              "#901 An error occurred with the Gone routine at line 3 and column 7 "
              "(An attempt was made to execute the unprepared procedure Gone) @3:7");
  }
  EXPECT_TRUE(value.Null());
}

}  // namespace
}  // namespace wyv
