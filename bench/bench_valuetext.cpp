// Speed of the canonical text forms of values, both ways, beside the bare
// standard-library conversions for floats.
#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <vector>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"

using namespace wyv;

namespace {

std::vector<double> Doubles() {
  // The fixed seed gives every caller the same 1024 numbers, so the canonical formatter and
  // std::to_chars are timed on equal input.
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  // A power of two, so that the callers can wrap their index with & 1023: after 1023 comes 1024 &
  // 1023 = 0.
  std::vector<double> v(1024);
  for (double& d : v) d = dist(gen);
  return v;
}

void BM_FloatToCanonicalString(benchmark::State& state) {
  auto values = Doubles();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(FloatToCanonicalString(values[i++ & 1023]));
}
BENCHMARK(BM_FloatToCanonicalString);

void BM_StdToChars(benchmark::State& state) {
  auto values = Doubles();
  size_t i = 0;
  // Room enough for any double: the shortest round-trip form takes at most 24 characters, as in
  // -2.2250738585072014e-308.
  char buf[32];
  for (auto _ : state) benchmark::DoNotOptimize(std::to_chars(buf, buf + 32, values[i++ & 1023]));
}
BENCHMARK(BM_StdToChars);

void BM_StringToFloat(benchmark::State& state) {
  std::vector<std::u16string> texts;
  // The texts are made before the timed loop, so only the parsing counts.
  for (double d : Doubles()) texts.push_back(FloatToCanonicalString(d));
  size_t i = 0;
  double v;
  for (auto _ : state) benchmark::DoNotOptimize(StringToFloat(texts[i++ & 1023], v));
}
BENCHMARK(BM_StringToFloat);

void BM_TimestampText(benchmark::State& state) {
  int64_t ts = DateToTimestamp(738000) + 45296789;
  int64_t back;
  for (auto _ : state) {
    // Formatting and parsing are timed as one figure, with the text built anew on each pass.
    std::u16string text = TimestampToString(ts, true);
    benchmark::DoNotOptimize(StringToTimestamp(text, back));
  }
}
BENCHMARK(BM_TimestampText);

void BM_DecimalText(benchmark::State& state) {
  Currency c = Currency::FromRaw(123456789), back;
  for (auto _ : state) {
    std::u16string text = DecimalToString(2, c);
    benchmark::DoNotOptimize(StringToDecimal(text, back));
  }
}
BENCHMARK(BM_DecimalText);

void BM_DayTimeIntervalText(benchmark::State& state) {
  int64_t back;
  for (auto _ : state) {
    // Both calls get the same 248, so the text is parsed under the same setting it was written
    // with.
    std::u16string text = DayTimeIntervalToString(248, 93784005);
    benchmark::DoNotOptimize(StringToDayTimeInterval(text, 248, back));
  }
}
BENCHMARK(BM_DayTimeIntervalText);

}  // namespace

BENCHMARK_MAIN();
