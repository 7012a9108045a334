// The framework's field buffer format, written by hand from its table in
// wyvfwfields.h, and fields of each type read and written through a dataset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "tests/components/vectordataset.h"

namespace wyv {
namespace {

using FieldBytes = std::vector<uint8_t>;

// Size counts characters for the text types and the buffer also holds a terminator: ftString 10
// needs 11 bytes, ftWideString 10 needs (10 + 1) * 2 = 22. ftVarBytes adds a two-byte length, so 5
// becomes 7. ftBCD takes 34 bytes, with its Size of 2 giving the decimal places instead of a
// length.
TEST(FrameworkFields, DataSizesOfTheFieldTypes) {
  struct Case {
    TFieldType Type;
    int32_t Size;
    int32_t DataBytes;
  };
  const Case cases[] = {
      {ftString, 10, 11},  {ftFixedChar, 3, 4},  {ftGuid, 38, 39},      {ftWideString, 10, 22},
      {ftFixedWideChar, 2, 6}, {ftBytes, 16, 16}, {ftVarBytes, 5, 7},   {ftBoolean, 0, 2},
      {ftSmallint, 0, 2},  {ftInteger, 0, 4},    {ftAutoInc, 0, 4},     {ftLargeint, 0, 8},
      {ftFloat, 0, 8},     {ftBCD, 2, 34},       {ftDate, 0, 4},        {ftTime, 0, 4},
      {ftDateTime, 0, 8},  {ftBlob, 0, 0},       {ftMemo, 0, 0},        {ftWideMemo, 0, 0},
      {ftUnknown, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Type));
    EXPECT_EQ(FieldDataSize(c.Type, c.Size), c.DataBytes);
    // ftUnknown has zero data bytes just as the blob types do, so a size of zero can't stand in
    // for this check.
    EXPECT_EQ(IsBlobFieldType(c.Type), c.Type == ftBlob || c.Type == ftMemo || c.Type == ftWideMemo);
  }
}

TEST(FrameworkFields, BufferBytesOfKnownValues) {
  struct Case {
    const char* Name;
    TFieldType Type;
    int32_t Size;
    Variant Value;
    FieldBytes Expected;
  };
  FieldBytes bcd(34, 0);
  bcd[0] = 32;    // precision
  bcd[1] = 2;     // places, positive
  // Two digits share a byte, so 32 digits fill 16 bytes after the two header bytes, and the last
  // four land at offsets 2 + 14 and 2 + 15.
  bcd[2 + 14] = 0x12;
  bcd[2 + 15] = 0x50;  // 12.50 as the last four of 32 digits
  FieldBytes negativeBcd = bcd;
  // The sign is the top bit of the places byte; the digits stay the same as for the positive
  // value.
  negativeBcd[1] = 0x80 | 2;
  // Numbers are stored low byte first, so int16_t -2 (0xFFFE) becomes FE FF. Currency raw values
  // carry four decimals: 125000 is 12.5, which the two-place BCD holds as digits 1250.
  const Case cases[] = {
      {"integer", ftInteger, 0, Variant(int32_t(0x01020304)), {0x04, 0x03, 0x02, 0x01}},
      {"smallint", ftSmallint, 0, Variant(int16_t(-2)), {0xFE, 0xFF}},
      {"boolean true", ftBoolean, 0, Variant(true), {0xFF, 0xFF}},
      {"boolean false", ftBoolean, 0, Variant(false), {0x00, 0x00}},
      {"largeint", ftLargeint, 0, Variant(int64_t(0x0102030405060708)), {8, 7, 6, 5, 4, 3, 2, 1}},
      {"float", ftFloat, 0, Variant(1.5), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"string", ftString, 5, Variant(u"ab"), {'a', 'b', 0}},
      {"string cut to size", ftString, 3, Variant(u"abcdef"), {'a', 'b', 'c', 0}},
      {"wide string", ftWideString, 4, Variant(u"Ab"), {'A', 0, 'b', 0, 0, 0}},
      {"varbytes", ftVarBytes, 4, Variant(TBytes{1, 2, 3}), {3, 0, 1, 2, 3}},
      {"bytes padded", ftBytes, 3, Variant(TBytes{9}), {9, 0, 0}},
      {"bcd", ftBCD, 2, Variant(Currency::FromRaw(125000)), bcd},
      {"negative bcd", ftBCD, 2, Variant(Currency::FromRaw(-125000)), negativeBcd},
      {"integer from text", ftInteger, 0, Variant(u"258"), {0x02, 0x01, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The four extra 0xAA bytes catch an overrun. For short strings they also show that writing
    // stops at the terminator: "ab" in a field of size 5 changes three bytes and leaves the rest
    // of the field alone.
    FieldBytes buffer(c.Expected.size() + 4, 0xAA);
    ASSERT_TRUE(VariantToFieldBuffer(c.Type, c.Size, c.Value, buffer.data()));
    EXPECT_EQ(FieldBytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(c.Expected.size())), c.Expected);
    // Nothing beyond the field's data.
    EXPECT_EQ(buffer[c.Expected.size()], 0xAA);
  }
}

TEST(FrameworkFields, BufferReadsGiveTypedVariants) {
  // The 'x' after the terminator is leftover data that must not reach the value.
  const FieldBytes text = {'h', 'i', 0, 'x'};
  EXPECT_EQ(FieldBufferToVariant(ftString, 3, text.data()), Variant(std::u16string(u"hi")));
  const FieldBytes integer = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(FieldBufferToVariant(ftInteger, 0, integer.data()), Variant(int32_t(0x01020304)));
  const FieldBytes boolean = {0xFF, 0xFF};
  EXPECT_EQ(FieldBufferToVariant(ftBoolean, 0, boolean.data()), Variant(true));
  // The length prefix is 2, so the trailing 9 is ignored although the field has room for it.
  const FieldBytes varBytes = {2, 0, 7, 8, 9};
  EXPECT_EQ(FieldBufferToVariant(ftVarBytes, 4, varBytes.data()), Variant(TBytes{7, 8}));
  FieldBytes bcd(34, 0);
  bcd[0] = 32;
  bcd[1] = 2;
  bcd[2 + 14] = 0x12;
  bcd[2 + 15] = 0x50;
  EXPECT_EQ(FieldBufferToVariant(ftBCD, 2, bcd.data()), Variant(Currency::FromRaw(125000)));
  // Dates keep the engine's numbers in the buffer and read as date-times.
  FieldBytes date(4);
  ASSERT_TRUE(VariantToFieldBuffer(ftDate, 0, Variant(VariantDateTime{36526.0}), date.data()));
  int32_t engineDate = 0;
  // The buffer is a plain byte array, so the number is copied out instead of being read through a
  // cast pointer.
  std::memcpy(&engineDate, date.data(), 4);
  EXPECT_EQ(engineDate, DateTimeToDate(36526.0));
  EXPECT_EQ(FieldBufferToVariant(ftDate, 0, date.data()), Variant(VariantDateTime{36526.0}));
  FieldBytes stamp(8);
  ASSERT_TRUE(VariantToFieldBuffer(ftDateTime, 0, Variant(VariantDateTime{36526.5}), stamp.data()));
  // A date-time is kept as a double holding the engine's timestamp, not the VariantDateTime
  // number, so both the raw content and the round trip are checked. The .5 shows that the time of
  // day survives.
  double raw = 0;
  std::memcpy(&raw, stamp.data(), 8);
  EXPECT_EQ(raw, double(DateTimeToTimestamp(36526.5)));
  EXPECT_EQ(FieldBufferToVariant(ftDateTime, 0, stamp.data()), Variant(VariantDateTime{36526.5}));
}

TEST(FrameworkFields, NullAndBadValues) {
  FieldBytes buffer(8, 0xAA);
  // Null and unassigned values both return false and leave the buffer as it was, so a caller has
  // to act on the result and can't find a null in the bytes.
  EXPECT_FALSE(VariantToFieldBuffer(ftInteger, 0, Variant::Null(), buffer.data()));
  EXPECT_FALSE(VariantToFieldBuffer(ftInteger, 0, Variant(), buffer.data()));
  EXPECT_EQ(buffer, FieldBytes(8, 0xAA));
  // Text that is no number throws instead of returning false, which keeps a bad value distinct
  // from a null.
  EXPECT_THROW(VariantToFieldBuffer(ftInteger, 0, Variant(u"abc"), buffer.data()), EConvertError);
  EXPECT_TRUE(FieldBufferToVariant(ftInteger, 0, nullptr).IsNull());
  // A BCD record with a digit above 9 does not convert.
  FieldBytes bcd(34, 0);
  bcd[0] = 4;
  // The high half of the first digit byte is 10, within the four digits that the precision
  // declares.
  bcd[2] = 0xA0;
  EXPECT_THROW(FieldBufferToVariant(ftBCD, 2, bcd.data()), EConvertError);
}

TEST(FrameworkFields, FieldsOfEachTypeThroughADataSet) {
  struct Case {
    fwtest::TColumn Column;
    Variant Stored;
    const char16_t* Text;
    Variant Written;   // through SetValue
    Variant Reread;    // what the row then holds
  };
  // Written often differs in type from the column, so SetValue has to convert: text "12" is reread
  // as an int32_t. Text is cut to the column size, eight characters leaving "longer t". The BCD
  // raw value 12345 is 1.2345 and shows as "1.23" at two places.
  const Case cases[] = {
      {{u"S", ftString, 8}, Variant(u"abc"), u"abc", Variant(u"longer than eight"), Variant(u"longer t")},
      {{u"W", ftWideString, 4}, Variant(u"\u00e9t\u00e9"), u"\u00e9t\u00e9", Variant(u"x"), Variant(u"x")},
      {{u"I", ftInteger}, Variant(int32_t(-7)), u"-7", Variant(u"12"), Variant(int32_t(12))},
      {{u"L", ftLargeint}, Variant(int64_t(1) << 40), u"1099511627776", Variant(int32_t(3)), Variant(int64_t(3))},
      {{u"B", ftBoolean}, Variant(true), u"TRUE", Variant(false), Variant(false)},
      {{u"F", ftFloat}, Variant(2.5), u"2.5", Variant(int32_t(4)), Variant(4.0)},
      {{u"D", ftBCD, 2}, Variant(Currency::FromRaw(12345)), u"1.23", Variant(u"9.99"), Variant(Currency::FromRaw(99900))},
  };
  for (const Case& c : cases) {
    // The column names are single ASCII letters, so narrowing them character by character loses
    // nothing.
    SCOPED_TRACE(std::string(c.Column.Name.begin(), c.Column.Name.end()));
    fwtest::TVectorDataSet ds({c.Column}, {{1, {c.Stored}}});
    ds.Open();
    TField& field = ds.Fields(0);
    EXPECT_EQ(field.DataType(), c.Column.Type);
    EXPECT_EQ(field.AsString(), c.Text);
    ds.Edit();
    field.SetValue(c.Written);
    ds.Post();
    // The row is inspected after Post, so this checks what the dataset stored and not just what
    // the field reports during the edit.
    EXPECT_EQ(ds.Rows()[0].Values[0], c.Reread);
    ds.Edit();
    field.Clear();
    EXPECT_TRUE(field.IsNull());
    // A cleared field reads as empty text, so IsNull is what tells it from an empty string.
    EXPECT_EQ(field.AsString(), u"");
    ds.Post();
    EXPECT_TRUE(ds.Rows()[0].Values[0].IsNull());
  }
}

}  // namespace
}  // namespace wyv
