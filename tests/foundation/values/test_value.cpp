// Typed values: the conversions' edge cases, contained and reference values,
// Clear, Assign and Compare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/values/wyvreferencevalue.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "tests/foundation/value_test_util.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyvtest;

namespace {

// A contained value that limits text and bytes to its defined length, as
// parameter and cast values do.
class TLengthValue : public TWYVContainedValue {
 public:
  explicit TLengthValue(int32_t CharacterSet = csUnicode) : TWYVContainedValue(CharacterSet, true) {}
  // With this on, text beyond the length raises an error or is cut. The value in
  // VarCharWithoutDefinedLengthStoresWholeText keeps all ten characters despite its length of 5.
  bool GetDefaultUseDefinedLength() const override { return true; }
};

std::unique_ptr<TLengthValue> VarChar(int32_t Length) {
  auto v = std::make_unique<TLengthValue>();
  v->SetDataType(tcCharacter);
  v->SetLength(Length);
  return v;
}

// Only the data type is taken from the target, and only once, in the constructor. Subtype and
// scale are not copied, so a test that depends on them must set them on the reference as well.
class TIntegerReference : public TWYVReferenceValue {
 public:
  explicit TIntegerReference(TWYVValue& Target) : TWYVReferenceValue(csUnicode), FTarget(Target) {
    SetDataType(Target.DataType());
  }
  TWYVValue& GetReferencedValue() override { return FTarget; }

 private:
  // Not owned: the target must outlive the reference.
  TWYVValue& FTarget;
};

// An integer value whose store fails while Fail is set.
class TFailingInteger : public TWYVContainedValue {
 public:
  TFailingInteger() : TWYVContainedValue(csUnicode) { SetDataType(tcInteger); }
  // The throw comes before the base class call, so nothing has been written when the store fails.
  void SetIntegerValue(int32_t Value) override {
    if (Fail) throw std::runtime_error("store failed");
    TWYVContainedValue::SetIntegerValue(Value);
  }
  bool Fail = false;
};

}  // namespace

// An integer set into an integer value clears its null flag, and a store
// that fails leaves the flag and the value as they were.
TEST(ContainedValue, AnIntegerWhoseStoreFailsLeavesTheNullFlagAsItWas) {
  TFailingInteger v;
  ASSERT_TRUE(v.Null());
  v.Fail = true;
  EXPECT_THROW(v.AsInteger(5), std::runtime_error);
  EXPECT_TRUE(v.Null());
  v.Fail = false;
  v.AsInteger(7);
  EXPECT_FALSE(v.Null());
  EXPECT_EQ(v.AsInteger(), 7);
  // The second failure starts from a non-NULL value, so a setter that cleared or overwrote
  // anything before the store would lose the 7.
  v.Fail = true;
  EXPECT_THROW(v.AsInteger(9), std::runtime_error);
  EXPECT_FALSE(v.Null());
  EXPECT_EQ(v.AsInteger(), 7);
  // The general conversion (a wider integer) keeps the same promise.
  v.SetNullFlag(true);
  // 11 fits in an Integer, so no range check stops it and the exception can only come from the
  // failing store, since Fail is still set.
  EXPECT_THROW(v.AsLargeInt(11), std::runtime_error);
  EXPECT_TRUE(v.Null());
}

// ---- Contained values ------------------------------------------------------------------

TEST(ContainedValue, StartsNullWithoutType) {
  TWYVContainedValue v(csUnicode);
  EXPECT_TRUE(v.Null());
  EXPECT_EQ(v.DataType(), tcNone);
  EXPECT_EQ(v.GetSize(), 0);
  EXPECT_TRUE(v.RaiseTruncationErrors());
}

// Only text that would really be lost counts as truncation. The two blanks after abcde lie beyond
// the length and are dropped without an error, while the f and g of abcdefg raise one. With the
// errors switched off, vwxyz12 is cut to vwxyz.
TEST(ContainedValue, VarCharWithDefinedLength) {
  auto v = VarChar(5);
  // The message quotes the value's present text first and the rejected text in the parentheses.
  // The value is still NULL here, so the first place is empty and two spaces remain.
  EXPECT_EQ(ErrorTextOf([&] { v->AsString(u"abcdefg"); }),
            "1011 An error occurred with the value  (The value abcdefg would result in truncation)");
  EXPECT_TRUE(v->Null()) << "a failed setter leaves the value as NULL as it was";
  v->AsString(u"abcde  ");
  EXPECT_EQ(v->AsString(), u"abcde");
  v->SetRaiseTruncationErrors(false);
  v->AsString(u"vwxyz12");
  EXPECT_EQ(v->AsString(), u"vwxyz");
  EXPECT_EQ(v->GetLength(), 5);
}

// The length given at creation is no limit here, and it follows the stored text from 5 to 10.
TEST(ContainedValue, VarCharWithoutDefinedLengthStoresWholeText) {
  auto v = MakeValue(tcCharacter, 0, 5);
  v->AsString(u"abcdefghij");
  EXPECT_EQ(v->AsString(), u"abcdefghij");
  EXPECT_EQ(v->GetLength(), 10);
}

// Short text is filled with blanks up to the length, and long text is cut without an error. Both
// character sets are run because their characters differ in width: one byte or two.
TEST(ContainedValue, CharIsBlankPadded) {
  for (int32_t cs : {csAnsi, csUnicode}) {
    auto v = MakeValue(tcCharacter, subFixed, 5, 0, cs);
    v->AsString(u"abc");
    EXPECT_EQ(v->AsString(), u"abc  ");
    EXPECT_EQ(v->GetLength(), 5);
    v->AsString(u"abcdefgh");
    EXPECT_EQ(v->AsString(), u"abcde");
  }
}

// Each writer replaces a text of 100 characters with one of 3. A writer that overwrote the start
// without shortening the data would leave old x characters behind or report the old length.
TEST(ContainedValue, ClobShrinksThroughEveryTextWriter) {
  for (int writer = 0; writer < 3; ++writer) {
    auto v = MakeValue(tcLob, subClob);
    v->AsString(std::u16string(100, u'x'));
    EXPECT_EQ(v->GetLength(), 100);
    if (writer == 0) v->SetStringValue(u"abc");
    if (writer == 1) v->SetAnsiStringValue("abc");
    if (writer == 2) v->SetUnicodeStringValue(u"abc");
    EXPECT_EQ(v->AsString(), u"abc") << writer;
    EXPECT_EQ(v->GetLength(), 3) << writer;
  }
}

TEST(ContainedValue, VarCharFromBytes) {
  auto v = MakeValue(tcCharacter);
  // Two UTF-16 code units with the low byte first: 41 00 is A and E9 00 is the accented e.
  const uint8_t bytes[] = {0x41, 0x00, 0xE9, 0x00};
  // The flag is cleared by hand because SetBytesValue is called directly, not through one of the
  // As setters, which look after the flag themselves.
  v->SetNull(false);
  v->SetBytesValue(bytes);
  EXPECT_EQ(v->AsString(), u"A\u00E9");
}

TEST(ContainedValue, SetBlobStreamTakesSizeBytesFromThePosition) {
  TWYVMemoryStream source(csUnicode);
  for (uint8_t i = 0; i < 10; ++i) source.WriteByte(i);
  auto v = MakeValue(tcLob);
  source.Position(4);
  v->SetBlobStream(&source, 3);
  EXPECT_EQ(v->AsBytes(), (TBytes{4, 5, 6}));
  source.Position(4);
  // A size of 0 means the whole stream from its start. The position of 4, which the call above
  // honoured, is ignored, and all ten bytes arrive.
  v->SetBlobStream(&source, 0);
  EXPECT_EQ(v->AsBytes(), (TBytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The bytes of 1000000 stay in the stream when the type changes and would claim far more
// characters than are stored. Such a count must read as empty text and never lead to a read past
// the end of the data.
TEST(ContainedValue, CountBeyondTheStreamIsNeverRead) {
  // An Integer's bytes reinterpreted as a VarChar count after a type change.
  auto v = MakeValue(tcInteger);
  v->AsInteger(1000000);
  v->SetDataType(tcCharacter);
  EXPECT_EQ(v->GetLength(), 0);
  EXPECT_EQ(v->AsString(), u"");
}

TEST(ContainedValue, DirectAccessIsItsNullFlagAndRawStream) {
  TWYVContainedValue v(csUnicode);
  v.SetDataType(tcInteger);
  TWYVValue::TWYVDirectAccess access;
  ASSERT_TRUE(v.GetDirectAccess(access));
  ASSERT_EQ(access.Stream, &v.RawStream());
  EXPECT_TRUE(*access.Null);
  v.AsInteger(-2);
  EXPECT_FALSE(*access.Null);
  // The size is an ASSERT because the memcmp below reads four bytes from the raw memory.
  ASSERT_GE(access.Stream->Size(), 4);
  // -2 as a 32-bit two's complement number, lowest byte first.
  const uint8_t expected[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(access.Stream->Memory(), expected, 4), 0);
  // Writing through it is a raw write: the readers see it.
  *access.Null = true;
  EXPECT_TRUE(v.Null());
  // The same places for the value's lifetime, whatever its type becomes.
  v.SetDataType(tcCharacter);
  v.AsString(u"a longer text than four bytes");
  TWYVValue::TWYVDirectAccess again;
  ASSERT_TRUE(v.GetDirectAccess(again));
  // Code that keeps these pointers relies on them staying put, even when a type change and a
  // longer text make the stream grow.
  EXPECT_EQ(again.Null, access.Null);
  EXPECT_EQ(again.Stream, access.Stream);
}

// Reads and writes both end at the target: the 7 set on the target is read through the reference,
// and the 9 set through the reference is read on the target. The NULL flag is forwarded in the
// same way.
TEST(ReferenceValue, ForwardsEveryAccess) {
  auto target = MakeValue(tcInteger);
  target->AsInteger(7);
  TIntegerReference ref(*target);
  EXPECT_EQ(ref.AsString(), u"7");
  ref.AsInteger(9);
  EXPECT_EQ(target->AsInteger(), 9);
  ref.SetNull(true);
  EXPECT_TRUE(target->Null());
  // Its own data is elsewhere: no direct access.
  TWYVValue::TWYVDirectAccess access;
  EXPECT_FALSE(ref.GetDirectAccess(access));
  EXPECT_EQ(access.Null, nullptr);
  EXPECT_EQ(access.Stream, nullptr);
}

// ---- Conversion edge cases -------------------------------------------------------------

TEST(ValueConvert, TextAndNumberEdges) {
  auto text = MakeValue(tcCharacter);
  text->AsString(u"true");
  EXPECT_TRUE(text->AsBoolean());
  // Boolean text is not read loosely: yes is refused with a conversion error and is not taken as
  // false.
  text->AsString(u"yes");
  EXPECT_EQ(ErrorTextOf([&] { text->AsBoolean(); }),
            "1011 An error occurred with the value yes (A conversion error occurred with the value)");
  text->AsString(u"abc");
  EXPECT_EQ(ErrorTextOf([&] { text->AsSmallInt(); }),
            "1011 An error occurred with the value abc (A conversion error occurred with the value)");

  auto integer = MakeValue(tcInteger);
  // Any nonzero integer counts as true, negative ones included.
  integer->AsInteger(-5);
  EXPECT_TRUE(integer->AsBoolean());

  auto flt = MakeValue(tcFloat);
  // A double loses its fraction on the way to an integer, so 3.99 gives 3, but it is rounded on
  // the way to Currency: 1.23456 becomes the raw value 12346, which is 1.2346.
  flt->AsDouble(3.99);
  EXPECT_EQ(flt->AsSmallInt(), 3);
  flt->AsDouble(1.23456);
  EXPECT_EQ(flt->AsCurrency().Raw, 12346);
  // NaN has no integer equivalent, so the conversion reports a range error instead of returning
  // some number.
  flt->AsDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(ErrorTextOf([&] { flt->AsInteger(); }),
            "1011 An error occurred with the value NAN (The value is out of the range of permissible values for the "
            "Float type)");

  auto dec = MakeValue(tcDecimal, 0, 0, 4);
  dec->AsCurrency(Currency::FromRaw(15000));
  EXPECT_EQ(dec->AsDouble(), 1.5);
}

TEST(ValueConvert, BytesAsHexText) {
  auto v = MakeValue(tcBytes);
  v->AsBytes(TBytes{0x0A, 0xFF});
  EXPECT_EQ(v->AsString(), u"0AFF");
  // Hex digits are accepted in either case but are written in upper case.
  v->AsString(u"0aff");
  EXPECT_EQ(v->AsBytes(), (TBytes{0x0A, 0xFF}));
  // Three digits do not make whole bytes. The message shows the stored 0AFF first and then the
  // refused 0AF.
  EXPECT_EQ(ErrorTextOf([&] { v->AsString(u"0AF"); }),
            "1011 An error occurred with the value 0AFF (A conversion error occurred with the value 0AF)");
  EXPECT_EQ(v->AsBytes(), (TBytes{0x0A, 0xFF})) << "a failed setter leaves the data unchanged";
}

TEST(ValueConvert, IntervalQualifiers) {
  auto ym = MakeValue(tcYearMonthInterval, subMonth);
  // 14 months are one year and two months. Asking for subYear keeps only the whole year but still
  // counts in months, hence 12.
  ym->AsYearMonthInterval(14);
  EXPECT_EQ(ym->GetYearMonthInterval(subYear), 12);
  auto dt = MakeValue(tcDayTimeInterval, subHour | subMinute);
  // 5400000 milliseconds are an hour and a half, and reading the value as subHour cuts it to the
  // full hour, 3600000.
  dt->AsDayTimeInterval(5400000);
  EXPECT_EQ(dt->GetDayTimeInterval(subHour), 3600000);
  auto hour = MakeValue(tcDayTimeInterval, subHour);
  // A plain number set into an interval counts in the interval's own unit, so 5 means five hours
  // and is stored as milliseconds.
  hour->AsInteger(5);
  EXPECT_EQ(hour->AsDayTimeInterval(), 5 * 3600000);
  auto small = MakeValue(tcSmallInt);
  // The way back divides by the unit and drops the rest: two hours and 5 milliseconds become 2.
  small->SetDayTimeInterval(2 * 3600000 + 5, subHour);
  EXPECT_EQ(small->AsSmallInt(), 2);
}

TEST(ValueConvert, VariantKinds) {
  auto v = MakeValue(tcInteger);
  v->AsInteger(3);
  v->AsVariant(Variant::Null());
  EXPECT_TRUE(v->Null());
  EXPECT_TRUE(v->AsVariant().IsNull());
  // The kind of Variant that comes back follows the value's own type, not what was set: a 64-bit
  // 12 returns as a 32-bit 12.
  v->AsVariant(Variant(int64_t(12)));
  EXPECT_EQ(v->AsVariant(), Variant(int32_t(12)));
  v->AsVariant(Variant(std::u16string(u"44")));
  EXPECT_EQ(v->AsInteger(), 44);

  auto bytes = MakeValue(tcBytes);
  // Text from a Variant goes into bytes as UTF-16 code units, low byte first. It is not parsed as
  // hex, as AsString on a bytes value does.
  bytes->AsVariant(Variant(std::u16string(u"A")));
  EXPECT_EQ(bytes->AsBytes(), (TBytes{0x41, 0x00}));
  EXPECT_EQ(ErrorTextOf([&] { v->AsVariant(Variant(TBytes{1, 2})); }),
            "1011 An error occurred with the value 0102 (A conversion error occurred with the value)");

  auto ts = MakeValue(tcTimestamp);
  // Day 0 of this count is 1899-12-30, so 2 is 1900-01-01 and the .5 is noon. The text leaves out
  // seconds when they are zero.
  ts->AsVariant(Variant(VariantDateTime{2.5}));  // 1900-01-01 12:00
  EXPECT_EQ(ts->AsString(), u"1900-01-01 12:00");
  EXPECT_EQ(ts->AsVariant(), Variant(VariantDateTime{2.5}));
}

TEST(ValueConvert, GettersDoNotLookAtNull) {
  auto v = MakeValue(tcInteger);
  v->AsInteger(5);
  // After SetNull(true) the old 5 can no longer be read. The getter returns 0 and raises nothing,
  // so a caller who must tell NULL from zero has to ask Null().
  v->SetNull(true);
  EXPECT_EQ(v->AsInteger(), 0);
}

TEST(ValueConvert, FailedSetterKeepsANonNullValue) {
  auto v = MakeValue(tcSmallInt);
  v->AsSmallInt(9);
  // 70000 is above the SmallInt maximum of 32767. The message starts with the stored 9, which must
  // survive the failure.
  EXPECT_EQ(ErrorTextOf([&] { v->AsInteger(70000); }),
            "1011 An error occurred with the value 9 (The value 70000 is out of the range of permissible values for "
            "the SmallInt type)");
  EXPECT_FALSE(v->Null());
  EXPECT_EQ(v->AsSmallInt(), 9);
}

// ---- Assign ------------------------------------------------------------------------------

TEST(ValueAssign, NullDecimalTextAndBytes) {
  auto from = MakeValue(tcInteger);
  auto to = MakeValue(tcInteger);
  // The target holds a value first, so the check shows that a NULL source clears both the flag and
  // the old 5.
  to->AsInteger(5);
  to->Assign(*from);
  EXPECT_TRUE(to->Null());
  EXPECT_EQ(to->GetIntegerValue(), 0);

  auto d1 = MakeValue(tcDecimal, 0, 0, 4);
  d1->AsCurrency(Currency::FromRaw(10050));
  // The target keeps its own scale of 2, so 1.0050 is rounded to 1.01, which is raw 10100.
  auto d2 = MakeValue(tcDecimal, 0, 0, 2);
  d2->Assign(*d1);
  EXPECT_EQ(d2->AsCurrency().Raw, 10100);

  auto text = MakeValue(tcCharacter);
  text->AsString(u"Hi");
  auto bytes = MakeValue(tcBytes);
  // Text assigned to bytes arrives as UTF-16 code units, two bytes for each of these characters.
  bytes->Assign(*text);
  EXPECT_EQ(bytes->AsBytes(), (TBytes{'H', 0, 'i', 0}));

  auto number = MakeValue(tcInteger);
  auto word = MakeValue(tcCharacter);
  word->AsString(u"abc");
  // Only the error number is compared, so the test does not depend on the wording.
  EXPECT_EQ(ErrorTextOf([&] { number->Assign(*word); }).substr(0, 4), "1011");
  EXPECT_TRUE(number->Null()) << "a failed assignment leaves no stale non-NULL value";
}

TEST(ValueAssign, BlobCopiesTheWholeStream) {
  auto from = MakeValue(tcLob);
  from->AsBytes(TBytes{1, 2, 3});
  // The position is moved off the start on purpose: Assign must copy the bytes before it too, and
  // must leave the source's position at 2 afterwards.
  from->GetBlobStream()->Position(2);
  auto to = MakeValue(tcLob);
  to->Assign(*from);
  EXPECT_EQ(to->AsBytes(), (TBytes{1, 2, 3}));
  EXPECT_EQ(from->GetBlobStream()->Position(), 2);
}

// A value whose integer writer fails, as a row value whose buffer is gone does.
class TFailingIntegerValue : public TWYVContainedValue {
 public:
  TFailingIntegerValue() : TWYVContainedValue(csUnicode) { SetDataType(tcInteger); }
  // It throws on every call, unlike TFailingInteger, which a test can switch on and off.
  void SetIntegerValue(int32_t) override { throw std::runtime_error("writer failed"); }
};

TEST(ValueAssign, SameTypeCopiesTheStoredDataDirectlyAndThroughAReference) {
  // Each row: the source's type, subtype, length and scale, the target's
  // scale, the source's value set as text, the target's value read back as
  // text, and what the target held before when it was not NULL.
  struct Case {
    int32_t Type;
    int32_t SubType;
    int32_t Length;
    int32_t FromScale;
    int32_t ToScale;
    const char16_t* Text;
    const char16_t* Expected;
    const char16_t* Before;  // the target's value when it is not NULL
  };
  const Case cases[] = {
      {tcBoolean, 0, 0, 0, 0, u"TRUE", u"TRUE", u"FALSE"},
      {tcSmallInt, 0, 0, 0, 0, u"-32768", u"-32768", u"7"},
      {tcInteger, 0, 0, 0, 0, u"2147483647", u"2147483647", u"7"},
      {tcBigInt, 0, 0, 0, 0, u"-9223372036854775808", u"-9223372036854775808", u"7"},
      {tcFloat, 0, 0, 0, 0, u"-0.125", u"-0.125", u"7"},
      {tcDate, 0, 0, 0, 0, u"2024-02-29", u"2024-02-29", u"2001-01-01"},
      {tcTime, 0, 0, 0, 0, u"23:59:59.999", u"23:59:59.999", u"01:02:03"},
      {tcTimestamp, 0, 0, 0, 0, u"1999-12-31 23:59:59.500", u"1999-12-31 23:59:59.500", u"2001-01-01 01:02:03"},
      // A decimal keeps the target's scale: rounded half away from zero,
      // never widened past what the source held.
      {tcDecimal, 0, 0, 4, 4, u"12.3456", u"12.3456", u"7"},
      {tcDecimal, 0, 0, 4, 2, u"12.3450", u"12.35", u"7"},
      {tcDecimal, 0, 0, 4, 2, u"-12.3450", u"-12.35", u"7"},
      {tcDecimal, 0, 0, 4, 0, u"0.4999", u"0", u"7"},
      {tcDecimal, 0, 0, 2, 4, u"7.25", u"7.25", u"7"},
      // Text of the same type: a fixed-length target pads with blanks.
      {tcCharacter, subFixed, 5, 0, 0, u"ab", u"ab   ", u"xyz"},
      {tcCharacter, 0, 5, 0, 0, u"ab ", u"ab ", u"xyz"},
  };
  for (const Case& c : cases) {
    // Names the row by its source text if any check in the nested loops fails.
    SCOPED_TRACE(U8(c.Text));
    auto from = MakeValue(c.Type, c.SubType, c.Length, c.FromScale);
    from->AsString(c.Text);
    // The reference took over only the data type, so subtype and scale are set to match the
    // source. Without them the two sources would not describe the same type.
    TIntegerReference reference(*from);
    reference.SetSubType(c.SubType);
    reference.SetScale(c.FromScale);
    // The casts give both pointers one common type, which the braced list needs. Each row then
    // runs four times: from the value itself and through the reference, into a NULL and into a
    // filled target.
    for (TWYVValue* source : {static_cast<TWYVValue*>(from.get()), static_cast<TWYVValue*>(&reference)}) {
      for (const bool targetNull : {true, false}) {
        auto to = MakeValue(c.Type, c.SubType, c.Length, c.ToScale);
        if (!targetNull) to->AsString(c.Before);
        to->Assign(*source);
        ASSERT_FALSE(to->Null());
        EXPECT_EQ(U8(to->AsString()), U8(c.Expected));
        // A NULL source makes the target NULL with its data cleared.
        auto nullSource = MakeValue(c.Type, c.SubType, c.Length, c.FromScale);
        // The target has just received a value, so this is a real change to NULL and not a flag
        // that was set all along.
        to->Assign(*nullSource);
        EXPECT_TRUE(to->Null());
      }
    }
  }
}

TEST(ValueAssign, SameTypeWriterThatFailsLeavesTheTargetNull) {
  auto from = MakeValue(tcInteger);
  from->AsInteger(42);
  TFailingIntegerValue to;
  // The target must start as NULL, because the mistake to catch is clearing the flag before the
  // writer has succeeded.
  ASSERT_TRUE(to.Null());
  EXPECT_THROW(to.Assign(*from), std::runtime_error);
  EXPECT_TRUE(to.Null()) << "a failed assignment leaves no stale non-NULL value";
}

// ---- Compare ------------------------------------------------------------------------------

TEST(ValueCompare, Cases) {
  auto i5 = MakeValue(tcInteger);
  i5->AsInteger(5);
  auto f5 = MakeValue(tcFloat);
  f5->AsDouble(5.0);
  auto d = MakeValue(tcDecimal, 0, 0, 4);
  d->AsCurrency(Currency::FromRaw(50001));
  auto null1 = MakeValue(tcInteger);
  auto null2 = MakeValue(tcInteger);
  EXPECT_EQ(null1->Compare(*null2, 0, false, 0), 0);
  EXPECT_EQ(null1->Compare(*i5, 0, false, 0), -1);
  EXPECT_EQ(i5->Compare(*null1, 0, false, 0), 1);
  EXPECT_EQ(i5->Compare(*f5, 0, false, 0), 0);
  EXPECT_EQ(i5->Compare(*d, 0, false, 0), -1);

  auto t1 = MakeValue(tcCharacter);
  auto t2 = MakeValue(tcCharacter);
  // Trailing blanks do not count when texts are compared, so these two are equal.
  t1->AsString(u"abc  ");
  t2->AsString(u"abc");
  EXPECT_EQ(t1->Compare(*t2, 0, false, 0), 0);
  t1->AsString(u"abX");
  t2->AsString(u"abY");
  // The second argument limits how many characters are compared: with 2 only ab is looked at and
  // the texts are equal, while 0 compares them whole and X sorts before Y.
  EXPECT_EQ(t1->Compare(*t2, 2, false, 0), 0);
  EXPECT_EQ(t1->Compare(*t2, 0, false, 0), -1);
  t1->AsString(u"ABC");
  t2->AsString(u"abc");
  EXPECT_NE(t1->Compare(*t2, 0, false, 0), 0);
  // The third argument makes the comparison ignore case.
  EXPECT_EQ(t1->Compare(*t2, 0, true, 0), 0);

  auto b1 = MakeValue(tcBytes);
  auto b2 = MakeValue(tcBytes);
  // Bytes have no counterpart to the ignored blanks: the trailing 00 counts, and the shorter value
  // sorts first when it is the beginning of the longer one.
  b1->AsBytes(TBytes{0x01});
  b2->AsBytes(TBytes{0x01, 0x00});
  EXPECT_EQ(b1->Compare(*b2, 0, false, 0), -1);
}

// The ordinary operators <, > and == are all false when NaN is involved, which would leave sorting
// without a consistent order. Here NaN equals NaN and comes after every number, even after the
// largest 64-bit integer.
TEST(ValueCompare, NaNOrdersAfterEveryNumber) {
  auto nan = MakeValue(tcFloat);
  nan->AsDouble(std::numeric_limits<double>::quiet_NaN());
  auto one = MakeValue(tcFloat);
  one->AsDouble(1.0);
  auto nan2 = MakeValue(tcFloat);
  nan2->AsDouble(std::nan(""));
  auto big = MakeValue(tcBigInt);
  big->AsLargeInt(INT64_MAX);
  EXPECT_EQ(nan->Compare(*one, 0, false, 0), 1);
  EXPECT_EQ(one->Compare(*nan, 0, false, 0), -1);
  EXPECT_EQ(nan->Compare(*nan2, 0, false, 0), 0);
  EXPECT_EQ(big->Compare(*nan, 0, false, 0), -1);
}

TEST(ValueCompare, UnrelatedTypesConvertOrRaise) {
  auto i = MakeValue(tcInteger);
  i->AsInteger(5);
  auto date = MakeValue(tcDate);
  date->AsDate(5);
  // Both sides hold the number 5, but a date does not convert to an Integer, so the comparison
  // raises an error. Day 1 is 0001-01-01, hence the date in the message.
  EXPECT_EQ(ErrorTextOf([&] { i->Compare(*date, 0, false, 0); }),
            "1011 An error occurred with the value 0001-01-05 (A conversion error occurred with the value)");
  auto text = MakeValue(tcCharacter);
  // With the number on the left, the text is converted to a number: 7 works, and five raises an
  // error.
  text->AsString(u"7");
  EXPECT_EQ(i->Compare(*text, 0, false, 0), -1);
  text->AsString(u"five");
  EXPECT_EQ(ErrorTextOf([&] { i->Compare(*text, 0, false, 0); }).substr(0, 4), "1011");
  // A text against a number compares the number's text.
  text->AsString(u"5");
  EXPECT_EQ(text->Compare(*i, 0, false, 0), 0);
}

// In ANSI the accented e is the single byte E9, so the four characters fit the length of 4 exactly
// and only the blanks are dropped. The data can be read in place through the ANSI buffer, while
// the Unicode buffer is null for such a value.
TEST(ContainedValue, AnsiTextInPlace) {
  auto v = std::make_unique<TLengthValue>(csAnsi);
  v->SetDataType(tcCharacter);
  v->SetLength(4);
  v->AsString(u"caf\u00E9  ");
  int32_t count = 0;
  const char* p = v->GetAnsiStringBuffer(count);
  ASSERT_NE(p, nullptr);
  // The text is built from the pointer and count, so the check does not rely on a terminating
  // zero.
  EXPECT_EQ(std::string(p, size_t(count)), "caf\xE9");
  EXPECT_EQ(v->GetUnicodeStringBuffer(count), nullptr);
  EXPECT_EQ(v->AsString(), u"caf\u00E9");
  EXPECT_EQ(v->AsBytes(), (TBytes{'c', 'a', 'f', 0xE9}));
  // The direct writer keeps to the length as well: five characters are refused. The message is
  // UTF-8, so the accented e appears there as C3 A9.
  EXPECT_EQ(ErrorTextOf([&] { v->SetAnsiStringValue("abcde"); }),
            "1011 An error occurred with the value caf\xC3\xA9 (The value abcde would result in truncation)");
  auto other = MakeValue(tcCharacter, 0, 0, 0, csAnsi);
  other->AsString(u"CAF\u00C9");
  // By code the lower case c (63 hex) comes after the upper case C (43 hex). Ignoring case makes
  // the texts equal, which includes the accented letter outside ASCII.
  EXPECT_EQ(v->Compare(*other, 0, false, 0), 1);
  EXPECT_EQ(v->Compare(*other, 0, true, 0), 0);
}

TEST(ValueCompare, UnderTheGivenCollation) {
  auto a = MakeValue(tcCharacter);
  a->AsString(u"apple");
  auto b = MakeValue(tcCharacter);
  b->AsString(u"Banana");
  EXPECT_EQ(a->Compare(*b, 0, false, 0), 1) << "code-unit order: 'a' after 'B'";
  EXPECT_EQ(a->Compare(*b, 0, false, 0x409), -1) << "English order: apple before Banana";
  auto c = MakeValue(tcCharacter);
  c->AsString(u"APPLE");
  // Bit 20 of the collation also makes upper and lower case equal, although the ignore-case
  // argument is false.
  EXPECT_EQ(a->Compare(*c, 0, false, 0x409 | (1 << 20)), 0);
}

TEST(ContainedValue, GuidsHaveFixedLengths) {
  auto text = std::make_unique<TWYVContainedValue>(csUnicode);
  text->SetDataType(tcCharacter);
  // The subtype alone sets the length, so SetLength is not called. The 38 characters are 32 hex
  // digits, four hyphens and two braces.
  text->SetSubType(subGuid);
  EXPECT_EQ(text->GetLength(), 38);
  text->AsString(u"{00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(text->AsString(), u"{00000000-0000-0000-0000-000000000001}");
  auto bytes = std::make_unique<TWYVContainedValue>(csUnicode);
  bytes->SetDataType(tcBytes);
  bytes->SetSubType(subGuid);
  EXPECT_EQ(bytes->GetLength(), 16);
  // Two bytes are filled with zeros to the fixed 16, which is why the hex text below has 32
  // digits.
  bytes->AsBytes(TBytes{1, 2});
  EXPECT_EQ(bytes->AsBytes().size(), 16u);
  EXPECT_EQ(bytes->AsString(), u"01020000000000000000000000000000");
}
