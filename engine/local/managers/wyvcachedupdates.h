// Cached updates: the private, in-memory session a session's cursors cache
// into, and the manager that owns it.
//
// TWYVCachedUpdatesManager is made by a session on first use (the local
// session's CreateCachedUpdatesManager; a remote session gets one through
// the components' cached-updates factory) and opened when a cursor first
// asks for the cache. Its cache session (TWYVCachedUpdatesSessionManager)
// runs on the same engine with the owner's character set, an in-memory
// configuration of its own and no log categories; it is opened with the
// process name "<computer name>:<process ID>", the name "CacheManager" and
// the description "Cache Manager Session", and the System user is its
// current user. Each cached cursor gets a temporary table in the cache
// session's "__Cursor__Cache" database, shaped like the cursor's table (its
// columns and indexes), published so that every change made to it is
// recorded, and marked cached (no default values). The copy of the
// cursor's rows is made with the update log switched off, so only the
// application's edits are recorded; they come back as an update stream
// that the real table loads.
//
// A cache cursor belongs to the cursor it caches (freed when that cursor
// resets); its table lives until the cache session closes, which drops the
// in-memory cache database. A session's cursors are freed before the
// session closes (as their table managers require), so no cache cursor
// outlives the cache session.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/services/wyvcursorcache.h"

namespace wyv {

class TWYVCursor;
class TWYVEngineManager;
class TWYVLocalDatabaseManager;
class TWYVMemoryStream;
class TWYVSessionManager;

inline constexpr int32_t WYV_ERR_CACHED_UPDATES = 1307;
inline constexpr char16_t SCachedUpdatesError[] = u"Error caching updates for the cursor %s (%s)";
inline constexpr char16_t SCacheNoPrimaryKey[] =
    u"Cursor does not have access to a primary key for the underlying table, view, or query";

class TWYVCachedUpdatesSessionManager : public TWYVLocalSessionManager {
 public:
  // Registration is TWYVEngineSessionManager::Create's.
  explicit TWYVCachedUpdatesSessionManager(TWYVEngineManager& EngineManagerToUse);
  ~TWYVCachedUpdatesSessionManager() override;

  // The manager of the cache database while the session is open.
  TWYVLocalDatabaseManager* CacheDatabaseManager() const noexcept { return FCacheDatabaseManager; }
  bool CreatingCacheDatabase() const noexcept { return FCreatingCacheDatabase; }
  bool DroppingCacheDatabase() const noexcept { return FDroppingCacheDatabase; }
  // The configuration's System user becomes the current user (no password);
  // Logout: none.
  void LoginSystemUser();
  void LogoutSystemUser();

 protected:
  // A cache session never caches.
  std::unique_ptr<TWYVLocalCachedUpdates> CreateCachedUpdatesManager() override { return nullptr; }
  // After the inherited steps: the cache database's path is
  // "<process name>\<session handle>\<session name>\__Cursor__Cache" and its
  // manager is opened. Closing closes it first, then the inherited close.
  void OpenConfiguration() override;
  void CloseConfiguration() override;

 private:
  TWYVLocalDatabaseManager* FCacheDatabaseManager = nullptr;
  bool FCreatingCacheDatabase = false;
  bool FDroppingCacheDatabase = false;
};

class TWYVCachedUpdatesManager : public TWYVLocalCachedUpdates, public TWYVCursorCache {
 public:
  // Session: the session whose cursors are cached (not owned); the cache
  // session takes CharacterSet. The cache session is made, not opened.
  TWYVCachedUpdatesManager(TWYVEngineManager& EngineManagerToUse, TWYVSessionManager* SessionManagerToUse,
                           int32_t CharacterSet);
  // Closes and frees the cache session; never raises.
  ~TWYVCachedUpdatesManager() override;

  TWYVEngineManager& EngineManager() const noexcept { return FEngineManager; }
  TWYVSessionManager* SessionManager() const noexcept { return FSessionManager; }
  TWYVCachedUpdatesSessionManager* CacheSessionManager() const noexcept { return FCacheSessionManager.get(); }
  bool Opened() const noexcept { return FOpened; }

  void Open();
  void Close() override;
  TWYVCursorCache* CursorCache() override;

  // 1307 "Error caching updates for the cursor %s (%s)".
  [[noreturn]] void RaiseCacheError(TWYVCursor& Cursor, std::u16string_view Reason);

  std::unique_ptr<TWYVCursor> StartCachingCursor(TWYVCursor& CursorToCache) override;
  void LoadCursor(TWYVCursor& CursorToCache, TWYVCursor& CacheCursor) override;
  void GetUpdatesForCursor(TWYVCursor& CacheCursor, TWYVMemoryStream& TargetStream, bool WriteSize) override;
  void DiscardUpdatesForCursor(TWYVCursor& CacheCursor) override;

 private:
  TWYVEngineManager& FEngineManager;
  TWYVSessionManager* FSessionManager;
  int32_t FCharacterSet;
  std::unique_ptr<TWYVCachedUpdatesSessionManager> FCacheSessionManager;
  bool FOpened = false;
};

}  // namespace wyv
