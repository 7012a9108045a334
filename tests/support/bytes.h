// Byte helpers shared by the tests: the bytes a memory stream holds, and a
// stream made over given bytes.
// Shared by the catalog, foundation and storage tests (tests/support/: the
// helpers more than one test folder uses; errors.h lists them).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

// A copy of every byte of S, whatever its position.
inline std::vector<uint8_t> StreamBytes(const TWYVMemoryStream& S) {
  return std::vector<uint8_t>(S.Memory(), S.Memory() + S.Size());
}

// A memory stream holding Bytes, positioned at its start.
struct TStreamOf : TWYVMemoryStream {
  explicit TStreamOf(const std::vector<uint8_t>& Bytes, int32_t CharacterSet = csUnicode)
      : TWYVMemoryStream(CharacterSet) {
    Write(Bytes.data(), int32_t(Bytes.size()));
    Position(0);
  }
};

}  // namespace wyv
