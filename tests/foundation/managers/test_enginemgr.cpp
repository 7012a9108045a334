// The engine manager: versions, file managers, open and close, timestamps and
// the registry of session managers with their lock words.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/files/wyvengineosfilemgr.h"
#include "engine/foundation/managers/wyvenginesessionmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "tests/support/errors.h"
#include "tests/foundation/thread_test_util.h"

using namespace wyv;

namespace {

// A session manager that answers the abstract operations with nothing and
// lets the test choose the answers the registry looks at.
class TTestSession : public TWYVEngineSessionManager {
 public:
  // FreedCount may be null for a session nobody counts. The session keeps the bare pointer until
  // its destructor runs, so the counter has to outlive the session.
  TTestSession(TWYVEngineManager& Engine, bool AcquireLock, bool ServerUser = false,
               std::atomic<int>* FreedCount = nullptr)
      : TWYVEngineSessionManager(Engine, AcquireLock), FServerUser(ServerUser), FFreedCount(FreedCount) {}
  // Unregister runs here, in the derived destructor, because the overrides and CancelCount still
  // exist at this point. By the time the base destructor runs they are gone, while a search on
  // another thread could still reach the session through the registry. The count goes up after
  // that, so a counted session has already left the registry.
  ~TTestSession() override {
    Unregister();
    if (FFreedCount != nullptr) ++*FFreedCount;
  }

  int32_t GetCharacterSet() override { return 1; }
  std::u16string GetCurrentUserName() override { return u"Tester"; }
  uint32_t GetTickCount() override { return 0; }
  // Unsigned subtraction stays right across a wrap of the counter: from 0xFFFFFFFE to 5 gives 7.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  std::u16string GetCollationName(int32_t) override { return {}; }
  void Login(std::u16string_view, std::u16string_view) override {}
  void Logout() override {}
  TWYVDatabaseManager* OpenDatabase(std::u16string_view, TWYVLockType) override { return nullptr; }
  TWYVStoreManager* OpenStore(std::u16string_view, TWYVLockType, bool) override { return nullptr; }
  int32_t GetThreadID() override { return ThreadIDAnswer; }
  bool IsServerUserSession() override { return FServerUser; }
  void CancelProgress() override { ++CancelCount; }

  // The answer FindSessionManager compares with the thread ID it is given; a test sets it after
  // creating the session.
  int32_t ThreadIDAnswer = 0;
  std::atomic<int> CancelCount{0};

 private:
  // Fixed at construction. The session manager loop picks its sessions by this answer, while
  // FindSessionManager also finds sessions that answer false.
  const bool FServerUser;
  std::atomic<int>* FFreedCount;
};

// An engine whose clock and back-off sleeps the test controls.
class TTestEngine : public TWYVEngineManager {
 public:
  // -1: the real clock.
  std::atomic<int64_t> Clock{-1};
  // Each back-off sleep records its length and the registry section's state
  // (0 = nobody holds it) instead of sleeping, then runs DuringSleep.
  std::vector<uint32_t> Sleeps;
  // Filled in step with Sleeps, one entry for each sleep. A test that clears Sleeps between two
  // searches leaves the older entries here, so the indexes agree only until then.
  std::vector<int32_t> SectionDuringSleep;
  // Runs on the thread that is searching, after the sleep has been recorded: during the first
  // sleep Sleeps.size() is already 1. Tests use that number to act in one chosen sleep.
  std::function<void()> DuringSleep;
  bool FailOpen = false;
  bool FailClose = false;
  // Counted before FailOpen is looked at, so a failing open counts too.
  int OpenCalls = 0;

  int32_t EngineSectionValueForTest() { return EngineSection().Value(); }

  void DoOpen() override {
    ++OpenCalls;
    if (FailOpen) throw std::runtime_error("server did not start");
  }
  // The base does its part first and the error comes after it, which imitates a close that fails
  // late rather than one that never began.
  void DoClose() override {
    TWYVEngineManager::DoClose();
    if (FailClose) throw std::runtime_error("close failed");
  }

 protected:
  int64_t ReadClock() override {
    // Loaded once, so the sign test and the returned value come from the same reading even if a
    // test changes Clock meanwhile.
    int64_t c = Clock.load();
    return c < 0 ? TWYVEngineManager::ReadClock() : c;
  }
  // Replaces the real wait, so tests of busy sessions run without delay and can check the exact
  // lengths asked for. The guard is needed because several searching threads may arrive here
  // together and the vectors are not made for that.
  void BackoffSleep(uint32_t Milliseconds) override {
    std::lock_guard guard(FSleepMutex);
    Sleeps.push_back(Milliseconds);
    // With a single searching thread, a value other than 0 means that the search itself kept the
    // section while going to sleep.
    SectionDuringSleep.push_back(EngineSection().Value());
    if (DuringSleep) DuringSleep();
  }

 private:
  // Recursive because DuringSleep is called with the mutex held: a callback that leads to another
  // back-off sleep on the same thread would otherwise block itself.
  std::recursive_mutex FSleepMutex;
};

class EngineManagerTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture and so a new engine. The engine is destroyed after the locals of
  // the test body, and it frees the sessions still registered. A test that hands a local counter
  // to such sessions therefore closes or resets the engine itself before the counter goes away.
  std::unique_ptr<TTestEngine> Engine = TWYVEngineManager::Create<TTestEngine>();

  // A registered session that the engine frees at Close (as the engine does
  // with sessions still registered).
  TTestSession* NewSession(bool AcquireLock = false, bool ServerUser = false, std::atomic<int>* Freed = nullptr) {
    auto session = TWYVEngineSessionManager::Create<TTestSession>(*Engine, AcquireLock, ServerUser, Freed);
    // The registry takes over from the smart pointer. A test may still delete the session itself,
    // since its destructor takes it out of the registry first.
    return session.release();
  }

  // Registers a session from another thread and answers whether that
  // finished within a second. Called from a back-off sleep: when the
  // registry's section is held there, registration would wait for this very
  // thread, so that counts as a failure without trying.
  bool RegisterFromAnotherThread() {
    if (Engine->EngineSectionValueForTest() != 0) return false;
    // The future of std::async waits for its task when it is destroyed. A registration that blocks
    // for good would hang the test here in spite of the one second limit, which is why a held
    // section is answered before starting the thread.
    auto done = std::async(std::launch::async, [this] {
      // Lives only as long as the task, so the handle it took is free again when the caller goes
      // on.
      std::unique_ptr<TTestSession> s = TWYVEngineSessionManager::Create<TTestSession>(*Engine, false);
      return s->Handle();
    });
    // get() is reached only when the task is ready, so it cannot add a wait of its own beyond the
    // second.
    return done.wait_for(std::chrono::seconds(1)) == std::future_status::ready && done.get() > 0;
  }
};

}  // namespace

TEST_F(EngineManagerTest, VersionsAndOwnedObjects) {
  EXPECT_EQ(Engine->Version().Raw, 22600);
  EXPECT_EQ(Engine->BuildNumber(), 5);
  EXPECT_EQ(Engine->CatalogVersion().Raw, 20500);
  EXPECT_FALSE(Engine->Opened());
  EXPECT_EQ(Engine->Settings().EngineManager(), Engine.get());
  EXPECT_EQ(Engine->OSFileManager().Environment(), &Engine->Environment());
  EXPECT_EQ(Engine->MemoryFileManager().Environment(), &Engine->Environment());
  // Both are cast to the common base so that the addresses compare as one type. They have to be
  // two objects: the choice between them is tested by address further down.
  EXPECT_NE(static_cast<TWYVFileManager*>(&Engine->MemoryFileManager()),
            static_cast<TWYVFileManager*>(&Engine->MemoryDatabaseFileManager()));
  EXPECT_FALSE(Engine->JobEnabled(u"Nightly"));
}

TEST_F(EngineManagerTest, OperatingSystemFileManagersFollowTheEngine) {
  TWYVOSFileManager& plain = Engine->OSFileManager();
  TWYVOSFileManager& large = Engine->LargeOSFileManager();
  ASSERT_NE(dynamic_cast<TWYVEngineOSFileManager*>(&plain), nullptr);
  ASSERT_NE(dynamic_cast<TWYVEngineLargeOSFileManager*>(&large), nullptr);
  EXPECT_EQ(plain.MaximumFileSize(), 4000000000);
  EXPECT_EQ(plain.MaximumLockedFileSize(), 4000000000);
  EXPECT_EQ(large.MaximumFileSize(), 1000000000000);
  EXPECT_EQ(large.MaximumLockedFileSize(), 128000000000);
  EXPECT_FALSE(plain.ExclusiveFileAccess());
  EXPECT_FALSE(large.ExclusiveFileAccess());
  // The references were taken before this change and answer differently after it, so the managers
  // must follow the setting and not keep the value they started with.
  Engine->Settings().SetExclusiveFileAccess(true);
  EXPECT_TRUE(plain.ExclusiveFileAccess());
  EXPECT_TRUE(large.ExclusiveFileAccess());
}

TEST_F(EngineManagerTest, ChoiceOfFileManager) {
  TWYVFileManager* memory = &Engine->MemoryFileManager();
  TWYVFileManager* memoryDb = &Engine->MemoryDatabaseFileManager();
  TWYVFileManager* os = &Engine->OSFileManager();
  TWYVFileManager* large = &Engine->LargeOSFileManager();
  // For the configuration the memory flag decides first; the large file flag counts only when the
  // configuration lives on disk.
  EXPECT_EQ(&Engine->GetConfigFileManager(true, false), memory);
  EXPECT_EQ(&Engine->GetConfigFileManager(true, true), memory);
  EXPECT_EQ(&Engine->GetConfigFileManager(false, false), os);
  EXPECT_EQ(&Engine->GetConfigFileManager(false, true), large);
  struct Case {
    const char16_t* name;
    bool inMemory;
    bool largeFiles;
    TWYVFileManager* expected;
  };
  // The rows fix an order of checks. An in-memory database gets memoryDb even when it is called
  // Configuration. Next come the two special names, in any letter case and whatever largeFiles
  // says: CONFIGURATION with large files still gives memory. The rest go by largeFiles.
  // Configurations, one letter longer, gives os, so the whole name has to match and not just its
  // beginning.
  const Case cases[] = {
      {u"Configuration", false, false, memory}, {u"CONFIGURATION", false, true, memory},
      {u"configuration", false, false, memory}, {u"__cursor__CACHE", false, false, memory},
      {u"Configuration", true, false, memoryDb}, {u"Sales", true, true, memoryDb},
      {u"Sales", false, false, os},              {u"Sales", false, true, large},
      {u"Configurations", false, false, os},
  };
  // The name is narrowed character by character for the failure message, which works because the
  // names in the table are plain ASCII.
  for (const Case& c : cases)
    EXPECT_EQ(&Engine->GetFileManagerForDatabase(c.name, c.inMemory, c.largeFiles), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  EXPECT_EQ(&Engine->GetFileManagerForStore(false), os);
  EXPECT_EQ(&Engine->GetFileManagerForStore(true), large);
}

TEST_F(EngineManagerTest, OpenAndCloseGuardTheSettings) {
  Engine->Open();
  // The second call finds the engine open and does nothing; DoOpen is not reached again, as the
  // count of 1 shows.
  Engine->Open();
  EXPECT_EQ(Engine->OpenCalls, 1);
  EXPECT_TRUE(Engine->Opened());
  std::u16string msg;
  // The value 100 would be raised to 262144, which still differs from the default, so this is a
  // real change and has to be refused while open.
  EXPECT_EQ(ErrorCodeOf([&] { Engine->Settings().SetMaximumLogFileSize(100); }, &msg), 408);
  EXPECT_TRUE(msg.ends_with(u"(MODIFY ENGINE)"));
  Engine->Close();
  EXPECT_FALSE(Engine->Opened());
  Engine->Settings().SetMaximumLogFileSize(100);
  EXPECT_EQ(Engine->Settings().MaximumLogFileSize(), 262144);
}

TEST_F(EngineManagerTest, StartAndStopWithSessionsRegistered) {
  std::atomic<int> freed{0};
  Engine->Open();
  // Mixes the kinds: sessions 0, 2 and 4 are created with their lock held, 0 and 3 are server user
  // sessions. Close has to free a session whether or not its lock is held.
  for (int i = 0; i < 5; ++i) NewSession(i % 2 == 0, i % 3 == 0, &freed);
  EXPECT_EQ(Engine->SessionManagerCount(), 5);
  Engine->Close();
  EXPECT_EQ(freed.load(), 5);
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
  // Reopened, and destroyed while open with sessions in the registry.
  Engine->Open();
  NewSession(true, false, &freed);
  NewSession(false, true, &freed);
  // Has to come before the end of the body, since the two sessions count into the local counter as
  // they go. The five from the first round plus these two make 7.
  Engine.reset();
  EXPECT_EQ(freed.load(), 7);
}

// A session that owns another registered session (as a store held by another
// server owns its private remote session).
class TOwnerSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  // Destroyed before the base part of the owner, so the owned session unregisters while its owner
  // is still in the registry. Freeing the owner during Close thus removes two entries.
  std::unique_ptr<TTestSession> Owned;
};

// Close frees every session once: one freed by its owner is left to the
// owner, whether its handle lies below or above the owner's, and one whose
// owner is outside the registry only leaves the registry.
TEST_F(EngineManagerTest, CloseLeavesSessionsFreedByTheirOwnerToTheOwner) {
  std::atomic<int> freed{0};
  Engine->Open();
  // With an owner the pointer moves into it and the returned one is empty, so the caller can drop
  // the result. With a null owner the dynamic_cast gives null and the caller receives the session,
  // which has to be kept or it is freed at once.
  auto ownedBy = [&](TTestSession* Owner) {
    auto owned = TWYVEngineSessionManager::Create<TTestSession>(*Engine, false, false, &freed);
    owned->SetFreedByOwner(true);
    if (auto* o = dynamic_cast<TOwnerSession*>(Owner)) o->Owned = std::move(owned);
    return owned;
  };
  TTestSession* placeholder = NewSession();                                                               // 1
  auto* low = TWYVEngineSessionManager::Create<TOwnerSession>(*Engine, false, false, &freed).release();  // 2
  // Gives handle 1 back. As the lowest free handle goes to the next session, the one owned by low
  // lands below its owner, which holds 2.
  delete placeholder;
  ownedBy(low);  // 1, below its owner
  auto* high = TWYVEngineSessionManager::Create<TOwnerSession>(*Engine, false, false, &freed).release();  // 3
  ownedBy(high);                                                                                           // 4
  std::unique_ptr<TTestSession> outside = ownedBy(nullptr);                                               // 5
  EXPECT_EQ(low->Owned->Handle(), 1);
  EXPECT_EQ(high->Owned->Handle(), 4);
  EXPECT_EQ(Engine->SessionManagerCount(), 5);
  Engine->Close();
  // The four are low, high and the session each of them owns. The placeholder had no counter, and
  // the outside session is still alive in the test's hands.
  EXPECT_EQ(freed.load(), 4);
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
  EXPECT_FALSE(outside->Registered());
  // The destructor calls Unregister on a session that Close has already taken out of the registry;
  // this has to pass quietly and count it once.
  outside.reset();
  EXPECT_EQ(freed.load(), 5);
}

TEST_F(EngineManagerTest, FailingOpenLeavesTheEngineClosedWithItsSessionsFreed) {
  std::atomic<int> freed{0};
  // Sessions may register before the engine is open, so a failing Open has something to clean up.
  NewSession(false, false, &freed);
  NewSession(false, false, &freed);
  Engine->FailOpen = true;
  // The error of DoOpen reaches the caller, but only after the registered sessions have been
  // freed.
  EXPECT_THROW(Engine->Open(), std::runtime_error);
  EXPECT_FALSE(Engine->Opened());
  EXPECT_EQ(freed.load(), 2);
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
}

TEST_F(EngineManagerTest, FailingCloseStillCloses) {
  Engine->Open();
  Engine->FailClose = true;
  EXPECT_THROW(Engine->Close(), std::runtime_error);
  EXPECT_FALSE(Engine->Opened());
  // Cleared so that a later close of this engine does not throw again.
  Engine->FailClose = false;
}

TEST_F(EngineManagerTest, TimeStampsInOneMillisecondAreConsecutive) {
  Engine->Clock = Engine->TimeStamp();
  // The rule behind the numbers below: a stamp is the clock or the last stamp plus one, whichever
  // is greater. With the clock frozen the second branch decides, and stamps rise by one.
  int64_t first = Engine->GetNextTimeStamp();
  int64_t second = Engine->GetNextTimeStamp();
  EXPECT_EQ(second, first + 1);
  // An hour ahead, then the clock goes back: stamps keep rising by one.
  const int64_t ahead = first + 3600000;
  Engine->SetTimeStamp(ahead);
  EXPECT_EQ(Engine->GetNextTimeStamp(), ahead + 1);
  Engine->SetTimeStamp(first);  // never lowers
  EXPECT_EQ(Engine->GetNextTimeStamp(), ahead + 2);
  // A clock that has passed the last stamp is taken as it is.
  Engine->Clock = ahead + 50000;
  // The clock is beyond the last stamp, ahead + 2, so it is used unchanged, with nothing added.
  EXPECT_EQ(Engine->GetNextTimeStamp(), ahead + 50000);
}

TEST_F(EngineManagerTest, TimeStampsAreUniqueAcrossThreads) {
  // A frozen clock: every stamp falls in the same millisecond.
  const int64_t base = Engine->TimeStamp();
  Engine->Clock = base;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // One vector for each thread, sized before the threads start and not resized after, so each
  // thread appends to its own without a lock.
  std::vector<std::vector<int64_t>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) stamps[size_t(t)].push_back(Engine->GetNextTimeStamp());
    });
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (const auto& own : stamps) {
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    // is_sorted lets equal neighbours pass, so this second check is needed to show that the stamps
    // of one thread strictly rise.
    EXPECT_EQ(std::adjacent_find(own.begin(), own.end()), own.end());
    all.insert(all.end(), own.begin(), own.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  // Not base itself: the value TimeStamp answered counts as already used, so the first new stamp
  // is one higher.
  EXPECT_EQ(all.front(), base + 1);
  // The 4 threads draw 2000 stamps each. When 8000 different values run from base + 1 to base +
  // 8000, not one in between can be missing.
  EXPECT_EQ(all.back(), base + kThreads * kEach);  // no gaps, no repeats
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(EngineManagerTest, RealClockStampsStrictlyIncrease) {
  int64_t last = Engine->GetNextTimeStamp();
  for (int i = 0; i < 10000; ++i) {
    int64_t next = Engine->GetNextTimeStamp();
    // Calls that come faster than the clock ticks would repeat a value if the stamp were the bare
    // reading, so this covers the step by one on the real clock as well.
    ASSERT_GT(next, last);
    last = next;
  }
}

TEST_F(EngineManagerTest, HandlesAreTheLowestFree) {
  auto a = TWYVEngineSessionManager::Create<TTestSession>(*Engine, false);
  auto b = TWYVEngineSessionManager::Create<TTestSession>(*Engine, false);
  EXPECT_EQ(a->Handle(), 1);
  EXPECT_EQ(b->Handle(), 2);
  EXPECT_TRUE(Engine->SessionManagerExists(1));
  a.reset();
  EXPECT_FALSE(Engine->SessionManagerExists(1));
  auto c = TWYVEngineSessionManager::Create<TTestSession>(*Engine, false);
  // The freed 1 is used again although 3 was never handed out; an owner must not take a handle as
  // a lasting name for its session.
  EXPECT_EQ(c->Handle(), 1);
  EXPECT_EQ(Engine->SessionManagerCount(), 2);
  // Not registered until Register.
  TTestSession loose(*Engine, false);
  EXPECT_FALSE(loose.Registered());
  // The constructor alone leaves a session outside the registry; Create is what registers the
  // others. Handles 1 and 2 are taken here, hence 3.
  loose.Register();
  EXPECT_EQ(loose.Handle(), 3);
}

TEST_F(EngineManagerTest, RegistrationWithImmediateLock) {
  auto s = TWYVEngineSessionManager::Create<TTestSession>(*Engine, true);
  EXPECT_TRUE(Engine->SessionManagerLocked(s.get()));
  // Refused although the same thread holds the lock: it does not nest, so a holder that locks
  // again waits for itself.
  EXPECT_FALSE(s->TryLock(1, 0));
  s->Unlock();
  EXPECT_TRUE(s->TryLock(1, 0));
  // The lock is held by the TryLock above. Where TryLock answers false, Lock raises once its two
  // tries are used up. The failed tries leave no extra hold, so the single Unlock below frees it.
  EXPECT_EQ(ErrorCodeOf([&] { s->Lock(2, 1); }), WYV_ERR_LOCK_SESSION_MANAGER);
  s->Unlock();
  EXPECT_NO_THROW(s->Lock(1, 0));
  s->Unlock();
}

TEST_F(EngineManagerTest, SessionFreedWhileLockedLeavesNoStaleLock) {
  // Covers both ways to come to a lock, at registration and by a later call, since both must be
  // cleared when the session goes.
  for (bool acquireAtOnce : {true, false}) {
    auto first = TWYVEngineSessionManager::Create<TTestSession>(*Engine, acquireAtOnce);
    if (!acquireAtOnce) first->Lock(1, 0);
    // Kept apart because the session is gone when the handle is compared.
    const int32_t handle = first->Handle();
    ASSERT_FALSE(first->ReleaseLockOnFree());
    first.reset();  // freed while its lock is held
    auto next = TWYVEngineSessionManager::Create<TTestSession>(*Engine, false);
    // The test has a point only if the handle is used again: a lock left behind by the first
    // session would then show up on the second.
    ASSERT_EQ(next->Handle(), handle);
    EXPECT_FALSE(Engine->SessionManagerLocked(next.get()));
    TWYVEngineSessionManager* found = nullptr;
    // One try without a wait has to do. A stale lock would make it raise, and a sleep would show
    // in Sleeps.
    EXPECT_TRUE(Engine->FindSessionManager(handle, found, true, 1, 0));
    EXPECT_EQ(found, next.get());
    EXPECT_TRUE(Engine->Sleeps.empty());
    next->Unlock();
  }
}

TEST_F(EngineManagerTest, FindWithoutLockAndUnknownHandles) {
  TTestSession* s = NewSession();
  // Starts out pointing at a session, so the check for null below proves that a failed search
  // clears the result.
  TWYVEngineSessionManager* found = s;
  EXPECT_FALSE(Engine->FindSessionManager(7, found, true, 3, 10));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(Engine->FindSessionManager(s->Handle(), found, false, 0, 0));
  EXPECT_EQ(found, s);
  EXPECT_FALSE(Engine->SessionManagerLocked(s));
}

TEST_F(EngineManagerTest, FindChecksTheIdentityOfTheSession) {
  TTestSession* s = NewSession();
  s->Open(u"Reachtest", u"Default", u"Auto-Created Default Session");
  s->ThreadIDAnswer = 42;
  const int32_t h = s->Handle();
  std::u16string upperID = s->UniqueID();
  // Raises the lower case letters of the ID to capitals: the distance in ASCII is 32, so a (97)
  // becomes A (65). Digits, dashes and braces stay.
  std::transform(upperID.begin(), upperID.end(), upperID.begin(),
                 [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; });
  struct Case {
    std::u16string uniqueID, processName, name;
    int32_t threadID;
    bool found;
  };
  // A unique ID decides alone when given: the first row matches in spite of thread 0, the third
  // fails though names and thread fit. Without it, process name, name and thread ID must all
  // agree, with letter case ignored in the names. When the process name is empty too, as in the
  // last row, neither the name nor the thread is looked at.
  const Case cases[] = {
      {s->UniqueID(), u"", u"", 0, true},
      {upperID, u"", u"", 0, true},
      {u"{00000000-0000-0000-0000-000000000000}", u"Reachtest", u"Default", 42, false},
      {u"", u"REACHTEST", u"default", 42, true},
      {u"", u"Reachtest", u"Default", 41, false},
      {u"", u"Reachtest", u"Other", 42, false},
      {u"", u"Other", u"Default", 42, false},
      {u"", u"", u"Unchecked", 7, true},  // no identity given
  };
  for (const Case& c : cases) {
    TWYVEngineSessionManager* found = nullptr;
    bool result = Engine->FindSessionManager(h, found, true, 3, 10, false, c.uniqueID, c.processName, c.name,
                                             c.threadID);
    EXPECT_EQ(result, c.found);
    EXPECT_EQ(found, c.found ? s : nullptr);
    // A mismatch gives the lock back at once; a match keeps it.
    EXPECT_EQ(Engine->SessionManagerLocked(s), c.found);
    // Without this the next row would meet a held lock, sleep and raise instead of testing the
    // identity.
    if (c.found) s->Unlock();
  }
  EXPECT_TRUE(Engine->Sleeps.empty());
}

TEST_F(EngineManagerTest, BusySessionRaises506AfterItsWaits) {
  TTestSession* s = NewSession(true);  // held by its creator
  TWYVEngineSessionManager* found = nullptr;
  std::u16string msg;
  EXPECT_EQ(ErrorCodeOf([&] { Engine->FindSessionManager(s->Handle(), found, true, 3, 10); }, &msg),
            WYV_ERR_LOCK_SESSION_MANAGER);
  EXPECT_EQ(msg, u"Cannot lock the session manager (ID: 1)");
  EXPECT_EQ(found, nullptr);
  // Three tries, a back-off sleep between them: the first the wait time, the
  // second a random part of it.
  ASSERT_EQ(Engine->Sleeps.size(), 2u);
  EXPECT_EQ(Engine->Sleeps[0], 10u);
  EXPECT_LT(Engine->Sleeps[1], 10u);
  EXPECT_EQ(s->CancelCount.load(), 0);
  // The holder is asked to cancel its progress on every busy try.
  Engine->Sleeps.clear();
  EXPECT_EQ(ErrorCodeOf([&] { Engine->FindSessionManager(s->Handle(), found, true, 3, 10, true); }), 506);
  EXPECT_EQ(s->CancelCount.load(), 3);
  // Freed by its holder meanwhile: the search ends with False.
  Engine->Sleeps.clear();
  // Deletes the session in the first sleep. The next try looks the handle up again and finds
  // nothing, so one sleep is recorded out of a possible 2999. A search that kept the pointer over
  // the sleep would touch freed memory. A second sleep would delete the session twice.
  Engine->DuringSleep = [&] { delete s; };
  EXPECT_FALSE(Engine->FindSessionManager(1, found, true, 3000, 10));
  EXPECT_EQ(Engine->Sleeps.size(), 1u);
}

TEST_F(EngineManagerTest, BusySessionTakenOnceReleased) {
  TTestSession* s = NewSession(true);
  Engine->DuringSleep = [&] {
    // The release falls in the fourth sleep, so tries one to four fail and the fifth takes the
    // lock.
    if (Engine->Sleeps.size() == 4) s->Unlock();
  };
  TWYVEngineSessionManager* found = nullptr;
  EXPECT_TRUE(Engine->FindSessionManager(s->Handle(), found, true, Engine->ServerSessionWaitCount,
                                         Engine->ServerSessionWaitTime));
  EXPECT_EQ(found, s);
  EXPECT_EQ(Engine->Sleeps.size(), 4u);
  s->Unlock();
}

TEST_F(EngineManagerTest, SearchSleepsWithoutTheRegistrySection) {
  TTestSession* s = NewSession(true);
  bool registered = false;
  Engine->DuringSleep = [&] {
    // Only the first sleep registers; the second just records the state of the section.
    if (Engine->Sleeps.size() == 1) registered = RegisterFromAnotherThread();
  };
  TWYVEngineSessionManager* found = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { Engine->FindSessionManager(s->Handle(), found, true, 3, 1); }), 506);
  EXPECT_TRUE(registered);
  ASSERT_EQ(Engine->SectionDuringSleep.size(), 2u);
  EXPECT_EQ(Engine->SectionDuringSleep[0], 0);
  EXPECT_EQ(Engine->SectionDuringSleep[1], 0);
}

TEST_F(EngineManagerTest, NextSkipsSessionsThatAreNotServerUserSessions) {
  NewSession();
  NewSession();
  int32_t handle = 0;
  TWYVEngineSessionManager* found = nullptr;
  // Begin takes the registry's section for the whole loop and End gives it back, so the two have
  // to be paired around the calls of NextSessionManager.
  Engine->BeginSessionManagerLoop();
  EXPECT_FALSE(Engine->NextSessionManager(handle, found, 0, true, 10, 1));
  Engine->EndSessionManagerLoop();
  EXPECT_EQ(found, nullptr);
}

TEST_F(EngineManagerTest, NextIteratesServerUserSessionsInHandleOrder) {
  NewSession(false, false);
  TTestSession* two = NewSession(false, true);
  NewSession(false, false);
  TTestSession* four = NewSession(false, true);
  // Without locking.
  std::vector<TWYVEngineSessionManager*> seen;
  // The position of the loop: each call goes on above this handle and stores the one it found, so
  // a new round has to start from 0 again.
  int32_t handle = 0;
  TWYVEngineSessionManager* found = nullptr;
  Engine->BeginSessionManagerLoop();
  while (Engine->NextSessionManager(handle, found, 0, false, TWYVEngineManager::NoWaitLimit, 0))
    seen.push_back(found);
  Engine->EndSessionManagerLoop();
  EXPECT_EQ(seen, (std::vector<TWYVEngineSessionManager*>{two, four}));
  EXPECT_FALSE(Engine->SessionManagerLocked(two));
  // Locking, with the caller's own session (4) answered without its lock.
  seen.clear();
  handle = 0;
  Engine->BeginSessionManagerLoop();
  while (Engine->NextSessionManager(handle, found, four->Handle(), true, 3, 1)) seen.push_back(found);
  Engine->EndSessionManagerLoop();
  EXPECT_EQ(seen, (std::vector<TWYVEngineSessionManager*>{two, four}));
  // The loop does not release what it locked; each session it returns under lock has to be
  // unlocked by the caller, except the caller's own.
  EXPECT_TRUE(Engine->SessionManagerLocked(two));
  EXPECT_FALSE(Engine->SessionManagerLocked(four));
  two->Unlock();
  // WaitCount 0 answers False at once.
  handle = 0;
  // Both server user sessions are free at this point, so the answer comes from the count of tries
  // alone. The call is made outside a loop and must leave the section unheld.
  EXPECT_FALSE(Engine->NextSessionManager(handle, found, 0, true, 0, 1));
  EXPECT_EQ(Engine->EngineSectionValueForTest(), 0);
}

TEST_F(EngineManagerTest, LoopLetsGoOfTheSectionWhileWaitingForABusySession) {
  TTestSession* busy = NewSession(true, true);  // a server user session held by another party
  bool registered = false;
  Engine->DuringSleep = [&] {
    if (Engine->Sleeps.size() == 1) registered = RegisterFromAnotherThread();
  };
  int32_t handle = 0;
  TWYVEngineSessionManager* found = nullptr;
  std::u16string msg;
  Engine->BeginSessionManagerLoop();
  // The error is caught between Begin and End on purpose: a raising search leaves the loop in
  // possession of the section, and only EndSessionManagerLoop gives it up.
  int32_t code = ErrorCodeOf([&] { Engine->NextSessionManager(handle, found, 0, true, 3, 1); }, &msg);
  // The loop holds the section again once the search is over.
  EXPECT_GT(Engine->EngineSectionValueForTest(), 0);
  Engine->EndSessionManagerLoop();
  EXPECT_EQ(code, 506);
  EXPECT_EQ(msg, u"Cannot lock the session manager (ID: 1)");
  EXPECT_TRUE(registered);
  for (int32_t value : Engine->SectionDuringSleep) EXPECT_EQ(value, 0);
  EXPECT_EQ(Engine->EngineSectionValueForTest(), 0);
  // Once given back, the loop takes it.
  busy->Unlock();
  Engine->DuringSleep = nullptr;
  handle = 0;
  Engine->BeginSessionManagerLoop();
  EXPECT_TRUE(Engine->NextSessionManager(handle, found, 0, true, 3, 1));
  Engine->EndSessionManagerLoop();
  EXPECT_EQ(found, busy);
  busy->Unlock();
}

TEST_F(EngineManagerTest, SessionsComeAndGoWhileOthersSearch) {
  // Owners register, hold, give back and free their sessions while searchers
  // lock whatever they find; an owner frees its session only under its lock,
  // so a searcher never touches a freed one.
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Created as a server user session so that the loop can find it too, not just the search
        // by handle.
        auto s = TWYVEngineSessionManager::Create<TTestSession>(*Engine, true, true);
        s->Unlock();
        // Unlock opens a window for the searchers; this call then waits without limit until none
        // of them holds the session. Freeing it under the lock keeps a searcher from getting it in
        // between.
        s->Lock(TWYVEngineManager::NoWaitLimit, 1);
        s.reset();
      }
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        // Three owners have at most one session each, so the lowest free handles stay within 1 to
        // 3. Handle 4 adds a search for one that is not there.
        for (int32_t h = 1; h <= 4; ++h) {
          TWYVEngineSessionManager* found = nullptr;
          try {
            if (Engine->FindSessionManager(h, found, true, 2, 0)) {
              ++taken;
              // An owner waits without limit for this lock, so forgetting to give it back would
              // leave the test hanging.
              found->Unlock();
            }
          } catch (const EWYVException&) {
          }
        }
        int32_t handle = 0;
        TWYVEngineSessionManager* found = nullptr;
        Engine->BeginSessionManagerLoop();
        try {
          while (Engine->NextSessionManager(handle, found, 0, true, 2, 0)) found->Unlock();
        } catch (const EWYVException&) {
        }
        // Stands after the try block so that it also runs when a busy session raised; otherwise
        // this thread would keep the section and the owners could not register.
        Engine->EndSessionManagerLoop();
      }
    });
  for (int t = 0; t < 3; ++t) threads[size_t(t)].join();
  // Set once the owners are done, so the searchers stay active during the whole coming and going.
  stop = true;
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(Engine->SessionManagerCount(), 0);
}

TEST_F(EngineManagerTest, FullRegistryRefusesTheNextSession) {
  std::atomic<int> freed{0};
  for (int32_t i = 0; i < TWYVEngineManager::MaxSessionManagers; ++i) NewSession(false, false, &freed);
  try {
    // Create throws, so no pointer comes back and the half-registered session has to be destroyed
    // on the way out; the counter checks that below.
    TWYVEngineSessionManager::Create<TTestSession>(*Engine, false, false, &freed);
    FAIL() << "registered beyond the registry's capacity";
  } catch (const EWYVGeneralException& e) {
    EXPECT_EQ(e.Message(), u"Handle objects container capacity (4098) exceeded");
  }
  EXPECT_EQ(freed.load(), 1);  // the refused session was freed by its creator
  EXPECT_EQ(Engine->SessionManagerCount(), 4098);
  Engine.reset();
  // The 4098 registered sessions and the refused one.
  EXPECT_EQ(freed.load(), 4099);
}

TEST_F(EngineManagerTest, SearchComparesTheNamesOfASessionHeldElsewhere) {
  // The holder renames its session while a search for it compares names and
  // asks it to cancel its progress.
  TTestSession* s = NewSession(true);
  std::atomic<bool> stop{false};
  std::atomic<int> renames{0};
  std::thread holder([&] {
    for (int i = 0; !stop.load(); ++i) {
      s->Open(u"Server", (i % 2) != 0 ? u"Odd" : u"Even", u"A session renamed by its holder");
      ++renames;
    }
  });
  // Two renames mean that both names, Even and then Odd, have been set at least once before the
  // searches begin.
  ASSERT_TRUE(wyvtest::WaitUntil([&] { return renames.load() > 1; }));
  // At least 300 searches, and on until one found the matching name (the
  // holder may be descheduled for a while), within two seconds.
  int busy = 0, searches = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (searches < 300 || (s->CancelCount.load() == 0 && std::chrono::steady_clock::now() < deadline)) {
    ++searches;
    TWYVEngineSessionManager* found = nullptr;
    try {
      // Two tries without a wait. The names differ from the stored ones only in letter case, so
      // they match while the session is called Odd. The thread ID 0 fits the default
      // ThreadIDAnswer.
      Engine->FindSessionManager(s->Handle(), found, true, 2, 0, true, {}, u"server", u"odd", 0);
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 506);
      ++busy;
    }
  }
  stop = true;
  holder.join();
  // A search raises the busy error whether or not the names matched at that moment; a match only
  // decides whether the holder is asked to cancel.
  EXPECT_EQ(busy, searches);
  EXPECT_GT(s->CancelCount.load(), 0);
}
