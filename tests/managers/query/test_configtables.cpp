// The Configuration database's tables read with SELECT: the 26 tables
// registered in order with their always-load and non-catalog flags, each
// filled for the session's effective user (administrator-only tables,
// passwords only with ShowPasswords, a non-administrator's own rows), and
// the refresh rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/managers/backupsupport.h"
#include "tests/managers/querytestsupport.h"
#include "tests/support/localtx.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using ConfigLines = std::vector<std::string>;

class ConfigTablesTest : public querytest::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    testsession::AddUser(*Session, u"Dora", u"Door1", false);
    Owner = std::move(Session);
    Session = OpenAs(testsession::AdminName, testsession::AdminPassword);
    Db = dynamic_cast<TWYVLocalDatabaseManager*>(Session->ConfigDatabaseManager());
    ASSERT_NE(Db, nullptr);
  }
  void TearDown() override {
    QueryFixture::TearDown();
    Session.reset();
  }
  std::unique_ptr<testsession::TestSession> OpenAs(std::u16string_view User, std::u16string_view Password) {
    auto session = testsession::MakeSession(*Engine);
    session->RealDatabaseManagers = true;
    session->RealConfigTables = true;
    session->Open(testsession::ProcessName, u"C", u"");
    session->Login(User, Password);
    return session;
  }
  // Reads as Dora (no administrator) and comes back.
  template <typename Body>
  void AsDora(Body&& Run) {
    auto dora = OpenAs(u"Dora", u"Door1");
    auto* doraDb = dynamic_cast<TWYVLocalDatabaseManager*>(dora->ConfigDatabaseManager());
    ASSERT_NE(doraDb, nullptr);
    std::swap(Session, dora);
    std::swap(Db, doraDb);
    Run();
    Cursors.clear();
    Queries.clear();
    std::swap(Session, dora);
    std::swap(Db, doraDb);
  }
  ConfigLines Select(std::u16string_view Text) {
    SCOPED_TRACE(U8(Text));
    TWYVLocalCursor* cursor = Execute(Query(Text));
    if (cursor == nullptr) return {"no cursor"};
    ConfigLines rows = Rows(*cursor);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::unique_ptr<testsession::TestSession> Owner;
};

TEST_F(ConfigTablesTest, TheTwentySixTablesAreRegisteredInOrderWithTheirFlags) {
  struct Expected {
    const char* Name;
    bool AlwaysLoad;
    bool NonCatalog;
  };
  const Expected expected[] = {
      {"DataTypes", false, false},          {"Collations", false, false},
      {"Modules", false, false},            {"TextFilters", false, false},
      {"WordGenerators", false, false},     {"Migrators", false, false},
      {"MigratorParams", false, false},     {"MigratorTables", false, false},
      {"MigratorViews", false, false},      {"MigratorFunctions", false, false},
      {"MigratorProcedures", false, false}, {"LogEvents", false, false},
      {"Backups", true, true},              {"ServerSessions", true, true},
      {"ServerSessionLocks", true, true},   {"ServerSessionStatistics", true, true},
      {"Updates", true, true},              {"Users", false, false},
      {"Roles", false, false},              {"UserRoles", false, false},
      {"Databases", false, false},          {"DatabasePrivileges", false, false},
      {"Jobs", true, false},                {"Stores", false, false},
      {"Files", true, true},                {"StorePrivileges", false, false}};
  const std::vector<TWYVBaseTable*>& tables = Session->ConfigTables();
  ASSERT_EQ(tables.size(), 26u);
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(U8(tables[i]->GetName()), expected[i].Name);
    EXPECT_EQ(tables[i]->AlwaysLoadTable(), expected[i].AlwaysLoad);
    EXPECT_EQ(tables[i]->NonCatalogTableLoad(), expected[i].NonCatalog);
    EXPECT_TRUE(tables[i]->SystemObject());
    EXPECT_TRUE(tables[i]->ReadOnly());
    EXPECT_FALSE(tables[i]->Temporary());
  }
}

// The fixture configuration read by the administrator: every user with
// its password, the roles and their grants, the one user database with
// its path and full definition (Configuration and the cursor cache left
// out), no store but the temporary-files one (itself left out of Stores),
// the built-in word generator and data types.
TEST_F(ConfigTablesTest, AnAdministratorReadsEveryRow) {
  EXPECT_EQ(Select(u"SELECT Name, Password, PasswordLastChanged IS NULL, Description, Attributes FROM Users"),
            (ConfigLines{"Administrator|STBWhistle|FALSE|Administrator User|null", "Dora|Door1|FALSE|null|null",
                         "System|null|TRUE|System User|null"}));
  EXPECT_EQ(Select(u"SELECT * FROM Roles"),
            (ConfigLines{"Administrators|Administrators Role|null|CREATE ROLE \"Administrators\"\r\n"
                         "DESCRIPTION 'Administrators Role'|DROP ROLE \"Administrators\"",
                         "Public|Public Role|null|CREATE ROLE \"Public\"\r\nDESCRIPTION 'Public Role'|DROP ROLE \"Public\""}));
  EXPECT_EQ(Select(u"SELECT * FROM UserRoles"),
            (ConfigLines{"Administrators|Administrator|System|GRANT \"Administrators\" TO \"Administrator\"|"
                         "REVOKE \"Administrators\" FROM \"Administrator\"",
                         "Public|Dora|System|GRANT \"Public\" TO \"Dora\"|REVOKE \"Public\" FROM \"Dora\""}));
  EXPECT_EQ(Select(u"SELECT * FROM Databases"),
            (ConfigLines{"Shop|null|null|Shop|FALSE|FALSE|UNI|Unicode|2.05|CREATE DATABASE \"Shop\"\r\nPATH 'Shop'\r\n"
                         "UNENCRYPTED CATALOG|DROP DATABASE \"Shop\""}));
  EXPECT_EQ(Select(u"SELECT Name, Privilege, GrantedTo, GrantedBy FROM DatabasePrivileges WHERE GrantedTo = 'Public'"),
            (ConfigLines{"Shop|Select|Public|System"}));
  EXPECT_EQ(Select(u"SELECT * FROM Stores"), ConfigLines{});
  EXPECT_EQ(Select(u"SELECT Name, Privilege FROM StorePrivileges"),
            (ConfigLines{"__Temp_Files|Alter", "__Temp_Files|Create", "__Temp_Files|Drop", "__Temp_Files|Select"}));
  EXPECT_EQ(Select(u"SELECT Name, Description, ModuleName FROM WordGenerators"),
            (ConfigLines{"Default|Default Word Generator|null"}));
  EXPECT_EQ(Select(u"SELECT Name, BinarySize FROM DataTypes WHERE Name IN ('Boolean', 'Integer', 'BigInt', 'VarChar')"),
            (ConfigLines{"BigInt|8", "Boolean|1", "Integer|4", "VarChar|0"}));
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM DataTypes"), (ConfigLines{"34"}));
  EXPECT_EQ(Select(u"SELECT * FROM Collations WHERE Name IN ('ANSI', 'UNI', 'DEU', 'ENU', 'UNI_DEU')"),
            (ConfigLines{"DEU|German (Germany)", "ENU|English (United States)", "UNI|Unicode (Binary)"}));
  EXPECT_NE(Select(u"SELECT COUNT(*) FROM LogEvents"), (ConfigLines{"0"}));
  // A local engine has no server sessions, and no store or migrator is set.
  for (const char16_t* table : {u"ServerSessions", u"ServerSessionLocks", u"ServerSessionStatistics", u"Backups",
                                u"Updates", u"Files", u"MigratorParams", u"MigratorTables"})
    EXPECT_EQ(Select(u"SELECT COUNT(*) FROM " + std::u16string(table)), (ConfigLines{"0"})) << U8(table);
}

TEST_F(ConfigTablesTest, PasswordsAreNullUnlessShown) {
  Engine->Settings().SetShowPasswords(false);
  EXPECT_EQ(Select(u"SELECT Name, Password FROM Users"),
            (ConfigLines{"Administrator|null", "Dora|null", "System|null"}));
}

// Dora sees herself, her role and its grant, the database she may select
// without its path and with the restricted definition, and nothing in the
// administrator-only tables.
TEST_F(ConfigTablesTest, ANonAdministratorSeesHerOwnRowsOnly) {
  Run(u"CREATE JOB Nightly RUN AS Administrator FROM DATE '2020-01-01' TO DATE '2030-01-01' DAILY "
      u"BETWEEN TIME '01:00' AND TIME '02:00' BEGIN END");
  AsDora([&] {
    EXPECT_EQ(Select(u"SELECT Name, Password FROM Users"), (ConfigLines{"Dora|Door1"}));
    EXPECT_EQ(Select(u"SELECT Name FROM Roles"), (ConfigLines{"Public"}));
    EXPECT_EQ(Select(u"SELECT Name, GrantedTo FROM UserRoles"), (ConfigLines{"Public|Dora"}));
    EXPECT_EQ(Select(u"SELECT Name, Path, CreateSQL FROM Databases"),
              (ConfigLines{"Shop|null|CREATE DATABASE \"Shop\"\r\nPATH ''\r\nUNENCRYPTED CATALOG"}));
    EXPECT_EQ(Select(u"SELECT Name, Privilege, GrantedTo FROM DatabasePrivileges"),
              (ConfigLines{"Shop|Select|Public"}));
    for (const char16_t* table : {u"Jobs", u"LogEvents", u"ServerSessions"})
      EXPECT_EQ(Select(u"SELECT COUNT(*) FROM " + std::u16string(table)), (ConfigLines{"0"})) << U8(table);
  });
}

// The columns of a job follow its run type: a monthly job on a named day
// fills DayOfMonth and leaves DayNumber NULL, one on a day number the
// reverse; a daily job its days; an enabled job its next run.
TEST_F(ConfigTablesTest, JobColumnsFollowTheRunType) {
  Run(u"CREATE JOB Named RUN AS Administrator FROM DATE '2020-01-01' TO DATE '2030-01-01' MONTHLY ON FIRST Mon "
      u"OF Jan, Jul BETWEEN TIME '01:00' AND TIME '02:00' CATEGORY 'c' BEGIN END");
  Run(u"CREATE JOB Numbered RUN AS Administrator FROM DATE '2020-01-01' TO DATE '2030-01-01' MONTHLY ON DAY 15 "
      u"OF Feb BETWEEN TIME '01:00' AND TIME '02:00' BEGIN END");
  Run(u"CREATE JOB Nightly RUN AS System FROM DATE '2020-01-01' TO DATE '2030-01-01' DAILY ON Mon, Fri "
      u"BETWEEN TIME '03:00' AND TIME '04:00' BEGIN END");
  EXPECT_EQ(Select(u"SELECT Name, Category, UserName, StartDate, Type, \"Interval\", Days, DayNumber, DayOfMonth, Months, "
                   u"StartTime, LastRun, NextRun IS NULL, Enabled FROM Jobs"),
            (ConfigLines{"Named|c|Administrator|2020-01-01|Monthly|null|null|null|First Mon|Jan, Jul|01:00|null|FALSE|TRUE",
                         "Nightly|null|System|2020-01-01|Daily|null|Mon, Fri|null|null|null|03:00|null|FALSE|TRUE",
                         "Numbered|null|Administrator|2020-01-01|Monthly|null|null|15|null|Feb|01:00|null|FALSE|TRUE"}));
}

// An explicit refresh of an always-load table fills it again: Jobs after
// re-reading the configuration (which another session changed), Files
// without reading it; a table that does not always load is filled again
// once the configuration's change is seen.
TEST_F(ConfigTablesTest, RefreshReloadsTheAlwaysLoadTables) {
  std::unique_ptr<TWYVCursor> jobs(Db->OpenTable(u"", u"Jobs", /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
  std::unique_ptr<TWYVCursor> files(Db->OpenTable(u"", u"Files", /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
  std::unique_ptr<TWYVCursor> users(Db->OpenTable(u"", u"Users", /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
  EXPECT_EQ(Rows(*jobs).size(), 0u);
  EXPECT_EQ(Rows(*users).size(), 3u);
  // Another session adds a job and a user.
  std::swap(Session, Owner);
  Run(u"CREATE JOB Nightly RUN AS System FROM DATE '2020-01-01' TO DATE '2030-01-01' DAILY "
      u"BETWEEN TIME '03:00' AND TIME '04:00' BEGIN END");
  testsession::AddUser(*Session, u"Eve", u"Eve1", false);
  std::swap(Session, Owner);
  Session->Journal.clear();
  files->Refresh();
  EXPECT_EQ(Session->Journal, std::vector<std::u16string>{}) << "Files re-read the configuration";
  jobs->Refresh();
  EXPECT_EQ(Session->Journal, std::vector<std::u16string>{u"config tables changed"});
  EXPECT_EQ(Rows(*jobs).size(), 1u);
  users->Refresh();
  EXPECT_EQ(Rows(*users).size(), 4u);
}

// LogEvents shows another session's new events after an explicit refresh
// (the event log is read again).
TEST_F(ConfigTablesTest, ARefreshOfLogEventsShowsAnotherSessionsEvents) {
  std::unique_ptr<TWYVCursor> events(Db->OpenTable(u"", u"LogEvents", /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
  const size_t before = Rows(*events).size();
  Owner->LogEvent(lcWarning, 0, u"Disk nearly full", 0);
  events->Refresh();
  const std::vector<std::string> after = Rows(*events);
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_NE(after.back().find("Warning|"), std::string::npos) << after.back();
}

// With the backups, updates and files stores set, Backups and Updates list
// each backup or update file under its name without the extension (a file
// of another extension is neither), Files every file of its store; without
// a setting all three are empty.
TEST_F(ConfigTablesTest, BackupsUpdatesAndFilesListTheStoresTheSessionNames) {
  backuptest::AddStore(*Owner, u"Vault", u"Vault");
  TWYVLocalDatabaseManager* shop = localtx::OpenDb(*Owner, u"Shop");
  ASSERT_NE(shop, nullptr);
  ASSERT_EQ(backuptest::RunSql(*Owner, u"BACKUP DATABASE Shop AS b1 TO STORE Vault DESCRIPTION 'Nightly' COMPRESSION 0", shop),
            "ok");
  ASSERT_EQ(backuptest::RunSql(*Owner, u"CREATE TABLE Items (Id INTEGER)", shop), "ok");
  ASSERT_EQ(backuptest::RunSql(*Owner, u"PUBLISH DATABASE Shop TABLES Items", shop), "ok");
  {
    std::unique_ptr<TWYVCursor> items(shop->OpenTable(u"", u"Items", /*OpenReadOnly=*/false, /*OpenExclusive=*/false));
    std::unique_ptr<TWYVCursorRow> row = items->CreateRow(/*CreateComputedColumns=*/false);
    items->InitializeRow(*row);
    row->Values().Items(items->Columns().FindByName(u"Id", true)->Position())->AsInteger(1);
    items->Insert(*row);
  }
  ASSERT_EQ(backuptest::RunSql(*Owner, u"SAVE UPDATES FOR DATABASE Shop AS u1 TO STORE Vault DESCRIPTION 'Daily' "
                                       u"COMPRESSION 0",
                               shop),
            "ok");
  std::ofstream(Dir.File("config/Vault/notes.txt")) << "four";
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM Backups"), (ConfigLines{"0"}));
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM Files"), (ConfigLines{"0"}));
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM Updates"), (ConfigLines{"0"}));
  Session->ConfigManager()->BeginRead();
  Session->SetBackupsStoreSetting(u"Vault");
  Session->SetFilesStoreSetting(u"Vault");
  Session->SetUpdatesStoreSetting(u"Vault");
  Session->ConfigManager()->EndRead();
  EXPECT_EQ(Select(u"SELECT Name, Description, DatabaseName, CreatedBy, CompressionLevel, IncludesCatalog, NumTables, "
                   u"Tables FROM Backups"),
            (ConfigLines{"b1|Nightly|Shop|Administrator|0|FALSE|0|null"}));
  // An update file lists each table it holds with its records' size.
  EXPECT_EQ(Select(u"SELECT Name, Description, DatabaseName, DatabasePath, CreatedBy, CompressionLevel, Size, "
                   u"NumTables, Tables FROM Updates"),
            (ConfigLines{"u1|Daily|Shop|Shop|Administrator|0|259|1|Items\t125"}));
  EXPECT_EQ(Select(u"SELECT Name FROM Files"), (ConfigLines{"b1.WYVBkp", "notes.txt", "u1.WYVUpd"}));
  EXPECT_EQ(Select(u"SELECT Size FROM Files WHERE Name = 'notes.txt'"), (ConfigLines{"4"}));
}

// A module is loaded for its row: its type and character set come from the
// library; a module whose library is missing is listed all the same with
// what could be filled.
TEST_F(ConfigTablesTest, ModulesAreAskedForTheirTypeAndAMissingOneIsStillListed) {
  TWYVConfig& config = *Session->Config();
  int32_t slot = 1;
  for (const auto& [name, path] : {std::pair<std::u16string, std::u16string>{u"Callbacks",
                                                                            FromUtf8(std::string(WYV_SESSION_MODULE_DIR) +
                                                                                     "wyvtm_callback_1.so")},
                                   {u"Gone", u"/nonexistent/gone.so"}}) {
    auto module = std::make_unique<TWYVModule>(&config);
    module->SetName(name);
    module->SetPath(path);
    module->SetLockSlot(slot++);
    config.Modules()->Add(std::move(module));
  }
  auto filter = std::make_unique<TWYVTextFilter>(&config);
  filter->SetName(u"Html");
  filter->SetDescription(u"Strips tags");
  filter->SetFilterType(u"html");
  filter->SetModule(static_cast<TWYVModule*>(config.Modules()->FindByName(u"Gone", true)));
  config.TextFilters()->Add(std::move(filter));
  EXPECT_EQ(Select(u"SELECT Name, FilePath LIKE '%.so', Type, CharacterSet FROM Modules"),
            (ConfigLines{"Callbacks|TRUE|External Routines|Unicode", "Gone|TRUE|null|null"}));
  EXPECT_EQ(Select(u"SELECT * FROM TextFilters"), (ConfigLines{"Html|Strips tags|html|Gone|CREATE TEXT FILTER \"Html\"\r\nTYPE 'html'\r\nMODULE \"Gone\"\r\n"
                         "DESCRIPTION 'Strips tags'|DROP TEXT FILTER \"Html\""}));
}

// A fill that fails half-way reaches the reader unchanged and leaves the
// table unloaded with the reader still current; the next read fills it.
TEST_F(ConfigTablesTest, AFailedFillLeavesTheTableUnloadedAndTheNextReadFillsIt) {
  TWYVBaseTable& databases = *Session->ConfigTables()[20];
  TWYVUser* reader = Session->CurrentUser();
  Session->FailInformationCollationName = true;
  try {
    Select(u"SELECT Name FROM Databases");
    ADD_FAILURE() << "the fill did not fail";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 202);
  }
  Cursors.clear();
  Queries.clear();
  EXPECT_FALSE(databases.TableLoaded());
  EXPECT_EQ(Session->CurrentUser(), reader);
  Session->FailInformationCollationName = false;
  EXPECT_EQ(Select(u"SELECT Name FROM Databases"), (ConfigLines{"Shop"}));
  EXPECT_TRUE(databases.TableLoaded());
}

#ifdef WYV_MIGRATOR_MODULE
// With a migrator set, the name tables list what its module reports and
// MigratorParams its one parameter (position counted from 0); with none
// they are empty.
TEST_F(ConfigTablesTest, MigratorTablesListWhatTheSessionsMigratorReports) {
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM MigratorTables"), (ConfigLines{"0"}));
  TWYVConfig& config = *Session->Config();
  auto module = std::make_unique<TWYVModule>(&config);
  module->SetName(u"Source");
  module->SetPath(FromUtf8(WYV_MIGRATOR_MODULE));
  module->SetLockSlot(1);
  TWYVModule* added = config.Modules()->Add(std::move(module));
  auto migrator = std::make_unique<TWYVMigrator>(&config);
  migrator->SetName(u"FromSource");
  migrator->SetModule(added);
  config.Migrators()->Add(std::move(migrator));
  Session->ConfigManager()->BeginRead();
  Session->SetMigratorSetting(u"FromSource");
  Session->ConfigManager()->EndRead();
  EXPECT_EQ(Select(u"SELECT * FROM Migrators"), (ConfigLines{"FromSource|null|Source|CREATE MIGRATOR \"FromSource\"\r\nMODULE \"Source\"|"
                         "DROP MIGRATOR \"FromSource\""}));
  EXPECT_EQ(Select(u"SELECT * FROM MigratorTables"), (ConfigLines{"Customers", "Empty", "Order Items"}));
  EXPECT_EQ(Select(u"SELECT * FROM MigratorViews"), ConfigLines{});
  EXPECT_EQ(Select(u"SELECT * FROM MigratorFunctions"), (ConfigLines{"Twice"}));
  EXPECT_EQ(Select(u"SELECT * FROM MigratorProcedures"), (ConfigLines{"Clean", "Load"}));
  EXPECT_EQ(Select(u"SELECT * FROM MigratorParams"), (ConfigLines{"Folder|In|VarChar|UNI|100|null|null|null|0"}));
}
#endif

// Closing the session drops its own Configuration database with the
// tables, without an error.
TEST_F(ConfigTablesTest, ClosingTheSessionDropsTheTables) {
  EXPECT_EQ(Select(u"SELECT COUNT(*) FROM Users"), (ConfigLines{"3"}));
  Cursors.clear();
  Queries.clear();
  Session->Journal.clear();
  EXPECT_NO_THROW(Session->Close());
  EXPECT_NE(std::find(Session->Journal.begin(), Session->Journal.end(), u"drop config tables"), Session->Journal.end());
  EXPECT_TRUE(Session->ConfigTables().empty());
}

}  // namespace
}  // namespace wyv
