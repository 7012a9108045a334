// The catalog-bound expressions: parse options per kind of text, the
// return to the original catalog, reads of other databases' catalogs, and
// the name hooks, which run the catalog's name operations in the catalog
// the token belongs to and turn every failure into error 700 at the token.
#include "engine/catalog/sql/wyvcatalogexpr.h"

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// The object kind of TRIGGER in definition statements.
constexpr int32_t TriggerObjectKind = 12;

// A name that reads as one identifier without quotes: a letter or "_",
// then letters, digits and "_".
bool IsPlainName(std::u16string_view Name) {
  // The loop below would let an empty name through, so it is refused first.
  if (Name.empty()) return false;
  for (size_t i = 0; i < Name.size(); ++i) {
    const char16_t c = Name[i];
    // Any code unit from 0x80 up counts as a letter, so both halves of a surrogate pair pass as
    // well. A digit passes from the second place on: "T1" is plain, while "1T" and "A B" are not.
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

}  // namespace

// ---- TWYVCatalogExpr ------------------------------------------------------------------------------------

TWYVCatalogExpr::~TWYVCatalogExpr() {
  // During destruction, virtual calls no longer reach a derived class's overrides. The derived
  // classes below therefore call Clear in their own destructors, while their versions still apply.
  try {
    Clear();
  } catch (...) {
    // A destructor never throws; Clear frees the tree in any case.
  }
}

void TWYVCatalogExpr::SetCatalog(TWYVCatalog* Value) noexcept {
  FCatalog = Value;
  // The first catalog that is not null becomes the home that ReturnToOriginalCatalog goes back to.
  // Later calls change the current catalog alone, and a null first value leaves the place open.
  if (FOriginalCatalog == nullptr) FOriginalCatalog = Value;
}

TWYVParseOptions TWYVCatalogExpr::ParseOptions() const {
  return ParseOptionMask({poAllowSchemaQualifier, poAllowTableQualifier});
}

TWYVConfig* TWYVCatalogExpr::Config() const {
  // The original catalog comes first, so the configuration stays the same while FCatalog points
  // into another database. The result is null when neither catalog is set, and callers must allow
  // for that.
  TWYVCatalog* catalog = FOriginalCatalog != nullptr ? FOriginalCatalog : FCatalog;
  return catalog != nullptr ? catalog->Config() : nullptr;
}

TWYVExprParser* TWYVCatalogExpr::SharedParser() const {
  // The parser, like the validater and the builder below, belongs to the configuration and serves
  // many expressions in turn. A user must therefore call Initialize or reset its settings before
  // relying on it.
  TWYVConfig* config = Config();
  return config != nullptr ? config->Parser() : nullptr;
}

TWYVExprValidater* TWYVCatalogExpr::SharedValidater() const {
  TWYVConfig* config = Config();
  return config != nullptr ? config->Validater() : nullptr;
}

TWYVExprBuilder* TWYVCatalogExpr::SharedBuilder() const {
  TWYVConfig* config = Config();
  return config != nullptr ? config->Builder() : nullptr;
}

void TWYVCatalogExpr::RequiredType(int32_t& DataType, int32_t& SubType) const {
  DataType = 0;
  SubType = 0;
}

TWYVExprToken* TWYVCatalogExpr::ParseExpression() {
  // An earlier validation may have left FCatalog in another database, so parsing starts from the
  // home catalog.
  ReturnToOriginalCatalog();
  TWYVExprParser* parser = SharedParser();
  // An expression without a catalog has no parser and gives a null tree, not an error.
  if (parser == nullptr) return nullptr;
  // A tree parsed here holds no derived table until ResolveReference
  // resolves one (only then does the catalog make a view to hand back).
  const bool replacesNothing = FTokens == nullptr;
  parser->Initialize(this);
  const TWYVParseOptions options = ParseOptions();
  // The owner frees a finished tree if the end test below raises. Once release is called at the
  // end, the tree belongs to the caller.
  TWYVTokenTreeOwner tree;
  switch (ParseEntry()) {
    case TWYVCatalogParseEntry::Expr:
      tree.reset(parser->ParseExpr(options));
      // The parser stops where the expression is complete, so text left over, such as the second
      // word in "A B", has to be refused here. The query case does the same.
      if (parser->Token() != tkEND) parser->RaiseExpected(u"end of expression");
      break;
    case TWYVCatalogParseEntry::Query:
      tree.reset(parser->ParseQuery(options));
      if (parser->Token() != tkEND) parser->RaiseExpected(u"end of expression");
      break;
    case TWYVCatalogParseEntry::Statement:
      tree.reset(parser->ParseStatement(options));
      break;
    case TWYVCatalogParseEntry::ProcedureRoutine:
      tree.reset(parser->ParseProcedureRoutine(options));
      break;
    case TWYVCatalogParseEntry::FunctionRoutine:
      tree.reset(parser->ParseFunctionRoutine(options));
      break;
    case TWYVCatalogParseEntry::JobRoutine:
      tree.reset(parser->ParseJobRoutine(options));
      break;
    case TWYVCatalogParseEntry::TriggerRoutine:
      tree.reset(parser->ParseTriggerRoutine(options));
      break;
    case TWYVCatalogParseEntry::ScriptRoutine:
      tree.reset(parser->ParseScriptRoutine(options));
      break;
  }
  // If FTokens already held a tree, the declaration is left out, because that older tree may still
  // have derived tables whose views must be handed back.
  if (replacesNothing && tree) DeclareNoDerivedTables();
  return tree.release();
}

TWYVCatalogExpr::TTableMemo* TWYVCatalogExpr::MemoTable(const TWYVExprToken* TableToken, const TWYVCatalog* Catalog) {
  const auto found = FTableMemo.find(TableToken);
  if (found == FTableMemo.end()) return nullptr;
  TTableMemo& memo = found->second;
  // The map's key is only the token's address, so the entry must also match the catalog, the name
  // and the schema name. A token that was renamed, or is now read in another catalog, misses here,
  // and the caller looks its table up again.
  if (memo.Catalog != Catalog || memo.Name != TableToken->Name() || memo.SchemaName != TableToken->SourceName())
    return nullptr;
  return &memo;
}

TWYVCatalogExpr::TTableMemo& TWYVCatalogExpr::NoteTable(const TWYVExprToken* TableToken, TWYVCatalog* Catalog,
                                                        TWYVVirtualTable* Table) {
  // An outdated entry for the same token is overwritten in place. The column fields are emptied
  // too, since a column pointer left from the former table would otherwise be returned by
  // MemoColumn.
  TTableMemo& memo = FTableMemo[TableToken];
  memo.Catalog = Catalog;
  memo.Table = Table;
  memo.View = TWYVCatalog::UpdateableViewOf(Table);
  memo.Name = TableToken->Name();
  memo.SchemaName = TableToken->SourceName();
  memo.ColumnName.clear();
  memo.Column = nullptr;
  return memo;
}

TWYVColumn* TWYVCatalogExpr::MemoColumn(TTableMemo& Memo, std::u16string_view Name, bool RaiseException) {
  // One column is remembered per table, the last one found. The comparison is exact, so a name in
  // another letter case simply takes the search below.
  if (Memo.Column != nullptr && Memo.ColumnName == Name) return Memo.Column;
  auto* column = static_cast<TWYVColumn*>(Memo.Table->Columns()->FindByName(Name, RaiseException));
  // A failed search is not remembered. A quiet test from ColumnExists therefore cannot keep a
  // later call with RaiseException from raising its error.
  if (column != nullptr) {
    Memo.ColumnName.assign(Name);
    Memo.Column = column;
  }
  return column;
}

void TWYVCatalogExpr::ValidateExpression() {
  // The memo holds plain pointers to tables and columns that may have been altered or dropped
  // since the last validation, so nothing noted earlier may be used.
  FTableMemo.clear();
  ReturnToOriginalCatalog();
  TWYVExprValidater* validater = SharedValidater();
  if (validater == nullptr) return;
  validater->Initialize(this);
  int32_t dataType = 0;
  int32_t subType = 0;
  // The two values start at zero and RequiredType may replace them. They are set on the shared
  // validater each time, so that the previous expression's requirement does not carry over.
  RequiredType(dataType, subType);
  validater->SetRequiredDataType(dataType);
  validater->SetRequiredSubType(subType);
  try {
    validater->Validate();
  } catch (...) {
    // Catalog reads begun for other databases are ended before the error
    // passes on (also for column expressions).
    try {
      // Initialize is repeated in case nested work has pointed the shared validater at another
      // expression. Unlock must walk this one's tree.
      validater->Initialize(this);
      validater->Unlock();
    } catch (...) {
      // The validation error is the one the caller gets.
    }
    // FCatalog goes home before the error leaves, or the next use of this expression would look
    // names up in the other database. The plain throw below then passes on the validation error
    // itself.
    ReturnToOriginalCatalog();
    throw;
  }
}

void TWYVCatalogExpr::Unlock() {
  FTableMemo.clear();
  ReturnToOriginalCatalog();
  TWYVExprValidater* validater = SharedValidater();
  // With no tree there are no tokens that could hold an open read. The memo has been emptied and
  // the catalog reset by then in any case.
  if (validater == nullptr || FTokens == nullptr) return;
  validater->Initialize(this);
  validater->Unlock();
  // Unlocking may move FCatalog through the database hooks, so it is set back a second time.
  ReturnToOriginalCatalog();
}

TWYVDatabaseContainer* TWYVCatalogExpr::FindDatabase(std::u16string_view Name) const {
  TWYVConfig* config = Config();
  // A missing configuration or database list gives the same error as an unknown name. Callers use
  // the result without testing it for null.
  if (config == nullptr || config->Databases() == nullptr)
    RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {u"database", Name});
  return static_cast<TWYVDatabaseContainer*>(config->Databases()->FindByName(Name, true));
}

TWYVCatalog* TWYVCatalogExpr::CatalogOf(TWYVDatabaseContainer* Database) {
  // The cast gives null both for a database whose catalog is not in memory and for a catalog of
  // another class. Both end in the not-read error.
  auto* catalog = dynamic_cast<TWYVCatalog*>(Database->Catalog());
  if (catalog == nullptr) Database->CatalogNotReadError();
  return catalog;
}

bool TWYVCatalogExpr::IsOwnDatabase(TWYVDatabaseContainer* Database) const {
  // The comparison is with the current catalog, not the original one, so the answer changes after
  // EnterDatabase. The null test keeps an unread database from matching an expression that has no
  // catalog.
  return Database->Catalog() != nullptr && Database->Catalog() == static_cast<TWYVDatabaseCatalog*>(FCatalog);
}

TWYVCatalog* TWYVCatalogExpr::TokenCatalog(TWYVExprToken* Token) {
  // The token's own database name wins, then its source table's, then that of the first table in
  // reach. A column without a qualifier whose source table names database "Sales" is thus looked
  // up in the catalog of "Sales".
  if (!Token->DatabaseName().empty()) return CatalogOf(FindDatabase(Token->DatabaseName()));
  if (TWYVExprToken* source = Token->SourceToken()) {
    if (!source->DatabaseName().empty()) return CatalogOf(FindDatabase(source->DatabaseName()));
    // A source table that names no database settles the matter: the first table is not asked, and
    // the current catalog applies.
    return FCatalog;
  }
  const std::u16string first = GetFirstTableDatabaseName(Token);
  if (!first.empty()) return CatalogOf(FindDatabase(first));
  return FCatalog;
}

void TWYVCatalogExpr::BeginReadDatabase(TWYVExprToken* Token) {
  // The open flag on the token pairs each begun read with one end. A second call for the same
  // token does nothing, so the read is not begun twice.
  if (Token == nullptr || Token->DatabaseName().empty() || Token->DatabaseOpen()) return;
  AtToken(Token, [&] {
    TWYVDatabaseContainer* database = FindDatabase(Token->DatabaseName());
    // The current database needs no separate read. Its flag stays false, and EndReadDatabase will
    // therefore pass it over.
    if (IsOwnDatabase(database)) return;
    Config()->DoBeginReadCatalog(database);
    // The flag is set after the read has begun. If the begin raises, no end is later attempted for
    // it.
    Token->SetDatabaseOpen(true);
  });
}

void TWYVCatalogExpr::EndReadDatabase(TWYVExprToken* Token) {
  if (Token == nullptr || Token->DatabaseName().empty() || !Token->DatabaseOpen()) return;
  // The flag is cleared before the read is ended, so that a raised error does not lead to a second
  // end for the same token.
  Token->SetDatabaseOpen(false);
  AtToken(Token, [&] { Config()->DoEndReadCatalog(FindDatabase(Token->DatabaseName())); });
}

void TWYVCatalogExpr::EnterDatabase(TWYVExprToken* Token) {
  if (Token == nullptr) {
    ReturnToOriginalCatalog();
    return;
  }
  AtToken(Token, [&] {
    // Here the token itself names the database, so Name is used. BeginReadDatabase works on tokens
    // that carry the database as a qualifier and uses DatabaseName.
    TWYVDatabaseContainer* database = FindDatabase(Token->Name());
    TWYVCatalog* catalog = CatalogOf(database);
    // CatalogOf has already raised for a database that is not read, so no read is begun for it.
    // Entering the catalog that is already current begins none either, and leaves the flag false.
    if (catalog != FCatalog) {
      Config()->DoBeginReadCatalog(database);
      Token->SetDatabaseOpen(true);
    }
    FCatalog = catalog;
  });
}

void TWYVCatalogExpr::LeaveDatabase(TWYVExprToken* Token) {
  if (Token == nullptr) {
    ReturnToOriginalCatalog();
    return;
  }
  AtToken(Token, [&] {
    TWYVDatabaseContainer* database = FindDatabase(Token->Name());
    // The flag tells whether EnterDatabase began a read for this token. Without it there is
    // nothing to end.
    if (Token->DatabaseOpen()) {
      Token->SetDatabaseOpen(false);
      Config()->DoEndReadCatalog(database);
    }
    FCatalog = CatalogOf(database);
  });
}

void TWYVCatalogExpr::ExpandSelectAll(TWYVExprToken* QueryToken, TWYVExprToken* TableToken, int32_t& Position,
                                      TWYVExprToken* StarToken) {
  if (FCatalog == nullptr) return;
  TWYVExprToken* list = QueryToken->Argument(QueryArgSelectList);
  std::vector<TWYVExprToken*> tables;
  // A qualified star such as "T.*" brings its one table. A bare star takes the tables of the FROM
  // list in their order, and a query with no FROM leaves the list of tables empty.
  if (TableToken != nullptr) {
    tables.push_back(TableToken);
  } else if (TWYVExprToken* from = QueryToken->OptionalArgument(QueryArgFrom)) {
    for (TWYVExprToken* table : from->ArgumentTokens())
      if (table != nullptr) tables.push_back(table);
  }
  // The star item leaves the list first; it is freed once the columns are in.
  TWYVTokenTreeOwner star(StarToken);
  list->DeleteArgument(Position);
  AtToken(StarToken, [&] {
    for (TWYVExprToken* table : tables) {
      // The catalog is found per table, because one FROM list may mix tables from several
      // databases.
      TWYVCatalog* catalog = TokenCatalog(table);
      // A derived table is not looked up by schema and name as the others are, so its columns come
      // through a call of their own.
      if (table->TokenOperator() == toDERIVED) {
        catalog->InsertDerivedColumns(Position, StarToken, table);
        continue;
      }
      const TTableMemo* memo = MemoTable(table, catalog);
      TWYVVirtualTable* found =
          memo != nullptr ? memo->Table
                          : catalog->FindVirtualTable(catalog->GetTokenSchema(table, true), table->Name(), nullptr,
                                                      /*RaiseException=*/true, /*IncludeTemporary=*/true);
      catalog->InsertTableColumns(found, Position, StarToken, table);
    }
  });
}

void TWYVCatalogExpr::ExpandTableColumns(TWYVExprToken* TableToken, TWYVExprToken* ListToken) {
  if (FCatalog == nullptr || TableToken == nullptr || ListToken == nullptr) return;
  AtToken(TableToken, [&] {
    TWYVCatalog* catalog = TokenCatalog(TableToken);
    // A noted table is the one the name finds (the user only decides
    // whether it may be seen, and it was).
    const TTableMemo* memo = MemoTable(TableToken, catalog);
    TWYVVirtualTable* found =
        memo != nullptr ? memo->Table
                        : catalog->FindVirtualTable(catalog->GetTokenSchema(TableToken, true), TableToken->Name(),
                                                    nullptr, /*RaiseException=*/true, /*IncludeTemporary=*/true);
    catalog->AddTableColumns(found, TableToken, ListToken);
  });
}

std::unique_ptr<TWYVExprToken> TWYVCatalogExpr::GetFunctionParam(std::u16string_view FunctionName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetFunctionParam(FunctionName, Index) : nullptr;
}

std::unique_ptr<TWYVExprToken> TWYVCatalogExpr::GetProcedureParam(std::u16string_view ProcedureName, int32_t Index) {
  return FCatalog != nullptr ? FCatalog->GetProcedureParam(ProcedureName, Index) : nullptr;
}

bool TWYVCatalogExpr::ColumnExists(TWYVExprToken* TableToken, TWYVExprToken* ColumnToken) {
  if (FCatalog == nullptr || TableToken == nullptr) return false;
  try {
    TWYVCatalog* catalog = TokenCatalog(TableToken);
    // The memo serves plain column references of named tables. Other tokens and derived tables go
    // straight to the catalog.
    if (ColumnToken == nullptr || ColumnToken->TokenType() != ttCOLUMNREF || TableToken->TokenOperator() == toDERIVED)
      return catalog->ColumnExists(TableToken, ColumnToken, FEffectiveUser);
    TTableMemo* memo = MemoTable(TableToken, catalog);
    if (memo == nullptr) {
      // This function answers a question, so a missing schema or table gives false where
      // ResolveReference would raise an error.
      TWYVSchema* schema = catalog->GetTokenSchema(TableToken, false);
      if (schema == nullptr) return false;
      TWYVVirtualTable* table;
      try {
        table = catalog->FindVirtualTable(schema, TableToken->Name(), FEffectiveUser, /*RaiseException=*/false,
                                          /*IncludeTemporary=*/true);
      } catch (const EWYVBaseException&) {
        return false;
      }
      if (table == nullptr) return false;
      // The table was found for the effective user, so noting it here spares ResolveReference the
      // same search and privilege test when it binds the column.
      memo = &NoteTable(TableToken, catalog, table);
    }
    return MemoColumn(*memo, ColumnToken->Name(), /*RaiseException=*/false) != nullptr;
  } catch (const EWYVBaseException&) {
    // A database that is missing or unread holds no column.
    return false;
  }
}

std::u16string TWYVCatalogExpr::SchemaNameOf(TWYVConfigObject* Table) {
  // The walk starts at the table itself and climbs through its parents until it meets a schema. An
  // object outside any schema is given the name "Default".
  for (TWYVConfigObject* owner = Table; owner != nullptr; owner = owner->Parent())
    if (auto* schema = dynamic_cast<TWYVSchema*>(owner)) return schema->GetName();
  return u"Default";
}

std::u16string TWYVCatalogExpr::GetFirstTableSchemaName(TWYVExprToken* Token) {
  std::u16string name = TWYVCompiledExpr::GetFirstTableSchemaName(Token);
  TWYVVirtualTable* table = GetParentTable();
  // The parent table stands in only where no query encloses the token, as in an expression that
  // belongs to a table's definition. Inside a query the FROM list decides. GetFirstTableName uses
  // the same condition, and the two must stay alike so that name and schema come from the same
  // table.
  if (name.empty() && table != nullptr && (Token == nullptr || FindEnclosingQuery(Token) == nullptr))
    return SchemaNameOf(table);
  return name;
}

std::u16string TWYVCatalogExpr::GetFirstTableName(TWYVExprToken* Token) {
  std::u16string name = TWYVCompiledExpr::GetFirstTableName(Token);
  TWYVVirtualTable* table = GetParentTable();
  if (name.empty() && table != nullptr && (Token == nullptr || FindEnclosingQuery(Token) == nullptr))
    return table->GetName();
  return name;
}

void TWYVCatalogExpr::ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) {
  if (FCatalog == nullptr || Token == nullptr) return;
  TWYVExprToken* source = Token->SourceToken();
  if (TokenType == ttCOLUMNREF && Token->TokenType() == ttCOLUMNREF && source != nullptr &&
      source->TokenOperator() != toDERIVED) {
    // A column of a FROM table: its table is looked up once per validation.
    AtToken(Token, [&] {
      TWYVCatalog* catalog = TokenCatalog(Token);
      // The memo is keyed by the source table's token, not the column's. Ten columns of one FROM
      // table therefore cost one table search and ten column searches at most.
      TTableMemo* memo = MemoTable(source, catalog);
      if (memo == nullptr)
        memo = &NoteTable(source, catalog,
                          catalog->FindVirtualTable(catalog->GetTokenSchema(source, true), source->Name(),
                                                    FEffectiveUser, /*RaiseException=*/true, /*IncludeTemporary=*/true));
      catalog->BindColumn(Token, memo->Table, memo->View, MemoColumn(*memo, Token->Name(), /*RaiseException=*/true));
    });
    return;
  }
  if (TokenType == ttTABLEREF && Token->TokenOperator() != toDERIVED) {
    // The table is noted for the columns and expansions that follow.
    AtToken(Token, [&] {
      TWYVCatalog* catalog = TokenCatalog(Token);
      if (TWYVVirtualTable* table = catalog->ResolveTableReference(Token, FEffectiveUser))
        NoteTable(Token, catalog, table);
    });
    return;
  }
  // A derived table adds or names a temporary view, which a name may find
  // and which the catalog takes back when the tree goes.
  if (TokenType == ttTABLEREF) {
    // This is done before resolving, so that a failure halfway still leaves the expression marked
    // as holding a derived table, and no remembered name hides the new view.
    FTableMemo.clear();
    NoteDerivedTable();
  }
  AtToken(Token, [&] {
    TokenCatalog(Token)->ResolveReference(Token, TokenType, GetFirstTableName(Token), GetFirstTableSchemaName(Token),
                                          GetParentTable(), FEffectiveUser);
  });
}

void TWYVCatalogExpr::ReleaseDerivedTable(TWYVExprToken* Token) {
  if (FCatalog == nullptr || Token == nullptr || Token->TokenType() != ttTABLEREF ||
      Token->TokenOperator() != toDERIVED)
    return;
  // The view about to go may be among the noted tables, and its pointer must not outlive it.
  FTableMemo.clear();
  AtToken(Token, [&] { TokenCatalog(Token)->ReleaseDerivedTable(Token, FEffectiveUser); });
}

bool TWYVCatalogExpr::HasTextIndex(TWYVExprToken* Token) {
  if (FCatalog == nullptr || Token == nullptr) return false;
  bool answer = false;
  AtToken(Token, [&] {
    answer = TokenCatalog(Token)->HasTextIndex(Token, FEffectiveUser, GetFirstTableName(Token),
                                               GetFirstTableSchemaName(Token), GetParentTable());
  });
  return answer;
}

void TWYVCatalogExpr::ExpressionChanged() {
  TWYVCompiledExpr::ExpressionChanged();
  if (FParent != nullptr) FParent->SetModified(true);
}

std::u16string TWYVCatalogExpr::Build(TWYVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) {
  TWYVExprBuilder* builder = SharedBuilder();
  // A null token stands for the whole tree.
  if (Token == nullptr) Token = FTokens;
  if (builder == nullptr || Token == nullptr) return u"";
  // The builder is shared, so its text and the settings below are set anew on each call and
  // nothing carries over from the last user.
  builder->ClearExpr();
  builder->SetIndentationLevel(-1);
  builder->SetIncludeLineBreaks(false);
  builder->SetIncludePlan(Plan);
  builder->SetIncludePlanCosts(PlanCosts);
  builder->SetIncludeParameterValues(ShowParameterValues);
  if (BuildsStatement()) {
    builder->BuildStatement(Token);
  } else {
    builder->BuildExpr(Token);
  }
  // The text is copied before ClearExpr empties the builder.
  std::u16string text = builder->ExpressionLiteral();
  builder->ClearExpr();
  return text;
}

std::unique_ptr<TWYVCompiledExpr> TWYVCatalogExpr::Create() const {
  auto expr = std::make_unique<TWYVCatalogExpr>(FParent);
  // The new object starts in the home catalog even when this one is inside another database. It
  // gets the parent and the catalog, but neither text nor tree. The overrides below differ only in
  // the class they make.
  expr->SetCatalog(FOriginalCatalog);
  return expr;
}

// ---- TWYVCatalogStatement --------------------------------------------------------------------------

TWYVCatalogStatement::~TWYVCatalogStatement() {
  try {
    Clear();
  } catch (...) {
  }
}

TWYVParseOptions TWYVCatalogStatement::ParseOptions() const {
  return ParseOptionMask({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

TWYVExprToken* TWYVCatalogStatement::TriggerStatement() const {
  TWYVExprToken* statement = FTokens;
  // Only a CREATE or ALTER statement of the trigger kind passes. Everything else gives null, and
  // the callers then fall back on the general rules.
  if (statement == nullptr || statement->TokenType() != ttDYNSTATEMENT ||
      (statement->TokenOperator() != toCREATE && statement->TokenOperator() != toALTER) ||
      statement->TokenID() != TriggerObjectKind)
    return nullptr;
  return statement;
}

bool TWYVCatalogStatement::TriggerTarget(std::u16string& TableName, int32_t& ActionType) const {
  TWYVExprToken* statement = TriggerStatement();
  if (statement == nullptr) return false;
  // [0] the trigger's name (its TokenID the action type), [1] the column
  // list, [2] the table.
  const TWYVExprToken* name = statement->OptionalArgument(0);
  const TWYVExprToken* table = statement->OptionalArgument(2);
  // Both parts must be present before anything is stored, so on false the caller's variables keep
  // their values.
  if (name == nullptr || table == nullptr) return false;
  TableName = table->Name();
  ActionType = name->TokenID();
  return true;
}

std::u16string TWYVCatalogStatement::GetFirstTableName(TWYVExprToken* Token) {
  std::u16string table;
  int32_t actionType = 0;
  // In a trigger's definition the first table is the one the trigger is for, whichever token asks.
  if (TriggerTarget(table, actionType)) return table;
  return TWYVCatalogExpr::GetFirstTableName(Token);
}

void TWYVCatalogStatement::ResolveRowColumnReference(TWYVExprToken* Token) {
  std::u16string table;
  int32_t actionType = 0;
  const bool oldRow = SameTextCaseInsensitive(Token->SourceName(), u"OldRow");
  const bool newRow = SameTextCaseInsensitive(Token->SourceName(), u"NewRow");
  // Outside a trigger, or for a row with another name, the general rule applies. The row names are
  // matched in any letter case.
  if (!TriggerTarget(table, actionType) || (!oldRow && !newRow)) {
    TWYVCatalogExpr::ResolveRowColumnReference(Token);
    return;
  }
  Token->SetTokenType(ttROWCOLUMNREF);
  // Type 1 offers the new row alone, type 3 the old row alone, and types 2, 4 and 5 both. With
  // type 3, "OldRow.X" passes and "NewRow.X" raises the error below. A type outside 1 to 5 offers
  // neither.
  const bool offersOld = actionType == 2 || actionType == 3 || actionType == 4 || actionType == 5;
  const bool offersNew = actionType == 1 || actionType == 2 || actionType == 4 || actionType == 5;
  if ((oldRow && !offersOld) || (newRow && !offersNew)) {
    // An unbound row reference would be read through a nil row.
    RaiseCompileError(FormatPlaceholders(SDoesNotExist, {std::u16string(u"row"), Token->SourceName()}), Token->Line(),
                      Token->Col());
  }
  // Argument 0 is present because TriggerTarget returned true. Its second argument lists the rows,
  // old first and new second. If the row is absent, the token's source is left as it was.
  const TWYVExprToken* rows = TriggerStatement()->Argument(0)->OptionalArgument(1);
  TWYVExprToken* row = rows != nullptr ? rows->OptionalArgument(oldRow ? 0 : 1) : nullptr;
  if (row != nullptr) Token->SetSourceToken(row);
}

std::unique_ptr<TWYVCompiledExpr> TWYVCatalogStatement::Create() const {
  auto expr = std::make_unique<TWYVCatalogStatement>(FParent);
  expr->SetCatalog(FOriginalCatalog);
  return expr;
}

// ---- TWYVCatalogRoutine ----------------------------------------------------------------------------

TWYVCatalogRoutine::~TWYVCatalogRoutine() {
  try {
    Clear();
  } catch (...) {
  }
}

TWYVCatalogParseEntry TWYVCatalogRoutine::ParseEntry() const {
  // Any parent that is not a function, and also no parent at all, is parsed as a procedure.
  return dynamic_cast<TWYVFunction*>(FParent) != nullptr ? TWYVCatalogParseEntry::FunctionRoutine
                                                         : TWYVCatalogParseEntry::ProcedureRoutine;
}

TWYVParseOptions TWYVCatalogRoutine::ParseOptions() const {
  // The mask is built from nothing, so the qualifier options of the base class do not apply to
  // routines.
  TWYVParseOptions options = ParseOptionMask({poCheckEndRoutine});
  if (ParseEntry() == TWYVCatalogParseEntry::ProcedureRoutine) options |= ParseOptionBit(poAllowCursorReturn);
  if (auto* routine = dynamic_cast<TWYVRoutine*>(FParent))
    if (routine->RoutineVersion().Raw < WYV_CONVERT_DYNAMIC_BELOW_RAW) options |= ParseOptionBit(poConvertDynamic);
  return options;
}

bool TWYVCatalogRoutine::QuotedNamesAllowed() const { return ParseEntry() != TWYVCatalogParseEntry::FunctionRoutine; }

void TWYVCatalogRoutine::Rename(std::u16string_view NewName) {
  // A function's name is written into the text without quotes, so "Total 2" is refused for a
  // function, while a procedure gets it in quotes.
  if (!QuotedNamesAllowed() && !IsPlainName(NewName))
    RaiseCompileError(u"the function name " + std::u16string(NewName) + u" is not a valid identifier", 0, 0);
  // The keyword and the old name are the text's first two tokens.
  TWYVExprParser scanner;
  // A local parser does the scanning, which leaves the shared one undisturbed if it is in use.
  scanner.Initialize(this);
  // TokenPos counts from 1 and the text from 0. In "PROCEDURE Old(A Integer)" the keyword ends at
  // 1 - 1 + 9 = 9 and the old name at 11 - 1 + 3 = 13.
  const int32_t keywordEnd = scanner.TokenPos() - 1 + int32_t(scanner.RawTokenText().size());
  scanner.NextToken();
  if (scanner.Token() == tkEND) RaiseCompileError(u"the routine has no name to rename", 0, 0);
  const int32_t nameEnd = scanner.TokenPos() - 1 + int32_t(scanner.RawTokenText().size());
  std::u16string written;
  if (QuotedNamesAllowed()) {
    written = u"\"";
    for (char16_t c : NewName) {
      // A quote inside the name is doubled, so that it does not end the quoted name early: a"b is
      // written as "a""b".
      if (c == u'"') written += u'"';
      written += c;
    }
    written += u'"';
  } else {
    written = NewName;
  }
  const std::u16string& text = Expression();
  std::u16string renamed = text.substr(0, size_t(keywordEnd));
  // Whatever stood between the keyword and the old name is replaced by one space. With the new
  // name New, the example above becomes PROCEDURE "New" (A Integer).
  renamed += u" ";
  renamed += written;
  renamed += u" ";
  // substr throws when its start lies beyond the end of the text, so the start is capped at the
  // text's length.
  renamed += text.substr(std::min(size_t(nameEnd), text.size()));
  SetExpression(renamed);
}

std::unique_ptr<TWYVCompiledExpr> TWYVCatalogRoutine::Create() const {
  auto expr = std::make_unique<TWYVCatalogRoutine>(FParent);
  expr->SetCatalog(FOriginalCatalog);
  return expr;
}

// ---- TWYVConfigRoutine and below -----------------------------------------------------------------------

TWYVConfigRoutine::~TWYVConfigRoutine() {
  try {
    Clear();
  } catch (...) {
  }
}

TWYVParseOptions TWYVConfigRoutine::ParseOptions() const {
  TWYVParseOptions options = ParseOptionMask(
      {poNoParameters, poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine});
  // The version test applies to jobs alone. With any other parent the conversion option stays off.
  if (auto* job = dynamic_cast<TWYVJob*>(FParent))
    if (job->RoutineVersion().Raw < WYV_CONVERT_DYNAMIC_BELOW_RAW) options |= ParseOptionBit(poConvertDynamic);
  return options;
}

std::unique_ptr<TWYVCompiledExpr> TWYVConfigRoutine::Create() const {
  auto expr = std::make_unique<TWYVConfigRoutine>(FParent);
  expr->SetCatalog(FOriginalCatalog);
  return expr;
}

TWYVScriptRoutine::~TWYVScriptRoutine() {
  try {
    Clear();
  } catch (...) {
  }
}

std::unique_ptr<TWYVCompiledExpr> TWYVScriptRoutine::Create() const {
  auto expr = std::make_unique<TWYVScriptRoutine>(FParent);
  expr->SetCatalog(FOriginalCatalog);
  return expr;
}

}  // namespace wyv
