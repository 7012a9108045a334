#include "engine/foundation/managers/wyvenginemgr.h"

#include <utility>
#include <vector>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/managers/wyvenginesessionmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/files/wyvengineosfilemgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// How many times this thread holds an engine's read section for a session
// loop. A search that must sleep lets these go meanwhile, so a loop never
// stalls registration through its back-off sleeps.
struct TLoopHold {
  const TWYVEngineManager* Engine;
  int32_t Depth;
};
thread_local std::vector<TLoopHold> tlLoopHolds;

int32_t& LoopDepth(const TWYVEngineManager* Engine) {
  for (TLoopHold& hold : tlLoopHolds)
    if (hold.Engine == Engine) return hold.Depth;
  tlLoopHolds.push_back({Engine, 0});
  return tlLoopHolds.back().Depth;
}

int32_t HeldLoopDepth(const TWYVEngineManager* Engine) {
  for (const TLoopHold& hold : tlLoopHolds)
    if (hold.Engine == Engine) return hold.Depth;
  return 0;
}

void ForgetLoopDepth(const TWYVEngineManager* Engine) {
  for (size_t i = 0; i < tlLoopHolds.size(); ++i)
    if (tlLoopHolds[i].Engine == Engine && tlLoopHolds[i].Depth == 0) {
      tlLoopHolds.erase(tlLoopHolds.begin() + std::ptrdiff_t(i));
      return;
    }
}

}  // namespace

TWYVEngineManager::TWYVEngineManager()
    : FEnvironment(std::make_unique<TWYVEnvironment>()),
      FMemoryDatabaseFileManager(std::make_unique<TWYVMemoryFileManager>(FEnvironment.get())),
      FMemoryFileManager(std::make_unique<TWYVMemoryFileManager>(FEnvironment.get())),
      FSettings(std::make_unique<TWYVEngineManagerSettings>(this)),
      FSessionManagers(std::make_unique<TWYVHandleObjects>(MaxSessionManagers, true)),
      FDebugStrings(std::make_unique<TWYVDebugStringsList>()) {}

TWYVEngineManager::~TWYVEngineManager() {
  try {
    Close();
  } catch (...) {
    // A destructor never raises; the sessions are freed below in any case.
  }
  try {
    FreeSessionManagers();
  } catch (...) {
  }
  FDebugStrings.reset();
  FSessionManagers.reset();
  FLargeOSFileManager.reset();
  FOSFileManager.reset();
  FMemoryFileManager.reset();
  FMemoryDatabaseFileManager.reset();
  FSettings.reset();
  FEnvironment.reset();
}

void TWYVEngineManager::Init() {
  if (!FOSFileManager) FOSFileManager = CreateOSFileManager();
  if (!FLargeOSFileManager) FLargeOSFileManager = CreateLargeOSFileManager();
  TWYVLockGuard guard(FTimeStampSection);
  FTimeStamp = ReadClock();
}

std::unique_ptr<TWYVOSFileManager> TWYVEngineManager::CreateOSFileManager() {
  return std::make_unique<TWYVEngineOSFileManager>(FEnvironment.get(), *this);
}

std::unique_ptr<TWYVOSFileManager> TWYVEngineManager::CreateLargeOSFileManager() {
  return std::make_unique<TWYVEngineLargeOSFileManager>(FEnvironment.get(), *this);
}

void TWYVEngineManager::DoClose() { FreeSessionManagers(); }

void TWYVEngineManager::RaiseSessionLockError(int32_t Handle) {
  RaiseError(WYV_ERR_LOCK_SESSION_MANAGER, SLockSessionManager, {IntegerToString(Handle)});
}

void TWYVEngineManager::Open() {
  if (FOpened.load()) return;
  try {
    DoOpen();
  } catch (...) {
    try {
      DoClose();
    } catch (...) {
      // The failure of DoOpen is the one the caller hears about.
    }
    throw;
  }
  FOpened.store(true);
}

void TWYVEngineManager::Close() {
  if (!FOpened.load()) return;
  struct TClosedGuard {
    std::atomic<bool>& Opened;
    ~TClosedGuard() { Opened.store(false); }
  } guard{FOpened};
  DoClose();
}

int64_t TWYVEngineManager::ReadClock() { return CurrentTimestamp(false); }

int64_t TWYVEngineManager::GetNextTimeStamp() {
  int64_t now = ReadClock();
  TWYVLockGuard guard(FTimeStampSection);
  FTimeStamp = now > FTimeStamp ? now : FTimeStamp + 1;
  return FTimeStamp;
}

void TWYVEngineManager::SetTimeStamp(int64_t Value) {
  TWYVLockGuard guard(FTimeStampSection);
  if (Value > FTimeStamp) FTimeStamp = Value;
}

int64_t TWYVEngineManager::TimeStamp() {
  TWYVLockGuard guard(FTimeStampSection);
  return FTimeStamp;
}

TWYVFileManager& TWYVEngineManager::GetConfigFileManager(bool InMemory, bool LargeFileSupport) const {
  if (InMemory) return *FMemoryFileManager;
  if (LargeFileSupport) return *FLargeOSFileManager;
  return *FOSFileManager;
}

TWYVFileManager& TWYVEngineManager::GetFileManagerForDatabase(std::u16string_view DatabaseName, bool InMemory,
                                                              bool LargeFileSupport) const {
  if (InMemory) return *FMemoryDatabaseFileManager;
  if (SameTextCaseInsensitive(DatabaseName, WYV_CONFIGURATION_DATABASE_NAME) ||
      SameTextCaseInsensitive(DatabaseName, WYV_CURSOR_CACHE_DATABASE_NAME))
    return *FMemoryFileManager;
  return GetConfigFileManager(false, LargeFileSupport);
}

TWYVFileManager& TWYVEngineManager::GetFileManagerForStore(bool LargeFileSupport) const {
  return GetConfigFileManager(false, LargeFileSupport);
}

// --- Registry ------------------------------------------------------------------

void TWYVEngineManager::AddSessionManager(TWYVEngineSessionManager* Value, bool AcquireLock) {
  TWYVWriteGuard hold(FEngineSection);
  FSessionManagers->AddObject(Value, AcquireLock);
}

void TWYVEngineManager::RemoveSessionManager(TWYVEngineSessionManager* Value) {
  TWYVWriteGuard hold(FEngineSection);
  if (Value->Handle() == 0) return;
  // The lock word is given back whether or not the session asked for it: a
  // session freed while locked must not leave its handle locked.
  FSessionManagers->RemoveObject(Value, true);
}

// The lock words are atomics made with the registry, one per handle, and
// never move: using them needs no section.
TWYVHandleObjects& TWYVEngineManager::SessionLockWords() const WYV_NO_THREAD_SAFETY_ANALYSIS {
  return *FSessionManagers;
}

bool TWYVEngineManager::LockSessionManager(const TWYVEngineSessionManager* Value, uint32_t WaitCount,
                                           uint32_t WaitTime) {
  return SessionLockWords().LockObject(Value, WaitCount, WaitTime);
}

bool TWYVEngineManager::UnlockSessionManager(const TWYVEngineSessionManager* Value) {
  return SessionLockWords().UnlockObject(Value);
}

bool TWYVEngineManager::SessionManagerLocked(const TWYVEngineSessionManager* Value) {
  return SessionLockWords().IsObjectLocked(Value);
}

bool TWYVEngineManager::SessionManagerExists(int32_t Handle) {
  TWYVReadGuard hold(FEngineSection);
  return FSessionManagers->ObjectExists(Handle);
}

int32_t TWYVEngineManager::SessionManagerCount() {
  TWYVReadGuard hold(FEngineSection);
  return FSessionManagers->Count();
}

void TWYVEngineManager::FreeSessionManagers() {
  // Freeing a session frees the sessions it owns, which leave the registry
  // themselves; the walk goes on above the handle freed last.
  int32_t from = 0;
  for (;;) {
    TWYVEngineSessionManager* next = nullptr;
    {
      TWYVWriteGuard hold(FEngineSection);
      int32_t handle = from;
      TWYVHandleObject* object = nullptr;
      while (FSessionManagers->NextObject(handle, object)) {
        auto* session = static_cast<TWYVEngineSessionManager*>(object);
        if (session->FreedByOwner()) continue;
        FSessionManagers->RemoveObject(session, true);
        next = session;
        from = handle;
        break;
      }
      if (next == nullptr) {
        handle = 0;
        while (FSessionManagers->NextObject(handle, object)) FSessionManagers->RemoveObject(object, true);
        return;
      }
    }
    delete next;
  }
}

void TWYVEngineManager::BackoffSleep(uint32_t Milliseconds) { SleepMilliseconds(Milliseconds); }

// This thread's loop holds are counted at run time, which the analysis
// cannot follow.
void TWYVEngineManager::SleepBetweenTries(uint32_t Attempt, uint32_t WaitTime) WYV_NO_THREAD_SAFETY_ANALYSIS {
  int32_t held = HeldLoopDepth(this);
  for (int32_t i = 0; i < held; ++i) FEngineSection.EndRead();
  struct TRetake {
    TWYVReadWriteSection& Section;
    int32_t Count;
    ~TRetake() {
      for (int32_t i = 0; i < Count; ++i) Section.BeginRead();
    }
  } retake{FEngineSection, held};
  BackoffSleep(uint32_t(RandomBackoffTime(Attempt, WaitTime)));
}

bool TWYVEngineManager::FindSessionManager(int32_t Handle, TWYVEngineSessionManager*& SessionManager,
                                           bool AcquireLock, uint32_t WaitCount, uint32_t WaitTime,
                                           bool CancelSessionProgress, std::u16string_view SessionUniqueID,
                                           std::u16string_view SessionProcessName,
                                           std::u16string_view SessionName, int32_t SessionThreadID) {
  SessionManager = nullptr;
  uint32_t tries = 0;
  for (;;) {
    {
      TWYVReadGuard hold(FEngineSection);
      auto* session = static_cast<TWYVEngineSessionManager*>(FSessionManagers->FindObject(Handle));
      if (session == nullptr) return false;
      if (!AcquireLock) {
        SessionManager = session;
        return true;
      }
      if (FSessionManagers->LockObject(session, 1, 0)) {
        if (!session->IdentityMatches(SessionUniqueID, SessionProcessName, SessionName, SessionThreadID)) {
          FSessionManagers->UnlockObject(session);
          return false;
        }
        SessionManager = session;
        return true;
      }
      // The holder is asked to stop a long operation sooner; CancelProgress
      // of a session must therefore be safe to call from another thread.
      if (CancelSessionProgress &&
          session->IdentityMatches(SessionUniqueID, SessionProcessName, SessionName, SessionThreadID))
        session->CancelProgress();
    }
    // Busy: the section is released before sleeping, so registration and
    // removal go on while this thread waits.
    ++tries;
    if (tries >= WaitCount) RaiseSessionLockError(Handle);
    SleepBetweenTries(tries - 1, WaitTime);
  }
}

void TWYVEngineManager::BeginSessionManagerLoop() {
  FEngineSection.BeginRead();
  ++LoopDepth(this);
}

// Ends a loop only when this thread has one (counted at run time).
void TWYVEngineManager::EndSessionManagerLoop() WYV_NO_THREAD_SAFETY_ANALYSIS {
  if (HeldLoopDepth(this) <= 0) return;  // no loop of this thread to end
  int32_t& depth = LoopDepth(this);
  --depth;
  FEngineSection.EndRead();
  if (depth == 0) ForgetLoopDepth(this);
}

bool TWYVEngineManager::NextSessionManager(int32_t& Handle, TWYVEngineSessionManager*& SessionManager,
                                           int32_t CurHandle, bool AcquireLock, uint32_t WaitCount,
                                           uint32_t WaitTime) {
  SessionManager = nullptr;
  uint32_t tries = 0;
  while (tries < WaitCount) {
    int32_t busyHandle = 0;
    {
      TWYVReadGuard hold(FEngineSection);
      int32_t handle = Handle;
      TWYVHandleObject* object = nullptr;
      for (;;) {
        if (!FSessionManagers->NextObject(handle, object)) return false;
        auto* session = static_cast<TWYVEngineSessionManager*>(object);
        if (!session->IsServerUserSession()) {
          Handle = handle;  // skipped without counting a try
          continue;
        }
        if (!AcquireLock || handle == CurHandle || FSessionManagers->LockObject(session, 1, 0)) {
          Handle = handle;
          SessionManager = session;
          return true;
        }
        busyHandle = handle;
        break;
      }
    }
    // Busy: retried in place after a back-off sleep without the section.
    ++tries;
    if (tries >= WaitCount) RaiseSessionLockError(busyHandle);
    SleepBetweenTries(tries - 1, WaitTime);
  }
  return false;
}

}  // namespace wyv
