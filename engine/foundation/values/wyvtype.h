// Data-type codes and subtypes, the rules that keep a typed thing's six
// attributes consistent, storage sizes, and the display and SQL names of types.
#pragma once

#include <cstdint>
#include <string>

namespace wyv {

// Data-type codes. Plain Int32 values: unknown codes may arrive in files and
// messages and must pass through unchanged.
inline constexpr int32_t tcNone = 0;
inline constexpr int32_t tcCharacter = 1;
inline constexpr int32_t tcBytes = 2;
inline constexpr int32_t tcLob = 3;
inline constexpr int32_t tcBoolean = 4;
inline constexpr int32_t tcSmallInt = 5;
inline constexpr int32_t tcInteger = 6;
inline constexpr int32_t tcBigInt = 7;
inline constexpr int32_t tcFloat = 8;
inline constexpr int32_t tcDecimal = 9;
inline constexpr int32_t tcDate = 10;
inline constexpr int32_t tcTime = 11;
inline constexpr int32_t tcTimestamp = 12;
inline constexpr int32_t tcYearMonthInterval = 13;
inline constexpr int32_t tcDayTimeInterval = 14;

// Subtypes.
inline constexpr int32_t subNone = 0;
inline constexpr int32_t subFixed = 130;  // Char, Byte
inline constexpr int32_t subGuid = 140;   // GUID as 38 characters or 16 bytes
inline constexpr int32_t subClob = 150;   // character LOB
// Year-month interval qualifiers.
inline constexpr int32_t subMonth = 2;
inline constexpr int32_t subYear = 4;
inline constexpr int32_t subYearToMonth = 6;
// Day-time interval parts; a qualifier is the OR of contiguous parts.
inline constexpr int32_t subMSecond = 8;
inline constexpr int32_t subSecond = 16;
inline constexpr int32_t subMinute = 32;
inline constexpr int32_t subHour = 64;
inline constexpr int32_t subDay = 128;

// The length of a GUID as text (characters) and as bytes.
inline constexpr int32_t GuidTextLength = 38;
inline constexpr int32_t GuidBytesLength = 16;
// The precision written in the SQL text of every decimal type.
inline constexpr int32_t DecimalPrecision = 19;
// The largest scale of a decimal.
inline constexpr int32_t MaxDecimalScale = 4;

// True for the three year-month qualifiers.
bool IsValidYearMonthSubType(int32_t SubType);
// True for the fifteen contiguous day-time part sets (8, 16, 24, ... 248).
bool IsValidDayTimeSubType(int32_t SubType);

// The normalisers that the DataType, SubType, Length, Collation and Scale
// setters of columns, parameters, values and expression tokens call.
// CharacterSet: 0 ANSI (one byte per character), 1 Unicode (two bytes).
void ApplyDataType(int32_t CharacterSet, int32_t NewDataType, int32_t& DataType, int32_t& SubType,
                   int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation);
void ApplySubType(int32_t CharacterSet, int32_t DataType, int32_t NewSubType, int32_t& SubType,
                  int32_t& Length, int32_t& Size, int32_t& Scale, int32_t& Collation);
// WordPrefix: a 2-byte count prefix (row buffers) rather than 4 bytes.
void ApplyLength(int32_t CharacterSet, int32_t DataType, int32_t SubType, int32_t NewLength,
                 bool WordPrefix, int32_t& Length, int32_t& Size);
void ApplyCollation(int32_t DataType, int32_t SubType, int32_t NewCollation, int32_t& Collation);
void ApplyScale(int32_t DataType, int32_t SubType, int32_t NewScale, int32_t& Scale);

// The display name used in messages ("VarChar", "Interval Day To Second",
// "Unknown").
std::u16string GetDataTypeName(int32_t DataType, int32_t SubType);
// The SQL type text, upper case (VARCHAR(40), DECIMAL(19,2)); empty for
// unknown types and invalid interval qualifiers.
std::u16string GetDataTypeSQL(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale);
// The qualifier of an interval type alone, upper case (DAY TO SECOND).
std::u16string GetIntervalQualifierSQL(int32_t DataType, int32_t SubType);
// The storage size in bytes, without any count prefix.
int32_t GetDataTypeBinarySize(int32_t CharacterSet, int32_t DataType, int32_t Length);

// The fixed-width types whose values TWYVValue::AssignSameScalar writes
// through one typed setter, unchanged (a Decimal, rounded to the target's
// scale, is not one of them).
inline bool IsUnchangedScalarType(int32_t DataType) noexcept {
  switch (DataType) {
    case tcBoolean:
    case tcSmallInt:
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcBigInt:
    case tcTimestamp:
    case tcFloat: return true;
    default: return false;
  }
}

}  // namespace wyv
