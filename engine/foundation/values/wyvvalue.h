// TWYVValue: the engine's one abstraction of a typed SQL value (a parameter,
// a column of a row, a variable, a key part, an expression result). It
// carries the type attributes and converts between its own data type and the
// requested one (the As... getters and setters); how the data and the NULL
// flag are stored is left to descendants, which implement the raw readers and
// writers. The contained value (wyvcontainedvalue.h) keeps its own data, the
// reference value (wyvreferencevalue.h) forwards every access, and row,
// cursor and evaluator values of later layers read and write buffers.
//
// Rules every descendant and caller relies on:
// - A raw reader or writer is only called for the types it belongs to.
// - Every typed setter clears the NULL flag before converting; a setter that
//   fails puts the NULL flag back as it was (the data is unchanged).
// - Getters never look at the NULL flag (callers test Null() first); only
//   AsVariant handles NULL itself.
// - All conversion failures are error 1011, worded by the three virtual
//   raise operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvvariant.h"

namespace wyv {

class TWYVStream;
class TWYVMemoryStream;
class TWYVParamValue;

using TWYVBytes = TBytes;

class TWYVValue {
 public:
  explicit TWYVValue(int32_t CharacterSetToUse);
  TWYVValue(const TWYVValue&) = delete;
  TWYVValue& operator=(const TWYVValue&) = delete;
  virtual ~TWYVValue();

  // This value as a parameter, nullptr unless it is one (a virtual call
  // where a dynamic_cast would search the class hierarchy of every bound
  // parameter).
  virtual TWYVParamValue* AsParamValue() noexcept { return nullptr; }
  // SetNull(true), as a new row's values are made NULL; row values that
  // keep their data in a row buffer clear it there directly.
  virtual void InitializeNull() { SetNull(true); }

  // ---- Raise operations (error 1011) ----------------------------------------
  // IncludeValue true: "An error occurred with the value <current AsString>
  // (<long inner message naming Value>)"; false: "... the value <Value>
  // (<short inner message>)". Descendants give their own noun and name.
  [[noreturn]] virtual void RaiseTruncationError(std::u16string_view Value, bool IncludeValue);
  [[noreturn]] virtual void RaiseRangeError(std::u16string_view Value, bool IncludeValue);
  [[noreturn]] virtual void RaiseConversionError(std::u16string_view Value, bool IncludeValue);

  // ---- Type attributes ---------------------------------------------------------
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  int32_t DataType() const noexcept { return FDataType; }
  int32_t SubType() const noexcept { return FSubType; }
  int32_t Scale() const noexcept { return FScale; }
  int32_t Collation() const noexcept { return FCollation; }
  int32_t CodePage() const noexcept { return FCodePage; }
  // Store the number unchanged here; SetCollation also sets the code page to
  // the ANSI code page of the collation's locale.
  virtual void SetDataType(int32_t Value);
  virtual void SetSubType(int32_t Value);
  virtual void SetScale(int32_t Value);
  virtual void SetCollation(int32_t Value);

  // ---- NULL ---------------------------------------------------------------------
  virtual bool GetNull() = 0;
  // Stores the flag without touching the data.
  virtual void SetNullFlag(bool Value) = 0;
  // Whether any of the held values is NULL (one value here).
  virtual bool GetAnyNull() { return GetNull(); }
  bool Null() { return GetNull(); }
  bool AnyNull() { return GetAnyNull(); }
  // Nothing when unchanged; NULL first clears the data to the type's zero.
  void SetNull(bool Value);

  // ---- Size and length ---------------------------------------------------------
  // Size: bytes of the stored data; Length: characters or bytes.
  virtual int32_t GetSize() = 0;
  virtual void SetSize(int32_t Value) = 0;
  virtual int32_t GetLength() = 0;
  virtual void SetLength(int32_t Value) = 0;

  // ---- Raw readers --------------------------------------------------------------
  // The large object's stream (owned by the descendant).
  virtual TWYVMemoryStream* GetBlobStream() = 0;
  virtual std::u16string GetStringValue() = 0;
  virtual std::string GetAnsiStringValue() = 0;
  virtual std::u16string GetUnicodeStringValue() = 0;
  // In place: the first character and the count in characters; nullptr and 0
  // when the text is not stored in that width.
  virtual const char* GetAnsiStringBuffer(int32_t& Count) = 0;
  virtual const char16_t* GetUnicodeStringBuffer(int32_t& Count) = 0;
  virtual TWYVBytes GetBytesValue() = 0;
  virtual const uint8_t* GetBytesBuffer(int32_t& Length) = 0;
  virtual bool GetBooleanValue() = 0;
  virtual int16_t GetSmallIntValue() = 0;
  // Also dates, times and year-month intervals.
  virtual int32_t GetIntegerValue() = 0;
  // Also timestamps and day-time intervals.
  virtual int64_t GetLargeIntValue() = 0;
  virtual Currency GetCurrencyValue() = 0;
  virtual double GetDoubleValue() = 0;

  // ---- Raw writers --------------------------------------------------------------
  virtual void SetStringValue(std::u16string_view Value) = 0;
  virtual void SetAnsiStringValue(std::string_view Value) = 0;
  virtual void SetUnicodeStringValue(std::u16string_view Value) = 0;
  virtual void SetBytesValue(std::span<const uint8_t> Value) = 0;
  // Size bytes from Source's position (Source absent: the stream is only
  // sized). Size 0 with a Source: the whole of Source from its start.
  virtual void SetBlobStream(TWYVStream* Source, int32_t Size) = 0;
  virtual void SetBooleanValue(bool Value) = 0;
  virtual void SetSmallIntValue(int16_t Value) = 0;
  virtual void SetIntegerValue(int32_t Value) = 0;
  virtual void SetLargeIntValue(int64_t Value) = 0;
  virtual void SetCurrencyValue(Currency Value) = 0;
  virtual void SetDoubleValue(double Value) = 0;

  // ---- Direct access (hot loops) -------------------------------------------------
  // Where the value keeps its NULL flag and its data when a caller may reach
  // them without the raw readers and writers: Null the flag, Stream the data
  // laid out as a contained value lays it out (wyvcontainedvalue.h), from
  // offset 0. Both stay valid for the value's lifetime; the layout follows
  // the type attributes and the stream's size, which a caller checks again
  // before each access. Writing through them is a raw write of the value's
  // own type: only fixed-width numbers may be written so. False (the
  // default, and for any descendant whose readers or writers do more than
  // that): the raw readers and writers are the only way.
  struct TWYVDirectAccess {
    bool* Null = nullptr;
    TWYVMemoryStream* Stream = nullptr;
  };
  virtual bool GetDirectAccess(TWYVDirectAccess& Access);

  // The object's size plus its work texts; descendants add their storage.
  virtual int64_t GetMemorySize();
  int64_t MemorySize() { return GetMemorySize(); }

  // ---- Non-conversion operations (wyvvaluecompare.cpp, wyvvaluestream.cpp) --
  // The data becomes the type's zero; the NULL flag is not touched.
  virtual void Clear();
  // Copies NULL state and data (converting across types). On failure the
  // NULL flag is as it was before. A source of the same fixed-width type
  // (Boolean, SmallInt, Integer, BigInt, Float, Decimal, Date, Time,
  // Timestamp) is copied as its raw number, Decimal rounded to this scale.
  virtual void Assign(TWYVValue& FromValue);
  // -1, 0 or 1. NULL orders first; NaN orders after every other float.
  virtual int32_t Compare(TWYVValue& ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                          int32_t CompareCollation);
  // Null flag, then the data by type; no type information.
  virtual void Save(TWYVMemoryStream& Stream);
  // The reverse of Save into a value of the same type. A count beyond the
  // bytes that remain or data cut short raises error 600.
  virtual void Load(TWYVMemoryStream& Stream);
  // The fixed field-buffer form; true when not NULL. Nothing is written
  // when Buffer is absent or the value is NULL.
  virtual bool SaveRaw(void* Buffer, bool VCLFormat);
  // An absent Buffer makes the value NULL. BufferSize (bytes, -1: unknown)
  // bounds the search for a text's terminating zero.
  virtual void LoadRaw(const void* Buffer, bool VCLFormat, int32_t BufferSize = -1);

  // ---- Conversions (wyvvalue.cpp) -----------------------------------------------
  std::u16string AsString();
  void AsString(std::u16string_view Value);
  std::string AsAnsiString();
  void AsAnsiString(std::string_view Value);
  std::u16string AsUnicodeString();
  void AsUnicodeString(std::u16string_view Value);
  TWYVBytes AsBytes();
  void AsBytes(std::span<const uint8_t> Value);
  TWYVMemoryStream* AsBlob();
  void AsBlob(TWYVStream& Value);
  bool AsBoolean();
  void AsBoolean(bool Value);
  int16_t AsSmallInt();
  void AsSmallInt(int16_t Value);
  int32_t AsInteger();
  void AsInteger(int32_t Value);
  int64_t AsLargeInt();
  void AsLargeInt(int64_t Value);
  Currency AsCurrency();
  void AsCurrency(Currency Value);
  double AsDouble();
  void AsDouble(double Value);
  int32_t AsDate();
  void AsDate(int32_t Value);
  int32_t AsTime();
  void AsTime(int32_t Value);
  int64_t AsTimeStamp();
  void AsTimeStamp(int64_t Value);
  double AsDateTime();
  void AsDateTime(double Value);
  int32_t AsYearMonthInterval();
  void AsYearMonthInterval(int32_t Value);
  int64_t AsDayTimeInterval();
  void AsDayTimeInterval(int64_t Value);
  Variant AsVariant();
  void AsVariant(const Variant& Value);

  int32_t GetYearMonthInterval(int32_t YearMonthIntervalType);
  int64_t GetDayTimeInterval(int32_t DayTimeIntervalType);
  void SetYearMonthInterval(int32_t Value, int32_t YearMonthIntervalType);
  void SetDayTimeInterval(int64_t Value, int32_t DayTimeIntervalType);

 protected:
  // Character and CLOB values: their text converts alike.
  bool IsTextType() const noexcept;
  // A Byte value whose Length is Width: read and written as raw numbers.
  bool IsRawOfWidth(int32_t Width);
  // The stored bytes of a raw value of Width bytes (Width <= 8), zero-padded.
  void ReadRaw(void* Dest, int32_t Width);
  void WriteRaw(const void* Source, int32_t Width);
  // The branches the typed getters share: the value's text read by Parse, or
  // the raw image of a Byte value of exactly sizeof(T) bytes. False when the
  // value is neither, or its text does not parse.
  template <typename T, typename ParseFn>
  bool GetFromTextOrBytes(ParseFn Parse, T& Out);
  // The branches the typed setters share: the text made by MakeText stored
  // into a text value, or Width raw bytes into a Byte value of that length.
  // False when the value is neither.
  template <typename TextFn>
  bool SetAsTextOrBytes(TextFn MakeText, const void* Raw, int32_t Width);
  // AsString, or an empty text when even that fails (for messages).
  std::u16string TextForMessage();
  // Conversion error naming this value's own text, not included.
  [[noreturn]] void RaiseGetterError();
  // Call the virtual raise operations; should an override return, the
  // value's own error is raised all the same.
  [[noreturn]] void FailTruncation(std::u16string_view Value, bool IncludeValue);
  [[noreturn]] void FailRange(std::u16string_view Value, bool IncludeValue);
  [[noreturn]] void FailConversion(std::u16string_view Value, bool IncludeValue);
  // Assign from a non-NULL Source (raw readers only) of this value's own
  // fixed-width type; false for the other types.
  bool AssignSameScalar(TWYVValue& Source);
  // Runs Write (a raw writer) with the NULL flag cleared first; a Write that
  // fails puts the flag back.
  template <typename WriteFn>
  void WriteNotNull(WriteFn Write);
  // Builds and raises error 1011 with Noun and Name and the inner message.
  [[noreturn]] void RaiseValueError(std::u16string_view Noun, std::u16string_view Name, std::u16string_view Inner);
  // The three inner messages.
  std::u16string TruncationMessage(std::u16string_view Value, bool IncludeValue);
  std::u16string RangeMessage(std::u16string_view Value, bool IncludeValue);
  std::u16string ConversionMessage(std::u16string_view Value, bool IncludeValue);

  int32_t FCharacterSet;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FCodePage = 0;
  // Work texts and byte arrays for conversions and comparisons; they keep
  // their capacity between calls.
  std::u16string FString1;
  std::u16string FString2;
  TWYVBytes FBytes1;
  TWYVBytes FBytes2;

 private:
  int32_t SinglePartOfYearMonth();
  int64_t SinglePartOfDayTime();
  void SetSinglePartOfYearMonth(int64_t Value);
  void SetSinglePartOfDayTime(int64_t Value);
  void SetFromInteger(int64_t Value, int32_t Width);
};

// Whether a condition's value is TRUE: present, not NULL and true.
inline bool IsTrueValue(TWYVValue* Value) { return Value != nullptr && !Value->GetNull() && Value->AsBoolean(); }

}  // namespace wyv
