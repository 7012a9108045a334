// Speed of LIKE matching (typical and hostile patterns, collation 0 and a
// case-insensitive locale), word extraction, and the SQL scanner's query copy.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvwords.h"

using namespace wyv;

namespace {

// clCaseInsensitive is a bit number, not a mask, so it is shifted before being joined to locale
// 0x409 (US English).
constexpr int32_t ENU_CI = 0x409 | (1 << clCaseInsensitive);

void BM_LikePrefix(benchmark::State& state) {
  const std::u16string text = u"Customer account number 1234567890";
  for (auto _ : state) benchmark::DoNotOptimize(MatchLikePattern(0, text, u"Customer%", u'%', u'_', 0));
}
BENCHMARK(BM_LikePrefix);

void BM_LikeInfix(benchmark::State& state) {
  const std::u16string text = u"Customer account number 1234567890";
  // The text ends in "890", so "89_" matches only at its very end, with "_" taking the final 0.
  for (auto _ : state) benchmark::DoNotOptimize(MatchLikePattern(0, text, u"%number%89_", u'%', u'_', 0));
}
BENCHMARK(BM_LikeInfix);

void BM_LikeInfixLocale(benchmark::State& state) {
  const std::u16string text = u"Customer account number 1234567890";
  // The upper-case NUMBER finds the text's "number" only because the collation ignores case.
  for (auto _ : state) benchmark::DoNotOptimize(MatchLikePattern(ENU_CI, text, u"%NUMBER%89_", u'%', u'_', 0));
}
BENCHMARK(BM_LikeInfixLocale);

// Text length n against '%a%a%a%a%a%b': grows linearly with n.
void BM_LikeHostile(benchmark::State& state) {
  // With no 'b' in the text the match must fail, which no early success can shorten.
  const std::u16string text(size_t(state.range(0)), u'a');
  for (auto _ : state) benchmark::DoNotOptimize(MatchLikePattern(0, text, u"%a%a%a%a%a%b", u'%', u'_', 0));
  state.SetComplexityN(state.range(0));
}
// Lengths run 256, 1024, 4096, 16384, 65536; Complexity() fits a growth curve using the N set in
// each run.
BENCHMARK(BM_LikeHostile)->RangeMultiplier(4)->Range(256, 65536)->Complexity();

void BM_ExtractWords(benchmark::State& state) {
  std::u16string text;
  for (int i = 0; i < 100; ++i) text += u"The quick brown fox jumps over the lazy dog, isn't it? ";
  std::u16string word;
  for (auto _ : state) {
    // Position and list start afresh in each iteration, so building the list is timed too.
    int32_t pos = 1;
    TWYVWordList list(1 << clCaseInsensitive);
    for (;;) {
      ExtractNextWord(list.Collation(), text, pos, word, false);
      // An empty word marks the end of the text and is the only way out of this loop.
      if (word.empty()) break;
      list.Add(word);
    }
    benchmark::DoNotOptimize(list.NumWords());
  }
}
BENCHMARK(BM_ExtractWords);

void BM_ScanQuery(benchmark::State& state) {
  std::u16string sql;
  // The closing line break ends the "--" comment; without it the first repeat's comment would
  // swallow the other 49.
  for (int i = 0; i < 50; ++i) sql += u"SELECT a, 'x:y' FROM t /* c */ WHERE a = :p AND b = :q -- line\r\n";
  std::u16string out;
  for (auto _ : state) {
    int32_t pos = 1;
    ScanSQLStatement(sql, pos, out, false, false, true, u';', false, nullptr);
    benchmark::DoNotOptimize(out.size());
  }
  // Each char16_t takes two bytes, hence the doubling.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sql.size() * 2));
}
BENCHMARK(BM_ScanQuery);

}  // namespace

BENCHMARK_MAIN();
