// Shared pieces of the server benchmarks: a temporary data folder whose
// configuration holds the database "Notewell 5", and the remote session the
// desktop tool's connection test uses. Header-only, for bench/ alone.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv::bench {

inline constexpr char16_t BenchDatabaseName[] = u"Notewell 5";
inline constexpr char16_t BenchAdminName[] = u"Administrator";

class TempDataFolder {
 public:
  TempDataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wyvbench.XXXXXX").string();
    FPath = mkdtemp(pattern.data());
  }
  ~TempDataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Creates the configuration in Folder with the database "Notewell 5".
inline void MakeBenchDatabase(const std::string& Folder) {
  auto engine = TWYVEngineManager::Create();
  engine->Settings().SetConfigPath(FromUtf8(Folder));
  auto session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*engine, false, false);
  session->Open(u"bench:1", u"Maker", u"");
  session->Login(BenchAdminName, TWYVConfig::AdminPassword);
  TWYVDatabaseContainer* database = session->BeginCreateDatabase(BenchDatabaseName);
  database->SetPath(BenchDatabaseName);
  session->EndCreateDatabase(database);
  session->Logout();
  session->Close();
}

// A remote session for the server at 127.0.0.1:Port, ping off.
inline std::unique_ptr<TWYVRemoteSessionManager> NewBenchRemote(TWYVEngineManager& ClientEngine, int32_t Port) {
  auto remote = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(ClientEngine, false);
  remote->SetAddress(u"127.0.0.1");
  remote->SetPort(Port);
  remote->SetConnectionTimeout(5);
  remote->SetTimeoutMs(20000);
  remote->SetPing(false);
  return remote;
}

}  // namespace wyv::bench
