// TWYVContainedValue: a typed value that keeps its data in a memory stream of
// its own, laid out like the field of a row image (always from position 0):
//   VarChar     Int32 character count, then the characters (UTF-16LE in a
//               Unicode value, 8-bit through the system ANSI code page in an
//               ANSI value)
//   Char, GUID  exactly Length characters (blank-padded)
//   VarByte     Int32 byte count, then the bytes
//   Byte, GUID  exactly Length bytes
//   BLOB, CLOB  the whole stream (a CLOB's characters without a count)
//   numbers     Boolean 1 byte, SmallInt Int16, Integer/Date/Time/year-month
//               Int32, BigInt/Timestamp/day-time Int64, Float double,
//               Decimal Int64 (value x 10,000)
// Bytes beyond the data (left from a longer earlier value) are not part of
// it; a count read from the stream never reaches past its end.
// Serves for parameters, keys, bookmarks, expression results, variables and
// casts.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/values/wyvvalue.h"

namespace wyv {

class TWYVContainedValue : public TWYVValue {
 public:
  explicit TWYVContainedValue(int32_t CharacterSetToUse);
  ~TWYVContainedValue() override;

  // Whether text and bytes are limited to the defined length; false here,
  // true for parameter and cast values. Fixed at construction (a subclass
  // passes its answer to the protected constructor).
  virtual bool GetDefaultUseDefinedLength() const { return false; }

  // FLength when the defined length is in use, else 0.
  int32_t DefinedLength() const noexcept { return FUseDefinedLength ? FLength : 0; }
  bool RaiseTruncationErrors() const noexcept { return FRaiseTruncationErrors; }
  void SetRaiseTruncationErrors(bool Value) noexcept { FRaiseTruncationErrors = Value; }
  // The raw stream (the data as laid out above).
  TWYVMemoryStream& RawStream() noexcept { return *FRawStream; }

  // ---- TWYVValue ------------------------------------------------------------------
  void SetDataType(int32_t Value) override;
  void SetSubType(int32_t Value) override;
  void SetScale(int32_t Value) override;
  // The code page of a contained value stays 0 (the system ANSI code page).
  void SetCollation(int32_t Value) override;

  bool GetNull() override { return FNull; }
  void SetNullFlag(bool Value) override { FNull = Value; }

  int32_t GetSize() override;
  void SetSize(int32_t Value) override;
  int32_t GetLength() override;
  void SetLength(int32_t Value) override;

  TWYVMemoryStream* GetBlobStream() override { return FRawStream.get(); }
  std::u16string GetStringValue() override;
  std::string GetAnsiStringValue() override;
  std::u16string GetUnicodeStringValue() override { return GetStringValue(); }
  const char* GetAnsiStringBuffer(int32_t& Count) override;
  const char16_t* GetUnicodeStringBuffer(int32_t& Count) override;
  TWYVBytes GetBytesValue() override;
  const uint8_t* GetBytesBuffer(int32_t& Length) override;
  bool GetBooleanValue() override;
  int16_t GetSmallIntValue() override;
  int32_t GetIntegerValue() override;
  int64_t GetLargeIntValue() override;
  Currency GetCurrencyValue() override;
  double GetDoubleValue() override;

  void SetStringValue(std::u16string_view Value) override { SetUnicodeStringValue(Value); }
  void SetAnsiStringValue(std::string_view Value) override;
  void SetUnicodeStringValue(std::u16string_view Value) override;
  void SetBytesValue(std::span<const uint8_t> Value) override;
  void SetBlobStream(TWYVStream* Source, int32_t Size) override;
  void SetBooleanValue(bool Value) override;
  void SetSmallIntValue(int16_t Value) override;
  void SetIntegerValue(int32_t Value) override;
  void SetLargeIntValue(int64_t Value) override;
  void SetCurrencyValue(Currency Value) override;
  void SetDoubleValue(double Value) override;

  // The NULL flag and the raw stream (the data as laid out above).
  bool GetDirectAccess(TWYVDirectAccess& Access) override;

  int64_t GetMemorySize() override;

 protected:
  TWYVContainedValue(int32_t CharacterSetToUse, bool UseDefinedLength);

  // 2 in a Unicode value, else 1.
  int32_t CharSize() const noexcept { return FCharacterSet == csUnicodeValue ? 2 : 1; }
  // The stored count of a VarChar or VarByte, within what the stream holds.
  int32_t StoredCount();
  // The first stored character and the count, in the value's own width.
  const uint8_t* TextUnits(int32_t& Count);
  // Writes Units characters of the value's width; Trimmed is the count
  // without trailing blanks; Wide gives the text for a truncation message.
  template <typename WideText>
  void WriteTextUnits(const void* Data, int32_t Units, int32_t Trimmed, WideText Wide);
  void EnsureRawSize(int32_t Size);
  // Applies type attributes read from a stream, through the setters in the
  // order DataType, SubType, Length, Scale, Collation, but never grows the
  // raw stream for them: the data that follows (if any) sizes it, so a
  // defined length costs memory only when its bytes arrive. Readers
  // already clamp to what the raw stream holds.
  void ApplyStreamTypeAttributes(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
                                 int32_t Collation);
  // Resizes the raw stream to what the type attributes need.
  void ResizeForType();
  template <typename T>
  T ReadNumber();
  template <typename T>
  void WriteNumber(T Value);

  static constexpr int32_t csUnicodeValue = 1;

  bool FNull = true;
  bool FUseDefinedLength = false;
  bool FSizeOnData = false;  // set while ApplyStreamTypeAttributes runs
  int32_t FLength = 0;
  bool FRaiseTruncationErrors = true;
  std::unique_ptr<TWYVMemoryStream> FRawStream;
};

}  // namespace wyv
