// TWYVValue: type attributes, NULL, the raise operations and every
// conversion of the As... getters and setters.
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvaluenullguard.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {

// The noun that the three base raise routines put in front of the value's name in an error
// message.
constexpr char16_t SValueNoun[] = u"value";

// An interval with one part can be exchanged with a plain number, because it is clear which unit
// the number counts. A range such as Day To Hour cannot, so the conversions below test this first.
bool IsOnePartDayTime(int32_t SubType) {
  return SubType == subDay || SubType == subHour || SubType == subMinute || SubType == subSecond ||
         SubType == subMSecond;
}

// The field of a one-part day-time qualifier.
int64_t DayTimePart(int32_t SubType, const TDayTimeParts& Parts) {
  // The default branch stands for milliseconds, so callers have to make sure with IsOnePartDayTime
  // that the qualifier has a single part; 24 would otherwise be read as milliseconds too.
  switch (SubType) {
    case subDay: return Parts.Days;
    case subHour: return Parts.Hours;
    case subMinute: return Parts.Minutes;
    case subSecond: return Parts.Seconds;
    default: return Parts.MSeconds;
  }
}
// The reverse of DayTimePart, with the same precondition: 90 with subMinute gives parts whose
// Minutes field is 90, ready for EncodeDayTimeInterval.
TDayTimeParts DayTimeWithPart(int32_t SubType, int64_t Value) {
  TDayTimeParts p;
  switch (SubType) {
    case subDay: p.Days = Value; break;
    case subHour: p.Hours = Value; break;
    case subMinute: p.Minutes = Value; break;
    case subSecond: p.Seconds = Value; break;
    default: p.MSeconds = Value; break;
  }
  return p;
}

// Truncation toward zero of a double into [Low, High]; false for NaN and
// values outside.
bool TruncToRange(double Value, int64_t Low, int64_t High, int64_t& Result) {
  // NaN fails every comparison, so without this test it would slip through the range checks and
  // reach the cast.
  if (std::isnan(Value)) return false;
  const double t = std::trunc(Value);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return false;
  // Casting a double outside Int64 is undefined, which is why the bounds are tested before this
  // line. The caller's range is applied to the truncated number, so -32768.9 still fits a SmallInt
  // as -32768.
  const int64_t v = int64_t(t);
  if (v < Low || v > High) return false;
  Result = v;
  return true;
}

// Double x 10,000 rounded to the nearest (halves to even), within Int64.
bool DoubleToCurrency(double Value, Currency& Result) {
  // As in TruncToRange, NaN would pass both bound checks. Infinity needs no test of its own,
  // because the scaled result is still infinite and fails one of them.
  if (std::isnan(Value)) return false;
  // The four decimals of a Currency are kept and the rest is rounded: 1.23456 scales to 12345.6,
  // becomes 12346 and so stands for 1.2346.
  const double scaled = std::nearbyint(Value * 10000.0);
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return false;
  Result = Currency::FromRaw(int64_t(scaled));
  return true;
}

// Turns whole units into the scaled form. The largest value that fits is 922,337,203,685,477; one
// more overflows Int64 and gives false, which callers report as a range error.
bool MultiplyToCurrency(int64_t Value, Currency& Result) {
  int64_t r;
  if (__builtin_mul_overflow(Value, int64_t(10000), &r)) return false;
  Result = Currency::FromRaw(r);
  return true;
}

// The limits are Int64, so a wide value is compared in full before it is narrowed.
constexpr int64_t MinSmall = -32768, MaxSmall = 32767;
constexpr int64_t MinInt = INT32_MIN, MaxInt = INT32_MAX;

// BytesToHex takes a TBytes, so the span is copied into one first.
std::u16string BytesText(std::span<const uint8_t> Bytes) {
  return BytesToHex(TBytes(Bytes.begin(), Bytes.end()));
}

}  // namespace

// ---- Construction, attributes, NULL ------------------------------------------------

TWYVValue::TWYVValue(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

TWYVValue::~TWYVValue() = default;

// The base setters store the codes unchecked. An unknown type code therefore stays in place, and
// the conversions below deal with it in their default branches.
void TWYVValue::SetDataType(int32_t Value) { FDataType = Value; }
void TWYVValue::SetSubType(int32_t Value) { FSubType = Value; }
void TWYVValue::SetScale(int32_t Value) { FScale = Value; }
void TWYVValue::SetCollation(int32_t Value) {
  FCollation = Value;
  // The flags are removed from a copy, so FCollation keeps them while the code page is looked up
  // from the bare locale. FCodePage has to follow each change of collation, because the Ansi
  // setters decode with it.
  int32_t locale = Value;
  RemoveCollationFlags(locale);
  FCodePage = locale == 0 ? 0 : GetLocaleCodePage(locale);
}

void TWYVValue::SetNull(bool Value) {
  // Setting the state it already has does nothing, so a value that is already null is not cleared
  // again.
  if (GetNull() == Value) return;
  if (Value) {
    // The flag is set after Clear, so the value ends up null whatever Clear does to the flag. The
    // other direction changes the flag alone and leaves the content as it is.
    Clear();
    SetNullFlag(true);
  } else {
    SetNullFlag(false);
  }
}

bool TWYVValue::GetDirectAccess(TWYVDirectAccess& Access) {
  // The base offers no direct access: the caller's structure is reset, so no stale fields remain
  // in it, and false is returned.
  Access = {};
  return false;
}

int64_t TWYVValue::GetMemorySize() {
  // Counts this class's own size plus two bytes for each character in the two strings. It goes by
  // the strings' lengths, not their capacity.
  return int64_t(sizeof(*this)) + int64_t(FString1.size() + FString2.size()) * 2;
}

// ---- Raise operations ---------------------------------------------------------------

std::u16string TWYVValue::TextForMessage() {
  // This runs while another error is being put together. If the value cannot be shown as text,
  // that second exception must not replace the first, so the message gets an empty text instead.
  try {
    return AsString();
  } catch (const EWYVBaseException&) {
    return {};
  }
}

// The three kinds of error all end here under one error code; they differ in the inner message
// that their callers have built.
void TWYVValue::RaiseValueError(std::u16string_view Noun, std::u16string_view Name, std::u16string_view Inner) {
  RaiseError(WYV_ERR_VALUE, SValueError, {Noun, Name, Inner});
}

std::u16string TWYVValue::TruncationMessage(std::u16string_view Value, bool IncludeValue) {
  return IncludeValue ? FormatPlaceholders(STruncationValue, {Value}) : std::u16string(STruncation);
}
std::u16string TWYVValue::RangeMessage(std::u16string_view Value, bool IncludeValue) {
  // A range error names the target type as well, since the same number may fit one type and not
  // another: 40000 is out of range for SmallInt but not for Integer.
  const std::u16string type = GetDataTypeName(FDataType, FSubType);
  return IncludeValue ? FormatPlaceholders(SOutOfRangeValue, {Value, type})
                      : FormatPlaceholders(SOutOfRange, {type});
}
std::u16string TWYVValue::ConversionMessage(std::u16string_view Value, bool IncludeValue) {
  return IncludeValue ? FormatPlaceholders(SConversionValue, {Value}) : std::u16string(SConversion);
}

void TWYVValue::RaiseTruncationError(std::u16string_view Value, bool IncludeValue) {
  const std::u16string inner = TruncationMessage(Value, IncludeValue);
  // IncludeValue decides the role of Value. With true, Value is the incoming data: it goes into
  // the inner message, and the value's current text becomes the name. With false, Value itself is
  // the name and the inner message stays general. Setters mostly pass true, getters false.
  const std::u16string name = IncludeValue ? TextForMessage() : std::u16string(Value);
  RaiseValueError(SValueNoun, name, inner);
}
void TWYVValue::RaiseRangeError(std::u16string_view Value, bool IncludeValue) {
  const std::u16string inner = RangeMessage(Value, IncludeValue);
  // The inner message is built before the name, and the name follows the same rule as in
  // RaiseTruncationError.
  const std::u16string name = IncludeValue ? TextForMessage() : std::u16string(Value);
  RaiseValueError(SValueNoun, name, inner);
}
void TWYVValue::RaiseConversionError(std::u16string_view Value, bool IncludeValue) {
  const std::u16string inner = ConversionMessage(Value, IncludeValue);
  const std::u16string name = IncludeValue ? TextForMessage() : std::u16string(Value);
  RaiseValueError(SValueNoun, name, inner);
}

void TWYVValue::FailTruncation(std::u16string_view Value, bool IncludeValue) {
  // The unqualified call lets an override raise the error in its own words. Should that override
  // return, the qualified call below raises the base error, so the conversions can rely on not
  // coming back from a Fail call.
  RaiseTruncationError(Value, IncludeValue);
  TWYVValue::RaiseTruncationError(Value, IncludeValue);
}
void TWYVValue::FailRange(std::u16string_view Value, bool IncludeValue) {
  RaiseRangeError(Value, IncludeValue);
  TWYVValue::RaiseRangeError(Value, IncludeValue);
}
void TWYVValue::FailConversion(std::u16string_view Value, bool IncludeValue) {
  RaiseConversionError(Value, IncludeValue);
  TWYVValue::RaiseConversionError(Value, IncludeValue);
}

// Used where a type has no such conversion or its content cannot be parsed. The value's own text
// becomes the name in the message.
void TWYVValue::RaiseGetterError() { FailConversion(TextForMessage(), false); }

// ---- Helpers ----------------------------------------------------------------------------

bool TWYVValue::IsTextType() const noexcept {
  // BLOB and CLOB share the code tcLob, so the type code alone does not tell text from bytes.
  return FDataType == tcCharacter || (FDataType == tcLob && FSubType == subClob);
}

bool TWYVValue::IsRawOfWidth(int32_t Width) {
  // Only a fixed Byte type whose length is exactly the width counts as the raw image of a scalar.
  // Byte(4) can hold an Integer; VarByte is refused even when it happens to contain four bytes.
  return FDataType == tcBytes && FSubType == subFixed && GetLength() == Width;
}

void TWYVValue::ReadRaw(void* Dest, int32_t Width) {
  int32_t length = 0;
  const uint8_t* p = GetBytesBuffer(length);
  // The buffer may be missing or shorter than the width. With 3 bytes and a width of 4, three are
  // copied and the last is zeroed, so Dest is filled to the end and no uninitialised byte is read
  // later.
  const int32_t n = p == nullptr ? 0 : std::min(length, Width);
  if (n > 0) std::memcpy(Dest, p, size_t(n));
  if (n < Width) std::memset(static_cast<uint8_t*>(Dest) + n, 0, size_t(Width - n));
}

// Writes the bytes as they lie in memory, in the order ReadRaw expects when it copies them back.
void TWYVValue::WriteRaw(const void* Source, int32_t Width) {
  SetBytesValue(std::span<const uint8_t>(static_cast<const uint8_t*>(Source), size_t(Width)));
}

int32_t TWYVValue::SinglePartOfYearMonth() {
  // The stored number counts months, so 30 months read as Year give 2, the remainder being
  // dropped. A Year To Month interval has two parts and raises.
  const int32_t v = GetIntegerValue();
  if (FSubType == subMonth) return v;
  if (FSubType == subYear) return v / 12;
  RaiseGetterError();
}

int64_t TWYVValue::SinglePartOfDayTime() {
  if (!IsOnePartDayTime(FSubType)) RaiseGetterError();
  // The qualifier used to decode is the one that picks the field, so the whole interval is
  // expressed in that single unit.
  return DayTimePart(FSubType, DecodeDayTimeInterval(FSubType, GetLargeIntValue()));
}

void TWYVValue::SetSinglePartOfYearMonth(int64_t Value) {
  // Value is narrowed to 32 bits here without a check, so the caller has to test the range first,
  // as SetFromInteger does.
  if (FSubType == subMonth) {
    SetIntegerValue(EncodeYearMonthInterval(0, int32_t(Value)));
  } else if (FSubType == subYear) {
    SetIntegerValue(EncodeYearMonthInterval(int32_t(Value), 0));
  } else {
    RaiseGetterError();
  }
}

void TWYVValue::SetSinglePartOfDayTime(int64_t Value) {
  // An interval with several parts is refused, because the number alone does not say which part it
  // belongs to.
  if (!IsOnePartDayTime(FSubType)) RaiseGetterError();
  SetLargeIntValue(EncodeDayTimeInterval(DayTimeWithPart(FSubType, Value)));
}

// ---- Getters ------------------------------------------------------------------------------

template <typename T, typename ParseFn>
bool TWYVValue::GetFromTextOrBytes(ParseFn Parse, T& Out) {
  // Handles the source types that all scalar getters treat alike. False covers both a type that is
  // not text or bytes and text that does not parse. The getters need not tell them apart: their
  // own switches have no case for these types, so they end in RaiseGetterError.
  switch (FDataType) {
    case tcCharacter:
    case tcLob: return IsTextType() && Parse(GetStringValue(), Out);
    case tcBytes:
      // The width comes from the result type, so the T a getter chooses also fixes which Byte(n)
      // it accepts: an Int32 needs Byte(4), an Int64 or a double Byte(8).
      if (!IsRawOfWidth(int32_t(sizeof(T)))) return false;
      ReadRaw(&Out, int32_t(sizeof(T)));
      return true;
    default: return false;
  }
}

template <typename TextFn>
bool TWYVValue::SetAsTextOrBytes(TextFn MakeText, const void* Raw, int32_t Width) {
  // The counterpart for setters. The text is made by a callback, so it costs nothing when the
  // target is bytes or a scalar. On false nothing has been written, and the setter goes on with
  // its own switch.
  switch (FDataType) {
    case tcCharacter: SetStringValue(MakeText()); return true;
    case tcLob:
      if (!IsTextType()) return false;
      SetStringValue(MakeText());
      return true;
    case tcBytes:
      if (!IsRawOfWidth(Width)) return false;
      WriteRaw(Raw, Width);
      return true;
    default: return false;
  }
}

std::u16string TWYVValue::AsString() {
  switch (FDataType) {
    case tcCharacter: return GetStringValue();
    case tcBytes: {
      int32_t length = 0;
      const uint8_t* p = GetBytesBuffer(length);
      // A null buffer becomes an empty span, whatever length came back with it.
      return BytesText(std::span<const uint8_t>(p, p == nullptr ? 0 : size_t(length)));
    }
    case tcLob:
      if (FSubType == subClob) return GetStringValue();
      return BytesToHex(GetBytesValue());
    case tcBoolean: return BooleanToString(GetBooleanValue());
    case tcSmallInt: return IntegerToString(GetSmallIntValue());
    case tcInteger: return IntegerToString(GetIntegerValue());
    case tcBigInt: return LargeIntToString(GetLargeIntValue());
    case tcFloat: return FloatToCanonicalString(GetDoubleValue());
    case tcDecimal: return DecimalToString(0, GetCurrencyValue());
    case tcDate: return DateToString(GetIntegerValue());
    case tcTime: return TimeToString(GetIntegerValue(), true);
    case tcTimestamp: return TimestampToString(GetLargeIntValue(), true);
    case tcYearMonthInterval: return YearMonthIntervalToString(GetIntegerValue(), FSubType);
    case tcDayTimeInterval: return DayTimeIntervalToString(FSubType, GetLargeIntValue());
    // IncludeValue has to be false here. With true, the raise routine would ask TextForMessage for
    // the name, which calls AsString again and would recurse without end for an unknown type.
    default: FailConversion(u"", false);
  }
}

std::string TWYVValue::AsAnsiString() {
  // Text goes through the Ansi getter; any other type is first written as Unicode text and then
  // converted with code page 0.
  if (IsTextType()) return GetAnsiStringValue();
  return UnicodeToAnsi(AsString(), 0);
}

std::u16string TWYVValue::AsUnicodeString() {
  if (IsTextType()) return GetUnicodeStringValue();
  return AsString();
}

TWYVBytes TWYVValue::AsBytes() {
  TWYVBytes r;
  // Copies a scalar's memory image into the result. The widths match those the AsBytes setter
  // reads, so a scalar written out here can be read back by a value of the same type.
  auto put = [&r](const void* p, size_t n) {
    r.resize(n);
    std::memcpy(r.data(), p, n);
  };
  switch (FDataType) {
    case tcCharacter:
    case tcBytes:
    case tcLob: return GetBytesValue();
    case tcBoolean: {
      // The Boolean is written as exactly 0 or 1 instead of copying the memory of a bool.
      const uint8_t b = GetBooleanValue() ? 1 : 0;
      put(&b, 1);
      break;
    }
    case tcSmallInt: {
      const int16_t v = GetSmallIntValue();
      put(&v, 2);
      break;
    }
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: {
      const int32_t v = GetIntegerValue();
      put(&v, 4);
      break;
    }
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: {
      const int64_t v = GetLargeIntValue();
      put(&v, 8);
      break;
    }
    case tcFloat: {
      const double v = GetDoubleValue();
      put(&v, 8);
      break;
    }
    case tcDecimal: {
      // The scaled number is written, not the whole units: 1.5 goes out as 15000.
      const int64_t v = GetCurrencyValue().Raw;
      put(&v, 8);
      break;
    }
    default: RaiseGetterError();
  }
  return r;
}

TWYVMemoryStream* TWYVValue::AsBlob() {
  // Both BLOB and CLOB pass, since only the type code is tested.
  if (FDataType != tcLob) RaiseGetterError();
  return GetBlobStream();
}

bool TWYVValue::AsBoolean() {
  // A break in any branch means that the content is no Boolean, and leads to the error at the end.
  // Numbers are true when they are not zero, so -1 reads as true.
  switch (FDataType) {
    case tcCharacter:
    case tcLob: {
      if (!IsTextType()) break;
      bool b;
      if (!StringToBoolean(GetStringValue(), b)) break;
      return b;
    }
    case tcBytes: {
      if (!IsRawOfWidth(1)) break;
      uint8_t b;
      ReadRaw(&b, 1);
      return b != 0;
    }
    case tcBoolean: return GetBooleanValue();
    case tcSmallInt: return GetSmallIntValue() != 0;
    case tcInteger: return GetIntegerValue() != 0;
    case tcBigInt: return GetLargeIntValue() != 0;
    case tcFloat: return GetDoubleValue() != 0.0;
    case tcDecimal: return GetCurrencyValue().Raw != 0;
    default: break;
  }
  RaiseGetterError();
}

int16_t TWYVValue::AsSmallInt() {
  switch (FDataType) {
    case tcBytes:
      // Bytes are dealt with here because AsLargeInt would demand Byte(8), while a SmallInt needs
      // Byte(2).
      if (!IsRawOfWidth(2)) RaiseGetterError();
      int16_t v;
      ReadRaw(&v, 2);
      return v;
    case tcSmallInt: return GetSmallIntValue();
    // AsLargeInt would hand out the raw timestamp number, so the type is refused before it gets
    // there.
    case tcTimestamp: RaiseGetterError();
    default: break;
  }
  int64_t v = AsLargeInt();  // converts or raises for every other type
  // The narrowing comes after this check; 40000 raises instead of wrapping to -25536.
  if (v < MinSmall || v > MaxSmall) FailRange(TextForMessage(), false);
  return int16_t(v);
}

int32_t TWYVValue::AsInteger() {
  switch (FDataType) {
    case tcBytes:
      if (!IsRawOfWidth(4)) RaiseGetterError();
      int32_t v;
      ReadRaw(&v, 4);
      return v;
    // Date and Time are stored as 32-bit numbers and are returned as such. They have to be caught
    // here, because AsLargeInt has no case for them and would raise.
    case tcInteger:
    case tcDate:
    case tcTime: return GetIntegerValue();
    case tcYearMonthInterval: return SinglePartOfYearMonth();
    case tcTimestamp: RaiseGetterError();
    default: break;
  }
  const int64_t v = AsLargeInt();
  // Reached by text, Boolean, the other numeric types and one-part day-time intervals, which
  // AsLargeInt has turned into a 64-bit number first.
  if (v < MinInt || v > MaxInt) FailRange(TextForMessage(), false);
  return int32_t(v);
}

int64_t TWYVValue::AsLargeInt() {
  int64_t v;
  // Text that is no integer yields false, finds no case in the switch below and raises.
  if (GetFromTextOrBytes([](const std::u16string& t, int64_t& r) { return TryStringToLargeInt(t, r); }, v)) return v;
  switch (FDataType) {
    case tcBoolean: return GetBooleanValue() ? 1 : 0;
    case tcSmallInt: return GetSmallIntValue();
    case tcInteger: return GetIntegerValue();
    case tcBigInt: return GetLargeIntValue();
    case tcFloat: {
      int64_t v;
      // NaN, infinity and anything beyond Int64 are range errors here; other numbers lose their
      // fraction, so -2.7 gives -2.
      if (!TruncToRange(GetDoubleValue(), INT64_MIN, INT64_MAX, v)) FailRange(TextForMessage(), false);
      return v;
    }
    // Integer division drops the fraction toward zero: 1.9999 gives 1 and -1.5 gives -1.
    case tcDecimal: return GetCurrencyValue().Raw / Currency::Multiplier;
    case tcTimestamp: return GetLargeIntValue();
    case tcYearMonthInterval: return SinglePartOfYearMonth();
    case tcDayTimeInterval: return SinglePartOfDayTime();
    default: break;
  }
  RaiseGetterError();
}

Currency TWYVValue::AsCurrency() {
  Currency c;
  // The helper works on the raw Int64, so it accepts Byte(8) and takes those bytes as the scaled
  // number: a stored 15000 means 1.5, not 15000 units. Text is parsed as a decimal and passed on
  // in the same scaled form.
  if (GetFromTextOrBytes([](const std::u16string& t, int64_t& r) {
        Currency parsed;
        if (!StringToDecimal(t, parsed)) return false;
        r = parsed.Raw;
        return true;
      }, c.Raw))
    return c;
  switch (FDataType) {
    case tcBoolean: return Currency::FromUnits(GetBooleanValue() ? 1 : 0);
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
      // For these three types AsLargeInt simply returns the stored number. Only a BigInt can be
      // too large for the multiplication.
      if (!MultiplyToCurrency(AsLargeInt(), c)) FailRange(TextForMessage(), false);
      return c;
    case tcFloat:
      if (!DoubleToCurrency(GetDoubleValue(), c)) FailRange(TextForMessage(), false);
      return c;
    case tcDecimal: return GetCurrencyValue();
    default: break;
  }
  RaiseGetterError();
}

double TWYVValue::AsDouble() {
  double d;
  if (GetFromTextOrBytes([](const std::u16string& t, double& r) { return StringToFloat(t, r); }, d)) return d;
  switch (FDataType) {
    case tcBoolean: return GetBooleanValue() ? 1.0 : 0.0;
    case tcSmallInt: return GetSmallIntValue();
    case tcInteger: return GetIntegerValue();
    // Beyond 2^53 a double cannot hold every integer, so large values come back rounded to the
    // nearest one it can.
    case tcBigInt: return double(GetLargeIntValue());
    case tcFloat: return GetDoubleValue();
    case tcDecimal: return double(GetCurrencyValue().Raw) / 10000.0;
    default: break;
  }
  RaiseGetterError();
}

int32_t TWYVValue::AsDate() {
  int32_t d;
  if (GetFromTextOrBytes([](const std::u16string& t, int32_t& r) { return StringToDate(t, r); }, d)) return d;
  switch (FDataType) {
    case tcDate: return GetIntegerValue();
    // The time of day is dropped.
    case tcTimestamp: return TimestampToDate(GetLargeIntValue());
    default: break;
  }
  RaiseGetterError();
}

int32_t TWYVValue::AsTime() {
  int32_t t;
  if (GetFromTextOrBytes([](const std::u16string& s, int32_t& r) { return StringToTime(s, r); }, t)) return t;
  switch (FDataType) {
    case tcTime: return GetIntegerValue();
    case tcTimestamp: return TimestampToTime(GetLargeIntValue());
    default: break;
  }
  RaiseGetterError();
}

int64_t TWYVValue::AsTimeStamp() {
  int64_t t;
  if (GetFromTextOrBytes([](const std::u16string& s, int64_t& r) { return StringToTimestamp(s, r); }, t)) return t;
  switch (FDataType) {
    case tcDate: return DateToTimestamp(GetIntegerValue());
    // The time alone is converted, without adding today's date; the AsTime setter does add it when
    // the target is a Timestamp.
    case tcTime: return TimeToTimestamp(GetIntegerValue());
    case tcTimestamp: return GetLargeIntValue();
    default: break;
  }
  RaiseGetterError();
}

double TWYVValue::AsDateTime() {
  switch (FDataType) {
    case tcCharacter:
    case tcLob:
    case tcBytes:
    // Text and bytes go through AsTimeStamp, so they follow its rules: text has to parse as a
    // timestamp, bytes have to be Byte(8), and a BLOB raises there.
    case tcTimestamp: return TimestampToDateTime(AsTimeStamp());
    case tcDate: return DateToDateTime(GetIntegerValue());
    case tcTime: return TimeToDateTime(GetIntegerValue());
    default: break;
  }
  RaiseGetterError();
}

int32_t TWYVValue::AsYearMonthInterval() {
  int32_t v;
  // Text is read as Year To Month, the widest qualifier, because this getter has no parameter to
  // say otherwise; GetYearMonthInterval has one.
  if (GetFromTextOrBytes(
          [](const std::u16string& t, int32_t& r) { return StringToYearMonthInterval(t, subYearToMonth, r); }, v))
    return v;
  switch (FDataType) {
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcFloat:
    // A plain number is taken as months, the unit the interval is stored in: 14 stands for one
    // year and two months. AsInteger drops any fraction and checks the range.
    case tcDecimal: return AsInteger();
    case tcYearMonthInterval: return GetIntegerValue();
    default: break;
  }
  RaiseGetterError();
}

int64_t TWYVValue::AsDayTimeInterval() {
  int64_t v;
  if (GetFromTextOrBytes(
          [](const std::u16string& t, int64_t& r) {
            return StringToDayTimeInterval(t, subDay | subHour | subMinute | subSecond | subMSecond, r);
          },
          v))
    return v;
  switch (FDataType) {
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcFloat:
    // A plain number counts whole days here, so 2.7 gives two days. The widening to Int64 comes
    // before the multiplication, which would overflow 32 bits after a few weeks.
    case tcDecimal: return int64_t(AsInteger()) * MSecsPerDay;
    case tcDayTimeInterval: return GetLargeIntValue();
    default: break;
  }
  RaiseGetterError();
}

int32_t TWYVValue::GetYearMonthInterval(int32_t Type) {
  // Here Type, not the value's own subtype, says how to read the content. An invalid one skips the
  // switch and raises.
  if (IsValidYearMonthSubType(Type)) {
    switch (FDataType) {
      case tcCharacter:
      case tcLob: {
        if (IsTextType()) {
          int32_t v;
          if (StringToYearMonthInterval(GetStringValue(), Type, v)) return v;
          break;
        }
        // A BLOB: its first four bytes.
        int32_t v;
        // ReadRaw fills up with zeros, so a BLOB shorter than four bytes still gives a defined
        // number.
        ReadRaw(&v, 4);
        return TruncateYearMonthInterval(v, Type);
      }
      case tcBytes:
        if (IsRawOfWidth(4)) {
          int32_t v;
          ReadRaw(&v, 4);
          return TruncateYearMonthInterval(v, Type);
        }
        break;
      case tcYearMonthInterval: return TruncateYearMonthInterval(GetIntegerValue(), Type);
      case tcSmallInt:
      case tcInteger:
      case tcBigInt:
      case tcFloat:
      case tcDecimal:
        // A number fits a single unit only. For Month it is the stored number already; Year To
        // Month leaves the switch and raises.
        if (Type == subMonth) return AsInteger();
        if (Type == subYear) {
          // The product is formed in 64 bits so that it can be checked: 3 years give 36 months,
          // while 200,000,000 years give 2,400,000,000 and raise a range error.
          const int64_t months = int64_t(AsInteger()) * 12;
          if (months < MinInt || months > MaxInt) FailRange(TextForMessage(), false);
          return int32_t(months);
        }
        break;
      default: break;
    }
  }
  RaiseGetterError();
}

int64_t TWYVValue::GetDayTimeInterval(int32_t Type) {
  if (IsValidDayTimeSubType(Type)) {
    switch (FDataType) {
      case tcCharacter:
      case tcLob: {
        int64_t v;
        // The text is parsed with the requested qualifier, so it has to be written in that form.
        if (IsTextType() && StringToDayTimeInterval(GetStringValue(), Type, v)) return v;
        break;
      }
      case tcBytes:
        if (IsRawOfWidth(8)) {
          int64_t v;
          ReadRaw(&v, 8);
          return TruncateDayTimeInterval(Type, v);
        }
        break;
      case tcDayTimeInterval: return TruncateDayTimeInterval(Type, GetLargeIntValue());
      case tcSmallInt:
      case tcInteger:
      case tcBigInt:
      case tcFloat:
      case tcDecimal:
        // As for years and months, a number needs a single unit: 90 read as Minute becomes an
        // interval of 90 minutes.
        if (IsOnePartDayTime(Type)) {
          // Days are limited to the 32-bit range by AsInteger; the smaller units may use the full
          // 64 bits. SetDayTimeInterval applies the same split on the way back.
          const int64_t part = Type == subDay ? int64_t(AsInteger()) : AsLargeInt();
          return EncodeDayTimeInterval(DayTimeWithPart(Type, part));
        }
        break;
      default: break;
    }
  }
  RaiseGetterError();
}

Variant TWYVValue::AsVariant() {
  // Null is settled first, so the typed getters below are not asked for the content of a null
  // value.
  if (GetNull()) return Variant::Null();
  switch (FDataType) {
    case tcCharacter: return Variant(AsString());
    case tcBytes: return Variant(GetBytesValue());
    case tcLob:
      if (FSubType == subClob) return Variant(GetStringValue());
      return Variant(GetBytesValue());
    case tcBoolean: return Variant(GetBooleanValue());
    case tcSmallInt: return Variant(GetSmallIntValue());
    case tcInteger: return Variant(GetIntegerValue());
    case tcBigInt: return Variant(GetLargeIntValue());
    case tcFloat: return Variant(GetDoubleValue());
    case tcDecimal: return Variant(GetCurrencyValue());
    case tcDate:
    case tcTime:
    // The three types become the same kind of Variant, so a Date and a Timestamp can no longer be
    // told apart afterwards.
    case tcTimestamp: return Variant(VariantDateTime{AsDateTime()});
    // Intervals leave as bare numbers, months here and the encoded Int64 below; the qualifier does
    // not travel with them.
    case tcYearMonthInterval: return Variant(GetIntegerValue());
    case tcDayTimeInterval: return Variant(GetLargeIntValue());
    // An unknown type gives a null Variant instead of an error, unlike the other getters.
    default: return Variant::Null();
  }
}

// ---- Setters ------------------------------------------------------------------------------

void TWYVValue::AsString(std::u16string_view Value) {
  // The guard stands before any parsing in the setters. A successful setter leaves the value not
  // null, and a failed one puts an earlier null back.
  TWYVNullFlagGuard scope(*this, true);
  auto fail = [&]() { FailConversion(Value, true); };
  switch (FDataType) {
    case tcCharacter: SetStringValue(Value); return;
    case tcLob:
      if (FSubType == subClob) {
        SetStringValue(Value);
        return;
      }
      // A BLOB takes its text as hex digits, the form AsString writes, just like a byte type.
      [[fallthrough]];
    case tcBytes: {
      TBytes b;
      if (!HexToBytes(Value, b)) fail();
      SetBytesValue(b);
      return;
    }
    case tcBoolean: {
      bool b;
      if (!StringToBoolean(Value, b)) fail();
      SetBooleanValue(b);
      return;
    }
    case tcSmallInt:
    case tcInteger: {
      // Both types are parsed in 64 bits so that the error fits the cause: into a SmallInt,
      // "40000" raises a range error and "abc" a conversion error.
      int64_t v;
      if (!TryStringToLargeInt(Value, v)) fail();
      const int64_t low = FDataType == tcSmallInt ? MinSmall : MinInt;
      const int64_t high = FDataType == tcSmallInt ? MaxSmall : MaxInt;
      if (v < low || v > high) FailRange(Value, true);
      if (FDataType == tcSmallInt)
        SetSmallIntValue(int16_t(v));
      else
        SetIntegerValue(int32_t(v));
      return;
    }
    case tcBigInt: {
      int64_t v;
      if (!TryStringToLargeInt(Value, v)) fail();
      SetLargeIntValue(v);
      return;
    }
    case tcFloat: {
      double d;
      if (!StringToFloat(Value, d)) fail();
      SetDoubleValue(d);
      return;
    }
    case tcDecimal: {
      Currency c;
      if (!StringToDecimal(Value, c)) fail();
      // The number is rounded to the scale of this value, so extra decimals in the text are no
      // error.
      SetCurrencyValue(RoundDecimal(FScale, c));
      return;
    }
    case tcDate: {
      int32_t d;
      if (!StringToDate(Value, d)) fail();
      SetIntegerValue(d);
      return;
    }
    case tcTime: {
      int32_t t;
      if (!StringToTime(Value, t)) fail();
      SetIntegerValue(t);
      return;
    }
    case tcTimestamp: {
      int64_t t;
      if (!StringToTimestamp(Value, t)) fail();
      SetLargeIntValue(t);
      return;
    }
    case tcYearMonthInterval: {
      int32_t v;
      // Here the value's own qualifier decides the form of the text, in contrast to the
      // AsYearMonthInterval getter, which expects Year To Month.
      if (!StringToYearMonthInterval(Value, FSubType, v)) fail();
      SetIntegerValue(v);
      return;
    }
    case tcDayTimeInterval: {
      int64_t v;
      if (!StringToDayTimeInterval(Value, FSubType, v)) fail();
      SetLargeIntValue(v);
      return;
    }
    default: fail();
  }
}

void TWYVValue::AsAnsiString(std::string_view Value) {
  // The guard is needed in this branch alone, because AsString sets up its own. The text is
  // decoded with the code page that SetCollation derived.
  if (IsTextType()) {
    TWYVNullFlagGuard scope(*this, true);
    SetAnsiStringValue(Value);
  } else {
    AsString(AnsiToUnicode(Value, FCodePage));
  }
}

void TWYVValue::AsUnicodeString(std::u16string_view Value) {
  // As in the Ansi setter, the other branch leaves the guard to AsString.
  if (IsTextType()) {
    TWYVNullFlagGuard scope(*this, true);
    SetUnicodeStringValue(Value);
  } else {
    AsString(Value);
  }
}

void TWYVValue::AsBytes(std::span<const uint8_t> Value) {
  TWYVNullFlagGuard scope(*this, true);
  // Reads a scalar from the front of the span. Too few bytes raise, while extra ones are ignored:
  // six bytes into an Integer use the first four. Copying avoids any demand on the span's
  // alignment.
  auto first = [&](void* Dest, int32_t Width) {
    if (int64_t(Value.size()) < Width) FailConversion(BytesText(Value), true);
    std::memcpy(Dest, Value.data(), size_t(Width));
  };
  switch (FDataType) {
    case tcCharacter:
    case tcBytes:
    case tcLob: SetBytesValue(Value); return;
    case tcBoolean: {
      uint8_t b;
      first(&b, 1);
      // Any nonzero byte counts as true, so the bytes need not come from the AsBytes getter.
      SetBooleanValue(b != 0);
      return;
    }
    case tcSmallInt: {
      int16_t v;
      first(&v, 2);
      SetSmallIntValue(v);
      return;
    }
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: {
      int32_t v;
      first(&v, 4);
      SetIntegerValue(v);
      return;
    }
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: {
      int64_t v;
      first(&v, 8);
      SetLargeIntValue(v);
      return;
    }
    case tcFloat: {
      double d;
      first(&d, 8);
      SetDoubleValue(d);
      return;
    }
    case tcDecimal: {
      Currency c;
      // The bytes are the scaled number, as AsBytes writes it, and are then rounded to this
      // value's scale like any other decimal input.
      first(&c.Raw, 8);
      SetCurrencyValue(RoundDecimal(FScale, c));
      return;
    }
    default: FailConversion(BytesText(Value), true);
  }
}

void TWYVValue::AsBlob(TWYVStream& Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The stream has no text to show, so the value's own text stands in the message in its place.
  if (FDataType != tcLob) FailConversion(TextForMessage(), true);
  SetBlobStream(&Value, 0);
}

void TWYVValue::AsBoolean(bool Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The number is needed in memory for a Byte(1) target, which receives the byte 1 or 0; text
  // targets get the word from BooleanToString.
  const uint8_t b = Value ? 1 : 0;
  if (SetAsTextOrBytes([&] { return BooleanToString(Value); }, &b, 1)) return;
  switch (FDataType) {
    case tcBoolean: SetBooleanValue(Value); return;
    case tcSmallInt: SetSmallIntValue(Value ? 1 : 0); return;
    case tcInteger: SetIntegerValue(Value ? 1 : 0); return;
    case tcBigInt: SetLargeIntValue(Value ? 1 : 0); return;
    case tcFloat: SetDoubleValue(Value ? 1.0 : 0.0); return;
    case tcDecimal: SetCurrencyValue(Currency::FromUnits(Value ? 1 : 0)); return;
    default: break;
  }
  FailConversion(BooleanToString(Value), true);
}

// SmallInt, Integer and LargeInt setters: one routine over Int64; Width is
// the incoming type's width (2, 4 or 8).
void TWYVValue::AsSmallInt(int16_t Value) { SetFromInteger(Value, 2); }
void TWYVValue::AsInteger(int32_t Value) {
  // An integer into an integer value (every key and column of a row
  // insert) without the general conversion's guard, whose two
  // uncaught-exception counts and the conversion's dispatch were most of
  // its cost: the null flag goes back only when the setter fails, as the
  // guard puts it back.
  if (FDataType == tcInteger) {
    // The state is noted before the flag is cleared, because the handler below could not find it
    // out any more.
    const bool wasNull = GetNull();
    SetNullFlag(false);
    try {
      SetIntegerValue(Value);
    } catch (...) {
      if (wasNull) {
        // A second failure here would replace the setter's own exception, so it is swallowed and
        // the original one is thrown on.
        try {
          SetNullFlag(true);
        } catch (...) {
        }
      }
      throw;
    }
    return;
  }
  SetFromInteger(Value, 4);
}
void TWYVValue::AsLargeInt(int64_t Value) { SetFromInteger(Value, 8); }

void TWYVValue::SetFromInteger(int64_t Value, int32_t Width) {
  // The range checks below compare the full 64-bit number before narrowing it, whatever width it
  // came in with. Width matters for bytes, dates, times and timestamps.
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return LargeIntToString(Value); };
  // Into a Byte value: little-endian, so the low bytes come first.
  if (SetAsTextOrBytes(text, &Value, Width)) return;
  switch (FDataType) {
    // Zero and negative numbers become false.
    case tcBoolean: SetBooleanValue(Value >= 1); return;
    case tcSmallInt:
      if (Value < MinSmall || Value > MaxSmall) FailRange(text(), true);
      SetSmallIntValue(int16_t(Value));
      return;
    case tcInteger:
      if (Value < MinInt || Value > MaxInt) FailRange(text(), true);
      SetIntegerValue(int32_t(Value));
      return;
    case tcBigInt: SetLargeIntValue(Value); return;
    // Integers beyond 2^53 may be rounded to the nearest double.
    case tcFloat: SetDoubleValue(double(Value)); return;
    case tcDecimal: {
      Currency c;
      if (!MultiplyToCurrency(Value, c)) FailRange(text(), true);
      // A whole number has no decimals, so unlike the other decimal setters this one needs no
      // rounding to FScale.
      SetCurrencyValue(c);
      return;
    }
    case tcDate:
    case tcTime:
      // Date and Time are 32-bit numbers, so only AsInteger may set them directly. AsSmallInt and
      // AsLargeInt leave the switch and raise a conversion error, even for a number that would
      // fit.
      if (Width != 4) break;
      if (Value < 0) FailConversion(text(), true);
      SetIntegerValue(int32_t(Value));
      return;
    case tcTimestamp:
      // A Timestamp is a 64-bit number and is accepted from AsLargeInt alone, by the same
      // reasoning.
      if (Width != 8) break;
      if (Value < 0) FailConversion(text(), true);
      SetLargeIntValue(Value);
      return;
    case tcYearMonthInterval:
      // SetSinglePartOfYearMonth narrows without looking, so the range has to be settled here.
      if (Value < MinInt || Value > MaxInt) FailRange(text(), true);
      SetSinglePartOfYearMonth(Value);
      return;
    // No range check is needed before the call, because the part is passed on in 64 bits.
    case tcDayTimeInterval: SetSinglePartOfDayTime(Value); return;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsCurrency(Currency Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return DecimalToString(0, Value); };
  // A Byte(8) target receives the scaled number, which the AsCurrency getter reads back unchanged.
  if (SetAsTextOrBytes(text, &Value.Raw, 8)) return;
  switch (FDataType) {
    // Any positive amount is true, even 0.0001, which would be 0 as a whole number.
    case tcBoolean: SetBooleanValue(Value.Raw > 0); return;
    case tcSmallInt:
    case tcInteger: {
      // The fraction is dropped before the range is tested, so 32767.9999 still fits a SmallInt as
      // 32767.
      const int64_t units = Value.Raw / Currency::Multiplier;
      const int64_t low = FDataType == tcSmallInt ? MinSmall : MinInt;
      const int64_t high = FDataType == tcSmallInt ? MaxSmall : MaxInt;
      if (units < low || units > high) FailRange(text(), true);
      if (FDataType == tcSmallInt)
        SetSmallIntValue(int16_t(units));
      else
        SetIntegerValue(int32_t(units));
      return;
    }
    // The division makes the number smaller, so it fits an Int64 without a check.
    case tcBigInt: SetLargeIntValue(Value.Raw / Currency::Multiplier); return;
    case tcFloat: SetDoubleValue(double(Value.Raw) / 10000.0); return;
    case tcDecimal: SetCurrencyValue(RoundDecimal(FScale, Value)); return;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsDouble(double Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return FloatToCanonicalString(Value); };
  if (SetAsTextOrBytes(text, &Value, 8)) return;
  switch (FDataType) {
    // The fraction counts here: 0.5 is true, although it would become 0 in an Integer. NaN is not
    // greater than zero and gives false.
    case tcBoolean: SetBooleanValue(Value > 0); return;
    case tcSmallInt: {
      int64_t v;
      // NaN and infinity raise a range error too, since TruncToRange refuses both.
      if (!TruncToRange(Value, MinSmall, MaxSmall, v)) FailRange(text(), true);
      SetSmallIntValue(int16_t(v));
      return;
    }
    case tcInteger: {
      int64_t v;
      if (!TruncToRange(Value, MinInt, MaxInt, v)) FailRange(text(), true);
      SetIntegerValue(int32_t(v));
      return;
    }
    case tcBigInt: {
      int64_t v;
      if (!TruncToRange(Value, INT64_MIN, INT64_MAX, v)) FailRange(text(), true);
      SetLargeIntValue(v);
      return;
    }
    case tcFloat: SetDoubleValue(Value); return;
    case tcDecimal: {
      Currency c;
      // The number is rounded to this value's scale while still a double; only then is it scaled
      // to four decimals, where one that is too large is caught.
      if (!DoubleToCurrency(RoundFloat(FScale, Value), c)) FailRange(text(), true);
      SetCurrencyValue(c);
      return;
    }
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsDate(int32_t Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return DateToString(Value); };
  // A Byte(4) target receives the encoded day number, not the date as text.
  if (SetAsTextOrBytes(text, &Value, 4)) return;
  switch (FDataType) {
    case tcDate: SetIntegerValue(Value); return;
    case tcTimestamp: SetLargeIntValue(DateToTimestamp(Value)); return;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsTime(int32_t Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return TimeToString(Value, true); };
  if (SetAsTextOrBytes(text, &Value, 4)) return;
  switch (FDataType) {
    case tcTime: SetIntegerValue(Value); return;
    // A Timestamp needs a day, so today's date is added. The stored result therefore depends on
    // the day of the call.
    case tcTimestamp: SetLargeIntValue(DateToTimestamp(CurrentDate(false)) + TimeToTimestamp(Value)); return;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsTimeStamp(int64_t Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return TimestampToString(Value, true); };
  if (SetAsTextOrBytes(text, &Value, 8)) return;
  switch (FDataType) {
    // Each of the two narrower types keeps its own half of the timestamp and drops the other.
    case tcDate: SetIntegerValue(TimestampToDate(Value)); return;
    case tcTime: SetIntegerValue(TimestampToTime(Value)); return;
    case tcTimestamp: SetLargeIntValue(Value); return;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsDateTime(double Value) {
  // The conversion runs before the guard, so the null flag has not been touched yet if it should
  // fail.
  const int64_t ts = DateTimeToTimestamp(Value);
  TWYVNullFlagGuard scope(*this, true);
  switch (FDataType) {
    case tcCharacter:
    case tcLob:
    case tcBytes:
    case tcDate:
    case tcTime:
    // AsTimeStamp already knows how to store into these types, so the work is left to it. Numeric
    // and interval types are turned away below, with the date in readable form in the message.
    case tcTimestamp: AsTimeStamp(ts); return;
    default: break;
  }
  FailConversion(TimestampToString(ts, true), true);
}

void TWYVValue::AsYearMonthInterval(int32_t Value) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return YearMonthIntervalToString(Value, subYearToMonth); };
  if (SetAsTextOrBytes(text, &Value, 4)) return;
  switch (FDataType) {
    // The months are stored as given, without being cut to the value's own qualifier. Numeric
    // targets are refused, because no unit is stated; SetYearMonthInterval has a Type for that.
    case tcYearMonthInterval: SetIntegerValue(Value); return;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsDayTimeInterval(int64_t Value) {
  TWYVNullFlagGuard scope(*this, true);
  // Text is written with all five parts, matching the qualifier with which the AsDayTimeInterval
  // getter parses it.
  constexpr int32_t dayToMSecond = subDay | subHour | subMinute | subSecond | subMSecond;
  // The incoming value as text, built only when needed.
  auto text = [&] { return DayTimeIntervalToString(dayToMSecond, Value); };
  if (SetAsTextOrBytes(text, &Value, 8)) return;
  switch (FDataType) {
    case tcDayTimeInterval: SetLargeIntValue(Value); return;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::SetYearMonthInterval(int32_t Value, int32_t Type) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return YearMonthIntervalToString(Value, Type); };
  // Text is tested first, so that tcLob in the switch below can only mean a BLOB.
  if (IsTextType()) {
    SetStringValue(text());
    return;
  }
  switch (FDataType) {
    case tcBytes:
    // The four bytes are written whatever the declared length, unlike SetAsTextOrBytes, which
    // insists on a fixed Byte(4).
    case tcLob: WriteRaw(&Value, 4); return;
    case tcYearMonthInterval: SetIntegerValue(Value); return;
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcFloat:
    case tcDecimal:
      if (Type == subMonth) {
        // The nested setter finds the null flag already cleared; should it fail, the guard of this
        // method puts an earlier null back.
        AsInteger(Value);
        return;
      }
      if (Type == subYear) {
        // Value counts months, so a whole number of years is stored and the rest dropped: 30
        // months give 2.
        AsInteger(Value / 12);
        return;
      }
      break;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::SetDayTimeInterval(int64_t Value, int32_t Type) {
  TWYVNullFlagGuard scope(*this, true);
  // The incoming value as text, built only when needed.
  auto text = [&] { return DayTimeIntervalToString(Type, Value); };
  if (IsTextType()) {
    SetStringValue(text());
    return;
  }
  switch (FDataType) {
    case tcBytes:
    // Eight bytes go in without a test of the declared length, as with the four bytes of a
    // year-month interval.
    case tcLob: WriteRaw(&Value, 8); return;
    case tcDayTimeInterval: SetLargeIntValue(Value); return;
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcFloat:
    case tcDecimal:
      if (IsOnePartDayTime(Type)) {
        // Decoding with the requested unit and taking that one field gives the plain number, the
        // reverse of what GetDayTimeInterval does.
        const int64_t part = DayTimePart(Type, DecodeDayTimeInterval(Type, Value));
        if (Type == subDay) {
          // Days go through the 32-bit setter, so the part is checked before it is narrowed; the
          // smaller units are passed on in 64 bits.
          if (part < MinInt || part > MaxInt) FailRange(text(), true);
          AsInteger(int32_t(part));
        } else {
          AsLargeInt(part);
        }
        return;
      }
      break;
    default: break;
  }
  FailConversion(text(), true);
}

void TWYVValue::AsVariant(const Variant& Value) {
  if (Value.IsEmpty() || Value.IsNull()) {
    // Empty and null Variants are settled before the guard is set up, since the value is meant to
    // end as null here.
    SetNull(true);
    return;
  }
  TWYVNullFlagGuard scope(*this, true);
  // Tells strings apart further down: a BLOB or byte target takes their raw bytes, while a CLOB is
  // treated as text.
  const bool byteTarget = FDataType == tcBytes || (FDataType == tcLob && FSubType != subClob);
  switch (Value.Kind()) {
    case Variant::vkBytes: {
      const TBytes& b = Value.Get<TBytes>();
      // A byte array is accepted by byte and LOB targets alone. The AsBytes setter would also fill
      // an Integer from four bytes, but that is refused for a Variant.
      if (FDataType == tcBytes || FDataType == tcLob)
        AsBytes(b);
      else
        FailConversion(BytesToHex(b), false);
      return;
    }
    case Variant::vkSmallInt: AsSmallInt(Value.Get<int16_t>()); return;
    case Variant::vkShortInt: AsSmallInt(Value.Get<int8_t>()); return;
    // Unsigned kinds go to the next wider signed setter, so their upper half is not misread: 255
    // passes as a SmallInt, 65535 as an Integer and 4294967295 as a LargeInt.
    case Variant::vkByte: AsSmallInt(Value.Get<uint8_t>()); return;
    case Variant::vkInteger: AsInteger(Value.Get<int32_t>()); return;
    case Variant::vkWord: AsInteger(Value.Get<uint16_t>()); return;
    case Variant::vkLongWord: AsLargeInt(Value.Get<uint32_t>()); return;
    case Variant::vkInt64: AsLargeInt(Value.Get<int64_t>()); return;
    case Variant::vkSingle:
    case Variant::vkDouble: {
      const double d = Value.Is<float>() ? double(Value.Get<float>()) : Value.Get<double>();
      // For date and time targets a plain double is taken as a date-time number. AsDouble has no
      // case for these types and would raise.
      if (FDataType == tcDate || FDataType == tcTime || FDataType == tcTimestamp)
        AsDateTime(d);
      else
        AsDouble(d);
      return;
    }
    case Variant::vkCurrency: AsCurrency(Value.Get<Currency>()); return;
    case Variant::vkDateTime: AsDateTime(Value.Get<VariantDateTime>().Value); return;
    case Variant::vkBoolean: AsBoolean(Value.Get<bool>()); return;
    case Variant::vkUnicodeString: {
      const std::u16string& s = Value.Get<std::u16string>();
      // The string's memory is stored as it is, two bytes per character. It is not read as hex
      // digits, which is what AsString would do with the same string.
      if (byteTarget)
        AsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size() * 2));
      else
        AsString(s);
      return;
    }
    case Variant::vkAnsiString: {
      const std::string& s = Value.Get<std::string>();
      // A byte target receives one byte per character, undecoded; other targets get the text
      // decoded with this value's code page.
      if (byteTarget)
        AsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
      else
        AsString(AnsiToUnicode(s, FCodePage));
      return;
    }
    default: break;
  }
  // A kind that is not listed has no text form at hand, so the message carries an empty one.
  FailConversion(u"", false);
}

}  // namespace wyv
