// The round trip of the SQL text builder in tests: parse a text, build the
// tree's text, parse that text again with the same options and compare the
// trees (CompareTokenTrees, and every constant's text exactly, case
// included), then build the second tree and compare the texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv::buildtest {

// Which rule reads the text: a whole expression, or a query (whatever
// follows the query is not part of the tree).
enum class TRule { Expr, Query };

// The tree of Text, or nil when it does not parse.
inline TWYVExprToken* ParseTree(std::u16string_view Text, TWYVParseOptions Options, TRule Rule,
                                bool RequireEnd = false) {
  TWYVCompiledExpr expr;
  expr.SetExpression(Text);
  TWYVExprParser parser;
  try {
    parser.Initialize(&expr);
    TWYVTokenTreeOwner tree(Rule == TRule::Expr ? parser.ParseExpr(Options) : parser.ParseQuery(Options));
    if (RequireEnd && parser.Token() != tkEND) return nullptr;
    return tree.release();
  } catch (const EWYVException&) {
    return nullptr;
  }
}

// The error of parsing Text ("" when it parses to its end).
inline std::string ParseError(std::u16string_view Text, TWYVParseOptions Options, TRule Rule) {
  TWYVCompiledExpr expr;
  expr.SetExpression(Text);
  TWYVExprParser parser;
  try {
    parser.Initialize(&expr);
    TWYVTokenTreeOwner tree(Rule == TRule::Expr ? parser.ParseExpr(Options) : parser.ParseQuery(Options));
    if (parser.Token() != tkEND) return "text left after the query";
    return "";
  } catch (const EWYVException& Error) {
    return ToUtf8(Error.ErrorMsg());
  }
}

// Both trees hold the same constant texts, case included.
inline bool SameConstantTexts(const TWYVExprToken* A, const TWYVExprToken* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (A->TokenType() == ttCONST && A->TokenConstant() != B->TokenConstant()) return false;
  if (A->NumArguments() != B->NumArguments()) return false;
  if (!SameConstantTexts(A->LeftToken(), B->LeftToken()) || !SameConstantTexts(A->RightToken(), B->RightToken()))
    return false;
  for (int32_t i = 0; i < A->NumArguments(); ++i) {
    if (!SameConstantTexts(A->Argument(i), B->Argument(i))) return false;
  }
  return true;
}

// The builder's text of Tree (BuildQuery for a query read by the query rule).
inline std::u16string BuildText(TWYVExprBuilder& Builder, const TWYVExprToken* Tree, TRule Rule) {
  Builder.ClearExpr();
  if (Rule == TRule::Query) {
    Builder.BuildQuery(Tree, false);
  } else {
    Builder.BuildExpr(Tree);
  }
  return Builder.ExpressionLiteral();
}

// The wildcard and a column named "*" are the same node. The builder writes
// it bare where the grammar reads the wildcard (a select item, COUNT's
// argument) and quoted elsewhere; under poAllowDirection a quoted column
// takes a third (direction) place that a wildcard elsewhere lacks, so such
// trees are left out of the round trip.
inline bool AmbiguousWildcard(const TWYVExprToken* Tree, TWYVParseOptions Options) {
  if (Tree == nullptr || !HasParseOption(Options, poAllowDirection)) return false;
  if (Tree->TokenType() == ttCOLUMNREF && Tree->Name() == u"*") return true;
  if (AmbiguousWildcard(Tree->LeftToken(), Options) || AmbiguousWildcard(Tree->RightToken(), Options)) return true;
  for (const TWYVExprToken* argument : Tree->ArgumentTokens()) {
    if (AmbiguousWildcard(argument, Options)) return true;
  }
  return false;
}

// Clears the Parentheses flags of the tree's expressions, as rewriting
// leaves a tree (a query's flag stays: it is its own syntax, not grouping).
inline void StripParentheses(TWYVExprToken* Tree) {
  if (Tree == nullptr) return;
  if (Tree->TokenType() != ttQUERY) Tree->SetParentheses(false);
  StripParentheses(Tree->LeftToken());
  StripParentheses(Tree->RightToken());
  for (TWYVExprToken* argument : Tree->ArgumentTokens()) StripParentheses(argument);
}

// "" when Tree survives the round trip, else what went wrong. LineBreaks:
// the builder writes CR LF and indents. Stripped: the text is built from a
// copy of Tree without Parentheses flags and must still read back as Tree.
inline std::string RoundTripFailure(const TWYVExprToken* Tree, TWYVParseOptions Options, TRule Rule,
                                    bool LineBreaks = false, bool Stripped = false) {
  TWYVExprBuilder builder;
  builder.SetIncludeLineBreaks(LineBreaks);
  builder.SetIndentationLevel(LineBreaks ? 1 : 0);
  TWYVTokenTreeOwner copy;
  if (Stripped) {
    copy.reset(TWYVExprToken::CopyTokenTree(const_cast<TWYVExprToken*>(Tree)));
    StripParentheses(copy.get());
  }
  const std::u16string first = BuildText(builder, Stripped ? copy.get() : Tree, Rule);
  TWYVTokenTreeOwner again(ParseTree(first, Options, Rule, true));
  if (!again) return "built text does not parse: " + ToUtf8(first) + " | " + ParseError(first, Options, Rule);
  if (!TWYVExprToken::CompareTokenTrees(Tree, again.get())) return "tree differs: " + ToUtf8(first);
  if (!SameConstantTexts(Tree, again.get())) return "constant texts differ: " + ToUtf8(first);
  TWYVExprBuilder second;
  second.SetIncludeLineBreaks(LineBreaks);
  second.SetIndentationLevel(LineBreaks ? 1 : 0);
  const std::u16string rebuilt = BuildText(second, again.get(), Rule);
  if (rebuilt != first) return "second text differs: " + ToUtf8(first) + " | " + ToUtf8(rebuilt);
  return "";
}

}  // namespace wyv::buildtest
