// Loads arbitrary bytes as a cursor stream (LoadFromStream) into a fixed
// table of a real local session: an integer key, a VarChar, a CLOB, a
// Boolean, a SmallInt and a Decimal. The first byte chooses the engine's
// character set (bit 0) and whether the load is bounded by a count taken
// from the next four bytes (bit 1). Every failure must be the engine's
// coded error; a load that fails must leave the table as it was; the table
// is emptied now and then so that it stays small.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/wyverror.h"
#include "fuzz/fuzzsession.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

}  // namespace

WYV_FUZZ_TARGET(fuzz_cursorstream) {
  static const char16_t* const table =
      u"CREATE TABLE Target (Id INTEGER, Name VARCHAR(20), Note CLOB, Flag BOOLEAN, S SMALLINT, "
      u"D DECIMAL(10,2), PRIMARY KEY (Id))";
  // Never destroyed: the process ends with them (their sessions would log
  // after the text converters are gone).
  static fuzzsession::TSessionHarness& ansi = *new fuzzsession::TSessionHarness(csAnsi, table, u"Target");
  static fuzzsession::TSessionHarness& unicode = *new fuzzsession::TSessionHarness(csUnicode, table, u"Target");
  if (Size < 1) return 0;
  const uint8_t mode = Data[0];
  fuzzsession::TSessionHarness& h = (mode & 1) != 0 ? unicode : ansi;
  ++Data;
  --Size;
  int32_t bytesToLoad = 0;
  if ((mode & 2) != 0 && Size >= 4) {
    std::memcpy(&bytesToLoad, Data, 4);
    Data += 4;
    Size -= 4;
  }
  if (++h.Runs % 256 == 0) h.Cursor->Empty(/*IgnoreConstraints=*/true);
  TWYVMemoryStream source(h.Cursor->CharacterSet());
  if (Size > 0) source.Write(Data, int32_t(Size));
  source.Position(0);
  const int32_t before = h.Cursor->TotalRowCount();
  try {
    h.Cursor->LoadFromStream(source, bytesToLoad);
  } catch (const EWYVException&) {
    if (h.Cursor->TotalRowCount() != before) __builtin_trap();
  }
  return 0;
}
