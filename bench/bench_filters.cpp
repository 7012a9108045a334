// Expression filters building their row bitmaps, against SQLite counting
// the rows of the same predicate, measured in the same run and folder. Both
// tables hold (Id, Ref = Id x 10) integers with an index on Ref only; page
// size 4,096 and caches of 64 MiB on both.
//
// Lines: index ranges selecting 1 % and 30 % of the rows (Ref <= bound),
// an equality that matches no key (Ref = 5), all through the index; and a
// row scan on the unindexed Id (Id <= 30 %). Ours: the filter's Update
// builds its bitmap from nothing and its set bits are counted; SQLite:
// SELECT count(*) with the same predicate. Each line runs Passes times;
// prints microseconds per pass of both and the ratio (SQLite's time / ours;
// above 1 = we are faster). The equality line also prints the keys it read.
// Usage: bench_filters [rows] [passes] (defaults 1000000 and 5).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/sqliteanchor.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/filters/wyvexprfilter.h"
#include "engine/local/exec/filters/wyvfilterexpr.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "tests/sql/testcatalog/testcatalog.h"
#include "tests/support/tablemgr.h"

namespace {

using namespace wyv;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

struct Case {
  std::string Name;
  std::string Ours;    // the filter condition
  std::string Sqlite;  // the WHERE clause
};

std::vector<Case> Cases(int32_t N) {
  const std::string onePercent = std::to_string(int64_t(N) / 10);
  const std::string thirtyPercent = std::to_string(int64_t(N) * 3);
  const std::string rowsThirty = std::to_string(int64_t(N) * 3 / 10);
  return {{"index range, 1 %", "Ref <= " + onePercent, "ref <= " + onePercent},
          {"index range, 30 %", "Ref <= " + thirtyPercent, "ref <= " + thirtyPercent},
          {"index equality, no match", "Ref = 5", "ref = 5"},
          {"row scan, 30 % (no index)", "Id <= " + rowsThirty, "id <= " + rowsThirty}};
}

struct Result {
  double Seconds = 0;  // per pass
  int64_t Rows = 0;
  int64_t KeysRead = -1;
};

std::vector<Result> RunOurs(const std::string& Dir, int32_t N, int32_t Passes) {
  std::vector<Result> results;
  std::filesystem::create_directory(Dir);
  auto s = std::make_unique<tablemgrtest::TableSession>(FromUtf8(Dir));
  s->AddRefIndex();
  s->Table->SetIndexPageSize(4096);
  s->Table->SetMaxRowBufferSize(64 << 20);
  s->Table->SetMaxIndexBufferSize(64 << 20);
  s->Open(ltShared);
  s->InsertRows(N);
  TWYVTableManager& m = s->Manager();
  m.Open(true);
  {
    TWYVLocalCursor cursor(m, u"Orders", true, false);
    testcatalog::TTestCatalog catalog(true);
    catalog.AddTable(u"Main", u"Orders", {{u"__RowID", tcInteger}, {u"Id", tcInteger}, {u"Ref", tcInteger}});
    TWYVLocalExprEvaluator evaluator(csUnicode, true);
    for (const Case& c : Cases(N)) {
      testcatalog::TTestCatalogExpr expr(
          catalog, testcatalog::TTestEntry::Expr,
          MakeParseOptions({poAllowAggregates, poAllowParameters, poAllowRowValues}));
      expr.SetFilterTable(u"Orders");
      expr.SetRequiredType(tcBoolean, 0);
      expr.SetTransformBooleans(true);
      expr.SetExpression(FromUtf8(c.Ours));
      expr.Compile();
      auto filter = TWYVExprFilter::CreateFor(cursor, evaluator, expr, false);
      filter->SetActive(true);
      const int32_t rows = int32_t(m.GetPhysicalRowCount());
      Result r;
      filter->Bitmap().SetBitCount(rows);
      filter->Update(foNone, -1, false);  // warms the caches as SQLite's first pass does
      const auto start = Clock::now();
      for (int32_t p = 0; p < Passes; ++p) {
        filter->Bitmap().SetBitCount(rows);
        filter->Update(foNone, -1, false);
        r.Rows = filter->Bitmap().TotalBitsSet();
      }
      r.Seconds = SecondsSince(start) / Passes;
      if (filter->NumIndexNavigators() > 1 && c.Ours.rfind("Ref = ", 0) == 0) {
        filter->IndexNavigator(1).KeysRead = 0;
        filter->Update(foNone, -1, false);
        r.KeysRead = filter->IndexNavigator(1).KeysRead;
      }
      results.push_back(r);
    }
  }
  s.reset();
  return results;
}

std::vector<Result> RunSqlite(const std::string& Dir, int32_t N, int32_t Passes) {
  std::vector<Result> results;
  sqlite3* db = bench::OpenSqliteAnchor(Dir + "/anchor.db");
  if (db == nullptr) return results;
  bench::CreateIdRefTable(db);
  bench::FillIdRefTable(db, N);
  for (const Case& c : Cases(N)) {
    sqlite3_stmt* count = bench::SqlitePrepare(db, ("SELECT count(*) FROM t WHERE " + c.Sqlite).c_str());
    Result r;
    auto run = [&] {
      if (sqlite3_step(count) == SQLITE_ROW) r.Rows = sqlite3_column_int64(count, 0);
      sqlite3_reset(count);
    };
    run();
    const auto start = Clock::now();
    for (int32_t p = 0; p < Passes; ++p) run();
    r.Seconds = SecondsSince(start) / Passes;
    sqlite3_finalize(count);
    results.push_back(r);
  }
  sqlite3_close(db);
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
  const int32_t passes = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  std::string pattern = (std::filesystem::current_path() / "wyvbench_filters.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  const std::vector<Result> anchor = RunSqlite(dir, rows, passes);
  const std::vector<Result> ours = RunOurs(dir + "/ours", rows, passes);
  const std::vector<Case> cases = Cases(rows);
  std::printf("rows %d, passes %d\n", rows, passes);
  std::printf("%-28s %12s %12s %10s %10s %8s\n", "microseconds per pass", "ours", "SQLite", "rows", "SQLite", "ratio");
  for (size_t i = 0; i < cases.size() && i < ours.size() && i < anchor.size(); ++i) {
    const double ratio = ours[i].Seconds > 0 ? anchor[i].Seconds / ours[i].Seconds : 0;
    std::printf("%-28s %12.1f %12.1f %10lld %10lld %8.2f%s\n", cases[i].Name.c_str(), ours[i].Seconds * 1e6,
                anchor[i].Seconds * 1e6, (long long)ours[i].Rows, (long long)anchor[i].Rows, ratio,
                ratio < 0.5 ? "  << below half" : "");
    if (ours[i].KeysRead >= 0) std::printf("%-28s keys read: %lld\n", "", (long long)ours[i].KeysRead);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
