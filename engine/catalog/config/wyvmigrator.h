// Migrators: configuration objects (CREATE MIGRATOR) that serve a module of
// type 400, which describes another database to the engine: it takes
// parameters, names the source's objects, answers a CREATE statement for
// each and the source rows as INSERT statements. The MIGRATE operation opens
// the migrator's module, makes these calls with its one handle and closes
// it; the calls never open the module themselves.
//
// Stored record (after the object record; the same field in CRC mode):
//   ModuleName  string
// The list classes of the migrator's parameters and of the source's tables,
// views, functions and procedures hold no members: they only describe the
// information tables that show them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvmodulereference.h"

namespace wyv {

class TWYVParamValues;
class TWYVStringsList;

class TWYVMigrator : public TWYVConfigObject {
 public:
  explicit TWYVMigrator(TWYVConfigObject* OwnerConfig = nullptr);
  // Closes the module handle (errors swallowed).
  ~TWYVMigrator() override;

  TWYVModule* Module() { return FModuleRef.Module(); }
  void SetModule(TWYVModule* Value) { FModuleRef.SetModule(Value); }
  const std::u16string& ModuleName() const noexcept { return FModuleRef.ModuleName(); }
  WYVNativeInt ModuleHandle() const noexcept { return FModuleRef.Handle(); }
  // The migrator's parameters as the module defines them.
  TWYVParamValues& ParamValues() noexcept { return *FParamValues; }

  // Nothing when a handle is open; else loads the module as a migrator and
  // opens a handle (a failed open unloads the module again).
  void OpenModule() { FModuleRef.Open(); }
  // Nothing when closed; else closes the handle and unloads the module once.
  void CloseModule() { FModuleRef.Close(); }

  // --- Calls with the current handle (202 on any refusal) -----------------------
  // Empties ParamValues and fills it with the module's parameter list.
  void GetParams();
  void SetParams();
  // The names getters replace the list's content with the module's names.
  void GetObjectNames(TWYVStringsList& ObjectNames);
  void GetCreateObjectStatement(std::u16string_view ObjectName, std::u16string_view ObjectType, bool PostCreate,
                                std::u16string& CreateObjectStatement);
  void GetTableNames(TWYVStringsList& TableNames);
  void GetCreateTableStatement(std::u16string_view TableName, std::u16string& CreateTableStatement);
  void GetIndexNames(std::u16string_view TableName, TWYVStringsList& IndexNames);
  void GetCreateIndexStatement(std::u16string_view TableName, std::u16string_view IndexName,
                               std::u16string& CreateIndexStatement);
  void GetTriggerNames(std::u16string_view TableName, TWYVStringsList& TriggerNames);
  void GetCreateTriggerStatement(std::u16string_view TableName, std::u16string_view TriggerName,
                                 std::u16string& CreateTriggerStatement);
  void GetViewNames(TWYVStringsList& ViewNames);
  void GetCreateViewStatement(std::u16string_view ViewName, std::u16string& CreateViewStatement);
  void GetFunctionNames(TWYVStringsList& FunctionNames);
  void GetCreateFunctionStatement(std::u16string_view FunctionName, std::u16string& CreateFunctionStatement);
  void GetProcedureNames(TWYVStringsList& ProcedureNames);
  void GetCreateProcedureStatement(std::u16string_view ProcedureName, std::u16string& CreateProcedureStatement);
  void GetRowsToInsert(std::u16string_view TableName, int32_t& RowsToInsert);
  void GetInsertStatement(std::u16string_view TableName, std::u16string& InsertStatement);

  std::u16string GetTypeName() override { return u"migrator"; }
  // Also forgets the resolved module (an open handle is closed first).
  void ResetReferences() override;
  // A module named ModuleName (ignoring case) gets this migrator as dependent.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // Such a module's new name becomes ModuleName (modified).
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  int64_t GetMemorySize() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Also ModuleName equal ignoring case.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // CREATE MIGRATOR "name", MODULE "module" (the resolved module's name:
  // 401 when there is none), DESCRIPTION when set.
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;

 private:
  // The module, resolved (401 when there is none).
  TWYVModule& RequireModule();

  TWYVModuleReference FModuleRef;
  std::unique_ptr<TWYVParamValues> FParamValues;
};

class TWYVMigrators : public TWYVConfigObjects {
 public:
  explicit TWYVMigrators(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVMigrator* GetMigrator(int32_t Index) const { return static_cast<TWYVMigrator*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVMigrator>(FConfig); }
  std::u16string GetTypeName() override { return u"migrator"; }
  // Every member closes its module handle; the first failure is raised
  // after all were closed.
  void CloseModules() { CloseModulesOf<TWYVMigrator>(*this); }
  const TWYVInfoTable* GetInfoTable() override;
};

// Lists without members that describe the information tables of a
// migrator's parameters and of the source's tables, views, functions and
// procedures.
class TWYVMigratorParams : public TWYVConfigObjects {
 public:
  explicit TWYVMigratorParams(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, false) {}
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVMigratorTables : public TWYVConfigObjects {
 public:
  explicit TWYVMigratorTables(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, false) {}
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVMigratorViews : public TWYVConfigObjects {
 public:
  explicit TWYVMigratorViews(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, false) {}
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVMigratorFunctions : public TWYVConfigObjects {
 public:
  explicit TWYVMigratorFunctions(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, false) {}
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVMigratorProcedures : public TWYVConfigObjects {
 public:
  explicit TWYVMigratorProcedures(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, false) {}
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
