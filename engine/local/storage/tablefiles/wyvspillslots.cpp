// The spilled buffers' slots by number: a run of consecutive numbers and
// slots, else a short sorted list, per group of 1,024 numbers; direct
// tables where a group's list fills.
#include "engine/local/storage/tablefiles/wyvspillslots.h"

#include <algorithm>
#include <cstddef>

namespace wyv {

// Backs the inline half of the slot map: PrepareSlow handles a number that Prepare could not
// append to its group's run, and moves the group one way, from run to list to direct table, until
// Clear. EndRun takes the first of these steps and may pass over the list. The lookups and
// insertions share ListIndex's binary search, so a list must stay sorted by Within.
size_t TWYVSpillSlots::ListIndex(const std::vector<TEntry>& List, uint32_t Within) noexcept {
  return size_t(std::lower_bound(List.begin(), List.end(), Within,
                                 [](const TEntry& E, uint32_t W) { return E.Within < W; }) -
                List.begin());
}

int32_t TWYVSpillSlots::FindInList(const TGroup& Group, uint32_t Within) noexcept {
  const size_t i = ListIndex(Group.List, Within);
  return i < Group.List.size() && Group.List[i].Within == Within ? Group.List[i].Slot : 0;
}

// The prepared count picks the new form, and the numbers not yet set get slot 0. With RunFirst 5,
// RunSlot 20, RunCount 2 and RunPrepared 3 the list is {5, 20}, {6, 21}, {7, 0}. The allocations
// come before the group changes, so a std::bad_alloc leaves the run as it was.
void TWYVSpillSlots::EndRun(TGroup& Group) {
  const int32_t count = Group.RunPrepared;
  if (count > kSparseMax) {
    auto direct = std::make_unique<int32_t[]>(size_t(kGroupNumbers));
    for (int32_t i = 0; i < Group.RunCount; ++i) direct[Group.RunFirst + uint32_t(i)] = Group.RunSlot + i;
    Group.Direct = std::move(direct);
  } else {
    // Room for the number that ended the run too.
    std::vector<TEntry> list;
    list.reserve(size_t(count) + 1);
    for (int32_t i = 0; i < count; ++i)
      list.push_back(TEntry{Group.RunFirst + uint32_t(i), i < Group.RunCount ? Group.RunSlot + i : 0});
    Group.List = std::move(list);
  }
  Group.RunPrepared = 0;
  Group.RunCount = 0;
}

void TWYVSpillSlots::PrepareSlow(int32_t Number, int32_t Slot) {
  const size_t g = size_t(uint32_t(Number) >> kShift);
  if (g >= FGroups.size()) FGroups.resize(g + 1);
  TGroup& group = FGroups[g];
  if (group.Direct != nullptr) return;
  const uint32_t within = uint32_t(Number) & (kGroupNumbers - 1);
  if (group.RunPrepared > 0) {
    if (group.RunBatch != FBatch) {
      // Numbers an earlier batch prepared and never set are not the run's.
      group.RunBatch = FBatch;
      // At least 1, since 0 would mean that the group has no run; a run with nothing set starts
      // over at this number instead.
      group.RunPrepared = std::max(group.RunCount, 1);
      if (group.RunCount == 0) {
        group.RunFirst = within;
        group.RunSlot = Slot;
      }
    }
    const int32_t at = int32_t(within - group.RunFirst);
    // Prepared twice in this batch with the same slot. A number already set must end the run
    // instead, because Set would cut RunCount back to at + 1 and lose the numbers after it.
    if (within >= group.RunFirst && at >= group.RunCount && at < group.RunPrepared && Slot == group.RunSlot + at)
      return;
    if (within >= group.RunFirst && at == group.RunPrepared && Slot == group.RunSlot + at) {
      ++group.RunPrepared;
      return;
    }
    EndRun(group);
    if (group.Direct != nullptr) return;
  } else if (group.List.empty()) {
    group.RunFirst = within;
    group.RunSlot = Slot;
    group.RunCount = 0;
    group.RunPrepared = 1;
    group.RunBatch = FBatch;
    return;
  }
  const size_t i = ListIndex(group.List, within);
  if (i < group.List.size() && group.List[i].Within == within) return;
  // The 129th number of a group goes to the direct table, also when a run of 128 has just become a
  // list.
  if (int32_t(group.List.size()) < kSparseMax) {
    group.List.insert(group.List.begin() + ptrdiff_t(i), TEntry{within, 0});
    return;
  }
  // The group fills: a direct table from here on.
  auto direct = std::make_unique<int32_t[]>(size_t(kGroupNumbers));
  // The new number needs no entry: make_unique zeroed the table, so it reads 0 until Set.
  for (const TEntry& e : group.List) direct[e.Within] = e.Slot;
  group.Direct = std::move(direct);
  std::vector<TEntry>().swap(group.List);
}

int64_t TWYVSpillSlots::BytesHeld() const noexcept {
  // A run adds nothing beyond its TGroup.
  int64_t bytes = int64_t(FGroups.capacity()) * int64_t(sizeof(TGroup));
  for (const TGroup& group : FGroups)
    bytes += group.Direct != nullptr ? int64_t(kGroupNumbers) * int64_t(sizeof(int32_t))
                                     : int64_t(group.List.capacity()) * int64_t(sizeof(TEntry));
  return bytes;
}

}  // namespace wyv
