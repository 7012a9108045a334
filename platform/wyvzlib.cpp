#include "platform/wyvzlib.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wyv::platform {

namespace {

constexpr int WindowBits = 15;
constexpr int MemoryLevel = 8;

// zlib counts in uInt: feed it at most this much per call.
constexpr size_t MaxChunk = size_t(UINT_MAX);

ZResult MapStatus(int Status) {
  switch (Status) {
    case Z_OK: return ZResult::Ok;
    case Z_STREAM_END: return ZResult::StreamEnd;
    case Z_BUF_ERROR: return ZResult::NeedMore;
    case Z_DATA_ERROR: return ZResult::DataError;
    case Z_MEM_ERROR: return ZResult::MemoryError;
    default: return ZResult::StreamError;
  }
}

// A zlib checksum (adler32, crc32) of Length bytes continued from Value,
// fed in calls zlib can count.
uint32_t InChunks(uLong (*Step)(uLong, const Bytef*, uInt), uint32_t Value, const void* Data,
                  size_t Length) noexcept {
  const Bytef* p = static_cast<const Bytef*>(Data);
  uLong v = Value;
  while (Length > 0) {
    const size_t n = Length < MaxChunk ? Length : MaxChunk;
    v = Step(v, p, uInt(n));
    p += n;
    Length -= n;
  }
  return uint32_t(v);
}

}  // namespace

uint32_t ZAdler32(uint32_t Adler, const void* Data, size_t Length) noexcept {
  return InChunks(adler32, Adler, Data, Length);
}

#if defined(__x86_64__)

namespace {

// The CRC-32 register (not inverted) over Length bytes, a multiple of 16
// and at least 64, by carry-less multiplication: four lanes of 128 bits
// folded 64 bytes at a time, then folded into one, reduced to 64 bits and
// by Barrett reduction to 32 (Gopal et al., "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction", Intel, 2009; the
// constants are its bit-reflected ones for the polynomial 0x04C11DB7).
inline __m128i LoadLane(const uint8_t* At) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
}

// X times K (its two halves by K's two constants) plus the next 16 bytes.
__attribute__((target("pclmul"))) inline __m128i FoldLane(__m128i X, __m128i K, __m128i Next) noexcept {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(X, K, 0x11), _mm_clmulepi64_si128(X, K, 0x00)), Next);
}

__attribute__((target("pclmul"))) uint32_t FoldCRC32(uint32_t Crc, const uint8_t* P, size_t Length) noexcept {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x1 = _mm_xor_si128(LoadLane(P), _mm_cvtsi32_si128(int32_t(Crc)));
  __m128i x2 = LoadLane(P + 16);
  __m128i x3 = LoadLane(P + 32);
  __m128i x4 = LoadLane(P + 48);
  P += 64;
  Length -= 64;
  while (Length >= 64) {
    x1 = FoldLane(x1, k1k2, LoadLane(P));
    x2 = FoldLane(x2, k1k2, LoadLane(P + 16));
    x3 = FoldLane(x3, k1k2, LoadLane(P + 32));
    x4 = FoldLane(x4, k1k2, LoadLane(P + 48));
    P += 64;
    Length -= 64;
  }
  x1 = FoldLane(x1, k3k4, x2);
  x1 = FoldLane(x1, k3k4, x3);
  x1 = FoldLane(x1, k3k4, x4);
  while (Length >= 16) {
    x1 = FoldLane(x1, k3k4, LoadLane(P));
    P += 16;
    Length -= 16;
  }
  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  // Barrett reduction to 32 bits.
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool HasCarrylessMultiply() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0;
  }();
  return has;
}

}  // namespace

#endif

bool ZCRC32Folds() noexcept {
#if defined(__x86_64__)
  return HasCarrylessMultiply();
#else
  return false;
#endif
}

uint32_t ZCRC32(uint32_t Crc, const void* Data, size_t Length) noexcept {
#if defined(__x86_64__)
  // Whole 16-byte blocks folded (about ten times zlib's table loop over a
  // journal's pages), the tail through zlib.
  if (Length >= 64 && HasCarrylessMultiply()) {
    const size_t folded = Length & ~size_t(15);
    Crc = ~FoldCRC32(~Crc, static_cast<const uint8_t*>(Data), folded);
    Data = static_cast<const uint8_t*>(Data) + folded;
    Length -= folded;
  }
#endif
  return InChunks(crc32, Crc, Data, Length);
}

// --- Deflate --------------------------------------------------------------------

struct ZRawDeflater::Impl {
  z_stream Z{};
  bool Ready = false;
  int Level = -2;
  ~Impl() {
    if (Ready) deflateEnd(&Z);
  }
};

ZRawDeflater::ZRawDeflater() : FImpl(std::make_unique<Impl>()) {}
ZRawDeflater::~ZRawDeflater() = default;

ZResult ZRawDeflater::Begin(int32_t Level) {
  Impl& d = *FImpl;
  if (d.Ready && d.Level == Level) return MapStatus(deflateReset(&d.Z));
  if (d.Ready) {
    deflateEnd(&d.Z);
    d.Ready = false;
  }
  d.Z = z_stream{};
  const int status = deflateInit2(&d.Z, Level, Z_DEFLATED, -WindowBits, MemoryLevel, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return MapStatus(status);
  d.Ready = true;
  d.Level = Level;
  return ZResult::Ok;
}

size_t ZRawDeflater::Bound(size_t InputLength) {
  // deflateBound counts in uLong (64-bit here); a raw stream adds no wrapper.
  return FImpl->Ready ? size_t(deflateBound(&FImpl->Z, uLong(InputLength))) : InputLength + InputLength / 1000 + 64;
}

ZResult ZRawDeflater::Run(const uint8_t*& In, size_t& InLength, uint8_t*& Out, size_t& OutLength, bool Finish) {
  Impl& d = *FImpl;
  if (!d.Ready) return ZResult::StreamError;
  for (;;) {
    const size_t inChunk = InLength < MaxChunk ? InLength : MaxChunk;
    const size_t outChunk = OutLength < MaxChunk ? OutLength : MaxChunk;
    d.Z.next_in = const_cast<Bytef*>(In);
    d.Z.avail_in = uInt(inChunk);
    d.Z.next_out = Out;
    d.Z.avail_out = uInt(outChunk);
    const bool last = inChunk == InLength;
    const int status = deflate(&d.Z, Finish && last ? Z_FINISH : Z_NO_FLUSH);
    const size_t used = inChunk - d.Z.avail_in, made = outChunk - d.Z.avail_out;
    In += used;
    InLength -= used;
    Out += made;
    OutLength -= made;
    if (status != Z_OK || OutLength == 0 || (last && d.Z.avail_in == 0 && !Finish)) return MapStatus(status);
  }
}

// --- Inflate --------------------------------------------------------------------

struct ZRawInflater::Impl {
  z_stream Z{};
  bool Ready = false;
  ~Impl() {
    if (Ready) inflateEnd(&Z);
  }
};

ZRawInflater::ZRawInflater() : FImpl(std::make_unique<Impl>()) {}
ZRawInflater::~ZRawInflater() = default;

ZResult ZRawInflater::Begin() {
  Impl& d = *FImpl;
  if (d.Ready) return MapStatus(inflateReset(&d.Z));
  d.Z = z_stream{};
  const int status = inflateInit2(&d.Z, -WindowBits);
  if (status != Z_OK) return MapStatus(status);
  d.Ready = true;
  return ZResult::Ok;
}

ZResult ZRawInflater::Run(const uint8_t*& In, size_t& InLength, uint8_t*& Out, size_t& OutLength) {
  Impl& d = *FImpl;
  if (!d.Ready) return ZResult::StreamError;
  d.Z.msg = nullptr;
  for (;;) {
    const size_t inChunk = InLength < MaxChunk ? InLength : MaxChunk;
    const size_t outChunk = OutLength < MaxChunk ? OutLength : MaxChunk;
    d.Z.next_in = const_cast<Bytef*>(In);
    d.Z.avail_in = uInt(inChunk);
    d.Z.next_out = Out;
    d.Z.avail_out = uInt(outChunk);
    // Z_FINISH only tells zlib not to keep a window copy once the data ends
    // in this call; an unfinished run reports Z_BUF_ERROR and goes on.
    const int status = inflate(&d.Z, Z_FINISH);
    const size_t used = inChunk - d.Z.avail_in, made = outChunk - d.Z.avail_out;
    In += used;
    InLength -= used;
    Out += made;
    OutLength -= made;
    if (status == Z_NEED_DICT) return ZResult::DataError;
    if (status != Z_OK || OutLength == 0 || InLength == 0) return MapStatus(status);
  }
}

const char* ZRawInflater::Message() const noexcept { return FImpl->Z.msg; }

}  // namespace wyv::platform
