// The common part of base tables and views: the column, index and trigger
// lists, the hidden row identifier column, the lock slot that places the
// object's ranges in the database lock file (wyvtablelocks.h), and the
// flags the database manager sets while it maintains, backs up or caches a
// table (in memory only). Also a schema's combined list of tables and
// views, a view's selection of the tables and views its query names, and
// the privileges of a table.
//
// Stored record, after the schema object's record (wyvschemaobject.h):
//   the columns list, the indexes list,
//   the triggers list       (read above body version 1.02),
//   Int32 LockSlot          (1 .. 4,096; anything else refused, 100)
// Checksum form: the schema object's, the columns', then the indexes'
// (a maintenance copy writes an Int32 count and only the indexes that
// count: plain and text indexes that are not system objects, and key
// indexes with an owner constraint). Triggers and the lock slot never
// change a checksum.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/schema/wyvschemaobject.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/catalog/schema/wyvtrigger.h"

namespace wyv {

// Above this body version the virtual table record holds the triggers.
inline constexpr int64_t WYV_TABLE_TRIGGERS_VERSION_RAW = 10200;

class TWYVVirtualTable : public TWYVPrivilegedSchemaObject, public TWYVTableDefinitionOwner {
 public:
  TWYVVirtualTable(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog);
  TWYVVirtualTable(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);
  ~TWYVVirtualTable() override;

  TWYVColumns* Columns() const noexcept { return FColumns.get(); }
  TWYVIndexes* Indexes() const noexcept { return FIndexes.get(); }
  TWYVTriggers* Triggers() const noexcept { return FTriggers.get(); }

  // Appends the hidden Integer column "__RowID" (column 0 when the list is
  // empty, as every caller has it).
  void CreateSystemColumns();

  int32_t LockSlot() const noexcept { return FLockSlot; }
  // Stores a different value and marks the object modified.
  void SetLockSlot(int32_t Value);
  bool Maintenance() const noexcept { return FMaintenance; }
  void SetMaintenance(bool Value) noexcept { FMaintenance = Value; }
  bool TemporaryMaintenance() const noexcept { return FTemporaryMaintenance; }
  void SetTemporaryMaintenance(bool Value) noexcept { FTemporaryMaintenance = Value; }
  bool Maintaining() const noexcept { return FMaintaining; }
  void SetMaintaining(bool Value) noexcept { FMaintaining = Value; }
  bool BatchOperation() const noexcept { return FBatchOperation; }
  void SetBatchOperation(bool Value) noexcept { FBatchOperation = Value; }
  bool LoadingCache() const noexcept { return FLoadingCache; }
  void SetLoadingCache(bool Value) noexcept { FLoadingCache = Value; }
  bool Cached() const noexcept { return FCached; }
  void SetCached(bool Value) noexcept { FCached = Value; }

  // Called before an index is made on the object; a table allows it.
  virtual void CheckIndexable() {}

  // --- TWYVTableDefinitionOwner (a view: no constraints, not a base table)
  TWYVConfigObject* DefinitionObject() override { return this; }
  TWYVColumns* DefinitionColumns() override { return FColumns.get(); }
  TWYVIndexes* DefinitionIndexes() override { return FIndexes.get(); }
  TWYVConstraints* DefinitionConstraints() override { return nullptr; }
  bool IsBaseTable() override { return false; }
  // The character set's default page size.
  int32_t IndexPageSize() override;
  bool InMaintenance() override { return FMaintenance || FMaintaining; }
  TWYVConfigObjects* SchemaTables() override { return nullptr; }
  TWYVConfigObjects* SchemaTemporaryTables() override { return nullptr; }

  // --- TWYVConfigObject ---------------------------------------------------
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  // A maintenance copy's generated name is not tested as an identifier.
  bool GetNameValidation() override { return !FMaintenance; }
  std::u16string GetTypeName() override { return u"table or view"; }
  // The default schema's tables and views register their references.
  void FindDependencies() override;
  void AlterReferences(std::u16string_view NewName) override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void DropReference(TWYVConfigObject* SourceObject) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly) override;
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;

 protected:
  TWYVVirtualTable(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog,
                   std::unique_ptr<TWYVPrivileges> PrivilegesToUse);
  // Reads the part of the record the lists hold.
  void LoadLists(TWYVMemoryStream& Stream);
  void SaveLists(TWYVMemoryStream& Stream, bool CRCOnly);

  std::unique_ptr<TWYVColumns> FColumns;
  std::unique_ptr<TWYVIndexes> FIndexes;
  std::unique_ptr<TWYVTriggers> FTriggers;
  int32_t FLockSlot = 0;
  bool FMaintenance = false;
  bool FTemporaryMaintenance = false;
  bool FMaintaining = false;
  bool FBatchOperation = false;
  bool FLoadingCache = false;
  bool FCached = false;

 private:
  void CreateLists();
  // The checksum form of the indexes of a maintenance copy.
  void SaveCountedIndexes(TWYVMemoryStream& Stream);
};

// A schema's tables and views together; it does not own them.
class TWYVVirtualTables : public TWYVPrivilegedCatalogObjects {
 public:
  static constexpr int32_t MaxVirtualTables = 4096;
  TWYVVirtualTables(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TWYVVirtualTable* GetVirtualTable(int32_t Index) const { return static_cast<TWYVVirtualTable*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"table or view"; }
  int32_t GetMaxCount() override { return MaxVirtualTables; }
};

// The tables and views a view's query names (not owned).
class TWYVReferencedVirtualTables : public TWYVSelectedConfigObjects {
 public:
  using TWYVSelectedConfigObjects::TWYVSelectedConfigObjects;
  TWYVVirtualTable* GetVirtualTable(int32_t Index) const { return static_cast<TWYVVirtualTable*>(Objects(Index)); }
};

// The grants on a base table, with the information table "TablePrivileges".
class TWYVTablePrivileges : public TWYVPrivileges {
 public:
  using TWYVPrivileges::TWYVPrivileges;
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
