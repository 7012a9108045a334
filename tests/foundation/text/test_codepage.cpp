#include <gtest/gtest.h>

#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/wyverror.h"

using namespace wyv;

TEST(CodePage, Cp1252RoundTripOfHighBytes) {
  // Bytes 0x80..0xFF of code page 1252, with the five bytes it leaves
  // undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) mapped to the C1 controls.
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(char(b));
  std::u16string u = AnsiToUnicode(bytes, 1252);
  ASSERT_EQ(u.size(), bytes.size());
  // The full known table of 0x80..0x9F; 0xA0..0xFF are U+00A0..U+00FF.
  const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (int b = 0x80; b <= 0xFF; ++b)
    EXPECT_EQ(int(u[size_t(b - 0x80)]), b < 0xA0 ? int(high[b - 0x80]) : b) << std::hex << b;
  // Each of those characters alone converts back to its byte.
  for (int b = 0x80; b <= 0xFF; ++b)
    EXPECT_EQ(UnicodeToAnsi(std::u16string(1, u[size_t(b - 0x80)]), 1252), std::string(1, char(b))) << std::hex << b;
  EXPECT_EQ(UnicodeToAnsi(u, 1252), bytes);
  EXPECT_EQ(AnsiToUnicode(bytes, 0), u);  // code page 0 is 1252
}

TEST(CodePage, StopsAtNul) {
  EXPECT_EQ(AnsiToUnicode(std::string("ab\0cd", 5), 1252), u"ab");
  EXPECT_EQ(UnicodeToAnsi(std::u16string(u"ab\0cd", 5), 1252), "ab");
  EXPECT_EQ(AnsiToUnicode("", 1252), u"");
}

TEST(CodePage, UnmappableBecomesQuestionMark) {
  EXPECT_EQ(UnicodeToAnsi(u"a\u4E2Db", 1252), "a?b");
}

TEST(CodePage, OtherCodePages) {
  EXPECT_EQ(AnsiToUnicode("\xC0", 1251), u"\u0410");
  EXPECT_EQ(UnicodeToAnsi(u"\u00E9", 65001), "\xC3\xA9");
}

TEST(CodePage, UnsupportedCodePageIsRefused) {
  EXPECT_THROW(AnsiToUnicode("a", 12345), EWYVGeneralException);
  EXPECT_THROW(UnicodeToAnsi(u"a", -7), EWYVGeneralException);
}
