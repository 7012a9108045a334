// Feeds arbitrary SQL text to the lexer of the expression parser. Every
// token must move forward and lie within the text, positions must stay
// within the text's lines, peeking must leave the lexer as it was, and a
// lexical error must be error 700. When the whole text lexes without error,
// its ";" tokens must stand exactly where the foundation's scanner splits
// the text into statements (both agree on blanks, comments and quoted
// text). Also checks that the compiled expression's text comparison is
// reflexive and symmetric. Input: one options byte, then the text (bytes
// map to code units; option bit 0 reads pairs as UTF-16 instead).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::Check;
using fuzz::Decode;
using fuzz::LineCount;

// Where GetNextSQLStatement splits Text at ";": the 1-based position of each
// terminator. A line end is appended so that a split at the last character
// can be told from a scan that reached the end (the appended character
// changes no split before it).
std::vector<int32_t> ScannerSplits(const std::u16string& Text) {
  const std::u16string padded = Text + u"\n";
  std::vector<int32_t> splits;
  int32_t pos = 1;
  std::u16string statement;
  while (pos <= int32_t(padded.size())) {
    const int32_t before = pos;
    GetNextSQLStatement(padded, pos, u';', statement);
    Check(pos > before);
    if (pos <= int32_t(padded.size())) splits.push_back(pos - 1);
  }
  return splits;
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_sqllex) {
  if (Size < 1 || Size > 8192) return 0;
  const uint8_t options = Data[0];
  const std::u16string sql = Decode(Data + 1, Size - 1, (options & 1) != 0);
  const int32_t length = int32_t(sql.size());
  const int32_t lines = LineCount(sql);

  TWYVCompiledExpr expr;
  expr.SetExpression(sql);
  TWYVExprParser parser;
  std::vector<int32_t> semicolons;
  bool complete = false;
  try {
    parser.Initialize(&expr);
    int32_t last = 0;
    while (parser.Token() != tkEND) {
      Check(parser.TokenPos() > last && parser.TokenPos() <= length);
      last = parser.TokenPos();
      Check(parser.TokenLine() >= 1 && parser.TokenLine() <= parser.Line() && parser.Line() <= lines);
      Check(parser.GetColumn() >= 1 && parser.GetColumn() <= parser.TokenPos());
      const std::u16string raw = parser.RawTokenText();
      Check(!raw.empty() && raw.size() <= size_t(length));
      Check(parser.TokenText().size() <= raw.size());
      if (parser.IsChar(u';')) semicolons.push_back(parser.TokenPos());
      // Peeking leaves everything as it was, also when the next token raises.
      if ((options & 2) != 0) {
        const int32_t pos = parser.TokenPos();
        const int32_t line = parser.Line();
        const char16_t token = parser.Token();
        try {
          parser.PeekChar(u';');
        } catch (const EWYVException& e) {
          Check(e.ErrorCode() == 700);
        }
        Check(parser.TokenPos() == pos && parser.Line() == line && parser.Token() == token);
      }
      parser.NextToken();
    }
    Check(parser.GetColumn() >= 1);
    complete = true;
  } catch (const EWYVException& e) {
    Check(e.ErrorCode() == 700);
    Check(e.ErrorLine() >= 1 && e.ErrorLine() <= lines);
    Check(e.ErrorColumn() >= 1);
  }
  if (complete) Check(semicolons == ScannerSplits(sql));

  // Text comparison: reflexive, and symmetric against the upper-case form.
  TWYVCompiledExpr upper;
  upper.SetExpression(MapUpperCase(sql));
  Check(expr.Compare(expr));
  Check(expr.Compare(upper) == upper.Compare(expr));
  return 0;
}
