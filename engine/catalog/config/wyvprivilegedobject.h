// Privileged objects: databases and stores in the configuration; tables,
// views and routines in a catalog. Each has an owner (a user, stored by name)
// and a list of grants, answers which privileges a user holds on it (a bit
// set cached per user) and whether the user may see it. Lists of privileged
// objects hide, in look-ups made for a user, the objects the user may not see.
//
// Stored record (after the lockable record; nothing in CRC mode):
//   owner: OwnerName (string) from body version 2.00, else OwnerID (Int32)
//   the grants (Int32 count, then each privilege)
//
// The effective-privilege cache belongs to one user ID and to the privilege
// epoch of that user's configuration, so granting or revoking a role, or a
// change of the users and roles, reaches every cache at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvprivilege.h"

namespace wyv {

class TWYVUser;
class TWYVRole;

// The first body version that stores the owner by name (2.00).
inline constexpr int64_t WYV_OWNER_NAME_VERSION_RAW = 20000;

class TWYVPrivilegedConfigObject : public TWYVLockableConfigObject {
 public:
  // Owned by OwnerUser, or by the configuration's System user without one.
  explicit TWYVPrivilegedConfigObject(TWYVConfigObject* OwnerConfig = nullptr, TWYVUser* OwnerUser = nullptr);
  ~TWYVPrivilegedConfigObject() override;

  TWYVPrivileges* Privileges() const noexcept { return FPrivileges.get(); }
  const std::u16string& OwnerName() const noexcept { return FOwnerName.Text(); }
  int32_t OwnerID() const noexcept { return FOwnerID; }
  // The owner: the user named OwnerName (the System user, which then
  // becomes OwnerName, when no user has that name); for bodies before 2.00
  // the user with OwnerID (401 when missing).
  TWYVUser* GetOwner();
  // Stores the user and its name (modified when the name changes).
  void SetOwner(TWYVUser* Value);
  // The System user becomes the owner when OwnerToRemove owned the object.
  void RemoveOwner(TWYVUser* OwnerToRemove);
  // The owner name follows a rename of its user.
  void UpdateOwner(TWYVUser* OwnerToUpdate, std::u16string_view NewName);

  // Adds the grant unless that number is granted to that name already; the
  // cache is cleared.
  void GrantPrivilege(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo, int32_t PrivilegeToGrant);
  // 0 .. 10 / 0 .. 3 in order.
  virtual void GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo);
  virtual void GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo);
  // Frees the grant of that number to that name, if any; the cache is
  // cleared.
  void RevokePrivilege(TWYVAuthorization* WasGrantedTo, int32_t PrivilegeToRevoke);
  void RevokeAllPrivileges(TWYVAuthorization* WasGrantedTo);
  // A system object: all to System, restricted to Administrators; another
  // object: all to System (unless System owns it), to Administrators and
  // to the owner. Both: restricted to Public. Granted by System.
  void GrantDefaultPrivileges();
  // All privileges to the owner, granted by System.
  void GrantOwnerPrivileges();

  bool DynamicCreation() const noexcept { return FDynamicCreation; }
  void SetDynamicCreation(bool Value) noexcept { FDynamicCreation = Value; }
  // Runs CompleteDynamicCreation once when DynamicCreation is set.
  void CheckDynamicCreation();
  virtual void CompleteDynamicCreation() { FDynamicallyCreated = true; }

  // Bit n set: privilege n held by EffectiveUser (through its own grants or
  // its roles); cached per user ID and privilege epoch.
  int32_t EffectivePrivileges(TWYVUser* EffectiveUser);
  bool CheckPrivilege(TWYVUser* EffectiveUser, int32_t PrivilegeToCheck);
  // Select or Execute held.
  bool ObjectVisible(TWYVUser* EffectiveUser);

  TWYVObjectStates ObjectState() const noexcept { return FObjectState; }
  virtual void StartTransaction() { FObjectState.Include(osInTransaction); }
  virtual void EndTransaction() { FObjectState.Exclude(osInTransaction); }
  virtual void StartBatchUpdate() { FObjectState.Include(osInBatchUpdate); }
  virtual void EndBatchUpdate() { FObjectState.Exclude(osInBatchUpdate); }
  virtual void StartRepair() { FObjectState.Include(osInRepair); }
  virtual void EndRepair() { FObjectState.Exclude(osInRepair); }
  virtual void StartUpdatingCheckSum() { FObjectState.Include(osUpdatingCheckSum); }
  virtual void EndUpdatingCheckSum() { FObjectState.Exclude(osUpdatingCheckSum); }
  int32_t ManagerHandle() const noexcept { return FManagerHandle; }
  void SetManagerHandle(int32_t Value) noexcept { FManagerHandle = Value; }

  std::u16string GetTypeName() override { return u"privileged object"; }
  bool GetUseAttributes() override { return true; }
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  void ResetReferences() override;
  void Reset() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  // The owner's dependent, and the grants' references.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  // The System user owns what the dropped one owned; the grants to it are
  // freed; grantors fall back to System.
  void DropReference(TWYVConfigObject* SourceObject) override;
  int64_t GetMemorySize() override;

 protected:
  // With a grants list of the kind's own class (a database's or store's
  // names its own information table); null: a plain list.
  TWYVPrivilegedConfigObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser,
                             std::unique_ptr<TWYVPrivileges> PrivilegesToUse);
  void ClearEffectivePrivileges() noexcept { FEffectivePrivilegesSet = false; }

  // Ordered by size: the one-byte fields first fill the bytes the base
  // leaves after its own.
  bool FDynamicCreation = false;
  bool FDynamicallyCreated = false;
  bool FEffectivePrivilegesSet = false;
  TWYVObjectStates FObjectState;
  TWYVUser* FOwner = nullptr;
  std::unique_ptr<TWYVPrivileges> FPrivileges;
  uint64_t FEffectiveEpoch = 0;
  // Shared: most objects name the same few owners.
  TWYVSharedText FOwnerName;
  int32_t FOwnerID = 0;
  int32_t FEffectiveUserID = 0;
  int32_t FEffectivePrivileges = 0;
  int32_t FManagerHandle = 0;
};

class TWYVPrivilegedConfigObjects : public TWYVConfigObjects {
 public:
  using TWYVConfigObjects::TWYVConfigObjects;
  using TWYVConfigObjects::FindByID;
  using TWYVConfigObjects::FindByInternalName;
  using TWYVConfigObjects::FindByName;
  using TWYVConfigObjects::GetNewObject;

  // An item owned by OwnerUser (null here).
  virtual std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* /*OwnerUser*/) { return nullptr; }
  // CreateOwnedObject with the list as parent and the list's flags.
  virtual std::unique_ptr<TWYVConfigObject> GetNewObject(TWYVUser* OwnerUser);
  // As the plain look-ups, then CheckDynamicCreation. With EffectiveUser and
  // RaiseException, an object the user may not see is reported as missing
  // (401). FindByID raises for a missing ID whatever RaiseException says.
  virtual TWYVPrivilegedConfigObject* FindByID(int32_t SearchID, TWYVUser* EffectiveUser, bool RaiseException);
  virtual TWYVPrivilegedConfigObject* FindByName(std::u16string_view SearchName, TWYVUser* EffectiveUser,
                                                 bool RaiseException);
  virtual TWYVPrivilegedConfigObject* FindByInternalName(std::u16string_view SearchName, TWYVUser* EffectiveUser,
                                                         bool RaiseException);

 private:
  TWYVPrivilegedConfigObject* Checked(TWYVConfigObject* Found, TWYVUser* EffectiveUser, bool RaiseException,
                                      const std::function<void()>& RaiseNotFound);
};

}  // namespace wyv
