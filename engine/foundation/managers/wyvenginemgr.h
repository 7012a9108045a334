// The root object of one engine instance: version numbers, settings,
// environment, the four file managers, the registry of session managers with
// a lock word per session, and a clock of strictly increasing timestamps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

class TWYVEngineManagerSettings;
class TWYVEngineSessionManager;
class TWYVEnvironment;
class TWYVFileManager;
class TWYVMemoryFileManager;
class TWYVOSFileManager;

// Names of the engine's internal databases, which live in memory files.
inline constexpr char16_t WYV_CONFIGURATION_DATABASE_NAME[] = u"Configuration";
inline constexpr char16_t WYV_CURSOR_CACHE_DATABASE_NAME[] = u"__Cursor__Cache";

// The debug string list: grows by 65,536 entries at a time. It holds nothing
// in this system; it exists for diagnostics builds.
class TWYVDebugStringsList : public TWYVStringsList {
 protected:
  int32_t GetCapacityIncrement() const override { return 65536; }
};

class TWYVEngineManager {
 public:
  // The registry's capacity: session handles run from 1 to this.
  static constexpr int32_t MaxSessionManagers = 4098;
  static constexpr Currency EngineVersion = Currency::FromRaw(22600);  // 2.26
  static constexpr int32_t EngineBuildNumber = 5;
  static constexpr Currency EngineCatalogVersion = Currency::FromRaw(20500);  // 2.05
  // What the server passes to FindSessionManager for its requests.
  static constexpr uint32_t ServerSessionWaitCount = 3000;
  static constexpr uint32_t ServerSessionWaitTime = 10;
  // WaitCount of searches that do not lock.
  static constexpr uint32_t NoWaitLimit = 0xFFFFFFFFu;

  // Constructs a T and completes it with Init (which calls the overridable
  // file-manager factories).
  template <typename T = TWYVEngineManager, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto engine = std::make_unique<T>(std::forward<Args>(args)...);
    engine->Init();
    return engine;
  }

  // Versions, environment, settings, the two memory file managers, the
  // registry, the sections and the debug strings. The operating-system file
  // managers and the first timestamp come from Init.
  TWYVEngineManager();
  // Closes (errors swallowed), frees the sessions still registered, then
  // everything else in the reverse order of construction. Only the base
  // DoClose runs from here: a subclass whose DoClose does more (the server)
  // calls Close in its own destructor.
  virtual ~TWYVEngineManager();
  TWYVEngineManager(const TWYVEngineManager&) = delete;
  TWYVEngineManager& operator=(const TWYVEngineManager&) = delete;

  // Second construction phase: CreateOSFileManager, CreateLargeOSFileManager
  // and TimeStamp := the current local timestamp. Call once.
  void Init();

  Currency Version() const { return EngineVersion; }
  int32_t BuildNumber() const { return EngineBuildNumber; }
  Currency CatalogVersion() const { return EngineCatalogVersion; }
  TWYVEnvironment& Environment() const { return *FEnvironment; }
  TWYVEngineManagerSettings& Settings() const { return *FSettings; }
  bool Opened() const { return FOpened.load(); }

  TWYVMemoryFileManager& MemoryDatabaseFileManager() const { return *FMemoryDatabaseFileManager; }
  TWYVMemoryFileManager& MemoryFileManager() const { return *FMemoryFileManager; }
  TWYVOSFileManager& OSFileManager() const { return *FOSFileManager; }
  TWYVOSFileManager& LargeOSFileManager() const { return *FLargeOSFileManager; }

  // --- Overridable operations ---------------------------------------------------
  // A TWYVEngineOSFileManager / TWYVEngineLargeOSFileManager of this engine.
  virtual std::unique_ptr<TWYVOSFileManager> CreateOSFileManager();
  virtual std::unique_ptr<TWYVOSFileManager> CreateLargeOSFileManager();
  // Base: nothing (the server starts itself here).
  virtual void DoOpen() {}
  // Base: frees every registered session manager.
  virtual void DoClose();
  // EWYVException 506 "Cannot lock the session manager (ID: <Handle>)".
  [[noreturn]] virtual void RaiseSessionLockError(int32_t Handle);

  // Nothing when open already. Otherwise DoOpen, then Opened; when DoOpen
  // raises, DoClose runs and the exception passes on (the engine stays closed).
  void Open();
  // When open: DoClose; the engine is closed afterwards even when DoClose raises.
  void Close();

  // The next engine timestamp: the current local timestamp when it is later
  // than the last one handed out, else the last one + 1. Strictly increasing
  // across all threads, even within one millisecond or when the clock goes back.
  virtual int64_t GetNextTimeStamp();
  // Raises the last timestamp to Value; never lowers it (stored stamps sort
  // before later ones).
  void SetTimeStamp(int64_t Value);
  // The last timestamp handed out.
  int64_t TimeStamp();

  // Scheduled jobs: answered by the server. Base: nothing, and False.
  virtual void EnableJob(std::u16string_view JobName) { (void)JobName; }
  virtual void EnableJobs() {}
  virtual void DisableJob(std::u16string_view JobName) { (void)JobName; }
  virtual void DisableJobs() {}
  virtual bool JobEnabled(std::u16string_view JobName) {
    (void)JobName;
    return false;
  }

  // --- Choice of file manager ---------------------------------------------------
  // MemoryFileManager when InMemory; else LargeOSFileManager with
  // LargeFileSupport, else OSFileManager.
  TWYVFileManager& GetConfigFileManager(bool InMemory, bool LargeFileSupport) const;
  // For a database entry of the configuration (its name and InMemory flag):
  // MemoryDatabaseFileManager for a database held in memory; MemoryFileManager
  // for the internal databases "Configuration" and "__Cursor__Cache" (any
  // letter case); otherwise as GetConfigFileManager(False, LargeFileSupport).
  TWYVFileManager& GetFileManagerForDatabase(std::u16string_view DatabaseName, bool InMemory,
                                             bool LargeFileSupport) const;
  // For a store: LargeOSFileManager or OSFileManager.
  TWYVFileManager& GetFileManagerForStore(bool LargeFileSupport) const;

  // --- Registry of session managers -----------------------------------------------
  // Whether the handle is registered.
  bool SessionManagerExists(int32_t Handle);
  // How many session managers are registered.
  int32_t SessionManagerCount();
  // Finds the session with this handle. Without AcquireLock: answers it at
  // once. With AcquireLock: takes its lock word for the caller. When the
  // holder's identity is given (SessionUniqueID, or else SessionProcessName
  // with SessionName and SessionThreadID; texts ignoring case) and does not
  // match, the lock is given back and the answer is False at once. A busy
  // session is tried WaitCount times, with random back-off sleeps between the
  // tries (no section held while sleeping), then error 506. With
  // CancelSessionProgress a matching holder is asked to cancel its progress.
  // False (and nullptr) for a handle that is not registered.
  bool FindSessionManager(int32_t Handle, TWYVEngineSessionManager*& SessionManager, bool AcquireLock,
                          uint32_t WaitCount, uint32_t WaitTime, bool CancelSessionProgress = false,
                          std::u16string_view SessionUniqueID = {}, std::u16string_view SessionProcessName = {},
                          std::u16string_view SessionName = {}, int32_t SessionThreadID = 0);
  // Iteration in handle order over the server's user sessions (others are
  // skipped), bracketed by Begin/EndSessionManagerLoop, which hold the
  // registry's read section so that no session is registered or removed
  // while the loop runs, except during the back-off sleeps for a busy
  // session, when this thread lets the section go so that it never stalls
  // registration. Start with Handle 0; CurHandle (the caller's own session)
  // is answered without locking. A busy session is retried in place and
  // raises 506 after WaitCount tries. WaitCount 0 answers False at once;
  // callers that do not lock pass NoWaitLimit.
  void BeginSessionManagerLoop() WYV_ACQUIRE_SHARED(FEngineSection);
  bool NextSessionManager(int32_t& Handle, TWYVEngineSessionManager*& SessionManager, int32_t CurHandle,
                          bool AcquireLock, uint32_t WaitCount, uint32_t WaitTime);
  void EndSessionManagerLoop() WYV_RELEASE_SHARED(FEngineSection);

  // Registration (used by TWYVEngineSessionManager): the lowest free handle,
  // locked at once with AcquireLock ("Cannot lock new handle object (%s)"
  // when that fails; "Handle objects container capacity (%s) exceeded" when
  // all 4,098 are taken).
  void AddSessionManager(TWYVEngineSessionManager* Value, bool AcquireLock);
  // Removes the session and always frees its lock word, so that the next
  // session given its handle starts unlocked. Unregistered sessions are ignored.
  void RemoveSessionManager(TWYVEngineSessionManager* Value);
  // The session's lock word, without the registry's section (the words of a
  // registered session never move).
  bool LockSessionManager(const TWYVEngineSessionManager* Value, uint32_t WaitCount, uint32_t WaitTime);
  bool UnlockSessionManager(const TWYVEngineSessionManager* Value);
  bool SessionManagerLocked(const TWYVEngineSessionManager* Value);

 protected:
  // The wall clock as an engine timestamp (local time).
  virtual int64_t ReadClock();
  // The sleep between the tries of a search for a busy session. Tests
  // override it to count the sleeps instead of sleeping.
  virtual void BackoffSleep(uint32_t Milliseconds);
  TWYVReadWriteSection& EngineSection() WYV_RETURN_CAPABILITY(FEngineSection) { return FEngineSection; }

 private:
  // One back-off step of a search: lets go of this thread's loop holds on the
  // read section, sleeps RandomBackoffTime(Attempt, WaitTime), takes them back.
  void SleepBetweenTries(uint32_t Attempt, uint32_t WaitTime);
  // Frees the registered sessions one at a time: each is taken out of the
  // registry under the write section and freed outside it (its destructor
  // finds itself unregistered). A session freed by its owner (FreedByOwner)
  // is left to the owner, which may free it meanwhile; those still
  // registered at the end are only taken out of the registry.
  void FreeSessionManagers();
  // The registry for its lock words alone, without the section.
  TWYVHandleObjects& SessionLockWords() const;

  std::atomic<bool> FOpened{false};
  std::unique_ptr<TWYVEnvironment> FEnvironment;
  std::unique_ptr<TWYVMemoryFileManager> FMemoryDatabaseFileManager;
  std::unique_ptr<TWYVMemoryFileManager> FMemoryFileManager;
  std::unique_ptr<TWYVOSFileManager> FOSFileManager;
  std::unique_ptr<TWYVOSFileManager> FLargeOSFileManager;
  std::unique_ptr<TWYVEngineManagerSettings> FSettings;
  // The registry: registering and removing hold the write section, searches
  // and loops the read section; the sessions' lock words need neither.
  std::unique_ptr<TWYVHandleObjects> FSessionManagers WYV_PT_GUARDED_BY(FEngineSection);
  TWYVReadWriteSection FEngineSection;
  int64_t FTimeStamp WYV_GUARDED_BY(FTimeStampSection) = 0;
  TWYVCriticalSection FTimeStampSection;
  std::unique_ptr<TWYVDebugStringsList> FDebugStrings WYV_PT_GUARDED_BY(FDebugStringsSection);
  TWYVCriticalSection FDebugStringsSection;
};

}  // namespace wyv
