// The connection thread's life per connection and its dispatcher (see
// wyvserverthread.h).
#include "engine/server/wyvserverthread.h"

#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverprocedure.h"
#include "engine/server/wyvserversession.h"
#include "platform/wyvstackmemory.h"

namespace wyv {

// ---- Comms manager -----------------------------------------------------------------------

void TWYVServerCommsManager::DoTimeout(bool& StayConnected) {
  if (FThread != nullptr) FThread->DoCommsTimeout(StayConnected);
}

void TWYVServerCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (FThread != nullptr) FThread->DoCommsSendProgress(NumBytes, PercentDone);
}

void TWYVServerCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (FThread != nullptr) FThread->DoCommsReceiveProgress(NumBytes, PercentDone);
}

void TWYVServerCommsManager::DoConnectionError(std::u16string_view Msg) {
  if (FThread != nullptr) FThread->RaiseConnectionLost(Msg);
  // Detached: the receive or send still must not go on.
  RaiseError(WYV_ERR_CLIENT_CONNECTION_LOST, SClientConnectionLost, {Msg});
}

void TWYVServerCommsManager::DoTrace(const TWYVCommsTrace& Trace) {
  if (FThread != nullptr) FThread->DoCommsTrace(Trace);
}

void TWYVServerCommsManager::DoIdle(TWYVCommsRequest& Request) noexcept {
  if (FThread != nullptr) FThread->DoCommsIdle(Request);
}

// ---- Construction ----------------------------------------------------------------------------

TWYVServerThread::TWYVServerThread(TWYVServerEngineManager& Owner, TWYVServerSocketWrapper* ServerSocketWrapper)
    : TWYVServerClientThread(ServerSocketWrapper), FEngineManager(Owner) {
  const TWYVEngineManagerSettings& settings = Owner.Settings();
  FCommsSettings = TWYVCommsSettings::Make(settings.Signature(), settings.CommsEncryptionPassword(),
                                           settings.CharacterSet());
  FCommsManager = std::make_unique<TWYVServerCommsManager>(&Owner.Environment(), &FCommsSettings, &FCompressionManager);
  FCommsManager->SetTimeout(Owner.Timeout());
  FCommsManager->SetAdaptiveCompression(true);
  FCommsManager->SetIdleWaitMs(WYV_IDLE_RELEASE_DELAY_MS);
}

TWYVServerThread::~TWYVServerThread() {
  // The base's thread must end before the comms manager goes.
  TerminateAndWait();
}

void TWYVServerThread::Terminate() {
  TWYVServerClientThread::Terminate();
  SignalDebugger();
}

// ---- Closing ------------------------------------------------------------------------------------

void TWYVServerThread::CloseConnection() noexcept {
  if (FDetachingSession.load() && FServingThread.load() == std::this_thread::get_id()) return;
  FConnectionClosed.store(true);
  {
    TWYVLockGuard guard(FSocketMutex);
    try {
      if (FActiveSocket != nullptr && FActiveSocket->Connected()) FActiveSocket->Interrupt();
    } catch (...) {
    }
  }
  // A thread waiting for the debugger wakes, sees the connection closed
  // and stops the debug run.
  SignalDebugger();
}

void TWYVServerThread::CloseOwnConnection() noexcept {
  CloseConnection();
  try {
    FCommsManager->Close();
  } catch (...) {
  }
}

bool TWYVServerThread::ConnectionOpen() const {
  if (FConnectionClosed.load()) return false;
  const TWYVServerClientSocketWrapper* socket = ClientSocketWrapper();
  return socket != nullptr && socket->Connected();
}

bool TWYVServerThread::ClientStillConnected() const {
  if (!ConnectionOpen()) return false;
  TWYVServerClientSocketWrapper* socket = ClientSocketWrapper();
  return socket != nullptr && !socket->PeerClosed();
}

// ---- Transport hooks ------------------------------------------------------------------------

void TWYVServerThread::DoCommsTimeout(bool& StayConnected) { StayConnected = false; }

void TWYVServerThread::DoCommsSendProgress(int32_t, int32_t) {}

void TWYVServerThread::DoCommsReceiveProgress(int32_t, int32_t) {}

void TWYVServerThread::RaiseConnectionLost(std::u16string_view Msg) {
  RaiseError(WYV_ERR_CLIENT_CONNECTION_LOST, SClientConnectionLost, {Msg});
}

void TWYVServerThread::DoCommsTrace(const TWYVCommsTrace& Trace) {
  FEngineManager.DoServerEngineManagerTraceEvent(*this, Trace);
}

void TWYVServerThread::DoCommsIdle(TWYVCommsRequest& Request) noexcept {
  TrimServedRequest(Request);
  ReleaseIdleMemory();
}

void TWYVServerThread::ReleaseIdleMemory() noexcept {
  FCommsManager->ReleaseIdleRequests();
  FRowsStream.SetCapacity(0);
  platform::ReleaseUnusedStack();
  FIdleReleases.fetch_add(1, std::memory_order_relaxed);
}

void TWYVServerThread::TraceRequest(TWYVCommsRequest& Request, std::u16string_view Info) {
  if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, Info);
}

// ---- One connection ---------------------------------------------------------------------------

void TWYVServerThread::DetachEarlierSession() {
  if (SessionHandle() == 0) return;
  FDetachingSession.store(true);
  try {
    FEngineManager.DisconnectServerSession(SessionHandle(), this);
  } catch (...) {
  }
  FDetachingSession.store(false);
  SetSessionHandle(0);
}

void TWYVServerThread::Setup() {
  FServingThread.store(std::this_thread::get_id());
  FCommsManager->SetThread(this);
  FCommsManager->SetInitializingConnection(true);
  FCommsManager->SetEncrypted(false);
  FCommsManager->SetTimeout(FEngineManager.Timeout());
  {
    TWYVLockGuard guard(FSocketMutex);
    FActiveSocket = ClientSocketWrapper();
  }
  FConnectionClosed.store(false);
  FCommsManager->Open(ClientSocketWrapper());
  SetSessionHandle(0);
  FCloseAfterSend = false;
  // Nothing of an earlier connection's debugger or callbacks carries over.
  FDebugEvent.Reset();
  FLogoutPending.store(false);
  FBusyObjects.clear();
  ClientAddress = ClientSocketWrapper()->RemoteAddress();
  ClientVersion = Currency();
  ClientBuild = 0;
  ClientType.clear();
  ClientUniqueID.clear();
  ClientProcessName.clear();
  ClientName.clear();
  ClientDescription.clear();
  ClientThreadID = 0;
  ClientEncrypted = false;
}

void TWYVServerThread::UndoSetup() noexcept {
  FConnectionClosed.store(true);
  try {
    FCommsManager->Close();
  } catch (...) {
  }
  FCommsManager->SetInitializingConnection(false);
  FCommsManager->SetThread(nullptr);
  TWYVLockGuard guard(FSocketMutex);
  FActiveSocket = nullptr;
}

void TWYVServerThread::Reset() {
  FCommsManager->SetInitializingConnection(false);
  FCloseAfterSend = false;
  // A logged-in session stays as a dead session; any other is freed.
  FEngineManager.DisconnectServerSession(SessionHandle(), this);
  SetSessionHandle(0);
  UndoSetup();
}

void TWYVServerThread::ServeConnection() {
  // 1.
  if (Terminated() || ClientSocketWrapper() == nullptr || !ClientSocketWrapper()->Connected()) return;
  // 2. A Setup that fails half-way leaves nothing bound to this socket.
  try {
    Setup();
  } catch (...) {
    UndoSetup();
    return;
  }
  // 3.
  try {
    while (!Terminated() && ConnectionOpen()) {
      std::unique_ptr<TWYVCommsRequest> request;
      bool stayConnected = true;
      FCommsManager->Receive(request, stayConnected);
      if (stayConnected && request)
        ProcessReceive(request);
      else
        CloseOwnConnection();
    }
  } catch (...) {
    CloseOwnConnection();
  }
  // 4.
  try {
    Reset();
  } catch (...) {
    UndoSetup();
  }
  // Back to the pool: it waits without the connection's buffers and stack.
  ReleaseIdleMemory();
}

void TWYVServerThread::ProcessReceive(std::unique_ptr<TWYVCommsRequest>& Request) {
  struct TGiveBack {
    TWYVServerCommsManager& Comms;
    std::unique_ptr<TWYVCommsRequest>& Request;
    ~TGiveBack() {
      if (!Request) return;
      // Its buffers stay for the next request; a wait for one that does
      // not come soon gives them back (DoCommsIdle).
      Comms.PutRequest(std::move(Request));
    }
  } giveBack{*FCommsManager, Request};
  // 1.
  FExceptionText.clear();
  Request->StartReading();
  FRequestCode = Request->Stream().Code();
  // 2.
  HandleReceive(*Request, false);
  // 3. Pings (no reply written) and requests whose connection is gone (a
  // logout among them) get nothing.
  if (Terminated() || !ConnectionOpen() || Request->State() != cmWriting) return;
  // 4.
  SendReply(*Request);
  if (FCloseAfterSend) CloseOwnConnection();
  FCommsManager->SetInitializingConnection(false);
}

void TWYVServerThread::TrimServedRequest(TWYVCommsRequest& Request) noexcept {
  // Each frame starts with the stream's Reset, which takes a first block.
  Request.ReleaseBuffers();
}

void TWYVServerThread::SendReply(TWYVCommsRequest& Request) {
  Request.FinishWriting();
  FCommsManager->Send(Request);
  if (FEngineManager.Tracing()) FCommsManager->TraceReply(Request, FRequestCode, FExceptionText);
}

// ---- Dispatcher ---------------------------------------------------------------------------------

void TWYVServerThread::HandleReceive(TWYVCommsRequest& Request, bool Callback) {
  const int32_t code = Request.Stream().Code();
  if (Callback && RefuseNested(Request, code)) return;
  // 1., 2.
  if (code == WYV_REQ_CONNECT) {
    if (!HandleConnect(Request)) FCloseAfterSend = true;
    return;
  }
  if (code == WYV_REQ_RECONNECT) {
    if (!HandleReconnect(Request)) FCloseAfterSend = true;
    return;
  }
  // 3.
  if (code == WYV_REQ_PING) {
    TraceRequest(Request, u"");
    return;
  }
  // 4.
  TWYVServerUserSessionManager* session = nullptr;
  bool freed = false;
  try {
    session = FEngineManager.AcquireServerSession(SessionHandle(), !Callback);
    if (session == nullptr) {
      WriteInvalidRequestReply(Request);
      return;
    }
    bool handled = false;
    freed = HandleSessionRequest(Request, *session, handled);
    if (!handled) HandleDatabaseRequest(Request, *session, handled);
    if (!handled) HandleStoreRequest(Request, *session, handled);
    if (!handled) HandleCursorRequest(Request, *session, handled);
    if (!handled) HandleStatementRequest(Request, *session, handled);
    if (!handled) HandleScriptRequest(Request, *session, handled);
    if (!handled) HandleServerProcedure(Request, handled);
    if (!handled) WriteInvalidRequestReply(Request);
  } catch (const std::exception& e) {
    WriteErrorReply(Request, e);
  }
  // A logout asked for during one of this request's callbacks.
  if (session != nullptr && !Callback && !freed && FLogoutPending.exchange(false)) {
    try {
      freed = EndSession(*session);
    } catch (...) {
      // The connection is closed: the session stays as its end leaves it.
    }
  }
  if (session != nullptr && !Callback && !freed) session->Unlock();
}

bool TWYVServerThread::RefuseNested(TWYVCommsRequest& Request, int32_t Code) {
  switch (Code) {
    case WYV_REQ_LOGOUT:
      // Carried out by the outer request once it has ended; the client
      // hears nothing more on this connection.
      TraceRequest(Request, u"");
      FLogoutPending.store(true);
      CloseConnection();
      return true;
    case WYV_REQ_CONNECT:
    case WYV_REQ_RECONNECT:
    // Would change the user the outer request runs for.
    case WYV_REQ_LOGIN:
    case WYV_REQ_DEBUG_SCRIPT:
    case WYV_REQ_STEP_OVER_SCRIPT:
    case WYV_REQ_STEP_INTO_SCRIPT:
    case WYV_REQ_RESUME_SCRIPT:
    case WYV_REQ_STOP_SCRIPT:
      WriteInvalidRequestReply(Request);
      return true;
    default:
      return false;
  }
}

bool TWYVServerThread::CallbackReceive(TWYVCommsRequest& Request) {
  std::unique_ptr<TWYVCommsRequest> holder(&Request);
  // The outer request's code comes back for its own reply.
  struct TRelease {
    std::unique_ptr<TWYVCommsRequest>& Holder;
    int32_t& RequestCode;
    int32_t OuterCode;
    ~TRelease() {
      (void)Holder.release();
      RequestCode = OuterCode;
    }
  } release{holder, FRequestCode, FRequestCode};
  while (!Terminated() && ConnectionOpen()) {
    try {
      bool stayConnected = true;
      FCommsManager->Receive(holder, stayConnected);
      if (!stayConnected || !holder) {
        CloseOwnConnection();
        break;
      }
      holder->StartReading();
      const int32_t code = holder->Stream().Code();
      if (code == WYV_CB_LOGIN_ANSWER || code == WYV_CB_GENERAL_ANSWER) return true;
      FExceptionText.clear();
      FRequestCode = code;
      HandleReceive(*holder, true);
      if (Terminated() || !ConnectionOpen()) break;
      if (holder->State() == cmWriting) SendReply(*holder);
    } catch (...) {
      CloseOwnConnection();
    }
  }
  return false;
}

// ---- Replies ----------------------------------------------------------------------------------------

void TWYVServerThread::WriteInvalidRequestReply(TWYVCommsRequest& Request) {
  Request.StartWriting(WYV_ERR_INVALID_REQUEST);
  Request.Stream().WriteString(SInvalidRequest);
  FExceptionText = SInvalidRequest;
}

void TWYVServerThread::WriteErrorReply(TWYVCommsRequest& Request, const std::exception& E) {
  int32_t code = WYV_ERR_FOREIGN;
  int32_t line = 0;
  int32_t column = 0;
  std::u16string text;
  if (const auto* engineError = dynamic_cast<const EWYVException*>(&E)) {
    code = engineError->ErrorCode();
    line = engineError->ErrorLine();
    column = engineError->ErrorColumn();
    text = engineError->ErrorMsg();
  } else if (const auto* other = dynamic_cast<const EWYVBaseException*>(&E)) {
    text = other->Message();
  } else {
    text = FromUtf8(E.what());
  }
  Request.StartWriting(code);
  TWYVMemoryStream& s = Request.Stream();
  s.WriteString(text);
  if (ClientVersion.Raw >= WYV_VERSION_ERROR_POSITION) {
    s.WriteInteger(line);
    s.WriteInteger(column);
  }
  FExceptionText = std::move(text);
}

}  // namespace wyv
