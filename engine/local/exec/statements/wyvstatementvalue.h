// TWYVStatementValue: the value of a declared statement or cursor in
// procedural code (bound to the ttSTATEMENT token of a DECLARE ... STATEMENT,
// or to the statement token behind a DECLARE ... CURSOR). It keeps the open
// result cursor and the cursor's current row that FETCH, INSERT, UPDATE and
// DELETE of the cursor work on, and answers the open-cursor and active-row
// checks with their errors.
//
// Preparing and running the statement belongs to the statement layer above
// this library: it derives from this class and implements Prepare,
// UnPrepare and Execute, handing the result over with SetResultCursor. The
// evaluator makes the value through its value factory.
//
// The value has no scalar of its own: read as a value it is always NULL.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvreferencevalue.h"

namespace wyv {

class TWYVCursor;
class TWYVCursorRow;
class TWYVExprToken;
class TWYVLocalExprEvaluator;
class TWYVStatementManager;

// Error 1000 of a declared cursor: the cursor's name, the statement's line
// and column, the detail.
inline constexpr char16_t SCursorStatementError[] =
    u"An error occurred with the cursor %s at line %s and column %s (%s)";
inline constexpr char16_t SCursorClosed[] = u"An attempt was made to access a closed cursor";
inline constexpr char16_t SCursorNoActiveRow[] = u"The cursor has no active row";
inline constexpr char16_t SStatementUnprepared[] = u"An attempt was made to execute the unprepared statement %s";
inline constexpr char16_t SCursorColumnCount[] =
    u"The number of columns in the cursor does not match the source or target values for the %s";

class TWYVStatementValue : public TWYVReferenceValue {
 public:
  TWYVStatementValue(TWYVLocalExprEvaluator* EvaluatorToUse, int32_t CharacterSetToUse, TWYVExprToken& Token);
  // Frees the current row, then the result cursor.
  ~TWYVStatementValue() override;

  // A NULL value without a type: the statement value is not a scalar.
  TWYVValue& GetReferencedValue() override { return FNoValue; }

  TWYVLocalExprEvaluator* Evaluator() const noexcept { return FEvaluator; }
  TWYVExprToken& Token() const noexcept { return FToken; }
  // Whether a query result should be live (the cursor's sensitivity); True
  // at creation.
  bool WantLiveResult() const noexcept { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) noexcept { FWantLiveResult = Value; }
  // The open result cursor and its current row (both null when closed).
  TWYVCursor* ResultCursor() const noexcept { return FResultCursor.get(); }
  TWYVCursorRow* ResultCursorRow() const noexcept { return FResultCursorRow.get(); }

  // ---- The statement layer's part ----------------------------------------------------
  // Prepares StatementToPrepare; its errors name positions inside the
  // routine text from StartLine and StartColumn on.
  virtual void Prepare(std::u16string_view StatementToPrepare, int32_t StartLine, int32_t StartColumn) = 0;
  // Releases the result (the cursor freed) and the prepared statement.
  virtual void UnPrepare() = 0;
  // Runs the prepared statement with the values of ParamsToken's arguments
  // (already evaluated; nil: none), copying output values back, and keeps a
  // result cursor through SetResultCursor. Line and Column are the
  // statement's in the routine, for its errors.
  virtual void Execute(TWYVExprToken* ParamsToken, int32_t Line, int32_t Column) = 0;
  // The prepared statement (its affected row count, statement result), or
  // null while unprepared.
  virtual TWYVStatementManager* GetStatementManager() = 0;
  // Error 900 "An error occurred with the statement at line <Line> and
  // column <Column> (An attempt was made to execute the unprepared
  // statement <the statement token's name>)" while unprepared, with Line
  // and Column.
  void CheckPrepared(int32_t Line, int32_t Column);

  // ---- Cursor state ---------------------------------------------------------------------
  // Frees the current row; frees the result cursor when FreeCursor, else
  // only forgets it (its new owner keeps it).
  void CloseCursor(bool FreeCursor);
  // Error 1000 "An error occurred with the cursor <Name> at line <Line> and
  // column <Column> (An attempt was made to access a closed cursor)"
  // without a result cursor. The errors of this value carry Line and Column.
  void CheckCursorOpen(std::u16string_view Name, int32_t Line, int32_t Column);
  // The same error with "The cursor has no active row" when the result
  // cursor's row number is 0 (call after CheckCursorOpen).
  void CheckActiveRow(std::u16string_view Name, int32_t Line, int32_t Column);
  // The same error with "The number of columns in the cursor does not match
  // the source or target values for the <Purpose>" (FETCH, INSERT).
  [[noreturn]] void RaiseColumnCountError(std::u16string_view Name, std::u16string_view Purpose, int32_t Line,
                                          int32_t Column);

 protected:
  // Takes Cursor as the result (the previous one freed first): a row with
  // computed columns is made and loaded with the cursor's current row
  // without a lock. Null closes the cursor.
  void SetResultCursor(std::unique_ptr<TWYVCursor> Cursor);

 private:
  [[noreturn]] void RaiseCursorError(std::u16string_view Name, int32_t Line, int32_t Column,
                                     std::u16string_view Detail);

  TWYVLocalExprEvaluator* FEvaluator;
  TWYVExprToken& FToken;
  bool FWantLiveResult = true;
  std::unique_ptr<TWYVCursor> FResultCursor;
  std::unique_ptr<TWYVCursorRow> FResultCursorRow;
  TWYVContainedValue FNoValue;
};

}  // namespace wyv
