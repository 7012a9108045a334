#include "platform/wyvpagealloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/wyvmutex.h"

namespace wyv::platform {

namespace {
// The kept large-page blocks (a fixed array: keeping one allocates nothing).
constexpr size_t kKeptMax = LargePageCacheBytes / LargePageBytes;
constinit TWYVMutex gKeptLock;
constinit void* gKept[kKeptMax] WYV_GUARDED_BY(gKeptLock) = {};
constinit size_t gKeptCount WYV_GUARDED_BY(gKeptLock) = 0;
// The fewest blocks kept at once since the last ReleaseIdleKeptLargePages:
// blocks are taken from the top and kept on it, so gKept[0, gKeptIdle) are
// those kept all along since then.
constinit size_t gKeptIdle WYV_GUARDED_BY(gKeptLock) = 0;
// The kept small blocks, under the same lock.
constexpr size_t kKeptSmallMax = SmallBlockCacheBytes / SmallBlockBytes;
constinit void* gKeptSmall[kKeptSmallMax] WYV_GUARDED_BY(gKeptLock) = {};
constinit size_t gKeptSmallCount WYV_GUARDED_BY(gKeptLock) = 0;

void PopulateAligned(void* Address, size_t Bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  madvise(Address, Bytes, MADV_POPULATE_WRITE);
#else
  (void)Address;
  (void)Bytes;
#endif
}

// The whole system pages within [Address, Address + Bytes): false when
// there are none.
bool WholePages(void* Address, size_t Bytes, void*& First, size_t& Length) noexcept {
  static const uintptr_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return uintptr_t(size > 0 ? size : 4096);
  }();
  const uintptr_t start = reinterpret_cast<uintptr_t>(Address);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + Bytes) & ~(page - 1);
  if (Address == nullptr || end <= first) return false;
  First = reinterpret_cast<void*>(first);
  Length = end - first;
  return true;
}
}  // namespace

void PopulatePages(void* Address, size_t Bytes) noexcept {
  void* first = nullptr;
  size_t length = 0;
  if (WholePages(Address, Bytes, first, length)) PopulateAligned(first, length);
}

void DiscardPages(void* Address, size_t Bytes) noexcept {
  void* first = nullptr;
  size_t length = 0;
  // Advice the system takes for private anonymous memory; a refusal leaves
  // the bytes as they were, which no caller relies on.
  if (WholePages(Address, Bytes, first, length)) madvise(first, length, MADV_DONTNEED);
}

void* AllocatePages(size_t Bytes, bool Populate) noexcept {
  if (Bytes == 0) return nullptr;
  const bool large = Bytes % LargePageBytes == 0;
  // A large block is cut out of a mapping one large page longer, so that
  // it starts on a large page boundary.
  const size_t mapped = large ? Bytes + LargePageBytes : Bytes;
  void* address = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  if (!large) {
    if (Populate) PopulateAligned(address, Bytes);
    return address;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  const uintptr_t aligned = (start + LargePageBytes - 1) & ~uintptr_t(LargePageBytes - 1);
  const size_t head = aligned - start;
  const size_t tail = mapped - head - Bytes;
  if (head > 0) munmap(address, head);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + Bytes), tail);
#ifdef MADV_HUGEPAGE
  // Advice only: without large pages the block works the same.
  madvise(reinterpret_cast<void*>(aligned), Bytes, MADV_HUGEPAGE);
#endif
  // After the advice, so that the pages populated are large ones.
  if (Populate) PopulateAligned(reinterpret_cast<void*>(aligned), Bytes);
  return reinterpret_cast<void*>(aligned);
}

void FreePages(void* Address, size_t Bytes) noexcept {
  if (Address != nullptr && Bytes > 0) munmap(Address, Bytes);
}

void* AllocateLargePage(bool Populate, bool* Zeroed) noexcept {
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    if (gKeptCount > 0) {
      if (Zeroed != nullptr) *Zeroed = false;
      void* kept = gKept[--gKeptCount];
      gKeptIdle = std::min(gKeptIdle, gKeptCount);
      return kept;
    }
  }
  // The process's memory grows: the kept small blocks go back first, so
  // that they never add to its peak.
  ReleaseKeptSmallBlocks();
  void* fresh = AllocatePages(LargePageBytes, Populate);
  if (Zeroed != nullptr) *Zeroed = fresh != nullptr;
  return fresh;
}

void FreeLargePage(void* Address) noexcept {
  if (Address == nullptr) return;
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    if (gKeptCount < kKeptMax) {
      gKept[gKeptCount++] = Address;
      return;
    }
  }
  FreePages(Address, LargePageBytes);
}

size_t KeptLargePages() noexcept {
  TWYVLockGuard<TWYVMutex> lock(gKeptLock);
  return gKeptCount;
}

void ReleaseKeptLargePages() noexcept {
  void* kept[kKeptMax];
  size_t count;
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    count = gKeptCount;
    for (size_t i = 0; i < count; ++i) kept[i] = gKept[i];
    gKeptCount = 0;
    gKeptIdle = 0;
  }
  for (size_t i = 0; i < count; ++i) FreePages(kept[i], LargePageBytes);
}

size_t ReleaseIdleKeptLargePages() noexcept {
  void* idle[kKeptMax];
  size_t count;
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    count = gKeptIdle;
    for (size_t i = 0; i < count; ++i) idle[i] = gKept[i];
    // The blocks kept since stay, in their order, for the next call to judge.
    for (size_t i = count; i < gKeptCount; ++i) gKept[i - count] = gKept[i];
    gKeptCount -= count;
    gKeptIdle = gKeptCount;
  }
  for (size_t i = 0; i < count; ++i) FreePages(idle[i], LargePageBytes);
  return count;
}

void* AllocateSmallBlock() noexcept {
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    if (gKeptSmallCount > 0) return gKeptSmall[--gKeptSmallCount];
  }
  return AllocatePages(SmallBlockBytes);
}

void FreeSmallBlock(void* Address) noexcept {
  if (Address == nullptr) return;
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    if (gKeptSmallCount < kKeptSmallMax) {
      gKeptSmall[gKeptSmallCount++] = Address;
      return;
    }
  }
  FreePages(Address, SmallBlockBytes);
}

size_t KeptSmallBlocks() noexcept {
  TWYVLockGuard<TWYVMutex> lock(gKeptLock);
  return gKeptSmallCount;
}

void ReleaseKeptSmallBlocks() noexcept {
  void* kept[kKeptSmallMax];
  size_t count;
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    count = gKeptSmallCount;
    for (size_t i = 0; i < count; ++i) kept[i] = gKeptSmall[i];
    gKeptSmallCount = 0;
  }
  for (size_t i = 0; i < count; ++i) FreePages(kept[i], SmallBlockBytes);
}

}  // namespace wyv::platform
