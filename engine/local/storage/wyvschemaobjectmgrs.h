// The registries of schema-object managers of one open database: the
// database manager owns three (tables, views, routines), each a handle
// table of up to 4,096 managers that it owns. A schema object remembers
// its manager's handle (ManagerHandle), so Get finds the manager again; a
// handle that no longer names a registered manager gets a new one.
//
// The table, view and routine managers of the later storage layers come
// from each registry's CreateManager; until they exist every registry
// makes the protocol's base manager.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/wyvconfigobject.h"
#include "engine/foundation/wyvhandles.h"
#include "engine/local/storage/wyvschemaobjectmgr.h"

namespace wyv {

class TWYVLocalDatabaseServices;
class TWYVPrivilegedConfigObject;

class TWYVSchemaObjectManagers {
 public:
  static constexpr int32_t DefaultMaxManagers = 4096;

  explicit TWYVSchemaObjectManagers(TWYVLocalDatabaseServices* OwnerDatabaseManager, int32_t MaxManagers);
  // Frees every registered manager (without closing it again).
  virtual ~TWYVSchemaObjectManagers();
  TWYVSchemaObjectManagers(const TWYVSchemaObjectManagers&) = delete;
  TWYVSchemaObjectManagers& operator=(const TWYVSchemaObjectManagers&) = delete;

  TWYVLocalDatabaseServices* DatabaseManager() const noexcept { return FDatabaseManager; }
  int32_t Count() const noexcept { return FManagers.Count(); }

  // The manager registered under the object's handle, or a new one
  // (CreateManager) under the lowest free handle, which the object keeps.
  // The handle table's capacity error when the registry is full.
  TWYVSchemaObjectManager* Get(TWYVPrivilegedConfigObject* SchemaObject);
  // Get, LockObject(LockType), Open(true); a manager inside its own Open
  // only opens again, without a lock. A failed open gives the lock back;
  // on any failure a manager nobody uses is removed. Answers the manager.
  TWYVSchemaObjectManager* Open(TWYVPrivilegedConfigObject* SchemaObject, TWYVLockType LockType);
  // Clears the object's handle; a manager registered under it leaves the
  // table, is force-closed and freed.
  void Remove(TWYVPrivilegedConfigObject* SchemaObject);
  // Close(false, true, true) of every manager with use count 0.
  void CloseAllUnused();
  // Every manager: KeepOpen cleared, then Close(false, true, true). Every
  // manager is closed; the first failure is raised afterwards.
  void CloseAll();
  // Every manager that is not open: its object's handle cleared, removed,
  // force-closed and freed.
  void RemoveAllUnused();
  // The next manager after Handle in handle order (start with 0); false at
  // the end.
  bool NextManager(int32_t& Handle, TWYVSchemaObjectManager*& Manager) const;

 protected:
  virtual std::unique_ptr<TWYVSchemaObjectManager> CreateManager(TWYVPrivilegedConfigObject* SchemaObject);

 private:
  void Unregister(TWYVSchemaObjectManager* Manager) noexcept;

  TWYVLocalDatabaseServices* FDatabaseManager;
  TWYVHandleObjects FManagers;
};

// Tables (query result tables among them), views and routines.
class TWYVTableManagers : public TWYVSchemaObjectManagers {
 public:
  explicit TWYVTableManagers(TWYVLocalDatabaseServices* OwnerDatabaseManager)
      : TWYVSchemaObjectManagers(OwnerDatabaseManager, DefaultMaxManagers) {}
};

class TWYVViewManagers : public TWYVSchemaObjectManagers {
 public:
  explicit TWYVViewManagers(TWYVLocalDatabaseServices* OwnerDatabaseManager)
      : TWYVSchemaObjectManagers(OwnerDatabaseManager, DefaultMaxManagers) {}
};

class TWYVRoutineManagers : public TWYVSchemaObjectManagers {
 public:
  explicit TWYVRoutineManagers(TWYVLocalDatabaseServices* OwnerDatabaseManager)
      : TWYVSchemaObjectManagers(OwnerDatabaseManager, DefaultMaxManagers) {}
};

}  // namespace wyv
