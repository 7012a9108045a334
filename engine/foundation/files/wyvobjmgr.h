// The configuration file store: keeps one configuration or catalog object
// tree in one file, writes it after every committed change, re-reads it when
// another session or process changed it, and protects readers and writers
// with the object's locks in its lock file.
//
// File form (little-endian): a 56-byte header, then the tree as the root
// object's Save writes it, padded to a multiple of 8 bytes; the file ends
// there.
//   0 16 signature digest          37 4 update counter (Int32)
//  16  4 character set (Int32)     41 4 compression (Int32, kept as read)
//  20  1 encrypted (Boolean)       45 4 body size (Int32, multiple of 8)
//  21 16 password digest           49 7 padding (kept as read)
// When GetEncrypted answers true, the header (7 blocks) and the body are two
// Blowfish-CBC chains from the zero vector keyed with the password digest.
//
// Readers hold ltRead (one byte per session) for a read bracket; an update
// holds ltTransaction from BeginUpdate to its end and takes ltWrite (the
// whole range) only while it writes. The update counter, raised by every
// writer, tells readers when to load the body again. A safety copy of the
// file is taken before each write and put back when the write fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/managers/wyvenginesettings.h"  // WYV_DEFAULT_COPY_EXTENSION

namespace wyv {

class TWYVFileManager;
class TWYVFileStream;
class TWYVLockManager;
class TWYVMemoryStream;

// Reasons of error 100 found in a file header.
inline constexpr char16_t SEncryptionStatusMismatch[] =
    u"The encryption status does not match the encryption status in the configuration or catalog";
inline constexpr char16_t SEncryptionPasswordMismatch[] =
    u"The encryption password does not match the default or current engine encryption password, which may be "
    u"caused by the character set not matching the character set in use by the engine";
inline constexpr char16_t SCharacterSetMismatch[] =
    u"The character set does not match the character set in use by the engine";
inline constexpr char16_t SSignatureMismatch[] = u"The signature does not match the default or current engine signature";
// Reasons for a header or body that disagrees with the file holding it.
inline constexpr char16_t SHeaderIncomplete[] = u"The file is shorter than its header";
inline constexpr char16_t SBodySizeInvalid[] =
    u"The body size %s in the header is not a multiple of 8 or does not match the file size %s";
// Reason of error 101.
inline constexpr char16_t SFileIsReadOnly[] = u"The file is read-only";
// Inner message of error 600 for a write the device refused.
inline constexpr char16_t SCannotWriteFile[] = u"Cannot write to the file %s";
inline constexpr char16_t SCannotReadFile[] = u"Cannot read the file %s";


// The extension of the safety copy when no name is set for it is the
// engine's default copy extension (WYV_DEFAULT_COPY_EXTENSION).

// Header size: 49 bytes of fields rounded up to a multiple of 8.
inline constexpr int32_t WYV_CONFIG_HEADER_SIZE = 56;
// Block size of the body stream.
inline constexpr int32_t WYV_CONFIG_BODY_BLOCK_SIZE = 65536;

using TWYVConfigObjectNotifyEvent = std::function<void(TWYVLockableConfigObject* ConfigObject)>;

class TWYVConfigObjectManager {
 public:
  TWYVConfigObjectManager(TWYVLockableConfigObject* ConfigObjectToManage, TWYVLockManager* LockManagerToUse,
                          TWYVFileManager* FileManagerToUse);
  // Frees the file stream without reporting (call Close to see failures).
  virtual ~TWYVConfigObjectManager();
  TWYVConfigObjectManager(const TWYVConfigObjectManager&) = delete;
  TWYVConfigObjectManager& operator=(const TWYVConfigObjectManager&) = delete;

  // Must follow construction: takes the engine's signature and password
  // digests, the object's character set and the encryption switch, sizes the
  // header to 56 zero bytes and keys the streams when files are encrypted.
  void Initialize();

  // --- Properties -------------------------------------------------------
  TWYVLockableConfigObject* ConfigObject() const noexcept { return FConfigObject; }
  TWYVLockManager* LockManager() const noexcept { return FLockManager; }
  TWYVFileManager* FileManager() const noexcept { return FFileManager; }
  const std::u16string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::u16string_view Value) { FFileName = Value; }
  const std::u16string& BackupCopyFileName() const noexcept { return FBackupCopyFileName; }
  void SetBackupCopyFileName(std::u16string_view Value) { FBackupCopyFileName = Value; }
  std::u16string FullFileName() { return GetFullFileName(); }
  std::u16string FullBackupCopyFileName() { return GetFullBackupCopyFileName(); }
  TWYVFileStream* FileStream() const noexcept { return FFileStream.get(); }
  const TWYVDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
  const TWYVDigest& PasswordDigest() const noexcept { return FPasswordDigest; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool Encrypted() const noexcept { return FEncrypted; }
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  int32_t CompressionLevel() const noexcept { return FCompressionLevel; }
  // The body size in the file; 0 until something was loaded or written.
  int32_t ConfigObjectSize() const noexcept { return FConfigObjectSize; }
  bool Opened() const noexcept { return FOpened; }
  bool Updating() const noexcept { return FUpdating; }
  int32_t ReadLockCounter() const noexcept { return FReadLockCounter; }
  static constexpr int32_t HeaderSize() { return WYV_CONFIG_HEADER_SIZE; }

  // Called after every load and save of the tree, before a load, before a save.
  TWYVConfigObjectNotifyEvent ConfigObjectChanged;
  TWYVConfigObjectNotifyEvent OnLoadConfigObject;
  TWYVConfigObjectNotifyEvent OnSaveConfigObject;

  // --- Virtual operations ---------------------------------------------------
  // Reads the header and, when the update counter changed, the body: true
  // when the tree was loaded. False for a temporary object.
  virtual bool RefreshConfigObject();
  virtual std::u16string GetFullFileName();
  // BackupCopyFileName, or the file's name with the extension ".Old" when
  // none is set.
  virtual std::u16string GetFullBackupCopyFileName();
  // Error 100 naming the object and Reason.
  [[noreturn]] virtual void RaiseMetadataError(std::u16string_view Reason);
  // Error 101 "The file is read-only".
  [[noreturn]] virtual void RaiseReadOnlyError();
  // Opens the file and loads the tree, or creates the file from the tree.
  virtual void OpenFile();
  virtual void CloseFile();
  // The engine's current signature digest.
  virtual TWYVDigest GetSignatureDigest() = 0;
  // Whether the engine accepts a signature digest found in a header.
  virtual bool ValidateSignature(const TWYVDigest& DigestToValidate) = 0;
  // Whether files of this kind are encrypted.
  virtual bool GetEncrypted() = 0;
  // The digest of the engine's encryption password.
  virtual TWYVDigest GetPasswordDigest() = 0;

  // --- Access -----------------------------------------------------------
  // The first call opens the file; later calls refresh the tree.
  void Open();
  void Close();
  // A read bracket: takes ltRead and reloads the tree when it changed.
  void BeginRead();
  void EndRead();
  // An update bracket: ltTransaction from BeginUpdate to its end; EndUpdate
  // writes the tree when it was modified (a failed write puts the safety copy
  // back and leaves the update open); CancelUpdate reloads a modified tree.
  void BeginUpdate();
  void EndUpdate();
  void CancelUpdate();

  // --- Safety copy (nothing for memory-only file managers) --------------------
  void CreateBackupCopy();
  void RestoreBackupCopy();
  void DropBackupCopy();
  // Takes a safety copy, closes and deletes the file; failures are ignored.
  void Drop();

 private:
  struct THeaderFields {
    TWYVDigest SignatureDigest;
    int32_t CharacterSet = 0;
    bool Encrypted = false;
    TWYVDigest PasswordDigest;
    int32_t UpdateCounter = 0;
    int32_t CompressionLevel = 0;
    int32_t BodySize = 0;
  };

  // Reads, deciphers, parses and checks the header; the manager's fields
  // change only through ApplyHeader once the body belonging to it is loaded.
  void ReadHeader(THeaderFields& Fields);
  void ApplyHeader(const THeaderFields& Fields);
  void WriteHeader();
  void ReadBody(int32_t BodySize);
  void WriteBody();
  // Reloads header and body whatever the update counter says.
  void Reload();
  // Opens the existing file and loads it through a read bracket.
  void OpenExistingFile(const std::u16string& Name);
  // Copies the whole of Source over Dest (under both streams' locks).
  void CopyFileContents(TWYVFileStream& Source, TWYVFileStream& Dest);
  void WriteAt(TWYVFileStream& Stream, int64_t Offset, const uint8_t* Data, int32_t Count);
  bool VirtualOnly();
  // The body's stream, made for one read or write and freed after it.
  TWYVMemoryStream& BodyStream();

  TWYVLockableConfigObject* FConfigObject;
  TWYVLockManager* FLockManager;
  TWYVFileManager* FFileManager;
  std::u16string FFileName;
  std::unique_ptr<TWYVFileStream> FFileStream;
  std::u16string FBackupCopyFileName;
  std::unique_ptr<TWYVMemoryStream> FHeaderStream;
  int32_t FConfigObjectSize = 0;
  // The body's buffer exists only while the body is read or written
  // (BodyStream): a manager mostly waits. Its character set is the object's
  // at construction; its cipher key the one Initialize gave it, if any.
  std::unique_ptr<TWYVMemoryStream> FConfigObjectStream;
  int32_t FBodyCharacterSet = 0;
  bool FBodyEnciphered = false;
  TWYVDigest FBodyCipherKey;
  TWYVDigest FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TWYVDigest FPasswordDigest;
  bool FOpened = false;
  int32_t FReadLockCounter = 0;
  int32_t FUpdateCounter = 0;
  int32_t FCompressionLevel = 0;
  bool FUpdating = false;
  // A header and its body have been loaded or written at least once.
  bool FHeaderApplied = false;
  // The outermost BeginRead took ltRead itself (and EndRead gives it back).
  bool FReadLockTaken = false;
};

}  // namespace wyv
