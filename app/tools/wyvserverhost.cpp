// wyvserverhost: runs the engine as a database server until it is asked to
// stop.
//
//   wyvserverhost [--port N] [--address A] --data FOLDER [--database NAME]... [--trace]
//
// The configuration lives in FOLDER (created when missing). Each database
// named with --database is made when the configuration does not hold it
// yet, in a folder of its own name under FOLDER. The server listens on
// --port (12010 by default; 0 lets the system choose) at --address (every
// local address when empty) and prints one line to standard output:
// "listening on <address>:<port>". Session events go to standard error one
// line each, and with --trace every request and reply too. SIGINT or SIGTERM
// stops the engine and ends the program with status 0; a failure to start
// prints the error and ends it with status 1 (2 for a bad command line).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvserverengineadapter.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "platform/wyvfiles.h"
#include "platform/wyvprocesscontrol.h"

namespace wyv {
namespace {

constexpr char SProgram[] = "wyvserverhost";

struct THostOptions {
  int32_t Port = 12010;
  std::string Address;
  std::string DataFolder;
  std::vector<std::string> Databases;
  bool Trace = false;
};

// Writes whole lines to standard error from any thread.
class TLineLog {
 public:
  // One fwrite of the finished line: a formatted print to the unbuffered
  // stream would put a buffer of several KiB on the caller's stack, and
  // these lines are written by the connection threads of idle sessions.
  void Line(std::string Text) {
    Text += '\n';
    TWYVLockGuard<TWYVMutex> guard(FLock);
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
  }

 private:
  // Keeps the lines of different threads apart (it guards the stream, not a field).
  TWYVMutex FLock;
};

TLineLog& Log() {
  static TLineLog log;
  return log;
}

[[noreturn]] void Usage(const std::string& Problem) {
  std::fprintf(stderr,
               "%s: %s\nusage: %s [--port N] [--address A] --data FOLDER [--database NAME]... [--trace]\n",
               SProgram, Problem.c_str(), SProgram);
  std::exit(2);
}

bool ParsePort(const char* Text, int32_t& Port) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(Text, &end, 10);
  if (errno != 0 || end == Text || *end != '\0' || value < 0 || value > 65535) return false;
  Port = int32_t(value);
  return true;
}

THostOptions ParseOptions(int argc, char** argv) {
  THostOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(std::string(option) + " needs a value");
      return argv[++i];
    };
    if (option == "--port") {
      if (!ParsePort(value(), options.Port)) Usage("the port must be a number from 0 to 65535");
    } else if (option == "--address") {
      options.Address = value();
    } else if (option == "--data") {
      options.DataFolder = value();
    } else if (option == "--database") {
      options.Databases.emplace_back(value());
      if (options.Databases.back().empty()) Usage("a database name cannot be empty");
    } else if (option == "--trace") {
      options.Trace = true;
    } else {
      Usage("unknown option " + std::string(option));
    }
  }
  if (options.DataFolder.empty()) Usage("--data is missing");
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(options.DataFolder, error);
  if (!error) options.DataFolder = absolute.lexically_normal().string();
  while (options.DataFolder.size() > 1 && options.DataFolder.back() == '/') options.DataFolder.pop_back();
  return options;
}

// Creates Folder and every missing folder above it. False when one cannot
// be made.
bool MakeFolders(const std::string& Folder) {
  for (size_t at = Folder.find('/', 1);; at = Folder.find('/', at + 1)) {
    const std::string part = Folder.substr(0, at);
    platform::FileInfo info;
    if (!platform::GetFileInfo(part, info)) {
      if (!platform::CreateDirectoryName(part) && !platform::GetFileInfo(part, info)) return false;
    }
    if (at == std::string::npos) return true;
  }
}

// Makes every database of the list that the configuration does not hold
// yet, each in the folder of its own name under the data folder, through
// an Administrator's session.
void EnsureDatabases(const THostOptions& Options) {
  if (Options.Databases.empty()) return;
  auto engine = TWYVEngineManager::Create();
  engine->Settings().SetConfigPath(FromUtf8(Options.DataFolder));
  auto session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*engine, /*CreateConfigInformation=*/false,
                                                                           /*AcquireLock=*/false);
  const std::u16string processName =
      TWYVEnvironment::GetComputerName() + u":" + IntegerToString(TWYVEnvironment::GetProcessID());
  session->Open(processName, u"ServerHostSetup", u"Server host set-up");
  session->Login(u"Administrator", TWYVConfig::AdminPassword);
  for (const std::string& name : Options.Databases) {
    const std::u16string databaseName = FromUtf8(name);
    bool exists = false;
    session->ConfigManager()->BeginRead();
    try {
      exists = session->Config()->Databases()->FindByName(databaseName, false) != nullptr;
    } catch (...) {
      session->ConfigManager()->EndRead();
      throw;
    }
    session->ConfigManager()->EndRead();
    if (exists) continue;
    TWYVDatabaseContainer* database = session->BeginCreateDatabase(databaseName);
    try {
      database->SetPath(databaseName);
      session->EndCreateDatabase(database);
    } catch (...) {
      session->CancelCreateDatabase(database);
      throw;
    }
    Log().Line(std::string("created database ") + name);
  }
  session->Logout();
  session->Close();
}

const char* EventName(TWYVServerSessionEventType EventType) {
  switch (EventType) {
    case TWYVServerSessionEventType::seOpen: return "open";
    case TWYVServerSessionEventType::seConnect: return "connect";
    case TWYVServerSessionEventType::seLogin: return "login";
    case TWYVServerSessionEventType::seLogout: return "logout";
    case TWYVServerSessionEventType::seDisconnect: return "disconnect";
    case TWYVServerSessionEventType::seClose: return "close";
  }
  return "event";
}

void LogSessionEvent(TWYVServerSessionEventType EventType, const TWYVServerSession& Session) {
  std::string line = "session " + std::to_string(Session.ID) + " " + EventName(EventType) + " name=\"" +
                     ToUtf8(Session.Name) + "\" process=\"" + ToUtf8(Session.ProcessName) + "\"";
  if (!Session.UserName.empty()) line += " user=\"" + ToUtf8(Session.UserName) + "\"";
  if (!Session.Address.empty()) line += " address=" + ToUtf8(Session.Address);
  Log().Line(line);
}

void LogTrace(const TWYVServerTrace& Trace) {
  std::string line = "trace " + std::string(Trace.ResultCode < 0 ? "request " : "reply ") +
                     std::to_string(Trace.FunctionCode) + " \"" + ToUtf8(Trace.FunctionName) + "\"";
  if (Trace.ResultCode >= 0) line += " result=" + std::to_string(Trace.ResultCode);
  line += " size=" + std::to_string(Trace.Size) + " elapsed=" + std::to_string(Trace.ElapsedTime) +
          "ms from " + ToUtf8(Trace.SessionAddress) + " \"" + ToUtf8(Trace.SessionProcessName) + "\"";
  if (!Trace.Info.empty()) line += " info=\"" + ToUtf8(Trace.Info) + "\"";
  Log().Line(line);
}

// The text of a failure as the user reads it.
std::string FailureText(const std::exception& E) { return ToUtf8(ExceptionMessage(E)); }

int Run(int argc, char** argv) {
  const THostOptions options = ParseOptions(argc, argv);
  // Before any thread starts, so that every thread inherits the mask and
  // only the wait below takes the requests.
  if (!platform::BlockTerminationRequests()) {
    std::fprintf(stderr, "%s: cannot block SIGINT and SIGTERM\n", SProgram);
    return 1;
  }
  platform::RaiseOpenFileLimit();
  // Every connection has a thread of its own: one allocator heap per core
  // is enough, and keeps the free fragments of thousands of idle sessions
  // together.
  platform::LimitAllocatorArenas(int32_t(std::max(1u, std::thread::hardware_concurrency())));
  try {
    if (!MakeFolders(options.DataFolder)) {
      std::fprintf(stderr, "%s: the data folder %s cannot be created\n", SProgram, options.DataFolder.c_str());
      return 1;
    }
    EnsureDatabases(options);

    RegisterServerEngine();
    TWYVEngine* engine = DefaultEngine();
    engine->SetEngineType(etServer);
    engine->SetConfigPath(FromUtf8(options.DataFolder));
    engine->SetServerAddress(FromUtf8(options.Address));
    engine->SetServerPort(options.Port);
    engine->SetServerTrace(options.Trace);
    engine->SetOnServerSessionEvent(
        [](TComponent*, TWYVServerSessionEventType EventType, const TWYVServerSession& Session, void*&) {
          LogSessionEvent(EventType, Session);
        });
    if (options.Trace) engine->SetOnServerTrace([](TComponent*, const TWYVServerTrace& Trace) { LogTrace(Trace); });
    engine->Open();
    const std::string address = options.Address.empty() ? "0.0.0.0" : options.Address;
    std::printf("listening on %s:%d\n", address.c_str(), int(engine->GetServerListeningPort()));
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", SProgram, FailureText(e).c_str());
    return 1;
  }

  const int32_t signal = platform::WaitForTerminationRequest();
  Log().Line("stopping (signal " + std::to_string(signal) + ")");
  try {
    DefaultEngine()->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", SProgram, FailureText(e).c_str());
    return 1;
  }
  UnloadComponentsModule();
  return 0;
}

}  // namespace
}  // namespace wyv

int main(int argc, char** argv) { return wyv::Run(argc, argv); }
