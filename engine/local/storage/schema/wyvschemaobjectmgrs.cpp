// The registries of schema-object managers (see wyvschemaobjectmgrs.h).
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

#include <exception>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/config/wyvprivilegedobject.h"

namespace wyv {

// Ties each schema object to its manager by a number: FManagers holds the managers, and the object
// stores the handle under which its own was added. Get goes from object to manager through that
// number, and Open builds on Get by adding the lock and the open. Remove, RemoveAllUnused and the
// destructor clear the number on the object before the manager is freed, so that a later Get makes
// a new manager. The Close methods unregister nothing themselves.
TWYVSchemaObjectManagers::TWYVSchemaObjectManagers(TWYVLocalDatabaseServices* OwnerDatabaseManager,
                                                   int32_t MaxManagers)
    : FDatabaseManager(OwnerDatabaseManager), FManagers(MaxManagers, false) {}

TWYVSchemaObjectManagers::~TWYVSchemaObjectManagers() {
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  while (FManagers.NextObject(handle, object)) {
    auto* manager = static_cast<TWYVSchemaObjectManager*>(object);
    // The object may have taken a newer handle since this manager was made, so the handle is
    // cleared only while it still names this one.
    if (manager->SchemaObject() != nullptr && manager->SchemaObject()->ManagerHandle() == manager->Handle())
      manager->SchemaObject()->SetManagerHandle(0);
  }
  FManagers.FreeObjects();
}

std::unique_ptr<TWYVSchemaObjectManager> TWYVSchemaObjectManagers::CreateManager(
    TWYVPrivilegedConfigObject* SchemaObject) {
  if (FFactory) return FFactory(FDatabaseManager, SchemaObject);
  return std::make_unique<TWYVSchemaObjectManager>(FDatabaseManager, SchemaObject);
}

std::unique_ptr<TWYVSchemaObjectManager> TWYVTableManagers::CreateManager(TWYVPrivilegedConfigObject* SchemaObject) {
  // An object that is not a base table casts to null and takes the registry's own factory, as does
  // a result-set table while FQueryResultFactory is empty.
  auto* table = dynamic_cast<TWYVBaseTable*>(SchemaObject);
  if (table != nullptr && table->ResultSet() && FQueryResultFactory)
    return FQueryResultFactory(DatabaseManager(), SchemaObject);
  return TWYVSchemaObjectManagers::CreateManager(SchemaObject);
}

TWYVSchemaObjectManager* TWYVSchemaObjectManagers::Get(TWYVPrivilegedConfigObject* SchemaObject) {
  const int32_t handle = SchemaObject->ManagerHandle();
  if (handle != 0) {
    auto* manager = static_cast<TWYVSchemaObjectManager*>(FManagers.FindObject(handle));
    // The handle alone is not enough, since a freed number can be given out again. If an object
    // kept handle 5 but entry 5 now manages another object, this test fails and a new manager is
    // made.
    if (manager != nullptr && manager->SchemaObject() == SchemaObject) return manager;
  }
  std::unique_ptr<TWYVSchemaObjectManager> manager = CreateManager(SchemaObject);
  // The unique_ptr keeps the manager until the table has accepted it, so a full registry frees it
  // and leaves the object's handle unchanged.
  FManagers.AddObject(manager.get(), false);
  SchemaObject->SetManagerHandle(manager->Handle());
  return manager.release();
}

TWYVSchemaObjectManager* TWYVSchemaObjectManagers::Open(TWYVPrivilegedConfigObject* SchemaObject,
                                                        TWYVLockType LockType) {
  TWYVSchemaObjectManager* manager = Get(SchemaObject);
  try {
    if (manager->Opening()) {
      manager->Open(true);
    } else {
      manager->LockObject(LockType);
      try {
        manager->Open(true);
      } catch (...) {
        // An unlock failure is dropped so that the caller sees the error of the open itself.
        try {
          manager->UnlockObject(LockType);
        } catch (...) {
        }
        throw;
      }
    }
  } catch (...) {
    if (manager->UseCount() == 0) Remove(SchemaObject);
    throw;
  }
  return manager;
}

void TWYVSchemaObjectManagers::Unregister(TWYVSchemaObjectManager* Manager) noexcept {
  FManagers.RemoveObject(Manager, false);
}

void TWYVSchemaObjectManagers::Remove(TWYVPrivilegedConfigObject* SchemaObject) {
  const int32_t handle = SchemaObject->ManagerHandle();
  if (handle == 0) return;
  SchemaObject->SetManagerHandle(0);
  auto* manager = static_cast<TWYVSchemaObjectManager*>(FManagers.FindObject(handle));
  if (manager == nullptr) return;
  // Unregister takes the manager out of the table without freeing it; `owned` then frees it even
  // when ForceClose throws.
  Unregister(manager);
  std::unique_ptr<TWYVSchemaObjectManager> owned(manager);
  owned->ForceClose();
}

void TWYVSchemaObjectManagers::CloseAllUnused() {
  int32_t handle = 0;
  TWYVSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager))
    if (manager->UseCount() == 0)
      manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
}

void TWYVSchemaObjectManagers::CloseAll() {
  std::exception_ptr first;
  int32_t handle = 0;
  TWYVSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    try {
      manager->SetKeepOpen(false);
      manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void TWYVSchemaObjectManagers::RemoveAllUnused() {
  // The walk finishes before anything is removed, because NextManager steps through the same table
  // that Unregister changes.
  std::vector<TWYVSchemaObjectManager*> unused;
  int32_t handle = 0;
  TWYVSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager))
    if (!manager->Opened()) unused.push_back(manager);
  for (TWYVSchemaObjectManager* m : unused) {
    if (m->SchemaObject() != nullptr) m->SchemaObject()->SetManagerHandle(0);
    Unregister(m);
    std::unique_ptr<TWYVSchemaObjectManager> owned(m);
    try {
      owned->ForceClose();
    } catch (...) {
      // A manager that is not open has nothing to close.
    }
  }
}

bool TWYVSchemaObjectManagers::NextManager(int32_t& Handle, TWYVSchemaObjectManager*& Manager) const {
  TWYVHandleObject* object = nullptr;
  if (!FManagers.NextObject(Handle, object)) return false;
  Manager = static_cast<TWYVSchemaObjectManager*>(object);
  return true;
}

}  // namespace wyv
