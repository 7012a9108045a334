// One keyed table driven through the API a user of the local engine calls
// (a logged-in local session, CREATE TABLE run by the session's evaluator,
// the table's cursor, the database's transactions), against SQLite doing
// the same work through SQL in the same run and folder.
//
// The work is the one a user meets, not one that suits a cache: the rows
// (Id, Ref integers, a primary key on Id) are inserted with their Ids in a
// random order, so that stored order and key order differ; keys are looked
// up and key ranges walked from random places. SQLite is declared as a user
// would: "id INTEGER PRIMARY KEY" (its row-ID table, the headline ratio),
// and beside it the form with the key in an index of its own ("id INT
// PRIMARY KEY": table B-tree + index B-tree, as our rows file + index
// file). Page size 4,096 and a cache budget of 128 MiB on every side
// (ours: 64 MiB of rows plus 64 MiB of index pages, one budget lent between
// them; WYV_BENCH_CACHE_MIB sets the total). Commits are durable: ours
// commit with a flush through the redo journal, SQLite runs
// synchronous=FULL, with its default rollback journal for the bulk lines
// and in WAL mode for the single-row commits (one sync per commit there as
// here; the rollback journal syncs several times per commit and is not the
// comparison to quote).
//
// Each side runs in its own child process (so that each peak resident set
// is its own). A round makes a fresh database on every side and runs every
// line on all three sides one right after the other (the order of the sides
// rotating from round to round), so that a shared machine's changing load
// falls alike on each pair; every ratio is a per-round ratio, and the table
// prints their median and their worst, never one side's best against the
// other's best.
//
// Lines of a round, in this order (rates in rows or operations per second;
// ratio = ours / SQLite, above 1 = we are faster):
// - insert of N rows in one transaction, committed durably;
// - random point lookups right after that commit (cold), all in one
//   transaction on both sides;
// - key-range walks of 100 and of 10,000 keys from random first keys
//   (SetRange, then every row of it read; SQLite: WHERE id BETWEEN);
// - both databases closed and opened again, then the first full scan and a
//   later one (every row's Ref read, in stored order);
// - random point lookups again (warm: after the scans);
// - a second table filled with N rows by the cursor's batch (BeginUpdate /
//   EndUpdate with flushed writes; SQLite: one transaction);
// - durable single-row commits (a transaction of one insert each, Ids in a
//   random order) against SQLite in WAL mode with synchronous=FULL, and
//   beside them the device's floor measured in the same folder right after:
//   one 4,096-byte page written and fdatasync'd per operation.
// Then the peak resident set of each side over the whole run.
//
// Usage: bench_storage [rows|small] [rounds] [durable commits] (defaults
// 1,000,000 rows, 5 rounds, 200 commits; "small" is 100,000 rows and 100
// commits for a quick run; 4000000 takes the table beyond the cache). Runs
// in a folder made under the current directory. BENCH_STORAGE_SIDES=ours
// runs our side alone, and BENCH_STORAGE_TRACE=1 prints to stderr each
// line's start and end on the monotonic clock, so that a profile taken with
// perf record -k CLOCK_MONOTONIC can be cut to one line (perf report
// --time start,end).
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchlocal.h"
#include "bench/benchratio.h"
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
using bench::SideResult;

struct Sizes {
  int32_t Rows = 0, Rounds = 0, Durable = 0;
  int32_t Lookups = 0, ShortWalks = 0, LongWalks = 0;
  int32_t CacheMiB = 128;
};

constexpr int32_t kShortWalk = 100, kLongWalk = 10000;

enum Line : int32_t {
  kQuit = 0,
  kNewRound,  // a fresh database for the next round
  kBulk,
  kColdLookup,
  kShortRange,
  kLongRange,
  kReopen,
  kFirstScan,
  kLaterScan,
  kWarmLookup,
  kBatch,
  kDurable,
  kEndRound,  // the round's database removed
};

// The keys of a round, the same on every side: the Ids in the order they
// are inserted, the keys looked up (cold and warm), the first keys of the
// walks and the Ids of the durable commits (above Rows, in random order).
struct RoundKeys {
  std::vector<int32_t> Order, Cold, Warm, ShortFirst, LongFirst, Durable;

  RoundKeys(const Sizes& Z, int32_t Round) {
    Order = bench::ShuffledIds(Z.Rows, 1000u + uint64_t(Round));
    std::mt19937_64 random(2000u + uint64_t(Round));
    auto draw = [&](std::vector<int32_t>& Keys, int32_t Count, int32_t Span) {
      const int32_t last = std::max(1, Z.Rows - Span + 1);
      Keys.resize(size_t(Count));
      for (int32_t& k : Keys) k = int32_t(random() % uint64_t(last)) + 1;
    };
    draw(Cold, Z.Lookups, 1);
    draw(Warm, Z.Lookups, 1);
    draw(ShortFirst, Z.ShortWalks, kShortWalk);
    draw(LongFirst, Z.LongWalks, kLongWalk);
    Durable = bench::ShuffledIds(Z.Durable, 3000u + uint64_t(Round));
    for (int32_t& id : Durable) id += Z.Rows;
  }
};

int64_t gSyncs = 0;

// --- Ours ----------------------------------------------------------------------------------------------

class Ours {
 public:
  Ours(const std::string& Dir, const Sizes& Z) : dir(Dir), z(Z) {}
  ~Ours() { EndRound(); }

  SideResult Run(int32_t Which) {
    SideResult r;
    switch (Which) {
      case kNewRound:
        NewRound();
        break;
      case kBulk:
        r.Rate = bench::TimedRate(z.Rows, [&] {
          db->StartTransaction({u"T"}, -1);
          for (int32_t i = 0; i < z.Rows; ++i) Insert(*t, *row, keys->Order[size_t(i)], int32_t(i));
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        break;
      case kColdLookup:
      case kWarmLookup: {
        const std::vector<int32_t>& wanted = Which == kColdLookup ? keys->Cold : keys->Warm;
        r.Rate = bench::TimedRate(int64_t(wanted.size()), [&] {
          db->StartTransaction({u"T"}, -1);
          for (const int32_t id : wanted)
            if (Find(id)) r.Checksum += RefOf(*t);
          db->Commit(/*Flush=*/false, /*KeepLocks=*/false);
        });
        break;
      }
      case kShortRange:
      case kLongRange: {
        const bool isShort = Which == kShortRange;
        const std::vector<int32_t>& firsts = isShort ? keys->ShortFirst : keys->LongFirst;
        const int32_t span = isShort ? kShortWalk : kLongWalk;
        r.Rate = bench::TimedRate(int64_t(firsts.size()) * span, [&] {
          db->StartTransaction({u"T"}, -1);
          if (t->ActiveIndex() < 0) t->SetActiveIndex(kPrimaryIndex);
          TWYVContainedCursorKeyValues low(*t), high(*t);
          for (const int32_t first : firsts) {
            low.Items(0)->AsInteger(first);
            high.Items(0)->AsInteger(first + span - 1);
            t->SetRange(low, high);
            for (t->First(); !t->EoF(); t->Next()) r.Checksum += RefOf(*t);
          }
          t->CancelRange();
          db->Commit(/*Flush=*/false, /*KeepLocks=*/false);
        });
        break;
      }
      case kReopen:
        CloseCursors();
        local->Close();
        local->Open();
        db = local->Db;
        OpenCursors();
        break;
      case kFirstScan:
      case kLaterScan:
        r.Rate = bench::TimedRate(z.Rows, [&] { r.Checksum = Scan(); });
        break;
      case kBatch:
        r.Rate = bench::TimedRate(z.Rows, [&] {
          auto* batch = dynamic_cast<TWYVLocalCursor*>(u.get());
          batch->BeginUpdate();
          for (int32_t i = 0; i < z.Rows; ++i) Insert(*u, *urow, keys->Order[size_t(i)], int32_t(i));
          batch->EndUpdate();
        });
        break;
      case kDurable:
        gSyncs = 0;
        r.Rate = bench::TimedRate(z.Durable, [&] {
          for (const int32_t id : keys->Durable) {
            db->StartTransaction({u"T"}, -1);
            Insert(*t, *row, id, 1);
            db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
          }
        });
        r.Syncs = double(gSyncs) / double(std::max(1, z.Durable));
        break;
      case kEndRound:
        EndRound();
        break;
      default:
        break;
    }
    return r;
  }

 private:
  static constexpr int32_t kPrimaryIndex = 0;

  void NewRound() {
    EndRound();
    ++round;
    keys = std::make_unique<RoundKeys>(z, round);
    roundDir = dir + "/round" + std::to_string(round);
    local = std::make_unique<bench::LocalDatabase>(roundDir);
    // Writes outside a transaction (the cursor's batch) synced as SQLite's
    // synchronous=FULL syncs its commits.
    local->Session->SetFlushWrites(true);
    db = local->Db;
    const std::u16string share = FromUtf8(std::to_string(int64_t(z.CacheMiB) << 19));
    for (const char16_t* name : {u"T", u"U"})
      local->Run(u"CREATE TABLE " + std::u16string(name) + u" (Id INTEGER, Ref INTEGER, PRIMARY KEY (Id)) " +
                 u"INDEX PAGE SIZE 4096 MAX ROW BUFFER SIZE " + share + u" MAX INDEX BUFFER SIZE " + share);
    OpenCursors();
  }
  void EndRound() {
    CloseCursors();
    local.reset();
    db = nullptr;
    if (!roundDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(roundDir, ec);
      roundDir.clear();
    }
  }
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
  void Insert(TWYVCursor& C, TWYVCursorRow& R, int32_t Id, int32_t Ref) {
    C.InitializeRow(R);
    R.Values().Items(idPos)->AsInteger(Id);
    R.Values().Items(refPos)->AsInteger(Ref);
    C.Insert(R);
  }
  // Positions the cursor on Id's row by the primary key.
  bool Find(int32_t Id) {
    if (t->ActiveIndex() < 0) t->SetActiveIndex(kPrimaryIndex);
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
    t->SetActiveIndex(kPrimaryIndex);
    return sum;
  }

  std::string dir, roundDir;
  Sizes z;
  int32_t round = 0;
  std::unique_ptr<RoundKeys> keys;
  std::unique_ptr<bench::LocalDatabase> local;
  TWYVLocalDatabaseManager* db = nullptr;
  std::unique_ptr<TWYVCursor> t, u;
  std::unique_ptr<TWYVCursorRow> row, urow;
  std::unique_ptr<TWYVContainedCursorKeyValues> key;
  int32_t idPos = 0, refPos = 0;
};

// --- SQLite ----------------------------------------------------------------------------------------------------

class Sqlite {
 public:
  // RowIdKey: "id INTEGER PRIMARY KEY" (the row-ID table); otherwise "id INT
  // PRIMARY KEY" (the key in an index of its own).
  Sqlite(const std::string& Dir, const Sizes& Z, bool RowIdKey) : dir(Dir), z(Z), rowIdKey(RowIdKey) {}
  ~Sqlite() { EndRound(); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  SideResult Run(int32_t Which) {
    SideResult r;
    switch (Which) {
      case kNewRound:
        EndRound();
        ++round;
        keys = std::make_unique<RoundKeys>(z, round);
        path = dir + "/round" + std::to_string(round) + (rowIdKey ? "-rowid.db" : "-keyindex.db");
        Open();
        exec(rowIdKey ? "CREATE TABLE t(id INTEGER PRIMARY KEY, ref INTEGER)"
                      : "CREATE TABLE t(id INT PRIMARY KEY, ref INTEGER)");
        exec(rowIdKey ? "CREATE TABLE u(id INTEGER PRIMARY KEY, ref INTEGER)"
                      : "CREATE TABLE u(id INT PRIMARY KEY, ref INTEGER)");
        Prepare();
        break;
      case kBulk:
      case kBatch: {
        sqlite3_stmt* s = Which == kBulk ? insert : insertU;
        r.Rate = bench::TimedRate(z.Rows, [&] {
          exec("BEGIN");
          for (int32_t i = 0; i < z.Rows; ++i) {
            sqlite3_bind_int(s, 1, keys->Order[size_t(i)]);
            sqlite3_bind_int(s, 2, i);
            step(s);
          }
          exec("COMMIT");
        });
        break;
      }
      case kColdLookup:
      case kWarmLookup: {
        const std::vector<int32_t>& wanted = Which == kColdLookup ? keys->Cold : keys->Warm;
        r.Rate = bench::TimedRate(int64_t(wanted.size()), [&] {
          exec("BEGIN");
          for (const int32_t id : wanted) {
            sqlite3_bind_int(lookup, 1, id);
            r.Checksum += step(lookup);
          }
          exec("COMMIT");
        });
        break;
      }
      case kShortRange:
      case kLongRange: {
        const bool isShort = Which == kShortRange;
        const std::vector<int32_t>& firsts = isShort ? keys->ShortFirst : keys->LongFirst;
        const int32_t span = isShort ? kShortWalk : kLongWalk;
        r.Rate = bench::TimedRate(int64_t(firsts.size()) * span, [&] {
          exec("BEGIN");
          for (const int32_t first : firsts) {
            sqlite3_bind_int(range, 1, first);
            sqlite3_bind_int(range, 2, first + span - 1);
            r.Checksum += step(range);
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
      case kDurable:
        exec("PRAGMA journal_mode=WAL");
        r.Rate = bench::TimedRate(z.Durable, [&] {
          for (const int32_t id : keys->Durable) {
            exec("BEGIN");
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, 1);
            step(insert);
            exec("COMMIT");
          }
        });
        break;
      case kEndRound:
        EndRound();
        break;
      default:
        break;
    }
    return r;
  }

 private:
  void Open() { db = bench::OpenSqliteAs(path, 4096, z.CacheMiB, "DELETE", "FULL"); }
  void Prepare() {
    insert = prepare("INSERT INTO t(id, ref) VALUES(?, ?)");
    insertU = prepare("INSERT INTO u(id, ref) VALUES(?, ?)");
    scan = prepare("SELECT ref FROM t");
    lookup = prepare("SELECT ref FROM t WHERE id = ?");
    range = prepare("SELECT ref FROM t WHERE id BETWEEN ? AND ?");
  }
  void Close() {
    for (sqlite3_stmt** s : {&insert, &insertU, &scan, &lookup, &range}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    sqlite3_close(db);
    db = nullptr;
  }
  void EndRound() {
    if (db == nullptr) return;
    Close();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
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

  std::string dir, path;
  Sizes z;
  bool rowIdKey;
  int32_t round = 0;
  std::unique_ptr<RoundKeys> keys;
  sqlite3* db = nullptr;
  sqlite3_stmt *insert = nullptr, *insertU = nullptr, *scan = nullptr, *lookup = nullptr, *range = nullptr;
};

// What the rounds of one line gathered.
struct LineFigures {
  bench::RoundRatios RowId, KeyIndex, Floor;  // ours against each anchor; the floor against ours
  std::vector<double> CpuRatios;              // ours / row-ID form on processor time
  double Syncs = 0;
  bool SumsDiffer = false;
};

}  // namespace

int main(int argc, char** argv) {
  Sizes z;
  const bool small = argc > 1 && std::string(argv[1]) == "small";
  z.Rows = small ? 100000 : argc > 1 ? std::max(20000, atoi(argv[1])) : 1000000;
  z.Rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  z.Durable = argc > 3 ? std::max(1, atoi(argv[3])) : small ? 100 : 200;
  z.Lookups = std::min(z.Rows, 100000);
  z.ShortWalks = std::max(1, std::min(z.Rows, 100000) / kShortWalk);
  z.LongWalks = std::max(1, std::min(z.Rows, 200000) / kLongWalk);
  if (const char* mib = getenv("WYV_BENCH_CACHE_MIB")) z.CacheMiB = std::max(2, atoi(mib));
  const char* sidesEnv = getenv("BENCH_STORAGE_SIDES");
  const bool oursOnly = sidesEnv != nullptr && std::string(sidesEnv) == "ours";
  const bool trace = getenv("BENCH_STORAGE_TRACE") != nullptr;
  auto monotonicSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
  };
  std::string pattern = (std::filesystem::current_path() / "wyvbench_storage.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  std::fflush(stdout);

  using bench::Side;
  std::vector<std::unique_ptr<Side>> sides;  // 0 ours, 1 SQLite row-ID table, 2 SQLite key index
  sides.push_back(std::make_unique<Side>([&] {
    platform::SetFileOperationHook([](const platform::FileOperation& Op) {
      if (Op.Kind == platform::FileOperationKind::Sync || Op.Kind == platform::FileOperationKind::SyncDirectory)
        ++gSyncs;
      return platform::FileOperationVerdict::Proceed;
    });
    return std::make_unique<Ours>(dir + "/ours", z);
  }));
  if (!oursOnly) {
    sides.push_back(std::make_unique<Side>([&] { return std::make_unique<Sqlite>(dir, z, true); }));
    sides.push_back(std::make_unique<Side>([&] { return std::make_unique<Sqlite>(dir, z, false); }));
  }

  struct {
    int32_t Which;
    const char* Name;
  } const lines[] = {
      {kNewRound, nullptr},
      {kBulk, "insert, one transaction"},
      {kColdLookup, "random lookups, cold (after commit)"},
      {kShortRange, "key-range walks of 100 (rows)"},
      {kLongRange, "key-range walks of 10,000 (rows)"},
      {kReopen, nullptr},
      {kFirstScan, "first full scan (rows)"},
      {kLaterScan, "later full scan (rows)"},
      {kWarmLookup, "random lookups, warm"},
      {kBatch, "cursor batch insert"},
      {kDurable, "durable 1-row commits vs WAL+FULL"},
      {kEndRound, nullptr},
  };
  constexpr size_t kLines = sizeof lines / sizeof lines[0];
  std::vector<LineFigures> figures(kLines);
  int64_t peak[3] = {0, 0, 0};

  std::printf("rows %d (ids inserted in random order), %d paired rounds, lookups %d, walks %d x %d and %d x %d, "
              "durable commits %d, page size 4096, cache %d MiB on every side\n",
              z.Rows, z.Rounds, z.Lookups, z.ShortWalks, kShortWalk, z.LongWalks, kLongWalk, z.Durable, z.CacheMiB);
  std::fflush(stdout);
  for (int32_t round = 0; round < z.Rounds; ++round) {
    for (size_t l = 0; l < kLines; ++l) {
      SideResult got[3];
      // The order of the sides rotates from round to round.
      for (size_t k = 0; k < sides.size(); ++k) {
        const size_t s = (k + size_t(round)) % sides.size();
        const double start = monotonicSeconds();
        got[s] = sides[s]->Run(lines[l].Which);
        if (trace && lines[l].Name != nullptr)
          std::fprintf(stderr, "side %zu, %s: %.6f,%.6f\n", s, lines[l].Name, start, monotonicSeconds());
        peak[s] = std::max(peak[s], got[s].PeakKiB);
      }
      if (lines[l].Name == nullptr) continue;
      LineFigures& f = figures[l];
      f.RowId.Add(got[0].Rate, got[1].Rate);
      f.KeyIndex.Add(got[0].Rate, got[2].Rate);
      f.CpuRatios.push_back(got[1].CpuRate > 0 ? got[0].CpuRate / got[1].CpuRate : 0);
      if (!oursOnly && (got[0].Checksum != got[1].Checksum || got[0].Checksum != got[2].Checksum))
        f.SumsDiffer = true;
      if (lines[l].Which == kDurable) {
        f.Syncs = std::max(f.Syncs, got[0].Syncs);
        // The device's floor, in the same folder, right after.
        f.Floor.Add(got[0].Rate, bench::PageSyncFloorRate(dir, z.Durable));
      }
    }
    std::printf("round %d of %d done\n", round + 1, z.Rounds);
    std::fflush(stdout);
  }

  std::printf("\nper second (wall clock), medians of %d rounds; ratio = ours / SQLite per round, median and worst\n",
              z.Rounds);
  std::printf("%-38s %11s %11s %11s %7s %7s %6s %7s %7s\n", "line", "ours", "SQLite", "SQL+index", "ratio",
              "worst", "cpu", "vs idx", "worst");
  for (size_t l = 0; l < kLines; ++l) {
    const LineFigures& f = figures[l];
    if (lines[l].Name == nullptr || f.RowId.Empty()) continue;
    const double ratio = f.RowId.MedianRatio();
    std::printf("%-38s %11.0f %11.0f %11.0f %7.2f %7.2f %6.2f %7.2f %7.2f%s\n", lines[l].Name, f.RowId.MedianOurs(),
                f.RowId.MedianAnchor(), f.KeyIndex.MedianAnchor(), ratio, f.RowId.WorstRatio(),
                bench::RoundRatios::Median(f.CpuRatios), f.KeyIndex.MedianRatio(), f.KeyIndex.WorstRatio(),
                ratio < 0.8 ? "  << below 0.8" : ratio < 1.0 ? "  < below 1.0" : "");
    if (f.SumsDiffer) std::printf("  read sums differ between the sides\n");
    if (!f.Floor.Empty())
      std::printf("%-38s %11.0f %11s %11s %7.2f %7.2f   (ours / floor; our syncs per commit %.2f)\n",
                  "  floor: page write + fdatasync", f.Floor.MedianAnchor(), "", "", f.Floor.MedianRatio(),
                  f.Floor.WorstRatio(), f.Syncs);
  }
  const double peakRatio = peak[1] > 0 ? double(peak[0]) / double(peak[1]) : 0;
  std::printf("peak resident set, MiB: ours %.1f, SQLite %.1f, SQLite+index %.1f (ours / SQLite %.2f)\n",
              double(peak[0]) / 1024, double(peak[1]) / 1024, double(peak[2]) / 1024, peakRatio);
  sides.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
