// Preparing and releasing SQL routine bodies on the session's local
// evaluator (see wyvlocalroutineevaluator.h).
#include "engine/local/exec/eval/wyvlocalroutineevaluator.h"

#include <memory>

#include "engine/catalog/schema/wyvroutine.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/schema/wyvroutinemgr.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// The routine manager's context lent to the evaluator for one step.
class TRoutineContextLoan {
 public:
  // PushContext hands back the context that was current before, and FPrevious owns it until the
  // destructor returns it.
  TRoutineContextLoan(TWYVLocalExprEvaluator& Evaluator, TWYVRoutineManager& Manager)
      : FEvaluator(Evaluator), FPrevious(Evaluator.PushContext(Manager.Context())) {}
  // Runs also when Initialize or Reset raises, so the evaluator is never left on the routine
  // manager's context.
  ~TRoutineContextLoan() { FEvaluator.PopContext(std::move(FPrevious)); }
  TRoutineContextLoan(const TRoutineContextLoan&) = delete;
  TRoutineContextLoan& operator=(const TRoutineContextLoan&) = delete;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TWYVEvaluatorContext> FPrevious;
};

// A missing definition and a definition without tokens both come out as null, which
// InitializeRoutine treats as an error and ResetRoutine as nothing to free.
TWYVExprToken* DefinitionTree(TWYVRoutine& Routine) {
  TWYVUserRoutine* definition = Routine.Definition();
  return definition != nullptr ? definition->Tokens() : nullptr;
}

}  // namespace

void TWYVLocalRoutineEvaluator::InitializeRoutine(TWYVRoutineManager& Manager, TWYVRoutine& Routine) {
  // Must come before the tree is read, since an uncompiled routine may have no tokens yet.
  Routine.Compile();
  TWYVExprToken* tree = DefinitionTree(Routine);
  if (tree == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"a routine without its body"});
  // Taken only after the tree check, so the error above leaves the evaluator's context untouched.
  TRoutineContextLoan loan(FEvaluator, Manager);
  FEvaluator.Initialize(tree);
}

void TWYVLocalRoutineEvaluator::ResetRoutine(TWYVRoutineManager& Manager, TWYVRoutine& Routine) {
  // No compile here: a tree is not built just to be freed.
  TWYVExprToken* tree = DefinitionTree(Routine);
  if (tree == nullptr) return;
  TRoutineContextLoan loan(FEvaluator, Manager);
  FEvaluator.Reset(tree);
}

}  // namespace wyv
