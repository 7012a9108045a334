// Feeds arbitrary bytes to the readers of parameter lists as they arrive in
// requests 251, 261, 361 and 10000 (with type information) and in their
// replies (output parameters only), in a Unicode and an ANSI stream. Every
// failure must be the engine's coded error; whatever loads must save again.
#include <cstddef>
#include <cstdint>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyvmemstream.h"
#include "engine/foundation/wyvparam.h"

namespace {

using namespace wyv;

void LoadList(const uint8_t* Data, size_t Size, int32_t CharacterSet) {
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  in.Position(0);
  TWYVParamValues params(CharacterSet);
  try {
    params.Load(in);
  } catch (const EWYVException&) {
    return;
  }
  TWYVMemoryStream out(CharacterSet);
  params.Save(out);
  // The reply form read back into the same list.
  out.SetSize(0);
  out.Position(0);
  params.SaveOutputParams(out);
  out.Position(0);
  params.LoadOutputParams(out);
  // A reply cut from the fuzz input itself.
  in.Position(0);
  try {
    params.LoadOutputParams(in);
  } catch (const EWYVException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1 << 20) return 0;
  LoadList(Data, Size, csUnicode);
  LoadList(Data, Size, csAnsi);
  return 0;
}
