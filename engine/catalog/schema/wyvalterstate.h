// What an ALTER TABLE must rebuild or re-check. Columns, indexes,
// constraints and the table each add the members their change needs; the
// alter routine of the storage engine acts on the union. The numbers are
// fixed: they name bits of the set.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace wyv {

enum TWYVAlterState : uint8_t {
  asRebuild = 0,                  // the table files must be rebuilt
  asRebuildAll = 1,               // every file is rebuilt from scratch
  asRebuildRows = 2,              // the rows (and BLOB) data are rewritten
  asRebuildIndexes = 3,           // indexes are rebuilt
  asRebuildAllIndexes = 4,        // every index is rebuilt
  asRebuildUpdates = 5,           // the published-updates file is rebuilt
  asIdentityColumnsAltered = 6,   // identity columns changed
  asColumnsAltered = 7,           // some column changed
  asColumnAdded = 8,              // a column was added
  asColumnAltered = 9,            // a column was altered
  asColumnDropped = 10,           // a column was dropped
  asIndexesAltered = 11,          // some index changed
  asIndexesDropped = 12,          // indexes were dropped
  asConstraintsAltered = 13,      // some constraint changed
  asKeyConstraintAdded = 14,      // a key constraint was added
  asKeyConstraintAltered = 15,    // a key constraint was altered
  asKeyConstraintDropped = 16,    // a key constraint was dropped
  asCheckConstraintAdded = 17,    // a check constraint was added
  asCheckConstraintAltered = 18,  // a check constraint was altered
  asCheckConstraintDropped = 19,  // a check constraint was dropped
  asIndexAltered = 20,            // an index was altered
  asRebuildIndex = 21,            // one index is rebuilt
};

// A set of alter states, one bit per member.
class TWYVAlterStates {
 public:
  constexpr TWYVAlterStates() = default;
  constexpr TWYVAlterStates(std::initializer_list<TWYVAlterState> States) {
    for (TWYVAlterState state : States) Include(state);
  }
  constexpr bool Contains(TWYVAlterState State) const noexcept { return (FBits & Bit(State)) != 0; }
  constexpr void Include(TWYVAlterState State) noexcept { FBits |= Bit(State); }
  constexpr void Exclude(TWYVAlterState State) noexcept { FBits &= ~Bit(State); }
  // Adds every member of Other.
  constexpr void Include(TWYVAlterStates Other) noexcept { FBits |= Other.FBits; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr uint32_t Bits() const noexcept { return FBits; }
  friend constexpr bool operator==(TWYVAlterStates, TWYVAlterStates) = default;

 private:
  static constexpr uint32_t Bit(TWYVAlterState State) noexcept { return uint32_t(1) << (uint32_t(State) & 31u); }
  uint32_t FBits = 0;
};

}  // namespace wyv
