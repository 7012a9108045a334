// SQL statements through the API a user of the local engine calls (a
// logged-in local session, the database manager's PrepareStatement, its
// parameters, Execute and the result cursor's rows read one by one),
// against SQLite running the same statements on the same rows in the same
// run (sqlite3_prepare_v2, bind, step, column).
//
// Tables (N rows; 100,000 unless the first argument says otherwise):
//   T(Id key, Grp10 = Id % 10, Grp10k = Id % 10,000, IVal indexed, UVal
//   not indexed, Name VARCHAR(20)): IVal and UVal are two scatterings of
//   0..N-1, so "IVal < N / 100" picks 1 % of the rows;
//   U(Id key, TId indexed = Id, X) and V(Id key, UId indexed = Id, Y) with N
//   rows each for the joins; W(Id key, Z) with every other Id for the left
//   join. SQLite's keys are "INT PRIMARY KEY" (an index beside the table,
//   as ours), not its row ID.
// Page size 4,096 on both; SQLite's page cache 64 MiB, ours 8 MiB of rows
// and 8 MiB of index pages per table (64 MiB over the four). Commits are
// durable on disk on both (ours flush through the redo journal, SQLite
// runs synchronous=FULL); in memory neither writes a file.
//
// Each side runs in its own child process (bench/benchsides.h: its own peak
// resident set; every line on SQLite, then right after on ours). Every
// statement is prepared once and executed as many times as the line needs;
// every result row is fetched and a column of it read into a checksum that
// both sides must agree on. Rates are statements (or rows, where the line
// says so) per second; ratio = ours / SQLite on the wall clock, above 1 =
// we are faster; "cpu" the same on processor time.
//
// Usage: bench_query [rows] [memory|disk] (default 100000, both modes one
// after the other); runs in a folder made under the current directory.
// BENCH_QUERY_LINES=5,13 runs the fill and the named lines alone;
// BENCH_QUERY_ROUNDS=5 runs each line but the DELETEs in at least five
// rounds, SQLite then ours in each, and counts each side's best round (3
// rounds when unset; a line whose rounds are short runs more, up to 30,
// until its rounds took half a second; each round of the fill fills T again
// from empty);
// BENCH_QUERY_REPEATS=10 repeats each query line (and the point SELECTs)
// ten times as often;
// BENCH_QUERY_FRESH=1 makes our side produce every run's result (a query
// without parameters keeps its result while its tables stay unchanged, so
// by default only the first run of a line produces it).
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchsides.h"
#include "bench/sqliteanchor.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "support/sqlsession.h"

namespace {

using namespace wyv;
using bench::SideResult;

enum Line : int32_t {
  kFill = 1,
  kPoint,
  kFilterIndexed1,
  kFilterIndexed30,
  kFilterPlain1,
  kFilterPlain30,
  kCountAll,
  kCountWhere,
  kJoin2,
  kJoin3,
  kLeftJoin,
  kGroup10,
  kGroup10k,
  kOrderBy,
  kDistinct,
  kUnion,
  kUpdate,
  kDelete,
};

struct Sizes {
  int64_t Rows = 100000;
  int64_t Points = 0;    // point SELECTs
  int64_t Changes = 0;   // UPDATEs and DELETEs by key
  bool Disk = false;
};

// The i-th scattering of 0..N-1 (multipliers prime to N's factors 2 and 5).
int64_t Scatter(int64_t I, int64_t N, int64_t Step) { return (I * Step) % N; }
int64_t IValOf(int64_t Id, int64_t N) { return Scatter(Id, N, 7919); }
int64_t UValOf(int64_t Id, int64_t N) { return Scatter(Id, N, 7907); }
// The Id of the i-th point read or change: scattered over 1..N.
int64_t KeyAt(int64_t I, int64_t N) { return Scatter(I, N, 6007) + 1; }

// One query of a line: its text, where "$N" followed by "/k" or "*k"
// steps stands for that product over the row count, and how many times the
// line runs it.
struct Query {
  const char* Text;
  int32_t Repeats;
};

std::string WithN(const char* Text, int64_t N) {
  std::string out = Text;
  for (;;) {
    const size_t at = out.find("$N");
    if (at == std::string::npos) break;
    const size_t end = out.find_first_not_of("0123456789/*", at + 2);
    // "$N/100" or "$N*3/10": a small product over the size, computed here.
    std::string expr = out.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    int64_t v = N;
    for (size_t i = 0; i < expr.size();) {
      const char op = expr[i++];
      int64_t k = 0;
      while (i < expr.size() && expr[i] >= '0' && expr[i] <= '9') k = k * 10 + (expr[i++] - '0');
      v = op == '*' ? v * k : v / std::max<int64_t>(1, k);
    }
    out.replace(at, 2 + expr.size(), std::to_string(v));
  }
  return out;
}

// The queries of the read lines, the same text on both sides; the first
// result column is an integer summed (weighted by row position where the
// order decides) into the checksum.
Query QueryOf(int32_t Which) {
  switch (Which) {
    case kFilterIndexed1: return {"SELECT Id FROM T WHERE IVal < $N/100", 20};
    case kFilterIndexed30: return {"SELECT Id FROM T WHERE IVal < $N*3/10", 3};
    case kFilterPlain1: return {"SELECT Id FROM T WHERE UVal < $N/100", 5};
    case kFilterPlain30: return {"SELECT Id FROM T WHERE UVal < $N*3/10", 3};
    case kCountAll: return {"SELECT COUNT(*) FROM T", 20};
    case kCountWhere: return {"SELECT COUNT(*) FROM T WHERE UVal < $N/2", 5};
    case kJoin2: return {"SELECT U.X FROM T INNER JOIN U ON U.TId = T.Id WHERE T.IVal < $N/10", 3};
    case kJoin3:
      return {"SELECT V.Y FROM T INNER JOIN U ON U.TId = T.Id INNER JOIN V ON V.UId = U.Id WHERE T.IVal < $N/10", 3};
    case kLeftJoin: return {"SELECT T.Id + COALESCE(W.Z, 0) FROM T LEFT OUTER JOIN W ON W.Id = T.Id WHERE T.IVal < $N/10", 3};
    case kGroup10: return {"SELECT SUM(UVal) FROM T GROUP BY Grp10", 3};
    case kGroup10k: return {"SELECT COUNT(*) + MAX(UVal) FROM T GROUP BY Grp10k", 3};
    case kOrderBy: return {"SELECT Id FROM T ORDER BY UVal", 3};
    case kDistinct: return {"SELECT DISTINCT Grp10k FROM T", 3};
    case kUnion: return {"SELECT IVal FROM T WHERE IVal < $N/10 UNION SELECT UVal FROM T WHERE UVal < $N/5", 3};
    default: return {nullptr, 0};
  }
}

// Text with its last "$N" product written as "?" (Value the product);
// false when Text has none.
bool LastProductAsParameter(const char* Text, int64_t N, std::string& Out, int64_t& Value) {
  const std::string text = Text;
  const size_t at = text.rfind("$N");
  if (at == std::string::npos) return false;
  size_t end = text.find_first_not_of("0123456789/*", at + 2);
  if (end == std::string::npos) end = text.size();
  Value = std::stoll(WithN(text.substr(at, end - at).c_str(), N));
  Out = WithN((text.substr(0, at) + "?" + text.substr(end)).c_str(), N);
  return true;
}

// BENCH_QUERY_REPEATS=k runs each query line and the point SELECTs k times
// as often (for a profile of the line rather than of the fill); 1 when
// unset.
int32_t RepeatFactor() {
  const char* text = getenv("BENCH_QUERY_REPEATS");
  const int32_t k = text != nullptr ? atoi(text) : 1;
  return std::clamp(k, 1, 1000);
}

// Lines whose rows come out in an order the query decides.
bool Ordered(int32_t Which) { return Which == kOrderBy; }

// --- Ours ----------------------------------------------------------------------------------------------

class Ours {
 public:
  Ours(const std::string& Dir, const Sizes& Z) : session(Z.Disk ? std::string_view(Dir) : std::string_view()), z(Z) {
    db = &session.Database();
    CreateT();
    for (const char* table : {"U (Id INTEGER NOT NULL, TId INTEGER, X INTEGER, PRIMARY KEY (Id))",
                              "V (Id INTEGER NOT NULL, UId INTEGER, Y INTEGER, PRIMARY KEY (Id))",
                              "W (Id INTEGER NOT NULL, Z INTEGER, PRIMARY KEY (Id))"})
      RunText(std::string("CREATE TABLE ") + table + kTableSizes);
    RunText("CREATE INDEX ByTId ON U (TId)");
    RunText("CREATE INDEX ByUId ON V (UId)");
  }

  SideResult Run(int32_t Which) {
    SideResult r;
    const int64_t n = z.Rows;
    switch (Which) {
      case kFill: {
        // A later round fills T again from empty, after the join tables.
        if (filled) {
          RunText("DROP TABLE T");
          CreateT();
        }
        auto t = Prepare("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)");
        r.Rate = bench::TimedRate(n, [&] {
          db->StartTransaction({}, -1);
          for (int64_t id = 1; id <= n; ++id) {
            Param(*t, 0).AsInteger(int32_t(id));
            Param(*t, 1).AsInteger(int32_t(id % 10));
            Param(*t, 2).AsInteger(int32_t(id % 10000));
            Param(*t, 3).AsInteger(int32_t(IValOf(id, n)));
            Param(*t, 4).AsInteger(int32_t(UValOf(id, n)));
            Param(*t, 5).AsString(u"name" + FromUtf8(std::to_string(id)));
            delete t->Execute();
            r.Checksum += t->AffectedRowCount();
          }
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        if (std::exchange(filled, true)) return r;
        // The join tables, not timed.
        auto u = Prepare("INSERT INTO U VALUES (?, ?, ?)");
        auto v = Prepare("INSERT INTO V VALUES (?, ?, ?)");
        auto w = Prepare("INSERT INTO W VALUES (?, ?)");
        db->StartTransaction({}, -1);
        for (int64_t id = 1; id <= n; ++id) {
          for (TWYVStatementManager* s : {u.get(), v.get()}) {
            Param(*s, 0).AsInteger(int32_t(id));
            Param(*s, 1).AsInteger(int32_t(id));
            Param(*s, 2).AsInteger(int32_t(id % 97));
            delete s->Execute();
          }
          if (id % 2 == 0) {
            Param(*w, 0).AsInteger(int32_t(id));
            Param(*w, 1).AsInteger(int32_t(id % 89));
            delete w->Execute();
          }
        }
        db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        return r;
      }
      case kPoint: {
        auto s = Prepare("SELECT Name FROM T WHERE Id = ?");
        const int64_t calls = z.Points * RepeatFactor();
        r.Rate = bench::TimedRate(calls, [&] {
          for (int64_t i = 0; i < calls; ++i) {
            Param(*s, 0).AsInteger(int32_t(KeyAt(i, n)));
            std::unique_ptr<TWYVCursor> cursor(s->Execute());
            r.Checksum += int64_t(Sum(*cursor, /*Text=*/true, false));
          }
        });
        return r;
      }
      case kUpdate:
      case kDelete: {
        auto s = Prepare(Which == kUpdate ? "UPDATE T SET UVal = UVal + 1 WHERE Id = ?" : "DELETE FROM T WHERE Id = ?");
        r.Rate = bench::TimedRate(z.Changes, [&] {
          db->StartTransaction({}, -1);
          for (int64_t i = 0; i < z.Changes; ++i) {
            Param(*s, 0).AsInteger(int32_t(KeyAt(i, n)));
            delete s->Execute();
            r.Checksum += s->AffectedRowCount();
          }
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        return r;
      }
      default: {
        Query q = QueryOf(Which);
        q.Repeats *= RepeatFactor();
        // A query without parameters keeps its result until a table it
        // reads changes; with the last "$N" product as a parameter every
        // run produces it again.
        std::string text = WithN(q.Text, n);
        int64_t bound = 0;
        const bool fresh = getenv("BENCH_QUERY_FRESH") != nullptr && LastProductAsParameter(q.Text, n, text, bound);
        auto s = Prepare(text.c_str());
        r.Rate = bench::TimedRate(q.Repeats, [&] {
          for (int32_t k = 0; k < q.Repeats; ++k) {
            if (fresh) Param(*s, 0).AsInteger(int32_t(bound));
            std::unique_ptr<TWYVCursor> cursor(s->Execute());
            r.Checksum += Sum(*cursor, false, Ordered(Which));
          }
        });
        return r;
      }
    }
  }

 private:
  std::unique_ptr<TWYVStatementManager> Prepare(const std::string& Text) {
    return std::unique_ptr<TWYVStatementManager>(db->PrepareStatement(FromUtf8(Text)));
  }
  void RunText(const std::string& Text) { delete Prepare(Text)->Execute(); }
  static constexpr const char* kTableSizes =
      " INDEX PAGE SIZE 4096 MAX ROW BUFFER SIZE 8388608 MAX INDEX BUFFER SIZE 8388608";
  void CreateT() {
    RunText(std::string("CREATE TABLE T (Id INTEGER NOT NULL, Grp10 INTEGER, Grp10k INTEGER, IVal INTEGER, "
                        "UVal INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))") +
            kTableSizes);
    RunText("CREATE INDEX ByIVal ON T (IVal)");
  }
  static TWYVParamValue& Param(TWYVStatementManager& Statement, int32_t Index) {
    return *Statement.ParamValues().Params(Index);
  }
  // Every row of Cursor read: the sum of its first column (its text's
  // length for Text), each weighted by its position when Weighted.
  static int64_t Sum(TWYVCursor& Cursor, bool Text, bool Weighted) {
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
    const int32_t position = Cursor.CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
    int64_t sum = 0, k = 0;
    Cursor.First();
    while (!Cursor.EoF()) {
      Cursor.GetCurrentRow(*row, /*LockIt=*/false);
      TWYVValue* value = row->Values().Items(position);
      const int64_t v = value->Null() ? 0 : Text ? int64_t(value->AsString().size()) : value->AsLargeInt();
      sum += Weighted ? v * (++k % 7 + 1) : v;
      Cursor.Next();
    }
    return sum;
  }

  sqlsession::TSQLSession session;
  TWYVDatabaseManager* db = nullptr;
  Sizes z;
  bool filled = false;  // the join tables too
};

// --- SQLite ----------------------------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite(const std::string& Dir, const Sizes& Z) : z(Z) {
    db = bench::OpenSqliteAnchor(Z.Disk ? Dir + "/anchor.db" : std::string(":memory:"));
    bench::SqliteExec(db, "PRAGMA synchronous=FULL");
    CreateT();
    bench::SqliteExec(db, "CREATE TABLE U (Id INT PRIMARY KEY, TId INT, X INT)");
    bench::SqliteExec(db, "CREATE TABLE V (Id INT PRIMARY KEY, UId INT, Y INT)");
    bench::SqliteExec(db, "CREATE TABLE W (Id INT PRIMARY KEY, Z INT)");
    bench::SqliteExec(db, "CREATE INDEX ByTId ON U (TId)");
    bench::SqliteExec(db, "CREATE INDEX ByUId ON V (UId)");
  }
  ~Sqlite() { sqlite3_close(db); }

  SideResult Run(int32_t Which) {
    SideResult r;
    const int64_t n = z.Rows;
    switch (Which) {
      case kFill: {
        if (filled) {
          bench::SqliteExec(db, "DROP TABLE T");
          CreateT();
        }
        sqlite3_stmt* t = bench::SqlitePrepare(db, "INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)");
        r.Rate = bench::TimedRate(n, [&] {
          bench::SqliteExec(db, "BEGIN");
          for (int64_t id = 1; id <= n; ++id) {
            sqlite3_bind_int(t, 1, int(id));
            sqlite3_bind_int(t, 2, int(id % 10));
            sqlite3_bind_int(t, 3, int(id % 10000));
            sqlite3_bind_int(t, 4, int(IValOf(id, n)));
            sqlite3_bind_int(t, 5, int(UValOf(id, n)));
            const std::string name = "name" + std::to_string(id);
            sqlite3_bind_text(t, 6, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_step(t);
            sqlite3_reset(t);
            r.Checksum += sqlite3_changes(db);
          }
          bench::SqliteExec(db, "COMMIT");
        });
        sqlite3_finalize(t);
        if (!std::exchange(filled, true)) {
          sqlite3_stmt* u = bench::SqlitePrepare(db, "INSERT INTO U VALUES (?, ?, ?)");
          sqlite3_stmt* v = bench::SqlitePrepare(db, "INSERT INTO V VALUES (?, ?, ?)");
          sqlite3_stmt* w = bench::SqlitePrepare(db, "INSERT INTO W VALUES (?, ?)");
          bench::SqliteExec(db, "BEGIN");
          for (int64_t id = 1; id <= n; ++id) {
            for (sqlite3_stmt* s : {u, v}) {
              sqlite3_bind_int(s, 1, int(id));
              sqlite3_bind_int(s, 2, int(id));
              sqlite3_bind_int(s, 3, int(id % 97));
              sqlite3_step(s);
              sqlite3_reset(s);
            }
            if (id % 2 == 0) {
              sqlite3_bind_int(w, 1, int(id));
              sqlite3_bind_int(w, 2, int(id % 89));
              sqlite3_step(w);
              sqlite3_reset(w);
            }
          }
          bench::SqliteExec(db, "COMMIT");
          for (sqlite3_stmt* s : {u, v, w}) sqlite3_finalize(s);
        }
        bench::SqliteExec(db, "ANALYZE");
        return r;
      }
      case kPoint: {
        sqlite3_stmt* s = bench::SqlitePrepare(db, "SELECT Name FROM T WHERE Id = ?");
        const int64_t calls = z.Points * RepeatFactor();
        r.Rate = bench::TimedRate(calls, [&] {
          for (int64_t i = 0; i < calls; ++i) {
            sqlite3_bind_int(s, 1, int(KeyAt(i, n)));
            while (sqlite3_step(s) == SQLITE_ROW) r.Checksum += sqlite3_column_bytes(s, 0);
            sqlite3_reset(s);
          }
        });
        sqlite3_finalize(s);
        return r;
      }
      case kUpdate:
      case kDelete: {
        sqlite3_stmt* s = bench::SqlitePrepare(
            db, Which == kUpdate ? "UPDATE T SET UVal = UVal + 1 WHERE Id = ?" : "DELETE FROM T WHERE Id = ?");
        r.Rate = bench::TimedRate(z.Changes, [&] {
          bench::SqliteExec(db, "BEGIN");
          for (int64_t i = 0; i < z.Changes; ++i) {
            sqlite3_bind_int(s, 1, int(KeyAt(i, n)));
            sqlite3_step(s);
            sqlite3_reset(s);
            r.Checksum += sqlite3_changes(db);
          }
          bench::SqliteExec(db, "COMMIT");
        });
        sqlite3_finalize(s);
        return r;
      }
      default: {
        Query q = QueryOf(Which);
        q.Repeats *= RepeatFactor();
        sqlite3_stmt* s = bench::SqlitePrepare(db, WithN(q.Text, n).c_str());
        r.Rate = bench::TimedRate(q.Repeats, [&] {
          for (int32_t k = 0; k < q.Repeats; ++k) {
            int64_t row = 0;
            while (sqlite3_step(s) == SQLITE_ROW) {
              const int64_t v = sqlite3_column_int64(s, 0);
              r.Checksum += Ordered(Which) ? v * (++row % 7 + 1) : v;
            }
            sqlite3_reset(s);
          }
        });
        sqlite3_finalize(s);
        return r;
      }
    }
  }

 private:
  void CreateT() {
    bench::SqliteExec(db, "CREATE TABLE T (Id INT PRIMARY KEY, Grp10 INT, Grp10k INT, IVal INT, UVal INT, Name VARCHAR(20))");
    bench::SqliteExec(db, "CREATE INDEX ByIVal ON T (IVal)");
  }

  sqlite3* db = nullptr;
  Sizes z;
  bool filled = false;  // the join tables too
};

// BENCH_QUERY_ROUNDS=k: rounds of each line but the DELETEs; 3 when unset.
int32_t Rounds() {
  const char* text = getenv("BENCH_QUERY_ROUNDS");
  return std::clamp(text != nullptr ? atoi(text) : 3, 1, 100);
}

// A line that leaves the tables unchanged runs rounds until they took
// this long (at least Rounds(), at most kMaxRounds of them).
constexpr double kLineSeconds = 0.5;
constexpr int32_t kMaxRounds = 30;

// The better of two rounds of one side: the higher rates, the later peak.
SideResult Best(const SideResult& A, const SideResult& B) {
  SideResult r = B;
  r.Rate = std::max(A.Rate, B.Rate);
  r.CpuRate = std::max(A.CpuRate, B.CpuRate);
  return r;
}

void Print(const char* Name, const SideResult& Ours, const SideResult& Anchor, bool Agree) {
  const double ratio = Anchor.Rate > 0 ? Ours.Rate / Anchor.Rate : 0;
  const double cpuRatio = Anchor.CpuRate > 0 ? Ours.CpuRate / Anchor.CpuRate : 0;
  std::printf("%-40s %11.2f %11.2f %6.2f %6.2f %8.1f %8.1f%s\n", Name, Ours.Rate, Anchor.Rate, ratio, cpuRatio,
              double(Ours.PeakKiB) / 1024, double(Anchor.PeakKiB) / 1024, ratio < 0.5 ? "  << below 0.5" : "");
  if (!Agree || Ours.Checksum != Anchor.Checksum)
    std::printf("  answers differ: ours %lld, SQLite %lld\n", (long long)Ours.Checksum, (long long)Anchor.Checksum);
  std::fflush(stdout);
}

void RunMode(const std::string& Dir, Sizes Z) {
  std::filesystem::create_directories(Dir + "/ours");
  bench::Side anchor([&] { return std::make_unique<Sqlite>(Dir, Z); });
  bench::Side ours([&] { return std::make_unique<Ours>(Dir + "/ours", Z); });
  std::printf("%s, %lld rows, %lld point SELECTs, %lld UPDATEs and DELETEs\n", Z.Disk ? "on disk" : "in memory",
              (long long)Z.Rows, (long long)Z.Points, (long long)Z.Changes);
  std::printf("%-40s %11s %11s %6s %6s %8s %8s\n", "per second (wall clock)", "ours", "SQLite", "ratio", "cpu",
              "ours MiB", "SQLite MiB");
  struct {
    int32_t Which;
    const char* Name;
  } const lines[] = {
      {kFill, "INSERT with parameters, one tx (rows)"},
      {kPoint, "point SELECT by key, prepared"},
      {kFilterIndexed1, "filter on indexed column, 1%"},
      {kFilterIndexed30, "filter on indexed column, 30%"},
      {kFilterPlain1, "filter on unindexed column, 1%"},
      {kFilterPlain30, "filter on unindexed column, 30%"},
      {kCountAll, "COUNT(*)"},
      {kCountWhere, "COUNT(*) WHERE unindexed"},
      {kJoin2, "two-table join on indexed keys, 10%"},
      {kJoin3, "three-table join on indexed keys, 10%"},
      {kLeftJoin, "left join on key, 10%"},
      {kGroup10, "GROUP BY, 10 groups"},
      {kGroup10k, "GROUP BY, 10,000 groups"},
      {kOrderBy, "ORDER BY unindexed column"},
      {kDistinct, "DISTINCT, 10,000 values"},
      {kUnion, "UNION"},
      {kUpdate, "UPDATE by key, one tx"},
      {kDelete, "DELETE by key, one tx"},
  };
  // BENCH_QUERY_LINES="5,13" runs the fill and those lines only (by their
  // place in this list, from 1), for a profile.
  const char* only = getenv("BENCH_QUERY_LINES");
  const std::string chosen = only != nullptr ? "," + std::string(only) + "," : std::string();
  for (const auto& line : lines) {
    if (!chosen.empty() && line.Which != kFill && chosen.find(std::string(1, ',').append(std::to_string(line.Which)).append(",")) == std::string::npos)
      continue;
    // Every line but the DELETEs runs in rounds (the fill fills T again
    // from empty in each), each on SQLite and right after on ours; each
    // side's best round counts.
    // A line whose rounds are short (a few milliseconds at 100,000 rows)
    // runs more of them, until its rounds took kLineSeconds, so that one
    // disturbed round of a few hundred microseconds does not decide it.
    const bool once = line.Which == kDelete;
    const int32_t rounds = once ? 1 : Rounds();
    SideResult a, o, firstA, firstO;
    bool agree = true;
    const auto started = bench::SideClock::now();
    for (int32_t k = 0;; ++k) {
      const SideResult ak = anchor.Run(line.Which);
      const SideResult ok = ours.Run(line.Which);
      agree = agree && ak.Checksum == ok.Checksum;
      a = k == 0 ? ak : Best(a, ak);
      o = k == 0 ? ok : Best(o, ok);
      if (k == 0) firstA = ak, firstO = ok;
      if (k + 1 >= rounds && (once || k + 1 >= kMaxRounds || bench::SecondsSince(started) >= kLineSeconds)) break;
    }
    Print(line.Name, o, a, agree);
    // The first fill of each process also pays for the memory it touches
    // for the first time (on some virtual machines far more than for the
    // work itself): shown beside the best round.
    if (line.Which == kFill && rounds > 1)
      std::printf("  first fill: ours %.2f, SQLite %.2f, ratio %.2f\n", firstO.Rate, firstA.Rate,
                  firstA.Rate > 0 ? firstO.Rate / firstA.Rate : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Sizes z;
  z.Rows = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
  z.Points = std::min<int64_t>(z.Rows, 100000);
  z.Changes = std::min<int64_t>(z.Rows / 2, 20000);
  const std::string mode = argc > 2 ? argv[2] : "";
  std::string pattern = (std::filesystem::current_path() / "wyvbench_query.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  std::fflush(stdout);
  if (mode.empty() || mode == "memory") RunMode(dir + "/memory", z);
  if (mode.empty() || mode == "disk") {
    z.Disk = true;
    RunMode(dir + "/disk", z);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
