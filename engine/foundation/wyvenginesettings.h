// The settings of one engine instance: character set, file options, the
// signature and the two encryption passwords with their MD5 digests, the
// names and extensions of every engine file, the event log's size and
// categories, and a few display switches. They change only while the engine
// is closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/wyvdigest.h"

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
  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value);
  bool StandardNullBehavior() const { return FStandardNullBehavior; }
  void SetStandardNullBehavior(bool Value);
  bool LargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool ExclusiveFileAccess() const { return FExclusiveFileAccess; }
  void SetExclusiveFileAccess(bool Value);

  // Compared case-sensitively; each carries its own digest.
  const std::u16string& Signature() const { return FSignature; }
  void SetSignature(std::u16string_view Value);
  const TWYVDigest& SignatureDigest() const { return FSignatureDigest; }
  // The default signature's digest in the current character set; it never
  // follows Signature.
  const TWYVDigest& DefaultSignatureDigest() const { return FDefaultSignatureDigest; }
  const std::u16string& EncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view Value);
  const TWYVDigest& EncryptionPasswordDigest() const { return FEncryptionPasswordDigest; }
  const std::u16string& CommsEncryptionPassword() const { return FCommsEncryptionPassword; }
  void SetCommsEncryptionPassword(std::u16string_view Value);
  const TWYVDigest& CommsEncryptionPasswordDigest() const { return FCommsEncryptionPasswordDigest; }

  bool ConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value);
  bool ConfigMemorySessionIsolation() const { return FConfigMemorySessionIsolation; }
  void SetConfigMemorySessionIsolation(bool Value);

  // Paths, names and extensions compare ignoring case.
  const std::u16string& ConfigPath() const { return FConfigPath; }
  void SetConfigPath(std::u16string_view Value);
  const std::u16string& ConfigName() const { return FConfigName; }
  void SetConfigName(std::u16string_view Value);
  const std::u16string& ConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(std::u16string_view Value);
  const std::u16string& LockExtension() const { return FLockExtension; }
  void SetLockExtension(std::u16string_view Value);
  const std::u16string& LogExtension() const { return FLogExtension; }
  void SetLogExtension(std::u16string_view Value);

  // Bytes; a value below 262,144 is stored as 262,144.
  int32_t MaximumLogFileSize() const { return FMaximumLogFileSize; }
  void SetMaximumLogFileSize(int32_t Value);
  int32_t LogCategories() const { return FLogCategories; }
  void SetLogCategories(int32_t Value);

  const std::u16string& CatalogName() const { return FCatalogName; }
  void SetCatalogName(std::u16string_view Value);
  const std::u16string& CatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(std::u16string_view Value);
  const std::u16string& RowExtension() const { return FRowExtension; }
  void SetRowExtension(std::u16string_view Value);
  const std::u16string& IndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(std::u16string_view Value);
  const std::u16string& BlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(std::u16string_view Value);
  const std::u16string& PublishExtension() const { return FPublishExtension; }
  void SetPublishExtension(std::u16string_view Value);
  const std::u16string& CopyExtension() const { return FCopyExtension; }
  void SetCopyExtension(std::u16string_view Value);
  const std::u16string& BackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(std::u16string_view Value);
  const std::u16string& UpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(std::u16string_view Value);
  // Starts as the environment's temporary folder.
  const std::u16string& TempTablesPath() const { return FTempTablesPath; }
  void SetTempTablesPath(std::u16string_view Value);

  bool ShowPasswords() const { return FShowPasswords; }
  void SetShowPasswords(bool Value);
  bool ShowCatalogInfo() const { return FShowCatalogInfo; }
  void SetShowCatalogInfo(bool Value);
  bool CacheModuleDLLs() const { return FCacheModuleDLLs; }
  void SetCacheModuleDLLs(bool Value);

 private:
  // Digest of Text in the form of CharacterSet (0: 8-bit text through the
  // ANSI code page; otherwise UTF-16LE).
  static TWYVDigest DigestOf(std::u16string_view Text, int32_t CharacterSet);
  void SetFlag(bool& Field, bool Value);
  void SetInteger(int32_t& Field, int32_t Value);
  // A path, name or extension: equal when the same ignoring case.
  void SetName(std::u16string& Field, std::u16string_view Value);
  // A signature or password: equal only when the same case-sensitively.
  // Answers whether the value changed.
  bool SetSecret(std::u16string& Field, std::u16string_view Value);

  TWYVEngineManager* FEngineManager;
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

}  // namespace wyv
