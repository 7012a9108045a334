/*
 * Lets libuuid make the random UUID and returns its bytes in the same order.
 */
#include "platform/wyvguid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace wyv::platform {

std::array<uint8_t, 16> NewGuidBytes() noexcept {
  uuid_t u;
  uuid_generate_random(u);
  std::array<uint8_t, 16> out;
  std::memcpy(out.data(), u, out.size());
  return out;
}

}  // namespace wyv::platform
