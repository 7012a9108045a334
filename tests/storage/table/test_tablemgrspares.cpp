// The navigators a table manager keeps for the next cursor of its table:
// given back only for the same class (and index), at most
// MaxSpareNavigators of each sort, never one of other file managers, and
// none left once the table's files close.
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
