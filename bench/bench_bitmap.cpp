// Sparse bitmap set operations and run searches over 10 million row numbers
// with 1% and 50% of the bits set (argument: percent set).
#include <benchmark/benchmark.h>

#include <random>

#include "engine/foundation/streams/wyvsparsebitmap.h"

using namespace wyv;

namespace {

constexpr int32_t kBits = 10'000'000;

// The seed is fixed, so every run gets the same bits. A draw from 0 to 99 is compared with
// Percent: 1 sets a row only when the draw is 0, 50 when it is 0 to 49. Rows count from 1 to kBits
// inclusive.
void FillRandom(TWYVSparseBitmap& B, int Percent, uint32_t Seed) {
  std::mt19937 rng(Seed);
  B.SetBitCount(kBits);
  for (int32_t v = 1; v <= kBits; ++v) {
    if (int(rng() % 100) < Percent) B.SetBit(v);
  }
}

void BM_SparseAndBits(benchmark::State& State) {
  TWYVSparseBitmap a, b;
  FillRandom(a, int(State.range(0)), 1);
  FillRandom(b, int(State.range(0)), 2);
  TWYVSparseBitmap work;
  for (auto _ : State) {
    State.PauseTiming();
    // AndBits narrows work in place, so each pass needs a fresh copy of a, made off the clock;
    // without it the second pass would start from an already reduced bitmap.
    work.Assign(a);
    State.ResumeTiming();
    work.AndBits(b);
    benchmark::DoNotOptimize(work);
  }
  State.counters["set"] = a.TotalBitsSet();
}

void BM_SparseOrBits(benchmark::State& State) {
  TWYVSparseBitmap a, b;
  FillRandom(a, int(State.range(0)), 1);
  FillRandom(b, int(State.range(0)), 2);
  TWYVSparseBitmap work;
  for (auto _ : State) {
    State.PauseTiming();
    work.Assign(a);
    State.ResumeTiming();
    work.OrBits(b);
    benchmark::DoNotOptimize(work);
  }
}

void BM_SparseNotBits(benchmark::State& State) {
  TWYVSparseBitmap a;
  FillRandom(a, int(State.range(0)), 1);
  // Nothing is reset between passes, so they alternate between the pattern and its complement:
  // with 1% set, every second pass starts from about 99%.
  for (auto _ : State) a.NotBits();
}

// Walks every run of set bits: NextBitSet to a run's start, NextBitsSet for its length.
void BM_SparseRunWalk(benchmark::State& State) {
  TWYVSparseBitmap a;
  FillRandom(a, int(State.range(0)), 1);
  for (auto _ : State) {
    int64_t runs = 0;
    for (int32_t v = 0; a.NextBitSet(v);) {
      // Counting begins at the row after the argument, hence v - 1. For a run of rows 5 to 8, v is
      // 5, n is 4 and v moves to 8, so the next search starts past the run.
      const int32_t n = a.NextBitsSet(v - 1, INT32_MAX);
      v += n - 1;
      ++runs;
    }
    benchmark::DoNotOptimize(runs);
  }
}

void BM_SparseNextBitSetScan(benchmark::State& State) {
  TWYVSparseBitmap a;
  FillRandom(a, int(State.range(0)), 1);
  for (auto _ : State) {
    int64_t n = 0;
    for (int32_t v = 0; a.NextBitSet(v);) ++n;
    benchmark::DoNotOptimize(n);
  }
}

// Read-ahead: run lengths of up to 64 rows from every 1,000th row.
void BM_SparseNextBitsSetReadAhead(benchmark::State& State) {
  TWYVSparseBitmap a;
  FillRandom(a, int(State.range(0)), 1);
  for (auto _ : State) {
    int64_t total = 0;
    // 10,000 calls per pass, the first starting at row 1.
    for (int32_t v = 0; v < kBits; v += 1000) total += a.NextBitsSet(v, 64);
    benchmark::DoNotOptimize(total);
  }
}

}  // namespace

BENCHMARK(BM_SparseAndBits)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseOrBits)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseNotBits)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseRunWalk)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseNextBitSetScan)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseNextBitsSetReadAhead)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
