// Memory taken from the system by whole pages, for large long-lived blocks
// (the slabs of the table file caches, the memory files' buffers). A block
// of a multiple of LargePageBytes is aligned to it and offered to the
// system's large pages: filling it then faults once per 2 MiB instead of
// once per 4 KiB page, which a bulk insert that makes a cached buffer per
// row feels.
#pragma once

#include <cstddef>

namespace wyv::platform {

// The large page size blocks are aligned to (2 MiB).
inline constexpr size_t LargePageBytes = size_t(2) << 20;

// Bytes of anonymous, zero-filled memory (Bytes a multiple of 4 KiB);
// nullptr when the system refuses. Populate asks the system to back every
// page at once, in one call, instead of faulting them in one by one at
// their first touch (advice only: where it cannot, pages fault as usual);
// for memory about to be filled, where each fault costs far more than the
// page's bytes (under a hypervisor above all).
void* AllocatePages(size_t Bytes, bool Populate = false) noexcept;
// Backs the whole pages within [Address, Address + Bytes) at once, as
// Populate does (advice only; the bytes are unchanged). For heap memory
// about to be filled.
void PopulatePages(void* Address, size_t Bytes) noexcept;
// Gives back a block of AllocatePages of the same Bytes.
void FreePages(void* Address, size_t Bytes) noexcept;
// Gives the memory of the whole pages within [Address, Address + Bytes) of
// a block of AllocatePages back to the system; the block stays mapped, and
// each page reads as zeros (and is backed again) at its next touch. For a
// part of a long-lived block that is no longer needed: freed heap memory
// between blocks still in use stays resident.
void DiscardPages(void* Address, size_t Bytes) noexcept;

// Freed large-page blocks kept for reuse, process-wide (thread-safe), so
// that a cache dropped and another one filling reuse memory already backed
// instead of faulting (and the kernel zeroing) fresh pages: at most
// LargePageCacheBytes are kept; past that a freed block goes back to the
// system.
inline constexpr size_t LargePageCacheBytes = size_t(64) << 20;
// A block of LargePageBytes, aligned to it: a kept one when there is one
// (its bytes as the last user left them; *Zeroed false), else as
// AllocatePages(LargePageBytes, Populate) (zero-filled; *Zeroed true).
// nullptr when the system refuses.
void* AllocateLargePage(bool Populate, bool* Zeroed) noexcept;
// Gives back a block of AllocateLargePage: kept while fewer than
// LargePageCacheBytes are, else returned to the system.
void FreeLargePage(void* Address) noexcept;
// Blocks kept for reuse now.
size_t KeptLargePages() noexcept;
// Returns every kept block to the system.
void ReleaseKeptLargePages() noexcept;
// Returns to the system the kept blocks that stayed kept since the last
// call (no AllocateLargePage took them meanwhile), and answers how many.
// For the end of a statement: what one statement frees, the next one that
// asks takes back already backed (a query run again reuses its result's
// memory), and what no statement asks for again goes back at the next end
// instead of staying resident, idle, under every later statement's peak.
size_t ReleaseIdleKeptLargePages() noexcept;

// The blocks of the caches smaller than a large page (a table file's runs
// under a share below LargePageBytes), short of a large page so that the
// system never backs one with it, and their untouched pages take no
// memory. Freed ones are kept for reuse, process-wide (thread-safe), at
// most SmallBlockCacheBytes of them, so that a small table or result table
// closed and another one opened (a statement's temporary result, once a
// statement) reuse a mapping instead of unmapping it, which flushes the
// address caches of every processor the process ran on. They go back to
// the system before a large block is taken fresh from it (the process
// growing), so that they never add to its peak.
inline constexpr size_t SmallBlockBytes = size_t(1) << 20;
inline constexpr size_t SmallBlockCacheBytes = size_t(4) << 20;
// A block of SmallBlockBytes: a kept one when there is one (its bytes as
// the last user left them), else as AllocatePages(SmallBlockBytes).
// nullptr when the system refuses.
void* AllocateSmallBlock() noexcept;
// Gives back a block of AllocateSmallBlock: kept while fewer than
// SmallBlockCacheBytes are, else returned to the system.
void FreeSmallBlock(void* Address) noexcept;
// Small blocks kept for reuse now.
size_t KeptSmallBlocks() noexcept;
// Returns every kept small block to the system.
void ReleaseKeptSmallBlocks() noexcept;

// Memory a higher layer holds for reuse and can let go when the process
// would otherwise grow (a closed table's cache kept for its next opening).
// AllocateLargePage and AllocateSmallBlock, finding no kept block, ask it
// before they take memory from the system, again while it answers that it
// gave something back; it is asked from any thread, without this layer's
// locks held.
class PageReclaimer {
 public:
  // Gives back (to the kept blocks, through FreeLargePage and
  // FreeSmallBlock) the memory of one of the things held; false when it
  // held nothing.
  virtual bool ReclaimPages() noexcept = 0;

 protected:
  ~PageReclaimer() = default;
};
// Installs the one reclaimer of the process (nullptr: none). Set before
// the threads that allocate start, or by the reclaimer's own first use
// (the pointer is read atomically).
void SetPageReclaimer(PageReclaimer* Reclaimer) noexcept;

}  // namespace wyv::platform
