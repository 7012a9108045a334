// Row changes and reads of one table through the table manager, against
// SQLite measured in the same run and the same folder. Both tables hold
// (Id, Ref) integers with a primary key on Id kept in its own index (rows
// file + index file here; table B-tree + index B-tree there: "Id INT
// PRIMARY KEY" is not SQLite's row ID). Page size 4,096 on both, caches of
// 64 MiB on both, durability matched: our commits Flush (through the redo
// journal), SQLite runs synchronous=FULL with its default rollback journal.
//
// Lines: bulk insert of N rows in one transaction (Ids in a scattered
// order); point lookup by key; range scan (100 rows from a key); update by
// key and delete by key (each a batch in one transaction); durable
// single-row inserts (each its own commit). Prints the throughput of both,
// the ratio (ours / SQLite; above 1 = we are faster) and the syncs per
// durable commit of both.
// Both tables are open side by side and each line runs on SQLite, then
// right after on ours, so that a shared machine's changing load falls
// alike on both halves of a ratio.
// Usage: bench_storage [rows] [durable inserts] (defaults 1000000 and 200);
// runs in a folder made under the current directory. WYV_BENCH_CACHE=1
// adds our cache figures and commit times; WYV_BENCH_OURS_ONLY=1 leaves
// SQLite out (to profile ours alone).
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
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "platform/wyvfiles.h"
#include "tests/support/tablemgr.h"

namespace {

using namespace wyv;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

// The Id of the i-th row inserted: a scattered order over 1..N.
int32_t IdAt(int64_t I, int64_t N) { return int32_t((I * 7919) % N) + 1; }

struct Figures {
  double Bulk = 0, Lookup = 0, Range = 0, Update = 0, Delete = 0, Durable = 0;  // operations per second
  double DurableSyncs = 0;
};

struct Sizes {
  int64_t Rows = 0, Lookups = 0, Ranges = 0, Changes = 0, Durable = 0;
};

int64_t gSyncs = 0;

// --- Ours ----------------------------------------------------------------------------------------------

class BenchTableManager : public TWYVTableManager {
 public:
  using TWYVTableManager::TWYVTableManager;
};

class OurTable {
 public:
  explicit OurTable(const std::string& Dir) {
    std::filesystem::create_directory(Dir);
    S = std::make_unique<tablemgrtest::TableSession>(FromUtf8(Dir));
    S->Registry.SetManagerFactory([](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
      return std::unique_ptr<TWYVSchemaObjectManager>(
          std::make_unique<BenchTableManager>(Owner, static_cast<TWYVBaseTable*>(Object)));
    });
    TWYVBaseTable& t = *S->Table;
    t.RemoveSystemConstraint(false);
    auto index = std::make_unique<TWYVIndex>(t.ConfigRoot(), t.Catalog());
    index->SetName(u"OrdersKey");
    index->SetParent(t.Indexes());
    index->SetIndexType(WYV_INDEX_PRIMARY_KEY);
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(S->Id);
    index->IndexColumns()->Add(std::move(column));
    TWYVIndex* added = static_cast<TWYVIndex*>(t.Indexes()->Add(std::move(index)));
    auto key = std::make_unique<TWYVConstraint>(t.ConfigRoot(), t.Catalog());
    key->SetParent(t.Constraints());
    key->SetName(u"OrdersKey");
    key->SetConstraintType(WYV_CONSTRAINT_PRIMARY_KEY);
    auto member = key->ConstraintColumns()->GetNewObject();
    static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(S->Id);
    key->ConstraintColumns()->Add(std::move(member));
    TWYVConstraint* constraint = t.Constraints()->Add(std::move(key));
    added->SetOwnerConstraint(constraint);
    constraint->SetEnforcingIndex(added);
    t.SetIndexPageSize(4096);
    t.SetMaxRowBufferSize(64 << 20);
    t.SetMaxIndexBufferSize(64 << 20);
    M = static_cast<BenchTableManager*>(S->Registry.Open(S->Table, ltShared));
    Scratch = M->RowsetManager()->CreateNewRow();
    Values = std::make_unique<TWYVRowsetRowValues>(*M->RowsetManager(), *M->GetColumns());
    Values->SetRow(Scratch.get());
  }
  ~OurTable() {
    Values->SetRow(nullptr);
    Values.reset();
    Scratch.reset();
    S.reset();
  }

  void Begin() {
    M->LockObject(ltTransaction);
    S->Table->StartTransaction();
    S->Registry.StartTransaction();
  }
  void Commit() {
    const auto start = Clock::now();
    const bool taken = M->LockObject(ltWrite);
    S->Registry.Commit(true);
    if (taken) M->UnlockObject(ltWrite);
    S->Table->EndTransaction();
    M->UnlockObject(ltTransaction);
    LastCommitSeconds = SecondsSince(start);
  }
  void Insert(int32_t Id, int32_t Ref) {
    Values->Clear();
    Values->Items(1)->AsInteger(Id);
    Values->Items(2)->AsInteger(Ref);
    int32_t number = 0, version = 0, counter = 0;
    M->DoInsert(*Values, number, version, counter, false);
  }
  // Positions on Id's row and binds the values to a copy of it.
  bool Find(int32_t Id) {
    Values->Clear();
    Values->Items(1)->AsInteger(Id);
    return M->FindIndexRow(*Scratch, *Values, true, 0);
  }
  int64_t Lookup(int32_t Id) {
    if (!Find(Id)) return 0;
    return Values->Items(2)->AsInteger();
  }
  int64_t Range(int32_t From, int32_t Count) {
    int64_t sum = 0;
    if (!Find(From)) return 0;
    sum += Values->Items(2)->AsInteger();
    for (int32_t i = 1; i < Count && M->ReadNextIndexRow(0, *Scratch); ++i) sum += Values->Items(2)->AsInteger();
    return sum;
  }
  void Update(int32_t Id, int32_t Ref) {
    if (!Find(Id)) return;
    Values->Items(2)->AsInteger(Ref);
    int32_t counter = 0;
    M->DoUpdate(*Values, Scratch->Number(), counter, Scratch->Version());
  }
  void Delete(int32_t Id) {
    if (!Find(Id)) return;
    int32_t counter = 0;
    M->DoDelete(*Values, Scratch->Number(), counter, Scratch->Version());
  }
  void BeginRead() { M->CheckForChanges(false); }
  void EndRead() { M->UnlockObject(ltRead); }

  std::unique_ptr<tablemgrtest::TableSession> S;
  BenchTableManager* M = nullptr;
  std::unique_ptr<TWYVRowsetRow> Scratch;
  std::unique_ptr<TWYVRowsetRowValues> Values;
  double LastCommitSeconds = 0;
};

template <typename F>
double Rate(int64_t Count, F&& Body) {
  const auto start = Clock::now();
  Body();
  const double s = SecondsSince(start);
  return s > 0 ? double(Count) / s : 0;
}

// Each line runs on ours right after SQLite's, both tables open side by
// side: on a shared machine the load changes little between the two halves
// of one ratio.
class OursLines {
 public:
  OursLines(const std::string& Dir, const Sizes& Z) : t(Dir), z(Z) {}

  double Bulk() {
    const double rate = Rate(z.Rows, [&] {
      t.Begin();
      for (int64_t i = 0; i < z.Rows; ++i) t.Insert(IdAt(i, z.Rows), int32_t(i));
      t.Commit();
    });
    if (Details()) {
      std::printf("bulk insert: commit %.3f s of %.3f s\n", t.LastCommitSeconds, double(z.Rows) / rate);
      PrintCaches();
    }
    return rate;
  }
  double Lookup() {
    return Rate(z.Lookups, [&] {
      t.BeginRead();
      for (int64_t i = 0; i < z.Lookups; ++i) sink += t.Lookup(IdAt(i * 31 + 7, z.Rows));
      t.EndRead();
    });
  }
  double Range() {
    return Rate(z.Ranges * 100, [&] {
      t.BeginRead();
      for (int64_t i = 0; i < z.Ranges; ++i) sink += t.Range(std::max<int32_t>(1, IdAt(i * 17 + 3, z.Rows) - 100), 100);
      t.EndRead();
    });
  }
  double Update() {
    const double rate = Rate(z.Changes, [&] {
      t.Begin();
      for (int64_t i = 0; i < z.Changes; ++i) t.Update(IdAt(i * 13 + 5, z.Rows), int32_t(-i));
      t.Commit();
    });
    if (Details()) std::printf("update: commit %.3f s of %.3f s\n", t.LastCommitSeconds, double(z.Changes) / rate);
    return rate;
  }
  double Delete() {
    const double rate = Rate(z.Changes, [&] {
      t.Begin();
      for (int64_t i = 0; i < z.Changes; ++i) t.Delete(IdAt(i * 11 + 1, z.Rows));
      t.Commit();
    });
    if (Details()) std::printf("delete: commit %.3f s of %.3f s\n", t.LastCommitSeconds, double(z.Changes) / rate);
    return rate;
  }
  double Durable(double& Syncs) {
    gSyncs = 0;
    const double rate = Rate(z.Durable, [&] {
      for (int64_t i = 0; i < z.Durable; ++i) t.Insert(int32_t(z.Rows + 1 + i), 1);
    });
    Syncs = double(gSyncs) / double(std::max<int64_t>(1, z.Durable));
    if (sink == 42) std::printf(" ");
    return rate;
  }

 private:
  static bool Details() { return getenv("WYV_BENCH_CACHE") != nullptr; }
  void PrintCaches() {
    for (TWYVTableFileManager* m : {static_cast<TWYVTableFileManager*>(t.M->RowsetManager()),
                                    static_cast<TWYVTableFileManager*>(t.M->IndexManager())})
      std::printf("cache: %d buffers of %d, budget %d, hits %lld, misses %lld, reads %lld\n", m->BufferCount(),
                  m->BufferSize(), m->GetMaxBufferCount(), (long long)m->Hits(), (long long)m->Misses(),
                  (long long)m->Reads());
  }
  OurTable t;
  Sizes z;
  int64_t sink = 0;
};

// --- SQLite ----------------------------------------------------------------------------------------------------

class SqliteLines {
 public:
  SqliteLines(const std::string& Dir, const Sizes& Z) : z(Z) {
    db = bench::OpenSqliteAnchor(Dir + "/anchor.db");
    if (db == nullptr) return;
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA journal_mode=DELETE");
    exec("CREATE TABLE t(id INT PRIMARY KEY, ref INTEGER)");
    insert = prepare("INSERT INTO t(id, ref) VALUES(?, ?)");
    lookup = prepare("SELECT ref FROM t WHERE id = ?");
    range = prepare("SELECT ref FROM t WHERE id >= ? ORDER BY id LIMIT 100");
    update = prepare("UPDATE t SET ref = ? WHERE id = ?");
    erase = prepare("DELETE FROM t WHERE id = ?");
  }
  ~SqliteLines() {
    for (sqlite3_stmt* s : {insert, lookup, range, update, erase}) sqlite3_finalize(s);
    sqlite3_close(db);
    if (sink == 42) std::printf(" ");
  }
  SqliteLines(const SqliteLines&) = delete;
  SqliteLines& operator=(const SqliteLines&) = delete;

  double Bulk() {
    return Rate(z.Rows, [&] {
      exec("BEGIN");
      for (int64_t i = 0; i < z.Rows; ++i) {
        sqlite3_bind_int(insert, 1, IdAt(i, z.Rows));
        sqlite3_bind_int(insert, 2, int32_t(i));
        run(insert);
      }
      exec("COMMIT");
    });
  }
  double Lookup() {
    return Rate(z.Lookups, [&] {
      exec("BEGIN");
      for (int64_t i = 0; i < z.Lookups; ++i) {
        sqlite3_bind_int(lookup, 1, IdAt(i * 31 + 7, z.Rows));
        run(lookup);
      }
      exec("COMMIT");
    });
  }
  double Range() {
    return Rate(z.Ranges * 100, [&] {
      exec("BEGIN");
      for (int64_t i = 0; i < z.Ranges; ++i) {
        sqlite3_bind_int(range, 1, std::max<int32_t>(1, IdAt(i * 17 + 3, z.Rows) - 100));
        run(range);
      }
      exec("COMMIT");
    });
  }
  double Update() {
    return Rate(z.Changes, [&] {
      exec("BEGIN");
      for (int64_t i = 0; i < z.Changes; ++i) {
        sqlite3_bind_int(update, 1, int32_t(-i));
        sqlite3_bind_int(update, 2, IdAt(i * 13 + 5, z.Rows));
        run(update);
      }
      exec("COMMIT");
    });
  }
  double Delete() {
    return Rate(z.Changes, [&] {
      exec("BEGIN");
      for (int64_t i = 0; i < z.Changes; ++i) {
        sqlite3_bind_int(erase, 1, IdAt(i * 11 + 1, z.Rows));
        run(erase);
      }
      exec("COMMIT");
    });
  }
  double Durable() {
    return Rate(z.Durable, [&] {
      for (int64_t i = 0; i < z.Durable; ++i) {
        sqlite3_bind_int(insert, 1, int32_t(z.Rows + 1 + i));
        sqlite3_bind_int(insert, 2, 1);
        run(insert);
      }
    });
  }

 private:
  void exec(const char* Sql) { bench::SqliteExec(db, Sql); }
  sqlite3_stmt* prepare(const char* Sql) { return bench::SqlitePrepare(db, Sql); }
  void run(sqlite3_stmt* S) {
    while (sqlite3_step(S) == SQLITE_ROW) sink += sqlite3_column_int(S, 0);
    sqlite3_reset(S);
  }
  Sizes z;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* lookup = nullptr;
  sqlite3_stmt* range = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* erase = nullptr;
  int64_t sink = 0;
};

void Line(const char* Name, double Ours, double Anchor) {
  const double ratio = Anchor > 0 ? Ours / Anchor : 0;
  std::printf("%-34s %14.0f %14.0f %8.2f%s\n", Name, Ours, Anchor, ratio, ratio < 0.5 ? "  << below half" : "");
}

}  // namespace

int main(int argc, char** argv) {
  Sizes z;
  z.Rows = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
  z.Durable = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
  z.Lookups = std::min<int64_t>(z.Rows, 200000);
  z.Ranges = std::max<int64_t>(1, z.Rows / 500);
  z.Changes = std::min<int64_t>(z.Rows / 2, 100000);
  std::string pattern = (std::filesystem::current_path() / "wyvbench_storage.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  // Syncs of both go through the file layer's hook (SQLite's do not: they
  // are counted by the hook only for ours; SQLite's through the same
  // fsync count is left to bench_journal).
  platform::SetFileOperationHook([](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Sync || Op.Kind == platform::FileOperationKind::SyncDirectory) ++gSyncs;
    return platform::FileOperationVerdict::Proceed;
  });
  // WYV_BENCH_OURS_ONLY: no anchor (for profiling ours alone).
  const bool anchored = getenv("WYV_BENCH_OURS_ONLY") == nullptr;
  Figures anchor, ours;
  {
    std::unique_ptr<SqliteLines> a = anchored ? std::make_unique<SqliteLines>(dir, z) : nullptr;
    OursLines o(dir + "/ours", z);
    // SQLite's half of each line, then ours.
    if (a) anchor.Bulk = a->Bulk();
    ours.Bulk = o.Bulk();
    if (a) anchor.Lookup = a->Lookup();
    ours.Lookup = o.Lookup();
    if (a) anchor.Range = a->Range();
    ours.Range = o.Range();
    if (a) anchor.Update = a->Update();
    ours.Update = o.Update();
    if (a) anchor.Delete = a->Delete();
    ours.Delete = o.Delete();
    if (a) anchor.Durable = a->Durable();
    ours.Durable = o.Durable(ours.DurableSyncs);
  }
  platform::SetFileOperationHook({});
  std::printf("rows %lld, lookups %lld, range scans %lld x 100 rows, updates and deletes %lld, durable inserts %lld\n",
              (long long)z.Rows, (long long)z.Lookups, (long long)z.Ranges, (long long)z.Changes,
              (long long)z.Durable);
  std::printf("%-34s %14s %14s %8s\n", "operations per second", "ours", "SQLite", "ratio");
  Line("bulk insert, one transaction", ours.Bulk, anchor.Bulk);
  Line("point lookup by key", ours.Lookup, anchor.Lookup);
  Line("range scan (rows)", ours.Range, anchor.Range);
  Line("update by key, one transaction", ours.Update, anchor.Update);
  Line("delete by key, one transaction", ours.Delete, anchor.Delete);
  Line("durable single-row insert", ours.Durable, anchor.Durable);
  std::printf("syncs per durable insert: ours %.2f\n", ours.DurableSyncs);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
