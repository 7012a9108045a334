/*
 * Pins down how a type code, subtype, length, size, scale and collation depend on one another, and
 * how they turn into names, SQL text and byte sizes. The Apply functions receive the current
 * attributes by reference and rewrite those that the change affects. Two small wrappers run them
 * on a copy, so a table row can state the complete attributes before and after. The later tests
 * call the functions directly and check one or two outputs per row.
 */
#include <gtest/gtest.h>

#include "engine/foundation/values/wyvtype.h"

using namespace wyv;

namespace {

// The defaulted comparison covers all six fields, so a row also fails when a field that should
// have stayed the same was changed.
struct Attrs {
  int32_t DataType = 0, SubType = 0, Length = 0, Size = 0, Scale = 0, Collation = 0;
  bool operator==(const Attrs&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Attrs& a) {
  return os << "{type " << a.DataType << " sub " << a.SubType << " len " << a.Length << " size " << a.Size
            << " scale " << a.Scale << " coll " << a.Collation << "}";
}

constexpr int32_t kAnsi = 0, kUnicode = 1;

// The attributes come in by value, so the call rewrites a local copy and the constant table row
// stays intact for the failure message.
Attrs SetType(int32_t CharSet, Attrs a, int32_t NewType) {
  ApplyDataType(CharSet, NewType, a.DataType, a.SubType, a.Length, a.Size, a.Scale, a.Collation);
  return a;
}

// Both the requested and the stored subtype are passed, which lets the function refuse the request
// and keep the old one.
Attrs SetSubType(int32_t CharSet, Attrs a, int32_t NewSub) {
  ApplySubType(CharSet, a.DataType, NewSub, a.SubType, a.Length, a.Size, a.Scale, a.Collation);
  return a;
}

}  // namespace

// A subtype survives only where the new type accepts it: subFixed stays on tcCharacter, while
// subClob falls back to 0. Fixed-width types drop the length and take their own byte size, so
// VarChar(40) to Integer ends with length 0 and size 4.
TEST(ApplyDataType, Cases) {
  struct Case { Attrs before; int32_t newType; Attrs after; };
  // Length and size are carried over between text and bytes without being recomputed: a GUID text
  // of 38 characters and 76 bytes keeps both numbers as tcBytes. The 16 bytes of a binary GUID
  // come only from applying the subtype again.
  const Case cases[] = {
      // VarChar(40) to Integer.
      {{tcCharacter, 0, 40, 44, 0, 7}, tcInteger, {tcInteger, 0, 0, 4, 0, 0}},
      // Char keeps its subtype and collation, loses its scale.
      {{tcDecimal, subFixed, 10, 20, 2, 9}, tcCharacter, {tcCharacter, subFixed, 10, 20, 0, 9}},
      {{tcDecimal, subClob, 10, 20, 2, 9}, tcCharacter, {tcCharacter, 0, 10, 20, 0, 9}},
      {{tcCharacter, subGuid, 38, 76, 0, 9}, tcBytes, {tcBytes, subGuid, 38, 76, 0, 0}},
      {{tcCharacter, subClob, 5, 5, 0, 9}, tcLob, {tcLob, subClob, 0, 0, 0, 9}},
      {{tcCharacter, subFixed, 5, 5, 0, 9}, tcLob, {tcLob, 0, 0, 0, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcBoolean, {tcBoolean, 0, 0, 1, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcSmallInt, {tcSmallInt, 0, 0, 2, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcBigInt, {tcBigInt, 0, 0, 8, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcFloat, {tcFloat, 0, 0, 8, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcDecimal, {tcDecimal, 0, 0, 8, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcDate, {tcDate, 0, 0, 4, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcTime, {tcTime, 0, 0, 4, 0, 0}},
      {{tcCharacter, 0, 5, 5, 3, 9}, tcTimestamp, {tcTimestamp, 0, 0, 8, 0, 0}},
      {{tcDayTimeInterval, subYear, 0, 8, 0, 0}, tcYearMonthInterval, {tcYearMonthInterval, subYear, 0, 4, 0, 0}},
      {{tcCharacter, 8, 5, 5, 0, 3}, tcYearMonthInterval, {tcYearMonthInterval, 0, 0, 4, 0, 0}},
      {{tcYearMonthInterval, 248, 0, 4, 0, 0}, tcDayTimeInterval, {tcDayTimeInterval, 248, 0, 8, 0, 0}},
      {{tcYearMonthInterval, 160, 0, 4, 0, 0}, tcDayTimeInterval, {tcDayTimeInterval, 0, 0, 8, 0, 0}},
      // Unknown codes store only the code.
      {{tcCharacter, 130, 5, 5, 3, 9}, 0, {0, 130, 5, 5, 3, 9}},
      {{tcCharacter, 130, 5, 5, 3, 9}, 99, {99, 130, 5, 5, 3, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(SetType(kUnicode, c.before, c.newType), c.after) << c.before << " -> " << c.newType;
}

// A refused subtype leaves the stored one in place: 160 does not replace 192, and 3 does not
// replace 2. A GUID text is 38 characters, so 76 bytes in Unicode and 38 in ANSI, with no length
// prefix. Taking subClob away from a LOB also clears its collation, and putting it back does not
// restore it.
TEST(ApplySubType, Cases) {
  struct Case { int32_t charSet; Attrs before; int32_t newSub; Attrs after; };
  const Case cases[] = {
      {kUnicode, {tcCharacter, 0, 10, 24, 0, 5}, subGuid, {tcCharacter, subGuid, 38, 76, 0, 5}},
      {kAnsi, {tcCharacter, 0, 10, 14, 0, 5}, subGuid, {tcCharacter, subGuid, 38, 38, 0, 5}},
      {kAnsi, {tcCharacter, 0, 10, 14, 0, 5}, subClob, {tcCharacter, 0, 10, 14, 0, 5}},
      {kAnsi, {tcCharacter, 0, 10, 14, 0, 5}, subFixed, {tcCharacter, subFixed, 10, 14, 0, 5}},
      {kUnicode, {tcBytes, 0, 10, 14, 0, 0}, subGuid, {tcBytes, subGuid, 16, 16, 0, 0}},
      {kUnicode, {tcBytes, 0, 10, 14, 0, 0}, subClob, {tcBytes, 0, 10, 14, 0, 0}},
      {kAnsi, {tcInteger, 0, 0, 4, 0, 0}, subFixed, {tcInteger, 0, 0, 4, 0, 0}},
      {kAnsi, {tcLob, subClob, 0, 0, 0, 5}, 0, {tcLob, 0, 0, 0, 0, 0}},
      {kAnsi, {tcLob, 0, 0, 0, 0, 0}, subClob, {tcLob, subClob, 0, 0, 0, 0}},
      {kAnsi, {tcLob, 0, 0, 0, 0, 0}, subFixed, {tcLob, 0, 0, 0, 0, 0}},
      {kAnsi, {tcDayTimeInterval, 192, 0, 8, 0, 0}, 160, {tcDayTimeInterval, 192, 0, 8, 0, 0}},
      {kAnsi, {tcDayTimeInterval, 192, 0, 8, 0, 0}, 24, {tcDayTimeInterval, 24, 0, 8, 0, 0}},
      {kAnsi, {tcYearMonthInterval, 2, 0, 4, 0, 0}, 6, {tcYearMonthInterval, 6, 0, 4, 0, 0}},
      {kAnsi, {tcYearMonthInterval, 2, 0, 4, 0, 0}, 3, {tcYearMonthInterval, 2, 0, 4, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(SetSubType(c.charSet, c.before, c.newSub), c.after) << c.before << " -> " << c.newSub;
}

// The units are the bits 8, 16, 32, 64 and 128, and a subtype is valid when its bits form one
// unbroken run. Five bits give 5 + 4 + 3 + 2 + 1 = 15 runs. 24 is 8 + 16 and passes, while 40 is 8
// + 32 with a gap and fails.
TEST(DayTimeSubTypes, ExactlyFifteenAreValid) {
  int valid = 0;
  // The loop starts at -1 and runs past 255 so that negative values and stray higher bits are
  // counted too if they are wrongly accepted.
  for (int32_t s = -1; s < 512; ++s) valid += IsValidDayTimeSubType(s) ? 1 : 0;
  EXPECT_EQ(valid, 15);
  for (int32_t s : {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248})
    EXPECT_TRUE(IsValidDayTimeSubType(s)) << s;
  for (int32_t s : {0, 40, 72, 136, 160, 200, 256}) EXPECT_FALSE(IsValidDayTimeSubType(s)) << s;
}

// Variable-length text and bytes carry a prefix of 2 bytes when word is true and 4 otherwise. Ten
// Unicode characters therefore take 20 + 2 = 22 or 20 + 4 = 24 bytes. Fixed-length and LOB types
// have no prefix. For INT32_MAX characters the doubled size would overflow, so it stops at
// INT32_MAX.
TEST(ApplyLength, SizesWithPrefixes) {
  struct Case { int32_t charSet, type, sub, newLength; bool word; int32_t length, size; };
  const Case cases[] = {
      {kUnicode, tcCharacter, 0, 10, true, 10, 22},     {kUnicode, tcCharacter, 0, 10, false, 10, 24},
      {kUnicode, tcCharacter, subFixed, 10, true, 10, 20}, {kUnicode, tcCharacter, subFixed, 10, false, 10, 20},
      {kAnsi, tcCharacter, 0, 10, true, 10, 12},        {kAnsi, tcBytes, 0, 10, false, 10, 14},
      {kAnsi, tcBytes, subFixed, 10, false, 10, 10},    {kUnicode, tcLob, subClob, 10, false, 10, 20},
      {kUnicode, tcLob, 0, 10, false, 10, 10},          {kUnicode, tcInteger, 0, 10, false, 0, 99},
      // A length from a damaged file cannot wrap the size into a small number.
      {kUnicode, tcCharacter, 0, INT32_MAX, false, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    // The starting values appear in no valid result, so the Integer row proves that the length is
    // set to 0 while the size of 99 is left untouched.
    int32_t length = -1, size = 99;
    ApplyLength(c.charSet, c.type, c.sub, c.newLength, c.word, length, size);
    EXPECT_EQ(length, c.length) << c.type << "/" << c.sub;
    EXPECT_EQ(size, c.size) << c.type << "/" << c.sub;
  }
}

TEST(ApplyCollationAndScale, OnlyWhereTheTypeHasThem) {
  int32_t coll = 1;
  ApplyCollation(tcCharacter, 0, 7, coll);
  EXPECT_EQ(coll, 7);
  ApplyCollation(tcLob, subClob, 8, coll);
  EXPECT_EQ(coll, 8);
  ApplyCollation(tcLob, 0, 9, coll);
  EXPECT_EQ(coll, 0);
  // The collation is set to a nonzero value again, because the LOB check before it already left 0
  // and would hide a call that does nothing.
  coll = 3;
  ApplyCollation(tcInteger, 0, 9, coll);
  EXPECT_EQ(coll, 0);

  int32_t scale = 2;
  // A scale outside 0 to 4 is ignored, not clamped, so the earlier 2 survives both calls.
  for (int32_t bad : {5, -1}) {
    ApplyScale(tcDecimal, 0, bad, scale);
    EXPECT_EQ(scale, 2);
  }
  ApplyScale(tcDecimal, 0, 4, scale);
  EXPECT_EQ(scale, 4);
  // On a type without a scale the request of 3 is dropped and the stored scale is reset to 0.
  ApplyScale(tcFloat, 0, 3, scale);
  EXPECT_EQ(scale, 0);
}

// Display name and SQL text treat bad input differently: character subtype 99 displays as Unknown
// but still yields VARCHAR(5), while an invalid interval subtype yields empty SQL. A length of 0
// drops the parentheses, and so does a scale of 0 on a decimal. With a scale, the precision is
// written as 19.
TEST(DataTypeNames, DisplayAndSQL) {
  struct Case { int32_t type, sub, length, scale; const char16_t* name; const char16_t* sql; };
  const Case cases[] = {
      {tcNone, 0, 0, 0, u"Unknown", u""},
      {tcCharacter, 0, 40, 0, u"VarChar", u"VARCHAR(40)"},
      {tcCharacter, 0, 0, 0, u"VarChar", u"VARCHAR"},
      {tcCharacter, subFixed, 10, 0, u"Char", u"CHAR(10)"},
      {tcCharacter, subFixed, 0, 0, u"Char", u"CHAR"},
      {tcCharacter, subGuid, 38, 0, u"GUID", u"GUID"},
      {tcCharacter, 99, 5, 0, u"Unknown", u"VARCHAR(5)"},
      {tcBytes, 0, 16, 0, u"VarByte", u"VARBYTE(16)"},
      {tcBytes, subFixed, 4, 0, u"Byte", u"BYTE(4)"},
      {tcBytes, subGuid, 16, 0, u"GUID", u"GUID"},
      {tcLob, 0, 0, 0, u"BLOB", u"BLOB"},
      {tcLob, subClob, 0, 0, u"CLOB", u"CLOB"},
      {tcBoolean, 0, 0, 0, u"Boolean", u"BOOLEAN"},
      {tcSmallInt, 0, 0, 0, u"SmallInt", u"SMALLINT"},
      {tcInteger, 0, 0, 0, u"Integer", u"INTEGER"},
      {tcBigInt, 0, 0, 0, u"BigInt", u"BIGINT"},
      {tcFloat, 0, 0, 0, u"Float", u"FLOAT"},
      {tcDecimal, 0, 0, 0, u"Decimal", u"DECIMAL"},
      {tcDecimal, 0, 0, 2, u"Decimal", u"DECIMAL(19,2)"},
      {tcDate, 0, 0, 0, u"Date", u"DATE"},
      {tcTime, 0, 0, 0, u"Time", u"TIME"},
      {tcTimestamp, 7, 0, 0, u"Timestamp", u"TIMESTAMP"},
      {tcYearMonthInterval, subMonth, 0, 0, u"Interval Month", u"INTERVAL MONTH"},
      {tcYearMonthInterval, subYear, 0, 0, u"Interval Year", u"INTERVAL YEAR"},
      {tcYearMonthInterval, subYearToMonth, 0, 0, u"Interval Year To Month", u"INTERVAL YEAR TO MONTH"},
      {tcYearMonthInterval, 8, 0, 0, u"Unknown", u""},
      {tcDayTimeInterval, 8, 0, 0, u"Interval MSecond", u"INTERVAL MSECOND"},
      {tcDayTimeInterval, 24, 0, 0, u"Interval Second To MSecond", u"INTERVAL SECOND TO MSECOND"},
      {tcDayTimeInterval, 96, 0, 0, u"Interval Hour To Minute", u"INTERVAL HOUR TO MINUTE"},
      {tcDayTimeInterval, 240, 0, 0, u"Interval Day To Second", u"INTERVAL DAY TO SECOND"},
      {tcDayTimeInterval, 248, 0, 0, u"Interval Day To MSecond", u"INTERVAL DAY TO MSECOND"},
      {tcDayTimeInterval, 160, 0, 0, u"Unknown", u""},
      {15, 0, 0, 0, u"Unknown", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDataTypeName(c.type, c.sub), c.name) << c.type << "/" << c.sub;
    EXPECT_EQ(GetDataTypeSQL(c.type, c.sub, c.length, c.scale), c.sql) << c.type << "/" << c.sub;
  }
}

// The qualifier names the largest and the smallest unit in the run of bits: 56 is 32 + 16 + 8,
// hence MINUTE TO MSECOND. A single bit gives one name, and an invalid subtype or a type that is
// no interval gives empty text.
TEST(DataTypeNames, IntervalQualifiers) {
  EXPECT_EQ(GetIntervalQualifierSQL(tcYearMonthInterval, subYearToMonth), u"YEAR TO MONTH");
  EXPECT_EQ(GetIntervalQualifierSQL(tcDayTimeInterval, 56), u"MINUTE TO MSECOND");
  EXPECT_EQ(GetIntervalQualifierSQL(tcDayTimeInterval, 128), u"DAY");
  EXPECT_EQ(GetIntervalQualifierSQL(tcDayTimeInterval, 2), u"");
  EXPECT_EQ(GetIntervalQualifierSQL(tcInteger, 0), u"");
}

// These sizes leave out the length prefix that ApplyLength adds, so ten Unicode characters are 20
// bytes here, not 22 or 24. The character set matters only for text. Fixed-width types ignore the
// length, as Boolean with length 9 shows, and unknown codes give 0.
TEST(BinarySize, ByType) {
  struct Case { int32_t charSet, type, length, size; };
  const Case cases[] = {
      {kUnicode, tcCharacter, 10, 20}, {kAnsi, tcCharacter, 10, 10}, {kUnicode, tcBytes, 10, 10},
      {kUnicode, tcLob, 10, 10},       {kAnsi, tcBoolean, 9, 1},     {kAnsi, tcSmallInt, 0, 2},
      {kAnsi, tcInteger, 0, 4},        {kAnsi, tcBigInt, 0, 8},      {kAnsi, tcFloat, 0, 8},
      {kAnsi, tcDecimal, 0, 8},        {kAnsi, tcDate, 0, 4},        {kAnsi, tcTime, 0, 4},
      {kAnsi, tcTimestamp, 0, 8},      {kAnsi, tcYearMonthInterval, 0, 4},
      {kAnsi, tcDayTimeInterval, 0, 8}, {kAnsi, tcNone, 5, 0},       {kAnsi, 42, 5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetDataTypeBinarySize(c.charSet, c.type, c.length), c.size) << c.type;
}
