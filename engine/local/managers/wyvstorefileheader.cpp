// Reading the header of a backup or update file (see wyvstorefileheader.h).
#include "engine/local/managers/wyvstorefileheader.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {

namespace {

// Reads the fields of a header held in memory; the first read that would
// pass the end (or a negative count) makes the header invalid and every
// later read answers nothing.
class THeaderFieldReader {
 public:
  explicit THeaderFieldReader(TWYVMemoryStream& Header) : FHeader(Header) {}

  bool Valid() const noexcept { return FValid; }
  void Invalidate() noexcept { FValid = false; }

  int32_t Integer() { return Take(4) ? FHeader.ReadInteger() : 0; }
  int64_t LargeInt() { return Take(8) ? FHeader.ReadLargeInt() : 0; }
  bool Boolean() { return Take(1) ? FHeader.ReadBoolean() : false; }
  void Skip(int64_t Count) {
    if (Take(Count)) FHeader.Position(FHeader.Position() + int32_t(Count));
  }
  std::u16string String() {
    const int32_t start = FHeader.Position();
    const int64_t count = Integer();
    const int64_t bytes = count * (FHeader.CharacterSet() == csUnicode ? 2 : 1);
    if (!Take(bytes)) return {};
    FHeader.Position(start);
    return FHeader.ReadString();
  }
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
    if (FValid && (Count < 0 || Count > FHeader.Available())) FValid = false;
    return FValid;
  }

  TWYVMemoryStream& FHeader;
  bool FValid = true;
};

// The header's N bytes in memory, or nothing when N breaks a rule or the
// stream holds fewer bytes.
std::unique_ptr<TWYVMemoryStream> LoadHeaderBytes(TWYVStream& Stream, int32_t CharacterSet) {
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
  header->Position(0);
  return header;
}

}  // namespace

bool ReadStoreFileHeader(TWYVStream& Stream, const TWYVStoreFileHeaderRules& Rules, TWYVStoreFile& File) {
  if (Rules.FileType != sfBackup && Rules.FileType != sfUpdate) return false;
  std::unique_ptr<TWYVMemoryStream> header;
  try {
    header = LoadHeaderBytes(Stream, Rules.CharacterSet);
  } catch (const std::exception&) {
    return false;  // a file that cannot be read is no backup or update file
  }
  if (header == nullptr) return false;
  THeaderFieldReader read(*header);
  if (!read.DigestEquals(Rules.SignatureDigest)) return false;

  // Read into a copy, so that an invalid header leaves File as it was.
  TWYVStoreFile result;
  result.FileType = Rules.FileType;
  result.Description = read.String();
  result.DatabaseName = read.String();
  result.DatabasePath = read.String();
  result.CreatedOn = read.LargeInt();
  result.CreatedBy = read.String();
  result.CompressionLevel = read.Integer();
  const bool backup = Rules.FileType == sfBackup;
  if (backup) {
    result.IncludesCatalog = read.Boolean();
    int64_t catalogSize = read.Integer();
    if (catalogSize < 0) read.Invalidate();
    if (result.IncludesCatalog) {
      if (catalogSize < StoreFileCatalogVersionSize) read.Invalidate();
      result.CatalogVersion = read.LargeInt();
      catalogSize -= StoreFileCatalogVersionSize;
    }
    read.Skip(catalogSize);
  }
  const int32_t numTables = read.Integer();
  if (numTables < 0 || numTables > MaxStoreFileTables) read.Invalidate();
  if (!read.Valid()) return false;
  result.Tables.reserve(size_t(numTables));
  for (int32_t i = 0; i < numTables && read.Valid(); ++i) {
    std::u16string name = read.String();
    if (backup) read.Skip(4);  // the table's checksum
    read.LargeInt();           // the offset of its data
    const int64_t size = read.LargeInt();
    result.Tables.push_back(name + u"\t" + LargeIntToString(size));
  }
  if (!read.Valid()) return false;

  File.FileType = result.FileType;
  File.Description = std::move(result.Description);
  File.DatabaseName = std::move(result.DatabaseName);
  File.DatabasePath = std::move(result.DatabasePath);
  File.CreatedOn = result.CreatedOn;
  File.CreatedBy = std::move(result.CreatedBy);
  File.CompressionLevel = result.CompressionLevel;
  File.IncludesCatalog = result.IncludesCatalog;
  File.CatalogVersion = result.CatalogVersion;
  File.Tables = std::move(result.Tables);
  return true;
}

}  // namespace wyv
