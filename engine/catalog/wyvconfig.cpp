/*
 * Builds the configuration root and runs its shared services. The constructor makes the owned
 * lists and registers those that refer to users and roles; the destructor takes them down in
 * dependency order. New IDs and version changes mark the root modified, and rebuilding the
 * authorizations moves the privilege epoch. The catalog events and the other callbacks are
 * optional.
 */
#include "engine/catalog/wyvconfig.h"

#include <algorithm>

#include "engine/catalog/wyvauthorization.h"
#include "engine/catalog/wyvconfiglocks.h"
#include "engine/catalog/wyvdatabase.h"
#include "engine/catalog/wyvjob.h"
#include "engine/catalog/wyvrole.h"
#include "engine/catalog/wyvstore.h"
#include "engine/catalog/wyvuser.h"
#include "engine/foundation/wyvdatetime.h"
#include "engine/foundation/wyvmath.h"

namespace wyv {

TWYVConfig::TWYVConfig() {
  FID = RootID;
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
  // Users and roles are not registered, because AuthorizationReferrers puts them in front itself.
  AddAuthorizationReferrer(FDatabases.get());
  AddAuthorizationReferrer(FJobs.get());
  AddAuthorizationReferrer(FStores.get());
}

TWYVConfig::~TWYVConfig() {
  // These are plain pointers to the lists freed next, so they are dropped first.
  FAuthorizationReferrers.clear();
  FStores.reset();
  FJobs.reset();
  FDatabases.reset();
  // The authorizations refer to users and roles: emptied before they go.
  FAuthorizations->Clear();
  FRoles.reset();
  FUsers.reset();
}

int32_t TWYVConfig::GetNextID() {
  FModified = true;
  return IncrementWrapping(FLastID, 1);
}

void TWYVConfig::SetVersion(Currency Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

// Tries candidates from 1 up and rescans the users after each hit. With slots 2, 1, 3 the
// candidate passes 1, 2 and 3, and a last full scan without a hit returns 4.
int32_t TWYVConfig::GetNewUserLockSlot() {
  int32_t candidate = 1;
  for (int32_t i = 0; i < FUsers->Count();) {
    if (FUsers->GetUser(i)->LockSlot() == candidate) {
      ++candidate;
      // An earlier user may hold the raised candidate, so the scan starts over; the loop header
      // has no increment that would skip user 0.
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
int32_t SmallestFreeSlot(int32_t Count, TSlotOf SlotOf) {
  // Count members can fill at most Count of the slots 1 to Count + 1, so one of these stays free
  // and the search below ends inside the vector. Index 0 is unused.
  std::vector<bool> taken(size_t(Count) + 2, false);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t slot = SlotOf(i);
    // Slots outside that range cannot affect the answer and would index past the vector. With
    // slots 1, 2, 7 the 7 is ignored and the result is 3.
    if (slot >= 1 && slot <= Count + 1) taken[size_t(slot)] = true;
  }
  int32_t candidate = 1;
  while (taken[size_t(candidate)]) ++candidate;
  return candidate;
}

}  // namespace

int32_t TWYVConfig::GetNewJobLockSlot() {
  return SmallestFreeSlot(FJobs->Count(), [this](int32_t i) { return FJobs->GetJob(i)->LockSlot(); });
}

int32_t TWYVConfig::GetNewStoreLockSlot() {
  return SmallestFreeSlot(FStores->Count(), [this](int32_t i) { return FStores->GetStore(i)->LockSlot(); });
}

void TWYVConfig::DoBeginReadCatalog(TWYVDatabaseContainer* Database) {
  // Calling an empty std::function throws, hence the test here and in the other events.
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
  // Tested first, since a null user would otherwise equal a system user that is not set yet.
  if (EffectiveUser == nullptr) return false;
  if (EffectiveUser == FSystemUser) return true;
  return FAdminRole != nullptr && EffectiveUser->HasBeenGrantedRole(FAdminRole);
}

void TWYVConfig::RefreshAuthorizations() {
  // Emptied before refilling, so nobody is listed twice and removed users or roles drop out.
  FAuthorizations->Clear();
  for (int32_t i = 0; i < FUsers->Count(); ++i) FAuthorizations->Add(FUsers->Objects(i));
  for (int32_t i = 0; i < FRoles->Count(); ++i) FAuthorizations->Add(FRoles->Objects(i));
  InvalidatePrivileges();
}

void TWYVConfig::AddAuthorizationReferrer(TWYVConfigObject* List) {
  // A list is kept once however often it is added, so one removal is enough.
  if (std::find(FAuthorizationReferrers.begin(), FAuthorizationReferrers.end(), List) ==
      FAuthorizationReferrers.end())
    FAuthorizationReferrers.push_back(List);
}

void TWYVConfig::RemoveAuthorizationReferrer(TWYVConfigObject* List) {
  std::erase(FAuthorizationReferrers, List);
}

std::vector<TWYVConfigObject*> TWYVConfig::AuthorizationReferrers() const {
  std::vector<TWYVConfigObject*> lists{FUsers.get(), FRoles.get()};
  lists.insert(lists.end(), FAuthorizationReferrers.begin(), FAuthorizationReferrers.end());
  return lists;
}

// The wyv:: prefix is needed because this method hides the free function of the same name.
int64_t TWYVConfig::CurrentTimestamp() { return OnGetTimestamp ? OnGetTimestamp() : wyv::CurrentTimestamp(false); }

int32_t TWYVConfig::GetLockOffset(TWYVLockType LockType) {
  return RootLockOffset(ConfigTransactionLockOffset, ConfigReadWriteLockOffset, LockType);
}

int32_t TWYVConfig::GetLockRange(TWYVLockType LockType) { return RootLockRange(LockType); }

std::u16string TWYVConfig::GetCollationName(int32_t Collation) {
  return OnGetCollationName ? OnGetCollationName(Collation) : std::u16string();
}

void TWYVConfig::ObjectRemoved(TWYVConfigObject* AnObject) {
  if (OnObjectRemoved) OnObjectRemoved(AnObject);
}

}  // namespace wyv
