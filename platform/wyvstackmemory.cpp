#include "platform/wyvstackmemory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace wyv::platform {

namespace {

struct TStackBounds {
  bool Asked = false;
  bool Known = false;
  uintptr_t Low = 0;
  uintptr_t High = 0;
};

// pthread_getattr_np asks the system (the thread's affinity, for the main
// thread its mappings), so each thread asks once.
thread_local TStackBounds tStackBounds;

uintptr_t PageFloor(uintptr_t Value, uintptr_t Page) { return Value & ~(Page - 1); }

}  // namespace

size_t PageBytes() noexcept {
  static const size_t page = [] {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? size_t(p) : size_t(4096);
  }();
  return page;
}

bool CurrentStackBounds(uintptr_t& Low, uintptr_t& High) noexcept {
  TStackBounds& b = tStackBounds;
  if (!b.Asked) {
    b.Asked = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* address = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &address, &size) == 0 && address != nullptr && size > 0) {
        b.Low = reinterpret_cast<uintptr_t>(address);
        b.High = b.Low + size;
        b.Known = true;
      }
      pthread_attr_destroy(&attr);
    }
  }
  Low = b.Low;
  High = b.High;
  return b.Known;
}

size_t ReleaseUnusedStack() noexcept {
  uintptr_t low = 0;
  uintptr_t high = 0;
  if (!CurrentStackBounds(low, high)) return 0;
  // The frame of this call: the caller's frames are above it, and what this
  // call and madvise push stays within the margin below it.
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (frame <= low || frame > high) return 0;  // not on this thread's stack
  const uintptr_t page = PageBytes();
  if (frame - low <= StackReleaseMargin) return 0;
  const uintptr_t begin = (low + page - 1) & ~(page - 1);
  const uintptr_t end = PageFloor(frame - StackReleaseMargin, page);
  if (end <= begin) return 0;
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) return 0;
  return end - begin;
}

int64_t ResidentPages(const void* Address, size_t Bytes) noexcept {
  if (Bytes == 0) return 0;
  const uintptr_t page = PageBytes();
  const uintptr_t begin = PageFloor(reinterpret_cast<uintptr_t>(Address), page);
  const uintptr_t end = PageFloor(reinterpret_cast<uintptr_t>(Address) + Bytes + page - 1, page);
  try {
    std::vector<unsigned char> pages((end - begin) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0) return -1;
    int64_t resident = 0;
    for (unsigned char p : pages) resident += p & 1;
    return resident;
  } catch (...) {
    return -1;
  }
}

}  // namespace wyv::platform
