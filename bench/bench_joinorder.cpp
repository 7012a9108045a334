// Joins written with commas (the joining conditions in WHERE) against the
// same joins written with JOIN ... ON, on our engine through the API a
// user calls (tests/support/sqlsession.h: prepare, execute, every row
// read), and SQLite running the same comma join on the same rows in the
// same run.
//
// Lines:
//   three tables of 300 rows, "FROM a, b, c WHERE b.id = a.k AND c.id = b.k"
//   against "FROM a JOIN b ON b.id = a.k JOIN c ON c.id = b.k";
//   chains of 8, 16, 32 and 64 tables of 2 to 98 rows in a scattered
//   order ("FROM j1, j2, ... WHERE j2.id = j1.k AND j3.id = j2.k ...").
// No indexes on either side. Each statement is prepared anew for every
// run (a prepared query keeps its result while its tables stay
// unchanged); a line's figure is its best of five runs, in milliseconds.
// Both sides must give the same COUNT(*) and SUM.
//
// Usage: bench_joinorder (in memory on both sides).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "bench/sqliteanchor.h"
#include "support/sqlsession.h"

namespace {

using wyv::sqlsession::TSQLAnswer;
using wyv::sqlsession::TSQLAnswerKind;
using wyv::sqlsession::TSQLSession;

constexpr int32_t Runs = 5;

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TTable {
  std::string Name;
  int32_t Rows;
};

std::string Values(int32_t Rows, int32_t KeyRange) {
  std::string values;
  for (int32_t r = 1; r <= Rows; ++r) {
    if (r > 1) values += ", ";
    values += "(" + std::to_string(r) + ", " + std::to_string((r * 7) % KeyRange + 1) + ")";
  }
  return values;
}

void Fill(TSQLSession& Ours, sqlite3* Theirs, const TTable& Table, int32_t KeyRange) {
  const std::string create = "CREATE TABLE " + Table.Name + " (id INTEGER, k INTEGER)";
  const std::string insert = "INSERT INTO " + Table.Name + " VALUES " + Values(Table.Rows, KeyRange);
  Ours.Run(create);
  Ours.Run(insert);
  wyv::bench::SqliteExec(Theirs, create.c_str());
  wyv::bench::SqliteExec(Theirs, insert.c_str());
}

// Best time of the runs and the answer's two values as text.
double TimeOurs(TSQLSession& Ours, const std::string& Sql, std::string& Answer) {
  double best = std::numeric_limits<double>::max();
  for (int32_t run = 0; run < Runs; ++run) {
    const double start = Now();
    const TSQLAnswer answer = Ours.Run(Sql);
    best = std::min(best, Now() - start);
    if (answer.Kind != TSQLAnswerKind::Rows || answer.Rows.size() != 1) {
      Answer = "error " + std::to_string(answer.Code) + " " + answer.Message;
      continue;
    }
    Answer = answer.Rows[0][0].Text + "/" + (answer.Rows[0][1].Null ? "NULL" : answer.Rows[0][1].Text);
  }
  return best;
}

double TimeTheirs(sqlite3* Theirs, const std::string& Sql, std::string& Answer) {
  double best = std::numeric_limits<double>::max();
  for (int32_t run = 0; run < Runs; ++run) {
    const double start = Now();
    sqlite3_stmt* statement = wyv::bench::SqlitePrepare(Theirs, Sql.c_str());
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* sum = sqlite3_column_text(statement, 1);
      Answer = std::to_string(sqlite3_column_int64(statement, 0)) + "/" +
               (sum != nullptr ? reinterpret_cast<const char*>(sum) : "NULL");
    }
    sqlite3_finalize(statement);
    best = std::min(best, Now() - start);
  }
  return best;
}

void Line(const char* Name, TSQLSession& Ours, sqlite3* Theirs, const std::string& Comma, const std::string& On) {
  std::string ours;
  std::string joined;
  std::string theirs;
  const double comma = TimeOurs(Ours, Comma, ours);
  const double on = TimeOurs(Ours, On, joined);
  const double anchor = TimeTheirs(Theirs, Comma, theirs);
  std::printf("%-34s %10.2f %10.2f %7.2f %10.3f %9.1f  %s\n", Name, comma, on, comma / on, anchor, comma / anchor,
              ours == theirs && joined == theirs ? "same answer" : ("DIFFERENT: " + ours + " " + joined + " " + theirs).c_str());
}

}  // namespace

int main() {
  TSQLSession ours;
  sqlite3* theirs = nullptr;
  sqlite3_open(":memory:", &theirs);
  std::printf("%-34s %10s %10s %7s %10s %9s\n", "line", "comma ms", "ON ms", "ratio", "SQLite ms", "x SQLite");

  for (const char* name : {"a", "b", "c"}) Fill(ours, theirs, {name, 300}, 300);
  Line("3 tables x 300 rows", ours, theirs,
       "SELECT COUNT(*), SUM(c.id) FROM a, b, c WHERE b.id = a.k AND c.id = b.k",
       "SELECT COUNT(*), SUM(c.id) FROM a JOIN b ON b.id = a.k JOIN c ON c.id = b.k");

  int32_t made = 0;
  for (const int32_t count : {8, 16, 32, 64}) {
    for (; made < count; ++made) {
      const int32_t i = made + 1;
      Fill(ours, theirs, {"j" + std::to_string(i), 2 + (i * 37) % 97}, 4);
    }
    std::string from = "j1";
    std::string where;
    std::string on = "j1";
    for (int32_t i = 2; i <= count; ++i) {
      const std::string t = "j" + std::to_string(i);
      const std::string before = "j" + std::to_string(i - 1);
      from += ", " + t;
      where += std::string(i > 2 ? " AND " : "") + t + ".id = " + before + ".k";
      on += " JOIN " + t + " ON " + t + ".id = " + before + ".k";
    }
    const std::string last = "j" + std::to_string(count);
    const std::string name = std::to_string(count) + "-table chain";
    Line(name.c_str(), ours, theirs, "SELECT COUNT(*), SUM(" + last + ".id) FROM " + from + " WHERE " + where,
         "SELECT COUNT(*), SUM(" + last + ".id) FROM " + on);
  }
  sqlite3_close(theirs);
  return 0;
}
