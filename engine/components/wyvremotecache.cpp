// The local cache of a remote session's cached updates (see wyvremotecache.h).
#include "engine/components/wyvremotecache.h"

#include <mutex>

#include "engine/foundation/managers/wyvenginesettings.h"

namespace wyv {

// Creates the local cached-updates manager on the first opening, owns it, and gives out its cursor
// cache only while that manager is open. Registration installs a factory that builds this cache
// for a given remote session manager.
TWYVRemoteCursorCache::TWYVRemoteCursorCache(TWYVRemoteSessionManager& SessionManager)
    : FSessionManager(SessionManager) {}

void TWYVRemoteCursorCache::Open() {
  // Opening twice keeps the open manager; after a Close, a new manager replaces the closed one, so
  // it takes the character set the settings hold now.
  if (FManager != nullptr && FManager->Opened()) return;
  FManager = std::make_unique<TWYVCachedUpdatesManager>(FSessionManager.EngineManager(), &FSessionManager,
                                                        FSessionManager.Settings().CharacterSet());
  FManager->Open();
}

void TWYVRemoteCursorCache::Close() {
  if (FManager != nullptr) FManager->Close();
}

TWYVCursorCache* TWYVRemoteCursorCache::CursorCache() {
  return FManager != nullptr && FManager->Opened() ? FManager->CursorCache() : nullptr;
}

void RegisterRemoteCachedUpdates() {
  static std::once_flag once;
  std::call_once(once, [] {
    TWYVRemoteSessionManager::SetDefaultCachedUpdatesFactory(
        [](TWYVRemoteSessionManager& SessionManager) -> std::unique_ptr<TWYVRemoteCachedUpdates> {
          return std::make_unique<TWYVRemoteCursorCache>(SessionManager);
        });
  });
}

}  // namespace wyv
