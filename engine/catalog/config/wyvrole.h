// Roles: named groups of users. Privileges granted to a role count for every
// user that has been granted the role. Users and roles share one name space.
#pragma once

#include <memory>
#include <string>

#include "engine/catalog/config/wyvauthorization.h"

namespace wyv {

class TWYVRole : public TWYVAuthorization {
 public:
  using TWYVAuthorization::TWYVAuthorization;

  std::u16string GetTypeName() override { return u"role"; }
  // CREATE ROLE "name", then DESCRIPTION and ATTRIBUTES lines when set.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  // DROP ROLE "name".
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
};

class TWYVRoles : public TWYVConfigObjects {
 public:
  explicit TWYVRoles(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVRole* GetRole(int32_t Index) const { return static_cast<TWYVRole*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVRole>(FConfig); }
  std::u16string GetTypeName() override { return u"role"; }
  bool IsValidIdentifier(std::u16string_view Name) override;
  // Its own members, then the users (one name space).
  void CheckDuplicate(TWYVConfigObject* NewObject) override;
  // The configuration rebuilds its authorizations.
  void ObjectsChanged() override;
  const TWYVInfoTable* GetInfoTable() override { return &RolesInfoTable; }

 private:
  bool FCheckingDuplicates = false;
};

// The DESCRIPTION and ATTRIBUTES lines of CREATE USER and CREATE ROLE.
std::u16string AuthorizationTextLines(std::u16string_view Description, std::u16string_view Attributes);

}  // namespace wyv
