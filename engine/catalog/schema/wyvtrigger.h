// Triggers of a table or view and the list that holds them. A trigger runs
// its body before, after, instead of, or on the failure of an insert,
// update, delete or load of updates, optionally only when its WHEN
// condition holds; the body reads the row before the change as OldRow and
// the row after it as NewRow. The list sorts its triggers into twelve
// per-event lists (Before, After and Error, each for Insert, Update, Delete
// and Load) that the virtual table manager walks when it fires them.
//
// The condition and the body are held as text (compared through the
// compiled expression: names and keywords without case, string literals
// exactly) until they are bound to the catalog. Every change that marks a
// trigger modified stamps it with the catalog's version (RoutineVersion),
// so that a body written under the current version is parsed without the
// conversion of older dynamic statements.
//
// Stored record of a trigger (after the base record):
//   #  field                                              written when
//   1  Int32 ActionTime, Int32 ActionType                 always
//   2  trigger columns: list record of records holding
//      Int32 ColumnID after their base record              action type 2
//   3  string WHEN condition text                         always
//   4  string body text                                   always
//   5  Currency RoutineVersion                            always (read from
//                                                          version 2.04 on)
// CRC mode: the same with the base record and the column list in their CRC
// form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

class TWYVTableDefinitionOwner;
class TWYVTrigger;

// Action times and types.
inline constexpr int32_t WYV_TRIGGER_BEFORE = 1;
inline constexpr int32_t WYV_TRIGGER_AFTER = 2;
inline constexpr int32_t WYV_TRIGGER_ERROR = 3;
inline constexpr int32_t WYV_TRIGGER_INSTEAD_OF = 4;
inline constexpr int32_t WYV_TRIGGER_INSERT = 1;
inline constexpr int32_t WYV_TRIGGER_UPDATE = 2;
inline constexpr int32_t WYV_TRIGGER_DELETE = 3;
inline constexpr int32_t WYV_TRIGGER_ALL = 4;
inline constexpr int32_t WYV_TRIGGER_LOAD_UPDATE = 5;
// The first catalog version whose trigger records hold RoutineVersion, and
// below which a body's dynamic statements are converted when parsed.
inline constexpr int64_t WYV_TRIGGER_ROUTINE_VERSION_RAW = 20400;
// Row variables of a trigger body.
inline constexpr int32_t WYV_TRIGGER_OLD_ROW = 0;
inline constexpr int32_t WYV_TRIGGER_NEW_ROW = 1;

// The WHEN condition and the body: texts that report to their trigger.
class TWYVTriggerText : public TWYVCatalogExpr {
 public:
  // Bound to the trigger's catalog; names resolve in the trigger's table.
  TWYVTriggerText(TWYVTrigger* ParentTrigger, bool IsBody);
  ~TWYVTriggerText() override;
  TWYVTrigger* Parent() const noexcept { return FTrigger; }
  // The body is read as a trigger routine with the trigger's options; the
  // condition as an expression.
  TWYVCatalogParseEntry ParseEntry() const override;
  TWYVParseOptions ParseOptions() const override;
  // The trigger's table.
  TWYVVirtualTable* GetParentTable() override;
  // OldRow/NewRow columns become ttROWCOLUMNREF bound to the row the
  // trigger's action offers; a row it does not offer is error 700.
  void ResolveRowColumnReference(TWYVExprToken* Token) override;
  // The trigger's name, a blank and "check constraint expression" (the
  // condition) or "trigger" (the body).
  std::u16string GetTypeName() const override;
  // The row variable token (WYV_TRIGGER_OLD_ROW or WYV_TRIGGER_NEW_ROW)
  // that the text's row references are bound to: a body's own ([1] of its
  // routine token), a condition's held one; nil when the text has none.
  TWYVExprToken* RowVariable(int32_t Variable) const;
  void ColumnReferenced(TWYVExprToken* Token) override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void ProcedureReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

 private:
  TWYVTrigger* FTrigger = nullptr;
  bool FIsBody = false;
  // The row variables a condition binds to (a body binds to its own).
  std::unique_ptr<TWYVExprToken> FOldRow;
  std::unique_ptr<TWYVExprToken> FNewRow;
};

class TWYVTriggerColumn : public TWYVCatalogObject {
 public:
  using TWYVCatalogObject::TWYVCatalogObject;
  TWYVTrigger* Trigger() const;
  int32_t ColumnID() const noexcept { return FColumnID; }
  // Among the columns of the trigger's table (401 when absent).
  TWYVColumn* GetColumn();
  // Keeps Value and stores its ID (modified when it changed).
  void SetColumn(TWYVColumn* Value);

  bool GetNameRequired() override { return false; }
  std::u16string GetTypeName() override { return u"trigger column"; }
  void ResetReferences() override;
  TWYVConfigObject* GetDependencyParentObject() override;
  // Registers the trigger as dependent of its column.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // By ID with CompareID, else by the columns' names without case.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;

 private:
  std::u16string ColumnName();
  TWYVColumn* FColumn = nullptr;
  int32_t FColumnID = 0;
};

class TWYVTriggerColumns : public TWYVCatalogObjects {
 public:
  TWYVTriggerColumns(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVTriggerColumn* GetTriggerColumn(int32_t Index) const { return static_cast<TWYVTriggerColumn*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"trigger column"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  bool IsDuplicate(TWYVConfigObject*, TWYVConfigObject*) override { return false; }
  std::u16string GetCreateSQLSeparator() override { return u", "; }
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVTrigger : public TWYVCatalogObject {
 public:
  // Enabled, RoutineVersion the catalog's version (the current version
  // without a catalog, so that such a trigger reads back what it writes).
  TWYVTrigger(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);
  ~TWYVTrigger() override;

  TWYVTableDefinitionOwner* OwnerTable() const;

  // Never saved; switched by ENABLE/DISABLE TRIGGERS.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  void SaveEnabled() noexcept { FOldEnabled = FEnabled; }
  void RestoreEnabled() noexcept { FEnabled = FOldEnabled; }
  // Store a differing value and mark the trigger modified.
  int32_t ActionTime() const noexcept { return FActionTime; }
  void SetActionTime(int32_t Value);
  int32_t ActionType() const noexcept { return FActionType; }
  void SetActionType(int32_t Value);
  // "Before" ... "Instead Of"; "Insert" ... "Load Update"; empty for others.
  std::u16string ActionTimeName() const;
  std::u16string ActionTypeName() const;
  TWYVTriggerColumns* TriggerColumns() const noexcept { return FTriggerColumns.get(); }
  TWYVTriggerText* ConditionExpr() const noexcept { return FConditionExpr.get(); }
  TWYVTriggerText* Definition() const noexcept { return FDefinition.get(); }
  // A differing text is stored and the trigger marked modified.
  const std::u16string& Condition() const noexcept { return FConditionExpr->Expression(); }
  void SetCondition(std::u16string_view Value);
  const std::u16string& Body() const noexcept { return FDefinition->Expression(); }
  void SetBody(std::u16string_view Value);
  TWYVSelectedColumns* ReferencedOldRowColumns() const noexcept { return FReferencedOldRowColumns.get(); }
  TWYVSelectedColumns* ReferencedNewRowColumns() const noexcept { return FReferencedNewRowColumns.get(); }
  TWYVSelectedConfigObjects* ReferencedFunctions() const noexcept { return FReferencedFunctions.get(); }
  TWYVSelectedConfigObjects* ReferencedProcedures() const noexcept { return FReferencedProcedures.get(); }
  bool PositionChanged() const noexcept { return FPositionChanged; }
  void SetPositionChanged(bool Value) noexcept { FPositionChanged = Value; }
  int32_t OldPosition() const noexcept { return FOldPosition; }
  void SetOldPosition(int32_t Value) noexcept { FOldPosition = Value; }
  Currency RoutineVersion() const noexcept { return FRoutineVersion; }

  // The options the body is parsed with: no parameters, schema and table
  // qualifiers, a checked end; exception handling and RETRY for an ERROR
  // trigger; conversion of dynamic statements below version 2.04.
  TWYVParseOptions GetParseOptions() const;
  // The row variable (WYV_TRIGGER_OLD_ROW or _NEW_ROW) that Name (without
  // case) binds to under the action type; -1 when the type does not know
  // it (Insert knows only NewRow, Delete only OldRow).
  int32_t RowVariableOf(std::u16string_view Name) const;

  // --- Hooks of the condition and the body ------------------------------------
  // A row-column reference adds the table's column at its position to the
  // OldRow or NewRow columns, by the row variable its source names.
  void RowColumnReferenced(TWYVExprToken* Token);
  // A user-defined function adds the Default schema's function at the
  // token's position.
  void RoutineFunctionReferenced(TWYVExprToken* Token);
  void RoutineProcedureReferenced(TWYVExprToken* Token);
  // Sort the four selections by ID without duplicates / clear them.
  void RoutineCompiled();
  void RoutineDecompiled();

  std::u16string GetDefinitionSQL(bool IncludeDescription);
  std::u16string GetAlterSQL() override { return FAlterSQL; }

  [[noreturn]] virtual void InvalidActionTimeError();
  [[noreturn]] virtual void InvalidActionTypeError();

  // --- TWYVConfigObject -----------------------------------------------------------
  // Also stamps RoutineVersion with the catalog's version when Value is true.
  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() override { return u"trigger"; }
  TWYVConfigObject* GetDependencyParentObject() override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  // Not Enabled.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 private:
  Currency RecordVersion();
  std::unique_ptr<TWYVSelectedColumns> NewColumnSelection();
  std::unique_ptr<TWYVSelectedConfigObjects> NewSelection();

  bool FEnabled = true;
  bool FOldEnabled = true;
  int32_t FActionTime = 0;
  int32_t FActionType = 0;
  std::unique_ptr<TWYVTriggerColumns> FTriggerColumns;
  std::unique_ptr<TWYVTriggerText> FConditionExpr;
  std::unique_ptr<TWYVTriggerText> FDefinition;
  std::unique_ptr<TWYVSelectedColumns> FReferencedOldRowColumns;
  std::unique_ptr<TWYVSelectedColumns> FReferencedNewRowColumns;
  std::unique_ptr<TWYVSelectedConfigObjects> FReferencedFunctions;
  std::unique_ptr<TWYVSelectedConfigObjects> FReferencedProcedures;
  bool FPositionChanged = false;
  int32_t FOldPosition = -1;
  Currency FRoutineVersion;
  std::u16string FAlterSQL;
};

// A list of triggers owned elsewhere; never marks anything modified.
class TWYVReferencedTriggers : public TWYVCatalogObjects {
 public:
  TWYVReferencedTriggers(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TWYVTrigger* GetTrigger(int32_t Index) const { return static_cast<TWYVTrigger*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"trigger"; }
  void SetModified(bool) override {}
  void ObjectsChanged() override {}
};

class TWYVTriggers : public TWYVCatalogObjects {
 public:
  TWYVTriggers(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  ~TWYVTriggers() override;

  TWYVTrigger* GetTrigger(int32_t Index) const { return static_cast<TWYVTrigger*>(Objects(Index)); }
  // The per-event lists, each made on first use.
  TWYVReferencedTriggers* GetBeforeInsertTriggers() { return Events(0); }
  TWYVReferencedTriggers* GetAfterInsertTriggers() { return Events(1); }
  TWYVReferencedTriggers* GetErrorInsertTriggers() { return Events(2); }
  TWYVReferencedTriggers* GetBeforeUpdateTriggers() { return Events(3); }
  TWYVReferencedTriggers* GetAfterUpdateTriggers() { return Events(4); }
  TWYVReferencedTriggers* GetErrorUpdateTriggers() { return Events(5); }
  TWYVReferencedTriggers* GetBeforeDeleteTriggers() { return Events(6); }
  TWYVReferencedTriggers* GetAfterDeleteTriggers() { return Events(7); }
  TWYVReferencedTriggers* GetErrorDeleteTriggers() { return Events(8); }
  TWYVReferencedTriggers* GetBeforeLoadTriggers() { return Events(9); }
  TWYVReferencedTriggers* GetAfterLoadTriggers() { return Events(10); }
  TWYVReferencedTriggers* GetErrorLoadTriggers() { return Events(11); }
  // The list of one action time (1..3) and event (1 Insert, 2 Update,
  // 3 Delete, 5 Load Update); null for any other pair.
  TWYVReferencedTriggers* EventTriggers(int32_t ActionTime, int32_t ActionType);
  // Clears the per-event lists and sorts every trigger in list order into
  // those of its time and type (All: the four of its time; Instead Of:
  // none). Enabled plays no part.
  void SetupTriggerInformation();

  std::u16string GetTypeName() override { return u"trigger"; }
  int64_t GetMemorySize() override;
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  void ObjectsChanged() override { SetupTriggerInformation(); }
  const TWYVInfoTable* GetInfoTable() override;

 private:
  static constexpr int32_t EventListCount = 12;
  TWYVReferencedTriggers* Events(int32_t Slot);
  std::unique_ptr<TWYVReferencedTriggers> FEvents[EventListCount];
};

}  // namespace wyv
