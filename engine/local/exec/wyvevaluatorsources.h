// What the local evaluator's functions and predicates ask of the values
// that the query and statement layer binds to tokens (through
// TWYVLocalValueFactory): a subquery's value, a table reference's value and
// a declared cursor's or statement's value. Each is a small mix-in beside
// the value class, so that the evaluator can reach it from the token's
// value without knowing the class; tests put fakes behind them.
#pragma once

#include <cstdint>

namespace wyv {

class TWYVCursor;
class TWYVStatementManager;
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

// A declared cursor's or statement's value (ttSTATEMENT), as the cursor
// and statement functions read it.
class TWYVStatementFunctionSource {
 public:
  virtual ~TWYVStatementFunctionSource() = default;
  // The open result cursor, nil while the cursor is closed.
  virtual TWYVCursor* StatementResultCursor() = 0;
  // Whether the statement is prepared.
  virtual bool StatementPrepared() = 0;
  // The prepared statement, nil while it is not prepared.
  virtual TWYVStatementManager* PreparedStatementManager() = 0;

  // Error 1000 of a function applied to a closed cursor: the cursor's name,
  // the function's line and column, the detail.
  static constexpr char16_t SCursorAtError[] = u"An error occurred with the cursor %s at line %s and column %s (%s)";
  static constexpr char16_t SClosedCursorDetail[] = u"An attempt was made to access a closed cursor";
  // Error 900 (the statement error) of a function applied to a statement
  // that is not prepared.
  static constexpr char16_t SUnpreparedDetail[] = u"An attempt was made to execute the unprepared statement %s";
};

}  // namespace wyv
