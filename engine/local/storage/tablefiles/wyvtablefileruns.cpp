// Page-sized runs of a table file's bytes under the buffer cache: a direct
// lookup by run index, a recency list through slot indices, eviction from
// its tail in constant time.
#include "engine/local/storage/tablefiles/wyvtablefileruns.h"

#include <algorithm>

namespace wyv {

namespace {
constexpr int32_t kRunTargetBytes = 4096;
// A read takes at most half the runs (see TWYVTableFileManager::ReadRuns),
// so that it never evicts a run it is filling.
constexpr int32_t kMinRuns = 2;
}  // namespace

void TWYVTableFileRuns::Configure(int32_t BufferSize, int64_t BudgetBytes) {
  Clear();
  FSlots.clear();
  FFree.clear();
  FEmpty.clear();
  FSlotOfRun.clear();
  FAllocated = 0;
  FLimit = 0;
  FBufferSize = 0;
  if (BudgetBytes <= 0 || BufferSize <= 0) return;
  FBufferSize = BufferSize;
  FRunBuffers = std::max(1, kRunTargetBytes / FBufferSize);
  FRunBytes = FRunBuffers * FBufferSize;
  FMaxRuns = int32_t(std::clamp<int64_t>(BudgetBytes / FRunBytes, kMinRuns, 1 << 24));
  FLimit = FMaxRuns;
}

void TWYVTableFileRuns::SetLimit(int32_t Runs) noexcept {
  if (FBufferSize == 0) return;
  FLimit = std::clamp(Runs, FMaxRuns, 1 << 24);
  while (FAllocated > FLimit) {
    if (FFree.empty()) {
      if (FLast == kNone || FSlots[size_t(FLast)].Count == 0) return;
      Release(FLast);
    }
    const int32_t s = FFree.back();
    FFree.pop_back();
    FSlots[size_t(s)].Bytes.reset();
    --FAllocated;
    FEmpty.push_back(s);
  }
}

bool TWYVTableFileRuns::Holds(int32_t Run) const noexcept {
  if (Run < 0 || size_t(Run) >= FSlotOfRun.size()) return false;
  const int32_t s = FSlotOfRun[size_t(Run)];
  return s != kNone && FSlots[size_t(s)].Count > 0;
}

bool TWYVTableFileRuns::HoldsBuffer(int32_t Number) const noexcept {
  if (Number < 1 || FBufferSize == 0) return false;
  const int32_t run = RunOf(Number);
  if (size_t(run) >= FSlotOfRun.size()) return false;
  const int32_t s = FSlotOfRun[size_t(run)];
  return s != kNone && Number - FirstNumberOf(run) < FSlots[size_t(s)].Count;
}

const uint8_t* TWYVTableFileRuns::Find(int32_t Number) noexcept {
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
  return slot.Bytes.get() + int64_t(within) * FBufferSize;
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
      FSlots[size_t(e)].Bytes = std::make_unique_for_overwrite<uint8_t[]>(size_t(FRunBytes));
      FEmpty.pop_back();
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
  return slot.Bytes.get();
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
  TSlot& slot = FSlots[size_t(Slot)];
  Unlink(Slot);
  if (slot.Count > 0) --FFilled;
  FSlotOfRun[size_t(slot.Run)] = kNone;
  slot.Run = kNone;
  slot.Count = 0;
  FFree.push_back(Slot);
}

}  // namespace wyv
