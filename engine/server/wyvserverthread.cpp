// The connection thread's life per connection and its dispatcher (see
// wyvserverthread.h).
#include "engine/server/wyvserverthread.h"

#include <algorithm>

#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverprocedure.h"
#include "engine/server/wyvserverrequest.h"
#include "engine/server/wyvserversession.h"
#include "platform/wyvstackmemory.h"

namespace wyv {

// ---- Comms manager -----------------------------------------------------------------------

void TWYVServerCommsManager::DoTimeout(bool& StayConnected) {
  // FThread is null between connections, after UndoSetup has detached the thread. StayConnected
  // then keeps the value the caller gave it.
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
  // The comms manager made below receives the addresses of FCommsSettings and FCompressionManager,
  // not objects of its own. The settings must be filled before it is made, and both members must
  // stay in place for as long as it exists.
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
  // The base is terminated before the signal, so a thread that wakes from its wait for the
  // debugger already finds itself terminated.
  TWYVServerClientThread::Terminate();
  SignalDebugger();
}

// ---- Closing ------------------------------------------------------------------------------------

void TWYVServerThread::CloseConnection() noexcept {
  // While DetachEarlierSession runs, a close that comes back here on the serving thread is
  // ignored: it concerns the session being given up, and the connection now being served has to go
  // on. A call from another thread at that moment still closes the connection.
  if (FDetachingSession.load() && FServingThread.load() == std::this_thread::get_id()) return;
  // Set before the socket is interrupted, so the serving thread, once woken from a receive, finds
  // ConnectionOpen() false and leaves its loop.
  FConnectionClosed.store(true);
  {
    // The mutex keeps Setup and UndoSetup from changing FActiveSocket during the call. The socket
    // is just interrupted here, because this method may run on another thread while the serving
    // thread is still using the comms manager.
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

// For the serving thread itself: besides marking the connection closed it closes the comms
// manager, which CloseConnection leaves alone because other threads may call it.
void TWYVServerThread::CloseOwnConnection() noexcept {
  CloseConnection();
  try {
    FCommsManager->Close();
  } catch (...) {
  }
}

// Tells whether this side still regards the connection as open, without asking whether the client
// has hung up. ClientStillConnected adds that question.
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

// Runs in two situations: when a wait for the next request grows long (DoCommsIdle) and when a
// connection has ended and the thread goes back to the pool. In both nothing is being served, so
// the row buffer and the unused stack can go.
void TWYVServerThread::ReleaseIdleMemory() noexcept {
  FCommsManager->ReleaseIdleRequests();
  FRowsStream.SetCapacity(0);
  platform::ReleaseUnusedStack();
  // Relaxed order is enough for a plain counter: no other data is published through it.
  FIdleReleases.fetch_add(1, std::memory_order_relaxed);
}

void TWYVServerThread::TraceRequest(TWYVCommsRequest& Request, std::u16string_view Info) {
  if (FEngineManager.Tracing()) FCommsManager->TraceRequest(Request, Info);
}

// ---- One connection ---------------------------------------------------------------------------

void TWYVServerThread::DetachEarlierSession() {
  // Handle 0 means that this connection holds no session, so there is nothing to give up.
  if (SessionHandle() == 0) return;
  FDetachingSession.store(true);
  try {
    // Passing this thread as the connection limits the call to a session still attached to it. One
    // that another connection has taken over meanwhile is left untouched.
    FEngineManager.DisconnectServerSession(SessionHandle(), this);
  } catch (...) {
  }
  FDetachingSession.store(false);
  // Cleared even when the disconnect failed, so that later requests on this connection do not
  // reach the earlier session.
  SetSessionHandle(0);
}

// Binds the thread object, which serves one connection after another, to the new socket. Every
// value a former client may have left has to be put back here. A failure part of the way through
// is undone by ServeConnection with UndoSetup.
void TWYVServerThread::Setup() {
  // CloseConnection compares against this ID to tell the serving thread's own calls from those of
  // other threads.
  FServingThread.store(std::this_thread::get_id());
  FCommsManager->SetThread(this);
  FCommsManager->SetInitializingConnection(true);
  FCommsManager->SetEncrypted(false);
  // Read again for each connection, because the engine's timeout may differ from the one the
  // constructor saw.
  FCommsManager->SetTimeout(FEngineManager.Timeout());
  {
    TWYVLockGuard guard(FSocketMutex);
    FActiveSocket = ClientSocketWrapper();
  }
  // UndoSetup leaves this flag set after each connection. Without the reset ConnectionOpen() would
  // stay false and the new client would not be served at all.
  FConnectionClosed.store(false);
  FCommsManager->Open(ClientSocketWrapper());
  SetSessionHandle(0);
  FCloseAfterSend = false;
  // Nothing of an earlier connection's debugger or callbacks carries over.
  FDebugEvent.Reset();
  // A logout left pending would otherwise end the new client's session after its first request.
  FLogoutPending.store(false);
  FBusyObjects.clear();
  ClientAddress = ClientSocketWrapper()->RemoteAddress();
  ClientVersion = Currency();
  ClientBuild = 0;
  ClientType.clear();
  // ReconnectServerSession matches a client to a session by its unique ID, or else by process
  // name, name and thread ID. Values left from an earlier client could therefore match that
  // client's session.
  ClientUniqueID.clear();
  ClientProcessName.clear();
  ClientName.clear();
  ClientDescription.clear();
  ClientThreadID = 0;
  ClientEncrypted = false;
}

// Used after a Setup that failed at any point, as the last step of Reset, and again when Reset
// itself throws. Its steps must therefore cope with a connection that is only partly set up or
// already undone.
void TWYVServerThread::UndoSetup() noexcept {
  FConnectionClosed.store(true);
  try {
    FCommsManager->Close();
  } catch (...) {
  }
  FCommsManager->SetInitializingConnection(false);
  // From here on the comms manager's events find no thread and take their detached paths.
  FCommsManager->SetThread(nullptr);
  // Under the mutex, so that a CloseConnection on another thread sees either the bound socket or
  // null, and does not interrupt a socket that this thread has let go.
  TWYVLockGuard guard(FSocketMutex);
  FActiveSocket = nullptr;
}

// The session is given up before the comms manager and the socket are unbound, so it is detached
// while this thread is still a complete connection. A handle of 0 makes the engine manager return
// at once.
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
    // Serves one request at a time until the thread is terminated or the connection closes. There
    // is no break: a failed receive closes the connection, and this condition then ends the loop.
    while (!Terminated() && ConnectionOpen()) {
      std::unique_ptr<TWYVCommsRequest> request;
      bool stayConnected = true;
      // A timeout comes back as stayConnected false, set by DoCommsTimeout, and is treated like a
      // receive that brought no request: the connection is closed.
      FCommsManager->Receive(request, stayConnected);
      if (stayConnected && request)
        ProcessReceive(request);
      else
        CloseOwnConnection();
    }
  } catch (...) {
    // An error that gets this far costs the client its connection but not the thread, which goes
    // on to clean up and return to the pool.
    CloseOwnConnection();
  }
  // 4.
  try {
    // Reached however the loop ended, so that a session is not left attached to a thread that will
    // serve somebody else.
    Reset();
  } catch (...) {
    UndoSetup();
  }
  // Back to the pool: it waits without the connection's buffers and stack.
  ReleaseIdleMemory();
}

void TWYVServerThread::ProcessReceive(std::unique_ptr<TWYVCommsRequest>& Request) {
  // Declared before anything can fail, so its destructor hands the request back to the comms
  // manager on the early return and on an exception as well as after a reply.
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
  // Kept because by the time SendReply traces the reply, the request's own stream holds the answer
  // instead of the question.
  FRequestCode = Request->Stream().Code();
  // 2.
  HandleReceive(*Request, false);
  // 3. Pings (no reply written) and requests whose connection is gone (a
  // logout among them) get nothing.
  if (Terminated() || !ConnectionOpen() || Request->State() != cmWriting) return;
  // 4.
  SendReply(*Request);
  // The close waits until the reply has been sent, so the client still gets the answer to the
  // request that asked for it.
  if (FCloseAfterSend) CloseOwnConnection();
  // The initializing phase that Setup began ends with the first reply sent. A request without a
  // reply, such as a ping, returns above and leaves it on.
  FCommsManager->SetInitializingConnection(false);
}

void TWYVServerThread::TrimServedRequest(TWYVCommsRequest& Request) noexcept {
  // Each frame starts with the stream's Reset, which takes a first block.
  Request.ReleaseBuffers();
}

void TWYVServerThread::SendReply(TWYVCommsRequest& Request) {
  Request.FinishWriting();
  FCommsManager->Send(Request);
  // FExceptionText was cleared when the request began and is filled by the error replies, so it is
  // empty in the trace of a request that succeeded.
  if (FEngineManager.Tracing()) FCommsManager->TraceReply(Request, FRequestCode, FExceptionText);
}

// ---- Request table ------------------------------------------------------------------------------

namespace {

template <size_t N>
constexpr bool SortedByCode(const TWYVServerRequestEntry (&Entries)[N]) {
  // Each code is compared with the one before it, and equal codes count as unsorted. With 10, 20,
  // 20 the check fails at i = 2, since 20 >= 20.
  for (size_t i = 1; i < N; ++i)
    if (Entries[i - 1].Code >= Entries[i].Code) return false;
  return true;
}

}  // namespace

// The entries are static, so the span, and the entry pointers FindRequest takes from it, stay
// valid for good. The read-before-look-up method and the refused-while-busy flag are consulted
// just for targets that come with a handle. In a Connection or Session row they would have no
// effect.
std::span<const TWYVServerRequestEntry> TWYVServerThread::RequestTable() noexcept {
  using enum TWYVRequestTarget;
  using TNested = TWYVNestedRequest;
  using TThread = TWYVServerThread;
  // Every request the connection thread serves, sorted by code. Codes that
  // are not here (the sequence ranges 226 and 227, the gaps between the
  // families, callback answers out of turn) are answered 1103 without
  // reading anything.
  static constexpr TWYVServerRequestEntry Entries[] = {
      // Code, target, nested in a callback, refused while busy, read before the look-up, handler.
      {WYV_REQ_CONNECT, Connection, TNested::Refused, false, nullptr, &TThread::ServeConnect},
      {WYV_REQ_LOGIN, Session, TNested::Refused, false, nullptr, &TThread::HandleLogin},
      {WYV_REQ_LOGOUT, Session, TNested::Deferred, false, nullptr, &TThread::HandleLogout},
      {WYV_REQ_RECONNECT, Connection, TNested::Refused, false, nullptr, &TThread::ServeReconnect},
      {WYV_REQ_SET_ROW_LOCKING, Session, TNested::Served, false, nullptr, &TThread::HandleSetRowLocking},
      {WYV_REQ_OPEN_DATABASE, Session, TNested::Served, false, nullptr, &TThread::HandleOpenDatabase},
      {WYV_REQ_CLOSE_DATABASE, Database, TNested::Served, true, nullptr, &TThread::HandleCloseDatabase},
      {WYV_REQ_OPEN_STORE, Session, TNested::Served, false, nullptr, &TThread::HandleOpenStore},
      {WYV_REQ_CLOSE_STORE, Store, TNested::Served, false, nullptr, &TThread::HandleCloseStore},
      {WYV_REQ_START_TRANSACTION, Database, TNested::Served, false, &TThread::ReadTransactionStart,
       &TThread::HandleStartTransaction},
      {WYV_REQ_COMMIT, Database, TNested::Served, false, &TThread::ReadCommit, &TThread::HandleCommit},
      {WYV_REQ_ROLLBACK, Database, TNested::Served, false, nullptr, &TThread::HandleRollback},
      {WYV_REQ_OPEN_TABLE, Database, TNested::Served, false, &TThread::ReadOpenTable, &TThread::HandleOpenTable},
      {WYV_REQ_REFRESH_CURSOR, Cursor, TNested::Served, false, nullptr, &TThread::HandleRefreshCursor},
      {WYV_REQ_FLUSH_CURSOR, Cursor, TNested::Served, false, nullptr, &TThread::HandleFlushCursor},
      {WYV_REQ_EMPTY_CURSOR, Cursor, TNested::Served, false, nullptr, &TThread::HandleEmptyCursor},
      {WYV_REQ_FREE_CURSOR, Cursor, TNested::Served, true, nullptr, &TThread::HandleFreeCursor},
      {WYV_REQ_READ_BLOB, Cursor, TNested::Served, false, nullptr, &TThread::HandleReadBlob},
      {WYV_REQ_SET_ACTIVE_INDEX, Cursor, TNested::Served, false, nullptr, &TThread::HandleSetActiveIndex},
      {WYV_REQ_FIRST_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleFirstOrLastRow},
      {WYV_REQ_LAST_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleFirstOrLastRow},
      {WYV_REQ_NEXT_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleNextOrPriorRow},
      {WYV_REQ_PRIOR_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleNextOrPriorRow},
      {WYV_REQ_SET_TO_SEQUENCE, Cursor, TNested::Served, false, nullptr, &TThread::HandleSetToNumber},
      {WYV_REQ_SET_TO_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleSetToNumber},
      {WYV_REQ_SET_TO_ROW_VALUES, Cursor, TNested::Served, false, nullptr, &TThread::HandleSetToRowValues},
      {WYV_REQ_SET_TO_BOOKMARK, Cursor, TNested::Served, false, nullptr, &TThread::HandleSetToBookmark},
      {WYV_REQ_LOCATE_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleLocateRow},
      {WYV_REQ_FIND_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleFindRow},
      {WYV_REQ_SET_RANGE, Cursor, TNested::Served, false, nullptr, &TThread::HandleSetRange},
      {WYV_REQ_CANCEL_RANGE, Cursor, TNested::Served, false, nullptr, &TThread::HandleCancelRange},
      {WYV_REQ_CREATE_FILTER, Cursor, TNested::Served, false, nullptr, &TThread::HandleCreateFilter},
      {WYV_REQ_DROP_FILTER, Cursor, TNested::Served, false, nullptr, &TThread::HandleFilterRequest},
      {WYV_REQ_ACTIVATE_FILTER, Cursor, TNested::Served, false, nullptr, &TThread::HandleFilterRequest},
      {WYV_REQ_DEACTIVATE_FILTER, Cursor, TNested::Served, false, nullptr, &TThread::HandleFilterRequest},
      {WYV_REQ_LOCK_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleLockRow},
      {WYV_REQ_UNLOCK_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleUnlockRow},
      {WYV_REQ_UNLOCK_ALL_ROWS, Cursor, TNested::Served, false, nullptr, &TThread::HandleUnlockAllRows},
      {WYV_REQ_INITIALIZE_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleInitializeRow},
      {WYV_REQ_GET_CURRENT_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleGetCurrentRow},
      {WYV_REQ_INSERT_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleInsertRow},
      {WYV_REQ_UPDATE_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleUpdateOrDeleteRow},
      {WYV_REQ_DELETE_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleUpdateOrDeleteRow},
      {WYV_REQ_CANCEL_ROW, Cursor, TNested::Served, false, nullptr, &TThread::HandleCancelRow},
      {WYV_REQ_LOAD_FROM_STREAM, Cursor, TNested::Served, false, nullptr, &TThread::HandleLoadRows},
      {WYV_REQ_SAVE_TO_STREAM, Cursor, TNested::Served, false, nullptr, &TThread::HandleSaveToStream},
      {WYV_REQ_APPLY_CACHED_UPDATES, Cursor, TNested::Served, false, nullptr, &TThread::HandleLoadRows},
      {WYV_REQ_PREPARE_STATEMENT, Database, TNested::Served, false, &TThread::ReadPreparedText, &TThread::HandlePrepare},
      {WYV_REQ_EXECUTE_STATEMENT, Statement, TNested::Served, true, nullptr, &TThread::HandleExecuteStatement},
      {WYV_REQ_FREE_STATEMENT, Statement, TNested::Served, true, nullptr, &TThread::HandleFreeStatement},
      {WYV_REQ_PREPARE_PROCEDURE, Database, TNested::Served, false, &TThread::ReadPreparedText, &TThread::HandlePrepare},
      {WYV_REQ_EXECUTE_PROCEDURE, Procedure, TNested::Served, true, nullptr, &TThread::HandleExecuteProcedure},
      {WYV_REQ_FREE_PROCEDURE, Procedure, TNested::Served, true, nullptr, &TThread::HandleFreeProcedure},
      {WYV_REQ_GET_SERVER_NAME, Session, TNested::Served, false, nullptr, &TThread::HandleServerInfo},
      {WYV_REQ_GET_SERVER_DESCRIPTION, Session, TNested::Served, false, nullptr, &TThread::HandleServerInfo},
      {WYV_REQ_GET_SERVER_DATETIME, Session, TNested::Served, false, nullptr, &TThread::HandleServerInfo},
      {WYV_REQ_GET_SERVER_UTC_DATETIME, Session, TNested::Served, false, nullptr, &TThread::HandleServerInfo},
      {WYV_REQ_PREPARE_SCRIPT, Database, TNested::Served, false, &TThread::ReadPreparedText,
       &TThread::HandlePrepareScript},
      {WYV_REQ_EXECUTE_SCRIPT, Script, TNested::Served, true, nullptr, &TThread::HandleExecuteScript},
      {WYV_REQ_FREE_SCRIPT, Script, TNested::Served, true, nullptr, &TThread::HandleFreeScript},
      // Debug Script and the steering requests wait for the debugger; a
      // nested Pause is answered at once.
      {WYV_REQ_DEBUG_SCRIPT, Script, TNested::Refused, false, nullptr, &TThread::HandleDebugScript},
      {WYV_REQ_GET_SCRIPT_CURSOR, Script, TNested::Served, false, nullptr, &TThread::HandleGetScriptCursor},
      {WYV_REQ_SET_SCRIPT_BREAKPOINT, Script, TNested::Served, false, nullptr, &TThread::HandleScriptBreakpoint},
      {WYV_REQ_SCRIPT_BREAKPOINT, Script, TNested::Served, false, nullptr, &TThread::HandleScriptBreakpoint},
      {WYV_REQ_REMOVE_SCRIPT_BREAKPOINT, Script, TNested::Served, false, nullptr, &TThread::HandleScriptBreakpoint},
      {WYV_REQ_PAUSE_SCRIPT, Script, TNested::Served, false, nullptr, &TThread::HandleSteerScript},
      {WYV_REQ_STEP_OVER_SCRIPT, Script, TNested::Refused, false, nullptr, &TThread::HandleSteerScript},
      {WYV_REQ_STEP_INTO_SCRIPT, Script, TNested::Refused, false, nullptr, &TThread::HandleSteerScript},
      {WYV_REQ_RESUME_SCRIPT, Script, TNested::Refused, false, nullptr, &TThread::HandleSteerScript},
      {WYV_REQ_STOP_SCRIPT, Script, TNested::Refused, false, nullptr, &TThread::HandleSteerScript},
      {WYV_REQ_GET_SCRIPT_VARIABLE_NAMES, Script, TNested::Served, false, nullptr,
       &TThread::HandleGetScriptVariableNames},
      {WYV_REQ_GET_SCRIPT_VARIABLE_DATA, Script, TNested::Served, false, nullptr,
       &TThread::HandleGetScriptVariableData},
      {WYV_REQ_LIST_STORE_FILES, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleListStoreFiles},
      {WYV_REQ_BEGIN_READ_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleBeginReadFile},
      {WYV_REQ_READ_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest, &TThread::HandleReadFile},
      {WYV_REQ_CANCEL_READ_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleEndReadFile},
      {WYV_REQ_END_READ_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleEndReadFile},
      {WYV_REQ_BEGIN_WRITE_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleBeginWriteFile},
      {WYV_REQ_WRITE_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest, &TThread::HandleWriteFile},
      {WYV_REQ_CANCEL_WRITE_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleEndWriteFile},
      {WYV_REQ_END_WRITE_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleEndWriteFile},
      {WYV_REQ_COPY_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleCopyOrRenameFile},
      {WYV_REQ_RENAME_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest,
       &TThread::HandleCopyOrRenameFile},
      {WYV_REQ_DELETE_FILE, Store, TNested::Served, false, &TThread::ReadStoreFileRequest, &TThread::HandleDeleteFile},
      // A ping is traced and gets no reply, nested or not.
      {WYV_REQ_PING, Connection, TNested::Served, false, nullptr, &TThread::HandlePing},
      {WYV_REQ_SERVER_PROCEDURE, Session, TNested::Served, false, nullptr, &TThread::HandleServerProcedure},
  };
  // FindRequest searches by halves, so a row put in the wrong place could make other codes
  // impossible to find. This stops the build instead.
  static_assert(SortedByCode(Entries), "the request table is sorted by code, each code once");
  return Entries;
}

const TWYVServerRequestEntry* TWYVServerThread::FindRequest(int32_t Code) noexcept {
  const std::span<const TWYVServerRequestEntry> table = RequestTable();
  // The search stops at the first code that is not below the wanted one, which for a gap is the
  // next request. With codes 10 and 30, asking for 20 stops at 30, so the code must be compared
  // again before the entry is returned.
  const auto at = std::ranges::lower_bound(table, Code, {}, &TWYVServerRequestEntry::Code);
  return at != table.end() && at->Code == Code ? &*at : nullptr;
}

// ---- Dispatcher ---------------------------------------------------------------------------------

void TWYVServerThread::HandleReceive(TWYVCommsRequest& Request, bool Callback) {
  // Null for an unknown code. That is not answered yet: the session is looked up first, and both
  // failures give the same invalid-request reply.
  const TWYVServerRequestEntry* entry = FindRequest(Request.Stream().Code());
  // Decided before anything is read from the body. When this returns true the request has been
  // dealt with completely, with a reply or, for a logout, without one.
  if (Callback && RefuseNested(Request, entry)) return;
  TWYVServerRequestReader reader(Request.Stream());
  // 1. to 3.: connect, reconnect, ping.
  if (entry != nullptr && entry->Target == TWYVRequestTarget::Connection) {
    // Connection requests run with neither a session nor its lock, and outside the try below. An
    // exception from the handler therefore goes up to the receive loop, which closes the
    // connection, instead of becoming an error reply.
    TWYVServerCall call(Request, nullptr, reader);
    (this->*entry->Run)(call);
    return;
  }
  // 4.
  TWYVServerUserSessionManager* session = nullptr;
  bool freed = false;
  try {
    // The outer request holds the session's lock for as long as its callbacks last, so a nested
    // request looks the session up without locking it and must not unlock it either. A failure to
    // get the lock throws with session still null: the client gets an error reply and the unlock
    // below is skipped.
    session = FEngineManager.AcquireServerSession(SessionHandle(), !Callback);
    if (session == nullptr) {
      WriteInvalidRequestReply(Request);
      return;
    }
    if (entry == nullptr) {
      WriteInvalidRequestReply(Request);
    } else {
      TWYVServerCall call(Request, session, reader);
      ServeSessionRequest(*entry, call);
      // Set when the handler has deleted the session, as a logout can. The pointer is dangling
      // from then on, so neither the pending logout nor the unlock may use it.
      freed = call.SessionFreed;
    }
  } catch (const std::exception& e) {
    // A failed session request is answered with the error and the connection stays open. The
    // session is still unlocked below.
    WriteErrorReply(Request, e);
  }
  // A logout asked for during one of this request's callbacks.
  if (session != nullptr && !Callback && !freed && FLogoutPending.exchange(false)) {
    try {
      // Done by the outer request alone, which holds the lock and no longer uses the session. A
      // true result means that the session is gone and must not be unlocked.
      freed = EndSession(*session);
    } catch (...) {
      // The connection is closed: the session stays as its end leaves it.
    }
  }
  if (session != nullptr && !Callback && !freed) session->Unlock();
}

// A Session request goes straight to its handler. The others carry a handle first, which is turned
// into an object of this session before the handler runs.
void TWYVServerThread::ServeSessionRequest(const TWYVServerRequestEntry& Entry, TWYVServerCall& Call) {
  if (Entry.Target != TWYVRequestTarget::Session) {
    Call.Handle = Call.Reader.ReadInteger();
    // ReadFirst is called to make the trace's argument, so it runs with tracing off as well. It
    // has to: it reads the rest of the body into Call.Fields, from which the handler works, and it
    // reports a malformed body before the handle is looked up.
    TraceRequest(Call.Request, Entry.ReadFirst != nullptr ? (this->*Entry.ReadFirst)(Call)
                                                          : IntegerToString(Call.Handle));
    // The pointer shows that the session holds the handle, and it identifies the object for the
    // busy check below.
    const void* target = FindTarget(Entry.Target, Call);
    if (target == nullptr) return WriteInvalidRequestReply(Call.Request);
    // Keeps a nested request from freeing or running an object that an outer request on this
    // connection is still using. RefuseBusy answers the request itself when it returns true.
    if (Entry.RefusedWhileBusy && RefuseBusy(Call.Request, target)) return;
  }
  (this->*Entry.Run)(Call);
}

// Each case stores the typed pointer in the call, where the handler picks it up, and returns the
// same object untyped for the caller's checks. Handles are resolved through the locked session, so
// a client reaches just the objects of its own session.
const void* TWYVServerThread::FindTarget(TWYVRequestTarget Target, TWYVServerCall& Call) {
  TWYVServerUserSessionManager& session = *Call.Session;
  switch (Target) {
    case TWYVRequestTarget::Database:
      return Call.Database = session.DatabaseManagerByHandle(Call.Handle);
    case TWYVRequestTarget::Store:
      return Call.Store = session.StoreManagerByHandle(Call.Handle);
    case TWYVRequestTarget::Cursor:
      // A cursor of another class becomes null here and is answered like a handle the session does
      // not hold.
      return Call.Cursor = dynamic_cast<TWYVLocalCursor*>(session.CursorByHandle(Call.Handle));
    case TWYVRequestTarget::Statement:
      return Call.Statement = session.StatementManagerByHandle(Call.Handle);
    case TWYVRequestTarget::Procedure:
      return Call.Procedure = session.ProcedureManagerByHandle(Call.Handle);
    case TWYVRequestTarget::Script:
      return Call.Script = session.ScriptManagerByHandle(Call.Handle);
    default:
      return nullptr;
  }
}

bool TWYVServerThread::RefuseNested(TWYVCommsRequest& Request, const TWYVServerRequestEntry* Entry) {
  // An unknown code is not refused here: HandleReceive goes on to write the invalid-request reply
  // for it.
  if (Entry == nullptr || Entry->Nested == TWYVNestedRequest::Served) return false;
  if (Entry->Nested == TWYVNestedRequest::Deferred) {
    // Carried out by the outer request once it has ended; the client
    // hears nothing more on this connection.
    TraceRequest(Request, u"");
    // With the connection closed, CallbackReceive stops waiting and returns false, which lets the
    // outer request come to its end. HandleReceive then finds this flag and ends the session.
    // Doing it here would free the session under the request that is still running on it.
    FLogoutPending.store(true);
    CloseConnection();
    return true;
  }
  WriteInvalidRequestReply(Request);
  return true;
}

// Waits for the client's answer to a callback and serves the requests that arrive before it. True
// leaves the answer in Request, positioned after its code for the caller to read. False means that
// the thread was terminated or the connection has ended, so no answer will come.
bool TWYVServerThread::CallbackReceive(TWYVCommsRequest& Request) {
  // Receive works on a unique_ptr, so the caller's request is lent to one for the time of the
  // loop. It still belongs to the caller.
  std::unique_ptr<TWYVCommsRequest> holder(&Request);
  // The outer request's code comes back for its own reply.
  struct TRelease {
    std::unique_ptr<TWYVCommsRequest>& Holder;
    int32_t& RequestCode;
    int32_t OuterCode;
    // Declared after holder, this object is destroyed first and empties it, so holder's destructor
    // does not delete the caller's request. That holds for every way out of the loop.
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
      // The answer ends the wait before FExceptionText and FRequestCode are touched.
      if (code == WYV_CB_LOGIN_ANSWER || code == WYV_CB_GENERAL_ANSWER) return true;
      // The nested request gets its own code and error text for its trace, so an earlier failure
      // is not reported with it.
      FExceptionText.clear();
      FRequestCode = code;
      // The nested request is served on this same stack, inside the outer one, and may itself lead
      // to a further callback.
      HandleReceive(*holder, true);
      if (Terminated() || !ConnectionOpen()) break;
      if (holder->State() == cmWriting) SendReply(*holder);
    } catch (...) {
      // Nothing is thrown to the caller: the closed connection ends the loop and the method
      // returns false.
      CloseOwnConnection();
    }
  }
  return false;
}

// ---- Replies ----------------------------------------------------------------------------------------

void TWYVServerThread::WriteInvalidRequestReply(TWYVCommsRequest& Request) {
  Request.StartWriting(WYV_ERR_INVALID_REQUEST);
  Request.Stream().WriteString(SInvalidRequest);
  // Kept for the trace of the reply, as WriteErrorReply does with its own text.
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
    // The text of a standard exception is taken as UTF-8 and widened, since replies carry UTF-16
    // strings.
    text = FromUtf8(E.what());
  }
  Request.StartWriting(code);
  TWYVMemoryStream& s = Request.Stream();
  s.WriteString(text);
  // For a client below this version the reply ends with the text, so it does not receive two
  // integers it does not expect.
  if (ClientVersion.Raw >= WYV_VERSION_ERROR_POSITION) {
    s.WriteInteger(line);
    s.WriteInteger(column);
  }
  // Moved last, because the text had to be written to the reply first.
  FExceptionText = std::move(text);
}

}  // namespace wyv
