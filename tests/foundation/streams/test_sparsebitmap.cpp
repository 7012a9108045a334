#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "tests/support/bytes.h"
#include "tests/support/testsize.h"

using namespace wyv;

namespace {

// A stored object that counts its deletions.
struct Counted : TWYVBitmapObject {
  int* Deleted;
  explicit Counted(int* D) : Deleted(D) {}
  ~Counted() override { ++*Deleted; }
};

std::set<int32_t> Members(const TWYVSparseBitmap& B) {
  std::set<int32_t> m;
  for (int32_t v = 0; B.NextBitSet(v);) m.insert(v);
  return m;
}

void FillBitmap(TWYVSparseBitmap& B, std::set<int32_t>& M, const std::vector<int32_t>& Values) {
  for (int32_t v : Values) {
    B.SetBit(v);
    M.insert(v);
  }
}

}  // namespace

// A list sets what SetBit one by one sets: runs inside a leaf, leaf and
// node borders, values going back to an earlier leaf, repeats, the ends.
TEST(SparseBitmap, SetBitListSetsWhatSetBitSets) {
  std::vector<std::vector<int32_t>> cases = {
      {},
      {1},
      {1, 2, 3, 255, 256, 257, 512, 513},
      {300, 10, 301, 11, 300, 65536, 65537, 65536 * 256 + 1, 2},
      {INT32_MAX - 1, INT32_MAX, 1, INT32_MAX},
      // Leaves apart under one node of 65,536 values, then under one of
      // 16,777,216, then in another of those and back.
      {70000, 69000, 131071, 65537, 1000000, 70001, 16777216, 16777217, 33554433, 70002, 33554432, 5},
  };
  // Rows scattered over a table of a million, in a key's order.
  cases.emplace_back();
  for (int32_t i = 0; i < 5000; ++i) cases.back().push_back(int32_t((int64_t(i) * 7919 * 104729) % 1000000) + 1);
  for (const auto& values : cases) {
    SCOPED_TRACE(values.size());
    TWYVSparseBitmap one;
    TWYVSparseBitmap list;
    std::set<int32_t> expected;
    FillBitmap(one, expected, values);
    one.SetBitCount(INT32_MAX);
    list.SetBitCount(INT32_MAX);
    list.SetBitList(values.data(), int32_t(values.size()));
    EXPECT_EQ(Members(list), expected);
    EXPECT_EQ(list.TotalBitsSet(), int32_t(expected.size()));
    // A bitmap that keeps its nodes, set by an earlier list and cleared.
    TWYVSparseBitmap kept(/*Minimal=*/false);
    kept.SetBitCount(INT32_MAX);
    const int32_t earlier[] = {2, 65536 * 3 + 7, 16777216 + 9, 999999};
    kept.SetBitList(earlier, 4);
    kept.ClearBits();
    kept.SetBitList(values.data(), int32_t(values.size()));
    EXPECT_EQ(Members(kept), expected);
    EXPECT_EQ(kept.TotalBitsSet(), int32_t(expected.size()));
  }
  // A value outside the bitmap raises; those before it are set.
  TWYVSparseBitmap small(true, true, 3);  // one leaf: 1..256
  small.SetBitCount(256);
  const int32_t values[] = {3, 256, 257, 4};
  EXPECT_THROW(small.SetBitList(values, 4), EWYVGeneralException);
  EXPECT_EQ(Members(small), (std::set<int32_t>{3, 256}));
}

TEST(SparseBitmap, SearchesOverTwoLeaves) {
  TWYVSparseBitmap b;
  b.SetBitCount(1000);
  b.SetBit(5);
  b.SetBit(257);
  int32_t v = 0;
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 5);
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 257);
  EXPECT_FALSE(b.NextBitSet(v));
  EXPECT_EQ(b.NextBitsSet(4, 100), 1);
  // An empty run is 0, not 1: bit 1 is clear.
  EXPECT_EQ(b.NextBitsSet(0, 100), 0);
  EXPECT_EQ(b.PriorBitsSet(5, 100), 0);
  v = 257;
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(b.PriorBitSet(v));
}

TEST(SparseBitmap, RunCounts) {
  struct Case {
    int32_t From, To;        // the set run
    int32_t Start, MaxBits;  // the query
    bool Forward;
    int32_t Expected;
  } cases[] = {
      {250, 260, 249, 100, true, 11},
      {250, 260, 249, 5, true, 5},
      {250, 260, 261, 100, false, 11},
      {250, 260, 255, 100, true, 5},
      {250, 260, 261, 3, false, 3},
      {250, 260, 250, 100, false, 0},             // bit 249 is clear
      {65530, 65545, 65529, 1000, true, 16},      // crosses a level-2 child
      {65530, 65545, 65546, 1000, false, 16},
      {16777200, 16777300, 16777199, 1000, true, 101},  // crosses a root child
      {16777200, 16777300, 16777301, 1000, false, 101},
      {1, 600, 0, 10000, true, 600},
      {1, 600, 601, 10000, false, 600},
      {2147483600, 2147483647, 2147483599, 1000, true, 48},  // up to the last value
      {2147483600, 2147483647, 2147483647, 1000, false, 47},
  };
  for (const auto& c : cases) {
    TWYVSparseBitmap b;
    b.SetBitCount(INT32_MAX);
    for (int32_t v = c.From; v <= c.To; ++v) {
      b.SetBit(v);
      if (v == INT32_MAX) break;
    }
    const int32_t got = c.Forward ? b.NextBitsSet(c.Start, c.MaxBits) : b.PriorBitsSet(c.Start, c.MaxBits);
    EXPECT_EQ(got, c.Expected) << c.From << ".." << c.To << " from " << c.Start;
  }
}

TEST(SparseBitmap, CountsOfStretches) {
  TWYVSparseBitmap b;
  // Bits on both sides of a leaf's, a level-2 child's and a root child's
  // edge, and a full leaf.
  for (int32_t v : {3, 255, 256, 257, 300, 65535, 65536, 65537, 16777216, 16777217}) b.SetBit(v);
  for (int32_t v = 1025; v <= 1280; ++v) b.SetBit(v);
  b.SetBitCount(20000000);
  struct Case {
    int32_t First, Last, MaxBits, Expected;
  } cases[] = {
      {1, 2, 100, 0},
      {1, 3, 100, 1},
      {3, 3, 100, 1},
      {4, 254, 100, 0},
      {255, 257, 100, 3},     // across a leaf's edge
      {256, 256, 100, 1},
      {1, 1000, 100, 5},
      {1, 1000, 4, 4},        // counted up to MaxBits
      {1025, 1280, 1000, 256},
      {1000, 1300, 100, 100},
      {1030, 1279, 1000, 250},
      {65535, 65537, 100, 3},  // across a level-2 child's edge
      {65536, 16777216, 100, 3},
      {16777216, 16777217, 100, 2},  // across a root child's edge
      {1, 20000000, 10000, 266},
      {-5, 3, 100, 1},        // a stretch from below 1 starts at 1
      {300, 200, 100, 0},     // an empty stretch
      {1, 1000, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(b.CountBitsSet(c.First, c.Last, c.MaxBits), c.Expected) << c.First << ".." << c.Last;
}

TEST(SparseBitmap, ListsWhatNextBitSetFinds) {
  std::mt19937 random(7);
  TWYVSparseBitmap b;
  for (int32_t i = 0; i < 3000; ++i) b.SetBit(int32_t(random() % 2000000) + 1);
  for (int32_t v = 70000; v < 70600; ++v) b.SetBit(v);
  b.SetBitCount(1500000);
  for (const int32_t last : {INT32_MAX, 1500000, 900000, 65536}) {
    std::vector<int32_t> expected;
    for (int32_t v = 0; b.NextBitSet(v) && v <= last;) expected.push_back(v);
    // NextBitSet's walk ends at BitCount: the list stops there too.
    while (!expected.empty() && expected.back() > b.BitCount()) expected.pop_back();
    std::vector<int32_t> listed;
    int32_t values[37];
    int32_t at = 0;
    for (int32_t n; (n = b.NextBitsList(at, last, values, 37)) > 0;) {
      listed.insert(listed.end(), values, values + n);
      EXPECT_EQ(at, values[n - 1]);
    }
    EXPECT_EQ(listed, expected) << last;
  }
  int32_t values[4];
  int32_t at = 69999;
  ASSERT_EQ(b.NextBitsList(at, INT32_MAX, values, 4), 4);
  EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{70000, 70001, 70002, 70003}));
  EXPECT_EQ(at, 70003);
  at = 1500000;
  EXPECT_EQ(b.NextBitsList(at, INT32_MAX, values, 4), 0);  // at BitCount: nothing above
}

TEST(SparseBitmap, ForwardSearchesStopAtBitCount) {
  TWYVSparseBitmap b;
  b.SetBit(3);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitSet(v));  // BitCount 0 finds nothing
  EXPECT_EQ(b.NextBitsSet(2, 10), 0);
  b.SetBitCount(10);
  for (int32_t i = 1; i <= 10; ++i) b.SetBit(i);
  v = 0;
  ASSERT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 11);  // the clear bit may lie above BitCount
}

TEST(SparseBitmap, NotTwiceRestores) {
  TWYVSparseBitmap b;
  b.SetBitCount(300);
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 300);
  EXPECT_FALSE(b.BitSet(301));
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
}

TEST(SparseBitmap, AndWithEmptySourceFreesEveryNode) {
  TWYVSparseBitmap b, empty;
  b.SetBitCount(100000);
  for (int32_t v = 1; v <= 100000; v += 97) b.SetBit(v);
  b.AndBits(empty);
  EXPECT_EQ(b.TotalBitsSet(), 0);
  EXPECT_EQ(b.Dump(), u"Node: 1\r\nLevel: 0\r\nTotal Bits Set: 0\r\nBit Set:");
  TWYVMemoryStream s(csUnicode);
  b.Save(s);
  EXPECT_EQ(s.Size(), 4 + 44);
}

TEST(SparseBitmap, SaveFormOfOneBit) {
  TWYVSparseBitmap b;
  b.SetBitCount(1000);
  b.SetBit(5);
  TWYVMemoryStream s(csUnicode);
  b.Save(s);
  ASSERT_EQ(s.Size(), 180);
  const std::vector<uint8_t> bytes = StreamBytes(s);
  auto int32At = [&](size_t off) {
    return int32_t(bytes[off] | bytes[off + 1] << 8 | bytes[off + 2] << 16 | uint32_t(bytes[off + 3]) << 24);
  };
  EXPECT_EQ(int32At(0), 1000);
  for (int32_t level = 0; level < 4; ++level) {
    const size_t node = 4 + size_t(level) * 44;
    EXPECT_EQ(int32At(node), level);
    EXPECT_EQ(int32At(node + 4), 256);
    EXPECT_EQ(int32At(node + 8), 8);
    EXPECT_EQ(int32At(node + 12), level < 3 ? 1 : 0x10) << level;  // child 1, or bit 5
    for (size_t w = 1; w < 8; ++w) EXPECT_EQ(int32At(node + 12 + 4 * w), 0);
  }
  TWYVSparseBitmap c;
  s.SetPosition(0);
  c.Load(s);
  EXPECT_EQ(c.BitCount(), 1000);
  EXPECT_EQ(Members(c), std::set<int32_t>({5}));
}

TEST(SparseBitmap, SaveLoadRoundTrip) {
  std::mt19937 rng(11);
  TWYVSparseBitmap b;
  std::set<int32_t> m;
  b.SetBitCount(INT32_MAX);
  for (int i = 0; i < 3000; ++i) {
    const int32_t v = int32_t(rng() % 200000) + 1;
    b.SetBit(v);
    m.insert(v);
  }
  FillBitmap(b, m, {16777216, 16777217, INT32_MAX});
  TWYVMemoryStream s(csUnicode);
  b.Save(s);
  s.SetPosition(0);
  TWYVSparseBitmap c(false, true);
  c.SetBit(77);  // Load replaces the content
  c.Load(s);
  EXPECT_EQ(s.Available(), 0);
  EXPECT_EQ(c.BitCount(), INT32_MAX);
  EXPECT_EQ(Members(c), m);
}

TEST(SparseBitmap, LoadRefusesMalformedForms) {
  // Builds: bit count, then node records given as (level, 8 words).
  struct NodeRec {
    int32_t Level, Bits, Words;
    uint32_t Word0;
  };
  struct Case {
    const char* Name;
    std::vector<NodeRec> Nodes;
    bool Truncate;
  } cases[] = {
      {"root level 4", {{4, 256, 8, 0}}, false},
      {"child of wrong level", {{0, 256, 8, 1}, {2, 256, 8, 1}}, false},
      {"bad word count", {{0, 256, 7, 0}}, false},
      {"empty child node", {{0, 256, 8, 1}, {1, 256, 8, 0}}, false},
      {"missing child", {{0, 256, 8, 3}, {1, 256, 8, 1}, {2, 256, 8, 1}, {3, 256, 8, 1}}, false},
      {"cut short", {{0, 256, 8, 1}, {1, 256, 8, 1}}, true},
  };
  for (const auto& c : cases) {
    TWYVMemoryStream s(csUnicode);
    s.WriteInteger(1000);
    for (const auto& n : c.Nodes) {
      s.WriteInteger(n.Level);
      s.WriteInteger(n.Bits);
      s.WriteInteger(n.Words);
      s.WriteLongWord(n.Word0);
      for (int w = 1; w < 8; ++w) s.WriteLongWord(0);
    }
    if (c.Truncate) s.SetSize(s.Size() - 3);
    s.SetPosition(0);
    TWYVSparseBitmap b;
    EXPECT_THROW(b.Load(s), EWYVException) << c.Name;
    EXPECT_EQ(b.TotalBitsSet(), 0) << c.Name;
  }
  // Root child 129 would hold values beyond 2,147,483,647.
  TWYVMemoryStream s(csUnicode);
  s.WriteInteger(10);
  s.WriteInteger(0);
  s.WriteInteger(256);
  s.WriteInteger(8);
  for (int w = 0; w < 8; ++w) s.WriteLongWord(w == 4 ? 1u : 0u);
  s.SetPosition(0);
  TWYVSparseBitmap b;
  EXPECT_THROW(b.Load(s), EWYVException);
}

TEST(SparseBitmap, StoredObjectsAreFreedWhenOwned) {
  int deleted = 0;
  {
    TWYVSparseBitmap b;
    b.SetBit(10, new Counted(&deleted), true);
    b.SetBit(10, new Counted(&deleted), true);  // replaces and frees the first
    EXPECT_EQ(deleted, 1);
    TWYVBitmapObject* o = nullptr;
    EXPECT_TRUE(b.BitSet(10, o));
    EXPECT_NE(o, nullptr);
    b.ClearBit(10, true);
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(b.BitSet(10, o));
    EXPECT_EQ(o, nullptr);
    b.SetBit(20, new Counted(&deleted), true);
    b.SetBit(70000, new Counted(&deleted), true);
  }
  EXPECT_EQ(deleted, 4);  // the rest go with the bitmap
}

// A leaf emptied bit by bit (as row locks come and go) frees the objects
// it still owned exactly once, whether its nodes are kept for reuse or
// dropped; an object given up without freeing stays its new owner's; bits
// set again in the leaf hold only what is stored anew.
TEST(SparseBitmap, AnEmptiedLeafFreesItsObjectsOnce) {
  for (const bool minimal : {true, false}) {
    SCOPED_TRACE(minimal ? "minimal" : "nodes kept");
    int deleted = 0;
    auto* moved = new Counted(&deleted);
    {
      TWYVSparseBitmap b(minimal, /*OwnsObjects=*/true, 0);
      b.SetBitCount(2147483647);
      // One leaf: bits 257 to 512.
      b.SetBit(300, new Counted(&deleted), true);
      b.SetBit(301, moved, true);
      b.SetBit(500, new Counted(&deleted), true);
      b.ClearBit(301, false);
      b.ClearBit(300, true);
      EXPECT_EQ(deleted, 1);
      b.ClearBit(500, true);
      EXPECT_EQ(deleted, 2);
      EXPECT_EQ(b.TotalBitsSet(), 0);
      b.SetBit(301);
      b.SetBit(500, new Counted(&deleted), true);
      TWYVBitmapObject* o = moved;
      EXPECT_TRUE(b.BitSet(301, o));
      EXPECT_EQ(o, nullptr);
      EXPECT_TRUE(b.BitSet(500, o));
      EXPECT_NE(o, nullptr);
      EXPECT_NE(o, moved);
      b.ClearBits();
      EXPECT_EQ(deleted, 3);
    }
    EXPECT_EQ(deleted, 3);
    delete moved;
    EXPECT_EQ(deleted, 4);
  }
}

TEST(SparseBitmap, StoredObjectsFollowSearches) {
  int deleted = 0;
  TWYVSparseBitmap b;
  b.SetBitCount(1000);
  auto* first = new Counted(&deleted);
  b.SetBit(300, first, true);
  b.SetBit(600);
  TWYVBitmapObject* o = nullptr;
  int32_t v = 0;
  ASSERT_TRUE(b.NextBitSet(v, o));
  EXPECT_EQ(v, 300);
  EXPECT_EQ(o, first);
  ASSERT_TRUE(b.NextBitSet(v, o));
  EXPECT_EQ(o, nullptr);
  v = 1000;
  ASSERT_TRUE(b.PriorBitSet(v, o));
  EXPECT_EQ(v, 600);
  // A bit that AndBits clears forgets (and frees) its object.
  TWYVSparseBitmap keep600;
  keep600.SetBit(600);
  b.AndBits(keep600);
  EXPECT_EQ(deleted, 1);
}

TEST(SparseBitmap, OperationsOutsideTheBoundAreRefused) {
  TWYVSparseBitmap b;
  EXPECT_THROW(b.SetBit(0), EWYVGeneralException);
  EXPECT_THROW(b.SetBit(-3), EWYVGeneralException);
  EXPECT_FALSE(b.BitSet(0));
  b.ClearBit(-1);
  b.SetBit(INT32_MAX);
  EXPECT_TRUE(b.BitSet(INT32_MAX));
  TWYVSparseBitmap leaf(true, true, 3);  // one leaf: values 1..256
  EXPECT_EQ(leaf.MaxValue(), 256);
  EXPECT_THROW(leaf.SetBit(257), EWYVGeneralException);
  EXPECT_FALSE(leaf.BitSet(257));
  EXPECT_THROW(TWYVSparseBitmap(true, true, 4), EWYVGeneralException);
}

TEST(SparseBitmap, DumpText) {
  TWYVSparseBitmap b;
  b.SetBit(2);
  b.SetBit(257);
  EXPECT_EQ(b.Dump(),
            u"Node: 1\r\nLevel: 0\r\nTotal Bits Set: 1\r\nBit Set: 1\r\n\r\n"
            u"Node: 1\r\nLevel: 1\r\nTotal Bits Set: 1\r\nBit Set: 1\r\n\r\n"
            u"Node: 1\r\nLevel: 2\r\nTotal Bits Set: 2\r\nBit Set: 1 2\r\n\r\n"
            u"Node: 1\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n2: 0\r\n\r\n"
            u"Node: 2\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n1: 0");
}

// Random operations against a std::set model, for minimal and kept nodes,
// over values clustered around node boundaries.
class SparseBitmapModel : public ::testing::TestWithParam<bool> {};

TEST_P(SparseBitmapModel, AgreesWithSetModel) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 1 : 2);
  const std::vector<int32_t> centres = {1, 256, 65536, 131072, 16777216, 33554432};
  auto randomValue = [&]() {
    const int32_t c = centres[rng() % centres.size()];
    const int32_t v = c + int32_t(rng() % 1200) - 600;
    return std::max(v, 1);
  };
  for (int round = 0; round < 12; ++round) {
    TWYVSparseBitmap a(minimal, true), b(minimal, true);
    std::set<int32_t> ma, mb;
    const int32_t bitCount = round % 3 == 0   ? 33554432 + 700
                             : round % 3 == 1 ? int32_t(rng() % 2000000) + 1
                                              : int32_t(rng() % 33554432) + 1;
    a.SetBitCount(bitCount);
    b.SetBitCount(bitCount);
    for (int i = 0; i < 1500; ++i) {
      const int32_t v = randomValue();
      a.SetBit(v);
      ma.insert(v);
      const int32_t w = randomValue();
      b.SetBit(w);
      mb.insert(w);
      if (i % 5 == 0) {
        const int32_t x = randomValue();
        a.ClearBit(x);
        ma.erase(x);
      }
    }
    auto clip = [&](std::set<int32_t> m) {
      m.erase(m.upper_bound(bitCount), m.end());
      return m;
    };
    // Searches, from a spread of starting points.
    for (int probe = 0; probe < 400; ++probe) {
      const int32_t v = randomValue();
      int32_t x = v;
      const auto nextIt = ma.upper_bound(v);
      const bool hasNext = v < bitCount && nextIt != ma.end();
      ASSERT_EQ(a.NextBitSet(x), hasNext) << v;
      if (hasNext) {
        ASSERT_EQ(x, *nextIt);
      }
      x = v;
      const auto priorIt = ma.lower_bound(v);
      const bool hasPrior = priorIt != ma.begin();
      ASSERT_EQ(a.PriorBitSet(x), hasPrior) << v;
      if (hasPrior) {
        ASSERT_EQ(x, *std::prev(priorIt));
      }
      int32_t run = 0;
      if (v < bitCount) {
        while (ma.count(v + 1 + run)) ++run;
      }
      ASSERT_EQ(a.NextBitsSet(v, INT32_MAX), run) << v;
      int32_t down = 0;
      while (v - 1 - down >= 1 && ma.count(v - 1 - down)) ++down;
      ASSERT_EQ(a.PriorBitsSet(v, INT32_MAX), down) << v;
      x = v;
      if (v < bitCount) {
        int32_t clear = v + 1;
        while (ma.count(clear)) ++clear;
        ASSERT_TRUE(a.NextBitClear(x));
        ASSERT_EQ(x, clear);
      }
      x = v;
      int32_t clearBelow = v - 1;
      while (clearBelow >= 1 && ma.count(clearBelow)) --clearBelow;
      ASSERT_EQ(a.PriorBitClear(x), clearBelow >= 1);
      if (clearBelow >= 1) {
        ASSERT_EQ(x, clearBelow);
      }
    }
    ASSERT_EQ(a.TotalBitsSet(), int32_t(ma.size()));

    // Set operations.
    TWYVSparseBitmap andResult(minimal, true), orResult(minimal, true);
    andResult.Assign(a);
    orResult.Assign(a);
    EXPECT_EQ(Members(andResult), Members(a));
    andResult.AndBits(b);
    orResult.OrBits(b);
    std::set<int32_t> mAnd, mOr;
    std::set_intersection(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(mAnd, mAnd.end()));
    std::set_union(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(mOr, mOr.end()));
    ASSERT_EQ(Members(andResult), clip(mAnd));
    ASSERT_EQ(Members(orResult), clip(mOr));
    ASSERT_EQ(orResult.TotalBitsSet(), int32_t(clip(mOr).size()));
    if (bitCount <= 2000000) {
      TWYVSparseBitmap notResult(minimal, true);
      notResult.Assign(a);
      notResult.NotBits();
      ASSERT_EQ(notResult.TotalBitsSet(), bitCount - int32_t(clip(ma).size()));
      for (int32_t v : clip(ma)) ASSERT_FALSE(notResult.BitSet(v));
      notResult.NotBits();
      ASSERT_EQ(Members(notResult), clip(ma));
    }
    a.ClearBits();
    ASSERT_EQ(a.TotalBitsSet(), 0);
    int32_t v = 0;
    ASSERT_FALSE(a.NextBitSet(v));
  }
}

INSTANTIATE_TEST_SUITE_P(MinimalAndKept, SparseBitmapModel, ::testing::Values(true, false));

TEST(SparseBitmap, SetBitsFillsUpToBitCount) {
  TWYVSparseBitmap b;
  b.SetBitCount(70000);
  b.SetBit(80000);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 70000);
  EXPECT_FALSE(b.BitSet(80000));
  EXPECT_EQ(b.NextBitsSet(0, INT32_MAX), 70000);
  EXPECT_EQ(b.PriorBitsSet(70001, INT32_MAX), 70000);
}

// Known counts of leaves' words: a word's lowest and highest bit, whole
// words, every other bit, one bit in each of many leaves, both kinds of
// bitmap (nodes freed or kept) and after a kept bitmap's Assign.
TEST(SparseBitmap, TotalBitsSetCountsEveryWordOfEveryLeaf) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Values;
  };
  std::vector<TCase> cases = {{"first and last of each word", {1, 64, 65, 128, 129, 192, 193, 256}},
                              {"one whole word", {}},
                              {"whole leaf", {}},
                              {"every other bit over two leaves", {}},
                              {"one bit in each of 3,000 leaves", {}},
                              {"far apart", {1, 65536, 65537, 16777216, 16777217, INT32_MAX}}};
  for (int32_t v = 65; v <= 128; ++v) cases[1].Values.push_back(v);
  for (int32_t v = 257; v <= 512; ++v) cases[2].Values.push_back(v);
  for (int32_t v = 200; v <= 700; v += 2) cases[3].Values.push_back(v);
  for (int32_t i = 0; i < 3000; ++i) cases[4].Values.push_back(i * 331 + 7);
  for (const TCase& c : cases) {
    const std::set<int32_t> distinct(c.Values.begin(), c.Values.end());
    for (const bool minimal : {true, false}) {
      TWYVSparseBitmap b(minimal);
      b.SetBitCount(INT32_MAX);
      b.SetBitList(c.Values.data(), int32_t(c.Values.size()));
      EXPECT_EQ(b.TotalBitsSet(), int32_t(distinct.size())) << c.Name << " minimal " << minimal;
      TWYVSparseBitmap copy(/*Minimal=*/false);
      copy.SetBitCount(INT32_MAX);
      copy.SetBit(300);
      copy.SetBit(2000000);
      copy.Assign(b);
      EXPECT_EQ(copy.TotalBitsSet(), int32_t(distinct.size())) << c.Name << " minimal " << minimal;
      EXPECT_EQ(Members(copy), distinct) << c.Name;
    }
  }
}

// A bitmap filled by SetBits answers for its filled stretch without a
// descent (SetThrough), and every change after it leaves the answers of
// BitSet and NextBitSet those of the bits it holds: a stretch a change may
// have cleared a bit of is no longer trusted.
TEST(SparseBitmap, AFilledStretchAnswersAsTheBitsItHoldsAfterEveryChange) {
  constexpr int32_t kFilled = 70000;
  std::set<int32_t> all;
  for (int32_t v = 1; v <= kFilled; ++v) all.insert(v);
  auto bitmapOf = [](std::initializer_list<int32_t> Values, int32_t BitCount) {
    auto b = std::make_unique<TWYVSparseBitmap>();
    b->SetBitCount(BitCount);
    for (int32_t v : Values) b->SetBit(v);
    return b;
  };
  struct Case {
    const char* Name;
    std::function<void(TWYVSparseBitmap&, std::set<int32_t>&)> Change;
    int32_t SetThrough;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TWYVSparseBitmap&, std::set<int32_t>&) {}, kFilled},
      {"a bit cleared inside",
       [](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.ClearBit(30000);
         M.erase(30000);
       },
       29999},
      {"the first bit cleared",
       [](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.ClearBit(1);
         M.erase(1);
       },
       0},
      {"a clear bit above cleared", [](TWYVSparseBitmap& B, std::set<int32_t>&) { B.ClearBit(80000); }, kFilled},
      {"a bit set above",
       [](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.SetBit(90000);
         M.insert(90000);
       },
       kFilled},
      {"or after the count was lowered",
       [&](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.SetBitCount(40000);
         B.OrBits(*bitmapOf({5, 100000}, 200000));
         M.erase(M.upper_bound(40000), M.end());
       },
       40000},
      {"and",
       [&](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.AndBits(*bitmapOf({5, 60000, 90000}, 200000));
         M = {5, 60000};
       },
       0},
      {"not",
       [](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.NotBits();
         M.clear();
       },
       0},
      {"cleared",
       [](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.ClearBits();
         M.clear();
       },
       0},
      {"assigned a bitmap of two bits",
       [&](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.Assign(*bitmapOf({3, 70000}, kFilled));
         M = {3, 70000};
       },
       0},
      {"assigned one bit",
       [](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.AssignOneBit(7, kFilled);
         M = {7};
       },
       0},
      {"loaded",
       [&](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         TWYVMemoryStream stream(csUnicode);
         bitmapOf({9, 10}, kFilled)->Save(stream);
         stream.SetPosition(0);
         B.Load(stream);
         M = {9, 10};
       },
       0},
      {"filled again over fewer bits",
       [](TWYVSparseBitmap& B, std::set<int32_t>& M) {
         B.SetBitCount(50000);
         B.SetBits();
         M.erase(M.upper_bound(50000), M.end());
       },
       50000},
  };
  for (const bool minimal : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (minimal ? ", minimal" : ", kept"));
      TWYVSparseBitmap b(minimal, true);
      b.SetBitCount(kFilled);
      b.SetBit(kFilled + 5);  // above the count: SetBits drops it
      b.SetBits();
      std::set<int32_t> m = all;
      c.Change(b, m);
      EXPECT_EQ(b.SetThrough(), c.SetThrough);
      int32_t wrong = 0;
      for (int32_t v = 1; v <= 2 * kFilled; ++v)
        if (b.BitSet(v) != (m.count(v) != 0) && wrong++ == 0) ADD_FAILURE() << "bit " << v;
      std::set<int32_t> shown = m;
      shown.erase(shown.upper_bound(b.BitCount()), shown.end());
      EXPECT_EQ(Members(b), shown);
      // A copy answers alike and keeps its own stretch.
      TWYVSparseBitmap copy(minimal, true);
      copy.Assign(b);
      EXPECT_EQ(copy.SetThrough(), c.SetThrough);
      EXPECT_EQ(Members(copy), shown);
      copy.ClearBit(2);
      EXPECT_FALSE(copy.BitSet(2));
      EXPECT_EQ(b.BitSet(2), m.count(2) != 0);
    }
  }
}

TEST(SparseBitmap, AssignSharesObjectsOnlyWithANonOwner) {
  int deleted = 0;
  {
    TWYVSparseBitmap owner;
    auto* o = new Counted(&deleted);
    owner.SetBitCount(500);
    owner.SetBit(300, o, true);
    TWYVSparseBitmap view(true, false), second;
    view.Assign(owner);
    second.Assign(owner);
    TWYVBitmapObject* got = nullptr;
    EXPECT_TRUE(view.BitSet(300, got));
    EXPECT_EQ(got, o);
    EXPECT_TRUE(second.BitSet(300, got));
    EXPECT_EQ(got, nullptr);  // a second owner would free it twice
    EXPECT_EQ(second.BitCount(), 500);
  }
  EXPECT_EQ(deleted, 1);
}

// Assign over a bitmap that already holds bits (the nodes both share are
// kept): afterwards exactly the source's bits, in minimal and kept trees,
// whatever the two held before; the target's own objects are freed.
TEST(SparseBitmap, AssignOverHeldBitsLeavesExactlyTheSource) {
  std::mt19937 random(85);
  for (const bool minimal : {true, false}) {
    SCOPED_TRACE(minimal);
    TWYVSparseBitmap target(minimal, true);
    for (int32_t round = 0; round < 60; ++round) {
      TWYVSparseBitmap source(round % 2 == 0, true);
      std::set<int32_t> expected;
      // Few bits at scattered places (a join's rows), runs, or nothing.
      const int32_t count = round % 7 == 0 ? 0 : round % 3 == 0 ? 400 : 1 + round % 4;
      const int32_t span = round % 5 == 0 ? 70000000 : 300000;
      std::vector<int32_t> values;
      for (int32_t i = 0; i < count; ++i) values.push_back(1 + int32_t(random() % uint32_t(span)));
      source.SetBitCount(span);
      FillBitmap(source, expected, values);
      target.Assign(source);
      ASSERT_EQ(target.BitCount(), span);
      ASSERT_EQ(Members(target), expected);
      ASSERT_EQ(target.TotalBitsSet(), int32_t(expected.size()));
      int32_t below = span + 1;
      ASSERT_EQ(target.PriorBitSet(below), !expected.empty());
      if (!expected.empty()) {
        ASSERT_EQ(below, *expected.rbegin());
      }
    }
  }
  int deleted = 0;
  TWYVSparseBitmap owner;
  owner.SetBitCount(1000);
  owner.SetBit(5, new Counted(&deleted), true);
  owner.SetBit(700, new Counted(&deleted), true);
  TWYVSparseBitmap source;
  source.SetBitCount(1000);
  source.SetBit(5);
  owner.Assign(source);
  EXPECT_EQ(deleted, 2);
  TWYVBitmapObject* got = nullptr;
  EXPECT_TRUE(owner.BitSet(5, got));
  EXPECT_EQ(got, nullptr);
  EXPECT_FALSE(owner.BitSet(700));
}

// AssignOneBit leaves what Assign of a bitmap holding that bit alone
// leaves: over held bits at other places and in the same leaf, for freed
// and kept nodes, the bit count taken from the call.
TEST(SparseBitmap, AssignOneBitLeavesWhatAssignOfThatBitLeaves) {
  for (const bool minimal : {true, false}) {
    SCOPED_TRACE(minimal);
    for (const int32_t value : {1, 300, 70000, 16777300}) {
      TWYVSparseBitmap byAssign(minimal), byOneBit(minimal), source;
      for (TWYVSparseBitmap* b : {&byAssign, &byOneBit}) {
        b->SetBitCount(20000000);
        for (const int32_t held : {2, 301, 65537, 16777299}) b->SetBit(held);
      }
      source.SetBitCount(17000000);
      source.SetBit(value);
      byAssign.Assign(source);
      byOneBit.AssignOneBit(value, 17000000);
      EXPECT_EQ(byOneBit.BitCount(), 17000000);
      EXPECT_EQ(byOneBit.Dump(), byAssign.Dump());
      EXPECT_EQ(Members(byOneBit), std::set<int32_t>{value});
    }
  }
}

TEST(SparseBitmap, AKeptBitmapClearedEachRoundHoldsOnlyThatRoundsBits) {
  // A filter's bitmap is cleared at every run, holding one bit or none; its
  // emptied nodes stay and must not bring an earlier round's bits back.
  for (bool minimal : {false, true}) {
    int deleted = 0;
    TWYVSparseBitmap b(minimal, true);
    b.SetBitCount(20000000);
    const int32_t rows[] = {17, 70000, 17, 19999999, 256, 0, 65537};
    int32_t rounds = 0;
    for (int32_t row : rows) {
      b.ClearBits();
      ASSERT_EQ(b.TotalBitsSet(), 0);
      b.ClearBits();  // an empty bitmap cleared again
      if (row > 0) b.SetBit(row, new Counted(&deleted), true);
      ++rounds;
      int32_t v = 0;
      if (row == 0) {
        ASSERT_FALSE(b.NextBitSet(v));
        continue;
      }
      ASSERT_TRUE(b.NextBitSet(v));
      ASSERT_EQ(v, row);
      ASSERT_FALSE(b.NextBitSet(v));
      ASSERT_EQ(b.TotalBitsSet(), 1);
    }
    b.ClearBits();
    EXPECT_EQ(deleted, rounds - 1);  // every object stored, freed once
    EXPECT_EQ(b.TotalBitsSet(), 0);
  }
}

// A bit set into an empty bitmap that keeps its nodes is cleared along its
// path alone; whatever changes the bitmap in between, a clear leaves it
// empty and the next bits are found exactly, as in a bitmap that frees its
// nodes (whose clears walk the tree).
TEST(SparseBitmap, ABitSetIntoAnEmptyKeptBitmapIsClearedWhateverCameBetween) {
  TWYVSparseBitmap kept(/*Minimal=*/false), freed(/*Minimal=*/true);
  std::mt19937 rng(7);
  const std::vector<int32_t> places = {1, 2, 255, 256, 257, 65536, 65537, 70000, 16777216, 16777217, 19999999};
  auto place = [&] { return places[rng() % places.size()]; };
  int deleted = 0;
  int stored = 0;
  for (TWYVSparseBitmap* b : {&kept, &freed}) b->SetBitCount(20000000);
  for (int32_t round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const int32_t first = place();
    const int32_t second = place();
    const int32_t step = int32_t(rng() % 9);
    std::set<int32_t> model{first};
    switch (step) {
      case 2: model.erase(first); break;
      case 3: model.erase(second); break;
      case 4: model = {second}; break;
      case 0:
      case 7: break;
      default: model.insert(second); break;
    }
    for (TWYVSparseBitmap* b : {&kept, &freed}) {
      b->ClearBits();
      b->SetBit(first);
      switch (step) {
        case 0: break;
        case 1: b->SetBit(second); break;
        case 2: b->ClearBit(first); break;
        case 3: b->ClearBit(second); break;
        case 4: b->AssignOneBit(second, 20000000); break;
        case 5: b->SetBitList(&second, 1); break;
        case 6:
          b->SetBit(second, new Counted(&deleted), true);
          ++stored;
          break;
        case 7:
          b->NotBits();
          b->NotBits();
          break;
        default: {
          TWYVSparseBitmap other;
          other.SetBitCount(20000000);
          other.SetBit(second);
          b->OrBits(other);
          break;
        }
      }
      ASSERT_EQ(Members(*b), model);
      b->ClearBits();
      ASSERT_EQ(b->TotalBitsSet(), 0);
      int32_t v = 0;
      ASSERT_FALSE(b->NextBitSet(v));
      v = 20000001;
      ASSERT_FALSE(b->PriorBitSet(v));
      // The next bit alone is found, from either end, also beside a bit
      // the clear took (in the same leaf, whose other bits must be gone).
      const int32_t third = ((second - 1) ^ 1) + 1;
      b->SetBit(third);
      v = 0;
      ASSERT_TRUE(b->NextBitSet(v));
      ASSERT_EQ(v, third);
      ASSERT_FALSE(b->NextBitSet(v));
      v = 20000001;
      ASSERT_TRUE(b->PriorBitSet(v));
      ASSERT_EQ(v, third);
      ASSERT_EQ(b->TotalBitsSet(), 1);
    }
    EXPECT_EQ(kept.Dump(), freed.Dump());
  }
  // Every object stored was freed once, by the clear after it.
  EXPECT_EQ(deleted, stored);
}

// A bitmap that keeps its nodes holds a bit set into it while empty apart
// from its tree; every search, count, stream form and dump of it, and
// every operation with it on either side, answers as a bitmap that frees
// its nodes (whose bit lies in its tree) holding the same bit.
TEST(SparseBitmap, AKeptBitmapsOneBitAnswersAsABitInTheTree) {
  const int32_t top = 33554432;
  for (const int32_t bit : {1, 2, 255, 256, 257, 65536, 65537, 16777216, 16777217, top - 1}) {
    for (const int32_t bitCount : {bit - 1, bit, bit + 1, top}) {
      SCOPED_TRACE(std::to_string(bit) + " of " + std::to_string(bitCount));
      TWYVSparseBitmap kept(/*Minimal=*/false), tree(/*Minimal=*/true);
      for (TWYVSparseBitmap* b : {&kept, &tree}) {
        b->SetBitCount(bitCount);
        b->SetBit(bit);
        b->SetBit(bit);  // set twice
      }
      ASSERT_EQ(kept.TotalBitsSet(), 1);
      std::vector<int32_t> probes = {-1, 0, 1, 2, 3, 254, 255, 256, 257, 258, top - 1, top, top + 1, INT32_MAX};
      for (const int32_t d : {-2, -1, 0, 1, 2}) probes.push_back(bit + d);
      for (const int32_t v : probes) {
        SCOPED_TRACE(v);
        ASSERT_EQ(kept.BitSet(v), tree.BitSet(v));
        int unused = 0;
        Counted stand(&unused);
        TWYVBitmapObject* object = &stand;
        ASSERT_EQ(kept.BitSet(v, object), tree.BitSet(v));
        ASSERT_EQ(object, nullptr);
        using TSearch = bool (TWYVSparseBitmap::*)(int32_t&) const;
        for (const TSearch search : {static_cast<TSearch>(&TWYVSparseBitmap::NextBitSet),
                                     static_cast<TSearch>(&TWYVSparseBitmap::PriorBitSet),
                                     static_cast<TSearch>(&TWYVSparseBitmap::NextBitClear),
                                     static_cast<TSearch>(&TWYVSparseBitmap::PriorBitClear)}) {
          int32_t a = v, b = v;
          ASSERT_EQ((kept.*search)(a), (tree.*search)(b));
          ASSERT_EQ(a, b);
        }
        for (const int32_t max : {0, 1, 5}) {
          ASSERT_EQ(kept.NextBitsSet(v, max), tree.NextBitsSet(v, max));
          ASSERT_EQ(kept.PriorBitsSet(v, max), tree.PriorBitsSet(v, max));
        }
        const auto above = [&](int32_t By) { return int32_t(std::min<int64_t>(int64_t(v) + By, INT32_MAX)); };
        for (const int32_t last : {v, above(1), above(300), top}) {
          ASSERT_EQ(kept.CountBitsSet(v, last, 3), tree.CountBitsSet(v, last, 3));
          ASSERT_EQ(kept.CountBitsSet(v, last, 0), tree.CountBitsSet(v, last, 0));
          int32_t a = v, b = v;
          int32_t listA[4] = {}, listB[4] = {};
          ASSERT_EQ(kept.NextBitsList(a, last, listA, 4), tree.NextBitsList(b, last, listB, 4));
          ASSERT_EQ(a, b);
          ASSERT_EQ(listA[0], listB[0]);
        }
      }
      TWYVMemoryStream savedKept(csUnicode), savedTree(csUnicode);
      kept.Save(savedKept);
      tree.Save(savedTree);
      ASSERT_EQ(StreamBytes(savedKept), StreamBytes(savedTree));
      ASSERT_EQ(kept.Dump(), tree.Dump());

      // Either side of Assign, AndBits and OrBits, against a bitmap with
      // a bit beside it, one with the same bit, and an empty one.
      for (const bool keptOthers : {false, true}) {
        for (const int32_t other : {0, bit, bit == 1 ? 2 : bit - 1}) {
          SCOPED_TRACE(std::to_string(other) + (keptOthers ? " kept" : " freed"));
          auto make = [&] {
            auto b = std::make_unique<TWYVSparseBitmap>(!keptOthers);
            b->SetBitCount(top);
            if (other != 0) b->SetBit(other);
            return b;
          };
          for (int32_t op = 0; op < 5; ++op) {
            auto fromKept = make(), fromTree = make();
            switch (op) {
              case 0: fromKept->Assign(kept), fromTree->Assign(tree); break;
              case 1: fromKept->AndBits(kept), fromTree->AndBits(tree); break;
              case 2: fromKept->OrBits(kept), fromTree->OrBits(tree); break;
              default: {
                TWYVSparseBitmap intoKept(/*Minimal=*/false), intoTree(/*Minimal=*/true);
                for (TWYVSparseBitmap* b : {&intoKept, &intoTree}) {
                  b->SetBitCount(bitCount);
                  b->SetBit(bit);
                }
                if (op == 3) {
                  intoKept.AndBits(*fromKept);
                  intoTree.AndBits(*fromTree);
                } else {
                  intoKept.OrBits(*fromKept);
                  intoTree.OrBits(*fromTree);
                }
                ASSERT_EQ(Members(intoKept), Members(intoTree)) << op;
                ASSERT_EQ(intoKept.Dump(), intoTree.Dump()) << op;
                continue;
              }
            }
            ASSERT_EQ(Members(*fromKept), Members(*fromTree)) << op;
            ASSERT_EQ(fromKept->BitCount(), fromTree->BitCount()) << op;
            ASSERT_EQ(fromKept->Dump(), fromTree->Dump()) << op;
          }
        }
      }

      // Changes of the bitmap that holds it: the bit goes into the tree
      // (or away) as the freed bitmap's does.
      for (int32_t op = 0; op < 7; ++op) {
        if (op >= 5 && bitCount > 70000) continue;  // NotBits and SetBits fill the bit count
        int deleted = 0;  // outlives the bitmaps that free the objects
        TWYVSparseBitmap a(/*Minimal=*/false), b(/*Minimal=*/true);
        for (TWYVSparseBitmap* x : {&a, &b}) {
          x->SetBitCount(bitCount);
          x->SetBit(bit);
          const int32_t beside = bit == 1 ? 2 : bit - 1;
          switch (op) {
            case 0: x->ClearBit(bit); break;
            case 1: x->ClearBit(beside); break;
            case 2: x->SetBit(beside); break;
            case 3: x->SetBitList(&beside, 1); break;
            case 4: x->SetBit(beside, new Counted(&deleted), true); break;
            case 5: x->NotBits(); break;
            default: x->SetBits(); break;
          }
        }
        ASSERT_EQ(Members(a), Members(b)) << op;
        if (op != 4) {
          ASSERT_EQ(a.Dump(), b.Dump()) << op;  // a dump shows stored objects' addresses
        }
        ASSERT_EQ(a.TotalBitsSet(), b.TotalBitsSet()) << op;
        a.ClearBits();
        ASSERT_EQ(a.TotalBitsSet(), 0) << op;
        int32_t v = 0;
        ASSERT_FALSE(a.NextBitSet(v)) << op;
      }
    }
  }
}

namespace {

// Every search, count and list of A answers as B's, from probes spread over
// 0..Top; their stream forms and dumps are the same bytes.
void ExpectAlike(const TWYVSparseBitmap& A, const TWYVSparseBitmap& B, int32_t Top, std::mt19937& Rng) {
  ASSERT_EQ(A.BitCount(), B.BitCount());
  ASSERT_EQ(A.TotalBitsSet(), B.TotalBitsSet());
  std::vector<int32_t> probes = {0, 1, 2, Top - 1, Top, Top + 1};
  for (int32_t v = 0; v < Top + 2; v += 1 + int32_t(Rng() % 997)) probes.push_back(v);
  // Every set bit and the one past it; under the address sanitizer every
  // 16th (a negated bitmap holds some 300,000).
  int32_t seen = 0;
  for (int32_t v = 0; B.NextBitSet(v);) {
    if (seen++ % testsize::ForBuild(1, 16) != 0) continue;
    probes.push_back(v);
    probes.push_back(v + 1);
  }
  for (const int32_t v : probes) {
    SCOPED_TRACE(v);
    ASSERT_EQ(A.BitSet(v), B.BitSet(v));
    int32_t a = v, b = v;
    ASSERT_EQ(A.NextBitSet(a), B.NextBitSet(b));
    ASSERT_EQ(a, b);
    a = b = v;
    ASSERT_EQ(A.PriorBitSet(a), B.PriorBitSet(b));
    ASSERT_EQ(a, b);
    a = b = v;
    ASSERT_EQ(A.NextBitClear(a), B.NextBitClear(b));
    ASSERT_EQ(a, b);
    a = b = v;
    ASSERT_EQ(A.PriorBitClear(a), B.PriorBitClear(b));
    ASSERT_EQ(a, b);
    for (const int32_t most : {1, 3, INT32_MAX}) {
      ASSERT_EQ(A.NextBitsSet(v, most), B.NextBitsSet(v, most));
      ASSERT_EQ(A.PriorBitsSet(v, most), B.PriorBitsSet(v, most));
      ASSERT_EQ(A.CountBitsSet(v, v + 3000, most), B.CountBitsSet(v, v + 3000, most));
    }
    int32_t listA[40], listB[40];
    a = b = v;
    const int32_t countA = A.NextBitsList(a, v + 5000, listA, 40);
    ASSERT_EQ(countA, B.NextBitsList(b, v + 5000, listB, 40));
    ASSERT_EQ(a, b);
    ASSERT_EQ(std::vector<int32_t>(listA, listA + countA), std::vector<int32_t>(listB, listB + countA));
  }
  TWYVMemoryStream sa(csUnicode), sb(csUnicode);
  A.Save(sa);
  B.Save(sb);
  ASSERT_EQ(sa.Size(), sb.Size());
  ASSERT_EQ(std::vector<uint8_t>(sa.Memory(), sa.Memory() + sa.Size()),
            std::vector<uint8_t>(sb.Memory(), sb.Memory() + sb.Size()));
  ASSERT_EQ(A.Dump(), B.Dump());
}

}  // namespace

// Bits SetBitList sets into an empty bitmap that keeps its nodes are held
// as a sorted list, up to MaxListed of them (a key range's few rows over a
// large table): every search, count, list, stream form and dump answers as
// the same bits in a tree (a bitmap that frees its nodes lists nothing),
// and after each change the two still agree, whether the change keeps the
// list (ClearBit, AndBits into it, Assign, more bits within the bound) or
// first puts it into the tree.
TEST(SparseBitmap, ListedBitsAnswerAsTheSameBitsInATree) {
  constexpr int32_t kBitCount = 300000;
  constexpr int32_t kTop = kBitCount + 700;
  struct Case {
    const char* Name;
    std::function<void(TWYVSparseBitmap&, const std::vector<int32_t>&)> Change;
    bool ListedAfter;
  };
  // Values (listed) of a second bitmap for AndBits, OrBits and Assign.
  const auto other = [](bool Listed, const std::vector<int32_t>& Values) {
    auto b = std::make_unique<TWYVSparseBitmap>(/*Minimal=*/!Listed, true);
    b->SetBitCount(kBitCount);
    std::vector<int32_t> half;
    for (size_t i = 0; i < Values.size(); i += 2) half.push_back(Values[i]);
    half.push_back(150001);
    half.push_back(kBitCount + 300);
    b->SetBitList(half.data(), int32_t(half.size()));
    EXPECT_EQ(b->Listed(), Listed);
    return b;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TWYVSparseBitmap&, const std::vector<int32_t>&) {}, true},
      {"bits cleared, set ones and clear ones",
       [](TWYVSparseBitmap& B, const std::vector<int32_t>& V) {
         for (size_t i = 0; i < V.size(); i += 3) B.ClearBit(V[i]);
         B.ClearBit(kBitCount - 1);
         B.ClearBit(0);
         B.ClearBit(-5);
       },
       true},
      {"more bits within the bound, below and among the others",
       [](TWYVSparseBitmap& B, const std::vector<int32_t>&) {
         const int32_t more[] = {3, 2, 299999, 40000, 40001, 40002, 3};
         B.SetBitList(more, 7);
       },
       true},
      {"one bit set", [](TWYVSparseBitmap& B, const std::vector<int32_t>&) { B.SetBit(77); }, false},
      {"a bit cleared from a long list",
       [](TWYVSparseBitmap& B, const std::vector<int32_t>&) {
         std::vector<int32_t> more;
         for (int32_t v = 1; v <= 600; ++v) more.push_back(v * 7);
         B.SetBitList(more.data(), int32_t(more.size()));
         B.ClearBit(14);
       },
       false},
      {"bits past the bound",
       [](TWYVSparseBitmap& B, const std::vector<int32_t>&) {
         std::vector<int32_t> more;
         for (int32_t v = 1; v <= TWYVSparseBitmap::MaxListed; ++v) more.push_back(v * 3);
         B.SetBitList(more.data(), int32_t(more.size()));
       },
       false},
      {"a value outside the bitmap: those before it set, then a failure",
       [](TWYVSparseBitmap& B, const std::vector<int32_t>&) {
         const int32_t more[] = {11, 12, 0, 13};
         EXPECT_THROW(B.SetBitList(more, 4), EWYVGeneralException);
       },
       true},
      {"ANDed with a tree",
       [&](TWYVSparseBitmap& B, const std::vector<int32_t>& V) { B.AndBits(*other(false, V)); }, true},
      {"ANDed with a list", [&](TWYVSparseBitmap& B, const std::vector<int32_t>& V) { B.AndBits(*other(true, V)); },
       true},
      {"ANDed with itself (bits above the count dropped)",
       [](TWYVSparseBitmap& B, const std::vector<int32_t>&) { B.AndBits(B); }, true},
      {"ORed with a list", [&](TWYVSparseBitmap& B, const std::vector<int32_t>& V) { B.OrBits(*other(true, V)); },
       false},
      {"negated", [](TWYVSparseBitmap& B, const std::vector<int32_t>&) { B.NotBits(); }, false},
      {"a list assigned", [&](TWYVSparseBitmap& B, const std::vector<int32_t>& V) { B.Assign(*other(true, V)); },
       true},
      {"a tree assigned", [&](TWYVSparseBitmap& B, const std::vector<int32_t>& V) { B.Assign(*other(false, V)); },
       false},
      {"cleared", [](TWYVSparseBitmap& B, const std::vector<int32_t>&) { B.ClearBits(); }, false},
      {"its own saved form loaded",
       [](TWYVSparseBitmap& B, const std::vector<int32_t>&) {
         TWYVMemoryStream s(csUnicode);
         B.Save(s);
         s.SetPosition(0);
         B.Load(s);
       },
       false},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Scattered values, a few next to each other and above the bit count,
    // given in batches out of order with repeats.
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 300; ++i) values.push_back(int32_t(rng() % kBitCount) + 1);
    for (const int32_t v : {1, 2, 255, 256, 257, 65536, 65537, kBitCount, kBitCount + 1, kBitCount + 500})
      values.push_back(v);
    values.push_back(values[5]);
    std::shuffle(values.begin(), values.end(), rng);
    TWYVSparseBitmap listed(/*Minimal=*/false, true), tree(/*Minimal=*/true, true);
    listed.SetBitCount(kBitCount);
    tree.SetBitCount(kBitCount);
    // A bit set alone first is taken into the list.
    listed.SetBit(values[0]);
    tree.SetBit(values[0]);
    for (size_t from = 1; from < values.size();) {
      const size_t count = std::min(values.size() - from, size_t(1 + rng() % 90));
      listed.SetBitList(values.data() + from, int32_t(count));
      tree.SetBitList(values.data() + from, int32_t(count));
      from += count;
    }
    ASSERT_TRUE(listed.Listed());
    ASSERT_FALSE(tree.Listed());
    ExpectAlike(listed, tree, kTop, rng);
    c.Change(listed, values);
    c.Change(tree, values);
    EXPECT_EQ(listed.Listed(), c.ListedAfter);
    ExpectAlike(listed, tree, kTop, rng);
    // And the same bits after a change that puts them into the tree.
    listed.SetBit(kBitCount - 2);
    tree.SetBit(kBitCount - 2);
    EXPECT_FALSE(listed.Listed());
    ExpectAlike(listed, tree, kTop, rng);
  }
}
