/*
 * Keeps an IN list as references to the element values, together with snapshots of the parameters
 * that supplied some of them. Building runs in order: ClearValues, AddValue and AddParameter for
 * the elements, then SortValues; FindValue relies on that order. ParametersChanged compares the
 * snapshots with the live tokens to tell whether the list must be built again.
 */
#include "engine/local/exec/eval/wyvinvalue.h"

#include "engine/sql/wyvexprtoken.h"

namespace wyv {

TWYVInContainedValue::TWYVInContainedValue(int32_t CharacterSetToUse, TWYVExprToken& Token)
    : TWYVContainedValue(CharacterSetToUse), FToken(&Token), FValues(std::make_unique<TWYVInValues>(CharacterSetToUse)) {
  // The first argument is the tested value, so IN with four arguments reserves room for three.
  if (Token.NumArguments() > 1) FValues->SetCapacity(Token.NumArguments() - 1);
}

TWYVInContainedValue::~TWYVInContainedValue() = default;

int32_t TWYVInContainedValue::ListCollation() const {
  const TWYVExprToken* tested = FToken->OptionalArgument(0);
  return tested == nullptr ? 0 : tested->Collation();
}

void TWYVInContainedValue::AddValue(TWYVValue& ValueToAdd) { FValues->Add(&ValueToAdd); }

void TWYVInContainedValue::SortValues() { FValues->Sort(ListCollation()); }

bool TWYVInContainedValue::FindValue(TWYVValue& Value) {
  int32_t index = 0;
  return FValues->FindValue(Value, ListCollation(), index) == 0;
}

void TWYVInContainedValue::ClearValues() {
  FValues->DeleteAll();
  FParameters.clear();
}

void TWYVInContainedValue::AddParameter(TWYVExprToken& Parameter) {
  TWYVValue* source = Parameter.Value();
  if (source == nullptr) return;
  auto copy = std::make_unique<TWYVContainedValue>(FCharacterSet);
  copy->SetRaiseTruncationErrors(false);
  copy->SetDataType(source->DataType());
  copy->SetSubType(source->SubType());
  copy->SetLength(source->GetLength());
  copy->SetScale(source->Scale());
  copy->SetCollation(source->Collation());
  copy->Assign(*source);
  FParameters.push_back(TParameterCopy{&Parameter, source, std::move(copy)});
}

bool TWYVInContainedValue::ParametersChanged() {
  for (TParameterCopy& p : FParameters) {
    TWYVValue* current = p.Token->Value();
    // Source is only compared as an address, never read through. It is never nil, so a token that
    // has lost its value returns here before current is used.
    if (current != p.Source || current->DataType() != p.Copy->DataType()) return true;
    if (current->GetNull() != p.Copy->GetNull()) return true;
    if (!current->GetNull() && p.Copy->Compare(*current, 0, false, 0) != 0) return true;
  }
  return false;
}

int64_t TWYVInContainedValue::GetMemorySize() {
  // Counts the list's pointers only, since the values belong to the element tokens.
  int64_t size = TWYVContainedValue::GetMemorySize() + int64_t(FValues->Capacity()) * int64_t(sizeof(void*));
  for (TParameterCopy& p : FParameters) size += p.Copy->GetMemorySize();
  return size;
}

}  // namespace wyv
