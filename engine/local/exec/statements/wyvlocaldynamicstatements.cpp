// TWYVLocalExprEvaluator: EXECUTE IMMEDIATE with its parameters in and out,
// START TRANSACTION, COMMIT and ROLLBACK on the context's current database,
// and the message statements (SET LOG MESSAGE, SET STATUS MESSAGE, SET
// PROGRESS) through the context's events.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/exec/statements/wyvstatementdatabase.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Target takes the data type, subtype, length, scale and collation of From.
void TakeTypeOf(TWYVValue& Target, TWYVValue& From) {
  // Only the type description is copied here. The value itself follows from the Assign that both
  // callers make right after.
  Target.SetDataType(From.DataType());
  Target.SetSubType(From.SubType());
  Target.SetLength(From.GetLength());
  Target.SetScale(From.Scale());
  Target.SetCollation(From.Collation());
}

// The position goes into the message text and into the exception's own fields, so a caller can
// read it without parsing the message. As it never returns, the catch blocks that end in it need
// no return value.
[[noreturn]] void RaiseAtStatement(int32_t Code, int32_t Line, int32_t Column, std::u16string_view Message) {
  throw EWYVException(Code, FormatPlaceholders(SStatementError, {IntegerToString(Line), IntegerToString(Column), Message}),
                      Line, Column);
}

}  // namespace

// ---- Parameters ----------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::AssignInputParams(TWYVExprToken* ParamsToken, TWYVParamValues& Params) {
  // Parameters and arguments are paired by position. A null ParamsToken counts as zero arguments,
  // so every parameter then becomes null; with three parameters and two arguments only the third
  // does.
  const int32_t arguments = ParamsToken != nullptr ? ParamsToken->NumArguments() : 0;
  for (int32_t i = 0; i < Params.Count(); ++i) {
    TWYVParamValue* param = Params.Params(i);
    if (param == nullptr) continue;
    TWYVExprToken* argument = i < arguments ? ParamsToken->Argument(i) : nullptr;
    if (argument == nullptr) {
      // This comes before the direction test, so an output parameter without an argument is set to
      // null as well.
      param->SetNull(true);
      continue;
    }
    // A parameter of another direction that has an argument is left as it is; AssignOutputParams
    // deals with it after execution.
    if (param->ParamType() != ptInput && param->ParamType() != ptInputOutput) continue;
    // The arguments were evaluated by the statement: their values are read.
    TWYVValue& value = argument->Value() != nullptr ? *argument->Value() : Operand(argument);
    // The argument's type is taken only when the parameter has none yet, and before the value is
    // assigned.
    if (param->DataType() == tcNone) TakeTypeOf(*param, value);
    param->Assign(value);
  }
}

void TWYVLocalExprEvaluator::AssignOutputParams(TWYVExprToken* ParamsToken, TWYVParamValues& Params) {
  // The loop stops at the shorter of the two lists, so surplus parameters or arguments are
  // ignored.
  const int32_t arguments = ParamsToken != nullptr ? ParamsToken->NumArguments() : 0;
  for (int32_t i = 0; i < Params.Count() && i < arguments; ++i) {
    TWYVParamValue* param = Params.Params(i);
    TWYVExprToken* argument = ParamsToken->Argument(i);
    if (param == nullptr || argument == nullptr || !param->IsOutput()) continue;
    // An argument that has not been given a value yet gets one bound here, because the next line
    // dereferences it.
    if (argument->Value() == nullptr) BindTokenValue(*argument);
    TWYVValue& target = *argument->Value();
    if (target.DataType() == tcNone) TakeTypeOf(target, *param);
    target.Assign(*param);
  }
}

// ---- EXECUTE IMMEDIATE ---------------------------------------------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteExecuteImmediate(TWYVExprToken& Token) {
  TWYVExprToken* text = Token.OptionalArgument(0);
  if (text == nullptr) RaiseNoHandler(Token);
  const std::u16string statementText = Operand(text).AsString();
  // The position is read before the try block because both the prepare call and the catch handlers
  // need it.
  const TWYVExprToken* first = FirstTokenInText(text);
  const int32_t line = first->Line();
  const int32_t column = first->Col();
  TWYVExprToken* params = Token.OptionalArgument(1);
  // The arguments are evaluated before the try block, so an error in one of them is not rewritten
  // to the position of the statement text.
  if (params != nullptr) EvaluateArguments(*params);
  // Every failure from here on names the text's place in the routine.
  try {
    // The caller owns the prepared statement, and the unique_ptr frees it on the error paths too.
    std::unique_ptr<TWYVStatementManager> statement(
        StatementDatabase(Token).PrepareStatement(statementText, line, column));
    if (statement == nullptr) RaiseNoHandler(Token);
    statement->Init();
    AssignInputParams(params, statement->ParamValues());
    std::unique_ptr<TWYVCursor> result(statement->Execute());
    // Rows of a query are not used here. The cursor is freed before the output values are read and
    // while its statement still exists.
    result.reset();
    AssignOutputParams(params, statement->ParamValues());
  } catch (const EWYVException& Error) {
    // The original error code is kept; only the message and the position are replaced.
    RaiseAtStatement(Error.ErrorCode(), line, column, Error.ErrorMsg());
  } catch (const std::exception& Error) {
    // Other exceptions carry no engine code, so they get the general statement error.
    RaiseAtStatement(WYV_ERR_STATEMENT, line, column, FromUtf8(Error.what()));
  }
  return nullptr;
}

// ---- Transactions --------------------------------------------------------------------------------------

TWYVDatabaseManager& TWYVLocalExprEvaluator::TransactionDatabase(TWYVExprToken& Token) {
  // A missing context and a context without a current database end in the same error.
  TWYVDatabaseManager* manager = FContext != nullptr ? FContext->CurrentDatabaseManager() : nullptr;
  if (manager == nullptr) RaiseNoHandler(Token);
  return *manager;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteStartTransaction(TWYVExprToken& Token) {
  // Without an ON list the name array is empty: the whole database.
  std::vector<std::u16string> tables;
  if (TWYVExprToken* list = Token.OptionalArgument(0)) {
    for (TWYVExprToken* table : list->ArgumentTokens())
      if (table != nullptr) tables.push_back(Operand(table).AsString());
  }
  TWYVExprToken* timeout = Token.OptionalArgument(1);
  // Without a timeout argument -1 is passed on.
  const int32_t lockTimeout = timeout != nullptr ? Operand(timeout).AsInteger() : -1;
  TransactionDatabase(Token).StartTransaction(tables, lockTimeout);
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteCommit(TWYVExprToken& Token) {
  // Only the presence of the argument counts; its value is not read.
  const bool flush = Token.OptionalArgument(0) == nullptr;  // NO FLUSH
  TransactionDatabase(Token).Commit(flush, false);
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteRollback(TWYVExprToken& Token) {
  TransactionDatabase(Token).Rollback();
  return nullptr;
}

// ---- Messages ------------------------------------------------------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteSetLogMessage(TWYVExprToken& Token) {
  TWYVExprToken* message = Token.OptionalArgument(0);
  if (message == nullptr) RaiseNoHandler(Token);
  // The message is evaluated even when no handler is attached, so errors in the expression still
  // surface.
  TWYVValue& value = Operand(message);
  if (FContext != nullptr && FContext->OnLogMessage) FContext->OnLogMessage(value.AsString());
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteSetStatusMessage(TWYVExprToken& Token) {
  TWYVExprToken* message = Token.OptionalArgument(0);
  if (message == nullptr) RaiseNoHandler(Token);
  TWYVValue& value = Operand(message);
  if (FContext != nullptr && FContext->OnStatusMessage) FContext->OnStatusMessage(value.AsString(), true);
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteSetProgress(TWYVExprToken& Token) {
  TWYVExprToken* percentage = Token.OptionalArgument(0);
  if (percentage == nullptr) RaiseNoHandler(Token);
  TWYVValue& value = Operand(percentage);
  if (FContext != nullptr && FContext->OnProgress) {
    // Starts as true, so a handler that leaves it alone lets the work continue; setting it to
    // false marks the context as aborted.
    bool keepGoing = true;
    FContext->OnProgress(value.AsInteger(), keepGoing);
    FContext->Aborted = !keepGoing;
  }
  return nullptr;
}

}  // namespace wyv
