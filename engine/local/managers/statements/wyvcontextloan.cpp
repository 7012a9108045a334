// The statement, procedure and script managers' shared steps (see wyvcontextloan.h).
#include "engine/local/managers/statements/wyvcontextloan.h"

#include <string_view>

#include "engine/foundation/wyverror.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

// Supplies the evaluator and the evaluation context that a manager needs to run work in a session.
// The evaluator is looked up on every call and its absence raised here, so callers can use the
// reference unchecked; the context goes to the caller, who owns it.
TWYVLocalExprEvaluator& SessionEvaluator(TWYVLocalSessionManager& Session) {
  TWYVLocalExprEvaluator* evaluator = Session.Evaluator();
  if (evaluator == nullptr) throw EWYVGeneralException(u"The session has no evaluator");
  return *evaluator;
}

std::unique_ptr<TWYVEvaluatorContext> MakeSessionContext(TWYVLocalSessionManager& Session,
                                                          TWYVDatabaseManager* Database) {
  auto context = std::make_unique<TWYVEvaluatorContext>();
  context->SetDatabaseManager(Database);
  // The callbacks hold this plain pointer, so the session must outlive the context.
  TWYVLocalSessionManager* session = &Session;
  context->OnProgress = [session](int32_t PercentDone, bool& Continue) {
    Continue = session->SessionSetProgress(PercentDone);
  };
  context->OnStatusMessage = [session](std::u16string_view Text, bool UserStatus) {
    session->SessionStatusMessage(Text, UserStatus);
  };
  context->OnLogMessage = [session](std::u16string_view Text) { session->SessionLogMessage(Text); };
  return context;
}

}  // namespace wyv
