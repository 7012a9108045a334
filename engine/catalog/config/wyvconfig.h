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
//
// The owning session makes the built-in objects (CreateBuiltInObjects) once
// its clock and settings are in place. Configuration body (Save, Load; the
// configuration store wraps it in its own header). Little-endian; each list
// is an Int32 count of its non-system members and their records:
//
//   order  field               read from body version
//   1      Version  Currency   always; above 2.05 refused (100) before
//                              anything else is read
//   2      LastID   Int32      always
//   3      text filters        always
//   4      word generators     always
//   5      migrators           above 1.02
//   6      users               always
//   7      roles               always
//   8      databases           always
//   9      jobs                always
//   10     stores              2.00 and later
//   11     modules             2.04 and later
//
// Save always writes the newest format (2.05, with every list) and makes it
// the root's Version, so a body read at an older version is never written
// back under its old number with fields that number does not have. A body
// that is refused leaves the root, Version included, as it was.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/values/wyvcurrency.h"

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

class TWYVModule;
class TWYVModules;
class TWYVTextFilters;
class TWYVWordGenerator;
class TWYVWordGenerators;
class TWYVMigrators;
class TWYVDataTypes;
class TWYVCollations;
class TWYVStore;
class TWYVExprParser;
class TWYVExprValidater;
class TWYVExprBuilder;

// Module activity: loading, unloading, a failed look-up of the base entries
// and a module's call back into the engine (ID, data and its size, which
// the handler may change).
using TWYVModuleEvent = std::function<void(TWYVModule* Module)>;
using TWYVModuleLoadErrorEvent = std::function<void(TWYVModule* Module, const std::exception& LoadException)>;
using TWYVModuleCallbackEvent =
    std::function<void(TWYVModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize)>;

// Called with an object that a reload no longer holds, before it is freed.
using TWYVConfigObjectEvent = std::function<void(TWYVConfigObject* AnObject)>;
// The current local time stamp (milliseconds).
using TWYVTimestampSource = std::function<int64_t()>;
// Called with a database entry around reading or changing its catalog.
using TWYVCatalogEvent = std::function<void(TWYVDatabaseContainer* Database)>;
// The name of a collation number (for messages and information tables).
using TWYVGetCollationNameEvent = std::function<std::u16string(int32_t Collation)>;

class TWYVConfig : public TWYVLockableConfigObject {
 public:
  // The root has ID 1; the IDs it gives out start at 3.
  static constexpr int32_t RootID = 1;
  static constexpr int32_t FirstLastID = 2;

  // The password of the built-in Administrator user.
  static constexpr char16_t AdminPassword[] = u"STBWhistle";

  // Creates the twelve lists (data types, collations, modules, text filters,
  // word generators, migrators, authorizations, users, roles, databases,
  // jobs, stores), each with this root as configuration and parent. The
  // built-in objects come from CreateBuiltInObjects.
  TWYVConfig();
  // Frees the stores, jobs, databases, roles, users, authorizations,
  // migrators, word generators, text filters, modules, collations and data
  // types, in that order.
  ~TWYVConfig() override;

  // Makes the built-in objects once, in order, each taking its ID as it is
  // added: word generator "Default"; user "System" (slot 1); roles
  // "Administrators" and "Public"; user "Administrator" (slot 2, granted
  // Administrators by System before it is added; the only built-in that is
  // saved); databases "Configuration" (read-only, Select to Public) and
  // "__Cursor__Cache" (every privilege to Public), then store
  // "__Temp_Files", each with its default grants made before it is added.
  // Does nothing when the System user exists already.
  void CreateBuiltInObjects();
  // The built-in Administrator while it is still one of the users (it is
  // an ordinary user: a reload or DROP USER may remove it); null otherwise.
  TWYVUser* AdminUser() const;
  TWYVDatabaseContainer* ConfigDatabase() const noexcept { return FConfigDatabase; }
  TWYVDatabaseContainer* CacheDatabase() const noexcept { return FCacheDatabase; }
  TWYVStore* TemporaryStore() const noexcept { return FTemporaryStore; }

  // The user named UserName (ignoring case) when its Login accepts
  // Password; null otherwise (unknown, disabled, System, wrong password).
  TWYVUser* Login(std::u16string_view UserName, std::u16string_view Password);

  // --- Data types, collations, SQL services ------------------------------------
  // Filled by the owning session through OnFillDescriptiveLists the first
  // time either list is asked for (most sessions never look at them); never
  // stored. A failing fill leaves both lists empty and is tried again. The
  // lists themselves are made when first asked for, too.
  TWYVDataTypes* DataTypes() const;
  TWYVCollations* Collations() const;
  std::function<void(TWYVConfig& Config)> OnFillDescriptiveLists;
  // The SQL parser, validater and builder that compile jobs' and catalogs'
  // text (not owned; null until the owner sets them).
  TWYVExprParser* Parser() const noexcept { return FParser; }
  TWYVExprValidater* Validater() const noexcept { return FValidater; }
  TWYVExprBuilder* Builder() const noexcept { return FBuilder; }
  void SetSQLServices(TWYVExprParser* Parser, TWYVExprValidater* Validater, TWYVExprBuilder* Builder) noexcept {
    FParser = Parser;
    FValidater = Validater;
    FBuilder = Builder;
  }
  // OnGetInformationCollationName's text, empty when it is not set.
  std::u16string GetInformationCollationName(int32_t Collation);
  // OnGetCollationName's text, empty when it is not set.
  std::u16string GetCollationName(int32_t Collation);
  TWYVGetCollationNameEvent OnGetCollationName;
  TWYVGetCollationNameEvent OnGetInformationCollationName;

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

  // --- External modules, text filters, word generators, migrators -------------------
  // The modules, text filters and migrators lists are made when first asked
  // for (an idle session never asks), with the configuration as parent; the
  // configuration's own walks (body, checks, module handles, memory) see a
  // list not yet made as an empty one and leave it unmade. The word
  // generators list holds "Default" and is made with the configuration.
  TWYVModules* Modules() const;
  TWYVTextFilters* TextFilters() const;
  TWYVWordGenerators* WordGenerators() const noexcept { return FWordGenerators.get(); }
  TWYVMigrators* Migrators() const;
  // The built-in word generator "Default" (no module); null until made.
  TWYVWordGenerator* DefaultWordGenerator() const noexcept { return FDefaultWordGenerator; }
  // Makes "Default" ("Default Word Generator", a system object) once, like
  // the other built-in objects, and answers it.
  TWYVWordGenerator* CreateDefaultWordGenerator();
  // The folder of the configuration file; relative module paths start there.
  const std::u16string& Path() const noexcept { return FPath; }
  void SetPath(std::u16string_view Value) { FPath = Value; }
  // Module libraries stay loaded when no longer used.
  bool CacheModuleDLLs() const noexcept { return FCacheModuleDLLs; }
  void SetCacheModuleDLLs(bool Value) noexcept { FCacheModuleDLLs = Value; }
  // Modules draw a lock slot when saved and keep none when loaded.
  bool FixModuleLockSlot() const noexcept { return FFixModuleLockSlot; }
  void SetFixModuleLockSlot(bool Value) noexcept { FFixModuleLockSlot = Value; }
  // The smallest positive slot that no module holds.
  int32_t GetNewModuleLockSlot();
  // Every module frees its library now, whatever its load count and the
  // caching setting; the first failure is raised after all were freed.
  void UnloadAllModules();
  // Every text filter, word generator and migrator closes its module handle.
  void CloseModules();
  // The lists whose members refer to modules by name (text filters, word
  // generators, migrators, and any list registered; a list not yet made
  // refers to nothing and is left out), and those whose members refer to
  // word generators; a module or generator asks them about references.
  std::vector<TWYVConfigObject*> ModuleReferrers() const;
  void AddModuleReferrer(TWYVConfigObject* List);
  const std::vector<TWYVConfigObject*>& WordGeneratorReferrers() const noexcept { return FWordGeneratorReferrers; }
  void AddWordGeneratorReferrer(TWYVConfigObject* List);
  // Each calls its event when it is set, and does nothing otherwise.
  void DoModuleLoad(TWYVModule* Module);
  void DoModuleLoadError(TWYVModule* Module, const std::exception& LoadException);
  void DoModuleUnload(TWYVModule* Module);
  void DoModuleCallback(TWYVModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize);
  TWYVModuleEvent OnModuleLoad;
  TWYVModuleLoadErrorEvent OnModuleLoadError;
  TWYVModuleEvent OnModuleUnload;
  TWYVModuleCallbackEvent OnModuleCallback;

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

  // The configuration's own name rules, then the users, roles, databases,
  // jobs, stores and modules.
  void Validate() override;
  // The root, then the text filters, word generators, users, roles,
  // databases, jobs, stores and modules.
  void Reset() override;
  // The body above, always at version 2.05 (Version becomes 2.05); CRCOnly
  // passes to the lists; Modified cleared.
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // Reads the body: the version is checked (100 above 2.05, nothing
  // changed) and becomes Version before the lists are read, each list
  // merging by ID; Modified cleared.
  void Load(TWYVMemoryStream& Stream) override;
  // From another configuration: its Version, LastID and a copy of every
  // stored (non-system) object, made through its body so that each root
  // keeps owning only its own lists and built-in objects.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // The root's share (with Path) and that of all twelve lists.
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;

  // Reports an object that a reload removed (OnObjectRemoved, when set).
  void ObjectRemoved(TWYVConfigObject* AnObject);
  // The same (the name the lists' loaders know it by elsewhere).
  void DoObjectRemoved(TWYVConfigObject* AnObject) { ObjectRemoved(AnObject); }

  TWYVConfigObjectEvent OnObjectRemoved;

 private:
  int32_t FLastID = FirstLastID;
  Currency FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  int32_t FCharacterSet = 1;
  bool FModified = false;
  uint64_t FPrivilegeEpoch = 0;
  // The twelve lists in the order the configuration made them before; null
  // for a list not yet made.
  std::array<TWYVConfigObject*, 12> OwnedLists() const;
  // Writes Version as it stands and every list.
  void SaveBody(TWYVMemoryStream& Stream, bool CRCOnly);

  // Runs OnFillDescriptiveLists once (see DataTypes).
  void FillDescriptiveLists() const;

  // The list in Slot, made first when it is not yet, with the
  // configuration as parent.
  template <typename TList>
  TList* MakeList(std::unique_ptr<TList>& Slot) const;
  // Made at first use (mutable: the const accessors make them).
  mutable std::unique_ptr<TWYVDataTypes> FDataTypes;
  mutable std::unique_ptr<TWYVCollations> FCollations;
  mutable bool FDescriptiveListsFilled = false;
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
  TWYVUser* FAdminUser = nullptr;
  int32_t FAdminUserID = 0;
  TWYVDatabaseContainer* FConfigDatabase = nullptr;
  TWYVDatabaseContainer* FCacheDatabase = nullptr;
  TWYVStore* FTemporaryStore = nullptr;
  TWYVExprParser* FParser = nullptr;
  TWYVExprValidater* FValidater = nullptr;
  TWYVExprBuilder* FBuilder = nullptr;
  // Modules and the objects that use them.
  void CreateModuleLists();
  void FreeModuleLists() noexcept;
  mutable std::unique_ptr<TWYVModules> FModules;
  mutable std::unique_ptr<TWYVTextFilters> FTextFilters;
  std::unique_ptr<TWYVWordGenerators> FWordGenerators;
  mutable std::unique_ptr<TWYVMigrators> FMigrators;
  TWYVWordGenerator* FDefaultWordGenerator = nullptr;
  // The module referrers registered besides the three built-in lists.
  std::vector<TWYVConfigObject*> FModuleReferrers;
  std::vector<TWYVConfigObject*> FWordGeneratorReferrers;
  std::u16string FPath;
  bool FCacheModuleDLLs = false;
  bool FFixModuleLockSlot = false;
};

}  // namespace wyv
