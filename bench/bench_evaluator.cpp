// Speed of the base expression evaluator against the same expression written
// in C++, measured in the same run over the same rows:
// - a WHERE-like condition of twelve operators (comparisons, AND/OR/NOT,
//   arithmetic, LIKE 'ab%') over 1,000,000 rows of three columns;
// - IN over 1,000 integer constants against std::binary_search.
// Each figure is printed with its anchor (ns per row), the ratio between them
// and the heap allocations per evaluation (there should be none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"

namespace {
std::atomic<uint64_t> g_Allocations{0};
}

// Counting replacements of the global allocation functions; kept out of line
// so that the compiler pairs every free with this malloc.
[[gnu::noinline]] void* operator new(size_t Size) {
  g_Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(Size == 0 ? 1 : Size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* P) noexcept { std::free(P); }
[[gnu::noinline]] void operator delete(void* P, size_t) noexcept { std::free(P); }

using namespace wyv;

namespace {

constexpr int32_t RowCount = 1000000;
constexpr int32_t Probes = RowCount;

struct TRows {
  std::vector<int32_t> A, B;
  std::vector<std::u16string> C;
};

const TRows& Rows() {
  static const TRows rows = [] {
    TRows r;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int32_t i = 0; i < RowCount; ++i) {
      r.A.push_back(int32_t(next() % 1000000));
      r.B.push_back(int32_t(next() % 1000));
      r.C.push_back((next() % 2 == 0 ? u"ab" : u"xa") + std::u16string(u"cdefghij"));
    }
    return r;
  }();
  return rows;
}

// A tree of tokens owned here (a token frees only its value).
class TTree {
 public:
  TWYVExprToken* Node(TWYVTokenType Type, TWYVTokenOperator Operator, int32_t DataType, int32_t Length = 0) {
    auto t = std::make_unique<TWYVExprToken>();
    t->SetTokenType(Type);
    t->SetTokenOperator(Operator);
    t->SetDataType(DataType);
    t->SetLength(Length);
    FNodes.push_back(std::move(t));
    return FNodes.back().get();
  }
  TWYVExprToken* Const(int32_t DataType, std::u16string_view Text) {
    TWYVExprToken* t = Node(ttCONST, toNONE, DataType, DataType == tcCharacter ? 20 : 0);
    t->SetTokenConstant(Text);
    return t;
  }
  TWYVExprToken* Bin(TWYVTokenOperator Op, TWYVExprToken* L, TWYVExprToken* R, int32_t DataType = tcBoolean) {
    TWYVExprToken* t = Node(ttBINARY, Op, DataType);
    t->SetLeftToken(L);
    t->SetRightToken(R);
    return t;
  }

 private:
  std::vector<std::unique_ptr<TWYVExprToken>> FNodes;
};

// Processor time, not wall time: the machine may be shared with other work.
double NanosPerRow(std::clock_t Elapsed, int64_t Rows) {
  return double(Elapsed) * (1e9 / double(CLOCKS_PER_SEC)) / double(Rows);
}

// The anchor's time per row: the best of three passes (the evaluator's
// figure is likewise its best pass).
template <typename Pass>
double BestOf(Pass&& RunPass, int64_t Rows) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const std::clock_t start = std::clock();
    RunPass();
    const double t = NanosPerRow(std::clock() - start, Rows);
    if (i == 0 || t < best) best = t;
  }
  return best;
}

// The figure per row, its anchor, their ratio and the allocations per
// evaluation, as counters beside the benchmark's own time.
void Report(benchmark::State& State, double Anchor, double PerRow, int64_t Evaluations, uint64_t Allocations) {
  if (Evaluations == 0) return;
  const double perRow = PerRow;
  State.counters["ns_row"] = perRow;
  State.counters["anchor_ns_row"] = Anchor;
  State.counters["ratio"] = Anchor > 0 ? perRow / Anchor : 0;
  State.counters["allocs_per_eval"] = double(Allocations) / double(Evaluations);
}

// a > 10 AND a < 900000 AND (c LIKE 'ab%' OR b * 2 + 1 = 7) AND NOT (a = b)
bool HandWritten(int32_t A, int32_t B, const std::u16string& C) {
  return A > 10 && A < 900000 && (C.starts_with(u"ab") || B * 2 + 1 == 7) && !(A == B);
}

void BM_WhereCondition(benchmark::State& State) {
  const TRows& rows = Rows();
  // The anchor, over the same rows.
  int64_t anchorHits = 0;
  const double anchor = BestOf([&] {
    anchorHits = 0;
    for (int32_t i = 0; i < RowCount; ++i) anchorHits += HandWritten(rows.A[i], rows.B[i], rows.C[i]);
    benchmark::DoNotOptimize(anchorHits);
  }, RowCount);

  TTree t;
  TWYVExprToken* a = t.Node(ttCOLUMNREF, toNONE, tcInteger);
  TWYVExprToken* b = t.Node(ttCOLUMNREF, toNONE, tcInteger);
  TWYVExprToken* c = t.Node(ttCOLUMNREF, toNONE, tcCharacter, 20);
  TWYVExprToken* like = t.Node(ttEXTBINARY, toLIKE, tcBoolean);
  like->AddArgument(c);
  like->AddArgument(t.Const(tcCharacter, u"ab%"));
  TWYVExprToken* arithmetic = t.Bin(toADD, t.Bin(toMUL, b, t.Const(tcInteger, u"2"), tcInteger),
                                    t.Const(tcInteger, u"1"), tcInteger);
  TWYVExprToken* equal = t.Bin(toEQ, arithmetic, t.Const(tcInteger, u"7"));
  TWYVExprToken* range = t.Bin(toAND, t.Bin(toGT, a, t.Const(tcInteger, u"10")), t.Bin(toLT, a, t.Const(tcInteger, u"900000")));
  TWYVExprToken* notSame = t.Node(ttUNARY, toNOT, tcBoolean);
  notSame->SetLeftToken(t.Bin(toEQ, a, b));
  TWYVExprToken* root = t.Bin(toAND, t.Bin(toAND, range, t.Bin(toOR, like, equal)), notSame);

  TWYVExprEvaluator evaluator(csUnicode, true);
  evaluator.Initialize(root);
  evaluator.Evaluate(a);
  evaluator.Evaluate(b);
  evaluator.Evaluate(c);
  TWYVValue& va = *a->Value();
  TWYVValue& vb = *b->Value();
  TWYVValue& vc = *c->Value();
  int64_t hits = 0;
  uint64_t allocations = 0;
  int64_t evaluations = 0;
  double best = 0;
  for (auto _ : State) {
    hits = 0;
    const uint64_t before = g_Allocations.load();
    const std::clock_t begin = std::clock();
    for (int32_t i = 0; i < RowCount; ++i) {
      // Loading the row, as a cursor fills its row values: raw writes of
      // values of the columns' own types.
      va.SetNullFlag(false);
      va.SetIntegerValue(rows.A[i]);
      vb.SetNullFlag(false);
      vb.SetIntegerValue(rows.B[i]);
      vc.SetNullFlag(false);
      vc.SetUnicodeStringValue(rows.C[i]);
      evaluator.Evaluate(root);
      hits += root->Value()->GetBooleanValue();
    }
    const double pass = NanosPerRow(std::clock() - begin, RowCount);
    if (best == 0 || pass < best) best = pass;
    allocations += g_Allocations.load() - before;
    evaluations += RowCount;
  }
  if (hits != anchorHits) State.SkipWithError("the evaluator and the anchor disagree");
  Report(State, anchor, best, evaluations, allocations);
  evaluator.Reset(root);
}

// IN over 1,000 constants against std::binary_search.
void BM_InConstants(benchmark::State& State) {
  std::vector<int32_t> constants;
  for (int32_t i = 0; i < 1000; ++i) constants.push_back(i * 997 % 100000);
  std::vector<int32_t> sorted = constants;
  std::sort(sorted.begin(), sorted.end());
  const TRows& rows = Rows();

  int64_t anchorHits = 0;
  const double anchor = BestOf([&] {
    anchorHits = 0;
    for (int32_t i = 0; i < Probes; ++i)
      anchorHits += std::binary_search(sorted.begin(), sorted.end(), rows.A[i] % 100000);
    benchmark::DoNotOptimize(anchorHits);
  }, Probes);

  TTree t;
  TWYVExprToken* column = t.Node(ttCOLUMNREF, toNONE, tcInteger);
  TWYVExprToken* in = t.Node(ttEXTBINARY, toIN, tcBoolean);
  in->AddArgument(column);
  for (int32_t v : constants) in->AddArgument(t.Const(tcInteger, IntegerToString(v)));
  TWYVExprEvaluator evaluator(csUnicode, true);
  evaluator.Initialize(in);
  evaluator.Evaluate(column);
  TWYVValue& value = *column->Value();
  int64_t hits = 0;
  uint64_t allocations = 0;
  int64_t evaluations = 0;
  double best = 0;
  for (auto _ : State) {
    hits = 0;
    const uint64_t before = g_Allocations.load();
    const std::clock_t begin = std::clock();
    for (int32_t i = 0; i < Probes; ++i) {
      value.SetNullFlag(false);
      value.SetIntegerValue(rows.A[i] % 100000);
      evaluator.Evaluate(in);
      hits += in->Value()->GetBooleanValue();
    }
    const double pass = NanosPerRow(std::clock() - begin, RowCount);
    if (best == 0 || pass < best) best = pass;
    allocations += g_Allocations.load() - before;
    evaluations += Probes;
  }
  if (hits != anchorHits) State.SkipWithError("the evaluator and the anchor disagree");
  Report(State, anchor, best, evaluations, allocations);
  evaluator.Reset(in);
}

}  // namespace

BENCHMARK(BM_WhereCondition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InConstants)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
