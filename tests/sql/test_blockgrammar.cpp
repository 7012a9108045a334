// Routine bodies and the statement entry: blocks with their declarations,
// labels, RETURN, FINALLY and EXCEPTION parts and the options each part
// passes on; the statement entry with its terminator; the five routine
// parsers over the texts that routines are stored under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stacktestsupport.h"
#include "stmttestsupport.h"

namespace wyv {
namespace {

using stmttest::SDump;
using stmttest::StatementOutcome;

// Renders one parse as a string the table can compare: the tree's dump, then " | " and the next
// unread token if the parser stopped early. For BEGIN END x the outcome closes with " | x". Label
// stands for a label the caller has already read, because ParseBlock takes it as an argument and
// does not look for one in the text.
std::string BlockOutcome(std::u16string_view Text, TWYVParseOptions Options = 0, const std::u16string& Label = {}) {
  parsetest::TParse parse(Text);
  try {
    TWYVExprParser& parser = parse.Start();
    TWYVTokenTreeOwner tree(parser.ParseBlock(Options, Label));
    std::string text = SDump(tree.get());
    if (parser.Token() != tkEND) text += " | " + ToUtf8(parser.RawTokenText());
    return text;
  } catch (const EWYVException& Error) {
    // A refusal becomes an ordinary outcome starting with "!", with its message and line:column,
    // so accepted and refused texts share one table. Only EWYVException is turned into text; other
    // exceptions go on to the test framework.
    return parsetest::ErrorOutcome(Error);
  }
}

// Asks for a block that begins with BEGIN. With options 0 the statements are read straight away,
// and the block ends at a word such as ELSE or UNTIL, which stays unread for the caller.
constexpr TWYVParseOptions BlockNamed = ParseOptionBit(poRequireNamedBlock);
// Lets RETURN stand in the main block. BEGIN RETURN 1; END is refused under BlockNamed alone and
// gives RETURN(Int:1) in the third place here.
constexpr TWYVParseOptions Returning = BlockNamed | ParseOptionBit(poRequireReturn);
constexpr TWYVParseOptions BlockTerminated = BlockNamed | ParseOptionBit(poRequireLineTerm);
constexpr TWYVParseOptions Checked = BlockNamed | ParseOptionBit(poCheckEndRoutine);
constexpr TWYVParseOptions BlockQueries = MakeParseOptions({poAllowQueries, poAllowParameters});
// There is no poRequireReturn in this set, yet the function routine below accepts RETURN and the
// procedure routine refuses it: the routine parsers themselves decide on it.
constexpr TWYVParseOptions Routine = MakeParseOptions({poCheckEndRoutine, poAllowDatabaseUse});

struct TBlockCase {
  std::u16string Text;
  TWYVParseOptions Options;
  std::string Expected;
};

TEST(BlockGrammar, BlocksAndTheirPlaces) {
  // The four places in a dump are declarations, statements, RETURN and the FINALLY or EXCEPTION
  // part, where B#1 marks EXCEPTION. In the case with two DECLAREs, SET x = 1; closes the
  // declarations, so the second DECLARE at column 37 is refused. When the text runs out, the error
  // stands at its last character: BEGIN SET x = 1; has 16 characters and misses END at 1:16.
  const std::vector<TBlockCase> cases = {
      {u"BEGIN END", BlockNamed, "BLOCK NAMED(B{}, B{}, nil, nil)"},
      {u"BEGIN DECLARE x INTEGER; SET x = 1; END", BlockNamed,
       "BLOCK NAMED(B{DECLARE({var x}, TYPE Int(), nil, nil)}, B{SET({x = Int:1})}, nil, nil)"},
      {u"BEGIN DECLARE x INTEGER; SET x = 1; DECLARE y INTEGER; END", BlockNamed,
       "! Invalid expression DECLARE found, declarations not allowed @1:37"},
      {u"BEGIN a: BEGIN LEAVE a; END; b: LOOP ITERATE b; END LOOP b; END", BlockNamed,
       "BLOCK NAMED(B{}, B{BLOCK NAMED:a(B{}, B{LEAVE:a()}, nil, nil), LOOP:b(BLOCK(B{}, B{ITERATE:b()}, nil, "
       "nil))}, nil, nil)"},
      {u"BEGIN RETURN 1; END", BlockNamed, "! Invalid expression RETURN found, RETURN statement not allowed @1:7"},
      {u"BEGIN RETURN 1; END", Returning, "BLOCK NAMED(B{}, B{}, RETURN(Int:1), nil)"},
      {u"BEGIN RETURN 1 END", Returning, "! Expected ; but instead found END @1:16"},
      // RETURN directly in a branch of the main block, not one level deeper.
      {u"BEGIN IF a THEN RETURN 1; END IF; RETURN 2; END", Returning,
       "BLOCK NAMED(B{}, B{IF(IFOPTION{a}, IFRESULT{BLOCK(B{}, B{}, RETURN(Int:1), nil)})}, RETURN(Int:2), nil)"},
      {u"BEGIN IF a THEN IF b THEN RETURN 1; END IF; END IF; RETURN 2; END", Returning,
       "! Invalid expression RETURN found, RETURN statement not allowed @1:27"},
      {u"BEGIN SET x = 1; FINALLY SET x = 2; END", BlockNamed,
       "BLOCK NAMED(B{}, B{SET({x = Int:1})}, nil, B{SET({x = Int:2})})"},
      {u"BEGIN SET x = 1; EXCEPTION RAISE; END", BlockNamed,
       "BLOCK NAMED(B{}, B{SET({x = Int:1})}, nil, B#1{RAISE(nil, nil)})"},
      {u"BEGIN EXCEPTION BEGIN RAISE; END; END", BlockNamed,
       "BLOCK NAMED(B{}, B{}, nil, B#1{BLOCK NAMED(B{}, B{RAISE(nil, nil)}, nil, nil)})"},
      {u"BEGIN SET x = 1; FINALLY SET x = 2; EXCEPTION RAISE; END", BlockNamed,
       "! Expected END but instead found EXCEPTION @1:37"},
      {u"BEGIN FINALLY RAISE; END", BlockNamed,
       "! Invalid expression RAISE found, exception handling statements and functions not allowed @1:15"},
      {u"BEGIN lbl: IF a THEN END IF; END", BlockNamed,
       "! Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found IF @1:12"},
      {u"BEGIN lbl: FOR x; END", BlockNamed,
       "! Expected BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
       "ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE but instead found FOR "
       "@1:12"},
      {u"BEGIN lbl LOOP END LOOP; END", BlockNamed, "! Expected : but instead found LOOP @1:11"},
      // Inside a block the label comes first: a quoted word is a label.
      {u"BEGIN 'SET' x = 1; END", BlockNamed, "! Expected label name but instead found 'SET' @1:7"},
      {u"BEGIN \"SET\" x = 1; END", BlockNamed, "! Expected : but instead found x @1:13"},
      {u"BEGIN SET x = 1;", BlockNamed, "! Missing END @1:16"},
      {u"BEGIN SET x = 1 END", BlockNamed, "! Expected ; but instead found END @1:17"},
      {u"BEGIN END x", BlockNamed, "BLOCK NAMED(B{}, B{}, nil, nil) | x"},
      {u"BEGIN END x", BlockTerminated, "! Expected ; but instead found x @1:11"},
      {u"BEGIN END;", BlockTerminated, "BLOCK NAMED(B{}, B{}, nil, nil)"},
      {u"BEGIN END x", Checked, "! Expected end of expression but instead found x @1:11"},
      {u"x: BEGIN END", BlockNamed, "! Expected BEGIN but instead found x @1:1"},
      // An unnamed block reads no BEGIN and stops at the word that goes on.
      {u"SET x = 1; ELSE", 0, "BLOCK(B{}, B{SET({x = Int:1})}, nil, nil) | ELSE"},
      {u"SET x = 1; UNTIL", 0, "BLOCK(B{}, B{SET({x = Int:1})}, nil, nil) | UNTIL"},
      {u"DECLARE x INTEGER;", 0, "! Invalid expression DECLARE found, declarations not allowed @1:1"},
  };
  for (const TBlockCase& c : cases) EXPECT_EQ(BlockOutcome(c.Text, c.Options), c.Expected) << ToUtf8(c.Text);
  // A label handed in from outside shows after NAMED, in the same form as the a of the nested a:
  // BEGIN block above; an empty label adds nothing.
  EXPECT_EQ(BlockOutcome(u"BEGIN END", BlockNamed, u"outer"), "BLOCK NAMED:outer(B{}, B{}, nil, nil)");
}

TEST(BlockGrammar, TheStatementEntry) {
  const std::string words =
      "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET BACKUPS, "
      "MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
      "SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";
  const std::string table =
      "QUERY({}, {}, ALL{COL \"*\"(*)}, nil, nil, nil, {table ..t(nil, {}, {})}, nil, nil, nil, "
      "nil, nil)";
  const TWYVParseOptions terminated = BlockQueries | ParseOptionBit(poRequireLineTerm);
  const auto outcome = [](std::u16string_view Text, TWYVParseOptions Options) {
    return StatementOutcome(Text, &TWYVExprParser::ParseStatement, Options);
  };
  EXPECT_EQ(outcome(u"TABLE t;", BlockQueries), table);
  EXPECT_EQ(outcome(u"TABLE t;", terminated), table);
  // Without poRequireLineTerm the terminator may be there or not; with it, the end of the text
  // after t is an error, reported at t itself in column 7.
  EXPECT_EQ(outcome(u"TABLE t", BlockQueries), table);
  EXPECT_EQ(outcome(u"TABLE t", terminated), "! Missing ; @1:7");
  EXPECT_EQ(outcome(u"SELECT * FROM t", BlockQueries), table);
  EXPECT_EQ(outcome(u"TABLE t; x", BlockQueries), "! Expected end of expression but instead found x @1:10");
  // The ? passes because BlockQueries has poAllowParameters, and the first ; at column 31 ends the
  // statement. The second one at column 32 is then surplus text: one terminator is consumed, not a
  // run of them.
  EXPECT_EQ(outcome(u"UPDATE t SET a = 1 WHERE b = ?;;", BlockQueries),
            "! Expected end of expression but instead found ; @1:32");
  EXPECT_EQ(outcome(u"FOO", BlockQueries), "! Expected " + words + " but instead found FOO @1:1");
  EXPECT_EQ(outcome(u"", BlockQueries), "! Missing " + words + " @1:1");
  // The first word is found by its text whatever its kind; a rule that
  // tests its own keyword still wants a plain word.
  EXPECT_EQ(outcome(u"'CREATE' ROLE r", BlockQueries), "CREATE#8(role r, nil, nil)");
  EXPECT_EQ(outcome(u"\"DELETE\" FROM t", BlockQueries),
            "DELETE(QUERY({}, {}, nil, nil, nil, nil, {table ..t(nil, {}, {})}, nil))");
  EXPECT_EQ(outcome(u"'SELECT' a FROM t", BlockQueries), "! Expected SELECT, TABLE but instead found 'SELECT' @1:1");
  // The terminator follows the statement's own parser.
  parsetest::TParse parse(u"DROP TABLE t$");
  // The terminator is a setting of the expression, not a fixed semicolon. With $ set here, the $
  // after t satisfies poRequireLineTerm.
  parse.Expr.SetLineTerm(u'$');
  TWYVTokenTreeOwner tree(parse.Start().ParseStatement(terminated));
  EXPECT_EQ(SDump(tree.get()), "DROP#9(table ..t)");
}

using TRoutineRule = TWYVExprToken* (TWYVExprParser::*)(TWYVParseOptions);

TEST(BlockGrammar, RoutineTextsAndTheirShape) {
  struct TCase {
    std::u16string Text;
    TRoutineRule Rule;
    std::string Expected;
  };
  // A routine's six places are parameters, the trigger's OldRow and NewRow, the result, one that
  // stays nil in these cases, the external module and the body. A function here has a module or a
  // body, so the other place is nil. The result is itself a parameter named Result. A doubled
  // quote in a name is read as one: "a""b" becomes a"b. A job takes no parameter list, so the ( at
  // column 9 meets the demand for BEGIN.
  const std::vector<TCase> cases = {
      {u"FUNCTION \"f\" (a INTEGER, OUT b INTEGER) RETURNS INTEGER BEGIN RETURN a; END",
       &TWYVExprParser::ParseFunctionRoutine,
       "function f({param a INPUT(TYPE Int(), nil), param b OUTPUT(TYPE Int(), nil)}, nil, {param Result "
       "RESULT(TYPE Int())}, nil, nil, BLOCK NAMED(B{}, B{}, RETURN(a), nil))"},
      {u"FUNCTION \"f\" RETURNS INTEGER EXTERNAL NAME m", &TWYVExprParser::ParseFunctionRoutine,
       "function f({}, nil, {param Result RESULT(TYPE Int())}, nil, module m, nil)"},
      {u"FUNCTION f BEGIN END", &TWYVExprParser::ParseFunctionRoutine,
       "! Expected RETURNS but instead found BEGIN @1:12"},
      {u"PROCEDURE \"p\" (INOUT a INTEGER) BEGIN SET a = 1; END", &TWYVExprParser::ParseProcedureRoutine,
       "procedure p({param a INPUTOUTPUT(TYPE Int(), nil)}, nil, nil, nil, nil, BLOCK NAMED(B{}, "
       "B{SET({a = Int:1})}, nil, nil))"},
      {u"PROCEDURE \"p\" BEGIN RETURN 1; END", &TWYVExprParser::ParseProcedureRoutine,
       "! Invalid expression RETURN found, RETURN statement not allowed @1:21"},
      {u"PROCEDURE p", &TWYVExprParser::ParseProcedureRoutine, "! Missing BEGIN @1:11"},
      {u"FUNCTION p", &TWYVExprParser::ParseProcedureRoutine, "! Expected PROCEDURE but instead found FUNCTION @1:1"},
      {u"SCRIPT (OUT a INTEGER) BEGIN SET a = 1; END", &TWYVExprParser::ParseScriptRoutine,
       "script ({param a OUTPUT(TYPE Int(), nil)}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{SET({a = Int:1})}, nil, "
       "nil))"},
      {u"JOB \"j\"\r\nBEGIN USE db; END", &TWYVExprParser::ParseJobRoutine,
       "job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{USEDB(database db)}, nil, nil))"},
      {u"JOB \"j\" (x INTEGER) BEGIN END", &TWYVExprParser::ParseJobRoutine,
       "! Expected BEGIN but instead found ( @1:9"},
      {u"TRIGGER \"t\"\r\nBEGIN SET NewRow.a = 1; END", &TWYVExprParser::ParseTriggerRoutine,
       "trigger t({}, {row OldRow, row NewRow#1}, nil, nil, nil, BLOCK NAMED(B{}, B{SET({NewRow.a = Int:1})}, "
       "nil, nil))"},
      {u"TRIGGER \"a\"\"b\"\r\nBEGIN END", &TWYVExprParser::ParseTriggerRoutine,
       "trigger a\"b({}, {row OldRow, row NewRow#1}, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil))"},
      {u"TRIGGER t BEGIN END x", &TWYVExprParser::ParseTriggerRoutine,
       "! Expected end of expression but instead found x @1:21"},
  };
  for (const TCase& c : cases) EXPECT_EQ(StatementOutcome(c.Text, c.Rule, Routine), c.Expected) << ToUtf8(c.Text);
}

// Takes the text that a CREATE statement keeps for its routine, parses it with the routine's own
// parser and expects the tree that CREATE itself built. The cases pick spots where the two could
// drift apart: names with blanks or quotes, an external function, a job's schedule and a body over
// several lines.
TEST(BlockGrammar, StoredRoutineTextsParseBackIntoTheSameShape) {
  struct TCase {
    std::u16string Create;
    TRoutineRule Rule;
  };
  const std::vector<TCase> cases = {
      {u"CREATE FUNCTION \"f\"(a INTEGER) RETURNS INTEGER BEGIN DECLARE x INTEGER; SET x = a; RETURN x; END",
       &TWYVExprParser::ParseFunctionRoutine},
      {u"CREATE FUNCTION f RETURNS INTEGER EXTERNAL NAME m", &TWYVExprParser::ParseFunctionRoutine},
      {u"CREATE PROCEDURE \"p q\"(OUT a INTEGER) BEGIN SET a = 1; END", &TWYVExprParser::ParseProcedureRoutine},
      {u"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN USE db; END", &TWYVExprParser::ParseJobRoutine},
      {u"CREATE TRIGGER \"a\"\"b\" BEFORE INSERT ON x BEGIN\n  IF NewRow.a > 1 THEN SET NewRow.a = 1; END IF;\nEND",
       &TWYVExprParser::ParseTriggerRoutine},
  };
  for (const TCase& c : cases) {
    parsetest::TParse create(c.Create);
    TWYVTokenTreeOwner statement(create.Start().ParseCreateStatement(Routine | ParseOptionBit(poAllowTableQualifier)));
    parsetest::TParse stored(statement->TokenConstant());
    TWYVTokenTreeOwner routine((stored.Start().*c.Rule)(Routine | ParseOptionBit(poAllowTableQualifier)));
    EXPECT_EQ(stored.Parser.Token(), tkEND);
    // The CREATE statement also gives the trigger its timing and event.
    TWYVExprToken* name = statement->Argument(0);
    // The routine node still belongs to statement, so it is changed in place. Operator and ID are
    // cleared in every case, not just for the trigger, so the comparison covers the remaining
    // content such as name, parameters, result and body.
    name->SetTokenOperator(toNONE);
    name->SetTokenID(0);
    EXPECT_EQ(SDump(routine.get()), SDump(name)) << ToUtf8(statement->TokenConstant());
  }
}

// ---- Limits -------------------------------------------------------------------------------------------

using stacktest::Repeat;
using stacktest::StackFactor;
constexpr size_t BlockSmallStack = 1024 * 1024 * StackFactor;

// Rule over Text on a thread with a small stack, the tree copied and freed
// there: "ok" or the error.
std::string RoutineOnSmallStack(const std::u16string& Text, TRoutineRule Rule) {
  return stacktest::OutcomeOnStack(BlockSmallStack, [&] {
    parsetest::TParse parse(Text);
    TWYVTokenTreeOwner tree((parse.Start().*Rule)(Routine | ParseOptionBit(poRequireReturn)));
    // Copying walks the whole tree, and both trees are freed before the lambda returns, still on
    // the small stack. A depth limit that suited the parser alone would not be enough: overflowing
    // a stack ends the process and gives no outcome to compare.
    TWYVTokenTreeOwner copy(TWYVExprToken::CopyTokenTree(tree.get()));
    return std::string("ok");
  });
}

bool BlockTooDeep(const std::string& Outcome) { return Outcome.find("expression nested too deeply") != std::string::npos; }

TEST(BlockGrammar, DeepBlocksAndStatementsAreRefusedOnASmallStack) {
  // Nests one construct Count times and closes it properly. With the IF pair and 2 this gives
  // PROCEDURE p BEGIN IF a THEN IF a THEN END IF; END IF; END. The text is well formed, so depth
  // is the one reason to refuse it.
  const auto procedure = [](std::u16string_view Open, std::u16string_view Close, int32_t Count) {
    return u"PROCEDURE p BEGIN " + Repeat(Open, Count) + Repeat(Close, Count) + u"END";
  };
  const std::u16string ifs[] = {u"IF a THEN ", u"END IF; "};
  const std::u16string blocks[] = {u"BEGIN ", u"END; "};
  const std::u16string loops[] = {u"LOOP ", u"END LOOP; "};
  const std::u16string cases[] = {u"CASE WHEN a THEN ", u"END CASE; "};
  // A repetition adds two levels here, a WHILE and the BEGIN inside it, so 50 repetitions are 100
  // levels that must still pass.
  const std::u16string whiles[] = {u"WHILE a DO BEGIN ", u"END; END WHILE; "};
  for (const auto* pair : {ifs, blocks, loops, cases, whiles}) {
    EXPECT_EQ(RoutineOnSmallStack(procedure(pair[0], pair[1], 50), &TWYVExprParser::ParseProcedureRoutine), "ok")
        << ToUtf8(pair[0]);
    for (int32_t count : {2000, 100000}) {
      const std::string outcome =
          RoutineOnSmallStack(procedure(pair[0], pair[1], count), &TWYVExprParser::ParseProcedureRoutine);
      EXPECT_TRUE(BlockTooDeep(outcome)) << ToUtf8(pair[0]) << count << outcome;
    }
  }
  // The same through the statement entry, unclosed.
  const std::string outcome =
      RoutineOnSmallStack(u"CREATE FUNCTION f RETURNS INTEGER BEGIN " + Repeat(u"IF a THEN BEGIN ", 100000),
                          &TWYVExprParser::ParseStatement);
  // No END follows, so the depth has to be noticed on the way down; if the parser reached the end
  // of the text first, the error would be a missing word instead.
  EXPECT_TRUE(BlockTooDeep(outcome)) << outcome;
}

TEST(BlockGrammar, CopiesOfACaseSelectorCountAgainstTheNodeBudget) {
  // A long selector compared in many WHENs would copy it quadratically often.
  const std::u16string selector = u"a" + Repeat(u" + a", 400);
  const std::u16string text = u"PROCEDURE p BEGIN CASE " + selector + Repeat(u" WHEN 1 THEN", 2000) + u" END CASE; END";
  const std::string outcome = RoutineOnSmallStack(text, &TWYVExprParser::ParseProcedureRoutine);
  EXPECT_NE(outcome.find("expression too large"), std::string::npos) << outcome;
  // The same selector with three WHENs, some 2400 copied nodes, is accepted: the refusal above
  // comes from the number of copies and not from the selector's length.
  EXPECT_EQ(RoutineOnSmallStack(u"PROCEDURE p BEGIN CASE " + selector + Repeat(u" WHEN 1 THEN", 3) + u" END CASE; END",
                                &TWYVExprParser::ParseProcedureRoutine),
            "ok");
}

}  // namespace
}  // namespace wyv
