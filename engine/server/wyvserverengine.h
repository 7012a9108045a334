// The engine manager of an engine that runs as a database server. Opening
// it starts the server: a log session and a job session, a start-up pass of
// job scheduling, the listening socket (whose connection threads serve the
// remote sessions), a timer that sweeps dead sessions and a timer that
// starts scheduled jobs. Closing it stops all of this in the reverse order;
// an open that fails half-way is undone the same way.
//
// It also offers what connection threads and server sessions need: the
// address check, server event logging (serialised by the log section, so
// the log session is used by one thread at a time without its session
// lock), and finding, locking, reconnecting, disconnecting and removing the
// sessions of remote clients. Every user session is used under its lock in
// the engine's session table; the sweep, disconnect and remove take it
// before they touch a session.
//
// Connection threads and job threads come from factories (SetServerThreadFactory,
// SetJobThreadFactory); without one each connection gets a TWYVServerThread
// and each due job a TWYVServerJobThread (wyvserverjobthread.h). The job
// methods (EnableJob ... JobEnabled) run on the job session, under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/server/wyvserversession.h"

namespace wyv {

class TWYVCommsTrace;
class TWYVJob;
class TWYVMemoryStream;
class TWYVServerClientThread;
class TWYVServerConnection;
class TWYVServerEngineManagerProcedure;
class TWYVServerSocket;
class TWYVServerSocketWrapper;
class TWYVServerSystemSessionManager;
class TWYVThreadTimer;

// Function codes of the server's own events.
// What the default bound on all sessions' objects reckons one object (a
// cursor with its buffers, a prepared statement) to hold, and the least
// that bound is.
inline constexpr int64_t WYV_SESSION_OBJECT_COST = 32 * 1024;
inline constexpr int64_t WYV_MIN_SESSION_OBJECTS = 16384;

inline constexpr int32_t WYV_FC_RUN_JOB = 94;
inline constexpr int32_t WYV_FC_START_SERVER = 305;
inline constexpr int32_t WYV_FC_STOP_SERVER = 306;
inline constexpr int32_t WYV_FC_CHECK_DEAD_SESSIONS = 307;

// What the server reports to its owner.
using TWYVServerSessionManagerEvent =
    std::function<void(TWYVServerSessionManagerEventType EventType, TWYVServerSessionManager* SessionManager)>;
using TWYVServerSessionManagerLoginEvent =
    std::function<void(std::u16string_view UserName, std::u16string_view UserPassword,
                       std::u16string_view ProcessName, int32_t ThreadID, Currency ReleaseNumber,
                       int32_t BuildNumber, bool& AllowLogin)>;
using TWYVServerEngineManagerProcedureEvent = std::function<void(TWYVServerEngineManagerProcedure* ServerProcedure)>;
// The client's identity comes with the connection.
using TWYVServerEngineManagerTraceEvent =
    std::function<void(const TWYVServerConnection& Client, const TWYVCommsTrace& Trace)>;

class TWYVServerEngineManager;
// Makes the thread for a new connection (a new, not yet started thread that
// the socket's pool owns); without a factory each connection gets a
// TWYVServerThread (wyvserverthread.h), which serves the protocol.
using TWYVServerThreadFactory = std::function<std::unique_ptr<TWYVServerClientThread>(
    TWYVServerEngineManager& Engine, TWYVServerSocketWrapper* ServerSocketWrapper)>;
// Starts the run of one job on a thread of its own, which ends the run by
// clearing the job's InProgress and frees itself. Without a factory the
// scheduler starts a TWYVServerJobThread.
using TWYVServerJobThreadFactory = std::function<void(TWYVServerEngineManager& Engine, TWYVJob& Job)>;

class TWYVServerEngineManager : public TWYVEngineManager {
 public:
  // Attempts and back-off base of the sweep's look at one session.
  static constexpr uint32_t SweepWaitCount = 100;
  static constexpr uint32_t SweepWaitTime = 10;
  static constexpr uint32_t JobTimerInterval = 60000;
  // Sleep of WaitForJobs between two looks at a running job.
  static constexpr uint32_t JobWaitSleep = 200;

  // The inherited construction, the server socket, the defaults, both
  // address lists, the log section and both timers. Complete it with
  // TWYVEngineManager::Create<TWYVServerEngineManager>().
  TWYVServerEngineManager();
  // Closes first (DoClose needs the timers and the socket); errors swallowed.
  ~TWYVServerEngineManager() override;

  // --- Properties (Address, Port and ThreadCacheSize are read at StartServer,
  // DeadSessionInterval at open, the rest at each use) ----------------------------
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string_view Value) { FName = Value; }
  const std::u16string& Description() const noexcept { return FDescription; }
  void SetDescription(std::u16string_view Value) { FDescription = Value; }
  const std::u16string& Address() const noexcept { return FAddress; }
  void SetAddress(std::u16string_view Value) { FAddress = Value; }
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t Value) noexcept { FPort = Value; }
  int32_t ThreadCacheSize() const noexcept { return FThreadCacheSize; }
  void SetThreadCacheSize(int32_t Value) noexcept { FThreadCacheSize = Value; }
  // Seconds a connection thread waits for the next message.
  int32_t Timeout() const noexcept { return FTimeout; }
  void SetTimeout(int32_t Value) noexcept { FTimeout = Value; }
  int32_t DeadSessionInterval() const noexcept { return FDeadSessionInterval; }
  void SetDeadSessionInterval(int32_t Value) noexcept { FDeadSessionInterval = Value; }
  // Seconds after its last connection that a dead session is removed; 0 or
  // less: never for age.
  int32_t DeadSessionExpiration() const noexcept { return FDeadSessionExpiration.load(); }
  void SetDeadSessionExpiration(int32_t Value) noexcept { FDeadSessionExpiration.store(Value); }
  // Dead sessions kept, in handle order.
  int32_t MaxDeadSessions() const noexcept { return FMaxDeadSessions.load(); }
  void SetMaxDeadSessions(int32_t Value) noexcept { FMaxDeadSessions.store(Value); }
  // The bound on the cursors, statements, procedures and scripts that all
  // user sessions together hold (each session also has its own tables'
  // limits): one more is refused with 405 "The maximum number of session
  // objects has been reached (<limit>)". By default a quarter of physical
  // memory at WYV_SESSION_OBJECT_COST bytes an object, at least
  // WYV_MIN_SESSION_OBJECTS. Sessions share ObjectBudget, which outlives
  // every table that counts against it.
  int64_t MaxSessionObjects() const noexcept { return FObjectBudget->Limit(); }
  void SetMaxSessionObjects(int64_t Value) noexcept { FObjectBudget->SetLimit(Value); }
  static int64_t DefaultMaxSessionObjects();
  const std::shared_ptr<TWYVHandleBudget>& ObjectBudget() const noexcept { return FObjectBudget; }
  // The address patterns CheckAddress reads on every accept; they may
  // change while the server listens. The getters answer copies.
  std::vector<std::u16string> AuthorizedAddresses() const;
  void SetAuthorizedAddresses(const std::vector<std::u16string>& Value);
  void AddAuthorizedAddress(std::u16string_view Pattern);
  std::vector<std::u16string> BlockedAddresses() const;
  void SetBlockedAddresses(const std::vector<std::u16string>& Value);
  void AddBlockedAddress(std::u16string_view Pattern);
  bool EncryptedOnly() const noexcept { return FEncryptedOnly; }
  void SetEncryptedOnly(bool Value) noexcept { FEncryptedOnly = Value; }
  // False: ScheduleJobs starts nothing.
  bool RunJobs() const noexcept { return FRunJobs.load(); }
  void SetRunJobs(bool Value) noexcept { FRunJobs.store(Value); }
  // Not empty: only jobs of this run category (ignoring case) are started.
  const std::u16string& JobRunCategory() const noexcept { return FJobRunCategory; }
  void SetJobRunCategory(std::u16string_view Value) { FJobRunCategory = Value; }
  // Read by the connection threads at every request; may change while open.
  bool Tracing() const noexcept { return FTracing.load(std::memory_order_relaxed); }
  void SetTracing(bool Value) noexcept { FTracing.store(Value, std::memory_order_relaxed); }
  TWYVServerSocket& ServerSocket() noexcept { return *FServerSocket; }
  // The server's own sessions while open (null otherwise).
  TWYVServerSystemSessionManager* LogSession() const {
    TWYVLockGuard guard(FLogSection);
    return FLogSession.get();
  }
  TWYVServerSystemSessionManager* JobSession() const noexcept { return FJobSession.get(); }
  // Registered user sessions, and those with a connection (no locking).
  int32_t SessionCount();
  int32_t ConnectedSessionCount();

  // --- Events (fired only when assigned) --------------------------------------------
  TWYVServerSessionManagerEvent OnSessionManagerEvent;
  TWYVServerSessionManagerLoginEvent OnSessionManagerLoginEvent;
  TWYVServerEngineManagerProcedureEvent OnServerEngineManagerProcedureEvent;
  TWYVServerEngineManagerTraceEvent OnServerEngineManagerTraceEvent;
  virtual void DoSessionManagerEvent(TWYVServerSessionManagerEventType EventType,
                                     TWYVServerSessionManager* SessionManager);
  // AllowLogin stays as given without a handler.
  virtual void DoSessionManagerLoginEvent(std::u16string_view UserName, std::u16string_view UserPassword,
                                          std::u16string_view ProcessName, int32_t ThreadID,
                                          Currency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin);
  virtual void DoServerEngineManagerProcedureEvent(TWYVServerEngineManagerProcedure* ServerProcedure);
  void DoServerEngineManagerTraceEvent(const TWYVServerConnection& Client, const TWYVCommsTrace& Trace);

  // --- Factories of the threads of later layers ----------------------------------------
  void SetServerThreadFactory(TWYVServerThreadFactory Value) { FServerThreadFactory = std::move(Value); }
  void SetJobThreadFactory(TWYVServerJobThreadFactory Value) { FJobThreadFactory = std::move(Value); }

  // --- Services -------------------------------------------------------------------------
  // The process name of the server's own sessions: the computer name, ":"
  // and the decimal process ID.
  static std::u16string ServerProcessName();
  // Makes the configuration of one of the server's own sessions read this
  // engine's clock (ServerTimestamp): the scheduler's view of when a job is
  // due and the last run a job stores then agree, and tests set both.
  void UseServerClock(TWYVServerSessionManager& Session);
  // The engine's clock (local time), the one every server timestamp comes from.
  int64_t ServerTimestamp() { return ReadClock(); }
  // Whole seconds since the server started listening; -1 while the socket
  // is closed.
  int64_t UpTime();
  // The first pattern of AuthorizedAddresses that matches the whole address
  // (ignoring case; "*" any run of characters) admits it unless a pattern
  // of BlockedAddresses matches too. No match, an empty list included,
  // refuses.
  bool CheckAddress(std::u16string_view RemoteAddress);
  // Writes an event through the log session under the log section (nothing
  // while there is no log session).
  void LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                      std::u16string_view EventDescription);
  // An engine error as an error event with its message without banner and
  // its code; any other failure with its message and 9999. Never raises.
  void HandleServerException(const std::exception& E, int32_t FunctionCode) noexcept;

  // --- Sessions of remote clients ------------------------------------------------------
  // A new user session, registered and locked for the caller, with the
  // settings that end the connect request's body (Request positioned there;
  // 1103 when they do not fit), opened with the connection's names and
  // connected to it. Any failure frees the session again and passes on.
  TWYVServerUserSessionManager* ConnectServerSession(TWYVMemoryStream& Request, TWYVServerConnection& SessionThread);
  // The user session with the handle, locked for the caller when
  // AcquireLock (506 after 3,000 busy tries); null when the handle names
  // none or names the log or job session.
  TWYVServerUserSessionManager* AcquireServerSession(int32_t Handle, bool AcquireLock);
  // Re-attaches the session with the handle to the connection when it
  // belongs to the connection's client (unique ID, else process name,
  // session name and client thread ID); a busy matching session is asked to
  // drop its connection. False for handle 0, no session or another client's.
  bool ReconnectServerSession(TWYVServerConnection& SessionThread, int32_t Handle);
  // Detaches the user session with the handle from its connection; a
  // session without a logged-in user is closed and freed, any other stays
  // as a dead session. With Connection given (a connection that ends), only
  // while the session is still attached to that connection; a session busy
  // elsewhere is waited for until it is free, handed to another connection
  // or the server closes, so an ended connection never stays attached to
  // its session. True when the session was found (and, with Connection,
  // attached to it). Never raises: failures are logged under function code 6.
  bool DisconnectServerSession(int32_t Handle, TWYVServerConnection* Connection = nullptr);
  // Logs out, disconnects, closes and frees the user session with the
  // handle; True when it was found. Failures are logged under 7.
  bool RemoveServerSession(int32_t Handle);

  // --- Internal steps (public for the timers and tests) ------------------------------------
  // Opens the socket at Address/Port and logs 305; a failure is logged and
  // raised as 505 "The Wyvern server cannot be started (<reason>)".
  void StartServer();
  // Closes the socket and logs 306; a failure is 505 "... cannot be stopped".
  void StopServer();
  // The sweep of disconnected sessions (see wyvserversessions.cpp). Never raises.
  void CheckDeadSessions();
  // Starts every job that is due (see wyvserverjobs.cpp).
  void ScheduleJobs(bool IsStartup);
  // Waits until no job of the job session is InProgress and no job thread
  // still uses this engine. Waits without holding the job session's lock.
  void WaitForJobs();

  // --- Runs of jobs (wyvserverjobs.cpp) ----------------------------------------------------
  // Job threads between their start and their last touch of this engine.
  void AddJobThread() noexcept { FJobThreads.fetch_add(1); }
  void RemoveJobThread() noexcept { FJobThreads.fetch_sub(1); }
  int32_t RunningJobThreads() const noexcept { return FJobThreads.load(); }
  // Ends the run of a job the scheduler started: under the job session's
  // lock, when the job is still one of the job session's (a DROP JOB
  // during the run frees it at the next reload), it gets PrepareError when
  // PrepareFailed and loses InProgress. Never raises.
  void EndJobRun(TWYVJob& Job, bool PrepareFailed) noexcept;

  // --- Jobs of the running server: on the job session, locked without a
  // limit on attempts and unlocked also when the operation raises --------------------
  void EnableJob(std::u16string_view JobName) override;
  void EnableJobs() override;
  void DisableJob(std::u16string_view JobName) override;
  void DisableJobs() override;
  // False while the server is closed.
  bool JobEnabled(std::u16string_view JobName) override;

 protected:
  void DoOpen() override;
  void DoClose() override;

 private:
  // The sessions in the list (only the connected ones when OnlyConnected),
  // counted inside a session-list loop.
  int32_t CountSessions(bool OnlyConnected);
  // The socket's OnGetThread handler.
  void GetServerThread(TWYVServerSocketWrapper* Sender, TWYVServerClientThread*& SocketThread);
  // Creates, opens and logs in the System user of a log or job session.
  std::unique_ptr<TWYVServerSystemSessionManager> OpenSystemSession(std::u16string_view SessionName,
                                                                    std::u16string_view SessionDescription);
  // Frees a user session the caller holds locked (the registry gives its
  // lock word back).
  static void FreeUserSession(TWYVServerUserSessionManager* Session) noexcept;
  // Logout and Close of a session the caller holds, then free it; failures
  // logged under function code 7.
  void RemoveLockedSession(TWYVServerUserSessionManager* Session, bool Disconnect);
  void RaiseStartStopError(int32_t FunctionCode, const char16_t* Template, std::u16string_view Reason);

  std::u16string FName = u"WYVSrvr";
  std::u16string FDescription = u"Wyvern Server";
  std::u16string FAddress;
  int32_t FPort = 12010;
  int32_t FThreadCacheSize = 10;
  int32_t FTimeout = 180;
  int32_t FDeadSessionInterval = 30;
  std::atomic<int32_t> FDeadSessionExpiration{300};
  std::atomic<int32_t> FMaxDeadSessions{64};
  std::shared_ptr<TWYVHandleBudget> FObjectBudget = std::make_shared<TWYVHandleBudget>(DefaultMaxSessionObjects());
  mutable TWYVMutex FAddressLock;
  TWYVStringsList FAuthorizedAddresses WYV_GUARDED_BY(FAddressLock);
  TWYVStringsList FBlockedAddresses WYV_GUARDED_BY(FAddressLock);
  bool FEncryptedOnly = false;
  std::atomic<bool> FRunJobs{false};
  std::u16string FJobRunCategory;
  std::atomic<bool> FTracing{false};
  std::unique_ptr<TWYVServerSocket> FServerSocket;
  // The log session is set, used and taken away under the log section.
  std::unique_ptr<TWYVServerSystemSessionManager> FLogSession WYV_GUARDED_BY(FLogSection)
      WYV_PT_GUARDED_BY(FLogSection);
  // Set by DoOpen and taken away by DoClose, with the job timer stopped.
  std::unique_ptr<TWYVServerSystemSessionManager> FJobSession;
  mutable TWYVCriticalSection FLogSection;
  std::unique_ptr<TWYVThreadTimer> FDeadSessionTimer;
  std::unique_ptr<TWYVThreadTimer> FJobTimer;
  std::atomic<int64_t> FStartTime{0};
  TWYVServerThreadFactory FServerThreadFactory;
  TWYVServerJobThreadFactory FJobThreadFactory;
  std::atomic<int32_t> FJobThreads{0};
};

}  // namespace wyv
