// TWYVSetRowsAhead: the set bits of a filter bitmap that lie above a
// forward walk's row, listed a stretch at a time. The walk passes over
// those it reaches (PassTo) and tops the list up (ListMore) when fewer than
// it wants are left, without a search from the bitmap's root for each row.
// It keeps no bitmap and decides nothing about when the list is stale: its
// owner forgets it (Restart) on whatever makes the list wrong for it. The
// rows navigator's filtered Next lists the rows it prefetches with it
// (`TWYVCursorRowsetNavigator::PrefetchRowsAhead`); a filtered stretch walk
// lists the rows it steps to (`TWYVCursorValue::NextStretchRow`).
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/foundation/streams/wyvsparsebitmap.h"

namespace wyv {

class TWYVSetRowsAhead {
 public:
  // Rows held at most: one walk of the bitmap's nodes lists them.
  static constexpr int32_t kListed = 64;

  // Nothing listed; the next listing starts above Number.
  void Restart(int32_t Number) noexcept {
    FAt = FCount = 0;
    FLast = Number;
  }
  // The listed rows up to Number passed over (the walk is on Number).
  void PassTo(int32_t Number) noexcept {
    while (FAt < FCount && FRows[FAt] <= Number) ++FAt;
  }
  // How many listed rows are still ahead, and the one Rows after the next
  // (Row(0) is the next; Rows below Ahead()). Ascending.
  int32_t Ahead() const noexcept { return FCount - FAt; }
  int32_t Row(int32_t Rows) const noexcept { return FRows[FAt + Rows]; }
  // The highest row listed (where the next listing starts).
  int32_t Last() const noexcept { return FLast; }
  // The rows still ahead moved to the front and the set bits of Bitmap
  // after the last of them (after Number, where the walk is, when none is
  // left) listed behind them, up to BitCount and kListed rows in all.
  // False when the list is not full: no set bit up to BitCount is left
  // above Last.
  bool ListMore(const TWYVSparseBitmap& Bitmap, int32_t Number) noexcept {
    const int32_t kept = FCount - FAt;
    std::copy(FRows + FAt, FRows + FCount, FRows);
    FAt = 0;
    FLast = kept > 0 ? FRows[kept - 1] : Number;
    const int32_t listed = Bitmap.NextBitsList(FLast, Bitmap.BitCount(), FRows + kept, kListed - kept);
    FCount = kept + listed;
    return FCount == kListed;
  }

 private:
  int32_t FRows[kListed] = {};
  // FRows[FAt .. FCount) are ahead of the walk.
  int32_t FAt = 0;
  int32_t FCount = 0;
  int32_t FLast = 0;
};

}  // namespace wyv
