// A server procedure call (request 10000): a request by name with a list of
// parameter values that the server's owner answers in its procedure event
// (TWYVServerEngineManager::OnServerEngineManagerProcedureEvent). While the
// handler runs it may report progress, status and log messages, which
// reach the calling client as callbacks 9001 to 9003 on the connection that
// sent the request; its reply carries the output parameters.
//
// Each connection thread owns one and reuses it: every call starts with an
// emptied parameter list and ends with no thread, so a handler that keeps
// the object and reports later reaches nobody.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/values/wyvparam.h"

namespace wyv {

class TWYVServerThread;

class TWYVServerEngineManagerProcedure {
 public:
  TWYVServerEngineManagerProcedure() = default;
  ~TWYVServerEngineManagerProcedure();
  TWYVServerEngineManagerProcedure(const TWYVServerEngineManagerProcedure&) = delete;
  TWYVServerEngineManagerProcedure& operator=(const TWYVServerEngineManagerProcedure&) = delete;

  // Keeps the name and the thread (null: the callbacks do nothing); empties
  // the parameter list, or makes it in CharacterSet (csAnsi or csUnicode,
  // the engine's) at the first call.
  void Initialize(std::u16string_view NameOfProcedure, TWYVServerThread* Thread, int32_t CharacterSet);
  // Forgets the thread once the call has ended.
  void Finish() noexcept { FThread = nullptr; }

  const std::u16string& Name() const noexcept { return FName; }
  // The call's parameters: the request's on entry, the output parameters
  // (output, input-output, result) go back in the reply. Made by Initialize.
  TWYVParamValues& ParamValues() { return *FParamValues; }
  TWYVServerThread* Thread() const noexcept { return FThread; }

  // Callback 9001: Continue comes back as the client answers (False when it
  // has gone). Without a thread: nothing, Continue unchanged.
  void SendProgress(int32_t PercentDone, bool& Continue);
  // Callbacks 9002 and 9003; failures of the exchange are swallowed.
  void SendStatusMessage(std::u16string_view StatusMsg);
  void SendLogMessage(std::u16string_view LogMsg);

 private:
  std::u16string FName;
  std::unique_ptr<TWYVParamValues> FParamValues;
  TWYVServerThread* FThread = nullptr;
};

}  // namespace wyv
