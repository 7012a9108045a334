// zlib, raw deflate data only (RFC 1951, no header or check value): the
// engine's compression wrapper writes and checks the zlib container itself.
// Each object keeps zlib's working state and resets it for every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wyv::platform {

// Adler-32 of Length bytes continued from Adler (start with 1).
uint32_t ZAdler32(uint32_t Adler, const void* Data, size_t Length) noexcept;
// zlib's CRC-32 (reflected polynomial 0xEDB88320, register inverted on
// entry and exit) of Length bytes continued from Crc (start with 0).
uint32_t ZCRC32(uint32_t Crc, const void* Data, size_t Length) noexcept;
// True when ZCRC32 folds whole 16-byte blocks of runs of 64 bytes or more
// by carry-less multiplication (the processor has it; zlib's loop
// otherwise): from 64 bytes on it then beats a table loop several times.
bool ZCRC32Folds() noexcept;

enum class ZResult : int32_t {
  Ok,           // progress made; call again with more output room or input
  StreamEnd,    // the deflate data is complete
  NeedMore,     // no progress possible: input exhausted or no output room
  DataError,    // corrupt deflate data (see Message)
  StreamError,  // inconsistent state or parameters
  MemoryError,  // zlib could not allocate its state
};

class ZRawDeflater {
 public:
  ZRawDeflater();
  ~ZRawDeflater();
  ZRawDeflater(const ZRawDeflater&) = delete;
  ZRawDeflater& operator=(const ZRawDeflater&) = delete;

  // Starts a fresh run: window bits 15, memory level 8, default strategy.
  ZResult Begin(int32_t Level);
  // Upper bound of the output of InputLength bytes in one finished run.
  size_t Bound(size_t InputLength);
  // Compresses In into Out; with Finish the data is ended by a final block.
  // Both spans are advanced past what was consumed and produced.
  ZResult Run(const uint8_t*& In, size_t& InLength, uint8_t*& Out, size_t& OutLength, bool Finish);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

class ZRawInflater {
 public:
  ZRawInflater();
  ~ZRawInflater();
  ZRawInflater(const ZRawInflater&) = delete;
  ZRawInflater& operator=(const ZRawInflater&) = delete;

  // Starts a fresh run (window bits 15).
  ZResult Begin();
  // Inflates In into Out, advancing both; NeedMore when the input ran out
  // or the output is full before the data ended.
  ZResult Run(const uint8_t*& In, size_t& InLength, uint8_t*& Out, size_t& OutLength);
  // zlib's message of the last DataError, or nullptr.
  const char* Message() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace wyv::platform
