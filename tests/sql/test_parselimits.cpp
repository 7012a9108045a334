// The limits of one parse against hostile text: the depth of the tree
// (left-deep chains built by loops, nested parentheses, calls and signs),
// refused with error 700 where the limit is crossed, and the node budget
// that stops a simple CASE from copying its operand a quadratic number of
// times. The deepest accepted texts parse, copy and free on threads with a
// small stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "tests/support/errors.h"
#include "tests/support/parse.h"
#include "stacktestsupport.h"

namespace wyv {
namespace {

using parsetest::ParseOutcome;
using parsetest::TParse;

using stacktest::Repeat;
using stacktest::StackFactor;

// A thread stack far below the usual 8 MiB: enough for the parser's own
// recursion at the deepest nesting it accepts, and for nothing deeper.
constexpr size_t NestingStack = 1024 * 1024 * StackFactor;
// The loops that build chains, the tree copy and the free need almost none.
constexpr size_t ChainStack = 64 * 1024 * StackFactor;

// a+a+...+a with Terms terms: a left-deep tree Terms deep.
std::u16string Chain(int32_t Terms) { return u"a" + Repeat(u"+a", Terms - 1); }

// The depth of a tree, measured here with an explicit stack of its own.
int32_t MeasureDepth(const TWYVExprToken* Root) {
  struct Item {
    const TWYVExprToken* Node;
    int32_t Depth;
  };
  int32_t deepest = 0;
  std::vector<Item> stack{{Root, 1}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.Node == nullptr) continue;
    deepest = std::max(deepest, item.Depth);
    stack.push_back({item.Node->LeftToken(), item.Depth + 1});
    stack.push_back({item.Node->RightToken(), item.Depth + 1});
    for (const TWYVExprToken* argument : item.Node->ArgumentTokens()) stack.push_back({argument, item.Depth + 1});
  }
  return deepest;
}

// Parses Text on a thread with StackSize bytes of stack, copies and frees
// the tree there: the tree's depth, or the error.
std::string ParseOnSmallStack(const std::u16string& Text, size_t StackSize, TWYVParseOptions Options = 0) {
  return stacktest::OutcomeOnStack(StackSize, [&] {
    TParse parse(Text);
    TWYVTokenTreeOwner tree(parse.Start().ParseExpr(Options));
    TWYVTokenTreeOwner copy(TWYVExprToken::CopyTokenTree(tree.get()));
    std::string outcome = "depth " + std::to_string(MeasureDepth(tree.get()));
    if (MeasureDepth(copy.get()) != MeasureDepth(tree.get())) outcome += " (copy differs)";
    return outcome;
  });
}

std::string TooDeep(std::string_view Token, int32_t Column) {
  return "! Invalid expression " + std::string(Token) + " found, expression nested too deeply @1:" +
         std::to_string(Column);
}

TEST(ParseLimits, LeftDeepChainsStopAtTheDepthLimit) {
  const int32_t max = MaxParseTreeDepth;
  EXPECT_EQ(ParseOnSmallStack(Chain(max), ChainStack), "depth " + std::to_string(max));
  // The node that crosses the limit is completed after its last operand, at
  // the end of the text.
  EXPECT_EQ(ParseOnSmallStack(Chain(max + 1), ChainStack), TooDeep("", 2 * (max + 1) - 1));
  // A hostile chain is refused at the same place, long before its end.
  EXPECT_EQ(ParseOnSmallStack(Chain(100000), ChainStack), TooDeep("+", 2 * (max + 1)));
  // The same for the other loops: AND, OR, products.
  EXPECT_EQ(ParseOnSmallStack(u"a" + Repeat(u" AND a", 100000), ChainStack),
            TooDeep("AND", 1 + 6 * max + 2));
  EXPECT_EQ(ParseOnSmallStack(u"a" + Repeat(u"*a", 100000), ChainStack), TooDeep("*", 2 * (max + 1)));
}

TEST(ParseLimits, NestingStopsAtTheDepthLimit) {
  const int32_t max = MaxParseTreeDepth;
  // Parentheses make no node but nest the parser: a primary inside k of
  // them is k + 1 levels deep.
  const auto parenthesised = [](int32_t Count) { return Repeat(u"(", Count) + u"a" + Repeat(u")", Count); };
  EXPECT_EQ(ParseOnSmallStack(parenthesised(max - 1), NestingStack), "depth 1");
  EXPECT_EQ(ParseOnSmallStack(parenthesised(max), NestingStack), TooDeep("a", max + 1));
  EXPECT_EQ(ParseOnSmallStack(parenthesised(100000), NestingStack), TooDeep("(", max + 1));

  const auto calls = [](int32_t Count) { return Repeat(u"ABS(", Count) + u"a" + Repeat(u")", Count); };
  EXPECT_EQ(ParseOnSmallStack(calls(max - 1), NestingStack), "depth " + std::to_string(max));
  EXPECT_EQ(ParseOnSmallStack(calls(max), NestingStack), TooDeep("a", 4 * max + 1));

  const auto negations = [](int32_t Count) { return Repeat(u"-(", Count) + u"a" + Repeat(u")", Count); };
  EXPECT_EQ(ParseOnSmallStack(negations(max - 1), NestingStack), "depth " + std::to_string(max));
  EXPECT_EQ(ParseOnSmallStack(negations(100000), NestingStack), TooDeep("(", 2 * max + 2));

  const auto udfs = [](int32_t Count) { return Repeat(u"f(", Count) + u"a" + Repeat(u")", Count); };
  EXPECT_EQ(ParseOnSmallStack(udfs(max - 1), NestingStack), "depth " + std::to_string(max));
  EXPECT_EQ(ParseOnSmallStack(udfs(100000), NestingStack), TooDeep("f", 2 * max + 1));
}

TEST(ParseLimits, GeneratedOrChainsOfHundredsOfTermsPass) {
  std::u16string flat = u"c = 0";
  std::u16string nested = u"c = 0";
  for (int32_t i = 1; i < 600; ++i) {
    flat += u" OR (c = " + IntegerToString(i) + u" AND d IS NULL)";
    nested = u"(" + nested + u") OR c = " + IntegerToString(i);
  }
  EXPECT_EQ(ParseOnSmallStack(flat, ChainStack), "depth 602");
  EXPECT_EQ(ParseOnSmallStack(nested, NestingStack), "depth 601");
  // An IN list is flat however long.
  std::u16string list = u"x IN (0";
  for (int32_t i = 1; i < 50000; ++i) list += u"," + IntegerToString(i);
  EXPECT_EQ(ParseOnSmallStack(list + u")", ChainStack), "depth 2");
}

TEST(ParseLimits, DepthCountsThroughCaseCopiesAndLists) {
  const int32_t max = MaxParseTreeDepth;
  // CASE operand: the operand's copy under "=", the condition list, the CASE.
  const auto simpleCase = [](int32_t Terms) { return u"CASE " + Chain(Terms) + u" WHEN 1 THEN 2 END"; };
  EXPECT_EQ(ParseOnSmallStack(simpleCase(max - 3), ChainStack), "depth " + std::to_string(max));
  const std::string refused = ParseOnSmallStack(simpleCase(max - 2), ChainStack);
  EXPECT_NE(refused.find("expression nested too deeply"), std::string::npos) << refused;
}

TEST(ParseLimits, AHostileSimpleCaseIsRefusedBeforeItAllocatesMuch) {
  // An operand of 1,999 nodes copied for each of 3,000 WHENs would make six
  // million nodes (about a gigabyte) from 50,000 characters.
  const std::u16string text = u"CASE " + Chain(1000) + Repeat(u" WHEN 1 THEN 1", 3000) + u" END";
  TParse parse(text);
  TWYVExprParser& p = parse.Start();
  EXPECT_EQ(p.MemoryLimit(), CompileMemoryBase + CompileMemoryPerTextUnit * int64_t(text.size()));
  const TRaised e = RaisedBy([&] { TWYVTokenTreeOwner tree(p.ParseExpr(0)); });
  ASSERT_NE(e.Code, 0) << "accepted";
  EXPECT_EQ(e.Code, WYV_ERR_COMPILE);
  EXPECT_NE(ToUtf8(e.Message).find("Invalid expression 1 found, expression too large"), std::string::npos)
      << ToUtf8(e.Message);
  EXPECT_LE(p.MemoryUsed(), p.MemoryLimit());

  // A simple CASE as people write it passes: a column compared in 500 WHENs,
  // and an expression of twenty nodes compared in 100.
  std::u16string many = u"CASE status";
  for (int32_t i = 0; i < 500; ++i) many += u" WHEN " + IntegerToString(i) + u" THEN 'x'";
  EXPECT_EQ(ParseOutcome(many + u" END").substr(0, 5), "ICASE");
  std::u16string wide = u"CASE " + Chain(10);
  for (int32_t i = 0; i < 100; ++i) wide += u" WHEN " + IntegerToString(i) + u" THEN 'x'";
  EXPECT_EQ(ParseOutcome(wide + u" END").substr(0, 5), "ICASE");
}

TEST(ParseLimits, NestedSimpleCasesAreChargedWhatTheyHold) {
  // Ten simple CASEs nested in the operand: each level copies the operand
  // once, so the tree grows by a few nodes per level and the text passes.
  std::u16string ten = u"x";
  for (int32_t level = 0; level < 10; ++level) ten = u"CASE " + ten + u" WHEN 1 THEN 2 END";
  ASSERT_LT(ten.size(), 240u);
  {
    TParse parse(ten);
    TWYVExprParser& p = parse.Start();
    TWYVTokenTreeOwner tree(p.ParseExpr(0));
    // Made: at each level a copy and the original operand (freed), neither
    // larger than the finished tree.
    EXPECT_LE(p.MemoryUsed(), 2 * 10 * TWYVExprToken::TreeBytes(tree.get()));
    EXPECT_LT(p.MemoryUsed(), p.MemoryLimit() / 16);
  }
  // With two WHENs per level every level doubles the operand's copies: 2^30
  // copies of x from 900 characters are refused before they are made.
  std::u16string doubling = u"x";
  for (int32_t level = 0; level < 30; ++level) doubling = u"CASE " + doubling + u" WHEN 1 THEN 2 WHEN 3 THEN 4 END";
  TParse parse(doubling);
  TWYVExprParser& p = parse.Start();
  try {
    TWYVTokenTreeOwner tree(p.ParseExpr(0));
    FAIL() << "accepted";
  } catch (const EWYVException& e) {
    EXPECT_NE(ToUtf8(e.ErrorMsg()).find("expression too large"), std::string::npos) << ToUtf8(e.ErrorMsg());
  }
  EXPECT_LE(p.MemoryUsed(), p.MemoryLimit());
}

TEST(ParseLimits, EachParseStartsAfresh) {
  TWYVCompiledExpr expr;
  TWYVExprParser parser;
  int64_t first = 0;
  for (int32_t round = 0; round < 3; ++round) {
    expr.SetExpression(Chain(MaxParseTreeDepth) + (round == 1 ? u"+" : u""));
    parser.Initialize(&expr);
    if (round == 1) {
      EXPECT_THROW(parser.ParseExpr(0), EWYVException);
      continue;
    }
    TWYVTokenTreeOwner tree(parser.ParseExpr(0));
    EXPECT_EQ(parser.TreeDepth(tree.get()), MaxParseTreeDepth);
    // What this parse made, and nothing of the parses before.
    if (round == 0) first = parser.MemoryUsed();
    EXPECT_EQ(parser.MemoryUsed(), first);
    EXPECT_GE(parser.MemoryUsed(), (2 * MaxParseTreeDepth - 1) * int64_t(sizeof(TWYVExprToken)));
  }
}

}  // namespace
}  // namespace wyv
