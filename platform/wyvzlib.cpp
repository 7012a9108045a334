#include "platform/wyvzlib.h"

#include <zlib.h>

#include <climits>
#include <cstring>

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

uint32_t ZCRC32(uint32_t Crc, const void* Data, size_t Length) noexcept {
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
