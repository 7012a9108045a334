/*
 * Exercises the numeric helpers: wrapping counters, minimum and maximum, rounding and truncation
 * of doubles and of Currency, trigonometry and conversion to 64-bit integers. The table-driven
 * tests stream each row's inputs into the failure message, so a failing row can be told from its
 * neighbours. No state is shared between tests, so they can run in any order. Results in double
 * are compared with a tolerance, while Currency results are compared exactly on their raw
 * integers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/foundation/values/wyvmath.h"

using namespace wyv;

// Only a counter that sits exactly at INT32_MAX restarts, and it restarts from 0, so adding 7
// gives 7. One step below the maximum the sum overflows in two's complement instead: INT32_MAX - 1
// plus 5 becomes INT32_MIN + 3.
TEST(WrappingCounters, IncrementWrapsAtTheLargestInt32) {
  struct Case { int32_t counter, increment, expected; };
  for (const Case& c : {Case{INT32_MAX, 1, 1}, Case{5, 3, 8}, Case{INT32_MAX, 7, 7}, Case{0, 1, 1},
                        Case{INT32_MAX - 1, 5, INT32_MIN + 3}}) {
    int32_t counter = c.counter;
    EXPECT_EQ(IncrementWrapping(counter, c.increment), c.expected) << c.counter << "+" << c.increment;
    EXPECT_EQ(counter, c.expected);
  }
}

TEST(WrappingCounters, InterlockedIncrementRestartsAtStart) {
  int32_t counter = INT32_MAX;
  EXPECT_EQ(InterlockedIncrementWrapping(counter, 1), 1);
  counter = 0;
  EXPECT_EQ(InterlockedIncrementWrapping(counter, 1), 1);
  EXPECT_EQ(counter, 1);
}

// Four threads take 5000 values each, so the 20000 results must be exactly 1 to 20000. A lost
// update would show up as a duplicate.
TEST(WrappingCounters, InterlockedIncrementHandsOutEachValueOnce) {
  int32_t counter = 0;
  constexpr int kThreads = 4, kPerThread = 5000;
  std::vector<std::vector<int32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own inner vector, and the outer one is sized before any
      // thread starts, so the counter is the only contended object.
      for (int i = 0; i < kPerThread; ++i) seen[t].push_back(InterlockedIncrementWrapping(counter, 1));
    });
  // Joining first orders the reads of seen and the plain read of counter below after every write.
  for (auto& th : threads) th.join();
  // Values start at 1, so one extra slot makes index 20000 valid.
  std::vector<bool> got(kThreads * kPerThread + 1);
  for (auto& v : seen)
    for (int32_t x : v) {
      // The range checks are ASSERT, not EXPECT, because x is used as an index right after them.
      ASSERT_GE(x, 1);
      ASSERT_LE(x, kThreads * kPerThread);
      EXPECT_FALSE(got[x]) << x;
      got[x] = true;
    }
  EXPECT_EQ(counter, kThreads * kPerThread);
}

TEST(MinMax, PicksTheRightOne) {
  EXPECT_EQ(MinInteger(-3, 2), -3);
  EXPECT_EQ(MaxInteger(-3, 2), 2);
  EXPECT_EQ(MinLargeInt(INT64_MIN, 0), INT64_MIN);
  EXPECT_EQ(MaxLargeInt(INT64_MAX, 0), INT64_MAX);
}

struct FloatCase { int32_t decimals; double value, expected; };

// 0.125 is exact in binary, so it is a true tie and must give 0.13, where rounding to even would
// give 0.12. Negative decimals act as 0: -1 leaves 25 as it is and does not round to tens.
TEST(RoundFloat, HalvesAwayFromZero) {
  for (const FloatCase& c : {FloatCase{2, 0.125, 0.13}, FloatCase{2, -0.125, -0.13}, FloatCase{0, 2.5, 3},
                             FloatCase{0, -2.5, -3}, FloatCase{0, 3.5, 4}, FloatCase{-1, 25, 25},
                             FloatCase{1, 1.04, 1.0}, FloatCase{3, 2.0005, 2.001}, FloatCase{2, 0, 0},
                             FloatCase{25, 1.5, 1.5}}) {
    EXPECT_DOUBLE_EQ(RoundFloat(c.decimals, c.value), c.expected) << c.decimals << " " << c.value;
  }
}

// In doubles 0.29 * 100 is 28.999999999999996, so a bare truncation would lose a digit and return
// 0.28.
TEST(TruncateFloat, TowardZeroWithoutLosingStoredDecimals) {
  for (const FloatCase& c : {FloatCase{2, 0.29, 0.29}, FloatCase{0, -3.9, -3}, FloatCase{2, 1.999, 1.99},
                             FloatCase{2, -1.999, -1.99}, FloatCase{-2, 1234.5, 1234}, FloatCase{1, 0.7, 0.7},
                             FloatCase{25, 0.123, TruncateFloat(20, 0.123)}, FloatCase{3, 0, 0}}) {
    EXPECT_DOUBLE_EQ(TruncateFloat(c.decimals, c.value), c.expected) << c.decimals << " " << c.value;
  }
}

TEST(RoundFloat, SpecialValuesPassThrough) {
  EXPECT_TRUE(std::isnan(RoundFloat(2, std::nan(""))));
  EXPECT_TRUE(std::isinf(TruncateFloat(2, std::numeric_limits<double>::infinity())));
  EXPECT_DOUBLE_EQ(RoundFloat(0, 1e300), 1e300);
}

struct DecimalCase { int32_t scale; int64_t raw, expected; };

// Raw counts ten-thousandths, so 10050 is 1.0050 and becomes 1.01 at scale 2. Scales of 4 and
// above change nothing, and negative ones act as 0. Rounding INT64_MAX up to a whole unit would
// need 922337203685478 * 10000, which does not fit in 64 bits.
TEST(RoundDecimal, HalvesAwayFromZero) {
  for (const DecimalCase& c : {DecimalCase{2, 10050, 10100}, DecimalCase{2, -10050, -10100},
                               DecimalCase{4, 12345, 12345}, DecimalCase{9, 12345, 12345},
                               DecimalCase{0, 25000, 30000}, DecimalCase{0, -25000, -30000},
                               DecimalCase{0, 24999, 20000}, DecimalCase{-3, 15000, 20000},
                               DecimalCase{1, 12345, 12000}, DecimalCase{1, 12500, 13000}, DecimalCase{3, 12345, 12350},
                               DecimalCase{3, -12345, -12350}, DecimalCase{2, 0, 0},
                               // No overflow at the ends of the range: the value stays truncated.
                               DecimalCase{0, INT64_MAX, 922337203685477 * 10000LL},
                               DecimalCase{0, INT64_MIN, -922337203685477 * 10000LL}}) {
    EXPECT_EQ(RoundDecimal(c.scale, Currency::FromRaw(c.raw)).Raw, c.expected) << c.scale << " " << c.raw;
  }
}

TEST(TruncateDecimal, TowardZero) {
  for (const DecimalCase& c : {DecimalCase{0, -79999, -70000}, DecimalCase{1, 79900, 79000},
                               DecimalCase{2, -10059, -10000}, DecimalCase{3, 10059, 10050},
                               DecimalCase{4, 10059, 10059}, DecimalCase{-1, 79999, 70000},
                               DecimalCase{0, INT64_MIN, -922337203685477 * 10000LL}}) {
    EXPECT_EQ(TruncateDecimal(c.scale, Currency::FromRaw(c.raw)).Raw, c.expected) << c.scale << " " << c.raw;
  }
}

TEST(Trigonometry, KnownValues) {
  const double pi = 3.14159265358979323846;
  EXPECT_NEAR(Cotangent(pi / 4), 1.0, 1e-15);
  for (double x : {0.3, 1.1, -2.0}) EXPECT_NEAR(Tangent(x) * Cotangent(x), 1.0, 1e-15);
  EXPECT_TRUE(std::isinf(Cotangent(0)));
  EXPECT_NEAR(RadiansToDegrees(pi), 180.0, 1e-12);
  EXPECT_NEAR(DegreesToRadians(90), pi / 2, 1e-15);
  EXPECT_NEAR(ArcTangent2(1, 1), pi / 4, 1e-15);
  EXPECT_NEAR(ArcCosine(0), pi / 2, 1e-15);
  EXPECT_NEAR(ArcSine(1), pi / 2, 1e-15);
  EXPECT_DOUBLE_EQ(Log10(1000), 3);
  EXPECT_DOUBLE_EQ(Power(2, 10), 1024);
  EXPECT_DOUBLE_EQ(Power(4, 0.5), 2);
}

// Casting NaN or an out-of-range double to an integer is undefined in C++, so the helpers must
// catch these first: NaN gives 0 and the rest stop at the nearest limit.
TEST(CeilingFloor, WideRangeAndGuards) {
  EXPECT_EQ(CeilingToLargeInt(1.2), 2);
  EXPECT_EQ(CeilingToLargeInt(-1.2), -1);
  EXPECT_EQ(FloorToLargeInt(-1.2), -2);
  EXPECT_EQ(FloorToLargeInt(5e9 + 0.5), 5000000000LL);  // beyond Int32
  EXPECT_EQ(CeilingToLargeInt(std::nan("")), 0);
  EXPECT_EQ(CeilingToLargeInt(1e300), INT64_MAX);
  EXPECT_EQ(FloorToLargeInt(-1e300), INT64_MIN);
  EXPECT_EQ(FloorToLargeInt(-std::numeric_limits<double>::infinity()), INT64_MIN);
}
