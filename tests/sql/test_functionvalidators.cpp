// The validators of built-in and user-defined function calls, as texts
// compiled over the in-memory test catalog (a filter of AllTypes, or a
// query when the text is one): admitted and refused argument types, "?"
// typing, result types and lengths, CAST sources and formats.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/sql/validatertestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using validatertest::Compile;
using validatertest::InnerText;
using validatertest::TCompiled;
using validatertest::TTestCatalog;
using validatertest::TTestCatalogExpr;
using validatertest::TTestEntry;

// The first token of Type in the tree (pre-order), nil when none.
const TWYVExprToken* FirstOfType(const TWYVExprToken* Root, TWYVTokenType Type) {
  // Children go on in reverse, arguments last to first, then the right side, then the left, so the
  // left side is popped first. An outer token is met before those below it: in Twice(Twice(1)) the
  // outer call is found.
  std::vector<const TWYVExprToken*> stack{Root};
  while (!stack.empty()) {
    const TWYVExprToken* token = stack.back();
    stack.pop_back();
    // Absent sides and empty argument places are pushed as they come and dropped here, which also
    // lets a null Root end in a null result.
    if (token == nullptr) continue;
    if (token->TokenType() == Type) return token;
    for (int32_t i = token->NumArguments() - 1; i >= 0; --i) stack.push_back(token->Argument(i));
    stack.push_back(token->RightToken());
    stack.push_back(token->LeftToken());
  }
  return nullptr;
}

// A length is printed for characters and bytes even when it is 0, so an untyped-length text reads
// "1/0 0", while a zero scale or collation is left out. Other types show no length: a LIST result
// is just "3/150".
std::string Describe(const TWYVExprToken* Token) {
  std::string text = std::to_string(Token->DataType()) + "/" + std::to_string(Token->SubType());
  if (Token->DataType() == tcCharacter || Token->DataType() == tcBytes) text += " " + std::to_string(Token->Length());
  if (Token->Scale() != 0) text += " scale " + std::to_string(Token->Scale());
  if (Token->Collation() != 0) text += " collated";
  return text;
}

// The call's type ("type/subtype", the length of text, "scale n" and
// "collated" when set, then "? ..." for the first "?"), or the error.
std::string FunctionOutcome(TTestCatalog& Catalog, std::u16string_view Text) {
  // Exactly upper-case SELECT at the start makes the text a query; anything else is compiled as a
  // filter expression. Cases with an accepted "?" are written as queries, since as a filter SIN(?)
  // is refused for having no such parameter.
  const bool query = Text.substr(0, 6) == u"SELECT";
  TCompiled compiled = Compile(Catalog, Text, query ? TTestEntry::Query : TTestEntry::Expr);
  if (!compiled.Error.empty()) return compiled.Error;
  // The outermost or leftmost call is the one described, so Text must keep at least one function
  // token after compiling. CAST, CASE, EXTRACT and ABORTED count as such tokens too.
  const TWYVExprToken* call = FirstOfType(compiled.Root(), ttFUNCREF);
  std::string text = Describe(call);
  if (const TWYVExprToken* parameter = FirstOfType(compiled.Root(), ttDYNPARAMREF)) text += " ? " + Describe(parameter);
  // Reads that user-defined calls opened stay open until Unlock, so it has to come before the
  // count below. The type text is already copied into a string by then.
  compiled.Expr->Unlock();
  // A read left open marks the running test as failed without stopping it, and the outcome is
  // still returned for its own comparison.
  EXPECT_EQ(Catalog.OpenReads, 0);
  return text;
}

// Outcome is compared whole, so it holds either the complete type text or the complete error
// message.
struct FunctionCase {
  const char16_t* Text;
  const char* Outcome;
};

// One catalog serves all rows of a list, so reads left open by one row would also show up in the
// rows after it. A failing row prints its own text and the rest still run.
void CheckFunctionCases(std::initializer_list<FunctionCase> Cases) {
  auto catalog = TTestCatalog::Standard();
  for (const FunctionCase& c : Cases) EXPECT_EQ(FunctionOutcome(*catalog, c.Text), c.Outcome) << ToUtf8(c.Text);
}

constexpr char SNumeric[] = "SmallInt, Integer, BigInt, Float, or Decimal expression";

// Found is written as the message shows it: a column in double quotes, a string in single quotes,
// a number bare. An empty Found is of use only when the comparison stops before the end of the
// message.
std::string Refused(const char* Expected, const char* Found) {
  return std::string("Expected ") + Expected + " but instead found " + Found;
}

// Results either follow the argument or are fixed by the function. ABS keeps 5/0 and even the
// interval 13/6, SIGN gives 6/0 for a Float, and SQRT gives 8/0 for an Integer. ROUND(de, 1) keeps
// the column's scale of 2 rather than taking 1 from the second argument. A "?" gets the type its
// place calls for: 8/0 as the number to round, 6/0 as the number of digits.
TEST(FunctionValidators, NumericFunctions) {
  CheckFunctionCases({
      {u"ABS(si)", "5/0"},
      {u"ABS(iym)", "13/6"},
      {u"SELECT it FROM AllTypes WHERE ABS(?) IS NULL", "8/0 ? 8/0"},
      {u"SQRT(it)", "8/0"},
      {u"SIN(?)", "Invalid expression ? found, the referenced dynamic parameter does not exist"},
      {u"POWER(it, 2)", "8/0"},
      {u"SELECT it FROM AllTypes WHERE ATAN2(1, ?) IS NULL", "8/0 ? 8/0"},
      // CEILING and FLOOR are BigInt: 3e9 does not fit an Integer.
      {u"CEILING(3e9)", "7/0"},
      {u"FLOOR(de)", "7/0"},
      {u"SIGN(fl)", "6/0"},
      {u"ROUND(de, 1)", "9/0 scale 2"},
      {u"TRUNCATE(fl, 1)", "8/0"},
      {u"SELECT it FROM AllTypes WHERE ROUND(?, 2) IS NULL", "8/0 ? 8/0"},
      {u"SELECT it FROM AllTypes WHERE ROUND(fl, ?) IS NULL", "8/0 ? 6/0"},
      {u"PI()", "8/0"},
      {u"RAND()", "8/0"},
      {u"RAND(si)", "5/0"},
  });
  auto catalog = TTestCatalog::Standard();
  // ABS has a longer list than the other numeric functions because it also takes intervals; the
  // next check shows SQRT with the short one.
  EXPECT_EQ(FunctionOutcome(*catalog, u"ABS(vc)"),
            Refused("SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, Interval Month, "
                    "Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, Interval Day "
                    "To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour To "
                    "MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, Interval "
                    "Second, Interval Second To MSecond, or Interval MSecond expression",
                    "\"vc\""));
  EXPECT_EQ(FunctionOutcome(*catalog, u"SQRT(vc)"), Refused(SNumeric, "\"vc\""));
  EXPECT_EQ(FunctionOutcome(*catalog, u"ROUND(de, fl)"), Refused("SmallInt, Integer, or BigInt expression", "\"fl\""));
  EXPECT_EQ(FunctionOutcome(*catalog, u"RAND(fl)"), Refused("SmallInt, Integer, or BigInt expression", "\"fl\""));
}

// SUM moves up a type to make room, 5/0 to 6/0 and 6/0 to 7/0, but BigInt has nowhere to go and
// stays 7/0. AVG keeps the type of its argument, and unlike STDDEV it takes a date. MIN and MAX
// keep type and length, while LIST turns a VarChar into a CLOB, 3/150.
TEST(FunctionValidators, Aggregates) {
  CheckFunctionCases({
      {u"SELECT SUM(si) FROM AllTypes", "6/0"},
      {u"SELECT SUM(it) FROM AllTypes", "7/0"},
      {u"SELECT SUM(bi) FROM AllTypes", "7/0"},
      {u"SELECT SUM(de) FROM AllTypes", "9/0 scale 2"},
      {u"SELECT SUM(ih) FROM AllTypes", "14/64"},
      {u"SELECT AVG(da) FROM AllTypes", "10/0"},
      {u"SELECT AVG(si) FROM AllTypes", "5/0"},
      {u"SELECT STDDEV(it) FROM AllTypes", "8/0"},
      {u"SELECT COUNT(*) FROM AllTypes", "6/0"},
      {u"SELECT COUNT(DISTINCT vc) FROM AllTypes", "6/0"},
      {u"SELECT MIN(vc) FROM AllTypes", "1/0 10"},
      {u"SELECT MAX(ts) FROM AllTypes", "12/0"},
      {u"SELECT MAX(bl) FROM AllTypes", "Invalid expression \"bl\" found, BLOB expressions not allowed"},
      {u"SELECT LIST(vc) FROM AllTypes", "3/150"},
      {u"SELECT LIST(vc20 USING ';') FROM AllTypes", "3/150 collated"},
  });
  auto catalog = TTestCatalog::Standard();
  // Sixty characters end right after the first "Interval" in the list, so the numeric types and
  // the start of the intervals are compared and the rest of the message is not.
  EXPECT_EQ(FunctionOutcome(*catalog, u"SELECT SUM(vc) FROM AllTypes").substr(0, 60),
            Refused("SmallInt, Integer, BigInt, Float, Decimal, Interval Year", "").substr(0, 60));
  EXPECT_EQ(FunctionOutcome(*catalog, u"SELECT STDDEV(da) FROM AllTypes"), Refused(SNumeric, "\"da\""));
  EXPECT_EQ(FunctionOutcome(*catalog, u"SELECT LIST(it) FROM AllTypes"), Refused("Char, GUID, or VarChar expression", "\"it\""));
  EXPECT_EQ(FunctionOutcome(*catalog, u"SELECT LIST(vc, 1) FROM AllTypes"), Refused("Char, GUID, or VarChar expression", "1"));
  // A "?" that the function does not type stays untyped and fails its rule.
  EXPECT_EQ(FunctionOutcome(*catalog, u"SELECT it FROM AllTypes GROUP BY it HAVING SUM(?) IS NULL").substr(0, 9), "Expected ");
  // COUNT neither types its argument nor refuses it for lacking a type, so the call compiles and
  // the parameter is still 0/0.
  EXPECT_EQ(FunctionOutcome(*catalog, u"SELECT it FROM AllTypes GROUP BY it HAVING COUNT(?) IS NULL"), "6/0 ? 0/0");
}

// Lengths are worked out from the arguments. REPEAT('ab', 3) is 2 * 3 = 6 and CONCAT(vc, ch) is 10
// + 5 = 15. Negative counts give 0, and sizes too large are held at 2147483647, the top of a
// 32-bit integer. SUBSTRING(ch, 2) without a count keeps the full 5, not 4. An untyped-length "?"
// adds 0, so CONCAT(?, vc) is 10. UPPER keeps subtype 130, while LEFT and SUBSTRING return subtype
// 0.
TEST(FunctionValidators, StringFunctionsAndTheirLengths) {
  CheckFunctionCases({
      {u"UPPER(ch)", "1/130 5"},
      {u"SELECT it FROM AllTypes WHERE UPPER(?) IS NULL", "1/0 0 ? 1/0 0"},
      {u"LOWER(cl)", "3/150"},
      // LEFT, RIGHT: a VarChar of the constant length, else the text's.
      {u"LEFT(ch20, 5)", "1/0 5"},
      {u"LEFT(gc, 3)", "1/0 3"},
      {u"RIGHT(vc, it)", "1/0 10"},
      {u"LEFT(vc, -5)", "1/0 0"},
      {u"SELECT it FROM AllTypes WHERE LEFT(vc, ?) IS NULL", "1/0 10 ? 6/0"},
      {u"REPEAT('ab', 3)", "1/0 6"},
      {u"REPEAT(vc, -1)", "1/0 0"},
      {u"REPEAT(big, 2)", "1/0 2147483647"},
      {u"SUBSTRING(vc FROM 2 FOR 3)", "1/0 3"},
      {u"SUBSTRING(ch, 2)", "1/0 5"},
      {u"SUBSTRING(vc, 1, -3)", "1/0 0"},
      {u"SELECT it FROM AllTypes WHERE SUBSTRING(?, 1) IS NULL", "1/0 0 ? 1/0 0"},
      {u"TRIM(BOTH 'x' FROM ch)", "1/0 5"},
      {u"TRIM(LEADING ch20 FROM gc)", "1/0 38"},
      {u"REPLACE('a', 'b', ch20)", "1/0 20"},
      {u"CONCAT(vc, ch)", "1/0 15"},
      {u"CONCAT(vc20, ch20)", "1/0 40"},
      {u"CONCAT(big, big)", "1/0 2147483647"},
      {u"SELECT it FROM AllTypes WHERE CONCAT(?, vc) IS NULL", "1/0 10 ? 1/0 0"},
      {u"POS('a', vc)", "6/0"},
      {u"OCCURS('a' IN cl)", "6/0"},
      {u"LENGTH(cl)", "6/0"},
      {u"LENGTH(bl)", "6/0"},
      {u"LASTIDENTITY('Orders', 'id')", "6/0"},
      {u"QUOTEDSTR(ch, '''')", "1/0 5"},
      {u"SELECT it FROM AllTypes WHERE QUOTEDSTR(vc, ?) IS NULL", "1/0 10 ? 1/0 0"},
      {u"QUOTEDSTR(vc, 'ab')", "Invalid expression 'ab' found, only a single character allowed"},
  });
  auto catalog = TTestCatalog::Standard();
  const std::string text = "Char, GUID, or VarChar expression";
  EXPECT_EQ(FunctionOutcome(*catalog, u"UPPER(it)"), Refused(text.c_str(), "\"it\""));
  EXPECT_EQ(FunctionOutcome(*catalog, u"LEFT(vc, 'a')"), Refused("SmallInt, Integer, or BigInt expression", "'a'"));
  EXPECT_EQ(FunctionOutcome(*catalog, u"CONCAT(vc, vb)"), Refused(text.c_str(), "\"vb\""));
  // LENGTH admits CLOB and BLOB besides the plain text types, so its refusal names a longer list
  // than that of UPPER or CONCAT.
  EXPECT_EQ(FunctionOutcome(*catalog, u"LENGTH(it)"), Refused("Char, GUID, VarChar, CLOB, or BLOB expression", "\"it\""));
  // The quote character has to be known when the call is compiled, so a column is refused even
  // though its type is text; a "?" is admitted above.
  EXPECT_EQ(FunctionOutcome(*catalog, u"QUOTEDSTR(vc, vc)"), Refused("constant value expression", "\"vc\""));
}

// The source must itself hold the field asked for; nothing is converted between units. MONTH is
// taken from a month interval but not from a year one, and HOUR from a timestamp but not from a
// date. A "?" source becomes a timestamp, 12/0.
TEST(FunctionValidators, ExtractNeedsTheField) {
  CheckFunctionCases({
      {u"EXTRACT(HOUR FROM idh)", "6/0"},
      {u"EXTRACT(HOUR FROM ts)", "6/0"},
      {u"EXTRACT(YEAR FROM iym)", "6/0"},
      {u"EXTRACT(MONTH FROM imo)", "6/0"},
      {u"EXTRACT(DAY FROM da)", "6/0"},
      {u"EXTRACT(MSECOND FROM ix)", "6/0"},
      {u"EXTRACT(SECOND FROM ims)", "6/0"},
      {u"EXTRACT(WEEK FROM ts)", "6/0"},
      {u"SELECT it FROM AllTypes WHERE EXTRACT(MONTH FROM ?) IS NULL", "6/0 ? 12/0"},
  });
  auto catalog = TTestCatalog::Standard();
  EXPECT_EQ(FunctionOutcome(*catalog, u"EXTRACT(HOUR FROM da)"),
            Refused("Time, Timestamp, Interval Day To Hour, Interval Day To Minute, Interval Day To Second, "
                    "Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, or "
                    "Interval Hour To MSecond expression",
                    "\"da\""));
  // Each field has its own list of admitted types, so these check only that the call is refused by
  // a type rule, not the wording of the list.
  for (const char16_t* refused : {u"EXTRACT(YEAR FROM imo)", u"EXTRACT(MONTH FROM iy)", u"EXTRACT(DAY FROM ih)",
                                  u"EXTRACT(MINUTE FROM ih)", u"EXTRACT(MSECOND FROM is)", u"EXTRACT(WEEK FROM ti)",
                                  u"EXTRACT(DAYOFYEAR FROM vc)"})
    EXPECT_EQ(FunctionOutcome(*catalog, refused).substr(0, 9), "Expected ") << ToUtf8(refused);
}

// Twelve targets times twenty-five columns make 300 compiled casts, so a change to the rule of one
// target shows up even for a column nobody thought to test.
TEST(FunctionValidators, CastSourcesAndTargets) {
  auto catalog = TTestCatalog::Standard();
  struct Row {
    const char16_t* Target;
    const char16_t* Admitted;
    const char16_t* Refused;
  };
  // Every column of AllTypes is tried against every target: the admitted
  // ones listed, all others refused.
  const char16_t* columns[] = {u"vc", u"ch", u"gc", u"cl", u"vb", u"by", u"gb", u"bl", u"bo",  u"si",
                               u"it", u"bi", u"fl", u"de", u"da", u"ti", u"ts", u"iy", u"imo", u"iym",
                               u"id", u"idh", u"ih", u"ihm", u"ix"};
  // Admitted must name the columns in the order of the array above, parted by single spaces,
  // because it is compared as one string. INTEGER takes intervals of a single field such as iy and
  // ih but not the compound iym or idh; INTERVAL MONTH likewise takes whole numbers where INTERVAL
  // YEAR TO MONTH does not.
  const Row rows[] = {
      {u"VARCHAR(20)", u"vc ch gc cl vb by gb bl bo si it bi fl de da ti ts iy imo iym id idh ih ihm ix", u""},
      {u"BLOB", u"vc ch gc cl vb by gb bl bo si it bi fl de da ti ts iy imo iym id idh ih ihm ix", u""},
      {u"BOOLEAN", u"vc ch vb by bo si it bi fl de", u""},
      {u"DECIMAL(10,2)", u"vc ch vb by bo si it bi fl de", u""},
      {u"INTEGER", u"vc ch vb by bo si it bi fl de iy imo id ih ix", u""},
      {u"DATE", u"vc ch vb by da ts", u""},
      {u"TIME", u"vc ch vb by ti ts", u""},
      {u"TIMESTAMP", u"vc ch vb by da ti ts", u""},
      {u"INTERVAL YEAR TO MONTH", u"vc ch vb by iy imo iym", u""},
      {u"INTERVAL MONTH", u"vc ch vb by si it bi iy imo iym", u""},
      {u"INTERVAL DAY TO HOUR", u"vc ch vb by id idh ih ihm ix", u""},
      {u"INTERVAL HOUR", u"vc ch vb by si it bi id idh ih ihm ix", u""},
  };
  for (const Row& row : rows) {
    std::u16string admitted;
    for (const char16_t* column : columns) {
      const std::u16string text = u"CAST(" + std::u16string(column) + u" AS " + row.Target + u")";
      const std::string outcome = FunctionOutcome(*catalog, text);
      // A refusal of the source type starts with these nine characters, while an admitted cast
      // starts with a type number such as "6/0".
      if (outcome.substr(0, 9) != "Expected ") {
        if (!admitted.empty()) admitted += u" ";
        admitted += column;
      }
    }
    // Comparing the whole list at once makes a failure show every admitted column of that target
    // side by side with the expected ones.
    EXPECT_EQ(ToUtf8(admitted), ToUtf8(row.Admitted)) << ToUtf8(row.Target);
  }
  // The result comes from the target alone: NULL becomes 10/0 as a DATE, and a Decimal of scale 2
  // becomes scale 4. A "?" source stays 0/0, since many types would do. Formats and literals must
  // be text, and the decimal character must not be empty.
  CheckFunctionCases({
      {u"CAST(NULL AS DATE)", "10/0"},
      {u"SELECT it FROM AllTypes WHERE CAST(? AS INTEGER) IS NULL", "6/0 ? 0/0"},
      {u"CAST(vc AS VARCHAR(40))", "1/0 40"},
      {u"CAST(de AS DECIMAL(10,4))", "9/0 scale 4"},
      {u"CAST(vc AS DATE DATE FORMAT 'yyyy-mm-dd')", "10/0"},
      {u"CAST(vc AS TIME TIME FORMAT 'hh:mm ampm' AM LITERAL 'am' PM LITERAL 'pm')", "11/0"},
      {u"CAST(vc AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "4/0"},
      {u"CAST(de AS DECIMAL(10,2) DECIMAL CHAR '')",
       "Invalid expression '' found, the decimal character cannot be empty"},
      {u"CAST(vc AS DATE DATE FORMAT 5)", "Expected Char, GUID, or VarChar expression but instead found 5"},
      {u"CAST(vc AS BOOLEAN BOOLEAN TRUE LITERAL 1 FALSE LITERAL 'N')",
       "Expected Char, GUID, or VarChar expression but instead found 1"},
  });
}

TEST(FunctionValidators, ReferencesAndBooleans) {
  CheckFunctionCases({
      {u"EXISTS(SELECT id FROM Orders)", "4/0"},
      {u"ABORTED", "4/0"},
      {u"INTRANSACTION('Main')", "4/0"},
      {u"INTRANSACTION(5)", "Expected Char, GUID, or VarChar expression but instead found 5"},
  });
  // Under the Boolean rewrite a Boolean function standing as a condition
  // becomes "f = TRUE", and the hook is told of the function itself.
  auto catalog = TTestCatalog::Standard();
  // The expression is set up by hand here because the rewrite has to be switched on before
  // Compile, and the tree is inspected before Unlock.
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, validatertest::Options);
  expr.SetFilterTable(u"AllTypes");
  expr.SetTransformBooleans(true);
  expr.SetExpression(u"EXISTS(SELECT id FROM Orders) AND IF(bo, TRUE, FALSE)");
  expr.Compile();
  TWYVExprToken* root = expr.Tokens();
  // The root is the AND, and each of its sides must now be a comparison with the original function
  // call on its left.
  for (TWYVExprToken* side : {root->LeftToken(), root->RightToken()}) {
    ASSERT_EQ(side->TokenType(), ttBINARY);
    EXPECT_EQ(side->TokenOperator(), toEQ);
    EXPECT_EQ(side->LeftToken()->TokenType(), ttFUNCREF);
  }
  // Only the two conditions of the AND gain "= TRUE". The column bo, standing as the first
  // argument of IF, is left as it was.
  EXPECT_EQ(expr.Build(nullptr, false, false, false),
            u"EXISTS (SELECT ALL \"id\" AS \"id\" FROM \"Orders\") = TRUE AND IF(\"bo\", TRUE, FALSE) = TRUE");
  expr.Unlock();
}

// The result type is one that holds all the possible results: SmallInt, Integer and BigInt give
// 7/0, 1 with 2.5 gives 8/0, and texts take the longest length, 3 for 'a' and 'bcd'. Arguments
// that are only tested do not count, so IFNULL(vc, 1, 2) is 6/0. A "?" result borrows the type of
// the other result, so two of them, or NULL alone, leave nothing to go by.
TEST(FunctionValidators, ResultChoosingFunctions) {
  CheckFunctionCases({
      {u"COALESCE(vc)", "Invalid expression COALESCE(\"vc\") found, the COALESCE function must contain more than one "
                        "argument"},
      {u"COALESCE(NULL, NULL)", "Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
      {u"COALESCE(si, it, bi)", "7/0"},
      {u"COALESCE(ch, vc20)", "1/0 20"},
      {u"IFNULL(vc, 1, 2)", "6/0"},
      {u"IF(bo, 'a', 'bcd')", "1/0 3"},
      {u"IF(vc, 1, 2)", "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"vc\""},
      {u"SELECT it FROM AllTypes WHERE IF(?, 1, 2) IS NULL", "6/0 ? 4/0"},
      {u"SELECT it FROM AllTypes WHERE IF(bo, ?, 2) IS NULL", "6/0 ? 6/0"},
      {u"SELECT it FROM AllTypes WHERE IFNULL(it, ?, ?) IS NULL",
       "Invalid expression ? found, dynamic parameter type cannot be inferred"},
      {u"NULLIF(it, 3)", "6/0"},
      {u"CASE WHEN bo THEN 1 ELSE 2.5 END", "8/0"},
      {u"CASE WHEN bo THEN si ELSE de END", "9/0 scale 2"},
      {u"CASE it WHEN 1 THEN 'a' WHEN 2 THEN 'bc' END", "1/0 2"},
      {u"CASE WHEN vc THEN 1 END", "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"vc\""},
      {u"CASE WHEN bo THEN NULL END",
       "Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
  });
}

// Result type and length come from the routine stored in the catalog, and a "?" argument takes the
// type of the parameter it stands for.
TEST(FunctionValidators, UserDefinedCalls) {
  auto catalog = TTestCatalog::Standard();
  EXPECT_EQ(FunctionOutcome(*catalog, u"Twice(it)"), "6/0");
  EXPECT_EQ(FunctionOutcome(*catalog, u"Greeting('x')"), "1/0 40");
  EXPECT_EQ(FunctionOutcome(*catalog, u"SELECT it FROM AllTypes WHERE Twice(?) IS NULL"), "6/0 ? 6/0");
  // Fewer arguments than parameters are left to the call.
  EXPECT_EQ(FunctionOutcome(*catalog, u"Twice()"), "6/0");
  EXPECT_EQ(FunctionOutcome(*catalog, u"Twice(1, 2)"), "Invalid expression 2 found, invalid number of parameters specified");
  EXPECT_EQ(FunctionOutcome(*catalog, u"Twice(vc)").substr(0, 9), "Expected ");
  EXPECT_EQ(FunctionOutcome(*catalog, u"Nope(1)"), "The function Nope does not exist");
  TCompiled compiled = Compile(*catalog, u"Twice(Twice(1)) > 2");
  ASSERT_EQ(compiled.Error, "");
  EXPECT_EQ(catalog->OpenReads, 2);  // each call reads the catalog until Unlock
  // The list has one entry per call, not per function, so the nested call names Twice two times.
  EXPECT_EQ(compiled.Expr->FunctionsReferenced, (std::vector<std::u16string>{u"Twice", u"Twice"}));
  compiled.Expr->Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
}

// Hand-built routines: a call of Name inside a function or procedure of
// that name, validated inside a pass of an empty expression.
TWYVExprToken* Node(TWYVTokenType Type, TWYVTokenOperator Operator = toNONE, std::u16string_view Name = u"") {
  // The token comes from new and has no owner yet; the tests hang it in a tree whose root goes to
  // a TWYVTokenTreeOwner.
  auto* token = new TWYVExprToken();
  token->SetTokenType(Type);
  token->SetTokenOperator(Operator);
  token->SetName(Name);
  token->SetLine(1);
  token->SetCol(1);
  return token;
}

// Order matters, and a null argument is added too: it keeps an optional part's place empty so that
// the parts after it stay at their index. Returning Parent lets calls be nested.
TWYVExprToken* With(TWYVExprToken* Parent, std::initializer_list<TWYVExprToken*> Arguments) {
  for (TWYVExprToken* argument : Arguments) Parent->AddArgument(argument);
  return Parent;
}

// The type is a token of its own, the parameter's first argument. A Length of 0 means that none is
// set.
TWYVExprToken* TypedParam(std::u16string_view Name, int32_t DataType, int32_t Length = 0) {
  TWYVExprToken* type = Node(ttDATATYPE);
  type->SetDataType(DataType);
  if (Length != 0) type->SetLength(Length);
  return With(Node(ttPARAM, toNONE, Name), {type});
}

TWYVExprToken* Constant(std::u16string_view Text, int32_t DataType) {
  TWYVExprToken* constant = Node(ttCONST);
  constant->SetTokenConstant(Text);
  constant->SetDataType(DataType);
  return constant;
}

TEST(FunctionValidators, RecursiveCallsOnlyInsideAFunctionOfThatName) {
  auto catalog = TTestCatalog::Standard();
  TTestCatalogExpr expr(*catalog, TTestEntry::Expr, validatertest::Options);
  TWYVExprValidater& validater = catalog->Validater();

  // FUNCTION Fact(n INTEGER) RETURNS VARCHAR(12): the call is typed by
  // the routine itself, and its argument by the routine's parameter.
  TWYVExprToken* call = With(Node(ttFUNCREF, toUDF, u"FACT"), {Constant(u"3", tcInteger)});
  TWYVExprToken* extra = With(Node(ttFUNCREF, toUDF, u"Fact"), {Constant(u"3", tcInteger), Constant(u"4", tcInteger)});
  // The places of a routine are fixed: parameters at 0, the RETURNS clause at 2 and the body at 5,
  // with nulls for the others. Both calls hang in the body, from where the enclosing routine can
  // be found.
  TWYVTokenTreeOwner function(With(Node(ttFUNCTION, toNONE, u"Fact"),
                                   {With(Node(ttCLAUSE), {TypedParam(u"n", tcInteger)}), nullptr,
                                    With(Node(ttCLAUSE), {TypedParam(u"Result", tcCharacter, 12)}), nullptr, nullptr,
                                    With(Node(ttCLAUSE), {call, extra})}));
  // Initialize opens the pass and must come before ValidateExpression; Unlock ends it before the
  // next one is begun below.
  validater.Initialize(&expr);
  validater.ValidateExpression(call);
  // The 12 can come only from the Result parameter built above, not from the catalog.
  EXPECT_EQ(Describe(call), "1/0 12");
  EXPECT_EQ(call->Position(), 0);
  EXPECT_EQ(catalog->ReadsBegun, 0);  // no catalog read for the routine itself
  // Two arguments meet the one parameter n, and the message points at the first one too many, the
  // 4.
  const TRaised Error = RaisedBy([&] { validater.ValidateExpression(extra); });
  EXPECT_NE(Error.Code, 0);
  EXPECT_EQ(InnerText(Error.Message), "Invalid expression 4 found, invalid number of parameters specified");
  validater.Unlock();

  // PROCEDURE Twice calling the function Twice: the stored function, read
  // from the catalog (a procedure has no RETURNS place to read).
  TWYVExprToken* inner = With(Node(ttFUNCREF, toUDF, u"Twice"), {Constant(u"3", tcInteger)});
  TWYVTokenTreeOwner procedure(With(Node(ttPROCEDURE, toNONE, u"Twice"),
                                    {With(Node(ttCLAUSE), {TypedParam(u"x", tcInteger)}), nullptr, nullptr, nullptr,
                                     nullptr, With(Node(ttCLAUSE), {inner})}));
  validater.Initialize(&expr);
  validater.ValidateExpression(inner);
  EXPECT_EQ(Describe(inner), "6/0");
  // ReadsBegun was 0 after the recursive call, so this one read belongs to the call inside the
  // procedure, whose equal name does not make it recursive.
  EXPECT_EQ(catalog->ReadsBegun, 1);
  EXPECT_EQ(catalog->OpenReads, 1);
  // The read was opened for this token and is still counted as open, so it is ended for the same
  // token before the pass is unlocked.
  expr.EndReadDatabase(inner);
  validater.Unlock();
  EXPECT_EQ(catalog->OpenReads, 0);
}

}  // namespace
}  // namespace wyv
