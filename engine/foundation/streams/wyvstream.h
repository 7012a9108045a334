// The stream interface through which every stored or sent byte passes.
// Memory streams (wyvmemstream.h), file streams and message streams derive
// from it.
#pragma once

#include <cstdint>

#include "engine/foundation/wyvcommon.h"

namespace wyv {

// The engine's dynamic byte array.
using TWYVBytes = TBytes;

enum TWYVStreamOrigin : int32_t { orBeginning = 0, orCurrent = 1, orEnd = 2 };

// Preset of the stream checksum (CRC-32/JAMCRC: reflected polynomial
// 0x04C11DB7, preset 0xFFFFFFFF, no final inversion).
inline constexpr uint32_t WYV_CRC32_PRESET = 0xFFFFFFFFu;

// Continues the stream checksum over Length bytes. Start with
// WYV_CRC32_PRESET; the register is the result (no final inversion), so
// "123456789" gives 0x340BC6D9.
uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Length) noexcept;

// The size of one round of a stream-to-stream copy and of a chunk of the
// file checksum.
inline constexpr int32_t WYV_STREAM_COPY_CHUNK = 65536;

class TWYVStream {
 public:
  TWYVStream() = default;
  TWYVStream(const TWYVStream&) = delete;
  TWYVStream& operator=(const TWYVStream&) = delete;
  virtual ~TWYVStream() = default;

  // Position and Size, through the virtual accessors.
  int64_t Position() { return GetPosition(); }
  int64_t Size() { return GetSize(); }

  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t Value) = 0;

  // Checksum of the first Count bytes from offset 0 (the whole stream when
  // Count is 0). This form reads the stream in chunks of 65,536 bytes and
  // restores Position afterwards, also when a read fails.
  virtual uint32_t CalculateCRC32(int32_t Count);

  virtual int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) = 0;

  // Reads up to Count bytes (into Buffer at Offset); returns the bytes read.
  virtual int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;

  // Four little-endian bytes through Read; Value is 0 unless all four came.
  // Returns the bytes read.
  virtual int32_t ReadInteger(int32_t& Value);
  virtual int32_t ReadLongWord(uint32_t& Value);

  // Writes Count bytes (from Buffer at Offset); returns the bytes written.
  virtual int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;

  // Four little-endian bytes through Write; returns the bytes written.
  virtual int32_t WriteInteger(int32_t Value);
  virtual int32_t WriteLongWord(uint32_t Value);

  // Copies Count bytes from Stream's position (Count 0: the whole of Stream,
  // from its start) in rounds of at most 65,536 bytes, stopping early when a
  // read returns nothing. Returns the bytes written.
  virtual int64_t CopyFrom(TWYVStream& Stream, int64_t Count);
};

}  // namespace wyv
