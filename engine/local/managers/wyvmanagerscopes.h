// Scope guards of the local managers' operations: the catalog's read
// bracket, and a table's manager opened shared for one step. Both end what
// they began on every way out, an error included, and never raise from
// their destructor.
#pragma once

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

namespace wyv {

// Takes a new object that a failing End operation had already added back
// out of its list, so that the Cancel operation the caller runs after any
// failure finds it in no list (Position -1): Cancel reports the failure,
// frees the object and cancels the catalog update, once.
inline void TakeOutOfList(TWYVConfigObjects& List, TWYVConfigObject* Object) {
  const int32_t position = Object->Position();
  if (position >= 0 && position < List.Count() && List.Objects(position) == Object) (void)List.Delete(position);
  Object->SetPosition(-1);
}

// The catalog's read bracket for a scope.
class TWYVCatalogReadScope {
 public:
  explicit TWYVCatalogReadScope(TWYVCatalogManager& Catalog) : FCatalog(Catalog) { FCatalog.BeginRead(); }
  ~TWYVCatalogReadScope() {
    TryQuietly([&] { FCatalog.EndRead(); });
  }
  TWYVCatalogReadScope(const TWYVCatalogReadScope&) = delete;
  TWYVCatalogReadScope& operator=(const TWYVCatalogReadScope&) = delete;

 private:
  TWYVCatalogManager& FCatalog;
};

// A table's manager opened shared for one step, closed with its lock given
// back when the scope ends.
class TWYVSharedTableScope {
 public:
  TWYVSharedTableScope(TWYVTableManagers& Registry, TWYVBaseTable* Table)
      : FManager(static_cast<TWYVTableManager*>(Registry.Open(Table, ltShared))) {}
  ~TWYVSharedTableScope() {
    TryQuietly([&] { FManager->Close(false, true, true); });
  }
  TWYVSharedTableScope(const TWYVSharedTableScope&) = delete;
  TWYVSharedTableScope& operator=(const TWYVSharedTableScope&) = delete;
  TWYVTableManager* operator->() const noexcept { return FManager; }
  TWYVTableManager& operator*() const noexcept { return *FManager; }

 private:
  TWYVTableManager* FManager;
};

}  // namespace wyv
