// The local cache of a remote session's cached updates: a cached-updates
// manager of the local engine (engine/local/managers/wyvcachedupdates.h) on
// the remote session, opened after the session connects and closed before
// it disconnects. The components link both sides, so they register it as
// the remote sessions' default factory (RegisterRemoteCachedUpdates, done
// once when the session component makes its first remote session manager).
#pragma once

#include <memory>

#include "engine/comms/wyvremotesession.h"
#include "engine/local/managers/wyvcachedupdates.h"

namespace wyv {

class TWYVRemoteCursorCache : public TWYVRemoteCachedUpdates {
 public:
  explicit TWYVRemoteCursorCache(TWYVRemoteSessionManager& SessionManager);
  // Opened with the remote session's character set of the moment.
  void Open() override;
  void Close() override;
  // The manager's cursor cache while open.
  TWYVCursorCache* CursorCache() override;
  TWYVCachedUpdatesManager* Manager() const noexcept { return FManager.get(); }

 private:
  TWYVRemoteSessionManager& FSessionManager;
  std::unique_ptr<TWYVCachedUpdatesManager> FManager;
};

// Sets TWYVRemoteSessionManager's default cached-updates factory to one that
// makes a TWYVRemoteCursorCache (once per process; later calls do nothing).
void RegisterRemoteCachedUpdates();

}  // namespace wyv
