/*
 * Answers version, Modified and new-ID requests from the owning catalog rather than from the
 * configuration. Both base classes only keep the catalog pointer and forward to the shared free
 * functions, so objects and lists follow one rule and accept a null catalog. Lists also carry a
 * version and a character set of their own, used while they have no catalog.
 */
#include "engine/catalog/schema/wyvcatalogobject.h"

#include "engine/catalog/schema/wyvcatalog.h"

namespace wyv {

namespace catalogobject {

Currency VersionOf(TWYVCatalog* Catalog) { return Catalog != nullptr ? Catalog->Version() : Currency{}; }

bool ModifiedOf(TWYVCatalog* Catalog) { return Catalog != nullptr && Catalog->Modified(); }

void MarkModified(TWYVConfigObject& Object, TWYVCatalog* Catalog, bool Value) {
  // An object not yet in a list, and the temporary objects of a session,
  // never mark the catalog.
  if (Catalog == nullptr || Object.Parent() == nullptr || Object.SystemObject() || Object.Temporary() ||
      Object.TemporaryForSession())
    return;
  // A false Value is passed on as well, and it reaches the flag that the whole catalog shares.
  Catalog->SetModified(Value);
}

void AssignCatalogID(TWYVConfigObject& Object, TWYVCatalog* Catalog) {
  // An ID that is already set stays, so calling this again draws no further number from the
  // counter.
  if (Catalog != nullptr && Object.ID() == 0) Object.SetID(Catalog->GetNextID());
}

}  // namespace catalogobject

// --- TWYVCatalogObject -----------------------------------------------------------

TWYVCatalogObject::TWYVCatalogObject(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVConfigObject(OwnerConfig), FCatalog(OwnerCatalog) {}

Currency TWYVCatalogObject::GetConfigVersion() { return catalogobject::VersionOf(FCatalog); }

bool TWYVCatalogObject::GetModified() { return catalogobject::ModifiedOf(FCatalog); }

void TWYVCatalogObject::SetModified(bool Value) { catalogobject::MarkModified(*this, FCatalog, Value); }

void TWYVCatalogObject::AssignID() { catalogobject::AssignCatalogID(*this, FCatalog); }

// --- TWYVCatalogObjects ----------------------------------------------------------

TWYVCatalogObjects::TWYVCatalogObjects(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, bool OwnsObjects)
    : TWYVConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

// With a catalog present, a value given to SetCatalogVersion has no effect on the answer.
Currency TWYVCatalogObjects::CatalogVersion() { return FCatalog != nullptr ? FCatalog->Version() : FCatalogVersion; }

int32_t TWYVCatalogObjects::CatalogCharacterSet() {
  return FCatalog != nullptr ? FCatalog->GetConfigCharacterSet() : FCatalogCharacterSet;
}

bool TWYVCatalogObjects::GetModified() { return catalogobject::ModifiedOf(FCatalog); }

void TWYVCatalogObjects::SetModified(bool Value) { catalogobject::MarkModified(*this, FCatalog, Value); }

}  // namespace wyv
