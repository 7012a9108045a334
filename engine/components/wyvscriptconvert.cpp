// Turning a plain list of SQL statements into a script.
#include "engine/components/wyvscriptconvert.h"

#include <cstddef>

#include "engine/components/wyvengine.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

std::vector<std::u16string> ConvertSQLToScriptLines(std::u16string_view Text, int32_t TabSize) {
  std::vector<std::u16string> Lines;
  Lines.emplace_back(u"SCRIPT ()");
  Lines.emplace_back(u"BEGIN");
  const std::u16string Indent(TabSize > 0 ? size_t(TabSize) : 0, u' ');
  const int32_t End = int32_t(Text.size());
  int32_t Position = 1;
  std::u16string Statement;
  // Every call moves Position past the next terminator or to the end, so the
  // loop reads each code unit once.
  while (Position <= End) {
    const int32_t Before = Position;
    GetNextSQLStatement(Text, Position, u';', Statement);
    const std::u16string Trimmed = TrimBlanks(Statement);
    if (!Trimmed.empty()) Lines.push_back(Indent + u"EXECUTE IMMEDIATE " + TWYVEngine::QuotedSQLStr(Trimmed) + u";");
    if (Position <= Before) break;
  }
  Lines.emplace_back(u"END");
  return Lines;
}

}  // namespace wyv
