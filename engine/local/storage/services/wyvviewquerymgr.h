// What a view manager asks of the query that makes its rows (TWYVViewQuery)
// and of the factory that makes one. The query layer implements both: its
// view query manager (TWYVViewQueryManager, a query manager) is a
// TWYVViewQuery, and the session hands out its factory; storage sees no
// more of them than this, so the view manager can be driven and tested
// without a query engine. "Manager's context" is the view manager's
// Context(), pushed around each call by the implementation.
#pragma once

#include <memory>
#include <string_view>

namespace wyv {

class TWYVCursor;
class TWYVView;
class TWYVViewManager;
class TWYVVirtualTableManager;

class TWYVViewQuery {
 public:
  virtual ~TWYVViewQuery() = default;

  // The result must stay on the underlying table (live) / must refuse rows
  // that the view's query would not select (WITH CHECK OPTION).
  virtual void SetWantLiveResult(bool Value) = 0;
  virtual void SetWantConstrained(bool Value) = 0;
  // Prepares the query and its result, with Manager's context pushed.
  virtual void PrepareResult() = 0;
  // Closes the prepared result (nothing when none).
  virtual void CloseResult() = 0;
  // The manager of the table or view the prepared result lives on (null
  // before PrepareResult).
  virtual TWYVVirtualTableManager* ResultTableManager() = 0;
  // A new cursor on the prepared result named CursorName (the caller owns
  // it): read-only when asked (or when the view is), and ordered by an
  // index when Indexed. It takes over one open of the view manager, which
  // its reset closes.
  virtual std::unique_ptr<TWYVCursor> OpenCursor(std::u16string_view CursorName, bool ReadOnly, bool Indexed) = 0;
  // Gives the cursor a new filter layer of its own.
  virtual void PushFilterLayer(TWYVCursor& Cursor) = 0;
};

class TWYVViewQueryFactory {
 public:
  virtual ~TWYVViewQueryFactory() = default;

  // The query of the view that Manager runs.
  virtual std::unique_ptr<TWYVViewQuery> CreateViewQueryManager(TWYVViewManager& Manager) = 0;
  // Resets the token tree of View's compiled definition.
  virtual void ResetViewDefinition(TWYVViewManager& Manager, TWYVView& View) = 0;
};

}  // namespace wyv
