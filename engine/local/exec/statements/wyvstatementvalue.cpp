// TWYVStatementValue: the result cursor and its row, and the cursor checks.
#include "engine/local/exec/statements/wyvstatementvalue.h"

#include <string>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

// Keeps the evaluator and the token by reference only: neither is owned, so both must outlive the
// value.
TWYVStatementValue::TWYVStatementValue(TWYVLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse,
                                       TWYVExprToken& Token)
    : TWYVReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(Token), FNoValue(CharacterSetToUse) {
  // GetReferencedValue hands out this container, so a scalar read of the statement gives NULL
  // whether or not a cursor is open.
  FNoValue.SetNull(true);
}

TWYVStatementValue::~TWYVStatementValue() {
  // The row reads through its cursor: it goes first.
  FResultCursorRow.reset();
  FResultCursor.reset();
}

// The row goes first in both cases, as it reads through the cursor. With FreeCursor false the
// pointer is released without a delete, so the new owner must have fetched it through
// ResultCursor() beforehand; otherwise nothing refers to the cursor any more.
void TWYVStatementValue::CloseCursor(bool FreeCursor) {
  FResultCursorRow.reset();
  if (FreeCursor)
    FResultCursor.reset();
  else
    (void)FResultCursor.release();
}

void TWYVStatementValue::SetResultCursor(std::unique_ptr<TWYVCursor> Cursor) {
  // Closing comes before the null test, so that a null Cursor still closes the previous result.
  CloseCursor(true);
  if (Cursor == nullptr) return;
  // Row and cursor stay in locals until the row is loaded. If CreateRow or GetCurrentRow throws,
  // the members stay null and the value reads as closed; the local row is destroyed before the
  // Cursor parameter it reads through.
  std::unique_ptr<TWYVCursorRow> row = Cursor->CreateRow(true);
  Cursor->GetCurrentRow(*row, false);
  FResultCursor = std::move(Cursor);
  FResultCursorRow = std::move(row);
}

void TWYVStatementValue::RaiseCursorError(std::u16string_view Name, int32_t Line, int32_t Column,
                                          std::u16string_view Detail) {
  throw EWYVException(
      WYV_ERR_CURSOR,
      FormatPlaceholders(SCursorStatementError, {Name, IntegerToString(Line), IntegerToString(Column), Detail}),
      Line, Column);
}

void TWYVStatementValue::CheckCursorOpen(std::u16string_view Name, int32_t Line, int32_t Column) {
  if (FResultCursor == nullptr || FResultCursorRow == nullptr) RaiseCursorError(Name, Line, Column, SCursorClosed);
}

void TWYVStatementValue::CheckActiveRow(std::u16string_view Name, int32_t Line, int32_t Column) {
  CheckCursorOpen(Name, Line, Column);
  // Row number 0 means that the cursor stands on no row. The open check before it keeps this call
  // from going through a null cursor.
  if (FResultCursor->RowNumber() == 0) RaiseCursorError(Name, Line, Column, SCursorNoActiveRow);
}

void TWYVStatementValue::CheckPrepared(int32_t Line, int32_t Column) {
  if (GetStatementManager() != nullptr) return;
  // The inner format puts the token's name into the detail, which then fills the last placeholder
  // of the outer statement error.
  throw EWYVException(WYV_ERR_STATEMENT,
                      FormatPlaceholders(SStatementError, {IntegerToString(Line), IntegerToString(Column),
                                                           FormatPlaceholders(SStatementUnprepared, {FToken.Name()})}),
                      Line, Column);
}

void TWYVStatementValue::RaiseColumnCountError(std::u16string_view Name, std::u16string_view Purpose, int32_t Line,
                                               int32_t Column) {
  RaiseCursorError(Name, Line, Column, FormatPlaceholders(SCursorColumnCount, {Purpose}));
}

}  // namespace wyv
