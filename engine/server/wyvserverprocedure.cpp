// A server procedure call (see wyvserverprocedure.h) and the connection
// thread's handler of request 10000.
#include "engine/server/wyvserverprocedure.h"

#include <memory>
#include <string>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

// Carries one named call from the client to the server's procedure event and back. The connection
// thread's handler reads the name, binds the object to itself, loads the parameters and raises the
// event; messages sent meanwhile go out through the bound thread's callbacks. The bound thread
// also marks the object as in use.
TWYVServerEngineManagerProcedure::~TWYVServerEngineManagerProcedure() = default;

void TWYVServerEngineManagerProcedure::Initialize(std::u16string_view NameOfProcedure, TWYVServerThread* Thread,
                                                  int32_t CharacterSet) {
  FName = NameOfProcedure;
  FThread = Thread;
  // A kept list keeps the character set it was made with; CharacterSet counts only when the list
  // is created.
  if (FParamValues)
    FParamValues->RemoveAll();
  else
    FParamValues = std::make_unique<TWYVParamValues>(CharacterSet);
}

void TWYVServerEngineManagerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  if (FThread != nullptr) FThread->ProgressCallback(PercentDone, Continue);
}

void TWYVServerEngineManagerProcedure::SendStatusMessage(std::u16string_view StatusMsg) {
  if (FThread != nullptr) FThread->StatusMessageCallback(StatusMsg);
}

void TWYVServerEngineManagerProcedure::SendLogMessage(std::u16string_view LogMsg) {
  if (FThread != nullptr) FThread->LogMessageCallback(LogMsg);
}

// ---- Request 10000 -------------------------------------------------------------------------------

void TWYVServerThread::HandleServerProcedure(TWYVServerCall& Call) {
  TWYVCommsRequest& Request = Call.Request;
  TWYVMemoryStream& s = Request.Stream();
  const std::u16string name = Call.Reader.ReadString();
  TraceRequest(Request, name);
  // A call made while this thread's call waits for a callback's answer
  // must not empty the parameters that call is using.
  std::unique_ptr<TWYVServerEngineManagerProcedure> nested;
  if (!FServerProcedure) FServerProcedure = std::make_unique<TWYVServerEngineManagerProcedure>();
  TWYVServerEngineManagerProcedure* procedure = FServerProcedure.get();
  // A thread still set means an outer call further up this same stack has not reached Finish; the
  // nested object lives only until this handler returns.
  if (procedure->Thread() != nullptr) {
    nested = std::make_unique<TWYVServerEngineManagerProcedure>();
    procedure = nested.get();
  }
  // Declared after nested, so it runs before that object is freed. It also runs when the event
  // raises; otherwise the kept object would look busy to each later call.
  struct TFinish {
    TWYVServerEngineManagerProcedure& Procedure;
    ~TFinish() { Procedure.Finish(); }
  } finish{*procedure};
  procedure->Initialize(name, this, FEngineManager.Settings().CharacterSet());
  // The values follow the name in the request, so the name has to be read first.
  procedure->ParamValues().Load(s);
  FEngineManager.DoServerEngineManagerProcedureEvent(procedure);
  // Success is written only once the event has returned, so a handler that raises leaves no
  // success reply begun.
  Request.StartWriting(0);
  procedure->ParamValues().SaveOutputParams(Request.Stream());
}

}  // namespace wyv
