// TWYVLocalExprEvaluator: the statements on declared cursors and statements
// (OPEN, EXECUTE, PREPARE, UNPREPARE, CLOSE, FETCH, INSERT INTO, UPDATE and
// DELETE FROM a cursor, REFRESH) and the hand-over of a routine's result
// cursor.
//
// A cursor or statement reference names its declaration through its source
// token: a cursor's statement value is the value of the cursor token's
// argument 1, a statement's the value of the statement token itself.
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvstatementkinds.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {
// FETCH orientations (the orientation clause's TokenID; 0: none written).
constexpr int32_t FetchNext = 1;
constexpr int32_t FetchPrior = 2;
constexpr int32_t FetchFirst = 3;
constexpr int32_t FetchLast = 4;

constexpr char16_t SPurposeFetch[] = u"FETCH";
constexpr char16_t SPurposeInsert[] = u"INSERT";
}  // namespace

void TWYVLocalExprEvaluator::FillCursorStatementControls() {
  using E = TWYVLocalExprEvaluator;
  // Slots count from toControlsFirst, so that operator lands in slot 0. One ordered before it
  // would give a negative index and write outside the table.
  auto control = [this](TWYVTokenOperator Op, TControlHandler Handler) { FControlTable[Op - toControlsFirst] = Handler; };
  control(toCLOSE, &E::ExecuteClose);
  control(toCOMMIT, &E::ExecuteCommit);
  control(toDELETECURSOR, &E::ExecuteDeleteCursor);
  control(toEXECUTE, &E::ExecuteExecute);
  control(toEXECUTEIMMEDIATE, &E::ExecuteExecuteImmediate);
  control(toFETCH, &E::ExecuteFetch);
  control(toINSERTCURSOR, &E::ExecuteInsertCursor);
  control(toOPEN, &E::ExecuteOpen);
  control(toPREPARE, &E::ExecutePrepare);
  control(toREFRESH, &E::ExecuteRefresh);
  control(toROLLBACK, &E::ExecuteRollback);
  control(toSETLOGMSG, &E::ExecuteSetLogMessage);
  control(toSETPROGRESS, &E::ExecuteSetProgress);
  control(toSETSTATUSMSG, &E::ExecuteSetStatusMessage);
  control(toSTARTTRANS, &E::ExecuteStartTransaction);
  control(toUNPREPARE, &E::ExecuteUnprepare);
  control(toUPDATECURSOR, &E::ExecuteUpdateCursor);
}

// ---- Finding the statement value ------------------------------------------------------------------

TWYVStatementValue& TWYVLocalExprEvaluator::ReferencedStatementValue(TWYVExprToken& Reference) {
  // The reference itself holds no statement value; it leads to the declaration, so OPEN, FETCH and
  // CLOSE of the same cursor meet the same state.
  TWYVExprToken* holder = Reference.SourceToken();
  if (holder != nullptr && holder->TokenType() == ttCURSOR) holder = holder->OptionalArgument(1);
  // A holder without a value, or with one of another kind, also ends as null here and raises.
  auto* value = holder != nullptr ? dynamic_cast<TWYVStatementValue*>(holder->Value()) : nullptr;
  if (value == nullptr) RaiseNoHandler(Reference);
  return *value;
}

// Serves the statements that need an open cursor; OPEN and CLOSE use ReferencedStatementValue
// directly. The check receives the cursor's name but the position of the whole statement.
TWYVStatementValue& TWYVLocalExprEvaluator::OpenCursorValue(TWYVExprToken& Statement, TWYVExprToken& Reference) {
  TWYVStatementValue& value = ReferencedStatementValue(Reference);
  value.CheckCursorOpen(Reference.Name(), Statement.Line(), Statement.Col());
  return value;
}

// Finds the cell of the result row that one entry refers to, by column name if given and by the
// entry's position if not. The reference is into the row itself: FETCH copies from it, INSERT and
// UPDATE assign to it.
TWYVValue& TWYVLocalExprEvaluator::CursorColumnValue(TWYVStatementValue& Value, TWYVExprToken& Statement,
                                                     TWYVExprToken& Reference, TWYVExprToken* ColumnName,
                                                     int32_t Index, std::u16string_view Purpose) {
  TWYVCursor& cursor = *Value.ResultCursor();
  TWYVCursorColumns& columns = cursor.CursorColumns();
  TWYVCursorColumn* column = nullptr;
  if (ColumnName != nullptr) {
    const std::u16string name = Operand(ColumnName).AsString();
    column = static_cast<TWYVCursorColumn*>(columns.FindByName(name, true));
  } else {
    // More unnamed entries than the cursor has columns: there is no column
    // for this one.
    if (Index < 0 || Index >= columns.Count())
      Value.RaiseColumnCountError(Reference.Name(), Purpose, Statement.Line(), Statement.Col());
    // A cursor of three columns accepts indexes 0 to 2, so a fourth unnamed entry has already
    // raised. UPDATE passes -1 because its entries must have names.
    column = columns.GetCursorColumn(Index);
  }
  // The cell is found by the source column's position, not by the cursor column's index. A column
  // without a source, or with a position outside the row, has no cell and raises the same error.
  TWYVColumn* source = column != nullptr ? column->SourceColumn() : nullptr;
  TWYVCursorRowValues& row = Value.ResultCursorRow()->Values();
  if (source == nullptr || source->Position() < 0 || source->Position() >= row.Count())
    Value.RaiseColumnCountError(Reference.Name(), Purpose, Statement.Line(), Statement.Col());
  return *row.Items(source->Position());
}

// ---- OPEN, EXECUTE, PREPARE, UNPREPARE, CLOSE, REFRESH ---------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteOpen(TWYVExprToken& Token) {
  TWYVExprToken* cursor = Token.OptionalArgument(0);
  if (cursor == nullptr) RaiseNoHandler(Token);
  TWYVExprToken* params = Token.OptionalArgument(1);
  // Parameters are evaluated first, since Execute is handed their token and not the values;
  // without parameters it gets null.
  if (params != nullptr) EvaluateArguments(*params);
  ReferencedStatementValue(*cursor).Execute(params, cursor->Line(), cursor->Col());
  return nullptr;
}

// Both statements keep the reference in argument 0 and the parameters in 1, so a change to
// ExecuteOpen affects both.
TWYVExprToken* TWYVLocalExprEvaluator::ExecuteExecute(TWYVExprToken& Token) { return ExecuteOpen(Token); }

TWYVExprToken* TWYVLocalExprEvaluator::ExecutePrepare(TWYVExprToken& Token) {
  TWYVExprToken* statement = Token.OptionalArgument(0);
  TWYVExprToken* text = Token.OptionalArgument(1);
  if (statement == nullptr || text == nullptr) RaiseNoHandler(Token);
  const std::u16string statementText = Operand(text).AsString();
  // The position passed along is that of the first token of the text expression, not of the
  // PREPARE statement itself.
  const TWYVExprToken* first = FirstTokenInText(text);
  ReferencedStatementValue(*statement).Prepare(statementText, first->Line(), first->Col());
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteUnprepare(TWYVExprToken& Token) {
  TWYVExprToken* statement = Token.OptionalArgument(0);
  if (statement == nullptr) RaiseNoHandler(Token);
  ReferencedStatementValue(*statement).UnPrepare();
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteClose(TWYVExprToken& Token) {
  TWYVExprToken* cursor = Token.OptionalArgument(0);
  if (cursor == nullptr) RaiseNoHandler(Token);
  // No open check comes first, so the statement value decides what closing an unopened cursor
  // does. DetachResultCursor passes false here because it keeps the cursor.
  ReferencedStatementValue(*cursor).CloseCursor(true);
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteRefresh(TWYVExprToken& Token) {
  TWYVExprToken* cursor = Token.OptionalArgument(0);
  if (cursor == nullptr) RaiseNoHandler(Token);
  OpenCursorValue(Token, *cursor).ResultCursor()->Refresh();
  return nullptr;
}

// ---- FETCH -------------------------------------------------------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteFetch(TWYVExprToken& Token) {
  // Moves the cursor, loads the row at the new position, then copies columns to the targets.
  // CursorColumnValue reads the row object and not the cursor, so copying before the load would
  // deliver the previous row.
  TWYVExprToken* orientation = Token.OptionalArgument(0);
  TWYVExprToken* reference = Token.OptionalArgument(1);
  if (orientation == nullptr || reference == nullptr) RaiseNoHandler(Token);
  TWYVStatementValue& value = OpenCursorValue(Token, *reference);
  TWYVCursor& cursor = *value.ResultCursor();
  switch (orientation->TokenID()) {
    case 0:
    case FetchNext: cursor.Next(); break;
    case FetchPrior: cursor.Prior(); break;
    case FetchFirst: cursor.First(); break;
    case FetchLast: cursor.Last(); break;
    case FetchAbsolute: cursor.SetToSequenceNumber(Operand(orientation->OptionalArgument(0)).AsInteger()); break;
    case FetchRelative: {
      // Each step stops at the end it runs into, so a huge count ends there.
      const int64_t count = Operand(orientation->OptionalArgument(0)).AsInteger();
      // A count of 3 runs Next up to three times and skips the second loop; -2 skips this one and
      // runs Prior for i = 0 and -1; 0 moves nothing.
      for (int64_t i = 0; i < count; ++i) {
        cursor.Next();
        if (cursor.GetEOF()) break;
      }
      for (int64_t i = 0; i > count; --i) {
        cursor.Prior();
        if (cursor.GetBOF()) break;
      }
      break;
    }
    default: RaiseNoHandler(Token);
  }
  TWYVCursorRow& row = *value.ResultCursorRow();
  cursor.GetCurrentRow(row, false);
  TWYVExprToken* entries = Token.OptionalArgument(2);
  // Without an entry list FETCH just positions the cursor and reloads its row.
  if (entries == nullptr) return nullptr;
  for (int32_t i = 0; i < entries->NumArguments(); ++i) {
    TWYVExprToken* entry = entries->Argument(i);
    TWYVExprToken* target = entry != nullptr ? entry->RightToken() : nullptr;
    if (target == nullptr)
      value.RaiseColumnCountError(reference->Name(), SPurposeFetch, Token.Line(), Token.Col());
    // A target may have no value object yet, and the Assign below needs one.
    if (target->Value() == nullptr) BindTokenValue(*target);
    // Entries are matched one at a time, so an entry too many raises after the earlier targets
    // have been assigned. Fewer entries than columns are accepted.
    TWYVValue& source = CursorColumnValue(value, Token, *reference, entry->LeftToken(), i, SPurposeFetch);
    target->Value()->Assign(source);
  }
  return nullptr;
}

// ---- INSERT INTO, UPDATE and DELETE FROM a cursor ------------------------------------------------------

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteInsertCursor(TWYVExprToken& Token) {
  TWYVExprToken* reference = Token.OptionalArgument(0);
  if (reference == nullptr) RaiseNoHandler(Token);
  TWYVStatementValue& value = OpenCursorValue(Token, *reference);
  TWYVCursorRow& row = *value.ResultCursorRow();
  // The row object is shared with FETCH, so it is reset first; otherwise columns not named in the
  // statement could carry fetched values into the insert.
  row.Initialize();
  if (TWYVExprToken* entries = Token.OptionalArgument(1)) {
    for (int32_t i = 0; i < entries->NumArguments(); ++i) {
      TWYVExprToken* entry = entries->Argument(i);
      TWYVExprToken* source = entry != nullptr ? entry->RightToken() : nullptr;
      if (source == nullptr)
        value.RaiseColumnCountError(reference->Name(), SPurposeInsert, Token.Line(), Token.Col());
      TWYVValue& newValue = Operand(source);
      CursorColumnValue(value, Token, *reference, entry->LeftToken(), i, SPurposeInsert).Assign(newValue);
    }
  }
  value.ResultCursor()->Insert(row);
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteUpdateCursor(TWYVExprToken& Token) {
  TWYVExprToken* reference = Token.OptionalArgument(0);
  if (reference == nullptr) RaiseNoHandler(Token);
  TWYVStatementValue& value = OpenCursorValue(Token, *reference);
  // An open cursor can still stand on no row, for instance when it is empty, so this second check
  // comes before the edit.
  value.CheckActiveRow(reference->Name(), Token.Line(), Token.Col());
  TWYVCursor& cursor = *value.ResultCursor();
  TWYVCursorRow& row = *value.ResultCursorRow();
  // Passes true where FETCH passes false, as an edit of the row begins. It stands outside the try,
  // so a failure here does not lead to Cancel.
  cursor.GetCurrentRow(row, true);
  try {
    if (TWYVExprToken* entries = Token.OptionalArgument(1)) {
      for (TWYVExprToken* entry : entries->ArgumentTokens()) {
        if (entry == nullptr || entry->LeftToken() == nullptr || entry->RightToken() == nullptr)
          RaiseNoHandler(Token);
        TWYVValue& newValue = Operand(entry->RightToken());
        CursorColumnValue(value, Token, *reference, entry->LeftToken(), -1, u"UPDATE").Assign(newValue);
      }
    }
    cursor.Update(row);
  } catch (...) {
    // The edit of the row ends; the failure that ended it is what the
    // caller sees.
    try {
      cursor.Cancel(row);
    } catch (...) {
    }
    // The inner handler has finished by now, so this rethrows the first failure even if Cancel
    // failed too.
    throw;
  }
  return nullptr;
}

TWYVExprToken* TWYVLocalExprEvaluator::ExecuteDeleteCursor(TWYVExprToken& Token) {
  TWYVExprToken* reference = Token.OptionalArgument(0);
  if (reference == nullptr) RaiseNoHandler(Token);
  TWYVStatementValue& value = OpenCursorValue(Token, *reference);
  value.CheckActiveRow(reference->Name(), Token.Line(), Token.Col());
  TWYVCursor& cursor = *value.ResultCursor();
  TWYVCursorRow& row = *value.ResultCursorRow();
  cursor.Delete(row);
  // The row object is reloaded from where the cursor now stands, so later reads do not see the
  // deleted values.
  cursor.GetCurrentRow(row, false);
  return nullptr;
}

// ---- Result cursors ------------------------------------------------------------------------------------

std::unique_ptr<TWYVCursor> TWYVLocalExprEvaluator::DetachResultCursor(TWYVExprToken& Token, bool Wanted) {
  TWYVExprToken* source = Token.SourceToken();
  if (source == nullptr) return nullptr;
  // The value leaves the declaration before Wanted is tested, so an unwanted result is destroyed
  // on return instead of staying in the token.
  std::unique_ptr<TWYVValue> owned = source->ReleaseValue();
  auto* value = dynamic_cast<TWYVStatementValue*>(owned.get());
  if (!Wanted || value == nullptr || value->ResultCursor() == nullptr) return nullptr;
  // The pointer is read before the close and gets an owner of its own, so CloseCursor(false) has
  // to let go of the cursor without destroying it.
  std::unique_ptr<TWYVCursor> cursor(value->ResultCursor());
  value->CloseCursor(false);
  // Ownership is reversed: the cursor receives the statement value that held it, so both can
  // outlive the source token's hold on them.
  cursor->SetStatementValue(std::move(owned));
  return cursor;
}

}  // namespace wyv
