// New globally unique identifiers from the system's generator (libuuid).
#pragma once

#include <array>
#include <cstdint>

namespace wyv::platform {

// 16 random (version 4) GUID bytes in text order: the first byte gives the
// first two hexadecimal digits of the registry form.
std::array<uint8_t, 16> NewGuidBytes() noexcept;

}  // namespace wyv::platform
