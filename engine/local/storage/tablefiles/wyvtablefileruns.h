// The file bytes of a small-buffer table file kept in page-sized runs: a
// second tier under the cache of buffer objects. A rows file of 27-byte
// rows caches each row as an object of about 250 bytes; the same budget
// held as runs of the file's own bytes keeps ten times the rows, and a row
// the object tier has given up is taken back from its run by a copy
// instead of a read of the file.
//
// What a run holds is exactly what the file held when it was read: the
// manager drops the runs a write of its own covers (before the write), and
// every run when it drops its cache (another session's change found, a
// rollback, a reopen, an emptied or restored file). A buffer the object
// tier holds is always newer than its run and is never looked up there.
//
// The runs' memory is whole pages from the system, each run on pages of
// its own (RunBytes rounded up to 4 KiB, what the budget counts): a run
// whose memory is given back (a lower limit) returns its pages to the
// system at once. A share of 2 MiB or more lies in large pages taken from
// the process's kept ones first and kept again when the file lets go
// (platform/wyvpagealloc.h), so that the runs of a table opened again use
// the memory its closed caches left; a smaller share takes plain pages,
// backed as its runs fill them. Runs on the heap stayed resident there
// after they were freed, beside the memory of the cache that had asked
// for it back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace wyv {

class TWYVTableFileRuns {
 public:
  // Runs of RunBuffers() buffers of BufferSize bytes, as many as
  // BudgetBytes pays for at SlotBytes() each (at least two); none (not
  // Configured) for a budget of 0. Drops every run and gives back their
  // memory. A read fills at most half of MaxRuns() at once, so that it
  // never evicts a run it is filling.
  void Configure(int32_t BufferSize, int64_t BudgetBytes);
  bool Configured() const noexcept { return FBufferSize > 0; }
  int32_t BufferSize() const noexcept { return FBufferSize; }
  // Buffers per run: as many as fill 4,096 bytes, at least one.
  int32_t RunBuffers() const noexcept { return FRunBuffers; }
  int32_t MaxRuns() const noexcept { return FMaxRuns; }
  int32_t RunBytes() const noexcept { return FRunBytes; }
  // The memory one run takes: RunBytes rounded up to whole 4 KiB pages.
  int32_t SlotBytes() const noexcept { return FSlotBytes; }
  // The runs whose memory may be held: MaxRuns, more while another file
  // lends its unused budget, or fewer (never below MaxRuns less
  // LendableRuns) while another file's cache borrows from this share.
  // The limit moves in whole stretches of ChunkSlots from MaxRuns (Runs
  // rounded towards MaxRuns above it, away from it below: never above
  // Runs). Lowering it gives back the memory of stretches of slots, each
  // at once (its runs dropped whatever their recency), the stretch of a
  // free slot first, then the least recently used run's, until at most the
  // limit is held; a run reserved and not yet filled stops that (it is
  // never dropped from under a read). Memory given back a slot at a time
  // cost a call and a flush of every processor's address cache per slot
  // (and split the block's large pages): an index cache that grew a page
  // at a time past its share gave back a run per page.
  void SetLimit(int32_t Runs) noexcept;
  int32_t Limit() const noexcept { return FLimit; }
  // Slots a lower limit gives back at once: the largest power of two up to
  // a sixteenth of MaxRuns and the slots of a block (1 below 32 runs).
  int32_t ChunkSlots() const noexcept { return FChunkSlots; }
  // Stretches of memory given back since Configure.
  int64_t GiveBacks() const noexcept { return FGiveBacks; }
  // The runs of the share another file's cache may borrow: all but a
  // quarter of MaxRuns, the runs one read takes (up to 64 KiB, at most half
  // of MaxRuns) and two.
  int32_t LendableRuns() const noexcept { return FLendableRuns; }
  // The run index that holds buffer Number (from 1).
  int32_t RunOf(int32_t Number) const noexcept { return (Number - 1) / FRunBuffers; }
  int32_t FirstNumberOf(int32_t Run) const noexcept { return Run * FRunBuffers + 1; }

  // The bytes of buffer Number when a filled run holds them (the run
  // becomes the most recently used), else nullptr. The run last found is
  // remembered with its first number, count and bytes: a walk asks for
  // every buffer of a run in turn, and the lookup's two divisions (run of
  // a number, block of a slot) cost more than the rest of it.
  const uint8_t* Find(int32_t Number) noexcept {
    const uint32_t within = uint32_t(Number) - uint32_t(FFoundFirst);
    if (within < uint32_t(FFoundCount) && FFirst == FFoundSlot) return FFoundBytes + int64_t(within) * FBufferSize;
    return FindSlow(Number);
  }
  // As Find, and in Rest how many buffers the run holds from Number on
  // (0 when none does).
  const uint8_t* FindFollowing(int32_t Number, int32_t& Rest) noexcept {
    const uint8_t* bytes = Find(Number);
    Rest = bytes != nullptr ? FFoundFirst + FFoundCount - Number : 0;
    return bytes;
  }
  // Whether Run is filled (nothing changes).
  bool Holds(int32_t Run) const noexcept;
  // Whether Run is reserved and not yet filled (nothing changes).
  bool Reserved(int32_t Run) const noexcept;
  // Whether a filled run holds buffer Number (nothing changes).
  bool HoldsBuffer(int32_t Number) const noexcept;
  // The bytes of buffer Number when a filled run holds them, else nullptr;
  // nothing changes (the run's recency and the run Find remembers stay).
  const uint8_t* Peek(int32_t Number) const noexcept;
  // Room for Run's bytes (RunBuffers() buffers), taken from the least
  // recently used run when all are in use; std::bad_alloc when the system
  // gives no block of pages. Not found until Fill; a run reserved and not
  // filled must be given up with Abandon. Run must be neither filled nor
  // reserved.
  uint8_t* Reserve(int32_t Run);
  // Run now holds its first Count buffers (1 .. RunBuffers()).
  void Fill(int32_t Run, int32_t Count) noexcept;
  void Abandon(int32_t Run) noexcept;
  // Drops the runs that hold any of the buffers First..Last.
  void Drop(int32_t First, int32_t Last) noexcept;
  // Drops every run (their memory is kept for the next ones).
  void Clear() noexcept;
  // Bytes the runs' memory takes (what the budget counts).
  int64_t BytesHeld() const noexcept { return int64_t(FAllocated) * FSlotBytes; }
  int32_t FilledRuns() const noexcept { return FFilled; }

 private:
  static constexpr int32_t kNone = -1;
  struct TSlot {
    int32_t Run = kNone;
    int32_t Count = 0;  // buffers held; 0 while reserved
    int32_t Prev = kNone;
    int32_t Next = kNone;
    bool Backed = false;  // has its memory (on the recency or free list)
  };
  // A block of pages from the system: platform::AllocatePages of Bytes,
  // (Bytes 0) platform::AllocateLargePage, or (Bytes
  // platform::SmallBlockBytes) platform::AllocateSmallBlock.
  struct TBlockFree {
    size_t Bytes = 0;
    void operator()(uint8_t* P) const noexcept;
  };
  using TBlock = std::unique_ptr<uint8_t[], TBlockFree>;
  uint8_t* SlotMemory(int32_t Slot) const noexcept {
    return FBlocks[size_t(Slot / FSlotsPerBlock)].get() + int64_t(Slot % FSlotsPerBlock) * FSlotBytes;
  }
  // Backs slot Slot with memory (its block made when it is the first of
  // its block to need it).
  void TakeMemory(int32_t Slot);
  // Gives back the memory of Slot's stretch (ChunkSlots slots within its
  // block), dropping the runs it holds; false (nothing changed) when one of
  // them is reserved.
  bool GiveChunkBack(int32_t Slot) noexcept;
  const uint8_t* FindSlow(int32_t Number) noexcept;
  // Forgets the run Find remembers (its slot released or refilled).
  void ForgetFound() noexcept {
    FFoundSlot = kNone;
    FFoundFirst = 0;
    FFoundCount = 0;
    FFoundBytes = nullptr;
  }
  void Unlink(int32_t Slot) noexcept;
  void LinkFirst(int32_t Slot) noexcept;
  void Release(int32_t Slot) noexcept;

  int32_t FBufferSize = 0;
  int32_t FRunBuffers = 1;
  int32_t FRunBytes = 0;
  int32_t FSlotBytes = 0;
  int32_t FSlotsPerBlock = 1;
  int32_t FChunkSlots = 1;
  int64_t FGiveBacks = 0;
  bool FLargeBlocks = false;
  int32_t FMaxRuns = 0;
  int32_t FLendableRuns = 0;
  int32_t FLimit = 0;
  int32_t FFilled = 0;
  // Slots that have their memory (FSlotBytes each).
  int32_t FAllocated = 0;
  // The blocks of slots' memory, slot s in block s / FSlotsPerBlock; a
  // slot without memory has its pages given back.
  std::vector<TBlock> FBlocks;
  // Run index -> slot (kNone: not held); grown to the highest run held.
  std::vector<int32_t> FSlotOfRun;
  std::vector<TSlot> FSlots;
  // Slots on the recency list (filled and reserved runs), most recent first.
  int32_t FFirst = kNone;
  int32_t FLast = kNone;
  // Slots holding no run, with their memory.
  std::vector<int32_t> FFree;
  // Slots whose memory was given back (or never taken). Both lists keep
  // room for every slot, so that moving a slot to them never allocates.
  std::vector<int32_t> FEmpty;
  // The run Find answered last: its slot, first buffer number, buffers
  // held and bytes (count 0: none). Valid while the slot holds that run.
  int32_t FFoundSlot = kNone;
  int32_t FFoundFirst = 0;
  int32_t FFoundCount = 0;
  const uint8_t* FFoundBytes = nullptr;
};

}  // namespace wyv
