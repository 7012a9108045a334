#include "engine/catalog/wyvconfig.h"

#include <algorithm>

#include "engine/catalog/wyvauthorization.h"
#include "engine/catalog/wyvconfiglocks.h"
#include "engine/catalog/wyvrole.h"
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
}

TWYVConfig::~TWYVConfig() {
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

bool TWYVConfig::IsAdministrator(TWYVUser* EffectiveUser) {
  if (EffectiveUser == nullptr) return false;
  if (EffectiveUser == FSystemUser) return true;
  return FAdminRole != nullptr && EffectiveUser->HasBeenGrantedRole(FAdminRole);
}

void TWYVConfig::RefreshAuthorizations() {
  FAuthorizations->Clear();
  for (int32_t i = 0; i < FUsers->Count(); ++i) FAuthorizations->Add(FUsers->Objects(i));
  for (int32_t i = 0; i < FRoles->Count(); ++i) FAuthorizations->Add(FRoles->Objects(i));
  InvalidatePrivileges();
}

void TWYVConfig::AddAuthorizationReferrer(TWYVConfigObject* List) {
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
