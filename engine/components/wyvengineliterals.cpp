// The engine component's conversions between values and their SQL literal
// text.
#include <iterator>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvparamconv.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {

// Interval subtypes of the qualifiers (0 for the unknown one).
int32_t YearMonthSubType(TWYVYearMonthIntervalType Type) {
  // The combined qualifier carries both single bits, 4 + 2 = 6. The two callers turn ymUnknown
  // away before they get here, so 0 comes back only for a number outside the three named cases.
  switch (Type) {
    case ymYear: return 4;
    case ymMonth: return 2;
    case ymYearMonth: return 6;
    default: return 0;
  }
}

// Looks the mask up by the enumerator's number, so the order of the table must follow the order of
// TWYVDayTimeIntervalType. A value of 6 picks 192, which is 128 + 64, the masks at 1 and 2 joined.
int32_t DayTimeSubType(TWYVDayTimeIntervalType Type) {
  static constexpr int32_t masks[] = {0, 128, 64, 32, 16, 8, 192, 224, 240, 248, 96, 112, 120, 48, 56, 24};
  const int32_t index = int32_t(Type);
  // The cast to int32_t lets one test catch negative numbers as well as those past the 16 entries.
  // Both give 0 and never read outside the table.
  return (index >= 0 && index < int32_t(std::size(masks))) ? masks[index] : 0;
}

}  // namespace

std::u16string TWYVEngine::QuotedSQLStr(std::u16string_view Value) { return QuoteSQLString(Value); }

// Goes in two steps, from the double to a date value and from there to text. SQLStrToDate runs the
// same two steps backwards.
std::u16string TWYVEngine::DateToSQLStr(double Value) { return DateToString(DateTimeToDate(Value)); }

// MilitaryTime changes only the text that is written. SQLStrToTime takes no such flag and has to
// recognise the form from the text itself.
std::u16string TWYVEngine::TimeToSQLStr(double Value, bool MilitaryTime) {
  return TimeToString(DateTimeToTime(Value), MilitaryTime);
}

std::u16string TWYVEngine::DateTimeToSQLStr(double Value, bool MilitaryTime) {
  return TimestampToString(DateTimeToTimestamp(Value), MilitaryTime);
}

double TWYVEngine::SQLStrToDate(std::u16string_view Value) {
  int32_t date = 0;
  // RaiseConversionError does not return, so the 0 that date starts with is never handed out as
  // the result of bad text. The other SQLStrTo methods that parse rely on this too.
  if (!StringToDate(Value, date)) RaiseConversionError(u"Invalid SQL-formatted date string");
  return DateToDateTime(date);
}

double TWYVEngine::SQLStrToTime(std::u16string_view Value) {
  int32_t time = 0;
  if (!StringToTime(Value, time)) RaiseConversionError(u"Invalid SQL-formatted time string");
  return TimeToDateTime(time);
}

double TWYVEngine::SQLStrToDateTime(std::u16string_view Value) {
  // A timestamp needs 64 bits here, while the date and the time on their own are held in 32.
  int64_t timestamp = 0;
  if (!StringToTimestamp(Value, timestamp)) RaiseConversionError(u"Invalid SQL date/time values");
  return TimestampToDateTime(timestamp);
}

std::u16string TWYVEngine::YearMonthIntervalToSQLStr(int32_t Value, TWYVYearMonthIntervalType Type) {
  // An unknown qualifier gives an empty string and no error, so a caller that needs a literal must
  // check the type first.
  if (Type == ymUnknown) return {};
  return YearMonthIntervalToString(Value, YearMonthSubType(Type));
}

int32_t TWYVEngine::SQLStrToYearMonthInterval(std::u16string_view Value, TWYVYearMonthIntervalType Type) {
  // Returns before Value is looked at, so with ymUnknown even malformed text gives 0. The caller
  // cannot tell this from a real interval of zero.
  if (Type == ymUnknown) return 0;
  int32_t interval = 0;
  if (!StringToYearMonthInterval(Value, YearMonthSubType(Type), interval)) {
    RaiseConversionError(u"Invalid SQL-formatted year-month interval string");
  }
  return interval;
}

std::u16string TWYVEngine::DayTimeIntervalToSQLStr(int64_t Value, TWYVDayTimeIntervalType Type) {
  if (Type == dtUnknown) return {};
  // The subtype comes first here, whereas YearMonthIntervalToString takes the value first. Both
  // arguments are integers, so a swap could compile unnoticed.
  return DayTimeIntervalToString(DayTimeSubType(Type), Value);
}

int64_t TWYVEngine::SQLStrToDayTimeInterval(std::u16string_view Value, TWYVDayTimeIntervalType Type) {
  // As with year-month intervals, dtUnknown skips the parsing and the error with it.
  if (Type == dtUnknown) return 0;
  int64_t interval = 0;
  if (!StringToDayTimeInterval(Value, DayTimeSubType(Type), interval)) {
    RaiseConversionError(u"Invalid SQL-formatted day-time interval string");
  }
  return interval;
}

std::u16string TWYVEngine::BooleanToSQLStr(bool Value) { return BooleanToString(Value); }

bool TWYVEngine::SQLStrToBoolean(std::u16string_view Value) {
  bool result = false;
  if (!StringToBoolean(Value, result)) RaiseConversionError(u"Invalid SQL-formatted boolean string");
  return result;
}

std::u16string TWYVEngine::FloatToSQLStr(double Value) { return FloatToCanonicalString(Value); }

double TWYVEngine::SQLStrToFloat(std::u16string_view Value) {
  double result = 0;
  if (!StringToFloat(Value, result)) RaiseConversionError(u"Invalid SQL-formatted float string");
  return result;
}

std::u16string TWYVEngine::CurrToSQLStr(Currency Value, int32_t Scale) { return DecimalToString(Scale, Value); }

// Takes no scale, unlike CurrToSQLStr, so the text alone has to tell how many decimals there are.
Currency TWYVEngine::SQLStrToCurr(std::u16string_view Value) {
  Currency result{};
  if (!StringToDecimal(Value, result)) RaiseConversionError(u"Invalid SQL-formatted currency string");
  return result;
}

std::u16string TWYVEngine::BinaryToSQLStr(const TBytes& Value) { return BytesToHex(Value); }

TBytes TWYVEngine::SQLStrToBinary(std::u16string_view Value) {
  TBytes result;
  if (!HexToBytes(Value, result)) RaiseConversionError(u"Invalid SQL-formatted binary string");
  return result;
}

}  // namespace wyv
