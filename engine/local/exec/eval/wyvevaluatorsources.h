// What the local evaluator's predicates ask of the values that the query
// layer binds to tokens (through TWYVLocalValueFactory): a subquery's value
// and a table reference's value. Each is a small mix-in beside the value
// class, so that the evaluator can reach it from the token's value without
// knowing the class; tests put fakes behind them. (Declared statements and
// cursors are TWYVStatementValue, wyvstatementvalue.h.)
#pragma once

#include <cstdint>

namespace wyv {

class TWYVCursor;
class TWYVValues;

// A subquery's value (ttQUERY).
class TWYVSubqueryValueSource {
 public:
  virtual ~TWYVSubqueryValueSource() = default;
  // Runs the subquery; its failures pass on unchanged.
  virtual void ExecuteSubquery() = 0;
  // The result cursor of the last run, nil when there is none.
  virtual TWYVCursor* SubqueryResultCursor() = 0;
  // The values of the mapped cursor columns (those of the non-hidden select
  // items), built on first use and kept: IN copies its left operand into
  // them before LocateSubqueryValues.
  virtual TWYVValues& MapSubQueryColumns() = 0;
  // Whether the result cursor holds a row whose mapped columns equal the
  // mapped values (Locate with the case rule and partial length given).
  virtual bool LocateSubqueryValues(bool CaseInsensitive, int32_t PartialLength) = 0;
};

// A table reference's value (ttTABLEREF).
class TWYVTableReferenceSource {
 public:
  virtual ~TWYVTableReferenceSource() = default;
  // Opens the reference's cursor; its failures pass on unchanged.
  virtual void OpenTableReference() = 0;
};

// The casts of tokens' values to the sources above that this thread has
// made so far (the evaluator keeps the answers for the values it met last,
// so a subquery evaluated for every row is cast once): a test's view of
// the work done.
int64_t EvaluatorSourceCastsMade() noexcept;

}  // namespace wyv
