// Feeds arbitrary bytes to the readers of parameter lists as they arrive in
// requests 251, 261, 361 and 10000 (with type information) and in their
// replies (output parameters only), in a Unicode and an ANSI stream. Every
// failure must be the engine's coded error; whatever loads must save, load
// again and save to the same bytes, parameter for parameter equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

void LoadParamList(const uint8_t* Data, size_t Size, int32_t CharacterSet) {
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
  // Oracle: what loaded saves, loads into a new list and saves to the same
  // bytes, with the same names, types and values.
  out.Position(0);
  TWYVParamValues again(CharacterSet);
  again.Load(out);
  TWYVMemoryStream twice(CharacterSet);
  again.Save(twice);
  if (twice.Size() != out.Size() || std::memcmp(twice.Memory(), out.Memory(), size_t(out.Size())) != 0) std::abort();
  if (again.Count() != params.Count()) std::abort();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TWYVParamValue& a = *params.Params(i);
    TWYVParamValue& b = *again.Params(i);
    if (a.Name() != b.Name() || a.ParamType() != b.ParamType() || a.DataType() != b.DataType() ||
        a.DefinedLength() != b.DefinedLength() || a.GetNull() != b.GetNull())
      std::abort();
    try {
      if (a.Compare(b, 0, false, 0) != 0) std::abort();
    } catch (const EWYVException&) {
      // A value that cannot be compared (a conversion error) says so.
    }
  }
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

WYV_FUZZ_TARGET(fuzz_paramlist) {
  if (Size > 1 << 20) return 0;
  LoadParamList(Data, Size, csUnicode);
  LoadParamList(Data, Size, csAnsi);
  return 0;
}
