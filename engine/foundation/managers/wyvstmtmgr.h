// The abstract prepared SQL statement of a database. The local engine runs
// it, the remote client sends one request per operation to a server.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/managers/wyvpreparedmgr.h"

namespace wyv {

class TWYVStatementManager : public TWYVPreparedManager {
 public:
  // Ask for a live result (LiveResult tells whether the result is one).
  bool WantLiveResult() const noexcept { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) noexcept { FWantLiveResult = Value; }
  bool WantConstrained() const noexcept { return FWantConstrained; }
  void SetWantConstrained(bool Value) noexcept { FWantConstrained = Value; }
  // Ask for the plan text (ExecutionPlan after Execute).
  bool WantExecutionPlan() const noexcept { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool Value) noexcept { FWantExecutionPlan = Value; }

  virtual bool GetLiveResult() = 0;
  virtual std::u16string GetExecutionPlan() = 0;
  virtual int32_t GetAffectedRowCount() = 0;
  virtual bool GetStmtResult() = 0;

  bool LiveResult() { return GetLiveResult(); }
  std::u16string ExecutionPlan() { return GetExecutionPlan(); }
  int32_t AffectedRowCount() { return GetAffectedRowCount(); }
  bool StmtResult() { return GetStmtResult(); }

 private:
  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
};

}  // namespace wyv
