// Filter lists, estimates and condition marks over a real table: the key
// counts the cost model reads against the table's contents, the order a
// filter list keeps, a row-scan filter testing only the rows earlier
// filters passed, and the marks of the optimiser's edge cases.
#include <algorithm>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/exec/filters/wyvrangefilter.h"
#include "exec/filtertestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using filtertest::Bits;
using filtertest::FilterTable;
using filtertest::Row;

// 210 rows: A and B hold 0..9 twenty times each and ten NULLs; C holds
// "ab", "abc", "b", "ba" fifty times each and ten NULLs; G = row number;
// H = "ab" or "b".
std::vector<Row> FixedRows() {
  static const char16_t* texts[] = {u"ab", u"abc", u"b", u"ba"};
  std::vector<Row> rows;
  for (int32_t i = 0; i < 210; ++i) {
    Row r;
    if (i < 200) {
      r.A = i % 10;
      r.B = i % 10;
      r.C = texts[i % 4];
    }
    r.G = i + 1;
    r.H = (i % 2 == 0) ? u"ab" : u"b";
    rows.push_back(r);
  }
  return rows;
}

TEST(FilterEstimates, CountOptimizedFollowsTheKeyPositions) {
  FilterTable table;
  table.Insert(FixedRows());
  struct TCase {
    const char16_t* Condition;
    int32_t Count;
  };
  // Estimates count keys in index order: NULL keys lie before every value
  // of the ascending A and after every value of the descending B.
  const TCase cases[] = {
      {u"A = 3", 20},
      {u"A = 11", 0},
      {u"A < 3", 70},
      {u"A <= 3", 90},
      {u"A > 3", 120},
      {u"A >= 3", 140},
      {u"A <> 3", 190},
      {u"A BETWEEN 2 AND 4", 60},
      {u"A NOT BETWEEN 2 AND 4", 150},
      {u"A IN (1, 3, CAST(NULL AS INTEGER))", 40},
      {u"A IS NULL", 10},
      {u"A IS NOT NULL", 200},
      {u"A = CAST(NULL AS INTEGER)", 0},
      {u"B = 3", 20},
      {u"B < 3", 70},
      {u"B <= 3", 90},
      {u"B > 3", 120},
      {u"B >= 3", 140},
      {u"B BETWEEN 2 AND 4", 60},
      {u"B NOT BETWEEN 2 AND 4", 150},
      {u"C LIKE 'ab%'", 100},
      {u"C LIKE 'ab'", 50},
      {u"C NOT LIKE 'ab%'", 110},
      {u"C LIKE '%'", 200},
      {u"C LIKE '%b'", 210},
      {u"A NOT IN (1, 2)", 210},
  };
  for (const TCase& c : cases) {
    auto filter = table.Filter(c.Condition, true);
    TWYVExprToken* root = filter->Expr().Tokens();
    EXPECT_EQ(root->OptimizeType(), 2) << ToUtf8(c.Condition);
    EXPECT_EQ(root->OptimizeCount(), c.Count) << ToUtf8(c.Condition);
  }
}

// A filter whose kind and optimise type a test sets; Update records what
// it was given.
class ProbeFilter : public TWYVLocalFilter {
 public:
  ProbeFilter(TWYVLocalCursor& Cursor, int32_t Execution, int32_t Optimize) : TWYVLocalFilter(Cursor) {
    FExecutionType = Execution;
    FOptimizeType = Optimize;
    SetActive(true);
  }
  bool Update(int32_t UpperOperator, int32_t, bool) override {
    Upper = UpperOperator;
    Given = Bits(FBitmap);
    return true;
  }
  int32_t Upper = -1;
  std::vector<int32_t> Given;
};

TEST(FilterLists, OrderByExecutionTypeThenFallingOptimizeType) {
  FilterTable table;
  struct TAdd {
    int32_t Execution;
    int32_t Optimize;
    bool Dependencies;
  };
  struct TCase {
    const char* Name;
    std::vector<TAdd> Adds;
    std::vector<int32_t> Handles;
  };
  const TCase cases[] = {
      {"index filter before a row scan, with dependencies", {{1, 0, true}, {1, 2, true}}, {2, 1}},
      {"without dependencies: in the order added", {{1, 0, false}, {1, 2, false}}, {1, 2}},
      {"by execution type", {{3, 2, true}, {2, 0, true}, {1, 1, true}, {0, 2, true}}, {4, 3, 2, 1}},
      {"past lower optimise types only", {{1, 2, true}, {1, 1, true}, {1, 0, true}, {1, 2, true}}, {1, 4, 2, 3}},
      {"a range goes first, a filter without dependencies last", {{1, 0, true}, {0, 2, false}, {1, 2, false}},
       {2, 1, 3}},
  };
  for (const TCase& c : cases) {
    TWYVLocalFilters list(table.Cursor());
    for (const TAdd& a : c.Adds)
      list.Add(std::make_unique<ProbeFilter>(table.Cursor(), a.Execution, a.Optimize), a.Dependencies);
    std::vector<int32_t> handles;
    for (int32_t i = 0; i < list.Count(); ++i) handles.push_back(list.Filters(i).Handle());
    EXPECT_EQ(handles, c.Handles) << c.Name;
  }
}

TEST(FilterLists, HandlesGrowthValidateAndDependencies) {
  FilterTable table;
  TWYVLocalFilters list(table.Cursor());
  for (int32_t i = 0; i < 9; ++i) list.Add(std::make_unique<ProbeFilter>(table.Cursor(), 1, 2), true);
  EXPECT_EQ(list.Capacity(), 16);
  // Handles are never reused after a delete.
  list.Delete(list.Filters(0));
  EXPECT_EQ(list.Add(std::make_unique<ProbeFilter>(table.Cursor(), 1, 0), true), 10);
  // The row-scan filter (last) makes every filter before it dependent.
  EXPECT_TRUE(list.Validate(2).Dependencies());
  EXPECT_EQ(list.Validate(2).Position(), 0);
  list.Filters(list.Count() - 1).SetActive(false);
  EXPECT_FALSE(list.Validate(2).Dependencies());
  const TRaised e = RaisedBy([&] { list.Validate(1); });
  EXPECT_NE(e.Code, 0) << "a deleted handle was found";
  EXPECT_EQ(e.Code, 1001);
  EXPECT_EQ(ToUtf8(e.Message), "Filter not found");
}

TEST(FilterLists, EvaluateStartsFromTheEarlierActiveFilters) {
  FilterTable table;
  TWYVLocalFilters list(table.Cursor());
  auto* first = new ProbeFilter(table.Cursor(), 1, 2);
  auto* second = new ProbeFilter(table.Cursor(), 1, 0);
  auto* third = new ProbeFilter(table.Cursor(), 1, 2);
  list.Add(std::unique_ptr<TWYVLocalFilter>(first), true);
  list.Add(std::unique_ptr<TWYVLocalFilter>(second), true);
  list.Add(std::unique_ptr<TWYVLocalFilter>(third), true);
  first->Bitmap().SetBitCount(10);
  first->Bitmap().SetBit(3);
  first->Bitmap().SetBit(5);
  third->Bitmap().SetBitCount(10);
  third->Bitmap().SetBit(5);
  // List order: first, third (both index-answered), second.
  EXPECT_TRUE(list.Evaluate(*second, 10, -1, false));
  EXPECT_EQ(second->Upper, foAnd);
  EXPECT_EQ(second->Given, (std::vector<int32_t>{5}));
  EXPECT_TRUE(list.Evaluate(*third, 10, -1, false));
  EXPECT_EQ(third->Upper, foNone);
  // No rows: nothing evaluated, success.
  second->Upper = -1;
  EXPECT_TRUE(list.Evaluate(*second, 0, -1, false));
  EXPECT_EQ(second->Upper, -1);
}

TEST(FilterLists, RowScanFilterTestsOnlyRowsThatPassedTheIndexFilter) {
  FilterTable table;
  table.Insert(FixedRows());
  TWYVLocalFilters list(table.Cursor());
  auto scan = table.Filter(u"G > 100");
  auto index = table.Filter(u"A = 3");
  TWYVExprFilter& scanFilter = *scan;
  TWYVExprFilter& indexFilter = *index;
  EXPECT_EQ(scanFilter.OptimizeType(), 0);
  EXPECT_EQ(indexFilter.OptimizeType(), 2);
  list.Add(std::move(scan), true);
  list.Add(std::move(index), true);
  ASSERT_EQ(&list.Filters(0), &indexFilter);
  ASSERT_TRUE(list.EvaluateFrom(0, table.RowCount(), -1, false));
  EXPECT_EQ(scanFilter.RowsetNavigator().RowsEvaluated, 20);
  TWYVSparseBitmap combined;
  bool expr = false, range = false, active = false;
  TWYVRangeFilter bound(table.Cursor());
  list.Build(combined, bound, expr, range, active);
  EXPECT_TRUE(expr && active && !range);
  // A = 3 holds for rows 4, 14, ..., 194; G > 100 for rows 101 on.
  std::vector<int32_t> expected;
  for (int32_t r = 104; r <= 200; r += 10) expected.push_back(r);
  EXPECT_EQ(Bits(combined), expected);
}

TEST(FilterMarks, HintEliminationOrderConstantsAndLocales) {
  FilterTable table;
  table.Insert(FixedRows());
  // No index on G: a row scan with the column as the hint.
  {
    auto f = table.Filter(u"G = 5", true);
    TWYVExprToken* root = f->Expr().Tokens();
    EXPECT_EQ(root->OptimizeType(), 0);
    EXPECT_EQ(root->OptimizeNumber(), -1);
    EXPECT_EQ(ToUtf8(root->OptimizeHintName()), "G");
    EXPECT_EQ(ToUtf8(root->OptimizeName()), "Orders");
  }
  // 0.75 of the rows: an index scan over more keys becomes a row scan.
  {
    auto f = table.Filter(u"A >= 1", true, 0.75);
    TWYVExprToken* root = f->Expr().Tokens();
    EXPECT_EQ(root->OptimizeType(), 0);
    EXPECT_EQ(root->LastOptimizeType(), 2);
    EXPECT_EQ(root->OptimizeCount(), 210);
    auto g = table.Filter(u"A >= 8", true, 0.75);
    EXPECT_EQ(g->Expr().Tokens()->OptimizeType(), 2);
    EXPECT_EQ(ToUtf8(g->Expr().Tokens()->OptimizeName()), "Orders.ByA");
  }
  // A constant False reads no row and no key.
  {
    auto f = table.Filter(u"1 = 0", true);
    ASSERT_TRUE(f->Update(foNone, -1, false));
    EXPECT_TRUE(Bits(f->Bitmap()).empty());
    EXPECT_EQ(f->RowsetNavigator().RowsEvaluated, 0);
    auto g = table.Filter(u"A = 3 AND 1 = 0", true);
    // The constant, costing nothing, comes first.
    TWYVExprToken* right = g->Expr().Tokens()->LeftToken();
    ASSERT_EQ(right->TokenOperator(), toEQ);
    ASSERT_EQ(right->LeftToken()->TokenType(), ttCONST);
    EXPECT_EQ(right->OptimizeCount(), 0);
    EXPECT_EQ(right->OptimizeCost(), 0);
    EXPECT_EQ(ToUtf8(right->OptimizeName()), "");
    ASSERT_TRUE(g->Update(foNone, -1, false));
    EXPECT_TRUE(Bits(g->Bitmap()).empty());
    auto t = table.Filter(u"1 = 1", true);
    ASSERT_TRUE(t->Update(foNone, -1, false));
    EXPECT_EQ(Bits(t->Bitmap()).size(), 210u);
  }
  // LIKE under a locale's collation scans the keys; code units search.
  {
    auto f = table.Filter(u"H LIKE 'ab%'", true);
    TWYVExprToken* root = f->Expr().Tokens();
    EXPECT_EQ(root->OptimizeType(), 2);
    EXPECT_EQ(root->TokenID(), 0);
    EXPECT_EQ(root->OptimizeCount(), 210);
    ASSERT_TRUE(f->Update(foNone, -1, false));
    EXPECT_EQ(Bits(f->Bitmap()).size(), 105u);
    EXPECT_EQ(f->IndexNavigator(6).KeysRead, 210);
    auto g = table.Filter(u"C LIKE 'ab%'", true);
    EXPECT_EQ(g->Expr().Tokens()->TokenID(), 1);
  }
}

TEST(FilterMarks, CheaperSideOfAnAndIsBuiltFirst) {
  FilterTable table;
  static const char16_t* texts[] = {u"ab", u"abc", u"b", u"ba"};
  std::vector<Row> rows(5000);
  for (int32_t i = 0; i < 5000; ++i) {
    rows[size_t(i)].A = i % 100;
    rows[size_t(i)].C = texts[i % 4];
  }
  table.Insert(rows);
  auto f = table.Filter(u"C LIKE 'a%' AND A = 1", true);
  TWYVExprToken* root = f->Expr().Tokens();
  ASSERT_EQ(root->LeftToken()->TokenOperator(), toEQ);
  EXPECT_EQ(root->LeftToken()->OptimizeType(), 2);

  // LIKE's own index scan would read about 2,500 keys: scanning the rows
  // A = 1 leaves (50, estimated) costs less, so those are tested instead.
  EXPECT_EQ(root->RightToken()->OptimizeType(), 0);
  EXPECT_EQ(root->RightToken()->LastOptimizeType(), 2);
  EXPECT_EQ(root->RightToken()->OptimizeCount(), root->LeftToken()->OptimizeCount());
  ASSERT_TRUE(f->Update(foNone, -1, false));
  EXPECT_EQ(f->RowsetNavigator().RowsEvaluated, 50);
  // Rows 2, 102, ... (i = 1 mod 100) hold "abc".
  EXPECT_EQ(Bits(f->Bitmap()).size(), 50u);
}

// 5,000 rows holding each even key from 0 to 4,998 twice, in A and in B.
void InsertEvenKeysTwice(FilterTable& Table) {
  std::vector<Row> rows;
  for (int32_t i = 0; i < 5000; ++i) {
    Row r;
    r.A = (i % 2500) * 2;
    r.B = r.A;
    rows.push_back(r);
  }
  Table.Insert(rows);
}

TEST(FilterKeys, EqualityWithoutAMatchReadsNoKeyRange) {
  FilterTable table;
  InsertEvenKeysTwice(table);
  for (const char16_t* condition : {u"A = 2001", u"A = -1", u"A = 99999", u"A = 2000"}) {
    auto f = table.Filter(condition);
    ASSERT_TRUE(f->Update(foNone, -1, false));
    const bool match = std::u16string(condition) == u"A = 2000";
    EXPECT_EQ(Bits(f->Bitmap()).size(), match ? 2u : 0u) << ToUtf8(condition);
    // One key looked at past the search (the first not below the value).
    EXPECT_LE(f->IndexNavigator(1).KeysRead, match ? 3 : 1) << ToUtf8(condition);
  }
  // Walks over many pages, both ways: the index path selects what
  // evaluating every row selects.
  for (const char16_t* condition :
       {u"A BETWEEN 100 AND 3000", u"A >= 4000", u"A < 500", u"A <> 2000", u"A NOT BETWEEN 10 AND 4980",
        u"A IN (0, 4998, 2500, 7)", u"A NOT IN (0, 4998, 2500, 7)", u"B BETWEEN 100 AND 3000", u"B >= 4000",
        u"B < 500", u"B <> 2000", u"B NOT BETWEEN 10 AND 4980"}) {
    auto f = table.Filter(condition);
    ASSERT_EQ(f->OptimizeType(), 2);
    ASSERT_TRUE(f->Update(foNone, -1, false));
    const std::vector<int32_t> viaIndex = Bits(f->Bitmap());
    filtertest::MarkRowScans(f->Expr().Tokens());
    ASSERT_TRUE(f->Update(foNone, -1, false));
    EXPECT_EQ(viaIndex, Bits(f->Bitmap())) << ToUtf8(condition);
    EXPECT_FALSE(viaIndex.empty()) << ToUtf8(condition);
  }
}

// A BETWEEN walk compares a key with the bound it starts from only until
// a key lies past it (the keys equal to a bound rounded away from its
// value stay out); from there on, only with the other bound. The rows are
// those evaluating every row selects, ascending and descending, whole and
// rounded bounds.
TEST(FilterKeys, BetweenComparesTheStartBoundOnlyUntilAKeyIsPastIt) {
  FilterTable table;
  InsertEvenKeysTwice(table);
  struct TCase {
    const char16_t* Condition;
    int32_t Index;
  };
  // The walk starts on, just before or just past the bound's keys (two of
  // each value); 100.5 rounds down to 100, whose keys stay out, and on the
  // descending index 2999.5 rounds up to 3000.
  const TCase cases[] = {
      {u"A BETWEEN 100 AND 3000", 1},   {u"A BETWEEN 101 AND 3000", 1}, {u"A BETWEEN 100.5 AND 3000", 1},
      {u"A BETWEEN 99.5 AND 3000", 1},  {u"B BETWEEN 100 AND 3000", 2}, {u"B BETWEEN 100 AND 2999.5", 2},
      {u"B BETWEEN 100 AND 3000.5", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Condition));
    auto f = table.Filter(c.Condition);
    ASSERT_EQ(f->OptimizeType(), 2);
    // The navigators serve the table's next filters too: this walk's counts.
    TWYVFilterIndexNavigator& walk = f->IndexNavigator(c.Index);
    const int64_t read = walk.KeysRead;
    const int64_t compared = walk.StartBoundComparisons;
    ASSERT_TRUE(f->Update(foNone, -1, false));
    const std::vector<int32_t> viaIndex = Bits(f->Bitmap());
    EXPECT_GT(walk.KeysRead - read, 2000);
    // A few keys at the bound, not every key of the range.
    EXPECT_GE(walk.StartBoundComparisons - compared, 1);
    EXPECT_LE(walk.StartBoundComparisons - compared, 4);
    filtertest::MarkRowScans(f->Expr().Tokens());
    ASSERT_TRUE(f->Update(foNone, -1, false));
    EXPECT_EQ(viaIndex, Bits(f->Bitmap()));
    EXPECT_GT(viaIndex.size(), 2000u);
  }
}

// A walk's rows, taken in key order from rows stored in another order,
// are set a stretch at a time: a range of one row, of a few rows spread
// thin over the table, of rows in the same leaves, of more rows than a
// stretch holds, and two walks into one bitmap, each in both index
// directions. The rows are those the condition's values and evaluating
// every row select.
TEST(FilterKeys, WalksOverRowsStoredOutOfKeyOrderSetEveryRowTaken) {
  FilterTable table;
  constexpr int32_t count = 40000;
  std::vector<int32_t> keys(count);
  for (int32_t i = 0; i < count; ++i) keys[size_t(i)] = i;
  std::mt19937 random(17);
  std::shuffle(keys.begin(), keys.end(), random);
  std::vector<Row> rows(count);
  for (int32_t i = 0; i < count; ++i) {
    // Every 97th row holds NULL keys.
    if (i % 97 == 0) continue;
    rows[size_t(i)].A = keys[size_t(i)];
    rows[size_t(i)].B = keys[size_t(i)];
  }
  table.Insert(rows);
  struct TCase {
    const char* Condition;
    // The keys taken, as [Low, High] stretches.
    std::vector<std::pair<int32_t, int32_t>> Keys;
  };
  const TCase cases[] = {
      {"BETWEEN 500 AND 500", {{500, 500}}},
      {"BETWEEN 500 AND 540", {{500, 540}}},
      {"BETWEEN 500 AND 1499", {{500, 1499}}},
      {"BETWEEN 100 AND 30099", {{100, 30099}}},
      {">= 3000", {{3000, count - 1}}},
      {"< 20000", {{0, 19999}}},
      {"<> 20000", {{0, 19999}, {20001, count - 1}}},
      {"NOT BETWEEN 10 AND 39980", {{0, 9}, {39981, count - 1}}},
      {"BETWEEN 40000 AND 50000", {}},
  };
  for (const char16_t* column : {u"A", u"B"}) {
    for (const TCase& c : cases) {
      const std::u16string condition = std::u16string(column) + u" " + FromUtf8(c.Condition);
      SCOPED_TRACE(ToUtf8(condition));
      std::vector<int32_t> expected;
      for (int32_t i = 0; i < count; ++i) {
        if (i % 97 == 0) continue;
        for (const auto& [low, high] : c.Keys)
          if (keys[size_t(i)] >= low && keys[size_t(i)] <= high) expected.push_back(i + 1);
      }
      auto f = table.Filter(condition);
      ASSERT_EQ(f->OptimizeType(), 2);
      ASSERT_TRUE(f->Update(foNone, -1, false));
      const std::vector<int32_t> viaIndex = Bits(f->Bitmap());
      EXPECT_EQ(viaIndex, expected);
      EXPECT_EQ(f->Bitmap().TotalBitsSet(), int32_t(expected.size()));
      filtertest::MarkRowScans(f->Expr().Tokens());
      ASSERT_TRUE(f->Update(foNone, -1, false));
      EXPECT_EQ(viaIndex, Bits(f->Bitmap()));
    }
  }
}

TEST(FilterKeys, MinAndMaxSkipNullKeys) {
  FilterTable table;
  std::vector<Row> rows(6);
  rows[2].A = 7;
  rows[4].A = 3;
  rows[5].B = 4;
  table.Insert(rows);
  const struct {
    const char16_t* Text;
    std::vector<int32_t> Rows;
  } cases[] = {{u"MIN(A)", {5}}, {u"MAX(A)", {3}}, {u"MIN(B)", {6}}, {u"MAX(B)", {6}}, {u"MIN(E)", {}}};
  for (const auto& c : cases) {
    auto expr = table.Compile(std::u16string(c.Text) + u" IS NOT NULL");
    TWYVExprToken* call = expr->Tokens()->OptionalArgument(0);
    ASSERT_NE(call, nullptr);
    auto filter = table.Filter(u"A IS NULL OR A IS NOT NULL");
    filter->Bitmap().SetBits();
    ASSERT_TRUE(filter->BuildBitmap(filter->Bitmap(), call, false, foAnd));
    EXPECT_EQ(Bits(filter->Bitmap()), c.Rows) << ToUtf8(c.Text);
  }
}

TEST(FilterRows, RowScanReportsEveryPercentInOrder) {
  FilterTable table;
  table.Insert(FixedRows());
  auto f = table.Filter(u"G > 100");
  ASSERT_TRUE(f->Update(foNone, -1, true));
  std::vector<int32_t> passing;
  for (int32_t row = 101; row <= 210; ++row) passing.push_back(row);
  EXPECT_EQ(Bits(f->Bitmap()), passing);
  EXPECT_EQ(f->RowsetNavigator().RowsEvaluated, 210);
  // Rows 1..210: each whole percent 0..100 is some row's, reported in order.
  const std::vector<int32_t>& reports = table.T.Log.Progress;
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  std::vector<int32_t> distinct(reports);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<int32_t> every(101);
  for (int32_t p = 0; p <= 100; ++p) every[size_t(p)] = p;
  EXPECT_EQ(distinct, every);
}

TEST(FilterRows, ProgressStopEndsTheRowScan) {
  FilterTable table;
  table.Insert(FixedRows());
  table.T.Log.CancelAtPercent = 50;
  auto f = table.Filter(u"G > 0");
  EXPECT_FALSE(f->Update(foNone, -1, true));
  const size_t built = Bits(f->Bitmap()).size();
  EXPECT_GT(built, 0u);
  EXPECT_LT(built, 210u);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(FilterExprs, ColumnReferencesResolveAmongTheCursorsColumns) {
  filtertest::FilterTable table;
  auto filter = table.Filter(u"A = 1");
  TWYVExprToken h;
  h.SetTokenType(ttCOLUMNREF);
  h.SetName(u"h");
  filter->Expr().ResolveReference(&h, ttCOLUMNREF);
  EXPECT_EQ(h.Position(), filtertest::PosH);
  EXPECT_EQ(h.DataType(), tcCharacter);
  EXPECT_EQ(h.Length(), 8);
  EXPECT_EQ(h.Collation(), filtertest::LocaleCollation);
  TWYVExprToken missing;
  missing.SetTokenType(ttCOLUMNREF);
  missing.SetName(u"Nowhere");
  EXPECT_EQ(ErrorCodeOf([&] { filter->Expr().ResolveReference(&missing, ttCOLUMNREF); }), 700)
      << "an unknown column resolved";
  EXPECT_EQ(ToUtf8(filter->Expr().TypeName()), "filter expression");
  EXPECT_EQ(ToUtf8(filter->Expr().GetRowScanName()), "Orders");
}

TEST(FilterExprs, QueryFilterBorrowsTheQuerysTokensUnlessCopying) {
  filtertest::FilterTable table;
  table.Insert(std::vector<filtertest::Row>(3));
  auto compiled = table.Compile(u"A IS NULL");
  TWYVQueryFilter filter(table.Cursor(), table.Evaluator);
  auto* expr = dynamic_cast<TWYVQueryFilterExpr*>(&filter.Expr());
  ASSERT_NE(expr, nullptr);
  EXPECT_FALSE(expr->OwnsTokens());
  expr->SetTokens(compiled->Tokens());
  EXPECT_EQ(expr->Tokens(), compiled->Tokens());
  filter.Prepare();
  filter.OptimizeExpr();
  EXPECT_EQ(filter.OptimizeType(), 2);
  filter.SetActive(true);
  filter.Bitmap().SetBitCount(table.RowCount());
  ASSERT_TRUE(filter.Update(foNone, -1, false));
  EXPECT_EQ(Bits(filter.Bitmap()), (std::vector<int32_t>{1, 2, 3}));
  expr->SetCopyTokens(true);
  EXPECT_TRUE(expr->OwnsTokens());
  expr->SetCopyTokens(false);
  expr->SetTokens(nullptr);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// The plan text of a filter's marked tree, written by the SQL builder.
std::string PlanOf(filtertest::FilterTable& Table, TWYVExprFilter& Filter) {
  auto text = Table.Compile(u"A = 0");
  text->SetTokens(Filter.Expr().Tokens());
  return ToUtf8(text->Build(nullptr, true, true, false));
}

TEST(FilterMarks, PlanTextShowsScansHintsAndEliminations) {
  filtertest::FilterTable table;
  table.Insert(FixedRows());
  auto index = table.Filter(u"A = 3", true);
  const std::string indexPlan = PlanOf(table, *index);
  EXPECT_NE(indexPlan.find("Index scan (Orders.ByA): 20 keys"), std::string::npos) << indexPlan;
  auto hint = table.Filter(u"G = 3", true);
  const std::string hintPlan = PlanOf(table, *hint);
  EXPECT_NE(hintPlan.find("Row scan (Orders)"), std::string::npos) << hintPlan;
  EXPECT_NE(hintPlan.find("Hint: Create index(es)"), std::string::npos) << hintPlan;
  auto eliminated = table.Filter(u"A >= 1", true, 0.75);
  const std::string eliminatedPlan = PlanOf(table, *eliminated);
  EXPECT_NE(eliminatedPlan.find("eliminated due to cost (Orders)"), std::string::npos) << eliminatedPlan;
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(RangeFilters, KeyRangeAssignAndExpressionRange) {
  filtertest::FilterTable table;
  table.Insert(FixedRows());
  TWYVLocalCursor& cursor = table.Cursor();
  const auto rowsWithA = [&](int32_t Low, int32_t High) {
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < 200; ++i)
      if (i % 10 >= Low && i % 10 <= High) rows.push_back(i + 1);
    return rows;
  };
  const auto range = [&](int32_t Low, int32_t High) {
    auto f = std::make_unique<TWYVRangeFilter>(cursor);
    f->Prepare(1);
    f->StartKeyValues()->Items(0)->AsInteger(Low);
    f->EndKeyValues()->Items(0)->AsInteger(High);
    f->SetActive(true);
    f->Bitmap().SetBitCount(table.RowCount());
    EXPECT_TRUE(f->Update(foNone, 1, false));
    return f;
  };
  auto first = range(2, 4);
  EXPECT_EQ(first->ExecutionType(), 0);
  EXPECT_EQ(first->OptimizeType(), 2);
  EXPECT_EQ(Bits(first->Bitmap()), rowsWithA(2, 4));
  auto second = range(3, 6);
  // The bound range: the first range's keys and bitmap, widened by the
  // second's keys, the bitmaps ANDed; an inactive range is not taken.
  TWYVRangeFilter bound(cursor);
  bound.SetActive(true);
  bound.Assign(*first);
  auto inactive = range(0, 9);
  inactive->SetActive(false);
  bound.Assign(*inactive);
  bound.Assign(*second);
  EXPECT_TRUE(bound.Assigned());
  EXPECT_EQ(bound.StartKeyValues()->Items(0)->AsInteger(), 2);
  EXPECT_EQ(bound.EndKeyValues()->Items(0)->AsInteger(), 6);
  EXPECT_EQ(Bits(bound.Bitmap()), rowsWithA(3, 4));
  bound.SetActive(false);
  EXPECT_FALSE(bound.Assigned());
  EXPECT_TRUE(Bits(bound.Bitmap()).empty());
  // A start beyond the last key: nothing.
  EXPECT_TRUE(Bits(range(20, 30)->Bitmap()).empty());

  // The expression range keeps its rows and finds their smallest and
  // largest key.
  TWYVExprRangeFilter expression(cursor);
  EXPECT_EQ(expression.ExecutionType(), 2);
  EXPECT_EQ(expression.OptimizeType(), 0);
  expression.Prepare(1);
  expression.SetActive(true);
  expression.Bitmap().SetBitCount(table.RowCount());
  for (int32_t row : {6, 13, 28}) expression.Bitmap().SetBit(row);  // A = 5, 2, 7
  EXPECT_TRUE(expression.Update(foNone, 1, false));
  EXPECT_EQ(Bits(expression.Bitmap()), (std::vector<int32_t>{6, 13, 28}));
  EXPECT_EQ(expression.StartKeyValues()->Items(0)->AsInteger(), 2);
  EXPECT_EQ(expression.EndKeyValues()->Items(0)->AsInteger(), 7);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// The expression range's keys from the ends of the walk that built its
// rows must be the keys its pass over every row finds: the smallest and
// largest key and, of equal keys, the first row's (its row ID with it).
struct TRangeKeys {
  bool Prepared = false;
  std::vector<std::optional<int32_t>> Values;
  std::vector<int32_t> RowIDs;
  int64_t RowsRead = 0;
  bool operator==(const TRangeKeys& Other) const {
    return Prepared == Other.Prepared && Values == Other.Values && RowIDs == Other.RowIDs;
  }
};

// Pass: the rows file's pass over every chosen row alone; Index: the
// expression range as it runs (the index's ends looked for); Walk: with a
// walk's ends given.
enum class TRangeWay { Pass, Index, Walk };

TRangeKeys ExprRangeKeys(TWYVLocalCursor& Cursor, const TWYVSparseBitmap& Rows, int32_t Index, TRangeWay Way,
                         const TWYVIndexWalkEnds* Ends = nullptr) {
  TWYVExprRangeFilter range(Cursor);
  range.SetActive(true);
  range.Bitmap().Assign(Rows);
  // The navigator may be a spare one that counted for other filters.
  const int64_t before = range.RowsetNavigator().KeyRowsRead;
  if (Way == TRangeWay::Pass) {
    range.Prepare(Index);
    EXPECT_TRUE(range.RowsetNavigator().BuildUnoptimizedRangeBitmap(range.Bitmap(), Index, *range.StartKeyValues(),
                                                                    *range.EndKeyValues(), false));
  } else {
    range.SetKnownEnds(Way == TRangeWay::Walk ? Ends : nullptr);
    EXPECT_TRUE(range.Update(foNone, Index, false));
  }
  TRangeKeys keys;
  keys.Prepared = range.Prepared();
  if (keys.Prepared) {
    for (TWYVContainedIndexKeyValues* key : {range.StartKeyValues(), range.EndKeyValues()}) {
      TWYVValue* value = key->Items(0);
      keys.Values.push_back(value->GetNull() ? std::nullopt : std::optional<int32_t>(value->AsInteger()));
      keys.RowIDs.push_back(key->GetRowID());
    }
  }
  keys.RowsRead = range.RowsetNavigator().KeyRowsRead - before;
  return keys;
}

TEST(RangeFilters, ExpressionRangeFromTheWalksEndsGivesThePassesKeys) {
  for (const bool standardNulls : {true, false}) {
    filtertest::FilterTable table(standardNulls);
    std::vector<filtertest::Row> rows = FixedRows();
    // One row of its own key at each end of both indexes.
    filtertest::Row high;
    high.A = 50;
    high.B = 50;
    rows.push_back(high);
    filtertest::Row low;
    low.A = -50;
    low.B = -50;
    rows.push_back(low);
    table.Insert(rows);
    // Rows given the numbers of deleted ones: of equal keys, the index's
    // order (by row ID) is then not the rows' order.
    const int32_t before = table.RowCount();
    table.Delete({3, 5, 13});
    std::vector<filtertest::Row> again(3);
    for (int32_t i = 0; i < 3; ++i) again[size_t(i)].A = again[size_t(i)].B = std::array{2, 4, 50}[size_t(i)];
    table.Insert(again);
    EXPECT_EQ(table.RowCount(), before) << "deleted rows' numbers taken again";
    TWYVLocalCursor& cursor = table.Cursor();
    // The walk's ends are noted for the cursor's active index only.
    auto indexed = table.T.OpenCursor<cursortest::TestCursor>();
    const auto walkedFilter = [&](std::u16string_view Text, int32_t Active) {
      indexed->Active = Active;
      auto filter = TWYVExprFilter::CreateFor(*indexed, table.Evaluator, *table.Compile(Text), false, 1.1);
      filter->SetActive(true);
      filter->Bitmap().SetBitCount(table.RowCount());
      return filter;
    };
    struct TCase {
      const char16_t* Condition;
      int32_t Index;  // 1 ByA ascending, 2 ByB descending
      bool Walked;    // the walk took a key
      bool NullKey;   // a chosen row's key is NULL
    };
    const bool nulls = !standardNulls;
    const TCase cases[] = {
        {u"A < 3", 1, true, nulls},         {u"A <= 0", 1, true, nulls},   {u"A >= 7", 1, true, false},
        {u"A BETWEEN 2 AND 4", 1, true, false}, {u"A = 5", 1, true, false}, {u"A > 20", 1, true, false},
        {u"A < -60", 1, nulls, nulls},      {u"A > 60", 1, false, false},  {u"B < 3", 2, true, nulls},
        {u"B > 6", 2, true, false},         {u"B BETWEEN 1 AND 2", 2, true, false}, {u"B < -20", 2, true, nulls},
        {u"B = 50", 2, true, false},        {u"B > 60", 2, false, false},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << std::string(c.Condition, c.Condition + std::char_traits<char16_t>::length(c.Condition))
                                      << (standardNulls ? " standard NULLs" : " NULL first"));
      TWYVIndexWalkEnds ends;
      auto other = walkedFilter(c.Condition, 0);
      ASSERT_TRUE(other->Update(foNone, c.Index, false));
      EXPECT_FALSE(other->IndexWalkEnds(c.Index, ends)) << "another active index";
      auto filter = walkedFilter(c.Condition, c.Index);
      ASSERT_TRUE(filter->Update(foNone, c.Index, false));
      ASSERT_EQ(filter->IndexWalkEnds(c.Index, ends), c.Walked);
      EXPECT_FALSE(filter->IndexWalkEnds(c.Index == 1 ? 2 : 1, ends)) << "another index";
      filter->IndexWalkEnds(c.Index, ends);
      const TRangeKeys pass = ExprRangeKeys(cursor, filter->Bitmap(), c.Index, TRangeWay::Pass);
      const TRangeKeys known = ExprRangeKeys(cursor, filter->Bitmap(), c.Index, TRangeWay::Walk, &ends);
      const TRangeKeys index = ExprRangeKeys(cursor, filter->Bitmap(), c.Index, TRangeWay::Index);
      for (const TRangeKeys* keys : {&known, &index}) {
        EXPECT_EQ(keys->Prepared, pass.Prepared);
        EXPECT_EQ(keys->Values, pass.Values);
        EXPECT_EQ(keys->RowIDs, pass.RowIDs);
      }
      const int32_t chosen = filter->Bitmap().TotalBitsSet();
      if (!c.NullKey) {
        EXPECT_EQ(pass.RowsRead, chosen);
      }
      // Both ends read, and no other row, unless a NULL key sends the
      // range to the row by row pass.
      if (c.Walked && !c.NullKey) {
        EXPECT_LE(known.RowsRead, 2);
      }
    }
    // Chosen rows near both ends of the index: found from the index's ends
    // (a condition no single walk answers).
    {
      auto filter = table.Filter(u"A < -20 OR A > 20");
      ASSERT_TRUE(filter->Update(foNone, 1, false));
      const TRangeKeys pass = ExprRangeKeys(cursor, filter->Bitmap(), 1, TRangeWay::Pass);
      const TRangeKeys index = ExprRangeKeys(cursor, filter->Bitmap(), 1, TRangeWay::Index);
      EXPECT_EQ(index, pass);
      if (standardNulls) {
        EXPECT_EQ(pass.Values, (std::vector<std::optional<int32_t>>{-50, 50}));
        EXPECT_LE(index.RowsRead, 2);
      }
    }
    // A change seen after the walk: a row of a smaller key added to the
    // chosen rows (as a filter that checks a new row sets its bit) is
    // found, the walk's ends no longer trusted.
    auto filter = walkedFilter(u"A < 3", 1);
    ASSERT_TRUE(filter->Update(foNone, 1, false));
    TWYVIndexWalkEnds ends;
    ASSERT_TRUE(filter->IndexWalkEnds(1, ends));
    filtertest::Row lower;
    lower.A = -70;
    lower.B = -70;
    table.Insert({lower});
    TWYVSparseBitmap chosen;
    chosen.Assign(filter->Bitmap());
    chosen.SetBitCount(table.RowCount());
    chosen.SetBit(table.RowCount());
    const TRangeKeys pass = ExprRangeKeys(cursor, chosen, 1, TRangeWay::Pass);
    EXPECT_EQ(ExprRangeKeys(cursor, chosen, 1, TRangeWay::Walk, &ends), pass);
    EXPECT_EQ(ExprRangeKeys(cursor, chosen, 1, TRangeWay::Index), pass);
    if (standardNulls) {
      ASSERT_EQ(pass.Values.size(), 2u);
      EXPECT_EQ(pass.Values[0], -70);
    }
    // Either end's row deleted: the pass over every row decides.
    table.Delete({ends.FirstRow});
    chosen.ClearBit(ends.FirstRow);
    EXPECT_EQ(ExprRangeKeys(cursor, chosen, 1, TRangeWay::Walk, &ends), ExprRangeKeys(cursor, chosen, 1, TRangeWay::Pass));
    EXPECT_EQ(ExprRangeKeys(cursor, chosen, 1, TRangeWay::Index), ExprRangeKeys(cursor, chosen, 1, TRangeWay::Pass));
  }
}

TEST(FilterRows, NonDeletedRowsFromTheRowsFileAndFromAnIndex) {
  filtertest::FilterTable table;
  table.Insert(std::vector<filtertest::Row>(10));
  table.Delete({2, 5, 10});
  auto filter = table.Filter(u"G IS NULL");
  const std::vector<int32_t> live = {1, 3, 4, 6, 7, 8, 9};
  TWYVSparseBitmap bits;
  bits.SetBitCount(table.RowCount());
  ASSERT_TRUE(filter->RowsetNavigator().BuildNonDeletedBitmap(bits, foNone, false));
  EXPECT_EQ(Bits(bits), live);
  // Under AND only the set bits of deleted rows are cleared.
  bits.ClearBits();
  for (int32_t row : {1, 2, 9, 10}) bits.SetBit(row);
  ASSERT_TRUE(filter->RowsetNavigator().BuildNonDeletedBitmap(bits, foAnd, false));
  EXPECT_EQ(Bits(bits), (std::vector<int32_t>{1, 9}));
  bits.ClearBits();
  ASSERT_TRUE(filter->IndexNavigator(0).BuildNonDeletedBitmap(bits, false));
  EXPECT_EQ(Bits(bits), live);
}

}  // namespace
}  // namespace wyv
