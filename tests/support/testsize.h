// Sizes of tests for the build they run in. Under the address sanitizer the
// engine runs several times slower; a test whose size only makes sure that
// it passes some bound many times over (a cache, a buffer, a number of
// generated cases) may ask for a smaller size there that still passes the
// bound, and the plain build keeps the full one.
#pragma once

#include <cstdint>

namespace wyv::testsize {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool AddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool AddressSanitized = true;
#else
inline constexpr bool AddressSanitized = false;
#endif
#else
inline constexpr bool AddressSanitized = false;
#endif

// Plain in an ordinary build, Sanitized under the address sanitizer.
constexpr int32_t ForBuild(int32_t Plain, int32_t Sanitized) { return AddressSanitized ? Sanitized : Plain; }

}  // namespace wyv::testsize
