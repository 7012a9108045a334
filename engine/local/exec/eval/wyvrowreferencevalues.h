// Values bound to tokens that read rows: the trigger rows OLDROW and NEWROW,
// column references (the current row, a cursor's active row, a trigger
// row), select-list columns of the result row being built, row values, and
// running aggregates with their sorted sets of distinct values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/local/exec/eval/wyvvariablevalues.h"

namespace wyv {

class TWYVRowValues;

// ttROWVARIABLE (OLDROW, NEWROW): RowValues is set by the trigger runner;
// the row is read column by column, so the value itself refers to nothing.
class TWYVRowVariableValue : public TWYVReferenceValue {
 public:
  TWYVRowVariableValue(TWYVExprToken& Token, int32_t CharacterSetToUse);
  // Raises error 9999: a trigger row has no value of its own.
  TWYVValue& GetReferencedValue() override;
  TWYVRowValues* RowValues() const noexcept { return FRowValues; }
  void SetRowValues(TWYVRowValues* Value) noexcept { FRowValues = Value; }

 private:
  TWYVRowValues* FRowValues = nullptr;
};

// ttCOLUMNREF, ttLINKEDCOLUMNREF, ttROWCOLUMNREF.
class TWYVColumnReferenceValue : public TWYVTokenReferenceValue {
 public:
  TWYVColumnReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token, int32_t CharacterSetToUse);
  // The current row's item Position when the context has one (a plain
  // column reference); the active row of the source table reference's
  // cursor; a trigger row's item (error 1011 naming the row and the
  // operation when the row is not set). Error 9999 for any other token.
  TWYVValue& GetReferencedValue() override;
  // For a plain or linked column reference: the row values whose item
  // Position GetReferencedValue answers (the current row's, else the
  // active row's of the source table reference; null when it has none).
  // Null for any other token. Error 9999 for a linked column without its
  // table.
  TWYVValues* ColumnRowValues();
  // The reference's token (its kind, source table and Position).
  TWYVExprToken& ColumnToken() const noexcept { return FToken; }
  // "The row value cannot be referenced in an INSERT/UPDATE/DELETE/All
  // operation" for the row Name.
  [[noreturn]] virtual void RaiseRowReferenceError(std::u16string_view Name);
};

// ttSELECTCOLUMNREF: item (source Position + 1) of the result row.
class TWYVSelectColumnReferenceValue : public TWYVTokenReferenceValue {
 public:
  TWYVSelectColumnReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                 int32_t CharacterSetToUse);
  TWYVValue& GetReferencedValue() override;
};

// ttROWVALUE: the token's arguments are the members.
class TWYVRowValueValue : public TWYVContainedValue {
 public:
  TWYVRowValueValue(int32_t CharacterSetToUse, TWYVExprToken& Token);
  // Any member NULL.
  bool GetAnyNull() override;
  // Clears every member that is not a constant.
  void Clear() override;
  // From a row value member by member; from anything else nothing.
  void Assign(TWYVValue& FromValue) override;
  // Against a row value: the first non-zero comparison of the members in
  // order (0 when all are equal); against anything else, and without
  // members, -1.
  int32_t Compare(TWYVValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                  int32_t CompareCollation) override;

 private:
  TWYVExprToken& FToken;
};

// The distinct values of one aggregate in one result row, kept sorted under
// each stored value's collation.
class TWYVAggregateValues {
 public:
  explicit TWYVAggregateValues(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}
  // Inserts a copy of ValueToAdd in order unless Distinct and present;
  // True when the value was not present before.
  bool AddValue(TWYVValue& ValueToAdd, bool Distinct);
  // The AsString texts in sorted order joined by Delimiter.
  std::u16string GetValuesAsString(std::u16string_view Delimiter);
  // Frees the values and forgets a pending text.
  void FreeValues() {
    FValues.clear();
    FTextPending = false;
  }
  int32_t NumValues() const noexcept { return int32_t(FValues.size()); }
  TWYVValue& Value(int32_t Index) const { return *FValues[size_t(Index)]; }

  // An ordered list keeps only its set while rows arrive: the joined text
  // is owed (with Delimiter) until the aggregate's value is read.
  bool TextPending() const noexcept { return FTextPending; }
  const std::u16string& PendingDelimiter() const noexcept { return FPendingDelimiter; }
  void SetTextPending(std::u16string_view Delimiter) {
    FTextPending = true;
    if (FPendingDelimiter != Delimiter) FPendingDelimiter.assign(Delimiter);
  }
  void ClearTextPending() noexcept { FTextPending = false; }

 private:
  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TWYVContainedValue>> FValues;
  bool FTextPending = false;
  std::u16string FPendingDelimiter;
};

// ttFUNCREF of AVG, COUNT, LIST, MAX, MIN, STDDEV, SUM, SUMSQUARE: item
// (upper token's Position + 1) of the result row, with one set of distinct
// values per result row.
//
// LIST ORDERED keeps its sorted set while the rows of a group arrive and
// writes the joined text once, when the value is read through this
// reference (or CompleteText is called): building the text after every row
// would cost the square of the group's size. Until then the item holds an
// empty text, so that the group is known to have started.
class TWYVAggregateFunctionReferenceValue : public TWYVTokenReferenceValue {
 public:
  TWYVAggregateFunctionReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                      int32_t CharacterSetToUse);
  // The result row's item, with an owed list text written first.
  TWYVValue& GetReferencedValue() override;
  // The result row's item as it is stored (what the aggregate steps update).
  TWYVValue& StoredValue();
  // Adds to the current result row's set, emptying it first when the
  // aggregate's value is NULL (a group that starts again).
  bool AddValue(TWYVValue& ValueToAdd, bool Distinct);
  std::u16string GetValuesAsString(std::u16string_view Delimiter);
  // The current result row's list text is owed: it is made from the set,
  // joined with Delimiter, when the value is next read.
  void SetTextPending(std::u16string_view Delimiter);
  // Writes the current result row's owed list text into its item now.
  void CompleteText();

 private:
  TWYVAggregateValues& RowSet();
  std::map<int64_t, std::unique_ptr<TWYVAggregateValues>> FRowValues;
  // The last set looked up and its key (most rows of a scan hit the same
  // group as the row before, or a group already seen).
  int64_t FLastKey = 0;
  TWYVAggregateValues* FLastSet = nullptr;
};

}  // namespace wyv
