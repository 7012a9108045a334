// Users: the authorizations under which sessions log in. A user has a
// password, can be disabled, owns a slot in the configuration lock file and
// holds the roles granted to it.
//
// Stored records (after the lockable record; the same fields in CRC mode).
// A body of a given version is written with exactly the fields that a body
// of that version is read with:
//   user        Password (string); PasswordChanged (Int64, from body
//               version 2.04); Disabled (Boolean); LockSlot (Int32,
//               1 .. 4,096); MaxSessionCount (Int32); the role grants (Int32
//               count, then each grant)
//   role grant  the base record; RoleID (Int32); GrantedByName (string)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvauthorization.h"

namespace wyv {

class TWYVRole;
class TWYVUser;

// One role granted to a user.
class TWYVUserRole : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;

  // The role with RoleID among the configuration's roles; 401 when it is
  // gone (null without a configuration).
  TWYVRole* Role();
  // Stores the role and its ID (modified when the ID changes).
  void SetRole(TWYVRole* Value);
  int32_t RoleID() const noexcept { return FRoleID; }
  // The user named GrantedByName, else the System user.
  TWYVUser* GrantedBy();
  // Stores the user and its name (modified when the name changes).
  void SetGrantedBy(TWYVUser* Value);
  const std::u16string& GrantedByName() const noexcept { return FGrantedByName; }
  // The user that holds the grant (the parent list's owner).
  TWYVUser* GrantedTo();

  // The role's name (empty when the role is gone).
  std::u16string GetName() override;
  bool GetNameRequired() override { return false; }
  std::u16string GetTypeName() override { return u"granted role"; }
  void ResetReferences() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // The holder becomes a dependent of the granted role and of the grantor.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // A grantor renamed or dropped (the System user takes its place).
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void DropReference(TWYVConfigObject* SourceObject) override;
  // GRANT "role" TO "user" / REVOKE "role" FROM "user".
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  int64_t GetMemorySize() override;

 private:
  TWYVRole* FindRole();

  TWYVRole* FRole = nullptr;
  int32_t FRoleID = 0;
  TWYVUser* FGrantedBy = nullptr;
  std::u16string FGrantedByName;
};

class TWYVUserRoles : public TWYVConfigObjects {
 public:
  explicit TWYVUserRoles(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVUserRole* GetUserRole(int32_t Index) const { return static_cast<TWYVUserRole*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVUserRole>(FConfig); }
  std::u16string GetTypeName() override { return u"granted role"; }
  // The same role ID.
  bool IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member) override;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVUser : public TWYVAuthorization {
 public:
  // Sessions a user may have after construction.
  static constexpr int32_t DefaultMaxSessionCount = 4096;

  explicit TWYVUser(TWYVConfigObject* OwnerConfig = nullptr);

  const std::u16string& Password() const noexcept { return FPassword; }
  // 100 "The user password cannot be blank" for an empty Value; a changed
  // password is stored with the configuration's current time stamp.
  void SetPassword(std::u16string_view Value);
  int64_t PasswordChanged() const noexcept { return FPasswordChanged; }
  bool Disabled() const noexcept { return FDisabled; }
  void SetDisabled(bool Value);
  int32_t LockSlot() const noexcept { return FLockSlot; }
  void SetLockSlot(int32_t Value);
  int32_t MaxSessionCount() const noexcept { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value);
  TWYVUserRoles* UserRoles() const noexcept { return FUserRoles.get(); }

  // True only for a user that is not the System user, not disabled, and
  // whose password equals LoginPassword with case (trailing blanks aside).
  virtual bool Login(std::u16string_view LoginPassword);
  // A grant of a role named like Role (ignoring case).
  bool HasBeenGrantedRole(TWYVRole* Role);
  // Adds a grant by EffectiveUser unless the role is granted already; every
  // cached effective privilege of the configuration becomes stale.
  void GrantRole(TWYVUser* EffectiveUser, TWYVRole* RoleToGrant);
  // Removes and frees the grant of that role (by name), if any; likewise
  // makes the caches stale.
  void RevokeRole(TWYVRole* RoleToRevoke);

  std::u16string GetTypeName() override { return u"user"; }
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  // The user's shared/exclusive range in the configuration lock file.
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;
  void Reset() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // A stored lock slot outside 1 .. 4,096 is refused (100).
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void DropReference(TWYVConfigObject* SourceObject) override;
  // CREATE USER "name", PASSWORD '<Password>' (never the password), then
  // DESCRIPTION and ATTRIBUTES lines when set.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  // DROP USER "name".
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  int64_t GetMemorySize() override;

 private:
  void RolesChanged();

  std::u16string FPassword;
  int64_t FPasswordChanged = 0;
  bool FDisabled = false;
  int32_t FLockSlot = 0;
  int32_t FMaxSessionCount = DefaultMaxSessionCount;
  std::unique_ptr<TWYVUserRoles> FUserRoles;
};

class TWYVUsers : public TWYVConfigObjects {
 public:
  // One user per lock slot.
  static constexpr int32_t MaxUserCount = 4096;

  explicit TWYVUsers(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVUser* GetUser(int32_t Index) const { return static_cast<TWYVUser*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVUser>(FConfig); }
  std::u16string GetTypeName() override { return u"user"; }
  int32_t GetMaxCount() override { return MaxUserCount; }
  bool IsValidIdentifier(std::u16string_view Name) override;
  // Its own members, then the roles (one name space).
  void CheckDuplicate(TWYVConfigObject* NewObject) override;
  // The configuration rebuilds its authorizations.
  void ObjectsChanged() override;
  const TWYVInfoTable* GetInfoTable() override;

 private:
  bool FCheckingDuplicates = false;
};

}  // namespace wyv
