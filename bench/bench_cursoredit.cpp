// An indexed local cursor finding, ranging and inserting, against SQLite
// doing the same over the same rows, measured in the same run and folder.
// Both tables hold (Id, Ref = Id x 10) integers with an index on Ref; page
// size 4,096 and caches of 64 MiB on both.
//
// Lines (operations per second; ratio ours / SQLite, above 1 = we are
// faster):
// - exact Find of an existing Ref on the Ref index (SQLite: SELECT ...
//   WHERE ref = ?, one step, through its index);
// - nearest Find of a Ref between two keys (SQLite: WHERE ref >= ? ORDER
//   BY ref LIMIT 1);
// - SetRange over 1 % of the keys, then every row of the range walked and
//   its Ref read (SQLite: WHERE ref BETWEEN ? AND ?, every row stepped);
//   the key range's bitmap is built from the index inside the timing;
// - 100,000 inserts through the cursor in one batch, written at its end
//   (SQLite: one prepared INSERT stepped in one transaction).
// Lookups use the same pseudo-random keys on both sides.
// Usage: bench_cursoredit [rows] [lookups] [ranges] [range|insert]
// (defaults 1000000, 200000 and 20; the last measures only that line of
// ours, for profiling); runs in a folder made under the current directory.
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
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "tests/support/tablemgr.h"

namespace {

using namespace wyv;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

// The same key sequence on both sides: 1..N.
struct Keys {
  uint64_t State = 88172645463325252ull;
  int32_t Next(int32_t N) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return int32_t(State % uint64_t(N)) + 1;
  }
};

constexpr int32_t kInserts = 100000;

struct Figures {
  double Exact = 0, Nearest = 0, Range = 0, Insert = 0;  // per second
  int64_t Found = 0, RangeRows = 0;
};

std::unique_ptr<tablemgrtest::TableSession> MakeTable(const std::string& Dir, int32_t Rows) {
  std::filesystem::create_directories(Dir);
  auto s = std::make_unique<tablemgrtest::TableSession>(FromUtf8(Dir));
  s->AddRefIndex();
  s->Table->SetIndexPageSize(4096);
  s->Table->SetMaxRowBufferSize(64 << 20);
  s->Table->SetMaxIndexBufferSize(64 << 20);
  s->Open(ltShared);
  if (Rows > 0) s->InsertRows(Rows);
  return s;
}

Figures RunOurs(const std::string& Dir, int32_t N, int32_t Lookups, int32_t Ranges, const std::string& Only) {
  Figures f;
  TWYVLocalFilterMaker maker;
  int64_t sink = 0;
  if (Only.empty() || Only == "range") {
    auto s = MakeTable(Dir + "/find", N);
    TWYVTableManager& m = s->Manager();
    m.Open(true);
    TWYVIndexedLocalCursor cursor(m, u"Orders", true, false, &maker);
    cursor.SetActiveIndex(1);
    TWYVRowValues& values = cursor.RowsetNavigator().RowValues();
    TWYVContainedIndexKeyValues key(m.IndexDef(1));
    // Warm the caches as SQLite's table was just written.
    cursor.First();
    while (!cursor.GetEOF()) cursor.MoveNext();
    Keys keys;
    auto start = Clock::now();
    for (int32_t i = 0; i < Lookups; ++i) {
      key.Items(0)->AsInteger(keys.Next(N) * 10);
      if (cursor.Find(key, false, false)) {
        ++f.Found;
        sink += values.Items(1)->AsInteger();
      }
    }
    f.Exact = Lookups / SecondsSince(start);
    start = Clock::now();
    for (int32_t i = 0; i < Lookups; ++i) {
      key.Items(0)->AsInteger(keys.Next(N) * 10 - 5);
      if (cursor.Find(key, true, false)) ++f.Found;
      sink += values.Items(2)->AsInteger();
    }
    f.Nearest = Lookups / SecondsSince(start);
    TWYVContainedIndexKeyValues low(m.IndexDef(1));
    TWYVContainedIndexKeyValues high(m.IndexDef(1));
    const int32_t span = std::max(1, N / 100);
    start = Clock::now();
    for (int32_t r = 0; r < Ranges; ++r) {
      const int32_t first = keys.Next(N - span + 1);
      low.Items(0)->AsInteger(first * 10);
      high.Items(0)->AsInteger((first + span - 1) * 10);
      cursor.SetRange(low, high);
      cursor.First();
      while (!cursor.GetEOF()) {
        sink += values.Items(2)->AsInteger();
        ++f.RangeRows;
        cursor.MoveNext();
      }
    }
    f.Range = Ranges / SecondsSince(start);
  }
  if (Only.empty() || Only == "insert") {
    auto s = MakeTable(Dir + "/insert", 0);
    TWYVTableManager& m = s->Manager();
    m.Open(true);
    TWYVIndexedLocalCursor cursor(m, u"Orders", false, false, &maker);
    cursor.SetActiveIndex(0);
    auto row = cursor.CreateRow(false);
    const auto start = Clock::now();
    cursor.BeginUpdate();
    for (int32_t i = 1; i <= kInserts; ++i) {
      row->Values().Clear();
      row->Values().RowValue(1)->AsInteger(i);
      row->Values().RowValue(2)->AsInteger(i * 10);
      row->Values().MarkModified();
      cursor.Insert(*row);
    }
    cursor.EndUpdate();
    f.Insert = kInserts / SecondsSince(start);
    if (cursor.TotalRowCount() != kInserts) std::printf("inserted %d rows!\n", cursor.TotalRowCount());
  }
  if (sink == 42) std::printf(" ");
  return f;
}

Figures RunSqlite(const std::string& Dir, int32_t N, int32_t Lookups, int32_t Ranges) {
  Figures f;
  auto open = [&](const std::string& Name) {
    sqlite3* db = bench::OpenSqliteAnchor(Dir + "/" + Name);
    bench::CreateIdRefTable(db);
    return db;
  };
  auto fill = [](sqlite3* Db, int32_t Count, bool Timed) {
    const double seconds = bench::FillIdRefTable(Db, Count);
    return Timed ? Count / seconds : 0.0;
  };
  int64_t sink = 0;
  {
    sqlite3* db = open("find.db");
    fill(db, N, false);
    sqlite3_stmt* exact = bench::SqlitePrepare(db, "SELECT id, ref FROM t WHERE ref = ?");
    sqlite3_stmt* nearest = bench::SqlitePrepare(db, "SELECT id, ref FROM t WHERE ref >= ? ORDER BY ref LIMIT 1");
    sqlite3_stmt* between = bench::SqlitePrepare(db, "SELECT id, ref FROM t WHERE ref BETWEEN ? AND ?");
    Keys keys;
    auto start = Clock::now();
    for (int32_t i = 0; i < Lookups; ++i) {
      sqlite3_bind_int(exact, 1, keys.Next(N) * 10);
      if (sqlite3_step(exact) == SQLITE_ROW) {
        ++f.Found;
        sink += sqlite3_column_int(exact, 0);
      }
      sqlite3_reset(exact);
    }
    f.Exact = Lookups / SecondsSince(start);
    start = Clock::now();
    for (int32_t i = 0; i < Lookups; ++i) {
      sqlite3_bind_int(nearest, 1, keys.Next(N) * 10 - 5);
      if (sqlite3_step(nearest) == SQLITE_ROW) {
        ++f.Found;
        sink += sqlite3_column_int(nearest, 1);
      }
      sqlite3_reset(nearest);
    }
    f.Nearest = Lookups / SecondsSince(start);
    const int32_t span = std::max(1, N / 100);
    start = Clock::now();
    for (int32_t r = 0; r < Ranges; ++r) {
      const int32_t first = keys.Next(N - span + 1);
      sqlite3_bind_int(between, 1, first * 10);
      sqlite3_bind_int(between, 2, (first + span - 1) * 10);
      while (sqlite3_step(between) == SQLITE_ROW) {
        sink += sqlite3_column_int(between, 1);
        ++f.RangeRows;
      }
      sqlite3_reset(between);
    }
    f.Range = Ranges / SecondsSince(start);
    sqlite3_finalize(exact);
    sqlite3_finalize(nearest);
    sqlite3_finalize(between);
    sqlite3_close(db);
  }
  {
    sqlite3* db = open("insert.db");
    f.Insert = fill(db, kInserts, true);
    sqlite3_close(db);
  }
  if (sink == 42) std::printf(" ");
  return f;
}

void Line(const char* Name, double Ours, double Anchor) {
  const double ratio = Anchor > 0 ? Ours / Anchor : 0;
  std::printf("%-36s %14.0f %14.0f %8.2f%s\n", Name, Ours, Anchor, ratio, ratio < 0.5 ? "  << below half" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t rows = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
  const int32_t lookups = argc > 2 ? std::max(1, atoi(argv[2])) : 200000;
  const int32_t ranges = argc > 3 ? std::max(1, atoi(argv[3])) : 20;
  std::string pattern = (std::filesystem::current_path() / "wyvbench_cursoredit.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  // A fourth argument "range" or "insert" measures only that line of ours
  // (for profiling).
  const std::string only = argc > 4 ? argv[4] : "";
  const Figures anchor = only.empty() ? RunSqlite(dir, rows, lookups, ranges) : Figures{};
  const Figures ours = RunOurs(dir + "/ours", rows, lookups, ranges, only);
  std::printf("rows %d, lookups %d, ranges %d; found %lld / %lld, range rows %lld / %lld (ours / SQLite)\n", rows,
              lookups, ranges, (long long)ours.Found, (long long)anchor.Found, (long long)ours.RangeRows,
              (long long)anchor.RangeRows);
  std::printf("%-36s %14s %14s %8s\n", "operations per second", "ours", "SQLite", "ratio");
  Line("exact Find", ours.Exact, anchor.Exact);
  Line("nearest Find", ours.Nearest, anchor.Nearest);
  Line("SetRange over 1 % and walk", ours.Range, anchor.Range);
  Line("inserts, one batch (rows)", ours.Insert, anchor.Insert);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
