// Index pages against a model: random insertions and deletions on one page
// (unique and non-unique, Integer and VarChar keys, repeated key values)
// checked after every step against a sorted multiset of (key, row ID) and
// the page invariants; the split and merge cases (a key left in both pages,
// the r + 1 and r - 1 corrections, the unique split's KeyCount - KeyCount
// div 2) and a split undone by a merge; mostly distinct values with their
// edits taken back through the undo records.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>

#include "engine/foundation/text/wyvformat.h"
#include "engine/local/storage/index/wyvindexkeycomparator.h"
#include "engine/local/storage/tablefiles/wyvtablefilebuffer.h"
#include "tests/storage/indexpagefakes.h"

namespace {

using namespace wyv;
using namespace storagetest;

struct ModelRow {
  int32_t Key;
  int32_t RowID;
  int32_t Number;
  bool operator<(const ModelRow& O) const { return std::tie(Key, RowID) < std::tie(O.Key, O.RowID); }
};

KeyPart PartOf(bool Text, int32_t Key) {
  if (!Text) return int64_t(Key);
  char16_t buf[8] = {u'k', char16_t(u'0' + Key / 100), char16_t(u'0' + Key / 10 % 10), char16_t(u'0' + Key % 10)};
  return std::u16string(buf, 4);
}

std::u16string TextOf(bool Text, int32_t Key) {
  return Text ? std::get<std::u16string>(PartOf(true, Key)) : IntegerToString(Key);
}

// Ascending keys, ascending row IDs within a key, prefix counts and sizes.
void CheckInvariants(TWYVIndexPage& Page) {
  const TWYVIndexKeyDef& def = Page.OwnerIndex();
  const TWYVIndexKeyComparator& cmp = def.Comparator();
  int32_t rows = 0;
  TWYVIndexKey a(def, &Page), b(def, &Page);
  for (int32_t k = 0; k < Page.KeyCount(); ++k) {
    a.MoveTo(k);
    ASSERT_EQ(Page.KeyRowCount(k), rows) << "prefix count of key " << k;
    ASSERT_GE(a.RowCount(), 1);
    for (int32_t r = 1; r < a.RowCount(); ++r) {
      a.MoveToRow(r - 1);
      const int32_t before = a.GetRowID();
      a.MoveToRow(r);
      ASSERT_LT(before, a.GetRowID()) << "row IDs of key " << k;
    }
    rows += a.RowCount();
    if (k > 0) {
      b.MoveTo(k - 1);
      a.MoveTo(k);
      ASSERT_LT(cmp.CompareKeys(b.KeyData(), a.KeyData(), def.ColumnCount()), 0) << "keys " << k - 1 << ", " << k;
    }
  }
  ASSERT_EQ(Page.RowCount(), rows);
  ASSERT_EQ(Page.KeyRowCount(Page.KeyCount()), def.UniqueKeys() ? Page.KeyCount() : rows);
  ASSERT_EQ(Page.TotalPageSize(),
            Page.HeaderSize() + Page.KeyCount() * Page.KeyStreamSize() + Page.RowCount() * Page.RowStreamSize());
}

std::vector<Entry> Expected(const std::set<ModelRow>& Model, bool Text, bool Unique) {
  std::vector<Entry> out;
  for (const ModelRow& r : Model) out.push_back({TextOf(Text, r.Key), Unique ? 0 : r.RowID, r.Number});
  return out;
}

struct ModelCase {
  bool Unique;
  bool Text;
  // Key values drawn from 0..KeySpace - 1; 0: 60 for a unique index, 12
  // (many rows a key) for any other.
  int32_t KeySpace = 0;
};

class IndexPageModel : public testing::TestWithParam<ModelCase> {};

TEST_P(IndexPageModel, RandomInsertsAndDeletesMatchTheModel) {
  const ModelCase mc = GetParam();
  TWYVIndexKeyDef def(1, u"IX", mc.Unique ? itPrimaryKey : itPlain,
                      {mc.Text ? Col(tcCharacter, subNone, 20) : Col(tcInteger)});
  TestIndexOwner owner(def, 1024);
  TestPage page(owner);
  page.Page.SetPageType(ptExternal);
  TestPage copy(owner);
  TWYVIndexKey key(def, &page.Page);
  std::set<ModelRow> model;
  std::mt19937 rng(mc.Unique * 2 + mc.Text + 7);
  int32_t nextRowID = 1;
  const int32_t keySpace = mc.KeySpace > 0 ? mc.KeySpace : mc.Unique ? 60 : 12;
  for (int32_t step = 0; step < 2500; ++step) {
    SCOPED_TRACE(step);
    const bool room = page.Page.TotalPageSize() + page.Page.KeyStreamSize() + page.Page.RowStreamSize() <=
                      page.Page.BufferSize();
    const uint32_t op = rng() % 10;
    if (op < 6 && room) {
      const int32_t k = int32_t(rng() % uint32_t(keySpace));
      // Row IDs arrive out of order, so rows go into the middle of keys.
      const int32_t rowID = int32_t(rng() % 100000) * 8 + (nextRowID++ % 8);
      // Row numbers name rows: a number is never in two entries.
      const ModelRow row{k, mc.Unique ? 0 : rowID, nextRowID};
      const bool exists = mc.Unique ? std::any_of(model.begin(), model.end(), [&](auto& r) { return r.Key == k; })
                                    : model.count(row) > 0;
      auto values = MakeValues(def, {PartOf(mc.Text, k)}, row.RowID);
      if (exists) continue;
      page.Page.InsertKey(*values, row.Number, key);
      model.insert(row);
      ASSERT_EQ(key.Number(), row.Number);
    } else if (op < 9 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      auto values = MakeValues(def, {PartOf(mc.Text, it->Key)}, it->RowID);
      ASSERT_EQ(page.Page.SearchKey(*values, key), 0);
      ASSERT_EQ(key.Number(), it->Number);
      page.Page.DeleteKey(key);
      model.erase(it);
    } else if (!model.empty()) {
      // An existing entry again: refused, nothing changes.
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      auto values = MakeValues(def, {PartOf(mc.Text, it->Key)}, it->RowID);
      const std::vector<uint8_t> before = page.Buffer;
      EXPECT_THROW(page.Page.InsertKey(*values, it->Number, key), EWYVException);
      ASSERT_EQ(page.Buffer, before);
    }
    ASSERT_EQ(ReadEntries(page.Page), Expected(model, mc.Text, mc.Unique));
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(page.Page));
    ASSERT_EQ(owner.ExternalKeys, int32_t(model.size()));
    ASSERT_FALSE(page.Page.Overflowed());
    if (step % 50 == 0) {
      // The saved image loads into the same page.
      page.Page.Save();
      std::copy(page.Buffer.begin(), page.Buffer.end(), copy.Buffer.begin());
      copy.Page.Load();
      ASSERT_EQ(ReadEntries(copy.Page), Expected(model, mc.Text, mc.Unique));
      ASSERT_NO_FATAL_FAILURE(CheckInvariants(copy.Page));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, IndexPageModel,
                         testing::Values(ModelCase{false, false}, ModelCase{false, true}, ModelCase{true, false},
                                         ModelCase{true, true},
                                         // Mostly one row a key, now and then a second: pages
                                         // of single rows and the way out of them and back.
                                         ModelCase{false, false, 400}),
                         [](const auto& info) {
                           return std::string(info.param.Unique ? "Unique" : "NonUnique") +
                                  (info.param.Text ? "VarChar" : "Integer") +
                                  (info.param.KeySpace > 0 ? "Of" + std::to_string(info.param.KeySpace) : "");
                         });

// Mostly distinct values of a plain index, with now and then a second row
// for a value the page holds: the page goes between keys of one row each
// and keys of several rows (a reload finds out again), and every removal
// and new key is also taken back through its undo record, which must
// leave the image byte for byte as it was.
TEST(IndexPageModel, KeysOfOneRowEachAndTheUndoOfTheirEdits) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 1024);
  TestPage page(owner);
  page.Page.SetPageType(ptExternal);
  TWYVIndexKey key(def, &page.Page);
  std::set<ModelRow> model;
  std::mt19937 rng(20261215);
  int32_t nextNumber = 1;
  int32_t undone = 0, severalRows = 0;
  auto rowsOfKey = [&](int32_t K) {
    return int32_t(std::count_if(model.begin(), model.end(), [&](const ModelRow& r) { return r.Key == K; }));
  };
  for (int32_t step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const bool room = page.Page.TotalPageSize() + page.Page.KeyStreamSize() + page.Page.RowStreamSize() <=
                      page.Page.BufferSize();
    const uint32_t op = rng() % 20;
    if (op < 9 && room) {
      // A new row: a fresh value mostly, a value the page holds at times.
      int32_t k = int32_t(rng() % 100000);
      if (op == 0 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        k = it->Key;
      }
      const ModelRow row{k, int32_t(rng() % 1000000) + 1, nextNumber++};
      if (model.count(row) > 0) continue;
      auto values = MakeValues(def, {int64_t(k)}, row.RowID);
      const int32_t c = page.Page.SearchKeyForInsert(*values, key);
      if (c != 0 && rng() % 3 == 0) {
        // A new value taken back: the image as it was.
        const std::vector<uint8_t> before = page.Buffer;
        const int32_t used = page.Page.TotalPageSize();
        TWYVBufferEditUndo undo;
        page.Page.DescribeKeyInsertion(key.KeyIndex(), undo);
        page.Page.InsertKeyAt(*values, row.Number, key, c);
        page.Page.UndoKeyInsertion(undo);
        // The file's key statistics come back with its header, not here.
        --owner.ExternalKeys;
        ASSERT_EQ(page.Page.TotalPageSize(), used);
        ASSERT_EQ(page.Buffer, before);
        ++undone;
        ASSERT_EQ(page.Page.SearchKeyForInsert(*values, key), c);
      }
      page.Page.InsertKeyAt(*values, row.Number, key, c);
      model.insert(row);
      if (c == 0) ++severalRows;
      ASSERT_EQ(key.Number(), row.Number);
    } else if (op < 17 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      auto values = MakeValues(def, {int64_t(it->Key)}, it->RowID);
      ASSERT_EQ(page.Page.SearchKey(*values, key), 0);
      ASSERT_EQ(key.Number(), it->Number);
      ASSERT_EQ(key.RowCount(), rowsOfKey(it->Key));
      if (rng() % 2 == 0) {
        // The removal taken back: the image as it was, the entry found again.
        const std::vector<uint8_t> before = page.Buffer;
        TWYVBufferEditUndo undo;
        page.Page.DescribeKeyRemoval(key, undo);
        page.Page.DeleteKey(key);
        page.Page.UndoKeyRemoval(undo);
        ++owner.ExternalKeys;
        ASSERT_EQ(page.Buffer, before);
        ASSERT_EQ(ReadEntries(page.Page), Expected(model, false, false));
        ASSERT_NO_FATAL_FAILURE(CheckInvariants(page.Page));
        ++undone;
        ASSERT_EQ(page.Page.SearchKey(*values, key), 0);
      }
      page.Page.DeleteKey(key);
      model.erase(it);
    } else {
      // The image read again: the prefix counts are worked out anew.
      page.Page.Save();
      page.Page.Load();
    }
    ASSERT_EQ(ReadEntries(page.Page), Expected(model, false, false));
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(page.Page));
    ASSERT_EQ(owner.ExternalKeys, int32_t(model.size()));
    ASSERT_FALSE(page.Page.Overflowed());
  }
  // Both kinds of page and both undo records were met.
  EXPECT_GT(severalRows, 20);
  EXPECT_GT(undone, 300);
}

// ---- Split and merge --------------------------------------------------------------------

struct SplitRows {
  std::vector<std::pair<KeyPart, int32_t>> Rows;  // key, row count
};

void FillPage(TWYVIndexPage& Page, const std::vector<std::pair<KeyPart, int32_t>>& Keys) {
  TWYVIndexKey key(Page.OwnerIndex(), &Page);
  int32_t rowID = 1;
  for (const auto& [part, count] : Keys) {
    for (int32_t i = 0; i < count; ++i, ++rowID) {
      auto values = MakeValues(Page.OwnerIndex(), {part}, rowID);
      Page.InsertKey(*values, rowID, key);
    }
  }
}

TEST(IndexPageSplit, UniqueKeepsKeyCountMinusHalf) {
  TWYVIndexKeyDef def(1, u"PK", itPrimaryKey, {Col(tcInteger)});
  TestIndexOwner owner(def, 256);
  TestPage page(owner), next(owner);
  page.Page.SetPageType(ptExternal);
  next.Page.SetPageType(ptExternal);
  FillPage(page.Page, {{int64_t(1), 1}, {int64_t(2), 1}, {int64_t(3), 1}, {int64_t(4), 1}, {int64_t(5), 1},
                   {int64_t(6), 1}, {int64_t(7), 1}});
  page.Page.Split(next.Page);
  EXPECT_EQ(page.Page.KeyCount(), 4);
  EXPECT_EQ(next.Page.KeyCount(), 3);
  EXPECT_EQ(ReadEntries(next.Page), (std::vector<Entry>{{u"5", 0, 5}, {u"6", 0, 6}, {u"7", 0, 7}}));
  EXPECT_EQ(page.Page.TotalPageSize(), 11 + 4 * 9);
  EXPECT_TRUE(page.Page.Modified());
  EXPECT_TRUE(next.Page.Modified());
}

TEST(IndexPageSplit, AKeyLeftInBothPages) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 512);
  TestPage page(owner), next(owner);
  page.Page.SetPageType(ptExternal);
  next.Page.SetPageType(ptExternal);
  // A (1 row), B (10 rows), C (1 row): 12 rows, 6 stay; row 6 is B's sixth.
  FillPage(page.Page, {{int64_t(1), 1}, {int64_t(2), 10}, {int64_t(3), 1}});
  const std::vector<Entry> all = ReadEntries(page.Page);
  page.Page.Split(next.Page);
  EXPECT_EQ(page.Page.KeyCount(), 2);
  EXPECT_EQ(page.Page.RowCount(), 6);
  EXPECT_EQ(next.Page.KeyCount(), 2);
  EXPECT_EQ(next.Page.RowCount(), 6);
  TWYVIndexKey first(def, &next.Page);
  EXPECT_EQ(first.Items(0)->AsInteger(), 2);
  EXPECT_EQ(first.RowCount(), 5);
  std::vector<Entry> joined = ReadEntries(page.Page);
  for (const Entry& e : ReadEntries(next.Page)) joined.push_back(e);
  EXPECT_EQ(joined, all);
  CheckInvariants(page.Page);
  CheckInvariants(next.Page);

  // Undone: the navigator adds the first key's rows to the prior page's
  // last key, then merges with MergeAdjustKeyCount 1.
  ASSERT_TRUE(page.Page.CanMerge(next.Page));
  TWYVIndexKey last(def, &page.Page);
  last.Last();
  last.IncRowCount(first.RowCount());
  next.Page.Merge(page.Page, 1);
  EXPECT_EQ(ReadEntries(page.Page), all);
  EXPECT_EQ(next.Page.KeyCount(), 0);
  EXPECT_EQ(next.Page.TotalPageSize(), next.Page.HeaderSize());
  CheckInvariants(page.Page);
}

// Keys of a VarChar(100) in a Unicode page (205-byte key entries) on a
// 2,306-byte page: one key with 20 rows and ten single-row keys overflow
// it. Cutting at half the rows would leave one half too large; the cut
// moves by whole rows until both fit.
TEST(IndexPageSplit, TheCutMovesUntilBothHalvesFit) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcCharacter, subNone, 100)});
  ASSERT_EQ(def.KeySize() + 2, 205);
  struct Case {
    const char* Name;
    std::vector<std::pair<KeyPart, int32_t>> Keys;
    int32_t OldKeys, OldRows, NewKeys, NewRows;
  };
  std::vector<std::pair<KeyPart, int32_t>> bigFirst{{std::u16string(u"a"), 20}}, bigLast;
  for (int32_t i = 0; i < 10; ++i) {
    bigFirst.push_back({std::u16string(1, char16_t(u'b' + i)), 1});
    bigLast.push_back({std::u16string(1, char16_t(u'a' + i)), 1});
  }
  bigLast.push_back({std::u16string(u"z"), 20});
  const Case cases[] = {
      {"r grows past the big first key", bigFirst, 1, 20, 10, 10},
      {"r shrinks before the big last key", bigLast, 10, 10, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestIndexOwner owner(def, 2306);
    TestPage page(owner), next(owner);
    page.Page.SetPageType(ptExternal);
    next.Page.SetPageType(ptExternal);
    FillPage(page.Page, c.Keys);
    ASSERT_TRUE(page.Page.Overflowed());
    const std::vector<Entry> all = ReadEntries(page.Page);
    page.Page.Split(next.Page);
    EXPECT_FALSE(page.Page.Overflowed());
    EXPECT_FALSE(next.Page.Overflowed());
    EXPECT_EQ(page.Page.KeyCount(), c.OldKeys);
    EXPECT_EQ(page.Page.RowCount(), c.OldRows);
    EXPECT_EQ(next.Page.KeyCount(), c.NewKeys);
    EXPECT_EQ(next.Page.RowCount(), c.NewRows);
    std::vector<Entry> joined = ReadEntries(page.Page);
    for (const Entry& e : ReadEntries(next.Page)) joined.push_back(e);
    EXPECT_EQ(joined, all);
  }
}

TEST(IndexPageMerge, UniquePagesAppendAndCanMergeCountsBothHeaders) {
  TWYVIndexKeyDef def(1, u"PK", itPrimaryKey, {Col(tcInteger)});
  TestIndexOwner owner(def, 64);
  TestPage prior(owner), page(owner);
  FillPage(prior.Page, {{int64_t(1), 1}, {int64_t(2), 1}});
  FillPage(page.Page, {{int64_t(3), 1}, {int64_t(4), 1}});
  // 64 - 29 = 35 free; the other page needs 29 (its header counted).
  EXPECT_TRUE(prior.Page.CanMerge(page.Page));
  page.Page.Merge(prior.Page, 0);
  EXPECT_EQ(ReadEntries(prior.Page),
            (std::vector<Entry>{{u"1", 0, 1}, {u"2", 0, 2}, {u"3", 0, 1}, {u"4", 0, 2}}));
  EXPECT_EQ(page.Page.KeyCount(), 0);
  EXPECT_EQ(prior.Page.TotalPageSize(), 11 + 4 * 9);
  TestPage third(owner);
  FillPage(third.Page, {{int64_t(5), 1}, {int64_t(6), 1}});
  EXPECT_FALSE(prior.Page.CanMerge(third.Page));
}

TEST(IndexPageMerge, NonUniqueRowsFollowTheirKeys) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 256);
  TestPage prior(owner), page(owner);
  TWYVIndexKey key(def);
  auto insert = [&](TWYVIndexPage& p, int64_t k, int32_t rowID) {
    auto v = MakeValues(def, {k}, rowID);
    p.InsertKey(*v, rowID * 10, key);
  };
  insert(prior.Page, 1, 1);
  insert(prior.Page, 1, 2);
  insert(prior.Page, 2, 3);
  insert(page.Page, 3, 4);
  insert(page.Page, 4, 5);
  insert(page.Page, 4, 6);
  page.Page.Merge(prior.Page, 0);
  EXPECT_EQ(ReadEntries(prior.Page), (std::vector<Entry>{{u"1", 1, 10}, {u"1", 2, 20}, {u"2", 3, 30},
                                                          {u"3", 4, 40}, {u"4", 5, 50}, {u"4", 6, 60}}));
  CheckInvariants(prior.Page);
}

}  // namespace
