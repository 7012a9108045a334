// A stored table as the catalog describes it: on top of the virtual table
// the constraints, the checksum that ties the catalog to the table files,
// the page, block and buffer sizes of the rows, index, BLOB and
// published-updates files, encryption, the publishing state, the batch and
// ALTER TABLE bookkeeping, and its CREATE, ALTER and DROP TABLE text. Also
// the schema's lists of tables and of session-temporary tables, and the
// non-owning list through which a table reaches the tables its referential
// checks involve. Information tables are base tables made on demand
// (CompleteDynamicCreation, ApplyInfoTable).
//
// Stored record, after the virtual table's record (wyvvirtualtable.h);
// little-endian; gates are the catalog's body version:
//   #  field                                              read when
//   1  UInt32 CheckSum                                    always
//   2  Currency UserVersion                               below 2.04 only
//   3  Boolean Encrypted, Int32 RowsetRowSize,
//      Int32 IndexPageSize, Int32 BlobBlockSize           always
//   4  Int32 PublishBlockSize                             2.00 on
//   5  the constraints list                               always
//   6  the triggers list                                  below 1.03 only
//   7  Int32 MaxRowBufferSize, MaxIndexBufferSize,
//      MaxBlobBufferSize                                  above 1.04
//   8  Int32 MaxPublishBufferSize, Int32 PublishCompression,
//      Boolean IsPublished, Int64 PublishedOn,
//      string PublishID                                   2.00 on
//   9  Int32 PublishType                                  2.04 on
// Save writes the current form: 1, 3, 4, 5, 7, 8, 9.
//
// Checksum form: the virtual table's checksum form, then Boolean Encrypted,
// Int32 RowsetRowSize, IndexPageSize, BlobBlockSize, PublishBlockSize,
// PublishCompression, Boolean IsPublished. Constraints, triggers, buffer
// budgets, the publication's stamp, ID and type and the lock slot leave the
// checksum alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvalterstate.h"
#include "engine/catalog/schema/wyvcolumnhooks.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/sql/wyvinfotable.h"
#include "engine/catalog/config/wyvobjectsdiff.h"
#include "engine/catalog/schema/wyvvirtualtable.h"

namespace wyv {

class TWYVBaseTable;
class TWYVReferencedTables;
class TWYVSchemaTablesOwner;
class TWYVSelectedColumns;

// Body versions that gate fields of the base table record.
inline constexpr int64_t WYV_TABLE_PUBLISH_VERSION_RAW = 20000;       // 4 and 8 from here on
inline constexpr int64_t WYV_TABLE_OLD_TRIGGERS_VERSION_RAW = 10300;  // 6 below this
inline constexpr int64_t WYV_TABLE_BUFFER_SIZES_VERSION_RAW = 10400;  // 7 above this
inline constexpr int64_t WYV_TABLE_PUBLISH_TYPE_VERSION_RAW = 20400;  // 9 (and no 2) from here on

// Defaults and smallest values of the per-session buffer budgets.
inline constexpr int32_t DefaultMaxRowBufferSize = 32768;
inline constexpr int32_t DefaultMaxIndexBufferSize = 65536;
inline constexpr int32_t DefaultMaxBlobBufferSize = 32768;
inline constexpr int32_t DefaultMaxPublishBufferSize = 32768;
inline constexpr int32_t MinMaxRowBufferSize = 4096;
inline constexpr int32_t MinMaxIndexBufferSize = 8192;
inline constexpr int32_t MinMaxBlobBufferSize = 4096;
inline constexpr int32_t MinMaxPublishBufferSize = 4096;
inline constexpr int32_t TableSizeMultiple = 8;
inline constexpr int32_t MaxPublishCompression = 9;

// The name of the hidden primary key (constraint and index) of a table
// declared without one.
inline constexpr char16_t WYV_SYSTEM_PRIMARY_KEY_NAME[] = u"__PrimaryKey";

// Value raised to a multiple of 8 (values that cannot be raised stay).
constexpr int32_t RoundUpToTableMultiple(int32_t Value) {
  if (Value > INT32_MAX - (TableSizeMultiple - 1)) return Value;
  const int32_t rest = Value % TableSizeMultiple;
  return rest > 0 ? Value + (TableSizeMultiple - rest) : Value;
}

// A table's parts as a selection for DDL scripts.
class TWYVBaseTableObjects : public TWYVSelectedConfigObjects {
 public:
  TWYVBaseTableObjects(TWYVConfigObject* OwnerConfig, TWYVBaseTable* OwnerTable);
  // The columns, constraints, indexes and triggers that are not hidden.
  void SelectObjects() override;
  // An empty object from the table's list of SourceObject's kind.
  std::unique_ptr<TWYVConfigObject> CreateCopy(TWYVConfigObject* SourceObject) override;

 private:
  TWYVBaseTable* FTable;
};

class TWYVBaseTableDifference : public TWYVConfigObjectsDifference {
 public:
  using TWYVConfigObjectsDifference::TWYVConfigObjectsDifference;
};

class TWYVBaseTable : public TWYVVirtualTable, public TWYVColumnsOwner {
 public:
  TWYVBaseTable(TWYVConfigObject* OwnerConfig, TWYVUser* OwnerUser, TWYVCatalog* OwnerCatalog);
  TWYVBaseTable(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);
  ~TWYVBaseTable() override;

  uint32_t CheckSum() const noexcept { return FCheckSum; }
  // CheckSum := the CRC-32 of the checksum form; marked modified.
  void SetCheckSum();
  // Stores NewCheckSum (a maintenance copy takes its table's); modified.
  void AssignCheckSum(uint32_t NewCheckSum);

  // --- Sizes: setters do nothing for an equal value, else adjust, store and
  // mark the table modified.
  bool Encrypted() const noexcept { return FEncrypted; }
  void SetEncrypted(bool Value);
  int32_t RowsetRowSize() const noexcept { return FRowsetRowSize; }
  // The two fields themselves, for a reader that follows every change
  // without asking (the rows file's runs).
  const bool* EncryptedField() const noexcept { return &FEncrypted; }
  const int32_t* RowsetRowSizeField() const noexcept { return &FRowsetRowSize; }
  void SetRowsetRowSize(int32_t Value);  // raised to a multiple of 8
  void SetIndexPageSize(int32_t Value);  // raised to a multiple of 8
  int32_t BlobBlockSize() const noexcept { return FBlobBlockSize; }
  void SetBlobBlockSize(int32_t Value);  // raised to a multiple of 8
  int32_t PublishBlockSize() const noexcept { return FPublishBlockSize; }
  void SetPublishBlockSize(int32_t Value);  // raised to a multiple of 8
  int32_t MaxRowBufferSize() const noexcept { return FMaxRowBufferSize; }
  void SetMaxRowBufferSize(int32_t Value);  // at least 4,096
  int32_t MaxIndexBufferSize() const noexcept { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(int32_t Value);  // at least 8,192
  int32_t MaxBlobBufferSize() const noexcept { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(int32_t Value);  // at least 4,096
  int32_t MaxPublishBufferSize() const noexcept { return FMaxPublishBufferSize; }
  void SetMaxPublishBufferSize(int32_t Value);  // at least 4,096
  int32_t PublishCompression() const noexcept { return FPublishCompression; }
  void SetPublishCompression(int32_t Value);
  int32_t PublishType() const noexcept { return FPublishType; }
  void SetPublishType(int32_t Value);

  // --- Publishing
  bool IsPublished() const noexcept { return FPublished; }
  // On: PublishedOn := the configuration's current timestamp, PublishID := a
  // new GUID text; off: 0 and empty. Marked modified.
  void SetIsPublished(bool Value);
  int64_t PublishedOn() const noexcept { return FPublishedOn; }
  const std::u16string& PublishID() const noexcept { return FPublishID; }
  // A published table gets a new GUID text (modified).
  void ResetPublishID();

  // --- Bookkeeping of batches and ALTER TABLE (memory only)
  int64_t BatchOffset() const noexcept { return FBatchOffset; }
  void SetBatchOffset(int64_t Value) noexcept { FBatchOffset = Value; }
  int64_t BatchSize() const noexcept { return FBatchSize; }
  void SetBatchSize(int64_t Value) noexcept { FBatchSize = Value; }
  int64_t BatchPos() const noexcept { return FBatchPos; }
  void SetBatchPos(int64_t Value) noexcept { FBatchPos = Value; }
  int64_t BatchTimeStamp() const noexcept { return FBatchTimeStamp; }
  void SetBatchTimeStamp(int64_t Value) noexcept { FBatchTimeStamp = Value; }
  bool DelayedConstraintCheck() const noexcept { return FDelayedConstraintCheck; }
  void SetDelayedConstraintCheck(bool Value) noexcept { FDelayedConstraintCheck = Value; }
  bool AlteringConstraint() const noexcept { return FAlteringConstraint; }
  void SetAlteringConstraint(bool Value) noexcept { FAlteringConstraint = Value; }
  TWYVAlterStates AlterState() const noexcept { return FAlterState; }
  void SetAlterState(TWYVAlterStates Value) noexcept { FAlterState = Value; }
  bool AlterBackupFiles() const noexcept { return FAlterBackupFiles; }
  void SetAlterBackupFiles(bool Value) noexcept { FAlterBackupFiles = Value; }
  bool LoadingUpdates() const noexcept { return FLoadingUpdates; }
  void SetLoadingUpdates(bool Value) noexcept { FLoadingUpdates = Value; }
  bool ResultSet() const noexcept { return FResultSet; }
  void SetResultSet(bool Value) noexcept { FResultSet = Value; }
  bool SuppressCreateWarning() const noexcept { return FSuppressCreateWarning; }
  void SetSuppressCreateWarning(bool Value) noexcept { FSuppressCreateWarning = Value; }

  // --- Information tables
  // The list whose information table this table is (set before
  // CompleteDynamicCreation); not owned.
  TWYVConfigObjects* TableLoadClass() const noexcept { return FTableLoadClass; }
  void SetTableLoadClass(TWYVConfigObjects* Value) noexcept { FTableLoadClass = Value; }
  bool TableLoaded() const noexcept { return FTableLoaded; }
  void SetTableLoaded(bool Value) noexcept { FTableLoaded = Value; }
  bool AlwaysLoadTable() const noexcept { return FAlwaysLoadTable; }
  void SetAlwaysLoadTable(bool Value) noexcept { FAlwaysLoadTable = Value; }
  bool NonCatalogTableLoad() const noexcept { return FNonCatalogTableLoad; }
  void SetNonCatalogTableLoad(bool Value) noexcept { FNonCatalogTableLoad = Value; }
  // Defines this (empty) table from a descriptor: buffer sizes, columns
  // after "__RowID", one plain index per listed column.
  void BuildFromInfoTable(const TWYVInfoTable& Table);

  // --- Selections for DDL
  TWYVBaseTableObjects* TableObjects();
  TWYVBaseTableDifference* TableDifference();

  // The table-level part of what an ALTER from OldTable to this definition
  // needs.
  TWYVAlterStates GetAlterState(TWYVBaseTable* OldTable);
  // The option clauses (each after a line break) where OtherTable differs.
  std::u16string GetAlterClauses(TWYVBaseTable* OtherTable);

  // The table's IndexPageSize grows (unmarked) to RequiredPageSize raised
  // to a multiple of the character set's default index page size.
  static void AdjustIndexPageSize(TWYVBaseTable& Table, int32_t RequiredPageSize);
  // The same for the page Index requires.
  static void AdjustIndexPageSize(TWYVBaseTable& Table, TWYVIndex& Index) {
    AdjustIndexPageSize(Table, Index.RequiredPageSize());
  }

  // "The compression %s is invalid" with the level (100).
  [[noreturn]] void PublishCompressionError();

  // --- Constraints
  TWYVConstraints* Constraints() const noexcept { return FConstraints.get(); }
  // Appends the hidden primary key "__PrimaryKey" on column 0 and, unless
  // Altering, its hidden enforcing index of the same name.
  void CreateSystemConstraint(bool Altering);
  // CreateSystemConstraint (False) when the table has no primary key.
  void CheckForPrimaryKeyConstraint();
  // Frees the hidden "__PrimaryKey" (and, unless Altering, its index);
  // false when there is none.
  bool RemoveSystemConstraint(bool Altering);
  // The first primary-key or unique constraint whose columns equal
  // TargetColumns in number, ID and data type; else NoCandidateKeyError.
  TWYVConstraint* GetConstraintForColumns(TWYVSelectedColumns& TargetColumns);
  [[noreturn]] void NoCandidateKeyError(TWYVSelectedColumns& TargetColumns);
  // Every foreign key whose target table ID is 0 refers to this table; the
  // keys it references learn this table as the source of their entries
  // whose table ID is 0.
  void AssignForeignKeyTableIDs();
  // Through its foreign keys (transitively) the table refers to
  // TableToCheck or to itself; false while already asking.
  bool DependsUponTable(TWYVBaseTable* TableToCheck);
  // The tables of this table's referential checks, sorted by lock slot
  // without duplicates; nothing when set or while running.
  void SetupConstraintTables();
  void ResetConstraintTables();
  // Every foreign key leaves its target key's source entries; the target
  // tables are flagged AlteringConstraint.
  void RemoveSourceConstraints();
  bool ConstraintTablesSet() const noexcept { return FConstraintTablesSet; }
  void SetConstraintTablesSet(bool Value) noexcept { FConstraintTablesSet = Value; }
  bool IsTargetOfForeignKey() const noexcept { return FIsTargetOfForeignKey; }
  bool HasConstraintTables() const;
  // Created on first use.
  TWYVReferencedTables* ConstraintTables();
  // The maintenance copy (the schema's temporary table of this ID); 401
  // when missing.
  TWYVBaseTable* MaintenanceCopy();

  // --- TWYVTableDefinitionOwner
  TWYVConstraints* DefinitionConstraints() override { return FConstraints.get(); }
  bool IsBaseTable() override { return true; }
  int32_t IndexPageSize() override { return FIndexPageSize; }
  TWYVConfigObjects* SchemaTables() override;
  TWYVConfigObjects* SchemaTemporaryTables() override;

  // --- TWYVColumnsOwner
  void UpdateKeyIndexCollations(TWYVColumn& Column) override;
  bool IsTemporaryView() override { return false; }

  // --- TWYVPrivilegedConfigObject
  // Privileges 0 .. 6.
  void GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;
  // Select; Insert, Update and Delete unless a system object.
  void GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;
  void CompleteDynamicCreation() override;

  // --- TWYVConfigObject
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  // "table"; "temporary table" for a (session-)temporary table that is not
  // a maintenance copy.
  std::u16string GetTypeName() override;
  void ResetReferences() override;
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  int64_t GetMemoryCount() override;
  void Compile() override;
  void Decompile() override;
  bool DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly) override;
  void Reset() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // Refuses a lock slot outside 1 .. 4,096 (100).
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetPostCreateSQL() override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetPreDropSQL() override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 protected:
  // Validate's size checks (step 4), in order.
  void CheckSizes();
  void RaiseSizeError(const char16_t* Template, int32_t Value);

  uint32_t FCheckSum = 0;
  bool FEncrypted = false;
  int32_t FRowsetRowSize = 0;
  int32_t FIndexPageSize = 0;
  int32_t FBlobBlockSize = 0;
  int32_t FPublishBlockSize = 0;
  int32_t FMaxRowBufferSize = DefaultMaxRowBufferSize;
  int32_t FMaxIndexBufferSize = DefaultMaxIndexBufferSize;
  int32_t FMaxBlobBufferSize = DefaultMaxBlobBufferSize;
  int32_t FMaxPublishBufferSize = DefaultMaxPublishBufferSize;
  int32_t FPublishCompression = 0;
  bool FPublished = false;
  int64_t FPublishedOn = 0;
  std::u16string FPublishID;
  int32_t FPublishType = 0;
  TWYVConfigObjects* FTableLoadClass = nullptr;
  bool FTableLoaded = false;
  bool FAlwaysLoadTable = false;
  bool FNonCatalogTableLoad = false;
  int64_t FBatchOffset = 0;
  int64_t FBatchSize = 0;
  int64_t FBatchPos = 0;
  int64_t FBatchTimeStamp = 0;
  bool FDelayedConstraintCheck = false;
  bool FAlteringConstraint = false;
  TWYVAlterStates FAlterState;
  bool FAlterBackupFiles = false;
  bool FLoadingUpdates = false;
  bool FResultSet = false;
  bool FSuppressCreateWarning = false;
  std::unique_ptr<TWYVBaseTableObjects> FTableObjects;
  std::unique_ptr<TWYVBaseTableDifference> FTableDifference;
  std::u16string FAlterSQL;
  std::unique_ptr<TWYVConstraints> FConstraints;
  std::unique_ptr<TWYVReferencedTables> FConstraintTables;
  bool FConstraintTablesSet = false;
  bool FProcessingConstraintTables = false;
  bool FIsTargetOfForeignKey = false;

 public:
  // --- The table's indexes, constraints and triggers as the routines above
  // use them.
  // The tables this table's foreign keys refer to (itself included when a
  // key refers to it).
  std::vector<TWYVBaseTable*> ForeignKeyTargetTables();
  // A plain index named IndexName on the named column.
  void AddInfoIndex(std::u16string_view IndexName, std::u16string_view ColumnName);

 protected:
  void SaveConstraints(TWYVMemoryStream& Stream);
  void LoadConstraints(TWYVMemoryStream& Stream);
  void LoadOldTriggers(TWYVMemoryStream& Stream);
  void ValidateConstraints();
  // {asRebuild, asRebuildIndexes, asIndexesDropped} when an index is a
  // result-set index; empty otherwise.
  TWYVAlterStates ResultSetIndexAlterState();
  std::u16string ConstraintsCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool Restricted);
  std::u16string ConstraintsDropSQL();
  // The create texts of the indexes (those not empty), then of the triggers.
  std::vector<std::u16string> DependentCreateTexts();
  // A column or constraint: its ALTER text joins the ALTER TABLE statement.
  bool JoinsAlterTable(TWYVConfigObject* Entry);

 private:
  void LoadTriggerList(TWYVMemoryStream& Stream);
  void AppendTriggerCreateTexts(std::vector<std::u16string>& Texts);
  void InitSizes();
  void SetSize(int32_t& Field, int32_t Value);
};

// A schema's tables.
class TWYVBaseTables : public TWYVPrivilegedCatalogObjects {
 public:
  TWYVBaseTables(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, bool OwnsObjects = true)
      : TWYVPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, OwnsObjects) {}
  TWYVBaseTable* GetTable(int32_t Index) const { return static_cast<TWYVBaseTable*>(Objects(Index)); }
  // ResetPublishID on every table.
  void ResetPublishIDs();

  std::u16string GetTypeName() override { return u"table"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* OwnerUser) override;
  // The list itself, then (through the schema) its temporary tables, views
  // and temporary views.
  void CheckDuplicate(TWYVConfigObject* NewObject) override;
  // The schema rebuilds its combined list.
  void ObjectsChanged() override;
  const TWYVInfoTable* GetInfoTable() override;

 protected:
  bool FCheckingDuplicates = false;
};

// A schema's session-temporary tables; changes never mark the catalog.
class TWYVTemporaryTables : public TWYVBaseTables {
 public:
  using TWYVBaseTables::TWYVBaseTables;
  std::u16string GetTypeName() override { return u"temporary table"; }
  void SetModified(bool /*Value*/) override {}
  // Nothing for a maintenance copy; else the list, then the schema's tables,
  // views and temporary views.
  void CheckDuplicate(TWYVConfigObject* NewObject) override;
  void ObjectsChanged() override {}
  const TWYVInfoTable* GetInfoTable() override;
};

// Tables reached through referential constraints, or kept for a batch or
// transaction; not owned.
class TWYVReferencedTables : public TWYVBaseTables {
 public:
  TWYVReferencedTables(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVBaseTables(OwnerConfig, OwnerCatalog, false) {}
  std::u16string GetTypeName() override { return u"referenced table"; }
  void SetModified(bool /*Value*/) override {}
  void ObjectsChanged() override {}
  void CheckDuplicate(TWYVConfigObject* /*NewObject*/) override {}
  const TWYVInfoTable* GetInfoTable() override { return nullptr; }

  void SortByLockSlot();
  void SortByID();
  // By BatchTimeStamp, then after the tables each depends on (foreign keys,
  // self-references ignored), then by ID: a strict weak ordering.
  void SortByTimeStamp();
  // After sorting: drops each entry whose ID equals the entry before it.
  void RemoveDuplicates();
};

}  // namespace wyv
