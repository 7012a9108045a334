// The settings of one engine instance: character set, file options, the
// signature and the two encryption passwords with their MD5 digests, the
// names and extensions of every engine file, the event log's size and
// categories, and a few display switches. They change only while the engine
// is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/streams/wyvdigest.h"

namespace wyv {

class TWYVEngineManager;

inline constexpr char16_t WYV_DEFAULT_SIGNATURE[] = u"qrn_hollowpin";
inline constexpr char16_t WYV_DEFAULT_ENCRYPTION_PASSWORD[] = u"quillmarrow";
inline constexpr char16_t WYV_DEFAULT_CONFIG_NAME[] = u"WYVConfig";
inline constexpr char16_t WYV_DEFAULT_CONFIG_EXTENSION[] = u".WYVCfg";
inline constexpr char16_t WYV_DEFAULT_LOCK_EXTENSION[] = u".WYVLck";
inline constexpr char16_t WYV_DEFAULT_LOG_EXTENSION[] = u".WYVLog";
inline constexpr char16_t WYV_DEFAULT_CATALOG_NAME[] = u"WYVDatabase";
inline constexpr char16_t WYV_DEFAULT_CATALOG_EXTENSION[] = u".WYVCat";
inline constexpr char16_t WYV_DEFAULT_ROW_EXTENSION[] = u".WYVTbl";
inline constexpr char16_t WYV_DEFAULT_INDEX_EXTENSION[] = u".WYVIdx";
inline constexpr char16_t WYV_DEFAULT_BLOB_EXTENSION[] = u".WYVBlb";
inline constexpr char16_t WYV_DEFAULT_PUBLISH_EXTENSION[] = u".WYVPbl";
inline constexpr char16_t WYV_DEFAULT_COPY_EXTENSION[] = u".Old";
inline constexpr char16_t WYV_DEFAULT_BACKUP_EXTENSION[] = u".WYVBkp";
inline constexpr char16_t WYV_DEFAULT_UPDATE_EXTENSION[] = u".WYVUpd";
inline constexpr int32_t WYV_DEFAULT_MAX_LOG_FILE_SIZE = 1048576;
inline constexpr int32_t WYV_MIN_MAX_LOG_FILE_SIZE = 262144;
inline constexpr int32_t WYV_DEFAULT_LOG_CATEGORIES = 7;  // information, warning, error

// The operation named in error 408 when a setting changes while the engine is open.
inline constexpr char16_t SModifyEngineOperation[] = u"MODIFY ENGINE";

// Category masks of the event log: bit N (modulo 32) set = category N is logged.
constexpr bool IsLogCategoryIncluded(int32_t Categories, int32_t N) {
  return ((uint32_t(Categories) >> (uint32_t(N) & 31u)) & 1u) != 0;
}
constexpr void IncludeLogCategory(int32_t& Categories, int32_t N) {
  Categories = int32_t(uint32_t(Categories) | (uint32_t(1) << (uint32_t(N) & 31u)));
}

class TWYVEngineManagerSettings {
 public:
  // EngineManager (not owned, may be null) is the engine whose Opened state
  // guards changes. All four digests start in the Unicode form.
  explicit TWYVEngineManagerSettings(TWYVEngineManager* EngineManager);
  virtual ~TWYVEngineManagerSettings() = default;
  TWYVEngineManagerSettings(const TWYVEngineManagerSettings&) = delete;
  TWYVEngineManagerSettings& operator=(const TWYVEngineManagerSettings&) = delete;

  TWYVEngineManager* EngineManager() const { return FEngineManager; }

  // Raises error 408 "The Wyvern engine cannot be open when performing this
  // operation (<Operation>)".
  [[noreturn]] virtual void RaiseOpenError(std::u16string_view Operation);
  // Raises through RaiseOpenError when the engine manager is open. Session
  // copies of the settings check their own session instead.
  virtual void CheckNotOpen(std::u16string_view Operation);

  // Copies every setting and the four digests byte for byte (the log size
  // without its lower bound) after one CheckNotOpen. Null is ignored, even
  // while the engine is open.
  virtual void Assign(const TWYVEngineManagerSettings* FromSettings);

  // True when the digest equals SignatureDigest or DefaultSignatureDigest, so
  // that data made under the default signature is always accepted.
  bool ValidateSignature(const TWYVDigest& DigestToValidate) const;

  // Every setter does nothing for an equal value (texts compared as the
  // setting asks); otherwise it checks that the engine is closed (error 408
  // ending "(MODIFY ENGINE)") before storing.
  int32_t CharacterSet() const { return FValues->FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  bool StandardNullBehavior() const { return FValues->FStandardNullBehavior; }
  void SetStandardNullBehavior(bool Value);
  bool LargeFileSupport() const { return FValues->FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool ExclusiveFileAccess() const { return FValues->FExclusiveFileAccess; }
  void SetExclusiveFileAccess(bool Value);

  // Compared case-sensitively; each carries its own digest.
  const std::u16string& Signature() const { return FValues->FSignature; }
  void SetSignature(std::u16string_view Value);
  const TWYVDigest& SignatureDigest() const { return FValues->FSignatureDigest; }
  // The default signature's digest in the current character set; it never
  // follows Signature.
  const TWYVDigest& DefaultSignatureDigest() const { return FValues->FDefaultSignatureDigest; }
  const std::u16string& EncryptionPassword() const { return FValues->FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view Value);
  const TWYVDigest& EncryptionPasswordDigest() const { return FValues->FEncryptionPasswordDigest; }
  const std::u16string& CommsEncryptionPassword() const { return FValues->FCommsEncryptionPassword; }
  void SetCommsEncryptionPassword(std::u16string_view Value);
  const TWYVDigest& CommsEncryptionPasswordDigest() const { return FValues->FCommsEncryptionPasswordDigest; }

  bool ConfigMemory() const { return FValues->FConfigMemory; }
  void SetConfigMemory(bool Value);
  bool ConfigMemorySessionIsolation() const { return FValues->FConfigMemorySessionIsolation; }
  void SetConfigMemorySessionIsolation(bool Value);

  // Paths, names and extensions compare ignoring case.
  const std::u16string& ConfigPath() const { return FValues->FConfigPath; }
  void SetConfigPath(std::u16string_view Value);
  const std::u16string& ConfigName() const { return FValues->FConfigName; }
  void SetConfigName(std::u16string_view Value);
  const std::u16string& ConfigExtension() const { return FValues->FConfigExtension; }
  void SetConfigExtension(std::u16string_view Value);
  const std::u16string& LockExtension() const { return FValues->FLockExtension; }
  void SetLockExtension(std::u16string_view Value);
  const std::u16string& LogExtension() const { return FValues->FLogExtension; }
  void SetLogExtension(std::u16string_view Value);

  // Bytes; a value below 262,144 is stored as 262,144.
  int32_t MaximumLogFileSize() const { return FValues->FMaximumLogFileSize; }
  void SetMaximumLogFileSize(int32_t Value);
  int32_t LogCategories() const { return FValues->FLogCategories; }
  void SetLogCategories(int32_t Value);

  const std::u16string& CatalogName() const { return FValues->FCatalogName; }
  void SetCatalogName(std::u16string_view Value);
  const std::u16string& CatalogExtension() const { return FValues->FCatalogExtension; }
  void SetCatalogExtension(std::u16string_view Value);
  const std::u16string& RowExtension() const { return FValues->FRowExtension; }
  void SetRowExtension(std::u16string_view Value);
  const std::u16string& IndexExtension() const { return FValues->FIndexExtension; }
  void SetIndexExtension(std::u16string_view Value);
  const std::u16string& BlobExtension() const { return FValues->FBlobExtension; }
  void SetBlobExtension(std::u16string_view Value);
  const std::u16string& PublishExtension() const { return FValues->FPublishExtension; }
  void SetPublishExtension(std::u16string_view Value);
  const std::u16string& CopyExtension() const { return FValues->FCopyExtension; }
  void SetCopyExtension(std::u16string_view Value);
  const std::u16string& BackupExtension() const { return FValues->FBackupExtension; }
  void SetBackupExtension(std::u16string_view Value);
  const std::u16string& UpdateExtension() const { return FValues->FUpdateExtension; }
  void SetUpdateExtension(std::u16string_view Value);
  // Starts as the environment's temporary folder.
  const std::u16string& TempTablesPath() const { return FValues->FTempTablesPath; }
  void SetTempTablesPath(std::u16string_view Value);

  bool ShowPasswords() const { return FValues->FShowPasswords; }
  void SetShowPasswords(bool Value);
  bool ShowCatalogInfo() const { return FValues->FShowCatalogInfo; }
  void SetShowCatalogInfo(bool Value);
  bool CacheModuleDLLs() const { return FValues->FCacheModuleDLLs; }
  void SetCacheModuleDLLs(bool Value);

 private:
  // The values, shared between copies (Assign) until one of them changes:
  // every session holds a copy of the engine's settings that it rarely
  // changes.
  struct TValues {
    int32_t FCharacterSet = 1;
    bool FStandardNullBehavior = true;
    bool FLargeFileSupport = false;
    bool FExclusiveFileAccess = false;
    std::u16string FSignature = WYV_DEFAULT_SIGNATURE;
    TWYVDigest FSignatureDigest;
    TWYVDigest FDefaultSignatureDigest;
    std::u16string FEncryptionPassword = WYV_DEFAULT_ENCRYPTION_PASSWORD;
    TWYVDigest FEncryptionPasswordDigest;
    std::u16string FCommsEncryptionPassword = WYV_DEFAULT_ENCRYPTION_PASSWORD;
    TWYVDigest FCommsEncryptionPasswordDigest;
    bool FConfigMemory = false;
    bool FConfigMemorySessionIsolation = false;
    std::u16string FConfigPath;
    std::u16string FConfigName = WYV_DEFAULT_CONFIG_NAME;
    std::u16string FConfigExtension = WYV_DEFAULT_CONFIG_EXTENSION;
    std::u16string FLockExtension = WYV_DEFAULT_LOCK_EXTENSION;
    std::u16string FLogExtension = WYV_DEFAULT_LOG_EXTENSION;
    int32_t FMaximumLogFileSize = WYV_DEFAULT_MAX_LOG_FILE_SIZE;
    int32_t FLogCategories = WYV_DEFAULT_LOG_CATEGORIES;
    std::u16string FCatalogName = WYV_DEFAULT_CATALOG_NAME;
    std::u16string FCatalogExtension = WYV_DEFAULT_CATALOG_EXTENSION;
    std::u16string FRowExtension = WYV_DEFAULT_ROW_EXTENSION;
    std::u16string FIndexExtension = WYV_DEFAULT_INDEX_EXTENSION;
    std::u16string FBlobExtension = WYV_DEFAULT_BLOB_EXTENSION;
    std::u16string FPublishExtension = WYV_DEFAULT_PUBLISH_EXTENSION;
    std::u16string FCopyExtension = WYV_DEFAULT_COPY_EXTENSION;
    std::u16string FBackupExtension = WYV_DEFAULT_BACKUP_EXTENSION;
    std::u16string FUpdateExtension = WYV_DEFAULT_UPDATE_EXTENSION;
    std::u16string FTempTablesPath;
    bool FShowPasswords = true;
    bool FShowCatalogInfo = true;
    bool FCacheModuleDLLs = false;
  };

  // Digest of Text in the form of CharacterSet (0: 8-bit text through the
  // ANSI code page; otherwise UTF-16LE).
  static TWYVDigest DigestOf(std::u16string_view Text, int32_t CharacterSet);
  // The values of this object alone, copied first while they are shared.
  TValues& Mutable();
  void SetFlag(bool TValues::*Field, bool Value);
  void SetInteger(int32_t TValues::*Field, int32_t Value);
  // A path, name or extension: equal when the same ignoring case.
  void SetName(std::u16string TValues::*Field, std::u16string_view Value);
  // A signature or password: equal only when the same case-sensitively.
  // Answers whether the value changed.
  bool SetSecret(std::u16string TValues::*Field, std::u16string_view Value);

  TWYVEngineManager* FEngineManager;
  std::shared_ptr<TValues> FValues;
};

}  // namespace wyv
