// Transactions over two tables through the local database manager (START
// TRANSACTION, row changes, COMMIT through the journalled commit of both
// tables), against SQLite measured in the same run and the same folder.
// Each transaction inserts 10 rows: 5 into "Orders" and 5 into "Lines",
// both (Id, Ref) integers keyed on Id. Page size 4,096 on both.
//
// Lines: with FlushAfterCommit against SQLite's journal_mode=DELETE and
// synchronous=FULL; without flushing against synchronous=OFF (the same
// journal). Prints transactions per second of both and the ratio (ours /
// SQLite; above 1 = we are faster).
// Usage: bench_commit [transactions] (default 1000); runs in a folder made
// under the current directory.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/localtx.h"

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
  std::filesystem::create_directories(Dir);
  auto engine = testsession::MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(Dir));
  auto session = localtx::NewSession(*engine, u"Bench");
  localtx::AddDatabase(*session, u"Sales", u"Sales");
  TWYVLocalDatabaseManager* db = localtx::OpenDb(*session, u"Sales");
  TWYVTableManager& orders = localtx::OpenShared(*db, localtx::AddTable(*db, u"Orders"));
  TWYVTableManager& lines = localtx::OpenShared(*db, localtx::AddTable(*db, u"Lines"));
  int32_t id = 0;
  return Rate(Transactions, [&] {
    for (int32_t t = 0; t < Transactions; ++t) {
      db->StartTransaction({u"Orders", u"Lines"}, -1);
      for (int32_t r = 0; r < kRowsPerTable; ++r) {
        ++id;
        localtx::InsertRow(orders, id);
        localtx::InsertRow(lines, id);
      }
      db->Commit(Flush, false);
    }
  });
}

double RunSqlite(const std::string& File, int32_t Transactions, bool Full) {
  sqlite3* db = nullptr;
  if (sqlite3_open(File.c_str(), &db) != SQLITE_OK) return 0;
  auto exec = [&](const char* Sql) { sqlite3_exec(db, Sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA page_size=4096");
  exec(Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  exec("PRAGMA journal_mode=DELETE");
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

void Line(const char* Name, double Ours, double Anchor) {
  std::printf("%-44s %12.0f %12.0f %8.2f\n", Name, Ours, Anchor, Anchor > 0 ? Ours / Anchor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t n = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
  std::string pattern = (std::filesystem::current_path() / "wyvbench_commit.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  const double sqliteFull = RunSqlite(dir + "/full.db", n, true);
  const double oursFlush = RunOurs(dir + "/flush", n, true);
  const double sqliteOff = RunSqlite(dir + "/off.db", n, false);
  const double oursPlain = RunOurs(dir + "/plain", n, false);
  std::printf("%d transactions of %d rows over two tables\n", n, 2 * kRowsPerTable);
  std::printf("%-44s %12s %12s %8s\n", "transactions per second", "ours", "SQLite", "ratio");
  Line("FlushAfterCommit vs synchronous=FULL", oursFlush, sqliteFull);
  Line("no flush vs synchronous=OFF", oursPlain, sqliteOff);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
