// The spilled buffers' slots by number: short sorted lists per group of
// 1,024 numbers, direct tables where a group fills.
#include "engine/local/storage/tablefiles/wyvspillslots.h"

#include <algorithm>
#include <cstddef>

namespace wyv {

size_t TWYVSpillSlots::ListIndex(const std::vector<TEntry>& List, uint32_t Within) noexcept {
  return size_t(std::lower_bound(List.begin(), List.end(), Within,
                                 [](const TEntry& E, uint32_t W) { return E.Within < W; }) -
                List.begin());
}

int32_t TWYVSpillSlots::FindInList(const TGroup& Group, uint32_t Within) noexcept {
  const size_t i = ListIndex(Group.List, Within);
  return i < Group.List.size() && Group.List[i].Within == Within ? Group.List[i].Slot : 0;
}

void TWYVSpillSlots::Prepare(int32_t Number) {
  const size_t g = size_t(uint32_t(Number) >> kShift);
  if (g >= FGroups.size()) FGroups.resize(g + 1);
  TGroup& group = FGroups[g];
  if (group.Direct != nullptr) return;
  const uint32_t within = uint32_t(Number) & (kGroupNumbers - 1);
  const size_t i = ListIndex(group.List, within);
  if (i < group.List.size() && group.List[i].Within == within) return;
  if (int32_t(group.List.size()) < kSparseMax) {
    group.List.insert(group.List.begin() + ptrdiff_t(i), TEntry{within, 0});
    return;
  }
  // The group fills: a direct table from here on.
  auto direct = std::make_unique<int32_t[]>(size_t(kGroupNumbers));
  for (const TEntry& e : group.List) direct[e.Within] = e.Slot;
  group.Direct = std::move(direct);
  std::vector<TEntry>().swap(group.List);
}

void TWYVSpillSlots::Set(int32_t Number, int32_t Slot) noexcept {
  TGroup& group = FGroups[size_t(uint32_t(Number) >> kShift)];
  const uint32_t within = uint32_t(Number) & (kGroupNumbers - 1);
  if (group.Direct != nullptr) {
    group.Direct[within] = Slot;
    return;
  }
  group.List[ListIndex(group.List, within)].Slot = Slot;
}

int64_t TWYVSpillSlots::BytesHeld() const noexcept {
  int64_t bytes = int64_t(FGroups.capacity()) * int64_t(sizeof(TGroup));
  for (const TGroup& group : FGroups)
    bytes += group.Direct != nullptr ? int64_t(kGroupNumbers) * int64_t(sizeof(int32_t))
                                     : int64_t(group.List.capacity()) * int64_t(sizeof(TEntry));
  return bytes;
}

}  // namespace wyv
