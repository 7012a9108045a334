// The stored layout of a table file: the common 54-byte header that opens
// every rows, index, BLOB and published-updates file, and where the numbered
// buffers lie. All integers are little-endian.
//
//   offset  width  field
//   ------  -----  -----------------------------------------------------------
//        0      4  CheckSum        UInt32, the table's structure checksum
//        4     16  SignatureDigest MD5 of the engine signature (raw bytes)
//       20      4  CharacterSet    Int32, 0 ANSI, 1 Unicode
//       24      1  Encrypted       Boolean, header and buffers enciphered
//       25     16  PasswordDigest  MD5 of the encryption password (raw bytes)
//       41      4  UpdateCounter   Int32, +1 per write; 2,147,483,647 wraps to 1
//       45      4  NextFreeNumber  Int32, head of the free list; 0 = empty
//       49      4  NextNumber      Int32, highest buffer number in use + 1
//       53      1  Writing         Boolean, 1 while buffers are being written
//       54      -  the kind's own fields, up to ActualHeaderSize
//
// File: [0, ActualHeaderSize) the header as written; up to
// AvailableHeaderSize the unused rest of the header area; buffer n
// (1 .. NextNumber - 1) at AvailableHeaderSize + (n - 1) x BufferSize, each
// BufferSize bytes. Enciphered files (Blowfish-CBC keyed by PasswordDigest,
// zero vector) encipher the header's first ActualHeaderSize bytes as one
// chain and each buffer as a chain of its own (a tail shorter than 8 bytes
// stays plain).
//
// Every buffer starts with its link field: bytes 0..3 NextNumber (Int32),
// the next buffer of a chain or of the free list, 0 = none.
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t WYV_TFH_CHECKSUM = 0;
inline constexpr int32_t WYV_TFH_SIGNATURE_DIGEST = 4;
inline constexpr int32_t WYV_TFH_CHARACTER_SET = 20;
inline constexpr int32_t WYV_TFH_ENCRYPTED = 24;
inline constexpr int32_t WYV_TFH_PASSWORD_DIGEST = 25;
inline constexpr int32_t WYV_TFH_UPDATE_COUNTER = 41;
inline constexpr int32_t WYV_TFH_NEXT_FREE_NUMBER = 45;
inline constexpr int32_t WYV_TFH_NEXT_NUMBER = 49;
inline constexpr int32_t WYV_TFH_WRITING = 53;
// Size of the common header (the base manager's ActualHeaderSize).
inline constexpr int32_t WYV_TFH_SIZE = 54;

// Size of every buffer's link field (the base buffer's HeaderSize).
inline constexpr int32_t WYV_TFB_LINK_SIZE = 4;

// Offset of buffer Number (1-based) in 64 bits.
constexpr int64_t TableFileBufferOffset(int32_t AvailableHeaderSize, int32_t BufferSize, int32_t Number) {
  return int64_t(AvailableHeaderSize) + (int64_t(Number) - 1) * int64_t(BufferSize);
}

}  // namespace wyv
