// The execution manager's state and plan text (the plan's layouts are in
// wyvplantext.cpp).
#include "engine/local/exec/query/wyvexecmgr.h"

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/query/wyvcursorvalue.h"
#include "engine/local/exec/query/wyvquerydatabase.h"

namespace wyv {

// Makes the executor's context the evaluator's current one for the scope's lifetime. The context
// it displaced is held in FPrevious, so nested scopes must end in reverse order.
TWYVExecutionContextScope::TWYVExecutionContextScope(TWYVExecutionManager& Executor)
    : FEvaluator(Executor.Evaluator()), FPrevious(FEvaluator.PushContext(Executor.Context())) {}

TWYVExecutionContextScope::~TWYVExecutionContextScope() { FEvaluator.PopContext(std::move(FPrevious)); }

TWYVExecutionManager::TWYVExecutionManager(TWYVLocalExprEvaluator& EvaluatorToUse, TWYVExprToken* TokensToUse)
    : FEvaluator(EvaluatorToUse), FContext(std::make_unique<TWYVEvaluatorContext>()), FTokens(TokensToUse) {
  // A new context starts in the database that is current where the executor is made; without a
  // current context its database manager stays unset.
  if (TWYVEvaluatorContext* current = FEvaluator.Context())
    FContext->SetDatabaseManager(current->CurrentDatabaseManager());
}

TWYVExecutionManager::~TWYVExecutionManager() = default;

TWYVQueryDatabase* TWYVExecutionManager::QueryDatabaseOf(TWYVDatabaseManager* Manager) const {
  // One answer is remembered, for the last manager asked about, a null answer included; asking for
  // A, B, then A looks up three times.
  if (Manager != FQueryDatabaseManager) {
    FQueryDatabase = wyv::QueryDatabaseOf(FEvaluator, Manager);
    FQueryDatabaseManager = Manager;
  }
  return FQueryDatabase;
}

TWYVQueryDatabase* TWYVExecutionManager::Database() const {
  return QueryDatabaseOf(FContext->CurrentDatabaseManager());
}

TWYVCatalog* TWYVExecutionManager::Catalog() const {
  TWYVQueryDatabase* database = Database();
  return database != nullptr ? database->GetStatementCatalog() : nullptr;
}

TWYVSessionManager* TWYVExecutionManager::Session() const {
  TWYVQueryDatabase* database = Database();
  return database != nullptr ? database->QuerySessionManager() : nullptr;
}

void TWYVExecutionManager::AddPlanText(std::u16string_view Text, bool Wrap) {
  if (FExecutionPlanBuilder.Capacity() == 0) FExecutionPlanBuilder.SetCapacity(PlanCapacity);
  // The break goes before each text but the first, so "A" then "B" gives "A\r\nB" with no trailing
  // break.
  if (FExecutionPlanBuilder.Length() > 0) FExecutionPlanBuilder.Append(u"\r\n");
  if (Wrap)
    FExecutionPlanBuilder.Append(WrapText(Text, u"\r\n", u" ,", /*Force=*/false, PlanLineLength));
  else
    FExecutionPlanBuilder.Append(Text);
}

void TWYVExecutionManager::ClearPlan() { FExecutionPlanBuilder.SetLength(0); }

void TWYVExecutionManager::Execute() {
  // Both results are reset before binding, so an error in BindParameters cannot leave the previous
  // run's figures standing.
  FAffectedRowCount = 0;
  FElapsedTime = 0;
  BindParameters();
}

// Replaces the whole plan, unwrapped; a later AddPlanText continues on a new line unless Text was
// empty.
void TWYVExecutionManager::SetPlanText(std::u16string_view Text) {
  FExecutionPlanBuilder.SetLength(0);
  FExecutionPlanBuilder.Append(Text);
}

}  // namespace wyv
