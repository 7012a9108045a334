// Imports arbitrary bytes as a text file (ImportFrom) into a fixed table of
// a real local session: a VarChar, an Integer, a Date, a Boolean, a Decimal
// and a Timestamp, no key (the row ID). The first byte chooses the form
// (bit 0: delimited or tagged), the encoding (bits 1-2: automatic, ANSI,
// Unicode), headers (bit 3), whether a quote character is given (bit 4),
// the delimiter (bit 5: comma or tab) and a row limit of 3 (bit 6). Every
// failure must be the engine's coded error and leave the table as it was;
// every import ends (each step of the readers takes at least a character).
#include <cstddef>
#include <cstdint>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursortext.h"
#include "fuzz/fuzzsession.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

}  // namespace

WYV_FUZZ_TARGET(fuzz_import) {
  // Never destroyed: the process ends with it.
  static fuzzsession::TSessionHarness& h = *new fuzzsession::TSessionHarness(
      csUnicode, u"CREATE TABLE Target (A VARCHAR(20), B INTEGER, C DATE, D BOOLEAN, E DECIMAL(10,2), F TIMESTAMP)",
      u"Target");
  if (Size < 1) return 0;
  const uint8_t mode = Data[0];
  TWYVImportExportOptions options;
  options.Format = (mode & 1) != 0 ? WYV_TEXT_TAGGED : WYV_TEXT_DELIMITED;
  const int32_t encodings[4] = {WYV_TEXT_AUTOMATIC, WYV_TEXT_ANSI, WYV_TEXT_UNICODE, WYV_TEXT_AUTOMATIC};
  options.Encoding = encodings[(mode >> 1) & 3];
  options.Headers = (mode & 8) != 0;
  options.QuoteChar = (mode & 16) != 0 ? u'\'' : u'\0';
  options.DelimiterChar = (mode & 32) != 0 ? u'\t' : u',';
  options.MaxRows = (mode & 64) != 0 ? 3 : -1;
  options.DateFormatStr = u"yyyy-mm-dd";
  options.TimeFormatStr = u"hh:mm:ss";
  options.AMStr = u"AM";
  options.PMStr = u"PM";
  options.DecimalChar = u'.';
  options.TrueStr = u"TRUE";
  options.FalseStr = u"FALSE";
  if (++h.Runs % 256 == 0) h.Cursor->Empty(/*IgnoreConstraints=*/true);
  TWYVMemoryStream source(csUnicode);
  if (Size > 1) source.Write(Data + 1, int32_t(Size - 1));
  source.Position(0);
  const int32_t before = h.Cursor->TotalRowCount();
  try {
    h.Cursor->ImportFrom(source, u"fuzz.txt", options);
  } catch (const EWYVException&) {
    if (h.Cursor->TotalRowCount() != before) __builtin_trap();
  }
  return 0;
}
