// The sessions of remote clients as the server engine manager finds, locks,
// connects, disconnects, removes and sweeps them (see wyvserverengine.h).
//
// Ownership: a user session is made by ConnectServerSession and then
// belongs to the engine's registry; whoever frees it (disconnect of a
// session nobody logged in to, remove, the sweep, a logout) holds its lock
// and deletes it, and the registry gives the lock word back. Sessions still
// registered when the engine closes are freed by the engine.
#include "engine/comms/wyvserversocket.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/server/wyvserverconnect.h"
#include "engine/server/wyvserverconnection.h"
#include "engine/server/wyvserverengine.h"

namespace wyv {

namespace {

// Whether the locked session belongs to the connection's client: its unique
// ID when the client sent one, else (only for sessions of clients older
// than 2.16) its process name, session name (both ignoring case) and client
// thread ID. Empty names match only empty names,
// so a client that names nothing cannot take over another's session.
bool ClientOwnsSession(TWYVServerUserSessionManager& Session, const TWYVServerConnection& Client) {
  if (!Client.ClientUniqueID.empty()) return SameTextCaseInsensitive(Client.ClientUniqueID, Session.UniqueID());
  // A session whose client knew its unique ID is matched by nothing else:
  // names and thread IDs can be guessed.
  if (Session.Version().Raw >= WYV_SESSION_UNIQUE_ID_VERSION) return false;
  return SameTextCaseInsensitive(Client.ClientProcessName, Session.ProcessName()) &&
         SameTextCaseInsensitive(Client.ClientName, Session.Name()) &&
         Client.ClientThreadID == Session.ThreadID();
}

}  // namespace

void TWYVServerEngineManager::FreeUserSession(TWYVServerUserSessionManager* Session) noexcept {
  Session->SetReleaseLockOnFree(true);
  delete Session;
}

void TWYVServerEngineManager::RemoveLockedSession(TWYVServerUserSessionManager* Session, bool Disconnect) {
  try {
    Session->Logout();
    if (Disconnect) Session->Disconnect();
    Session->Close();
  } catch (const std::exception& e) {
    HandleServerException(e, WYV_FC_CLOSE_SESSION);
  } catch (...) {
  }
  FreeUserSession(Session);
}

// ---- Connect, acquire, reconnect ------------------------------------------------------------

TWYVServerUserSessionManager* TWYVServerEngineManager::ConnectServerSession(TWYVMemoryStream& Request,
                                                                            TWYVServerConnection& SessionThread) {
  // 1. Registered already locked for this thread.
  auto session = TWYVEngineSessionManager::Create<TWYVServerUserSessionManager>(*this, /*AcquireLock=*/true,
                                                                                /*CreateConfigInformation=*/true);
  try {
    // 2.
    TWYVServerConnectSettings::Read(Request, SessionThread.ClientVersion).ApplyTo(*session);
    // 3.
    session->Open(SessionThread.ClientProcessName, SessionThread.ClientName, SessionThread.ClientDescription);
    session->Connect(&SessionThread);
  } catch (...) {
    // 4. The connection must not go on naming a session that is gone.
    if (SessionThread.SessionHandle() == session->Handle()) SessionThread.SetSessionHandle(0);
    session->SetReleaseLockOnFree(true);
    session.reset();
    throw;
  }
  return session.release();
}

TWYVServerUserSessionManager* TWYVServerEngineManager::AcquireServerSession(int32_t Handle, bool AcquireLock) {
  TWYVEngineSessionManager* found = nullptr;
  if (!FindSessionManager(Handle, found, AcquireLock, ServerSessionWaitCount, ServerSessionWaitTime)) return nullptr;
  if (auto* session = dynamic_cast<TWYVServerUserSessionManager*>(found)) return session;
  if (AcquireLock) found->Unlock();
  return nullptr;
}

bool TWYVServerEngineManager::ReconnectServerSession(TWYVServerConnection& SessionThread, int32_t Handle) {
  // 1.
  if (Handle == 0) return false;
  // 2.
  TWYVEngineSessionManager* found = nullptr;
  const bool byUniqueID = !SessionThread.ClientUniqueID.empty();
  const bool locked =
      byUniqueID ? FindSessionManager(Handle, found, true, ServerSessionWaitCount, ServerSessionWaitTime, true,
                                      SessionThread.ClientUniqueID)
                 : FindSessionManager(Handle, found, true, ServerSessionWaitCount, ServerSessionWaitTime, true, {},
                                      SessionThread.ClientProcessName, SessionThread.ClientName,
                                      SessionThread.ClientThreadID);
  if (!locked) return false;
  auto* session = dynamic_cast<TWYVServerUserSessionManager*>(found);
  if (session == nullptr || !ClientOwnsSession(*session, SessionThread)) {
    found->Unlock();
    return false;
  }
  // 3.
  try {
    session->Connect(&SessionThread);
  } catch (...) {
    session->Unlock();
    throw;
  }
  session->Unlock();
  return true;
}

// ---- Disconnect and remove ----------------------------------------------------------------

bool TWYVServerEngineManager::DisconnectServerSession(int32_t Handle, TWYVServerConnection* Connection) {
  // 1.
  if (Handle == 0) return false;
  bool result = false;
  TWYVServerUserSessionManager* held = nullptr;
  try {
    // 2. A connection that ends does not cancel: a session busy under
    // another connection has been reconnected there and is not its own.
    // It waits for the session's lock for as long as the session is still
    // its own and the server is not closing: given up, the session would
    // stay attached to a connection that no longer exists (counted as
    // connected, never swept, pointing at a thread that serves others).
    TWYVEngineSessionManager* found = nullptr;
    for (;;) {
      try {
        if (!FindSessionManager(Handle, found, true, ServerSessionWaitCount, ServerSessionWaitTime,
                                Connection == nullptr))
          return false;
        break;
      } catch (const EWYVException& e) {
        if (Connection == nullptr || e.ErrorCode() != WYV_ERR_LOCK_SESSION_MANAGER) throw;
        // Handed to another connection meanwhile: its end is not this one's.
        if (Connection->SessionHandle() != Handle || ServerSocket().SocketWrapper().Disconnecting()) return false;
      }
    }
    held = dynamic_cast<TWYVServerUserSessionManager*>(found);
    if (held == nullptr) {
      found->Unlock();
      return false;
    }
    if (Connection != nullptr && held->Thread() != Connection) {
      held->Unlock();
      return false;
    }
    // 3.
    result = true;
    held->Disconnect();
    if (!held->LoggedIn()) {
      TWYVServerUserSessionManager* session = held;
      held = nullptr;
      try {
        session->Close();
      } catch (...) {
        FreeUserSession(session);
        throw;
      }
      FreeUserSession(session);
    } else {
      TWYVServerUserSessionManager* session = held;
      held = nullptr;
      session->Unlock();
    }
  } catch (const std::exception& e) {
    // 4.
    HandleServerException(e, WYV_FC_DISCONNECT_SESSION);
    if (held != nullptr) held->Unlock();
  } catch (...) {
    if (held != nullptr) held->Unlock();
  }
  return result;
}

bool TWYVServerEngineManager::RemoveServerSession(int32_t Handle) {
  if (Handle == 0) return false;
  try {
    TWYVEngineSessionManager* found = nullptr;
    if (!FindSessionManager(Handle, found, true, ServerSessionWaitCount, ServerSessionWaitTime, true)) return false;
    auto* session = dynamic_cast<TWYVServerUserSessionManager*>(found);
    if (session == nullptr) {
      found->Unlock();
      return false;
    }
    RemoveLockedSession(session, true);
    return true;
  } catch (const std::exception& e) {
    HandleServerException(e, WYV_FC_CLOSE_SESSION);
  } catch (...) {
  }
  return false;
}

// ---- Counts and the sweep --------------------------------------------------------------------

int32_t TWYVServerEngineManager::CountSessions(bool OnlyConnected) {
  int32_t count = 0;
  BeginSessionManagerLoop();
  try {
    int32_t handle = 0;
    TWYVEngineSessionManager* session = nullptr;
    while (NextSessionManager(handle, session, 0, false, NoWaitLimit, 0))
      if (!OnlyConnected || static_cast<TWYVServerUserSessionManager*>(session)->Connected()) ++count;
  } catch (...) {
    EndSessionManagerLoop();
    throw;
  }
  EndSessionManagerLoop();
  return count;
}

int32_t TWYVServerEngineManager::SessionCount() { return CountSessions(false); }

int32_t TWYVServerEngineManager::ConnectedSessionCount() { return CountSessions(true); }

void TWYVServerEngineManager::CheckDeadSessions() {
  try {
    const int32_t maxDead = MaxDeadSessions();
    const int32_t expiration = DeadSessionExpiration();
    // 1. Only the dead sessions that stay count towards MaxDeadSessions: one
    // removed for its age leaves room for a younger one.
    int32_t handle = 0;
    int32_t kept = 0;
    for (;;) {
      // 2.
      TWYVEngineSessionManager* found = nullptr;
      try {
        if (!NextSessionManager(handle, found, 0, true, SweepWaitCount, SweepWaitTime)) break;
      } catch (const EWYVException&) {
        // Busy through every attempt: passed over in this sweep.
        TWYVEngineSessionManager* busy = nullptr;
        if (!NextSessionManager(handle, busy, 0, false, NoWaitLimit, 0)) break;
        continue;
      }
      auto* session = static_cast<TWYVServerUserSessionManager*>(found);
      bool remove = false;
      try {
        // 3.
        if (!session->Connected()) {
          // 4.
          const bool expired =
              expiration > 0 && SecondsBetweenTimestamps(ServerTimestamp(), session->LastConnected()) > expiration;
          if (!expired && kept < maxDead)
            ++kept;
          else
            remove = true;
        }
      } catch (const std::exception& e) {
        // 6.
        HandleServerException(e, WYV_FC_CHECK_DEAD_SESSIONS);
        remove = false;
      }
      // 5.
      if (remove)
        RemoveLockedSession(session, false);
      else
        session->Unlock();
    }
  } catch (const std::exception& e) {
    HandleServerException(e, WYV_FC_CHECK_DEAD_SESSIONS);
  } catch (...) {
  }
}

}  // namespace wyv
