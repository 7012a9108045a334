// Value classes of the local evaluator: arrays (1-based, cardinality raised
// by reads, negative and large declared sizes, array assignment), array
// elements through SQL, sorted distinct aggregate sets, row values against
// plain values, trigger rows outside their operation and variable errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvrowreferencevalues.h"
#include "engine/local/exec/eval/wyvvariablevalues.h"
#include "tests/exec/localevaltestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using localevaltest::TRoutineRun;

std::unique_ptr<TWYVExprToken> Named(TWYVTokenType Type, std::u16string_view Name, int32_t DataType) {
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(Type);
  token->SetName(Name);
  token->SetDataType(DataType);
  return token;
}

TEST(LocalValues, ArrayIndexesAndCardinality) {
  auto token = Named(ttARRAY, u"a", tcInteger);
  // A declared size of 3 permits the indexes 1 to 3, so the loop tries the neighbours 0 and 4 and
  // a negative index.
  TWYVArrayValuesValue array(1, *token, 3);
  EXPECT_EQ(array.Cardinality(), 0);
  for (int32_t bad : {0, 4, -1})
    EXPECT_EQ(ErrorTextOf([&] { array.GetValue(bad); }),
              "1011 An error occurred with the array a (The value " + std::to_string(bad) +
                  " is out of the range of permissible index values)");
  // Reading an unset element gives NULL but still raises the cardinality to its index. The result
  // 2 also shows that the refused read of 4 left the cardinality alone.
  EXPECT_TRUE(array.GetValue(2).Null());
  EXPECT_EQ(array.Cardinality(), 2);
  EXPECT_EQ(ErrorTextOf([] {
              auto t = Named(ttARRAY, u"n", tcInteger);
              TWYVArrayValuesValue negative(1, *t, -2);
            }),
            "1011 An error occurred with the array n (The value -2 is out of the range of permissible index values)");
  // A large declared size costs nothing until an element is used.
  TWYVArrayValuesValue large(1, *token, TWYVArrayValuesValue::MaxCardinality);
  large.GetValue(TWYVArrayValuesValue::MaxCardinality).AsInteger(5);
  EXPECT_EQ(large.Cardinality(), TWYVArrayValuesValue::MaxCardinality);
}

TEST(LocalValues, ArrayAssignment) {
  auto token = Named(ttARRAY, u"a", tcInteger);
  TWYVArrayValuesValue five(1, *token, 5);
  // Stores 10, 20 and 50 and leaves 3 and 4 unset, the gap that the checks after Assign rely on.
  for (int32_t i : {1, 2, 5}) five.GetValue(i).AsInteger(i * 10);
  TWYVArrayValuesValue three(1, *token, 3);
  three.GetValue(3).AsInteger(7);
  three.GetValue(4 - 1);
  // Assign also widens the target: it was declared with 3 elements and now has 5, so index 5 is in
  // range and holds 50.
  three.Assign(five);
  EXPECT_EQ(three.Count(), 5);
  EXPECT_EQ(three.GetValue(1).AsInteger(), 10);
  EXPECT_EQ(three.GetValue(5).AsInteger(), 50);
  // An element the source lacks keeps its value.
  EXPECT_EQ(three.GetValue(3).AsInteger(), 7);
  // A plain value goes into every element.
  TWYVContainedValue nine(1);
  nine.SetDataType(tcInteger);
  nine.AsInteger(9);
  three.Assign(nine);
  EXPECT_EQ(three.Cardinality(), 5);
  // Element 4 had no value in either array, so the plain value reaches unset elements too.
  EXPECT_EQ(three.GetValue(4).AsInteger(), 9);
}

TEST(LocalValues, ArraysThroughSql) {
  // c0 is taken before any element is used and is 0. Reading a[2] gives NULL, which COALESCE turns
  // into 0, yet that read raises c2 to 2. The later a[1] = 4 makes v 0 + 4 = 4.
  TRoutineRun run(
      u"SCRIPT (OUT c0 INTEGER, OUT c2 INTEGER, OUT v INTEGER) BEGIN DECLARE a INTEGER ARRAY [3]; "
      u"SET c0 = CARDINALITY(a); SET v = COALESCE(a[2], 0); SET c2 = CARDINALITY(a); SET a[1] = 4; "
      u"SET v = v + a[1]; END");
  EXPECT_EQ(run.Outcome(), "ok");
  EXPECT_EQ(run.Text(u"c0"), "0");
  EXPECT_EQ(run.Text(u"c2"), "2");
  EXPECT_EQ(run.Text(u"v"), "4");
  TRoutineRun outside(u"SCRIPT BEGIN DECLARE a INTEGER ARRAY [3]; SET a[4] = 1; END");
  EXPECT_EQ(outside.Outcome(),
            "#1011 An error occurred with the array a (The value 4 is out of the range of permissible index values) "
            "@0:0");
}

TEST(LocalValues, VariableErrorsNameTheVariable) {
  // Six characters do not fit VARCHAR(3); the assignment raises an error instead of cutting the
  // text to abc.
  TRoutineRun run(u"SCRIPT BEGIN DECLARE s VARCHAR(3); SET s = 'abcdef'; END");
  EXPECT_EQ(run.Outcome(),
            "#1011 An error occurred with the variable s (The value abcdef would result in truncation) @0:0");
}

TEST(LocalValues, AggregateSetsStaySortedAndDistinct) {
  TWYVAggregateValues set(1);
  TWYVContainedValue value(1);
  value.SetDataType(tcInteger);
  std::vector<bool> answers;
  // AddValue answers true for a value not yet in the set: 5, 1 and 3 are new, the second 5 and 1
  // are not. One value object is reused for these adds, so the set has to keep copies.
  for (int32_t v : {5, 1, 3, 5, 1}) {
    value.AsInteger(v);
    answers.push_back(set.AddValue(value, true));
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true, false, false}));
  EXPECT_EQ(ToUtf8(set.GetValuesAsString(u",")), "1,3,5");
  value.AsInteger(3);
  // With false as second argument the duplicate 3 is stored, though the answer still says that an
  // equal value was there.
  EXPECT_FALSE(set.AddValue(value, false));
  EXPECT_EQ(ToUtf8(set.GetValuesAsString(u",")), "1,3,3,5");
  value.AsInteger(4);
  EXPECT_TRUE(set.AddValue(value, false));
  EXPECT_EQ(ToUtf8(set.GetValuesAsString(u"|")), "1|3|3|4|5");
  set.FreeValues();
  EXPECT_EQ(set.NumValues(), 0);
}

TEST(LocalValues, RowValueAgainstAPlainValueIsMinusOne) {
  auto row = Named(ttROWVALUE, u"", 0);
  TWYVRowValueValue value(1, *row);
  TWYVContainedValue plain(1);
  plain.SetDataType(tcInteger);
  plain.AsInteger(1);
  EXPECT_EQ(value.Compare(plain, 0, false, 0), -1);
  // Even a row compared with itself gives -1, so this result does not mean "less than".
  EXPECT_EQ(value.Compare(value, 0, false, 0), -1);  // no members
}

TEST(LocalValues, TriggerRowOutsideItsOperationNamesTheOperation) {
  TWYVLocalExprEvaluator evaluator(1, true);
  auto row = Named(ttROWVARIABLE, u"OLDROW", 0);
  auto column = Named(ttROWCOLUMNREF, u"id", tcInteger);
  column->SetSourceToken(row.get());
  const std::vector<std::pair<TWYVTableOperation, std::string>> cases = {
      {toInsertRow, "INSERT"}, {toUpdateRow, "UPDATE"}, {toDeleteRow, "DELETE"}, {toLoadRow, "All"}};
  for (const auto& [operation, name] : cases) {
    TWYVEvaluatorContext owner;
    owner.OperationType = operation;
    // PushContext hands back the previous context, which PopContext has to restore before owner
    // goes out of scope at the end of the round.
    auto previous = evaluator.PushContext(owner);
    // Binding has to succeed under each operation; the error comes only when the value is read.
    evaluator.BindTokenValue(*column);
    EXPECT_EQ(ErrorTextOf([&] { column->Value()->Null(); }),
              "1011 An error occurred with the row OLDROW (The row value cannot be referenced in an " + name +
                  " operation)");
    evaluator.PopContext(std::move(previous));
    // Unbinds the column so that the next operation starts without the value bound for this one.
    column->SetValue(nullptr);
  }
  row->SetValue(nullptr);
}

}  // namespace
}  // namespace wyv
