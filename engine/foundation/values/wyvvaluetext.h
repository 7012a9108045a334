// The engine's canonical text forms of scalar values, both ways: integers,
// hexadecimal, floats, decimals, Booleans, character-code literals, dates,
// times, timestamps, intervals and byte sizes. The forms never depend on the
// locale: the decimal point is always ".".
//
// Readers that return bool report invalid text by false and leave the out
// value 0; they never raise. Readers without a bool result raise error 9999
// (a conversion failure, not an engine error of their own) on invalid text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

// ---- Integers and bytes ----------------------------------------------------
// IntegerToString and LargeIntToString live in wyvformat.h.

std::u16string ByteToHex(uint8_t Value);      // two upper-case digits
std::u16string IntegerToHex(int32_t Value);   // eight upper-case digits
std::u16string BytesToHex(const TBytes& Bytes);
// False when the length is odd or a character is not a hexadecimal digit.
bool HexToBytes(std::u16string_view Text, TBytes& Bytes);

// The general integer conversion: an optional sign and decimal digits, or
// "$", "0x" or "0X" followed by hexadecimal digits (taken as the type's bit
// pattern). Raise error 9999 on anything else or a value beyond the type.
int32_t StringToInteger(std::u16string_view Text);
int64_t StringToLargeInt(std::u16string_view Text);
// The same conversion as StringToLargeInt, reporting failure by false.
bool ParseIntegerText(std::u16string_view Text, int64_t& Value);

// True when Text is an optional "-" and one or more digits "0"-"9" (no "+",
// blanks or hexadecimal) whose value fits Int64.
bool TryStringToLargeInt(std::u16string_view Text, int64_t& Value);
// TryStringToLargeInt, not negative unless AllowNegative, within Int32.
bool IsIntegerString(std::u16string_view Text, bool AllowNegative);
bool IsLargeIntString(std::u16string_view Text);

// ---- Floats and decimals ---------------------------------------------------

// The shortest text that reads back to the same double: fixed notation for
// magnitudes from 1e-5 up to 1e15, otherwise d.dddE[-]x; "NAN", "INF", "-INF"
// for the special values.
std::u16string FloatToString(double Value);
std::u16string FloatToCanonicalString(double Value);
// Up to four decimals, trailing zeros dropped ("12.5", "-0.0001", "3").
std::u16string CurrencyToString(Currency Value);
// Raise error 9999 on text that is not a number or lies beyond the type.
double StringToDouble(std::u16string_view Text);
Currency StringToCurrency(std::u16string_view Text);
// Blanks trimmed; "NAN", "INF", "+INF", "-INF" in any case; otherwise an
// optional "-", digits, one ".", one "E" with one sign after it.
bool StringToFloat(std::u16string_view Text, double& Value);
bool IsFloatString(std::u16string_view Text);
// CurrencyToString, then zeros up to Scale decimals when Scale > 0 (decimals
// beyond Scale are kept).
std::u16string DecimalToString(int32_t Scale, Currency Value);
// No trimming: an optional "-", digits and one "."; more than four decimals
// round half to even.
bool StringToDecimal(std::u16string_view Text, Currency& Value);

// ---- Booleans and character codes ------------------------------------------

std::u16string BooleanToString(bool Value);  // "TRUE" / "FALSE"
// "TRUE" or "FALSE" in any case, trailing blanks allowed.
bool StringToBoolean(std::u16string_view Text, bool& Value);
// "#" and a decimal integer; the character is the low 16 bits of the value.
bool ParseCharCodeLiteral(std::u16string_view Text, char16_t& Char);
// The text after an optional "#" is a decimal integer 0 ... 65,535.
bool IsCharCodeLiteral(std::u16string_view Text);

// ---- Dates, times and timestamps ---------------------------------------------

// yyyy-mm-dd (five year digits above 9,999); 0000-00-00 for day numbers <= 0.
std::u16string DateToString(int32_t Date);
bool StringToDate(std::u16string_view Text, int32_t& Date);
// hh:mm[:ss[.zzz]]; with Use24Hour false in 12-hour form with " AM"/" PM".
std::u16string TimeToString(int32_t Time, bool Use24Hour);
bool StringToTime(std::u16string_view Text, int32_t& Time);
std::u16string TimestampToString(int64_t Timestamp, bool Use24Hour);
bool StringToTimestamp(std::u16string_view Text, int64_t& Timestamp);
bool IsDateString(std::u16string_view Text);
bool IsTimeString(std::u16string_view Text);
bool IsTimestampString(std::u16string_view Text);

// ---- Intervals ---------------------------------------------------------------
// A negative interval is written with a leading "-" also when its leading part
// is 0 (-5 months as YEAR TO MONTH: -0-05), and such text reads back negative.

std::u16string YearMonthIntervalToString(int32_t Interval, int32_t SubType);
bool StringToYearMonthInterval(std::u16string_view Text, int32_t SubType, int32_t& Interval);
// The fifteen forms: z, s, s.zzz, m, m:ss, m:ss.zzz, h, h:mm, h:mm:ss,
// h:mm:ss.zzz, d, d h, d h:mm, d h:mm:ss, d h:mm:ss.zzz.
std::u16string DayTimeIntervalToString(int32_t SubType, int64_t Interval);
bool StringToDayTimeInterval(std::u16string_view Text, int32_t SubType, int64_t& Interval);
bool IsYearMonthIntervalString(std::u16string_view Text, int32_t SubType);
bool IsDayTimeIntervalString(std::u16string_view Text, int32_t SubType);

// ---- Byte sizes --------------------------------------------------------------

// 500B, 1.5KB, 1MB, 2.25GB, 1TB: two decimals at most, no blank.
std::u16string ByteSizeToString(int64_t Size);

}  // namespace wyv
