// scripts/server.sh, the local server that scripts/run.sh starts beside the
// tool, run as a child process against the server host program the tests
// build, on a temporary folder and a free port: start, connection tests
// through the data module, stop, a restart on the same data, a server it did
// not start left alone, "with" stopping the server when its command ends or
// is interrupted, and a host that fails or does not answer reported in
// bounded time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/datamodulemain.h"
#include "engine/foundation/text/wyvutf8.h"
#include "serverhostsupport.h"

namespace wyv::test {
namespace {

// A port on 127.0.0.1 that nothing listens on right now, below the range
// the system hands out for port 0 (other tests' servers and every client
// socket take theirs from that range, so a port picked there could be
// taken again before the script looks at it); 0 when none is found.
int32_t UnusedLoopbackPort() {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int32_t> ports(20000, 32000);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int32_t port = ports(pick);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

std::string FileText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True while the process runs (one that ended but was not reaped yet, as a
// server the script started and left to the system, does not count).
bool ProcessRuns(int32_t Pid) {
  const std::string stat = FileText("/proc/" + std::to_string(Pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

struct TScriptRun {
  int Status = -1;
  std::string Output;
  std::string Errors;
};

class ServerScriptTest : public ::testing::Test {
 protected:
  ~ServerScriptTest() override {
    // Whatever a failed expectation left running.
    Script({"stop"});
    const int32_t pid = ServerPid();
    if (pid > 0 && ProcessRuns(pid)) ::kill(pid, SIGKILL);
  }

  std::string Folder() const { return Dir.path().toStdString() + "/server"; }
  std::string LogPath() const { return Folder() + "/server.log"; }
  std::string Log() const { return FileText(LogPath()); }
  int32_t ServerPid() const { return std::atoi(FileText(Folder() + "/server.pid").c_str()); }

  TChildOptions ScriptOptions() const {
    TChildOptions options;
    options.Program = WYV_SERVER_SCRIPT;
    options.Environment = {"WYV_SERVER_HOST=" + Host, "WYV_SERVER_DIR=" + Folder(),
                           "WYV_SERVER_PORT=" + std::to_string(Port), "WYV_SERVER_WAIT=" + Wait};
    return options;
  }

  // Runs the script to its end.
  TScriptRun Script(const std::vector<std::string>& Arguments) {
    THostProcess script(Arguments, ScriptOptions());
    TScriptRun run;
    run.Status = script.WaitForExit();
    script.Join();
    run.Output = script.Output();
    run.Errors = script.Errors();
    return run;
  }

  // Runs Count connection tests through the data module; answers the
  // message of every failure (none when all passed).
  std::vector<std::string> ConnectionTests(int Count) const {
    TdmMain module;
    module.SetServerPort(Port);
    std::vector<std::string> failures;
    for (int i = 0; i < Count; ++i) {
      std::u16string message;
      if (module.ConnectToServer(u"127.0.0.1", message)) {
        module.DisconnectFromServer();
      } else {
        failures.push_back(ToUtf8(message));
      }
    }
    return failures;
  }

  QTemporaryDir Dir;
  int32_t Port = UnusedLoopbackPort();
  std::string Host = WYV_SERVER_HOST;
  std::string Wait = "60";
};

TEST_F(ServerScriptTest, StartsServesStopsAndStartsAgainOnTheSameData) {
  ASSERT_GT(Port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(Port);
  TScriptRun run = Script({"start"});
  ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("Started the server on " + address), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("its log: " + LogPath()), std::string::npos) << run.Output;
  const int32_t pid = ServerPid();
  EXPECT_TRUE(ProcessRuns(pid));
  EXPECT_NE(Log().find("created database Notewell 5\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("listening on " + address + "\n"), std::string::npos) << Log();
  EXPECT_EQ(ConnectionTests(10), std::vector<std::string>{});

  EXPECT_EQ(Script({"status"}).Status, 0);
  // A second start finds it listening and leaves it alone.
  run = Script({"start"});
  EXPECT_EQ(run.Status, 2) << run.Output << run.Errors;
  EXPECT_NE(run.Output.find("already listens on " + address), std::string::npos) << run.Output;
  EXPECT_EQ(ServerPid(), pid);
  EXPECT_TRUE(ProcessRuns(pid));

  run = Script({"stop"});
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Output, "Stopped the server (process " + std::to_string(pid) + ").\n");
  EXPECT_FALSE(ProcessRuns(pid));
  EXPECT_NE(Log().find("stopping (signal 15)"), std::string::npos) << Log();
  EXPECT_EQ(ConnectionTests(1).size(), 1u);
  EXPECT_EQ(Script({"status"}).Status, 1);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Folder() + "/server.pid")));

  // The same data folder serves again, without making the database anew.
  run = Script({"start"});
  ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(Log().find("created database"), std::string::npos) << Log();
  EXPECT_EQ(ConnectionTests(10), std::vector<std::string>{});
  EXPECT_EQ(Script({"stop"}).Status, 0);
  EXPECT_TRUE(QDir(QString::fromStdString(Folder() + "/data")).exists());
}

TEST_F(ServerScriptTest, AServerItDidNotStartIsUsedAndLeftRunning) {
  ASSERT_GT(Port, 0);
  THostProcess other({"--port", std::to_string(Port), "--address", "127.0.0.1", "--data",
                      Dir.path().toStdString() + "/other", "--database", "Notewell 5"});
  ASSERT_EQ(other.WaitForPort(), Port) << other.Errors();

  EXPECT_EQ(Script({"start"}).Status, 2);
  EXPECT_EQ(Script({"with", "/bin/sh", "-c", "exit 3"}).Status, 3);
  // Not even when a left-over process id file names it.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Folder())));
  std::ofstream(Folder() + "/server.pid") << other.Pid() << "\n";
  EXPECT_EQ(Script({"stop"}).Status, 0);
  EXPECT_EQ(ConnectionTests(3), std::vector<std::string>{});

  other.Signal(SIGTERM);
  EXPECT_EQ(other.WaitForExit(), 0);
}

TEST_F(ServerScriptTest, WithStopsTheServerWhenItsCommandEnds) {
  ASSERT_GT(Port, 0);
  const TScriptRun run = Script({"with", "/bin/sh", "-c", "echo the tool ran; exit 7"});
  EXPECT_EQ(run.Status, 7) << run.Errors;
  const size_t started = run.Output.find("Started the server");
  const size_t ran = run.Output.find("the tool ran\n");
  const size_t stopped = run.Output.find("Stopped the server");
  EXPECT_TRUE(started < ran && ran < stopped && stopped != std::string::npos) << run.Output;
  EXPECT_NE(Log().find("stopping (signal 15)"), std::string::npos) << Log();
  EXPECT_EQ(ConnectionTests(1).size(), 1u);
}

TEST_F(ServerScriptTest, CtrlCDuringTheCommandStopsTheServer) {
  ASSERT_GT(Port, 0);
  const std::string marker = Dir.path().toStdString() + "/tool-started";
  TChildOptions options = ScriptOptions();
  options.OwnProcessGroup = true;
  THostProcess script({"with", "/bin/sh", "-c", "echo >\"$0\"; exec sleep 60", marker}, options);
  for (int i = 0; i < 600 && !QFile::exists(QString::fromStdString(marker)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(QFile::exists(QString::fromStdString(marker))) << script.Output() << script.Errors();
  const int32_t pid = ServerPid();
  EXPECT_EQ(ConnectionTests(5), std::vector<std::string>{});

  // What the terminal does on Ctrl+C: SIGINT to the whole foreground group.
  script.SignalGroup(SIGINT);
  EXPECT_EQ(script.WaitForExit(), 130);
  script.Join();
  EXPECT_NE(script.Output().find("Stopped the server (process " + std::to_string(pid) + ")"), std::string::npos)
      << script.Output() << script.Errors();
  EXPECT_FALSE(ProcessRuns(pid));
  // The server was stopped in order, not hit by the Ctrl+C itself.
  EXPECT_NE(Log().find("stopping (signal 15)"), std::string::npos) << Log();
  EXPECT_EQ(ConnectionTests(1).size(), 1u);
}

TEST_F(ServerScriptTest, AServerThatCannotStartIsReportedAndTheCommandStillRuns) {
  ASSERT_GT(Port, 0);
  Host = Dir.path().toStdString() + "/no-such-host";
  const TScriptRun run = Script({"with", "/bin/sh", "-c", "echo the tool ran"});
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Output, "the tool ran\n");
  EXPECT_NE(run.Errors.find("The server could not be started (it ended); its log: " + LogPath()), std::string::npos)
      << run.Errors;
  // The error itself, from the log.
  EXPECT_NE(run.Errors.find("no-such-host"), std::string::npos) << run.Errors;
  EXPECT_NE(run.Errors.find("Going on without a local server."), std::string::npos) << run.Errors;
  EXPECT_EQ(Script({"status"}).Status, 1);
}

TEST_F(ServerScriptTest, AHostThatNeverListensIsKilledAfterTheWait) {
  ASSERT_GT(Port, 0);
  Host = Dir.path().toStdString() + "/silent-host";
  std::ofstream(Host) << "#!/bin/sh\nexec sleep 600\n";
  ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(Host), QFile::ReadOwner | QFile::ExeOwner));
  Wait = "1";
  const auto begin = std::chrono::steady_clock::now();
  const TScriptRun run = Script({"start"});
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  EXPECT_EQ(run.Status, 1);
  const std::string text = "did not report \"listening on\" within 1 s and was killed (process ";
  const size_t at = run.Errors.find(text);
  ASSERT_NE(at, std::string::npos) << run.Errors;
  const int32_t pid = std::atoi(run.Errors.c_str() + at + text.size());
  EXPECT_GT(pid, 0);
  EXPECT_FALSE(ProcessRuns(pid));
}

}  // namespace
}  // namespace wyv::test
