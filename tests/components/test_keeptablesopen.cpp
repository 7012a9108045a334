// A session that keeps tables open: a table closed by its last cursor stays
// open (files and shared lock held) until the session needs it otherwise,
// through the local session component's setting and through the flag a
// remote session sends when it connects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "datasettestsupport.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/components/framework/wyvfwstrings.h"
#include "engine/components/wyvsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "tests/support/text.h"

namespace wyv {
namespace {

using TKeepOpenCase = std::tuple<dstest::TCursorKind, bool>;

std::string KeepOpenCaseName(const ::testing::TestParamInfo<TKeepOpenCase>& Info) {
  return std::string(std::get<0>(Info.param) == dstest::TCursorKind::Local ? "Local" : "Remote") +
         (std::get<1>(Info.param) ? "Kept" : "Closed");
}

// "Orders" with two rows in "Shop"; the first session has read it through a
// cursor that is closed again.
class KeepTablesOpenTest : public ::testing::TestWithParam<TKeepOpenCase> {
 protected:
  std::unique_ptr<dstest::TDataSetBackend> First;
  std::unique_ptr<dstest::TDataSetBackend> Second;
  bool Kept = false;

  void SetUp() override {
    Kept = std::get<1>(GetParam());
    First = dstest::MakeBackend(std::get<0>(GetParam()), dstest::TBackendOptions{.KeepTablesOpen = Kept});
    if (First == nullptr) GTEST_SKIP() << "this session kind cannot run here";
    // The other session never keeps tables open itself.
    Second = First->SecondSession(dstest::TBackendOptions{});
    First->Execute(u"CREATE TABLE Orders (Id INTEGER, Total INTEGER, PRIMARY KEY (Id))");
    First->Execute(u"INSERT INTO Orders (Id, Total) VALUES (1, 50)");
    First->Execute(u"INSERT INTO Orders (Id, Total) VALUES (2, 150)");
    EXPECT_EQ(First->OpenTable(u"Orders")->GetRowCount(), 2);
  }
  void TearDown() override {
    Second.reset();
    First.reset();
  }

  // Whether Session can open the table exclusively (and close it again):
  // refused while another session holds it open.
  static bool OpensExclusively(dstest::TDataSetBackend& Session, std::u16string_view Table) {
    try {
      Session.OpenExclusiveTable(Table);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  static int32_t ColumnCount(dstest::TDataSetBackend& Session, std::u16string_view Table) {
    return Session.OpenTable(Table)->Columns().Count();
  }
};

// The table stays open in the first session exactly when it keeps tables
// open: another session cannot open it exclusively, yet sees and makes
// changes that the first session reads at its next open.
TEST_P(KeepTablesOpenTest, TheLastCursorLeavesTheTableOpenOnlyWhenKept) {
  EXPECT_EQ(OpensExclusively(*Second, u"Orders"), !Kept);
  Second->Execute(u"INSERT INTO Orders (Id, Total) VALUES (3, 250)");
  EXPECT_EQ(First->OpenTable(u"Orders")->GetRowCount(), 3);
  First->Execute(u"DELETE FROM Orders WHERE Id = 1");
  EXPECT_EQ(Second->OpenTable(u"Orders")->GetRowCount(), 2);
  EXPECT_EQ(OpensExclusively(*Second, u"Orders"), !Kept);
  // Closing the database closes the tables it kept.
  First->DatabaseComponent().Close();
  EXPECT_TRUE(OpensExclusively(*Second, u"Orders"));
}

// The session that keeps the table open can still open it exclusively; the
// exclusive use ends the keeping, so afterwards another session can too,
// until the next shared open keeps it again.
TEST_P(KeepTablesOpenTest, AnExclusiveOpenInTheKeepingSessionWorksAndEndsTheKeeping) {
  {
    std::unique_ptr<TWYVCursor> exclusive = First->OpenExclusiveTable(u"Orders");
    EXPECT_EQ(exclusive->GetRowCount(), 2);
    EXPECT_FALSE(OpensExclusively(*Second, u"Orders"));
  }
  EXPECT_TRUE(OpensExclusively(*Second, u"Orders"));
  EXPECT_EQ(First->OpenTable(u"Orders")->GetRowCount(), 2);
  EXPECT_EQ(OpensExclusively(*Second, u"Orders"), !Kept);
}

// ALTER TABLE, DROP TABLE and a table's EMPTY run on a table the session
// keeps open, and leave nothing of the old table held.
TEST_P(KeepTablesOpenTest, AlterEmptyAndDropWorkOnAKeptTable) {
  ASSERT_EQ(OpensExclusively(*Second, u"Orders"), !Kept);
  First->Execute(u"ALTER TABLE Orders ADD COLUMN Note VARCHAR(10)");
  EXPECT_EQ(ColumnCount(*First, u"Orders"), ColumnCount(*Second, u"Orders"));
  First->Execute(u"INSERT INTO Orders (Id, Total, Note) VALUES (3, 250, 'late')");
  EXPECT_EQ(Second->OpenTable(u"Orders")->GetRowCount(), 3);
  EXPECT_EQ(OpensExclusively(*Second, u"Orders"), !Kept);
  First->Execute(u"EMPTY TABLE Orders");
  EXPECT_EQ(First->OpenTable(u"Orders")->GetRowCount(), 0);
  EXPECT_EQ(Second->OpenTable(u"Orders")->GetRowCount(), 0);
  EXPECT_EQ(OpensExclusively(*Second, u"Orders"), !Kept);
  First->Execute(u"DROP TABLE Orders");
  EXPECT_THROW(First->OpenTable(u"Orders"), std::exception);
  // The other session's catalog no longer has it either: the name is free.
  Second->Execute(u"CREATE TABLE Orders (Id INTEGER, PRIMARY KEY (Id))");
  EXPECT_EQ(ColumnCount(*Second, u"Orders"), ColumnCount(*First, u"Orders"));
  EXPECT_EQ(First->OpenTable(u"Orders")->GetRowCount(), 0);
}

// A table renamed while the session keeps it open moves with its files.
TEST_P(KeepTablesOpenTest, RenameWorksOnAKeptTable) {
  First->Execute(u"RENAME TABLE Orders TO Sales");
  EXPECT_EQ(First->OpenTable(u"Sales")->GetRowCount(), 2);
  EXPECT_EQ(Second->OpenTable(u"Sales")->GetRowCount(), 2);
  EXPECT_THROW(Second->OpenTable(u"Orders"), std::exception);
  EXPECT_EQ(OpensExclusively(*Second, u"Sales"), !Kept);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeepTablesOpenTest,
                         ::testing::Combine(::testing::Values(dstest::TCursorKind::Local, dstest::TCursorKind::Remote),
                                            ::testing::Bool()),
                         KeepOpenCaseName);

}  // namespace
}  // namespace wyv
