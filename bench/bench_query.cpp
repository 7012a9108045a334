// SQL statements through the API a user of the local engine calls (a
// logged-in local session, the database manager's PrepareStatement, its
// parameters, Execute and the result cursor's rows read one by one),
// against SQLite running the same statements on the same rows in the same
// run (sqlite3_prepare_v2, bind, step, column), measured so that neither
// side is helped by how the benchmark is built:
// - every table's rows are inserted in a random order (a fixed shuffle of
//   their keys), so a key range's rows lie spread over the table as they do
//   when users insert them;
// - every timed repetition prepares its statement afresh, and its key
//   range or literal bounds move with every repetition and round (the point
//   SELECTs: one prepare, a new key each run; the data changes: one
//   statement in one transaction a round, on another tenth of the keys),
//   so no run can be answered from a result kept from an earlier one; the
//   one line that runs the same prepared statement again is printed apart
//   and labelled "kept result";
// - every repetition reads every column of every result row into a
//   checksum that all sides must agree on;
// - SQLite runs twice, as two anchors: its tables declared as a user
//   declares them (INTEGER PRIMARY KEY, the key is the row ID) as the
//   headline, and with INT PRIMARY KEY (an index beside the table, as ours)
//   beside it;
// - neither side is given statistics: our engine gathers none, so SQLite's
//   ANALYZE is not run (BENCH_QUERY_ANALYZE=1 runs it on SQLite after each
//   fill, and the header says so);
// - each line runs in paired rounds (at least five): ours and each SQLite
//   in every round, the order reversed every other round; a round's ratio
//   is SQLite's time / ours in that round (above 1 = we are faster), and
//   the median and worst of those ratios are printed, never one side's
//   best round against the other's;
// - a line is marked where its median ratio is below 0.8 and where our
//   time grows more than 12 times from the first size to the last; the
//   peak resident set of each side closes each size.
//
// Tables (N rows; D = N / 100):
//   T(Id key 1..N, Grp10 = Id % 10, Grp1k = Id % 1,000, DId = Id % D + 1,
//     IVal indexed, UVal not indexed, Name VARCHAR(20)): IVal and UVal are
//     two scatterings of 0..N-1, so "IVal < N / 100" picks 1 % of the rows;
//   D(Id key 1..D, W = Id % 97, Label VARCHAR(20)): T.DId finds its row by
//     key (the indexed join);
//   E(Id key 1..1,000, K = a scattering of 0..999 not indexed, Z):
//     T.Grp1k = E.K is the equi-join without an index (E keeps its size, so
//     that a join that scans E for every row of T grows with N, not N^2);
//   T2 like T (its key alone): the target of INSERT ... SELECT.
// Page size 4,096 on both; SQLite's page cache 64 MiB over all its tables,
// ours 32 MiB of rows and 32 MiB of index pages (one 64 MiB budget) for T
// and the same for T2, 1 + 1 MiB for D and E: each line works on T (and
// the joined tables) with the budget SQLite's whole cache has, and only
// INSERT ... SELECT, which reads T and writes T2, has twice SQLite's.
// Commits are durable on disk on all sides (ours flush through the redo
// journal, SQLite runs synchronous=FULL); in memory no side writes a file.
// Each side runs in its own child process (bench/benchsides.h: its own peak
// resident set).
//
// Usage: bench_query [rows[,rows...]] [memory|disk] (default
// 100000,1000000 and both modes, memory first); runs in a folder made under
// the current directory. After each mode's sizes, each line's growth of
// time from the first size to the last is printed for each side.
// BENCH_QUERY_ROUNDS=k: k paired rounds a line (5 when unset; fewer are
// allowed for a quick look and the header says how many ran);
// BENCH_QUERY_LINES=4,9: the fill and the named lines alone (numbers as
// printed; the fill in one round unless the list names line 1);
// BENCH_QUERY_REPEATS=k: k times the repetitions of every line (for a
// profile of a line rather than of the fill).
// BENCH_QUERY_CLOSE_T=1: our fill's prepared INSERT is freed after the fill,
// so that T is closed at the end of every statement, as for a user who
// holds no prepared statement on it (the session does not keep tables
// open); by default it stays prepared and keeps T open between lines.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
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

// The lines, numbered as printed.
enum Line : int32_t {
  kFill = 1,
  kPoint,
  kRange,
  kCountSum,
  kGroup1k,
  kJoinIndexed,
  kJoinPlain,
  kOrderBy,
  kScalarSub,
  kUpdate,
  kDelete,
  kInsertSelect,
  kFilterPlain1,
  kCountWhere,
  kGroup10,
  kDistinct,
  kUnion,
  kCountSumKept,
  kLineEnd,
};

// A side's command: the line and the round (each round moves the line's
// parameter values and key ranges).
constexpr int32_t kRoundStep = 100;
int32_t Command(int32_t Which, int32_t Round) { return Which + kRoundStep * Round; }

struct Sizes {
  int64_t Rows = 100000;
  bool Disk = false;
  bool Analyze = false;
  int64_t Joined() const { return std::max<int64_t>(10, Rows / 100); }
  int64_t Points() const { return std::min<int64_t>(Rows, 10000); }
};

// The i-th scattering of 0..N-1 (multipliers prime to N's factors 2 and 5).
int64_t Scatter(int64_t I, int64_t N, int64_t Step) { return (I * Step) % N; }
int64_t IValOf(int64_t Id, int64_t N) { return Scatter(Id, N, 7919); }
int64_t UValOf(int64_t Id, int64_t N) { return Scatter(Id, N, 7907); }
int64_t DIdOf(int64_t Id, int64_t D) { return Id % D + 1; }
int64_t KOf(int64_t Id) { return Scatter(Id, 1000, 7901); }
constexpr int64_t kRowsOfE = 1000;
// The key of the i-th point read: scattered over 1..N.
int64_t KeyAt(int64_t I, int64_t N) { return Scatter(I, N, 6007) + 1; }

// 1..Count in a fixed random order (the order rows are inserted in).
std::vector<int64_t> Shuffled(int64_t Count, uint64_t Seed) {
  std::vector<int64_t> keys(static_cast<size_t>(Count));
  for (int64_t i = 0; i < Count; ++i) keys[size_t(i)] = i + 1;
  uint64_t x = Seed * 0x9E3779B97F4A7C15ull + 1;
  for (int64_t i = Count - 1; i > 0; --i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::swap(keys[size_t(i)], keys[size_t(x % uint64_t(i + 1))]);
  }
  return keys;
}

// The text with each "$N" followed by "/k" or "*k" steps written as that
// product over the row count, plus Shift (which moves a repetition's
// bounds, so that its text and answer are new).
std::string WithN(const std::string& Text, int64_t N, int64_t Shift = 0) {
  std::string out = Text;
  for (;;) {
    const size_t at = out.find("$N");
    if (at == std::string::npos) break;
    const size_t end = out.find_first_not_of("0123456789/*", at + 2);
    std::string expr = out.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    int64_t v = N;
    for (size_t i = 0; i < expr.size();) {
      const char op = expr[i++];
      int64_t k = 0;
      while (i < expr.size() && expr[i] >= '0' && expr[i] <= '9') k = k * 10 + (expr[i++] - '0');
      v = op == '*' ? v * k : v / std::max<int64_t>(1, k);
    }
    out.replace(at, 2 + expr.size(), std::to_string(v + Shift));
  }
  return out;
}

constexpr const char* kColumnsOfT = "Id, Grp10, Grp1k, DId, IVal, UVal, Name";

// One repetition of a read line: its text and up to two integer parameters.
struct Query {
  std::string Text;
  int32_t ParamCount = 0;
  int64_t Params[2] = {0, 0};
  bool Ordered = false;  // rows come in an order the query decides
};

// BENCH_QUERY_REPEATS=k multiplies every line's repetitions.
int32_t RepeatFactor() {
  const char* text = getenv("BENCH_QUERY_REPEATS");
  return std::clamp(text != nullptr ? atoi(text) : 1, 1, 1000);
}

// Repetitions of a read line in one round: the short lines repeat so that
// a round is not a few hundred microseconds, fewer as the table grows.
int32_t RepeatsOf(int32_t Which, int64_t N) {
  int32_t base = 1;
  switch (Which) {
    case kRange: base = 20; break;
    case kCountSum:
    case kCountSumKept:
    case kCountWhere:
    case kGroup1k:
    case kGroup10:
    case kDistinct:
    case kFilterPlain1: base = 5; break;
    case kJoinIndexed:
    case kScalarSub:
    case kUnion: base = 3; break;
    default: base = 1; break;
  }
  const int64_t scaled = Which == kRange ? base : std::max<int64_t>(1, base * 100000 / std::max<int64_t>(N, 1));
  return int32_t(scaled) * RepeatFactor();
}

// BENCH_QUERY_CLOSE_T: whether our fill's prepared INSERT goes after the fill.
bool CloseTAfterFill() {
  const char* v = getenv("BENCH_QUERY_CLOSE_T");
  return v != nullptr && std::string(v) == "1";
}

// Repetition Rep of round Round of a read line.
Query QueryOf(int32_t Which, int64_t N, int32_t Round, int32_t Rep) {
  Query q;
  const std::string cols = kColumnsOfT;
  // A literal bound moves a little every repetition and round.
  const int64_t shift = (int64_t(Round) * 37 + Rep) % std::max<int64_t>(1, N / 10000);
  switch (Which) {
    case kRange: {
      // A 1 % key range, somewhere else every repetition.
      const int64_t width = std::max<int64_t>(1, N / 100);
      const int64_t lo = Scatter(int64_t(Round) * 1000 + Rep, N - width, 7877) + 1;
      q.Text = "SELECT " + cols + " FROM T WHERE Id BETWEEN ? AND ?";
      q.ParamCount = 2;
      q.Params[0] = lo;
      q.Params[1] = lo + width - 1;
      return q;
    }
    case kCountSum:
    case kCountSumKept: q.Text = "SELECT COUNT(*), SUM(UVal) FROM T"; return q;
    case kGroup1k: q.Text = "SELECT Grp1k, COUNT(*), SUM(UVal) FROM T GROUP BY Grp1k"; return q;
    case kJoinIndexed:
      q.Text = WithN("SELECT T.Id, T.Name, D.Id, D.W, D.Label FROM T INNER JOIN D ON D.Id = T.DId WHERE T.IVal < $N/10", N, shift);
      return q;
    case kJoinPlain:
      q.Text = WithN("SELECT T.Id, T.UVal, E.Id, E.Z FROM T INNER JOIN E ON E.K = T.Grp1k WHERE T.IVal < $N/100", N, shift);
      return q;
    case kOrderBy:
      q.Text = "SELECT " + cols + " FROM T ORDER BY UVal";
      q.Ordered = true;
      return q;
    case kScalarSub:
      q.Text = WithN("SELECT Id, UVal, (SELECT W FROM D WHERE Id = " + std::to_string(7 + shift) +
                         ") FROM T WHERE IVal < $N/10",
                     N, shift);
      return q;
    case kFilterPlain1: q.Text = WithN("SELECT " + cols + " FROM T WHERE UVal < $N/100", N, shift); return q;
    case kCountWhere: q.Text = WithN("SELECT COUNT(*) FROM T WHERE UVal < $N/2", N, shift); return q;
    case kGroup10: q.Text = "SELECT Grp10, SUM(UVal), MIN(Name) FROM T GROUP BY Grp10"; return q;
    case kDistinct: q.Text = "SELECT DISTINCT Grp1k FROM T"; return q;
    case kUnion:
      q.Text = WithN("SELECT IVal FROM T WHERE IVal < $N/10 UNION SELECT UVal FROM T WHERE UVal < $N/5", N, shift);
      return q;
    default: return q;
  }
}

// The key range [lo, hi] a data-change line's round works on: a tenth of
// the keys, another tenth each round.
std::pair<int64_t, int64_t> TenthOf(int64_t N, int32_t Round) {
  const int64_t width = std::max<int64_t>(1, N / 10);
  const int64_t lo = (Round % 10) * width + 1;
  return {lo, std::min(N, lo + width - 1)};
}

// The checksum of one result row: its values mixed by column (integers as
// they are, texts by their bytes), so that a sum over rows does not depend
// on the order they come in; Position (from 1) weights it where the query
// decides the order.
struct RowSum {
  int64_t Row = 0;
  int32_t Column = 0;
  void Add(int64_t V) { Row += V * int64_t(2 * ++Column + 1); }
  void AddText(const char* P, size_t Size) {
    int64_t h = int64_t(Size);
    for (size_t i = 0; i < Size; ++i) h = h * 31 + static_cast<unsigned char>(P[i]);
    Add(h);
  }
  void AddText(const std::u16string& Text) {
    int64_t h = int64_t(Text.size());
    for (char16_t c : Text) h = h * 31 + int64_t(c);
    Add(h);
  }
  int64_t Done(int64_t Position, bool Ordered) const { return Ordered ? Row * (Position % 7 + 1) : Row; }
};

// --- Ours ------------------------------------------------------------------------------------------------

class Ours {
 public:
  Ours(const std::string& Dir, const Sizes& Z) : session(Z.Disk ? std::string_view(Dir) : std::string_view()), z(Z) {
    db = &session.Database();
    const int64_t d = z.Joined();
    RunText(std::string("CREATE TABLE D (Id INTEGER NOT NULL, W INTEGER, Label VARCHAR(20), PRIMARY KEY (Id))") +
            Budget(1));
    RunText(std::string("CREATE TABLE E (Id INTEGER NOT NULL, K INTEGER, Z INTEGER, PRIMARY KEY (Id))") + Budget(1));
    auto dIn = Prepare("INSERT INTO D VALUES (?, ?, ?)");
    auto eIn = Prepare("INSERT INTO E VALUES (?, ?, ?)");
    db->StartTransaction({}, -1);
    for (int64_t id : Shuffled(d, 2)) {
      Param(*dIn, 0).AsInteger(int32_t(id));
      Param(*dIn, 1).AsInteger(int32_t(id % 97));
      Param(*dIn, 2).AsString(u"label" + FromUtf8(std::to_string(id)));
      delete dIn->Execute();
    }
    for (int64_t id : Shuffled(kRowsOfE, 3)) {
      Param(*eIn, 0).AsInteger(int32_t(id));
      Param(*eIn, 1).AsInteger(int32_t(KOf(id)));
      Param(*eIn, 2).AsInteger(int32_t(id % 89));
      delete eIn->Execute();
    }
    db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
  }

  SideResult Run(int32_t Command) {
    const int32_t which = Command % kRoundStep, round = Command / kRoundStep;
    SideResult r;
    const int64_t n = z.Rows;
    switch (which) {
      case kFill: {
        if (filled) {
          insert.reset();
          RunText("DROP TABLE T");
        }
        RunText(std::string("CREATE TABLE T (Id INTEGER NOT NULL, Grp10 INTEGER, Grp1k INTEGER, DId INTEGER, "
                            "IVal INTEGER, UVal INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))") +
                Budget(32));
        RunText("CREATE INDEX ByIVal ON T (IVal)");
        filled = true;
        const std::vector<int64_t> keys = Shuffled(n, 1);
        r.Rate = bench::TimedRate(n, [&] {
          db->StartTransaction({}, -1);
          r.Checksum = InsertRows(keys, 1, n);
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        if (CloseTAfterFill()) insert.reset();
        return r;
      }
      case kPoint: {
        auto s = Prepare(std::string("SELECT ") + kColumnsOfT + " FROM T WHERE Id = ?");
        const int64_t calls = z.Points() * RepeatFactor();
        r.Rate = bench::TimedRate(calls, [&] {
          for (int64_t i = 0; i < calls; ++i) {
            Param(*s, 0).AsInteger(int32_t(KeyAt(i + int64_t(round) * calls, n)));
            std::unique_ptr<TWYVCursor> cursor(s->Execute());
            r.Checksum += Sum(*cursor, false);
          }
        });
        return r;
      }
      case kCountSumKept: {
        // The same prepared statement run again: ours answers from the
        // result its first run kept while T is unchanged.
        const Query q = QueryOf(which, n, round, 0);
        auto s = Prepare(q.Text);
        delete s->Execute();
        const int32_t reps = RepeatsOf(which, n);
        r.Rate = bench::TimedRate(reps, [&] {
          for (int32_t k = 0; k < reps; ++k) {
            std::unique_ptr<TWYVCursor> cursor(s->Execute());
            r.Checksum += Sum(*cursor, false);
          }
        });
        return r;
      }
      case kUpdate:
      case kDelete: {
        const auto range = TenthOf(n, round);
        const int64_t lo = range.first, hi = range.second;
        r.Rate = bench::TimedRate(1, [&] {
          db->StartTransaction({}, -1);
          auto s = Prepare(which == kUpdate ? "UPDATE T SET UVal = UVal + 1 WHERE Id BETWEEN ? AND ?"
                                            : "DELETE FROM T WHERE Id BETWEEN ? AND ?");
          Param(*s, 0).AsInteger(int32_t(lo));
          Param(*s, 1).AsInteger(int32_t(hi));
          delete s->Execute();
          r.Checksum = s->AffectedRowCount();
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        if (which == kDelete) {
          // The deleted tenth back, not timed, in its random order.
          db->StartTransaction({}, -1);
          InsertRows(Shuffled(n, 1), lo, hi);
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        }
        return r;
      }
      case kInsertSelect: {
        if (std::exchange(hasT2, true)) RunText("DROP TABLE T2");
        RunText(std::string("CREATE TABLE T2 (Id INTEGER NOT NULL, Grp10 INTEGER, Grp1k INTEGER, DId INTEGER, "
                            "IVal INTEGER, UVal INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))") +
                Budget(32));
        r.Rate = bench::TimedRate(1, [&] {
          db->StartTransaction({}, -1);
          auto s = Prepare(std::string("INSERT INTO T2 SELECT ") + kColumnsOfT + " FROM T");
          delete s->Execute();
          r.Checksum = s->AffectedRowCount();
          db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        });
        return r;
      }
      default: {
        const int32_t reps = RepeatsOf(which, n);
        r.Rate = bench::TimedRate(reps, [&] {
          for (int32_t k = 0; k < reps; ++k) {
            const Query q = QueryOf(which, n, round, k);
            auto s = Prepare(q.Text);
            for (int32_t p = 0; p < q.ParamCount; ++p) Param(*s, p).AsInteger(int32_t(q.Params[p]));
            std::unique_ptr<TWYVCursor> cursor(s->Execute());
            r.Checksum += Sum(*cursor, q.Ordered);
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
  static std::string Budget(int32_t MiB) {
    const std::string bytes = std::to_string(int64_t(MiB) << 20);
    return " INDEX PAGE SIZE 4096 MAX ROW BUFFER SIZE " + bytes + " MAX INDEX BUFFER SIZE " + bytes;
  }
  static TWYVParamValue& Param(TWYVStatementManager& Statement, int32_t Index) {
    return *Statement.ParamValues().Params(Index);
  }
  // The rows of T whose keys are in [Lo, Hi], in the order of Keys; answers
  // the rows inserted.
  int64_t InsertRows(const std::vector<int64_t>& Keys, int64_t Lo, int64_t Hi) {
    if (insert == nullptr) insert = Prepare("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?)");
    TWYVStatementManager& t = *insert;
    const int64_t n = z.Rows, d = z.Joined();
    int64_t count = 0;
    for (int64_t id : Keys) {
      if (id < Lo || id > Hi) continue;
      Param(t, 0).AsInteger(int32_t(id));
      Param(t, 1).AsInteger(int32_t(id % 10));
      Param(t, 2).AsInteger(int32_t(id % 1000));
      Param(t, 3).AsInteger(int32_t(DIdOf(id, d)));
      Param(t, 4).AsInteger(int32_t(IValOf(id, n)));
      Param(t, 5).AsInteger(int32_t(UValOf(id, n)));
      Param(t, 6).AsString(u"name" + FromUtf8(std::to_string(id)));
      delete t.Execute();
      count += t.AffectedRowCount();
    }
    return count;
  }
  // Every column of every row of Cursor read into a checksum.
  static int64_t Sum(TWYVCursor& Cursor, bool Ordered) {
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
    TWYVCursorColumns& columns = Cursor.CursorColumns();
    std::vector<int32_t> positions;
    positions.reserve(size_t(columns.Count()));
    for (int32_t i = 0; i < columns.Count(); ++i) positions.push_back(columns.GetCursorColumn(i)->SourceColumn()->Position());
    int64_t sum = 0, k = 0;
    Cursor.First();
    while (!Cursor.EoF()) {
      Cursor.GetCurrentRow(*row, /*LockIt=*/false);
      RowSum rs;
      for (int32_t position : positions) {
        TWYVValue* value = row->Values().Items(position);
        if (value->Null())
          rs.Add(0);
        else if (sqlsession::ValueKindOf(value->DataType(), value->SubType()) == 'T')
          rs.AddText(value->AsString());
        else
          rs.Add(value->AsLargeInt());
      }
      sum += rs.Done(++k, Ordered);
      Cursor.Next();
    }
    return sum;
  }

  sqlsession::TSQLSession session;
  TWYVDatabaseManager* db = nullptr;
  Sizes z;
  std::unique_ptr<TWYVStatementManager> insert;
  bool filled = false;
  bool hasT2 = false;
};

// --- SQLite ------------------------------------------------------------------------------------------------

// SQLite's two forms of the same tables: the key declared INTEGER PRIMARY
// KEY (the row ID, as a user declares it) or INT PRIMARY KEY (an index
// beside the table).
enum class KeyForm { RowId, Index };

class Sqlite {
 public:
  Sqlite(const std::string& Path, const Sizes& Z, KeyForm Form) : z(Z), key(Form == KeyForm::RowId ? "INTEGER" : "INT") {
    db = bench::OpenSqliteAnchor(Z.Disk ? Path : std::string(":memory:"));
    bench::SqliteExec(db, "PRAGMA synchronous=FULL");
    const int64_t d = z.Joined();
    Exec("CREATE TABLE D (Id " + key + " PRIMARY KEY, W INT, Label VARCHAR(20))");
    Exec("CREATE TABLE E (Id " + key + " PRIMARY KEY, K INT, Z INT)");
    sqlite3_stmt* dIn = bench::SqlitePrepare(db, "INSERT INTO D VALUES (?, ?, ?)");
    sqlite3_stmt* eIn = bench::SqlitePrepare(db, "INSERT INTO E VALUES (?, ?, ?)");
    Exec("BEGIN");
    for (int64_t id : Shuffled(d, 2)) {
      const std::string label = "label" + std::to_string(id);
      sqlite3_bind_int(dIn, 1, int(id));
      sqlite3_bind_int(dIn, 2, int(id % 97));
      sqlite3_bind_text(dIn, 3, label.c_str(), int(label.size()), SQLITE_TRANSIENT);
      sqlite3_step(dIn);
      sqlite3_reset(dIn);
    }
    for (int64_t id : Shuffled(kRowsOfE, 3)) {
      sqlite3_bind_int(eIn, 1, int(id));
      sqlite3_bind_int(eIn, 2, int(KOf(id)));
      sqlite3_bind_int(eIn, 3, int(id % 89));
      sqlite3_step(eIn);
      sqlite3_reset(eIn);
    }
    Exec("COMMIT");
    sqlite3_finalize(dIn);
    sqlite3_finalize(eIn);
  }
  ~Sqlite() {
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  SideResult Run(int32_t Command) {
    const int32_t which = Command % kRoundStep, round = Command / kRoundStep;
    SideResult r;
    const int64_t n = z.Rows;
    switch (which) {
      case kFill: {
        if (filled) {
          sqlite3_finalize(std::exchange(insert, nullptr));
          Exec("DROP TABLE T");
        }
        Exec("CREATE TABLE T (Id " + key + " PRIMARY KEY, Grp10 INT, Grp1k INT, DId INT, IVal INT, UVal INT, Name VARCHAR(20))");
        Exec("CREATE INDEX ByIVal ON T (IVal)");
        filled = true;
        const std::vector<int64_t> keys = Shuffled(n, 1);
        r.Rate = bench::TimedRate(n, [&] {
          Exec("BEGIN");
          r.Checksum = InsertRows(keys, 1, n);
          Exec("COMMIT");
        });
        if (z.Analyze) Exec("ANALYZE");
        return r;
      }
      case kPoint: {
        sqlite3_stmt* s = Prepare(std::string("SELECT ") + kColumnsOfT + " FROM T WHERE Id = ?");
        const int64_t calls = z.Points() * RepeatFactor();
        r.Rate = bench::TimedRate(calls, [&] {
          for (int64_t i = 0; i < calls; ++i) {
            sqlite3_bind_int(s, 1, int(KeyAt(i + int64_t(round) * calls, n)));
            r.Checksum += Sum(s, false);
            sqlite3_reset(s);
          }
        });
        sqlite3_finalize(s);
        return r;
      }
      case kCountSumKept: {
        const Query q = QueryOf(which, n, round, 0);
        sqlite3_stmt* s = Prepare(q.Text);
        Sum(s, false);
        sqlite3_reset(s);
        const int32_t reps = RepeatsOf(which, n);
        r.Rate = bench::TimedRate(reps, [&] {
          for (int32_t k = 0; k < reps; ++k) {
            r.Checksum += Sum(s, false);
            sqlite3_reset(s);
          }
        });
        sqlite3_finalize(s);
        return r;
      }
      case kUpdate:
      case kDelete: {
        const auto range = TenthOf(n, round);
        const int64_t lo = range.first, hi = range.second;
        r.Rate = bench::TimedRate(1, [&] {
          Exec("BEGIN");
          sqlite3_stmt* s = Prepare(which == kUpdate ? "UPDATE T SET UVal = UVal + 1 WHERE Id BETWEEN ? AND ?"
                                                     : "DELETE FROM T WHERE Id BETWEEN ? AND ?");
          sqlite3_bind_int(s, 1, int(lo));
          sqlite3_bind_int(s, 2, int(hi));
          sqlite3_step(s);
          r.Checksum = sqlite3_changes(db);
          sqlite3_finalize(s);
          Exec("COMMIT");
        });
        if (which == kDelete) {
          Exec("BEGIN");
          InsertRows(Shuffled(n, 1), lo, hi);
          Exec("COMMIT");
        }
        return r;
      }
      case kInsertSelect: {
        Exec("DROP TABLE IF EXISTS T2");
        Exec("CREATE TABLE T2 (Id " + key + " PRIMARY KEY, Grp10 INT, Grp1k INT, DId INT, IVal INT, UVal INT, Name VARCHAR(20))");
        r.Rate = bench::TimedRate(1, [&] {
          Exec("BEGIN");
          sqlite3_stmt* s = Prepare(std::string("INSERT INTO T2 SELECT ") + kColumnsOfT + " FROM T");
          sqlite3_step(s);
          r.Checksum = sqlite3_changes(db);
          sqlite3_finalize(s);
          Exec("COMMIT");
        });
        return r;
      }
      default: {
        const int32_t reps = RepeatsOf(which, n);
        r.Rate = bench::TimedRate(reps, [&] {
          for (int32_t k = 0; k < reps; ++k) {
            const Query q = QueryOf(which, n, round, k);
            sqlite3_stmt* s = Prepare(q.Text);
            for (int32_t p = 0; p < q.ParamCount; ++p) sqlite3_bind_int64(s, p + 1, q.Params[p]);
            r.Checksum += Sum(s, q.Ordered);
            sqlite3_finalize(s);
          }
        });
        return r;
      }
    }
  }

 private:
  void Exec(const std::string& Sql) { bench::SqliteExec(db, Sql.c_str()); }
  sqlite3_stmt* Prepare(const std::string& Sql) { return bench::SqlitePrepare(db, Sql.c_str()); }
  int64_t InsertRows(const std::vector<int64_t>& Keys, int64_t Lo, int64_t Hi) {
    if (insert == nullptr) insert = Prepare("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?)");
    const int64_t n = z.Rows, d = z.Joined();
    int64_t count = 0;
    for (int64_t id : Keys) {
      if (id < Lo || id > Hi) continue;
      const std::string name = "name" + std::to_string(id);
      sqlite3_bind_int(insert, 1, int(id));
      sqlite3_bind_int(insert, 2, int(id % 10));
      sqlite3_bind_int(insert, 3, int(id % 1000));
      sqlite3_bind_int(insert, 4, int(DIdOf(id, d)));
      sqlite3_bind_int(insert, 5, int(IValOf(id, n)));
      sqlite3_bind_int(insert, 6, int(UValOf(id, n)));
      sqlite3_bind_text(insert, 7, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      count += sqlite3_changes(db);
    }
    return count;
  }
  // Every column of every row of S read into a checksum (S left at its end).
  static int64_t Sum(sqlite3_stmt* S, bool Ordered) {
    int64_t sum = 0, k = 0;
    if (S == nullptr) return 0;
    const int columns = sqlite3_column_count(S);
    while (sqlite3_step(S) == SQLITE_ROW) {
      RowSum rs;
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(S, c)) {
          case SQLITE_NULL: rs.Add(0); break;
          case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(S, c));
            rs.AddText(text, size_t(sqlite3_column_bytes(S, c)));
            break;
          }
          default: rs.Add(sqlite3_column_int64(S, c)); break;
        }
      }
      sum += rs.Done(++k, Ordered);
    }
    return sum;
  }

  sqlite3* db = nullptr;
  Sizes z;
  std::string key;
  sqlite3_stmt* insert = nullptr;
  bool filled = false;
};

// --- Rounds and the table --------------------------------------------------------------------------------

// BENCH_QUERY_ROUNDS=k: paired rounds a line; 5 when unset.
int32_t Rounds() {
  const char* text = getenv("BENCH_QUERY_ROUNDS");
  return std::clamp(text != nullptr ? atoi(text) : 5, 1, 99);
}

struct LineInfo {
  int32_t Which;
  const char* Name;
};

constexpr LineInfo kLines[] = {
    {kFill, "INSERT with parameters, one tx"},
    {kPoint, "point SELECT x10k, one prepare"},
    {kRange, "range SELECT 1% by key"},
    {kCountSum, "COUNT(*), SUM over the table"},
    {kGroup1k, "GROUP BY, 1,000 groups"},
    {kJoinIndexed, "indexed join N x N/100, filter 10%"},
    {kJoinPlain, "equi-join without an index"},
    {kOrderBy, "ORDER BY unindexed column, all rows"},
    {kScalarSub, "scalar subquery per row, 10%"},
    {kUpdate, "UPDATE 10% by key range, one tx"},
    {kDelete, "DELETE 10% by key range, one tx"},
    {kInsertSelect, "INSERT ... SELECT whole table, one tx"},
    {kFilterPlain1, "filter on unindexed column, 1%"},
    {kCountWhere, "COUNT(*) WHERE unindexed, 50%"},
    {kGroup10, "GROUP BY, 10 groups"},
    {kDistinct, "DISTINCT, 1,000 values"},
    {kUnion, "UNION"},
    {kCountSumKept, "kept result: COUNT/SUM run again"},
};

// The seconds of one round of a side, from its rate and the count it timed.
double SecondsOf(const SideResult& R, double Count) { return R.Rate > 0 ? Count / R.Rate : 0; }

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const size_t m = V.size() / 2;
  return V.size() % 2 == 1 ? V[m] : (V[m - 1] + V[m]) / 2;
}
// A ratio with two decimals, three below 0.1 (so that 0.004 is not 0.00)
// and none from 1,000 on.
std::string RatioText(double Ratio) {
  char text[32];
  std::snprintf(text, sizeof text, Ratio >= 1000 ? "%.0f" : Ratio >= 0.1 ? "%.2f" : "%.3f", Ratio);
  return text;
}
double Worst(const std::vector<double>& V) { return V.empty() ? 0 : *std::min_element(V.begin(), V.end()); }

// One line's figures in one size and mode: each side's median seconds a
// run and the per-round ratios against each SQLite form.
struct LineFigures {
  double Ours = 0, RowId = 0, Index = 0;  // median seconds a run
  std::vector<double> RatioRowId, RatioIndex;
  int64_t OursKiB = 0, RowIdKiB = 0, IndexKiB = 0;
  bool Ran = false;
};

std::vector<LineFigures> RunMode(const std::string& Dir, const Sizes& Z) {
  std::filesystem::create_directories(Dir + "/ours");
  bench::Side rowId([&] { return std::make_unique<Sqlite>(Dir + "/rowid.db", Z, KeyForm::RowId); });
  bench::Side index([&] { return std::make_unique<Sqlite>(Dir + "/index.db", Z, KeyForm::Index); });
  bench::Side ours([&] { return std::make_unique<Ours>(Dir + "/ours", Z); });
  const int32_t rounds = Rounds();
  std::printf("\n%s, %lld rows, %d paired rounds a line%s%s%s\n", Z.Disk ? "on disk" : "in memory", (long long)Z.Rows,
              rounds, rounds < 5 ? " (fewer than five: indicative only)" : "",
              Z.Analyze ? ", SQLite ANALYZEd after each fill" : ", no ANALYZE on either side",
              CloseTAfterFill() ? ", our T closed after every statement" : "");
  std::printf("ms a run (median of the rounds; a run of line 2 is its 10,000 SELECTs); ratio = SQLite's time / ours in the same round (median, worst), above 1 = we "
              "are faster\n");
  std::printf("%-3s %-38s %9s %9s %6s %6s %9s %6s %6s\n", "", "line", "ours", "SQLite", "ratio", "worst", "INT key",
              "ratio", "worst");
  std::vector<LineFigures> figures(kLineEnd);
  const char* only = getenv("BENCH_QUERY_LINES");
  const std::string chosen = only != nullptr ? "," + std::string(only) + "," : std::string();
  for (const LineInfo& line : kLines) {
    if (!chosen.empty() && line.Which != kFill &&
        chosen.find("," + std::to_string(line.Which) + ",") == std::string::npos)
      continue;
    // The fill line's rounds after the first fill T again; the other lines
    // run after the first fill.
    std::vector<double> oursSeconds, rowIdSeconds, indexSeconds;
    LineFigures& f = figures[size_t(line.Which)];
    bool agree = true;
    int64_t firstOurs = 0, firstRowId = 0, firstIndex = 0;
    // A profile of chosen lines needs T filled once, not in rounds.
    const bool fillOnce = line.Which == kFill && !chosen.empty() && chosen.find(",1,") == std::string::npos;
    for (int32_t k = 0; k < (fillOnce ? 1 : rounds); ++k) {
      const int32_t command = Command(line.Which, k);
      SideResult o, a, b;
      if (k % 2 == 0) {
        o = ours.Run(command);
        a = rowId.Run(command);
        b = index.Run(command);
      } else {
        b = index.Run(command);
        a = rowId.Run(command);
        o = ours.Run(command);
      }
      if (o.Checksum != a.Checksum || o.Checksum != b.Checksum) {
        if (agree)
          firstOurs = o.Checksum, firstRowId = a.Checksum, firstIndex = b.Checksum;
        agree = false;
      }
      // All sides timed the same count, so a ratio of rates is one of times.
      oursSeconds.push_back(SecondsOf(o, 1));
      rowIdSeconds.push_back(SecondsOf(a, 1));
      indexSeconds.push_back(SecondsOf(b, 1));
      f.RatioRowId.push_back(a.Rate > 0 ? o.Rate / a.Rate : 0);
      f.RatioIndex.push_back(b.Rate > 0 ? o.Rate / b.Rate : 0);
      f.OursKiB = o.PeakKiB, f.RowIdKiB = a.PeakKiB, f.IndexKiB = b.PeakKiB;
    }
    // Rates count rows for the fill, statements for the point SELECTs and
    // repetitions otherwise: the time of one run (the whole fill, all the
    // point SELECTs, one statement) is that count over the rate.
    const double count = line.Which == kFill    ? double(Z.Rows)
                         : line.Which == kPoint ? double(Z.Points() * RepeatFactor())
                                                : 1.0;
    f.Ours = Median(oursSeconds) * count;
    f.RowId = Median(rowIdSeconds) * count;
    f.Index = Median(indexSeconds) * count;
    f.Ran = true;
    const bool kept = line.Which == kCountSumKept;
    if (kept) std::printf("(not a fair line: ours answers from the result kept by the statement's first run)\n");
    std::printf("%-3d %-38s %9.2f %9.2f %6s %6s %9.2f %6s %6s%s\n", line.Which, line.Name, f.Ours * 1e3,
                f.RowId * 1e3, RatioText(Median(f.RatioRowId)).c_str(), RatioText(Worst(f.RatioRowId)).c_str(),
                f.Index * 1e3, RatioText(Median(f.RatioIndex)).c_str(), RatioText(Worst(f.RatioIndex)).c_str(),
                !kept && Median(f.RatioRowId) < 0.8 ? "  << below 0.8" : "");
    if (!agree)
      std::printf("    answers differ: ours %lld, SQLite %lld, SQLite INT key %lld\n", (long long)firstOurs,
                  (long long)firstRowId, (long long)firstIndex);
    std::fflush(stdout);
  }
  int64_t oursKiB = 0, rowIdKiB = 0, indexKiB = 0;
  for (const LineFigures& f : figures) {
    oursKiB = std::max(oursKiB, f.OursKiB);
    rowIdKiB = std::max(rowIdKiB, f.RowIdKiB);
    indexKiB = std::max(indexKiB, f.IndexKiB);
  }
  std::printf("    %-38s %7.0f MiB %5.0f MiB %13s %5.0f MiB   ours / SQLite %.2f\n", "peak memory (resident set)",
              double(oursKiB) / 1024, double(rowIdKiB) / 1024, "", double(indexKiB) / 1024,
              rowIdKiB > 0 ? double(oursKiB) / double(rowIdKiB) : 0);
  std::fflush(stdout);
  return figures;
}

// Each line's growth of time from the first size to the last.
void PrintGrowth(const char* Mode, const Sizes& From, const Sizes& To, const std::vector<LineFigures>& A,
                 const std::vector<LineFigures>& B) {
  std::printf("\n%s: growth of each line's time from %lld to %lld rows (x)\n", Mode, (long long)From.Rows,
              (long long)To.Rows);
  std::printf("%-3s %-38s %9s %9s %9s\n", "", "line", "ours", "SQLite", "INT key");
  for (const LineInfo& line : kLines) {
    const LineFigures& a = A[size_t(line.Which)];
    const LineFigures& b = B[size_t(line.Which)];
    if (!a.Ran || !b.Ran) continue;
    auto growth = [](double X, double Y) { return X > 0 ? Y / X : 0; };
    const double ours = growth(a.Ours, b.Ours);
    std::printf("%-3d %-38s %9.1f %9.1f %9.1f%s\n", line.Which, line.Name, ours, growth(a.RowId, b.RowId),
                growth(a.Index, b.Index), ours > 12 && line.Which != kCountSumKept ? "  << above 12" : "");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  {
    const std::string list = argc > 1 ? argv[1] : "100000,1000000";
    size_t at = 0;
    while (at < list.size()) {
      size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      sizes.push_back(std::clamp<int64_t>(atoll(list.substr(at, end - at).c_str()), 1000, 100000000));
      at = end + 1;
    }
  }
  if (sizes.empty()) return 1;
  const std::string mode = argc > 2 ? argv[2] : "";
  const char* analyze = getenv("BENCH_QUERY_ANALYZE");
  std::string pattern = (std::filesystem::current_path() / "wyvbench_query.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;
  std::fflush(stdout);
  for (const bool disk : {false, true}) {
    if (!mode.empty() && mode != (disk ? "disk" : "memory")) continue;
    std::vector<std::vector<LineFigures>> bySize;
    std::vector<Sizes> used;
    for (int64_t rows : sizes) {
      Sizes z;
      z.Rows = rows;
      z.Disk = disk;
      z.Analyze = analyze != nullptr && atoi(analyze) != 0;
      const std::string folder = dir + (disk ? "/disk" : "/memory") + std::to_string(rows);
      bySize.push_back(RunMode(folder, z));
      used.push_back(z);
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
    if (bySize.size() > 1)
      PrintGrowth(disk ? "on disk" : "in memory", used.front(), used.back(), bySize.front(), bySize.back());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
