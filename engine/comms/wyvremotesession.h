// The client side of a session with a database server: every session
// operation becomes one request over one TCP connection. The session owns the
// socket and the comms manager, performs the connect and login handshakes,
// keeps the connection alive with a ping timer, reconnects once to the same
// server session when the connection is lost, answers the server's callbacks
// while it waits for a reply, and turns error replies into EWYVException.
//
// Typical use (what the session component does):
//   auto session = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(Engine, false);
//   session->SetAddress(u"10.0.0.5"); session->SetPort(12600);
//   session->Settings().SetSignature(...); ...SetCommsEncryptionPassword(...);
//   session->SetEncrypted(true); session->SetTimeout(120);
//   session->Open(ProcessName, SessionName, Description);   // connect (2)
//   session->Login(User, Password);                         // login (3)
//   TWYVDatabaseManager* db = session->OpenDatabase(u"Notewell 5", ltShared);  // 33
//   std::unique_ptr<TWYVStatementManager> stmt(db->PrepareStatement(u"INSERT ..."));  // 250
//   stmt->ParamValues()...; stmt->Execute();                // 251 (wyvremoteprepared.h)
//   stmt.reset();                                           // 252
//   session->CloseDatabase(db);                             // 34
//   TWYVStoreManager* store = session->OpenStore(u"Files", ltShared, false);  // 38
//   store->RefreshFiles(u"*");                              // 401 (402..412: wyvremotestore.h)
//   session->CloseStore(store);                             // 39
//   session->Logout();                                      // 4, disconnects
//   session->Close();
//
// Threads: every operation runs on the caller's thread under the session's
// lock; the ping timer runs on a thread of its own and pings only when a
// single try of the lock succeeds and no request is in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvcommsrequest.h"
#include "engine/comms/wyvcommsstream.h"
#include "engine/foundation/managers/wyvenginesessionmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"

namespace wyv {

class TWYVClientSocket;
class TWYVCompressionManager;
class TWYVCursorCache;
class TWYVExprBuilder;
class TWYVExprParser;
class TWYVExprValidater;
class TWYVRemoteExprEvaluator;
class TWYVRemoteDatabaseManager;
class TWYVRemoteSessionManager;
class TWYVParamValues;
class TWYVThreadTimer;

// Events of a remote session.
using TWYVRemoteSessionTimeoutEvent = std::function<void(bool& StayConnected)>;
using TWYVRemoteSessionProgressEvent = std::function<void(int32_t NumBytes, int32_t PercentDone)>;
using TWYVCommsTraceEvent = std::function<void(const TWYVCommsTrace& Trace)>;
using TWYVHandledRemoteSessionReconnectEvent = std::function<void(bool& Handled, bool& Continue, bool& StopAsking)>;

// The session's own copy of the engine settings (character set, signature,
// comms encryption password and their digests). A setting may be changed
// only while that session is not open (error 408 "MODIFY ENGINE").
class TWYVRemoteSessionEngineManagerSettings : public TWYVEngineManagerSettings {
 public:
  explicit TWYVRemoteSessionEngineManagerSettings(TWYVRemoteSessionManager* SessionManager);
  TWYVRemoteSessionManager* SessionManager() const { return FSessionManager; }
  void CheckNotOpen(std::u16string_view Operation) override;
  // What the frame layer needs: the character set and the digests.
  TWYVCommsSettings CommsSettings() const;

 private:
  TWYVRemoteSessionManager* FSessionManager;
};

// What the remote session needs of its local cache of cached updates: it is
// opened after connecting and closed before disconnecting. The local engine
// provides it through the factory below; without one the session has none.
class TWYVRemoteCachedUpdates {
 public:
  virtual ~TWYVRemoteCachedUpdates() = default;
  virtual void Open() = 0;
  virtual void Close() = 0;
  // The cache that remote cursors start their cached updates in (null
  // while closed, or when this cache keeps none).
  virtual TWYVCursorCache* CursorCache() { return nullptr; }
};
using TWYVRemoteCachedUpdatesFactory =
    std::function<std::unique_ptr<TWYVRemoteCachedUpdates>(TWYVRemoteSessionManager& SessionManager)>;

// The client's comms manager: time-outs, progress, broken connections and
// traces go to its session.
class TWYVRemoteCommsManager : public TWYVCommsManager {
 public:
  TWYVRemoteCommsManager(TWYVRemoteSessionManager* SessionManager, const TWYVCommsSettings* Settings,
                         TWYVCompressionManager* CompressionManager);
  TWYVRemoteSessionManager* SessionManager() const { return FSessionManager; }

 protected:
  // While the connection is being initialized the wait ends at the first
  // time-out; otherwise the session's OnTimeout decides.
  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  // 1100 during the handshake, 1101 (disconnected) after it.
  void DoConnectionError(std::u16string_view Msg) override;
  void DoTrace(const TWYVCommsTrace& Trace) override;

 private:
  TWYVRemoteSessionManager* FSessionManager;
};

// Created through TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(
// Engine, AcquireLock), which registers it in the engine's session registry.
class TWYVRemoteSessionManager : public TWYVEngineSessionManager {
 public:
  static constexpr int32_t DefaultPort = 12010;
  static constexpr int32_t DefaultConnectionTimeout = 15;  // seconds
  static constexpr int32_t DefaultPingInterval = 60;       // seconds
  static constexpr int32_t DefaultTimeout = 180;           // seconds
  // Milliseconds of back-off per busy try of the session lock.
  static constexpr uint32_t LockWaitTime = 10;

  // Takes a copy of the engine's settings; registration is Create's.
  TWYVRemoteSessionManager(TWYVEngineManager& EngineManagerToUse, bool AcquireLock);
  // Closes (swallowing failures), then frees the settings.
  ~TWYVRemoteSessionManager() override;

  // --- Where and how to connect (read at the next connect) ------------------
  const std::u16string& Host() const { return FHost; }
  void SetHost(std::u16string_view Value) { FHost = Value; }
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string_view Value) { FAddress = Value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  const std::u16string& Service() const { return FService; }
  void SetService(std::u16string_view Value) { FService = Value; }
  // Seconds for the TCP connect.
  int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) { FConnectionTimeout = Value; }
  // Encipher every frame body; a change while connected is ignored.
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value);
  // Compression level 0..9 of written frames; applied at once when connected.
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value);
  bool Tracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }
  // Ping the server every PingInterval seconds while logged in.
  bool Ping() const { return FPing; }
  void SetPing(bool Value);
  int32_t PingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  // Seconds to wait for each reply; applied at once when connected (the lock
  // try count keeps the value computed at open).
  int32_t Timeout() const { return FTimeoutMs / 1000; }
  void SetTimeout(int32_t Value);
  // The same wait in milliseconds, for waits finer than a second.
  int32_t TimeoutMs() const { return FTimeoutMs; }
  void SetTimeoutMs(int32_t Value);
  // Milliseconds between pings (PingInterval x 1,000 unless set finer).
  uint32_t PingIntervalMs() const { return FPingIntervalMs; }
  void SetPingIntervalMs(uint32_t Value);

  TWYVRemoteSessionEngineManagerSettings& Settings() { return *FSettings; }
  // Makes the local cache of cached updates; a process-wide default for
  // sessions whose factory is empty.
  TWYVRemoteCachedUpdatesFactory CachedUpdatesFactory;
  static void SetDefaultCachedUpdatesFactory(TWYVRemoteCachedUpdatesFactory Factory);

  // --- State ----------------------------------------------------------------
  // Host when not empty, else Address.
  const std::u16string& ServerName() const { return FHost.empty() ? FAddress : FHost; }
  int32_t LockWaitCount() const { return FLockWaitCount; }
  bool Pinging() const { return FPinging.load(std::memory_order_acquire); }
  int64_t ServerEngineVersion() const { return FServerEngineVersion; }
  int32_t ServerEngineBuild() const { return FServerEngineBuild; }
  const std::u16string& ServerEngineType() const { return FServerEngineType; }
  int32_t ServerHandle() const { return FServerHandle; }
  const std::u16string& ServerUniqueID() const { return FServerUniqueID; }
  bool Connected() const { return FConnected.load(std::memory_order_acquire); }
  bool LoggedIn() const { return FLoggedIn.load(std::memory_order_acquire); }
  bool Initialized() const { return FInitialized; }
  // The comms manager while open (else null).
  TWYVRemoteCommsManager* CommsManager() const { return FCommsManager.get(); }
  TWYVRemoteCachedUpdates* CachedUpdatesManager() const { return FCachedUpdatesManager.get(); }
  // The expression services of the remote cursors (their computed columns
  // are compiled and evaluated on the client); they exist between Open and
  // Close, null otherwise. The validater and the evaluator follow the
  // settings' NULL rules of the moment of Open.
  TWYVExprParser* Parser() const noexcept { return FParser.get(); }
  TWYVExprValidater* Validater() const noexcept { return FValidater.get(); }
  TWYVExprBuilder* Builder() const noexcept { return FBuilder.get(); }
  TWYVRemoteExprEvaluator* Evaluator() const noexcept { return FEvaluator.get(); }
  // True while Close frees the managers left open: their cursors then free
  // themselves without requests (the server frees its side with the session).
  bool FreeingWithoutRequests() const noexcept { return FFreeingWithoutRequests; }

  // --- Events ---------------------------------------------------------------
  TWYVRemoteSessionTimeoutEvent OnTimeout;
  TWYVRemoteSessionProgressEvent OnSendProgress;
  TWYVRemoteSessionProgressEvent OnReceiveProgress;
  TWYVCommsTraceEvent OnTrace;
  TWYVHandledRemoteSessionReconnectEvent OnReconnect;

  // --- Session operations -----------------------------------------------------
  // Creates the connection objects and connects (request 2). On failure
  // everything is undone and the error propagates (1100, 1101, or the
  // server's refusal such as 1104 or 1105).
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  // Disconnects (failures swallowed) and frees the connection objects.
  void Close() override;
  // Request 3 (always enciphered); starts the ping timer.
  void Login(std::u16string_view UserName, std::u16string_view Password) override;
  // Stops the ping timer, sends request 4 without waiting for a reply and
  // disconnects. Never raises.
  void Logout() override;
  // Request 33: a database manager registered in DatabaseManagers, open.
  TWYVDatabaseManager* OpenDatabase(std::u16string_view DatabaseName, TWYVLockType DatabaseLockType) override;
  // The manager's Close, then request 34; the manager is freed and the
  // variable cleared in every case, failures of the request swallowed.
  void CloseDatabase(TWYVDatabaseManager*& DatabaseManagerToClose) override;
  // Request 38 (LocalOnly is not sent): a TWYVRemoteStoreManager
  // registered in StoreManagers, open.
  TWYVStoreManager* OpenStore(std::u16string_view StoreName, TWYVLockType StoreLockType, bool LocalOnly) override;
  // The manager's Close, then request 39; the manager is freed and the
  // variable cleared in every case, failures of the request swallowed.
  void CloseStore(TWYVStoreManager*& StoreManagerToClose) override;
  // Requests 300, 301, 303, 304 (date-times as days since 1899-12-30).
  std::u16string GetRemoteServerName();
  std::u16string GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // Request 10000: runs a server procedure with ParamValues; the output
  // parameters of the reply are loaded back into ParamValues.
  void CallServerProcedure(std::u16string_view NameOfProcedure);
  // The parameters of server procedures (in the settings' character set at
  // creation); they live as long as the session.
  TWYVParamValues& ParamValues() { return *FParamValues; }
  // Request 8 while connected.
  void RowLockingChanged() override;

  int32_t GetCharacterSet() override;
  std::u16string GetCurrentUserName() override;
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  std::u16string GetCollationName(int32_t ID) override;

  // --- The steps every remote request uses (for the remote database, store,
  // cursor and statement managers) -----------------------------------------
  // Reconnects (AskReconnect) when not connected.
  void CheckConnected();
  std::unique_ptr<TWYVCommsRequest> GetNewRequest();
  void PutRequest(std::unique_ptr<TWYVCommsRequest> Request);
  // Sends the finished request; traces it when Tracing.
  void SendRequest(TWYVCommsRequest& Request, std::u16string_view TraceInfo);
  // Waits for the reply, answering callbacks meanwhile; false when a
  // time-out handler gave up.
  bool ReceiveReply(std::unique_ptr<TWYVCommsRequest>& Request);
  // Sends and receives. A request that could not be sent is sent again once
  // after a reconnect; a request whose reply was lost is sent again only
  // when it is safe to repeat, otherwise the loss (1101) is reported. A
  // time-out disconnects with 1101 and is never retried.
  void SendAndReceive(std::unique_ptr<TWYVCommsRequest>& Request, std::u16string_view TraceInfo);
  // Raises the reply's error when its code is not 0.
  void CheckReplyError(TWYVCommsRequest& Request);

  // The request shape in one object: takes the session lock, checks the
  // connection and gets a request; gives the request back and releases the
  // lock when it ends, also on failure.
  class TRequestScope {
   public:
    explicit TRequestScope(TWYVRemoteSessionManager& Session);
    ~TRequestScope();
    TRequestScope(const TRequestScope&) = delete;
    TRequestScope& operator=(const TRequestScope&) = delete;
    TWYVCommsRequest& Request() { return *FRequest; }
    // Starts writing a request with this code; the body goes to Body().
    TWYVMemoryStream& Start(int32_t Code);
    TWYVMemoryStream& Body() { return FRequest->Stream(); }
    // Finishes writing, sends and receives, checks the reply's error and
    // answers the reply body.
    TWYVMemoryStream& Run(std::u16string_view TraceInfo);

   private:
    TWYVRemoteSessionManager& FSession;
    std::unique_ptr<TWYVCommsRequest> FRequest;
    bool FLocked = false;
  };

 protected:
  friend class TWYVRemoteCommsManager;
  friend class TWYVRemoteSessionEngineManagerSettings;

  // The session's handlers of connection events.
  virtual void DoTimeout(bool& StayConnected);
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoTrace(const TWYVCommsTrace& Trace);
  // Fires OnReconnect with Handled False; answers Handled.
  virtual bool DoReconnect(bool& Continue, bool& StopAsking);
  // Error 1100 with the server's name and Msg.
  [[noreturn]] virtual void RaiseConnectError(std::u16string_view Msg);
  // With Abort: EWYVAbortException, the connection left alone; without:
  // disconnects and raises 1101.
  [[noreturn]] virtual void RaiseConnectionLost(std::u16string_view Msg, bool Abort);
  virtual void OpenConnection();
  virtual void CloseConnection();
  // The local cache of cached updates, or null (no factory).
  virtual std::unique_ptr<TWYVRemoteCachedUpdates> CreateCachedUpdatesManager();

  void Connect();
  void Reconnect();
  void Disconnect();
  void AskReconnect();
  void SendPing();
  void StartPingTimer();
  void StopPingTimer();

 private:
  void InitializeObjects();
  void FreeObjects() noexcept;
  // Opens the socket to the configured server (with the connection time-out
  // when asked); a failure is the connect error 1100.
  void OpenSocket(bool ApplyConnectTimeout);
  // A connect or reconnect request with the fields both start with: engine
  // version and build, client type, encryption, process and session name.
  std::unique_ptr<TWYVCommsRequest> StartHandshakeRequest(int32_t Code);
  // Opens the server's database or store Name (request OpenCode) and answers
  // its remote manager (a TRemote), opened and registered in Managers.
  template <typename TRemote, typename TManager>
  TManager* OpenServerObject(int32_t OpenCode, std::u16string_view Name, TWYVLockType LockType,
                             TWYVHandleObjects& Managers);
  // Closes ToClose through CloseBase (the session's own close), then its
  // server handle (request CloseCode) when it is a TRemote and the session
  // is still set up; sets ToClose to null, and unregisters and frees the
  // manager also on failure, which it swallows.
  template <typename TRemote, typename TManager, typename TCloseBase>
  void CloseServerObject(TManager*& ToClose, int32_t CloseCode, TWYVHandleObjects& Managers,
                         TCloseBase&& CloseBase) noexcept;
  // The handshake shared by connect and reconnect: sends the request that
  // is written, waits for the reply and checks it; the caller reads the body.
  void Handshake(std::unique_ptr<TWYVCommsRequest>& Request);
  // Raises 1101 when the server spoke before it was asked: it closed the
  // connection (or is out of step), so nothing sent now could reach it.
  void CheckConnectionIdle();
  // Ends a connection left in the middle of an exchange by a failure.
  void AbandonExchange(bool Sent) noexcept;
  // Answers one callback in the request; false for a reply.
  bool AnswerCallback(TWYVCommsRequest& Request);
  // Takes the lock back after a callback's handler; a failure is remembered
  // so that ReleaseLock does not give back a lock the thread does not hold.
  void Relock();
  void ReleaseLock();
  // Frees the database and store managers left open, without requests.
  void FreeOpenManagers() noexcept;

  bool FInitialized = false;
  int32_t FServerHandle = 0;
  std::u16string FServerUniqueID;
  int32_t FThreadID = 0;
  int32_t FLockWaitCount = 0;
  std::unique_ptr<TWYVRemoteSessionEngineManagerSettings> FSettings;
  TWYVCommsSettings FCommsSettings;
  std::unique_ptr<TWYVCompressionManager> FCompressionManager;
  std::unique_ptr<TWYVExprParser> FParser;
  std::unique_ptr<TWYVExprValidater> FValidater;
  std::unique_ptr<TWYVExprBuilder> FBuilder;
  std::unique_ptr<TWYVRemoteExprEvaluator> FEvaluator;
  bool FFreeingWithoutRequests = false;
  int64_t FServerEngineVersion = 0;
  int32_t FServerEngineBuild = 0;
  std::u16string FServerEngineType;
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FLoggedIn{false};
  bool FReconnectStopAsking = false;
  std::u16string FHost;
  std::u16string FAddress;
  int32_t FPort = DefaultPort;
  std::u16string FService;
  bool FTracing = false;
  std::u16string FCurrentUserName;
  std::unique_ptr<TWYVClientSocket> FSocket;
  std::unique_ptr<TWYVRemoteCommsManager> FCommsManager;
  bool FEncrypted = false;
  int32_t FCompression = 0;
  int32_t FConnectionTimeout = DefaultConnectionTimeout;
  bool FPing = true;
  int32_t FPingInterval = DefaultPingInterval;
  uint32_t FPingIntervalMs = DefaultPingInterval * 1000u;
  std::atomic<bool> FPinging{false};
  std::unique_ptr<TWYVThreadTimer> FPingTimer;
  int32_t FTimeoutMs = DefaultTimeout * 1000;
  std::unique_ptr<TWYVRemoteCachedUpdates> FCachedUpdatesManager;
  std::unique_ptr<TWYVParamValues> FParamValues;
  // Requests in progress on the caller's thread (callback handlers may nest
  // requests). The ping stays out while any runs, also while a callback's
  // handler runs without the lock: the server then waits for the answer.
  std::atomic<int32_t> FRequestsRunning{0};
  bool FLockLost = false;
};

}  // namespace wyv
