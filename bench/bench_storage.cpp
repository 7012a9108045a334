// One keyed table driven through the API a user of the local engine calls
// (a logged-in local session, CREATE TABLE run by the session's evaluator,
// the table's cursor, the database's transactions), against SQLite doing
// the same work through SQL in the same run and folder.
//
// Both tables hold (Id, Ref) integers with a primary key on Id kept in its
// own index (rows file + index file here; table B-tree + index B-tree
// there: "id INT PRIMARY KEY" is not SQLite's row ID). Page size 4,096 on
// both; one cache budget on both: SQLite's page cache of 64 MiB, ours 32 MiB
// of rows plus 32 MiB of index pages, the rows' runs of file bytes holding
// what the index leaves unused (WYV_BENCH_CACHE_MIB sets the total of
// each). Commits are durable on both: ours commit with a flush through the
// redo journal, SQLite runs synchronous=FULL.
//
// Each side runs in its own child process (so that each peak resident set
// is its own) and the parent runs every line on SQLite, then right after on
// ours, so that a shared machine's changing load falls alike on both halves
// of a ratio.
//
// Lines, in this order (rates in rows or operations per second; ratio ours
// / SQLite, above 1 = we are faster):
// - insert of N rows in one transaction, Ids in a scattered order;
// - a second table filled with the same N rows by the cursor's batch
//   (BeginUpdate / EndUpdate; SQLite: one transaction);
// - both databases closed and opened again, then the first full scan and a
//   later one (every row's Ref read, in stored order);
// - point lookups by key, all in one transaction on both sides;
// - key-range walks of 100 rows (SetRange, then every row of it read;
//   SQLite: WHERE id BETWEEN), all in one transaction;
// - update by key (100,000) and delete by key (20,000), each a batch in one
//   transaction;
// - durable single-row commits (a transaction of one insert each) against
//   SQLite's rollback journal (journal_mode=DELETE) and then its write-ahead
//   log (journal_mode=WAL), both with synchronous=FULL.
// Prints both rates (wall clock), the ratio, the ratio on processor time
// (steadier on a shared machine; meaningless for durable commits, which
// wait on the device), each side's peak resident set after the line and our
// syncs per durable commit (counted through the file layer's hook).
//
// Usage: bench_storage [rows] [durable commits] (defaults 1,000,000 and
// 200; 4000000 takes the table beyond the cache, several minutes); runs in
// a folder made under the current directory. BENCH_STORAGE_LINES chooses
// lines (see main).
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchlocal.h"
#include "bench/benchsides.h"
#include "bench/sqliteanchor.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "platform/wyvfiles.h"

namespace {

using namespace wyv;
using Clock = bench::SideClock;
using bench::SecondsSince;

// The Id of the i-th row inserted: a scattered order over 1..N.
int32_t IdAt(int64_t I, int64_t N) { return int32_t((I * 7919) % N) + 1; }

struct Sizes {
  int64_t Rows = 0, Lookups = 0, Ranges = 0, Changes = 0, Deletes = 0, Durable = 0;
  int32_t CacheMiB = 64;
};

enum Line : int32_t {
  kQuit = 0,
  kBulk,
  kBatch,
  kReopen,
  kFirstScan,
  kLaterScan,
  kLookup,
  kRange,
  kUpdate,
  kDelete,
  kDurableDelete,
  kDurableWal,
};

using Result = bench::SideResult;

int64_t gSyncs = 0;

// --- Ours ----------------------------------------------------------------------------------------------

class Ours {
 public:
  Ours(const std::string& Dir, const Sizes& Z) : local(Dir), db(local.Db), z(Z) {
    // Writes outside a transaction (the cursor's batch) synced as SQLite's
    // synchronous=FULL syncs its commits.
    local.Session->SetFlushWrites(true);
    const std::u16string cache = FromUtf8(std::to_string(int64_t(z.CacheMiB) << 19));
    for (const char16_t* name : {u"T", u"U"})
      local.Run(u"CREATE TABLE " + std::u16string(name) + u" (Id INTEGER, Ref INTEGER, PRIMARY KEY (Id)) " +
                u"INDEX PAGE SIZE 4096 MAX ROW BUFFER SIZE " + cache + u" MAX INDEX BUFFER SIZE " + cache);
    OpenCursors();
  }
  ~Ours() { CloseCursors(); }

  Result Run(int32_t Which) {
    Result r;
    switch (Which) {
      case kBulk:
        r.Rate = bench::TimedRate(z.Rows, [&] {
          db->StartTransaction({u"T"}, -1);
          for (int64_t i = 0; i < z.Rows; ++i) Insert(*t, IdAt(i, z.Rows), int32_t(i));
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        break;
      case kBatch:
        r.Rate = bench::TimedRate(z.Rows, [&] {
          auto* local = dynamic_cast<TWYVLocalCursor*>(u.get());
          local->BeginUpdate();
          for (int64_t i = 0; i < z.Rows; ++i) Insert(*u, IdAt(i, z.Rows), int32_t(i));
          local->EndUpdate();
        });
        break;
      case kReopen:
        CloseCursors();
        local.Close();
        local.Open();
        db = local.Db;
        OpenCursors();
        break;
      case kFirstScan:
      case kLaterScan:
        r.Rate = bench::TimedRate(z.Rows, [&] { r.Checksum = Scan(); });
        break;
      case kLookup:
        r.Rate = bench::TimedRate(z.Lookups, [&] {
          db->StartTransaction({u"T"}, -1);
          for (int64_t i = 0; i < z.Lookups; ++i)
            if (Find(IdAt(i * 31 + 7, z.Rows))) r.Checksum += RefOf(*t);
          db->Commit(/*Flush=*/false, /*KeepLocks=*/false);
        });
        break;
      case kRange:
        r.Rate = bench::TimedRate(z.Ranges * 100, [&] {
          db->StartTransaction({u"T"}, -1);
          TWYVContainedCursorKeyValues low(*t), high(*t);
          for (int64_t i = 0; i < z.Ranges; ++i) {
            const int32_t first = std::max<int32_t>(1, IdAt(i * 17 + 3, z.Rows) - 100);
            low.Items(0)->AsInteger(first);
            high.Items(0)->AsInteger(first + 99);
            t->SetRange(low, high);
            for (t->First(); !t->EoF(); t->Next()) r.Checksum += RefOf(*t);
          }
          t->CancelRange();
          db->Commit(/*Flush=*/false, /*KeepLocks=*/false);
        });
        break;
      case kUpdate:
        r.Rate = bench::TimedRate(z.Changes, [&] {
          db->StartTransaction({u"T"}, -1);
          for (int64_t i = 0; i < z.Changes; ++i) {
            if (!Find(IdAt(i * 13 + 5, z.Rows))) continue;
            t->GetCurrentRow(*row, false);
            row->Values().Items(refPos)->AsInteger(int32_t(-i));
            t->Update(*row);
          }
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        break;
      case kDelete:
        r.Rate = bench::TimedRate(z.Deletes, [&] {
          db->StartTransaction({u"T"}, -1);
          for (int64_t i = 0; i < z.Deletes; ++i) {
            if (!Find(IdAt(i * 11 + 1, z.Rows))) continue;
            t->GetCurrentRow(*row, false);
            t->Delete(*row);
          }
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        break;
      case kDurableDelete:
      case kDurableWal: {
        gSyncs = 0;
        r.Rate = bench::TimedRate(z.Durable, [&] {
          for (int64_t i = 0; i < z.Durable; ++i) {
            db->StartTransaction({u"T"}, -1);
            Insert(*t, int32_t(z.Rows + 1 + nextDurable++), 1);
            db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
          }
        });
        r.Syncs = double(gSyncs) / double(std::max<int64_t>(1, z.Durable));
        break;
      }
      default:
        break;
    }
    return r;
  }

 private:
  void OpenCursors() {
    t.reset(db->OpenTable(u"", u"T", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    u.reset(db->OpenTable(u"", u"U", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    idPos = t->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
    refPos = t->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
    row = t->CreateRow(false);
    urow = u->CreateRow(false);
  }
  void CloseCursors() {
    key.reset();
    row.reset();
    urow.reset();
    t.reset();
    u.reset();
  }
  void Insert(TWYVCursor& C, int32_t Id, int32_t Ref) {
    TWYVCursorRow& r = &C == t.get() ? *row : *urow;
    C.InitializeRow(r);
    r.Values().Items(idPos)->AsInteger(Id);
    r.Values().Items(refPos)->AsInteger(Ref);
    C.Insert(r);
  }
  // Positions the cursor on Id's row by the primary key.
  bool Find(int32_t Id) {
    if (t->ActiveIndex() < 0) t->SetActiveIndex(PrimaryIndex());
    if (key == nullptr) key = std::make_unique<TWYVContainedCursorKeyValues>(*t);
    key->Items(0)->AsInteger(Id);
    return t->Find(*key, /*NearestMatch=*/false, /*CaseInsensitive=*/false);
  }
  int64_t RefOf(TWYVCursor& C) {
    C.GetCurrentRow(*row, false);
    return row->Values().Items(refPos)->AsInteger();
  }
  int64_t Scan() {
    key.reset();
    t->SetActiveIndex(-1);
    int64_t sum = 0;
    for (t->First(); !t->EoF(); t->Next()) sum += RefOf(*t);
    t->SetActiveIndex(PrimaryIndex());
    return sum;
  }
  // The index of the primary key among the cursor's indexes.
  int32_t PrimaryIndex() { return 0; }

  bench::LocalDatabase local;
  TWYVLocalDatabaseManager* db = nullptr;
  Sizes z;
  std::unique_ptr<TWYVCursor> t, u;
  std::unique_ptr<TWYVCursorRow> row, urow;
  std::unique_ptr<TWYVContainedCursorKeyValues> key;
  int32_t idPos = 0, refPos = 0;
  int64_t nextDurable = 0;
};

// --- SQLite ----------------------------------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite(const std::string& Dir, const Sizes& Z) : path(Dir + "/anchor.db"), z(Z) {
    Open();
    exec("CREATE TABLE t(id INT PRIMARY KEY, ref INTEGER)");
    exec("CREATE TABLE u(id INT PRIMARY KEY, ref INTEGER)");
    Prepare();
  }
  ~Sqlite() { Close(); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  Result Run(int32_t Which) {
    Result r;
    switch (Which) {
      case kBulk:
      case kBatch: {
        sqlite3_stmt* s = Which == kBulk ? insert : insertU;
        r.Rate = bench::TimedRate(z.Rows, [&] {
          exec("BEGIN");
          for (int64_t i = 0; i < z.Rows; ++i) {
            sqlite3_bind_int(s, 1, IdAt(i, z.Rows));
            sqlite3_bind_int(s, 2, int32_t(i));
            step(s);
          }
          exec("COMMIT");
        });
        break;
      }
      case kReopen:
        Close();
        Open();
        Prepare();
        break;
      case kFirstScan:
      case kLaterScan:
        r.Rate = bench::TimedRate(z.Rows, [&] { r.Checksum = step(scan); });
        break;
      case kLookup:
        r.Rate = bench::TimedRate(z.Lookups, [&] {
          exec("BEGIN");
          for (int64_t i = 0; i < z.Lookups; ++i) {
            sqlite3_bind_int(lookup, 1, IdAt(i * 31 + 7, z.Rows));
            r.Checksum += step(lookup);
          }
          exec("COMMIT");
        });
        break;
      case kRange:
        r.Rate = bench::TimedRate(z.Ranges * 100, [&] {
          exec("BEGIN");
          for (int64_t i = 0; i < z.Ranges; ++i) {
            const int32_t first = std::max<int32_t>(1, IdAt(i * 17 + 3, z.Rows) - 100);
            sqlite3_bind_int(range, 1, first);
            sqlite3_bind_int(range, 2, first + 99);
            r.Checksum += step(range);
          }
          exec("COMMIT");
        });
        break;
      case kUpdate:
        r.Rate = bench::TimedRate(z.Changes, [&] {
          exec("BEGIN");
          for (int64_t i = 0; i < z.Changes; ++i) {
            sqlite3_bind_int(update, 1, int32_t(-i));
            sqlite3_bind_int(update, 2, IdAt(i * 13 + 5, z.Rows));
            step(update);
          }
          exec("COMMIT");
        });
        break;
      case kDelete:
        r.Rate = bench::TimedRate(z.Deletes, [&] {
          exec("BEGIN");
          for (int64_t i = 0; i < z.Deletes; ++i) {
            sqlite3_bind_int(erase, 1, IdAt(i * 11 + 1, z.Rows));
            step(erase);
          }
          exec("COMMIT");
        });
        break;
      case kDurableDelete:
      case kDurableWal:
        exec(Which == kDurableWal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        r.Rate = bench::TimedRate(z.Durable, [&] {
          for (int64_t i = 0; i < z.Durable; ++i) {
            exec("BEGIN");
            sqlite3_bind_int(insert, 1, int32_t(z.Rows + 1 + nextDurable++));
            sqlite3_bind_int(insert, 2, 1);
            step(insert);
            exec("COMMIT");
          }
        });
        break;
      default:
        break;
    }
    return r;
  }

 private:
  void Open() {
    db = bench::OpenSqliteAnchor(path);
    if (z.CacheMiB != 64) exec(("PRAGMA cache_size=-" + std::to_string(z.CacheMiB * 1024)).c_str());
    exec("PRAGMA synchronous=FULL");
  }
  void Prepare() {
    insert = prepare("INSERT INTO t(id, ref) VALUES(?, ?)");
    insertU = prepare("INSERT INTO u(id, ref) VALUES(?, ?)");
    scan = prepare("SELECT ref FROM t");
    lookup = prepare("SELECT ref FROM t WHERE id = ?");
    range = prepare("SELECT ref FROM t WHERE id BETWEEN ? AND ?");
    update = prepare("UPDATE t SET ref = ? WHERE id = ?");
    erase = prepare("DELETE FROM t WHERE id = ?");
  }
  void Close() {
    for (sqlite3_stmt* s : {insert, insertU, scan, lookup, range, update, erase}) sqlite3_finalize(s);
    sqlite3_close(db);
    db = nullptr;
  }
  void exec(const char* Sql) { bench::SqliteExec(db, Sql); }
  sqlite3_stmt* prepare(const char* Sql) { return bench::SqlitePrepare(db, Sql); }
  // Steps S to its end; the sum of its first column.
  int64_t step(sqlite3_stmt* S) {
    int64_t sum = 0;
    while (sqlite3_step(S) == SQLITE_ROW) sum += sqlite3_column_int(S, 0);
    sqlite3_reset(S);
    return sum;
  }
  std::string path;
  Sizes z;
  sqlite3* db = nullptr;
  sqlite3_stmt *insert = nullptr, *insertU = nullptr, *scan = nullptr, *lookup = nullptr, *range = nullptr,
               *update = nullptr, *erase = nullptr;
  int64_t nextDurable = 0;
};

using bench::Side;

void Print(const char* Name, const Result& Ours, const Result& Anchor) {
  const double ratio = Anchor.Rate > 0 ? Ours.Rate / Anchor.Rate : 0;
  const double cpuRatio = Anchor.CpuRate > 0 ? Ours.CpuRate / Anchor.CpuRate : 0;
  std::printf("%-36s %11.0f %11.0f %6.2f %6.2f %8.1f %8.1f%s\n", Name, Ours.Rate, Anchor.Rate, ratio, cpuRatio,
              double(Ours.PeakKiB) / 1024, double(Anchor.PeakKiB) / 1024, ratio < 0.8 ? "  << below 0.8" : "");
}

}  // namespace

int main(int argc, char** argv) {
  Sizes z;
  z.Rows = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
  z.Durable = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
  z.Lookups = std::min<int64_t>(z.Rows, 200000);
  z.Ranges = std::max<int64_t>(1, std::min<int64_t>(z.Rows, 200000) / 100);
  z.Changes = std::min<int64_t>(z.Rows / 2, 100000);
  // 20,000 deletes, as when each held its own row lock to the transaction's
  // end and cost time in proportion to those held (the line stays
  // comparable with those runs; a transaction now locks the table's rows as
  // ranges past 128 locks).
  z.Deletes = std::min<int64_t>(z.Changes, 20000);
  if (const char* mib = getenv("WYV_BENCH_CACHE_MIB")) z.CacheMiB = std::max(1, atoi(mib));
  std::string pattern = (std::filesystem::current_path() / "wyvbench_storage.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  std::fflush(stdout);
  Side anchor([&] { return std::make_unique<Sqlite>(dir, z); });
  Side ours([&] {
    platform::SetFileOperationHook([](const platform::FileOperation& Op) {
      if (Op.Kind == platform::FileOperationKind::Sync || Op.Kind == platform::FileOperationKind::SyncDirectory)
        ++gSyncs;
      return platform::FileOperationVerdict::Proceed;
    });
    return std::make_unique<Ours>(dir + "/ours", z);
  });
  std::printf("rows %lld, lookups %lld, range walks %lld x 100 rows, updates %lld, deletes %lld, durable commits "
              "%lld, cache %d MiB\n",
              (long long)z.Rows, (long long)z.Lookups, (long long)z.Ranges, (long long)z.Changes,
              (long long)z.Deletes, (long long)z.Durable, z.CacheMiB);
  std::printf("%-36s %11s %11s %6s %6s %8s %8s\n", "per second (wall clock)", "ours", "SQLite", "ratio", "cpu", "ours MiB",
              "SQLite MiB");
  struct {
    int32_t Which;
    const char* Name;
  } const lines[] = {
      {kBulk, "insert, one transaction"},
      {kBatch, "cursor batch insert"},
      {kReopen, nullptr},
      {kFirstScan, "first full scan (rows)"},
      {kLaterScan, "later full scan (rows)"},
      {kLookup, "point lookup, one transaction"},
      {kRange, "key-range walks (rows)"},
      {kUpdate, "update by key, one transaction"},
      {kDelete, "delete by key, one transaction"},
      {kDurableDelete, "durable commits vs DELETE+FULL"},
      {kDurableWal, "durable commits vs WAL+FULL"},
  };
  // BENCH_STORAGE_LINES="8,9" runs the first insert and those lines only
  // (by their Line number: 8 update, 9 delete), for a profile.
  const char* only = getenv("BENCH_STORAGE_LINES");
  const std::string chosen = only != nullptr ? "," + std::string(only) + "," : std::string();
  double durableSyncs = 0;
  for (const auto& line : lines) {
    if (!chosen.empty() && line.Which != kBulk && chosen.find(std::string(1, ',').append(std::to_string(line.Which)).append(",")) == std::string::npos)
      continue;
    const Result a = anchor.Run(line.Which);
    const Result o = ours.Run(line.Which);
    if (line.Name == nullptr) continue;
    Print(line.Name, o, a);
    if (o.Checksum != a.Checksum) std::printf("  read sums differ: ours %lld, SQLite %lld\n", (long long)o.Checksum,
                                              (long long)a.Checksum);
    if (line.Which == kDurableWal) durableSyncs = o.Syncs;
    std::fflush(stdout);
  }
  std::printf("syncs per durable commit: ours %.2f\n", durableSyncs);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
