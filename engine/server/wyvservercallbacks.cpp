// The connection thread's callbacks to its client (9000 to 9005) and the
// debugger's hand-off of the connection (see wyvserverthread.h).
//
// A callback is written into a pooled request, sent, and its answer
// received into the same request while the client's nested requests are
// served (CallbackReceive). The outcome of a callback whose exchange ends
// without an answer, or fails, is fixed per callback: the login and the
// progress are refused, the messages and the debugger's notices are
// dropped. The answer's body is read through TWYVServerRequestReader, so a
// malformed answer counts as a failure of the exchange.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverror.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserverthread.h"

namespace wyv {

namespace {

// What an error reply or a debug notification says of an error that is not
// an engine error.
inline constexpr int32_t ForeignErrorCode = 9999;

// Gives a callback's request back to the pool when the callback ends.
struct TPooledCallbackRequest {
  TWYVServerCommsManager& Comms;
  std::unique_ptr<TWYVCommsRequest> Request;
  explicit TPooledCallbackRequest(TWYVServerCommsManager& CommsManager)
      : Comms(CommsManager), Request(CommsManager.GetNewRequest()) {}
  ~TPooledCallbackRequest() {
    if (Request) Comms.PutRequest(std::move(Request));
  }
  TPooledCallbackRequest(const TPooledCallbackRequest&) = delete;
  TPooledCallbackRequest& operator=(const TPooledCallbackRequest&) = delete;
};

}  // namespace

bool TWYVServerThread::ExchangeCallback(TWYVCommsRequest& Request) {
  // The callback's nested requests are told from the thread's own.
  struct TDepth {
    std::atomic<int32_t>& Depth;
    explicit TDepth(std::atomic<int32_t>& Value) : Depth(Value) { Depth.fetch_add(1); }
    ~TDepth() { Depth.fetch_sub(1); }
  } depth(FCallbackDepth);
  if (!ConnectionOpen()) return false;
  Request.FinishWriting();
  FCommsManager->Send(Request);
  if (FEngineManager.Tracing()) FCommsManager->TraceReply(Request, Request.WriteStream().Code(), u"");
  return CallbackReceive(Request);
}

void TWYVServerThread::LoginCallback(bool& Handled, std::u16string& UserName, std::u16string& Password,
                                     bool& Continue) {
  try {
    TPooledCallbackRequest pooled(*FCommsManager);
    TWYVCommsRequest& request = *pooled.Request;
    request.StartWriting(WYV_CB_LOGIN);
    TWYVMemoryStream& s = request.Stream();
    s.WriteString(UserName);
    s.WriteString(Password);
    s.WriteBoolean(Continue);
    if (!ExchangeCallback(request)) {
      Handled = false;
      return;
    }
    TWYVServerRequestReader reader(request.Stream());
    const bool handled = reader.ReadBoolean();
    std::u16string userName = reader.ReadString();
    std::u16string password = reader.ReadString();
    const bool cont = reader.ReadBoolean();
    Handled = handled;
    UserName = std::move(userName);
    Password = std::move(password);
    Continue = cont;
  } catch (...) {
    Continue = false;
  }
}

void TWYVServerThread::ProgressCallback(int32_t PercentDone, bool& Continue) {
  try {
    TPooledCallbackRequest pooled(*FCommsManager);
    TWYVCommsRequest& request = *pooled.Request;
    request.StartWriting(WYV_CB_PROGRESS);
    request.Stream().WriteInteger(PercentDone);
    if (!ExchangeCallback(request)) {
      Continue = false;
      return;
    }
    TWYVServerRequestReader reader(request.Stream());
    Continue = reader.ReadBoolean();
  } catch (...) {
    Continue = false;
  }
}

void TWYVServerThread::LivenessCheck(int32_t, bool& Continue) { Continue = ClientStillConnected(); }

void TWYVServerThread::MessageCallback(int32_t Code, std::u16string_view Text) noexcept {
  try {
    TPooledCallbackRequest pooled(*FCommsManager);
    TWYVCommsRequest& request = *pooled.Request;
    request.StartWriting(Code);
    request.Stream().WriteString(Text);
    (void)ExchangeCallback(request);
  } catch (...) {
    // A message the client does not get changes nothing on the server.
  }
}

void TWYVServerThread::StatusMessageCallback(std::u16string_view StatusMessage) {
  MessageCallback(WYV_CB_STATUS_MESSAGE, StatusMessage);
}

void TWYVServerThread::LogMessageCallback(std::u16string_view LogMessage) {
  MessageCallback(WYV_CB_LOG_MESSAGE, LogMessage);
}

void TWYVServerThread::DebugNotificationCallback(int32_t SourceLine, const std::exception* Exception, bool) {
  try {
    TPooledCallbackRequest pooled(*FCommsManager);
    TWYVCommsRequest& request = *pooled.Request;
    request.StartWriting(WYV_CB_DEBUG_NOTIFICATION);
    TWYVMemoryStream& s = request.Stream();
    s.WriteInteger(SourceLine);
    if (Exception == nullptr) {
      s.WriteInteger(0);
    } else if (const auto* engineError = dynamic_cast<const EWYVException*>(Exception)) {
      s.WriteInteger(engineError->ErrorCode());
      s.WriteString(engineError->ErrorMsg());
      s.WriteInteger(engineError->ErrorLine());
      s.WriteInteger(engineError->ErrorColumn());
    } else {
      // Not an engine error: no code, line or column of its own.
      s.WriteInteger(ForeignErrorCode);
      if (const auto* other = dynamic_cast<const EWYVBaseException*>(Exception))
        s.WriteString(other->Message());
      else
        s.WriteString(FromUtf8(Exception->what()));
      s.WriteInteger(0);
      s.WriteInteger(0);
    }
    (void)ExchangeCallback(request);
  } catch (...) {
    // The debugger goes on whether or not the client heard of it.
  }
}

void TWYVServerThread::DebugCompletionCallback(bool Stopped) {
  try {
    TPooledCallbackRequest pooled(*FCommsManager);
    TWYVCommsRequest& request = *pooled.Request;
    request.StartWriting(WYV_CB_DEBUG_COMPLETION);
    request.Stream().WriteBoolean(Stopped);
    (void)ExchangeCallback(request);
  } catch (...) {
  }
}

void TWYVServerThread::WaitForDebugger() { FDebugEvent.WaitFor(TWYVEvent::Infinite); }

void TWYVServerThread::SignalDebugger() noexcept {
  try {
    FDebugEvent.Signal();
  } catch (...) {
  }
}

// ---- Busy objects ----------------------------------------------------------------------------

bool TWYVServerThread::IsBusy(const void* Object) const noexcept {
  if (Object == nullptr) return false;
  for (const void* busy : FBusyObjects)
    if (busy == Object) return true;
  return false;
}

bool TWYVServerThread::RefuseBusy(TWYVCommsRequest& Request, const void* Object) {
  if (!InCallback() || !IsBusy(Object)) return false;
  WriteInvalidRequestReply(Request);
  return true;
}

TWYVDatabaseManager* TWYVServerThread::OwnerDatabase(TWYVSessionManager& Session,
                                                   TWYVHandleObjects& (TWYVDatabaseManager::*Table)(),
                                                   const TWYVHandleObject& Object) {
  TWYVHandleObjects& databases = Session.DatabaseManagers();
  int32_t handle = 0;
  TWYVHandleObject* found = nullptr;
  while (databases.NextObject(handle, found)) {
    auto* database = static_cast<TWYVDatabaseManager*>(found);
    if ((database->*Table)().FindObject(Object.Handle()) == &Object) return database;
  }
  return nullptr;
}

}  // namespace wyv
