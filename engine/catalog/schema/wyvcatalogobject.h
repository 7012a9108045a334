// Bases of the objects that live in a database's catalog (columns, indexes,
// constraints, triggers, routine parameters) and of their lists. Their
// configuration is still the engine's configuration (character set, users,
// events), but three things come from the catalog instead: the body version
// their records are gated on, the Modified flag they set, and the counter
// their IDs are drawn from. So IDs are unique within one database and start
// again in every database, and a change below a catalog marks only that
// catalog.
//
// Column and index lists of cursors have no catalog; such a list answers its
// own version and character set, which its owner sets.
#pragma once

#include <cstdint>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

class TWYVCatalog;

class TWYVCatalogObject : public TWYVConfigObject {
 public:
  // OwnerConfig: the configuration; OwnerCatalog: the catalog (neither
  // owned; both may be null).
  TWYVCatalogObject(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);

  TWYVCatalog* Catalog() const noexcept { return FCatalog; }

  // The catalog's Version; 0 without a catalog.
  Currency GetConfigVersion() override;
  // The catalog's Modified; false without a catalog.
  bool GetModified() override;
  // Passes Value to the catalog only for an object with a catalog and a
  // parent that is neither a system, temporary nor session object.
  void SetModified(bool Value) override;
  // The catalog's next ID when the object has a catalog and no ID yet.
  void AssignID() override;

 protected:
  TWYVCatalog* FCatalog = nullptr;
};

class TWYVCatalogObjects : public TWYVConfigObjects {
 public:
  TWYVCatalogObjects(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, bool OwnsObjects = true);

  TWYVCatalog* Catalog() const noexcept { return FCatalog; }
  // The catalog's Version; without a catalog the list's own (0 until set).
  Currency CatalogVersion();
  void SetCatalogVersion(Currency Value) noexcept { FCatalogVersion = Value; }
  // The catalog's character set (its configuration's); without a catalog
  // the list's own (0 ANSI until set).
  int32_t CatalogCharacterSet();
  void SetCatalogCharacterSet(int32_t Value) noexcept { FCatalogCharacterSet = Value; }

  // CatalogCharacterSet.
  int32_t GetConfigCharacterSet() override { return CatalogCharacterSet(); }
  bool GetModified() override;
  void SetModified(bool Value) override;

 protected:
  TWYVCatalog* FCatalog = nullptr;
  Currency FCatalogVersion;
  int32_t FCatalogCharacterSet = 0;
};

// Shared by the four catalog bases (and the privileged ones).
namespace catalogobject {
// The catalog's Version, 0 without one.
Currency VersionOf(TWYVCatalog* Catalog);
// The catalog's Modified, false without one.
bool ModifiedOf(TWYVCatalog* Catalog);
// Value to the catalog under the rule of SetModified above.
void MarkModified(TWYVConfigObject& Object, TWYVCatalog* Catalog, bool Value);
// The catalog's next ID for an object with a catalog and ID 0.
void AssignCatalogID(TWYVConfigObject& Object, TWYVCatalog* Catalog);
}  // namespace catalogobject

}  // namespace wyv
