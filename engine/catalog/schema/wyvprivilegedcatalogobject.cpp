#include "engine/catalog/schema/wyvprivilegedcatalogobject.h"

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcatalogobject.h"

namespace wyv {

TWYVPrivilegedCatalogObject::TWYVPrivilegedCatalogObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser,
                                                         TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedConfigObject(OwnerConfig, OwnerUser), FCatalog(OwnerCatalog) {}

TWYVPrivilegedCatalogObject::TWYVPrivilegedCatalogObject(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVPrivilegedConfigObject(OwnerConfig, nullptr), FCatalog(OwnerCatalog) {}

TWYVPrivilegedCatalogObject::TWYVPrivilegedCatalogObject(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser,
                                                         TWYVCatalog* OwnerCatalog,
                                                         std::unique_ptr<TWYVPrivileges> PrivilegesToUse)
    : TWYVPrivilegedConfigObject(OwnerConfig, OwnerUser, std::move(PrivilegesToUse)), FCatalog(OwnerCatalog) {}

Currency TWYVPrivilegedCatalogObject::GetConfigVersion() { return catalogobject::VersionOf(FCatalog); }

bool TWYVPrivilegedCatalogObject::GetModified() { return catalogobject::ModifiedOf(FCatalog); }

void TWYVPrivilegedCatalogObject::SetModified(bool Value) { catalogobject::MarkModified(*this, FCatalog, Value); }

void TWYVPrivilegedCatalogObject::AssignID() { catalogobject::AssignCatalogID(*this, FCatalog); }

TWYVPrivilegedCatalogObjects::TWYVPrivilegedCatalogObjects(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog,
                                                           bool OwnsObjects)
    : TWYVPrivilegedConfigObjects(OwnerConfig, OwnsObjects), FCatalog(OwnerCatalog) {}

bool TWYVPrivilegedCatalogObjects::GetModified() { return catalogobject::ModifiedOf(FCatalog); }

void TWYVPrivilegedCatalogObjects::SetModified(bool Value) { catalogobject::MarkModified(*this, FCatalog, Value); }

}  // namespace wyv
