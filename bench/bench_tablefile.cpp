// The table-file buffer cache: a cache hit against a std::unordered_map
// lookup of the same numbers (and the allocations per hit), and a cold
// 64 MiB sequential read through the cache's read-ahead against a pread
// loop of runs of the same size into as much distinct memory as the cache
// fills. Prints each anchor's time from the same run and the ratio.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "platform/wyvfiles.h"
#include "tests/storage/plaintablefile.h"

#include "engine/foundation/wyvcommon.h"

// Counts allocations, to show that a hit allocates nothing. The replaced
// operators pair malloc with free, which GCC cannot see across inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
static std::atomic<int64_t> gAllocations{0};
void* operator new(size_t Size) {
  ++gAllocations;
  if (void* p = malloc(Size == 0 ? 1 : Size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { free(P); }
void operator delete(void* P, size_t) noexcept { free(P); }

using namespace wyv;

namespace {

constexpr int32_t kBufferSize = 4096;
constexpr int32_t kHeaderArea = 16384;
constexpr int32_t kBuffers = 16384;  // 64 MiB
constexpr int32_t kCacheBuffers = 64;  // the cache's budget

// The table file on disk, in the folder given, with buffers of one size.
class Owner : public plainstorage::TPlainOwnTableFileOwner<plainstorage::TPlainTable, TWYVOSFileManager> {
 public:
  explicit Owner(std::u16string Path) : TPlainOwnTableFileOwner(std::move(Path)) {
    plainstorage::TPlainTable& t = PlainTable();
    t.FName = u"bench";
    t.FRowsetRowSize = kBufferSize;
    t.FIndexPageSize = kBufferSize;
    t.FBlobBlockSize = kBufferSize;
    t.FPublishBlockSize = kBufferSize;
  }
};

class File : public TWYVTableFileManager {
 public:
  explicit File(Owner* O) : TWYVTableFileManager(O) {}
  std::u16string GetDefaultFileExtension() override { return u".WYVTbl"; }
  int32_t GetAvailableHeaderSize() override { return kHeaderArea; }
  std::u16string GetBufferName() override { return u"row"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TWYVTableFileBuffer>(this);
  }
  int32_t GetMaxBufferCount() override { return kCacheBuffers; }  // the rows floor: read-ahead of 16
  int32_t GetBufferSize() override { return kBufferSize; }
  int32_t GetBufferStreamSize() override { return kBufferSize; }
};

// One 64 MiB table file for every benchmark of the run.
struct Fixture {
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wyvbench.XXXXXX").string();
    Dir = mkdtemp(pattern.data());
    owner = std::make_unique<Owner>(FromUtf8(Dir));
    File f(owner.get());
    f.CreateAndOpen();
    for (int32_t n = 1; n <= kBuffers; ++n) {
      bool changes = false;
      TWYVTableFileBuffer* b = f.GetBuffer(n, false, 0, 0, changes);
      b->BufferStream().Memory()[8] = uint8_t(n);
      b->SetModified(true);
      f.PutBuffer(b);
      if (n % 256 == 0) {
        f.WriteHeader(false);
        f.TrimCache(false);
      }
    }
    f.WriteHeader(false);
    Path = Dir + "/bench.WYVTbl";
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::string Dir;
  std::string Path;
  std::unique_ptr<Owner> owner;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// Drops the file's pages from the system's cache (they are synced first,
// as only clean pages can go), so that the next read comes from the device.
void DropPageCache(const std::string& Path) {
  int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

void BM_CacheHit(benchmark::State& State) {
  File f(Shared().owner.get());
  f.Open();
  bool changes = false;
  for (int32_t n = 1; n <= 64; ++n) f.PutBuffer(f.GetBuffer(n, false, 0, 0, changes));
  int32_t n = 0;
  const int64_t before = gAllocations.load();
  for (auto _ : State) {
    n = (n & 63) + 1;
    TWYVTableFileBuffer* b = f.GetBuffer(n, false, 0, 0, changes);
    benchmark::DoNotOptimize(b);
    f.PutBuffer(b);
  }
  State.counters["allocs_per_op"] =
      benchmark::Counter(double(gAllocations.load() - before) / double(std::max<int64_t>(1, State.iterations())));
}

void BM_UnorderedMapLookup(benchmark::State& State) {
  std::unordered_map<int32_t, void*> map;
  std::vector<int> objects(64);
  for (int32_t n = 1; n <= 64; ++n) map[n] = &objects[size_t(n - 1)];
  int32_t n = 0;
  for (auto _ : State) {
    n = (n & 63) + 1;
    auto it = map.find(n);
    benchmark::DoNotOptimize(it->second);
  }
}

// Context only: the same map keyed through the cache's HashInteger mix.
struct MixHash {
  size_t operator()(int32_t Value) const noexcept { return HashInteger(uint32_t(Value)); }
};
void BM_UnorderedMapLookupMixed(benchmark::State& State) {
  std::unordered_map<int32_t, void*, MixHash> map;
  std::vector<int> objects(64);
  for (int32_t n = 1; n <= 64; ++n) map[n] = &objects[size_t(n - 1)];
  int32_t n = 0;
  for (auto _ : State) {
    n = (n & 63) + 1;
    auto it = map.find(n);
    benchmark::DoNotOptimize(it->second);
  }
}

// Arg 0: the file in the system's page cache; 1: dropped from it before
// every pass (read from the device).
void BM_ColdSequentialRead(benchmark::State& State) {
  int32_t cached = 0;
  for (auto _ : State) {
    if (State.range(0) == 1) {
      State.PauseTiming();
      DropPageCache(Shared().Path);
      State.ResumeTiming();
    }
    File f(Shared().owner.get());
    f.Open();
    const int32_t ahead = f.MaxReadAheadBuffers();
    bool changes = false;
    uint64_t sum = 0;
    for (int32_t n = 1; n <= kBuffers; ++n) {
      TWYVTableFileBuffer* b = f.GetBuffer(n, true, 1, ahead, changes);
      sum += b->BufferStream().Memory()[8];
      f.PutBuffer(b);
    }
    benchmark::DoNotOptimize(sum);
    cached = f.BufferCount();
  }
  // The buffers the cache held at the end: the memory its reads cycle through.
  State.counters["cached_buffers"] = double(cached);
  State.SetBytesProcessed(int64_t(State.iterations()) * kBuffers * int64_t(kBufferSize));
}

// The same work without the cache: runs of the read-ahead's size, and the
// same memory touched the same way. The cache reads each run into the
// images of the buffers it evicts, so its reads cycle through its budget's
// worth of distinct memory (64 buffers, 256 KiB), and its reader looks at
// one byte of every buffer; so the anchor reads each run into the next
// 64 KiB of a 256 KiB ring and looks at the same byte of every buffer.
void BM_PreadSequentialRuns(benchmark::State& State) {
  const int32_t perRun = 16;  // the read-ahead of the cache above
  const int32_t run = perRun * kBufferSize;
  const int32_t runs = kCacheBuffers / perRun;
  std::vector<uint8_t> ring(size_t(kCacheBuffers) * kBufferSize, 0);
  for (auto _ : State) {
    if (State.range(0) == 1) {
      State.PauseTiming();
      DropPageCache(Shared().Path);
      State.ResumeTiming();
    }
    platform::OSFileHandle h;
    h.Open(Shared().Path, true, platform::FileDisposition::OpenExisting, false);
    uint64_t sum = 0;
    int32_t slot = 0;
    for (int64_t off = kHeaderArea; off < kHeaderArea + int64_t(kBuffers) * kBufferSize; off += run) {
      uint8_t* into = ring.data() + size_t(slot) * size_t(run);
      benchmark::DoNotOptimize(h.ReadAt(into, run, off));
      for (int32_t k = 0; k < perRun; ++k) sum += into[size_t(k) * kBufferSize + 8];
      slot = (slot + 1) % runs;
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kBuffers * int64_t(kBufferSize));
}

BENCHMARK(BM_UnorderedMapLookup)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_UnorderedMapLookupMixed)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_CacheHit)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_PreadSequentialRuns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_ColdSequentialRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly();

// Keeps each benchmark's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) {
      // The median of the repetitions (the machine is shared); CPU time
      // where the work is the CPU's, wall time for reads from the device.
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      // Keyed by the function name and its argument ("BM_ColdSequentialRead/1").
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      const bool device = !r.run_name.args.empty() && r.run_name.args != "0";
      Times[name] = device ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Shared();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* Name, const char* Anchor, double Limit) {
    auto a = reporter.Times.find(Name);
    auto b = reporter.Times.find(Anchor);
    if (a == reporter.Times.end() || b == reporter.Times.end() || b->second <= 0) return;
    std::printf("%-24s %10.3f  anchor %-24s %10.3f  ratio %.2f (limit %.1f)\n", Name, a->second, Anchor, b->second,
                a->second / b->second, Limit);
  };
  std::printf("ratios of the medians (CPU time; wall time for the reads from the device, /1):\n");
  ratio("BM_CacheHit", "BM_UnorderedMapLookup", 3.0);
  ratio("BM_CacheHit", "BM_UnorderedMapLookupMixed", 3.0);
  ratio("BM_ColdSequentialRead/0", "BM_PreadSequentialRuns/0", 1.3);
  ratio("BM_ColdSequentialRead/1", "BM_PreadSequentialRuns/1", 1.3);
  benchmark::Shutdown();
  return 0;
}
