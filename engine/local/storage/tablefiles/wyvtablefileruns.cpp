// Page-sized runs of a table file's bytes under the buffer cache: a direct
// lookup by run index, a recency list through slot indices, eviction from
// its tail in constant time.
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"

#include <algorithm>
#include <new>

#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "platform/wyvpagealloc.h"

namespace wyv {

namespace {
constexpr int32_t kRunTargetBytes = 4096;
constexpr int32_t kPageBytes = 4096;
// The block of a share below a large page: its untouched pages take no
// memory, and it is short of a large page, so that it is never backed by
// one (platform::AllocateSmallBlock, the process's kept ones first).
constexpr int64_t kSmallBlockBytes = int64_t(platform::SmallBlockBytes);
// A read takes at most half the runs (see TWYVTableFileManager::ReadRuns),
// so that it never evicts a run it is filling.
constexpr int32_t kMinRuns = 2;
// A lower limit gives memory back in stretches of about this share of the
// runs (see SetLimit).
constexpr int32_t kChunksPerShare = 16;
}  // namespace

void TWYVTableFileRuns::TBlockFree::operator()(uint8_t* P) const noexcept {
  if (Bytes == 0)
    platform::FreeLargePage(P);
  else if (Bytes == platform::SmallBlockBytes)
    platform::FreeSmallBlock(P);
  else
    platform::FreePages(P, Bytes);
}

void TWYVTableFileRuns::Configure(int32_t BufferSize, int64_t BudgetBytes) {
  Clear();
  ForgetFound();
  FSlots.clear();
  FFree.clear();
  FEmpty.clear();
  FSlotOfRun.clear();
  FBlocks.clear();
  FAllocated = 0;
  FGiveBacks = 0;
  FLimit = 0;
  FLendableRuns = 0;
  FBufferSize = 0;
  if (BudgetBytes <= 0 || BufferSize <= 0) return;
  FBufferSize = BufferSize;
  FRunBuffers = std::max(1, kRunTargetBytes / FBufferSize);
  FRunBytes = FRunBuffers * FBufferSize;
  FSlotBytes = (FRunBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  FMaxRuns = int32_t(std::clamp<int64_t>(BudgetBytes / FSlotBytes, kMinRuns, 1 << 24));
  // Kept: a quarter of the share, and at least the runs one read takes
  // (TWYVTableFileManager::ReadRuns: up to WYV_MAX_READ_RUN, at most half
  // the share), so that a read never passes the lowest limit.
  const int32_t readRuns = std::min(FMaxRuns / 2, std::max(1, WYV_MAX_READ_RUN / FRunBytes));
  FLendableRuns = std::max(0, FMaxRuns - std::max({kMinRuns, FMaxRuns / 4, readRuns}));
  // A share of a large page or more takes large pages (the process's kept
  // ones first); a smaller one plain pages, so that a small table backs no
  // more than the runs it fills.
  FLargeBlocks = int64_t(FMaxRuns) * FSlotBytes >= int64_t(platform::LargePageBytes);
  FSlotsPerBlock = int32_t(
      std::max<int64_t>(1, (FLargeBlocks ? int64_t(platform::LargePageBytes) : kSmallBlockBytes) / FSlotBytes));
  // Memory goes back a stretch of slots at a time: a block of large pages
  // whole (a part given back splits the large page, and the runs left in
  // it are read through small pages from then on), else a sixteenth of
  // the share, a power of two, one slot for a share below 32 runs.
  FChunkSlots = 1;
  if (FLargeBlocks)
    FChunkSlots = FSlotsPerBlock;
  else
    while (FChunkSlots * 2 <= std::min(FSlotsPerBlock, FMaxRuns / kChunksPerShare)) FChunkSlots *= 2;
  FLimit = FMaxRuns;
}

void TWYVTableFileRuns::TakeMemory(int32_t Slot) {
  const size_t block = size_t(Slot / FSlotsPerBlock);
  if (block >= FBlocks.size()) {
    // Slots are made in order: the block is the next one.
    // A block within a small one takes a small one (a slot of more than
    // that is a block of its own size).
    size_t bytes = FLargeBlocks ? 0 : size_t(FSlotsPerBlock) * size_t(FSlotBytes);
    if (bytes != 0 && bytes <= platform::SmallBlockBytes) bytes = platform::SmallBlockBytes;
    FBlocks.reserve(block + 1);
    void* memory = FLargeBlocks                             ? platform::AllocateLargePage(/*Populate=*/false, nullptr)
                   : bytes == platform::SmallBlockBytes ? platform::AllocateSmallBlock()
                                                          : platform::AllocatePages(bytes);
    TBlock made(static_cast<uint8_t*>(memory), TBlockFree{bytes});
    if (made == nullptr) throw std::bad_alloc();
    FBlocks.push_back(std::move(made));
  }
}

bool TWYVTableFileRuns::GiveChunkBack(int32_t Slot) noexcept {
  // The stretch of Slot, within its block (a block's last one may be short).
  const int32_t blockFirst = Slot / FSlotsPerBlock * FSlotsPerBlock;
  const int32_t first = blockFirst + (Slot - blockFirst) / FChunkSlots * FChunkSlots;
  const int32_t end = std::min(first + FChunkSlots, blockFirst + FSlotsPerBlock);
  const int32_t last = std::min(end, int32_t(FSlots.size())) - 1;
  // A run reserved and not yet filled is never dropped from under its read.
  for (int32_t s = first; s <= last; ++s) {
    const TSlot& slot = FSlots[size_t(s)];
    if (slot.Run != kNone && slot.Count == 0) return false;
  }
  int32_t backed = 0;
  for (int32_t s = first; s <= last; ++s) {
    TSlot& slot = FSlots[size_t(s)];
    if (slot.Run != kNone) Release(s);
    if (slot.Backed) {
      slot.Backed = false;
      ++backed;
      FEmpty.push_back(s);
    }
  }
  // The stretch's slots leave the free list (they hold no memory now).
  FFree.erase(std::remove_if(FFree.begin(), FFree.end(), [&](int32_t s) { return s >= first && s <= last; }),
              FFree.end());
  // A block of large pages goes back whole, the slots not yet made and the
  // bytes past its last slot included.
  platform::DiscardPages(SlotMemory(first), FLargeBlocks ? platform::LargePageBytes
                                                         : size_t(end - first) * size_t(FSlotBytes));
  FAllocated -= backed;
  ++FGiveBacks;
  return true;
}

void TWYVTableFileRuns::SetLimit(int32_t Runs) noexcept {
  if (FBufferSize == 0) return;
  // In whole stretches below or above the share, so that an index cache
  // growing a page at a time gives back memory once a stretch; never above
  // the limit asked.
  const int64_t over = int64_t(std::clamp(Runs, FMaxRuns - FLendableRuns, 1 << 24)) - FMaxRuns;
  const int64_t steps = over >= 0 ? over / FChunkSlots : -((-over + FChunkSlots - 1) / FChunkSlots);
  FLimit = int32_t(std::clamp<int64_t>(FMaxRuns + steps * FChunkSlots, FMaxRuns - FLendableRuns, 1 << 24));
  while (FAllocated > FLimit) {
    // A stretch with no run first, else the least recently used run's (past
    // the stretches of runs being read).
    if (!FFree.empty() && GiveChunkBack(FFree.back())) continue;
    int32_t s = FLast;
    while (s != kNone && !GiveChunkBack(s)) s = FSlots[size_t(s)].Prev;
    if (s == kNone) return;
  }
}

bool TWYVTableFileRuns::Holds(int32_t Run) const noexcept {
  if (Run < 0 || size_t(Run) >= FSlotOfRun.size()) return false;
  const int32_t s = FSlotOfRun[size_t(Run)];
  return s != kNone && FSlots[size_t(s)].Count > 0;
}

bool TWYVTableFileRuns::Reserved(int32_t Run) const noexcept {
  if (Run < 0 || size_t(Run) >= FSlotOfRun.size()) return false;
  const int32_t s = FSlotOfRun[size_t(Run)];
  return s != kNone && FSlots[size_t(s)].Count == 0;
}

bool TWYVTableFileRuns::HoldsBuffer(int32_t Number) const noexcept {
  if (Number < 1 || FBufferSize == 0) return false;
  const int32_t run = RunOf(Number);
  if (size_t(run) >= FSlotOfRun.size()) return false;
  const int32_t s = FSlotOfRun[size_t(run)];
  return s != kNone && Number - FirstNumberOf(run) < FSlots[size_t(s)].Count;
}

const uint8_t* TWYVTableFileRuns::Peek(int32_t Number) const noexcept {
  if (Number < 1 || FBufferSize == 0) return nullptr;
  const int32_t run = RunOf(Number);
  if (size_t(run) >= FSlotOfRun.size()) return nullptr;
  const int32_t s = FSlotOfRun[size_t(run)];
  if (s == kNone) return nullptr;
  const int32_t within = Number - FirstNumberOf(run);
  if (within >= FSlots[size_t(s)].Count) return nullptr;
  return SlotMemory(s) + int64_t(within) * FBufferSize;
}

const uint8_t* TWYVTableFileRuns::FindSlow(int32_t Number) noexcept {
  if (Number < 1 || FBufferSize == 0) return nullptr;
  const int32_t run = RunOf(Number);
  if (size_t(run) >= FSlotOfRun.size()) return nullptr;
  const int32_t s = FSlotOfRun[size_t(run)];
  if (s == kNone) return nullptr;
  TSlot& slot = FSlots[size_t(s)];
  const int32_t within = Number - FirstNumberOf(run);
  if (within >= slot.Count) return nullptr;  // reserved, or past the buffers it holds
  if (FFirst != s) {
    Unlink(s);
    LinkFirst(s);
  }
  FFoundSlot = s;
  FFoundFirst = FirstNumberOf(run);
  FFoundCount = slot.Count;
  FFoundBytes = SlotMemory(s);
  return FFoundBytes + int64_t(within) * FBufferSize;
}

uint8_t* TWYVTableFileRuns::Reserve(int32_t Run) {
  // The slot taken is the free list's last in every case, so that a
  // failure below leaves it there.
  if (FFree.empty()) {
    if (FAllocated < FLimit || FLast == kNone || FSlots[size_t(FLast)].Count == 0) {
      // New memory, in a slot that gave its memory back or a new one.
      if (FEmpty.empty()) {
        FFree.reserve(FSlots.size() + 1);
        FEmpty.reserve(FSlots.size() + 1);
        FSlots.emplace_back();
        FEmpty.push_back(int32_t(FSlots.size()) - 1);
      }
      const int32_t e = FEmpty.back();
      TakeMemory(e);
      FEmpty.pop_back();
      FSlots[size_t(e)].Backed = true;
      FFree.push_back(e);
      ++FAllocated;
    } else {
      Release(FLast);
    }
  }
  const int32_t s = FFree.back();
  TSlot& slot = FSlots[size_t(s)];
  if (size_t(Run) >= FSlotOfRun.size()) FSlotOfRun.resize(size_t(Run) + 1, kNone);
  FFree.pop_back();
  slot.Run = Run;
  slot.Count = 0;
  FSlotOfRun[size_t(Run)] = s;
  LinkFirst(s);
  return SlotMemory(s);
}

void TWYVTableFileRuns::Fill(int32_t Run, int32_t Count) noexcept {
  const int32_t s = FSlotOfRun[size_t(Run)];
  FSlots[size_t(s)].Count = std::clamp(Count, 1, FRunBuffers);
  ++FFilled;
}

void TWYVTableFileRuns::Abandon(int32_t Run) noexcept {
  if (Run < 0 || size_t(Run) >= FSlotOfRun.size() || FSlotOfRun[size_t(Run)] == kNone) return;
  Release(FSlotOfRun[size_t(Run)]);
}

void TWYVTableFileRuns::Drop(int32_t First, int32_t Last) noexcept {
  if (FBufferSize == 0 || FFirst == kNone) return;
  const int32_t from = RunOf(std::max(1, First));
  const int32_t to = std::min(RunOf(std::max(1, Last)), int32_t(FSlotOfRun.size()) - 1);
  for (int32_t r = from; r <= to; ++r)
    if (FSlotOfRun[size_t(r)] != kNone) Release(FSlotOfRun[size_t(r)]);
}

void TWYVTableFileRuns::Clear() noexcept {
  while (FFirst != kNone) Release(FFirst);
}

void TWYVTableFileRuns::Unlink(int32_t Slot) noexcept {
  TSlot& slot = FSlots[size_t(Slot)];
  if (slot.Prev != kNone) FSlots[size_t(slot.Prev)].Next = slot.Next; else FFirst = slot.Next;
  if (slot.Next != kNone) FSlots[size_t(slot.Next)].Prev = slot.Prev; else FLast = slot.Prev;
  slot.Prev = kNone;
  slot.Next = kNone;
}

void TWYVTableFileRuns::LinkFirst(int32_t Slot) noexcept {
  TSlot& slot = FSlots[size_t(Slot)];
  slot.Prev = kNone;
  slot.Next = FFirst;
  if (FFirst != kNone) FSlots[size_t(FFirst)].Prev = Slot;
  FFirst = Slot;
  if (FLast == kNone) FLast = Slot;
}

void TWYVTableFileRuns::Release(int32_t Slot) noexcept {
  if (Slot == FFoundSlot) ForgetFound();
  TSlot& slot = FSlots[size_t(Slot)];
  Unlink(Slot);
  if (slot.Count > 0) --FFilled;
  FSlotOfRun[size_t(slot.Run)] = kNone;
  slot.Run = kNone;
  slot.Count = 0;
  FFree.push_back(Slot);
}

}  // namespace wyv
