// What a test may need to know of the sanitizer it runs under, and sizes
// of tests for the build. Under a sanitizer the engine runs several times
// slower, its frames are larger and the process's memory holds the
// sanitizer's own (shadow memory, a quarantine of freed blocks). A test
// whose size only makes sure that it passes some bound many times over (a
// cache, a buffer, a number of generated cases) may ask for a smaller size
// under the address sanitizer that still passes the bound, and the plain
// build keeps the full one.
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

#if defined(__SANITIZE_THREAD__)
inline constexpr bool ThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool ThreadSanitized = true;
#else
inline constexpr bool ThreadSanitized = false;
#endif
#else
inline constexpr bool ThreadSanitized = false;
#endif

inline constexpr bool Sanitized = AddressSanitized || ThreadSanitized;

// Plain in an ordinary build, Sanitized under the address sanitizer.
constexpr int32_t ForBuild(int32_t Plain, int32_t Sanitized) { return AddressSanitized ? Sanitized : Plain; }

}  // namespace wyv::testsize
