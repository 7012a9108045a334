/*
 * Gives a database's catalog root its own ID counter and version, both of which set the modified
 * flag.
 */
#include "engine/catalog/wyvcatalog.h"

#include "engine/foundation/wyvmath.h"

namespace wyv {

TWYVCatalog::TWYVCatalog(TWYVConfigObject* OwnerConfig) : TWYVLockableConfigObject(OwnerConfig) { FID = RootID; }

int32_t TWYVCatalog::GetNextID() {
  FModified = true;
  return IncrementWrapping(FLastID, 1);
}

void TWYVCatalog::SetVersion(Currency Value) {
  // Setting the version already held returns early, so it never marks the catalog modified.
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

TWYVConfigObject* TWYVCatalog::GetDefaultSchemaFunction(int32_t /*Position*/) { return nullptr; }

std::vector<TWYVConfigObject*> TWYVCatalog::GetDefaultSchemaVirtualTables() { return {}; }

}  // namespace wyv
