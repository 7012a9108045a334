// The memory of a thread's own stack: giving back the pages below the
// current frame that a deeper call touched earlier (a thread that waits
// long, shallow in its stack, after deep work), and counting the pages of
// a range that are resident.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wyv::platform {

// Bytes below the current frame that a release always keeps: the red zone,
// the frames of the release call itself and of the system call it makes.
inline constexpr size_t StackReleaseMargin = 2048;

// The calling thread's usable stack, [Low, High) (its guard page not
// included). False when the system does not tell. Found once per thread;
// later calls make no system call.
bool CurrentStackBounds(uintptr_t& Low, uintptr_t& High) noexcept;

// Gives back to the system the whole pages of the calling thread's stack
// that lie more than StackReleaseMargin below the caller's frame: nothing
// live is there (it is below the stack pointer), and a later touch finds a
// fresh zero page. The caller's frame, those above it and the page they
// reach down into stay as they are. Answers the bytes given back (0 when
// there is nothing below the margin or the bounds are unknown). One system
// call.
size_t ReleaseUnusedStack() noexcept;

// The size of a memory page.
size_t PageBytes() noexcept;

// How many of the pages that hold [Address, Address + Bytes) are resident
// in memory; -1 when the system does not tell.
int64_t ResidentPages(const void* Address, size_t Bytes) noexcept;

}  // namespace wyv::platform
