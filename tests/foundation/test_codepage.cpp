#include <gtest/gtest.h>

#include "engine/foundation/wyvcodepageconv.h"
#include "engine/foundation/wyverror.h"

using namespace wyv;

TEST(CodePage, Cp1252RoundTripOfHighBytes) {
  // Bytes 0x80..0xFF of code page 1252, with the five bytes it leaves
  // undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) mapped to the C1 controls.
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(char(b));
  std::u16string u = AnsiToUnicode(bytes, 1252);
  ASSERT_EQ(u.size(), bytes.size());
  EXPECT_EQ(u[0], u'\u20AC');        // 0x80 euro sign
  EXPECT_EQ(u[0x99 - 0x80], u'\u2122');  // trade mark
  EXPECT_EQ(u[0xE9 - 0x80], u'\u00E9');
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
