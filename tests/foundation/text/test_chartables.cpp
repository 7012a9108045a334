/*
 * Checks the character classes, the case maps and the shared copies of the decimal separator. A
 * class can be asked as a set object or as a bit in a mask, and some also through a function such
 * as IsDigitChar; the tests compare these forms code by code, so a change to one alone fails.
 * Codes 128 to 159 are read as code page 1252 places them, not as Unicode does. The separator
 * copies are refreshed and read by several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/foundation/text/wyvchartables.h"

using namespace wyv;

namespace {

// Both ends are included, and From above To gives an empty string. Unlike a literal read up to its
// terminator, the result can hold code 0, which the blank class needs.
std::u16string Range(int From, int To) {
  std::u16string s;
  for (int c = From; c <= To; ++c) s.push_back(char16_t(c));
  return s;
}

}  // namespace

TEST(CharTables, ClassMembers) {
  // Known member lists of the small classes (ascending code order).
  struct Case {
    const TWYVCharSet& Set;
    std::u16string Members;
  } cases[] = {
      {DateFormatLetters(), u"DMYdmy"},
      {TimeFormatLetters(), u"HMNSZhmnsz"},
      {AMPMLetters(), u"AMPamp"},
      {BlankChars(), Range(0, 32)},
      {AlphanumericChars(), Range('0', '9') + Range('A', 'Z') + Range('a', 'z')},
      {DigitChars(), u"0123456789"},
      {LowerCaseLetters(), Range('a', 'z') + Range(224, 246) + Range(248, 254)},
      {UpperCaseLetters(), Range('A', 'Z') + Range(192, 214) + Range(216, 222)},
      {LineBreakChars(), u"\n\r"},
      {QuoteChars(), u"\"'"},
      {ExponentChars(), u"Ee"},
      {SignChars(), u"+-"},
      {PlaceholderLetters(), u"Ss"},
      {CommaTextSpecialChars(), Range(0, 32) + u","},
      {MarkupChars(), u"/<>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Set.AsString(), c.Members);

  // The ranges leave out 215 and 247, the multiplication and division signs. The single codes are
  // letters that code page 1252 keeps below 160, such as 138 for S with caron.
  const std::u16string ansiLetters =
      std::u16string{131, 138, 140, 142, 154, 156, 158, 159} + Range(192, 214) + Range(216, 246) + Range(248, 255);
  EXPECT_EQ(WordLetters().AsString(), Range('A', 'Z') + Range('a', 'z') + ansiLetters);
  // The underscore (95) lies between Z (90) and a (97), so the pieces are joined in code order.
  EXPECT_EQ(IdentifierStartChars().AsString(), Range('A', 'Z') + u"_" + Range('a', 'z') + ansiLetters);
  EXPECT_EQ(IdentifierChars().AsString(),
            u" ()-" + Range('0', '9') + Range('A', 'Z') + u"_" + Range('a', 'z') + ansiLetters);
  EXPECT_EQ(AuthorizationNameChars().AsString(),
            u" ()-." + Range('0', '9') + Range('A', 'Z') + u"_" + Range('a', 'z') + ansiLetters);
  // 256 codes less 10 digits and 122 word letters (52 plain, 70 from ansiLetters) leave 124.
  EXPECT_EQ(WordSeparatorChars().AsString().size(), 124u);
}

TEST(CharTables, WordClassesPartitionTheCodes) {
  for (int c = 0; c < 256; ++c) {
    // Each term is 0 or 1, so a sum of 0 would mean a code in no class and 2 an overlap.
    const int in = int(WordLetters().CharInSet(char16_t(c))) + int(WordSeparatorChars().CharInSet(char16_t(c))) +
                   int(DigitChars().CharInSet(char16_t(c)));
    EXPECT_EQ(in, 1) << c;
  }
  EXPECT_TRUE(WordSeparatorChars().CharInSet(char16_t(215)));
  EXPECT_TRUE(WordSeparatorChars().CharInSet(char16_t(247)));
  EXPECT_TRUE(WordLetters().CharInSet(char16_t(223)));
  EXPECT_TRUE(WordLetters().CharInSet(char16_t(131)));
}

TEST(CharTables, SetsAndMasksAgree) {
  for (int k = 0; k < CharClassCount; ++k) {
    const TWYVCharSet* set = CharSetOfClass(TWYVCharClass(1u << k));
    ASSERT_NE(set, nullptr);
    // Running past 255 also compares both forms on codes that lie outside the classes.
    for (int c = 0; c < 300; ++c) {
      EXPECT_EQ(set->CharInSet(char16_t(c)), CharInClass(char16_t(c), 1u << k)) << k << " " << c;
    }
    EXPECT_EQ(set->CodeCount(), 256);  // no class holds a code above 255
  }
}

TEST(CharTables, CharSetGrowth) {
  TWYVCharSet s;
  // A range with its ends reversed adds nothing and does not grow the set.
  s.AddCharRange(10, 5);
  EXPECT_EQ(s.AsString(), u"");
  EXPECT_EQ(s.CodeCount(), 256);
  EXPECT_FALSE(s.CharInSet(char16_t(256)));
  s.AddChar(char16_t(0x0160));
  // The set grows to the highest code plus one, so 0x0161 is the first code beyond it and answers
  // false.
  EXPECT_EQ(s.CodeCount(), 0x161);
  EXPECT_TRUE(s.CharInSet(char16_t(0x0160)));
  EXPECT_FALSE(s.CharInSet(char16_t(0x0161)));
  s.AddCharRange(u'a', u'c');
  EXPECT_TRUE(s.CharInSet('b'));
  EXPECT_TRUE(s.CharInSet(char(0x62)));
  s.RemoveChar(u'b');
  s.RemoveChar(char16_t(0x9000));  // beyond the set: nothing happens
  EXPECT_EQ(s.AsString(), std::u16string(u"ac") + char16_t(0x0160));
  TWYVCharSet high;
  high.AddChar(char16_t(0xE9));
  // Where char is signed this value is -23, and widening it with its sign would look up 0xFFE9
  // instead.
  EXPECT_TRUE(high.CharInSet(char(0xE9)));  // 8-bit codes are taken unsigned
}

TEST(CharTables, LexerTests) {
  // The IdentifierChars set does hold the hyphen and the blank, but this function refuses them.
  // The two differ, so the loop below does not compare them.
  EXPECT_FALSE(IsIdentifierChar(u'-'));
  EXPECT_FALSE(IsIdentifierChar(u' '));
  EXPECT_TRUE(IsIdentifierChar(u'7'));
  EXPECT_TRUE(IsIdentifierChar(char16_t(233)));
  EXPECT_FALSE(IsIdentifierStartChar(u'7'));
  EXPECT_FALSE(IsIdentifierStartChar(char16_t(0x0100)));
  // All 16-bit codes are tried because a code cut to its low byte would give false hits: 0x0130
  // would pass for the digit 0x30. The counter is an int, as a char16_t would wrap and never reach
  // the end.
  for (int c = 0; c < 65536; ++c) {
    const char16_t u = char16_t(c);
    ASSERT_EQ(IsDigitChar(u), DigitChars().CharInSet(u));
    ASSERT_EQ(IsBlankChar(u), BlankChars().CharInSet(u));
    ASSERT_EQ(IsLineBreakChar(u), LineBreakChars().CharInSet(u));
    ASSERT_EQ(IsSignChar(u), SignChars().CharInSet(u));
    ASSERT_EQ(IsExponentChar(u), ExponentChars().CharInSet(u));
    ASSERT_EQ(IsIdentifierStartChar(u), IdentifierStartChars().CharInSet(u));
  }
}

TEST(CharTables, CaseMaps) {
  // Codes without a partner map to themselves, such as 223, and so do the signs 215 and 247,
  // although they lie 32 apart like the letter pairs around them. 255 pairs with 159, its
  // capital's place in code page 1252.
  struct Case {
    int Code, Upper, Lower;
  } cases[] = {
      {'a', 'A', 'a'}, {'Z', 'Z', 'z'}, {223, 223, 223}, {131, 131, 131}, {215, 215, 215}, {247, 247, 247},
      {255, 159, 255}, {159, 159, 255}, {154, 138, 154}, {138, 138, 154}, {156, 140, 156}, {158, 142, 158},
      {142, 142, 158}, {224, 192, 224}, {192, 192, 224}, {254, 222, 254}, {181, 181, 181}, {0x0160, 0x0160, 0x0160},
      {0x0161, 0x0161, 0x0161}, {0xFFFF, 0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseMap[size_t(c.Code)], char16_t(c.Upper)) << c.Code;
    EXPECT_EQ(LowerCaseMap[size_t(c.Code)], char16_t(c.Lower)) << c.Code;
    // The Ansi maps are indexed by a byte, so the rows above 255 apply to the wide maps alone.
    if (c.Code < 256) {
      EXPECT_EQ(AnsiUpperCaseMap[size_t(c.Code)], uint8_t(c.Upper)) << c.Code;
      EXPECT_EQ(AnsiLowerCaseMap[size_t(c.Code)], uint8_t(c.Lower)) << c.Code;
    }
  }
  for (int c = 256; c < 65536; ++c) {
    ASSERT_EQ(UpperCaseMap[size_t(c)], char16_t(c));
    ASSERT_EQ(LowerCaseMap[size_t(c)], char16_t(c));
  }
  const std::u16string text = std::u16string(u"abc") + char16_t(223);
  EXPECT_EQ(MapUpperCase(text), std::u16string(u"ABC") + char16_t(223));
  EXPECT_EQ(MapLowerCase(u"MiXeD 1"), u"mixed 1");
}

TEST(CharTables, SeparatorCopiesAcrossThreads) {
  // Fills both copies before the first reading, which then serves as the expected value for the
  // threads.
  RefreshDecimalSeparators();
  const char16_t sep = FloatSeparatorCopy();
  EXPECT_EQ(DecimalSeparatorCopy(), sep);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([sep] {
      for (int i = 0; i < 2000; ++i) {
        // No thread changes the separator setting, so each refresh must store the same value
        // again, and a reader must not see another one in between.
        RefreshDecimalSeparators();
        // A wrong reading ends the whole test program at once instead of being recorded as a
        // failure.
        if (FloatSeparatorCopy() != sep || DecimalSeparatorCopy() != sep) std::abort();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(FloatSeparatorCopy(), sep);
}
