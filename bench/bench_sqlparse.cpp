// Speed of compiling SQL text (parse, validate against the in-memory test
// catalog, unlock and free) against SQLite's sqlite3_prepare_v2 +
// sqlite3_finalize on the same texts over the same schema in an in-memory
// database, measured side by side in the same run. SQLite's prepare also
// plans and generates code, so a ratio at or below 1.0 is the aim. The
// parse alone is reported beside it.
//
// Shapes: a point query; a three-table join with WHERE, GROUP BY, HAVING and
// ORDER BY; a 200-term OR; an IN list of 1,000 constants; a select list of
// 1,000 expressions; and through the statement entry an INSERT of 20
// values, an UPDATE and a DELETE with WHERE. Each figure is the best of several rounds, in
// microseconds per statement, printed with the anchor and the ratio.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/sql/testcatalog/testcatalog.h"

using namespace wyv;
using namespace wyv::testcatalog;

namespace {

// glibc gives memory back to the system whenever the top of the heap is
// free and asks for it again at the next allocation; compiling large texts
// in a loop would then measure page faults. Both sides run with the heap
// kept.
const bool HeapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

constexpr TWYVParseOptions Options =
    MakeParseOptions({poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowQueryParameters, poAllowQueries,
                      poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier, poAllowContains,
                      poAllowRowValues});

// The test catalog with a third table, and the same schema in SQLite.
TTestCatalog& Catalog() {
  static std::unique_ptr<TTestCatalog> catalog = [] {
    auto made = TTestCatalog::Standard();
    made->AddTable(u"Main", u"Customers",
                   {{u"name", tcCharacter, subNone, 30}, {u"city", tcCharacter, subNone, 30}, {u"since", tcDate}});
    std::vector<TTestColumn> wide;
    for (int32_t i = 1; i <= 20; ++i) wide.push_back({u"c" + FromUtf8(std::to_string(i)), tcInteger});
    made->AddTable(u"Main", u"Wide", std::move(wide));
    return made;
  }();
  return *catalog;
}

sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    sqlite3_open(":memory:", &opened);
    const char* schema =
        "CREATE TABLE AllTypes (vc VARCHAR(10), vc20 VARCHAR(20), ch CHAR(5), bo BOOLEAN, si SMALLINT, it INTEGER, "
        "bi BIGINT, fl FLOAT, de DECIMAL(10,2), da DATE, ti TIME, ts TIMESTAMP);"
        "CREATE INDEX ByIt ON AllTypes (it);"
        "CREATE TABLE Orders (id INTEGER PRIMARY KEY, cust VARCHAR(30), amount DECIMAL(10,2), placed DATE, it INTEGER);"
        "CREATE INDEX ByCust ON Orders (cust);"
        "CREATE TABLE Customers (name VARCHAR(30), city VARCHAR(30), since DATE);"
        "CREATE TABLE Wide (c1 INTEGER, c2 INTEGER, c3 INTEGER, c4 INTEGER, c5 INTEGER, c6 INTEGER, c7 INTEGER, "
        "c8 INTEGER, c9 INTEGER, c10 INTEGER, c11 INTEGER, c12 INTEGER, c13 INTEGER, c14 INTEGER, c15 INTEGER, "
        "c16 INTEGER, c17 INTEGER, c18 INTEGER, c19 INTEGER, c20 INTEGER);";
    char* error = nullptr;
    if (sqlite3_exec(opened, schema, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite schema: %s\n", error);
      sqlite3_free(error);
    }
    return opened;
  }();
  return db;
}

std::string Join(int32_t Count, const std::function<std::string(int32_t)>& Item, const char* Separator) {
  std::string text;
  for (int32_t i = 0; i < Count; ++i) {
    if (i > 0) text += Separator;
    text += Item(i);
  }
  return text;
}

// Runs Count times the body of each entry per round, the entries taking
// turns, and keeps each one's best round in microseconds per run: a busy
// machine slows both sides of a ratio alike.
struct TTimed {
  std::function<void()> Body;
  double Best = 0;
};

void BestMicros(int32_t Rounds, int32_t Count, std::vector<TTimed>& Entries) {
  for (int32_t r = 0; r < Rounds; ++r) {
    for (TTimed& entry : Entries) {
      const auto begin = std::chrono::steady_clock::now();
      for (int32_t i = 0; i < Count; ++i) entry.Body();
      const double micros =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count() / Count;
      if (entry.Best == 0 || micros < entry.Best) entry.Best = micros;
    }
  }
}

void Measure(benchmark::State& State, const char* Name, const std::string& Text, int32_t Count,
             TTestEntry Entry = TTestEntry::Query) {
  TTestCatalog& catalog = Catalog();
  const std::u16string text = FromUtf8(Text);
  bool failed = false;
  const auto compile = [&] {
    TTestCatalogExpr expr(catalog, Entry, Options);
    expr.SetExpression(text);
    try {
      expr.Compile();
      expr.Unlock();
    } catch (const EWYVException& Error) {
      if (!failed) std::fprintf(stderr, "compile: %s\n", ToUtf8(Error.ErrorMsg()).c_str());
      failed = true;
    }
  };
  const auto parse = [&] {
    TTestCatalogExpr expr(catalog, Entry, Options);
    expr.SetExpression(text);
    catalog.Parser().Initialize(&expr);
    TWYVTokenTreeOwner tree(Entry == TTestEntry::Statement ? catalog.Parser().ParseStatement(Options)
                                                           : catalog.Parser().ParseQuery(Options));
    benchmark::DoNotOptimize(tree.get());
  };
  const auto prepare = [&] {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(Sqlite(), Text.c_str(), int(Text.size()), &statement, nullptr) != SQLITE_OK && !failed) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Sqlite()));
      failed = true;
    }
    sqlite3_finalize(statement);
  };
  double ours = 0;
  double parsing = 0;
  double anchor = 0;
  for (auto _ : State) {
    std::vector<TTimed> entries{{prepare}, {compile}, {parse}};
    BestMicros(9, Count, entries);
    anchor = entries[0].Best;
    ours = entries[1].Best;
    parsing = entries[2].Best;
  }
  if (failed) State.SkipWithError("a text was refused");
  State.counters["compile_us"] = ours;
  State.counters["parse_us"] = parsing;
  State.counters["sqlite_prepare_us"] = anchor;
  State.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
  std::printf("%-28s compile %9.2f us  parse %9.2f us  sqlite prepare %9.2f us  ratio %.2f\n",
              Name, ours, parsing, anchor, anchor > 0 ? ours / anchor : 0);
}

void BM_PointQuery(benchmark::State& State) {
  Measure(State, "PointQuery", "SELECT id, cust, amount FROM Orders WHERE id = 42", 2000);
}

void BM_ThreeTableJoin(benchmark::State& State) {
  Measure(State, "ThreeTableJoin",
          "SELECT c.name, COUNT(*), SUM(o.amount) FROM Customers c INNER JOIN Orders o ON o.cust = c.name "
          "INNER JOIN AllTypes a ON a.it = o.id WHERE o.amount > 10 AND a.si < 5 AND c.city = 'Oslo' "
          "GROUP BY c.name HAVING SUM(o.amount) > 100 ORDER BY c.name",
          1000);
}

void BM_Or200(benchmark::State& State) {
  Measure(State, "Or200",
          "SELECT id FROM Orders WHERE " +
              Join(200, [](int32_t i) { return "id = " + std::to_string(i); }, " OR "),
          200);
}

void BM_InList1000(benchmark::State& State) {
  Measure(State, "InList1000",
          "SELECT id FROM Orders WHERE id IN (" + Join(1000, [](int32_t i) { return std::to_string(i); }, ", ") +
              ")",
          100);
}

void BM_SelectList1000(benchmark::State& State) {
  Measure(State, "SelectList1000",
          "SELECT " + Join(1000, [](int32_t i) { return "id + " + std::to_string(i); }, ", ") + " FROM Orders",
          50);
}

void BM_Insert20Values(benchmark::State& State) {
  Measure(State, "Insert20Values",
          "INSERT INTO Wide VALUES (" + Join(20, [](int32_t i) { return std::to_string(i * 7); }, ", ") + ")", 2000,
          TTestEntry::Statement);
}

void BM_UpdateWhere(benchmark::State& State) {
  Measure(State, "UpdateWhere",
          "UPDATE Orders SET cust = 'x', amount = amount * 2 WHERE id > 10 AND it < 5 OR cust = 'abc'", 2000,
          TTestEntry::Statement);
}

void BM_DeleteWhere(benchmark::State& State) {
  Measure(State, "DeleteWhere", "DELETE FROM Orders WHERE NOT (id = 1 AND it > 2) OR amount < 100",
          2000, TTestEntry::Statement);
}

}  // namespace

BENCHMARK(BM_PointQuery)->Iterations(1);
BENCHMARK(BM_ThreeTableJoin)->Iterations(1);
BENCHMARK(BM_Or200)->Iterations(1);
BENCHMARK(BM_InList1000)->Iterations(1);
BENCHMARK(BM_SelectList1000)->Iterations(1);
BENCHMARK(BM_Insert20Values)->Iterations(1);
BENCHMARK(BM_UpdateWhere)->Iterations(1);
BENCHMARK(BM_DeleteWhere)->Iterations(1);

BENCHMARK_MAIN();
