// Key comparison: a table of the ordering rules (columns in order, fewer
// search values, no values, NULL first, descending, collation and case,
// partial length on the last given value only, numbers across types), and
// a differential check of the in-place comparator against the value
// classes' own key comparison over random keys.
#include <gtest/gtest.h>

#include <random>

#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/storage/indexpagefakes.h"

namespace {

using namespace wyv;
using namespace storagetest;

constexpr KeyPart Null{};

struct CompareCase {
  const char* Rule;
  std::vector<KeyPart> Key;     // written into the page
  std::vector<KeyPart> Search;  // fewer values: a leading-column search
  int32_t PartialLength;
  bool CaseInsensitive;
  int32_t Expected;
};

// Index (Integer, VarChar(10)) or, with Descending, (Integer DESC, VarChar(10) DESC).
int32_t CompareOnPage(int32_t CharacterSet, std::vector<TWYVIndexKeyColumnDef> Columns, const CompareCase& C) {
  TWYVIndexKeyDef def(CharacterSet, u"I", itPlain, std::move(Columns));
  TestIndexOwner owner(def, 512);
  TestPage page(owner);
  TWYVIndexKey key(def, &page.Page);
  auto values = MakeValues(def, C.Key);
  key.Assign(*values);
  FreeValues search(def, C.Search);
  return key.Compare(search.List, C.PartialLength, C.CaseInsensitive);
}

TEST(IndexKeyCompare, RulesTable) {
  const CompareCase ascending[] = {
      {"all columns equal", {int64_t(1), u"abc"}, {int64_t(1), u"abc"}, 0, false, 0},
      {"first column decides", {int64_t(1), u"zzz"}, {int64_t(2), u"aaa"}, 0, false, -1},
      {"second column when the first is equal", {int64_t(2), u"b"}, {int64_t(2), u"a"}, 0, false, 1},
      {"fewer search values compare fewer columns", {int64_t(2), u"b"}, {int64_t(2)}, 0, false, 0},
      {"no column to compare", {int64_t(2), u"b"}, {}, 0, false, -1},
      {"NULL key before a value", {Null, u"b"}, {int64_t(-100)}, 0, false, -1},
      {"value after a NULL search value", {int64_t(-100)}, {Null}, 0, false, 1},
      {"two NULLs are equal", {Null, Null}, {Null, Null}, 0, false, 0},
      {"case counts", {int64_t(1), u"abc"}, {int64_t(1), u"ABC"}, 0, false, 1},
      {"case ignored when asked", {int64_t(1), u"abc"}, {int64_t(1), u"ABC"}, 0, true, 0},
      {"trailing blanks ignored", {int64_t(1), u"ab  "}, {int64_t(1), u"ab"}, 0, false, 0},
      {"partial length on the last value", {int64_t(1), u"abcdef"}, {int64_t(1), u"abcx"}, 3, false, 0},
      {"partial length longer than the match", {int64_t(1), u"abcdef"}, {int64_t(1), u"abcx"}, 4, false, -1},
      {"partial length ignored for a number", {int64_t(12)}, {int64_t(13)}, 1, false, -1},
      {"integer key against a float", {int64_t(1)}, {1.5}, 0, false, -1},
      {"integer key after a float", {int64_t(2)}, {1.5}, 0, false, 1},
      {"search text longer than the column", {int64_t(1), u"abcdefghij"}, {int64_t(1), u"abcdefghijk"}, 0, false, -1},
  };
  for (const CompareCase& c : ascending) {
    SCOPED_TRACE(c.Rule);
    EXPECT_EQ(CompareOnPage(csUnicode, {Col(tcInteger), Col(tcCharacter, subNone, 10)}, c), c.Expected);
    // The same order in an ANSI page.
    EXPECT_EQ(CompareOnPage(0, {Col(tcInteger), Col(tcCharacter, subNone, 10)}, c), c.Expected);
  }
  const CompareCase descending[] = {
      {"descending reverses the first column", {int64_t(1), u"a"}, {int64_t(2), u"a"}, 0, false, 1},
      {"descending reverses the second column", {int64_t(2), u"a"}, {int64_t(2), u"b"}, 0, false, 1},
      {"NULL sorts after values when descending", {Null}, {int64_t(5)}, 0, false, 1},
      {"equal stays equal", {int64_t(2), u"a"}, {int64_t(2), u"a"}, 0, false, 0},
      {"no column is still -1", {int64_t(2)}, {}, 0, false, -1},
  };
  for (const CompareCase& c : descending) {
    SCOPED_TRACE(c.Rule);
    EXPECT_EQ(CompareOnPage(csUnicode,
                            {Col(tcInteger, subNone, 0, true), Col(tcCharacter, subNone, 10, true)}, c),
              c.Expected);
  }
}

TEST(IndexKeyCompare, PartialLengthOnlyCutsTheLastGivenValue) {
  // Two text columns: the partial length applies to the second given value
  // only, so a difference beyond it in the first column still counts.
  const CompareCase cases[] = {
      {"first column whole", {u"abcdef", u"q"}, {u"abcxyz", u"q"}, 3, false, -1},
      {"last column cut", {u"abc", u"qrstu"}, {u"abc", u"qrx"}, 2, false, 0},
      {"one value given: it is the last", {u"abcdef", u"q"}, {u"abcxyz"}, 3, false, 0},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.Rule);
    EXPECT_EQ(CompareOnPage(csUnicode, {Col(tcCharacter, subNone, 8), Col(tcCharacter, subNone, 8)}, c),
              c.Expected);
  }
}

TEST(IndexKeyCompare, ColumnThatIgnoresCaseAndTextIndexWords) {
  const CompareCase c{"column ignores case", {u"Word"}, {u"WORD"}, 0, false, 0};
  EXPECT_EQ(CompareOnPage(csUnicode, {Col(tcCharacter, subNone, 8, false, 0, true)}, c), 0);
  EXPECT_NE(CompareOnPage(csUnicode, {Col(tcCharacter, subNone, 8)}, c), 0);
  auto def = TWYVIndexKeyDef::TextIndex(csUnicode, u"TX", 8, 0);
  TestIndexOwner owner(*def, 512);
  TestPage page(owner);
  TWYVIndexKey key(*def, &page.Page);
  key.Items(0)->AsString(u"Word");
  auto search = MakeValues(*def, {std::u16string(u"WORD")});
  EXPECT_EQ(key.Compare(*search, 0, false), 0);
}

// The comparator reads slots in place; the value classes compare the same
// key through their getters. Both must give the same order.
TEST(IndexKeyCompare, AgreesWithTheValueClassesOverRandomKeys) {
  for (int32_t charSet : {0, 1}) {
    TWYVIndexKeyDef def(charSet, u"I", itPlain,
                        {Col(tcSmallInt), Col(tcCharacter, subNone, 4, true), Col(tcFloat), Col(tcBytes, subNone, 3)});
    TestIndexOwner owner(def, 512);
    TestPage page(owner);
    TWYVIndexKey key(def, &page.Page);
    std::mt19937 rng(uint32_t(17 + charSet));
    const std::u16string texts[] = {u"", u"a", u"A", u"ab", u"b ", u"abcd"};
    auto randomValues = [&](int32_t count) {
      auto v = std::make_unique<TWYVContainedIndexKeyValues>(def);
      for (int32_t i = 0; i < 4; ++i) {
        TWYVValue* value = v->Items(i);
        if (rng() % 5 == 0) continue;  // stays NULL
        switch (i) {
          case 0: value->AsSmallInt(int16_t(int32_t(rng() % 5) - 2)); break;
          case 1: value->AsString(texts[rng() % 6]); break;
          case 2: value->AsDouble(double(int32_t(rng() % 5)) / 2); break;
          default: value->AsBytes(TBytes(rng() % 4, uint8_t(rng() % 3))); break;
        }
      }
      v->SetCount(count);
      return v;
    };
    for (int32_t round = 0; round < 3000; ++round) {
      auto stored = randomValues(4);
      key.Assign(*stored);
      // The page image read back as contained values: the reference side.
      TWYVContainedIndexKeyValues reference(def);
      reference.Assign(key);
      const int32_t count = 1 + int32_t(rng() % 4);
      auto search = randomValues(count);
      const bool ci = rng() % 2 == 0;
      const int32_t partial = int32_t(rng() % 3);
      ASSERT_EQ(key.Compare(*search, partial, ci), reference.Compare(*search, partial, ci))
          << "round " << round << " charset " << charSet;
    }
  }
}

}  // namespace
