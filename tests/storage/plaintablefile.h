// A plain table and table-file owner for programs that drive table files
// without a session: benchmarks and fuzz targets. Header only and free of
// the test framework. Every answer is a public field with a neutral
// default; a program sets the few it needs. (The unit tests use the
// recording fakes of tablefiletestsupport.h instead.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv::plainstorage {

// The catalog's table as a table file sees it.
class TPlainTable : public TWYVTableFileTable {
 public:
  std::u16string FName = u"t";
  uint32_t FCheckSum = 0;
  bool FEncrypted = false;
  bool FSystemObject = false;  // system tables get the small (1,024-byte) header area
  bool FInRepair = false;
  bool FUpdatingCheckSum = false;
  int32_t FRowsetRowSize = 64;
  int32_t FIndexPageSize = 64;
  int32_t FBlobBlockSize = 64;
  int32_t FPublishBlockSize = 64;
  int32_t FMaxIndexBufferSize = 0;

  std::u16string Name() const override { return FName; }
  std::u16string TypeName() const override { return u"table"; }
  std::u16string InternalName() const override { return FName; }
  uint32_t CheckSum() const override { return FCheckSum; }
  bool Encrypted() const override { return FEncrypted; }
  bool Temporary() const override { return false; }
  bool TemporaryForSession() const override { return false; }
  bool TemporaryMaintenance() const override { return false; }
  bool Maintenance() const override { return false; }
  bool SystemObject() const override { return FSystemObject; }
  bool InInformationSchema() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
  bool SuppressCreateWarning() const override { return true; }
  bool InRepair() const override { return FInRepair; }
  bool UpdatingCheckSum() const override { return FUpdatingCheckSum; }
  int32_t RowsetRowSize() const override { return FRowsetRowSize; }
  int32_t IndexPageSize() const override { return FIndexPageSize; }
  int32_t BlobBlockSize() const override { return FBlobBlockSize; }
  int32_t PublishBlockSize() const override { return FPublishBlockSize; }
  int32_t MaxRowBufferSize() const override { return 0; }
  int32_t MaxIndexBufferSize() const override { return FMaxIndexBufferSize; }
  int32_t MaxBlobBufferSize() const override { return 0; }
  int32_t MaxPublishBufferSize() const override { return 0; }
};

// One session's table manager: Unicode, any signature accepted, no change
// checks, nothing logged; the table and the file manager belong to the caller.
class TPlainTableFileOwner : public TWYVTableFileOwner {
 public:
  TPlainTableFileOwner(TWYVTableFileTable& Table, TWYVFileManager& Files, std::u16string Path = u"")
      : FTable(Table), FFiles(Files), FPath(std::move(Path)) {}

  TWYVTableFileTable& FTable;
  TWYVFileManager& FFiles;
  std::u16string FPath;  // the database folder, also the temporary tables' folder
  TWYVCompressionManager FCompression;
  TWYVDigest FSignature;
  TWYVDigest FPassword;
  bool FExclusiveLocked = false;
  bool FTransactionLocked = false;

  TWYVTableFileTable& Table() override { return FTable; }
  TWYVFileManager& FileManager() override { return FFiles; }
  TWYVCompressionManager& CompressionManager() override { return FCompression; }
  int32_t CharacterSet() override { return csUnicode; }
  const TWYVDigest& SignatureDigest() override { return FSignature; }
  const TWYVDigest& EncryptionPasswordDigest() override { return FPassword; }
  bool ValidateSignature(const TWYVDigest&) override { return true; }
  std::u16string FileExtension(TWYVTableFileKind Kind) override {
    static const char16_t* const names[] = {u".WYVTbl", u".WYVIdx", u".WYVBlb", u".WYVPbl"};
    return names[Kind];
  }
  std::u16string CopyExtension() override { return u".Old"; }
  std::u16string TemporaryTablesPath() override { return FPath; }
  std::u16string DatabasePath() override { return FPath; }
  std::u16string DatabaseName() override { return u"db"; }
  bool SessionIsolation() override { return false; }
  std::u16string ProcessName() override { return u"p"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"s"; }
  bool ExclusiveLocked() override { return FExclusiveLocked; }
  bool TransactionLocked() override { return FTransactionLocked; }
  bool CheckForChanges() override { return false; }
  void LogMessage(std::u16string_view) override {}
  void LogWarning(int32_t, std::u16string_view) override {}
  bool CheckProgressInterval(int32_t) override { return true; }
};

// The table and the file manager an owner below works on (a base class, so
// that both exist before the owner is given them).
template <class TTable, class TFiles>
struct TPlainTableFileParts {
  TTable FPlainTable;
  TFiles FPlainFiles{nullptr};
};

// An owner with its own table (TPlainTable or a subclass) and its own file
// manager (in memory unless told).
template <class TTable = TPlainTable, class TFiles = TWYVMemoryFileManager>
class TPlainOwnTableFileOwner : public TPlainTableFileParts<TTable, TFiles>, public TPlainTableFileOwner {
 public:
  explicit TPlainOwnTableFileOwner(std::u16string Path = u"")
      : TPlainTableFileOwner(this->FPlainTable, this->FPlainFiles, std::move(Path)) {}
  TTable& PlainTable() { return this->FPlainTable; }
  TFiles& PlainFiles() { return this->FPlainFiles; }
};

}  // namespace wyv::plainstorage
