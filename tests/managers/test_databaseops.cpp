// The session's database operations whose work is the database manager's
// (backup, restore, compare, publish, unpublish, update files), the store
// and migrator settings, and the protocol on the remaining kinds (jobs,
// stores, word generators): checks, stages and answers, with a database
// manager that answers as scripted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvdbmaintenance.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;

// What the scripted manager does: answer true or false, or raise.
enum class Outcome { Done, Stopped, Fails };

// One object plays both roles: the database manager that OpsSession hands out and the maintenance
// interface with the operations under test. Each override only turns its arguments into a line of
// text and leaves the outcome to Answer, so no backup, table or file is touched.
class ScriptedManager : public FakeDatabaseManager, public TWYVDatabaseMaintenance {
 public:
  // The name is used twice, so the base gets it first as a plain argument and only then is it
  // moved into FName; bases are initialised before members, which makes this order certain.
  // Journal and Next are borrowed and must outlive the manager.
  ScriptedManager(std::u16string Name, std::vector<std::u16string>* Journal, Outcome* Next)
      : FakeDatabaseManager(Name, true, Journal), FName(std::move(Name)), FJournal(Journal), FNext(Next) {}
  bool Backup(std::u16string_view BackupName, std::u16string_view StoreName, const TWYVBackupOptions&) override {
    return Answer(u"backup " + std::u16string(BackupName) + u" in " + std::u16string(StoreName));
  }
  bool Restore(std::u16string_view BackupName, std::u16string_view, const TWYVRestoreOptions&) override {
    return Answer(u"restore " + std::u16string(BackupName));
  }
  // The other manager is ignored, so the journal shows which of the two databases was asked. The
  // string is built as one copy of the terminator: a semicolon gives "compare ;".
  bool Compare(TWYVDatabaseManager*, char16_t Terminator) override {
    return Answer(u"compare " + std::u16string(1, Terminator));
  }
  // Only the number of tables is recorded, so a list of Orders and Lines gives "publish 2".
  bool Publish(const TWYVTableNames& Tables, int32_t) override {
    return Answer(u"publish " + IntegerText(Tables.size()));
  }
  bool Unpublish(const TWYVTableNames&) override { return Answer(u"unpublish"); }
  bool SaveUpdates(std::u16string_view Name, std::u16string_view, const TWYVSaveUpdatesOptions&) override {
    return Answer(u"save " + std::u16string(Name));
  }
  bool LoadUpdates(std::u16string_view Name, std::u16string_view, const TWYVLoadUpdatesOptions&) override {
    return Answer(u"load " + std::u16string(Name));
  }

 private:
  static std::u16string IntegerText(size_t N) { return FromUtf8(std::to_string(N)); }
  // The call is written to the journal before the outcome is looked at, so a call that raises
  // leaves its line too. The outcome is read through the pointer at the time of the call, which
  // lets a test change the answer of a manager that already exists.
  bool Answer(std::u16string Call) {
    FJournal->push_back(FName + u": " + Call);
    if (*FNext == Outcome::Fails) throw EWYVException(1300, u"Error backing up the database (disk full)");
    return *FNext == Outcome::Done;
  }
  std::u16string FName;
  std::vector<std::u16string>* FJournal;
  Outcome* FNext;
};

class OpsSession : public TestSession {
 public:
  using TestSession::TestSession;
  // The session is closed here, while Next and ChangedTables still exist and virtual calls still
  // reach this class; in the base destructor neither would hold. An exception leaving a destructor
  // would end the program, so a failing close is swallowed.
  ~OpsSession() override {
    try {
      Close();
    } catch (...) {
    }
  }
  // Shared by address with every manager this session makes, so one assignment scripts them all.
  Outcome Next = Outcome::Done;
  // Keeps the order of the calls and any repeats, both of which the settings tests compare.
  std::vector<std::u16string> ChangedTables;

 protected:
  // Takes the place of the base's way of making managers. The pointers lead to the session's own
  // Journal and Next, so the calls of all its managers end up in one list, told apart by the
  // database name in front.
  std::unique_ptr<TWYVDatabaseManager> CreateDatabaseManager(TWYVDatabaseContainer* Database, bool) override {
    return std::make_unique<ScriptedManager>(Database->GetName(), &Journal, &Next);
  }
  // The view is copied into a string of its own, since the text behind it need not outlive the
  // call.
  void ConfigTableChanged(std::u16string_view TableName) override { ChangedTables.emplace_back(TableName); }
};

class DatabaseOpsTest : public ::testing::Test {
 protected:
  // The order matters: the configuration path is set before a session opens on it, and the login
  // comes before the databases are created. Each test therefore starts logged in as the
  // administrator with Sales and Stock in place.
  void SetUp() override {
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    Session = TWYVEngineSessionManager::Create<OpsSession>(*Engine, true);
    Session->Open(ProcessName, u"Main", u"");
    Session->Login(AdminName, AdminPassword);
    for (const char16_t* name : {u"Sales", u"Stock"}) {
      TWYVDatabaseContainer* database = Session->BeginCreateDatabase(name);
      database->SetPath(name);
      Session->EndCreateDatabase(database);
    }
  }
  // Members are destroyed in reverse order: first the session, then the engine it was made from,
  // and last the directory that holds its configuration files. Moving a declaration changes that
  // order.
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<OpsSession> Session;
};

// Runs one table of calls through the same checks: error code, answer, statuses, the manager's
// last call and the read locks.
TEST_F(DatabaseOpsTest, OperationsReportByTheManagersAnswerAndRefuseSystemDatabases) {
  struct Case {
    const char* Label;
    std::function<bool()> Call;
    Outcome Next;
    int32_t Code;          // 0: no error
    bool Answer;
    std::u16string LastStatus;  // empty: none reported
    std::u16string LastCall;    // empty: the manager was not asked
  };
  // The lambdas in the table capture these options by reference, so both must be declared before
  // it and live as long as it does.
  TWYVBackupOptions backup;
  TWYVSaveUpdatesOptions save;
  // The rows separate two kinds of refusal. A system database is refused after the operation has
  // reported its start, so a "did not complete" status is expected although no manager was asked.
  // A missing database fails earlier, with code 401 and no status.
  const Case cases[] = {
      {"backup done", [&] { return Session->BackupDatabase(u"Sales", u"b1", u"Vault", backup); }, Outcome::Done, 0,
       true, u"The database Sales was backed up successfully", u"Sales: backup b1 in Vault"},
      {"backup stopped", [&] { return Session->BackupDatabase(u"Sales", u"b2", u"Vault", backup); },
       Outcome::Stopped, 0, false, u"The back up of the database Sales did not complete", u"Sales: backup b2 in Vault"},
      {"backup raises", [&] { return Session->BackupDatabase(u"Sales", u"b3", u"Vault", backup); }, Outcome::Fails,
       1300, false, u"The back up of the database Sales did not complete", u"Sales: backup b3 in Vault"},
      {"backup of a system database", [&] { return Session->BackupDatabase(u"Configuration", u"b4", u"V", backup); },
       Outcome::Done, 200, false, u"The back up of the database Configuration did not complete", u""},
      {"missing database", [&] { return Session->SaveDatabaseUpdates(u"Nope", u"u1", u"V", save); }, Outcome::Done,
       401, false, u"", u""},
      {"compare", [&] { return Session->CompareDatabase(u"Sales", u"Stock", u';'); }, Outcome::Done, 0, true,
       u"The database Sales was compared successfully to the database Stock", u"Sales: compare ;"},
      {"compare to a system database", [&] { return Session->CompareDatabase(u"Sales", u"Configuration", u';'); },
       Outcome::Done, 200, false,
       u"The comparison of the database Sales to the database Configuration did not complete", u""},
      {"publish", [&] { return Session->PublishDatabase(u"Sales", {u"Orders", u"Lines"}, 0); }, Outcome::Done, 0,
       true, u"The database Sales was published successfully", u"Sales: publish 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Session->Next = c.Next;
    // Without this, a row that expects no call would find the line of the row before it.
    Session->Journal.clear();
    // The statuses pile up over the rows, so each row is judged by how many it adds.
    const size_t statuses = Session->Statuses.size();
    // Stays false when the call raises, because the assignment is then never reached. The row
    // "backup raises" thus expects code 1300 together with the answer false.
    bool answer = false;
    auto [code, message] = ErrorOf([&] { answer = c.Call(); });
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(answer, c.Answer);
    if (c.LastStatus.empty()) {
      EXPECT_EQ(Session->Statuses.size(), statuses);
    } else {
      // One status for the start and one for the result. The assertion stops the test here, as the
      // next line would otherwise compare a status left by an earlier row.
      ASSERT_EQ(Session->Statuses.size(), statuses + 2);
      EXPECT_EQ(Session->Statuses.back().first, c.LastStatus);
    }
    std::u16string last;
    // The journal also takes entries that are not maintenance calls. Those written by Answer have
    // a colon and a space after the database name, as in "Sales: backup b1 in Vault", and the last
    // of them is kept.
    for (const std::u16string& entry : Session->Journal)
      if (entry.find(u": ") != std::u16string::npos) last = entry;
    EXPECT_EQ(last, c.LastCall);
    // The read lock on the configuration must be given back on every way out, including a refusal
    // and an exception.
    EXPECT_EQ(Session->ConfigManager()->ReadLockCounter(), 0);
  }
  // The checks come first, with the statement's text.
  Session->Config()->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { Session->UnpublishDatabase(u"Sales", {}); }),
            std::make_pair(403, std::u16string(u"The configuration WYVConfig is read-only and this operation cannot "
                                               u"be performed (UNPUBLISH DATABASE Sales)")));
  // Made writable again so that the next refusal can come only from the missing login.
  Session->Config()->SetReadOnly(false);
  Session->Logout();
  EXPECT_EQ(ErrorOf([&] { Session->LoadDatabaseUpdates(u"Sales", u"u", u"V", {}); }),
            std::make_pair(500, std::u16string(u"A user must be logged in in order to perform this operation "
                                               u"(LOAD UPDATES FOR DATABASE Sales)")));
}

TEST_F(DatabaseOpsTest, StoreAndMigratorSettingsCheckTheNameAndMarkTheirTables) {
  TWYVStore* store = Session->BeginCreateStore(u"Vault");
  Session->EndCreateStore(store);
  // The store was created as Vault, so the name check ignores case, while the setting keeps the
  // text as it was given.
  Session->SetBackupsStoreSetting(u"vault");
  EXPECT_EQ(Session->BackupsStore(), u"vault");
  EXPECT_EQ(Session->Statuses.back().first, u"The backups store setting was set successfully");
  EXPECT_EQ(ErrorOf([&] { Session->SetUpdatesStoreSetting(u"Attic"); }).first, 401);
  // A store the user may not see answers as a missing one.
  EXPECT_EQ(ErrorOf([&] { Session->SetUpdatesStoreSetting(u"__Temp_Files"); }).first, 401);
  // Both refused calls left the setting as it was.
  EXPECT_EQ(Session->UpdatesStore(), u"");
  EXPECT_EQ(ErrorOf([&] { Session->SetMigratorSetting(u"Nope"); }).first, 401);
  // An empty name clears the setting and is accepted although no store has it.
  Session->SetBackupsStoreSetting(u"");
  EXPECT_EQ(Session->BackupsStore(), u"");
  Session->SetMigratorSetting(u"");
  // Backups appears twice, once for setting it and once for clearing it. The refused calls add
  // nothing, and the single accepted migrator call marks five tables.
  EXPECT_EQ(Session->ChangedTables,
            (std::vector<std::u16string>{u"Backups", u"Backups", u"MigratorParams", u"MigratorTables",
                                         u"MigratorViews", u"MigratorFunctions", u"MigratorProcedures"}));
  EXPECT_EQ(Session->Statuses.back().first, u"The migrator setting was set successfully");
}

TEST_F(DatabaseOpsTest, ResetJobClearsTheLastRunAndStoresIt) {
  TWYVJob* job = Session->BeginCreateJob(u"Nightly");
  // Any value other than 0 will do; it makes the 0 after the reset prove a change.
  job->SetLastRun(12345);
  Session->EndCreateJob(job);
  Session->ResetJob(u"nightly");
  // Looked up again by name, so the checks look at the job the configuration holds after the reset
  // and not at an older pointer.
  job = static_cast<TWYVJob*>(Session->Config()->Jobs()->FindByName(u"Nightly", true));
  EXPECT_EQ(job->LastRun(), 0);
  EXPECT_EQ(Session->Statuses.back().first, u"The job Nightly was reset successfully");
  EXPECT_FALSE(job->LockState().Contains(lsExclusiveLocked));
  EXPECT_EQ(ErrorOf([&] { Session->ResetJob(u"Weekly"); }).first, 401);
  Session->Logout();
  // The job still exists, so the missing login is the only reason left to refuse.
  EXPECT_EQ(ErrorOf([&] { Session->ResetJob(u"Nightly"); }),
            std::make_pair(500, std::u16string(u"A user must be logged in in order to perform this operation "
                                               u"(RESET JOB Nightly)")));
}

TEST_F(DatabaseOpsTest, FilesStoreSettingChecksTheNameAndMarksItsTable) {
  TWYVStore* store = Session->BeginCreateStore(u"Vault");
  Session->EndCreateStore(store);
  Session->SetFilesStoreSetting(u"Vault");
  EXPECT_EQ(Session->FilesStore(), u"Vault");
  EXPECT_EQ(Session->Statuses.back().first, u"The files store setting was set successfully");
  EXPECT_EQ(ErrorOf([&] { Session->SetFilesStoreSetting(u"Attic"); }).first, 401);
  // A refused name keeps the earlier value and does not clear it.
  EXPECT_EQ(Session->FilesStore(), u"Vault");
  EXPECT_EQ(Session->ChangedTables, (std::vector<std::u16string>{u"Files"}));
}

TEST_F(DatabaseOpsTest, JobsStoresAndWordGeneratorsFollowTheProtocol) {
  TWYVJob* job = Session->BeginCreateJob(u"Nightly");
  Session->EndCreateJob(job);
  TWYVStore* store = Session->BeginCreateStore(u"Vault");
  store->SetPath(u"/srv/vault");
  Session->EndCreateStore(store);
  TWYVWordGenerator* words = Session->BeginCreateWordGenerator(u"Words");
  Session->EndCreateWordGenerator(words);
  // Creation has to give each object a lock slot, because the locks taken further down need one.
  EXPECT_GT(job->LockSlot(), 0);
  EXPECT_GT(store->LockSlot(), 0);
  EXPECT_TRUE(store->CheckPrivilege(UserNamed(*Session, AdminName), 0));  // default grants
  // A store that another session holds cannot be altered or dropped.
  auto other = MakeSession(*Engine);
  other->Open(ProcessName, u"Other", u"");
  // This is the other session's own object for the same store, read from the shared configuration.
  // It can be found because that session opened after the store was created.
  auto* held = static_cast<TWYVStore*>(other->Config()->Stores()->FindByName(u"Vault", true));
  // A shared lock is enough to block the exclusive one that altering and dropping need, hence code
  // 300 twice below.
  ASSERT_TRUE(other->LockManager()->LockObject(held, ltShared, 0));
  EXPECT_EQ(ErrorOf([&] { Session->BeginAlterStore(u"Vault"); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { Session->DropStore(u"Vault", false); }).first, 300);
  // Must come before the rename and the drop of the store further down, which would be refused as
  // well.
  other->LockManager()->UnlockObject(held, ltShared);
  TWYVJob* altered = Session->BeginAlterJob(u"nightly");
  // The exclusive lock is held from BeginAlterJob until EndAlterJob, so each Begin needs its End.
  EXPECT_TRUE(altered->LockState().Contains(lsExclusiveLocked));
  altered->SetDescription(u"Every night");
  Session->EndAlterJob(altered);
  EXPECT_FALSE(altered->LockState().Contains(lsExclusiveLocked));
  Session->RenameJob(u"Nightly", u"Weekly");
  Session->RenameStore(u"Vault", u"Safe");
  EXPECT_EQ(Session->Config()->Stores()->FindByName(u"Safe", true)->InternalName(), u"Safe");
  Session->RenameWordGenerator(u"Words", u"Terms");
  // The default generator is refused with 200, the same code that system databases give.
  EXPECT_EQ(ErrorOf([&] { Session->DropWordGenerator(u"Default"); }).first, 200);
  Session->DropJob(u"Weekly");
  Session->DropStore(u"Safe", true);
  Session->DropWordGenerator(u"Terms");
  // A session opened afresh reads the stored configuration, so this shows that the drops were
  // written and not just applied in the first session's memory.
  auto reread = MakeSession(*Engine);
  reread->Open(ProcessName, u"Reread", u"");
  EXPECT_EQ(reread->Config()->Jobs()->Count(), 0);
  // With false as the second argument a name that is not found comes back as null.
  EXPECT_EQ(reread->Config()->Stores()->FindByName(u"Safe", false), nullptr);
  EXPECT_EQ(reread->Config()->WordGenerators()->FindByName(u"Terms", false), nullptr);
}

TEST_F(DatabaseOpsTest, AModuleLoadedElsewhereCannotBeAlteredDroppedOrRenamed) {
  TWYVModule* module = Session->BeginCreateModule(u"Filters");
  Session->EndCreateModule(module);
  EXPECT_GT(module->LockSlot(), 0);
  auto other = MakeSession(*Engine);
  other->Open(ProcessName, u"Other", u"");
  auto* loaded = static_cast<TWYVModule*>(other->Config()->Modules()->FindByName(u"Filters", true));
  ASSERT_TRUE(other->LockManager()->LockObject(loaded, ltShared, 0));  // as a loaded module holds it
  // Counted before the three refused calls, each of which should add a start and a failure: 3
  // times 2 gives the 6 expected below.
  const size_t statuses = Session->Statuses.size();
  EXPECT_EQ(ErrorOf([&] { Session->BeginAlterModule(u"Filters"); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { Session->RenameModule(u"Filters", u"Sieves"); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { Session->DropModule(u"Filters"); }).first, 300);
  EXPECT_EQ(Session->Statuses.size(), statuses + 6);  // each started and did not complete
  other->LockManager()->UnlockObject(loaded, ltShared);
  // The same rename that was refused above now passes, so the other session's lock was the only
  // obstacle.
  Session->RenameModule(u"Filters", u"Sieves");
  EXPECT_FALSE(module->LockState().Contains(lsExclusiveLocked));
  Session->DropModule(u"Sieves");
  EXPECT_EQ(Session->Config()->Modules()->FindByName(u"Sieves", false), nullptr);
}

}  // namespace
}  // namespace wyv
