// The "Dependencies" information table: one row per object and each object
// that references it. The list itself holds nothing; it only names and
// describes the table.
#pragma once

#include "engine/catalog/config/wyvconfigobjects.h"

namespace wyv {

class TWYVDependencies : public TWYVConfigObjects {
 public:
  explicit TWYVDependencies(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  std::u16string GetTypeName() override { return u"dependency"; }
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
