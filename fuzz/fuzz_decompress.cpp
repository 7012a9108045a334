// Feeds arbitrary bytes to the compression wrapper's Decompress (a zlib
// container as it arrives in a frame or a file) under a tight output bound.
// Every failure must be error 1201; whatever inflates must compress and
// inflate again to the same bytes, and the input itself, taken as plain
// data, must survive a compress/decompress round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::SameBytes;

// Compresses Plain at Level and inflates it again; the result must be Plain.
void RoundTrip(const TWYVMemoryStream& Plain, int32_t Level) {
  TWYVCompressionManager mgr;
  mgr.SetCompressionLevel(Level);
  TWYVMemoryStream in(csAnsi), packed(csAnsi), back(csAnsi);
  in.Write(Plain.Memory(), Plain.Size());
  in.Position(0);
  mgr.Compress(in, packed);
  packed.Position(0);
  mgr.Decompress(packed, back);
  if (!SameBytes(Plain, back) || packed.Position() != packed.Size()) std::abort();
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_decompress) {
  if (Size > (1 << 16)) return 0;
  TWYVMemoryStream in(csAnsi);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  TWYVCompressionManager mgr;
  mgr.SetMaxDecompressedSize(1 << 20);
  TWYVMemoryStream out(csAnsi);
  bool inflated = true;
  try {
    mgr.Decompress(in, out);
  } catch (const EWYVException& e) {
    if (e.ErrorCode() != 1201) std::abort();
    inflated = false;
  }
  if (inflated) RoundTrip(out, Size > 0 ? Data[0] % 10 : 6);
  in.Position(0);
  RoundTrip(in, Size > 1 ? Data[1] % 10 : 1);
  return 0;
}
