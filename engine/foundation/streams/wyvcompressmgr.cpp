#include "engine/foundation/streams/wyvcompressmgr.h"

#include <algorithm>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvzlib.h"

namespace wyv {

namespace {

constexpr char16_t SInvalidLevel[] = u"Invalid compression level";
constexpr char16_t SUnknownMethod[] = u"Unknown compression method";
constexpr char16_t SInvalidWindow[] = u"Invalid window size";
constexpr char16_t SIncorrectHeader[] = u"Incorrect header check";
constexpr char16_t SMissingDictionary[] = u"Missing dictionary";
constexpr char16_t SIncorrectDataCheck[] = u"Incorrect data check";
constexpr char16_t SDataError[] = u"Data error";
constexpr char16_t SStreamError[] = u"Stream error";
constexpr char16_t SBufferError[] = u"Buffer error";
constexpr char16_t SMemoryError[] = u"Memory error";
constexpr char16_t SSizeLimit[] = u"The uncompressed data exceeds the allowed size";

constexpr uint8_t HeaderByte0 = 0x78;  // method 8 (deflate), 32 KiB window
constexpr uint8_t EmptyCheck[4] = {0x00, 0x00, 0x00, 0x01};  // Adler-32 of no bytes

std::u16string StatusText(platform::ZResult Result) {
  switch (Result) {
    case platform::ZResult::MemoryError: return SMemoryError;
    case platform::ZResult::NeedMore: return SBufferError;
    case platform::ZResult::DataError: return SDataError;
    default: return SStreamError;
  }
}

// zlib's own description of corrupt data ("invalid block type"), with the
// first letter raised as the engine writes its messages.
std::u16string DataErrorText(const char* Message) {
  if (!Message || !*Message) return SDataError;
  std::u16string s = FromUtf8(Message);
  if (!s.empty() && s[0] >= u'a' && s[0] <= u'z') s[0] = char16_t(s[0] - u'a' + u'A');
  return s;
}

inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Ends the output stream, also on failure, right behind the Produced bytes
// written at Start: the room reserved for zlib but not filled is dropped.
struct TOutputEnd {
  TWYVMemoryStream& S;
  int32_t Start, OldSize;
  const int32_t& Produced;
  ~TOutputEnd() {
    try {
      S.SetSize(Produced > 0 ? std::max<int64_t>(OldSize, int64_t(Start) + Produced) : OldSize);
      S.Position(Start + Produced);
    } catch (...) {
    }
  }
};

}  // namespace

uint8_t CompressionHeaderByte(int32_t Level) noexcept {
  const int32_t flevel = Level == 0 ? 3 : std::min((Level - 1) / 2, 3);
  const uint32_t header = uint32_t(HeaderByte0) << 8 | uint32_t(flevel) << 6;
  return uint8_t((header + (31 - header % 31) % 31) & 0xFF);
}

TWYVCompressionManager::TWYVCompressionManager() = default;
TWYVCompressionManager::~TWYVCompressionManager() = default;

void TWYVCompressionManager::SetCompressionLevel(int32_t Value) {
  if (Value < 0 || Value > 9) RaiseCompressError(SInvalidLevel);
  FCompressionLevel = Value;
}

void TWYVCompressionManager::RaiseCompressError(std::u16string_view Msg) {
  RaiseError(WYV_ERR_COMPRESS, SCompressError, {Msg});
}

void TWYVCompressionManager::RaiseDecompressError(std::u16string_view Msg) {
  RaiseError(WYV_ERR_UNCOMPRESS, SUncompressError, {Msg});
}

void TWYVCompressionManager::DoLog(std::u16string_view Msg) {
  if (OnLog) OnLog(Msg);
}

void TWYVCompressionManager::Compress(TWYVMemoryStream& InStream, TWYVMemoryStream& OutStream) {
  struct TCallGuard {
    TWYVCompressionManager& M;
    ~TCallGuard() { M.FInStream = M.FOutStream = nullptr; }
  } guard{*this};
  FInStream = &InStream;
  FOutStream = &OutStream;

  const int32_t available = std::max(InStream.Available(), 0);
  uint8_t header[2] = {HeaderByte0, CompressionHeaderByte(FCompressionLevel)};
  if (available == 0) {
    OutStream.Write(header, 2);
    OutStream.Write(EmptyCheck, 4);
    return;
  }

  if (!FDeflater) FDeflater = std::make_unique<platform::ZRawDeflater>();
  platform::ZResult r = FDeflater->Begin(FCompressionLevel);
  if (r != platform::ZResult::Ok) RaiseCompressError(StatusText(r));

  const uint8_t* in = InStream.Memory() + InStream.Position();
  const size_t bound = FDeflater->Bound(size_t(available));
  const int64_t room = 2 + int64_t(bound) + 4;
  if (room > WYV_MAX_STREAM_SIZE) RaiseCompressError(SBufferError);
  const int32_t start = OutStream.Position();
  const int32_t oldSize = OutStream.Size();
  uint8_t* out = OutStream.WriteReserve(int32_t(room));
  // Whatever happens, the output ends after what was produced.
  int32_t produced = 0;
  const TOutputEnd outEnd{OutStream, start, oldSize, produced};

  out[0] = header[0];
  out[1] = header[1];
  const uint8_t* inCursor = in;
  size_t inLeft = size_t(available);
  uint8_t* outCursor = out + 2;
  size_t outLeft = bound;
  r = FDeflater->Run(inCursor, inLeft, outCursor, outLeft, true);
  if (r != platform::ZResult::StreamEnd) RaiseCompressError(StatusText(r));
  StoreBE32(outCursor, platform::ZAdler32(1, in, size_t(available)));
  produced = int32_t(outCursor + 4 - out);
  InStream.Position(InStream.Position() + available);
}

void TWYVCompressionManager::Decompress(TWYVMemoryStream& InStream, TWYVMemoryStream& OutStream) {
  struct TCallGuard {
    TWYVCompressionManager& M;
    ~TCallGuard() { M.FInStream = M.FOutStream = nullptr; }
  } guard{*this};
  FInStream = &InStream;
  FOutStream = &OutStream;

  const int32_t start = OutStream.Position();
  const int32_t oldSize = OutStream.Size();
  int32_t produced = 0;
  // Also on failure: OutStream keeps what was decompressed before the fault,
  // and not a byte of unfilled room.
  const TOutputEnd outEnd{OutStream, start, oldSize, produced};
  DoDecompress(InStream, OutStream, produced);
}

void TWYVCompressionManager::DoDecompress(TWYVMemoryStream& InStream, TWYVMemoryStream& OutStream,
                                          int32_t& Produced) {
  // The header.
  if (InStream.Available() < 1) RaiseDecompressError(SBufferError);
  const uint8_t b0 = InStream.ReadByte();
  if ((b0 & 0x0F) != 8) RaiseDecompressError(SUnknownMethod);
  if ((b0 >> 4) + 8 > 15) RaiseDecompressError(SInvalidWindow);
  if (InStream.Available() < 1) RaiseDecompressError(SBufferError);
  const uint8_t b1 = InStream.ReadByte();
  if ((uint32_t(b0) << 8 | b1) % 31 != 0) RaiseDecompressError(SIncorrectHeader);
  if (b1 & 0x20) RaiseDecompressError(SMissingDictionary);

  // The wrapper's form of an empty input: the check value right after the
  // header. It cannot be the start of deflate data (a stored block whose
  // length does not match its complement).
  if (InStream.Available() >= 4 && std::equal(EmptyCheck, EmptyCheck + 4, InStream.Memory() + InStream.Position())) {
    InStream.Position(InStream.Position() + 4);
    return;
  }

  if (!FInflater) FInflater = std::make_unique<platform::ZRawInflater>();
  platform::ZResult r = FInflater->Begin();
  if (r != platform::ZResult::Ok) RaiseDecompressError(StatusText(r));

  const int32_t start = OutStream.Position();
  const int64_t limit = std::min<int64_t>(FMaxDecompressedSize, int64_t(WYV_MAX_STREAM_SIZE) - start);
  const uint8_t* inBase = InStream.Memory() + InStream.Position();
  const size_t inTotal = size_t(std::max(InStream.Available(), 0));
  const uint8_t* inCursor = inBase;
  size_t inLeft = inTotal;
  uint32_t adler = 1;
  const auto consumeInput = [&] { InStream.Position(InStream.Position() + int32_t(inCursor - inBase)); inBase = inCursor; };

  // Room already allocated behind the position is used first; then the
  // output grows geometrically up to the limit.
  // A first guess of four times the input, at most 64 MiB up front.
  int64_t room = std::max<int64_t>(int64_t(OutStream.Capacity()) - start,
                                   std::clamp<int64_t>(int64_t(inTotal) * 4, 4096, int64_t(64) << 20));
  room = std::min(room, limit);
  bool atLimit = false;
  for (;;) {
    uint8_t* out = OutStream.WriteReserve(int32_t(room));
    uint8_t* outCursor = out + Produced;
    size_t outLeft = size_t(room - Produced);
    r = FInflater->Run(inCursor, inLeft, outCursor, outLeft);
    const int32_t made = int32_t(outCursor - (out + Produced));
    adler = platform::ZAdler32(adler, out + Produced, size_t(made));
    Produced += made;
    if (r == platform::ZResult::StreamEnd) break;
    consumeInput();
    if (r == platform::ZResult::DataError) RaiseDecompressError(DataErrorText(FInflater->Message()));
    if (r != platform::ZResult::Ok && r != platform::ZResult::NeedMore) RaiseDecompressError(StatusText(r));
    // Output full at the limit, and the data goes on: refuse it.
    if (atLimit) RaiseDecompressError(SSizeLimit);
    if (outLeft == 0) {
      // At the limit, one more run with no room lets the data end exactly there.
      if (room >= limit)
        atLimit = true;
      else
        room = std::min(room * 2, limit);
      continue;
    }
    // Input exhausted before the deflate data ended.
    RaiseDecompressError(SBufferError);
  }
  consumeInput();

  // The check value, most significant byte first.
  if (InStream.Available() < 4) RaiseDecompressError(SBufferError);
  const uint32_t check = uint32_t(InStream.ReadByte()) << 24 | uint32_t(InStream.ReadByte()) << 16 |
                         uint32_t(InStream.ReadByte()) << 8 | uint32_t(InStream.ReadByte());
  if (check != adler) RaiseDecompressError(SIncorrectDataCheck);
}

}  // namespace wyv
