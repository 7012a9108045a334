// Helpers of the table-file tests: a catalog table and a table manager that
// record what the file manager asks of them, a plain table-file kind with
// chosen sizes, and readers of the raw file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv::teststorage {

class FakeTable : public TWYVTableFileTable {
 public:
  std::u16string FName = u"customer";
  std::u16string FInternalName = u"customer";
  uint32_t FCheckSum = 0x11223344;
  bool FEncrypted = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  bool FTemporaryMaintenance = false;
  bool FMaintenance = false;
  bool FSystemObject = false;
  bool FInformation = false;
  bool FReadOnly = false;
  bool FSuppressCreateWarning = false;
  bool FInRepair = false;
  bool FUpdatingCheckSum = false;
  int32_t FRowSize = 64;
  int32_t FMaxRowBufferSize = 0;

  std::u16string Name() const override { return FName; }
  std::u16string TypeName() const override { return u"table"; }
  std::u16string InternalName() const override { return FInternalName; }
  uint32_t CheckSum() const override { return FCheckSum; }
  bool Encrypted() const override { return FEncrypted; }
  bool Temporary() const override { return FTemporary; }
  bool TemporaryForSession() const override { return FTemporaryForSession; }
  bool TemporaryMaintenance() const override { return FTemporaryMaintenance; }
  bool Maintenance() const override { return FMaintenance; }
  bool SystemObject() const override { return FSystemObject; }
  bool InInformationSchema() const override { return FInformation; }
  bool ReadOnly() const override { return FReadOnly; }
  void SetReadOnly(bool Value) override { FReadOnly = Value; }
  bool SuppressCreateWarning() const override { return FSuppressCreateWarning; }
  bool InRepair() const override { return FInRepair; }
  bool UpdatingCheckSum() const override { return FUpdatingCheckSum; }
  int32_t RowsetRowSize() const override { return FRowSize; }
  int32_t IndexPageSize() const override { return 4096; }
  int32_t BlobBlockSize() const override { return 512; }
  int32_t PublishBlockSize() const override { return 512; }
  int32_t MaxRowBufferSize() const override { return FMaxRowBufferSize; }
  int32_t MaxIndexBufferSize() const override { return 0; }
  int32_t MaxBlobBufferSize() const override { return 0; }
  int32_t MaxPublishBufferSize() const override { return 0; }
  const int32_t* RowsetRowSizeField() const override { return &FRowSize; }
  const bool* EncryptedField() const override { return &FEncrypted; }
};

// The session's table manager as the file manager sees it; the change check
// runs every registered file's own check, as the table manager does.
class FakeOwner : public TWYVTableFileOwner {
 public:
  explicit FakeOwner(TWYVFileManager& Files, std::u16string DatabasePath = u"")
      : FFiles(Files), FDatabasePath(std::move(DatabasePath)) {
    FSignature.SetAsString(u"wyvern signature");
    FPassword.SetAsString(u"secret");
  }

  FakeTable FTable;
  TWYVFileManager& FFiles;
  TWYVCompressionManager FCompression;
  std::u16string FDatabasePath;
  TWYVDigest FSignature;
  TWYVDigest FPassword;
  int32_t FCharacterSet = csUnicode;
  bool FExclusiveLocked = false;
  bool FTransactionLocked = false;
  bool FVirtualSessionIsolation = false;
  std::vector<TWYVTableFileManager*> FManagers;
  int32_t FChangeChecks = 0;
  std::vector<std::u16string> FLog;
  std::vector<std::pair<int32_t, std::u16string>> FWarnings;
  std::vector<int32_t> FProgress;
  std::vector<std::u16string> FCaptions;
  int32_t FCancelAtCall = 0;  // CheckProgressInterval answers False at this call (1-based)

  TWYVTableFileTable& Table() override { return FTable; }
  TWYVFileManager& FileManager() override { return FFiles; }
  TWYVCompressionManager& CompressionManager() override { return FCompression; }
  int32_t CharacterSet() override { return FCharacterSet; }
  const TWYVDigest& SignatureDigest() override { return FSignature; }
  const TWYVDigest& EncryptionPasswordDigest() override { return FPassword; }
  bool ValidateSignature(const TWYVDigest& Digest) override { return Digest.Compare(FSignature); }
  std::u16string FileExtension(TWYVTableFileKind Kind) override {
    static const char16_t* const names[] = {u".WYVTbl", u".WYVIdx", u".WYVBlb", u".WYVPbl"};
    return names[Kind];
  }
  std::u16string CopyExtension() override { return u".Old"; }
  std::u16string TemporaryTablesPath() override { return FDatabasePath + u"/tmp"; }
  std::u16string DatabasePath() override { return FDatabasePath; }
  std::u16string DatabaseName() override { return u"sales"; }
  bool SessionIsolation() override { return FVirtualSessionIsolation; }
  std::u16string ProcessName() override { return u"proc"; }
  int32_t SessionHandle() override { return 7; }
  std::u16string SessionName() override { return u"sess"; }
  bool ExclusiveLocked() override { return FExclusiveLocked; }
  bool TransactionLocked() override { return FTransactionLocked; }
  // Whether the session keeps other writers out (a read lock held): a
  // file in memory then hands out its bytes in place.
  bool WritersHeldOff() override { return FWritersHeldOff; }
  bool FWritersHeldOff = false;
  // As the table manager: a session that already holds the table (its
  // transaction or exclusive lock, hence a read lock) answers False at once.
  bool CheckForChanges() override {
    ++FChangeChecks;
    if (FTransactionLocked || FExclusiveLocked) return false;
    bool changed = false;
    for (TWYVTableFileManager* m : FManagers)
      if (m->FileStream() != nullptr) changed = m->CheckForChanges() || changed;
    return changed;
  }
  void LogMessage(std::u16string_view Msg) override { FLog.emplace_back(Msg); }
  void LogWarning(int32_t FunctionCode, std::u16string_view Msg) override {
    FWarnings.emplace_back(FunctionCode, std::u16string(Msg));
  }
  void ReportVerification(std::u16string_view Caption) override { FCaptions.emplace_back(Caption); }
  bool CheckProgressInterval(int32_t PercentDone) override {
    FProgress.push_back(PercentDone);
    return FCancelAtCall == 0 || int32_t(FProgress.size()) != FCancelAtCall;
  }
  TWYVSpillFile* SpillFile() override { return FSpillFile; }
  TWYVSpillFile* FSpillFile = nullptr;
  // One budget over two files, as a table's rows and index: FBorrower's
  // runs may hold what FLender leaves unused (none when null).
  TWYVTableFileManager* CacheLender(TWYVTableFileManager& File) override {
    return &File == FBorrower ? FLender : nullptr;
  }
  TWYVTableFileManager* CacheBorrower(TWYVTableFileManager& File) override {
    return &File == FLender ? FBorrower : nullptr;
  }
  TWYVTableFileManager* FLender = nullptr;
  TWYVTableFileManager* FBorrower = nullptr;
};

// A table file of one plain kind: buffer name "row", the rows extension,
// the chosen buffer size, header area and budget floor.
class PlainFileManager : public TWYVTableFileManager {
 public:
  PlainFileManager(FakeOwner* Owner, int32_t BufferSizeToUse = 64, int32_t AvailableHeader = 1024,
                   int32_t ActualHeader = 54, int32_t Floor = 64)
      : TWYVTableFileManager(Owner),
        FSize(BufferSizeToUse),
        FAvailable(AvailableHeader),
        FActual(ActualHeader),
        FFloor(Floor),
        FOwner(Owner) {
    Owner->FManagers.push_back(this);
  }
  ~PlainFileManager() override {
    auto& list = FOwner->FManagers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }

  std::u16string GetDefaultFileExtension() override { return FOwner->FileExtension(tfkRows); }
  int32_t GetAvailableHeaderSize() override { return FAvailable; }
  int32_t GetActualHeaderSize() override { return FActual; }
  std::u16string GetBufferName() override { return u"row"; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override {
    return std::make_unique<TWYVTableFileBuffer>(this);
  }
  int32_t GetMaxBufferCount() override { return std::max(Table().MaxRowBufferSize() / FSize, FFloor); }
  int32_t GetBufferSize() override { return FSize; }
  int32_t GetBufferStreamSize() override { return FSize; }
  int64_t GetRunCacheBudget() override { return FRunBudget; }

  int32_t FSize;
  // Bytes kept as runs of the file under the buffer objects (0: none).
  int64_t FRunBudget = 0;
  int32_t FAvailable;
  int32_t FActual;
  int32_t FFloor;
  FakeOwner* FOwner;
};

// Fills buffer Number's image after the link field with a byte pattern of Seed.
inline void FillBuffer(TWYVTableFileBuffer& Buffer, uint8_t Seed) {
  TWYVMemoryStream& s = Buffer.BufferStream();
  for (int32_t i = 4; i < s.Size(); ++i) s.Memory()[i] = uint8_t(Seed + i);
  Buffer.SetModified(true);
}

// Appends Count buffers (link field = number + 100, pattern Seed + number)
// and writes them.
inline void AppendBuffers(TWYVTableFileManager& M, int32_t Count, uint8_t Seed, bool Flush = false) {
  for (int32_t i = 0; i < Count; ++i) {
    bool changes = false;
    TWYVTableFileBuffer* b = M.GetBuffer(M.NextNumber(), false, 0, 0, changes);
    FillBuffer(*b, uint8_t(Seed + b->Number()));
    b->SetNextNumber(b->Number() + 100);
    M.PutBuffer(b);
  }
  M.WriteHeader(Flush);
}

inline std::vector<uint8_t> ReadDiskFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteDiskFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline int32_t Int32At(const std::vector<uint8_t>& Bytes, size_t Offset) {
  int32_t v = 0;
  std::memcpy(&v, Bytes.data() + Offset, 4);
  return v;
}

}  // namespace wyv::teststorage

namespace wyv::teststorage {

// The bytes of a file of a file manager (memory or disk).
inline std::vector<uint8_t> FileBytes(TWYVFileManager& Files, std::u16string_view Name) {
  std::unique_ptr<TWYVFileStream> s = Files.OpenFile(Name, false, true, false);
  std::vector<uint8_t> bytes(size_t(s->GetSize()));
  s->Seek(0, orBeginning);
  if (!bytes.empty()) s->Read(bytes.data(), int32_t(bytes.size()));
  s->Close();
  return bytes;
}

// Spills in place allowed or not for a scope (allowed again at its end).
class TSpillsInPlaceScope {
 public:
  explicit TSpillsInPlaceScope(bool Allowed) { TWYVTableFileManager::SetSpillsInPlaceAllowed(Allowed); }
  ~TSpillsInPlaceScope() { TWYVTableFileManager::SetSpillsInPlaceAllowed(true); }
  TSpillsInPlaceScope(const TSpillsInPlaceScope&) = delete;
  TSpillsInPlaceScope& operator=(const TSpillsInPlaceScope&) = delete;
};

inline void SetFileBytes(TWYVFileManager& Files, std::u16string_view Name, const std::vector<uint8_t>& Bytes) {
  std::unique_ptr<TWYVFileStream> s = Files.OpenFile(Name, false, false, false);
  s->SetSize(0);
  s->Seek(0, orBeginning);
  if (!Bytes.empty()) s->Write(Bytes.data(), int32_t(Bytes.size()));
  s->Close();
}

}  // namespace wyv::teststorage
