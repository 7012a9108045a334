// TWYVTableFileSlab: fixed-size blocks for the buffers of one table file's
// cache, carved from slabs of 64 KiB to 2 MiB (those of 2 MiB are whole
// pages from the system, offered to its large pages: a million rows'
// buffers fault a hundred times instead of fifty thousand; the slabs past
// the first are backed in one call when made). The rows file caches a
// buffer per row, so a bulk insert made a buffer object and its image per
// row on the heap (two allocations, and a heap grown ragged by a million of
// them); from a slab each costs a pointer bump or a pop from the free list.
//
// Freed blocks go to a free list and are reused; the slabs stay while any
// block lives. The owner lets go with Release: the slab object deletes
// itself when it is released and its last block is freed, whichever comes
// last, so that a buffer may outlive the manager that made it (a cursor's
// row). Not locked: one thread at a time, as the cache it serves. The
// 2 MiB slabs go back to the process's kept large pages when freed and are
// taken from them first (platform/wyvpagealloc.h); the heap slabs below
// them are kept process-wide too (a few of each size, under a lock) and
// taken by the next slab object's growth: freed to the heap, they lay at
// its top, which the heap gave back to the system at once, so that every
// statement's temporary result grew the heap again and faulted its pages
// in afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wyv {

class TWYVTableFileSlab {
 public:
  // A slab object of blocks of BlockSize bytes (rounded up to Alignment),
  // each aligned to Alignment (a power of two from 8 to 64). Freed by
  // Release and Free, never by delete.
  static TWYVTableFileSlab* Create(size_t BlockSize, size_t Alignment);
  TWYVTableFileSlab(const TWYVTableFileSlab&) = delete;
  TWYVTableFileSlab& operator=(const TWYVTableFileSlab&) = delete;

  // Bytes of each block.
  size_t BlockSize() const noexcept { return FBlockSize; }
  size_t Alignment() const noexcept { return FAlignment; }
  // A block (its bytes undefined); std::bad_alloc when no slab can be had.
  // Zeroed, when given, tells whether the block is known to hold zero
  // bytes only (never written since the system gave its pages).
  void* Allocate(bool* Zeroed = nullptr);
  // Gives a block of this slab object back; deletes the object when it was
  // the last one and the owner has let go.
  void Free(void* Block) noexcept;
  // The owner lets go; deletes the object at once when no block lives.
  void Release() noexcept;
  // Gives every page slab (but the newest) whose blocks are all free back
  // to the process's kept large pages (platform::FreeLargePage), their
  // blocks taken off the free list; answers the bytes given back. A walk of
  // the free list: the call does nothing unless at least ShrinkStepBytes
  // were freed since the last one that walked it. For a cache trimmed back
  // to its budget after a large transaction: the memory it no longer needs
  // serves the next cache that fills instead of staying with this one.
  // With no block live, every slab goes at once (the newest and the heap
  // slabs too, these to the kept heap slabs), without the walk: a cache
  // its trim emptied holds no memory of its own until it makes a buffer
  // again (answered: the bytes of the large and kept-size slabs). With at
  // most one block in kFewLiveShare (8) of those the slabs hold live, the
  // walk comes once anything was freed, and every slab left without a live
  // block goes, the heap ones and the newest too: a few blocks still in use
  // (a file's header, a row a statement holds) do not keep the slabs of a
  // whole transaction's buffers.
  static constexpr size_t ShrinkStepBytes = size_t(16) << 20;
  size_t Shrink() noexcept;
  // Heap slabs kept process-wide for the next slab objects (tests read
  // it), and how many Grow took from them since the process started.
  static size_t KeptHeapSlabs() noexcept;
  static int64_t HeapSlabsReused() noexcept;
  // Gives back to the heap the kept heap slabs that stayed kept since the
  // last call (no slab object took them meanwhile), and answers how many;
  // for the end of a statement, beside platform::ReleaseIdleKeptLargePages:
  // a statement's result dropped and the next one's filling reuse them,
  // and what no statement takes again goes at the next end.
  static size_t ReleaseIdleHeapSlabs() noexcept;
  // Blocks handed out and not freed.
  size_t LiveBlocks() const noexcept { return FLive; }
  // Slabs taken from the heap so far (they are kept until the object goes).
  size_t SlabCount() const noexcept { return FSlabs.size(); }

 private:
  TWYVTableFileSlab(size_t BlockSize, size_t Alignment) noexcept;
  ~TWYVTableFileSlab() = default;
  void Grow();

  // A slab from the heap, or (the largest ones) whole pages from the
  // system, aligned to a large page (see platform/wyvpagealloc.h).
  struct TSlabFree {
    std::align_val_t Alignment;
    size_t PageBytes = 0;  // 0: from the heap; else a large page (platform::FreeLargePage)
    size_t KeptBytes = 0;  // a heap slab of one of the kept sizes: offered to the kept ones
    void operator()(uint8_t* P) const noexcept;
  };
  struct TFreeBlock {
    TFreeBlock* Next;
  };
  size_t FBlockSize;
  size_t FAlignment;
  std::vector<std::unique_ptr<uint8_t[], TSlabFree>> FSlabs;
  uint8_t* FCursor = nullptr;  // bump pointer in the newest slab
  uint8_t* FEnd = nullptr;
  bool FCursorZeroed = false;  // the newest slab is pages fresh from the system
  TFreeBlock* FFree = nullptr;
  size_t FLive = 0;
  size_t FFreedSinceShrink = 0;  // blocks
  bool FReleased = false;
};

}  // namespace wyv
