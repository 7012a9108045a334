/*
 * Keeps a view's query text, the columns and indexes that the query yields, and the tables and
 * functions it refers to in step with one another. Compiling the definition reports each reference
 * to the view, and when it is done the view sorts them, compares its columns with the select list
 * and rebuilds columns and indexes only if they differ. The SQL texts, the stored record and the
 * comparison all work from the definition text and two flags, not from the reference lists. The
 * view lists at the end refuse duplicate names across the schema and describe their information
 * tables.
 */
#include "engine/catalog/schema/wyvview.h"

#include <array>
#include <vector>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"

namespace wyv {

namespace {



constexpr std::array<TWYVInfoColumn, 9> ViewsColumns{
    InfoVarChar(u"Name", 40),          InfoClob(u"Description"),          InfoClob(u"Attributes"),
    InfoDecimal(u"Version", 2),        InfoClob(u"Definition"),           InfoColumn(u"Updateable", tcBoolean),
    InfoColumn(u"WithCheck", tcBoolean), InfoClob(u"CreateSQL", true),    InfoClob(u"DropSQL", true)};
// Narrower than ViewsColumns: a temporary view shows no attributes, version, check option or SQL
// texts.
constexpr std::array<TWYVInfoColumn, 4> TemporaryViewsColumns{InfoVarChar(u"Name", 40), InfoClob(u"Description"),
                                                              InfoClob(u"Definition"),
                                                              InfoColumn(u"Updateable", tcBoolean)};
constexpr std::array<TWYVInfoColumn, 9> ViewColumnsColumns{
    InfoVarChar(u"ViewName", 40),      InfoVarChar(u"Name", 40),          InfoVarChar(u"Origin", 120),
    InfoVarChar(u"Type", 30),          InfoVarChar(u"Collation", 40),     InfoColumn(u"Length", tcInteger),
    InfoColumn(u"Precision", tcInteger), InfoColumn(u"Scale", tcInteger), InfoColumn(u"OrdinalPos", tcInteger)};
constexpr std::array<TWYVInfoColumn, 6> ViewIndexesColumns{
    InfoVarChar(u"ViewName", 40), InfoVarChar(u"Name", 40),         InfoClob(u"Description"),
    InfoVarChar(u"Type", 15),     InfoClob(u"CreateSQL", true),     InfoClob(u"DropSQL", true)};
constexpr std::array<TWYVInfoColumn, 6> ViewIndexColumnsColumns{
    InfoVarChar(u"ViewName", 40),          InfoVarChar(u"IndexName", 40),  InfoVarChar(u"ColumnName", 40),
    InfoColumn(u"Descending", tcBoolean), InfoVarChar(u"Collation", 40), InfoColumn(u"OrdinalPos", tcInteger)};
// Both ViewColumns and ViewIndexes use this pair, so each of their column arrays must keep a
// ViewName and a Name column.
constexpr std::array<std::u16string_view, 2> ViewNameIndexes{u"ViewName", u"Name"};
constexpr std::array<std::u16string_view, 3> ViewIndexColumnsIndexes{u"ViewName", u"IndexName", u"ColumnName"};
// The GetInfoTable methods return the addresses of these descriptors, so they have to stay at
// namespace scope, where they live as long as the program.
constexpr TWYVInfoTable ViewsTable{u"Views", ViewsColumns, InfoNameIndex};
constexpr TWYVInfoTable TemporaryViewsTable{u"TemporaryViews", TemporaryViewsColumns, InfoNameIndex};
constexpr TWYVInfoTable ViewColumnsTable{u"ViewColumns", ViewColumnsColumns, ViewNameIndexes};
constexpr TWYVInfoTable ViewIndexesTable{u"ViewIndexes", ViewIndexesColumns, ViewNameIndexes};
constexpr TWYVInfoTable ViewIndexColumnsTable{u"ViewIndexColumns", ViewIndexColumnsColumns, ViewIndexColumnsIndexes};
constexpr TWYVInfoTable ViewPrivilegesTable{u"ViewPrivileges", InfoPrivilegesColumns, InfoPrivilegesIndexes};

}  // namespace

// --- TWYVViewDefinition --------------------------------------------------------------------------------

TWYVViewDefinition::TWYVViewDefinition(TWYVView* ParentView) : TWYVCatalogExpr(ParentView), FParent(ParentView) {
  if (ParentView != nullptr) SetCatalog(ParentView->Catalog());
}

// Cleared here and not left to the base destructor, because virtual calls made from there would no
// longer reach the overrides of this class.
TWYVViewDefinition::~TWYVViewDefinition() { Clear(); }

std::u16string TWYVViewDefinition::GetTypeName() const {
  return FParent != nullptr ? FParent->GetName() + u" view" : std::u16string(u"view");
}

// The tokens of a temporary view's definition belong to someone else and must not be freed through
// it. A definition without a view counts as owner.
bool TWYVViewDefinition::GetOwnsTokens() const { return FParent == nullptr || !FParent->Temporary(); }

void TWYVViewDefinition::TableReferenced(TWYVExprToken* Token) {
  if (FParent != nullptr) FParent->TableFound(Token);
}

void TWYVViewDefinition::FunctionReferenced(TWYVExprToken* Token) {
  if (FParent != nullptr) FParent->FunctionFound(Token);
}

// The table and function hooks have filled the view's reference lists by now; this lets the view
// sort them and check its columns.
void TWYVViewDefinition::AfterCompile() {
  if (FParent != nullptr) FParent->DefinitionCompiled();
}

void TWYVViewDefinition::AfterDecompile() {
  if (FParent != nullptr) FParent->ClearReferences();
}

// The new definition reports to the same view, so compiling it adds to that view's references and
// can rebuild its columns.
std::unique_ptr<TWYVCompiledExpr> TWYVViewDefinition::Create() const {
  return std::make_unique<TWYVViewDefinition>(FParent);
}

// --- TWYVView ----------------------------------------------------------------------------------------

TWYVView::TWYVView(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser)
    : TWYVVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog, std::make_unique<TWYVViewPrivileges>(OwnerConfig)) {
  // The definition reads the view's catalog in its constructor, which works because the base class
  // is already constructed here.
  FDefinition = std::make_unique<TWYVViewDefinition>(this);
  FReferencedTables = std::make_unique<TWYVReferencedVirtualTables>(OwnerConfig);
  FReferencedTables->SetParent(this);
  FReferencedFunctions = std::make_unique<TWYVSelectedFunctions>(OwnerConfig);
  FReferencedFunctions->SetParent(this);
}

TWYVView::~TWYVView() {
  FReferencedFunctions.reset();
  FReferencedTables.reset();
  FDefinition.reset();
}

// Texts are compared character by character, so even a change of letter case marks the view
// modified. Nothing is compiled here; columns and references follow at the next Compile.
void TWYVView::SetDefinitionText(std::u16string_view Value) {
  if (Value == FDefinition->Expression()) return;
  FDefinition->SetExpression(Value);
  SetModified(true);
}

void TWYVView::SetWithCheck(bool Value) {
  if (Value == FWithCheck) return;
  FWithCheck = Value;
  SetModified(true);
}

// Marks the view modified. DefinitionCompiled writes FUpdateable directly instead, because there
// the value is derived from the query and is no change by the user.
void TWYVView::SetUpdateable(bool Value) {
  if (Value == FUpdateable) return;
  FUpdateable = Value;
  SetModified(true);
}

// Derived tables have no entry in the schema and are skipped, and a temporary view collects no
// references at all. The name is looked up among tables and views alike; repeated ones are left
// for SortReferences to remove.
void TWYVView::TableFound(TWYVExprToken* Token) {
  if (Temporary() || Token == nullptr || Token->TokenOperator() == toDERIVED) return;
  if (FCatalog == nullptr || FCatalog->DefaultSchema() == nullptr) return;
  FReferencedTables->Add(FCatalog->DefaultSchema()->VirtualTables()->FindByName(Token->Name(), true));
}

// Only user-defined functions count. They are found by the position held in the token, not by
// name, so the token must have been bound to the catalog's current function list.
void TWYVView::FunctionFound(TWYVExprToken* Token) {
  if (Temporary() || Token == nullptr || Token->TokenOperator() != toUDF || FCatalog == nullptr) return;
  if (TWYVConfigObject* function = FCatalog->GetDefaultSchemaFunction(Token->Position()))
    FReferencedFunctions->Add(function);
}

// Runs after every compile, and directly from Compile for a temporary view. It decides whether the
// stored columns still describe the query, rebuilds them if not, and then sets the origin
// positions in either case.
void TWYVView::DefinitionCompiled() {
  SortReferences();
  TWYVExprToken* query = FDefinition->Tokens();
  if (FCatalog == nullptr || query == nullptr || query->TokenType() != ttQUERY) return;
  int32_t liveIndex = -1;
  const bool live = FCatalog->ReturnsLiveResult(query, liveIndex);
  // A change between live and not live forces a rebuild even when every column matches. Without a
  // select list this is the only test.
  bool same = live == FUpdateable;
  const TWYVExprToken* list = query->OptionalArgument(QueryArgSelectList);
  if (same && list != nullptr) {
    std::vector<TWYVColumn*> visible;
    // Starts at 1, so the column at index 0 takes no part in the comparison, and hidden columns
    // are left out just as hidden select items are below.
    for (int32_t i = 1; i < Columns()->Count(); ++i)
      if (!Columns()->GetColumn(i)->Hidden()) visible.push_back(Columns()->GetColumn(i));
    size_t n = 0;
    for (const TWYVExprToken* item : list->ArgumentTokens()) {
      if (item == nullptr || item->Hidden()) continue;
      const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
      // A select item that carries no data type of its own is judged by its expression; otherwise
      // the item's own type counts.
      const TWYVExprToken& typed = item->DataType() == 0 && expression != nullptr ? *expression : *item;
      // More items than columns: with two visible columns, the third visible item finds n at 2 and
      // ends the comparison.
      if (n >= visible.size()) {
        same = false;
        break;
      }
      // Columns and items are paired by order, so swapping two differently named columns in the
      // query is a mismatch. Names ignore case; type, subtype, length, scale and collation must be
      // equal.
      TWYVColumn* column = visible[n++];
      if (!SameTextCaseInsensitive(column->GetName(), item->CorrelationName()) ||
          column->DataType() != typed.DataType() || column->SubType() != typed.SubType() ||
          column->Length() != typed.Length() || column->Scale() != typed.Scale() ||
          column->Collation() != typed.Collation()) {
        same = false;
        break;
      }
    }
    // Fewer items than columns: with three visible columns and two items, n stops at 2 and the
    // leftover column forces a rebuild.
    if (n != visible.size()) same = false;
  }
  if (!same) {
    // Rebuilding derived columns is not an edit of the catalog, so its modified flag is put back
    // afterwards, on success and on an exception alike.
    const bool modified = FCatalog->Modified();
    try {
      Columns()->Clear();
      Indexes()->Clear();
      if (live) {
        FCatalog->BuildLiveResultTable(query, this);
        FUpdateable = true;
      } else {
        // Indexes are refused while the view counts as updateable.
        FUpdateable = false;
        FCatalog->BuildResultTable(query, this, /*IncludePrimaryKey=*/false, /*IncludeColumnOrigins=*/true);
      }
    } catch (...) {
      FCatalog->SetModified(modified);
      throw;
    }
    FCatalog->SetModified(modified);
  }
  // Done even when the columns were kept, so the positions follow the catalog's current state. The
  // count starts at zero for each view.
  int32_t count = 0;
  FCatalog->SetViewOriginPositions(this, count);
}

// Sorting by ID comes first, so that entries for the same object stand next to each other when
// duplicates are removed.
void TWYVView::SortReferences() {
  FReferencedTables->SortByID();
  FReferencedTables->RemoveDuplicates();
  FReferencedFunctions->SortByID();
  FReferencedFunctions->RemoveDuplicates();
}

void TWYVView::ClearReferences() {
  FReferencedTables->Clear();
  FReferencedFunctions->Clear();
}

void TWYVView::UpdateableViewIndexError() {
  RaiseError(WYV_ERR_VIEW, SViewError, {GetName(), std::u16string(SUpdateableViewIndex)});
}

// Indexes are allowed only on a view that is not updateable; an updateable one raises the view
// error with its name.
void TWYVView::CheckIndexable() {
  if (FUpdateable) UpdateableViewIndexError();
}

// Gives a result table its own copies of the view's visible indexes. The view's columns belong to
// the view, so each index column is mapped by name to the result table's column, which must exist
// before this is called.
void TWYVView::CreateResultTableIndexes(TWYVBaseTable& ResultTable) {
  for (int32_t i = 0; i < FIndexes->Count(); ++i) {
    TWYVIndex* index = FIndexes->GetIndex(i);
    if (index->Hidden()) continue;
    std::unique_ptr<TWYVConfigObject> object = ResultTable.Indexes()->GetNewObject();
    // Ownership moves from the base pointer to the typed one without a gap, so the index is freed
    // if a later step throws.
    std::unique_ptr<TWYVIndex> copy(static_cast<TWYVIndex*>(object.release()));
    copy->SetName(index->GetName());
    TWYVIndexColumns* columns = index->IndexColumns();
    for (int32_t c = 0; c < columns->Count(); ++c) {
      TWYVIndexColumn* column = columns->GetIndexColumn(c);
      TWYVColumn* source = column->GetSourceColumn();
      auto* target = static_cast<TWYVColumn*>(ResultTable.Columns()->FindByName(source->GetName(), true));
      std::unique_ptr<TWYVConfigObject> member = copy->IndexColumns()->GetNewObject();
      auto* copied = static_cast<TWYVIndexColumn*>(member.get());
      copied->SetSourceColumn(target);
      // Only a collation that differs from the default is carried over, and only after the source
      // column has been set.
      if (!column->DefaultCollation()) copied->SetCollation(column->Collation());
      copied->SetDescending(column->Descending());
      copy->IndexColumns()->Add(std::move(member));
    }
    // The page size depends on the index's columns, so it is adjusted once they are all in place
    // and before the table takes the index over.
    TWYVBaseTable::AdjustIndexPageSize(ResultTable, *copy);
    ResultTable.Indexes()->Add(std::move(copy));
  }
}

// --- Texts -----------------------------------------------------------------------------------------

std::u16string TWYVView::GetViewText(bool IncludeClauses) {
  std::u16string text = u"VIEW " + QuoteName(GetName()) + u" AS" + LineEnd + TrimSQLText(FDefinition->Expression());
  if (IncludeClauses) {
    if (FWithCheck) text += LineEnd + std::u16string(u"WITH CHECK OPTION");
    if (!Description().empty()) text += LineEnd + (u"DESCRIPTION " + QuoteString(Description()));
    text += LineEnd + (u"VERSION " + DecimalToString(2, FUserVersion));
    if (!Attributes().empty()) text += LineEnd + (u"ATTRIBUTES " + QuoteString(Attributes()));
  }
  return text;
}

// Writes only what differs, with the values of OtherView, the state to be reached. A description
// or attributes text that became empty is still written, as an empty string, since leaving the
// clause out would keep the old text.
std::u16string TWYVView::GetAlterClauses(TWYVView* OtherView) {
  std::u16string clauses;
  if (OtherView->FWithCheck != FWithCheck)
    clauses += LineEnd + std::u16string(OtherView->FWithCheck ? u"WITH CHECK OPTION" : u"WITHOUT CHECK OPTION");
  if (OtherView->Description() != Description())
    clauses += LineEnd + (u"DESCRIPTION " + QuoteString(OtherView->Description()));
  if (OtherView->UserVersion() != FUserVersion)
    clauses += LineEnd + (u"VERSION " + DecimalToString(2, OtherView->UserVersion()));
  if (OtherView->Attributes() != Attributes())
    clauses += LineEnd + (u"ATTRIBUTES " + QuoteString(OtherView->Attributes()));
  return clauses;
}

std::u16string TWYVView::GetCreateSQL(bool, bool, bool) { return u"CREATE " + GetViewText(true); }

std::u16string TWYVView::GetDropSQL(bool, bool) { return u"DROP VIEW " + QuoteName(GetName()); }

// Create and drop describe this view itself; alter describes the way from this view to
// OtherObject. The text is cleared first, so it stays empty when nothing differs or OtherObject is
// not a view.
void TWYVView::BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) {
  FAlterSQL.clear();
  switch (DifferenceType) {
    case dtCreate: FAlterSQL = GetCreateSQL(); break;
    case dtDrop: FAlterSQL = GetDropSQL(); break;
    case dtAlter: {
      auto* other = dynamic_cast<TWYVView*>(OtherObject);
      // IDs are ignored, so equal views from two catalogs need no statement.
      if (other == nullptr || Compare(other, false)) break;
      FAlterSQL = u"ALTER " + other->GetViewText(false) + GetAlterClauses(other);
      // A new query drops the view's indexes: they are made again.
      if (!FDefinition->Compare(*other->FDefinition)) {
        TWYVIndexes* indexes = other->Indexes();
        for (int32_t i = 0; i < indexes->Count(); ++i) {
          TWYVConfigObject* index = indexes->Objects(i);
          if (index->Hidden()) continue;
          // The terminator goes in front of each index statement, never after the last: an ALTER
          // with two visible indexes gives three statements and two terminators.
          if (!FAlterSQL.empty()) FAlterSQL += std::u16string(1, StatementTerminator) + LineEnd + LineEnd;
          FAlterSQL += index->GetCreateSQL();
        }
      }
      break;
    }
    default: break;
  }
}

// --- TWYVConfigObject ------------------------------------------------------------------------------

std::u16string TWYVView::GetTypeName() { return Temporary() ? u"derived table" : u"view"; }

// Compiles first, because the reference lists are filled only by compiling; a view just loaded
// could otherwise miss its dependencies.
void TWYVView::AddDependency(TWYVConfigObject* SourceObject) {
  TWYVVirtualTable::AddDependency(SourceObject);
  if (SourceObject == nullptr) return;
  Compile();
  if (dynamic_cast<TWYVVirtualTable*>(SourceObject) != nullptr)
    FReferencedTables->AddDependency(SourceObject);
  else if (dynamic_cast<TWYVFunction*>(SourceObject) != nullptr)
    FReferencedFunctions->AddDependency(SourceObject);
}

// The lists must be filled before the ID is replaced, hence the Compile. Virtual tables and
// functions are kept in separate lists, so the source's type decides which one is told.
void TWYVView::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  TWYVVirtualTable::AlterReferenceID(SourceObject, NewID);
  if (SourceObject == nullptr) return;
  Compile();
  if (dynamic_cast<TWYVVirtualTable*>(SourceObject) != nullptr)
    FReferencedTables->AlterReferenceID(SourceObject, NewID);
  else if (dynamic_cast<TWYVFunction*>(SourceObject) != nullptr)
    FReferencedFunctions->AlterReferenceID(SourceObject, NewID);
}

void TWYVView::AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) {
  TWYVVirtualTable::AlterReference(SourceObject, NewName);
  if (SourceObject == nullptr) return;
  // Rewriting the names in the query text needs the compiled query's
  // symbols; the view is compiled so its references are current.
  Compile();
}

int64_t TWYVView::GetMemorySize() {
  return TWYVVirtualTable::GetMemorySize() + FDefinition->GetMemorySize() + FReferencedTables->GetMemorySize() +
         FReferencedFunctions->GetMemorySize();
}

// The flags are copied directly and not through their setters, which would mark this view
// modified. The reference lists are not copied here; compiling the assigned text collects them.
void TWYVView::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVVirtualTable::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVView*>(FromObject);
  if (from == nullptr || from == this) return;
  FDefinition->Assign(*from->FDefinition, CopyReferences);
  FWithCheck = from->FWithCheck;
  FUpdateable = from->FUpdateable;
}

bool TWYVView::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVView*>(ObjectToCompare);
  if (other == nullptr || !TWYVVirtualTable::Compare(other, CompareID)) return false;
  // The two flags are compared first, so the texts are compared only when the flags agree.
  return FWithCheck == other->FWithCheck && FUpdateable == other->FUpdateable &&
         FDefinition->Compare(*other->FDefinition);
}

// Load must read in this same order: base record, definition, check flag, updateable flag. CRCOnly
// affects only the base record, so the definition and flags always count towards the CRC.
void TWYVView::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVVirtualTable::Save(Stream, CRCOnly);
  FDefinition->Save(Stream);
  Stream.WriteBoolean(FWithCheck);
  Stream.WriteBoolean(FUpdateable);
}

void TWYVView::Load(TWYVMemoryStream& Stream) {
  TWYVVirtualTable::Load(Stream);
  if (Stream.Available() < 4) MetadataError(FormatPlaceholders(SRecordTruncated, {GetTypeName(), u"definition"}));
  FDefinition->Load(Stream);
  // Both flags are checked for at once, so a record with a single byte left is refused before
  // either flag is read.
  if (Stream.Available() < 2) MetadataError(FormatPlaceholders(SRecordTruncated, {GetTypeName(), u"flags"}));
  FWithCheck = Stream.ReadBoolean();
  FUpdateable = Stream.ReadBoolean();
}

// A temporary view is given tokens that are already compiled, so only the follow-up step runs, to
// build its columns.
void TWYVView::Compile() {
  if (Temporary()) {
    FDefinition->AfterCompile();
    return;
  }
  FDefinition->Compile();
  // Compile leaves the definition locked; it is released at once, as this method is called for the
  // references and columns and not to use the tokens.
  FDefinition->Unlock();
}

// A temporary view's tokens are not its own, so they are left alone.
void TWYVView::Decompile() {
  if (!Temporary()) FDefinition->Decompile();
}

void TWYVView::GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  // Counts through the privilege numbers, so those from prSelect to prDrop must stay consecutive.
  // A privilege added between them is granted here too.
  for (int32_t n = prSelect; n <= prDrop; ++n) GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TWYVView::GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) {
  // Stops at prDelete, so the privileges numbered after it are left out.
  for (int32_t n = prSelect; n <= prDelete; ++n) GrantPrivilege(EffectiveUser, GrantTo, n);
}

// --- Lists -------------------------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVViews::CreateObject() { return std::make_unique<TWYVView>(FConfig, FCatalog); }

std::unique_ptr<TWYVConfigObject> TWYVViews::CreateOwnedObject(TWYVUser* OwnerUser) {
  return std::make_unique<TWYVView>(FConfig, FCatalog, OwnerUser);
}

// The name is checked in this list first and then in the schema's other lists.
void TWYVViews::CheckDuplicate(TWYVConfigObject* NewObject) {
  auto* schema = dynamic_cast<TWYVSchemaTablesOwner*>(FParent);
  // Before anything is added: a view past the lock slots is refused.
  if (schema != nullptr) schema->CheckVirtualTableRoom(this);
  TWYVPrivilegedCatalogObjects::CheckDuplicate(NewObject);
  // The flag ends the recursion when the check of the other lists comes back to this one. The room
  // check above is outside it and runs on every call.
  if (FCheckingDuplicates || schema == nullptr) return;
  FCheckingDuplicates = true;
  // Clears the flag on leaving, also when a duplicate is reported by an exception; a flag left set
  // would switch off the check across lists for good.
  struct Guard {
    bool& Flag;
    ~Guard() { Flag = false; }
  } guard{FCheckingDuplicates};
  schema->CheckDuplicateInOtherLists(this, NewObject);
}

// The schema keeps a combined list of tables and views, which has to be rebuilt whenever this one
// changes.
void TWYVViews::ObjectsChanged() {
  if (auto* schema = dynamic_cast<TWYVSchemaTablesOwner*>(FParent)) schema->RebuildVirtualTables();
}

const TWYVInfoTable* TWYVViews::GetInfoTable() { return &ViewsTable; }

void TWYVTemporaryViews::AlreadyExistsError(TWYVConfigObject* AnObject) {
  RaiseError(WYV_ERR_ALREADY_EXISTS, SAlreadyExists, {AnObject->GetTypeName(), AnObject->GetName()});
}

// As for stored views, but without the check for room.
void TWYVTemporaryViews::CheckDuplicate(TWYVConfigObject* NewObject) {
  TWYVPrivilegedCatalogObjects::CheckDuplicate(NewObject);
  if (FCheckingDuplicates) return;
  auto* schema = dynamic_cast<TWYVSchemaTablesOwner*>(FParent);
  if (schema == nullptr) return;
  FCheckingDuplicates = true;
  struct Guard {
    bool& Flag;
    ~Guard() { Flag = false; }
  } guard{FCheckingDuplicates};
  schema->CheckDuplicateInOtherLists(this, NewObject);
}

const TWYVInfoTable* TWYVTemporaryViews::GetInfoTable() { return &TemporaryViewsTable; }

const TWYVInfoTable* TWYVViewColumns::GetInfoTable() { return &ViewColumnsTable; }
const TWYVInfoTable* TWYVViewIndexes::GetInfoTable() { return &ViewIndexesTable; }
const TWYVInfoTable* TWYVViewIndexColumns::GetInfoTable() { return &ViewIndexColumnsTable; }
const TWYVInfoTable* TWYVViewPrivileges::GetInfoTable() { return &ViewPrivilegesTable; }

}  // namespace wyv
