// TWYVExprEvaluator: construction and tables, the frame (bind, dispatch,
// initialise, reset), logical operators, comparisons and predicates.
#include "engine/local/exec/wyvexprevaluator.h"

#include <cstdint>
#include <vector>

#include "engine/foundation/wyvcontainedvalue.h"
#include "engine/foundation/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvlikepattern.h"
#include "engine/foundation/wyvtype.h"
#include "engine/foundation/wyvvalue.h"
#include "engine/local/exec/wyvcastvalue.h"
#include "engine/local/exec/wyvinvalue.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// An IN whose list (arguments 1 onward) holds only constants and dynamic
// parameters is answered from a sorted list.
bool HasConstantList(const TWYVExprToken& Token) {
  // Argument 0 is the tested value, so fewer than two arguments mean that there is no list to
  // sort.
  if (Token.NumArguments() < 2) return false;
  for (int32_t i = 1; i < Token.NumArguments(); ++i) {
    const TWYVExprToken* element = Token.OptionalArgument(i);
    if (element == nullptr) return false;
    // A column or an expression may change from row to row, which a list sorted once could not
    // follow. One such element sends the whole IN to the element-by-element path: x IN (1, 2, y)
    // with a column y is not answered from a sorted list.
    if (element->TokenType() != ttCONST && element->TokenType() != ttDYNPARAMREF) return false;
  }
  return true;
}

}  // namespace

// ---- Construction and tables --------------------------------------------------------

TWYVExprEvaluator::TWYVExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : FCharacterSet(CharacterSetToUse),
      FStandardNullBehavior(UseStandardNullBehavior),
      FRandom(uint64_t(CurrentTimestamp(true)) ^ uint64_t(reinterpret_cast<uintptr_t>(this))) {
  // The random generator above is seeded from the time mixed with the object's address, so two
  // evaluators alive together and made at the same instant still start from different seeds. The
  // handler tables must be filled before the first evaluation, because EvaluateToken picks its
  // handler from them.
  FillTables();
}

TWYVExprEvaluator::~TWYVExprEvaluator() = default;

// Maps each operator to a member function, one table per operator family, indexed by the
// operator's distance from the first of its family. A new operator needs an entry here: without
// one its slot stays null and EvaluateToken returns without computing anything, leaving the
// token's value as it was. Handlers are called through this, so a virtual one reaches the override
// of a derived evaluator.
void TWYVExprEvaluator::FillTables() {
  using E = TWYVExprEvaluator;
  for (THandler& h : FOperatorsTable) h = nullptr;
  for (THandler& h : FExtOperatorsTable) h = nullptr;
  for (THandler& h : FFunctionsTable) h = nullptr;

  auto op = [this](TWYVTokenOperator Operator, THandler Handler) {
    // The index is not checked, so Operator must lie between toOperatorsFirst and toOperatorsLast.
    // The two helpers below ask the same of their own families.
    FOperatorsTable[Operator - toOperatorsFirst] = Handler;
  };
  op(toADD, &E::EvaluateArithmetic);
  op(toAND, &E::EvaluateAnd);
  op(toDIV, &E::EvaluateArithmetic);
  // The six comparisons share one handler, which reads the operator from the token again once the
  // operands are compared.
  op(toEQ, &E::EvaluateComparison);
  op(toGE, &E::EvaluateComparison);
  op(toGT, &E::EvaluateComparison);
  op(toLE, &E::EvaluateComparison);
  op(toLT, &E::EvaluateComparison);
  op(toMOD, &E::EvaluateArithmetic);
  op(toMUL, &E::EvaluateArithmetic);
  op(toNE, &E::EvaluateComparison);
  op(toNEGATE, &E::EvaluateNegate);
  op(toNOT, &E::EvaluateNot);
  op(toOR, &E::EvaluateOr);
  op(toSUB, &E::EvaluateArithmetic);
  op(toSUBINTERVAL, &E::EvaluateArithmetic);

  auto pred = [this](TWYVTokenOperator Operator, THandler Handler) {
    FExtOperatorsTable[Operator - toPredicatesFirst] = Handler;
  };
  // BETWEEN, LIKE and the CONTAINS pair share a handler with their negated forms, and the handler
  // inverts its answer at the end. NOT IN has its own handler because it treats NULL elements and
  // empty lists differently from IN.
  pred(toBETWEEN, &E::EvaluateBetween);
  pred(toCONTAINS, &E::EvaluateContainsPredicate);
  pred(toCONTAINSANY, &E::EvaluateContainsPredicate);
  pred(toIN, &E::EvaluateIn);
  pred(toISNOTNULL, &E::EvaluateIsNotNull);
  pred(toISNULL, &E::EvaluateIsNull);
  pred(toLIKE, &E::EvaluateLike);
  pred(toNOTBETWEEN, &E::EvaluateBetween);
  pred(toNOTCONTAINS, &E::EvaluateContainsPredicate);
  pred(toNOTCONTAINSANY, &E::EvaluateContainsPredicate);
  pred(toNOTIN, &E::EvaluateNotIn);
  pred(toNOTLIKE, &E::EvaluateLike);

  // toCASEOPTION, toCASERESULT, toEXTRACT and toTRIM stay empty: they are
  // parts of CASE, EXTRACT and TRIM tokens and never evaluated alone.
  auto fn = [this](TWYVTokenOperator Operator, THandler Handler) {
    FFunctionsTable[Operator - toFunctionsFirst] = Handler;
  };
  fn(toABORTED, &E::EvaluateAborted);
  fn(toABS, &E::FuncAbs);
  fn(toACOS, &E::FuncMath);
  fn(toASIN, &E::FuncMath);
  fn(toATAN, &E::FuncMath);
  fn(toATAN2, &E::FuncAtan2);
  fn(toAVG, &E::FuncAvg);
  fn(toBOF, &E::EvaluateCursorFunction);
  fn(toCARDINALITY, &E::EvaluateCardinality);
  fn(toCAST, &E::FuncCast);
  fn(toCEILING, &E::FuncCeilingFloor);
  fn(toCOALESCE, &E::FuncCoalesce);
  fn(toCOLCOUNT, &E::EvaluateCursorFunction);
  fn(toCOLNAME, &E::EvaluateCursorFunction);
  fn(toCONCAT, &E::FuncConcat);
  fn(toCOS, &E::FuncMath);
  fn(toCOT, &E::FuncMath);
  fn(toCOUNT, &E::EvaluateCount);
  fn(toCURCOMPUTER, &E::EvaluateCurrentComputer);
  fn(toCURDATABASE, &E::EvaluateCurrentDatabase);
  fn(toCURDATE, &E::FuncCurrent);
  fn(toCURGUID, &E::FuncCurGuid);
  fn(toCURTIME, &E::FuncCurrent);
  fn(toCURTIMESTAMP, &E::FuncCurrent);
  fn(toCURUSER, &E::EvaluateCurrentUser);
  fn(toCURVERSION, &E::EvaluateCurrentVersion);
  fn(toDEGREES, &E::FuncMath);
  fn(toEOF, &E::EvaluateCursorFunction);
  fn(toERRORCODE, &E::EvaluateErrorInfo);
  fn(toERRORMSG, &E::EvaluateErrorInfo);
  fn(toEXISTS, &E::FuncExists);
  fn(toEXP, &E::FuncMath);
  // Relies on the EXTRACT operators from toEXTRACTDAY to toEXTRACTYEAR being consecutive in the
  // enumeration: an unrelated operator placed between them would be given FuncExtract.
  for (int32_t o = toEXTRACTDAY; o <= toEXTRACTYEAR; ++o) fn(TWYVTokenOperator(o), &E::FuncExtract);
  fn(toFLOOR, &E::FuncCeilingFloor);
  fn(toICASE, &E::FuncICase);
  fn(toIFNULL, &E::FuncIfNull);
  fn(toIIF, &E::FuncIif);
  fn(toINTRANS, &E::EvaluateInTransaction);
  fn(toLASTIDENTITY, &E::EvaluateLastIdentity);
  fn(toLEFT, &E::FuncLeftRight);
  fn(toLENGTH, &E::FuncLength);
  fn(toLIST, &E::EvaluateList);
  fn(toLOADINGUPDATES, &E::EvaluateLoadingUpdates);
  fn(toLOG, &E::FuncMath);
  fn(toLOG10, &E::FuncMath);
  fn(toLOWER, &E::FuncLowerUpper);
  fn(toMAX, &E::EvaluateMax);
  fn(toMIN, &E::EvaluateMin);
  fn(toNULLIF, &E::FuncNullIf);
  fn(toOCCURS, &E::FuncOccursPos);
  fn(toOPERATION, &E::EvaluateOperation);
  fn(toPI, &E::FuncPi);
  fn(toPOS, &E::FuncOccursPos);
  fn(toPOWER, &E::FuncPower);
  fn(toQUOTEDSTR, &E::FuncQuotedStr);
  fn(toRADIANS, &E::FuncMath);
  fn(toRAND, &E::FuncRand);
  fn(toREPEATSTR, &E::FuncRepeat);
  fn(toREPLACE, &E::FuncReplace);
  fn(toRIGHT, &E::FuncLeftRight);
  fn(toROUND, &E::FuncRoundTruncate);
  fn(toROWCOUNT, &E::EvaluateCursorFunction);
  fn(toROWSAFFECTED, &E::EvaluateStatementFunction);
  fn(toRUNSUM, &E::FuncRunSum);
  fn(toSENSITIVE, &E::EvaluateCursorFunction);
  fn(toSIGN, &E::FuncSign);
  fn(toSIN, &E::FuncMath);
  fn(toSQRT, &E::FuncMath);
  fn(toSTDDEV, &E::FuncStdDev);
  // Has a handler of its own, although the one in this class only forwards to
  // EvaluateStatementFunction.
  fn(toSTMTRESULT, &E::EvaluateStmtResult);
  fn(toSUBSTRING, &E::FuncSubstring);
  fn(toSUM, &E::EvaluateSum);
  fn(toSUMSQUARE, &E::EvaluateSumSquare);
  fn(toTAN, &E::FuncMath);
  fn(toTRIMBOTH, &E::FuncTrim);
  fn(toTRIMLEADING, &E::FuncTrim);
  fn(toTRIMTRAILING, &E::FuncTrim);
  fn(toTRUNCATE, &E::FuncRoundTruncate);
  fn(toUDF, &E::EvaluateRoutineCall);
  fn(toUPPER, &E::FuncLowerUpper);
}

// ---- Frame --------------------------------------------------------------------------

void TWYVExprEvaluator::Initialize(TWYVExprToken* Token) {
  // A null root is accepted and ignored here, in Evaluate and in Reset, so a caller may pass an
  // expression that is absent.
  if (Token != nullptr) InitializeTokens(*Token);
}

void TWYVExprEvaluator::Evaluate(TWYVExprToken* Token) {
  if (Token != nullptr) EvaluateToken(*Token);
}

void TWYVExprEvaluator::Reset(TWYVExprToken* Token) {
  if (Token != nullptr) ResetTokens(*Token);
}

namespace {
// Visits the tree in the order left operand, right operand, each argument,
// then the token, with an explicit stack (a tree may be deeper than the
// thread's stack would allow).
template <typename Visit>
void WalkTokens(TWYVExprToken& Root, Visit&& VisitToken) {
  struct TFrame {
    TWYVExprToken* Token;
    int32_t Next;  // -2 left, -1 right, then the arguments
  };
  // Each frame holds a token and the next child to look at. For a token with two arguments Next
  // runs -2, -1, 0, 1 and the frame is finished at 2. Without arguments the left and right
  // operands are still looked at, since -2 and -1 are below 0.
  std::vector<TFrame> stack{{&Root, -2}};
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    TWYVExprToken* token = frame.Token;
    TWYVExprToken* child = nullptr;
    while (child == nullptr && frame.Next < token->NumArguments()) {
      // Next moves on before the child is pushed, so the frame resumes at the following child when
      // it is on top again. Null children are passed over by the loop.
      const int32_t next = frame.Next++;
      child = next == -2 ? token->LeftToken() : next == -1 ? token->RightToken() : token->OptionalArgument(next);
    }
    if (child != nullptr) {
      // The push may move the vector's storage and leave the frame reference dangling, so nothing
      // may use frame after it.
      stack.push_back({child, -2});
    } else {
      // The frame is popped before the visit and the token is kept in a local, so the visitor runs
      // with all the token's children already visited and no frame left for it.
      stack.pop_back();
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

// Does nothing here: EvaluateToken binds a token's value when it first needs one, so a tree can be
// evaluated without a call of Initialize.
void TWYVExprEvaluator::PrepareToken(TWYVExprToken&) {}

// Dropping the container makes the next evaluation bind a new one. A constant is then converted
// again and a sorted IN list is rebuilt. References returned earlier by Operand for this token are
// no longer valid.
void TWYVExprEvaluator::FreeTokenValue(TWYVExprToken& Token) { Token.SetValue(nullptr); }

// Chooses the container by what the handler will need from it. A CAST with a length gets the cast
// container, and an IN over constants and parameters gets the one that also stores the sorted
// list, by which EvaluateIn later recognises the case. NOT IN is not included, since EvaluateNotIn
// walks its elements itself.
std::unique_ptr<TWYVValue> TWYVExprEvaluator::CreateTokenValue(TWYVExprToken& Token) {
  std::unique_ptr<TWYVContainedValue> value;
  if (Token.TokenType() == ttFUNCREF && Token.TokenOperator() == toCAST && Token.Length() > 0) {
    value = std::make_unique<TWYVCastContainedValue>(FCharacterSet);
  } else if (Token.TokenType() == ttEXTBINARY && Token.TokenOperator() == toIN && HasConstantList(Token)) {
    value = std::make_unique<TWYVInContainedValue>(FCharacterSet, Token);
  } else {
    value = std::make_unique<TWYVContainedValue>(FCharacterSet);
  }
  // Set before any value is stored, so it already holds while BindTokenValue converts a constant.
  value->SetRaiseTruncationErrors(false);
  return value;
}

void TWYVExprEvaluator::BindTokenValue(TWYVExprToken& Token) {
  // A bound token keeps its container, so results are written into the same object from one
  // evaluation to the next.
  if (Token.Value() != nullptr) return;
  std::unique_ptr<TWYVValue> value = CreateTokenValue(Token);
  // Type, length, scale and collation are set before the value, because the constant's text is
  // converted to whatever type the container has at that moment. Tokens other than constants start
  // as NULL and keep that until something writes to them.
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
  Token.SetValue(std::move(value));
}

// Finds the handler as EvaluateToken does, for the nodes that EvaluateLeftChain runs itself. An
// operator outside its family's range gives null instead of an index outside the table, and so
// does a token type that has no table.
TWYVExprEvaluator::THandler TWYVExprEvaluator::HandlerOf(const TWYVExprToken& Token) const {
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
    default: return nullptr;
  }
}

namespace {
// One level of recursion, given back also when the level fails.
class TDepthScope {
 public:
  // The count drops again in the destructor, so an error thrown deep in a tree leaves FDepth as it
  // was and the evaluator can be used for the next expression.
  explicit TDepthScope(int32_t& Depth) : FDepth(Depth) { ++FDepth; }
  TDepthScope(const TDepthScope&) = delete;
  TDepthScope& operator=(const TDepthScope&) = delete;
  ~TDepthScope() { --FDepth; }

 private:
  int32_t& FDepth;
};
}  // namespace

void TWYVExprEvaluator::RunHandler(THandler Handler, TWYVExprToken& Token) {
  // The limit is tested before the level is entered, so at most MaxEvaluationDepth handlers are
  // nested. A deeper tree ends in an engine error rather than in an exhausted thread stack.
  if (FDepth >= MaxEvaluationDepth)
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"the expression is nested too deeply"});
  TDepthScope scope(FDepth);
  (this->*Handler)(Token);
}

// Computes the token into its own container. Binding comes first, so the token has a value on
// return even when its type or operator has no handler; Operand relies on that. Constants, columns
// and parameters have nothing to compute and leave through the default case.
void TWYVExprEvaluator::EvaluateToken(TWYVExprToken& Token) {
  if (Token.Value() == nullptr) BindTokenValue(Token);
  const int32_t op = Token.TokenOperator();
  THandler handler;
  switch (Token.TokenType()) {
    case ttBINARY:
      // Long chains such as a + b + c + ... lean to the left, and plain recursion would use one
      // level per operator. Past MaxChainDepth the rest of such a chain is walked in a loop, while
      // shallower trees avoid the cost of keeping the chain.
      if (FDepth >= MaxChainDepth && Token.LeftToken() != nullptr && Token.LeftToken()->TokenType() == ttBINARY)
        return EvaluateLeftChain(Token);
      [[fallthrough]];
    case ttUNARY:
      if (op < toOperatorsFirst || op > toOperatorsLast) return;
      handler = FOperatorsTable[op - toOperatorsFirst];
      break;
    case ttEXTBINARY:
      if (op < toPredicatesFirst || op > toPredicatesLast) return;
      handler = FExtOperatorsTable[op - toPredicatesFirst];
      break;
    case ttFUNCREF:
      if (op < toFunctionsFirst || op > toFunctionsLast) return;
      handler = FFunctionsTable[op - toFunctionsFirst];
      break;
    case ttQUERY: handler = &TWYVExprEvaluator::EvaluateQuery; break;
    case ttROWVALUE: handler = &TWYVExprEvaluator::EvaluateRowValue; break;
    case ttTABLEREF: handler = &TWYVExprEvaluator::EvaluateTableReference; break;
    default: return;
  }
  // An operator without an entry in its table ends here, and the token keeps the value it had.
  if (handler == nullptr) return;
  if (FDepth >= MaxEvaluationDepth)
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"the expression is nested too deeply"});
  TDepthScope scope(FDepth);
  (this->*handler)(Token);
}

// Evaluates a run of left-nested binary nodes from the bottom up without recursing along it. For
// ((a + b) + c) + d it stores the + d node and then the + c node, evaluates a + b, and then runs +
// c and + d, each finding its left operand ready. Right operands are still evaluated by the
// handlers, so AND and OR keep their short circuit.
void TWYVExprEvaluator::EvaluateLeftChain(TWYVExprToken& Token) {
  // A right operand may start a chain of its own while this one is in progress. All chains share
  // FChain, so each works only above its own base and cuts the vector back to it on leaving, also
  // when an evaluation throws.
  const size_t base = FChain.size();
  struct TRestore {
    TWYVExprEvaluator& Owner;
    size_t Base;
    ~TRestore() {
      Owner.FChain.resize(Base);
      Owner.FReadyOperand = nullptr;
    }
  } restore{*this, base};
  TWYVExprToken* node = &Token;
  // The loop stops at a binary node whose left operand is not binary. EvaluateToken therefore
  // takes its normal path for that node and does not come back here with it.
  while (node->TokenType() == ttBINARY && node->LeftToken() != nullptr && node->LeftToken()->TokenType() == ttBINARY) {
    FChain.push_back(node);
    node = node->LeftToken();
  }
  // The bottom of the chain: a binary node whose left operand is not one.
  EvaluateToken(*node);
  // The last node stored is the lowest one, so walking backwards computes each left operand before
  // the node that needs it. The size is read after the bottom node is done, when nested chains
  // have already removed their entries.
  for (size_t i = FChain.size(); i-- > base;) {
    TWYVExprToken& upper = *FChain[i];
    if (upper.Value() == nullptr) BindTokenValue(upper);
    THandler handler = HandlerOf(upper);
    // The node keeps the value it was bound with or last had, and the node above it reads that as
    // its left operand.
    if (handler == nullptr) continue;
    // Every binary handler evaluates its left operand first: that is the
    // value just computed.
    FReadyOperand = upper.LeftToken();
    RunHandler(handler, upper);
    // Operand clears the mark when it uses it. Clearing it here as well keeps a mark that was not
    // used from passing for a fresh result later on.
    FReadyOperand = nullptr;
  }
}

// ---- Helpers ------------------------------------------------------------------------

TWYVValue& TWYVExprEvaluator::Operand(TWYVExprToken* Token) {
  // The mark is good for one use: the chain loop has just computed this token, and a second
  // request must evaluate it again. The null test matters because FReadyOperand is itself null
  // outside a chain, and a missing operand has to reach the error below.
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
  // Leaf tokens skip EvaluateToken once they are bound. A constant goes through it the first time,
  // to be bound and converted, and is read directly from then on. The mask with 63 keeps the shift
  // within the width of the 64-bit set.
  TWYVValue* value = Token->Value();
  if (value != nullptr && (computed & (uint64_t(1) << (Token->TokenType() & 63))) == 0) return *value;
  EvaluateToken(*Token);
  return *Token->Value();
}

TWYVValue& TWYVExprEvaluator::Argument(TWYVExprToken& Token, int32_t Index) {
  // A missing argument raises the missing operand error in Operand; OptionalArgument below returns
  // null for the caller to test.
  return Operand(Token.OptionalArgument(Index));
}

TWYVExprToken* TWYVExprEvaluator::OptionalArgument(TWYVExprToken& Token, int32_t Index) {
  return Token.OptionalArgument(Index);
}

bool TWYVExprEvaluator::TokenAnyNull(TWYVExprToken& Token) {
  // The token must have been evaluated, because its value is read without a null check.
  const int32_t type = Token.TokenType();
  // Only row values and subqueries hold several values.
  if (type != ttROWVALUE && type != ttQUERY) return Token.Value()->GetNull();
  // The row value's own container is asked first, then its members one by one, going down into
  // nested rows: (1, (2, NULL)) is found through the inner row. Members that are missing or have
  // no value yet are passed over.
  if (Token.Value()->AnyNull()) return true;
  if (type != ttROWVALUE) return false;
  for (TWYVExprToken* member : Token.ArgumentTokens())
    if (member != nullptr && member->Value() != nullptr && TokenAnyNull(*member)) return true;
  return false;
}

bool TWYVExprEvaluator::Truth(TWYVValue& Value) {
  // NULL counts as not true, so a caller that must tell NULL from False has to test for NULL
  // before it calls this.
  if (Value.GetNull()) return false;
  if (Value.DataType() == tcBoolean) return Value.GetBooleanValue();
  return Value.AsBoolean();
}

void TWYVExprEvaluator::SetNullResult(TWYVExprToken& Token) { Token.Value()->SetNull(true); }

void TWYVExprEvaluator::SetBooleanResult(TWYVExprToken& Token, bool Value) {
  TWYVValue& result = *Token.Value();
  // The container is reused, so a NULL from an earlier row may still be flagged. The short path
  // clears the flag itself before it writes; a result of another type goes through the converting
  // writer.
  if (result.DataType() == tcBoolean) {
    // The raw writer of the result's own type: no conversion to choose.
    result.SetNullFlag(false);
    result.SetBooleanValue(Value);
  } else {
    result.AsBoolean(Value);
  }
}

// Returns the text without copying where it can: character and CLOB values give a view of their
// own buffer, others are converted into Scratch. The view holds only while the value and Scratch
// stay unchanged, so texts needed at the same time must be given different scratch strings.
std::u16string_view TWYVExprEvaluator::TextOf(TWYVValue& Value, std::u16string& Scratch) {
  const int32_t type = Value.DataType();
  if (type == tcCharacter || (type == tcLob && Value.SubType() == subClob)) {
    int32_t count = 0;
    const char16_t* p = Value.GetUnicodeStringBuffer(count);
    // Without a buffer the value falls through to the conversion below.
    if (p != nullptr) return std::u16string_view(p, size_t(count));
  }
  if (type == tcNone) return {};
  Scratch = Value.AsString();
  return Scratch;
}

// The collation comes from the left operand's token and the partial length from the comparing
// token, so swapping the operands may change the answer. NULLs go to Compare; callers that want a
// NULL result must test for it first.
int32_t TWYVExprEvaluator::CompareOperands(TWYVExprToken& Token, TWYVExprToken& Left, TWYVValue& LeftValue,
                                           TWYVValue& RightValue) {
  // Two Integers (the commonest comparison) compare as numbers directly.
  if (LeftValue.DataType() == tcInteger && RightValue.DataType() == tcInteger && !LeftValue.GetNull() &&
      !RightValue.GetNull()) {
    const int32_t a = LeftValue.GetIntegerValue(), b = RightValue.GetIntegerValue();
    // Two comparisons instead of a subtraction, since a - b can overflow: -2147483648 minus 1 does
    // not fit 32 bits. The result is exactly -1, 0 or 1.
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  return LeftValue.Compare(RightValue, Token.PartialLength(), false, Left.Collation());
}

void TWYVExprEvaluator::RaiseOutOfRange(TWYVExprToken& Token, std::u16string_view ExactValue) {
  // This call goes to the container's own override, if it has one. The qualified call below
  // bypasses virtual dispatch and so cannot end up in that override again.
  Token.Value()->RaiseRangeError(ExactValue, false);
  // An override that returns: the value's own error all the same.
  Token.Value()->TWYVValue::RaiseRangeError(ExactValue, false);
}

// ---- Row values ---------------------------------------------------------------------

void TWYVExprEvaluator::EvaluateRowValue(TWYVExprToken& Token) {
  // Under the standard NULL rules a row is NULL only when all its members are: (1, NULL) is not
  // NULL, although TokenAnyNull still reports the NULL inside it. A row without members counts as
  // NULL, because nothing clears the flag.
  bool allNull = true;
  for (TWYVExprToken* member : Token.ArgumentTokens()) {
    if (member == nullptr) continue;
    EvaluateToken(*member);
    if (!member->Value()->GetNull()) allNull = false;
  }
  if (Std()) Token.Value()->SetNullFlag(allNull);
}

// ---- Logical operators --------------------------------------------------------------

void TWYVExprEvaluator::EvaluateAnd(TWYVExprToken& Token) {
  // The left operand must be requested first here, as in every binary handler, because
  // EvaluateLeftChain hands over exactly that operand as ready.
  TWYVValue& left = Operand(Token.LeftToken());
  if (left.GetNull()) {
    TWYVValue& right = Operand(Token.RightToken());
    // Under the standard rules a NULL on the left is decided by the right side: NULL AND False is
    // False, while NULL AND True and NULL AND NULL are NULL.
    if (Std() && (right.GetNull() || Truth(right))) return SetNullResult(Token);
    return SetBooleanResult(Token, Truth(right));
  }
  if (Truth(left)) {
    TWYVValue& right = Operand(Token.RightToken());
    if (Std() && right.GetNull()) return SetNullResult(Token);
    return SetBooleanResult(Token, Truth(right));
  }
  // A False on the left settles the result. The right operand is not evaluated, so its errors do
  // not appear either.
  SetBooleanResult(Token, false);
}

void TWYVExprEvaluator::EvaluateOr(TWYVExprToken& Token) {
  TWYVValue& left = Operand(Token.LeftToken());
  if (Std() && left.GetNull()) {
    // A NULL on the left does not settle an OR: NULL OR True is True, while NULL OR False and NULL
    // OR NULL are NULL.
    TWYVValue& right = Operand(Token.RightToken());
    if (right.GetNull() || !Truth(right)) return SetNullResult(Token);
    return SetBooleanResult(Token, true);
  }
  // A True on the left skips the right operand. Without the standard rules a NULL on the left
  // counts as not true here, and the right side decides.
  if (Truth(left)) return SetBooleanResult(Token, true);
  TWYVValue& right = Operand(Token.RightToken());
  if (Std() && right.GetNull()) return SetNullResult(Token);
  SetBooleanResult(Token, Truth(right));
}

void TWYVExprEvaluator::EvaluateNot(TWYVExprToken& Token) {
  TWYVValue& operand = Operand(Token.LeftToken());
  // Without the standard rules this test is passed over and NOT NULL gives True, because Truth
  // reads NULL as False.
  if (Std() && operand.GetNull()) return SetNullResult(Token);
  SetBooleanResult(Token, !Truth(operand));
}

// ---- Comparisons --------------------------------------------------------------------

void TWYVExprEvaluator::EvaluateComparison(TWYVExprToken& Token) {
  TWYVExprToken* leftToken = Token.LeftToken();
  // Both operands are evaluated before any NULL test, unlike in AND and OR. Operand raises for a
  // missing token, so the token pointers may be dereferenced further down.
  TWYVValue& left = Operand(leftToken);
  TWYVExprToken* rightToken = Token.RightToken();
  TWYVValue& right = Operand(rightToken);
  int32_t c;
  if (left.DataType() == tcInteger && right.DataType() == tcInteger) {
    // Two Integers (the commonest comparison): NULL as Compare orders it.
    const bool leftNull = left.GetNull(), rightNull = right.GetNull();
    if (Std() && (leftNull || rightNull)) return SetNullResult(Token);
    if (leftNull || rightNull) {
      // Without the standard rules NULL equals NULL and sorts before any number: NULL = NULL is
      // True, and so is NULL < 5.
      c = leftNull == rightNull ? 0 : (leftNull ? -1 : 1);
    } else {
      const int32_t a = left.GetIntegerValue(), b = right.GetIntegerValue();
      c = a < b ? -1 : (b < a ? 1 : 0);
    }
  } else {
    // Tests inside rows as well, so comparing (1, NULL) with (1, 2) gives NULL under the standard
    // rules and no comparison takes place.
    if (Std() && (TokenAnyNull(*leftToken) || TokenAnyNull(*rightToken))) return SetNullResult(Token);
    c = CompareOperands(Token, *leftToken, left, right);
  }
  bool result;
  switch (Token.TokenOperator()) {
    case toEQ: result = c == 0; break;
    case toGE: result = c >= 0; break;
    // The strict operators test for exactly 1 and -1, so every path that sets c has to deliver -1,
    // 0 or 1 and not just a sign. The default case is toNE.
    case toGT: result = c == 1; break;
    case toLE: result = c <= 0; break;
    case toLT: result = c == -1; break;
    default: result = c != 0; break;
  }
  SetBooleanResult(Token, result);
}

// ---- Predicates ---------------------------------------------------------------------

void TWYVExprEvaluator::EvaluateBetween(TWYVExprToken& Token) {
  TWYVExprToken* tested = Token.OptionalArgument(0);
  TWYVValue& value = Operand(tested);
  // A NULL tested value returns before the bounds are evaluated. A NULL in either bound gives NULL
  // after both have been evaluated.
  if (Std() && TokenAnyNull(*tested)) return SetNullResult(Token);
  TWYVExprToken* lowToken = Token.OptionalArgument(1);
  TWYVValue& low = Operand(lowToken);
  TWYVExprToken* highToken = Token.OptionalArgument(2);
  TWYVValue& high = Operand(highToken);
  if (Std() && (TokenAnyNull(*lowToken) || TokenAnyNull(*highToken))) return SetNullResult(Token);
  // Both bounds belong to the range: 5 BETWEEN 1 AND 5 compares as 1 and 0 and is True. With the
  // low bound above the high one no value passes, so NOT BETWEEN is then True.
  bool result = CompareOperands(Token, *tested, value, low) >= 0 && CompareOperands(Token, *tested, value, high) <= 0;
  if (Token.TokenOperator() == toNOTBETWEEN) result = !result;
  SetBooleanResult(Token, result);
}

// Answers in one of three ways: through EvaluateInQuery for a subquery, from the sorted list for
// constants and parameters, else by comparing the elements in order up to the first match.
// Elements after the match are not evaluated.
void TWYVExprEvaluator::EvaluateIn(TWYVExprToken& Token) {
  TWYVExprToken* tested = Token.OptionalArgument(0);
  TWYVValue& value = Operand(tested);
  if (Std() && TokenAnyNull(*tested)) return SetNullResult(Token);
  const int32_t count = Token.NumArguments();
  if (count < 2) return SetBooleanResult(Token, false);
  TWYVExprToken* first = Token.OptionalArgument(1);
  if (first != nullptr && first->TokenType() == ttQUERY) {
    EvaluateToken(*first);
    return EvaluateInQuery(value, Token.PartialLength(), Token, *first);
  }
  // The container's type carries the decision made in CreateTokenValue, so the elements need not
  // be examined again for each row.
  if (dynamic_cast<TWYVInContainedValue*>(Token.Value()) != nullptr) return FindInSortedList(Token, value);
  for (int32_t i = 1; i < count; ++i) {
    TWYVExprToken* element = Token.OptionalArgument(i);
    TWYVValue& elementValue = Operand(element);
    // A NULL element is passed over, so 3 IN (1, NULL) gives False here and not NULL. The sorted
    // list leaves such elements out in the same way.
    if (Std() && TokenAnyNull(*element)) continue;
    if (CompareOperands(Token, *tested, value, elementValue) == 0) return SetBooleanResult(Token, true);
  }
  SetBooleanResult(Token, false);
}

void TWYVExprEvaluator::FindInSortedList(TWYVExprToken& Token, TWYVValue& Tested) {
  // The cast is unchecked: the caller must have made sure that the token holds the IN container,
  // as EvaluateIn does. That one object keeps both the list and the Boolean result.
  auto& list = static_cast<TWYVInContainedValue&>(*Token.Value());
  // The list is built on first use, and again when it came out empty or a
  // dynamic parameter it was built from has changed since: a stale list
  // would be unsorted and answer from old values.
  if (list.NumValues() == 0 || list.ParametersChanged()) {
    list.ClearValues();
    for (int32_t i = 1; i < Token.NumArguments(); ++i) {
      TWYVExprToken* element = Token.OptionalArgument(i);
      TWYVValue& elementValue = Operand(element);
      // A parameter is registered before the NULL test. One that is NULL now adds no value under
      // the standard rules, but it is still watched, so the list is rebuilt once the parameter
      // gets a value.
      if (element->TokenType() == ttDYNPARAMREF) list.AddParameter(*element);
      if (Std() && TokenAnyNull(*element)) continue;
      list.AddValue(elementValue);
    }
    // FindValue needs the list in order, so sorting comes after the last value is added: (7, 3, 5)
    // is searched as 3, 5, 7.
    list.SortValues();
  }
  list.AsBoolean(list.FindValue(Tested));
}

void TWYVExprEvaluator::EvaluateNotIn(TWYVExprToken& Token) {
  TWYVExprToken* tested = Token.OptionalArgument(0);
  TWYVValue& value = Operand(tested);
  if (Std() && TokenAnyNull(*tested)) return SetNullResult(Token);
  const int32_t count = Token.NumArguments();
  // Nothing to be found in an empty list, so the answer is True, the opposite of IN.
  if (count < 2) return SetBooleanResult(Token, true);
  TWYVExprToken* first = Token.OptionalArgument(1);
  if (first != nullptr && first->TokenType() == ttQUERY) {
    EvaluateToken(*first);
    EvaluateInQuery(value, Token.PartialLength(), Token, *first);
    // EvaluateInQuery leaves the IN answer in the token's value, which is inverted in place. A
    // NULL stays NULL, as Truth would otherwise turn it into True.
    if (!Token.Value()->GetNull()) SetBooleanResult(Token, !Truth(*Token.Value()));
    return;
  }
  // NULL elements are skipped whatever the NULL rules; a list of NULLs only
  // gives False.
  bool allNull = true, found = false;
  // All elements are evaluated even after a match; found only saves the remaining comparisons.
  // Thus 3 NOT IN (1, NULL) is True, 3 NOT IN (3, NULL) is False, and 3 NOT IN (NULL) is False
  // because no element other than NULL was seen.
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
  // All the operands are evaluated before the text and pattern views are taken. An operand may
  // contain another LIKE, which would overwrite the shared scratch strings under a view taken too
  // early.
  const auto arguments = Token.ArgumentTokens();
  TWYVExprToken* tested = arguments.empty() ? nullptr : arguments[0];
  TWYVValue& value = Operand(tested);
  if (Std() && value.GetNull()) return SetNullResult(Token);
  TWYVValue& pattern = Operand(arguments.size() > 1 ? arguments[1] : nullptr);
  TWYVExprToken* escapeToken = arguments.size() > 2 ? arguments[2] : nullptr;
  char16_t escape = 0;
  if (escapeToken != nullptr) {
    const std::u16string_view escapeText = TextOf(Operand(escapeToken), FScratch3);
    // Only the first code unit of the escape text counts, and it is copied out at once. An empty
    // text leaves 0, which stands for no escape.
    if (!escapeText.empty()) escape = escapeText[0];
  }
  if (Std() && pattern.GetNull()) return SetNullResult(Token);
  const std::u16string_view text = TextOf(value, FScratch1);
  const std::u16string_view patternText = TextOf(pattern, FScratch2);
  const int32_t collation = tested->Collation();
  bool result;
  // The prefix test works only without an escape character, since an escaped last % would be a
  // literal. For the pattern 'abc%' the prefix is 'abc': 'abcdef' matches, and 'ab' fails on its
  // length. The pattern '%' has an empty prefix and matches any text.
  if (collation == 0 && escape == 0 && IsLiteralPrefixPattern(patternText)) {
    // 'literal%' under collation 0 (code units, case-sensitive): the same
    // answer as the general match, without its set-up.
    const std::u16string_view prefix = patternText.substr(0, patternText.size() - 1);
    result = text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
  } else {
    result = MatchLikePattern(collation, text, patternText, u'%', u'_', escape);
  }
  if (Token.TokenOperator() == toNOTLIKE) result = !result;
  SetBooleanResult(Token, result);
}

bool TWYVExprEvaluator::IsLiteralPrefixPattern(std::u16string_view Pattern) {
  // Accepts one % at the end with no wildcard before it: 'abc%' passes, while 'abc', 'a_c%' and
  // 'a%c%' do not. A zero code unit also leaves the pattern to the general match.
  if (Pattern.empty() || Pattern.back() != u'%') return false;
  for (size_t i = 0; i + 1 < Pattern.size(); ++i) {
    const char16_t c = Pattern[i];
    if (c == u'%' || c == u'_' || c == 0) return false;
  }
  return true;
}

void TWYVExprEvaluator::EvaluateIsNull(TWYVExprToken& Token) {
  // Evaluates the arguments without Operand, which would raise for a missing one; only the tested
  // argument is required, and that is checked below.
  for (TWYVExprToken* argument : Token.ArgumentTokens())
    if (argument != nullptr) EvaluateToken(*argument);
  TWYVExprToken* tested = Token.OptionalArgument(0);
  if (tested == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"missing operand"});
  // Looks at the value's own NULL flag, while IS NOT NULL looks for a NULL anywhere inside. Under
  // the standard rules the row (1, NULL) therefore answers False to both, so neither predicate may
  // be written as the negation of the other.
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
  // Called for its effect: it makes sure that the second operand is present and has its value
  // before the token is passed on. The returned reference is not needed.
  Operand(second);
  const int32_t op = Token.TokenOperator();
  if (op == toCONTAINS || op == toNOTCONTAINS)
    EvaluateContains(*first, *second, Token);
  else
    EvaluateContainsAny(*first, *second, Token);
  // The negated forms invert the answer that the call above left in the token. A NULL stays NULL,
  // which is also what remains when that call writes nothing into a newly bound token.
  if ((op == toNOTCONTAINS || op == toNOTCONTAINSANY) && !Token.Value()->GetNull())
    SetBooleanResult(Token, !Truth(*Token.Value()));
}

// ---- Session-bound operations: nothing in the base evaluator ------------------------

void TWYVExprEvaluator::EvaluateQuery(TWYVExprToken&) {}
// An empty body leaves the token's value alone, so a newly bound token stays NULL. EvaluateAborted
// is the exception among these and writes False.
void TWYVExprEvaluator::EvaluateTableReference(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateRoutineCall(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateCount(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateList(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateMax(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateMin(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateSum(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateSumSquare(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateInQuery(TWYVValue&, int32_t, TWYVExprToken&, TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateExists(TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateContains(TWYVExprToken&, TWYVExprToken&, TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateContainsAny(TWYVExprToken&, TWYVExprToken&, TWYVExprToken&) {}
void TWYVExprEvaluator::EvaluateErrorInfo(TWYVExprToken&) {}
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
// Goes through the general statement handler, so an evaluator that supplies only that one also
// answers this operator.
void TWYVExprEvaluator::EvaluateStmtResult(TWYVExprToken& Token) { EvaluateStatementFunction(Token); }

}  // namespace wyv
