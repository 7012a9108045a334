/*
 * Checks the engine's static conversions between values and SQL literal text, in both directions,
 * without opening an engine. One test compares dates and times with known answers, one feeds
 * malformed text to the parsing functions and checks the exact error message, and one covers
 * quoting, booleans, floats, binary, intervals and currency. Interval and currency checks mostly
 * go out to text and back, so they fix the value but not the wording of the text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvengine.h"

namespace wyv {
namespace {

// 2024-03-05 12:30:00 as the framework's date-time (days since 1899-12-30).
constexpr double kMarch5Noon30 = 45356.0 + 0.5 + 30.0 / 1440.0;

TEST(EngineLiterals, DatesAndTimesKnownAnswers) {
  EXPECT_EQ(TWYVEngine::DateToSQLStr(kMarch5Noon30), u"2024-03-05");
  EXPECT_EQ(TWYVEngine::TimeToSQLStr(kMarch5Noon30, true), u"12:30");
  EXPECT_EQ(TWYVEngine::DateTimeToSQLStr(kMarch5Noon30, true), u"2024-03-05 12:30");
  EXPECT_DOUBLE_EQ(TWYVEngine::SQLStrToDate(u"2024-03-05"), 45356.0);
  // The minutes are a fraction of a day that binary floating point cannot hold exactly, hence a
  // tolerance. 1e-9 of a day is about 0.09 milliseconds.
  EXPECT_NEAR(TWYVEngine::SQLStrToDateTime(u"2024-03-05 12:30"), kMarch5Noon30, 1e-9);
}

TEST(EngineLiterals, BadTextsRaiseConversionErrorsWithTheirMessages) {
  struct Case {
    std::function<void()> Call;
    std::u16string Message;
  };
  const Case cases[] = {
      {[] { TWYVEngine::SQLStrToDate(u"2024-13-40"); }, u"Invalid SQL-formatted date string"},
      {[] { TWYVEngine::SQLStrToTime(u"25:99"); }, u"Invalid SQL-formatted time string"},
      {[] { TWYVEngine::SQLStrToDateTime(u"yesterday"); }, u"Invalid SQL date/time values"},
      {[] { TWYVEngine::SQLStrToBoolean(u"maybe"); }, u"Invalid SQL-formatted boolean string"},
      {[] { TWYVEngine::SQLStrToFloat(u"1.2.3"); }, u"Invalid SQL-formatted float string"},
      {[] { TWYVEngine::SQLStrToCurr(u"12x"); }, u"Invalid SQL-formatted currency string"},
      {[] { TWYVEngine::SQLStrToBinary(u"0G"); }, u"Invalid SQL-formatted binary string"},
      {[] { TWYVEngine::SQLStrToYearMonthInterval(u"x", ymYear); },
       u"Invalid SQL-formatted year-month interval string"},
      {[] { TWYVEngine::SQLStrToDayTimeInterval(u"x", dtDay); }, u"Invalid SQL-formatted day-time interval string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Message.begin(), c.Message.end()));
    try {
      c.Call();
      // FAIL returns from the test, so the first text that is accepted ends the run and the later
      // cases are not tried.
      FAIL() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), c.Message);
    }
  }
}

TEST(EngineLiterals, OtherKinds) {
  EXPECT_EQ(TWYVEngine::QuotedSQLStr(u"O'Neil"), u"'O''Neil'");
  EXPECT_EQ(TWYVEngine::BooleanToSQLStr(true), u"TRUE");
  EXPECT_TRUE(TWYVEngine::SQLStrToBoolean(u"TRUE"));
  EXPECT_EQ(TWYVEngine::FloatToSQLStr(2.5), u"2.5");
  EXPECT_DOUBLE_EQ(TWYVEngine::SQLStrToFloat(u"2.5"), 2.5);
  EXPECT_EQ(TWYVEngine::BinaryToSQLStr(TBytes{0x0A, 0xFF}), u"0AFF");
  EXPECT_EQ(TWYVEngine::SQLStrToBinary(u"0AFF"), (TBytes{0x0A, 0xFF}));
  // With an unknown interval kind the value 14 gives empty text, and any text reads back as 0
  // without an error.
  EXPECT_EQ(TWYVEngine::YearMonthIntervalToSQLStr(14, ymUnknown), u"");
  EXPECT_EQ(TWYVEngine::SQLStrToYearMonthInterval(u"anything", ymUnknown), 0);
  EXPECT_EQ(TWYVEngine::DayTimeIntervalToSQLStr(1000, dtUnknown), u"");
  EXPECT_EQ(TWYVEngine::SQLStrToYearMonthInterval(TWYVEngine::YearMonthIntervalToSQLStr(14, ymYearMonth),
                                                  ymYearMonth),
            14);
  // 90061000 milliseconds is one day, one hour, one minute and one second: 86400000 + 3600000 +
  // 60000 + 1000. A lost or swapped part therefore changes the result.
  EXPECT_EQ(TWYVEngine::SQLStrToDayTimeInterval(TWYVEngine::DayTimeIntervalToSQLStr(90061000, dtDaySecond),
                                                dtDaySecond),
            90061000);
  EXPECT_EQ(TWYVEngine::SQLStrToCurr(TWYVEngine::CurrToSQLStr(Currency::FromRaw(123450), 2)).Raw, 123450);
}

}  // namespace
}  // namespace wyv
