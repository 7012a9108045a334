// The configuration root: the object that every configuration object names
// as its root. It answers the character set, body version, modified flag and
// next ID for its whole tree, holds the users, roles and the combined list
// of authorizations, hands out user lock slots, answers who is an
// administrator, and tells its owner which objects a reload removed. The
// built-in users and roles are made by whoever creates the root and named
// to it (SetSystemUser, SetAdminRole, SetPublicRole).
//
// Effective privileges that objects cache for a user are tied to the root's
// privilege epoch, which moves whenever a role is granted or revoked or the
// users or roles change: a cache taken before that is computed again.
//
// The root also owns the database entries, jobs and stores (all three refer
// to users and roles) and carries the catalog events: a database entry
// raises them around reading or changing its catalog, and the session that
// owns the root answers them by reading, or locking and writing, that
// catalog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyvconfigobject.h"
#include "engine/foundation/wyvcurrency.h"

namespace wyv {

class TWYVUser;
class TWYVUsers;
class TWYVRole;
class TWYVRoles;
class TWYVAuthorizations;
class TWYVDatabaseContainer;
class TWYVDatabaseContainers;
class TWYVJobs;
class TWYVStores;

// Called with an object that a reload no longer holds, before it is freed.
using TWYVConfigObjectEvent = std::function<void(TWYVConfigObject* AnObject)>;
// The current local time stamp (milliseconds).
using TWYVTimestampSource = std::function<int64_t()>;
// Called with a database entry around reading or changing its catalog.
using TWYVCatalogEvent = std::function<void(TWYVDatabaseContainer* Database)>;

class TWYVConfig : public TWYVLockableConfigObject {
 public:
  // The root has ID 1; the IDs it gives out start at 3.
  static constexpr int32_t RootID = 1;
  static constexpr int32_t FirstLastID = 2;

  TWYVConfig();
  ~TWYVConfig() override;

  TWYVConfig* AsConfig() override { return this; }

  int32_t LastID() const noexcept { return FLastID; }
  void SetLastID(int32_t Value) noexcept { FLastID = Value; }
  // LastID + 1, 2,147,483,647 wrapping to 1; becomes the new LastID and
  // marks the configuration modified.
  int32_t GetNextID() override;

  Currency Version() const noexcept { return FVersion; }
  // Stores a changed version and marks the configuration modified.
  void SetVersion(Currency Value);
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) noexcept { FCharacterSet = Value; }
  bool Modified() const noexcept { return FModified; }

  // --- Users and roles --------------------------------------------------------
  TWYVUsers* Users() const noexcept { return FUsers.get(); }
  TWYVRoles* Roles() const noexcept { return FRoles.get(); }
  // Every user, then every role (not owned).
  TWYVAuthorizations* Authorizations() const noexcept { return FAuthorizations.get(); }
  TWYVUser* SystemUser() const noexcept { return FSystemUser; }
  void SetSystemUser(TWYVUser* Value) noexcept { FSystemUser = Value; }
  TWYVRole* AdminRole() const noexcept { return FAdminRole; }
  void SetAdminRole(TWYVRole* Value) noexcept { FAdminRole = Value; }
  TWYVRole* PublicRole() const noexcept { return FPublicRole; }
  void SetPublicRole(TWYVRole* Value) noexcept { FPublicRole = Value; }
  // The smallest positive slot that no user holds.
  int32_t GetNewUserLockSlot();
  // The System user, or a user granted the Administrators role.
  bool IsAdministrator(TWYVUser* EffectiveUser);
  // Rebuilds the authorizations (users, then roles) and moves the
  // privilege epoch.
  void RefreshAuthorizations();
  // Lists other than users and roles whose members refer to users and roles
  // (databases, jobs, stores); an authorization asks them about references.
  void AddAuthorizationReferrer(TWYVConfigObject* List);
  void RemoveAuthorizationReferrer(TWYVConfigObject* List);
  // The users and roles lists, then the registered lists.
  std::vector<TWYVConfigObject*> AuthorizationReferrers() const;

  // --- Databases, jobs and stores ----------------------------------------------------
  TWYVDatabaseContainers* Databases() const noexcept { return FDatabases.get(); }
  TWYVJobs* Jobs() const noexcept { return FJobs.get(); }
  TWYVStores* Stores() const noexcept { return FStores.get(); }
  // The smallest positive slot that no job (store) holds.
  int32_t GetNewJobLockSlot();
  int32_t GetNewStoreLockSlot();

  // --- Catalog events -----------------------------------------------------------------
  // Each calls its event when it is set, and does nothing otherwise.
  void DoBeginReadCatalog(TWYVDatabaseContainer* Database);
  void DoEndReadCatalog(TWYVDatabaseContainer* Database);
  void DoBeginUpdateCatalog(TWYVDatabaseContainer* Database);
  void DoCancelUpdateCatalog(TWYVDatabaseContainer* Database);
  void DoEndUpdateCatalog(TWYVDatabaseContainer* Database);
  TWYVCatalogEvent OnBeginReadCatalog;
  TWYVCatalogEvent OnEndReadCatalog;
  TWYVCatalogEvent OnBeginUpdateCatalog;
  TWYVCatalogEvent OnCancelUpdateCatalog;
  TWYVCatalogEvent OnEndUpdateCatalog;

  // --- Privilege caches -----------------------------------------------------------
  uint64_t PrivilegeEpoch() const noexcept { return FPrivilegeEpoch; }
  // Makes every cached effective privilege of this configuration stale.
  void InvalidatePrivileges() noexcept { ++FPrivilegeEpoch; }

  // The current local time stamp: OnGetTimestamp when set, else the clock.
  int64_t CurrentTimestamp();
  TWYVTimestampSource OnGetTimestamp;

  // --- TWYVConfigObject -------------------------------------------------------------
  int32_t GetConfigCharacterSet() override { return FCharacterSet; }
  Currency GetConfigVersion() override { return FVersion; }
  bool GetModified() override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  std::u16string GetTypeName() override { return u"configuration"; }
  bool GetNameRequired() override { return false; }
  bool GetNameValidation() override { return false; }
  // The configuration's transaction byte and read/write range.
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;

  // Reports an object that a reload removed (OnObjectRemoved, when set).
  void ObjectRemoved(TWYVConfigObject* AnObject);

  TWYVConfigObjectEvent OnObjectRemoved;

  // --- Collation names ----------------------------------------------------------------
  using TWYVGetCollationNameEvent = std::function<std::u16string(int32_t Collation)>;
  // The name of a collation (locale ID with the flag bits) as the session
  // reports it through OnGetCollationName; empty without a handler.
  std::u16string GetCollationName(int32_t Collation);
  TWYVGetCollationNameEvent OnGetCollationName;

 private:
  int32_t FLastID = FirstLastID;
  Currency FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  int32_t FCharacterSet = 1;
  bool FModified = false;
  uint64_t FPrivilegeEpoch = 0;
  std::unique_ptr<TWYVAuthorizations> FAuthorizations;
  std::unique_ptr<TWYVUsers> FUsers;
  std::unique_ptr<TWYVRoles> FRoles;
  std::unique_ptr<TWYVDatabaseContainers> FDatabases;
  std::unique_ptr<TWYVJobs> FJobs;
  std::unique_ptr<TWYVStores> FStores;
  std::vector<TWYVConfigObject*> FAuthorizationReferrers;
  TWYVUser* FSystemUser = nullptr;
  TWYVRole* FAdminRole = nullptr;
  TWYVRole* FPublicRole = nullptr;
};

}  // namespace wyv
