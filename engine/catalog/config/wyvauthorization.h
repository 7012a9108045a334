// Authorizations: the common base of users and roles (the names to which
// privileges are granted), and the configuration's combined reference list
// of every user followed by every role, in which privileges find their
// grantees. Renaming or dropping an authorization reaches every list whose
// members may refer to it (TWYVConfig::AuthorizationReferrers).
#pragma once

#include <string>

#include "engine/catalog/config/wyvconfigobjects.h"

namespace wyv {

class TWYVAuthorization : public TWYVLockableConfigObject {
 public:
  using TWYVLockableConfigObject::TWYVLockableConfigObject;

  std::u16string GetTypeName() override { return u"authorization"; }
  bool GetUseAttributes() override { return true; }
  // Identifiers that may also hold "." after the first character.
  bool IsValidIdentifier(std::u16string_view Name) override;
  // Ask every referring list to register, rename or drop its references.
  void FindDependencies() override;
  void AlterReferences(std::u16string_view NewName) override;
  void DropReferences() override;
};

class TWYVAuthorizations : public TWYVConfigObjects {
 public:
  explicit TWYVAuthorizations(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, false) {}

  TWYVAuthorization* GetAuthorization(int32_t Index) const {
    return static_cast<TWYVAuthorization*>(Objects(Index));
  }
  std::u16string GetTypeName() override { return u"authorization"; }
  const TWYVInfoTable* GetInfoTable() override;
};

// Columns shared by the roles and authorizations tables.
extern const TWYVInfoTable RolesInfoTable;

}  // namespace wyv
