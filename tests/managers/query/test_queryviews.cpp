// Views through the session's own view query managers: a table opened by
// name that is a view gives the view's cursor (live on the table under a
// one-table view, a read-only result table with the view's indexes for a
// view over a join); views over views stack up to six deep and the seventh
// refuses with 902; a change to a table that only a view's query reads
// makes a query on the view run again; subqueries read views too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/exec/query/wyvviewquerymgr.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using querytest::QueryFixture;
using querytest::TQuery;
using Lines = std::vector<std::string>;

// Fixture shared by these tests: two small base tables and two views over them, one that reads a
// single table in its FROM and one that joins. Region 1 is north, 2 south and 3 east, so aa and cc
// are the northern customers, bb the southern one and dd the eastern one. The expected rows in the
// tests follow from these pairs.
class QueryViewTest : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Custs (Name VARCHAR(10), Region INTEGER, PRIMARY KEY (Name))");
    Run(u"CREATE TABLE Regions (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    Insert(u"Custs", {{u"aa", u"1"}, {u"bb", u"2"}, {u"cc", u"1"}, {u"dd", u"3"}});
    Insert(u"Regions", {{u"1", u"north"}, {u"2", u"south"}, {u"3", u"east"}});
    // Regions appears only inside the subquery, so the view's FROM still names one table and the
    // view can be live on Custs while its rows also depend on Regions.
    Run(u"CREATE VIEW NorthCusts AS SELECT Name, Region FROM Custs WHERE Region IN "
        u"(SELECT Id FROM Regions WHERE Label = 'north')");
    Run(u"CREATE VIEW CustRegions AS SELECT c.Name, r.Label FROM Custs c INNER JOIN Regions r ON r.Id = c.Region");
  }
  // Gives the caller ownership of a cursor opened by name. The first smart pointer owns it until
  // the cast has been checked; releasing it before the rewrap keeps one owner. An exception from
  // OpenTable passes straight to the caller, which the nesting test relies on.
  std::unique_ptr<TWYVLocalCursor> Open(std::u16string_view Name) {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", Name, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    auto* local = dynamic_cast<TWYVLocalCursor*>(cursor.get());
    EXPECT_NE(local, nullptr);
    cursor.release();
    return std::unique_ptr<TWYVLocalCursor>(local);
  }
  // The view's manager in this session (made when missing).
  TWYVSchemaObjectManager& ViewManagerOf(std::u16string_view Name) {
    // The cast is unchecked, so Name must be a view that exists in the default schema.
    auto* view = static_cast<TWYVView*>(Db->Catalog()->DefaultSchema()->Views()->FindByName(Name, true));
    return *Db->ViewManagers().Get(view);
  }
};

TEST_F(QueryViewTest, OpenTableOnAViewGivesTheViewsCursor) {
  std::unique_ptr<TWYVLocalCursor> cursor = Open(u"NorthCusts");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (Lines{"aa|1", "cc|1"}));
  // A live view: the cursor reads the table under it and may change it.
  EXPECT_EQ(cursor->TableManager().VirtualTable()->GetName(), u"Custs");
  EXPECT_FALSE(cursor->ReadOnly());
  // One manager because the view sits directly on a table; a view stacked on others counts one for
  // each level.
  ASSERT_EQ(cursor->NumViewManagers(), 1);
  EXPECT_EQ(cursor->ViewManager(0)->ViewName(), u"NorthCusts");
  EXPECT_EQ(ViewManagerOf(u"NorthCusts").UseCount(), 1);
  // The open cursor is what holds the use of the view's manager, so the count falls from 1 to 0
  // only once the cursor is destroyed.
  cursor.reset();
  EXPECT_EQ(ViewManagerOf(u"NorthCusts").UseCount(), 0);
}

TEST_F(QueryViewTest, ALiveViewShowsRowsAddedToItsTableAndTakesRowsWrittenThroughIt) {
  std::unique_ptr<TWYVLocalCursor> view = Open(u"NorthCusts");
  // One row on each side of the view's condition: ab in region 1 must appear in the view, ac in
  // region 2 must not.
  Insert(u"Custs", {{u"ab", u"1"}, {u"ac", u"2"}});
  view->Refresh();
  EXPECT_EQ(Rows(*view), (Lines{"aa|1", "ab|1", "cc|1"}));
  std::unique_ptr<TWYVCursorRow> row = view->CreateRow(/*CreateComputedColumns=*/false);
  view->InitializeRow(*row);
  TWYVCursorColumns& columns = view->CursorColumns();
  // A row's values are addressed by the position of the source column, not by the index of the
  // cursor column. The two can differ when a view lists its columns in another order.
  row->Values().Items(columns.GetCursorColumn(0)->SourceColumn()->Position())->AsString(u"zz");
  row->Values().Items(columns.GetCursorColumn(1)->SourceColumn()->Position())->AsString(u"1");
  view->Insert(*row);
  // A separate cursor on the table shows what was really stored: ac is there although the view
  // hides it, and zz, written through the view, is in both.
  std::unique_ptr<TWYVCursor> table(Db->OpenTable(u"", u"Custs", true, false));
  EXPECT_EQ(Rows(*table), (Lines{"aa|1", "ab|1", "ac|2", "bb|2", "cc|1", "dd|3", "zz|1"}));
  EXPECT_EQ(Rows(*view), (Lines{"aa|1", "ab|1", "cc|1", "zz|1"}));
}

TEST_F(QueryViewTest, AViewWithCheckOptionRefusesRowsItWouldNotShow) {
  Run(u"CREATE VIEW Near AS SELECT Name, Region FROM Custs WHERE Region < 3 WITH CHECK OPTION");
  std::unique_ptr<TWYVLocalCursor> view = Open(u"Near");
  EXPECT_TRUE(view->Constrained());
  std::unique_ptr<TWYVCursorRow> row = view->CreateRow(/*CreateComputedColumns=*/false);
  TWYVCursorColumns& columns = view->CursorColumns();
  // Reuses one row for each attempt, so it is initialized again first and values of a refused
  // insert do not carry over.
  const auto insert = [&](const char16_t* Name, const char16_t* Region) {
    view->InitializeRow(*row);
    row->Values().Items(columns.GetCursorColumn(0)->SourceColumn()->Position())->AsString(Name);
    row->Values().Items(columns.GetCursorColumn(1)->SourceColumn()->Position())->AsString(Region);
    view->Insert(*row);
  };
  EXPECT_EQ(ErrorOf([&] { insert(u"far", u"7"); }),
            CodeAndMessage(1009, u"The cursor is constrained and this row violates the current cursor constraint "
                                 u"condition(s)"));
  // Region 2 meets Region < 3, and 0 is the code for no error. The table read afterwards has near
  // but not far, so the refused insert left nothing behind.
  EXPECT_EQ(ErrorCodeOf([&] { insert(u"near", u"2"); }), 0);
  std::unique_ptr<TWYVCursor> table(Db->OpenTable(u"", u"Custs", true, false));
  EXPECT_EQ(Rows(*table), (Lines{"aa|1", "bb|2", "cc|1", "dd|3", "near|2"}));
}

TEST_F(QueryViewTest, ACheckedViewOverAViewChecksTheConditionsOfBoth) {
  // Low has no check option of its own; only the view above it asks for checking. Together the two
  // conditions leave region 2 alone.
  Run(u"CREATE VIEW Low AS SELECT Name, Region FROM Custs WHERE Region < 3");
  Run(u"CREATE VIEW LowButOne AS SELECT Name, Region FROM Low WHERE Region > 1 WITH CHECK OPTION");
  std::unique_ptr<TWYVLocalCursor> view = Open(u"LowButOne");
  EXPECT_EQ(Rows(*view), (Lines{"bb|2"}));
  std::unique_ptr<TWYVCursorRow> row = view->CreateRow(/*CreateComputedColumns=*/false);
  TWYVCursorColumns& columns = view->CursorColumns();
  const auto insert = [&](const char16_t* Name, const char16_t* Region) {
    view->InitializeRow(*row);
    row->Values().Items(columns.GetCursorColumn(0)->SourceColumn()->Position())->AsString(Name);
    row->Values().Items(columns.GetCursorColumn(1)->SourceColumn()->Position())->AsString(Region);
    view->Insert(*row);
  };
  // Each refused row breaks just one condition: region 1 passes Low but fails Region > 1, while
  // region 5 passes Region > 1 but fails Low's Region < 3. Checking only one of the views would
  // let one of them in.
  EXPECT_EQ(ErrorCodeOf([&] { insert(u"one", u"1"); }), 1009);
  EXPECT_EQ(ErrorCodeOf([&] { insert(u"five", u"5"); }), 1009);
  EXPECT_EQ(ErrorCodeOf([&] { insert(u"two", u"2"); }), 0);
  EXPECT_EQ(Rows(*view), (Lines{"bb|2", "two|2"}));
}

TEST_F(QueryViewTest, AViewOverAJoinIsAReadOnlyResultNamedAfterTheView) {
  std::unique_ptr<TWYVLocalCursor> cursor = Open(u"CustRegions");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Rows(*cursor), (Lines{"aa|north", "bb|south", "cc|north", "dd|east"}));
  EXPECT_TRUE(cursor->ReadOnly());
  EXPECT_EQ(cursor->Name(), u"CustRegions");
  ASSERT_EQ(cursor->NumViewManagers(), 1);
  // No live query stands behind this cursor, in contrast to a one-table view, because its rows
  // come from a result table.
  EXPECT_EQ(cursor->ViewManager(0)->LiveQuery(), nullptr);
  // The result follows the tables it was made from.
  Insert(u"Custs", {{u"ee", u"2"}});
  cursor->Refresh();
  EXPECT_EQ(Rows(*cursor), (Lines{"aa|north", "bb|south", "cc|north", "dd|east", "ee|south"}));
}

TEST_F(QueryViewTest, AViewResultTableCarriesTheViewsIndexes) {
  // The index is made on the view before it is opened, so the result table built for the cursor
  // has to include it.
  Run(u"CREATE INDEX ByLabel ON CustRegions (Label)");
  std::unique_ptr<TWYVLocalCursor> cursor = Open(u"CustRegions");
  ASSERT_NE(cursor, nullptr);
  TWYVCursorIndexes& indexes = cursor->Indexes();
  // Stays -1 when no index has the name, which the assertion below catches before the position is
  // compared with the active index.
  int32_t byLabel = -1;
  for (int32_t i = 0; i < indexes.Count(); ++i)
    if (indexes.GetIndex(i)->GetName() == u"ByLabel") byLabel = i;
  ASSERT_NE(byLabel, -1);
  cursor->SetActiveIndexName(u"ByLabel");
  EXPECT_EQ(cursor->ActiveIndex(), byLabel);
  // Label order is east, north, south; the two rows that share north come out as aa, then cc.
  EXPECT_EQ(Rows(*cursor), (Lines{"dd|east", "aa|north", "cc|north", "bb|south"}));
}

TEST_F(QueryViewTest, ViewsStackSixDeepAndTheSeventhRaises902) {
  Run(u"CREATE VIEW V1 AS SELECT Name, Region FROM Custs WHERE Region < 9");
  // The bounds run from Region < 9 for V2 to Region < 4 for V7. The highest region in the data is
  // 3, so none of these conditions removes a row and the depth alone decides the outcome.
  for (int level = 2; level <= 7; ++level) {
    const std::u16string name = u"V" + FromUtf8(std::to_string(level));
    const std::u16string below = u"V" + FromUtf8(std::to_string(level - 1));
    // Each level drops one more region: V6 and V7 keep regions 1 to 3.
    Run(u"CREATE VIEW " + name + u" AS SELECT Name, Region FROM " + below + u" WHERE Region < " +
        FromUtf8(std::to_string(11 - level)));
  }
  // A second view on V1 beside V2, so one view can serve as the base of several.
  Run(u"CREATE VIEW V2b AS SELECT Name, Region FROM V1 WHERE Region <> 2");
  EXPECT_EQ(Rows(*Open(u"V2b")), (Lines{"aa|1", "cc|1", "dd|3"}));
  {
    // The inner block closes the cursor before the use counts are read; an open V6 would still
    // hold its managers.
    std::unique_ptr<TWYVLocalCursor> six = Open(u"V6");
    EXPECT_EQ(Rows(*six), (Lines{"aa|1", "bb|2", "cc|1", "dd|3"}));
    EXPECT_EQ(six->NumViewManagers(), 6);
    EXPECT_EQ(six->TableManager().VirtualTable()->GetName(), u"Custs");
  }
  for (const char16_t* name : {u"V1", u"V6"}) EXPECT_EQ(ViewManagerOf(name).UseCount(), 0) << U8(name);
  const TRaised raised = RaisedBy([&] { Open(u"V7"); });
  EXPECT_EQ(raised.Code, 902);
  EXPECT_EQ(raised.Message, u"An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)");
  // The refused open has to give back any uses it took on its way down the stack, or these counts
  // would stay above zero.
  for (const char16_t* name : {u"V1", u"V6", u"V7"}) EXPECT_EQ(ViewManagerOf(name).UseCount(), 0) << U8(name);
  // A view over the seventh fails while it prepares its query.
  Run(u"CREATE VIEW V8 AS SELECT Name FROM V7");
  EXPECT_EQ(ErrorCodeOf([&] { Open(u"V8"); }), 902);
  // Preparing and running both happen inside the lambda, so the error is caught whichever of the
  // two raises it.
  EXPECT_EQ(ErrorCodeOf([&] { Execute(Query(u"SELECT Name FROM V7")); }), 902);
  for (const char16_t* name : {u"V1", u"V6", u"V7", u"V8"})
    EXPECT_EQ(ViewManagerOf(name).UseCount(), 0) << U8(name);
  // The views still open after the refusal.
  EXPECT_EQ(Rows(*Open(u"V6")), (Lines{"aa|1", "bb|2", "cc|1", "dd|3"}));
}

TEST_F(QueryViewTest, AViewOverAViewOverAJoin) {
  Run(u"CREATE VIEW NorthPairs AS SELECT Name, Label FROM CustRegions WHERE Label = 'north'");
  EXPECT_EQ(Rows(*Open(u"NorthPairs")), (Lines{"aa|north", "cc|north"}));
  // The query swaps the view's two columns, so values must be matched by column and not by their
  // place in the view.
  EXPECT_EQ(Rows(*Execute(Query(u"SELECT Label, Name FROM NorthPairs"))), (Lines{"north|aa", "north|cc"}));
}

TEST_F(QueryViewTest, QueriesAndSubqueriesReadViews) {
  struct TCase {
    const char16_t* Text;
    Lines Expected;
  };
  // The texts may name Reordered and OverReordered here because they are run only in the loop at
  // the end, after both views exist.
  const std::vector<TCase> cases = {
      {u"SELECT Name FROM NorthCusts", {"aa", "cc"}},
      {u"SELECT Name FROM Custs WHERE Name NOT IN (SELECT Name FROM NorthCusts)", {"bb", "dd"}},
      {u"SELECT Name FROM Custs c WHERE EXISTS (SELECT Name FROM CustRegions v WHERE v.Name = c.Name AND "
       u"v.Label = 'south')",
       {"bb"}},
      {u"SELECT n.Name, r.Label FROM NorthCusts n INNER JOIN Regions r ON r.Id = n.Region", {"aa|north", "cc|north"}},
      {u"SELECT Label FROM CustRegions WHERE Name = 'dd'", {"east"}},
      // A view that shows the table's columns in another order.
      {u"SELECT Name FROM Reordered WHERE Region = 1", {"aa", "cc"}},
      {u"SELECT Region, Name FROM Reordered WHERE Name > 'aa'", {"2|bb", "1|cc"}},
      {u"SELECT Name, Region * 10 FROM Reordered", {"aa|10", "bb|20", "cc|10"}},
      {u"SELECT Name FROM Custs WHERE Name IN (SELECT Name FROM Reordered WHERE Region = 2)", {"bb"}},
      {u"SELECT Name FROM Custs WHERE Region IN (SELECT Region FROM Reordered WHERE Name = 'cc')", {"aa", "cc"}},
      {u"SELECT Name, Region FROM OverReordered", {"aa|1", "cc|1"}},
  };
  // Region comes first here but second in Custs, so a column number taken from the wrong level
  // would give visibly wrong values. OverReordered then swaps the columns back.
  Run(u"CREATE VIEW Reordered AS SELECT Region, Name FROM Custs WHERE Region < 3");
  Run(u"CREATE VIEW OverReordered AS SELECT Name, Region FROM Reordered WHERE Region = 1");
  EXPECT_EQ(Rows(*Open(u"Reordered")), (Lines{"1|aa", "2|bb", "1|cc"}));
  // A live result on the view, ordered by an index of the table under it.
  Run(u"CREATE INDEX ByRegion ON Custs (Region)");
  TQuery& ordered = Query(u"SELECT Name, Region FROM Reordered ORDER BY Region", /*Live=*/true);
  // Region order puts aa and cc, both in region 1, ahead of bb. The default order of the view
  // would have bb in the middle.
  EXPECT_EQ(Rows(*Execute(ordered)), (Lines{"aa|1", "cc|1", "bb|2"}));
  EXPECT_TRUE(ordered.Manager->LiveResultKind());
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    EXPECT_EQ(Rows(*Execute(Query(c.Text))), c.Expected);
  }
}

TEST_F(QueryViewTest, AChangeReachedOnlyThroughTheViewRunsTheQueryAgain) {
  TQuery& q = Query(u"SELECT Name FROM NorthCusts");
  std::vector<std::u16string> names;
  // Read before the first run, so the list comes from preparing the query. Regions must be in it
  // although the query's own text never mentions that table.
  for (TWYVVirtualTableManager* table : q.Manager->ReferencedTableManagers())
    names.push_back(table->VirtualTable()->GetName());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Custs", u"Regions"}));
  EXPECT_EQ(Rows(*Execute(q)), (Lines{"aa", "cc"}));
  // The control case: nothing has changed since the last run, so no changes may be found. Without
  // it, the check after the insert would also pass if changes were reported on each run.
  Execute(q, /*Cursor=*/false);
  EXPECT_FALSE(LastFoundChanges);
  // Region 4 is not north and no customer has it, so the view's rows stay the same. The change
  // must be found from the table itself, not from a difference in the result.
  Insert(u"Regions", {{u"4", u"east"}});
  Execute(q, /*Cursor=*/false);
  EXPECT_TRUE(LastFoundChanges);
}

TEST_F(QueryViewTest, AChangeUnderAViewOverAJoinRunsAQueryOnItAgain) {
  TQuery& q = Query(u"SELECT Name FROM CustRegions WHERE Label = 'south'");
  EXPECT_EQ(Rows(*Execute(q)), (Lines{"bb"}));
  Execute(q, /*Cursor=*/false);
  EXPECT_FALSE(LastFoundChanges);
  // The new customer reaches the query through two steps: it joins region 2 to south inside the
  // view, then passes the query's own Label condition.
  Insert(u"Custs", {{u"ee", u"2"}});
  EXPECT_EQ(Rows(*Execute(q)), (Lines{"bb", "ee"}));
}

// A live query over a live view maps its subquery column onto the view's
// cursor: the cursor asks the query for it on each row while the query
// lives, and lets go of the query when it ends.
TEST_F(QueryViewTest, ALiveQueryOverAViewServesItsSubqueryColumnWhileItLives) {
  TQuery& q = Query(u"SELECT Name, (SELECT Label FROM Regions r WHERE r.Id = n.Region) FROM NorthCusts n",
                    /*Live=*/true);
  // The cursor is used again after the query's manager is gone, so it is held apart from the
  // manager.
  TWYVLocalCursor& cursor = *Execute(q);
  ASSERT_TRUE(q.Manager->LiveResultKind());
  EXPECT_EQ(Rows(cursor), (Lines{"aa|north", "cc|north"}));
  ASSERT_EQ(cursor.SelectQueries().size(), 1u);
  EXPECT_EQ(cursor.SelectQueries()[0], q.Manager.get());
  // Ending the query must also clear its entry in the cursor's list; a pointer left there would
  // refer to a destroyed manager on the next row read.
  q.Manager.reset();
  EXPECT_TRUE(cursor.SelectQueries().empty());
}

}  // namespace
}  // namespace wyv
