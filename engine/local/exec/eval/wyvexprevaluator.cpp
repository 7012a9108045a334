// TWYVExprEvaluator: construction and tables, the frame (bind, dispatch,
// initialise, reset), logical operators, comparisons and predicates.
#include "engine/local/exec/eval/wyvexprevaluator.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvcastvalue.h"
#include "engine/local/exec/eval/wyvevaldirect.h"
#include "engine/local/exec/eval/wyvinvalue.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// An IN whose list (arguments 1 onward) holds only constants and dynamic
// parameters is answered from a sorted list.
bool HasConstantList(const TWYVExprToken& Token) {
  // Argument 0 is the tested value, so a list exists only from two arguments on. An IN with an
  // empty list therefore gets a plain container and is answered False by EvaluateIn.
  if (Token.NumArguments() < 2) return false;
  for (int32_t i = 1; i < Token.NumArguments(); ++i) {
    const TWYVExprToken* element = Token.OptionalArgument(i);
    // An absent element also rules out the sorted list. EvaluateIn then walks the elements one by
    // one, and Operand raises the missing operand error when it gets there.
    if (element == nullptr) return false;
    if (element->TokenType() != ttCONST && element->TokenType() != ttDYNPARAMREF) return false;
  }
  return true;
}

}  // namespace

// ---- Direct access to token values --------------------------------------------------

void TWYVDirectValue::Resolve(TWYVExprToken& Token) {
  // Asks the token's value once where its NULL flag and data lie and keeps the two pointers with a
  // kind in the token's cache, so that later reads need not go through the value's methods.
  TWYVTokenEvalCache& cache = Token.EvalCache();
  TWYVValue* value = Token.Value();
  TWYVValue::TWYVDirectAccess access;
  if (value == nullptr || !value->GetDirectAccess(access) || access.Null == nullptr || access.Stream == nullptr) {
    // Only the kind is written here; the two pointers keep whatever they held. A reader must
    // therefore look at Kind before it follows either of them.
    cache.Kind = dkNone;
    return;
  }
  cache.Null = access.Null;
  cache.Stream = access.Stream;
  switch (value->DataType()) {
    case tcBoolean: cache.Kind = dkBoolean; break;
    case tcInteger: cache.Kind = dkInteger; break;
    // Text counts as directly readable only when it is held as Unicode. Other character sets get
    // dkOther, and a caller such as EvaluateLike has TextOf to fall back on when a direct read is
    // refused.
    case tcCharacter: cache.Kind = value->CharacterSet() == csUnicode ? dkText16 : dkOther; break;
    default: cache.Kind = dkOther; break;
  }
}

// ---- Construction and tables --------------------------------------------------------

TWYVExprEvaluator::TWYVExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : FCharacterSet(CharacterSetToUse),
      FStandardNullBehavior(UseStandardNullBehavior),
      FRandom(uint64_t(CurrentTimestamp(true)) ^ uint64_t(reinterpret_cast<uintptr_t>(this))) {
  // The seed above mixes the time with the object's own address, so two evaluators built at the
  // same instant still start from different seeds. The tables must be filled before the first
  // token is dispatched.
  FillTables();
}

TWYVExprEvaluator::~TWYVExprEvaluator() = default;

// Each table is indexed by the operator code less the first code of its range, the same sum that
// HandlerOf does when it reads. A handler must not be chosen by anything particular to this
// instance, because CachedHandler leaves it in the token, where other evaluators will find it.
void TWYVExprEvaluator::FillTables() {
  using E = TWYVExprEvaluator;
  // Operators not listed below must read as nullptr: HandlerOf hands the slot out as it is, and
  // CachedHandler turns nullptr into NoOperation.
  for (TDispatch& h : FOperatorsTable) h = nullptr;
  for (TDispatch& h : FExtOperatorsTable) h = nullptr;
  for (TDispatch& h : FFunctionsTable) h = nullptr;

  // Neither this helper nor the two further down checks the range, so the operator given must
  // belong to the table being filled. Registering a function code here would write outside the
  // array.
  auto op = [this](TWYVTokenOperator Operator, TDispatch Handler) {
    FOperatorsTable[Operator - toOperatorsFirst] = Handler;
  };
  op(toADD, &E::Dispatch<&E::EvaluateArithmetic>);
  op(toAND, &E::Dispatch<&E::EvaluateAnd>);
  op(toDIV, &E::Dispatch<&E::EvaluateArithmetic>);
  // The six comparisons carry their operator as a template argument. CompareTokens takes it as a
  // parameter and is forced inline, so a constant operator lets the compiler reduce its switch to
  // one test.
  op(toEQ, &E::DispatchComparison<toEQ>);
  op(toGE, &E::DispatchComparison<toGE>);
  op(toGT, &E::DispatchComparison<toGT>);
  op(toLE, &E::DispatchComparison<toLE>);
  op(toLT, &E::DispatchComparison<toLT>);
  op(toMOD, &E::Dispatch<&E::EvaluateArithmetic>);
  op(toMUL, &E::Dispatch<&E::EvaluateArithmetic>);
  op(toNE, &E::DispatchComparison<toNE>);
  op(toNEGATE, &E::Dispatch<&E::EvaluateNegate>);
  op(toNOT, &E::Dispatch<&E::EvaluateNot>);
  op(toOR, &E::Dispatch<&E::EvaluateOr>);
  op(toSUB, &E::Dispatch<&E::EvaluateArithmetic>);
  op(toSUBINTERVAL, &E::Dispatch<&E::EvaluateArithmetic>);

  auto pred = [this](TWYVTokenOperator Operator, TDispatch Handler) {
    FExtOperatorsTable[Operator - toPredicatesFirst] = Handler;
  };
  // BETWEEN, LIKE and the CONTAINS pair share a handler with their negated forms; it reads the
  // operator from the token and turns the answer round at the end.
  pred(toBETWEEN, &E::Dispatch<&E::EvaluateBetween>);
  pred(toCONTAINS, &E::Dispatch<&E::EvaluateContainsPredicate>);
  pred(toCONTAINSANY, &E::Dispatch<&E::EvaluateContainsPredicate>);
  pred(toIN, &E::Dispatch<&E::EvaluateIn>);
  pred(toISNOTNULL, &E::Dispatch<&E::EvaluateIsNotNull>);
  pred(toISNULL, &E::Dispatch<&E::EvaluateIsNull>);
  pred(toLIKE, &E::Dispatch<&E::EvaluateLike>);
  pred(toNOTBETWEEN, &E::Dispatch<&E::EvaluateBetween>);
  pred(toNOTCONTAINS, &E::Dispatch<&E::EvaluateContainsPredicate>);
  pred(toNOTCONTAINSANY, &E::Dispatch<&E::EvaluateContainsPredicate>);
  // NOT IN has a handler of its own because it is not the plain opposite of IN: under the standard
  // NULL rules, 5 IN (c) and 5 NOT IN (c) are both False when the column c is NULL.
  pred(toNOTIN, &E::Dispatch<&E::EvaluateNotIn>);
  pred(toNOTLIKE, &E::Dispatch<&E::EvaluateLike>);

  // toCASEOPTION, toCASERESULT, toEXTRACT and toTRIM stay empty: they are
  // parts of CASE, EXTRACT and TRIM tokens and never evaluated alone.
  auto fn = [this](TWYVTokenOperator Operator, TDispatch Handler) {
    FFunctionsTable[Operator - toFunctionsFirst] = Handler;
  };
  fn(toABORTED, &E::Dispatch<&E::EvaluateAborted>);
  fn(toABS, &E::Dispatch<&E::FuncAbs>);
  fn(toACOS, &E::Dispatch<&E::FuncMath>);
  fn(toASIN, &E::Dispatch<&E::FuncMath>);
  fn(toATAN, &E::Dispatch<&E::FuncMath>);
  fn(toATAN2, &E::Dispatch<&E::FuncAtan2>);
  fn(toAVG, &E::Dispatch<&E::FuncAvg>);
  fn(toBOF, &E::Dispatch<&E::EvaluateCursorFunction>);
  fn(toCARDINALITY, &E::Dispatch<&E::EvaluateCardinality>);
  fn(toCAST, &E::Dispatch<&E::FuncCast>);
  fn(toCEILING, &E::Dispatch<&E::FuncCeilingFloor>);
  fn(toCOALESCE, &E::Dispatch<&E::FuncCoalesce>);
  fn(toCOLCOUNT, &E::Dispatch<&E::EvaluateCursorFunction>);
  fn(toCOLNAME, &E::Dispatch<&E::EvaluateCursorFunction>);
  fn(toCONCAT, &E::Dispatch<&E::FuncConcat>);
  fn(toCOS, &E::Dispatch<&E::FuncMath>);
  fn(toCOT, &E::Dispatch<&E::FuncMath>);
  fn(toCOUNT, &E::Dispatch<&E::EvaluateCount>);
  fn(toCURCOMPUTER, &E::Dispatch<&E::EvaluateCurrentComputer>);
  fn(toCURDATABASE, &E::Dispatch<&E::EvaluateCurrentDatabase>);
  fn(toCURDATE, &E::Dispatch<&E::FuncCurrent>);
  fn(toCURGUID, &E::Dispatch<&E::FuncCurGuid>);
  fn(toCURTIME, &E::Dispatch<&E::FuncCurrent>);
  fn(toCURTIMESTAMP, &E::Dispatch<&E::FuncCurrent>);
  fn(toCURUSER, &E::Dispatch<&E::EvaluateCurrentUser>);
  fn(toCURVERSION, &E::Dispatch<&E::EvaluateCurrentVersion>);
  fn(toDEGREES, &E::Dispatch<&E::FuncMath>);
  fn(toEOF, &E::Dispatch<&E::EvaluateCursorFunction>);
  fn(toERRORCODE, &E::Dispatch<&E::EvaluateErrorInfo>);
  fn(toERRORMSG, &E::Dispatch<&E::EvaluateErrorInfo>);
  fn(toEXISTS, &E::Dispatch<&E::FuncExists>);
  fn(toEXP, &E::Dispatch<&E::FuncMath>);
  // This relies on the EXTRACT codes being consecutive from toEXTRACTDAY to toEXTRACTYEAR. A code
  // inserted between them is given FuncExtract as well.
  for (int32_t o = toEXTRACTDAY; o <= toEXTRACTYEAR; ++o) fn(TWYVTokenOperator(o), &E::Dispatch<&E::FuncExtract>);
  fn(toFLOOR, &E::Dispatch<&E::FuncCeilingFloor>);
  fn(toICASE, &E::Dispatch<&E::FuncICase>);
  fn(toIFNULL, &E::Dispatch<&E::FuncIfNull>);
  fn(toIIF, &E::Dispatch<&E::FuncIif>);
  fn(toINTRANS, &E::Dispatch<&E::EvaluateInTransaction>);
  fn(toLASTIDENTITY, &E::Dispatch<&E::EvaluateLastIdentity>);
  fn(toLEFT, &E::Dispatch<&E::FuncLeftRight>);
  fn(toLENGTH, &E::Dispatch<&E::FuncLength>);
  fn(toLIST, &E::Dispatch<&E::EvaluateList>);
  fn(toLOADINGUPDATES, &E::Dispatch<&E::EvaluateLoadingUpdates>);
  fn(toLOG, &E::Dispatch<&E::FuncMath>);
  fn(toLOG10, &E::Dispatch<&E::FuncMath>);
  fn(toLOWER, &E::Dispatch<&E::FuncLowerUpper>);
  fn(toMAX, &E::Dispatch<&E::EvaluateMax>);
  fn(toMIN, &E::Dispatch<&E::EvaluateMin>);
  fn(toNULLIF, &E::Dispatch<&E::FuncNullIf>);
  fn(toOCCURS, &E::Dispatch<&E::FuncOccursPos>);
  fn(toOPERATION, &E::Dispatch<&E::EvaluateOperation>);
  fn(toPI, &E::Dispatch<&E::FuncPi>);
  fn(toPOS, &E::Dispatch<&E::FuncOccursPos>);
  fn(toPOWER, &E::Dispatch<&E::FuncPower>);
  fn(toQUOTEDSTR, &E::Dispatch<&E::FuncQuotedStr>);
  fn(toRADIANS, &E::Dispatch<&E::FuncMath>);
  fn(toRAND, &E::Dispatch<&E::FuncRand>);
  fn(toREPEATSTR, &E::Dispatch<&E::FuncRepeat>);
  fn(toREPLACE, &E::Dispatch<&E::FuncReplace>);
  fn(toRIGHT, &E::Dispatch<&E::FuncLeftRight>);
  fn(toROUND, &E::Dispatch<&E::FuncRoundTruncate>);
  fn(toROWCOUNT, &E::Dispatch<&E::EvaluateCursorFunction>);
  fn(toROWSAFFECTED, &E::Dispatch<&E::EvaluateStatementFunction>);
  fn(toRUNSUM, &E::Dispatch<&E::FuncRunSum>);
  fn(toSENSITIVE, &E::Dispatch<&E::EvaluateCursorFunction>);
  fn(toSIGN, &E::Dispatch<&E::FuncSign>);
  fn(toSIN, &E::Dispatch<&E::FuncMath>);
  fn(toSQRT, &E::Dispatch<&E::FuncMath>);
  fn(toSTDDEV, &E::Dispatch<&E::FuncStdDev>);
  fn(toSTMTRESULT, &E::Dispatch<&E::EvaluateStmtResult>);
  fn(toSUBSTRING, &E::Dispatch<&E::FuncSubstring>);
  fn(toSUM, &E::Dispatch<&E::EvaluateSum>);
  fn(toSUMSQUARE, &E::Dispatch<&E::EvaluateSumSquare>);
  fn(toTAN, &E::Dispatch<&E::FuncMath>);
  fn(toTRIMBOTH, &E::Dispatch<&E::FuncTrim>);
  fn(toTRIMLEADING, &E::Dispatch<&E::FuncTrim>);
  fn(toTRIMTRAILING, &E::Dispatch<&E::FuncTrim>);
  fn(toTRUNCATE, &E::Dispatch<&E::FuncRoundTruncate>);
  fn(toUDF, &E::Dispatch<&E::EvaluateRoutineCall>);
  fn(toUPPER, &E::Dispatch<&E::FuncLowerUpper>);
}

// ---- Frame --------------------------------------------------------------------------

void TWYVExprEvaluator::Initialize(TWYVExprToken* Token) {
  if (Token != nullptr) InitializeTokens(*Token);
}

void TWYVExprEvaluator::Evaluate(TWYVExprToken* Token) {
  if (Token != nullptr) EvaluateTokenInline(*Token);
}

// Answers from the cached handler alone and resolves nothing. A constant whose handler has not
// been looked up yet still has nullptr there and gives false, so the answer is only meaningful
// after CachedHandler has run for the token.
bool TWYVExprEvaluator::EvaluatesToItself(TWYVExprToken& Token) {
  return Token.EvalCache().Handler == reinterpret_cast<void (*)()>(&NoOperation);
}

// Drops the values of the whole tree. References and text views obtained from those values must
// not be used afterwards; the next evaluation binds new containers.
void TWYVExprEvaluator::Reset(TWYVExprToken* Token) {
  if (Token != nullptr) ResetTokens(*Token);
}

namespace {
// Visits the tree in the order left operand, right operand, each argument,
// then the token, with an explicit stack (a tree may be deeper than the
// thread's stack would allow).
template <typename Visit>
void WalkTokens(TWYVExprToken& Root, Visit&& VisitToken) {
  // Next is the place where the visit of this token resumes. It starts at -2, so a token with two
  // arguments goes through -2, -1, 0 and 1, and one without arguments still has both operands
  // looked at.
  struct TFrame {
    TWYVExprToken* Token;
    int32_t Next;  // -2 left, -1 right, then the arguments
  };
  // The frames of a shallow tree (a prepared statement's condition, walked
  // on each run) stay on this stack; a deeper one continues in the vector.
  constexpr size_t kNear = 32;
  // The two stores act as one stack: depths 1 to 32 are near[0] to near[31], and depth 33 is
  // far[0], which is what top() works out as 33 - 32 - 1.
  std::array<TFrame, kNear> near;
  std::vector<TFrame> far;
  size_t depth = 1;
  near[0] = {&Root, -2};
  const auto top = [&]() -> TFrame& { return depth <= kNear ? near[depth - 1] : far[depth - kNear - 1]; };
  while (depth > 0) {
    // The reference holds only until the next push, since push_back may move the vector. That is
    // why Next is advanced and the token pointer copied before anything is pushed.
    TFrame& frame = top();
    TWYVExprToken* token = frame.Token;
    TWYVExprToken* child = nullptr;
    // Skips absent operands and arguments. Next moves on before the child is entered, so when this
    // frame is on top again it continues with the following child instead of repeating the same
    // one.
    while (child == nullptr && frame.Next < token->NumArguments()) {
      const int32_t next = frame.Next++;
      child = next == -2 ? token->LeftToken() : next == -1 ? token->RightToken() : token->OptionalArgument(next);
    }
    if (child != nullptr) {
      if (depth < kNear) {
        near[depth] = {child, -2};
      } else {
        // Popping only lowers depth and leaves old frames in the vector, so they are cut off
        // before a push. At depth 33 with five frames left over, resize(1) keeps far[0] and the
        // new frame lands in far[1], where top() looks for depth 34.
        far.resize(depth - kNear);
        far.push_back({child, -2});
      }
      ++depth;
    } else {
      // No child is left, so the token is visited after its whole subtree. The frame goes first;
      // the token pointer was copied out of it and stays usable.
      --depth;
      VisitToken(*token);
    }
  }
}
}  // namespace

void TWYVExprEvaluator::InitializeTokens(TWYVExprToken& Token) {
  WalkTokens(Token, [this](TWYVExprToken& T) { PrepareToken(T); });
}

void TWYVExprEvaluator::ResetTokens(TWYVExprToken& Token) {
  WalkTokens(Token, [this](TWYVExprToken& T) { FreeTokenValue(T); });
}

// Nothing has to be prepared in this class, because EvaluateToken binds a value the first time it
// is needed. The walk reaches operands before the token that uses them, so work put here can count
// on them having been prepared.
void TWYVExprEvaluator::PrepareToken(TWYVExprToken&) {}

// Without a value the token counts as unbound, which is the state EvaluateToken and BindTokenValue
// test for.
void TWYVExprEvaluator::FreeTokenValue(TWYVExprToken& Token) { Token.SetValue(nullptr); }

// Picks the container by what the token will do with it. The choice is made once per binding and
// steers later evaluation: EvaluateIn recognises the sorted list by the class of the container,
// not by looking at the arguments again.
std::unique_ptr<TWYVValue> TWYVExprEvaluator::CreateTokenValue(TWYVExprToken& Token) {
  std::unique_ptr<TWYVContainedValue> value;
  // Only a CAST with a declared length gets the special container; with length 0 it is held like
  // any other result.
  if (Token.TokenType() == ttFUNCREF && Token.TokenOperator() == toCAST && Token.Length() > 0) {
    value = std::make_unique<TWYVCastContainedValue>(FCharacterSet);
  } else if (Token.TokenType() == ttEXTBINARY && Token.TokenOperator() == toIN && HasConstantList(Token)) {
    value = std::make_unique<TWYVInContainedValue>(FCharacterSet, Token);
  } else {
    value = std::make_unique<TWYVContainedValue>(FCharacterSet);
  }
  value->SetRaiseTruncationErrors(false);
  return value;
}

// Does nothing for a token that already has a value, so a value bound from outside, such as one
// from the query layer, is kept.
void TWYVExprEvaluator::BindTokenValue(TWYVExprToken& Token) {
  if (Token.Value() != nullptr) return;
  std::unique_ptr<TWYVValue> value = CreateTokenValue(Token);
  // Type, subtype, length, scale and collation are set before the text of a constant is stored,
  // because storing it converts the text to that type.
  value->SetDataType(Token.DataType());
  value->SetSubType(Token.SubType());
  value->SetLength(Token.Length());
  value->SetScale(Token.Scale());
  value->SetCollation(Token.Collation());
  // A constant is converted before the token takes the container, so that a
  // constant that does not fit its type fails at every evaluation.
  if (Token.TokenType() == ttCONST && !Token.NullConstant())
    value->AsString(Token.TokenConstant());
  else
    value->SetNull(true);
  // The token owns the container from here on. A token other than a constant starts out NULL and
  // stays so until a handler stores a result.
  Token.SetValue(std::move(value));
}

// Looks the handler up without caching it. The range tests guard the array index: an operator
// outside the range for its token type gives nullptr instead of a read beyond the table.
TWYVExprEvaluator::TDispatch TWYVExprEvaluator::HandlerOf(const TWYVExprToken& Token) const {
  const int32_t op = Token.TokenOperator();
  switch (Token.TokenType()) {
    case ttBINARY:
    case ttUNARY:
      if (op >= toOperatorsFirst && op <= toOperatorsLast) return FOperatorsTable[op - toOperatorsFirst];
      return nullptr;
    case ttEXTBINARY:
      if (op >= toPredicatesFirst && op <= toPredicatesLast) return FExtOperatorsTable[op - toPredicatesFirst];
      return nullptr;
    case ttFUNCREF:
      if (op >= toFunctionsFirst && op <= toFunctionsLast) return FFunctionsTable[op - toFunctionsFirst];
      return nullptr;
    // These three are chosen by token type alone; their operator is not looked at. Constants,
    // columns and parameters fall to the default and have no handler.
    case ttQUERY: return &Dispatch<&TWYVExprEvaluator::EvaluateQuery>;
    case ttROWVALUE: return &Dispatch<&TWYVExprEvaluator::EvaluateRowValue>;
    case ttTABLEREF: return &Dispatch<&TWYVExprEvaluator::EvaluateTableReference>;
    default: return nullptr;
  }
}

// Const for the evaluator, yet it writes to the token: the first call stores the handler, and
// later calls return it without touching the tables.
TWYVExprEvaluator::TDispatch TWYVExprEvaluator::CachedHandler(TWYVExprToken& Token) const {
  TWYVTokenEvalCache& cache = Token.EvalCache();
  // The tables are the same in every evaluator, so a handler resolved by one
  // serves all; the token forgets it when its type or operator changes.
  if (cache.Handler != nullptr) [[likely]]
    return reinterpret_cast<TDispatch>(cache.Handler);
  TDispatch handler = HandlerOf(Token);
  if (handler == nullptr) {
    // A token without a handler is left as it is; one that is not computed
    // at all (as Operand knows them) is its value at once.
    constexpr uint64_t computed = (uint64_t(1) << ttBINARY) | (uint64_t(1) << ttUNARY) |
                                  (uint64_t(1) << ttEXTBINARY) | (uint64_t(1) << ttFUNCREF);
    // Leaf is true for a constant or a column but false for, say, a function whose table slot is
    // empty. Queries, row values and table references are not in this mask, though Operand lists
    // them, because HandlerOf has a handler for them and they do not get this far. The & 63 keeps
    // the shift count within the 64 bits.
    cache.Leaf = (computed & (uint64_t(1) << (Token.TokenType() & 63))) == 0;
    handler = &NoOperation;
  }
  // The cache holds the handler under a neutral function type. C++ allows that round trip, but the
  // pointer must be cast back to TDispatch before it is called.
  cache.Handler = reinterpret_cast<void (*)()>(handler);
  return handler;
}

namespace {
// One level of recursion, given back also when the level fails.
class TDepthScope {
 public:
  explicit TDepthScope(int32_t& Depth) : FDepth(Depth) { ++FDepth; }
  // A copy would give the same level back twice, so copying is ruled out.
  TDepthScope(const TDepthScope&) = delete;
  TDepthScope& operator=(const TDepthScope&) = delete;
  ~TDepthScope() { --FDepth; }

 private:
  int32_t& FDepth;
};
}  // namespace

void TWYVExprEvaluator::RunHandler(TDispatch Handler, TWYVExprToken& Token) {
  // The test comes before the scope, so a refused level is not counted. Handlers run at depths 0
  // to MaxEvaluationDepth - 1, and the next level raises an error instead of exhausting the
  // thread's stack.
  if (FDepth >= MaxEvaluationDepth)
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"the expression is nested too deeply"});
  TDepthScope scope(FDepth);
  Handler(*this, Token);
}

void TWYVExprEvaluator::EvaluateToken(TWYVExprToken& Token) {
  // Handlers write to the token's value without testing for nullptr, so it has to be bound before
  // one runs.
  if (Token.Value() == nullptr) BindTokenValue(Token);
  // Once the recursion is MaxChainDepth deep, a run of binary tokens nested to the left, such as a
  // long a + b + c + ..., is worked off in a loop. Shallower trees take the simpler recursive way.
  if (FDepth >= MaxChainDepth && Token.TokenType() == ttBINARY && Token.LeftToken() != nullptr &&
      Token.LeftToken()->TokenType() == ttBINARY)
    return EvaluateLeftChain(Token);
  const TDispatch handler = CachedHandler(Token);
  // A token that is its own value returns here and uses up no level of depth.
  if (handler == &NoOperation) return;
  RunHandler(handler, Token);
}

// Computes a left-nested chain from the bottom up. For ((a + b) + c) + d it stores the two upper
// nodes, evaluates a + b, then runs the handler of (... + c) and last that of the whole token,
// each at the same depth. A node needs its left operand first in any case, so nothing is computed
// that recursion would have skipped, even under AND and OR.
void TWYVExprEvaluator::EvaluateLeftChain(TWYVExprToken& Token) {
  // FChain is shared by nested calls, as a right operand may hold a long chain of its own. Each
  // call works only on the entries from its base upward.
  const size_t base = FChain.size();
  struct TRestore {
    TWYVExprEvaluator& Owner;
    size_t Base;
    // Runs on an error too. Without it, entries of a failed chain would stay in FChain, and a
    // leftover ready operand could pass off an old value as a fresh one in the next evaluation.
    ~TRestore() {
      Owner.FChain.resize(Base);
      Owner.FReadyOperand = nullptr;
    }
  } restore{*this, base};
  TWYVExprToken* node = &Token;
  // The loop ends at a node whose left operand is not binary. EvaluateToken therefore does not
  // send that node back into this method.
  while (node->TokenType() == ttBINARY && node->LeftToken() != nullptr && node->LeftToken()->TokenType() == ttBINARY) {
    FChain.push_back(node);
    node = node->LeftToken();
  }
  // The bottom of the chain: a binary node whose left operand is not one.
  EvaluateToken(*node);
  // Takes the entries from last to first. Testing before the decrement keeps the unsigned index
  // from running below zero when base is 0.
  for (size_t i = FChain.size(); i-- > base;) {
    // This refers to the token, not to the slot in FChain, which may move if a nested chain grows
    // the vector while the handler runs.
    TWYVExprToken& upper = *FChain[i];
    if (upper.Value() == nullptr) BindTokenValue(upper);
    const TDispatch handler = CachedHandler(upper);
    if (handler == &NoOperation) continue;
    // Every binary handler evaluates its left operand first: that is the
    // value just computed.
    FReadyOperand = upper.LeftToken();
    RunHandler(handler, upper);
    // Cleared here as well, in case the handler did not pick the operand up.
    FReadyOperand = nullptr;
  }
}

// ---- Helpers ------------------------------------------------------------------------

TWYVValue& TWYVExprEvaluator::Operand(TWYVExprToken* Token) {
  // The ready operand is good for one use: it is cleared as it is taken, so meeting the same token
  // again evaluates it anew. The nullptr test matters because FReadyOperand is itself nullptr when
  // idle and would match an absent operand.
  if (Token == FReadyOperand && Token != nullptr) {
    FReadyOperand = nullptr;
    return *Token->Value();
  }
  if (Token == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"missing operand"});
  // A bound token that is not computed here (a constant, a column or a
  // parameter) is its value.
  constexpr uint64_t computed = (uint64_t(1) << ttBINARY) | (uint64_t(1) << ttUNARY) | (uint64_t(1) << ttEXTBINARY) |
                                (uint64_t(1) << ttFUNCREF) | (uint64_t(1) << ttQUERY) | (uint64_t(1) << ttROWVALUE) |
                                (uint64_t(1) << ttTABLEREF);
  // A constant or parameter without a value yet fails the next test and goes on to EvaluateToken,
  // which binds it.
  TWYVValue* value = Token->Value();
  if (value != nullptr && (computed & (uint64_t(1) << (Token->TokenType() & 63))) == 0) {
    // Remembered, so that OperandInline answers it at once next time.
    CachedHandler(*Token);
    return *value;
  }
  // EvaluateToken leaves the token with a value, so the dereference below holds. The reference
  // returned belongs to the token and ends with its value.
  EvaluateToken(*Token);
  return *Token->Value();
}

// For arguments that must be there: an absent one raises the missing operand error. Where absence
// is allowed, OptionalArgument returns nullptr instead.
TWYVValue& TWYVExprEvaluator::Argument(TWYVExprToken& Token, int32_t Index) {
  return Operand(Token.OptionalArgument(Index));
}

TWYVExprToken* TWYVExprEvaluator::OptionalArgument(TWYVExprToken& Token, int32_t Index) {
  return Token.OptionalArgument(Index);
}

// The token must have been evaluated or at least bound, since its value is used without a test.
bool TWYVExprEvaluator::TokenAnyNull(TWYVExprToken& Token) {
  const int32_t type = Token.TokenType();
  // Only row values and subqueries hold several values.
  if (type != ttROWVALUE && type != ttQUERY) return Token.Value()->GetNull();
  // A row's own flag says only whether all of its members are NULL, so for (1, NULL) it is the
  // loop below that finds the NULL. Rows within rows are covered by the recursion, and a member
  // without a value does not count as NULL.
  if (Token.Value()->AnyNull()) return true;
  if (type != ttROWVALUE) return false;
  for (TWYVExprToken* member : Token.ArgumentTokens())
    if (member != nullptr && member->Value() != nullptr && TokenAnyNull(*member)) return true;
  return false;
}

bool TWYVExprEvaluator::Truth(TWYVValue& Value) {
  // Only a definite True counts as true, so NULL gives false. Callers that must tell NULL from
  // False test for it first, as EvaluateNotIn does.
  if (Value.GetNull()) return false;
  if (Value.DataType() == tcBoolean) return Value.GetBooleanValue();
  return Value.AsBoolean();
}

int32_t TWYVExprEvaluator::TruthState(TWYVExprToken& Token, TWYVValue& Value) {
  return TruthStateInline(Token, Value);
}

void TWYVExprEvaluator::SetNullResult(TWYVExprToken& Token) { SetNullResultInline(Token); }

void TWYVExprEvaluator::SetBooleanResult(TWYVExprToken& Token, bool Value) { SetBooleanResultInline(Token, Value); }

// The view points either into the value's own buffer or into Scratch. It is good only until that
// value changes or the same Scratch is used again, so two texts needed together must have a
// Scratch each.
std::u16string_view TWYVExprEvaluator::TextOf(TWYVValue& Value, std::u16string& Scratch) {
  const int32_t type = Value.DataType();
  if (type == tcCharacter || (type == tcLob && Value.SubType() == subClob)) {
    int32_t count = 0;
    const char16_t* p = Value.GetUnicodeStringBuffer(count);
    if (p != nullptr) return std::u16string_view(p, size_t(count));
  }
  // A value without a type, the NULL literal, reads as empty text and leaves Scratch alone.
  if (type == tcNone) return {};
  Scratch = Value.AsString();
  return Scratch;
}

int32_t TWYVExprEvaluator::CompareOperands(TWYVExprToken& Token, TWYVExprToken& Left, TWYVValue& LeftValue,
                                           TWYVValue& RightValue) {
  // Two Integers (the commonest comparison) compare as numbers directly.
  if (LeftValue.DataType() == tcInteger && RightValue.DataType() == tcInteger && !LeftValue.GetNull() &&
      !RightValue.GetNull()) {
    const int32_t a = LeftValue.GetIntegerValue(), b = RightValue.GetIntegerValue();
    // Compared rather than subtracted, because a - b can overflow: the smallest Integer less 1
    // does not fit 32 bits.
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  // Takes every other pair of types and any NULL. The collation is that of the left operand,
  // whatever the right one has.
  return LeftValue.Compare(RightValue, Token.PartialLength(), false, Left.Collation());
}

namespace {
// The type and NULL tests come first, so the double is read only from a Float that holds one.
inline bool IsFloatNaN(TWYVValue& Value) {
  return Value.DataType() == tcFloat && !Value.GetNull() && std::isnan(Value.GetDoubleValue());
}
}  // namespace

// NaN has no place in the order, so a comparison by sign would give it one. Callers test this
// before CompareOperands and settle the result themselves.
bool TWYVExprEvaluator::Unordered(TWYVValue& LeftValue, TWYVValue& RightValue) {
  return IsFloatNaN(LeftValue) || IsFloatNaN(RightValue);
}

void TWYVExprEvaluator::RaiseOutOfRange(TWYVExprToken& Token, std::u16string_view ExactValue) {
  Token.Value()->RaiseRangeError(ExactValue, false);
  // An override that returns: the value's own error all the same.
  Token.Value()->TWYVValue::RaiseRangeError(ExactValue, false);
}

// ---- Row values ---------------------------------------------------------------------

void TWYVExprEvaluator::EvaluateRowValue(TWYVExprToken& Token) {
  bool allNull = true;
  for (TWYVExprToken* member : Token.ArgumentTokens()) {
    // An absent member is skipped and does not affect the flag. A row without members counts as
    // all NULL.
    if (member == nullptr) continue;
    EvaluateToken(*member);
    if (!member->Value()->GetNull()) allNull = false;
  }
  // The row itself is NULL only when no member has a value: (NULL, NULL) is, (1, NULL) is not.
  // TokenAnyNull finds the partial case.
  if (Std()) Token.Value()->SetNullFlag(allNull);
}

// ---- Logical operators --------------------------------------------------------------

void TWYVExprEvaluator::EvaluateAnd(TWYVExprToken& Token) {
  TWYVExprToken* leftToken = Token.LeftToken();
  TWYVValue& leftValue = OperandInline(leftToken);
  const int32_t left = TruthStateInline(*leftToken, leftValue);
  // False on the left decides, and the right operand is not evaluated, so an error in it does not
  // arise. A NULL on the left does not decide, since False on the right would still make the
  // result False.
  if (left == tsFalse) return SetBooleanResultInline(Token, false);
  TWYVExprToken* rightToken = Token.RightToken();
  TWYVValue& rightValue = OperandInline(rightToken);
  const int32_t right = TruthStateInline(*rightToken, rightValue);
  // Under the NULL rules NULL AND True, NULL AND NULL and True AND NULL are
  // NULL; without them a NULL operand is simply not true.
  if (Std() && (right == tsNull || (left == tsNull && right == tsTrue))) return SetNullResultInline(Token);
  SetBooleanResultInline(Token, right == tsTrue);
}

void TWYVExprEvaluator::EvaluateOr(TWYVExprToken& Token) {
  TWYVExprToken* leftToken = Token.LeftToken();
  TWYVValue& leftValue = OperandInline(leftToken);
  const int32_t left = TruthStateInline(*leftToken, leftValue);
  // The mirror of AND: True on the left decides and leaves the right operand unevaluated.
  if (left == tsTrue) return SetBooleanResultInline(Token, true);
  TWYVExprToken* rightToken = Token.RightToken();
  TWYVValue& rightValue = OperandInline(rightToken);
  const int32_t right = TruthStateInline(*rightToken, rightValue);
  // NULL OR False and anything but True OR NULL are NULL. NULL OR True passes this test and comes
  // out True below.
  if (Std() && (right == tsNull || (left == tsNull && right == tsFalse))) return SetNullResultInline(Token);
  SetBooleanResultInline(Token, right == tsTrue);
}

void TWYVExprEvaluator::EvaluateNot(TWYVExprToken& Token) {
  TWYVExprToken* operandToken = Token.LeftToken();
  TWYVValue& operandValue = OperandInline(operandToken);
  const int32_t operand = TruthStateInline(*operandToken, operandValue);
  if (Std() && operand == tsNull) return SetNullResultInline(Token);
  // Reached with NULL only when the standard NULL rules are off; NULL is then not true, and its
  // negation is True.
  SetBooleanResultInline(Token, operand != tsTrue);
}

// ---- Comparisons --------------------------------------------------------------------

void TWYVExprEvaluator::EvaluateComparison(TWYVExprToken& Token) { CompareTokens(Token, Token.TokenOperator()); }

[[gnu::always_inline]] inline void TWYVExprEvaluator::CompareTokens(TWYVExprToken& Token, int32_t Op) {
  TWYVExprToken* leftToken = Token.LeftToken();
  TWYVValue& left = OperandInline(leftToken);
  TWYVExprToken* rightToken = Token.RightToken();
  TWYVValue& right = OperandInline(rightToken);
  int32_t c;
  bool leftNull, rightNull;
  int32_t a, b;
  // The direct read counts only when both sides succeed. If the right one is refused, what was
  // read for the left is dropped and both are fetched again through the values below.
  const bool direct = TWYVDirectValue::ReadInteger(*leftToken, left, leftNull, a) &&
                      TWYVDirectValue::ReadInteger(*rightToken, right, rightNull, b);
  if (direct || (left.DataType() == tcInteger && right.DataType() == tcInteger)) {
    // Two Integers (the commonest comparison): NULL as Compare orders it.
    if (!direct) {
      leftNull = left.GetNull();
      rightNull = right.GetNull();
    }
    if (Std() && (leftNull || rightNull)) return SetNullResultInline(Token);
    if (leftNull || rightNull) {
      // Reached only without the standard NULL rules: two NULLs are equal and a NULL comes before
      // any number, so NULL = NULL and NULL < 5 are both True.
      c = leftNull == rightNull ? 0 : (leftNull ? -1 : 1);
    } else {
      if (!direct) {
        a = left.GetIntegerValue();
        b = right.GetIntegerValue();
      }
      c = a < b ? -1 : (b < a ? 1 : 0);
    }
  } else {
    // TokenAnyNull rather than GetNull, because an operand may be a row: one NULL member is enough
    // to make the comparison NULL.
    if (Std() && (TokenAnyNull(*leftToken) || TokenAnyNull(*rightToken))) return SetNullResultInline(Token);
    // A NaN is different from everything, itself included, so only <> is True.
    if (Unordered(left, right)) return SetBooleanResultInline(Token, Op == toNE);
    c = CompareOperands(Token, *leftToken, left, right);
  }
  bool result;
  switch (Op) {
    case toEQ: result = c == 0; break;
    case toGE: result = c >= 0; break;
    // Greater and less test for exactly 1 and -1, so the comparison must yield -1, 0 or 1 and not
    // just any number of the right sign.
    case toGT: result = c == 1; break;
    case toLE: result = c <= 0; break;
    case toLT: result = c == -1; break;
    default: result = c != 0; break;
  }
  SetBooleanResultInline(Token, result);
}

// ---- Predicates ---------------------------------------------------------------------

void TWYVExprEvaluator::EvaluateBetween(TWYVExprToken& Token) {
  TWYVExprToken* tested = Token.OptionalArgument(0);
  TWYVValue& value = Operand(tested);
  // A NULL tested value settles the result before either bound is evaluated.
  if (Std() && TokenAnyNull(*tested)) return SetNullResult(Token);
  TWYVExprToken* lowToken = Token.OptionalArgument(1);
  TWYVValue& low = Operand(lowToken);
  TWYVExprToken* highToken = Token.OptionalArgument(2);
  TWYVValue& high = Operand(highToken);
  if (Std() && (TokenAnyNull(*lowToken) || TokenAnyNull(*highToken))) return SetNullResult(Token);
  // Both bounds are included, so 5 BETWEEN 5 AND 9 is True. A NaN in any of the three makes the
  // range test fail, which NOT BETWEEN then turns into True.
  bool result = !Unordered(value, low) && !Unordered(value, high) &&
                CompareOperands(Token, *tested, value, low) >= 0 && CompareOperands(Token, *tested, value, high) <= 0;
  if (Token.TokenOperator() == toNOTBETWEEN) result = !result;
  SetBooleanResult(Token, result);
}

void TWYVExprEvaluator::EvaluateIn(TWYVExprToken& Token) {
  TWYVExprToken* tested = Token.OptionalArgument(0);
  TWYVValue& value = Operand(tested);
  const int32_t count = Token.NumArguments();
  TWYVExprToken* first = Token.OptionalArgument(1);
  // A subquery settles a NULL on the left itself (nothing is in no rows).
  if (count >= 2 && first != nullptr && first->TokenType() == ttQUERY) {
    // The subquery is evaluated before EvaluateInQuery searches its result, and the tested value
    // is passed on even when it is NULL.
    EvaluateToken(*first);
    return EvaluateInQuery(value, Token.PartialLength(), Token, *first);
  }
  if (Std() && TokenAnyNull(*tested)) return SetNullResult(Token);
  if (count < 2) return SetBooleanResult(Token, false);
  // The class of the container tells whether HasConstantList held when the value was bound; other
  // lists are searched element by element.
  if (dynamic_cast<TWYVInContainedValue*>(Token.Value()) != nullptr) return FindInSortedList(Token, value);
  for (int32_t i = 1; i < count; ++i) {
    TWYVExprToken* element = Token.OptionalArgument(i);
    TWYVValue& elementValue = Operand(element);
    // A NULL element is passed over and does not make the answer NULL: with a column c that is
    // NULL, 5 IN (c, 5) is True and 5 IN (c, 6) is False. The search stops at the first match,
    // leaving later elements unevaluated.
    if (Std() && TokenAnyNull(*element)) continue;
    if (CompareOperands(Token, *tested, value, elementValue) == 0) return SetBooleanResult(Token, true);
  }
  SetBooleanResult(Token, false);
}

void TWYVExprEvaluator::FindInSortedList(TWYVExprToken& Token, TWYVValue& Tested) {
  // The caller must have checked the container's class, as EvaluateIn does; this cast does not
  // check it.
  auto& list = static_cast<TWYVInContainedValue&>(*Token.Value());
  // The list is built on first use, and again when it came out empty or a
  // dynamic parameter it was built from has changed since: a stale list
  // would be unsorted and answer from old values.
  if (list.NumValues() == 0 || list.ParametersChanged()) {
    list.ClearValues();
    for (int32_t i = 1; i < Token.NumArguments(); ++i) {
      TWYVExprToken* element = Token.OptionalArgument(i);
      TWYVValue& elementValue = Operand(element);
      // A parameter is registered before the NULL test, so one that is NULL now is still watched,
      // and the list is rebuilt when it gets a value.
      if (element->TokenType() == ttDYNPARAMREF) list.AddParameter(*element);
      if (Std() && TokenAnyNull(*element)) continue;
      list.AddValue(elementValue);
    }
    // FindValue depends on the order, so sorting has to wait until the last element is in.
    list.SortValues();
  }
  // The object that holds the list is also the token's value, so the answer is stored in it
  // directly.
  list.AsBoolean(list.FindValue(Tested));
}

void TWYVExprEvaluator::EvaluateNotIn(TWYVExprToken& Token) {
  TWYVExprToken* tested = Token.OptionalArgument(0);
  TWYVValue& value = Operand(tested);
  const int32_t count = Token.NumArguments();
  TWYVExprToken* first = Token.OptionalArgument(1);
  if (count >= 2 && first != nullptr && first->TokenType() == ttQUERY) {
    EvaluateToken(*first);
    EvaluateInQuery(value, Token.PartialLength(), Token, *first);
    // NULL stays NULL under negation; only a definite answer is turned round.
    if (!Token.Value()->GetNull()) SetBooleanResult(Token, !Truth(*Token.Value()));
    return;
  }
  if (Std() && TokenAnyNull(*tested)) return SetNullResult(Token);
  if (count < 2) return SetBooleanResult(Token, true);
  // NULL elements are skipped under either NULL setting, and the answer is
  // never unknown: a list of NULLs only gives False, any other list True
  // unless a value matched.
  bool allNull = true, found = false;
  // Unlike IN, this evaluates every element even after a match; only the comparison is saved. For
  // 5, the list (NULL, 6) gives True, while (NULL, 5) and (NULL, NULL) give False.
  for (int32_t i = 1; i < count; ++i) {
    TWYVExprToken* element = Token.OptionalArgument(i);
    TWYVValue& elementValue = Operand(element);
    if (TokenAnyNull(*element)) continue;
    allNull = false;
    if (!found && CompareOperands(Token, *tested, value, elementValue) == 0) found = true;
  }
  SetBooleanResult(Token, !allNull && !found);
}

void TWYVExprEvaluator::EvaluateLike(TWYVExprToken& Token) {
  const auto arguments = Token.ArgumentTokens();
  TWYVExprToken* tested = arguments.empty() ? nullptr : arguments[0];
  TWYVValue& value = OperandInline(tested);
  // A NULL tested value ends here, before the pattern and the escape are evaluated.
  if (Std() && TWYVDirectValue::IsNull(*tested, value)) return SetNullResultInline(Token);
  TWYVValue& pattern = OperandInline(arguments.size() > 1 ? arguments[1] : nullptr);
  TWYVExprToken* escapeToken = arguments.size() > 2 ? arguments[2] : nullptr;
  char16_t escape = 0;
  if (escapeToken != nullptr) {
    const std::u16string_view escapeText = TextOf(OperandInline(escapeToken), FScratch3);
    // Only the first code unit of the escape text counts. Empty text leaves escape at 0, which
    // stands for no escape character.
    if (!escapeText.empty()) escape = escapeText[0];
  }
  TWYVExprToken* patternToken = arguments[1];
  if (Std() && TWYVDirectValue::IsNull(*patternToken, pattern)) return SetNullResultInline(Token);
  std::u16string_view text, patternText;
  // Text and pattern are in use at the same time, so each has its own scratch string. The escape
  // has been copied out by now and needs no view.
  if (!TWYVDirectValue::ReadText16(*tested, value, text)) text = TextOf(value, FScratch1);
  if (!TWYVDirectValue::ReadText16(*patternToken, pattern, patternText)) patternText = TextOf(pattern, FScratch2);
  const int32_t collation = tested->Collation();
  bool result;
  // All three conditions are needed: another collation may treat different code units as equal,
  // and an escape character can change what the pattern's characters mean.
  if (collation == 0 && escape == 0 && IsLiteralPrefixPattern(patternText)) {
    // 'literal%' under collation 0 (code units, case-sensitive): the same
    // answer as the general match, without its set-up.
    const std::u16string_view prefix = patternText.substr(0, patternText.size() - 1);
    // For 'abc%' the prefix is 'abc': 'abcd' matches, 'ab' is too short. The pattern '%' leaves an
    // empty prefix and matches any text.
    result = text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
  } else {
    result = MatchLikePattern(collation, text, patternText, u'%', u'_', escape);
  }
  // The NULL cases have returned already, so NOT LIKE turns round only a definite answer.
  if (Token.TokenOperator() == toNOTLIKE) result = !result;
  SetBooleanResultInline(Token, result);
}

bool TWYVExprEvaluator::IsLiteralPrefixPattern(std::u16string_view Pattern) {
  if (Pattern.empty() || Pattern.back() != u'%') return false;
  // Checks all but the final '%'. So 'abc%' passes, while 'a%c%' and 'a_%' go to the general
  // match, as does a pattern holding a zero code unit.
  for (size_t i = 0; i + 1 < Pattern.size(); ++i) {
    const char16_t c = Pattern[i];
    if (c == u'%' || c == u'_' || c == 0) return false;
  }
  return true;
}

void TWYVExprEvaluator::EvaluateIsNull(TWYVExprToken& Token) {
  // Evaluates through EvaluateToken, which gives the tested token a value even if it had none, so
  // the dereference below holds.
  for (TWYVExprToken* argument : Token.ArgumentTokens())
    if (argument != nullptr) EvaluateToken(*argument);
  TWYVExprToken* tested = Token.OptionalArgument(0);
  if (tested == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"missing operand"});
  // Asks the value's own flag, where IS NOT NULL asks TokenAnyNull. Under the standard NULL rules
  // the row (1, NULL) is thus neither IS NULL nor IS NOT NULL; the two are opposites only for
  // single values.
  SetBooleanResult(Token, tested->Value()->GetNull());
}

void TWYVExprEvaluator::EvaluateIsNotNull(TWYVExprToken& Token) {
  for (TWYVExprToken* argument : Token.ArgumentTokens())
    if (argument != nullptr) EvaluateToken(*argument);
  TWYVExprToken* tested = Token.OptionalArgument(0);
  if (tested == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"missing operand"});
  SetBooleanResult(Token, !TokenAnyNull(*tested));
}

void TWYVExprEvaluator::EvaluateContainsPredicate(TWYVExprToken& Token) {
  TWYVExprToken* first = Token.OptionalArgument(0);
  TWYVValue& value = Operand(first);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  TWYVExprToken* second = Token.OptionalArgument(1);
  // Called for its effects: it evaluates the second operand and raises an error if there is none,
  // so that the dereferences below hold. The search methods take the tokens and read the values
  // from them.
  Operand(second);
  const int32_t op = Token.TokenOperator();
  if (op == toCONTAINS || op == toNOTCONTAINS)
    EvaluateContains(*first, *second, Token);
  else
    EvaluateContainsAny(*first, *second, Token);
  // The search stores its answer in the token, and the negated forms turn it round there. A NULL
  // answer is kept.
  if ((op == toNOTCONTAINS || op == toNOTCONTAINSANY) && !Token.Value()->GetNull())
    SetBooleanResult(Token, !Truth(*Token.Value()));
}

// ---- Session-bound operations: nothing in the base evaluator ------------------------

void TWYVExprEvaluator::EvaluateQuery(TWYVExprToken&) {}
// An empty body leaves the token's value as it was. A value bound by BindTokenValue starts out
// NULL, so in this class such an operation reads as NULL.
void TWYVExprEvaluator::EvaluateTableReference(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateRoutineCall(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateCount(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateList(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateMax(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateMin(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateSum(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateSumSquare(TWYVExprToken&) {}
// An implementation has to store its answer in the token given third, as EvaluateNotIn reads it
// from there. With nothing stored, a newly bound token is NULL, and NOT IN leaves it so.
void TWYVExprEvaluator::EvaluateInQuery(TWYVValue&, int32_t, TWYVExprToken&, TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateExists(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateContains(TWYVExprToken&, TWYVExprToken&, TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateContainsAny(TWYVExprToken&, TWYVExprToken&, TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateErrorInfo(TWYVExprToken&) {}
// This one does answer here: False, not the NULL that an empty body would leave.
void TWYVExprEvaluator::EvaluateAborted(TWYVExprToken& Token) { SetBooleanResult(Token, false); }
void TWYVExprEvaluator::EvaluateCursorFunction(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateStatementFunction(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateCardinality(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateCurrentComputer(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateCurrentDatabase(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateCurrentUser(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateCurrentVersion(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateInTransaction(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateLastIdentity(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateLoadingUpdates(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateOperation(TWYVExprToken&) {}
// Takes the same way as ROWSAFFECTED, so an implementation of EvaluateStatementFunction must tell
// the two apart by the token's operator.
void TWYVExprEvaluator::EvaluateStmtResult(TWYVExprToken& Token) { EvaluateStatementFunction(Token); }

}  // namespace wyv
