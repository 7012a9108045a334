// What the statement, procedure and script managers share: their entries
// in the session's and the database's handle tables, the evaluation context
// they own (bound to their database, its progress, status and log events
// forwarded to the session) and the loan of that context to the session's
// evaluator for one piece of work.
#pragma once

#include <memory>
#include <string_view>

#include "engine/foundation/threads/wyvhandles.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVDatabaseManager;
class TWYVLocalSessionManager;

// Enters Object in the session's table and under the same handle in the
// database's, then runs Init (the rest of the object's construction); when
// Init fails, both entries go again and the failure passes on. A table
// that cannot hold the object (the session's full, or a handle beyond the
// database's) refuses it with 405 naming Noun, before it is kept.
template <class TInit>
void RegisterPreparedManager(TWYVHandleObjects& SessionTable, TWYVHandleObjects& DatabaseTable,
                             TWYVHandleObject* Object, std::u16string_view Noun, TInit&& Init) {
  CheckHandleRoom(SessionTable, Noun);
  SessionTable.AddObject(Object, false);
  try {
    CheckHandleRoom(DatabaseTable, Noun, Object->Handle());
    DatabaseTable.SetObject(Object);
    Init();
  } catch (...) {
    DatabaseTable.ClearObject(Object);
    SessionTable.RemoveObject(Object, false);
    throw;
  }
}

// The session's evaluator; a session without one is a programming error.
TWYVLocalExprEvaluator& SessionEvaluator(TWYVLocalSessionManager& Session);

// A context bound to Database (none: no database) whose OnProgress, OnStatusMessage and
// OnLogMessage go to Session's SetProgress, StatusMessage and LogMessage.
std::unique_ptr<TWYVEvaluatorContext> MakeSessionContext(TWYVLocalSessionManager& Session,
                                                          TWYVDatabaseManager* Database);

// A copy of Context is the evaluator's current context for the scope; the
// previous one is current again on every way out.
class TWYVContextLoan {
 public:
  TWYVContextLoan(TWYVLocalExprEvaluator& Evaluator, const TWYVEvaluatorContext& Context)
      : FEvaluator(Evaluator), FPrevious(Evaluator.PushContext(Context)) {}
  ~TWYVContextLoan() { FEvaluator.PopContext(std::move(FPrevious)); }
  TWYVContextLoan(const TWYVContextLoan&) = delete;
  TWYVContextLoan& operator=(const TWYVContextLoan&) = delete;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TWYVEvaluatorContext> FPrevious;
};

}  // namespace wyv
