// TWYVReferenceValue: a typed value that keeps no data. NULL, size, length and
// every raw read and write go to the value that GetReferencedValue names (it
// may name a different object on each call, for example the column of the
// current row); the type attributes, the raise operations, Clear, Assign,
// Compare, the stream forms and all conversions are those of TWYVValue acting
// on the reference itself, so its own type decides every conversion.
// A descendant sets DataType, SubType, Scale and Collation to those of the
// values it will refer to, and accesses it only while the target exists.
#pragma once

#include "engine/foundation/values/wyvvalue.h"

namespace wyv {

class TWYVReferenceValue : public TWYVValue {
 public:
  explicit TWYVReferenceValue(int32_t CharacterSetToUse) : TWYVValue(CharacterSetToUse) {}

  // The value that every access goes to.
  virtual TWYVValue& GetReferencedValue() = 0;

  bool GetNull() override { return GetReferencedValue().GetNull(); }
  void SetNullFlag(bool Value) override { GetReferencedValue().SetNullFlag(Value); }
  int32_t GetSize() override { return GetReferencedValue().GetSize(); }
  void SetSize(int32_t Value) override { GetReferencedValue().SetSize(Value); }
  int32_t GetLength() override { return GetReferencedValue().GetLength(); }
  void SetLength(int32_t Value) override { GetReferencedValue().SetLength(Value); }

  TWYVMemoryStream* GetBlobStream() override { return GetReferencedValue().GetBlobStream(); }
  std::u16string GetStringValue() override { return GetReferencedValue().GetStringValue(); }
  std::string GetAnsiStringValue() override { return GetReferencedValue().GetAnsiStringValue(); }
  std::u16string GetUnicodeStringValue() override { return GetReferencedValue().GetUnicodeStringValue(); }
  const char* GetAnsiStringBuffer(int32_t& Count) override { return GetReferencedValue().GetAnsiStringBuffer(Count); }
  const char16_t* GetUnicodeStringBuffer(int32_t& Count) override {
    return GetReferencedValue().GetUnicodeStringBuffer(Count);
  }
  TWYVBytes GetBytesValue() override { return GetReferencedValue().GetBytesValue(); }
  const uint8_t* GetBytesBuffer(int32_t& Length) override { return GetReferencedValue().GetBytesBuffer(Length); }
  bool GetBooleanValue() override { return GetReferencedValue().GetBooleanValue(); }
  int16_t GetSmallIntValue() override { return GetReferencedValue().GetSmallIntValue(); }
  int32_t GetIntegerValue() override { return GetReferencedValue().GetIntegerValue(); }
  int64_t GetLargeIntValue() override { return GetReferencedValue().GetLargeIntValue(); }
  Currency GetCurrencyValue() override { return GetReferencedValue().GetCurrencyValue(); }
  double GetDoubleValue() override { return GetReferencedValue().GetDoubleValue(); }

  void SetStringValue(std::u16string_view Value) override { GetReferencedValue().SetStringValue(Value); }
  void SetAnsiStringValue(std::string_view Value) override { GetReferencedValue().SetAnsiStringValue(Value); }
  void SetUnicodeStringValue(std::u16string_view Value) override { GetReferencedValue().SetUnicodeStringValue(Value); }
  void SetBytesValue(std::span<const uint8_t> Value) override { GetReferencedValue().SetBytesValue(Value); }
  void SetBlobStream(TWYVStream* Source, int32_t Size) override { GetReferencedValue().SetBlobStream(Source, Size); }
  void SetBooleanValue(bool Value) override { GetReferencedValue().SetBooleanValue(Value); }
  void SetSmallIntValue(int16_t Value) override { GetReferencedValue().SetSmallIntValue(Value); }
  void SetIntegerValue(int32_t Value) override { GetReferencedValue().SetIntegerValue(Value); }
  void SetLargeIntValue(int64_t Value) override { GetReferencedValue().SetLargeIntValue(Value); }
  void SetCurrencyValue(Currency Value) override { GetReferencedValue().SetCurrencyValue(Value); }
  void SetDoubleValue(double Value) override { GetReferencedValue().SetDoubleValue(Value); }
};

}  // namespace wyv
