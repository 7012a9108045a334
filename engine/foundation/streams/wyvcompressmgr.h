// The compression wrapper: the engine's one entry point to zlib-format
// compression (RFC 1950 around RFC 1951 deflate data) of message bodies, BLOB
// and published-update data, table data in backups and update files.
//
// Two points differ from zlib's own stream functions, and stored files and
// peers depend on them: the header's FLEVEL bits are (level - 1) div 2, at
// most 3, and 3 for level 0 (78 DA, 78 01, 78 01, 78 5E, 78 5E, 78 9C, 78 9C,
// 78 DA, 78 DA, 78 DA for levels 0..9); and an empty input is written as the
// header and the Adler-32 alone (78 9C 00 00 00 01 at level 6), which the
// reader accepts beside the standard empty stream.
//
// Every failure is an engine error: 1200 when compressing, 1201 when
// uncompressing (a corrupt, truncated or oversized input). One manager per
// session or connection, used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wyv {

class TWYVMemoryStream;

namespace platform {
class ZRawDeflater;
class ZRawInflater;
}  // namespace platform

// Default bound on what one Decompress call may produce (256 MiB).
inline constexpr int64_t WYV_DEFAULT_MAX_DECOMPRESSED_SIZE = int64_t(256) * 1024 * 1024;

class TWYVCompressionManager {
 public:
  TWYVCompressionManager();
  virtual ~TWYVCompressionManager();
  TWYVCompressionManager(const TWYVCompressionManager&) = delete;
  TWYVCompressionManager& operator=(const TWYVCompressionManager&) = delete;

  int32_t CompressionLevel() const noexcept { return FCompressionLevel; }
  // 0..9; any other value raises 1200 "Invalid compression level" and keeps
  // the old level.
  void SetCompressionLevel(int32_t Value);

  // Largest number of bytes one Decompress call may write; more is error
  // 1201 (a decompression bomb is refused, not allocated). Callers that know
  // the expected size (a message frame carries it) set it tighter.
  int64_t MaxDecompressedSize() const noexcept { return FMaxDecompressedSize; }
  void SetMaxDecompressedSize(int64_t Value) noexcept { FMaxDecompressedSize = Value < 0 ? 0 : Value; }

  // Compresses InStream from its Position to its end into one complete zlib
  // stream written at OutStream's Position; both positions end behind what
  // was consumed and produced.
  void Compress(TWYVMemoryStream& InStream, TWYVMemoryStream& OutStream);
  // Reads one zlib stream at InStream's Position and writes the bytes at
  // OutStream's Position. On failure (1201) OutStream holds what was
  // decompressed before the fault and InStream's Position is where it was
  // found.
  void Decompress(TWYVMemoryStream& InStream, TWYVMemoryStream& OutStream);

  // Raise EWYVException 1200 / 1201 with Msg in the placeholder.
  [[noreturn]] virtual void RaiseCompressError(std::u16string_view Msg);
  [[noreturn]] virtual void RaiseDecompressError(std::u16string_view Msg);
  // Hands Msg to OnLog when one is assigned.
  virtual void DoLog(std::u16string_view Msg);

  std::function<void(std::u16string_view)> OnLog;

 protected:
  int32_t FCompressionLevel = 6;
  // The streams of the call in progress (null between calls).
  TWYVMemoryStream* FInStream = nullptr;
  TWYVMemoryStream* FOutStream = nullptr;

 private:
  void DoDecompress(TWYVMemoryStream& InStream, TWYVMemoryStream& OutStream, int32_t& Produced);

  int64_t FMaxDecompressedSize = WYV_DEFAULT_MAX_DECOMPRESSED_SIZE;
  // zlib's working state, kept between calls and reset for each run.
  std::unique_ptr<platform::ZRawDeflater> FDeflater;
  std::unique_ptr<platform::ZRawInflater> FInflater;
};

// The second header byte that the wrapper writes for a level (0..9).
uint8_t CompressionHeaderByte(int32_t Level) noexcept;

}  // namespace wyv
