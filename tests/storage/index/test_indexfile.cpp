// The index file manager: the stored header records, the cost estimate,
// the space walks, the dump text, the free list's verification and repair,
// the walks of a damaged tree (a page cycle ends with 601, never a hang or
// a stack overflow), a page still in use when its tree is released, missing
// keys, dropping with cancel, and two sessions on one file.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "storage/indexfiletestsupport.h"
#include "tests/support/errors.h"

namespace wyv::teststorage {
namespace {

class IndexFileTest : public testing::Test {
 protected:
  IndexFileTest() : FOwner(FFiles, u"") {
    FOwner.FTransactionLocked = true;
    FOwner.FIndexTable.FPageSize = 256;
  }
  void AddIndex(const char16_t* Name, int32_t Type) {
    FIndexes.Add(std::make_unique<TWYVIndexKeyDef>(1, Name, Type, std::vector{IndexColumn(tcInteger)}));
  }
  std::unique_ptr<TWYVContainedIndexKeyValues> Key(int32_t Index, int32_t Value, int32_t RowID) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(*FIndexes.Defs[size_t(Index)]);
    v->Items(0)->AsInteger(Value);
    v->SetRowID(RowID);
    return v;
  }
  void InsertRange(TWYVIndexNavigator& Nav, int32_t Index, int32_t From, int32_t To) {
    for (int32_t i = From; i <= To; ++i) Nav.Insert(*Key(Index, i, i), i + 100);
  }
  size_t LogCount(std::u16string_view Part) {
    size_t n = 0;
    for (const auto& line : FOwner.FLog) n += line.find(Part) != std::u16string::npos ? 1 : 0;
    return n;
  }

  TWYVMemoryFileManager FFiles{nullptr};
  IndexOwner FOwner;
  TestIndexes FIndexes;
};

TEST_F(IndexFileTest, HeaderRecordsFollowTheCommonHeaderInIndexOrder) {
  AddIndex(u"A", itPrimaryKey);
  AddIndex(u"B", itPlain);
  AddIndex(u"C", itPlain);
  TestIndexManager m(&FOwner, &FIndexes);
  EXPECT_EQ(m.ActualHeaderSize(), 120);  // 54 + 3 x 20 = 114, raised to 120
  EXPECT_EQ(m.AvailableHeaderSize(), 8192);
  FOwner.FIndexTable.FSystemObject = true;
  EXPECT_EQ(m.AvailableHeaderSize(), 1024);
  FOwner.FIndexTable.FSystemObject = false;
  m.CreateAndOpen();
  m.SetIndexNumber(1);
  m.SetRootNumber(7);
  m.SetInternalPages(1);
  m.SetInternalKeys(2);
  m.SetExternalPages(3);
  m.SetExternalKeys(4);
  m.SetIndexNumber(2);
  m.SetExternalKeys(-5);
  m.WriteHeader(false);
  const std::vector<uint8_t> bytes = FileBytes(FFiles, m.FullFileName());
  ASSERT_GE(bytes.size(), 120u);
  for (int32_t f = 0; f < 5; ++f) EXPECT_EQ(Int32At(bytes, 54 + size_t(f) * 4), 0);
  const int32_t expected[] = {7, 1, 2, 3, 4};
  for (int32_t f = 0; f < 5; ++f) EXPECT_EQ(Int32At(bytes, 74 + size_t(f) * 4), expected[f]);
  EXPECT_EQ(Int32At(bytes, 94 + 16), -5);
  EXPECT_EQ(Int32At(bytes, 114), 0);  // the padding to 120
  // A second manager reads the records back.
  TestIndexManager r(&FOwner, &FIndexes);
  r.Open();
  r.SetIndexNumber(1);
  EXPECT_EQ(r.IndexHeader(1), (TWYVIndexHeader{7, 1, 2, 3, 4}));
  EXPECT_EQ(r.IndexHeader(2).ExternalKeys, -5);
}

TEST_F(IndexFileTest, CostForCountInWholePagesIn64Bits) {
  AddIndex(u"A", itPlain);
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.SetIndexNumber(0);
  EXPECT_EQ(m.GetCostForCount(1000), 256);  // no external page: one page
  m.SetExternalPages(4);
  m.SetExternalKeys(40);  // 10 keys per page
  struct Case {
    int32_t Count;
    int64_t Cost;
  } cases[] = {{0, 256}, {5, 256}, {10, 256}, {11, 512}, {20, 512}, {25, 768}, {2000000000, 51200000000}};
  for (const Case& c : cases) EXPECT_EQ(m.GetCostForCount(c.Count), c.Cost) << c.Count;
  m.SetExternalPages(1);
  m.SetExternalKeys(1);
  EXPECT_EQ(m.GetCostForCount(2147483647), int64_t(2147483647) * 256);
  // Counts of a damaged header: negative ones average no keys, one page.
  m.SetExternalPages(-1);
  m.SetExternalKeys(INT32_MIN);
  EXPECT_EQ(m.AverageExternalKeys(), 0);
  EXPECT_EQ(m.GetCostForCount(1000), 256);
  m.SetInternalPages(-1);
  m.SetInternalKeys(INT32_MIN);
  EXPECT_EQ(m.AverageInternalKeys(), 0);
}

TEST_F(IndexFileTest, SpaceWalksOfATwoLevelTree) {
  AddIndex(u"A", itPrimaryKey);  // 5 + 4 bytes a key: 27 on an external page of 256
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator nav(m, 0);
  InsertRange(nav, 0, 1, 40);
  m.SetIndexNumber(0);
  TWYVIndexPage* root = m.GetPage(m.RootNumber());
  ASSERT_EQ(root->PageType(), ptRoot);
  const int32_t rootSize = root->TotalPageSize();
  m.PutPage(root);
  EXPECT_EQ(m.InternalPages(), 0);
  EXPECT_EQ(m.CalculateInternalPages(0), 0);
  EXPECT_EQ(m.ExternalPages(), 2);
  // Root and two external pages: 40 keys of 9 bytes, two page headers of 11.
  EXPECT_EQ(m.CalculateSpace(0), rootSize + 40 * 9 + 2 * 11);
  EXPECT_EQ(m.CalculateSlackSpace(0), 3 * 256 - m.CalculateSpace(0));
}

TEST_F(IndexFileTest, DumpOfAPageWithRowIDs) {
  AddIndex(u"IX", itPlain);
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator nav(m, 0);
  nav.Insert(*Key(0, 5, 1), 11);
  nav.Insert(*Key(0, 7, 3), 13);
  nav.Insert(*Key(0, 5, 2), 12);
  const std::u16string rule(30, u'=');
  const std::u16string head = u"\r\n\r\nRoot/External Page # 1\r\n" + rule +
                              u"\r\nPrior Page #: 0\r\nNext Page #: 0\r\nKey Count: 2\r\nRow Count: 3"
                              u"\r\nTotal Page Size: 49\r\n" +
                              rule + u"\r\n";
  std::u16string text;
  m.DumpIndex(0, true, text);
  EXPECT_EQ(text, head +
                      u"\r\n5\r\n\r\nRow Count: 2\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 11\r\n1-11|2-12\r\n"
                      u"\r\n7\r\n\r\nRow Count: 1\r\nFirst Row ID: 3\r\nFirst Row/Page Pointer: 13\r\n3-13\r\n");
  m.DumpIndex(0, false, text);
  EXPECT_EQ(text, head + u"\r\n5\r\n\r\nRow Count: 2\r\nFirst Row ID: 1\r\nFirst Row/Page Pointer: 11\r\n"
                         u"\r\n7\r\n\r\nRow Count: 1\r\nFirst Row ID: 3\r\nFirst Row/Page Pointer: 13\r\n");
}

TEST_F(IndexFileTest, FreeListCycleIsReportedOnceAndCutWithRepair) {
  AddIndex(u"A", itPlain);
  AddIndex(u"B", itPlain);
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  m.CreateIndex(1);
  m.SetIndexNumber(0);
  TWYVIndexPage* pages[3];
  for (auto& p : pages) p = m.GetNextFreePage(ptExternal);
  for (auto& p : pages) m.SetNextFreePage(*p);  // list 3 -> 2 -> 1
  pages[0]->SetNextNumber(3);                     // 1 -> 3: a cycle
  for (auto& p : pages) m.PutPage(p);
  m.SetExternalPages(0);
  m.WriteHeader(false);
  bool found = false;
  ASSERT_TRUE(m.VerifyContents(found, false));
  EXPECT_TRUE(found);
  EXPECT_EQ(LogCount(u"Recursive next index page pointer (3)"), 1u);
  EXPECT_EQ(LogCount(u"Not Fixed"), 1u);
  FOwner.FLog.clear();
  found = false;
  ASSERT_TRUE(m.VerifyContents(found, true));
  EXPECT_TRUE(found);
  EXPECT_EQ(LogCount(u"Recursive next index page pointer (3)) - Fixed"), 1u);
  EXPECT_TRUE(FIndexes.RequiresRebuild(0));
  EXPECT_TRUE(FIndexes.RequiresRebuild(1));
  FOwner.FLog.clear();
  found = false;
  ASSERT_TRUE(m.VerifyContents(found, false));
  EXPECT_FALSE(found);
  EXPECT_FALSE(FIndexes.RequiresRebuild(0));
}

// A tree whose internal entry leads back to the root.
class DamagedTreeTest : public IndexFileTest {
 protected:
  void SetUp() override {
    AddIndex(u"A", itPrimaryKey);
    M = std::make_unique<TestIndexManager>(&FOwner, &FIndexes);
    M->CreateAndOpen();
    M->CreateIndex(0);
    Nav = std::make_unique<TWYVIndexNavigator>(*M, 0);
    InsertRange(*Nav, 0, 1, 40);
    M->SetIndexNumber(0);
    TWYVIndexPage* root = M->GetPage(M->RootNumber());
    TWYVIndexKey key(root->OwnerIndex(), root);
    key.Last();
    key.SetNumber(root->Number());
    root->SetModified(true);
    M->PutPage(root);
  }
  std::unique_ptr<TestIndexManager> M;
  std::unique_ptr<TWYVIndexNavigator> Nav;
};

TEST_F(DamagedTreeTest, EveryWalkEndsWithTheCorruptError) {
  bool changes = false;
  EXPECT_TRUE(Nav->First(changes));
  EXPECT_EQ(ErrorOf([&] { Nav->Last(changes); }).first, WYV_ERR_CORRUPT);
  // The damage was made behind the manager's back: as after reading it
  // from the file, no page an insert remembered is trusted, and the
  // insert descends.
  M->NoteAllTreesChange();
  EXPECT_EQ(ErrorOf([&] { Nav->Insert(*Key(0, 99, 0), 199); }).first, WYV_ERR_CORRUPT);
  std::u16string text;
  EXPECT_EQ(ErrorOf([&] { M->DumpIndex(0, true, text); }).first, WYV_ERR_CORRUPT);
  EXPECT_EQ(ErrorOf([&] { M->CalculateSpace(0); }).first, WYV_ERR_CORRUPT);
  EXPECT_EQ(ErrorOf([&] { M->CalculateInternalPages(0); }).first, WYV_ERR_CORRUPT);
  EXPECT_EQ(ErrorOf([&] { M->DropIndex(0); }).first, WYV_ERR_CORRUPT);
  // The navigator released every page it fetched.
  M->EachCachedBuffer([](const TWYVTableFileBuffer* b) { EXPECT_EQ(b->UseCount(), 0); });
  bool found = false;
  EXPECT_TRUE(M->VerifyContents(found, false));
  EXPECT_TRUE(found);
  EXPECT_EQ(LogCount(u"Invalid recursive index page"), 1u);
  EXPECT_TRUE(FIndexes.RequiresRebuild(0));
}

// A root pointer that names a leaf: a split of that leaf would climb above
// the top of the path. Every descent refuses the tree instead.
TEST_F(IndexFileTest, ARootPointerToALeafIsCorrupt) {
  AddIndex(u"A", itPrimaryKey);
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator nav(m, 0);
  InsertRange(nav, 0, 1, 40);
  m.SetIndexNumber(0);
  TWYVIndexPage* root = m.GetPage(m.RootNumber());
  ASSERT_EQ(root->PageType(), ptRoot);
  TWYVIndexKey key(root->OwnerIndex(), root);
  key.First();
  const int32_t leaf = key.Number();
  m.PutPage(root);
  m.SetRootNumber(leaf);
  for (int32_t i = 0; i < 40; ++i)
    ASSERT_EQ(ErrorOf([&] { nav.Insert(*Key(0, 1000 + i, 0), 2000 + i); }).first, WYV_ERR_CORRUPT) << i;
  bool changes = false;
  EXPECT_EQ(ErrorOf([&] { nav.First(changes); }).first, WYV_ERR_CORRUPT);
  m.EachCachedBuffer([](const TWYVTableFileBuffer* b) { EXPECT_EQ(b->UseCount(), 0); });
}

TEST_F(IndexFileTest, ReleasingAPageStillInUseIsAnInternalError) {
  AddIndex(u"A", itPrimaryKey);
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator nav(m, 0);
  InsertRange(nav, 0, 1, 40);
  m.SetIndexNumber(0);
  TWYVIndexPage* held = m.GetPage(m.RootNumber());
  const auto [code, msg] = ErrorOf([&] { m.DropIndex(0); });
  EXPECT_EQ(code, WYV_ERR_CORRUPT);
  EXPECT_NE(msg.find(u"still in use"), std::u16string::npos);
  m.PutPage(held);
}

TEST_F(IndexFileTest, MissingKeysRaiseExceptInATextIndex) {
  AddIndex(u"IX", itPlain);
  FIndexes.Add(TWYVIndexKeyDef::TextIndex(1, u"TX", 10, 0));
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  m.CreateIndex(1);
  TWYVIndexNavigator ix(m, 0);
  EXPECT_EQ(ErrorOf([&] { ix.Delete(*Key(0, 1, 1), 101); }),
            std::make_pair(WYV_ERR_CORRUPT, std::u16string(u"The table customer is corrupt (The index IX is missing a "
                                                           u"required key)")));
  ix.Insert(*Key(0, 1, 1), 101);
  EXPECT_EQ(ErrorOf([&] { ix.Delete(*Key(0, 1, 2), 102); }).first, WYV_ERR_CORRUPT);

  // A text index: every row ID is 0, the row's number tells the entries apart.
  TWYVIndexNavigator tx(m, 1);
  auto word = [&](const char16_t* W) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(*FIndexes.Defs[1]);
    v->Items(0)->AsString(W);
    v->SetRowID(0);
    return v;
  };
  for (int32_t row = 1; row <= 5; ++row) tx.Insert(*word(u"apple"), row);
  tx.Delete(*word(u"apple"), 4);
  tx.Delete(*word(u"pear"), 1);  // not there: nothing happens
  tx.Delete(*word(u"apple"), 9);
  std::vector<int32_t> rows;
  bool changes = false;
  for (bool ok = tx.First(changes); ok && !tx.EoF(); ok = tx.Next(changes)) rows.push_back(tx.Key().Number());
  std::sort(rows.begin(), rows.end());  // one word's rows are in no order of their numbers
  EXPECT_EQ(rows, (std::vector<int32_t>{1, 2, 3, 5}));
}

// A word of a text index whose rows fill several pages (and internal
// levels): the tree keeps the word's pages in order, so a search finds all
// its rows; a row's entry is deleted from whichever page holds it (the
// first, a middle or the last of the word's pages), the file stays sound,
// and a search finds exactly the rows left; a row the word never had
// deletes nothing.
TEST_F(IndexFileTest, TextIndexDeletesAWordsRowOnAnyOfItsPages) {
  FIndexes.Add(TWYVIndexKeyDef::TextIndex(1, u"TX", 10, 0));
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator tx(m, 0);
  auto word = [&](const char16_t* W) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(*FIndexes.Defs[0]);
    v->Items(0)->AsString(W);
    v->SetRowID(0);
    return v;
  };
  // Neighbouring words put the word's first and last rows inside pages.
  for (int32_t row = 1; row <= 40; ++row) {
    tx.Insert(*word(u"apple"), 1000 + row);
    tx.Insert(*word(u"zebra"), 2000 + row);
  }
  constexpr int32_t Rows = 300;
  for (int32_t row = 1; row <= Rows; ++row) tx.Insert(*word(u"mango"), row);
  bool changes = false;
  // The word's rows page by page, in index order.
  auto pages = [&] {
    std::vector<std::vector<int32_t>> result;
    int32_t last = 0;
    if (tx.Search(*word(u"mango"), 0, false, changes) != 0) return result;
    do {
      if (tx.Page().Number() != last) result.emplace_back();
      last = tx.Page().Number();
      result.back().push_back(tx.Key().Number());
    } while (tx.Next(changes) && tx.Key().Compare(*word(u"mango"), 0, false) == 0);
    return result;
  };
  auto rows = [&] {
    std::vector<int32_t> all;
    for (const auto& p : pages()) all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  auto sound = [&] {
    bool found = false;
    FOwner.FLog.clear();
    EXPECT_TRUE(m.VerifyContents(found, false));
    EXPECT_FALSE(found) << (FOwner.FLog.empty() ? std::string() : ToUtf8(FOwner.FLog[0]));
  };
  const auto before = pages();
  ASSERT_GE(before.size(), 5u);
  std::vector<int32_t> left(Rows);
  for (int32_t i = 0; i < Rows; ++i) left[size_t(i)] = i + 1;
  ASSERT_EQ(rows(), left);
  std::vector<int32_t> victims{before.front().front(), before.front().back(), before[before.size() / 2][1],
                               before.back().front(), before.back().back()};
  std::sort(victims.begin(), victims.end());
  victims.erase(std::unique(victims.begin(), victims.end()), victims.end());
  for (int32_t victim : victims) {
    SCOPED_TRACE(victim);
    tx.Delete(*word(u"mango"), victim);
    left.erase(std::find(left.begin(), left.end(), victim));
    sound();
    EXPECT_EQ(rows(), left);
  }
  tx.Delete(*word(u"mango"), victims[0]);  // gone already: nothing happens
  tx.Delete(*word(u"mango"), 1001);        // another word's row
  tx.Delete(*word(u"lemon"), 1);           // no such word
  sound();
  EXPECT_EQ(rows(), left);
  m.SetIndexNumber(0);
  EXPECT_EQ(m.ExternalKeys(), int32_t(80 + left.size()));
  // Deleting the rest in a scattered order merges the word's pages away.
  for (size_t i = 0; i < left.size(); i += 2) tx.Delete(*word(u"mango"), left[i]);
  for (size_t i = 1; i < left.size(); i += 2) tx.Delete(*word(u"mango"), left[i]);
  sound();
  EXPECT_TRUE(rows().empty());
  m.SetIndexNumber(0);
  EXPECT_EQ(m.ExternalKeys(), 80);
}

// Random insertions and deletions of a few words' rows in a text index (a
// fixed seed): every word's pages stay in order through splits, merges and
// root changes, and each word's search finds exactly its rows.
TEST_F(IndexFileTest, TextIndexWordsSpanningPagesMatchAModel) {
  FIndexes.Add(TWYVIndexKeyDef::TextIndex(1, u"TX", 10, 0));
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator tx(m, 0);
  const std::u16string words[] = {u"fig", u"kiwi", u"lime", u"plum"};
  auto word = [&](const std::u16string& W) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(*FIndexes.Defs[0]);
    v->Items(0)->AsString(W);
    v->SetRowID(0);
    return v;
  };
  bool changes = false;
  auto found = [&](const std::u16string& W) {
    std::vector<int32_t> rows;
    if (tx.Search(*word(W), 0, false, changes) == 0) {
      do rows.push_back(tx.Key().Number());
      while (tx.Next(changes) && tx.Key().Compare(*word(W), 0, false) == 0);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  std::vector<std::vector<int32_t>> model(std::size(words));
  std::mt19937 rng(20261212);
  for (int32_t op = 1; op <= 4000; ++op) {
    const size_t w = rng() % std::size(words);
    auto& rows = model[w];
    if (rows.empty() || rng() % 100 < 60) {
      // A row's word is inserted once (the same entry again is not looked
      // for beyond the insertion point).
      const int32_t row = int32_t(rng() % 100000) + 1;
      if (std::find(rows.begin(), rows.end(), row) != rows.end()) continue;
      tx.Insert(*word(words[w]), row);
      rows.push_back(row);
    } else {
      const size_t i = rng() % rows.size();
      tx.Delete(*word(words[w]), rows[i]);
      rows.erase(rows.begin() + std::ptrdiff_t(i));
    }
    if (op % 400 == 0) {
      SCOPED_TRACE(op);
      bool findings = false;
      FOwner.FLog.clear();
      ASSERT_TRUE(m.VerifyContents(findings, false));
      ASSERT_FALSE(findings) << (FOwner.FLog.empty() ? std::string() : ToUtf8(FOwner.FLog[0]));
      for (size_t i = 0; i < std::size(words); ++i) {
        std::vector<int32_t> expect = model[i];
        std::sort(expect.begin(), expect.end());
        ASSERT_EQ(found(words[i]), expect) << ToUtf8(words[i]);
      }
    }
  }
  // Draining every word empties the tree.
  for (size_t i = 0; i < std::size(words); ++i)
    for (int32_t row : model[i]) tx.Delete(*word(words[i]), row);
  m.SetIndexNumber(0);
  EXPECT_EQ(m.ExternalKeys(), 0);
  EXPECT_EQ(m.RootNumber(), 0);
}

TEST_F(IndexFileTest, DropMovesLaterRecordsDownAndACancelDiscardsIt) {
  AddIndex(u"A", itPrimaryKey);
  AddIndex(u"B", itPrimaryKey);
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  m.CreateIndex(1);
  TWYVIndexNavigator a(m, 0), b(m, 1);
  InsertRange(a, 0, 1, 60);
  InsertRange(b, 1, 1, 3);
  m.WriteHeader(false);
  const TWYVIndexHeader second = m.IndexHeader(1);
  FOwner.FCancelAtCall = 1;
  EXPECT_FALSE(m.DropIndex(0));
  m.SetIndexNumber(0);
  EXPECT_GT(m.RootNumber(), 0);
  EXPECT_EQ(m.IndexHeader(0).ExternalKeys, 60);
  FOwner.FCancelAtCall = 0;
  EXPECT_TRUE(m.DropIndex(0));
  EXPECT_EQ(m.IndexCount(), 1);
  EXPECT_EQ(m.IndexHeader(0), second);
  EXPECT_GT(m.StoredNextFreeNumber(), 0);
}

TEST_F(IndexFileTest, AlterEmptiesTheTreeAndItsPagesAreReused) {
  AddIndex(u"A", itPrimaryKey);
  TestIndexManager m(&FOwner, &FIndexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator nav(m, 0);
  InsertRange(nav, 0, 1, 100);
  m.WriteHeader(false);
  const int32_t next = m.NextNumber();
  EXPECT_TRUE(m.AlterIndex(0));
  EXPECT_EQ(m.IndexHeader(0), TWYVIndexHeader{});
  EXPECT_GT(m.StoredNextFreeNumber(), 0);
  InsertRange(nav, 0, 1, 100);
  EXPECT_EQ(m.NextNumber(), next);  // every page came from the free list
  EXPECT_EQ(m.StoredNextFreeNumber(), 0);
  bool found = false;
  EXPECT_TRUE(m.VerifyContents(found, false));
  EXPECT_FALSE(found);
}

TEST_F(IndexFileTest, AnotherSessionsWriteIsFoundAndTheWalkRepeated) {
  AddIndex(u"A", itPrimaryKey);
  FOwner.FTransactionLocked = false;
  TestIndexManager a(&FOwner, &FIndexes);
  a.CreateAndOpen();
  a.CreateIndex(0);
  TWYVIndexNavigator na(a, 0);
  InsertRange(na, 0, 1, 30);
  a.WriteHeader(false);

  IndexOwner ownerB(FFiles, u"");
  ownerB.FIndexTable.FPageSize = 256;
  TestIndexManager b(&ownerB, &FIndexes);
  b.Open();
  TWYVIndexNavigator nb(b, 0);
  bool changes = false;
  EXPECT_TRUE(nb.First(changes));
  EXPECT_FALSE(changes);
  b.ReleaseBuffers(false);

  InsertRange(na, 0, 31, 60);
  a.WriteHeader(false);
  EXPECT_FALSE(nb.First(changes));
  EXPECT_TRUE(changes);
  EXPECT_TRUE(nb.First(changes));
  EXPECT_FALSE(changes);
  int32_t count = 0;
  for (bool ok = true; ok && !nb.EoF(); ok = nb.Next(changes)) ++count;
  EXPECT_EQ(count, 60);
}

}  // namespace
}  // namespace wyv::teststorage
