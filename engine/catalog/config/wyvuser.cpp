/*
 * Keeps users, their passwords and login state, and the roles granted to them. Each user owns a
 * list of grants; a grant stores its role by ID and its grantor by name, and looks up the objects
 * on first use. Loading, saving, validation and notices of renamed or dropped objects pass from
 * the user to that list. Granting or revoking a role also invalidates the configuration's
 * privileges. The users list checks new names against the roles as well.
 */
#include "engine/catalog/config/wyvuser.h"

#include <array>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 7> UsersColumns{
    InfoVarChar(u"Name", 40),         InfoVarChar(u"Password", 40, true), InfoColumn(u"PasswordLastChanged", tcTimestamp),
    InfoClob(u"Description"),         InfoClob(u"Attributes"),            InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 1> UsersIndexes{u"Name"};
constexpr TWYVInfoTable UsersTable{u"Users", UsersColumns, UsersIndexes};

constexpr std::array<TWYVInfoColumn, 5> UserRolesColumns{InfoVarChar(u"Name", 40), InfoVarChar(u"GrantedTo", 40),
                                                         InfoVarChar(u"GrantedBy", 40), InfoClob(u"CreateSQL"),
                                                         InfoClob(u"DropSQL")};
constexpr std::array<std::u16string_view, 2> UserRolesIndexes{u"Name", u"GrantedTo"};
constexpr TWYVInfoTable UserRolesTable{u"UserRoles", UserRolesColumns, UserRolesIndexes};

}  // namespace

// --- TWYVUserRole ---------------------------------------------------------------

TWYVRole* TWYVUserRole::FindRole() {
  if (FRole != nullptr) return FRole;
  TWYVConfig* config = Config();
  if (config == nullptr) return nullptr;
  // Found by ID, so a renamed role is still found. A failed lookup leaves FRole null, which means
  // the next call searches again instead of remembering the failure.
  FRole = static_cast<TWYVRole*>(config->Roles()->FindByID(FRoleID, false));
  return FRole;
}

TWYVRole* TWYVUserRole::Role() {
  TWYVRole* role = FindRole();
  // The strict form of FindRole: an unknown ID is reported as an error. Without a configuration
  // there is no list to search and the result is simply null.
  if (role == nullptr && Config() != nullptr) Config()->Roles()->IDNotFoundError(FRoleID);
  return role;
}

void TWYVUserRole::SetRole(TWYVRole* Value) {
  // The pointer is replaced even when the ID is unchanged, so the cache follows the object given;
  // only a new ID marks the grant modified. A null role is stored as ID 0.
  FRole = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FRoleID) return;
  FRoleID = id;
  SetModified(true);
}

TWYVUser* TWYVUserRole::GrantedBy() {
  if (FGrantedBy != nullptr) return FGrantedBy;
  TWYVConfig* config = Config();
  if (config == nullptr) return nullptr;
  FGrantedBy = static_cast<TWYVUser*>(config->Users()->FindByName(FGrantedByName, false));
  // A grantor name that no user bears falls back to the System user. Only the cached pointer
  // changes; FGrantedByName stays, and Save still writes the old name.
  if (FGrantedBy == nullptr) FGrantedBy = config->SystemUser();
  return FGrantedBy;
}

void TWYVUserRole::SetGrantedBy(TWYVUser* Value) {
  FGrantedBy = Value;
  const std::u16string name = Value != nullptr ? Value->GetName() : std::u16string();
  if (SameTextCaseInsensitive(name, FGrantedByName)) return;
  FGrantedByName = name;
  SetModified(true);
}

TWYVUser* TWYVUserRole::GrantedTo() {
  TWYVConfigObject* list = Parent();
  // The grant keeps no pointer to its holder: its parent is the grants list, and the parent of
  // that list is the user. Outside such a list the result is null.
  return list != nullptr ? dynamic_cast<TWYVUser*>(list->Parent()) : nullptr;
}

// The name is the role's own, fetched on each call, so nothing here needs updating when the role
// is renamed. A role that can't be found gives an empty name, not an error.
std::u16string TWYVUserRole::GetName() {
  TWYVRole* role = FindRole();
  return role != nullptr ? role->GetName() : std::u16string();
}

void TWYVUserRole::ResetReferences() {
  TWYVConfigObject::ResetReferences();
  // Only the cached pointers are dropped. The ID and the grantor's name remain, and the next use
  // looks the objects up again.
  FRole = nullptr;
  FGrantedBy = nullptr;
}

void TWYVUserRole::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVUserRole*>(FromObject)) {
    FRoleID = from->FRoleID;
    FGrantedByName = from->FGrantedByName;
  }
}

void TWYVUserRole::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConfigObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FRoleID);
  Stream.WriteString(FGrantedByName);
}

void TWYVUserRole::Load(TWYVMemoryStream& Stream) {
  TWYVConfigObject::Load(Stream);
  FRoleID = Stream.ReadInteger();
  Stream.ReadString(FGrantedByName);
}

void TWYVUserRole::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVUser* holder = GrantedTo();
  if (holder == nullptr) return;
  // The holding user is registered as the dependent, not the grant, whether the match comes from
  // the role ID or from the grantor's name.
  if (SourceObject->ID() == FRoleID || SameTextCaseInsensitive(SourceObject->GetName(), FGrantedByName))
    SourceObject->RegisterDependent(holder);
}

void TWYVUserRole::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  // Must run while SourceObject still has its old name, since that is what is compared. Only the
  // grantor needs this; the role is held by ID.
  if (!SameTextCaseInsensitive(SourceObject->GetName(), FGrantedByName)) return;
  FGrantedByName = NewName;
  // Clearing the cache makes GrantedBy search again under the new name.
  FGrantedBy = nullptr;
  SetModified(true);
}

void TWYVUserRole::DropReference(TWYVConfigObject* SourceObject) {
  if (!SameTextCaseInsensitive(SourceObject->GetName(), FGrantedByName)) return;
  TWYVConfig* config = Config();
  TWYVUser* system = config != nullptr ? config->SystemUser() : nullptr;
  // The grant outlives its grantor: when that user is dropped, the System user takes over as
  // grantor, both in the stored name and in the cached pointer.
  FGrantedByName = system != nullptr ? system->GetName() : std::u16string();
  FGrantedBy = system;
  SetModified(true);
}

std::u16string TWYVUserRole::GetCreateSQL(bool, bool, bool) {
  // The grantor does not appear in the statement; role Clerks held by Guest gives GRANT "Clerks"
  // TO "Guest".
  return u"GRANT " + QuoteText(GetName(), u'"') + u" TO " + QuoteText(GetParentName(), u'"');
}

std::u16string TWYVUserRole::GetDropSQL(bool, bool) {
  return u"REVOKE " + QuoteText(GetName(), u'"') + u" FROM " + QuoteText(GetParentName(), u'"');
}

int64_t TWYVUserRole::GetMemorySize() {
  // The size difference adds just the bytes this class has beyond its base, so the base part isn't
  // counted twice; the name's characters take two bytes each.
  return TWYVConfigObject::GetMemorySize() + int64_t(sizeof(*this) - sizeof(TWYVConfigObject)) +
         2 * int64_t(FGrantedByName.size());
}

bool TWYVUserRoles::IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member) {
  auto* a = dynamic_cast<TWYVUserRole*>(NewObject);
  auto* b = dynamic_cast<TWYVUserRole*>(Member);
  // Grants are told apart by role ID, not by name, because two grants whose roles can't be found
  // would both have an empty name.
  return a != nullptr && b != nullptr && a->RoleID() == b->RoleID();
}

const TWYVInfoTable* TWYVUserRoles::GetInfoTable() { return &UserRolesTable; }

// --- TWYVUser ----------------------------------------------------------------------

TWYVUser::TWYVUser(TWYVConfigObject* OwnerConfig)
    : TWYVAuthorization(OwnerConfig), FUserRoles(std::make_unique<TWYVUserRoles>(OwnerConfig)) {
  // GrantedTo climbs from a grant through the list to this parent; without the link, grants would
  // have no holder and AddDependency would register nothing.
  FUserRoles->SetParent(this);
}

void TWYVUser::SetPassword(std::u16string_view Value) {
  if (Value.empty()) MetadataError(SPasswordBlank);
  // Setting the same password again is no change, so the time of the last change stays too. The
  // comparison is exact, including case.
  if (Value == FPassword) return;
  FPassword = Value;
  TWYVConfig* config = Config();
  // The configuration supplies the time when there is one; a user outside a configuration takes it
  // from the namespace's function.
  FPasswordChanged = config != nullptr ? config->CurrentTimestamp() : wyv::CurrentTimestamp(false);
  SetModified(true);
}

void TWYVUser::SetDisabled(bool Value) {
  if (Value == FDisabled) return;
  FDisabled = Value;
  SetModified(true);
}

void TWYVUser::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

void TWYVUser::SetMaxSessionCount(int32_t Value) {
  if (Value == FMaxSessionCount) return;
  FMaxSessionCount = Value;
  SetModified(true);
}

bool TWYVUser::Login(std::u16string_view LoginPassword) {
  TWYVConfig* config = Config();
  // The System user can't log in, whatever password is given. For other users the account must be
  // enabled and the password must match with case.
  if (config != nullptr && config->SystemUser() == this) return false;
  return !FDisabled && SameTextCaseSensitive(LoginPassword, FPassword);
}

bool TWYVUser::HasBeenGrantedRole(TWYVRole* Role) {
  if (Role == nullptr) return false;
  const std::u16string name = Role->GetName();
  // A grant whose role can't be found has an empty name and so doesn't match a named role.
  for (int32_t i = 0; i < FUserRoles->Count(); ++i)
    if (SameTextCaseInsensitive(FUserRoles->GetUserRole(i)->GetName(), name)) return true;
  return false;
}

void TWYVUser::RolesChanged() {
  if (TWYVConfig* config = Config()) config->InvalidatePrivileges();
}

void TWYVUser::GrantRole(TWYVUser* EffectiveUser, TWYVRole* RoleToGrant) {
  // Granting a role twice does nothing, so the first grant keeps its grantor.
  if (RoleToGrant == nullptr || HasBeenGrantedRole(RoleToGrant)) return;
  auto grant = std::make_unique<TWYVUserRole>(FConfig);
  // The role is set before the grant joins the list, because the list recognizes duplicates by
  // role ID.
  grant->SetRole(RoleToGrant);
  grant->SetGrantedBy(EffectiveUser);
  FUserRoles->Add(std::move(grant));
  RolesChanged();
}

void TWYVUser::RevokeRole(TWYVRole* RoleToRevoke) {
  if (RoleToRevoke == nullptr) return;
  const std::u16string name = RoleToRevoke->GetName();
  for (int32_t i = 0; i < FUserRoles->Count(); ++i) {
    if (SameTextCaseInsensitive(FUserRoles->GetUserRole(i)->GetName(), name)) {
      // Delete takes the grant out of the list and returns it, leaving this method to free it. The
      // loop must end here, since the later grants have moved down; GrantRole lets a role in only
      // once, so no second match is sought.
      delete FUserRoles->Delete(i);
      RolesChanged();
      return;
    }
  }
}

void TWYVUser::SetSystemObject(bool Value) {
  TWYVAuthorization::SetSystemObject(Value);
  // The grants list carries its own copy of the flag, so both must be set together; the two
  // temporary setters below follow the same pattern.
  FUserRoles->SetSystemObject(Value);
}

void TWYVUser::SetTemporary(bool Value) {
  TWYVAuthorization::SetTemporary(Value);
  FUserRoles->SetTemporary(Value);
}

void TWYVUser::SetTemporaryForSession(bool Value) {
  TWYVAuthorization::SetTemporaryForSession(Value);
  FUserRoles->SetTemporaryForSession(Value);
}

int32_t TWYVUser::GetLockOffset(TWYVLockType LockType) { return SlottedLockOffset(UserLockBase, FLockSlot, LockType); }

int32_t TWYVUser::GetLockRange(TWYVLockType LockType) { return SlottedLockRange(FLockSlot, LockType); }

void TWYVUser::Reset() {
  TWYVAuthorization::Reset();
  FUserRoles->Reset();
}

void TWYVUser::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVAuthorization::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVUser*>(FromObject);
  if (from == nullptr) return;
  // Copied directly, since SetPassword would stamp the current time instead of keeping the
  // source's. The lock slot is left out: the lock offset is computed from it, and two users with
  // one slot would lock the same bytes.
  FPassword = from->FPassword;
  FPasswordChanged = from->FPasswordChanged;
  FDisabled = from->FDisabled;
  FMaxSessionCount = from->FMaxSessionCount;
  FUserRoles->Assign(from->FUserRoles.get(), CopyReferences);
}

void TWYVUser::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVAuthorization::Save(Stream, CRCOnly);
  Stream.WriteString(FPassword);
  // Written only from this configuration version on. Load tests the same condition, and the two
  // must change together, or every field after this one would be read from the wrong position.
  if (GetConfigVersion().Raw >= WYV_ATTRIBUTES_VERSION_RAW) Stream.WriteLargeInt(FPasswordChanged);
  Stream.WriteBoolean(FDisabled);
  Stream.WriteInteger(FLockSlot);
  Stream.WriteInteger(FMaxSessionCount);
  FUserRoles->Save(Stream, CRCOnly);
}

void TWYVUser::Load(TWYVMemoryStream& Stream) {
  TWYVAuthorization::Load(Stream);
  Stream.ReadString(FPassword);
  // Older records have no such field; 0 then stands for an unknown time of change.
  FPasswordChanged = GetConfigVersion().Raw >= WYV_ATTRIBUTES_VERSION_RAW ? Stream.ReadLargeInt() : 0;
  FDisabled = Stream.ReadBoolean();
  const int32_t slot = Stream.ReadInteger();
  // A slot outside the file's user ranges would lay this user's bytes over
  // another object's.
  if (!IsValidConfigLockSlot(slot)) MetadataError(FormatPlaceholders(SInvalidLockSlot, {IntegerToString(slot)}));
  FLockSlot = slot;
  FMaxSessionCount = Stream.ReadInteger();
  FUserRoles->Load(Stream);
}

void TWYVUser::Validate() {
  TWYVAuthorization::Validate();
  FUserRoles->Validate();
}

// A user has no references of its own here; its dependencies come from the roles it holds and
// their grantors, so the grants list answers for it. Renames and drops take the same path.
void TWYVUser::AddDependency(TWYVConfigObject* SourceObject) { FUserRoles->AddDependency(SourceObject); }

void TWYVUser::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  FUserRoles->AlterReference(SourceObject, NewName);
}

void TWYVUser::DropReference(TWYVConfigObject* SourceObject) { FUserRoles->DropReference(SourceObject); }

std::u16string TWYVUser::GetCreateSQL(bool, bool, bool) {
  // The statement carries the literal text <Password>, not the stored password. The user's roles
  // are not listed either; each grant produces its own GRANT statement.
  return u"CREATE USER " + QuoteText(FName, u'"') + u"\r\nPASSWORD " + QuoteText(u"<Password>", u'\'') +
         AuthorizationTextLines(Description(), Attributes());
}

std::u16string TWYVUser::GetDropSQL(bool, bool) { return u"DROP USER " + QuoteText(FName, u'"'); }

int64_t TWYVUser::GetMemorySize() {
  // The grants list is a separate object behind a pointer, so sizeof doesn't cover it and its size
  // is added by itself.
  return TWYVAuthorization::GetMemorySize() + int64_t(sizeof(*this) - sizeof(TWYVAuthorization)) +
         2 * int64_t(FPassword.size()) + FUserRoles->GetMemorySize();
}

// --- TWYVUsers ------------------------------------------------------------------------

bool TWYVUsers::IsValidIdentifier(std::u16string_view Name) { return IsValidAuthorizationName(Name); }

void TWYVUsers::CheckDuplicate(TWYVConfigObject* NewObject) {
  TWYVConfigObjects::CheckDuplicate(NewObject);
  TWYVConfig* config = Config();
  // The flag breaks a circle: if the roles list asks this list in turn, the inner call stops after
  // the base check instead of going round without end.
  if (FCheckingDuplicates || config == nullptr) return;
  FCheckingDuplicates = true;
  try {
    config->Roles()->CheckDuplicate(NewObject);
  } catch (...) {
    // The flag must be cleared on failure as well, or every later check would skip the roles.
    FCheckingDuplicates = false;
    throw;
  }
  FCheckingDuplicates = false;
}

void TWYVUsers::ObjectsChanged() {
  // Only the list that the configuration actually uses triggers a refresh; changes to any other
  // users list leave its authorizations alone.
  if (TWYVConfig* config = Config(); config != nullptr && config->Users() == this) config->RefreshAuthorizations();
}

const TWYVInfoTable* TWYVUsers::GetInfoTable() { return &UsersTable; }

}  // namespace wyv
