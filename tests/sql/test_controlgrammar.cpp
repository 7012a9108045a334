// The procedural statements of routine bodies: every statement with its
// places, the options that admit declarations, result cursors, RAISE,
// RETRY and USE, the loop labels, the cursor transfers, and the refusals
// with their exact texts and positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stmttestsupport.h"

namespace wyv {
namespace {

using stmttest::SDump;

// Feeds short procedural statements to ParseControl and compares a text rendering of the resulting
// tree, or of the error, with an exact expected string. ControlOutcome does one parse, and
// CheckControls runs it over a table of cases and names the failing text. Option bits decide what
// a case may contain, so the same statement can appear once as a tree and once as a refusal. Loop
// labels are passed to ControlOutcome directly, because the tables have no column for them. Where
// a rendering can't show node identity or source lines, a test keeps the tree and inspects its
// nodes.
constexpr TWYVParseOptions Declarations = ParseOptionBit(poAllowDeclarations);
// With this bit the terminator is required and consumed: "ABORT;" leaves nothing unread. Without
// it a terminator stays for the caller, as the " | ;" after "LOOP END LOOP ;" shows.
constexpr TWYVParseOptions ControlTerminated = ParseOptionBit(poRequireLineTerm);

// ParseControl at the start of Text: the tree, " | " and the first token
// left unread; or the error.
std::string ControlOutcome(std::u16string_view Text, TWYVParseOptions Options = 0, const std::u16string& Label = {}) {
  // The parser used below is a reference obtained from this object, so it stays a named local for
  // as long as the parser is in use.
  parsetest::TParse parse(Text);
  try {
    // Inside the try, so an EWYVException raised while starting becomes an outcome string just
    // like one raised by the rule itself.
    TWYVExprParser& parser = parse.Start();
    // The raw pointer goes straight into an owner, which frees the tree on the normal return and
    // also when something later throws.
    TWYVTokenTreeOwner tree(parser.ParseControl(Options, Label));
    std::string text = SDump(tree.get());
    // Just one token is shown, not the rest of the text. An expected string without " | "
    // therefore also asserts that the whole text was consumed.
    if (parser.Token() != tkEND) text += " | " + ToUtf8(parser.RawTokenText());
    return text;
  } catch (const EWYVException& Error) {
    // Yields "! ", the message and "@line:column", for example "! Missing ; @1:5". Other exception
    // types are not caught here and fail the test.
    return parsetest::ErrorOutcome(Error);
  }
}

// One table row. The fields are filled by position in the braces, so their order must match the
// tables below.
struct TControlCase {
  std::u16string Text;
  // Zero grants no permission at all; the statements accepted with 0 are those that need none.
  TWYVParseOptions Options;
  std::string Expected;
};

// Uses EXPECT, so one bad row does not hide the ones after it. The label is left empty for each
// case.
void CheckControls(const std::vector<TControlCase>& Cases) {
  for (const TControlCase& c : Cases) {
    EXPECT_EQ(ControlOutcome(c.Text, c.Options), c.Expected) << ToUtf8(c.Text);
  }
}

// Joins the five permissions but not the terminator requirement, so "USE ;" under these options
// still leaves ";" unread.
constexpr TWYVParseOptions ControlEverything = MakeParseOptions(
    {poAllowDeclarations, poAllowExceptionHandling, poAllowRetry, poAllowCursorReturn, poAllowDatabaseUse});
// Turns a bare name into a string constant where a table or column name is listed: t in START
// TRANSACTION becomes Char:t. Computed items such as y + 1 and the INTO variables of FETCH keep
// their form.
constexpr TWYVParseOptions Dynamic = ParseOptionBit(poConvertDynamic);

// The dumps keep an absent clause apart from an empty one: plain COMMIT gives nil, NO FLUSH gives
// the marker {}. Errors stand at the offending token, so WAIT in "COMMIT NO WAIT" is reported at
// 1:11, whereas a missing piece is reported at the last character of the text.
TEST(ControlGrammar, SimpleStatementsAndTheirPlaces) {
  CheckControls({
      {u"ABORT", 0, "ABORT()"},
      {u"CALL p(1, x)", 0, "CALL(proc p(Int:1, x))"},
      {u"CLOSE c", 0, "CLOSE(cursor c)"},
      {u"COMMIT", 0, "COMMIT(nil)"},
      {u"COMMIT WORK NO FLUSH", 0, "COMMIT({})"},
      {u"COMMIT NO WAIT", 0, "! Expected FLUSH but instead found WAIT @1:11"},
      {u"ROLLBACK WORK", 0, "ROLLBACK()"},
      {u"DELETE FROM c", 0, "DELETECURSOR(cursor c)"},
      {u"DELETE c", 0, "! Expected FROM but instead found c @1:8"},
      {u"REFRESH c", 0, "REFRESH(cursor c)"},
      {u"UNPREPARE s", 0, "UNPREPARE(statement s)"},
      {u"PREPARE s FROM 'SELECT ' + t", 0, "PREPARE(statement s, (Char:SELECT  ADD t))"},
      {u"PREPARE s 'x'", 0, "! Expected FROM but instead found 'x' @1:11"},
      {u"EXECUTE s", 0, "EXECUTE(statement s, {})"},
      {u"EXECUTE s USING 1, a.b", 0, "EXECUTE(statement s, {Int:1, a.b})"},
      {u"EXECUTE IMMEDIATE 'DROP TABLE ' + n USING x", 0, "EXECUTEIMMEDIATE((Char:DROP TABLE  ADD n), {x})"},
      {u"OPEN c USING 1", 0, "OPEN(cursor c, {Int:1})"},
      {u"OPEN 'c'", 0, "! Expected cursor name but instead found 'c' @1:6"},
      {u"ITERATE", 0, "ITERATE()"},
      {u"ITERATE lbl", 0, "ITERATE:lbl()"},
      {u"LEAVE \"L 1\"", 0, "LEAVE:L 1()"},
      {u"START TRANSACTION", 0, "STARTTRANS(nil, nil)"},
      {u"START TRANSACTION ON TABLES t, 'u' TIMEOUT 5", 0, "STARTTRANS({t, Char:u}, Int:5)"},
      {u"START TRANSACTION ON TABLES t, 'u' TIMEOUT 5", Dynamic, "STARTTRANS({Char:t, Char:u}, Int:5)"},
      {u"START TRANSACTION ON t", 0, "! Expected TABLES but instead found t @1:22"},
      {u"START WORK", 0, "! Expected TRANSACTION but instead found WORK @1:7"},
      // A lexical error right after the keyword frees the statement made.
      {u"ABORT 'x", 0, "! Missing ' @1:8"},
      {u"RETRY 'x", ParseOptionBit(poAllowRetry), "! Missing ' @1:8"},
      {u"ROLLBACK 'x", 0, "! Missing ' @1:11"},
      // The keyword is found by its text, whatever the token's kind.
      {u"'SET' x = 1", 0, "SET({x = Int:1})"},
      {u"\"SET\" x = 1", 0, "SET({x = Int:1})"},
  });
}

// Each guarded statement appears without and with its permission. RAISE ERROR needs none, but
// RAISE alone does. A refusal stands at the word that needs the permission: with declarations
// allowed, a result cursor fails at RETURN, column 35, and not at DECLARE.
TEST(ControlGrammar, PermissionsOfTheOptions) {
  CheckControls({
      {u"RAISE ERROR CODE 1000 MESSAGE 'x'", 0, "RAISE(Int:1000, Char:x)"},
      {u"RAISE", 0, "! Invalid expression RAISE found, exception handling statements and functions not allowed @1:1"},
      {u"RAISE", ControlEverything, "RAISE(nil, nil)"},
      {u"RAISE ERROR 1", 0, "! Expected CODE but instead found 1 @1:13"},
      {u"RETRY", 0, "! Invalid expression RETRY found, exception handling statements and functions not allowed @1:1"},
      {u"RETRY", ControlEverything, "RETRY()"},
      {u"USE db", 0, "! Invalid expression USE found, database operations not allowed @1:1"},
      {u"USE db", ControlEverything, "USEDB(database db)"},
      {u"USE ;", ControlEverything, "USEDB(nil) | ;"},
      {u"USE", ControlEverything, "USEDB(nil)"},
      {u"DECLARE x INTEGER", 0, "! Invalid expression DECLARE found, declarations not allowed @1:1"},
      {u"DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s", Declarations,
       "! Invalid expression RETURN found, result cursor declarations not allowed @1:35"},
      {u"DECLARE c INSENSITIVE CURSOR WITH RETURN FOR s", ControlEverything, "DECLARE({cursordecl c#2(stmt , stmt s)})"},
  });
  // A word that starts no statement: the list names RAISE only where RAISE
  // may stand alone.
  const std::string words =
      "BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
      "COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
  EXPECT_EQ(ControlOutcome(u"FOR x IN c"), "! Expected " + words + " but instead found FOR @1:1");
  // BEGIN is in the list and still gets the refusal: ParseControl does not take a block as its own
  // statement. Blocks nested in a branch do parse, as the labelled one in the IF cases shows.
  EXPECT_EQ(ControlOutcome(u"BEGIN END"), "! Expected " + words + " but instead found BEGIN @1:1");
  // Rebuilds the list with RAISE put in. The text "BEGIN, DECLARE, SET" is 19 characters long, so
  // substr(19) starts at ", ABORT" and the rest is reused. If the head of the list changes, both
  // literals here must change with it.
  EXPECT_EQ(ControlOutcome(u"FOR x IN c", ParseOptionBit(poAllowExceptionHandling)),
            "! Expected BEGIN, DECLARE, RAISE, SET" + words.substr(std::string("BEGIN, DECLARE, SET").size()) +
                " but instead found FOR @1:1");
}

// The number after the cursor name is its sensitivity: #1 for SENSITIVE and also when no word is
// given, #2 for INSENSITIVE, none for ASENSITIVE. Variable declarations keep names, type, array
// length and default in fixed places, so a scalar with a default has nil where the length would
// be.
TEST(ControlGrammar, Declarations) {
  CheckControls({
      {u"DECLARE c CURSOR FOR s", Declarations, "DECLARE({cursordecl c#1(nil, stmt s)})"},
      {u"DECLARE c SENSITIVE CURSOR FOR s", Declarations, "DECLARE({cursordecl c#1(nil, stmt s)})"},
      {u"DECLARE c ASENSITIVE CURSOR WITHOUT RETURN FOR s", Declarations, "DECLARE({cursordecl c(nil, stmt s)})"},
      {u"DECLARE c SENSITIVE FOR s", Declarations, "! Expected CURSOR but instead found FOR @1:21"},
      {u"DECLARE c CURSOR WITH s", Declarations, "! Expected RETURN but instead found s @1:23"},
      {u"DECLARE c CURSOR s", Declarations, "! Expected FOR but instead found s @1:18"},
      {u"DECLARE a, b INTEGER ARRAY [10] DEFAULT 0", Declarations,
       "DECLARE({array a, array b}, TYPE Int(), Int:10, Int:0)"},
      {u"DECLARE s1, s2 STATEMENT", Declarations, "DECLARE({stmt s1, stmt s2})"},
      {u"DECLARE x VARCHAR(20) DEFAULT 'a' || 'b'", Declarations,
       "DECLARE({var x}, TYPE Char(Int:20, nil), nil, (Char:a ADD Char:b))"},
      {u"DECLARE x", Declarations, "! Missing data type @1:9"},
      {u"DECLARE x INTEGER ARRAY 10", Declarations, "! Expected [ but instead found 10 @1:25"},
      {u"DECLARE 'x' INTEGER", Declarations, "! Expected variable name but instead found 'x' @1:9"},
      // Only a single name may declare a cursor.
      {u"DECLARE a, b CURSOR FOR s", Declarations, "! Expected data type but instead found CURSOR @1:14"},
  });
}

// Each assignment becomes its own braced node, in source order. The word after LOG MESSAGE, STATUS
// MESSAGE or PROGRESS separates the forms: TO makes a message statement, while "=" makes an
// ordinary assignment to a variable of that name.
TEST(ControlGrammar, Assignments) {
  CheckControls({
      {u"SET x = 1, NewRow.y = x + 1", 0, "SET({x = Int:1}, {NewRow.y = (x ADD Int:1)})"},
      {u"SET x[2] = 1", 0, "SET({x[(CLAUSE NONE(Int:2), nil)] = Int:1})"},
      {u"SET x 1", 0, "! Expected = but instead found 1 @1:7"},
      {u"SET LOG MESSAGE TO 'a' || 'b'", 0, "SETLOGMSG((Char:a ADD Char:b))"},
      {u"SET STATUS MESSAGE TO 'a'", 0, "SETSTATUSMSG(Char:a)"},
      {u"SET PROGRESS TO 50", 0, "SETPROGRESS(Int:50)"},
      // The message's value is one predicate: AND is left unread.
      {u"SET PROGRESS TO a > 1 AND b", 0, "SETPROGRESS((a GT Int:1)) | AND"},
      // A variable may be named like the message forms' first words.
      {u"SET PROGRESS = 2, STATUS = 3", 0, "SET({PROGRESS = Int:2}, {STATUS = Int:3})"},
  });
}

// Conditions and branches form two lists matched by index. ELSE adds a nil condition, so IF a,
// ELSEIF b, ELSE yields {a, b, nil} and three blocks; an empty branch still adds an empty block,
// or later pairs would shift. The right to declare is not handed down: DECLARE in a branch fails
// even with declarations allowed.
TEST(ControlGrammar, ConditionalsKeepConditionsAndBranchesInStep) {
  CheckControls({
      {u"IF a THEN SET x = 1; END IF", 0, "IF(IFOPTION{a}, IFRESULT{BLOCK(B{}, B{SET({x = Int:1})}, nil, nil)})"},
      {u"IF a THEN SET x = 1; ELSEIF b THEN ELSE SET x = 3; END IF", 0,
       "IF(IFOPTION{a, b, nil}, IFRESULT{BLOCK(B{}, B{SET({x = Int:1})}, nil, nil), BLOCK(B{}, B{}, nil, nil), "
       "BLOCK(B{}, B{SET({x = Int:3})}, nil, nil)})"},
      // A branch's leading label is read and dropped: the branch is unnamed.
      {u"IF a THEN lbl: BEGIN END; END IF", 0,
       "IF(IFOPTION{a}, IFRESULT{BLOCK(B{}, B{BLOCK NAMED(B{}, B{}, nil, nil)}, nil, nil)})"},
      {u"IF a SET x = 1; END IF", 0, "! Expected THEN but instead found SET @1:6"},
      {u"IF a THEN SET x = 1; END", 0, "! Missing IF @1:24"},
      {u"IF a THEN SET x = 1 END IF", 0, "! Expected ; but instead found END @1:21"},
      {u"IF a THEN DECLARE x INTEGER; END IF", Declarations,
       "! Invalid expression DECLARE found, declarations not allowed @1:11"},
      {u"CASE x WHEN 1 THEN SET y = 1; WHEN 2 THEN END CASE", 0,
       "CASE(CASEOPTION{(x EQ Int:1), (x EQ Int:2)}, CASERESULT{BLOCK(B{}, B{SET({y = Int:1})}, nil, nil), "
       "BLOCK(B{}, B{}, nil, nil)})"},
      {u"CASE WHEN a = 1 THEN ELSE SET y = 3; END CASE", 0,
       "CASE(CASEOPTION{(a EQ Int:1), nil}, CASERESULT{BLOCK(B{}, B{}, nil, nil), "
       "BLOCK(B{}, B{SET({y = Int:3})}, nil, nil)})"},
      {u"CASE x ELSE END CASE", 0, "! Expected WHEN but instead found ELSE @1:8"},
      {u"CASE END CASE", 0, "! Expected WHEN but instead found CASE @1:10"},
      {u"CASE x WHEN 1 THEN END", 0, "! Missing CASE @1:22"},
  });
  // Each WHEN compares its own copy of the selector.
  parsetest::TParse parse(u"CASE x + 1 WHEN 1 THEN WHEN 2 THEN END CASE");
  TWYVTokenTreeOwner tree(parse.Start().ParseControl(0, u""));
  // Borrowed from the tree, which must outlive it. Argument 0 is the list of conditions and
  // argument 1 the list of branches.
  const TWYVExprToken* options = tree->Argument(0);
  // ASSERT rather than EXPECT, because the next lines index both conditions.
  ASSERT_EQ(options->NumArguments(), 2);
  // Compares addresses, not contents: one selector node hung under both comparisons would print
  // the same text but belong to two parents.
  EXPECT_NE(options->Argument(0)->LeftToken(), options->Argument(1)->LeftToken());
  // The copy must be deep: the second comparison holds the whole x + 1, not just its top node.
  EXPECT_EQ(SDump(options->Argument(1)), "((x ADD Int:1) EQ Int:2)");
}

// The places follow the source order: REPEAT has its body before the condition, WHILE its
// condition before the body. Without a label, a name after END LOOP is an error even when no
// terminator is required.
TEST(ControlGrammar, LoopsAndTheirLabels) {
  CheckControls({
      {u"LOOP SET x = 1; END LOOP", 0, "LOOP(BLOCK(B{}, B{SET({x = Int:1})}, nil, nil))"},
      {u"LOOP END LOOP ;", 0, "LOOP(BLOCK(B{}, B{}, nil, nil)) | ;"},
      {u"LOOP END LOOP lbl", 0, "! Expected ; but instead found lbl @1:15"},
      {u"REPEAT SET x = x + 1; UNTIL x > 5 END REPEAT", 0,
       "REPEAT(BLOCK(B{}, B{SET({x = (x ADD Int:1)})}, nil, nil), (x GT Int:5))"},
      {u"REPEAT UNTIL x END", 0, "! Missing REPEAT @1:18"},
      {u"WHILE x < 5 DO SET x = x + 1; END WHILE", 0,
       "WHILE((x LT Int:5), BLOCK(B{}, B{SET({x = (x ADD Int:1)})}, nil, nil))"},
      {u"WHILE x END WHILE", 0, "! Expected DO but instead found END @1:9"},
  });
  // The label given by the block parser is the loop's name; END may repeat
  // it in any case, and only it.
  EXPECT_EQ(ControlOutcome(u"LOOP LEAVE lbl; END LOOP LBL;", ControlTerminated, u"lbl"),
            "LOOP:lbl(BLOCK(B{}, B{LEAVE:lbl()}, nil, nil))");
  // Repeating the label after END is optional; the node's name comes from the parameter, not from
  // the text.
  EXPECT_EQ(ControlOutcome(u"WHILE a DO END WHILE;", ControlTerminated, u"w"), "WHILE:w(a, BLOCK(B{}, B{}, nil, nil))");
  EXPECT_EQ(ControlOutcome(u"REPEAT UNTIL a END REPEAT r2;", ControlTerminated, u"r"),
            "! Expected r but instead found r2 @1:27");
  // The repeated label x is consumed and y is left for the caller. The next check parses the same
  // text with the terminator required, and y then becomes the error.
  EXPECT_EQ(ControlOutcome(u"LOOP END LOOP x y", 0, u"x"), "LOOP:x(BLOCK(B{}, B{}, nil, nil)) | y");
  EXPECT_EQ(ControlOutcome(u"LOOP END LOOP x y", ControlTerminated, u"x"), "! Expected ; but instead found y @1:17");
}

// FETCH numbers its direction: NEXT 1, PRIOR 2, FIRST 3, LAST 4, ABSOLUTE 5, RELATIVE 6, and none
// when FROM follows directly. Columns and variables are paired by position, and the longer list
// sets the length with nil on the short side: (x, y) INTO a gives x = a and y = nil, while (x)
// INTO a, b gives x = a and nil = b.
TEST(ControlGrammar, CursorTransfers) {
  CheckControls({
      {u"FETCH FROM c INTO a, b", 0, "FETCH({}, cursor c, {{nil = a}, {nil = b}})"},
      {u"FETCH NEXT FROM c (x, y) INTO a", 0, "FETCH(#1{}, cursor c, {{x = a}, {y = nil}})"},
      {u"FETCH NEXT FROM c (x, y) INTO a", Dynamic, "FETCH(#1{}, cursor c, {{Char:x = a}, {Char:y = nil}})"},
      {u"FETCH PRIOR FROM c INTO a", 0, "FETCH(#2{}, cursor c, {{nil = a}})"},
      {u"FETCH FIRST FROM c (\"x\", y + 1, PI) INTO a", Dynamic,
       "FETCH(#3{}, cursor c, {{Char:x = a}, {(y ADD Int:1) = nil}, {Char:PI = nil}})"},
      {u"FETCH LAST FROM c", 0, "FETCH(#4{}, cursor c, nil)"},
      {u"FETCH ABSOLUTE 5 FROM c", 0, "FETCH(#5{Int:5}, cursor c, nil)"},
      {u"FETCH RELATIVE (-1) FROM c (x) INTO a, b", 0, "FETCH(#6{Int:-1}, cursor c, {{x = a}, {nil = b}})"},
      {u"FETCH LAST c", 0, "! Expected FROM but instead found c @1:12"},
      {u"FETCH FROM c (x) a", 0, "! Expected INTO but instead found a @1:18"},
      {u"INSERT INTO c VALUES (1, 2)", 0, "INSERTCURSOR(cursor c, {{nil = Int:1}, {nil = Int:2}})"},
      {u"INSERT INTO c (x, y, z) VALUES (1)", 0, "INSERTCURSOR(cursor c, {{x = Int:1}, {y = nil}, {z = nil}})"},
      {u"INSERT INTO c (x) VALUES (1, 2)", Dynamic, "INSERTCURSOR(cursor c, {{Char:x = Int:1}, {nil = Int:2}})"},
      {u"INSERT c VALUES (1)", 0, "! Expected INTO but instead found c @1:8"},
      {u"INSERT INTO c (x) 1", 0, "! Expected VALUES but instead found 1 @1:19"},
      {u"INSERT INTO c VALUES (1", 0, "! Missing ) @1:23"},
      {u"UPDATE c SET x = 1, y = 2 + 3", Dynamic,
       "UPDATECURSOR(cursor c, {{Char:x = Int:1}, {Char:y = (Int:2 ADD Int:3)}})"},
      {u"UPDATE c x = 1", 0, "! Expected SET but instead found x @1:10"},
      {u"UPDATE c SET x 1", 0, "! Expected = but instead found 1 @1:16"},
  });
}

TEST(ControlGrammar, TheTerminatorAndTheLineOfTheStatement) {
  EXPECT_EQ(ControlOutcome(u"ABORT;", ControlTerminated), "ABORT()");
  // Nothing follows ABORT, so the error says Missing and stands at its last character, column 5.
  // In the next case a wrong token follows, so it says Expected and stands at that token.
  EXPECT_EQ(ControlOutcome(u"ABORT", ControlTerminated), "! Missing ; @1:5");
  EXPECT_EQ(ControlOutcome(u"ABORT x", ControlTerminated), "! Expected ; but instead found x @1:7");
  parsetest::TParse parse(u"\n\n  IF a\n THEN SET x = 1! END IF!");
  // Set before Start, so that the first token is already read under the new terminator. Here "!"
  // ends both the inner SET and the outer IF.
  parse.Expr.SetLineTerm(u'!');
  TWYVTokenTreeOwner tree(parse.Start().ParseControl(ControlTerminated, u""));
  EXPECT_EQ(tree->Line(), 3);
  EXPECT_EQ(tree->Col(), 3);
  // Walks from the branch list to the first block, its statement list and the SET in it. SET
  // stands one line below IF, so nested statements must keep their own line.
  EXPECT_EQ(tree->Argument(1)->Argument(0)->Argument(1)->Argument(0)->Line(), 4);
}

}  // namespace
}  // namespace wyv
