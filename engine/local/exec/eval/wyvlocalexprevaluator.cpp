// TWYVLocalExprEvaluator: contexts, the value stack, token binding, routine
// runs and the procedural control flow.
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"

#include <string>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvcountscope.h"
#include "engine/local/exec/eval/wyvrowreferencevalues.h"
#include "engine/local/exec/eval/wyvvariablevalues.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {
// The routine token's body.
constexpr int32_t RoutineArgBody = 5;

std::u16string Number(int64_t Value) { return FromUtf8(std::to_string(Value)); }

// Line and column go into the text and also into the exception's own fields, so a caller can read
// the position without parsing the message.
[[noreturn]] void RaiseStatementError(const TWYVExprToken& Token, std::u16string_view Detail) {
  throw EWYVException(WYV_ERR_STATEMENT,
                      FormatPlaceholders(SStatementError, {Number(Token.Line()), Number(Token.Col()), Detail}),
                      Token.Line(), Token.Col());
}

}  // namespace

TWYVLocalExprEvaluator::TWYVLocalExprEvaluator(int32_t CharacterSetToUse, bool UseStandardNullBehavior)
    : TWYVExprEvaluator(CharacterSetToUse, UseStandardNullBehavior) {
  FillTables();
}

TWYVLocalExprEvaluator::~TWYVLocalExprEvaluator() = default;

void TWYVLocalExprEvaluator::FillTables() {
  using E = TWYVLocalExprEvaluator;
  // Entries are stored relative to toControlsFirst, the same offset ExecuteControl uses. An
  // operator without an entry is rejected there, so a new control statement must be registered
  // here or in a fill method called from here.
  auto control = [this](TWYVTokenOperator Op, TControlHandler Handler) { FControlTable[Op - toControlsFirst] = Handler; };
  control(toABORT, &E::ExecuteAbort);
  control(toCALL, &E::ExecuteCall);
  control(toCASE, &E::ExecuteCase);
  control(toFOR, &E::ExecuteFor);
  control(toIF, &E::ExecuteIf);
  control(toITERATE, &E::ExecuteJump);
  control(toLEAVE, &E::ExecuteJump);
  control(toLOOP, &E::ExecuteLoop);
  control(toRAISE, &E::ExecuteJump);
  control(toREPEAT, &E::ExecuteRepeat);
  control(toRETRY, &E::ExecuteJump);
  control(toSET, &E::ExecuteSet);
  control(toUSEDB, &E::ExecuteUse);
  control(toWHILE, &E::ExecuteWhile);
  // DECLARE and RETURN are parts of their block; the cursor, statement,
  // transaction and message statements are filled by their own sources.
  FillCursorStatementControls();
  // The offset must stay the same as in ExecuteStatement, or statements would reach the wrong
  // handler.
  auto statement = [this](TWYVTokenOperator Op, TStatementHandler Handler) {
    FStatementsTable[Op - StatementsFirst] = Handler;
  };
  statement(toALTER, &E::ExecuteAlter);
  statement(toCREATE, &E::ExecuteCreate);
  statement(toDROP, &E::ExecuteDrop);
  statement(toRENAME, &E::ExecuteRename);
  statement(toENABLE, &E::ExecuteEnable);
  statement(toDISABLE, &E::ExecuteDisable);
  statement(toRESET, &E::ExecuteReset);
  FillStatementTables();
}

// ---- Contexts and the value stack -------------------------------------------------------------

std::unique_ptr<TWYVEvaluatorContext> TWYVLocalExprEvaluator::PushContext(const TWYVEvaluatorContext& Context) {
  // Past the first statements a spare is always there; a new context (its
  // construction inlined here) is the rare path.
  std::unique_ptr<TWYVEvaluatorContext> copy;
  if (FSpareContextCount > 0) [[likely]]
    copy = std::move(FSpareContexts[size_t(--FSpareContextCount)]);
  else
    copy = std::make_unique<TWYVEvaluatorContext>();
  // Spares come back from PopContext with the content of their last use, so Assign has to
  // overwrite everything that matters. The run works on this copy and not on the caller's object.
  copy->Assign(Context);
  std::unique_ptr<TWYVEvaluatorContext> previous = std::move(FContext);
  FContext = std::move(copy);
  // The caller owns the former context and must hand it to PopContext, or the outer run loses its
  // state.
  return previous;
}

void TWYVLocalExprEvaluator::PopContext(std::unique_ptr<TWYVEvaluatorContext> Previous) {
  // Taken out before the former context moves in. It joins the spares while there is room, and is
  // otherwise destroyed at the end of this method.
  std::unique_ptr<TWYVEvaluatorContext> popped = std::move(FContext);
  FContext = std::move(Previous);
  if (popped != nullptr && FSpareContextCount < int32_t(FSpareContexts.size()))
    FSpareContexts[size_t(FSpareContextCount++)] = std::move(popped);
}

// Releasing leaves the token unbound, so that the next BindTokenValue makes a new container. A
// null container is pushed as well, which keeps one stack entry for each call.
void TWYVLocalExprEvaluator::PushTokenValue(TWYVExprToken& Token) { FValueStack.push_back(Token.ReleaseValue()); }

void TWYVLocalExprEvaluator::PopTokenValue(TWYVExprToken& Token) {
  // The stack holds no token names, so pops must mirror the pushes in reverse order. SetValue
  // replaces the container the token has now with the saved one.
  if (FValueStack.empty()) return;
  std::unique_ptr<TWYVValue> saved = std::move(FValueStack.back());
  FValueStack.pop_back();
  Token.SetValue(std::move(saved));
}

int32_t TWYVLocalExprEvaluator::ValueStackCount() const { return int32_t(FValueStack.size()); }

// ---- Binding and preparing ---------------------------------------------------------------------

void TWYVLocalExprEvaluator::BindTokenValue(TWYVExprToken& Token) {
  // A bound token keeps its container, which makes repeated calls harmless. Code that wants a new
  // one calls PushTokenValue first.
  if (Token.Value() != nullptr) return;
  const int32_t cs = CharacterSet();
  std::unique_ptr<TWYVValue> value;
  switch (Token.TokenType()) {
    case ttARRAY: {
      // The size of the declaration (DECLARE's argument 2), evaluated first.
      int32_t size = 0;
      // The way up goes from the name to the list of names and on to the declaration, whose
      // argument 2 is the size slot DeclareVariables reads as well.
      TWYVExprToken* list = Token.UpperToken();
      TWYVExprToken* declaration = list != nullptr ? list->UpperToken() : nullptr;
      TWYVExprToken* sizeToken = declaration != nullptr ? declaration->OptionalArgument(2) : nullptr;
      if (sizeToken != nullptr) {
        // DeclareVariables has evaluated the size by now; this covers an array that is bound by
        // another way.
        if (sizeToken->Value() == nullptr) EvaluateToken(*sizeToken);
        TWYVValue& sizeValue = *sizeToken->Value();
        if (!sizeValue.Null()) {
          const int64_t wanted = sizeValue.AsLargeInt();
          // A missing or null size stays 0, a negative one becomes -1 and one above the maximum
          // INT32_MAX. Only a value within the limit reaches the cast, so 5000000000 gives
          // INT32_MAX and not a wrapped number.
          size = wanted < 0 ? -1 : wanted > TWYVArrayValuesValue::MaxCardinality ? INT32_MAX : int32_t(wanted);
        }
      }
      value = std::make_unique<TWYVArrayValuesValue>(cs, Token, size);
      break;
    }
    case ttARRAYREF: value = std::make_unique<TWYVArrayValuesReferenceValue>(this, Token, cs); break;
    case ttARRAYELEMENTREF: value = std::make_unique<TWYVArrayElementReferenceValue>(this, Token, cs); break;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF: value = std::make_unique<TWYVColumnReferenceValue>(this, Token, cs); break;
    case ttCURSORREF:
    case ttSTATEMENTREF: value = std::make_unique<TWYVVariableReferenceValue>(this, Token, cs, true); break;
    case ttDYNPARAM: value = std::make_unique<TWYVDynamicParamValue>(cs, Token); break;
    case ttPARAM: value = std::make_unique<TWYVRoutineParamValue>(cs, Token); break;
    case ttDYNPARAMREF:
    case ttPARAMREF: value = std::make_unique<TWYVRoutineParamReferenceValue>(this, Token, cs); break;
    case ttROWVALUE: value = std::make_unique<TWYVRowValueValue>(cs, Token); break;
    case ttROWVARIABLE: value = std::make_unique<TWYVRowVariableValue>(Token, cs); break;
    case ttSELECTCOLUMNREF: value = std::make_unique<TWYVSelectColumnReferenceValue>(this, Token, cs); break;
    case ttVARIABLE: value = std::make_unique<TWYVVariableValue>(cs, Token); break;
    case ttVARIABLEREF: value = std::make_unique<TWYVVariableReferenceValue>(this, Token, cs); break;
    case ttFUNCREF:
      // Aggregates refer to a value collected elsewhere and get their own class, and user
      // functions come from the factory. Other functions leave value null and fall through to the
      // base class.
      switch (Token.TokenOperator()) {
        case toAVG:
        case toCOUNT:
        case toLIST:
        case toMAX:
        case toMIN:
        case toSTDDEV:
        case toSUM:
        case toSUMSQUARE: value = std::make_unique<TWYVAggregateFunctionReferenceValue>(this, Token, cs); break;
        case toUDF:
          if (FValueFactory != nullptr) value = FValueFactory->CreateValue(*this, Token);
          if (value == nullptr) RaiseNoHandler(Token);
          break;
        default: break;
      }
      break;
    case ttPROCREF:
    case ttQUERY:
    case ttSTATEMENT:
    case ttTABLEREF:
      // The evaluator cannot build these containers itself. A missing factory and a factory that
      // returns null both end in the same error.
      if (FValueFactory != nullptr) value = FValueFactory->CreateValue(*this, Token);
      if (value == nullptr) RaiseNoHandler(Token);
      break;
    default: break;
  }
  // Reached by the types and functions not handled above; the base class makes their containers.
  if (value == nullptr) return TWYVExprEvaluator::BindTokenValue(Token);
  Token.SetValue(std::move(value));
}

namespace {
// PrepareToken's rule, token by token, to Depth levels.
bool LeftAsPrepared(const TWYVExprToken* Token, int32_t Depth) noexcept {
  // True means that PrepareToken would find nothing to do in this tree. The answer may be too
  // careful but must not be too generous: a wrong false costs one more preparation, a wrong true
  // leaves a token unprepared.
  if (Token == nullptr) return true;
  // Too deep to judge, so the answer is false. Started with 32, the tree may have 32 levels; a
  // token on level 33 ends the check here.
  if (Depth <= 0) return false;
  switch (Token->TokenType()) {
    // Wider than PrepareToken, which acts only on USE among the controls and skips a query below a
    // table reference.
    case ttCONTROL:
    case ttPROCREF:
    case ttQUERY: return false;
    case ttDYNPARAMREF:
      // Once bound, a parameter reference is left alone by PrepareToken, so only an unbound one
      // counts.
      if (Token->Value() == nullptr) return false;
      break;
    case ttFUNCREF:
      if (Token->TokenOperator() == toUDF) return false;
      break;
    default: break;
  }
  // An absent operand holds as it is: no call for it (a filter asks this
  // of its condition on every run).
  const TWYVExprToken* left = Token->LeftToken();
  if (left != nullptr && !LeftAsPrepared(left, Depth - 1)) return false;
  const TWYVExprToken* right = Token->RightToken();
  if (right != nullptr && !LeftAsPrepared(right, Depth - 1)) return false;
  for (const TWYVExprToken* argument : Token->ArgumentTokens())
    if (argument != nullptr && !LeftAsPrepared(argument, Depth - 1)) return false;
  return true;
}
}  // namespace

bool TWYVLocalExprEvaluator::InitializedAlready(const TWYVExprToken& Tree) const noexcept {
  // Bounds the recursion, and with it the stack this check can use.
  constexpr int32_t kDepth = 32;
  return LeftAsPrepared(&Tree, kDepth);
}

// InitializedAlready mirrors what this changes.
void TWYVLocalExprEvaluator::PrepareToken(TWYVExprToken& Token) {
  switch (Token.TokenType()) {
    case ttCONTROL:
      // The switch is made already while preparing, so that what is prepared after it meets the
      // new database. ExecuteUse runs again when the statement itself is executed.
      if (Token.TokenOperator() == toUSEDB) ExecuteUse(Token);
      break;
    case ttDYNPARAMREF: BindTokenValue(Token); break;
    case ttPROCREF:
    case ttFUNCREF:
      // Built-in functions share the ttFUNCREF type but need no preparation; only user functions
      // and procedures do.
      if (Token.TokenType() == ttPROCREF || Token.TokenOperator() == toUDF) {
        BindTokenValue(Token);
        if (auto* routine = dynamic_cast<TWYVRoutineCallValue*>(Token.Value())) routine->Prepare(Token.Name());
      }
      break;
    case ttQUERY:
      // A query directly below a table reference gets neither a container nor a preparation here.
      if (Token.UpperToken() == nullptr || Token.UpperToken()->TokenType() != ttTABLEREF) {
        BindTokenValue(Token);
        if (FValueFactory != nullptr) FValueFactory->PrepareQuery(*this, Token);
      }
      break;
    default: break;
  }
}

TWYVVirtualTable* TWYVLocalExprEvaluator::GetTokenTable(TWYVExprToken& Token) {
  TWYVExprToken* source = Token.SourceToken();
  // A column without a source belongs to the table the context is working on, such as the one
  // whose row is being handled. With no such table the tree is invalid.
  if (source == nullptr) {
    if (FContext != nullptr && FContext->CurrentTable != nullptr) return FContext->CurrentTable;
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"a column reference without its table"});
  }
  TWYVCatalog* catalog =
      FSession != nullptr && FContext != nullptr ? FSession->Catalog(FContext->CurrentDatabaseManager()) : nullptr;
  if (catalog == nullptr) RaiseNoHandler(Token);
  TWYVSchema* schema = catalog->GetTokenSchema(source, true);
  // Raises when the table is missing, and includes temporary tables, unlike NamedTable. Callers
  // such as EvaluateTextSearch use the result without a null test.
  return catalog->FindVirtualTable(schema, source->Name(), nullptr, /*RaiseException=*/true, /*IncludeTemporary=*/true);
}

TWYVValues* TWYVLocalExprEvaluator::ActiveRowValues(TWYVExprToken& TableReference) {
  // Null without a factory, so callers need to be ready for a missing row.
  return FValueFactory != nullptr ? FValueFactory->ActiveRowValues(*this, TableReference) : nullptr;
}

void TWYVLocalExprEvaluator::RaiseNoHandler(TWYVExprToken& Token) { RaiseStatementError(Token, SStatementNoHandler); }

// ---- Session operations used by procedural code ---------------------------------------------------

void TWYVLocalExprEvaluator::EvaluateRoutineCall(TWYVExprToken& Token) {
  // The container stays on the token after the call and is used again by the next one.
  if (Token.Value() == nullptr) BindTokenValue(Token);
  auto* routine = dynamic_cast<TWYVRoutineCallValue*>(Token.Value());
  if (routine == nullptr) RaiseNoHandler(Token);
  // The routine reads the argument values of the call.
  EvaluateArguments(Token);
  // Must follow EvaluateArguments, or the routine would work with the argument values of an
  // earlier call.
  routine->Execute(*this, Token);
}

void TWYVLocalExprEvaluator::EvaluateAborted(TWYVExprToken& Token) {
  Token.Value()->AsBoolean(FContext != nullptr && FContext->Aborted);
}

void TWYVLocalExprEvaluator::EvaluateErrorInfo(TWYVExprToken& Token) {
  // With no exception recorded the code is 0 and the message empty. RunBlockParts records the
  // exception before it enters the EXCEPTION clause.
  const EWYVException* current = FContext != nullptr ? FContext->CurException() : nullptr;
  if (Token.TokenOperator() == toERRORCODE)
    Token.Value()->AsInteger(current != nullptr ? current->ErrorCode() : 0);
  else
    Token.Value()->AsString(current != nullptr ? std::u16string_view(current->ErrorMsg()) : std::u16string_view());
}

void TWYVLocalExprEvaluator::EvaluateCardinality(TWYVExprToken& Token) {
  TWYVExprToken* argument = OptionalArgument(Token, 0);
  if (argument == nullptr) RaiseNoHandler(Token);
  EvaluateToken(*argument);
  // Only a reference to a whole array has a cardinality; a value of another class raises an error
  // at the calling token.
  auto* array = dynamic_cast<TWYVArrayValuesReferenceValue*>(argument->Value());
  if (array == nullptr) RaiseNoHandler(Token);
  Token.Value()->AsInteger(array->Cardinality());
}

// ---- Statements and routines --------------------------------------------------------------------

void TWYVLocalExprEvaluator::ExecuteStatement(TWYVExprToken& Token) {
  const int32_t op = Token.TokenOperator();
  // As in ExecuteControl, the range is tested before the table is indexed, and an empty entry is
  // an error.
  if (op < toStatementsFirst || op > toStatementsLast) RaiseNoHandler(Token);
  TStatementHandler handler = FStatementsTable[op - StatementsFirst];
  if (handler == nullptr) RaiseNoHandler(Token);
  (this->*handler)(Token);
}

void TWYVLocalExprEvaluator::DispatchDDL(TStatementHandler* Table, TWYVExprToken& Token) {
  // Object kinds count from 1 and the table from 0, so kind 1 uses entry 0. Kind 0 and kinds above
  // NumObjectKinds are refused before the lookup.
  const int32_t kind = Token.TokenID();
  if (kind < 1 || kind > NumObjectKinds || Table[kind - 1] == nullptr) RaiseNoHandler(Token);
  (this->*Table[kind - 1])(Token);
}

// Without a call token, a nesting error is reported at the position of the routine itself.
void TWYVLocalExprEvaluator::ExecuteRoutine(TWYVExprToken& Token) { ExecuteRoutine(Token, nullptr); }

void TWYVLocalExprEvaluator::ExecuteRoutine(TWYVExprToken& Token, const TWYVExprToken* CallToken) {
  // Tested before this run is counted, so at most MaxRoutineDepth routines are active at once. The
  // error points to the call when it is known, as that is the place the caller wrote.
  if (FRoutineDepth >= MaxRoutineDepth)
    RaiseStatementError(CallToken != nullptr ? *CallToken : Token,
                        FormatPlaceholders(SRoutineNestingTooDeep, {Number(MaxRoutineDepth)}));
  TWYVCountScope depth(FRoutineDepth);
  if (FContext != nullptr) {
    // The context can still carry the stop, retry or abort mark of an earlier run, and a leftover
    // stop would end the new body at its first test.
    FContext->SetEvaluationState(esRun);
    FContext->RetryAfterException = false;
    FContext->Aborted = false;
  }
  TWYVExprToken* body = Token.OptionalArgument(RoutineArgBody);
  try {
    // The returned jump is dropped, and this is where a RETURN stops travelling. Its value is
    // already in the routine's result token, put there by RunBlockParts.
    if (body != nullptr) ExecuteBlock(*body);
  } catch (...) {
    // The body's failure is what the caller sees; the database switch is
    // undone all the same.
    try {
      if (FContext != nullptr) FContext->RestoreDatabaseManager();
    } catch (...) {
    }
    throw;
  }
  // Here nothing else is being thrown, so a failure to switch back does reach the caller.
  if (FContext != nullptr) FContext->RestoreDatabaseManager();
}

// ---- Notification -------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::Notify(TWYVExprToken& Token, const std::exception* Exception) {
  // A null Exception announces a token about to run, a set one reports its failure. The pointer
  // refers to the exception being caught, so the callback must not keep it beyond the call.
  if (FContext != nullptr && FContext->OnNotification) FContext->OnNotification(&Token, Exception);
}

void TWYVLocalExprEvaluator::EvaluateWithNotification(TWYVExprToken& Token) {
  Notify(Token, nullptr);
  // Returns without evaluating, so the token's value may be missing or old. IF, WHILE and REPEAT
  // test Stopped() before they read the condition.
  if (Stopped()) return;
  try {
    EvaluateToken(Token);
  } catch (const std::exception& Error) {
    Notify(Token, &Error);
    throw;
  }
}

void TWYVLocalExprEvaluator::EvaluateArguments(TWYVExprToken& Token) {
  // Argument lists may have gaps, which are skipped; the others are evaluated from first to last.
  for (TWYVExprToken* argument : Token.ArgumentTokens())
    if (argument != nullptr) EvaluateToken(*argument);
}

void TWYVLocalExprEvaluator::RaiseCurrentException() {
  const EWYVException* current = FContext != nullptr ? FContext->CurException() : nullptr;
  if (current == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"a re-raise without an exception"});
  // Builds a new exception from the recorded code, message and position, so the error keeps
  // pointing to its first place and not to the RAISE that repeats it.
  throw EWYVException(current->ErrorCode(), current->ErrorMsg(), current->ErrorLine(), current->ErrorColumn());
}

}  // namespace wyv
