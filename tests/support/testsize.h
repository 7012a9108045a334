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

// gcc 12 answers the sanitizers by macros alone, clang by __has_feature.
#ifdef __has_feature
#define WYV_TESTSIZE_HAS(Feature) __has_feature(Feature)
#else
#define WYV_TESTSIZE_HAS(Feature) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || WYV_TESTSIZE_HAS(address_sanitizer)
inline constexpr bool AddressSanitized = true;
#else
inline constexpr bool AddressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || WYV_TESTSIZE_HAS(thread_sanitizer)
inline constexpr bool ThreadSanitized = true;
#else
inline constexpr bool ThreadSanitized = false;
#endif

#undef WYV_TESTSIZE_HAS

inline constexpr bool Sanitized = AddressSanitized || ThreadSanitized;

// Plain in an ordinary build, UnderAsan under the address sanitizer.
constexpr int32_t ForBuild(int32_t Plain, int32_t UnderAsan) { return AddressSanitized ? UnderAsan : Plain; }

}  // namespace wyv::testsize
