// The stored header of an index file: the common 54-byte header of every
// table file (wyvtablefileheader.h), then one 20-byte record per index of
// the table, in index order (little-endian Int32 fields):
//
// | offset in record | size | field                                        |
// |------------------|------|----------------------------------------------|
// | 0                | 4    | RootNumber: the tree's root page; 0 = empty  |
// | 4                | 4    | InternalPages: pages of type 1 (not the root)|
// | 8                | 4    | InternalKeys: row entries on pages of type 1 |
// | 12               | 4    | ExternalPages: pages of types 2 and 3        |
// | 16               | 4    | ExternalKeys: row entries on those pages     |
//
// Record i lies at 54 + 20 x i. The header's used size is 54 + 20 x the
// number of indexes raised to a multiple of 8; the header area before page 1
// is 8,192 bytes (1,024 for a table of the system). Pages follow, each of
// the table's index page size (wyvindexpagelayout.h).
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t IndexFileCommonHeaderSize = 54;
inline constexpr int32_t IndexHeaderRecordSize = 20;
inline constexpr int32_t IndexFileHeaderArea = 8192;
inline constexpr int32_t IndexFileSystemHeaderArea = 1024;

struct TWYVIndexHeader {
  int32_t RootNumber = 0;
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
  bool operator==(const TWYVIndexHeader&) const = default;
};

// ActualHeaderSize of a file with IndexCount indexes.
constexpr int32_t IndexFileActualHeaderSize(int32_t IndexCount) {
  return (IndexFileCommonHeaderSize + IndexHeaderRecordSize * IndexCount + 7) / 8 * 8;
}

}  // namespace wyv
