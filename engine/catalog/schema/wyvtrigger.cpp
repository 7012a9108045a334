#include "engine/catalog/schema/wyvtrigger.h"

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// The index arrays below repeat column names from these column arrays, so a column renamed in one
// place must be renamed in the other.
constexpr TWYVInfoColumn TriggerColumnsColumns[] = {
    InfoVarChar(u"TableName", 40),
    InfoVarChar(u"TriggerName", 40),
    InfoVarChar(u"ColumnName", 40),
    InfoColumn(u"OrdinalPos", tcInteger),
};
constexpr std::u16string_view TriggerColumnsIndexes[] = {u"TableName", u"TriggerName", u"ColumnName"};
// GetInfoTable hands out the address of this object, which is why it lives at namespace scope and
// not inside a function.
constexpr TWYVInfoTable TriggerColumnsTable{u"TriggerColumns", TriggerColumnsColumns, TriggerColumnsIndexes};

constexpr TWYVInfoColumn TriggersColumns[] = {
    InfoVarChar(u"TableName", 40),     InfoVarChar(u"Name", 40),        InfoClob(u"Description"),
    InfoVarChar(u"ActionTime", 15),    InfoVarChar(u"ActionType", 15),  InfoClob(u"Condition"),
    InfoClob(u"Definition"),           InfoColumn(u"Enabled", tcBoolean), InfoColumn(u"OrdinalPos", tcInteger),
    InfoClob(u"CreateSQL", true),      InfoClob(u"DropSQL", true),
};
constexpr std::u16string_view TriggersIndexes[] = {u"TableName", u"Name"};
constexpr TWYVInfoTable TriggersTable{u"Triggers", TriggersColumns, TriggersIndexes};




}  // namespace

// --- TWYVTriggerText -------------------------------------------------------------

TWYVTriggerText::TWYVTriggerText(TWYVTrigger* ParentTrigger, bool IsBody)
    : TWYVCatalogExpr(ParentTrigger), FTrigger(ParentTrigger), FIsBody(IsBody) {
  if (ParentTrigger != nullptr) SetCatalog(ParentTrigger->Catalog());
}

TWYVCatalogParseEntry TWYVTriggerText::ParseEntry() const {
  return FIsBody ? TWYVCatalogParseEntry::TriggerRoutine : TWYVCatalogParseEntry::Expr;
}

// The body's options depend on the trigger's action time and routine version, so the trigger
// supplies them; a condition, or a text without a trigger, parses with the options of the base
// class.
TWYVParseOptions TWYVTriggerText::ParseOptions() const {
  if (FIsBody && FTrigger != nullptr) return FTrigger->GetParseOptions();
  return TWYVCatalogExpr::ParseOptions();
}

// Null when the trigger is in no list, when the list's parent is no table or view, or when the
// owner's object is not a virtual table.
TWYVVirtualTable* TWYVTriggerText::GetParentTable() {
  TWYVTableDefinitionOwner* owner = FTrigger != nullptr ? FTrigger->OwnerTable() : nullptr;
  return owner != nullptr ? dynamic_cast<TWYVVirtualTable*>(owner->DefinitionObject()) : nullptr;
}

// Binds a column written behind OldRow or NewRow to the token that stands for that row. Any other
// source name goes to the base class. The row names match in any letter case, and whether a row
// exists at all depends on the trigger's action type.
void TWYVTriggerText::ResolveRowColumnReference(TWYVExprToken* Token) {
  const bool oldRow = SameTextCaseInsensitive(Token->SourceName(), u"OldRow");
  const bool newRow = SameTextCaseInsensitive(Token->SourceName(), u"NewRow");
  if (FTrigger == nullptr || (!oldRow && !newRow)) {
    TWYVCatalogExpr::ResolveRowColumnReference(Token);
    return;
  }
  Token->SetTokenType(ttROWCOLUMNREF);
  const int32_t variable = FTrigger->RowVariableOf(Token->SourceName());
  if (variable < 0) {
    // An unbound row reference would be read through a nil row.
    RaiseCompileError(u"The row " + Token->SourceName() + u" is not available in a trigger on " +
                          FTrigger->ActionTypeName(),
                      Token->Line(), Token->Col());
  }
  // A body holds its row variables in the routine token ([1]).
  TWYVExprToken* rows = FTokens != nullptr && FIsBody ? FTokens->OptionalArgument(1) : nullptr;
  // The row variable's number is also its argument position in the row list, so the numbering of
  // WYV_TRIGGER_OLD_ROW and WYV_TRIGGER_NEW_ROW must agree with the order in the routine token.
  TWYVExprToken* row = rows != nullptr ? rows->OptionalArgument(variable) : nullptr;
  if (row == nullptr) {
    // A condition has no routine token, so the text makes a row token of its own at first use and
    // keeps it. Later references to the same row share it, which lets a caller set the row once
    // through RowVariable.
    std::unique_ptr<TWYVExprToken>& own = variable == WYV_TRIGGER_OLD_ROW ? FOldRow : FNewRow;
    if (own == nullptr) {
      own = std::make_unique<TWYVExprToken>();
      own->SetTokenType(ttROWVARIABLE);
      own->SetName(variable == WYV_TRIGGER_OLD_ROW ? u"OldRow" : u"NewRow");
      own->SetTokenID(variable);
    }
    row = own.get();
  }
  // The reference gets a plain pointer; the row token stays owned by this text or by the body's
  // tree and must outlive the reference.
  Token->SetSourceToken(row);
}

// Clearing here, not in the base destructor, matters because virtual calls still reach this
// class's overrides while this body runs; once the base destructor starts, they no longer do.
TWYVTriggerText::~TWYVTriggerText() {
  try {
    Clear();
  } catch (...) {
    // A destructor never throws; Clear frees the tree in any case.
  }
}

std::u16string TWYVTriggerText::GetTypeName() const {
  std::u16string name = FTrigger != nullptr ? FTrigger->GetName() : std::u16string();
  return name + (FIsBody ? u" trigger" : u" check constraint expression");
}

// Looks in the same order as ResolveRowColumnReference, the body's tree first and then the text's
// own tokens, so it returns the token that references were bound to. Null for any other number, or
// when no reference has created the row yet.
TWYVExprToken* TWYVTriggerText::RowVariable(int32_t Variable) const {
  if (Variable != WYV_TRIGGER_OLD_ROW && Variable != WYV_TRIGGER_NEW_ROW) return nullptr;
  if (FIsBody && FTokens != nullptr) {
    TWYVExprToken* rows = FTokens->OptionalArgument(1);
    TWYVExprToken* row = rows != nullptr ? rows->OptionalArgument(Variable) : nullptr;
    if (row != nullptr) return row;
  }
  return Variable == WYV_TRIGGER_OLD_ROW ? FOldRow.get() : FNewRow.get();
}

// Unlike the hooks below, this one also reports for the condition, so columns used in either text
// end up in the same two selections.
void TWYVTriggerText::ColumnReferenced(TWYVExprToken* Token) {
  if (FTrigger != nullptr) FTrigger->RowColumnReferenced(Token);
}

void TWYVTriggerText::FunctionReferenced(TWYVExprToken* Token) {
  if (FTrigger != nullptr && FIsBody) FTrigger->RoutineFunctionReferenced(Token);
}

void TWYVTriggerText::ProcedureReferenced(TWYVExprToken* Token) {
  if (FTrigger != nullptr && FIsBody) FTrigger->RoutineProcedureReferenced(Token);
}

// Limited to the body, so compiling the condition does not run the trigger's tidying step.
void TWYVTriggerText::AfterCompile() {
  if (FTrigger != nullptr && FIsBody) FTrigger->RoutineCompiled();
}

void TWYVTriggerText::AfterDecompile() {
  if (FTrigger != nullptr && FIsBody) FTrigger->RoutineDecompiled();
}

// The new text has the same trigger and the same role, so it reports to that trigger as this one
// does.
std::unique_ptr<TWYVCompiledExpr> TWYVTriggerText::Create() const {
  return std::make_unique<TWYVTriggerText>(FTrigger, FIsBody);
}

// --- TWYVTriggerColumn -----------------------------------------------------------

TWYVTrigger* TWYVTriggerColumn::Trigger() const {
  // The column's list has the trigger as its parent, so the trigger is two steps up; null while
  // the column is in no list.
  return FParent != nullptr ? dynamic_cast<TWYVTrigger*>(FParent->Parent()) : nullptr;
}

// Resolves the stored ID on first use and keeps the pointer. Whatever replaces the table's columns
// has to call ResetReferences, or the pointer would outlive the column it names.
TWYVColumn* TWYVTriggerColumn::GetColumn() {
  if (FColumn != nullptr) return FColumn;
  TWYVTrigger* trigger = Trigger();
  TWYVColumns* columns = trigger != nullptr ? ColumnsOf(trigger->OwnerTable()) : nullptr;
  if (columns == nullptr) MetadataError(u"The table columns are not available");
  FColumn = static_cast<TWYVColumn*>(columns->FindByID(FColumnID, true));
  return FColumn;
}

// An ID that cannot be resolved gives an empty name, so building SQL or comparing by name goes on
// without an exception.
std::u16string TWYVTriggerColumn::ColumnName() {
  try {
    return GetColumn()->GetName();
  } catch (const EWYVException&) {
    return {};
  }
}

void TWYVTriggerColumn::SetColumn(TWYVColumn* Value) {
  // The pointer is replaced even when the ID is the same, since a reloaded column can be a new
  // object with an old ID. Only a changed ID marks the object modified; null stores ID 0.
  FColumn = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FColumnID) return;
  FColumnID = id;
  SetModified(true);
}

void TWYVTriggerColumn::ResetReferences() {
  TWYVCatalogObject::ResetReferences();
  FColumn = nullptr;
}

TWYVConfigObject* TWYVTriggerColumn::GetDependencyParentObject() {
  TWYVTrigger* trigger = Trigger();
  return trigger != nullptr ? trigger->GetDependencyParentObject() : nullptr;
}

void TWYVTriggerColumn::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVTrigger* trigger = Trigger();
  // The trigger is registered as the dependent, not this entry, because the trigger is the object
  // that a change to the column affects.
  if (trigger != nullptr && dynamic_cast<TWYVColumn*>(SourceObject) != nullptr && SourceObject->ID() == FColumnID)
    SourceObject->RegisterDependent(trigger);
}

// Follows a column that gets a new ID. With FColumnID 7 and a column 7 becoming 12, the entry
// stores 12 and drops its pointer, so the next GetColumn looks up 12; entries with other IDs are
// left alone.
void TWYVTriggerColumn::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  if (dynamic_cast<TWYVColumn*>(SourceObject) == nullptr || SourceObject->ID() != FColumnID) return;
  FColumnID = NewID;
  FColumn = nullptr;
  SetModified(true);
}

void TWYVTriggerColumn::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TWYVTriggerColumn*>(FromObject); from != nullptr && from != this) {
    FColumnID = from->FColumnID;
    // The copy may belong to a trigger on another table, so the source's column pointer is not
    // taken over; the ID is resolved again there.
    FColumn = nullptr;
  }
}

bool TWYVTriggerColumn::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVTriggerColumn*>(ObjectToCompare);
  if (other == nullptr || !TWYVCatalogObject::Compare(other, CompareID)) return false;
  // Without IDs the names decide, which lets triggers from two catalogs match although their
  // columns are numbered differently.
  return CompareID ? FColumnID == other->FColumnID : SameTextCaseInsensitive(ColumnName(), other->ColumnName());
}

void TWYVTriggerColumn::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FColumnID);
}

void TWYVTriggerColumn::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  FColumnID = Stream.ReadInteger();
  FColumn = nullptr;
}

std::u16string TWYVTriggerColumn::GetCreateSQL(bool, bool, bool) { return QuoteName(ColumnName()); }

std::unique_ptr<TWYVConfigObject> TWYVTriggerColumns::CreateObject() {
  return std::make_unique<TWYVTriggerColumn>(FConfig, FCatalog);
}

const TWYVInfoTable* TWYVTriggerColumns::GetInfoTable() { return &TriggerColumnsTable; }

// --- TWYVTrigger: construction and properties -------------------------------------------

TWYVTrigger::TWYVTrigger(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVCatalogObject(OwnerConfig, OwnerCatalog),
      FTriggerColumns(std::make_unique<TWYVTriggerColumns>(OwnerConfig, OwnerCatalog)),
      FConditionExpr(std::make_unique<TWYVTriggerText>(this, false)),
      FDefinition(std::make_unique<TWYVTriggerText>(this, true)),
      FReferencedOldRowColumns(NewColumnSelection()),
      FReferencedNewRowColumns(NewColumnSelection()),
      FReferencedFunctions(NewSelection()),
      FReferencedProcedures(NewSelection()),
      FRoutineVersion(tabledefinition::RecordVersion(OwnerCatalog, nullptr)) {
  // TWYVTriggerColumn::Trigger relies on this link; without it no entry could reach the table's
  // columns.
  FTriggerColumns->SetParent(this);
}

TWYVTrigger::~TWYVTrigger() {
  // The texts report to this trigger while they go: they go first.
  FDefinition.reset();
  FConditionExpr.reset();
}

std::unique_ptr<TWYVSelectedColumns> TWYVTrigger::NewColumnSelection() {
  auto selection = std::make_unique<TWYVSelectedColumns>(FConfig);
  selection->SetParent(this);
  return selection;
}

std::unique_ptr<TWYVSelectedConfigObjects> TWYVTrigger::NewSelection() {
  auto selection = std::make_unique<TWYVSelectedConfigObjects>(FConfig);
  selection->SetParent(this);
  return selection;
}

TWYVTableDefinitionOwner* TWYVTrigger::OwnerTable() const { return tabledefinition::OwnerOf(FParent); }

Currency TWYVTrigger::RecordVersion() { return tabledefinition::RecordVersion(FCatalog, FParent); }

// A changed trigger counts as written under the present record version. If an old trigger thereby
// reaches WYV_TRIGGER_ROUTINE_VERSION_RAW, GetParseOptions stops adding poConvertDynamic. Code
// that must keep the old version, as Assign does, has to restore it after this call.
void TWYVTrigger::SetModified(bool Value) {
  TWYVCatalogObject::SetModified(Value);
  if (Value) FRoutineVersion = RecordVersion();
}

void TWYVTrigger::SetActionTime(int32_t Value) {
  if (Value == FActionTime) return;
  FActionTime = Value;
  SetModified(true);
}

void TWYVTrigger::SetActionType(int32_t Value) {
  if (Value == FActionType) return;
  FActionType = Value;
  SetModified(true);
}

void TWYVTrigger::SetCondition(std::u16string_view Value) {
  // The comparison is exact, including letter case and spaces; setting the same text again neither
  // marks the trigger modified nor restamps its routine version.
  if (Value == FConditionExpr->Expression()) return;
  FConditionExpr->SetExpression(Value);
  SetModified(true);
}

void TWYVTrigger::SetBody(std::u16string_view Value) {
  if (Value == FDefinition->Expression()) return;
  FDefinition->SetExpression(Value);
  SetModified(true);
}

std::u16string TWYVTrigger::ActionTimeName() const {
  switch (FActionTime) {
    case WYV_TRIGGER_BEFORE: return u"Before";
    case WYV_TRIGGER_AFTER: return u"After";
    case WYV_TRIGGER_ERROR: return u"Error";
    case WYV_TRIGGER_INSTEAD_OF: return u"Instead Of";
    default: return {};
  }
}

// GetDefinitionSQL puts these names in upper case and uses them as SQL keywords, and compile
// errors show them, so the wording is part of the syntax. An unknown type gives an empty name.
std::u16string TWYVTrigger::ActionTypeName() const {
  switch (FActionType) {
    case WYV_TRIGGER_INSERT: return u"Insert";
    case WYV_TRIGGER_UPDATE: return u"Update";
    case WYV_TRIGGER_DELETE: return u"Delete";
    case WYV_TRIGGER_ALL: return u"All";
    case WYV_TRIGGER_LOAD_UPDATE: return u"Load Update";
    default: return {};
  }
}

// Exception handling and retry are allowed only in error triggers. A routine stamped below
// WYV_TRIGGER_ROUTINE_VERSION_RAW also gets poConvertDynamic, so changing the action time or the
// stamp changes how the same body parses.
TWYVParseOptions TWYVTrigger::GetParseOptions() const {
  TWYVParseOptions options =
      MakeParseOptions({poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine});
  if (FActionTime == WYV_TRIGGER_ERROR) options |= MakeParseOptions({poAllowExceptionHandling, poAllowRetry});
  if (FRoutineVersion.Raw < WYV_TRIGGER_ROUTINE_VERSION_RAW) options = WithParseOption(options, poConvertDynamic);
  return options;
}

// An insert has only a new row and a delete only an old one; update, all and load update have
// both. The result is -1 for a row the action lacks, so OldRow in an insert trigger gives -1 and
// ResolveRowColumnReference raises a compile error.
int32_t TWYVTrigger::RowVariableOf(std::u16string_view Name) const {
  const bool old = SameTextCaseInsensitive(Name, u"OldRow");
  const bool fresh = SameTextCaseInsensitive(Name, u"NewRow");
  switch (FActionType) {
    case WYV_TRIGGER_INSERT: return fresh ? WYV_TRIGGER_NEW_ROW : -1;
    case WYV_TRIGGER_DELETE: return old ? WYV_TRIGGER_OLD_ROW : -1;
    case WYV_TRIGGER_UPDATE:
    case WYV_TRIGGER_ALL:
    case WYV_TRIGGER_LOAD_UPDATE: return old ? WYV_TRIGGER_OLD_ROW : fresh ? WYV_TRIGGER_NEW_ROW : -1;
    default: return -1;
  }
}

// --- Hooks ---------------------------------------------------------------------------------

void TWYVTrigger::RowColumnReferenced(TWYVExprToken* Token) {
  // Tokens that are not yet bound to a row are skipped, because the row's name decides which
  // selection the column joins.
  if (Token == nullptr || Token->TokenType() != ttROWCOLUMNREF || Token->SourceToken() == nullptr) return;
  TWYVColumns* columns = ColumnsOf(OwnerTable());
  const int32_t position = Token->Position();
  // The token holds a position in the table's column list, not an ID, so it is checked against the
  // present count before use.
  if (columns == nullptr || position < 0 || position >= columns->Count()) return;
  const int32_t variable = RowVariableOf(Token->SourceToken()->Name());
  if (variable == WYV_TRIGGER_OLD_ROW) FReferencedOldRowColumns->Add(columns->GetColumn(position));
  if (variable == WYV_TRIGGER_NEW_ROW) FReferencedNewRowColumns->Add(columns->GetColumn(position));
}

void TWYVTrigger::RoutineFunctionReferenced(TWYVExprToken* Token) {
  // Only user-defined functions are recorded. Without a catalog there is no schema to find them
  // in, so the trigger then has no function dependencies.
  if (Token == nullptr || Token->TokenOperator() != toUDF || FCatalog == nullptr) return;
  if (TWYVConfigObject* function = FCatalog->GetDefaultSchemaFunction(Token->Position()))
    FReferencedFunctions->Add(function);
}

void TWYVTrigger::RoutineProcedureReferenced(TWYVExprToken* /*Token*/) {
  // Procedures are found by name in the Default schema once it exists.
}

// A body may name the same column or function many times and each mention is reported, so the
// selections are put in order once, after the last report.
void TWYVTrigger::RoutineCompiled() {
  SortUnique(FReferencedOldRowColumns.get());
  SortUnique(FReferencedNewRowColumns.get());
  SortUnique(FReferencedFunctions.get());
  SortUnique(FReferencedProcedures.get());
}

// The selections describe the compiled body; emptied here, they are filled afresh by the next
// compile and do not keep columns the new text no longer uses.
void TWYVTrigger::RoutineDecompiled() {
  FReferencedOldRowColumns->Clear();
  FReferencedNewRowColumns->Clear();
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

void TWYVTrigger::Compile() {
  FDefinition->Compile();
  if (!FConditionExpr->Expression().empty()) FConditionExpr->Compile();
}

void TWYVTrigger::Decompile() {
  FDefinition->Decompile();
  if (!FConditionExpr->Expression().empty()) FConditionExpr->Decompile();
}

// --- SQL text ----------------------------------------------------------------------------------

std::u16string TWYVTrigger::GetDefinitionSQL(bool IncludeDescription) {
  // The time and type names become keywords: Before and Load Update give BEFORE LOAD UPDATE.
  std::u16string sql = u"TRIGGER " + QuoteName(GetName()) + u" " + UpperCaseText(ActionTimeName()) + u" " +
                       UpperCaseText(ActionTypeName());
  // Only update triggers can be limited to certain columns; an empty list means no OF clause.
  if (FActionType == WYV_TRIGGER_UPDATE && FTriggerColumns->Count() > 0)
    sql += u" OF " + FTriggerColumns->GetCreateSQL();
  sql += u" ON " + QuoteName(tabledefinition::OwnerName(OwnerTable()));
  const std::u16string condition = TrimSQLText(FConditionExpr->Expression());
  if (!condition.empty()) sql += u"\r\nWHEN " + condition;
  const std::u16string& body = FDefinition->Expression();
  // The text up to the first line feed is left out, since the heading is built here from the
  // trigger's own fields. For a body of two lines, only the second is written.
  const size_t lineEnd = body.find(u'\n');
  sql += u"\r\n" + (lineEnd == std::u16string::npos ? std::u16string() : TrimSQLText(body.substr(lineEnd + 1)));
  if (IncludeDescription && !TrimSQLText(Description()).empty())
    sql += u"\r\nDESCRIPTION " + QuoteString(Description());
  return sql;
}

std::u16string TWYVTrigger::GetCreateSQL(bool, bool, bool) { return u"CREATE " + GetDefinitionSQL(true); }

std::u16string TWYVTrigger::GetDropSQL(bool, bool) {
  return u"DROP TRIGGER " + QuoteName(GetName()) + u" FROM " + QuoteName(tabledefinition::OwnerName(OwnerTable()));
}

// This trigger is the present state and OtherObject the wanted one. Drop and create are written
// from this trigger, alter from the other. FAlterSQL stays empty when the two compare equal or
// OtherObject is no trigger.
void TWYVTrigger::BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t) {
  FAlterSQL.clear();
  switch (DifferenceType) {
    case dtCreate:
      FAlterSQL = GetCreateSQL();
      break;
    case dtAlter: {
      auto* other = dynamic_cast<TWYVTrigger*>(OtherObject);
      if (other == nullptr || Compare(other, false)) break;
      FAlterSQL = u"ALTER " + other->GetDefinitionSQL(false);
      // The definition was built without its description because GetDefinitionSQL leaves out an
      // empty one. Here a changed description is written even when empty, so that altering can
      // also remove it.
      if (Description() != other->Description()) FAlterSQL += u"\r\nDESCRIPTION " + QuoteString(other->Description());
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL();
      break;
    default:
      break;
  }
}

// --- Errors, flags, dependencies --------------------------------------------------------------

void TWYVTrigger::InvalidActionTimeError() {
  // MetadataError must never return: the next statement promises the compiler that this point is
  // not reached.
  MetadataError(STriggerInvalidActionTime);
  __builtin_unreachable();
}

void TWYVTrigger::InvalidActionTypeError() {
  MetadataError(STriggerInvalidActionType);
  __builtin_unreachable();
}

// The column entries carry the same flags as their trigger, so this setter and the two for
// temporary state pass each change on to the list.
void TWYVTrigger::SetSystemObject(bool Value) {
  TWYVCatalogObject::SetSystemObject(Value);
  FTriggerColumns->SetSystemObject(Value);
}

void TWYVTrigger::SetTemporary(bool Value) {
  TWYVCatalogObject::SetTemporary(Value);
  FTriggerColumns->SetTemporary(Value);
}

void TWYVTrigger::SetTemporaryForSession(bool Value) {
  TWYVCatalogObject::SetTemporaryForSession(Value);
  FTriggerColumns->SetTemporaryForSession(Value);
}

TWYVConfigObject* TWYVTrigger::GetDependencyParentObject() {
  TWYVTableDefinitionOwner* table = OwnerTable();
  return table != nullptr ? table->DefinitionObject() : nullptr;
}

void TWYVTrigger::AddDependency(TWYVConfigObject* SourceObject) {
  if (SourceObject == nullptr) return;
  // The selections are filled only while the texts compile, so an uncompiled trigger would
  // register no dependency on the columns and functions it uses.
  Compile();
  if (dynamic_cast<TWYVColumn*>(SourceObject) != nullptr) {
    FTriggerColumns->AddDependency(SourceObject);
    FReferencedOldRowColumns->AddDependency(SourceObject);
    FReferencedNewRowColumns->AddDependency(SourceObject);
  } else {
    FReferencedFunctions->AddDependency(SourceObject);
    FReferencedProcedures->AddDependency(SourceObject);
  }
}

// Compiling comes first for the same reason as in AddDependency. A column can be in the OF list
// and in both row selections at once, so all three are updated.
void TWYVTrigger::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  if (SourceObject == nullptr) return;
  Compile();
  if (dynamic_cast<TWYVColumn*>(SourceObject) != nullptr) {
    FTriggerColumns->AlterReferenceID(SourceObject, NewID);
    FReferencedOldRowColumns->AlterReferenceID(SourceObject, NewID);
    FReferencedNewRowColumns->AlterReferenceID(SourceObject, NewID);
  } else {
    FReferencedFunctions->AlterReferenceID(SourceObject, NewID);
    FReferencedProcedures->AlterReferenceID(SourceObject, NewID);
  }
}

void TWYVTrigger::AlterReference(TWYVConfigObject* /*SourceObject*/, std::u16string_view /*NewName*/) {
  // Renaming inside the condition and the body needs their compiled trees,
  // which the catalog-bound texts provide; text holders rename nothing.
}

int64_t TWYVTrigger::GetMemorySize() {
  // The base already counts its own part of the object, so only the size this class adds is
  // counted; the SQL text takes two bytes a character.
  return TWYVCatalogObject::GetMemorySize() + int64_t(sizeof(TWYVTrigger) - sizeof(TWYVCatalogObject)) +
         2 * int64_t(FAlterSQL.size()) + FTriggerColumns->GetMemorySize() + FConditionExpr->MemorySize() +
         FDefinition->MemorySize();
}

int64_t TWYVTrigger::GetMemoryCount() { return 1 + FTriggerColumns->GetMemoryCount(); }

void TWYVTrigger::Reset() {
  TWYVCatalogObject::Reset();
  FTriggerColumns->Reset();
}

// --- Assign, Compare, stored form, validation -----------------------------------------------------

void TWYVTrigger::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVTrigger*>(FromObject);
  // Copying a trigger onto itself must stop here: the loops below clear each target before reading
  // its source, and both would be the same selection.
  if (from == nullptr || from == this) return;
  FActionTime = from->FActionTime;
  FActionType = from->FActionType;
  FTriggerColumns->Assign(from->FTriggerColumns.get(), CopyReferences);
  FConditionExpr->Assign(*from->FConditionExpr, CopyReferences);
  FDefinition->Assign(*from->FDefinition, CopyReferences);
  for (auto [into, source] : {std::pair{FReferencedOldRowColumns.get(), from->FReferencedOldRowColumns.get()},
                              std::pair{FReferencedNewRowColumns.get(), from->FReferencedNewRowColumns.get()}}) {
    into->Clear();
    for (int32_t i = 0; i < source->Count(); ++i) into->Add(source->Objects(i));
  }
  for (auto [into, source] : {std::pair{FReferencedFunctions.get(), from->FReferencedFunctions.get()},
                              std::pair{FReferencedProcedures.get(), from->FReferencedProcedures.get()}}) {
    into->Clear();
    for (int32_t i = 0; i < source->Count(); ++i) into->Add(source->Objects(i));
  }
  // The base Assign marked this trigger modified, which stamped it; the
  // copy keeps the version its body was written under.
  FRoutineVersion = from->FRoutineVersion;
}

// The routine version and the referenced selections take no part: two triggers with the same texts
// are equal whatever version they were written under.
bool TWYVTrigger::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVTrigger*>(ObjectToCompare);
  if (other == nullptr || !TWYVCatalogObject::Compare(other, CompareID)) return false;
  return FActionTime == other->FActionTime && FActionType == other->FActionType &&
         FTriggerColumns->Compare(other->FTriggerColumns.get(), CompareID) &&
         FConditionExpr->Compare(*other->FConditionExpr) && FDefinition->Compare(*other->FDefinition);
}

void TWYVTrigger::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FActionTime);
  Stream.WriteInteger(FActionType);
  // The column list is in the record only for update triggers. Load decides by the action type it
  // has just read, so the type must be written before the list and the two tests must stay alike.
  if (FActionType == WYV_TRIGGER_UPDATE) FTriggerColumns->Save(Stream, CRCOnly);
  Stream.WriteString(FConditionExpr->Expression());
  Stream.WriteString(FDefinition->Expression());
  Stream.WriteCurrency(FRoutineVersion.Raw);
}

void TWYVTrigger::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  FActionTime = Stream.ReadInteger();
  FActionType = Stream.ReadInteger();
  if (FActionType == WYV_TRIGGER_UPDATE)
    FTriggerColumns->Load(Stream);
  else
    FTriggerColumns->Clear();
  FConditionExpr->Load(Stream);
  FDefinition->Load(Stream);
  // Older records keep the version the constructor gave: the catalog's.
  const Currency version = RecordVersion();
  // Only records from this version on end with a stamp. An older one takes its record version,
  // which is below the limit, so its body is parsed with poConvertDynamic.
  if (version.Raw >= WYV_TRIGGER_ROUTINE_VERSION_RAW)
    FRoutineVersion = Currency::FromRaw(Stream.ReadCurrency());
  else
    FRoutineVersion = version;
}

// Checks ranges, not single values, so the time and type constants have to stay consecutive.
void TWYVTrigger::Validate() {
  TWYVCatalogObject::Validate();
  if (FActionTime < WYV_TRIGGER_BEFORE || FActionTime > WYV_TRIGGER_INSTEAD_OF) InvalidActionTimeError();
  if (FActionType < WYV_TRIGGER_INSERT || FActionType > WYV_TRIGGER_LOAD_UPDATE) InvalidActionTypeError();
}

// --- TWYVTriggers ------------------------------------------------------------------------------------

TWYVTriggers::~TWYVTriggers() {
  // The event lists have this object as their parent, so they are destroyed while it is still
  // whole.
  for (auto& list : FEvents) list.reset();
}

// Creates a list when its slot is first asked for. Slot is not checked here; EventTriggers only
// passes numbers it has worked out from a checked time and type.
TWYVReferencedTriggers* TWYVTriggers::Events(int32_t Slot) {
  auto& list = FEvents[Slot];
  if (list == nullptr) {
    list = std::make_unique<TWYVReferencedTriggers>(FConfig, FCatalog);
    list->SetParent(this);
  }
  return list.get();
}

// Null for a time after WYV_TRIGGER_ERROR and for WYV_TRIGGER_ALL, which has no list of its own
// because its triggers are entered under each of the four actions.
TWYVReferencedTriggers* TWYVTriggers::EventTriggers(int32_t ActionTime, int32_t ActionType) {
  if (ActionTime < WYV_TRIGGER_BEFORE || ActionTime > WYV_TRIGGER_ERROR) return nullptr;
  int32_t event;
  switch (ActionType) {
    case WYV_TRIGGER_INSERT: event = 0; break;
    case WYV_TRIGGER_UPDATE: event = 1; break;
    case WYV_TRIGGER_DELETE: event = 2; break;
    case WYV_TRIGGER_LOAD_UPDATE: event = 3; break;
    default: return nullptr;
  }
  // Three slots for each event, one for each action time counted from 1. Delete is event 2, so
  // time 1 gives slot 2 x 3 + 0 = 6 and time 3 gives slot 8.
  return Events(event * 3 + (ActionTime - 1));
}

void TWYVTriggers::SetupTriggerInformation() {
  // Lists are emptied, not destroyed, so pointers handed out by EventTriggers stay valid and a
  // second run does not enter triggers twice.
  for (auto& list : FEvents)
    if (list != nullptr) list->Clear();
  // Going through the triggers in list order gives each event list that same order.
  for (int32_t i = 0; i < Count(); ++i) {
    TWYVTrigger* trigger = GetTrigger(i);
    const int32_t time = trigger->ActionTime();
    // A time outside this range has no slot. Validate accepts times up to WYV_TRIGGER_INSTEAD_OF,
    // so a valid trigger can be in no event list.
    if (time < WYV_TRIGGER_BEFORE || time > WYV_TRIGGER_ERROR) continue;
    if (trigger->ActionType() == WYV_TRIGGER_ALL) {
      // The result needs no null check here: the time has been tested and all four types have a
      // slot.
      for (int32_t type : {WYV_TRIGGER_INSERT, WYV_TRIGGER_UPDATE, WYV_TRIGGER_DELETE, WYV_TRIGGER_LOAD_UPDATE})
        EventTriggers(time, type)->Add(trigger);
    } else if (TWYVReferencedTriggers* list = EventTriggers(time, trigger->ActionType())) {
      list->Add(trigger);
    }
  }
}

// Slots that were never asked for hold no list and add nothing.
int64_t TWYVTriggers::GetMemorySize() {
  int64_t size = TWYVCatalogObjects::GetMemorySize();
  for (auto& list : FEvents)
    if (list != nullptr) size += list->GetMemorySize();
  return size;
}

std::unique_ptr<TWYVConfigObject> TWYVTriggers::CreateObject() {
  return std::make_unique<TWYVTrigger>(FConfig, FCatalog);
}

const TWYVInfoTable* TWYVTriggers::GetInfoTable() { return &TriggersTable; }

}  // namespace wyv
