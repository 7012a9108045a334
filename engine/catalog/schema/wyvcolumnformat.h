// The stored record of a column and the place a column takes in a row.
//
// Record, after the base record of every object (ID, Name, Description,
// Hidden, ReadOnly); Int32 and Boolean little-endian, strings as an Int32
// count and the characters in the body's character set. The version is the
// owning list's catalog version.
//
//   #   field                                         written when
//   1   Int32 DataType, SubType, Length, Size, Scale   always
//   2   Int32 Collation                                not CRC mode
//   3   Boolean Required                               not CRC mode
//   4   Int32 ErrorCode, string ErrorMessage           version 2.04 or later
//   5   Boolean Generated [, string generate text]     version above 1.00
//   6   Boolean Identity, Boolean DefaultIdentity,
//       Int32 SeedValue, Int32 IncrementValue          always
//   7   Boolean Computed [, string compute text]       always
//   8   Boolean Defaulted [, string default text]      always
//   9   Int32 BlobCompression                          always
//   10  string Origin                                  always
//   11  Boolean OriginUnique, Boolean OriginKey        version 1.07 or later
//
// CRC mode (a table's checksum): the base record's CRC part, item 1, then
// Boolean Identity, Boolean Computed, Int32 BlobCompression.
//
// Row buffer: a 17-byte row header, then per stored column in column order
// one not-null byte and the value: Size bytes, or 8 for a BLOB or CLOB (the
// Int32 first block and the Int32 size of its chain). A computed column
// takes no room.
#pragma once

#include <cstdint>

namespace wyv {

// Catalog versions (Currency raw) that gate fields of the record.
inline constexpr int64_t WYV_COLUMN_GENERATED_VERSION_RAW = 10000;  // Generated stored above this
inline constexpr int64_t WYV_COLUMN_ORIGIN_FLAGS_VERSION_RAW = 10700;
inline constexpr int64_t WYV_COLUMN_ERROR_CODE_VERSION_RAW = 20400;

// The row header that every row buffer begins with.
inline constexpr int32_t WYV_ROW_HEADER_SIZE = 17;
// Bytes of a BLOB or CLOB column in a row: not-null byte, first block, size.
inline constexpr int32_t WYV_ROW_LOB_SIZE = 9;
// The not-null byte in front of every stored value.
inline constexpr int32_t WYV_ROW_NULL_FLAG_SIZE = 1;

// The declared length of character and byte columns.
inline constexpr int32_t WYV_COLUMN_MIN_LENGTH = 1;
inline constexpr int32_t WYV_COLUMN_MAX_LENGTH = 1024;
// The zlib levels of BLOB and CLOB data.
inline constexpr int32_t WYV_COLUMN_MAX_COMPRESSION = 9;
// Columns of one table, view or result set.
inline constexpr int32_t WYV_MAX_COLUMNS = 2048;

// The system column every base and result table begins with.
inline constexpr char16_t WYV_ROWID_COLUMN_NAME[] = u"__RowID";

}  // namespace wyv
