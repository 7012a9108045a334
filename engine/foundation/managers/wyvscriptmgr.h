// The abstract prepared script of a database with its debugger: breakpoints,
// stepping and the variables of the script being debugged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvpreparedmgr.h"

namespace wyv {

class TWYVStringsList;

// One variable of a script being debugged, as the debugger shows it.
struct TWYVVariableData {
  std::u16string Name;
  // -1 none (an unknown name, or no paused debug run), 0 simple variable,
  // 1 array, 2 row variable, 3 cursor, 4 statement.
  int32_t VariableType = -1;
  int32_t Line = 0;
  int32_t Column = 0;
  std::u16string DataType;
  int32_t Count = 0;
  std::u16string Value;
};

class TWYVScriptManager : public TWYVPreparedManager {
 public:
  // Run under the debugger (Debug) rather than straight through.
  bool WantDebug() const noexcept { return FWantDebug; }
  void SetWantDebug(bool Value) noexcept { FWantDebug = Value; }
  // Stop in the debugger when the script raises.
  bool WantDebugExceptions() const noexcept { return FWantDebugExceptions; }
  void SetWantDebugExceptions(bool Value) noexcept { FWantDebugExceptions = Value; }

  // Whether a breakpoint now stands on the line.
  virtual bool SetBreakpoint(int32_t LineNumber) = 0;
  // Whether a breakpoint stands on the line.
  virtual bool BreakpointSet(int32_t LineNumber) = 0;
  virtual bool RemoveBreakpoint(int32_t LineNumber) = 0;
  // Starts the script under the debugger.
  virtual void Debug() = 0;
  // The result of the script being debugged (owned by the database manager).
  virtual TWYVCursor* GetDebugCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  // Fills VariableNames with the names of the script's variables.
  virtual void GetVariableNames(TWYVStringsList& VariableNames) = 0;
  virtual TWYVVariableData GetVariableData(std::u16string_view VariableName) = 0;

 private:
  bool FWantDebug = false;
  bool FWantDebugExceptions = false;
};

}  // namespace wyv
