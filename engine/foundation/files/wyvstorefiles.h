// The files of a store as a store manager lists them, and the stream form of
// that list, which travels in the reply to the store-file listing request
// (function code 401) and must stay byte for byte as it is.
//
// One file (little-endian; strings as an Int32 length and the text in the
// stream's character set):
//   Int32 FileType, string Name, then by FileType
//   0 (plain):  Int64 CreatedOn, Int64 Size, Int64 ModifiedOn
//   1 (backup): string DatabaseName, string DatabasePath, Int64 CreatedOn,
//               string CreatedBy, Int32 CompressionLevel, Int64 Size,
//               Int64 ModifiedOn, Boolean IncludesCatalog,
//               Currency CatalogVersion, Int32 NumTables, the table names
//   2 (update): as 1 without IncludesCatalog and CatalogVersion
//   other:      nothing more
// Description is kept in memory only. The list: Int32 count, then each file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wyv {

class TWYVMemoryStream;

// File types of a store file.
inline constexpr int32_t sfPlain = 0;
inline constexpr int32_t sfBackup = 1;
inline constexpr int32_t sfUpdate = 2;

class TWYVStoreFile {
 public:
  TWYVStoreFile() = default;
  TWYVStoreFile(const TWYVStoreFile&) = delete;
  TWYVStoreFile& operator=(const TWYVStoreFile&) = delete;

  int32_t FileType = sfPlain;
  std::u16string Name;
  std::u16string Description;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  int64_t CreatedOn = 0;  // engine timestamp
  std::u16string CreatedBy;
  int32_t CompressionLevel = 0;
  int64_t Size = 0;
  int64_t ModifiedOn = 0;  // engine timestamp
  bool IncludesCatalog = false;
  int64_t CatalogVersion = 0;  // Currency: the version x 10,000
  // The names of the tables of a backup or update.
  std::vector<std::u16string> Tables;

  int32_t NumTables() const noexcept { return int32_t(Tables.size()); }
  // Resizes Tables; new entries are empty. Negative counts as 0.
  void SetNumTables(int32_t Value);

  // Copies every field, Description included.
  void Assign(const TWYVStoreFile& FromFile);
  void Save(TWYVMemoryStream& Stream) const;
  // Reads what Save wrote; Description becomes empty. A stream that ends
  // early or carries a count or length beyond what remains raises
  // EWYVException 600 and leaves the file unchanged.
  void Load(TWYVMemoryStream& Stream);
};

class TWYVStoreFilesList {
 public:
  static constexpr int32_t CapacityIncrement = 64;

  TWYVStoreFilesList() = default;
  TWYVStoreFilesList(const TWYVStoreFilesList&) = delete;
  TWYVStoreFilesList& operator=(const TWYVStoreFilesList&) = delete;

  int32_t NumStoreFiles() const noexcept { return int32_t(FStoreFiles.size()); }
  // Grown to the next multiple of 64.
  int32_t StoreFilesCapacity() const noexcept { return FCapacity; }
  // 0 <= Index < NumStoreFiles; EWYVGeneralException outside.
  TWYVStoreFile& StoreFiles(int32_t Index) const;

  // Frees every file; count 0.
  void Clear();
  // Appends Value and takes ownership.
  void AddStoreFile(std::unique_ptr<TWYVStoreFile> Value);
  // Clears, then appends a copy of each file of FromFilesList.
  void Assign(const TWYVStoreFilesList& FromFilesList);
  void Save(TWYVMemoryStream& Stream) const;
  // Clears, then reads the count and that many files. Bad input raises
  // EWYVException 600; the list is then empty.
  void Load(TWYVMemoryStream& Stream);

 private:
  void Reserve(int32_t Count);

  std::vector<std::unique_ptr<TWYVStoreFile>> FStoreFiles;
  int32_t FCapacity = 0;
};

}  // namespace wyv
