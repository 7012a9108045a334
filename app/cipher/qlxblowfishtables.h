// The standard initial P-array and S-boxes of Blowfish.
#pragma once

#include <cstdint>

namespace wyv {

extern const uint32_t QLXBlowfishInitialP[18];
extern const uint32_t QLXBlowfishInitialS[4][256];

}  // namespace wyv
