// Feeds arbitrary bytes to a table file's restore as the chunk stream of a
// backup (the first byte chooses plain or compressed chunks), then opens
// whatever was restored as a table file in repair, verifies its structure
// and reads buffers through the cache. Every failure must be the engine's
// coded error, never a crash, hang or unbounded allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/wyvcompressmgr.h"
#include "engine/foundation/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyvmemfilemgr.h"
#include "engine/local/storage/wyvtablefilemgr.h"

namespace {

using namespace wyv;

class Table : public TWYVTableFileTable {
 public:
  std::u16string Name() const override { return u"t"; }
  std::u16string TypeName() const override { return u"table"; }
  std::u16string InternalName() const override { return u"t"; }
  uint32_t CheckSum() const override { return 0; }
  bool Encrypted() const override { return FEncrypted; }
  bool Temporary() const override { return false; }
  bool TemporaryForSession() const override { return false; }
  bool TemporaryMaintenance() const override { return false; }
  bool Maintenance() const override { return false; }
  bool SystemObject() const override { return false; }
  bool InInformationSchema() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
  bool SuppressCreateWarning() const override { return true; }
  bool InRepair() const override { return FInRepair; }
  bool UpdatingCheckSum() const override { return true; }
  int32_t RowsetRowSize() const override { return 64; }
  int32_t IndexPageSize() const override { return 64; }
  int32_t BlobBlockSize() const override { return 64; }
  int32_t PublishBlockSize() const override { return 64; }
  int32_t MaxRowBufferSize() const override { return 0; }
  int32_t MaxIndexBufferSize() const override { return 0; }
  int32_t MaxBlobBufferSize() const override { return 0; }
  int32_t MaxPublishBufferSize() const override { return 0; }
  bool FEncrypted = false;
  bool FInRepair = false;
};

class Owner : public TWYVTableFileOwner {
 public:
  Owner() : FFiles(nullptr) { FPassword.SetAsString(u"p"); }
  TWYVTableFileTable& Table() override { return FTable; }
  TWYVFileManager& FileManager() override { return FFiles; }
  TWYVCompressionManager& CompressionManager() override { return FCompression; }
  int32_t CharacterSet() override { return csUnicode; }
  const TWYVDigest& SignatureDigest() override { return FSignature; }
  const TWYVDigest& EncryptionPasswordDigest() override { return FPassword; }
  bool ValidateSignature(const TWYVDigest&) override { return true; }
  std::u16string FileExtension(TWYVTableFileKind) override { return u".WYVTbl"; }
  std::u16string CopyExtension() override { return u".Old"; }
  std::u16string TemporaryTablesPath() override { return u""; }
  std::u16string DatabasePath() override { return u""; }
  std::u16string DatabaseName() override { return u"db"; }
  bool SessionIsolation() override { return false; }
  std::u16string ProcessName() override { return u"p"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"s"; }
  bool ExclusiveLocked() override { return false; }
  bool TransactionLocked() override { return false; }
  bool CheckForChanges() override { return false; }
  void LogMessage(std::u16string_view) override {}
  void LogWarning(int32_t, std::u16string_view) override {}
  bool CheckProgressInterval(int32_t) override { return true; }

  class Table FTable;
  TWYVMemoryFileManager FFiles;
  TWYVCompressionManager FCompression;
  TWYVDigest FSignature;
  TWYVDigest FPassword;
};

class File : public TWYVTableFileManager {
 public:
  explicit File(Owner* O) : TWYVTableFileManager(O) {}
  std::u16string GetDefaultFileExtension() override { return u".WYVTbl"; }
  int32_t GetAvailableHeaderSize() override { return 128; }
  int32_t GetActualHeaderSize() override { return 56; }
  std::u16string GetBufferName() override { return u"row"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TWYVTableFileBuffer>(this);
  }
  int32_t GetMaxBufferCount() override { return 8; }
  int32_t GetBufferSize() override { return 64; }
  int32_t GetBufferStreamSize() override { return 64; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > (1 << 20)) return 0;
  const uint8_t mode = Data[0];
  Owner owner;
  owner.FTable.FEncrypted = (mode & 2) != 0;
  {
    std::unique_ptr<TWYVFileStream> backup = owner.FFiles.CreateFile(u"backup", false, false, false);
    backup->Write(Data + 1, int32_t(Size - 1));
    backup->Seek(0, orBeginning);
    File file(&owner);
    file.CreateAndOpen();
    int64_t current = 0;
    try {
      file.Restore(*backup, int64_t(Size), current, (mode & 1) ? 6 : 0);
    } catch (const EWYVException&) {
    }
  }
  // Whatever was restored is opened in repair, checked and read.
  owner.FTable.FInRepair = true;
  File file(&owner);
  try {
    file.Open();
    bool found = false;
    file.Verify(found, (mode & 4) != 0);
    const int32_t last = std::min(file.VerifiedLastNumber(), 64);
    for (int32_t n = 1; n <= last; ++n) {
      bool changes = false;
      TWYVTableFileBuffer* b = file.GetBuffer(n, true, (n & 1) ? 1 : -1, 4, changes);
      file.PutBuffer(b);
    }
  } catch (const EWYVException&) {
  }
  return 0;
}
