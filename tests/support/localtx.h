// Helpers of the local database manager's table and transaction tests: a
// database entry, a table made through the catalog and its manager's
// CreateFiles (Id and Ref integer columns), a row inserted through the
// table manager's row change, the Ids a table holds, and a file hook that
// fails one write.
// Shared by the managers tests and the benchmarks (tests/support/: the
// helpers more than one test folder uses).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "platform/wyvfiles.h"
#include "tests/support/faults.h"
#include "tests/support/sessions.h"
#include "tests/support/tablemgrrows.h"

namespace wyv::localtx {

using testsession::TestSession;

// InMemory: the database's tables are kept in memory.
inline TWYVDatabaseContainer* AddDatabase(TWYVLocalSessionManager& Session, std::u16string_view Name,
                                          std::u16string_view Path, bool InMemory = false) {
  TWYVConfig& config = *Session.Config();
  Session.ConfigManager()->BeginUpdate();
  auto database = std::make_unique<TWYVDatabaseContainer>(&config);
  database->SetName(Name);
  database->SetPath(Path);
  if (InMemory) database->SetInMemory(true);
  database->GrantDefaultPrivileges();
  TWYVDatabaseContainer* added = config.Databases()->Add(std::move(database));
  Session.ConfigManager()->EndUpdate();
  return added;
}

// An open, logged-in session of the engine (real database managers).
inline std::unique_ptr<TestSession> NewSession(TWYVEngineManager& Engine, std::u16string_view Name) {
  auto session = testsession::MakeSession(Engine);
  session->RealDatabaseManagers = true;
  session->Open(testsession::ProcessName, Name, u"");
  session->Login(testsession::AdminName, testsession::AdminPassword);
  return session;
}

inline TWYVLocalDatabaseManager* OpenDb(TestSession& S, std::u16string_view Name) {
  return dynamic_cast<TWYVLocalDatabaseManager*>(S.OpenDatabase(Name, ltShared));
}

inline TWYVColumn* AddColumn(TWYVBaseTable& Table, std::u16string_view Name) {
  auto column = std::make_unique<TWYVColumn>(Table.ConfigRoot(), Table.Catalog());
  column->SetName(Name);
  column->SetDataType(tcInteger);
  return Table.Columns()->Add(std::move(column));
}

// "Name" (system columns and key, Id, Ref) in the catalog file, its files
// created and closed.
inline TWYVBaseTable* AddTable(TWYVLocalDatabaseManager& Db, std::u16string_view Name) {
  TWYVCatalog& catalog = *Db.Catalog();
  Db.CatalogManager()->BeginUpdate();
  auto table = std::make_unique<TWYVBaseTable>(catalog.Config(), &catalog);
  table->SetName(Name);
  table->SetInternalName(Name);
  table->SetParent(catalog.DefaultSchema()->Tables());
  table->CreateSystemColumns();
  table->CreateSystemConstraint(false);
  table->SetLockSlot(catalog.GetNewVirtualTableLockSlot());
  AddColumn(*table, u"Id");
  AddColumn(*table, u"Ref");
  table->Columns()->SetupColumnInformation();
  table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
  TWYVBaseTable* added = catalog.DefaultSchema()->Tables()->Add(std::move(table));
  Db.CatalogManager()->EndUpdate();
  static_cast<TWYVTableManager*>(Db.TableManagers().Get(added))->CreateFiles();
  return added;
}

inline TWYVBaseTable* TableOf(TWYVLocalDatabaseManager& Db, std::u16string_view Name) {
  return static_cast<TWYVBaseTable*>(Db.Catalog()->DefaultSchema()->Tables()->FindByName(Name, true));
}

inline TWYVTableManager& OpenShared(TWYVLocalDatabaseManager& Db, TWYVBaseTable* Table) {
  return *static_cast<TWYVTableManager*>(Db.TableManagers().Open(Table, ltShared));
}

using tablemgrrows::InsertRow;
using tablemgrrows::LiveIds;

using wyv::FailFirstWriteOf;
using wyv::FailWritesOf;

// The table Name of the default schema (null when the catalog has none).
inline TWYVBaseTable* FindTable(TWYVLocalDatabaseManager& D, std::u16string_view Name) {
  return static_cast<TWYVBaseTable*>(D.Catalog()->DefaultSchema()->Tables()->FindByName(Name, false));
}

// One process's engine, session and open database Name (a test forks one
// per process it plays).
struct ProcessDatabase {
  ProcessDatabase(const std::string& ConfigDir, std::u16string_view SessionName, std::u16string_view Name = u"Sales") {
    Engine = testsession::MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir));
    Session = NewSession(*Engine, SessionName);
    Db = OpenDb(*Session, Name);
  }
  TWYVTableManager& Table(std::u16string_view Name) { return OpenShared(*Db, TableOf(*Db, Name)); }
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
  TWYVLocalDatabaseManager* Db = nullptr;
};

}  // namespace wyv::localtx
