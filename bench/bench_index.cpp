// Searching one full 4,096-byte index page, against std::lower_bound over
// the same keys in a std::vector in the same run: Integer keys of a primary
// key (453 per page) and VarChar(20) keys of a plain index in a Unicode page
// (77 per page). The page search prepares the search values and bisects
// over the slots in place; the text anchor compares with the same collation
// routine (locale 0), a second one with std::u16string's operator<. Every
// loop chains its searches (the next target depends on the position found),
// as a tree descent does, so both sides are measured as the time of one
// search rather than of many overlapped ones. After the runs, the ratios
// page / anchor of the CPU times are printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/wyvcollation.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvtype.h"
#include "engine/foundation/wyvvalue.h"
#include "engine/local/storage/wyvindexkey.h"
#include "engine/local/storage/wyvindexkeyvalues.h"
#include "engine/local/storage/wyvindexpage.h"

using namespace wyv;

namespace {

constexpr int32_t kPageSize = 4096;
constexpr size_t kTargets = 1024;

class BenchOwner : public TWYVIndexPageOwner {
 public:
  explicit BenchOwner(const TWYVIndexKeyDef& Index) : FIndex(Index) {}
  const TWYVIndexKeyDef& GetActiveIndex() override { return FIndex; }
  int32_t GetBufferSize() override { return kPageSize; }
  void IncExternalKeys() override {}
  void DecExternalKeys() override {}
  void IncInternalKeys() override {}
  void DecInternalKeys() override {}
  [[noreturn]] void RaiseCorruptError(std::u16string_view Msg) override {
    RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"table", u"B", Msg});
  }

 private:
  const TWYVIndexKeyDef& FIndex;
};

TWYVIndexKeyColumnDef Column(int32_t DataType, int32_t Length) {
  TWYVIndexKeyColumnDef c;
  c.DataType = DataType;
  c.Length = Length;
  return c;
}

// A full external page of Index with keys made by MakeKey(i), i = 0, 1, ...
struct FullPage {
  template <typename MakeKey>
  FullPage(std::unique_ptr<TWYVIndexKeyDef> Def, MakeKey Make)
      : Index(std::move(Def)),
        Owner(*Index),
        Buffer(size_t(TWYVIndexPage::RequiredCapacity(kPageSize, *Index)), 0),
        Page(Owner, Buffer),
        Key(*Index) {
    Page.Initialize();
    TWYVContainedIndexKeyValues values(*Index);
    for (int32_t i = 0; Page.TotalPageSize() + Page.KeyStreamSize() + Page.RowStreamSize() <= kPageSize; ++i) {
      Make(*values.Items(0), i);
      values.SetRowID(i + 1);
      Page.InsertKey(values, i + 1, Key);
    }
  }
  std::unique_ptr<TWYVIndexKeyDef> Index;
  BenchOwner Owner;
  std::vector<uint8_t> Buffer;
  TWYVIndexPage Page;
  TWYVIndexKey Key;
};

std::u16string TextKey(int32_t I) {
  std::u16string s = u"customer-";
  const std::u16string digits = u"0123456789";
  for (int32_t d = 100000; d > 0; d /= 10) s += digits[size_t(I / d % 10)];
  return s;
}

// Targets over the key range and just outside it, present and absent.
std::vector<int32_t> Targets(int32_t KeyCount) {
  std::mt19937 rng(42);
  std::vector<int32_t> out(kTargets);
  for (int32_t& t : out) t = int32_t(rng() % uint32_t(2 * KeyCount + 2)) - 1;
  return out;
}

FullPage& IntegerPage() {
  static FullPage page(std::make_unique<TWYVIndexKeyDef>(1, u"PK", itPrimaryKey, std::vector{Column(tcInteger, 0)}),
                       [](TWYVValue& V, int32_t I) { V.AsInteger(2 * I); });
  return page;
}

FullPage& TextPage() {
  static FullPage page(
      std::make_unique<TWYVIndexKeyDef>(1, u"IX", itPlain, std::vector{Column(tcCharacter, 20)}),
      [](TWYVValue& V, int32_t I) { V.AsString(TextKey(2 * I)); });
  return page;
}

void BM_PageSearchInteger(benchmark::State& State) {
  FullPage& page = IntegerPage();
  const std::vector<int32_t> targets = Targets(page.Page.KeyCount());
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> values;
  for (int32_t t : targets) {
    values.push_back(std::make_unique<TWYVContainedIndexKeyValues>(*page.Index));
    values.back()->Items(0)->AsInteger(t);
  }
  size_t i = 0;
  for (auto _ : State) {
    page.Page.SearchPartial(*values[i % kTargets], 0, false, page.Key, false);
    i += 1 + size_t(page.Key.KeyIndex() & 1);
  }
  benchmark::DoNotOptimize(i);
  State.counters["keys"] = page.Page.KeyCount();
}
BENCHMARK(BM_PageSearchInteger);

void BM_LowerBoundInteger(benchmark::State& State) {
  const int32_t count = IntegerPage().Page.KeyCount();
  std::vector<int32_t> keys(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) keys[size_t(i)] = 2 * i;
  const std::vector<int32_t> targets = Targets(count);
  size_t i = 0;
  for (auto _ : State) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), targets[i % kTargets]);
    i += 1 + size_t((it - keys.begin()) & 1);
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LowerBoundInteger);

void BM_PageSearchVarChar(benchmark::State& State) {
  FullPage& page = TextPage();
  const std::vector<int32_t> targets = Targets(page.Page.KeyCount());
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> values;
  for (int32_t t : targets) {
    values.push_back(std::make_unique<TWYVContainedIndexKeyValues>(*page.Index));
    values.back()->Items(0)->AsString(TextKey(std::max(t, 0)));
  }
  size_t i = 0;
  for (auto _ : State) {
    page.Page.SearchPartial(*values[i % kTargets], 0, false, page.Key, false);
    i += 1 + size_t(page.Key.KeyIndex() & 1);
  }
  benchmark::DoNotOptimize(i);
  State.counters["keys"] = page.Page.KeyCount();
}
BENCHMARK(BM_PageSearchVarChar);

std::vector<std::u16string> TextKeys() {
  const int32_t count = TextPage().Page.KeyCount();
  std::vector<std::u16string> keys;
  for (int32_t i = 0; i < count; ++i) keys.push_back(TextKey(2 * i));
  return keys;
}

void BM_LowerBoundVarChar(benchmark::State& State) {
  const std::vector<std::u16string> keys = TextKeys();
  std::vector<std::u16string> targets;
  for (int32_t t : Targets(int32_t(keys.size()))) targets.push_back(TextKey(std::max(t, 0)));
  size_t i = 0;
  for (auto _ : State) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), targets[i % kTargets],
                                     [](const std::u16string& A, const std::u16string& B) {
                                       return CompareWithCollation(0, A, B, false, 0) < 0;
                                     });
    i += 1 + size_t((it - keys.begin()) & 1);
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LowerBoundVarChar);

void BM_LowerBoundVarCharCodeUnits(benchmark::State& State) {
  const std::vector<std::u16string> keys = TextKeys();
  std::vector<std::u16string> targets;
  for (int32_t t : Targets(int32_t(keys.size()))) targets.push_back(TextKey(std::max(t, 0)));
  size_t i = 0;
  for (auto _ : State) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), targets[i % kTargets]);
    i += 1 + size_t((it - keys.begin()) & 1);
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LowerBoundVarCharCodeUnits);

// Keeps each run's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* pairs[][2] = {{"BM_PageSearchInteger", "BM_LowerBoundInteger"},
                            {"BM_PageSearchVarChar", "BM_LowerBoundVarChar"},
                            {"BM_PageSearchVarChar", "BM_LowerBoundVarCharCodeUnits"}};
  std::printf("\nPage search against std::lower_bound (same run):\n");
  for (const auto& p : pairs) {
    auto a = reporter.Times.find(p[0]), b = reporter.Times.find(p[1]);
    if (a == reporter.Times.end() || b == reporter.Times.end() || b->second <= 0) continue;
    std::printf("  %-22s %8.1f ns  %-30s %8.1f ns  ratio %.2f (CPU time)\n", p[0], a->second, p[1], b->second,
                a->second / b->second);
  }
  benchmark::Shutdown();
  return 0;
}
