// What a table or view manager asks of the session's evaluator to prepare
// and run its triggers. The local evaluator implements it; storage sees no
// more of the evaluator than this, so the trigger machinery can be driven
// and tested without one. "Manager's context" is Manager.Context(), lent to
// the evaluator as a copy (TWYVStorageEvaluator::PushContext) so that what
// a trigger changes in it (OperationType, the current exception, Aborted,
// RetryAfterException) stays in the copy.
#pragma once

#include <cstdint>

namespace wyv {

class EWYVException;
class TWYVRowValues;
class TWYVTrigger;
class TWYVVirtualTableManager;

// Row operations as the evaluation context's OperationType sees them.
inline constexpr int32_t WYV_ROW_OPERATION_INSERT = 0;
inline constexpr int32_t WYV_ROW_OPERATION_UPDATE = 1;
inline constexpr int32_t WYV_ROW_OPERATION_DELETE = 2;

class TWYVTriggerEvaluator {
 public:
  virtual ~TWYVTriggerEvaluator() = default;

  // With Manager's context pushed and no current row: prepares the WHEN
  // condition and the body of Trigger for evaluation (InitializeTrigger)
  // or resets both token trees (ResetTrigger).
  virtual void InitializeTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger) = 0;
  virtual void ResetTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger) = 0;
  // With Manager's context pushed (OperationType := Operation, the current
  // exception := Exception, null except for ERROR triggers; LoadingUpdates
  // from a base table) and the body's OLDROW and NEWROW bound to fresh
  // containers over OldRowValues and NewRowValues (either may be null):
  // evaluates the WHEN condition when there is one and runs the body when
  // it holds or when there is none. Retry and Aborted take the context's
  // RetryAfterException and Aborted. The token values and the context are
  // restored on every way out. Answers whether the body ran.
  virtual bool ExecuteTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger, int32_t Operation,
                              const EWYVException* Exception, TWYVRowValues* NewRowValues,
                              TWYVRowValues* OldRowValues, bool& Aborted, bool& Retry) = 0;
};

}  // namespace wyv
