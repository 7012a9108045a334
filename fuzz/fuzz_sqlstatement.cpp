// Feeds arbitrary SQL text to the statement entry and the five routine
// parsers with parse options taken from the input. Whatever the text, a
// parse either gives a tree or raises error 700 with a sane line and
// column; anything else that leaves the parser (another exception, a
// crash, a leak, a stack overflow) is a fault. A tree must be consistent
// (every child names its parent), no deeper than MaxParseTreeDepth, made
// within the node budget, and copy to an equal tree.
//
// Input: one byte choosing the entry and the text form, four bytes of parse
// options (little-endian), then the text (bytes map to code units; with bit
// 0 of the first byte set, pairs of bytes are UTF-16 code units). The entry
// is bits 1-3 of the first byte modulo 6: 0 ParseStatement, 1
// ParseFunctionRoutine, 2 ParseProcedureRoutine, 3 ParseScriptRoutine, 4
// ParseJobRoutine, 5 ParseTriggerRoutine.
//
// What parses is then compiled against the in-memory test catalog with the
// same entry and options (a trigger over its Orders table): validation
// either succeeds or raises error 700, nothing else leaves it, and once the
// expression is unlocked (or its compile has failed) every catalog read is
// closed, every database that USE entered is left, and the validater is
// bound to nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/sql/wyvcompiledexpr.h"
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

using TRule = TWYVExprToken* (TWYVExprParser::*)(TWYVParseOptions);
constexpr TRule Entries[] = {&TWYVExprParser::ParseStatement,        &TWYVExprParser::ParseFunctionRoutine,
                             &TWYVExprParser::ParseProcedureRoutine, &TWYVExprParser::ParseScriptRoutine,
                             &TWYVExprParser::ParseJobRoutine,       &TWYVExprParser::ParseTriggerRoutine};

constexpr testcatalog::TTestEntry CatalogEntries[] = {
    testcatalog::TTestEntry::Statement, testcatalog::TTestEntry::Function, testcatalog::TTestEntry::Procedure,
    testcatalog::TTestEntry::Script,    testcatalog::TTestEntry::Job,      testcatalog::TTestEntry::Trigger};

void CheckStatementValidation(const std::u16string& Text, TWYVParseOptions Options, size_t Entry) {
  static std::unique_ptr<testcatalog::TTestCatalog> catalog = testcatalog::TTestCatalog::Standard();
  {
    testcatalog::TTestCatalogExpr expr(*catalog, CatalogEntries[Entry], Options);
    expr.SetTriggerTable(u"Orders");
    expr.SetExpression(Text);
    OnlyCompileError([&] {
      MeasureCompile(Text.size(), [&] { expr.Compile(); });
      expr.Unlock();
    });
  }
  Check(catalog->OpenReads == 0);
  Check(catalog->OpenDatabases == 0);
  Check(catalog->Validater().Expr() == nullptr);
  Check(catalog->CurrentDatabase() == catalog->DefaultDatabase());
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_sqlstatement) {
  if (Size < 5) return 0;
  const uint8_t mode = Data[0];
  const TWYVParseOptions options = TWYVParseOptions(Data[1]) | TWYVParseOptions(Data[2]) << 8 |
                                   TWYVParseOptions(Data[3]) << 16 | TWYVParseOptions(Data[4]) << 24;
  const std::u16string sql = Decode(Data + 5, Size - 5, (mode & 1) != 0);
  const int32_t lines = LineCount(sql);
  const size_t entryIndex = ((mode >> 1) & 7) % std::size(Entries);
  const TRule entry = Entries[entryIndex];

  TWYVCompiledExpr expr;
  expr.SetExpression(sql);
  TWYVExprParser parser;
  try {
    parser.Initialize(&expr);
    TWYVTokenTreeOwner tree((parser.*entry)(options));
    Check(tree != nullptr);
    Check(parser.MemoryUsed() <= parser.MemoryLimit() + 8 * (parser.MemoryLimit() - CompileMemoryBase) / CompileMemoryPerTextUnit + 4096);
    CheckTree(tree.get());
    TWYVTokenTreeOwner copy(TWYVExprToken::CopyTokenTree(tree.get()));
    Check(TWYVExprToken::CompareTokenTrees(tree.get(), copy.get()));
    tree.reset();
    copy.reset();
    CheckStatementValidation(sql, options, entryIndex);
  } catch (const EWYVException& e) {
    CheckParseError(e, lines, parser);
  } catch (...) {
    std::abort();
  }
  return 0;
}
