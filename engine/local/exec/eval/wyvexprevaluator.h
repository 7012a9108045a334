// TWYVExprEvaluator: computes the value of an expression given as a validated
// parse tree (TWYVExprToken). Every token gets a value container of its own
// type on its first evaluation and keeps it until Reset; constants are
// converted from their text once. Each evaluation fills the containers bottom
// up through three tables indexed by the token's operator: the operators
// (toADD .. toSUBINTERVAL), the predicates (toBETWEEN .. toNOTLIKE) and the
// built-in functions (toABORTED .. toUPPER).
//
// Everything that needs a session, a database or a cursor (aggregates,
// subqueries, table references, routine calls, text searches, session
// information) is a virtual operation that does nothing here; the local and
// remote evaluators fill them in.
//
// NULL rules: with StandardNullBehavior an operator or function with a NULL
// operand gives NULL (AND and OR three-valued); without it NULL operands take
// part as empty or zero content and NULL equals NULL. IN and NOT IN skip
// NULL elements and never give NULL for a tested value without NULLs (the
// rule is written out in README.md).
//
// Arithmetic never wraps or traps: integer and decimal results are computed
// exactly and a result outside its type raises error 1011, as does a floating
// result that overflows or leaves its domain; a numeric zero divisor gives
// NULL. The source files: wyvexprevaluator.cpp (frame, logic, comparisons,
// predicates), wyvevalarithmetic.cpp (operators on numbers, dates and
// intervals), wyvevalfunctions.cpp (built-in functions), wyvevalcast.cpp
// (CAST).
//
// Recursion follows the token tree. A left-deep chain of binary operators
// (a long AND list, a sum of many terms) can be as long as the text makes it:
// once the recursion is MaxChainDepth deep such a chain is walked with an
// explicit stack, bottom up. Any other nesting (parentheses, functions,
// unary operators) recurses; beyond MaxEvaluationDepth levels the tree is
// refused with error 9999 rather than risking the thread's stack.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/wyvtokentypes.h"

namespace wyv {

class TWYVExprToken;
class TWYVValue;

class TWYVExprEvaluator {
 public:
  // CharacterSetToUse: the character set of the containers it creates (0 ANSI,
  // 1 Unicode).
  TWYVExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior);
  TWYVExprEvaluator(const TWYVExprEvaluator&) = delete;
  TWYVExprEvaluator& operator=(const TWYVExprEvaluator&) = delete;
  virtual ~TWYVExprEvaluator();

  // The recursion depth from which left-deep chains are walked iteratively,
  // and the deepest recursion evaluated at all.
  static constexpr int32_t MaxChainDepth = 64;
  static constexpr int32_t MaxEvaluationDepth = 2000;

  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool StandardNullBehavior() const noexcept { return FStandardNullBehavior; }

  // Walks the tree (left operand, right operand, each argument, then the
  // token) and prepares each token. Nil is ignored.
  void Initialize(TWYVExprToken* Token);
  // Computes the tree; the result is the root token's Value. Nil is ignored.
  virtual void Evaluate(TWYVExprToken* Token);
  // Frees every token's value container in the same walk. Nil is ignored.
  void Reset(TWYVExprToken* Token);
  // True when Token's handler is resolved (it was evaluated) and is none:
  // evaluating it again does nothing (a column, a constant, a parameter).
  static bool EvaluatesToItself(TWYVExprToken& Token);

 protected:
  using THandler = void (TWYVExprEvaluator::*)(TWYVExprToken&);

  // ---- Virtual operations -------------------------------------------------------
  // The container for a token: the length-limited cast container for a CAST
  // with a length, the sorted-list container for an IN over constants and
  // dynamic parameters, a plain contained value otherwise. Truncation errors
  // are off in every one.
  virtual std::unique_ptr<TWYVValue> CreateTokenValue(TWYVExprToken& Token);
  // Gives a token without a value its container, typed from the token: a
  // constant set from its text (NULL for the NULL constant), anything else
  // NULL. A token that has its value keeps it.
  virtual void BindTokenValue(TWYVExprToken& Token);
  // Evaluates every member; with standard NULL behaviour the row value is
  // NULL exactly when every member is.
  virtual void EvaluateRowValue(TWYVExprToken& Token);
  // The session-bound operations: nothing here (the token keeps its value).
  virtual void EvaluateQuery(TWYVExprToken& Token);
  virtual void EvaluateTableReference(TWYVExprToken& Token);
  virtual void EvaluateRoutineCall(TWYVExprToken& Token);
  virtual void EvaluateCount(TWYVExprToken& Token);
  virtual void EvaluateList(TWYVExprToken& Token);
  virtual void EvaluateMax(TWYVExprToken& Token);
  virtual void EvaluateMin(TWYVExprToken& Token);
  virtual void EvaluateSum(TWYVExprToken& Token);
  virtual void EvaluateSumSquare(TWYVExprToken& Token);
  // Sets Token's value to whether Value (Token's first argument) is among
  // the subquery's rows (run already): False for no rows whatever Value is;
  // under the standard NULL rules NULL for a NULL in Value.
  virtual void EvaluateInQuery(TWYVValue& Value, int32_t PartialLength, TWYVExprToken& Token,
                               TWYVExprToken& QueryToken);
  virtual void EvaluateExists(TWYVExprToken& Token);
  // Sets Token's value from the text search of First by Second.
  virtual void EvaluateContains(TWYVExprToken& First, TWYVExprToken& Second, TWYVExprToken& Token);
  virtual void EvaluateContainsAny(TWYVExprToken& First, TWYVExprToken& Second, TWYVExprToken& Token);
  virtual void EvaluateErrorInfo(TWYVExprToken& Token);
  // False here.
  virtual void EvaluateAborted(TWYVExprToken& Token);
  virtual void EvaluateCursorFunction(TWYVExprToken& Token);
  virtual void EvaluateStatementFunction(TWYVExprToken& Token);
  virtual void EvaluateCardinality(TWYVExprToken& Token);
  virtual void EvaluateCurrentComputer(TWYVExprToken& Token);
  virtual void EvaluateCurrentDatabase(TWYVExprToken& Token);
  virtual void EvaluateCurrentUser(TWYVExprToken& Token);
  virtual void EvaluateCurrentVersion(TWYVExprToken& Token);
  virtual void EvaluateInTransaction(TWYVExprToken& Token);
  virtual void EvaluateLastIdentity(TWYVExprToken& Token);
  virtual void EvaluateLoadingUpdates(TWYVExprToken& Token);
  virtual void EvaluateOperation(TWYVExprToken& Token);
  // Passes the token to EvaluateStatementFunction.
  virtual void EvaluateStmtResult(TWYVExprToken& Token);
  // Nothing here.
  virtual void PrepareToken(TWYVExprToken& Token);
  virtual void InitializeTokens(TWYVExprToken& Token);
  virtual void ResetTokens(TWYVExprToken& Token);
  // Frees the token's container.
  virtual void FreeTokenValue(TWYVExprToken& Token);

  // Binds and computes one token (the recursion of every handler).
  void EvaluateToken(TWYVExprToken& Token);
  // The same for a bound token whose handler is in its cache, without a
  // call of its own (wyvevaldirect.h); anything else goes to EvaluateToken.
  inline void EvaluateTokenInline(TWYVExprToken& Token);

  // ---- Helpers for handlers (here and in descendants) -----------------------------
  // Evaluates a required operand or argument and answers its value; a missing
  // one raises error 9999 (a tree the validater would not build).
  TWYVValue& Operand(TWYVExprToken* Token);
  // Operand for the hot handlers (wyvevaldirect.h): the same answer.
  inline TWYVValue& OperandInline(TWYVExprToken* Token);
  TWYVValue& Argument(TWYVExprToken& Token, int32_t Index);
  // The argument's token, or nil when absent.
  static TWYVExprToken* OptionalArgument(TWYVExprToken& Token, int32_t Index);
  // Whether NULL checks are in force.
  bool Std() const noexcept { return FStandardNullBehavior; }
  // Any NULL in the token's value (a row value: in any member).
  static bool TokenAnyNull(TWYVExprToken& Token);
  // Not NULL and True.
  static bool Truth(TWYVValue& Value);
  // The token's value as three states (tsFalse, tsTrue, tsNULL): NULL, else
  // Truth. The NULL flag is read once.
  enum : int32_t { tsFalse = 0, tsTrue = 1, tsNull = 2 };
  static int32_t TruthState(TWYVExprToken& Token, TWYVValue& Value);
  static void SetNullResult(TWYVExprToken& Token);
  static void SetBooleanResult(TWYVExprToken& Token, bool Value);
  // The same three for the hot handlers (wyvevaldirect.h).
  static inline int32_t TruthStateInline(TWYVExprToken& Token, TWYVValue& Value);
  static inline void SetNullResultInline(TWYVExprToken& Token);
  static inline void SetBooleanResultInline(TWYVExprToken& Token, bool Value);
  // The value's text in place when it is stored as UTF-16 text, else its
  // text form in Scratch. NULL of a type without content: empty. The view
  // lasts only until the next evaluation, which may reuse Scratch.
  static std::u16string_view TextOf(TWYVValue& Value, std::u16string& Scratch);
  // c of Left.Compare(Right) with the token's partial length and the left
  // token's collation.
  static int32_t CompareOperands(TWYVExprToken& Token, TWYVExprToken& Left, TWYVValue& LeftValue,
                                 TWYVValue& RightValue);
  // Whether either value is a Float NaN (not NULL): the two are unordered,
  // so every ordered comparison of them is false and <> is true, although
  // Compare, which sorts, puts NaN after every other number (README).
  static bool Unordered(TWYVValue& LeftValue, TWYVValue& RightValue);
  // Error 1011 "out of the range of permissible values" for the type of the
  // token's value, naming the exact result.
  [[noreturn]] static void RaiseOutOfRange(TWYVExprToken& Token, std::u16string_view ExactValue);

 private:
  // A handler as a plain function: what the tables hold and what a token's
  // evaluation cache keeps once it is resolved for the token.
  using TDispatch = void (*)(TWYVExprEvaluator&, TWYVExprToken&);
  template <THandler Handler>
  static void Dispatch(TWYVExprEvaluator& Evaluator, TWYVExprToken& Token) {
    (Evaluator.*Handler)(Token);
  }
  // What the cache keeps for a token that has no handler: one that is not
  // computed (a constant, a column, a parameter), or an operator, predicate
  // or function token without one.
  static void NoOperation(TWYVExprEvaluator&, TWYVExprToken&) {}

  void FillTables();
  // The handler of the token's type and operator, or nil.
  TDispatch HandlerOf(const TWYVExprToken& Token) const;
  // The handler from the token's cache, resolved when the cache has none.
  TDispatch CachedHandler(TWYVExprToken& Token) const;
  // Runs Token's handler one level deeper.
  void RunHandler(TDispatch Handler, TWYVExprToken& Token);
  // Evaluates a left-deep chain of binary operators bottom up: each node's
  // left operand is ready when its handler runs.
  void EvaluateLeftChain(TWYVExprToken& Token);

  // Operators (wyvexprevaluator.cpp, wyvevalarithmetic.cpp).
  void EvaluateAnd(TWYVExprToken& Token);
  void EvaluateOr(TWYVExprToken& Token);
  void EvaluateNot(TWYVExprToken& Token);
  void EvaluateComparison(TWYVExprToken& Token);
  // EvaluateComparison with the token's operator given: the table holds one
  // handler per comparison operator.
  template <int32_t Op>
  static void DispatchComparison(TWYVExprEvaluator& Evaluator, TWYVExprToken& Token) {
    Evaluator.CompareTokens(Token, Op);
  }
  inline void CompareTokens(TWYVExprToken& Token, int32_t Op);
  void EvaluateArithmetic(TWYVExprToken& Token);
  void EvaluateNegate(TWYVExprToken& Token);
  void ComputeArithmetic(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right);
  void ComputeModulo(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right);
  void ComputeSubInterval(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right);
  bool ComputeDateTime(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right);
  void ComputeConcatenation(TWYVExprToken& Token, TWYVValue& Left, TWYVValue& Right);

  // Predicates (wyvexprevaluator.cpp).
  void EvaluateBetween(TWYVExprToken& Token);
  void EvaluateIn(TWYVExprToken& Token);
  void EvaluateNotIn(TWYVExprToken& Token);
  void EvaluateLike(TWYVExprToken& Token);
  void EvaluateIsNull(TWYVExprToken& Token);
  void EvaluateIsNotNull(TWYVExprToken& Token);
  void EvaluateContainsPredicate(TWYVExprToken& Token);
  void FindInSortedList(TWYVExprToken& Token, TWYVValue& Tested);
  // A pattern of literal characters (no wildcard, no code 0) and one
  // trailing "%".
  static bool IsLiteralPrefixPattern(std::u16string_view Pattern);

  // Functions (wyvevalfunctions.cpp, wyvevalcast.cpp).
  void FuncMath(TWYVExprToken& Token);
  void FuncAbs(TWYVExprToken& Token);
  void FuncAtan2(TWYVExprToken& Token);
  void FuncAvg(TWYVExprToken& Token);
  void FuncCast(TWYVExprToken& Token);
  void CastWithFormats(TWYVExprToken& Token, TWYVValue& Value);
  void FuncCeilingFloor(TWYVExprToken& Token);
  void FuncCoalesce(TWYVExprToken& Token);
  void FuncConcat(TWYVExprToken& Token);
  void FuncCurrent(TWYVExprToken& Token);
  void FuncCurGuid(TWYVExprToken& Token);
  void FuncExtract(TWYVExprToken& Token);
  void FuncICase(TWYVExprToken& Token);
  void FuncIfNull(TWYVExprToken& Token);
  void FuncIif(TWYVExprToken& Token);
  void FuncLeftRight(TWYVExprToken& Token);
  void FuncLength(TWYVExprToken& Token);
  void FuncLowerUpper(TWYVExprToken& Token);
  void FuncNullIf(TWYVExprToken& Token);
  void FuncOccursPos(TWYVExprToken& Token);
  void FuncPi(TWYVExprToken& Token);
  void FuncPower(TWYVExprToken& Token);
  void FuncQuotedStr(TWYVExprToken& Token);
  void FuncRand(TWYVExprToken& Token);
  void FuncRepeat(TWYVExprToken& Token);
  void FuncReplace(TWYVExprToken& Token);
  void FuncRoundTruncate(TWYVExprToken& Token);
  void FuncRunSum(TWYVExprToken& Token);
  void FuncSign(TWYVExprToken& Token);
  void FuncStdDev(TWYVExprToken& Token);
  void FuncSubstring(TWYVExprToken& Token);
  void FuncTrim(TWYVExprToken& Token);
  void FuncExists(TWYVExprToken& Token);
  // Stores Text into the token's value, refusing (error 1011) a text longer
  // than a value can hold.
  static void SetTextResult(TWYVExprToken& Token, std::u16string_view Text);
  static void CheckTextLength(TWYVExprToken& Token, int64_t Length);

  int32_t FCharacterSet;
  bool FStandardNullBehavior;
  TDispatch FOperatorsTable[toOperatorsLast - toOperatorsFirst + 1];
  TDispatch FExtOperatorsTable[toPredicatesLast - toPredicatesFirst + 1];
  TDispatch FFunctionsTable[toFunctionsLast - toFunctionsFirst + 1];
  // Work texts of the text operations; they keep their capacity.
  std::u16string FScratch1;
  std::u16string FScratch2;
  std::u16string FScratch3;
  std::mt19937_64 FRandom;
  // The recursion depth of the evaluation under way.
  int32_t FDepth = 0;
  // The chain nodes waiting for their handler (a stack shared by nested
  // chains), and the left operand that the next Operand call finds ready.
  std::vector<TWYVExprToken*> FChain;
  TWYVExprToken* FReadyOperand = nullptr;
};

}  // namespace wyv
