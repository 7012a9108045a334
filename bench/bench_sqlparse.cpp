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
// Statements are also compiled through the real catalog-statement path
// (TWYVCatalogStatement over a catalog root with the same tables, compiled
// with the catalog's hooks as a user who is no administrator and holds
// table privileges, so every look-up runs the visibility check):
// "catalog" beside the test catalog's figure, with its own ratio.
//
// Scaling: shapes that a hostile client can grow (joins, comma-separated
// tables, declarations, "*" items, select lists, VALUES rows, procedure
// bodies, simple CASEs nested in the operand) compiled at 1k, 4k and 16k
// items, each with its time, the ratio to the size before (4.0 is linear)
// and the compile's peak heap in bytes per character of text, counted by
// this program's own operator new.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/wyverror.h"
#include "engine/sql/wyvexprbuilder.h"
#include "tests/support/catalogroot.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/sql/testcatalog/testcatalog.h"

using namespace wyv;
using namespace wyv::testcatalog;

// Heap in use and its peak, counted over every operator new of the program
// (the engine allocates through it only).
// The sizes are read only while Sizing is on (the scaling lines): SQLite
// allocates through malloc alone, so the timed lines count just the calls.
namespace heapcount {
bool Sizing = false;
size_t InUse = 0;
size_t Peak = 0;
size_t Calls = 0;
void* Allocate(size_t Size) {
  void* block = std::malloc(Size == 0 ? 1 : Size);
  if (block == nullptr) throw std::bad_alloc();
  ++Calls;
  if (Sizing) {
    InUse += malloc_usable_size(block);
    if (InUse > Peak) Peak = InUse;
  }
  return block;
}
void Free(void* Block) noexcept {
  if (Block == nullptr) return;
  // A block made before sizing began was never added.
  if (Sizing) InUse -= std::min(InUse, malloc_usable_size(Block));
  std::free(Block);
}
}  // namespace heapcount

void* operator new(size_t Size) { return heapcount::Allocate(Size); }
void* operator new[](size_t Size) { return heapcount::Allocate(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept {
  try {
    return heapcount::Allocate(Size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t Size, const std::nothrow_t&) noexcept {
  try {
    return heapcount::Allocate(Size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* Block) noexcept { heapcount::Free(Block); }
void operator delete[](void* Block) noexcept { heapcount::Free(Block); }
void operator delete(void* Block, size_t) noexcept { heapcount::Free(Block); }
void operator delete[](void* Block, size_t) noexcept { heapcount::Free(Block); }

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
// "c1" ... "c20" (built by appending: gcc 12 at -O2 warns falsely about
// the overlap of a literal + temporary string concatenation).
std::u16string WideColumnName(int32_t I) {
  std::u16string name = u"c";
  name += FromUtf8(std::to_string(I));
  return name;
}

TTestCatalog& Catalog() {
  static std::unique_ptr<TTestCatalog> catalog = [] {
    auto made = TTestCatalog::Standard();
    made->AddTable(u"Main", u"Customers",
                   {{u"name", tcCharacter, subNone, 30}, {u"city", tcCharacter, subNone, 30}, {u"since", tcDate}});
    std::vector<TTestColumn> wide;
    for (int32_t i = 1; i <= 20; ++i) wide.push_back({WideColumnName(i), tcInteger});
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

// The same tables in a real catalog root, with the SQL services.
struct TRealCatalog {
  TRealCatalog() {
    Root.B.Config.SetSQLServices(&Parser, &Validater, &Builder);
    auto main = std::make_unique<TWYVDatabaseContainer>(&Root.B.Config, Root.B.System);
    main->SetName(u"Main");
    main->SetCatalog(&Root.Catalog);
    Root.B.Config.Databases()->Add(std::move(main));
    TWYVBaseTable* orders = Root.AddTable(u"Orders");
    Column(*orders, u"id", tcInteger);
    Column(*orders, u"cust", tcCharacter, 30);
    Column(*orders, u"amount", tcDecimal);
    Column(*orders, u"placed", tcDate);
    Column(*orders, u"it", tcInteger);
    TWYVBaseTable* wide = Root.AddTable(u"Wide");
    for (int32_t i = 1; i <= 20; ++i) Column(*wide, WideColumnName(i), tcInteger);
    Clerk = Root.B.AddUser(u"Clerk", u"pw", 2);
    for (TWYVBaseTable* table : {orders, wide})
      for (int32_t privilege = prSelect; privilege <= prDelete; ++privilege)
        table->GrantPrivilege(Root.B.System, Clerk, privilege);
  }
  static void Column(TWYVBaseTable& Table, std::u16string_view Name, int32_t DataType, int32_t Length = 0) {
    auto column = std::make_unique<TWYVColumn>(Table.ConfigRoot(), Table.Catalog());
    column->SetName(Name);
    column->SetDataType(DataType);
    column->SetLength(Length);
    Table.Columns()->Add(std::move(column));
  }
  cattest::CatalogRootFixture Root;
  TWYVExprParser Parser;
  TWYVExprValidater Validater;
  TWYVExprBuilder Builder;
  TWYVUser* Clerk = nullptr;
};

TRealCatalog& RealCatalog() {
  static TRealCatalog catalog;
  return catalog;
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
  // Statements also through the real catalog-statement path.
  const bool real = Entry == TTestEntry::Statement;
  const auto compileInCatalog = [&] {
    TWYVCatalogStatement statement(nullptr);
    statement.SetCatalog(&RealCatalog().Root.Catalog);
    statement.SetEffectiveUser(RealCatalog().Clerk);
    statement.SetExpression(text);
    try {
      statement.Compile();
      statement.Unlock();
    } catch (const EWYVException& Error) {
      if (!failed) std::fprintf(stderr, "catalog compile: %s\n", ToUtf8(Error.ErrorMsg()).c_str());
      failed = true;
    }
  };
  double ours = 0;
  double parsing = 0;
  double anchor = 0;
  double inCatalog = 0;
  for (auto _ : State) {
    std::vector<TTimed> entries{{prepare}, {compile}, {parse}};
    if (real) entries.push_back({compileInCatalog});
    // For a profile of one side: BENCH_SQLPARSE_ONLY=0 (SQLite), 1 (test
    // catalog), 2 (parse) or 3 (catalog path) runs that entry alone.
    if (const char* only = std::getenv("BENCH_SQLPARSE_ONLY"); only != nullptr && *only != 0) {
      const size_t kept = size_t(std::atoi(only));
      for (size_t i = 0; i < entries.size(); ++i)
        if (i != kept) entries[i].Body = [] {};
    }
    BestMicros(9, Count, entries);
    anchor = entries[0].Best;
    ours = entries[1].Best;
    parsing = entries[2].Best;
    if (real) inCatalog = entries[3].Best;
  }
  if (failed) State.SkipWithError("a text was refused");
  // Heap blocks one run of each entry asks for.
  const auto calls = [](const std::function<void()>& Body) {
    const size_t before = heapcount::Calls;
    Body();
    return double(heapcount::Calls - before);
  };
  State.counters["compile_allocs"] = calls(compile);
  State.counters["parse_allocs"] = calls(parse);
  if (real) State.counters["catalog_compile_allocs"] = calls(compileInCatalog);
  State.counters["compile_us"] = ours;
  State.counters["parse_us"] = parsing;
  State.counters["sqlite_prepare_us"] = anchor;
  State.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
  std::printf("%-28s compile %9.2f us  parse %9.2f us  sqlite prepare %9.2f us  ratio %.2f\n",
              Name, ours, parsing, anchor, anchor > 0 ? ours / anchor : 0);
  if (real) {
    State.counters["catalog_compile_us"] = inCatalog;
    std::printf("%-28s catalog compile %9.2f us  sqlite prepare %9.2f us  ratio %.2f\n", Name, inCatalog, anchor,
                anchor > 0 ? inCatalog / anchor : 0);
  }
}

void BM_PointQuery(benchmark::State& State) {
  Measure(State, "PointQuery", "SELECT id, cust, amount FROM Orders WHERE id = 42", 2000);
}

void BM_PointQueryStatement(benchmark::State& State) {
  Measure(State, "PointQueryStatement", "SELECT id, cust, amount FROM Orders WHERE id = 42", 2000,
          TTestEntry::Statement);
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

// ---- Scaling -------------------------------------------------------------------------------------

struct TShape {
  const char* Name;
  TTestEntry Entry;
  std::function<std::string(int32_t)> Text;
};

std::string Numbered(const char* Prefix, int32_t I) { return Prefix + std::to_string(I); }

const std::vector<TShape>& Shapes() {
  static const std::vector<TShape> shapes{
      {"InnerJoins", TTestEntry::Query,
       [](int32_t n) {
         std::string text = "SELECT o0.id FROM Orders o0";
         for (int32_t i = 1; i < n; ++i)
           text += " INNER JOIN Orders " + Numbered("o", i) + " ON " + Numbered("o", i) + ".id = " +
                   Numbered("o", i - 1) + ".id";
         return text;
       }},
      {"CommaTables", TTestEntry::Query,
       [](int32_t n) {
         return "SELECT o0.id FROM " + Join(n, [](int32_t i) { return "Orders " + Numbered("o", i); }, ", ");
       }},
      {"Declarations", TTestEntry::Statement,
       [](int32_t n) {
         return "CREATE PROCEDURE p() BEGIN " +
                Join(n, [](int32_t i) { return "DECLARE " + Numbered("v", i) + " INTEGER;"; }, " ") + " END";
       }},
      {"StarItems", TTestEntry::Query,
       [](int32_t n) { return "SELECT " + Join(n, [](int32_t) { return std::string("*"); }, ", ") + " FROM AllTypes"; }},
      {"SelectList", TTestEntry::Query,
       [](int32_t n) {
         return "SELECT " + Join(n, [](int32_t i) { return "id + " + std::to_string(i); }, ", ") + " FROM Orders";
       }},
      {"ValuesRows", TTestEntry::Statement,
       [](int32_t n) {
         return "INSERT INTO Orders (id, it) VALUES " +
                Join(n, [](int32_t i) { return "(" + std::to_string(i) + ", " + std::to_string(i % 7) + ")"; }, ", ");
       }},
      {"ProcedureBody", TTestEntry::Statement,
       [](int32_t n) {
         return "CREATE PROCEDURE p() BEGIN DECLARE x INTEGER; " +
                Join(n, [](int32_t i) { return "SET x = x + " + std::to_string(i) + ";"; }, " ") + " END";
       }},
      {"InList", TTestEntry::Query,
       [](int32_t n) {
         return "SELECT id FROM Orders WHERE id IN (" + Join(n, [](int32_t i) { return std::to_string(i); }, ", ") +
                ")";
       }},
  };
  return shapes;
}

// Compiles Text once and answers the time in milliseconds and the peak
// heap above what was in use before, in bytes.
std::pair<double, size_t> CompileOnce(const std::u16string& Text, TTestEntry Entry, std::string& Error) {
  TTestCatalog& catalog = Catalog();
  const size_t before = heapcount::InUse;
  heapcount::Peak = before;
  const auto begin = std::chrono::steady_clock::now();
  {
    TTestCatalogExpr expr(catalog, Entry, Options);
    expr.SetExpression(Text);
    try {
      expr.Compile();
      expr.Unlock();
    } catch (const EWYVException& Failure) {
      Error = ToUtf8(Failure.ErrorMsg());
    }
  }
  const double millis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  return {millis, heapcount::Peak - before};
}

void BM_Scaling(benchmark::State& State) {
  heapcount::Sizing = true;
  for (auto _ : State) {
    std::printf("%-14s %7s %10s %10s %6s %10s %8s\n", "shape", "items", "chars", "ms", "x", "peak KiB", "B/char");
    for (const TShape& shape : Shapes()) {
      double previous = 0;
      for (int32_t n : {1000, 4000, 16000}) {
        const std::u16string text = FromUtf8(shape.Text(n));
        std::string error;
        double best = 0;
        size_t peak = 0;
        for (int32_t round = 0; round < (n < 16000 ? 3 : 1); ++round) {
          const auto [millis, bytes] = CompileOnce(text, shape.Entry, error);
          if (round == 0 || millis < best) best = millis;
          peak = bytes;
        }
        std::printf("%-14s %7d %10zu %10.2f %6.2f %10zu %8.1f%s%s\n", shape.Name, n, text.size(), best,
                    previous > 0 ? best / previous : 0.0, peak / 1024, double(peak) / double(text.size()),
                    error.empty() ? "" : "  refused: ", error.substr(0, 60).c_str());
        previous = best;
      }
    }
  }
  heapcount::Sizing = false;
}

}  // namespace

BENCHMARK(BM_Scaling)->Iterations(1);
BENCHMARK(BM_PointQuery)->Iterations(1);
BENCHMARK(BM_PointQueryStatement)->Iterations(1);
BENCHMARK(BM_ThreeTableJoin)->Iterations(1);
BENCHMARK(BM_Or200)->Iterations(1);
BENCHMARK(BM_InList1000)->Iterations(1);
BENCHMARK(BM_SelectList1000)->Iterations(1);
BENCHMARK(BM_Insert20Values)->Iterations(1);
BENCHMARK(BM_UpdateWhere)->Iterations(1);
BENCHMARK(BM_DeleteWhere)->Iterations(1);

BENCHMARK_MAIN();
