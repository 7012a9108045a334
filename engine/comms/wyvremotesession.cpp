/*
 * Keeps a client session with a database server alive over one socket and turns session operations
 * into requests and replies. An operation opens a TRequestScope, which takes the session lock,
 * reconnects if the connection is gone and supplies a request; Start opens its body, and Run sends
 * it, answers the callbacks that arrive before the reply and throws if the reply is an error.
 * Logout and the ping build their requests by hand, since they read no reply. The socket, comms
 * manager, timer and expression objects exist from InitializeObjects to FreeObjects, and the
 * connection can come and go in between while the server handle is kept for Reconnect. The ping
 * runs from a timer, so the lock, FPinging and FRequestsRunning keep it out of a running exchange.
 */
#include "engine/comms/wyvremotesession.h"

#include <algorithm>
#include <utility>

#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoteexpr.h"
#include "engine/comms/wyvremotestore.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvsocketcomp.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/threads/wyvthreadtimer.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"

namespace wyv {

namespace {

// The cached-updates factory of sessions that have none of their own.
struct TDefaultFactory {
  TWYVMutex Lock;
  TWYVRemoteCachedUpdatesFactory Make WYV_GUARDED_BY(Lock);
};
// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// the factory can be set from code that runs before main.
TDefaultFactory& DefaultFactory() {
  static TDefaultFactory f;
  return f;
}

// Counts a request in progress for as long as it lives.
class RequestRunning {
 public:
  // A counter rather than a flag, because a callback handler may run a request of its own inside a
  // waiting one: the count goes 1, 2, 1, 0, and SendPing must stay quiet until it is back at 0.
  explicit RequestRunning(std::atomic<int32_t>& Counter) : FCounter(Counter) { FCounter.fetch_add(1); }
  ~RequestRunning() { FCounter.fetch_sub(1); }
  RequestRunning(const RequestRunning&) = delete;
  RequestRunning& operator=(const RequestRunning&) = delete;

 private:
  std::atomic<int32_t>& FCounter;
};

// Marks the comms manager as setting up a connection for the lifetime of
// one connect or reconnect handshake.
class TInitializingScope {
 public:
  // While the flag is set, DoTimeout gives up without asking the session's event and
  // DoConnectionError reports a failure to connect instead of a lost connection. The destructor
  // clears it when a handshake throws as well, before the catch block of Connect or Reconnect
  // runs.
  explicit TInitializingScope(TWYVCommsManager& Manager) : FManager(Manager) {
    FManager.SetInitializingConnection(true);
  }
  ~TInitializingScope() { FManager.SetInitializingConnection(false); }
  TInitializingScope(const TInitializingScope&) = delete;
  TInitializingScope& operator=(const TInitializingScope&) = delete;

 private:
  TWYVCommsManager& FManager;
};

}  // namespace

// ---- Settings -----------------------------------------------------------------

TWYVRemoteSessionEngineManagerSettings::TWYVRemoteSessionEngineManagerSettings(
    TWYVRemoteSessionManager* SessionManager)
    : TWYVEngineManagerSettings(nullptr), FSessionManager(SessionManager) {}

// InitializeObjects passes the values of these settings to the comms, evaluator and validater
// objects once, at open, so a later change would leave the session working with two different
// sets. Settings without a session manager can be changed at any time.
void TWYVRemoteSessionEngineManagerSettings::CheckNotOpen(std::u16string_view Operation) {
  if (FSessionManager != nullptr && FSessionManager->Opened()) RaiseOpenError(Operation);
}

TWYVCommsSettings TWYVRemoteSessionEngineManagerSettings::CommsSettings() const {
  TWYVCommsSettings s;
  s.CharacterSet = CharacterSet();
  s.SignatureDigest = SignatureDigest();
  s.DefaultSignatureDigest = DefaultSignatureDigest();
  s.CommsEncryptionPasswordDigest = CommsEncryptionPasswordDigest();
  return s;
}

// ---- Comms manager ----------------------------------------------------------------

TWYVRemoteCommsManager::TWYVRemoteCommsManager(TWYVRemoteSessionManager* SessionManager,
                                               const TWYVCommsSettings* Settings,
                                               TWYVCompressionManager* CompressionManager)
    : TWYVCommsManager(nullptr, Settings, CompressionManager), FSessionManager(SessionManager) {}

// During a handshake the answer stays false, so a server that does not reply ends the attempt
// without the application's timeout event.
void TWYVRemoteCommsManager::DoTimeout(bool& StayConnected) {
  StayConnected = false;
  if (!InitializingConnection()) FSessionManager->DoTimeout(StayConnected);
}

void TWYVRemoteCommsManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoSendProgress(NumBytes, PercentDone);
}

void TWYVRemoteCommsManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  FSessionManager->DoReceiveProgress(NumBytes, PercentDone);
}

// The first call throws, so the second is reached only outside a handshake. There the session also
// disconnects, which makes the next request reconnect.
void TWYVRemoteCommsManager::DoConnectionError(std::u16string_view Msg) {
  if (InitializingConnection()) FSessionManager->RaiseConnectError(Msg);
  FSessionManager->RaiseConnectionLost(Msg, false);
}

void TWYVRemoteCommsManager::DoTrace(const TWYVCommsTrace& Trace) { FSessionManager->DoTrace(Trace); }

// ---- Session: lifecycle ---------------------------------------------------------------

TWYVRemoteSessionManager::TWYVRemoteSessionManager(TWYVEngineManager& EngineManagerToUse, bool AcquireLock)
    : TWYVEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TWYVRemoteSessionEngineManagerSettings>(this)) {
  // Has to come before the parameter list, which is built with the character set taken over here.
  FSettings->Assign(&EngineManagerToUse.Settings());
  FParamValues = std::make_unique<TWYVParamValues>(FSettings->CharacterSet());
}

// An exception leaving a destructor would end the program, so whatever Close throws is dropped.
// FreeObjects may then run a second time, which does no harm because resetting an empty pointer
// does nothing.
TWYVRemoteSessionManager::~TWYVRemoteSessionManager() {
  try {
    Close();
  } catch (...) {
  }
  FreeObjects();
}

// Reaches sessions that initialize their objects afterwards; one that is already open keeps the
// manager it has.
void TWYVRemoteSessionManager::SetDefaultCachedUpdatesFactory(TWYVRemoteCachedUpdatesFactory Factory) {
  TDefaultFactory& defaults = DefaultFactory();
  TWYVLockGuard<TWYVMutex> guard(defaults.Lock);
  defaults.Make = std::move(Factory);
}

// The session's own factory wins over the default. The default is copied under its lock but called
// after the lock is released, so a factory may itself set a new default without deadlock. With
// neither present the result is null, and the session's uses of FCachedUpdatesManager test for
// that.
std::unique_ptr<TWYVRemoteCachedUpdates> TWYVRemoteSessionManager::CreateCachedUpdatesManager() {
  TWYVRemoteCachedUpdatesFactory factory = CachedUpdatesFactory;
  if (!factory) {
    TDefaultFactory& defaults = DefaultFactory();
    TWYVLockGuard<TWYVMutex> guard(defaults.Lock);
    factory = defaults.Make;
  }
  return factory ? factory(*this) : nullptr;
}

void TWYVRemoteSessionManager::InitializeObjects() {
  // Open can find the objects already built. FInitialized is set as the last step, so it stands
  // for the complete set.
  if (FInitialized) return;
  try {
    FThreadID = TWYVEnvironment::GetThreadID();
    // The number of lock tries covers the time-out plus a tenth, in integer arithmetic: 180 gives
    // (180 + 18) / 10 = 19 tries, while 5 gives 0 and is raised to 1. It is worked out once per
    // initialization.
    const int32_t timeout = Timeout();
    // A time-out under ten seconds would give no try at all, and every
    // request would fail to lock the session: at least one try.
    FLockWaitCount = std::max((timeout + timeout / 10) / 10, 1);
    // Filled before the comms manager is made, which is given the address of this member. The
    // member has to outlive the comms manager.
    FCommsSettings = FSettings->CommsSettings();
    FSocket = std::make_unique<TWYVClientSocket>();
    FCompressionManager = std::make_unique<TWYVCompressionManager>();
    FCommsManager = std::make_unique<TWYVRemoteCommsManager>(this, &FCommsSettings, FCompressionManager.get());
    // Values set before the comms manager existed were only stored in the session; they are handed
    // over here.
    FCommsManager->SetEncrypted(FEncrypted);
    FCommsManager->SetCompression(FCompression);
    FCommsManager->SetTimeoutMs(FTimeoutMs);
    FPingTimer = std::make_unique<TWYVThreadTimer>();
    FParser = std::make_unique<TWYVExprParser>();
    FValidater = std::make_unique<TWYVExprValidater>(FSettings->StandardNullBehavior());
    FBuilder = std::make_unique<TWYVExprBuilder>();
    FEvaluator = std::make_unique<TWYVRemoteExprEvaluator>(FSettings->CharacterSet(), FSettings->StandardNullBehavior());
    FCachedUpdatesManager = CreateCachedUpdatesManager();
    FInitialized = true;
  } catch (...) {
    // Frees whatever was built before the failure, so a later attempt starts from nothing.
    FreeObjects();
    throw;
  }
}

void TWYVRemoteSessionManager::FreeObjects() noexcept {
  // The ping thread goes first: it is the only other user of the connection.
  FPingTimer.reset();
  FCachedUpdatesManager.reset();
  FEvaluator.reset();
  FBuilder.reset();
  FValidater.reset();
  FParser.reset();
  // The comms manager was given the compression manager's pointer and opened on the socket's
  // wrapper, so it has to go before both.
  FCommsManager.reset();
  FCompressionManager.reset();
  FSocket.reset();
  FInitialized = false;
}

void TWYVRemoteSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                   std::u16string_view SessionDescription) {
  // Opening an open session does nothing; the new names are ignored.
  if (Opened()) return;
  // The base class receives the names before the handshake runs, because the handshake writes
  // ProcessName, Name and Description.
  TWYVSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  try {
    InitializeObjects();
    OpenConnection();
  } catch (...) {
    // Undoes the steps in reverse. Failures of the clean-up are dropped so that the caller gets
    // the exception that made the open fail. If InitializeObjects was the step that failed,
    // CloseConnection finds no connection and no cached updates and does nothing.
    try {
      CloseConnection();
    } catch (...) {
    }
    TWYVSessionManager::Close();
    FreeObjects();
    throw;
  }
}

void TWYVRemoteSessionManager::Close() {
  // A session closed while logged in still has its ping thread running:
  // stop it before the connection it uses goes away.
  if (FPingTimer) {
    try {
      // Called on the timer directly, since StopPingTimer does nothing for a session that is not
      // logged in.
      FPingTimer->SetEnabled(false);
    } catch (...) {
    }
  }
  // Read before the base Close, which ends the open state. The test on FInitialized below also
  // covers objects that exist although the session no longer counts as open.
  const bool wasOpen = Opened();
  TWYVSessionManager::Close();
  if (wasOpen || FInitialized) {
    FreeOpenManagers();
    try {
      CloseConnection();
    } catch (...) {
    }
  }
  // Cleared for a session that was never open too. From here StartPingTimer does nothing and
  // GetCurrentUserName answers an empty string.
  FLoggedIn.store(false, std::memory_order_release);
  FreeObjects();
}

void TWYVRemoteSessionManager::FreeOpenManagers() noexcept {
  // Managers the caller left open are freed without requests: the server
  // frees them with its session.
  FFreeingWithoutRequests = true;
  // Puts the flag back however the function is left, so that managers of a later open send their
  // requests again.
  struct TFreeingEnds {
    bool& Flag;
    ~TFreeingEnds() { Flag = false; }
  } freeingEnds{FFreeingWithoutRequests};
  for (TWYVHandleObjects* table : {&DatabaseManagers(), &StoreManagers()}) {
    for (;;) {
      // The search starts from 0 on each pass because the pass before changed the table. An object
      // leaves the table before it is deleted, so the table holds no pointer to freed memory, and
      // the loop ends once nothing is found.
      int32_t handle = 0;
      TWYVHandleObject* obj = nullptr;
      if (!table->NextObject(handle, obj) || obj == nullptr) break;
      table->RemoveObject(obj, false);
      delete obj;
    }
  }
}

void TWYVRemoteSessionManager::OpenConnection() {
  Connect();
  // The cached updates open only once the handshake has succeeded; if their open throws, Open
  // takes the connection down again.
  if (FCachedUpdatesManager) FCachedUpdatesManager->Open();
}

void TWYVRemoteSessionManager::CloseConnection() {
  // The disconnect sits in a destructor so that it happens after the cached updates are closed,
  // and also when closing them throws. It swallows its own failure because a second exception
  // during unwinding would end the program.
  struct DisconnectAtEnd {
    TWYVRemoteSessionManager* S;
    ~DisconnectAtEnd() {
      try {
        S->Disconnect();
      } catch (...) {
      }
    }
  } disconnect{this};
  if (FCachedUpdatesManager) FCachedUpdatesManager->Close();
}

// ---- Settings that act at once ------------------------------------------------------

void TWYVRemoteSessionManager::SetEncrypted(bool Value) {
  // The handshake tells the server whether the connection is encrypted, so a change in the middle
  // of one is ignored.
  if (Connected()) return;
  FEncrypted = Value;
}

void TWYVRemoteSessionManager::SetCompression(int32_t Value) {
  FCompression = Value;
  // Can change while connected, since GetNewRequest gives each new request the session's current
  // compression.
  if (Connected() && FCommsManager) FCommsManager->SetCompression(Value);
}

void TWYVRemoteSessionManager::SetPing(bool Value) {
  if (Value == FPing) return;
  FPing = Value;
  if (Value)
    StartPingTimer();
  else
    StopPingTimer();
}

void TWYVRemoteSessionManager::SetPingInterval(int32_t Value) {
  FPingInterval = Value;
  // 60 becomes 60000 ms. Zero and negative values become 0 ms, while FPingInterval keeps the
  // number as given.
  FPingIntervalMs = Value > 0 ? uint32_t(Value) * 1000u : 0;
  StartPingTimer();
}

void TWYVRemoteSessionManager::SetPingIntervalMs(uint32_t Value) {
  FPingIntervalMs = Value;
  // Rounds down: 1500 ms reads back as 1 second, though the timer runs with the full 1500.
  FPingInterval = int32_t(Value / 1000);
  StartPingTimer();
}

void TWYVRemoteSessionManager::SetTimeout(int32_t Value) {
  // 2147483 is the largest number of seconds whose milliseconds fit an int32_t (2147483000 of at
  // most 2147483647). Larger values stop there instead of overflowing, and negative ones become 0.
  SetTimeoutMs(Value < 0 ? 0 : (Value > 2147483 ? 2147483000 : Value * 1000));
}

void TWYVRemoteSessionManager::SetTimeoutMs(int32_t Value) {
  FTimeoutMs = Value < 0 ? 0 : Value;
  if (Connected() && FCommsManager) FCommsManager->SetTimeoutMs(FTimeoutMs);
}

// ---- Events -----------------------------------------------------------------------

void TWYVRemoteSessionManager::DoTimeout(bool& StayConnected) {
  // Without a handler the wait is given up.
  StayConnected = false;
  if (OnTimeout) OnTimeout(StayConnected);
}

void TWYVRemoteSessionManager::DoSendProgress(int32_t NumBytes, int32_t PercentDone) {
  // Progress of a ping is held back: the application did not start it, and it runs from the timer.
  // The trace event has no such test and does report pings.
  if (!Pinging() && OnSendProgress) OnSendProgress(NumBytes, PercentDone);
}

void TWYVRemoteSessionManager::DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (!Pinging() && OnReceiveProgress) OnReceiveProgress(NumBytes, PercentDone);
}

void TWYVRemoteSessionManager::DoTrace(const TWYVCommsTrace& Trace) {
  if (OnTrace) OnTrace(Trace);
}

// The result says whether the application decided. Without a handler, Continue and StopAsking stay
// as the caller set them, and AskReconnect then goes on to reconnect.
bool TWYVRemoteSessionManager::DoReconnect(bool& Continue, bool& StopAsking) {
  bool handled = false;
  if (OnReconnect) OnReconnect(handled, Continue, StopAsking);
  return handled;
}

void TWYVRemoteSessionManager::RaiseConnectError(std::u16string_view Msg) {
  RaiseError(WYV_ERR_REMOTE_CONNECT, SRemoteConnectError, {ServerName(), Msg});
}

void TWYVRemoteSessionManager::RaiseConnectionLost(std::u16string_view Msg, bool Abort) {
  std::u16string text = FormatPlaceholders(SRemoteConnectionLost, {ServerName(), Msg});
  // The abort form leaves the connection state alone and throws a different type. The other form
  // disconnects first, so the next request finds Connected() false and goes through AskReconnect.
  if (Abort) throw EWYVAbortException(std::move(text));
  Disconnect();
  throw EWYVException(WYV_ERR_REMOTE_CONNECTION_LOST, std::move(text));
}

// ---- Connection ---------------------------------------------------------------------

void TWYVRemoteSessionManager::Handshake(std::unique_ptr<TWYVCommsRequest>& Request) {
  // Does its own send and receive instead of using SendAndReceive, which would answer a failure
  // with a reconnect, and so with another handshake inside this one.
  Request->FinishWriting();
  SendRequest(*Request, u"");
  if (!ReceiveReply(Request)) RaiseConnectionLost(SStreamTimedOut, false);
  CheckReplyError(*Request);
}

void TWYVRemoteSessionManager::OpenSocket(bool ApplyConnectTimeout) {
  try {
    FSocket->SetPort(FPort);
    FSocket->SetHost(FHost);
    FSocket->SetAddress(FAddress);
    FSocket->SetService(FService);
    // The setting is in seconds: 15 becomes 15000 ms.
    if (ApplyConnectTimeout) FSocket->SetConnectTimeout(FConnectionTimeout * 1000);
    FSocket->Open(false);
  } catch (const std::exception& e) {
    // Whatever standard exception the socket throws reaches the caller as a connect error naming
    // the server.
    RaiseConnectError(ExceptionText(e));
  }
}

// Writes the fields that connect and reconnect have in common and leaves the stream open for the
// caller's own. The server reads them by position, so their order and types are part of the
// protocol. Handshakes go out uncompressed whatever FCompression says.
std::unique_ptr<TWYVCommsRequest> TWYVRemoteSessionManager::StartHandshakeRequest(int32_t Code) {
  std::unique_ptr<TWYVCommsRequest> request = FCommsManager->GetNewRequest();
  request->SetCompression(0);
  request->StartWriting(Code);
  TWYVMemoryStream& s = request->Stream();
  s.WriteCurrency(TWYVEngineManager::EngineVersion.Raw);
  s.WriteInteger(TWYVEngineManager::EngineBuildNumber);
  s.WriteString(WYV_CLIENT_TYPE);
  s.WriteBoolean(FCommsManager->Encrypted());
  s.WriteString(ProcessName());
  s.WriteString(Name());
  return request;
}

void TWYVRemoteSessionManager::Connect() {
  if (Connected()) return;
  // A fresh connect begins a new server session: the old handle and unique id no longer apply, and
  // an earlier wish not to be asked about reconnects is forgotten.
  FReconnectStopAsking = false;
  FServerHandle = 0;
  FServerUniqueID.clear();
  // Stands outside the try block because FConnected is not yet set, so there would be nothing for
  // Disconnect to undo.
  OpenSocket(true);
  std::unique_ptr<TWYVCommsRequest> request;
  try {
    // Encryption set while disconnected takes effect with this connect.
    FCommsManager->SetEncrypted(FEncrypted);
    FCommsManager->Open(&FSocket->SocketWrapper());
    // Set before the handshake, not after it: Disconnect does nothing unless the session counts as
    // connected, so a failed handshake would otherwise leave the socket open.
    FConnected.store(true, std::memory_order_release);
    TInitializingScope initializing(*FCommsManager);

    request = StartHandshakeRequest(WYV_REQ_CONNECT);
    TWYVMemoryStream& s = request->Stream();
    s.WriteString(Description());
    s.WriteInteger(FThreadID);
    s.WriteBoolean(KeepTablesOpen());
    s.WriteByte(uint8_t(RowLockProtocol()));
    s.WriteInteger(RowLockRetries());
    s.WriteInteger(RowLockWait());
    s.WriteBoolean(DetectRowChanges());
    s.WriteBoolean(FlushWrites());
    s.WriteLongWord(ProgressInterval());
    s.WriteInteger(ODBCVersion());
    s.WriteByte(0);  // reserved
    Handshake(request);

    TWYVMemoryStream& r = request->Stream();
    // Read in the order the server wrote them. The version comes first and decides whether a
    // unique id follows: 21600 stands for 2.16, and reading an id that an older server did not
    // send would run past the reply.
    FServerEngineVersion = r.ReadCurrency();
    FServerEngineBuild = r.ReadInteger();
    FServerEngineType = r.ReadString();
    FServerHandle = r.ReadInteger();
    if (FServerEngineVersion >= WYV_VERSION_UNIQUE_ID) FServerUniqueID = r.ReadString();
    FCommsManager->PutRequest(std::move(request));
  } catch (...) {
    // A failure to disconnect is dropped so that the handshake's own exception reaches the caller.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Resumes the existing server session on a new socket by sending the handle, and from 2.16 the
// unique id, that Connect received. No login is sent and FLoggedIn is left as it was. A request
// that failed before reaching the server can therefore follow directly.
void TWYVRemoteSessionManager::Reconnect() {
  // The socket keeps the connect time-out of the last connect.
  OpenSocket(false);
  std::unique_ptr<TWYVCommsRequest> request;
  try {
    FCommsManager->Open(&FSocket->SocketWrapper());
    FConnected.store(true, std::memory_order_release);
    TInitializingScope initializing(*FCommsManager);

    request = StartHandshakeRequest(WYV_REQ_RECONNECT);
    TWYVMemoryStream& s = request->Stream();
    s.WriteInteger(FThreadID);
    s.WriteInteger(FServerHandle);
    if (FServerEngineVersion >= WYV_VERSION_UNIQUE_ID) s.WriteString(FServerUniqueID);
    Handshake(request);
    FCommsManager->PutRequest(std::move(request));
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

// Closes the connection but keeps FServerHandle, FServerUniqueID and FLoggedIn, which Reconnect
// relies on to take up the same server session.
void TWYVRemoteSessionManager::Disconnect() {
  if (!Connected()) return;
  FCommsManager->Close();
  FSocket->Close();
  FConnected.store(false, std::memory_order_release);
}

void TWYVRemoteSessionManager::AskReconnect() {
  // Once the application has asked to stop being asked, further requests abort here without an
  // event, until Connect clears the flag.
  if (FReconnectStopAsking) RaiseConnectionLost(SReconnectionCancelled, true);
  bool cont = true;
  bool handled = false;
  // A ping reconnects without raising the event. So does a request when no handler takes the
  // decision.
  if (!Pinging()) handled = DoReconnect(cont, FReconnectStopAsking);
  if (Pinging() || handled) {
    // Thrown before the flag is cleared below, so a handler that answers no and stop asking fails
    // this request as a lost connection and makes the following ones abort.
    if (!cont) RaiseConnectionLost(SReconnectionCancelled, false);
    FReconnectStopAsking = false;
    Reconnect();
    return;
  }
  Reconnect();
}

void TWYVRemoteSessionManager::CheckConnected() {
  if (!Connected()) AskReconnect();
}

// Polls without waiting. It throws before anything of the request is sent, which is what lets
// SendAndReceive try again with any request code.
void TWYVRemoteSessionManager::CheckConnectionIdle() {
  // Between requests the server never speaks unasked: data (or the end of
  // the stream) waiting now means the server has closed the connection.
  if (Connected() && FSocket->SocketWrapper().WaitForData(0)) RaiseConnectionLost(SStreamSendError, false);
}

// ---- Requests ---------------------------------------------------------------------------

std::unique_ptr<TWYVCommsRequest> TWYVRemoteSessionManager::GetNewRequest() {
  std::unique_ptr<TWYVCommsRequest> request = FCommsManager->GetNewRequest();
  request->SetCompression(FCompression);
  return request;
}

void TWYVRemoteSessionManager::PutRequest(std::unique_ptr<TWYVCommsRequest> Request) {
  // The comms manager may be gone when a scope ends after FreeObjects; the request is then freed
  // with its pointer.
  if (FCommsManager) FCommsManager->PutRequest(std::move(Request));
}

void TWYVRemoteSessionManager::SendRequest(TWYVCommsRequest& Request, std::u16string_view TraceInfo) {
  // Traced after the send, so a request that could not be sent leaves no trace entry.
  FCommsManager->Send(Request);
  if (FTracing) FCommsManager->TraceRequest(Request, TraceInfo);
}

// Goes on receiving until a message arrives that is no callback. With three progress callbacks
// before the reply the loop runs four times. False means the wait was given up, and then Request
// holds no reply to read.
bool TWYVRemoteSessionManager::ReceiveReply(std::unique_ptr<TWYVCommsRequest>& Request) {
  bool stayConnected = true;
  for (;;) {
    FCommsManager->Receive(Request, stayConnected);
    if (!stayConnected) break;
    Request->StartReading();
    if (FTracing) FCommsManager->TraceReply(*Request, u"");
    if (!AnswerCallback(*Request)) break;
  }
  return stayConnected;
}

void TWYVRemoteSessionManager::Relock() {
  try {
    Lock(uint32_t(FLockWaitCount), LockWaitTime);
  } catch (...) {
    // The caller's scope must not give back a lock it no longer holds.
    FLockLost = true;
    throw;
  }
}

// Ends a locked section that may have run callbacks. The mark left by a failed Relock is used up
// here, so the next section unlocks normally.
void TWYVRemoteSessionManager::ReleaseLock() {
  if (FLockLost)
    FLockLost = false;
  else
    Unlock();
}

// True means the message was dealt with and the caller should receive the next one; false leaves
// it untouched as the reply to the request.
bool TWYVRemoteSessionManager::AnswerCallback(TWYVCommsRequest& Request) {
  const int32_t code = Request.ReadStream().Code();
  if (code == WYV_CB_IGNORED) return true;
  // The callbacks are 9000 to 9005. Any other code is a reply, either 0 for success or an error
  // code that CheckReplyError handles.
  if (code < WYV_CB_LOGIN || code > WYV_CB_DEBUG_COMPLETION) return false;

  TWYVMemoryStream& in = Request.ReadStream();
  // What the callback carries, read before the handler runs.
  std::u16string text1, text2;
  bool flag = false;
  int32_t int1 = 0;
  std::unique_ptr<EWYVException> debugError;
  switch (code) {
    case WYV_CB_LOGIN:
      text1 = in.ReadString();
      text2 = in.ReadString();
      flag = in.ReadBoolean();
      break;
    case WYV_CB_PROGRESS:
      int1 = in.ReadInteger();
      break;
    case WYV_CB_STATUS_MESSAGE:
    case WYV_CB_LOG_MESSAGE:
      text1 = in.ReadString();
      break;
    case WYV_CB_DEBUG_NOTIFICATION: {
      int1 = in.ReadInteger();
      const int32_t errorCode = in.ReadInteger();
      // The message and position follow only for a non-zero error code; otherwise the body ends
      // here and the handler gets a null error.
      if (errorCode != 0) {
        std::u16string msg = in.ReadString();
        const int32_t line = in.ReadInteger();
        const int32_t column = in.ReadInteger();
        debugError = std::make_unique<EWYVException>(errorCode, std::move(msg), line, column);
      }
      break;
    }
    case WYV_CB_DEBUG_COMPLETION:
      flag = in.ReadBoolean();
      break;
    default:
      break;
  }

  // The handler runs without the session lock so that it may use the
  // session itself; the lock is taken again before the answer goes out.
  bool handled = false;
  // Stays true for callbacks whose handlers have no result; of the general answers, only progress
  // can send false.
  bool answer = true;
  Unlock();
  try {
    switch (code) {
      case WYV_CB_LOGIN:
        handled = DoLogin(text1, text2, flag);
        break;
      case WYV_CB_PROGRESS:
        answer = DoProgress(int1);
        break;
      case WYV_CB_STATUS_MESSAGE:
        DoStatusMessage(text1);
        break;
      case WYV_CB_LOG_MESSAGE:
        DoLogMessage(text1);
        break;
      case WYV_CB_DEBUG_NOTIFICATION:
        DebugNotification(int1, debugError.get(), false);
        break;
      case WYV_CB_DEBUG_COMPLETION:
        DebugCompletion(flag);
        break;
      default:
        break;
    }
  } catch (...) {
    // The scopes further out release the lock as the exception passes through them, so it has to
    // be held again first.
    Relock();
    throw;
  }
  Relock();

  if (code == WYV_CB_LOGIN) {
    // Takes the name as it stands after DoLogin, the same one that goes out in the answer.
    FCurrentUserName = text1;
    Request.StartWriting(WYV_CB_LOGIN_ANSWER);
    TWYVMemoryStream& out = Request.Stream();
    out.WriteBoolean(handled);
    out.WriteString(text1);
    out.WriteString(text2);
    out.WriteBoolean(flag);
  } else {
    // Starting an answer replaces the code of the write stream, here and in the login branch.
    // SendAndReceive compares that code with the request's to tell that a callback has been
    // answered.
    Request.StartWriting(WYV_CB_GENERAL_ANSWER);
    Request.Stream().WriteBoolean(answer);
  }
  Request.FinishWriting();
  SendRequest(Request, u"");
  return true;
}

void TWYVRemoteSessionManager::AbandonExchange(bool Sent) noexcept {
  // The server may still be in the middle of this exchange (waiting for a
  // callback's answer, say): the next request on this connection would be
  // read as part of it. The next request reconnects instead.
  if (!Sent || !Connected()) return;
  try {
    Disconnect();
  } catch (...) {
  }
}

void TWYVRemoteSessionManager::SendAndReceive(std::unique_ptr<TWYVCommsRequest>& Request,
                                              std::u16string_view TraceInfo) {
  RequestRunning running(FRequestsRunning);
  // Kept aside now, because answering a callback overwrites the write stream.
  const int32_t code = Request->WriteStream().Code();
  // Two attempts at most. If the server closed an idle connection, the first attempt fails before
  // sending, the session reconnects and the second sends the same body. If the reply to a
  // statement execution (251) is lost, it was sent and is not repeatable, so the first failure
  // goes to the caller.
  for (int32_t attempt = 0;; ++attempt) {
    bool sent = false;
    bool received = false;
    try {
      CheckConnectionIdle();
      SendRequest(*Request, TraceInfo);
      sent = true;
      received = ReceiveReply(Request);
    } catch (const EWYVException&) {
      // Sent again only when it cannot have run on the server (it was not
      // sent, or the connection was found closed before it went) or when a
      // second run does no harm. Once a callback was answered the request
      // is running on the server, and its write stream holds the answer.
      const bool repeatable = !sent || (RequestSafeToRepeat(code) && Request->WriteStream().Code() == code);
      if (attempt > 0 || !repeatable) {
        AbandonExchange(sent);
        throw;
      }
      Disconnect();
      // Throws straight out of the function when the reconnect is refused or fails.
      AskReconnect();
      continue;
    } catch (...) {
      // Other exceptions, such as those of an application's callback handler, never lead to a
      // second attempt.
      AbandonExchange(sent);
      throw;
    }
    // Disconnects as well, so a reply that arrives late cannot be taken for the answer to the next
    // request.
    if (!received) RaiseConnectionLost(SStreamTimedOut, false);
    return;
  }
}

void TWYVRemoteSessionManager::CheckReplyError(TWYVCommsRequest& Request) {
  TWYVMemoryStream& s = Request.ReadStream();
  const int32_t code = Request.ReadStream().Code();
  // Success: the stream stands at the first field of the reply, ready for the caller.
  if (code == 0) return;
  // On an encrypted session the text is made here and the reply's own message is not read.
  if (code == WYV_ERR_LOGIN_FAILED && FEncrypted)
    throw EWYVException(code, FormatPlaceholders(SLoginFailed, {SLoginIncorrect}), 0, 0);
  std::u16string msg = s.ReadString();
  int32_t line = 0;
  int32_t column = 0;
  if (FServerEngineVersion >= WYV_VERSION_ERROR_POSITION) {
    line = s.ReadInteger();
    column = s.ReadInteger();
  }
  throw EWYVException(code, std::move(msg), line, column);
}

TWYVRemoteSessionManager::TRequestScope::TRequestScope(TWYVRemoteSessionManager& Session) : FSession(Session) {
  FSession.Lock(uint32_t(FSession.FLockWaitCount), LockWaitTime);
  FLocked = true;
  try {
    if (!FSession.FInitialized) throw EWYVGeneralException(u"The remote session is not open");
    FSession.CheckConnected();
    FRequest = FSession.GetNewRequest();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the lock has to be
    // given back here.
    FSession.Unlock();
    FLocked = false;
    throw;
  }
}

TWYVRemoteSessionManager::TRequestScope::~TRequestScope() {
  // The request goes back while the lock is still held, since the comms manager is shared with the
  // ping.
  if (FRequest) FSession.PutRequest(std::move(FRequest));
  if (FLocked) FSession.ReleaseLock();
}

TWYVMemoryStream& TWYVRemoteSessionManager::TRequestScope::Start(int32_t Code) {
  FRequest->StartWriting(Code);
  return FRequest->Stream();
}

// Call after Start and the writing of the body. The stream returned belongs to the scope's
// request, so the reply has to be read before the scope ends.
TWYVMemoryStream& TWYVRemoteSessionManager::TRequestScope::Run(std::u16string_view TraceInfo) {
  FRequest->FinishWriting();
  FSession.SendAndReceive(FRequest, TraceInfo);
  FSession.CheckReplyError(*FRequest);
  return FRequest->ReadStream();
}

// ---- Session operations ---------------------------------------------------------------

void TWYVRemoteSessionManager::Login(std::u16string_view UserName, std::u16string_view Password) {
  {
    // The inner block gives the request and the lock back before the ping timer starts. A refused
    // login throws in Run, so neither the user name nor the logged-in state changes.
    TRequestScope scope(*this);
    TWYVMemoryStream& s = scope.Start(WYV_REQ_LOGIN);
    s.WriteString(UserName);
    s.WriteString(Password);
    scope.Run(UserName);
    FCurrentUserName = UserName;
    FLoggedIn.store(true, std::memory_order_release);
  }
  StartPingTimer();
}

// Sends the request without waiting for a reply and then disconnects, which is why it does not go
// through TRequestScope::Run. Failures are swallowed throughout.
void TWYVRemoteSessionManager::Logout() {
  if (!LoggedIn()) return;
  // Has to come while the session still counts as logged in, or StopPingTimer would do nothing.
  StopPingTimer();
  try {
    Lock(uint32_t(FLockWaitCount), LockWaitTime);
    struct UnlockAtEnd {
      TWYVRemoteSessionManager* S;
      ~UnlockAtEnd() { S->ReleaseLock(); }
    } unlock{this};
    RequestRunning running(FRequestsRunning);
    CheckConnected();
    std::unique_ptr<TWYVCommsRequest> request = GetNewRequest();
    request->StartWriting(WYV_REQ_LOGOUT);
    request->FinishWriting();
    try {
      CheckConnectionIdle();
      SendRequest(*request, u"");
    } catch (const EWYVException&) {
      // The logout never reached the server: once more on a new connection.
      AskReconnect();
      SendRequest(*request, u"");
    }
    PutRequest(std::move(request));
    FLoggedIn.store(false, std::memory_order_release);
  } catch (...) {
  }
  try {
    Disconnect();
  } catch (...) {
  }
}

// Opens a database or store on the server, then makes the local manager that holds the server's
// handle. TRemote is the class created, TManager the base type returned. The lock is held for the
// request only.
template <typename TRemote, typename TManager>
TManager* TWYVRemoteSessionManager::OpenServerObject(int32_t OpenCode, std::u16string_view Name,
                                                     TWYVLockType LockType, TWYVHandleObjects& Managers) {
  int32_t serverHandle = 0;
  {
    TRequestScope scope(*this);
    TWYVMemoryStream& s = scope.Start(OpenCode);
    s.WriteString(Name);
    s.WriteByte(uint8_t(LockType));
    serverHandle = scope.Run(Name).ReadInteger();
  }
  // Owned here until the table has it, so an exception from Open or AddObject frees the manager.
  // After release, it lives until CloseServerObject or FreeOpenManagers deletes it.
  auto manager = std::make_unique<TRemote>(this, serverHandle);
  manager->Open(LockType);
  Managers.AddObject(manager.get(), false);
  return manager.release();
}

// Clears the caller's pointer at once and deletes the manager on every path out. A failing close
// request is swallowed and still leaves no manager behind.
template <typename TRemote, typename TManager, typename TCloseBase>
void TWYVRemoteSessionManager::CloseServerObject(TManager*& ToClose, int32_t CloseCode, TWYVHandleObjects& Managers,
                                                 TCloseBase&& CloseBase) noexcept {
  if (ToClose == nullptr) return;
  TManager* manager = ToClose;
  ToClose = nullptr;
  // Declared outside the try block, so it runs after the request scope inside has given the lock
  // back.
  struct FreeAtEnd {
    TWYVHandleObjects& List;
    TManager* M;
    ~FreeAtEnd() {
      List.RemoveObject(M, false);
      delete M;
    }
  } freeAtEnd{Managers, manager};
  try {
    // CloseBase takes the pointer by reference and may clear it. FreeAtEnd has its own copy, and a
    // dynamic_cast of null gives null, which ends the close without a request.
    CloseBase(manager);
    auto* remote = dynamic_cast<TRemote*>(manager);
    if (remote == nullptr || !FInitialized) return;
    TRequestScope scope(*this);
    TWYVMemoryStream& s = scope.Start(CloseCode);
    s.WriteInteger(remote->ServerHandle());
    scope.Run(IntegerToString(remote->ServerHandle()));
  } catch (...) {
  }
}

TWYVDatabaseManager* TWYVRemoteSessionManager::OpenDatabase(std::u16string_view DatabaseName,
                                                            TWYVLockType DatabaseLockType) {
  return OpenServerObject<TWYVRemoteDatabaseManager, TWYVDatabaseManager>(WYV_REQ_OPEN_DATABASE, DatabaseName,
                                                                          DatabaseLockType, DatabaseManagers());
}

void TWYVRemoteSessionManager::CloseDatabase(TWYVDatabaseManager*& DatabaseManagerToClose) {
  // The qualified call in the lambda picks the base class's version; an unqualified one would come
  // back to this override.
  CloseServerObject<TWYVRemoteDatabaseManager>(
      DatabaseManagerToClose, WYV_REQ_CLOSE_DATABASE, DatabaseManagers(),
      [this](TWYVDatabaseManager*& Manager) { TWYVSessionManager::CloseDatabase(Manager); });
}

TWYVStoreManager* TWYVRemoteSessionManager::OpenStore(std::u16string_view StoreName, TWYVLockType StoreLockType,
                                                      bool /*LocalOnly*/) {
  // LocalOnly has no effect here: the store is opened on the server either way.
  return OpenServerObject<TWYVRemoteStoreManager, TWYVStoreManager>(WYV_REQ_OPEN_STORE, StoreName, StoreLockType,
                                                                    StoreManagers());
}

void TWYVRemoteSessionManager::CloseStore(TWYVStoreManager*& StoreManagerToClose) {
  CloseServerObject<TWYVRemoteStoreManager>(
      StoreManagerToClose, WYV_REQ_CLOSE_STORE, StoreManagers(),
      [this](TWYVStoreManager*& Manager) { TWYVSessionManager::CloseStore(Manager); });
}

// Like the three getters below, sends an empty body under a code that RequestSafeToRepeat lists,
// so a lost reply leads to one more try on a new connection.
std::u16string TWYVRemoteSessionManager::GetRemoteServerName() {
  TRequestScope scope(*this);
  scope.Start(WYV_REQ_GET_SERVER_NAME);
  return scope.Run(u"").ReadString();
}

std::u16string TWYVRemoteSessionManager::GetRemoteServerDescription() {
  TRequestScope scope(*this);
  scope.Start(WYV_REQ_GET_SERVER_DESCRIPTION);
  return scope.Run(u"").ReadString();
}

double TWYVRemoteSessionManager::GetRemoteDateTime() {
  TRequestScope scope(*this);
  scope.Start(WYV_REQ_GET_SERVER_DATETIME);
  return scope.Run(u"").ReadDouble();
}

double TWYVRemoteSessionManager::GetRemoteUTCDateTime() {
  TRequestScope scope(*this);
  scope.Start(WYV_REQ_GET_SERVER_UTC_DATETIME);
  return scope.Run(u"").ReadDouble();
}

// FParamValues carries parameters both ways: the caller fills it beforehand and finds the output
// parameters in it afterwards. A call whose reply is lost is not repeated, since it may have run.
void TWYVRemoteSessionManager::CallServerProcedure(std::u16string_view NameOfProcedure) {
  TRequestScope scope(*this);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_SERVER_PROCEDURE);
  s.WriteString(NameOfProcedure);
  FParamValues->Save(s);
  FParamValues->LoadOutputParams(scope.Run(NameOfProcedure));
}

void TWYVRemoteSessionManager::RowLockingChanged() {
  // Nothing needs sending without a connection, as the handshake in Connect carries the same four
  // values.
  if (!Connected()) return;
  TRequestScope scope(*this);
  TWYVMemoryStream& s = scope.Start(WYV_REQ_SET_ROW_LOCKING);
  s.WriteByte(uint8_t(RowLockProtocol()));
  s.WriteInteger(RowLockRetries());
  s.WriteInteger(RowLockWait());
  s.WriteBoolean(DetectRowChanges());
  scope.Run(u"");
}

int32_t TWYVRemoteSessionManager::GetCharacterSet() { return FSettings->CharacterSet(); }

std::u16string TWYVRemoteSessionManager::GetCurrentUserName() {
  return LoggedIn() ? FCurrentUserName : std::u16string();
}

uint32_t TWYVRemoteSessionManager::GetTickCount() { return TWYVEnvironment::GetTickCount(); }

uint32_t TWYVRemoteSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10 gives 16.
  return EndTicks - BeginTicks;
}

std::u16string TWYVRemoteSessionManager::GetCollationName(int32_t ID) {
  return EngineManager().Environment().GetCollationName(ID, FSettings->CharacterSet());
}

// ---- Ping --------------------------------------------------------------------------------

void TWYVRemoteSessionManager::StartPingTimer() {
  // The ping settings can change before login; they are only stored then, and Login calls this
  // again to start the timer.
  if (!LoggedIn() || !FPing || !FPingTimer) return;
  FPingTimer->SetOnTimer([this](TWYVThreadTimer&) { SendPing(); });
  FPingTimer->SetInterval(FPingIntervalMs);
  FPingTimer->SetEnabled(true);
}

void TWYVRemoteSessionManager::StopPingTimer() {
  if (!LoggedIn() || !FPingTimer) return;
  FPingTimer->SetEnabled(false);
}

// Sends a ping and reads no reply. Failures are swallowed; after a lost connection the next
// request or ping reconnects.
void TWYVRemoteSessionManager::SendPing() {
  // One try of the lock, without waiting: a busy session is not pinged.
  if (!TryLock(1, 0)) return;
  struct UnlockAtEnd {
    TWYVRemoteSessionManager* S;
    ~UnlockAtEnd() {
      // Cleared before the unlock, so no thread that takes the lock next finds its own events held
      // back as if it were pinging.
      S->FPinging.store(false, std::memory_order_release);
      S->Unlock();
    }
  } unlock{this};
  // A callback handler runs without the lock while its request waits for
  // the answer; a ping now would reach the server in the answer's place.
  if (FRequestsRunning.load() != 0) return;
  try {
    // Set before the connection check, because AskReconnect looks at it to skip the reconnect
    // event.
    FPinging.store(true, std::memory_order_release);
    CheckConnected();
    std::unique_ptr<TWYVCommsRequest> request = GetNewRequest();
    request->StartWriting(WYV_REQ_PING);
    request->FinishWriting();
    CheckConnectionIdle();
    SendRequest(*request, u"");
    PutRequest(std::move(request));
  } catch (...) {
  }
}

}  // namespace wyv
