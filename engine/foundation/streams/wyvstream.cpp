#include "engine/foundation/streams/wyvstream.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/wyvzlib.h"

namespace wyv {

namespace {

// Slice-by-8 tables of the reflected polynomial 0xEDB88320; table 0 is the
// classic one-byte table.
struct TCRCTables {
  std::array<std::array<uint32_t, 256>, 8> T{};
  constexpr TCRCTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      T[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int t = 1; t < 8; ++t) T[t][i] = (T[t - 1][i] >> 8) ^ T[0][T[t - 1][i] & 0xFF];
  }
};
constexpr TCRCTables CRCTables;

constexpr size_t kZlibCRCBytes = 512;
constexpr size_t kFoldedCRCBytes = 64;

}  // namespace

uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Length) noexcept {
  // The platform's CRC-32 where it folds 16-byte blocks: from 64 bytes on
  // (measured: half these tables' time at 64 bytes, a seventh at 256, a
  // twelfth at 4 KiB; a redo journal's records of single rows are a few
  // hundred bytes). zlib's own braided loop: below a few hundred bytes its
  // setup costs more than these tables (even at 512 bytes, 2.4 times
  // faster at 4 KiB). Same polynomial: zlib's register is this one
  // inverted on entry and exit.
  static const size_t platformFrom = platform::ZCRC32Folds() ? kFoldedCRCBytes : kZlibCRCBytes;
  if (Length >= platformFrom) return ~platform::ZCRC32(~Crc, Data, Length);
  const auto& T = CRCTables.T;
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  while (Length >= 8) {
    uint32_t lo = Crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    Crc = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^
          T[3][hi & 0xFF] ^ T[2][(hi >> 8) & 0xFF] ^ T[1][(hi >> 16) & 0xFF] ^ T[0][hi >> 24];
    p += 8;
    Length -= 8;
  }
  while (Length--) Crc = T[0][(Crc ^ *p++) & 0xFF] ^ (Crc >> 8);
  return Crc;
}

uint32_t TWYVStream::CalculateCRC32(int32_t Count) {
  const int64_t saved = GetPosition();
  struct TRestore {
    TWYVStream& S;
    int64_t P;
    ~TRestore() {
      try {
        S.SetPosition(P);
      } catch (...) {
      }
    }
  } restore{*this, saved};
  int64_t remaining = Count > 0 ? int64_t(Count) : GetSize();
  uint32_t crc = WYV_CRC32_PRESET;
  SetPosition(0);
  std::vector<uint8_t> chunk(size_t(std::clamp<int64_t>(remaining, 0, WYV_STREAM_COPY_CHUNK)));
  while (remaining > 0) {
    int32_t want = int32_t(std::min<int64_t>(remaining, WYV_STREAM_COPY_CHUNK));
    int32_t got = Read(chunk.data(), want);
    if (got <= 0) break;
    crc = UpdateCRC32(crc, chunk.data(), size_t(got));
    remaining -= got;
  }
  return crc;
}

int32_t TWYVStream::ReadInteger(int32_t& Value) {
  uint8_t b[4];
  int32_t n = Read(b, 4);
  Value = n == 4 ? int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24) : 0;
  return n;
}

int32_t TWYVStream::ReadLongWord(uint32_t& Value) {
  uint8_t b[4];
  int32_t n = Read(b, 4);
  Value = n == 4 ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
  return n;
}

int32_t TWYVStream::WriteInteger(int32_t Value) { return WriteLongWord(uint32_t(Value)); }

int32_t TWYVStream::WriteLongWord(uint32_t Value) {
  const uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  return Write(b, 4);
}

int64_t TWYVStream::CopyFrom(TWYVStream& Stream, int64_t Count) {
  if (Count == 0) {
    Stream.SetPosition(0);
    Count = Stream.GetSize();
  }
  if (Count <= 0) return 0;
  std::vector<uint8_t> buffer(size_t(std::min<int64_t>(Count, WYV_STREAM_COPY_CHUNK)));
  int64_t copied = 0;
  while (copied < Count) {
    int32_t want = int32_t(std::min<int64_t>(int64_t(buffer.size()), Count - copied));
    int32_t got = Stream.Read(buffer.data(), want);
    if (got <= 0) break;
    copied += Write(buffer.data(), got);
  }
  return copied;
}

}  // namespace wyv
