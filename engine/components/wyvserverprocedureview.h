// TWYVServerProcedure: the application's view of a server procedure call
// (request 10000), handed to the engine component's OnServerProcedure. Its
// Params are the call's parameters as the framework's list; after the
// handler the engine copies the values of the output, input-output and
// result parameters back into the call, and they become the reply. The
// Send operations reach the calling client while the handler runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/components/framework/wyvfwparams.h"

namespace wyv {

class TWYVServerProcedureRequest;

class TWYVServerProcedure {
 public:
  // Keeps the call, copies its name and fills Params from its parameters.
  explicit TWYVServerProcedure(TWYVServerProcedureRequest& ServerProcedure);
  TWYVServerProcedure(const TWYVServerProcedure&) = delete;
  TWYVServerProcedure& operator=(const TWYVServerProcedure&) = delete;

  const std::u16string& Name() const noexcept { return FName; }
  TParams& Params() noexcept { return FParams; }
  TWYVServerProcedureRequest& ServerProcedure() const noexcept { return FServerProcedure; }

  // Progress to the client (callback 9001): Continue comes back False when
  // the client asks to stop or has gone.
  void SendProgress(int32_t PercentDone, bool& Continue);
  // Status and log messages to the client (callbacks 9002, 9003).
  void SendStatusMessage(std::u16string_view StatusMsg);
  void SendLogMessage(std::u16string_view LogMsg);

 private:
  TWYVServerProcedureRequest& FServerProcedure;
  std::u16string FName;
  TParams FParams;
};

}  // namespace wyv
