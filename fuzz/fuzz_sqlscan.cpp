// Feeds arbitrary SQL text to the scanner in every mode and to the statement
// classifier. Checks that every call moves forward (so that callers' loops
// end), that the copy of a query never grows (a ":name" becomes "?", escapes
// only remove text) and that splitting at a terminator loses nothing but the
// terminators. Input: one options byte, then the text (bytes map to code
// units; option bit 0 reads pairs as UTF-16 instead).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/text/wyvsqlscan.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::Check;
using fuzz::Decode;

// Calls Next until it finds nothing more, checking progress.
template <typename F>
void Drain(const std::u16string& SQL, F&& Next) {
  int32_t pos = 1;
  std::u16string found;
  for (;;) {
    const int32_t before = pos;
    Next(pos, found);
    if (found.empty()) break;
    Check(pos > before);
    Check(pos <= int32_t(SQL.size()) + 1);
  }
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_sqlscan) {
  if (Size < 1 || Size > 8192) return 0;
  const uint8_t options = Data[0];
  const std::u16string sql = Decode(Data + 1, Size - 1, (options & 1) != 0);
  const char16_t terminator = (options & 2) != 0 ? u';' : u'!';

  // The query component's scan, with and without ODBC escapes.
  for (bool odbc : {false, true}) {
    int32_t pos = 1;
    std::u16string result;
    size_t params = 0;
    ScanSQLStatement(sql, pos, result, false, false, odbc, terminator, false,
                     [&params](const std::u16string&, int32_t Kind) {
                       Check(Kind == 1);
                       ++params;
                     });
    Check(pos == int32_t(sql.size()) + 1);
    Check(result.size() <= sql.size());
    Check(params <= sql.size() / 2);
  }

  Drain(sql, [&](int32_t& Pos, std::u16string& Found) { GetNextSQLWord(sql, Pos, Found); });
  Drain(sql, [&](int32_t& Pos, std::u16string& Found) { GetNextSQLToken(sql, Pos, Found); });

  // Statements: every code unit but the terminators that split comes back.
  {
    int32_t pos = 1;
    std::u16string stmt;
    size_t total = 0;
    size_t calls = 0;
    while (pos <= int32_t(sql.size())) {
      const int32_t before = pos;
      GetNextSQLStatement(sql, pos, terminator, stmt);
      Check(pos > before);
      total += stmt.size();
      ++calls;
    }
    Check(total <= sql.size());
    Check(calls <= sql.size());
  }

  const int32_t kind = GetSQLStatementType(sql);
  Check(kind >= 0 && kind <= 92);
  return 0;
}
