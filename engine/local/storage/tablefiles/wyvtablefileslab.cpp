// TWYVTableFileSlab: blocks by pointer bump and a free list.
#include "engine/local/storage/tablefiles/wyvtablefileslab.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "engine/foundation/threads/wyvsync.h"
#include "platform/wyvpagealloc.h"

namespace wyv {

namespace {
// The first slab's bytes; each next one doubles up to the largest.
constexpr size_t kFirstSlabBytes = size_t(64) << 10;
constexpr size_t kLargestSlabBytes = platform::LargePageBytes;
// Shrink gives back every slab without a live block, however little was
// freed since its last walk, once at most one block in this many lives.
constexpr size_t kFewLiveShare = 8;

// The heap slabs kept for the next slab objects: one stack per size from
// the first slab's up to the largest heap one (64 KiB .. 1 MiB), at most
// kKeptPerSize each (under 8 MiB in all), every one aligned to the largest
// block alignment so that any slab object may take it.
constexpr size_t kKeptSizes = 5;
constexpr size_t kKeptPerSize = 4;
constexpr size_t kKeptAlignment = 64;
static_assert((kFirstSlabBytes << kKeptSizes) == kLargestSlabBytes);

struct TKeptHeapSlabs {
  TWYVMutex Lock;
  uint8_t* Slabs[kKeptSizes][kKeptPerSize] WYV_GUARDED_BY(Lock) = {};
  size_t Count[kKeptSizes] WYV_GUARDED_BY(Lock) = {};
  // The fewest kept at once since the last ReleaseIdleHeapSlabs: slabs are
  // taken from the top of a stack and kept on it, so the bottom Idle[k]
  // stayed kept all along since then.
  size_t Idle[kKeptSizes] WYV_GUARDED_BY(Lock) = {};
  // The sum of Count as last changed under the lock: a statement's end
  // that finds none kept takes no lock.
  std::atomic<size_t> Kept{0};
};
constinit TKeptHeapSlabs gKeptHeapSlabs;
constinit std::atomic<int64_t> gHeapSlabsReused{0};

// The stack of the kept size Bytes, kKeptSizes when Bytes is none of them.
size_t KeptSizeIndex(size_t Bytes) noexcept {
  for (size_t k = 0; k < kKeptSizes; ++k)
    if (Bytes == kFirstSlabBytes << k) return k;
  return kKeptSizes;
}

uint8_t* TakeKeptHeapSlab(size_t Bytes) noexcept {
  const size_t k = KeptSizeIndex(Bytes);
  if (k == kKeptSizes) return nullptr;
  TWYVLockGuard<TWYVMutex> lock(gKeptHeapSlabs.Lock);
  size_t& count = gKeptHeapSlabs.Count[k];
  if (count == 0) return nullptr;
  uint8_t* slab = gKeptHeapSlabs.Slabs[k][--count];
  gKeptHeapSlabs.Idle[k] = std::min(gKeptHeapSlabs.Idle[k], count);
  gKeptHeapSlabs.Kept.fetch_sub(1, std::memory_order_relaxed);
  return slab;
}

void FreeKeptSizeSlab(uint8_t* P) noexcept { ::operator delete[](P, std::align_val_t(kKeptAlignment)); }

void KeepHeapSlab(uint8_t* P, size_t Bytes) noexcept {
  const size_t k = KeptSizeIndex(Bytes);
  if (k < kKeptSizes) {
    TWYVLockGuard<TWYVMutex> lock(gKeptHeapSlabs.Lock);
    size_t& count = gKeptHeapSlabs.Count[k];
    if (count < kKeptPerSize) {
      gKeptHeapSlabs.Slabs[k][count++] = P;
      gKeptHeapSlabs.Kept.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  FreeKeptSizeSlab(P);
}
}  // namespace

void TWYVTableFileSlab::TSlabFree::operator()(uint8_t* P) const noexcept {
  if (PageBytes > 0)
    platform::FreeLargePage(P);
  else if (KeptBytes > 0)
    KeepHeapSlab(P, KeptBytes);
  else
    ::operator delete[](P, Alignment);
}

size_t TWYVTableFileSlab::KeptHeapSlabs() noexcept {
  TWYVLockGuard<TWYVMutex> lock(gKeptHeapSlabs.Lock);
  size_t kept = 0;
  for (size_t k = 0; k < kKeptSizes; ++k) kept += gKeptHeapSlabs.Count[k];
  return kept;
}

int64_t TWYVTableFileSlab::HeapSlabsReused() noexcept { return gHeapSlabsReused.load(std::memory_order_relaxed); }

size_t TWYVTableFileSlab::ReleaseIdleHeapSlabs() noexcept {
  // None kept: none idle either (a stack's idle ones are at its bottom).
  if (gKeptHeapSlabs.Kept.load(std::memory_order_relaxed) == 0) return 0;
  uint8_t* idle[kKeptSizes * kKeptPerSize];
  size_t released = 0;
  {
    TWYVLockGuard<TWYVMutex> lock(gKeptHeapSlabs.Lock);
    for (size_t k = 0; k < kKeptSizes; ++k) {
      uint8_t** slabs = gKeptHeapSlabs.Slabs[k];
      size_t& count = gKeptHeapSlabs.Count[k];
      const size_t first = gKeptHeapSlabs.Idle[k];
      for (size_t i = 0; i < first; ++i) idle[released++] = slabs[i];
      for (size_t i = first; i < count; ++i) slabs[i - first] = slabs[i];
      count -= first;
      gKeptHeapSlabs.Idle[k] = count;
    }
    gKeptHeapSlabs.Kept.fetch_sub(released, std::memory_order_relaxed);
  }
  // Back to the heap once the lock is let go.
  for (size_t i = 0; i < released; ++i) FreeKeptSizeSlab(idle[i]);
  return released;
}

TWYVTableFileSlab* TWYVTableFileSlab::Create(size_t BlockSize, size_t Alignment) {
  return new TWYVTableFileSlab(BlockSize, Alignment);
}

TWYVTableFileSlab::TWYVTableFileSlab(size_t BlockSize, size_t Alignment) noexcept
    : FAlignment(std::clamp<size_t>(Alignment, sizeof(void*), 64)) {
  // A free block holds the list's link.
  const size_t size = std::max(BlockSize, sizeof(TFreeBlock));
  FBlockSize = (size + FAlignment - 1) / FAlignment * FAlignment;
}

void TWYVTableFileSlab::Grow() {
  const size_t wanted = std::min(kLargestSlabBytes, kFirstSlabBytes << std::min<size_t>(FSlabs.size(), 8));
  const size_t bytes = std::max(wanted / FBlockSize, size_t(1)) * FBlockSize;
  if (FSlabs.size() == FSlabs.capacity()) FSlabs.reserve(std::max<size_t>(8, FSlabs.size() * 2));
  std::unique_ptr<uint8_t[], TSlabFree> slab(nullptr, TSlabFree{std::align_val_t(FAlignment)});
  // The largest slabs come as whole large pages from the system (aligned
  // beyond any block's alignment, zero-filled: a block fresh from them
  // needs no clearing); the heap serves the smaller ones (a cache that is
  // made and dropped again and again reuses its memory) and whenever the
  // system refuses. A slab is made when the last one is full: from the
  // second on, its pages are backed at once (the cache is filling) instead
  // of faulting in one by one.
  // A large slab freed by any cache may come back here (see
  // platform::AllocateLargePage): backed already, its bytes not zero.
  bool zeroed = false;
  if (wanted == kLargestSlabBytes && bytes <= wanted)
    if (void* pages = platform::AllocateLargePage(true, &zeroed))
      slab = std::unique_ptr<uint8_t[], TSlabFree>(static_cast<uint8_t*>(pages),
                                                   TSlabFree{std::align_val_t(FAlignment), wanted});
  FCursorZeroed = slab != nullptr && zeroed;
  // A heap slab of a kept size: a kept one when there is one (backed
  // already, its bytes as its last user left them), else a fresh one that
  // goes to the kept ones when freed.
  if (slab == nullptr && wanted < kLargestSlabBytes && bytes <= wanted) {
    const TSlabFree free{std::align_val_t(kKeptAlignment), 0, wanted};
    if (uint8_t* kept = TakeKeptHeapSlab(wanted)) {
      slab = std::unique_ptr<uint8_t[], TSlabFree>(kept, free);
      gHeapSlabsReused.fetch_add(1, std::memory_order_relaxed);
    } else {
      slab = std::unique_ptr<uint8_t[], TSlabFree>(
          static_cast<uint8_t*>(::operator new[](wanted, std::align_val_t(kKeptAlignment))), free);
      if (!FSlabs.empty()) platform::PopulatePages(slab.get(), bytes);
    }
  }
  if (slab == nullptr) {
    slab = std::unique_ptr<uint8_t[], TSlabFree>(
        static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(FAlignment))),
        TSlabFree{std::align_val_t(FAlignment)});
    if (!FSlabs.empty()) platform::PopulatePages(slab.get(), bytes);
  }
  FCursor = slab.get();
  FEnd = FCursor + bytes;
  FSlabs.push_back(std::move(slab));
}

void* TWYVTableFileSlab::Allocate(bool* Zeroed) {
  void* block;
  bool zeroed = false;
  if (FFree != nullptr) {
    block = FFree;
    FFree = FFree->Next;
  } else {
    if (FCursor == FEnd) Grow();
    block = FCursor;
    FCursor += FBlockSize;
    zeroed = FCursorZeroed;
  }
  if (Zeroed != nullptr) *Zeroed = zeroed;
  ++FLive;
  return block;
}

void TWYVTableFileSlab::Free(void* Block) noexcept {
  if (Block == nullptr) return;
  auto* free = static_cast<TFreeBlock*>(Block);
  free->Next = FFree;
  FFree = free;
  ++FFreedSinceShrink;
  if (--FLive == 0 && FReleased) delete this;
}

size_t TWYVTableFileSlab::Shrink() noexcept {
  if (FLive == 0 && !FSlabs.empty()) {
    // No block lives: every slab goes, the newest too, however little was
    // freed since the last walk (a cache emptied by its trim).
    size_t bytes = 0;
    for (const auto& slab : FSlabs) bytes += slab.get_deleter().PageBytes + slab.get_deleter().KeptBytes;
    FFree = nullptr;
    FCursor = nullptr;
    FEnd = nullptr;
    FCursorZeroed = false;
    FFreedSinceShrink = 0;
    FSlabs.clear();
    return bytes;
  }
  if (FFreedSinceShrink == 0) return 0;
  // The blocks each slab holds (the bump pointer's, the newest: those it
  // handed out; none is the bump pointer's after the newest went), 0 for a
  // slab of no size this object knows (a heap one of an odd size, kept
  // until the object goes).
  const size_t newest = FCursor != nullptr ? FSlabs.size() - 1 : FSlabs.size();
  const auto bytesOf = [&](size_t I) { return FSlabs[I].get_deleter().PageBytes + FSlabs[I].get_deleter().KeptBytes; };
  const auto blocksOf = [&](size_t I) -> size_t {
    if (bytesOf(I) == 0) return 0;
    if (I == newest) return FCursor == nullptr ? 0 : size_t(FCursor - FSlabs[I].get()) / FBlockSize;
    return bytesOf(I) / FBlockSize;
  };
  size_t held = 0;
  for (size_t i = 0; i < FSlabs.size(); ++i) held += blocksOf(i);
  // Few blocks left live (a trim that left a file kept in memory a header
  // and a row in use): every slab without one goes, the heap ones and the
  // newest too, however little was freed; else only after ShrinkStepBytes,
  // and only the page slabs but the newest.
  const bool fewLive = FLive * kFewLiveShare <= held;
  if (!fewLive && FFreedSinceShrink * FBlockSize < ShrinkStepBytes) return 0;
  FFreedSinceShrink = 0;
  // The slabs that may go, by address, with the count of their free
  // blocks.
  struct TWalkSlab {
    uintptr_t Base;
    size_t Bytes;
    size_t Index;
    size_t Free;
  };
  std::vector<TWalkSlab> walked;
  for (size_t i = 0; i < FSlabs.size(); ++i) {
    const bool page = FSlabs[i].get_deleter().PageBytes == kLargestSlabBytes;
    if (bytesOf(i) > 0 && (fewLive || (page && i != newest)))
      walked.push_back({reinterpret_cast<uintptr_t>(FSlabs[i].get()), bytesOf(i), i, 0});
  }
  if (walked.empty()) return 0;
  std::sort(walked.begin(), walked.end(), [](const TWalkSlab& A, const TWalkSlab& B) { return A.Base < B.Base; });
  // Blocks freed one after the other mostly lie in one slab: the slab of
  // the block before is tried first.
  TWalkSlab* last = nullptr;
  const auto slabOf = [&](const void* Block) -> TWalkSlab* {
    const uintptr_t at = reinterpret_cast<uintptr_t>(Block);
    if (last != nullptr && at >= last->Base && at < last->Base + last->Bytes) return last;
    auto it = std::upper_bound(walked.begin(), walked.end(), at,
                               [](uintptr_t Value, const TWalkSlab& S) { return Value < S.Base; });
    if (it == walked.begin()) return nullptr;
    --it;
    if (at >= it->Base + it->Bytes) return nullptr;
    last = &*it;
    return last;
  };
  for (TFreeBlock* f = FFree; f != nullptr; f = f->Next)
    if (TWalkSlab* w = slabOf(f)) ++w->Free;
  std::vector<bool> empty(FSlabs.size(), false);
  size_t emptyCount = 0, bytes = 0;
  for (const TWalkSlab& w : walked)
    if (w.Free == blocksOf(w.Index)) {
      empty[w.Index] = true;
      ++emptyCount;
      bytes += w.Bytes;
    }
  if (emptyCount == 0) return 0;
  for (TFreeBlock** link = &FFree; *link != nullptr;) {
    const TWalkSlab* w = slabOf(*link);
    if (w != nullptr && empty[w->Index])
      *link = (*link)->Next;
    else
      link = &(*link)->Next;
  }
  if (newest < FSlabs.size() && empty[newest]) {
    FCursor = nullptr;
    FEnd = nullptr;
    FCursorZeroed = false;
  }
  // The slabs keep their order (the newest, while it stays, last).
  size_t kept = 0;
  for (size_t i = 0; i < FSlabs.size(); ++i)
    if (!empty[i]) FSlabs[kept++] = std::move(FSlabs[i]);
  FSlabs.erase(FSlabs.begin() + std::ptrdiff_t(kept), FSlabs.end());
  return bytes;
}

void TWYVTableFileSlab::Release() noexcept {
  FReleased = true;
  if (FLive == 0) delete this;
}

}  // namespace wyv
