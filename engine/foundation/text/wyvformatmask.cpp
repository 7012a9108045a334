/*
 * Converts dates, times, timestamps, numbers and booleans to and from text in a format chosen by
 * the caller. A date or time mask is parsed first, into components (upper-cased letter runs) and a
 * format string with "%" and a letter for each run; this result then drives both reading and
 * writing through one shared walker. Reading takes the components by position, while writing looks
 * them up by letter. A bad mask raises an error, but unreadable text only makes a reader return
 * false. The number functions refresh the shared decimal separators and then swap the platform's
 * separator with the caller's.
 */
#include "engine/foundation/text/wyvformatmask.h"

#include <exception>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {

// Reasons of error 1400.
constexpr char16_t STooManyDateComponents[] = u"Too many date components";
constexpr char16_t SMissingDateComponent[] = u"Missing year (y), month (m), or day (d) component";
constexpr char16_t SInvalidDayComponent[] = u"Invalid day (d) component";
constexpr char16_t SInvalidMonthComponent[] = u"Invalid month (m) component";
constexpr char16_t SInvalidYearComponent[] = u"Invalid year (y) component";
constexpr char16_t STooManyTimeComponents[] = u"Too many time components";
constexpr char16_t SMissingTimeComponent[] = u"Missing hour (h) or minute (m) component";
constexpr char16_t SInvalidHourComponent[] = u"Invalid hour (h) component";
constexpr char16_t SInvalidMinuteComponent[] = u"Invalid minute (m) component";
constexpr char16_t SInvalidAMPMComponent[] = u"Invalid 12-hour (a) component";
constexpr char16_t SInvalidSecondComponent[] = u"Invalid second (s) component";
constexpr char16_t SInvalidMSecondComponent[] = u"Invalid millisecond (z) component";

[[noreturn]] void RaiseFormatError(std::u16string_view Mask, std::u16string_view Reason) {
  RaiseError(WYV_ERR_FORMAT_STRING, SFormatStringError, {Mask, Reason});
}

bool IsLetterOf(char16_t C, uint32_t LetterClass) { return CharInClass(C, LetterClass); }

// Splits a mask into runs of one letter and delimiters (shared by the date
// and time masks). Components receives the upper-cased runs, FormatString the
// mask with "%" and the letter for each run.
template <size_t N>
void ParseMask(std::u16string_view Mask, uint32_t LetterClass, std::u16string_view TooMany,
               std::array<std::u16string, N>& Components, std::u16string& FormatString, bool& ContainsDelimiters) {
  // The old contents go first, so a format object can be parsed into again. After an error it
  // holds the part of the mask parsed so far.
  FormatString.clear();
  ContainsDelimiters = false;
  for (auto& c : Components) c.clear();
  size_t count = 0;
  char16_t runChar = 0;
  size_t runLength = 0;
  // Ends the current run, if there is one, and stores it in both outputs. The mask "yyyy-mm-dd"
  // ends up as the components "YYYY", "MM" and "DD" and the format string "%Y-%M-%D".
  auto closeRun = [&]() {
    if (runLength == 0) return;
    // When count equals N every slot is taken, so one more run raises the error instead of writing
    // past the array.
    if (count == N) RaiseFormatError(Mask, TooMany);
    const char16_t letter = UpperCaseMap[runChar];
    Components[count++] = std::u16string(runLength, letter);
    FormatString += u'%';
    FormatString += letter;
    runLength = 0;
  };
  for (char16_t c : Mask) {
    if (IsLetterOf(c, LetterClass)) {
      // The comparison is case-sensitive, so where the class holds both cases a change of case
      // starts a new run: "yyYY" gives two runs of two, not one of four.
      if (runLength > 0 && c == runChar) {
        ++runLength;
      } else {
        closeRun();
        runChar = c;
        runLength = 1;
      }
    } else {
      closeRun();
      FormatString += c;
      // The readers depend on this flag: with delimiters a number may have any count of digits,
      // without them the length of the run limits it.
      ContainsDelimiters = true;
    }
  }
  // A run at the very end of the mask has no following character to close it.
  closeRun();
}

// One item of a parsed FormatString: a component (its letter) or a literal
// character. A "%" that a component letter follows is always a component: a
// literal "%" of the mask is followed by another "%" or a delimiter, never by
// a letter, since letters are never delimiters.
struct MaskItem {
  bool IsComponent;
  char16_t Char;  // the component letter or the literal
};

// Passes the items to Visit from left to right and stops as soon as Visit returns false. Letters
// must be upper case, since that is how ParseMask writes them after the "%".
template <typename F>
void WalkFormatString(std::u16string_view FormatString, std::u16string_view Letters, F&& Visit) {
  for (size_t i = 0; i < FormatString.size(); ++i) {
    if (FormatString[i] == u'%' && i + 1 < FormatString.size() &&
        Letters.find(FormatString[i + 1]) != std::u16string_view::npos) {
      if (!Visit(MaskItem{true, FormatString[i + 1]})) return;
      ++i;
    } else {
      if (!Visit(MaskItem{false, FormatString[i]})) return;
    }
  }
}

// Reads the run of ASCII digits at Text[Pos], at most MaxDigits (0: no
// limit). False for an empty run. Leading zeros do not count towards the
// value; a value beyond 999,999,999 is kept at that bound (no date or time
// part can take it, so the encoder rejects it).
bool ReadDigits(std::u16string_view Text, size_t& Pos, size_t MaxDigits, int32_t& Value) {
  const size_t start = Pos;
  int64_t v = 0;
  // The limit lets adjacent parts be told apart: with MaxDigits 2, "0315" yields 3 and leaves Pos
  // at the "1" for the next component.
  while (Pos < Text.size() && IsDigitChar(Text[Pos]) && (MaxDigits == 0 || Pos - start < MaxDigits)) {
    v = v * 10 + (Text[Pos] - u'0');
    // Capping after each digit keeps the next product within 9,999,999,999, which int64_t holds
    // however long the run is.
    if (v > 999999999) v = 999999999;
    ++Pos;
  }
  Value = int32_t(v);
  return Pos > start;
}

// The component that decides how every "%" of Letter is written: the first
// one with that letter (components are applied in order, each to every
// occurrence left), passing over a three-letter year, which has no written
// form and leaves its "%Y" to a later year component or in the text.
template <size_t N>
const std::u16string* FirstComponentOf(const std::array<std::u16string, N>& Components, char16_t Letter) {
  for (const auto& c : Components) {
    if (!c.empty() && c[0] == Letter && c != u"YYY") return &c;
  }
  return nullptr;
}

std::u16string TwoDigits(int32_t Value) { return ZeroPad(IntegerToString(Value), 2); }

}  // namespace

void ParseDateFormat(std::u16string_view FormatString, TWYVDateFormat& DateFormat) {
  ParseMask(FormatString, ccDateFormatLetters, STooManyDateComponents, DateFormat.Components,
            DateFormat.FormatString, DateFormat.ContainsDelimiters);
  for (const std::u16string& c : DateFormat.Components) {
    // ParseMask fills the slots from the front, so an empty one means the mask had too few runs.
    if (c.empty()) RaiseFormatError(FormatString, SMissingDateComponent);
    const size_t n = c.size();
    switch (c[0]) {
      case u'D':
        if (n > 2) RaiseFormatError(FormatString, SInvalidDayComponent);
        break;
      case u'M':
        if (n > 2) RaiseFormatError(FormatString, SInvalidMonthComponent);
        break;
      default:  // Y
        if (n < 2 || n > 4) RaiseFormatError(FormatString, SInvalidYearComponent);
        break;
    }
  }
}

void ParseTimeFormat(std::u16string_view FormatString, std::u16string_view AM, std::u16string_view PM,
                     TWYVTimeFormat& TimeFormat) {
  TimeFormat.AM = std::u16string(AM);
  TimeFormat.PM = std::u16string(PM);
  ParseMask(FormatString, ccTimeFormatLetters, STooManyTimeComponents, TimeFormat.Components,
            TimeFormat.FormatString, TimeFormat.ContainsDelimiters);
  // Slots are filled from the front, so this asks for at least two runs. Later slots may stay
  // empty and are skipped by the loop below.
  if (TimeFormat.Components[0].empty() || TimeFormat.Components[1].empty())
    RaiseFormatError(FormatString, SMissingTimeComponent);
  for (const std::u16string& c : TimeFormat.Components) {
    if (c.empty()) continue;
    const size_t n = c.size();
    switch (c[0]) {
      case u'H':
        if (n > 2) RaiseFormatError(FormatString, SInvalidHourComponent);
        break;
      case u'M':
        if (n > 2) RaiseFormatError(FormatString, SInvalidMinuteComponent);
        break;
      case u'N':
        // The marker's text comes from AM and PM, not from the length of the run, so only a single
        // letter is accepted.
        if (n != 1) RaiseFormatError(FormatString, SInvalidAMPMComponent);
        break;
      case u'S':
        if (n > 2) RaiseFormatError(FormatString, SInvalidSecondComponent);
        break;
      default:  // Z
        // One letter stands for milliseconds without padding, three for milliseconds padded to
        // three digits; 7 is written "7" or "007". Two letters are refused.
        if (n != 1 && n != 3) RaiseFormatError(FormatString, SInvalidMSecondComponent);
        break;
    }
  }
}

// Walks the mask and the text side by side, collects year, month and day, and leaves the judgement
// of their combination to EncodeDate. A text that ends early just stops the walk, and the parts
// not reached go to EncodeDate as 0.
bool StringToDateWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat, int32_t& Date,
                            int32_t ThisYear) {
  Date = 0;
  int32_t year = 0, month = 0, day = 0;
  size_t pos = 0;
  size_t index = 0;
  bool ok = true;
  WalkFormatString(DateFormat.FormatString, u"YMD", [&](const MaskItem& item) {
    if (pos >= Text.size()) return false;
    if (!item.IsComponent) {
      // The assignment records the failure and its value, false, also ends the walk.
      if (Text[pos] != item.Char) return ok = false;
      ++pos;
      return true;
    }
    // The components are taken in the order of the mask, one for each "%" item. An index beyond
    // the last slot yields an empty component rather than a read past the array.
    const std::u16string& comp = index < 3 ? DateFormat.Components[index] : std::u16string();
    ++index;
    int32_t v;
    // With delimiters "2024-3-7" can be read by "yyyy-mm-dd", as each number ends at the
    // delimiter. Without them the run lengths 4, 2 and 2 split "20240307" into 2024, 3 and 7.
    if (!ReadDigits(Text, pos, DateFormat.ContainsDelimiters ? 0 : comp.size(), v)) return ok = false;
    if (comp == u"YYYY") {
      year = v;
    } else if (comp == u"YY") {
      // A two-digit year falls into the hundred years that start 50 years before ThisYear. For
      // ThisYear = 2024 the base is 1974: 74 gives 1974, while 73 gives 1973, which lies below the
      // base and becomes 2073.
      const int32_t base = ThisYear - 50;
      year = (base / 100) * 100 + v;
      if (year < base) year += 100;
    } else if (comp == u"MM" || comp == u"M") {
      month = v;
    } else if (comp == u"DD" || comp == u"D") {
      day = v;
    }
    return true;
  });
  // A failed walk skips EncodeDate, so Date keeps the 0 set at the start.
  return ok && EncodeDate(year, month, day, false, Date);
}

bool StringToDateWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat, int32_t& Date) {
  return StringToDateWithFormat(Text, DateFormat, Date, CurrentYear());
}

// Works like the date reader, with an AM/PM marker as one more kind of component and a check at
// the end that the text reached every component.
bool StringToTimeWithFormat(std::u16string_view Text, const TWYVTimeFormat& TimeFormat, int32_t& Time) {
  Time = 0;
  int32_t hour = 0, minute = 0, second = 0, msecond = 0;
  size_t pos = 0;
  size_t index = 0;
  bool ok = true;
  WalkFormatString(TimeFormat.FormatString, u"HMSZN", [&](const MaskItem& item) {
    if (pos >= Text.size()) return false;
    if (!item.IsComponent) {
      if (Text[pos] != item.Char) return ok = false;
      ++pos;
      return true;
    }
    const std::u16string& comp = index < 5 ? TimeFormat.Components[index] : std::u16string();
    ++index;
    if (comp == u"N") {
      const size_t start = pos;
      while (pos < Text.size() && CharInClass(Text[pos], ccAMPMLetters)) ++pos;
      // The marker is read as a run of marker letters, and at least one must be there.
      if (pos == start) return ok = false;
      const std::u16string_view marker = Text.substr(start, pos - start);
      // The marker corrects the hour read so far: 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes
      // 13. It therefore relies on the hour standing before the marker in the mask.
      if (SameTextCaseInsensitive(marker, TimeFormat.AM)) {
        if (hour == 12) hour = 0;
      } else if (SameTextCaseInsensitive(marker, TimeFormat.PM)) {
        if (hour < 12) hour += 12;
      } else {
        return ok = false;
      }
      return true;
    }
    int32_t v;
    if (!ReadDigits(Text, pos, TimeFormat.ContainsDelimiters ? 0 : comp.size(), v)) return ok = false;
    if (comp == u"HH" || comp == u"H") {
      hour = v;
    } else if (comp == u"MM" || comp == u"M") {
      minute = v;
    } else if (comp == u"SS" || comp == u"S") {
      second = v;
    } else if (comp == u"ZZZ" || comp == u"Z") {
      // The digits are a count of milliseconds, not a decimal fraction: "5" means 5, not 500.
      msecond = v;
    }
    return true;
  });
  // A text that ends before every component of the mask was read fails, as
  // a date does: an empty text is no time, and "23" is no time by "hh:mm".
  size_t components = 0;
  for (const std::u16string& c : TimeFormat.Components) components += c.empty() ? 0 : 1;
  // Only components are counted, so literal characters at the end of the mask may be absent from
  // the text.
  return ok && index >= components && EncodeTime(hour, minute, second, msecond, Time);
}

bool StringToTimestampWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat,
                                 const TWYVTimeFormat& TimeFormat, int64_t& Timestamp, int32_t ThisYear) {
  Timestamp = 0;
  // The split is at the first blank, so the time part may hold more of them: "2024-03-07 10:30 PM"
  // gives "2024-03-07" and "10:30 PM".
  const size_t blank = Text.find(u' ');
  if (blank == std::u16string_view::npos) return false;
  int32_t date, time;
  if (!StringToDateWithFormat(Text.substr(0, blank), DateFormat, date, ThisYear) ||
      !StringToTimeWithFormat(Text.substr(blank + 1), TimeFormat, time))
    return false;
  // Set only after both halves were read; any failure leaves Timestamp at 0.
  Timestamp = DateToTimestamp(date) + time;
  return true;
}

bool StringToTimestampWithFormat(std::u16string_view Text, const TWYVDateFormat& DateFormat,
                                 const TWYVTimeFormat& TimeFormat, int64_t& Timestamp) {
  return StringToTimestampWithFormat(Text, DateFormat, TimeFormat, Timestamp, CurrentYear());
}

std::u16string DateToStringWithFormat(int32_t Date, const TWYVDateFormat& DateFormat) {
  int32_t year, month, day;
  DecodeDate(Date, year, month, day);
  const std::u16string yearText = IntegerToString(year);
  std::u16string result;
  WalkFormatString(DateFormat.FormatString, u"YMD", [&](const MaskItem& item) {
    // The lookup goes by letter, not by position, so a letter that occurs twice in the mask is
    // written both times in the form of the component found first.
    const std::u16string* comp = item.IsComponent ? FirstComponentOf(DateFormat.Components, item.Char) : nullptr;
    if (comp == nullptr) {
      // A literal, or a year that only a three-letter component stands for.
      if (item.IsComponent) result += u'%';
      result += item.Char;
    } else if (*comp == u"YYYY") {
      result += yearText;
    } else if (*comp == u"YY") {
      // Keeps the last two digits: 2024 is written "24".
      result += RightText(yearText, 2);
    } else if (item.Char == u'M') {
      result += comp->size() == 2 ? TwoDigits(month) : IntegerToString(month);
    } else {
      result += comp->size() == 2 ? TwoDigits(day) : IntegerToString(day);
    }
    return true;
  });
  return result;
}

std::u16string TimeToStringWithFormat(int32_t Time, const TWYVTimeFormat& TimeFormat) {
  int32_t hour, minute, second, msecond;
  DecodeTime(Time, hour, minute, second, msecond);
  bool pm = false;
  // A marker anywhere in the mask switches to the 12-hour form. This is settled before the walk,
  // because the hour is usually written before the marker is reached. Hour 0 becomes 12 AM, 12
  // stays 12 PM and 13 becomes 1 PM; pm is taken first, while hour still has its 24-hour value.
  if (FirstComponentOf(TimeFormat.Components, u'N') != nullptr) {
    pm = hour >= 12;
    if (hour == 0) {
      hour = 12;
    } else if (hour > 12) {
      hour -= 12;
    }
  }
  std::u16string result;
  WalkFormatString(TimeFormat.FormatString, u"HMSZN", [&](const MaskItem& item) {
    const std::u16string* comp = item.IsComponent ? FirstComponentOf(TimeFormat.Components, item.Char) : nullptr;
    if (comp == nullptr) {
      if (item.IsComponent) result += u'%';
      result += item.Char;
      return true;
    }
    // A single letter writes the bare number and a longer run pads it: hour 9 is "9" by "H" and
    // "09" by "HH".
    const bool padded = comp->size() > 1;
    switch (item.Char) {
      case u'H': result += padded ? TwoDigits(hour) : IntegerToString(hour); break;
      case u'M': result += padded ? TwoDigits(minute) : IntegerToString(minute); break;
      case u'S': result += padded ? TwoDigits(second) : IntegerToString(second); break;
      case u'Z': result += padded ? ZeroPad(IntegerToString(msecond), 3) : IntegerToString(msecond); break;
      default: result += pm ? TimeFormat.PM : TimeFormat.AM; break;
    }
    return true;
  });
  return result;
}

std::u16string TimestampToStringWithFormat(const TWYVDateFormat& DateFormat, const TWYVTimeFormat& TimeFormat,
                                           int64_t Timestamp) {
  // Joins the halves with the blank that StringToTimestampWithFormat looks for.
  return DateToStringWithFormat(TimestampToDate(Timestamp), DateFormat) + u' ' +
         TimeToStringWithFormat(TimestampToTime(Timestamp), TimeFormat);
}

namespace {

std::u16string ReplaceChar(std::u16string Text, char16_t From, char16_t To) {
  if (From != To) {
    for (char16_t& c : Text) {
      if (c == From) c = To;
    }
  }
  return Text;
}

}  // namespace

std::u16string FloatToStringWithDecimalChar(char16_t DecimalChar, double Value) {
  // The refresh must come first: the replacement only works if the copy holds the separator that
  // FloatToString writes. With "." there and "," as DecimalChar, 1.5 becomes "1,5".
  RefreshDecimalSeparators();
  return ReplaceChar(FloatToString(Value), FloatSeparatorCopy(), DecimalChar);
}

std::u16string DecimalToStringWithDecimalChar(char16_t DecimalChar, Currency Value) {
  RefreshDecimalSeparators();
  // Currency text has its own separator copy, so this one must be paired with CurrencyToString,
  // not the float copy.
  return ReplaceChar(CurrencyToString(Value), DecimalSeparatorCopy(), DecimalChar);
}

bool StringToFloatWithDecimalChar(std::u16string_view Text, char16_t DecimalChar, double& Value) {
  RefreshDecimalSeparators();
  Value = 0;
  // Here the swap runs the other way: the caller's separator becomes the one the float parser
  // expects.
  const std::u16string text = ReplaceChar(TrimBlanks(Text), DecimalChar, FloatSeparatorCopy());
  // These four names, in any case, go to StringToFloat, and its result is returned. All other text
  // goes to StringToDouble, whose exceptions become a false result.
  if (SameTextCaseInsensitive(text, u"NAN") || SameTextCaseInsensitive(text, u"INF") ||
      SameTextCaseInsensitive(text, u"+INF") || SameTextCaseInsensitive(text, u"-INF"))
    return StringToFloat(text, Value);
  try {
    Value = StringToDouble(text);
    return true;
  } catch (const std::exception&) {
    Value = 0;
    return false;
  }
}

bool StringToDecimalWithDecimalChar(std::u16string_view Text, char16_t DecimalChar, Currency& Value) {
  RefreshDecimalSeparators();
  try {
    // Unlike the float reader, this one hands the text on without trimming it or looking for
    // special names.
    Value = StringToCurrency(ReplaceChar(std::u16string(Text), DecimalChar, DecimalSeparatorCopy()));
    return true;
  } catch (const std::exception&) {
    Value = Currency{};
    return false;
  }
}

std::u16string BooleanToStringWithStrings(bool Value, std::u16string_view TrueString,
                                          std::u16string_view FalseString) {
  return std::u16string(Value ? TrueString : FalseString);
}

bool StringToBooleanWithStrings(std::u16string_view Text, std::u16string_view TrueString,
                                std::u16string_view FalseString, bool& Value) {
  // TrueString is tried first, so it wins if both strings match. When neither matches, Value keeps
  // what the caller had in it, unlike the date and time readers, which reset theirs at the start.
  if (SameTextCaseInsensitive(Text, TrueString)) {
    Value = true;
    return true;
  }
  if (SameTextCaseInsensitive(Text, FalseString)) {
    Value = false;
    return true;
  }
  return false;
}

}  // namespace wyv
