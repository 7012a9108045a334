// Tables, views, procedures and functions: the privileged objects of a
// schema. Each belongs to one of its schema's lists and carries a user
// version (the VERSION of its SQL definition).
//
// Stored record, after the privileged object's record:
//   Currency UserVersion (Int64, the version x 10,000): always written, in
//   the checksum form too; read from body version 2.04 on (older bodies
//   keep it in the base table's record).
#pragma once

#include <memory>

#include "engine/catalog/schema/wyvprivilegedcatalogobject.h"
#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

// The first body version whose schema-object record holds the user version.
inline constexpr int64_t WYV_SCHEMA_USER_VERSION_RAW = 20400;

class TWYVPrivilegedSchemaObject : public TWYVPrivilegedCatalogObject {
 public:
  TWYVPrivilegedSchemaObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog);
  TWYVPrivilegedSchemaObject(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);

  // 1.00 after construction.
  Currency UserVersion() const noexcept { return FUserVersion; }
  // Stores a different value and marks the object modified.
  void SetUserVersion(Currency Value);
  // The parent of the object's list (null outside a list).
  TWYVConfigObject* Schema() const noexcept { return FParent != nullptr ? FParent->Parent() : nullptr; }

  bool GetUseAttributes() override { return true; }
  // Also the user version of another schema object.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Also equal user versions.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;

 protected:
  TWYVPrivilegedSchemaObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog,
                             std::unique_ptr<TWYVPrivileges> PrivilegesToUse);

  Currency FUserVersion = Currency::FromUnits(1);
};

}  // namespace wyv
