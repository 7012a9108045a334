// The navigators and other parts a table manager keeps for the next cursor
// of its table: given back only for the same class (and index, or owner),
// at most MaxSpareNavigators of each sort, never one of other file
// managers, and none left once the table's files close.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "tests/support/files.h"
#include "tests/support/tablemgr.h"

namespace wyv {
namespace {

using tablemgrtest::TableSession;
using testfiles::TempDirectory;

// Another class of navigator over the same files.
class OtherIndexNavigator : public TWYVIndexNavigator {
 public:
  using TWYVIndexNavigator::TWYVIndexNavigator;
};
class OtherRowsetNavigator : public TWYVRowsetNavigator {
 public:
  using TWYVRowsetNavigator::TWYVRowsetNavigator;
};

class SpareNavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = std::make_unique<TableSession>(FromUtf8(Dir.Path()));
    S->AddRefIndex();
    M = &S->Open();
  }
  void TearDown() override {
    S->Close();
    S.reset();
  }
  std::unique_ptr<TWYVIndexNavigator> IndexNav(int32_t Number) {
    return std::make_unique<TWYVIndexNavigator>(*M->IndexManager(), Number);
  }

  TempDirectory Dir;
  std::unique_ptr<TableSession> S;
  TestTableManager* M = nullptr;
};

TEST_F(SpareNavigatorTest, AKeptNavigatorIsGivenBackForItsOwnClassAndIndexOnly) {
  auto plain = IndexNav(1);
  auto other = std::make_unique<OtherIndexNavigator>(*M->IndexManager(), 1);
  TWYVIndexNavigator* plainAt = plain.get();
  TWYVIndexNavigator* otherAt = other.get();
  M->KeepSpareNavigator(std::move(plain));
  M->KeepSpareNavigator(std::move(other));
  EXPECT_EQ(M->TakeSpareIndexNavigator(0, typeid(TWYVIndexNavigator)), nullptr);
  auto taken = M->TakeSpareIndexNavigator(1, typeid(TWYVIndexNavigator));
  EXPECT_EQ(taken.get(), plainAt);
  EXPECT_EQ(M->TakeSpareIndexNavigator(1, typeid(TWYVIndexNavigator)), nullptr);
  auto takenOther = M->TakeSpareIndexNavigator(1, typeid(OtherIndexNavigator));
  EXPECT_EQ(takenOther.get(), otherAt);

  auto rows = std::make_unique<OtherRowsetNavigator>(*M->RowsetManager());
  TWYVRowsetNavigator* rowsAt = rows.get();
  M->KeepSpareNavigator(std::unique_ptr<TWYVRowsetNavigator>(std::move(rows)));
  EXPECT_EQ(M->TakeSpareRowsetNavigator(typeid(TWYVRowsetNavigator)), nullptr);
  EXPECT_EQ(M->TakeSpareRowsetNavigator(typeid(OtherRowsetNavigator)).get(), rowsAt);
  EXPECT_EQ(M->TakeSpareRowsetNavigator(typeid(OtherRowsetNavigator)), nullptr);
}

TEST_F(SpareNavigatorTest, AtMostTheBoundIsKeptOfEachSort) {
  const size_t offered = TWYVTableManager::MaxSpareNavigators + 3;
  for (size_t i = 0; i < offered; ++i) {
    M->KeepSpareNavigator(IndexNav(0));
    M->KeepSpareNavigator(std::make_unique<TWYVRowsetNavigator>(*M->RowsetManager()));
  }
  size_t indexes = 0;
  size_t rows = 0;
  while (M->TakeSpareIndexNavigator(0, typeid(TWYVIndexNavigator)) != nullptr) ++indexes;
  while (M->TakeSpareRowsetNavigator(typeid(TWYVRowsetNavigator)) != nullptr) ++rows;
  EXPECT_EQ(indexes, TWYVTableManager::MaxSpareNavigators);
  EXPECT_EQ(rows, TWYVTableManager::MaxSpareNavigators);
}

// Other parts: taken only by class and owner, the newest first; past the
// bound the oldest part goes for the new one, so parts kept for owners
// that never come back do not keep the later ones out.
TEST_F(SpareNavigatorTest, APartIsGivenBackToItsOwnerAndTheOldestGoesPastTheBound) {
  struct TPart : TWYVTableSparePart {};
  auto part = [](uint64_t Owner) {
    auto made = std::make_unique<TPart>();
    made->Owner = Owner;
    return made;
  };
  std::vector<TWYVTableSparePart*> kept;
  for (uint64_t owner : {0, 7, 7}) {
    kept.push_back(part(owner).release());
    M->KeepSparePart(std::unique_ptr<TWYVTableSparePart>(kept.back()));
  }
  EXPECT_EQ(M->TakeSparePart(typeid(TWYVTableSparePart), 7), nullptr);
  EXPECT_EQ(M->TakeSparePart(typeid(TPart), 8), nullptr);
  EXPECT_EQ(M->TakeSparePart(typeid(TPart), 7).get(), kept[2]);
  EXPECT_EQ(M->TakeSparePart(typeid(TPart), 7).get(), kept[1]);
  EXPECT_EQ(M->TakeSparePart(typeid(TPart), 7), nullptr);
  EXPECT_EQ(M->TakeSparePart(typeid(TPart)).get(), kept[0]);
  // Owners 1..bound+2 kept in turn: the first two went for the last two.
  const uint64_t offered = TWYVTableManager::MaxSpareNavigators + 2;
  for (uint64_t owner = 1; owner <= offered; ++owner) M->KeepSparePart(part(owner));
  for (uint64_t owner = 1; owner <= offered; ++owner)
    EXPECT_EQ(M->TakeSparePart(typeid(TPart), owner) != nullptr, owner > 2) << owner;
}

TEST_F(SpareNavigatorTest, NoneIsKeptOfOtherFilesOrLeftAfterTheTableCloses) {
  // A second database's table of the same shape: its navigators are not
  // this table's.
  TempDirectory otherDir;
  TableSession other(FromUtf8(otherDir.Path()));
  other.AddRefIndex();
  TestTableManager& foreign = other.Open();
  M->KeepSpareNavigator(std::make_unique<TWYVIndexNavigator>(*foreign.IndexManager(), 1));
  M->KeepSpareNavigator(std::make_unique<TWYVRowsetNavigator>(*foreign.RowsetManager()));
  EXPECT_EQ(M->TakeSpareIndexNavigator(1, typeid(TWYVIndexNavigator)), nullptr);
  EXPECT_EQ(M->TakeSpareRowsetNavigator(typeid(TWYVRowsetNavigator)), nullptr);
  other.Close();

  M->KeepSpareNavigator(IndexNav(1));
  M->KeepSpareNavigator(std::make_unique<TWYVRowsetNavigator>(*M->RowsetManager()));
  S->Close();
  M = &S->Open();
  EXPECT_EQ(M->TakeSpareIndexNavigator(1, typeid(TWYVIndexNavigator)), nullptr);
  EXPECT_EQ(M->TakeSpareRowsetNavigator(typeid(TWYVRowsetNavigator)), nullptr);
}

}  // namespace
}  // namespace wyv
