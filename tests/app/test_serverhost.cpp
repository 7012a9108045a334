// The desktop tool against our own server program, run as a child process
// on a temporary data folder: connection tests through the data module and
// the main window's test loop, stopping by SIGTERM, a second host on a port
// that is taken, a restart after kill -9, and a runaway script whose client
// went away.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/datamodulemain.h"
#include "app/mainwindow.h"
#include "app/testgrid.h"
#include "apptestsupport.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverror.h"
#include "serverhostsupport.h"
#include "tests/support/files.h"

namespace wyv::test {
namespace {

class ServerHostTest : public ::testing::Test {
 protected:
  // The host's arguments for a port (0: the system chooses) on the data folder.
  std::vector<std::string> HostArguments(int32_t Port, const std::string& Folder) const {
    return {"--port", std::to_string(Port), "--address", "127.0.0.1", "--data", Folder, "--database", "Notewell 5"};
  }
  std::string DataFolder() const { return Dir.Path() + "/data"; }

  // Runs Count connection tests through the data module; answers the
  // message of every failure (none when all passed).
  static std::vector<std::string> ConnectionTests(TdmMain& Module, int Count) {
    std::vector<std::string> failures;
    for (int i = 0; i < Count; ++i) {
      std::u16string message;
      if (Module.ConnectToServer(u"127.0.0.1", message)) {
        Module.DisconnectFromServer();
      } else {
        failures.push_back(ToUtf8(message));
      }
    }
    return failures;
  }

  testfiles::TempDirectory Dir;
};

TEST_F(ServerHostTest, TheToolPassesAgainstTheHostAndSigtermEndsItCleanly) {
  THostProcess host(HostArguments(0, DataFolder()));
  const int32_t port = host.WaitForPort();
  ASSERT_GT(port, 0) << host.Errors();

  TdmMain module;
  module.SetServerPort(port);
  EXPECT_EQ(ConnectionTests(module, 20), std::vector<std::string>{});

  EnsureApplication();
  TSettingsFolder settings;
  TFakeDialogs dialogs;
  TfrmMain window(module, dialogs);
  window.edtServerIP->setText(QStringLiteral("127.0.0.1"));
  window.edtTestCount->setValue(10);
  QTest::mouseClick(window.btnRunTests, Qt::LeftButton);
  const int rows = window.GridModel->rowCount();
  ASSERT_EQ(rows, 12);
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(window.GridModel->Row(i).StatusText, "Successfully connected to server at 127.0.0.1.");
  EXPECT_EQ(window.GridModel->Row(rows - 1).StatusText, "All tests were successful.");

  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(), 0);
  host.Join();
  // Every test's session came and went, and the log says so line by line.
  const std::string errors = host.Errors();
  EXPECT_NE(errors.find("login name=\"DBSession_"), std::string::npos) << errors;
  EXPECT_NE(errors.find("stopping (signal 15)"), std::string::npos) << errors;
}

TEST_F(ServerHostTest, ASecondHostOnATakenPortFailsWith505) {
  THostProcess first(HostArguments(0, DataFolder()));
  const int32_t port = first.WaitForPort();
  ASSERT_GT(port, 0) << first.Errors();

  THostProcess second(HostArguments(port, Dir.Path() + "/other"));
  EXPECT_EQ(second.WaitForExit(), 1);
  second.Join();
  EXPECT_NE(second.Errors().find("Wyvern Error #505 The Wyvern server cannot be started"), std::string::npos)
      << second.Errors();
  EXPECT_EQ(second.Output(), "");

  // The first one is untouched by it.
  TdmMain module;
  module.SetServerPort(port);
  EXPECT_EQ(ConnectionTests(module, 2), std::vector<std::string>{});
  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitForExit(), 0);
}

TEST_F(ServerHostTest, AHostKilledDuringTestsServesAgainAfterARestartOnItsFolder) {
  auto host = std::make_unique<THostProcess>(HostArguments(0, DataFolder()));
  const int32_t port = host->WaitForPort();
  ASSERT_GT(port, 0) << host->Errors();

  TdmMain module;
  module.SetServerPort(port);
  std::atomic<int> passed{0};
  std::thread killer([&] {
    while (passed.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host->Signal(SIGKILL);
  });
  int failed = 0;
  for (int i = 0; i < 2000 && failed == 0; ++i) {
    std::u16string message;
    if (module.ConnectToServer(u"127.0.0.1", message)) {
      module.DisconnectFromServer();
      passed.fetch_add(1);
    } else {
      ++failed;
    }
  }
  killer.join();
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(host->WaitForExit(), 128 + SIGKILL);
  host.reset();

  THostProcess restarted(HostArguments(port, DataFolder()));
  ASSERT_EQ(restarted.WaitForPort(), port) << restarted.Errors();
  EXPECT_EQ(ConnectionTests(module, 20), std::vector<std::string>{});
  // The database was there already.
  EXPECT_EQ(restarted.Errors().find("created database"), std::string::npos);
  restarted.Signal(SIGTERM);
  EXPECT_EQ(restarted.WaitForExit(), 0);
}

// The processor time the process has used so far (clock ticks).
long ProcessorTicks(int32_t Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::stol(field);
  return ticks;
}

TEST_F(ServerHostTest, ARunawayScriptStopsWhenItsClientGoesAndSigtermEndsTheHostWithinFiveSeconds) {
  THostProcess host(HostArguments(0, DataFolder()));
  const int32_t port = host.WaitForPort();
  ASSERT_GT(port, 0) << host.Errors();
  {
    std::unique_ptr<TWYVEngineManager> engine = TWYVEngineManager::Create();
    auto remote = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(*engine, false);
    remote->SetAddress(u"127.0.0.1");
    remote->SetPort(port);
    remote->SetConnectionTimeout(5);
    // The client gives up on the reply after half a second and goes.
    remote->SetTimeoutMs(500);
    remote->SetPing(false);
    remote->Open(u"client:1", u"Runaway", u"");
    remote->Login(u"Administrator", TWYVConfig::AdminPassword);
    TWYVDatabaseManager* db = remote->OpenDatabase(u"Notewell 5", ltShared);
    TWYVScriptManager* script = db->PrepareScript(
        u"SCRIPT (OUT i INTEGER)\nBEGIN\n  SET i = 0; WHILE 1 = 1 DO SET i = i + 1; END WHILE;\nEND");
    EXPECT_THROW(script->Execute(), EWYVException);
    try {
      remote->Close();
    } catch (const std::exception&) {
      // The connection is gone already.
    }
  }
  // The run stops at its next liveness check: the host goes quiet.
  bool quiet = false;
  for (int i = 0; i < 40 && !quiet; ++i) {
    const long before = ProcessorTicks(host.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    quiet = ProcessorTicks(host.Pid()) - before <= 2;
  }
  EXPECT_TRUE(quiet);
  const auto asked = std::chrono::steady_clock::now();
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  host.Join();
}

}  // namespace
}  // namespace wyv::test
