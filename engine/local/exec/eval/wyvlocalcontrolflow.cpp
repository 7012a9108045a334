// TWYVLocalExprEvaluator: blocks, clauses, declarations, jumps, loops, IF and
// CASE, and the plain SET, CALL and USE statements.
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvcountscope.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {
// A block token carries its parts by position. ExecuteBlock reads the declarations, RunBlockParts
// the other three, and any slot may be empty.
constexpr int32_t BlockArgDeclarations = 0;
constexpr int32_t BlockArgBody = 1;
constexpr int32_t BlockArgReturn = 2;
constexpr int32_t BlockArgHandler = 3;
// The handler slot holds one clause and its TokenID tells the kind, so a block has a FINALLY or an
// EXCEPTION clause but not both. A block that needs both must be nested in another.
constexpr int32_t HandlerFinally = 0;
constexpr int32_t HandlerException = 1;
// The routine token's slot for its result list; a RETURN value is stored in the first entry of
// that list.
constexpr int32_t RoutineArgResult = 2;
// A cursor declaration's sensitivity (TokenID) that asks for a still result.
constexpr int32_t CursorInsensitive = 2;
// Blocks nested at run time (within one routine and across calls together):
// each level takes a few frames, well inside an 8 MB thread stack.
constexpr int32_t MaxBlockDepth = 500;

// A jump aimed at Target.
bool AimedAt(const TWYVExprToken* Jump, const TWYVExprToken* Target) {
  // RETURN is excluded even when its source would match, so it passes every clause and loop on its
  // way out. The null test keeps a jump without a target from matching a Target that is itself
  // null.
  return Jump->TokenOperator() != toRETURN && Jump->SourceToken() != nullptr && Jump->SourceToken() == Target;
}
}  // namespace

// ---- Control dispatch ----------------------------------------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteControl(TWYVExprToken& Token) {
  // The range test must come before the table lookup. A null entry inside the range means that
  // FillTables installed no handler for the operator, and that is an error too.
  const int32_t op = Token.TokenOperator();
  if (op < toControlsFirst || op > toControlsLast || FControlTable[op - toControlsFirst] == nullptr)
    RaiseNoHandler(Token);
  const TControlHandler handler = FControlTable[op - toControlsFirst];
  // These three are not announced as a whole. Each condition is announced by
  // EvaluateWithNotification and the statements of the chosen block announce themselves.
  if (op == toCASE || op == toIF || op == toWHILE) return (this->*handler)(Token);
  Notify(Token, nullptr);
  // Tested after the notification, so that a stop requested by the callback takes effect before
  // the statement runs.
  if (Stopped()) return nullptr;
  try {
    return (this->*handler)(Token);
  } catch (const std::exception& Error) {
    // Reported and then rethrown, so the handler of the enclosing block still sees the error. An
    // error that leaves the body of a LOOP or REPEAT is notified for the inner statement and again
    // for the loop.
    Notify(Token, &Error);
    throw;
  }
}

// Only sets a flag and returns no jump, so the statements after ABORT still run. EvaluateAborted
// reads the flag and ExecuteRoutine clears it at the start of each run.
TWYVExprToken* TWYVLocalExprEvaluator::ExecuteAbort(TWYVExprToken&) {
  if (FContext != nullptr) FContext->Aborted = true;
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteFor(TWYVExprToken&) { return nullptr; }

// Shared by ITERATE, LEAVE, RAISE and RETRY. The token itself is the signal: a null result means
// "go on with the next statement", any other result is a jump that travels outward until a clause
// or loop consumes it.
TWYVExprToken* TWYVLocalExprEvaluator::ExecuteJump(TWYVExprToken& Token) { return &Token; }

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteSet(TWYVExprToken& Token) {
  // Assignments are stored one by one before the next right side is evaluated, so in SET a = 1, b
  // = a the second one sees 1.
  for (TWYVExprToken* assignment : Token.ArgumentTokens()) {
    if (assignment == nullptr || assignment->LeftToken() == nullptr || assignment->RightToken() == nullptr)
      RaiseNoHandler(Token);
    TWYVValue& value = Operand(assignment->RightToken());
    TWYVExprToken& target = *assignment->LeftToken();
    if (target.Value() == nullptr) BindTokenValue(target);
    target.Value()->Assign(value);
  }
  return nullptr;
}

// The result is null whatever happens in the routine: a jump inside the called body ends in
// ExecuteRoutine and does not reach the caller's blocks.
TWYVExprToken* TWYVLocalExprEvaluator::ExecuteCall(TWYVExprToken& Token) {
  TWYVExprToken* routine = Token.OptionalArgument(0);
  if (routine == nullptr) RaiseNoHandler(Token);
  EvaluateRoutineCall(*routine);
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteUse(TWYVExprToken& Token) {
  if (FContext == nullptr) return nullptr;
  // The earlier switch is undone first, so a USE without a name goes back to the starting database
  // and a second USE does not build on the first.
  FContext->RestoreDatabaseManager();
  TWYVExprToken* database = Token.OptionalArgument(0);
  if (database == nullptr || database->Name().empty()) return nullptr;
  if (FSession == nullptr) RaiseNoHandler(Token);
  const std::u16string current = FSession->DatabaseName(FContext->CurrentDatabaseManager());
  // Naming the database already in effect, in whatever letter case, opens nothing.
  if (SameTextCaseInsensitive(current, database->Name())) return nullptr;
  FContext->SetCurrentDatabaseManager(FSession->OpenDatabase(database->Name()));
  return nullptr;
}

// ---- Clauses and blocks --------------------------------------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteClause(TWYVExprToken* Clause, bool& ReRaise) {
  // Runs the statements in order until one yields a jump. Null means the clause ran through or the
  // jump was aimed at the block that owns it; any other jump is handed to the caller. ReRaise only
  // reports a bare RAISE, and the caller has to throw.
  ReRaise = false;
  if (Clause == nullptr) return nullptr;
  for (TWYVExprToken* statement : Clause->ArgumentTokens()) {
    if (statement == nullptr) continue;
    TWYVExprToken* jump = statement->TokenType() == ttBLOCK ? ExecuteBlock(*statement) : ExecuteControl(*statement);
    // Once stopped, the jump is passed up unexamined, so no RAISE is thrown and no RETRY is
    // recorded.
    if (Stopped()) return jump;
    if (jump == nullptr) continue;
    // The clause's upper token is its block. A jump to that block is used up here, and execution
    // goes on after the block.
    if (AimedAt(jump, Clause->UpperToken())) {
      if (jump->TokenOperator() == toRETRY && FContext != nullptr) FContext->RetryAfterException = true;
      return nullptr;
    }
    if (jump->TokenOperator() == toRAISE) {
      TWYVExprToken* code = jump->OptionalArgument(0);
      // RAISE with a code throws a new exception, with an empty text when there is no message
      // argument. Without a code it can only repeat the exception being handled.
      if (code != nullptr) {
        const int32_t errorCode = Operand(code).AsInteger();
        TWYVExprToken* message = jump->OptionalArgument(1);
        std::u16string text = message != nullptr ? Operand(message).AsString() : std::u16string();
        throw EWYVException(errorCode, std::move(text));
      }
      if (FContext != nullptr && FContext->CurException() != nullptr) ReRaise = true;
    }
    return jump;
  }
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::FindEnclosingRoutine(TWYVExprToken& Token) {
  // Starts at the parent, so the token itself is not considered. The nearest routine wins; null
  // means that the token stands outside a function, procedure or script.
  for (TWYVExprToken* token = Token.UpperToken(); token != nullptr; token = token->UpperToken()) {
    const TWYVTokenType type = token->TokenType();
    if (type == ttFUNCTION || type == ttPROCEDURE || type == ttSCRIPT) return token;
  }
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteBlock(TWYVExprToken& Block) {
  // Tested before this block is counted: at a depth of 499 the 500th block is still admitted, and
  // the next one inside it is refused.
  if (FBlockDepth >= MaxBlockDepth)
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"the blocks are nested too deeply"});
  TWYVCountScope depth(FBlockDepth);
  TWYVExprToken* declarations = Block.OptionalArgument(BlockArgDeclarations);
  // Every container saved for this block is given back, also when a
  // declaration fails part-way.
  int32_t pushed = 0;
  TWYVExprToken* result = nullptr;
  try {
    DeclareVariables(declarations, pushed);
    result = RunBlockParts(Block);
  } catch (...) {
    ReleaseVariables(declarations, pushed);
    throw;
  }
  ReleaseVariables(declarations, pushed);
  return result;
}

TWYVExprToken* TWYVLocalExprEvaluator::RunBlockParts(TWYVExprToken& Block) {
  // The inner try serves FINALLY and the outer one EXCEPTION. As there is one handler slot, at
  // most one of the two pointers below is set.
  TWYVExprToken* handler = Block.OptionalArgument(BlockArgHandler);
  TWYVExprToken* finallyClause = handler != nullptr && handler->TokenID() == HandlerFinally ? handler : nullptr;
  TWYVExprToken* exceptionClause = handler != nullptr && handler->TokenID() == HandlerException ? handler : nullptr;
  try {
    TWYVExprToken* result = nullptr;
    try {
      bool reRaise = false;
      result = ExecuteClause(Block.OptionalArgument(BlockArgBody), reRaise);
      // Happens when this block runs inside the EXCEPTION clause of another one and says RAISE
      // without a code. It is thrown inside the try, so this block's own handler gets the first
      // chance at it.
      if (reRaise) RaiseCurrentException();
      TWYVExprToken* returnToken = Block.OptionalArgument(BlockArgReturn);
      // A pending jump or a stop skips the RETURN part, so its expression is evaluated only when
      // the body ran to its end.
      if (result == nullptr && returnToken != nullptr && !Stopped()) {
        TWYVValue& value = Operand(returnToken->OptionalArgument(0));
        TWYVExprToken* routine = FindEnclosingRoutine(Block);
        TWYVExprToken* resultList = routine != nullptr ? routine->OptionalArgument(RoutineArgResult) : nullptr;
        TWYVExprToken* resultToken = resultList != nullptr ? resultList->OptionalArgument(0) : nullptr;
        // Without a result list the expression has still been evaluated, but its value is dropped.
        if (resultToken != nullptr) {
          if (resultToken->Value() == nullptr) BindTokenValue(*resultToken);
          resultToken->Value()->Assign(value);
        }
        // RETURN ends the routine: the RETURN token travels outward as a
        // jump that no construct consumes, so that a RETURN in a branch is
        // not overwritten by the statements and RETURN after the branch.
        result = returnToken;
      }
    } catch (...) {
      if (finallyClause != nullptr) {
        bool ignored = false;
        // The error on its way out outranks a jump of the FINALLY clause, which is discarded here.
        // An exception thrown by the clause itself replaces the first one.
        ExecuteClause(finallyClause, ignored);
      }
      throw;
    }
    // Stands outside the inner try, so that a FINALLY clause that throws is not run a second time.
    if (finallyClause != nullptr) {
      bool ignored = false;
      // A jump of the FINALLY clause wins; without one the pending jump of
      // the block stays pending.
      if (TWYVExprToken* jump = ExecuteClause(finallyClause, ignored)) result = jump;
    }
    return result;
  } catch (const EWYVException& Error) {
    // Only EWYVException and its descendants get here; FINALLY above runs for anything thrown.
    // Without a context there is no place to record the current exception, so the EXCEPTION clause
    // is passed over.
    if (FContext == nullptr) throw;
    std::shared_ptr<const EWYVException> enclosing = FContext->CurExceptionShared();
    // Copied, because the caught object ends with this catch block while the context can hold the
    // exception longer.
    FContext->SetCurException(std::make_shared<EWYVException>(Error));
    if (exceptionClause == nullptr) throw;
    bool reRaise = false;
    TWYVExprToken* result = nullptr;
    try {
      result = ExecuteClause(exceptionClause, reRaise);
    } catch (...) {
      // A handler that fails must also put the former exception back before its own error goes
      // outward.
      FContext->SetCurException(enclosing);
      throw;
    }
    FContext->SetCurException(enclosing);
    // Rethrows the object that was caught, with its full type, not the copy in the context.
    if (reRaise) throw;
    return result;
  }
}

// ---- Declarations ----------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::DeclareVariables(TWYVExprToken* Declarations, int32_t& Pushed) {
  if (Declarations == nullptr) return;
  for (TWYVExprToken* declaration : Declarations->ArgumentTokens()) {
    if (declaration == nullptr) continue;
    TWYVExprToken* names = declaration->OptionalArgument(0);
    if (names == nullptr || names->NumArguments() == 0) continue;
    // The type of the first name decides how the whole declaration is treated.
    TWYVExprToken* first = names->Argument(0);
    TWYVExprToken* sizeToken = declaration->OptionalArgument(2);
    TWYVExprToken* defaultToken = declaration->OptionalArgument(3);
    switch (first->TokenType()) {
      case ttVARIABLE:
      case ttARRAY: {
        // BindTokenValue evaluates the size only when its token has no value yet. Evaluating it
        // here on each entry makes a size that depends on a variable follow the variable.
        if (first->TokenType() == ttARRAY && sizeToken != nullptr) EvaluateToken(*sizeToken);
        // Evaluated once, before any name of this declaration gets its new container, and then
        // assigned to each of them.
        TWYVValue* defaultValue = defaultToken != nullptr ? &Operand(defaultToken) : nullptr;
        for (TWYVExprToken* name : names->ArgumentTokens()) {
          if (name == nullptr) continue;
          // The old container must go first, because BindTokenValue leaves a bound token alone.
          // Saving it keeps the variables of an outer run of the same block intact during
          // recursion.
          PushTokenValue(*name);
          // Counted before the bind, which can throw: if the second of three names fails, Pushed
          // is 2 and both saved containers are given back.
          ++Pushed;
          BindTokenValue(*name);
          if (defaultValue != nullptr)
            name->Value()->Assign(*defaultValue);
          else if (name->TokenType() == ttVARIABLE)
            name->Value()->SetNull(true);
        }
        break;
      }
      case ttCURSOR: {
        // What is saved and bound for a cursor is its statement token, not the cursor name.
        // ReleaseVariables has to pick the same token.
        TWYVExprToken* statement = first->OptionalArgument(1);
        if (statement == nullptr) RaiseNoHandler(*declaration);
        PushTokenValue(*statement);
        ++Pushed;
        BindTokenValue(*statement);
        // SENSITIVE (the default) and ASENSITIVE ask for a live result.
        if (auto* value = dynamic_cast<TWYVStatementValue*>(statement->Value()))
          value->SetWantLiveResult(first->TokenID() != CursorInsensitive);
        break;
      }
      case ttSTATEMENT:
        for (TWYVExprToken* name : names->ArgumentTokens()) {
          if (name == nullptr) continue;
          PushTokenValue(*name);
          ++Pushed;
          BindTokenValue(*name);
        }
        break;
      default: RaiseNoHandler(*declaration);
    }
  }
}

void TWYVLocalExprEvaluator::ReleaseVariables(TWYVExprToken* Declarations, int32_t Pushed) {
  if (Declarations == nullptr || Pushed == 0) return;
  // The tokens in the order they were pushed; given back from the last.
  std::vector<TWYVExprToken*> tokens;
  std::vector<bool> keep;
  // Repeats the walk of DeclareVariables with the same skips. The stack does not record which
  // token a container came from, so a change in one walk must be made in the other.
  for (TWYVExprToken* declaration : Declarations->ArgumentTokens()) {
    if (declaration == nullptr) continue;
    TWYVExprToken* names = declaration->OptionalArgument(0);
    if (names == nullptr || names->NumArguments() == 0) continue;
    TWYVExprToken* first = names->Argument(0);
    if (first->TokenType() == ttCURSOR) {
      tokens.push_back(first->OptionalArgument(1));
      // A result cursor (WITH RETURN) outlives its block.
      keep.push_back(first->OptionalArgument(0) != nullptr);
      continue;
    }
    for (TWYVExprToken* name : names->ArgumentTokens()) {
      if (name == nullptr) continue;
      tokens.push_back(name);
      keep.push_back(false);
    }
  }
  // After a failed declaration fewer containers were saved than names exist: with five names and
  // Pushed 2, only entries 1 and 0 are handled.
  const size_t count = std::min(tokens.size(), size_t(Pushed));
  for (size_t i = count; i-- > 0;) {
    if (keep[i]) {
      // The saved container leaves the stack; the current value stays.
      if (!FValueStack.empty()) FValueStack.pop_back();
    } else {
      // The saved container may be null, which leaves the token unbound, as it was before the
      // block.
      PopTokenValue(*tokens[i]);
    }
  }
}

// ---- IF, CASE and loops ------------------------------------------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteIf(TWYVExprToken& Token) {
  TWYVExprToken* conditions = Token.OptionalArgument(0);
  TWYVExprToken* blocks = Token.OptionalArgument(1);
  if (conditions == nullptr || blocks == nullptr) RaiseNoHandler(Token);
  // Conditions and blocks are parallel lists. With two conditions and three blocks, block 2 finds
  // no condition at its index and is the ELSE.
  for (int32_t i = 0; i < blocks->NumArguments(); ++i) {
    TWYVExprToken* block = blocks->Argument(i);
    if (block == nullptr) continue;
    TWYVExprToken* condition = conditions->OptionalArgument(i);
    if (condition == nullptr) {
      // ELSE: its jump is the statement's.
      return ExecuteBlock(*block);
    }
    EvaluateWithNotification(*condition);
    if (Stopped()) return nullptr;
    if (Truth(*condition->Value())) return ExecuteBlock(*block);
  }
  return nullptr;
}

// CASE arrives in the same shape as IF: a list of conditions and a list of blocks.
TWYVExprToken* TWYVLocalExprEvaluator::ExecuteCase(TWYVExprToken& Token) { return ExecuteIf(Token); }

bool TWYVLocalExprEvaluator::LoopStopped() {
  // CheckProgress returning false asks for a stop. The loops call this after each pass, so even an
  // empty endless loop can be ended.
  if (FSession == nullptr || FSession->CheckProgress()) return Stopped();
  // Without a context there is no state to set to esStop, so an exception has to end the loop.
  if (FContext == nullptr) throw EWYVAbortException(u"The run was stopped");
  FContext->SetEvaluationState(esStop);
  return true;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteLoop(TWYVExprToken& Token) {
  TWYVExprToken* block = Token.OptionalArgument(0);
  if (block == nullptr) RaiseNoHandler(Token);
  for (;;) {
    TWYVExprToken* jump = ExecuteBlock(*block);
    if (LoopStopped()) return jump;
    if (jump == nullptr) continue;
    // The body's clause consumes only jumps to its block, so a jump to the loop arrives here.
    // ITERATE starts the next pass, another jump to this loop ends it with null, and a foreign
    // jump goes outward.
    if (!AimedAt(jump, &Token)) return jump;
    if (jump->TokenOperator() != toITERATE) return nullptr;
  }
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteWhile(TWYVExprToken& Token) {
  TWYVExprToken* condition = Token.OptionalArgument(0);
  TWYVExprToken* block = Token.OptionalArgument(1);
  if (condition == nullptr || block == nullptr) RaiseNoHandler(Token);
  EvaluateWithNotification(*condition);
  if (Stopped()) return nullptr;
  while (Truth(*condition->Value())) {
    TWYVExprToken* jump = ExecuteBlock(*block);
    if (LoopStopped()) return jump;
    if (jump != nullptr) {
      if (!AimedAt(jump, &Token)) return jump;
      if (jump->TokenOperator() != toITERATE) return nullptr;
    }
    // A normal end of the body and an ITERATE both arrive here, so ITERATE tests the condition
    // again before the next pass.
    EvaluateWithNotification(*condition);
    if (Stopped()) return nullptr;
  }
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteRepeat(TWYVExprToken& Token) {
  TWYVExprToken* block = Token.OptionalArgument(0);
  TWYVExprToken* condition = Token.OptionalArgument(1);
  if (condition == nullptr || block == nullptr) RaiseNoHandler(Token);
  // The body runs at least once, and a true condition ends the loop, the reverse of WHILE.
  for (;;) {
    TWYVExprToken* jump = ExecuteBlock(*block);
    if (LoopStopped()) return jump;
    if (jump != nullptr) {
      if (!AimedAt(jump, &Token)) return jump;
      if (jump->TokenOperator() != toITERATE) return nullptr;
    }
    EvaluateWithNotification(*condition);
    if (Stopped()) return nullptr;
    if (Truth(*condition->Value())) return nullptr;
  }
}

}  // namespace wyv
