// What a local cursor asks of the query whose result it is and of the views
// it reads through. The query and view managers implement these; the
// cursor keeps references only (it closes the views on Reset).
#pragma once

#include <string>

#include "engine/foundation/wyverror.h"

namespace wyv {

class TWYVColumn;
class TWYVCursorRow;
class TWYVLocalCursor;
class TWYVRowValues;
class TWYVValue;

// A query's refusal of its result that a live row passes on instead of
// showing NULL (a scalar subquery of several rows): the code and message are
// those a static result of the same query raises.
class EWYVQueryRefusal : public EWYVException {
 public:
  using EWYVException::EWYVException;
};

// The query whose result a cursor is.
class TWYVCursorQuery {
 public:
  virtual ~TWYVCursorQuery() = default;
  // Cursor became, or stopped being, one of the query's result cursors (a
  // query run again while earlier results stay open has several).
  virtual void ResultCursorAttached(TWYVLocalCursor* Cursor) = 0;
  virtual void ResultCursorDetached(TWYVLocalCursor* Cursor) = 0;
  // The result is a live cursor over the query's base table.
  virtual bool LiveResult() = 0;
  // The live result Asking must be read again (the query's own test;
  // Asking has checked its own table under the read lock it holds).
  virtual bool ResultRefreshNeeded(TWYVLocalCursor& Asking) = 0;
  // The row the live result shows now (null: none).
  virtual void SetActiveRow(TWYVCursorRow* Row) = 0;
  // Whether anything of the query reads the row SetActiveRow shows (here
  // always): false lets a cursor that evaluates nothing for its rows skip
  // SetActiveRow, since no evaluation could see which row it stands on.
  virtual bool ReadsActiveRow() noexcept { return true; }
  // Target takes the value of the generated column Column of a live row
  // (RowValues) from the select item that made the column, evaluated where
  // the query prepared it (its subqueries bound and run under their own
  // re-execution policy). False when Column is not one of this query's
  // items: the cursor then evaluates the column's own expression text.
  virtual bool EvaluateLiveColumn(TWYVColumn& /*Column*/, TWYVRowValues& /*RowValues*/, TWYVValue& /*Target*/) {
    return false;
  }
  // A query whose select list was mapped onto the cursor of a view it reads
  // (the cursor belongs to the view's query) is told when the cursor takes
  // it as its select query and when the cursor lets it go.
  virtual void SelectCursorAttached(TWYVLocalCursor* /*Cursor*/) {}
  virtual void SelectCursorDetached(TWYVLocalCursor* /*Cursor*/) {}
  // Cursor, one of the query's result cursors, is being deleted by its
  // holder: true when the query parked it (TWYVLocalCursor::Park) and keeps
  // it for its next run, which then need not make a new one; false (here
  // always) lets the delete destroy it.
  virtual bool KeepResultCursor(TWYVLocalCursor& /*Cursor*/) noexcept { return false; }
};

// A view a cursor reads through.
class TWYVCursorView {
 public:
  virtual ~TWYVCursorView() = default;
  virtual std::u16string ViewName() = 0;
  virtual void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) = 0;
  // The view's live query (null when it has none).
  virtual TWYVCursorQuery* LiveQuery() = 0;
};

}  // namespace wyv
