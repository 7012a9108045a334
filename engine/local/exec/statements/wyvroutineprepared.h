// What procedural code asks of the prepared statements and procedures of a
// local database beyond the abstract managers (TWYVStatementManager,
// TWYVProcedureManager): the values of statements and routine calls in
// this library reach the local managers, which live in the managers layer
// above, only through these two classes. The local statement and procedure
// managers (engine/local/managers/statements/) implement them; a manager
// answered by PrepareStatement or PrepareProcedure of a local database can
// be cross-cast to them.
#pragma once

#include <string_view>

namespace wyv {

class TWYVExprToken;
class TWYVValue;

// A prepared statement run from a routine.
class TWYVRoutineStatement {
 public:
  virtual ~TWYVRoutineStatement() = default;
  // The name of a query's result cursor (the routine's cursor name).
  virtual void SetResultCursorName(std::u16string_view Value) = 0;
};

// A prepared procedure or function called from a routine.
class TWYVRoutineProcedure {
 public:
  virtual ~TWYVRoutineProcedure() = default;
  // No progress and no execution report while it runs.
  virtual void SetInRoutine(bool Value) = 0;
  // Its WITH RETURN cursor is freed rather than handed to the caller.
  virtual void SetFreeReturnCursorStatement(bool Value) = 0;
  virtual void SetResultCursorName(std::u16string_view Value) = 0;
  // The value of the RETURNS token (also the last parameter); null without
  // one.
  virtual TWYVValue* GetResultValue() const = 0;
  // Around a call whose arguments are CallToken's: each level of a
  // recursive call keeps its own parameter values (see the local
  // procedure manager).
  virtual void PushCallParams(TWYVExprToken& CallToken) = 0;
  virtual void PopCallParams(TWYVExprToken& CallToken) = 0;
  // The parameter list again from the parameter tokens' current values.
  virtual void RefreshParams() = 0;
};

}  // namespace wyv
