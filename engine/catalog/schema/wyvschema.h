// Schemas: the containers of a database's tables, views, procedures and
// functions. Every catalog holds the system schema "Information" and the
// schema "Default", which holds every user object. Besides its stored lists
// a schema keeps session-only objects (temporary tables and views), two
// combined lists that do not own their members (all tables and views; all
// routines) for lock slots and look-ups, the tables of the current batch and
// transaction, and a selection and a difference for its SQL scripts.
//
// Stored record (CRC mode passes on to every part):
//   1  the privileged object's record (wyvprivilegedobject.h)
//   2  the tables list       (Int32 count of non-system members, records)
//   3  the views list
//   4  the procedures list
//   5  the functions list
// Temporary, reference and combined lists are never stored.
//
// Tables and views share the lock slots 1 .. 4,096 of the lock file, but the
// schema holds at most 4,095 of them: a table or view that would be the
// 4,096th is refused before it is added (405), as is a routine beyond the
// 4,096 routine slots. A stored body that holds more is refused when its
// combined list is rebuilt.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/config/wyvobjectsdiff.h"
#include "engine/catalog/schema/wyvprivilegedcatalogobject.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschemahooks.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/catalog/schema/wyvview.h"

namespace wyv {

class TWYVSchema;

// The schema's objects in dependency order, for scripts.
class TWYVSchemaObjects : public TWYVSelectedConfigObjects {
 public:
  TWYVSchemaObjects(TWYVConfigObject* OwnerConfig, TWYVSchema* OwnerSchema)
      : TWYVSelectedConfigObjects(OwnerConfig), FSchema(OwnerSchema) {}
  TWYVSchema* Schema() const noexcept { return FSchema; }
  // The schema's tables, views, functions and procedures, in that order.
  void SelectObjects() override;
  // A new, unadded table, view, procedure or function of this selection's
  // schema, owned by the source's owner; null for any other kind.
  std::unique_ptr<TWYVConfigObject> CreateCopy(TWYVConfigObject* SourceObject) override;
  const TWYVInfoTable* GetInfoTable() override;

 private:
  TWYVSchema* FSchema;
};

// The steps from one schema to another.
class TWYVSchemaDifference : public TWYVConfigObjectsDifference {
 public:
  using TWYVConfigObjectsDifference::TWYVConfigObjectsDifference;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVSchema : public TWYVPrivilegedCatalogObject, public TWYVSchemaTablesOwner {
 public:
  TWYVSchema(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog);
  TWYVSchema(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog) : TWYVSchema(OwnerConfig, nullptr, OwnerCatalog) {}
  ~TWYVSchema() override;

  // Every list is made at its first use, as the schema's constructor made
  // it before: with the schema's configuration and catalog, the schema as
  // parent (not of the selection and the difference), the temporary lists
  // marked Temporary, and a stored list with the system, temporary and
  // session flags the schema last passed to its stored lists. An idle
  // session never pays for them. The schema's own walks (stored record,
  // flags, copies, comparison, look-ups, locks, memory, destruction) see a
  // list not yet made as an empty one and leave it unmade.
  TWYVReferencedTables* BatchTables() const;
  TWYVReferencedTables* TransactionTables() const;
  TWYVViews* Views() const;
  TWYVTemporaryViews* TemporaryViews() const;
  TWYVVirtualTables* VirtualTables() const;
  TWYVProcedures* Procedures() const;
  TWYVFunctions* Functions() const;
  TWYVRoutines* Routines() const;
  TWYVSchemaObjects* SchemaObjects() const;
  TWYVSchemaDifference* SchemaDifference() const;

  // The tables, views, procedures and functions lists made so far, in that
  // order (a list not yet made holds nothing to walk).
  std::vector<TWYVConfigObject*> MadeStoredLists() const;

  // The tables, then the views, in list order; 405 when they number 4,096
  // or more.
  void RefreshVirtualTables();
  // The functions, then the procedures; 405 above 4,096.
  void RefreshRoutines();
  // 405 of the combined list when the routines already number 4,096:
  // nothing may be added.
  void CheckRoutineRoom();
  // 400 of Asking when the other routine list holds a member named as
  // NewObject.
  void CheckRoutineDuplicate(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject);

  // --- TWYVSchemaTablesOwner ----------------------------------------------
  void CheckDuplicateInOtherLists(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject) override;
  void RebuildVirtualTables() override { RefreshVirtualTables(); }
  TWYVBaseTables* Tables() override;
  // Made at first use, marked Temporary.
  TWYVTemporaryTables* TemporaryTables() override;
  // 405 of the combined list when the tables and views already number
  // 4,095: nothing may be added.
  void CheckVirtualTableRoom(TWYVConfigObjects* Asking) override;

  // --- TWYVConfigObject ---------------------------------------------------
  // The flag, then the tables, views, procedures and functions lists (and
  // the lists made later).
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() override { return u"schema"; }
  void ResetReferences() override;
  void Reset() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  void Decompile() override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;

  // --- TWYVLockableConfigObject / TWYVPrivilegedConfigObject ---------------
  // The schema's own lock, then for ltWrite and ltTransaction each table of
  // the transaction in list order; Unlock the other way round.
  void Lock(TWYVLockType LockType) override;
  void Unlock(TWYVLockType LockType) override;
  void IncTransactionLockCount() override;
  void DecTransactionLockCount() override;
  void StartTransaction() override;
  void EndTransaction() override;

 private:
  friend class TWYVSchemaObjects;

  // Tables, views, procedures, functions; null for a list not yet made.
  std::array<TWYVConfigObjects*, 4> StoredLists() const;
  // The stored list at Index of StoredLists, made first when it is not yet.
  TWYVConfigObjects* MakeStoredListAt(size_t Index);
  // The list in Slot, made first when it is not yet: with the schema's
  // configuration and catalog and the schema as parent, and Temporary
  // when asked.
  template <typename TList>
  TList* MakeList(std::unique_ptr<TList>& Slot, bool Temporary = false) const;
  // MakeList with the flags the schema last passed to its stored lists.
  template <typename TList>
  TList* MakeStoredList(std::unique_ptr<TList>& Slot) const;

  // The flags the schema last passed to its stored lists.
  bool FStoredListsSystemObject = false;
  bool FStoredListsTemporary = false;
  bool FStoredListsTemporaryForSession = false;
  // Made at first use (mutable: the const accessors make them).
  mutable std::unique_ptr<TWYVVirtualTables> FVirtualTables;
  mutable std::unique_ptr<TWYVBaseTables> FTables;
  mutable std::unique_ptr<TWYVTemporaryTables> FTemporaryTables;
  mutable std::unique_ptr<TWYVReferencedTables> FBatchTables;
  mutable std::unique_ptr<TWYVReferencedTables> FTransactionTables;
  mutable std::unique_ptr<TWYVViews> FViews;
  mutable std::unique_ptr<TWYVTemporaryViews> FTemporaryViews;
  mutable std::unique_ptr<TWYVRoutines> FRoutines;
  mutable std::unique_ptr<TWYVProcedures> FProcedures;
  mutable std::unique_ptr<TWYVFunctions> FFunctions;
  mutable std::unique_ptr<TWYVSchemaObjects> FSchemaObjects;
  mutable std::unique_ptr<TWYVSchemaDifference> FSchemaDifference;
};

// The catalog's schemas, with the information table "Schema".
class TWYVSchemas : public TWYVPrivilegedCatalogObjects {
 public:
  TWYVSchemas(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVSchema* GetSchema(int32_t Index) const { return static_cast<TWYVSchema*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"schema"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* OwnerUser) override;
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
