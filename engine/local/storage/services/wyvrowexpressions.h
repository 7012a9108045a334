// What a table manager asks of the session's evaluator to compute the
// default, generated and computed values of a row and to test its CHECK
// constraints.
// The local evaluator implements it (its expressions live in a higher
// layer); the row changes see no more of the evaluator than this.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVColumn;
class TWYVConstraint;
class TWYVRowValues;
class TWYVTableManager;
class TWYVValue;

class TWYVRowExpressionEvaluator {
 public:
  virtual ~TWYVRowExpressionEvaluator() = default;
  // With Manager's context and RowValues as the current row: Target (the
  // column's value in RowValues) takes the result of Column's default or
  // generate expression.
  virtual void EvaluateDefault(TWYVTableManager& Manager, TWYVColumn& Column, TWYVRowValues& RowValues,
                               TWYVValue& Target) = 0;
  virtual void EvaluateGenerated(TWYVTableManager& Manager, TWYVColumn& Column, TWYVRowValues& RowValues,
                                 TWYVValue& Target) = 0;
  // With Manager's context and RowValues as the current row: Target (a
  // value of Column's type that the caller owns, never a value of
  // RowValues) takes the result of Column's compute expression. The table
  // manager asks for it wherever it needs a computed column's value of a
  // row: the keys of an index on the column, and rows-file values read.
  virtual void EvaluateComputed(TWYVTableManager& Manager, TWYVColumn& Column, TWYVRowValues& RowValues,
                                TWYVValue& Target) = 0;
  // The CHECK expression of Constraint over RowValues: 1 true, 0 false,
  // -1 NULL.
  virtual int32_t EvaluateCheck(TWYVTableManager& Manager, TWYVConstraint& Constraint, TWYVRowValues& RowValues) = 0;
};

}  // namespace wyv
