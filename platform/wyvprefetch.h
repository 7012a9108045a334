// Asking the processor for a cache line that will be read soon.
#pragma once

namespace wyv::platform {

// A hint that the bytes at Address will be read soon: the processor starts
// bringing their cache line in and the caller goes on. No byte is read, so
// an address that is no longer mapped costs nothing but the hint. gcc 12 at
// -O2 drops __builtin_prefetch of an address loaded from a table (a block
// list indexed by a computed offset) as dead code, so on x86 the
// instruction is written out.
inline void PrefetchForRead(const void* Address) noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(Address)));
#else
  __builtin_prefetch(Address);
#endif
}

}  // namespace wyv::platform
