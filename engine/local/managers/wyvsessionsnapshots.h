// The lock and buffer-statistics snapshots of a local session: one row per
// lock the session holds (per object and kind, then per locked row) and
// one row per cached file of its open tables. A snapshot is a list whose
// capacity grows in steps of 256 rows and never shrinks; freeing it only
// sets its count to 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

// One lock: the database, the locked object (the database, its catalog, a
// table, view or routine), the object's type with every word capitalised,
// the lock type (1 shared, 2 exclusive, 3 read, 4 write, 5 transaction, 6
// row) and, for a row lock, the row number (0 otherwise).
struct TWYVLock {
  std::u16string DatabaseName;
  std::u16string ObjectName;
  std::u16string ObjectType;
  int32_t LockType = 0;
  int32_t Number = 0;
};

// The lock type of a row lock.
inline constexpr int32_t WYV_ROW_LOCK_TYPE = 6;

// One cached table file: its names, its buffer sizes in bytes (largest
// and current) and its six counters with the hit ratio.
struct TWYVStatistics {
  std::u16string DatabaseName;
  std::u16string TableName;
  std::u16string BufferManagerName;
  int32_t MaxBufferSize = 0;
  int32_t CurrentBufferSize = 0;
  int64_t Hits = 0;
  int64_t Misses = 0;
  Currency HitRatio;
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
};

// Hits / (Hits + Misses) to two decimals: the fraction is taken in
// ten-thousandths rounded to even, then to hundredths with halves away
// from zero (2 hits and 1 miss give 0.67); 0 without requests.
Currency StatisticsHitRatio(int64_t Hits, int64_t Misses);

template <typename T>
class TWYVSnapshotList {
 public:
  static constexpr int32_t CapacityStep = 256;

  int32_t Count() const noexcept { return int32_t(FItems.size()); }
  int32_t Capacity() const noexcept { return FCapacity; }
  const T& operator[](int32_t Index) const { return FItems[size_t(Index)]; }
  void Add(T Item) {
    if (Count() + 1 > FCapacity) {
      FCapacity = (Count() + CapacityStep) / CapacityStep * CapacityStep;
      FItems.reserve(size_t(FCapacity));
    }
    FItems.push_back(std::move(Item));
  }
  // Every row freed; the capacity stays.
  void Free() noexcept { FItems.clear(); }

 private:
  std::vector<T> FItems;
  int32_t FCapacity = 0;
};

}  // namespace wyv
