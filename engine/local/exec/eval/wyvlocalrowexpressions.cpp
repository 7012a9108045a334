// Default, generated, computed and CHECK expressions of row changes on the
// session's local evaluator (see wyvlocalrowexpressions.h).
#include "engine/local/exec/eval/wyvlocalrowexpressions.h"

#include <memory>
#include <string>
#include <utility>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// The compiled tree of Expr (compiled here when it is not yet); What names
// the expression in the error raised when there is none.
TWYVExprToken& RowExpressionTree(TWYVCompiledExpr* Expr, std::u16string_view What) {
  // Compiling may still leave no tokens, so the tree is tested afterwards. A null Expr ends in the
  // same exception as an expression that gave no tree.
  if (Expr != nullptr && !Expr->Compiled()) Expr->Compile();
  TWYVExprToken* root = Expr != nullptr ? Expr->Tokens() : nullptr;
  if (root == nullptr) throw EWYVGeneralException(std::u16string(What) + u" has no expression tree to evaluate");
  return *root;
}

// Evaluates Root with a copy of Manager's context whose current row is
// RowValues; the evaluator's previous context comes back on every way out.
TWYVValue* EvaluateOverRow(TWYVLocalExprEvaluator& Evaluator, TWYVTableManager& Manager, TWYVRowValues& RowValues,
                           TWYVExprToken& Root) {
  // A local copy lets the row and table be replaced below without changing the manager's own
  // context.
  TWYVEvaluatorContext context;
  context.Assign(Manager.Context());
  // Unqualified column references (ttCOLUMNREF) look at this field first, so they read the row
  // being changed, not the table's active row.
  context.CurrentRowValues = &RowValues;
  context.CurrentTable = Manager.VirtualTable();
  // The members are initialised in order, so the push happens while the guard is being built. Its
  // destructor then pops even when Evaluate raises.
  struct TPushed {
    TWYVLocalExprEvaluator& Evaluator;
    std::unique_ptr<TWYVEvaluatorContext> Previous;
    ~TPushed() { Evaluator.PopContext(std::move(Previous)); }
  } pushed{Evaluator, Evaluator.PushContext(context)};
  Evaluator.Evaluate(&Root);
  // The result still belongs to the token and the next evaluation of the same tree may overwrite
  // it, so callers copy or read it at once.
  return Root.Value();
}

// A missing result and a NULL result are treated alike, so Target never keeps its earlier value.
void AssignResult(TWYVValue* Result, TWYVValue& Target) {
  if (Result == nullptr || Result->Null())
    Target.SetNull(true);
  else
    Target.Assign(*Result);
}

}  // namespace

void TWYVLocalRowExpressionEvaluator::EvaluateDefault(TWYVTableManager& Manager, TWYVColumn& Column,
                                                      TWYVRowValues& RowValues, TWYVValue& Target) {
  // The tree is fetched before anything is evaluated, so a default without a tree raises with
  // Target unchanged.
  TWYVExprToken& root = RowExpressionTree(Column.DefaultExpr(), u"The default of column " + Column.GetName());
  AssignResult(EvaluateOverRow(FEvaluator, Manager, RowValues, root), Target);
}

void TWYVLocalRowExpressionEvaluator::EvaluateGenerated(TWYVTableManager& Manager, TWYVColumn& Column,
                                                        TWYVRowValues& RowValues, TWYVValue& Target) {
  TWYVExprToken& root = RowExpressionTree(Column.GenerateExpr(), u"The generated column " + Column.GetName());
  AssignResult(EvaluateOverRow(FEvaluator, Manager, RowValues, root), Target);
}

void TWYVLocalRowExpressionEvaluator::EvaluateComputed(TWYVTableManager& Manager, TWYVColumn& Column,
                                                       TWYVRowValues& RowValues, TWYVValue& Target) {
  TWYVExprToken& root = RowExpressionTree(Column.ComputeExpr(), u"The computed column " + Column.GetName());
  AssignResult(EvaluateOverRow(FEvaluator, Manager, RowValues, root), Target);
}

int32_t TWYVLocalRowExpressionEvaluator::EvaluateCheck(TWYVTableManager& Manager, TWYVConstraint& Constraint,
                                                       TWYVRowValues& RowValues) {
  TWYVExprToken& root = RowExpressionTree(Constraint.CheckExpr(), u"The constraint " + Constraint.GetName());
  TWYVValue* result = EvaluateOverRow(FEvaluator, Manager, RowValues, root);
  // Unknown is kept apart from false so that the caller can decide what a NULL verdict means. For
  // CHECK (a > 5), a = 7 gives 1, a = 3 gives 0 and a = NULL gives -1.
  if (result == nullptr || result->Null()) return -1;
  return result->AsBoolean() ? 1 : 0;
}

}  // namespace wyv
