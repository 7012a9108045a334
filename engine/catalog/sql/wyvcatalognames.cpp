// The catalog's answers about SQL text: which table, view, column,
// function, procedure or collation a name stands for (the catalog-bound
// expressions call these from their hooks, on the catalog the token belongs
// to), how "*" expands, the single table behind a query, and the shape of a
// query's result. Views are followed with a bound: a damaged or hostile
// catalog whose views name each other stops with an error, never a deep
// recursion.
#include <algorithm>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Does not return, so code after a null check that calls it may use the pointer without an else
// branch.
[[noreturn]] void RaiseMissing(std::u16string_view Kind, std::u16string_view Name) {
  RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {Kind, Name});
}

// Copies the five type attributes but not the position: BindColumn prefers the origin position
// while a row column takes the plain one, so each caller sets it itself.
void TypeFromColumn(TWYVExprToken& Token, const TWYVColumn& Column) {
  Token.SetDataType(Column.DataType());
  Token.SetSubType(Column.SubType());
  Token.SetLength(Column.Length());
  Token.SetScale(Column.Scale());
  Token.SetCollation(Column.Collation());
}

// The same five attributes from a routine parameter; serves parameter tokens as well as the result
// type of a function reference.
void TypeFromParam(TWYVExprToken& Token, const TWYVRoutineParam& Param) {
  Token.SetDataType(Param.DataType());
  Token.SetSubType(Param.SubType());
  Token.SetLength(Param.Length());
  Token.SetScale(Param.Scale());
  Token.SetCollation(Param.Collation());
}

// A parameter token for the routine's parameter at Index, typed from it;
// null when there is no routine or no such parameter.
std::unique_ptr<TWYVExprToken> ParamToken(TWYVRoutine* Routine, int32_t Index) {
  // Index counts from 0: a routine with three parameters answers 0 to 2, and 3 gives null instead
  // of an error.
  if (Routine == nullptr || Index < 0 || Index >= Routine->Params()->Count()) return nullptr;
  auto* param = static_cast<TWYVRoutineParam*>(Routine->Params()->Objects(Index));
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(ttPARAM);
  token->SetName(param->GetName());
  token->SetPosition(param->Position());
  TypeFromParam(*token, *param);
  return token;
}

// With RaiseException false a missing name comes back as null, which the caller must test before
// using the column.
TWYVColumn* FindColumn(TWYVVirtualTable* Table, std::u16string_view Name, bool RaiseException) {
  return static_cast<TWYVColumn*>(Table->Columns()->FindByName(Name, RaiseException));
}

// The visible select item of a derived table named Column (by its result
// name, or by the referenced column's name when it has none yet).
TWYVExprToken* DerivedItem(const TWYVExprToken* TableToken, std::u16string_view Column) {
  const TWYVExprToken* query = TableToken->OptionalArgument(TableRefArgQuery);
  const TWYVExprToken* list = query != nullptr ? query->OptionalArgument(QueryArgSelectList) : nullptr;
  if (list == nullptr) return nullptr;
  for (TWYVExprToken* item : list->ArgumentTokens()) {
    // A hidden item cannot be reached by name from outside the derived table, even when its name
    // matches.
    if (item == nullptr || item->Hidden()) continue;
    // The result name wins: for "SELECT a AS b" the item answers to b and not to a. With duplicate
    // names the first item in list order is taken.
    if (SameTextCaseInsensitive(item->CorrelationName(), Column)) return item;
    const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    if (item->CorrelationName().empty() && expression != nullptr && expression->TokenType() == ttCOLUMNREF &&
        SameTextCaseInsensitive(expression->Name(), Column))
      return item;
  }
  return nullptr;
}

// A null Table gives false, because the cast of a null pointer is null.
bool IsUpdateableView(TWYVVirtualTable* Table) {
  auto* view = dynamic_cast<TWYVView*>(Table);
  return view != nullptr && view->Updateable();
}

// Compiles a view's definition when it is not compiled yet.
void EnsureCompiled(TWYVView* View) {
  // A temporary view is left alone: AddDerivedTableView compiles it itself, over tokens it borrows
  // from the query.
  if (!View->Temporary() && !View->Definition()->Compiled()) View->Compile();
}

// Both forms of each set operator count here, with and without ALL; IsDistinctSetOperator picks
// out the ones that drop duplicates.
bool IsMergeSetOperator(TWYVTokenOperator Operator) {
  switch (Operator) {
    case toEXCEPT:
    case toEXCEPTALL:
    case toINTERSECT:
    case toINTERSECTALL:
    case toUNION:
    case toUNIONALL:
      return true;
    default:
      return false;
  }
}

// The ALL forms keep duplicate rows, so they do not make a result distinct.
bool IsDistinctSetOperator(TWYVTokenOperator Operator) {
  return Operator == toEXCEPT || Operator == toINTERSECT || Operator == toUNION;
}

// The operator is stored on the later of two joined queries. In "A UNION B", B holds UNION as its
// own operator and A has toNONE.
TWYVTokenOperator OwnSetOperator(const TWYVExprToken* Query) {
  const TWYVExprToken* clause = Query->OptionalArgument(QueryArgSetOperation);
  return clause != nullptr ? clause->TokenOperator() : toNONE;
}

// Looks at the operator from the other side: in "A UNION B" it answers UNION for A, read from B's
// clause, and toNONE for B when nothing follows it.
TWYVTokenOperator MergedSetOperator(const TWYVExprToken* Query) {
  const TWYVExprToken* next = Query->OptionalArgument(QueryArgNextQuery);
  return next != nullptr ? OwnSetOperator(next) : toNONE;
}

// Argument slots may be empty, so the number of arguments is not the number of items; a null list
// counts as 0.
int32_t CountItems(const TWYVExprToken* List) {
  int32_t n = 0;
  if (List != nullptr)
    for (const TWYVExprToken* item : List->ArgumentTokens())
      if (item != nullptr) ++n;
  return n;
}

// Empty slots are passed over, so null means there is no FROM clause or no table in it.
TWYVExprToken* FirstFromTable(const TWYVExprToken* Query) {
  const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  if (from == nullptr) return nullptr;
  for (TWYVExprToken* table : from->ArgumentTokens())
    if (table != nullptr) return table;
  return nullptr;
}

// The column name an ORDER BY or select item stands for; empty when none.
std::u16string ItemColumnName(const TWYVExprToken* Item) {
  const TWYVExprToken* item = Item;
  // A reference to a select item is first replaced by that item, so that its expression can be
  // read in the same way as a direct item's.
  if (item->TokenType() == ttSELECTCOLUMNREF && item->SourceToken() != nullptr) item = item->SourceToken();
  const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
  // An ORDER BY item that names a select item refers to it.
  if (expression != nullptr && expression->TokenType() == ttSELECTCOLUMNREF && expression->SourceToken() != nullptr)
    expression = expression->SourceToken()->OptionalArgument(SelectColumnArgExpr);
  // The empty string tells callers that the item is computed, for example a+b, and so has no
  // single column behind it.
  if (expression == nullptr || expression->TokenType() != ttCOLUMNREF) return u"";
  return expression->Name();
}

// The name of the column of the query's first FROM table (through the views
// it reads) that its column Name shows; "" when that is an expression of a
// view rather than a column.
std::u16string QueryBaseColumnName(TWYVCatalog& Catalog, TWYVExprToken* QueryToken, const std::u16string& Name) {
  // An empty name already means "not a column" and passes through unchanged, so the result of
  // ItemColumnName can be handed in directly.
  if (Name.empty()) return Name;
  auto* view = dynamic_cast<TWYVView*>(Catalog.FindQueryTable(QueryToken, /*FollowViews=*/false));
  // Without a view in between, the name is already the table's own. This also covers a first table
  // that is derived or missing, for which FindQueryTable gives null.
  if (view == nullptr) return Name;
  auto* column = static_cast<TWYVColumn*>(view->Columns()->FindByName(Name, false));
  TWYVColumn* base = column != nullptr ? Catalog.GetBaseColumn(view, column) : nullptr;
  return base != nullptr ? base->GetName() : std::u16string();
}

}  // namespace

// ---- Look-ups -------------------------------------------------------------------------------------------

TWYVVirtualTable* TWYVCatalog::FindVirtualTable(TWYVSchema* Schema, std::u16string_view TableName,
                                                TWYVUser* EffectiveUser, bool RaiseException, bool IncludeTemporary) {
  // Callers may pass the result of a schema look-up that did not raise, so a null schema is
  // handled like a missing name.
  if (Schema == nullptr) {
    if (RaiseException) RaiseMissing(u"schema", u"");
    return nullptr;
  }
  // Temporary tables come first, then temporary views, so a temporary object hides a permanent one
  // of the same name. These look-ups are not given the user.
  if (IncludeTemporary) {
    if (auto* found = dynamic_cast<TWYVVirtualTable*>(Schema->TemporaryTables()->FindByName(TableName, false)))
      return found;
    if (auto* found = dynamic_cast<TWYVVirtualTable*>(Schema->TemporaryViews()->FindByName(TableName, false)))
      return found;
  }
  // With an effective user the look-up is told to raise even when RaiseException is false, so a
  // caller that wants a quiet answer must also catch, as ColumnExists does.
  return dynamic_cast<TWYVVirtualTable*>(
      Schema->VirtualTables()->FindByName(TableName, EffectiveUser, RaiseException || EffectiveUser != nullptr));
}

// Works like FindVirtualTable but looks in the lists of tables alone, so the name of a view,
// temporary or not, does not match.
TWYVBaseTable* TWYVCatalog::FindTable(TWYVSchema* Schema, std::u16string_view TableName, TWYVUser* EffectiveUser,
                                      bool RaiseException, bool IncludeTemporary) {
  if (Schema == nullptr) {
    if (RaiseException) RaiseMissing(u"schema", u"");
    return nullptr;
  }
  if (IncludeTemporary)
    if (auto* found = dynamic_cast<TWYVBaseTable*>(Schema->TemporaryTables()->FindByName(TableName, false)))
      return found;
  return dynamic_cast<TWYVBaseTable*>(
      Schema->Tables()->FindByName(TableName, EffectiveUser, RaiseException || EffectiveUser != nullptr));
}

TWYVSchema* TWYVCatalog::GetTokenSchema(TWYVExprToken* Token, bool RaiseException) {
  // SourceName is the schema qualifier of a table, function or procedure token; without one the
  // default schema is used. On a column token SourceName names a table instead, so such a token
  // must not be passed here.
  if (Token->SourceName().empty()) return FDefaultSchema;
  return static_cast<TWYVSchema*>(FSchemas->FindByName(Token->SourceName(), RaiseException));
}

TWYVVirtualTable* TWYVCatalog::FindColumnTable(TWYVExprToken* ColumnToken, TWYVUser* EffectiveUser,
                                               bool IncludeTemporary, std::u16string_view DefaultTableName,
                                               std::u16string_view SchemaName, TWYVVirtualTable* CurrentTable) {
  // A column already tied to a table token is looked up through that token's name and schema; the
  // default names and CurrentTable play no part then.
  if (ColumnToken->TokenType() == ttCOLUMNREF && ColumnToken->SourceToken() != nullptr) {
    TWYVExprToken* table = ColumnToken->SourceToken();
    return FindVirtualTable(GetTokenSchema(table, true), table->Name(), EffectiveUser, true, IncludeTemporary);
  }
  // An unqualified column belongs to the current table without any look-up. A qualified one goes
  // on, because its qualifier may name another table.
  if (ColumnToken->SourceName().empty() && CurrentTable != nullptr) return CurrentTable;
  TWYVSchema* schema =
      SchemaName.empty() ? FDefaultSchema : static_cast<TWYVSchema*>(FSchemas->FindByName(SchemaName, true));
  const std::u16string& source = ColumnToken->SourceName();
  // OldRow and NewRow name a row and not a table. With the default table Orders, OldRow.Price is
  // looked for in Orders, while Items.Price is looked for in Items.
  const bool row = SameTextCaseInsensitive(source, u"OldRow") || SameTextCaseInsensitive(source, u"NewRow");
  return FindVirtualTable(schema, source.empty() || row ? DefaultTableName : std::u16string_view(source),
                          EffectiveUser, true, IncludeTemporary);
}

// Searches the default schema only. An unknown function becomes a null routine, which ParamToken
// turns into a null result, so nothing is raised for it.
std::unique_ptr<TWYVExprToken> TWYVCatalog::GetFunctionParam(std::u16string_view FunctionName, int32_t Index) {
  return ParamToken(dynamic_cast<TWYVRoutine*>(FDefaultSchema->Functions()->FindByName(FunctionName, false)),
                    Index);
}

std::unique_ptr<TWYVExprToken> TWYVCatalog::GetProcedureParam(std::u16string_view ProcedureName, int32_t Index) {
  return ParamToken(dynamic_cast<TWYVRoutine*>(FDefaultSchema->Procedures()->FindByName(ProcedureName, false)),
                    Index);
}

// A probe used to find out which table has a column, so a missing schema, table or column gives
// false instead of an error. A derived table is answered from its select list, without the
// catalog.
bool TWYVCatalog::ColumnExists(TWYVExprToken* TableToken, TWYVExprToken* ColumnToken, TWYVUser* EffectiveUser) {
  if (ColumnToken == nullptr || ColumnToken->TokenType() != ttCOLUMNREF) return false;
  if (TableToken->TokenOperator() == toDERIVED) return DerivedItem(TableToken, ColumnToken->Name()) != nullptr;
  TWYVSchema* schema = GetTokenSchema(TableToken, false);
  if (schema == nullptr) return false;
  TWYVVirtualTable* table;
  try {
    // The false passed here does not keep the call quiet when there is an effective user: the
    // look-up then raises for a name it cannot give. The catch turns that into "no such column".
    table = FindVirtualTable(schema, TableToken->Name(), EffectiveUser, /*RaiseException=*/false,
                             /*IncludeTemporary=*/true);
  } catch (const EWYVBaseException&) {
    return false;
  }
  return table != nullptr && FindColumn(table, ColumnToken->Name(), false) != nullptr;
}

// ---- Resolution -------------------------------------------------------------------------------------

void TWYVCatalog::ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType, std::u16string_view DefaultTableName,
                                   std::u16string_view SchemaName, TWYVVirtualTable* CurrentTable,
                                   TWYVUser* EffectiveUser) {
  switch (TokenType) {
    case ttCOLLATIONREF: {
      // The base name and the insensitivity suffixes, in any case and order.
      std::u16string base = Token->Name();
      bool ci = false, ai = false, ki = false, wi = false;
      // Takes one three-character suffix off the end per round. "German_CI_AI" loses _AI, then
      // _CI, and stops at "German" because "man" is no suffix. The length test keeps at least one
      // character, so a name that is just "_CI" stays whole.
      for (bool more = true; more && base.size() > 3;) {
        const std::u16string suffix = base.substr(base.size() - 3);
        more = true;
        if (SameTextCaseInsensitive(suffix, u"_CI")) {
          ci = true;
        } else if (SameTextCaseInsensitive(suffix, u"_AI")) {
          ai = true;
        } else if (SameTextCaseInsensitive(suffix, u"_KI")) {
          ki = true;
        } else if (SameTextCaseInsensitive(suffix, u"_WI")) {
          wi = true;
        } else {
          more = false;
        }
        if (more) base.resize(base.size() - 3);
      }
      TWYVConfig* config = Config();
      // The message carries the name as written, suffixes included; the look-up below uses the
      // stripped base name.
      if (config == nullptr || config->Collations() == nullptr) RaiseMissing(u"collation", Token->Name());
      TWYVConfigObject* collation = config->Collations()->FindByName(base, true);
      Token->SetCollation(collation->ID());
      // All four flags are written, also when false, so a token that is resolved again keeps
      // nothing from an earlier name.
      Token->SetIgnoreCase(ci);
      Token->SetIgnoreAccent(ai);
      Token->SetIgnoreKana(ki);
      Token->SetIgnoreWidth(wi);
      break;
    }
    case ttCOLUMNREF: {
      // A column of a derived table takes its type from the select item that produces it, not from
      // a column in the catalog.
      if (Token->SourceToken() != nullptr && Token->SourceToken()->TokenOperator() == toDERIVED) {
        TWYVExprToken* source = Token->SourceToken();
        const TWYVExprToken* item = DerivedItem(source, Token->Name());
        if (item == nullptr) RaiseMissing(u"column", Token->Name());
        Token->AssignType(*item);
        // Select items count from 0, but the first one is column 1 of the view made for the
        // derived table, so item 2 is read at position 3.
        Token->SetPosition(item->Position() + 1);
        // A derived table whose query is a live result is read through a
        // cursor on the table under it: its column stands where that
        // table's column (or the computed column of the item) stands, as
        // for a named view.
        if (source->ID() != 0) {
          // The token's name finds the view because AddDerivedTableView replaced the alias with
          // the view's unique name.
          auto* view = dynamic_cast<TWYVView*>(GetTokenSchema(source, true)->TemporaryViews()->FindByName(
              source->Name(), false));
          // An origin position of 0 means none was set; the position given above then stays.
          if (view != nullptr && view->Updateable() && item->Position() + 1 < view->Columns()->Count())
            if (TWYVColumn* column = view->Columns()->GetColumn(item->Position() + 1))
              if (column->OriginPosition() != 0) Token->SetPosition(column->OriginPosition());
        }
        break;
      }
      TWYVVirtualTable* table =
          FindColumnTable(Token, EffectiveUser, true, DefaultTableName, SchemaName, CurrentTable);
      // The table look-up and the column look-up both raise, so BindColumn receives a table and a
      // column that exist.
      BindColumn(Token, table, UpdateableViewOf(table), FindColumn(table, Token->Name(), true));
      break;
    }
    case ttFUNCREF: {
      TWYVSchema* schema = GetTokenSchema(Token, true);
      auto* function =
          static_cast<TWYVRoutine*>(schema->Functions()->FindByName(Token->Name(), EffectiveUser, true));
      // A function without a result parameter leaves the token's type as it was.
      if (TWYVRoutineParam* result = function->ResultParam()) TypeFromParam(*Token, *result);
      Token->SetPosition(function->Position());
      break;
    }
    case ttPROCREF:
      // The procedure found is not used: the call is there to raise when the name is missing for
      // this user. Nothing is written to the token.
      GetTokenSchema(Token, true)->Procedures()->FindByName(Token->Name(), EffectiveUser, true);
      break;
    case ttROWCOLUMNREF: {
      // Temporary tables are considered when the current table is itself a session table or when
      // there is none. Otherwise a temporary table with the same name would hide the permanent one
      // whose row is meant.
      const bool temporary = CurrentTable != nullptr ? CurrentTable->TemporaryForSession() : true;
      TWYVVirtualTable* table =
          FindColumnTable(Token, EffectiveUser, temporary, DefaultTableName, SchemaName, CurrentTable);
      TWYVColumn* column = FindColumn(table, Token->Name(), true);
      // Takes the column's own position, not its origin position as BindColumn does, because the
      // token refers to a row of the table itself.
      Token->SetPosition(column->Position());
      TypeFromColumn(*Token, *column);
      break;
    }
    case ttTABLEREF:
      ResolveTableReference(Token, EffectiveUser);
      break;
    default:
      break;
  }
}

// Returns the table or view found, or null for a derived table, which has no named object to
// return; callers must expect the null.
TWYVVirtualTable* TWYVCatalog::ResolveTableReference(TWYVExprToken* Token, TWYVUser* EffectiveUser) {
  TWYVSchema* schema = GetTokenSchema(Token, true);
  if (Token->TokenOperator() == toDERIVED) {
    // An ID other than 0 means the view was already made, so resolving the same token again does
    // not add a second one.
    if (Token->ID() == 0) AddDerivedTableView(Token, schema, EffectiveUser);
    return nullptr;
  }
  TWYVVirtualTable* table =
      FindVirtualTable(schema, Token->Name(), EffectiveUser, /*RaiseException=*/true, /*IncludeTemporary=*/true);
  // The view is compiled before the columns of the query are bound to it, since binding reads its
  // definition and its column positions.
  if (auto* view = dynamic_cast<TWYVView*>(table)) EnsureCompiled(view);
  return table;
}

// Gives the view argument that BindColumn expects; loops over columns call it once per table
// instead of once per column.
TWYVView* TWYVCatalog::UpdateableViewOf(TWYVVirtualTable* Table) {
  return IsUpdateableView(Table) ? static_cast<TWYVView*>(Table) : nullptr;
}

// View must be what UpdateableViewOf gives for Table, and Column must belong to Table. The origin
// name is set only when the column leads to a real table column; for a computed column of a view
// it stays untouched.
void TWYVCatalog::BindColumn(TWYVExprToken* Token, TWYVVirtualTable* Table, TWYVView* View, TWYVColumn* Column) {
  if (View != nullptr) {
    EnsureCompiled(View);
    if (TWYVColumn* base = GetBaseColumn(Table, Column)) Token->SetOriginName(base->GetName());
  }
  // For a view "SELECT b, a" over a table with a at 1 and b at 2, column b has position 1 but
  // origin position 2, and the token gets 2: the place in the rows that are actually read.
  Token->SetPosition(Column->OriginPosition() != 0 ? Column->OriginPosition() : Column->Position());
  Token->SetCorrelationDescription(Column->Description());
  TypeFromColumn(*Token, *Column);
}

// Makes a temporary view over the derived query so that the rest of the engine can treat it as a
// named one. ReleaseDerivedTable is its counterpart. The view is held by the local owner until the
// list takes it, so an error before that frees it and leaves the token unchanged.
void TWYVCatalog::AddDerivedTableView(TWYVExprToken* Token, TWYVSchema* Schema, TWYVUser* EffectiveUser) {
  TWYVTemporaryViews* list = Schema->TemporaryViews();
  std::unique_ptr<TWYVConfigObject> made = list->GetNewObject(EffectiveUser);
  auto* view = dynamic_cast<TWYVView*>(made.get());
  if (view == nullptr) RaiseError(WYV_ERR_METADATA, u"%s", {u"no temporary view could be made"});
  view->SetTemporary(true);
  // Two queries may use the same alias, so the view gets a unique name; the alias is kept as the
  // internal name and is what the token returns to if the view is refused.
  view->SetName(list->GetUniqueName(Token->Name()));
  view->SetInternalName(Token->Name());
  view->GrantOwnerPrivileges();
  view->CreateSystemColumns();
  // The view borrows these tokens from the query and must let go of them before the query is
  // freed.
  view->Definition()->SetTokens(Token->OptionalArgument(TableRefArgQuery));
  view->Compile();
  // A failed Add frees the view (nothing was added).
  list->Add(std::move(made));
  // Set only after the view is in the list: a nonzero ID is how ResolveReference and
  // ReleaseDerivedTable know that a view exists.
  Token->SetID(view->ID());
  Token->SetName(view->GetName());
  try {
    DoAddTemporaryView(view);
  } catch (...) {
    // The owner refused the view: no half-made view stays in the list.
    Token->SetID(0);
    // With ID 0 and the alias restored, the token looks unresolved again and a later attempt can
    // start afresh. The view leaves the list before it is deleted, so the list keeps no dangling
    // entry.
    Token->SetName(view->InternalName());
    list->Remove(view);
    delete view;
    throw;
  }
}

void TWYVCatalog::ReleaseDerivedTable(TWYVExprToken* Token, TWYVUser* EffectiveUser) {
  if (Token->TokenType() != ttTABLEREF) return;
  TWYVSchema* schema = GetTokenSchema(Token, true);
  // Plain table references and derived tables that were never given a view have nothing to hand
  // back.
  if (Token->TokenOperator() != toDERIVED || Token->ID() == 0) return;
  auto* view =
      dynamic_cast<TWYVView*>(schema->TemporaryViews()->FindByName(Token->Name(), EffectiveUser, false));
  // A view that is no longer in the list is not an error, so release can run after a partial
  // clean-up.
  if (view == nullptr) return;
  // The view borrowed the derived query's tokens, which go with the query:
  // it must not point at them once it is handed back (a handler may keep it).
  view->Definition()->SetTokens(nullptr);
  DoRemoveTemporaryView(view);
}

bool TWYVCatalog::HasTextIndex(TWYVExprToken* ColumnToken, TWYVUser* EffectiveUser,
                               std::u16string_view DefaultTableName, std::u16string_view SchemaName,
                               TWYVVirtualTable* CurrentTable) {
  // The look-up raises for an unknown table, so the table is not tested for null below.
  TWYVVirtualTable* table =
      FindColumnTable(ColumnToken, EffectiveUser, true, DefaultTableName, SchemaName, CurrentTable);
  TWYVColumn* column = nullptr;
  TWYVVirtualTable* owner = table;
  // An updateable view has no index of its own to offer, so the column is followed down to its
  // table and that table's indexes are asked. Any other view leaves the column null and the answer
  // false.
  if (IsUpdateableView(table)) {
    EnsureCompiled(static_cast<TWYVView*>(table));
    column = GetBaseColumn(table, FindColumn(table, ColumnToken->Name(), true));
    // The parent of a column is its column list, and the parent of that list is the table. This
    // may be a different table from the one the token names.
    owner = column != nullptr ? dynamic_cast<TWYVVirtualTable*>(column->Parent()->Parent()) : nullptr;
  } else if (dynamic_cast<TWYVBaseTable*>(table) != nullptr) {
    column = FindColumn(table, ColumnToken->Name(), true);
  }
  return column != nullptr && owner != nullptr && owner->Indexes()->GetTextIndexNumberForToken(ColumnToken) != -1;
}

// ---- "*" expansion --------------------------------------------------------------------------------

void TWYVCatalog::InsertTableColumns(TWYVVirtualTable* Table, int32_t& Position, TWYVExprToken* SelectItem,
                                     TWYVExprToken* TableToken) {
  // The list that holds the "*" item is the fallback; when the table stands in a query, that
  // query's select list is the one to fill.
  TWYVExprToken* list = SelectItem->UpperToken();
  TWYVExprToken* query = FindEnclosingQuery(TableToken);
  if (query != nullptr) list = query->Argument(QueryArgSelectList);
  // The alias is used when there is one, because the new references must name the table the way
  // the query does.
  const std::u16string& source = TableToken->CorrelationName().empty() ? TableToken->Name() : TableToken->CorrelationName();
  TWYVColumns* columns = Table->Columns();
  TWYVView* view = UpdateableViewOf(Table);
  // Hidden columns are counted too, so the reservation may be larger than needed but not smaller.
  list->ReserveArguments(list->NumArguments() + columns->Count());
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TWYVColumn* column = columns->GetColumn(i);
    if (column->Hidden()) continue;
    // Each column starts as a copy of the "*" item. The owner frees the copy if binding raises
    // before the list has taken it.
    TWYVTokenTreeOwner item(TWYVExprToken::CopyTokenTree(SelectItem));
    item->SetPosition(Position);
    TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    if (expression != nullptr) {
      expression->SetTokenType(ttCOLUMNREF);
      expression->SetName(column->GetName());
      expression->SetSourceName(source);
      expression->SetSourceToken(TableToken);
      BindColumn(expression, Table, view, column);
    }
    // Position moves on with each insertion: starting at 1 with two visible columns, they go to
    // slots 1 and 2 and Position leaves as 3, ready for the next table. The "*" item itself is not
    // removed here.
    list->InsertArgument(Position, item.release());
    ++Position;
  }
}

void TWYVCatalog::InsertDerivedColumns(int32_t& Position, TWYVExprToken* SelectItem, TWYVExprToken* TableToken) {
  // There is no fallback here as in InsertTableColumns: TableToken must stand inside a query.
  TWYVExprToken* query = FindEnclosingQuery(TableToken);
  TWYVExprToken* list = query->Argument(QueryArgSelectList);
  const TWYVExprToken* derived = TableToken->OptionalArgument(TableRefArgQuery);
  const TWYVExprToken* items = derived != nullptr ? derived->OptionalArgument(QueryArgSelectList) : nullptr;
  if (items == nullptr) return;
  const std::u16string& source = TableToken->CorrelationName().empty() ? TableToken->Name() : TableToken->CorrelationName();
  for (const TWYVExprToken* derivedItem : items->ArgumentTokens()) {
    if (derivedItem == nullptr || derivedItem->Hidden()) continue;
    // An item without a result name goes by the column it refers to. A computed item without a
    // name is left out, because the new reference would have no name to use.
    std::u16string name = derivedItem->CorrelationName();
    if (name.empty()) name = ItemColumnName(derivedItem);
    if (name.empty()) continue;
    TWYVTokenTreeOwner item(TWYVExprToken::CopyTokenTree(SelectItem));
    item->SetPosition(Position);
    if (TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr)) {
      expression->SetTokenType(ttCOLUMNREF);
      expression->SetName(name);
      expression->SetSourceName(source);
      expression->SetSourceToken(TableToken);
      // The source token is a derived table, so the branch that reads its select list answers; it
      // uses none of the default names, the current table or the user, which is why they can be
      // empty here.
      ResolveReference(expression, ttCOLUMNREF, u"", u"", nullptr, nullptr);
    }
    list->InsertArgument(Position, item.release());
    ++Position;
  }
}

// Appends bare column references to ListToken, not select items as InsertTableColumns does, and
// leaves out hidden columns.
void TWYVCatalog::AddTableColumns(TWYVVirtualTable* Table, TWYVExprToken* TableToken, TWYVExprToken* ListToken) {
  TWYVColumns* columns = Table->Columns();
  TWYVView* view = UpdateableViewOf(Table);
  ListToken->ReserveArguments(ListToken->NumArguments() + columns->Count());
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TWYVColumn* column = columns->GetColumn(i);
    if (column->Hidden()) continue;
    TWYVTokenTreeOwner reference(new TWYVExprToken);
    reference->SetTokenType(ttCOLUMNREF);
    reference->SetName(column->GetName());
    reference->SetSourceToken(TableToken);
    reference->SetNumArguments(2);
    BindColumn(reference.get(), Table, view, column);
    // The owner lets go only after the list holds the reference, so an error from AddArgument
    // still frees it.
    ListToken->AddArgument(reference.get());
    reference->SetUpperToken(ListToken);
    reference.release();
  }
}

// ---- Views and origins ------------------------------------------------------------------------------

TWYVCatalog* TWYVCatalog::TableTokenCatalog(TWYVExprToken* Token) {
  // A table without a database name belongs to the catalog that is asked, not to the one where the
  // outer query began. A view's tables are therefore looked up in the view's own database.
  if (Token->DatabaseName().empty()) return this;
  TWYVConfig* config = Config();
  if (config == nullptr || config->Databases() == nullptr) RaiseMissing(u"database", Token->DatabaseName());
  auto* database = static_cast<TWYVDatabaseContainer*>(config->Databases()->FindByName(Token->DatabaseName(), true));
  auto* catalog = dynamic_cast<TWYVCatalog*>(database->Catalog());
  // This call is relied on to raise; if it returned, a null catalog would reach callers that use
  // it at once.
  if (catalog == nullptr) database->CatalogNotReadError();
  return catalog;
}

// The table, or the view, behind the first FROM entry; null without a FROM table or when that
// entry is a derived table. Later tables of a join are not looked at. Each call starts with an
// empty path, so separate look-ups do not count against each other.
TWYVVirtualTable* TWYVCatalog::FindQueryTable(TWYVExprToken* QueryToken, bool FollowViews) {
  std::vector<TWYVView*> path;
  return FindQueryTableFrom(QueryToken, FollowViews, path);
}

TWYVVirtualTable* TWYVCatalog::FindQueryTableFrom(TWYVExprToken* QueryToken, bool FollowViews,
                                                  std::vector<TWYVView*>& Path) {
  TWYVExprToken* first = QueryToken != nullptr ? FirstFromTable(QueryToken) : nullptr;
  if (first == nullptr || first->TokenOperator() == toDERIVED) return nullptr;
  TWYVCatalog* catalog = TableTokenCatalog(first);
  // The other catalog repeats the step for the same query, finds itself as the token's catalog and
  // goes on. Path travels along, so a circle of views across two databases is noticed as well.
  if (catalog != this) return catalog->FindQueryTableFrom(QueryToken, FollowViews, Path);
  // No user is passed, so this structural look-up does not depend on who runs the query.
  TWYVVirtualTable* table = FindVirtualTable(GetTokenSchema(first, true), first->Name(), nullptr,
                                             /*RaiseException=*/true, /*IncludeTemporary=*/true);
  auto* view = dynamic_cast<TWYVView*>(table);
  if (!FollowViews || view == nullptr) return table;
  // Two limits: a view already on the path closes a circle (A reads B, B reads A), and a long
  // chain without a circle stops at MaxViewDepth.
  if (std::find(Path.begin(), Path.end(), view) != Path.end() || int32_t(Path.size()) >= MaxViewDepth)
    RaiseError(WYV_ERR_COMPILE, SViewError, {view->GetName(), u"views name each other too deeply"});
  EnsureCompiled(view);
  // A view that is not updateable does not stand for a single table underneath, so it is itself
  // the end of the search.
  if (!view->Updateable()) return view;
  Path.push_back(view);
  TWYVVirtualTable* found = FindQueryTableFrom(view->Definition()->Tokens(), true, Path);
  // The path holds only the views currently being followed. An error skips this line, which does
  // no harm because the path is discarded with the outermost call.
  Path.pop_back();
  return found;
}

// Goes down one view per round: the column's position gives the select item, the item gives a
// column name, and that name is looked up in the table below. Null means a computed item or a
// missing part on the way. The counter ends the loop when views form a circle.
TWYVColumn* TWYVCatalog::GetBaseColumn(TWYVVirtualTable* Table, TWYVColumn* Column) {
  for (int32_t depth = 0; depth <= MaxViewDepth; ++depth) {
    auto* view = dynamic_cast<TWYVView*>(Table);
    if (view == nullptr || !view->Updateable()) return Column;
    EnsureCompiled(view);
    TWYVExprToken* query = view->Definition()->Tokens();
    if (query == nullptr) return nullptr;
    const TWYVExprToken* list = query->OptionalArgument(QueryArgSelectList);
    // Column 1 of a view is select item 0, so column 3 reads item 2. Position 0 gives -1 and is
    // rejected by the range test below.
    const int32_t item = Column->Position() - 1;
    if (list == nullptr || item < 0 || item >= list->NumArguments() || list->Argument(item) == nullptr) return nullptr;
    const std::u16string name = ItemColumnName(list->Argument(item));
    if (name.empty()) return nullptr;
    // Views are not followed here, so that each round of the loop maps the column through exactly
    // one definition.
    Table = FindQueryTable(query, false);
    if (Table == nullptr) return nullptr;
    Column = FindColumn(Table, name, true);
  }
  RaiseError(WYV_ERR_METADATA, u"%s", {u"The columns of views name each other too deeply"});
}

// Checks whether a select or ORDER BY list follows the leading keys of an index in column,
// direction and collation. A shorter list may match: "a" fits an index on (a, b), but "a, b" does
// not fit an index on (a). A caller that needs all keys compares the counts itself.
bool TWYVCatalog::ListMatchesIndex(TWYVExprToken* QueryToken, TWYVColumns* Columns, TWYVExprToken* ListToken,
                                   TWYVIndex* Index) {
  bool answer = true;
  TWYVIndexColumns* keys = Index->IndexColumns();
  for (int32_t i = 0; i < ListToken->NumArguments(); ++i) {
    TWYVExprToken* item = ListToken->Argument(i);
    if (item == nullptr) continue;
    // The index knows the table's column names, so a name shown by a view is first translated down
    // to the table's.
    const std::u16string name = QueryBaseColumnName(*this, QueryToken, ItemColumnName(item));
    if (name.empty() || i >= keys->Count()) return false;
    TWYVIndexColumn* key = keys->GetIndexColumn(i);
    TWYVColumn* source = key->FindSourceColumn();
    if (source == nullptr || !SameTextCaseInsensitive(source->GetName(), name)) return false;
    const TWYVExprToken* collate = item->OptionalArgument(1);
    const TWYVExprToken* collation = collate != nullptr ? collate->OptionalArgument(0) : nullptr;
    // An explicit COLLATE has to be the key's own collation, since another one may order the
    // values differently.
    if (collation != nullptr && collation->Collation() != key->Collation()) return false;
    const TWYVExprToken* direction = item->OptionalArgument(2);
    const bool descending = direction != nullptr && direction->TokenOperator() == toDESC;
    // A missing direction means ascending. "a DESC" does not match an ascending key: reading the
    // index backwards is not considered.
    if (descending != key->Descending()) return false;
    if (collation == nullptr) {
      // Without COLLATE the column's own collation applies. A difference makes the answer false,
      // and nothing later in the loop sets it back to true.
      TWYVColumn* column = static_cast<TWYVColumn*>(Columns->FindByName(name, true));
      if (column->Collation() != key->Collation()) answer = false;
    }
  }
  return answer;
}

// Fills in the origin positions of an updateable view's columns. Count leaves as the next free
// position after the table's columns and all computed ones; for any other view it is left
// unchanged.
void TWYVCatalog::SetViewOriginPositions(TWYVView* View, int32_t& Count) {
  std::vector<TWYVView*> path;
  SetViewOriginPositionsFrom(View, Count, path);
}

void TWYVCatalog::SetViewOriginPositionsFrom(TWYVView* View, int32_t& Count, std::vector<TWYVView*>& Path) {
  // A null view, or one that is not updateable, has no rows of a table under it to point into.
  if (View == nullptr || !View->Updateable()) return;
  if (std::find(Path.begin(), Path.end(), View) != Path.end() || int32_t(Path.size()) >= MaxViewDepth)
    RaiseError(WYV_ERR_COMPILE, SViewError, {View->GetName(), u"views name each other too deeply"});
  EnsureCompiled(View);
  TWYVExprToken* query = View->Definition()->Tokens();
  if (query == nullptr) return;
  TWYVExprToken* first = FirstFromTable(query);
  if (first == nullptr) return;
  TWYVCatalog* catalog = TableTokenCatalog(first);
  TWYVVirtualTable* table = catalog->FindVirtualTable(catalog->GetTokenSchema(first, true), first->Name(), nullptr,
                                                      /*RaiseException=*/true, /*IncludeTemporary=*/true);
  auto* inner = dynamic_cast<TWYVView*>(table);
  // The inner view is finished first, because the positions of this view are taken from the inner
  // columns' origin positions and the computed columns go on from the inner Count.
  if (inner != nullptr && inner->Updateable()) {
    Path.push_back(View);
    catalog->SetViewOriginPositionsFrom(inner, Count, Path);
    Path.pop_back();
  } else {
    // The bottom of the chain is reached: computed columns are numbered from the table's column
    // count upward.
    Count = table->Columns()->Count();
  }
  const TWYVExprToken* list = query->OptionalArgument(QueryArgSelectList);
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->NumArguments(); ++i) {
    const TWYVExprToken* item = list->Argument(i);
    if (item == nullptr || item->Hidden()) continue;
    const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    if (expression != nullptr && expression->TokenType() == ttCOLUMNREF) {
      // A plain column stands where the table's column (through the views
      // under this one) stands in the rows a cursor on the view reads.
      auto* source = static_cast<TWYVColumn*>(table->Columns()->FindByName(expression->Name(), false));
      // Item i is column i + 1 of the view. A source column with an origin position of its own
      // passes it on, so the position reaches down to the table through any number of views.
      if (source != nullptr && i + 1 < View->Columns()->Count())
        View->Columns()->GetColumn(i + 1)->SetOriginPosition(
            source->OriginPosition() != 0 ? source->OriginPosition() : source->Position());
      continue;
    }
    // A computed item takes the next free position. With a column count of 4, "a, a+b, b" puts a
    // and b at their table positions and a+b at 4, and Count becomes 5; a computed column in a
    // view on top of this one then gets 5.
    if (i + 1 < View->Columns()->Count()) View->Columns()->GetColumn(i + 1)->SetOriginPosition(Count);
    ++Count;
  }
}

// ---- Result shapes -------------------------------------------------------------------------------------

bool TWYVCatalog::ReturnsNoTableResult(TWYVExprToken* QueryToken) {
  return QueryToken->OptionalArgument(QueryArgFrom) == nullptr;
}

bool TWYVCatalog::ReturnsParamsResult(TWYVExprToken* QueryToken) {
  return QueryToken->OptionalArgument(QueryArgInto) != nullptr;
}

bool TWYVCatalog::ReturnsGroupedResult(TWYVExprToken* QueryToken) {
  return QueryToken->OptionalArgument(QueryArgGroupBy) != nullptr;
}

bool TWYVCatalog::ReturnsOrderedResult(TWYVExprToken* QueryToken) {
  return QueryToken->OptionalArgument(QueryArgOrderBy) != nullptr;
}

// Asks whether another query follows this one; whether this query is itself joined to one before
// it is the question of ReturnsMergedInputResult.
bool TWYVCatalog::ReturnsMergedResult(TWYVExprToken* QueryToken) {
  return QueryToken->OptionalArgument(QueryArgNextQuery) != nullptr;
}

bool TWYVCatalog::ReturnsMergedInputResult(TWYVExprToken* QueryToken) {
  return IsMergeSetOperator(OwnSetOperator(QueryToken));
}

// Either the query says DISTINCT itself or it stands on one side of a set operator without ALL. In
// "A UNION B", A is distinct through the operator of its next query and B through its own.
bool TWYVCatalog::ReturnsDistinctResult(TWYVExprToken* QueryToken) {
  const TWYVExprToken* list = QueryToken->OptionalArgument(QueryArgSelectList);
  return (list != nullptr && list->TokenOperator() == toDISTINCT) || IsDistinctSetOperator(OwnSetOperator(QueryToken)) ||
         IsDistinctSetOperator(MergedSetOperator(QueryToken));
}

// True when at least one item contains an aggregate and no other item refers to a column:
// "COUNT(*), 5" qualifies, "SUM(x), y" does not, and constants alone do not either. GROUP BY is
// not looked at here.
bool TWYVCatalog::ReturnsSingleRowResult(TWYVExprToken* QueryToken) {
  const TWYVExprToken* list = QueryToken->OptionalArgument(QueryArgSelectList);
  if (list == nullptr) return false;
  bool aggregate = false;
  for (const TWYVExprToken* item : list->ArgumentTokens()) {
    if (item == nullptr) continue;
    const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    if (ContainsAggregate(expression)) {
      aggregate = true;
    } else if (ContainsColumnReference(expression)) {
      return false;
    }
  }
  return aggregate;
}

// The options after the fixed clauses can stand in any slot and slots may be empty, so all of them
// are searched for the range.
bool TWYVCatalog::ReturnsRangedResult(TWYVExprToken* QueryToken) {
  for (int32_t i = QueryArgFirstOption; i < QueryToken->NumArguments(); ++i) {
    const TWYVExprToken* option = QueryToken->Argument(i);
    if (option != nullptr && option->TokenOperator() == toRANGE) return true;
  }
  return false;
}

// True when the whole result is one COUNT(*), or one MAX or MIN of a plain column that an index
// serves, over a single table. Such a value can be had without evaluating every row as an ordinary
// query would.
bool TWYVCatalog::ReturnsFunctionResult(TWYVExprToken* QueryToken) {
  const TWYVExprToken* list = QueryToken->OptionalArgument(QueryArgSelectList);
  const TWYVExprToken* from = QueryToken->OptionalArgument(QueryArgFrom);
  // Also guarantees that both lists exist and that the loop below finds its item, which is why
  // neither is tested again.
  if (CountItems(list) != 1 || CountItems(from) != 1) return false;
  const TWYVExprToken* item = nullptr;
  for (const TWYVExprToken* candidate : list->ArgumentTokens())
    if (candidate != nullptr) item = candidate;
  TWYVExprToken* call = item->OptionalArgument(SelectColumnArgExpr);
  if (call == nullptr || call->TokenType() != ttFUNCREF) return false;
  TWYVExprToken* argument = call->OptionalArgument(0);
  // The argument must be a bare column: MAX(a) can go on, MAX(a+1) cannot.
  if (argument == nullptr || argument->TokenType() != ttCOLUMNREF) return false;
  bool answer = false;
  if (call->TokenOperator() == toCOUNT) {
    answer = argument->Name() == u"*";
  } else if (call->TokenOperator() == toMAX || call->TokenOperator() == toMIN) {
    // Views are followed to the table because its indexes are the ones asked below. A query whose
    // first table is derived gives null and so the answer false.
    TWYVVirtualTable* table = FindQueryTable(QueryToken, true);
    // A view's column serves through the table's index only when it is the
    // table's column under the same name (not an expression of the view).
    answer = table != nullptr && SameTextCaseInsensitive(QueryBaseColumnName(*this, QueryToken, argument->Name()),
                                                         argument->Name()) &&
             table->Indexes()->GetIndexNumberForToken(argument) != -1;
  }
  if (answer)
    if (const TWYVExprToken* where = QueryToken->OptionalArgument(QueryArgWhere))
      if (ContainsCorrelatedQuery(where->OptionalArgument(0))) return false;
  return answer;
}

// Decides whether the rows can be read directly through a cursor on the one table underneath, and
// by which index. LiveIndex counts only when the answer is true: a DISTINCT match may already have
// set it before a later test fails.
bool TWYVCatalog::ReturnsLiveResult(TWYVExprToken* QueryToken, int32_t& LiveIndex) {
  LiveIndex = -1;
  TWYVVirtualTable* table = FindQueryTable(QueryToken, true);
  if (table == nullptr) return false;
  // A live row must correspond to one row of one table, which set operations, joins and grouping
  // all break.
  if (OwnSetOperator(QueryToken) != toNONE || CountItems(QueryToken->OptionalArgument(QueryArgFrom)) != 1 ||
      ReturnsGroupedResult(QueryToken) || ReturnsMergedResult(QueryToken))
    return false;
  TWYVExprToken* list = QueryToken->OptionalArgument(QueryArgSelectList);
  if (list == nullptr) return false;
  if (QueryToken->TokenOperator() == toCORRELATED || QueryToken->TokenOperator() == toUNCORRELATED) {
    const TWYVExprToken* upper = QueryToken->UpperToken();
    // The subquery of an IN or NOT IN is live only when its first item is a plain column.
    if (upper != nullptr && (upper->TokenOperator() == toIN || upper->TokenOperator() == toNOTIN)) {
      const TWYVExprToken* first = list->OptionalArgument(0);
      const TWYVExprToken* expression = first != nullptr ? first->OptionalArgument(SelectColumnArgExpr) : nullptr;
      if (expression == nullptr || expression->TokenType() != ttCOLUMNREF) return false;
    }
  }
  TWYVIndexes* indexes = table->Indexes();
  // DISTINCT stays live only when the list is exactly the primary key, same columns in the same
  // order. The rows are then already unique and none has to be dropped. With the key (a, b),
  // "DISTINCT a, b" passes, "DISTINCT a" fails.
  if (list->TokenOperator() == toDISTINCT) {
    for (int32_t i = 0; i < indexes->Count() && LiveIndex == -1; ++i) {
      TWYVIndex* index = indexes->GetIndex(i);
      if (index->IndexType() == WYV_INDEX_PRIMARY_KEY && index->IndexColumns()->Count() == CountItems(list) &&
          ListMatchesIndex(QueryToken, table->Columns(), list, index))
        LiveIndex = i;
    }
    if (LiveIndex == -1) return false;
  }
  for (const TWYVExprToken* item : list->ArgumentTokens())
    if (item != nullptr && (ContainsAggregate(item->OptionalArgument(SelectColumnArgExpr)) ||
                            RefersToJoinedTables(item->OptionalArgument(SelectColumnArgExpr))))
      return false;
  if (const TWYVExprToken* where = QueryToken->OptionalArgument(QueryArgWhere))
    if (ContainsCorrelatedQuery(where->OptionalArgument(0))) return false;
  if (TWYVExprToken* order = QueryToken->OptionalArgument(QueryArgOrderBy)) {
    // The order decides the index, so one chosen for DISTINCT is dropped. The first index in the
    // list that fits is used, and text indexes are passed over.
    LiveIndex = -1;
    for (int32_t i = 0; i < indexes->Count(); ++i) {
      TWYVIndex* index = indexes->GetIndex(i);
      if (index->IndexType() != WYV_INDEX_TEXT && ListMatchesIndex(QueryToken, table->Columns(), order, index)) {
        LiveIndex = i;
        break;
      }
    }
    // Without a fitting index the rows would have to be sorted into a copy, and the result would
    // no longer be live.
    return LiveIndex != -1;
  }
  // Without ORDER BY, an index found for DISTINCT stays; otherwise the primary key is used, or
  // index number 0 when there is none.
  if (LiveIndex == -1) {
    const int32_t primary = indexes->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    LiveIndex = primary != -1 ? primary : 0;
  }
  return true;
}

}  // namespace wyv
