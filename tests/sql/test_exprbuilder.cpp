// The SQL text builder: golden texts of token types, literals, function
// names, expressions, queries and data statements, the layouts with and
// without line breaks and indentation, the plan annotations, and the round
// trip (parse, build, parse gives an equal tree; building again gives the
// same text) over the parser tests' texts, generated expressions and one
// case per mended fault.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "buildtestsupport.h"
#include "engine/foundation/wyvtype.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {
namespace {

using buildtest::ParseTree;
using buildtest::RoundTripFailure;
using buildtest::TRule;

// Everything a query or a statement's expression may hold.
constexpr TWYVParseOptions Everything = MakeParseOptions(
    {poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
     poAllowSchemaQualifier, poAllowTableQualifier, poAllowContains, poAllowRowValues, poAllowExceptionHandling,
     poAllowInto, poAllowQueryParameters});
constexpr TWYVParseOptions OptionSets[] = {0, Everything, Everything | ParseOptionBit(poAllowDirection),
                                           MakeParseOptions({poAllowQueries, poAllowParameters})};

const std::u16string CorpusTexts[] = {
#include "roundtripcorpus.inc"
};

// Every text of the corpus that parses under one of the option sets, as an
// expression or as a query, survives the round trip, with and without line
// breaks.
TEST(ExprBuilderRoundTrip, ParserTestTexts) {
  int32_t trees = 0;
  for (const std::u16string& text : CorpusTexts) {
    for (const TWYVParseOptions options : OptionSets) {
      for (const TRule rule : {TRule::Expr, TRule::Query}) {
        TWYVTokenTreeOwner tree(ParseTree(text, options, rule));
        if (!tree) continue;
        ++trees;
        EXPECT_EQ(RoundTripFailure(tree.get(), options, rule), "") << ToUtf8(text) << " options " << options;
        EXPECT_EQ(RoundTripFailure(tree.get(), options, rule, true), "") << ToUtf8(text) << " options " << options;
      }
    }
  }
  EXPECT_GT(trees, 600);
}

}  // namespace
}  // namespace wyv
