// Trigger rows, column and select-column references, row values and
// aggregate sets.
#include "engine/local/exec/eval/wyvrowreferencevalues.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {
// Marked noreturn so that callers can end on it without returning a value, as ItemOf and the
// default case of GetReferencedValue do.
[[noreturn]] void RaiseTree(std::u16string_view Detail) {
  RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {Detail});
}

// With three items the indexes 0 to 2 pass; a null row, any other index or an empty slot raises,
// so the reference returned always names an existing value.
TWYVValue& ItemOf(TWYVValues* Values, int32_t Index) {
  if (Values == nullptr || Index < 0 || Index >= Values->Count() || Values->Items(Index) == nullptr)
    RaiseTree(u"a column outside its row");
  return *Values->Items(Index);
}
}  // namespace

// No rows are known yet; the trigger evaluator supplies them through SetRowValues for each run.
TWYVRowVariableValue::TWYVRowVariableValue(TWYVExprToken& /*Token*/, int32_t CharacterSetToUse)
    : TWYVReferenceValue(CharacterSetToUse) {}

// A row has no single value: its columns are read through ttROWCOLUMNREF tokens, which take the
// rows from RowValues instead.
TWYVValue& TWYVRowVariableValue::GetReferencedValue() { RaiseTree(u"a trigger row read as a whole"); }

TWYVColumnReferenceValue::TWYVColumnReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                                   int32_t CharacterSetToUse)
    : TWYVTokenReferenceValue(EvaluatorToUse, Token, CharacterSetToUse) {
  AssignReferenceType(*this, Token);
}

TWYVValues* TWYVColumnReferenceValue::ColumnRowValues() {
  switch (FToken.TokenType()) {
    case ttCOLUMNREF: {
      TWYVEvaluatorContext* context = FEvaluator->Context();
      // The context's current row wins over the table's. Without one, as while a trigger is being
      // prepared, the lookup falls through to the active row of the source table.
      if (context != nullptr && context->CurrentRowValues != nullptr) return context->CurrentRowValues;
      [[fallthrough]];
    }
    // Reached directly, a linked reference ignores CurrentRowValues even when it is set.
    case ttLINKEDCOLUMNREF: {
      TWYVExprToken* table = FToken.SourceToken();
      if (table == nullptr) RaiseTree(u"a column without its table");
      return FEvaluator->ActiveRowValues(*table);
    }
    default: return nullptr;
  }
}

TWYVValue& TWYVColumnReferenceValue::GetReferencedValue() {
  switch (FToken.TokenType()) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF: return ItemOf(ColumnRowValues(), FToken.Position());
    case ttROWCOLUMNREF: {
      TWYVExprToken* row = FToken.SourceToken();
      if (row == nullptr) RaiseTree(u"a row column without its row");
      // A container is bound on demand, but that does not supply rows. A trigger run may bind a
      // null row, and reading a column of it ends in the row reference error below.
      if (row->Value() == nullptr) FEvaluator->BindToken(*row);
      auto* rowValue = dynamic_cast<TWYVRowVariableValue*>(row->Value());
      if (rowValue == nullptr || rowValue->RowValues() == nullptr) RaiseRowReferenceError(row->Name());
      return ItemOf(rowValue->RowValues(), FToken.Position());
    }
    default: RaiseTree(u"a column reference of another kind");
  }
}

void TWYVColumnReferenceValue::RaiseRowReferenceError(std::u16string_view Name) {
  const TWYVEvaluatorContext* context = FEvaluator->Context();
  // Without a context the operation is -1, which matches none of the three kinds and is reported
  // as "All".
  const int32_t operation = context != nullptr ? context->OperationType : -1;
  const char16_t* kind = operation == toInsertRow   ? u"INSERT"
                         : operation == toUpdateRow ? u"UPDATE"
                         : operation == toDeleteRow ? u"DELETE"
                                                    : u"All";
  RaiseValueError(u"row", Name, FormatPlaceholders(u"The row value cannot be referenced in an %s operation", {kind}));
}

TWYVSelectColumnReferenceValue::TWYVSelectColumnReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse,
                                                               TWYVExprToken& Token, int32_t CharacterSetToUse)
    : TWYVTokenReferenceValue(EvaluatorToUse, Token, CharacterSetToUse) {
  TakeSourceType({.SourceCollation = true});
}

TWYVValue& TWYVSelectColumnReferenceValue::GetReferencedValue() {
  TWYVEvaluatorContext* context = FEvaluator->Context();
  TWYVExprToken* source = FToken.SourceToken();
  if (context == nullptr || source == nullptr) RaiseTree(u"a select column without its result row");
  // Result rows are addressed one past the token's position: a source at position 0 reads item 1.
  // StoredValue uses the same shift, so the two must change together.
  return ItemOf(context->ResultRowValues, source->Position() + 1);
}

// ---- Row values ---------------------------------------------------------------------------

TWYVRowValueValue::TWYVRowValueValue(int32_t CharacterSetToUse, TWYVExprToken& Token)
    : TWYVContainedValue(CharacterSetToUse), FToken(Token) {}

// One NULL member is enough. Members without a token or a value are skipped, not counted as NULL.
bool TWYVRowValueValue::GetAnyNull() {
  for (TWYVExprToken* member : FToken.ArgumentTokens())
    if (member != nullptr && member->Value() != nullptr && member->Value()->Null()) return true;
  return false;
}

void TWYVRowValueValue::Clear() {
  // Constants are left alone, because clearing one would wipe the literal held in the tree itself.
  for (TWYVExprToken* member : FToken.ArgumentTokens())
    if (member != nullptr && member->TokenType() != ttCONST && member->Value() != nullptr) member->Value()->Clear();
}

void TWYVRowValueValue::Assign(TWYVValue& FromValue) {
  auto* from = dynamic_cast<TWYVRowValueValue*>(&FromValue);
  if (from == nullptr) return;
  // Members are copied by position up to the shorter row: from two members into three, the third
  // keeps its old value. A source that is not a row value changes nothing.
  const int32_t count = std::min(FToken.NumArguments(), from->FToken.NumArguments());
  for (int32_t i = 0; i < count; ++i) {
    TWYVExprToken* to = FToken.Argument(i);
    TWYVExprToken* source = from->FToken.Argument(i);
    if (to != nullptr && source != nullptr && to->Value() != nullptr && source->Value() != nullptr)
      to->Value()->Assign(*source->Value());
  }
}

// The first unequal pair decides: (1, 5) against (1, 7) passes the first pair and returns the
// result of 5 against 7. Partial length and collation come from this row's token, not from the
// unnamed parameters. A result of -1 can also mean that the rows could not be compared.
int32_t TWYVRowValueValue::Compare(TWYVValue& ValueToCompare, int32_t, bool CaseInsensitive, int32_t) {
  auto* other = dynamic_cast<TWYVRowValueValue*>(&ValueToCompare);
  if (other == nullptr || FToken.NumArguments() == 0) return -1;
  const int32_t count = std::min(FToken.NumArguments(), other->FToken.NumArguments());
  for (int32_t i = 0; i < count; ++i) {
    TWYVExprToken* mine = FToken.Argument(i);
    TWYVExprToken* theirs = other->FToken.Argument(i);
    if (mine == nullptr || theirs == nullptr || mine->Value() == nullptr || theirs->Value() == nullptr) return -1;
    const int32_t c =
        mine->Value()->Compare(*theirs->Value(), FToken.PartialLength(), CaseInsensitive, FToken.Collation());
    if (c != 0) return c;
  }
  return 0;
}

// ---- Aggregate sets -----------------------------------------------------------------------

bool TWYVAggregateValues::AddValue(TWYVValue& ValueToAdd, bool Distinct) {
  // Binary search over values kept in ascending order; when nothing matches, low ends as the
  // insertion point. Adding 25 to 10, 20, 30 probes 20, then 30, and stops with low = 2, so 25
  // goes in before 30.
  int32_t low = 0;
  int32_t high = NumValues() - 1;
  bool found = false;
  while (low <= high) {
    const int32_t probe = (low + high) / 2;
    TWYVContainedValue& stored = *FValues[size_t(probe)];
    const int32_t c = stored.Compare(ValueToAdd, 0, false, stored.Collation());
    if (c < 0) {
      low = probe + 1;
    } else if (c > 0) {
      high = probe - 1;
    } else {
      found = true;
      low = probe;
      break;
    }
  }
  // Duplicates are stored too unless Distinct is set, next to their equal so that the order holds.
  // The return value tells whether the value was new in either case.
  if (!found || !Distinct) {
    auto copy = std::make_unique<TWYVContainedValue>(FCharacterSet);
    // The type and collation are set before Assign so that the copy takes the value in its own
    // type; later searches compare with the stored collation.
    copy->SetDataType(ValueToAdd.DataType());
    copy->SetSubType(ValueToAdd.SubType());
    copy->SetScale(ValueToAdd.Scale());
    copy->SetCollation(ValueToAdd.Collation());
    copy->Assign(ValueToAdd);
    // Room grows in steps of 256 and only when full: an empty set reserves 256, a set of 256
    // reserves 512.
    if (FValues.size() == FValues.capacity()) FValues.reserve((FValues.size() / 256 + 1) * 256);
    FValues.insert(FValues.begin() + low, std::move(copy));
  }
  return !found;
}

std::u16string TWYVAggregateValues::GetValuesAsString(std::u16string_view Delimiter) {
  std::u16string text;
  // The text follows the sorted order, not the order of arrival: b, a, c joined with "-" gives
  // "a-b-c". An empty set gives an empty text.
  for (size_t i = 0; i < FValues.size(); ++i) {
    if (i > 0) text += Delimiter;
    text += FValues[i]->AsString();
  }
  return text;
}

TWYVAggregateFunctionReferenceValue::TWYVAggregateFunctionReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse,
                                                                         TWYVExprToken& Token,
                                                                         int32_t CharacterSetToUse)
    : TWYVTokenReferenceValue(EvaluatorToUse, Token, CharacterSetToUse) {
  AssignReferenceType(*this, Token);
}

TWYVValue& TWYVAggregateFunctionReferenceValue::StoredValue() {
  TWYVEvaluatorContext* context = FEvaluator->Context();
  TWYVExprToken* item = FToken.UpperToken();
  if (context == nullptr || item == nullptr) RaiseTree(u"an aggregate without its result row");
  return ItemOf(context->ResultRowValues, item->Position() + 1);
}

TWYVValue& TWYVAggregateFunctionReferenceValue::GetReferencedValue() {
  TWYVValue& stored = StoredValue();
  // The text is written into the same item that stored refers to, so the caller sees it complete.
  // The empty test avoids creating a set just because an aggregate without one is read.
  if (!FRowValues.empty()) CompleteText();
  return stored;
}

void TWYVAggregateFunctionReferenceValue::CompleteText() {
  TWYVAggregateValues& set = RowSet();
  if (!set.TextPending()) return;
  // Once cleared, further reads return early, so the values are joined once and not after each
  // added row.
  set.ClearTextPending();
  StoredValue().AsString(set.GetValuesAsString(set.PendingDelimiter()));
}

void TWYVAggregateFunctionReferenceValue::SetTextPending(std::u16string_view Delimiter) {
  TWYVAggregateValues& set = RowSet();
  set.SetTextPending(Delimiter);
  TWYVValue& stored = StoredValue();
  // A NULL stored value tells AddValue to drop the collected values. The empty text prevents that
  // while the real text is still pending.
  if (stored.Null()) stored.AsString(u"");
}

TWYVAggregateValues& TWYVAggregateFunctionReferenceValue::RowSet() {
  const int64_t key = FEvaluator->ResultRowKey();
  // Repeated calls for one result row skip the lookup. FLastSet points at the object the
  // unique_ptr owns, so whatever removes sets from FRowValues must reset it as well.
  if (FLastSet != nullptr && key == FLastKey) return *FLastSet;
  std::unique_ptr<TWYVAggregateValues>& set = FRowValues[key];
  if (set == nullptr) set = std::make_unique<TWYVAggregateValues>(FEvaluator->CharacterSet());
  FLastKey = key;
  FLastSet = set.get();
  return *set;
}

bool TWYVAggregateFunctionReferenceValue::AddValue(TWYVValue& ValueToAdd, bool Distinct) {
  TWYVAggregateValues& set = RowSet();
  // Values left beside a NULL result are from an earlier accumulation and are freed, so that they
  // neither join the new one nor count as duplicates.
  if (set.NumValues() > 0 && StoredValue().Null()) set.FreeValues();
  return set.AddValue(ValueToAdd, Distinct);
}

std::u16string TWYVAggregateFunctionReferenceValue::GetValuesAsString(std::u16string_view Delimiter) {
  return RowSet().GetValuesAsString(Delimiter);
}

}  // namespace wyv
