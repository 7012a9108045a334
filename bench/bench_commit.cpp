// Transactions over two tables through a local session (the database's
// StartTransaction, row inserts through each table's cursor, Commit through
// the journalled commit of both tables), against SQLite measured in the
// same run and the same folder. Each transaction inserts 10 rows: 5 into
// "Orders" and 5 into "Lines", both (Id, Ref) integers with a primary key
// on Id (ours: made by CREATE TABLE through the session; SQLite: "id INT
// PRIMARY KEY", an index of its own). Page size 4,096 on both.
//
// Lines, each SQLite's half first and ours right after: with a flushing
// commit against SQLite's journal_mode=DELETE and then journal_mode=WAL,
// both synchronous=FULL; without flushing against synchronous=OFF (rollback
// journal). Prints transactions per second of both and the ratio (ours /
// SQLite; above 1 = we are faster).
// Then several sessions committing at once: as many threads, each with its
// own session of this process (its own SQLite connection), each committing
// single-row transactions, flushed, against SQLite's journal_mode=WAL with
// synchronous=FULL and a busy timeout; once into one shared table, once
// into a table per thread. Prints commits per second of all threads
// together, and our journal's syncs per commit in those runs.
// Usage: bench_commit [transactions] [threads] (default 1000 and 4); runs
// in a folder made under the current directory.
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchlocal.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "platform/wyvfiles.h"

namespace {

using namespace wyv;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRowsPerTable = 5;

double Rate(int64_t Count, const std::function<void()>& Work) {
  const auto start = Clock::now();
  Work();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds > 0 ? double(Count) / seconds : 0;
}

double RunOurs(const std::string& Dir, int32_t Transactions, bool Flush) {
  bench::LocalDatabase local(Dir);
  for (const char16_t* name : {u"Orders", u"Lines"})
    local.Run(u"CREATE TABLE " + std::u16string(name) + u" (Id INTEGER, Ref INTEGER, PRIMARY KEY (Id)) " +
              u"INDEX PAGE SIZE 4096");
  TWYVLocalDatabaseManager& db = *local.Db;
  std::unique_ptr<TWYVCursor> orders(db.OpenTable(u"", u"Orders", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
  std::unique_ptr<TWYVCursor> lines(db.OpenTable(u"", u"Lines", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
  const int32_t idPos = orders->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
  const int32_t refPos = orders->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
  std::unique_ptr<TWYVCursorRow> orderRow = orders->CreateRow(false), lineRow = lines->CreateRow(false);
  auto insert = [&](TWYVCursor& Cursor, TWYVCursorRow& Row, int32_t Id) {
    Cursor.InitializeRow(Row);
    Row.Values().Items(idPos)->AsInteger(Id);
    Row.Values().Items(refPos)->AsInteger(Id * 10);
    Cursor.Insert(Row);
  };
  int32_t id = 0;
  return Rate(Transactions, [&] {
    for (int32_t t = 0; t < Transactions; ++t) {
      db.StartTransaction({u"Orders", u"Lines"}, -1);
      for (int32_t r = 0; r < kRowsPerTable; ++r) {
        ++id;
        insert(*orders, *orderRow, id);
        insert(*lines, *lineRow, id);
      }
      db.Commit(Flush, /*KeepLocks=*/false);
    }
  });
}

enum class SqliteMode { DeleteFull, WalFull, Off };

double RunSqlite(const std::string& File, int32_t Transactions, SqliteMode Mode) {
  sqlite3* db = nullptr;
  if (sqlite3_open(File.c_str(), &db) != SQLITE_OK) return 0;
  auto exec = [&](const char* Sql) { sqlite3_exec(db, Sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA page_size=4096");
  exec(Mode == SqliteMode::Off ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL");
  exec(Mode == SqliteMode::WalFull ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  exec("CREATE TABLE orders(id INT PRIMARY KEY, ref INTEGER)");
  exec("CREATE TABLE lines(id INT PRIMARY KEY, ref INTEGER)");
  sqlite3_stmt* o = nullptr;
  sqlite3_stmt* l = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO orders(id, ref) VALUES(?, ?)", -1, &o, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO lines(id, ref) VALUES(?, ?)", -1, &l, nullptr);
  int32_t id = 0;
  const double rate = Rate(Transactions, [&] {
    for (int32_t t = 0; t < Transactions; ++t) {
      exec("BEGIN");
      for (int32_t r = 0; r < kRowsPerTable; ++r) {
        ++id;
        for (sqlite3_stmt* s : {o, l}) {
          sqlite3_bind_int(s, 1, id);
          sqlite3_bind_int(s, 2, id * 10);
          sqlite3_step(s);
          sqlite3_reset(s);
        }
      }
      exec("COMMIT");
    }
  });
  sqlite3_finalize(o);
  sqlite3_finalize(l);
  sqlite3_close(db);
  return rate;
}

// Journal syncs while the sessions commit.
std::atomic<int64_t> gJournalSyncs{0};

// Threads sessions of one engine, each committing PerThread single-row
// transactions (flushed) into "T" (Shared) or "T<thread>"; SyncsPerCommit:
// the journal's syncs per commit meanwhile.
double RunOursSessions(const std::string& Dir, int32_t Threads, int32_t PerThread, bool Shared,
                       double& SyncsPerCommit) {
  auto tableOf = [&](int32_t Thread) {
    std::string name = "T";
    if (!Shared) name.append(std::to_string(Thread));
    return FromUtf8(name);
  };
  bench::LocalDatabase local(Dir);
  for (int32_t t = 0; t < (Shared ? 1 : Threads); ++t)
    local.Run(u"CREATE TABLE " + tableOf(t) + u" (Id INTEGER, Ref INTEGER, PRIMARY KEY (Id)) INDEX PAGE SIZE 4096");
  struct Worker {
    std::unique_ptr<TWYVLocalSessionManager> Session;
    TWYVLocalDatabaseManager* Db = nullptr;
    std::unique_ptr<TWYVCursor> Cursor;
    std::unique_ptr<TWYVCursorRow> Row;
    std::u16string Table;
  };
  std::vector<Worker> workers(static_cast<size_t>(Threads));
  for (int32_t t = 0; t < Threads; ++t) {
    Worker& w = workers[size_t(t)];
    w.Session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*local.Engine, true, false);
    w.Session->Settings().SetConfigPath(FromUtf8(Dir + "/config"));
    w.Session->Open(FromUtf8("bench:" + std::to_string(t + 2)), u"Bench", u"");
    w.Session->Login(u"Administrator", u"STBWhistle");
    w.Db = dynamic_cast<TWYVLocalDatabaseManager*>(w.Session->OpenDatabase(u"Bench", ltShared));
    w.Table = tableOf(t);
    w.Cursor.reset(w.Db->OpenTable(u"", w.Table, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    w.Row = w.Cursor->CreateRow(false);
  }
  gJournalSyncs = 0;
  platform::SetFileOperationHook([](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Sync && Op.Path.ends_with(".WYVJnl")) ++gJournalSyncs;
    return platform::FileOperationVerdict::Proceed;
  });
  const double rate = Rate(int64_t(Threads) * PerThread, [&] {
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
        Worker& w = workers[size_t(t)];
        const int32_t idPos = w.Cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
        const int32_t refPos = w.Cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
        for (int32_t i = 0; i < PerThread; ++i) {
          const int32_t id = t * PerThread + i + 1;
          w.Db->StartTransaction({w.Table}, -1);
          w.Cursor->InitializeRow(*w.Row);
          w.Row->Values().Items(idPos)->AsInteger(id);
          w.Row->Values().Items(refPos)->AsInteger(id * 10);
          w.Cursor->Insert(*w.Row);
          w.Db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        }
      });
    for (std::thread& th : threads) th.join();
  });
  platform::SetFileOperationHook({});
  SyncsPerCommit = double(gJournalSyncs.load()) / double(int64_t(Threads) * PerThread);
  for (Worker& w : workers) {
    w.Row.reset();
    w.Cursor.reset();
    TWYVDatabaseManager* m = w.Db;
    w.Session->CloseDatabase(m);
    w.Session->Close();
  }
  return rate;
}

double RunSqliteSessions(const std::string& File, int32_t Threads, int32_t PerThread, bool Shared) {
  {
    sqlite3* db = nullptr;
    if (sqlite3_open(File.c_str(), &db) != SQLITE_OK) return 0;
    sqlite3_exec(db, "PRAGMA page_size=4096", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    for (int32_t t = 0; t < (Shared ? 1 : Threads); ++t) {
      const std::string sql = "CREATE TABLE t" + (Shared ? std::string() : std::to_string(t)) +
                              "(id INT PRIMARY KEY, ref INTEGER)";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  std::vector<sqlite3*> connections(size_t(Threads), nullptr);
  std::vector<sqlite3_stmt*> inserts(size_t(Threads), nullptr);
  for (int32_t t = 0; t < Threads; ++t) {
    if (sqlite3_open(File.c_str(), &connections[size_t(t)]) != SQLITE_OK) return 0;
    sqlite3* db = connections[size_t(t)];
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, 60000);
    const std::string sql =
        "INSERT INTO t" + (Shared ? std::string() : std::to_string(t)) + "(id, ref) VALUES(?, ?)";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &inserts[size_t(t)], nullptr);
  }
  const double rate = Rate(int64_t(Threads) * PerThread, [&] {
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
        sqlite3* db = connections[size_t(t)];
        sqlite3_stmt* s = inserts[size_t(t)];
        for (int32_t i = 0; i < PerThread; ++i) {
          const int32_t id = t * PerThread + i + 1;
          while (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY) {
          }
          sqlite3_bind_int(s, 1, id);
          sqlite3_bind_int(s, 2, id * 10);
          sqlite3_step(s);
          sqlite3_reset(s);
          while (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_BUSY) {
          }
        }
      });
    for (std::thread& th : threads) th.join();
  });
  for (int32_t t = 0; t < Threads; ++t) {
    sqlite3_finalize(inserts[size_t(t)]);
    sqlite3_close(connections[size_t(t)]);
  }
  return rate;
}

void Line(const char* Name, double Ours, double Anchor) {
  std::printf("%-44s %12.0f %12.0f %8.2f\n", Name, Ours, Anchor, Anchor > 0 ? Ours / Anchor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
  const int32_t threads = argc > 2 ? std::max(1, atoi(argv[2])) : 4;
  std::string pattern = (std::filesystem::current_path() / "wyvbench_commit.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  const double sqliteFull = RunSqlite(dir + "/full.db", n, SqliteMode::DeleteFull);
  const double oursFlush = RunOurs(dir + "/flush", n, true);
  const double sqliteWal = RunSqlite(dir + "/wal.db", n, SqliteMode::WalFull);
  const double oursFlushAgain = RunOurs(dir + "/flush2", n, true);
  const double sqliteOff = RunSqlite(dir + "/off.db", n, SqliteMode::Off);
  const double oursPlain = RunOurs(dir + "/plain", n, false);
  const int32_t perThread = std::max(10, n / threads);
  const double sqliteShared = RunSqliteSessions(dir + "/shared.db", threads, perThread, true);
  double syncsShared = 0, syncsOwn = 0;
  const double oursShared = RunOursSessions(dir + "/shared", threads, perThread, true, syncsShared);
  const double sqliteOwn = RunSqliteSessions(dir + "/own.db", threads, perThread, false);
  const double oursOwn = RunOursSessions(dir + "/own", threads, perThread, false, syncsOwn);
  std::printf("%d transactions of %d rows over two tables\n", n, 2 * kRowsPerTable);
  std::printf("%-44s %12s %12s %8s\n", "transactions per second", "ours", "SQLite", "ratio");
  Line("flushed commit vs DELETE, synchronous=FULL", oursFlush, sqliteFull);
  Line("flushed commit vs WAL, synchronous=FULL", oursFlushAgain, sqliteWal);
  Line("no flush vs synchronous=OFF", oursPlain, sqliteOff);
  std::printf("%d sessions (connections) at once, %d single-row flushed commits each\n", threads, perThread);
  std::printf("%-44s %12s %12s %8s\n", "commits per second, all together", "ours", "SQLite", "ratio");
  Line("one table vs WAL, synchronous=FULL", oursShared, sqliteShared);
  Line("a table each vs WAL, synchronous=FULL", oursOwn, sqliteOwn);
  std::printf("our journal syncs per commit: one table %.2f, a table each %.2f\n", syncsShared, syncsOwn);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
