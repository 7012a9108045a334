// Feeds arbitrary bytes to the stream readers of the dense bitmap
// (TWYVBitmap) and the sparse bitmap (TWYVSparseBitmap), as they come back
// from files and result sets. Every failure must be the engine's coded
// error; whatever loads must save, load again and save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/streams/wyvbitmap.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::SameBytes;

template <typename Bitmap, typename Make>
void LoadSaveReload(const uint8_t* Data, size_t Size, Make MakeBitmap) {
  TWYVMemoryStream in(csAnsi);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  Bitmap first = MakeBitmap();
  try {
    first.Load(in);
  } catch (const EWYVException&) {
    return;
  }
  TWYVMemoryStream saved(csAnsi);
  first.Save(saved);
  saved.Position(0);
  Bitmap second = MakeBitmap();
  second.Load(saved);  // what we wrote must read back
  TWYVMemoryStream again(csAnsi);
  second.Save(again);
  if (!SameBytes(saved, again) || first.BitCount() != second.BitCount()) std::abort();
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_bitmap) {
  if (Size < 1 || Size > (1 << 16)) return 0;
  if (Data[0] & 1) {
    LoadSaveReload<TWYVBitmap>(Data + 1, Size - 1, [] { return TWYVBitmap(); });
  } else {
    const bool minimal = (Data[0] & 2) != 0;
    LoadSaveReload<TWYVSparseBitmap>(Data + 1, Size - 1, [minimal] { return TWYVSparseBitmap(minimal); });
  }
  return 0;
}
