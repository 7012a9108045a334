// Stores: named places for the files that the engine writes and reads on
// behalf of SQL (backups, update files, copies). A local store is a folder
// (or memory); a remote store names a store on another engine's server,
// reached through a remote session with its own address, credentials and
// connection settings. Stores are privileged objects in the configuration's
// stores list, each with a slot in the configuration lock file.
//
// Stored record (after the privileged record; the same fields in CRC mode;
// the list itself is read only from body version 2.00 on):
//   1 StoreType (Int32)     7 Service (string)           13 Ping (Boolean)
//   2 Path (string)         8 Signature (string)         14 PingInterval (Int32)
//   3 InMemory (Boolean)    9 Encrypted (Boolean)        15 UserName (string)
//   4 Address (string)     10 EncryptionPassword (str)   16 Password (string)
//   5 HostName (string)    11 Compression (Int32)        17 RemoteStore (string)
//   6 Port (Int32)         12 Timeout (Int32)            18 LockSlot (Int32, 1 .. 4,096)
// The credentials are plain text inside the configuration body, which is
// enciphered as a whole when the configuration is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvprivilegedobject.h"

namespace wyv {

// Store types.
inline constexpr int32_t stNone = 0;
inline constexpr int32_t stLocal = 1;
inline constexpr int32_t stRemote = 2;

class TWYVStore : public TWYVPrivilegedConfigObject {
 public:
  static constexpr char16_t DefaultAddress[] = u"127.0.0.1";
  static constexpr int32_t DefaultPort = 12010;
  static constexpr int32_t DefaultCompression = 6;
  static constexpr int32_t DefaultTimeout = 180;
  static constexpr int32_t DefaultPingInterval = 60;

  // Owned by OwnerUser, or by the configuration's System user without one.
  // Type 0, address 127.0.0.1, port 12010, the engine's default signature
  // and encryption password, compression 6, time-out 180 s, pinging on
  // every 60 s, lock slot 0.
  explicit TWYVStore(TWYVConfigObject* OwnerConfig = nullptr, TWYVUser* OwnerUser = nullptr);

  // Every setter stores a changed value and marks the store modified.
  // Address, HostName, Service, UserName and RemoteStore take only a value
  // that differs ignoring case; Path, Signature, EncryptionPassword and
  // Password one that differs with case (they are secrets or paths).
  int32_t StoreType() const noexcept { return FType; }
  void SetStoreType(int32_t Value);
  const std::u16string& Path() const noexcept { return FPath; }
  void SetPath(std::u16string_view Value);
  bool InMemory() const noexcept { return FInMemory; }
  void SetInMemory(bool Value);
  // Each session sees its own store (never stored).
  bool SessionIsolation() const noexcept { return FSessionIsolation; }
  void SetSessionIsolation(bool Value);
  const std::u16string& Address() const noexcept { return FAddress; }
  void SetAddress(std::u16string_view Value);
  const std::u16string& HostName() const noexcept { return FHostName; }
  void SetHostName(std::u16string_view Value);
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t Value);
  const std::u16string& Service() const noexcept { return FService; }
  void SetService(std::u16string_view Value);
  const std::u16string& Signature() const noexcept { return FSignature; }
  void SetSignature(std::u16string_view Value);
  bool Encrypted() const noexcept { return FEncrypted; }
  void SetEncrypted(bool Value);
  const std::u16string& EncryptionPassword() const noexcept { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view Value);
  int32_t Compression() const noexcept { return FCompression; }
  void SetCompression(int32_t Value);
  int32_t Timeout() const noexcept { return FTimeout; }
  void SetTimeout(int32_t Value);
  bool Ping() const noexcept { return FPing; }
  void SetPing(bool Value);
  int32_t PingInterval() const noexcept { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  const std::u16string& UserName() const noexcept { return FUserName; }
  void SetUserName(std::u16string_view Value);
  const std::u16string& Password() const noexcept { return FPassword; }
  void SetPassword(std::u16string_view Value);
  const std::u16string& RemoteStore() const noexcept { return FRemoteStore; }
  void SetRemoteStore(std::u16string_view Value);
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  // Select, Create, Alter and Drop.
  void GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;
  // Select, except on a system store, where nothing.
  void GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;
  // The store's shared/exclusive range in the configuration lock file.
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;

  std::u16string GetTypeName() override { return u"store"; }
  // Every stored field but LockSlot.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // A stored lock slot outside 1 .. 4,096 is refused (100).
  void Load(TWYVMemoryStream& Stream) override;
  // CREATE STORE "name" AS, then the LOCAL or REMOTE clauses (defaults left
  // out), DESCRIPTION and ATTRIBUTES. Restricted: every quoted value empty
  // and a port other than 0 written as 0.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  // DROP STORE "name".
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  int64_t GetMemorySize() override;

 private:
  // Stores Value in Field when it differs (ignoring case unless
  // CaseSensitive) and marks the store modified.
  void SetText(std::u16string& Field, std::u16string_view Value, bool CaseSensitive);
  void SetInteger(int32_t& Field, int32_t Value);
  void SetBoolean(bool& Field, bool Value);

  int32_t FType = stNone;
  std::u16string FPath;
  bool FInMemory = false;
  bool FSessionIsolation = false;
  std::u16string FAddress;
  std::u16string FHostName;
  int32_t FPort = DefaultPort;
  std::u16string FService;
  std::u16string FSignature;
  bool FEncrypted = false;
  std::u16string FEncryptionPassword;
  int32_t FCompression = DefaultCompression;
  int32_t FTimeout = DefaultTimeout;
  bool FPing = true;
  int32_t FPingInterval = DefaultPingInterval;
  std::u16string FUserName;
  std::u16string FPassword;
  std::u16string FRemoteStore;
  int32_t FLockSlot = 0;
};

class TWYVStores : public TWYVPrivilegedConfigObjects {
 public:
  // One store per lock slot.
  static constexpr int32_t MaxStoreCount = 4096;

  explicit TWYVStores(TWYVConfigObject* OwnerConfig) : TWYVPrivilegedConfigObjects(OwnerConfig, true) {}

  TWYVStore* GetStore(int32_t Index) const { return static_cast<TWYVStore*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* OwnerUser) override;
  std::u16string GetTypeName() override { return u"store"; }
  int32_t GetMaxCount() override { return MaxStoreCount; }
  // "Stores".
  const TWYVInfoTable* GetInfoTable() override;
};

// The information table of one store's file list ("Files"); its rows are
// the files, not members of the list.
class TWYVStoreFiles : public TWYVPrivilegedConfigObjects {
 public:
  explicit TWYVStoreFiles(TWYVConfigObject* OwnerConfig) : TWYVPrivilegedConfigObjects(OwnerConfig, false) {}

  std::u16string GetTypeName() override { return u"file"; }
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
