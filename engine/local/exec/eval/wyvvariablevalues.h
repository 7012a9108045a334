// The storage of procedural code and the references to it, bound to tokens
// by the local evaluator: routine and dynamic parameters, variables, arrays
// (1-based, elements created on first use) and the references that forward
// every read and write to the value of the declaring token (SourceToken).
// No class here frees a token or a referenced value; a value is freed by
// the token that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <map>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvvalues.h"

namespace wyv {

class TWYVExprToken;
class TWYVLocalExprEvaluator;

// Copies DataType, SubType, Length, Scale and Collation of the token.
void AssignTokenType(TWYVValue& Value, const TWYVExprToken& Token);
// The same without the length, which a reference would pass on to its target.
void AssignReferenceType(TWYVValue& Value, const TWYVExprToken& Token);

// A routine parameter (ttPARAM) or dynamic parameter (ttDYNPARAM): own
// storage named for the token, its direction from the token's operator.
class TWYVRoutineParamValue : public TWYVParamValue {
 public:
  TWYVRoutineParamValue(int32_t CharacterSetToUse, const TWYVExprToken& Token);
};
class TWYVDynamicParamValue : public TWYVRoutineParamValue {
 public:
  using TWYVRoutineParamValue::TWYVRoutineParamValue;
};

// A declared variable or an array element: own storage that enforces its
// defined length; its errors name "variable" (or "array" for an element)
// and the declared name.
class TWYVVariableValue : public TWYVContainedValue {
 public:
  TWYVVariableValue(int32_t CharacterSetToUse, const TWYVExprToken& Token);
  bool GetDefaultUseDefinedLength() const override { return true; }
  [[noreturn]] void RaiseTruncationError(std::u16string_view Value, bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(std::u16string_view Value, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(std::u16string_view Value, bool IncludeValue) override;

 private:
  std::u16string FName;
};

// The elements of one array: Count is the declared maximum; elements are
// kept by index as they are used, so a large declared size costs nothing.
class TWYVArrayValues {
 public:
  TWYVArrayValues(int32_t CharacterSetToUse, const TWYVExprToken& Token);
  // A new element: a variable value of the array token's type.
  std::unique_ptr<TWYVValue> CreateValue(int32_t Index);
  int32_t Count() const noexcept { return FCount; }
  // One past the highest index in use, 0 when none is.
  int32_t Used() const noexcept { return FItems.empty() ? 0 : FItems.rbegin()->first + 1; }
  // Sets the count; elements beyond a smaller count are freed.
  void SetCount(int32_t Value);
  // The element at the 0-based Index (< Count), created when missing.
  TWYVValue& Element(int32_t Index);
  // The element at the 0-based Index, or nil when it was never used.
  TWYVValue* Existing(int32_t Index) const {
    auto found = FItems.find(Index);
    return found != FItems.end() ? found->second.get() : nullptr;
  }
  // The elements in use by index.
  const std::map<int32_t, std::unique_ptr<TWYVValue>>& Elements() const noexcept { return FItems; }

 private:
  int32_t FCharacterSet;
  const TWYVExprToken& FToken;
  int32_t FCount = 0;
  std::map<int32_t, std::unique_ptr<TWYVValue>> FItems;
};

// A declared array (ttARRAY). Its maximum cardinality is the ARRAY size of
// its declaration, evaluated before the array is bound.
class TWYVArrayValuesValue : public TWYVContainedValue {
 public:
  // The largest declared size accepted: elements are made as they are
  // used, but assigning a plain value to an array fills every element.
  static constexpr int32_t MaxCardinality = 1 << 20;
  // MaximumCardinality below 0 raises the index error.
  TWYVArrayValuesValue(int32_t CharacterSetToUse, const TWYVExprToken& Token, int32_t MaximumCardinality);
  bool GetDefaultUseDefinedLength() const override { return true; }
  // From an array: the count becomes the source's and each element the
  // source has is assigned; from any other value every element receives it.
  void Assign(TWYVValue& FromValue) override;
  // The element at the 1-based Index (created on first use); any index
  // outside 1..count raises the index error.
  TWYVValue& GetValue(int32_t Index);
  // The highest index whose element exists, 0 when none does.
  int32_t Cardinality() const;
  int32_t Count() const { return FArrayValues->Count(); }
  [[noreturn]] virtual void RaiseIndexError(int64_t Index);

 private:
  std::u16string FName;
  std::unique_ptr<TWYVArrayValues> FArrayValues;
};

// Where a token reference takes its type attributes from.
struct TWYVSourceTypeOptions {
  bool FromValue = false;        // data type, subtype and scale of the source's value, not of the source token
  bool SourceCollation = false;  // the collation of the source token, not of the reference's own token
};

// The common base of references that keep their evaluator and token.
class TWYVTokenReferenceValue : public TWYVReferenceValue {
 public:
  TWYVTokenReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token, int32_t CharacterSetToUse);

 protected:
  // The value of the source token, bound when it has none yet.
  TWYVValue& SourceValue();
  // Type attributes: data type, subtype and scale of the source token (or
  // of its value when FromValue), collation of this token (or of the source
  // token when SourceCollation).
  void TakeSourceType(TWYVSourceTypeOptions Options);

  TWYVLocalExprEvaluator* FEvaluator;
  TWYVExprToken& FToken;
};

// ttPARAMREF, ttDYNPARAMREF.
class TWYVRoutineParamReferenceValue : public TWYVTokenReferenceValue {
 public:
  TWYVRoutineParamReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                 int32_t CharacterSetToUse);
  TWYVValue& GetReferencedValue() override { return SourceValue(); }
  int32_t ParamType();
  // Copies data type, subtype and scale from the referenced value again.
  void UpdateTypeInformation();
};
using TWYVDynamicParamReferenceValue = TWYVRoutineParamReferenceValue;

// ttVARIABLEREF, ttCURSORREF, ttSTATEMENTREF: the source token's value.
class TWYVVariableReferenceValue : public TWYVTokenReferenceValue {
 public:
  TWYVVariableReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                             int32_t CharacterSetToUse, bool SourceCollation = false);
  TWYVValue& GetReferencedValue() override { return SourceValue(); }
};

// ttARRAYREF: the whole array.
class TWYVArrayValuesReferenceValue : public TWYVTokenReferenceValue {
 public:
  TWYVArrayValuesReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                int32_t CharacterSetToUse);
  TWYVValue& GetReferencedValue() override { return SourceValue(); }
  // The referenced array (error 9999 when the source is not an array).
  TWYVArrayValuesValue& Array();
  int32_t Cardinality() { return Array().Cardinality(); }
  // Assigns into the array itself (element-wise).
  void Assign(TWYVValue& FromValue) override { Array().Assign(FromValue); }
};

// ttARRAYELEMENTREF: on each access the index expression is evaluated and
// the element at that index is the target.
class TWYVArrayElementReferenceValue : public TWYVTokenReferenceValue {
 public:
  TWYVArrayElementReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                 int32_t CharacterSetToUse);
  TWYVValue& GetReferencedValue() override;

 private:
  TWYVExprToken* FIndexToken = nullptr;
};

}  // namespace wyv
