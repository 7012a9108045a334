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
// Usage: bench_storage [rows] [durable inserts] (defaults 1000000 and 200);
// runs in a folder made under the current directory.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/wyvconstraint.h"
#include "engine/catalog/wyvindex.h"
#include "engine/catalog/wyvindexcolumn.h"
#include "engine/foundation/wyvutf8.h"
#include "engine/local/storage/wyvindexmgr.h"
#include "engine/local/storage/wyvindexnav.h"
#include "engine/local/storage/wyvrowsfile.h"
#include "engine/local/storage/wyvrowsfilevalues.h"
#include "platform/wyvfiles.h"
#include "tests/storage/tablemgrtestsupport.h"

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

Figures RunOurs(const std::string& Dir, const Sizes& Z) {
  Figures f;
  OurTable t(Dir);
  f.Bulk = Rate(Z.Rows, [&] {
    t.Begin();
    for (int64_t i = 0; i < Z.Rows; ++i) t.Insert(IdAt(i, Z.Rows), int32_t(i));
    t.Commit();
  });
  const bool details = getenv("WYV_BENCH_CACHE") != nullptr;
  if (details) std::printf("bulk insert: commit %.3f s of %.3f s\n", t.LastCommitSeconds, double(Z.Rows) / f.Bulk);
  int64_t sink = 0;
  if (getenv("WYV_BENCH_CACHE") != nullptr) {
    for (TWYVTableFileManager* m : {static_cast<TWYVTableFileManager*>(t.M->RowsetManager()),
                                    static_cast<TWYVTableFileManager*>(t.M->IndexManager())})
      std::printf("cache: %d buffers of %d, budget %d, hits %lld, misses %lld, reads %lld\n", m->BufferCount(),
                  m->BufferSize(), m->GetMaxBufferCount(), (long long)m->Hits(), (long long)m->Misses(),
                  (long long)m->Reads());
  }
  f.Lookup = Rate(Z.Lookups, [&] {
    t.BeginRead();
    for (int64_t i = 0; i < Z.Lookups; ++i) sink += t.Lookup(IdAt(i * 31 + 7, Z.Rows));
    t.EndRead();
  });
  if (getenv("WYV_BENCH_CACHE") != nullptr) {
    for (TWYVTableFileManager* m : {static_cast<TWYVTableFileManager*>(t.M->RowsetManager()),
                                    static_cast<TWYVTableFileManager*>(t.M->IndexManager())})
      std::printf("cache: %d buffers, hits %lld, misses %lld, reads %lld\n", m->BufferCount(), (long long)m->Hits(),
                  (long long)m->Misses(), (long long)m->Reads());
  }
  f.Range = Rate(Z.Ranges * 100, [&] {
    t.BeginRead();
    for (int64_t i = 0; i < Z.Ranges; ++i) sink += t.Range(std::max<int32_t>(1, IdAt(i * 17 + 3, Z.Rows) - 100), 100);
    t.EndRead();
  });
  f.Update = Rate(Z.Changes, [&] {
    t.Begin();
    for (int64_t i = 0; i < Z.Changes; ++i) t.Update(IdAt(i * 13 + 5, Z.Rows), int32_t(-i));
    t.Commit();
  });
  if (details) std::printf("update: commit %.3f s of %.3f s\n", t.LastCommitSeconds, double(Z.Changes) / f.Update);
  f.Delete = Rate(Z.Changes, [&] {
    t.Begin();
    for (int64_t i = 0; i < Z.Changes; ++i) t.Delete(IdAt(i * 11 + 1, Z.Rows));
    t.Commit();
  });
  if (details) std::printf("delete: commit %.3f s of %.3f s\n", t.LastCommitSeconds, double(Z.Changes) / f.Delete);
  gSyncs = 0;
  f.Durable = Rate(Z.Durable, [&] {
    for (int64_t i = 0; i < Z.Durable; ++i) t.Insert(int32_t(Z.Rows + 1 + i), 1);
  });
  f.DurableSyncs = double(gSyncs) / double(std::max<int64_t>(1, Z.Durable));
  if (sink == 42) std::printf(" ");
  return f;
}

// --- SQLite ----------------------------------------------------------------------------------------------------

Figures RunSqlite(const std::string& Dir, const Sizes& Z) {
  Figures f;
  sqlite3* db = nullptr;
  if (sqlite3_open((Dir + "/anchor.db").c_str(), &db) != SQLITE_OK) return f;
  auto exec = [&](const char* Sql) { sqlite3_exec(db, Sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA page_size=4096");
  exec("PRAGMA cache_size=-65536");
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA journal_mode=DELETE");
  exec("CREATE TABLE t(id INT PRIMARY KEY, ref INTEGER)");
  auto prepare = [&](const char* Sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, Sql, -1, &s, nullptr);
    return s;
  };
  sqlite3_stmt* insert = prepare("INSERT INTO t(id, ref) VALUES(?, ?)");
  sqlite3_stmt* lookup = prepare("SELECT ref FROM t WHERE id = ?");
  sqlite3_stmt* range = prepare("SELECT ref FROM t WHERE id >= ? ORDER BY id LIMIT 100");
  sqlite3_stmt* update = prepare("UPDATE t SET ref = ? WHERE id = ?");
  sqlite3_stmt* erase = prepare("DELETE FROM t WHERE id = ?");
  auto run = [](sqlite3_stmt* S, int64_t& Sink) {
    while (sqlite3_step(S) == SQLITE_ROW) Sink += sqlite3_column_int(S, 0);
    sqlite3_reset(S);
  };
  int64_t sink = 0;
  f.Bulk = Rate(Z.Rows, [&] {
    exec("BEGIN");
    for (int64_t i = 0; i < Z.Rows; ++i) {
      sqlite3_bind_int(insert, 1, IdAt(i, Z.Rows));
      sqlite3_bind_int(insert, 2, int32_t(i));
      run(insert, sink);
    }
    exec("COMMIT");
  });
  f.Lookup = Rate(Z.Lookups, [&] {
    exec("BEGIN");
    for (int64_t i = 0; i < Z.Lookups; ++i) {
      sqlite3_bind_int(lookup, 1, IdAt(i * 31 + 7, Z.Rows));
      run(lookup, sink);
    }
    exec("COMMIT");
  });
  f.Range = Rate(Z.Ranges * 100, [&] {
    exec("BEGIN");
    for (int64_t i = 0; i < Z.Ranges; ++i) {
      sqlite3_bind_int(range, 1, std::max<int32_t>(1, IdAt(i * 17 + 3, Z.Rows) - 100));
      run(range, sink);
    }
    exec("COMMIT");
  });
  f.Update = Rate(Z.Changes, [&] {
    exec("BEGIN");
    for (int64_t i = 0; i < Z.Changes; ++i) {
      sqlite3_bind_int(update, 1, int32_t(-i));
      sqlite3_bind_int(update, 2, IdAt(i * 13 + 5, Z.Rows));
      run(update, sink);
    }
    exec("COMMIT");
  });
  f.Delete = Rate(Z.Changes, [&] {
    exec("BEGIN");
    for (int64_t i = 0; i < Z.Changes; ++i) {
      sqlite3_bind_int(erase, 1, IdAt(i * 11 + 1, Z.Rows));
      run(erase, sink);
    }
    exec("COMMIT");
  });
  gSyncs = 0;
  f.Durable = Rate(Z.Durable, [&] {
    for (int64_t i = 0; i < Z.Durable; ++i) {
      sqlite3_bind_int(insert, 1, int32_t(Z.Rows + 1 + i));
      sqlite3_bind_int(insert, 2, 1);
      run(insert, sink);
    }
  });
  f.DurableSyncs = double(gSyncs) / double(std::max<int64_t>(1, Z.Durable));
  for (sqlite3_stmt* s : {insert, lookup, range, update, erase}) sqlite3_finalize(s);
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
  const Figures anchor = getenv("WYV_BENCH_OURS_ONLY") != nullptr ? Figures{} : RunSqlite(dir, z);
  const Figures ours = RunOurs(dir + "/ours", z);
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
