/*
 * Loads one configuration tree from its file and writes it back under the object's locks. A read
 * or update bracket takes a lock, parses the header, and loads the body only when the header's
 * counter differs from the one remembered. A write goes the other way, body first, because the
 * header records the padded body size. Manager fields change only after the step they describe has
 * succeeded, so a failure leaves the old counter and the next refresh tries again. Object locks
 * order sessions against each other, while the shorter stream locks keep a seek and its transfer
 * together.
 */
#include "engine/foundation/files/wyvobjmgr.h"

#include <vector>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

namespace {

// Bytes moved per round when a file is copied.
constexpr int32_t CopyBufferSize = 65536;

// Frees a memory stream (its buffer with it) at the end of a scope.
class DropOnExit {
 public:
  explicit DropOnExit(std::unique_ptr<TWYVMemoryStream>& Stream) : FStream(Stream) {}
  ~DropOnExit() { FStream.reset(); }
  DropOnExit(const DropOnExit&) = delete;
  DropOnExit& operator=(const DropOnExit&) = delete;

 private:
  // Refers to the owning pointer itself, so the reset also leaves it null, which is what makes
  // BodyStream build a fresh stream next time.
  std::unique_ptr<TWYVMemoryStream>& FStream;
};

}  // namespace

// The three pointers are kept but not owned, so their objects must outlive the manager. The
// configuration object is asked for its character set at once and cannot be null.
TWYVConfigObjectManager::TWYVConfigObjectManager(TWYVLockableConfigObject* ConfigObjectToManage,
                                                 TWYVLockManager* LockManagerToUse, TWYVFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FLockManager(LockManagerToUse), FFileManager(FileManagerToUse) {
  const int32_t charSet = FConfigObject->GetConfigCharacterSet();
  FHeaderStream = std::make_unique<TWYVMemoryStream>(charSet);
  FBodyCharacterSet = charSet;
}

TWYVConfigObjectManager::~TWYVConfigObjectManager() { FFileStream.reset(); }

// Kept apart from the constructor because it calls pure virtual methods, which a derived class can
// answer only once it is fully constructed.
void TWYVConfigObjectManager::Initialize() {
  FSignatureDigest = GetSignatureDigest();
  FCharacterSet = FConfigObject->GetConfigCharacterSet();
  FPasswordDigest = GetPasswordDigest();
  FEncrypted = GetEncrypted();
  FHeaderStream->SetSize(0);
  FHeaderStream->SetSize(WYV_CONFIG_HEADER_SIZE);
  if (FEncrypted) {
    FHeaderStream->InitEncryption(FPasswordDigest);
    FBodyEnciphered = true;
    FBodyCipherKey = FPasswordDigest;
  }
}

std::u16string TWYVConfigObjectManager::GetFullFileName() { return FFileName; }

// Builds on the virtual GetFullFileName, so a derived class that changes the path moves the
// default copy with it.
std::u16string TWYVConfigObjectManager::GetFullBackupCopyFileName() {
  if (!FBackupCopyFileName.empty()) return FBackupCopyFileName;
  return RemoveFileExtension(GetFullFileName()) + WYV_DEFAULT_COPY_EXTENSION;
}

void TWYVConfigObjectManager::RaiseMetadataError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_METADATA, SMetadataError, {FConfigObject->GetTypeName(), FConfigObject->GetName(), Reason});
}

void TWYVConfigObjectManager::RaiseReadOnlyError() {
  RaiseError(WYV_ERR_UPDATE_METADATA, SUpdateMetadataError,
             {FConfigObject->GetTypeName(), FConfigObject->GetName(), SFileIsReadOnly});
}

bool TWYVConfigObjectManager::VirtualOnly() { return FFileManager->VirtualOnly(); }

// The seek and the write share the stream's position, so callers hold the stream's lock around
// this. A short write raises an error; a Count of 0 only seeks.
void TWYVConfigObjectManager::WriteAt(TWYVFileStream& Stream, int64_t Offset, const uint8_t* Data, int32_t Count) {
  Stream.Seek(Offset, orBeginning);
  if (Count > 0 && Stream.Write(Data, Count) != Count)
    FFileManager->RaiseFileManagerError(FormatPlaceholders(SCannotWriteFile, {Stream.FileName()}));
}

// --- Header and body ----------------------------------------------------------

void TWYVConfigObjectManager::ReadHeader(THeaderFields& Fields) {
  // Works only on Fields and the header stream, so a rejected header leaves the manager's fields
  // alone. The stream lock ends before ReadBody takes it again; the object lock held by the caller
  // is what keeps header and body from the same version.
  TWYVMemoryStream& header = *FHeaderStream;
  TWYVFileStream& file = *FFileStream;
  int64_t fileSize = 0;
  {
    TWYVFileStreamLock guard(file);
    fileSize = file.GetSize();
    if (fileSize < WYV_CONFIG_HEADER_SIZE) RaiseMetadataError(SHeaderIncomplete);
    header.SetSize(WYV_CONFIG_HEADER_SIZE);
    file.Seek(0, orBeginning);
    if (file.Read(header.Memory(), WYV_CONFIG_HEADER_SIZE) != WYV_CONFIG_HEADER_SIZE)
      RaiseMetadataError(SHeaderIncomplete);
  }
  // The encrypted flag lies inside the enciphered header, so the decision to decipher has to come
  // from GetEncrypted and is compared with the flag afterwards.
  const bool encrypted = GetEncrypted();
  if (encrypted) {
    header.Position(0);
    header.Decrypt(WYV_CONFIG_HEADER_SIZE);
  }
  header.Position(0);
  Fields.SignatureDigest.Load(header);
  Fields.CharacterSet = header.ReadInteger();
  Fields.Encrypted = header.ReadBoolean();
  Fields.PasswordDigest.Load(header);
  Fields.UpdateCounter = header.ReadInteger();
  Fields.CompressionLevel = header.ReadInteger();
  // For example, a 184-byte file must record 128 here, since 184 - 56 = 128 and 128 is a multiple
  // of 8.
  Fields.BodySize = header.ReadInteger();

  // The encryption checks come first: with a wrong key the later fields are garbage too, and a
  // character set or signature error would mislead.
  if (encrypted != Fields.Encrypted) RaiseMetadataError(SEncryptionStatusMismatch);
  if (encrypted && !Fields.PasswordDigest.Compare(GetPasswordDigest())) RaiseMetadataError(SEncryptionPasswordMismatch);
  if (Fields.CharacterSet != FConfigObject->GetConfigCharacterSet()) RaiseMetadataError(SCharacterSetMismatch);
  if (!ValidateSignature(Fields.SignatureDigest)) RaiseMetadataError(SSignatureMismatch);
  // The body is exactly the rest of the file, whole cipher blocks: a size
  // that says otherwise would read beyond the file or into garbage.
  if (Fields.BodySize < 0 || Fields.BodySize % 8 != 0 || int64_t(Fields.BodySize) != fileSize - WYV_CONFIG_HEADER_SIZE)
    RaiseMetadataError(
        FormatPlaceholders(SBodySizeInvalid, {IntegerToString(Fields.BodySize), LargeIntToString(fileSize)}));
}

void TWYVConfigObjectManager::ApplyHeader(const THeaderFields& Fields) {
  FSignatureDigest = Fields.SignatureDigest;
  FCharacterSet = Fields.CharacterSet;
  FEncrypted = Fields.Encrypted;
  FPasswordDigest = Fields.PasswordDigest;
  FUpdateCounter = Fields.UpdateCounter;
  FCompressionLevel = Fields.CompressionLevel;
  FConfigObjectSize = Fields.BodySize;
  FHeaderApplied = true;
}

void TWYVConfigObjectManager::WriteHeader() {
  TWYVMemoryStream& header = *FHeaderStream;
  const bool encrypted = GetEncrypted();
  // Counted in a local so that a failed write leaves FUpdateCounter as it was. Readers test for a
  // different value, not a larger one, so wrapping around does no harm.
  int32_t counter = FUpdateCounter;
  IncrementWrapping(counter, 1);
  if (header.Size() < WYV_CONFIG_HEADER_SIZE) header.SetSize(WYV_CONFIG_HEADER_SIZE);
  header.Position(0);
  FSignatureDigest.Save(header);
  header.WriteInteger(FCharacterSet);
  header.WriteBoolean(encrypted);
  FPasswordDigest.Save(header);
  header.WriteInteger(counter);
  header.WriteInteger(FCompressionLevel);
  header.WriteInteger(FConfigObjectSize);
  if (encrypted) {
    header.Position(0);
    header.Encrypt(WYV_CONFIG_HEADER_SIZE);
  }
  // The stream keeps the plain header (its padding included) for the next write.
  auto decipherBack = [&] {
    if (encrypted) {
      header.Position(0);
      header.Decrypt(WYV_CONFIG_HEADER_SIZE);
    }
  };
  // The stream must be plain again on both ways out, or the next write would encipher bytes that
  // are already enciphered.
  try {
    TWYVFileStreamLock guard(*FFileStream);
    WriteAt(*FFileStream, 0, header.Memory(), WYV_CONFIG_HEADER_SIZE);
    FFileStream->Flush();
  } catch (...) {
    decipherBack();
    throw;
  }
  decipherBack();
  // Reached only after the flush. If the counter was 41, the file now holds 42 and so does this
  // manager, so its next refresh does not reload its own change.
  FEncrypted = encrypted;
  FUpdateCounter = counter;
  FHeaderApplied = true;
}

TWYVMemoryStream& TWYVConfigObjectManager::BodyStream() {
  if (FConfigObjectStream == nullptr) {
    auto body = std::make_unique<TWYVMemoryStream>(FBodyCharacterSet);
    body->SetBlockSize(WYV_CONFIG_BODY_BLOCK_SIZE);
    // Each body stream is new, so it has to be given the key again before its first Encrypt or
    // Decrypt.
    if (FBodyEnciphered) body->InitEncryption(FBodyCipherKey);
    FConfigObjectStream = std::move(body);
  }
  return *FConfigObjectStream;
}

void TWYVConfigObjectManager::ReadBody(int32_t BodySize) {
  TWYVMemoryStream& body = BodyStream();
  // Frees the buffer on every way out, including a throw from Load or Validate; body must not be
  // used after this scope.
  DropOnExit drop(FConfigObjectStream);
  body.SetSize(0);
  body.SetSize(BodySize);
  if (BodySize > 0) {
    TWYVFileStreamLock guard(*FFileStream);
    FFileStream->Seek(WYV_CONFIG_HEADER_SIZE, orBeginning);
    if (FFileStream->Read(body.Memory(), BodySize) != BodySize) RaiseMetadataError(SHeaderIncomplete);
  }
  if (GetEncrypted()) {
    body.Position(0);
    body.Decrypt(BodySize);
  }
  body.Position(0);
  if (OnLoadConfigObject) OnLoadConfigObject(FConfigObject);
  // Load fills the live tree in place. If it or Validate throws, the object is not marked loaded
  // here, no change is announced and the caller does not reach ApplyHeader.
  FConfigObject->Load(body);
  FConfigObject->Validate();
  FConfigObject->SetLoaded(true);
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
}

void TWYVConfigObjectManager::WriteBody() {
  TWYVMemoryStream& body = BodyStream();
  DropOnExit drop(FConfigObjectStream);
  body.SetSize(0);
  // The last known body size serves as a first guess for the buffer; the real size is taken from
  // the stream after Save.
  body.SetCapacity(FConfigObjectSize);
  body.Position(0);
  if (OnSaveConfigObject) OnSaveConfigObject(FConfigObject);
  FConfigObject->Save(body, false);
  if (ConfigObjectChanged) ConfigObjectChanged(FConfigObject);
  // The cipher works on blocks of 8 bytes, and ReadHeader insists on the multiple for plain files
  // too. A tree of 1,001 bytes is padded to 1,008, giving a file of 1,064.
  const int64_t padded = RoundUpToMultiple(body.Size(), 8);
  body.SetSize(padded);
  if (GetEncrypted()) {
    body.Position(0);
    body.Encrypt(int32_t(padded));
  }
  {
    TWYVFileStreamLock guard(*FFileStream);
    // Cuts off the old body, so a shorter new one leaves no tail behind it. The old header stays
    // in place until WriteHeader replaces it.
    FFileStream->SetSize(WYV_CONFIG_HEADER_SIZE);
    WriteAt(*FFileStream, WYV_CONFIG_HEADER_SIZE, body.Memory(), int32_t(padded));
  }
  FConfigObjectSize = int32_t(padded);
}

bool TWYVConfigObjectManager::RefreshConfigObject() {
  if (FConfigObject->Temporary() || FFileStream == nullptr) return false;
  THeaderFields fields;
  ReadHeader(fields);
  // The flag forces the first load: a file whose counter is 0 would otherwise match the initial
  // FUpdateCounter and be skipped.
  if (FHeaderApplied && fields.UpdateCounter == FUpdateCounter) return false;
  // The header is applied after the body has loaded. In the other order a failed load would leave
  // the new counter behind, and later refreshes would take the old tree for current.
  ReadBody(fields.BodySize);
  ApplyHeader(fields);
  return true;
}

void TWYVConfigObjectManager::Reload() {
  if (FConfigObject->Temporary() || FFileStream == nullptr) return;
  THeaderFields fields;
  ReadHeader(fields);
  ReadBody(fields.BodySize);
  ApplyHeader(fields);
}

// --- Opening ------------------------------------------------------------------

void TWYVConfigObjectManager::OpenExistingFile(const std::u16string& Name) {
  FFileStream = FFileManager->OpenFile(Name, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
  if (!FConfigObject->ReadOnly() && FFileStream->MarkedReadOnly()) FConfigObject->SetReadOnly(true);
  try {
    // An empty read bracket is enough to load the tree, because BeginRead refreshes whenever no
    // header has been applied yet.
    BeginRead();
    EndRead();
  } catch (...) {
    FFileStream.reset();
    FUpdateCounter = 0;
    FHeaderApplied = false;
    throw;
  }
}

void TWYVConfigObjectManager::OpenFile() {
  if (FConfigObject->Temporary()) return;
  const std::u16string name = GetFullFileName();
  if (FFileManager->FileExists(name)) {
    OpenExistingFile(name);
    return;
  }
  // Only one session creates the file: the others wait here and then find it.
  FLockManager->LockObject(FConfigObject, ltTransaction, -1);
  RunThenRelease(
      [&] {
        // Looks again under the lock, since another session may have created the file between the
        // first check and the grant.
        if (FFileManager->FileExists(name)) {
          OpenExistingFile(name);
          return;
        }
        // The file's name exists before its header does. A session that finds it early waits for
        // ltRead in BeginRead until this lock is released.
        const bool tookWrite = FLockManager->LockObject(FConfigObject, ltWrite, -1);
        RunThenRelease(
            [&] {
              FFileStream =
                  FFileManager->CreateFile(name, /*IsExclusive=*/false, /*IsTemporary=*/false, /*IsHidden=*/false);
              try {
                WriteBody();
                WriteHeader();
              } catch (...) {
                // A file left without its header would fail every later open.
                FFileStream.reset();
                FUpdateCounter = 0;
                FConfigObjectSize = 0;
                FHeaderApplied = false;
                try {
                  FFileManager->DeleteFile(name);
                } catch (...) {
                  // The write failure is the one reported.
                }
                throw;
              }
            },
            [&] {
              if (tookWrite) FLockManager->UnlockObject(FConfigObject, ltWrite);
            });
      },
      [&] { FLockManager->UnlockObject(FConfigObject, ltTransaction); });
}

void TWYVConfigObjectManager::CloseFile() {
  // Moved to a local first, so FFileStream is null even when Close throws.
  std::unique_ptr<TWYVFileStream> stream = std::move(FFileStream);
  if (stream != nullptr) stream->Close();
}

void TWYVConfigObjectManager::Open() {
  if (!FOpened) {
    OpenFile();
    // Set only after OpenFile returns, so a failed open is tried in full by the next call.
    FOpened = true;
    return;
  }
  BeginRead();
  EndRead();
}

void TWYVConfigObjectManager::Close() {
  if (!FOpened) return;
  FOpened = false;
  CloseFile();
}

// --- Read and update brackets --------------------------------------------------

void TWYVConfigObjectManager::BeginRead() {
  // Inside this manager's own update the tree was refreshed under ltTransaction, so a read bracket
  // has nothing to lock or count.
  if (FUpdating) return;
  const bool took = FLockManager->LockObject(FConfigObject, ltRead, -1);
  if (FReadLockCounter == 0) FReadLockTaken = took;
  ++FReadLockCounter;
  // A lock just taken means another session may have written since the last look. A nested read
  // under a lock already held skips the refresh, as no writer can get ltWrite meanwhile.
  if (took || !FHeaderApplied) {
    try {
      RefreshConfigObject();
    } catch (...) {
      --FReadLockCounter;
      if (took) {
        FReadLockTaken = false;
        try {
          FLockManager->UnlockObject(FConfigObject, ltRead);
        } catch (...) {
          // The refresh failure is the one reported.
        }
      }
      throw;
    }
  }
  FConfigObject->SetModified(false);
}

void TWYVConfigObjectManager::EndRead() {
  if (FUpdating || FReadLockCounter <= 0) return;
  --FReadLockCounter;
  // Only the outermost bracket unlocks: after two BeginRead calls the first EndRead lowers the
  // counter to 1, and the second reaches 0 and gives ltRead back.
  if (FReadLockCounter == 0 && FReadLockTaken) {
    FReadLockTaken = false;
    FLockManager->UnlockObject(FConfigObject, ltRead);
  }
}

void TWYVConfigObjectManager::BeginUpdate() {
  if (FConfigObject->ReadOnly()) RaiseReadOnlyError();
  // Updates are not counted: a second BeginUpdate does nothing, and the first EndUpdate closes the
  // bracket for both.
  if (FUpdating) return;
  FLockManager->LockObject(FConfigObject, ltTransaction, -1);
  try {
    // Refreshing under ltTransaction makes the caller's changes start from the newest tree, so
    // another session's committed update is not overwritten.
    RefreshConfigObject();
  } catch (...) {
    try {
      FLockManager->UnlockObject(FConfigObject, ltTransaction);
    } catch (...) {
      // The refresh failure is the one reported.
    }
    throw;
  }
  FConfigObject->SetModified(false);
  FUpdating = true;
}

void TWYVConfigObjectManager::EndUpdate() {
  if (!FUpdating) return;
  // An unmodified tree is not written, which leaves the counter alone and spares other sessions a
  // reload.
  if (FConfigObject->GetModified() && !FConfigObject->Temporary()) {
    const bool tookWrite = FLockManager->LockObject(FConfigObject, ltWrite, -1);
    RunThenRelease(
        [&] {
          // Stands outside the try: if the copy fails, the data file has not been touched and
          // there is nothing to restore.
          CreateBackupCopy();
          // WriteBody stores the new size before WriteHeader can fail, so the old one is kept to
          // match the restored file.
          const int32_t previousSize = FConfigObjectSize;
          try {
            WriteBody();
            WriteHeader();
          } catch (...) {
            // The file gets its last good version back; the update stays
            // open for the caller to cancel.
            FConfigObjectSize = previousSize;
            try {
              RestoreBackupCopy();
              // Skipped when the restore throws, so the copy stays on disk as long as it may be
              // the only good version.
              DropBackupCopy();
            } catch (...) {
              // The write failure is the one reported.
            }
            throw;
          }
        },
        [&] {
          if (tookWrite) FLockManager->UnlockObject(FConfigObject, ltWrite);
        });
  }
  // Not reached when the write throws: FUpdating stays true and ltTransaction stays held until
  // CancelUpdate or another EndUpdate.
  FConfigObject->Reset();
  FLockManager->UnlockObject(FConfigObject, ltTransaction);
  FUpdating = false;
}

void TWYVConfigObjectManager::CancelUpdate() {
  if (!FUpdating) return;
  RunThenRelease(
      [&] {
        if (!FConfigObject->GetModified() || FConfigObject->Temporary())
          FConfigObject->Reset();
        else
          Reload();
      },
      [&] {
        // Cleared before the unlock, so the update counts as ended even if the unlock throws.
        FUpdating = false;
        FLockManager->UnlockObject(FConfigObject, ltTransaction);
      });
}

// --- Safety copy --------------------------------------------------------------

void TWYVConfigObjectManager::CopyFileContents(TWYVFileStream& Source, TWYVFileStream& Dest) {
  std::vector<uint8_t> buffer(static_cast<size_t>(CopyBufferSize));
  // Emptied first, so a longer old file leaves no bytes behind a shorter copy. A source of 150,000
  // bytes then moves in rounds of 65,536, 65,536 and 18,928, and a read of 0 ends the loop.
  Dest.SetSize(0);
  int64_t offset = 0;
  for (;;) {
    Source.Seek(offset, orBeginning);
    const int32_t got = Source.Read(buffer.data(), CopyBufferSize);
    if (got < 0) FFileManager->RaiseFileManagerError(FormatPlaceholders(SCannotReadFile, {Source.FileName()}));
    if (got == 0) break;
    WriteAt(Dest, offset, buffer.data(), got);
    offset += got;
  }
  Dest.Flush();
}

void TWYVConfigObjectManager::CreateBackupCopy() {
  if (VirtualOnly() || FFileStream == nullptr) return;
  std::unique_ptr<TWYVFileStream> copy = FFileManager->CreateFile(GetFullBackupCopyFileName(), /*IsExclusive=*/true,
                                                                  /*IsTemporary=*/false, /*IsHidden=*/false);
  {
    // The data file first, then the copy: the one order of the two sections.
    TWYVFileStreamLock fileGuard(*FFileStream);
    TWYVFileStreamLock copyGuard(*copy);
    CopyFileContents(*FFileStream, *copy);
  }
  copy->Close();
}

void TWYVConfigObjectManager::RestoreBackupCopy() {
  if (VirtualOnly() || FFileStream == nullptr) return;
  const std::u16string name = GetFullBackupCopyFileName();
  if (!FFileManager->FileExists(name)) return;
  std::unique_ptr<TWYVFileStream> copy =
      FFileManager->OpenFile(name, /*IsExclusive=*/true, /*IsReadOnly=*/false, /*IsHidden=*/false);
  {
    // The data file is locked first here too, although it is now the destination; the reverse
    // order could deadlock with a thread in CreateBackupCopy.
    TWYVFileStreamLock fileGuard(*FFileStream);
    TWYVFileStreamLock copyGuard(*copy);
    CopyFileContents(*copy, *FFileStream);
  }
  copy->Close();
}

void TWYVConfigObjectManager::DropBackupCopy() {
  if (VirtualOnly()) return;
  const std::u16string name = GetFullBackupCopyFileName();
  if (FFileManager->FileExists(name)) FFileManager->DeleteFile(name);
}

void TWYVConfigObjectManager::Drop() {
  if (FConfigObject->Temporary()) return;
  try {
    // A safety copy that cannot be made keeps the file.
    CreateBackupCopy();
    Close();
    FFileManager->DeleteFile(GetFullFileName());
  } catch (...) {
    // Dropping is best effort.
  }
}

}  // namespace wyv
