// Stream and field-buffer forms of values: byte-exact known answers and bad
// input.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/foundation/values/wyvbcd.h"
#include "tests/foundation/value_test_util.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyvtest;

namespace {

// Pins down the byte forms of values on two routes: Save and Load on a memory stream, and SaveRaw
// and LoadRaw on a plain buffer. Stream forms start with a null flag, where 00 means a value
// follows and 01 means NULL, and numbers put their low byte first. Expected output is spelled out
// in hex, so a changed layout fails here instead of in stored data. Crafted input goes through a
// rewound stream, and a failing load is judged by its error code. The last test works below the
// values, on the BCD conversion itself.
std::string Saved(TWYVValue& V, int32_t CharacterSet = csUnicode) {
  TWYVMemoryStream s(CharacterSet);
  V.Save(s);
  return Hex(s);
}

// Writing leaves the position behind the last byte, so the stream is rewound; otherwise a load
// would start at the end and find nothing.
std::unique_ptr<TWYVMemoryStream> StreamOf(std::initializer_list<uint8_t> Bytes) {
  auto s = std::make_unique<TWYVMemoryStream>(csUnicode);
  for (uint8_t b : Bytes) s->WriteByte(b);
  s->Position(0);
  return s;
}

int32_t LoadError(TWYVValue& V, TWYVMemoryStream& S) {
  return wyv::ErrorCodeOf([&] { V.Load(S); });
}

}  // namespace

TEST(ValueStream, KnownAnswers) {
  // A value that was never set is NULL and saves as its flag alone, with no data behind it.
  auto i = MakeValue(tcInteger);
  EXPECT_EQ(Saved(*i), "01");
  i->AsInteger(7);
  EXPECT_EQ(Saved(*i), "00 07 00 00 00");
  auto t = MakeValue(tcCharacter);
  t->AsString(u"ab");
  EXPECT_EQ(Saved(*t), "00 02 00 00 00 61 00 62 00");
  // The count in front of text is in characters, not bytes: it is 2 in both forms, while the data
  // takes four bytes in Unicode and two in ANSI.
  EXPECT_EQ(Saved(*t, csAnsi), "00 02 00 00 00 61 62");
  // The stream's character set decides the form, not the value's: this ANSI value gives the same
  // bytes as the Unicode one above.
  auto a = MakeValue(tcCharacter, 0, 0, 0, csAnsi);
  a->AsString(u"ab");
  EXPECT_EQ(Saved(*a), "00 02 00 00 00 61 00 62 00");
  EXPECT_EQ(Saved(*a, csAnsi), "00 02 00 00 00 61 62");
  // Fixed text is padded to its width, so "a" at width 3 saves a count of 3 and two spaces (20).
  auto c = MakeValue(tcCharacter, subFixed, 3);
  c->AsString(u"a");
  EXPECT_EQ(Saved(*c, csAnsi), "00 03 00 00 00 61 20 20");
  // Empty is not NULL: the flag is 00 and a zero count follows.
  auto b = MakeValue(tcBytes);
  b->AsBytes(TBytes{});
  EXPECT_EQ(Saved(*b), "00 00 00 00 00");
  auto blob = MakeValue(tcLob);
  blob->AsBytes(TBytes{9, 8});
  EXPECT_EQ(Saved(*blob), "00 02 00 00 00 09 08");
  auto bo = MakeValue(tcBoolean);
  bo->AsBoolean(true);
  EXPECT_EQ(Saved(*bo), "00 01");
  auto s = MakeValue(tcSmallInt);
  s->AsSmallInt(-2);
  EXPECT_EQ(Saved(*s), "00 FE FF");
  auto d = MakeValue(tcDecimal, 0, 0, 4);
  // Raw currency counts ten-thousandths, so 12345 is 1.2345. It is 0x3039, saved as 39 30 in an
  // eight-byte integer, and scale 4 keeps all of its digits.
  d->AsCurrency(Currency::FromRaw(12345));
  EXPECT_EQ(Saved(*d), "00 39 30 00 00 00 00 00 00");
  auto f = MakeValue(tcFloat);
  f->AsDouble(1.0);
  EXPECT_EQ(Saved(*f), "00 00 00 00 00 00 00 F0 3F");
  auto ts = MakeValue(tcTimestamp);
  // One day in milliseconds is 0x05265C00, written as a 64-bit integer.
  ts->AsTimeStamp(86400000);
  EXPECT_EQ(Saved(*ts), "00 00 5C 26 05 00 00 00 00");
  auto none = MakeValue(tcNone);
  none->SetNull(false);
  EXPECT_EQ(Saved(*none), "00");
}

TEST(ValueStream, RoundTripsEveryType) {
  struct Case {
    int32_t Type, Sub, Length, Scale;
    const char16_t* Text;
  };
  // Several rows sit at the edge of their type, such as the smallest SmallInt and BigInt, the
  // largest Integer and a leap day.
  const Case cases[] = {
      {tcCharacter, 0, 0, 0, u"h\u00E9llo"}, {tcCharacter, subFixed, 4, 0, u"ab  "}, {tcBytes, 0, 0, 0, u"00FF10"},
      {tcBytes, subFixed, 2, 0, u"ABCD"},    {tcLob, subClob, 0, 0, u"clob text"},  {tcLob, 0, 0, 0, u"DEADBEEF"},
      {tcBoolean, 0, 0, 0, u"TRUE"},         {tcSmallInt, 0, 0, 0, u"-32768"},      {tcInteger, 0, 0, 0, u"2147483647"},
      {tcBigInt, 0, 0, 0, u"-9223372036854775808"}, {tcFloat, 0, 0, 0, u"-2.5E-300"}, {tcDecimal, 0, 0, 2, u"-12.34"},
      {tcDate, 0, 0, 0, u"2024-02-29"},      {tcTime, 0, 0, 0, u"23:59:59.999"},    {tcTimestamp, 0, 0, 0, u"1999-12-31 23:59"},
      {tcYearMonthInterval, subYearToMonth, 0, 0, u"-3-04"}, {tcDayTimeInterval, 248, 0, 0, u"2 03:04:05.006"},
  };
  for (int32_t cs : {csAnsi, csUnicode}) {
    for (const Case& c : cases) {
      auto from = MakeValue(c.Type, c.Sub, c.Length, c.Scale, cs);
      from->AsString(c.Text);
      TWYVMemoryStream stream(cs);
      from->Save(stream);
      stream.Position(0);
      // The target gets the same type, subtype, length and scale as the source, because the stream
      // form of a value holds only the flag and the data.
      auto to = MakeValue(c.Type, c.Sub, c.Length, c.Scale, cs);
      to->Load(stream);
      EXPECT_FALSE(to->Null());
      EXPECT_EQ(to->AsString(), from->AsString()) << U8(c.Text);
      // Load must consume exactly what Save wrote. A leftover byte would shift every value that
      // follows in a list.
      EXPECT_EQ(stream.Available(), 0);
    }
  }
}

TEST(ValueStream, DecimalLoadsRoundedToTheScale) {
  auto d = MakeValue(tcDecimal, 0, 0, 2);
  // With scale 2 the raw number must end as a multiple of 100: 12345 (1.2345) drops to 12300,
  // while the ties 12350 and -12350 go to 12400 and -12400.
  for (auto [raw, expected] : {std::pair<int64_t, int64_t>{12345, 12300}, {12350, 12400}, {-12350, -12400}}) {
    TWYVMemoryStream s(csUnicode);
    s.WriteBoolean(false);
    // The raw number is written straight to the stream, so it reaches Load unrounded.
    s.WriteCurrency(raw);
    s.Position(0);
    d->Load(s);
    EXPECT_EQ(d->AsCurrency().Raw, expected);
  }
}

TEST(ValueStream, EmptyBlobLoadsEmpty) {
  auto blob = MakeValue(tcLob);
  // The blob starts with data, so the test also proves that an empty load replaces the old
  // content.
  blob->AsBytes(TBytes{1, 2, 3});
  auto s = StreamOf({0, 0, 0, 0, 0, 0xAA, 0xBB});
  blob->Load(*s);
  EXPECT_TRUE(blob->AsBytes().empty());
  // The flag and the four-byte count make 5 bytes. The two bytes behind them belong to whatever
  // comes next and must stay unread.
  EXPECT_EQ(s->Position(), 5);
}

TEST(ValueStream, BadInputRaisesCorrupt) {
  struct Case {
    int32_t Type;
    std::initializer_list<uint8_t> Bytes;
  };
  const Case cases[] = {
      {tcInteger, {}},                                  // no null flag
      {tcInteger, {0, 7, 0, 0}},                        // number cut short
      {tcCharacter, {0, 3, 0, 0, 0, 'a', 0}},           // count beyond the bytes
      {tcCharacter, {0, 0xFF, 0xFF, 0xFF, 0x7F}},       // huge count, nothing follows
      {tcCharacter, {0, 0xFF, 0xFF, 0xFF, 0xFF}},       // negative count
      {tcBytes, {0, 0, 0, 0, 0x40, 1, 2}},              // 1 GiB announced
      {tcLob, {0, 10, 0, 0, 0, 1, 2, 3}},               // BLOB size beyond the bytes
      {tcBoolean, {0}},
      {tcDecimal, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  // Each row gets a fresh value and stream. After the failure the value must still be NULL, not
  // partly filled.
  for (const Case& c : cases) {
    auto v = MakeValue(c.Type);
    auto s = StreamOf(c.Bytes);
    EXPECT_EQ(LoadError(*v, *s), 600) << c.Type << " of " << c.Bytes.size() << " bytes";
    EXPECT_TRUE(v->Null());
  }
  auto v = MakeValue(tcInteger);
  // The flag takes position 0, so the integer starts at position 1 and finds one of its four
  // bytes, which are the figures in the message below.
  auto s = StreamOf({0, 1});
  const TRaised e = RaisedBy([&] { v->Load(*s); });
  ASSERT_NE(e.Code, 0);
  EXPECT_EQ(U8(e.Message), "File manager error (The value in the stream is not valid (4 bytes are needed at position 1 but only 1 remain))");
}

TEST(ValueRaw, EngineAndFrameworkLayouts) {
  uint8_t buffer[64];
  // The filler 0xCC makes a byte that SaveRaw did not write easy to recognise.
  std::memset(buffer, 0xCC, sizeof(buffer));
  auto b = MakeValue(tcBoolean);
  EXPECT_FALSE(b->SaveRaw(buffer, true));
  EXPECT_EQ(buffer[0], 0xCC) << "a NULL value leaves the buffer untouched";
  // The second argument picks the layout: true gives a boolean as two FF bytes, false gives it as
  // a 1.
  b->AsBoolean(true);
  EXPECT_TRUE(b->SaveRaw(buffer, true));
  EXPECT_EQ(Hex(buffer, 2), "FF FF");
  EXPECT_TRUE(b->SaveRaw(buffer, false));
  EXPECT_EQ(buffer[0], 1);

  auto vb = MakeValue(tcBytes);
  vb->AsBytes(TBytes{});
  // The buffer is refilled so that the zeros checked next can only come from this call.
  std::memset(buffer, 0xCC, sizeof(buffer));
  EXPECT_TRUE(vb->SaveRaw(buffer, false));
  EXPECT_EQ(Hex(buffer, 2), "00 00") << "a VarByte of 0 bytes writes its count";
  vb->AsBytes(TBytes{7, 8});
  vb->SaveRaw(buffer, false);
  // The count takes two bytes, low byte first, and the data follows.
  EXPECT_EQ(Hex(buffer, 4), "02 00 07 08");
  auto vb2 = MakeValue(tcBytes);
  // The length passed to LoadRaw covers the count too: 4 is two bytes of count plus two of data.
  // With 3, the count still promises two bytes but only one is there, so the load is refused.
  vb2->LoadRaw(buffer, false, 4);
  EXPECT_EQ(vb2->AsBytes(), (TBytes{7, 8}));
  EXPECT_THROW(vb2->LoadRaw(buffer, false, 3), EWYVException);

  auto t = MakeValue(tcCharacter);
  t->AsString(u"hi");
  t->SaveRaw(buffer, false);
  // Text ends with a zero character, which LoadRaw does not keep as part of the string.
  EXPECT_EQ(Hex(buffer, 6), "68 00 69 00 00 00");
  auto t2 = MakeValue(tcCharacter);
  t2->LoadRaw(buffer, false, 6);
  EXPECT_EQ(t2->AsString(), u"hi");
  // A null pointer stands for a NULL value and replaces the text loaded before.
  t2->LoadRaw(nullptr, false);
  EXPECT_TRUE(t2->Null());

  auto ts = MakeValue(tcTimestamp);
  ts->AsTimeStamp(1234567);
  ts->SaveRaw(buffer, true);
  // The bytes are copied out because the buffer need not be aligned for a double.
  double d;
  std::memcpy(&d, buffer, 8);
  EXPECT_EQ(d, 1234567.0);
  auto ts2 = MakeValue(tcTimestamp);
  ts2->LoadRaw(buffer, true);
  EXPECT_EQ(ts2->AsTimeStamp(), 1234567);

  auto dec = MakeValue(tcDecimal, 0, 0, 2);
  dec->AsCurrency(Currency::FromRaw(-123400));
  dec->SaveRaw(buffer, true);
  TBcd bcd;
  std::memcpy(&bcd, buffer, sizeof(bcd));
  EXPECT_EQ(bcd.Precision, 32);
  // The sign bit 0x80 and the 2 decimal places share this byte.
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x82);
  // Two digits are packed in each byte and the number is right-aligned, so the last four of 32
  // digits are in bytes 14 and 15.
  EXPECT_EQ(Hex(bcd.Fraction + 14, 2), "12 34");  // digits 29..32: 1234 = 12.34
  auto dec2 = MakeValue(tcDecimal, 0, 0, 2);
  dec2->LoadRaw(buffer, true);
  EXPECT_EQ(dec2->AsCurrency().Raw, -123400);
  bcd.Fraction[0] = 0xAB;  // not a digit
  std::memcpy(buffer, &bcd, sizeof(bcd));
  EXPECT_THROW(dec2->LoadRaw(buffer, true), EWYVException);
}

TEST(ValueRaw, BcdLimits) {
  TBcd bcd;
  Currency c;
  // The lowest raw value has no positive counterpart in 64 bits, so a conversion that simply
  // negated it would overflow.
  ASSERT_TRUE(CurrencyToBcd(Currency::FromRaw(INT64_MIN), bcd, 32, 4));
  ASSERT_TRUE(BcdToCurrency(bcd, c));
  EXPECT_EQ(c.Raw, INT64_MIN);
  ASSERT_TRUE(CurrencyToBcd(Currency::FromRaw(INT64_MAX), bcd, 32, 4));
  ASSERT_TRUE(BcdToCurrency(bcd, c));
  EXPECT_EQ(c.Raw, INT64_MAX);
  EXPECT_FALSE(CurrencyToBcd(Currency::FromRaw(100000000), bcd, 4, 0));  // 10,000 needs 5 digits
  // The structure is cleared first so that no digits of the previous number remain; 15 bytes of
  // 0x99 then make the 30 digits.
  bcd = TBcd{};
  bcd.Precision = 30;
  std::memset(bcd.Fraction, 0x99, 15);
  EXPECT_FALSE(BcdToCurrency(bcd, c)) << "30 nines do not fit a decimal";
}
