// The set rows listed ahead of a forward walk (TWYVSetRowsAhead), walked as
// its two users walk it: the rows it hands out are the bitmap's set bits up
// to BitCount in order, the window ahead is the next set bits, the list
// says when nothing is left, and a walk restarted lower down lists again.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/exec/cursor/wyvsetrowsahead.h"

namespace wyv {
namespace {

struct SetRowsAheadCase {
  const char* Name;
  std::vector<int32_t> Bits;
  int32_t BitCount;
  int32_t Wanted;  // listed again while fewer than this are ahead
  int32_t RestartAt;  // the walk goes back to row 0 once, after this row (0: never)
};

// Where the bits of Bits (ascending) above Row begin.
std::vector<int32_t>::const_iterator BitsAbove(const std::vector<int32_t>& Bits, int32_t Row) {
  return std::upper_bound(Bits.begin(), Bits.end(), Row);
}

TEST(SetRowsAheadTest, ListsTheSetBitsAheadOfAForwardWalk) {
  std::vector<int32_t> dense, sparse, stretches;
  for (int32_t n = 1; n <= 1000; ++n) dense.push_back(n);
  for (int32_t n = 7; n <= 100000; n += 97) sparse.push_back(n);
  for (int32_t n = 1; n <= 5000; ++n)
    if (n % 640 < 70) stretches.push_back(n);
  const SetRowsAheadCase cases[] = {
      {"nothing set", {}, 100, 8, 0},
      {"one bit", {42}, 100, 8, 0},
      {"bits beyond BitCount left out", {3, 5, 90, 95}, 80, 8, 0},
      {"fewer than a list", {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}, 30, 9, 0},
      {"exactly a list", std::vector<int32_t>(dense.begin(), dense.begin() + 64), 64, 8, 0},
      {"dense, topped up below 8", dense, 1000, 8, 0},
      {"dense, topped up below 9", dense, 1000, 9, 0},
      {"sparse over a large range", sparse, 100000, 9, 0},
      {"stretches longer than a list", stretches, 5000, 8, 0},
      {"restarted halfway", stretches, 5000, 9, 2600},
  };
  for (const SetRowsAheadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVSparseBitmap bitmap;
    for (int32_t bit : c.Bits) bitmap.SetBit(bit);
    bitmap.SetBitCount(c.BitCount);
    std::vector<int32_t> expected;
    for (int32_t n = 1; n <= c.BitCount; ++n)
      if (bitmap.BitSet(n)) expected.push_back(n);
    TWYVSetRowsAhead ahead;
    ahead.Restart(0);
    bool more = true;  // the last listing filled the list
    bool restarted = c.RestartAt == 0;
    std::vector<int32_t> walked;
    int32_t row = 0;
    for (int32_t step = 0; step < 200000; ++step) {
      ahead.PassTo(row);
      if (ahead.Ahead() < c.Wanted && more) {
        more = ahead.ListMore(bitmap, row);
        // Not full only when nothing is left above the last row listed.
        if (!more) {
          EXPECT_EQ(BitsAbove(expected, ahead.Last()), expected.end()) << "at row " << row;
        }
        if (ahead.Ahead() > 0) {
          EXPECT_EQ(ahead.Last(), ahead.Row(ahead.Ahead() - 1));
        }
      }
      // The window ahead is the next set bits after the walk's row.
      const auto next = BitsAbove(expected, row);
      const int32_t left = int32_t(expected.end() - next);
      ASSERT_LE(ahead.Ahead(), left);
      for (int32_t i = 0; i < ahead.Ahead(); ++i) ASSERT_EQ(ahead.Row(i), next[i]) << "at row " << row;
      // Fewer than wanted only at the end.
      if (ahead.Ahead() < c.Wanted) {
        EXPECT_EQ(ahead.Ahead(), left) << "at row " << row;
      }
      if (ahead.Ahead() == 0) break;
      row = ahead.Row(0);
      walked.push_back(row);
      if (!restarted && row >= c.RestartAt) {
        // Back to the start: what was listed is forgotten.
        restarted = true;
        walked.clear();
        row = 0;
        ahead.Restart(0);
        more = true;
      }
    }
    EXPECT_EQ(walked, expected);
    // The walk's end was told by the last listing.
    EXPECT_FALSE(more);
  }
}

}  // namespace
}  // namespace wyv
