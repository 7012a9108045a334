// Speed of the local evaluator's aggregate steps against the same
// aggregation written by hand over std::map, in the same run over the same
// rows: COUNT, SUM and LIST ORDERED over 1,000,000 rows in 1,000 groups.
// The steps are driven as the query executor drives them: for every source
// row the group's result row becomes the one being built, the argument's
// value is loaded and the aggregate token is evaluated; LIST ORDERED's texts
// are read once per group at the end. The ratio of each pair is printed
// (target 10 or less).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/benchratio.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/sql/wyvexprtoken.h"
#include "tests/support/basetables.h"

using namespace wyv;

namespace {

// With 1,000,000 rows over 1,000 groups, a group gets about 1,000 rows. Group numbers run from 0
// to 999 and serve directly as indexes into the result rows.
constexpr int32_t RowCount = 1000000;
constexpr int32_t GroupCount = 1000;

// Parallel arrays: index i in all three is one source row. Text is the decimal form of Value, so
// it has one to four digits and is never empty.
struct TRows {
  std::vector<int32_t> Group;
  std::vector<int32_t> Value;
  std::vector<std::u16string> Text;
};

// Built on the first call and then shared. Each benchmark calls it ahead of its timed loop, so
// filling the arrays is not measured, and the fixed seed gives both sides of a pair the same rows.
const TRows& Rows() {
  static const TRows rows = [] {
    TRows r;
    uint32_t seed = 4711;
    // A linear congruential step; the unsigned arithmetic wraps modulo 2^32. The callers shift the
    // result right by 8 because the low bits of such a generator repeat with short periods.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int32_t i = 0; i < RowCount; ++i) {
      r.Group.push_back(int32_t((next() >> 8) % GroupCount));
      r.Value.push_back(int32_t((next() >> 8) % 10000));
      r.Text.push_back(IntegerToString(r.Value.back()));
    }
    return r;
  }();
  return rows;
}

// A result row held in memory. The blob and computed-column hooks do nothing: the table has one
// ordinary column, and a list's text is read through the aggregate token.
class TResultRowValues : public TWYVRowValues {
 public:
  explicit TResultRowValues(TWYVColumns& Columns) : TWYVRowValues(csUnicode, Columns, false) { CreateValues(); }
  void ReadBlobStream(int32_t, TWYVMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TWYVMemoryStream&) override {}
  void EvaluateComputedColumn(TWYVComputedColumnExpr*, TWYVValue&) override {}
};

// Lets the benchmark say which result row is current: Key is set by TAggregation::Select and
// handed back through ResultRowKey.
class TGroupEvaluator : public TWYVLocalExprEvaluator {
 public:
  TGroupEvaluator() : TWYVLocalExprEvaluator(csUnicode, true) {}
  int64_t ResultRowKey() override { return Key; }
  int64_t Key = 0;
};

// One aggregate over a result table of one column, one result row per group.
class TAggregation {
 public:
  TAggregation(TWYVTokenOperator Operator, int32_t TokenID, int32_t ResultType, int32_t ResultLength,
               int32_t ArgumentType) {
    FTable = FFixture.AddTable(u"Result", 1);
    TWYVColumn* column = cattest::TableFixture::AddColumn(*FTable, u"Item", ResultType, ResultLength);
    // A list's text is a CLOB: a group's text is longer than any VarChar.
    if (ResultType == tcLob) column->SetSubType(subClob);
    // Comes after the column's type and subtype are set and before the loop below takes the row
    // size from these columns.
    FTable->Columns()->SetupColumnInformation();
    for (int32_t g = 0; g < GroupCount; ++g) {
      // Each group has its own one-row buffer. FBuffers owns the stream and the row gets only a
      // raw pointer to it.
      FBuffers.push_back(std::make_unique<TWYVMemoryStream>(csUnicode));
      FBuffers.back()->SetSize(FTable->Columns()->RowsetRowSize());
      FRows.push_back(std::make_unique<TResultRowValues>(*FTable->Columns()));
      FRows.back()->SetBufferStream(FBuffers.back().get());
    }
    FItem = Node(ttSELECTCOLUMN, toNONE, ResultType, ResultLength);
    FItem->SetPosition(0);
    // Length 20 leaves ample room for the longest text, which is four digits.
    FArgument = Node(ttVARIABLE, toNONE, ArgumentType, ArgumentType == tcCharacter ? 20 : 0);
    Aggregate = Node(ttFUNCREF, Operator, ResultType, ResultLength);
    if (ResultType == tcLob) Aggregate->SetSubType(subClob);
    Aggregate->AddArgument(FArgument);
    Aggregate->SetTokenID(TokenID);
    Aggregate->SetUpperToken(FItem);
    Evaluator.PushContext(FOwner);
    Evaluator.Evaluate(FArgument);
    // The benchmarks write each row's value straight into this object before Step, in place of
    // reading it from a source table.
    Argument = FArgument->Value();
  }
  // Runs while FNodes still owns the token, since members are destroyed only after this body.
  ~TAggregation() { Evaluator.Reset(Aggregate); }

  // Every group starts again.
  void Clear() {
    for (auto& row : FRows) row->Clear();
  }
  // Must come before Step, and before a list's text is read. The key is the group plus one, so
  // group 0 has key 1 and group 999 has key 1000.
  void Select(int32_t Group) {
    Evaluator.Key = Group + 1;
    Evaluator.Context()->ResultRowValues = FRows[size_t(Group)].get();
  }
  void Step() { Evaluator.Evaluate(Aggregate); }

  TGroupEvaluator Evaluator;
  TWYVExprToken* Aggregate = nullptr;
  TWYVValue* Argument = nullptr;
  TWYVRowValue& Item(int32_t Group) { return *FRows[size_t(Group)]->RowValue(1); }

 private:
  // FNodes owns the token. The returned pointer stays good when the vector grows, because only the
  // unique_ptrs move.
  TWYVExprToken* Node(TWYVTokenType Type, TWYVTokenOperator Operator, int32_t DataType, int32_t Length) {
    auto t = std::make_unique<TWYVExprToken>();
    t->SetTokenType(Type);
    t->SetTokenOperator(Operator);
    t->SetDataType(DataType);
    t->SetLength(Length);
    FNodes.push_back(std::move(t));
    return FNodes.back().get();
  }

  // Members are destroyed in reverse order, so the rows go before the buffers they point to, and
  // both go before the fixture with the table.
  cattest::TableFixture FFixture;
  TWYVBaseTable* FTable = nullptr;
  std::vector<std::unique_ptr<TWYVMemoryStream>> FBuffers;
  std::vector<std::unique_ptr<TResultRowValues>> FRows;
  std::vector<std::unique_ptr<TWYVExprToken>> FNodes;
  TWYVExprToken* FItem = nullptr;
  TWYVExprToken* FArgument = nullptr;
  TWYVEvaluatorContext FOwner;
};

// A checksum of what each side produced, compared after the runs.
std::map<std::string, uint64_t>& Checks() {
  static std::map<std::string, uint64_t> checks;
  return checks;
}

// Depends on order: folding 1 then 2 into 0 gives 1000005, while 2 then 1 gives 2000007. Overflow
// wraps modulo 2^64.
uint64_t Mix(uint64_t Sum, uint64_t Value) { return Sum * 1000003u + Value; }

void BM_CountSteps(benchmark::State& State) {
  const TRows& rows = Rows();
  TAggregation a(toCOUNT, 0, tcInteger, 0, tcInteger);
  uint64_t check = 0;
  for (auto _ : State) {
    a.Clear();
    for (int32_t i = 0; i < RowCount; ++i) {
      a.Select(rows.Group[i]);
      a.Argument->SetNullFlag(false);
      a.Argument->SetIntegerValue(rows.Value[i]);
      a.Step();
    }
    check = 0;
    // Reads the groups in ascending order, as std::map iterates. The two checksums can agree only
    // if every group occurs in the rows, since an absent group would still be mixed in here but
    // has no entry in the map.
    for (int32_t g = 0; g < GroupCount; ++g) check = Mix(check, uint64_t(a.Item(g).AsLargeInt()));
  }
  Checks()["count steps"] = check;
}

void BM_CountMap(benchmark::State& State) {
  const TRows& rows = Rows();
  uint64_t check = 0;
  for (auto _ : State) {
    std::map<int32_t, int64_t> counts;
    for (int32_t i = 0; i < RowCount; ++i) ++counts[rows.Group[i]];
    check = 0;
    for (const auto& [group, count] : counts) check = Mix(check, uint64_t(count));
    // Keeps the compiler from dropping the work of a pass whose result is overwritten by the next.
    benchmark::DoNotOptimize(check);
  }
  Checks()["count map"] = check;
}

// The sum is a 64-bit type on both sides: 1,000,000 rows of up to 9,999 could reach 9,999,000,000,
// beyond 32 bits.
void BM_SumSteps(benchmark::State& State) {
  const TRows& rows = Rows();
  TAggregation a(toSUM, 0, tcBigInt, 0, tcInteger);
  uint64_t check = 0;
  for (auto _ : State) {
    a.Clear();
    for (int32_t i = 0; i < RowCount; ++i) {
      a.Select(rows.Group[i]);
      a.Argument->SetNullFlag(false);
      a.Argument->SetIntegerValue(rows.Value[i]);
      a.Step();
    }
    check = 0;
    for (int32_t g = 0; g < GroupCount; ++g) check = Mix(check, uint64_t(a.Item(g).AsLargeInt()));
  }
  Checks()["sum steps"] = check;
}

void BM_SumMap(benchmark::State& State) {
  const TRows& rows = Rows();
  uint64_t check = 0;
  for (auto _ : State) {
    std::map<int32_t, int64_t> sums;
    for (int32_t i = 0; i < RowCount; ++i) sums[rows.Group[i]] += rows.Value[i];
    check = 0;
    for (const auto& [group, sum] : sums) check = Mix(check, uint64_t(sum));
    benchmark::DoNotOptimize(check);
  }
  Checks()["sum map"] = check;
}

// Takes the checksum so far and returns it extended, so one number covers the texts of all groups
// in order.
uint64_t TextCheck(uint64_t Check, const std::u16string& Text) {
  for (char16_t c : Text) Check = Mix(Check, c);
  return Check;
}

void BM_ListOrderedSteps(benchmark::State& State) {
  const TRows& rows = Rows();
  TAggregation a(toLIST, 2, tcLob, 0, tcCharacter);
  uint64_t check = 0;
  for (auto _ : State) {
    a.Clear();
    for (int32_t i = 0; i < RowCount; ++i) {
      a.Select(rows.Group[i]);
      a.Argument->SetNullFlag(false);
      a.Argument->SetUnicodeStringValue(rows.Text[i]);
      a.Step();
    }
    check = 0;
    for (int32_t g = 0; g < GroupCount; ++g) {
      // One token serves all groups, so the group has to be made current again before its text is
      // read.
      a.Select(g);
      check = TextCheck(check, a.Aggregate->Value()->AsString());
    }
  }
  Checks()["list steps"] = check;
}

void BM_ListOrderedMap(benchmark::State& State) {
  const TRows& rows = Rows();
  uint64_t check = 0;
  for (auto _ : State) {
    // The values of each group in the order the aggregate sorts them.
    std::map<int32_t, std::multiset<std::u16string>> lists;
    // A multiset keeps duplicates, which the list must repeat.
    for (int32_t i = 0; i < RowCount; ++i) lists[rows.Group[i]].insert(rows.Text[i]);
    check = 0;
    for (const auto& [group, values] : lists) {
      std::u16string text;
      for (const std::u16string& value : values) {
        // An empty text marks the first value, which works because no value is empty: "10", "10"
        // and "9" become "10,10,9".
        if (!text.empty()) text += u',';
        text += value;
      }
      check = TextCheck(check, text);
    }
    benchmark::DoNotOptimize(check);
  }
  Checks()["list map"] = check;
}

}  // namespace

// The fixed count becomes part of the reported name as "/iterations:3", so changing it here means
// changing the names in main as well.
BENCHMARK(BM_CountSteps)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SumSteps)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SumMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListOrderedSteps)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ListOrderedMap)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nAggregates over %d rows in %d groups (same run, CPU time per pass):\n", RowCount, GroupCount);
  // The names must match the registered benchmarks exactly, suffix included; the third entry is
  // the label printed.
  const char* pairs[][3] = {{"BM_CountSteps/iterations:3", "BM_CountMap/iterations:3", "COUNT"},
                            {"BM_SumSteps/iterations:3", "BM_SumMap/iterations:3", "SUM"},
                            {"BM_ListOrderedSteps/iterations:3", "BM_ListOrderedMap/iterations:3", "LIST ORDERED"}};
  for (const auto& p : pairs) {
    double a = 0, b = 0;
    // A pair with a side that did not run, for example under a benchmark filter, is left out.
    if (!reporter.FindPair(p[0], p[1], a, b)) continue;
    // The ratio is steps over map, so 50 ms against 20 ms prints 2.50 and a larger figure means
    // slower steps.
    std::printf("  %-13s steps %8.2f ms  std::map %8.2f ms  ratio %.2f (target 10.00 or less)\n", p[2], a, b, a / b);
  }
  // These are the keys under which the benchmarks store their checksums.
  const char* sides[][2] = {{"count steps", "count map"}, {"sum steps", "sum map"}, {"list steps", "list map"}};
  for (const auto& s : sides) {
    const auto x = Checks().find(s[0]), y = Checks().find(s[1]);
    // Compares only when both sides left a checksum. A mismatch is printed and does not change the
    // exit status.
    if (x != Checks().end() && y != Checks().end() && x->second != y->second)
      std::printf("  MISMATCH: %s and %s produced different results\n", s[0], s[1]);
  }
  benchmark::Shutdown();
  return 0;
}
