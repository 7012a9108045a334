// Preparing and running triggers on the session's local evaluator (see
// wyvlocaltriggerevaluator.h).
#include "engine/local/exec/eval/wyvlocaltriggerevaluator.h"

#include <memory>

#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/eval/wyvrowreferencevalues.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// The condition's tree, nil when the trigger has no WHEN text.
TWYVExprToken* ConditionTree(TWYVTrigger& Trigger) {
  TWYVTriggerText* condition = Trigger.ConditionExpr();
  return condition->Expression().empty() ? nullptr : condition->Tokens();
}

// The manager's context lent to the evaluator for one piece of work and
// taken back on every way out.
class TContextLoan {
 public:
  TContextLoan(TWYVLocalExprEvaluator& Evaluator, TWYVVirtualTableManager& Manager)
      : FEvaluator(Evaluator), FPrevious(Evaluator.PushContext(Manager.Context())) {}
  ~TContextLoan() { FEvaluator.PopContext(std::move(FPrevious)); }
  TContextLoan(const TContextLoan&) = delete;
  TContextLoan& operator=(const TContextLoan&) = delete;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
  std::unique_ptr<TWYVEvaluatorContext> FPrevious;
};

// The row variables bound for one run: each saved on the value stack and
// given a fresh container over its rows; given back in reverse order.
class TRowBindings {
 public:
  explicit TRowBindings(TWYVLocalExprEvaluator& Evaluator) noexcept : FEvaluator(Evaluator) {}
  ~TRowBindings() {
    for (int32_t i = FCount - 1; i >= 0; --i) FEvaluator.PopTokenValue(*FTokens[i]);
  }
  TRowBindings(const TRowBindings&) = delete;
  TRowBindings& operator=(const TRowBindings&) = delete;

  void Bind(TWYVExprToken* Token, TWYVRowValues* Rows) {
    if (Token == nullptr) return;
    FEvaluator.PushTokenValue(*Token);
    FTokens[FCount++] = Token;
    FEvaluator.BindTokenValue(*Token);
    auto* row = dynamic_cast<TWYVRowVariableValue*>(Token->Value());
    if (row == nullptr) RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"a trigger row of another kind"});
    row->SetRowValues(Rows);
  }

 private:
  static constexpr int32_t MaxTokens = 4;
  TWYVLocalExprEvaluator& FEvaluator;
  TWYVExprToken* FTokens[MaxTokens] = {};
  int32_t FCount = 0;
};

}  // namespace

void TWYVLocalTriggerEvaluator::InitializeTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger) {
  Trigger.Compile();
  TContextLoan loan(FEvaluator, Manager);
  FEvaluator.Context()->CurrentRowValues = nullptr;
  if (TWYVExprToken* condition = ConditionTree(Trigger)) FEvaluator.Initialize(condition);
  FEvaluator.Initialize(Trigger.Definition()->Tokens());
}

void TWYVLocalTriggerEvaluator::ResetTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger) {
  TContextLoan loan(FEvaluator, Manager);
  TWYVTriggerText* condition = Trigger.ConditionExpr();
  FEvaluator.Reset(condition->Tokens());
  FEvaluator.Reset(condition->RowVariable(WYV_TRIGGER_OLD_ROW));
  FEvaluator.Reset(condition->RowVariable(WYV_TRIGGER_NEW_ROW));
  FEvaluator.Reset(Trigger.Definition()->Tokens());
}

bool TWYVLocalTriggerEvaluator::ExecuteTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger,
                                               int32_t Operation, const EWYVException* Exception,
                                               TWYVRowValues* NewRowValues, TWYVRowValues* OldRowValues,
                                               bool& Aborted, bool& Retry) {
  Aborted = false;
  Retry = false;
  TWYVTriggerText* body = Trigger.Definition();
  TWYVTriggerText* when = Trigger.ConditionExpr();
  const bool hasCondition = !when->Expression().empty();
  // A text changed since the table prepared it is compiled again here,
  // so that a new condition is never skipped.
  if (!body->Compiled() || (hasCondition && !when->Compiled())) InitializeTrigger(Manager, Trigger);
  TWYVExprToken* routine = body->Tokens();
  TWYVExprToken* condition = hasCondition ? when->Tokens() : nullptr;
  if (routine == nullptr || (hasCondition && condition == nullptr))
    RaiseError(WYV_ERR_FOREIGN, SInvalidExpressionTree, {u"a trigger without its compiled body or condition"});

  TContextLoan loan(FEvaluator, Manager);
  // Declared after the loan: the rows are given back first, then the
  // context; the flags are read while the trigger's context is current.
  struct TReadFlags {
    TWYVLocalExprEvaluator& Evaluator;
    bool& Aborted;
    bool& Retry;
    ~TReadFlags() {
      if (TWYVEvaluatorContext* context = Evaluator.Context()) {
        Aborted = context->Aborted;
        Retry = context->RetryAfterException;
      }
    }
  } readFlags{FEvaluator, Aborted, Retry};
  TWYVEvaluatorContext& context = *FEvaluator.Context();
  context.LoadingUpdates = Manager.GetLoadingUpdates();
  context.OperationType = static_cast<TWYVTableOperation>(Operation);
  context.SetCurException(Exception != nullptr ? std::make_shared<const EWYVException>(*Exception) : nullptr);
  context.Aborted = false;
  context.RetryAfterException = false;

  TRowBindings rows(FEvaluator);
  rows.Bind(body->RowVariable(WYV_TRIGGER_OLD_ROW), OldRowValues);
  rows.Bind(body->RowVariable(WYV_TRIGGER_NEW_ROW), NewRowValues);
  if (condition != nullptr) {
    rows.Bind(when->RowVariable(WYV_TRIGGER_OLD_ROW), OldRowValues);
    rows.Bind(when->RowVariable(WYV_TRIGGER_NEW_ROW), NewRowValues);
    FEvaluator.Evaluate(condition);
    TWYVValue* holds = condition->Value();
    if (holds == nullptr || holds->Null() || !holds->AsBoolean()) return false;
  }
  FEvaluator.ExecuteRoutine(*routine);
  return true;
}

}  // namespace wyv
