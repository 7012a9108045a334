// Key slots: the stored bytes of every key column type written through a
// key into its page (known answers from the slot layout), NULL, text cut to
// the column, and the two mends: a count word above the column length reads
// as the length; 8-bit text is cut between characters of its code page.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexkeyvalue.h"
#include "tests/storage/indexpagefakes.h"

namespace {

using namespace wyv;
using namespace storagetest;

constexpr int32_t Japanese = 0x0411;  // ANSI code page 932

struct SlotCase {
  const char* Name;
  int32_t CharacterSet;
  TWYVIndexKeyColumnDef Column;
  std::function<void(TWYVValue&)> Write;
  TBytes Expected;
};

// The key data of a one-column index after Write, read from the page.
TBytes WriteSlot(const SlotCase& C) {
  TWYVIndexKeyDef def(C.CharacterSet, u"I", itPlain, {C.Column});
  TestIndexOwner owner(def, 512);
  TestPage page(owner);
  TWYVIndexKey key(def, &page.Page);
  C.Write(*key.Items(0));
  return TBytes(key.KeyData(), key.KeyData() + def.KeySize());
}

TEST(IndexKeySlot, GoldenBytesPerType) {
  const SlotCase cases[] = {
      {"Integer", csUnicode, Col(tcInteger), [](TWYVValue& v) { v.AsInteger(5); }, {1, 5, 0, 0, 0}},
      {"Integer NULL", csUnicode, Col(tcInteger), [](TWYVValue& v) { v.AsInteger(5); v.SetNull(true); },
       {0, 0, 0, 0, 0}},
      {"Integer descending", csUnicode, Col(tcInteger, subNone, 0, true), [](TWYVValue& v) { v.AsInteger(-2); },
       {1, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"SmallInt", csUnicode, Col(tcSmallInt), [](TWYVValue& v) { v.AsSmallInt(-2); }, {1, 0xFE, 0xFF}},
      {"BigInt", csUnicode, Col(tcBigInt), [](TWYVValue& v) { v.AsLargeInt(0x0102030405060708); },
       {1, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"Boolean", csUnicode, Col(tcBoolean), [](TWYVValue& v) { v.AsBoolean(true); }, {1, 1}},
      {"Float", csUnicode, Col(tcFloat), [](TWYVValue& v) { v.AsDouble(1.5); },
       {1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"Decimal x 10,000", csUnicode, Col(tcDecimal), [](TWYVValue& v) { v.AsCurrency(Currency{120000}); },
       {1, 0xC0, 0xD4, 0x01, 0, 0, 0, 0, 0}},
      {"Date", csUnicode, Col(tcDate), [](TWYVValue& v) { v.AsDate(0x01020304); }, {1, 4, 3, 2, 1}},
      {"Timestamp", csUnicode, Col(tcTimestamp), [](TWYVValue& v) { v.AsTimeStamp(258); },
       {1, 2, 1, 0, 0, 0, 0, 0, 0}},
      {"VarChar(4) Unicode", csUnicode, Col(tcCharacter, subNone, 4), [](TWYVValue& v) { v.AsString(u"ab"); },
       {1, 2, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}},
      {"VarChar(4) Unicode cut", csUnicode, Col(tcCharacter, subNone, 4),
       [](TWYVValue& v) { v.AsString(u"abcdef"); }, {1, 4, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0}},
      {"VarChar(4) Unicode NULL", csUnicode, Col(tcCharacter, subNone, 4),
       [](TWYVValue& v) { v.AsString(u"ab"); v.SetNull(true); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Char(3) Unicode", csUnicode, Col(tcCharacter, subFixed, 3), [](TWYVValue& v) { v.AsString(u"a"); },
       {1, 'a', 0, ' ', 0, ' ', 0}},
      {"VarChar(4) ANSI", csAnsi, Col(tcCharacter, subNone, 4), [](TWYVValue& v) { v.AsString(u"ab"); },
       {1, 2, 0, 'a', 'b', 0, 0}},
      {"VarChar(2) ANSI cut", csAnsi, Col(tcCharacter, subNone, 2), [](TWYVValue& v) { v.AsString(u"xyz"); },
       {1, 2, 0, 'x', 'y'}},
      {"Char(3) ANSI", csAnsi, Col(tcCharacter, subFixed, 3), [](TWYVValue& v) { v.AsString(u"a"); },
       {1, 'a', ' ', ' '}},
      {"VarBytes(3)", csUnicode, Col(tcBytes, subNone, 3),
       [](TWYVValue& v) { v.AsBytes(TBytes{1, 2}); }, {1, 2, 0, 1, 2, 0}},
      {"VarBytes(2) cut", csUnicode, Col(tcBytes, subNone, 2),
       [](TWYVValue& v) { v.AsBytes(TBytes{7, 8, 9}); }, {1, 2, 0, 7, 8}},
      {"Byte(2)", csUnicode, Col(tcBytes, subFixed, 2), [](TWYVValue& v) { v.AsBytes(TBytes{9}); },
       {1, 9, 0}},
      {"BLOB stores nothing", csUnicode, Col(tcLob, subNone, 3),
       [](TWYVValue& v) { v.SetNull(false); v.SetBlobStream(nullptr, 0); }, {1, 0, 0, 0}},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WriteSlot(c), c.Expected);
  }
}

TEST(IndexKeySlot, TextIndexHoldsOneWordOfItsWordLength) {
  auto def = TWYVIndexKeyDef::TextIndex(csUnicode, u"TX", 3, 0);
  ASSERT_EQ(def->KeySize(), 2 * 3 + 3);
  EXPECT_TRUE(IsBitSet(def->Slot(0).Collation, clCaseInsensitive));
  TestIndexOwner owner(*def, 512);
  TestPage page(owner);
  TWYVIndexKey key(*def, &page.Page);
  key.Items(0)->AsString(u"Hello");
  EXPECT_EQ(TBytes(key.KeyData(), key.KeyData() + def->KeySize()), (TBytes{1, 3, 0, 'H', 0, 'e', 0, 'l', 0}));
}

TEST(IndexKeySlot, ReadsBackWhatWasWritten) {
  TWYVIndexKeyDef def(csUnicode, u"I", itPlain,
                      {Col(tcInteger), Col(tcCharacter, subNone, 5), Col(tcFloat), Col(tcBytes, subNone, 4)});
  TestIndexOwner owner(def, 512);
  TestPage page(owner);
  TWYVIndexKey key(def, &page.Page);
  key.Items(0)->AsInteger(-7);
  key.Items(1)->AsString(u"Wyv");
  key.Items(2)->AsDouble(2.25);
  key.Items(3)->AsBytes(TBytes{1, 2, 3});
  EXPECT_EQ(key.Items(0)->AsInteger(), -7);
  EXPECT_EQ(key.Items(1)->AsString(), u"Wyv");
  EXPECT_EQ(key.Items(1)->GetLength(), 3);
  EXPECT_EQ(key.Items(2)->AsDouble(), 2.25);
  EXPECT_EQ(key.Items(3)->AsBytes(), (TBytes{1, 2, 3}));
  EXPECT_EQ(key.Items(1)->GetSize(), 12);
  EXPECT_FALSE(key.AnyNull(4));
  key.Items(2)->SetNull(true);
  EXPECT_TRUE(key.AnyNull(4));
  EXPECT_FALSE(key.AllNull(4));
  EXPECT_TRUE(key.AllNull(0));
}

// Mend: a damaged count word (here 0xFFFF) never makes a reader leave the
// column's area; it reads as the column's length.
TEST(IndexKeySlot, CountWordAboveTheLengthReadsAsTheLength) {
  for (int32_t charSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(charSet);
    TWYVIndexKeyDef def(charSet, u"I", itPlain, {Col(tcCharacter, subNone, 4), Col(tcBytes, subNone, 3)});
    TestIndexOwner owner(def, 512);
    TestPage page(owner);
    TWYVIndexKey key(def, &page.Page);
    key.Items(0)->AsString(u"abcd");
    key.Items(1)->AsBytes(TBytes{5, 6, 7});
    StoreIndexField<uint16_t>(key.KeyData() + def.Slot(0).Offset + 1, 0xFFFF);
    StoreIndexField<uint16_t>(key.KeyData() + def.Slot(1).Offset + 1, 0xFFFF);
    EXPECT_EQ(key.Items(0)->GetLength(), 4);
    EXPECT_EQ(key.Items(0)->AsString(), u"abcd");
    EXPECT_EQ(key.Items(1)->AsBytes(), (TBytes{5, 6, 7}));
    // Comparisons read no further either.
    auto search = MakeValues(def, {std::u16string(u"abcd")});
    EXPECT_EQ(key.Compare(*search, 0, false), 0);
  }
}

// Mend: in an ANSI page the text is converted to the column's code page and
// cut to the bytes the column holds, between characters.
TEST(IndexKeySlot, AnsiTextIsCutBetweenCharactersOfItsCodePage) {
  struct Case {
    int32_t SubType;
    int32_t Length;
    std::u16string Text;
    TBytes Expected;
    std::u16string ReadBack;
  };
  // 日 = 93 FA, 本 = 96 7B, 語 = 8C EA, ｱ (half-width) = B1 in code page 932.
  const Case cases[] = {
      {subNone, 5, u"日本語", {1, 4, 0, 0x93, 0xFA, 0x96, 0x7B, 0}, u"日本"},
      {subNone, 6, u"日本語", {1, 6, 0, 0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}, u"日本語"},
      {subNone, 3, u"ｱ日本", {1, 3, 0, 0xB1, 0x93, 0xFA}, u"ｱ日"},
      {subNone, 1, u"日", {1, 0, 0, 0}, u""},
      {subFixed, 5, u"日本語", {1, 0x93, 0xFA, 0x96, 0x7B, ' '}, u"日本 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    TWYVIndexKeyDef def(csAnsi, u"I", itPlain, {Col(tcCharacter, c.SubType, c.Length, false, Japanese)});
    ASSERT_EQ(def.Slot(0).CodePage, 932);
    TestIndexOwner owner(def, 512);
    TestPage page(owner);
    TWYVIndexKey key(def, &page.Page);
    key.Items(0)->AsString(c.Text);
    EXPECT_EQ(TBytes(key.KeyData(), key.KeyData() + def.KeySize()), c.Expected);
    EXPECT_EQ(key.Items(0)->AsString(), c.ReadBack);
  }
}

TEST(IndexKeySlot, AnsiCutKeepsSurrogatePairsWhole) {
  // U+1F600 has no 8-bit form: it becomes one "?" or is left out, never half.
  const std::u16string text = u"a\U0001F600b";
  const std::string cut = IndexKeyAnsiText(text, 932, 2);
  EXPECT_LE(cut.size(), 2u);
  EXPECT_EQ(cut.substr(0, 1), "a");
}

}  // namespace
