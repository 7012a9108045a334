// TWYVSpillSlots: which slot of the spill file holds the image of each
// spilled buffer of one table file, by buffer number.
//
// Numbers are grouped by 1,024 (number >> 10), as the buffer cache's
// buckets. A group's first number starts a run: consecutive numbers in
// consecutive slots, held as its first number, first slot and length (a
// transaction's appended rows spill so: in number order, into the fill
// segment's slots one after the other), which takes no memory of its own.
// The first number that does not continue the run (another slot, a number
// out of line, a number of the run spilled again) turns the group into a
// short sorted list of (number & 1023, slot) pairs, which becomes a direct
// table of 1,024 slots once it holds more than SparseMax of them, while
// scattered row changes touch a few numbers of every group. Direct tables
// for a million appended rows took 4 MiB, held through the commit's write
// under the peak of a bulk load; with a direct table per group, 100,000
// rows updated over a table of 4 million took 16 MiB of tables (a fifth of
// the whole cache budget) for 100,000 slots; as lists they take about 1 MiB.
//
// Entering a slot is two steps, so that nothing is entered before the
// images are written and nothing allocates after: Prepare (may throw
// std::bad_alloc) makes room for a number and its slot to be, Set (never
// fails) enters that slot. A number prepared and never set reads as not
// spilled. The numbers of one batch (NewBatch, then Prepare for each, then
// Set for each) are set with the slots they were prepared with, those of a
// group's run in ascending order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace wyv {

class TWYVSpillSlots {
 public:
  // Numbers per group, and the most a group keeps as a list.
  static constexpr int32_t kShift = 10;
  static constexpr int32_t kGroupNumbers = 1 << kShift;
  static constexpr int32_t kSparseMax = 128;

  // Slot + 1 of Number's image, 0 when it has none.
  int32_t Find(int32_t Number) const noexcept {
    const size_t g = size_t(uint32_t(Number) >> kShift);
    if (g >= FGroups.size()) return 0;
    const TGroup& group = FGroups[g];
    const uint32_t within = uint32_t(Number) & (kGroupNumbers - 1);
    if (group.Direct != nullptr) return group.Direct[within];
    if (group.RunPrepared > 0) {
      const uint32_t at = within - group.RunFirst;  // wraps past the count below the run
      return at < uint32_t(group.RunCount) ? group.RunSlot + int32_t(at) : 0;
    }
    return group.List.empty() ? 0 : FindInList(group, within);
  }
  // A batch of numbers begins: what an earlier batch prepared and never
  // set is forgotten.
  void NewBatch() noexcept { ++FBatch; }
  // Room for Number's slot Slot (slot + 1, at least 1); after it,
  // Set(Number, Slot) cannot fail.
  void Prepare(int32_t Number, int32_t Slot) {
    const size_t g = size_t(uint32_t(Number) >> kShift);
    if (g < FGroups.size()) {
      TGroup& group = FGroups[g];
      if (group.Direct != nullptr) return;
      // The run's next number in its next slot.
      const uint32_t at = (uint32_t(Number) & (kGroupNumbers - 1)) - group.RunFirst;
      if (group.RunPrepared > 0 && group.RunBatch == FBatch && at == uint32_t(group.RunPrepared) &&
          Slot == group.RunSlot + int32_t(at)) {
        ++group.RunPrepared;
        return;
      }
    }
    PrepareSlow(Number, Slot);
  }
  // Enters Number's slot; Number was prepared with Slot in this batch.
  void Set(int32_t Number, int32_t Slot) noexcept {
    TGroup& group = FGroups[size_t(uint32_t(Number) >> kShift)];
    const uint32_t within = uint32_t(Number) & (kGroupNumbers - 1);
    if (group.Direct != nullptr) {
      group.Direct[within] = Slot;
    } else if (group.RunPrepared > 0) {
      // The run's next number (prepared in this batch, set in order).
      group.RunCount = int32_t(within - group.RunFirst) + 1;
    } else {
      group.List[ListIndex(group.List, within)].Slot = Slot;
    }
  }
  // Forgets every number (and frees the tables).
  void Clear() noexcept { FGroups.clear(); }
  // Calls Step(Number, Slot) for every number with a slot, in number order
  // (one call of Step, so that it is inlined as one).
  template <typename F>
  void ForEach(F&& Step) const {
    for (size_t g = 0; g < FGroups.size(); ++g) {
      const TGroup& group = FGroups[g];
      const int32_t base = int32_t(g << kShift);
      const int32_t* direct = group.Direct.get();
      const bool run = direct == nullptr && group.RunPrepared > 0;
      const int32_t count = direct != nullptr ? kGroupNumbers : run ? group.RunCount : int32_t(group.List.size());
      for (int32_t i = 0; i < count; ++i) {
        int32_t within, slot;
        if (direct != nullptr) {
          within = i;
          slot = direct[i];
        } else if (run) {
          within = int32_t(group.RunFirst) + i;
          slot = group.RunSlot + i;
        } else {
          within = int32_t(group.List[size_t(i)].Within);
          slot = group.List[size_t(i)].Slot;
        }
        if (slot != 0) Step(base | within, slot);
      }
    }
  }
  // Bytes the tables and lists take (for tests and figures).
  int64_t BytesHeld() const noexcept;

 private:
  struct TEntry {
    uint32_t Within;  // number & 1023
    int32_t Slot;     // slot + 1; 0 while prepared and not set
  };
  // One of three forms: a run (RunPrepared > 0: numbers RunFirst ..
  // RunFirst + RunCount - 1 in slots RunSlot ..; those up to RunPrepared
  // prepared in batch RunBatch), else a list, else a direct table.
  struct TGroup {
    std::unique_ptr<int32_t[]> Direct;  // kGroupNumbers slots, or none
    std::vector<TEntry> List;           // sorted by Within, while no Direct and no run
    uint32_t RunFirst = 0;
    int32_t RunSlot = 0;
    int32_t RunCount = 0;     // set
    int32_t RunPrepared = 0;  // set and prepared; 0: no run
    uint32_t RunBatch = 0;
  };
  // Turns Group's run into a list, or a direct table when it holds more
  // than kSparseMax numbers (those prepared and not set read as not
  // spilled, as a prepared list entry does).
  static void EndRun(TGroup& Group);
  void PrepareSlow(int32_t Number, int32_t Slot);
  // The position of Within in List, or where it would go.
  static size_t ListIndex(const std::vector<TEntry>& List, uint32_t Within) noexcept;
  static int32_t FindInList(const TGroup& Group, uint32_t Within) noexcept;

  std::vector<TGroup> FGroups;
  uint32_t FBatch = 0;
};

}  // namespace wyv
