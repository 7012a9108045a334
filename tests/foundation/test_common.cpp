/*
 * Pins exact results of the arithmetic, hashing and byte-array helpers, mainly at their edges:
 * zero, exact multiples, empty arrays and overrunning ranges.
 */
#include <gtest/gtest.h>

#include "engine/foundation/wyvcommon.h"

using namespace wyv;

TEST(Common, RoundUpToMultiple) {
  EXPECT_EQ(RoundUpToMultiple(0, 8), 0);
  EXPECT_EQ(RoundUpToMultiple(1, 8), 8);
  EXPECT_EQ(RoundUpToMultiple(8, 8), 8);
  EXPECT_EQ(RoundUpToMultiple(9, 8), 16);
}

TEST(Common, HashIntegerKnownAnswers) {
  static_assert(HashInteger(0) == 0xADDF6EF3u);
  EXPECT_EQ(HashInteger(0), 0xADDF6EF3u);
  EXPECT_EQ(HashInteger(1), 0x7882D4B9u);
}

TEST(Common, CompareBytes) {
  EXPECT_EQ(CompareBytes({1, 2}, {1, 2, 0}), -1);
  // The first differing byte decides before length does, so 0xFF beats 1 although its array is
  // shorter.
  EXPECT_EQ(CompareBytes({0xFF}, {1, 2}), 1);
  EXPECT_EQ(CompareBytes({}, {}), 0);
  EXPECT_EQ(CompareBytes({1, 2, 0}, {1, 2}), 1);
  EXPECT_EQ(CompareBytes({0x80}, {0x7F}), 1);  // bytes compare unsigned
}

TEST(Common, CopyAndZeroStayInside) {
  TBytes empty;
  CopyBytes({1, 2, 3}, 0, empty, 3, 0);
  EXPECT_TRUE(empty.empty());
  TBytes d(4, 9);
  // Source index 1, count 10, destination index 2: two bytes remain on either side, so only 2 and
  // 3 are copied.
  CopyBytes({1, 2, 3}, 1, d, 10, 2);  // clipped to the destination
  EXPECT_EQ(d, (TBytes{9, 9, 2, 3}));
  ZeroBytes(d, 3, 100);
  EXPECT_EQ(d, (TBytes{9, 9, 2, 0}));
  ZeroBytes(d, 0, 0);
  EXPECT_EQ(d, (TBytes{9, 9, 2, 0}));
}

TEST(Common, FreeAndNilClearsFirst) {
  auto p = std::make_unique<int>(3);
  FreeAndNilObject(p);
  EXPECT_EQ(p, nullptr);
}
