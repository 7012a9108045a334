// The server's log and job sessions and the session of a job run (see
// wyvserversystemsession.h).
#include "engine/server/wyvserversystemsession.h"

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/server/wyvserverengine.h"

namespace wyv {

namespace {

// The configuration's read lock for one scope.
class TConfigReadScope {
 public:
  // The lock is taken in the constructor, so when BeginRead throws there is no object and EndRead
  // is not called for a lock that was never held.
  explicit TConfigReadScope(TWYVConfigObjectManager& Manager) : FManager(Manager) { FManager.BeginRead(); }
  ~TConfigReadScope() {
    // An exception leaving a destructor would end the process, so a failing EndRead is swallowed.
    try {
      FManager.EndRead();
    } catch (...) {
    }
  }
  TConfigReadScope(const TConfigReadScope&) = delete;
  TConfigReadScope& operator=(const TConfigReadScope&) = delete;

 private:
  TWYVConfigObjectManager& FManager;
};

}  // namespace

TWYVServerSystemSessionManager::~TWYVServerSystemSessionManager() {
  // A failing Close is swallowed here so that Unregister below is still reached.
  try {
    Close();
  } catch (...) {
  }
  Unregister();
}

void TWYVServerSystemSessionManager::LoginSystemUser() {
  TConfigReadScope read(*ConfigManager());
  SetCurrentUser(Config()->SystemUser());
}

void TWYVServerSystemSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TWYVServerSystemSessionManager::LoginJobUser(std::u16string_view UserName) {
  {
    // The look-up and the change of current user share one read lock. The inner block ends before
    // meLogin is reported, so the event does not run under that lock.
    TConfigReadScope read(*ConfigManager());
    SetCurrentUser(static_cast<TWYVUser*>(Config()->Users()->FindByName(UserName, true)));
  }
  ReportEvent(meLogin);
}

void TWYVServerSystemSessionManager::LogoutJobUser() {
  SetCurrentUser(nullptr);
  ReportEvent(meLogout);
}

void TWYVServerSystemSessionManager::DisconnectSession(int32_t SessionHandle) {
  // False comes back for handle 0 and after an error the engine manager has already reported, so
  // these end as the not-found error too.
  if (!ServerEngineManager().DisconnectServerSession(SessionHandle)) RaiseSessionNotFound(SessionHandle);
}

void TWYVServerSystemSessionManager::RemoveSession(int32_t SessionHandle) {
  if (!ServerEngineManager().RemoveServerSession(SessionHandle)) RaiseSessionNotFound(SessionHandle);
}

// Close has to be called here: once the base destructor runs, a virtual call no longer reaches
// this class's Close and meClose would be lost.
TWYVServerJobSessionManager::~TWYVServerJobSessionManager() {
  try {
    Close();
  } catch (...) {
  }
  Unregister();
}

void TWYVServerJobSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                                       std::u16string_view SessionDescription) {
  // Opening an open session does nothing and reports no second meOpen.
  if (Opened()) return;
  TWYVServerSystemSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  ReportEvent(meOpen);
}

void TWYVServerJobSessionManager::Close() {
  if (!Opened()) return;
  try {
    TWYVServerSystemSessionManager::Close();
  } catch (...) {
    ReportEvent(meClose);
    throw;
  }
  ReportEvent(meClose);
}

}  // namespace wyv
