// The in-memory test catalog: lists of databases, schemas, tables, views and
// routines, and a compiled expression whose hooks answer from them.
#include "tests/sql/testcatalog/testcatalog.h"

#include <algorithm>
#include <climits>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvlocale.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv::testcatalog {

// Matches without regard to case, and the first match wins. The pointer refers into Columns
// itself, so callers can subtract Columns.data() from it to get the column's zero-based position.
const TTestColumn* TTestTable::FindColumn(std::u16string_view ColumnName) const {
  for (const TTestColumn& column : Columns)
    if (SameTextCaseInsensitive(column.Name, ColumnName)) return &column;
  return nullptr;
}

// Null means no such schema. AddTable relies on that to decide whether to create one.
TTestSchema* TTestDatabase::FindSchema(std::u16string_view SchemaName) {
  for (TTestSchema& schema : Schemas)
    if (SameTextCaseInsensitive(schema.Name, SchemaName)) return &schema;
  return nullptr;
}

// Gathers the five type attributes on a scratch token and hands them over in a single AssignType
// call. The column's position is not part of the type, so callers that need it set it separately.
void AssignColumnType(TWYVExprToken& Token, const TTestColumn& Column) {
  TWYVExprToken type;
  type.SetDataType(Column.DataType);
  type.SetSubType(Column.SubType);
  type.SetLength(Column.Length);
  type.SetScale(Column.Scale);
  type.SetCollation(Column.Collation);
  Token.AssignType(type);
}

// ---- The catalog -------------------------------------------------------------------------------------

TTestCatalog::TTestCatalog(bool StandardNullBehavior) : FValidater(StandardNullBehavior) { AddDatabase(u"Main"); }

// Both standard schemas are there from the start, so a lookup with an empty schema name has a
// "Default" to land in. Names are not checked for duplicates. FindDatabase returns the earliest
// match, so a second database of the same name would stay hidden behind the first.
TTestDatabase& TTestCatalog::AddDatabase(std::u16string_view Name) {
  TTestDatabase& database = FDatabases.emplace_back();
  database.Name = Name;
  database.Schemas.push_back({u"Default", {}});
  database.Schemas.push_back({u"Information", {}});
  return database;
}

// Creates the database and the schema when they are missing, so a catalog can be filled by naming
// tables alone. A repeated table name is appended, not replaced, and FindTable keeps answering
// with the earlier one.
TTestTable& TTestCatalog::AddTable(std::u16string_view Database, std::u16string_view Name,
                                   std::vector<TTestColumn> Columns, std::u16string_view Schema) {
  TTestDatabase* database = FindDatabase(Database);
  if (database == nullptr) database = &AddDatabase(Database);
  TTestSchema* schema = database->FindSchema(Schema);
  if (schema == nullptr) schema = &database->Schemas.emplace_back(TTestSchema{std::u16string(Schema), {}});
  TTestTable& table = schema->Tables.emplace_back();
  table.Name = Name;
  table.Columns = std::move(Columns);
  return table;
}

// A view is an ordinary table entry that also carries its text. Its columns are the ones passed in
// here and are not worked out from the text, so the two have to agree. The text is first compiled
// when an expression refers to the view, in CompileView.
TTestTable& TTestCatalog::AddView(std::u16string_view Database, std::u16string_view Name, std::u16string_view Text,
                                  std::vector<TTestColumn> Columns) {
  TTestTable& view = AddTable(Database, Name, std::move(Columns));
  view.ViewText = Text;
  return view;
}

// The database must already exist, because a routine does not create one the way AddTable does.
void TTestCatalog::AddFunction(std::u16string_view Database, TTestRoutine Function) {
  FindDatabase(Database)->Functions.push_back(std::move(Function));
}

void TTestCatalog::AddProcedure(std::u16string_view Database, TTestRoutine Procedure) {
  FindDatabase(Database)->Procedures.push_back(std::move(Procedure));
}

TTestDatabase* TTestCatalog::FindDatabase(std::u16string_view Name) {
  for (TTestDatabase& database : FDatabases)
    if (SameTextCaseInsensitive(database.Name, Name)) return &database;
  return nullptr;
}

// An empty database name means the current database, which EnterDatabase switches, and an empty
// schema name means "Default". After entering "Other", a lookup of just "Remote" finds Other's
// table, while the same lookup from "Main" gives null.
TTestTable* TTestCatalog::FindTable(std::u16string_view Database, std::u16string_view Schema,
                                    std::u16string_view Name) {
  TTestDatabase* database = FindDatabase(Database.empty() ? std::u16string_view(FCurrentDatabase) : Database);
  if (database == nullptr) return nullptr;
  TTestSchema* schema = database->FindSchema(Schema.empty() ? std::u16string_view(u"Default") : Schema);
  if (schema == nullptr) return nullptr;
  for (TTestTable& table : schema->Tables)
    if (SameTextCaseInsensitive(table.Name, Name)) return &table;
  return nullptr;
}

// Routines hang directly off the database, with no schema level. Functions and procedures sit in
// separate lists, so one of each may share a name.
const TTestRoutine* TTestCatalog::FindFunction(std::u16string_view Database, std::u16string_view Name) {
  TTestDatabase* database = FindDatabase(Database.empty() ? std::u16string_view(FCurrentDatabase) : Database);
  if (database == nullptr) return nullptr;
  for (const TTestRoutine& function : database->Functions)
    if (SameTextCaseInsensitive(function.Name, Name)) return &function;
  return nullptr;
}

const TTestRoutine* TTestCatalog::FindProcedure(std::u16string_view Database, std::u16string_view Name) {
  TTestDatabase* database = FindDatabase(Database.empty() ? std::u16string_view(FCurrentDatabase) : Database);
  if (database == nullptr) return nullptr;
  for (const TTestRoutine& procedure : database->Procedures)
    if (SameTextCaseInsensitive(procedure.Name, Name)) return &procedure;
  return nullptr;
}

// Builds the fixture in dependency order: the constructor has already made "Main", which the
// AddFunction and AddProcedure calls below need, and "Other" comes into being through its first
// table.
std::unique_ptr<TTestCatalog> TTestCatalog::Standard(bool StandardNullBehavior) {
  auto catalog = std::make_unique<TTestCatalog>(StandardNullBehavior);
  int32_t caseInsensitive = 0;
  SystemLocaleList().ConvertCollationNameToID(u"UNI_CI", csUnicode, caseInsensitive);
  // One column of every type and qualifier, named for it.
  std::vector<TTestColumn> all = {
      {u"vc", tcCharacter, subNone, 10, 0, 0, true},
      {u"vc20", tcCharacter, subNone, 20, 0, caseInsensitive, false},
      {u"ch", tcCharacter, subFixed, 5, 0, 0, false},
      {u"ch20", tcCharacter, subFixed, 20, 0, 0, false},
      {u"gc", tcCharacter, subGuid, GuidTextLength, 0, 0, false},
      {u"big", tcCharacter, subNone, 2000000000, 0, 0, false},
      {u"vb", tcBytes, subNone, 8, 0, 0, false},
      {u"by", tcBytes, subFixed, 4, 0, 0, false},
      {u"gb", tcBytes, subGuid, GuidBytesLength, 0, 0, false},
      {u"cl", tcLob, subClob, 0, 0, 0, true},
      {u"bl", tcLob, subNone, 0, 0, 0, false},
      {u"bo", tcBoolean},
      {u"si", tcSmallInt},
      {u"it", tcInteger},
      {u"bi", tcBigInt},
      {u"fl", tcFloat},
      {u"de", tcDecimal, subNone, 0, 2},
      {u"de4", tcDecimal, subNone, 0, 4},
      {u"da", tcDate},
      {u"ti", tcTime},
      {u"ts", tcTimestamp},
      {u"iy", tcYearMonthInterval, subYear},
      {u"imo", tcYearMonthInterval, subMonth},
      {u"iym", tcYearMonthInterval, subYearToMonth},
  };
  // The day-time qualifiers: d(ay) h(our) m(inute) s(econd) f (msecond).
  const std::pair<const char16_t*, int32_t> dayTime[] = {
      {u"id", 128},   {u"idh", 192}, {u"idm", 224}, {u"ids", 240}, {u"idf", 248},
      {u"ih", 64},    {u"ihm", 96},  {u"ihs", 112}, {u"ihf", 120}, {u"im", 32},
      {u"ims", 48},   {u"imf", 56},  {u"is", 16},   {u"isf", 24},  {u"ix", 8},
  };
  // The qualifiers are bit sums of the units they span: day 128, hour 64, minute 32, second 16,
  // msecond 8. So "ids" is 128 + 64 + 32 + 16 = 240 and "ihf" is 64 + 32 + 16 + 8 = 120. These 15
  // columns follow the 24 listed above and take positions 24 to 38, so a column inserted earlier
  // shifts them all.
  for (const auto& [name, subType] : dayTime) all.push_back({name, tcDayTimeInterval, subType});
  TTestTable& allTypes = catalog->AddTable(u"Main", u"AllTypes", std::move(all));
  // Row count and row size feed the cost hooks and OptimizeCondition, so changing them changes the
  // estimates written into plans.
  allTypes.RowCount = 1000;
  allTypes.RowSize = 400;
  allTypes.Indexes.push_back({u"ByIt", {u"it"}, 1000, 16384});
  TTestTable& orders = catalog->AddTable(u"Main", u"Orders",
                                         {{u"id", tcInteger},
                                          {u"cust", tcCharacter, subNone, 30, 0, 0, true},
                                          {u"amount", tcDecimal, subNone, 0, 2},
                                          {u"placed", tcDate},
                                          {u"it", tcInteger}});
  orders.RowCount = 50000;
  orders.RowSize = 64;
  orders.Indexes.push_back({u"PK", {u"id"}, 50000, 1 << 20});
  orders.Indexes.push_back({u"ByCust", {u"cust"}, 12000, 1 << 19});
  // Found only when the schema is named, since an unqualified lookup searches "Default".
  catalog->AddTable(u"Main", u"Tables", {{u"Name", tcCharacter, subNone, 40}}, u"Information");
  catalog->AddTable(u"Other", u"Remote", {{u"id", tcInteger}, {u"note", tcCharacter, subNone, 60}});
  catalog->AddFunction(u"Main", {u"Twice", {{u"x", tcInteger}}, {u"Result", tcInteger}});
  catalog->AddFunction(u"Main", {u"Greeting", {{u"who", tcCharacter, subNone, 20}}, {u"Result", tcCharacter, 0, 40}});
  catalog->AddProcedure(u"Main", {u"Touch", {{u"name", tcCharacter, subNone, 30}, {u"n", tcInteger}}, {}});
  return catalog;
}

// ---- The expression ---------------------------------------------------------------------------------

TTestCatalogExpr::TTestCatalogExpr(TTestCatalog& Catalog, TTestEntry Entry, TWYVParseOptions Options)
    : FCatalog(Catalog), FEntry(Entry), FOptions(Options) {}

// Runs in the destructor body, while the compiled views and the row tokens that resolved
// references point at are still alive. Members are destroyed only after the body ends.
TTestCatalogExpr::~TTestCatalogExpr() { Clear(); }

// Reports the error at the token's line and column. The throw at the end guarantees that control
// never comes back, and callers depend on this: they use the looked-up pointer right after the
// null check without an else branch.
void TTestCatalogExpr::RaiseMissing(TWYVExprToken* Token, std::u16string_view Kind, std::u16string_view Name) {
  RaiseCompileError(FormatPlaceholders(SDoesNotExist, {std::u16string(Kind), std::u16string(Name)}), Token->Line(),
                    Token->Col());
  throw EWYVException(WYV_ERR_COMPILE, std::u16string(Name));
}

// The parser belongs to the catalog and is shared by its expressions, so it is bound to this one
// before use. The entry picks the grammar rule to start from, and the finished tree passes to the
// caller.
TWYVExprToken* TTestCatalogExpr::ParseExpression() {
  TWYVExprParser& parser = FCatalog.Parser();
  parser.Initialize(this);
  TWYVTokenTreeOwner tree;
  switch (FEntry) {
    case TTestEntry::Expr:
      tree.reset(parser.ParseExpr(FOptions));
      break;
    case TTestEntry::OrCondition:
      tree.reset(parser.ParseOrCondition(FOptions));
      break;
    case TTestEntry::Query:
      tree.reset(parser.ParseQuery(FOptions));
      break;
    case TTestEntry::Statement:
      tree.reset(parser.ParseStatement(FOptions));
      break;
    case TTestEntry::Function:
      tree.reset(parser.ParseFunctionRoutine(FOptions));
      break;
    case TTestEntry::Procedure:
      tree.reset(parser.ParseProcedureRoutine(FOptions));
      break;
    case TTestEntry::Script:
      tree.reset(parser.ParseScriptRoutine(FOptions));
      break;
    case TTestEntry::Job:
      tree.reset(parser.ParseJobRoutine(FOptions));
      break;
    case TTestEntry::Trigger:
      tree.reset(parser.ParseTriggerRoutine(FOptions));
      break;
  }
  // A grammar rule stops where its construct ends, so leftover text such as the second number in
  // "1 2" has to be rejected here. The tree is still held by its owner at this point and is freed
  // if the error is thrown.
  if (parser.Token() != tkEND) parser.RaiseExpected(u"end of text");
  return tree.release();
}

// The validater is shared too, so the required type and the boolean setting are set on each run;
// otherwise values from the expression validated before would still apply.
void TTestCatalogExpr::ValidateExpression() {
  TWYVExprValidater& validater = FCatalog.Validater();
  validater.Initialize(this);
  validater.SetRequiredDataType(FRequiredDataType);
  validater.SetRequiredSubType(FRequiredSubType);
  validater.SetTransformBooleans(FTransformBooleans);
  try {
    validater.Validate();
  } catch (...) {
    // A view compiled during validation uses the same validater and may have left it bound to the
    // view's expression when it failed. Binding it to this expression again makes Unlock release
    // what this one holds, before the error travels on.
    validater.Initialize(this);
    validater.Unlock();
    throw;
  }
}

// Counterpart of a successful compile. It binds the shared validater again first, as another
// expression may have used it since.
void TTestCatalogExpr::Unlock() {
  TWYVExprValidater& validater = FCatalog.Validater();
  validater.Initialize(this);
  validater.Unlock();
}

// Works as a pair with GetFirstTableName: a reference outside any query has no FROM list to look
// in, so it falls back to the filter table, which lives in "Default". Inside a query the inherited
// answer stands, even when it is empty.
std::u16string TTestCatalogExpr::GetFirstTableSchemaName(TWYVExprToken* Token) {
  std::u16string name = TWYVCompiledExpr::GetFirstTableSchemaName(Token);
  if (name.empty() && FindEnclosingQuery(Token) == nullptr && !FFilterTable.empty()) return u"Default";
  return name;
}

std::u16string TTestCatalogExpr::GetFirstTableName(TWYVExprToken* Token) {
  std::u16string name = TWYVCompiledExpr::GetFirstTableName(Token);
  if (name.empty() && FindEnclosingQuery(Token) == nullptr) return FFilterTable;
  return name;
}

// A null token goes back to the default database and counts nothing. For a named one the existence
// check comes first, so a failure leaves the current database, the token's flag and the counter as
// they were.
void TTestCatalogExpr::EnterDatabase(TWYVExprToken* Token) {
  if (Token == nullptr) {
    FCatalog.SetCurrentDatabase(FCatalog.DefaultDatabase());
    return;
  }
  if (FCatalog.FindDatabase(Token->Name()) == nullptr) RaiseMissing(Token, u"database", Token->Name());
  FCatalog.SetCurrentDatabase(Token->Name());
  Token->SetDatabaseOpen(true);
  ++FCatalog.OpenDatabases;
}

// The flag on the token ensures that only a database really entered is counted down, and only
// once. The current database becomes the default one, not the one that was current before the
// enter, so enters do not stack.
void TTestCatalogExpr::LeaveDatabase(TWYVExprToken* Token) {
  if (Token == nullptr || !Token->DatabaseOpen()) return;
  Token->SetDatabaseOpen(false);
  --FCatalog.OpenDatabases;
  FCatalog.SetCurrentDatabase(FCatalog.DefaultDatabase());
}

// Appends one typed reference per column in table order. Derived tables yield no catalog table
// from TableOf, so the list is left untouched for them.
void TTestCatalogExpr::ExpandTableColumns(TWYVExprToken* TableToken, TWYVExprToken* ListToken) {
  const TTestTable* table = TableOf(TableToken);
  if (table == nullptr) return;
  for (const TTestColumn& column : table->Columns) {
    TWYVExprToken* reference = new TWYVExprToken;
    AddOwnedArgument(ListToken, reference);
    reference->SetTokenType(ttCOLUMNREF);
    reference->SetName(column.Name);
    reference->SetSourceToken(TableToken);
    // The references have no source text of their own and borrow the table's place in it.
    reference->AssignPos(*TableToken);
    AssignColumnType(*reference, column);
    reference->SetPosition(int32_t(&column - table->Columns.data()));
  }
}

// A second call for the same token is ignored through its open flag, so each read is counted once.
// OpenReads falls again in EndReadDatabase and shows what is still held, while ReadsBegun only
// grows here. EnterDatabase uses the same flag, so a token it has entered is not counted as a
// read.
void TTestCatalogExpr::BeginReadDatabase(TWYVExprToken* Token) {
  if (Token->DatabaseOpen()) return;
  Token->SetDatabaseOpen(true);
  ++FCatalog.OpenReads;
  ++FCatalog.ReadsBegun;
}

void TTestCatalogExpr::EndReadDatabase(TWYVExprToken* Token) {
  if (!Token->DatabaseOpen()) return;
  Token->SetDatabaseOpen(false);
  --FCatalog.OpenReads;
}

// Index is zero-based and null tells the caller there is no such parameter: for "Twice", 0 gives x
// and 1 gives null. The function is looked up in the current database, and the caller owns the
// returned token.
std::unique_ptr<TWYVExprToken> TTestCatalogExpr::GetFunctionParam(std::u16string_view FunctionName, int32_t Index) {
  const TTestRoutine* function = FCatalog.FindFunction(u"", FunctionName);
  if (function == nullptr || Index < 0 || Index >= int32_t(function->Params.size())) return nullptr;
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(ttPARAM);
  token->SetName(function->Params[size_t(Index)].Name);
  AssignColumnType(*token, function->Params[size_t(Index)]);
  return token;
}

// Follows the same rules as GetFunctionParam, over the procedure list.
std::unique_ptr<TWYVExprToken> TTestCatalogExpr::GetProcedureParam(std::u16string_view ProcedureName, int32_t Index) {
  const TTestRoutine* procedure = FCatalog.FindProcedure(u"", ProcedureName);
  if (procedure == nullptr || Index < 0 || Index >= int32_t(procedure->Params.size())) return nullptr;
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(ttPARAM);
  token->SetName(procedure->Params[size_t(Index)].Name);
  AssignColumnType(*token, procedure->Params[size_t(Index)]);
  return token;
}

// Gives null for whatever cannot be a catalog table: a null token, a token of another type or a
// derived table. On a table token SourceName holds the schema, unlike on a column token, where it
// holds the table's name or correlation name.
TTestTable* TTestCatalogExpr::TableOf(TWYVExprToken* TableToken) {
  if (TableToken == nullptr || TableToken->TokenType() != ttTABLEREF || TableToken->TokenOperator() == toDERIVED)
    return nullptr;
  return FCatalog.FindTable(TableToken->DatabaseName(), TableToken->SourceName(), TableToken->Name());
}

// A bound source token decides alone, even if it leads to null for a derived table. The filter
// table is tried only for an unbound column outside any query.
TTestTable* TTestCatalogExpr::ColumnTable(TWYVExprToken* Column) {
  if (Column->SourceToken() != nullptr) return TableOf(Column->SourceToken());
  if (!FFilterTable.empty() && FindEnclosingQuery(Column) == nullptr)
    return FCatalog.FindTable(u"", u"", FFilterTable);
  return nullptr;
}

// Plain tables have no view text and return at once. Nothing is cached: each resolved reference to
// a view compiles it again and raises ViewCompiles, and a view over a view does the same from
// within its own compile.
void TTestCatalogExpr::CompileView(const TTestTable& Table) {
  if (Table.ViewText.empty()) return;
  // The definition is compiled on the shared parser and validater, inside
  // this compile, and its reads are released again at once.
  auto view = std::make_unique<TTestCatalogExpr>(FCatalog, TTestEntry::Query, FOptions);
  view->SetTypeName(u"view " + Table.Name);
  view->SetExpression(Table.ViewText);
  ++FCatalog.ViewCompiles;
  view->Compile();
  view->Unlock();
  // Kept only after the compile and unlock succeeded; on an exception the view is destroyed with
  // the local pointer.
  FViews.push_back(std::move(view));
}

// Finds the select item behind a derived table's column. Correlation names are searched through
// the whole list before bare column names, so for "SELECT x AS y, y" a request for y returns the
// first item, the renamed x. Hidden items are skipped in both passes.
TWYVExprToken* TTestCatalogExpr::DerivedColumn(const TWYVExprToken* TableToken, std::u16string_view Column) {
  if (TableToken == nullptr || TableToken->TokenOperator() != toDERIVED) return nullptr;
  const TWYVExprToken* query = TableToken->OptionalArgument(TableRefArgQuery);
  const TWYVExprToken* list = query != nullptr ? query->OptionalArgument(QueryArgSelectList) : nullptr;
  if (list == nullptr) return nullptr;
  for (TWYVExprToken* item : list->ArgumentTokens())
    if (item != nullptr && !item->Hidden() && SameTextCaseInsensitive(item->CorrelationName(), Column)) return item;
  // A derived table whose columns are not named yet: by the column's own name.
  for (TWYVExprToken* item : list->ArgumentTokens()) {
    const TWYVExprToken* expression = item != nullptr ? item->OptionalArgument(SelectColumnArgExpr) : nullptr;
    if (expression != nullptr && item->CorrelationName().empty() && !item->Hidden() &&
        expression->TokenType() == ttCOLUMNREF && SameTextCaseInsensitive(expression->Name(), Column))
      return item;
  }
  return nullptr;
}

void TTestCatalogExpr::ExpandSelectAll(TWYVExprToken* QueryToken, TWYVExprToken* TableToken, int32_t& Position,
                                       TWYVExprToken* StarToken) {
  TWYVExprToken* list = QueryToken->Argument(QueryArgSelectList);
  std::vector<TWYVExprToken*> tables;
  // "table.*" expands that table only, whereas a bare star takes the FROM entries in order.
  if (TableToken != nullptr) {
    tables.push_back(TableToken);
  } else if (TWYVExprToken* from = QueryToken->OptionalArgument(QueryArgFrom)) {
    for (TWYVExprToken* table : from->ArgumentTokens())
      if (table != nullptr) tables.push_back(table);
  }
  // The names first, so that the star item goes before anything is added.
  std::vector<std::pair<TWYVExprToken*, std::u16string>> columns;
  for (TWYVExprToken* table : tables) {
    if (table->TokenOperator() == toDERIVED) {
      const TWYVExprToken* query = table->OptionalArgument(TableRefArgQuery);
      if (const TWYVExprToken* items = query != nullptr ? query->OptionalArgument(QueryArgSelectList) : nullptr)
        for (const TWYVExprToken* item : items->ArgumentTokens())
          if (item != nullptr && !item->Hidden()) columns.emplace_back(table, item->CorrelationName());
    } else if (const TTestTable* named = TableOf(table)) {
      for (const TTestColumn& column : named->Columns) columns.emplace_back(table, column.Name);
    }
  }
  // The star is removed from the list before its tree is freed, so the list does not keep a
  // pointer to freed memory.
  list->DeleteArgument(Position);
  TWYVExprToken* star = StarToken;
  FreeTokenTree(star);
  for (const auto& [table, name] : columns) {
    // The owner holds the new item until InsertArgument takes it over, so an exception in between
    // does not leak it.
    TWYVTokenTreeOwner item(new TWYVExprToken);
    item->SetTokenType(ttSELECTCOLUMN);
    TWYVExprToken* reference = new TWYVExprToken;
    AddOwnedArgument(item.get(), reference);
    reference->SetTokenType(ttCOLUMNREF);
    reference->SetName(name);
    // A table that has a correlation name is referred to by that name, so the generated reference
    // is qualified the way a written one would be.
    reference->SetSourceName(table->CorrelationName().empty() ? table->Name() : table->CorrelationName());
    reference->SetSourceToken(table);
    reference->SetNumArguments(2);
    list->InsertArgument(Position, item.release());
    // Position is the caller's own counter and ends just past the last inserted column. A star at
    // 1 over the five columns of "Orders" fills 1 to 5 and leaves Position at 6. With no columns
    // it stays put, on the item that followed the star.
    ++Position;
    // Done last, when the reference sits in the list and has its source token, which
    // ResolveReference uses to find the column.
    FCatalog.Validater().ValidateExpression(reference);
  }
}

// Answers without raising an error. Derived tables are checked against their select list, named
// ones against the catalog.
bool TTestCatalogExpr::ColumnExists(TWYVExprToken* TableToken, TWYVExprToken* ColumnToken) {
  if (TableToken != nullptr && TableToken->TokenOperator() == toDERIVED)
    return DerivedColumn(TableToken, ColumnToken->Name()) != nullptr;
  const TTestTable* table = TableOf(TableToken);
  return table != nullptr && table->FindColumn(ColumnToken->Name()) != nullptr;
}

// Binds a token to what it names and gives it a type, or raises a compile error at the token.
// Token types without a catalog entry pass through untouched.
void TTestCatalogExpr::ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) {
  switch (TokenType) {
    case ttTABLEREF: {
      if (Token->TokenOperator() == toDERIVED) break;
      TTestTable* table = TableOf(Token);
      if (table == nullptr) RaiseMissing(Token, u"table", Token->Name());
      CompileView(*table);
      break;
    }
    case ttCOLUMNREF: {
      if (Token->SourceToken() != nullptr && Token->SourceToken()->TokenOperator() == toDERIVED) {
        const TWYVExprToken* item = DerivedColumn(Token->SourceToken(), Token->Name());
        if (item == nullptr) RaiseMissing(Token, u"column", Token->Name());
        // The type and position come from the inner select item, so the derived query has to be
        // validated before columns that read from it.
        Token->AssignType(*item);
        Token->SetPosition(item->Position());
        break;
      }
      const TTestTable* table = ColumnTable(Token);
      const TTestColumn* column = table != nullptr ? table->FindColumn(Token->Name()) : nullptr;
      if (column == nullptr) RaiseMissing(Token, u"column", Token->Name());
      // A filter over a view reaches the view through its columns.
      if (Token->SourceToken() == nullptr) CompileView(*table);
      AssignColumnType(*Token, *column);
      // Zero-based place in the table: "amount" in "Orders" gets 2.
      Token->SetPosition(int32_t(column - table->Columns.data()));
      break;
    }
    case ttCOLLATIONREF: {
      int32_t collation = 0;
      if (!SystemLocaleList().ConvertCollationNameToID(Token->Name(), csUnicode, collation))
        RaiseMissing(Token, u"collation", Token->Name());
      Token->SetCollation(collation);
      break;
    }
    case ttFUNCREF: {
      const TTestRoutine* function = FCatalog.FindFunction(Token->DatabaseName(), Token->Name());
      if (function == nullptr) RaiseMissing(Token, u"function", Token->Name());
      // The call takes the type of the declared result. A procedure yields no value, so the case
      // below only checks that it exists.
      AssignColumnType(*Token, function->Returns);
      break;
    }
    case ttPROCREF:
      if (FCatalog.FindProcedure(Token->DatabaseName(), Token->Name()) == nullptr)
        RaiseMissing(Token, u"procedure", Token->Name());
      break;
    default:
      break;
  }
}

bool TTestCatalogExpr::HasTextIndex(TWYVExprToken* Token) {
  const TTestTable* table = ColumnTable(Token);
  const TTestColumn* column = table != nullptr ? table->FindColumn(Token->Name()) : nullptr;
  return column != nullptr && column->TextIndexed;
}

// Outside trigger use, or for a row name other than OldRow and NewRow, the inherited handling
// applies. Otherwise the column is checked against the trigger table, and the token is turned into
// a row column reference bound to a row variable.
void TTestCatalogExpr::ResolveRowColumnReference(TWYVExprToken* Token) {
  const bool oldRow = SameTextCaseInsensitive(Token->SourceName(), u"OldRow");
  const bool newRow = SameTextCaseInsensitive(Token->SourceName(), u"NewRow");
  if (FTriggerTable.empty() || (!oldRow && !newRow)) {
    TWYVCompiledExpr::ResolveRowColumnReference(Token);
    return;
  }
  const TTestTable* table = FCatalog.FindTable(u"", u"", FTriggerTable);
  const TTestColumn* column = table != nullptr ? table->FindColumn(Token->Name()) : nullptr;
  if (column == nullptr) RaiseMissing(Token, u"column", Token->Name());
  // Inside a trigger routine the row is the trigger's own row variable.
  const TWYVExprToken* trigger = Token->UpperToken();
  while (trigger != nullptr && trigger->TokenType() != ttTRIGGER) trigger = trigger->UpperToken();
  const TWYVExprToken* rows = trigger != nullptr ? trigger->OptionalArgument(1) : nullptr;
  if (TWYVExprToken* own = rows != nullptr ? rows->OptionalArgument(oldRow ? 0 : 1) : nullptr) {
    Token->SetTokenType(ttROWCOLUMNREF);
    Token->SetSourceToken(own);
    AssignColumnType(*Token, *column);
    Token->SetPosition(int32_t(column - table->Columns.data()));
    return;
  }
  // For an expression compiled outside a trigger routine, a stand-alone row variable is made on
  // first use and then shared, so all references to OldRow point at one token. The expression owns
  // it, not the token tree, so it must outlive the tokens that refer to it.
  std::unique_ptr<TWYVExprToken>& row = oldRow ? FOldRow : FNewRow;
  if (row == nullptr) {
    row = std::make_unique<TWYVExprToken>();
    row->SetTokenType(ttROWVARIABLE);
    row->SetName(oldRow ? u"OldRow" : u"NewRow");
  }
  Token->SetTokenType(ttROWCOLUMNREF);
  Token->SetSourceToken(row.get());
  AssignColumnType(*Token, *column);
  Token->SetPosition(int32_t(column - table->Columns.data()));
}

// The four Referenced hooks log names in call order and keep duplicates, so a name can appear more
// than once.
void TTestCatalogExpr::TableReferenced(TWYVExprToken* Token) { TablesReferenced.push_back(Token->Name()); }
void TTestCatalogExpr::ColumnReferenced(TWYVExprToken* Token) { ColumnsReferenced.push_back(Token->Name()); }
void TTestCatalogExpr::FunctionReferenced(TWYVExprToken* Token) {
  FunctionsReferenced.push_back(Token->Name());
  // Ordinary functions, and aggregates that already have a type, are only logged. Typing goes on
  // for aggregates still at tcNone.
  if (!IsAggregateOperator(Token->TokenOperator()) || Token->DataType() != tcNone) return;
  // An aggregate that no function validator typed: its argument is bound
  // and the call typed as the aggregate's result.
  TWYVExprToken* argument = Token->OptionalArgument(0);
  if (argument != nullptr) FCatalog.Validater().ValidateExpression(argument);
  TWYVExprToken type;
  switch (Token->TokenOperator()) {
    case toCOUNT:
      type.SetDataType(tcInteger);
      break;
    case toAVG:
    case toSTDDEV:
      type.SetDataType(tcFloat);
      break;
    case toLIST:
      type.SetDataType(tcCharacter);
      type.SetLength(1024);
      break;
    default:
      // Other aggregates return the type of their argument, which is why it is validated first.
      // Without an argument the scratch type is assigned as it was constructed.
      if (argument != nullptr) type.AssignType(*argument);
      break;
  }
  Token->AssignType(type);
}
void TTestCatalogExpr::ProcedureReferenced(TWYVExprToken* Token) { ProceduresReferenced.push_back(Token->Name()); }

// Zero when no filter table is set or the catalog does not have it. GetCostRowCount behaves the
// same way.
int32_t TTestCatalogExpr::GetCostRowSize() {
  const TTestTable* table = FCatalog.FindTable(u"", u"", FFilterTable);
  return table != nullptr ? table->RowSize : 0;
}

int32_t TTestCatalogExpr::GetCostRowCount() {
  const TTestTable* table = FCatalog.FindTable(u"", u"", FFilterTable);
  return table != nullptr ? table->RowCount : 0;
}

std::u16string TTestCatalogExpr::GetRowScanName() { return FFilterTable; }

// Estimates how an index could serve one condition on the filter table and notes the result on the
// token. When no index fits, it returns before setting anything, so the condition carries no
// optimization.
void TTestCatalogExpr::OptimizeCondition(TWYVExprToken* Token) {
  const TTestTable* table = FCatalog.FindTable(u"", u"", FFilterTable);
  if (table == nullptr || Token == nullptr) return;
  TWYVExprToken* column = nullptr;
  if (Token->TokenType() == ttBINARY && IsComparisonOperator(Token->TokenOperator())) {
    // Only the left side is considered, so a condition with the column on the right is not matched
    // to an index.
    column = Token->LeftToken();
  } else if (Token->TokenType() == ttEXTBINARY) {
    column = Token->OptionalArgument(0);
  }
  // For a row value only the first column counts, as it has to match the leading column of an
  // index.
  if (column != nullptr && column->TokenType() == ttROWVALUE) column = column->OptionalArgument(0);
  if (column == nullptr || column->TokenType() != ttCOLUMNREF) return;
  const TWYVTokenOperator op = Token->TokenOperator();
  const int64_t rows = table->RowCount;
  int64_t count = 0;
  if (op == toCONTAINS || op == toCONTAINSANY || op == toNOTCONTAINS || op == toNOTCONTAINSANY) {
    const TTestColumn* indexed = table->FindColumn(column->Name());
    if (indexed == nullptr || !indexed->TextIndexed) return;
    Token->SetOptimizeName(table->Name + u".TextIndex");
    // -1 tells the text index apart from ordinary ones, whose number is their place in the table's
    // index list.
    Token->SetOptimizeNumber(-1);
    // Assumes one row in a hundred matches, and at least one: 50000 rows give 500.
    count = std::max<int64_t>(1, rows / 100);
  } else {
    size_t number = 0;
    // Takes the first index whose leading column is this one. An index on (a, b) is found through
    // a but not through b.
    while (number < table->Indexes.size() &&
           !(table->Indexes[number].Columns.size() > 0 &&
             SameTextCaseInsensitive(table->Indexes[number].Columns[0], column->Name())))
      ++number;
    if (number == table->Indexes.size()) return;
    const TTestIndex& index = table->Indexes[number];
    // Rows per key, rounded up: 50000 rows over 12000 keys give (50000 + 11999) / 12000 = 5. The
    // inner max prevents a division by zero when the key count is 0.
    const int64_t perKey = std::max<int64_t>(1, (rows + std::max<int64_t>(index.KeyCount, 1) - 1) /
                                                    std::max<int64_t>(index.KeyCount, 1));
    if (op == toEQ || op == toISNULL) {
      count = perKey;
    } else if (op == toIN) {
      // The arguments include the tested column, hence the minus one: three listed values make
      // four arguments and 3 * 5 = 15 rows.
      count = perKey * std::max<int64_t>(1, Token->NumArguments() - 1);
    } else {
      // Other comparisons get no selectivity estimate and are charged the index's full key count.
      count = index.KeyCount;
    }
    Token->SetOptimizeName(table->Name + u"." + index.Name);
    Token->SetOptimizeNumber(int32_t(number));
  }
  // The clamp must come before the narrowing to int32_t below, and the cost is computed from the
  // clamped count. Five rows of 64 bytes cost 320.
  count = std::min<int64_t>(count, INT32_MAX);
  Token->SetOptimizeType(2);
  Token->SetOptimizeHintName(u"");
  Token->SetOptimizeCount(int32_t(count));
  Token->SetOptimizeCost(count * std::max<int64_t>(table->RowSize, 0));
}

// The new expression shares the catalog, entry and options. The filter table, trigger table and
// required type are not passed on here.
std::unique_ptr<TWYVCompiledExpr> TTestCatalogExpr::Create() const {
  return std::make_unique<TTestCatalogExpr>(FCatalog, FEntry, FOptions);
}

// Turns a token tree back into one line of text. A null token stands for the whole compiled tree,
// and the result is empty if there is none. The builder is shared, so it is cleared first and each
// setting used here is set again on every call.
std::u16string TTestCatalogExpr::Build(TWYVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) {
  TWYVExprBuilder& builder = FCatalog.Builder();
  if (Token == nullptr) Token = FTokens;
  if (Token == nullptr) return u"";
  builder.ClearExpr();
  builder.SetIndentationLevel(-1);
  builder.SetIncludeLineBreaks(false);
  builder.SetIncludePlan(Plan);
  builder.SetIncludePlanCosts(PlanCosts);
  builder.SetIncludeParameterValues(ShowParameterValues);
  builder.BuildExpr(Token);
  // The text is taken into a local string before the builder is cleared, so the result does not
  // depend on the builder's state.
  std::u16string text = builder.ExpressionLiteral();
  builder.ClearExpr();
  return text;
}

}  // namespace wyv::testcatalog
