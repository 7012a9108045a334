// TWYVValue: Clear, Assign and Compare.
#include <cmath>
#include <exception>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvaluenullguard.h"

namespace wyv {

namespace {

// Orders with the less-than operator alone, because subtracting would overflow for operands far
// apart, such as the smallest Int64 and 1. Operands of which neither is less count as equal, so a
// NaN has to be dealt with before it gets here.
template <typename T>
int32_t Sign3(T A, T B) {
  return A < B ? -1 : (B < A ? 1 : 0);
}

// Doubles in a total order: NaN after every other value (and equal to NaN).
int32_t CompareDoubles(double A, double B) {
  const bool na = std::isnan(A), nb = std::isnan(B);
  // Sign3 would call a NaN equal to everything, since both of its tests are false for one. Here
  // two NaNs give 0, NaN against 5.0 gives 1 and 5.0 against NaN gives -1.
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return Sign3(A, B);
}

// An Int64 against a decimal (raw = value x 10,000), exactly.
int32_t CompareIntegerWithDecimal(int64_t Value, int64_t DecimalRaw) {
  // The product needs 128 bits because a large Int64 times 10,000 no longer fits in 64. For 3
  // against 2.5 this compares 30000 with 25000 and answers 1.
  const __int128 scaled = __int128(Value) * 10000;
  return Sign3<__int128>(scaled, DecimalRaw);
}

}  // namespace

// Writes the type's zero or empty value through the typed setters. Types stored at the same width
// share a setter: dates, times and year-month intervals go through the 32-bit one, timestamps and
// day-time intervals through the 64-bit one.
void TWYVValue::Clear() {
  switch (FDataType) {
    case tcCharacter: SetStringValue(u""); break;
    case tcBytes: SetBytesValue({}); break;
    case tcLob: SetBlobStream(nullptr, 0); break;
    case tcBoolean: SetBooleanValue(false); break;
    case tcSmallInt: SetSmallIntValue(0); break;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: SetIntegerValue(0); break;
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: SetLargeIntValue(0); break;
    case tcFloat: SetDoubleValue(0.0); break;
    case tcDecimal: SetCurrencyValue(Currency{}); break;
    default: break;
  }
}

// Runs Write with the NULL flag already cleared and sets the flag again if Write throws, so a NULL
// value whose write fails is NULL afterwards. A value that is not NULL has no flag to restore and
// is written directly.
template <typename WriteFn>
void TWYVValue::WriteNotNull(WriteFn Write) {
  if (!GetNull()) {
    Write();
    return;
  }
  SetNullFlag(false);
  try {
    Write();
  } catch (...) {
    // A second failure while restoring the flag is swallowed, so that the exception rethrown below
    // is the one Write raised.
    try {
      SetNullFlag(true);
    } catch (...) {
    }
    throw;
  }
}

// Copies a plain scalar between two values of one type. The caller must have checked that the
// source is not NULL and has this value's type. Each case reads the source into a local before
// this value's flag is touched, so a getter that throws leaves this value unchanged. False means
// nothing was changed and the type (text, bytes, LOB or an interval) needs the longer path in
// Assign.
bool TWYVValue::AssignSameScalar(TWYVValue& Source) {
  switch (FDataType) {
    case tcBoolean: {
      const bool v = Source.GetBooleanValue();
      WriteNotNull([&] { SetBooleanValue(v); });
      return true;
    }
    case tcSmallInt: {
      const int16_t v = Source.GetSmallIntValue();
      WriteNotNull([&] { SetSmallIntValue(v); });
      return true;
    }
    case tcInteger:
    case tcDate:
    case tcTime: {
      const int32_t v = Source.GetIntegerValue();
      WriteNotNull([&] { SetIntegerValue(v); });
      return true;
    }
    case tcBigInt:
    case tcTimestamp: {
      const int64_t v = Source.GetLargeIntValue();
      WriteNotNull([&] { SetLargeIntValue(v); });
      return true;
    }
    case tcFloat: {
      const double v = Source.GetDoubleValue();
      WriteNotNull([&] { SetDoubleValue(v); });
      return true;
    }
    case tcDecimal: {
      // The source may have a finer scale than this value, so the amount is rounded to FScale
      // before it is stored.
      const Currency v = RoundDecimal(FScale, Source.GetCurrencyValue());
      WriteNotNull([&] { SetCurrencyValue(v); });
      return true;
    }
    default: return false;
  }
}

// Works from the cheapest case to the dearest: the same object, a NULL source, a scalar of the
// same type, other values of the same type, and last a conversion picked by the source's type. A
// change of order must keep the NULL test first, because the later steps read the source as a real
// value.
void TWYVValue::Assign(TWYVValue& FromValue) {
  if (&FromValue == this) return;
  // The source's NULL flag is asked once (through a reference it costs a
  // lookup of the referenced value each time).
  if (FromValue.GetNull()) {
    SetNull(true);
    return;
  }
  const int32_t fromType = FromValue.DataType();
  if (fromType == FDataType && AssignSameScalar(FromValue)) return;
  // The guard has to be built before SetNull(false), because it records the flag as it finds it.
  // If a later step throws, its destructor makes a formerly NULL value NULL again; it restores the
  // flag only, not earlier contents.
  TWYVNullFlagGuard scope(*this);
  SetNull(false);
  if (fromType == FDataType) {
    switch (FDataType) {
      case tcBytes: {
        int32_t length = 0;
        const uint8_t* p = FromValue.GetBytesBuffer(length);
        // A null buffer counts as zero bytes whatever length says, so the span cannot cover memory
        // that is not there.
        SetBytesValue(std::span<const uint8_t>(p, p == nullptr ? 0 : size_t(length)));
        return;
      }
      case tcLob:
        // Only two CLOBs go on to the text path below, where character sets are converted. If
        // either side is binary, the stream's bytes are copied as they are.
        if (FSubType != subClob || FromValue.SubType() != subClob) {
          TWYVMemoryStream* source = FromValue.GetBlobStream();
          if (source == nullptr || source->Size() == 0) {
            SetBlobStream(nullptr, 0);
          } else {
            // SetBlobStream copies from the source's current position, so the source is rewound
            // first. Its position is put back afterwards, or someone reading part-way through it
            // would lose their place.
            const int32_t position = source->Position();
            source->Position(0);
            SetBlobStream(source, source->Size());
            source->Position(position);
          }
          return;
        }
        [[fallthrough]];
      case tcCharacter:
        // ANSI text is copied byte for byte only when both code pages agree. With pages 1252 and
        // 1250 the same byte can mean different letters, so that case goes through the UTF-16
        // string instead.
        if (FCharacterSet == csUnicode || FromValue.CharacterSet() != csAnsi) {
          SetUnicodeStringValue(FromValue.GetUnicodeStringValue());
        } else if (FromValue.CodePage() == FCodePage) {
          SetAnsiStringValue(FromValue.GetAnsiStringValue());
        } else {
          SetStringValue(FromValue.GetStringValue());
        }
        return;
      // Boolean, the integers, dates and times, Float and Decimal were
      // assigned by AssignSameScalar above.
      case tcYearMonthInterval: SetYearMonthInterval(FromValue.GetIntegerValue(), FromValue.SubType()); return;
      case tcDayTimeInterval: SetDayTimeInterval(FromValue.GetLargeIntValue(), FromValue.SubType()); return;
      default: return;
    }
  }
  // Across types, by the source's type.
  switch (fromType) {
    case tcCharacter:
      if (FDataType == tcBytes) {
        // A bytes target keeps the text's stored bytes (1 or 2 per character).
        int32_t length = 0;
        const uint8_t* p = FromValue.GetBytesBuffer(length);
        SetBytesValue(std::span<const uint8_t>(p, p == nullptr ? 0 : size_t(length)));
      } else if (FDataType == tcLob && FSubType != subClob) {
        SetStringValue(FromValue.GetStringValue());
      } else {
        AsString(FromValue.GetStringValue());
      }
      return;
    case tcBytes: AsBytes(FromValue.GetBytesValue()); return;
    case tcLob:
      // The target is tested before the source's subtype: a character target takes the LOB as text
      // and a bytes target takes its bytes, whether or not it is a CLOB.
      if (FDataType == tcCharacter) {
        AsString(FromValue.AsString());
      } else if (FDataType == tcBytes) {
        AsBytes(FromValue.GetBytesValue());
      } else if (FromValue.SubType() != subClob) {
        if (FDataType != tcLob) AsBlob();  // raises the conversion error
        TWYVMemoryStream* source = FromValue.GetBlobStream();
        if (source == nullptr || source->Size() == 0) {
          SetBlobStream(nullptr, 0);
        } else {
          const int32_t position = source->Position();
          source->Position(0);
          SetBlobStream(source, source->Size());
          source->Position(position);
        }
      } else {
        AsString(FromValue.AsString());
      }
      return;
    case tcBoolean: AsBoolean(FromValue.GetBooleanValue()); return;
    case tcSmallInt: AsSmallInt(FromValue.GetSmallIntValue()); return;
    case tcInteger: AsInteger(FromValue.GetIntegerValue()); return;
    case tcBigInt: AsLargeInt(FromValue.GetLargeIntValue()); return;
    case tcFloat: AsDouble(FromValue.GetDoubleValue()); return;
    case tcDecimal: AsCurrency(FromValue.GetCurrencyValue()); return;
    // Dates, times and integers share one 32-bit getter but not one setter. AsDate and AsTime tell
    // the target what the number means, which AsInteger could not.
    case tcDate: AsDate(FromValue.GetIntegerValue()); return;
    case tcTime: AsTime(FromValue.GetIntegerValue()); return;
    case tcTimestamp: AsTimeStamp(FromValue.GetLargeIntValue()); return;
    case tcYearMonthInterval: SetYearMonthInterval(FromValue.GetIntegerValue(), FromValue.SubType()); return;
    case tcDayTimeInterval: SetDayTimeInterval(FromValue.GetLargeIntValue(), FromValue.SubType()); return;
    default: return;
  }
}

// Answers below, at or above 0 as this value sorts before, with or after Other. Two NULLs are
// equal and a NULL sorts before any other value. Across types this value's type decides, so
// swapping the operands can change the kind of comparison: Integer 10 meets the text 9 as a
// number, but the text 9 meets Integer 10 as text.
int32_t TWYVValue::Compare(TWYVValue& Other, int32_t PartialLength, bool CaseInsensitive, int32_t CompareCollation) {
  const bool thisNull = GetNull(), otherNull = Other.GetNull();
  if (thisNull || otherNull) return thisNull == otherNull ? 0 : (thisNull ? -1 : 1);
  const int32_t otherType = Other.DataType();
  if (otherType == FDataType) {
    switch (FDataType) {
      case tcLob:
        if (FSubType != subClob) {
          int32_t l1 = 0, l2 = 0;
          const uint8_t* p1 = GetBytesBuffer(l1);
          const uint8_t* p2 = Other.GetBytesBuffer(l2);
          return CompareBuffers(p1, p1 == nullptr ? 0 : l1, p2, p2 == nullptr ? 0 : l2);
        }
        [[fallthrough]];
      case tcCharacter: {
        // Values in the same character set are compared straight from their buffers, without
        // building strings. If either buffer is null, or the sets differ, control drops to the
        // string comparison below.
        if (FCharacterSet == csUnicode && Other.CharacterSet() == csUnicode) {
          int32_t c1 = 0, c2 = 0;
          const char16_t* p1 = GetUnicodeStringBuffer(c1);
          const char16_t* p2 = Other.GetUnicodeStringBuffer(c2);
          if (p1 != nullptr && p2 != nullptr)
            return CompareBufferWithCollation(CompareCollation, p1, c1, CaseInsensitive, PartialLength, c2, p2);
        } else if (FCharacterSet == csAnsi && Other.CharacterSet() == csAnsi) {
          int32_t c1 = 0, c2 = 0;
          const char* p1 = GetAnsiStringBuffer(c1);
          const char* p2 = Other.GetAnsiStringBuffer(c2);
          if (p1 != nullptr && p2 != nullptr)
            return CompareAnsiWithCollation(CompareCollation, p1, c1, CaseInsensitive, PartialLength, c2, p2);
        } else if (FCharacterSet != csAnsi && FCharacterSet != csUnicode) {
          return 0;
        }
        // FString1 and FString2 are working members that LoadRaw and SaveRaw also write to, so
        // nothing may rely on their contents after the next such call.
        FString1 = GetStringValue();
        FString2 = Other.GetStringValue();
        return CompareWithCollation(CompareCollation, FString1, FString2, CaseInsensitive, PartialLength);
      }
      case tcBytes: {
        int32_t l1 = 0, l2 = 0;
        const uint8_t* p1 = GetBytesBuffer(l1);
        const uint8_t* p2 = Other.GetBytesBuffer(l2);
        return CompareBuffers(p1, p1 == nullptr ? 0 : l1, p2, p2 == nullptr ? 0 : l2);
      }
      case tcBoolean: return Sign3<int>(GetBooleanValue(), Other.GetBooleanValue());
      case tcSmallInt: return Sign3(GetSmallIntValue(), Other.GetSmallIntValue());
      case tcInteger:
      case tcDate:
      case tcTime:
      case tcYearMonthInterval: return Sign3(GetIntegerValue(), Other.GetIntegerValue());
      case tcBigInt:
      case tcTimestamp:
      case tcDayTimeInterval: return Sign3(GetLargeIntValue(), Other.GetLargeIntValue());
      case tcFloat: return CompareDoubles(GetDoubleValue(), Other.GetDoubleValue());
      // Both raw numbers carry the same factor of 10,000, so they order as the amounts do: 1.5
      // against 1.25 is 15000 against 12500.
      case tcDecimal: return Sign3(GetCurrencyValue().Raw, Other.GetCurrencyValue().Raw);
      default: return 0;
    }
  }
  // Across types: this value's type decides; the other value is read through
  // the matching getter, which raises the conversion error when it cannot.
  switch (FDataType) {
    case tcCharacter:
    case tcLob:
      if (IsTextType()) {
        FString1 = GetStringValue();
        FString2 = Other.AsString();
        return CompareWithCollation(CompareCollation, FString1, FString2, CaseInsensitive, PartialLength);
      }
      [[fallthrough]];
    case tcBytes: {
      int32_t l1 = 0;
      const uint8_t* p1 = GetBytesBuffer(l1);
      // The converted bytes are kept in a member so that the pointer given to CompareBuffers stays
      // valid during the call.
      FBytes2 = Other.AsBytes();
      return CompareBuffers(p1, p1 == nullptr ? 0 : l1, FBytes2.data(), int32_t(FBytes2.size()));
    }
    case tcBoolean: return Sign3<int>(GetBooleanValue(), Other.AsBoolean());
    case tcSmallInt:
    case tcInteger:
    case tcBigInt: {
      // The three integer types widen to 64 bits. Float and Decimal operands are taken out before
      // the final AsLargeInt, which cannot carry a fraction: 2 against the decimal 2.5 compares
      // 20000 with 25000 and gives -1.
      const int64_t v = AsLargeInt();
      if (otherType == tcFloat) {
        // NaN after every number, as among floats.
        return CompareDoubles(double(v), Other.GetDoubleValue());
      }
      if (otherType == tcDecimal) return CompareIntegerWithDecimal(v, Other.GetCurrencyValue().Raw);
      // Booleans and integers widen; any other type converts to an integer
      // or raises the conversion error (never a silent "equal").
      return Sign3(v, Other.AsLargeInt());
    }
    case tcFloat: return CompareDoubles(GetDoubleValue(), Other.AsDouble());
    case tcDecimal: return Sign3(GetCurrencyValue().Raw, Other.AsCurrency().Raw);
    case tcDate: return Sign3(GetIntegerValue(), Other.AsDate());
    case tcTime: return Sign3(GetIntegerValue(), Other.AsTime());
    case tcTimestamp: return Sign3(GetLargeIntValue(), Other.AsTimeStamp());
    // The other interval is requested in this value's subtype, so that both numbers count the same
    // unit.
    case tcYearMonthInterval: return Sign3(GetIntegerValue(), Other.GetYearMonthInterval(FSubType));
    case tcDayTimeInterval: return Sign3(GetLargeIntValue(), Other.GetDayTimeInterval(FSubType));
    default: return 0;
  }
}

}  // namespace wyv
