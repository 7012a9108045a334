// Inserts that skip the descent and the split that keeps a full page full:
// ascending, descending, random and middle inserts leave a tree that
// verifies and walks in key order; an ascending run fills every page but
// the last; the remembered page is given up after a delete, a change put
// back and another session's write; a row or a run of rows put back leaves
// every page as it was, byte for byte, and so do rows taken out again or
// moved; an insert after a probe for its key
// (a uniqueness check) fetches only the probed page, and a probe made
// stale by a change in between leaves the insert to a descent; keys
// added through an append run leave the pages an insert of each leaves;
// a delete after a probe that noted its entry removes its own entry; a
// probe's descent answers the keys at every leaf's edges, also after
// another session's changes of the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexpagebuffer.h"
#include "engine/local/storage/index/wyvindexpagelayout.h"
#include "storage/indexfiletestsupport.h"

namespace wyv::teststorage {
namespace {

class IndexAppendTest : public testing::Test {
 protected:
  IndexAppendTest() : FOwner(FFiles, u"") {
    FOwner.FTransactionLocked = true;
    FOwner.FIndexTable.FPageSize = 256;
  }
  // Index 0 unique, index 1 with repeated values (Value div 3).
  void SetUp() override {
    FIndexes.Add(std::make_unique<TWYVIndexKeyDef>(1, u"U", itPrimaryKey, std::vector{IndexColumn(tcInteger)}));
    FIndexes.Add(std::make_unique<TWYVIndexKeyDef>(2, u"D", itPlain, std::vector{IndexColumn(tcInteger)}));
    FManager = std::make_unique<TestIndexManager>(&FOwner, &FIndexes);
    FManager->CreateAndOpen();
    FManager->CreateIndex(0);
    FManager->CreateIndex(1);
  }
  void TearDown() override { FManager.reset(); }
  std::unique_ptr<TWYVContainedIndexKeyValues> Key(int32_t Index, int32_t I) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(*FIndexes.Defs[size_t(Index)]);
    v->Items(0)->AsInteger(Index == 0 ? I : I / 3);
    v->SetRowID(Index == 0 ? 0 : I);
    return v;
  }
  void Insert(TWYVIndexNavigator& Nav, int32_t I) { Nav.Insert(*Key(Nav.IndexNumber(), I), I + 1000); }
  void Delete(TWYVIndexNavigator& Nav, int32_t I) { Nav.Delete(*Key(Nav.IndexNumber(), I), I + 1000); }
  // The file verifies, and index Index walks Expected (sorted) in order
  // with the entries' numbers and the header's key count.
  void ExpectTree(TWYVIndexManager& M, int32_t Index, std::vector<int32_t> Expected) {
    bool found = false;
    FOwner.FLog.clear();
    ASSERT_TRUE(M.VerifyContents(found, false));
    ASSERT_FALSE(found) << (FOwner.FLog.empty() ? std::string() : ToUtf8(FOwner.FLog[0]));
    std::sort(Expected.begin(), Expected.end());
    TWYVIndexNavigator nav(M, Index);
    M.SetIndexNumber(Index);
    EXPECT_EQ(M.ExternalKeys(), int32_t(Expected.size()));
    std::vector<int32_t> walked;
    bool changes = false;
    for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes)) walked.push_back(nav.GetRowNumber() - 1000);
    EXPECT_EQ(walked, Expected);
  }
  // Per external page from the first, along the chain: its entries and
  // its free bytes; Entry: the bytes of the largest entry an insert adds.
  struct TLeaf {
    int32_t Rows;
    int32_t Free;
  };
  std::vector<TLeaf> Leaves(TWYVIndexManager& M, int32_t Index, int32_t& Entry) {
    M.SetIndexNumber(Index);
    TWYVIndexNavigator nav(M, Index);
    bool changes = false;
    nav.First(changes);
    std::vector<TLeaf> leaves;
    int32_t number = nav.Page().Number();
    Entry = nav.Page().KeyStreamSize() + nav.Page().RowStreamSize();
    while (number != 0 && leaves.size() < 100000) {
      TWYVIndexPage* page = M.GetPage(number);
      leaves.push_back({page->RowCount(), page->BufferSize() - page->TotalPageSize()});
      number = page->NextNumber();
      M.PutPage(page);
    }
    return leaves;
  }

  // Every cached page of the file as it would be written now: the page's
  // bytes with its header fields stored into them.
  std::vector<std::vector<uint8_t>> StoredPages(TWYVIndexManager& M) {
    std::vector<std::vector<uint8_t>> pages;
    for (int32_t n = 1; n < M.NextNumber(); ++n) {
      std::optional<std::vector<uint8_t>> bytes = CachedPageAsStored(M, n);
      pages.push_back(bytes ? std::move(*bytes) : std::vector<uint8_t>());
    }
    return pages;
  }
  // The pages of Before that After holds are equal byte for byte (a clean
  // page the cache gave up is on disk as it was); most pages are compared.
  static void ExpectSamePages(const std::vector<std::vector<uint8_t>>& Before,
                              const std::vector<std::vector<uint8_t>>& After) {
    ASSERT_LE(Before.size(), After.size());
    size_t compared = 0;
    for (size_t n = 0; n < Before.size(); ++n) {
      if (Before[n].empty() || After[n].empty()) continue;
      EXPECT_EQ(Before[n], After[n]) << "page " << n + 1;
      ++compared;
    }
    EXPECT_GT(compared, Before.size() / 2);
  }
  // After a change put back: every page as in Before, byte for byte, and
  // no cached page left changed or waiting to be written.
  void ExpectPutBack(const std::vector<std::vector<uint8_t>>& Before) {
    ExpectSamePages(Before, StoredPages(*FManager));
    for (int32_t n = 1; n < FManager->NextNumber(); ++n) {
      auto* buffer = dynamic_cast<TWYVIndexPageBuffer*>(FManager->FindCachedBuffer(n));
      if (buffer == nullptr) continue;
      EXPECT_FALSE(buffer->Modified() || buffer->Page().Modified() || buffer->WriteFlag()) << "page " << n;
    }
  }
  // One row: its key in the plain index, then in the unique one.
  void InsertRow(TWYVIndexNavigator& Unique, TWYVIndexNavigator& Plain, int32_t UniqueValue, int32_t I) {
    FManager->SetIndexNumber(1);
    Plain.Insert(*Key(1, I), I + 1000);
    FManager->SetIndexNumber(0);
    Unique.Insert(*Key(0, UniqueValue), I + 1000);
  }

  // A second session on the same files, working under its lock.
  struct OtherSession {
    IndexOwner Owner;
    TestIndexManager Manager;
    OtherSession(TWYVMemoryFileManager& Files, TestIndexes& Indexes)
        : Owner(Files, u""), Manager(SmallPages(Owner), &Indexes) {
      Manager.Open();
      Owner.FTransactionLocked = true;
    }
    static IndexOwner* SmallPages(IndexOwner& O) {
      O.FIndexTable.FPageSize = 256;
      return &O;
    }
  };

  TWYVMemoryFileManager FFiles{nullptr};
  IndexOwner FOwner;
  TestIndexes FIndexes;
  std::unique_ptr<TestIndexManager> FManager;
};

enum TOrder { oAscending, oDescending, oRandom, oOddsThenEvens };

struct TOrderCase {
  TOrder Order;
  const char* Name;
};

TEST_F(IndexAppendTest, EveryOrderLeavesAVerifiedTreeInKeyOrder) {
  const TOrderCase cases[] = {
      {oAscending, "ascending"}, {oDescending, "descending"}, {oRandom, "random"}, {oOddsThenEvens, "odds then evens"}};
  int32_t caseIndex = 0;
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case writes its own keys: a base keeps the cases apart.
    const int32_t base = 100000 * ++caseIndex;
    std::vector<int32_t> keys(1500);
    std::iota(keys.begin(), keys.end(), base);
    if (c.Order == oDescending) std::reverse(keys.begin(), keys.end());
    if (c.Order == oRandom) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    if (c.Order == oOddsThenEvens)
      std::stable_partition(keys.begin(), keys.end(), [](int32_t K) { return K % 2 == 1; });
    for (int32_t index = 0; index < 2; ++index) {
      TWYVIndexNavigator nav(*FManager, index);
      for (int32_t k : keys) Insert(nav, k);
    }
    std::vector<int32_t> all;
    for (int32_t i = 1; i <= caseIndex; ++i)
      for (int32_t k = 0; k < 1500; ++k) all.push_back(100000 * i + k);
    ExpectTree(*FManager, 0, all);
    ExpectTree(*FManager, 1, all);
  }
}

TEST_F(IndexAppendTest, AnAscendingRunFillsEveryPageButTheLast) {
  for (int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    TWYVIndexNavigator nav(*FManager, index);
    for (int32_t k = 1; k <= 3000; ++k) Insert(nav, k);
    int32_t entry = 0;
    const std::vector<TLeaf> leaves = Leaves(*FManager, index, entry);
    ASSERT_GT(leaves.size(), 10u);
    int32_t rows = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
      rows += leaves[i].Rows;
      // Full: no room for one more entry (a halving split leaves half).
      if (i + 1 < leaves.size()) {
        EXPECT_LT(leaves[i].Free, entry) << "page " << i;
      }
    }
    EXPECT_EQ(rows, 3000);
  }
  std::vector<int32_t> all(3000);
  std::iota(all.begin(), all.end(), 1);
  ExpectTree(*FManager, 0, all);
  ExpectTree(*FManager, 1, all);
}

TEST_F(IndexAppendTest, GotoKeyFindsEntriesOnAndOffTheInsertedPage) {
  for (int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    TWYVIndexNavigator writer(*FManager, index);
    TWYVIndexNavigator reader(*FManager, index);
    for (int32_t k = 1; k <= 1000; k += 2) Insert(writer, k);
    struct TCase {
      int32_t Key;
      bool Present;
    };
    // The last entry (on the inserted page), one before it on that page,
    // the first (far off it), and missing ones on and off that page.
    const TCase cases[] = {{999, true}, {997, true}, {1, true}, {998, false}, {2, false}, {1001, false}};
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Key);
      bool changes = false;
      const int32_t found = reader.GotoKey(*Key(index, c.Key), changes);
      EXPECT_FALSE(changes);
      if (c.Present) {
        EXPECT_EQ(found, 0);
        EXPECT_EQ(reader.GetRowNumber(), c.Key + 1000);
      } else if (index == 0) {
        // (Index 1 answers on the values, which its missing keys share
        // with a present one.)
        EXPECT_NE(found, 0);
        // The first entry after it.
        if (c.Key < 999) {
          EXPECT_EQ(reader.GetRowNumber(), c.Key + 1001);
        }
      }
      if (c.Present) {
        EXPECT_TRUE(reader.Next(changes) || c.Key == 999);
      }
    }
  }
}

TEST_F(IndexAppendTest, FullPagesSplitInTheMiddleAfterwards) {
  // Odd keys ascending fill the pages; every even key then lands inside a
  // full page (the usual split), and appends go on after them.
  std::vector<int32_t> all;
  for (int32_t index = 0; index < 2; ++index) {
    TWYVIndexNavigator nav(*FManager, index);
    for (int32_t k = 1; k <= 1999; k += 2) Insert(nav, k);
    for (int32_t k = 2; k <= 2000; k += 2) Insert(nav, k);
    for (int32_t k = 2001; k <= 2500; ++k) Insert(nav, k);
  }
  all.resize(2500);
  std::iota(all.begin(), all.end(), 1);
  ExpectTree(*FManager, 0, all);
  ExpectTree(*FManager, 1, all);
}

TEST_F(IndexAppendTest, ADeleteByAnotherNavigatorEndsTheRememberedPage) {
  // The first navigator remembers the last page; the second one deletes
  // the tail so that page is freed and taken again by later splits.
  for (int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    TWYVIndexNavigator a(*FManager, index);
    TWYVIndexNavigator b(*FManager, index);
    for (int32_t k = 1; k <= 600; ++k) Insert(a, k);
    for (int32_t k = 600; k > 300; --k) Delete(b, k);
    // Splits in the middle take the freed pages.
    for (int32_t k = 1000; k < 1300; ++k) Insert(b, k);
    for (int32_t k = 1; k <= 100; ++k) Delete(b, k);
    for (int32_t k = 2000; k < 2100; ++k) Insert(a, k);
    // The same navigator's own delete, then an insert right after it.
    Delete(a, 2099);
    Insert(a, 2099);
    Insert(a, 2100);
  }
  std::vector<int32_t> all;
  for (int32_t k = 101; k <= 300; ++k) all.push_back(k);
  for (int32_t k = 1000; k < 1300; ++k) all.push_back(k);
  for (int32_t k = 2000; k <= 2100; ++k) all.push_back(k);
  ExpectTree(*FManager, 0, all);
  ExpectTree(*FManager, 1, all);
}

TEST_F(IndexAppendTest, APageFreedAndTakenByAnotherIndexIsNotUsed) {
  // Index 0's last page is freed by another navigator's deletes and then
  // taken by index 1's appends: it lies at the end of that tree, so only
  // the changed tree tells the first navigator not to go there.
  TWYVIndexNavigator a(*FManager, 0);
  TWYVIndexNavigator b(*FManager, 0);
  TWYVIndexNavigator other(*FManager, 1);
  for (int32_t k = 1; k <= 600; ++k) Insert(a, k);
  for (int32_t k = 600; k > 300; --k) Delete(b, k);
  ASSERT_NE(FManager->StoredNextFreeNumber(), 0);
  int32_t k = 1;
  for (; FManager->StoredNextFreeNumber() != 0; ++k) Insert(other, k);
  // A few more, so the page last taken holds index 1's entries.
  for (int32_t i = 0; i < 5; ++i, ++k) Insert(other, k);
  for (int32_t i = 601; i <= 700; ++i) Insert(a, i);
  std::vector<int32_t> first, second;
  for (int32_t i = 1; i <= 300; ++i) first.push_back(i);
  for (int32_t i = 601; i <= 700; ++i) first.push_back(i);
  for (int32_t i = 1; i < k; ++i) second.push_back(i);
  ExpectTree(*FManager, 0, first);
  ExpectTree(*FManager, 1, second);
}

TEST_F(IndexAppendTest, AChangePutBackEndsTheRememberedPage) {
  // An append that split the last page is put back: the new page (still
  // holding the key in the cache) is no longer part of the tree, and the
  // next ascending key must not go there.
  for (int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    TWYVIndexNavigator nav(*FManager, index);
    FManager->SetIndexNumber(index);
    int32_t k = 1;
    for (; k <= 500; ++k) Insert(nav, k);
    // Up to the insert that appends a page.
    int32_t pages = 0;
    for (;; ++k) {
      FManager->SetIndexNumber(index);
      pages = FManager->ExternalPages();
      FManager->BeginChangeImage();
      Insert(nav, k);
      FManager->SetIndexNumber(index);
      if (FManager->ExternalPages() > pages) break;
      FManager->EndChangeImage();
    }
    FManager->RestoreChangeImage();
    FManager->SetIndexNumber(index);
    EXPECT_EQ(FManager->ExternalPages(), pages);
    Insert(nav, k + 1);
    Insert(nav, k + 2);
    std::vector<int32_t> expect;
    for (int32_t i = 1; i < k; ++i) expect.push_back(i);
    expect.push_back(k + 1);
    expect.push_back(k + 2);
    ExpectTree(*FManager, index, expect);
  }
}

// A probe by a whole unique key (a uniqueness check, a find by key) descends
// from the root and answers found with the entry's row exactly for the keys
// the tree holds: the first and last entry of every leaf and the keys just
// outside them, in a tree of dense and of jumping values split by scattered
// inserts, and again after another session's inserts and deletes of the
// same index, which the probing session sees once it looks for changes.
TEST_F(IndexAppendTest, ProbesAnswerTheKeysAtEveryLeafsEdges) {
  FOwner.FTransactionLocked = false;
  FManager->Reopen();
  FOwner.FTransactionLocked = true;
  std::set<int32_t> model;
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < 400; ++i) keys.push_back(i * 4);
  for (int32_t i = 0; i < 200; ++i) keys.push_back(100000 + i * i * 12);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
  TWYVIndexNavigator nav(*FManager, 0);
  for (int32_t k : keys) {
    Insert(nav, k);
    model.insert(k);
  }
  // Probed keys: each leaf's first and last entry and their neighbours, and
  // some keys past either end; every probe descends (no remembered page).
  const auto edges = [&] {
    std::set<int32_t> probed{-1, 0, 1, *model.rbegin() + 1, *model.rbegin() + 1000000};
    bool changes = false;
    int32_t page = 0, last = 0;
    for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes)) {
      const int32_t value = nav.GetRowNumber() - 1000;
      if (nav.Page().Number() != page) {
        probed.insert({last, last + 1, value - 1, value});
        page = nav.Page().Number();
      }
      last = value;
    }
    probed.insert({last, last + 1});
    return probed;
  };
  const auto expectProbes = [&](TWYVIndexNavigator& N, const char* When) {
    const std::set<int32_t> probed = edges();
    ASSERT_GT(probed.size(), 40u) << When;
    for (int32_t k : probed) {
      ASSERT_EQ(FManager->InsertedPage(), 0) << When;
      bool found = false, changes = false;
      int32_t number = 0;
      ASSERT_TRUE(N.ProbeKey(*Key(0, k), found, number, changes)) << When << " key " << k;
      ASSERT_FALSE(changes) << When << " key " << k;
      EXPECT_EQ(found, model.count(k) != 0) << When << " key " << k;
      EXPECT_EQ(number, found ? k + 1000 : 0) << When << " key " << k;
    }
  };
  Delete(nav, keys.back());
  model.erase(keys.back());
  expectProbes(nav, "own tree");
  FManager->WriteHeader(false);

  OtherSession other(FFiles, FIndexes);
  TestIndexManager& b = other.Manager;
  b.CheckForChanges();
  TWYVIndexNavigator b0(b, 0);
  // Keys between the dense ones (more splits) and every ninth key gone.
  for (int32_t i = 0; i < 400; i += 3) {
    Insert(b0, i * 4 + 2);
    model.insert(i * 4 + 2);
  }
  for (size_t i = 0; i < keys.size() - 1; i += 9) {
    Delete(b0, keys[i]);
    model.erase(keys[i]);
  }
  b.WriteHeader(false);
  FManager->CheckForChanges();
  expectProbes(nav, "after another session's changes");
  ExpectTree(*FManager, 0, std::vector<int32_t>(model.begin(), model.end()));
}

TEST_F(IndexAppendTest, AnotherSessionsAppendsEndTheRememberedPage) {
  // Shared: every write puts all the pending pages. Each session then
  // works under its lock (no change check of its own while it changes the
  // file) and looks for the other's writes when its turn begins.
  FOwner.FTransactionLocked = false;
  FManager->Reopen();
  FOwner.FTransactionLocked = true;
  for (int32_t index = 0; index < 2; ++index) {
    TWYVIndexNavigator nav(*FManager, index);
    for (int32_t k = 1; k <= 100; ++k) Insert(nav, k);
  }
  FManager->WriteHeader(false);
  OtherSession other(FFiles, FIndexes);
  TestIndexManager& b = other.Manager;
  // Both sessions append in turns, each seeing the other's writes first.
  TWYVIndexNavigator a0(*FManager, 0), a1(*FManager, 1), b0(b, 0), b1(b, 1);
  int32_t k = 101;
  for (int32_t round = 0; round < 6; ++round) {
    TestIndexManager& m = round % 2 == 0 ? b : *FManager;
    m.CheckForChanges();
    for (int32_t i = 0; i < 60; ++i, ++k) {
      Insert(round % 2 == 0 ? b0 : a0, k);
      Insert(round % 2 == 0 ? b1 : a1, k);
    }
      m.WriteHeader(false);
  }
  FManager->CheckForChanges();
  std::vector<int32_t> all(size_t(k - 1));
  std::iota(all.begin(), all.end(), 1);
  ExpectTree(*FManager, 0, all);
  ExpectTree(*FManager, 1, all);
}

}  // namespace
}  // namespace wyv::teststorage

namespace wyv::teststorage {
namespace {

TEST_F(IndexAppendTest, APutBackChangeRestoresTheHeaderFieldsAndLeavesTheHeaderImage) {
  // The change image states the header fields in a stream of its own: the
  // header image (what a write or a change check holds) stays as it is
  // through the capture and the restore, and the fields come back as they
  // were at the start of each change, also after kept changes moved them.
  TWYVIndexNavigator unique(*FManager, 0), plain(*FManager, 1);
  for (int32_t i = 1; i <= 40; ++i) InsertRow(unique, plain, i, i);
  FManager->WriteHeader(false);
  struct Fields {
    int32_t NextNumber;
    int32_t NextFreeNumber;
    TWYVIndexHeader Unique;
    TWYVIndexHeader Plain;
    bool operator==(const Fields&) const = default;
  };
  auto fields = [&] {
    return Fields{FManager->NextNumber(), FManager->StoredNextFreeNumber(), FManager->IndexHeader(0),
                  FManager->IndexHeader(1)};
  };
  auto image = [&] {
    TWYVMemoryStream& h = FManager->HeaderStream();
    std::vector<uint8_t> bytes(h.Memory(), h.Memory() + h.Size());
    bytes.push_back(uint8_t(h.Position()));
    return bytes;
  };
  int32_t next = 41;
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A kept change first (none in the first round): the next image
    // starts from the fields as it left them.
    if (round > 0) {
      FManager->BeginChangeImage();
      for (int32_t n = 0; n < 30; ++n, ++next) InsertRow(unique, plain, next, next);
      FManager->EndChangeImage();
    }
    const Fields before = fields();
    const auto held = image();
    FManager->BeginChangeImage();
    EXPECT_EQ(held, image());
    for (int32_t n = 0; n < 60; ++n) InsertRow(unique, plain, next + n, next + n);
    // The failing change moved the fields (pages appended, keys counted).
    ASSERT_FALSE(before == fields());
    FManager->RestoreChangeImage();
    EXPECT_TRUE(before == fields());
    EXPECT_EQ(held, image());
  }
}

TEST_F(IndexAppendTest, APutBackRowOrBatchLeavesEveryPageAsItWasByteForByte) {
  // Even values first, then odd ones between them: the rows land inside
  // filled leaves (each before-image a leaf with bytes past its entries
  // in other pages' copies) as well as at the end, where leaves split.
  // Every page stays cached, so that every one is compared.
  FOwner.FIndexTable.FMaxIndexBuffer = 1 << 20;
  FManager->Reopen();
  TWYVIndexNavigator unique(*FManager, 0), plain(*FManager, 1);
  for (int32_t i = 2; i <= 400; i += 2) InsertRow(unique, plain, i, i);

  // Rows one by one, each kept; then rows that fail after both their keys
  // went in (as a later step of the row would), put back.
  for (int32_t i = 101; i <= 161; i += 2) {
    FManager->BeginChangeImage();
    InsertRow(unique, plain, i, i);
    FManager->EndChangeImage();
  }
  for (int32_t i = 401; i <= 441; ++i) {
    FManager->BeginChangeImage();
    InsertRow(unique, plain, i, i);
    FManager->EndChangeImage();
  }
  const auto kept = StoredPages(*FManager);
  for (int32_t failing : {163, 442, 443}) {
    SCOPED_TRACE(failing);
    FManager->BeginChangeImage();
    InsertRow(unique, plain, failing, failing);
    FManager->RestoreChangeImage();
    ExpectSamePages(kept, StoredPages(*FManager));
  }

  // A whole run put back at once (a batch given up).
  FManager->WriteHeader(false);
  const auto beforeRun = StoredPages(*FManager);
  FManager->BeginChangeImage();
  for (int32_t i = 165; i <= 199; i += 2) InsertRow(unique, plain, i, i);
  for (int32_t i = 443; i <= 520; ++i) InsertRow(unique, plain, i, i);
  FManager->RestoreChangeImage();
  ExpectSamePages(beforeRun, StoredPages(*FManager));
  FManager->WriteHeader(false);
  ExpectSamePages(beforeRun, StoredPages(*FManager));

  std::vector<int32_t> rows;
  for (int32_t i = 2; i <= 400; i += 2) rows.push_back(i);
  for (int32_t i = 101; i <= 161; i += 2) rows.push_back(i);
  for (int32_t i = 401; i <= 441; ++i) rows.push_back(i);
  ExpectTree(*FManager, 0, rows);
  ExpectTree(*FManager, 1, rows);
}

// Odd keys in a scattered order make a tree of several levels; each even
// key is then probed (absent) and inserted. The insert fetches exactly the
// probed page when the entry fits there without a split, and descends
// otherwise (a fetch per level). The tree ends in key order either way.
TEST_F(IndexAppendTest, AnInsertAfterItsProbeFetchesOnlyTheProbedPage) {
  for (int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    TWYVIndexNavigator nav(*FManager, index);
    std::vector<int32_t> odd;
    for (int32_t k = 1; k < 3000; k += 2) odd.push_back(k);
    std::shuffle(odd.begin(), odd.end(), std::mt19937(11));
    for (int32_t k : odd) Insert(nav, k);
    std::vector<int32_t> even;
    for (int32_t k = 2; k < 3000; k += 2) even.push_back(k);
    std::shuffle(even.begin(), even.end(), std::mt19937(12));
    int32_t single = 0;
    for (int32_t k : even) {
      SCOPED_TRACE(k);
      bool found = true, changes = false;
      int32_t number = 0;
      auto key = Key(index, k);
      if (index == 0) {
        ASSERT_TRUE(nav.ProbeKey(*key, found, number, changes));
        EXPECT_FALSE(found);
        EXPECT_FALSE(changes);
      } else {
        // A plain index's probe has no exact search: nothing is remembered.
        nav.ProbeKey(*key, found, number, changes);
      }
      const int64_t before = FManager->Hits() + FManager->Misses();
      nav.Insert(*key, k + 1000);
      const int64_t fetched = FManager->Hits() + FManager->Misses() - before;
      if (fetched == 1) ++single;
    }
    if (index == 0) {
      EXPECT_GT(single, int32_t(even.size()) * 3 / 4);
    }
    std::vector<int32_t> all(2999);
    std::iota(all.begin(), all.end(), 1);
    ExpectTree(*FManager, index, all);
  }
}

// A probe followed by another change of the tree (an insert or a delete
// elsewhere, a change put back) before the probed key's insert: the insert
// may not trust the probed page and the tree stays right.
TEST_F(IndexAppendTest, AChangeAfterTheProbeLeavesTheInsertToADescent) {
  TWYVIndexNavigator nav(*FManager, 0);
  TWYVIndexNavigator other(*FManager, 0);
  std::set<int32_t> model;
  std::mt19937 random(5);
  for (int32_t k = 0; k < 4000; k += 4) {
    Insert(nav, k);
    model.insert(k);
  }
  for (int32_t round = 0; round < 3000; ++round) {
    const int32_t k = int32_t(random() % 4000);
    if (model.count(k) != 0) continue;
    bool found = true, changes = false;
    int32_t number = 0;
    ASSERT_TRUE(nav.ProbeKey(*Key(0, k), found, number, changes));
    ASSERT_FALSE(found);
    switch (random() % 4) {
      case 0: {  // another key inserted in between (maybe splitting the page)
        const int32_t o = int32_t(random() % 4000);
        if (model.count(o) == 0 && o != k) {
          Insert(other, o);
          model.insert(o);
        }
        break;
      }
      case 1: {  // a key deleted in between (maybe merging the page away)
        auto at = model.lower_bound(int32_t(random() % 4000));
        if (at != model.end()) {
          Delete(other, *at);
          model.erase(at);
        }
        break;
      }
      case 2: {  // a change put back in between
        FManager->BeginChangeImage();
        const int32_t o = int32_t(random() % 4000);
        if (model.count(o) == 0 && o != k) Insert(other, o);
        FManager->RestoreChangeImage();
        break;
      }
      default:
        break;
    }
    Insert(nav, k);
    model.insert(k);
  }
  ExpectTree(*FManager, 0, std::vector<int32_t>(model.begin(), model.end()));
}

// The insert after a probe takes the entry the probe stopped on only when
// its key lies between that entry and the one before: another key inserted
// after the probe of the first (no change of the tree in between) still
// lands in key order, wherever it belongs.
TEST_F(IndexAppendTest, AnInsertOfAnotherKeyThanTheProbedOneFindsItsOwnPlace) {
  TWYVIndexNavigator nav(*FManager, 0);
  std::set<int32_t> model;
  for (int32_t k = 0; k < 6000; k += 6) {
    Insert(nav, k);
    model.insert(k);
  }
  std::mt19937 random(9);
  for (int32_t round = 0; round < 2000; ++round) {
    const int32_t probed = int32_t(random() % 6000);
    if (model.count(probed) != 0) continue;
    bool found = true, changes = false;
    int32_t number = 0;
    ASSERT_TRUE(nav.ProbeKey(*Key(0, probed), found, number, changes));
    ASSERT_FALSE(found);
    // Near the probed key (same page, either side of it) or anywhere.
    const int32_t other = round % 2 == 0 ? probed + int32_t(random() % 7) - 3 : int32_t(random() % 6000);
    if (other < 0 || model.count(other) != 0) continue;
    Insert(nav, other);
    model.insert(other);
  }
  ExpectTree(*FManager, 0, std::vector<int32_t>(model.begin(), model.end()));
}

// A probe that notes its found entry (an UPDATE or DELETE by key) lets the
// delete of that entry take it out where the probe stood; a delete of
// another key next (a neighbour on the same leaf, or anywhere) still
// removes its own entry and nothing else.
TEST_F(IndexAppendTest, ADeleteAfterANotingProbeRemovesItsOwnEntry) {
  TWYVIndexNavigator nav(*FManager, 0);
  std::set<int32_t> model;
  std::vector<int32_t> keys;
  for (int32_t k = 0; k < 6000; k += 2) keys.push_back(k);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  for (int32_t k : keys) {
    Insert(nav, k);
    model.insert(k);
  }
  std::mt19937 random(4);
  for (int32_t round = 0; round < 1500; ++round) {
    auto at = model.lower_bound(int32_t(random() % 6000));
    if (at == model.end()) continue;
    const int32_t probed = *at;
    bool found = false, changes = false;
    int32_t number = 0;
    ASSERT_TRUE(nav.ProbeKey(*Key(0, probed), found, number, changes, /*NoteFound=*/true));
    ASSERT_TRUE(found);
    ASSERT_EQ(number, probed + 1000);
    int32_t gone = probed;
    if (round % 3 == 1) {
      gone = probed + 2 * (int32_t(random() % 5) - 2);
    } else if (round % 3 == 2) {
      gone = int32_t(random() % 3000) * 2;
    }
    if (model.count(gone) == 0) gone = probed;
    Delete(nav, gone);
    model.erase(gone);
  }
  ExpectTree(*FManager, 0, std::vector<int32_t>(model.begin(), model.end()));
}

// Keys probed and inserted into leaves with room (the insertion is
// recorded as a few bytes, not a copy of the leaf), alone or followed in
// the same change by a second key on the same leaf or a split (the record
// becomes a copy then), and every change put back: each page is as it was
// byte for byte, and the tree verifies.
TEST_F(IndexAppendTest, AProbedInsertPutBackLeavesItsLeafAsItWasByteForByte) {
  FOwner.FIndexTable.FMaxIndexBuffer = 1 << 20;
  FManager->Reopen();
  TWYVIndexNavigator nav(*FManager, 0);
  std::vector<int32_t> kept;
  for (int32_t k = 0; k < 3000; k += 10) kept.push_back(k);
  std::shuffle(kept.begin(), kept.end(), std::mt19937(3));
  for (int32_t k : kept) Insert(nav, k);
  // Written: a page put back is clean again and out of the pending writes.
  FManager->WriteHeader(false);
  const auto before = StoredPages(*FManager);
  std::mt19937 random(4);
  for (int32_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int32_t k = int32_t(random() % 300) * 10 + 1 + int32_t(random() % 8);
    FManager->BeginChangeImage();
    bool found = true, changes = false;
    int32_t number = 0;
    ASSERT_TRUE(nav.ProbeKey(*Key(0, k), found, number, changes));
    ASSERT_FALSE(found);
    Insert(nav, k);
    switch (round % 3) {
      case 1:  // the next key on the same leaf in the same change
        Insert(nav, k + 1);
        break;
      case 2:  // keys enough to split the leaf
        for (int32_t i = 1; i <= 24; ++i) Insert(nav, 3000 + round * 30 + i);
        break;
      default:
        break;
    }
    FManager->RestoreChangeImage();
    ExpectPutBack(before);
  }
  ExpectTree(*FManager, 0, kept);
}

// A plain index's keys put back: a new value among the leaves' entries (the
// leaf's record is the entry added, not a copy), a new value and then a
// second row of it in the same change (the leaf copied then, the edit
// taken back on the copy), a row added to a value already there, and keys
// enough to split the leaf. Each leaves every page as it was, byte for
// byte, clean and out of the pending writes, and the tree in key order.
TEST_F(IndexAppendTest, APlainIndexInsertPutBackLeavesEveryPageAsItWasByteForByte) {
  FOwner.FIndexTable.FMaxIndexBuffer = 1 << 20;
  FManager->Reopen();
  TWYVIndexNavigator nav(*FManager, 1);
  FManager->SetIndexNumber(1);
  // Rows 0, 1 of every value 0, 10, 20 .. 2990 (Key(1, I) is value I / 3).
  std::vector<int32_t> kept;
  for (int32_t v = 0; v < 3000; v += 10) {
    kept.push_back(v * 3);
    kept.push_back(v * 3 + 1);
  }
  std::vector<int32_t> order = kept;
  std::shuffle(order.begin(), order.end(), std::mt19937(6));
  for (int32_t i : order) Insert(nav, i);
  FManager->WriteHeader(false);
  const auto before = StoredPages(*FManager);
  std::mt19937 random(7);
  for (int32_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int32_t value = int32_t(random() % 300) * 10;
    FManager->BeginChangeImage();
    switch (round % 4) {
      case 0:  // a new value
        Insert(nav, (value + 1 + int32_t(random() % 8)) * 3);
        break;
      case 1:  // a new value, then a second row of it
        Insert(nav, (value + 5) * 3);
        Insert(nav, (value + 5) * 3 + 2);
        break;
      case 2:  // a third row of a value there
        Insert(nav, value * 3 + 2);
        break;
      default:  // new values enough to split the leaf
        for (int32_t i = 1; i <= 9; ++i) Insert(nav, (value + i) * 3);
        break;
    }
    FManager->RestoreChangeImage();
    ExpectPutBack(before);
  }
  ExpectTree(*FManager, 1, kept);
  // Kept changes of both kinds still walk in order after the put-backs.
  for (int32_t i : {7 * 3, 10 * 3 + 2, 2995 * 3}) {
    FManager->BeginChangeImage();
    Insert(nav, i);
    FManager->EndChangeImage();
    kept.push_back(i);
  }
  ExpectTree(*FManager, 1, kept);
}

// Rows taken out of both indexes in one change, then the change put back:
// a value alone in the plain index or one row of a repeated value (the
// leaf's record is the entry taken out, not a copy of the leaf), a run
// that empties leaves (merges, freed pages, parents' entries), every row
// (the trees emptied), a row deleted and inserted again, and a row whose
// keys move to another place (an update). Each leaves every page as it
// was, byte for byte, clean and out of the pending writes.
TEST_F(IndexAppendTest, ARemovalPutBackLeavesEveryPageAsItWasByteForByte) {
  FOwner.FIndexTable.FMaxIndexBuffer = 1 << 20;
  FManager->Reopen();
  TWYVIndexNavigator unique(*FManager, 0), plain(*FManager, 1);
  // Three rows in four of 0 .. 1499: the plain index's values (I div 3)
  // hold one, two or three rows.
  std::mt19937 random(5);
  std::vector<int32_t> rows;
  std::vector<int32_t> absent;
  for (int32_t i = 0; i < 1500; ++i) (random() % 4 != 0 ? rows : absent).push_back(i);
  std::vector<int32_t> order = rows;
  std::shuffle(order.begin(), order.end(), random);
  for (int32_t i : order) InsertRow(unique, plain, i, i);
  FManager->WriteHeader(false);
  const auto before = StoredPages(*FManager);
  std::set<int32_t> present(rows.begin(), rows.end());
  auto rowsOfValue = [&](int32_t I) {
    int32_t n = 0;
    for (int32_t j = I / 3 * 3; j < I / 3 * 3 + 3; ++j) n += int32_t(present.count(j));
    return n;
  };
  // Row I's keys out of both indexes; MoveTo: then in again as value MoveTo
  // (number and row ID stay I's).
  auto removeRow = [&](int32_t I) {
    FManager->SetIndexNumber(1);
    Delete(plain, I);
    FManager->SetIndexNumber(0);
    Delete(unique, I);
  };
  auto moveRow = [&](int32_t I, int32_t MoveTo) {
    removeRow(I);
    FManager->SetIndexNumber(1);
    auto plainKey = Key(1, MoveTo);
    plainKey->SetRowID(I);
    plain.Insert(*plainKey, I + 1000);
    FManager->SetIndexNumber(0);
    unique.Insert(*Key(0, MoveTo), I + 1000);
  };
  auto putBack = [&](const char* Name, auto&& Change) {
    SCOPED_TRACE(Name);
    FManager->BeginChangeImage();
    Change();
    // The change did change pages.
    bool changed = false;
    for (int32_t n = 1; n < FManager->NextNumber() && !changed; ++n) {
      auto* buffer = dynamic_cast<TWYVIndexPageBuffer*>(FManager->FindCachedBuffer(n));
      changed = buffer != nullptr && buffer->Page().Modified();
    }
    ASSERT_TRUE(changed);
    FManager->RestoreChangeImage();
    ExpectPutBack(before);
  };
  int32_t alone = 0, repeated = 0;
  for (size_t r = 0; r < rows.size(); r += 7) {
    const int32_t i = rows[r];
    SCOPED_TRACE(i);
    (rowsOfValue(i) == 1 ? alone : repeated) += 1;
    putBack(rowsOfValue(i) == 1 ? "a value's only row" : "one row of a repeated value", [&] { removeRow(i); });
    putBack("deleted and inserted again", [&] {
      removeRow(i);
      InsertRow(unique, plain, i, i);
    });
    const int32_t far = absent[(r * 13) % absent.size()];
    const int32_t near = *std::lower_bound(absent.begin(), absent.end(), std::min(i, absent.back()));
    putBack("moved far", [&] { moveRow(i, far); });
    putBack("moved near", [&] { moveRow(i, near); });
  }
  EXPECT_GT(alone, 5);
  EXPECT_GT(repeated, 5);
  for (size_t from : {size_t(0), rows.size() / 2, rows.size() - 150}) {
    putBack("a run that empties leaves", [&] {
      for (size_t r = from; r < from + 150; ++r) removeRow(rows[r]);
    });
  }
  putBack("every row", [&] {
    for (int32_t i : order) removeRow(i);
    EXPECT_EQ(FManager->ExternalKeys(), 0);
  });
  ExpectTree(*FManager, 0, rows);
  ExpectTree(*FManager, 1, rows);
}

}  // namespace
}  // namespace wyv::teststorage

namespace wyv::teststorage {
namespace {

// One index file of its own (every page kept cached) with a unique index
// and a plain one whose values repeat (Value div 3), both ascending or
// both descending.
struct TAppendFile {
  explicit TAppendFile(bool Descending, int32_t DataType = tcInteger) : Owner(Files, u"") {
    Owner.FTransactionLocked = true;
    Owner.FIndexTable.FPageSize = 256;
    Owner.FIndexTable.FMaxIndexBuffer = 1 << 20;
    Indexes.Add(std::make_unique<TWYVIndexKeyDef>(
        1, u"U", itPrimaryKey, std::vector{IndexColumn(DataType, 0, Descending)}));
    Indexes.Add(
        std::make_unique<TWYVIndexKeyDef>(2, u"D", itPlain, std::vector{IndexColumn(DataType, 0, Descending)}));
    Manager = std::make_unique<TestIndexManager>(&Owner, &Indexes);
    Manager->CreateAndOpen();
    Manager->CreateIndex(0);
    Manager->CreateIndex(1);
  }
  TWYVMemoryFileManager Files{nullptr};
  IndexOwner Owner;
  TestIndexes Indexes;
  std::unique_ptr<TestIndexManager> Manager;

  // The file's structure checked, nothing reported.
  void ExpectVerified() {
    bool found = false;
    Owner.FLog.clear();
    ASSERT_TRUE(Manager->VerifyContents(found, false));
    ASSERT_FALSE(found) << (Owner.FLog.empty() ? std::string() : ToUtf8(Owner.FLog[0]));
  }
  // Index Index's row numbers, less 1000, in walk order.
  std::vector<int32_t> WalkedRows(int32_t Index) {
    Manager->SetIndexNumber(Index);
    TWYVIndexNavigator nav(*Manager, Index);
    std::vector<int32_t> walked;
    bool changes = false;
    for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes))
      walked.push_back(nav.GetRowNumber() - 1000);
    return walked;
  }
};

// Every file's stored pages the same as the first one's, byte for byte.
void ExpectFilesAlike(const std::vector<std::vector<std::vector<uint8_t>>>& Pages) {
  for (size_t other = 1; other < Pages.size(); ++other) {
    ASSERT_EQ(Pages[0].size(), Pages[other].size());
    for (size_t n = 0; n < Pages[0].size(); ++n)
      EXPECT_EQ(Pages[0][n], Pages[other][n]) << "file " << other << ", page " << n + 1;
  }
}

TEST_F(IndexAppendTest, InsertsPlacedByTheHintLeaveTheSamePagesAsDescents) {
  // Each key sequence goes into four files: as it comes (keys in order
  // skip the descent and go onto the remembered page); through an append
  // run (AppendKey, the page held between keys, put back once half-way as
  // a write does); through an append run whose every other key another
  // navigator inserts (the run must take up the tree as that one left
  // it); and with every remembered page forgotten before each insert (a
  // descent each). The pages must be the same byte for byte, the files
  // verify and walk every entry. Enough keys for many splits at the
  // append point.
  struct TCase {
    const char* Name;
    bool Descending;  // the columns' direction
    bool Reversed;    // keys offered from the largest down
  };
  const TCase cases[] = {{"ascending", false, false},
                         {"descending column, keys in its order", true, true},
                         {"descending column, keys against it", true, false},
                         {"ascending column, keys against it", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int32_t> keys(1200);
    std::iota(keys.begin(), keys.end(), 1);
    if (c.Reversed) std::reverse(keys.begin(), keys.end());
    // A few out-of-order keys in the middle: inserts inside a page between
    // the appends.
    std::swap(keys[500], keys[700]);
    std::vector<std::vector<std::vector<uint8_t>>> pages;
    enum TMode { mHinted, mRun, mSharedRun, mDescents };
    for (TMode mode : {mHinted, mRun, mSharedRun, mDescents}) {
      SCOPED_TRACE(int(mode));
      const bool hinted = mode != mDescents;
      const bool run = mode == mRun || mode == mSharedRun;
      TAppendFile f(c.Descending);
      TWYVIndexNavigator unique(*f.Manager, 0), plain(*f.Manager, 1);
      TWYVIndexNavigator otherUnique(*f.Manager, 0), otherPlain(*f.Manager, 1);
      if (run) {
        unique.BeginAppendRun();
        plain.BeginAppendRun();
      }
      int32_t n = 0;
      for (int32_t i : keys) {
        ++n;
        if (!run) {
          if (!hinted) f.Manager->NoteAllTreesChange();
          f.Manager->SetIndexNumber(0);
          unique.Insert(*Key(0, i), i + 1000);
          if (!hinted) f.Manager->NoteAllTreesChange();
          f.Manager->SetIndexNumber(1);
          plain.Insert(*Key(1, i), i + 1000);
          continue;
        }
        if (mode == mSharedRun && n % 2 == 0) {
          f.Manager->SetIndexNumber(0);
          otherUnique.Insert(*Key(0, i), i + 1000);
          f.Manager->SetIndexNumber(1);
          otherPlain.Insert(*Key(1, i), i + 1000);
          continue;
        }
        unique.AppendKey(*Key(0, i), i + 1000);
        plain.AppendKey(*Key(1, i), i + 1000);
        if (n == 600) {
          unique.PutBackAppendPage();
          plain.PutBackAppendPage();
        }
      }
      if (run) {
        unique.EndAppendRun(true);
        plain.EndAppendRun(true);
      }
      f.ExpectVerified();
      for (int32_t index = 0; index < 2; ++index) {
        const std::vector<int32_t> walked = f.WalkedRows(index);
        EXPECT_GT(f.Manager->ExternalPages(), 10);
        std::vector<int32_t> expect(keys);
        // The plain index orders equal values by row ID, ascending.
        std::stable_sort(expect.begin(), expect.end(), [&](int32_t A, int32_t B) {
          const int32_t a = index == 0 ? A : A / 3, b = index == 0 ? B : B / 3;
          if (a != b) return c.Descending ? a > b : a < b;
          return A < B;
        });
        EXPECT_EQ(walked, expect) << "index " << index;
      }
      pages.push_back(StoredPages(*f.Manager));
    }
    ExpectFilesAlike(pages);
  }
}

TEST_F(IndexAppendTest, KeysPastTheLastAppendAreProbedWithoutAPageAndPlacedUncompared) {
  // Keys offered in the column's order, each probed (the uniqueness check
  // of an insert) and then inserted: the last insert's key is the tree's
  // last, so the probe of a key past it reads no page and the insert
  // fetches only the page the key goes to. Between the keys: probes of
  // keys the tree holds (the last one, an earlier one) still find them; a
  // key past the last put in by another navigator, or by a change put
  // back, is probed right afterwards. The tree verifies and walks every
  // key in order, and the pages are those of inserts without probes.
  struct TCase {
    const char* Name;
    bool Descending;
  };
  for (const TCase& c : {TCase{"ascending", false}, TCase{"descending column", true}}) {
    SCOPED_TRACE(c.Name);
    const int32_t step = c.Descending ? -10 : 10;
    const int32_t start = c.Descending ? 20000 : 10;
    std::vector<std::vector<std::vector<uint8_t>>> pages;
    for (bool probed : {true, false}) {
      TAppendFile f(c.Descending);
      f.Manager->SetIndexNumber(0);
      TWYVIndexNavigator nav(*f.Manager, 0), other(*f.Manager, 0);
      std::vector<int32_t> inserted;
      int32_t unfetchedProbes = 0, singleFetches = 0, keys = 0;
      auto expectProbe = [&](int32_t K, bool Held) {
        bool found = !Held, changes = true;
        int32_t number = 0;
        ASSERT_TRUE(nav.ProbeKey(*Key(0, K), found, number, changes));
        EXPECT_FALSE(changes);
        EXPECT_EQ(found, Held) << K;
        if (Held) {
          EXPECT_EQ(number, K + 1000);
        }
      };
      for (int32_t n = 0; n < 1000; ++n) {
        const int32_t k = start + n * step;
        SCOPED_TRACE(k);
        if (probed) {
          if (n > 0 && n % 50 == 0) {
            expectProbe(inserted.back(), true);
            expectProbe(inserted[inserted.size() / 2], true);
          }
          if (n % 97 == 96) {
            // Another navigator's append past the last key, then probed.
            const int32_t extra = inserted.back() + step / 2;
            other.Insert(*Key(0, extra), extra + 1000);
            inserted.push_back(extra);
            expectProbe(extra, true);
            expectProbe(extra + step / 5, false);
          }
          if (n % 89 == 88) {
            // An append put back: its key is not held afterwards.
            const int32_t extra = inserted.back() + step / 2;
            f.Manager->BeginChangeImage();
            other.Insert(*Key(0, extra), extra + 1000);
            f.Manager->RestoreChangeImage();
            expectProbe(extra, false);
          }
          const int64_t before = f.Manager->Hits() + f.Manager->Misses();
          expectProbe(k, false);
          const int64_t probeFetches = f.Manager->Hits() + f.Manager->Misses() - before;
          nav.Insert(*Key(0, k), k + 1000);
          const int64_t fetched = f.Manager->Hits() + f.Manager->Misses() - before;
          unfetchedProbes += probeFetches == 0;
          singleFetches += fetched == 1;
          ++keys;
        } else {
          // The same tree built by inserts alone, the extra keys included.
          if (n % 97 == 96) {
            const int32_t extra = inserted.back() + step / 2;
            other.Insert(*Key(0, extra), extra + 1000);
            inserted.push_back(extra);
          }
          nav.Insert(*Key(0, k), k + 1000);
        }
        inserted.push_back(k);
      }
      if (probed) {
        // Pages of 256 bytes split every few dozen keys: those inserts
        // fetch more, and so does the first insert after a change put back.
        EXPECT_GT(unfetchedProbes, keys * 3 / 4);
        EXPECT_GT(singleFetches, keys * 3 / 4);
      }
      f.ExpectVerified();
      EXPECT_GT(f.Manager->ExternalPages(), 10);
      EXPECT_EQ(f.WalkedRows(0), inserted);
      pages.push_back(StoredPages(*f.Manager));
    }
    ExpectFilesAlike(pages);
  }
}

TEST_F(IndexAppendTest, IntegerKeysWrittenInPlaceLeaveThePagesOfInserts) {
  // Each sequence goes into three files: every key through Insert;
  // through an append run that offers each key to AppendIntegerKey first
  // (its value, row ID and number) and to AppendKey when that declines;
  // and through one that offers it to HoldIntegerKey, writing the held
  // keys every 37 keys (and through AppendKey and the page put back).
  // The pages must be the same byte for byte, the files verify and walk
  // every entry, and the in-place writes must have taken most keys where
  // the values follow the index's order (every 50th value of the plain
  // index repeats the one before: a tie, which AppendKey takes). Values
  // past 16 and 32 bits where the type holds them, and negative ones.
  struct TCase {
    const char* Name;
    int32_t DataType;
    int64_t Base;
    bool Descending;  // the columns' direction
    bool Reversed;    // keys offered from the largest down
  };
  const TCase cases[] = {{"SmallInt", tcSmallInt, -600, false, false},
                         {"Integer", tcInteger, -70000, false, false},
                         {"BigInt", tcBigInt, (int64_t(1) << 40) - 600, false, false},
                         {"BigInt, descending column, keys in its order", tcBigInt, -(int64_t(1) << 35), true, true},
                         {"Integer, keys against the column", tcInteger, 1, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int64_t> values(1200);
    std::iota(values.begin(), values.end(), c.Base);
    if (c.Reversed) std::reverse(values.begin(), values.end());
    // An out-of-order pair in the middle: inserts inside a page between
    // the appends.
    std::swap(values[500], values[700]);
    std::vector<int64_t> plainValues(values);
    for (size_t i = 49; i < plainValues.size(); i += 50) plainValues[i] = plainValues[i - 1];
    const auto valueOf = [&](int32_t Index, int32_t I) { return Index == 0 ? values[size_t(I)] : plainValues[size_t(I)]; };
    const auto key = [&](int32_t Index, TAppendFile& F, int32_t I) {
      auto v = std::make_unique<TWYVContainedIndexKeyValues>(*F.Indexes.Defs[size_t(Index)]);
      v->Items(0)->AsLargeInt(valueOf(Index, I));
      v->SetRowID(Index == 0 ? 0 : I + 1);
      return v;
    };
    std::vector<std::vector<std::vector<uint8_t>>> pages;
    int32_t inPlace[3][2] = {};
    for (const int32_t mode : {0, 1, 2}) {
      SCOPED_TRACE(mode);
      const bool run = mode != 0;
      TAppendFile f(c.Descending, c.DataType);
      TWYVIndexNavigator navs[2] = {TWYVIndexNavigator(*f.Manager, 0), TWYVIndexNavigator(*f.Manager, 1)};
      if (run)
        for (auto& nav : navs) nav.BeginAppendRun();
      for (int32_t i = 0; i < int32_t(values.size()); ++i) {
        for (int32_t index = 0; index < 2; ++index) {
          f.Manager->SetIndexNumber(index);
          TWYVIndexNavigator& nav = navs[index];
          auto k = key(index, f, i);
          if (!run) {
            nav.Insert(*k, i + 1000);
            continue;
          }
          const bool taken = mode == 1 ? nav.AppendIntegerKey(valueOf(index, i), k->GetRowID(), i + 1000)
                                       : nav.HoldIntegerKey(valueOf(index, i), k->GetRowID(), i + 1000);
          if (taken) {
            ++inPlace[mode][index];
          } else {
            nav.AppendKey(*k, i + 1000);
          }
          if (mode == 2 && i % 37 == 36) nav.WriteHeldKeys();
          if (i == 600) nav.PutBackAppendPage();
        }
      }
      if (run)
        for (auto& nav : navs) nav.EndAppendRun(true);
      f.ExpectVerified();
      for (int32_t index = 0; index < 2; ++index) {
        const std::vector<int32_t> walked = f.WalkedRows(index);
        EXPECT_EQ(f.Manager->ExternalKeys(), 1200);
        std::vector<int32_t> expect(values.size());
        std::iota(expect.begin(), expect.end(), 0);
        // The plain index orders equal values by row ID, ascending.
        std::stable_sort(expect.begin(), expect.end(), [&](int32_t A, int32_t B) {
          const int64_t a = valueOf(index, A), b = valueOf(index, B);
          if (a != b) return c.Descending ? a > b : a < b;
          return A < B;
        });
        EXPECT_EQ(walked, expect) << "index " << index;
      }
      pages.push_back(StoredPages(*f.Manager));
    }
    ExpectFilesAlike(pages);
    for (const int32_t mode : {1, 2}) {
      if (c.Reversed != c.Descending) continue;
      EXPECT_GT(inPlace[mode][0], 700) << "unique, mode " << mode;
      EXPECT_GT(inPlace[mode][1], 700) << "plain, mode " << mode;
    }
  }
}

}  // namespace
}  // namespace wyv::teststorage
