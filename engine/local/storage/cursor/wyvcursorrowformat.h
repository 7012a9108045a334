// The stream form of a cursor row: the rows a server sends to a remote cursor
// and the rows of cursor streams. Little-endian.
//
//   offset  width  field
//   0       4      Number (Int32)
//   4       1      Status (Byte)
//   5       4      Version (Int32)
//   9       4      UpdateCounter (Int32)
//   13      4      InternalCounter (Int32)
//   17      ...    the row values: the row buffer from offset 17 to its end,
//                  then (with modified flags) one Boolean byte per value
//   then, only with BLOBs:
//           4      n (Int32): the modified BLOB columns, in the order of the
//                  row's BLOB columns
//           n x    Int32 column position, Int32 byte count, the bytes
//
// A reader checks n against the row's BLOB columns, each position against
// them, and each byte count against the bytes that remain, before anything
// is allocated (error 600).
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t CursorRowNumberOffset = 0;
inline constexpr int32_t CursorRowStatusOffset = 4;
inline constexpr int32_t CursorRowVersionOffset = 5;
inline constexpr int32_t CursorRowUpdateCounterOffset = 9;
inline constexpr int32_t CursorRowInternalCounterOffset = 13;
// Bytes before the values; the same as the row header of a row buffer.
inline constexpr int32_t CursorRowHeaderSize = 17;
// One BLOB entry's fixed part: position and byte count.
inline constexpr int32_t CursorRowBlobEntrySize = 8;

}  // namespace wyv
