#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstringslist.h"

using namespace wyv;

namespace {

std::vector<std::u16string> Items(const TWYVStringsList& L) {
  std::vector<std::u16string> v;
  L.AssignTo(v);
  return v;
}

void FillList(TWYVStringsList& L, const std::vector<std::u16string>& Items) {
  L.Clear();
  for (const auto& s : Items) L.Add(s);
}

class CountingList : public TWYVStringsList {
 public:
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};

}  // namespace

TEST(StringsList, CommaTextOfItems) {
  struct Case {
    std::vector<std::u16string> Items;
    std::u16string Text;
  } cases[] = {
      {{}, u""},
      {{u"a"}, u"\"a\""},
      {{u"a", u"b\"c", u""}, u"\"a\",\"b\"\"c\",\"\""},
      {{u"x,y", u" lead"}, u"\"x,y\",\" lead\""},
  };
  for (const auto& c : cases) {
    TWYVStringsList l;
    FillList(l, c.Items);
    EXPECT_EQ(l.GetCommaText(), c.Text);
  }
}

TEST(StringsList, CommaTextParsing) {
  struct Case {
    std::u16string Text;
    std::vector<std::u16string> Items;
  } cases[] = {
      {u"", {}},
      {u"a,b", {u"a", u"b"}},
      {u"\"a,b\",c", {u"a,b", u"c"}},
      {u"a,", {u"a"}},  // no empty last item
      {u" a , b", {u" a ", u" b"}},  // only "," separates
      {u"\"ab\"cd,e", {u"ab", u"cd", u"e"}},  // text after the closing quote starts an item
      {u"\"a\"\"b\"", {u"a\"b"}},
      {u"\"a\"\"\"\"b\"", {u"a\"\"b"}},  // a quoted a""b stays a""b
      {u"a\"\"b", {u"a\"\"b"}},  // unquoted items are taken as written
      {u"\"open", {u"open"}},
      {u",,x", {u"", u"", u"x"}},
  };
  for (const auto& c : cases) {
    TWYVStringsList l;
    l.Add(u"old");
    l.SetCommaText(c.Text);
    EXPECT_EQ(Items(l), c.Items) << std::string(c.Text.begin(), c.Text.end());
  }
}

TEST(StringsList, CommaTextRoundTrips) {
  const std::vector<std::vector<std::u16string>> lists = {
      {u"a"},
      {u""},
      {u"", u""},
      {u"a\"\"b", u"\"", u"\"\"\"", u",", u"x, y", u"tab\there", u"line\r\nbreak"},
      {u"Key=1", u"=", u"\xE9t\xE9"},
  };
  for (const auto& items : lists) {
    TWYVStringsList a, b;
    FillList(a, items);
    b.SetCommaText(a.GetCommaText());
    EXPECT_EQ(Items(b), items);
  }
}

TEST(StringsList, QuoteItemQuotesOnlyWhenNeeded) {
  TWYVStringsList l;
  EXPECT_EQ(l.QuoteItem(u"abc"), u"abc");
  EXPECT_EQ(l.QuoteItem(u"a b"), u"\"a b\"");
  EXPECT_EQ(l.QuoteItem(u"a,b"), u"\"a,b\"");
  EXPECT_EQ(l.QuoteItem(u"a\"b"), u"\"a\"\"b\"");
  EXPECT_EQ(l.QuoteItem(std::u16string(1, char16_t(7))), std::u16string(u"\"\a\""));
}

TEST(StringsList, NamesAndValues) {
  TWYVStringsList l;
  FillList(l, {u"Key=1", u"key=2", u"plain", u"a=b=c"});
  EXPECT_EQ(l.IndexOf(u"KEY=1  "), 0);  // case and trailing blanks ignored
  EXPECT_EQ(l.IndexOf(u"PLAIN"), 2);
  EXPECT_EQ(l.IndexOf(u"none"), -1);
  EXPECT_EQ(l.GetValue(u"key"), u"1");
  EXPECT_EQ(l.GetValue(u"a"), u"b=c");
  EXPECT_EQ(l.GetValue(u"missing"), u"");
  EXPECT_EQ(l.GetName(3), u"a");
  EXPECT_EQ(l.GetValueFromIndex(3), u"b=c");
  EXPECT_EQ(l.GetName(2), u"");
  l.SetValue(u"KEY", u"3");
  EXPECT_EQ(l.Strings(0), u"Key=3");
  EXPECT_EQ(l.Strings(1), u"key=2");
  l.SetValue(u"new", u"x");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_TRUE(l.Remove(u"PLAIN"));
  EXPECT_FALSE(l.Remove(u"PLAIN"));
  EXPECT_EQ(l.GetText(), u"Key=3\r\nkey=2\r\na=b=c");
}

TEST(StringsList, CapacityAndChanged) {
  CountingList l;
  for (int i = 0; i < 17; ++i) l.Add(u"x");
  EXPECT_EQ(l.Capacity(), 32);
  EXPECT_EQ(l.Changes, 17);
  l.Delete(0);
  l.Clear();
  EXPECT_EQ(l.Capacity(), 32);
  EXPECT_EQ(l.Changes, 19);
  EXPECT_THROW(l.Delete(0), EWYVGeneralException);
}

TEST(StringsList, SaveAndLoad) {
  for (int32_t cs : {csUnicode, csAnsi}) {
    TWYVStringsList a;
    FillList(a, {u"one", u"", u"three \xE9"});
    TWYVMemoryStream s(cs);
    a.Save(s);
    if (cs == csUnicode) {
      EXPECT_EQ(s.Size(), 4 + (4 + 6) + 4 + (4 + 14));
    }
    s.SetPosition(0);
    CountingList b;
    b.Add(u"replaced");
    const int changes = b.Changes;
    b.Load(s);
    EXPECT_EQ(Items(b), Items(a));
    EXPECT_EQ(b.Changes, changes);  // Load does not call Changed
    EXPECT_EQ(s.Available(), 0);
  }
}

TEST(StringsList, LoadRefusesOversizedCounts) {
  struct Case {
    std::vector<int32_t> Ints;
  } cases[] = {
      {{}},               // no count
      {{-1}},             // negative count
      {{1000000000}},     // more strings than bytes
      {{1, 100}},         // string longer than what remains
      {{2, 0}},           // second string missing
      {{1, -5}},          // negative length
  };
  for (const auto& c : cases) {
    TWYVMemoryStream s(csUnicode);
    for (int32_t i : c.Ints) s.WriteInteger(i);
    s.SetPosition(0);
    TWYVStringsList l;
    l.Add(u"kept");
    EXPECT_THROW(l.Load(s), EWYVException);
    EXPECT_EQ(l.Count(), 1);
  }
}
