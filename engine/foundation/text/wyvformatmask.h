// Dates, times and timestamps read and written by a user's mask
// ("yyyy-mm-dd", "mm/dd/yy", "hh:mm:ss.zzz", "h:mm n" with AM and PM texts),
// floats and decimals with a chosen decimal character, and Booleans as two
// chosen words. A mask is parsed once into a record that serves every value.
//
// Mask letters (either case): d day, m month, y year in date masks; h hour,
// m minute, s second, z millisecond, n the AM/PM marker in time masks. A run
// of one letter (the same code unit) is a component; every other character is
// a delimiter that the text must repeat exactly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

struct TWYVDateFormat {
  // The components in mask order, each an upper-cased run ("YYYY", "YY",
  // "MM", "M", "DD", "D").
  std::array<std::u16string, 3> Components;
  // The mask with each component replaced by "%" and its letter ("%Y", "%M",
  // "%D"); delimiters unchanged.
  std::u16string FormatString;
  // Whether the mask holds any delimiter. Without delimiters each component
  // reads at most as many digits as it has letters.
  bool ContainsDelimiters = false;
};

struct TWYVTimeFormat {
  // "HH", "H", "MM", "M", "SS", "S", "ZZZ", "Z", "N"; the first two are
  // always present, the others may be empty.
  std::array<std::u16string, 5> Components;
  std::u16string FormatString;  // "%H", "%M", "%S", "%Z", "%N"
  std::u16string AM;
  std::u16string PM;
  bool ContainsDelimiters = false;
};

// Parse a mask. A bad mask raises error 1400 "Error in the format string %s
// (%s)" with the mask and the reason ("Too many date components", "Missing
// year (y), month (m), or day (d) component", "Invalid day (d) component",
// ...); the record is then partly filled.
void ParseDateFormat(std::u16string_view FormatString, TWYVDateFormat& DateFormat);
void ParseTimeFormat(std::u16string_view FormatString, std::u16string_view AM, std::u16string_view PM,
                     TWYVTimeFormat& TimeFormat);

// Readers never raise; they return False for text the mask does not fit, for
// text that ends before every component was read, and for a value that is
// not a date or time. Text after the mask is ignored.
// A two-digit year lies in the window CurrentYear - 50 .. CurrentYear + 49;
// the overloads with ThisYear take the current year from the caller (tests).
bool StringToDateWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat, int32_t& Date);
bool StringToDateWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat, int32_t& Date,
                            int32_t ThisYear);
bool StringToTimeWithFormat(std::u16string_view Text, const TWYVTimeFormat& TimeFormat, int32_t& Time);
// The date before the first blank, the time after it; both are required.
bool StringToTimestampWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat,
                                 const TWYVTimeFormat& TimeFormat, int64_t& Timestamp);
bool StringToTimestampWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat,
                                 const TWYVTimeFormat& TimeFormat, int64_t& Timestamp, int32_t ThisYear);

std::u16string DateToStringWithFormat(int32_t Date, const TWYVDateFormat& DateFormat);
std::u16string TimeToStringWithFormat(int32_t Time, const TWYVTimeFormat& TimeFormat);
// The date text, one blank, the time text.
std::u16string TimestampToStringWithFormat(const TWYVDateFormat& DateFormat, const TWYVTimeFormat& TimeFormat,
                                           int64_t Timestamp);

// Floats and decimals with DecimalChar in place of the process's decimal
// separator.
std::u16string FloatToStringWithDecimalChar(char16_t DecimalChar, double Value);
std::u16string DecimalToStringWithDecimalChar(char16_t DecimalChar, Currency Value);
// Blanks trimmed; "NAN", "INF", "+INF", "-INF" in any case.
bool StringToFloatWithDecimalChar(std::u16string_view Text, char16_t DecimalChar, double& Value);
// No trimming; Value is 0 when the text is not a decimal.
bool StringToDecimalWithDecimalChar(std::u16string_view Text, char16_t DecimalChar, Currency& Value);

std::u16string BooleanToStringWithStrings(bool Value, std::u16string_view TrueString,
                                          std::u16string_view FalseString);
// TrueString or FalseString compared ignoring case and trailing blanks.
bool StringToBooleanWithStrings(std::u16string_view Text, std::u16string_view TrueString,
                                std::u16string_view FalseString, bool& Value);

}  // namespace wyv
