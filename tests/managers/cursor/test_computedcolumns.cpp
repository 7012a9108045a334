// Computed columns read through a table's local cursor: the cursor's own
// copy of the table's columns compiles each computed expression on the
// session's SQL services, so a row read (also the empty row at the end of an
// empty table, as a server's block read takes it) carries the value.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "tests/managers/cursor/cursortestsupport.h"

namespace wyv {
namespace {

using cursortest::OpenCursor;
using cursortest::ValueOf;

class ComputedColumnCursorTest : public querytest::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Sums (Id INTEGER, I INTEGER, Twice INTEGER COMPUTED ALWAYS AS I * 2, "
        u"PRIMARY KEY (Id))");
  }
  // "Id:Twice" for every row in key order, "null" for a null value.
  std::vector<std::string> Computed() {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Sums");
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
    std::vector<std::string> seen;
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, /*LockIt=*/false);
      TWYVValue& twice = ValueOf(*row, u"Twice");
      seen.push_back(std::to_string(ValueOf(*row, u"Id").AsInteger()) + ":" +
                     (twice.Null() ? std::string("null") : std::to_string(twice.AsInteger())));
    }
    return seen;
  }
};

TEST_F(ComputedColumnCursorTest, TheRowsReadCarryTheComputedValues) {
  {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Sums");
    const struct {
      int32_t Id;
      bool Null;
      int32_t I;
    } rows[] = {{1, false, 3}, {2, true, 0}, {3, false, -21}};
    // A row of a table with computed columns is made with them.
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
    for (const auto& r : rows) {
      cursor->InitializeRow(*row);
      ValueOf(*row, u"Id").AsInteger(r.Id);
      if (r.Null) {
        ValueOf(*row, u"I").SetNull(true);
      } else {
        ValueOf(*row, u"I").AsInteger(r.I);
      }
      ASSERT_TRUE(cursor->Insert(*row));
    }
  }
  EXPECT_EQ(Computed(), (std::vector<std::string>{"1:6", "2:null", "3:-42"}));
}

TEST_F(ComputedColumnCursorTest, TheEmptyRowAtTheEndOfAnEmptyTableReadsWithoutAnError) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Sums");
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
  cursor->First();
  ASSERT_TRUE(cursor->EoF());
  EXPECT_NO_THROW(cursor->GetCurrentRow(*row, /*LockIt=*/false));
  EXPECT_TRUE(ValueOf(*row, u"Twice").Null());
}

}  // namespace
}  // namespace wyv
