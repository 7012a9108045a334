// The COUNT and SUM items of an aggregate row folded without the
// evaluator (wyvaggregatefold.h).
#include "engine/local/exec/query/wyvaggregatefold.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvrowreferencevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// The types FoldedInteger can read. Prepare tests a SUM's result and argument with it, and
// FoldInto tests each row's value again before reading it.
bool FoldedIntegerType(int32_t DataType) {
  return DataType == tcSmallInt || DataType == tcInteger || DataType == tcBigInt;
}

// The value an aggregate's argument reads for the current row: a column
// reference's referenced value itself when it has the reference's type
// (what the reference's own reads go to), else the argument's value.
TWYVValue& FoldedOperand(TWYVValue& Argument, TWYVReferenceValue* Reference) {
  if (Reference != nullptr) {
    TWYVValue& referenced = Reference->GetReferencedValue();
    if (referenced.DataType() == Argument.DataType()) return referenced;
  }
  return Argument;
}

// Callers test FoldedIntegerType first: the default branch reads whatever is left as a BigInt.
int64_t FoldedInteger(TWYVValue& Value) {
  switch (Value.DataType()) {
    case tcSmallInt: return Value.GetSmallIntValue();
    case tcInteger: return Value.GetIntegerValue();
    default: return Value.GetLargeIntValue();
  }
}

// The cast is unchecked, so it may run only on a token whose value Prepare has already found to be
// an aggregate reference.
TWYVValue& StoredItem(TWYVExprToken& Token) {
  return static_cast<TWYVAggregateFunctionReferenceValue*>(Token.Value())->StoredValue();
}

}  // namespace

// Turns each item into a step, or refuses them all: one item the fold cannot take makes the whole
// row the evaluator's. A refusal can leave some steps behind without totals sized for them, so the
// object is usable only after true.
bool TWYVAggregateFold::Prepare(std::span<TWYVExprToken* const> Items, const std::vector<TWYVExprToken*>& Skipped) {
  FSteps.clear();
  for (TWYVExprToken* item : Items) {
    if (item == nullptr || std::find(Skipped.begin(), Skipped.end(), item) != Skipped.end()) continue;
    TWYVExprToken* call = item->OptionalArgument(SelectColumnArgExpr);
    if (call == nullptr) continue;
    if (call->TokenType() != ttFUNCREF || call->TokenID() != 0 || call->NumArguments() != 1 ||
        dynamic_cast<TWYVAggregateFunctionReferenceValue*>(call->Value()) == nullptr)
      return false;
    TWYVExprToken* argument = call->OptionalArgument(0);
    // COUNT(*) must pass this test too: its argument is a column reference named "*".
    if (argument == nullptr || argument->TokenType() != ttCOLUMNREF) return false;
    TStep step;
    step.Token = call;
    step.Stored = &StoredItem(*call);
    // Tested ahead of the null check below, because counting rows reads no argument and so needs
    // no bound value.
    if (call->TokenOperator() == toCOUNT && argument->Name() == u"*") {
      step.Kind = TKind::CountRows;
    } else if (argument->Value() == nullptr) {
      return false;
    } else if (call->TokenOperator() == toCOUNT) {
      step.Kind = TKind::CountValues;
      step.Argument = argument->Value();
      step.Reference = dynamic_cast<TWYVReferenceValue*>(step.Argument);
    } else if (call->TokenOperator() == toMIN || call->TokenOperator() == toMAX) {
      step.Kind = call->TokenOperator() == toMIN ? TKind::Min : TKind::Max;
      step.Argument = argument->Value();
      // No Reference is set here: MIN and MAX read and compare the argument's value itself.
      step.Collation = argument->Collation();
    } else if (call->TokenOperator() == toSUM && FoldedIntegerType(call->DataType()) &&
               FoldedIntegerType(argument->Value()->DataType())) {
      step.Kind = TKind::Sum;
      step.Argument = argument->Value();
      step.Reference = dynamic_cast<TWYVReferenceValue*>(step.Argument);
      // The bounds come from the type of the SUM, not of its argument. A SmallInt sum standing at
      // 32767 refuses a further 1, since 32768 is above High.
      step.Low = call->DataType() == tcSmallInt ? INT16_MIN : call->DataType() == tcInteger ? INT32_MIN : INT64_MIN;
      step.High = call->DataType() == tcSmallInt ? INT16_MAX : call->DataType() == tcInteger ? INT32_MAX : INT64_MAX;
    } else {
      return false;
    }
    FSteps.push_back(step);
  }
  if (FSteps.empty()) return false;
  FExtremes = std::any_of(FSteps.begin(), FSteps.end(),
                          [](const TStep& Step) { return Step.Kind == TKind::Min || Step.Kind == TKind::Max; });
  FNext.assign(FSteps.size(), 0);
  FNextNull.assign(FSteps.size(), 0);
  FTotals.assign(FSteps.size(), 0);
  FNulls.assign(FSteps.size(), 1);
  // Load writes by index, so it has to follow the sizing of the totals above.
  Load();
  return true;
}

bool TWYVAggregateFold::Fold() { return FoldInto(FTotals.data(), FNulls.data()); }

// Works in two passes: the new totals go to FNext and FNextNull, where a refusal can still drop
// them, and are copied out once every step has succeeded.
bool TWYVAggregateFold::FoldInto(int64_t* Totals, uint8_t* Nulls) {
  // Every total is computed before any is kept.
  for (size_t i = 0; i < FSteps.size(); ++i) {
    const TStep& step = FSteps[i];
    const bool null = Nulls[i] != 0;
    const int64_t total = Totals[i];
    FNextNull[i] = 0;
    switch (step.Kind) {
      case TKind::CountRows: FNext[i] = null ? 1 : total + 1; break;
      case TKind::CountValues: {
        TWYVValue& value = FoldedOperand(*step.Argument, step.Reference);
        // A NULL value adds nothing but still turns a NULL count into 0, so a COUNT over only
        // NULLs ends as 0 where a SUM stays NULL.
        FNext[i] = value.Null() ? (null ? 0 : total) : (null ? 1 : total + 1);
        break;
      }
      case TKind::Sum: {
        TWYVValue& value = FoldedOperand(*step.Argument, step.Reference);
        if (value.Null()) {
          FNext[i] = total;
          FNextNull[i] = null ? 1 : 0;
          break;
        }
        if (!FoldedIntegerType(value.DataType())) return false;
        // Added in 128 bits, so that even a BigInt total at its limit cannot overflow before the
        // bounds are tested.
        const __int128 sum = __int128(null ? 0 : total) + FoldedInteger(value);
        if (sum < step.Low || sum > step.High) return false;
        FNext[i] = int64_t(sum);
        break;
      }
      case TKind::Min:
      // The flag stays 1 so that Store passes over the item; the number beside it is never used.
      case TKind::Max: FNextNull[i] = 1; break;
    }
  }
  // No step may refuse the row from here on. This is a copy, not a swap, since Totals can be the
  // caller's own array.
  std::copy(FNext.begin(), FNext.end(), Totals);
  std::copy(FNextNull.begin(), FNextNull.end(), Nulls);
  // The row is taken: MIN and MAX move in their items as the evaluator's
  // step moves them (a NULL changes nothing, the first value is taken).
  if (FExtremes)
    for (const TStep& step : FSteps) {
      if (step.Kind != TKind::Min && step.Kind != TKind::Max) continue;
      TWYVValue& value = *step.Argument;
      if (value.Null()) continue;
      TWYVValue& extreme = *step.Stored;
      if (extreme.Null()) {
        extreme.Assign(value);
        continue;
      }
      // An equal value leaves the item alone. With 5 stored and 7 read, c is positive: MAX takes
      // the 7 and MIN keeps the 5.
      const int32_t c = value.Compare(extreme, 0, false, step.Collation);
      if (step.Kind == TKind::Max ? c > 0 : c < 0) extreme.Assign(value);
    }
  return true;
}

// Finds where each argument lies in a stored image and how long an image must be. With COUNT(*)
// alone the header's length is enough.
bool TWYVAggregateFold::PrepareImages(TWYVRowValues& Row) {
  FImageEnd = RowHeaderSize;
  for (TStep& step : FSteps) {
    if (step.Kind == TKind::CountRows) continue;
    if (step.Kind == TKind::Min || step.Kind == TKind::Max) return false;
    if (step.Reference == nullptr || step.Argument->DataType() != tcInteger) return false;
    TWYVValue& referenced = step.Reference->GetReferencedValue();
    if (referenced.DataType() != tcInteger) return false;
    TWYVStaticRowValue* stored = nullptr;
    // The column is found by address: the referenced value must be the very object Row holds.
    for (int32_t i = 0; i < Row.Count() && stored == nullptr; ++i)
      if (Row.Items(i) == &referenced) stored = dynamic_cast<TWYVStaticRowValue*>(Row.RowValue(i));
    if (stored == nullptr || stored->Column().Computed() || stored->Column().RowOffset() < RowHeaderSize)
      return false;
    step.Offset = stored->Column().RowOffset();
    // The end of the furthest argument: an area at offset 40 needs 44 bytes plus
    // RowAreaDataOffset.
    FImageEnd = std::max(FImageEnd, int64_t(step.Offset) + RowAreaDataOffset + int64_t(sizeof(int32_t)));
  }
  return true;
}

// Relies on the offsets and FImageEnd, so PrepareImages must have returned true for these steps.
bool TWYVAggregateFold::FoldImage(const uint8_t* Image, int64_t Size) {
  // This one length test covers every area read below.
  if (Size < FImageEnd) return false;
  // Every total is computed before any is kept, as Fold computes them.
  for (size_t i = 0; i < FSteps.size(); ++i) {
    const TStep& step = FSteps[i];
    const bool null = FNulls[i] != 0;
    const int64_t total = FTotals[i];
    FNextNull[i] = 0;
    const uint8_t* area = Image + step.Offset;
    switch (step.Kind) {
      case TKind::CountRows: FNext[i] = null ? 1 : total + 1; break;
      case TKind::CountValues:
        FNext[i] = area[RowAreaNotNullOffset] == 0 ? (null ? 0 : total) : (null ? 1 : total + 1);
        break;
      case TKind::Sum: {
        if (area[RowAreaNotNullOffset] == 0) {
          FNext[i] = total;
          FNextNull[i] = null ? 1 : 0;
          break;
        }
        int32_t value = 0;
        // Copied bytewise because the area need not be aligned for an int32_t.
        std::memcpy(&value, area + RowAreaDataOffset, sizeof value);
        const __int128 sum = __int128(null ? 0 : total) + value;
        if (sum < step.Low || sum > step.High) return false;
        FNext[i] = int64_t(sum);
        break;
      }
      case TKind::Min:
      case TKind::Max: return false;
    }
  }
  // Both pairs are the fold's own and equally long, so swapping is enough; the old totals become
  // scratch that the next row overwrites.
  FTotals.swap(FNext);
  FNulls.swap(FNextNull);
  return true;
}

// A total that is still NULL writes nothing, and its item keeps what it held.
void TWYVAggregateFold::Store() {
  for (size_t i = 0; i < FSteps.size(); ++i)
    if (FNulls[i] == 0) FSteps[i].Stored->AsLargeInt(FTotals[i]);
}

void TWYVAggregateFold::Load() {
  for (size_t i = 0; i < FSteps.size(); ++i) {
    TWYVValue& stored = *FSteps[i].Stored;
    // MIN and MAX stay in their items (no total).
    const bool extreme = FSteps[i].Kind == TKind::Min || FSteps[i].Kind == TKind::Max;
    FNulls[i] = extreme || stored.Null() ? 1 : 0;
    // A NULL total is kept as 0.
    FTotals[i] = FNulls[i] != 0 ? 0 : stored.AsLargeInt();
  }
}

// For MIN and MAX only the NULL flag travels; the extreme itself stays behind in the result row's
// item.
void TWYVAggregateFold::SaveTo(int64_t* Totals, uint8_t* Nulls) const noexcept {
  std::copy(FTotals.begin(), FTotals.end(), Totals);
  std::copy(FNulls.begin(), FNulls.end(), Nulls);
}

// Prepare must have sized the totals already: the copy fills them in place and does not grow them.
void TWYVAggregateFold::LoadFrom(const int64_t* Totals, const uint8_t* Nulls) noexcept {
  std::copy(Totals, Totals + FSteps.size(), FTotals.begin());
  std::copy(Nulls, Nulls + FSteps.size(), FNulls.begin());
}

}  // namespace wyv
