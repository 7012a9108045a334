// The server session base and the session of one remote client (see
// wyvserversession.h).
#include "engine/server/wyvserversession.h"

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/server/wyvserverconnection.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverlockmgr.h"

namespace wyv {

namespace {
// The objects the server's bound on all sessions counts (error 405).
constexpr char16_t SSessionObjectNoun[] = u"session object";
}  // namespace

// ---- TWYVServerSessionManager ------------------------------------------------------------

TWYVServerSessionManager::TWYVServerSessionManager(TWYVServerEngineManager& EngineManagerToUse, bool AcquireLock,
                                                   bool CreateConfigInformation)
    : TWYVMixedSessionManager(EngineManagerToUse, CreateConfigInformation, AcquireLock),
      FServerEngineManager(EngineManagerToUse),
      FCreated(EngineManagerToUse.ServerTimestamp()) {}

// Hands the session itself to the engine manager along with the event. The user session calls this
// after its own state has changed and outside FIdentityGuard, so whoever receives the event sees
// the new state.
void TWYVServerSessionManager::ReportEvent(TWYVServerSessionManagerEventType EventType) {
  FServerEngineManager.DoSessionManagerEvent(EventType, this);
}

std::unique_ptr<TWYVConfigLockManager> TWYVServerSessionManager::CreateLockManager() {
  return std::make_unique<TWYVServerConfigLockManager>(Config(), this, ConfigFileManager());
}

void TWYVServerSessionManager::RaiseSessionNotFound(int32_t SessionHandle) {
  RaiseError(WYV_ERR_SESSION_NOT_PRESENT, SSessionNotPresent, {IntegerToString(SessionHandle)});
}

TWYVDatabaseManager* TWYVServerSessionManager::DatabaseManagerByHandle(int32_t Handle) {
  // The cast is unchecked, here and in the lookups below: it relies on each table holding objects
  // of one kind only. A null result stays null through the cast.
  return static_cast<TWYVDatabaseManager*>(DatabaseManagers().FindObject(Handle));
}

TWYVStoreManager* TWYVServerSessionManager::StoreManagerByHandle(int32_t Handle) {
  return static_cast<TWYVStoreManager*>(StoreManagers().FindObject(Handle));
}

TWYVStatementManager* TWYVServerSessionManager::StatementManagerByHandle(int32_t Handle) {
  return static_cast<TWYVStatementManager*>(StatementManagers().FindObject(Handle));
}

TWYVProcedureManager* TWYVServerSessionManager::ProcedureManagerByHandle(int32_t Handle) {
  return static_cast<TWYVProcedureManager*>(ProcedureManagers().FindObject(Handle));
}

TWYVScriptManager* TWYVServerSessionManager::ScriptManagerByHandle(int32_t Handle) {
  return static_cast<TWYVScriptManager*>(ScriptManagers().FindObject(Handle));
}

TWYVCursor* TWYVServerSessionManager::CursorByHandle(int32_t Handle) {
  return static_cast<TWYVCursor*>(Cursors().FindObject(Handle));
}

// ---- TWYVServerUserSessionManager ------------------------------------------------------------

TWYVServerUserSessionManager::TWYVServerUserSessionManager(TWYVServerEngineManager& EngineManagerToUse,
                                                           bool AcquireLock, bool CreateConfigInformation)
    : TWYVServerSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation),
      FLastConnected(Created()) {
  // What a client can make counts against the server's bound on all
  // sessions' objects as well as against this session's tables.
  for (TWYVHandleObjects* table : {&Cursors(), &StatementManagers(), &ProcedureManagers(), &ScriptManagers()})
    table->SetBudget(EngineManagerToUse.ObjectBudget(), SSessionObjectNoun);
}

TWYVServerUserSessionManager::~TWYVServerUserSessionManager() {
  try {
    // A virtual call in a destructor resolves to this class's Close, so meClose is still reported
    // with a complete user session. A session closed earlier returns at once and reports nothing
    // twice.
    Close();
  } catch (...) {
    // Close has logged what it could; a destructor never raises.
  }
  // Leaves the registry before the members are destroyed, because other threads may reach the
  // session through it and read FIdentity or FThread.
  Unregister();
}

void TWYVServerUserSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                        std::u16string_view SessionDescription) {
  // Opening an open session changes nothing and reports no second meOpen.
  if (Opened()) return;
  TWYVMixedSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  {
    // The inner block releases the guard before the event is reported, so a handler that asks for
    // IdentitySnapshot does not find it held by its own thread. Login, Logout and Connect do the
    // same.
    TWYVLockGuard<TWYVMutex> guard(FIdentityGuard);
    FIdentity.Name = Name();
    FIdentity.Description = Description();
    FIdentity.Process = ProcessName();
  }
  ReportEvent(meOpen);
}

void TWYVServerUserSessionManager::Close() {
  if (!Opened()) return;
  try {
    TWYVMixedSessionManager::Close();
  } catch (...) {
    // Reported here and again below because only one of the two paths runs: meClose goes out once
    // whether or not the local Close raised.
    ReportEvent(meClose);
    throw;
  }
  ReportEvent(meClose);
}

void TWYVServerUserSessionManager::Login(std::u16string_view UserName, std::u16string_view Password) {
  TWYVMixedSessionManager::Login(UserName, Password);
  {
    TWYVLockGuard<TWYVMutex> guard(FIdentityGuard);
    // Takes the name the session now holds, not the argument. When the local Login raises, this is
    // not reached and the identity keeps its earlier user.
    FIdentity.User = CurrentUserName();
  }
  ReportEvent(meLogin);
}

void TWYVServerUserSessionManager::Logout() {
  if (!LoggedIn()) return;
  TWYVMixedSessionManager::Logout();
  {
    TWYVLockGuard<TWYVMutex> guard(FIdentityGuard);
    FIdentity.User.clear();
  }
  ReportEvent(meLogout);
}

TWYVServerSessionIdentity TWYVServerUserSessionManager::IdentitySnapshot() {
  TWYVServerSessionIdentity identity;
  {
    TWYVLockGuard<TWYVMutex> guard(FIdentityGuard);
    identity = FIdentity;
  }
  // These values need no guard: the creation time is constant, and the last two are atomics. They
  // are read after the copy, so they can be newer than the guarded fields when a Connect or
  // Disconnect runs at the same time.
  identity.ID = Handle();
  identity.Created = Created();
  identity.LastConnected = FLastConnected.load();
  identity.Connected = FThread.load() != nullptr;
  return identity;
}

void TWYVServerUserSessionManager::CancelProgress() {
  // Loads the pointer once, so that the null test and the call use the same connection even if
  // another thread changes FThread in between.
  if (TWYVServerConnection* connection = FThread.load()) connection->CloseConnection();
}

void TWYVServerUserSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                                     bool PauseOnException) {
  // The signal sits in a destructor so that it is sent after the base call below, whether that
  // returns or raises. FThread is read only then, so a session that changed connections during the
  // exchange wakes the one attached now.
  struct TSignal {
    TWYVServerUserSessionManager& Session;
    bool Wanted;
    ~TSignal() {
      // A notification that does not pause leaves the waiting request asleep, since the run goes
      // on and a later pause or the completion will wake it.
      if (!Wanted) return;
      if (TWYVServerConnection* connection = Session.FThread.load()) connection->SignalDebugger();
    }
  } signal{*this, PauseOnException};
  TWYVServerSessionManager::DebugNotification(LineNumber, Exception, PauseOnException);
}

void TWYVServerUserSessionManager::DebugCompletion(bool Stopped) {
  // Same device as in DebugNotification but without a condition: the run is over, so a request
  // still waiting for the debugger must be woken in any case.
  struct TSignal {
    TWYVServerUserSessionManager& Session;
    ~TSignal() {
      if (TWYVServerConnection* connection = Session.FThread.load()) connection->SignalDebugger();
    }
  } signal{*this};
  TWYVServerSessionManager::DebugCompletion(Stopped);
}

void TWYVServerUserSessionManager::Connect(TWYVServerConnection* ConnectThread) {
  // 1.
  TWYVServerConnection* previous = FThread.load();
  // Attaching the same connection again must not log or report a second connect.
  if (previous == ConnectThread) return;
  // 2. An earlier connection that still ends later must not take the
  // session with it: it no longer serves this session.
  if (previous != nullptr && previous->SessionHandle() == Handle()) previous->SetSessionHandle(0);
  ConnectThread->SetSessionHandle(Handle());
  // From here on Thread() and Connected() show the new connection, and debugger signals go to it.
  FThread.store(ConnectThread);
  // 3.
  FAddress = ConnectThread->ClientAddress;
  // These copies must come before LogEvent below, because InitializeLogEvent fills the event from
  // them and not from the connection.
  FVersion = ConnectThread->ClientVersion;
  FBuild = ConnectThread->ClientBuild;
  FThreadID.store(ConnectThread->ClientThreadID);
  FEncrypted = ConnectThread->ClientEncrypted;
  {
    // A second copy for other threads, which read the client's address through IdentitySnapshot
    // and not from the plain fields.
    TWYVLockGuard<TWYVMutex> guard(FIdentityGuard);
    FIdentity.IPAddress = FAddress;
    FIdentity.Encrypted = FEncrypted;
  }
  FLastConnected.store(ServerEngineManager().ServerTimestamp());
  // 4.
  RestoreEvents();
  // 5.
  LogEvent(lcInformation, WYV_FC_CONNECT_SESSION, u"", 0);
  // 6.
  ReportEvent(meConnect);
}

void TWYVServerUserSessionManager::Disconnect() {
  // 1.
  TWYVServerConnection* connection = FThread.load();
  // A second Disconnect ends here, so the event is logged and reported once per connection.
  if (connection == nullptr) return;
  // 2. Logged while the client's identity still describes the connection.
  try {
    LogEvent(lcInformation, WYV_FC_DISCONNECT_SESSION, u"", 0);
  } catch (...) {
    // A full or broken log must not keep a dead connection attached.
  }
  // 3. Nothing may call back to a connection that is gone.
  SuspendEvents();
  // 4.
  connection->CloseConnection();
  // 5.
  FLastConnected.store(ServerEngineManager().ServerTimestamp());
  // Cleared only while the connection still names this session; if it has since been given another
  // session's handle, that one must stay.
  if (connection->SessionHandle() == Handle()) connection->SetSessionHandle(0);
  // Only the encrypted flag is reset. Address, version, build and thread ID stay, so the session
  // still tells who used it last.
  FEncrypted = false;
  {
    TWYVLockGuard<TWYVMutex> guard(FIdentityGuard);
    FIdentity.Encrypted = false;
  }
  // Detached before meDisconnect is reported, so a handler already sees Connected() as false.
  // Until this store, other threads still find the connection.
  FThread.store(nullptr);
  // 6.
  ReportEvent(meDisconnect);
}

void TWYVServerUserSessionManager::DisconnectSession(int32_t SessionHandle) {
  // Checked first, so the engine is never asked to disconnect the session that is making the
  // request. The raise does not return.
  if (SessionHandle == Handle()) RaiseCannotDisconnectCurrent(SessionHandle);
  if (!ServerEngineManager().DisconnectServerSession(SessionHandle)) RaiseSessionNotFound(SessionHandle);
}

void TWYVServerUserSessionManager::RemoveSession(int32_t SessionHandle) {
  if (SessionHandle == Handle()) RaiseCannotDisconnectCurrent(SessionHandle);
  // The engine answers false when it finds no such session, and that becomes error 1107, as in
  // DisconnectSession.
  if (!ServerEngineManager().RemoveServerSession(SessionHandle)) RaiseSessionNotFound(SessionHandle);
}

void TWYVServerUserSessionManager::InitializeLogEvent() {
  // The base call comes first because it fills the event's local fields; the client's values are
  // then set on top of them.
  TWYVMixedSessionManager::InitializeLogEvent();
  TWYVLogEvent& event = *Event();
  if (event.FunctionCode == WYV_FC_CONNECT_SESSION || event.FunctionCode == WYV_FC_RECONNECT_SESSION ||
      event.FunctionCode == WYV_FC_DISCONNECT_SESSION) {
    // Raw is the scaled integer form of the version, in which 2.16 is 21600. Events with other
    // function codes keep whatever version and build the base call left.
    event.Version = FVersion.Raw;
    event.Build = FBuild;
  }
  event.ThreadID = FThreadID.load();
  event.Address = FAddress;
  event.Encrypted = FEncrypted;
}

void TWYVServerUserSessionManager::RaiseCannotDisconnectCurrent(int32_t SessionHandle) {
  RaiseError(WYV_ERR_CANNOT_DISCONNECT_CURRENT, SCannotDisconnectCurrent, {IntegerToString(SessionHandle)});
}

}  // namespace wyv
