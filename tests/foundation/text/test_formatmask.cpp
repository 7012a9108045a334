/*
 * Tests reading and writing dates, times and timestamps by masks such as yyyy-mm-dd, and the
 * variants of number and boolean conversion that take their decimal character or words as
 * arguments. A mask is first parsed into a format object, and that object then drives both the
 * reader and the writer, so the tests parse before they convert. Tables of cases cover the parsed
 * form, the error texts, reading and writing. Expected values are built with the engine's own date
 * and time encoders.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformatmask.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/errors.h"
#include "tests/support/text.h"

using namespace wyv;

namespace {

// Builds an expected date. A date that cannot be encoded fails the running test but does not stop
// it, and whatever d then holds is returned.
int32_t DateOf(int32_t Year, int32_t Month, int32_t Day) {
  int32_t d = 0;
  EXPECT_TRUE(EncodeDate(Year, Month, Day, false, d));
  return d;
}

int32_t TimeOf(int32_t Hour, int32_t Minute, int32_t Second = 0, int32_t MSecond = 0) {
  int32_t t = 0;
  EXPECT_TRUE(EncodeTime(Hour, Minute, Second, MSecond, t));
  return t;
}

// The inner message of error 1400 for a mask that fails, or "" when it parses.
std::string DateMaskError(std::u16string_view Mask) {
  TWYVDateFormat f;
  const TRaised raised = RaisedBy([&] { ParseDateFormat(Mask, f); });
  // Code 0 means that nothing was raised. With another code than 1400 the test fails here, so an
  // unrelated error is not mistaken for a mask error.
  if (raised.Code != 0) {
    EXPECT_EQ(raised.Code, 1400);
  }
  return U8(raised.Message);
}

// Works like DateMaskError for time masks. The AM and PM words are fixed because the expected
// messages depend on the mask alone.
std::string TimeMaskError(std::u16string_view Mask) {
  TWYVTimeFormat f;
  const TRaised raised = RaisedBy([&] { ParseTimeFormat(Mask, u"AM", u"PM", f); });
  if (raised.Code != 0) {
    EXPECT_EQ(raised.Code, 1400);
  }
  return U8(raised.Message);
}

}  // namespace

TEST(FormatMask, ParsedDateMasks) {
  struct Case {
    const char16_t* Mask;
    const char* C0;
    const char* C1;
    const char* C2;
    const char* FormatString;
    bool Delimiters;
  };
  // Each run of one letter becomes a component, stored in upper case in the order of the mask.
  // FormatString reduces every component to a single marker and keeps the delimiters, so mm/dd/yy
  // gives %M/%D/%Y and the length of a run survives only in Components.
  const Case cases[] = {
      {u"mm/dd/yy", "MM", "DD", "YY", "%M/%D/%Y", true},
      {u"yyyymmdd", "YYYY", "MM", "DD", "%Y%M%D", false},
      {u"yyyy-mm-dd", "YYYY", "MM", "DD", "%Y-%M-%D", true},
      {u"dd-dd-yyyy", "DD", "DD", "YYYY", "%D-%D-%Y", true},  // kinds are not checked against each other
  };
  for (const Case& c : cases) {
    TWYVDateFormat f;
    ParseDateFormat(c.Mask, f);
    EXPECT_EQ(U8(f.Components[0]), c.C0) << U8(c.Mask);
    EXPECT_EQ(U8(f.Components[1]), c.C1) << U8(c.Mask);
    EXPECT_EQ(U8(f.Components[2]), c.C2) << U8(c.Mask);
    EXPECT_EQ(U8(f.FormatString), c.FormatString) << U8(c.Mask);
    EXPECT_EQ(f.ContainsDelimiters, c.Delimiters) << U8(c.Mask);
  }
}

TEST(FormatMask, BadDateAndTimeMasks) {
  struct Case {
    const char16_t* Mask;
    bool Time;
    const char* Expected;  // "" when the mask parses
  };
  // A change of letter starts a new component even when only the case differs: Dd.mm.yyyy splits
  // into D, d, mm and yyyy, one more than the three allowed. The 12-hour component is written n in
  // the mask, though its message calls it (a).
  const Case cases[] = {
      {u"yyyy-mm-dd-dd", false, "Error in the format string yyyy-mm-dd-dd (Too many date components)"},
      {u"Dd.mm.yyyy", false, "Error in the format string Dd.mm.yyyy (Too many date components)"},  // d and D differ
      {u"yyyy-mm", false, "Error in the format string yyyy-mm (Missing year (y), month (m), or day (d) component)"},
      {u"ddd-mm-yy", false, "Error in the format string ddd-mm-yy (Invalid day (d) component)"},
      {u"dd-mmm-yy", false, "Error in the format string dd-mmm-yy (Invalid month (m) component)"},
      {u"dd-mm-y", false, "Error in the format string dd-mm-y (Invalid year (y) component)"},
      {u"dd-mm-yyyyy", false, "Error in the format string dd-mm-yyyyy (Invalid year (y) component)"},
      {u"yyy-mm-dd", false, ""},
      {u"ss", true, "Error in the format string ss (Missing hour (h) or minute (m) component)"},
      {u"hh:mm:ss.zz", true, "Error in the format string hh:mm:ss.zz (Invalid millisecond (z) component)"},
      {u"hhh:mm", true, "Error in the format string hhh:mm (Invalid hour (h) component)"},
      {u"hh:mmm", true, "Error in the format string hh:mmm (Invalid minute (m) component)"},
      {u"hh:mm:sss", true, "Error in the format string hh:mm:sss (Invalid second (s) component)"},
      {u"hh:mm nn", true, "Error in the format string hh:mm nn (Invalid 12-hour (a) component)"},
      {u"h:m:s.z n h", true, "Error in the format string h:m:s.z n h (Too many time components)"},
      {u"hh:mm:ss.zzz", true, ""},
      {u"h:mm n", true, ""},
  };
  for (const Case& c : cases) {
    // Both kinds of mask share the table, and Time picks the parser that must report the error.
    EXPECT_EQ(c.Time ? TimeMaskError(c.Mask) : DateMaskError(c.Mask), c.Expected) << U8(c.Mask);
  }
}

TEST(FormatMask, ReadDates) {
  struct Case {
    const char16_t* Mask;
    const char16_t* Text;
    int32_t ThisYear;
    int32_t Year, Month, Day;  // Year 0: the text is not read as a date
  };
  // A two-digit year lands in the hundred years from ThisYear - 50 to ThisYear + 49. For 2026 that
  // is 1976 to 2075, so 75 becomes 2075 and 76 becomes 1976. Without delimiters the length of each
  // component cuts the text: 2020015 under yyyymmdd splits into 2020, 01 and 5.
  const Case cases[] = {
      {u"mm/dd/yy", u"01/05/20", 2026, 2020, 1, 5},
      {u"dd.mm.yy", u"31.12.99", 2026, 1999, 12, 31},
      {u"dd.mm.yy", u"31.12.75", 2026, 2075, 12, 31},  // window 1976..2075
      {u"dd.mm.yy", u"31.12.76", 2026, 1976, 12, 31},
      {u"dd.mm.yy", u"01.01.00", 2026, 2000, 1, 1},
      {u"dd.mm.yy", u"01.01.99", 2080, 2099, 1, 1},  // window 2030..2129
      {u"yyyymmdd", u"20200105", 2026, 2020, 1, 5},
      {u"yyyymmdd", u"2020015", 2026, 2020, 1, 5},  // the day takes what is left
      {u"yyyymmdd", u"202001", 2026, 0, 0, 0},    // no day
      {u"yyyy-mm-dd", u"2020-1-5", 2026, 2020, 1, 5},
      {u"yyyy-mm-dd", u"2020-01-05 and more", 2026, 2020, 1, 5},  // text after the mask is ignored
      {u"yyyy-mm-dd", u"2020-02-30", 2026, 0, 0, 0},              // no clamping
      {u"yyyy-mm-dd", u"2020/01/05", 2026, 0, 0, 0},              // delimiters must match
      {u"yyyy-mm-dd", u"2020-01", 2026, 0, 0, 0},                 // ends early
      {u"yyyy-mm-dd", u"2020--05", 2026, 0, 0, 0},                // an empty run
      {u"yyyy-mm-dd", u"2020-0000000000000000000001-05", 2026, 2020, 1, 5},
      {u"yyyy-mm-dd", u"2020-99999999999999999999-05", 2026, 0, 0, 0},  // huge runs fail, never overflow
      {u"yyy-mm-dd", u"2020-01-05", 2026, 0, 0, 0},  // a three-letter year sets nothing
      {u"dd-dd-yyyy", u"05-07-2020", 2026, 0, 0, 0},  // no month
  };
  for (const Case& c : cases) {
    TWYVDateFormat f;
    ParseDateFormat(c.Mask, f);
    int32_t date = -1;
    // ThisYear is passed in rather than taken from the clock, so the century chosen for a
    // two-digit year does not change as time goes by.
    const bool ok = StringToDateWithFormat(c.Text, f, date, c.ThisYear);
    EXPECT_EQ(ok, c.Year != 0) << U8(c.Mask) << " " << U8(c.Text);
    // The second condition keeps DateOf from encoding 0, 0, 0 when a row that should fail is read
    // after all. The check above has reported it by then.
    if (ok && c.Year != 0) {
      EXPECT_EQ(date, DateOf(c.Year, c.Month, c.Day)) << U8(c.Text);
    }
  }
}

TEST(FormatMask, WriteDates) {
  struct Case {
    const char16_t* Mask;
    int32_t Year, Month, Day;
    const char* Expected;
  };
  // The length of a month or day component sets its padding: January 5 is 01 and 05 under mm and
  // dd, but 1 and 5 under m and d. A yy year keeps the last two digits, so 2020 becomes 20.
  const Case cases[] = {
      {u"yyyy-mm-dd", 2020, 1, 5, "2020-01-05"},
      {u"m/d/yy", 2020, 1, 5, "1/5/20"},
      {u"dd.mm.yyyy", 987, 12, 31, "31.12.987"},  // the year is not padded
      {u"yyyymmdd", 2020, 11, 25, "20201125"},
      {u"d-dd-yyyy", 2020, 3, 4, "4-4-2020"},  // the first day component decides both
      {u"yyy/mm/dd", 2020, 3, 4, "%Y/03/04"},  // a three-letter year has no written form
      {u"%yyyy%mm%dd", 2020, 3, 4, "%2020%03%04"},
  };
  for (const Case& c : cases) {
    TWYVDateFormat f;
    ParseDateFormat(c.Mask, f);
    EXPECT_EQ(U8(DateToStringWithFormat(DateOf(c.Year, c.Month, c.Day), f)), c.Expected) << U8(c.Mask);
  }
  // A literal "%" in the mask reads back as well.
  TWYVDateFormat f;
  // The parsed format marks components with "%" too, so a literal "%" stands right before a marker
  // here. Reading must match it as a delimiter and still find the year, month and day behind it.
  ParseDateFormat(u"%yyyy%mm%dd", f);
  int32_t date;
  ASSERT_TRUE(StringToDateWithFormat(u"%2020%03%04", f, date, 2026));
  EXPECT_EQ(date, DateOf(2020, 3, 4));
}

TEST(FormatMask, ReadAndWriteTimes) {
  struct ReadCase {
    const char16_t* Mask;
    const char16_t* Text;
    bool Ok;
    int32_t H, M, S, Z;
  };
  // H, M, S and Z count only in rows with Ok set. With a 12-hour component, 1:05 PM becomes 13:05,
  // while 12 is the special hour: 12:30 AM is 0:30 and 12:30 PM stays 12:30.
  const ReadCase reads[] = {
      {u"hh:mm:ss.zzz", u"13:05:09.250", true, 13, 5, 9, 250},
      {u"hh:mm:ss.z", u"13:05:09.5", true, 13, 5, 9, 5},  // one digit counts milliseconds
      {u"hhmmss", u"130509", true, 13, 5, 9, 0},
      {u"h:mm n", u"1:05 PM", true, 13, 5, 0, 0},
      {u"h:mm n", u"1:05 pm", true, 13, 5, 0, 0},
      {u"h:mm n", u"12:30 AM", true, 0, 30, 0, 0},
      {u"h:mm n", u"12:30 PM", true, 12, 30, 0, 0},
      {u"h:mm n", u"1:05 XM", false, 0, 0, 0, 0},
      {u"h:mm n", u"1:05 AMP", false, 0, 0, 0, 0},
      {u"hh:mm", u"24:00", false, 0, 0, 0, 0},
      {u"hh:mm", u"23:60", false, 0, 0, 0, 0},
      {u"hh:mm", u"23", false, 0, 0, 0, 0},  // ends before the minute
      {u"hh:mm", u"", false, 0, 0, 0, 0},
      {u"hh:mm:ss", u"13:05", false, 0, 0, 0, 0},
      {u"hh:mm", u"13:05:09", true, 13, 5, 0, 0},  // text after the mask is ignored
  };
  for (const ReadCase& c : reads) {
    TWYVTimeFormat f;
    // The AM and PM words are given to the parser only. The format carries them on, since neither
    // the reader nor the writer takes them as arguments.
    ParseTimeFormat(c.Mask, u"AM", u"PM", f);
    int32_t time = -1;
    EXPECT_EQ(StringToTimeWithFormat(c.Text, f, time), c.Ok) << U8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(time, TimeOf(c.H, c.M, c.S, c.Z)) << U8(c.Text);
    }
  }

  struct WriteCase {
    const char16_t* Mask;
    int32_t H, M, S, Z;
    const char* Expected;
  };
  // Writing reverses the 12-hour rule: hour 0 is shown as 12 AM and hour 13 as 1 PM. Five
  // milliseconds become 005 under zzz but a bare 5 under z, which reads back as five milliseconds.
  const WriteCase writes[] = {
      {u"h:mm n", 13, 5, 0, 0, "1:05 PM"},
      {u"h:mm n", 0, 30, 0, 0, "12:30 AM"},
      {u"h:mm n", 12, 0, 0, 0, "12:00 PM"},
      {u"hh:mm n", 11, 59, 0, 0, "11:59 AM"},
      {u"hh:mm:ss.zzz", 7, 8, 9, 5, "07:08:09.005"},
      {u"h:m:s.z", 7, 8, 9, 5, "7:8:9.5"},
  };
  for (const WriteCase& c : writes) {
    TWYVTimeFormat f;
    ParseTimeFormat(c.Mask, u"AM", u"PM", f);
    EXPECT_EQ(U8(TimeToStringWithFormat(TimeOf(c.H, c.M, c.S, c.Z), f)), c.Expected) << U8(c.Mask);
  }
}

TEST(FormatMask, Timestamps) {
  TWYVDateFormat d;
  TWYVTimeFormat t;
  ParseDateFormat(u"dd/mm/yyyy", d);
  // This mask has no 12-hour component, so the two words must not show up in the text, and hour 13
  // is written as 13.
  ParseTimeFormat(u"hh:mm", u"a.m.", u"p.m.", t);
  int64_t ts;
  ASSERT_TRUE(StringToTimestampWithFormat(u"05/01/2020 13:45", d, t, ts, 2026));
  // A timestamp is the timestamp of its date plus the time of day, both in the same unit, so the
  // two can simply be added.
  EXPECT_EQ(ts, DateToTimestamp(DateOf(2020, 1, 5)) + TimeOf(13, 45));
  EXPECT_EQ(U8(TimestampToStringWithFormat(d, t, ts)), "05/01/2020 13:45");
  EXPECT_FALSE(StringToTimestampWithFormat(u"05/01/2020", d, t, ts, 2026));  // the time is required
  EXPECT_FALSE(StringToTimestampWithFormat(u"05/01/2020 25:00", d, t, ts, 2026));
}

TEST(FormatMask, DecimalCharacterAndBooleanWords) {
  RefreshDecimalSeparators();
  const char16_t sep = FloatSeparatorCopy();
  // Written with the chosen character in place of the process's separator.
  EXPECT_EQ(U8(FloatToStringWithDecimalChar(u',', 12.5)), "12,5");
  // Raw counts ten-thousandths, so -1234567 stands for -123.4567.
  EXPECT_EQ(U8(DecimalToStringWithDecimalChar(u',', Currency::FromRaw(-1234567))), "-123,4567");
  double v;
  // The float reader skips blanks at both ends, unlike the decimal reader further down.
  EXPECT_TRUE(StringToFloatWithDecimalChar(u"  12,5 ", u',', v));
  EXPECT_EQ(v, 12.5);
  EXPECT_TRUE(StringToFloatWithDecimalChar(u"-inf", u',', v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  EXPECT_TRUE(StringToFloatWithDecimalChar(u"NaN", u',', v));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(StringToFloatWithDecimalChar(u"12,5x", u',', v));
  // A failed read sets the result to 0. The NaN of the previous call would still be there if v
  // were left alone.
  EXPECT_EQ(v, 0);
  Currency c;
  EXPECT_TRUE(StringToDecimalWithDecimalChar(u"3,25", u',', c));
  EXPECT_EQ(c.Raw, 32500);
  EXPECT_FALSE(StringToDecimalWithDecimalChar(u" 3,25", u',', c));  // no trimming
  EXPECT_EQ(c.Raw, 0);
  // A point is tried as the chosen character only where it is the process's own separator too, the
  // case in which nothing has to be exchanged.
  if (sep == u'.') {
    EXPECT_TRUE(StringToDecimalWithDecimalChar(u"3.25", u'.', c));
    EXPECT_EQ(c.Raw, 32500);
  }

  EXPECT_EQ(U8(BooleanToStringWithStrings(true, u"Yes", u"No")), "Yes");
  EXPECT_EQ(U8(BooleanToStringWithStrings(false, u"Yes", u"No")), "No");
  bool b = false;
  // The words are compared without regard to case, and blanks after them are ignored.
  EXPECT_TRUE(StringToBooleanWithStrings(u"yes", u"Yes", u"No", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(StringToBooleanWithStrings(u"NO  ", u"Yes", u"No", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(StringToBooleanWithStrings(u"maybe", u"Yes", u"No", b));
}
