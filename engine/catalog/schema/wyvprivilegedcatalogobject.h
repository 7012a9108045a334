// Bases of the catalog objects that carry an owner and privileges (schemas,
// tables, views, procedures, functions) and of their lists. As the plain
// catalog bases (wyvcatalogobject.h), they take their body version, Modified
// flag and new IDs from the catalog; owners and grantees are still the
// configuration's users and roles.
#pragma once

#include "engine/catalog/config/wyvprivilegedobject.h"
#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

class TWYVCatalog;
class TWYVUser;

class TWYVPrivilegedCatalogObject : public TWYVPrivilegedConfigObject {
 public:
  // Owned by OwnerUser (the configuration's System user without one).
  TWYVPrivilegedCatalogObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog);
  TWYVPrivilegedCatalogObject(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);

  TWYVCatalog* Catalog() const noexcept { return FCatalog; }

  // The catalog's version; 0 without a catalog.
  Currency GetConfigVersion() override;
  bool GetModified() override;
  // As TWYVCatalogObject::SetModified.
  void SetModified(bool Value) override;
  // The catalog's next ID when the object has a catalog and no ID yet.
  void AssignID() override;

 protected:
  // With a grants list of the kind's own class (a base table's names its
  // information table).
  TWYVPrivilegedCatalogObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog,
                              std::unique_ptr<TWYVPrivileges> PrivilegesToUse);

  TWYVCatalog* FCatalog = nullptr;
};

class TWYVPrivilegedCatalogObjects : public TWYVPrivilegedConfigObjects {
 public:
  TWYVPrivilegedCatalogObjects(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, bool OwnsObjects = true);

  TWYVCatalog* Catalog() const noexcept { return FCatalog; }

  bool GetModified() override;
  void SetModified(bool Value) override;

 protected:
  TWYVCatalog* FCatalog = nullptr;
};

}  // namespace wyv
