// The order in which the tables of a batch are worked through: by time
// stamp, then so that a table comes after the tables it depends on (through
// its foreign keys), then by ID. The dependency part is a rank computed once
// for the whole set, so the comparison is a strict weak ordering whatever the
// foreign keys are: a table's references to itself are ignored, and in a
// cycle of foreign keys the first table reached breaks the cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace wyv {

struct TWYVTableOrderKey {
  int64_t TimeStamp = 0;
  int32_t Rank = 0;
  int32_t ID = 0;
};

// Strictly before: time stamp, then rank, then ID.
constexpr bool TableOrderBefore(const TWYVTableOrderKey& A, const TWYVTableOrderKey& B) {
  if (A.TimeStamp != B.TimeStamp) return A.TimeStamp < B.TimeStamp;
  if (A.Rank != B.Rank) return A.Rank < B.Rank;
  return A.ID < B.ID;
}

// The rank of each of Count nodes (0 .. Count - 1): 0 without dependencies,
// else one more than the largest rank of the nodes it depends on
// (DependsOn(n) lists them; n itself and numbers outside the range are
// ignored; an edge that closes a cycle is ignored). Iterative: no recursion.
std::vector<int32_t> TableDependencyRanks(int32_t Count, const std::function<std::vector<int32_t>(int32_t)>& DependsOn);

}  // namespace wyv
