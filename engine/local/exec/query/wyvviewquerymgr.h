// The query manager of a view (TWYVViewQueryManager) and the factory the
// session hands its views (TWYVViewQueries): storage's view manager owns one
// such manager for the view's defining query while the view is open and
// reaches it through storage's TWYVViewQuery (wyvviewquerymgr.h in
// engine/local/storage/services); cursors opened on the view show that
// query's result.
//
// A view whose query is a live result (one table, no grouping, no merge)
// gives cursors on the table under it, restricted by the view's conditions
// in a filter layer of their own; a view over a view stacks one such layer
// per view. Any other view fills a result table that carries the view's own
// indexes, and its cursors are read-only cursors on that table named after
// the view. Either way the cursor records the view among those it reads
// through (at most six, error 902 beyond), and its reset closes the view:
// a cursor takes over one open of each view it reads through.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/local/exec/cursor/wyvcursorquery.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/storage/services/wyvviewquerymgr.h"

namespace wyv {

class TWYVCursor;
class TWYVLocalExprEvaluator;
class TWYVView;
class TWYVViewManager;

class TWYVViewQueryManager : public TWYVQueryManager, public TWYVViewQuery, public TWYVCursorView {
 public:
  // Over Evaluator and the (compiled) view definition's tokens, in the view
  // manager's database.
  TWYVViewQueryManager(TWYVLocalExprEvaluator& Evaluator, TWYVViewManager& OwnerViewManager);
  ~TWYVViewQueryManager() override;

  TWYVViewManager& ViewManager() const noexcept { return FViewManager; }
  bool IsViewQuery() const override { return true; }
  // The view's indexes copied onto the new result table.
  void ResultTableCreated(TWYVBaseTable& NewResultTable) override;
  // Null without a result. A live result: the inherited cursor (on the
  // table, or on the view under this one); a result table: a read-only
  // cursor on it named after the view. Then this view is recorded among
  // those the cursor reads through (902 past six); a cursor that fails
  // there is freed before the error passes on.
  std::unique_ptr<TWYVLocalCursor> OpenResultCursor(std::u16string_view ResultCursorName, bool ReadOnlyCursor,
                                                    bool IndexedCursor) override;

  // ---- TWYVViewQuery -------------------------------------------------------------------
  void SetWantLiveResult(bool Value) override { TWYVQueryManager::SetWantLiveResult(Value); }
  void SetWantConstrained(bool Value) override { TWYVQueryManager::SetWantConstrained(Value); }
  // The query prepared and its result made (the live table opened, or the
  // empty result table created; its rows come with the first cursor).
  void PrepareResult() override;
  using TWYVQueryManager::PrepareResult;
  // The result let go of (the live table or result table closed, a result
  // table removed, the database closed) and the preparation forgotten: the
  // view's tokens are reset beside it, and a view opened again prepares
  // anew.
  void CloseResult() override;
  TWYVVirtualTableManager* ResultTableManager() override { return TWYVQueryManager::ResultTableManager(); }
  using TWYVQueryManager::ResultTableManager;
  // The query run for a result cursor (its rows produced when they must
  // be), the cursor named CursorName.
  std::unique_ptr<TWYVCursor> OpenCursor(std::u16string_view CursorName, bool ReadOnly, bool Indexed) override;
  void PushFilterLayer(TWYVCursor& Cursor) override;

  // ---- TWYVCursorView ------------------------------------------------------------------
  std::u16string ViewName() override;
  // The view manager closed (once for each cursor that read through it).
  void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) override;
  // This manager for a live result, else null.
  TWYVCursorQuery* LiveQuery() override;

 private:
  TWYVViewManager& FViewManager;
};

// The session's maker of view query managers (storage's factory).
class TWYVViewQueries : public TWYVViewQueryFactory {
 public:
  explicit TWYVViewQueries(TWYVLocalExprEvaluator& Evaluator) noexcept : FEvaluator(Evaluator) {}
  std::unique_ptr<TWYVViewQuery> CreateViewQueryManager(TWYVViewManager& Manager) override;
  // The values of the definition's tokens freed, in the view's database.
  void ResetViewDefinition(TWYVViewManager& Manager, TWYVView& View) override;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
};

}  // namespace wyv
