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
// included); a table count of 0 to MaxStoreFileTables and no more than the
// bytes left can hold. A file about to be restored or loaded
// (CheckTableData) must also keep every table's data inside the file: its
// offset at or after the header and at or before the end, and its size no
// larger than the bytes from there on can carry (an update's records; a
// backup's chunk stream, in which every plain chunk brings its own bytes
// and every compressed one at least 5 bytes for at most WYV_TFC_MAX_CHUNK).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wyv {

class TWYVDigest;
class TWYVMemoryStream;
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

// The smallest table entry: an empty name, then the checksum (backups),
// offset and size.
inline constexpr int32_t MinBackupTableEntrySize = 4 + 4 + 8 + 8;
inline constexpr int32_t MinUpdateTableEntrySize = 4 + 8 + 8;

// What a header is read as: sfBackup or sfUpdate, the character set of its
// strings (0 ANSI, 1 Unicode) and the digest it must carry; with
// CheckTableData the tables' offsets and sizes are held to the file too.
struct TWYVStoreFileHeaderRules {
  int32_t FileType;
  int32_t CharacterSet;
  const TWYVDigest& SignatureDigest;
  bool CheckTableData = false;
};

// One table of a header (CheckSum: backups only).
struct TWYVStoreFileTable {
  std::u16string Name;
  uint32_t CheckSum = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
};

// Every field of a backup or update header but the digest, which is the
// writer's or the reader's own. CatalogSize is field 9 as written (a first
// header writes 0 before the catalog's size is known) or as read.
struct TWYVStoreFileHeader {
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  int64_t TimeStamp = 0;
  std::u16string UserName;
  int32_t Compression = 0;
  bool IncludesCatalog = false;
  int32_t CatalogSize = 0;
  std::vector<TWYVStoreFileTable> Tables;
};

// The header of FileType in Stream from its position on (N excluded): the
// digest, the fields in order and, for a backup, CatalogBytes bytes of
// Catalog (none when null) as field 10.
void WriteStoreFileHeader(TWYVMemoryStream& Stream, int32_t FileType, const TWYVDigest& Digest,
                          const TWYVStoreFileHeader& Header, const uint8_t* Catalog, int32_t CatalogBytes);

// How a header read for a restore or a load turned out.
enum class TWYVStoreFileHeaderState { Valid, Unreadable, ForeignSignature };

// Reads and checks the header at the start of Stream by Rules (see the
// rules above); nothing is allocated before N and the table count passed
// their bounds. Valid fills Header and, for a backup whose catalog is
// included and when Catalog is given, copies the catalog's bytes into
// Catalog (its position 0); any other answer leaves both as they were.
// Raises nothing of its own: a stream that fails to read is Unreadable.
TWYVStoreFileHeaderState LoadStoreFileHeader(TWYVStream& Stream, const TWYVStoreFileHeaderRules& Rules,
                                             TWYVStoreFileHeader& Header, TWYVMemoryStream* Catalog);

// Reads the header at the start of Stream. A valid header sets File's
// FileType, Description, DatabaseName, DatabasePath, CreatedOn, CreatedBy,
// CompressionLevel, IncludesCatalog, CatalogVersion and Tables (each "name",
// a tab and the table's size in decimal) and answers true; anything else
// answers false with File unchanged. Raises nothing of its own; a stream
// that fails to read counts as a short header. Name, Size and ModifiedOn
// are the caller's (they come from the file, not the header).
bool ReadStoreFileHeader(TWYVStream& Stream, const TWYVStoreFileHeaderRules& Rules, TWYVStoreFile& File);

}  // namespace wyv
