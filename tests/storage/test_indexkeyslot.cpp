// Key slots: the stored bytes of every key column type written through a
// key into its page (known answers from the slot layout), NULL, text cut to
// the column, and the two mends: a count word above the column length reads
// as the length; 8-bit text is cut between characters of its code page.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/foundation/wyvcollation.h"
#include "engine/foundation/wyvcurrency.h"
#include "engine/local/storage/wyvindexkeyslot.h"
#include "engine/local/storage/wyvindexkeyvalue.h"
#include "indexpagefakes.h"

namespace {

using namespace wyv;
using namespace storagetest;
using Bytes = std::vector<uint8_t>;

constexpr int32_t csAnsiPage = 0;
constexpr int32_t csUnicodePage = 1;
constexpr int32_t Japanese = 0x0411;  // ANSI code page 932

struct SlotCase {
  const char* Name;
  int32_t CharacterSet;
  TWYVIndexKeyColumnDef Column;
  std::function<void(TWYVValue&)> Write;
  Bytes Expected;
};

// The key data of a one-column index after Write, read from the page.
Bytes WriteSlot(const SlotCase& C) {
  TWYVIndexKeyDef def(C.CharacterSet, u"I", itPlain, {C.Column});
  TestIndexOwner owner(def, 512);
  TestPage page(owner);
  TWYVIndexKey key(def, &page.Page);
  C.Write(*key.Items(0));
  return Bytes(key.KeyData(), key.KeyData() + def.KeySize());
}

TEST(IndexKeySlot, GoldenBytesPerType) {
  const SlotCase cases[] = {
      {"Integer", csUnicodePage, Col(tcInteger), [](TWYVValue& v) { v.AsInteger(5); }, {1, 5, 0, 0, 0}},
      {"Integer NULL", csUnicodePage, Col(tcInteger), [](TWYVValue& v) { v.AsInteger(5); v.SetNull(true); },
       {0, 0, 0, 0, 0}},
      {"Integer descending", csUnicodePage, Col(tcInteger, subNone, 0, true), [](TWYVValue& v) { v.AsInteger(-2); },
       {1, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"SmallInt", csUnicodePage, Col(tcSmallInt), [](TWYVValue& v) { v.AsSmallInt(-2); }, {1, 0xFE, 0xFF}},
      {"BigInt", csUnicodePage, Col(tcBigInt), [](TWYVValue& v) { v.AsLargeInt(0x0102030405060708); },
       {1, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"Boolean", csUnicodePage, Col(tcBoolean), [](TWYVValue& v) { v.AsBoolean(true); }, {1, 1}},
      {"Float", csUnicodePage, Col(tcFloat), [](TWYVValue& v) { v.AsDouble(1.5); },
       {1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"Decimal x 10,000", csUnicodePage, Col(tcDecimal), [](TWYVValue& v) { v.AsCurrency(Currency{120000}); },
       {1, 0xC0, 0xD4, 0x01, 0, 0, 0, 0, 0}},
      {"Date", csUnicodePage, Col(tcDate), [](TWYVValue& v) { v.AsDate(0x01020304); }, {1, 4, 3, 2, 1}},
      {"Timestamp", csUnicodePage, Col(tcTimestamp), [](TWYVValue& v) { v.AsTimeStamp(258); },
       {1, 2, 1, 0, 0, 0, 0, 0, 0}},
      {"VarChar(4) Unicode", csUnicodePage, Col(tcCharacter, subNone, 4), [](TWYVValue& v) { v.AsString(u"ab"); },
       {1, 2, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}},
      {"VarChar(4) Unicode cut", csUnicodePage, Col(tcCharacter, subNone, 4),
       [](TWYVValue& v) { v.AsString(u"abcdef"); }, {1, 4, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0}},
      {"VarChar(4) Unicode NULL", csUnicodePage, Col(tcCharacter, subNone, 4),
       [](TWYVValue& v) { v.AsString(u"ab"); v.SetNull(true); }, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Char(3) Unicode", csUnicodePage, Col(tcCharacter, subFixed, 3), [](TWYVValue& v) { v.AsString(u"a"); },
       {1, 'a', 0, ' ', 0, ' ', 0}},
      {"VarChar(4) ANSI", csAnsiPage, Col(tcCharacter, subNone, 4), [](TWYVValue& v) { v.AsString(u"ab"); },
       {1, 2, 0, 'a', 'b', 0, 0}},
      {"VarChar(2) ANSI cut", csAnsiPage, Col(tcCharacter, subNone, 2), [](TWYVValue& v) { v.AsString(u"xyz"); },
       {1, 2, 0, 'x', 'y'}},
      {"Char(3) ANSI", csAnsiPage, Col(tcCharacter, subFixed, 3), [](TWYVValue& v) { v.AsString(u"a"); },
       {1, 'a', ' ', ' '}},
      {"VarBytes(3)", csUnicodePage, Col(tcBytes, subNone, 3),
       [](TWYVValue& v) { v.AsBytes(Bytes{1, 2}); }, {1, 2, 0, 1, 2, 0}},
      {"VarBytes(2) cut", csUnicodePage, Col(tcBytes, subNone, 2),
       [](TWYVValue& v) { v.AsBytes(Bytes{7, 8, 9}); }, {1, 2, 0, 7, 8}},
      {"Byte(2)", csUnicodePage, Col(tcBytes, subFixed, 2), [](TWYVValue& v) { v.AsBytes(Bytes{9}); },
       {1, 9, 0}},
      {"BLOB stores nothing", csUnicodePage, Col(tcLob, subNone, 3),
       [](TWYVValue& v) { v.SetNull(false); v.SetBlobStream(nullptr, 0); }, {1, 0, 0, 0}},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(WriteSlot(c), c.Expected);
  }
}

TEST(IndexKeySlot, TextIndexHoldsOneWordOfItsWordLength) {
  auto def = TWYVIndexKeyDef::TextIndex(csUnicodePage, u"TX", 3, 0);
  ASSERT_EQ(def->KeySize(), 2 * 3 + 3);
  EXPECT_TRUE(IsBitSet(def->Slot(0).Collation, clCaseInsensitive));
  TestIndexOwner owner(*def, 512);
  TestPage page(owner);
  TWYVIndexKey key(*def, &page.Page);
  key.Items(0)->AsString(u"Hello");
  EXPECT_EQ(Bytes(key.KeyData(), key.KeyData() + def->KeySize()), (Bytes{1, 3, 0, 'H', 0, 'e', 0, 'l', 0}));
}

TEST(IndexKeySlot, ReadsBackWhatWasWritten) {
  TWYVIndexKeyDef def(csUnicodePage, u"I", itPlain,
                      {Col(tcInteger), Col(tcCharacter, subNone, 5), Col(tcFloat), Col(tcBytes, subNone, 4)});
  TestIndexOwner owner(def, 512);
  TestPage page(owner);
  TWYVIndexKey key(def, &page.Page);
  key.Items(0)->AsInteger(-7);
  key.Items(1)->AsString(u"Wyv");
  key.Items(2)->AsDouble(2.25);
  key.Items(3)->AsBytes(Bytes{1, 2, 3});
  EXPECT_EQ(key.Items(0)->AsInteger(), -7);
  EXPECT_EQ(key.Items(1)->AsString(), u"Wyv");
  EXPECT_EQ(key.Items(1)->GetLength(), 3);
  EXPECT_EQ(key.Items(2)->AsDouble(), 2.25);
  EXPECT_EQ(key.Items(3)->AsBytes(), (Bytes{1, 2, 3}));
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
  for (int32_t charSet : {csAnsiPage, csUnicodePage}) {
    SCOPED_TRACE(charSet);
    TWYVIndexKeyDef def(charSet, u"I", itPlain, {Col(tcCharacter, subNone, 4), Col(tcBytes, subNone, 3)});
    TestIndexOwner owner(def, 512);
    TestPage page(owner);
    TWYVIndexKey key(def, &page.Page);
    key.Items(0)->AsString(u"abcd");
    key.Items(1)->AsBytes(Bytes{5, 6, 7});
    StoreIndexField<uint16_t>(key.KeyData() + def.Slot(0).Offset + 1, 0xFFFF);
    StoreIndexField<uint16_t>(key.KeyData() + def.Slot(1).Offset + 1, 0xFFFF);
    EXPECT_EQ(key.Items(0)->GetLength(), 4);
    EXPECT_EQ(key.Items(0)->AsString(), u"abcd");
    EXPECT_EQ(key.Items(1)->AsBytes(), (Bytes{5, 6, 7}));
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
    Bytes Expected;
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
    TWYVIndexKeyDef def(csAnsiPage, u"I", itPlain, {Col(tcCharacter, c.SubType, c.Length, false, Japanese)});
    ASSERT_EQ(def.Slot(0).CodePage, 932);
    TestIndexOwner owner(def, 512);
    TestPage page(owner);
    TWYVIndexKey key(def, &page.Page);
    key.Items(0)->AsString(c.Text);
    EXPECT_EQ(Bytes(key.KeyData(), key.KeyData() + def.KeySize()), c.Expected);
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
