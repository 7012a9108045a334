/*
 * Checks a bitmap whose bits are numbered from 1 against hand-computed results and, in the last
 * test, against a plain vector of bools scanned one entry at a time. Searches take their start by
 * reference, exclude it, and move it to the hit, so callers pass 0 to search upwards from bit 1
 * and count + 1 to search downwards from the last bit. Saving and loading go through a memory
 * stream at its current position.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/foundation/streams/wyvbitmap.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/bytes.h"

using namespace wyv;

namespace {

// A bitmap of n bits with the given bits set, and its model.
struct Pair {
  TWYVBitmap Bitmap;
  std::vector<bool> Model;  // index = bit number, entry 0 unused
  explicit Pair(int32_t n) : Bitmap(n), Model(size_t(n) + 1) {}
  void Set(int32_t v) {
    // The bitmap goes first: it throws on a number outside its range before the model is indexed
    // with it.
    Bitmap.SetBit(v);
    Model[size_t(v)] = true;
  }
};

}  // namespace

TEST(Bitmap, FullBitmapHasNoClearBit) {
  TWYVBitmap b(4098);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 4098);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
  v = 4099;
  EXPECT_FALSE(b.PriorBitClear(v));
  // Words hold 32 bits and 4098 = 128 * 32 + 2, so this bit lies in a last word that is only
  // partly used.
  b.ClearBit(4098);
  v = 0;
  ASSERT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 4098);
}

TEST(Bitmap, SaveFormOfFortyBits) {
  TWYVBitmap b(40);
  b.SetBit(1);
  b.SetBit(33);
  b.SetBit(40);
  TWYVMemoryStream s(csUnicode);
  b.Save(s);
  // The form is bit count, word count, then the words, little-endian. Forty bits need two words:
  // bit 1 is the lowest of the first, bits 33 and 40 are 0x01 and 0x80 of the second, together
  // 0x81.
  const std::vector<uint8_t> expected = {40, 0, 0, 0, 2, 0, 0, 0, 0x01, 0, 0, 0, 0x81, 0, 0, 0};
  EXPECT_EQ(StreamBytes(s), expected);
  TWYVBitmap c;
  s.SetPosition(0);
  c.Load(s);
  EXPECT_EQ(c.BitCount(), 40);
  EXPECT_EQ(c.TotalBitsSet(), 3);
  EXPECT_TRUE(c.BitSet(33));
  EXPECT_TRUE(c.BitSet(40));
}

TEST(Bitmap, LoadRefusesMalformedForms) {
  struct Case {
    std::vector<int32_t> Ints;
  } cases[] = {
      {{40}},            // no word count
      {{-1, 0}},         // negative bit count
      {{40, 3, 0, 0, 0}},  // word count does not fit the bit count
      {{40, 2, 0}},      // words cut short
      {{2000000000, 62500000}},  // huge count without the words
  };
  for (const auto& c : cases) {
    TWYVMemoryStream s(csUnicode);
    // In the last case 62,500,000 * 32 is exactly 2,000,000,000, so the two counts agree and only
    // the absent words can give the form away.
    for (int32_t i : c.Ints) s.WriteInteger(i);
    s.SetPosition(0);
    TWYVBitmap b;
    EXPECT_THROW(b.Load(s), EWYVException);
  }
}

TEST(Bitmap, ShrinkingLosesBitsAboveTheNewCount) {
  TWYVBitmap b(100);
  b.SetBit(10);
  b.SetBit(70);
  b.SetBit(100);
  // Bit 70 shares its word (65 to 96) with the new last bit, so dropping whole words is not
  // enough; growing again would bring back a bit left there.
  b.SetBitCount(65);
  b.SetBitCount(100);
  EXPECT_TRUE(b.BitSet(10));
  EXPECT_FALSE(b.BitSet(70));
  EXPECT_FALSE(b.BitSet(100));
  EXPECT_EQ(b.TotalBitsSet(), 1);
}

TEST(Bitmap, OperationsOutsideTheBoundAreRefused) {
  TWYVBitmap b(10);
  EXPECT_THROW(b.SetBit(0), EWYVGeneralException);
  EXPECT_THROW(b.SetBit(11), EWYVGeneralException);
  EXPECT_FALSE(b.BitSet(0));
  EXPECT_FALSE(b.BitSet(11));
  b.ClearBit(11);  // nothing to clear
  EXPECT_EQ(b.TotalBitsSet(), 0);
  EXPECT_THROW(b.SetBitCount(-1), EWYVGeneralException);
}

TEST(Bitmap, RunsStopAtClearBitAndMaxBits) {
  TWYVBitmap b(200);
  for (int32_t v = 60; v <= 140; ++v) b.SetBit(v);
  int32_t value = 59, result = 0;
  EXPECT_TRUE(b.NextBitsSet(value, result, 1000));
  EXPECT_EQ(result, 81);
  EXPECT_EQ(value, 140);
  value = 59, result = 0;
  EXPECT_TRUE(b.NextBitsSet(value, result, 10));
  EXPECT_EQ(result, 10);
  EXPECT_EQ(value, 69);
  // The run must begin right at value + 1. Bit 59 is clear, so there is no run although bit 60 is
  // set.
  value = 58, result = 0;
  EXPECT_FALSE(b.NextBitsSet(value, result, 10));
  EXPECT_EQ(result, 0);
  value = 141, result = 5;  // ResultValue is added to
  EXPECT_TRUE(b.PriorBitsSet(value, result, 1000));
  EXPECT_EQ(result, 86);
  EXPECT_EQ(value, 60);
}

TEST(Bitmap, CombineWithShorterSource) {
  TWYVBitmap a(100), src(40);
  a.SetBits();
  src.SetBit(3);
  // Bits the shorter source does not have count as clear: And drops 41 to 100, and Xor below
  // leaves them set.
  a.AndBits(src);
  EXPECT_EQ(a.TotalBitsSet(), 1);
  a.SetBits();
  a.XorBits(src);
  EXPECT_EQ(a.TotalBitsSet(), 99);
  a.NotBits();
  EXPECT_EQ(a.TotalBitsSet(), 1);
  EXPECT_TRUE(a.BitSet(3));
}

TEST(Bitmap, SearchesAgreeWithModel) {
  std::mt19937 rng(7);
  // Sizes on both sides of the 32-bit word edges, a single bit, and many words.
  for (int32_t n : {1, 31, 32, 33, 64, 65, 1000}) {
    Pair p(n);
    for (int32_t i = 0; i < n / 3; ++i) p.Set(int32_t(rng() % uint32_t(n)) + 1);
    for (int32_t v = 0; v <= n + 1; ++v) {
      // Next set / clear
      int32_t expectSet = 0, expectClear = 0;
      // 0 can stand for "none" because no bit has that number.
      for (int32_t k = v + 1; k <= n && (!expectSet || !expectClear); ++k) {
        if (p.Model[size_t(k)] && !expectSet) expectSet = k;
        if (!p.Model[size_t(k)] && !expectClear) expectClear = k;
      }
      int32_t x = v;
      EXPECT_EQ(p.Bitmap.NextBitSet(x), expectSet != 0) << n << " " << v;
      if (expectSet) {
        EXPECT_EQ(x, expectSet);
      }
      x = v;
      EXPECT_EQ(p.Bitmap.NextBitClear(x), expectClear != 0) << n << " " << v;
      if (expectClear) {
        EXPECT_EQ(x, expectClear);
      }
      // Prior set / clear
      int32_t priorSet = 0, priorClear = 0;
      for (int32_t k = std::min(v - 1, n); k >= 1 && (!priorSet || !priorClear); --k) {
        if (p.Model[size_t(k)] && !priorSet) priorSet = k;
        if (!p.Model[size_t(k)] && !priorClear) priorClear = k;
      }
      x = v;
      EXPECT_EQ(p.Bitmap.PriorBitSet(x), priorSet != 0);
      if (priorSet) {
        EXPECT_EQ(x, priorSet);
      }
      x = v;
      EXPECT_EQ(p.Bitmap.PriorBitClear(x), priorClear != 0);
      if (priorClear) {
        EXPECT_EQ(x, priorClear);
      }
      // Runs
      int32_t run = 0;
      for (int32_t k = v + 1; k <= n && p.Model[size_t(k)]; ++k) ++run;
      int32_t value = v, result = 0;
      p.Bitmap.NextBitsSet(value, result, INT32_MAX);
      EXPECT_EQ(result, run) << n << " " << v;
      EXPECT_EQ(value, v + run);
    }
  }
}
