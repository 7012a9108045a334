// Constraints of a base table and the list that holds them: a primary key,
// foreign key, unique key or check condition, with the error code and
// message its violation raises. Keys name their columns, the index that
// enforces them and the foreign keys of other tables that reference them;
// a foreign key names the referenced table, its columns and key, with the
// referential actions (only No Action and Restrict are accepted); a check
// constraint holds its condition's text. The list allows one primary key:
// any two primary keys are duplicates (400) and the same object in a
// difference.
//
// Check conditions are held as text (compared through the compiled
// expression: names and keywords without case, string literals exactly)
// until they are bound to the catalog.
//
// Stored record of a constraint (after the base record; the member lists
// are described in wyvconstraintparts.h):
//   #  field                                              written when
//   1  Int32 ConstraintType                                always
//   2  constraint columns (list), Int32 EnforcingIndexID,
//      source constraints (list)                           types 1 and 3
//   3  constraint columns (list), Int32 EnforcingIndexID,
//      Int32 TargetTableID, target columns (list),
//      Int32 TargetTableConstraintID, Int32 UpdateAction,
//      Int32 DeleteAction                                  type 2
//   4  string check condition                              type 4
//   5  Int32 ErrorCode, string ErrorMessage                version 2.04 and
//                                                          later
// CRC mode: the same with every base record and list in its CRC form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/schema/wyvalterstate.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnhooks.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/sql/wyvcompiledexpr.h"

namespace wyv {

class TWYVConstraints;
class TWYVIndex;

// Constraint types.
inline constexpr int32_t WYV_CONSTRAINT_PRIMARY_KEY = 1;
inline constexpr int32_t WYV_CONSTRAINT_FOREIGN_KEY = 2;
inline constexpr int32_t WYV_CONSTRAINT_UNIQUE = 3;
inline constexpr int32_t WYV_CONSTRAINT_CHECK = 4;
// Referential actions; only No Action and Restrict are accepted.
inline constexpr int32_t WYV_ACTION_NO_ACTION = 0;
inline constexpr int32_t WYV_ACTION_CASCADE = 1;
inline constexpr int32_t WYV_ACTION_SET_NULL = 2;
inline constexpr int32_t WYV_ACTION_SET_DEFAULT = 3;
inline constexpr int32_t WYV_ACTION_RESTRICT = 4;
// The first catalog version that stores error codes of constraints and
// RoutineVersion of triggers.
inline constexpr int64_t WYV_CONSTRAINT_ERROR_CODE_VERSION_RAW = 20400;

// The check condition of a constraint; reports what it reads to the
// constraint while it compiles.
class TWYVCheckExpr : public TWYVCatalogExpr {
 public:
  // Bound to the constraint's catalog; names resolve in its table.
  explicit TWYVCheckExpr(TWYVConstraint* ParentConstraint);
  ~TWYVCheckExpr() override;
  TWYVConstraint* Parent() const noexcept { return FConstraint; }
  // The constraint's table.
  TWYVVirtualTable* GetParentTable() override;
  // The constraint's name, a blank and "check constraint expression".
  std::u16string GetTypeName() const override;
  void ColumnReferenced(TWYVExprToken* Token) override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

 private:
  TWYVConstraint* FConstraint = nullptr;
};

class TWYVConstraint : public TWYVCatalogObject, public TWYVColumnDependent {
 public:
  using TWYVCatalogObject::TWYVCatalogObject;
  ~TWYVConstraint() override;

  TWYVConstraints* OwnerList() const;
  TWYVTableDefinitionOwner* OwnerTable() const;

  // --- Type and parts -------------------------------------------------------
  int32_t ConstraintType() const noexcept { return FConstraintType; }
  // A change stores the type, makes the parts it needs (those of other
  // types stay until Load or Assign) and marks the constraint modified.
  void SetConstraintType(int32_t Value);
  // "primary key constraint" ... "check constraint"; empty for others.
  std::u16string ConstraintTypeName() const;
  TWYVConstraintColumns* ConstraintColumns() const noexcept { return FConstraintColumns.get(); }
  TWYVTargetTableColumns* TargetTableColumns() const noexcept { return FTargetTableColumns.get(); }
  TWYVSourceConstraints* SourceConstraints() const noexcept { return FSourceConstraints.get(); }
  TWYVCheckExpr* CheckExpr() const noexcept { return FCheckExpr.get(); }
  TWYVSelectedColumns* ReferencedCheckColumns() const noexcept { return FReferencedCheckColumns.get(); }
  TWYVSelectedConfigObjects* ReferencedCheckFunctions() const noexcept { return FReferencedCheckFunctions.get(); }
  // The check condition's text (empty without one); setting it on a
  // constraint without a condition does nothing.
  std::u16string CheckExpression() const;
  void SetCheckExpression(std::u16string_view Value);

  // --- References (kept and stored by ID; modified when the ID changed) -----
  int32_t EnforcingIndexID() const noexcept { return FEnforcingIndexID; }
  bool EnforcingIndexSet() const noexcept { return FEnforcingIndexID != 0; }
  // Among the table's indexes (401 when absent).
  TWYVIndex* GetEnforcingIndex();
  void SetEnforcingIndex(TWYVIndex* Value);
  int32_t TargetTableID() const noexcept { return FTargetTableID; }
  // Among the tables of the table's schema; the schema's temporary table of
  // that ID while the table is maintained (401 when absent).
  TWYVTableDefinitionOwner* GetTargetTable();
  // TemporaryTableError when exactly one of the two tables is temporary
  // for the session and that one is not in maintenance.
  void SetTargetTable(TWYVTableDefinitionOwner* Value);
  void SetTargetTableIDIfUnset(int32_t Value);
  int32_t TargetTableConstraintID() const noexcept { return FTargetTableConstraintID; }
  // Among the target table's constraints (401 when absent).
  TWYVConstraint* GetTargetTableConstraint();
  void SetTargetTableConstraint(TWYVConstraint* Value);
  // The table that owns this constraint's list, as a table.
  TWYVTableDefinitionOwner* TargetSchemaTable() const { return OwnerTable(); }

  // Store a differing value and mark the constraint modified.
  int32_t UpdateAction() const noexcept { return FUpdateAction; }
  void SetUpdateAction(int32_t Value);
  int32_t DeleteAction() const noexcept { return FDeleteAction; }
  void SetDeleteAction(int32_t Value);
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const std::u16string& ErrorMessage() const noexcept { return FErrorMessage; }
  void SetErrorMessage(std::u16string_view Value);
  bool Altered() const noexcept { return FAltered; }

  // Removes and frees the source-constraint entry of ForeignKey (401 of the
  // source-constraint list when there is none).
  void RemoveSourceConstraint(TWYVConstraint* ForeignKey);
  // 100 "You cannot alter the constraint type" when the type would change.
  void CheckConstraintTypeAlter(int32_t NewConstraintType);
  // "No Action" ... "Restrict"; empty for another value.
  static std::u16string GetCreateActionName(int32_t Action);
  // "Primary Key", "Foreign Key", "Unique", "Check"; empty for another.
  std::u16string GetCreateConstraintTypeName() const;
  TWYVAlterStates GetAlterState(TWYVConstraint* OldConstraint);
  std::u16string GetDefinitionSQL(bool IncludeDescription);
  std::u16string GetAlterSQL() override { return FAlterSQL; }

  // --- Hooks of the check condition -------------------------------------------
  void CheckExprColumnReferenced(TWYVExprToken* Token);
  void CheckExprFunctionReferenced(TWYVExprToken* Token);
  void CheckExprCompiled();
  void CheckExprDecompiled();

  [[noreturn]] virtual void InvalidConstraintTypeError();
  [[noreturn]] virtual void InvalidActionError();
  [[noreturn]] virtual void TemporaryTableError();

  // --- TWYVColumnDependent ---------------------------------------------------------
  bool IsColumnConstraint() override { return true; }
  int32_t ColumnDependentType() override { return FConstraintType; }
  void SetAltered(bool Value) override { FAltered = Value; }
  void ResetCollation(TWYVColumn&) override {}

  // --- TWYVConfigObject -----------------------------------------------------------
  void SetHidden(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() override { return u"constraint"; }
  void ResetReferences() override;
  void FindDependencies() override;
  TWYVConfigObject* GetDependencyParentObject() override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  // Same type and both primary keys, or the same name.
  bool Same(TWYVConfigObject* ObjectToCompare) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 private:
  bool IsKey() const noexcept {
    return FConstraintType == WYV_CONSTRAINT_PRIMARY_KEY || FConstraintType == WYV_CONSTRAINT_UNIQUE;
  }
  Currency RecordVersion();
  void MarkModified() { SetModified(true); }
  // Make or free the parts of one kind.
  void CreateKeyParts();
  void CreateForeignKeyParts();
  void CreateCheckParts();
  void FreeKeyParts();
  void FreeForeignKeyParts();
  void FreeCheckParts();
  // Frees every part the current type does not use and makes those it does.
  void SetupParts();
  std::u16string TargetTableName();
  std::u16string DescriptionClause(TWYVConstraint& NewConstraint);

  int32_t FConstraintType = 0;
  std::unique_ptr<TWYVConstraintColumns> FConstraintColumns;
  TWYVIndex* FEnforcingIndex = nullptr;
  int32_t FEnforcingIndexID = 0;
  TWYVTableDefinitionOwner* FTargetTable = nullptr;
  int32_t FTargetTableID = 0;
  std::unique_ptr<TWYVTargetTableColumns> FTargetTableColumns;
  TWYVConstraint* FTargetTableConstraint = nullptr;
  int32_t FTargetTableConstraintID = 0;
  std::unique_ptr<TWYVSourceConstraints> FSourceConstraints;
  int32_t FUpdateAction = WYV_ACTION_NO_ACTION;
  int32_t FDeleteAction = WYV_ACTION_NO_ACTION;
  std::unique_ptr<TWYVCheckExpr> FCheckExpr;
  std::unique_ptr<TWYVSelectedColumns> FReferencedCheckColumns;
  std::unique_ptr<TWYVSelectedConfigObjects> FReferencedCheckFunctions;
  int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  bool FAltered = false;
  std::u16string FAlterSQL;
};

class TWYVConstraints : public TWYVCatalogObjects {
 public:
  TWYVConstraints(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVConstraint* GetConstraint(int32_t Index) const { return static_cast<TWYVConstraint*>(Objects(Index)); }

  std::u16string GetTypeName() override { return u"constraint"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  // The same name, or both primary keys.
  bool IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member) override;
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
