// The connection thread of the database server: one pooled thread of the
// server socket serves one client connection at a time. It reads one
// request at a time through its own comms manager, finds and locks the
// connection's server session, runs the request's handler (which rewrites
// the request into the reply) and sends the reply. Pings, logouts and
// requests after the connection closed get no reply; the first reply of a
// connection is never enciphered. Requests without a handler, and any
// request before a connect or after the session is gone, are answered with
// 1103. A handler's failure becomes an error reply and the connection stays
// open; a refused connect or reconnect closes it after the reply; a silent
// client (the server's Timeout) or a broken connection closes it without
// one. When a connection ends, its session is disconnected: a session with
// a logged-in user stays as a dead session, any other is freed.
//
// One table maps each request code to its handler (RequestTable, sorted by
// code, in wyvserverthread.cpp): with the kind of object the request works
// on, the dispatcher reads the handle, looks it up in the session's table
// of that kind and answers 1103 when the session does not hold it, before
// any handler runs; a code not in the table is 1103 as well. The handlers
// live in wyvserverhandlers.cpp (connect, reconnect, ping, login, logout
// and the small session requests), wyvserverdbhandlers.cpp
// (databases, stores, transactions), wyvserverstorehandlers.cpp (the
// files of an open store), wyvservercursorhandlers.cpp (opening a table and
// the cursor requests), wyvserverstmthandlers.cpp (prepared statements
// and procedure calls) and wyvserverscripthandlers.cpp (prepared scripts
// and their debugger); the blocks their replies share (wyvserverblocks.h)
// in wyvserverblocks.cpp; the callbacks to the client in
// wyvservercallbacks.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/server/wyvserverconnection.h"

namespace wyv {

class TWYVCursor;
class TWYVDatabaseManager;
class TWYVHandleObject;
class TWYVHandleObjects;
class TWYVKeyValues;
class TWYVLocalCursor;
class TWYVScriptManager;
class TWYVServerEngineManager;
class TWYVServerEngineManagerProcedure;
class TWYVServerRequestReader;
class TWYVServerThread;
class TWYVSessionManager;
class TWYVStatementManager;
class TWYVProcedureManager;
class TWYVStoreManager;
class TWYVServerUserSessionManager;

// What a request works on. Every request but those of the connection and
// the session itself starts with the handle of its object, which the
// dispatcher looks up in the session's table of that kind (a cursor must
// be a local one) before the handler runs: a handle the session does not
// hold there, of another kind included, is answered 1103 and nothing runs.
enum class TWYVRequestTarget : uint8_t {
  Connection,  // served without a session: connect, reconnect, ping
  Session,     // the connection's session; no handle (the handler reads the body)
  Database,
  Store,
  Cursor,
  Statement,
  Procedure,
  Script,
};

// What a request sent while the client handles a callback gets.
enum class TWYVNestedRequest : uint8_t {
  Served,
  Refused,   // 1103: it would end the session or change its user, or it waits for the debugger
  Deferred,  // a logout: the connection closes now, the session ends after the outer request
};

// The fields of a request on a database or store, read before its handle is
// looked up (TWYVServerRequestEntry::ReadFirst).
struct TWYVServerCallFields {
  std::u16string Name;                      // 123: the table; 250, 260, 360: the text; store files: the file or mask
  std::u16string SchemaName;                // 123
  std::u16string NewName;                   // 410, 411
  std::vector<std::u16string> TableNames;   // 40
  int32_t Count = 0;                        // 403, 407: bytes
  int32_t LockTimeout = -1;                 // 40
  bool ReadOnly = false;                    // 123
  bool Exclusive = false;                   // 123
};

// One request being served, as the dispatcher hands it to its handler: the
// reader at the field after the handle, and the object the handle names
// (only the member of the entry's target is set).
struct TWYVServerCall {
  TWYVServerCall(TWYVCommsRequest& ServedRequest, TWYVServerUserSessionManager* ServedSession,
                 TWYVServerRequestReader& BodyReader)
      : Request(ServedRequest), Session(ServedSession), Reader(BodyReader) {}

  TWYVCommsRequest& Request;
  // Null for the requests of the connection.
  TWYVServerUserSessionManager* Session;
  TWYVServerRequestReader& Reader;
  int32_t Handle = 0;
  TWYVDatabaseManager* Database = nullptr;
  TWYVStoreManager* Store = nullptr;
  TWYVLocalCursor* Cursor = nullptr;
  TWYVStatementManager* Statement = nullptr;
  TWYVProcedureManager* Procedure = nullptr;
  TWYVScriptManager* Script = nullptr;
  TWYVServerCallFields Fields;
  // Set by a handler that freed the session (a logout).
  bool SessionFreed = false;
};

// One row of the connection thread's request table: the code, what the
// request works on, what it gets when nested in a callback, and its handler.
struct TWYVServerRequestEntry {
  int32_t Code;
  TWYVRequestTarget Target;
  TWYVNestedRequest Nested;
  // A nested free, close or run of an object the outer request uses is
  // refused (1103) right after the look-up.
  bool RefusedWhileBusy;
  // Requests on a database or store read their whole body before the
  // look-up (a malformed body is 600 whatever its handle) and answer what
  // the request is traced with; null: nothing is read before the look-up
  // and the request is traced with its handle.
  std::u16string (TWYVServerThread::*ReadFirst)(TWYVServerCall& Call);
  void (TWYVServerThread::*Run)(TWYVServerCall& Call);
};

// How long a connection waits for its next request before it gives back its
// frame buffers and stack (milliseconds).
inline constexpr int32_t WYV_IDLE_RELEASE_DELAY_MS = 60;
// Longest time between two liveness checks of a run whose client asked for
// no progress: a run whose client has gone stops within a second.
inline constexpr uint32_t WYV_LIVENESS_INTERVAL_MS = 250;

// The transport of one connection: forwards its hooks to the thread it is
// attached to, and does nothing while none is.
class TWYVServerCommsManager : public TWYVCommsManager {
 public:
  using TWYVCommsManager::TWYVCommsManager;
  TWYVServerThread* Thread() const noexcept { return FThread; }
  void SetThread(TWYVServerThread* Value) noexcept { FThread = Value; }

 protected:
  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  // 1102 "The client connection has been lost ('Msg')" through the thread.
  void DoConnectionError(std::u16string_view Msg) override;
  void DoTrace(const TWYVCommsTrace& Trace) override;
  void DoIdle(TWYVCommsRequest& Request) noexcept override;

 private:
  TWYVServerThread* FThread = nullptr;
};

class TWYVServerThread : public TWYVServerClientThread, public TWYVServerConnection {
 public:
  // Keeps the owner; makes the compression and comms managers (the engine's
  // signature and comms password, the owner's Timeout, adaptive
  // compression). The socket layer starts the thread.
  TWYVServerThread(TWYVServerEngineManager& Owner, TWYVServerSocketWrapper* ServerSocketWrapper);
  ~TWYVServerThread() override;

  TWYVServerEngineManager& EngineManager() const noexcept { return FEngineManager; }
  TWYVServerCommsManager& CommsManager() noexcept { return *FCommsManager; }

  // Marks terminated and wakes the thread (also from a blocked receive).
  void Terminate() override;
  // From any thread: ends the current connection (the serving thread sees it
  // closed and stops sending). Never blocks, never raises.
  void CloseConnection() noexcept override;

  // --- Transport hooks (called by the comms manager) ---------------------------
  // A receive that waits Timeout seconds without a message ends.
  virtual void DoCommsTimeout(bool& StayConnected);
  virtual void DoCommsSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoCommsReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  [[noreturn]] virtual void RaiseConnectionLost(std::u16string_view Msg);
  // Fires the owner's trace event with this connection's client identity.
  virtual void DoCommsTrace(const TWYVCommsTrace& Trace);
  // No request has come for IdleReleaseDelayMs: gives back what the
  // connection holds while it waits (ReleaseIdleMemory; Request is the one
  // the next request will arrive in). Must not raise.
  virtual void DoCommsIdle(TWYVCommsRequest& Request) noexcept;

  // How long a connection waits for its next request before it gives back
  // its frame buffers and the stack its deeper calls touched
  // (WYV_IDLE_RELEASE_DELAY_MS unless set; the wait as a whole still ends
  // after the Timeout). A request that comes sooner costs nothing more.
  int32_t IdleReleaseDelayMs() const { return FCommsManager->IdleWaitMs(); }
  void SetIdleReleaseDelayMs(int32_t Value) { FCommsManager->SetIdleWaitMs(Value); }
  // How often this thread has given back its memory (while waiting for a
  // request, and after each connection); from any thread.
  int32_t IdleReleases() const noexcept { return FIdleReleases.load(std::memory_order_relaxed); }

  // Receives the client's answer to a callback that Request has just sent:
  // nested requests are served meanwhile (their session found without
  // locking it: this thread holds it). True when the answer (9998 or 9999)
  // is in Request; False when the connection ended first.
  bool CallbackReceive(TWYVCommsRequest& Request);

  // --- Callbacks to the client ---------------------------------------------------
  // Each sends its callback over this connection and waits for the
  // client's answer (any 9998 or 9999), serving the client's nested
  // requests meanwhile (CallbackReceive). They run on this thread inside
  // the request that caused them, or, for the debugger's, on the script
  // debugger's thread while this one waits for it (WaitForDebugger).
  //
  // 9000 (always enciphered, as its answer 9998): the answer sets all four;
  // no answer (the connection ended) sets Handled False; a failure of the
  // exchange sets Continue False.
  void LoginCallback(bool& Handled, std::u16string& UserName, std::u16string& Password, bool& Continue);
  // 9001: the answer sets Continue; no answer or a failure sets it False,
  // which cancels the operation at its progress check.
  void ProgressCallback(int32_t PercentDone, bool& Continue);
  // The progress handler of a client that asked for no progress: sends
  // nothing, Continue is whether the client is still there.
  void LivenessCheck(int32_t PercentDone, bool& Continue);
  // 9002 and 9003; failures of the exchange are swallowed.
  void StatusMessageCallback(std::u16string_view StatusMessage);
  void LogMessageCallback(std::u16string_view LogMessage);
  // 9004: the source line, then the error's code, message, line and column
  // (an error that is not an engine error: 9999, its message, 0, 0), or a
  // single Int32 0 without an exception. 9005: Stopped. Failures are
  // swallowed. The thread waiting for the debugger is woken by the session
  // once the notification (with PauseOnException) or the completion is
  // over (TWYVServerUserSessionManager), not by these.
  void DebugNotificationCallback(int32_t SourceLine, const std::exception* Exception, bool PauseOnException);
  void DebugCompletionCallback(bool Stopped);
  // Waits without a time-out for the debugger's signal; also woken by
  // Terminate and by the connection's closing (CloseConnection, which the
  // session's CancelProgress calls), so a closed connection never leaves
  // its thread (and its session's lock) waiting.
  void WaitForDebugger();
  // Wakes one WaitForDebugger (auto-reset: a signal nobody waits for yet is
  // kept for the next wait).
  void SignalDebugger() noexcept override;
  // Whether a callback is being exchanged on this connection (its nested
  // requests are being served).
  bool InCallback() const noexcept { return FCallbackDepth.load() > 0; }

  // Whether the current connection is still open for sending.
  bool ConnectionOpen() const;
  // Whether the client is still there: the connection is open and the
  // client has not closed its end (looked at without waiting). What a long
  // execution's progress check answers when the client wants no progress.
  bool ClientStillConnected() const;

  // The rows-to-read the last request that sent one asked for (clamped).
  int32_t RowsToRead() const noexcept { return FRowsToRead; }
  // The stream rows blocks are built in: rewound, not freed, after each.
  const TWYVMemoryStream& RowsStream() const noexcept { return FRowsStream; }

  // The request table, sorted by code: every request the thread serves,
  // the pre-session ones included. A code not in it is answered 1103.
  static std::span<const TWYVServerRequestEntry> RequestTable() noexcept;
  // The entry of Code, or null.
  static const TWYVServerRequestEntry* FindRequest(int32_t Code) noexcept;

  // Gives back the memory of a request's streams: an idle connection (and
  // its session) holds no frame buffers, neither the first blocks nor those
  // of a large request or reply; the next frame takes its first block
  // again. A busy connection keeps them from one request to the next.
  static void TrimServedRequest(TWYVCommsRequest& Request) noexcept;

 protected:
  // Serves the connection handed over until it ends, then disconnects its
  // session. A failing Setup is undone (the comms manager is closed and
  // detached) so the next connection starts clean.
  void ServeConnection() override;
  // Attaches the comms manager to this thread and the socket, marks the
  // connection as initialising, clears the client identity.
  virtual void Setup();
  // Clears the marks, disconnects the session, detaches the comms manager.
  virtual void Reset();
  // The dispatcher: finds the request's entry in the request table and
  // serves it (ServeSessionRequest), or answers 1103. A nested
  // request (Callback: sent by the client while it handles a callback) may
  // not end the session or free what the outer request is using: connect,
  // reconnect, login, the debugger requests that wait (363, 369 to 372), and a
  // free, close or run of a busy object get 1103; a nested logout closes
  // the connection and is carried out once the outer request has ended. A
  // nested Pause (368) is answered at once: the pause it asks for is told
  // to the client during the outer request.
  virtual void HandleReceive(TWYVCommsRequest& Request, bool Callback);

  // --- Replies ---------------------------------------------------------------------
  // An engine error: its code, its message, and (clients from 1.09) its line
  // and column; any other failure: 9999 with its message (and two zeros).
  void WriteErrorReply(TWYVCommsRequest& Request, const std::exception& E);
  // 1103 "An invalid or unknown request was sent to the server".
  void WriteInvalidRequestReply(TWYVCommsRequest& Request);
  // Traces the request with Info when the owner's Tracing is on.
  void TraceRequest(TWYVCommsRequest& Request, std::u16string_view Info);

 private:
  // Own thread: closes the socket (by shutting it down) and the comms manager.
  void CloseOwnConnection() noexcept;
  // A second connect or reconnect on this connection: the earlier session
  // is disconnected as the connection's end would, the connection stays.
  void DetachEarlierSession();
  // Undoes what Setup did, also after a failure half-way.
  void UndoSetup() noexcept;
  // The pooled requests' frame buffers and the stack pages below the
  // current frame go back to the system.
  void ReleaseIdleMemory() noexcept;
  void ProcessReceive(std::unique_ptr<TWYVCommsRequest>& Request);
  // Sends the reply written in Request (finishing it) and traces it.
  void SendReply(TWYVCommsRequest& Request);
  // Finishes and sends the callback written in Request, traces it as a
  // reply and receives the answer into Request (CallbackReceive's answer).
  bool ExchangeCallback(TWYVCommsRequest& Request);
  // 9002 and 9003: Text as the body, the answer ignored.
  void MessageCallback(int32_t Code, std::u16string_view Text) noexcept;

  // --- Objects the request in progress uses ------------------------------------------
  // A nested request may not free, close or run them (1103). Marked by the
  // handler for the time of its operation (TWYVBusyObjects).
  class TWYVBusyObjects;
  bool IsBusy(const void* Object) const noexcept;
  // Writes 1103 and answers true when Object is busy and the request is nested.
  bool RefuseBusy(TWYVCommsRequest& Request, const void* Object);
  // The session's database whose table Table holds Object (under the same
  // handle as the session's), or null.
  static TWYVDatabaseManager* OwnerDatabase(TWYVSessionManager& Session,
                                            TWYVHandleObjects& (TWYVDatabaseManager::*Table)(),
                                            const TWYVHandleObject& Object);

  // --- Dispatch (the request table in wyvserverthread.cpp) -----------------------------
  // Refuses (1103) a nested request that may not run inside a callback, or
  // defers a nested logout (Entry's Nested); true when the request is dealt
  // with.
  bool RefuseNested(TWYVCommsRequest& Request, const TWYVServerRequestEntry* Entry);
  // A request of the session: reads the handle, runs the entry's ReadFirst,
  // traces, looks the object up (1103 when the session does not hold it),
  // refuses a busy one, runs the handler.
  void ServeSessionRequest(const TWYVServerRequestEntry& Entry, TWYVServerCall& Call);
  // Looks the handle up in the session's table of Target and sets the
  // call's member of that kind; answers it, or null.
  static const void* FindTarget(TWYVRequestTarget Target, TWYVServerCall& Call);

  // --- Handlers ---------------------------------------------------------------------------
  // Each serves the codes the request table gives it; it rewrites the
  // request into its reply (or writes none: a ping, a logout).
  //
  // Connection and session (wyvserverhandlers.cpp). Connect and Reconnect
  // answer False to close the connection after the reply.
  bool HandleConnect(TWYVCommsRequest& Request);
  bool HandleReconnect(TWYVCommsRequest& Request);
  void ServeConnect(TWYVServerCall& Call);
  void ServeReconnect(TWYVServerCall& Call);
  void HandlePing(TWYVServerCall& Call);
  // Writes the refusal of a connect or reconnect: logged, replied.
  void RefuseHandshake(TWYVCommsRequest& Request, int32_t FunctionCode, int32_t Code, const std::u16string& Text);
  void HandleLogin(TWYVServerCall& Call);
  void HandleLogout(TWYVServerCall& Call);
  void HandleSetRowLocking(TWYVServerCall& Call);
  // 300, 301, 303, 304.
  void HandleServerInfo(TWYVServerCall& Call);
  // Logs the session out, disconnects (closing this connection), closes and
  // frees it; answers true (the session is gone).
  bool EndSession(TWYVServerUserSessionManager& Session);
  // Databases, stores, transactions (wyvserverdbhandlers.cpp).
  void HandleOpenDatabase(TWYVServerCall& Call);
  void HandleOpenStore(TWYVServerCall& Call);
  void HandleCloseDatabase(TWYVServerCall& Call);
  void HandleCloseStore(TWYVServerCall& Call);
  std::u16string ReadTransactionStart(TWYVServerCall& Call);
  void HandleStartTransaction(TWYVServerCall& Call);
  std::u16string ReadCommit(TWYVServerCall& Call);
  void HandleCommit(TWYVServerCall& Call);
  void HandleRollback(TWYVServerCall& Call);
  // The files of an open store, 401 to 412 (wyvserverstorehandlers.cpp).
  std::u16string ReadStoreFileRequest(TWYVServerCall& Call);
  void HandleListStoreFiles(TWYVServerCall& Call);
  void HandleBeginReadFile(TWYVServerCall& Call);
  void HandleReadFile(TWYVServerCall& Call);
  // 404, 405.
  void HandleEndReadFile(TWYVServerCall& Call);
  void HandleBeginWriteFile(TWYVServerCall& Call);
  void HandleWriteFile(TWYVServerCall& Call);
  // 408, 409.
  void HandleEndWriteFile(TWYVServerCall& Call);
  // 410, 411.
  void HandleCopyOrRenameFile(TWYVServerCall& Call);
  void HandleDeleteFile(TWYVServerCall& Call);
  // Open Table and the cursor requests (wyvservercursorhandlers.cpp).
  std::u16string ReadOpenTable(TWYVServerCall& Call);
  void HandleOpenTable(TWYVServerCall& Call);
  void HandleRefreshCursor(TWYVServerCall& Call);
  void HandleFlushCursor(TWYVServerCall& Call);
  void HandleEmptyCursor(TWYVServerCall& Call);
  void HandleFreeCursor(TWYVServerCall& Call);
  void HandleReadBlob(TWYVServerCall& Call);
  void HandleSetActiveIndex(TWYVServerCall& Call);
  // 210, 211.
  void HandleFirstOrLastRow(TWYVServerCall& Call);
  // 212, 213.
  void HandleNextOrPriorRow(TWYVServerCall& Call);
  // 214, 215.
  void HandleSetToNumber(TWYVServerCall& Call);
  void HandleSetToRowValues(TWYVServerCall& Call);
  void HandleSetToBookmark(TWYVServerCall& Call);
  void HandleLocateRow(TWYVServerCall& Call);
  void HandleFindRow(TWYVServerCall& Call);
  void HandleSetRange(TWYVServerCall& Call);
  void HandleCancelRange(TWYVServerCall& Call);
  void HandleCreateFilter(TWYVServerCall& Call);
  // 223 to 225.
  void HandleFilterRequest(TWYVServerCall& Call);
  void HandleLockRow(TWYVServerCall& Call);
  void HandleUnlockRow(TWYVServerCall& Call);
  void HandleUnlockAllRows(TWYVServerCall& Call);
  void HandleInitializeRow(TWYVServerCall& Call);
  void HandleGetCurrentRow(TWYVServerCall& Call);
  void HandleInsertRow(TWYVServerCall& Call);
  // 236, 237.
  void HandleUpdateOrDeleteRow(TWYVServerCall& Call);
  void HandleCancelRow(TWYVServerCall& Call);
  // 240, 243.
  void HandleLoadRows(TWYVServerCall& Call);
  void HandleSaveToStream(TWYVServerCall& Call);
  // The looked-up cursor with its synchronisation row made.
  TWYVLocalCursor& SyncedCursor(TWYVServerCall& Call);
  // The usual cursor reply: state block, then rows block.
  void WriteCursorReply(TWYVCommsRequest& Request, TWYVLocalCursor& Cursor, bool Backward, bool LockFirst);
  // Prepared statements and procedure calls (wyvserverstmthandlers.cpp).
  // The text of a prepare (250, 260, 360), traced with it.
  std::u16string ReadPreparedText(TWYVServerCall& Call);
  // 250, 260.
  void HandlePrepare(TWYVServerCall& Call);
  void HandleExecuteStatement(TWYVServerCall& Call);
  void HandleFreeStatement(TWYVServerCall& Call);
  void HandleExecuteProcedure(TWYVServerCall& Call);
  void HandleFreeProcedure(TWYVServerCall& Call);
  // Prepared scripts and their debugger (wyvserverscripthandlers.cpp).
  void HandlePrepareScript(TWYVServerCall& Call);
  void HandleExecuteScript(TWYVServerCall& Call);
  void HandleFreeScript(TWYVServerCall& Call);
  void HandleDebugScript(TWYVServerCall& Call);
  void HandleGetScriptCursor(TWYVServerCall& Call);
  // 365 to 367.
  void HandleScriptBreakpoint(TWYVServerCall& Call);
  // 368 to 372.
  void HandleSteerScript(TWYVServerCall& Call);
  void HandleGetScriptVariableNames(TWYVServerCall& Call);
  void HandleGetScriptVariableData(TWYVServerCall& Call);
  // After Script's debug run was started or steered: waits for the
  // debugger (WaitForDebugger); when the wait ended because the connection
  // closed or the thread is ending, the run is stopped.
  void AwaitDebugger(TWYVScriptManager& Script);
  // Request 10000 (wyvserverprocedure.cpp).
  void HandleServerProcedure(TWYVServerCall& Call);

  // --- Blocks shared by the cursor, statement and procedure replies ----------------
  // (wyvserverblocks.h.) Rows-to-read: read, clamped and kept.
  void ReadRowsToRead(TWYVServerRequestReader& Reader);
  // The position block read and the cursor synchronised to it.
  void ReadPositionBlock(TWYVMemoryStream& Stream, TWYVLocalCursor& Cursor);
  void WriteStateBlock(TWYVMemoryStream& Reply, TWYVCursor& Cursor);
  // Rows from the cursor's position (Backward: up to it), the first one
  // read with a lock when LockFirst; built in the rows stream.
  void WriteRowsBlock(TWYVMemoryStream& Reply, TWYVLocalCursor& Cursor, bool Backward, bool LockFirst);
  // Columns (client's catalog version), cursor columns when WithCursorColumns,
  // indexes (client's catalog version).
  void WriteCursorLayout(TWYVMemoryStream& Reply, TWYVCursor& Cursor, bool WithCursorColumns);
  // Int32 0 alone without a cursor; else its synchronisation row is made
  // and the block written.
  void WriteResultCursorBlock(TWYVMemoryStream& Reply, TWYVCursor* Cursor);
  // The session's progress, status and log events for one execution
  // (wanted callbacks, else the liveness check, whose interval is at most
  // WYV_LIVENESS_INTERVAL_MS so that a run whose client has gone stops
  // within a second); ClearExecutionEvents takes them away again and gives
  // the session back its own interval.
  void SetExecutionEvents(TWYVSessionManager& Session, bool WantProgress, bool WantStatusMessages,
                          bool WantLogMessages);
  void ClearExecutionEvents(TWYVSessionManager& Session) noexcept;
  // The session's execution events for the length of one run: set when
  // made, taken away again however the run ends.
  class TExecutionEventsScope {
   public:
    TExecutionEventsScope(TWYVServerThread& Thread, TWYVSessionManager& Session, bool WantProgress,
                          bool WantStatusMessages, bool WantLogMessages)
        : FThread(Thread), FSession(Session) {
      try {
        Thread.SetExecutionEvents(Session, WantProgress, WantStatusMessages, WantLogMessages);
      } catch (...) {
        Thread.ClearExecutionEvents(Session);
        throw;
      }
    }
    ~TExecutionEventsScope() { FThread.ClearExecutionEvents(FSession); }
    TExecutionEventsScope(const TExecutionEventsScope&) = delete;
    TExecutionEventsScope& operator=(const TExecutionEventsScope&) = delete;

   private:
    TWYVServerThread& FThread;
    TWYVSessionManager& FSession;
  };
  // The session's interval while the liveness check stands in for progress
  // (0: not lowered).
  uint32_t FKeptProgressInterval = 0;

  TWYVServerEngineManager& FEngineManager;
  TWYVCommsSettings FCommsSettings;
  TWYVCompressionManager FCompressionManager;
  std::unique_ptr<TWYVServerCommsManager> FCommsManager;
  // Guards FActiveSocket against CloseConnection from other threads.
  TWYVMutex FSocketMutex;
  TWYVServerClientSocketWrapper* FActiveSocket WYV_GUARDED_BY(FSocketMutex) = nullptr;
  std::atomic<bool> FConnectionClosed{true};
  // While a handshake detaches the connection's earlier session, that
  // session's Disconnect must not close this connection (only this
  // thread's own calls are ignored).
  std::atomic<bool> FDetachingSession{false};
  std::atomic<std::thread::id> FServingThread{};
  bool FCloseAfterSend = false;
  // The code of the request being served (the nested one during a
  // callback): its reply is traced with it even when the request was not.
  int32_t FRequestCode = 0;
  std::u16string FExceptionText;
  std::atomic<int32_t> FIdleReleases{0};
  // Auto-reset: the debugger's hand-back of the connection.
  TWYVEvent FDebugEvent;
  // How deep callbacks are nested on this connection.
  std::atomic<int32_t> FCallbackDepth{0};
  // A nested logout waits for its outer request to end.
  std::atomic<bool> FLogoutPending{false};
  // What the requests in progress use (TWYVBusyObjects), innermost last.
  std::vector<const void*> FBusyObjects;
  // Rows-to-read of the last request that sent one.
  int32_t FRowsToRead = 1;
  // Where rows blocks are built, from its start; keeps its memory from one
  // block to the next (given back with the idle memory).
  TWYVMemoryStream FRowsStream{csUnicode};
  // The server procedure call of request 10000, made at its first use and
  // reused; a call nested in a running one's callback gets its own.
  std::unique_ptr<TWYVServerEngineManagerProcedure> FServerProcedure;
};

// Marks the objects a request works on as busy for its lifetime, so that
// the client's nested requests during its callbacks cannot free, close or
// run them.
class TWYVServerThread::TWYVBusyObjects {
 public:
  TWYVBusyObjects(TWYVServerThread& Thread, const void* Object, const void* Owner) : FThread(Thread) {
    FThread.FBusyObjects.reserve(FThread.FBusyObjects.size() + 2);
    FThread.FBusyObjects.push_back(Object);
    FThread.FBusyObjects.push_back(Owner);
  }
  ~TWYVBusyObjects() {
    FThread.FBusyObjects.pop_back();
    FThread.FBusyObjects.pop_back();
  }
  TWYVBusyObjects(const TWYVBusyObjects&) = delete;
  TWYVBusyObjects& operator=(const TWYVBusyObjects&) = delete;

 private:
  TWYVServerThread& FThread;
};

}  // namespace wyv
