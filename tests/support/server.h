// Helpers of the server tests: a server engine manager on a temporary data
// folder whose clock can be set and whose back-off does not sleep, a
// connection double that records how often it was closed, the connect
// request's settings, the events the server reports, and reading the
// server's event log back.
// Shared by the server tests and, through serverwire.h, the components tests
// (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/comms/wyvserversocket.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/server/wyvserverconnection.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverlockmgr.h"
#include "engine/server/wyvserversystemsession.h"
#include "tests/support/sessions.h"
#include "tests/support/files.h"

namespace wyv::testserver {

using testsession::AdminName;
using testsession::AdminPassword;

// The client version and build the connection doubles announce (2.26, 5)
// and another client's (2.00, 3) for the fields that follow the client.
inline constexpr Currency ClientVersion = Currency::FromRaw(22600);
inline constexpr int32_t ClientBuild = 7;

// A server whose clock the test sets (0: the wall clock) and whose session
// searches retry without sleeping (they count the sleeps instead) unless
// RealSleeps is set.
class TestServerEngine : public TWYVServerEngineManager {
 public:
  std::atomic<int64_t> FakeNow{0};
  std::atomic<int32_t> Sleeps{0};
  std::atomic<bool> RealSleeps{false};

 protected:
  int64_t ReadClock() override {
    const int64_t now = FakeNow.load();
    return now != 0 ? now : TWYVServerEngineManager::ReadClock();
  }
  void BackoffSleep(uint32_t Milliseconds) override {
    Sleeps.fetch_add(1);
    if (RealSleeps.load()) TWYVServerEngineManager::BackoffSleep(Milliseconds);
  }
};

// A connection as a session sees it: the client's identity and a count of
// the times it was asked to close.
class FakeConnection : public TWYVServerConnection {
 public:
  explicit FakeConnection(std::u16string ProcessName = u"client:77", std::u16string Name = u"Main",
                          int32_t ThreadID = 1234, std::u16string Address = u"10.0.0.9") {
    ClientVersion = testserver::ClientVersion;
    ClientBuild = testserver::ClientBuild;
    ClientType = u"WYVMELDRAPO";
    ClientAddress = std::move(Address);
    ClientProcessName = std::move(ProcessName);
    ClientName = std::move(Name);
    ClientDescription = u"Test client";
    ClientThreadID = ThreadID;
    ClientEncrypted = true;
  }
  void CloseConnection() noexcept override { Closed.fetch_add(1); }
  std::atomic<int32_t> Closed{0};
};

// The settings that end a connect request, as a client of version 2.01 and
// later sends them (ProgressInterval 0: every progress check reports).
inline void WriteConnectSettings(TWYVMemoryStream& Stream, uint32_t ProgressInterval = 1500) {
  Stream.WriteBoolean(true);    // KeepTablesOpen
  Stream.WriteByte(1);          // RowLockProtocol optimistic
  Stream.WriteInteger(9);       // RowLockRetries
  Stream.WriteInteger(250);     // RowLockWait
  Stream.WriteBoolean(false);   // DetectRowChanges
  Stream.WriteBoolean(true);    // FlushWrites
  Stream.WriteLongWord(ProgressInterval);
  Stream.WriteInteger(2);       // ODBCVersion
  Stream.WriteByte(0);          // reserved
}

// One reported session event.
struct SessionEvent {
  TWYVServerSessionManagerEventType Type;
  int32_t Handle;
  bool operator==(const SessionEvent&) const = default;
};

// A server on a fresh data folder, listening on 127.0.0.1 at an ephemeral
// port once opened, recording the session events it reports.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = TWYVEngineManager::Create<TestServerEngine>();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    Engine->SetAddress(u"127.0.0.1");
    Engine->SetPort(0);
    Engine->OnSessionManagerEvent = [this](TWYVServerSessionManagerEventType Type, TWYVServerSessionManager* S) {
      std::lock_guard guard(EventsLock);
      Events.push_back({Type, S->Handle()});
    };
  }
  // Closed while TestServerEngine is whole: connection threads still
  // ending call its clock.
  void TearDown() override {
    if (Engine) {
      try {
        Engine->Close();
      } catch (...) {
      }
    }
    Engine.reset();
  }

  std::vector<SessionEvent> TakeEvents() {
    std::lock_guard guard(EventsLock);
    std::vector<SessionEvent> taken;
    taken.swap(Events);
    return taken;
  }

  // A user session made by a connect request from Connection; unlocked.
  TWYVServerUserSessionManager* Connect(FakeConnection& Connection) {
    TWYVMemoryStream request(0);
    WriteConnectSettings(request);
    request.SetPosition(0);
    TWYVServerUserSessionManager* session = Engine->ConnectServerSession(request, Connection);
    session->Unlock();
    return session;
  }

  // The same, logged in as Administrator.
  TWYVServerUserSessionManager* ConnectAndLogin(FakeConnection& Connection) {
    TWYVServerUserSessionManager* session = Connect(Connection);
    session->Lock(TWYVEngineManager::NoWaitLimit, 1);
    session->Login(AdminName, AdminPassword);
    session->Unlock();
    return session;
  }

  // Every event of the data folder's log, read through a session of its own.
  std::vector<TWYVLogEvent> LogEvents() {
    auto engine = testsession::MakeEngine();
    auto reader = testsession::MakeSession(*engine);
    reader->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    reader->Open(u"reader:1", u"Reader", u"");
    std::vector<TWYVLogEvent> events = testsession::EventsOf(*reader);
    reader->Close();
    return events;
  }

  // The events of the log with this function code.
  std::vector<TWYVLogEvent> LogEventsWithCode(int32_t FunctionCode) {
    std::vector<TWYVLogEvent> found;
    for (const TWYVLogEvent& e : LogEvents())
      if (e.FunctionCode == FunctionCode) found.push_back(e);
    return found;
  }

  // A job that runs at server start, added to the job session's configuration.
  void AddStartupJob(std::u16string_view Name, std::u16string_view Category) {
    TWYVServerSystemSessionManager& session = *Engine->JobSession();
    TWYVConfig& config = *session.Config();
    session.ConfigManager()->BeginUpdate();
    auto job = std::make_unique<TWYVJob>(&config);
    job->SetName(Name);
    job->SetRunCategory(Category);
    job->SetRunType(jrAtServerStart);
    job->SetStartDate(1);
    job->SetEndDate(30000000);
    job->SetLockSlot(config.GetNewJobLockSlot());
    config.Jobs()->Add(std::move(job));
    session.ConfigManager()->EndUpdate();
  }

  TWYVJob* JobNamed(std::u16string_view Name) {
    return static_cast<TWYVJob*>(Engine->JobSession()->Config()->Jobs()->FindByName(Name, true));
  }

  testfiles::TempDirectory Dir;
  std::unique_ptr<TestServerEngine> Engine;
  std::mutex EventsLock;
  std::vector<SessionEvent> Events;
};

}  // namespace wyv::testserver
