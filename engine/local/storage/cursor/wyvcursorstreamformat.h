// The cursor stream: the rows of a cursor with the names of its columns and
// a signature check, as a dataset saves and loads them, as the remote
// cursor's "Load From Stream" and "Save To Stream" requests carry them, and
// as cached updates copy a cursor into its cache. Written by
// TWYVLocalCursor::SaveToStream, read by TWYVLocalCursor::LoadFromStream.
// Little-endian; strings and values in the character set of the cursor that
// writes them, which the reading cursor must share.
//
//   optional  4      Int32 size prefix (only when written with WriteSize):
//                    the bytes that follow it, every chunk counted with its
//                    4-byte length
//   then chunks, each an Int32 ChunkSize and ChunkSize bytes:
//
//   chunk 1 (header, 24 bytes)
//     0       16     the writer's signature digest (raw MD5 bytes)
//     16      8      the engine version as Currency (Int64 22,600 = 2.26)
//   chunk 2 (columns)
//     0       4      Int32 ColumnCount: the cursor's columns less column 0
//                    (the row ID, never written)
//     4       ...    ColumnCount names, each an Int32 character count and
//                    the characters (UTF-16LE or 8-bit), from column 1 on
//   chunks 3 and later (rows)
//                    whole rows back to back, never split across chunks;
//                    each row is ColumnCount values in the order of chunk 2,
//                    each in the value stream form:
//                      1 byte null flag (1 = NULL; a NULL ends there), then
//                      character   Int32 character count + characters
//                      bytes       Int32 byte count + bytes
//                      BLOB/CLOB   Int32 byte length + the object's bytes
//                      Boolean     1 byte
//                      SmallInt    Int16
//                      Integer, Date, Time, year-month interval   Int32
//                      BigInt, Timestamp, day-time interval       Int64
//                      Float       IEEE double
//                      Decimal     Currency (Int64 x 10,000)
//
// A writer starts a new row chunk once the chunk being filled holds more
// than CursorStreamChunkThreshold bytes (checked before each row, so a chunk
// holds at most one row beyond it); a cursor without rows writes no row
// chunk.
//
// A reader takes the stream strictly: a length or a body that runs past the
// data or the bytes it was asked to load, a header chunk that is not 24
// bytes, a column chunk or a row chunk that its names or whole rows do not
// use up exactly, and every count, are checked against the bytes that
// remain before anything is allocated (error 1003 "The stream data is
// truncated or invalid"); the digest must be the reader's own signature's or
// the engine's default signature's. Values are decoded by the type of the
// column that bears the name in the reading cursor; a column of another
// type shows as a row that does not use up its chunk.
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t CursorStreamLengthSize = 4;
inline constexpr int32_t CursorStreamDigestSize = 16;
inline constexpr int32_t CursorStreamHeaderSize = 24;
inline constexpr int32_t CursorStreamVersionOffset = 16;
// The engine version written into the header (2.26 as Currency).
inline constexpr int64_t CursorStreamVersion = 22600;
// A row chunk is closed once it holds more than this many bytes.
inline constexpr int32_t CursorStreamChunkThreshold = 65536;

}  // namespace wyv
