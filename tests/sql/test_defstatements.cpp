// Definition statements: the object-kind dispatch of CREATE, ALTER, DROP
// and RENAME (TokenIDs, the Expected lists, TEMPORARY), every CREATE and
// ALTER body with its places, DROP and RENAME bodies, the statement token's
// position, and the stored texts of views and routines exact to the
// character, including a routine whose name holds quotes: its name is
// written so that the lexer reads it back unchanged.
#include <gtest/gtest.h>

#include "stmttestsupport.h"

namespace wyv {
namespace {

using stmttest::CheckStatements;
using stmttest::StatementPosition;
using stmttest::StoredText;

// Runs the CREATE, ALTER, DROP and RENAME rules over tables of statements and compares each tree
// or error with an exact string. The number after the verb is the object kind, and it is the same
// for the four verbs: a table is 9 in CREATE and in RENAME. The arguments sit in fixed places for
// each kind, with nil for an absent clause, so a moved place shows up in the dump. Later tests
// cover the limit on nesting, the position of the statement token and the source text kept for
// views and routines, which must parse back to the same name.
constexpr TWYVParseOptions DefQueries = MakeParseOptions({poAllowQueries});
// Adds table.column references, needed for a trigger condition such as NewRow.a > 1. Schema
// qualifiers stay forbidden, so ON d.x is still refused at the dot.
constexpr TWYVParseOptions DefQualified = MakeParseOptions({poAllowQueries, poAllowTableQualifier});

// Optional clauses land in fixed places whatever else is given. INDEX and TEXT INDEX share one
// layout of eight: name, table, columns, description, word length, filter column, word generator
// and the NO BACKUP FILES flag. A plain index therefore shows three nils between its description
// and the flag. A text index takes one column without a direction, so both "(c, d)" and "(c DESC)"
// fail with an expected ")". TEMPORARY may be followed by TABLE alone, and the table is then
// marked #1.
TEST(DefinitionStatements, CreateBodiesAndKinds) {
  // A new database must say where it lives: PATH fills place 1, IN MEMORY leaves it nil, and with
  // neither the error asks for IN at the last character. A view stores its check option as TRUE
  // for WITH and FALSE for WITHOUT. Its query follows the caller's options for qualifiers, so d.t
  // is refused here, and it takes no "?" parameter, which the rows of an INSERT may hold.
  CheckStatements(&TWYVExprParser::ParseCreateStatement, DefQueries,
                  {
          {u"CREATE DATABASE d PATH 'x' ENCRYPTED CATALOG DESCRIPTION 'dd' ATTRIBUTES 'a'",
           "CREATE#1(database d, Char:x, Bool:TRUE, Char:dd, Char:a)"},
          {u"CREATE DATABASE d IN MEMORY",
           "CREATE#1(database d, nil, nil, nil, nil)"},
          {u"CREATE DATABASE d IN x",
           "! Expected MEMORY but instead found x @1:22"},
          {u"CREATE DATABASE d",
           "! Missing IN @1:17"},
          {u"CREATE DATABASE d PATH 'x' ENCRYPTED",
           "! Missing CATALOG @1:36"},
          {u"CREATE USER u PASSWORD 'p' DESCRIPTION 'x'",
           "CREATE#13(user u, Char:p, Char:x, nil)"},
          {u"CREATE USER u DESCRIPTION 'x'",
           "! Expected PASSWORD but instead found DESCRIPTION @1:15"},
          {u"CREATE ROLE r DESCRIPTION 'x' ATTRIBUTES 'a'",
           "CREATE#8(role r, Char:x, Char:a)"},
          {u"CREATE MODULE m PATH 'lib.so' DESCRIPTION 'x'",
           "CREATE#16(module m, Char:lib.so, Char:x)"},
          {u"CREATE WORD GENERATOR w MODULE m DESCRIPTION 'x'",
           "CREATE#15(wordgen w, module m, Char:x)"},
          {u"CREATE WORD x",
           "! Expected GENERATOR but instead found x @1:13"},
          {u"CREATE MIGRATOR g MODULE m",
           "CREATE#6(migrator g, module m, nil)"},
          {u"CREATE TEXT FILTER f TYPE 'pdf' MODULE m DESCRIPTION 'x'",
           "CREATE#10(filter f, Char:pdf, module m, Char:x)"},
          {u"CREATE TEXT x",
           "! Expected INDEX, FILTER but instead found x @1:13"},
          {u"CREATE TEMPORARY VIEW v AS SELECT 1 FROM t",
           "! Expected TABLE but instead found VIEW @1:18"},
          {u"CREATE TEMPORARY TABLE t (a INTEGER)",
           "CREATE#9(table ..t#1, nil, nil, {ADD{column a(TYPE Int(), nil, nil, nil, nil, nil)}}, "
           "nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
          {u"CREATE THING x",
           "! Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, "
           "VIEW, INDEX, TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found THING @1:8"},
          {u"CREATE VIEW v AS SELECT a, b FROM t WHERE a > 1 WITH CHECK OPTION DESCRIPTION 'x' VERSION "
           u"1.5 ATTRIBUTES 'z'",
           "CREATE#14(view v, QUERY({}, {}, ALL{COL \"a\"(a), COL \"b \"(b)}, nil, nil, nil, {table "
           "..t(nil, {}, {})}, {(a GT Int:1)}, nil, nil, nil, nil), Bool:TRUE, Char:x, Float:1.5, "
           "Char:z)"},
          {u"CREATE VIEW v AS SELECT a FROM t WHERE a = ?",
           "! Invalid expression ? found, dynamic parameter references not allowed @1:44"},
          {u"CREATE VIEW v AS SELECT a FROM d.t",
           "! Invalid expression . found, schema qualifier not allowed @1:33"},
          {u"CREATE VIEW v AS  SELECT a FROM t /* c */ WITHOUT CHECK OPTION",
           "CREATE#14(view v, QUERY({}, {}, ALL{COL \"a \"(a)}, nil, nil, nil, {table ..t(nil, {}, "
           "{})}, nil, nil, nil, nil, nil), Bool:FALSE, nil, nil, nil)"},
          {u"CREATE INDEX i ON t (a COLLATE ANSI_CI DESC, b ASC, c) DESCRIPTION 'x' NO BACKUP FILES",
           "CREATE#3(index i, table ..t, {column a(nil, COLLATE{collation ANSI_CI}, DESC{}), column "
           "b(nil, nil, ASC{}), column c(nil, nil, nil)}, Char:x, nil, nil, nil, Bool:TRUE)"},
          {u"CREATE INDEX i ON d.t (a)",
           "! Invalid expression . found, schema qualifier not allowed @1:20"},
          {u"CREATE TEXT INDEX i ON t (c COLLATE UNI) DESCRIPTION 'x' INDEXED WORD LENGTH 30 FILTER "
           u"TYPE COLUMN ft WORD GENERATOR w NO BACKUP FILES",
           "CREATE#11(index i, table ..t, {column c(nil, COLLATE{collation UNI})}, Char:x, Int:30, "
           "column ft, wordgen w, Bool:TRUE)"},
          {u"CREATE TEXT INDEX i ON t (c, d)",
           "! Expected ) but instead found , @1:28"},
          {u"CREATE TEXT INDEX i ON t (c DESC)",
           "! Expected ) but instead found DESC @1:29"},
                  });
}

// ALTER fills the same places as CREATE but lets clauses be left out that CREATE insists on:
// "ALTER MIGRATOR g" gives nil for both the module and the description. FALSE and nil must stay
// apart, since UNENCRYPTED states a value while nil records that nothing was said. IN MEMORY adds
// a sixth argument, present just in that case.
TEST(DefinitionStatements, AlterBodiesAndKinds) {
  // TEMPORARY belongs to CREATE. After ALTER it is an unknown kind, so the error stands at that
  // word, column 7, and lists the kinds.
  CheckStatements(&TWYVExprParser::ParseAlterStatement, DefQueries,
                  {
          {u"ALTER DATABASE d PATH 'y' UNENCRYPTED CATALOG",
           "ALTER#1(database d, Char:y, Bool:FALSE, nil, nil)"},
          // ALTER may leave the place alone; its IN MEMORY is a marker in [5].
          {u"ALTER DATABASE d DESCRIPTION 'x'",
           "ALTER#1(database d, nil, nil, Char:x, nil)"},
          {u"ALTER DATABASE d IN MEMORY",
           "ALTER#1(database d, nil, nil, nil, nil, {})"},
          {u"ALTER ROLE r ATTRIBUTES 'a'",
           "ALTER#8(role r, nil, Char:a)"},
          {u"ALTER WORD GENERATOR w DESCRIPTION 'x'",
           "ALTER#15(wordgen w, nil, Char:x)"},
          {u"ALTER MIGRATOR g",
           "ALTER#6(migrator g, nil, nil)"},
          {u"ALTER TEXT FILTER f DESCRIPTION 'y'",
           "ALTER#10(filter f, nil, nil, Char:y)"},
          {u"ALTER TEXT x",
           "! Expected INDEX, FILTER but instead found x @1:12"},
          {u"ALTER THING x",
           "! Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
           "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found THING @1:7"},
          {u"ALTER TEMPORARY TABLE x",
           "! Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
           "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found TEMPORARY @1:7"},
          {u"ALTER TEXT INDEX i ON t (c)",
           "ALTER#11(index i, table ..t, {column c(nil, nil)}, nil, nil, nil, nil, nil)"},
                  });
}

// DROP reuses the layouts of CREATE so that a clause keeps its index. For an index the table is
// place 1 and the backup flag place 7, with nils between. For a trigger the table is place 2,
// because place 1 holds the UPDATE columns in CREATE TRIGGER. KEEP CONTENTS, shown for databases
// and stores, leaves the empty marker {} as the second argument.
TEST(DefinitionStatements, DropBodies) {
  // After TEXT this verb accepts FILTER alone, where CREATE and ALTER also accept INDEX. The
  // schema qualifier in d.t is refused because these options do not grant it.
  CheckStatements(&TWYVExprParser::ParseDropStatement, DefQueries,
                  {
          {u"DROP THING x",
           "! Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
           "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE but instead found THING @1:6"},
          {u"DROP TEXT INDEX i",
           "! Expected FILTER but instead found INDEX @1:11"},
          {u"DROP DATABASE d KEEP CONTENTS",
           "DROP#1(database d, {})"},
          {u"DROP STORE s KEEP x",
           "! Expected CONTENTS but instead found x @1:19"},
          {u"DROP STORE s KEEP CONTENTS",
           "DROP#5(store s, {})"},
          {u"DROP TABLE d.t",
           "! Invalid expression . found, schema qualifier not allowed @1:13"},
          {u"DROP INDEX i FROM t NO BACKUP FILES",
           "DROP#3(index i, table ..t, nil, nil, nil, nil, nil, Bool:TRUE)"},
          {u"DROP TRIGGER g FROM t",
           "DROP#12(trigger g, nil, table ..t)"},
          {u"DROP TEXT FILTER f",
           "DROP#10(filter f)"},
          {u"DROP WORD GENERATOR w",
           "DROP#15(wordgen w)"},
          {u"DROP USER u",
           "DROP#13(user u)"},
          {u"DROP JOB j",
           "DROP#4(job j)"},
                  });
}

// The new name is the last argument and has the same object kind as the old one. For indexes and
// triggers the table comes between them, introduced by ON where DROP uses FROM; a trigger again
// keeps place 1 nil, so its table stays at place 2.
TEST(DefinitionStatements, RenameBodies) {
  // FILE is a word of this verb's list only, and it makes a RENAMEFILE statement without a kind
  // number, holding the file, its store and the new name.
  CheckStatements(&TWYVExprParser::ParseRenameStatement, DefQueries,
                  {
          {u"RENAME THING x",
           "! Expected DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, "
           "INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE, FILE but instead found THING @1:8"},
          {u"RENAME TABLE t TO u",
           "RENAME#9(table ..t, table ..u)"},
          {u"RENAME INDEX i ON t TO j",
           "RENAME#3(index i, table ..t, index j)"},
          {u"RENAME TRIGGER g ON t TO h",
           "RENAME#12(trigger g, nil, table ..t, trigger h)"},
          {u"RENAME FILE f IN STORE s TO g",
           "RENAMEFILE(file f, store s, file g)"},
          {u"RENAME VIEW v TO w",
           "RENAME#14(view v, view w)"},
          {u"RENAME TEXT INDEX i TO j",
           "! Expected FILTER but instead found INDEX @1:13"},
          {u"RENAME USER u v",
           "! Expected TO but instead found v @1:15"},
                  });
}
// Place 4 of a job numbers its schedule: none for ONCE, then DAILY 1, WEEKLY 2, MONTHLY 3, EVERY n
// DAYS 4, n WEEKS 5, HOURLY 6, n HOURS 7, n MINUTES 8, AT SERVER START 9. Place 5 holds n.
// Weekdays fill seven slots from Monday and months twelve from January, so "Mon, Fri" sets slots 0
// and 4. MONTHLY has either a day number in place 7 or a weekday in place 8, written as
// ordinal(weekday): LAST Sun is 5(7), and a bare Mon is 1(1).
TEST(DefinitionStatements, RoutineAndStoreBodies) {
  // A routine node has six places, among them parameters at 0, the trigger's two rows at 1, the
  // result at 2, an external module at 4 and the body at 5. A parameter without a mode is INPUT.
  // RETURN is accepted in a function body and refused in jobs and procedures. A column list after
  // OF is taken for AFTER UPDATE but not for INSERT or an ERROR trigger. Stores have 17 places:
  // LOCAL fills the path, REMOTE an address or a host, then a port or a service. Once ENCRYPTED
  // WITH PASSWORD has set the password, a following ENCRYPTION is left unread.
  CheckStatements(&TWYVExprParser::ParseCreateStatement, DefQualified,
                  {
          {u"CREATE JOB j RUN AS u FROM DATE '2020-01-01' TO DATE '2030-01-01' MONTHLY ON Mon OF Jan "
           u"BETWEEN TIME '00:00' AND TIME '23:59' BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Date:2020-01-01, "
           "Date:2030-01-01, #3{}, nil, nil, nil, Int:(Int:1), {Char:Jan, nil, nil, nil, nil, nil, "
           "nil, nil, nil, nil, nil, nil}, Time:00:00, Time:23:59, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON LAST Sun OF Jan, Dec BETWEEN 3 AND 4 CATEGORY "
           u"'c' BEGIN END DESCRIPTION 'd' VERSION 2 ATTRIBUTES 'a'",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #3{}, nil, nil, nil, Int:5(Int:7), {Char:Jan, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil, Char:Dec}, Int:3, Int:4, Char:c, Char:d, Int:2, Char:a)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 MONTHLY ON DAY 15 OF Feb BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #3{}, nil, nil, Int:15, nil, {nil, Char:Feb, nil, nil, nil, nil, nil, nil, nil, "
           "nil, nil, nil}, Int:3, Int:4, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, {}, nil, nil, nil, nil, nil, Int:3, Int:4, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 DAILY BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #1{}, nil, nil, nil, nil, nil, Int:3, Int:4, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 DAILY ON Mon, Fri BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #1{}, nil, {Char:Mon, nil, nil, nil, Char:Fri, nil, nil}, nil, nil, nil, Int:3, "
           "Int:4, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 WEEKLY ON Sat BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #2{}, nil, {nil, nil, nil, nil, nil, Char:Sat, nil}, nil, nil, nil, Int:3, Int:4, "
           "nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 3 DAYS BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #4{}, Int:3, nil, nil, nil, nil, Int:3, Int:4, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 2 WEEKS ON Tue BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #5{}, Int:2, {nil, Char:Tue, nil, nil, nil, nil, nil}, nil, nil, nil, Int:3, Int:4, "
           "nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 HOURLY ON Wed BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #6{}, nil, {nil, nil, Char:Wed, nil, nil, nil, nil}, nil, nil, nil, Int:3, Int:4, "
           "nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 4 HOURS BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #7{}, Int:4, nil, nil, nil, nil, Int:3, Int:4, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 5 MINUTES ON Sun BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #8{}, Int:5, {nil, nil, nil, nil, nil, nil, Char:Sun}, nil, nil, nil, Int:3, Int:4, "
           "nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 AT SERVER START BETWEEN 3 AND 4 BEGIN END",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), user u, Int:1, "
           "Int:2, #9{}, nil, nil, nil, nil, nil, Int:3, Int:4, nil, nil, nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 EVERY 5 YEARS BETWEEN 3 AND 4 BEGIN END",
           "! Expected DAYS, WEEKS but instead found YEARS @1:43"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 SOMETIMES BETWEEN 3 AND 4 BEGIN END",
           "! Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START but instead found SOMETIMES @1:35"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 WEEKLY BETWEEN 3 AND 4 BEGIN END",
           "! Expected ON but instead found BETWEEN @1:42"},
          {u"CREATE JOB j RUN u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN END",
           "! Expected AS but instead found u @1:18"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN\n  BEGIN END;\nEND",
           "CREATE#4(job j({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{BLOCK NAMED(B{}, B{}, nil, nil)}, "
           "nil, nil)), user u, Int:1, Int:2, {}, nil, nil, nil, nil, nil, Int:3, Int:4, nil, nil, "
           "nil, nil)"},
          {u"CREATE JOB j RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN RETURN 1; END",
           "! Invalid expression RETURN found, RETURN statement not allowed @1:62"},
          {u"CREATE TRIGGER t AFTER INSERT OF c ON x BEGIN END",
           "! Expected ON but instead found OF @1:31"},
          {u"CREATE TRIGGER t AFTER UPDATE OF c, d ON x AT 2 WHEN NewRow.a > 1 BEGIN END DESCRIPTION 'x'",
           "CREATE#12(trigger t AFTER#2({}, {row OldRow, row NewRow#1}, nil, nil, nil, BLOCK NAMED(B{}, "
           "B{}, nil, nil)), "
           "{column c, column d}, table ..x, Int:2, \"NewRow.a > 1 \"{(NewRow.a GT Int:1)}, Char:x)"},
          {u"CREATE TRIGGER t INSTEAD OF ALL ON x BEGIN END",
           "CREATE#12(trigger t INSTEADOF#4({}, {row OldRow, row NewRow#1}, nil, nil, nil, BLOCK NAMED(B{}, "
           "B{}, nil, nil)), nil, table ..x, nil, nil, nil)"},
          {u"CREATE TRIGGER t ERROR LOAD UPDATE ON x BEGIN END",
           "CREATE#12(trigger t ERROR#5({}, {row OldRow, row NewRow#1}, nil, nil, nil, BLOCK NAMED(B{}, "
           "B{}, nil, nil)), nil, table ..x, nil, nil, nil)"},
          {u"CREATE TRIGGER t ERROR UPDATE OF c ON x BEGIN END",
           "! Expected ON but instead found OF @1:31"},
          {u"CREATE TRIGGER t DURING INSERT ON x BEGIN END",
           "! Expected BEFORE, AFTER, ERROR, INSTEAD OF but instead found DURING @1:18"},
          {u"CREATE TRIGGER t BEFORE MERGE ON x BEGIN END",
           "! Expected ALL, INSERT, UPDATE, DELETE, LOAD UPDATE but instead found MERGE @1:25"},
          {u"CREATE TRIGGER t BEFORE DELETE ON d.x BEGIN END",
           "! Invalid expression . found, schema qualifier not allowed @1:36"},
          {u"CREATE FUNCTION f(IN a INTEGER) RETURNS INTEGER EXTERNAL NAME m",
           "CREATE#2(function f({param a INPUT(TYPE Int(), nil)}, nil, {param Result RESULT(TYPE Int())}, "
           "nil, module m, nil), nil, nil, nil)"},
          {u"CREATE FUNCTION f(a INTEGER, OUT b INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END DESCRIPTION 'x'",
           "CREATE#2(function f({param a INPUT(TYPE Int(), nil), param b OUTPUT(TYPE Int(), nil)}, "
           "nil, {param Result RESULT(TYPE Int())}, nil, nil, BLOCK NAMED(B{}, B{}, RETURN((a MUL "
           "Int:2)), nil)), Char:x, nil, nil)"},
          {u"CREATE FUNCTION f BEGIN RETURN 1; END",
           "! Expected RETURNS but instead found BEGIN @1:19"},
          {u"CREATE FUNCTION f RETURNS INTEGER EXTERNAL m",
           "! Expected NAME but instead found m @1:44"},
          {u"CREATE PROCEDURE p(INOUT a INTEGER) BEGIN END VERSION 3",
           "CREATE#7(procedure p({param a INPUTOUTPUT(TYPE Int(), nil)}, nil, nil, nil, nil, BLOCK "
           "NAMED(B{}, B{}, nil, nil)), nil, Int:3, nil)"},
          {u"CREATE PROCEDURE p BEGIN RETURN 1; END",
           "! Invalid expression RETURN found, RETURN statement not allowed @1:26"},
          {u"CREATE STORE s AS LOCAL PATH 'c:/x' DESCRIPTION 'x' ATTRIBUTES 'a'",
           "CREATE#5(store s, Char:c:/x, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
           "nil, Char:x, Char:a)"},
          {u"CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' PORT 12010 USER u PASSWORD 'p' STORE r SIGNATURE "
           u"'sig' ENCRYPTED ENCRYPTION PASSWORD 'e' COMPRESSION 6 TIMEOUT 10 PING 5",
           "CREATE#5(store s, nil, Char:1.2.3.4, nil, Int:12010, nil, user u, Char:p, store r, Char:sig, "
           "{}, Char:e, Int:6, Int:10, Int:5, nil, nil)"},
          {u"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'svc' USER u PASSWORD 'p' STORE r ENCRYPTED "
           u"WITH PASSWORD 'w' ENCRYPTION PASSWORD 'e'",
           "CREATE#5(store s, nil, nil, Char:h, nil, Char:svc, user u, Char:p, store r, nil, {}, Char:w, "
           "nil, nil, nil, nil, nil) | ENCRYPTION"},
          {u"CREATE STORE s AS SHARED",
           "! Expected LOCAL, REMOTE but instead found SHARED @1:19"},
          {u"CREATE STORE s AS REMOTE NEAR",
           "! Expected ADDRESS, HOST but instead found NEAR @1:26"},
          {u"CREATE STORE s AS REMOTE HOST 'h' AT 1",
           "! Expected PORT, SERVICE but instead found AT @1:35"},
          {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 PASSWORD 'p'",
           "! Expected USER but instead found PASSWORD @1:42"},
          {u"CREATE STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' r",
           "! Expected STORE but instead found r @1:62"},
                  });
}

// Routines are altered by giving the body again, so the tree matches CREATE: the routine node
// first, then description, version and attributes. ATTRIBUTES alone therefore lands in the last
// place with two nils before it.
TEST(DefinitionStatements, AlterRoutineAndStore) {
  // The altered store keeps all 17 places of CREATE STORE, although just the path is set.
  CheckStatements(&TWYVExprParser::ParseAlterStatement, DefQualified,
                  {
          {u"ALTER PROCEDURE p BEGIN END ATTRIBUTES 'a'",
           "ALTER#7(procedure p({}, nil, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, nil)), nil, nil, Char:a)"},
          {u"ALTER STORE s AS LOCAL PATH 'y'",
           "ALTER#5(store s, Char:y, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)"},
                  });
}

// DefQueries holds no exception permission, so the right to call ERRORCODE must come from the
// trigger rule, which adds it on seeing ERROR as the timing word. The condition is kept twice: as
// source text running up to BEGIN, hence the trailing blank, and as a parsed tree.
TEST(DefinitionStatements, ErrorTriggersMayReadTheError) {
  // Only an ERROR trigger's condition (and body) may use the exception
  // functions.
  EXPECT_EQ(stmttest::StatementOutcome(u"CREATE TRIGGER t ERROR INSERT ON x WHEN ERRORCODE() = 1 BEGIN END",
                                       &TWYVExprParser::ParseCreateStatement, DefQueries),
            "CREATE#12(trigger t ERROR#1({}, {row OldRow, row NewRow#1}, nil, nil, nil, BLOCK NAMED(B{}, B{}, nil, "
            "nil)), nil, table ..x, nil, \"ERRORCODE() = 1 \"{(ERRORCODE:Int() EQ Int:1)}, nil)");
  // The same statement with AFTER in place of ERROR. The refusal stands at the function name,
  // column 41, so the trigger head itself was accepted.
  EXPECT_EQ(stmttest::StatementOutcome(u"CREATE TRIGGER t AFTER INSERT ON x WHEN ERRORCODE() = 1 BEGIN END",
                                       &TWYVExprParser::ParseCreateStatement, DefQueries),
            "! Invalid expression ERRORCODE found, exception handling statements and functions not allowed @1:41");
}

// Nested blocks are read by recursion, so depth has to be limited by a count and must not depend
// on the stack. Two shapes are tried, because a chain that is never closed and one that is closed
// correctly could meet the limit at different points.
TEST(DefinitionStatements, DeepBlocksAreRefusedNotOverflowed) {
  // Hostile nesting of routine blocks ends in error 700 at the limit, both
  // for an unclosed chain and for a balanced one whose tree is too deep.
  std::u16string open = u"CREATE PROCEDURE p ";
  // With 5000 open blocks and no END, the depth error must come before the parser reaches the end
  // of the text and complains of a missing word.
  for (int i = 0; i < 5000; ++i) open += u"BEGIN ";
  std::u16string balanced = u"CREATE PROCEDURE p ";
  // 700 levels, each closed below, so depth is the one thing wrong with this text.
  for (int i = 0; i < 700; ++i) balanced += u"BEGIN ";
  // An inner block is a statement of the block around it and needs a terminator, so 699 of the 700
  // take "END; ".
  for (int i = 0; i < 699; ++i) balanced += u"END; ";
  // The outermost block closes the procedure body and has no terminator.
  balanced += u"END";
  for (const std::u16string& text : {open, balanced}) {
    const std::string outcome = stmttest::StatementOutcome(text, &TWYVExprParser::ParseCreateStatement, DefQueries);
    // Looks for the message alone. The position is left open, since the two texts need not fail at
    // the same place.
    EXPECT_NE(outcome.find("expression nested too deeply"), std::string::npos) << outcome;
  }
  // The counterpart: 100 levels must still parse. Together with the 700 above this brackets the
  // limit without fixing its exact value.
  std::u16string fits = u"CREATE PROCEDURE p ";
  for (int i = 0; i < 100; ++i) fits += u"BEGIN ";
  for (int i = 0; i < 99; ++i) fits += u"END; ";
  fits += u"END";
  // The nine characters of "CREATE#7(" are enough to tell a tree from an error, which would begin
  // with "! ". The full dump of 100 blocks would add nothing.
  EXPECT_EQ(stmttest::StatementOutcome(fits, &TWYVExprParser::ParseCreateStatement, DefQueries).substr(0, 9),
            "CREATE#7(");
}

// The position stored on the statement node is not that of its verb. It depends on how many kind
// keywords were consumed before the node was made, so moving that point in a rule changes these
// values.
TEST(DefinitionStatements, StatementTokenPositions) {
  struct TCase {
    std::u16string Text;
    // The rule is called directly, so each text must start with the verb belonging to it.
    stmttest::TStatementRule Rule;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      // At the word after the kind keywords.
      {u"CREATE TABLE\n  t (a INTEGER)", &TWYVExprParser::ParseCreateStatement, "2:3"},
      {u"CREATE TEMPORARY TABLE t (a INTEGER)", &TWYVExprParser::ParseCreateStatement, "1:24"},
      {u"ALTER TEXT INDEX i ON t (c)", &TWYVExprParser::ParseAlterStatement, "1:18"},
      {u"DROP TEXT FILTER f", &TWYVExprParser::ParseDropStatement, "1:18"},
      // CREATE WORD GENERATOR is made at GENERATOR; the other verbs after it.
      {u"CREATE WORD GENERATOR w MODULE m", &TWYVExprParser::ParseCreateStatement, "1:13"},
      {u"ALTER WORD GENERATOR w", &TWYVExprParser::ParseAlterStatement, "1:22"},
      {u"DROP WORD GENERATOR w", &TWYVExprParser::ParseDropStatement, "1:21"},
      {u"RENAME FILE f IN STORE s TO g", &TWYVExprParser::ParseRenameStatement, "1:13"},
  };
  // In "CREATE TEMPORARY TABLE t" three words precede the name, which gives column 24. The
  // streamed text tells the rows apart when one fails.
  for (const TCase& c : cases) EXPECT_EQ(StatementPosition(c.Text, c.Rule, DefQueries), c.Expected) << ToUtf8(c.Text);
}

// What is stored is not the whole statement. A routine gets its keyword, its name in quotes and
// the source that follows, copied with its line breaks; a view keeps its query alone. Clauses such
// as the job schedule or DESCRIPTION are no part of it.
TEST(DefinitionStatements, StoredTextsOfViewsAndRoutines) {
  // Shortens the checks below: parses the CREATE statement and returns its stored text as UTF-8,
  // so that a mismatch prints readably.
  const auto create = [](std::u16string_view Text) {
    return ToUtf8(StoredText(Text, &TWYVExprParser::ParseCreateStatement, DefQualified));
  };
  // A job's text names it in quotes and a line break even when written bare.
  EXPECT_EQ(create(u"CREATE JOB Nightly RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN END"),
            "JOB \"Nightly\"\r\nBEGIN END");
  // The copy ends where the next token starts, so the blank between END and DESCRIPTION is kept.
  // The line feeds inside the body stay as written, while the break after the name is CR LF.
  EXPECT_EQ(create(u"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN\n  BEGIN END;\nEND DESCRIPTION 'x'"),
            "TRIGGER \"tr\"\r\nBEGIN\n  BEGIN END;\nEND ");
  // Functions and procedures have a blank after the name instead of a line break. It is there even
  // though the source has "f(" with none.
  EXPECT_EQ(create(u"CREATE FUNCTION f(IN a INTEGER) RETURNS INTEGER EXTERNAL NAME m"),
            "FUNCTION \"f\" (IN a INTEGER) RETURNS INTEGER EXTERNAL NAME m");
  // The source has a blank before "(" this time, and the result still has exactly one.
  EXPECT_EQ(create(u"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END"),
            "FUNCTION \"f\" (a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  // Without a parameter list the copy starts directly at BEGIN.
  EXPECT_EQ(create(u"CREATE PROCEDURE p BEGIN END"), "PROCEDURE \"p\" BEGIN END");
  // The comment belongs to the copied stretch, because the copy runs up to WITH, the next token
  // after the query.
  EXPECT_EQ(create(u"CREATE VIEW v AS SELECT a FROM t /* c */ WITH CHECK OPTION"), "SELECT a FROM t /* c */ ");
  // A quote inside the name is doubled, so the text parses again.
  EXPECT_EQ(create(u"CREATE PROCEDURE \"a\"\"b\" (x INTEGER) BEGIN END"), "PROCEDURE \"a\"\"b\" (x INTEGER) BEGIN END");
  // The name here is q followed by one quote. Doubling that quote and adding the closing one gives
  // three in a row, in the source as in the stored text.
  EXPECT_EQ(create(u"CREATE JOB \"q\"\"\" RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN END"),
            "JOB \"q\"\"\"\r\nBEGIN END");
}

// Checks the quoting apart from the statements: a name is put through RoutineText and read back by
// the lexer. The names contain double quotes, which need doubling, as well as apostrophes and
// repeated blanks, which must come through untouched.
TEST(DefinitionStatements, StoredRoutineNamesReadBackUnchanged) {
  for (const std::u16string name : {u"a\"b", u"\"", u"it's", u"x''y", u"'", u"plain", u"two  blanks"}) {
    for (const char16_t* keyword : {u"JOB", u"TRIGGER", u"FUNCTION", u"PROCEDURE"}) {
      // Called on the class without a parser, with the keyword, the bare name, the separator and
      // the rest of the text. The name is given unquoted; adding and doubling quotes is this
      // function's work.
      const std::u16string text = TWYVExprParser::RoutineText(keyword, name, u"\r\n", u"BEGIN END");
      parsetest::TParse parse(text);
      TWYVExprParser& parser = parse.Start();
      // ASSERT, because the steps after it count tokens from the keyword: first the keyword, then
      // the name, then BEGIN.
      ASSERT_TRUE(parser.IsKeyword(keyword));
      parser.NextToken();
      // The name must be one quoted token. "plain" is included, so quotes are added even where a
      // bare word would do.
      ASSERT_EQ(parser.Token(), tkQUOTEDIDENTIFIER) << ToUtf8(text);
      // TokenText gives the name without its outer quotes and with doubled ones reduced, so it can
      // be compared with the input directly.
      EXPECT_EQ(parser.TokenText(), name) << ToUtf8(text);
      parser.NextToken();
      // Finding BEGIN next proves that the name ended at its closing quote. With an inner quote
      // left single, as in a"b, the name would end early and something else would follow.
      EXPECT_TRUE(parser.IsKeyword(u"BEGIN")) << ToUtf8(text);
    }
  }
  // End to end: the name of the statement is the name in its stored text.
  parsetest::TParse parse(u"CREATE FUNCTION \"it's \"\"f\"\"\" RETURNS INTEGER EXTERNAL NAME m");
  TWYVTokenTreeOwner tree(parse.Start().ParseCreateStatement(0));
  // The source writes "it's ""f""", and the node holds the plain name it's "f".
  EXPECT_EQ(ToUtf8(tree->Argument(0)->Name()), "it's \"f\"");
  // The stored text is held by the CREATE node itself. It starts with the routine keyword and not
  // with CREATE, so it is read here token by token instead of through the CREATE rule.
  parsetest::TParse again(tree->TokenConstant());
  TWYVExprParser& parser = again.Start();
  // Steps over FUNCTION, the first token, so that the current one is the quoted name.
  parser.NextToken();
  // Compared with the name in the first tree, which closes the circle: source to node, node to
  // stored text, stored text back to the name.
  EXPECT_EQ(parser.TokenText(), tree->Argument(0)->Name());
}

}  // namespace
}  // namespace wyv
