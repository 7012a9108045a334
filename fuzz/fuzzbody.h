// Shared steps of the fuzz targets that load a stored body (a catalog's or a
// configuration's): a fresh configuration with a fixed clock, the input as a
// stream, and the check that a saved body loads again and saves to the same
// bytes. Header-only, for fuzz/ alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv::fuzz {

// Config as a fresh root: the character set given, the clock fixed, its
// built-in objects made.
inline void MakeFresh(TWYVConfig& Config, int32_t CharacterSet) {
  Config.SetCharacterSet(CharacterSet);
  Config.OnGetTimestamp = [] { return int64_t(63'900'000'000'123); };
  Config.CreateBuiltInObjects();
}

// Writes the Size bytes at Data to In and rewinds it for reading.
inline void FillStream(TWYVMemoryStream& In, const uint8_t* Data, size_t Size) {
  In.Write(Data, int32_t(Size));
  In.Position(0);
}

// What Saved holds (a body just saved) must load into Again and save to the
// same bytes; traps otherwise. TBody is a catalog or a configuration.
template <typename TBody>
void CheckReloads(TWYVMemoryStream& Saved, TBody& Again, int32_t CharacterSet) {
  Saved.Position(0);
  try {
    Again.Load(Saved);
  } catch (const EWYVException&) {
    __builtin_trap();  // what saved must load
  }
  TWYVMemoryStream second(CharacterSet);
  Again.Save(second, false);
  if (second.Size() != Saved.Size() ||
      std::memcmp(second.Memory(), Saved.Memory(), size_t(Saved.Size())) != 0)
    __builtin_trap();  // and save to the same body
}

}  // namespace wyv::fuzz
