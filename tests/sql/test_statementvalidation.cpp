// Validation of statements and routines through the test catalog: INSERT
// counts and parameter directions, UPDATE and DELETE conditions,
// assignments to parameters and trigger rows, declarations named twice,
// CALL (recursive only inside a procedure of that name), the control
// validators, the constant options of definition and administration
// statements; and every catalog read and database switch closed after
// Unlock, also after an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/sql/validatertestsupport.h"

namespace wyv {
namespace {

using namespace validatertest;

// Entry Statement compiles with these base options, also where the text is a CREATE PROCEDURE,
// CREATE TRIGGER or CREATE JOB with a body of its own.
constexpr TWYVParseOptions StatementOptions = Options;
// Used for the texts that start at the routine itself, such as PROCEDURE "p" or JOB "j" without
// CREATE. They need the wider set because their bodies declare cursors WITH RETURN and switch
// databases with USE.
constexpr TWYVParseOptions RoutineOptions =
    Options | MakeParseOptions({poCheckEndRoutine, poAllowCursorReturn, poAllowDatabaseUse});

// Compiles Text, unlocks it, and checks that nothing stays open: "ok" or
// the inner error text with "@line:column".
std::string ValidatedStatementOutcome(TTestCatalog& Catalog, std::u16string_view Text, TTestEntry Entry = TTestEntry::Statement,
                    std::u16string_view TriggerTable = u"") {
  // The entry alone picks the options: Statement takes the base set, every other entry the routine
  // set. expr lives until the function returns, so its destructor cannot hide a read or switch
  // that is still open when the counters are checked below.
  TTestCatalogExpr expr(Catalog, Entry, Entry == TTestEntry::Statement ? StatementOptions : RoutineOptions);
  // Set before Compile, because the trigger texts name NewRow and OldRow columns that belong to
  // this table. Texts without trigger rows pass the empty default.
  expr.SetTriggerTable(TriggerTable);
  expr.SetExpression(Text);
  std::string outcome = "ok";
  try {
    // If Compile throws, Unlock is skipped. The counters must then be zero through the failed
    // compile's own cleanup, while after a success Unlock has to bring them there.
    expr.Compile();
    expr.Unlock();
  } catch (const EWYVException& Error) {
    outcome = InnerText(Error.ErrorMsg()) + " @" + std::to_string(Error.ErrorLine()) + ":" +
              std::to_string(Error.ErrorColumn());
  }
  // These are EXPECT checks because ASSERT macros need a function returning void. A leak is
  // therefore reported with its SQL text, and the outcome is still returned for comparison.
  EXPECT_EQ(Catalog.OpenReads, 0) << ToUtf8(Text);
  EXPECT_EQ(Catalog.OpenDatabases, 0) << ToUtf8(Text);
  return outcome;
}

// Text is the UTF-16 SQL handed to the compiler. Expected is UTF-8 and must equal the whole
// outcome, position included.
struct StatementCase {
  std::u16string Text;
  std::string Expected;
};

// TriggerTable applies to all cases of one call, so texts that need different trigger tables
// belong in separate calls.
void CheckStatementCases(TTestEntry Entry, const std::vector<StatementCase>& Cases, std::u16string_view TriggerTable = u"") {
  // One catalog serves the whole list, so a read or switch left open by one text can also fail the
  // counter checks of the texts after it. Look at the first failing case first.
  auto catalog = TTestCatalog::Standard();
  for (const StatementCase& c : Cases) EXPECT_EQ(ValidatedStatementOutcome(*catalog, c.Text, Entry, TriggerTable), c.Expected) << ToUtf8(c.Text);
}

// INSERT into a table and INSERT into a cursor report a wrong count with this same text, so the
// control statement cases use it too.
constexpr char InsertCount[] = "the number of INSERT values does not match the number of columns";
// Ends in a space because the offending token and its position are appended. This form and the
// next do not list NULL, unlike the messages for values assigned to columns and variables, which
// begin with "Expected NULL, ".
constexpr char IntegerExpected[] = "Expected SmallInt, Integer, or BigInt expression but instead found ";
constexpr char TextExpected[] = "Expected Char, GUID, or VarChar expression but instead found ";

// Token must be written as the error prints it: names in double quotes, strings in single quotes,
// a row of values in parentheses. Invalid("(2)", InsertCount, "1:49") gives "Invalid expression
// (2) found, the number of INSERT values does not match the number of columns @1:49". An empty
// Token leaves two spaces in a row.
std::string Invalid(const std::string& Token, const std::string& Reason, const std::string& At) {
  return "Invalid expression " + Token + " found, " + Reason + " @" + At;
}

// Each row is counted on its own: with two columns, (1, 'x') passes and the (2) after it fails.
// Without a column list the count is the table's five columns. A wrong row is reported at its
// first value, not at its parenthesis, so (1, 2) is found at column 28 and not 27. A query has no
// row to print, so its first column "it" stands for it.
TEST(StatementValidation, InsertCountsColumnsAgainstValues) {
  CheckStatementCases(TTestEntry::Statement,
             {
                 {u"INSERT INTO Orders VALUES (1, 'a', 2.5, DATE '2020-01-01', 3)", "ok"},
                 {u"INSERT INTO Orders VALUES (1, 2)", Invalid("(1, 2)", InsertCount, "1:28")},
                 {u"INSERT INTO Orders (id, cust) VALUES (1, 'x'), (2)", Invalid("(2)", InsertCount, "1:49")},
                 {u"INSERT INTO Orders (id, cust) SELECT it, vc FROM AllTypes", "ok"},
                 {u"INSERT INTO Orders SELECT it, vc FROM AllTypes", Invalid("\"it\"", InsertCount, "1:27")},
                 {u"INSERT INTO Orders (id, nope) VALUES (1, 2)", "The column nope does not exist @1:25"},
                 {u"INSERT INTO Nope VALUES (1)", "The table Nope does not exist @1:13"},
                 {u"INSERT INTO Orders (cust) VALUES (5)",
                  "Expected NULL, Char, GUID, or VarChar expression but instead found 5 @1:35"},
             });
}

TEST(StatementValidation, InsertedParametersAreInputOutputAndTyped) {
  auto catalog = TTestCatalog::Standard();
  TTestCatalogExpr expr(*catalog, TTestEntry::Statement, StatementOptions);
  expr.SetExpression(u"INSERT INTO Orders (id, cust) VALUES (?, ?)");
  expr.Compile();
  // This argument of the query token lists the statement's parameters, in the order of their
  // question marks.
  const TWYVExprToken* parameters = expr.Tokens()->Argument(0)->Argument(QueryArgLater);
  ASSERT_EQ(parameters->NumArguments(), 2);
  for (const TWYVExprToken* parameter : parameters->ArgumentTokens()) {
    EXPECT_EQ(parameter->TokenType(), ttDYNPARAM);
    // Parameters in the VALUES of an INSERT are marked input/output, so a value can also come back
    // through them.
    EXPECT_EQ(parameter->TokenOperator(), toINPUTOUTPUT);
  }
  // Unnamed parameters are named by their place, counted from 1, so index 1 is Parameter2.
  EXPECT_EQ(ToUtf8(parameters->Argument(1)->Name()), "Parameter2");
  // A bare question mark has no type of its own. The first takes the type of id and the second
  // that of cust, which is why the two results differ.
  EXPECT_EQ(TypeOf(parameters->Argument(0)), "6/0");
  EXPECT_EQ(TypeOf(parameters->Argument(1)), "1/0");
  // The direction is state of the validater, which belongs to the catalog and outlives the
  // statement. It must be back at input after the INSERT, or parameters of a later statement would
  // inherit input/output.
  EXPECT_EQ(catalog->Validater().ParamOperator(), toINPUT);
  expr.Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
  // A WHERE parameter stays an input.
  TTestCatalogExpr deleting(*catalog, TTestEntry::Statement, StatementOptions);
  // Compiled on the same catalog after the INSERT, so a direction left over from that statement
  // would show up here.
  deleting.SetExpression(u"DELETE FROM Orders WHERE id = ?");
  deleting.Compile();
  EXPECT_EQ(deleting.Tokens()->Argument(0)->Argument(QueryArgLater)->Argument(0)->TokenOperator(), toINPUT);
  deleting.Unlock();
}

TEST(StatementValidation, InsertWithoutColumnsTakesTheTableColumns) {
  auto catalog = TTestCatalog::Standard();
  TTestCatalogExpr expr(*catalog, TTestEntry::Statement, StatementOptions);
  expr.SetExpression(u"INSERT INTO Orders VALUES (1, 'a', 2.5, DATE '2020-01-01', 3)");
  expr.Compile();
  // The column list is filled in although the text names no columns. Code that reads the tree can
  // rely on it in both forms of INSERT.
  const TWYVExprToken* columns = expr.Tokens()->Argument(0)->Argument(2);
  ASSERT_EQ(columns->NumArguments(), 5);
  // Index 4 is the fifth and last table column, the one that receives the value 3.
  EXPECT_EQ(ToUtf8(columns->Argument(4)->Name()), "it");
  EXPECT_EQ(expr.Tokens()->Argument(0)->Argument(QueryArgLater)->Position(), 0);
  expr.Unlock();
}

TEST(StatementValidation, UpdateAndDeleteConditions) {
  // WHERE takes a Boolean and nothing else, so the bare column cust is refused at its own
  // position. This is stricter than IF, WHILE, UNTIL and a trigger's WHEN, which also take
  // integers.
  CheckStatementCases(
      TTestEntry::Statement,
      {
          {u"UPDATE Orders SET cust = 'x', it = it + 1 WHERE NOT (id = 1 AND it > 2)", "ok"},
          {u"UPDATE Orders SET cust = 1", "Expected NULL, Char, GUID, or VarChar expression but instead found 1 @1:26"},
          {u"UPDATE Orders SET id = 1 WHERE cust", "Expected Boolean expression but instead found \"cust\" @1:32"},
          {u"DELETE FROM Orders WHERE nope = 1", "The column nope does not exist @1:26"},
          {u"DELETE FROM Nope", "The table Nope does not exist @1:13"},
      });
  // NOT is pushed down to the comparisons, and the condition, which reads
  // the target table alone, moves to that table.
  auto catalog = TTestCatalog::Standard();
  // A tree of its own is needed here, since the case list compares outcomes and cannot see where a
  // condition ends up.
  TTestCatalogExpr expr(*catalog, TTestEntry::Statement, StatementOptions);
  expr.SetExpression(u"DELETE FROM Orders WHERE NOT (id = 1 AND it > 2)");
  expr.Compile();
  const TWYVExprToken* query = expr.Tokens()->Argument(0);
  // The condition has moved, so the WHERE argument must be gone. Were it still there, the same
  // test would stand in the tree twice.
  EXPECT_EQ(query->OptionalArgument(QueryArgWhere), nullptr);
  const TWYVExprToken* conditions = query->Argument(QueryArgFrom)->Argument(0)->Argument(TableRefArgConditions);
  ASSERT_EQ(conditions->NumArguments(), 1);
  const TWYVExprToken* condition = conditions->Argument(0);
  // NOT (id = 1 AND it > 2) becomes id <> 1 OR it <= 2: the AND turns into OR and each comparison
  // into its opposite. For id = 1 and it = 2 the original is NOT (true AND false), which is true,
  // and the new form gives false OR true, also true.
  EXPECT_EQ(condition->TokenOperator(), toOR);
  EXPECT_EQ(condition->LeftToken()->TokenOperator(), toNE);
  EXPECT_EQ(condition->RightToken()->TokenOperator(), toLE);
  expr.Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
  // Two conditions of an AND become one chain on the table.
  TTestCatalogExpr update(*catalog, TTestEntry::Statement, StatementOptions);
  update.SetExpression(u"UPDATE Orders SET it = 1 WHERE id = 1 AND cust = 'x'");
  update.Compile();
  const TWYVExprToken* chain =
      update.Tokens()->Argument(0)->Argument(QueryArgFrom)->Argument(0)->Argument(TableRefArgConditions);
  // Still one argument: id = 1 and cust = 'x' hang under a single AND token and are not two
  // entries of the list. Code that walks the conditions has to descend into that token.
  ASSERT_EQ(chain->NumArguments(), 1);
  EXPECT_EQ(chain->Argument(0)->TokenOperator(), toAND);
  update.Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
}

TEST(StatementValidation, DefinitionOptionsAreConstantsOfTheirKind) {
  const std::string code = "an invalid error code was specified, the error code must be greater than or equal to 10000";
  // The lowest error code accepted is 10000, so 9999 fails and 10000 passes, and a CHECK
  // constraint follows the same rule as NOT NULL. An IDENTITY column is judged by its declared
  // type and reported at that type, column 19, not at the column name. A plain name such as x is
  // no constant, which gives PATH its different message. The query inside CREATE TABLE AS or
  // CREATE VIEW is validated as well, so an unknown column fails at definition time.
  CheckStatementCases(
      TTestEntry::Statement,
      {
          {u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'x')", Invalid("9999", code, "1:47")},
          {u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'x')", "ok"},
          {u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 5)", std::string(TextExpected) + "5 @1:61"},
          {u"CREATE TABLE t (a INTEGER, CONSTRAINT c CHECK (a > 1) ERROR CODE 100 MESSAGE 'x')",
           Invalid("100", code, "1:66")},
          {u"CREATE TABLE t (a INTEGER DESCRIPTION 5)", std::string(TextExpected) + "5 @1:39"},
          {u"CREATE TABLE t (a VARCHAR(10) GENERATED ALWAYS AS IDENTITY)",
           std::string(IntegerExpected) + "(VARCHAR) @1:19"},
          {u"CREATE TABLE t (a INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 'x'))",
           std::string(IntegerExpected) + "'x' @1:68"},
          {u"CREATE TABLE t (a INTEGER) DESCRIPTION 5", std::string(TextExpected) + "5 @1:40"},
          {u"CREATE TABLE t (a INTEGER) INDEX PAGE SIZE 'x'", std::string(IntegerExpected) + "'x' @1:44"},
          {u"CREATE TABLE t AS SELECT nope FROM AllTypes WITH DATA", "The column nope does not exist @1:26"},
          {u"CREATE VIEW v AS SELECT it FROM AllTypes DESCRIPTION 'd' VERSION 2.5", "ok"},
          {u"CREATE VIEW v AS SELECT nope FROM AllTypes", "The column nope does not exist @1:25"},
          {u"CREATE ROLE r DESCRIPTION 1", std::string(TextExpected) + "1 @1:27"},
          {u"CREATE USER u PASSWORD 1", std::string(TextExpected) + "1 @1:24"},
          {u"CREATE DATABASE d PATH x", "Expected constant value expression but instead found \"x\" @1:24"},
      });
}

TEST(StatementValidation, AdministrationOptions) {
  // Options that take a character need a non-empty string, and each has its own message naming the
  // option. For MAX ROWS the kind of value is what counts: -5 passes because it is an integer,
  // while 'x' does not.
  CheckStatementCases(TTestEntry::Statement,
             {
                 {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''",
                  Invalid("''", "the statement termination character cannot be empty", "1:45")},
                 {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ';'", "ok"},
                 {u"EXPORT TABLE t TO f IN STORE s DELIMITER CHAR ''",
                  Invalid("''", "the delimiter character cannot be empty", "1:47")},
                 {u"EXPORT TABLE t TO f IN STORE s QUOTE CHAR ''",
                  Invalid("''", "the quote character cannot be empty", "1:43")},
                 {u"EXPORT TABLE t TO f IN STORE s DECIMAL CHAR ''",
                  Invalid("''", "the decimal character cannot be empty", "1:45")},
                 {u"EXPORT TABLE t TO f IN STORE s MAX ROWS -5", "ok"},
                 {u"EXPORT TABLE t TO f IN STORE s MAX ROWS 'x'", std::string(IntegerExpected) + "'x' @1:41"},
                 {u"DISCONNECT SERVER SESSION 'x'", std::string(IntegerExpected) + "'x' @1:27"},
                 {u"BACKUP DATABASE d AS b TO STORE s DESCRIPTION 1", std::string(TextExpected) + "1 @1:47"},
             });
}

TEST(StatementValidation, AssignmentsToParametersAndTriggerRows) {
  const std::string input = "a value cannot be assigned to an INPUT parameter";
  const std::string row = "a value cannot be assigned to this column reference";
  // A parameter without a direction counts as IN, so both first cases fail alike, and OUT and
  // INOUT may be assigned. For trigger rows the timing and the event decide together: NewRow can
  // be set in BEFORE INSERT and ERROR UPDATE but not in AFTER INSERT or BEFORE DELETE, and OldRow
  // can be set in BEFORE LOAD UPDATE but not in a plain BEFORE UPDATE. Errors print the qualified
  // name and point at the row name.
  CheckStatementCases(
      TTestEntry::Statement,
      {
          {u"CREATE PROCEDURE p(IN a INTEGER) BEGIN SET a = 1; END", Invalid("\"a\"", input, "1:44")},
          {u"CREATE PROCEDURE p(a INTEGER) BEGIN SET a = 1; END", Invalid("\"a\"", input, "1:41")},
          {u"CREATE PROCEDURE p(OUT a INTEGER) BEGIN SET a = 1; END", "ok"},
          {u"CREATE PROCEDURE p(INOUT a INTEGER) BEGIN SET a = a + 1; END", "ok"},
          {u"CREATE TRIGGER t BEFORE INSERT ON Orders BEGIN SET NewRow.cust = 'x'; END", "ok"},
          {u"CREATE TRIGGER t ERROR UPDATE ON Orders BEGIN SET NewRow.cust = 'x'; END", "ok"},
          {u"CREATE TRIGGER t AFTER INSERT ON Orders BEGIN SET NewRow.cust = 'x'; END",
           Invalid("\"NewRow\".\"cust\"", row, "1:51")},
          {u"CREATE TRIGGER t BEFORE DELETE ON Orders BEGIN SET NewRow.cust = 'x'; END",
           Invalid("\"NewRow\".\"cust\"", row, "1:52")},
          {u"CREATE TRIGGER t BEFORE LOAD UPDATE ON Orders BEGIN SET OldRow.cust = 'x'; END", "ok"},
          {u"CREATE TRIGGER t BEFORE UPDATE ON Orders BEGIN SET OldRow.cust = 'x'; END",
           Invalid("\"OldRow\".\"cust\"", row, "1:52")},
          {u"CREATE TRIGGER t BEFORE INSERT ON Orders WHEN NewRow.id > 1 BEGIN END", "ok"},
          {u"CREATE TRIGGER t BEFORE INSERT ON Orders WHEN NewRow.cust BEGIN END",
           "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"NewRow\".\"cust\" @1:47"},
      },
      u"Orders");
}

TEST(StatementValidation, DeclarationsNamedTwice) {
  // Name appears twice in the message, quoted as the token and bare in the reason.
  // duplicate("variable", "A", "1:48") gives "Invalid expression "A" found, duplicate variable
  // declaration A found @1:48".
  const auto duplicate = [](const std::string& Kind, const std::string& Name, const std::string& At) {
    return Invalid("\"" + Name + "\"", "duplicate " + Kind + " declaration " + Name + " found", At);
  };
  // Names are compared without regard to case, and the later declaration is the one reported, in
  // its own spelling. Parameters share one set of names with the variables of the outermost block,
  // so DECLARE A clashes with a parameter a, and two equal parameters are called a duplicate
  // variable. Variables, cursors and statements are each checked under their own kind.
  CheckStatementCases(
      TTestEntry::Procedure,
      {
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER; DECLARE A VARCHAR(10); END", duplicate("variable", "A", "1:48")},
          {u"PROCEDURE \"p\" BEGIN DECLARE a, b, A INTEGER; END", duplicate("variable", "A", "1:35")},
          {u"PROCEDURE \"p\"(a INTEGER) BEGIN DECLARE A INTEGER; END", duplicate("variable", "A", "1:40")},
          {u"PROCEDURE \"p\"(a INTEGER, A INTEGER) BEGIN END", duplicate("variable", "A", "1:26")},
          // A nested block may declare a name again.
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER; BEGIN DECLARE a INTEGER; END; END", "ok"},
          {u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR WITH RETURN FOR s; DECLARE d CURSOR WITH RETURN FOR t; END",
           duplicate("result cursor", "d", "1:65")},
          // Only one result cursor per procedure, in whatever block.
          {u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR WITH RETURN FOR s; BEGIN DECLARE d CURSOR WITH RETURN FOR "
           u"t; END; END",
           duplicate("result cursor", "d", "1:71")},
          {u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR FOR s; DECLARE C CURSOR FOR t; END",
           duplicate("cursor", "C", "1:53")},
          // A cursor declares its statement: a statement variable of
          // that name stands twice.
          {u"PROCEDURE \"p\" BEGIN DECLARE s STATEMENT; DECLARE c CURSOR FOR s; END",
           duplicate("statement", "s", "1:63")},
          {u"PROCEDURE \"p\" BEGIN DECLARE s STATEMENT; DECLARE s STATEMENT; END", duplicate("statement", "s", "1:50")},
          {u"PROCEDURE \"p\" BEGIN DECLARE x INTEGER DEFAULT 'a'; END",
           "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
           "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
           "found 'a' @1:47"},
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER ARRAY ['x']; END", std::string(IntegerExpected) + "'x' @1:46"},
      });
  // The result cursor is recorded in the routine.
  auto catalog = TTestCatalog::Standard();
  // A fresh catalog and a tree of its own, since the case list above shows that a second result
  // cursor is refused but not where the first one is kept.
  TTestCatalogExpr expr(*catalog, TTestEntry::Procedure, RoutineOptions);
  expr.SetExpression(u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR WITH RETURN FOR s; OPEN c; END");
  expr.Compile();
  const TWYVExprToken* result = expr.Tokens()->Argument(3);
  // Stops the test here if no result cursor was recorded, because the next lines dereference the
  // pointer.
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->TokenType(), ttSTATEMENTREF);
  // Compares pointers, not names: the routine's entry must lead to the very token inside the
  // DECLARE of the body. A copy of that token would fail.
  EXPECT_EQ(result->SourceToken(),
            expr.Tokens()->Argument(5)->Argument(0)->Argument(0)->Argument(0)->Argument(0)->Argument(1));
  expr.Unlock();
}

TEST(StatementValidation, ArraysAreAssignedOnlyFromArraysThatFit) {
  // The declared sizes are compared, since nothing is run: a two-element array cannot take one of
  // three, whatever it holds, while three can take two. When an array meets a plain variable the
  // array is reported on whichever side it stands, at column 73 as the target and 77 as the
  // source. A single element such as a[1] is assigned like a plain integer.
  CheckStatementCases(
      TTestEntry::Procedure,
      {
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER ARRAY [2]; DECLARE b INTEGER ARRAY [3]; SET a = b; END",
           Invalid("\"b\"", "maximum array cardinality exceeded", "1:87")},
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER ARRAY [3]; DECLARE b INTEGER ARRAY [2]; SET a = b; END", "ok"},
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER ARRAY [3]; DECLARE b INTEGER; SET a = b; END",
           Invalid("\"a\"", "invalid array assignment", "1:73")},
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER ARRAY [3]; DECLARE b INTEGER; SET b = a; END",
           Invalid("\"a\"", "invalid array assignment", "1:77")},
          {u"PROCEDURE \"p\" BEGIN DECLARE a INTEGER ARRAY [3]; SET a[1] = 2; END", "ok"},
      });
}

TEST(StatementValidation, CallsBindTheProcedureUnlessAProcedureCallsItself) {
  const std::string count = "invalid number of parameters specified";
  // Touch takes two parameters. Passing one is accepted, and passing three is reported at the
  // first value too many, the 2. The self-calling cases use the parameters written in the text:
  // "Touch" with one parameter refuses touch('x', 1), which the stored procedure would take, and
  // the lower-case call shows that the name is matched without regard to case.
  CheckStatementCases(TTestEntry::Procedure,
             {
                 {u"PROCEDURE \"p\" BEGIN CALL Touch('x', 1); END", "ok"},
                 {u"PROCEDURE \"p\" BEGIN CALL Touch('x'); END", "ok"},
                 {u"PROCEDURE \"p\" BEGIN CALL Touch('x', 1, 2); END", Invalid("2", count, "1:40")},
                 {u"PROCEDURE \"p\" BEGIN CALL Nope(1); END", "The procedure Nope does not exist @1:26"},
                 {u"PROCEDURE \"p\" BEGIN CALL Touch(1, 'x'); END",
                  "Expected NULL, Char, GUID, or VarChar expression but instead found 1 @1:32"},
                 // A procedure named like a stored one calls itself.
                 {u"PROCEDURE \"Touch\"(name VARCHAR(30)) BEGIN CALL touch('x', 1); END", Invalid("1", count, "1:59")},
                 {u"PROCEDURE \"Self\"(a INTEGER) BEGIN CALL Self(1); END", "ok"},
                 {u"PROCEDURE \"Self\"(a INTEGER) BEGIN CALL Self('x'); END",
                  "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
                  "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
                  "found 'x' @1:45"},
             });
  // CALL Touch inside a function named Touch reaches the stored procedure
  // (two parameters), not the function (one).
  auto catalog = TTestCatalog::Standard();
  TTestCatalogExpr expr(*catalog, TTestEntry::Function, RoutineOptions);
  // Two values fit the stored procedure but not the function with its one parameter, so this
  // compiles only if the call binds the procedure.
  expr.SetExpression(u"FUNCTION \"Touch\"(a INTEGER) RETURNS INTEGER BEGIN CALL Touch('x', 1); RETURN 1; END");
  expr.Compile();
  ASSERT_EQ(expr.ProceduresReferenced.size(), 1u);
  // Holds because the catalog is new: the call to Touch is its single read. The check has to come
  // before the compile further down, which uses the same catalog.
  EXPECT_EQ(catalog->ReadsBegun, 1);
  expr.Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
  // The value 1 would suit the function's INTEGER parameter a. The error asks for text, the type
  // of the stored procedure's first parameter, which proves which of the two was bound.
  EXPECT_EQ(ValidatedStatementOutcome(*catalog, u"FUNCTION \"Touch\"(a INTEGER) RETURNS INTEGER BEGIN CALL Touch(1); RETURN 1; END",
                    TTestEntry::Function),
            "Expected NULL, Char, GUID, or VarChar expression but instead found 1 @1:62");
}

TEST(StatementValidation, ControlStatements) {
  // The ELSEIF, WHILE and UNTIL cases share this message, with the token and position appended. It
  // lists integers beside Boolean, and so IF x with an INTEGER x is accepted.
  const std::string condition = "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found ";
  // A LEAVE with an unknown label is reported at the statement, column 21, with an empty token.
  // Cursor columns are given as strings, and the counts must agree: 'id' and 'cust' against one
  // target or one value fails at 'cust', which has no partner. In PREPARE s FROM 1 the undeclared
  // s is reported before the wrong type of 1. RAISE ERROR CODE 1 fails at its MESSAGE and not at
  // the code, although 1 is below the minimum that constraints ask for.
  CheckStatementCases(
      TTestEntry::Procedure,
      {
          {u"PROCEDURE \"p\" BEGIN DECLARE x INTEGER; IF x THEN SET x = 1; ELSEIF 'b' THEN END IF; END",
           condition + "'b' @1:68"},
          {u"PROCEDURE \"p\" BEGIN DECLARE x INTEGER; CASE x WHEN 1 THEN ELSE SET x = 'a'; END CASE; END",
           "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
           "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
           "found 'a' @1:72"},
          {u"PROCEDURE \"p\" BEGIN WHILE 'a' DO END WHILE; END", condition + "'a' @1:27"},
          {u"PROCEDURE \"p\" BEGIN REPEAT UNTIL 'a' END REPEAT; END", condition + "'a' @1:34"},
          {u"PROCEDURE \"p\" BEGIN lbl: LOOP LEAVE lbl; ITERATE lbl; END LOOP lbl; END", "ok"},
          {u"PROCEDURE \"p\" BEGIN LEAVE nope; END", Invalid("", "the referenced label does not exist", "1:21")},
          {u"PROCEDURE \"p\" BEGIN RAISE ERROR CODE 'x' MESSAGE 'm'; END", std::string(IntegerExpected) + "'x' @1:38"},
          {u"PROCEDURE \"p\" BEGIN RAISE ERROR CODE 1 MESSAGE 2; END", std::string(TextExpected) + "2 @1:48"},
          {u"PROCEDURE \"p\" BEGIN SET LOG MESSAGE TO 5; END",
           "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 5 @1:40"},
          {u"PROCEDURE \"p\" BEGIN SET PROGRESS TO 'x'; END",
           "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x' @1:37"},
          {u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR FOR s; DECLARE x INTEGER; PREPARE s FROM 'SELECT 1'; "
           u"OPEN c USING x; FETCH FROM c ('id') INTO x; INSERT INTO c ('id') VALUES (1); "
           u"UPDATE c SET 'id' = 2; DELETE FROM c; CLOSE c; UNPREPARE s; END",
           "ok"},
          {u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR FOR s; DECLARE x INTEGER; FETCH FROM c ('id', 'cust') "
           u"INTO x; END",
           Invalid("'cust'", "the number of FETCH target variables does not match the number of columns", "1:84")},
          {u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR FOR s; INSERT INTO c ('id', 'cust') VALUES (1); END",
           Invalid("'cust'", InsertCount, "1:66")},
          {u"PROCEDURE \"p\" BEGIN DECLARE c CURSOR FOR s; FETCH FROM c INTO 1; END",
           "Expected parameter name, array variable name, array variable element name, variable name, or "
           "column name expression but instead found 1 @1:63"},
          {u"PROCEDURE \"p\" BEGIN PREPARE s FROM 1; END",
           "Invalid expression \"s\" found, the referenced statement does not exist @1:29"},
          {u"PROCEDURE \"p\" BEGIN EXECUTE IMMEDIATE 5; END", std::string(TextExpected) + "5 @1:39"},
          {u"PROCEDURE \"p\" BEGIN START TRANSACTION ON TABLES 1; END", std::string(TextExpected) + "1 @1:49"},
          {u"PROCEDURE \"p\" BEGIN USE Other; USE Main; END", "ok"},
          {u"PROCEDURE \"p\" BEGIN USE Nope; END", "The database Nope does not exist @1:25"},
      });
}

TEST(StatementValidation, ReadsAndDatabaseSwitchesAreBalancedAfterUnlockAndErrors) {
  // Shared by both loops, so ReadsBegun adds up over all the texts and the two checks at the end
  // see the state after the last one.
  auto catalog = TTestCatalog::Standard();
  // Outcome checks the counters after each text; these end at every stage.
  for (const char16_t* text : {
           u"PROCEDURE \"p\" BEGIN USE Other; CALL Touch('x', 1); END",
           u"PROCEDURE \"p\" BEGIN USE Other; CALL Touch('x', 1); CALL Nope(1); END",
           u"PROCEDURE \"p\" BEGIN IF 1 = 1 THEN CALL Touch('x', 1); USE Other; END IF; SET x = 1; END",
           u"PROCEDURE \"p\" BEGIN LOOP CALL Touch('x', 1); END LOOP; WHILE 1 = 1 DO CALL Touch('y', 2); END WHILE; "
           u"REPEAT CALL Touch('z', 3); UNTIL 1 = 1 END REPEAT; END",
           // Function calls in assignments, conditions and messages are reads too.
           u"PROCEDURE \"p\" BEGIN DECLARE b INTEGER; SET b = Twice(1); IF Twice(2) = 4 THEN SET b = 2; END IF; "
           u"WHILE Twice(b) < 0 DO SET b = 1; END WHILE; REPEAT SET b = 3; UNTIL Twice(b) > 0 END REPEAT; "
           u"SET STATUS MESSAGE TO CAST(Twice(b) AS VARCHAR(10)); END",
           u"PROCEDURE \"p\" BEGIN DECLARE b INTEGER; SET b = Twice(1); SET b = nosuch(1); END",
           u"PROCEDURE \"p\" BEGIN DECLARE b INTEGER DEFAULT Twice(1); SET b = 1; END",
           u"PROCEDURE \"p\" BEGIN DECLARE b INTEGER; SET b = Twice(1); IF nosuch(2) = 4 THEN SET b = 2; END IF; END",
       }) {
    // The returned outcome is not compared: a text may compile or fail here, as long as both
    // counters are back at zero afterwards.
    ValidatedStatementOutcome(*catalog, text, TTestEntry::Procedure);
  }
  // The same check for whole statements. It mixes texts that compile with texts that fail on a
  // count, a type or an unknown column, so both ways of releasing reads are used.
  for (const char16_t* text :
       {u"INSERT INTO Orders SELECT it FROM AllTypes", u"UPDATE Orders SET cust = 1",
        u"DELETE FROM Orders WHERE nope = 1", u"INSERT INTO Orders (id) VALUES (1)",
        // A function call where a column must stand is a read that the failed compile releases.
        u"UPDATE Orders SET Twice(1) = 2", u"UPDATE Orders SET t() = 1", u"INSERT INTO Orders (Twice(1)) VALUES (1)",
        u"CREATE VIEW v AS SELECT it FROM AllTypes", u"CREATE TABLE t AS SELECT it FROM AllTypes WITH DATA"}) {
    ValidatedStatementOutcome(*catalog, text, TTestEntry::Statement);
  }
  // Guards against an empty success: the counters would also balance if the texts had never begun
  // a read.
  EXPECT_GT(catalog->ReadsBegun, 8);
  // Several texts switch to Other and never switch back, so the return to Main must come from
  // Unlock or from the cleanup after an error.
  EXPECT_EQ(catalog->CurrentDatabase(), u"Main");
}

TEST(StatementValidation, TriggerRoutinesBindTheirOwnRows) {
  // A trigger's stored text has no timing: its rows take any assignment.
  CheckStatementCases(TTestEntry::Trigger, {{u"TRIGGER \"t\"\r\nBEGIN SET NewRow.cust = 'x'; SET OldRow.id = 1; END", "ok"}},
             u"Orders");
  // The job ends while still in Other. The outcome is "ok" without a failed check only if Unlock
  // also closes that switch.
  CheckStatementCases(TTestEntry::Job, {{u"JOB \"j\"\r\nBEGIN USE Other; END", "ok"}});
  // A script's OUT parameter can be assigned just as a procedure's can.
  CheckStatementCases(TTestEntry::Script, {{u"SCRIPT (OUT a INTEGER) BEGIN SET a = 1; END", "ok"}});
}

TEST(StatementValidation, JobAndOtherDefinitionOptions) {
  // Each part of a job's schedule has its own kind: dates after FROM and TO, an integer after
  // EVERY and ON DAY, times after BETWEEN. VERSION also takes decimals, and so its message lists
  // more types than the integer options do. VERSION stands after the job's body and is still
  // checked there, at column 128. In MIGRATE the value y is a name and not a constant, the same
  // error as for PATH x in CREATE DATABASE.
  CheckStatementCases(
      TTestEntry::Statement,
      {
          {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' EVERY 3 DAYS BETWEEN TIME '00:00' AND "
           u"TIME '23:00' BEGIN USE Other; END",
           "ok"},
          {u"CREATE JOB j RUN AS u FROM 1 TO DATE '2030-01-01' ONCE BETWEEN TIME '00:00' AND TIME '23:00' BEGIN END",
           "Expected Date expression but instead found 1 @1:28"},
          {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' EVERY 'x' DAYS BETWEEN TIME '00:00' AND "
           u"TIME '23:00' BEGIN END",
           "Expected SmallInt, Integer, or BigInt expression but instead found 'x' @1:73"},
          {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' MONTHLY ON DAY 'x' OF Jan BETWEEN TIME "
           u"'00:00' AND TIME '23:00' BEGIN END",
           "Expected SmallInt, Integer, or BigInt expression but instead found 'x' @1:82"},
          {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' ONCE BETWEEN 1 AND TIME '23:00' BEGIN "
           u"END",
           "Expected Time expression but instead found 1 @1:80"},
          {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' ONCE BETWEEN TIME '00:00' AND TIME "
           u"'23:00' BEGIN END VERSION 'x'",
           "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x' @1:128"},
          {u"CREATE TEXT INDEX i ON Orders (cust) INDEXED WORD LENGTH 'x'",
           "Expected SmallInt, Integer, or BigInt expression but instead found 'x' @1:58"},
          {u"CREATE STORE s AS LOCAL PATH 1", "Expected Char, GUID, or VarChar expression but instead found 1 @1:30"},
          {u"CREATE MODULE m PATH 1", "Expected Char, GUID, or VarChar expression but instead found 1 @1:22"},
          {u"ALTER DATABASE d DESCRIPTION 'x'", "ok"},
          {u"ALTER DATABASE d IN MEMORY DESCRIPTION 'x'", "ok"},
          {u"RESET SERVER SESSION STATISTICS 'x'",
           "Expected SmallInt, Integer, or BigInt expression but instead found 'x' @1:33"},
          {u"CREATE FUNCTION f(a INTEGER) RETURNS VARCHAR(10) EXTERNAL NAME m VERSION 'x'",
           "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x' @1:74"},
          {u"CREATE TABLE t (a INTEGER COMPRESSION 'x')",
           "Expected SmallInt, Integer, or BigInt expression but instead found 'x' @1:39"},
          {u"CREATE TABLE t (a INTEGER, CONSTRAINT c CHECK (a > 1) DESCRIPTION 5)",
           "Expected Char, GUID, or VarChar expression but instead found 5 @1:67"},
          {u"MIGRATE DATABASE FROM m USING x = y", "Expected constant value expression but instead found \"y\" @1:35"},
      });
}

}  // namespace
}  // namespace wyv
