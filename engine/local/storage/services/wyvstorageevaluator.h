// TWYVStorageEvaluator: what the storage engine's managers ask of the
// session's evaluator (which lives in a higher layer and implements this):
// lend it their context for a piece of work, prepare, evaluate and reset
// trees, save and restore the value of a declared name, and run a routine,
// trigger or job body.
#pragma once

#include <memory>

namespace wyv {

class TWYVEvaluatorContext;
class TWYVExprToken;

class TWYVStorageEvaluator {
 public:
  virtual ~TWYVStorageEvaluator() = default;

  // Installs a copy of Context as the current context and answers the one
  // current before (nil when none was); hand it to PopContext on every way
  // out of the work.
  virtual std::unique_ptr<TWYVEvaluatorContext> PushContext(const TWYVEvaluatorContext& Context) = 0;
  // Frees the current context and makes Previous current again.
  virtual void PopContext(std::unique_ptr<TWYVEvaluatorContext> Previous) = 0;
  // The context installed now, or nil.
  virtual TWYVEvaluatorContext* Context() const noexcept = 0;
  // Prepares every token of the tree (nil is ignored).
  virtual void Initialize(TWYVExprToken* Token) = 0;
  // Computes the tree; the result is the root's Value (nil is ignored).
  virtual void Evaluate(TWYVExprToken* Token) = 0;
  // Frees every token's value (nil is ignored).
  virtual void Reset(TWYVExprToken* Token) = 0;
  // Saves the token's value on the value stack; the next evaluation binds a
  // fresh one.
  virtual void PushTokenValue(TWYVExprToken& Token) = 0;
  // Frees the token's value and gives it back the last saved one.
  virtual void PopTokenValue(TWYVExprToken& Token) = 0;
  // Gives a token without a value the value object of its kind.
  virtual void BindTokenValue(TWYVExprToken& Token) = 0;
  // Runs the body of a routine, trigger, job or script token.
  virtual void ExecuteRoutine(TWYVExprToken& Token) = 0;
};

}  // namespace wyv
