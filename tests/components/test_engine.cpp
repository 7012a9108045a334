/*
 * Checks the engine component and the single instance that all engine components share: its
 * default settings, the floors and refusals of its setters, the start and stop events, and the
 * sessions registered with it. Settings written through one component are read through another,
 * and they can be changed only while the engine is stopped. Opening a session starts the engine
 * and stopping the engine disconnects the sessions. Because the instance outlives each test, the
 * fixture stops it and restores the defaults afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "componenttestsupport.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"

namespace wyv {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  TWYVEngine* Engine = DefaultEngine();
  // Close comes first because a running engine refuses changed settings. Without the reset, a
  // value such as the port 4000 set further down would leak into the next test.
  void TearDown() override {
    Engine->Close();
    EngineInstance()->SetDefaults();
  }
};

// Holds only if nothing before it left a changed setting behind, which is what the fixture's
// TearDown takes care of.
TEST_F(EngineTest, DefaultsOfTheEngine) {
  EXPECT_FALSE(Engine->Active());
  EXPECT_EQ(Engine->EngineType(), etClient);
  EXPECT_TRUE(Engine->StoreActive());
  EXPECT_EQ(Engine->Signature(), u"qrn_hollowpin");
  EXPECT_EQ(Engine->EncryptionPassword(), u"quillmarrow");
  EXPECT_EQ(Engine->CharacterSet(), csUnicode);
  EXPECT_TRUE(Engine->StandardNullBehavior());
  EXPECT_EQ(Engine->ConfigName(), u"WYVConfig");
  EXPECT_EQ(Engine->ConfigExtension(), u".WYVCfg");
  EXPECT_EQ(Engine->LockExtension(), u".WYVLck");
  EXPECT_EQ(Engine->LogExtension(), u".WYVLog");
  EXPECT_EQ(Engine->MaxLogFileSize(), 1048576);
  EXPECT_EQ(Engine->LogCategories(), lcsAll);
  EXPECT_EQ(Engine->CatalogName(), u"WYVDatabase");
  EXPECT_EQ(Engine->CatalogExtension(), u".WYVCat");
  EXPECT_EQ(Engine->BackupExtension(), u".WYVBkp");
  EXPECT_EQ(Engine->UpdateExtension(), u".WYVUpd");
  EXPECT_EQ(Engine->TableExtension(), u".WYVTbl");
  EXPECT_EQ(Engine->TableIndexExtension(), u".WYVIdx");
  EXPECT_EQ(Engine->TableBlobExtension(), u".WYVBlb");
  EXPECT_EQ(Engine->TablePublishExtension(), u".WYVPbl");
  EXPECT_FALSE(Engine->TempTablesPath().empty());
  EXPECT_TRUE(Engine->ShowUserPasswords());
  EXPECT_TRUE(Engine->ShowDatabaseCatalogInfo());
  EXPECT_FALSE(Engine->CacheModules());
  EXPECT_EQ(Engine->ServerName(), u"WYVSrvr");
  EXPECT_EQ(Engine->ServerDescription(), u"Wyvern Server");
  EXPECT_EQ(Engine->ServerPort(), 12010);
  EXPECT_EQ(Engine->ServerThreadCacheSize(), 10);
  EXPECT_EQ(Engine->ServerSessionTimeout(), 180);
  EXPECT_EQ(Engine->ServerDeadSessionInterval(), 30);
  EXPECT_EQ(Engine->ServerDeadSessionExpiration(), 300);
  EXPECT_EQ(Engine->ServerMaxDeadSessions(), 64);
  // An assertion that stops the test, since the next line reads entry 0 and needs the list to have
  // one.
  ASSERT_EQ(Engine->ServerAuthorizedAddresses().Count(), 1);
  EXPECT_EQ(Engine->ServerAuthorizedAddresses().Strings(0), u"*");
  EXPECT_EQ(Engine->ServerBlockedAddresses().Count(), 0);
  EXPECT_TRUE(Engine->ServerRunJobs());
  EXPECT_EQ(Engine->EngineVersion(), u"2.26 Build 5");
}

// Values below a setting's floor are raised to it without an error, and others are stored as
// given: a log size of 1000 becomes 262144 while 300000 stays, and -4 dead sessions become 1.
TEST_F(EngineTest, NumericSettingsAreClampedToTheirFloors) {
  struct Case {
    const char* Name;
    // Setter and getter are held as member pointers, so one loop can drive every setting of this
    // signature.
    void (TWYVEngine::*Set)(int32_t);
    int32_t (TWYVEngine::*Get)() const;
    int32_t Value;
    int32_t Stored;
  };
  const Case cases[] = {
      {"MaxLogFileSize", &TWYVEngine::SetMaxLogFileSize, &TWYVEngine::MaxLogFileSize, 1000, 262144},
      {"MaxLogFileSize kept", &TWYVEngine::SetMaxLogFileSize, &TWYVEngine::MaxLogFileSize, 300000, 300000},
      {"ServerDeadSessionExpiration", &TWYVEngine::SetServerDeadSessionExpiration,
       &TWYVEngine::ServerDeadSessionExpiration, 5, 10},
      {"ServerThreadCacheSize", &TWYVEngine::SetServerThreadCacheSize, &TWYVEngine::ServerThreadCacheSize, 0, 1},
      {"ServerSessionTimeout", &TWYVEngine::SetServerSessionTimeout, &TWYVEngine::ServerSessionTimeout, 59, 60},
      {"ServerDeadSessionInterval", &TWYVEngine::SetServerDeadSessionInterval,
       &TWYVEngine::ServerDeadSessionInterval, 1, 30},
      {"ServerMaxDeadSessions", &TWYVEngine::SetServerMaxDeadSessions, &TWYVEngine::ServerMaxDeadSessions, -4, 1},
      {"ServerPort", &TWYVEngine::SetServerPort, &TWYVEngine::ServerPort, 1, 1},
  };
  TWYVEngine& engine = *Engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    (engine.*c.Set)(c.Value);
    EXPECT_EQ((engine.*c.Get)(), c.Stored);
  }
}

// A missing dot is added, so Cfg2 is stored as .Cfg2, and a dot already there is not doubled.
// Empty text keeps the previous extension instead of clearing it.
TEST_F(EngineTest, ExtensionsGainADotAndIgnoreEmptyText) {
  Engine->SetConfigExtension(u"Cfg2");
  EXPECT_EQ(Engine->ConfigExtension(), u".Cfg2");
  Engine->SetConfigExtension(u"");
  EXPECT_EQ(Engine->ConfigExtension(), u".Cfg2");
  Engine->SetTableExtension(u".Tbl");
  EXPECT_EQ(Engine->TableExtension(), u".Tbl");
}

// The engine type is the default etClient here. The setter raises nothing, yet the value still
// reads false.
TEST_F(EngineTest, ServerTraceIsDroppedByAClientEngine) {
  Engine->SetServerTrace(true);
  EXPECT_FALSE(Engine->ServerTrace());
}

// Starts the engine once and tries setters against it. The events are collected in one list, so
// their order over the whole start and stop is checked at the end.
TEST_F(EngineTest, SettingsChangeOnlyWhileStopped) {
  std::vector<std::string> events;
  Engine->SetBeforeStart([&](TComponent*) { events.push_back("BeforeStart"); });
  Engine->SetAfterStart([&](TComponent*) { events.push_back("AfterStart"); });
  Engine->SetBeforeStop([&](TComponent*) { events.push_back("BeforeStop"); });
  Engine->SetAfterStop([&](TComponent*) { events.push_back("AfterStop"); });
  Engine->SetSignature(u"sig_a");
  Engine->Open();
  ASSERT_TRUE(Engine->Active());
  // The values set on the component must have reached the settings of the running engine.
  EXPECT_EQ(Engine->Handle()->Settings().Signature(), u"sig_a");
  EXPECT_EQ(Engine->Handle()->Settings().CommsEncryptionPassword(), u"quillmarrow");
  // An unchanged value is always accepted; a changed one is refused.
  EXPECT_NO_THROW(Engine->SetSignature(u"sig_a"));
  // This is the default size, so it too counts as unchanged.
  EXPECT_NO_THROW(Engine->SetMaxLogFileSize(1048576));
  try {
    // Signatures are compared with case, unlike session names: SIG_A differs from sig_a and is
    // refused.
    Engine->SetSignature(u"SIG_A");
    FAIL() << "a change of case is a change of a signature";
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Cannot perform this operation when the engine has been started");
  }
  EXPECT_THROW(Engine->SetConfigPath(u"/elsewhere"), EDatabaseError);
  // StoreActive is accepted while the engine runs, in contrast to the settings on either side.
  EXPECT_NO_THROW(Engine->SetStoreActive(false));
  EXPECT_THROW(Engine->SetEngineType(etServer), EDatabaseError);
  Engine->Close();
  EXPECT_FALSE(Engine->Active());
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeStart", "AfterStart", "BeforeStop", "AfterStop"}));
  // With the engine stopped there are no server sessions to count, and the call raises instead of
  // answering 0.
  EXPECT_THROW(Engine->GetServerSessionCount(), EDatabaseError);
}

// The empty name stands for the default session, and names are found whatever their case. All the
// ways of reaching it must give the same object, which is also the first one registered.
TEST_F(EngineTest, DefaultSessionExistsFromTheStart) {
  TWYVSession* session = Engine->FindSession(u"");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session, DefaultSession());
  EXPECT_EQ(session->SessionName(), u"Default");
  EXPECT_EQ(session->SessionDescription(), u"Auto-Created Default Session");
  EXPECT_EQ(Engine->FindSession(u"DEFAULT"), session);
  EXPECT_EQ(Engine->GetSession(0), session);
  EXPECT_EQ(EngineInstance()->FirstSession(), session);
}

TEST_F(EngineTest, UnknownSessionNamesAreRefused) {
  EXPECT_EQ(Engine->FindSession(u"Nobody"), nullptr);
  try {
    // FindSession answers null for an unknown name, while this call raises; callers choose by
    // whether absence is an error.
    Engine->GetSessionByName(u"Nobody");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_EQ(E.Message(), u"Session name 'Nobody' is not valid");
  }
}

// With n as the first number, the second is n + 1. Once n is released, the next request gets n
// again and not n + 2.
TEST_F(EngineTest, SessionNumbersAreReused) {
  TWYVEngineInstance* instance = EngineInstance();
  const int32_t first = instance->AllocateSessionNumber();
  const int32_t second = instance->AllocateSessionNumber();
  EXPECT_EQ(second, first + 1);
  instance->ReleaseSessionNumber(first);
  EXPECT_EQ(instance->AllocateSessionNumber(), first);
  // Both numbers are given back because the instance is shared with later tests. Releasing -1,
  // which was not handed out here, must pass without raising.
  instance->ReleaseSessionNumber(first);
  instance->ReleaseSessionNumber(second);
  instance->ReleaseSessionNumber(-1);
}

// One session has no owner and the other has one; both must be disconnected by the engine's Close.
TEST_F(EngineTest, StoppingTheEngineDisconnectsEverySession) {
  // Declared before the sessions, so it is destroyed after them.
  comptest::TFakeLocalEngine local;
  TWYVSession a(nullptr);
  a.SetSessionName(u"A");
  TComponent owner(nullptr);
  auto* b = new TWYVSession(&owner);
  b->SetSessionName(u"B");
  a.Open();
  b->Open();
  // Nobody opened the engine here: opening a session started it.
  EXPECT_TRUE(Engine->Active());
  TStringList names;
  Engine->GetSessionNames(names);
  // Other sessions, such as the default one, may be listed too, so only presence is checked. The
  // lower-case b finds the session named B.
  EXPECT_GE(names.IndexOf(u"A"), 0);
  EXPECT_GE(names.IndexOf(u"b"), 0);
  Engine->Close();
  EXPECT_FALSE(a.Connected());
  EXPECT_FALSE(b->Connected());
}

TEST_F(EngineTest, OpenSessionMakesAndConnectsANamedSession) {
  comptest::TFakeLocalEngine local;
  TWYVSession* session = Engine->OpenSession(u"Made");
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->Connected());
  // The name matches without regard to case, so the existing session comes back and no second one
  // is made.
  EXPECT_EQ(Engine->OpenSession(u"MADE"), session);
  // Deleting the session also takes it off the engine's list, as the failed search below shows.
  delete session;
  EXPECT_EQ(Engine->FindSession(u"Made"), nullptr);
}

TEST_F(EngineTest, ASecondEngineComponentSharesTheInstance) {
  TComponent owner(nullptr);
  auto* second = new TWYVEngine(&owner);
  // Written through one component and read through the other, which shows that the value lives in
  // the shared instance.
  second->SetMaxLogFileSize(2000000);
  EXPECT_EQ(Engine->MaxLogFileSize(), 2000000);
  EXPECT_EQ(second->Handle(), Engine->Handle());
  delete second;  // the default engine still holds the instance
  EXPECT_EQ(Engine->MaxLogFileSize(), 2000000);
}

// Creating an engine under a designing owner, with only the default engine beside it, stops the
// running engine and resets its settings: the port goes from 4000 back to 12010.
TEST_F(EngineTest, AnEngineDesignedAsTheOnlyOtherOneStartsFromTheDefaults) {
  Engine->SetServerPort(4000);
  Engine->Open();
  TComponent designer(nullptr);
  // Must be set before the engine is created, because the new component takes its designing state
  // from the owner during construction.
  designer.SetDesigning(true);
  auto* designed = new TWYVEngine(&designer);
  EXPECT_TRUE(designed->Designing());
  EXPECT_FALSE(Engine->Active());
  EXPECT_EQ(Engine->ServerPort(), 12010);
}

// Between BeginLoading and EndLoading a request to become active is only remembered, so the engine
// does not start before the remaining properties are in. EndLoading then carries it out, visible
// through the default engine because both share the instance.
TEST_F(EngineTest, ActiveSetWhileLoadingIsAppliedWhenLoadingEnds) {
  TComponent owner(nullptr);
  auto* loaded = new TWYVEngine(&owner);
  loaded->BeginLoading();
  loaded->SetActive(true);
  EXPECT_FALSE(Engine->Active());
  loaded->EndLoading();
  EXPECT_TRUE(Engine->Active());
}

}  // namespace
}  // namespace wyv
