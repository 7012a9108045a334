// TWYVSpillSlots: which slot of the spill file holds the image of each
// spilled buffer of one table file, by buffer number.
//
// Numbers are grouped by 1,024 (number >> 10), as the buffer cache's
// buckets. A group starts as a short sorted list of (number & 1023, slot)
// pairs and becomes a direct table of 1,024 slots once it holds more than
// SparseMax of them: a transaction's appended rows spill in consecutive
// numbers and take the direct tables (4 bytes a buffer), while scattered
// row changes touch a few numbers of every group. With a direct table per
// group, 100,000 rows updated over a table of 4 million took 16 MiB of
// tables (a fifth of the whole cache budget) for 100,000 slots; as lists
// they take about 1 MiB.
//
// Entering a slot is two steps, so that nothing is entered before the
// images are written and nothing allocates after: Prepare (may throw
// std::bad_alloc) makes room for a number, Set (never fails) enters its
// slot. A number prepared and never set reads as not spilled.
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
    return group.List.empty() ? 0 : FindInList(group, within);
  }
  // Room for Number's slot (after it, Set(Number, ...) cannot fail).
  void Prepare(int32_t Number);
  // Enters Number's slot; Number was prepared.
  void Set(int32_t Number, int32_t Slot) noexcept;
  // Forgets every number (and frees the tables).
  void Clear() noexcept { FGroups.clear(); }
  // Calls Step(Number, Slot) for every number with a slot, in number order.
  template <typename F>
  void ForEach(F&& Step) const {
    for (size_t g = 0; g < FGroups.size(); ++g) {
      const TGroup& group = FGroups[g];
      const int32_t base = int32_t(g << kShift);
      if (group.Direct != nullptr) {
        for (int32_t i = 0; i < kGroupNumbers; ++i)
          if (group.Direct[i] != 0) Step(base | i, group.Direct[i]);
      } else {
        for (const TEntry& e : group.List)
          if (e.Slot != 0) Step(base | int32_t(e.Within), e.Slot);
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
  struct TGroup {
    std::unique_ptr<int32_t[]> Direct;  // kGroupNumbers slots, or none
    std::vector<TEntry> List;           // sorted by Within, while no Direct
  };
  // The position of Within in List, or where it would go.
  static size_t ListIndex(const std::vector<TEntry>& List, uint32_t Within) noexcept;
  static int32_t FindInList(const TGroup& Group, uint32_t Within) noexcept;

  std::vector<TGroup> FGroups;
};

}  // namespace wyv
