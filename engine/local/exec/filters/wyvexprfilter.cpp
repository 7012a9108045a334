#include "engine/local/exec/filters/wyvexprfilter.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/local/exec/filters/wyvfilterexpr.h"
#include "engine/local/exec/filters/wyvfilterpattern.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvrunparameters.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Keys, and rows under them, an index lookup's run keeps (about 2.5 MiB).
constexpr size_t ProbeKeysMost = 65536;
constexpr size_t ProbeRowsMost = 262144;

bool IsTextPredicateOperator(int32_t Op) {
  return Op == toCONTAINS || Op == toCONTAINSANY || Op == toNOTCONTAINS || Op == toNOTCONTAINSANY;
}

bool IsColumnOperand(const TWYVExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType() == ttCOLUMNREF) return true;
  if (Token->TokenType() != ttROWVALUE || Token->NumArguments() < 1) return false;
  for (const TWYVExprToken* member : Token->ArgumentTokens())
    if (member == nullptr || member->TokenType() != ttCOLUMNREF) return false;
  return true;
}

}  // namespace

// While alive: the filter's own context is the evaluator's, with no current
// row, and the parameters hold the values of the filter's run.
class TWYVExprFilter::TPushed {
 public:
  explicit TPushed(TWYVExprFilter& Filter) : FFilter(Filter) {
    if (FFilter.FDepth++ > 0) return;
    FFilter.FContext.CurrentRowValues = nullptr;
    FPrevious = FFilter.FEvaluator.PushContext(FFilter.FContext);
    FPushed = true;
    FParameters.emplace(FFilter.FRunParameters.get());
  }
  ~TPushed() {
    FParameters.reset();
    --FFilter.FDepth;
    if (FPushed) FFilter.FEvaluator.PopContext(std::move(FPrevious));
  }
  TPushed(const TPushed&) = delete;
  TPushed& operator=(const TPushed&) = delete;

 private:
  TWYVExprFilter& FFilter;
  std::unique_ptr<TWYVEvaluatorContext> FPrevious;
  bool FPushed = false;
  std::optional<TWYVRunParameters::TInstalled> FParameters;
};

TWYVExprFilter::TWYVExprFilter(TWYVLocalCursor& OwnerCursor, TWYVLocalExprEvaluator& Evaluator,
                               const TWYVEvaluatorContext* ContextToUse)
    : TWYVLocalFilter(OwnerCursor), FEvaluator(Evaluator) {
  FExecutionType = fetExpression;
  FStandardNullBehavior = Evaluator.StandardNullBehavior();
  if (ContextToUse != nullptr) FContext.Assign(*ContextToUse);
  FContext.CurrentRowValues = nullptr;
  FExpr = TWYVExprFilter::CreateFilterExpr();
}

TWYVExprFilter::~TWYVExprFilter() {
  try {
    Unprepare();
  } catch (...) {
  }
  ReleaseNavigators();
  FExpr.reset();
}

std::unique_ptr<TWYVFilterExpr> TWYVExprFilter::CreateFilterExpr() { return std::make_unique<TWYVFilterExpr>(*this); }

TWYVQueryFilter::TWYVQueryFilter(TWYVLocalCursor& OwnerCursor, TWYVLocalExprEvaluator& Evaluator,
                                 const TWYVEvaluatorContext* ContextToUse)
    : TWYVExprFilter(OwnerCursor, Evaluator, ContextToUse) {
  FExpr = CreateFilterExpr();
}

void TWYVQueryFilter::UnlinkColumns() {
  if (!FLinkedColumns) return;
  FExpr->SetupLinkedColumns(nullptr);
  FLinkedColumns = false;
}

void TWYVQueryFilter::SetMadeFor(const TWYVQueryFilterRequest& Request) noexcept {
  FReuseOwner = Request.OptimizationCosts ? 0 : Request.ReuseOwner;
  FMadeCondition = Request.Condition;
  FMadeContext = Request.Context;
  FMadeLinkToken = Request.LinkToken;
  FMadeCaseInsensitive = Request.CaseInsensitive;
  FMadeNoPartialMatch = Request.NoPartialMatch;
  FMadeNoIndexThreshold = Request.NoIndexThreshold;
}

bool TWYVQueryFilter::Serves(const TWYVQueryFilterRequest& Request,
                             const TWYVLocalExprEvaluator& Evaluator) const noexcept {
  return FReuseOwner != 0 && Request.ReuseOwner == FReuseOwner && !Request.OptimizationCosts &&
         Request.Condition == FMadeCondition && Request.Context == FMadeContext &&
         Request.LinkToken == FMadeLinkToken && Request.CaseInsensitive == FMadeCaseInsensitive &&
         Request.NoPartialMatch == FMadeNoPartialMatch && Request.NoIndexThreshold == FMadeNoIndexThreshold &&
         &Evaluator == &FEvaluator && Evaluator.StandardNullBehavior() == FStandardNullBehavior &&
         FExpr->Tokens() == FMadeCondition && !FExpr->CostOptimization();
}

void TWYVQueryFilter::TakeRun(TWYVLocalCursor& Cursor, const TWYVQueryFilterRequest& Request,
                              const TWYVEvaluatorContext& Context) {
  Rebind(Cursor);
  DropJoinHash();
  FContext.Assign(Context);
  FContext.CurrentRowValues = nullptr;
  SetRunParameters(Request.RunParameters);
  // The links as a filter made anew sets them (the tokens are the query's,
  // which another filter may have unlinked meanwhile).
  if (Request.LinkToken != nullptr) {
    FExpr->SetupLinkedColumns(Request.LinkToken);
    FLinkedColumns = true;
  }
  // The tokens as the earlier run prepared them (parameters bound, no
  // subquery or routine to prepare again) need no second walk.
  if (FExpr->Tokens() == nullptr || !FEvaluator.InitializedAlready(*FExpr->Tokens())) Prepare();
  if (!MarksStand()) OptimizeExpr();
}

void TWYVQueryFilter::OptimizeExpr() {
  FMarkedType = -1;
  TWYVExprFilter::OptimizeExpr();
  const TWYVExprToken* root = FExpr->Tokens();
  if (root == nullptr || FExpr->CostOptimization() || root->TokenType() != ttBINARY ||
      !IsComparisonOperator(root->TokenOperator()) || !IsColumnOperand(root->LeftToken()) ||
      root->RightToken() == nullptr || ContainsColumnReference(root->RightToken()))
    return;
  FMarkedType = root->OptimizeType();
  FMarkedNumber = root->OptimizeNumber();
}

bool TWYVQueryFilter::MarksStand() const noexcept {
  const TWYVExprToken* root = FExpr->Tokens();
  return FMarkedType >= 0 && root != nullptr && root->OptimizeType() == FMarkedType &&
         root->OptimizeNumber() == FMarkedNumber;
}

void TWYVQueryFilter::Park() noexcept {
  DropJoinHash();
  FActive = false;
  FBitmap.ClearBits();
  FBitmap.SetBitCount(0);
  FRunParameters.reset();
}

void TWYVQueryFilter::Hold() noexcept {
  DropJoinHash();
  FRunParameters.reset();
}

void TWYVQueryFilter::Detach() noexcept {
  DropJoinHash();
  TWYVExprFilter::Detach();
  FRunParameters.reset();
}

std::unique_ptr<TWYVFilterExpr> TWYVQueryFilter::CreateFilterExpr() {
  return std::make_unique<TWYVQueryFilterExpr>(*this);
}

std::unique_ptr<TWYVExprFilter> TWYVExprFilter::CreateFor(TWYVLocalCursor& Cursor, TWYVLocalExprEvaluator& Evaluator,
                                                          TWYVCompiledExpr& Compiled, bool CostOptimization,
                                                          double NoIndexThreshhold) {
  auto filter = std::make_unique<TWYVExprFilter>(Cursor, Evaluator);
  filter->SetCondition(Compiled);
  filter->Expr().SetCostOptimization(CostOptimization);
  filter->Expr().SetNoIndexThreshhold(NoIndexThreshhold);
  filter->Prepare();
  filter->OptimizeExpr();
  return filter;
}

void TWYVExprFilter::SetCondition(TWYVCompiledExpr& Compiled) {
  Unprepare();
  FExpr->SetTokens(Compiled.Tokens());
  FExpr->SetCostOptimization(Compiled.CostOptimization());
  FExpr->SetNoIndexThreshhold(Compiled.NoIndexThreshhold());
}

void TWYVExprFilter::Prepare() {
  DropJoinHash();
  if (FExpr->Tokens() == nullptr) return;
  TPushed pushed(*this);
  FEvaluator.Initialize(FExpr->Tokens());
}

void TWYVExprFilter::Unprepare() {
  DropJoinHash();
  if (FExpr != nullptr && FExpr->OwnsTokens() && FExpr->Tokens() != nullptr) FEvaluator.Reset(FExpr->Tokens());
}

void TWYVExprFilter::OptimizeExpr() {
  DropJoinHash();
  TPushed pushed(*this);
  FExpr->Optimize();
}

bool TWYVExprFilter::Update(int32_t UpperOperator, int32_t, bool WantProgress) {
  FEqualIndex = -1;
  FWalkIndex = -1;
  TWYVExprToken* token = FExpr->Tokens();
  const bool completed = BuildBitmap(FBitmap, token, WantProgress, UpperOperator);
  // The root's build alone made the bitmap, over no earlier bitmap: a
  // comparison that BuildIndexed hands to the index's optimised build.
  if (completed && UpperOperator == foNone && FBitmap.BitCount() > 0 && token != nullptr &&
      (token->TokenType() == ttBINARY || token->TokenType() == ttEXTBINARY) && token->OptimizeType() == 2 &&
      ContainsColumnReference(token)) {
    const int32_t op = token->TokenOperator();
    const bool walked = op == toEQ || op == toLT || op == toLE || op == toGT || op == toGE || op == toBETWEEN;
    const int32_t number = walked ? IndexFor(*token) : -1;
    NoteWalkEnds(number);
    if (IsIndexedEquality(token)) FEqualIndex = number;
  }
  return completed;
}

bool TWYVExprFilter::IsIndexedEquality(const TWYVExprToken* Token) noexcept {
  return Token != nullptr && Token->TokenType() == ttBINARY && Token->TokenOperator() == toEQ &&
         Token->OptimizeType() == 2 && Token->RightToken() != nullptr;
}

void TWYVExprFilter::NoteWalkEnds(int32_t IndexNumber) {
  if (IndexNumber >= 0 && IndexNumber < NumIndexNavigators() && IndexNavigator(IndexNumber).WalkEnds(FWalkEnds)) {
    FWalkEnds.UpdateCounter = FCursor->TableManager().UpdateCounter();
    FWalkIndex = IndexNumber;
  }
}

bool TWYVExprFilter::ProbeOneKey(int32_t BitCount) {
  TWYVExprToken* token = FExpr->Tokens();
  // The shape whose Update goes BuildBitmap and BuildPass to BuildIndexed
  // over no earlier bitmap: BuildIndexed called without the walk through
  // the other two, and Update's notes for it taken.
  if (!Active() || BitCount <= 0 || !IsIndexedEquality(token) || !ContainsColumnReference(token)) return false;
  const int32_t number = IndexFor(*token);
  if (number < 0 || number >= NumIndexNavigators()) return false;
  FEqualIndex = -1;
  FWalkIndex = -1;
  FBitmap.SetBitCount(BitCount);
  // An operand that is its own value (a parameter, a constant) reads no
  // context: only the run's parameter values are put in place for it.
  TWYVExprToken& operand = *token->RightToken();
  if (operand.Value() != nullptr && TWYVExprEvaluator::EvaluatesToItself(operand)) {
    TWYVRunParameters::TInstalled installed(FRunParameters.get());
    BuildIndexed(FBitmap, *token, /*WantProgress=*/false, foNone);
  } else {
    TPushed pushed(*this);
    BuildIndexed(FBitmap, *token, /*WantProgress=*/false, foNone);
  }
  NoteWalkEnds(number);
  FEqualIndex = number;
  return true;
}

int32_t TWYVExprFilter::OneKeyRow(int32_t IndexNumber, TWYVKeyValues*& Key) {
  if (FEqualIndex < 0 || FEqualIndex != IndexNumber || IndexNumber >= NumIndexNavigators()) return 0;
  TWYVFilterIndexNavigator& nav = IndexNavigator(IndexNumber);
  const int32_t row = nav.EqualKeyRow();
  if (row < 1 || row > FBitmap.BitCount()) return 0;
  Key = &nav.SearchKey();
  return row;
}

bool TWYVExprFilter::IndexWalkEnds(int32_t IndexNumber, TWYVIndexWalkEnds& Ends) {
  if (FWalkIndex < 0 || FWalkIndex != IndexNumber) return false;
  Ends = FWalkEnds;
  return true;
}

bool TWYVExprFilter::EvaluateCondition(TWYVRowValues& RowValues) {
  if (FExpr->Tokens() == nullptr) return true;
  TPushed pushed(*this);
  TWYVEvaluatorContext* context = FEvaluator.Context();
  context->CurrentRowValues = &RowValues;
  try {
    FEvaluator.Evaluate(FExpr->Tokens());
  } catch (...) {
    context->CurrentRowValues = nullptr;
    throw;
  }
  context->CurrentRowValues = nullptr;
  return IsTrueValue(FExpr->Tokens()->Value());
}

bool TWYVExprFilter::CheckRow(TWYVRowValues& RowValues) { return EvaluateCondition(RowValues); }

void TWYVExprFilter::UpdateRow(int32_t RowNumber, TWYVRowValues& RowValues) {
  FEqualIndex = -1;
  FWalkIndex = -1;
  TWYVLocalFilter::UpdateRow(RowNumber, RowValues);
  if (!EvaluateCondition(RowValues)) FBitmap.ClearBit(RowNumber);
}

bool TWYVExprFilter::ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) {
  FWalkIndex = -1;
  return TWYVLocalFilter::ValidateRow(RowNumber, RowValues);
}

// ---- Optimisation ----------------------------------------------------------------------------

void TWYVExprFilter::MarkIndex(TWYVExprToken& Token, TWYVExprToken* Column, bool Text) {
  TWYVIndexes& indexes = FCursor->Indexes();
  const int32_t number = IndexNumberFor(Column, Text);
  Token.SetOptimizeNumber(number);
  if (number < 0) {
    std::u16string hint = FExpr->Build(Column, /*Plan=*/false, /*PlanCosts=*/false, /*ShowParameterValues=*/false);
    if (hint.empty() && Column != nullptr) hint = Column->Name();
    Token.SetOptimizeHintName(hint);
    return;
  }
  Token.SetOptimizeType(2);
  Token.SetOptimizeHintName(u"");
  Token.SetOptimizeName(FCursor->TableManager().BaseTable().GetName() + u"." + indexes.GetIndex(number)->GetName());
}

void TWYVExprFilter::EvaluateOperands(TWYVExprToken& Token) {
  if (Token.TokenType() == ttBINARY) {
    if (Token.RightToken() != nullptr) FEvaluator.Evaluate(Token.RightToken());
    return;
  }
  for (int32_t i = 1; i < Token.NumArguments(); ++i)
    if (TWYVExprToken* argument = Token.Argument(i)) FEvaluator.Evaluate(argument);
}

void TWYVExprFilter::OptimizeCondition(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  TPushed pushed(*this);
  const bool costs = FExpr->CostOptimization();
  if (!ContainsColumnReference(Token)) {
    FEvaluator.Evaluate(Token);
    TWYVExprToken* upper = Token->UpperToken();
    const bool underAnd = upper != nullptr && upper->TokenType() == ttBINARY && upper->TokenOperator() == toAND;
    TWYVValue* value = Token->Value();
    if (underAnd && value != nullptr && !value->GetNull() && !value->AsBoolean()) {
      Token->SetOptimizeType(0);
      Token->SetOptimizeName(u"");
      Token->SetOptimizeHintName(u"");
      Token->SetOptimizeNumber(-1);
      if (costs) {
        Token->SetOptimizeCount(0);
        Token->SetOptimizeCost(0);
      }
    }
    return;
  }
  const int32_t op = Token->TokenOperator();
  const auto costFor = [&](int32_t Count) {
    Token->SetOptimizeCount(Count);
    TWYVIndexManager& manager = *FCursor->TableManager().IndexManager();
    manager.SetIndexNumber(Token->OptimizeNumber());
    Token->SetOptimizeCost(manager.GetCostForCount(Count));
  };
  switch (Token->TokenType()) {
    case ttBINARY: {
      if (!IsComparisonOperator(TWYVTokenOperator(op)) || !IsColumnOperand(Token->LeftToken())) return;
      MarkIndex(*Token, Token->LeftToken(), false);
      if (Token->OptimizeType() == 2 && costs) {
        EvaluateOperands(*Token);
        costFor(IndexNavigator(Token->OptimizeNumber()).CountOptimized(*Token));
      }
      return;
    }
    case ttEXTBINARY: {
      TWYVExprToken* column = Token->OptionalArgument(0);
      if (!IsColumnOperand(column)) return;
      if (IsTextPredicateOperator(op)) {
        if (column->TokenType() != ttCOLUMNREF) return;
        MarkIndex(*Token, column, true);
        if (Token->OptimizeType() != 2) return;
        // Words with an inner wildcard, or a trailing one under a collation
        // with a locale, are matched against every key; the rest are key searches.
        Token->SetTokenID(1);
        Token->SetPartialLength(0);
        if (!costs) return;
        EvaluateOperands(*Token);
        std::unique_ptr<TWYVWordList> words = SearchWords(*Token);
        const bool locale = (column->Collation() & ~CollationFlagsMask) != 0;
        const bool search = !words->ContainsWildcardWords() && !(locale && words->ContainsEndingWildcardWords());
        Token->SetTokenID(search ? 1 : 0);
        TWYVFilterIndexNavigator& nav = IndexNavigator(Token->OptimizeNumber());
        costFor(search ? nav.CountOptimizedContains(*Token, *words) : nav.CountUnoptimized(*Token));
        if (op == toNOTCONTAINS || op == toNOTCONTAINSANY)
          Token->SetOptimizeCost(Token->OptimizeCost() + int64_t(Token->OptimizeCount()) * FExpr->GetCostRowSize());
        return;
      }
      if (op == toIN || op == toNOTIN) {
        TWYVExprToken* first = Token->OptionalArgument(1);
        if (first != nullptr && first->TokenType() == ttQUERY) {
          FEvaluator.Evaluate(first);
          return;
        }
      }
      if (op != toBETWEEN && op != toNOTBETWEEN && op != toIN && op != toNOTIN && op != toISNULL &&
          op != toISNOTNULL && op != toLIKE && op != toNOTLIKE)
        return;
      MarkIndex(*Token, column, false);
      if (Token->OptimizeType() != 2) return;
      if (op == toLIKE || op == toNOTLIKE) {
        // The pattern decides the way, with or without costs: a literal or
        // prefix pattern under a collation without a locale is a key search.
        EvaluateOperands(*Token);
        TWYVLikeKey like;
        const bool known = LikeKeyOf(*Token, like);
        const bool search = (column->Collation() & ~CollationFlagsMask) == 0 && known && like.Kind != lkScan;
        Token->SetTokenID(search ? 1 : 0);
        Token->SetPartialLength(0);
        if (costs) {
          TWYVFilterIndexNavigator& nav = IndexNavigator(Token->OptimizeNumber());
          costFor(search ? nav.CountOptimized(*Token) : nav.CountUnoptimized(*Token));
        }
        return;
      }
      if (costs) {
        EvaluateOperands(*Token);
        TWYVFilterIndexNavigator& nav = IndexNavigator(Token->OptimizeNumber());
        costFor(op == toNOTIN ? nav.CountUnoptimized(*Token) : nav.CountOptimized(*Token));
      }
      return;
    }
    case ttFUNCREF:
      for (TWYVExprToken* argument : Token->ArgumentTokens())
        if (argument != nullptr && argument->TokenType() == ttQUERY) FEvaluator.Evaluate(argument);
      return;
    case ttUNARY:
      if (Token->LeftToken() != nullptr && Token->LeftToken()->TokenType() == ttQUERY)
        FEvaluator.Evaluate(Token->LeftToken());
      return;
    default:
      return;
  }
}

std::unique_ptr<TWYVWordList> TWYVExprFilter::SearchWords(TWYVExprToken& Token) {
  TWYVIndex& index = *FCursor->Indexes().GetIndex(Token.OptimizeNumber());
  TWYVExprToken* text = Token.OptionalArgument(1);
  // A NULL search text reads as the empty text, as the evaluator reads it.
  std::u16string search;
  if (text != nullptr && text->Value() != nullptr && !text->Value()->GetNull()) search = text->Value()->AsString();
  return index.BuildWordList(search, true);
}

bool TWYVExprFilter::BuildTextSearch(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, bool WantProgress,
                                     int32_t UpperOperator) {
  EvaluateOperands(Token);
  std::unique_ptr<TWYVWordList> words = SearchWords(Token);
  TWYVExprToken* column = Token.OptionalArgument(0);
  const bool locale = column != nullptr && (column->Collation() & ~CollationFlagsMask) != 0;
  const bool search = Token.TokenID() == 1 && !words->ContainsWildcardWords() &&
                      !(locale && words->ContainsEndingWildcardWords());
  TWYVFilterIndexNavigator& nav = IndexNavigator(Token.OptimizeNumber());
  TWYVSparseBitmap upper;
  if (UpperOperator == foAnd) upper.Assign(Bitmap);
  const bool built = search ? nav.BuildOptimizedContainsBitmap(Bitmap, Token, *words, WantProgress)
                            : nav.BuildUnoptimizedContainsBitmap(Bitmap, Token, *words, WantProgress);
  if (!built) return false;
  const int32_t op = Token.TokenOperator();
  if (op == toNOTCONTAINS || op == toNOTCONTAINSANY) {
    Bitmap.NotBits();
    if (UpperOperator == foAnd) Bitmap.AndBits(upper);
    // Under standard NULLs a NULL text is neither containing nor not: the
    // rows left are tested one by one (the index holds no NULL texts).
    if (FStandardNullBehavior)
      return RowsetNavigator().BuildUnoptimizedBitmap(Bitmap, foAnd, Token, FEvaluator, WantProgress);
    return RowsetNavigator().BuildNonDeletedBitmap(Bitmap, foAnd, WantProgress);
  }
  if (UpperOperator == foAnd) Bitmap.AndBits(upper);
  return true;
}

// ---- Bitmaps -----------------------------------------------------------------------------------

int32_t TWYVExprFilter::IndexFor(TWYVExprToken& Token) {
  if (Token.OptimizeNumber() >= 0) return Token.OptimizeNumber();
  TWYVExprToken* column = Token.TokenType() == ttBINARY ? Token.LeftToken() : Token.OptionalArgument(0);
  return IndexNumberFor(column, /*Text=*/false);
}

int32_t TWYVExprFilter::IndexNumberFor(TWYVExprToken* Column, bool Text) {
  if (Column == nullptr) return -1;
  TWYVColumns& columns = FCursor->Columns();
  const auto added = [&columns](const TWYVExprToken* Reference) {
    return Reference != nullptr && Reference->TokenType() == ttCOLUMNREF && Reference->Position() >= 0 &&
           Reference->Position() < columns.Count() && columns.GetColumn(Reference->Position())->ID() < 0;
  };
  if (added(Column)) return -1;
  if (Column->TokenType() == ttROWVALUE)
    for (int32_t i = 0; i < Column->NumArguments(); ++i)
      if (added(Column->Argument(i))) return -1;
  TWYVIndexes& indexes = FCursor->Indexes();
  return Text ? indexes.GetTextIndexNumberForToken(Column) : indexes.GetIndexNumberForToken(Column);
}

bool TWYVExprFilter::BuildAllRows(TWYVSparseBitmap& Bitmap, bool WantProgress) {
  TWYVIndexes& indexes = FCursor->Indexes();
  int32_t number = indexes.GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
  if (number < 0 && NumIndexNavigators() > 0) number = 0;
  if (number >= 0 && number < NumIndexNavigators())
    return IndexNavigator(number).BuildNonDeletedBitmap(Bitmap, WantProgress);
  return RowsetNavigator().BuildNonDeletedBitmap(Bitmap, foNone, WantProgress);
}

bool TWYVExprFilter::BuildBitmap(TWYVSparseBitmap& Bitmap, TWYVExprToken* Token, bool WantProgress,
                                 int32_t UpperOperator) {
  if (Bitmap.BitCount() == 0) return true;
  if (Token == nullptr) {
    if (UpperOperator == foAnd) return true;
    return BuildAllRows(Bitmap, WantProgress);
  }
  TPushed pushed(*this);
  return BuildPass(Bitmap, Token, WantProgress, UpperOperator);
}

bool TWYVExprFilter::BuildIndexed(TWYVSparseBitmap& Bitmap, TWYVExprToken& Token, bool WantProgress,
                                  int32_t UpperOperator) {
  const int32_t number = IndexFor(Token);
  if (number < 0) return RowsetNavigator().BuildUnoptimizedBitmap(Bitmap, UpperOperator, Token, FEvaluator, WantProgress);
  EvaluateOperands(Token);
  TWYVFilterIndexNavigator& nav = IndexNavigator(number);
  const int32_t op = Token.TokenOperator();
  if (op == toNOTIN) return nav.BuildUnoptimizedBitmap(Bitmap, UpperOperator, Token, WantProgress);
  if ((op == toLIKE || op == toNOTLIKE) && Token.TokenID() != 1)
    return nav.BuildUnoptimizedBitmap(Bitmap, UpperOperator, Token, WantProgress);
  // The walk's ends serve the cursor's expression range, which is over
  // the active index.
  nav.SetNoteWalkEnds(number == FCursor->GetActiveIndex());
  return nav.BuildOptimizedBitmap(Bitmap, Token, WantProgress);
}

bool TWYVExprFilter::IndexEqualRows(int32_t BitCount, std::vector<int32_t>& Rows) {
  TWYVExprToken* token = FExpr->Tokens();
  if (token != nullptr && token->OptimizeType() == 0) return JoinHashRows(BitCount, Rows);
  if (!IsIndexedEquality(token)) return false;
  // A join's tested column is the left operand itself, found without a
  // walk of the tree.
  const TWYVExprToken* left = token->LeftToken();
  if ((left == nullptr || left->TokenType() != ttCOLUMNREF) && !ContainsColumnReference(token)) return false;
  TWYVExprToken& right = *token->RightToken();
  // A bound column of another table reads that table's active row under
  // any context and has nothing to evaluate: the filter's own context (and
  // its run's parameter values) need not be put in place for it.
  const bool linked = right.TokenType() == ttLINKEDCOLUMNREF && right.Value() != nullptr;
  std::optional<TPushed> pushed;
  if (!linked) pushed.emplace(*this);
  const int32_t number = IndexFor(*token);
  if (number < 0) return false;
  if (BitCount <= 0) {
    Rows.clear();
    return true;
  }
  if (!linked) EvaluateOperands(*token);
  // A linked integer value: its rows as an earlier lookup of the run found
  // them, while nothing the lookup reads has moved.
  TWYVValue* probe = linked ? right.Value() : nullptr;
  const int32_t type = probe != nullptr && !probe->Null() ? int32_t(probe->DataType()) : -1;
  const bool remembered = type == tcSmallInt || type == tcInteger || type == tcBigInt;
  const int64_t counter = remembered ? FCursor->TableManager().UpdateCounter() : 0;
  int64_t key = 0;
  if (remembered) {
    if (counter != FProbeCounter || BitCount != FProbeBitCount || number != FProbeIndex || type != FProbeType) {
      DropProbeKeys();
      FProbeCounter = counter;
      FProbeBitCount = BitCount;
      FProbeIndex = number;
      FProbeType = type;
    }
    key = probe->AsLargeInt();
    if (auto found = FProbeKeys.find(key); found != FProbeKeys.end()) {
      const auto first = FProbeRows.begin() + found->second.first;
      Rows.assign(first, first + found->second.second);
      ++KeysRemembered;
      return true;
    }
  }
  IndexNavigator(number).CollectEqualRows(*token, BitCount, Rows);
  if (Rows.size() > 1) std::sort(Rows.begin(), Rows.end());
  // A lookup that met another session's change (the counter moved under
  // it) is not kept; past the bound the run's lookups go on unkept.
  if (remembered && FCursor->TableManager().UpdateCounter() == counter && FProbeKeys.size() < ProbeKeysMost &&
      FProbeRows.size() + Rows.size() <= ProbeRowsMost) {
    FProbeKeys.emplace(key, std::pair<uint32_t, uint32_t>(uint32_t(FProbeRows.size()), uint32_t(Rows.size())));
    FProbeRows.insert(FProbeRows.end(), Rows.begin(), Rows.end());
  }
  return true;
}

void TWYVExprFilter::DropProbeKeys() noexcept {
  // A filter no lookup went through (every run of a point query drops its
  // keys) holds no memory here: no empty map is made to take its place.
  if (FProbeKeys.bucket_count() > 1 || !FProbeKeys.empty())
    std::unordered_map<int64_t, std::pair<uint32_t, uint32_t>>().swap(FProbeKeys);
  std::vector<int32_t>().swap(FProbeRows);
  FProbeCounter = -1;
  FProbeBitCount = -1;
  FProbeIndex = -1;
  FProbeType = -1;
}

// ---- Join conditions through a hash of the rows ---------------------------------------------

// Bytes of row copies a join's hash keeps beside its keys (as an index
// walk's stretch): past them the joined rows are read by number.
constexpr int64_t JoinImageBytes = 8 << 20;

void TWYVExprFilter::DropJoinHash() noexcept {
  DropProbeKeys();
  FJoinHash.reset();
  std::vector<int32_t>().swap(FJoinImageRows);
  std::vector<uint8_t>().swap(FJoinImages);
  FJoinHashShape = {};
  FJoinHashCounter = -1;
  FJoinHashRefused = false;
}

bool TWYVExprFilter::JoinHashShapeOf(TJoinHashShape& Shape) {
  Shape = {};
  TWYVExprToken* root = FExpr->Tokens();
  // An index answering any operand keeps the filter's own build.
  if (root == nullptr || root->OptimizeType() != 0) return false;
  // The operands of the AND chain at the root, in the order they are
  // evaluated.
  std::vector<TWYVExprToken*> operands;
  std::vector<TWYVExprToken*> stack{root};
  while (!stack.empty()) {
    TWYVExprToken* node = stack.back();
    stack.pop_back();
    if (node == nullptr || operands.size() + stack.size() > 4096) return false;
    if (node->TokenType() == ttBINARY && node->TokenOperator() == toAND) {
      stack.push_back(node->RightToken());
      stack.push_back(node->LeftToken());
    } else {
      operands.push_back(node);
    }
  }
  Shape.Verify = operands.size() > 1;
  TWYVRowsetRowValues& stored = RowsetNavigator().StoredRowValues();
  TWYVColumns& columns = FCursor->Columns();
  // A plain operand's value: a column of this table the rows file holds, a
  // column of another table (bound at its first evaluation, after which it
  // reads that table's active row), or a constant; null for anything else.
  const auto plainValue = [&](TWYVExprToken* Token) -> TWYVValue* {
    if (Token == nullptr) return nullptr;
    switch (Token->TokenType()) {
      case ttCOLUMNREF: {
        const int32_t position = Token->Position();
        if (position < 0 || position >= stored.Count() || position >= columns.Count() ||
            columns.GetColumn(position)->ID() < 0)
          return nullptr;
        return stored.RowValue(position);
      }
      case ttLINKEDCOLUMNREF:
      case ttCONST:
        if (Token->Value() == nullptr) {
          TPushed pushed(*this);
          FEvaluator.Evaluate(Token);
        }
        return Token->Value();
      default: return nullptr;
    }
  };
  const auto integer = [](int32_t Type) { return Type == tcSmallInt || Type == tcInteger || Type == tcBigInt; };
  // The comparison of values of these types (left operand's first)
  // converts nothing that can fail.
  const auto comparesSafely = [&](TWYVValue& Left, TWYVValue& Right) {
    const int32_t l = Left.DataType(), r = Right.DataType();
    if (integer(l)) return integer(r) || r == tcDecimal || r == tcFloat;
    if (l == tcFloat) return integer(r) || r == tcDecimal || r == tcFloat;
    if (l != r) return false;
    if (l == tcCharacter)
      return Left.CharacterSet() == Right.CharacterSet() &&
             (Left.CharacterSet() == csAnsi || Left.CharacterSet() == csUnicode);
    return l == tcDecimal || l == tcBoolean || l == tcDate || l == tcTime || l == tcTimestamp;
  };
  // Evaluating Token raises on no row: comparisons of plain operands of
  // such types, IS [NOT] NULL of one, under AND and OR.
  std::function<bool(TWYVExprToken*, int32_t)> raisesNothing = [&](TWYVExprToken* Token, int32_t Depth) {
    if (Token == nullptr || Depth > 64) return false;
    const int32_t op = Token->TokenOperator();
    if (Token->TokenType() == ttBINARY && (op == toAND || op == toOR))
      return raisesNothing(Token->LeftToken(), Depth + 1) && raisesNothing(Token->RightToken(), Depth + 1);
    if (Token->TokenType() == ttBINARY && IsComparisonOperator(TWYVTokenOperator(op))) {
      TWYVValue* left = plainValue(Token->LeftToken());
      TWYVValue* right = plainValue(Token->RightToken());
      return left != nullptr && right != nullptr && Token->PartialLength() == 0 && comparesSafely(*left, *right);
    }
    if (Token->TokenType() == ttEXTBINARY && (op == toISNULL || op == toISNOTNULL))
      return plainValue(Token->OptionalArgument(0)) != nullptr;
    return false;
  };
  // The equality a hash answers: this table's column and another table's
  // of one key family.
  const auto hashable = [&](TWYVExprToken* Equality) {
    if (Equality->TokenType() != ttBINARY || Equality->TokenOperator() != toEQ || Equality->PartialLength() != 0)
      return false;
    TWYVExprToken* left = Equality->LeftToken();
    TWYVExprToken* right = Equality->RightToken();
    if (left == nullptr || right == nullptr) return false;
    const bool columnLeft = left->TokenType() == ttCOLUMNREF && right->TokenType() == ttLINKEDCOLUMNREF;
    if (!columnLeft && !(right->TokenType() == ttCOLUMNREF && left->TokenType() == ttLINKEDCOLUMNREF)) return false;
    TWYVExprToken* column = columnLeft ? left : right;
    TWYVExprToken* other = columnLeft ? right : left;
    TWYVValue* columnValue = plainValue(column);
    TWYVValue* otherValue = plainValue(other);
    if (columnValue == nullptr || otherValue == nullptr) return false;
    const TWYVJoinKeyKind kind = JoinKeyKindOf(columnValue->DataType(), columnValue->CharacterSet());
    if (kind == TWYVJoinKeyKind::None || kind != JoinKeyKindOf(otherValue->DataType(), otherValue->CharacterSet()))
      return false;
    const int32_t leftType = columnLeft ? columnValue->DataType() : otherValue->DataType();
    const int32_t rightType = columnLeft ? otherValue->DataType() : columnValue->DataType();
    bool probeToDecimal = false;
    if (leftType == tcDecimal && integer(rightType)) {
      // Each row's integer converted to a Decimal: one that does not fit
      // raises, on the rows the scan reaches.
      if (!columnLeft) return false;
      probeToDecimal = true;
    }
    bool caseInsensitive = false;
    if (kind != TWYVJoinKeyKind::Number) {
      const int32_t collation = left->Collation();
      if ((collation & CollationLocaleMask) != 0) return false;
      caseInsensitive = IsBitSet(collation, clCaseInsensitive);
    }
    Shape.Equality = Equality;
    Shape.Column = column;
    Shape.Other = other;
    Shape.ProbeToDecimal = probeToDecimal;
    Shape.Kind = kind;
    Shape.CaseInsensitive = caseInsensitive;
    return true;
  };
  // The first operand is evaluated on every row, and on a row where it is
  // False nothing else is: the rows a scan evaluates further are those
  // whose key is equal (or, under standard NULLs, NULL). A later operand
  // serves only when every other operand raises on no row: then only the
  // rows of the equal key can pass, and the rest raised nowhere.
  for (size_t i = 0; i < operands.size(); ++i) {
    if (!hashable(operands[i])) continue;
    for (size_t j = 0; j < operands.size() && i > 0; ++j)
      if (j != i && !raisesNothing(operands[j], 0)) return false;
    return true;
  }
  return false;
}

std::u16string TWYVExprFilter::JoinHashColumn() {
  TJoinHashShape shape;
  if (!JoinHashShapeOf(shape)) return u"";
  std::u16string name =
      FExpr->Build(shape.Column, /*Plan=*/false, /*PlanCosts=*/false, /*ShowParameterValues=*/false);
  return name.empty() ? shape.Column->Name() : name;
}

bool TWYVExprFilter::JoinHashRows(int32_t BitCount, std::vector<int32_t>& Rows) {
  if (FJoinHashRefused) return false;
  const int64_t counter = FCursor->TableManager().UpdateCounter();
  if (FJoinHash == nullptr || counter != FJoinHashCounter) {
    FJoinHash.reset();
    if (!JoinHashShapeOf(FJoinHashShape)) {
      FJoinHashRefused = true;
      return false;
    }
    auto hash = std::make_unique<TWYVJoinKeyHash>(FJoinHashShape.Kind, FJoinHashShape.CaseInsensitive,
                                                  JoinHashBudget());
    TPushed pushed(*this);
    int32_t last = 0;
    // Only the rows the table's other filters show: a row they hide is
    // never shown (LoadRowNumber), and they stay as they are for the run
    // (a change of the table rebuilds them and moves its counter).
    const TWYVSparseBitmap* shown = FCursor->GetFiltersInEffect() ? &FCursor->FilterBitmap() : nullptr;
    // The scan reads each row the hash holds in row order; the probes'
    // rows are then shown from copies of them instead of a second read,
    // scattered, of each (a read of the file per row once the runs are
    // full). A file within its runs or kept in memory is read in place.
    TWYVRowsetManager& file = RowsetNavigator().RowsetManager();
    FJoinImageSize = file.PeekedImageSize();
    bool keepImages = file.ReadsByNumberReadTheFile() && FJoinImageSize > 0;
    FJoinImageRows.clear();
    FJoinImages.clear();
    const auto dropImages = [&] {
      keepImages = false;
      std::vector<int32_t>().swap(FJoinImageRows);
      std::vector<uint8_t>().swap(FJoinImages);
    };
    const bool scanned = RowsetNavigator().ScanColumnValues(
        *FJoinHashShape.Column, FEvaluator, shown,
        [&](int32_t Row, TWYVValue& Value, const uint8_t* Image, int64_t Size) {
          // A scan started again offers its rows again.
          if (Row <= last) {
            hash->Clear();
            FJoinImageRows.clear();
            FJoinImages.clear();
          }
          last = Row;
          if (keepImages) {
            if (Image == nullptr || Size != FJoinImageSize ||
                int64_t(FJoinImages.size()) + Size > JoinImageBytes) {
              dropImages();
            } else {
              FJoinImageRows.push_back(Row);
              FJoinImages.insert(FJoinImages.end(), Image, Image + Size);
            }
          }
          return hash->Add(Row, Value);
        });
    if (!scanned || hash->Kind() == TWYVJoinKeyKind::None) {
      dropImages();
      FJoinHashRefused = true;
      return false;
    }
    hash->Seal();
    FJoinHash = std::move(hash);
    // The counter as it was before the scan: a change while it ran shows
    // at the next probe.
    FJoinHashCounter = counter;
  }
  TWYVValue& probe = *FJoinHashShape.Other->Value();
  const bool standardNulls = FEvaluator.StandardNullBehavior();
  if (probe.GetNull()) {
    // Every row's equality is NULL: a scan evaluates the rest of the
    // condition on every row.
    if (FJoinHashShape.Verify) return false;
    Rows.clear();
    if (!standardNulls)
      for (const int32_t row : FJoinHash->NullRows())
        if (row <= BitCount) Rows.push_back(row);
    return true;
  }
  if (FJoinHashShape.ProbeToDecimal) {
    int64_t raw = 0;
    if (__builtin_mul_overflow(probe.AsLargeInt(), Currency::Multiplier, &raw)) return false;
  }
  if (!FJoinHash->Find(probe, BitCount, Rows)) return false;
  if (!FJoinHashShape.Verify) return true;
  // The whole condition decides on the rows whose equality held, and on
  // those whose equality was NULL, where a scan evaluates it as well.
  if (standardNulls && !FJoinHash->NullRows().empty()) {
    const size_t equal = Rows.size();
    for (const int32_t row : FJoinHash->NullRows())
      if (row <= BitCount) Rows.push_back(row);
    std::inplace_merge(Rows.begin(), Rows.begin() + std::ptrdiff_t(equal), Rows.end());
  }
  if (Rows.empty() || BitCount <= 0) {
    Rows.clear();
    return true;
  }
  TWYVSparseBitmap candidates;
  candidates.SetBitCount(BitCount);
  candidates.SetBitList(Rows.data(), int32_t(Rows.size()));
  {
    TPushed pushed(*this);
    RowsetNavigator().BuildUnoptimizedBitmap(candidates, foAnd, *FExpr->Tokens(), FEvaluator,
                                             /*WantProgress=*/false);
  }
  Rows.clear();
  for (int32_t n = 0; candidates.NextBitSet(n);) Rows.push_back(n);
  return true;
}

const uint8_t* TWYVExprFilter::IndexEqualRowImage(int32_t Row, int64_t& Counter) {
  if (FJoinHash == nullptr || FJoinImageRows.empty()) return nullptr;
  const auto at = std::lower_bound(FJoinImageRows.begin(), FJoinImageRows.end(), Row);
  if (at == FJoinImageRows.end() || *at != Row) return nullptr;
  Counter = FJoinHashCounter;
  return FJoinImages.data() + (at - FJoinImageRows.begin()) * FJoinImageSize;
}

bool TWYVExprFilter::BuildPass(TWYVSparseBitmap& Bitmap, TWYVExprToken* Token, bool WantProgress,
                               int32_t UpperOperator) {
  const int32_t type = Token->TokenType();
  const int32_t op = Token->TokenOperator();
  // MIN and MAX: the row of the extreme non-NULL key.
  if (type == ttFUNCREF && (op == toMIN || op == toMAX) && Token->OptionalArgument(0) != nullptr &&
      Token->OptionalArgument(0)->TokenType() == ttCOLUMNREF) {
    const int32_t number = IndexNumberFor(Token->OptionalArgument(0), /*Text=*/false);
    if (number >= 0) return IndexNavigator(number).BuildUnoptimizedBitmap(Bitmap, UpperOperator, *Token, WantProgress);
  }
  if (!ContainsColumnReference(Token)) {
    FEvaluator.Evaluate(Token);
    if (!IsTrueValue(Token->Value())) {
      Bitmap.ClearBits();
      return true;
    }
    if (UpperOperator == foAnd) return true;
    return BuildAllRows(Bitmap, WantProgress);
  }
  const bool andOr = type == ttBINARY && (op == toAND || op == toOR);
  if (andOr && Token->OptimizeType() != 0 && Token->LeftToken() != nullptr && Token->RightToken() != nullptr) {
    TWYVExprToken* left = Token->LeftToken();
    TWYVExprToken* right = Token->RightToken();
    const bool leftRowScan = left->OptimizeType() == 0;
    TWYVSparseBitmap t;
    if (op == toAND) {
      if (leftRowScan && UpperOperator == foAnd) {
        t.Assign(Bitmap);
        if (!BuildPass(t, left, WantProgress, foAnd)) return false;
        t.AndBits(Bitmap);
      } else {
        t.SetBitCount(Bitmap.BitCount());
        if (!BuildPass(t, left, WantProgress, UpperOperator)) return false;
      }
      Bitmap.Assign(t);
      if (!BuildPass(Bitmap, right, WantProgress, foAnd)) return false;
      Bitmap.AndBits(t);
      return true;
    }
    if (leftRowScan && UpperOperator == foAnd) {
      t.Assign(Bitmap);
    } else {
      t.SetBitCount(Bitmap.BitCount());
    }
    if (!BuildPass(t, left, WantProgress, foOr)) return false;
    if (!BuildPass(Bitmap, right, WantProgress, foOr)) return false;
    Bitmap.OrBits(t);
    return true;
  }
  if (!andOr && Token->OptimizeType() == 2 && type == ttEXTBINARY && IsTextPredicateOperator(op) &&
      Token->OptimizeNumber() >= 0)
    return BuildTextSearch(Bitmap, *Token, WantProgress, UpperOperator);
  if (!andOr && Token->OptimizeType() == 2 && (type == ttBINARY || type == ttEXTBINARY) &&
      !IsTextPredicateOperator(op))
    return BuildIndexed(Bitmap, *Token, WantProgress, UpperOperator);
  return RowsetNavigator().BuildUnoptimizedBitmap(Bitmap, UpperOperator, *Token, FEvaluator, WantProgress);
}

}  // namespace wyv
