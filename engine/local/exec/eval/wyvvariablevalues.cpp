// Parameters, variables, arrays and the references to them.
#include "engine/local/exec/eval/wyvvariablevalues.h"

#include <string>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {
// Gives declared parameters, variables and arrays typed storage that starts NULL, and gives the
// tokens that mention them references which look that storage up through SourceToken on each
// access. SourceValue is the common path: it binds the declaring token if it has no value yet, so
// a reference can be used before its declaration was bound. Array elements are addressed from 1
// but kept in a map from 0, and come into being when first touched. Index and value errors carry
// the declared name.
constexpr char16_t SVariableNoun[] = u"variable";
constexpr char16_t SArrayNoun[] = u"array";
}  // namespace

void AssignTokenType(TWYVValue& Value, const TWYVExprToken& Token) {
  Value.SetDataType(Token.DataType());
  Value.SetSubType(Token.SubType());
  Value.SetLength(Token.Length());
  Value.SetScale(Token.Scale());
  Value.SetCollation(Token.Collation());
}

TWYVRoutineParamValue::TWYVRoutineParamValue(int32_t CharacterSetToUse, const TWYVExprToken& Token)
    : TWYVParamValue(CharacterSetToUse) {
  AssignTokenType(*this, Token);
  SetName(Token.Name());
  // The parameter type is 1 to 4 for the four operators listed; any other operator gives 0, which
  // ParamType of a reference also answers for a source that is no parameter.
  switch (Token.TokenOperator()) {
    case toINPUT: SetParamType(1); break;
    case toOUTPUT: SetParamType(2); break;
    case toINPUTOUTPUT: SetParamType(3); break;
    case toRESULT: SetParamType(4); break;
    default: SetParamType(0); break;
  }
  SetNull(true);
}

TWYVVariableValue::TWYVVariableValue(int32_t CharacterSetToUse, const TWYVExprToken& Token)
    : TWYVContainedValue(CharacterSetToUse, true), FName(Token.Name()) {
  AssignTokenType(*this, Token);
  SetNull(true);
}

// The three overrides add only the noun and the declared name to the message. Array elements are
// of this class too, built from the array's token, so their value errors say "variable" with the
// array's name.
void TWYVVariableValue::RaiseTruncationError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SVariableNoun, FName, TruncationMessage(Value, IncludeValue));
}
void TWYVVariableValue::RaiseRangeError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SVariableNoun, FName, RangeMessage(Value, IncludeValue));
}
void TWYVVariableValue::RaiseConversionError(std::u16string_view Value, bool IncludeValue) {
  RaiseValueError(SVariableNoun, FName, ConversionMessage(Value, IncludeValue));
}

void AssignReferenceType(TWYVValue& Value, const TWYVExprToken& Token) {
  Value.SetDataType(Token.DataType());
  Value.SetSubType(Token.SubType());
  Value.SetScale(Token.Scale());
  Value.SetCollation(Token.Collation());
}

// ---- Arrays ---------------------------------------------------------------------------

TWYVArrayValues::TWYVArrayValues(int32_t CharacterSetToUse, const TWYVExprToken& Token)
    : FCharacterSet(CharacterSetToUse), FToken(Token) {}

// The index plays no part: all elements share the type and name of the array's token, which is
// kept by reference and must outlive this object.
std::unique_ptr<TWYVValue> TWYVArrayValues::CreateValue(int32_t) {
  return std::make_unique<TWYVVariableValue>(FCharacterSet, FToken);
}

void TWYVArrayValues::SetCount(int32_t Value) {
  FCount = Value < 0 ? 0 : Value;
  // Keys start at 0, so the first key to drop equals the new count: going from 5 to 3 erases keys
  // 3 and 4, the fourth and fifth elements. Growing erases nothing and creates nothing. References
  // to erased elements become invalid.
  FItems.erase(FItems.lower_bound(FCount), FItems.end());
}

// The index is not checked here; GetValue does that for callers from outside. The map's operator[]
// adds an empty slot for a new key, which is filled before it is returned. Adding further elements
// does not move existing ones, so a returned reference lasts until its element is erased.
TWYVValue& TWYVArrayValues::Element(int32_t Index) {
  std::unique_ptr<TWYVValue>& slot = FItems[Index];
  if (slot == nullptr) slot = CreateValue(Index);
  return *slot;
}

TWYVArrayValuesValue::TWYVArrayValuesValue(int32_t CharacterSetToUse, const TWYVExprToken& Token,
                                           int32_t MaximumCardinality)
    : TWYVContainedValue(CharacterSetToUse, true), FName(Token.Name()) {
  AssignTokenType(*this, Token);
  // Checked before any storage is made, so the clamp to 0 in SetCount is not reached from here. A
  // size of 0 is accepted and gives an array in which every index is out of range.
  if (MaximumCardinality < 0 || MaximumCardinality > MaxCardinality) RaiseIndexError(MaximumCardinality);
  FArrayValues = std::make_unique<TWYVArrayValues>(CharacterSetToUse, Token);
  FArrayValues->SetCount(MaximumCardinality);
  SetNull(true);
}

TWYVValue& TWYVArrayValuesValue::GetValue(int32_t Index) {
  // With a count of 5, index 5 reads key 4, while 0 and 6 raise the error.
  if (Index < 1 || Index > FArrayValues->Count()) RaiseIndexError(Index);
  return FArrayValues->Element(Index - 1);
}

// The highest key plus one is already the 1-based index. Touching only element 4 of an array of 10
// gives 4, and a read through GetValue counts as touching.
int32_t TWYVArrayValuesValue::Cardinality() const {
  return FArrayValues->Used();
}

void TWYVArrayValuesValue::Assign(TWYVValue& FromValue) {
  TWYVValue* from = &FromValue;
  // A reference is not itself an array value, so it is unwrapped first; otherwise an array passed
  // by reference would be taken for a plain value and assigned to every element.
  if (auto* reference = dynamic_cast<TWYVArrayValuesReferenceValue*>(from)) from = &reference->Array();
  if (auto* source = dynamic_cast<TWYVArrayValuesValue*>(from)) {
    if (source == this) return;
    const int32_t count = source->FArrayValues->Count();
    // The count is taken over first, so elements beyond a smaller source are freed and each key
    // copied below lies within the new count.
    FArrayValues->SetCount(count);
    for (const auto& [index, element] : source->FArrayValues->Elements()) FArrayValues->Element(index).Assign(*element);
    return;
  }
  // Element creates what is missing, so a plain value given to an array of 1000 makes all 1000
  // elements, and Cardinality then equals the count.
  for (int32_t i = 0; i < FArrayValues->Count(); ++i) FArrayValues->Element(i).Assign(FromValue);
}

void TWYVArrayValuesValue::RaiseIndexError(int64_t Index) {
  const std::u16string index = FromUtf8(std::to_string(Index));
  RaiseValueError(SArrayNoun, FName,
                  FormatPlaceholders(u"The value %s is out of the range of permissible index values", {index}));
}

// ---- References ---------------------------------------------------------------------------

TWYVTokenReferenceValue::TWYVTokenReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                                 int32_t CharacterSetToUse)
    : TWYVReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(Token) {}

TWYVValue& TWYVTokenReferenceValue::SourceValue() {
  TWYVExprToken* source = FToken.SourceToken();
  if (source == nullptr)
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"a reference without its declaration"});
  // Binding is delayed until the first access; the return relies on BindToken having given the
  // source its value.
  if (source->Value() == nullptr) FEvaluator->BindToken(*source);
  return *source->Value();
}

// Without a source token the reference keeps the type it has, and the missing declaration is
// reported only when SourceValue is called. The length is left out on purpose, since a reference
// would pass it on to its target.
void TWYVTokenReferenceValue::TakeSourceType(TWYVSourceTypeOptions Options) {
  TWYVExprToken* source = FToken.SourceToken();
  if (source == nullptr) return;
  int32_t dataType = 0;
  int32_t subType = 0;
  int32_t scale = 0;
  if (Options.FromValue) {
    // Reading the type from the value goes through SourceValue and so may bind the source; the
    // other branch reads the token alone and binds nothing.
    TWYVValue& value = SourceValue();
    dataType = value.DataType();
    subType = value.SubType();
    scale = value.Scale();
  } else {
    dataType = source->DataType();
    subType = source->SubType();
    scale = source->Scale();
  }
  const int32_t collation = Options.SourceCollation ? source->Collation() : FToken.Collation();
  // A reference's setters only store (the code page follows the collation):
  // a parameter's type taken again on every run mostly finds it unchanged.
  if (dataType == DataType() && subType == SubType() && scale == Scale() && collation == Collation()) return;
  SetDataType(dataType);
  SetSubType(subType);
  SetScale(scale);
  SetCollation(collation);
}

TWYVRoutineParamReferenceValue::TWYVRoutineParamReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse,
                                                               TWYVExprToken& Token, int32_t CharacterSetToUse)
    : TWYVTokenReferenceValue(EvaluatorToUse, Token, CharacterSetToUse) {
  // A parameter's value can have a type other than the declared one, so the type is read from the
  // value. UpdateTypeInformation must be called to follow a later change.
  TakeSourceType({.FromValue = true});
}

int32_t TWYVRoutineParamReferenceValue::ParamType() {
  auto* param = dynamic_cast<TWYVParamValue*>(&SourceValue());
  return param != nullptr ? param->ParamType() : 0;
}

void TWYVRoutineParamReferenceValue::UpdateTypeInformation() { TakeSourceType({.FromValue = true}); }

TWYVVariableReferenceValue::TWYVVariableReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse, TWYVExprToken& Token,
                                                       int32_t CharacterSetToUse, bool SourceCollation)
    : TWYVTokenReferenceValue(EvaluatorToUse, Token, CharacterSetToUse) {
  // The declared type is enough here, so creating this reference does not bind the variable.
  TakeSourceType({.SourceCollation = SourceCollation});
}

TWYVArrayValuesReferenceValue::TWYVArrayValuesReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse,
                                                             TWYVExprToken& Token, int32_t CharacterSetToUse)
    : TWYVTokenReferenceValue(EvaluatorToUse, Token, CharacterSetToUse) {
  TakeSourceType({});
}

// SourceValue binds the array if needed; the cast then guards against a source token of another
// kind.
TWYVArrayValuesValue& TWYVArrayValuesReferenceValue::Array() {
  auto* array = dynamic_cast<TWYVArrayValuesValue*>(&SourceValue());
  if (array == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"an array reference to a non-array"});
  return *array;
}

TWYVArrayElementReferenceValue::TWYVArrayElementReferenceValue(TWYVLocalExprEvaluator* EvaluatorToUse,
                                                               TWYVExprToken& Token, int32_t CharacterSetToUse)
    : TWYVTokenReferenceValue(EvaluatorToUse, Token, CharacterSetToUse) {
  TakeSourceType({});
  // The index expression sits two levels down, as the first argument of the first argument. If
  // either is missing the pointer stays null and the error comes on access, not on construction.
  if (TWYVExprToken* first = Token.OptionalArgument(0)) FIndexToken = first->OptionalArgument(0);
}

TWYVValue& TWYVArrayElementReferenceValue::GetReferencedValue() {
  if (FIndexToken == nullptr)
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"an array element without its index"});
  // Evaluated again on each access, so the target follows the index: an element reference with
  // index i moves from the second to the third element when i goes from 2 to 3.
  FEvaluator->EvaluateValueToken(*FIndexToken);
  TWYVValue& index = *FIndexToken->Value();
  auto* array = dynamic_cast<TWYVArrayValuesValue*>(&SourceValue());
  if (array == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"an array element of a non-array"});
  // A NULL index is reported as 0, a value that is outside the range of every array.
  if (index.Null()) array->RaiseIndexError(0);
  return array->GetValue(index.AsInteger());
}

}  // namespace wyv
