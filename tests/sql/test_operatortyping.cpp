// Tests of operator typing: for every operator, pairs of operand types that
// visit each row of the operand and result tables (columns of the test
// catalog's AllTypes, named for their type), the NULL literal in both modes,
// dynamic parameters, row values, predicates and literal checks.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/sql/validatertestsupport.h"

namespace wyv {
namespace {

using namespace validatertest;

// Column names of AllTypes: vc VarChar(10), vc20 VarChar(20) ANSI_CI, ch
// Char(5), ch20 Char(20), gc GUID, big VarChar(2000000000), vb VarByte(8),
// by Byte(4), gb GUID bytes, cl CLOB, bl BLOB, bo, si, it, bi, fl, de
// Decimal(,2), de4 Decimal(,4), da, ti, ts, iy Year, imo Month, iym Year To
// Month, id Day, idh Day To Hour, idm, ids, idf Day To MSecond, ih Hour,
// ihm, ihs, ihf, im Minute, ims, imf, is Second, isf, ix MSecond.
struct TypingCase {
  // Expression source handed unchanged to Compile and repeated in the failure message, so a
  // failing row can be found by its text.
  const char16_t* Text;
  // "type/subtype" of the result, or the start of the error's inner text.
  const char* Expected;
};

// Runs a table of rows against one catalog built for the whole call. Whether a row expects a type
// or an error is read from its Expected text, so rows of both kinds can be mixed freely.
// StandardNulls selects the NULL mode of the catalog; the tables here leave it false, which is why
// a row such as it IN (1, NULL) is accepted.
void CheckTypingCases(const std::vector<TypingCase>& Cases, bool StandardNulls = false) {
  auto catalog = TTestCatalog::Standard(StandardNulls);
  for (const TypingCase& c : Cases) {
    const TCompiled compiled = Compile(*catalog, c.Text);
    const std::string expected = c.Expected;
    // Results start with a digit, as in "6/0", so the first word is enough to tell the two kinds
    // apart. An error text that begins with any other word would be taken for a type and fail the
    // row.
    if (expected.rfind("Expected", 0) == 0 || expected.rfind("Invalid", 0) == 0) {
      // Only the first expected.size() characters are compared, so a row may give just the start
      // of a long list. The shorter the text, the less it pins: "Expected SmallInt" fits both
      // IntegerNames and NumericNames. If the expression compiles after all, Error is empty and
      // the row fails here.
      EXPECT_EQ(compiled.Error.substr(0, expected.size()), expected) << ToUtf8(c.Text) << ": " << compiled.Error;
    } else {
      // ASSERT returns from this function, because Root() is read next and needs a successful
      // compile. The remaining rows of the table are then not run, whereas a failed EXPECT goes on
      // to the next row.
      ASSERT_EQ(compiled.Error, "") << ToUtf8(c.Text);
      EXPECT_EQ(TypeOf(compiled.Root()), expected) << ToUtf8(c.Text);
    }
  }
}

// The closing word "expression" matters under the prefix comparison: it proves that the list ends
// with Decimal and that no interval type follows.
constexpr const char* NumericNames = "Expected SmallInt, Integer, BigInt, Float, or Decimal expression";
// The narrower list, without Float and Decimal. It is what the right operand must be when an
// interval is multiplied or divided, and for MOD.
constexpr const char* IntegerNames = "Expected SmallInt, Integer, or BigInt expression";

// Interval results show their fields as a sum in the subtype: Year 4 and Month 2 under type 13;
// Day 128, Hour 64, Minute 32, Second 16 and MSecond 8 under type 14. A sum of intervals spans
// from the largest to the smallest field of both sides, filling the gap: id + is gives 128 + 64 +
// 32 + 16 = 240, and ix + ih gives 64 + 32 + 16 + 8 = 120.
TEST(OperatorTyping, AdditionAndConcatenation) {
  // The list in a refusal can depend on both operands: vc + vb names the character types, while vc
  // + bl names CLOB. SmallInt widens, so si + si has the same type as it + si. A Date stays a Date
  // with year, month or day fields (da + id is 10/0) and becomes a Timestamp once an hour field
  // takes part (da + idh is 12/0).
  CheckTypingCases({
      // character, bytes and large objects
      {u"vc + ch", "1/0"},
      {u"ch + ch20", "1/130"},
      {u"vc + cl", "3/150"},
      {u"vc + vb", "Expected Char, GUID, or VarChar expression"},
      {u"vc + bl", "Expected CLOB expression"},
      {u"vb + by", "2/0"},
      {u"vb + bl", "3/0"},
      {u"vb + vc", "Expected Byte, GUID, or VarByte expression"},
      {u"cl + vc", "3/150"},
      {u"cl + cl", "3/150"},
      {u"cl + vb", "Expected Char, GUID, or VarChar expression"},
      {u"bl + vb", "3/0"},
      {u"bl + cl", "Expected BLOB expression"},
      // integer left
      {u"it + si", "6/0"},
      {u"si + si", "6/0"},
      {u"si + bi", "7/0"},
      {u"it + fl", "8/0"},
      {u"it + de", "9/0"},
      {u"it + imo", "13/2"},
      {u"it + iy", "13/4"},
      {u"it + id", "14/128"},
      {u"si + ix", "14/8"},
      {u"it + iym",
       "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, Interval "
       "Hour, Interval Minute, Interval Second, or Interval MSecond expression"},
      {u"it + idh", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year"},
      {u"it + vc", "Expected SmallInt"},
      {u"bi + it", "7/0"},
      {u"bi + fl", "8/0"},
      {u"bi + de", "9/0"},
      {u"bi + is", "14/16"},
      // Float and Decimal left
      {u"fl + de", "8/0"},
      {u"fl + it", "8/0"},
      {u"de + it", "9/0"},
      {u"de + fl", "8/0"},
      {u"de + de4", "9/0"},
      {u"fl + id", NumericNames},
      // dates and times
      {u"da + iy", "10/0"},
      {u"da + iym", "10/0"},
      {u"da + id", "10/0"},
      {u"da + ih", "12/0"},
      {u"da + idh", "12/0"},
      {u"da + it", "Expected Interval Year, Interval Year To Month, Interval Month, Interval Day"},
      {u"ts + imo", "12/0"},
      {u"ts + ids", "12/0"},
      {u"ti + ih", "11/0"},
      {u"ti + ihf", "11/0"},
      {u"ti + isf", "11/0"},
      {u"ti + id",
       "Expected Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, "
       "Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second "
       "To MSecond, or Interval MSecond expression"},
      {u"ti + iy", "Expected Interval Hour"},
      // year-month intervals
      {u"iy + it", "13/4"},
      {u"imo + si", "13/2"},
      {u"iy + da", "10/0"},
      {u"iy + ti", "12/0"},
      {u"iy + ts", "12/0"},
      {u"iy + imo", "13/6"},
      {u"iym + iy", "13/6"},
      {u"iym + da", "10/0"},
      {u"iym + it", "Expected Date, Time, Timestamp, Interval Year, Interval Year To Month, or Interval Month"},
      {u"iy + id", "Expected SmallInt, Integer, BigInt, Date, Time, Timestamp, Interval Year"},
      // day-time intervals
      {u"id + it", "14/128"},
      {u"id + da", "10/0"},
      {u"ih + da", "12/0"},
      {u"ih + ti", "11/0"},
      {u"id + ts", "12/0"},
      {u"id + is", "14/240"},
      {u"is + id", "14/240"},
      {u"ih + im", "14/96"},
      {u"ix + ih", "14/120"},
      {u"idh + ims", "14/240"},
      {u"idh + ts", "12/0"},
      {u"idh + da", "12/0"},
      {u"idh + it", "Expected Date, Time, Timestamp, Interval Day"},
      {u"ihm + ti", "11/0"},
      // a day field added to a Time: admitted by the operand rules, refused
      // at the right operand naming what would have a result
      {u"id + ti", "Expected SmallInt, Integer, BigInt, Date, Timestamp, Interval Day"},
      {u"idh + ti", "Expected Date, Timestamp, Interval Day"},
      // left rule
      {u"bo + it",
       "Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt, Integer, BigInt, Float, Decimal, "
       "Date, Time, Timestamp, Interval Year"},
  });
}

// Unlike addition, the order of operands decides here. ts - da is accepted and da - ts is not; an
// integer may be added to a Day interval from either side, but it - id is refused; and idh + ts
// has a result while idh - ts has none.
TEST(OperatorTyping, Subtraction) {
  // Differences of dates and times get a fixed span of fields: two Dates give Day alone (128), two
  // Times give Hour to MSecond (64 + 32 + 16 + 8 = 120), and a Timestamp on the left gives Day to
  // MSecond (128 + 120 = 248).
  CheckTypingCases({
      {u"it - si", "6/0"},
      {u"it - de", "9/0"},
      {u"bi - it", "7/0"},
      {u"fl - it", "8/0"},
      {u"de - fl", "8/0"},
      {u"it - id", NumericNames},
      {u"da - da", "14/128"},
      {u"da - iy", "10/0"},
      {u"da - id", "10/0"},
      {u"da - ih", "12/0"},
      {u"da - ts",
       "Expected Date, Interval Year, Interval Year To Month, Interval Month, Interval Day"},
      {u"ti - ti", "14/120"},
      {u"ti - ihm", "11/0"},
      {u"ti - id", "Expected Time, Interval Hour"},
      {u"ts - da", "14/248"},
      {u"ts - ts", "14/248"},
      {u"ts - imo", "12/0"},
      {u"ts - idf", "12/0"},
      {u"ts - ti", "Expected Date, Timestamp, Interval Year"},
      {u"iy - it", "13/4"},
      {u"iy - iym", "13/6"},
      {u"iym - imo", "13/6"},
      {u"iym - it", "Expected Interval Year, Interval Year To Month, or Interval Month expression"},
      {u"id - it", "14/128"},
      {u"id - is", "14/240"},
      {u"ids - is", "14/240"},
      {u"ihm - idh", "14/224"},
      {u"ids - it", "Expected Interval Day, Interval Day To Hour"},
      {u"vc - vc", "Expected SmallInt, Integer, BigInt, Float, Decimal, Date, Time, Timestamp, Interval Year"},
      {u"idh - ts", "Expected Interval Day"},
  });
}

// Only intervals of a single field can be scaled. idh * 3 and iym * 2 already fail on the left
// operand, whereas id * id passes the left rule and fails on the right one, so the two refusals
// carry different lists.
TEST(OperatorTyping, MultiplicationDivisionAndRemainder) {
  // Division of integers does not stay integral: it / it is 8/0, the same type as it / fl. MOD
  // does stay integral and takes the wider side, so it MOD bi is 7/0. With an interval on the
  // left, division and MOD keep its type and fields, as ih / si shows with 14/64.
  CheckTypingCases({
      {u"it * si", "6/0"},
      {u"it * fl", "8/0"},
      {u"bi * de", "9/0"},
      {u"it * id", "14/128"},
      {u"3 * INTERVAL '2' DAY", "14/128"},
      {u"it * iy", "13/4"},
      {u"it * iym", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day"},
      {u"fl * de", "8/0"},
      {u"de * it", "9/0"},
      {u"fl * id", NumericNames},
      {u"iy * it", "13/4"},
      {u"id * it", "14/128"},
      // an interval times an interval: refused at the right operand
      {u"id * id", IntegerNames},
      {u"iy * imo", IntegerNames},
      {u"idh * 3", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, "
                   "Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression"},
      {u"iym * 2", "Expected SmallInt"},
      {u"it / it", "8/0"},
      {u"si / bi", "8/0"},
      {u"it / fl", "8/0"},
      {u"it / de", "9/0"},
      {u"fl / de", "8/0"},
      {u"de / it", "9/0"},
      {u"de / vc", NumericNames},
      {u"it / id", NumericNames},
      {u"iy / it", "13/4"},
      {u"ih / si", "14/64"},
      {u"ih / ih", IntegerNames},
      {u"it MOD it", "6/0"},
      {u"si MOD si", "6/0"},
      {u"it MOD bi", "7/0"},
      {u"bi MOD si", "7/0"},
      {u"it MOD de", IntegerNames},
      {u"it MOD fl", IntegerNames},
      {u"fl MOD it", "Expected SmallInt, Integer, BigInt, Interval Year, Interval Month, Interval Day"},
      {u"imo MOD it", "13/2"},
      {u"id MOD it", "14/128"},
      {u"id MOD id", IntegerNames},
  });
}

// Equality and ordering follow different operand rules. bo = bo is accepted but bo < bo is refused
// at the left operand, and da = ts is refused although da < ts and ts = da are both accepted.
// Swapping operands or operators in a row therefore tests another rule.
TEST(OperatorTyping, LogicalAndComparisons) {
  // An accepted row has the result 4/0 throughout, so the differences show in the refusals. An
  // interval of one field compares with integers and with its own kind; one of several fields,
  // such as iym or ids, only with exactly the same fields.
  CheckTypingCases({
      {u"bo AND bo", "4/0"},
      {u"bo OR bo", "4/0"},
      {u"bo AND it", "Expected Boolean expression"},
      {u"it OR bo", "Expected Boolean expression"},
      {u"vc = ch", "4/0"},
      {u"vc < gc", "4/0"},
      {u"vc = cl", "4/0"},
      {u"vc = vb", "Expected Char, GUID, or VarChar expression"},
      {u"cl = vc", "4/0"},
      {u"cl >= cl", "4/0"},
      {u"vb = by", "4/0"},
      {u"vb = bl", "4/0"},
      {u"bl = vb", "4/0"},
      {u"bl = bl", "4/0"},
      {u"bl = cl", "Expected Byte, GUID, VarByte, or BLOB expression"},
      {u"bo = bo", "4/0"},
      {u"bo <> it", "4/0"},
      {u"bo = fl", "Expected Boolean, SmallInt, Integer, or BigInt expression"},
      {u"bo < bo", "Expected Char"},
      {u"it = bo", "4/0"},
      {u"it = fl", "4/0"},
      {u"it = imo", "4/0"},
      {u"it > id", "4/0"},
      {u"it = idh", "Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month"},
      {u"fl = de", "4/0"},
      {u"de < it", "4/0"},
      {u"fl = id", NumericNames},
      {u"da = da", "4/0"},
      {u"da = ts", "Expected Date expression"},
      {u"da < ts", "4/0"},
      {u"da <= vc", "Expected Date or Timestamp expression"},
      {u"ti = ti", "4/0"},
      {u"ti = ts", "Expected Time expression"},
      {u"ts = da", "4/0"},
      {u"ts > ts", "4/0"},
      {u"ts = it", "Expected Date or Timestamp expression"},
      {u"imo = it", "4/0"},
      {u"imo = imo", "4/0"},
      {u"imo = iy", "Expected SmallInt, Integer, BigInt, or Interval Month expression"},
      {u"iy = iy", "4/0"},
      {u"iy < si", "4/0"},
      {u"iy = imo", "Expected SmallInt, Integer, BigInt, or Interval Year expression"},
      {u"iym = iym", "4/0"},
      {u"iym = it", "Expected Interval Year To Month expression"},
      {u"id = it", "4/0"},
      {u"id = id", "4/0"},
      {u"id = ih", "Expected SmallInt, Integer, BigInt, or Interval Day expression"},
      {u"ids = ids", "4/0"},
      {u"ids = idh", "Expected Interval Day To Second expression"},
      {u"ihf <= ihf", "4/0"},
  });
}

// With a qualifier after the parentheses, the qualifier sets the result instead of the operands:
// ts - da alone is 14/248, but (ts - da) YEAR is 13/4 and DAY TO SECOND gives 128 + 64 + 32 + 16 =
// 240. It also changes what is accepted: (ts - ti) MINUTE has a result while plain ts - ti is
// refused, and two Times are refused for DAY but not for HOUR.
TEST(OperatorTyping, DateAndTimeDifference) {
  CheckTypingCases({
      {u"(da - da) DAY", "14/128"},
      {u"(ts - da) YEAR", "13/4"},
      {u"(ts - ts) DAY TO SECOND", "14/240"},
      {u"(da - ts) DAY", "Expected Date expression"},
      {u"(ti - ti) DAY", "Expected Date or Timestamp expression"},
      {u"(ti - ti) HOUR", "14/64"},
      {u"(ts - ti) MINUTE", "14/32"},
      {u"(ti - da) SECOND", "Expected Time expression"},
      {u"(it - it) DAY", "Expected Date or Timestamp expression"},
  });
}

// Negation keeps the operand's type and fields, and it accepts an interval of several fields such
// as iym, which multiplication refuses.
TEST(OperatorTyping, UnaryOperators) {
  CheckTypingCases({
      {u"-it", "6/0"},
      {u"-de", "9/0"},
      {u"-id", "14/128"},
      {u"-iym", "13/6"},
      {u"-vc", "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year"},
      {u"NOT bo", "4/0"},
      {u"NOT it", "Expected Boolean expression"},
  });
}

TEST(OperatorTyping, ResultLengthScaleAndCollation) {
  auto catalog = TTestCatalog::Standard();
  // Local row type, since CheckTypingCases compares types and not lengths.
  struct TLength {
    const char16_t* Text;
    int32_t Length;
  };
  // Lengths add up along the chain. vc + vc20 + ch is (10 + 20) + 5 = 35, so the inner sum must
  // already carry its own length of 30.
  for (const TLength& c : std::vector<TLength>{{u"vc + ch", 15}, {u"ch + ch", 10}, {u"vb + vb", 16},
                                               {u"vc + vc20 + ch", 35}}) {
    const TCompiled compiled = Compile(*catalog, c.Text);
    ASSERT_EQ(compiled.Error, "");
    EXPECT_EQ(compiled.Root()->Length(), c.Length) << ToUtf8(c.Text);
  }
  // Declared lengths near the limit saturate instead of wrapping negative.
  const TCompiled big = Compile(*catalog, u"big + big");
  ASSERT_EQ(big.Error, "");
  // 2000000000 + 2000000000 is 4000000000, above INT32_MAX (2147483647); wrapped to 32 bits it
  // would be -294967296.
  EXPECT_EQ(big.Root()->Length(), INT32_MAX);
  // Here the left operand is already at INT32_MAX, so the limit must hold again when a further
  // length is added to it.
  EXPECT_EQ(Compile(*catalog, u"big + big + big").Root()->Length(), INT32_MAX);

  const TCompiled collated = Compile(*catalog, u"vc20 + vc");
  // Guards the next check, which would also pass if both collations were 0.
  EXPECT_NE(collated.Root()->Collation(), 0);
  EXPECT_EQ(collated.Root()->Collation(), collated.Root()->LeftToken()->Collation());
  // With the operands swapped the result is 0: the left operand decides, not whichever side has a
  // collation.
  EXPECT_EQ(Compile(*catalog, u"vc + vc20").Root()->Collation(), 0);

  // The larger scale wins, here 4 over 2, even though it belongs to the right operand.
  EXPECT_EQ(Compile(*catalog, u"de + de4").Root()->Scale(), 4);
  // An integer operand does not lower the scale of the Decimal.
  EXPECT_EQ(Compile(*catalog, u"de4 - it").Root()->Scale(), 4);
  EXPECT_EQ(Compile(*catalog, u"-de4").Root()->Scale(), 4);
}

// In the lenient mode a NULL literal takes part in a comparison as if it had the other operand's
// type; in the standard mode it is refused like an operand of a wrong type.
TEST(OperatorTyping, NullLiteralsInBothModes) {
  auto lenient = TTestCatalog::Standard(false);
  const TCompiled passes = Compile(*lenient, u"it = NULL");
  ASSERT_EQ(passes.Error, "");
  // The literal was typed for the check only.
  EXPECT_EQ(passes.Root()->RightToken()->DataType(), tcNone);
  // The token must still be recognisable as the NULL literal after its temporary type is gone.
  EXPECT_TRUE(passes.Root()->RightToken()->NullConstant());
  EXPECT_EQ(Compile(*lenient, u"NULL < da").Error, "");
  // With NULL on both sides there is no type to borrow, so the left rule refuses it even in the
  // lenient mode.
  EXPECT_EQ(Compile(*lenient, u"NULL = NULL").Error.substr(0, 13), "Expected Char");

  auto standard = TTestCatalog::Standard(true);
  // Compared in full, to pin the ending that names the literal as what was found.
  EXPECT_EQ(Compile(*standard, u"it = NULL").Error,
            "Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, Interval "
            "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead found "
            "NULL");
  EXPECT_EQ(Compile(*standard, u"NULL = NULL").Error.substr(0, 13), "Expected Char");
}

// Exercises the failure path of the temporary typing. The tree is compiled once without error,
// then a token is altered and the operand check is called directly, so the literal can be
// inspected after the exception.
TEST(OperatorTyping, NullLiteralIsResetWhenARuleRaises) {
  auto lenient = TTestCatalog::Standard(false);
  TCompiled failed = Compile(*lenient, u"NULL + it");
  ASSERT_EQ(failed.Error, "");
  // The left rule of = passes for the typed NULL; the right rule fails and
  // the literal is untyped again on the way out.
  TTestCatalogExpr expr(*lenient, TTestEntry::Expr, Options);
  expr.SetFilterTable(u"AllTypes");
  expr.SetExpression(u"NULL = vc");
  // Must succeed first: it builds the tree whose two operand tokens are fetched below.
  EXPECT_NO_THROW(expr.Compile());
  TWYVExprValidater& validater = lenient->Validater();
  TWYVExprToken* null = expr.Tokens()->LeftToken();
  TWYVExprToken* vc = expr.Tokens()->RightToken();
  // Ties the validater to this expression before ValidateOperands is called outside a normal
  // compile; Unlock at the end of the test is the counterpart.
  validater.Initialize(&expr);
  vc->SetDataType(tcBoolean);  // a right operand that the rule refuses
  // Sets a known starting state, so that the check after the throw compares with the same value.
  null->SetDataType(tcNone);
  // An ordering operator is needed for the throw: the comparison table refuses bo < bo but accepts
  // bo = bo.
  EXPECT_THROW(validater.ValidateOperands(toLT, 0, 0, null, vc), EWYVException);
  EXPECT_EQ(null->DataType(), tcNone);
  EXPECT_TRUE(null->NullConstant());
  // Reached even when a check above fails, because the EXPECT macros do not leave the test.
  validater.Unlock();
}

// Positions count from 1 and refer to the source text as written, including line breaks and
// repeated blanks.
TEST(OperatorTyping, ErrorsPointAtTheOffendingOperand) {
  auto catalog = TTestCatalog::Standard();
  const TCompiled refused = Compile(*catalog, u"it +\n  (id * id)");
  // The inner multiplication is what fails, so the message names its operand and not the addition
  // around it.
  EXPECT_EQ(refused.Error, std::string(IntegerNames) + " but instead found \"id\"");
  EXPECT_EQ(refused.ErrorLine, 2);
  // On the second line two blanks and "(" take columns 1 to 3, so the first id starts at 4 and the
  // refused one at 9.
  EXPECT_EQ(refused.ErrorColumn, 9);
  const TCompiled type = Compile(*catalog, u"bo AND  it");
  EXPECT_EQ(type.Error, "Expected Boolean expression but instead found \"it\"");
  // The second blank after AND moves it from column 8 to 9, which shows that the column comes from
  // the original spacing.
  EXPECT_EQ(type.ErrorColumn, 9);
}

// Rows are compared member by member under the ordinary comparison rules, after the shapes have
// been matched.
TEST(OperatorTyping, RowValues) {
  auto catalog = TTestCatalog::Standard();
  EXPECT_EQ(Compile(*catalog, u"(it, vc) = (1, 'a')").Error, "");
  // The first pair is valid, so the refusal comes from the second, where a VarChar meets the
  // integer 2.
  EXPECT_EQ(Compile(*catalog, u"(it, vc) < (1, 2)").Error.substr(0, 31), "Expected Char, GUID, or VarChar");
  const TCompiled count = Compile(*catalog, u"(it, si) = (1, 2, 3)");
  // Only the last 45 characters are compared, the length of the expected ending, since the text
  // before it is not under test.
  EXPECT_EQ(count.Error.substr(count.Error.size() - 45), "invalid number of row value members specified");
  const TCompiled single = Compile(*catalog, u"(it, si) = 1");
  EXPECT_EQ(single.Error, "Expected row value but instead found 1");
  EXPECT_EQ(single.ErrorColumn, 12);
  // The operand that is not a row is blamed on whichever side it stands, here on the left.
  EXPECT_EQ(Compile(*catalog, u"1 = (it, si)").Error, "Expected row value but instead found 1");
  // Row values have no arithmetic; this is refused as an expression and not through a list of
  // expected types.
  EXPECT_EQ(Compile(*catalog, u"(it, si) + 1").Error.substr(0, 18), "Invalid expression");
}

// BETWEEN checks its bounds by the equality rule, not the ordering one: a Timestamp bound for da
// is refused as in da = ts, although da < ts is valid. IN checks each member against the left
// operand, so vc NOT IN ('a', it) fails at its second member.
TEST(OperatorTyping, Predicates) {
  // CONTAINS asks more than a matching type: the left side must be a column, which 'x' is not, and
  // vc20 is refused although it is a VarChar column.
  CheckTypingCases({
      {u"vc LIKE 'a%'", "4/0"},
      {u"cl NOT LIKE 'a%'", "4/0"},
      {u"it LIKE 'a%'", "Expected Char, GUID, or VarChar expression"},
      {u"vc LIKE 'a%' ESCAPE '!'", "4/0"},
      {u"vc LIKE 'a%' ESCAPE ''", "4/0"},
      {u"vc LIKE 'a%' ESCAPE 'ab'", "Invalid expression 'ab' found, only a single character allowed"},
      {u"vc LIKE 'a%' ESCAPE vc20", "Expected constant value expression"},
      {u"vc CONTAINS 'x'", "4/0"},
      {u"cl DOES NOT CONTAIN ANY 'x y'", "4/0"},
      {u"vc20 CONTAINS 'x'",
       "Invalid expression \"vc20\" found, CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column "
       "with a matching collation"},
      {u"vc CONTAINS 5", "Expected Char, GUID, or VarChar expression"},
      {u"'x' CONTAINS 'x'", "Expected column name expression"},
      {u"it BETWEEN 1 AND 2", "4/0"},
      {u"da BETWEEN DATE '2020-01-01' AND ts", "Expected Date expression"},
      {u"it NOT BETWEEN 'a' AND 2", "Expected Boolean, SmallInt"},
      {u"it IN (1, 2, fl)", "4/0"},
      {u"vc NOT IN ('a', it)", "Expected Char, GUID, or VarChar expression"},
      {u"it IN (1, NULL)", "4/0"},
      {u"it IS NULL", "4/0"},
      {u"vc IS NOT NULL", "4/0"},
  });
}

// The text of a literal is checked against its type when it is compiled. 29 February passes for
// 2020, a leap year, and fails for 2019. A malformed interval is reported with the names of its
// whole year-month or day-time family, not just the qualifier that was written.
TEST(OperatorTyping, Literals) {
  CheckTypingCases({
      {u"DATE '2020-02-29'", "10/0"},
      {u"DATE '2019-02-29'", "Expected Date expression but instead found DATE '2019-02-29'"},
      {u"TIME '25:00'", "Expected Time expression"},
      {u"TIMESTAMP '2020-01-01 10:00'", "12/0"},
      {u"TIMESTAMP 'soon'", "Expected Timestamp expression"},
      {u"INTERVAL '1-6' YEAR TO MONTH", "13/6"},
      {u"INTERVAL '1-x' YEAR TO MONTH", "Expected Interval Year, Interval Year To Month, or Interval Month"},
      {u"INTERVAL '2' DAY", "14/128"},
      {u"INTERVAL '2 x' DAY TO HOUR", "Expected Interval Day, Interval Day To Hour"},
  });
}

// A ? gets its type from what it is used with, and the tests read that type back from the query's
// parameter list.
TEST(OperatorTyping, DynamicParameters) {
  auto catalog = TTestCatalog::Standard();
  // Wraps a condition in a query, because a ? needs a query whose parameter list it can join.
  const auto where = [&](std::u16string_view Condition) {
    return Compile(*catalog, u"SELECT it FROM AllTypes WHERE " + std::u16string(Condition), TTestEntry::Query);
  };
  // Fetches a parameter from the list held by the query root. Index counts from 0 in the order of
  // the text, while the generated names count from 1: index 0 is Parameter1.
  const auto parameter = [](const TCompiled& Compiled, int32_t Index) {
    return Compiled.Root()->Argument(QueryArgLater)->Argument(Index);
  };
  const TCompiled typed = where(u"? = de4 AND vc LIKE ?");
  ASSERT_EQ(typed.Error, "");
  EXPECT_EQ(TypeOf(parameter(typed, 0)), "9/0");
  // The scale is taken over along with the type, so the parameter matches Decimal(,4) and not just
  // Decimal.
  EXPECT_EQ(parameter(typed, 0)->Scale(), 4);
  EXPECT_EQ(ToUtf8(parameter(typed, 0)->Name()), "Parameter1");
  EXPECT_EQ(parameter(typed, 0)->TokenOperator(), toINPUT);
  EXPECT_EQ(TypeOf(parameter(typed, 1)), "1/0");
  EXPECT_EQ(parameter(typed, 1)->Length(), 0);  // text parameters have no declared length
  EXPECT_EQ(ToUtf8(parameter(typed, 1)->Name()), "Parameter2");

  // Three sources of a type in one condition: the left side of IN for both members, NOT for a
  // Boolean, and the LIKE pattern for the value being matched.
  const TCompiled in = where(u"it IN (?, ?) AND NOT ? AND ? LIKE 'a'");
  ASSERT_EQ(in.Error, "");
  EXPECT_EQ(TypeOf(parameter(in, 0)), "6/0");
  EXPECT_EQ(TypeOf(parameter(in, 1)), "6/0");
  EXPECT_EQ(TypeOf(parameter(in, 2)), "4/0");
  EXPECT_EQ(TypeOf(parameter(in, 3)), "1/0");
  // The typed member 5 is enough for both the left side and the other member.
  EXPECT_EQ(where(u"? IN (5, ?)").Error, "");

  // Shared by the cases in which no neighbour offers a type. In -? = 1 the comparison does not
  // help, since the operand of the minus has to be typed first.
  const std::string cannot = "Invalid expression ? found, dynamic parameter type cannot be inferred";
  EXPECT_EQ(where(u"? = ?").Error, cannot);
  EXPECT_EQ(where(u"-? = 1").Error, cannot);
  EXPECT_EQ(where(u"? IN (?, ?)").Error, cannot);
  EXPECT_EQ(where(u"? LIKE ?").Error, cannot);
  // MOD does not lend the type of its right operand, so the ? fails the ordinary left operand rule
  // with a list of types instead of the message above.
  EXPECT_EQ(where(u"? MOD 2 = 1").Error.substr(0, 17), "Expected SmallInt");
  // Outside a query a ? has no parameter list to join.
  EXPECT_EQ(Compile(*catalog, u"it = ?").Error,
            "Invalid expression ? found, the referenced dynamic parameter does not exist");
}

}  // namespace
}  // namespace wyv
