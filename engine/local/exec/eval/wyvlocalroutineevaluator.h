// TWYVLocalRoutineEvaluator: the session's local evaluator as the routine
// managers see it (storage's TWYVRoutineEvaluator). When a SQL routine's
// manager opens, the compiled definition's tokens get their value
// containers (routine calls, statements and queries inside the body are
// bound and prepared); when it closes they are freed. Both run under a
// copy of the routine manager's context.
#pragma once

#include "engine/local/storage/services/wyvroutineevaluator.h"

namespace wyv {

class TWYVLocalExprEvaluator;

class TWYVLocalRoutineEvaluator : public TWYVRoutineEvaluator {
 public:
  // Evaluator is the session's and outlives this object.
  explicit TWYVLocalRoutineEvaluator(TWYVLocalExprEvaluator& Evaluator) noexcept : FEvaluator(Evaluator) {}

  TWYVLocalExprEvaluator& Evaluator() const noexcept { return FEvaluator; }

  // The routine compiled when it is not yet, then its definition's tokens
  // initialised. A routine without a tree (no SQL services) raises 9999.
  void InitializeRoutine(TWYVRoutineManager& Manager, TWYVRoutine& Routine) override;
  // The definition's token values freed (nothing without a tree).
  void ResetRoutine(TWYVRoutineManager& Manager, TWYVRoutine& Routine) override;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
};

}  // namespace wyv
