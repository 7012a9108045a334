#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/text/wyvutf8.h"
#include "foundation/collationtestsupport.h"

using namespace wyv;

namespace {

struct CompareCase {
  int32_t Collation;
  std::u16string_view S1, S2;
  bool IgnoreCase;
  int32_t PartialLength;
  int32_t Expected;
};

std::string Describe(const CompareCase& c) {
  return "collation 0x" + [&] {
    char b[16];
    snprintf(b, sizeof b, "%X", unsigned(c.Collation));
    return std::string(b);
  }() + " '" + ToUtf8(c.S1) + "' vs '" + ToUtf8(c.S2) + "' ignorecase " + std::to_string(c.IgnoreCase) +
         " partial " + std::to_string(c.PartialLength);
}

}  // namespace

TEST(Collation, BitsAndIDs) {
  int32_t v = 0;
  IncludeBit(v, 20);
  IncludeBit(v, 31);
  EXPECT_EQ(uint32_t(v), 0x80100000u);
  EXPECT_TRUE(IsBitSet(v, 31));
  EXPECT_FALSE(IsBitSet(v, 21));
  EXPECT_FALSE(IsBitSet(v, 32));
  ExcludeBit(v, 31);
  EXPECT_EQ(v, 0x100000);

  int32_t c = 0x409 | CI | AI | KI | WI | 0x1000000;
  RemoveCollationFlags(c);
  EXPECT_EQ(c, 0x1000409);  // only bits 20..23 go

  int32_t dest = 0x407 | KI;
  CopyCollationFlags(0x409 | CI | AI, dest);
  EXPECT_EQ(dest, 0x407 | CI | AI | KI);
  CopyCollationFlags(0x409, dest);  // never clears
  EXPECT_EQ(dest, 0x407 | CI | AI | KI);
  CopyCollationFlags(0x7FFFF, dest);  // and copies nothing but the flags
  EXPECT_EQ(dest, 0x407 | CI | AI | KI);

  EXPECT_EQ(MakeLanguageID(7, 1), 0x407);
  EXPECT_EQ(MakeLocaleID(MakeLanguageID(7, 1), SORT_GERMAN_PHONE_BOOK), 0x10407);
  EXPECT_EQ(PrimaryLanguageOf(0xC0A), 0x0A);
  EXPECT_EQ(SubLanguageOf(0xC0A), 3);

  EXPECT_EQ(GetCharacterSetName(csAnsi), u"ANSI");
  EXPECT_EQ(GetCharacterSetName(csUnicode), u"Unicode");
  EXPECT_EQ(GetCharacterSetName(2), u"Unknown");
  EXPECT_EQ(GetCharacterSetName(-1), u"Unknown");
  EXPECT_EQ(GetCharSize(csAnsi), 1);
  EXPECT_EQ(GetCharSize(csUnicode), 2);
  EXPECT_EQ(GetCharSize(5), 0);
}

// Known answers under the binary, case-insensitive and accent-insensitive
// collations, with trailing blanks and partial lengths.
TEST(Collation, ComparisonTable) {
  const CompareCase cases[] = {
      // Locale 0: code-unit order.
      {0, u"abc", u"abc   ", false, 0, 0},   // trailing blanks do not count
      {0, u"abc", u"abc   ", false, 4, -1},  // within a partial length they do
      {0, u"ab", u"abc", false, 2, 0},
      {0, u"ab", u"abc", false, 3, -1},
      {0, u"abc", u"ab", false, 3, 1},
      {0, u"abcd", u"abce", false, 3, 0},
      {CI, u"abc", u"ABC", false, 0, 0},
      {0, u"abc", u"ABC", false, 0, 1},
      {0, u"abc", u"ABC", true, 0, 0},
      {0, u"a", u"B", false, 0, 1},  // case-sensitively B (66) comes first
      {0, u"a", u"B", true, 0, -1},  // ignoring case a (65) is less
      {CI, u"_", u"z", false, 0, 1},  // "_" (95) after the letters (65..90)
      {0, u"_", u"z", false, 0, -1},
      {0, u"abc", u"abd", false, 0, -1},
      {0, u"", u"", false, 0, 0},
      {0, u"   ", u"", false, 0, 0},
      {0, u"", u"a", false, 0, -1},
      {0, u" a", u"a", false, 0, -1},  // leading blanks count
      {CI, u"\u00E9t\u00E9", u"\u00C9T\u00C9", false, 0, 0},  // Latin-1 letters fold
      {CI, u"\u0161", u"\u0160", false, 0, 1},  // real U+0161/U+0160 do not
      {CI, u"\u009A", u"\u008A", false, 0, 0},  // the 1252 positions of s/S caron do
      {CI, u"\u00FF", u"\u009F", false, 0, 0},
      {AI | KI | WI, u"e", u"\u00E9", false, 0, -1},  // only the case flag counts for locale 0
      {AI, u"abc", u"ABC", false, 0, 1},
      // A real locale: linguistic order.
      {ENU, u"a", u"B", false, 0, -1},
      {ENU, u"abc", u"ABC", false, 0, -1},  // lower case first
      {ENU, u"abc", u"ABC", true, 0, 0},
      {ENU | CI, u"abc", u"ABC", false, 0, 0},
      {ENU | CI, u"abc", u"ABD", false, 0, -1},
      {ENU | CI, u"_", u"z", false, 0, -1},
      {ENU, u"abc", u"abc  ", false, 0, 0},
      {ENU, u"abc", u"abc  ", false, 4, -1},
      {ENU, u"ab", u"abc", false, 2, 0},
      {ENU | CI, u"AB", u"abc", false, 2, 0},
      {ENU, u"resume", u"r\u00E9sum\u00E9", false, 0, -1},
      {ENU | AI, u"resume", u"r\u00E9sum\u00E9", false, 0, 0},
      {ENU | AI, u"resume", u"RE\u0301SUME\u0301", false, 0, -1},  // accents ignored, case not
      {ENU | CI, u"Resume", u"r\u00E9sum\u00E9", false, 0, -1},   // case ignored, accents not
      {ENU | CI | AI, u"Resume", u"r\u00E9sum\u00E9", false, 0, 0},
      {ENU, u"r\u00E9sum\u00E9", u"re\u0301sume\u0301", false, 0, 0},  // canonically equal
      {ENU, u"co-op", u"coop", false, 0, -1},  // punctuation counts
      {ENU | CI | AI, u"co-op", u"coop", false, 0, -1},
      {ENU | CI, u"\uFF21", u"a", false, 0, 1},   // width counts unless ignored
      {ENU | CI | WI, u"\uFF21", u"a", false, 0, 0},
      {ENU | WI, u"\uFF21", u"A", false, 0, 0},
      {ENU | WI, u"\uFF21", u"a", false, 0, 1},
      // Kana and width under Japanese.
      {JPN, u"\u3042", u"\u30A2", false, 0, -1},
      {JPN | KI, u"\u3042", u"\u30A2", false, 0, 0},
      {JPN | WI, u"\uFF71", u"\u30A2", false, 0, 0},
      {JPN, u"\uFF71", u"\u30A2", false, 0, 1},
      {JPN | KI | WI, u"\uFF71", u"\u3042", false, 0, 0},
      {JPN | CI | KI | WI, u"\uFF71A", u"\u3042a", false, 0, 0},
      {JPN | KI | WI, u"\uFF71A", u"\u3042a", false, 0, 1},  // case still counts
      // Sort variants of a language.
      {DEU, u"M\u00FCller", u"Muff", false, 0, 1},  // u-umlaut is an accented u
      {DEP, u"M\u00FCller", u"Muff", false, 0, -1},  // phone book: u-umlaut is "ue"
      {DEP | AI, u"M\u00FCller", u"Mueller", false, 0, 0},
      {DEU | AI, u"M\u00FCller", u"Mueller", false, 0, 1},
      {ESP, u"chico", u"czar", false, 0, 1},  // traditional: ch is a letter after c
      {ESN, u"chico", u"czar", false, 0, -1},
      {SVE, u"\u00F6l", u"zon", false, 0, 1},  // o-umlaut after z
      {ENU, u"\u00F6l", u"zon", false, 0, -1},
      {ENU | CI, u"\u0130stanbul", u"i\u0307STANBUL", false, 0, 0},  // lower case may grow the text
      {0x41F | CI, u"I", u"\u0131", false, 0, 0},  // Turkish: I is the capital of dotless i
      {0x41F | CI, u"I", u"i", false, 0, -1},
      {ENU | CI, u"I", u"i", false, 0, 0},
      {SVE | AI, u"\u00F6l", u"ol", false, 0, 1},  // a letter of its own, not an accent
      {ENU | AI, u"\u00F6l", u"ol", false, 0, 0},
      {ENU | AI, u"\uFF21b", u"Ab", false, 0, 1},  // accents ignored, width still counts
      {ENU | AI | WI, u"\uFF21b", u"\u00C1b", false, 0, 0},
      {JPN | AI, u"\u30AC", u"\u304B", false, 0, 1},  // kana counts (katakana after hiragana)
      {JPN | AI | KI, u"\u30AC", u"\u304B", false, 0, 0},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(CompareWithCollation(c.Collation, c.S1, c.S2, c.IgnoreCase, c.PartialLength), c.Expected)
        << Describe(c);
    // Reversed operands give the reversed answer.
    EXPECT_EQ(CompareWithCollation(c.Collation, c.S2, c.S1, c.IgnoreCase, c.PartialLength), -c.Expected)
        << Describe(c);
    // The buffer form reads the same text in place.
    EXPECT_EQ(CompareBufferWithCollation(c.Collation, c.S1.data(), int32_t(c.S1.size()), c.IgnoreCase,
                                         c.PartialLength, int32_t(c.S2.size()), c.S2.data()),
              c.Expected)
        << Describe(c);
  }
}

TEST(Collation, CodeUnitShapes) {
  EXPECT_EQ(CompareCodeUnits(u"abc", u"abc   ", 0, false), 0);
  EXPECT_EQ(CompareCodeUnits(u"abc", u"abc   ", 4, false), -1);
  EXPECT_EQ(CompareWideCodeUnits(u"ab", 2, u"abc", false, 2, 3), 0);
  EXPECT_EQ(CompareWideCodeUnits(u"abc", 3, u"ABC", true, 0, 3), 0);
  EXPECT_EQ(CompareWideCodeUnits(nullptr, 0, u"a", false, 0, 1), -1);
  EXPECT_EQ(CompareWideCodeUnits(u"a", -5, u"", false, 0, 0), 0);  // a negative length is empty
  EXPECT_EQ(CompareAnsiCodeUnits("abc", 3, "ABC", true, 0, 3), 0);
  EXPECT_EQ(CompareAnsiCodeUnits("\xE9", 1, "\xC9", true, 0, 1), 0);
  EXPECT_EQ(CompareAnsiCodeUnits("\x9A", 1, "\x8A", true, 0, 1), 0);
  EXPECT_EQ(CompareAnsiCodeUnits("\xE9", 1, "z", false, 0, 1), 1);  // bytes are unsigned
  EXPECT_EQ(CompareAnsiCodeUnits("ab ", 3, "ab", false, 0, 2), 0);
  EXPECT_EQ(CompareAnsiCodeUnits("ab ", 3, "ab", false, 3, 2), 1);
}

TEST(Collation, AnsiBuffersUnderALocale) {
  // Real locales read the bytes in their ANSI code page.
  EXPECT_EQ(CompareAnsiWithCollation(0x419 | CI, "\xE0\xE1", 2, false, 0, 2, "\xC0\xC1"), 0);  // cp1251
  EXPECT_EQ(CompareAnsiWithCollation(0x419, "\xE0", 1, false, 0, 1, "\xE1"), -1);
  EXPECT_EQ(CompareAnsiWithCollation(ENU | AI, "r\xE9sum\xE9  ", 8, false, 0, 6, "resume"), 0);
  EXPECT_EQ(CompareAnsiWithCollation(ENU, "r\xE9sum\xE9", 6, false, 0, 6, "resume"), 1);
  EXPECT_EQ(CompareAnsiWithCollation(ENU, "abX", 3, false, 2, 3, "abY"), 0);
  EXPECT_EQ(CompareAnsiWithCollation(ENU, "a", 1, false, 0, 1, "B"), -1);
  EXPECT_EQ(CompareAnsiWithCollation(0, "a", 1, false, 0, 1, "B"), 1);
  EXPECT_EQ(CompareAnsiWithCollation(CI, "a", 1, false, 0, 1, "B"), -1);
  // Multi-byte code page 932: hiragana and katakana a.
  EXPECT_EQ(CompareAnsiWithCollation(JPN, "\x82\xA0", 2, false, 0, 2, "\x83\x41"), -1);
  EXPECT_EQ(CompareAnsiWithCollation(JPN | KI, "\x82\xA0 ", 3, false, 0, 2, "\x83\x41"), 0);
  // Greek (1253): final sigma and sigma differ only in case-like form.
  EXPECT_EQ(CompareAnsiWithCollation(0x408 | CI, "\xF3", 1, false, 0, 1, "\xD3"), 0);
  EXPECT_EQ(CompareAnsiWithCollation(0x408, "\xE1", 1, false, 0, 1, "\xE2"), -1);  // alpha before beta
}

// A fixed list sorted under pinned collations: these orders are stored in
// index files and must not change.
TEST(Collation, PinnedSortOrders) {
  const std::vector<std::u16string> words = {u"zebra", u"\u00C4pfel", u"apple", u"Apple", u"_under", u"co-op",
                                             u"coop",  u"10",         u"9",     u"Zebra", u"\u00E4pfel", u"Muff",
                                             u"M\u00FCller"};
  auto sorted = [&](int32_t collation) {
    std::vector<std::u16string> v = words;
    std::stable_sort(v.begin(), v.end(), [&](const std::u16string& a, const std::u16string& b) {
      return CompareWithCollation(collation, a, b, false, 0) < 0;
    });
    std::string out;
    for (const auto& w : v) out += ToUtf8(w) + " ";
    return out;
  };
  EXPECT_EQ(sorted(0), "10 9 Apple Muff M\xC3\xBCller Zebra _under apple co-op coop zebra \xC3\x84pfel \xC3\xA4pfel ");
  EXPECT_EQ(sorted(CI), "10 9 apple Apple co-op coop Muff M\xC3\xBCller zebra Zebra _under \xC3\x84pfel \xC3\xA4pfel ");
  EXPECT_EQ(sorted(ENU), "_under 10 9 \xC3\xA4pfel \xC3\x84pfel apple Apple co-op coop Muff M\xC3\xBCller zebra Zebra ");
  EXPECT_EQ(sorted(DEP), "_under 10 9 \xC3\xA4pfel \xC3\x84pfel apple Apple co-op coop M\xC3\xBCller Muff zebra Zebra ");
  EXPECT_EQ(sorted(SVE), "_under 10 9 apple Apple co-op coop Muff M\xC3\xBCller zebra Zebra \xC3\xA4pfel \xC3\x84pfel ");
}

TEST(Collation, UnusableCollationStillOrders) {
  // A collation whose locale no collator serves (not listed, or bits 24..31
  // set) compares by code units: never the failure result, never "less"
  // both ways round, so sorting and searching stay sound.
  for (int32_t collation : {0x7FF, 0x7FF | CI, 0x1000409, 0x1000000 | CI}) {
    EXPECT_EQ(CompareWithCollation(collation, u"a", u"a", false, 0), 0);
    EXPECT_EQ(CompareWithCollation(collation, u"a", u"b", false, 0), -1);
    EXPECT_EQ(CompareWithCollation(collation, u"b", u"a", false, 0), 1);
    EXPECT_EQ(CompareWithCollation(collation, u"ab  ", u"ab", false, 0), 0);
    EXPECT_EQ(CompareAnsiWithCollation(collation, "b", 1, false, 0, 1, "a"), 1);
    std::vector<std::u16string> v = {u"d", u"b", u"a", u"c", u"b"};
    std::sort(v.begin(), v.end(), [&](const std::u16string& x, const std::u16string& y) {
      return CompareWithCollation(collation, x, y, false, 0) < 0;
    });
    EXPECT_EQ(v, (std::vector<std::u16string>{u"a", u"b", u"b", u"c", u"d"}));
  }
  EXPECT_EQ(CompareWithCollation(0x7FF | CI, u"abc", u"ABC", false, 0), 0);
}

TEST(Collation, CaseConversion) {
  struct Case {
    int32_t Collation;
    std::u16string_view Text, Upper, Lower;
  };
  const Case cases[] = {
      // Locale 0: the engine's maps; 223 stays, 255 becomes 159, U+0161 stays.
      {0, u"abc\u00DF\u00E9\u00FF\u0161", u"ABC\u00DF\u00C9\u009F\u0161", u"abc\u00DF\u00E9\u00FF\u0161"},
      {CI | AI, u"Mixed \u009A", u"MIXED \u008A", u"mixed \u009A"},
      {0, u"\u0430\u0411", u"\u0430\u0411", u"\u0430\u0411"},  // Cyrillic untouched
      // Real locales: linguistic casing, one code unit for one.
      {ENU, u"abc\u00E9\u0161", u"ABC\u00C9\u0160", u"abc\u00E9\u0161"},
      {ENU, u"stra\u00DFe", u"STRA\u00DFE", u"stra\u00DFe"},  // length kept: no "SS"
      {ENU, u"\u0149", u"\u0149", u"\u0149"},
      {ENU | CI, u"\u0430\u0411", u"\u0410\u0411", u"\u0430\u0431"},
      {0x41F, u"iI\u0131\u0130", u"\u0130I\u0049\u0130", u"i\u0131\u0131i"},  // Turkish dotted and dotless i
      {ENU, u"iI", u"II", u"ii"},
      {ENU, u"\U00010428", u"\U00010400", u"\U00010428"},  // Deseret: outside the BMP
      {0x7FF, u"ab\u00E9", u"AB\u00C9", u"ab\u00E9"},  // unknown locale: neutral rules
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperCaseWithLocale(c.Collation, c.Text), c.Upper) << ToUtf8(c.Text);
    EXPECT_EQ(LowerCaseWithLocale(c.Collation, c.Text), c.Lower) << ToUtf8(c.Text);
  }
  // Unpaired surrogates pass through unchanged.
  const std::u16string odd = {u'a', char16_t(0xD800), u'b'};
  EXPECT_EQ(UpperCaseWithLocale(ENU, odd), (std::u16string{u'A', char16_t(0xD800), u'B'}));
}

TEST(Collation, ConcurrentFirstUse) {
  // Threads race to create and use the same and different collators.
  const int32_t collations[] = {0x40C, 0x40C | CI, 0x40C | AI, 0x40C | CI | AI | KI | WI, 0x410 | WI, 0x410};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        int32_t c = collations[(i + t) % std::size(collations)];
        if (CompareWithCollation(c, u"\u00E9l\u00E8ve", u"zz", false, 0) != -1) ++wrong;
        if (CompareWithCollation(c | CI | AI, u"\u00C9L\u00C8VE", u"eleve", false, 0) != 0) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
