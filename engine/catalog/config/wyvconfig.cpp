/*
 * Owns the lists that make up a server configuration, creates the built-in objects in them, and
 * writes and reads the whole as one versioned body. Some lists exist from the constructor on,
 * others stay null until MakeList makes them, so code that walks them has to allow for null. Save,
 * Load and Assign share one field order: SaveBody writes it, Load reads it, and Assign copies
 * another configuration by running one into the other. Objects are owned by their lists, while the
 * configuration keeps plain pointers to the built-in ones and to the lists that refer to
 * authorizations or modules. Events go out through optional handlers.
 */
#include "engine/catalog/config/wyvconfig.h"

#include <algorithm>
#include <array>

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvmemstream.h"

// Modules and the objects that use them.
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvwordgenerator.h"

namespace wyv {

// CreateModuleLists makes the word generators list here because SaveBody, Load, Reset and
// CloseModules use it without a null check, unlike the lists made on demand.
TWYVConfig::TWYVConfig() {
  FID = RootID;
  // The data types and collations lists are made when first asked for.
  CreateModuleLists();
  FAuthorizations = std::make_unique<TWYVAuthorizations>(this);
  FAuthorizations->SetParent(this);
  FUsers = std::make_unique<TWYVUsers>(this);
  FUsers->SetParent(this);
  FRoles = std::make_unique<TWYVRoles>(this);
  FRoles->SetParent(this);
  FDatabases = std::make_unique<TWYVDatabaseContainers>(this);
  FDatabases->SetParent(this);
  FJobs = std::make_unique<TWYVJobs>(this);
  FJobs->SetParent(this);
  FStores = std::make_unique<TWYVStores>(this);
  FStores->SetParent(this);
  // Users and roles are not registered, since AuthorizationReferrers puts these two in front
  // itself.
  AddAuthorizationReferrer(FDatabases.get());
  AddAuthorizationReferrer(FJobs.get());
  AddAuthorizationReferrer(FStores.get());
}

TWYVConfig::~TWYVConfig() {
  // Holds plain pointers to the lists freed next, so it is emptied before them.
  FAuthorizationReferrers.clear();
  // Stores, jobs and databases go before the users and roles that their privileges and owners may
  // name.
  FStores.reset();
  FJobs.reset();
  FDatabases.reset();
  // The authorizations refer to users and roles: emptied before they go.
  FAuthorizations->Clear();
  // These point to objects owned by FUsers and FRoles, so they are cleared before the owners free
  // them.
  FSystemUser = nullptr;
  FAdminUser = nullptr;
  FAdminRole = nullptr;
  FPublicRole = nullptr;
  FRoles.reset();
  FUsers.reset();
  FAuthorizations.reset();
  FreeModuleLists();
  FCollations.reset();
  FDataTypes.reset();
}

// --- Built-in objects ---------------------------------------------------------------------

void TWYVConfig::CreateBuiltInObjects() {
  // The system user doubles as the mark that the built-in objects exist, so a second call changes
  // nothing.
  if (FSystemUser != nullptr) return;
  CreateDefaultWordGenerator();

  auto system = std::make_unique<TWYVUser>(this);
  system->SetName(u"System");
  system->SetDescription(u"System User");
  system->SetSystemObject(true);
  system->SetLockSlot(GetNewUserLockSlot());
  // The list takes ownership and answers the plain pointer kept here. The user has to be made
  // first: the grants below name it as grantor and the databases and the store get it as owner.
  FSystemUser = FUsers->Add(std::move(system));

  auto admins = std::make_unique<TWYVRole>(this);
  admins->SetName(u"Administrators");
  admins->SetDescription(u"Administrators Role");
  admins->SetSystemObject(true);
  FAdminRole = FRoles->Add(std::move(admins));

  auto publicRole = std::make_unique<TWYVRole>(this);
  publicRole->SetName(u"Public");
  publicRole->SetDescription(u"Public Role");
  publicRole->SetSystemObject(true);
  FPublicRole = FRoles->Add(std::move(publicRole));

  // An ordinary user: saved with the configuration, its password changeable.
  auto admin = std::make_unique<TWYVUser>(this);
  admin->SetName(u"Administrator");
  admin->SetDescription(u"Administrator User");
  admin->SetPassword(AdminPassword);
  // The slot search looks only at users already in FUsers. When the list began empty, System was
  // added with slot 1 and this answers 2; asked before that Add, it would have answered 1 again.
  admin->SetLockSlot(GetNewUserLockSlot());
  // Needs FSystemUser and FAdminRole, which is why both are added before this user is built.
  admin->GrantRole(FSystemUser, FAdminRole);
  FAdminUser = FUsers->Add(std::move(admin));
  // Kept beside the pointer so that AdminUser can tell this user from a later one placed at the
  // same address.
  FAdminUserID = FAdminUser->ID();

  auto configDatabase = std::make_unique<TWYVDatabaseContainer>(this, FSystemUser);
  configDatabase->SetName(u"Configuration");
  configDatabase->SetDescription(u"Configuration Database");
  configDatabase->SetSystemObject(true);
  configDatabase->SetReadOnly(true);
  configDatabase->GrantDefaultPrivileges();
  // Public may only select from the configuration database, whereas the cursor cache below grants
  // it all privileges.
  configDatabase->GrantPrivilege(FSystemUser, FPublicRole, prSelect);
  configDatabase->SetSessionIsolation(true);
  FConfigDatabase = FDatabases->Add(std::move(configDatabase));

  auto cacheDatabase = std::make_unique<TWYVDatabaseContainer>(this, FSystemUser);
  cacheDatabase->SetName(u"__Cursor__Cache");
  cacheDatabase->SetDescription(u"Cached Cursors Database");
  cacheDatabase->SetSystemObject(true);
  cacheDatabase->GrantDefaultPrivileges();
  cacheDatabase->GrantAllPrivileges(FSystemUser, FPublicRole);
  cacheDatabase->SetSessionIsolation(true);
  FCacheDatabase = FDatabases->Add(std::move(cacheDatabase));

  auto store = std::make_unique<TWYVStore>(this, FSystemUser);
  store->SetName(u"__Temp_Files");
  store->SetDescription(u"Temporary Files Store");
  store->SetSystemObject(true);
  store->GrantDefaultPrivileges();
  FTemporaryStore = FStores->Add(std::move(store));
}

TWYVUser* TWYVConfig::AdminUser() const {
  // Compared by address only: the object may have been freed since.
  if (FAdminUser == nullptr) return nullptr;
  // The address is looked for in the list before the pointer is followed: only a match shows that
  // the object is still alive and that ID() may be called. The ID then rules out another user that
  // was allocated at the freed address.
  for (int32_t i = 0; i < FUsers->Count(); ++i)
    if (FUsers->Objects(i) == FAdminUser && FAdminUser->ID() == FAdminUserID) return FAdminUser;
  return nullptr;
}

// An unknown name and a wrong password both answer null, so the caller cannot tell them apart.
TWYVUser* TWYVConfig::Login(std::u16string_view UserName, std::u16string_view Password) {
  auto* user = static_cast<TWYVUser*>(FUsers->FindByName(UserName, false));
  return user != nullptr && user->Login(Password) ? user : nullptr;
}

// Collation names come from a handler; until one is installed the answer is an empty string.
std::u16string TWYVConfig::GetInformationCollationName(int32_t Collation) {
  return OnGetInformationCollationName ? OnGetInformationCollationName(Collation) : std::u16string();
}

std::u16string TWYVConfig::GetCollationName(int32_t Collation) {
  return OnGetCollationName ? OnGetCollationName(Collation) : std::u16string();
}

// --- Validation, reset, body ----------------------------------------------------------------

void TWYVConfig::Validate() {
  TWYVLockableConfigObject::Validate();
  FUsers->Validate();
  FRoles->Validate();
  FDatabases->Validate();
  FJobs->Validate();
  FStores->Validate();
  if (FModules != nullptr) FModules->Validate();
}

void TWYVConfig::Reset() {
  TWYVLockableConfigObject::Reset();
  if (FTextFilters != nullptr) FTextFilters->Reset();
  FWordGenerators->Reset();
  FUsers->Reset();
  FRoles->Reset();
  FDatabases->Reset();
  FJobs->Reset();
  FStores->Reset();
  if (FModules != nullptr) FModules->Reset();
}

namespace {

// Body versions from which a list is stored.
constexpr int64_t MigratorsAfterVersionRaw = 10200;  // read only above 1.02
// Raw versions are the version times 10,000: 20000 is 2.00 and 20400 is 2.04. Both limits are
// inclusive, while the one for migrators is exclusive.
constexpr int64_t StoresFromVersionRaw = 20000;
constexpr int64_t ModulesFromVersionRaw = 20400;

// A list not yet made is written as the empty list it stands for.
void SaveList(TWYVConfigObject* List, TWYVMemoryStream& Stream, bool CRCOnly) {
  if (List != nullptr)
    List->Save(Stream, CRCOnly);
  else
    Stream.WriteInteger(0);
}

}  // namespace

// The order of these writes is the stored format, and Load has to read in the same order. The
// version comes first because Load decides by it which lists to expect.
void TWYVConfig::SaveBody(TWYVMemoryStream& Stream, bool CRCOnly) {
  Stream.WriteCurrency(FVersion.Raw);
  Stream.WriteInteger(FLastID);
  SaveList(FTextFilters.get(), Stream, CRCOnly);
  FWordGenerators->Save(Stream, CRCOnly);
  SaveList(FMigrators.get(), Stream, CRCOnly);
  FUsers->Save(Stream, CRCOnly);
  FRoles->Save(Stream, CRCOnly);
  FDatabases->Save(Stream, CRCOnly);
  FJobs->Save(Stream, CRCOnly);
  FStores->Save(Stream, CRCOnly);
  SaveList(FModules.get(), Stream, CRCOnly);
}

void TWYVConfig::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  // Every object writes the fields of the version the root answers, and
  // every list is written: the body is the newest format and says so.
  FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  SaveBody(Stream, CRCOnly);
  // Reached only when the whole body was written; if a list throws, the configuration still counts
  // as modified.
  FModified = false;
}

void TWYVConfig::Load(TWYVMemoryStream& Stream) {
  // A missing field would read as zero: a body cut short would load as an
  // empty configuration and drop every stored object. It is refused.
  auto require = [&](int32_t Bytes, std::u16string_view What) {
    // Each check runs before its read and names the missing part. With 11 bytes, the version takes
    // 8 and leaves 3, so the check for 4 fails at "last ID".
    if (Stream.Available() < Bytes) MetadataError(FormatPlaceholders(SConfigBodyTruncated, {What}));
  };
  require(8, u"version");
  const Currency version = Currency::FromRaw(Stream.ReadCurrency());
  // Refused before anything changes: the root keeps its Version as well.
  CheckVersion(version);
  // Checked before FVersion is set, so a body that ends after its version leaves both fields as
  // they were.
  require(4, u"last ID");
  FVersion = version;
  FLastID = Stream.ReadInteger();
  auto loadList = [&](TWYVConfigObject& List, std::u16string_view What) {
    // Covers only the integer that starts a list; whatever follows it is for the list's own Load
    // to check.
    require(4, What);
    List.Load(Stream);
  };
  // An empty stored list read into a list not yet made changes nothing.
  auto loadLateList = [&](auto& Slot, std::u16string_view What) {
    require(4, What);
    // A stored 0 is looked at first and then read past, so the next list starts at the right
    // place. A list already made goes through Load even for 0, because the empty stored list has
    // to replace what it holds.
    if (Slot == nullptr && PeekID(Stream) == 0) {
      Stream.ReadInteger();
      return;
    }
    MakeList(Slot)->Load(Stream);
  };
  loadLateList(FTextFilters, u"text filters");
  loadList(*FWordGenerators, u"word generators");
  // A raw version of 10200 skips migrators, stores and modules; 10201 reads migrators, 20000 also
  // stores, and 20400 all three. A skipped list keeps what it held.
  if (version.Raw > MigratorsAfterVersionRaw) loadLateList(FMigrators, u"migrators");
  loadList(*FUsers, u"users");
  loadList(*FRoles, u"roles");
  loadList(*FDatabases, u"databases");
  loadList(*FJobs, u"jobs");
  if (version.Raw >= StoresFromVersionRaw) loadList(*FStores, u"stores");
  if (version.Raw >= ModulesFromVersionRaw) loadLateList(FModules, u"modules");
  // Cleared last, since reading the lists may set it, for instance through GetNextID.
  FModified = false;
}

void TWYVConfig::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVConfig*>(FromObject);
  // A source that is not a configuration gives only the base class's part; assigning a
  // configuration to itself ends here too.
  if (from == nullptr || from == this) return;
  // The other root's objects are copied, never taken over: its body is
  // written at its own version and read into this root's lists, which
  // merge by ID and keep this root's built-in objects.
  TWYVMemoryStream body(from->FCharacterSet);
  from->SaveBody(body, false);
  // Writing left the position at the end, so the stream is rewound before Load reads it.
  body.Position(0);
  Load(body);
  FVersion = from->FVersion;
  FLastID = from->FLastID;
  // Load has just cleared the flag, yet the copied content is not saved in this configuration, so
  // it is set again afterwards.
  FModified = true;
}

// Without a handler the flag stays false, so a call made after one is installed still fills the
// lists.
void TWYVConfig::FillDescriptiveLists() const {
  if (FDescriptiveListsFilled || !OnFillDescriptiveLists) return;
  // Set before the handler runs: it is given this configuration and may ask for DataTypes() or
  // Collations(), which call back here. The flag stops that second call from starting the fill
  // again.
  FDescriptiveListsFilled = true;
  try {
    OnFillDescriptiveLists(const_cast<TWYVConfig&>(*this));
  } catch (...) {
    // A failed fill may leave the lists half full. They are emptied and the flag is taken back, so
    // the next request starts from nothing instead of adding to the remains.
    if (FDataTypes != nullptr) FDataTypes->Clear();
    if (FCollations != nullptr) FCollations->Clear();
    FDescriptiveListsFilled = false;
    throw;
  }
}

// Entries are null for lists not made yet, so whoever walks the array has to accept null.
std::array<TWYVConfigObject*, 12> TWYVConfig::OwnedLists() const {
  return {FDataTypes.get(), FCollations.get(), FModules.get(), FTextFilters.get(), FWordGenerators.get(), FMigrators.get(),
          FAuthorizations.get(), FUsers.get(), FRoles.get(), FDatabases.get(), FJobs.get(), FStores.get()};
}

int64_t TWYVConfig::GetMemorySize() {
  // The base class counts its own fields, so only the bytes this class adds are taken from sizeof.
  // The path counts 2 bytes a character: 30 characters add 60.
  int64_t size = TWYVLockableConfigObject::GetMemorySize() +
                 int64_t(sizeof(*this) - sizeof(TWYVLockableConfigObject)) + 2 * int64_t(FPath.size());
  for (TWYVConfigObject* list : OwnedLists()) size += ListMemorySize(list);
  return size;
}

int64_t TWYVConfig::GetMemoryCount() {
  int64_t count = TWYVLockableConfigObject::GetMemoryCount();
  for (TWYVConfigObject* list : OwnedLists()) count += ListMemoryCount(list);
  return count;
}

int32_t TWYVConfig::GetNextID() {
  // The last ID is part of the stored body, so handing one out is a change that has to be saved.
  FModified = true;
  return IncrementWrapping(FLastID, 1);
}

void TWYVConfig::SetVersion(Currency Value) {
  // Setting the version it already has does not mark the configuration as modified.
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

// Answers the smallest positive slot no user holds. After each hit the scan starts over, because a
// user already passed may hold the next candidate. With slots 2 and 1, the second user raises the
// candidate to 2, the restart finds 2 at the first user, and the next full pass answers 3.
int32_t TWYVConfig::GetNewUserLockSlot() {
  int32_t candidate = 1;
  for (int32_t i = 0; i < FUsers->Count();) {
    if (FUsers->GetUser(i)->LockSlot() == candidate) {
      ++candidate;
      i = 0;
    } else {
      ++i;
    }
  }
  return candidate;
}

namespace {

// The smallest positive slot that SlotOf answers for none of Count members.
template <typename TSlotOf>
int32_t SmallestFreeLockSlot(int32_t Count, TSlotOf SlotOf) {
  // Count members can hold at most Count different slots, so one of 1..Count+1 is free and the
  // search below ends without a bounds check. Index 0 is unused, hence the size of Count + 2. With
  // slots 1, 2 and 7, the 7 lies above 4 and is ignored, and the answer is 3.
  std::vector<bool> taken(size_t(Count) + 2, false);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t slot = SlotOf(i);
    if (slot >= 1 && slot <= Count + 1) taken[size_t(slot)] = true;
  }
  int32_t candidate = 1;
  while (taken[size_t(candidate)]) ++candidate;
  return candidate;
}

}  // namespace

// Nothing is reserved: two calls with no job added in between answer the same slot. The same holds
// for stores.
int32_t TWYVConfig::GetNewJobLockSlot() {
  return SmallestFreeLockSlot(FJobs->Count(), [this](int32_t i) { return FJobs->GetJob(i)->LockSlot(); });
}

int32_t TWYVConfig::GetNewStoreLockSlot() {
  return SmallestFreeLockSlot(FStores->Count(), [this](int32_t i) { return FStores->GetStore(i)->LockSlot(); });
}

// This and the four methods below hand catalog events to the handlers; an event without a handler
// is passed over silently.
void TWYVConfig::DoBeginReadCatalog(TWYVDatabaseContainer* Database) {
  if (OnBeginReadCatalog) OnBeginReadCatalog(Database);
}

void TWYVConfig::DoEndReadCatalog(TWYVDatabaseContainer* Database) {
  if (OnEndReadCatalog) OnEndReadCatalog(Database);
}

void TWYVConfig::DoBeginUpdateCatalog(TWYVDatabaseContainer* Database) {
  if (OnBeginUpdateCatalog) OnBeginUpdateCatalog(Database);
}

void TWYVConfig::DoCancelUpdateCatalog(TWYVDatabaseContainer* Database) {
  if (OnCancelUpdateCatalog) OnCancelUpdateCatalog(Database);
}

void TWYVConfig::DoEndUpdateCatalog(TWYVDatabaseContainer* Database) {
  if (OnEndUpdateCatalog) OnEndUpdateCatalog(Database);
}

bool TWYVConfig::IsAdministrator(TWYVUser* EffectiveUser) {
  if (EffectiveUser == nullptr) return false;
  // The system user is an administrator without holding the role, so this also works while
  // FAdminRole is still null.
  if (EffectiveUser == FSystemUser) return true;
  return FAdminRole != nullptr && EffectiveUser->HasBeenGrantedRole(FAdminRole);
}

// Rebuilds the combined list, users first, so with 3 users the first role has index 3. It holds
// the same objects as FUsers and FRoles and does not follow their changes, so it has to be called
// again after one. Privileges find their grantees in this list, hence the invalidation at the end.
void TWYVConfig::RefreshAuthorizations() {
  FAuthorizations->Clear();
  for (int32_t i = 0; i < FUsers->Count(); ++i) FAuthorizations->Add(FUsers->Objects(i));
  for (int32_t i = 0; i < FRoles->Count(); ++i) FAuthorizations->Add(FRoles->Objects(i));
  InvalidatePrivileges();
}

void TWYVConfig::AddAuthorizationReferrer(TWYVConfigObject* List) {
  // Room for the configuration's own three lists at once (databases, jobs,
  // stores) rather than growing twice on the way.
  if (FAuthorizationReferrers.capacity() == 0) FAuthorizationReferrers.reserve(3);
  // A list registered twice would be told of the same rename or drop twice.
  if (std::find(FAuthorizationReferrers.begin(), FAuthorizationReferrers.end(), List) ==
      FAuthorizationReferrers.end())
    FAuthorizationReferrers.push_back(List);
}

// The pointers are not owned, so a list that can go before the configuration has to be removed
// first. Removing one that was not registered does nothing.
void TWYVConfig::RemoveAuthorizationReferrer(TWYVConfigObject* List) {
  std::erase(FAuthorizationReferrers, List);
}

// Users and roles come first, then the registered lists in order of registration; right after
// construction that makes five.
std::vector<TWYVConfigObject*> TWYVConfig::AuthorizationReferrers() const {
  std::vector<TWYVConfigObject*> lists{FUsers.get(), FRoles.get()};
  lists.insert(lists.end(), FAuthorizationReferrers.begin(), FAuthorizationReferrers.end());
  return lists;
}

// The wyv:: is needed: inside the class the bare name would find this method instead of the free
// function.
int64_t TWYVConfig::CurrentTimestamp() { return OnGetTimestamp ? OnGetTimestamp() : wyv::CurrentTimestamp(false); }

int32_t TWYVConfig::GetLockOffset(TWYVLockType LockType) {
  return RootLockOffset(ConfigTransactionLockOffset, ConfigReadWriteLockOffset, LockType);
}

int32_t TWYVConfig::GetLockRange(TWYVLockType LockType) { return RootLockRange(LockType); }

void TWYVConfig::ObjectRemoved(TWYVConfigObject* AnObject) {
  // Cleared before the handler is called, so a handler that asks for AdminUser() gets null and not
  // the object being removed.
  if (AnObject != nullptr && AnObject == FAdminUser) FAdminUser = nullptr;
  if (OnObjectRemoved) OnObjectRemoved(AnObject);
}

// --- External modules, text filters, word generators, migrators -----------------------

void TWYVConfig::CreateModuleLists() {
  // The modules, text filters and migrators lists are made when first asked
  // for (MakeList).
  MakeList(FWordGenerators);
}

template <typename TList>
TList* TWYVConfig::MakeList(std::unique_ptr<TList>& Slot) const {
  // Const, like the accessors that call it, so a mere query may make the list. The slot is set
  // only after the parent is, so if anything throws it stays null and the next call tries again.
  if (Slot == nullptr) {
    auto list = std::make_unique<TList>(const_cast<TWYVConfig*>(this));
    list->SetParent(const_cast<TWYVConfig*>(this));
    Slot = std::move(list);
  }
  return Slot.get();
}

TWYVDataTypes* TWYVConfig::DataTypes() const {
  // The list has to be in its slot before the fill, so that a handler asking for it gets this same
  // list.
  MakeList(FDataTypes);
  FillDescriptiveLists();
  return FDataTypes.get();
}

TWYVCollations* TWYVConfig::Collations() const {
  MakeList(FCollations);
  FillDescriptiveLists();
  return FCollations.get();
}

// Asking is enough to make the list. Code here that only looks, such as Validate or
// GetNewModuleLockSlot, reads FModules instead and leaves it unmade.
TWYVModules* TWYVConfig::Modules() const { return MakeList(FModules); }

TWYVTextFilters* TWYVConfig::TextFilters() const { return MakeList(FTextFilters); }

TWYVMigrators* TWYVConfig::Migrators() const { return MakeList(FMigrators); }

// Unmade lists are left out rather than created, since they hold nothing that could use a module.
// The registered lists follow the built-in ones.
std::vector<TWYVConfigObject*> TWYVConfig::ModuleReferrers() const {
  std::vector<TWYVConfigObject*> lists;
  for (TWYVConfigObject* list :
       std::initializer_list<TWYVConfigObject*>{FTextFilters.get(), FWordGenerators.get(), FMigrators.get()})
    if (list != nullptr) lists.push_back(list);
  lists.insert(lists.end(), FModuleReferrers.begin(), FModuleReferrers.end());
  return lists;
}

void TWYVConfig::FreeModuleLists() noexcept {
  // The users of modules close their handles before the modules go.
  FModuleReferrers.clear();
  FWordGeneratorReferrers.clear();
  // Points into FWordGenerators, which is freed two steps further down.
  FDefaultWordGenerator = nullptr;
  FMigrators.reset();
  FWordGenerators.reset();
  FTextFilters.reset();
  FModules.reset();
}

TWYVWordGenerator* TWYVConfig::CreateDefaultWordGenerator() {
  // Makes repeated calls harmless: the generator is added once and the same pointer is answered
  // from then on.
  if (FDefaultWordGenerator != nullptr) return FDefaultWordGenerator;
  auto generator = std::make_unique<TWYVWordGenerator>(this);
  generator->SetName(u"Default");
  generator->SetDescription(u"Default Word Generator");
  generator->SetSystemObject(true);
  FDefaultWordGenerator = FWordGenerators->Add(std::move(generator));
  return FDefaultWordGenerator;
}

// Restarts after each hit like the search for users. While no modules list exists the loop does
// not run and the answer is 1.
int32_t TWYVConfig::GetNewModuleLockSlot() {
  int32_t candidate = 1;
  for (int32_t i = 0; FModules != nullptr && i < FModules->Count();) {
    if (FModules->GetModule(i)->LockSlot() == candidate) {
      ++candidate;
      i = 0;
    } else {
      ++i;
    }
  }
  return candidate;
}

// One failing module does not keep the others loaded. Of three modules where the first and third
// fail, all three are tried and the first error is thrown at the end; the later one is dropped.
void TWYVConfig::UnloadAllModules() {
  std::exception_ptr first;
  for (int32_t i = 0; FModules != nullptr && i < FModules->Count(); ++i) {
    try {
      FModules->GetModule(i)->ReleaseLibrary(true);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void TWYVConfig::CloseModules() {
  if (FTextFilters != nullptr) FTextFilters->CloseModules();
  FWordGenerators->CloseModules();
  if (FMigrators != nullptr) FMigrators->CloseModules();
}

void TWYVConfig::AddModuleReferrer(TWYVConfigObject* List) {
  // The built-in lists are referrers already.
  if (List == FTextFilters.get() || List == FWordGenerators.get() || List == FMigrators.get()) return;
  // ModuleReferrers puts the built-in lists in front itself, so storing one here would answer it
  // twice. Other lists are kept once, however often they are added.
  if (std::find(FModuleReferrers.begin(), FModuleReferrers.end(), List) == FModuleReferrers.end())
    FModuleReferrers.push_back(List);
}

// Keeps a plain pointer without owning the list, and adds it only once.
void TWYVConfig::AddWordGeneratorReferrer(TWYVConfigObject* List) {
  if (std::find(FWordGeneratorReferrers.begin(), FWordGeneratorReferrers.end(), List) ==
      FWordGeneratorReferrers.end())
    FWordGeneratorReferrers.push_back(List);
}

void TWYVConfig::DoModuleLoad(TWYVModule* Module) {
  if (OnModuleLoad) OnModuleLoad(Module);
}

// The exception is passed by reference, so a handler that wants to keep it beyond the call has to
// copy what it needs.
void TWYVConfig::DoModuleLoadError(TWYVModule* Module, const std::exception& LoadException) {
  if (OnModuleLoadError) OnModuleLoadError(Module, LoadException);
}

void TWYVConfig::DoModuleUnload(TWYVModule* Module) {
  if (OnModuleUnload) OnModuleUnload(Module);
}

// DataSize is passed by reference, so the handler can answer a size through it; without a handler
// the caller's value stays unchanged.
void TWYVConfig::DoModuleCallback(TWYVModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize) {
  if (OnModuleCallback) OnModuleCallback(Module, ID, Data, DataSize);
}

}  // namespace wyv
