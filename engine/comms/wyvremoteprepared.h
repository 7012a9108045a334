// A prepared SQL statement, a prepared procedure call and a prepared script
// of a remote database: each holds the handle of the prepared object in the
// server session (the reply to 250, 260 or 360, made by
// TWYVRemoteDatabaseManager::PrepareStatement and its siblings) and turns
// execution, debugging and freeing into requests through the session.
//
// Life: two-phase like every prepared manager (construct, then Init, which
// makes the parameter list in the character set of the session's
// settings). The constructor enters the manager in its database manager's
// statement, procedure or script table; the destructor leaves that table
// first, then sends the free request (252, 262, 362) under the session lock
// and swallows every failure, a failed reconnect included (nothing is sent
// once the session is closed: the server frees the objects of a session
// with it). The database manager's Close frees the managers still in its
// tables.
//
// Requests, in the order their bodies are written (Int32 handle first; the
// flags are Booleans; the parameters are the parameter list's stream form):
//
// | request | body                                                                  | reply                                                        |
// |---------|-----------------------------------------------------------------------|--------------------------------------------------------------|
// | 251     | live, constrained, plan, Int32 0, progress, status, log, parameters   | [output parameters >= 1.06], live, plan, affected rows, UInt32 elapsed, [statement result >= 2.08], cursor block |
// | 261     | [progress, status, log >= 1.02], parameters                            | output parameters, [UInt32 elapsed >= 1.06], cursor block     |
// | 361     | progress, status, log, parameters                                     | output parameters, [UInt32 elapsed >= 1.06], cursor block     |
// | 363     | progress, status, log, debug, [debug exceptions >= 2.02], parameters   | empty                                                        |
// | 364     | -                                                                     | output parameters, UInt32 elapsed, cursor block              |
// | 365-367 | Int32 line                                                            | Boolean                                                      |
// | 368-372 | -                                                                     | empty                                                        |
// | 373     | -                                                                     | string list (Int32 count, strings)                           |
// | 374     | variable name                                                         | name, Int32 type, Int32 line, Int32 column, data type, Int32 count, value |
// | 252, 262, 362 | -                                                               | empty                                                        |
//
// Versions are the server's (the connect reply). The trace text is the
// handle in decimal, except for 363 to 374, which carry none. A reply
// shorter than its fields is error 600.
//
// Progress: with WantProgress, Execute starts the session's progress before
// it sends and ends it once the reply arrived or the exchange failed; the
// server's progress, status and log callbacks reach the session's events
// meanwhile. Debug starts it and leaves it running for GetDebugCursor to
// end (or the failure of Debug itself, or the manager's destruction).
//
// Failure: Execute (and GetDebugCursor) change the result fields, the
// elapsed time and the output parameters only when the whole reply was
// read; a failed one leaves those of the last that succeeded. The executions (251, 261, 361) are never sent twice: after a lost
// reply they fail with 1101 (the session's rule for requests that may have
// run).
//
// One caller thread at a time, like the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"

namespace wyv {

class TWYVCursor;
class TWYVParamValues;
class TWYVRemoteDatabaseManager;
class TWYVStringsList;

class TWYVRemoteStatementManager : public TWYVStatementManager {
 public:
  // Enters DatabaseManager's statement table (raises when it is full).
  TWYVRemoteStatementManager(TWYVRemoteDatabaseManager& DatabaseManager, int32_t ServerHandle);
  // Leaves the table, then 252 (failures swallowed).
  ~TWYVRemoteStatementManager() override;

  TWYVRemoteDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  int32_t ServerHandle() const noexcept { return FServerHandle; }

  // A TWYVParamValues in the character set of the session's settings.
  std::unique_ptr<TWYVParamValues> CreateParamValues() override;
  // The fields of the last Execute that succeeded.
  bool GetLiveResult() override { return FLiveResult; }
  std::u16string GetExecutionPlan() override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  // False from servers before 2.08.
  bool GetStmtResult() override { return FStmtResult; }
  // 251; the result cursor, or null when the statement answered none.
  TWYVCursor* Execute() override;

 private:
  TWYVRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  bool FLiveResult = false;
  std::u16string FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
};

class TWYVRemoteProcedureManager : public TWYVProcedureManager {
 public:
  // Enters DatabaseManager's procedure table (raises when it is full).
  TWYVRemoteProcedureManager(TWYVRemoteDatabaseManager& DatabaseManager, int32_t ServerHandle);
  // Leaves the table, then 262 (failures swallowed).
  ~TWYVRemoteProcedureManager() override;

  TWYVRemoteDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  int32_t ServerHandle() const noexcept { return FServerHandle; }

  std::unique_ptr<TWYVParamValues> CreateParamValues() override;
  // The last Execute's; a server before 1.06 answers none and the value
  // stays.
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  // 261: output parameters loaded into ParamValues; the result cursor or null.
  TWYVCursor* Execute() override;

 private:
  TWYVRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
};

class TWYVRemoteScriptManager : public TWYVScriptManager {
 public:
  // Enters DatabaseManager's script table (raises when it is full).
  TWYVRemoteScriptManager(TWYVRemoteDatabaseManager& DatabaseManager, int32_t ServerHandle);
  // Leaves the table, ends a progress Debug left running, then 362
  // (failures swallowed).
  ~TWYVRemoteScriptManager() override;

  TWYVRemoteDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  int32_t ServerHandle() const noexcept { return FServerHandle; }
  // Whether a Debug started the session's progress that GetDebugCursor has
  // not ended yet.
  bool DebugProgressRunning() const noexcept { return FDebugProgress; }

  std::unique_ptr<TWYVParamValues> CreateParamValues() override;
  // The last Execute's or GetDebugCursor's; a server before 1.06 answers
  // none to Execute and the value stays.
  uint32_t GetElapsedTime() override { return FElapsedTime; }
  // 361: output parameters loaded into ParamValues; the result cursor or null.
  TWYVCursor* Execute() override;

  // 365, 366, 367: the server's answer.
  bool SetBreakpoint(int32_t LineNumber) override;
  bool BreakpointSet(int32_t LineNumber) override;
  bool RemoveBreakpoint(int32_t LineNumber) override;
  // 363: starts the run under the server's debugger and returns; its
  // notifications (9004) and its end (9005) arrive as callbacks during
  // whatever request the session waits on next.
  void Debug() override;
  // 364: the output parameters, the elapsed time and the result of the
  // debugged run; ends the progress Debug started.
  TWYVCursor* GetDebugCursor() override;
  // 368 to 372.
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  // 373: VariableNames replaced by the server's list.
  void GetVariableNames(TWYVStringsList& VariableNames) override;
  // 374.
  TWYVVariableData GetVariableData(std::u16string_view VariableName) override;

 private:
  // A debugger request whose body is the handle alone and whose reply is
  // empty.
  void DebuggerRequest(int32_t Code);
  // A breakpoint request: handle and line, Boolean reply.
  bool BreakpointRequest(int32_t Code, int32_t LineNumber);
  void EndDebugProgress() noexcept;

  TWYVRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
  bool FDebugProgress = false;
};

}  // namespace wyv
