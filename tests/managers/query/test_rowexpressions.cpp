// Row changes through a real local session's cursor on a table whose rows
// need the session's evaluator: a DEFAULT filled in on insert, a generated
// column computed on insert and on update, and a CHECK constraint that
// refuses a row (and lets a NULL through).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/local/storage/table/wyvtablemgr.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using querytest::QueryFixture;

class RowExpressionsTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Items (Id INTEGER, Qty INTEGER DEFAULT 5, Label VARCHAR(10) DEFAULT 'none', "
        u"Doubled INTEGER GENERATED ALWAYS AS (Qty * 2), Weight INTEGER, CONSTRAINT Light CHECK (Weight < 100), "
        u"PRIMARY KEY (Id))");
  }

  std::unique_ptr<TWYVCursor> Open() {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", u"Items", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    EXPECT_NE(cursor, nullptr);
    return cursor;
  }
};

TEST_F(RowExpressionsTest, TheSessionInstallsItsRowExpressionEvaluator) {
  std::unique_ptr<TWYVCursor> cursor = Open();
  auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
  ASSERT_NE(local, nullptr);
  EXPECT_NE(local->TableManager().RowExpressionEvaluator(), nullptr);
}

TEST_F(RowExpressionsTest, InsertFillsDefaultsAndGeneratesColumns) {
  // Id only: Qty and Label take their defaults, Doubled follows Qty.
  Insert(u"Items", {{u"1"}, {u"2", u"7", u"seven"}});
  std::unique_ptr<TWYVCursor> cursor = Open();
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|5|none|10|null", "2|7|seven|14|null"}));
}

TEST_F(RowExpressionsTest, UpdateRegeneratesTheGeneratedColumn) {
  Insert(u"Items", {{u"1", u"3"}});
  std::unique_ptr<TWYVCursor> cursor = Open();
  std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
  cursor->First();
  cursor->GetCurrentRow(*row, /*LockIt=*/true);
  row->Values().Items(cursor->Columns().FindByName(u"Qty", true)->Position())->AsInteger(21);
  cursor->Update(*row);
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|21|none|42|null"}));
}

TEST_F(RowExpressionsTest, CheckConstraintRefusesAFalseRowAndPassesANullOne) {
  const TRaised raised = RaisedBy([&] { Insert(u"Items", {{u"1", u"1", u"x", u"null", u"200"}}); });
  EXPECT_NE(raised.Code, 0);
  EXPECT_NE(U8(raised.Message).find("Check expression evaluated to False"), std::string::npos) << ErrorText(raised);
  // NULL is not false: that row goes in.
  Insert(u"Items", {{u"2", u"1", u"x", u"null", u"null"}, {u"3", u"1", u"y", u"null", u"99"}});
  std::unique_ptr<TWYVCursor> cursor = Open();
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"2|1|x|2|null", "3|1|y|2|99"}));
}

}  // namespace
}  // namespace wyv
