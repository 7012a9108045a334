// The cursor's filter operations with the local filter classes over a real
// table: filters compiled from text, activated, dropped and combined; key
// ranges, sequence ranges and the expression range that BuildFilters puts
// on the active index for a small selection; rows inserted through the
// cursor under ranges and filters. Every walk is compared with a brute
// force over the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"
#include "exec/filtertestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using filtertest::FilterTable;
using filtertest::PosA;
using filtertest::PosB;
using filtertest::Row;

constexpr int32_t kByA = 1;

// A real cursor with the real maker over FilterTable's "Orders"; filter
// text is compiled by the catalog's own SQL services.
class CursorFilters {
 public:
  explicit CursorFilters(const std::vector<Row>& Rows) : Maker(&Table.Evaluator) {
    Table.T.S.Catalog.B.Config.SetSQLServices(&Parser, &Validater, &Builder);
    Table.Insert(Rows);
    this->Rows = Rows;
    Cursor = Table.T.OpenCursor<TWYVIndexedLocalCursor>(&Maker);
    Cursor->SetActiveIndex(kByA);
  }

  // The row numbers the cursor walks, ascending.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> numbers;
    Cursor->First();
    while (!Cursor->EoF() && Cursor->RowNumber() > 0) {
      numbers.push_back(Cursor->RowNumber());
      Cursor->Next();
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  // The row numbers (from 1) of the rows Pass accepts.
  std::vector<int32_t> Expected(const std::function<bool(const Row&)>& Pass) const {
    std::vector<int32_t> numbers;
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Pass(Rows[i])) numbers.push_back(int32_t(i) + 1);
    return numbers;
  }
  std::vector<int32_t> All() const {
    return Expected([](const Row&) { return true; });
  }
  std::unique_ptr<TWYVContainedIndexKeyValues> KeyA(int32_t A) {
    auto key = std::make_unique<TWYVContainedIndexKeyValues>(Table.T.S.Manager().IndexDef(kByA));
    key->Items(0)->AsInteger(A);
    return key;
  }
  TWYVLocalFilters& UserFilters() { return dynamic_cast<TWYVLocalFilters&>(*Cursor->Layer(0).UserFilters); }

  TWYVExprParser Parser;
  TWYVExprValidater Validater;
  TWYVExprBuilder Builder;
  FilterTable Table;
  TWYVLocalFilterMaker Maker;
  std::vector<Row> Rows;
  std::unique_ptr<TWYVIndexedLocalCursor> Cursor;
};

// 60 rows with NULLs and duplicates: A = i % 10 (NULL every 7th), B = i % 6,
// C from a few texts, G = i % 5 (no index).
std::vector<Row> MixedRows() {
  static const char16_t* texts[] = {u"abc", u"abd", u"b", u"ab", u"xyz"};
  std::vector<Row> rows;
  for (int32_t i = 1; i <= 60; ++i) {
    Row r;
    if (i % 7 != 0) r.A = i % 10;
    r.B = i % 6;
    if (i % 11 != 0) r.C = texts[i % 5];
    r.D = i;
    r.E = i % 3;
    r.G = i % 5;
    rows.push_back(r);
  }
  return rows;
}

struct ExprCase {
  const char16_t* Text;
  std::function<bool(const Row&)> Pass;
};

TEST(CursorFiltersTest, ActivatedFilterWalksExactlyTheMatchingRows) {
  const std::vector<ExprCase> cases = {
      {u"A > 6", [](const Row& r) { return r.A && *r.A > 6; }},
      {u"A = 3 AND B < 4", [](const Row& r) { return r.A && *r.A == 3 && *r.B < 4; }},
      {u"G = 2", [](const Row& r) { return *r.G == 2; }},
      {u"A BETWEEN 2 AND 4 OR G = 0", [](const Row& r) { return (r.A && *r.A >= 2 && *r.A <= 4) || *r.G == 0; }},
      {u"C LIKE 'ab%'", [](const Row& r) { return r.C && r.C->starts_with(u"ab"); }},
      {u"C LIKE 'ab'", [](const Row& r) { return r.C && *r.C == u"ab"; }},
      {u"A IN (1, 5, 9) AND G <> 1", [](const Row& r) { return r.A && (*r.A == 1 || *r.A == 5 || *r.A == 9) && *r.G != 1; }},
      {u"A IS NULL", [](const Row& r) { return !r.A; }},
      {u"A > 100", [](const Row&) { return false; }},
  };
  CursorFilters f(MixedRows());
  for (const ExprCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    const int32_t handle = f.Cursor->CreateFilter(c.Text, false, false, false);
    // Inactive until activated.
    EXPECT_FALSE(f.Cursor->GetFiltersInEffect());
    EXPECT_EQ(f.Walk(), f.All());
    f.Cursor->ActivateFilter(handle);
    const std::vector<int32_t> expected = f.Expected(c.Pass);
    EXPECT_EQ(f.Walk(), expected);
    EXPECT_EQ(f.Cursor->GetRowCount(), int32_t(expected.size()));
    f.Cursor->DropFilter(handle);
    EXPECT_EQ(f.Walk(), f.All());
  }
}

TEST(CursorFiltersTest, DroppingAFilterReevaluatesTheRowScanFilterAfterIt) {
  CursorFilters f(MixedRows());
  const int32_t indexed = f.Cursor->CreateFilter(u"A >= 5", false, false, false);
  f.Cursor->ActivateFilter(indexed);
  // G has no index: this filter only tests the rows the first one passed.
  const int32_t scan = f.Cursor->CreateFilter(u"G < 2", false, false, false);
  f.Cursor->ActivateFilter(scan);
  EXPECT_EQ(f.Walk(), f.Expected([](const Row& r) { return r.A && *r.A >= 5 && *r.G < 2; }));
  f.Cursor->DropFilter(indexed);
  EXPECT_EQ(f.Walk(), f.Expected([](const Row& r) { return *r.G < 2; }));
  f.Cursor->DeactivateFilter(scan);
  EXPECT_EQ(f.Walk(), f.All());
  f.Cursor->ActivateFilter(scan);
  EXPECT_EQ(f.Walk(), f.Expected([](const Row& r) { return *r.G < 2; }));
}

TEST(CursorFiltersTest, CompileErrorIsFilterErrorWithTheCompilersMessageAndLeavesNoFilter) {
  CursorFilters f(MixedRows());
  std::u16string inner;
  try {
    f.Maker.CreateExpressionFilter(*f.Cursor, u"A >", false, false, false, 1.1, kByA);
    ADD_FAILURE() << "no compile error";
  } catch (const EWYVException& e) {
    inner = e.Message();
  }
  ASSERT_FALSE(inner.empty());
  const int32_t before = f.UserFilters().Count();
  try {
    f.Cursor->CreateFilter(u"A >", false, false, false);
    ADD_FAILURE() << "no filter error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1001);
    EXPECT_NE(e.Message().find(inner), std::u16string::npos) << ToUtf8(e.Message());
  }
  EXPECT_EQ(f.UserFilters().Count(), before);
  // A column the table lacks is refused the same way.
  EXPECT_THROW(f.Cursor->CreateFilter(u"Missing = 1", false, false, false), EWYVException);
  EXPECT_EQ(f.UserFilters().Count(), before);
  // An unknown handle.
  try {
    f.Cursor->ActivateFilter(999);
    ADD_FAILURE() << "no filter error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1001);
    EXPECT_NE(e.Message().find(u"Filter not found"), std::u16string::npos);
  }
}

// Without SQL services a text gives no tree; the filter is refused rather
// than selecting every row.
TEST(CursorFiltersTest, TextThatGivesNoTreeIsRefused) {
  FilterTable table;
  table.Insert(MixedRows());
  TWYVLocalFilterMaker maker(&table.Evaluator);
  auto cursor = table.T.OpenCursor<TWYVIndexedLocalCursor>(&maker);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->CreateFilter(u"A = 1", false, false, false); }), 1001)
      << "a filter without a tree";
  EXPECT_EQ(dynamic_cast<TWYVLocalFilters&>(*cursor->Layer(0).UserFilters).Count(), 1);
}

// A query filter over an executor's compiled condition (its own tokens).
TEST(CursorFiltersTest, QueryFilterOverACompiledCondition) {
  CursorFilters f(MixedRows());
  auto condition = f.Table.Compile(u"A > 4 AND G <> 3");
  TWYVQueryFilterRequest request;
  request.Condition = condition->Tokens();
  request.NoIndexThreshold = 1.1;
  request.Dependent = true;
  const int32_t handle = f.Cursor->CreateQueryFilter(request);
  EXPECT_FALSE(f.Cursor->GetFiltersInEffect());
  EXPECT_TRUE(f.Cursor->ActivateQueryFilter(handle, false));
  EXPECT_EQ(f.Walk(), f.Expected([](const Row& r) { return r.A && *r.A > 4 && *r.G != 3; }));
  f.Cursor->DropQueryFilter(handle);
  EXPECT_EQ(f.Walk(), f.All());
  // The condition stays the executor's.
  EXPECT_NE(condition->Tokens(), nullptr);
}

// The maker every table cursor gets finds the session's evaluator; without
// one, CreateFilter is a filter error rather than a crash.
TEST(CursorFiltersTest, SharedMakerEvaluatesOnTheSessionsEvaluator) {
  TWYVExprParser parser;
  TWYVExprValidater validater;
  TWYVExprBuilder builder;
  FilterTable table;
  table.T.S.Catalog.B.Config.SetSQLServices(&parser, &validater, &builder);
  const std::vector<Row> rows = MixedRows();
  table.Insert(rows);
  auto cursor = table.T.OpenCursor<TWYVIndexedLocalCursor>(&TWYVLocalFilterMaker::Shared());
  cursor->SetActiveIndex(kByA);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->CreateFilter(u"A = 1", false, false, false); }), 1001)
      << "a filter without an evaluator";
  TWYVLocalTriggerEvaluator session(table.Evaluator);
  table.T.Log.TriggerEvaluator = &session;
  const int32_t handle = cursor->CreateFilter(u"A = 1", false, false, false);
  cursor->ActivateFilter(handle);
  int32_t expected = 0;
  for (const Row& r : rows) expected += r.A && *r.A == 1 ? 1 : 0;
  EXPECT_EQ(cursor->GetRowCount(), expected);
  cursor->DropFilter(handle);
}

TEST(CursorFiltersTest, KeyRangeOnTheActiveIndexAndWithAFilter) {
  CursorFilters f(MixedRows());
  f.Cursor->SetRange(*f.KeyA(3), *f.KeyA(5));
  EXPECT_TRUE(f.Cursor->GetRangeInEffect());
  const auto inRange = [](const Row& r) { return r.A && *r.A >= 3 && *r.A <= 5; };
  EXPECT_EQ(f.Walk(), f.Expected(inRange));
  // A filter on top of the range.
  const int32_t handle = f.Cursor->CreateFilter(u"G = 1", false, false, false);
  f.Cursor->ActivateFilter(handle);
  EXPECT_EQ(f.Walk(), f.Expected([&](const Row& r) { return inRange(r) && *r.G == 1; }));
  // G has no index: the filter is evaluated again for the new range.
  f.Cursor->SetRange(*f.KeyA(6), *f.KeyA(8));
  const auto inRange2 = [](const Row& r) { return r.A && *r.A >= 6 && *r.A <= 8; };
  EXPECT_EQ(f.Walk(), f.Expected([&](const Row& r) { return inRange2(r) && *r.G == 1; }));
  f.Cursor->CancelRange();
  EXPECT_EQ(f.Walk(), f.Expected([](const Row& r) { return *r.G == 1; }));
  f.Cursor->SetRange(*f.KeyA(3), *f.KeyA(5));
  f.Cursor->DropFilter(handle);
  EXPECT_EQ(f.Walk(), f.Expected(inRange));
  f.Cursor->CancelRange();
  EXPECT_FALSE(f.Cursor->GetRangeInEffect());
  EXPECT_EQ(f.Walk(), f.All());
}

// A = 101 - i for rows 1..Count.
std::vector<Row> DescendingRows(int32_t Count) {
  std::vector<Row> rows;
  for (int32_t i = 1; i <= Count; ++i) {
    Row r;
    r.A = 101 - i;
    r.G = i;
    rows.push_back(r);
  }
  return rows;
}

TEST(CursorFiltersTest, SequenceRangeLeavesThePositionsAsked) {
  struct Case {
    int32_t Keys;
    std::vector<int32_t> Rows;
  };
  const std::vector<Case> cases = {{100, {81, 82, 83, 84, 85, 86, 87, 88, 89, 90}}, {15, {1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Keys);
    CursorFilters f(DescendingRows(c.Keys));
    f.Cursor->SetSequenceRange(11, 20);
    // Position p holds row Keys + 1 - p.
    EXPECT_EQ(f.Walk(), c.Rows);
    f.Cursor->CancelSequenceRange();
    EXPECT_EQ(f.Walk(), f.All());
  }
}

TEST(CursorFiltersTest, SmallSelectionBecomesAnExpressionRangeOnTheActiveIndex) {
  struct Case {
    const char16_t* Text;
    std::function<bool(const Row&)> Pass;
    bool Range;
    int32_t Low, High;  // A of the range's first and last key
  };
  // 1000 rows, A = 1001 - i, G = i; a range below 2 % of the rows (1.5 %
  // still, 2 % no longer).
  const std::vector<Case> cases = {
      {u"G IN (500, 520, 530)", [](const Row& r) { return *r.G == 500 || *r.G == 520 || *r.G == 530; }, true, 471,
       501},
      {u"G BETWEEN 300 AND 309", [](const Row& r) { return *r.G >= 300 && *r.G <= 309; }, true, 692, 701},
      {u"G BETWEEN 300 AND 314", [](const Row& r) { return *r.G >= 300 && *r.G <= 314; }, true, 687, 701},
      {u"G BETWEEN 300 AND 319", [](const Row& r) { return *r.G >= 300 && *r.G <= 319; }, false, 0, 0},
      {u"G BETWEEN 300 AND 349", [](const Row& r) { return *r.G >= 300 && *r.G <= 349; }, false, 0, 0},
  };
  std::vector<Row> rows;
  for (int32_t i = 1; i <= 1000; ++i) {
    Row r;
    r.A = 1001 - i;
    r.G = i;
    rows.push_back(r);
  }
  CursorFilters f(rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    const int32_t handle = f.Cursor->CreateFilter(c.Text, false, false, false);
    f.Cursor->ActivateFilter(handle);
    EXPECT_EQ(f.Cursor->GetRangeInEffect(), c.Range);
    if (c.Range) {
      EXPECT_EQ(f.Cursor->GetRangeStartValues()->Items(0)->AsInteger(), c.Low);
      EXPECT_EQ(f.Cursor->GetRangeEndValues()->Items(0)->AsInteger(), c.High);
    }
    EXPECT_EQ(f.Walk(), f.Expected(c.Pass));
    f.Cursor->DropFilter(handle);
    EXPECT_FALSE(f.Cursor->GetRangeInEffect());
    EXPECT_EQ(f.Walk(), f.All());
  }
}


// A key range walked both ways over several index pages, duplicate keys at
// its ends, with filters that also drop rows at and next to those ends:
// the rows skipped for a filter must not carry the walk past the end key.
TEST(CursorFiltersTest, RangeWalkStopsAtTheEndKeyWithRowsFilteredAtTheEdges) {
  // A = i / 3 (three rows a key), G = i % 5.
  std::vector<Row> rows;
  for (int32_t i = 1; i <= 3000; ++i) {
    Row r;
    r.A = i / 3;
    r.G = i % 5;
    rows.push_back(r);
  }
  CursorFilters f(rows);
  struct RangeCase {
    int32_t Low, High;
    const char16_t* Filter;  // null: none
    std::function<bool(const Row&)> Keep;
  };
  const auto all = [](const Row&) { return true; };
  const std::vector<RangeCase> cases = {
      {1, 998, nullptr, all},
      {0, 0, nullptr, all},
      {990, 5000, nullptr, all},
      {-5, -1, nullptr, all},
      {1, 998, u"A <> 998 AND A <> 997 AND A <> 1", [](const Row& r) { return *r.A != 998 && *r.A != 997 && *r.A != 1; }},
      {300, 340, u"A < 302 OR A > 338", [](const Row& r) { return *r.A < 302 || *r.A > 338; }},
      {300, 340, u"G = 0", [](const Row& r) { return *r.G == 0; }},
      {300, 340, u"A > 310 AND A < 320", [](const Row& r) { return *r.A > 310 && *r.A < 320; }},
      {500, 500, u"A <> 500", [](const Row& r) { return *r.A != 500; }},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High));
    int32_t handle = 0;
    if (c.Filter != nullptr) {
      handle = f.Cursor->CreateFilter(c.Filter, false, false, false);
      f.Cursor->ActivateFilter(handle);
    }
    f.Cursor->SetRange(*f.KeyA(c.Low), *f.KeyA(c.High));
    const std::vector<int32_t> expected =
        f.Expected([&](const Row& r) { return *r.A >= c.Low && *r.A <= c.High && c.Keep(r); });
    EXPECT_EQ(f.Walk(), expected);
    std::vector<int32_t> back;
    int32_t lastKey = 1 << 30;
    f.Cursor->Last();
    while (!f.Cursor->BoF() && f.Cursor->RowNumber() > 0) {
      const int32_t number = f.Cursor->RowNumber();
      const int32_t key = *rows[size_t(number) - 1].A;
      EXPECT_LE(key, lastKey);  // the index's order, backwards
      lastKey = key;
      back.push_back(number);
      f.Cursor->Prior();
    }
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, expected);
    f.Cursor->CancelRange();
    if (c.Filter != nullptr) f.Cursor->DropFilter(handle);
  }
}

// A row inserted through the cursor is the current one at once, counted
// when the cursor shows it, and a Next or Prior right after the insert
// walks on from it in the active index's order. A row the range or the
// filter leaves out is written but not shown: the cursor stands on the
// range's nearer end, or on the first row the filter shows. Rows 1..10
// hold A = B = 10 x row number.
TEST(CursorFiltersTest, InsertedRowIsCurrentAndTheWalkGoesOnFromIt) {
  constexpr int32_t kByB = 2;  // B descending
  struct Case {
    const char* Name;
    int32_t Index;
    int32_t Low, High;       // a key range when Low <= High
    const char16_t* Filter;  // null: none
    int32_t Value;           // A and B of the new row (row 11)
    int32_t Current;         // the row current after the insert
    bool Bof, Eof;
    int32_t Count;
    int32_t AfterNext, AfterPrior;  // the row current after a Next, after a Prior
  };
  const std::vector<Case> cases = {
      {"middle", kByA, 1, 0, nullptr, 55, 11, false, false, 11, 6, 5},
      {"before every key", kByA, 1, 0, nullptr, 5, 11, false, false, 11, 1, 11},
      {"after every key", kByA, 1, 0, nullptr, 500, 11, false, false, 11, 11, 10},
      {"beside an equal key", kByA, 1, 0, nullptr, 50, 11, false, false, 11, 6, 5},
      {"descending index", kByB, 1, 0, nullptr, 55, 11, false, false, 11, 5, 6},
      {"inside a range", kByA, 30, 70, nullptr, 45, 11, false, false, 6, 5, 4},
      {"at a range's start", kByA, 30, 70, nullptr, 30, 11, false, false, 6, 4, 3},
      {"past a range's end", kByA, 30, 70, nullptr, 200, 7, false, true, 5, 7, 6},
      {"before a range's start", kByA, 30, 70, nullptr, 25, 3, true, false, 5, 4, 3},
      {"accepted by a filter", kByA, 1, 0, u"A > 20", 45, 11, false, false, 9, 5, 4},
      {"refused by a filter", kByA, 1, 0, u"A > 20", 15, 3, false, false, 8, 4, 3},
      {"range and filter", kByA, 30, 70, u"A <> 50", 55, 11, false, false, 5, 6, 4},
  };
  std::vector<Row> rows;
  for (int32_t i = 1; i <= 10; ++i) {
    Row r;
    r.A = r.B = 10 * i;
    r.G = i;
    rows.push_back(r);
  }
  for (const Case& c : cases) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (forward ? ", then Next" : ", then Prior"));
      CursorFilters f(rows);
      TWYVIndexedLocalCursor& cursor = *f.Cursor;
      cursor.SetActiveIndex(c.Index);
      if (c.Filter != nullptr) cursor.ActivateFilter(cursor.CreateFilter(c.Filter, false, false, false));
      if (c.Low <= c.High) cursor.SetRange(*f.KeyA(c.Low), *f.KeyA(c.High));
      cursor.Last();
      auto row = cursor.CreateRow(false);
      cursor.InitializeRow(*row);
      for (const int32_t position : {PosA, PosB}) {
        row->Values().RowValue(position)->AsInteger(c.Value);
        row->Values().RowValue(position)->SetModified(true);
      }
      row->Values().RowValue(1)->AsInteger(11);
      row->Values().RowValue(1)->SetModified(true);
      row->Values().MarkModified();
      ASSERT_TRUE(cursor.Insert(*row));
      ASSERT_EQ(row->Number(), 11);
      EXPECT_EQ(cursor.RowNumber(), c.Current);
      EXPECT_EQ(cursor.BoF(), c.Bof);
      EXPECT_EQ(cursor.EoF(), c.Eof);
      EXPECT_EQ(cursor.GetBOF(), c.Bof);
      EXPECT_EQ(cursor.GetEOF(), c.Eof);
      EXPECT_EQ(cursor.RowCount(), c.Count);
      EXPECT_EQ(cursor.TotalRowCount(), 11);
      auto current = cursor.CreateRow(false);
      cursor.GetCurrentRow(*current, false);
      EXPECT_EQ(current->Number(), c.Current);
      EXPECT_EQ(current->Values().Items(PosA)->AsInteger(), c.Current == 11 ? c.Value : 10 * c.Current);
      if (forward) {
        cursor.Next();
        EXPECT_EQ(cursor.RowNumber(), c.AfterNext);
      } else {
        cursor.Prior();
        EXPECT_EQ(cursor.RowNumber(), c.AfterPrior);
      }
      cursor.GetCurrentRow(*current, false);
      EXPECT_EQ(current->Number(), cursor.RowNumber());
    }
  }
}

}  // namespace
}  // namespace wyv
