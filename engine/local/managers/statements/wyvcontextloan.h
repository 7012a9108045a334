// What the statement and procedure managers share: the evaluation context
// they own (bound to their database, its progress, status and log events
// forwarded to the session) and the loan of that context to the session's
// evaluator for one piece of work.
#pragma once

#include <memory>

#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv {

class TWYVDatabaseManager;
class TWYVLocalSessionManager;

// A context bound to Database whose OnProgress, OnStatusMessage and
// OnLogMessage go to Session's SetProgress, StatusMessage and LogMessage.
std::unique_ptr<TWYVEvaluatorContext> MakeSessionContext(TWYVLocalSessionManager& Session,
                                                          TWYVDatabaseManager& Database);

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
