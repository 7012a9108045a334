/*
 * Pins the exact results of the text routines, from comparing, searching and quoting to trimming,
 * wrapping, name handling and the detection of UTF-16 bytes. Positions count from 1, with 0 for
 * not found, and the case routines map only codes up to 255. Doubling and XML escaping are also
 * run forth and back, so each must stay the exact inverse of its partner. Many tests walk a table
 * and print the failing input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringbuilder.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/text.h"

using namespace wyv;

// Trailing blanks never decide equality, even in the case-sensitive form, but a trailing tab does,
// and so do leading blanks. The swapped call below checks that the order of the operands makes no
// difference.
TEST(StringRoutines, EqualityUnderCollationZero) {
  struct Case {
    std::u16string A, B;
    bool Insensitive, Sensitive;
  } cases[] = {
      {u"abc", u"ABC  ", true, false},
      {u"abc", u"abc\t", false, false},
      {u"abc", u"abc ", true, true},
      {u"", u"   ", true, true},
      {u"ab", u"abc", false, false},
      {u"\xE9t\xE9", u"\xC9T\xC9", true, false},
      {u"\x0161", u"\x0160", false, false},  // outside 0..255 nothing is case-mapped
      {u"\xFF", u"\x9F", true, false},       // the Windows-1252 pair y-diaeresis
      {u" a", u"a", false, false},           // leading blanks count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameTextCaseInsensitive(c.A, c.B), c.Insensitive) << U8(c.A) << "|" << U8(c.B);
    EXPECT_EQ(SameTextCaseInsensitive(c.B, c.A), c.Insensitive);
    EXPECT_EQ(SameTextCaseSensitive(c.A, c.B), c.Sensitive) << U8(c.A) << "|" << U8(c.B);
  }
}

// The insensitive order compares upper-case forms: _ is 95 and z becomes Z, 90, so the result is
// 1. The sensitive order compares the codes as they are, 95 against 122, and gives -1.
TEST(StringRoutines, OrderUnderCollationZero) {
  struct Case {
    std::u16string A, B;
    int32_t Insensitive, Sensitive;
  } cases[] = {
      {u"a", u"B", -1, 1},   {u"_", u"z", 1, -1},   {u"abc", u"abc   ", 0, 0},
      {u"ab", u"abc", -1, -1}, {u"abd", u"ABC", 1, 1}, {u"", u"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareTextCaseInsensitive(c.A, c.B), c.Insensitive) << U8(c.A) << "|" << U8(c.B);
    EXPECT_EQ(CompareTextCaseSensitive(c.A, c.B), c.Sensitive) << U8(c.A) << "|" << U8(c.B);
  }
}

TEST(StringRoutines, LengthsAndSearch) {
  // Only blanks are trimmed: the tab stops it, leaving a, b, a blank and the tab, four characters.
  EXPECT_EQ(GetTrimmedTextLength(u"ab \t  "), 4);
  EXPECT_EQ(GetTextByteLength(u"abc"), 6);
  EXPECT_EQ(FindSubstring(u"b", u"abcb"), 2);
  EXPECT_EQ(FindLastSubstring(u"b", u"abcb"), 4);
  EXPECT_EQ(FindLastSubstring(u"bc", u"abcbc"), 4);
  // An empty search text counts as not found rather than as a match at the start.
  EXPECT_EQ(FindSubstring(u"", u"abc"), 0);
  EXPECT_EQ(FindSubstring(u"x", u"abc"), 0);
  EXPECT_EQ(FindLastSubstring(u"x", u"abc"), 0);
  // Matches do not overlap: the search goes on behind each hit, so aaaa holds aa twice and aaa
  // only once.
  EXPECT_EQ(CountOccurrences(u"aa", u"aaaa"), 2);
  EXPECT_EQ(CountOccurrences(u"aa", u"aaa"), 1);
  EXPECT_EQ(CountOccurrences(u"", u"abc"), 0);
  EXPECT_EQ(RightText(u"abcdef", 2), u"ef");
  EXPECT_EQ(RightText(u"abc", 10), u"abc");
  EXPECT_EQ(RightText(u"abc", 0), u"");
}

TEST(StringRoutines, ExtractLeadingPartWalksAList) {
  std::u16string text = u"a,b,,c", part;
  std::vector<std::u16string> parts;
  // Each call cuts the part and its separator off the text. The loop must test the text and not
  // the part, because the two commas in a row give an empty part midway.
  while (!text.empty()) {
    ExtractLeadingPart(text, u",", part);
    parts.push_back(part);
  }
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"a", u"b", u"", u"c"}));
  text = u"one::two";
  ExtractLeadingPart(text, u"::", part);
  EXPECT_EQ(part, u"one");
  EXPECT_EQ(text, u"two");
}

TEST(StringRoutines, QuotingAndDoubling) {
  EXPECT_EQ(QuoteText(u"", u'"'), u"\"\"");
  EXPECT_EQ(QuoteText(u"it's", u'\''), u"'it''s'");
  EXPECT_EQ(DoubleChar(u'\'', u"a'b''"), u"a''b''''");
  struct Undouble {
    std::u16string In, Out;
  } undouble[] = {
      {u"a\"\"b", u"a\"b"}, {u"a\"\"\"b", u"a\"\"b"}, {u"\"\"\"\"", u"\"\""}, {u"\"", u"\""}, {u"x", u"x"}, {u"", u""},
  };
  // Pairs are reduced from left to right and a single leftover stays: three quotes become two, one
  // from the pair and one left over.
  for (const auto& c : undouble) EXPECT_EQ(UndoubleChar(u'"', c.In), c.Out) << U8(c.In);
  // Doubling then undoubling restores any text.
  for (std::u16string s : {u"", u"\"", u"a\"\"\"b\"", u"\"\"x\"\"\""}) {
    EXPECT_EQ(UndoubleChar(u'"', DoubleChar(u'"', s)), s);
  }
}

// A quote is doubled, and CR and LF stay inside the literal. Other control characters close it,
// are written as # with their decimal code and are joined with +, so a tab becomes #9. The null
// character is built with a count because a plain literal would end at it and give an empty
// string.
TEST(StringRoutines, SQLStringLiterals) {
  struct Case {
    std::u16string In, Out;
  } cases[] = {
      {u"", u"''"},
      {u"'", u"''''"},
      {u"A\tB", u"'A'+#9+'B'"},
      {u"a\r\nb", u"'a\r\nb'"},
      {std::u16string(1, u'\0'), u"''+#0+''"},
      {std::u16string(u"x") + char16_t(31), u"'x'+#31+''"},
      {std::u16string(u"x") + char16_t(12) + u"y", u"'x'+#12+'y'"},
      {u"O'Brien", u"'O''Brien'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteSQLString(c.In), c.Out) << U8(c.In);
}

TEST(StringRoutines, XMLEscaping) {
  EXPECT_EQ(EscapeXMLText(u"<a href=\"x\">&'"), u"&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
  struct Case {
    std::u16string In, Out;
  } cases[] = {
      {u"&amp;", u"&"},
      {u"&ampX", u"&ampX"},  // an entity needs its ";"
      {u"&lt&gt;", u"&lt>"},
      {u"&&amp;", u"&&"},
      {u"&amp;lt;", u"&lt;"},  // no second round
      {u"&lt;&gt;&quot;&apos;", u"<>\"'"},
      {u"&unknown; & &am", u"&unknown; & &am"},
      {u"tail&", u"tail&"},
  };
  // Text is decoded in one pass: &amp;lt; becomes &lt; and is not read again. A & that starts no
  // complete entity is copied as it is.
  for (const auto& c : cases) EXPECT_EQ(UnescapeXMLText(c.In), c.Out) << U8(c.In);
  for (std::u16string s : {u"", u"&amp;", u"<&>\"'", u"&&;;&lt", u"plain"}) {
    EXPECT_EQ(UnescapeXMLText(EscapeXMLText(s)), s) << U8(s);
  }
}

TEST(StringRoutines, CaseRoutines) {
  // A letter is raised at the start or behind a character such as - or a blank. A digit does not
  // start a new word, so 2nd stays, and neither does the character 0x0100 inside table.
  EXPECT_EQ(CapitalizeWords(u"abc-def 2nd"), u"Abc-Def 2nd");
  EXPECT_EQ(CapitalizeWords(u"\xE9lan vital"), u"\xC9lan Vital");
  EXPECT_EQ(CapitalizeWords(u"table\x0100x y"), u"Table\x0100x Y");
  EXPECT_EQ(UpperCaseText(u"m\xFF"), u"M\x9F");
}

TEST(StringRoutines, Building) {
  TWYVStringBuilder b;
  AppendWithSeparator(u"", b, u".");
  EXPECT_EQ(b.ToString(), u"");
  AppendWithSeparator(u"a", b, u".");
  // The separator depends on what the builder already holds, not on the new piece, so an empty
  // piece still adds the dot.
  AppendWithSeparator(u"", b, u".");
  EXPECT_EQ(b.ToString(), u"a.");
  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"-", true), u"a-b-c");
  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"-", false), u"aXb-c");
  EXPECT_EQ(ReplaceText(u"aaa", u"aa", u"b", false), u"ba");
  EXPECT_EQ(ReplaceText(u"abc", u"", u"z", false), u"abc");
  EXPECT_EQ(ReplaceText(u"\xE9T\xC9", u"\xC9", u"e", true), u"eTe");
  // Position 7 counts from 1: hello and the blank fill the first six.
  EXPECT_EQ(ReplaceTextAt(u"hello world", u"world", 7, u"there"), u"hello there");
  EXPECT_EQ(RepeatText(u"ab", 3), u"ababab");
  EXPECT_EQ(RepeatText(u"ab", -1), u"");
  const std::vector<std::u16string> lines = {u"a", u"b", u"c"};
  EXPECT_EQ(JoinLines(lines, 2), u"a\r\nb");
  EXPECT_EQ(JoinLines(lines, 0), u"");
  EXPECT_EQ(PadLeft(u"7", 3, u' '), u"  7");
  // Text longer than the width is cut to its first characters here, whereas ZeroPad leaves it
  // whole.
  EXPECT_EQ(PadLeft(u"12345", 3, u'*'), u"123");
  EXPECT_EQ(ZeroPad(u"7", 2), u"07");
  EXPECT_EQ(ZeroPad(u"123", 2), u"123");
  EXPECT_EQ(PadDecimalPlaces(u"1.5", 3, u'.'), u"1.500");
  EXPECT_EQ(PadDecimalPlaces(u"12", 2, u'.'), u"12.00");
  EXPECT_EQ(PadDecimalPlaces(u"1.23456", 2, u'.'), u"1.23456");
  // Places are counted behind the last point: one digit stands there, so one zero is added.
  EXPECT_EQ(PadDecimalPlaces(u"1.2.3", 2, u'.'), u"1.2.30");
}

TEST(StringRoutines, Trimming) {
  // TrimLeadingZeros keeps the last zero, so 000 gives 0. TrimBlanks removes outer blanks first
  // and line breaks second, without another round: a blank, CR LF, a blank and x lose the first
  // blank and the break but keep the second blank. The TrimText family removes whole repeats of
  // the given text.
  struct Case {
    std::u16string Got, Expected;
  } cases[] = {
      {TrimChar(u",,,", u','), u""},
      {TrimChar(u",a,b,", u','), u"a,b"},
      {TrimLeadingChar(u"xxay", u'x'), u"ay"},
      {TrimTrailingChar(u"xayy", u'y'), u"xa"},
      {TrimLeadingZeros(u"0"), u"0"},
      {TrimLeadingZeros(u"000"), u"0"},
      {TrimLeadingZeros(u"007"), u"7"},
      {TrimLeadingZeros(u""), u""},
      {TrimLeadingZeros(u"100"), u"100"},
      {TrimBlanks(u" \r\n x"), u" x"},
      {TrimBlanks(u"  a b \r\n"), u"a b "},
      {TrimBlanks(u"\r\n\r\nab\r\n"), u"ab"},
      {TrimLeadingText(u"ababx", u"ab"), u"x"},
      {TrimTrailingText(u"xabab", u"ab"), u"x"},
      {TrimTrailingText(u"xab", u"ab"), u"x"},
      {TrimTrailingText(u"abab", u"ab"), u""},
      {TrimTrailingText(u"abx", u"ab"), u"abx"},
      {TrimTrailingText(u"zxyab", u"ab"), u"zxy"},
      {TrimText(u"ab--ab", u"ab"), u"--"},
      {TrimText(u"", u"ab"), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected) << U8(c.Expected);
}

TEST(StringRoutines, Wrapping) {
  const std::u16string long200(200, u'x');
  struct Case {
    std::u16string Text;
    bool Force;
    int32_t Max;
    std::u16string Expected;
  } cases[] = {
      {u"aaa bbb ccc", false, 5, u"aaa\r\nbbb\r\nccc"},
      {u"aa,bb,cc", false, 4, u"aa\r\nbb\r\ncc"},
      {u"abc def", false, 3, u"abc\r\ndef"},
      {u"abcdefgh", true, 3, u"abcd\r\nefg\r\nh"},
      {u"abcdefgh", false, 3, u"abcdefgh"},
      {long200, false, 80, long200},
      {u"short text", false, 80, u"short text"},
      // A break character of an earlier line is never moved.
      {u"a b\r\ncccccc", false, 4, u"a b\r\ncccccc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapText(c.Text, u"\r\n", u" ,", c.Force, c.Max), c.Expected) << U8(c.Text);
  }
  // Unwrapping restores the text when every break was a blank.
  const std::u16string words =
      u"SELECT a, b, c FROM some_table WHERE x = 1 AND y = 2 OR z BETWEEN 3 AND 4 ORDER BY a, b";
  const std::u16string wrapped = WrapText(words, u"\r\n", u" ", false, 20);
  EXPECT_EQ(ReplaceText(wrapped, u"\r\n", u" ", false), words);
  size_t start = 0;
  for (size_t p = wrapped.find(u"\r\n"); p != std::u16string::npos; p = wrapped.find(u"\r\n", start)) {
    // A line may be one character over the maximum of 20. The text behind the last break is not
    // measured.
    EXPECT_LE(p - start, 21u);
    start = p + 2;
  }
}

TEST(StringRoutines, Identifiers) {
  struct Case {
    std::u16string Text;
    bool Identifier, Authorization;
  } cases[] = {
      {u"", false, false},        {u"_a b(1)", true, true},  {u"1abc", false, false}, {u"a.b", false, true},
      {u"a-b", true, true},       {u"\xE9t\xE9", true, true}, {u"a\x0100", false, false}, {u" a", false, false},
      {u".a", false, false},      {u"a\t", false, false},    {u"Z9_", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidIdentifier(c.Text), c.Identifier) << U8(c.Text);
    EXPECT_EQ(IsValidAuthorizationName(c.Text), c.Authorization) << U8(c.Text);
  }
  // The leading digit is replaced, not prefixed, so the length stays the same.
  EXPECT_EQ(MakeValidIdentifier(u"1a.b"), u"_a_b");
  EXPECT_EQ(MakeValidIdentifier(u""), u"");
  EXPECT_EQ(MakeValidIdentifier(u"ok name"), u"ok name");
  EXPECT_TRUE(IsValidIdentifier(MakeValidIdentifier(u"9\x0100.x")));
}

TEST(StringRoutines, QualifiedNames) {
  struct Split {
    std::u16string Text, Database, Schema, Table, Column;
  } splits[] = {
      {u"t.c", u"", u"", u"t", u"c"},
      {u"c", u"", u"", u"", u"c"},
      {u"s.t.c", u"", u"s", u"t", u"c"},
      {u"d.s.t.c", u"d", u"s", u"t", u"c"},
      {u"d.s.t.c.x", u"d", u"s", u"t", u"c"},
      {u"", u"", u"", u"", u""},
  };
  for (const auto& c : splits) {
    // The outputs start as ? to prove that absent parts are overwritten with empty text. Names of
    // up to four parts fill from the column leftwards; a fifth part is ignored.
    std::u16string d = u"?", s = u"?", t = u"?", col = u"?";
    SplitQualifiedName(c.Text, d, s, t, col);
    EXPECT_EQ(d, c.Database) << U8(c.Text);
    EXPECT_EQ(s, c.Schema) << U8(c.Text);
    EXPECT_EQ(t, c.Table) << U8(c.Text);
    EXPECT_EQ(col, c.Column) << U8(c.Text);
  }
  // The schema is left out when it equals the default in either letter case, but a given database
  // brings it back, as in db.Default.t.c.
  EXPECT_EQ(BuildQualifiedName(u"", u"default", u"t", u"Default", u"c"), u"t.c");
  EXPECT_EQ(BuildQualifiedName(u"", u"Sales", u"t", u"Default", u"c"), u"Sales.t.c");
  EXPECT_EQ(BuildQualifiedName(u"db", u"", u"t", u"Default", u"c"), u"db.Default.t.c");
  EXPECT_EQ(BuildQualifiedName(u"", u"S", u"", u"Default", u"c"), u"S..c");
  EXPECT_EQ(BuildQualifiedName(u"", u"", u"", u"Default", u"c"), u"c");
}

TEST(StringRoutines, GUIDText) {
  const std::u16string a = CreateGUIDString(), b = CreateGUIDString();
  // 32 digits, four hyphens and two braces make 38; stopping here on failure protects the indexing
  // below.
  ASSERT_EQ(a.size(), 38u);
  EXPECT_NE(a, b);
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t c = a[i];
    if (i == 0) {
      EXPECT_EQ(c, u'{');
    } else if (i == 37) {
      EXPECT_EQ(c, u'}');
    } else if (i == 9 || i == 14 || i == 19 || i == 24) {
      EXPECT_EQ(c, u'-');
    } else {
      EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << i;
    }
  }
  EXPECT_EQ(a[15], u'4');  // a random (version 4) GUID
}

TEST(StringRoutines, ByteOrderTests) {
  // Only FF FE counts as the mark, and it needs both bytes. The likely test looks for a zero byte
  // beside a character, in either order, and a lone zero is not enough.
  struct Case {
    std::vector<uint8_t> Bytes;
    bool Bom, Likely;
  } cases[] = {
      {{0xFF, 0xFE}, true, false}, {{0xFE, 0xFF}, false, false}, {{0xFF}, false, false},
      {{'a', 0}, false, true},     {{0, 'a'}, false, true},      {{'a', 'b', 0}, false, false},
      {{0}, false, false},         {{}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasUTF16BOM(c.Bytes), c.Bom);
    EXPECT_EQ(IsLikelyUTF16Text(c.Bytes), c.Likely);
  }
}
