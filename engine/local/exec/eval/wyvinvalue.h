// The value container of an IN predicate whose list holds only constants and
// dynamic parameters: the list's values are gathered once, sorted under the
// collation of the tested value and then searched by bisection on every
// evaluation. The container itself holds the predicate's Boolean result.
//
// The list refers to the element tokens' own value containers and never frees
// them. It remembers the dynamic parameters it was built from (the value
// object and a copy of its value), so that the evaluator can rebuild the list
// when a parameter has changed since.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvvalues.h"

namespace wyv {

class TWYVExprToken;

// A value list that only refers to values owned elsewhere.
class TWYVInValues : public TWYVValues {
 public:
  explicit TWYVInValues(int32_t CharacterSetToUse) : TWYVValues(CharacterSetToUse, false) {}
  // False: the values belong to the element tokens.
  bool GetDefaultOwnsValues() const override { return false; }
};

class TWYVInContainedValue : public TWYVContainedValue {
 public:
  // Token is the IN token (its first argument is the tested value); the list
  // gets room for its elements.
  TWYVInContainedValue(int32_t CharacterSetToUse, TWYVExprToken& Token);
  ~TWYVInContainedValue() override;

  TWYVExprToken& Token() const noexcept { return *FToken; }
  // The number of values in the list.
  int32_t NumValues() const noexcept { return FValues->Count(); }
  // Appends a reference to ValueToAdd (not a copy).
  void AddValue(TWYVValue& ValueToAdd);
  // Sorts the list under the collation of the tested value's token.
  void SortValues();
  // True when the sorted list holds a value equal to Value (bisection under
  // the same collation).
  bool FindValue(TWYVValue& Value);

  // Forgets the list and the parameters it was built from.
  void ClearValues();
  // Records that the list was built with Parameter's current value.
  void AddParameter(TWYVExprToken& Parameter);
  // True when a recorded parameter's token holds another value object, or
  // its value differs from the one recorded (NULL state included).
  bool ParametersChanged();

  int64_t GetMemorySize() override;

 private:
  struct TParameterCopy {
    TWYVExprToken* Token;
    TWYVValue* Source;
    std::unique_ptr<TWYVContainedValue> Copy;
  };

  int32_t ListCollation() const;

  TWYVExprToken* FToken;
  std::unique_ptr<TWYVInValues> FValues;
  std::vector<TParameterCopy> FParameters;
};

}  // namespace wyv
