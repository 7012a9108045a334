// Database entries: every database known to the engine is an entry in the
// configuration's databases list, with its name, the folder of its files (or
// that it lives in memory), whether its catalog file is enciphered, its
// default collation and session limit, its owner and grants. While a
// session has the database open the entry also holds its catalog, whose
// Default schema shares the entry's locks and object states.
//
// A user or role may own or hold privileges on objects of the database, so
// the entry's reference operations reach into the catalog through the
// configuration's catalog events: reading (errors pass on) or updating
// (an error cancels the catalog's update and goes no further, so the
// configuration's own change stands).
//
// Stored record (after the privileged record; the same fields in CRC mode).
// A body of a given version is written with exactly the fields that a body
// of that version is read with:
//   order  field                     in bodies of version
//   1      Path (string)             all
//   2      InMemory (Boolean)        all
//   3      EncryptedCatalog (Bool)   above 1.06 (else read as False)
//   4      MaxSessionCount (Int32)   all
//   5      DefaultCollation (Int32)  2.04 and later (else read as 0)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvprivilegedobject.h"

namespace wyv {

class TWYVDatabaseCatalog;

// The last body version without EncryptedCatalog (1.06), and the first with
// DefaultCollation (2.04), as Currency raw.
inline constexpr int64_t WYV_NO_ENCRYPTED_CATALOG_VERSION_RAW = 10600;
inline constexpr int64_t WYV_DEFAULT_COLLATION_VERSION_RAW = 20400;

class TWYVDatabaseContainer : public TWYVPrivilegedConfigObject {
 public:
  // Sessions that may have a database open after construction.
  static constexpr int32_t DefaultMaxSessionCount = 4096;

  // Owned by OwnerUser, or by the configuration's System user without one;
  // MaxSessionCount 4,096, DefaultCollation 0.
  explicit TWYVDatabaseContainer(TWYVConfigObject* OwnerConfig = nullptr, TWYVUser* OwnerUser = nullptr);

  const std::u16string& Path() const noexcept { return FPath; }
  // Stores a text that differs with case and marks the entry modified.
  void SetPath(std::u16string_view Value);
  bool InMemory() const noexcept { return FInMemory; }
  void SetInMemory(bool Value);
  bool EncryptedCatalog() const noexcept { return FEncryptedCatalog; }
  void SetEncryptedCatalog(bool Value);
  int32_t DefaultCollation() const noexcept { return FDefaultCollation; }
  void SetDefaultCollation(int32_t Value);
  int32_t MaxSessionCount() const noexcept { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  // Each session sees its own copy of the database (never stored).
  bool SessionIsolation() const noexcept { return FSessionIsolation; }
  void SetSessionIsolation(bool Value);
  // The open database's catalog, or null; set and freed by the database
  // manager, never by the entry.
  TWYVDatabaseCatalog* Catalog() const noexcept { return FCatalog; }
  void SetCatalog(TWYVDatabaseCatalog* Value) noexcept { FCatalog = Value; }

  // 100 "The catalog was not read properly".
  virtual void CatalogNotReadError();

  // Select, then Create, Alter, Drop, Maintain, Backup and Restore (never
  // Insert, Update, Delete or Execute).
  void GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;
  // Select only.
  void GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;

  // The entry, then the catalog's Default schema when taking (Lock,
  // IncTransactionLockCount, StartTransaction); the schema first when
  // releasing (Unlock, DecTransactionLockCount, EndTransaction).
  void Lock(TWYVLockType LockType) override;
  void Unlock(TWYVLockType LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;
  // The entry's ranges in its database's lock file (wyvdatabaselocks.h).
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;

  // "database"; messages name the database alone (no parent).
  std::u16string GetTypeName() override { return u"database"; }
  std::u16string GetParentName() override { return {}; }
  std::u16string GetParentTypeName() override { return {}; }
  // Also Path, InMemory, EncryptedCatalog, MaxSessionCount and
  // DefaultCollation.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // The owner and grants, then, between the configuration's begin- and
  // end-read-catalog events (the end also on failure), the Default
  // schema's lists; without a catalog 100 (CatalogNotReadError), which
  // passes on.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // The owner and grants, then the Default schema's lists between the
  // begin- and end-update-catalog events. Anything that raises after the
  // update has begun (no catalog, a list, the end event) cancels the
  // catalog's update, and nothing raises out of here: the configuration's
  // own change stands.
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void DropReference(TWYVConfigObject* SourceObject) override;
  // CREATE DATABASE "name", then IN MEMORY or PATH 'path' (an empty path
  // when Restricted), ENCRYPTED or UNENCRYPTED CATALOG, and the
  // DESCRIPTION and ATTRIBUTES lines when set.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  // DROP DATABASE "name".
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  int64_t GetMemorySize() override;

 private:
  TWYVPrivilegedConfigObject* DefaultSchema() const;
  // Work on each of the catalog's lists inside one catalog update, as
  // AlterReference describes.
  void UpdateCatalogReferences(const std::function<void(TWYVConfigObject* List)>& Work);

  std::u16string FPath;
  bool FInMemory = false;
  bool FEncryptedCatalog = false;
  int32_t FDefaultCollation = 0;
  int32_t FMaxSessionCount = DefaultMaxSessionCount;
  TWYVDatabaseCatalog* FCatalog = nullptr;
  bool FSessionIsolation = false;
};

class TWYVDatabaseContainers : public TWYVPrivilegedConfigObjects {
 public:
  // One database per lock slot of a session's database list.
  static constexpr int32_t MaxDatabaseCount = 4096;

  explicit TWYVDatabaseContainers(TWYVConfigObject* OwnerConfig) : TWYVPrivilegedConfigObjects(OwnerConfig, true) {}

  TWYVDatabaseContainer* GetDatabase(int32_t Index) const {
    return static_cast<TWYVDatabaseContainer*>(Objects(Index));
  }
  // An entry owned by the System user (by name).
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* OwnerUser) override;
  std::u16string GetTypeName() override { return u"database"; }
  std::u16string GetParentName() override { return {}; }
  std::u16string GetParentTypeName() override { return {}; }
  int32_t GetMaxCount() override { return MaxDatabaseCount; }
  // "Databases".
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
