// Feeds arbitrary bytes to the configuration body loader of a fresh root
// (built-in objects made, clock fixed), ANSI or Unicode as the first byte
// says. Every failure must be the engine's coded error and memory stays
// bounded by the input. Whatever loads is validated and saved; a saved body
// (always the newest format) must load into another fresh root and save to
// the same bytes.
#include <cstddef>
#include <cstdint>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "fuzz/fuzzbody.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;
using fuzz::CheckReloads;
using fuzz::FillStream;
using fuzz::MakeFresh;

}  // namespace

WYV_FUZZ_TARGET(fuzz_configbody) {
  if (Size < 1 || Size > (1u << 20)) return 0;
  const int32_t charSet = (Data[0] & 1) != 0 ? csUnicode : csAnsi;
  TWYVConfig config;
  MakeFresh(config, charSet);
  TWYVMemoryStream in(charSet);
  FillStream(in, Data + 1, Size - 1);
  try {
    config.Load(in);
    config.Validate();
  } catch (const EWYVException&) {
    return 0;
  }
  TWYVMemoryStream out(charSet);
  try {
    config.Save(out, false);
  } catch (const EWYVException&) {
    return 0;  // an old body may name an owner by an ID that is gone
  }
  TWYVConfig again;
  MakeFresh(again, charSet);
  CheckReloads(out, again, charSet);
  return 0;
}
