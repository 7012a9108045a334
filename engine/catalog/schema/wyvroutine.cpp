#include "engine/catalog/schema/wyvroutine.h"

#include <array>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {




// --- Information tables --------------------------------------------------------------------------

constexpr std::array<TWYVInfoColumn, 10> ProceduresColumns{
    InfoVarChar(u"Name", 40),        InfoClob(u"Description"),        InfoClob(u"Attributes"),
    InfoDecimal(u"Version", 2),      InfoVarChar(u"Implementation", 15), InfoClob(u"Definition"),
    InfoVarChar(u"ModuleName", 60),  InfoColumn(u"NumParams", tcInteger), InfoClob(u"CreateSQL", true),
    InfoClob(u"DropSQL", true)};
constexpr std::array<TWYVInfoColumn, 15> FunctionsColumns{
    InfoVarChar(u"Name", 40),         InfoClob(u"Description"),           InfoClob(u"Attributes"),
    InfoDecimal(u"Version", 2),       InfoVarChar(u"Implementation", 15), InfoClob(u"Definition"),
    InfoVarChar(u"ModuleName", 60),   InfoColumn(u"NumParams", tcInteger), InfoVarChar(u"Type", 30),
    InfoVarChar(u"Collation", 40),    InfoColumn(u"Length", tcInteger),   InfoColumn(u"Precision", tcInteger),
    InfoColumn(u"Scale", tcInteger),  InfoClob(u"CreateSQL", true),       InfoClob(u"DropSQL", true)};
constexpr std::array<TWYVInfoColumn, 10> ProcedureParamsColumns{
    InfoVarChar(u"ProcedureName", 40), InfoVarChar(u"Name", 40),          InfoClob(u"Description"),
    InfoVarChar(u"Mode", 15),          InfoVarChar(u"Type", 30),          InfoVarChar(u"Collation", 40),
    InfoColumn(u"Length", tcInteger),  InfoColumn(u"Precision", tcInteger), InfoColumn(u"Scale", tcInteger),
    InfoColumn(u"OrdinalPos", tcInteger)};
constexpr std::array<TWYVInfoColumn, 10> FunctionParamsColumns{
    InfoVarChar(u"FunctionName", 40), InfoVarChar(u"Name", 40),          InfoClob(u"Description"),
    InfoVarChar(u"Mode", 15),         InfoVarChar(u"Type", 30),          InfoVarChar(u"Collation", 40),
    InfoColumn(u"Length", tcInteger), InfoColumn(u"Precision", tcInteger), InfoColumn(u"Scale", tcInteger),
    InfoColumn(u"OrdinalPos", tcInteger)};
constexpr std::array<std::u16string_view, 2> ProcedureParamsIndexes{u"ProcedureName", u"Name"};
constexpr std::array<std::u16string_view, 2> FunctionParamsIndexes{u"FunctionName", u"Name"};
constexpr TWYVInfoTable ProceduresTable{u"Procedures", ProceduresColumns, InfoNameIndex};
constexpr TWYVInfoTable FunctionsTable{u"Functions", FunctionsColumns, InfoNameIndex};
constexpr TWYVInfoTable ProcedureParamsTable{u"ProcedureParams", ProcedureParamsColumns, ProcedureParamsIndexes};
constexpr TWYVInfoTable FunctionParamsTable{u"FunctionParams", FunctionParamsColumns, FunctionParamsIndexes};
constexpr TWYVInfoTable ProcedurePrivilegesTable{u"ProcedurePrivileges", InfoPrivilegesColumns, InfoPrivilegesIndexes};
constexpr TWYVInfoTable FunctionPrivilegesTable{u"FunctionPrivileges", InfoPrivilegesColumns, InfoPrivilegesIndexes};

// The parameter-record fields after the catalog object's record.
constexpr int32_t ParamFieldsSize = 7 * 4;

}  // namespace

// --- TWYVRoutineParam ----------------------------------------------------------------------------------

TWYVRoutineParam::TWYVRoutineParam(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVCatalogObject(OwnerConfig, OwnerCatalog) {}

void TWYVRoutineParam::SetParamType(int32_t Value) {
  if (Value == FParamType) return;
  FParamType = Value;
  SetModified(true);
}

void TWYVRoutineParam::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  ApplyDataType(GetConfigCharacterSet(), Value, FDataType, FSubType, FLength, FSize, FScale, FCollation);
  SetModified(true);
}

void TWYVRoutineParam::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  ApplySubType(GetConfigCharacterSet(), FDataType, Value, FSubType, FLength, FSize, FScale, FCollation);
  SetModified(true);
}

void TWYVRoutineParam::SetLength(int32_t Value) {
  if (Value == FLength) return;
  ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, Value, false, FLength, FSize);
  SetModified(true);
}

void TWYVRoutineParam::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
  SetModified(true);
}

void TWYVRoutineParam::SetCollation(int32_t Value) {
  if (Value == FCollation) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  SetModified(true);
}

void TWYVRoutineParam::ClearResult() {
  SetParamType(WYV_PARAM_NONE);
  SetName(u"");
  FDataType = FSubType = FLength = FSize = FScale = FCollation = 0;
  SetModified(true);
}

std::u16string TWYVRoutineParam::DataTypeName() const { return GetDataTypeName(FDataType, FSubType); }

void TWYVRoutineParam::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVRoutineParam*>(FromObject);
  if (from == nullptr || from == this) return;
  FParamType = from->FParamType;
  FDataType = from->FDataType;
  FSubType = from->FSubType;
  FLength = from->FLength;
  FSize = from->FSize;
  FScale = from->FScale;
  FCollation = from->FCollation;
}

bool TWYVRoutineParam::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVRoutineParam*>(ObjectToCompare);
  if (other == nullptr || !TWYVCatalogObject::Compare(other, CompareID)) return false;
  return FParamType == other->FParamType && FDataType == other->FDataType && FSubType == other->FSubType &&
         FLength == other->FLength && FSize == other->FSize && FScale == other->FScale &&
         FCollation == other->FCollation;
}

void TWYVRoutineParam::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  for (int32_t field : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation})
    Stream.WriteInteger(field);
}

void TWYVRoutineParam::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  if (Stream.Available() < ParamFieldsSize)
    MetadataError(FormatPlaceholders(SRecordTruncated, {GetTypeName(), u"data type"}));
  for (int32_t* field : {&FParamType, &FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation})
    *field = Stream.ReadInteger();
}

std::u16string TWYVRoutineParam::GetCreateSQL(bool, bool, bool) {
  std::u16string sql;
  const std::u16string type = GetDataTypeSQL(FDataType, FSubType, FLength, FScale);
  switch (FParamType) {
    case WYV_PARAM_RESULT: sql = u"RETURNS " + type; break;
    case WYV_PARAM_OUT: sql = u"OUT " + QuoteName(GetName()) + u" " + type; break;
    case WYV_PARAM_INOUT: sql = u"INOUT " + QuoteName(GetName()) + u" " + type; break;
    default: sql = u"IN " + QuoteName(GetName()) + u" " + type; break;
  }
  if (HasCollation(FDataType, FSubType)) {
    TWYVConfig* config = Config();
    sql += u" COLLATE " + QuoteName(config != nullptr ? config->GetCollationName(FCollation) : std::u16string());
  }
  if (!Description().empty()) sql += u" DESCRIPTION " + QuoteString(Description());
  return sql;
}

std::unique_ptr<TWYVConfigObject> TWYVRoutineParams::CreateObject() {
  return std::make_unique<TWYVRoutineParam>(FConfig, FCatalog);
}

const TWYVInfoTable* TWYVProcedureParams::GetInfoTable() { return &ProcedureParamsTable; }
const TWYVInfoTable* TWYVFunctionParams::GetInfoTable() { return &FunctionParamsTable; }

// --- Definitions ---------------------------------------------------------------------------------------

TWYVUserRoutine::TWYVUserRoutine(TWYVRoutine* ParentRoutine) : TWYVCatalogRoutine(ParentRoutine), FRoutine(ParentRoutine) {
  if (ParentRoutine != nullptr) SetCatalog(ParentRoutine->Catalog());
}

TWYVUserRoutine::~TWYVUserRoutine() { Clear(); }

std::u16string TWYVUserRoutine::GetTypeName() const {
  return FRoutine != nullptr ? FRoutine->GetName() + u" " + FRoutine->GetTypeName() : std::u16string(u"routine");
}

void TWYVUserRoutine::FunctionReferenced(TWYVExprToken* Token) {
  if (FRoutine != nullptr) FRoutine->FunctionFound(Token);
}

void TWYVUserRoutine::ProcedureReferenced(TWYVExprToken* Token) {
  if (FRoutine != nullptr) FRoutine->ProcedureFound(Token);
}

void TWYVUserRoutine::AfterCompile() {
  if (FRoutine != nullptr) FRoutine->SortReferences();
}

void TWYVUserRoutine::AfterDecompile() {
  if (FRoutine != nullptr) FRoutine->ClearReferences();
}

std::unique_ptr<TWYVCompiledExpr> TWYVProcedureRoutine::Create() const {
  return std::make_unique<TWYVProcedureRoutine>(FRoutine);
}

std::unique_ptr<TWYVCompiledExpr> TWYVFunctionRoutine::Create() const {
  return std::make_unique<TWYVFunctionRoutine>(FRoutine);
}

TWYVProcedure* TWYVSelectedProcedures::GetProcedure(int32_t Index) const {
  return static_cast<TWYVProcedure*>(Objects(Index));
}

TWYVFunction* TWYVSelectedFunctions::GetFunction(int32_t Index) const {
  return static_cast<TWYVFunction*>(Objects(Index));
}

// --- TWYVRoutine: construction -------------------------------------------------------------------

TWYVRoutine::TWYVRoutine(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser,
                         std::unique_ptr<TWYVPrivileges> PrivilegesToUse)
    : TWYVPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog, std::move(PrivilegesToUse)) {
  FResultParam = std::make_unique<TWYVRoutineParam>(OwnerConfig, OwnerCatalog);
  FResultParam->SetParent(this);
  FReferencedFunctions = std::make_unique<TWYVSelectedFunctions>(OwnerConfig);
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures = std::make_unique<TWYVSelectedProcedures>(OwnerConfig);
  FReferencedProcedures->SetParent(this);
  // The version the routine is written under: its catalog's.
  FRoutineVersion = OwnerCatalog != nullptr ? GetConfigVersion() : Currency{};
}

void TWYVRoutine::Init() {
  FDefinition = CreateDefinition();
  FParams = CreateParams();
  FParams->SetParent(this);
}

std::unique_ptr<TWYVRoutineParams> TWYVRoutine::CreateParams() {
  return std::make_unique<TWYVRoutineParams>(FConfig, FCatalog);
}

TWYVRoutine::~TWYVRoutine() {
  FModuleReference.CloseQuietly();
  FReferencedProcedures.reset();
  FReferencedFunctions.reset();
  FResultParam.reset();
  FParams.reset();
  FDefinition.reset();
}

TWYVProcedure::TWYVProcedure(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser)
    : TWYVRoutine(OwnerConfig, OwnerCatalog, OwnerUser, std::make_unique<TWYVProcedurePrivileges>(OwnerConfig)) {
  Init();
}

std::unique_ptr<TWYVUserRoutine> TWYVProcedure::CreateDefinition() {
  return std::make_unique<TWYVProcedureRoutine>(this);
}

std::unique_ptr<TWYVRoutineParams> TWYVProcedure::CreateParams() {
  return std::make_unique<TWYVProcedureParams>(FConfig, FCatalog);
}

std::u16string TWYVProcedure::GetDropSQL(bool, bool) { return u"DROP PROCEDURE " + QuoteName(GetName()); }

TWYVFunction::TWYVFunction(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser)
    : TWYVRoutine(OwnerConfig, OwnerCatalog, OwnerUser, std::make_unique<TWYVFunctionPrivileges>(OwnerConfig)) {
  Init();
}

std::unique_ptr<TWYVUserRoutine> TWYVFunction::CreateDefinition() { return std::make_unique<TWYVFunctionRoutine>(this); }

std::unique_ptr<TWYVRoutineParams> TWYVFunction::CreateParams() {
  return std::make_unique<TWYVFunctionParams>(FConfig, FCatalog);
}

std::u16string TWYVFunction::GetDropSQL(bool, bool) { return u"DROP FUNCTION " + QuoteName(GetName()); }

// --- TWYVRoutine: properties ---------------------------------------------------------------------

void TWYVRoutine::SetImplementationType(int32_t Value) {
  if (Value == FImplementationType) return;
  FImplementationType = Value;
  SetModified(true);
}

void TWYVRoutine::SetSecurityType(int32_t Value) {
  if (Value == FSecurityType) return;
  FSecurityType = Value;
  SetModified(true);
}

void TWYVRoutine::SetDefinitionText(std::u16string_view Value) {
  if (Value == FDefinition->Expression()) return;
  FDefinition->SetExpression(Value);
  SetModified(true);
}

void TWYVRoutine::SetModuleName(std::u16string_view Value) {
  if (Value == FModuleReference.ModuleName()) return;
  FModuleReference.SetModuleName(Value);
  SetModified(true);
}

TWYVModule* TWYVRoutine::Module() { return FModuleReference.Module(); }

void TWYVRoutine::SetModule(TWYVModule* Value) { FModuleReference.SetModule(Value); }

void TWYVRoutine::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

int32_t TWYVRoutine::NumInputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const int32_t type = FParams->GetParam(i)->ParamType();
    if (type == WYV_PARAM_IN || type == WYV_PARAM_INOUT) ++count;
  }
  return count;
}

int32_t TWYVRoutine::NumOutputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const int32_t type = FParams->GetParam(i)->ParamType();
    if (type == WYV_PARAM_OUT || type == WYV_PARAM_INOUT) ++count;
  }
  return count;
}

// --- TWYVRoutine: from the parse tree ------------------------------------------------------------

namespace {

// The parameter mode of a parameter token's operator.
int32_t ParamTypeOf(TWYVTokenOperator Operator) {
  switch (Operator) {
    case toOUTPUT: return WYV_PARAM_OUT;
    case toINPUTOUTPUT: return WYV_PARAM_INOUT;
    default: return WYV_PARAM_IN;
  }
}

void ApplyTypeToken(TWYVRoutineParam& Param, TWYVExprToken* Type) {
  if (Type == nullptr) return;
  Param.SetDataType(Type->DataType());
  Param.SetSubType(Type->SubType());
  Param.SetLength(Type->Length());
  Param.SetScale(Type->Scale());
  Param.SetCollation(Type->Collation());
}

// The text of a description literal (its value as written, quotes dropped).
std::u16string LiteralText(TWYVExprToken* Literal) {
  if (Literal == nullptr) return {};
  std::u16string text = Literal->TokenConstant();
  if (text.size() >= 2 && text.front() == u'\'' && text.back() == u'\'') {
    std::u16string inner;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      inner += text[i];
      if (text[i] == u'\'' && i + 2 < text.size() && text[i + 1] == u'\'') ++i;
    }
    return inner;
  }
  return text;
}

}  // namespace

void TWYVRoutine::BuildParams(TWYVExprToken* Tokens) {
  FParams->Clear();
  TWYVExprToken* list = Tokens != nullptr ? Tokens->OptionalArgument(0) : nullptr;
  if (list == nullptr) return;
  for (TWYVExprToken* token : list->ArgumentTokens()) {
    if (token == nullptr) continue;
    auto param = std::make_unique<TWYVRoutineParam>(FConfig, FCatalog);
    param->SetParamType(ParamTypeOf(token->TokenOperator()));
    param->SetName(token->Name());
    ApplyTypeToken(*param, token->OptionalArgument(0));
    param->SetDescription(LiteralText(token->OptionalArgument(1)));
    FParams->Add(std::move(param));
  }
}

void TWYVRoutine::BuildResultParam(TWYVExprToken* Tokens) {
  TWYVExprToken* clause = Tokens != nullptr ? Tokens->OptionalArgument(2) : nullptr;
  TWYVExprToken* result = clause != nullptr ? clause->OptionalArgument(0) : nullptr;
  if (result == nullptr) {
    FResultParam->ClearResult();
    return;
  }
  FResultParam->SetParamType(WYV_PARAM_RESULT);
  FResultParam->SetName(u"Result");
  ApplyTypeToken(*FResultParam, result->OptionalArgument(0));
}

void TWYVRoutine::BuildModule(TWYVExprToken* Tokens) {
  TWYVExprToken* module = Tokens != nullptr ? Tokens->OptionalArgument(4) : nullptr;
  if (module == nullptr) {
    SetImplementationType(WYV_ROUTINE_SQL);
    return;
  }
  SetImplementationType(WYV_ROUTINE_EXTERNAL);
  SetModuleName(module->Name());
  TWYVModule& found = FModuleReference.RequireModule();
  found.CheckModuleType(WYV_MODULE_TYPE_ROUTINES);
}

void TWYVRoutine::OpenModule() {
  if (FImplementationType != WYV_ROUTINE_EXTERNAL) return;
  FModuleReference.Open();
}

void TWYVRoutine::CloseModule() {
  if (FImplementationType != WYV_ROUTINE_EXTERNAL) return;
  FModuleReference.Close();
}

void TWYVRoutine::CallExternalRoutine(TWYVParamValues& ParamValues) {
  FModuleReference.RequireModule().CallRoutine(FModuleReference.Handle(), GetName(), ParamValues);
}

// --- TWYVRoutine: texts --------------------------------------------------------------------------

std::u16string TWYVRoutine::GetBodyText() {
  const std::u16string text = TrimSQLText(FDefinition->Expression());
  int32_t position = 1;
  std::u16string word;
  for (;;) {
    GetNextSQLWord(text, position, word);
    if (word.empty()) return text;
    if (SameTextCaseInsensitive(word, u"BEGIN")) return text.substr(size_t(position - 1) - word.size());
  }
}

std::u16string TWYVRoutine::GetRoutineText(bool IncludeClauses) {
  std::u16string text = UpperCaseText(GetTypeName()) + u" " + QuoteName(GetName()) + u" (";
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    if (i > 0) text += u", ";
    text += FParams->GetParam(i)->GetCreateSQL();
  }
  text += u")";
  text += LineEnd;
  if (FResultParam->ParamType() != WYV_PARAM_NONE) text += FResultParam->GetCreateSQL() + LineEnd;
  if (FImplementationType == WYV_ROUTINE_EXTERNAL)
    text += u"EXTERNAL NAME " + QuoteName(ModuleName());
  else
    text += GetBodyText();
  if (IncludeClauses) {
    if (!Description().empty()) text += LineEnd + (u"DESCRIPTION " + QuoteString(Description()));
    text += LineEnd + (u"VERSION " + DecimalToString(2, FUserVersion));
    if (!Attributes().empty()) text += LineEnd + (u"ATTRIBUTES " + QuoteString(Attributes()));
  }
  return text;
}

std::u16string TWYVRoutine::GetAlterClauses(TWYVRoutine* OtherRoutine) {
  std::u16string clauses;
  if (OtherRoutine->Description() != Description())
    clauses += LineEnd + (u"DESCRIPTION " + QuoteString(OtherRoutine->Description()));
  if (OtherRoutine->UserVersion() != FUserVersion)
    clauses += LineEnd + (u"VERSION " + DecimalToString(2, OtherRoutine->UserVersion()));
  if (OtherRoutine->Attributes() != Attributes())
    clauses += LineEnd + (u"ATTRIBUTES " + QuoteString(OtherRoutine->Attributes()));
  return clauses;
}

std::u16string TWYVRoutine::GetCreateSQL(bool, bool, bool) { return u"CREATE " + GetRoutineText(true); }

void TWYVRoutine::BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t /*Terminator*/) {
  FAlterSQL.clear();
  switch (DifferenceType) {
    case dtCreate: FAlterSQL = GetCreateSQL(); break;
    case dtDrop: FAlterSQL = GetDropSQL(); break;
    case dtAlter: {
      auto* other = dynamic_cast<TWYVRoutine*>(OtherObject);
      if (other == nullptr || Compare(other, false)) break;
      FAlterSQL = u"ALTER " + other->GetRoutineText(false) + GetAlterClauses(other);
      break;
    }
    default: break;
  }
}

// --- TWYVRoutine: references ---------------------------------------------------------------------

TWYVConfigObjects* TWYVRoutine::SchemaFunctions() {
  if (FCatalog == nullptr || FCatalog->DefaultSchema() == nullptr) return nullptr;
  return FCatalog->DefaultSchema()->Functions();
}

TWYVConfigObjects* TWYVRoutine::SchemaProcedures() {
  if (FCatalog == nullptr || FCatalog->DefaultSchema() == nullptr) return nullptr;
  return FCatalog->DefaultSchema()->Procedures();
}

void TWYVRoutine::FunctionFound(TWYVExprToken* Token) {
  if (Token == nullptr || Token->TokenOperator() != toUDF) return;
  TWYVConfigObjects* functions = SchemaFunctions();
  if (functions == nullptr) return;
  TWYVConfigObject* function = functions->FindByName(Token->Name(), true);
  if (function != this) FReferencedFunctions->Add(function);
}

void TWYVRoutine::ProcedureFound(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  TWYVConfigObjects* procedures = SchemaProcedures();
  if (procedures == nullptr) return;
  TWYVConfigObject* procedure = procedures->FindByName(Token->Name(), true);
  if (procedure != this) FReferencedProcedures->Add(procedure);
}

void TWYVRoutine::SortReferences() {
  for (TWYVSelectedConfigObjects* list :
       std::initializer_list<TWYVSelectedConfigObjects*>{FReferencedFunctions.get(), FReferencedProcedures.get()}) {
    list->SortByID();
    list->RemoveDuplicates();
  }
}

void TWYVRoutine::ClearReferences() {
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

void TWYVRoutine::ResetReferences() {
  TWYVPrivilegedSchemaObject::ResetReferences();
  FModuleReference.Reset();
}

void TWYVRoutine::FindDependencies() {
  if (FCatalog == nullptr || FCatalog->DefaultSchema() == nullptr) return;
  FCatalog->DefaultSchema()->VirtualTables()->AddDependency(this);
  FCatalog->DefaultSchema()->Routines()->AddDependency(this);
}

void TWYVRoutine::AlterReferences(std::u16string_view NewName) {
  if (FCatalog == nullptr || FCatalog->DefaultSchema() == nullptr) return;
  FCatalog->DefaultSchema()->VirtualTables()->AlterReference(this, NewName);
  FCatalog->DefaultSchema()->Routines()->AlterReference(this, NewName);
}

void TWYVRoutine::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVPrivilegedSchemaObject::AddDependency(SourceObject);
  if (SourceObject == nullptr) return;
  Compile();
  if (dynamic_cast<TWYVRoutine*>(SourceObject) != nullptr) {
    FReferencedFunctions->AddDependency(SourceObject);
    FReferencedProcedures->AddDependency(SourceObject);
  } else if (FModuleReference.RefersTo(SourceObject)) {
    SourceObject->RegisterDependent(this);
  }
}

void TWYVRoutine::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  TWYVPrivilegedSchemaObject::AlterReference(SourceObject, NewName);
  if (SourceObject == nullptr) return;
  Compile();
  // Calls written in the body keep their text until the compiler can
  // rename symbols; a module reference follows its module's new name.
  if (FModuleReference.RefersTo(SourceObject)) FModuleReference.Rename(NewName);
}

// --- TWYVRoutine: flags, copies, stored form -----------------------------------------------------

void TWYVRoutine::SetModified(bool Value) {
  TWYVPrivilegedSchemaObject::SetModified(Value);
  // A changed body is written under the catalog's version from now on.
  if (Value && FCatalog != nullptr) FRoutineVersion = GetConfigVersion();
}

void TWYVRoutine::SetSystemObject(bool Value) {
  TWYVPrivilegedSchemaObject::SetSystemObject(Value);
  if (FParams != nullptr) FParams->SetSystemObject(Value);
  FResultParam->SetSystemObject(Value);
}

void TWYVRoutine::SetTemporary(bool Value) {
  TWYVPrivilegedSchemaObject::SetTemporary(Value);
  if (FParams != nullptr) FParams->SetTemporary(Value);
  FResultParam->SetTemporary(Value);
}

void TWYVRoutine::SetTemporaryForSession(bool Value) {
  TWYVPrivilegedSchemaObject::SetTemporaryForSession(Value);
  if (FParams != nullptr) FParams->SetTemporaryForSession(Value);
  FResultParam->SetTemporaryForSession(Value);
}

int64_t TWYVRoutine::GetMemorySize() {
  return TWYVPrivilegedSchemaObject::GetMemorySize() + FDefinition->GetMemorySize() +
         int64_t(ModuleName().size()) * 2 + FParams->GetMemorySize() + FResultParam->GetMemorySize() +
         FReferencedFunctions->GetMemorySize() + FReferencedProcedures->GetMemorySize();
}

int64_t TWYVRoutine::GetMemoryCount() { return TWYVPrivilegedSchemaObject::GetMemoryCount() + FParams->GetMemoryCount(); }

void TWYVRoutine::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVRoutine*>(FromObject);
  if (from == nullptr || from == this) return;
  FImplementationType = from->FImplementationType;
  FSecurityType = from->FSecurityType;
  FDefinition->Assign(*from->FDefinition, CopyReferences);
  FModuleReference.SetModuleName(from->ModuleName());
  FParams->Assign(from->FParams.get(), CopyReferences);
  FResultParam->Assign(from->FResultParam.get(), CopyReferences);
  FRoutineVersion = from->FRoutineVersion;
}

bool TWYVRoutine::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVRoutine*>(ObjectToCompare);
  if (other == nullptr || !TWYVPrivilegedSchemaObject::Compare(other, CompareID)) return false;
  if (FImplementationType != other->FImplementationType || FSecurityType != other->FSecurityType) return false;
  if (!FParams->Compare(other->FParams.get(), CompareID) ||
      !FResultParam->Compare(other->FResultParam.get(), CompareID))
    return false;
  if (FImplementationType == WYV_ROUTINE_EXTERNAL) return SameTextCaseInsensitive(ModuleName(), other->ModuleName());
  // Bodies compare as SQL text: names and keywords without case, string
  // literals exactly.
  TWYVCompiledExpr mine;
  TWYVCompiledExpr theirs;
  mine.SetExpression(GetBodyText());
  theirs.SetExpression(other->GetBodyText());
  return mine.Compare(theirs);
}

void TWYVRoutine::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVPrivilegedSchemaObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FImplementationType);
  Stream.WriteInteger(FSecurityType);
  FDefinition->Save(Stream);
  Stream.WriteString(ModuleName());
  FParams->Save(Stream, CRCOnly);
  FResultParam->Save(Stream, CRCOnly);
  Stream.WriteCurrency(FRoutineVersion.Raw);
  Stream.WriteInteger(FLockSlot);
}

void TWYVRoutine::Load(TWYVMemoryStream& Stream) {
  TWYVPrivilegedSchemaObject::Load(Stream);
  auto require = [&](int32_t Bytes, std::u16string_view What) {
    if (Stream.Available() < Bytes) MetadataError(FormatPlaceholders(SRecordTruncated, {GetTypeName(), What}));
  };
  require(8, u"implementation");
  FImplementationType = Stream.ReadInteger();
  FSecurityType = Stream.ReadInteger();
  require(4, u"definition");
  FDefinition->Load(Stream);
  require(4, u"module name");
  FModuleReference.SetModuleName(Stream.ReadString());
  require(4, u"parameters");
  FParams->Load(Stream);
  FResultParam->Load(Stream);
  if (GetConfigVersion().Raw >= WYV_ROUTINE_VERSION_RAW) {
    require(8, u"routine version");
    FRoutineVersion = Currency::FromRaw(Stream.ReadCurrency());
  }
  require(4, u"lock slot");
  const int32_t slot = Stream.ReadInteger();
  // A slot outside the layout would lay the routine's range over other
  // objects' bytes in the lock file.
  if (!IsValidRoutineLockSlot(slot)) MetadataError(FormatPlaceholders(SInvalidLockSlot, {IntegerToString(slot)}));
  FLockSlot = slot;
}

void TWYVRoutine::Compile() { FDefinition->Compile(); }

void TWYVRoutine::Decompile() { FDefinition->Decompile(); }

int32_t TWYVRoutine::GetLockOffset(TWYVLockType LockType) {
  if (!IsValidRoutineLockSlot(FLockSlot)) return 0;
  if (LockType != ltShared && LockType != ltExclusive) return 0;
  return FLockSlot * RoutineLockSlotRange + RoutineLockBase;
}

int32_t TWYVRoutine::GetLockRange(TWYVLockType LockType) {
  if (!IsValidRoutineLockSlot(FLockSlot)) return 0;
  return LockType == ltShared || LockType == ltExclusive ? RoutineLockSlotRange : 0;
}

void TWYVRoutine::GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prExecute);
}

void TWYVRoutine::GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, prExecute);
}

// --- Lists ---------------------------------------------------------------------------------------------

void TWYVRoutineList::CheckDuplicate(TWYVConfigObject* NewObject) {
  auto* schema = dynamic_cast<TWYVSchema*>(FParent);
  // Before anything is added: a routine past the lock slots is refused.
  if (schema != nullptr) schema->CheckRoutineRoom();
  TWYVPrivilegedCatalogObjects::CheckDuplicate(NewObject);
  if (FCheckingDuplicates || schema == nullptr) return;
  FCheckingDuplicates = true;
  struct Guard {
    bool& Flag;
    ~Guard() { Flag = false; }
  } guard{FCheckingDuplicates};
  schema->CheckRoutineDuplicate(this, NewObject);
}

void TWYVRoutineList::ObjectsChanged() {
  if (auto* schema = dynamic_cast<TWYVSchema*>(FParent)) schema->RefreshRoutines();
}

std::unique_ptr<TWYVConfigObject> TWYVProcedures::CreateObject() {
  return std::make_unique<TWYVProcedure>(FConfig, FCatalog);
}

std::unique_ptr<TWYVConfigObject> TWYVProcedures::CreateOwnedObject(TWYVUser* OwnerUser) {
  return std::make_unique<TWYVProcedure>(FConfig, FCatalog, OwnerUser);
}

const TWYVInfoTable* TWYVProcedures::GetInfoTable() { return &ProceduresTable; }

std::unique_ptr<TWYVConfigObject> TWYVFunctions::CreateObject() {
  return std::make_unique<TWYVFunction>(FConfig, FCatalog);
}

std::unique_ptr<TWYVConfigObject> TWYVFunctions::CreateOwnedObject(TWYVUser* OwnerUser) {
  return std::make_unique<TWYVFunction>(FConfig, FCatalog, OwnerUser);
}

const TWYVInfoTable* TWYVFunctions::GetInfoTable() { return &FunctionsTable; }

const TWYVInfoTable* TWYVProcedurePrivileges::GetInfoTable() { return &ProcedurePrivilegesTable; }
const TWYVInfoTable* TWYVFunctionPrivileges::GetInfoTable() { return &FunctionPrivilegesTable; }

}  // namespace wyv
