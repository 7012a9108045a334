// A logged-in local session of its own engine, in one character set, with
// one table made by SQL in the database "Shop" and a local cursor on it:
// the fixture of the fuzz targets that feed a real session's cursor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "tests/support/files.h"
#include "tests/support/sessions.h"

namespace wyv::fuzzsession {

// One SQL statement compiled in a catalog.
class TSessionStatement : public TWYVCatalogStatement {
 public:
  using TWYVCatalogStatement::TWYVCatalogStatement;
  // Clears while the object is still a TSessionStatement, before the base destructor starts.
  ~TSessionStatement() override { Clear(); }
};

// The constructor does all the setup, in an order where each step needs the one before: settings,
// session, login, database, table, cursor. A constructed harness therefore has a non-null Db and
// Cursor; a failed cast traps instead.
struct TSessionHarness {
  TSessionHarness(int32_t CharacterSet, std::u16string_view CreateTable, std::u16string_view TableName) {
    std::filesystem::create_directories(Dir.File("config"));
    Engine = testsession::MakeEngine();
    Engine->Settings().SetCharacterSet(CharacterSet);
    Engine->Settings().SetConfigPath(FromUtf8(Dir.File("config")));
    Session = testsession::MakeSession(*Engine);
    Session->RealDatabaseManagers = true;
    Session->Open(testsession::ProcessName, u"Fuzz", u"");
    Session->Login(testsession::AdminName, testsession::AdminPassword);
    // The new database is added between BeginUpdate and EndUpdate, and opened by name only after
    // the update has ended.
    Session->ConfigManager()->BeginUpdate();
    auto database = std::make_unique<TWYVDatabaseContainer>(Session->Config());
    database->SetName(u"Shop");
    database->SetPath(u"Shop");
    database->GrantDefaultPrivileges();
    Session->Config()->Databases()->Add(std::move(database));
    Session->ConfigManager()->EndUpdate();
    Db = dynamic_cast<TWYVLocalDatabaseManager*>(Session->OpenDatabase(u"Shop", ltShared));
    if (Db == nullptr) __builtin_trap();
    TSessionStatement sql(nullptr);
    // The catalog is set before Compile, so that the statement is compiled against the database
    // just opened.
    sql.SetCatalog(Db->Catalog());
    sql.SetExpression(CreateTable);
    sql.Compile();
    TWYVLocalExprEvaluator& evaluator = *Session->Evaluator();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    // The evaluator works in owner's context until PopContext, so owner must live that long; the
    // context it displaced is held here and handed back there.
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
    evaluator.ExecuteStatement(*sql.Tokens());
    // Resets the evaluator for these tokens while both sql, which holds them, and the pushed
    // context still exist.
    evaluator.Reset(sql.Tokens());
    evaluator.PopContext(std::move(previous));
    Cursor.reset(dynamic_cast<TWYVLocalCursor*>(Db->OpenTable(u"", TableName, false, false)));
    if (Cursor == nullptr) __builtin_trap();
  }
  // Releases the cursor while the session and the database manager are still alive.
  ~TSessionHarness() { Cursor.reset(); }
  // Declared first and so destroyed last: the directory outlasts the engine and session configured
  // to use it.
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<testsession::TestSession> Session;
  // Borrowed: the harness never deletes it.
  TWYVLocalDatabaseManager* Db = nullptr;
  std::unique_ptr<TWYVLocalCursor> Cursor;
  int32_t Runs = 0;
};

}  // namespace wyv::fuzzsession
