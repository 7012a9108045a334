// The aggregate steps of the local evaluator, fed row by row as the query
// executor feeds them: the cases of each aggregate as one table, exact sums
// that refuse to overflow their type, squares in Double, per-group sets,
// and LIST ORDERED writing its text only when the value is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/exec/aggregatetestsupport.h"

namespace wyv {
namespace {

using aggtest::TAggregateRun;
using wyvtest::TType;

constexpr TType tNone{};
constexpr TType tList{tcCharacter, 0, 100};

struct AggregateCase {
  const char* Name;
  TWYVTokenOperator Operator;
  int32_t TokenID;
  TType Result;
  TType Argument;
  std::vector<const char16_t*> Rows;
  const char16_t* Delimiter;
  std::string Expected;
};

TEST(LocalAggregates, CasesOfEveryAggregate) {
  const std::vector<AggregateCase> cases = {
      {"count of all-NULL values", toCOUNT, 0, wyvtest::tInt, wyvtest::tInt, {nullptr, nullptr}, nullptr, "0"},
      {"count of no rows", toCOUNT, 0, wyvtest::tInt, wyvtest::tInt, {}, nullptr, "NULL"},
      {"count skips NULL", toCOUNT, 0, wyvtest::tInt, wyvtest::tInt, {u"1", nullptr, u"1"}, nullptr, "2"},
      {"count(*)", toCOUNT, 0, wyvtest::tInt, tNone, {nullptr, nullptr, nullptr}, nullptr, "3"},
      {"count distinct", toCOUNT, 1, wyvtest::tInt, wyvtest::tInt, {u"1", u"1", u"2"}, nullptr, "2"},
      {"sum", toSUM, 0, wyvtest::tInt, wyvtest::tInt, {u"1", nullptr, u"1", u"2"}, nullptr, "4"},
      {"sum distinct", toSUM, 1, wyvtest::tInt, wyvtest::tInt, {u"1", u"1", u"2"}, nullptr, "3"},
      {"sum of NULLs", toSUM, 0, wyvtest::tInt, wyvtest::tInt, {nullptr}, nullptr, "NULL"},
      {"sum of decimals", toSUM, 0, wyvtest::tDec, wyvtest::tDec, {u"1.5", u"2.25"}, nullptr, "3.75"},
      {"sum of floats", toSUM, 0, wyvtest::tFloat, wyvtest::tFloat, {u"0.5", u"0.25"}, nullptr, "0.75"},
      {"sum of integers as big int", toSUM, 0, wyvtest::tBig, wyvtest::tInt, {u"2000000000", u"2000000000"}, nullptr,
       "4000000000"},
      {"sum of months", toSUM, 0, wyvtest::tMonths, wyvtest::tMonths, {u"5", u"7"}, nullptr, "12"},
      {"max", toMAX, 0, wyvtest::tInt, wyvtest::tInt, {u"3", nullptr, u"7", u"5"}, nullptr, "7"},
      {"min", toMIN, 0, wyvtest::tInt, wyvtest::tInt, {u"3", u"7", nullptr, u"-5"}, nullptr, "-5"},
      {"max of texts", toMAX, 0, tList, tList, {u"b", u"c", u"a"}, nullptr, "c"},
      {"min distinct", toMIN, 1, wyvtest::tInt, wyvtest::tInt, {u"4", u"4", u"2"}, nullptr, "2"},
      {"list", toLIST, 0, tList, tList, {u"b", u"a", nullptr, u"b"}, nullptr, "b,a,b"},
      {"list distinct", toLIST, 1, tList, tList, {u"b", u"a", u"b"}, nullptr, "b,a"},
      {"list ordered", toLIST, 2, tList, tList, {u"b", u"a", u"b"}, nullptr, "a,b,b"},
      {"list distinct ordered", toLIST, 3, tList, tList, {u"b", u"a", u"b"}, nullptr, "a,b"},
      {"list with a delimiter", toLIST, 2, tList, tList, {u"b", u"a", u"b"}, u" | ", "a | b | b"},
      {"list ordered into a CLOB", toLIST, 2, wyvtest::tClob, tList, {u"b", u"a", u"b"}, nullptr, "a,b,b"},
      {"list into a CLOB", toLIST, 0, wyvtest::tClob, tList, {u"b", u"a", u"b"}, nullptr, "b,a,b"},
      {"list of NULLs", toLIST, 2, tList, tList, {nullptr}, nullptr, "NULL"},
      {"sum of squares", toSUMSQUARE, 0, wyvtest::tFloat, wyvtest::tInt, {u"3", nullptr, u"4"}, nullptr, "25"},
      {"sum of squares distinct", toSUMSQUARE, 1, wyvtest::tFloat, wyvtest::tInt, {u"3", u"3"}, nullptr, "9"},
      {"sum of decimal squares", toSUMSQUARE, 0, wyvtest::tFloat, wyvtest::tDec, {u"1.5"}, nullptr, "2.25"},
  };
  for (const AggregateCase& c : cases) {
    TAggregateRun run(c.Operator, c.TokenID, c.Result, c.Argument, 1, c.Delimiter);
    EXPECT_EQ(run.Feed(c.Rows), c.Expected) << c.Name;
  }
}

// A sum beyond its type raises 1011 instead of wrapping; a wider type holds
// what a narrower one cannot.
TEST(LocalAggregates, SumsRefuseToOverflowTheirType) {
  const std::vector<AggregateCase> cases = {
      {"small int", toSUM, 0, wyvtest::tSmall, wyvtest::tSmall, {u"30000", u"30000"}, nullptr, "#1011"},
      {"small int below", toSUM, 0, wyvtest::tSmall, wyvtest::tSmall, {u"-30000", u"-30000"}, nullptr, "#1011"},
      {"small int at its limit", toSUM, 0, wyvtest::tSmall, wyvtest::tSmall, {u"32000", u"767"}, nullptr, "32767"},
      {"integer", toSUM, 0, wyvtest::tInt, wyvtest::tInt, {u"2147483647", u"1"}, nullptr, "#1011"},
      {"integer comes back", toSUM, 0, wyvtest::tInt, wyvtest::tInt, {u"2147483647", u"1", u"-2"}, nullptr,
       "#1011"},
      {"small ints as integer", toSUM, 0, wyvtest::tInt, wyvtest::tSmall, {u"30000", u"30000"}, nullptr, "60000"},
      {"big int", toSUM, 0, wyvtest::tBig, wyvtest::tBig, {u"9223372036854775807", u"1"}, nullptr, "#1011"},
      {"decimal", toSUM, 0, wyvtest::tDec, wyvtest::tDec, {u"900000000000000", u"900000000000000"}, nullptr,
       "#1011"},
      {"count distinct is not a sum", toCOUNT, 1, wyvtest::tSmall, wyvtest::tInt, {u"1", u"2", u"3"}, nullptr, "3"},
  };
  for (const AggregateCase& c : cases) {
    TAggregateRun run(c.Operator, c.TokenID, c.Result, c.Argument, 1, c.Delimiter);
    EXPECT_EQ(run.Feed(c.Rows), c.Expected) << c.Name;
  }
}

// Squares are added as Double whatever the argument's type: no 16-, 32- or
// 64-bit wrap.
TEST(LocalAggregates, SquaresAreComputedInDouble) {
  struct Case {
    TType Argument;
    const char16_t* Value;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {wyvtest::tSmall, u"182", "33124"},
      {wyvtest::tSmall, u"-32768", "1073741824"},
      {wyvtest::tInt, u"182", "33124"},
      {wyvtest::tInt, u"65536", "4294967296"},
      {wyvtest::tBig, u"4294967296", "1.8446744073709552E19"},
  };
  for (const Case& c : cases) {
    TAggregateRun run(toSUMSQUARE, 0, wyvtest::tFloat, c.Argument);
    EXPECT_EQ(run.Feed({c.Value}), c.Expected) << ToUtf8(c.Value);
  }
}

// Each result row (group) has its own distinct set, and a group whose value
// starts again (NULL) starts a new set.
TEST(LocalAggregates, EachGroupHasItsOwnSet) {
  TAggregateRun run(toLIST, 3, tList, tList, 2);
  const std::vector<std::pair<int32_t, const char16_t*>> rows = {
      {0, u"b"}, {1, u"z"}, {0, u"a"}, {1, u"b"}, {0, u"b"}, {1, u"z"}};
  for (const auto& [group, text] : rows) {
    run.Select(group);
    run.Step(text);
  }
  run.Select(0);
  EXPECT_EQ(run.Read(), "a,b");
  run.Select(1);
  EXPECT_EQ(run.Read(), "b,z");
  // Group 0's row starts again.
  run.Select(0);
  run.Row(0).RowValue(1)->SetNull(true);
  run.Step(u"q");
  EXPECT_EQ(run.Read(), "q");

  TAggregateRun count(toCOUNT, 1, wyvtest::tInt, wyvtest::tInt, 2);
  for (int32_t group : {0, 1, 0, 1}) {
    count.Select(group);
    count.Step(u"5");
  }
  EXPECT_EQ(count.Stored(0), "1");
  EXPECT_EQ(count.Stored(1), "1");
}

// LIST ORDERED keeps its sorted set while rows arrive: the stored item holds
// an empty text (the group has started) until the value is read, and each
// read makes the text of what has arrived so far.
TEST(LocalAggregates, OrderedListMakesItsTextWhenRead) {
  for (int32_t form : {2, 3}) {
    TAggregateRun run(toLIST, form, tList, tList, 1, u";");
    for (const char16_t* text : {u"c", u"a", u"b"}) run.Step(text);
    EXPECT_EQ(run.Stored(), "") << form;
    EXPECT_EQ(run.Read(), "a;b;c") << form;
    EXPECT_EQ(run.Stored(), "a;b;c") << form;
    run.Step(u"a");
    EXPECT_EQ(run.Stored(), "a;b;c") << form;  // owed again, not yet written
    EXPECT_EQ(run.Read(), form == 2 ? "a;a;b;c" : "a;b;c") << form;
    // The executor may also ask for the text without reading the value.
    run.Step(u"0");
    run.Evaluator.CompleteAggregate(*run.Aggregate);
    EXPECT_EQ(run.Stored(), form == 2 ? "0;a;a;b;c" : "0;a;b;c") << form;
  }
}

}  // namespace
}  // namespace wyv
