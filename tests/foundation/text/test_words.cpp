#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/text/wyvwords.h"
#include "foundation/collationtestsupport.h"

using namespace wyv;

namespace {

// Every word ExtractNextWord finds, joined with "|".
std::string Words(int32_t Collation, std::u16string_view Text, bool AllowWildcards) {
  std::string out;
  int32_t pos = 1;
  std::u16string word;
  for (int guard = 0; guard < 1000; ++guard) {
    ExtractNextWord(Collation, Text, pos, word, AllowWildcards);
    if (word.empty()) break;
    if (!out.empty()) out += '|';
    out += ToUtf8(word);
  }
  return out;
}

std::string ListText(const TWYVWordList& List) { return ToUtf8(List.ConvertToString(u",")); }

}  // namespace

TEST(Words, Extraction) {
  struct Case {
    int32_t Collation;
    const char16_t* Text;
    bool Wildcards;
    const char* Expected;
  };
  const Case cases[] = {
      {CI, u"It is the cat's hat, isn't it?", false, "cat|hat|isn"},
      {CI, u"ab*", true, "ab*"},  // a wildcard word is kept whatever its length
      {CI, u"ab*", false, ""},    // "*" separates; ab is too short
      {CI, u"abc* de*f x", true, "abc*|de*f"},
      {0, u"the hers THE HERS", false, "the|hers"},  // case-sensitive: only the upper-case ones are stop words
      {CI, u"the hers THE HERS", false, ""},
      {CI, u"R2D2 abc123def 12345", false, "abcdef"},  // digits are dropped and join the parts
      {CI, u"stra\u00DFe \u0430\u0431\u0432\u0433 caf\u00E9", false, "stra\u00DFe|caf\u00E9"},
      {CI, u"", false, ""},
      {CI, u"   ,,,  ", false, ""},
      {CI, u"alpha\tbeta\r\ngamma", false, "alpha|beta|gamma"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Words(c.Collation, c.Text, c.Wildcards), c.Expected) << ToUtf8(c.Text);
  }
  // Position is left behind each word.
  int32_t pos = 1;
  std::u16string word;
  ExtractNextWord(CI, u"one two", pos, word, false);
  EXPECT_EQ(ToUtf8(word), "one");
  EXPECT_EQ(pos, 5);
  ExtractNextWord(CI, u"one two", pos, word, false);
  EXPECT_EQ(ToUtf8(word), "two");
  EXPECT_EQ(pos, 8);
}

TEST(Words, StopWords) {
  EXPECT_TRUE(IsStopWord(0, u"ABOUT"));  // first
  EXPECT_TRUE(IsStopWord(0, u"YOURS"));  // last
  EXPECT_TRUE(IsStopWord(0, u"FURTHERMORE"));
  EXPECT_FALSE(IsStopWord(0, u"about"));
  EXPECT_TRUE(IsStopWord(CI, u"about"));
  EXPECT_FALSE(IsStopWord(CI, u"CAT"));
  EXPECT_FALSE(IsStopWord(CI, u""));
}

TEST(Words, WordFlags) {
  struct Case {
    const char16_t* Value;
    bool Wild;
    bool Ending;
  };
  const Case cases[] = {{u"abc", false, false}, {u"abc*", false, true}, {u"a*c", true, false},
                        {u"*", false, true},    {u"**", true, true},    {u"", false, false}};
  for (const Case& c : cases) {
    TWYVWord w(c.Value);
    EXPECT_EQ(w.ContainsWildCard(), c.Wild) << ToUtf8(c.Value);
    EXPECT_EQ(w.ContainsEndingWildCard(), c.Ending) << ToUtf8(c.Value);
  }
}

TEST(Words, SortedListAddRemoveSearch) {
  TWYVWordList list(CI);
  for (const char16_t* w : {u"pear", u"apple", u"fig", u"apple", u"APPLE", u"kiwi"}) list.Add(w);
  EXPECT_EQ(ListText(list), "apple,fig,kiwi,pear");  // the first of abc/ABC stays
  EXPECT_TRUE(list.Search(u"KIWI", 0));
  EXPECT_FALSE(list.Search(u"kiw", 0));
  EXPECT_TRUE(list.Search(u"kiw", 3));  // prefix search
  list.Remove(u"FIG");
  list.Remove(u"banana");
  EXPECT_EQ(ListText(list), "apple,kiwi,pear");

  TWYVWordList prefix(0);
  prefix.Add(u"abd");
  EXPECT_TRUE(prefix.Search(u"abc", 2));
  EXPECT_FALSE(prefix.Search(u"abc", 3));

  TWYVWordList cs(0);
  cs.Add(u"abc");
  cs.Add(u"ABC");
  EXPECT_EQ(cs.NumWords(), 2);

  // Many words keep their order and their count.
  TWYVWordList many(0);
  for (int i = 999; i >= 0; --i) many.Add(u"w" + std::u16string(1, char16_t(u'a' + i % 26)) + IntegerToString(i));
  EXPECT_EQ(many.NumWords(), 1000);
  for (int32_t i = 1; i < many.NumWords(); ++i)
    EXPECT_LT(CompareWithCollation(0, many.Words(i - 1).Value(), many.Words(i).Value(), false, 0), 0);
}

TEST(Words, DifferenceAndTextForms) {
  TWYVWordList a(0), b(0);
  a.ConvertFromString(u"c,a,b", u",");
  b.Add(u"b");
  const auto d = a.Difference(b);
  EXPECT_EQ(ListText(*d), "a,c");
  EXPECT_EQ(d->Collation(), 0);
  EXPECT_EQ(ListText(a), "a,b,c");
  EXPECT_EQ(ListText(b), "b");

  TWYVWordList e(0);
  e.ConvertFromString(u"x,,y", u",");
  EXPECT_EQ(e.NumWords(), 3);
  EXPECT_EQ(ListText(e), ",x,y");  // the empty word sorts first
  e.ConvertFromString(u"y::z", u"::");
  EXPECT_EQ(ListText(e), ",x,y,z");  // not cleared first, no duplicates

  TWYVWordList w(0);
  w.ConvertFromString(u"abc abd* a*c", u" ");
  EXPECT_TRUE(w.ContainsWildcardWords());
  EXPECT_TRUE(w.ContainsEndingWildcardWords());
  w.Remove(u"a*c");
  EXPECT_FALSE(w.ContainsWildcardWords());
  w.Remove(u"abd*");
  EXPECT_FALSE(w.ContainsEndingWildcardWords());
}

namespace {

// A list whose comparison can be made to fail, as a platform comparison can.
class TFailingWordList : public TWYVWordList {
 public:
  TFailingWordList() : TWYVWordList(0) {}
  bool Fail = false;
  mutable int32_t Calls = 0;

 protected:
  int32_t CompareWords(std::u16string_view Word, std::u16string_view Value, int32_t PartialLength) const override {
    ++Calls;
    return Fail ? -2 : TWYVWordList::CompareWords(Word, Value, PartialLength);
  }
};

}  // namespace

TEST(Words, FailedComparisonEndsTheSearch) {
  TFailingWordList list;
  for (const char16_t* w : {u"one", u"two", u"three", u"four", u"five"}) list.Add(w);
  list.Fail = true;
  list.Calls = 0;
  // Used to spin for ever: the bounds never moved on a failed comparison.
  EXPECT_FALSE(list.Search(u"two", 0));
  EXPECT_EQ(list.Calls, 1);
  list.Add(u"six");  // no place keeps the order: not added
  list.Remove(u"one");
  EXPECT_EQ(list.NumWords(), 5);
  list.Sort();  // stays within the array
  EXPECT_EQ(list.NumWords(), 5);
}
