// Stored procedures and functions: the routines of a schema, their
// parameters and result, and the lists that hold them. A routine is written
// in SQL (its text is held by its definition and compiled on demand) or
// implemented by an external-routines module, whose routine of the same
// name the engine calls. Procedures and functions share one name space per
// schema, and one numbering of lock slots, apart from the tables' and views'.
//
// Stored record of a parameter (after the catalog object's record; the
// checksum form is the same):
//   Int32 ParamType, DataType, SubType, Length, Size, Scale, Collation
//
// Stored record of a routine (after the schema object's record):
//   #  field                              read
//   1  Int32 ImplementationType           always
//   2  Int32 SecurityType                 always
//   3  string definition text             always
//   4  string ModuleName                  always
//   5  parameters list                    always
//   6  result parameter's record          always
//   7  Currency RoutineVersion            from body version 2.04 on
//   8  Int32 LockSlot (1 .. 4,096)        always; anything else refused (100)
// The checksum form writes the same after the schema object's checksum form.
//
// Lock ranges in the database lock file:
//   shared, exclusive   LockSlot x 4,096 + 33,566,721   4,096 bytes
//   any other           0                               0
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/schema/wyvschemaobject.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/catalog/config/wyvmodulereference.h"
#include "engine/sql/wyvcompiledexpr.h"

namespace wyv {

class TWYVModule;
class TWYVParamValues;
class TWYVRoutine;
class TWYVProcedure;
class TWYVFunction;

// Parameter modes.
inline constexpr int32_t WYV_PARAM_NONE = 0;
inline constexpr int32_t WYV_PARAM_IN = 1;
inline constexpr int32_t WYV_PARAM_OUT = 2;
inline constexpr int32_t WYV_PARAM_INOUT = 3;
inline constexpr int32_t WYV_PARAM_RESULT = 4;
// Implementation kinds.
inline constexpr int32_t WYV_ROUTINE_SQL = 0;
inline constexpr int32_t WYV_ROUTINE_EXTERNAL = 1;
// The module type of external-routines libraries.
inline constexpr int32_t WYV_MODULE_TYPE_ROUTINES = 100;
// Lock slots of routines and where their ranges start.
inline constexpr int32_t RoutineLockSlotCount = 4096;
inline constexpr int32_t RoutineLockSlotRange = 4096;
inline constexpr int32_t RoutineLockBase = 33566721;
// The first body version whose routine records hold RoutineVersion.
inline constexpr int64_t WYV_ROUTINE_VERSION_RAW = 20400;

constexpr bool IsValidRoutineLockSlot(int32_t Slot) { return Slot >= 1 && Slot <= RoutineLockSlotCount; }

// One parameter or the result of a routine.
class TWYVRoutineParam : public TWYVCatalogObject {
 public:
  TWYVRoutineParam(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);

  int32_t ParamType() const noexcept { return FParamType; }
  int32_t DataType() const noexcept { return FDataType; }
  int32_t SubType() const noexcept { return FSubType; }
  int32_t Length() const noexcept { return FLength; }
  // Storage size, derived by the type rules (4-byte count prefix).
  int32_t Size() const noexcept { return FSize; }
  int32_t Scale() const noexcept { return FScale; }
  int32_t Collation() const noexcept { return FCollation; }
  // Each setter changes nothing for an equal value; the type setters apply
  // the type rules with the catalog's character set; all mark modified.
  void SetParamType(int32_t Value);
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);
  void SetCollation(int32_t Value);
  // Back to type 0 with every type attribute 0 and no name.
  void ClearResult();
  // The data type's name for messages.
  std::u16string DataTypeName() const;

  std::u16string GetTypeName() override { return u"routine parameter"; }
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // "IN|OUT|INOUT "name" TYPE" or "RETURNS TYPE", then COLLATE and
  // DESCRIPTION where they apply.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;

 private:
  int32_t FParamType = WYV_PARAM_NONE;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
};

// The owned parameters of a routine.
class TWYVRoutineParams : public TWYVCatalogObjects {
 public:
  TWYVRoutineParams(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVRoutineParam* GetParam(int32_t Index) const { return static_cast<TWYVRoutineParam*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"routine parameter"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::u16string GetCreateSQLSeparator() override { return u", "; }
};

// The parameters of a procedure, with the table "ProcedureParams".
class TWYVProcedureParams : public TWYVRoutineParams {
 public:
  using TWYVRoutineParams::TWYVRoutineParams;
  const TWYVInfoTable* GetInfoTable() override;
};

// The parameters of a function, with the table "FunctionParams".
class TWYVFunctionParams : public TWYVRoutineParams {
 public:
  using TWYVRoutineParams::TWYVRoutineParams;
  const TWYVInfoTable* GetInfoTable() override;
};

// The text of a routine and its compiled form; reports the functions and
// procedures its body calls to its routine.
class TWYVUserRoutine : public TWYVCatalogRoutine {
 public:
  // Bound to the routine's catalog.
  explicit TWYVUserRoutine(TWYVRoutine* ParentRoutine);
  ~TWYVUserRoutine() override;
  TWYVRoutine* Parent() const noexcept { return FRoutine; }
  // The routine's name, a blank and its kind ("procedure", "function").
  std::u16string GetTypeName() const override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void ProcedureReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;

 protected:
  TWYVRoutine* FRoutine = nullptr;
};

class TWYVProcedureRoutine : public TWYVUserRoutine {
 public:
  using TWYVUserRoutine::TWYVUserRoutine;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
};

class TWYVFunctionRoutine : public TWYVUserRoutine {
 public:
  using TWYVUserRoutine::TWYVUserRoutine;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
};

// Selections of the procedures or functions a body or query calls.
class TWYVSelectedProcedures : public TWYVSelectedConfigObjects {
 public:
  using TWYVSelectedConfigObjects::TWYVSelectedConfigObjects;
  TWYVProcedure* GetProcedure(int32_t Index) const;
};

class TWYVSelectedFunctions : public TWYVSelectedConfigObjects {
 public:
  using TWYVSelectedConfigObjects::TWYVSelectedConfigObjects;
  TWYVFunction* GetFunction(int32_t Index) const;
};

// A procedure or function. Made through its list (or TWYVProcedure /
// TWYVFunction directly); the kind's constructor creates the definition.
class TWYVRoutine : public TWYVPrivilegedSchemaObject {
 public:
  ~TWYVRoutine() override;

  int32_t ImplementationType() const noexcept { return FImplementationType; }
  void SetImplementationType(int32_t Value);
  int32_t SecurityType() const noexcept { return FSecurityType; }
  void SetSecurityType(int32_t Value);
  TWYVUserRoutine* Definition() const noexcept { return FDefinition.get(); }
  // The routine's SQL text (the definition's); a changed text marks the
  // routine modified.
  const std::u16string& DefinitionText() const noexcept { return FDefinition->Expression(); }
  void SetDefinitionText(std::u16string_view Value);
  const std::u16string& ModuleName() const noexcept { return FModuleReference.ModuleName(); }
  void SetModuleName(std::u16string_view Value);
  // The configuration's module named ModuleName, resolved on first use
  // (401 when there is none).
  TWYVModule* Module();
  // Stores the module; a different name becomes ModuleName (modified).
  void SetModule(TWYVModule* Value);
  TWYVRoutineParams* Params() const noexcept { return FParams.get(); }
  TWYVRoutineParam* ResultParam() const noexcept { return FResultParam.get(); }
  WYVNativeInt ModuleHandle() const noexcept { return FModuleReference.Handle(); }
  Currency RoutineVersion() const noexcept { return FRoutineVersion; }
  void SetRoutineVersion(Currency Value) noexcept { FRoutineVersion = Value; }
  int32_t LockSlot() const noexcept { return FLockSlot; }
  // Stores a different value and marks the routine modified.
  void SetLockSlot(int32_t Value);
  TWYVSelectedFunctions* ReferencedFunctions() const noexcept { return FReferencedFunctions.get(); }
  TWYVSelectedProcedures* ReferencedProcedures() const noexcept { return FReferencedProcedures.get(); }
  // Parameters of type IN or INOUT / OUT or INOUT.
  int32_t NumInputParams() const;
  int32_t NumOutputParams() const;

  // From a routine's parse tree (the routine name token): the parameters
  // (its first argument's arguments), the result (its third argument) and
  // the external module (its fifth argument; the module must exist and be
  // an external-routines module).
  void BuildParams(TWYVExprToken* Tokens);
  void BuildResultParam(TWYVExprToken* Tokens);
  void BuildModule(TWYVExprToken* Tokens);
  // An external routine without a handle loads its module and opens one;
  // a failed open unloads the module again and the error passes on.
  void OpenModule();
  // Closes an open handle and unloads the module (also when closing fails).
  void CloseModule();
  // Calls the module's routine named as this one through the open handle.
  void CallExternalRoutine(TWYVParamValues& ParamValues);

  // The definition's text trimmed, from its first word BEGIN (any case,
  // outside comments and quoted text) to the end; the whole text when no
  // such word occurs.
  std::u16string GetBodyText();
  // "PROCEDURE|FUNCTION "name" (params)", the RETURNS line, the body or
  // EXTERNAL NAME, and with IncludeClauses DESCRIPTION, VERSION, ATTRIBUTES.
  std::u16string GetRoutineText(bool IncludeClauses);
  // The clauses of OtherRoutine that differ from this routine's.
  std::u16string GetAlterClauses(TWYVRoutine* OtherRoutine);

  // The compile hooks: a call found in the body is looked up in the
  // Default schema (401 when missing) and, unless it is this routine,
  // added to the referenced functions or procedures.
  void FunctionFound(TWYVExprToken* Token);
  void ProcedureFound(TWYVExprToken* Token);
  void SortReferences();
  void ClearReferences();

  // --- TWYVConfigObject ---------------------------------------------------
  // Also stamps RoutineVersion with the configuration's version when set.
  void SetModified(bool Value) override;
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() override { return u"routine"; }
  void ResetReferences() override;
  void FindDependencies() override;
  void AlterReferences(std::u16string_view NewName) override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;
  // Execute only.
  void GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;

 protected:
  TWYVRoutine(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser,
              std::unique_ptr<TWYVPrivileges> PrivilegesToUse);
  // The second step of construction, run by each kind's constructor: the
  // definition and the parameter list of the kind.
  void Init();
  virtual std::unique_ptr<TWYVUserRoutine> CreateDefinition() = 0;
  virtual std::unique_ptr<TWYVRoutineParams> CreateParams();

 private:
  // The Default schema's functions / procedures (null without a schema).
  TWYVConfigObjects* SchemaFunctions();
  TWYVConfigObjects* SchemaProcedures();

  int32_t FImplementationType = WYV_ROUTINE_SQL;
  int32_t FSecurityType = 0;
  std::unique_ptr<TWYVUserRoutine> FDefinition;
  // The module's name, the module resolved from it and the open handle.
  TWYVModuleReference FModuleReference{*this, WYV_MODULE_TYPE_ROUTINES};
  std::unique_ptr<TWYVRoutineParams> FParams;
  std::unique_ptr<TWYVRoutineParam> FResultParam;
  Currency FRoutineVersion;
  int32_t FLockSlot = 0;
  std::unique_ptr<TWYVSelectedFunctions> FReferencedFunctions;
  std::unique_ptr<TWYVSelectedProcedures> FReferencedProcedures;
  std::u16string FAlterSQL;
};

class TWYVProcedure : public TWYVRoutine {
 public:
  TWYVProcedure(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser = nullptr);
  std::u16string GetTypeName() override { return u"procedure"; }
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 protected:
  std::unique_ptr<TWYVUserRoutine> CreateDefinition() override;
  std::unique_ptr<TWYVRoutineParams> CreateParams() override;
};

class TWYVFunction : public TWYVRoutine {
 public:
  TWYVFunction(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser = nullptr);
  std::u16string GetTypeName() override { return u"function"; }
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 protected:
  std::unique_ptr<TWYVUserRoutine> CreateDefinition() override;
  std::unique_ptr<TWYVRoutineParams> CreateParams() override;
};

// The base of a schema's procedures and functions lists: a new member is
// refused while the schema's routines fill every lock slot (405), and its
// name must be free among both lists (400).
class TWYVRoutineList : public TWYVPrivilegedCatalogObjects {
 public:
  TWYVRoutineList(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  void CheckDuplicate(TWYVConfigObject* NewObject) override;
  // The schema rebuilds its combined list.
  void ObjectsChanged() override;

 protected:
  bool FCheckingDuplicates = false;
};

class TWYVProcedures : public TWYVRoutineList {
 public:
  using TWYVRoutineList::TWYVRoutineList;
  TWYVProcedure* GetProcedure(int32_t Index) const { return static_cast<TWYVProcedure*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"procedure"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* OwnerUser) override;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVFunctions : public TWYVRoutineList {
 public:
  using TWYVRoutineList::TWYVRoutineList;
  TWYVFunction* GetFunction(int32_t Index) const { return static_cast<TWYVFunction*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"function"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* OwnerUser) override;
  const TWYVInfoTable* GetInfoTable() override;
};

// A schema's procedures and functions together; it does not own them.
class TWYVRoutines : public TWYVPrivilegedCatalogObjects {
 public:
  static constexpr int32_t MaxRoutines = RoutineLockSlotCount;
  TWYVRoutines(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, false) {}
  TWYVRoutine* GetRoutine(int32_t Index) const { return static_cast<TWYVRoutine*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"routine"; }
  int32_t GetMaxCount() override { return MaxRoutines; }
};

// The grants on a procedure or function, with their information tables.
class TWYVProcedurePrivileges : public TWYVPrivileges {
 public:
  using TWYVPrivileges::TWYVPrivileges;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVFunctionPrivileges : public TWYVPrivileges {
 public:
  using TWYVPrivileges::TWYVPrivileges;
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
