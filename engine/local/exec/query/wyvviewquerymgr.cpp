// The query manager of a view and its factory (see wyvviewquerymgr.h).
#include "engine/local/exec/query/wyvviewquerymgr.h"

#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

namespace {

// Called from the constructor's initializer list, so a view without a definition, or with one that
// has no tokens, throws before any part of the query manager is built.
TWYVExprToken* DefinitionTokens(TWYVViewManager& Manager) {
  TWYVViewDefinition* definition = Manager.View().Definition();
  TWYVExprToken* tokens = definition != nullptr ? definition->Tokens() : nullptr;
  if (tokens == nullptr) throw EWYVGeneralException(u"The view's query is not compiled");
  return tokens;
}

}  // namespace

TWYVViewQueryManager::TWYVViewQueryManager(TWYVLocalExprEvaluator& Evaluator, TWYVViewManager& OwnerViewManager)
    : TWYVQueryManager(Evaluator, DefinitionTokens(OwnerViewManager)), FViewManager(OwnerViewManager) {
  // The view's query runs in the view's database whatever database the
  // session stands in.
  Context().SetDatabaseManager(OwnerViewManager.Context().CurrentDatabaseManager());
}

TWYVViewQueryManager::~TWYVViewQueryManager() = default;

void TWYVViewQueryManager::ResultTableCreated(TWYVBaseTable& NewResultTable) {
  FViewManager.View().CreateResultTableIndexes(NewResultTable);
}

std::unique_ptr<TWYVLocalCursor> TWYVViewQueryManager::OpenResultCursor(std::u16string_view ResultCursorName,
                                                                        bool ReadOnlyCursor, bool IndexedCursor) {
  // Without a result there is nothing to open a cursor on, and the caller has to cope with a null
  // cursor.
  if (TWYVQueryManager::ResultTableManager() == nullptr) return nullptr;
  // Only a live result honours the caller's name and read-only choice. For a result table both are
  // replaced: a writable cursor asked for as "c1" comes back read-only under the view's name. The
  // indexed choice is passed on either way.
  std::unique_ptr<TWYVLocalCursor> cursor =
      LiveResultKind() ? TWYVQueryManager::OpenResultCursor(ResultCursorName, ReadOnlyCursor, IndexedCursor)
                       : TWYVQueryManager::OpenResultCursor(ViewName(), /*ReadOnlyCursor=*/true, IndexedCursor);
  if (cursor != nullptr) cursor->AddViewManager(this);
  return cursor;
}

void TWYVViewQueryManager::PrepareResult() {
  Prepare();
  // An existing result is kept, so a second call makes nothing new. No cursor is generated at this
  // point.
  if (TWYVQueryManager::ResultTableManager() == nullptr) TWYVQueryManager::PrepareResult(/*GenerateCursor=*/false);
}

void TWYVViewQueryManager::CloseResult() {
  // The result is freed first; the members below are then put back by hand, so that the next
  // PrepareResult finds neither a result nor a finished preparation.
  FreeResult();
  FResultCreated = false;
  FPendingSourceRow = false;
  FLastMaxRows = -1;
  FPrepared = false;
  FReferencedTableManagers.clear();
  FReferencedCounters.clear();
}

std::unique_ptr<TWYVCursor> TWYVViewQueryManager::OpenCursor(std::u16string_view CursorName, bool ReadOnly,
                                                             bool Indexed) {
  TWYVQueryExecution run;
  run.GenerateCursor = true;
  run.ResultCursorName = CursorName;
  run.ReadOnlyCursor = ReadOnly;
  run.IndexedCursor = Indexed;
  std::unique_ptr<TWYVLocalCursor> cursor;
  bool foundChanges = false;
  // Execute hands the cursor back through its reference parameter. Its change flag is needed for
  // the call but not used here, and the cursor stays null when the run sets none.
  Execute(run, cursor, foundChanges);
  return cursor;
}

void TWYVViewQueryManager::PushFilterLayer(TWYVCursor& Cursor) {
  // A cursor of another class is left as it is, without an error.
  if (auto* local = dynamic_cast<TWYVLocalCursor*>(&Cursor)) local->PushFilterLayer();
}

std::u16string TWYVViewQueryManager::ViewName() { return FViewManager.View().GetName(); }

void TWYVViewQueryManager::Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) {
  // Goes to the view manager, which owns this object, and not directly to CloseResult.
  FViewManager.Close(ForceClose, CloseReferenced, UnlockAfterClose);
}

TWYVCursorQuery* TWYVViewQueryManager::LiveQuery() { return LiveResultKind() ? this : nullptr; }

// ---- The factory ----------------------------------------------------------------------------------

std::unique_ptr<TWYVViewQuery> TWYVViewQueries::CreateViewQueryManager(TWYVViewManager& Manager) {
  // Construction reads the definition's tokens, so this throws for a view that is not compiled.
  return std::make_unique<TWYVViewQueryManager>(FEvaluator, Manager);
}

void TWYVViewQueries::ResetViewDefinition(TWYVViewManager& Manager, TWYVView& View) {
  TWYVViewDefinition* definition = View.Definition();
  // Leaves before the context is pushed, so there is nothing to pop on this path.
  if (definition == nullptr || definition->Tokens() == nullptr) return;
  std::unique_ptr<TWYVEvaluatorContext> previous = FEvaluator.PushContext(Manager.Context());
  // Pops in its destructor, so the former context returns even when Reset throws. It refers to the
  // local previous, which is declared earlier and therefore destroyed later.
  struct TPop {
    TWYVLocalExprEvaluator& Evaluator;
    std::unique_ptr<TWYVEvaluatorContext>& Previous;
    ~TPop() { Evaluator.PopContext(std::move(Previous)); }
  } pop{FEvaluator, previous};
  FEvaluator.Reset(definition->Tokens());
}

}  // namespace wyv
