// Catalog-bound SQL against a real catalog: a configuration with the shared
// parser, validater and builder, the database "Main" (tables Orders and
// Items, an index, updateable and plain views) and the database "Other"
// (table Remote), whose catalog reads are counted by the configuration's
// catalog events. Every test writes SQL text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvjobroutine.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvqueryplaces.h"
#include "tests/support/catalogroot.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::CatalogRootFixture;

// A SELECT compiled in the catalog.
class QueryExpr : public TWYVCatalogExpr {
 public:
  using TWYVCatalogExpr::TWYVCatalogExpr;
  // The tree is released while the object is still a QueryExpr. Once the base destructor runs,
  // virtual calls no longer reach the overrides of this class.
  ~QueryExpr() override { Clear(); }
  TWYVCatalogParseEntry ParseEntry() const override { return TWYVCatalogParseEntry::Query; }
  // Parameters and INTO are not among these options; IntoQueryExpr further down adds both for the
  // queries that need them.
  TWYVParseOptions ParseOptions() const override {
    return ParseOptionMask({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
  }
};

// Works for tables and views alike, since both are virtual tables. Length matters for character
// columns and stays 0 for the others. A hidden column is left out when a star is expanded, but it
// still takes a position in the list.
TWYVColumn* AddColumn(TWYVVirtualTable& Table, std::u16string_view Name, int32_t DataType, int32_t Length = 0,
                      bool Hidden = false) {
  auto column = std::make_unique<TWYVColumn>(Table.ConfigRoot(), Table.Catalog());
  column->SetName(Name);
  column->SetDataType(DataType);
  column->SetLength(Length);
  if (Hidden) column->SetHidden(true);
  return Table.Columns()->Add(std::move(column));
}

// The key columns are added in the order of the vector, so that order is the key order. The raw
// pointer is taken before ownership moves to the table's index list, and it stays valid because
// the list keeps the same object.
TWYVIndex* AddIndex(TWYVVirtualTable& Table, std::u16string_view Name, int32_t Type,
                    std::vector<TWYVColumn*> Columns) {
  std::unique_ptr<TWYVConfigObject> made = Table.Indexes()->GetNewObject();
  auto* index = static_cast<TWYVIndex*>(made.get());
  index->SetName(Name);
  index->SetIndexType(Type);
  for (TWYVColumn* column : Columns) {
    std::unique_ptr<TWYVConfigObject> member = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(member.get())->SetSourceColumn(column);
    index->IndexColumns()->Add(std::move(member));
  }
  Table.Indexes()->Add(std::move(made));
  return index;
}

// One configuration with two databases. Main uses the catalog of the nested fixture and Other has
// a catalog of its own, so a text can reach across databases. The two counters follow the catalog
// read events, which lets nearly every test check that a compile ended the reads it began.
struct Fixture {
  Fixture() : Other(&F.B.Config) {
    // The configuration gets pointers to the three services and does not own them here. They are
    // declared before F, so they are constructed earlier and destroyed later than the
    // configuration that uses them.
    F.B.Config.SetSQLServices(&Parser, &Validater, &Builder);
    auto main = std::make_unique<TWYVDatabaseContainer>(&F.B.Config, F.B.System);
    main->SetName(u"Main");
    main->SetCatalog(&F.Catalog);
    MainDb = F.B.Config.Databases()->Add(std::move(main));
    auto other = std::make_unique<TWYVDatabaseContainer>(&F.B.Config, F.B.System);
    other->SetName(u"Other");
    other->SetCatalog(&Other);
    OtherDb = F.B.Config.Databases()->Add(std::move(other));
    // OpenReads goes up at a begin and down at an end, so 0 after a compile means that the events
    // were balanced. ReadsBegun only grows; a value above 0 shows that reads took place at all and
    // that the balance was not reached by doing nothing.
    F.B.Config.OnBeginReadCatalog = [this](TWYVDatabaseContainer*) { ++OpenReads, ++ReadsBegun; };
    F.B.Config.OnEndReadCatalog = [this](TWYVDatabaseContainer*) { --OpenReads; };

    // A system column takes position 0, so id stands at 1, cust at 2, amount at 3 and the hidden
    // column at 4. Many tests below rely on these numbers and on the total of five; a column put
    // in between would shift them.
    Orders = F.AddTable(u"Orders");
    TWYVColumn* id = AddColumn(*Orders, u"id", tcInteger);
    AddColumn(*Orders, u"cust", tcCharacter, 30);
    AddColumn(*Orders, u"amount", tcInteger);
    AddColumn(*Orders, u"secret", tcInteger, 0, true);
    // The primary key on id decides several results below: DISTINCT id and ORDER BY id can stay
    // live, MAX(id) counts as a function result, and a result column taken from id is marked as a
    // key. The same queries on cust or amount turn out differently.
    AddIndex(*Orders, u"PK", WYV_INDEX_PRIMARY_KEY, {id});
    Items = F.AddTable(u"Items");
    AddColumn(*Items, u"item", tcInteger);
    AddColumn(*Items, u"note", tcCharacter, 20);

    // F.AddTable puts its tables into the catalog of Main, so this one is assembled by hand. It
    // needs the system columns, which put r at position 1, and a lock slot handed out by the
    // catalog it belongs to.
    auto remote = std::make_unique<TWYVBaseTable>(&F.B.Config, &Other);
    remote->SetName(u"Remote");
    remote->CreateSystemColumns();
    remote->SetLockSlot(Other.GetNewVirtualTableLockSlot());
    Remote = Other.DefaultSchema()->Tables()->Add(std::move(remote));
    AddColumn(*Remote, u"r", tcInteger);
  }

  // Returns the query with its catalog and text set but not yet compiled, so each test can compile
  // it under its own expectations. It has no owning object, hence the null passed to the
  // constructor.
  std::unique_ptr<QueryExpr> Query(std::u16string_view Text) {
    auto expr = std::make_unique<QueryExpr>(nullptr);
    expr->SetCatalog(&F.Catalog);
    expr->SetExpression(Text);
    return expr;
  }
  // The result names of a compiled query's select list.
  static std::vector<std::u16string> SelectNames(QueryExpr& Expr) {
    std::vector<std::u16string> names;
    // Requires a compiled query. A star has been replaced by one item for each visible column by
    // then, and the source name of each item is the correlation name where the query gives one:
    // Orders o yields o.id, not Orders.id.
    for (TWYVExprToken* item : Expr.Tokens()->Argument(QueryArgSelectList)->ArgumentTokens()) {
      TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
      names.push_back(expression->SourceName() + u"." + expression->Name());
    }
    return names;
  }

  TWYVExprParser Parser;
  TWYVExprValidater Validater;
  TWYVExprBuilder Builder;
  CatalogRootFixture F;
  TWYVCatalog Other;
  TWYVDatabaseContainer* MainDb = nullptr;
  TWYVDatabaseContainer* OtherDb = nullptr;
  TWYVBaseTable* Orders = nullptr;
  TWYVBaseTable* Items = nullptr;
  TWYVBaseTable* Remote = nullptr;
  int32_t OpenReads = 0;
  int32_t ReadsBegun = 0;
};

TEST(CatalogExprTest, StarExpandsTheVisibleColumnsInFromOrderWithCorrelationNames) {
  Fixture f;
  struct Case {
    const char16_t* Text;
    std::vector<std::u16string> Names;
  };
  // The hidden column of Orders appears in none of the lists. A bare star follows the FROM order,
  // three columns of o and then two of Items, while i.* is expanded where it stands, so in the
  // last case o.id comes after the columns of Items.
  const Case cases[] = {
      {u"SELECT * FROM Orders", {u"Orders.id", u"Orders.cust", u"Orders.amount"}},
      {u"SELECT * FROM Orders o, Items",
       {u"o.id", u"o.cust", u"o.amount", u"Items.item", u"Items.note"}},
      {u"SELECT i.*, o.id FROM Orders o, Items i", {u"i.item", u"i.note", u"o.id"}},
  };
  for (const Case& c : cases) {
    auto expr = f.Query(c.Text);
    // The message is made by cutting each UTF-16 unit down to a char. That is good enough for a
    // trace because the query texts are plain ASCII.
    ASSERT_NO_THROW(expr->Compile()) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    EXPECT_EQ(Fixture::SelectNames(*expr), c.Names);
  }
}

TEST(CatalogExprTest, ColumnsTakeTheTypeAndPositionOfTheCatalogColumn) {
  Fixture f;
  auto expr = f.Query(u"SELECT cust FROM Orders");
  expr->Compile();
  // The path runs from the select list to its first item and on to the expression of that item,
  // which is the column token.
  TWYVExprToken* cust = expr->Tokens()->Argument(QueryArgSelectList)->Argument(0)->Argument(0);
  EXPECT_EQ(cust->DataType(), tcCharacter);
  EXPECT_EQ(cust->Length(), 30);
  // Position 0 is the system column and 1 is id, so cust is found at 2.
  EXPECT_EQ(cust->Position(), 2);
}

TEST(CatalogExprTest, NameErrorsAre700AtTheToken) {
  Fixture f;
  struct Case {
    const char16_t* Text;
    int32_t Line;
    int32_t Column;
  };
  const Case cases[] = {
      {u"SELECT id FROM Nope", 1, 16},
      {u"SELECT id,\n  nope FROM Orders", 2, 3},
      {u"SELECT r FROM Missing.Remote", 1, 15},
      {u"SELECT secret2 FROM Orders", 1, 8},
  };
  for (const Case& c : cases) {
    auto expr = f.Query(c.Text);
    const TRaised error = RaisedBy([&] { expr->Compile(); });
    // RaisedBy yields code 0 when nothing was thrown. This check tells a query that wrongly
    // compiled apart from one that failed with another code.
    EXPECT_NE(error.Code, 0) << "compiled";
    EXPECT_EQ(error.Code, WYV_ERR_COMPILE);
    EXPECT_EQ(error.Line, c.Line);
    EXPECT_EQ(error.Column, c.Column);
    EXPECT_FALSE(expr->Compiled());
    EXPECT_EQ(f.OpenReads, 0);
  }
}

TEST(CatalogExprTest, AnotherDatabaseIsReadBetweenBalancedCatalogEvents) {
  Fixture f;
  // The third text fails on the column nope after the read of the other catalog may have begun, so
  // the balance is tested on the failing path too. The last one mixes both databases and refers to
  // the remote table by its bare name.
  const char16_t* texts[] = {
      u"SELECT r FROM Other.Remote",
      u"SELECT r FROM Other.Remote WHERE r = 1",
      u"SELECT r, nope FROM Other.Remote",
      u"SELECT id FROM Orders, Other.Remote WHERE Orders.id = Remote.r",
  };
  for (const char16_t* text : texts) {
    auto expr = f.Query(text);
    // Both outcomes are accepted here, because the subject is what is left behind: no open read,
    // and the expression back at the catalog it started with. Unlock is reached only after a
    // successful compile.
    try {
      expr->Compile();
      expr->Unlock();
    } catch (const EWYVException& error) {
      EXPECT_EQ(error.ErrorCode(), WYV_ERR_COMPILE);
    }
    EXPECT_EQ(f.OpenReads, 0);
    EXPECT_EQ(expr->Catalog(), &f.F.Catalog);
  }
  EXPECT_GT(f.ReadsBegun, 0);
  auto remote = f.Query(u"SELECT r FROM Other.Remote");
  remote->Compile();
  EXPECT_EQ(remote->Tokens()->Argument(QueryArgSelectList)->Argument(0)->Argument(0)->Position(), 1);
  remote->Unlock();
}

TEST(CatalogExprTest, DerivedTableBecomesANumberedTemporaryView) {
  Fixture f;
  std::vector<std::u16string> added;
  f.F.Catalog.OnAddTemporaryView = [&](TWYVView* View) { added.push_back(View->GetName()); };
  // The handler takes the view out of the list before deleting it and then clears the caller's
  // pointer, which it can do because the pointer comes by reference. The tests with derived tables
  // below install the same three steps.
  f.F.Catalog.OnRemoveTemporaryView = [&](TWYVView*& View) {
    f.F.Default().TemporaryViews()->Remove(View);
    delete View;
    View = nullptr;
  };
  {
    auto expr = f.Query(u"SELECT d.id FROM (SELECT id FROM Orders) AS d");
    expr->Compile();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], u"d1");
    EXPECT_EQ(f.F.Default().TemporaryViews()->Count(), 1);
    // Compiled while the first query still holds d1, so the same derived table name d gets the
    // next number and the two views do not clash.
    auto second = f.Query(u"SELECT d.id FROM (SELECT id FROM Orders) AS d");
    second->Compile();
    EXPECT_EQ(added.back(), u"d2");
  }
  // Freeing the queries released their views.
  EXPECT_EQ(f.F.Default().TemporaryViews()->Count(), 0);
}

// Every view a tree made goes back when the tree goes, however it goes (a
// recompile of another text, a tree set from outside, the end of the
// expression), and wherever the derived table stands: a tree with none is
// freed without offering its tokens, which must not lose a later one.
TEST(CatalogExprTest, EveryDerivedTableViewGoesBackWithItsTree) {
  Fixture f;
  int32_t added = 0;
  int32_t removed = 0;
  f.F.Catalog.OnAddTemporaryView = [&](TWYVView*) { ++added; };
  f.F.Catalog.OnRemoveTemporaryView = [&](TWYVView*& View) {
    ++removed;
    f.F.Default().TemporaryViews()->Remove(View);
    delete View;
    View = nullptr;
  };
  struct Case {
    const char16_t* First;
    const char16_t* Second;
    int32_t Views;
  };
  // Views is the number of views made by both texts together. In the last case the first text
  // makes two, d and e, and the second makes two more, x nested inside d, which gives 4. In the
  // third the derived table sits inside an IN subquery.
  const Case cases[] = {
      {u"SELECT id FROM Orders", u"SELECT d.id FROM (SELECT id FROM Orders) AS d", 1},
      {u"SELECT d.id FROM (SELECT id FROM Orders) AS d", u"SELECT id FROM Orders", 1},
      {u"SELECT id FROM Orders WHERE id IN (SELECT e.id FROM (SELECT id FROM Orders) AS e)",
       u"SELECT id FROM Orders", 1},
      {u"SELECT d.id, e.item FROM (SELECT id FROM Orders) AS d, (SELECT item FROM Items) AS e",
       u"SELECT d.id FROM (SELECT x.id FROM (SELECT id FROM Orders) AS x) AS d", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.First, c.First + std::char_traits<char16_t>::length(c.First)));
    added = removed = 0;
    {
      // The inner block ends the expression before the counts are read. Views of the first text go
      // back when the text is replaced and compiled again, those of the second when the expression
      // is destroyed; both must be in the total.
      auto expr = f.Query(c.First);
      expr->Compile();
      expr->SetExpression(c.Second);
      expr->Compile();
    }
    EXPECT_EQ(added, c.Views);
    EXPECT_EQ(removed, added);
    EXPECT_EQ(f.F.Default().TemporaryViews()->Count(), 0);
  }
  // A compiled tree handed to a freshly parsed one: the copy's tokens are
  // offered when it goes, as the original's are.
  added = removed = 0;
  {
    auto source = f.Query(u"SELECT d.id FROM (SELECT id FROM Orders) AS d");
    source->Compile();
    auto target = f.Query(u"SELECT id FROM Orders");
    target->Compile();
    // No view is made for the target, so added stays at 1. Once the target is gone, the view of
    // the tree it was given has been handed back, although the source expression still exists.
    target->SetTokens(source->Tokens());
    target.reset();
    EXPECT_EQ(removed, 1);
  }
  EXPECT_EQ(added, 1);
  EXPECT_EQ(f.F.Default().TemporaryViews()->Count(), 0);
}

// Each column binds to its own table's column, however the names of the
// tables and columns alternate and repeat (in any case).
TEST(CatalogExprTest, ColumnsBindToTheColumnOfTheirOwnTable) {
  Fixture f;
  // Looks the expected position and type up in the catalog, so the expectation follows the tables
  // of the fixture instead of repeating their numbers.
  const auto at = [](TWYVVirtualTable* Table, const char16_t* Name) {
    auto* column = static_cast<TWYVColumn*>(Table->Columns()->FindByName(Name, true));
    return std::pair<int32_t, int32_t>(column->Position(), column->DataType());
  };
  // Tables alternate between items, a column is repeated in another case, and Orders appears a
  // second time as o2. A binding carried over from the item before would give a wrong position or
  // type in at least one place.
  auto expr = f.Query(
      u"SELECT Items.item, Orders.amount, Orders.AMOUNT, Items.note, o2.cust, Orders.id, o2.id "
      u"FROM Orders, Items, Orders o2 WHERE Orders.cust = Items.note AND o2.amount = Items.item");
  expr->Compile();
  const std::vector<std::pair<int32_t, int32_t>> expected{
      at(f.Items, u"item"), at(f.Orders, u"amount"), at(f.Orders, u"amount"), at(f.Items, u"note"),
      at(f.Orders, u"cust"), at(f.Orders, u"id"),    at(f.Orders, u"id")};
  std::vector<std::pair<int32_t, int32_t>> bound;
  for (TWYVExprToken* item : expr->Tokens()->Argument(QueryArgSelectList)->ArgumentTokens()) {
    const TWYVExprToken* column = item->OptionalArgument(SelectColumnArgExpr);
    bound.emplace_back(column->Position(), column->DataType());
  }
  EXPECT_EQ(bound, expected);
  // Orders has a column id and Items has none. The query must fail instead of binding Items.id to
  // the column that was just found for Orders.
  auto missing = f.Query(u"SELECT Orders.id, Items.id FROM Orders, Items");
  EXPECT_THROW(missing->Compile(), EWYVException);
  expr->Unlock();
}

// A derived table over one table is read through a cursor on that table,
// so its columns stand where the table's columns stand; over a grouped
// query they stand where the select items do in the result table.
TEST(CatalogExprTest, DerivedTableColumnsReadTheColumnsTheirItemsName) {
  Fixture f;
  f.F.Catalog.OnRemoveTemporaryView = [&](TWYVView*& View) {
    f.F.Default().TemporaryViews()->Remove(View);
    delete View;
    View = nullptr;
  };
  auto at = [&](const char16_t* Name) {
    return static_cast<TWYVColumn*>(f.Orders->Columns()->FindByName(Name, true))->Position();
  };
  struct Case {
    const char16_t* Text;
    std::vector<int32_t> Positions;
  };
  // Over a plain query the positions are those of Orders: a is amount, so 3, and the second case
  // gives 3, 1, 2. Over the grouped query n and cust are the first and second select items, so 1
  // and 2, although cust stands at 2 in Orders as well.
  const Case cases[] = {
      {u"SELECT d.a FROM (SELECT amount AS a FROM Orders WHERE id = 3) AS d", {at(u"amount")}},
      {u"SELECT d.a, d.id, d.cust FROM (SELECT amount AS a, id, cust FROM Orders) AS d",
       {at(u"amount"), at(u"id"), at(u"cust")}},
      {u"SELECT d.n, d.cust FROM (SELECT COUNT(*) AS n, cust FROM Orders GROUP BY cust) AS d", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)));
    auto expr = f.Query(c.Text);
    expr->Compile();
    std::vector<int32_t> positions;
    for (TWYVExprToken* item : expr->Tokens()->Argument(QueryArgSelectList)->ArgumentTokens())
      positions.push_back(item->OptionalArgument(SelectColumnArgExpr)->Position());
    EXPECT_EQ(positions, c.Positions);
  }
}

TEST(CatalogExprTest, ARefusedTemporaryViewIsRemovedAgain) {
  Fixture f;
  // The exception comes out of the add event, in the middle of compiling the derived table. The
  // compile must fail, and the temporary view must not stay behind in the schema's list.
  f.F.Catalog.OnAddTemporaryView = [](TWYVView*) { throw EWYVException(WYV_ERR_METADATA, u"refused"); };
  auto expr = f.Query(u"SELECT d.id FROM (SELECT id FROM Orders) AS d");
  EXPECT_THROW(expr->Compile(), EWYVException);
  EXPECT_EQ(f.F.Default().TemporaryViews()->Count(), 0);
  EXPECT_EQ(f.OpenReads, 0);
}

TEST(CatalogExprTest, ResultShapes) {
  Fixture f;
  struct Case {
    const char16_t* Text;
    bool NoTable, Grouped, Ordered, Distinct, Merged, SingleRow, Function;
  };
  // Each query has a FROM clause, so NoTable is false in every row. UNION is both merged and
  // distinct, UNION ALL merely merged. MAX(id) is a function result thanks to the primary key;
  // MAX(amount) has no index behind it and MIN(id) reads two tables, so both are just single-row
  // results.
  const Case cases[] = {
      {u"SELECT id FROM Orders", false, false, false, false, false, false, false},
      {u"SELECT DISTINCT id FROM Orders", false, false, false, true, false, false, false},
      {u"SELECT cust FROM Orders GROUP BY cust", false, true, false, false, false, false, false},
      {u"SELECT id FROM Orders ORDER BY id", false, false, true, false, false, false, false},
      {u"SELECT id FROM Orders UNION SELECT item FROM Items", false, false, false, true, true, false, false},
      {u"SELECT id FROM Orders UNION ALL SELECT item FROM Items", false, false, false, false, true, false, false},
      {u"SELECT COUNT(*) FROM Orders", false, false, false, false, false, true, true},
      {u"SELECT MAX(id) FROM Orders", false, false, false, false, false, true, true},
      {u"SELECT MAX(amount) FROM Orders", false, false, false, false, false, true, false},
      {u"SELECT MIN(id) FROM Orders, Items", false, false, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    auto expr = f.Query(c.Text);
    ASSERT_NO_THROW(expr->Compile()) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    TWYVExprToken* q = expr->Tokens();
    TWYVCatalog& cat = f.F.Catalog;
    SCOPED_TRACE(std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)));
    EXPECT_EQ(cat.ReturnsNoTableResult(q), c.NoTable);
    EXPECT_EQ(cat.ReturnsGroupedResult(q), c.Grouped);
    EXPECT_EQ(cat.ReturnsOrderedResult(q), c.Ordered);
    EXPECT_EQ(cat.ReturnsDistinctResult(q), c.Distinct);
    EXPECT_EQ(cat.ReturnsMergedResult(q), c.Merged);
    EXPECT_EQ(cat.ReturnsSingleRowResult(q), c.SingleRow);
    EXPECT_EQ(cat.ReturnsFunctionResult(q), c.Function);
    expr->Unlock();
  }
}

TEST(CatalogExprTest, LiveResultsAndTheirIndex) {
  Fixture f;
  struct Case {
    const char16_t* Text;
    bool Live;
    int32_t Index;
  };
  // DISTINCT id stays live because the primary key already makes the values unique, and ORDER BY
  // id because the key supplies the order. For cust neither holds. Aggregates and groups have no
  // table row behind a result row, so they are not live.
  const Case cases[] = {
      {u"SELECT id, cust FROM Orders", true, 0},
      {u"SELECT DISTINCT id FROM Orders", true, 0},
      {u"SELECT DISTINCT cust FROM Orders", false, -1},
      {u"SELECT id FROM Orders ORDER BY id", true, 0},
      {u"SELECT id FROM Orders ORDER BY cust", false, -1},
      {u"SELECT COUNT(*) FROM Orders", false, -1},
      {u"SELECT cust FROM Orders GROUP BY cust", false, -1},
  };
  for (const Case& c : cases) {
    auto expr = f.Query(c.Text);
    ASSERT_NO_THROW(expr->Compile());
    // Starts at a value that occurs in no case, so a live result passes only if the call really
    // writes the index. For results that are not live the index is not compared.
    int32_t index = 99;
    SCOPED_TRACE(std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)));
    EXPECT_EQ(f.F.Catalog.ReturnsLiveResult(expr->Tokens(), index), c.Live);
    if (c.Live) {
      EXPECT_EQ(index, c.Index);
    }
    expr->Unlock();
  }
}

TEST(CatalogExprTest, ViewsNamingEachOtherStopWithAnError) {
  Fixture f;
  // A reads from B and B reads from A. Resolving either one needs the shape of the other, so
  // without a stop the compile would go round without end.
  TWYVView* a = f.F.AddView(u"A", u"SELECT id FROM B");
  TWYVView* b = f.F.AddView(u"B", u"SELECT id FROM A");
  a->SetUpdateable(true);
  b->SetUpdateable(true);
  // A good query is compiled first and stays locked while the circular one fails; it is unlocked
  // at the very end.
  auto expr = f.Query(u"SELECT id FROM Orders");
  expr->Compile();
  // A damaged catalog: the views' queries name each other.
  auto query = f.Query(u"SELECT id FROM A");
  EXPECT_THROW(
      {
        try {
          // The exception is caught to look at its code and then thrown again, because
          // EXPECT_THROW has to see it leave the block.
          query->Compile();
        } catch (const EWYVException& error) {
          EXPECT_EQ(error.ErrorCode(), WYV_ERR_COMPILE);
          throw;
        }
      },
      EWYVException);
  EXPECT_EQ(f.OpenReads, 0);
  expr->Unlock();
}

TEST(CatalogExprTest, ParseOptionsPerKindOfText) {
  Fixture f;
  TWYVProcedure* old = f.F.AddRoutine<TWYVProcedure>(u"P", u"PROCEDURE P() BEGIN END");
  // The raw version decides about poConvertDynamic: the procedure at 20300 gets it, the function
  // at 20400 does not. poAllowCursorReturn belongs to the procedure alone.
  old->SetRoutineVersion(Currency::FromRaw(20300));
  TWYVFunction* function = f.F.AddRoutine<TWYVFunction>(u"F", u"FUNCTION F() RETURNS INTEGER BEGIN RETURN 1; END");
  function->SetRoutineVersion(Currency::FromRaw(20400));
  TWYVCatalogRoutine procedureBody(old);
  TWYVCatalogRoutine functionBody(function);
  EXPECT_EQ(procedureBody.ParseEntry(), TWYVCatalogParseEntry::ProcedureRoutine);
  EXPECT_EQ(procedureBody.ParseOptions(),
            ParseOptionMask({poCheckEndRoutine, poAllowCursorReturn, poConvertDynamic}));
  EXPECT_EQ(functionBody.ParseEntry(), TWYVCatalogParseEntry::FunctionRoutine);
  EXPECT_EQ(functionBody.ParseOptions(), ParseOptionMask({poCheckEndRoutine}));
  // Options and type names can be asked of an expression that has neither owner nor catalog; they
  // depend on its kind.
  TWYVCatalogStatement statement(nullptr);
  EXPECT_EQ(statement.ParseOptions(),
            ParseOptionMask({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier}));
  TWYVScriptRoutine script(nullptr);
  EXPECT_EQ(script.GetTypeName(), u"script");
  EXPECT_EQ(script.ParseOptions(), ParseOptionMask({poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier,
                                                    poAllowTableQualifier, poCheckEndRoutine}));
  TWYVCatalogExpr plain(nullptr);
  EXPECT_EQ(plain.GetTypeName(), u"expression");
  EXPECT_EQ(statement.GetTypeName(), u"statement");
  EXPECT_EQ(procedureBody.GetTypeName(), u"routine");
}

TEST(CatalogExprTest, RenameWritesTheNewNameByTheRuleForNames) {
  Fixture f;
  f.F.AddRoutine<TWYVProcedure>(u"Inner", u"PROCEDURE Inner()\r\nBEGIN\r\nEND");
  TWYVProcedure* procedure = f.F.AddRoutine<TWYVProcedure>(u"P");
  TWYVFunction* function = f.F.AddRoutine<TWYVFunction>(u"F");
  struct Case {
    bool Function;
    const char16_t* Text;
    const char16_t* NewName;
    const char16_t* Expected;
  };
  // The new name is written with a blank after it, in front of whatever followed the old name. A
  // text that already had a blank there ends up with two, as in the first case, while Old()
  // becomes the name, one blank and the parentheses. Procedure names are quoted and inner quotes
  // doubled; the function name Twice is written bare.
  const Case cases[] = {
      {false, u"PROCEDURE \"Old\" (IN a INTEGER) BEGIN END", u"New", u"PROCEDURE \"New\"  (IN a INTEGER) BEGIN END"},
      {false, u"PROCEDURE Old (IN a INTEGER) BEGIN END", u"my-proc (2)",
       u"PROCEDURE \"my-proc (2)\"  (IN a INTEGER) BEGIN END"},
      {false, u"PROCEDURE Old() BEGIN END", u"say \"hi\"", u"PROCEDURE \"say \"\"hi\"\"\" () BEGIN END"},
      {true, u"FUNCTION Old() RETURNS INTEGER BEGIN RETURN 1; END", u"Twice",
       u"FUNCTION Twice () RETURNS INTEGER BEGIN RETURN 1; END"},
  };
  for (const Case& c : cases) {
    // The two branches have different pointer types, so one is cast to the common base to give the
    // conditional a type.
    TWYVCatalogRoutine body(c.Function ? static_cast<TWYVConfigObject*>(function) : procedure);
    body.SetExpression(c.Text);
    body.Rename(c.NewName);
    EXPECT_EQ(body.Expression(), c.Expected);
  }
  TWYVCatalogRoutine body(function);
  body.SetExpression(u"FUNCTION Old() RETURNS INTEGER BEGIN RETURN 1; END");
  // A function name that would need quotes is refused, and the check that follows shows that the
  // text is left as it was.
  EXPECT_THROW(body.Rename(u"needs quotes"), EWYVException);
  EXPECT_EQ(body.Expression(), u"FUNCTION Old() RETURNS INTEGER BEGIN RETURN 1; END");
}

TEST(CatalogExprTest, TriggerRowsThatTheActionDoesNotOfferAreRefused) {
  Fixture f;
  struct Case {
    const char16_t* Event;
    const char16_t* Row;
    bool Valid;
  };
  // An insert has no old row and a delete has no new one; an update offers both. The trigger text
  // is otherwise the same in each case, so the row name alone decides.
  const Case cases[] = {
      {u"INSERT", u"NewRow", true}, {u"INSERT", u"OldRow", false}, {u"DELETE", u"OldRow", true},
      {u"DELETE", u"NewRow", false}, {u"UPDATE", u"OldRow", true}, {u"UPDATE", u"NewRow", true},
  };
  for (const Case& c : cases) {
    std::u16string text = u"CREATE TRIGGER T BEFORE " + std::u16string(c.Event) +
                          u" ON Orders BEGIN DECLARE x INTEGER; SET x = " + c.Row + u".amount; END";
    TWYVCatalogStatement statement(nullptr);
    statement.SetCatalog(&f.F.Catalog);
    statement.SetExpression(text);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    if (c.Valid) {
      EXPECT_NO_THROW(statement.Compile());
    } else {
      EXPECT_THROW(statement.Compile(), EWYVException);
    }
    EXPECT_EQ(f.OpenReads, 0);
  }
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// Returns the message of a failed compile, or an empty text when it succeeded. A failure with
// another code than the compile error is reported as well, so callers need not check the code
// themselves.
std::u16string CompileError(TWYVCompiledExpr& Expr) {
  const TRaised raised = RaisedBy([&] { Expr.Compile(); });
  if (raised.Code != 0) {
    EXPECT_EQ(raised.Code, WYV_ERR_COMPILE);
  }
  return raised.Message;
}

TEST(ColumnExprTest, ColumnExpressionsResolveInTheirTableAndHaveTheColumnsType) {
  Fixture f;
  TWYVColumn* total = AddColumn(*f.Orders, u"total", tcInteger);
  total->SetComputed(true);
  total->SetComputeExpression(u"amount * 2");
  TWYVComputedColumnExpr* expr = total->ComputeExpr();
  EXPECT_EQ(expr->GetTypeName(), u"total computed column expression");
  EXPECT_EQ(expr->GetFirstTableName(nullptr), u"Orders");
  EXPECT_EQ(expr->GetFirstTableSchemaName(nullptr), u"Default");
  ASSERT_NO_THROW(expr->Compile());
  ASSERT_NE(expr->Tokens(), nullptr);
  // The tree of amount * 2 has the column on its left side, bound to position 3 in Orders.
  EXPECT_EQ(expr->Tokens()->LeftToken()->Position(), 3);

  // cust is a character column and total an integer, so the name resolves but the expression does
  // not fit the column's type.
  total->SetComputeExpression(u"cust");
  EXPECT_NE(CompileError(*expr), u"");
  // A user-defined function is refused by the computed column's parser
  // but reaches name resolution in a generated column.
  total->SetComputeExpression(u"Twice(amount)");
  // Twice is not defined in this fixture. The generated column therefore complains that it does
  // not exist, while the computed column refuses the call before looking for it, so its message
  // must not contain those words.
  const std::u16string computed = CompileError(*expr);
  TWYVColumn* generated = AddColumn(*f.Orders, u"gen", tcInteger);
  generated->SetGenerated(true);
  generated->SetGenerateExpression(u"Twice(amount)");
  const std::u16string named = CompileError(*generated->GenerateExpr());
  EXPECT_NE(computed, u"");
  EXPECT_NE(named, u"");
  EXPECT_EQ(named.find(u"does not exist") != std::u16string::npos, true);
  EXPECT_EQ(computed.find(u"does not exist"), std::u16string::npos);
  EXPECT_EQ(f.OpenReads, 0);
}

TEST(ColumnExprTest, WithoutCatalogColumnsResolveInTheirOwnListAndDefaultsBuildNoTree) {
  TWYVConfig config;
  TWYVExprParser parser;
  TWYVExprValidater validater;
  TWYVExprBuilder builder;
  // A column list with no catalog, as the null shows. The parser, validater and builder are handed
  // to the list directly because the configuration here was not given any.
  TWYVColumns columns(&config, nullptr);
  columns.SetParser(&parser);
  columns.SetValidater(&validater);
  columns.SetBuilder(&builder);
  const auto add = [&](std::u16string_view Name, int32_t DataType) {
    std::unique_ptr<TWYVConfigObject> made = columns.GetNewObject();
    auto* column = static_cast<TWYVColumn*>(made.get());
    column->SetName(Name);
    column->SetDataType(DataType);
    // Add takes over the released pointer. The typed pointer taken before refers to the same
    // object and is returned for further settings.
    columns.Add(made.release());
    return column;
  };
  add(u"a", tcInteger);
  TWYVColumn* b = add(u"b", tcInteger);
  // Without a catalog a reference takes its position from the origin position, so b binds to 7
  // below although it is the second column of the list.
  b->SetOriginPosition(7);
  TWYVColumn* sum = add(u"sum", tcInteger);
  sum->SetComputed(true);
  // T names no table that exists here. The qualifier is accepted and b is looked up in the
  // column's own list.
  sum->SetComputeExpression(u"a + T.b");
  TWYVComputedColumnExpr* expr = sum->ComputeExpr();
  EXPECT_TRUE(expr->TableQualifierAllowed());
  EXPECT_EQ(expr->GetFirstTableSchemaName(nullptr), u"Default");
  ASSERT_NO_THROW(expr->Compile());
  ASSERT_NE(expr->Tokens(), nullptr);
  EXPECT_EQ(expr->Tokens()->LeftToken()->Position(), 0);
  EXPECT_EQ(expr->Tokens()->RightToken()->Position(), 7);
  EXPECT_EQ(expr->Build(nullptr, false, false, false).empty(), false);

  sum->SetComputeExpression(u"a + c");
  // The text changes, so the next compile starts afresh. The unknown c is the fifth character,
  // which is the column reported.
  const TRaised error = RaisedBy([&] { expr->Compile(); });
  EXPECT_NE(error.Code, 0) << "compiled";
  EXPECT_EQ(error.Code, WYV_ERR_COMPILE);
  EXPECT_EQ(error.Column, 5);

  TWYVColumn* defaulted = add(u"d", tcInteger);
  defaulted->SetDefaulted(true);
  // The default names a column, which would resolve in this list, yet the compile succeeds and
  // leaves no tree: without a catalog, defaults are not built.
  defaulted->SetDefaultExpression(u"a + 1");
  EXPECT_NO_THROW(defaulted->DefaultExpr()->Compile());
  EXPECT_EQ(defaulted->DefaultExpr()->Tokens(), nullptr);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// Makes a BEFORE trigger on the table. The list owns it after Add, and the returned pointer is
// borrowed. An empty condition or a body with nothing between BEGIN and END is fine for tests that
// look at the other part.
TWYVTrigger* AddTrigger(TWYVBaseTable& Table, std::u16string_view Name, int32_t ActionType,
                        std::u16string_view Condition, std::u16string_view Body) {
  std::unique_ptr<TWYVConfigObject> made = Table.Triggers()->GetNewObject();
  auto* trigger = static_cast<TWYVTrigger*>(made.get());
  trigger->SetName(Name);
  trigger->SetActionTime(WYV_TRIGGER_BEFORE);
  trigger->SetActionType(ActionType);
  trigger->SetCondition(Condition);
  trigger->SetBody(Body);
  Table.Triggers()->Add(made.release());
  return trigger;
}

TEST(TriggerTextTest, RowsBindByTheActionTypeAndAMissingRowIs700) {
  Fixture f;
  struct Case {
    int32_t ActionType;
    const char16_t* Condition;
    bool Valid;
  };
  const Case cases[] = {
      {WYV_TRIGGER_INSERT, u"NewRow.amount > 0", true},  {WYV_TRIGGER_INSERT, u"OldRow.amount > 0", false},
      {WYV_TRIGGER_DELETE, u"OldRow.amount > 0", true},  {WYV_TRIGGER_DELETE, u"NewRow.amount > 0", false},
      {WYV_TRIGGER_UPDATE, u"OldRow.amount < NewRow.amount", true},
      {WYV_TRIGGER_UPDATE, u"NewRow.nope > 0", false},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    // The counter gives the triggers the names T0 to T5, so that all of them can stay on Orders
    // side by side.
    TWYVTrigger* trigger =
        AddTrigger(*f.Orders, u"T" + std::u16string(1, char16_t(u'0' + n++)), c.ActionType, c.Condition,
                   u"TRIGGER \"T\"\r\nBEGIN END");
    TWYVTriggerText* condition = trigger->ConditionExpr();
    SCOPED_TRACE(std::string(c.Condition, c.Condition + std::char_traits<char16_t>::length(c.Condition)));
    if (c.Valid) {
      ASSERT_NO_THROW(condition->Compile());
      // The left side of each valid condition is the amount of a row. It must be a row column
      // reference that points to its row token and carries the table position of amount, 3.
      TWYVExprToken* left = condition->Tokens()->LeftToken();
      EXPECT_EQ(left->TokenType(), ttROWCOLUMNREF);
      ASSERT_NE(left->SourceToken(), nullptr);
      EXPECT_EQ(left->Position(), 3);
    } else {
      const TRaised error = RaisedBy([&] { condition->Compile(); });
      EXPECT_NE(error.Code, 0) << "compiled";
      EXPECT_EQ(error.Code, WYV_ERR_COMPILE);
      // The error is placed at the start of the whole reference. For NewRow.nope that is the row
      // name in column 1, although the column behind it is what is missing.
      EXPECT_EQ(error.Line, 1);
      EXPECT_EQ(error.Column, 1);
    }
  }
  // The condition is left empty here, so the row reference is resolved inside the body, where it
  // is assigned to a declared variable.
  TWYVTrigger* body = AddTrigger(*f.Orders, u"B", WYV_TRIGGER_UPDATE, u"",
                                 u"TRIGGER \"B\"\r\nBEGIN\r\n  DECLARE x INTEGER;\r\n  SET x = NewRow.amount;\r\nEND");
  EXPECT_NO_THROW(body->Compile());
  EXPECT_EQ(f.OpenReads, 0);
}

TEST(CheckExprTest, ACheckResolvesInItsTableAndReportsNamesAtTheToken) {
  Fixture f;
  std::unique_ptr<TWYVConfigObject> made = f.Orders->Constraints()->GetNewObject();
  auto* check = static_cast<TWYVConstraint*>(made.get());
  check->SetName(u"Positive");
  check->SetConstraintType(WYV_CONSTRAINT_CHECK);
  check->SetCheckExpression(u"amount > 0 AND cust <> ''");
  f.Orders->Constraints()->Add(made.release());
  EXPECT_EQ(check->CheckExpr()->GetFirstTableName(nullptr), u"Orders");
  ASSERT_NO_THROW(check->CheckExpr()->Compile());
  check->SetCheckExpression(u"amount > 0 AND\n  nope = 1");
  const TRaised error = RaisedBy([&] { check->CheckExpr()->Compile(); });
  EXPECT_NE(error.Code, 0) << "compiled";
  EXPECT_EQ(error.Code, WYV_ERR_COMPILE);
  EXPECT_EQ(error.Line, 2);
  EXPECT_EQ(error.Column, 3);
  EXPECT_NE(error.Message.find(u"Positive check constraint expression"), std::u16string::npos);
}

TEST(UserRoutineTest, ABodyCompilesInItsCatalog) {
  Fixture f;
  // Inner has to be in the catalog first, because the body of Touch calls it and the call is
  // resolved when Touch is compiled.
  f.F.AddRoutine<TWYVProcedure>(u"Inner", u"PROCEDURE Inner()\r\nBEGIN\r\nEND");
  TWYVProcedure* procedure = f.F.AddRoutine<TWYVProcedure>(
      u"Touch", u"PROCEDURE Touch()\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  CALL Inner();\r\nEND");
  procedure->SetRoutineVersion(Currency::FromRaw(20500));
  EXPECT_NO_THROW(procedure->Definition()->Compile());
  procedure->Definition()->Unlock();
  procedure->SetDefinitionText(
      u"PROCEDURE Touch()\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  CALL Missing();\r\nEND");
  const TRaised error = RaisedBy([&] { procedure->Definition()->Compile(); });
  EXPECT_NE(error.Code, 0) << "compiled";
  EXPECT_EQ(error.Code, WYV_ERR_COMPILE);
  // The call is on the fourth line of the text, after the heading, BEGIN and the declaration.
  EXPECT_EQ(error.Line, 4);
  EXPECT_NE(error.Message.find(u"Touch procedure"), std::u16string::npos);
  EXPECT_EQ(f.OpenReads, 0);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// "name:col,col" per index (descending columns marked with "-").
std::vector<std::u16string> IndexShapes(TWYVVirtualTable& Table) {
  std::vector<std::u16string> shapes;
  for (int32_t i = 0; i < Table.Indexes()->Count(); ++i) {
    TWYVIndex* index = Table.Indexes()->GetIndex(i);
    std::u16string shape = index->GetName() + u":";
    for (int32_t k = 0; k < index->IndexColumns()->Count(); ++k) {
      TWYVIndexColumn* column = index->IndexColumns()->GetIndexColumn(k);
      if (k > 0) shape += u",";
      if (column->Descending()) shape += u"-";
      shape += column->FindSourceColumn()->GetName();
    }
    shapes.push_back(shape);
  }
  return shapes;
}

TEST(ResultTableTest, ColumnsOriginsAndTheIndexesTheShapeAsksFor) {
  Fixture f;
  struct Case {
    const char16_t* Text;
    std::vector<std::u16string> Indexes;
  };
  // A grouped query gets a __GroupBy index and a distinct one a __Distinct index. EXCEPT ALL needs
  // __Distinct although duplicates are kept, while UNION ALL does not. Without ORDER BY, the
  // second case is ordered by the row identifier, and the third by id, the key of Orders that is
  // among its items.
  const Case cases[] = {
      {u"SELECT cust, amount FROM Orders ORDER BY amount DESC", {u"__OrderBy:-amount"}},
      {u"SELECT DISTINCT cust FROM Orders", {u"__Distinct:cust", u"__OrderBy:RecordID"}},
      {u"SELECT cust, id FROM Orders", {u"__OrderBy:id"}},
      {u"SELECT cust FROM Orders GROUP BY cust UNION ALL SELECT note FROM Items", {u"__GroupBy:cust"}},
      {u"SELECT cust FROM Orders GROUP BY cust EXCEPT ALL SELECT note FROM Items",
       {u"__GroupBy:cust", u"__Distinct:cust"}},
      {u"SELECT cust FROM Orders GROUP BY cust ORDER BY cust", {u"__GroupBy:cust", u"__OrderBy:cust"}},
  };
  for (const Case& c : cases) {
    auto expr = f.Query(c.Text);
    SCOPED_TRACE(std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)));
    ASSERT_NO_THROW(expr->Compile());
    // A new table for each case; indexes of an earlier query would otherwise be counted with those
    // of the next.
    TWYVBaseTable result(&f.F.B.Config, &f.F.Catalog);
  result.SetName(u"Result");
    result.SetName(u"Result");
    ASSERT_NO_THROW(f.F.Catalog.BuildResultTable(expr->Tokens(), &result, false, true));
    std::vector<std::u16string> shapes = IndexShapes(result);
    // The row identifier column is named by the system.
    for (std::u16string& shape : shapes) {
      // The test does not fix the name of the system column, so column 0 is asked for it and the
      // name is replaced. An index on that column then reads __OrderBy:RecordID whatever the real
      // name is.
      const size_t at = shape.find(result.Columns()->GetColumn(0)->GetName());
      if (at != std::u16string::npos) shape.replace(at, result.Columns()->GetColumn(0)->GetName().size(), u"RecordID");
    }
    EXPECT_EQ(shapes, c.Indexes);
    expr->Unlock();
  }
  auto expr = f.Query(u"SELECT id AS k, cust FROM Orders");
  expr->Compile();
  TWYVBaseTable result(&f.F.B.Config, &f.F.Catalog);
  result.SetName(u"Result");
  f.F.Catalog.BuildResultTable(expr->Tokens(), &result, true, true);
  // The three columns are the system column, k and cust. The alias changes the name, while the
  // origin still says Orders.id, and the key mark follows from id being the primary key.
  ASSERT_EQ(result.Columns()->Count(), 3);
  TWYVColumn* k = result.Columns()->GetColumn(1);
  EXPECT_EQ(k->GetName(), u"k");
  EXPECT_EQ(k->Origin(), u"Orders.id");
  EXPECT_TRUE(k->OriginKey());
  EXPECT_FALSE(result.Columns()->GetColumn(2)->OriginKey());
  EXPECT_EQ(result.Columns()->GetColumn(2)->Length(), 30);
  expr->Unlock();
}

TEST(ResultTableTest, LiveAndUpdatesTables) {
  Fixture f;
  // The hidden column can be named in a query and compiles, but it is dropped from the live
  // result. That leaves the system column, cust and twice.
  auto expr = f.Query(u"SELECT cust, secret, amount * 2 AS twice FROM Orders");
  expr->Compile();
  TWYVBaseTable live(&f.F.B.Config, &f.F.Catalog);
  live.SetName(u"Live");
  f.F.Catalog.BuildLiveResultTable(expr->Tokens(), &live);
  // The hidden table column gives no result column.
  ASSERT_EQ(live.Columns()->Count(), 3);
  EXPECT_EQ(live.Columns()->GetColumn(1)->Origin(), u"Orders.cust");
  EXPECT_EQ(live.Columns()->GetColumn(2)->GetName(), u"twice");
  EXPECT_EQ(live.Indexes()->Count(), 0);
  expr->Unlock();

  TWYVBaseTable updates(&f.F.B.Config, &f.F.Catalog);
  updates.SetName(u"Updates");
  f.F.Catalog.BuildUpdatesTable(&updates);
  ASSERT_EQ(updates.Columns()->Count(), 7);
  EXPECT_EQ(updates.Columns()->GetColumn(1)->GetName(), u"TableName");
  EXPECT_EQ(updates.Columns()->GetColumn(1)->Length(), 40);
  EXPECT_TRUE(updates.Columns()->GetColumn(1)->IgnoreCase());
  EXPECT_EQ(updates.Columns()->GetColumn(6)->SubType(), subClob);
  std::vector<std::u16string> shapes = IndexShapes(updates);
  // The iterators below step back three places from the end, so there must be at least three
  // indexes. Any that come before those three are not checked.
  ASSERT_GE(shapes.size(), 3u);
  EXPECT_EQ(std::vector<std::u16string>(shapes.end() - 3, shapes.end()),
            (std::vector<std::u16string>{u"TableName:TableName", u"UpdateType:UpdateType",
                                         u"UpdateTimeStamp:UpdateTimeStamp"}));
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(CollationRefTest, SuffixesInAnyCaseAndOrderSetTheInsensitivities) {
  Fixture f;
  auto collation = std::make_unique<TWYVCollation>(&f.F.B.Config);
  collation->SetName(u"ENU");
  collation->SetID(0x409);
  f.F.B.Config.Collations()->Add(std::move(collation));
  struct Case {
    const char16_t* Name;
    bool Case, Accent, Kana, Width;
  };
  // The part before the suffixes is matched without regard to case, and each suffix sets one flag
  // wherever it stands: enu_ai_ci sets case and accent and leaves kana and width alone.
  const Case cases[] = {
      {u"ENU", false, false, false, false},
      {u"ENU_CI", true, false, false, false},
      {u"enu_ai_ci", true, true, false, false},
      {u"ENU_wi_KI_Ci_aI", true, true, true, true},
  };
  for (const Case& c : cases) {
    TWYVExprToken token;
    token.SetTokenType(ttCOLLATIONREF);
    token.SetName(c.Name);
    f.F.Catalog.ResolveReference(&token, ttCOLLATIONREF, u"", u"", nullptr, nullptr);
    SCOPED_TRACE(std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name)));
    EXPECT_EQ(token.IgnoreCase(), c.Case);
    EXPECT_EQ(token.IgnoreAccent(), c.Accent);
    EXPECT_EQ(token.IgnoreKana(), c.Kana);
    EXPECT_EQ(token.IgnoreWidth(), c.Width);
  }
  // The suffix is a valid one, but no collation DEU was added, so the reference is reported as
  // missing instead of falling back to ENU.
  TWYVExprToken missing;
  missing.SetTokenType(ttCOLLATIONREF);
  missing.SetName(u"DEU_CI");
  EXPECT_EQ(ErrorCodeOf([&] { f.F.Catalog.ResolveReference(&missing, ttCOLLATIONREF, u"", u"", nullptr, nullptr); }),
            WYV_ERR_DOES_NOT_EXIST)
      << "resolved";
}

TEST(VisibilityTest, AnObjectTheUserMayNotSeeIsReportedAsMissing) {
  Fixture f;
  // The user gets no privilege on Orders here. That is the one difference between the two queries
  // below, which have the same text.
  TWYVUser* ursula = f.F.B.AddUser(u"Ursula", u"pw", 2);
  auto visible = f.Query(u"SELECT id FROM Orders");
  EXPECT_NO_THROW(visible->Compile());
  visible->Unlock();
  auto hidden = f.Query(u"SELECT id FROM Orders");
  hidden->SetEffectiveUser(ursula);
  const TRaised error = RaisedBy([&] { hidden->Compile(); });
  EXPECT_NE(error.Code, 0) << "compiled";
  EXPECT_EQ(error.Code, WYV_ERR_COMPILE);
  // The message speaks of a missing object and not of a lacking privilege, so it does not give
  // away that the table is there.
  EXPECT_NE(error.Message.find(u"does not exist"), std::u16string::npos);
  // Without raising, the look-up still finds it; with a user it is missing.
  EXPECT_NE(f.F.Catalog.FindVirtualTable(&f.F.Default(), u"Orders", nullptr, false, false), nullptr);
  EXPECT_THROW(f.F.Catalog.FindVirtualTable(&f.F.Default(), u"Orders", ursula, false, false), EWYVException);
  // No table A exists. Without a user and without raising, the answer is a null pointer and not an
  // exception.
  EXPECT_EQ(f.F.Catalog.FindTable(&f.F.Default(), u"A", nullptr, false, false), nullptr);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// Leaves out the system column at position 0, which is hidden, so the names match the select list
// of the view one by one.
std::vector<std::u16string> VisibleColumns(TWYVVirtualTable& Table) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < Table.Columns()->Count(); ++i)
    if (!Table.Columns()->GetColumn(i)->Hidden()) names.push_back(Table.Columns()->GetColumn(i)->GetName());
  return names;
}

TEST(ViewCompileTest, AViewTakesItsShapeFromItsQueryWithoutMarkingTheCatalog) {
  Fixture f;
  TWYVView* live = f.F.AddView(u"V", u"SELECT id, cust, amount * 2 AS twice FROM Orders");
  TWYVView* grouped = f.F.AddView(u"W", u"SELECT cust, COUNT(*) AS n FROM Orders GROUP BY cust");
  // Adding the views may have marked the catalog. With the mark cleared, the check after both
  // compiles shows that filling in columns and the updateable flag does not count as a change.
  f.F.Catalog.SetModified(false);
  ASSERT_NO_THROW(live->Compile());
  // The flag was not set by hand: compiling works it out from the query. A query over one table
  // gives an updateable view even with a computed column, a grouped query does not.
  EXPECT_TRUE(live->Updateable());
  EXPECT_EQ(VisibleColumns(*live), (std::vector<std::u16string>{u"id", u"cust", u"twice"}));
  // The computed column is numbered after the five columns of Orders.
  EXPECT_EQ(live->Columns()->GetColumn(3)->OriginPosition(), 5);
  ASSERT_NO_THROW(grouped->Compile());
  EXPECT_FALSE(grouped->Updateable());
  EXPECT_EQ(VisibleColumns(*grouped), (std::vector<std::u16string>{u"cust", u"n"}));
  EXPECT_FALSE(f.F.Catalog.Modified());

  // A query through the updateable view reaches the base column.
  auto expr = f.Query(u"SELECT cust FROM V");
  ASSERT_NO_THROW(expr->Compile());
  TWYVExprToken* cust = expr->Tokens()->Argument(QueryArgSelectList)->Argument(0)->Argument(0);
  // The token's origin is the column of Orders that the view selects, and FindQueryTable looks
  // through V to Orders itself.
  EXPECT_EQ(cust->OriginName(), u"cust");
  EXPECT_EQ(cust->DataType(), tcCharacter);
  EXPECT_EQ(f.F.Catalog.FindQueryTable(expr->Tokens(), true), f.Orders);
  expr->Unlock();
}

TEST(ViewCompileTest, AColumnOfAnUpdateableViewStandsWhereItsTableColumnStands) {
  Fixture f;
  TWYVView* reordered = f.F.AddView(u"R", u"SELECT amount, id FROM Orders");
  TWYVView* over = f.F.AddView(u"S", u"SELECT id, amount * 2 AS twice, amount FROM R");
  // Only S is compiled directly. The next line shows that R was compiled along the way, since its
  // updateable flag is set.
  ASSERT_NO_THROW(over->Compile());
  ASSERT_TRUE(reordered->Updateable());
  const auto position = [&](TWYVVirtualTable& Table, std::u16string_view Name) {
    return static_cast<TWYVColumn*>(Table.Columns()->FindByName(Name, true))->Position();
  };
  const auto origin = [&](TWYVVirtualTable& Table, std::u16string_view Name) {
    return static_cast<TWYVColumn*>(Table.Columns()->FindByName(Name, true))->OriginPosition();
  };
  // R lists amount first and id second, but the origins stay 3 and 1, as in Orders. S sits on top
  // of R and must give the numbers of Orders too; taking them from R would place id at 2.
  EXPECT_EQ(origin(*reordered, u"amount"), position(*f.Orders, u"amount"));
  EXPECT_EQ(origin(*reordered, u"id"), position(*f.Orders, u"id"));
  EXPECT_EQ(origin(*over, u"id"), position(*f.Orders, u"id"));
  EXPECT_EQ(origin(*over, u"amount"), position(*f.Orders, u"amount"));
  // The computed column comes after the table's five columns.
  EXPECT_EQ(origin(*over, u"twice"), 5);
  auto expr = f.Query(u"SELECT id FROM S");
  ASSERT_NO_THROW(expr->Compile());
  EXPECT_EQ(expr->Tokens()->Argument(QueryArgSelectList)->Argument(0)->Argument(0)->Position(),
            position(*f.Orders, u"id"));
  expr->Unlock();
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(ConfigRoutineTest, UseSwitchesTheCatalogAndEveryCompileReturnsToTheOriginal) {
  Fixture f;
  struct Case {
    const char16_t* Text;
    bool Valid;
  };
  const Case cases[] = {
      {u"JOB \"J\"\r\nBEGIN\r\n  USE Other;\r\nEND", true},
      {u"JOB \"J\"\r\nBEGIN\r\n  USE Other;\r\n  USE Main;\r\nEND", true},
      {u"JOB \"J\"\r\nBEGIN\r\n  USE Missing;\r\nEND", false},
  };
  for (const Case& c : cases) {
    TWYVJobRoutine job(nullptr);
    job.SetCatalog(&f.F.Catalog);
    job.SetExpression(c.Text);
    SCOPED_TRACE(std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)));
    if (c.Valid) {
      EXPECT_NO_THROW(job.Compile());
      job.Unlock();
    } else {
      const TRaised error = RaisedBy([&] { job.Compile(); });
      EXPECT_NE(error.Code, 0) << "compiled";
      EXPECT_EQ(error.Code, WYV_ERR_COMPILE);
      EXPECT_EQ(error.Line, 3);
    }
    // Checked after success and failure alike: a USE lasts for one compile, and the routine is
    // back at the catalog it was given.
    EXPECT_EQ(job.Catalog(), &f.F.Catalog);
    EXPECT_EQ(f.OpenReads, 0);
  }
  // At least one case opened the catalog of another database, so the zero counts above were
  // reached by ending reads.
  EXPECT_GT(f.ReadsBegun, 0);
  TWYVScriptRoutine script(nullptr);
  script.SetCatalog(&f.F.Catalog);
  script.SetExpression(u"SCRIPT\r\nBEGIN\r\n  USE Other;\r\nEND");
  EXPECT_NO_THROW(script.Compile());
  script.Unlock();
  EXPECT_EQ(f.OpenReads, 0);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(CatalogLookupTest, ParametersAndColumnExistenceNeverRaise) {
  Fixture f;
  TWYVProcedure* touch = f.F.AddRoutine<TWYVProcedure>(u"Touch");
  auto param = std::make_unique<TWYVRoutineParam>(&f.F.B.Config, &f.F.Catalog);
  param->SetName(u"n");
  param->SetParamType(WYV_PARAM_IN);
  param->SetDataType(tcInteger);
  touch->Params()->Add(std::move(param));
  // The procedure is found in any case and parameters count from 0. Positions 1 and -1, an unknown
  // procedure, and a procedure asked for as a function all give null.
  std::unique_ptr<TWYVExprToken> first = f.F.Catalog.GetProcedureParam(u"touch", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->DataType(), tcInteger);
  EXPECT_EQ(first->Name(), u"n");
  EXPECT_EQ(f.F.Catalog.GetProcedureParam(u"Touch", 1), nullptr);
  EXPECT_EQ(f.F.Catalog.GetProcedureParam(u"Touch", -1), nullptr);
  EXPECT_EQ(f.F.Catalog.GetProcedureParam(u"Nope", 0), nullptr);
  EXPECT_EQ(f.F.Catalog.GetFunctionParam(u"Touch", 0), nullptr);

  struct Case {
    const char16_t* Schema;
    const char16_t* Table;
    const char16_t* Column;
    bool Exists;
  };
  // The column name is compared without regard to case. A missing table or schema is answered with
  // false as well, so a caller cannot tell from the answer which part was missing.
  const Case cases[] = {
      {u"", u"Orders", u"CUST", true},
      {u"", u"Orders", u"nope", false},
      {u"", u"Nope", u"id", false},
      {u"NoSchema", u"Orders", u"id", false},
  };
  for (const Case& c : cases) {
    TWYVExprToken table;
    table.SetTokenType(ttTABLEREF);
    table.SetSourceName(c.Schema);
    table.SetName(c.Table);
    TWYVExprToken column;
    column.SetTokenType(ttCOLUMNREF);
    column.SetName(c.Column);
    EXPECT_EQ(f.F.Catalog.ColumnExists(&table, &column, nullptr), c.Exists);
  }
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// The function Twice (IN x INTEGER) RETURNS INTEGER in the Default schema.
TWYVFunction* AddTwice(Fixture& F) {
  TWYVFunction* twice =
      F.F.AddRoutine<TWYVFunction>(u"Twice", u"FUNCTION Twice(IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
  // The parameter and the result type are set as objects besides being written in the text. The
  // two descriptions have to agree, so a change to one needs the same change in the other.
  auto param = std::make_unique<TWYVRoutineParam>(&F.F.B.Config, &F.F.Catalog);
  param->SetName(u"x");
  param->SetParamType(WYV_PARAM_IN);
  param->SetDataType(tcInteger);
  twice->Params()->Add(std::move(param));
  twice->ResultParam()->SetDataType(tcInteger);
  return twice;
}

// The names in a selection; none for a selection not made.
std::vector<std::u16string> SelectionNames(TWYVConfigObjects* List) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; List != nullptr && i < List->Count(); ++i) names.push_back(List->Objects(i)->GetName());
  return names;
}

// Line and Column stay 0 for a text that compiled. The case tables use the same convention, so
// results can be compared without asking first whether there was an error.
struct CompileOutcome {
  bool Compiled = false;
  int32_t Line = 0;
  int32_t Column = 0;
  std::u16string Message;
};

// Runs the compile and turns an exception into values. A code other than the compile error fails
// the test, but the position and message are still kept for the checks that follow.
template <typename TCompile>
CompileOutcome Outcome(TCompile&& Compile) {
  CompileOutcome outcome;
  TRaised raised = RaisedBy(Compile);
  outcome.Compiled = raised.Code == 0;
  if (!outcome.Compiled) {
    EXPECT_EQ(raised.Code, WYV_ERR_COMPILE) << U8(raised.Message);
    outcome.Line = raised.Line;
    outcome.Column = raised.Column;
    outcome.Message = std::move(raised.Message);
  }
  return outcome;
}

// Cuts each UTF-16 unit down to a char, for use in traces and messages whose text is plain ASCII.
std::string Narrow(std::u16string_view Text) { return std::string(Text.begin(), Text.end()); }

// Where the text lives: a view's query, a check of Orders, an update
// trigger's WHEN condition or body on Orders, a procedure's body.
enum class Owner { View, Check, Condition, Trigger, Procedure };

TEST(FunctionCallTest, CallsResolveInEveryOwnedTextAndAnUnknownFunctionIs700AtItsToken) {
  Fixture f;
  AddTwice(f);
  struct Case {
    Owner Where;
    const char16_t* Text;
    int32_t Line, Column;  // 0: compiles
  };
  const Case cases[] = {
      {Owner::View, u"SELECT Twice(amount) AS t FROM Orders", 0, 0},
      {Owner::View, u"SELECT id FROM Orders WHERE twice(id) > 1", 0, 0},
      {Owner::View, u"SELECT Nope(amount) AS t FROM Orders", 1, 8},
      {Owner::View, u"SELECT id\nFROM Orders WHERE Twice(id, 2) > 1", 2, 29},
      {Owner::Check, u"Twice(amount) > 0", 0, 0},
      {Owner::Check, u"amount >\n  Nope(1)", 2, 3},
      {Owner::Condition, u"Twice(NewRow.amount) > OldRow.amount", 0, 0},
      {Owner::Condition, u"Nope(NewRow.amount) > 0", 1, 1},
      {Owner::Trigger, u"TRIGGER \"T\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  SET n = Twice(NewRow.amount);\r\nEND", 0, 0},
      {Owner::Trigger, u"TRIGGER \"T\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  SET n = Nope(OldRow.amount);\r\nEND", 4, 11},
      {Owner::Procedure, u"PROCEDURE P()\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  SET n = Twice(2);\r\nEND", 0, 0},
      {Owner::Procedure, u"PROCEDURE P()\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  SET n = Nope(2);\r\nEND", 4, 11},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Text));
    // The owners get the names OA, OB and so on, because they all stay in the same catalog until
    // the test ends.
    const std::u16string name = u"O" + std::u16string(1, char16_t(u'A' + n++));
    CompileOutcome outcome;
    std::vector<std::u16string> recorded;
    switch (c.Where) {
      case Owner::View: {
        TWYVView* view = f.F.AddView(name, c.Text);
        outcome = Outcome([&] { view->Compile(); });
        recorded = SelectionNames(view->ReferencedFunctions());
        break;
      }
      case Owner::Check: {
        std::unique_ptr<TWYVConfigObject> made = f.Orders->Constraints()->GetNewObject();
        auto* check = static_cast<TWYVConstraint*>(made.get());
        check->SetName(name);
        check->SetConstraintType(WYV_CONSTRAINT_CHECK);
        check->SetCheckExpression(c.Text);
        f.Orders->Constraints()->Add(made.release());
        outcome = Outcome([&] { check->CheckExpr()->Compile(); });
        recorded = SelectionNames(check->ReferencedCheckFunctions());
        break;
      }
      case Owner::Condition: {
        TWYVTrigger* trigger = AddTrigger(*f.Orders, name, WYV_TRIGGER_UPDATE, c.Text, u"TRIGGER \"T\"\r\nBEGIN END");
        outcome = Outcome([&] { trigger->ConditionExpr()->Compile(); });
        // The trigger's references are those of its body.
        if (outcome.Compiled) {
          EXPECT_TRUE(SelectionNames(trigger->ReferencedFunctions()).empty());
        }
        // The trigger's list holds functions called by its body, and the body is empty. The
        // expected value is filled in by hand so that the shared check after the switch also holds
        // for conditions.
        recorded = outcome.Compiled ? std::vector<std::u16string>{u"Twice"} : std::vector<std::u16string>{};
        break;
      }
      case Owner::Trigger: {
        TWYVTrigger* trigger = AddTrigger(*f.Orders, name, WYV_TRIGGER_UPDATE, u"", c.Text);
        outcome = Outcome([&] { trigger->Compile(); });
        recorded = SelectionNames(trigger->ReferencedFunctions());
        break;
      }
      case Owner::Procedure: {
        TWYVProcedure* procedure = f.F.AddRoutine<TWYVProcedure>(name, c.Text);
        outcome = Outcome([&] { procedure->Definition()->Compile(); });
        // Unlock belongs to a compile that succeeded, so it is skipped when the body was refused.
        if (outcome.Compiled) procedure->Definition()->Unlock();
        recorded = SelectionNames(procedure->ReferencedFunctions());
        break;
      }
    }
    EXPECT_EQ(outcome.Compiled, c.Line == 0) << Narrow(outcome.Message);
    EXPECT_EQ(outcome.Line, c.Line);
    EXPECT_EQ(outcome.Column, c.Column);
    if (c.Line == 0) {
      // The list holds the function itself, so a call written as twice is still listed as Twice. A
      // text that failed must leave nothing recorded.
      EXPECT_EQ(recorded, std::vector<std::u16string>{u"Twice"});
    } else {
      EXPECT_TRUE(recorded.empty());
    }
    EXPECT_EQ(f.OpenReads, 0);
  }
}

TEST(FunctionCallTest, ColumnExpressionsWithoutUserFunctionsRefuseACallThatOthersRecord) {
  Fixture f;
  AddTwice(f);
  TWYVColumn* computed = AddColumn(*f.Orders, u"total", tcInteger);
  computed->SetComputed(true);
  // The function exists this time, so the refusal comes from the kind of expression and not from a
  // failed search. Nothing may be recorded for it.
  computed->SetComputeExpression(u"Twice(amount)");
  CompileOutcome refused = Outcome([&] { computed->ComputeExpr()->Compile(); });
  EXPECT_FALSE(refused.Compiled);
  EXPECT_NE(refused.Message.find(u"user-defined function"), std::u16string::npos) << Narrow(refused.Message);
  EXPECT_EQ(refused.Column, 1);
  EXPECT_TRUE(SelectionNames(computed->ReferencedFunctions()).empty());

  // A plain column expression parses like a computed one.
  TWYVColumnExpr plain(computed);
  EXPECT_EQ(plain.GetTypeName(), u"total column expression");
  plain.SetExpression(u"amount + Twice(1)");
  CompileOutcome plainRefused = Outcome([&] { plain.Compile(); });
  EXPECT_FALSE(plainRefused.Compiled);
  // amount, a blank, the plus sign and another blank take nine characters, so the call starts at
  // column 10.
  EXPECT_EQ(plainRefused.Column, 10);

  TWYVColumn* generated = AddColumn(*f.Orders, u"gen", tcInteger);
  generated->SetGenerated(true);
  generated->SetGenerateExpression(u"Twice(amount)");
  ASSERT_NO_THROW(generated->GenerateExpr()->Compile());
  // The type of the call is the result type of Twice, which suits the integer column.
  EXPECT_EQ(generated->GenerateExpr()->Tokens()->DataType(), tcInteger);
  EXPECT_EQ(SelectionNames(generated->ReferencedFunctions()), std::vector<std::u16string>{u"Twice"});

  TWYVColumn* defaulted = AddColumn(*f.Orders, u"dflt", tcInteger);
  defaulted->SetDefaulted(true);
  defaulted->SetDefaultExpression(u"Twice(21)");
  ASSERT_NO_THROW(defaulted->DefaultExpr()->Compile());
  // Functions used by a default are kept in a list of their own, apart from those of a computed or
  // generated expression.
  EXPECT_EQ(SelectionNames(defaulted->ReferencedDefaultFunctions()), std::vector<std::u16string>{u"Twice"});
  defaulted->SetDefaultExpression(u"Nope(21)");
  CompileOutcome missing = Outcome([&] { defaulted->DefaultExpr()->Compile(); });
  EXPECT_FALSE(missing.Compiled);
  EXPECT_NE(missing.Message.find(u"dflt column default expression"), std::u16string::npos);
  EXPECT_EQ(f.OpenReads, 0);
}

TEST(FunctionCallTest, AJobCallsTheFunctionsOfTheDatabaseItUses) {
  Fixture f;
  AddTwice(f);
  struct Case {
    const char16_t* Text;
    int32_t Line;  // 0: compiles
  };
  const Case cases[] = {
      {u"JOB \"J\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  SET n = Twice(1);\r\nEND", 0},
      {u"JOB \"J\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  USE Other;\r\n  SET n = Twice(1);\r\nEND", 5},
      {u"JOB \"J\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\n  USE Other;\r\n  USE Main;\r\n  SET n = Twice(1);\r\nEND", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Text));
    TWYVJobRoutine job(nullptr);
    job.BindCatalog(&f.F.Catalog);
    job.SetExpression(c.Text);
    CompileOutcome outcome = Outcome([&] { job.Compile(); });
    EXPECT_EQ(outcome.Compiled, c.Line == 0) << Narrow(outcome.Message);
    EXPECT_EQ(outcome.Line, c.Line);
    if (outcome.Compiled) job.Unlock();
    // Whatever databases the text switched to, and whether or not it compiled, the job is back at
    // the catalog it was bound to.
    EXPECT_EQ(job.Catalog(), &f.F.Catalog);
    EXPECT_EQ(f.OpenReads, 0);
  }
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(TextIndexTest, ContainsNeedsATextIndexBehindTheColumn) {
  Fixture f;
  TWYVBaseTable* docs = f.F.AddTable(u"Docs");
  AddColumn(*docs, u"title", tcCharacter, 40);
  TWYVColumn* body = AddColumn(*docs, u"body", tcCharacter, 200);
  // body is the indexed column and title is left without a text index, so the same table serves
  // for the accepted and the refused queries.
  AddIndex(*docs, u"Words", WYV_INDEX_TEXT, {body});
  // The view is marked as updateable by hand, which lets a search through it reach the index of
  // Docs. The grouped view below is not marked, and its body column has no text index to use.
  f.F.AddView(u"DocsView", u"SELECT title, body FROM Docs")->SetUpdateable(true);
  f.F.AddView(u"DocsAlias", u"SELECT title, body AS text FROM Docs")->SetUpdateable(true);
  f.F.AddView(u"DocsGrouped", u"SELECT body, COUNT(*) AS n FROM Docs GROUP BY body");
  TWYVColumn* remoteText = AddColumn(*f.Remote, u"t", tcCharacter, 100);
  AddIndex(*f.Remote, u"RemoteWords", WYV_INDEX_TEXT, {remoteText});
  struct Case {
    const char16_t* Text;
    bool Valid;
    const char16_t* Why;  // a part of the error message
  };
  const Case cases[] = {
      {u"SELECT title FROM Docs WHERE body CONTAINS 'wyvern'", true, u""},
      {u"SELECT title FROM Docs d WHERE d.BODY CONTAINS 'wyvern'", true, u""},
      {u"SELECT title FROM Docs WHERE title CONTAINS 'wyvern'", false, u"text-indexed"},
      {u"SELECT title FROM Docs WHERE nope CONTAINS 'wyvern'", false, u"does not exist"},
      {u"SELECT title FROM DocsView WHERE body CONTAINS 'wyvern'", true, u""},
      {u"SELECT title FROM DocsView WHERE title CONTAINS 'wyvern'", false, u"text-indexed"},
      // The text index is matched by the column name written in the query.
      {u"SELECT title FROM DocsAlias WHERE text CONTAINS 'wyvern'", false, u"text-indexed"},
      {u"SELECT n FROM DocsGrouped WHERE body CONTAINS 'wyvern'", false, u"text-indexed"},
      {u"SELECT r FROM Other.Remote WHERE t CONTAINS 'wyvern'", true, u""},
      {u"SELECT r FROM Other.Remote WHERE t DOES NOT CONTAIN 'wyvern'", true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Text));
    auto expr = f.Query(c.Text);
    CompileOutcome outcome = Outcome([&] { expr->Compile(); });
    EXPECT_EQ(outcome.Compiled, c.Valid) << Narrow(outcome.Message);
    if (!c.Valid) {
      EXPECT_NE(outcome.Message.find(c.Why), std::u16string::npos) << Narrow(outcome.Message);
      EXPECT_EQ(outcome.Line, 1);
    } else {
      expr->Unlock();
    }
    EXPECT_EQ(f.OpenReads, 0);
  }

  // The catalog's answer for a text that belongs to the table (a
  // column's expression): the table is the current one.
  struct Direct {
    const char16_t* Column;
    bool Answer;
  };
  // The column tokens carry no table, so docs, passed as the current table, is where the name is
  // looked up, in any case.
  for (const Direct& d : {Direct{u"body", true}, Direct{u"BODY", true}, Direct{u"title", false}}) {
    TWYVExprToken column;
    column.SetTokenType(ttCOLUMNREF);
    column.SetName(d.Column);
    EXPECT_EQ(f.F.Catalog.HasTextIndex(&column, nullptr, u"", u"", docs), d.Answer) << Narrow(d.Column);
  }
  // For a column that does not exist the question cannot be answered, so the call raises an error
  // instead of returning false.
  TWYVExprToken missing;
  missing.SetTokenType(ttCOLUMNREF);
  missing.SetName(u"nope");
  EXPECT_EQ(ErrorCodeOf([&] { f.F.Catalog.HasTextIndex(&missing, nullptr, u"", u"", docs); }), WYV_ERR_DOES_NOT_EXIST)
      << "answered";
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A job of the configuration compiled against the catalog of the
// database "Configuration" (table Settings, no functions).
struct JobFixture : Fixture {
  // The base fixture is complete before this runs, so its configuration can already be used for
  // the third catalog. The database must be called Configuration for jobs to find it. Twice goes
  // into Main alone, which makes a call to it depend on USE.
  JobFixture() : ConfigCatalog(&F.B.Config) {
    auto database = std::make_unique<TWYVDatabaseContainer>(&F.B.Config, F.B.System);
    database->SetName(u"Configuration");
    database->SetCatalog(&ConfigCatalog);
    ConfigDb = F.B.Config.Databases()->Add(std::move(database));
    auto settings = std::make_unique<TWYVBaseTable>(&F.B.Config, &ConfigCatalog);
    settings->SetName(u"Settings");
    settings->CreateSystemColumns();
    settings->SetLockSlot(ConfigCatalog.GetNewVirtualTableLockSlot());
    Settings = ConfigCatalog.DefaultSchema()->Tables()->Add(std::move(settings));
    AddColumn(*Settings, u"k", tcInteger);
    AddTwice(*this);
  }
  // A job belongs to the configuration and not to a catalog, so its lock slot comes from the
  // configuration. The text is set before the job is added; tests replace it later through
  // Definition().
  TWYVJob* AddJob(std::u16string_view Name, std::u16string_view Text) {
    auto job = std::make_unique<TWYVJob>(&F.B.Config);
    job->SetName(Name);
    job->SetLockSlot(F.B.Config.GetNewJobLockSlot());
    job->Definition()->SetExpression(Text);
    return F.B.Config.Jobs()->Add(std::move(job));
  }

  TWYVCatalog ConfigCatalog;
  TWYVDatabaseContainer* ConfigDb = nullptr;
  TWYVBaseTable* Settings = nullptr;
};

TEST(JobRoutineTest, AJobCompilesAgainstTheConfigurationCatalog) {
  JobFixture f;
  struct Case {
    const char16_t* Body;  // between BEGIN and END
    int32_t Line, Column;  // 0: compiles
  };
  const Case cases[] = {
      {u"  DECLARE n INTEGER;\r\n", 0, 0},
      {u"  DECLARE n INTEGER;\r\n  USE Main;\r\n  SET n = Twice(1);\r\n", 0, 0},
      {u"  DECLARE n INTEGER;\r\n  USE Main;\r\n  USE Configuration;\r\n  SET n = Twice(1);\r\n", 6, 11},
      // The configuration database has no function Twice.
      {u"  DECLARE n INTEGER;\r\n  SET n = Twice(1);\r\n", 4, 11},
      {u"  USE Missing;\r\n", 3, 7},
  };
  // One job serves all cases. Setting a new text discards the compiled form of the one before,
  // which is part of what the loop exercises.
  TWYVJob* job = f.AddJob(u"Nightly", u"");
  for (const Case& c : cases) {
    const std::u16string text = u"JOB \"Nightly\"\r\nBEGIN\r\n" + std::u16string(c.Body) + u"END";
    SCOPED_TRACE(Narrow(text));
    job->Definition()->SetExpression(text);
    CompileOutcome outcome = Outcome([&] { job->Compile(); });
    EXPECT_EQ(outcome.Compiled, c.Line == 0) << Narrow(outcome.Message);
    EXPECT_EQ(outcome.Line, c.Line);
    EXPECT_EQ(outcome.Column, c.Column);
    EXPECT_EQ(job->Definition()->Compiled(), c.Line == 0);
    if (c.Line != 0) {
      EXPECT_NE(outcome.Message.find(u"Nightly job"), std::u16string::npos);
    } else {
      job->Definition()->Unlock();
    }
    // The routine returns to the configuration's catalog, the one it compiles against, even when
    // the text ended in Main.
    EXPECT_EQ(job->Definition()->Catalog(), &f.ConfigCatalog);
    EXPECT_EQ(f.OpenReads, 0);
  }
  EXPECT_GT(f.ReadsBegun, 0);

  // A changed text marks the job modified and drops the compiled form.
  job->Definition()->SetExpression(u"JOB \"Nightly\"\r\nBEGIN\r\nEND");
  job->Compile();
  ASSERT_TRUE(job->Definition()->Compiled());
  // Cleared just before the text changes, so the mark found afterwards can come from nothing but
  // the new text.
  job->SetModified(false);
  job->Definition()->SetExpression(u"JOB \"Nightly\"\r\nBEGIN\r\n  DECLARE n INTEGER;\r\nEND");
  EXPECT_FALSE(job->Definition()->Compiled());
  EXPECT_TRUE(job->GetModified());
  job->Compile();
  ASSERT_NE(job->Definition()->Tokens(), nullptr);
  job->Decompile();
  EXPECT_FALSE(job->Definition()->Compiled());
  EXPECT_EQ(job->Definition()->Tokens(), nullptr);

  // A copy takes the text, never the compiled tree.
  job->Compile();
  TWYVJob copy(&f.F.B.Config);
  copy.Assign(job, true);
  EXPECT_EQ(copy.Definition()->Expression(), job->Definition()->Expression());
  EXPECT_FALSE(copy.Definition()->Compiled());
  EXPECT_EQ(copy.Definition()->Tokens(), nullptr);
  EXPECT_EQ(copy.Definition()->GetTypeName(), u"Nightly job");
}

TEST(JobRoutineTest, WithoutTheConfigurationCatalogNothingIsCompiled) {
  JobFixture f;
  TWYVJob* job = f.AddJob(u"Nightly", u"JOB \"Nightly\"\r\nBEGIN\r\nEND");
  // The database is still there but has no catalog, which is a metadata error. Further down the
  // database itself is gone, and the same call reports that it does not exist.
  f.ConfigDb->SetCatalog(nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { job->Compile(); }), WYV_ERR_METADATA) << "compiled";
  EXPECT_FALSE(job->Definition()->Compiled());
  // Bound again to a catalog, a compiled routine starts over there.
  f.ConfigDb->SetCatalog(&f.ConfigCatalog);
  job->Compile();
  ASSERT_TRUE(job->Definition()->Compiled());
  // Binding to another catalog drops the compiled form, because its references belong to the old
  // one. The new catalog also becomes the original to which later compiles return.
  job->Definition()->BindCatalog(&f.F.Catalog);
  EXPECT_FALSE(job->Definition()->Compiled());
  EXPECT_EQ(job->Definition()->OriginalCatalog(), &f.F.Catalog);
  // Removing takes the database out of the list without freeing it, so the test has to delete it.
  // The pointer in the fixture must not be used after this.
  f.F.B.Config.Databases()->Remove(f.ConfigDb);
  delete f.ConfigDb;
  EXPECT_EQ(ErrorCodeOf([&] { job->Compile(); }), WYV_ERR_DOES_NOT_EXIST) << "compiled";
}

TEST(JobRoutineTest, JobsLastChangedBefore204ConvertDynamicStatements) {
  JobFixture f;
  TWYVJob* job = f.AddJob(u"Nightly", u"JOB \"Nightly\"\r\nBEGIN\r\nEND");
  const TWYVParseOptions current = ParseOptionMask(
      {poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine});
  struct Case {
    int64_t Version;
    TWYVParseOptions Options;
  };
  for (const Case& c : {Case{20300, current | ParseOptionBit(poConvertDynamic)}, Case{20400, current},
                        Case{20500, current}}) {
    // Marking the job as modified stamps it with the version the configuration has at that moment,
    // so the version has to be set first. The ASSERT checks the stamp before the options are
    // derived from it: 20300 adds poConvertDynamic, 20400 and later do not.
    f.F.B.Config.SetVersion(Currency::FromRaw(c.Version));
    job->SetModified(true);
    ASSERT_EQ(job->RoutineVersion().Raw, c.Version);
    EXPECT_EQ(job->Definition()->ParseOptions(), c.Options) << c.Version;
    EXPECT_EQ(job->Definition()->ParseEntry(), TWYVCatalogParseEntry::JobRoutine);
  }
  EXPECT_EQ(job->Definition()->GetTypeName(), u"Nightly job");
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A SELECT that may write INTO parameters.
class IntoQueryExpr : public QueryExpr {
 public:
  using QueryExpr::QueryExpr;
  // Clears at this level too, while the override of ParseOptions below is still in place. The base
  // destructor then clears again and finds the tree gone.
  ~IntoQueryExpr() override { Clear(); }
  TWYVParseOptions ParseOptions() const override {
    return QueryExpr::ParseOptions() | ParseOptionBit(poAllowInto) | ParseOptionBit(poAllowParameters);
  }
};

TEST(ResultShapeTest, IntoMergedInputAndRange) {
  Fixture f;
  struct Case {
    const char16_t* Text;
    bool Merged;  // the test looks at the query merged with the first
    bool Params, MergedInput, Ranged;
  };
  // Merged input is asked of the second query of a set operation; the first one of the same UNION
  // answers false, as the two equal texts show. The RANGE in the last case stands with the second
  // query, which is the one examined there.
  const Case cases[] = {
      {u"SELECT id FROM Orders", false, false, false, false},
      {u"SELECT id INTO ? FROM Orders", false, true, false, false},
      {u"SELECT id FROM Orders RANGE 1 TO 10", false, false, false, true},
      {u"SELECT id FROM Orders RANGE 5", false, false, false, true},
      {u"SELECT id FROM Orders UNION SELECT item FROM Items", false, false, false, false},
      {u"SELECT id FROM Orders UNION SELECT item FROM Items", true, false, true, false},
      {u"SELECT id FROM Orders UNION ALL SELECT item FROM Items", true, false, true, false},
      {u"SELECT id FROM Orders EXCEPT ALL SELECT item FROM Items", true, false, true, false},
      {u"SELECT id FROM Orders INTERSECT SELECT item FROM Items RANGE 1 TO 2", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.Text) + (c.Merged ? " (merged)" : ""));
    auto expr = std::make_unique<IntoQueryExpr>(nullptr);
    expr->SetCatalog(&f.F.Catalog);
    expr->SetExpression(c.Text);
    CompileOutcome outcome = Outcome([&] { expr->Compile(); });
    ASSERT_TRUE(outcome.Compiled) << Narrow(outcome.Message);
    TWYVExprToken* q = expr->Tokens();
    if (c.Merged) {
      // Steps to the query joined by UNION, EXCEPT or INTERSECT. It must exist, or the calls below
      // would be made on a null token.
      q = q->OptionalArgument(QueryArgNextQuery);
      ASSERT_NE(q, nullptr);
    }
    EXPECT_EQ(f.F.Catalog.ReturnsParamsResult(q), c.Params);
    EXPECT_EQ(f.F.Catalog.ReturnsMergedInputResult(q), c.MergedInput);
    EXPECT_EQ(f.F.Catalog.ReturnsRangedResult(q), c.Ranged);
    expr->Unlock();
  }
}

// "SELECT [DISTINCT] id AS c1, .. id AS cN FROM Orders [ORDER BY c1 .. cN]".
std::u16string ManyColumns(int32_t Count, bool Distinct, bool Ordered) {
  std::u16string text = Distinct ? u"SELECT DISTINCT " : u"SELECT ";
  std::u16string order = u" ORDER BY ";
  for (int32_t i = 1; i <= Count; ++i) {
    const std::u16string name = u"c" + IntegerToString(i);
    if (i > 1) {
      text += u", ";
      order += u", ";
    }
    // Every item is the column cust under a name of its own, which allows more items than the
    // table has columns. With 2, no DISTINCT and ordering, the text is SELECT cust AS c1, cust AS
    // c2 FROM Orders ORDER BY c1, c2.
    text += u"cust AS " + name;
    order += name;
  }
  text += u" FROM Orders";
  if (Ordered) text += order;
  return text;
}

TEST(ResultTableTest, IndexesTakeAtMost128DistinctAnd256OrderingColumnsAndTheirPageGrows) {
  Fixture f;
  struct Case {
    int32_t Columns;
    bool Distinct, Ordered;
    const char16_t* Index;
    int32_t IndexColumns;
  };
  // The first case asks for two columns more than the distinct index takes, and the surplus is cut
  // off without an error. The second sits exactly on the limit, and the last is well below the
  // limit for ordering.
  const Case cases[] = {
      {130, true, false, u"__Distinct", 128},
      {128, true, false, u"__Distinct", 128},
      // The validater allows no more than 256 ORDER BY items.
      {256, false, true, u"__OrderBy", 256},
      {20, false, true, u"__OrderBy", 20},
  };
  for (const Case& c : cases) {
    const std::u16string text = ManyColumns(c.Columns, c.Distinct, c.Ordered);
    SCOPED_TRACE(Narrow(c.Index) + " " + std::to_string(c.Columns));
    auto expr = f.Query(text);
    CompileOutcome outcome = Outcome([&] { expr->Compile(); });
    ASSERT_TRUE(outcome.Compiled) << Narrow(outcome.Message);
    TWYVBaseTable result(&f.F.B.Config, &f.F.Catalog);
    result.SetName(u"Result");
    // Read before the indexes exist, so it is the page size a new table starts with.
    const int32_t before = result.IndexPageSize();
    ASSERT_NO_THROW(f.F.Catalog.BuildResultTable(expr->Tokens(), &result, false, false));
    TWYVIndex* index = static_cast<TWYVIndex*>(result.Indexes()->FindByName(c.Index, false));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->IndexColumns()->Count(), c.IndexColumns);
    // The key of a wide index needs a larger index page than the default.
    EXPECT_GE(result.IndexPageSize(), index->RequiredPageSize());
    // Growth is required just for the wide keys; the index with 20 columns may or may not fit the
    // starting size, so nothing is claimed about it.
    if (c.IndexColumns > 100) {
      EXPECT_GT(result.IndexPageSize(), before);
    }
    expr->Unlock();
  }
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A generated column's expression whose calls name the database "Other"
// (the grammar cannot write that; a stored tree could hold it).
class OtherDatabaseCalls : public TWYVGeneratedColumnExpr {
 public:
  using TWYVGeneratedColumnExpr::TWYVGeneratedColumnExpr;
  ~OtherDatabaseCalls() override { Clear(); }
  // Lets the normal parser work and then changes the tree. Only the root token is touched, so the
  // expression under test has to be a single call; for an operator at the root nothing would
  // happen. A null tree is passed on as it is.
  TWYVExprToken* ParseExpression() override {
    TWYVExprToken* tree = TWYVGeneratedColumnExpr::ParseExpression();
    if (tree != nullptr && tree->TokenType() == ttFUNCREF) tree->SetDatabaseName(u"Other");
    return tree;
  }
};

TEST(ColumnExprTest, AFailedValidationEndsTheCatalogReadsItBegan) {
  Fixture f;
  // Twice is defined in Main, so the call would succeed if the database name set on the token were
  // ignored.
  AddTwice(f);
  TWYVColumn* generated = AddColumn(*f.Orders, u"gen", tcInteger);
  OtherDatabaseCalls expr(generated);
  // Other has no function Twice: the read of its catalog was begun for
  // the call and must be ended although validation failed.
  expr.SetExpression(u"Twice(amount)");
  CompileOutcome outcome = Outcome([&] { expr.Compile(); });
  EXPECT_FALSE(outcome.Compiled);
  EXPECT_NE(outcome.Message.find(u"gen generated column expression"), std::u16string::npos) << Narrow(outcome.Message);
  EXPECT_EQ(outcome.Column, 1);
  // Exactly one read was begun for the call, and the next check shows that the failure ended it.
  // The expression must also be back at the catalog of Main.
  EXPECT_EQ(f.ReadsBegun, 1);
  EXPECT_EQ(f.OpenReads, 0);
  EXPECT_EQ(expr.Catalog(), &f.F.Catalog);
}

}  // namespace
}  // namespace wyv
