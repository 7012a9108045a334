// Deletes that go to their leaf through the navigator's leaf map: a tenth
// of the keys deleted in scattered order (the order a DELETE by key range
// walks its rows in), with inserts and a drained range among them, leaves
// every page and the header as deletes by a descent leave them, byte for
// byte; the deletes that stay on their leaf fetch that leaf alone once the
// map knows the tree; a map made stale by splits and merges in between
// (another navigator's inserts and deletes) still deletes the right
// entries; a leaf asked for ahead fetches no page and its claim serves no
// other key; and the map itself answers the leaf of a key strictly
// between two of its parent's keys, nothing else. Deletes held and taken
// out sorted leave the entries deletes one by one leave, with far fewer
// page fetches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexleafmap.h"
#include "engine/local/storage/index/wyvindexpagebuffer.h"
#include "engine/local/storage/index/wyvindexpagelayout.h"
#include "storage/indexfiletestsupport.h"

namespace wyv::teststorage {
namespace {

constexpr int32_t kLeafMapRows = 6000;

// One index file with a unique index (key I) and a plain one (a scattering
// of I with repeats), pages small enough for a tree of three levels or
// more and a cache that holds every page.
struct LeafMapFile {
  TWYVMemoryFileManager Files{nullptr};
  IndexOwner Owner{Files, u""};
  TestIndexes Indexes;
  std::unique_ptr<TestIndexManager> Manager;

  // Distinct: the plain index's values are a scattering of I without
  // repeats (one row a key), moved by Shift.
  bool Distinct = false;
  int32_t Shift = 0;

  explicit LeafMapFile(int32_t PageSize = 256, bool DistinctPlain = false, int32_t PlainShift = 0)
      : Distinct(DistinctPlain), Shift(PlainShift) {
    Owner.FTransactionLocked = true;
    Owner.FIndexTable.FPageSize = PageSize;
    Owner.FIndexTable.FMaxIndexBuffer = 1 << 24;
    Indexes.Add(std::make_unique<TWYVIndexKeyDef>(1, u"U", itPrimaryKey, std::vector{IndexColumn(tcInteger)}));
    Indexes.Add(std::make_unique<TWYVIndexKeyDef>(2, u"P", itPlain, std::vector{IndexColumn(tcInteger)}));
    Manager = std::make_unique<TestIndexManager>(&Owner, &Indexes);
    Manager->CreateAndOpen();
    Manager->CreateIndex(0);
    Manager->CreateIndex(1);
  }
  ~LeafMapFile() { Manager.reset(); }
  int32_t PlainValue(int32_t I) const {
    return Distinct ? int32_t((uint32_t(I) * 7919u) % uint32_t(kLeafMapRows)) + Shift
                    : int32_t((uint32_t(I) * 2654435761u) % uint32_t(kLeafMapRows / 2));
  }
  std::unique_ptr<TWYVContainedIndexKeyValues> Key(int32_t Index, int32_t I) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(*Indexes.Defs[size_t(Index)]);
    v->Items(0)->AsInteger(Index == 0 ? I : PlainValue(I));
    v->SetRowID(Index == 0 ? 0 : I);
    return v;
  }
  void Insert(TWYVIndexNavigator& Nav, int32_t I) {
    Manager->SetIndexNumber(Nav.IndexNumber());
    Nav.Insert(*Key(Nav.IndexNumber(), I), I + 1000);
  }
  void Delete(TWYVIndexNavigator& Nav, int32_t I) {
    Manager->SetIndexNumber(Nav.IndexNumber());
    Nav.Delete(*Key(Nav.IndexNumber(), I), I + 1000);
  }
  int64_t Fetches() const { return Manager->Hits() + Manager->Misses(); }
  // Every page of the file as it would be written now (all are cached).
  std::vector<std::vector<uint8_t>> StoredPages() {
    std::vector<std::vector<uint8_t>> pages;
    for (int32_t n = 1; n < Manager->NextNumber(); ++n) {
      std::optional<std::vector<uint8_t>> bytes = CachedPageAsStored(*Manager, n);
      if (!bytes) {
        ADD_FAILURE() << "page " << n << " not cached";
        return pages;
      }
      pages.push_back(std::move(*bytes));
    }
    return pages;
  }
  void ExpectVerified() {
    bool found = false;
    Owner.FLog.clear();
    ASSERT_TRUE(Manager->VerifyContents(found, false));
    ASSERT_FALSE(found) << (Owner.FLog.empty() ? std::string() : ToUtf8(Owner.FLog[0]));
  }
};

// The rows 0 .. kLeafMapRows - 1 inserted in a fixed scattered order.
void FillLeafMapFile(LeafMapFile& F) {
  std::vector<int32_t> order(kLeafMapRows);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  TWYVIndexNavigator unique(*F.Manager, 0), plain(*F.Manager, 1);
  for (int32_t i : order) {
    F.Insert(plain, i);
    F.Insert(unique, i);
  }
}

// A step of a scripted run: delete row Row from both indexes, or insert
// it into both.
struct LeafMapStep {
  bool Insert;
  int32_t Row;
};

// A tenth of the rows (a key range, as a DELETE by range takes them) in a
// scattered order, with rows of the range put back and taken out again
// among them, then a second tenth drained completely (merges and root
// changes on the unique index).
std::vector<LeafMapStep> LeafMapScript() {
  std::mt19937 rng(11);
  std::vector<int32_t> tenth(kLeafMapRows / 10);
  std::iota(tenth.begin(), tenth.end(), kLeafMapRows / 3);
  std::shuffle(tenth.begin(), tenth.end(), rng);
  std::vector<LeafMapStep> steps;
  for (size_t i = 0; i < tenth.size(); ++i) {
    steps.push_back({false, tenth[i]});
    if (i % 50 == 49) {
      steps.push_back({true, tenth[i - 10]});
      steps.push_back({false, tenth[i - 10]});
    }
  }
  std::vector<int32_t> second(kLeafMapRows / 10);
  std::iota(second.begin(), second.end(), kLeafMapRows - kLeafMapRows / 10);
  std::shuffle(second.begin(), second.end(), rng);
  for (int32_t r : second) steps.push_back({false, r});
  return steps;
}

TEST(IndexLeafMapTest, ScatteredDeletesLeaveThePagesDeletesByDescentLeave) {
  LeafMapFile mapped, descended;
  FillLeafMapFile(mapped);
  FillLeafMapFile(descended);
  // One navigator per index for the whole run (its leaf map kept), against
  // a new navigator for every change (never a map to start from).
  TWYVIndexNavigator unique(*mapped.Manager, 0), plain(*mapped.Manager, 1);
  for (const LeafMapStep& s : LeafMapScript()) {
    for (int32_t index : {1, 0}) {
      TWYVIndexNavigator& nav = index == 0 ? unique : plain;
      TWYVIndexNavigator fresh(*descended.Manager, index);
      if (s.Insert) {
        mapped.Insert(nav, s.Row);
        descended.Insert(fresh, s.Row);
      } else {
        mapped.Delete(nav, s.Row);
        descended.Delete(fresh, s.Row);
      }
    }
  }
  mapped.ExpectVerified();
  for (int32_t index : {0, 1}) {
    EXPECT_EQ(mapped.Manager->IndexHeader(index), descended.Manager->IndexHeader(index)) << "index " << index;
  }
  EXPECT_EQ(mapped.Manager->NextNumber(), descended.Manager->NextNumber());
  const auto a = mapped.StoredPages(), b = descended.StoredPages();
  ASSERT_EQ(a.size(), b.size());
  for (size_t n = 0; n < a.size(); ++n) EXPECT_EQ(a[n], b[n]) << "page " << n + 1;
}

TEST(IndexLeafMapTest, DeletesOnTheirLeafFetchTheLeafAlone) {
  // Pages of some 30 entries: few deletes take a leaf's first entry or
  // fall past a parent's last child.
  LeafMapFile f(512);
  FillLeafMapFile(f);
  // Every tenth row's entry in the plain index: scattered over the whole
  // tree, few of them a leaf's first or enough to underflow it.
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < kLeafMapRows; i += 10) rows.push_back(i);
  std::shuffle(rows.begin(), rows.end(), std::mt19937(3));
  TWYVIndexNavigator plain(*f.Manager, 1);
  f.Manager->SetIndexNumber(1);
  const int32_t levels = [&] {
    int32_t depth = 1;
    TWYVIndexPage* page = f.Manager->GetPage(f.Manager->RootNumber());
    while (!page->IsExternal()) {
      TWYVIndexKey key(*f.Indexes.Defs[1], page);
      key.First();
      TWYVIndexPage* child = f.Manager->GetPage(key.Number());
      f.Manager->PutPage(page);
      page = child;
      ++depth;
    }
    f.Manager->PutPage(page);
    return depth;
  }();
  ASSERT_GE(levels, 3);
  // The first half teaches the map the tree; the second half is measured.
  const size_t half = rows.size() / 2;
  for (size_t i = 0; i < half; ++i) f.Delete(plain, rows[i]);
  const int64_t before = f.Fetches();
  for (size_t i = half; i < rows.size(); ++i) f.Delete(plain, rows[i]);
  const double perDelete = double(f.Fetches() - before) / double(rows.size() - half);
  // A descent fetches a page a level; a delete through the map its leaf
  // (the few that change their path descend as before).
  EXPECT_LT(perDelete, 2.0) << "levels " << levels;
  f.ExpectVerified();
  f.Manager->SetIndexNumber(1);
  EXPECT_EQ(f.Manager->ExternalKeys(), kLeafMapRows - int32_t(rows.size()));
}

TEST(IndexLeafMapTest, AMapMadeStaleByOtherNavigatorsStillDeletesItsEntries) {
  LeafMapFile f;
  FillLeafMapFile(f);
  TWYVIndexNavigator unique(*f.Manager, 0);
  // The map learns the tree from scattered deletes of even rows.
  std::vector<int32_t> even;
  for (int32_t i = 0; i < kLeafMapRows; i += 2) even.push_back(i);
  std::shuffle(even.begin(), even.end(), std::mt19937(5));
  const size_t learned = even.size() / 4;
  for (size_t i = 0; i < learned; ++i) f.Delete(unique, even[i]);
  // Another navigator splits pages (new keys past kLeafMapRows and between the
  // deleted ones) and merges others (a stretch drained).
  {
    TWYVIndexNavigator other(*f.Manager, 0);
    for (size_t i = 0; i < learned; i += 2) f.Insert(other, even[i]);
    for (int32_t i = kLeafMapRows; i < kLeafMapRows + 500; ++i) f.Insert(other, i);
    for (int32_t i = 1; i < kLeafMapRows / 4; i += 2) f.Delete(other, i);
  }
  // The first navigator deletes the rest of the even rows.
  std::vector<int32_t> expected;
  for (size_t i = 0; i < learned; i += 2) expected.push_back(even[i]);
  for (size_t i = learned; i < even.size(); ++i) f.Delete(unique, even[i]);
  for (int32_t i = kLeafMapRows / 4; i < kLeafMapRows; i += 2) expected.push_back(i + 1);
  for (int32_t i = kLeafMapRows; i < kLeafMapRows + 500; ++i) expected.push_back(i);
  std::sort(expected.begin(), expected.end());
  f.ExpectVerified();
  std::vector<int32_t> walked;
  TWYVIndexNavigator walk(*f.Manager, 0);
  f.Manager->SetIndexNumber(0);
  bool changes = false;
  for (bool ok = walk.First(changes); ok && !walk.EoF(); ok = walk.Next(changes))
    walked.push_back(walk.GetRowNumber() - 1000);
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(f.Manager->ExternalKeys(), int32_t(expected.size()));
}

// The rows index Index's walk along its keys reaches, in its order.
std::vector<int32_t> WalkedRows(LeafMapFile& F, int32_t Index) {
  std::vector<int32_t> walked;
  TWYVIndexNavigator walk(*F.Manager, Index);
  F.Manager->SetIndexNumber(Index);
  bool changes = false;
  for (bool ok = walk.First(changes); ok && !walk.EoF(); ok = walk.Next(changes))
    walked.push_back(walk.GetRowNumber() - 1000);
  return walked;
}

TEST(IndexLeafMapTest, HeldDeletesLeaveTheEntriesDeletesOneByOneLeave) {
  struct TCase {
    const char* Name;
    int32_t From, To;  // rows From .. To - 1 deleted
    int32_t Step;      // every Step-th of them
  };
  const TCase cases[] = {
      {"a tenth by key", kLeafMapRows / 3, kLeafMapRows / 3 + kLeafMapRows / 10, 1},
      {"the first rows", 0, kLeafMapRows / 5, 1},
      {"the last rows", kLeafMapRows - kLeafMapRows / 7, kLeafMapRows, 1},
      {"every row", 0, kLeafMapRows, 1},
      {"every third row", 0, kLeafMapRows, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int32_t> rows;
    for (int32_t i = c.From; i < c.To; i += c.Step) rows.push_back(i);
    // In the scattered order a DELETE walks its rows in.
    std::shuffle(rows.begin(), rows.end(), std::mt19937(13));
    LeafMapFile held, single;
    FillLeafMapFile(held);
    FillLeafMapFile(single);
    int64_t heldFetches = 0, singleFetches = 0;
    for (int32_t index : {0, 1}) {
      TWYVIndexNavigator keeper(*held.Manager, index), one(*single.Manager, index);
      for (int32_t i : rows) {
        auto key = held.Key(index, i);
        ASSERT_TRUE(keeper.HoldDelete(*key, i + 1000));
      }
      EXPECT_EQ(keeper.HeldDeleteCount(), rows.size());
      // Held entries stay in the tree until they are taken out.
      EXPECT_EQ(WalkedRows(held, index), WalkedRows(single, index));
      int64_t before = held.Fetches();
      held.Manager->SetIndexNumber(index);
      // A few at a time, as the table manager's changes take them.
      size_t out = 0;
      while (keeper.HeldDeleteCount() > 0) {
        const size_t taken = keeper.DeleteHeldKeys(97);
        ASSERT_GT(taken, 0u);
        out += taken;
        keeper.ForgetDeletedHeld(taken);
      }
      EXPECT_EQ(out, rows.size());
      if (index == 0) heldFetches = held.Fetches() - before;
      keeper.DropHeldDeletes(0);
      EXPECT_EQ(keeper.HeldDeleteCount(), 0u);
      before = single.Fetches();
      for (int32_t i : rows) single.Delete(one, i);
      if (index == 0) singleFetches = single.Fetches() - before;
    }
    held.ExpectVerified();
    for (int32_t index : {0, 1}) {
      EXPECT_EQ(WalkedRows(held, index), WalkedRows(single, index)) << "index " << index;
      held.Manager->SetIndexNumber(index);
      single.Manager->SetIndexNumber(index);
      EXPECT_EQ(held.Manager->ExternalKeys(), single.Manager->ExternalKeys()) << "index " << index;
      EXPECT_EQ(held.Manager->ExternalKeys(), kLeafMapRows - int32_t(rows.size())) << "index " << index;
    }
    // A key range's entries of the unique index leave a leaf's run at
    // once: far fewer page fetches than a leaf (or a path) an entry.
    if (c.Step == 1) {
      EXPECT_LT(heldFetches * 3, singleFetches) << heldFetches << " against " << singleFetches;
    }
  }
}

// A plain index's held entries: those of one leaf, each its key's one
// row, leave it together in one move wherever they stand on it; the pages
// are byte for byte those that deleting the same entries one by one in
// the same order (the greatest key first) leaves, and a leaf is fetched
// once for its entries rather than once an entry. Keys of two rows and
// runs that reach a leaf's first entry or its minimum take the one-by-one
// path.
TEST(IndexLeafMapTest, HeldDeletesOfAPlainIndexLeaveALeafInOneMove) {
  struct TCase {
    const char* Name;
    bool Distinct;     // one row a key, else two
    int32_t PageSize;
    int32_t From, To;  // rows From .. To - 1 deleted
    int32_t Step;      // every Step-th of them
    int32_t Fewer;     // the held deletes' page fetches at least this many
                       // times fewer (0: not counted; leaves emptied merge)
    int32_t Shift = 0; // added to the plain values
  };
  const TCase cases[] = {
      {"a tenth of the rows, one row a key", true, 1024, 0, kLeafMapRows, 10, 2},
      {"every third row, one row a key", true, 1024, 0, kLeafMapRows, 3, 2},
      {"every row of a third, one row a key", true, 1024, kLeafMapRows / 3, 2 * kLeafMapRows / 3, 1, 2},
      {"every row, one row a key", true, 256, 0, kLeafMapRows, 1, 0},
      {"every other row, small pages", true, 256, 0, kLeafMapRows, 2, 0},
      {"every third row, two rows a key", false, 1024, 0, kLeafMapRows, 3, 0},
      {"a tenth of the rows, values either side of 0", true, 1024, 0, kLeafMapRows, 10, 2, -kLeafMapRows / 2},
      {"a tenth of the rows, the greatest values", true, 1024, 0, kLeafMapRows, 10, 2, INT32_MAX - kLeafMapRows},
      {"a tenth of the rows, the least values", true, 1024, 0, kLeafMapRows, 10, 2, INT32_MIN},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int32_t> rows;
    for (int32_t i = c.From; i < c.To; i += c.Step) rows.push_back(i);
    std::shuffle(rows.begin(), rows.end(), std::mt19937(17));
    LeafMapFile held(c.PageSize, c.Distinct, c.Shift), single(c.PageSize, c.Distinct, c.Shift);
    FillLeafMapFile(held);
    FillLeafMapFile(single);
    TWYVIndexNavigator keeper(*held.Manager, 1), one(*single.Manager, 1);
    for (int32_t i : rows) ASSERT_TRUE(keeper.HoldDelete(*held.Key(1, i), i + 1000));
    held.Manager->SetIndexNumber(1);
    int64_t before = held.Fetches();
    while (keeper.HeldDeleteCount() > 0) {
      const size_t taken = keeper.DeleteHeldKeys(1024);
      ASSERT_GT(taken, 0u);
      keeper.ForgetDeletedHeld(taken);
    }
    const int64_t heldFetches = held.Fetches() - before;
    // The order DeleteHeldKeys takes them in.
    std::sort(rows.begin(), rows.end(), [&](int32_t A, int32_t B) {
      return std::pair(single.PlainValue(A), A) > std::pair(single.PlainValue(B), B);
    });
    before = single.Fetches();
    for (int32_t i : rows) single.Delete(one, i);
    const int64_t singleFetches = single.Fetches() - before;
    held.ExpectVerified();
    EXPECT_EQ(WalkedRows(held, 1), WalkedRows(single, 1));
    held.Manager->SetIndexNumber(1);
    EXPECT_EQ(held.Manager->ExternalKeys(), kLeafMapRows - int32_t(rows.size()));
    EXPECT_EQ(held.Manager->IndexHeader(1), single.Manager->IndexHeader(1));
    EXPECT_EQ(held.Manager->NextNumber(), single.Manager->NextNumber());
    const auto a = held.StoredPages(), b = single.StoredPages();
    ASSERT_EQ(a.size(), b.size());
    for (size_t n = 0; n < a.size(); ++n) EXPECT_EQ(a[n], b[n]) << "page " << n + 1;
    if (c.Fewer > 0) {
      EXPECT_LT(heldFetches * c.Fewer, singleFetches) << heldFetches << " against " << singleFetches;
    }
  }
}

TEST(IndexLeafMapTest, APrefetchFetchesNoPageAndItsClaimServesItsOwnKeyAlone) {
  LeafMapFile f;
  FillLeafMapFile(f);
  TWYVIndexNavigator plain(*f.Manager, 1);
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < kLeafMapRows; i += 3) rows.push_back(i);
  std::shuffle(rows.begin(), rows.end(), std::mt19937(9));
  std::vector<bool> gone(size_t(kLeafMapRows), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Every row's leaf asked ahead; every fourth delete is of another key
    // than the one asked for (its claim must not serve it), and now and
    // then another navigator splits pages in between.
    const int32_t row = rows[i];
    const int32_t other = rows[(i + 1) % rows.size()];
    f.Manager->SetIndexNumber(1);
    const int64_t before = f.Fetches();
    plain.PrefetchDeleteLeaf(*f.Key(1, i % 4 == 3 ? other : row));
    EXPECT_EQ(f.Fetches(), before);
    if (i % 97 == 0) {
      TWYVIndexNavigator splitter(*f.Manager, 1);
      for (int32_t k = 0; k < 40; ++k) f.Insert(splitter, kLeafMapRows + int32_t(i) * 40 + k);
    }
    f.Delete(plain, row);
    gone[size_t(row)] = true;
  }
  f.ExpectVerified();
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < kLeafMapRows; ++i)
    if (!gone[size_t(i)]) expected.push_back(i);
  f.Manager->SetIndexNumber(1);
  const int32_t added = int32_t((rows.size() + 96) / 97) * 40;
  EXPECT_EQ(f.Manager->ExternalKeys(), int32_t(expected.size()) + added);
  // The entries left are the rows not deleted (and the added ones).
  TWYVIndexNavigator walk(*f.Manager, 1);
  bool changes = false;
  std::vector<int32_t> walked;
  for (bool ok = walk.First(changes); ok && !walk.EoF(); ok = walk.Next(changes)) {
    const int32_t row = walk.GetRowNumber() - 1000;
    if (row < kLeafMapRows) walked.push_back(row);
  }
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, expected);
}

// Two parents of external pages made by hand: keys (value, child) in page
// order, each child claiming the values strictly between its key and the
// next one's.
TEST(IndexLeafMapTest, TheMapAnswersAChildBetweenItsKeyAndTheNext) {
  LeafMapFile f;
  FillLeafMapFile(f);
  f.Manager->SetIndexNumber(0);
  TWYVIndexPage* root = f.Manager->GetPage(f.Manager->RootNumber());
  ASSERT_FALSE(root->IsExternal());
  TWYVIndexKey key(*f.Indexes.Defs[0], root);
  // A parent of external pages: the root's first child's first child
  // while that is internal.
  TWYVIndexPage* parent = root;
  for (;;) {
    key.SetIndexPage(parent);
    key.First();
    TWYVIndexPage* child = f.Manager->GetPage(key.Number());
    if (child->IsExternal()) {
      f.Manager->PutPage(child);
      break;
    }
    if (parent != root) f.Manager->PutPage(parent);
    parent = child;
  }
  ASSERT_GE(parent->KeyCount(), 3);
  std::vector<std::pair<int64_t, int32_t>> children;
  for (int32_t k = 0; k < parent->KeyCount(); ++k) {
    key.SetIndexPage(parent);
    key.MoveTo(k);
    children.emplace_back(key.Items(0)->AsInteger(), key.Number());
  }
  TWYVIndexLeafMap map;
  TWYVIndexKey walker(*f.Indexes.Defs[0]);
  map.Learn(*parent, walker, 5, /*Again=*/false);
  EXPECT_EQ(map.Count(), children.size() - 1);
  for (size_t j = 0; j + 1 < children.size(); ++j) {
    const int64_t low = children[j].first, high = children[j + 1].first;
    EXPECT_EQ(map.Find(low, 5), 0) << "a child's own key is left to the descent";
    if (high - low > 1) {
      EXPECT_EQ(map.Find(low + 1, 5), children[j].second);
    }
    EXPECT_EQ(map.Find(high - 1, 5), high - 1 > low ? children[j].second : 0);
  }
  EXPECT_EQ(map.Find(children.back().first + 1, 5), 0) << "the last child is bounded above by its parent's parent";
  EXPECT_EQ(map.Find(children.front().first - 1, 5), 0);
  // Another placement stamp forgets everything.
  EXPECT_EQ(map.Find(children[0].first + 1, 6), 0);
  EXPECT_EQ(map.Count(), 0u);
  if (parent != root) f.Manager->PutPage(parent);
  f.Manager->PutPage(root);
}

// The parents of the unique index's external pages, read level by level
// from the root, each with its (value, child) pairs in page order.
std::vector<std::pair<int32_t, std::vector<std::pair<int64_t, int32_t>>>> ParentsOfLeaves(LeafMapFile& F) {
  F.Manager->SetIndexNumber(0);
  TWYVIndexKey key(*F.Indexes.Defs[0]);
  std::vector<int32_t> level{F.Manager->RootNumber()};
  for (;;) {
    std::vector<std::pair<int32_t, std::vector<std::pair<int64_t, int32_t>>>> parents;
    std::vector<int32_t> below;
    bool external = false;
    for (int32_t number : level) {
      TWYVIndexPage* page = F.Manager->GetPage(number);
      EXPECT_FALSE(page->IsExternal());
      key.SetIndexPage(page);
      std::vector<std::pair<int64_t, int32_t>> children;
      for (int32_t k = 0; k < page->KeyCount(); ++k) {
        key.MoveTo(k);
        for (int32_t r = 0; r < key.RowCount(); ++r) {
          key.MoveToRow(r);
          children.emplace_back(key.Items(0)->AsInteger(), key.Number());
          below.push_back(key.Number());
        }
      }
      F.Manager->PutPage(page);
      parents.emplace_back(number, std::move(children));
    }
    TWYVIndexPage* first = F.Manager->GetPage(below.front());
    external = first->IsExternal();
    F.Manager->PutPage(first);
    if (external) return parents;
    level = below;
  }
}

// The map learned from every parent of the tree's leaves answers each
// value as the parents say (the child whose key and next key enclose it)
// whatever the keys' spread; where the keys spread evenly a value takes a
// probe or two of the map, not a bisection of it.
TEST(IndexLeafMapTest, TheMapFindsALeafFromItsGuessAsAParentWouldSendTheKey) {
  struct Case {
    const char* Name;
    std::vector<int32_t> Values;
    std::vector<int64_t> Asked;
    double MostProbesAFind;
  };
  std::vector<int32_t> even(kLeafMapRows), clustered, cubes;
  std::iota(even.begin(), even.end(), 0);
  for (int32_t i = 0; i < 3000; ++i) clustered.push_back(i);
  for (int32_t i = 0; i < 3000; ++i) clustered.push_back(1000000 + 1000 * i);
  for (int32_t i = 0; i < 1200; ++i) cubes.push_back(int32_t(int64_t(i) * i * i / 1000));
  std::sort(cubes.begin(), cubes.end());
  cubes.erase(std::unique(cubes.begin(), cubes.end()), cubes.end());
  const auto around = [](const std::vector<int32_t>& Values) {
    std::vector<int64_t> asked{INT64_MIN, INT64_MAX, -1};
    for (int32_t v : Values)
      for (int64_t d : {-1, 0, 1}) asked.push_back(int64_t(v) + d);
    return asked;
  };
  const Case cases[] = {
      {"even", even, around(even), 3.5},
      {"two clusters", clustered, around(clustered), 24},
      {"cubes", cubes, around(cubes), 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LeafMapFile f;
    std::vector<int32_t> order = c.Values;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    TWYVIndexNavigator unique(*f.Manager, 0);
    for (int32_t v : order) f.Insert(unique, v);
    const auto parents = ParentsOfLeaves(f);
    ASSERT_GE(parents.size(), 2u);
    TWYVIndexLeafMap map;
    TWYVIndexKey walker(*f.Indexes.Defs[0]);
    // The claims the parents make: (low, high) open, child.
    std::vector<std::tuple<int64_t, int64_t, int32_t>> claims;
    for (const auto& [number, children] : parents) {
      TWYVIndexPage* page = f.Manager->GetPage(number);
      map.Learn(*page, walker, 9, /*Again=*/false);
      f.Manager->PutPage(page);
      for (size_t j = 0; j + 1 < children.size(); ++j)
        if (children[j].first < children[j + 1].first)
          claims.emplace_back(children[j].first, children[j + 1].first, children[j].second);
    }
    ASSERT_EQ(map.Count(), claims.size());
    std::sort(claims.begin(), claims.end());
    const int64_t probesBefore = map.Probes();
    int64_t finds = 0;
    for (int64_t v : c.Asked) {
      int32_t expected = 0;
      auto at = std::upper_bound(claims.begin(), claims.end(), std::make_tuple(v, INT64_MIN, INT32_MIN));
      if (at != claims.begin()) {
        --at;
        if (std::get<0>(*at) < v && v < std::get<1>(*at)) expected = std::get<2>(*at);
      }
      ASSERT_EQ(map.Find(v, 9), expected) << v;
      ++finds;
    }
    const double perFind = double(map.Probes() - probesBefore) / double(finds);
    EXPECT_LE(perFind, c.MostProbesAFind);
    if (std::string(c.Name) == "even") {
      EXPECT_GE(claims.size(), 64u);  // a bisection would take six probes at least
    }
  }
}

}  // namespace
}  // namespace wyv::teststorage
