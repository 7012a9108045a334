// Durable commits through a local session (the database's StartTransaction,
// row inserts through each table's cursor, Commit through the journalled
// commit), against SQLite measured in the same run and the same folder, and
// against the device's own floor.
//
// Tables hold (Id, Ref) integers with a primary key on Id (ours: made by
// CREATE TABLE through the session; SQLite as a user declares it: "id
// INTEGER PRIMARY KEY", its row-ID table, the headline ratio, and beside it
// "id INT PRIMARY KEY", the key in an index of its own). Ids are inserted
// in a random order. Page size 4,096 on every side. SQLite runs in WAL mode
// with synchronous=FULL, which syncs once per commit as our flushed commit
// does (its rollback journal syncs several times per commit: a comparison
// that flatters us, left out).
//
// Every line runs in paired rounds: each round makes fresh databases and
// runs the line on every side one right after the other (the order of the
// sides rotating from round to round), and the table prints the median of
// the per-round ratios and the worst of them, never one side's best against
// the other's best. Lines:
// - single-row transactions, flushed, against WAL + FULL (the headline);
//   beside it the floor, measured in the same folder in the same round: one
//   4,096-byte page written and fdatasync'd per operation;
// - transactions of 10 rows over two tables (5 into "Orders", 5 into
//   "Lines"), flushed, against WAL + FULL;
// - the same without flushing, against WAL + synchronous=OFF;
// - several sessions at once (as many threads, each with its own session of
//   this process; SQLite: its own connection, a busy timeout), each
//   committing single-row flushed transactions, against WAL + FULL; once
//   into one shared table, once into a table per thread. Commits per second
//   of all threads together, and our journal's syncs per commit.
// Usage: bench_commit [transactions] [threads] [rounds] (defaults 1000, 4
// and 5; "small" as the first argument: 200 transactions, for a quick run);
// runs in a folder made under the current directory.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchlocal.h"
#include "bench/benchratio.h"
#include "bench/benchsides.h"
#include "bench/sqliteanchor.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "platform/wyvfiles.h"

namespace {

using namespace wyv;

constexpr int32_t kRowsPerTable = 5;

// The sides of a line.
enum Side : int32_t { kOurs = 0, kRowId = 1, kKeyIndex = 2, kSides = 3 };

double Rate(int64_t Count, const std::function<void()>& Work) {
  const auto start = bench::SideClock::now();
  Work();
  const double seconds = bench::SecondsSince(start);
  return seconds > 0 ? double(Count) / seconds : 0;
}

const char16_t* const kCreateTail = u" (Id INTEGER, Ref INTEGER, PRIMARY KEY (Id)) INDEX PAGE SIZE 4096";

// Journal syncs while our sessions commit.
std::atomic<int64_t> gJournalSyncs{0};

void CountJournalSyncs() {
  gJournalSyncs = 0;
  platform::SetFileOperationHook([](const platform::FileOperation& Op) {
    if (Op.Kind == platform::FileOperationKind::Sync && Op.Path.ends_with(".WYVJnl")) ++gJournalSyncs;
    return platform::FileOperationVerdict::Proceed;
  });
}

// --- Ours ----------------------------------------------------------------------------------------------

// Ids.size() transactions, each inserting Ids[i] into "Orders" (one row) or,
// with Pairs, kRowsPerTable rows into each of "Orders" and "Lines" (Ids
// holding kRowsPerTable entries per transaction); each committed with Flush.
double RunOurs(const std::string& Dir, const std::vector<int32_t>& Ids, bool Pairs, bool Flush) {
  bench::LocalDatabase local(Dir);
  for (const char16_t* name : {u"Orders", u"Lines"}) local.Run(u"CREATE TABLE " + std::u16string(name) + kCreateTail);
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
  const size_t perTransaction = Pairs ? kRowsPerTable : 1;
  const int64_t transactions = int64_t(Ids.size() / perTransaction);
  const double rate = Rate(transactions, [&] {
    for (size_t first = 0; first + perTransaction <= Ids.size(); first += perTransaction) {
      if (Pairs)
        db.StartTransaction({u"Orders", u"Lines"}, -1);
      else
        db.StartTransaction({u"Orders"}, -1);
      for (size_t r = first; r < first + perTransaction; ++r) {
        insert(*orders, *orderRow, Ids[r]);
        if (Pairs) insert(*lines, *lineRow, Ids[r]);
      }
      db.Commit(Flush, /*KeepLocks=*/false);
    }
  });
  orderRow.reset();
  lineRow.reset();
  orders.reset();
  lines.reset();
  return rate;
}

// Threads sessions of one engine, thread t committing the single-row
// transactions of Ids[t] (flushed) into "T" (Shared) or "T<t>";
// SyncsPerCommit: the journal's syncs per commit meanwhile.
double RunOursSessions(const std::string& Dir, const std::vector<std::vector<int32_t>>& Ids, bool Shared,
                       double& SyncsPerCommit) {
  const int32_t threadCount = int32_t(Ids.size());
  auto tableOf = [&](int32_t Thread) {
    std::string name = "T";
    if (!Shared) name.append(std::to_string(Thread));
    return FromUtf8(name);
  };
  bench::LocalDatabase local(Dir);
  for (int32_t t = 0; t < (Shared ? 1 : threadCount); ++t) local.Run(u"CREATE TABLE " + tableOf(t) + kCreateTail);
  struct Worker {
    std::unique_ptr<TWYVLocalSessionManager> Session;
    TWYVLocalDatabaseManager* Db = nullptr;
    std::unique_ptr<TWYVCursor> Cursor;
    std::unique_ptr<TWYVCursorRow> Row;
    std::u16string Table;
  };
  std::vector<Worker> workers(static_cast<size_t>(threadCount));
  int64_t total = 0;
  for (int32_t t = 0; t < threadCount; ++t) {
    Worker& w = workers[size_t(t)];
    w.Session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*local.Engine, true, false);
    w.Session->Settings().SetConfigPath(FromUtf8(Dir + "/config"));
    w.Session->Open(FromUtf8("bench:" + std::to_string(t + 2)), u"Bench", u"");
    w.Session->Login(u"Administrator", u"STBWhistle");
    w.Db = dynamic_cast<TWYVLocalDatabaseManager*>(w.Session->OpenDatabase(u"Bench", ltShared));
    w.Table = tableOf(t);
    w.Cursor.reset(w.Db->OpenTable(u"", w.Table, /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    w.Row = w.Cursor->CreateRow(false);
    total += int64_t(Ids[size_t(t)].size());
  }
  CountJournalSyncs();
  const double rate = Rate(total, [&] {
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < threadCount; ++t)
      threads.emplace_back([&, t] {
        Worker& w = workers[size_t(t)];
        const int32_t idPos = w.Cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
        const int32_t refPos = w.Cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
        for (const int32_t id : Ids[size_t(t)]) {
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
  SyncsPerCommit = double(gJournalSyncs.load()) / double(std::max<int64_t>(1, total));
  for (Worker& w : workers) {
    w.Row.reset();
    w.Cursor.reset();
    TWYVDatabaseManager* m = w.Db;
    w.Session->CloseDatabase(m);
    w.Session->Close();
  }
  return rate;
}

// --- SQLite ----------------------------------------------------------------------------------------------------

std::string CreateSql(const std::string& Table, bool RowIdKey) {
  return "CREATE TABLE " + Table + (RowIdKey ? "(id INTEGER PRIMARY KEY, ref INTEGER)" : "(id INT PRIMARY KEY, ref INTEGER)");
}

// The same transactions as RunOurs, in WAL mode with synchronous=FULL
// (Flush) or OFF.
double RunSqlite(const std::string& File, const std::vector<int32_t>& Ids, bool Pairs, bool Flush, bool RowIdKey) {
  sqlite3* db = bench::OpenSqliteAs(File, 4096, 128, "WAL", Flush ? "FULL" : "OFF");
  if (db == nullptr) return 0;
  bench::SqliteExec(db, CreateSql("orders", RowIdKey).c_str());
  bench::SqliteExec(db, CreateSql("lines", RowIdKey).c_str());
  sqlite3_stmt* o = bench::SqlitePrepare(db, "INSERT INTO orders(id, ref) VALUES(?, ?)");
  sqlite3_stmt* l = bench::SqlitePrepare(db, "INSERT INTO lines(id, ref) VALUES(?, ?)");
  const size_t perTransaction = Pairs ? kRowsPerTable : 1;
  const int64_t transactions = int64_t(Ids.size() / perTransaction);
  auto insert = [](sqlite3_stmt* S, int32_t Id) {
    sqlite3_bind_int(S, 1, Id);
    sqlite3_bind_int(S, 2, Id * 10);
    sqlite3_step(S);
    sqlite3_reset(S);
  };
  const double rate = Rate(transactions, [&] {
    for (size_t first = 0; first + perTransaction <= Ids.size(); first += perTransaction) {
      bench::SqliteExec(db, "BEGIN");
      for (size_t r = first; r < first + perTransaction; ++r) {
        insert(o, Ids[r]);
        if (Pairs) insert(l, Ids[r]);
      }
      bench::SqliteExec(db, "COMMIT");
    }
  });
  sqlite3_finalize(o);
  sqlite3_finalize(l);
  sqlite3_close(db);
  return rate;
}

double RunSqliteSessions(const std::string& File, const std::vector<std::vector<int32_t>>& Ids, bool Shared,
                         bool RowIdKey) {
  const int32_t threadCount = int32_t(Ids.size());
  auto tableOf = [&](int32_t Thread) {
    std::string name = "t";
    if (!Shared) name.append(std::to_string(Thread));
    return name;
  };
  {
    sqlite3* db = bench::OpenSqliteAs(File, 4096, 128, "WAL", "FULL");
    if (db == nullptr) return 0;
    for (int32_t t = 0; t < (Shared ? 1 : threadCount); ++t)
      bench::SqliteExec(db, CreateSql(tableOf(t), RowIdKey).c_str());
    sqlite3_close(db);
  }
  std::vector<sqlite3*> connections(static_cast<size_t>(threadCount), nullptr);
  std::vector<sqlite3_stmt*> inserts(static_cast<size_t>(threadCount), nullptr);
  int64_t total = 0;
  for (int32_t t = 0; t < threadCount; ++t) {
    sqlite3*& db = connections[size_t(t)];
    db = bench::OpenSqliteAs(File, 4096, 128, "WAL", "FULL");
    if (db == nullptr) return 0;
    sqlite3_busy_timeout(db, 60000);
    const std::string sql = "INSERT INTO " + tableOf(t) + "(id, ref) VALUES(?, ?)";
    inserts[size_t(t)] = bench::SqlitePrepare(db, sql.c_str());
    total += int64_t(Ids[size_t(t)].size());
  }
  const double rate = Rate(total, [&] {
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < threadCount; ++t)
      threads.emplace_back([&, t] {
        sqlite3* db = connections[size_t(t)];
        sqlite3_stmt* s = inserts[size_t(t)];
        for (const int32_t id : Ids[size_t(t)]) {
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
  for (int32_t t = 0; t < threadCount; ++t) {
    sqlite3_finalize(inserts[size_t(t)]);
    sqlite3_close(connections[size_t(t)]);
  }
  return rate;
}

// --- The table ----------------------------------------------------------------------------------------------

struct LineFigures {
  const char* Name = nullptr;
  bench::RoundRatios RowId, KeyIndex;
  double Syncs = 0;  // our journal's syncs per commit (sessions lines), the most of any round
};

void PrintLine(const LineFigures& F) {
  const double ratio = F.RowId.MedianRatio();
  std::printf("%-40s %9.0f %9.0f %9.0f %7.2f %7.2f %7.2f %7.2f%s\n", F.Name, F.RowId.MedianOurs(),
              F.RowId.MedianAnchor(), F.KeyIndex.MedianAnchor(), ratio, F.RowId.WorstRatio(), F.KeyIndex.MedianRatio(),
              F.KeyIndex.WorstRatio(), ratio < 0.8 ? "  << below 0.8" : ratio < 1.0 ? "  < below 1.0" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool small = argc > 1 && std::string(argv[1]) == "small";
  const int32_t n = small ? 200 : argc > 1 ? std::max(20, atoi(argv[1])) : 1000;
  const int32_t threadCount = argc > 2 ? std::max(1, atoi(argv[2])) : 4;
  const int32_t rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
  const int32_t perThread = std::max(10, n / threadCount);
  std::string pattern = (std::filesystem::current_path() / "wyvbench_commit.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;

  LineFigures single, floorLine, pairs, unflushed, shared, own;
  single.Name = "1-row commits, flushed vs WAL+FULL";
  floorLine.Name = "  ours / floor (page write + fdatasync)";
  pairs.Name = "10 rows over 2 tables vs WAL+FULL";
  unflushed.Name = "10 rows, no flush vs WAL+sync OFF";
  shared.Name = "sessions, one table vs WAL+FULL";
  own.Name = "sessions, a table each vs WAL+FULL";
  std::vector<double> floorRates;

  std::printf("%d transactions per line, %d sessions x %d commits, %d paired rounds, ids in random order\n", n,
              threadCount, perThread, rounds);
  std::fflush(stdout);
  for (int32_t round = 0; round < rounds; ++round) {
    const std::string roundDir = dir + "/round" + std::to_string(round + 1);
    std::filesystem::create_directories(roundDir);
    const uint64_t seed = 100u * uint64_t(round + 1);
    const std::vector<int32_t> singleIds = bench::ShuffledIds(n, seed + 1);
    const std::vector<int32_t> pairIds = bench::ShuffledIds(n * kRowsPerTable, seed + 2);
    const std::vector<int32_t> sessionIds = bench::ShuffledIds(threadCount * perThread, seed + 3);
    std::vector<std::vector<int32_t>> perSession(static_cast<size_t>(threadCount));
    for (int32_t t = 0; t < threadCount; ++t)
      perSession[size_t(t)].assign(sessionIds.begin() + int64_t(t) * perThread,
                                   sessionIds.begin() + int64_t(t + 1) * perThread);
    int32_t step = 0;
    // Runs Measure(side, folder) on every side, the order rotating by round
    // and line, and adds the round's ratios to F.
    auto paired = [&](LineFigures& F, const std::function<double(int32_t, const std::string&)>& Measure) {
      double rates[kSides] = {0, 0, 0};
      ++step;
      for (int32_t k = 0; k < kSides; ++k) {
        const int32_t s = (k + round) % kSides;
        rates[s] = Measure(s, roundDir + "/line" + std::to_string(step) + "-side" + std::to_string(s));
      }
      F.RowId.Add(rates[kOurs], rates[kRowId]);
      F.KeyIndex.Add(rates[kOurs], rates[kKeyIndex]);
      return rates[kOurs];
    };
    auto simple = [&](const std::vector<int32_t>& Ids, bool Pairs, bool Flush) {
      const std::vector<int32_t>* ids = &Ids;
      return [ids, Pairs, Flush](int32_t S, const std::string& Where) {
        return S == kOurs ? RunOurs(Where, *ids, Pairs, Flush)
                          : RunSqlite(Where + ".db", *ids, Pairs, Flush, S == kRowId);
      };
    };
    const double oursSingle = paired(single, simple(singleIds, false, true));
    const double floorRate = bench::PageSyncFloorRate(roundDir, n);
    floorLine.RowId.Add(oursSingle, floorRate);
    floorRates.push_back(floorRate);
    paired(pairs, simple(pairIds, true, true));
    paired(unflushed, simple(pairIds, true, false));
    for (LineFigures* f : {&shared, &own}) {
      const bool isShared = f == &shared;
      paired(*f, [&](int32_t S, const std::string& Where) {
        if (S != kOurs) return RunSqliteSessions(Where + ".db", perSession, isShared, S == kRowId);
        double syncs = 0;
        const double rate = RunOursSessions(Where, perSession, isShared, syncs);
        f->Syncs = std::max(f->Syncs, syncs);
        return rate;
      });
    }
    std::error_code ec;
    std::filesystem::remove_all(roundDir, ec);
    std::printf("round %d of %d done\n", round + 1, rounds);
    std::fflush(stdout);
  }

  std::printf("\ncommits per second (wall clock), medians of %d rounds; ratio = ours / SQLite per round, median and "
              "worst\n",
              rounds);
  std::printf("%-40s %9s %9s %9s %7s %7s %7s %7s\n", "line", "ours", "SQLite", "SQL+index", "ratio", "worst", "vs idx",
              "worst");
  PrintLine(single);
  std::printf("%-40s %9.0f %9s %9s %7.2f %7.2f   (floor: pages per second)\n", floorLine.Name,
              bench::RoundRatios::Median(floorRates), "", "", floorLine.RowId.MedianRatio(),
              floorLine.RowId.WorstRatio());
  PrintLine(pairs);
  PrintLine(unflushed);
  PrintLine(shared);
  PrintLine(own);
  std::printf("our journal syncs per commit (sessions): one table %.2f, a table each %.2f\n", shared.Syncs, own.Syncs);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
