// The evaluator's predicates under both NULL rule sets, and the sorted IN
// list over constants and dynamic parameters.
#include <gtest/gtest.h>

#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/local/exec/eval/wyvinvalue.h"
#include "tests/exec/casetable.h"

using namespace wyv;
using namespace wyvtest;

namespace {

using T = TExprTree;

TEST(EvaluatorPredicates, Between) {
  RunSqlCases({
      {"2 BETWEEN 1 AND 3", u"TRUE", nullptr},
      {"3 BETWEEN 1 AND 3", u"TRUE", nullptr},
      {"4 NOT BETWEEN 1 AND 3", u"TRUE", nullptr},
  });
  // Hand-built trees: untyped NULL operands, and an ignore-case flag that no bare expression sets.
  RunCases({
      {"NULL BETWEEN 1 AND 3", [](T& t) { return t.Pred(toBETWEEN, {t.Null(), t.Int(u"1"), t.Int(u"3")}); }, u"NULL",
       u"FALSE"},
      {"2 BETWEEN NULL AND 3", [](T& t) { return t.Pred(toBETWEEN, {t.Int(u"2"), t.Null(), t.Int(u"3")}); }, u"NULL",
       u"TRUE"},
      {"'b' BETWEEN 'A' AND 'C' ignoring case",
       [](T& t) {
         TWYVExprToken* v = t.Str(u"b");
         v->SetIgnoreCase(true);
         return t.Pred(toBETWEEN, {v, t.Str(u"A"), t.Str(u"C")});
       },
       u"TRUE", nullptr},
  });
}

TEST(EvaluatorPredicates, InLists) {
  RunSqlCases({
      {"1 IN (3, 2, 1, 1)", u"TRUE", nullptr},
      {"2 NOT IN (1, 3)", u"TRUE", nullptr},
      {"1 NOT IN (1, 3)", u"FALSE", nullptr},
  });
  // Hand-built trees: untyped NULL members, lists the parser never leaves empty, and flags that no bare expression sets.
  RunCases({
      {"2 IN (1, NULL)", [](T& t) { return t.Pred(toIN, {t.Int(u"2"), t.Int(u"1"), t.Null()}); }, u"FALSE", nullptr},
      {"NULL IN (1, 2)", [](T& t) { return t.Pred(toIN, {t.Null(), t.Int(u"1"), t.Int(u"2")}); }, u"NULL", u"FALSE"},
      {"NULL IN (NULL)", [](T& t) { return t.Pred(toIN, {t.Null(), t.Null()}); }, u"NULL", u"TRUE"},
      {"1 IN (NULL, NULL)", [](T& t) { return t.Pred(toIN, {t.Int(u"1"), t.Null(), t.Null()}); }, u"FALSE", nullptr},
      {"IN without a list", [](T& t) { return t.Pred(toIN, {t.Int(u"1")}); }, u"FALSE", nullptr},
      {"'b' IN ('c', 'B') ignoring case",
       [](T& t) {
         TWYVExprToken* v = t.Str(u"b");
         v->SetIgnoreCase(true);
         return t.Pred(toIN, {v, t.Str(u"c"), t.Str(u"B")});
       },
       u"TRUE", nullptr},
      {"2 IN (1 + 1, 3) by comparison",
       [](T& t) { return t.Pred(toIN, {t.Int(u"2"), t.Binary(toADD, t.Int(u"1"), t.Int(u"1"), tInt), t.Int(u"3")}); },
       u"TRUE", nullptr},
      // NOT IN skips NULL members under either setting and never answers
      // unknown for a value: a list of NULLs alone gives False.
      {"2 NOT IN (NULL, NULL)", [](T& t) { return t.Pred(toNOTIN, {t.Int(u"2"), t.Null(), t.Null()}); }, u"FALSE",
       nullptr},
      {"2 NOT IN (NULL, 3)", [](T& t) { return t.Pred(toNOTIN, {t.Int(u"2"), t.Null(), t.Int(u"3")}); }, u"TRUE",
       nullptr},
      {"3 NOT IN (NULL, 3)", [](T& t) { return t.Pred(toNOTIN, {t.Int(u"3"), t.Null(), t.Int(u"3")}); }, u"FALSE",
       nullptr},
      {"NULL NOT IN (1)", [](T& t) { return t.Pred(toNOTIN, {t.Null(), t.Int(u"1")}); }, u"NULL", u"TRUE"},
      {"NOT IN without a list", [](T& t) { return t.Pred(toNOTIN, {t.Int(u"1")}); }, u"TRUE", nullptr},
  });
}

TEST(EvaluatorPredicates, LikeAndNullTests) {
  RunSqlCases({
      {"'abc' LIKE 'ab%'", u"TRUE", nullptr},
      {"'abc' LIKE 'a_c'", u"TRUE", nullptr},
      {"'abc' NOT LIKE 'b%'", u"TRUE", nullptr},
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", u"TRUE", nullptr},
      {"'abc' LIKE 'a!%c' ESCAPE '!'", u"FALSE", nullptr},
      {"NULL IS NULL", u"TRUE", nullptr},
      {"1 IS NULL", u"FALSE", nullptr},
      {"1 IS NOT NULL", u"TRUE", nullptr},
      // Without the NULL rules a row value keeps its own flag (set when it
      // was bound); the row classes of the session give it a meaning.
      {"(1, NULL) IS NULL", u"FALSE", u"TRUE"},
      {"(1, NULL) IS NOT NULL", u"FALSE", nullptr},
      {"(NULL, NULL) IS NULL", u"TRUE", nullptr},
  });
  // Hand-built trees: an empty escape, an ignore-case flag, untyped NULL operands, and CONTAINS, which the session
  // answers.
  RunCases({
      {"empty escape is none", [](T& t) { return t.Pred(toLIKE, {t.Str(u"abc"), t.Str(u"a%"), t.Str(u"")}); },
       u"TRUE", nullptr},
      {"'ABC' LIKE 'ab%' ignoring case",
       [](T& t) {
         TWYVExprToken* v = t.Str(u"ABC");
         v->SetIgnoreCase(true);
         return t.Pred(toLIKE, {v, t.Str(u"ab%")});
       },
       u"TRUE", nullptr},
      {"NULL LIKE '%'", [](T& t) { return t.Pred(toLIKE, {t.Null(), t.Str(u"%")}); }, u"NULL", u"TRUE"},
      {"'a' LIKE NULL", [](T& t) { return t.Pred(toLIKE, {t.Str(u"a"), t.Null()}); }, u"NULL", u"FALSE"},
      {"CONTAINS is the session's (nothing here)",
       [](T& t) { return t.Pred(toCONTAINS, {t.Str(u"a b"), t.Str(u"a")}); }, u"NULL", nullptr},
  });
}

// A 'literal%' pattern under collation 0 is answered by a prefix test: it
// must agree with the general match on every kind of text.
TEST(EvaluatorPredicates, PrefixPatternsAgreeWithTheGeneralMatch) {
  const std::u16string texts[] = {u"", u"a", u"ab", u"abc", u"Abc", u"ab ", u" ab", u"xab", std::u16string(u"a\0bc", 4),
                                  std::u16string(u"ab\0", 3), u"\u00e9t\u00e9"};
  const std::u16string patterns[] = {u"%", u"a%", u"ab%", u"abc%", u"abcd%", u"A%", u"\u00e9%",
                                     std::u16string(u"a\0%", 3), u"ab%%", u"a_%", u"ab"};
  for (const std::u16string& text : texts) {
    for (const std::u16string& pattern : patterns) {
      TExprTree t;
      TWYVExprToken* value = t.Column(tText);
      TWYVExprToken* like = t.Pred(toLIKE, {value, t.Column(tText)});
      TWYVExprEvaluator evaluator(csUnicode, true);
      SetValue(evaluator, value, text.c_str());
      evaluator.Evaluate(like->OptionalArgument(1));
      like->OptionalArgument(1)->Value()->AsString(pattern);
      value->Value()->AsString(text);
      evaluator.Evaluate(like);
      EXPECT_EQ(like->Value()->AsBoolean(), MatchLikePattern(0, text, pattern, u'%', u'_', 0))
          << ToUtf8(text) << " LIKE " << ToUtf8(pattern);
    }
  }
}

TEST(EvaluatorPredicates, ConstantListsAreSortedOnceAndSearched) {
  TExprTree t;
  TWYVExprToken* column = t.Column(tInt);
  TWYVExprToken* in = t.Pred(toIN, {column, t.Int(u"9"), t.Int(u"3"), t.Int(u"7"), t.Int(u"3")});
  TWYVExprEvaluator evaluator(csUnicode, true);
  SetValue(evaluator, column, u"7");
  evaluator.Evaluate(in);
  auto* list = dynamic_cast<TWYVInContainedValue*>(in->Value());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->NumValues(), 4);
  EXPECT_EQ(Show(*in->Value()), u"TRUE");
  for (auto [value, expected] : {std::pair{u"3", u"TRUE"}, {u"9", u"TRUE"}, {u"4", u"FALSE"}, {u"10", u"FALSE"}}) {
    column->Value()->AsString(value);
    evaluator.Evaluate(in);
    EXPECT_EQ(Show(*in->Value()), expected) << ToUtf8(value);
  }
}

TEST(EvaluatorPredicates, AListWithAnExpressionIsScannedInOrder) {
  TExprTree t;
  TWYVExprToken* in = t.Pred(toIN, {t.Int(u"1"), t.Column(tInt), t.Int(u"1")});
  TWYVExprEvaluator evaluator(csUnicode, true);
  evaluator.Evaluate(in);
  EXPECT_EQ(dynamic_cast<TWYVInContainedValue*>(in->Value()), nullptr);
  EXPECT_EQ(Show(*in->Value()), u"TRUE");
}

TEST(EvaluatorPredicates, AListOfNullsStaysEmptyUnderTheNullRules) {
  TExprTree t;
  TWYVExprToken* in = t.Pred(toIN, {t.Int(u"1"), t.Null(), t.Null()});
  TWYVExprEvaluator evaluator(csUnicode, true);
  evaluator.Evaluate(in);
  evaluator.Evaluate(in);
  EXPECT_EQ(static_cast<TWYVInContainedValue*>(in->Value())->NumValues(), 0);
  EXPECT_EQ(Show(*in->Value()), u"FALSE");
}

TEST(EvaluatorPredicates, ACastWithALengthCutsItsText) {
  TExprTree t;
  TWYVExprToken* cast = t.Func(toCAST, {t.Str(u"abcdefghij")}, TType{tcCharacter, 0, 3});
  EXPECT_EQ(EvaluateToText(cast, true), u"abc");
}

}  // namespace
