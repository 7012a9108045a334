// Name look-ups (SameTextCaseInsensitive), case mapping and comma text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringslist.h"

using namespace wyv;

namespace {

// The operands differ in case and in length (20 and 22 units, b ending in two blanks), so neither
// a raw compare nor a plain length test answers for them.
void BM_SameTextCaseInsensitiveEqual(benchmark::State& State) {
  const std::u16string a = u"CUSTOMER_ORDER_LINES", b = u"customer_order_lines  ";
  for (auto _ : State) benchmark::DoNotOptimize(SameTextCaseInsensitive(a, b));
}

// A name searched in a table of 200 names, as a catalog look-up does.
void BM_SameTextCaseInsensitiveLookup(benchmark::State& State) {
  std::vector<std::u16string> names;
  // The letter repeats after 26 names, so Column_Z_name first comes at i = 25. Each name has the
  // 13 units of the wanted one and differs from it in case, so length rules out none.
  for (int i = 0; i < 200; ++i) names.push_back(u"Column_" + std::u16string(1, char16_t(u'A' + i % 26)) + u"_name");
  const std::u16string wanted = u"column_z_NAME";
  for (auto _ : State) {
    int found = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      if (SameTextCaseInsensitive(names[i], wanted)) {
        found = int(i);
        // Ends the search at the first match, index 25: a pass costs 26 compares, not 200.
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_MapUpperCase(benchmark::State& State) {
  const std::u16string text(4096, u'q');
  for (auto _ : State) benchmark::DoNotOptimize(MapUpperCase(text));
  // Two bytes for each of the 4096 UTF-16 units.
  State.SetBytesProcessed(int64_t(State.iterations()) * 4096 * 2);
}

void BM_CommaTextRoundTrip(benchmark::State& State) {
  TWYVStringsList l;
  for (int i = 0; i < 1000; ++i) l.Add(u"item \"" + std::u16string(1, char16_t(u'a' + i % 26)) + u"\", more");
  for (auto _ : State) {
    // A fresh list for each pass, so its construction and release are timed along with the writing
    // and parsing of the text.
    TWYVStringsList m;
    m.SetCommaText(l.GetCommaText());
    benchmark::DoNotOptimize(m.Count());
  }
}

}  // namespace

BENCHMARK(BM_SameTextCaseInsensitiveEqual);
BENCHMARK(BM_SameTextCaseInsensitiveLookup);
BENCHMARK(BM_MapUpperCase);
BENCHMARK(BM_CommaTextRoundTrip);

BENCHMARK_MAIN();
