// A local cursor walking a table with First and Next, against SQLite
// stepping the same query over the same rows, measured in the same run and
// folder. Both tables hold (Id, Ref = Id x 10) integers with an index on
// Ref; page size 4,096 and caches of 64 MiB on both; both read the Ref of
// every row they reach.
//
// Lines: the whole table (SQLite: SELECT * FROM t); a 1 % filter on the
// indexed column (SQLite: SELECT * FROM t WHERE ref <= N / 10, through its
// index). Our filter's bitmap is built inside the timed part from the index
// (its keys walked up to the bound), as the filter layer builds a key range,
// and the cursor then walks only its set bits. Each line runs Passes walks;
// prints rows per second of both and the ratio (ours / SQLite; above 1 = we
// are faster).
// Usage: bench_cursor [rows] [passes] (defaults 1000000 and 5); runs in a
// folder made under the current directory.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/sqliteanchor.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "tests/support/tablemgr.h"

namespace {

using namespace wyv;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// A key range on the Ref index: its bitmap is every row whose key is at
// most Bound, read from the index's keys in order.
class RefRangeFilter : public TWYVCursorFilter {
 public:
  RefRangeFilter(TWYVTableManager& Manager, int32_t Bound) : FManager(Manager), FBound(Bound) {}
  bool Active() override { return FActive; }
  void SetActive(bool Value) override {
    FActive = Value;
    if (!Value) FBitmap.ClearBits();
  }
  TWYVSparseBitmap& Bitmap() override { return FBitmap; }
  void Assign(TWYVCursorFilter&) override {}
  bool Update(int32_t, int32_t, bool) override { return true; }
  bool Evaluate(int32_t BitCount, int32_t, bool) override {
    Evaluate(BitCount);
    return true;
  }
  void Evaluate(int32_t BitCount) {
    FBitmap.SetBitCount(BitCount);
    FBitmap.ClearBits();
    TWYVIndexNavigator& index = *FManager.IndexNavigator(1);
    bool changes = false;
    for (bool more = index.First(changes); more && index.GetRowNumber() > 0; more = index.Next(changes)) {
      if (index.Key().Items(0)->AsInteger() > FBound) break;
      FBitmap.SetBit(index.GetRowNumber());
    }
  }

 private:
  TWYVTableManager& FManager;
  int32_t FBound;
  bool FActive = false;
  TWYVSparseBitmap FBitmap;
};

class OneFilterList : public TWYVCursorFilterList {
 public:
  RefRangeFilter* Filter = nullptr;
  bool Active() override { return Filter != nullptr && Filter->Active(); }
  void AddReference(TWYVCursorFilter&) override {}
  void Build(TWYVSparseBitmap& FilterBitmap, TWYVCursorFilter&, bool& FoundExpr, bool&, bool& FoundActive) override {
    if (!Active()) return;
    FoundExpr = true;
    if (!FoundActive) {
      FilterBitmap.Assign(Filter->Bitmap());
      FoundActive = true;
    } else {
      FilterBitmap.AndBits(Filter->Bitmap());
    }
  }
  bool CheckRow(TWYVRowValues&) override { return true; }
  void ValidateRow(int32_t, TWYVRowValues&) override {}
  void DeleteRow(int32_t) override {}
  bool EvaluateFrom(int32_t, int32_t BitCount, int32_t, bool) override {
    if (Active()) Filter->Evaluate(BitCount);
    return true;
  }
};

class NoFilter : public TWYVCursorFilter {
 public:
  bool Active() override { return false; }
  void SetActive(bool) override {}
  TWYVSparseBitmap& Bitmap() override { return FBitmap; }
  void Assign(TWYVCursorFilter&) override {}
  bool Update(int32_t, int32_t, bool) override { return true; }
  bool Evaluate(int32_t, int32_t, bool) override { return true; }

 private:
  TWYVSparseBitmap FBitmap;
};

class Maker : public TWYVCursorFilterMaker {
 public:
  std::unique_ptr<TWYVCursorFilterList> CreateFilterList(TWYVLocalCursor&) override {
    return std::make_unique<OneFilterList>();
  }
  std::unique_ptr<TWYVCursorFilter> CreateFilter(TWYVLocalCursor&, int32_t) override {
    return std::make_unique<NoFilter>();
  }
};

struct Figures {
  double Whole = 0, Filtered = 0;  // rows per second
  double Storage = 0;              // the table's own rows navigator, whole table
  int64_t WholeRows = 0, FilteredRows = 0;
};

// One walk: First, then Next until the row stays; the sum of Ref.
int64_t Walk(TWYVLocalCursor& C, int64_t& Rows) {
  int64_t sum = 0;
  TWYVRowValues& values = C.RowsetNavigator().RowValues();
  C.First();
  int32_t at = C.RowNumber();
  while (at > 0) {
    sum += values.Items(2)->AsInteger();
    ++Rows;
    C.Next();
    const int32_t next = C.RowNumber();
    if (next == at) break;
    at = next;
  }
  return sum;
}

Figures RunOurs(const std::string& Dir, int32_t N, int32_t Passes, bool Exclusive) {
  Figures f;
  std::filesystem::create_directory(Dir);
  std::error_code ec;
  for (const char* ext : {".WYVTbl", ".WYVIdx", ".WYVBlb"}) std::filesystem::remove(Dir + "/Orders" + ext, ec);
  auto s = std::make_unique<tablemgrtest::TableSession>(FromUtf8(Dir));
  s->AddRefIndex();
  s->Table->SetIndexPageSize(4096);
  s->Table->SetMaxRowBufferSize(64 << 20);
  s->Table->SetMaxIndexBufferSize(64 << 20);
  s->Open(Exclusive ? ltExclusive : ltShared);
  s->InsertRows(N);
  TWYVTableManager& m = s->Manager();
  Maker maker;
  int64_t sink = 0;
  {
    m.Open(true);
    TWYVLocalCursor cursor(m, u"Orders", true, false, &maker);
    sink += Walk(cursor, f.WholeRows);  // warms the cache as SQLite's first pass does below
    f.WholeRows = 0;
    const auto start = Clock::now();
    for (int32_t p = 0; p < Passes; ++p) sink += Walk(cursor, f.WholeRows);
    f.Whole = double(f.WholeRows) / SecondsSince(start);
  }
  {
    m.Open(true);
    TWYVLocalCursor cursor(m, u"Orders", true, false, &maker);
    RefRangeFilter filter(m, N / 10);
    filter.SetActive(true);
    static_cast<OneFilterList&>(*cursor.Layer(0).UserFilters).Filter = &filter;
    cursor.RebuildFilters();
    sink += Walk(cursor, f.FilteredRows);
    f.FilteredRows = 0;
    const auto start = Clock::now();
    for (int32_t p = 0; p < Passes; ++p) {
      cursor.RebuildFilters();
      sink += Walk(cursor, f.FilteredRows);
    }
    f.Filtered = double(f.FilteredRows) / SecondsSince(start);
  }
  {
    // The storage navigator the cursor builds on, for reference.
    TWYVRowsetNavigator& nav = *m.RowsetNavigator();
    TWYVRowValues& values = nav.RowValues();
    int64_t rows = 0;
    const auto start = Clock::now();
    for (int32_t p = 0; p < Passes; ++p) {
      bool changes = false;
      for (bool more = nav.First(changes); more; more = nav.Next(changes)) {
        sink += values.Items(2)->AsInteger();
        ++rows;
      }
    }
    f.Storage = double(rows) / SecondsSince(start);
  }
  if (sink == 42) std::printf(" ");
  s.reset();
  return f;
}

Figures RunSqlite(const std::string& Dir, int32_t N, int32_t Passes) {
  Figures f;
  sqlite3* db = bench::OpenSqliteAnchor(Dir + "/anchor.db");
  if (db == nullptr) return f;
  bench::CreateIdRefTable(db);
  bench::FillIdRefTable(db, N);
  sqlite3_stmt* all = bench::SqlitePrepare(db, "SELECT * FROM t");
  sqlite3_stmt* some = bench::SqlitePrepare(db, "SELECT * FROM t WHERE ref <= ?");
  sqlite3_bind_int(some, 1, N / 10);
  int64_t sink = 0;
  auto walk = [&](sqlite3_stmt* S, int64_t& Rows) {
    while (sqlite3_step(S) == SQLITE_ROW) {
      sink += sqlite3_column_int(S, 1);
      ++Rows;
    }
    sqlite3_reset(S);
  };
  int64_t warm = 0;
  walk(all, warm);
  auto start = Clock::now();
  for (int32_t p = 0; p < Passes; ++p) walk(all, f.WholeRows);
  f.Whole = double(f.WholeRows) / SecondsSince(start);
  walk(some, warm);
  start = Clock::now();
  for (int32_t p = 0; p < Passes; ++p) walk(some, f.FilteredRows);
  f.Filtered = double(f.FilteredRows) / SecondsSince(start);
  sqlite3_finalize(all);
  sqlite3_finalize(some);
  sqlite3_close(db);
  if (sink == 42) std::printf(" ");
  return f;
}

void Line(const char* Name, double Ours, double Anchor) {
  const double ratio = Anchor > 0 ? Ours / Anchor : 0;
  std::printf("%-34s %14.0f %14.0f %8.2f%s\n", Name, Ours, Anchor, ratio, ratio < 0.5 ? "  << below half" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
  const int32_t passes = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  std::string pattern = (std::filesystem::current_path() / "wyvbench_cursor.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  const Figures anchor = RunSqlite(dir, rows, passes);
  // A third argument "exclusive" measures that line alone (for profiling).
  const bool onlyExclusive = argc > 3 && std::string(argv[3]) == "exclusive";
  const Figures ours = onlyExclusive ? Figures{} : RunOurs(dir + "/ours", rows, passes, false);
  const Figures exclusive = RunOurs(dir + "/exclusive", rows, passes, true);
  std::printf("rows %d, passes %d; rows walked: whole %lld / %lld, filtered %lld / %lld (ours / SQLite)\n", rows, passes,
              (long long)ours.WholeRows, (long long)anchor.WholeRows, (long long)ours.FilteredRows,
              (long long)anchor.FilteredRows);
  std::printf("%-34s %14s %14s %8s\n", "rows per second", "ours", "SQLite", "ratio");
  Line("First/Next, whole table", ours.Whole, anchor.Whole);
  Line("First/Next, 1 % filter", ours.Filtered, anchor.Filtered);
  Line("exclusive table, whole table", exclusive.Whole, anchor.Whole);
  Line("exclusive table, 1 % filter", exclusive.Filtered, anchor.Filtered);
  Line("(storage rows navigator alone)", exclusive.Storage, anchor.Whole);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
