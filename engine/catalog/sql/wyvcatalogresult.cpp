// The tables that hold a query's result: their columns come from the
// select list, their hidden indexes (__GroupBy, __OrderBy, __Distinct) from
// the query's shape, and a table's index page grows to fit each key before
// the index is added. Also the table that lists a database's published
// updates.
#include <algorithm>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// UNION ALL and toNONE answer false: rows that are only appended need no search for an equal row,
// while the operators listed compare rows.
bool IsMergeOperator(TWYVTokenOperator Operator) {
  return Operator == toEXCEPT || Operator == toEXCEPTALL || Operator == toINTERSECT || Operator == toINTERSECTALL ||
         Operator == toUNION;
}

// Query merges the later queries of its chain into its own result (it is
// the chain's first, or a parenthesised part's) and one of them is merged
// by an operator that looks rows of that result up (a UNION after a UNION
// ALL, an EXCEPT): the result then needs the distinct index as well.
bool MergesLookingUpRows(const TWYVExprToken* Query) {
  // A query that carries a set operator and has no parentheses of its own is a later member of
  // another query's chain, so it collects nothing and answers false at once.
  if (SetOperatorOf(Query) != toNONE && !Query->Parentheses()) return false;
  // For A UNION ALL B UNION C asked about A, B's operator gives nothing and the walk reaches C,
  // whose UNION answers true. Looking only at the next query would miss that.
  for (const TWYVExprToken* next = Query->OptionalArgument(QueryArgNextQuery); next != nullptr;
       next = next->OptionalArgument(QueryArgNextQuery)) {
    // Tested before the parentheses check: the operator in front of a parenthesised part still
    // merges into this result, while the queries linked behind that part are left to its own
    // chain.
    if (IsMergeOperator(SetOperatorOf(next))) return true;
    if (next->Parentheses()) break;
  }
  return false;
}

// A column is typed before it joins the table (the list checks it).
template <typename TSetUp>
TWYVColumn* AddResultColumn(TWYVVirtualTable& Table, std::u16string_view Name, TSetUp&& SetUp) {
  // The list takes ownership on Add, so the pointer handed back is a borrowed one that callers may
  // go on filling in but must not free.
  auto column = std::make_unique<TWYVColumn>(Table.ConfigRoot(), Table.Catalog());
  column->SetName(Name);
  SetUp(*column);
  return Table.Columns()->Add(std::move(column));
}

// The type of a select item (its expression's when the item carries none).
void TypeColumn(TWYVColumn& Column, const TWYVExprToken& Item) {
  const TWYVExprToken* expression = Item.OptionalArgument(SelectColumnArgExpr);
  // Data type 0 stands for an item without a type. All five properties come from the one token
  // picked here, so a length or scale is not mixed with another token's type. An untyped item
  // without an expression is still read itself.
  const TWYVExprToken& Token = Item.DataType() == 0 && expression != nullptr ? *expression : Item;
  Column.SetDataType(Token.DataType());
  Column.SetSubType(Token.SubType());
  Column.SetLength(Token.Length());
  Column.SetScale(Token.Scale());
  Column.SetCollation(Token.Collation());
}

// A new hidden plain index; added to Table by AddIndex.
std::unique_ptr<TWYVConfigObject> NewIndex(TWYVVirtualTable& Table, std::u16string_view Name) {
  // The index is created by the table's own list but stays outside it until AddIndex, so a caller
  // can fill in its columns first, or drop it simply by letting the pointer go.
  std::unique_ptr<TWYVConfigObject> made = Table.Indexes()->GetNewObject();
  auto* index = static_cast<TWYVIndex*>(made.get());
  index->SetName(Name);
  index->SetIndexType(WYV_INDEX_PLAIN);
  index->SetHidden(true);
  return made;
}

// How a result index orders by one of its columns.
struct TResultIndexColumnOrder {
  int32_t Collation = 0;      // the index column's collation, taken only with HasCollation
  bool HasCollation = false;  // Collation is set; otherwise the index column keeps its default
  bool Descending = false;    // the column sorts in descending order
};

// Call this once per key column, leading column first, since the key is built up in the order of
// the calls.
void AddIndexColumn(TWYVIndex& Index, TWYVColumn* Column, TResultIndexColumnOrder Order) {
  std::unique_ptr<TWYVConfigObject> made = Index.IndexColumns()->GetNewObject();
  auto* member = static_cast<TWYVIndexColumn*>(made.get());
  member->SetSourceColumn(Column);
  if (Order.HasCollation) member->SetCollation(Order.Collation);
  member->SetDescending(Order.Descending);
  Index.IndexColumns()->Add(std::move(made));
}

// Add the index columns before calling this, because both the emptiness test and the page size
// look at the finished key. With OnlyWithColumns an index without columns is destroyed on return
// instead of being added.
void AddIndex(TWYVVirtualTable& Table, std::unique_ptr<TWYVConfigObject> Made, bool OnlyWithColumns) {
  auto* index = static_cast<TWYVIndex*>(Made.get());
  if (OnlyWithColumns && index->IndexColumns()->Count() == 0) return;
  if (auto* base = dynamic_cast<TWYVBaseTable*>(&Table)) TWYVBaseTable::AdjustIndexPageSize(*base, *index);
  Table.Indexes()->Add(std::move(Made));
}

}  // namespace

// Both flags are cleared first, so a null OriginTable leaves a column that is neither key nor
// unique, and calling this again replaces the earlier answer.
void SetOriginConstraintInfo(TWYVColumn& Column, TWYVVirtualTable* OriginTable, std::u16string_view OriginName) {
  Column.SetOriginUnique(false);
  Column.SetOriginKey(false);
  if (OriginTable == nullptr) return;
  TWYVIndexes* indexes = OriginTable->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TWYVIndex* index = indexes->GetIndex(i);
    // Only a one-column index proves anything about a single column: with a key on (OrderId,
    // LineNo), either value may repeat on its own, so neither is marked.
    if (index->IndexColumns()->Count() != 1) continue;
    TWYVColumn* source = index->IndexColumns()->GetIndexColumn(0)->FindSourceColumn();
    if (source == nullptr || !SameTextCaseInsensitive(source->GetName(), OriginName)) continue;
    if (index->IndexType() == WYV_INDEX_PRIMARY_KEY) {
      Column.SetOriginKey(true);
      // A primary key implies uniqueness, so both flags are set. The loop only ever turns flags
      // on, so a further index on the same column cannot undo this.
      Column.SetOriginUnique(true);
    } else if (index->IndexType() == WYV_INDEX_UNIQUE) {
      Column.SetOriginUnique(true);
    }
  }
}

// Turns a GROUP BY, ORDER BY or select list into index columns. Result column 0 is the row
// identifier, so the select item at position 2 is looked up as column 3. Items that cannot be
// placed are skipped, which may leave the index empty.
void TWYVCatalog::BuildResultIndex(TWYVColumns* ColumnsToUse, TWYVIndex* IndexToUse, TWYVExprToken* TokensToUse,
                                   int32_t MaxColumns) {
  if (TokensToUse == nullptr) return;
  // The limit counts list places, not columns added: a hidden or unplaced item within the first
  // MaxColumns uses up its place.
  const int32_t count = std::min(TokensToUse->NumArguments(), MaxColumns);
  for (int32_t i = 0; i < count; ++i) {
    const TWYVExprToken* item = TokensToUse->Argument(i);
    if (item == nullptr || item->Hidden()) continue;
    // An item that refers to no select column stands for its own place, which is right when the
    // list passed in is the select list itself.
    int32_t position = i;
    if (item->TokenType() == ttSELECTCOLUMNREF) {
      const TWYVExprToken* target = item->SourceToken();
      const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
      // The reference may sit one level down, in the item's expression; without this step such an
      // item would be left out of the index.
      if (target == nullptr && expression != nullptr && expression->TokenType() == ttSELECTCOLUMNREF)
        target = expression->SourceToken();
      if (target == nullptr) continue;
      position = target->Position();
    }
    // With 4 columns, position 2 gives column 3 and is accepted, while position 3 gives 4 and is
    // skipped. Position -1 passes and selects column 0, the row identifier.
    if (position + 1 < 0 || position + 1 >= ColumnsToUse->Count()) continue;
    const TWYVExprToken* collate = item->OptionalArgument(1);
    const TWYVExprToken* collation = collate != nullptr ? collate->OptionalArgument(0) : nullptr;
    const TWYVExprToken* direction = item->OptionalArgument(2);
    AddIndexColumn(*IndexToUse, ColumnsToUse->GetColumn(position + 1),
                   {.Collation = collation != nullptr ? collation->Collation() : 0,
                    .HasCollation = collation != nullptr,
                    .Descending = direction != nullptr && direction->TokenOperator() == toDESC});
  }
}

// Gives a query without ORDER BY the order of its first FROM table's key, as far as the key's
// columns are selected. The columns follow the select list, not the key: with a key on (A, B),
// SELECT B, A yields an index on (B, A).
void TWYVCatalog::BuildDefaultResultIndex(TWYVExprToken* QueryToken, TWYVColumns* ColumnsToUse, TWYVIndex* IndexToUse,
                                          TWYVExprToken* TokensToUse) {
  TWYVVirtualTable* table = FindQueryTable(QueryToken, true);
  const TWYVExprToken* from = QueryToken->OptionalArgument(QueryArgFrom);
  const TWYVExprToken* first = from != nullptr && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
  bool added = false;
  if (table != nullptr && TokensToUse != nullptr && table->Indexes()->Count() > 0) {
    int32_t primary = table->Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    // Without a primary key the table's first index serves instead; the count test above
    // guarantees that index 0 exists.
    TWYVIndex* key = table->Indexes()->GetIndex(primary != -1 ? primary : 0);
    for (int32_t i = 0; i < TokensToUse->NumArguments(); ++i) {
      const TWYVExprToken* item = TokensToUse->Argument(i);
      if (item == nullptr || item->Hidden()) continue;
      const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
      // Only plain columns of the first FROM table qualify; computed values and columns of joined
      // tables do not follow that table's key.
      if (expression == nullptr || expression->TokenType() != ttCOLUMNREF || expression->SourceToken() != first) continue;
      for (int32_t k = 0; k < key->IndexColumns()->Count(); ++k) {
        TWYVIndexColumn* keyColumn = key->IndexColumns()->GetIndexColumn(k);
        TWYVColumn* source = keyColumn->FindSourceColumn();
        if (source == nullptr || !SameTextCaseInsensitive(source->GetName(), expression->Name())) continue;
        if (i + 1 < ColumnsToUse->Count()) {
          // The direction is carried over from the key, but no collation is passed, so the new
          // index column keeps its default.
          AddIndexColumn(*IndexToUse, ColumnsToUse->GetColumn(i + 1), {.Descending = keyColumn->Descending()});
          added = true;
        }
        break;
      }
    }
  }
  // When no key column was selected, the row identifier gives the result a fixed order.
  if (!added && ColumnsToUse->Count() > 0) AddIndexColumn(*IndexToUse, ColumnsToUse->GetColumn(0), {});
}

// The steps depend on each other: system columns come first so that select items start at column
// 1, the indexes need the finished columns, and the primary key follows the test that counts the
// other indexes.
void TWYVCatalog::BuildResultTable(TWYVExprToken* QueryToken, TWYVVirtualTable* TableToUse, bool IncludePrimaryKey,
                                   bool IncludeColumnOrigins, bool RowIdOrderIndex) {
  TableToUse->CreateSystemColumns();
  TWYVExprToken* list = QueryToken->OptionalArgument(QueryArgSelectList);
  const TWYVExprToken* from = QueryToken->OptionalArgument(QueryArgFrom);
  TWYVExprToken* first = from != nullptr && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    const TWYVExprToken* item = list->Argument(i);
    if (item == nullptr) continue;
    TWYVColumn* column = AddResultColumn(*TableToUse, item->CorrelationName(), [&](TWYVColumn& Column) {
      TypeColumn(Column, *item);
      // A hidden item still gets a column, which keeps item i at column i + 1 as the index
      // builders expect.
      if (item->Hidden()) Column.SetHidden(true);
    });
    const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    // Computed items stop here, without description, origin or constraint flags from a source
    // table.
    if (expression == nullptr || expression->TokenType() != ttCOLUMNREF) continue;
    column->SetDescription(expression->CorrelationDescription());
    if (!IncludeColumnOrigins) continue;
    // A column reference not bound to a table is credited to the first table in FROM.
    TWYVExprToken* table = expression->SourceToken() != nullptr ? expression->SourceToken() : first;
    if (table == nullptr) continue;
    // database.schema.table.column, leaving out empty parts; with a
    // database the schema is always written.
    std::u16string origin;
    const std::u16string& schema = table->SourceName();
    // Database Sales with an empty schema, table T and column C gives Sales.Default.T.C. Without a
    // database, schema Default is dropped and the text is T.C.
    if (!table->DatabaseName().empty()) {
      origin = table->DatabaseName() + u"." + (schema.empty() ? std::u16string(u"Default") : schema) + u".";
    } else if (!schema.empty() && !SameTextCaseInsensitive(schema, u"Default")) {
      origin = schema + u".";
    }
    if (!table->Name().empty()) origin += table->Name() + u".";
    origin += expression->Name();
    column->SetOrigin(origin);
    TWYVVirtualTable* originTable = nullptr;
    // A derived table has no catalog entry to look up, so its columns keep their origin text but
    // get both constraint flags cleared.
    if (table->TokenOperator() != toDERIVED) {
      try {
        TWYVCatalog* catalog = TableTokenCatalog(table);
        originTable = catalog->FindVirtualTable(catalog->GetTokenSchema(table, false), table->Name(), nullptr,
                                                /*RaiseException=*/false, /*IncludeTemporary=*/true);
      } catch (const EWYVBaseException&) {
        originTable = nullptr;
      }
    }
    SetOriginConstraintInfo(*column, originTable, expression->Name());
  }
  TWYVColumns* columns = TableToUse->Columns();
  const TWYVTokenOperator own = SetOperatorOf(QueryToken);
  const TWYVTokenOperator merged = SetOperatorOf(QueryToken->OptionalArgument(QueryArgNextQuery));
  // The three tests cover a query merged into an earlier one, one whose next query is merged, and
  // one with a merge further along. In A UNION ALL B UNION C, B matches by the second test and A
  // only by the third.
  const bool distinctSets = IsMergeOperator(own) || IsMergeOperator(merged) || MergesLookingUpRows(QueryToken);
  TWYVExprToken* order = QueryToken->OptionalArgument(QueryArgOrderBy);
  const auto indexFrom = [&](std::u16string_view Name, TWYVExprToken* Items, int32_t Max, bool OnlyWithColumns) {
    std::unique_ptr<TWYVConfigObject> made = NewIndex(*TableToUse, Name);
    BuildResultIndex(columns, static_cast<TWYVIndex*>(made.get()), Items, Max);
    AddIndex(*TableToUse, std::move(made), OnlyWithColumns);
  };
  if (TWYVExprToken* group = QueryToken->OptionalArgument(QueryArgGroupBy)) {
    // The grouping and ordering indexes are added even if no item could be placed, unlike
    // __Distinct, which is dropped when empty. A grouped query without ORDER BY gets no default
    // order index.
    indexFrom(u"__GroupBy", group, MaxGroupOrderColumns, false);
    if (order != nullptr) indexFrom(u"__OrderBy", order, MaxGroupOrderColumns, false);
    // DISTINCT over groups: groups may share every shown value.
    if (distinctSets || (list != nullptr && list->TokenOperator() == toDISTINCT))
      indexFrom(u"__Distinct", list, MaxDistinctColumns, true);
  } else {
    // __Distinct goes in before the order index, so the index count tested further down already
    // includes it.
    if ((list != nullptr && list->TokenOperator() == toDISTINCT) || distinctSets)
      indexFrom(u"__Distinct", list, MaxDistinctColumns, true);
    if (order != nullptr) {
      indexFrom(u"__OrderBy", order, MaxGroupOrderColumns, false);
    } else {
      std::unique_ptr<TWYVConfigObject> made = NewIndex(*TableToUse, u"__OrderBy");
      auto* index = static_cast<TWYVIndex*>(made.get());
      BuildDefaultResultIndex(QueryToken, columns, index, list);
      // The row identifier alone, in a table whose only index will be the
      // primary key on it: that index gives the same order.
      const bool rowIdOnly = index->IndexColumns()->Count() == 1 && columns->Count() > 0 &&
                             index->IndexColumns()->GetIndexColumn(0)->FindSourceColumn() == columns->GetColumn(0);
      // The default index is left out only if the caller did not ask for it, a primary key is
      // wanted, this is a base table, the index holds just the row identifier and no other index
      // exists. SELECT DISTINCT of a computed value therefore keeps it, as __Distinct is already
      // there.
      if (RowIdOrderIndex || !IncludePrimaryKey || dynamic_cast<TWYVBaseTable*>(TableToUse) == nullptr || !rowIdOnly ||
          TableToUse->Indexes()->Count() > 0)
        AddIndex(*TableToUse, std::move(made), true);
    }
  }
  if (auto* base = dynamic_cast<TWYVBaseTable*>(TableToUse); base != nullptr && IncludePrimaryKey)
    base->CheckForPrimaryKeyConstraint();
  TableToUse->Validate();
}

// Takes column definitions from the source table itself rather than from the select tokens, and
// adds no indexes of its own.
void TWYVCatalog::BuildLiveResultTable(TWYVExprToken* QueryToken, TWYVVirtualTable* TableToUse) {
  TableToUse->CreateSystemColumns();
  TWYVVirtualTable* table = FindQueryTable(QueryToken, false);
  TWYVExprToken* list = QueryToken->OptionalArgument(QueryArgSelectList);
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    const TWYVExprToken* item = list->Argument(i);
    if (item == nullptr) continue;
    const TWYVExprToken* expression = item->OptionalArgument(SelectColumnArgExpr);
    // A computed item, or any item when no source table was found, is typed from the query and
    // gets no origin.
    if (expression == nullptr || expression->TokenType() != ttCOLUMNREF || table == nullptr) {
      AddResultColumn(*TableToUse, item->CorrelationName(), [&](TWYVColumn& Column) { TypeColumn(Column, *item); });
      continue;
    }
    auto* source = static_cast<TWYVColumn*>(table->Columns()->FindByName(expression->Name(), true));
    // Columns hidden in the source table are left out altogether, so here a result column's number
    // need not match its place in the select list.
    if (source->Hidden()) continue;
    TWYVColumn* column = AddResultColumn(*TableToUse, item->CorrelationName(), [&](TWYVColumn& Column) {
      Column.SetDescription(source->Description());
      Column.SetDataType(source->DataType());
      Column.SetSubType(source->SubType());
      Column.SetLength(source->Length());
      Column.SetScale(source->Scale());
      Column.SetCollation(source->Collation());
    });
    std::u16string origin;
    // Climbs to the nearest schema above the table. The default schema is recognised by object,
    // not by name, and left out: Orders.Id there, but Stock.Orders.Id for a table in schema Stock.
    for (TWYVConfigObject* owner = table->Parent(); owner != nullptr; owner = owner->Parent()) {
      if (auto* schema = dynamic_cast<TWYVSchema*>(owner)) {
        if (schema != FDefaultSchema) origin = schema->GetName() + u".";
        break;
      }
    }
    column->SetOrigin(origin + table->GetName() + u"." + source->GetName());
    SetOriginConstraintInfo(*column, table, source->GetName());
  }
  TableToUse->Validate();
}

// Builds a fixed layout with no query behind it. The indexes are made directly instead of through
// NewIndex, so they are not marked hidden.
void TWYVCatalog::BuildUpdatesTable(TWYVVirtualTable* TableToUse) {
  TableToUse->CreateSystemColumns();
  if (auto* base = dynamic_cast<TWYVBaseTable*>(TableToUse)) base->CreateSystemConstraint(false);
  struct UpdateColumn {
    const char16_t* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
  };
  const UpdateColumn updateColumns[] = {
      {u"TableName", tcCharacter, subNone, 40}, {u"UpdateType", tcCharacter, subNone, 15},
      {u"UpdateTimeStamp", tcTimestamp, subNone, 0}, {u"Manifest", tcLob, subClob, 0},
      {u"KeyData", tcLob, subClob, 0},          {u"RowData", tcLob, subClob, 0},
  };
  for (const UpdateColumn& column : updateColumns) {
    AddResultColumn(*TableToUse, column.Name, [&](TWYVColumn& Column) {
      Column.SetDataType(column.DataType);
      Column.SetSubType(column.SubType);
      // A length of 0 in the list means that none is set, as for the timestamp and the large text
      // columns.
      if (column.Length != 0) Column.SetLength(column.Length);
      // Text compares without regard to case, which also affects searches through the name and
      // type indexes; a timestamp has no case to ignore.
      if (column.DataType != tcTimestamp) Column.SetIgnoreCase(true);
    });
  }
  // Each index has one column and shares its name, so these entries must match names in
  // updateColumns exactly as the columns are looked up by them.
  for (const char16_t* name : {u"TableName", u"UpdateType", u"UpdateTimeStamp"}) {
    std::unique_ptr<TWYVConfigObject> made = TableToUse->Indexes()->GetNewObject();
    auto* index = static_cast<TWYVIndex*>(made.get());
    index->SetName(name);
    index->SetIndexType(WYV_INDEX_PLAIN);
    AddIndexColumn(*index, static_cast<TWYVColumn*>(TableToUse->Columns()->FindByName(name, true)), {});
    AddIndex(*TableToUse, std::move(made), false);
  }
  TableToUse->Validate();
}

}  // namespace wyv
