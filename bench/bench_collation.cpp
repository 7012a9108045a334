// Key comparison under collations: the code-unit order of locale 0, a
// locale's ICU collator, and the folding path of a case-insensitive collation
// that keeps width and kana distinctions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/foundation/text/wyvcollation.h"

namespace {

// Stems repeat every 8 keys and the run of x every 5, so the texts repeat after 40. Key 9 is
// "Mueller xxxx" plus two trailing spaces.
std::vector<std::u16string> Keys() {
  std::vector<std::u16string> keys;
  const std::u16string stems[] = {u"M\u00FCller", u"Mueller", u"Smith", u"smith", u"\u00C9lodie", u"Elodie",
                                  u"van der Berg", u"Vandenberg"};
  for (int i = 0; i < 256; ++i) keys.push_back(stems[i % 8] + u" " + std::u16string(size_t(i % 5), u'x') + u"  ");
  return keys;
}

void CompareUnder(benchmark::State& State, int32_t Collation) {
  const auto keys = Keys();
  size_t i = 0;
  for (auto _ : State) {
    const auto& a = keys[i % keys.size()];
    // Strides through the keys out of step with a: key 0 meets 3, key 1 meets 10. The two indexes
    // always differ by an odd number, so the stems are never the same and no key meets its own
    // text.
    const auto& b = keys[(i * 7 + 3) % keys.size()];
    benchmark::DoNotOptimize(wyv::CompareBufferWithCollation(Collation, a.data(), int32_t(a.size()), false, 0,
                                                             int32_t(b.size()), b.data()));
    ++i;
  }
}

void BM_CompareLocale0(benchmark::State& s) { CompareUnder(s, 0); }
// clCaseInsensitive is a bit number, so it is shifted into a mask and combined with the locale.
void BM_CompareLocale0CI(benchmark::State& s) { CompareUnder(s, 1 << wyv::clCaseInsensitive); }
void BM_CompareENU(benchmark::State& s) { CompareUnder(s, 0x409); }
void BM_CompareENU_CI(benchmark::State& s) { CompareUnder(s, 0x409 | (1 << wyv::clCaseInsensitive)); }
// 0xD is binary 1101: it sets the case bit and the second and third bits above it, leaving the one
// directly above clear.
void BM_CompareENU_CI_KI_WI(benchmark::State& s) { CompareUnder(s, 0x409 | (0xD << wyv::clCaseInsensitive)); }
void BM_CompareDEP_AI(benchmark::State& s) { CompareUnder(s, 0x10407 | (1 << wyv::clAccentInsensitive)); }

// One fixed pair, differing in case, in a letter near the end and in trailing spaces.
void BM_CompareAnsiENU(benchmark::State& State) {
  const std::string a = "Smith, John  ", b = "smith, Joan";
  for (auto _ : State)
    benchmark::DoNotOptimize(wyv::CompareAnsiWithCollation(0x409, a.data(), int32_t(a.size()), false, 0,
                                                            int32_t(b.size()), b.data()));
}

}  // namespace

BENCHMARK(BM_CompareLocale0);
BENCHMARK(BM_CompareLocale0CI);
BENCHMARK(BM_CompareENU);
BENCHMARK(BM_CompareENU_CI);
BENCHMARK(BM_CompareENU_CI_KI_WI);
BENCHMARK(BM_CompareDEP_AI);
BENCHMARK(BM_CompareAnsiENU);
BENCHMARK_MAIN();
