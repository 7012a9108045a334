// Speed of the statement entry against SQLite's sqlite3_prepare_v2 of the
// same statement text, measured in the same run:
// - an INSERT of 20 values, an UPDATE with WHERE and a DELETE with WHERE;
// - each parsed alone (ParseStatement) and compiled (parsed and validated
//   against the in-memory test catalog, whose tables SQLite also holds).
// SQLite's prepare parses, resolves names and generates code, so the
// compile is the figure to hold against it; the parse shows what the
// grammar alone costs. Each figure is printed beside its anchor (ns per
// statement) and their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>
#include <string>

#include "engine/foundation/wyvutf8.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/sql/testcatalog/testcatalog.h"

using namespace wyv;

namespace {

constexpr TWYVParseOptions Options = MakeParseOptions({poAllowParameters, poAllowQueries, poAllowTableQualifier,
                                                       poAllowRowValues});

std::u16string InsertText() {
  std::u16string text = u"INSERT INTO Wide VALUES (";
  for (int i = 1; i <= 20; ++i) text += (i > 1 ? u", " : u"") + FromUtf8(std::to_string(i * 7));
  return text + u")";
}

const std::u16string& Statement(int Index) {
  static const std::u16string texts[] = {
      InsertText(),
      u"UPDATE Orders SET cust = 'x', amount = amount * 2 WHERE id > 10 AND it < 5 OR cust = 'abc'",
      u"DELETE FROM Orders WHERE NOT (id = 1 AND it > 2) OR placed < DATE '2020-01-01'"};
  return texts[Index];
}

// The catalog of the compiles: the standard one and the 20-column table.
testcatalog::TTestCatalog& Catalog() {
  static std::unique_ptr<testcatalog::TTestCatalog> catalog = [] {
    auto c = testcatalog::TTestCatalog::Standard();
    std::vector<testcatalog::TTestColumn> columns;
    for (int i = 1; i <= 20; ++i) columns.push_back({u"c" + FromUtf8(std::to_string(i)), tcInteger});
    c->AddTable(u"Main", u"Wide", columns);
    return c;
  }();
  return *catalog;
}

// SQLite's prepare of the same text, best of three passes of Count, in ns.
double SqliteNanos(int Index, int Count) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string wide = "CREATE TABLE Wide (";
  for (int i = 1; i <= 20; ++i) wide += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
  sqlite3_exec(db, (wide + ")").c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE Orders (id INTEGER, cust VARCHAR(30), amount DECIMAL(10,2), placed DATE, it INTEGER)",
               nullptr, nullptr, nullptr);
  const std::string sql = ToUtf8(Statement(Index));
  double best = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const std::clock_t start = std::clock();
    for (int i = 0; i < Count; ++i) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr);
      sqlite3_finalize(stmt);
    }
    const double ns = double(std::clock() - start) * (1e9 / CLOCKS_PER_SEC) / Count;
    if (pass == 0 || ns < best) best = ns;
  }
  sqlite3_close(db);
  return best;
}

void Report(benchmark::State& State, int Index, std::clock_t Elapsed) {
  const double ns = double(Elapsed) * (1e9 / CLOCKS_PER_SEC) / double(State.iterations());
  const double anchor = SqliteNanos(Index, 20000);
  State.counters["ns_stmt"] = ns;
  State.counters["sqlite_ns_stmt"] = anchor;
  State.counters["ratio"] = anchor > 0 ? ns / anchor : 0;
}

void BM_Parse(benchmark::State& State) {
  const int index = int(State.range(0));
  TWYVCompiledExpr expr;
  expr.SetExpression(Statement(index));
  TWYVExprParser parser;
  const std::clock_t start = std::clock();
  for (auto _ : State) {
    parser.Initialize(&expr);
    TWYVTokenTreeOwner tree(parser.ParseStatement(Options));
    benchmark::DoNotOptimize(tree.get());
  }
  Report(State, index, std::clock() - start);
}

void BM_Compile(benchmark::State& State) {
  const int index = int(State.range(0));
  testcatalog::TTestCatalogExpr expr(Catalog(), testcatalog::TTestEntry::Statement, Options);
  expr.SetExpression(Statement(index));
  const std::clock_t start = std::clock();
  for (auto _ : State) {
    expr.Compile();
    expr.Unlock();
    expr.Decompile();
  }
  Report(State, index, std::clock() - start);
}

}  // namespace

// 0: INSERT of 20 values, 1: UPDATE with WHERE, 2: DELETE with WHERE.
BENCHMARK(BM_Parse)->DenseRange(0, 2);
BENCHMARK(BM_Compile)->DenseRange(0, 2);

BENCHMARK_MAIN();
