// The names and shared clauses of statements: object names and the
// qualified table name, privilege words, column definitions with their
// clauses and stored texts, constraints and referential actions, WHEN,
// routine parameters and RETURNS, day and month lists. Texts go to exact
// places (empty places, markers, captured texts) or exact errors; the stored
// texts of bytes defaults and checks parse back to bytes constants.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "tests/support/parse.h"

namespace wyv {
namespace {

using parsetest::Dump;
using parsetest::ErrorOutcome;
using parsetest::TParse;

using TClauseRule = std::function<TWYVExprToken*(TWYVExprParser&)>;

// Rule at the start of Text: the tree, and what is left after it; or the
// error. A rule that answers nil shows "nil".
std::string RuleOutcome(std::u16string_view Text, const TClauseRule& Rule) {
  TParse parse(Text);
  try {
    TWYVExprParser& parser = parse.Start();
    TWYVTokenTreeOwner tree(Rule(parser));
    std::string text = Dump(tree.get());
    // Unread text is part of the outcome, which lets a case show exactly where a rule stopped: 1 +
    // 2 read as an option value gives Int:1 and then " | +", the + being left for the caller.
    if (parser.Token() != tkEND) text += " | " + ToUtf8(parser.RawTokenText());
    return text;
  } catch (const EWYVException& Error) {
    return ErrorOutcome(Error);
  }
}

struct ClauseCase {
  std::u16string Text;
  std::string Expected;
};

void CheckRule(const TClauseRule& Rule, const std::vector<ClauseCase>& Cases) {
  for (const ClauseCase& c : Cases) EXPECT_EQ(RuleOutcome(c.Text, Rule), c.Expected) << ToUtf8(c.Text);
}

constexpr TWYVParseOptions ClauseSchema = MakeParseOptions({poAllowSchemaQualifier});
// With both options a name may have three parts, database, schema and table; with the schema
// option alone a second dot is refused.
constexpr TWYVParseOptions ClauseAll3 = MakeParseOptions({poAllowSchemaQualifier, poAllowDatabaseQualifier});

TEST(ClauseGrammar, MarkersSwitchesAndOptionValues) {
  // Puts four optional parts into one list so that a case shows them side by side.
  // AddOwnedArgument is called even when a part is absent, and the absent part appears as nil, so
  // the places stay fixed.
  const auto options = [](TWYVExprParser& P) {
    TWYVTokenTreeOwner list(P.NewToken(ttCLAUSE, toNONE));
    // A marker is there or not: NOBACKUPFILES, in lower case too, gives an empty clause, and its
    // absence gives nil without reading anything.
    AddOwnedArgument(list.get(), P.ParseMarker(u"NOBACKUPFILES"));
    // A switch has three results: TRUE for the first word, FALSE for the second and nil for
    // neither. In the first case below, readwrite gives FALSE and ENCRYPTED gives TRUE. A quoted
    // "READONLY" is no switch word and falls through to the value.
    AddOwnedArgument(list.get(), P.ParseSwitch(u"READONLY", u"READWRITE"));
    AddOwnedArgument(list.get(), P.ParseSwitch(u"ENCRYPTED", u"UNENCRYPTED"));
    AddOwnedArgument(list.get(), P.ParseOptionValue());
    return list.release();
  };
  CheckRule(options, {
                         {u"nobackupfiles readwrite ENCRYPTED 'x' y",
                          "CLAUSE NONE(CLAUSE NONE(), Bool:FALSE, Bool:TRUE, Char:x) | y"},
                         {u"Readonly (1 + 2)", "CLAUSE NONE(nil, Bool:TRUE, nil, (Int:1 ADD Int:2))"},
                         {u"\"READONLY\"", "CLAUSE NONE(nil, nil, nil, READONLY)"},
                         // A value is one primary: "?" and signs are refused.
                         {u"?", "! Invalid expression ? found, dynamic parameter references not allowed @1:1"},
                         {u"1 + 2", "CLAUSE NONE(nil, nil, nil, Int:1) | +"},
                     });
}

TEST(ClauseGrammar, ObjectNames) {
  struct TNameRule {
    TWYVExprToken* (TWYVExprParser::*Rule)();
    TWYVTokenType Type;
    const char* Expected;
  };
  // The error words need not be unique: the statement name and the statement reference both say
  // "statement name" and are told apart by their token types, ttSTATEMENT and ttSTATEMENTREF.
  const std::vector<TNameRule> rules = {
      {&TWYVExprParser::ParseBackupName, ttBACKUP, "backup name"},
      {&TWYVExprParser::ParseDatabaseName, ttDATABASE, "database name"},
      {&TWYVExprParser::ParseUpdatesName, ttUPDATES, "updates name"},
      {&TWYVExprParser::ParseTextFilterName, ttTEXTFILTER, "text filter name"},
      {&TWYVExprParser::ParseWordGeneratorName, ttWORDGEN, "word generator name"},
      {&TWYVExprParser::ParseMigratorName, ttMIGRATOR, "migrator name"},
      {&TWYVExprParser::ParseModuleName, ttMODULE, "module name"},
      {&TWYVExprParser::ParseJobName, ttJOB, "job name"},
      {&TWYVExprParser::ParseStoreName, ttSTORE, "store name"},
      {&TWYVExprParser::ParseFileName, ttFILE, "file name"},
      {&TWYVExprParser::ParseUserName, ttUSER, "user name"},
      {&TWYVExprParser::ParseRoleName, ttROLE, "role name"},
      {&TWYVExprParser::ParseAuthorizationName, ttAUTHORIZATION, "user or role name"},
      {&TWYVExprParser::ParseColumnName, ttCOLUMN, "column name"},
      {&TWYVExprParser::ParseConstraintName, ttCONSTRAINT, "constraint name"},
      {&TWYVExprParser::ParseViewName, ttVIEW, "view name"},
      {&TWYVExprParser::ParseProcedureName, ttPROCEDURE, "procedure name"},
      {&TWYVExprParser::ParseFunctionName, ttFUNCTION, "function name"},
      {&TWYVExprParser::ParseIndexName, ttINDEX, "index name"},
      {&TWYVExprParser::ParseTriggerName, ttTRIGGER, "trigger name"},
      {&TWYVExprParser::ParseCursorName, ttCURSORREF, "cursor name"},
      {&TWYVExprParser::ParseParameterName, ttPARAM, "parameter name"},
      {&TWYVExprParser::ParseVariableName, ttVARIABLE, "variable name"},
      {&TWYVExprParser::ParseStatementName, ttSTATEMENT, "statement name"},
      {&TWYVExprParser::ParseStatementReference, ttSTATEMENTREF, "statement name"},
  };
  for (const TNameRule& rule : rules) {
    // A quoted name loses its quotes and doubled quotes; a keyword is a name.
    TParse quoted(u"\"a \"\"b\"\" c\" next");
    TWYVTokenTreeOwner name((quoted.Start().*rule.Rule)());
    EXPECT_EQ(name->TokenType(), rule.Type) << rule.Expected;
    EXPECT_EQ(name->TokenOperator(), toNONE) << rule.Expected;
    EXPECT_EQ(ToUtf8(name->Name()), "a \"b\" c") << rule.Expected;
    EXPECT_EQ(ToUtf8(quoted.Parser.RawTokenText()), "next") << rule.Expected;
    TParse plain(u"SELECT");
    // The reset frees the first tree, so the checks on it have to come before this line.
    name.reset((plain.Start().*rule.Rule)());
    EXPECT_EQ(ToUtf8(name->Name()), "SELECT") << rule.Expected;
    EXPECT_EQ(RuleOutcome(u"'x'", [&](TWYVExprParser& P) { return (P.*rule.Rule)(); }),
              std::string("! Expected ") + rule.Expected + " but instead found 'x' @1:1");
    EXPECT_EQ(RuleOutcome(u" ", [&](TWYVExprParser& P) { return (P.*rule.Rule)(); }),
              std::string("! Missing ") + rule.Expected + " @1:1");
  }
}

TEST(ClauseGrammar, QualifiedTableNames) {
  const auto rule = [](TWYVParseOptions Options, std::u16string Default) {
    // Captured by copy, because the returned lambda runs after Options and Default have gone out
    // of scope; a reference would dangle.
    return [=](TWYVExprParser& P) { return P.ParseTableObjectName(Options, Default); };
  };
  // The dump reads database.schema.table with absent parts left blank, so ..Orders has neither
  // qualifier. Without options the first dot is refused, and the error stands at the dot in column
  // 6, not at the name after it.
  CheckRule(rule(0, u""), {
                              {u"Orders", "OBJECT ..Orders"},
                              {u"\"My Orders\" x", "OBJECT ..My Orders | x"},
                              {u"Sales.Orders", "! Invalid expression . found, schema qualifier not allowed @1:6"},
                              {u"1", "! Expected table name but instead found 1 @1:1"},
                          });
  // One qualifier can mean two things. Information, quoted or not, and default are read as schema
  // names and go to the middle place; another word such as Sales is taken as a database and goes
  // to the first. Sales.Default.Orders gives both, so the second dot at column 14 is refused here.
  CheckRule(rule(ClauseSchema, u""), {
                                   {u"Information.Orders", "OBJECT .Information.Orders"},
                                   {u"default.Orders", "OBJECT .default.Orders"},
                                   {u"Sales.Orders", "OBJECT Sales..Orders"},
                                   {u"\"Information\".Orders", "OBJECT .Information.Orders"},
                                   {u"Sales.Default.Orders",
                                    "! Invalid expression . found, database qualifier not allowed @1:14"},
                                   {u"Sales.", "! Missing table name @1:6"},
                               });
  // Main fills the database place when the text names none, even if it gives a schema:
  // Information.Orders becomes Main.Information.Orders. A written database wins, as in
  // Sales.Orders. After three parts the rule stops, so a.b.c.d leaves the last dot unread and
  // raises no error of its own.
  CheckRule(rule(ClauseAll3, u"Main"), {
                                     {u"Orders", "OBJECT Main..Orders"},
                                     {u"Information.Orders", "OBJECT Main.Information.Orders"},
                                     {u"Sales.Orders", "OBJECT Sales..Orders"},
                                     {u"Sales.Default.Orders", "OBJECT Sales.Default.Orders"},
                                     {u"Sales.Default.", "! Missing table name @1:14"},
                                     {u"a.b.c.d", "OBJECT a.b.c | ."},
                                 });
}

TEST(ClauseGrammar, Privileges) {
  // Privileges are plain words matched without regard to case and kept as written, so select stays
  // in lower case in the tree. A quoted "SELECT" is not taken as the keyword, and GRANT starts a
  // statement but is no privilege.
  CheckRule([](TWYVExprParser& P) { return P.ParsePrivilege(); },
            {
                {u"select", "PRIVILEGE select"},
                {u"Maintain ,", "PRIVILEGE Maintain | ,"},
                {u"EXECUTE", "PRIVILEGE EXECUTE"},
                {u"\"SELECT\"",
                 "! Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE "
                 "but instead found \"SELECT\" @1:1"},
                {u"GRANT",
                 "! Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE "
                 "but instead found GRANT @1:1"},
            });
}

TEST(ClauseGrammar, ColumnDefinitions) {
  // The places are type, compression, value, NOT NULL, constraints and description. A word that no
  // earlier clause takes reaches the constraint list, whose error names the five constraint words.
  // In a INT DEFAULT 1 + 2 = 3 the default reads 1 + 2, and the = at column 21 is then refused as
  // a constraint. IDENTITY holds the start value in its first place and the increment in its
  // second, nil when not written.
  CheckRule(
      [](TWYVExprParser& P) { return P.ParseColumnDefinition(0); },
      {
          // Places [0]..[5], empty where a clause is absent.
          {u"a INTEGER", "COLUMN a(TYPE Int(), nil, nil, nil, nil, nil)"},
          {u"a VARCHAR(10) COMPRESSION 6 DEFAULT 'abc' NOT NULL DESCRIPTION 'x', b",
           "COLUMN a(TYPE Char(Int:10, nil), CLAUSE NONE(Int:6), CLAUSE DEFAULT \"'abc' \"(Char:abc), "
           "CLAUSE NONE(nil, nil), nil, Char:x) | ,"},
          {u"a VARCHAR", "! Missing ( @1:9"},
          {u"a CHAR NOT NULL ERROR CODE 1001 MESSAGE 'required'",
           "COLUMN a(TYPE Char/130(Int:1, nil), nil, nil, CLAUSE NONE(Int:1001, Char:required), nil, nil)"},
          {u"a INT NOT 5", "! Expected NULL but instead found 5 @1:11"},
          {u"a INT NOT NULL ERROR 1", "! Expected CODE but instead found 1 @1:22"},
          // The additive level: a comparison ends the default.
          {u"a INT DEFAULT 1 + 2 = 3", "! Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found = @1:21"},
          // GENERATED and COMPUTED take the value place.
          {u"id INT GENERATED ALWAYS AS IDENTITY (START WITH 10) PRIMARY KEY",
           "COLUMN id(TYPE Int(), nil, CLAUSE IDENTITY(Int:10, nil), nil, "
           "CLAUSE NONE(CONSTRAINT PRIMARYKEY(nil, nil, nil, nil, nil, nil)), nil)"},
          {u"id INT GENERATED ALWAYS AS IDENTITY", "COLUMN id(TYPE Int(), nil, CLAUSE IDENTITY(nil, nil), nil, nil, nil)"},
          {u"id INT GENERATED BY DEFAULT AS IDENTITY (START WITH 1, INCREMENT BY (-1))",
           "COLUMN id(TYPE Int(), nil, CLAUSE DEFAULTIDENTITY(Int:1, Int:-1), nil, nil, nil)"},
          // Option values are primaries: a sign needs parentheses.
          {u"id INT GENERATED ALWAYS AS IDENTITY (START WITH -1)", "! Expected expression but instead found - @1:49"},
          {u"c INT GENERATED ALWAYS AS a + b NOT NULL",
           "COLUMN c(TYPE Int(), nil, CLAUSE GENERATED \"a + b \"((a ADD b)), CLAUSE NONE(nil, nil), nil, nil)"},
          {u"c BOOL GENERATED ALWAYS AS a > 1 AND f(b)",
           "COLUMN c(TYPE Bool(), nil, CLAUSE GENERATED \"a > 1 AND f(b)\"(((a GT Int:1) AND udf f(b))), nil, nil, "
           "nil)"},
          {u"c INT GENERATED AS a", "! Expected ALWAYS, BY but instead found AS @1:17"},
          {u"c INT GENERATED BY a", "! Expected DEFAULT but instead found a @1:20"},
          {u"c INT COMPUTED ALWAYS AS a * 2 NOT NULL DESCRIPTION 'twice'",
           "COLUMN c(TYPE Int(), nil, CLAUSE COMPUTED \"a * 2 \"((a MUL Int:2)), CLAUSE NONE(nil, nil), nil, "
           "Char:twice)"},
          {u"c INT COMPUTED AS a", "! Expected ALWAYS but instead found AS @1:16"},
          {u"c INT COMPUTED ALWAYS AS f(a)",
           "! Invalid expression f found, user-defined function references not allowed @1:26"},
          // The constraint list stops before the table's clauses and at "," ")" ";".
          {u"a INT NOT NULL UNIQUE CHECK a > 0 ERROR CODE 1 MESSAGE 'm' DESCRIPTION 'd'",
           "COLUMN a(TYPE Int(), nil, nil, CLAUSE NONE(nil, nil), CLAUSE NONE("
           "CONSTRAINT UNIQUE(nil, nil, nil, nil, nil, nil), "
           "CONSTRAINT CHECK \"a > 0 \"((a GT Int:0), nil, nil, nil, nil, CLAUSE NONE(Int:1, Char:m))), Char:d)"},
          {u"a INT UNIQUE)", "COLUMN a(TYPE Int(), nil, nil, nil, CLAUSE NONE(CONSTRAINT UNIQUE(nil, nil, nil, nil, "
                             "nil, nil)), nil) | )"},
          {u"a INT UNIQUE;", "COLUMN a(TYPE Int(), nil, nil, nil, CLAUSE NONE(CONSTRAINT UNIQUE(nil, nil, nil, nil, "
                             "nil, nil)), nil) | ;"},
          {u"a INT UNIQUE VERSION 1", "COLUMN a(TYPE Int(), nil, nil, nil, CLAUSE NONE(CONSTRAINT UNIQUE(nil, nil, "
                                      "nil, nil, nil, nil)), nil) | VERSION"},
          {u"a INT NOT NULL READONLY", "COLUMN a(TYPE Int(), nil, nil, CLAUSE NONE(nil, nil), nil, nil) | READONLY"},
          {u"a INT NOT NULL SOMETHING",
           "! Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found SOMETHING @1:16"},
          // A column constraint has no column list: "(" is left and fails.
          {u"a INT PRIMARY KEY (a)",
           "! Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found ( @1:19"},
          {u"a INT REFERENCES t (k) ON DELETE CASCADE",
           "COLUMN a(TYPE Int(), nil, nil, nil, CLAUSE NONE(CONSTRAINT FOREIGNKEY(nil, OBJECT ..t, "
           "CLAUSE NONE(COLUMN k), nil, CLAUSE CASCADE(), nil)), nil)"},
          {u"a INT CONSTRAINT k FOREIGN KEY REFERENCES t (k)",
           "COLUMN a(TYPE Int(), nil, nil, nil, CLAUSE NONE(CONSTRAINT FOREIGNKEY k(nil, OBJECT ..t, "
           "CLAUSE NONE(COLUMN k), nil, nil, nil)), nil)"},
      });
  // Under ALTER TABLE the list also stops at AT and NO.
  const auto altering = [](TWYVExprParser& P) {
    TWYVTokenTreeOwner column(P.ParseColumnName());
    // Here the column name is read by itself and the clauses are added to that node, where
    // ParseColumnDefinition does both. The last argument, true, selects the ALTER TABLE form with
    // its wider set of stop words.
    P.ParseColumnDefinitionClauses(column.get(), 0, true);
    return column.release();
  };
  CheckRule(altering, {
                          {u"a INT UNIQUE AT 2", "COLUMN a(TYPE Int(), nil, nil, nil, CLAUSE NONE(CONSTRAINT UNIQUE("
                                                 "nil, nil, nil, nil, nil, nil)), nil) | AT"},
                          {u"a INT NOT NULL NO", "COLUMN a(TYPE Int(), nil, nil, CLAUSE NONE(nil, nil), nil, nil) | NO"},
                      });
  // The statement terminator is the expression's own.
  TParse parse(u"a INT UNIQUE !");
  // The constraint list follows the terminator that is set on the expression. With ! set, it ends
  // after UNIQUE and leaves the ! unread, as it does with ; in the table above.
  parse.Expr.SetLineTerm(u'!');
  TWYVTokenTreeOwner column(parse.Start().ParseColumnDefinition(0));
  EXPECT_EQ(ToUtf8(parse.Parser.RawTokenText()), "!");
}

// The stored text of a clause, parsed again as an expression.
std::string Reparsed(const TWYVExprToken* Clause) {
  // A text that lost part of a constant would show here: X'0A0B' must come back as Bytes:0A0B,
  // while '0A0B' without its X would be read as a Char constant.
  return parsetest::ParseOutcome(Clause->TokenConstant());
}

TEST(ClauseGrammar, StoredTextsAreKeptAsWritten) {
  struct TStored {
    std::u16string Text;
    std::string Stored;
    std::string Reparsed;
  };
  // DEFAULT, GENERATED and CHECK keep their text from the first token up to
  // the token after them; bytes constants keep their X.
  const std::vector<TStored> cases = {
      {u"a VARBYTE(2) DEFAULT X'0A0B'", "X'0A0B'", "Bytes:0A0B"},
      {u"a VARBYTE(2) DEFAULT X'0A0B'  NOT NULL", "X'0A0B'  ", "Bytes:0A0B"},
      {u"a VARBYTE(2) DEFAULT (X'0A')", "(X'0A')", "Bytes:0A"},
      {u"a VARBYTE(2) DEFAULT x'0a' || X'0B' /* c */ NOT NULL", "x'0a' || X'0B' /* c */ ", "(Bytes:0a ADD Bytes:0B)"},
      {u"a VARCHAR(5) DEFAULT 'abc' NOT NULL", "'abc' ", "Char:abc"},
      {u"a VARBYTE(2) GENERATED ALWAYS AS X'01' || c", "X'01' || c", "(Bytes:01 ADD c)"},
      {u"a BOOL CHECK X'0A' = c", "X'0A' = c", "(Bytes:0A EQ c)"},
  };
  for (const TStored& c : cases) {
    TParse parse(c.Text);
    TWYVTokenTreeOwner column(parse.Start().ParseColumnDefinition(0));
    // DEFAULT and GENERATED sit in the value place [2]. The CHECK case has no value, so its clause
    // is taken from the constraint list in [4], where it is the first entry.
    const TWYVExprToken* clause = column->Argument(2);
    if (clause == nullptr) clause = column->Argument(4)->Argument(0);
    // Trailing blanks and comments count as part of the stored text: with two blanks before NOT
    // NULL, the text ends in two blanks.
    EXPECT_EQ(ToUtf8(clause->TokenConstant()), c.Stored) << ToUtf8(c.Text);
    EXPECT_EQ(Reparsed(clause), c.Reparsed) << ToUtf8(c.Text);
  }
  // ALTER ... SET reads the default without its keyword.
  TParse parse(u"X'0A' + 1 -- c\n");
  // The second argument says whether the DEFAULT keyword is to be read. With false the expression
  // starts at once; its text runs to the end of the input here, taking in the line comment and the
  // newline.
  TWYVTokenTreeOwner clause(parse.Start().ParseDefaultClause(0, false));
  EXPECT_EQ(ToUtf8(clause->TokenConstant()), "X'0A' + 1 -- c\n");
  EXPECT_EQ(Dump(clause.get()), "CLAUSE DEFAULT \"X'0A' + 1 -- c\n\"((Bytes:0A ADD Int:1))");
  TParse absent(u"NOT NULL");
  // With true, a text that does not start with DEFAULT has no clause: the answer is nil and NOT
  // remains the current token, so the next clause can be tried.
  EXPECT_EQ(absent.Start().ParseDefaultClause(0, true), nullptr);
  EXPECT_EQ(ToUtf8(absent.Parser.RawTokenText()), "NOT");
}

TEST(ClauseGrammar, PositionsOfClausesAndErrors) {
  // Nodes stand at their first token; errors at the token where they arise.
  TParse parse(u"a INT\n  DEFAULT 1 +\n    2 NOT NULL\n  CONSTRAINT k CHECK a > 0");
  TWYVTokenTreeOwner column(parse.Start().ParseColumnDefinition(0));
  const TWYVExprToken* value = column->Argument(2);
  EXPECT_EQ(value->Line(), 2);
  EXPECT_EQ(value->Col(), 3);
  EXPECT_EQ(ToUtf8(value->TokenConstant()), "1 +\n    2 ");
  // NOT NULL follows four blanks, the 2 and one more blank on the third line, hence column 7.
  EXPECT_EQ(column->Argument(3)->Line(), 3);
  EXPECT_EQ(column->Argument(3)->Col(), 7);
  const TWYVExprToken* check = column->Argument(4)->Argument(0);
  // A named constraint stands at CONSTRAINT, not at CHECK, which comes later on the same line.
  EXPECT_EQ(check->Line(), 4);
  EXPECT_EQ(check->Col(), 3);
  EXPECT_EQ(ToUtf8(check->TokenConstant()), "a > 0");
  // With the text used up, the error is placed at the last character: the third line, made of two
  // blanks, UNIQUE, a blank and CHECK, is 14 characters long.
  EXPECT_EQ(RuleOutcome(u"a INT\n  NOT NULL\n  UNIQUE CHECK",
                        [](TWYVExprParser& P) { return P.ParseColumnDefinition(0); }),
            "! Missing expression @3:14");
  EXPECT_EQ(RuleOutcome(u"a INT NOT NULL\r\n  FOO", [](TWYVExprParser& P) { return P.ParseColumnDefinition(0); }),
            "! Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found FOO @2:3");
}

TEST(ClauseGrammar, TableConstraints) {
  const auto table = [](TWYVParseOptions Options) {
    // Reads a constraint the way a table does. ParseConstraint supplies places [0] to [4]: the
    // columns or the CHECK condition, the referenced table, its columns, ON UPDATE and ON DELETE.
    // The two calls after it append the error clause as [5] and the description as [6], in the
    // order in which the text has them.
    return [=](TWYVExprParser& P) {
      // poColumnsRequired marks the table form, where PRIMARY KEY without a column list is an
      // error; in a column definition the list is not read at all.
      TWYVTokenTreeOwner constraint(P.ParseConstraint(Options | MakeParseOptions({poColumnsRequired})));
      AddOwnedArgument(constraint.get(), P.ParseErrorClause());
      AddOwnedArgument(constraint.get(), P.ParseConstraintDescription());
      return constraint.release();
    };
  };
  // NO ACTION leaves the same nil as an unwritten action, whereas RESTRICT is kept as a clause of
  // its own. The actions are read in a fixed order, UPDATE and then DELETE. After ON UPDATE
  // CASCADE, a second ON must be followed by DELETE, so the UPDATE at column 55 is refused; after
  // ON DELETE, a further ON is not read.
  CheckRule(
      table(0),
      {
          {u"PRIMARY KEY (a, \"b c\")",
           "CONSTRAINT PRIMARYKEY(CLAUSE NONE(COLUMN a, COLUMN b c), nil, nil, nil, nil, nil, nil)"},
          {u"CONSTRAINT u UNIQUE (a) ERROR CODE 5 MESSAGE 'dup' DESCRIPTION 'one'",
           "CONSTRAINT UNIQUE u(CLAUSE NONE(COLUMN a), nil, nil, nil, nil, CLAUSE NONE(Int:5, Char:dup), Char:one)"},
          // ON UPDATE in [3] and ON DELETE in [4], whichever is written.
          {u"FOREIGN KEY (a) REFERENCES t (k) ON DELETE CASCADE",
           "CONSTRAINT FOREIGNKEY(CLAUSE NONE(COLUMN a), OBJECT ..t, CLAUSE NONE(COLUMN k), nil, CLAUSE CASCADE(), "
           "nil, nil)"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON UPDATE SET NULL ON DELETE SET DEFAULT",
           "CONSTRAINT FOREIGNKEY(CLAUSE NONE(COLUMN a), OBJECT ..t, CLAUSE NONE(COLUMN k), CLAUSE SETNULL(), "
           "CLAUSE SETDEFAULT(), nil, nil)"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON UPDATE RESTRICT ON DELETE NO ACTION",
           "CONSTRAINT FOREIGNKEY(CLAUSE NONE(COLUMN a), OBJECT ..t, CLAUSE NONE(COLUMN k), CLAUSE RESTRICT(), nil, "
           "nil, nil)"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON UPDATE NO ACTION",
           "CONSTRAINT FOREIGNKEY(CLAUSE NONE(COLUMN a), OBJECT ..t, CLAUSE NONE(COLUMN k), nil, nil, nil, nil)"},
          // ON DELETE ends the actions: a later ON UPDATE is the caller's.
          {u"FOREIGN KEY (a) REFERENCES t (k) ON DELETE CASCADE ON UPDATE CASCADE",
           "CONSTRAINT FOREIGNKEY(CLAUSE NONE(COLUMN a), OBJECT ..t, CLAUSE NONE(COLUMN k), nil, CLAUSE CASCADE(), "
           "nil, nil) | ON"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON INSERT CASCADE",
           "! Expected UPDATE, DELETE but instead found INSERT @1:37"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON UPDATE CASCADE ON UPDATE CASCADE",
           "! Expected DELETE but instead found UPDATE @1:55"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON DELETE SET 1", "! Expected NULL, DEFAULT but instead found 1 @1:48"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON DELETE DROP",
           "! Expected CASCADE, SET, RESTRICT, NO but instead found DROP @1:44"},
          {u"FOREIGN KEY (a) REFERENCES t (k) ON DELETE NO WAY", "! Expected ACTION but instead found WAY @1:47"},
          {u"FOREIGN KEY (a) REFERENCES t", "! Missing ( @1:28"},
          {u"FOREIGN KEY (a) REFERENCES db.t (k)",
           "! Invalid expression . found, schema qualifier not allowed @1:30"},
          {u"FOREIGN KEY a REFERENCES t (k)", "! Expected ( but instead found a @1:13"},
          {u"PRIMARY KEY", "! Missing ( @1:11"},
          {u"PRIMARY (a)", "! Expected KEY but instead found ( @1:9"},
          {u"PRIMARY KEY ()", "! Expected column name but instead found ) @1:14"},
          // REFERENCES alone is a column constraint.
          {u"REFERENCES t (k)", "! Expected PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK but instead found REFERENCES @1:1"},
          {u"CONSTRAINT", "! Missing constraint name @1:10"},
          {u"CONSTRAINT 'k' CHECK 1", "! Expected constraint name but instead found 'k' @1:12"},
          {u"CHECK (a > 0) OR b IS NULL ERROR CODE 1 MESSAGE 'm'",
           "CONSTRAINT CHECK \"(a > 0) OR b IS NULL \"(((a GT Int:0) OR ISNULL(b, -:NULL)), nil, nil, nil, nil, "
           "CLAUSE NONE(Int:1, Char:m), nil)"},
          {u"CHECK a IN (SELECT 1)", "! Invalid expression SELECT found, query expression not allowed @1:13"},
      });
  // The referenced table keeps a database qualifier only with both options.
  CheckRule(table(ClauseAll3), {{u"FOREIGN KEY (a) REFERENCES db.s.t (k)",
                           "! Invalid expression . found, schema qualifier not allowed @1:30"}});
}

TEST(ClauseGrammar, CollationClauseOfAnIndexColumn) {
  const auto rule = [](TWYVParseOptions Options) {
    return [=](TWYVExprParser& P) {
      TWYVTokenTreeOwner column(P.ParseColumnName());
      // Place [0] is filled by hand so that the collation lands in [1] and the direction in [2];
      // ParseCollationClause appends to what the column already has.
      column->AddArgument(nullptr);
      P.ParseCollationClause(column.get(), Options);
      return column.release();
    };
  };
  CheckRule(rule(ParseOptionBit(poAllowDirection)),
            {
                {u"a COLLATE DEU_CI DESC", "COLUMN a(nil, CLAUSE COLLATE(collation DEU_CI), CLAUSE DESC())"},
                {u"a ASCENDING", "COLUMN a(nil, nil, CLAUSE ASC())"},
                {u"a COLLATE 1", "! Expected collation name but instead found 1 @1:11"},
            });
  // Without poAllowDirection no third place is added, and DESC is left to the caller.
  CheckRule(rule(0), {{u"a DESC", "COLUMN a(nil, nil) | DESC"}});
  // With poNoCollationRef a COLLATE is not an error but simply not read: both places are nil and
  // the word is left over.
  CheckRule(rule(MakeParseOptions({poNoCollationRef, poAllowDirection})),
            {{u"a COLLATE DEU", "COLUMN a(nil, nil, nil) | COLLATE"}});
}

TEST(ClauseGrammar, WhenClause) {
  // The condition's text is kept from the token after WHEN up to BEGIN, including the two blanks
  // between them. WHEN is optional, so a text starting with BEGIN answers nil; once WHEN has been
  // read, an expression must follow.
  CheckRule([](TWYVExprParser& P) { return P.ParseWhenClause(ParseOptionBit(poAllowTableQualifier)); },
            {
                {u"WHEN new.a > old.a  BEGIN", "CLAUSE NONE \"new.a > old.a  \"((new.a GT old.a)) | BEGIN"},
                {u"BEGIN", "nil | BEGIN"},
                {u"WHEN", "! Missing expression @1:4"},
            });
}

TEST(ClauseGrammar, RoutineParameters) {
  const auto list = [](TWYVParseOptions Options) {
    return [=](TWYVExprParser& P) { return P.ParseParameterList(Options); };
  };
  const TWYVParseOptions out = ParseOptionBit(poAllowOutParameters);
  // A parameter without a mode word is INPUT. A mode word is used up before the name: in (IN
  // INTEGER) the IN is the mode and INTEGER the name, so the data type is missing at column 12.
  // Quoted "in" is an ordinary name. An absent list and () give the same empty clause and not nil.
  CheckRule(list(out),
            {
                {u"(a INTEGER, IN b VARCHAR DESCRIPTION 'bee', OUT c CHAR(2), INOUT \"in\" DATE) RETURNS",
                 "CLAUSE NONE(PARAM INPUT a(TYPE Int(), nil), PARAM INPUT b(TYPE Char(nil, nil), Char:bee), "
                 "PARAM OUTPUT c(TYPE Char/130(Int:2, nil), nil), PARAM INPUTOUTPUT in(TYPE Date(), nil)) | RETURNS"},
                {u"()", "CLAUSE NONE()"},
                {u"BEGIN", "CLAUSE NONE() | BEGIN"},
                // A plain IN, OUT or INOUT is the mode, never the name.
                {u"(IN INTEGER)", "! Expected data type but instead found ) @1:12"},
                {u"(IN IN INT)", "! Expected parameter name but instead found IN @1:5"},
                {u"(OUT)", "! Expected parameter name but instead found ) @1:5"},
                {u"(a)", "! Expected data type but instead found ) @1:3"},
                {u"(a INT", "! Missing ) @1:6"},
                {u"(a INT b INT)", "! Expected ) but instead found b @1:8"},
            });
  CheckRule(list(0), {
                         {u"(OUT c INT)", "! Invalid expression OUT found, output parameters not allowed @1:2"},
                         {u"(a INT, INOUT c INT)", "! Invalid expression INOUT found, output parameters not allowed @1:9"},
                     });
  // Jobs and triggers: nothing is read, a "(" is left to the caller.
  CheckRule(list(ParseOptionBit(poNoParameters)), {{u"(a INT)", "CLAUSE NONE() | ("}});
  // RETURNS is required, unlike the parameter list. The type is wrapped as a parameter named
  // Result with mode RESULT inside a clause, the same shape as a list of one parameter.
  CheckRule([](TWYVExprParser& P) { return P.ParseReturnsClause(0); },
            {
                {u"RETURNS VARCHAR BEGIN", "CLAUSE NONE(PARAM RESULT Result(TYPE Char(nil, nil))) | BEGIN"},
                {u"returns DECIMAL(10, 2)", "CLAUSE NONE(PARAM RESULT Result(TYPE Dec(Int:10, Int:2)))"},
                {u"BEGIN", "! Expected RETURNS but instead found BEGIN @1:1"},
                {u"RETURNS", "! Missing data type @1:7"},
            });
}

TEST(ClauseGrammar, DayAndMonthListsAndWeekdays) {
  // The list has seven fixed places, Monday first, whatever the order of writing: sun, MON,Wed
  // fills places 0, 2 and 6. The day is stored in one spelling, Sun for sun, while errors quote
  // the text as written. Mon, mon is a duplicate because case does not count. After a comma
  // another day must follow, so a text that ends there fails.
  CheckRule([](TWYVExprParser& P) { return P.ParseDayList(); },
            {
                {u"sun, MON,Wed AT", "CLAUSE NONE(Char:Mon, nil, Char:Wed, nil, nil, nil, Char:Sun) | AT"},
                {u"Fri", "CLAUSE NONE(nil, nil, nil, nil, Char:Fri, nil, nil)"},
                {u"Mon, mon", "! Invalid expression mon found, duplicate day specified @1:6"},
                {u"Mon, Jan", "! Invalid expression Jan found, at least one day must be specified @1:6"},
                {u"Mon,", "! Invalid expression  found, at least one day must be specified @1:4"},
                {u"\"Mon\"", "! Invalid expression \"Mon\" found, at least one day must be specified @1:1"},
            });
  // Twelve places in calendar order, so dec, Jan fills the last and the first. Mon is a day and no
  // month and is refused.
  CheckRule([](TWYVExprParser& P) { return P.ParseMonthList(); },
            {
                {u"dec, Jan", "CLAUSE NONE(Char:Jan, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, Char:Dec)"},
                {u"Jan, JAN", "! Invalid expression JAN found, duplicate month specified @1:6"},
                {u"Mon", "! Invalid expression Mon found, at least one month must be specified @1:1"},
            });
  // A single day becomes a number from 1 for Monday to 7 for Sunday, one more than its place in
  // the day list. The three-letter form is required; Monday in full is refused.
  CheckRule([](TWYVExprParser& P) { return P.ParseWeekday(); },
            {
                {u"mon", "Int:1"},
                {u"THU ,", "Int:4 | ,"},
                {u"Sun", "Int:7"},
                {u"Monday", "! Invalid expression Monday found, a day must be specified @1:1"},
            });
}

}  // namespace
}  // namespace wyv
