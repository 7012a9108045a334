// Feeds arbitrary SQL text to the grammar of the expression parser with
// parse options taken from the input. Whatever the text, a parse either
// gives a tree or raises error 700 with a sane line and column; anything
// else that leaves the parser (another exception, a crash, a leak, a stack
// overflow) is a fault. A tree must be consistent (every child names its
// parent), no deeper than MaxParseTreeDepth, made within the node budget,
// and copy to an equal tree.
//
// Input: one byte choosing the rule and the text form, four bytes of parse
// options (little-endian), then the text (bytes map to code units; with
// bit 0 of the first byte set, pairs of bytes are UTF-16 code units).
// The rule is bits 1-2 of the first byte plus four times bits 5-7: 0
// ParseExpr, 1 ParseOrCondition, 2 ParseDataType (bit 3: optional, bit 4:
// length required), 3 ParseProcedureReference, 4 ParseQuery, 5 a column
// definition (bit 3: as ALTER TABLE reads it), 6 a table constraint with its
// ERROR and DESCRIPTION clauses, 7 ParseTableObjectName, 8 a routine header
// (parameter list and RETURNS), 9 the day, month and weekday lists, 10
// ParsePrivilege and the object names, 11 ParseWhenClause, 12 the DEFAULT
// clause without its keyword, 13 the referential actions of a constraint,
// then the statement methods, each entered as on its keyword (the first
// token is passed over as the keyword): 14 SELECT, 15 INSERT, 16 UPDATE, 17
// DELETE, 18 CREATE, 19 ALTER, 20 DROP, 21 RENAME, 22 GRANT, 23 REVOKE, and
// by bits 3-4 of the first byte: 24 BACKUP / RESTORE, 25 SAVE / LOAD
// UPDATES, 26 PUBLISH / UNPUBLISH / COMPARE / MIGRATE, 27 SET, 28 IMPORT /
// EXPORT, 29 REPAIR / VERIFY / OPTIMIZE / EMPTY, 30 ENABLE / DISABLE /
// RESET, 31 DISCONNECT / REMOVE / COPY FILE / the routine body.
//
// Every tree of ParseExpr, ParseOrCondition and ParseQuery must survive the
// SQL text builder's round trip: its text parses, with the same options, to
// an equal tree (CompareTokenTrees, and constant texts exactly), and that
// tree builds to the same text, with line breaks off and on. Under
// poForceRowValues every parenthesised primary is a row value, so the
// parentheses the builder writes for precedence would read otherwise; those
// inputs are left out of the round trip, and so are those under
// poAllowDirection with a column named "*": the wildcard and such a column
// are the same node, written bare only where the grammar reads the
// wildcard, and a quoted one takes a third (direction) place there. The
// same holds for INSERT, UPDATE and DELETE statements read to their end,
// rebuilt with BuildStatement.
//
// What ParseExpr, ParseOrCondition and ParseQuery accept is then compiled
// against the in-memory test catalog (a filter of its AllTypes table, a
// view over it with a parameter of its own) with the same options:
// validation either succeeds or raises error 700, nothing else leaves it,
// and once the expression is unlocked (or its compile has failed) every
// catalog read is closed and the validater is bound to nothing. A validated
// query keeps a consistent tree, and the builder's text of it compiles
// again (or fails with 700) with its reads balanced too. A compiled
// text then goes through the filter operations: normalised, its linked
// columns reset, optimised with costs and planned, the tree stays
// consistent; and renaming its first column (or user-defined function) to
// the same name in another spelling gives a text that compiles to the
// renamed tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"
#include "fuzz/fuzztarget.h"
#include "tests/sql/testcatalog/testcatalog.h"
#include "fuzz/fuzzcompilememory.h"
#include "fuzz/fuzzexprtree.h"

namespace {

using namespace wyv;
using fuzz::Check;
using fuzz::MeasureCompile;
using fuzz::CheckParseError;
using fuzz::Decode;
using fuzz::LineCount;
using fuzz::OnlyCompileError;
using fuzz::CheckTree;

// A column named "*" (or the wildcard) anywhere in the tree.
bool ContainsStar(const TWYVExprToken* Tree) {
  std::vector<const TWYVExprToken*> stack{Tree};
  while (!stack.empty()) {
    const TWYVExprToken* token = stack.back();
    stack.pop_back();
    if (token == nullptr) continue;
    if (token->TokenType() == ttCOLUMNREF && token->Name() == u"*") return true;
    stack.push_back(token->LeftToken());
    stack.push_back(token->RightToken());
    for (const TWYVExprToken* argument : token->ArgumentTokens()) stack.push_back(argument);
  }
  return false;
}

// Both trees hold the same constant texts, case included.
bool SameConstantTexts(const TWYVExprToken* A, const TWYVExprToken* B) {
  std::vector<std::pair<const TWYVExprToken*, const TWYVExprToken*>> stack{{A, B}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    if (x->TokenType() == ttCONST && x->TokenConstant() != y->TokenConstant()) return false;
    if (x->NumArguments() != y->NumArguments()) return false;
    stack.emplace_back(x->LeftToken(), y->LeftToken());
    stack.emplace_back(x->RightToken(), y->RightToken());
    for (int32_t i = 0; i < x->NumArguments(); ++i) stack.emplace_back(x->Argument(i), y->Argument(i));
  }
  return true;
}

std::u16string Build(const TWYVExprToken* Tree, bool Query, bool LineBreaks) {
  TWYVExprBuilder builder;
  builder.SetIncludeLineBreaks(LineBreaks);
  if (Query) {
    builder.BuildQuery(Tree, false);
  } else {
    builder.BuildExpr(Tree);
  }
  return builder.ExpressionLiteral();
}

// Parse, build, parse gives an equal tree; building again, the same text.
void CheckRoundTrip(const TWYVExprToken* Tree, TWYVParseOptions Options, bool Query) {
  for (const bool lineBreaks : {false, true}) {
    const std::u16string text = Build(Tree, Query, lineBreaks);
    TWYVCompiledExpr expr;
    expr.SetExpression(text);
    TWYVExprParser parser;
    TWYVTokenTreeOwner again;
    try {
      parser.Initialize(&expr);
      again.reset(Query ? parser.ParseQuery(Options) : parser.ParseExpr(Options));
    } catch (...) {
      std::abort();
    }
    Check(parser.Token() == tkEND);
    Check(TWYVExprToken::CompareTokenTrees(Tree, again.get()));
    Check(SameConstantTexts(Tree, again.get()));
    Check(Build(again.get(), Query, lineBreaks) == text);
  }
}

// The same for an INSERT, UPDATE or DELETE statement (Rule 15, 16, 17),
// which must also read back to the end of its text.
void CheckStatementRoundTrip(const TWYVExprToken* Tree, TWYVParseOptions Options, int32_t Rule) {
  for (const bool lineBreaks : {false, true}) {
    TWYVExprBuilder builder;
    builder.SetIncludeLineBreaks(lineBreaks);
    builder.BuildStatement(Tree);
    const std::u16string text = builder.ExpressionLiteral();
    TWYVCompiledExpr expr;
    expr.SetExpression(text);
    TWYVExprParser parser;
    TWYVTokenTreeOwner again;
    try {
      parser.Initialize(&expr);
      again.reset(Rule == 15   ? parser.ParseInsertStatement(Options)
                  : Rule == 16 ? parser.ParseUpdateStatement(Options)
                               : parser.ParseDeleteStatement(Options));
    } catch (...) {
      std::abort();
    }
    Check(parser.Token() == tkEND);
    Check(TWYVExprToken::CompareTokenTrees(Tree, again.get()));
    Check(SameConstantTexts(Tree, again.get()));
    TWYVExprBuilder second;
    second.SetIncludeLineBreaks(lineBreaks);
    second.BuildStatement(again.get());
    Check(second.ExpressionLiteral() == text);
  }
}

testcatalog::TTestCatalog& Catalog() {
  static std::unique_ptr<testcatalog::TTestCatalog> catalog = [] {
    auto made = testcatalog::TTestCatalog::Standard();
    made->AddView(u"Main", u"V1", u"SELECT it, vc FROM AllTypes WHERE de > ?",
                  {{u"it", tcInteger}, {u"vc", tcCharacter, subNone, 10}});
    return made;
  }();
  return *catalog;
}

// Compiles Text against the test catalog; only error 700 may leave, and
// every read is closed afterwards.
void CheckQueryValidation(const std::u16string& Text, TWYVParseOptions Options, testcatalog::TTestEntry Entry) {
  testcatalog::TTestCatalog& catalog = Catalog();
  testcatalog::TTestCatalogExpr expr(catalog, Entry, Options);
  expr.SetFilterTable(u"AllTypes");
  expr.SetExpression(Text);
  std::u16string validated;
  OnlyCompileError([&] {
    MeasureCompile(Text.size(), [&] { expr.Compile(); });
    // Validation rewrites the tree in place (conditions moved to their
    // tables, select-column references, hidden columns): every node still
    // names its parent, and the builder writes the validated query.
    if (Entry == testcatalog::TTestEntry::Query && expr.Tokens() != nullptr) {
      CheckTree(expr.Tokens(), std::numeric_limits<int32_t>::max());
      validated = expr.Build(nullptr, false, false, false);
    }
    expr.Unlock();
  });
  Check(catalog.OpenReads == 0);
  if (!validated.empty()) {
    // The text of a validated query compiles again, or fails with 700.
    testcatalog::TTestCatalogExpr again(catalog, Entry, Options);
    again.SetFilterTable(u"AllTypes");
    again.SetExpression(validated);
    OnlyCompileError([&] {
      again.Compile();
      again.Unlock();
    });
    Check(catalog.OpenReads == 0);
  }
  Check(catalog.OpenDatabases == 0);
  Check(catalog.Validater().Expr() == nullptr);
  Check(catalog.Validater().NestingDepth() == 0);
  if (!expr.Compiled() || expr.Tokens() == nullptr) return;

  // The filter operations on the compiled tree.
  OnlyCompileError([&] {
    expr.Normalize((Text.size() & 1) != 0, (Text.size() & 2) != 0);
    expr.SetupLinkedColumns(nullptr);
    expr.SetCostOptimization(true);
    expr.SetNoIndexThreshhold(0.5);
    expr.Optimize();
    CheckTree(expr.Tokens());
    (void)expr.Plan();
  });

  // Renaming to the same name respelt (quoted, upper case) keeps the meaning.
  testcatalog::TTestCatalogExpr renamed(catalog, Entry, Options);
  renamed.SetFilterTable(u"AllTypes");
  renamed.SetExpression(Text);
  try {
    renamed.Compile();
    renamed.Unlock();
  } catch (const EWYVException&) {
    return;
  }
  std::vector<const TWYVExprToken*> stack{renamed.Tokens()};
  const TWYVExprToken* symbol = nullptr;
  while (!stack.empty() && symbol == nullptr) {
    const TWYVExprToken* token = stack.back();
    stack.pop_back();
    if (token == nullptr) continue;
    if ((token->TokenType() == ttCOLUMNREF && token->Name() != u"*") ||
        (token->TokenType() == ttFUNCREF && token->TokenOperator() == toUDF))
      symbol = token;
    stack.push_back(token->LeftToken());
    stack.push_back(token->RightToken());
    for (const TWYVExprToken* argument : token->ArgumentTokens()) stack.push_back(argument);
  }
  if (symbol == nullptr) return;
  const TWYVTokenType type = symbol->TokenType();
  const std::u16string name = symbol->Name();
  std::u16string upper = name;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  try {
    renamed.RenameSymbols(type, name, upper);
  } catch (const EWYVException& e) {
    // Only a function name the grammar would not read back is refused.
    Check(e.ErrorCode() == 700 && type == ttFUNCREF);
    return;
  }
  Check(renamed.ExpressionLength() == int32_t(renamed.Expression().size()));
  testcatalog::TTestCatalogExpr again(catalog, Entry, Options);
  again.SetFilterTable(u"AllTypes");
  again.SetExpression(renamed.Expression());
  try {
    again.Compile();
    again.Unlock();
  } catch (...) {
    std::abort();
  }
  Check(TWYVExprToken::CompareTokenTrees(renamed.Tokens(), again.Tokens()));
  renamed.Unlock();
  Check(catalog.OpenReads == 0);
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_sql) {
  if (Size < 5 || Size > 16384) return 0;
  const uint8_t mode = Data[0];
  const TWYVParseOptions options =
      TWYVParseOptions(Data[1]) | TWYVParseOptions(Data[2]) << 8 | TWYVParseOptions(Data[3]) << 16 |
      TWYVParseOptions(Data[4]) << 24;
  const std::u16string sql = Decode(Data + 5, Size - 5, (mode & 1) != 0);
  const int32_t lines = LineCount(sql);

  TWYVCompiledExpr expr;
  expr.SetExpression(sql);
  TWYVExprParser parser;
  try {
    parser.Initialize(&expr);
    TWYVTokenTreeOwner tree;
    switch (((mode >> 1) & 3) | ((mode >> 5) << 2)) {
      case 0:
        tree.reset(parser.ParseExpr(options));
        Check(parser.Token() == tkEND);
        break;
      case 1:
        tree.reset(parser.ParseOrCondition(options));
        break;
      case 2:
        tree.reset(parser.NewToken(ttDATATYPE, toNONE));
        parser.ParseDataType(tree.get(), (mode & 8) != 0, (mode & 16) != 0);
        break;
      case 3:
        tree.reset(parser.ParseProcedureReference(options));
        break;
      case 4:
        tree.reset(parser.ParseQuery(options));
        break;
      case 5:
        tree.reset(parser.ParseColumnName());
        parser.ParseColumnDefinitionClauses(tree.get(), options, (mode & 8) != 0);
        break;
      case 6:
        tree.reset(parser.ParseConstraint(options));
        AddOwnedArgument(tree.get(), parser.ParseErrorClause());
        AddOwnedArgument(tree.get(), parser.ParseConstraintDescription());
        break;
      case 7:
        tree.reset(parser.ParseTableObjectName(options, u"Main"));
        break;
      case 8:
        tree.reset(parser.NewToken(ttFUNCTION, toNONE));
        AddOwnedArgument(tree.get(), parser.ParseParameterList(options));
        AddOwnedArgument(tree.get(), parser.ParseReturnsClause(options));
        break;
      case 9:
        tree.reset(parser.NewToken(ttCLAUSE, toNONE));
        AddOwnedArgument(tree.get(), parser.ParseDayList());
        AddOwnedArgument(tree.get(), parser.ParseMonthList());
        AddOwnedArgument(tree.get(), parser.ParseWeekday());
        break;
      case 10:
        tree.reset(parser.NewToken(ttCLAUSE, toNONE));
        AddOwnedArgument(tree.get(), parser.ParsePrivilege());
        AddOwnedArgument(tree.get(), parser.ParseAuthorizationName());
        AddOwnedArgument(tree.get(), parser.ParseStatementName());
        break;
      case 11:
        tree.reset(parser.ParseWhenClause(options));
        if (tree == nullptr) tree.reset(parser.NewToken(ttCLAUSE, toNONE));
        break;
      case 12:
        tree.reset(parser.ParseDefaultClause(options, false));
        break;
      case 13:
        tree.reset(parser.NewToken(ttCONSTRAINT, toFOREIGNKEY));
        parser.ParseReferentialActions(tree.get());
        break;
      default: {
        const int32_t rule = ((mode >> 1) & 3) | ((mode >> 5) << 2);
        const int32_t choice = (mode >> 3) & 3;
        using TRule = TWYVExprToken* (TWYVExprParser::*)(TWYVParseOptions);
        static constexpr TRule Single[] = {
            &TWYVExprParser::ParseSelectStatement, &TWYVExprParser::ParseInsertStatement,
            &TWYVExprParser::ParseUpdateStatement, &TWYVExprParser::ParseDeleteStatement,
            &TWYVExprParser::ParseCreateStatement, &TWYVExprParser::ParseAlterStatement,
            &TWYVExprParser::ParseDropStatement,   &TWYVExprParser::ParseRenameStatement,
            &TWYVExprParser::ParseGrantStatement,  &TWYVExprParser::ParseRevokeStatement};
        static constexpr TRule Chosen[][4] = {
            {&TWYVExprParser::ParseBackupStatement, &TWYVExprParser::ParseRestoreStatement,
             &TWYVExprParser::ParseBackupStatement, &TWYVExprParser::ParseRestoreStatement},
            {&TWYVExprParser::ParseSaveUpdatesStatement, &TWYVExprParser::ParseLoadUpdatesStatement,
             &TWYVExprParser::ParseSaveUpdatesStatement, &TWYVExprParser::ParseLoadUpdatesStatement},
            {&TWYVExprParser::ParsePublishStatement, &TWYVExprParser::ParseUnpublishStatement,
             &TWYVExprParser::ParseCompareStatement, &TWYVExprParser::ParseMigrateStatement},
            {&TWYVExprParser::ParseSetStatement, &TWYVExprParser::ParseSetStatement,
             &TWYVExprParser::ParseSetStatement, &TWYVExprParser::ParseSetStatement},
            {&TWYVExprParser::ParseImportStatement, &TWYVExprParser::ParseExportStatement,
             &TWYVExprParser::ParseImportStatement, &TWYVExprParser::ParseExportStatement},
            {&TWYVExprParser::ParseRepairStatement, &TWYVExprParser::ParseVerifyStatement,
             &TWYVExprParser::ParseOptimizeStatement, &TWYVExprParser::ParseEmptyTableStatement},
            {&TWYVExprParser::ParseEnableStatement, &TWYVExprParser::ParseDisableStatement,
             &TWYVExprParser::ParseResetStatement, &TWYVExprParser::ParseResetStatement},
            {&TWYVExprParser::ParseDisconnectStatement, &TWYVExprParser::ParseRemoveStatement,
             &TWYVExprParser::ParseCopyFileStatement, &TWYVExprParser::ParseBeginBlock}};
        const TRule method = rule < 24 ? Single[rule - 14] : Chosen[rule - 24][choice];
        tree.reset((parser.*method)(options));
        break;
      }
    }
    Check(tree != nullptr);
    Check(parser.MemoryUsed() <= parser.MemoryLimit() + 8 * (parser.MemoryLimit() - CompileMemoryBase) / CompileMemoryPerTextUnit + 4096);
    CheckTree(tree.get());
    TWYVTokenTreeOwner copy(TWYVExprToken::CopyTokenTree(tree.get()));
    Check(TWYVExprToken::CompareTokenTrees(tree.get(), copy.get()));
    const int32_t rule = ((mode >> 1) & 3) | ((mode >> 5) << 2);
    if ((rule == 0 || rule == 1 || rule == 4) && !HasParseOption(options, poForceRowValues) &&
        !(HasParseOption(options, poAllowDirection) && ContainsStar(tree.get()))) {
      CheckRoundTrip(tree.get(), options, rule == 4);
    }
    // A changing statement read to its end survives the builder too.
    if (rule >= 15 && rule <= 17 && tree->TokenType() == ttDYNSTATEMENT && parser.Token() == tkEND &&
        !HasParseOption(options, poForceRowValues) &&
        !(HasParseOption(options, poAllowDirection) && ContainsStar(tree.get()))) {
      CheckStatementRoundTrip(tree.get(), options, rule);
    }
    if (rule == 0 || rule == 1 || rule == 4) {
      CheckQueryValidation(sql, options,
                      rule == 0   ? testcatalog::TTestEntry::Expr
                      : rule == 1 ? testcatalog::TTestEntry::OrCondition
                                  : testcatalog::TTestEntry::Query);
    }
  } catch (const EWYVException& e) {
    CheckParseError(e, lines, parser);
  } catch (...) {
    std::abort();
  }
  return 0;
}
