// TWYVLocalRowExpressionEvaluator: the session's local evaluator as a table
// manager sees it when a row change needs a column's default, generated or
// computed value or a CHECK constraint's verdict (storage's
// TWYVRowExpressionEvaluator). Each evaluation runs the column's or the
// constraint's compiled tree on the session's TWYVLocalExprEvaluator under
// a copy of the manager's context whose current row is the row being
// changed and whose current table is the manager's; the evaluator's own
// context is given back on every way out. An expression is compiled on
// first use; one that gives no tree (no SQL services) raises rather than
// let the row through with a wrong value or an unchecked constraint.
#pragma once

#include <cstdint>

#include "engine/local/storage/services/wyvrowexpressions.h"

namespace wyv {

class TWYVLocalExprEvaluator;

class TWYVLocalRowExpressionEvaluator : public TWYVRowExpressionEvaluator {
 public:
  // Evaluator is the session's and outlives this object.
  explicit TWYVLocalRowExpressionEvaluator(TWYVLocalExprEvaluator& Evaluator) noexcept : FEvaluator(Evaluator) {}

  // Target takes the expression's result converted to the column's type
  // (NULL for a NULL result).
  void EvaluateDefault(TWYVTableManager& Manager, TWYVColumn& Column, TWYVRowValues& RowValues,
                       TWYVValue& Target) override;
  void EvaluateGenerated(TWYVTableManager& Manager, TWYVColumn& Column, TWYVRowValues& RowValues,
                         TWYVValue& Target) override;
  void EvaluateComputed(TWYVTableManager& Manager, TWYVColumn& Column, TWYVRowValues& RowValues,
                        TWYVValue& Target) override;
  // 1 true, 0 false, -1 NULL.
  int32_t EvaluateCheck(TWYVTableManager& Manager, TWYVConstraint& Constraint, TWYVRowValues& RowValues) override;

 private:
  TWYVLocalExprEvaluator& FEvaluator;
};

}  // namespace wyv
