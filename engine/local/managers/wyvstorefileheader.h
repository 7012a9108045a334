// The headers of backup and update files, as a store's file list reads
// them. Backups and saved updates write these files; a store lists any file
// of its folder, so a header is read as untrusted input: every length and
// count is checked against the bytes that remain and against a bound before
// anything is allocated, and a file that breaks a rule is not a backup or
// update file at all (the store lists it as a plain file).
//
// Both kinds (all integers little-endian; a string is an Int32 character
// count and the characters, UTF-16LE under the Unicode character set, 8-bit
// under ANSI):
//   offset  size  field
//   0       4     Int32 N: the length of the header in bytes
//   4       N     the header
//   4 + N   ...   the tables' data at the offsets the header gives
//
// Backup header:                          Update header:
//   1 signature digest  16 bytes            1 signature digest  16 bytes
//   2 description       string              2 description       string
//   3 database name     string              3 database name     string
//   4 database path     string              4 database path     string
//   5 created           Int64 timestamp     5 last change       Int64 timestamp
//   6 user name         string              6 user name         string
//   7 compression       Int32               7 compression       Int32
//   8 catalog included  Boolean (1 byte)    8 table count       Int32
//   9 catalog size      Int32               9 per table: name (string),
//  10 catalog           field 9 bytes,        offset (Int64), size (Int64)
//                       its version (Currency) first when included
//  11 table count       Int32
//  12 per table: name (string), checksum (UInt32), offset (Int64),
//     size (Int64)
//
// Rules of a valid header: N at least the digest and at most
// MaxStoreFileHeaderLength and the bytes that follow it in the file; the
// digest equal to the reader's signature digest; every field inside the N
// bytes; a catalog size of 0 or more (8 or more when the catalog is
// included); a table count of 0 to MaxStoreFileTables.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVDigest;
class TWYVStoreFile;
class TWYVStream;

// Bytes of the length that opens the file, and of the signature digest.
inline constexpr int32_t StoreFileHeaderLengthSize = 4;
inline constexpr int32_t StoreFileDigestSize = 16;
// The longest header a store reads (16 MiB) and the most tables it lists.
inline constexpr int32_t MaxStoreFileHeaderLength = 16 * 1024 * 1024;
inline constexpr int32_t MaxStoreFileTables = 4096;
// Bytes of the catalog version that starts an included catalog.
inline constexpr int32_t StoreFileCatalogVersionSize = 8;

// What a header is read as: sfBackup or sfUpdate, the character set of its
// strings (0 ANSI, 1 Unicode) and the digest it must carry.
struct TWYVStoreFileHeaderRules {
  int32_t FileType;
  int32_t CharacterSet;
  const TWYVDigest& SignatureDigest;
};

// Reads the header at the start of Stream. A valid header sets File's
// FileType, Description, DatabaseName, DatabasePath, CreatedOn, CreatedBy,
// CompressionLevel, IncludesCatalog, CatalogVersion and Tables (each "name",
// a tab and the table's size in decimal) and answers true; anything else
// answers false with File unchanged. Raises nothing of its own; a stream
// that fails to read counts as a short header. Name, Size and ModifiedOn
// are the caller's (they come from the file, not the header).
bool ReadStoreFileHeader(TWYVStream& Stream, const TWYVStoreFileHeaderRules& Rules, TWYVStoreFile& File);

}  // namespace wyv
