// What a routine manager asks of the session's evaluator for a routine
// written in SQL. The local evaluator implements it; storage sees no more of
// it than this.
#pragma once

namespace wyv {

class TWYVRoutine;
class TWYVRoutineManager;

class TWYVRoutineEvaluator {
 public:
  virtual ~TWYVRoutineEvaluator() = default;

  // With Manager's context pushed: prepares the compiled body's tokens for
  // evaluation (InitializeRoutine) or resets them (ResetRoutine).
  virtual void InitializeRoutine(TWYVRoutineManager& Manager, TWYVRoutine& Routine) = 0;
  virtual void ResetRoutine(TWYVRoutineManager& Manager, TWYVRoutine& Routine) = 0;
};

}  // namespace wyv
