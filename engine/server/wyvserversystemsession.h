// The server's own sessions: the log session and the job session, which
// live from the server's open to its close and are never connected
// (TWYVServerSystemSessionManager), and the session in which one run of a
// scheduled job executes (TWYVServerJobSessionManager). None of them is a
// user session: they are not counted, swept or reconnected.
#pragma once

#include <string_view>

#include "engine/server/wyvserversession.h"

namespace wyv {

class TWYVServerSystemSessionManager : public TWYVServerSessionManager {
 public:
  using TWYVServerSessionManager::TWYVServerSessionManager;
  // Closes and leaves the registry while this class still answers.
  ~TWYVServerSystemSessionManager() override;

  // Under the configuration's read lock, makes the configuration's System
  // user current: no password, no user lock, no event.
  void LoginSystemUser();
  // Nobody is current afterwards.
  void LogoutSystemUser();
  // Under the configuration's read lock, makes the named user current (the
  // configuration's 401 when there is none), then meLogin.
  void LoginJobUser(std::u16string_view UserName);
  // Clears the current user, then meLogout.
  void LogoutJobUser();

  // The engine manager's DisconnectServerSession / RemoveServerSession;
  // 1107 when the handle names no user session. No current-session check.
  void DisconnectSession(int32_t SessionHandle) override;
  void RemoveSession(int32_t SessionHandle) override;
};

class TWYVServerJobSessionManager : public TWYVServerSystemSessionManager {
 public:
  using TWYVServerSystemSessionManager::TWYVServerSystemSessionManager;
  ~TWYVServerJobSessionManager() override;

  // As the user session's: meOpen after the local Open, meClose after the
  // local Close (also when it raised).
  void Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
            std::u16string_view SessionDescription) override;
  void Close() override;
};

}  // namespace wyv
