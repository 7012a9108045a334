// Helpers of the filter tests: a table "Orders" over real files with
// integer columns A..G and a text column C, indexes on them in both
// directions and over two columns, rows given as optional values (nullopt
// is NULL), a cursor over it, conditions compiled against a test catalog
// that mirrors the table, and expression filters made from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/filters/wyvexprfilter.h"
#include "engine/local/exec/filters/wyvfilterexpr.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "exec/localcursortestsupport.h"
#include "tests/sql/testcatalog/testcatalog.h"
#include "tests/support/files.h"

namespace wyv::filtertest {

using testcatalog::TTestCatalog;
using testcatalog::TTestCatalogExpr;
using testcatalog::TTestColumn;

inline constexpr TWYVParseOptions Options =
    MakeParseOptions({poAllowAggregates, poAllowParameters, poAllowRowValues, poAllowContains});

// One row: A, B, C (text), D, E, G, H (text); nullopt is NULL.
struct Row {
  std::optional<int32_t> A, B;
  std::optional<std::u16string> C;
  std::optional<int32_t> D, E, G;
  std::optional<std::u16string> H;
};

// Item positions of the table's row values (after __RowID, Id, Ref).
inline constexpr int32_t PosA = 3, PosB = 4, PosC = 5, PosD = 6, PosE = 7, PosG = 8, PosH = 9;
// The collation of H: a locale (US English) rather than code units.
inline constexpr int32_t LocaleCollation = 0x409;

// Indexes: 0 the hidden primary key, 1 ByA (A), 2 ByB (B descending), 3 ByC
// (C), 4 ByDA (D, A), 5 ByEB (E descending, B descending), 6 ByH (H under
// a locale's collation); G has none. With TextIndexes also 7 WordsC (a
// text index on C) and 8 WordsH (on H).
class FilterTable {
 public:
  explicit FilterTable(bool StandardNulls = true, bool TextIndexes = false)
      : T(FromUtf8(Dir.Path()), 0, false,
          [TextIndexes](tablemgrtest::TableSession& S) {
            Shape(S);
            if (TextIndexes) AddTextIndexes(S);
          }),
        Catalog(StandardNulls),
        Evaluator(csUnicode, StandardNulls) {
    std::vector<TTestColumn> columns = {{u"__RowID", tcInteger}, {u"Id", tcInteger}, {u"Ref", tcInteger},
                                        {u"A", tcInteger},       {u"B", tcInteger},  {u"C", tcCharacter, 0, 8},
                                        {u"D", tcInteger},       {u"E", tcInteger},  {u"G", tcInteger},
                                        {u"H", tcCharacter, 0, 8, 0, LocaleCollation, TextIndexes}};
    columns[5].TextIndexed = TextIndexes;
    Catalog.AddTable(u"Main", u"Orders", columns);
  }

  static void Shape(tablemgrtest::TableSession& S) {
    using cattest::TableFixture;
    TWYVColumn* a = TableFixture::AddColumn(*S.Table, u"A", tcInteger);
    TWYVColumn* b = TableFixture::AddColumn(*S.Table, u"B", tcInteger);
    TWYVColumn* c = TableFixture::AddColumn(*S.Table, u"C", tcCharacter, 8);
    TWYVColumn* d = TableFixture::AddColumn(*S.Table, u"D", tcInteger);
    TWYVColumn* e = TableFixture::AddColumn(*S.Table, u"E", tcInteger);
    TableFixture::AddColumn(*S.Table, u"G", tcInteger);
    TWYVColumn* h = TableFixture::AddColumn(*S.Table, u"H", tcCharacter, 8);
    h->SetCollation(LocaleCollation);
    S.Table->Columns()->SetupColumnInformation();
    S.Table->SetRowsetRowSize(S.Table->Columns()->RowsetRowSize());
    AddIndex(S, u"ByA", {{a, false}});
    AddIndex(S, u"ByB", {{b, true}});
    AddIndex(S, u"ByC", {{c, false}});
    AddIndex(S, u"ByDA", {{d, false}, {a, false}});
    AddIndex(S, u"ByEB", {{e, true}, {b, true}});
    AddIndex(S, u"ByH", {{h, false}});
  }

  static void AddTextIndexes(tablemgrtest::TableSession& S) {
    for (const char16_t* column : {u"C", u"H"}) {
      auto index = std::make_unique<TWYVIndex>(S.Table->ConfigRoot(), S.Table->Catalog());
      index->SetName(std::u16string(u"Words") + column);
      index->SetParent(S.Table->Indexes());
      index->SetIndexType(WYV_INDEX_TEXT);
      auto member = index->IndexColumns()->GetNewObject();
      static_cast<TWYVIndexColumn*>(member.get())
          ->SetSourceColumn(static_cast<TWYVColumn*>(S.Table->Columns()->FindByName(column, true)));
      index->IndexColumns()->Add(std::move(member));
      S.Table->Indexes()->Add(std::move(index));
    }
  }

  // The keys of row Number in index K: one per word of a text index.
  void ForEachKey(TWYVRowsetRowValues& Values, int32_t K, const std::function<void(TWYVKeyValues&)>& Step) {
    auto& m = T.S.Manager();
    TWYVIndex& index = *T.S.Table->Indexes()->GetIndex(K);
    m.FillKeyValues(Values, K, true);
    if (index.IndexType() != WYV_INDEX_TEXT) return Step(*m.KeyValues(K));
    TWYVRowValue* text =
        Values.RowValue(index.IndexColumns()->GetIndexColumn(0)->GetSourceColumn()->Position());
    if (text->Null()) return;
    std::unique_ptr<TWYVWordList> words = index.BuildWordList(text->AsString(), false);
    for (int32_t w = 0; w < words->NumWords(); ++w) {
      m.KeyValues(K)->Clear();
      m.KeyValues(K)->Items(0)->AsString(words->Words(w).Value());
      m.KeyValues(K)->SetRowID(Values.RowValue(0)->AsInteger());
      Step(*m.KeyValues(K));
    }
  }

  static void AddIndex(tablemgrtest::TableSession& S, std::u16string_view Name,
                       std::vector<std::pair<TWYVColumn*, bool>> Columns) {
    auto index = std::make_unique<TWYVIndex>(S.Table->ConfigRoot(), S.Table->Catalog());
    index->SetName(Name);
    index->SetParent(S.Table->Indexes());
    index->SetIndexType(WYV_INDEX_PLAIN);
    for (auto& [column, descending] : Columns) {
      auto member = index->IndexColumns()->GetNewObject();
      auto* indexColumn = static_cast<TWYVIndexColumn*>(member.get());
      indexColumn->SetSourceColumn(column);
      indexColumn->SetDescending(descending);
      index->IndexColumns()->Add(std::move(member));
    }
    S.Table->Indexes()->Add(std::move(index));
  }

  // Writes the rows as a row change does (keys of every index included).
  void Insert(const std::vector<Row>& Rows) {
    auto& m = T.S.Manager();
    m.CheckForChanges(false);
    m.UnlockObject(ltRead);
    m.LockObject(ltTransaction);
    const bool write = m.LockObject(ltWrite);
    TWYVRowsetManager& rows = *m.RowsetManager();
    auto scratch = rows.CreateNewRow();
    TWYVRowsetRowValues values(rows, *m.GetColumns());
    values.SetRow(scratch.get());
    for (const Row& r : Rows) {
      values.Clear();
      values.Items(0)->AsInteger(rows.GetLastRowID());
      values.Items(1)->AsInteger(++FNextId);
      const auto put = [&](int32_t Position, const std::optional<int32_t>& V) {
        if (V) values.Items(Position)->AsInteger(*V);
      };
      put(PosA, r.A);
      put(PosB, r.B);
      if (r.C) values.Items(PosC)->AsString(*r.C);
      put(PosD, r.D);
      put(PosE, r.E);
      put(PosG, r.G);
      if (r.H) values.Items(PosH)->AsString(*r.H);
      int32_t number = 0;
      int32_t counter = 0;
      m.RowsetNavigator()->Insert(rows.GetLastVersion(), values, number, counter);
      for (int32_t k = 0; k < m.IndexNavigatorCount(); ++k)
        ForEachKey(values, k, [&](TWYVKeyValues& Key) { m.IndexNavigator(k)->Insert(Key, number); });
    }
    values.SetRow(nullptr);
    m.Write(false);
    if (write) m.UnlockObject(ltWrite);
    m.UnlockObject(ltTransaction);
  }

  // Deletes the rows with these numbers (keys of every index included).
  void Delete(const std::vector<int32_t>& Numbers) {
    auto& m = T.S.Manager();
    m.CheckForChanges(false);
    m.UnlockObject(ltRead);
    m.LockObject(ltTransaction);
    const bool write = m.LockObject(ltWrite);
    TWYVRowsetManager& rows = *m.RowsetManager();
    auto row = rows.CreateNewRow();
    TWYVRowsetRowValues values(rows, *m.GetColumns());
    for (const int32_t number : Numbers) {
      m.ReadRowByNumber(number, *row);
      values.SetRow(row.get());
      for (int32_t k = 0; k < m.IndexNavigatorCount(); ++k)
        ForEachKey(values, k, [&](TWYVKeyValues& Key) { m.IndexNavigator(k)->Delete(Key, number); });
      int32_t counter = 0;
      m.RowsetNavigator()->Delete(values, number, counter);
      values.SetRow(nullptr);
    }
    m.Write(false);
    if (write) m.UnlockObject(ltWrite);
    m.UnlockObject(ltTransaction);
  }

  TWYVLocalCursor& Cursor() {
    if (FCursor == nullptr) FCursor = T.OpenCursor<TWYVLocalCursor>();
    return *FCursor;
  }
  int32_t RowCount() { return int32_t(T.S.Manager().GetPhysicalRowCount()); }

  // Text compiled against the mirror catalog (a Boolean filter on Orders).
  std::unique_ptr<TTestCatalogExpr> Compile(std::u16string_view Text) {
    auto expr = std::make_unique<TTestCatalogExpr>(Catalog, testcatalog::TTestEntry::Expr, Options);
    expr->SetFilterTable(u"Orders");
    expr->SetRequiredType(tcBoolean, 0);
    expr->SetTransformBooleans(true);
    expr->SetExpression(Text);
    expr->Compile();
    return expr;
  }

  // An expression filter for Text, optimised, active, with its bitmap over
  // every row number (not built).
  std::unique_ptr<TWYVExprFilter> Filter(std::u16string_view Text, bool Costs = false, double Threshold = 1.1) {
    auto compiled = Compile(Text);
    auto filter = TWYVExprFilter::CreateFor(Cursor(), Evaluator, *compiled, Costs, Threshold);
    filter->SetActive(true);
    filter->Bitmap().SetBitCount(RowCount());
    return filter;
  }

  testfiles::TempDirectory Dir;
  cursortest::CursorTable T;
  TTestCatalog Catalog;
  TWYVLocalExprEvaluator Evaluator;

 private:
  std::unique_ptr<TWYVLocalCursor> FCursor;
  int32_t FNextId = 0;
};

// The set bits of a bitmap.
inline std::vector<int32_t> Bits(const TWYVSparseBitmap& Bitmap) {
  std::vector<int32_t> bits;
  int32_t n = 0;
  while (Bitmap.NextBitSet(n)) bits.push_back(n);
  return bits;
}

// Every token of the tree marked as a row scan (forces the row-evaluation path).
inline void MarkRowScans(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  Token->SetOptimizeType(0);
  MarkRowScans(Token->LeftToken());
  MarkRowScans(Token->RightToken());
  for (TWYVExprToken* argument : Token->ArgumentTokens()) MarkRowScans(argument);
}

}  // namespace wyv::filtertest
