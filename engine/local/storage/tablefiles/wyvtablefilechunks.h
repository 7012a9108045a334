// The stored layout of one table file's share of a database backup: the
// whole file, header included, as a stream of chunks.
//
//   field        width   content
//   -----------  ------  -----------------------------------------------------
//   Length       4       Int32, bytes of the chunk's data that follow (> 0)
//   Data         Length  up to 65,536 bytes of the file in order; compressed
//                        backups hold each chunk as one zlib stream of its own
//   ...                  further chunks
//   Terminator   4       Int32 0, ends the file's chunks
//
// A file backed up empty (WriteEmpty) is the terminator alone. A reader
// takes a Length outside 1 .. WYV_TFC_MAX_CHUNK (plain) or
// 1 .. WYV_TFC_MAX_COMPRESSED_CHUNK (compressed), a chunk that inflates to
// more than WYV_TFC_MAX_CHUNK bytes, or an end before the terminator as a
// damaged backup.
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t WYV_TFC_LENGTH_SIZE = 4;
// Largest uncompressed chunk.
inline constexpr int32_t WYV_TFC_MAX_CHUNK = 65536;
// Largest compressed chunk: deflate's worst case for 65,536 stored bytes
// (5 bytes per 16,383-byte stored block), the zlib header and Adler-32,
// with room to spare.
inline constexpr int32_t WYV_TFC_MAX_COMPRESSED_CHUNK = WYV_TFC_MAX_CHUNK + 1024;

}  // namespace wyv
