#include <gtest/gtest.h>

#include "engine/foundation/text/wyvwildcard.h"

using namespace wyv;

TEST(WildcardMask, CasesOfTheMatcher) {
  struct Case {
    const char16_t* Text;
    const char16_t* Mask;
    char16_t Escape;
    bool CaseSensitive;
    bool Expected;
  };
  const Case cases[] = {
      {u"Backup1.wbk", u"*.wbk", 0, true, true},
      {u"192.168.1.5", u"192.168.*", 0, false, true},
      {u"192.168.1.5", u"", 0, false, false},
      {u"", u"", 0, false, false},
      {u"", u"*", 0, false, true},
      {u"anything at all", u"*", 0, true, true},
      {u"abc", u"a*c", 0, true, true},
      {u"ac", u"a*c", 0, true, true},
      {u"abcbc", u"*bc", 0, true, true},
      {u"abcbd", u"*bc", 0, true, false},
      {u"abc", u"ab", 0, true, false},
      {u"ab", u"abc", 0, true, false},
      {u"ab", u"ab**", 0, true, true},
      {u"a?c", u"a?c", 0, true, true},
      {u"abc", u"a?c", 0, true, false},  // "?" is an ordinary character
      {u"xaybzc", u"*a*b*c", 0, true, true},
      {u"xaybzcd", u"*a*b*c", 0, true, false},
      {u"TABLE.WYVTBL", u"*.WyvTbl", 0, false, true},
      {u"TABLE.WYVTBL", u"*.WyvTbl", 0, true, false},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", 0, false, true},  // Windows-1252 letters fold
      {u"\u0430", u"\u0410", 0, false, false},                // code units above 255 do not
      {u"a*b", u"a!*b", u'!', true, true},
      {u"axb", u"a!*b", u'!', true, false},
      {u"a!", u"a!", u'!', true, true},  // a final escape character is literal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcardMask(c.Text, c.Mask, c.Escape, c.CaseSensitive), c.Expected)
        << "case " << (&c - cases);
  }
}
