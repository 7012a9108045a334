// The sessions of a database server. Every one is a local session on the
// server machine (through TWYVMixedSessionManager):
// - TWYVServerUserSessionManager: the session of one remote client. It is
//   attached to the connection that serves it (Connect) and detached when
//   that connection ends (Disconnect); a session with a logged-in user
//   outlives its connection, with its databases, cursors and locks and with
//   its event handlers put aside, until the client reconnects or the
//   server's sweep removes it.
// - TWYVServerSystemSessionManager and TWYVServerJobSessionManager
//   (wyvserversystemsession.h): the server's own log and job sessions and
//   the session of one job run.
// Every server session reports its open, connect, login, logout,
// disconnect and close to the server engine manager, which passes them on
// to its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/local/managers/wyvserversessionview.h"
#include "engine/mixed/wyvmixedsession.h"

namespace wyv {

class TWYVCursor;
class TWYVProcedureManager;
class TWYVScriptManager;
class TWYVServerConnection;
class TWYVServerEngineManager;
class TWYVStatementManager;

// What a server session reports to the engine manager's owner.
enum TWYVServerSessionManagerEventType : int32_t {
  meOpen = 0,
  meConnect = 1,
  meLogin = 2,
  meLogout = 3,
  meDisconnect = 4,
  meClose = 5,
};

// Function codes of the events the server's sessions write.
inline constexpr int32_t WYV_FC_CONNECT_SESSION = 2;
inline constexpr int32_t WYV_FC_RECONNECT_SESSION = 5;
inline constexpr int32_t WYV_FC_DISCONNECT_SESSION = 6;
// The first client version that knows its session's unique ID (2.16).
inline constexpr int64_t WYV_SESSION_UNIQUE_ID_VERSION = 21600;

class TWYVServerSessionManager : public TWYVMixedSessionManager {
 public:
  // The local session's constructor; Created := the engine's clock.
  TWYVServerSessionManager(TWYVServerEngineManager& EngineManagerToUse, bool AcquireLock,
                           bool CreateConfigInformation);

  TWYVServerEngineManager& ServerEngineManager() const noexcept { return FServerEngineManager; }
  // Local timestamp of construction.
  int64_t Created() const noexcept { return FCreated; }
  // An object the application attaches; not owned.
  void* UserObject() const noexcept { return FUserObject; }
  void SetUserObject(void* Value) noexcept { FUserObject = Value; }

  // Handle lookups of the connection threads: the object registered under
  // Handle in the session's table, null when the handle is not in use.
  TWYVDatabaseManager* DatabaseManagerByHandle(int32_t Handle);
  TWYVStoreManager* StoreManagerByHandle(int32_t Handle);
  TWYVStatementManager* StatementManagerByHandle(int32_t Handle);
  TWYVProcedureManager* ProcedureManagerByHandle(int32_t Handle);
  TWYVScriptManager* ScriptManagerByHandle(int32_t Handle);
  TWYVCursor* CursorByHandle(int32_t Handle);

 protected:
  // Reports the event through the engine manager's DoSessionManagerEvent.
  void ReportEvent(TWYVServerSessionManagerEventType EventType);
  // A TWYVServerConfigLockManager.
  std::unique_ptr<TWYVConfigLockManager> CreateLockManager() override;
  // None: server sessions keep no cached updates.
  std::unique_ptr<TWYVLocalCachedUpdates> CreateCachedUpdatesManager() override { return nullptr; }
  // 1107 "The session ID <Handle> is no longer present on the server".
  [[noreturn]] virtual void RaiseSessionNotFound(int32_t SessionHandle);

 private:
  TWYVServerEngineManager& FServerEngineManager;
  const int64_t FCreated;
  void* FUserObject = nullptr;
};

class TWYVServerUserSessionManager : public TWYVServerSessionManager, public TWYVServerSessionView {
 public:
  // Created and LastConnected := now; no connection, empty address, thread
  // ID 0. Registration is TWYVEngineSessionManager::Create's.
  TWYVServerUserSessionManager(TWYVServerEngineManager& EngineManagerToUse, bool AcquireLock,
                               bool CreateConfigInformation);
  // Closes (meClose when it was open) and leaves the registry while this
  // class still answers other threads.
  ~TWYVServerUserSessionManager() override;

  // --- Connection state (read by other threads) ---------------------------------
  // The attached connection; null while disconnected.
  TWYVServerConnection* Thread() const noexcept { return FThread.load(); }
  bool Connected() const noexcept { return FThread.load() != nullptr; }
  // Local timestamp of construction, of the last Connect and the last Disconnect.
  int64_t LastConnected() const noexcept { return FLastConnected.load(); }
  // The client of the last connection.
  const std::u16string& Address() const noexcept { return FAddress; }
  Currency Version() const noexcept { return FVersion; }
  int32_t Build() const noexcept { return FBuild; }
  // Whether the current connection is enciphered; False while disconnected.
  bool Encrypted() const noexcept { return FEncrypted; }
  // The client thread ID of the last connection.
  int32_t GetThreadID() override { return FThreadID.load(); }
  bool IsServerUserSession() override { return true; }

  // The identity the ServerSessions table shows, copied under the
  // identity guard, which Open, Login, Logout, Connect and Disconnect take
  // to change it: safe from any thread.
  TWYVServerSessionIdentity IdentitySnapshot() override;

  // --- Session operations ----------------------------------------------------------
  // When not open: the local Open, then meOpen.
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  // When open: the local Close, then meClose, also when the local Close
  // raised (its failure passes on).
  void Close() override;
  // The local Login; meLogin when it succeeded.
  void Login(std::u16string_view UserName, std::u16string_view Password) override;
  // When a user is logged in: the local Logout, then meLogout.
  void Logout() override;
  // Safe from any thread: closes the attached connection, which ends
  // whatever its thread does for the session.
  void CancelProgress() override;
  // The local ones, then the attached connection's SignalDebugger: for a
  // notification that pauses (PauseOnException) and for every completion,
  // also when the exchange with the client failed. The connection's thread
  // is woken only once the session's events are back in place, so it never
  // touches them while the debugger's thread still does.
  void DebugNotification(int32_t LineNumber, const std::exception* Exception, bool PauseOnException) override;
  void DebugCompletion(bool Stopped) override;

  // Attaches the session to a connection (the caller holds the session's
  // lock): nothing when already attached to it; otherwise an earlier
  // connection loses its SessionHandle and is replaced, the client's
  // identity is copied, the put-aside event handlers come back, event 2 is
  // logged and meConnect reported.
  void Connect(TWYVServerConnection* ConnectThread);
  // Nothing when not connected. Logs event 6, puts the event handlers
  // aside, closes the connection, clears its SessionHandle, detaches it,
  // and reports meDisconnect.
  void Disconnect();

  // DISCONNECT SESSION and REMOVE SESSION of another session of this
  // server: 1108 for the session's own handle, 1107 when the handle names
  // no user session of the server.
  void DisconnectSession(int32_t SessionHandle) override;
  void RemoveSession(int32_t SessionHandle) override;

 protected:
  // The local fields, then: the client's version and build for the events
  // of connect, reconnect and disconnect (function codes 2, 5, 6); for every
  // event the session's client thread ID, address and encrypted flag.
  void InitializeLogEvent() override;
  // 1108 "The current session ID <Handle> cannot be disconnected or removed".
  [[noreturn]] virtual void RaiseCannotDisconnectCurrent(int32_t SessionHandle);

 private:
  // Name, description, process, user and address as last set, under
  // FIdentityGuard.
  TWYVMutex FIdentityGuard;
  TWYVServerSessionIdentity FIdentity WYV_GUARDED_BY(FIdentityGuard);
  std::atomic<TWYVServerConnection*> FThread{nullptr};
  std::atomic<int64_t> FLastConnected;
  std::u16string FAddress;
  std::atomic<int32_t> FThreadID{0};
  Currency FVersion;
  int32_t FBuild = 0;
  bool FEncrypted = false;
};

}  // namespace wyv
