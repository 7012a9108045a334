// Page reads and writes through file streams, and byte-range lock cycles,
// on memory files and on files on disk.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"

using namespace wyv;

namespace {

// The read and lock benchmarks prepare their file before the State loop and time only what is
// inside it, while the write benchmark creates its file anew in every iteration. FillPages has to
// run before ReadPages, since the reads land anywhere in the 4 MiB. The benchmarks share no state,
// and the disk ones keep their file in a TempFolder that removes itself.
constexpr int32_t kPage = 4096;
constexpr int64_t kPages = 1024;  // a 4 MiB file

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the XXXXXX in place, so it needs a local string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "wyvbench.XXXXXX").string();
    FPath = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With ec a failed removal is reported there instead of being thrown out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::u16string File(const char* Name) const { return FromUtf8(FPath + "/" + Name); }

 private:
  std::string FPath;
};

void FillPages(TWYVFileStream& S) {
  std::vector<uint8_t> page(kPage, 0x5A);
  for (int64_t p = 0; p < kPages; ++p) S.Write(page.data(), kPage);
}

// Scattered page reads, as a buffer cache misses.
void ReadPages(benchmark::State& State, TWYVFileStream& S) {
  std::vector<uint8_t> page(kPage);
  // The start value is fixed, so runs repeat the same page order; it must not be 0, which the
  // shifts and xors would leave at 0.
  uint64_t x = 88172645463325252ull;
  for (auto _ : State) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The highest offset is 1023 * 4096 = 4190208, so a read there ends exactly at the 4194304
    // bytes written.
    S.SetPosition(int64_t(x % kPages) * kPage);
    benchmark::DoNotOptimize(S.Read(page.data(), kPage));
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kPage);
}

void BM_MemoryFileWritePages(benchmark::State& State) {
  TWYVMemoryFileManager mgr(nullptr);
  std::vector<uint8_t> page(kPage, 1);
  for (auto _ : State) {
    auto s = mgr.CreateFile(u"bench", false, false, false);
    for (int64_t p = 0; p < kPages; ++p) s->Write(page.data(), kPage);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * kPages * kPage);
}

void BM_MemoryFileReadPages(benchmark::State& State) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"bench", false, false, false);
  FillPages(*s);
  ReadPages(State, *s);
}

void BM_OSFileReadPages(benchmark::State& State) {
  // Declared first and so destroyed last: the stream and manager are gone before the folder is
  // removed.
  TempFolder dir;
  TWYVOSFileManager mgr(nullptr);
  auto s = mgr.CreateFile(dir.File("bench.WYVTbl"), false, false, false);
  FillPages(*s);
  ReadPages(State, *s);
}

// One row lock taken and given back, as a row update does.
void BM_OSFileLockCycle(benchmark::State& State) {
  TempFolder dir;
  TWYVOSFileManager mgr(nullptr);
  auto s = mgr.CreateFile(dir.File("bench.WYVLck"), false, false, false);
  for (int i = 0; i < 1000; ++i) s->LockRegion(INT64_C(4000000000) + 2 * i, 1, true);  // others held
  for (auto _ : State) {
    // The held locks cover the even offsets 0 to 1998 past the base, so 1001 falls in the gap
    // between 1000 and 1002 and overlaps none of them.
    s->LockRegion(INT64_C(4000000000) + 1001, 1, true);
    s->LockRegion(INT64_C(4000000000) + 1001, 1, false);
  }
}

void BM_MemoryFileLockCycle(benchmark::State& State) {
  TWYVMemoryFileManager mgr(nullptr);
  auto s = mgr.CreateFile(u"bench", false, false, false);
  for (int i = 0; i < 1000; ++i) s->LockRegion(2000000000 + 2 * i, 1, true);
  for (auto _ : State) {
    s->LockRegion(2000000000 + 1001, 1, true);
    s->LockRegion(2000000000 + 1001, 1, false);
  }
}

}  // namespace

BENCHMARK(BM_MemoryFileWritePages);
BENCHMARK(BM_MemoryFileReadPages);
BENCHMARK(BM_OSFileReadPages);
BENCHMARK(BM_OSFileLockCycle);
BENCHMARK(BM_MemoryFileLockCycle);
BENCHMARK_MAIN();
