// The query manager's results on a real database: the result kinds it
// settles, the temporary result table (buffers, key, encipherment), the
// cursors it opens on a result, the columns of a live result, the result
// table manager's counter and change check, and a result cursor that
// outlives its manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "tests/managers/querytestsupport.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;

class QueryResultTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Orders (Id INTEGER, Cust VARCHAR(10), Amount INTEGER, PRIMARY KEY (Id))");
    Insert(u"Orders", {{u"1", u"aa", u"10"}, {u"2", u"bb", u"20"}, {u"3", u"cc", u"30"}, {u"4", u"aa", u"40"}});
  }
  // The names come in cursor order, so an item with an alias is listed under the alias, as Twice
  // and Seven are in the live result test.
  static std::vector<std::u16string> ColumnNames(TWYVCursor& Cursor) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < Cursor.CursorColumns().Count(); ++i)
      names.push_back(Cursor.CursorColumns().GetCursorColumn(i)->GetName());
    return names;
  }
};

TEST_F(QueryResultTest, ResultKindsFollowTheShapeOfTheQuery) {
  struct TCase {
    const char16_t* Text;
    // The flags stand in the order of the checks below. COUNT(*) alone is both a single row and a
    // function result, while SUM(Amount) is only a single row. With GROUP BY, the same COUNT(*)
    // makes a grouped result and neither of those.
    bool NoTable, Single, Function, Grouped, Ordered, Distinct, Merged, Ranged;
  };
  const std::vector<TCase> cases = {
      {u"SELECT 1", true, false, false, false, false, false, false, false},
      {u"SELECT Id FROM Orders", false, false, false, false, false, false, false, false},
      {u"SELECT Id FROM Orders ORDER BY Amount", false, false, false, false, true, false, false, false},
      {u"SELECT DISTINCT Cust FROM Orders", false, false, false, false, false, true, false, false},
      {u"SELECT Cust, COUNT(*) FROM Orders GROUP BY Cust", false, false, false, true, false, false, false, false},
      {u"SELECT COUNT(*) FROM Orders", false, true, true, false, false, false, false, false},
      {u"SELECT SUM(Amount) FROM Orders", false, true, false, false, false, false, false, false},
      {u"SELECT Id FROM Orders UNION ALL SELECT Id FROM Orders", false, false, false, false, false, false, true, false},
      {u"SELECT Id FROM Orders RANGE 1 TO 2", false, false, false, false, false, false, false, true},
  };
  for (const TCase& c : cases) {
    TQuery& q = Query(c.Text);
    TWYVQueryManager& m = *q.Manager;
    // Preparing is enough to settle the kinds, so no cursor is asked for.
    EXPECT_TRUE(m.PrepareResult(/*GenerateCursor=*/false)) << U8(c.Text);
    EXPECT_EQ(m.NoTableResult(), c.NoTable) << U8(c.Text);
    EXPECT_EQ(m.SingleRowResult(), c.Single) << U8(c.Text);
    EXPECT_EQ(m.FunctionResult(), c.Function) << U8(c.Text);
    EXPECT_EQ(m.GroupedResult(), c.Grouped) << U8(c.Text);
    EXPECT_EQ(m.OrderedResult(), c.Ordered) << U8(c.Text);
    EXPECT_EQ(m.DistinctResult(), c.Distinct) << U8(c.Text);
    EXPECT_EQ(m.MergedResult(), c.Merged) << U8(c.Text);
    EXPECT_EQ(m.RangedResult(), c.Ranged) << U8(c.Text);
    // Holds for each case because none of them asks for a live result.
    EXPECT_FALSE(m.LiveResultKind()) << U8(c.Text);
  }
}

TEST_F(QueryResultTest, TheResultTableHasItsBuffersAKeyAndIsAResultSet) {
  TQuery& q = Query(u"SELECT Cust, Amount FROM Orders");
  // The result table is looked at only after a run, which is what creates and fills it.
  Execute(q);
  TWYVBaseTable* table = q.Manager->ResultTable();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->ResultSet());
  EXPECT_TRUE(table->Temporary());
  EXPECT_FALSE(table->Encrypted());
  // 1 MiB for rows, and 2 MiB each for indexes and blobs.
  EXPECT_EQ(table->MaxRowBufferSize(), 1048576);
  EXPECT_EQ(table->MaxIndexBufferSize(), 2097152);
  EXPECT_EQ(table->MaxBlobBufferSize(), 2097152);
  // A number of 0 or more means the index exists. The result has its primary key although the
  // query selects no key column of Orders.
  EXPECT_GE(table->Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY), 0);
  EXPECT_NE(dynamic_cast<TWYVQueryResultTableManager*>(q.Manager->ResultTableManager()), nullptr);
}

TEST_F(QueryResultTest, AResultIsEncipheredWhenASourceTableIs) {
  // One encrypted source is enough to make the result encrypted. The row is read back first, to
  // show that the values still come out in the clear through the cursor.
  Run(u"CREATE TABLE Secret (Id INTEGER, PRIMARY KEY (Id)) ENCRYPTED");
  Insert(u"Secret", {{u"7"}});
  TQuery& q = Query(u"SELECT Id FROM Secret");
  EXPECT_EQ(Rows(*Execute(q)), (std::vector<std::string>{"7"}));
  EXPECT_TRUE(q.Manager->EncryptedResult());
  EXPECT_TRUE(q.Manager->ResultTable()->Encrypted());
}

TEST_F(QueryResultTest, ResultCursorsAreIndexedWhenAskedOrRangedAndReadOnly) {
  struct TCase {
    const char16_t* Text;
    bool Indexed;
    // Differs from Indexed only in the last case, where RANGE brings an indexed cursor that was
    // not asked for.
    bool ExpectIndexed;
  };
  const std::vector<TCase> cases = {
      {u"SELECT Cust FROM Orders", false, false},
      {u"SELECT Cust FROM Orders", true, true},
      {u"SELECT Cust FROM Orders RANGE 1 TO 3", false, true},
  };
  for (const TCase& c : cases) {
    TQuery& q = Query(c.Text);
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    run.IndexedCursor = c.Indexed;
    std::unique_ptr<TWYVLocalCursor> cursor;
    bool changes = false;
    q.Manager->Execute(run, cursor, changes);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(dynamic_cast<TWYVIndexedLocalCursor*>(cursor.get()) != nullptr, c.ExpectIndexed) << U8(c.Text);
    EXPECT_TRUE(cursor->ReadOnly());
    EXPECT_EQ(cursor->QueryManager(), q.Manager.get());
    // Manager and cursor refer to each other. Closing the cursor must clear the manager's side, or
    // it would go on pointing at a freed object.
    EXPECT_EQ(q.Manager->ResultCursorReference(), cursor.get());
    cursor.reset();
    EXPECT_EQ(q.Manager->ResultCursorReference(), nullptr);
  }
}

TEST_F(QueryResultTest, ALiveResultMapsExpressionsToNumberedColumns) {
  TQuery& q = Query(u"SELECT Id, Cust, Amount * 2 AS Twice, 7 AS Seven FROM Orders WHERE Amount < 35", /*Live=*/true);
  TWYVLocalCursor* cursor = Execute(q);
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(q.Manager->LiveResultKind());
  EXPECT_FALSE(cursor->ReadOnly());
  // A live cursor stands on the source table itself and not on a temporary copy, which is why it
  // is not read-only.
  EXPECT_EQ(&cursor->TableManager().BaseTable(), localtx::TableOf(*Db, u"Orders"));
  EXPECT_EQ(ColumnNames(*cursor), (std::vector<std::u16string>{u"Id", u"Cust", u"Twice", u"Seven"}));
  TWYVColumn* twice = cursor->CursorColumns().GetCursorColumn(2)->SourceColumn();
  TWYVColumn* seven = cursor->CursorColumns().GetCursorColumn(3)->SourceColumn();
  // Only the items that are not plain columns get numbered names, counted in select order, so
  // Twice is the first although it is the third item. Their IDs run downwards from -1.
  EXPECT_EQ(twice->GetName(), u"__Column-1");
  EXPECT_EQ(seven->GetName(), u"__Column-2");
  EXPECT_EQ(twice->ID(), -1);
  EXPECT_EQ(seven->ID(), -2);
  // The expression over Amount is computed but not generated, while the constant 7 is generated.
  EXPECT_TRUE(twice->Computed());
  EXPECT_FALSE(twice->Generated());
  EXPECT_TRUE(seven->Generated());
  EXPECT_EQ(cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Origin(), u"Orders.Id");
  // The amounts 10, 20 and 30 are below 35, and 40 is not.
  EXPECT_EQ(cursor->RowCount(), 3);
}

TEST_F(QueryResultTest, AComputedColumnOfALiveResultIsEvaluatedForEachRow) {
  TQuery& q = Query(u"SELECT o.Id, o.Amount * 2 AS Twice FROM Orders o WHERE o.Amount < 35", /*Live=*/true);
  TWYVLocalCursor* cursor = Execute(q);
  ASSERT_NE(cursor, nullptr);
  // Twice follows the row the cursor stands on: 10, 20 and 30 give 20, 40 and 60.
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|20", "2|40", "3|60"}));
}

TEST_F(QueryResultTest, ALiveCursorIsFilteredAgainWhenTheQueryRunsWithoutANewCursor) {
  TQuery& q = Query(u"SELECT Id, Cust FROM Orders WHERE Amount < 35", /*Live=*/true);
  TWYVLocalCursor* cursor = Execute(q);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->RowCount(), 3);
  Insert(u"Orders", {{u"5", u"ee", u"5"}});
  // Ownership moves from the fixture's list to this pointer. The release that follows gives up the
  // list's claim without deleting the cursor, and popping the entry then removes the empty holder.
  // Without the release, the cursor would be freed twice.
  std::unique_ptr<TWYVLocalCursor> given(cursor);
  Cursors.back().release();
  Cursors.pop_back();
  bool changes = false;
  // The default execution asks for no new cursor, so the one passed in is used again. The run
  // reports changes because order 5 was added, and its amount of 5 passes the filter.
  q.Manager->Execute(TWYVQueryExecution{}, given, changes);
  EXPECT_TRUE(changes);
  EXPECT_EQ(Rows(*given), (std::vector<std::string>{"1|aa", "2|bb", "3|cc", "5|ee"}));
}

TEST_F(QueryResultTest, TheResultTableManagerFollowsTheSourcesAndRunsTheQueryOnAManualCheck) {
  TQuery& q = Query(u"SELECT Cust FROM Orders WHERE Amount > 15");
  Execute(q);
  auto* result = dynamic_cast<TWYVQueryResultTableManager*>(q.Manager->ResultTableManager());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->QueryManager(), q.Manager.get());
  // Kept to compare with after the insert. The result table's counter is that of its sources, so
  // it moves when Orders changes although the result itself has not been touched.
  const int64_t before = result->GetUpdateCounter();
  EXPECT_EQ(before, q.Manager->SourceUpdateCounter());
  // With nothing changed, both a manual and an automatic check answer false.
  EXPECT_FALSE(result->CheckForChanges(/*ManualRefresh=*/true));
  EXPECT_FALSE(result->CheckForChanges(/*ManualRefresh=*/false));
  Insert(u"Orders", {{u"5", u"ee", u"50"}});
  EXPECT_NE(result->GetUpdateCounter(), before);
  EXPECT_TRUE(result->CheckForChanges(/*ManualRefresh=*/true));
  // The manual check has run the query again, so the count takes in the new row: 20, 30, 40 and 50
  // are above 15.
  EXPECT_EQ(result->GetRowCount(), 4);
}

TEST_F(QueryResultTest, AResultCursorThatOutlivesItsManagerIsReset) {
  TQuery& q = Query(u"SELECT Cust FROM Orders");
  TWYVQueryExecution run;
  run.GenerateCursor = true;
  std::unique_ptr<TWYVLocalCursor> cursor;
  bool changes = false;
  q.Manager->Execute(run, cursor, changes);
  ASSERT_NE(cursor, nullptr);
  // The manager goes first on purpose. It has to reset the cursor and clear the cursor's pointer
  // to it, so that closing the cursor afterwards does not reach into a freed manager.
  q.Manager.reset();
  EXPECT_TRUE(cursor->IsReset());
  EXPECT_EQ(cursor->QueryManager(), nullptr);
  cursor.reset();
}

TEST_F(QueryResultTest, EachOpenResultCursorOfARunAgainQueryStaysItsOwn) {
  // A query run again while its earlier result stays open has two result
  // cursors: closing either leaves the other the query's, and the query
  // going resets whichever are still open (both orders of closing).
  for (const bool closeOlderFirst : {true, false}) {
    TQuery& q = Query(u"SELECT Id, Cust FROM Orders WHERE Amount < 35", /*Live=*/true);
    TWYVQueryExecution run;
    run.GenerateCursor = true;
    std::unique_ptr<TWYVLocalCursor> older;
    std::unique_ptr<TWYVLocalCursor> newer;
    bool changes = false;
    q.Manager->Execute(run, older, changes);
    q.Manager->Execute(run, newer, changes);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    // With two cursors open, the reference names the one opened last. Closing either must leave it
    // on the one still open.
    EXPECT_EQ(q.Manager->ResultCursorReference(), newer.get());
    // These are references to the two pointers, so resetting closed empties older or newer itself
    // and the rest of the loop serves both orders.
    std::unique_ptr<TWYVLocalCursor>& closed = closeOlderFirst ? older : newer;
    std::unique_ptr<TWYVLocalCursor>& open = closeOlderFirst ? newer : older;
    closed.reset();
    EXPECT_EQ(q.Manager->ResultCursorReference(), open.get());
    EXPECT_EQ(open->QueryManager(), q.Manager.get());
    // The open cursor still reads, and sees another change of its table.
    Insert(u"Orders", {{closeOlderFirst ? u"5" : u"6", u"ee", u"5"}});
    // Both rounds work on the same table. The first adds order 5 and reads 1, 2, 3 and 5. The
    // second adds order 6 and reads five rows. The Ids differ because Id is the primary key.
    EXPECT_EQ(Rows(*open).size(), closeOlderFirst ? 4u : 5u);
    q.Manager.reset();
    EXPECT_TRUE(open->IsReset());
    EXPECT_EQ(open->QueryManager(), nullptr);
    open.reset();
  }
}

TEST_F(QueryResultTest, EveryOpenResultCursorIsResetWhenTheQueryGoes) {
  TQuery& q = Query(u"SELECT Cust FROM Orders", /*Live=*/true);
  TWYVQueryExecution run;
  run.GenerateCursor = true;
  // Three cursors from one query show that the manager resets more than the latest one when it
  // goes.
  std::vector<std::unique_ptr<TWYVLocalCursor>> cursors(3);
  bool changes = false;
  for (auto& cursor : cursors) {
    q.Manager->Execute(run, cursor, changes);
    ASSERT_NE(cursor, nullptr);
  }
  q.Manager.reset();
  for (auto& cursor : cursors) {
    EXPECT_TRUE(cursor->IsReset());
    EXPECT_EQ(cursor->QueryManager(), nullptr);
  }
}

}  // namespace
}  // namespace wyv
