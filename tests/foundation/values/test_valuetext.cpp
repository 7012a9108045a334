/*
 * Pins the exact text that values of each kind turn into and what is read back from text, good or
 * bad. Most tests walk a table of literal cases through a writer or a reader, and where a matching
 * yes/no check exists it must give the same answer as the reader. Readers of one kind return a
 * bool and reset their output on bad text, while the general conversions raise an exception
 * instead. Round-trip tests then feed generated values from fixed seeds through writer and reader,
 * so a failure repeats on the next run. The tests share no mutable state, just the list of
 * day-time sub types, and can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <random>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "foundation/datetimetestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/text.h"

using namespace wyv;

namespace {

// Each value is a bit mask of adjacent units: 128 day, 64 hour, 32 minute, 16 second, 8
// millisecond. Five units give 15 unbroken runs, such as 48 = 32 + 16 for minutes to seconds. A
// mask with a gap, such as 160 = 128 + 32, is no valid form and is left out here.
constexpr int32_t kDayTimeSubTypes[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};

}  // namespace

// ---- Integers and hexadecimal ------------------------------------------------------------

TEST(IntegerText, TryStringToLargeInt) {
  struct Case { const char16_t* text; bool ok; int64_t value; };
  const Case cases[] = {
      {u"0", true, 0}, {u"-0", true, 0}, {u"123", true, 123}, {u"-123", true, -123}, {u"007", true, 7},
      {u"9223372036854775807", true, INT64_MAX}, {u"-9223372036854775808", true, INT64_MIN},
      // Out of range, lone sign, signs, blanks and hexadecimal are all just invalid.
      {u"9223372036854775808", false, 0}, {u"-9223372036854775809", false, 0},
      {u"99999999999999999999999999", false, 0}, {u"-", false, 0}, {u"", false, 0}, {u"+1", false, 0},
      {u" 1", false, 0}, {u"1 ", false, 0}, {u"1A", false, 0}, {u"--1", false, 0}, {u"1-", false, 0},
      {u"\uFF11", false, 0},  // a full-width digit is not in "0"-"9"
  };
  for (const Case& c : cases) {
    // The 99 is a marker: a rejected text must overwrite it with 0, so callers never see a stale
    // value after a failure.
    int64_t v = 99;
    EXPECT_EQ(TryStringToLargeInt(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.value) << U8(c.text);
    EXPECT_EQ(IsLargeIntString(c.text), c.ok) << U8(c.text);
  }
}

// The flag concerns the value and not the minus sign: "-0" passes with negatives forbidden, while
// "-1" does not. The text 18446744073709551616 is 2^64, which would wrap to 0 in 64-bit
// arithmetic, so it shows that overflow is noticed before the range check.
TEST(IntegerText, IsIntegerString) {
  struct Case { const char16_t* text; bool allowNegative, expected; };
  const Case cases[] = {
      {u"2147483647", false, true}, {u"2147483648", true, false}, {u"-2147483648", true, true},
      {u"-2147483649", true, false}, {u"-0", false, true}, {u"-1", false, false}, {u"-1", true, true},
      {u"18446744073709551616", true, false}, {u"-", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIntegerString(c.text, c.allowNegative), c.expected) << U8(c.text);
}

// These conversions take more forms than TryStringToLargeInt: a leading plus and the hexadecimal
// prefixes "$" and "0x" are accepted. Blanks are still refused, and bad text raises an error
// instead of returning false.
TEST(IntegerText, GeneralConversionRaisesOnBadText) {
  EXPECT_EQ(StringToInteger(u"-2147483648"), INT32_MIN);
  EXPECT_EQ(StringToInteger(u"+42"), 42);
  EXPECT_EQ(StringToInteger(u"$FF"), 255);
  // Hexadecimal is read as a bit pattern, so 32 set bits give -1. A decimal text must fit the
  // signed range, which is why 2147483648 fails below, and 0x1FFFFFFFF fails because it needs 33
  // bits.
  EXPECT_EQ(StringToInteger(u"0xFFFFFFFF"), -1);
  EXPECT_EQ(StringToLargeInt(u"0x7FFFFFFFFFFFFFFF"), INT64_MAX);
  EXPECT_EQ(StringToLargeInt(u"-9223372036854775808"), INT64_MIN);
  for (const char16_t* bad : {u"", u"-", u"+", u"2147483648", u"12a", u"0x", u"0x1FFFFFFFF", u"$G", u" 1", u"+-1"}) {
    EXPECT_EQ(ErrorCodeOf([&] { StringToInteger(bad); }), 9999) << U8(bad);
  }
  EXPECT_THROW(StringToLargeInt(u"9223372036854775808"), EWYVException);
  int64_t v;
  // The same prefixed forms are understood here, but failure is reported through the result and
  // not raised.
  EXPECT_TRUE(ParseIntegerText(u"0x1F", v));
  EXPECT_EQ(v, 31);
  EXPECT_FALSE(ParseIntegerText(u"0xZZ", v));
}

TEST(HexText, BothWays) {
  EXPECT_EQ(ByteToHex(0), u"00");
  EXPECT_EQ(ByteToHex(0xAB), u"AB");
  // The width is fixed at eight digits, and negative numbers appear in two's complement.
  EXPECT_EQ(IntegerToHex(255), u"000000FF");
  EXPECT_EQ(IntegerToHex(-1), u"FFFFFFFF");
  EXPECT_EQ(IntegerToHex(INT32_MIN), u"80000000");
  EXPECT_EQ(BytesToHex({}), u"");
  EXPECT_EQ(BytesToHex({0x01, 0xFE, 0x7A}), u"01FE7A");
  struct Case { const char16_t* text; bool ok; TBytes bytes; };
  // Digits may be in either case, but their number must be even. In the last case the escape takes
  // exactly four hexadecimal digits, so the text is one non-ASCII letter followed by "00".
  const Case cases[] = {
      {u"", true, {}}, {u"01fe7A", true, {0x01, 0xFE, 0x7A}}, {u"0", false, {}}, {u"0G", false, {}},
      {u"GZ", false, {}}, {u"zz", false, {}}, {u"0 ", false, {}}, {u"-1", false, {}}, {u"\u00C400", false, {}},
  };
  for (const Case& c : cases) {
    // Starts out filled so that the comparison proves the reader replaces old content, and leaves
    // an empty array when the text is bad.
    TBytes b{9, 9};
    EXPECT_EQ(HexToBytes(c.text, b), c.ok) << U8(c.text);
    EXPECT_EQ(b, c.bytes) << U8(c.text);
  }
}

// ---- Floats and decimals -----------------------------------------------------------------

TEST(FloatText, Writing) {
  struct Case { double value; const char16_t* text; };
  // The writer uses the fewest digits that still identify the value. Plain notation covers 0.00001
  // up to just below 1E15; outside that the exponent form is used, without a plus sign or padding
  // zeros. So 123456789012345 is written in full, while 0.000001 becomes 1E-6.
  const Case cases[] = {
      {0, u"0"}, {1, u"1"}, {-1.5, u"-1.5"}, {1500, u"1500"}, {0.1, u"0.1"},
      {0.1 + 0.2, u"0.30000000000000004"},  // 15 digits would lose this value
      {1.0 / 3, u"0.3333333333333333"}, {123456789012345, u"123456789012345"},
      {1e15, u"1E15"}, {1.5e20, u"1.5E20"}, {0.00001, u"0.00001"}, {0.000001, u"1E-6"},
      {-2.5e-7, u"-2.5E-7"}, {std::numeric_limits<double>::max(), u"1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), u"5E-324"},
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
      {std::numeric_limits<double>::infinity(), u"INF"}, {-std::numeric_limits<double>::infinity(), u"-INF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToCanonicalString(c.value), c.text);
    EXPECT_EQ(FloatToString(c.value), c.text);  // the tests run with "." as the process's separator
  }
}

TEST(FloatText, Reading) {
  struct Case { const char16_t* text; bool ok; double value; };
  // Surrounding blanks are allowed here, unlike for integers and decimals. A leading plus is
  // refused on digits yet accepted on "+INF". The two ends of the range differ as well: 1e-400 is
  // valid and gives 0, but 1e400 is invalid and does not turn into infinity.
  const Case cases[] = {
      {u"1.5e+3", true, 1500}, {u"1.5E3", true, 1500}, {u" 2.25 ", true, 2.25}, {u"-0.5", true, -0.5},
      {u"1e-5", true, 1e-5}, {u"1e5", true, 1e5}, {u".5", true, 0.5}, {u"5.", true, 5},
      {u"inf", true, INFINITY}, {u"+INF", true, INFINITY}, {u"-Inf", true, -INFINITY},
      {u"1e-400", true, 0},  // underflow reads as zero
      {u"1,5", false, 0}, {u"", false, 0}, {u"+1", false, 0}, {u"1.2.3", false, 0}, {u"1e5e5", false, 0},
      {u"0x10", false, 0}, {u"abc", false, 0}, {u"nan1", false, 0},
      // Texts that pass the character check but are not numbers: invalid, never an exception.
      {u"-", false, 0}, {u".", false, 0}, {u"1E", false, 0}, {u"1E5-", false, 0}, {u"E5", false, 0},
      {u"1e400", false, 0}, {u"-.", false, 0}, {u"1E+-5", false, 0},
  };
  for (const Case& c : cases) {
    double v = 99;
    EXPECT_EQ(StringToFloat(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.value) << U8(c.text);
    EXPECT_EQ(IsFloatString(c.text), c.ok) << U8(c.text);
  }
  // NaN compares unequal even to itself, so it cannot be a row in the table. Its bits are compared
  // instead, which also fixes the sign bit that the reader must produce.
  double nan;
  ASSERT_TRUE(StringToFloat(u"nan", nan));
  EXPECT_EQ(std::bit_cast<uint64_t>(nan), 0xFFF8000000000000ull);
  EXPECT_EQ(StringToDouble(u"2.5"), 2.5);
  // The raising variant accepts the leading plus that StringToFloat refuses above.
  EXPECT_EQ(StringToDouble(u"+2.5"), 2.5);
  EXPECT_THROW(StringToDouble(u"1E"), EWYVException);
  EXPECT_THROW(StringToDouble(u"1e400"), EWYVException);
}

TEST(FloatText, ShortestFormRoundTrips) {
  std::mt19937_64 gen(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bits taken as a double reach the whole exponent range, including tiny and huge values
    // that a uniform distribution would hardly ever produce. Patterns for infinity and NaN are
    // skipped because they have no digits to check.
    double v = std::bit_cast<double>(gen());
    if (!std::isfinite(v)) continue;
    double back;
    std::u16string text = FloatToCanonicalString(v);
    ASSERT_TRUE(StringToFloat(text, back)) << U8(text);
    ASSERT_EQ(back, v) << U8(text);
    // 24 is the longest possible form: a sign, 17 digits, a point and a five-character exponent
    // such as E-308.
    ASSERT_LE(text.size(), 24u) << U8(text);
  }
  // Chosen around the points where the notation changes: 9.999999999999999e14 lies just below the
  // switch to an exponent at 1e15, and 1e-5 is still written plainly.
  for (double v : {0.1, 1e-5, 9.999999999999999e14, 1e15, 123.456, -7e-300}) {
    double back;
    ASSERT_TRUE(StringToFloat(FloatToCanonicalString(v), back));
    EXPECT_EQ(back, v);
  }
}

TEST(DecimalText, Writing) {
  struct Case { int32_t scale; int64_t raw; const char16_t* text; };
  // The raw value counts ten-thousandths, so 15000 is 1.5. The scale is a minimum number of
  // decimals and never cuts digits: at scale 2, 120000 gives "12.00" but 12345 still gives
  // "1.2345". INT64_MIN has no positive counterpart in 64 bits, so the writer cannot simply negate
  // it first.
  const Case cases[] = {
      {0, 0, u"0"}, {0, 15000, u"1.5"}, {0, -15000, u"-1.5"}, {0, -5000, u"-0.5"}, {0, 1, u"0.0001"},
      {0, 120000, u"12"}, {2, 120000, u"12.00"}, {2, 15000, u"1.50"}, {2, 12345, u"1.2345"},
      {4, -1, u"-0.0001"}, {0, INT64_MAX, u"922337203685477.5807"}, {0, INT64_MIN, u"-922337203685477.5808"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalToString(c.scale, Currency::FromRaw(c.raw)), c.text);
  EXPECT_EQ(CurrencyToString(Currency::FromRaw(123400)), u"12.34");
}

TEST(DecimalText, Reading) {
  struct Case { const char16_t* text; bool ok; int64_t raw; };
  // Digits past the fourth decimal are rounded, with exact halves going to the even neighbour:
  // 1.00005 is 10000.5 raw units and becomes 10000, 1.00015 is 10001.5 and becomes 10002. With
  // 1.000051 the rest is above one half, so it rounds up to 10001.
  const Case cases[] = {
      {u"-12.3456", true, -123456}, {u"12", true, 120000}, {u"0.5", true, 5000}, {u".5", true, 5000},
      {u"5.", true, 50000}, {u"1.00005", true, 10000}, {u"1.00015", true, 10002}, {u"1.000051", true, 10001},
      {u"922337203685477.5807", true, INT64_MAX}, {u"-922337203685477.5808", true, INT64_MIN},
      {u"12.3.4", false, 0}, {u" 1", false, 0}, {u"1 ", false, 0}, {u"", false, 0}, {u"+1", false, 0},
      {u"1e3", false, 0},
      // Not numbers or beyond the range: invalid, never an exception.
      {u"-", false, 0}, {u".", false, 0}, {u"-.", false, 0}, {u"922337203685477.5808", false, 0},
      {u"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    Currency v = Currency::FromRaw(99);
    EXPECT_EQ(StringToDecimal(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v.Raw, c.raw) << U8(c.text);
  }
  // As with floats, the raising variant accepts a leading plus that the bool reader refuses.
  EXPECT_EQ(StringToCurrency(u"+2.5").Raw, 25000);
  EXPECT_THROW(StringToCurrency(u"-"), EWYVException);
}

TEST(DecimalText, RoundTrips) {
  std::mt19937_64 gen(777);
  for (int i = 0; i < 5000; ++i) {
    // The random shift spreads the magnitudes: a shift of 0 keeps all 64 bits, and one of 63
    // leaves only 0 or -1. Without it nearly every value would be huge and short texts would go
    // untested.
    int64_t raw = int64_t(gen()) >> (gen() % 64);
    // Each scale must give back the same raw value, because a scale only adds zeros and drops no
    // digits.
    for (int32_t scale : {0, 2, 4}) {
      Currency back;
      std::u16string text = DecimalToString(scale, Currency::FromRaw(raw));
      ASSERT_TRUE(StringToDecimal(text, back)) << U8(text);
      ASSERT_EQ(back.Raw, raw) << U8(text);
    }
  }
}

// ---- Booleans and character codes --------------------------------------------------------

TEST(BooleanText, BothWays) {
  EXPECT_EQ(BooleanToString(true), u"TRUE");
  EXPECT_EQ(BooleanToString(false), u"FALSE");
  // Letter case is ignored and trailing blanks are allowed, but a leading blank is not. Neither
  // "T" nor "1" counts as a boolean.
  struct Case { const char16_t* text; bool ok, value; };
  for (const Case& c : {Case{u"TRUE", true, true}, Case{u"true", true, true}, Case{u"False  ", true, false},
                        Case{u" TRUE", false, false}, Case{u"T", false, false}, Case{u"1", false, false},
                        Case{u"", false, false}}) {
    // Starts as the opposite of the expected value, so a reader that leaves its output untouched
    // fails; bad text must yield false.
    bool v = !c.value;
    EXPECT_EQ(StringToBoolean(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.value) << U8(c.text);
  }
}

TEST(CharCodeText, Literals) {
  char16_t c = 1;
  EXPECT_TRUE(ParseCharCodeLiteral(u"#65", c));
  EXPECT_EQ(c, u'A');
  EXPECT_TRUE(ParseCharCodeLiteral(u"#65601", c));  // the low 16 bits
  EXPECT_EQ(c, u'A');
  EXPECT_FALSE(ParseCharCodeLiteral(u"65", c));
  EXPECT_FALSE(ParseCharCodeLiteral(u"#", c));
  EXPECT_FALSE(ParseCharCodeLiteral(u"#99999999999999999999", c));
  // The check and the parser differ on purpose in these expectations: the check limits the code to
  // 65535, while the parser took 65601 above and kept 65601 - 65536 = 65. The check also accepts a
  // bare number, which the parser refuses.
  EXPECT_TRUE(IsCharCodeLiteral(u"#65535"));
  EXPECT_TRUE(IsCharCodeLiteral(u"13"));
  EXPECT_FALSE(IsCharCodeLiteral(u"#65536"));
  EXPECT_FALSE(IsCharCodeLiteral(u"#-1"));
}

// ---- Dates, times and timestamps ---------------------------------------------------------

TEST(DateText, BothWays) {
  EXPECT_EQ(DateToString(D(2020, 1, 5)), u"2020-01-05");
  EXPECT_EQ(DateToString(D(12345, 6, 7)), u"12345-06-07");
  EXPECT_EQ(DateToString(D(33, 1, 1)), u"0033-01-01");
  // Date 0 means no date and is still written, but as a text that is not a real calendar day.
  EXPECT_EQ(DateToString(0), u"0000-00-00");
  // There is no separate success column: 0 is not a valid date, so an expected date of 0 also
  // means that the text must be rejected.
  struct Case { const char16_t* text; int32_t date; };
  // Parts may lack padding or carry extra zeros, and blanks around the text are ignored. The year
  // runs from 1 to 99999, and the day must exist in its month, so 2020-02-30 fails.
  const Case cases[] = {
      {u"2020-1-5", D(2020, 1, 5)}, {u"02020-01-05", D(2020, 1, 5)}, {u" 2020-01-05 ", D(2020, 1, 5)},
      {u"99999-12-31", MaxDate}, {u"2020-02-30", 0}, {u"2020/01/05", 0}, {u"", 0}, {u"2020-01", 0},
      {u"2020-01-05-1", 0}, {u"-2020-01-05", 0}, {u"100000-01-01", 0}, {u"2020--1-05", 0},
      {u"99999999999999999999-01-01", 0}, {u"2020-01-05x", 0}, {u"0-1-1", 0},
  };
  for (const Case& c : cases) {
    int32_t v = 99;
    EXPECT_EQ(StringToDate(c.text, v), c.date != 0) << U8(c.text);
    EXPECT_EQ(v, c.date) << U8(c.text);
    EXPECT_EQ(IsDateString(c.text), c.date != 0) << U8(c.text);
  }
}

TEST(TimeText, Writing) {
  struct Case { int32_t time; bool use24; const char16_t* text; };
  // Seconds appear only if seconds or milliseconds are not zero, and milliseconds force them out:
  // 09:05:00.008 keeps its "00". In the 12-hour form hour 0 is written as 12 AM and noon as 12 PM.
  const Case cases[] = {
      {T(9, 5), true, u"09:05"}, {T(9, 5, 7), true, u"09:05:07"}, {T(9, 5, 7, 8), true, u"09:05:07.008"},
      {T(9, 5, 0, 8), true, u"09:05:00.008"}, {T(10, 0), true, u"10:00"}, {0, false, u"12:00 AM"},
      {T(13, 5), false, u"01:05 PM"}, {T(12, 0), false, u"12:00 PM"}, {T(0, 30), false, u"12:30 AM"},
      {T(23, 59, 59, 999), true, u"23:59:59.999"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeToString(c.time, c.use24), c.text);
}

TEST(TimeText, Reading) {
  // Midnight is time 0 and valid, so success needs a column of its own here, unlike for dates.
  struct Case { const char16_t* text; bool ok; int32_t time; };
  // The part after the point is a count of milliseconds and not a fraction: ".5" is 5 ms, and
  // ".1000" is out of range. Empty hours or minutes read as 0, so ":30" is half past midnight. A
  // marker needs minutes before it, so "10" is valid but "10 PM" is not, and hour 13 is accepted
  // with AM but refused with PM.
  const Case cases[] = {
      {u"12:30 am", true, T(0, 30)}, {u"12:30 PM", true, T(12, 30)}, {u"1:5", true, T(1, 5)},
      {u"10", true, T(10, 0)}, {u":30", true, T(0, 30)}, {u"10:", true, T(10, 0)},
      {u"10:00:00.5", true, T(10, 0, 0, 5)}, {u"01:05 PM", true, T(13, 5)}, {u"11:05 pm", true, T(23, 5)}, {u"13:00 AM", true, T(13, 0)},
      {u"10:00:00 pm", true, T(22, 0)}, {u"10:00:00.250 AM", true, T(10, 0, 0, 250)},
      {u" 23:59:59.999 ", true, T(23, 59, 59, 999)}, {u"00:00", true, 0},
      {u"10 PM", false, 0}, {u"24:00", false, 0}, {u"13:00 PM", false, 0}, {u"10:00 XM", false, 0},
      {u"10:60", false, 0}, {u"1:2:3:4", false, 0}, {u"a:00", false, 0}, {u"10:00:00.1000", false, 0},
      {u"-1:00", false, 0}, {u"99999999999999999999:00", false, 0},
  };
  for (const Case& c : cases) {
    int32_t v = 99;
    EXPECT_EQ(StringToTime(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.time) << U8(c.text);
    EXPECT_EQ(IsTimeString(c.text), c.ok) << U8(c.text);
  }
}

TEST(TimestampText, BothWays) {
  // A timestamp is the day's start in milliseconds plus the time of day, so the two parts can
  // simply be added.
  int64_t ts = DateToTimestamp(D(2020, 1, 5)) + T(13, 5, 7, 8);
  EXPECT_EQ(TimestampToString(ts, true), u"2020-01-05 13:05:07.008");
  EXPECT_EQ(TimestampToString(ts, false), u"2020-01-05 01:05:07.008 PM");
  struct Case { const char16_t* text; bool ok; int64_t value; };
  // The time may be missing and then counts as midnight, but the date may not. More than one blank
  // between them is accepted, and one bad part makes the whole text invalid.
  const Case cases[] = {
      {u"2020-01-05", true, DateToTimestamp(D(2020, 1, 5))},
      {u"2020-01-05 13:05:07.008", true, ts}, {u"2020-01-05  1:05:07.008 pm", true, ts},
      {u" 2020-01-05 13:05:07.008 ", true, ts}, {u"2020-01-05 25:00", false, 0}, {u"13:05", false, 0},
      {u"", false, 0}, {u"2020-02-30 10:00", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 99;
    EXPECT_EQ(StringToTimestamp(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.value) << U8(c.text);
    EXPECT_EQ(IsTimestampString(c.text), c.ok) << U8(c.text);
  }
}

TEST(DateTimeText, RoundTripsOverGeneratedValues) {
  std::mt19937 gen(4242);
  // Dates start at 1 because the reader refuses 0, and times end one millisecond before the next
  // day.
  std::uniform_int_distribution<int32_t> dates(1, MaxDate), times(0, int32_t(kDay - 1));
  for (int i = 0; i < 5000; ++i) {
    int32_t date = dates(gen), time = times(gen), back32;
    int64_t back64, ts = DateToTimestamp(date) + time;
    ASSERT_TRUE(StringToDate(DateToString(date), back32));
    ASSERT_EQ(back32, date);
    // Both clock forms must keep every millisecond, so the 12-hour text may not lose the half of
    // the day.
    for (bool use24 : {true, false}) {
      ASSERT_TRUE(StringToTime(TimeToString(time, use24), back32)) << U8(TimeToString(time, use24));
      ASSERT_EQ(back32, time);
      ASSERT_TRUE(StringToTimestamp(TimestampToString(ts, use24), back64));
      ASSERT_EQ(back64, ts);
    }
  }
}

// ---- Intervals ---------------------------------------------------------------------------

TEST(IntervalText, YearMonth) {
  struct Case { int32_t interval, sub; const char16_t* text; };
  // The interval is a count of months: 27 = 2 * 12 + 3 gives "2-03". Years alone cut toward zero,
  // so -27 gives "-2" and not "-3". Sub type 8 belongs to the day-time kind and gives an empty
  // text.
  const Case cases[] = {
      {27, subYearToMonth, u"2-03"}, {-27, subYearToMonth, u"-2-03"}, {14, subYearToMonth, u"1-02"},
      {-14, subYearToMonth, u"-1-02"}, {0, subYearToMonth, u"0-00"},
      {-5, subYearToMonth, u"-0-05"},  // the sign survives a leading part of 0
      {27, subYear, u"2"}, {-27, subYear, u"-2"}, {-27, subMonth, u"-27"}, {27, 8, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(YearMonthIntervalToString(c.interval, c.sub), c.text) << c.interval;

  struct ReadCase { const char16_t* text; int32_t sub; bool ok; int32_t interval; };
  // Months above 11 are carried over: "1-15" is 12 + 15 = 27. The sign must be taken from the text
  // itself, since in "-0-05" the year part is 0 and would lose it. A text must have exactly the
  // parts that its sub type names.
  const ReadCase reads[] = {
      {u"-2-03", subYearToMonth, true, -27}, {u"2-03", subYearToMonth, true, 27}, {u"1-15", subYearToMonth, true, 27},
      {u"-0-05", subYearToMonth, true, -5}, {u"0-05", subYearToMonth, true, 5}, {u" 2-3 ", subYearToMonth, true, 27},
      {u"2", subYearToMonth, false, 0}, {u"2--3", subYearToMonth, false, 0}, {u"2-x", subYearToMonth, false, 0},
      {u"2", subYear, true, 24}, {u"-2", subYear, true, -24}, {u"-27", subMonth, true, -27},
      {u"2-03", subMonth, false, 0}, {u"5", 8, false, 0}, {u"99999999999", subMonth, false, 0},
  };
  for (const ReadCase& c : reads) {
    int32_t v = 99;
    EXPECT_EQ(StringToYearMonthInterval(c.text, c.sub, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.interval) << U8(c.text);
    EXPECT_EQ(IsYearMonthIntervalString(c.text, c.sub), c.ok) << U8(c.text);
  }
}

TEST(IntervalText, DayTimeFifteenForms) {
  // One of every unit, 90061001 ms in total, so each form has something to show or to cut.
  const int64_t v = 1 * kDay + 1 * kHour + 1 * kMinute + 1 * kSecond + 1;
  struct Case { int32_t sub; const char16_t* text; };
  // The leading unit absorbs everything larger, and units below the last one are dropped. Sub type
  // 48 has no day or hour, so it counts 1440 + 60 + 1 = 1501 minutes and writes "1501:01", losing
  // the millisecond.
  const Case cases[] = {
      {8, u"90061001"},      {16, u"90061"},          {24, u"90061.001"},   {32, u"1501"},
      {48, u"1501:01"},      {56, u"1501:01.001"},    {64, u"25"},          {96, u"25:01"},
      {112, u"25:01:01"},    {120, u"25:01:01.001"},  {128, u"1"},          {192, u"1 1"},
      {224, u"1 1:01"},      {240, u"1 1:01:01"},     {248, u"1 1:01:01.001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayTimeIntervalToString(c.sub, v), c.text) << c.sub;
    EXPECT_EQ(DayTimeIntervalToString(c.sub, -v), u"-" + std::u16string(c.text)) << c.sub;
    int64_t back;
    ASSERT_TRUE(StringToDayTimeInterval(c.text, c.sub, back)) << c.sub;
    // Reading cannot restore what the text dropped, so the result is compared with the value cut
    // to the same sub type: for 64 that is 25 whole hours.
    EXPECT_EQ(back, TruncateDayTimeInterval(c.sub, v)) << c.sub;
  }
  EXPECT_EQ(DayTimeIntervalToString(160, v), u"");
}

TEST(IntervalText, DayTimeSpecialCases) {
  // A negative interval whose leading part is 0 keeps its sign both ways.
  EXPECT_EQ(DayTimeIntervalToString(96, -30 * kMinute), u"-0:30");
  EXPECT_EQ(DayTimeIntervalToString(248, -1), u"-0 0:00:00.001");
  // Cut to nothing: no sign.
  EXPECT_EQ(DayTimeIntervalToString(16, -500), u"0");
  struct Case { const char16_t* text; int32_t sub; bool ok; int64_t interval; };
  // Only the leading part may carry a sign, and it applies to the whole interval. Later parts are
  // not limited to their usual range, so "1:75" is one hour plus 75 minutes. After the point comes
  // a count of milliseconds: "1.5" is 1005 ms. The leading part must fit 32 bits even though the
  // interval has 64, hence the failure of 2147483648 under sub type 8.
  const Case cases[] = {
      {u"-0:30", 96, true, -30 * kMinute}, {u"0:30", 96, true, 30 * kMinute}, {u"1:75", 96, true, kHour + 75 * kMinute},
      {u"-1 2:03", 224, true, -(kDay + 2 * kHour + 3 * kMinute)}, {u"1 1:01:01.001", 248, true, kDay + kHour + kMinute + kSecond + 1},
      {u" 5 ", 128, true, 5 * kDay}, {u"1", 192, false, 0}, {u"1 -2", 192, false, 0}, {u"1:2:3", 96, false, 0},
      {u"1.5", 16, false, 0}, {u"1.5", 24, true, 1005}, {u"x", 8, false, 0}, {u"1 1", 160, false, 0},
      {u"2147483648", 8, false, 0}, {u"-2147483648", 8, true, INT32_MIN},
  };
  for (const Case& c : cases) {
    int64_t v = 99;
    EXPECT_EQ(StringToDayTimeInterval(c.text, c.sub, v), c.ok) << U8(c.text) << " " << c.sub;
    EXPECT_EQ(v, c.interval) << U8(c.text) << " " << c.sub;
    EXPECT_EQ(IsDayTimeIntervalString(c.text, c.sub), c.ok) << U8(c.text);
  }
}

TEST(IntervalText, RoundTripsOverGeneratedValues) {
  std::mt19937_64 gen(99);
  for (int i = 0; i < 2000; ++i) {
    // Values whose leading part fits the Int32 range that the reader accepts.
    int64_t ms = int64_t(gen() % (2 * 86400000LL * 1000)) - 86400000LL * 1000;
    int32_t months = int32_t(gen() % 200000) - 100000;
    // The remainder keeps its sign, so this also yields small negative intervals, whose minus sign
    // stands before a leading 0.
    if (i % 4 == 0) ms %= 100000, months %= 12;  // many leading parts of 0
    for (int32_t sub : kDayTimeSubTypes) {
      int64_t expected = TruncateDayTimeInterval(sub, ms);
      // Tests the mask from the largest unit down, so the first bit found is the leading unit: 240
      // divides by a day, 48 by a minute.
      int64_t leading = expected / (sub & 128 ? kDay : sub & 64 ? kHour : sub & 32 ? kMinute : sub & 16 ? kSecond : 1);
      // The reader refuses such a leading part. With values up to 1000 days this can happen only
      // for sub type 8, as 86400000000 ms exceeds 32 bits while the same span in seconds does not.
      if (leading > INT32_MAX || leading < INT32_MIN) continue;
      std::u16string text = DayTimeIntervalToString(sub, ms);
      int64_t back;
      ASSERT_TRUE(StringToDayTimeInterval(text, sub, back)) << U8(text) << " " << sub;
      ASSERT_EQ(back, expected) << U8(text) << " " << sub;
    }
    for (int32_t sub : {subMonth, subYear, subYearToMonth}) {
      std::u16string text = YearMonthIntervalToString(months, sub);
      int32_t back;
      ASSERT_TRUE(StringToYearMonthInterval(text, sub, back)) << U8(text);
      ASSERT_EQ(back, TruncateYearMonthInterval(months, sub)) << U8(text);
    }
  }
}

// ---- Byte sizes ----------------------------------------------------------------------------

TEST(ByteSizeText, Units) {
  struct Case { int64_t size; const char16_t* text; };
  // Units grow by 1024, and the number is rounded to two decimals with trailing zeros removed:
  // 1029 / 1024 = 1.0049 gives "1KB", 1034 / 1024 = 1.0098 gives "1.01KB". The unit is picked
  // before rounding, so 1048575 stays at "1024KB". TB is the largest unit, which makes INT64_MAX
  // 2^63 / 2^40 = 8388608TB.
  const Case cases[] = {
      {0, u"0B"}, {500, u"500B"}, {1023, u"1023B"}, {1024, u"1KB"}, {1536, u"1.5KB"},
      {1048576, u"1MB"}, {1048575, u"1024KB"}, {1073741824, u"1GB"}, {int64_t(1) << 40, u"1TB"},
      {1100, u"1.07KB"}, {1029, u"1KB"}, {1034, u"1.01KB"}, {(int64_t(5) << 30) / 4, u"1.25GB"},
      {INT64_MAX, u"8388608TB"}, {-5, u"-5B"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteSizeToString(c.size), c.text) << c.size;
}

// ---- Readers never raise ---------------------------------------------------------------------

TEST(TextReaders, ReportBadTextByFalseNeverByAnException) {
  // Limited to characters that mean something to at least some readers, plus a few strays, so that
  // random texts get past the first checks more often than arbitrary characters would.
  static constexpr char16_t kAlphabet[] = u"0123456789-+.:eE aApPmMiInNfF#xX$GZz,\r\n\u00C4";
  std::mt19937 gen(2024);
  // The upper bound is inclusive and the array ends with a terminating zero, so 2 is subtracted to
  // stay on real characters.
  std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 2), length(0, 24);
  for (int i = 0; i < 3000; ++i) {
    std::u16string text;
    for (size_t n = length(gen); n > 0; --n) text += kAlphabet[pick(gen)];
    if (i % 3 == 0) text = u"9999999999999999999999" + text;  // digit strings beyond every range
    int64_t i64;
    int32_t i32;
    double dbl;
    Currency cur;
    bool b;
    char16_t ch;
    TBytes bytes;
    // Results are ignored, since random text may happen to be valid; only an exception fails the
    // test. The block is a single macro argument, so any comma added to it must stay inside
    // parentheses, as those in the sub type lists do through their for statements.
    ASSERT_NO_THROW({
      TryStringToLargeInt(text, i64);
      IsIntegerString(text, true);
      IsLargeIntString(text);
      ParseIntegerText(text, i64);
      HexToBytes(text, bytes);
      StringToFloat(text, dbl);
      IsFloatString(text);
      StringToDecimal(text, cur);
      StringToBoolean(text, b);
      ParseCharCodeLiteral(text, ch);
      IsCharCodeLiteral(text);
      StringToDate(text, i32);
      StringToTime(text, i32);
      StringToTimestamp(text, i64);
      for (int32_t sub : {subMonth, subYear, subYearToMonth}) StringToYearMonthInterval(text, sub, i32);
      for (int32_t sub : kDayTimeSubTypes) StringToDayTimeInterval(text, sub, i64);
    }) << U8(text);
  }
}

// The lowest values have no positive counterpart of the same width, so a writer that negates
// before splitting into parts would overflow on them.
TEST(IntervalText, ExtremeValuesWrite) {
  for (int32_t sub : kDayTimeSubTypes)
    for (int64_t v : {INT64_MIN, INT64_MAX, int64_t(0), int64_t(-1)}) EXPECT_FALSE(DayTimeIntervalToString(sub, v).empty());
  EXPECT_EQ(DayTimeIntervalToString(8, INT64_MIN), u"-9223372036854775808");
  // 178956970 * 12 + 8 = 2147483648, so the years and months together give back the exact lowest
  // value.
  EXPECT_EQ(YearMonthIntervalToString(INT32_MIN, subYearToMonth), u"-178956970-08");
  EXPECT_EQ(YearMonthIntervalToString(INT32_MIN, subMonth), u"-2147483648");
}
