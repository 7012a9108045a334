// The protocol through which the local session creates, alters, drops and
// renames the nine kinds of configuration object, and the per-kind
// operations over it (see wyvlocalsession.h). Database files and the
// database operations are in wyvlocaldatabaseddl.cpp, grants in
// wyvlocalgrants.cpp.
//
// Shape of every change: the three checks with the statement text, one
// configuration update (BeginUpdate takes the transaction lock and reloads
// the file), the object found by name ignoring case, stage 0 reported, the
// kind's steps, EndUpdate, stage 2. Any failure after BeginUpdate cancels
// the update (CancelUpdate reloads the file, undoing every change in
// memory) and reports stage 1 once stage 0 was reported. Work that cannot be
// undone by a reload (deleting a dropped database's or store's files) runs
// only after the configuration was stored.
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvconfigkind.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

namespace {

// The text that CheckDependencies puts into error 201.

}  // namespace

TWYVConfigObjects* ConfigKindList(TWYVConfig& Config, const TWYVConfigKind& Kind) {
  switch (Kind.ID) {
    case ckDatabase:
      return Config.Databases();
    case ckUser:
      return Config.Users();
    case ckRole:
      return Config.Roles();
    case ckJob:
      return Config.Jobs();
    case ckStore:
      return Config.Stores();
    case ckModule:
      return Config.Modules();
    case ckTextFilter:
      return Config.TextFilters();
    case ckWordGenerator:
      return Config.WordGenerators();
    case ckMigrator:
      return Config.Migrators();
  }
  return nullptr;
}

// ---- Shared steps ---------------------------------------------------------------------------

void TWYVLocalSessionManager::CheckConfigurationChange(std::u16string_view OperationText,
                                                       bool SkipAdministratorCheck) {
  CheckLoggedIn(OperationText);
  if (!SkipAdministratorCheck) CheckAdministrator(OperationText);
  CheckConfigurationWritable(OperationText);
}

void TWYVLocalSessionManager::RefuseSystemObject(TWYVConfigObject* Object, bool NotEvenForSystem) {
  if (NotEvenForSystem || !IsSystemUser(nullptr)) Object->CheckSystemObject();
}

void TWYVLocalSessionManager::LockExclusively(TWYVConfigObject* Object) {
  if (auto* lockable = dynamic_cast<TWYVLockableConfigObject*>(Object))
    FLockManager->LockObject(lockable, ltExclusive, -1);
}

void TWYVLocalSessionManager::UnlockExclusive(TWYVConfigObject* Object) noexcept {
  auto* lockable = dynamic_cast<TWYVLockableConfigObject*>(Object);
  if (lockable == nullptr || !lockable->LockState().Contains(lsExclusiveLocked)) return;
  try {
    FLockManager->UnlockObject(lockable, ltExclusive);
  } catch (...) {
    // A lock that cannot be given back vanishes with the session's file.
  }
}

void TWYVLocalSessionManager::LogAfterStore(const std::exception& Exception) noexcept {
  try {
    LogError(Exception, 0);
  } catch (...) {
  }
}

// ---- Create -----------------------------------------------------------------------------------

TWYVConfigObject* TWYVLocalSessionManager::BeginCreateObject(const TWYVConfigKind& Kind,
                                                             std::u16string_view NewName) {
  // 1.
  CheckConfigurationChange(FormatPlaceholders(Kind.Texts.Create, {NewName}));
  // 2.
  TWYVConfigUpdateBracket update(*FConfigManager);
  // 3. Databases belong to their creator; the other kinds have no owner.
  TWYVConfigObjects* list = ConfigKindList(*FConfig, Kind);
  std::unique_ptr<TWYVConfigObject> made =
      Kind.ID == ckDatabase ? static_cast<TWYVPrivilegedConfigObjects*>(list)->GetNewObject(FCurrentUser)
                            : list->GetNewObject();
  made->SetName(NewName);
  // 4.
  switch (Kind.ID) {
    case ckUser:
      static_cast<TWYVUser*>(made.get())->SetLockSlot(FConfig->GetNewUserLockSlot());
      break;
    case ckJob:
      static_cast<TWYVJob*>(made.get())->SetLockSlot(FConfig->GetNewJobLockSlot());
      break;
    case ckStore:
      static_cast<TWYVStore*>(made.get())->SetLockSlot(FConfig->GetNewStoreLockSlot());
      static_cast<TWYVStore*>(made.get())->GrantDefaultPrivileges();
      break;
    case ckModule:
      static_cast<TWYVModule*>(made.get())->SetLockSlot(FConfig->GetNewModuleLockSlot());
      break;
    case ckDatabase:
      static_cast<TWYVDatabaseContainer*>(made.get())->GrantDefaultPrivileges();
      break;
    default:
      break;
  }
  // 5. The update stays open until the caller's end or cancel.
  ReportCreation(0, made.get());
  TWYVConfigObject* result = made.release();
  update.Keep();
  return result;
}

void TWYVLocalSessionManager::EndCreateObject(const TWYVConfigKind& Kind, TWYVConfigObject* NewObject) {
  TWYVConfigObjects* list = ConfigKindList(*FConfig, Kind);
  // 405, 400, 406 and the object's own validation; a failed Add leaves the
  // object the caller's, for CancelCreate to free.
  list->Add(NewObject);
  if (Kind.ID == ckUser) static_cast<TWYVUser*>(NewObject)->GrantRole(FCurrentUser, FConfig->PublicRole());
  FConfigManager->EndUpdate();
  ReportCreation(2, NewObject);
}

void TWYVLocalSessionManager::CancelCreateObject(TWYVConfigObject* NewObject) {
  if (NewObject != nullptr) {
    ReportCreation(1, NewObject);
    // An object that made it into its list is the list's, and the reload
    // below takes it out again.
    if (NewObject->Position() < 0) delete NewObject;
  }
  FConfigManager->CancelUpdate();
}

// ---- Alter -------------------------------------------------------------------------------------

TWYVConfigObject* TWYVLocalSessionManager::BeginAlterObject(const TWYVConfigKind& Kind,
                                                            std::u16string_view ExistingName) {
  // 1. A user may alter itself without administrator rights.
  const bool self = Kind.ID == ckUser && FCurrentUser != nullptr &&
                    SameTextCaseInsensitive(FCurrentUser->GetName(), ExistingName);
  CheckConfigurationChange(FormatPlaceholders(Kind.Texts.Alter, {ExistingName}), self);
  // 2.
  FConfigManager->BeginUpdate();
  TWYVConfigObject* found = nullptr;
  try {
    // 3.
    found = ConfigKindList(*FConfig, Kind)->FindByName(ExistingName, true);
    ReportAlteration(0, found);
    // 4. Its own login holds a user shared: it alters itself unlocked.
    if (Kind.ID == ckDatabase || Kind.ID == ckUser || Kind.ID == ckRole) found->CheckSystemObject();
    const bool itself = Kind.ID == ckUser && FCurrentUser != nullptr &&
                        SameTextCaseInsensitive(FCurrentUser->GetName(), found->GetName());
    if (Kind.AlterLocks && !itself) LockExclusively(found);
  } catch (...) {
    // 5.
    try {
      CancelAlterObject(found);
    } catch (...) {
    }
    throw;
  }
  return found;
}

void TWYVLocalSessionManager::EndAlterObject(TWYVConfigObject* ExistingObject) {
  UnlockExclusive(ExistingObject);
  FConfigManager->EndUpdate();
  ReportAlteration(2, ExistingObject);
}

void TWYVLocalSessionManager::CancelAlterObject(TWYVConfigObject* ExistingObject) {
  if (ExistingObject != nullptr) {
    UnlockExclusive(ExistingObject);
    ReportAlteration(1, ExistingObject);
  }
  FConfigManager->CancelUpdate();
}

// ---- Drop ---------------------------------------------------------------------------------------

void TWYVLocalSessionManager::DropObject(const TWYVConfigKind& Kind, std::u16string_view Name, bool KeepContents) {
  // 1.
  CheckConfigurationChange(FormatPlaceholders(Kind.Texts.Drop, {Name}));
  TWYVConfigUpdateBracket update(*FConfigManager);
  // 2.
  TWYVConfigObjects* list = ConfigKindList(*FConfig, Kind);
  TWYVConfigObject* found = list->FindByName(Name, true);
  ReportDrop(0, found);
  // Owns the object once it left its list (also when the reload of a
  // cancelled update made a new one in its place).
  std::unique_ptr<TWYVConfigObject> removed;
  bool dropping = false;
  try {
    // 3. Every refusal comes before the configuration is stored.
    RefuseSystemObject(found, Kind.SystemAlwaysRefused);
    switch (Kind.ID) {
      case ckDatabase:
        // The database is taken exclusively now, so that another session's
        // use refuses the drop before anything changed.
        if (!KeepContents) {
          dropping = OpenDroppingDatabase(static_cast<TWYVDatabaseContainer*>(found));
        }
        break;
      case ckUser:
      case ckModule:
        LockExclusively(found);
        found->DropDependencies();
        found->CheckDependencies(SDroppedOperation);
        UnlockExclusive(found);
        break;
      case ckRole:
        found->DropDependencies();
        found->CheckDependencies(SDroppedOperation);
        break;
      case ckJob:
        found->CheckDependencies(SDroppedOperation);
        LockExclusively(found);  // held until the drop is reported
        break;
      case ckStore:
        if (!KeepContents) LockExclusively(found);  // held until its contents are gone
        break;
      case ckTextFilter:
      case ckMigrator:
        found->CheckDependencies(SDroppedOperation);
        break;
      case ckWordGenerator:
        found->DropDependencies();
        break;
    }
    list->Remove(found);
    removed.reset(found);
    update.End();
  } catch (...) {
    // 4.
    ReportDrop(1, found);
    // An entry that left its list gets a new instance from the reload: its
    // manager must not outlive the old one.
    if (Kind.ID == ckDatabase && removed != nullptr) {
      ReleaseDatabaseManager(static_cast<TWYVDatabaseContainer*>(found));
    } else if (dropping) {
      CloseDroppingDatabase(static_cast<TWYVDatabaseContainer*>(found));
    }
    if (Kind.ID == ckStore && removed != nullptr) ReleaseStoreManager(static_cast<TWYVStore*>(found));
    UnlockExclusive(found);
    update.Cancel();
    throw;
  }
  // Stored: what follows cannot make the drop fail.
  if (Kind.ID == ckDatabase) {
    auto* database = static_cast<TWYVDatabaseContainer*>(found);
    if (dropping) DropDatabaseFiles(database);
    ReleaseDatabaseManager(database);
  } else if (Kind.ID == ckStore) {
    auto* store = static_cast<TWYVStore*>(found);
    try {
      DropStoreContents(store, KeepContents);
    } catch (const std::exception& e) {
      LogAfterStore(e);
    }
    ReleaseStoreManager(store);
  }
  ReportDrop(2, found);
  UnlockExclusive(found);
}

// ---- Rename ------------------------------------------------------------------------------------

void TWYVLocalSessionManager::RenameObject(const TWYVConfigKind& Kind, std::u16string_view ExistingName,
                                           std::u16string_view NewName) {
  // 1.
  CheckConfigurationChange(FormatPlaceholders(Kind.Texts.Rename, {ExistingName, NewName}));
  TWYVConfigUpdateBracket update(*FConfigManager);
  // 2.
  TWYVConfigObjects* list = ConfigKindList(*FConfig, Kind);
  TWYVConfigObject* found = list->FindByName(ExistingName, true);
  ReportRename(0, found);
  try {
    // 3.
    RefuseSystemObject(found, Kind.SystemAlwaysRefused);
    list->CheckRename(found, NewName);
    switch (Kind.ID) {
      case ckDatabase:
      case ckStore:
        // A store that a session has open keeps its name (300).
        if (Kind.ID == ckStore) LockExclusively(found);
        found->SetName(NewName);
        found->SetInternalName(found->GetName());
        break;
      case ckUser:
      case ckModule:
        LockExclusively(found);
        found->AlterDependencies(NewName);
        found->SetName(NewName);
        UnlockExclusive(found);
        break;
      case ckRole:
      case ckWordGenerator:
        found->AlterDependencies(NewName);
        found->SetName(NewName);
        break;
      case ckJob:
        LockExclusively(found);  // held until the rename is reported
        found->SetName(NewName);
        break;
      case ckTextFilter:
      case ckMigrator:
        found->SetName(NewName);
        break;
    }
    update.End();
  } catch (...) {
    // 4.
    ReportRename(1, found);
    UnlockExclusive(found);
    update.Cancel();
    throw;
  }
  ReportRename(2, found);
  UnlockExclusive(found);
}

// ---- The operations of each kind ---------------------------------------------------------------

#define WYV_CONFIG_KIND_OPERATIONS(Word, Type, KindConst)                                                  \
  Type* TWYVLocalSessionManager::BeginCreate##Word(std::u16string_view NewName) {                          \
    return static_cast<Type*>(BeginCreateObject(KindConst, NewName));                                     \
  }                                                                                                        \
  void TWYVLocalSessionManager::EndCreate##Word(Type* NewObject) { EndCreateObject(KindConst, NewObject); } \
  void TWYVLocalSessionManager::CancelCreate##Word(Type* NewObject) { CancelCreateObject(NewObject); }      \
  Type* TWYVLocalSessionManager::BeginAlter##Word(std::u16string_view ExistingName) {                      \
    return static_cast<Type*>(BeginAlterObject(KindConst, ExistingName));                                 \
  }                                                                                                        \
  void TWYVLocalSessionManager::EndAlter##Word(Type* ExistingObject) { EndAlterObject(ExistingObject); }    \
  void TWYVLocalSessionManager::CancelAlter##Word(Type* ExistingObject) { CancelAlterObject(ExistingObject); } \
  void TWYVLocalSessionManager::Rename##Word(std::u16string_view ExistingName, std::u16string_view NewName) { \
    RenameObject(KindConst, ExistingName, NewName);                                                        \
  }

WYV_CONFIG_KIND_OPERATIONS(User, TWYVUser, WYV_USER_KIND)
WYV_CONFIG_KIND_OPERATIONS(Role, TWYVRole, WYV_ROLE_KIND)
WYV_CONFIG_KIND_OPERATIONS(Job, TWYVJob, WYV_JOB_KIND)
WYV_CONFIG_KIND_OPERATIONS(Store, TWYVStore, WYV_STORE_KIND)
WYV_CONFIG_KIND_OPERATIONS(Module, TWYVModule, WYV_MODULE_KIND)
WYV_CONFIG_KIND_OPERATIONS(TextFilter, TWYVTextFilter, WYV_TEXT_FILTER_KIND)
WYV_CONFIG_KIND_OPERATIONS(WordGenerator, TWYVWordGenerator, WYV_WORD_GENERATOR_KIND)
WYV_CONFIG_KIND_OPERATIONS(Migrator, TWYVMigrator, WYV_MIGRATOR_KIND)

#undef WYV_CONFIG_KIND_OPERATIONS

void TWYVLocalSessionManager::DropUser(std::u16string_view UserName) { DropObject(WYV_USER_KIND, UserName, false); }
void TWYVLocalSessionManager::DropRole(std::u16string_view RoleName) { DropObject(WYV_ROLE_KIND, RoleName, false); }
void TWYVLocalSessionManager::DropJob(std::u16string_view JobName) { DropObject(WYV_JOB_KIND, JobName, false); }
void TWYVLocalSessionManager::DropStore(std::u16string_view StoreName, bool KeepContents) {
  DropObject(WYV_STORE_KIND, StoreName, KeepContents);
}
void TWYVLocalSessionManager::DropModule(std::u16string_view ModuleName) {
  DropObject(WYV_MODULE_KIND, ModuleName, false);
}
void TWYVLocalSessionManager::DropTextFilter(std::u16string_view TextFilterName) {
  DropObject(WYV_TEXT_FILTER_KIND, TextFilterName, false);
}
void TWYVLocalSessionManager::DropWordGenerator(std::u16string_view WordGeneratorName) {
  DropObject(WYV_WORD_GENERATOR_KIND, WordGeneratorName, false);
}
void TWYVLocalSessionManager::DropMigrator(std::u16string_view MigratorName) {
  DropObject(WYV_MIGRATOR_KIND, MigratorName, false);
}

// Databases: create, begin alter, drop and rename share the protocol; the
// end and cancel of an alteration are in wyvlocaldatabaseddl.cpp.
TWYVDatabaseContainer* TWYVLocalSessionManager::BeginCreateDatabase(std::u16string_view NewName) {
  return static_cast<TWYVDatabaseContainer*>(BeginCreateObject(WYV_DATABASE_KIND, NewName));
}
void TWYVLocalSessionManager::EndCreateDatabase(TWYVDatabaseContainer* NewDatabase) {
  EndCreateObject(WYV_DATABASE_KIND, NewDatabase);
}
void TWYVLocalSessionManager::CancelCreateDatabase(TWYVDatabaseContainer* NewDatabase) {
  CancelCreateObject(NewDatabase);
}
TWYVDatabaseContainer* TWYVLocalSessionManager::BeginAlterDatabase(std::u16string_view ExistingName) {
  return static_cast<TWYVDatabaseContainer*>(BeginAlterObject(WYV_DATABASE_KIND, ExistingName));
}
void TWYVLocalSessionManager::DropDatabase(std::u16string_view DatabaseName, bool KeepContents) {
  DropObject(WYV_DATABASE_KIND, DatabaseName, KeepContents);
}
void TWYVLocalSessionManager::RenameDatabase(std::u16string_view ExistingName, std::u16string_view NewName) {
  RenameObject(WYV_DATABASE_KIND, ExistingName, NewName);
}

}  // namespace wyv
