// Privileges: one of eleven numbered rights on a privileged object, granted
// to a user or role (the grantee) by a user (the grantor). Grantee and
// grantor are stored by name and resolved when first needed. The names are
// kept even while resolved: a grant keeps the case it was stored with, and
// outlives its resolution (ResetReferences). Grants hold them as shared
// texts, so the many grants to one name share one copy.
//
// Stored record (after the base record; nothing in CRC mode):
//   Number (Int32, 0 .. 10); GrantedToName (string); GrantedByName (string)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/foundation/text/wyvsharedtext.h"

namespace wyv {

class TWYVAuthorization;
class TWYVConfig;
class TWYVUser;

inline constexpr int32_t prSelect = 0;
inline constexpr int32_t prInsert = 1;
inline constexpr int32_t prUpdate = 2;
inline constexpr int32_t prDelete = 3;
inline constexpr int32_t prCreate = 4;
inline constexpr int32_t prAlter = 5;
inline constexpr int32_t prDrop = 6;
inline constexpr int32_t prMaintain = 7;
inline constexpr int32_t prBackup = 8;
inline constexpr int32_t prRestore = 9;
inline constexpr int32_t prExecute = 10;
// A name only (GRANT ALL, REVOKE ALL); never stored as a privilege.
inline constexpr int32_t prAll = 11;
// The privileges a grant may hold: 0 .. 10; the restricted ones: 0 .. 3.
inline constexpr int32_t prLastPrivilege = prExecute;
inline constexpr int32_t prLastRestricted = prDelete;

constexpr bool IsValidPrivilegeNumber(int32_t Number) { return Number >= 0 && Number <= prLastPrivilege; }
// "Select" .. "Execute", "All"; empty outside 0 .. 11.
std::u16string_view GetPrivilegeName(int32_t Index);
// The number of the name equal to Text ignoring case; -1 for none.
int32_t GetPrivilegeNumber(std::u16string_view Text);

class TWYVPrivilege : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;

  int32_t Number() const noexcept { return FNumber; }
  // Stores a changed number and marks the privilege modified.
  void SetNumber(int32_t Value);
  // The user or role named GrantedToName in Config's authorizations (the
  // privilege's own configuration when Config is null); null for none.
  TWYVAuthorization* GrantedTo(TWYVConfig* Config = nullptr);
  void SetGrantedTo(TWYVAuthorization* Value);
  const std::u16string& GrantedToName() const noexcept { return FGrantedToName.Text(); }
  // The user named GrantedByName, else the System user.
  TWYVUser* GrantedBy();
  void SetGrantedBy(TWYVUser* Value);
  const std::u16string& GrantedByName() const noexcept { return FGrantedByName.Text(); }

  // The privilege's name.
  std::u16string GetName() override { return std::u16string(GetPrivilegeName(FNumber)); }
  bool GetNameRequired() override { return false; }
  std::u16string GetTypeName() override { return u"privilege"; }
  void ResetReferences() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // A stored number outside 0 .. 10 is refused (100).
  void Load(TWYVMemoryStream& Stream) override;
  // The privileged object becomes a dependent of its grantee and grantor.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // Renames the grantee and grantor names that match.
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  // A dropped grantor: the System user takes its place.
  void DropReference(TWYVConfigObject* SourceObject) override;
  int64_t GetMemorySize() override;

 private:
  int32_t FNumber = 0;
  TWYVAuthorization* FGrantedTo = nullptr;
  TWYVUser* FGrantedBy = nullptr;
  TWYVSharedText FGrantedToName;
  TWYVSharedText FGrantedByName;
};

class TWYVPrivileges : public TWYVConfigObjects {
 public:
  explicit TWYVPrivileges(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVPrivilege* GetPrivilege(int32_t Index) const { return static_cast<TWYVPrivilege*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVPrivilege>(FConfig); }
  std::u16string GetTypeName() override { return u"privilege"; }
  // The privileged object's flag.
  bool GetModified() override;
  void SetModified(bool Value) override;
  // The same number granted to the same name (ignoring case).
  bool IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member) override;
};

class TWYVDatabasePrivileges : public TWYVPrivileges {
 public:
  using TWYVPrivileges::TWYVPrivileges;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVStorePrivileges : public TWYVPrivileges {
 public:
  using TWYVPrivileges::TWYVPrivileges;
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
