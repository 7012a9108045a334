// The insert, update and delete managers (see wyvdmlmgr.h).
#include "engine/local/exec/query/wyvdmlmgr.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/cursor/wyvcursorindexnav.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvevaldirect.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvrowreferencevalues.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvlocalquerysteps.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// The threshold of the target's conditions (nothing inner-joins it).
constexpr double TargetNoIndexThreshold = 1.1;
// INSERT ... SELECT's rows a group shares one bracket (AppendRows).
constexpr int32_t AppendGroupRows = 256;

TWYVExprToken* DataQueryOf(TWYVExprToken* Statement) {
  return Statement != nullptr ? Statement->OptionalArgument(0) : nullptr;
}

// The rows' share of a total, in percent (100 for an empty total).
int32_t PercentOf(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  return int32_t(std::clamp<int64_t>(Done * 100 / Total, 0, 100));
}

// A parameter of the statement that receives a value (OUTPUT or INPUT
// OUTPUT), which the reference Token names; null for anything else.
TWYVExprToken* OutputParameterOf(TWYVExprToken* Token) {
  if (Token == nullptr || Token->TokenType() != ttDYNPARAMREF) return nullptr;
  TWYVExprToken* parameter = Token->SourceToken();
  if (parameter == nullptr) return nullptr;
  const TWYVTokenOperator direction = parameter->TokenOperator();
  return direction == toOUTPUT || direction == toINPUTOUTPUT ? parameter : nullptr;
}

// The value a SET target or an inserted column writes to: the column's
// value in the target's row when the reference to it has the same type
// attributes (so every conversion is the one the reference would make),
// else the reference itself. Writing there directly spares each access a
// search for the row through the table reference.
TWYVValue* ColumnDestination(TWYVExprToken* Column) {
  TWYVValue* value = Column != nullptr ? Column->Value() : nullptr;
  auto* reference = dynamic_cast<TWYVReferenceValue*>(value);
  if (reference == nullptr) return value;
  TWYVValue& target = reference->GetReferencedValue();
  const bool same = target.DataType() == reference->DataType() && target.SubType() == reference->SubType() &&
                    target.Scale() == reference->Scale() && target.CharacterSet() == reference->CharacterSet() &&
                    target.CodePage() == reference->CodePage() && target.Collation() == reference->Collation();
  return same ? &target : value;
}

// Destination (ColumnDestination's answer for Column) stores exactly what a
// value of its own type assigned to it holds (see
// DestinationsStoredAsGiven).
bool StoredAsGiven(TWYVValue* Destination, TWYVExprToken* Column) {
  if (Destination == nullptr || Destination == Column->Value()) return false;
  auto* row = dynamic_cast<TWYVRowValue*>(Destination);
  if (row == nullptr) return false;
  const TWYVColumn& column = row->Column();
  // Position 0 is the row ID, which every insert sets.
  if (column.Position() == 0 || column.Identity() || column.Generated() || column.Computed() || column.Defaulted())
    return false;
  // A text is cut or padded to its length, a Decimal rounded.
  return IsUnchangedScalarType(Destination->DataType());
}

// A stored character column that no identity, default, generation or row
// ID fills: a text of its own type assigned there writes its count and
// characters, and a NULL its flag and an empty count, as they are written on
// a NULL value (the characters after the count stay as they were either
// way; making the value NULL writes only a count of 0).
bool TextWrittenAsOnNull(TWYVValue* Destination, TWYVExprToken* Column) {
  if (Destination == nullptr || Destination == Column->Value() || Destination->DataType() != tcCharacter) return false;
  auto* row = dynamic_cast<TWYVStaticRowValue*>(Destination);
  if (row == nullptr) return false;
  const TWYVColumn& column = row->Column();
  return column.Position() != 0 && !column.Identity() && !column.Generated() && !column.Computed() &&
         !column.Defaulted();
}

// The integer types, whose equality is the index's: a value of the key
// column's own integer type finds by one search every row it equals.
bool IsExactKeyType(int32_t DataType) {
  return DataType == tcSmallInt || DataType == tcInteger || DataType == tcBigInt;
}

// A value that reads no row: a "?" parameter, a routine's parameter or a
// constant.
bool IsRowFreeOperand(const TWYVExprToken* Token) {
  if (Token == nullptr) return false;
  const TWYVTokenType type = Token->TokenType();
  return type == ttDYNPARAMREF || type == ttPARAMREF || type == ttCONST;
}

bool UpdateActiveRow(TWYVDataChangeManager& Self, TWYVCursorValue& Target);
bool DeleteActiveRow(TWYVDataChangeManager& Self, TWYVCursorValue& Target);

}  // namespace

// ---- Shared frame --------------------------------------------------------------------------------

TWYVDataChangeManager::TWYVDataChangeManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* StatementToUse,
                                             TWYVDMLPlanKind KindToUse)
    : TWYVExecutionManager(EvaluatorToUse, StatementToUse), FKind(KindToUse) {}

TWYVDataChangeManager::~TWYVDataChangeManager() = default;

TWYVExprToken* TWYVDataChangeManager::DataQuery() const { return DataQueryOf(FTokens); }

TWYVExprToken* TWYVDataChangeManager::Target() const {
  TWYVExprToken* query = DataQuery();
  TWYVExprToken* from = query != nullptr ? query->OptionalArgument(QueryArgFrom) : nullptr;
  return from != nullptr ? from->OptionalArgument(0) : nullptr;
}

bool TWYVDataChangeManager::HasParameters() {
  TWYVExprToken* query = DataQuery();
  const TWYVExprToken* parameters = query != nullptr ? query->OptionalArgument(QueryArgLater) : nullptr;
  return parameters != nullptr && parameters->NumArguments() > 0;
}

void TWYVDataChangeManager::BindParameters() {
  TWYVExprToken* query = DataQuery();
  if (query == nullptr) return;
  for (TWYVExprToken* parameter : ClauseItems(query->OptionalArgument(QueryArgLater)))
    if (parameter != nullptr) FEvaluator.BindToken(*parameter);
}

void TWYVDataChangeManager::BindTarget() {
  TWYVExprToken* query = DataQuery();
  TWYVExprToken* from = query != nullptr ? query->OptionalArgument(QueryArgFrom) : nullptr;
  if (from == nullptr) return;
  FEvaluator.Initialize(from);
  for (TWYVExprToken* table : ClauseItems(from))
    if (table != nullptr) FEvaluator.BindToken(*table);
}

bool TWYVDataChangeManager::ExecuteStatement() {
  TWYVExecutionContextScope scope(*this);
  TWYVExecutionManager::Execute();
  ClearPlan();
  TWYVSessionManager* session = Session();
  if (session != nullptr) session->StartProgress();
  const auto endProgress = [&] {
    if (session == nullptr) return;
    session->EndProgress();
    FElapsedTime = session->TotalProgressTime();
  };
  bool completed = true;
  try {
    if (FWantExecutionPlan) [[unlikely]]
      WriteDMLHeader(FKind, *FTokens);
    TWYVExprToken* target = Target();
    if (target != nullptr) {
      // A table reference's evaluation opens its cursor value; the
      // remembered cast spares that evaluation's cross-cast on every run.
      TWYVCursorValue* value = FTargetCast(target->Value());
      if (value != nullptr && target->TokenType() == ttTABLEREF)
        value->OpenTableReference();
      else
        FEvaluator.Evaluate(target);
      if (value != nullptr && value->Cursor() != nullptr) {
        if (FWantExecutionPlan) [[unlikely]]
          WriteDMLTargetLine(target->Name(), value->Cursor()->RowCount());
        completed = ExecuteRows(*value);
      }
    }
  } catch (...) {
    endProgress();
    throw;
  }
  endProgress();
  if (FWantExecutionPlan) [[unlikely]]
    WriteDMLFooter(FKind, FAffectedRowCount, !completed);
  return completed;
}

const std::vector<TWYVValue*>& TWYVDataChangeManager::ColumnDestinations(std::span<TWYVExprToken* const> Columns,
                                                                         TWYVCursorRow& Row) {
  const TWYVEvaluatorContext* context = FEvaluator.Context();
  const void* current = context != nullptr ? context->CurrentRowValues : nullptr;
  bool resolved = FDestinationsRow == &Row && FDestinationsCurrentRow == current &&
                  FDestinationSources.size() == Columns.size();
  for (size_t i = 0; resolved && i < Columns.size(); ++i)
    resolved = FDestinationSources[i] == (Columns[i] != nullptr ? Columns[i]->Value() : nullptr);
  if (resolved) return FDestinations;
  FDestinationsRow = nullptr;
  FKeptIndexesValid = false;
  FDestinations.resize(Columns.size());
  FDestinationSources.resize(Columns.size());
  FDestinationsAsGiven.resize(Columns.size());
  for (size_t i = 0; i < Columns.size(); ++i) {
    FDestinations[i] = ColumnDestination(Columns[i]);
    FDestinationSources[i] = Columns[i] != nullptr ? Columns[i]->Value() : nullptr;
    FDestinationsAsGiven[i] = Columns[i] != nullptr && StoredAsGiven(FDestinations[i], Columns[i]);
  }
  FDestinationsRow = &Row;
  FDestinationsCurrentRow = current;
  return FDestinations;
}

bool TWYVDataChangeManager::AddedInPlace(size_t Item, TWYVExprToken& Value, TWYVValue& Destination) {
  if (!FInPlaceFound) {
    FInPlaceFound = true;
    FInPlaceItems.clear();
  }
  if (Item >= FInPlaceItems.size()) {
    if (!FValuesInPlace.load(std::memory_order_relaxed)) return false;
    FInPlaceItems.resize(Item + 1);
  }
  TInPlaceItem& item = FInPlaceItems[Item];
  if (item.Value != &Value) {
    // Found once: "column + n" or "column - n", n an Integer constant,
    // the sum typed Integer.
    item = {};
    const int32_t op = Value.TokenOperator();
    TWYVExprToken* left = Value.LeftToken();
    TWYVExprToken* right = Value.RightToken();
    // Its tokens' values are made by the first evaluation: asked again
    // until then.
    if (Value.Value() == nullptr || left == nullptr || left->Value() == nullptr || right == nullptr ||
        right->Value() == nullptr)
      return false;
    item.Value = &Value;
    if (Value.TokenType() != ttBINARY || (op != toADD && op != toSUB) || left == nullptr || right == nullptr ||
        (left->TokenType() != ttCOLUMNREF && left->TokenType() != ttLINKEDCOLUMNREF) ||
        right->TokenType() != ttCONST || Value.Value() == nullptr || Value.Value()->DataType() != tcInteger ||
        right->Value() == nullptr || right->Value()->DataType() != tcInteger || right->Value()->GetNull())
      return false;
    auto* column = dynamic_cast<TWYVColumnReferenceValue*>(left->Value());
    if (column == nullptr) return false;
    const int64_t n = right->Value()->GetIntegerValue();
    item.Column = column;
    item.Delta = op == toADD ? n : -n;
  }
  if (item.Column == nullptr) return false;
  // The column's value as the evaluation would find it now, asked each
  // row: a row's list may be freed and another made in its place. Only a
  // column read from the destination itself is added in place, so the
  // list's item at the column's place is compared, not resolved again.
  TWYVValues* columnRow = item.Column->ColumnRowValues();
  const int32_t position = item.Column->ColumnToken().Position();
  if (columnRow == nullptr || position < 0 || position >= columnRow->Count() ||
      columnRow->Items(position) != &Destination)
    return false;
  int32_t sum = 0;
  if (!TWYVStaticRowValue::AddStoredInteger(Destination, Destination, item.Delta, sum)) return false;
  // The value's own result holds the sum, as its evaluation leaves it (an
  // error of a later evaluation names it).
  TWYVValue& result = *Value.Value();
  if (!TWYVDirectValue::WriteInteger(Value, result, sum)) {
    result.SetNullFlag(false);
    result.SetIntegerValue(sum);
  }
  ++FValuesAddedInPlace;
  return true;
}

uint64_t TWYVDataChangeManager::IndexesKeptByDestinations(TWYVLocalCursor& Cursor, TWYVCursorRow& Row) {
  if (FKeptIndexesValid) return FKeptIndexes;
  FKeptIndexesValid = true;
  FKeptIndexes = 0;
  TWYVTableManager& manager = Cursor.TableManager();
  TWYVIndexes* indexes = manager.BaseTable().Indexes();
  if (manager.HasTriggers() || indexes == nullptr || indexes->Count() > 64 ||
      indexes->Count() != manager.IndexNavigatorCount())
    return 0;
  TWYVRowValues& values = Row.Values();
  std::vector<int32_t> assigned;
  for (TWYVValue* destination : FDestinations) {
    if (destination == nullptr) continue;
    int32_t p = 0;
    while (p < values.Count() && values.RowValue(p) != destination) ++p;
    if (p == values.Count()) return 0;
    assigned.push_back(p);
  }
  uint64_t kept = 0;
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TWYVIndexColumns* columns = indexes->GetIndex(i)->IndexColumns();
    bool keeps = columns != nullptr;
    for (int32_t c = 0; keeps && c < columns->Count(); ++c) {
      TWYVColumn* column = columns->GetIndexColumn(c)->GetSourceColumn();
      keeps = column != nullptr && !column->Computed() && !column->Generated() &&
              std::find(assigned.begin(), assigned.end(), column->Position()) == assigned.end();
    }
    if (keeps) kept |= uint64_t(1) << i;
  }
  FKeptIndexes = kept;
  return kept;
}

bool TWYVDataChangeManager::WhereConditionsTrue() {
  TWYVExprToken* query = DataQuery();
  for (TWYVExprToken* condition : ClauseItems(query->OptionalArgument(QueryArgWhere))) {
    if (condition == nullptr) continue;
    FEvaluator.Evaluate(condition);
    TWYVValue* value = condition->Value();
    if (value == nullptr || value->Null() || !value->AsBoolean()) return false;
  }
  return true;
}

void TWYVDataChangeManager::MakeFilters(TWYVLocalCursor& Cursor) {
  TWYVExprToken* table = Target();
  TWYVExprToken* conditions = table->OptionalArgument(TableRefArgConditions);
  FFiltersCursor = nullptr;
  for (TWYVExprToken* condition : ClauseItems(conditions)) {
    if (condition == nullptr || FilterHandleOf(*condition) == 0) continue;
    Cursor.DropQueryFilter(FilterHandleOf(*condition));
    SetFilterHandle(*condition, 0);
  }
  for (TWYVExprToken* condition : ClauseItems(conditions)) {
    if (condition == nullptr) continue;
    TWYVQueryFilterRequest request;
    request.Context = &Context();
    request.Condition = condition;
    request.CaseInsensitive = false;
    request.NoPartialMatch = true;
    request.OptimizationCosts = true;
    request.NoIndexThreshold = TargetNoIndexThreshold;
    request.LinkToken = table;
    request.Dependent = true;
    const int32_t handle = Cursor.CreateQueryFilter(request);
    SetFilterHandle(*condition, handle);
    if (handle != 0 && FWantExecutionPlan)
      WriteTableFilterLines(*table, TWYVLocalQuerySteps::FilterPlan(Cursor, handle));
  }
  FFiltersCursor = &Cursor;
}

bool TWYVDataChangeManager::PrepareFilters(TWYVCursorValue& Target) {
  TWYVExprToken* table = this->Target();
  TWYVExprToken* query = DataQuery();
  TWYVExprToken* conditions = table->OptionalArgument(TableRefArgConditions);
  const bool hasWhere = query->OptionalArgument(QueryArgWhere) != nullptr;
  if (ClauseItems(conditions).empty() && !hasWhere) return true;
  if (FWantExecutionPlan) WriteFilteringHeading();
  TWYVLocalCursor& cursor = *Target.Cursor();
  bool reuse = !FWantExecutionPlan && FFiltersCursor == &cursor;
  for (TWYVExprToken* condition : ClauseItems(conditions))
    if (condition != nullptr && FilterHandleOf(*condition) == 0) reuse = false;
  if (!reuse) MakeFilters(cursor);
  if (FWantExecutionPlan) WriteWhereConditionLines(*query);
  try {
    for (TWYVExprToken* condition : ClauseItems(conditions)) {
      if (condition == nullptr || FilterHandleOf(*condition) == 0) continue;
      if (!cursor.ActivateQueryFilter(FilterHandleOf(*condition), /*WantProgress=*/true)) return false;
    }
  } catch (...) {
    // A filter that failed to activate is made afresh by the next run.
    FFiltersCursor = nullptr;
    throw;
  }
  return true;
}

void TWYVDataChangeManager::FindKeyCondition(TWYVLocalCursor& Cursor) {
  FKeyCursor = &Cursor;
  FKeyCondition = nullptr;
  FKeyIndexNumber = -1;
  FKeyValues.reset();
  TWYVExprToken* table = Target();
  if (!ClauseItems(table->OptionalArgument(TableRefArgJoins)).empty()) return;
  if (Cursor.QueryManager() != nullptr || Cursor.NumViewManagers() > 0) return;
  TWYVColumns& columns = Cursor.Columns();
  TWYVCursorIndexes& indexes = Cursor.Indexes();
  // The conditions and the operands of their ANDs, each an equality that
  // may name the row (a list, not recursion: an AND chain is as long as
  // the statement's text makes it).
  std::vector<TWYVExprToken*> pending;
  for (TWYVExprToken* condition : ClauseItems(table->OptionalArgument(TableRefArgConditions)))
    if (condition != nullptr) pending.push_back(condition);
  while (!pending.empty()) {
    TWYVExprToken* condition = pending.back();
    pending.pop_back();
    if (condition->TokenType() == ttBINARY && condition->TokenOperator() == toAND) {
      for (TWYVExprToken* operand : {condition->RightToken(), condition->LeftToken()})
        if (operand != nullptr) pending.push_back(operand);
      continue;
    }
    if (condition->TokenType() != ttBINARY || condition->TokenOperator() != toEQ) continue;
    TWYVExprToken* column = condition->LeftToken();
    if (column == nullptr || column->TokenType() != ttCOLUMNREF || !IsRowFreeOperand(condition->RightToken()))
      continue;
    const int32_t position = column->Position();
    if (position < 0 || position >= columns.Count()) continue;
    TWYVColumn& source = *columns.GetColumn(position);
    // A column the cursor added (a computed one) is in no index.
    if (source.ID() < 0 || !IsExactKeyType(source.DataType())) continue;
    const int32_t number = indexes.GetIndexNumberForToken(column);
    if (number < 0) continue;
    TWYVIndex& index = *indexes.GetIndex(number);
    const int32_t type = index.IndexType();
    if ((type != WYV_INDEX_PRIMARY_KEY && type != WYV_INDEX_UNIQUE) || index.IndexColumns()->Count() != 1) continue;
    if (Cursor.GetColumnsForIndex(number)->Count() != 1) continue;
    FKeyIndexNumber = number;
    FKeyValues = std::make_unique<TWYVValues>(Cursor.CharacterSet());
    auto value = std::make_unique<TWYVContainedValue>(Cursor.CharacterSet());
    value->SetDataType(source.DataType());
    FKeyValues->Add(std::move(value));
    FKeyDataType = source.DataType();
    FKeyCondition = condition;
    return;
  }
}

bool TWYVDataChangeManager::TargetConditionsTrue(const TWYVExprToken* Answered) {
  for (TWYVExprToken* condition : ClauseItems(Target()->OptionalArgument(TableRefArgConditions))) {
    if (condition == nullptr || condition == Answered) continue;
    FEvaluator.Evaluate(condition);
    TWYVValue* value = condition->Value();
    if (value == nullptr || value->Null() || !value->AsBoolean()) return false;
  }
  return true;
}

bool TWYVDataChangeManager::ChangeKeyRow(TWYVCursorValue& Target,
                                         bool (*Change)(TWYVDataChangeManager& Self, TWYVCursorValue& Target)) {
  TWYVLocalCursor& cursor = *Target.Cursor();
  if (FWantExecutionPlan || cursor.GetFiltersInEffect()) return false;
  if (FKeyCursor != &cursor) FindKeyCondition(cursor);
  if (FKeyCondition == nullptr) return false;
  TWYVExprToken* operand = FKeyCondition->RightToken();
  FEvaluator.Evaluate(operand);
  TWYVValue* value = operand->Value();
  // A NULL is left to the filters, which know the session's NULL rules.
  if (value == nullptr || value->Null() || value->DataType() != FKeyDataType) return false;
  FKeyValues->Items(0)->Assign(*value);
  FAffectedRowCount = 0;
  int32_t count = 0;
  cursor.BeginUpdate();
  try {
    // The index narrows the search to one row; the conditions below decide.
    // The key's equality, where it is a condition of its own, is the
    // search's answer: the value has the column's integer type, whose
    // equality is the index's (an operand of an AND is tested with the AND).
    if (cursor.LocateKey(FKeyIndexNumber, *FKeyValues)) {
      TWYVCursorRow& row = *Target.ActiveRow();
      cursor.LoadCurrentRow(row);
      if (row.Status() == 0 && TargetConditionsTrue(FKeyCondition) && WhereConditionsTrue() && Change(*this, Target))
        count = 1;
    }
    cursor.EndUpdate();
  } catch (...) {
    try {
      cursor.AbortUpdate();
    } catch (...) {
      // The change's own failure is the one reported.
    }
    throw;
  }
  FAffectedRowCount = count;
  return true;
}

bool TWYVDataChangeManager::ReadsTablesPerRow() {
  TWYVExprToken* query = DataQuery();
  if (query == nullptr) return false;
  for (const int32_t clause : {QueryArgWhere, DataArgValues})
    for (const TWYVExprToken* item : ClauseItems(query->OptionalArgument(clause)))
      if (item != nullptr && (ContainsQuery(item) || ContainsUDF(item))) return true;
  return false;
}

void TWYVDataChangeManager::StageValue(TWYVValue* Value) {
  if (Value == nullptr) {
    FStagedValues.push_back(nullptr);
    return;
  }
  auto copy = std::make_unique<TWYVContainedValue>(Value->CharacterSet());
  copy->SetRaiseTruncationErrors(false);
  copy->SetDataType(Value->DataType());
  copy->SetSubType(Value->SubType());
  copy->SetLength(Value->GetLength());
  copy->SetScale(Value->Scale());
  copy->SetCollation(Value->Collation());
  copy->Assign(*Value);
  FStagedValues.push_back(std::move(copy));
}

TWYVValue* TWYVDataChangeManager::StagedValue(size_t Item) const {
  if (FStagedRow < 0 || Item >= FStagedItems) return nullptr;
  const size_t at = size_t(FStagedRow) * FStagedItems + Item;
  return at < FStagedValues.size() ? FStagedValues[at].get() : nullptr;
}

namespace {

// Runs Work between the cursor's BeginUpdate and EndUpdate with the cursor
// static; on a failure the update is abandoned and the failure passed on.
template <typename TWork>
void WithinCursorUpdate(TWYVLocalCursor& Cursor, TWork&& Work) {
  Cursor.BeginUpdate();
  Cursor.SetStatic(true);
  try {
    Work();
    Cursor.EndUpdate();
  } catch (...) {
    try {
      Cursor.AbortUpdate();
    } catch (...) {
      // The change's own failure is the one reported.
    }
    Cursor.SetStatic(false);
    throw;
  }
  Cursor.SetStatic(false);
}

}  // namespace

bool TWYVDataChangeManager::ChangeCollectedRows(TWYVCursorValue& Target,
                                                bool (*Change)(TWYVDataChangeManager& Self, TWYVCursorValue& Target)) {
  TWYVLocalCursor& cursor = *Target.Cursor();
  TWYVCursorRow& row = *Target.ActiveRow();
  TWYVSessionManager* session = Session();
  const int32_t batch = std::max(1, cursor.TableManager().GetBatchSize());
  TWYVExprToken* query = DataQuery();
  FStagedItems = ClauseItems(query->OptionalArgument(DataArgValues)).size();
  FStagedValues.clear();
  FStagedRow = -1;
  struct TForget {
    TWYVDataChangeManager& Self;
    ~TForget() {
      Self.FStagedValues.clear();
      Self.FStagedValues.shrink_to_fit();
      Self.FStagedRow = -1;
    }
  } forget{*this};
  std::vector<int32_t> numbers;
  int32_t count = 0;
  bool go = true;
  WithinCursorUpdate(cursor, [&] {
    // Nothing is changed while the rows are found: every condition and
    // value reads the table as it was before the statement.
    bool more = Target.FirstRow(/*WantProgress=*/true, go);
    const int64_t rows = cursor.RowCount();
    int64_t visited = 0;
    while (go && more) {
      ++visited;
      if (WhereConditionsTrue()) {
        numbers.push_back(row.Number());
        StageRow(Target);
      }
      more = Target.NextRow(/*WantProgress=*/true, go);
      if (more && go && session != nullptr) go = session->CheckProgressInterval(PercentOf(visited, 2 * rows));
    }
    for (size_t i = 0; go && i < numbers.size(); ++i) {
      FStagedRow = FStagedItems > 0 ? int64_t(i) : -1;
      // A row a trigger of this statement removed meanwhile is left alone.
      if (cursor.LoadRowNumber(numbers[i], row) && Change(*this, Target)) ++count;
      if (count > 0 && count % batch == 0) {
        cursor.FlushUpdate();
        FAffectedRowCount = count;
      }
      if (session != nullptr && i + 1 < numbers.size())
        go = session->CheckProgressInterval(PercentOf(rows + int64_t(i), 2 * rows));
    }
    FStagedRow = -1;
  });
  FAffectedRowCount = count;
  return go;
}

bool TWYVDataChangeManager::ChangeRows(TWYVCursorValue& Target,
                                       bool (*Change)(TWYVDataChangeManager& Self, TWYVCursorValue& Target)) {
  // The indexes an UPDATE keeps, and the SET values written in place, are
  // found again for this run.
  FKeptIndexesValid = false;
  FInPlaceFound = false;
  if (ChangeKeyRow(Target, Change)) return true;
  if (!PrepareFilters(Target)) {
    FAffectedRowCount = 0;
    return false;
  }
  if (ReadsTablesPerRow()) return ChangeCollectedRows(Target, Change);
  TWYVLocalCursor& cursor = *Target.Cursor();
  TWYVSessionManager* session = Session();
  const int32_t batch = std::max(1, cursor.TableManager().GetBatchSize());
  int32_t count = 0;
  bool go = true;
  WithinCursorUpdate(cursor, [&] {
    // An UPDATE's rows may share row-change brackets (the table manager's
    // groups): the last group ends with the walk, and before the batch
    // bracket ends or is abandoned.
    TWYVTableManager::TUpdateGroups groups(cursor.TableManager(), FKind == TWYVDMLPlanKind::Update);
    // A DELETE's rows, walked by number (no index of the cursor), may
    // leave their index entries together at the walk's end (the table
    // manager's held deletes).
    TWYVTableManager::TDeleteGroups deletes(cursor.TableManager(),
                                            FKind == TWYVDMLPlanKind::Delete && cursor.ActiveIndex() < 0);
    bool more = Target.FirstRow(/*WantProgress=*/true, go);
    const int64_t rows = cursor.RowCount();
    while (go && more) {
      if (WhereConditionsTrue()) {
        struct TWalked {
          bool& Flag;
          explicit TWalked(bool& F) : Flag(F) { Flag = true; }
          ~TWalked() { Flag = false; }
        };
        bool changed = false;
        {
          TWalked walked(FRowJustWalked);
          changed = Change(*this, Target);
        }
        if (changed) ++count;
        if (count % batch == 0) {
          cursor.FlushUpdate();
          FAffectedRowCount = count;
        }
      }
      more = Target.NextRow(/*WantProgress=*/true, go);
      if (more && go && session != nullptr) go = session->CheckProgressInterval(PercentOf(count, rows));
    }
    deletes.Finish();
  });
  FAffectedRowCount = count;
  return go;
}

// ---- INSERT --------------------------------------------------------------------------------------

TWYVInsertManager::TWYVInsertManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* StatementToUse)
    : TWYVDataChangeManager(EvaluatorToUse, StatementToUse, TWYVDMLPlanKind::Insert) {
  TWYVExprToken* query = DataQuery();
  TWYVExprToken* inserted = query != nullptr ? query->OptionalArgument(DataArgQuery) : nullptr;
  if (inserted == nullptr) return;
  TWYVExecutionContextScope scope(*this);
  FQueryManager = std::make_unique<TWYVQueryManager>(FEvaluator, inserted);
  FQueryManager->SetWantLiveResult(true);
}

TWYVInsertManager::~TWYVInsertManager() = default;

void TWYVInsertManager::Prepare() {
  TWYVExprToken* query = DataQuery();
  if (query == nullptr) return;
  {
    TWYVExecutionContextScope scope(*this);
    FEvaluator.Initialize(query->OptionalArgument(DataArgColumns));
    FEvaluator.Initialize(query->OptionalArgument(DataArgValues));
    BindTarget();
  }
  if (FQueryManager != nullptr) FQueryManager->Prepare();
}

bool TWYVInsertManager::ExecuteRows(TWYVCursorValue& Target) {
  TWYVExprToken* query = DataQuery();
  for (TWYVExprToken* column : ClauseItems(query->OptionalArgument(DataArgColumns)))
    if (column != nullptr) FEvaluator.Evaluate(column);
  if (FQueryManager != nullptr) return InsertQueryRows(Target);
  InsertValueRows(Target);
  return true;
}

bool TWYVInsertManager::InsertQueryRows(TWYVCursorValue& Target) {
  TWYVExprToken* query = DataQuery();
  std::span<TWYVExprToken* const> columns = ClauseItems(query->OptionalArgument(DataArgColumns));
  TWYVQueryExecution run;
  run.GenerateCursor = true;
  run.ResultCursorName = u"Query";
  run.ReadOnlyCursor = true;
  run.IndexedCursor = true;
  run.ReadAlongIndexOnly = true;
  // The rows go in as they come, where their order cannot show: a whole
  // table's rows read in their stored order touch its memory front to back.
  run.AnyOrder = !InsertOrderShows(Target.Cursor()->TableManager());
  run.ShowProgress = false;
  std::unique_ptr<TWYVLocalCursor> result;
  bool foundChanges = false;
  if (!FQueryManager->Execute(run, result, foundChanges)) return false;
  if (result == nullptr) return true;
  TWYVLocalCursor& cursor = *Target.Cursor();
  TWYVCursorRow& row = *Target.ActiveRow();
  TWYVSessionManager* session = Session();
  std::unique_ptr<TWYVCursorRow> source = result->CreateRow(/*CreateComputedColumns=*/true);
  const int32_t batch = std::max(1, cursor.TableManager().GetBatchSize());
  int32_t count = 0;
  bool go = true;
  // The target's primary keys wait for the statement's end (BeginLateKeys).
  bool late = false;
  cursor.BeginUpdate();
  result->SetStatic(true);
  try {
    const int64_t total = result->RowCount();
    TWYVCursorColumns& resultColumns = result->CursorColumns();
    // Each listed column's value in the source row, by its position there
    // (found once), and where it goes in the new row (ColumnDestinations).
    const size_t given = std::min(columns.size(), size_t(std::max(resultColumns.Count(), 0)));
    std::vector<int32_t> positions(given);
    for (size_t i = 0; i < given; ++i)
      positions[i] = resultColumns.GetCursorColumn(int32_t(i))->SourceColumn()->Position();
    std::vector<TWYVValue*> sources(given);
    const bool defaults = cursor.TableManager().BaseTable().Columns()->HasDefaultColumns();
    for (size_t i = 0; i < given; ++i) sources[i] = source->Values().Items(positions[i]);
    late = LateKeysFit(columns, sources, *result, cursor, row) &&
           cursor.TableManager().BeginLateKeys(
               cursor.TableManager().BaseTable().Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY), total);
    // The new row built from the source's current row, into Destinations
    // (ColumnDestinations' answer; Kept QueryColumnsAssignedWithoutNull's).
    // The group path's copies (CopyStoredAs) of pairs told once, its
    // destinations being those of every row: a source value other than
    // the one told takes the checked copies.
    // The told pairs of the first 64 columns are copied as one row
    // (TWYVStoredRowCopy: each list's buffer checked once a row); a pair
    // it leaves (a NULL source) takes the copies below.
    using TStoredCopy = TWYVStaticRowValue::TStoredCopy;
    std::vector<TWYVValue*> toldSources;
    std::vector<TStoredCopy> told;
    TWYVStoredRowCopy rowCopy;
    const auto fill = [&](const std::vector<TWYVValue*>& destinations, uint64_t kept) {
      if (kept != 0)
        cursor.InitializeRow(row, FKeptPositions);
      else
        cursor.InitializeRow(row);
      const uint64_t copied = sources == toldSources ? rowCopy.Pairs() & ~rowCopy.Copy() : 0;
      // A stored number or text of the column's own kind is copied in
      // place, to the bytes Assign writes.
      for (size_t i = 0; i < given; ++i) {
        if (i < 64 && (copied >> i & 1) != 0) continue;
        if (sources[i] == nullptr || destinations[i] == nullptr) continue;
        TWYVValue& to = *destinations[i];
        TWYVValue& from = *sources[i];
        const bool copied = i < told.size() && toldSources[i] == &from
                                ? TWYVStaticRowValue::CopyStoredAs(told[i], to, from)
                                : TWYVStaticRowValue::CopyStoredNumber(to, from) ||
                                      TWYVStaticRowValue::CopyStoredText(to, from);
        if (!copied) to.Assign(from);
      }
    };
    const auto build = [&] {
      for (size_t i = 0; i < given; ++i) sources[i] = source->Values().Items(positions[i]);
      const std::vector<TWYVValue*>& destinations = ColumnDestinations(columns, row);
      fill(destinations, QueryColumnsAssignedWithoutNull(columns, destinations, sources, defaults, row));
    };
    const auto inserted = [&] {
      ++count;
      if (count % batch == 0) {
        cursor.FlushUpdate();
        FAffectedRowCount = count;
      }
    };
    const auto advance = [&] {
      result->Next();
      if (session != nullptr) go = session->CheckProgressInterval(PercentOf(count, total));
    };
    result->First();
    if (late && cursor.AppendsInGroups()) {
      // The rows go in by groups under one bracket (AppendRows), each group
      // ending where a batch ends. The same steps as row by row, in the
      // same order: Next counts the row before it as inserted and moves on
      // from it, then builds the next.
      // Nothing is evaluated while the rows go in (LateKeysFit, and late
      // keys take no trigger, CHECK, default or computed column) and the
      // new row's value objects stay the same: the destinations and the
      // columns kept are those of every row.
      const std::vector<TWYVValue*> destinations = ColumnDestinations(columns, row);
      const uint64_t kept = QueryColumnsAssignedWithoutNull(columns, destinations, sources, defaults, row);
      toldSources = sources;
      told.assign(given, TStoredCopy::None);
      for (size_t i = 0; i < given; ++i)
        if (sources[i] != nullptr && destinations[i] != nullptr)
          told[i] = TWYVStaticRowValue::StoredCopyOf(*destinations[i], *sources[i]);
      // Each row's sources are the same value objects (toldSources): the
      // row copy reads them through their list's buffer.
      for (size_t i = 0; i < given && i < 64; ++i)
        if (told[i] != TStoredCopy::None) rowCopy.Add(int32_t(i), told[i], *destinations[i], *sources[i]);
      bool pending = false;
      bool ended = false;
      const std::function<bool()> next = [&] {
        if (pending) {
          pending = false;
          inserted();
          advance();
        }
        while (!result->EoF() && go) {
          result->GetCurrentRow(*source, /*LockIt=*/false);
          if (source->Number() == 0) {
            ended = true;
            return false;
          }
          if (source->Status() != 1) {
            for (size_t i = 0; i < given; ++i) sources[i] = source->Values().Items(positions[i]);
            fill(destinations, kept);
            pending = true;
            return true;
          }
          advance();
        }
        return false;
      };
      while (!ended && !result->EoF() && go) {
        const int32_t room = std::min(AppendGroupRows, batch - count % batch);
        cursor.AppendRows(row, room, next);
        // The group's last row (the one whose Next was not asked).
        if (pending) {
          pending = false;
          inserted();
          advance();
        }
      }
    } else {
      while (!result->EoF() && go) {
        result->GetCurrentRow(*source, /*LockIt=*/false);
        if (source->Number() == 0) break;
        if (source->Status() != 1) {
          build();
          if (cursor.Insert(row)) inserted();
        }
        advance();
      }
    }
    if (late) {
      late = false;
      cursor.TableManager().InsertLateKeys(row.Values());
    }
    cursor.EndUpdate();
    FAffectedRowCount = count;
  } catch (...) {
    // The rows that went in before the failure stand (the transaction
    // decides about them) and get their keys; a failure of that takes
    // them out again.
    if (late) {
      try {
        cursor.TableManager().InsertLateKeys(row.Values());
      } catch (...) {
        // The insert's own failure is the one reported.
      }
    }
    try {
      cursor.AbortUpdate();
    } catch (...) {
      // The insert's own failure is the one reported.
    }
    result->SetStatic(false);
    throw;
  }
  result->SetStatic(false);
  return go;
}

bool TWYVInsertManager::InsertOrderShows(TWYVTableManager& Into) {
  TWYVBaseTable& table = Into.BaseTable();
  if (Into.HasTriggers() || table.IsPublished() || table.Columns()->HasIdentityColumns()) return true;
  TWYVConstraints* constraints = table.Constraints();
  for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c)
    if (constraints->GetConstraint(c)->ConstraintType() == WYV_CONSTRAINT_FOREIGN_KEY) return true;
  return false;
}

bool TWYVInsertManager::LateKeysFit(std::span<TWYVExprToken* const> Columns, const std::vector<TWYVValue*>& Sources,
                                    TWYVLocalCursor& Result, TWYVLocalCursor& Into, TWYVCursorRow& Row) {
  // Nothing but the source's stored values is evaluated while the rows go
  // in: no WHERE, every select item a stored column of the source row.
  TWYVExprToken* inserted = DataQuery()->OptionalArgument(DataArgQuery);
  if (!FQueryManager->LiveResultKind() || inserted == nullptr || inserted->OptionalArgument(QueryArgWhere) != nullptr ||
      int32_t(Sources.size()) != Result.CursorColumns().Count() || Sources.size() > Columns.size())
    return false;
  TWYVTableManager& target = Into.TableManager();
  if (&Result.TableManager() == &target) return false;
  for (TWYVValue* value : Sources) {
    auto* from = dynamic_cast<TWYVRowValue*>(value);
    if (from == nullptr || from->Column().Computed() || from->Column().Generated()) return false;
  }
  // The target's key is given once, as the source's own one-column primary
  // key (so the keys are distinct), of the same type.
  const auto keyColumnOf = [](TWYVBaseTable& Table) -> TWYVColumn* {
    const int32_t k = Table.Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    TWYVIndex* index = k >= 0 ? Table.Indexes()->GetIndex(k) : nullptr;
    if (index == nullptr || index->IndexColumns()->Count() != 1) return nullptr;
    return index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn();
  };
  TWYVColumn* targetKey = keyColumnOf(target.BaseTable());
  TWYVColumn* sourceKey = keyColumnOf(Result.TableManager().BaseTable());
  if (targetKey == nullptr || sourceKey == nullptr || targetKey->Position() >= Row.Values().Count()) return false;
  const std::vector<TWYVValue*>& destinations = ColumnDestinations(Columns, Row);
  TWYVValue* keyValue = Row.Values().Items(targetKey->Position());
  int32_t given = 0;
  for (size_t i = 0; i < Sources.size(); ++i) {
    if (destinations[i] != keyValue) continue;
    auto* from = static_cast<TWYVRowValue*>(Sources[i]);
    // The source row's values are its table's columns by position (the
    // cursor's own column objects).
    if (from->Column().Position() != sourceKey->Position() || from->DataType() != sourceKey->DataType() ||
        from->DataType() != keyValue->DataType())
      return false;
    ++given;
  }
  return given == 1;
}

void TWYVInsertManager::InsertValueRows(TWYVCursorValue& Target) {
  TWYVExprToken* query = DataQuery();
  std::span<TWYVExprToken* const> columns = ClauseItems(query->OptionalArgument(DataArgColumns));
  TWYVLocalCursor& cursor = *Target.Cursor();
  TWYVCursorRow& row = *Target.ActiveRow();
  const std::vector<TWYVValue*>& destinations = ColumnDestinations(columns, row);
  const std::vector<uint8_t>& asGiven = DestinationsStoredAsGiven();
  // A trigger may change any value of the new row.
  const bool triggers = cursor.TableManager().HasTriggers();
  const uint64_t kept = ColumnsAssignedWithoutNull(columns, destinations, cursor, row);
  for (TWYVExprToken* values : ClauseItems(query->OptionalArgument(DataArgValues))) {
    if (values == nullptr) continue;
    if (kept != 0)
      cursor.InitializeRow(row, FKeptPositions);
    else
      cursor.InitializeRow(row);
    // The columns whose parameter gets back the value it gave (bit i).
    uint64_t unchanged = 0;
    for (size_t i = 0; i < columns.size() && int32_t(i) < values->NumArguments(); ++i) {
      TWYVExprToken* value = values->Argument(int32_t(i));
      if (value == nullptr || destinations[i] == nullptr) continue;
      FEvaluator.Evaluate(value);
      TWYVValue& given = *value->Value();
      // A number of the column's own type is written whole with its flag, a
      // text of its own type as on a NULL value (TextWrittenAsOnNull), and a
      // NULL as on a NULL value (SetNull's bytes are InitializeNull's); a
      // value of another type is assigned as on a NULL value.
      const bool sameType = i < 64 && (asGiven[i] || (kept >> i & 1) != 0) &&
                            given.DataType() == destinations[i]->DataType();
      if (i < 64 && (kept >> i & 1) != 0 && !sameType) destinations[i]->InitializeNull();
      destinations[i]->Assign(given);
      if (sameType && asGiven[i] && !triggers) unchanged |= uint64_t(1) << i;
    }
    if (cursor.Insert(row)) ++FAffectedRowCount;
    // OUTPUT and INPUT OUTPUT parameters receive the values as stored
    // (generated identities and defaults included); a parameter whose
    // value the row stores as it gave it already holds it.
    for (size_t i = 0; i < columns.size() && int32_t(i) < values->NumArguments(); ++i) {
      if (i < 64 && (unchanged >> i & 1) != 0) continue;
      TWYVExprToken* parameter = OutputParameterOf(values->Argument(int32_t(i)));
      if (parameter == nullptr || parameter->Value() == nullptr || destinations[i] == nullptr) continue;
      parameter->Value()->Assign(*destinations[i]);
    }
  }
}

uint64_t TWYVInsertManager::QueryColumnsAssignedWithoutNull(std::span<TWYVExprToken* const> Columns,
                                                            const std::vector<TWYVValue*>& Destinations,
                                                            const std::vector<TWYVValue*>& Sources,
                                                            bool Defaults, TWYVCursorRow& Row) {
  if (Defaults) {
    FKeptValues = nullptr;
    FKeptRow = nullptr;
    FKeptColumns = 0;
    FKeptPositions = 0;
    FKeptForQuery = true;
    return 0;
  }
  if (FKeptForQuery && &Row == FKeptRow && FKeptFor == Destinations && FKeptSources == Sources) return FKeptColumns;
  FKeptValues = nullptr;
  FKeptForQuery = false;
  const std::vector<uint8_t>& asGiven = DestinationsStoredAsGiven();
  uint64_t kept = 0;
  // Only a stored value of the source's own row is read while the row is
  // built: nothing computed, which might read the new row's values.
  for (size_t i = 0; i < Sources.size() && i < 64; ++i) {
    auto* from = dynamic_cast<TWYVRowValue*>(Sources[i]);
    if (from == nullptr || from->Column().Computed() || Destinations[i] == nullptr || Columns[i] == nullptr ||
        from->DataType() != Destinations[i]->DataType())
      continue;
    if (asGiven[i] || TextWrittenAsOnNull(Destinations[i], Columns[i])) kept |= uint64_t(1) << i;
  }
  kept = KeepPositions(kept, Sources.size(), Destinations, Row);
  FKeptSources = Sources;
  FKeptFor = Destinations;
  FKeptRow = &Row;
  FKeptColumns = kept;
  FKeptForQuery = true;
  return kept;
}

uint64_t TWYVInsertManager::KeepPositions(uint64_t Kept, size_t Count, const std::vector<TWYVValue*>& Destinations,
                                          TWYVCursorRow& Row) {
  FKeptPositions = 0;
  if (Kept == 0) return 0;
  TWYVValues& values = Row.Values();
  const int32_t count = std::min(values.Count(), 64);
  for (size_t i = 0; i < Count && i < 64; ++i) {
    if ((Kept >> i & 1) == 0) continue;
    int32_t p = 0;
    while (p < count && values.Items(p) != Destinations[i]) ++p;
    if (p < count)
      FKeptPositions |= uint64_t(1) << p;
    else
      Kept &= ~(uint64_t(1) << i);
  }
  return Kept;
}

uint64_t TWYVInsertManager::ColumnsAssignedWithoutNull(std::span<TWYVExprToken* const> Columns,
                                                       const std::vector<TWYVValue*>& Destinations,
                                                       TWYVLocalCursor& Cursor, TWYVCursorRow& Row) {
  if (Cursor.TableManager().BaseTable().Columns()->HasDefaultColumns()) return 0;
  // The VALUES rows of a prepared statement are the same tokens on every
  // run: the answer found for them, this row and these destinations holds.
  TWYVExprToken* rows = DataQuery()->OptionalArgument(DataArgValues);
  if (rows == FKeptValues && &Row == FKeptRow && FKeptFor == Destinations) return FKeptColumns;
  FKeptValues = nullptr;
  FKeptForQuery = false;
  const std::vector<uint8_t>& asGiven = DestinationsStoredAsGiven();
  uint64_t kept = 0;
  for (size_t i = 0; i < Columns.size() && i < 64; ++i)
    if (Destinations[i] != nullptr && Columns[i] != nullptr &&
        (asGiven[i] || TextWrittenAsOnNull(Destinations[i], Columns[i])))
      kept |= uint64_t(1) << i;
  for (TWYVExprToken* values : ClauseItems(rows)) {
    if (values == nullptr) continue;
    for (int32_t a = 0; a < values->NumArguments(); ++a)
      if (!IsRowFreeOperand(values->Argument(a))) kept = 0;
    // A column this row gives no value keeps its NULL.
    for (size_t i = size_t(values->NumArguments()); i < Columns.size() && i < 64; ++i) kept &= ~(uint64_t(1) << i);
  }
  kept = KeepPositions(kept, Columns.size(), Destinations, Row);
  FKeptFor = Destinations;
  FKeptRow = &Row;
  FKeptColumns = kept;
  FKeptValues = rows;
  return kept;
}

// ---- UPDATE and DELETE ----------------------------------------------------------------------------

void TWYVUpdateManager::Prepare() {
  TWYVExprToken* query = DataQuery();
  if (query == nullptr) return;
  TWYVExecutionContextScope scope(*this);
  FEvaluator.Initialize(query->OptionalArgument(DataArgColumns));
  FEvaluator.Initialize(query->OptionalArgument(DataArgValues));
  BindTarget();
  FEvaluator.Initialize(query->OptionalArgument(QueryArgWhere));
}

bool TWYVUpdateManager::ExecuteRows(TWYVCursorValue& Target) {
  return ChangeRows(Target, &UpdateActiveRow);
}

void TWYVUpdateManager::StageRow(TWYVCursorValue& Target) {
  TWYVCursorRow& row = *Target.ActiveRow();
  TWYVExprToken* query = DataQuery();
  std::span<TWYVExprToken* const> targets = ClauseItems(query->OptionalArgument(DataArgColumns));
  std::span<TWYVExprToken* const> values = ClauseItems(query->OptionalArgument(DataArgValues));
  for (TWYVExprToken* target : targets)
    if (target != nullptr) FEvaluator.Evaluate(target);
  const std::vector<TWYVValue*>& destinations = ColumnDestinations(targets, row);
  // Assigned into the row as the change will be (a later item reads the
  // earlier ones); the walk reads the next row over them.
  for (size_t i = 0; i < values.size(); ++i) {
    if (i >= targets.size() || targets[i] == nullptr || values[i] == nullptr || destinations[i] == nullptr) {
      StageValue(nullptr);
      continue;
    }
    FEvaluator.Evaluate(values[i]);
    destinations[i]->Assign(*values[i]->Value());
    StageValue(values[i]->Value());
  }
}

void TWYVDeleteManager::Prepare() {
  TWYVExprToken* query = DataQuery();
  if (query == nullptr) return;
  TWYVExecutionContextScope scope(*this);
  BindTarget();
  FEvaluator.Initialize(query->OptionalArgument(QueryArgWhere));
}

bool TWYVDeleteManager::ExecuteRows(TWYVCursorValue& Target) {
  return ChangeRows(Target, &DeleteActiveRow);
}

namespace {

bool UpdateActiveRow(TWYVDataChangeManager& Self, TWYVCursorValue& Target) {
  TWYVLocalCursor& cursor = *Target.Cursor();
  TWYVCursorRow& row = *Target.ActiveRow();
  TWYVSessionManager* session = Self.Session();
  const bool pessimistic = session == nullptr || session->RowLockProtocol() == rpPessimistic;
  TWYVExprToken* query = Self.DataQuery();
  std::span<TWYVExprToken* const> targets = ClauseItems(query->OptionalArgument(DataArgColumns));
  std::span<TWYVExprToken* const> values = ClauseItems(query->OptionalArgument(DataArgValues));
  if (pessimistic) {
    if (Self.RowJustWalked())
      cursor.LockWalkedRow(row);
    else
      cursor.GetCurrentRow(row, /*LockIt=*/true);
  }
  try {
    for (TWYVExprToken* target : targets)
      if (target != nullptr) Self.Evaluator().Evaluate(target);
    const std::vector<TWYVValue*>& destinations = Self.ColumnDestinations(targets, row);
    // Each value is evaluated after the values before it were assigned
    // (or was so when the row was staged).
    for (size_t i = 0; i < targets.size() && i < values.size(); ++i) {
      if (targets[i] == nullptr || values[i] == nullptr || destinations[i] == nullptr) continue;
      if (TWYVValue* staged = Self.StagedValue(i)) {
        destinations[i]->Assign(*staged);
        continue;
      }
      if (Self.AddedInPlace(i, *values[i], *destinations[i])) continue;
      Self.Evaluator().Evaluate(values[i]);
      destinations[i]->Assign(*values[i]->Value());
    }
    // The row was read again once its lock was taken, and only the SET
    // columns were assigned since: the indexes outside them keep their keys.
    struct TForgetWord {
      TWYVTableManager& Manager;
      ~TForgetWord() { Manager.ForgetUnchangedKeys(); }
    } forget{cursor.TableManager()};
    if (pessimistic)
      if (const uint64_t kept = Self.IndexesKeptByDestinations(cursor, row))
        cursor.TableManager().NoteUnchangedKeys(row.Number(), kept);
    // The walk steps on from the row's number: the changed row is not read
    // back into the cursor's position.
    return Self.LeavesWalkedRow() ? cursor.UpdateWalkedRow(row) : cursor.Update(row);
  } catch (...) {
    if (pessimistic) {
      try {
        cursor.Cancel(row);
      } catch (...) {
        // The update's own failure is the one reported.
      }
    }
    throw;
  }
}

bool DeleteActiveRow(TWYVDataChangeManager& Self, TWYVCursorValue& Target) {
  TWYVLocalCursor& cursor = *Target.Cursor();
  if (Self.RowJustWalked()) return cursor.DeleteWalkedRow(*Target.ActiveRow());
  return cursor.Delete(*Target.ActiveRow());
}

}  // namespace

}  // namespace wyv
