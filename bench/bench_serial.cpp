// Throughput of the serialization primitives: MD5, Blowfish-CBC in place,
// the stream checksum, typed integer writes and reads, and the compression
// wrapper at levels 1 and 6 beside zlib's own compress2/uncompress on the
// same input (the wrapper should stay within a few percent of bare zlib).
// MD5 and Blowfish-CBC run beside OpenSSL's libcrypto on the same data
// (when the build found it); after the run a table gives both speeds and
// the ratio (OpenSSL's speed / ours; 1.2 or less is the target).
// Inputs: 4 KiB and 1 MiB of text-like data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef WYV_BENCH_OPENSSL
// The low-level MD5 and BF_* calls are deprecated in OpenSSL 3 but still
// there, and unlike EVP they need no legacy provider for Blowfish.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#include <openssl/md5.h>
#endif

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"

using namespace wyv;

namespace {

TBytes SampleData(size_t N) {
  std::mt19937 g(42);
  const std::string words[] = {"select ", "from ", "where ", "Notewell ", "table ", "row ", "\x01\x02\x03"};
  TBytes b;
  b.reserve(N + 16);
  while (b.size() < N) {
    if (g() % 8 == 0)
      b.push_back(uint8_t(g()));
    else
      for (char c : words[g() % 7]) b.push_back(uint8_t(c));
  }
  b.resize(N);
  return b;
}

void FillStream(TWYVMemoryStream& S, const TBytes& Data) {
  S.Write(Data.data(), int32_t(Data.size()));
  S.Position(0);
}

void SizeArgs(benchmark::internal::Benchmark* B) { B->Arg(4096)->Arg(1 << 20); }
void LevelSizeArgs(benchmark::internal::Benchmark* B) {
  for (int level : {1, 6})
    for (int size : {4096, 1 << 20}) B->Args({level, size});
}

void BM_MD5(benchmark::State& State) {
  const TBytes data = SampleData(size_t(State.range(0)));
  TWYVDigest d;
  for (auto _ : State) {
    d.SetAsBytes(data);
    benchmark::DoNotOptimize(d.Data());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0));
}
BENCHMARK(BM_MD5)->Apply(SizeArgs);

void BM_BlowfishCBC(benchmark::State& State) {
  TWYVMemoryStream s(csUnicode);
  FillStream(s, SampleData(size_t(State.range(0))));
  TWYVDigest key;
  key.SetAsString(u"encryption password");
  s.InitEncryption(key);
  for (auto _ : State) {
    s.Position(0);
    s.Encrypt(0);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0));
}
BENCHMARK(BM_BlowfishCBC)->Apply(SizeArgs);

#ifdef WYV_BENCH_OPENSSL
void BM_OpenSSL_MD5(benchmark::State& State) {
  const TBytes data = SampleData(size_t(State.range(0)));
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : State) {
    MD5(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0));
}
BENCHMARK(BM_OpenSSL_MD5)->Apply(SizeArgs);

// The same key (the digest of the same password) and the zero vector,
// enciphering the whole buffer in place each round, as the stream does.
void BM_OpenSSL_BlowfishCBC(benchmark::State& State) {
  TBytes data = SampleData(size_t(State.range(0)));
  TWYVDigest key;
  key.SetAsString(u"encryption password");
  BF_KEY bf;
  BF_set_key(&bf, WYV_DIGEST_SIZE, key.Data().data());
  for (auto _ : State) {
    unsigned char iv[8] = {};
    BF_cbc_encrypt(data.data(), data.data(), long(data.size()), &bf, iv, BF_ENCRYPT);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0));
}
BENCHMARK(BM_OpenSSL_BlowfishCBC)->Apply(SizeArgs);
#pragma GCC diagnostic pop
#endif

void BM_CRC32(benchmark::State& State) {
  TWYVMemoryStream s(csUnicode);
  FillStream(s, SampleData(size_t(State.range(0))));
  for (auto _ : State) benchmark::DoNotOptimize(s.CalculateCRC32(0));
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(0));
}
BENCHMARK(BM_CRC32)->Apply(SizeArgs);

// A row-like record of integers written and read back, 4 KiB per round.
void BM_TypedIntegers(benchmark::State& State) {
  TWYVMemoryStream s(csUnicode);
  constexpr int Count = 512;  // 512 x (4 + 4) bytes
  for (auto _ : State) {
    s.Position(0);
    for (int i = 0; i < Count; ++i) {
      s.WriteInteger(i);
      s.WriteLongWord(uint32_t(i) * 2654435761u);
    }
    s.Position(0);
    int64_t sum = 0;
    for (int i = 0; i < Count; ++i) sum += s.ReadInteger() + s.ReadLongWord();
    benchmark::DoNotOptimize(sum);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * Count * 8 * 2);
}
BENCHMARK(BM_TypedIntegers);

void BM_WrapperCompress(benchmark::State& State) {
  TWYVCompressionManager m;
  m.SetCompressionLevel(int32_t(State.range(0)));
  TWYVMemoryStream in(csUnicode), out(csUnicode);
  FillStream(in, SampleData(size_t(State.range(1))));
  for (auto _ : State) {
    in.Position(0);
    out.Position(0);
    m.Compress(in, out);
    out.SetSize(out.Position());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(1));
  State.counters["ratio"] = double(State.range(1)) / double(out.Size());
}
BENCHMARK(BM_WrapperCompress)->Apply(LevelSizeArgs);

void BM_ZlibCompress2(benchmark::State& State) {
  const TBytes data = SampleData(size_t(State.range(1)));
  TBytes out(compressBound(uLong(data.size())));
  uLongf len = 0;
  for (auto _ : State) {
    len = uLongf(out.size());
    compress2(out.data(), &len, data.data(), uLong(data.size()), int(State.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(1));
  State.counters["ratio"] = double(State.range(1)) / double(len);
}
BENCHMARK(BM_ZlibCompress2)->Apply(LevelSizeArgs);

// Decompression throughput counts the uncompressed bytes.
void BM_WrapperDecompress(benchmark::State& State) {
  TWYVCompressionManager m;
  m.SetCompressionLevel(int32_t(State.range(0)));
  TWYVMemoryStream plain(csUnicode), packed(csUnicode), out(csUnicode);
  FillStream(plain, SampleData(size_t(State.range(1))));
  m.Compress(plain, packed);
  for (auto _ : State) {
    packed.Position(0);
    out.Position(0);
    m.Decompress(packed, out);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(1));
}
BENCHMARK(BM_WrapperDecompress)->Apply(LevelSizeArgs);

void BM_ZlibUncompress(benchmark::State& State) {
  const TBytes data = SampleData(size_t(State.range(1)));
  TBytes packed(compressBound(uLong(data.size())));
  uLongf packedLen = uLongf(packed.size());
  compress2(packed.data(), &packedLen, data.data(), uLong(data.size()), int(State.range(0)));
  TBytes out(data.size());
  for (auto _ : State) {
    uLongf len = uLongf(out.size());
    uncompress(out.data(), &len, packed.data(), packedLen);
    benchmark::DoNotOptimize(out.data());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * State.range(1));
}
BENCHMARK(BM_ZlibUncompress)->Apply(LevelSizeArgs);

// Reports as the console does and keeps each run's bytes per second, so
// that the comparisons can be printed after the run.
class SpeedKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& r : Runs) {
      auto it = r.counters.find("bytes_per_second");
      if (r.run_type == Run::RT_Iteration && it != r.counters.end())
        Speeds[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> Speeds;
};

void PrintComparisons(const std::map<std::string, double>& Speeds) {
  const std::pair<const char*, const char*> pairs[] = {{"BM_MD5", "BM_OpenSSL_MD5"},
                                                       {"BM_BlowfishCBC", "BM_OpenSSL_BlowfishCBC"}};
  bool header = false;
  for (const auto& [ours, anchor] : pairs)
    for (const char* size : {"/4096", "/1048576"}) {
      auto o = Speeds.find(std::string(ours) + size);
      auto a = Speeds.find(std::string(anchor) + size);
      if (o == Speeds.end() || a == Speeds.end() || o->second <= 0) continue;
      if (!header) {
        std::printf("\n%-24s %12s %12s %8s\n", "against OpenSSL", "ours MB/s", "OpenSSL MB/s", "ratio");
        header = true;
      }
      std::printf("%-24s %12.1f %12.1f %8.2f\n", (std::string(ours) + size).c_str(), o->second / 1e6,
                  a->second / 1e6, a->second / o->second);
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpeedKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintComparisons(reporter.Speeds);
  return 0;
}
