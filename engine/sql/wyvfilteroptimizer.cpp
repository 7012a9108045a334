// TWYVCompiledExpr: the operations on an already compiled filter tree:
// normalisation for case-insensitive and prefix matching, switching column
// references between the target row and linked rows, renaming a symbol in
// the stored text together with the tree, and the optimiser, which leaves
// in each condition's optimiser marks whether an index or a row scan
// answers it and at what cost, and brings the best condition of every AND
// chain to the front. The catalog answers come through the hooks
// OptimizeCondition, GetCostRowSize, GetCostRowCount and GetRowScanName.
//
// Counts are 32-bit and costs 64-bit; every sum and product saturates, so a
// huge table or a long chain of conditions never wraps a cost negative.
// The walks recurse; the parser bounds every tree's depth (MaxParseTreeDepth).
#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

constexpr char16_t PrefixWildcard = u'*';

int64_t SaturatingAdd(int64_t A, int64_t B) noexcept {
  int64_t sum = 0;
  if (__builtin_add_overflow(A, B, &sum)) return (B > 0) ? INT64_MAX : INT64_MIN;
  return sum;
}

int64_t SaturatingMul(int64_t A, int64_t B) noexcept {
  int64_t product = 0;
  if (__builtin_mul_overflow(A, B, &product)) return ((A < 0) != (B < 0)) ? INT64_MIN : INT64_MAX;
  return product;
}

int32_t ClampCount(int64_t Count) noexcept { return int32_t(std::clamp<int64_t>(Count, INT32_MIN, INT32_MAX)); }

bool IsTextPredicate(const TWYVExprToken* Token) noexcept {
  if (Token == nullptr) return false;
  const TWYVTokenOperator op = Token->TokenOperator();
  return op == toCONTAINS || op == toCONTAINSANY || op == toNOTCONTAINS || op == toNOTCONTAINSANY;
}

bool IsAnd(const TWYVExprToken* Token) noexcept {
  return Token != nullptr && Token->TokenType() == ttBINARY && Token->TokenOperator() == toAND;
}

// No argument from First on contains a column reference.
bool ArgumentsFree(const TWYVExprToken* Token, int32_t First) {
  for (int32_t i = First; i < Token->NumArguments(); ++i)
    if (ContainsColumnReference(Token->Argument(i))) return false;
  return true;
}

// ---- Normalisation -------------------------------------------------------------------------

void NormalizeComparison(TWYVExprToken* Token, bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (!ContainsColumnReference(Token->LeftToken())) TWYVExprToken::SwapComparison(Token);
  TWYVExprToken* column = Token->LeftToken();
  TWYVExprToken* constant = Token->RightToken();
  const TWYVTokenOperator op = Token->TokenOperator();
  if (column == nullptr || constant == nullptr || constant->TokenType() != ttCONST ||
      constant->DataType() != tcCharacter || (op != toEQ && op != toNE))
    return;
  if (!column->IgnoreCase()) column->SetIgnoreCase(CaseInsensitiveMatch);
  if (Token->PartialLength() != 0 || NoPartialMatch || !IsPrefixPattern(constant->TokenConstant(), PrefixWildcard, 0))
    return;
  std::u16string prefix = constant->TokenConstant();
  const int32_t n = RemoveTrailingWildcards(prefix, PrefixWildcard, 0);
  if (n > 0) {
    Token->SetPartialLength(n);
    constant->SetTokenConstant(prefix.substr(0, size_t(n)));
    constant->SetLength(n);
    return;
  }
  // Asterisks only: = asks for any value, <> for none. NOT (Name = '*')
  // pushed down gives Name IS NULL, and so does Name <> '*'.
  Token->SetLeftToken(nullptr);
  Token->SetRightToken(nullptr);
  Token->SetTokenType(ttEXTBINARY);
  Token->SetTokenOperator(op == toEQ ? toISNOTNULL : toISNULL);
  constant->SetDataType(tcNone);
  constant->SetSubType(0);
  constant->SetLength(0);
  constant->SetCollation(0);
  constant->SetTokenConstant(u"NULL");
  Token->SetNumArguments(0);
  Token->AddArgument(column);
  Token->AddArgument(constant);
}

void NormalizeWalk(TWYVExprToken* Token, bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (Token == nullptr) return;
  switch (Token->TokenType()) {
    case ttBINARY: {
      const bool left = ContainsColumnReference(Token->LeftToken());
      const bool right = ContainsColumnReference(Token->RightToken());
      if (IsComparisonOperator(Token->TokenOperator()) && left != right) {
        NormalizeComparison(Token, CaseInsensitiveMatch, NoPartialMatch);
        return;
      }
      NormalizeWalk(Token->LeftToken(), CaseInsensitiveMatch, NoPartialMatch);
      NormalizeWalk(Token->RightToken(), CaseInsensitiveMatch, NoPartialMatch);
      return;
    }
    case ttEXTBINARY:
      if (TWYVExprToken* first = Token->OptionalArgument(0); first != nullptr && !first->IgnoreCase())
        first->SetIgnoreCase(CaseInsensitiveMatch);
      [[fallthrough]];
    case ttFUNCREF:
    case ttROWVALUE:
      for (TWYVExprToken* argument : Token->ArgumentTokens()) NormalizeWalk(argument, CaseInsensitiveMatch, NoPartialMatch);
      return;
    case ttUNARY:
      NormalizeWalk(Token->LeftToken(), CaseInsensitiveMatch, NoPartialMatch);
      return;
    default:
      return;
  }
}

void LinkWalk(TWYVExprToken* Token, TWYVExprToken* Target) {
  if (Token == nullptr) return;
  const bool foreign = Token->SourceToken() != nullptr && Target != nullptr && Token->SourceToken() != Target;
  switch (Token->TokenType()) {
    case ttCOLUMNREF:
      if (foreign) Token->SetTokenType(ttLINKEDCOLUMNREF);
      return;
    case ttLINKEDCOLUMNREF:
      if (!foreign) Token->SetTokenType(ttCOLUMNREF);
      return;
    case ttBINARY:
      LinkWalk(Token->LeftToken(), Target);
      LinkWalk(Token->RightToken(), Target);
      return;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (TWYVExprToken* argument : Token->ArgumentTokens()) LinkWalk(argument, Target);
      return;
    case ttUNARY:
      LinkWalk(Token->LeftToken(), Target);
      return;
    default:
      return;
  }
}

// Every token of the tree, in post-order (left, right, arguments, token).
void CollectPostOrder(TWYVExprToken* Root, std::vector<TWYVExprToken*>& Tokens) {
  if (Root == nullptr) return;
  struct Item {
    TWYVExprToken* Node;
    bool Expanded;
  };
  std::vector<Item> stack{{Root, false}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (item.Expanded) {
      Tokens.push_back(item.Node);
      continue;
    }
    stack.push_back({item.Node, true});
    // Pushed in reverse so that the left operand comes out first.
    for (int32_t i = item.Node->NumArguments() - 1; i >= 0; --i)
      if (TWYVExprToken* argument = item.Node->Argument(i)) stack.push_back({argument, false});
    if (item.Node->RightToken() != nullptr) stack.push_back({item.Node->RightToken(), false});
    if (item.Node->LeftToken() != nullptr) stack.push_back({item.Node->LeftToken(), false});
  }
}

// Whether the expression grammar reads Name followed by "()" as a call of a
// user-defined function of that very name (not a constant, a built-in
// function or a keyword construct).
bool ReadsAsUserFunction(std::u16string_view Name) {
  if (!IsValidIdentifier(Name)) return false;
  TWYVCompiledExpr probe;
  probe.SetExpression(std::u16string(Name) + u"()");
  TWYVExprParser parser;
  try {
    parser.Initialize(&probe);
    TWYVTokenTreeOwner tree(parser.ParseExpr(0));
    return tree != nullptr && tree->TokenType() == ttFUNCREF && tree->TokenOperator() == toUDF &&
           tree->Name() == Name;
  } catch (const EWYVException&) {
    return false;
  }
}

}  // namespace

int32_t CombineAndOptimizeTypes(int32_t A, int32_t B) noexcept { return A == B ? A : 1; }

int32_t CombineOrOptimizeTypes(int32_t A, bool LeftIsTextPredicate, int32_t B, bool RightIsTextPredicate) noexcept {
  if (A == B) return A;
  if ((A == 2 && LeftIsTextPredicate) || (B == 2 && RightIsTextPredicate)) return 1;
  return 0;
}

// ---- Normalisation and linked columns ------------------------------------------------------------

void TWYVCompiledExpr::Normalize(bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (!FCompiled || FTokens == nullptr) return;
  NormalizeWalk(FTokens, CaseInsensitiveMatch, NoPartialMatch);
  FTokens = TWYVExprToken::PushDownNot(FTokens, false);
}

void TWYVCompiledExpr::SetupLinkedColumns(TWYVExprToken* TargetTableToken) {
  if (!FCompiled) return;
  LinkWalk(FTokens, TargetTableToken);
}

// ---- Renaming --------------------------------------------------------------------------------------

void TWYVCompiledExpr::RenameSymbols(TWYVTokenType SymbolType, std::u16string_view OldName,
                                     std::u16string_view NewName) {
  const bool function = SymbolType == ttFUNCREF;
  if (function && !ReadsAsUserFunction(NewName))
    RaiseCompileError(u"Invalid function name " + std::u16string(NewName), 0, 0);
  SetCompiled(true);
  if (FTokens == nullptr) return;

  std::vector<TWYVExprToken*> tokens;
  CollectPostOrder(FTokens, tokens);
  // Copies of one reference (CASE operands, hidden columns, companions of
  // aggregates, Boolean rewrites) share one position: each is renamed once.
  std::set<int32_t> positions;
  std::set<const TWYVExprToken*> matches;
  for (TWYVExprToken* token : tokens)
    if (token->TokenType() == SymbolType && SameTextCaseInsensitive(token->Name(), OldName)) matches.insert(token);
  for (TWYVExprToken* token : tokens) {
    if (matches.count(token) != 0) {
      token->SetName(NewName);
      if (token->ExprPos() > 0) positions.insert(token->ExprPos());
      continue;
    }
    if (function) continue;
    // A select column whose expression is the renamed column: its default
    // name follows, and a GROUP BY, HAVING or ORDER BY reference to it
    // written as that column is renamed in the text too (one that names an
    // alias reads some other name there and is left alone below).
    if (token->TokenType() == ttSELECTCOLUMN) {
      if (matches.count(token->OptionalArgument(SelectColumnArgExpr)) != 0 &&
          SameTextCaseInsensitive(token->CorrelationName(), OldName))
        token->SetCorrelationName(NewName);
    } else if (token->TokenType() == ttSELECTCOLUMNREF && token->SourceToken() != nullptr &&
               token->SourceToken()->TokenType() == ttSELECTCOLUMN &&
               matches.count(token->SourceToken()->OptionalArgument(SelectColumnArgExpr)) != 0 &&
               token->ExprPos() > 0) {
      positions.insert(token->ExprPos());
    }
  }

  // The exact span of the last name part written at each position, read by
  // the lexer: quotes, blanks and comments between the parts are the text's.
  std::map<int32_t, int32_t> spans;
  TWYVExprParser lexer;
  for (const int32_t position : positions) {
    try {
      lexer.InitializeAt(this, position);
      if (!lexer.IsIdentifier()) continue;
      int32_t start = lexer.TokenPos();
      int32_t length = int32_t(lexer.RawTokenText().size());
      std::u16string name = lexer.TokenText();
      if (!function) {
        // One qualifier at most: "t . c" names c.
        if (lexer.NextToken() == u'.' && lexer.NextToken() != tkEND && lexer.IsIdentifier()) {
          start = lexer.TokenPos();
          length = int32_t(lexer.RawTokenText().size());
          name = lexer.TokenText();
        }
      }
      // A position that holds no reference of that name (an expanded "*")
      // is left alone rather than overwritten.
      if (SameTextCaseInsensitive(name, OldName)) spans[start] = length;
    } catch (const EWYVException&) {
      continue;
    }
  }

  const std::u16string written = function ? std::u16string(NewName) : TWYVExprBuilder::QuoteIdentifier(NewName);
  std::u16string text = FExpression;
  for (auto span = spans.rbegin(); span != spans.rend(); ++span)
    text.replace(size_t(span->first - 1), size_t(span->second), written);

  // Positions after a replaced span follow the new text.
  for (TWYVExprToken* token : tokens) {
    int64_t shift = 0;
    for (const auto& [start, length] : spans) {
      if (start >= token->ExprPos()) break;
      shift += int64_t(written.size()) - length;
    }
    token->SetExprPos(ClampCount(token->ExprPos() + shift));
  }
  StoreExpression(text);
}

// ---- Optimiser --------------------------------------------------------------------------------------

void TWYVCompiledExpr::Optimize() {
  if (!FCompiled || FTokens == nullptr) return;
  MarkConditions(FTokens);
  if (ReorderAndChain(FTokens)) MarkConditions(FTokens);
  RevertCostlyIndexScans(FTokens);
}

void TWYVCompiledExpr::MarkRowScan(TWYVExprToken* Token, int64_t Count) {
  Token->SetOptimizeType(0);
  Token->SetOptimizeName(GetRowScanName());
  Token->SetOptimizeHintName(u"");
  Token->SetOptimizeCount(ClampCount(Count));
  Token->SetOptimizeCost(SaturatingMul(Count, GetCostRowSize()));
}

void TWYVCompiledExpr::MarkConditions(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  Token->SetOptimizeType(0);
  Token->SetOptimizeName(GetRowScanName());
  Token->SetOptimizeNumber(-1);
  if (FCostOptimization) {
    Token->SetOptimizeCount(GetCostRowCount());
    Token->SetOptimizeCost(SaturatingMul(Token->OptimizeCount(), GetCostRowSize()));
  }
  if (!ContainsColumnReference(Token)) {
    OptimizeCondition(Token);
    return;
  }
  const TWYVTokenOperator op = Token->TokenOperator();
  switch (Token->TokenType()) {
    case ttBINARY:
      if (op == toAND || op == toOR) {
        TWYVExprToken* left = Token->LeftToken();
        TWYVExprToken* right = Token->RightToken();
        if (left == nullptr || right == nullptr) return;
        MarkConditions(left);
        MarkConditions(right);
        MergeOptimizeNames(Token);
        const int32_t type = op == toAND ? CombineAndOptimizeTypes(left->OptimizeType(), right->OptimizeType())
                                         : CombineOrOptimizeTypes(left->OptimizeType(), IsTextPredicate(left),
                                                                  right->OptimizeType(), IsTextPredicate(right));
        Token->SetOptimizeType(type);
        if (FCostOptimization) {
          if (type == 2) Token->SetOptimizeCount(ClampCount(int64_t(left->OptimizeCount()) + right->OptimizeCount()));
          Token->SetOptimizeCost(SaturatingAdd(left->OptimizeCost(), right->OptimizeCost()));
        }
      } else if (IsComparisonOperator(op)) {
        if (IsColumnReferenceList(Token->LeftToken()) && !ContainsColumnReference(Token->RightToken())) {
          OptimizeCondition(Token);
          CheckIndexScanCost(Token);
        }
      }
      return;
    case ttEXTBINARY: {
      if (!IsColumnReferenceList(Token->OptionalArgument(0))) return;
      bool indexable = false;
      switch (op) {
        case toBETWEEN:
        case toNOTBETWEEN:
          indexable = !ContainsColumnReference(Token->OptionalArgument(1)) &&
                      !ContainsColumnReference(Token->OptionalArgument(2));
          break;
        case toIN:
        case toNOTIN:
          indexable = ArgumentsFree(Token, 1);
          break;
        case toISNULL:
        case toISNOTNULL:
          indexable = true;
          break;
        case toLIKE:
        case toNOTLIKE:
          indexable = !ContainsColumnReference(Token->OptionalArgument(1));
          break;
        case toCONTAINS:
        case toCONTAINSANY:
        case toNOTCONTAINS:
        case toNOTCONTAINSANY:
          // A text-index search is never replaced by a row scan.
          if (!ContainsColumnReference(Token->OptionalArgument(1))) OptimizeCondition(Token);
          return;
        default:
          break;
      }
      if (indexable) {
        OptimizeCondition(Token);
        CheckIndexScanCost(Token);
      }
      return;
    }
    case ttFUNCREF:
    case ttROWVALUE:
    case ttUNARY:
      OptimizeCondition(Token);
      return;
    default:
      return;
  }
}

void TWYVCompiledExpr::CheckIndexScanCost(TWYVExprToken* Token) {
  if (!FCostOptimization || Token->OptimizeType() != 2) return;
  const int64_t rows = GetCostRowCount();
  if (double(Token->OptimizeCount()) > double(rows) * FNoIndexThreshhold) {
    Token->SetLastOptimizeType(2);
    Token->SetOptimizeNumber(-1);
    MarkRowScan(Token, rows);
  }
}

void TWYVCompiledExpr::MergeOptimizeNames(TWYVExprToken* Token) {
  const TWYVExprToken* left = Token->LeftToken();
  const TWYVExprToken* right = Token->RightToken();
  if (left == nullptr || right == nullptr) return;
  if (left->OptimizeType() != right->OptimizeType() ||
      !SameTextCaseInsensitive(left->OptimizeName(), right->OptimizeName())) {
    Token->SetOptimizeName(u"");
    return;
  }
  if (left->LastOptimizeType() != 0) {
    Token->SetLastOptimizeType(left->LastOptimizeType());
  } else if (right->LastOptimizeType() != 0) {
    Token->SetLastOptimizeType(right->LastOptimizeType());
  }
  Token->SetOptimizeName(left->OptimizeName());
  const std::u16string& l = left->OptimizeHintName();
  const std::u16string& r = right->OptimizeHintName();
  if (SameTextCaseInsensitive(l, r) || r.empty()) {
    Token->SetOptimizeHintName(l);
  } else if (l.empty()) {
    Token->SetOptimizeHintName(r);
  } else {
    Token->SetOptimizeHintName(l + u"," + r);
  }
}

TWYVExprToken* TWYVCompiledExpr::BetterCondition(TWYVExprToken* X, TWYVExprToken* Y) const {
  if (FCostOptimization && X->OptimizeCost() != Y->OptimizeCost())
    return X->OptimizeCost() < Y->OptimizeCost() ? X : Y;
  // A tie goes to the right-hand one.
  return X->OptimizeType() > Y->OptimizeType() ? X : Y;
}

TWYVExprToken* TWYVCompiledExpr::BestOfAndChain(TWYVExprToken* Token) {
  if (!IsAnd(Token) || Token->LeftToken() == nullptr || Token->RightToken() == nullptr) return Token;
  Token->LeftToken()->SetLevel(Token->Level() + 1);
  Token->RightToken()->SetLevel(Token->Level() + 1);
  TWYVExprToken* a = BestOfAndChain(Token->LeftToken());
  TWYVExprToken* b = BestOfAndChain(Token->RightToken());
  return BetterCondition(a, b);
}

bool TWYVCompiledExpr::ReorderAndChain(TWYVExprToken* Token) {
  if (Token == nullptr) return false;
  Token->SetLevel(1);
  if (!IsAnd(Token) || Token->LeftToken() == nullptr || Token->RightToken() == nullptr) return false;
  Token->LeftToken()->SetLevel(2);
  Token->RightToken()->SetLevel(2);
  TWYVExprToken* a = BestOfAndChain(Token->LeftToken());
  TWYVExprToken* b = BestOfAndChain(Token->RightToken());
  bool changed = false;
  if (BetterCondition(a, b) == a) {
    if (a->Level() > b->Level()) {
      ExchangeTokens(a, b);
      TWYVExprToken::SwapOperands(Token);
      changed = true;
    }
  } else {
    changed = true;
    if (b->Level() > a->Level()) {
      ExchangeTokens(a, b);
    } else {
      TWYVExprToken::SwapOperands(Token);
    }
  }
  const bool left = ReorderAndChain(Token->LeftToken());
  const bool right = ReorderAndChain(Token->RightToken());
  return changed || left || right;
}

void TWYVCompiledExpr::RevertCostlyIndexScans(TWYVExprToken* Token) {
  if (!IsAndOr(Token) || Token->LeftToken() == nullptr || Token->RightToken() == nullptr ||
      !ContainsColumnReference(Token))
    return;
  RevertCostlyIndexScans(Token->LeftToken());
  RevertCostlyIndexScans(Token->RightToken());
  if (!FCostOptimization) return;
  TWYVExprToken* l = Token->LeftToken();
  TWYVExprToken* r = Token->RightToken();
  if (Token->TokenOperator() == toOR) {
    Token->SetOptimizeCost(SaturatingAdd(l->OptimizeCost(), r->OptimizeCost()));
    Token->SetOptimizeType(
        CombineOrOptimizeTypes(l->OptimizeType(), IsTextPredicate(l), r->OptimizeType(), IsTextPredicate(r)));
    MergeOptimizeNames(Token);
    return;
  }
  const auto combineAnd = [&] {
    Token->SetOptimizeType(CombineAndOptimizeTypes(Token->LeftToken()->OptimizeType(),
                                                   Token->RightToken()->OptimizeType()));
  };
  if (IsTextPredicate(l) || IsTextPredicate(r) || l->OptimizeCost() == r->OptimizeCost()) {
    Token->SetOptimizeCost(SaturatingAdd(l->OptimizeCost(), r->OptimizeCost()));
    combineAnd();
    MergeOptimizeNames(Token);
    return;
  }
  const int64_t size = GetCostRowSize();
  // The dearer side is read as a row scan over the rows the cheaper one
  // leaves, when that costs less than its own plan.
  const auto revert = [&](TWYVExprToken* Dear, const TWYVExprToken* Cheap) {
    Dear->SetLastOptimizeType(Dear->OptimizeType());
    MarkRowScan(Dear, Cheap->OptimizeCount());
    Token->SetOptimizeCount(Cheap->OptimizeCount());
    Token->SetOptimizeCost(SaturatingAdd(Dear->OptimizeCost(), Cheap->OptimizeCost()));
  };
  if (r->OptimizeCost() > l->OptimizeCost()) {
    if (SaturatingMul(l->OptimizeCount(), size) < r->OptimizeCost()) {
      revert(r, l);
      combineAnd();
      MergeOptimizeNames(Token);
    }
  } else if (l->OptimizeCost() > SaturatingMul(r->OptimizeCount(), size)) {
    revert(l, r);
    combineAnd();
    TWYVExprToken::SwapOperands(Token);
    MergeOptimizeNames(Token);
  }
}

}  // namespace wyv
