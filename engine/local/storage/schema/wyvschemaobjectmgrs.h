// The registries of schema-object managers of one open database: the
// database manager owns three (tables, views, routines), each a handle
// table of up to 4,096 managers that it owns. A schema object remembers
// its manager's handle (ManagerHandle), so Get finds the manager again; a
// handle that no longer names a registered manager gets a new one.
//
// The table, view and routine managers come from each registry's
// CreateManager, which uses the factory that the database manager sets
// (the managers live in layers above this one); without a factory a
// registry makes the protocol's base manager. The table registry has a
// second factory for the tables that hold a query's result set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/local/storage/schema/wyvschemaobjectmgr.h"

namespace wyv {

class TWYVLocalDatabaseServices;
class TWYVPrivilegedConfigObject;

// Makes the manager of one object for the owning database manager.
using TWYVSchemaObjectManagerFactory = std::function<std::unique_ptr<TWYVSchemaObjectManager>(
    TWYVLocalDatabaseServices* OwnerDatabaseManager, TWYVPrivilegedConfigObject* SchemaObject)>;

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
  // Every manager with use count 0 is closed, not forced, with its
  // referenced objects, and unlocked.
  void CloseAllUnused();
  // Every manager: KeepOpen cleared, then closed as CloseAllUnused closes.
  // Every manager is closed; the first failure is raised afterwards.
  void CloseAll();
  // Every manager that is not open: its object's handle cleared, removed,
  // force-closed and freed.
  void RemoveAllUnused();
  // The next manager after Handle in handle order (start with 0); false at
  // the end.
  bool NextManager(int32_t& Handle, TWYVSchemaObjectManager*& Manager) const;
  // The factory of the managers made from now on (empty: base managers).
  void SetManagerFactory(TWYVSchemaObjectManagerFactory Factory) { FFactory = std::move(Factory); }

 protected:
  // The factory's manager, or a base manager without one.
  virtual std::unique_ptr<TWYVSchemaObjectManager> CreateManager(TWYVPrivilegedConfigObject* SchemaObject);

 private:
  void Unregister(TWYVSchemaObjectManager* Manager) noexcept;

  TWYVLocalDatabaseServices* FDatabaseManager;
  TWYVSchemaObjectManagerFactory FFactory;
  TWYVHandleObjects FManagers;
};

// Tables (query result tables among them), views and routines.
class TWYVTableManagers : public TWYVSchemaObjectManagers {
 public:
  explicit TWYVTableManagers(TWYVLocalDatabaseServices* OwnerDatabaseManager)
      : TWYVSchemaObjectManagers(OwnerDatabaseManager, DefaultMaxManagers) {}
  // The factory of the managers of base tables that hold a query's result
  // set (ResultSet); the other tables take the registry's own factory.
  void SetQueryResultManagerFactory(TWYVSchemaObjectManagerFactory Factory) {
    FQueryResultFactory = std::move(Factory);
  }

  // Transactions over every registered table manager, in handle order
  // (wyvtablemanagers.cpp). StartTransaction (True) on each; a failure
  // rolls back those started and is passed on.
  void StartTransaction();
  // One journalled write of every file of every table in the transaction:
  // all tables or none, after a crash too. A failure before the journal's
  // commit mark changes nothing (the transaction stays, to be rolled
  // back); after it the transaction counts as committed, its tables stay
  // flagged until the journal is replayed, and the failure is passed on.
  void Commit(bool FlushAfterCommit);
  // Rollback on each; every table is rolled back, the first failure raised.
  void Rollback();

 protected:
  std::unique_ptr<TWYVSchemaObjectManager> CreateManager(TWYVPrivilegedConfigObject* SchemaObject) override;

 private:
  TWYVSchemaObjectManagerFactory FQueryResultFactory;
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
