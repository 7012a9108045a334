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
// The handlers live in wyvserverhandlers.cpp (connect, reconnect, login,
// logout and the small session requests), wyvserverdbhandlers.cpp
// (databases, stores, transactions), wyvserverstorehandlers.cpp (the
// files of an open store), wyvservercursorhandlers.cpp (opening a table and
// the cursor requests) and wyvserverstmthandlers.cpp (prepared statements
// and procedure calls); the blocks their replies share (wyvserverblocks.h)
// in wyvserverblocks.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/server/wyvserverconnection.h"

namespace wyv {

class TWYVCursor;
class TWYVKeyValues;
class TWYVLocalCursor;
class TWYVServerEngineManager;
class TWYVServerEngineManagerProcedure;
class TWYVServerRequestReader;
class TWYVServerThread;
class TWYVSessionManager;
class TWYVServerUserSessionManager;

// How long a connection waits for its next request before it gives back its
// frame buffers and stack (milliseconds).
inline constexpr int32_t WYV_IDLE_RELEASE_DELAY_MS = 60;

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
  // The dispatcher: runs the request's handler, or answers 1103.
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

  // --- Handlers (Connect and Reconnect answer False to close after the reply) ---
  bool HandleConnect(TWYVCommsRequest& Request);
  bool HandleReconnect(TWYVCommsRequest& Request);
  // Writes the refusal of a connect or reconnect: logged, replied.
  void RefuseHandshake(TWYVCommsRequest& Request, int32_t FunctionCode, int32_t Code, const std::u16string& Text);
  // Answers whether the handler freed the session (a logout).
  bool HandleSessionRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session, bool& Handled);
  void HandleLogin(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session);
  bool HandleLogout(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session);
  void HandleDatabaseRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session, bool& Handled);
  void HandleStoreRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session, bool& Handled);
  void HandleCursorRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session, bool& Handled);
  void HandleOpenTable(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session);
  void HandleStatementRequest(TWYVCommsRequest& Request, TWYVServerUserSessionManager& Session, bool& Handled);
  // Request 10000 (wyvserverprocedure.cpp).
  void HandleServerProcedure(TWYVCommsRequest& Request, bool& Handled);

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
  // (wanted callbacks, else the liveness check); ClearExecutionEvents
  // takes them away again.
  void SetExecutionEvents(TWYVSessionManager& Session, bool WantProgress, bool WantStatusMessages,
                          bool WantLogMessages);
  static void ClearExecutionEvents(TWYVSessionManager& Session) noexcept;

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
  // Rows-to-read of the last request that sent one.
  int32_t FRowsToRead = 1;
  // Where rows blocks are built, from its start; keeps its memory from one
  // block to the next (given back with the idle memory).
  TWYVMemoryStream FRowsStream{csUnicode};
  // The server procedure call of request 10000, made at its first use and
  // reused; a call nested in a running one's callback gets its own.
  std::unique_ptr<TWYVServerEngineManagerProcedure> FServerProcedure;
};

}  // namespace wyv
