// Loads arbitrary bytes as a cursor row, the form a server sends to a remote
// cursor. The first byte chooses the row's shape (Unicode or ANSI in code
// page 932; with or without modified flags, BLOB section, computed values
// and an active index for the bookmark), the rest is
// the stream. Every value is then read: text, bytes, numbers, lengths and
// BLOB streams. Every failure must be the engine's coded error; no read may
// leave the row buffer and nothing may be allocated from an unchecked count.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "fuzz/fuzztarget.h"
#include "tests/support/rows.h"

namespace {

using namespace wyv;

// BLOB chains that do not exist read as empty.
class FuzzCursor : public rowtest::FakeCursor {
 public:
  using FakeCursor::FakeCursor;
  void ReadBlobStream(int32_t, int32_t, TWYVMemoryStream& Stream, bool) override { Stream.SetSize(0); }
};

void ReadEverything(TWYVCursorRow& Row) {
  TWYVCursorRowValues& values = Row.Values();
  for (int32_t i = 0; i < values.Count(); ++i) {
    TWYVValue& v = *values.Items(i);
    try {
      if (v.Null()) continue;
      (void)v.GetLength();
      (void)v.GetSize();
      (void)v.AsString();
      if (v.DataType() == tcCharacter || v.DataType() == tcBytes || v.DataType() == tcLob) {
        (void)v.AsBytes();
        if (TWYVMemoryStream* s = v.GetBlobStream()) (void)s->Size();
      }
      int32_t count = 0;
      (void)v.GetAnsiStringBuffer(count);
      (void)v.GetUnicodeStringBuffer(count);
    } catch (const EWYVException&) {
    }
  }
  (void)KeyValuesToText(Row.BookmarkValues());
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_cursorrow) {
  if (Size < 1) return 0;
  const uint8_t shape = Data[0];
  const int32_t characterSet = (shape & 1) ? 1 : 0;
  FuzzCursor cursor(characterSet);
  cursor.AddRowID();
  cursor.AddColumn(u"V", tcCharacter, 6)->SetCollation(0x0411);
  cursor.AddColumn(u"C", tcCharacter, 3, subFixed)->SetCollation(0x0411);
  cursor.AddColumn(u"Y", tcBytes, 4);
  cursor.AddColumn(u"F", tcFloat);
  cursor.AddColumn(u"G", tcCharacter, 0, subGuid);
  cursor.AddColumn(u"B", tcLob);
  cursor.AddColumn(u"T", tcLob, 0, subClob);
  cursor.AddComputed(u"K", 0);
  cursor.Layout();
  // Bit 4: an active index on V and C, so the bookmark reads real values.
  if (shape & 16) {
    cursor.AddIndex(u"VC", itPlain, {{1}, {2}});
    cursor.SetActiveIndex(0);
  }
  auto row = cursor.CreateRow((shape & 8) != 0);
  TWYVMemoryStream stream(characterSet);
  if (Size > 1) stream.Write(Data + 1, int32_t(Size - 1));
  stream.Position(0);
  try {
    row->Load(stream, (shape & 2) != 0, (shape & 4) != 0);
  } catch (const EWYVException&) {
    return 0;
  }
  ReadEverything(*row);
  return 0;
}
