/*
 * Passes each question about a source database on to a loadable module and keeps the migrator's
 * own record, which adds just the module's name to the base object. Every module call takes the
 * same path: RequireModule resolves the module or raises, then the call goes out with the handle
 * held by FModuleRef. Nothing here opens that handle, so OpenModule has to come first and
 * CloseModule last. In between, the names getters supply the table, view and routine names that
 * the statement getters take. Parameters travel through FParamValues, filled by GetParams and sent
 * back by SetParams.
 */
#include "engine/catalog/config/wyvmigrator.h"

#include <array>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringslist.h"

namespace wyv {

namespace {


// The tables in this file share InfoNameIndex, so each column array needs its Name column.
constexpr std::array<TWYVInfoColumn, 5> MigratorsColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description"),
                                                         InfoVarChar(u"ModuleName", 255),
                                                         InfoClob(u"CreateSQL", true), InfoClob(u"DropSQL", true)};
constexpr TWYVInfoTable MigratorsTable{u"Migrators", MigratorsColumns, InfoNameIndex};

constexpr std::array<TWYVInfoColumn, 9> MigratorParamsColumns{
    InfoVarChar(u"Name", 40),          InfoVarChar(u"Mode", 15),           InfoVarChar(u"Type", 30),
    InfoVarChar(u"Collation", 40),     InfoColumn(u"Length", tcInteger),   InfoColumn(u"Precision", tcInteger),
    InfoColumn(u"Scale", tcInteger),   InfoVarChar(u"DefaultValue", 60, true),
    InfoColumn(u"OrdinalPos", tcInteger)};
constexpr TWYVInfoTable MigratorParamsTable{u"MigratorParams", MigratorParamsColumns, InfoNameIndex};

// One column array serves the four tables below; a column added for one of them appears in all
// four.
constexpr std::array<TWYVInfoColumn, 1> NameOnlyColumns{InfoVarChar(u"Name", 40)};
constexpr TWYVInfoTable MigratorTablesTable{u"MigratorTables", NameOnlyColumns, InfoNameIndex};
constexpr TWYVInfoTable MigratorViewsTable{u"MigratorViews", NameOnlyColumns, InfoNameIndex};
constexpr TWYVInfoTable MigratorFunctionsTable{u"MigratorFunctions", NameOnlyColumns, InfoNameIndex};
constexpr TWYVInfoTable MigratorProceduresTable{u"MigratorProcedures", NameOnlyColumns, InfoNameIndex};

// Folds the configuration's character set to two values: 0 stays 0, and any other number becomes
// 1.
int32_t ParamsCharSet(TWYVConfigObject& Object) { return Object.GetConfigCharacterSet() == 0 ? 0 : 1; }

}  // namespace

// The base is built first, with OwnerConfig, so ParamsCharSet can already ask this object for its
// character set while the members are being set up.
TWYVMigrator::TWYVMigrator(TWYVConfigObject* OwnerConfig)
    : TWYVConfigObject(OwnerConfig),
      FModuleRef(*this, mtMigrator),
      FParamValues(std::make_unique<TWYVParamValues>(ParamsCharSet(*this))) {}

// The body runs before the members are destroyed, so the reference can still close its handle. An
// exception leaving a destructor would end the program, hence the quiet form.
TWYVMigrator::~TWYVMigrator() { FModuleRef.CloseQuietly(); }

TWYVModule& TWYVMigrator::RequireModule() { return FModuleRef.RequireModule(); }

// The old values go before the module is resolved, so after a failure for want of a module
// ParamValues is empty rather than stale.
void TWYVMigrator::GetParams() {
  FParamValues->RemoveAll();
  RequireModule().CallGetParams(FModuleRef.Handle(), *FParamValues);
}

// Sends the whole of ParamValues, so values are normally set between GetParams and this call; a
// later GetParams discards them.
void TWYVMigrator::SetParams() { RequireModule().CallSetParams(FModuleRef.Handle(), *FParamValues); }

// Cleared before the module is resolved: a caller that catches the error finds no names left from
// an earlier call.
void TWYVMigrator::GetObjectNames(TWYVStringsList& ObjectNames) {
  ObjectNames.Clear();
  RequireModule().CallGetObjectNames(FModuleRef.Handle(), ObjectNames);
}

// The result text is not emptied here. If no module can be resolved, it still holds what the
// caller had in it, so it must not be used after an exception. The other statement getters work
// the same way.
void TWYVMigrator::GetCreateObjectStatement(std::u16string_view ObjectName, std::u16string_view ObjectType,
                                            bool PostCreate, std::u16string& CreateObjectStatement) {
  RequireModule().CallGetCreateObjectStatement(FModuleRef.Handle(), ObjectName, ObjectType, PostCreate,
                                               CreateObjectStatement);
}

void TWYVMigrator::GetTableNames(TWYVStringsList& TableNames) {
  TableNames.Clear();
  RequireModule().CallGetTableNames(FModuleRef.Handle(), TableNames);
}

void TWYVMigrator::GetCreateTableStatement(std::u16string_view TableName, std::u16string& CreateTableStatement) {
  RequireModule().CallGetCreateTableStatement(FModuleRef.Handle(), TableName, CreateTableStatement);
}

void TWYVMigrator::GetIndexNames(std::u16string_view TableName, TWYVStringsList& IndexNames) {
  RequireModule().CallGetIndexNames(FModuleRef.Handle(), TableName, IndexNames);
}

void TWYVMigrator::GetCreateIndexStatement(std::u16string_view TableName, std::u16string_view IndexName,
                                           std::u16string& CreateIndexStatement) {
  RequireModule().CallGetCreateIndexStatement(FModuleRef.Handle(), TableName, IndexName, CreateIndexStatement);
}

void TWYVMigrator::GetTriggerNames(std::u16string_view TableName, TWYVStringsList& TriggerNames) {
  RequireModule().CallGetTriggerNames(FModuleRef.Handle(), TableName, TriggerNames);
}

void TWYVMigrator::GetCreateTriggerStatement(std::u16string_view TableName, std::u16string_view TriggerName,
                                             std::u16string& CreateTriggerStatement) {
  RequireModule().CallGetCreateTriggerStatement(FModuleRef.Handle(), TableName, TriggerName,
                                                CreateTriggerStatement);
}

void TWYVMigrator::GetViewNames(TWYVStringsList& ViewNames) {
  ViewNames.Clear();
  RequireModule().CallGetViewNames(FModuleRef.Handle(), ViewNames);
}

void TWYVMigrator::GetCreateViewStatement(std::u16string_view ViewName, std::u16string& CreateViewStatement) {
  RequireModule().CallGetCreateViewStatement(FModuleRef.Handle(), ViewName, CreateViewStatement);
}

void TWYVMigrator::GetFunctionNames(TWYVStringsList& FunctionNames) {
  FunctionNames.Clear();
  RequireModule().CallGetFunctionNames(FModuleRef.Handle(), FunctionNames);
}

void TWYVMigrator::GetCreateFunctionStatement(std::u16string_view FunctionName,
                                              std::u16string& CreateFunctionStatement) {
  RequireModule().CallGetCreateFunctionStatement(FModuleRef.Handle(), FunctionName, CreateFunctionStatement);
}

void TWYVMigrator::GetProcedureNames(TWYVStringsList& ProcedureNames) {
  ProcedureNames.Clear();
  RequireModule().CallGetProcedureNames(FModuleRef.Handle(), ProcedureNames);
}

void TWYVMigrator::GetCreateProcedureStatement(std::u16string_view ProcedureName,
                                               std::u16string& CreateProcedureStatement) {
  RequireModule().CallGetCreateProcedureStatement(FModuleRef.Handle(), ProcedureName, CreateProcedureStatement);
}

void TWYVMigrator::GetRowsToInsert(std::u16string_view TableName, int32_t& RowsToInsert) {
  RequireModule().CallGetRowsToInsert(FModuleRef.Handle(), TableName, RowsToInsert);
}

// No row number is passed and none is kept here, so which row an answer covers is up to the module
// behind the handle.
void TWYVMigrator::GetInsertStatement(std::u16string_view TableName, std::u16string& InsertStatement) {
  RequireModule().CallGetInsertStatement(FModuleRef.Handle(), TableName, InsertStatement);
}

void TWYVMigrator::ResetReferences() {
  TWYVConfigObject::ResetReferences();
  FModuleRef.Reset();
}

// Objects that are not this migrator's module are ignored. AlterReference applies the same test,
// so a module that lists this migrator as a dependent can also pass its new name on.
void TWYVMigrator::AddDependency(TWYVConfigObject* SourceObject) {
  if (FModuleRef.RefersTo(SourceObject)) SourceObject->RegisterDependent(this);
}

void TWYVMigrator::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  if (FModuleRef.RefersTo(SourceObject)) FModuleRef.Rename(NewName);
}

// Two bytes for each UTF-16 unit of the name: a module name of 6 units adds 12 bytes.
int64_t TWYVMigrator::GetMemorySize() { return TWYVConfigObject::GetMemorySize() + 2 * int64_t(ModuleName().size()); }

// Only the name is taken over, not the source's open handle or its parameter values; this migrator
// has to open the module for itself. A source of another class gives just the base fields.
void TWYVMigrator::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVMigrator*>(FromObject)) FModuleRef.SetModuleName(from->ModuleName());
}

// The cast gives null for a null pointer or another class, and the test then ends as unequal
// before the base comparison runs. Module names "Csv" and "CSV" count as equal.
bool TWYVMigrator::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVMigrator*>(ObjectToCompare);
  return other != nullptr && TWYVConfigObject::Compare(other, CompareID) &&
         SameTextCaseInsensitive(other->ModuleName(), ModuleName());
}

// CRCOnly matters only to the base part; the module name is written in both modes, so it also
// counts towards the CRC.
void TWYVMigrator::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVConfigObject::Save(Stream, CRCOnly);
  Stream.WriteString(ModuleName());
}

// Reads in the order Save writes, the base record first; a field added to one must be added at the
// same place in the other.
void TWYVMigrator::Load(TWYVMemoryStream& Stream) {
  TWYVConfigObject::Load(Stream);
  FModuleRef.SetModuleName(Stream.ReadString());
}

// The three flags are ignored. Migrator m with module csv and no description gives CREATE MIGRATOR
// "m" and, on the next line, MODULE "csv".
std::u16string TWYVMigrator::GetCreateSQL(bool, bool, bool) {
  std::u16string sql =
      u"CREATE MIGRATOR " + QuoteText(FName, u'"') + u"\r\nMODULE " + QuoteText(RequireModule().GetName(), u'"');
  const std::u16string description = TrimSQLText(Description());
  // Tested after trimming, so a description of nothing but blanks adds no clause.
  if (!description.empty()) sql += u"\r\nDESCRIPTION " + QuoteText(description, u'\'');
  return sql;
}

// Needs only the migrator's own name, so unlike GetCreateSQL it also works when the module cannot
// be resolved.
std::u16string TWYVMigrator::GetDropSQL(bool, bool) { return u"DROP MIGRATOR " + QuoteText(FName, u'"'); }

const TWYVInfoTable* TWYVMigrators::GetInfoTable() { return &MigratorsTable; }
const TWYVInfoTable* TWYVMigratorParams::GetInfoTable() { return &MigratorParamsTable; }
const TWYVInfoTable* TWYVMigratorTables::GetInfoTable() { return &MigratorTablesTable; }
const TWYVInfoTable* TWYVMigratorViews::GetInfoTable() { return &MigratorViewsTable; }
const TWYVInfoTable* TWYVMigratorFunctions::GetInfoTable() { return &MigratorFunctionsTable; }
const TWYVInfoTable* TWYVMigratorProcedures::GetInfoTable() { return &MigratorProceduresTable; }

}  // namespace wyv
