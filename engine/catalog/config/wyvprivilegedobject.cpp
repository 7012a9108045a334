/*
 * Gives a configuration object an owner and a list of grants, and answers which rights a user has
 * on it. The owner is held as a name, or as an ID from older streams, and resolved when needed.
 * Rights are worked out as a bit mask from the grants and cached for the last user asked about, so
 * code that changes the grants must call ClearEffectivePrivileges. The list class at the end
 * creates members and applies the visibility check to lookups.
 */
#include "engine/catalog/config/wyvprivilegedobject.h"

#include "engine/catalog/config/wyvauthorization.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

TWYVUser* SystemUserOf(TWYVConfigObject& Object) {
  TWYVConfig* config = Object.Config();
  return config != nullptr ? config->SystemUser() : nullptr;
}

// The epoch comes from the user's configuration, not the object's; without one it is 0.
uint64_t EpochOf(TWYVUser* User) {
  TWYVConfig* config = User != nullptr ? User->Config() : nullptr;
  return config != nullptr ? config->PrivilegeEpoch() : 0;
}

}  // namespace

TWYVPrivilegedConfigObject::TWYVPrivilegedConfigObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser)
    : TWYVPrivilegedConfigObject(OwnerConfig, OwnerUser, nullptr) {}

TWYVPrivilegedConfigObject::TWYVPrivilegedConfigObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser,
                                                       std::unique_ptr<TWYVPrivileges> PrivilegesToUse)
    : TWYVLockableConfigObject(OwnerConfig), FPrivileges(std::move(PrivilegesToUse)) {
  if (FPrivileges == nullptr) FPrivileges = std::make_unique<TWYVPrivileges>(OwnerConfig);
  // The list passes its modified flag to its parent, and grants find their privileged object
  // through it, so the parent must be set before grants are added.
  FPrivileges->SetParent(this);
  // A user without a name counts as no owner. The System user is then recorded by name only and
  // resolved later by GetOwner; without a configuration the name stays empty.
  if (OwnerUser != nullptr && !OwnerUser->GetName().empty()) {
    FOwner = OwnerUser;
    FOwnerName = OwnerUser->GetName();
  } else if (TWYVUser* system = SystemUserOf(*this)) {
    FOwnerName = system->GetName();
  }
}

TWYVPrivilegedConfigObject::~TWYVPrivilegedConfigObject() = default;

// --- Owner -------------------------------------------------------------------------------

TWYVUser* TWYVPrivilegedConfigObject::GetOwner() {
  if (FOwner != nullptr) return FOwner;
  TWYVConfig* config = Config();
  if (config == nullptr) return nullptr;
  // A name takes precedence over the stored ID. An unknown name is replaced by that of the System
  // user, without marking the object modified.
  if (!FOwnerName.Empty()) {
    FOwner = static_cast<TWYVUser*>(config->Users()->FindByName(FOwnerName.Text(), false));
    if (FOwner == nullptr) {
      FOwner = config->SystemUser();
      FOwnerName = FOwner != nullptr ? FOwner->GetName() : std::u16string();
    }
  } else {
    // This lookup is asked to raise when the ID is unknown, which is why FOwner is used on the
    // next line without a null test.
    FOwner = static_cast<TWYVUser*>(config->Users()->FindByID(FOwnerID, true));
    FOwnerName = FOwner->GetName();
  }
  return FOwner;
}

void TWYVPrivilegedConfigObject::SetOwner(TWYVUser* Value) {
  FOwner = Value;
  const std::u16string name = Value != nullptr ? Value->GetName() : std::u16string();
  if (SameTextCaseInsensitive(name, FOwnerName.Text())) return;
  FOwnerName = name;
  SetModified(true);
}

void TWYVPrivilegedConfigObject::RemoveOwner(TWYVUser* OwnerToRemove) {
  if (OwnerToRemove == nullptr || !SameTextCaseInsensitive(OwnerToRemove->GetName(), FOwnerName.Text())) return;
  // If the System user itself is removed, SetOwner finds the same name and leaves the object
  // unmodified.
  SetOwner(SystemUserOf(*this));
}

void TWYVPrivilegedConfigObject::UpdateOwner(TWYVUser* OwnerToUpdate, std::u16string_view NewName) {
  // Matches the user's current name, so it must be called before the user takes NewName.
  if (OwnerToUpdate == nullptr || !SameTextCaseInsensitive(OwnerToUpdate->GetName(), FOwnerName.Text())) return;
  FOwnerName = NewName;
  // Drops the cached owner, so the next GetOwner looks up the new name.
  ResetReferences();
}

// --- Grants --------------------------------------------------------------------------------

void TWYVPrivilegedConfigObject::GrantPrivilege(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo,
                                                int32_t PrivilegeToGrant) {
  if (GrantTo == nullptr) return;
  const std::u16string name = GrantTo->GetName();
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    TWYVPrivilege* p = FPrivileges->GetPrivilege(i);
    // An existing grant stays as it is, including its first grantor; granting twice is harmless
    // and adds nothing.
    if (p->Number() == PrivilegeToGrant && SameTextCaseInsensitive(p->GrantedToName(), name)) return;
  }
  auto privilege = std::make_unique<TWYVPrivilege>(FConfig);
  privilege->SetNumber(PrivilegeToGrant);
  privilege->SetGrantedTo(GrantTo);
  privilege->SetGrantedBy(EffectiveUser);
  FPrivileges->Add(std::move(privilege));
  // The cached mask was built without this grant and would hide it.
  ClearEffectivePrivileges();
}

void TWYVPrivilegedConfigObject::GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  for (int32_t n = 0; n <= prLastPrivilege; ++n) GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TWYVPrivilegedConfigObject::GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  for (int32_t n = 0; n <= prLastRestricted; ++n) GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TWYVPrivilegedConfigObject::RevokePrivilege(TWYVAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke) {
  if (WasGrantedTo == nullptr) return;
  const std::u16string name = WasGrantedTo->GetName();
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    TWYVPrivilege* p = FPrivileges->GetPrivilege(i);
    if (p->Number() == PrivilegeToRevoke && SameTextCaseInsensitive(p->GrantedToName(), name)) {
      // Delete takes the grant out of the list and hands it back, so it has to be freed here. One
      // match is enough, since GrantPrivilege does not add a second grant of the same number to
      // the same name.
      delete FPrivileges->Delete(i);
      ClearEffectivePrivileges();
      return;
    }
  }
}

void TWYVPrivilegedConfigObject::RevokeAllPrivileges(TWYVAuthorization* WasGrantedTo) {
  for (int32_t n = 0; n <= prLastPrivilege; ++n) RevokePrivilege(WasGrantedTo, n);
}

// Grants are added to those already present, with the System user as grantor. Starting from an
// empty list, an ordinary object owned by a user Ann gets 11 grants each for System, the admin
// role and Ann, and 4 for the public role: 37 in all. A system object gets 11 for System and 4 for
// each of the two roles: 19.
void TWYVPrivilegedConfigObject::GrantDefaultPrivileges() {
  TWYVConfig* config = Config();
  if (config == nullptr) return;
  TWYVUser* system = config->SystemUser();
  if (FSystemObject) {
    GrantAllPrivileges(system, system);
    GrantRestrictedPrivileges(system, config->AdminRole());
  } else {
    TWYVUser* owner = GetOwner();
    // When the System user is the owner, the owner's grants below already cover it.
    if (owner != system) GrantAllPrivileges(system, system);
    GrantAllPrivileges(system, config->AdminRole());
    GrantAllPrivileges(system, owner);
  }
  GrantRestrictedPrivileges(system, config->PublicRole());
}

void TWYVPrivilegedConfigObject::GrantOwnerPrivileges() { GrantAllPrivileges(SystemUserOf(*this), GetOwner()); }

// --- Effective privileges --------------------------------------------------------------------

void TWYVPrivilegedConfigObject::CheckDynamicCreation() {
  // Completes a deferred creation on first use; an object without FDynamicCreation passes straight
  // through.
  if (FDynamicCreation && !FDynamicallyCreated) CompleteDynamicCreation();
}

// Builds a mask with one bit per privilege number from direct grants and grants to roles the user
// holds. Select (0) granted to the user and Update (2) granted to such a role give 1 | 4 = 5. A
// null user has no rights.
int32_t TWYVPrivilegedConfigObject::EffectivePrivileges(TWYVUser* EffectiveUser) {
  if (EffectiveUser == nullptr) return 0;
  const uint64_t epoch = EpochOf(EffectiveUser);
  // The cache holds a single user, so asking for two users in turn recomputes each time. A new
  // epoch in the user's configuration makes the mask stale without touching this object.
  if (FEffectivePrivilegesSet && FEffectiveUserID == EffectiveUser->ID() && FEffectiveEpoch == epoch)
    return FEffectivePrivileges;
  // Grantee names resolve in this object's configuration, or, for objects
  // of a catalog, in the user's.
  TWYVConfig* config = Config() != nullptr ? Config() : EffectiveUser->Config();
  int32_t bits = 0;
  for (int32_t i = 0; i < FPrivileges->Count(); ++i) {
    TWYVPrivilege* p = FPrivileges->GetPrivilege(i);
    // Keeps the shift below within bits 0 to 10.
    if (!IsValidPrivilegeNumber(p->Number())) continue;
    TWYVAuthorization* grantee = p->GrantedTo(config);
    bool holds = false;
    // Users are compared by ID, so two objects that stand for the same user match. A grantee that
    // cannot be resolved is null, fails both casts and gives no right.
    if (auto* user = dynamic_cast<TWYVUser*>(grantee))
      holds = user->ID() == EffectiveUser->ID();
    else if (auto* role = dynamic_cast<TWYVRole*>(grantee))
      holds = EffectiveUser->HasBeenGrantedRole(role);
    if (holds) bits |= int32_t(1u << uint32_t(p->Number()));
  }
  FEffectivePrivileges = bits;
  FEffectiveUserID = EffectiveUser->ID();
  FEffectiveEpoch = epoch;
  FEffectivePrivilegesSet = true;
  return bits;
}

bool TWYVPrivilegedConfigObject::CheckPrivilege(TWYVUser* EffectiveUser, int32_t PrivilegeToCheck) {
  // Checked before the shift; prAll (11) is no single right and gives false. With a mask of 5,
  // Update tests 5 & 4 and holds, while Insert tests 5 & 2 and does not.
  if (!IsValidPrivilegeNumber(PrivilegeToCheck)) return false;
  return (EffectivePrivileges(EffectiveUser) & int32_t(1u << uint32_t(PrivilegeToCheck))) != 0;
}

bool TWYVPrivilegedConfigObject::ObjectVisible(TWYVUser* EffectiveUser) {
  CheckDynamicCreation();
  // Either right is enough to see the object, and a null user sees nothing.
  return CheckPrivilege(EffectiveUser, prSelect) || CheckPrivilege(EffectiveUser, prExecute);
}

// --- TWYVConfigObject ----------------------------------------------------------------------------

void TWYVPrivilegedConfigObject::SetSystemObject(bool Value) {
  TWYVLockableConfigObject::SetSystemObject(Value);
  // The grants take the same flag as the object they belong to; the two setters below do likewise.
  FPrivileges->SetSystemObject(Value);
}

void TWYVPrivilegedConfigObject::SetTemporary(bool Value) {
  TWYVLockableConfigObject::SetTemporary(Value);
  FPrivileges->SetTemporary(Value);
}

void TWYVPrivilegedConfigObject::SetTemporaryForSession(bool Value) {
  TWYVLockableConfigObject::SetTemporaryForSession(Value);
  FPrivileges->SetTemporaryForSession(Value);
}

void TWYVPrivilegedConfigObject::ResetReferences() {
  TWYVLockableConfigObject::ResetReferences();
  // The mask goes together with the owner pointer, while FOwnerName stays so that GetOwner can
  // resolve it again.
  ClearEffectivePrivileges();
  FOwner = nullptr;
}

void TWYVPrivilegedConfigObject::Reset() {
  TWYVLockableConfigObject::Reset();
  FPrivileges->Reset();
}

void TWYVPrivilegedConfigObject::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVPrivilegedConfigObject*>(FromObject);
  if (from == nullptr) return;
  FOwnerName = from->FOwnerName;
  FPrivileges->Assign(from->FPrivileges.get(), CopyReferences);
}

void TWYVPrivilegedConfigObject::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVLockableConfigObject::Save(Stream, CRCOnly);
  // Owner and grants stay out of the checksum, so changing them does not alter it.
  if (CRCOnly) return;
  if (GetConfigVersion().Raw >= WYV_OWNER_NAME_VERSION_RAW) {
    // Called for its side effect: it resolves FOwnerID and fills FOwnerName, which is written
    // next.
    if (FOwnerName.Empty()) GetOwner();
    Stream.WriteString(FOwnerName.Text());
  } else {
    TWYVUser* owner = GetOwner();
    // Older formats store the owner's ID. If no owner can be resolved for want of a configuration,
    // the ID read earlier is written back.
    Stream.WriteInteger(owner != nullptr ? owner->ID() : FOwnerID);
  }
  FPrivileges->Save(Stream, false);
}

void TWYVPrivilegedConfigObject::Load(TWYVMemoryStream& Stream) {
  TWYVLockableConfigObject::Load(Stream);
  if (GetConfigVersion().Raw >= WYV_OWNER_NAME_VERSION_RAW) {
    // Read over a copy (a stream that reads no text leaves the name).
    std::u16string name = FOwnerName.Text();
    Stream.ReadString(name);
    FOwnerName = name;
  } else {
    FOwnerID = Stream.ReadInteger();
    // The empty name sends GetOwner down the ID path; a leftover name would win over the ID just
    // read.
    FOwnerName = std::u16string_view();
  }
  // Owner pointer and mask may stem from the state before loading, so both are dropped, the mask
  // after the grants are read.
  FOwner = nullptr;
  FPrivileges->Load(Stream);
  ClearEffectivePrivileges();
}

void TWYVPrivilegedConfigObject::Validate() {
  TWYVLockableConfigObject::Validate();
  FPrivileges->Validate();
}

void TWYVPrivilegedConfigObject::AddDependency(TWYVConfigObject* SourceObject) {
  if (SameTextCaseInsensitive(SourceObject->GetName(), FOwnerName.Text())) SourceObject->RegisterDependent(this);
  FPrivileges->AddDependency(SourceObject);
}

void TWYVPrivilegedConfigObject::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  // SourceObject must still have its old name here, as it must for the grants below.
  if (SameTextCaseInsensitive(SourceObject->GetName(), FOwnerName.Text())) {
    FOwnerName = NewName;
    FOwner = nullptr;
    SetModified(true);
  }
  FPrivileges->AlterReference(SourceObject, NewName);
}

void TWYVPrivilegedConfigObject::DropReference(TWYVConfigObject* SourceObject) {
  // The name is taken once, up front, because owner and grants are both matched against it.
  const std::u16string name = SourceObject->GetName();
  if (SameTextCaseInsensitive(name, FOwnerName.Text())) {
    TWYVUser* system = SystemUserOf(*this);
    FOwner = system;
    FOwnerName = system != nullptr ? system->GetName() : std::u16string();
    SetModified(true);
  }
  // Runs backwards because a deletion moves later grants down: going forwards, with matches at 1
  // and 2, deleting 1 would move the second into its place and skip it.
  for (int32_t i = FPrivileges->Count() - 1; i >= 0; --i)
    if (SameTextCaseInsensitive(FPrivileges->GetPrivilege(i)->GrantedToName(), name)) delete FPrivileges->Delete(i);
  // The grants left are those made to others; where the dropped object was their grantor, the
  // System user takes over.
  FPrivileges->DropReference(SourceObject);
  ClearEffectivePrivileges();
}

int64_t TWYVPrivilegedConfigObject::GetMemorySize() {
  return TWYVLockableConfigObject::GetMemorySize() +
         int64_t(sizeof(*this) - sizeof(TWYVLockableConfigObject)) + 2 * int64_t(FOwnerName.Text().size()) +
         FPrivileges->GetMemorySize();
}

// --- TWYVPrivilegedConfigObjects ---------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVPrivilegedConfigObjects::GetNewObject(TWYVUser* OwnerUser) {
  // The new member knows its list as parent and takes over the list's flags, but it is not added:
  // the caller owns it until then.
  std::unique_ptr<TWYVConfigObject> member = CreateOwnedObject(OwnerUser);
  if (member == nullptr) return member;
  member->SetParent(this);
  member->SetSystemObject(FSystemObject);
  member->SetTemporary(FTemporary);
  member->SetTemporaryForSession(FTemporaryForSession);
  return member;
}

// Common end of the three lookups. The visibility test runs only when a user is given and
// RaiseException is true; otherwise the object is returned untested. An invisible object is
// reported as not found, so the error does not reveal that it exists.
TWYVPrivilegedConfigObject* TWYVPrivilegedConfigObjects::Checked(TWYVConfigObject* Found, TWYVUser* EffectiveUser,
                                                                 bool RaiseException,
                                                                 const std::function<void()>& RaiseNotFound) {
  auto* object = dynamic_cast<TWYVPrivilegedConfigObject*>(Found);
  // Covers both a failed lookup and a member of another class.
  if (object == nullptr) return nullptr;
  object->CheckDynamicCreation();
  if (EffectiveUser != nullptr && RaiseException && !object->ObjectVisible(EffectiveUser)) RaiseNotFound();
  return object;
}

TWYVPrivilegedConfigObject* TWYVPrivilegedConfigObjects::FindByID(int32_t SearchID, TWYVUser* EffectiveUser,
                                                                  bool RaiseException) {
  TWYVConfigObject* found = TWYVConfigObjects::FindByID(SearchID, true);
  // The lambda defers the error until Checked has tested visibility. It runs before this call
  // returns, so capturing SearchID by reference is sound.
  return Checked(found, EffectiveUser, RaiseException, [&] { IDNotFoundError(SearchID); });
}

TWYVPrivilegedConfigObject* TWYVPrivilegedConfigObjects::FindByName(std::u16string_view SearchName,
                                                                    TWYVUser* EffectiveUser, bool RaiseException) {
  TWYVConfigObject* found = TWYVConfigObjects::FindByName(SearchName, RaiseException);
  return Checked(found, EffectiveUser, RaiseException, [&] { NameNotFoundError(SearchName); });
}

TWYVPrivilegedConfigObject* TWYVPrivilegedConfigObjects::FindByInternalName(std::u16string_view SearchName,
                                                                            TWYVUser* EffectiveUser,
                                                                            bool RaiseException) {
  TWYVConfigObject* found = TWYVConfigObjects::FindByInternalName(SearchName, RaiseException);
  return Checked(found, EffectiveUser, RaiseException, [&] { NameNotFoundError(SearchName); });
}

}  // namespace wyv
