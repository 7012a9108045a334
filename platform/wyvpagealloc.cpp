#include "platform/wyvpagealloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/wyvmutex.h"

namespace wyv::platform {

namespace {
constinit TWYVMutex gKeptLock;

// Freed blocks of one size kept for the next caller, a stack taken from and
// kept on its top (a fixed array: keeping one allocates nothing), all of
// them under gKeptLock.
template <size_t Bytes, size_t Max>
struct TKeptBlocks {
  void* Blocks[Max] WYV_GUARDED_BY(gKeptLock) = {};
  size_t Count WYV_GUARDED_BY(gKeptLock) = 0;
  // Count as last set under the lock: a look that finds none kept takes no
  // lock.
  std::atomic<size_t> Shown{0};

  void SetCount(size_t Value) noexcept WYV_REQUIRES(gKeptLock) {
    Count = Value;
    Shown.store(Value, std::memory_order_relaxed);
  }

  // Keeps a freed block while fewer than Max are, else gives it back.
  void Free(void* Address) noexcept WYV_EXCLUDES(gKeptLock) {
    if (Address == nullptr) return;
    {
      TWYVLockGuard<TWYVMutex> lock(gKeptLock);
      if (Count < Max) {
        Blocks[Count] = Address;
        SetCount(Count + 1);
        return;
      }
    }
    FreePages(Address, Bytes);
  }

  size_t Kept() noexcept WYV_EXCLUDES(gKeptLock) {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    return Count;
  }

  // Takes the First kept blocks (those at the bottom) off the stack into
  // Out, the rest moving down in their order; the caller frees them with
  // FreeTaken once the lock is let go.
  void TakeBottom(size_t First, void* (&Out)[Max]) noexcept WYV_REQUIRES(gKeptLock) {
    for (size_t i = 0; i < First; ++i) Out[i] = Blocks[i];
    for (size_t i = First; i < Count; ++i) Blocks[i - First] = Blocks[i];
    SetCount(Count - First);
  }

  static void FreeTaken(void* const (&Taken)[Max], size_t Number) noexcept {
    for (size_t i = 0; i < Number; ++i) FreePages(Taken[i], Bytes);
  }

  // Gives every kept block back to the system.
  void ReleaseAll() noexcept WYV_EXCLUDES(gKeptLock) {
    void* taken[Max];
    size_t count;
    {
      TWYVLockGuard<TWYVMutex> lock(gKeptLock);
      count = Count;
      TakeBottom(count, taken);
    }
    FreeTaken(taken, count);
  }
};

constexpr size_t kKeptMax = LargePageCacheBytes / LargePageBytes;
constinit TKeptBlocks<LargePageBytes, kKeptMax> gKept;
// The fewest blocks kept at once since the last ReleaseIdleKeptLargePages:
// blocks are taken from the top and kept on it, so the bottom gKeptIdle
// are those kept all along since then.
constinit size_t gKeptIdle WYV_GUARDED_BY(gKeptLock) = 0;
constinit TKeptBlocks<SmallBlockBytes, SmallBlockCacheBytes / SmallBlockBytes> gKeptSmall;
constinit std::atomic<PageReclaimer*> gReclaimer{nullptr};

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

void SetPageReclaimer(PageReclaimer* Reclaimer) noexcept { gReclaimer.store(Reclaimer, std::memory_order_release); }

void* AllocateLargePage(bool Populate, bool* Zeroed) noexcept {
  PageReclaimer* reclaimer = gReclaimer.load(std::memory_order_acquire);
  for (;;) {
    {
      TWYVLockGuard<TWYVMutex> lock(gKeptLock);
      if (gKept.Count > 0) {
        if (Zeroed != nullptr) *Zeroed = false;
        gKept.SetCount(gKept.Count - 1);
        void* kept = gKept.Blocks[gKept.Count];
        gKeptIdle = std::min(gKeptIdle, gKept.Count);
        return kept;
      }
    }
    // What a higher layer holds for reuse goes before the process grows.
    if (reclaimer == nullptr || !reclaimer->ReclaimPages()) break;
  }
  // The process's memory grows: the kept small blocks go back first, so
  // that they never add to its peak.
  ReleaseKeptSmallBlocks();
  void* fresh = AllocatePages(LargePageBytes, Populate);
  if (Zeroed != nullptr) *Zeroed = fresh != nullptr;
  return fresh;
}

void FreeLargePage(void* Address) noexcept { gKept.Free(Address); }

size_t KeptLargePages() noexcept { return gKept.Kept(); }

void ReleaseKeptLargePages() noexcept {
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    gKeptIdle = 0;
  }
  gKept.ReleaseAll();
}

size_t ReleaseIdleKeptLargePages() noexcept {
  // None kept: none idle either (gKeptIdle never passes the count).
  if (gKept.Shown.load(std::memory_order_relaxed) == 0) return 0;
  void* idle[kKeptMax];
  size_t count;
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptLock);
    count = gKeptIdle;
    // The blocks kept since stay, in their order, for the next call to judge.
    gKept.TakeBottom(count, idle);
    gKeptIdle = gKept.Count;
  }
  gKept.FreeTaken(idle, count);
  return count;
}

void* AllocateSmallBlock() noexcept {
  PageReclaimer* reclaimer = gReclaimer.load(std::memory_order_acquire);
  for (;;) {
    {
      TWYVLockGuard<TWYVMutex> lock(gKeptLock);
      if (gKeptSmall.Count > 0) {
        gKeptSmall.SetCount(gKeptSmall.Count - 1);
        return gKeptSmall.Blocks[gKeptSmall.Count];
      }
    }
    if (reclaimer == nullptr || !reclaimer->ReclaimPages()) break;
  }
  return AllocatePages(SmallBlockBytes);
}

void FreeSmallBlock(void* Address) noexcept { gKeptSmall.Free(Address); }

size_t KeptSmallBlocks() noexcept { return gKeptSmall.Kept(); }

void ReleaseKeptSmallBlocks() noexcept { gKeptSmall.ReleaseAll(); }

}  // namespace wyv::platform
