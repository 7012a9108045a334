// The heap a compile takes, measured by the sanitizer's allocation hooks,
// for the fuzz targets that compile SQL text: each compile's peak above
// what was in use when it began must stay within 100 bytes per code unit of
// its text plus 4 MiB (what the compile's memory budget promises,
// wyvcompiledexpr.h); a compile above it prints its peak and the budget,
// then traps. The largest peaks are reported after libFuzzer's final stats
// (when the program exits). Header-only, for fuzz/ alone.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace wyv::fuzz {

// What a heap block costs beyond its bytes (the allocator's header).
inline constexpr int64_t CompileBlockOverhead = 16;
inline constexpr int64_t CompilePeakBase = int64_t(4) << 20;
inline constexpr int64_t CompilePeakPerTextUnit = 100;

struct TCompileHeap {
  int64_t InUse = 0;
  int64_t Peak = 0;
  // The largest peak seen, absolute and per code unit above the base.
  int64_t LargestPeak = 0;
  int64_t LargestPeakText = 0;
  double LargestPerUnit = 0;
  int64_t Compiles = 0;
  bool Installed = false;
  ~TCompileHeap() {
    if (Compiles == 0) return;
    std::fprintf(stderr, "stat::compiles_measured: %lld\n", static_cast<long long>(Compiles));
    std::fprintf(stderr, "stat::compile_peak_max_bytes: %lld (text %lld code units)\n",
                 static_cast<long long>(LargestPeak), static_cast<long long>(LargestPeakText));
    std::fprintf(stderr, "stat::compile_peak_max_bytes_per_unit_above_base: %.1f\n", LargestPerUnit);
  }
};

inline TCompileHeap& CompileHeap() {
  static TCompileHeap heap;
  return heap;
}

inline void CompileHeapMalloc(const volatile void*, size_t Size) {
  TCompileHeap& heap = CompileHeap();
  heap.InUse += int64_t(Size) + CompileBlockOverhead;
  if (heap.InUse > heap.Peak) heap.Peak = heap.InUse;
}

inline void CompileHeapFree(const volatile void* Block) {
  if (Block == nullptr) return;
  CompileHeap().InUse -= int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(Block))) + CompileBlockOverhead;
}

// Measures the heap that Compile takes for a text of TextUnits code units;
// traps when its peak passes the promise.
template <typename TCompile>
void MeasureCompile(size_t TextUnits, TCompile&& Compile) {
  TCompileHeap& heap = CompileHeap();
  if (!heap.Installed) {
    heap.Installed = true;
    __sanitizer_install_malloc_and_free_hooks(CompileHeapMalloc, CompileHeapFree);
  }
  const int64_t start = heap.InUse;
  heap.Peak = start;
  struct TAtEnd {
    TCompileHeap& Heap;
    int64_t Start;
    size_t Units;
    ~TAtEnd() {
      const int64_t peak = Heap.Peak - Start;
      ++Heap.Compiles;
      const double perUnit = Units > 0 ? double(peak - CompilePeakBase) / double(Units) : 0;
      if (peak > Heap.LargestPeak) {
        Heap.LargestPeak = peak;
        Heap.LargestPeakText = int64_t(Units);
      }
      if (perUnit > Heap.LargestPerUnit) Heap.LargestPerUnit = perUnit;
      const int64_t budget = CompilePeakBase + CompilePeakPerTextUnit * int64_t(Units);
      if (peak > budget) {
        // The crash report says which budget the input broke, and by how much.
        std::fprintf(stderr, "compile peak %lld bytes above the budget of %lld bytes (text %lld code units)\n",
                     static_cast<long long>(peak), static_cast<long long>(budget), static_cast<long long>(Units));
        __builtin_trap();
      }
    }
  } atEnd{heap, start, TextUnits};
  Compile();
}

}  // namespace wyv::fuzz
