// The local engine as a user drives it, for the benchmarks that measure it
// against SQLite: an engine, a logged-in local session on a configuration
// folder, one database made by that session and opened shared, and SQL
// statements (CREATE TABLE ...) run by the session's evaluator on it.
// Header-only, for bench/ alone; the including benchmark links wyv_managers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"

namespace wyv::bench {

class LocalDatabase {
 public:
  // A session with its configuration in Dir/config and the database
  // "Bench" in Dir/data, opened.
  explicit LocalDatabase(const std::string& Dir) {
    std::filesystem::create_directories(Dir + "/config");
    Engine = TWYVEngineManager::Create();
    Session = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*Engine, /*CreateConfigInformation=*/true,
                                                                        /*AcquireLock=*/false);
    Session->Settings().SetConfigPath(FromUtf8(Dir + "/config"));
    Session->Open(u"bench:1", u"Bench", u"");
    Session->Login(u"Administrator", u"STBWhistle");
    TWYVDatabaseContainer* entry = Session->BeginCreateDatabase(u"Bench");
    entry->SetPath(FromUtf8(Dir + "/data"));
    Session->EndCreateDatabase(entry);
    Open();
  }
  ~LocalDatabase() {
    try {
      Close();
      Session->Close();
    } catch (...) {
    }
  }
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  void Open() { Db = dynamic_cast<TWYVLocalDatabaseManager*>(Session->OpenDatabase(u"Bench", ltShared)); }
  // Closes the database (its tables' caches go with it).
  void Close() {
    if (Db == nullptr) return;
    TWYVDatabaseManager* m = Db;
    Session->CloseDatabase(m);
    Db = nullptr;
  }

  // Runs one statement on the database through the session's evaluator.
  void Run(std::u16string_view Text) {
    TWYVCatalogStatement statement(nullptr);
    statement.SetCatalog(Db->Catalog());
    statement.SetExpression(Text);
    statement.Compile();
    TWYVLocalExprEvaluator& evaluator = *Session->Evaluator();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
    try {
      evaluator.ExecuteStatement(*statement.Tokens());
    } catch (...) {
      evaluator.Reset(statement.Tokens());
      evaluator.PopContext(std::move(previous));
      throw;
    }
    evaluator.Reset(statement.Tokens());
    evaluator.PopContext(std::move(previous));
  }

  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TWYVLocalSessionManager> Session;
  TWYVLocalDatabaseManager* Db = nullptr;
};

}  // namespace wyv::bench
