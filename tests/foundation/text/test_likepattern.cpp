#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/text/wyvutf8.h"
#include "foundation/collationtestsupport.h"

using namespace wyv;

namespace {

bool Like(std::u16string_view Text, std::u16string_view Pattern, char16_t Escape = 0, int32_t Collation = 0) {
  return MatchLikePattern(Collation, Text, Pattern, u'%', u'_', Escape);
}

}  // namespace

TEST(LikePattern, MatchTable) {
  struct Case {
    const char16_t* Text;
    const char16_t* Pattern;
    char16_t Escape;
    int32_t Collation;
    bool Expected;
  };
  const Case cases[] = {
      {u"abc", u"a%c", 0, 0, true},
      {u"abc", u"a_c", 0, 0, true},
      {u"abc", u"ab", 0, 0, false},  // the text must be used up
      {u"ab", u"abc", 0, 0, false},
      {u"ab", u"ab%", 0, 0, true},
      {u"", u"%", 0, 0, true},
      {u"", u"_", 0, 0, false},
      {u"", u"", 0, 0, true},  // the empty pattern matches the empty text only
      {u"a", u"", 0, 0, false},
      {u" ", u"", 0, 0, false},
      {u"abc", u"%b%", 0, 0, true},
      {u"abc", u"%%b%%", 0, 0, true},
      {u"abc", u"___", 0, 0, true},
      {u"abc", u"__", 0, 0, false},
      {u"abc", u"____", 0, 0, false},
      {u"abc", u"%_", 0, 0, true},
      {u"a", u"%_", 0, 0, true},
      {u"abcbc", u"%bc", 0, 0, true},
      {u"abcbd", u"%bc", 0, 0, false},
      {u"xaybzc", u"%a%b%c", 0, 0, true},
      {u"xaybzcd", u"%a%b%c", 0, 0, false},
      {u"mississippi", u"%iss%ipp%", 0, 0, true},
      {u"mississippi", u"m%ss%ss%", 0, 0, true},
      {u"mississippi", u"m%ss%ss%ss%", 0, 0, false},
      {u"abc ", u"abc", 0, 0, false},  // trailing blanks of the text count
      // Escapes.
      {u"a%b", u"a!%b", u'!', 0, true},
      {u"axb", u"a!%b", u'!', 0, false},
      {u"a_b", u"a!_b", u'!', 0, true},
      {u"axb", u"a!_b", u'!', 0, false},
      {u"a!b", u"a!!b", u'!', 0, true},
      // A final escape character stands for itself (it used to stall the match).
      {u"ab!", u"ab!", u'!', 0, true},
      {u"ab", u"ab!", u'!', 0, false},
      {u"abx", u"ab!", u'!', 0, false},
      {u"xx!", u"%!", u'!', 0, true},
      {u"!", u"!", u'!', 0, true},
      // Collations decide case and accents.
      {u"ABC", u"a%", 0, CI, true},
      {u"ABC", u"a%", 0, 0, false},
      {u"ABC", u"%B_", 0, CI, true},
      {u"A%C", u"a!%c", u'!', CI, true},
      {u"caf\u00E9", u"CAFE", 0, ENU | CI | AI, true},
      {u"caf\u00E9", u"CAFE", 0, ENU | CI, false},
      {u"caf\u00E9", u"caf_", 0, ENU, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Like(c.Text, c.Pattern, c.Escape, c.Collation), c.Expected)
        << ToUtf8(c.Text) << " LIKE " << ToUtf8(c.Pattern) << " (case " << (&c - cases) << ")";
  }
  // Texts end at their first code 0.
  EXPECT_TRUE(MatchLikePattern(0, std::u16string_view(u"ab\0cd", 5), std::u16string_view(u"a%\0zz", 5), u'%',
                               u'_', 0));
}

TEST(LikePattern, FullTextWordsUseStarAlone) {
  EXPECT_TRUE(MatchLikePattern(0, u"abcdef", u"abc*", u'*', 0, 0));
  EXPECT_FALSE(MatchLikePattern(0, u"abdef", u"abc*", u'*', 0, 0));
  EXPECT_TRUE(MatchLikePattern(0, u"abc", u"a*c", u'*', 0, 0));
  EXPECT_TRUE(MatchLikePattern(0, u"ac", u"a*c", u'*', 0, 0));
  EXPECT_TRUE(MatchLikePattern(0, u"a_c", u"a_c", u'*', 0, 0));   // "_" is literal here
  EXPECT_FALSE(MatchLikePattern(0, u"abc", u"a_c", u'*', 0, 0));
  EXPECT_TRUE(MatchLikePattern(0, u"a%c", u"a%c", u'*', 0, 0));
}

TEST(LikePattern, HostilePatternsStayPolynomial) {
  // Backtracking over every wildcard would take about n^5 steps here; the
  // matcher retries only the latest wildcard.
  const std::u16string text(20000, u'a');
  EXPECT_FALSE(Like(text, u"%a%a%a%a%a%b"));
  EXPECT_TRUE(Like(text + u'b', u"%a%a%a%a%a%b"));
  // The classic worst case of the retrying matcher: length(text) x length(pattern).
  const std::u16string pattern = u"%" + std::u16string(200, u'a') + u"b";
  EXPECT_FALSE(Like(text, pattern));
  EXPECT_FALSE(Like(text, u"%" + std::u16string(100, u'_') + u"b"));
  // Many wildcards in a row collapse.
  EXPECT_TRUE(Like(text, std::u16string(5000, u'%')));
}

TEST(LikePattern, PrefixPatterns) {
  struct Case {
    const char16_t* Pattern;
    char16_t Escape;
    bool Expected;
  };
  const Case cases[] = {
      {u"abc%%", 0, true},   {u"abc%", u'!', true}, {u"a%b%%", 0, false}, {u"%b%%", 0, false},
      {u"ab!%", u'!', false}, {u"%%", 0, true},     {u"%", 0, true},     {u"", 0, false},
      // No trailing wildcard: equality, not a prefix (else 'ab' would match 'abc').
      {u"ab", 0, false},     {u"ab_", 0, false},   {u"a!%", u'!', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrefixPattern(c.Pattern, u'%', c.Escape), c.Expected) << ToUtf8(c.Pattern);
  }
  // The reason the check matters: a pattern without "%" is equality.
  EXPECT_FALSE(Like(u"abc", u"ab"));
  EXPECT_FALSE(IsPrefixPattern(u"ab", u'%', 0));
}

TEST(LikePattern, RemoveTrailingWildcards) {
  struct Case {
    const char16_t* Pattern;
    char16_t Escape;
    const char* After;
    int32_t Length;
  };
  const Case cases[] = {
      {u"abc%", 0, "abc", 3},       {u"%%", 0, "", 0},          {u"ab\\%c%", u'\\', "ab%c", 4},
      {u"abc", 0, "abc", 0},        {u"a\\\\b%%", u'\\', "a\\b", 3}, {u"\\a\\b%", u'\\', "ab", 2},
  };
  for (const Case& c : cases) {
    std::u16string p = c.Pattern;
    EXPECT_EQ(RemoveTrailingWildcards(p, u'%', c.Escape), c.Length) << ToUtf8(c.Pattern);
    EXPECT_EQ(ToUtf8(p), c.After) << ToUtf8(c.Pattern);
  }
}
