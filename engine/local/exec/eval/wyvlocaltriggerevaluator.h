// TWYVLocalTriggerEvaluator: the session's local evaluator as the table and
// view managers see it when they prepare and fire triggers (storage's
// TWYVTriggerEvaluator). It runs the trigger's compiled WHEN condition and
// body on the session's TWYVLocalExprEvaluator under a copy of the
// manager's context, with OLDROW and NEWROW bound to the rows of the
// operation.
//
// A condition compiled on its own holds row variables of its own, apart
// from the body's; both pairs are bound for a run. Every row variable gets a
// fresh container for the run (the previous one saved on the evaluator's
// value stack), so a trigger body that changes its own table and so fires
// the same trigger again leaves the outer run's rows as they were.
#pragma once

#include <cstdint>

#include "engine/local/storage/services/wyvtriggerevaluator.h"

namespace wyv {

class TWYVExprToken;
class TWYVLocalExprEvaluator;

class TWYVLocalTriggerEvaluator : public TWYVTriggerEvaluator {
 public:
  // Evaluator is the session's and outlives this object.
  explicit TWYVLocalTriggerEvaluator(TWYVLocalExprEvaluator& Evaluator) noexcept : FEvaluator(Evaluator) {}

  TWYVLocalExprEvaluator& Evaluator() const noexcept { return FEvaluator; }

  // Compiles the trigger when it is not yet (a no-op after the table's own
  // compile), then, with Manager's context pushed, prepares the condition
  // (when it has text) and the body.
  void InitializeTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger) override;
  // With Manager's context pushed: frees the values of both trees and of
  // the condition's own row variables.
  void ResetTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger) override;
  // The contract of TWYVTriggerEvaluator. The context copy takes
  // OperationType := Operation, a copy of Exception as the current
  // exception (none when nil) and LoadingUpdates := Manager's
  // GetLoadingUpdates. A NULL condition does not hold. A trigger whose
  // body or condition is not compiled (changed since it was prepared) is
  // prepared first; one that still has no tree (no SQL services) raises
  // 9999 rather than run without its condition or do nothing.
  bool ExecuteTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger, int32_t Operation,
                      const EWYVException* Exception, TWYVRowValues* NewRowValues, TWYVRowValues* OldRowValues,
                      bool& Aborted, bool& Retry) override;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
};

}  // namespace wyv
