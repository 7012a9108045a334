// Reading the header of a backup or update file (see wyvstorefileheader.h).
#include "engine/local/managers/wyvstorefileheader.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/storage/tablefiles/wyvtablefilechunks.h"

namespace wyv {

namespace {

// Reads the fields of a header held in memory; the first read that would
// pass the end (or a negative count) makes the header invalid and every
// later read answers nothing.
class THeaderFieldReader {
 public:
  // Keeps a reference to the caller's stream and shares its position, so ParseHeader can take the
  // catalog's place from the stream between two reads.
  explicit THeaderFieldReader(TWYVMemoryStream& Header) : FHeader(Header) {}

  bool Valid() const noexcept { return FValid; }
  // Lets ParseHeader fail the header for a broken rule in the same way as for a short read: the
  // reads that follow answer 0, false or an empty string, so validity needs testing only at a few
  // points.
  void Invalidate() noexcept { FValid = false; }

  int32_t Integer() { return Take(4) ? FHeader.ReadInteger() : 0; }
  int64_t LargeInt() { return Take(8) ? FHeader.ReadLargeInt() : 0; }
  bool Boolean() { return Take(1) ? FHeader.ReadBoolean() : false; }
  // Take has already bounded Count by the bytes available, which are counted in an int32_t, so the
  // narrowing loses nothing. A negative Count invalidates the header instead of moving backwards.
  void Skip(int64_t Count) {
    if (Take(Count)) FHeader.Position(FHeader.Position() + int32_t(Count));
  }
  // Looks at the length first, then goes back and lets ReadString read the length and the
  // characters again. This way ReadString never meets a count that the header cannot hold.
  std::u16string String() {
    const int32_t start = FHeader.Position();
    const int64_t count = Integer();
    // Computed in 64 bits, so a huge count cannot wrap to a small one. A count of 5 needs 10 bytes
    // under Unicode and 5 under ANSI; a negative count gives a negative size, which Take refuses.
    const int64_t bytes = count * (FHeader.CharacterSet() == csUnicode ? 2 : 1);
    if (!Take(bytes)) return {};
    FHeader.Position(start);
    return FHeader.ReadString();
  }
  // A mismatch moves past the digest and leaves the reader valid; only a missing digest
  // invalidates it. ParseHeader relies on this to tell a foreign signature from an unreadable
  // header.
  bool DigestEquals(const TWYVDigest& Expected) {
    if (!Take(StoreFileDigestSize)) return false;
    const bool same =
        std::memcmp(FHeader.Memory() + FHeader.Position(), Expected.Data().data(), StoreFileDigestSize) == 0;
    FHeader.Position(FHeader.Position() + StoreFileDigestSize);
    return same;
  }

 private:
  // Whether Count more bytes are there (reads nothing).
  bool Take(int64_t Count) {
    // The flag only ever goes from true to false, so even a Take of 0 bytes fails once an earlier
    // read has failed.
    if (FValid && (Count < 0 || Count > FHeader.Available())) FValid = false;
    return FValid;
  }

  TWYVMemoryStream& FHeader;
  bool FValid = true;
};

// The header's N bytes in memory, or nothing when N breaks a rule or the
// stream holds fewer bytes.
std::unique_ptr<TWYVMemoryStream> LoadHeaderBytes(TWYVStream& Stream, int32_t CharacterSet) {
  // The size bounds N before the buffer is made: in a file of 100 bytes, N may be 16 to 96, since
  // 4 bytes are taken by N itself.
  const int64_t fileSize = Stream.GetSize();
  if (fileSize < StoreFileHeaderLengthSize) return nullptr;
  Stream.Seek(0, orBeginning);
  int32_t length = 0;
  if (Stream.Read(&length, StoreFileHeaderLengthSize) != StoreFileHeaderLengthSize) return nullptr;
  // Checked before anything is allocated.
  if (length < StoreFileDigestSize || length > MaxStoreFileHeaderLength ||
      int64_t(length) > fileSize - StoreFileHeaderLengthSize)
    return nullptr;
  auto header = std::make_unique<TWYVMemoryStream>(CharacterSet);
  header->SetSize(length);
  if (Stream.Read(header->Memory(), length) != length) return nullptr;
  // The bytes were written straight into the buffer's memory, so the position is set to the start
  // explicitly for the field reader.
  header->Position(0);
  return header;
}

// The most bytes a table's share of the file can bring back: an update's
// records are the bytes themselves; a backup's chunks are plain (each
// brings its own bytes) or compressed (each takes at least a length and one
// byte and inflates to at most WYV_TFC_MAX_CHUNK).
int64_t MaxTableDataSize(int32_t FileType, int32_t Compression, int64_t Bytes) {
  if (FileType == sfUpdate || Compression <= 0) return Bytes;
  // The division comes first because only whole smallest chunks count: 12 bytes hold at most two
  // chunks of 5 bytes, so the answer is twice WYV_TFC_MAX_CHUNK, and fewer than 5 bytes give 0.
  return Bytes / (WYV_TFC_LENGTH_SIZE + 1) * WYV_TFC_MAX_CHUNK;
}

// Reads the header (see LoadStoreFileHeader) into Header; CatalogAt is the
// catalog's place in the header's bytes (backups whose catalog is included).
TWYVStoreFileHeaderState ParseHeader(TWYVStream& Stream, const TWYVStoreFileHeaderRules& Rules,
                                     TWYVStoreFileHeader& Header, std::unique_ptr<TWYVMemoryStream>& Bytes,
                                     int32_t& CatalogAt) {
  // Any other file type is refused before the stream is touched, since the layout below is chosen
  // by this value.
  if (Rules.FileType != sfBackup && Rules.FileType != sfUpdate) return TWYVStoreFileHeaderState::Unreadable;
  int64_t fileSize = 0;
  // Both calls touch the stream and may raise; after this block the header is parsed from memory
  // alone.
  try {
    Bytes = LoadHeaderBytes(Stream, Rules.CharacterSet);
    fileSize = Stream.GetSize();
  } catch (const std::exception&) {
    return TWYVStoreFileHeaderState::Unreadable;  // a file that cannot be read has no header
  }
  if (Bytes == nullptr) return TWYVStoreFileHeaderState::Unreadable;
  THeaderFieldReader read(*Bytes);
  // LoadHeaderBytes has already required room for the digest, so a false answer here normally
  // means that the bytes differ.
  if (!read.DigestEquals(Rules.SignatureDigest))
    return read.Valid() ? TWYVStoreFileHeaderState::ForeignSignature : TWYVStoreFileHeaderState::Unreadable;
  Header.Description = read.String();
  Header.DatabaseName = read.String();
  Header.DatabasePath = read.String();
  Header.TimeStamp = read.LargeInt();
  Header.UserName = read.String();
  Header.Compression = read.Integer();
  const bool backup = Rules.FileType == sfBackup;
  if (backup) {
    Header.IncludesCatalog = read.Boolean();
    Header.CatalogSize = read.Integer();
    // An included catalog must hold at least its 8-byte version, because ReadStoreFileHeader
    // copies those bytes without a further check. A size of 7 with the flag set fails, while 0
    // without the flag passes.
    if (Header.CatalogSize < 0 || (Header.IncludesCatalog && Header.CatalogSize < StoreFileCatalogVersionSize))
      read.Invalidate();
    // Noted before the skip. The skip then proves that all CatalogSize bytes lie inside the
    // header, which both callers rely on when they copy from this place.
    CatalogAt = Bytes->Position();
    read.Skip(Header.CatalogSize);
  }
  const int32_t numTables = read.Integer();
  const int32_t minEntry = backup ? MinBackupTableEntrySize : MinUpdateTableEntrySize;
  // The count is held to what the remaining bytes could carry with empty names: 100 bytes left
  // allow 4 backup entries of 24 bytes or 5 update entries of 20.
  if (numTables < 0 || numTables > MaxStoreFileTables || numTables > Bytes->Available() / minEntry)
    read.Invalidate();
  if (!read.Valid()) return TWYVStoreFileHeaderState::Unreadable;
  // The first offset a table's data may have, just after N and the header: with N = 200 it is 204.
  const int64_t dataStart = int64_t(StoreFileHeaderLengthSize) + Bytes->Size();
  for (int32_t i = 0; i < numTables && read.Valid(); ++i) {
    TWYVStoreFileTable table;
    table.Name = read.String();
    if (backup) table.CheckSum = uint32_t(read.Integer());
    table.Offset = read.LargeInt();
    table.Size = read.LargeInt();
    // The order of the tests matters: the offset is known to be no greater than the file size
    // before the subtraction, so the bytes left are never negative. An offset equal to the file
    // size passes only with a size of 0.
    if (Rules.CheckTableData &&
        (table.Size < 0 || table.Offset < dataStart || table.Offset > fileSize ||
         table.Size > MaxTableDataSize(Rules.FileType, Header.Compression, fileSize - table.Offset)))
      read.Invalidate();
    // The entry is added even when it has just failed; the loop then ends, and both callers drop
    // the whole header unless the state is Valid.
    Header.Tables.push_back(std::move(table));
  }
  return read.Valid() ? TWYVStoreFileHeaderState::Valid : TWYVStoreFileHeaderState::Unreadable;
}

}  // namespace

// The order and widths of the fields must stay in step with ParseHeader, which reads them back one
// by one. N is not written here; WriteStoreFileHeaderAt0 puts it in front from the stream's size.
void WriteStoreFileHeader(TWYVMemoryStream& Stream, int32_t FileType, const TWYVDigest& Digest,
                          const TWYVStoreFileHeader& Header, const uint8_t* Catalog, int32_t CatalogBytes) {
  const bool backup = FileType == sfBackup;
  Stream.Write(Digest.Data().data(), StoreFileDigestSize);
  Stream.WriteString(Header.Description);
  Stream.WriteString(Header.DatabaseName);
  Stream.WriteString(Header.DatabasePath);
  Stream.WriteLargeInt(Header.TimeStamp);
  Stream.WriteString(Header.UserName);
  Stream.WriteInteger(Header.Compression);
  if (backup) {
    Stream.WriteBoolean(Header.IncludesCatalog);
    // This is the size the reader skips by, while CatalogBytes decides how many bytes follow. The
    // two must agree in a finished header, or the reader looks for the table count in the wrong
    // place.
    Stream.WriteInteger(Header.CatalogSize);
    if (Catalog != nullptr && CatalogBytes > 0) Stream.Write(Catalog, CatalogBytes);
  }
  Stream.WriteInteger(int32_t(Header.Tables.size()));
  for (const TWYVStoreFileTable& table : Header.Tables) {
    Stream.WriteString(table.Name);
    if (backup) Stream.WriteLongWord(table.CheckSum);
    Stream.WriteLargeInt(table.Offset);
    Stream.WriteLargeInt(table.Size);
  }
}

// Parses into a local header and moves it out only at the end, so a failed parse cannot leave
// Header half filled.
TWYVStoreFileHeaderState LoadStoreFileHeader(TWYVStream& Stream, const TWYVStoreFileHeaderRules& Rules,
                                             TWYVStoreFileHeader& Header, TWYVMemoryStream* Catalog) {
  TWYVStoreFileHeader result;
  std::unique_ptr<TWYVMemoryStream> bytes;
  int32_t catalogAt = 0;
  const TWYVStoreFileHeaderState state = ParseHeader(Stream, Rules, result, bytes, catalogAt);
  if (state != TWYVStoreFileHeaderState::Valid) return state;
  if (Catalog != nullptr && result.IncludesCatalog) {
    // Emptied first, so that a longer earlier content leaves no tail behind the new catalog.
    Catalog->SetSize(0);
    Catalog->Position(0);
    Catalog->Write(bytes->Memory() + catalogAt, result.CatalogSize);
    Catalog->Position(0);
  }
  Header = std::move(result);
  return state;
}

bool ReadStoreFileHeader(TWYVStream& Stream, const TWYVStoreFileHeaderRules& Rules, TWYVStoreFile& File) {
  TWYVStoreFileHeader header;
  std::unique_ptr<TWYVMemoryStream> bytes;
  int32_t catalogAt = 0;
  if (ParseHeader(Stream, Rules, header, bytes, catalogAt) != TWYVStoreFileHeaderState::Valid) return false;
  int64_t catalogVersion = 0;
  // Copied bytewise because the strings before the catalog have any length, so its place need not
  // be aligned for an Int64. Without a catalog the version stays 0.
  if (header.IncludesCatalog) std::memcpy(&catalogVersion, bytes->Memory() + catalogAt, sizeof catalogVersion);
  File.FileType = Rules.FileType;
  File.Description = std::move(header.Description);
  File.DatabaseName = std::move(header.DatabaseName);
  File.DatabasePath = std::move(header.DatabasePath);
  File.CreatedOn = header.TimeStamp;
  File.CreatedBy = std::move(header.UserName);
  File.CompressionLevel = header.Compression;
  File.IncludesCatalog = header.IncludesCatalog;
  File.CatalogVersion = catalogVersion;
  File.Tables.clear();
  // The size is the one the header states; a table Orders of 8192 bytes becomes "Orders", a tab
  // and "8192".
  for (const TWYVStoreFileTable& table : header.Tables) File.Tables.push_back(table.Name + u"\t" + LargeIntToString(table.Size));
  return true;
}

}  // namespace wyv
