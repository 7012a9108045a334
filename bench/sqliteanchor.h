// The SQLite anchor's database as the storage and cursor benchmarks set it
// up: opened in the benchmark's folder with 4,096-byte pages and a 64 MiB
// page cache (the sizes our side uses), and the (id, ref) table those
// benchmarks share, filled in one transaction through one prepared INSERT.
// Header-only, for bench/ alone; the including benchmark links SQLite.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace wyv::bench {

// Runs Sql on Db, its result and any error ignored (the anchor's figures
// show a failed set-up as missing rows).
inline void SqliteExec(sqlite3* Db, const char* Sql) { sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr); }

// Sql prepared on Db; null when it does not compile.
inline sqlite3_stmt* SqlitePrepare(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(Db, Sql, -1, &s, nullptr);
  return s;
}

// Opens (creating) the database file Path with page_size=4096 and
// cache_size=-65536 (64 MiB); null when it cannot be opened.
inline sqlite3* OpenSqliteAnchor(const std::string& Path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(Path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  SqliteExec(db, "PRAGMA page_size=4096");
  SqliteExec(db, "PRAGMA cache_size=-65536");
  return db;
}

// Opens (creating) the database file Path with page_size=PageSize, a page
// cache of CacheMiB MiB, the journal mode JournalMode ("WAL", "DELETE") and
// synchronous=Synchronous ("FULL", "OFF"), as a user sets up a database;
// null when it cannot be opened.
inline sqlite3* OpenSqliteAs(const std::string& Path, int32_t PageSize, int32_t CacheMiB, const char* JournalMode,
                             const char* Synchronous) {
  sqlite3* db = nullptr;
  if (sqlite3_open(Path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  SqliteExec(db, ("PRAGMA page_size=" + std::to_string(PageSize)).c_str());
  SqliteExec(db, ("PRAGMA cache_size=-" + std::to_string(int64_t(CacheMiB) * 1024)).c_str());
  SqliteExec(db, (std::string("PRAGMA journal_mode=") + JournalMode).c_str());
  SqliteExec(db, (std::string("PRAGMA synchronous=") + Synchronous).c_str());
  return db;
}

// Creates t(id INTEGER, ref INTEGER) with the index byref on ref.
inline void CreateIdRefTable(sqlite3* Db) {
  SqliteExec(Db, "CREATE TABLE t(id INTEGER, ref INTEGER)");
  SqliteExec(Db, "CREATE INDEX byref ON t(ref)");
}

// Inserts the rows (i, i x 10) for i = 1..Count into t in one transaction
// through one prepared statement; answers the seconds from BEGIN to the
// statement's finalize (the part a benchmark may time).
inline double FillIdRefTable(sqlite3* Db, int32_t Count) {
  sqlite3_stmt* insert = SqlitePrepare(Db, "INSERT INTO t(id, ref) VALUES(?, ?)");
  const auto start = std::chrono::steady_clock::now();
  SqliteExec(Db, "BEGIN");
  for (int32_t i = 1; i <= Count; ++i) {
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, i * 10);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  SqliteExec(Db, "COMMIT");
  sqlite3_finalize(insert);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace wyv::bench
