// TWYVBitmapLookahead: the set bits of a bitmap in ascending order, each
// handed out a few bits after the walk first saw it. A walk over rows
// scattered through a file larger than the processor's caches (a small
// selection of a large table) tells the rows file of each row as it is
// seen (PrefetchStoredImage), so that its bytes are on their way while the
// rows before it are read: the misses of the rows ahead overlap instead of
// following one another. The filters' key range and the cursor's walk in
// index order read their rows so.
#pragma once

#include <cstdint>

#include "engine/foundation/streams/wyvsparsebitmap.h"

namespace wyv {

template <typename TSeen>
class TWYVBitmapLookahead {
 public:
  // Rows seen this far ahead of the one handed out: about as many misses
  // as the processor keeps in flight.
  static constexpr int32_t kDistance = 8;

  // The set bits of Bitmap above 0 up to Last; Seen(Row) is called once for
  // each, in ascending order, kDistance bits before Next hands it out.
  TWYVBitmapLookahead(const TWYVSparseBitmap& Bitmap, int32_t Last, TSeen Seen)
      : FBitmap(Bitmap), FLast(Last), FSeen(Seen) {
    while (FCount < kDistance && SeeNext()) {
    }
  }

  // The next set bit in ascending order; false when none is left.
  bool Next(int32_t& Row) {
    if (FCount == 0) return false;
    Row = FRing[FHead];
    FHead = (FHead + 1) % kDistance;
    --FCount;
    SeeNext();
    return true;
  }

 private:
  bool SeeNext() {
    if (FDone) return false;
    if (FListAt == FListed) {
      // The next stretch of set bits in one walk of the bitmap's nodes
      // (a search from the root per bit cost about 300 instructions).
      FListed = FBitmap.NextBitsList(FScan, FLast, FList, kListed);
      FListAt = 0;
      if (FListed == 0) {
        FDone = true;
        return false;
      }
    }
    const int32_t row = FList[FListAt++];
    FRing[(FHead + FCount) % kDistance] = row;
    ++FCount;
    FSeen(row);
    return true;
  }

  static constexpr int32_t kListed = 64;

  const TWYVSparseBitmap& FBitmap;
  const int32_t FLast;
  TSeen FSeen;
  int32_t FRing[kDistance] = {};
  int32_t FHead = 0;
  int32_t FCount = 0;
  int32_t FScan = 0;
  int32_t FList[kListed];
  int32_t FListAt = 0;
  int32_t FListed = 0;
  bool FDone = false;
};

}  // namespace wyv
