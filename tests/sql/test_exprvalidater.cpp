// Tests of the validater core through the in-memory test catalog: the type
// rules and their names, the required type of the root, compatibility with
// row values, common result types, the Boolean rewrite, data type clauses,
// the hooks it calls, and passes nested inside other passes (a view over a
// view over a view) that give every level back its own state.
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/text/wyvlocale.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/sql/validatertestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using namespace validatertest;

// Exercises the validater at three levels: rule and name functions called directly, single
// operations inside a pass that TBound holds open, and whole expressions compiled against a
// TTestCatalog. The catalog hands out one parser and one validater that its expressions share, so
// state left behind by one compile would show in the next. Results are checked through error
// texts, through TypeOf, which gives "type/subtype", and through links between tokens. The
// counters OpenReads, ViewCompiles and OpenDatabases show whether a pass gave back what it took. A
// pass opens with Initialize and ends with Unlock or with a Validate that raises; a successful
// compile keeps its reads until the expression's Unlock.
std::string Names(std::initializer_list<int32_t> Types, std::initializer_list<int32_t> SubTypes) {
  return ToUtf8(GetTypeSetNames(MakeTypeSet(Types), MakeTypeSet(SubTypes)));
}

TEST(ExprValidater, TypeSetsHoldBitNInByteNDiv8) {
  // A set covers the codes 0 to 255, and codes outside that range are dropped without an error.
  // For the others, 9 = 1 * 8 + 1 sets 0x02 in byte 1, and 255 = 31 * 8 + 7 sets 0x80 in the last
  // byte. If 256 or -1 were not dropped, they would index a byte outside the array.
  const TWYVTypeSet set = MakeTypeSet({0, 9, 150, 255, 256, -1});
  EXPECT_EQ(set.Bits[0], 0x01);
  EXPECT_EQ(set.Bits[1], 0x02);
  EXPECT_EQ(set.Bits[18], 0x40);  // 150 = 18 * 8 + 6
  EXPECT_EQ(set.Bits[31], 0x80);
  EXPECT_TRUE(set.Contains(150));
  EXPECT_FALSE(set.Contains(256));
  EXPECT_FALSE(set.Contains(-1));
  EXPECT_FALSE(AllCodes().Contains(256));
  const TWYVTypeRule rule{MakeTypeSet({tcCharacter}), AllCodes()};
  // A rule needs both the type and the subtype to be in its sets. The type matches here and
  // AllCodes takes every subtype that a set can hold, so 300 fails on its range alone.
  EXPECT_FALSE(rule.Admits(tcCharacter, 300));
}

TEST(ExprValidater, TypeSetNamesAreJoinedInAFixedOrder) {
  EXPECT_EQ(Names({tcBoolean}, {0}), "Boolean expression");
  // A set keeps no order of insertion, so the order of the names comes from the naming function:
  // Timestamp is given first but printed second. Two names are joined by "or" without a comma,
  // three or more with commas and a final "or".
  EXPECT_EQ(Names({tcTimestamp, tcDate}, {0}), "Date or Timestamp expression");
  EXPECT_EQ(Names({tcBigInt, tcSmallInt, tcInteger}, {0}), "SmallInt, Integer, or BigInt expression");
  EXPECT_EQ(Names({}, {}), " expression");
  EXPECT_EQ(Names({tcNone, tcCharacter, tcBytes, tcLob}, {0, 130, 140, 150}),
            "NULL, Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB expression" == std::string()
                ? ""
                : "NULL, Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, or BLOB expression");
  // Subtypes name the character and interval members only.
  EXPECT_EQ(Names({tcCharacter, tcDate}, {130}), "Char or Date expression");
  // The order is not numeric either. The subtypes are bit masks, and 6 = 2 + 4, the combined
  // qualifier, is named between the two single ones.
  EXPECT_EQ(Names({tcYearMonthInterval}, {2, 4, 6}), "Interval Year, Interval Year To Month, or Interval Month expression");
  EXPECT_EQ(Names({tcDayTimeInterval}, {8, 248, 24}),
            "Interval Day To MSecond, Interval Second To MSecond, or Interval MSecond expression");
  // An interval type is named only through its qualifiers. With none that it knows, the list stays
  // empty and only the suffix with its leading space is left.
  EXPECT_EQ(Names({tcDayTimeInterval}, {0}), " expression");

  const std::vector<TWYVTokenType> variables = {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF};
  EXPECT_EQ(ToUtf8(GetTokenTypeNames(variables)),
            "array variable name, array variable element name, or variable name expression");
  // A token type without a name is skipped before the names are joined, so the two that remain get
  // a plain "or" with no comma.
  const std::vector<TWYVTokenType> columns = {ttCOLUMNREF, ttDATATYPE, ttTABLEREF};
  EXPECT_EQ(ToUtf8(GetTokenTypeNames(columns)), "column name or table name expression");
  const std::vector<TWYVTokenType> unnamed = {ttDATATYPE};
  EXPECT_EQ(ToUtf8(GetTokenTypeNames(unnamed)), " expression");
}

TEST(ExprValidater, RootMustBeCompatibleWithTheRequiredType) {
  auto catalog = TTestCatalog::Standard();
  EXPECT_EQ(Compile(*catalog, u"da", TTestEntry::Expr, tcDate).Error, "");
  EXPECT_EQ(Compile(*catalog, u"NULL", TTestEntry::Expr, tcDate).Error, "");
  // The rule has a direction: a timestamp is refused where a date is required, while a date is
  // admitted where a timestamp is required.
  EXPECT_EQ(Compile(*catalog, u"ts", TTestEntry::Expr, tcDate).Error,
            "Expected NULL or Date expression but instead found \"ts\"");
  EXPECT_EQ(Compile(*catalog, u"it", TTestEntry::Expr, tcBoolean).Error, "");
  EXPECT_EQ(Compile(*catalog, u"vc", TTestEntry::Expr, tcLob, subClob).Error, "");
  // Outside the type codes, or an interval without a qualifier, admits nothing.
  EXPECT_EQ(Compile(*catalog, u"it", TTestEntry::Expr, 15).Error, "Expected  expression but instead found \"it\"");
  // The comparison stops after 20 characters, the length of "Expected  expression" with its two
  // spaces. The empty list of names between those spaces shows that even NULL is refused here.
  EXPECT_EQ(Compile(*catalog, u"NULL", TTestEntry::Expr, tcDayTimeInterval, 0).Error.substr(0, 20),
            "Expected  expression");
}

TEST(ExprValidater, CompatibilityOfIntervalQualifiers) {
  // Asks for the rule that a reference type sets for this token, then tests the same token against
  // it. The call is static, so neither a catalog nor an open pass is needed.
  const auto admits = [](int32_t Type, int32_t SubType, int32_t RefType, int32_t RefSubType) {
    TWYVExprToken token;
    token.SetDataType(Type);
    token.SetSubType(SubType);
    return TWYVExprValidater::GetCompatibleTypeSets(token, RefType, RefSubType).Admits(token);
  };
  // Between intervals of the same family, the bits of the value must all be present in the
  // reference. 192 = 128 + 64 lies within 240 = 128 + 64 + 32 + 16 and passes, whereas 240 does
  // not fit into 128 alone. The year-month pairs below behave the same way: 4 lies within 6, but 2
  // does not lie within 4.
  EXPECT_TRUE(admits(tcDayTimeInterval, 192, tcDayTimeInterval, 240));
  EXPECT_FALSE(admits(tcDayTimeInterval, 240, tcDayTimeInterval, 128));
  EXPECT_FALSE(admits(tcDayTimeInterval, 240, tcDayTimeInterval, 64));
  // Integers and intervals mix only when the qualifier is a single bit, so that one number can
  // express the whole value. 128 and 2 accept an integer, 240 and 6 do not. The same holds in the
  // other direction below, where 16 converts to BigInt and 24 = 16 + 8 is refused.
  EXPECT_TRUE(admits(tcInteger, 0, tcDayTimeInterval, 128));
  EXPECT_FALSE(admits(tcInteger, 0, tcDayTimeInterval, 240));
  EXPECT_TRUE(admits(tcDayTimeInterval, 32, tcDayTimeInterval, 56));
  EXPECT_FALSE(admits(tcDayTimeInterval, 64, tcDayTimeInterval, 56));
  EXPECT_TRUE(admits(tcYearMonthInterval, 4, tcYearMonthInterval, 6));
  EXPECT_FALSE(admits(tcYearMonthInterval, 2, tcYearMonthInterval, 4));
  EXPECT_TRUE(admits(tcSmallInt, 0, tcYearMonthInterval, 2));
  EXPECT_FALSE(admits(tcSmallInt, 0, tcYearMonthInterval, 6));
  EXPECT_TRUE(admits(tcDayTimeInterval, 16, tcBigInt, 0));
  EXPECT_FALSE(admits(tcDayTimeInterval, 24, tcBigInt, 0));
  // A large object passes as character data only with the CLOB subtype. In the other direction, a
  // large object reference without a subtype takes bytes but no characters.
  EXPECT_TRUE(admits(tcLob, subClob, tcCharacter, 0));
  EXPECT_FALSE(admits(tcLob, subNone, tcCharacter, 0));
  EXPECT_TRUE(admits(tcBytes, subFixed, tcLob, subNone));
  EXPECT_FALSE(admits(tcCharacter, 0, tcLob, subNone));
  EXPECT_TRUE(admits(tcDate, 0, tcTimestamp, 0));
  EXPECT_FALSE(admits(tcTimestamp, 0, tcDate, 0));
  // An untyped NULL passes every row that has one; nothing passes past 14.
  const std::vector<std::pair<int32_t, int32_t>> references = {
      {1, 0}, {2, 0}, {3, 150}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0},
      {12, 0}, {13, 2}, {13, 4}, {13, 6}, {14, 8}, {14, 24}, {14, 56}, {14, 120}, {14, 248}};
  // The type pair is written into the failure message, since all the pairs share this one line.
  for (const auto& [type, subType] : references) EXPECT_TRUE(admits(tcNone, 0, type, subType)) << type << "/" << subType;
  EXPECT_FALSE(admits(tcNone, 0, 15, 0));
  // As a reference, the NULL type admits nothing, not even another NULL. Callers need a typed
  // reference.
  EXPECT_FALSE(admits(tcNone, 0, tcNone, 0));
  EXPECT_FALSE(admits(tcNone, 0, tcDayTimeInterval, 0));
}

// A validater bound to a compiled filter, for the operations that validators
// call on tokens of their own.
struct TBound {
  // Compiles first and opens a pass on the result afterwards, because the compile runs through the
  // same validater. A text that fails to compile is reported here, before the test body uses the
  // tokens.
  explicit TBound(TTestCatalog& Catalog, std::u16string_view Text, TTestEntry Entry = TTestEntry::Expr)
      : Compiled(Compile(Catalog, Text, Entry)), Validater(Catalog.Validater()) {
    EXPECT_EQ(Compiled.Error, "");
    Validater.Initialize(Compiled.Expr.get());
  }
  // The destructor body runs before the members are destroyed, so the pass is closed while the
  // expression it points to still exists.
  ~TBound() { Validater.Unlock(); }
  // The inner text of what Action raises ("" when nothing).
  template <typename F>
  std::string InnerErrorOf(F Action) {
    const TRaised raised = RaisedBy(Action);
    return raised.Code == 0 ? "" : InnerText(raised.Message);
  }
  TCompiled Compiled;
  TWYVExprValidater& Validater;
};

TEST(ExprValidater, CheckCompatibleWithRowValues) {
  auto catalog = TTestCatalog::Standard();
  // Compiling the comparison gives two typed row values of equal size, which serve below as value
  // and reference.
  TBound bound(*catalog, u"(it, vc) = (1, 'a')");
  TWYVExprToken* left = bound.Compiled.Root()->LeftToken();
  TWYVExprToken* right = bound.Compiled.Root()->RightToken();
  EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.CheckCompatible(right, left); }), "");
  // A row and a scalar never match, and the message depends on which side is the row: a row
  // reference asks for a "row value", a scalar reference asks for an "expression".
  EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.CheckCompatible(left->Argument(0), left); }),
            "Expected row value but instead found \"it\"");
  EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.CheckCompatible(left, right->Argument(0)); }),
            "Expected expression but instead found (\"it\", \"vc\")");
  // Member by member: 'a' where it stands.
  TWYVExprToken swapped;
  // Builds the row ('a', 1) on the stack from members borrowed from the compiled tree. Its first
  // member meets the integer column "it", so the check fails there and the message ends with 'a',
  // the member at fault, instead of quoting the whole row.
  swapped.SetTokenType(ttROWVALUE);
  swapped.AddArgument(right->Argument(1));
  swapped.AddArgument(right->Argument(0));
  const std::string error = bound.InnerErrorOf([&] { bound.Validater.CheckCompatible(&swapped, left); });
  EXPECT_EQ(error.substr(0, 32), "Expected NULL, SmallInt, Integer");
  EXPECT_EQ(error.substr(error.size() - 3), "'a'");
  // Leaves one member against a reference of two. A difference in size is reported as an invalid
  // expression, not as a type mismatch.
  swapped.DeleteArgument(0);
  EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.CheckCompatible(&swapped, left); }).substr(0, 18),
            "Invalid expression");
  swapped.SetNumArguments(0);  // the members belong to the compiled tree
}

TEST(ExprValidater, CommonResultTypeOfResultExpressions) {
  auto catalog = TTestCatalog::Standard();
  // One row of expressions with the type, length and scale that the validater should write to the
  // row token itself.
  struct TCase {
    const char16_t* Row;
    const char* Type;
    int32_t Length;
    int32_t Scale;
  };
  // The first two cases swap their members to show that the order does not matter: variable and
  // fixed text give 1/0 either way. NULL adds nothing to the result, so (NULL, ch, ch20) keeps the
  // fixed subtype 130 and the length 20 of its longest member. In the mixed numeric row, de4
  // supplies the scale 4 although it is not the last member.
  for (const TCase& c : std::vector<TCase>{
           {u"(vc, ch20)", "1/0", 20, 0},
           {u"(ch20, vc)", "1/0", 20, 0},
           {u"(NULL, ch, ch20)", "1/130", 20, 0},
           {u"(vc, cl)", "3/150", 0, 0},
           {u"(vb, bl)", "3/0", 0, 0},
           {u"(si, it, de4, de)", "9/0", 0, 4},
           {u"(de, fl)", "8/0", 0, 0},
           {u"(it, bi)", "7/0", 0, 0},
           {u"(id, it)", "14/128", 0, 0},
       }) {
    TBound bound(*catalog, c.Row);
    TWYVExprToken* row = bound.Compiled.Root();
    // An error would leave the row without a usable result type, so the test stops here instead of
    // reporting misleading differences in type, length and scale.
    ASSERT_EQ(bound.InnerErrorOf([&] { bound.Validater.ValidateResultExpressions(0, row); }), "") << ToUtf8(c.Row);
    EXPECT_EQ(TypeOf(row), c.Type) << ToUtf8(c.Row);
    EXPECT_EQ(row->Length(), c.Length) << ToUtf8(c.Row);
    EXPECT_EQ(row->Scale(), c.Scale) << ToUtf8(c.Row);
  }
  {
    TBound bound(*catalog, u"(it, vc)");
    EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.ValidateResultExpressions(0, bound.Compiled.Root()); })
                  .substr(0, 22),
              "Expected NULL, SmallIn");
  }
  {
    // NULL members give no type, so a row made only of them has nothing to derive a common type
    // from.
    TBound bound(*catalog, u"(NULL, NULL)");
    EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.ValidateResultExpressions(0, bound.Compiled.Root()); }),
              "Invalid expression NULL found, at least one of the result expressions must be non-NULL");
  }
  {
    // The query compiles because IS NULL asks for no type. The parameters therefore reach the call
    // below still untyped, and neither NULL nor the other parameter can supply a type.
    TBound bound(*catalog, u"SELECT it FROM AllTypes WHERE (NULL, ?, ?) IS NULL", TTestEntry::Query);
    TWYVExprToken* row = QueryCondition(bound.Compiled.Root())->Argument(0);
    EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.ValidateResultExpressions(0, row); }),
              "Invalid expression ? found, dynamic parameter type cannot be inferred");
  }
  {
    TBound bound(*catalog, u"SELECT it FROM AllTypes WHERE (NULL, ?, de4) IS NULL", TTestEntry::Query);
    TWYVExprToken* row = QueryCondition(bound.Compiled.Root())->Argument(0);
    EXPECT_EQ(bound.InnerErrorOf([&] { bound.Validater.ValidateResultExpressions(1, row); }), "");
    // The type comes from de4, which stands after the parameter. The common type must therefore be
    // known before it is written back to the parameter, together with the scale.
    EXPECT_EQ(TypeOf(row->Argument(1)), "9/0");
    EXPECT_EQ(row->Argument(1)->Scale(), 4);
  }
}

TEST(ExprValidater, ConditionsAreRewrittenAsComparisonsWithTrue) {
  auto catalog = TTestCatalog::Standard();
  // Compiles the condition as the WHERE clause of a query and returns the result, which keeps the
  // tree alive for the checks that follow.
  const auto where = [&](std::u16string_view Condition) {
    TCompiled compiled =
        Compile(*catalog, u"SELECT it FROM AllTypes WHERE " + std::u16string(Condition), TTestEntry::Query);
    EXPECT_EQ(compiled.Error, "") << ToUtf8(Condition);
    return compiled;
  };
  const auto text = [](TCompiled& Compiled) {
    return ToUtf8(Compiled.Expr->Build(QueryCondition(Compiled.Root()), false, false, false));
  };
  // Only a bare value used as a condition is rewritten. The comparison it > 0 already yields a
  // Boolean and stays as it is.
  TCompiled both = where(u"bo AND it > 0");
  EXPECT_EQ(text(both), "\"bo\" = TRUE AND \"it\" > 0");
  // The bare integer column becomes it = TRUE, and the NOT then turns = into <>, which leaves no
  // NOT in the text.
  TCompiled integer = where(u"NOT it OR bo = bo");
  // NOT is pushed down into the comparison.
  EXPECT_EQ(text(integer), "\"it\" <> TRUE OR \"bo\" = \"bo\"");
  // The members of a row are values being compared, not conditions, so "bo" is left alone inside
  // it.
  TCompiled rows = where(u"(bo, it) = (TRUE, 1)");
  EXPECT_EQ(text(rows), "(\"bo\", \"it\") = (TRUE, 1)");
  // A bare integer column is accepted as a condition, but integer arithmetic is not.
  EXPECT_EQ(Compile(*catalog, u"SELECT it FROM AllTypes WHERE it + 1", TTestEntry::Query).Error,
            "Expected Boolean expression but instead found \"it\" + 1");

  // A scalar subquery: the copy takes over its clauses.
  TCompiled query = where(u"(SELECT bo FROM AllTypes)");
  // The token that held the subquery becomes the comparison itself, so references to it from above
  // stay valid, and the query moves into a new left operand. The links to the upper token must
  // follow the move: the copy points to the condition, and the select list points to the copy.
  TWYVExprToken* condition = QueryCondition(query.Root());
  ASSERT_EQ(condition->TokenType(), ttBINARY);
  EXPECT_EQ(condition->TokenOperator(), toEQ);
  TWYVExprToken* copy = condition->LeftToken();
  ASSERT_EQ(copy->TokenType(), ttQUERY);
  EXPECT_EQ(copy->UpperToken(), condition);
  ASSERT_NE(copy->Argument(QueryArgSelectList), nullptr);
  EXPECT_EQ(copy->Argument(QueryArgSelectList)->UpperToken(), copy);
  // The clauses were moved, not shared. Left in both tokens, they would have two owners.
  EXPECT_EQ(condition->NumArguments(), 0);
  EXPECT_EQ(TypeOf(condition), "4/0");

  // A Boolean filter rewrites its root in place.
  TTestCatalogExpr filter(*catalog, TTestEntry::Expr, Options);
  filter.SetFilterTable(u"AllTypes");
  filter.SetRequiredType(tcBoolean, 0);
  filter.SetTransformBooleans(true);
  filter.SetExpression(u"bo");
  filter.Compile();
  // The comparison takes the place of the root, so building the whole filter shows the rewritten
  // text.
  EXPECT_EQ(ToUtf8(filter.Build(nullptr, false, false, false)), "\"bo\" = TRUE");
}

TEST(ExprValidater, DataTypeClauses) {
  auto catalog = TTestCatalog::Standard();
  int32_t caseInsensitive = 0;
  // The collation's ID is looked up by name, so that the expected values below do not depend on
  // how the IDs are numbered.
  ASSERT_TRUE(SystemLocaleList().ConvertCollationNameToID(u"UNI_CI", csUnicode, caseInsensitive));
  struct TCase {
    const char16_t* Text;
    const char* Error;
    int32_t Length;
    int32_t Scale;
    int32_t Collation;
  };
  // An omitted length becomes 1 for CHAR, and GUID gets its fixed text length. DECIMAL(10, 3)
  // reports its scale but leaves the length at 0. A collation is accepted on CLOB as well as on
  // VARCHAR.
  for (const TCase& c : std::vector<TCase>{
           {u"VARCHAR(20)", "", 20, 0, 0},
           {u"CHAR", "", 1, 0, 0},
           {u"VARCHAR(20) COLLATE UNI_CI", "", 20, 0, caseInsensitive},
           {u"VARCHAR(0)", "Invalid expression 0 found, an invalid length was specified", 0, 0, 0},
           {u"VARCHAR('a')", "Expected SmallInt, Integer, or BigInt expression but instead found 'a'", 0, 0, 0},
           {u"VARCHAR(5) COLLATE XYZ", "The collation XYZ does not exist", 0, 0, 0},
           {u"GUID", "", GuidTextLength, 0, 0},
           {u"VARBYTE(9)", "", 9, 0, 0},
           {u"DECIMAL(10, 3)", "", 0, 3, 0},
           {u"CLOB COLLATE UNI_CI", "", 0, 0, caseInsensitive},
           {u"INTEGER", "", 0, 0, 0},
       }) {
    TTestCatalogExpr expr(*catalog, TTestEntry::Expr, Options);
    expr.SetExpression(c.Text);
    TWYVExprParser& parser = catalog->Parser();
    parser.Initialize(&expr);
    TWYVTokenTreeOwner type(parser.NewToken(ttDATATYPE, toNONE));
    // Parsing must succeed even for the faulty clauses. A zero length, a text as length and an
    // unknown collation are all left for the validater to find.
    ASSERT_NO_THROW(parser.ParseDataType(type.get(), false, false)) << ToUtf8(c.Text);
    TWYVExprValidater& validater = catalog->Validater();
    validater.Initialize(&expr);
    std::string error;
    try {
      validater.ValidateDataTypeDeclaration(type.get());
    } catch (const EWYVException& Error) {
      error = InnerText(Error.ErrorMsg());
    }
    // ValidateDataTypeDeclaration works inside a pass that the caller opened, so the caller closes
    // it whether or not an error was raised. The exception is caught above so that this line is
    // reached in both cases.
    validater.Unlock();
    EXPECT_EQ(error, c.Error) << ToUtf8(c.Text);
    if (error.empty()) {
      EXPECT_EQ(type->Length(), c.Length) << ToUtf8(c.Text);
      EXPECT_EQ(type->Scale(), c.Scale) << ToUtf8(c.Text);
      EXPECT_EQ(type->Collation(), c.Collation) << ToUtf8(c.Text);
    }
  }
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, Options);
  expr.SetExpression(u"x");
  TWYVExprToken unknown;
  unknown.SetTokenType(ttDATATYPE);
  // The token is built by hand with a code beyond the known types, which end at 14. It must raise
  // instead of passing without a length or scale.
  unknown.SetDataType(15);
  catalog->Validater().Initialize(&expr);
  EXPECT_THROW(catalog->Validater().ValidateDataTypeDeclaration(&unknown), EWYVException);
  catalog->Validater().Unlock();
}

TEST(ExprValidater, HooksBindRecordAndBalanceReads) {
  auto catalog = TTestCatalog::Standard();
  TCompiled query = Compile(*catalog,
                            u"SELECT o.id, it, Twice(it) FROM Orders o, AllTypes WHERE o.cust CONTAINS 'x' AND "
                            u"AllTypes.vc = 'a'",
                            TTestEntry::Query);
  ASSERT_EQ(query.Error, "");
  EXPECT_EQ(catalog->OpenReads, 3);  // both tables and the function, held until Unlock
  // Tables are recorded under their real names, not under the alias "o". Columns are recorded once
  // per use, the select list before the WHERE clause, which is why "it" appears twice in the next
  // check.
  EXPECT_EQ((query.Expr->TablesReferenced), (std::vector<std::u16string>{u"Orders", u"AllTypes"}));
  EXPECT_EQ(query.Expr->ColumnsReferenced, (std::vector<std::u16string>{u"id", u"it", u"it", u"cust", u"vc"}));
  EXPECT_EQ(query.Expr->FunctionsReferenced, (std::vector<std::u16string>{u"Twice"}));
  TWYVExprToken* select = query.Root()->Argument(QueryArgSelectList);
  EXPECT_EQ(TypeOf(select->Argument(0)), "6/0");
  // A bound column points to the entry of the FROM list that supplies it. Here the alias "o" leads
  // to entry 0.
  EXPECT_EQ(select->Argument(0)->Argument(0)->SourceToken(), query.Root()->Argument(QueryArgFrom)->Argument(0));
  // Both tables have "it": the first one of the FROM list that has it binds.
  EXPECT_EQ(select->Argument(1)->Argument(0)->SourceToken(), query.Root()->Argument(QueryArgFrom)->Argument(0));
  // Unlocking the expression, not the validater, is what returns the reads of a finished compile.
  query.Expr->Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
  EXPECT_EQ(catalog->Validater().Expr(), nullptr);

  EXPECT_EQ(Compile(*catalog, u"SELECT id FROM Other.Remote", TTestEntry::Query).Error, "");
  EXPECT_EQ(catalog->OpenReads, 1);
  // The successful compile above was never unlocked, so its read still counts. The reset gives the
  // failing compiles below a start from zero.
  catalog->OpenReads = 0;
  const TCompiled table = Compile(*catalog, u"SELECT id FROM Orders, Nope", TTestEntry::Query);
  EXPECT_EQ(table.Error, "The table Nope does not exist");
  // Columns count from 1, and the position is that of the unknown table: "SELECT id FROM Orders, "
  // takes 23 characters, so Nope starts at 24.
  EXPECT_EQ(table.ErrorColumn, 24);
  EXPECT_EQ(catalog->OpenReads, 0);  // the failed compile released what it read
  EXPECT_EQ(Compile(*catalog, u"SELECT nope FROM Orders", TTestEntry::Query).Error, "The column nope does not exist");
  EXPECT_EQ(Compile(*catalog, u"SELECT x.id FROM Orders", TTestEntry::Query).Error,
            "Expected column name expression but instead found \"x\".\"id\"");
  EXPECT_EQ(Compile(*catalog, u"Orders.id").Error, "Expected column name expression but instead found \"Orders\".\"id\"");
  EXPECT_EQ(catalog->OpenReads, 0);
  // None of the failed compiles may leave a pass open. A leftover level would make the next
  // compile look nested.
  EXPECT_EQ(catalog->Validater().NestingDepth(), 0);

  // A column outside any query and without a filter table names nothing.
  EXPECT_EQ(CompileWithoutTable(*catalog, u"x + 1").Error,
            "Expected array variable name, array variable element name, or variable name expression but instead "
            "found \"x\"");
}

TEST(ExprValidater, TriggerRowColumns) {
  auto catalog = TTestCatalog::Standard();
  TTestCatalogExpr trigger(*catalog, TTestEntry::Expr, Options);
  // The trigger table supplies the columns behind NewRow and OldRow, so they resolve without a
  // FROM list.
  trigger.SetTriggerTable(u"Orders");
  trigger.SetExpression(u"NewRow.amount > OldRow.amount + 1");
  ASSERT_NO_THROW(trigger.Compile());
  TWYVExprToken* left = trigger.Tokens()->LeftToken();
  EXPECT_EQ(left->TokenType(), ttROWCOLUMNREF);
  EXPECT_EQ(TypeOf(left), "9/0");
  // A trigger column has a source token too, one named after the row it comes from.
  ASSERT_NE(left->SourceToken(), nullptr);
  EXPECT_EQ(ToUtf8(left->SourceToken()->Name()), "NewRow");
  EXPECT_EQ(TypeOf(trigger.Tokens()->RightToken()), "9/0");
  TTestCatalogExpr missing(*catalog, TTestEntry::Expr, Options);
  missing.SetTriggerTable(u"Orders");
  missing.SetExpression(u"OldRow.nope = 1");
  EXPECT_THROW(missing.Compile(), EWYVException);
}

// Three views, each over the next, each with parameters of its own; the
// view definitions are compiled inside the outer compile when it reaches them.
std::unique_ptr<TTestCatalog> ViewCatalog() {
  // Adding a view only stores its text and columns. VBad is accepted here although V2 offers no
  // column "vc", and it fails only when an expression that uses it is compiled.
  auto catalog = TTestCatalog::Standard();
  catalog->AddView(u"Main", u"V3", u"SELECT it FROM AllTypes WHERE it = ?", {{u"it", tcInteger}});
  catalog->AddView(u"Main", u"V2", u"SELECT it FROM V3 WHERE it > ? AND it < ?", {{u"it", tcInteger}});
  catalog->AddView(u"Main", u"V1", u"SELECT it FROM V2 WHERE it = ?", {{u"it", tcInteger}});
  catalog->AddView(u"Main", u"VBad", u"SELECT it FROM V2 WHERE vc = 1", {{u"it", tcInteger}});
  return catalog;
}

// Lists the parameters that the query gathered in its QueryArgLater argument, as
// "name:type/subtype" in the order they were numbered. The query must have that argument.
std::vector<std::string> TypedParameterNames(const TWYVExprToken* Query) {
  std::vector<std::string> names;
  for (const TWYVExprToken* parameter : Query->Argument(QueryArgLater)->ArgumentTokens())
    names.push_back(ToUtf8(parameter->Name()) + ":" + TypeOf(parameter));
  return names;
}

TEST(ExprValidater, NestedCompilesGiveEachLevelItsOwnState) {
  auto catalog = ViewCatalog();
  TTestCatalogExpr outer(*catalog, TTestEntry::Query, Options);
  outer.SetTypeName(u"outer query");
  // The view sits between the two parameters. If the nested passes, which number their own
  // parameters from 1, left their counter behind, vc = ? would not become Parameter2. Its type
  // also has to come from vc, not from a column of a view.
  outer.SetExpression(u"SELECT it FROM AllTypes WHERE de = ? AND it IN (SELECT it FROM V1) AND vc = ?");
  ASSERT_NO_THROW(outer.Compile());
  EXPECT_EQ(catalog->ViewCompiles, 3);
  // The outer numbering went on after the nested passes.
  EXPECT_EQ(TypedParameterNames(outer.Tokens()), (std::vector<std::string>{"Parameter1:9/0", "Parameter2:1/0"}));
  // Each expression keeps the views it compiled itself, so the chain is followed one level at a
  // time and no level lists the views of a deeper one.
  ASSERT_EQ(outer.Views().size(), 1u);
  const TTestCatalogExpr& v1 = *outer.Views()[0];
  EXPECT_EQ(TypedParameterNames(v1.Tokens()), (std::vector<std::string>{"Parameter1:6/0"}));
  ASSERT_EQ(v1.Views().size(), 1u);
  const TTestCatalogExpr& v2 = *v1.Views()[0];
  EXPECT_EQ(TypedParameterNames(v2.Tokens()), (std::vector<std::string>{"Parameter1:6/0", "Parameter2:6/0"}));
  ASSERT_EQ(v2.Views().size(), 1u);
  EXPECT_EQ(TypedParameterNames(v2.Views()[0]->Tokens()), (std::vector<std::string>{"Parameter1:6/0"}));
  EXPECT_EQ(catalog->Validater().Expr(), nullptr);
  EXPECT_EQ(catalog->Validater().NestingDepth(), 0);
  EXPECT_EQ(catalog->OpenReads, 2);  // the outer query's own reads
  outer.Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
}

TEST(ExprValidater, NestedCompilesKeepTheOuterExpressionAndRequiredType) {
  auto catalog = ViewCatalog();
  // An error after three nested levels is the outer expression's.
  TTestCatalogExpr outer(*catalog, TTestEntry::Query, Options);
  outer.SetTypeName(u"outer query");
  // The faulty comparison comes after the view, so it is validated once the nested passes have
  // returned. The text up to "bo = " takes 65 characters, which puts 'x' at column 66. A lost
  // outer expression would show as a wrong name or position in the message.
  outer.SetExpression(u"SELECT it FROM AllTypes WHERE it IN (SELECT it FROM V1) AND bo = 'x'");
  const TRaised Error = RaisedBy([&] { outer.Compile(); });
  EXPECT_NE(Error.Code, 0);
  EXPECT_EQ(ToUtf8(Error.Message),
            "An error was found in the outer query at line 1 and column 66 (Expected Boolean, SmallInt, Integer, "
            "or BigInt expression but instead found 'x')");
  EXPECT_EQ(catalog->OpenReads, 0);

  // The filter's required type survives the compiles its column starts.
  TTestCatalogExpr filter(*catalog, TTestEntry::Expr, Options);
  filter.SetFilterTable(u"V1");
  // The integer result must be refused. If a nested pass left its own required type behind, this
  // filter could compile without an error.
  filter.SetRequiredType(tcDate, 0);
  filter.SetExpression(u"it + 1");
  EXPECT_THROW(filter.Compile(), EWYVException);
  // Three compiles came from the outer query and three from this filter: the views are compiled
  // again for each expression that reaches them.
  EXPECT_EQ(catalog->ViewCompiles, 6);
  // Uses the same filter again, which also shows that a failed compile leaves the expression ready
  // for another one.
  filter.SetRequiredType(tcBigInt, 0);
  EXPECT_NO_THROW(filter.Compile());

  // A view that fails ends the outer compile with the view's error.
  TTestCatalogExpr bad(*catalog, TTestEntry::Query, Options);
  bad.SetExpression(u"SELECT it FROM VBad");
  const TRaised viewError = RaisedBy([&] { bad.Compile(); });
  EXPECT_NE(viewError.Code, 0);
  // The first 35 characters end with the view's name, enough to show that the error names the view
  // and not the outer query.
  EXPECT_EQ(ToUtf8(viewError.Message).substr(0, 35), "An error was found in the view VBad");
  EXPECT_EQ(catalog->Validater().Expr(), nullptr);
  EXPECT_EQ(catalog->Validater().NestingDepth(), 0);
  EXPECT_EQ(catalog->OpenReads, 0);
}

TEST(ExprValidater, PassesRestoreTheInterruptedStateAlsoWhenTheyRaise) {
  auto catalog = TTestCatalog::Standard();
  TWYVExprValidater& validater = catalog->Validater();
  TTestCatalogExpr first(*catalog, TTestEntry::Expr, Options);
  TTestCatalogExpr second(*catalog, TTestEntry::Expr, Options);
  second.SetFilterTable(u"AllTypes");
  second.SetExpression(u"bo AND it");
  TWYVTokenTreeOwner tree;
  {
    // Parses only. The tree is needed before the passes open, so that Validate can run on it
    // directly without a full compile.
    catalog->Parser().Initialize(&second);
    tree.reset(catalog->Parser().ParseExpr(Options));
  }
  validater.Initialize(&first);
  // These three settings differ from what a new pass starts with, so a state that was not restored
  // cannot pass for a restored one.
  validater.SetRequiredDataType(tcDate);
  validater.SetParamOperator(toOUTPUT);
  validater.SetTransformBooleans(true);
  // Initializing while a pass is open nests: the state of the first pass is put aside and the new
  // one starts from defaults.
  validater.Initialize(&second);
  EXPECT_EQ(validater.ParamOperator(), toINPUT);
  EXPECT_FALSE(validater.TransformBooleans());
  EXPECT_EQ(validater.LastExpr(), &first);
  second.SetTokens(tree.get());  // a copy, taken as parsed
  // The inner pass gets values of its own, so the checks after the error can tell whether the
  // outer ones really came back.
  validater.SetRequiredDataType(0);
  validater.SetParamOperator(toINPUTOUTPUT);
  EXPECT_THROW(validater.Validate(), EWYVException);  // bo AND it: it is no Boolean
  // Validate closed its own pass when it raised, so no Unlock belongs to the second expression. An
  // extra one here would end the first pass as well.
  EXPECT_EQ(validater.Expr(), &first);
  EXPECT_EQ(validater.NestingDepth(), 1);
  EXPECT_EQ(validater.RequiredDataType(), tcDate);
  EXPECT_EQ(validater.ParamOperator(), toOUTPUT);
  EXPECT_TRUE(validater.TransformBooleans());
  validater.Unlock();
  EXPECT_EQ(validater.Expr(), nullptr);
  EXPECT_EQ(validater.NestingDepth(), 0);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

using namespace validatertest;

TEST(TestCatalog, DatabaseSwitchesAndRoutineParameters) {
  auto catalog = TTestCatalog::Standard();
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, Options);
  TWYVExprToken other;
  other.SetName(u"Other");
  // Entering makes the named database current and marks the token as open, and that mark lets the
  // matching leave know there is something to undo.
  expr.EnterDatabase(&other);
  EXPECT_TRUE(other.DatabaseOpen());
  EXPECT_EQ(catalog->OpenDatabases, 1);
  EXPECT_EQ(ToUtf8(catalog->CurrentDatabase()), "Other");
  EXPECT_NE(catalog->FindTable(u"", u"", u"Remote"), nullptr);
  expr.LeaveDatabase(&other);
  // The second call finds the token no longer open and does nothing. Otherwise the count would
  // drop to -1.
  expr.LeaveDatabase(&other);  // undoes exactly once
  EXPECT_FALSE(other.DatabaseOpen());
  EXPECT_EQ(catalog->OpenDatabases, 0);
  EXPECT_EQ(ToUtf8(catalog->CurrentDatabase()), "Main");
  TWYVExprToken missing;
  missing.SetName(u"Nowhere");
  // A failed switch must not count as open, since no leave will follow it.
  EXPECT_THROW(expr.EnterDatabase(&missing), EWYVException);
  EXPECT_EQ(catalog->OpenDatabases, 0);

  // The caller owns the returned token, which describes the parameter by type and length.
  const std::unique_ptr<TWYVExprToken> first = expr.GetProcedureParam(u"touch", 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TypeOf(first.get()), "1/0");
  EXPECT_EQ(first->Length(), 30);
  EXPECT_NE(expr.GetFunctionParam(u"Twice", 0), nullptr);
  // Twice has a single parameter. An index past the end and an unknown routine both give null
  // instead of an error, so callers must test the result.
  EXPECT_EQ(expr.GetFunctionParam(u"Twice", 1), nullptr);
  EXPECT_EQ(expr.GetFunctionParam(u"Nope", 0), nullptr);
}

}  // namespace
}  // namespace wyv
