// Contained key values: Assign copies values, NULLs and the row ID
// between keys of one index (numbers through their stored bytes), and
// converts between keys whose columns differ in type.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/storage/indexpagefakes.h"

namespace {

using namespace wyv;
using namespace storagetest;

// SmallInt, Integer, Date, Time, BigInt, Timestamp, Float, Decimal, VarChar(8).
std::unique_ptr<TWYVIndexKeyDef> NumbersIndex() {
  // SetRow and ExpectRow reach these columns by position, so a change of order or type here must
  // be made in both.
  return std::make_unique<TWYVIndexKeyDef>(
      csAnsi, u"N", itPlain,
      std::vector<TWYVIndexKeyColumnDef>{Col(tcSmallInt), Col(tcInteger), Col(tcDate), Col(tcTime), Col(tcBigInt),
                                         Col(tcTimestamp), Col(tcFloat), Col(tcDecimal), Col(tcCharacter, subNone, 8)});
}

// The length varies with Base: 7 gives "kxxx", 11 gives "kxx". A negative Base takes the fixed 7,
// filling all 8 characters of the column; its remainder could be negative and turn into a huge
// size_t.
std::u16string KeyTextOf(int32_t Base) { return u"k" + std::u16string(size_t(Base < 0 ? 7 : Base % 5 + 1), u'x'); }

// Fills all nine columns with values derived from Base. The raw Set...Value calls are paired with
// SetNullFlag(false), so a column left NULL by an earlier step holds a value again. Base has to
// stay within about ±32767, or column 0 no longer fits its SmallInt.
void SetRow(TWYVContainedIndexKeyValues& Key, int32_t Base) {
  Key.Items(0)->SetSmallIntValue(int16_t(-Base));
  Key.Items(0)->SetNullFlag(false);
  Key.Items(1)->AsInteger(Base * 1000);
  Key.Items(2)->SetIntegerValue(Base + 730000);
  Key.Items(2)->SetNullFlag(false);
  Key.Items(3)->SetIntegerValue(Base * 60000);
  Key.Items(3)->SetNullFlag(false);
  // The low 32 bits are zero for any Base, so a copy of only four bytes would show up as 0.
  Key.Items(4)->AsLargeInt(int64_t(Base) << 40);
  Key.Items(5)->SetLargeIntValue(int64_t(Base) * 86400000);
  Key.Items(5)->SetNullFlag(false);
  // A quarter is exact in binary, which lets ExpectRow compare with plain equality.
  Key.Items(6)->AsDouble(Base + 0.25);
  Key.Items(7)->AsLargeInt(Base);
  Key.Items(8)->AsString(KeyTextOf(Base));
}

// Repeats SetRow's formulas, so the two must change together.
void ExpectRow(TWYVContainedIndexKeyValues& Key, int32_t Base) {
  for (int32_t i = 0; i < 9; ++i) EXPECT_FALSE(Key.Items(i)->Null()) << "column " << i;
  EXPECT_EQ(Key.Items(0)->GetSmallIntValue(), int16_t(-Base));
  EXPECT_EQ(Key.Items(1)->AsInteger(), Base * 1000);
  EXPECT_EQ(Key.Items(2)->GetIntegerValue(), Base + 730000);
  EXPECT_EQ(Key.Items(3)->GetIntegerValue(), Base * 60000);
  EXPECT_EQ(Key.Items(4)->AsLargeInt(), int64_t(Base) << 40);
  EXPECT_EQ(Key.Items(5)->GetLargeIntValue(), int64_t(Base) * 86400000);
  EXPECT_EQ(Key.Items(6)->AsDouble(), Base + 0.25);
  EXPECT_EQ(Key.Items(7)->AsLargeInt(), Base);
  EXPECT_EQ(Key.Items(8)->AsString(), KeyTextOf(Base));
}

TEST(IndexKeyValues, AssignBetweenKeysOfOneIndexCopiesValuesNullsAndRowID) {
  const auto def = NumbersIndex();
  TWYVContainedIndexKeyValues from(*def), to(*def);
  SetRow(from, 7);
  from.SetRowID(41);
  to.Assign(from);
  ExpectRow(to, 7);
  EXPECT_EQ(to.GetRowID(), 41);
  EXPECT_EQ(to.Count(), 9);

  // Every value over an earlier one, negative numbers included.
  SetRow(from, -123);
  // Zero after 41 shows that the row ID is overwritten even when the new one is 0.
  from.SetRowID(0);
  to.Assign(from);
  ExpectRow(to, -123);
  EXPECT_EQ(to.GetRowID(), 0);

  // A NULL source makes the column NULL; the others take their new values.
  SetRow(from, 3);
  // The target still holds the row for -123, so a column that was skipped rather than made NULL
  // would keep its old value and be caught.
  for (int32_t i : {1, 2, 5}) from.Items(i)->SetNull(true);
  to.Assign(from);
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(to.Items(i)->Null(), i == 1 || i == 2 || i == 5) << "column " << i;
  EXPECT_EQ(to.Items(0)->GetSmallIntValue(), -3);
  EXPECT_EQ(to.Items(4)->AsLargeInt(), int64_t(3) << 40);
  EXPECT_EQ(to.Items(6)->AsDouble(), 3.25);

  // And a value over a NULL is no longer NULL.
  SetRow(from, 11);
  to.Assign(from);
  ExpectRow(to, 11);
}

TEST(IndexKeyValues, AssignOfFewerValuesIsAPartialKey) {
  const auto def = NumbersIndex();
  TWYVContainedIndexKeyValues from(*def), to(*def);
  SetRow(from, 5);
  SetRow(to, 9);
  // The target starts with nine values of row 9; Assign must shrink its count to 2 as well as
  // replace the values.
  from.SetCount(2);
  to.Assign(from);
  ASSERT_EQ(to.Count(), 2);
  EXPECT_EQ(to.Items(0)->GetSmallIntValue(), -5);
  EXPECT_EQ(to.Items(1)->AsInteger(), 5000);
}

TEST(IndexKeyValues, AssignConvertsBetweenColumnsOfOtherTypes) {
  // Integer into BigInt, BigInt into Integer, Integer into Float, Float into Integer.
  const TWYVIndexKeyDef source(csAnsi, u"S", itPlain,
                               std::vector<TWYVIndexKeyColumnDef>{Col(tcInteger), Col(tcBigInt), Col(tcInteger),
                                                                  Col(tcFloat)});
  const TWYVIndexKeyDef target(csAnsi, u"T", itPlain,
                               std::vector<TWYVIndexKeyColumnDef>{Col(tcBigInt), Col(tcInteger), Col(tcFloat),
                                                                  Col(tcInteger)});
  // Columns pair up by position, and each pair differs in type, so copying stored bytes would give
  // wrong numbers.
  TWYVContainedIndexKeyValues from(source), to(target);
  // Negative, so widening to BigInt has to keep the sign.
  from.Items(0)->AsInteger(-2000000000);
  from.Items(1)->AsLargeInt(123456);
  from.Items(2)->AsInteger(17);
  from.Items(3)->AsDouble(42.0);
  to.Assign(from);
  EXPECT_EQ(to.Items(0)->AsLargeInt(), -2000000000);
  EXPECT_EQ(to.Items(1)->AsInteger(), 123456);
  EXPECT_EQ(to.Items(2)->AsDouble(), 17.0);
  EXPECT_EQ(to.Items(3)->AsInteger(), 42);
}

TEST(IndexKeyValues, AssignFromValuesOfAnotherClass) {
  const TWYVIndexKeyDef def(csAnsi, u"I", itPlain, std::vector<TWYVIndexKeyColumnDef>{Col(tcInteger), Col(tcBigInt)});
  TWYVContainedValue a(csAnsi), b(csAnsi);
  a.SetDataType(tcInteger);
  a.AsInteger(-77);
  // Given a type but no value, so it counts as NULL.
  b.SetDataType(tcBigInt);
  TWYVIndexKeyValues from(def);
  // Add takes pointers, so a and b are declared before the list and outlive it.
  from.Add(&a);
  from.Add(&b);
  from.SetRowID(9);
  TWYVContainedIndexKeyValues to(def);
  // Preset to 5 so that the NULL from b has something to replace.
  to.Items(1)->AsLargeInt(5);
  to.Assign(from);
  EXPECT_EQ(to.Items(0)->AsInteger(), -77);
  EXPECT_TRUE(to.Items(1)->Null());
  EXPECT_EQ(to.GetRowID(), 9);
}

}  // namespace
