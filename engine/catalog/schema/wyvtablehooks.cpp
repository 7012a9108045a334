/*
 * Finds the owner of a list, its name and the version for its records by testing types at run
 * time, so a missing or unrelated parent gives null or an empty name instead of an error.
 */
#include "engine/catalog/schema/wyvtablehooks.h"

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcatalogobject.h"

namespace wyv::tabledefinition {

Currency RecordVersion(TWYVCatalog* Catalog, TWYVConfigObject* OwningList) {
  if (Catalog != nullptr) return Catalog->Version();
  // A raw version of 0 counts as not set and falls through.
  if (auto* list = dynamic_cast<TWYVCatalogObjects*>(OwningList); list != nullptr && list->CatalogVersion().Raw != 0)
    return list->CatalogVersion();
  return Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
}

TWYVTableDefinitionOwner* OwnerOf(TWYVConfigObject* List) {
  if (List == nullptr) return nullptr;
  return dynamic_cast<TWYVTableDefinitionOwner*>(List->Parent());
}

std::u16string OwnerName(TWYVTableDefinitionOwner* Owner) {
  if (Owner == nullptr || Owner->DefinitionObject() == nullptr) return {};
  return Owner->DefinitionObject()->GetName();
}

}  // namespace wyv::tabledefinition
