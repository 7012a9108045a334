// TWYVLocalExprEvaluator: the data-definition statements. CREATE, ALTER,
// DROP, RENAME, ENABLE, DISABLE and RESET reach their handler through one
// table per operation indexed by the statement's object kind (TokenID);
// a kind without a handler keeps a nil entry (error 900).
//
// Every handler runs inside RunLogged with its function code. CREATE and
// ALTER follow Begin..., the builder, End...; any failure between Begin and
// the end of End calls Cancel... with the same objects before it passes on
// (a failure of Cancel itself never hides the first one).
//
// Places of the statement token (the name token is argument 0):
//   database  1 PATH, 2 catalog encryption, 3 DESCRIPTION, 4 ATTRIBUTES
//   DROP DATABASE / DROP STORE  1 KEEP CONTENTS
//   index     1 table, 2 columns, 3 DESCRIPTION, 7 NO BACKUP FILES
//   trigger   1 columns, 2 table, 3 POSITION, 4 WHEN, 5 DESCRIPTION
//   RENAME    1 new name; index: 1 table, 2 new name; trigger: 2 table, 3
//   ENABLE / DISABLE TRIGGER  0 trigger (nil: all), 2 table
//   table     1 AS {query, WITH DATA}, 2 FROM {tables, updates, store},
//             3 items, 4..16 options, 17 NO BACKUP FILES
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/statements/wyvstatementdatabase.h"
#include "engine/local/exec/statements/wyvstatementsession.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvstatementkinds.h"

namespace wyv {

namespace {

using E = TWYVLocalExprEvaluator;
using TSessionServices = TWYVStatementSession;
using D = TWYVStatementDatabase;

// Function codes of the handlers ("Create Database" 30, ...).
namespace fc {
constexpr int32_t CreateDatabase = 30, AlterDatabase = 31, DropDatabase = 32, RenameDatabase = 35;
constexpr int32_t CreateFunction = 160, AlterFunction = 161, DropFunction = 162, RenameFunction = 163;
constexpr int32_t CreateIndex = 140, AlterIndex = 141, DropIndex = 142, RenameIndex = 143;
constexpr int32_t CreateJob = 90, AlterJob = 91, DropJob = 92, RenameJob = 95, EnableJob = 96, DisableJob = 97,
                  ResetJob = 98;
constexpr int32_t CreateStore = 420, AlterStore = 421, DropStore = 422, RenameStore = 423;
constexpr int32_t CreateMigrator = 114, AlterMigrator = 115, DropMigrator = 116, RenameMigrator = 117;
constexpr int32_t CreateProcedure = 170, AlterProcedure = 171, DropProcedure = 172, RenameProcedure = 173;
constexpr int32_t CreateRole = 70, AlterRole = 71, DropRole = 72, RenameRole = 73;
constexpr int32_t CreateTable = 120, AlterTable = 121, DropTable = 122, RenameTable = 128;
constexpr int32_t CreateTextFilter = 100, AlterTextFilter = 101, DropTextFilter = 102, RenameTextFilter = 103;
constexpr int32_t CreateTrigger = 150, AlterTrigger = 151, DropTrigger = 152, RenameTrigger = 154,
                  EnableTrigger = 155, DisableTrigger = 156;
constexpr int32_t CreateUser = 60, AlterUser = 61, DropUser = 62, RenameUser = 63;
constexpr int32_t CreateView = 130, AlterView = 131, DropView = 132, RenameView = 134;
constexpr int32_t CreateWordGenerator = 110, AlterWordGenerator = 111, DropWordGenerator = 112,
                  RenameWordGenerator = 113;
constexpr int32_t CreateModule = 20, AlterModule = 21, DropModule = 22, RenameModule = 23;
}  // namespace fc

// Statement places.
constexpr int32_t ArgName = 0;
constexpr int32_t ArgNewName = 1;
constexpr int32_t ArgKeepContents = 1;
constexpr int32_t ArgIndexTable = 1;
constexpr int32_t ArgIndexNewName = 2;
constexpr int32_t ArgIndexNoBackup = 7;
constexpr int32_t ArgTriggerTable = 2;
constexpr int32_t ArgTriggerNewName = 3;
constexpr int32_t ArgTableAs = 1;
constexpr int32_t ArgTableFrom = 2;
constexpr int32_t ArgTableNoBackup = 17;
// The name token's TokenID of CREATE TEMPORARY TABLE.
constexpr int32_t TemporaryTableID = 1;

std::u16string NameOf(TWYVExprToken* Token) { return Token != nullptr ? Token->Name() : std::u16string(); }


// Runs Cancel after a failure of Work and lets the failure pass on; a
// failure of Cancel is dropped so that the first one is what the caller sees.
template <typename TWork, typename TCancel>
void WithCancel(TWork&& Work, TCancel&& Cancel) {
  try {
    Work();
  } catch (...) {
    try {
      Cancel();
    } catch (...) {
    }
    throw;
  }
}

// Begin, Fill, End on the session; Cancel after any failure past Begin.
template <typename T>
void SessionDefinition(TSessionServices& Session, TWYVExprToken& Token, T* (TSessionServices::*Begin)(std::u16string_view), void (TSessionServices::*End)(T*),
                       void (TSessionServices::*Cancel)(T*), const std::function<void(T&)>& Fill) {
  T* object = (Session.*Begin)(Token.OptionalArgumentName(ArgName));
  WithCancel(
      [&] {
        Fill(*object);
        (Session.*End)(object);
      },
      [&] { (Session.*Cancel)(object); });
}

// The same on the database for views and routines.
template <typename T>
void DatabaseDefinition(D& Database, TWYVExprToken& Token, T* (D::*Begin)(std::u16string_view), void (D::*End)(T*),
                        void (D::*Cancel)(T*), const std::function<void(T&)>& Fill) {
  T* object = (Database.*Begin)(Token.OptionalArgumentName(ArgName));
  WithCancel(
      [&] {
        Fill(*object);
        (Database.*End)(object);
      },
      [&] { (Database.*Cancel)(object); });
}

bool BackupFiles(TWYVExprToken& Token, int32_t NoBackupPlace) { return Token.OptionalArgument(NoBackupPlace) == nullptr; }

}  // namespace

// ---- Managers and logging ----------------------------------------------------------------------

TWYVStatementDatabase& TWYVLocalExprEvaluator::StatementDatabase(TWYVExprToken& Token) {
  TWYVDatabaseManager* manager = FContext != nullptr ? FContext->CurrentDatabaseManager() : nullptr;
  auto* database = dynamic_cast<TWYVStatementDatabase*>(manager);
  if (database == nullptr) RaiseNoHandler(Token);
  return *database;
}

TWYVStatementSession& TWYVLocalExprEvaluator::StatementSession(TWYVExprToken& Token) {
  TWYVStatementSession* session = StatementDatabase(Token).GetStatementSession();
  if (session == nullptr) RaiseNoHandler(Token);
  return *session;
}

void TWYVLocalExprEvaluator::RunLogged(TWYVExprToken& Token, int32_t FunctionCode, const std::function<void()>& Work) {
  try {
    Work();
  } catch (const std::exception& Error) {
    try {
      StatementSession(Token).LogError(Error, FunctionCode);
    } catch (...) {
    }
    throw;
  }
}

// ---- Tables ----------------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::FillStatementTables() {
  auto set = [](TStatementHandler* Table, int32_t Kind, TStatementHandler Handler) { Table[Kind - 1] = Handler; };
  TStatementHandler* c = FCreateStatementsTable;
  TStatementHandler* a = FAlterStatementsTable;
  TStatementHandler* d = FDropStatementsTable;
  TStatementHandler* r = FRenameStatementsTable;
  set(c, kindDatabase, &E::CreateDatabase);
  set(a, kindDatabase, &E::AlterDatabase);
  set(d, kindDatabase, &E::DropDatabase);
  set(r, kindDatabase, &E::RenameDatabase);
  set(c, kindFunction, &E::CreateFunction);
  set(a, kindFunction, &E::AlterFunction);
  set(d, kindFunction, &E::DropFunction);
  set(r, kindFunction, &E::RenameFunction);
  set(c, kindIndex, &E::CreateIndex);
  set(a, kindIndex, &E::AlterIndex);
  set(d, kindIndex, &E::DropIndex);
  set(r, kindIndex, &E::RenameIndex);
  set(c, kindJob, &E::CreateJob);
  set(a, kindJob, &E::AlterJob);
  set(d, kindJob, &E::DropJob);
  set(r, kindJob, &E::RenameJob);
  set(FEnableStatementsTable, kindJob, &E::EnableJob);
  set(FDisableStatementsTable, kindJob, &E::DisableJob);
  set(FResetStatementsTable, kindJob, &E::ResetJob);
  set(c, kindStore, &E::CreateStore);
  set(a, kindStore, &E::AlterStore);
  set(d, kindStore, &E::DropStore);
  set(r, kindStore, &E::RenameStore);
  set(c, kindMigrator, &E::CreateMigrator);
  set(a, kindMigrator, &E::AlterMigrator);
  set(d, kindMigrator, &E::DropMigrator);
  set(r, kindMigrator, &E::RenameMigrator);
  set(c, kindProcedure, &E::CreateProcedure);
  set(a, kindProcedure, &E::AlterProcedure);
  set(d, kindProcedure, &E::DropProcedure);
  set(r, kindProcedure, &E::RenameProcedure);
  set(c, kindRole, &E::CreateRole);
  set(a, kindRole, &E::AlterRole);
  set(d, kindRole, &E::DropRole);
  set(r, kindRole, &E::RenameRole);
  set(c, kindTable, &E::CreateTable);
  set(a, kindTable, &E::AlterTable);
  set(d, kindTable, &E::DropTable);
  set(r, kindTable, &E::RenameTable);
  set(c, kindTextFilter, &E::CreateTextFilter);
  set(a, kindTextFilter, &E::AlterTextFilter);
  set(d, kindTextFilter, &E::DropTextFilter);
  set(r, kindTextFilter, &E::RenameTextFilter);
  set(c, kindTextIndex, &E::CreateTextIndex);
  set(a, kindTextIndex, &E::AlterTextIndex);
  set(c, kindTrigger, &E::CreateTrigger);
  set(a, kindTrigger, &E::AlterTrigger);
  set(d, kindTrigger, &E::DropTrigger);
  set(r, kindTrigger, &E::RenameTrigger);
  set(FEnableStatementsTable, kindTrigger, &E::EnableTrigger);
  set(FDisableStatementsTable, kindTrigger, &E::DisableTrigger);
  set(c, kindUser, &E::CreateUser);
  set(a, kindUser, &E::AlterUser);
  set(d, kindUser, &E::DropUser);
  set(r, kindUser, &E::RenameUser);
  set(c, kindView, &E::CreateView);
  set(a, kindView, &E::AlterView);
  set(d, kindView, &E::DropView);
  set(r, kindView, &E::RenameView);
  set(c, kindWordGenerator, &E::CreateWordGenerator);
  set(a, kindWordGenerator, &E::AlterWordGenerator);
  set(d, kindWordGenerator, &E::DropWordGenerator);
  set(r, kindWordGenerator, &E::RenameWordGenerator);
  set(c, kindModule, &E::CreateModule);
  set(a, kindModule, &E::AlterModule);
  set(d, kindModule, &E::DropModule);
  set(r, kindModule, &E::RenameModule);
  set(FResetStatementsTable, NumObjectKinds, &E::ResetServerSessionStatistics);
  FillAdminStatements();
}

// ---- Configuration objects -------------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateDatabase, [&] {
    SessionDefinition<TWYVDatabaseContainer>(StatementSession(Token), Token, &TSessionServices::BeginCreateDatabase,
                                             &TSessionServices::EndCreateDatabase, &TSessionServices::CancelCreateDatabase,
                                             [&](TWYVDatabaseContainer& Db) { FillDatabase(Db, Token, false); });
  });
}

void TWYVLocalExprEvaluator::AlterDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterDatabase, [&] {
    TSessionServices& session = StatementSession(Token);
    TWYVDatabaseContainer* existing = session.BeginAlterDatabase(Token.OptionalArgumentName(ArgName));
    std::unique_ptr<TWYVDatabaseContainer> copy;
    WithCancel(
        [&] {
          TWYVConfig* config = session.GetSessionConfig();
          if (config == nullptr) RaiseNoHandler(Token);
          std::unique_ptr<TWYVConfigObject> fresh = config->Databases()->GetNewObject(session.GetCurrentUser());
          copy.reset(static_cast<TWYVDatabaseContainer*>(fresh.release()));
          copy->Assign(existing, false);
          copy->SetTemporary(true);
          FillDatabase(*copy, Token, true);
          session.EndAlterDatabase(existing, copy);
        },
        [&] { session.CancelAlterDatabase(existing, copy); });
  });
}

void TWYVLocalExprEvaluator::DropDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropDatabase, [&] {
    StatementSession(Token).DropDatabase(Token.OptionalArgumentName(ArgName), Token.OptionalArgument(ArgKeepContents) != nullptr);
  });
}

void TWYVLocalExprEvaluator::RenameDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameDatabase, [&] {
    StatementSession(Token).RenameDatabase(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName));
  });
}

void TWYVLocalExprEvaluator::CreateUser(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateUser, [&] {
    SessionDefinition<TWYVUser>(StatementSession(Token), Token, &TSessionServices::BeginCreateUser, &TSessionServices::EndCreateUser,
                           &TSessionServices::CancelCreateUser, [&](TWYVUser& Object) { FillUser(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterUser(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterUser, [&] {
    SessionDefinition<TWYVUser>(StatementSession(Token), Token, &TSessionServices::BeginAlterUser, &TSessionServices::EndAlterUser, &TSessionServices::CancelAlterUser,
                           [&](TWYVUser& Object) { FillUser(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::RenameUser(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameUser,
            [&] { StatementSession(Token).RenameUser(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateRole(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateRole, [&] {
    SessionDefinition<TWYVRole>(StatementSession(Token), Token, &TSessionServices::BeginCreateRole, &TSessionServices::EndCreateRole,
                           &TSessionServices::CancelCreateRole, [&](TWYVRole& Object) { FillRole(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterRole(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterRole, [&] {
    SessionDefinition<TWYVRole>(StatementSession(Token), Token, &TSessionServices::BeginAlterRole, &TSessionServices::EndAlterRole, &TSessionServices::CancelAlterRole,
                           [&](TWYVRole& Object) { FillRole(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::RenameRole(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameRole,
            [&] { StatementSession(Token).RenameRole(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateJob(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateJob, [&] {
    SessionDefinition<TWYVJob>(StatementSession(Token), Token, &TSessionServices::BeginCreateJob, &TSessionServices::EndCreateJob,
                           &TSessionServices::CancelCreateJob, [&](TWYVJob& Object) { FillJob(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterJob(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterJob, [&] {
    SessionDefinition<TWYVJob>(StatementSession(Token), Token, &TSessionServices::BeginAlterJob, &TSessionServices::EndAlterJob, &TSessionServices::CancelAlterJob,
                           [&](TWYVJob& Object) { FillJob(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::RenameJob(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameJob,
            [&] { StatementSession(Token).RenameJob(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateStore(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateStore, [&] {
    SessionDefinition<TWYVStore>(StatementSession(Token), Token, &TSessionServices::BeginCreateStore, &TSessionServices::EndCreateStore,
                           &TSessionServices::CancelCreateStore, [&](TWYVStore& Object) { FillStore(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterStore(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterStore, [&] {
    SessionDefinition<TWYVStore>(StatementSession(Token), Token, &TSessionServices::BeginAlterStore, &TSessionServices::EndAlterStore, &TSessionServices::CancelAlterStore,
                           [&](TWYVStore& Object) { FillStore(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::RenameStore(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameStore,
            [&] { StatementSession(Token).RenameStore(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateTextFilter(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateTextFilter, [&] {
    SessionDefinition<TWYVTextFilter>(StatementSession(Token), Token, &TSessionServices::BeginCreateTextFilter, &TSessionServices::EndCreateTextFilter,
                           &TSessionServices::CancelCreateTextFilter, [&](TWYVTextFilter& Object) { FillTextFilter(Object, Token, false); });
  });
}

void TWYVLocalExprEvaluator::AlterTextFilter(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterTextFilter, [&] {
    SessionDefinition<TWYVTextFilter>(StatementSession(Token), Token, &TSessionServices::BeginAlterTextFilter, &TSessionServices::EndAlterTextFilter, &TSessionServices::CancelAlterTextFilter,
                           [&](TWYVTextFilter& Object) { FillTextFilter(Object, Token, true); });
  });
}

void TWYVLocalExprEvaluator::RenameTextFilter(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameTextFilter,
            [&] { StatementSession(Token).RenameTextFilter(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateWordGenerator(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateWordGenerator, [&] {
    SessionDefinition<TWYVWordGenerator>(StatementSession(Token), Token, &TSessionServices::BeginCreateWordGenerator, &TSessionServices::EndCreateWordGenerator,
                           &TSessionServices::CancelCreateWordGenerator, [&](TWYVWordGenerator& Object) { FillWordGenerator(Object, Token, false); });
  });
}

void TWYVLocalExprEvaluator::AlterWordGenerator(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterWordGenerator, [&] {
    SessionDefinition<TWYVWordGenerator>(StatementSession(Token), Token, &TSessionServices::BeginAlterWordGenerator, &TSessionServices::EndAlterWordGenerator, &TSessionServices::CancelAlterWordGenerator,
                           [&](TWYVWordGenerator& Object) { FillWordGenerator(Object, Token, true); });
  });
}

void TWYVLocalExprEvaluator::RenameWordGenerator(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameWordGenerator,
            [&] { StatementSession(Token).RenameWordGenerator(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateMigrator(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateMigrator, [&] {
    SessionDefinition<TWYVMigrator>(StatementSession(Token), Token, &TSessionServices::BeginCreateMigrator, &TSessionServices::EndCreateMigrator,
                           &TSessionServices::CancelCreateMigrator, [&](TWYVMigrator& Object) { FillMigrator(Object, Token, false); });
  });
}

void TWYVLocalExprEvaluator::AlterMigrator(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterMigrator, [&] {
    SessionDefinition<TWYVMigrator>(StatementSession(Token), Token, &TSessionServices::BeginAlterMigrator, &TSessionServices::EndAlterMigrator, &TSessionServices::CancelAlterMigrator,
                           [&](TWYVMigrator& Object) { FillMigrator(Object, Token, true); });
  });
}

void TWYVLocalExprEvaluator::RenameMigrator(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameMigrator,
            [&] { StatementSession(Token).RenameMigrator(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}


void TWYVLocalExprEvaluator::CreateModule(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateModule, [&] {
    SessionDefinition<TWYVModule>(StatementSession(Token), Token, &TSessionServices::BeginCreateModule, &TSessionServices::EndCreateModule,
                                  &TSessionServices::CancelCreateModule, [&](TWYVModule& Module) { FillModule(Module, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterModule(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterModule, [&] {
    SessionDefinition<TWYVModule>(StatementSession(Token), Token, &TSessionServices::BeginAlterModule, &TSessionServices::EndAlterModule,
                                  &TSessionServices::CancelAlterModule, [&](TWYVModule& Module) {
                                    Module.UnloadModule();
                                    FillModule(Module, Token);
                                  });
  });
}

void TWYVLocalExprEvaluator::RenameModule(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameModule,
            [&] { StatementSession(Token).RenameModule(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::DropUser(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropUser, [&] { StatementSession(Token).DropUser(Token.OptionalArgumentName(ArgName)); });
}
void TWYVLocalExprEvaluator::DropRole(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropRole, [&] { StatementSession(Token).DropRole(Token.OptionalArgumentName(ArgName)); });
}
void TWYVLocalExprEvaluator::DropJob(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropJob, [&] { StatementSession(Token).DropJob(Token.OptionalArgumentName(ArgName)); });
}
void TWYVLocalExprEvaluator::DropStore(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropStore, [&] {
    StatementSession(Token).DropStore(Token.OptionalArgumentName(ArgName), Token.OptionalArgument(ArgKeepContents) != nullptr);
  });
}
void TWYVLocalExprEvaluator::DropModule(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropModule, [&] { StatementSession(Token).DropModule(Token.OptionalArgumentName(ArgName)); });
}
void TWYVLocalExprEvaluator::DropTextFilter(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropTextFilter, [&] { StatementSession(Token).DropTextFilter(Token.OptionalArgumentName(ArgName)); });
}
void TWYVLocalExprEvaluator::DropWordGenerator(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropWordGenerator,
            [&] { StatementSession(Token).DropWordGenerator(Token.OptionalArgumentName(ArgName)); });
}
void TWYVLocalExprEvaluator::DropMigrator(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropMigrator, [&] { StatementSession(Token).DropMigrator(Token.OptionalArgumentName(ArgName)); });
}

// ---- Jobs: ENABLE, DISABLE, RESET ------------------------------------------------------------------

namespace {

// The engine switches a server's jobs for every session, in a session of
// its own that is logged in as System: the statement's own user must be a
// logged-in administrator, as for the session's own switches.
void CheckJobSwitch(TSessionServices& Session, TWYVExprToken& Token, std::u16string_view Verb) {
  std::u16string operation(Verb);
  if (TWYVExprToken* job = Token.OptionalArgument(ArgName))
    operation += u" JOB " + job->Name();
  else
    operation += u" JOBS";
  Session.CheckLoggedIn(operation);
  Session.CheckAdministrator(operation);
}

}  // namespace

void TWYVLocalExprEvaluator::EnableJob(TWYVExprToken& Token) {
  RunLogged(Token, fc::EnableJob, [&] {
    TSessionServices& session = StatementSession(Token);
    TWYVEngineManager* engine = session.GetSessionEngineManager();
    if (engine == nullptr) RaiseSessionOperationUnavailable(u"ENABLE JOB");
    CheckJobSwitch(session, Token, u"ENABLE");
    if (TWYVExprToken* job = Token.OptionalArgument(ArgName))
      engine->EnableJob(job->Name());
    else
      engine->EnableJobs();
    session.ResetJobsTable();
  });
}

void TWYVLocalExprEvaluator::DisableJob(TWYVExprToken& Token) {
  RunLogged(Token, fc::DisableJob, [&] {
    TSessionServices& session = StatementSession(Token);
    TWYVEngineManager* engine = session.GetSessionEngineManager();
    if (engine == nullptr) RaiseSessionOperationUnavailable(u"DISABLE JOB");
    CheckJobSwitch(session, Token, u"DISABLE");
    if (TWYVExprToken* job = Token.OptionalArgument(ArgName))
      engine->DisableJob(job->Name());
    else
      engine->DisableJobs();
    session.ResetJobsTable();
  });
}

void TWYVLocalExprEvaluator::ResetJob(TWYVExprToken& Token) {
  RunLogged(Token, fc::ResetJob, [&] { StatementSession(Token).ResetJob(Token.OptionalArgumentName(ArgName)); });
}

void TWYVLocalExprEvaluator::ResetServerSessionStatistics(TWYVExprToken& Token) {
  // The value is evaluated (its errors are the statement's) and not used.
  if (TWYVExprToken* argument = Token.OptionalArgument(0)) (void)EvaluateInteger(*argument);
  // The statement runs on its own session, whose lock its caller may hold
  // already (a server's request): the counters are cleared without it.
  StatementSession(Token).ClearStatistics();
}

// ---- Catalog objects: tables -----------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateTable(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateTable, [&] {
    D& database = StatementDatabase(Token);
    TWYVExprToken* nameToken = Token.OptionalArgument(ArgName);
    const bool temporary = nameToken != nullptr && nameToken->TokenID() == TemporaryTableID;
    const std::u16string name = NameOf(nameToken);
    TWYVBaseTable* table =
        temporary ? database.BeginCreateTemporaryTable(name, true) : database.BeginCreateTable(name);
    WithCancel(
        [&] {
          TWYVExprToken* as = Token.OptionalArgument(ArgTableAs);
          TWYVExprToken* from = Token.OptionalArgument(ArgTableFrom);
          if (as != nullptr)
            FillTableFromQuery(*table, Token);
          else if (from != nullptr) {
            TWYVCatalog* catalog = database.GetStatementCatalog();
            if (catalog == nullptr) RaiseNoHandler(Token);
            catalog->BuildUpdatesTable(table);
          } else
            FillTableDefinition(*table, Token);
          if (temporary)
            database.EndCreateTemporaryTable(table);
          else
            database.EndCreateTable(table);
          // The table belongs to the catalog now; filling it may still fail,
          // and Cancel then reports the failure and undoes the catalog update.
          if (as != nullptr) {
            if (FValueFactory == nullptr) RaiseNoHandler(Token);
            FValueFactory->ExecuteQueryIntoTable(*this, *as->Argument(0), *table, as->OptionalArgument(1) != nullptr);
          } else if (from != nullptr) {
            if (TWYVExprToken* updates = from->OptionalArgument(1))
              database.LoadUpdatesIntoTable(updates->Name(), NameOf(from->OptionalArgument(2)), {}, table);
            else
              database.LoadPublishedUpdatesIntoTable(TableNames(from->OptionalArgument(0)), table);
          }
        },
        [&] {
          if (temporary)
            database.CancelCreateTemporaryTable(table);
          else
            database.CancelCreateTable(table);
        });
  });
}

void TWYVLocalExprEvaluator::AlterTable(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterTable, [&] {
    D& database = StatementDatabase(Token);
    TWYVBaseTable* existing = database.BeginAlterTable(Token.OptionalArgumentName(ArgName));
    TWYVBaseTable* copy = nullptr;
    WithCancel(
        [&] {
          copy = database.CreateMaintenanceTable(existing);
          if (copy == nullptr) RaiseNoHandler(Token);
          AlterTableDefinition(*existing, *copy, Token, BackupFiles(Token, ArgTableNoBackup));
          database.EndAlterTable(existing, copy);
        },
        [&] { database.CancelAlterTable(existing, copy); });
  });
}

void TWYVLocalExprEvaluator::DropTable(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropTable, [&] { StatementDatabase(Token).DropTable(Token.OptionalArgumentName(ArgName)); });
}

void TWYVLocalExprEvaluator::RenameTable(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameTable, [&] {
    StatementDatabase(Token).RenameTable(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName));
  });
}

// ---- Views and routines ------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateView(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateView, [&] {
    DatabaseDefinition<TWYVView>(StatementDatabase(Token), Token, &D::BeginCreateView, &D::EndCreateView,
                            &D::CancelCreateView, [&](TWYVView& Object) { FillView(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterView(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterView, [&] {
    DatabaseDefinition<TWYVView>(StatementDatabase(Token), Token, &D::BeginAlterView, &D::EndAlterView, &D::CancelAlterView,
                            [&](TWYVView& Object) { FillView(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::DropView(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropView, [&] { StatementDatabase(Token).DropView(Token.OptionalArgumentName(ArgName)); });
}

void TWYVLocalExprEvaluator::RenameView(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameView,
            [&] { StatementDatabase(Token).RenameView(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateFunction(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateFunction, [&] {
    DatabaseDefinition<TWYVFunction>(StatementDatabase(Token), Token, &D::BeginCreateFunction, &D::EndCreateFunction,
                            &D::CancelCreateFunction, [&](TWYVFunction& Object) { FillFunction(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterFunction(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterFunction, [&] {
    DatabaseDefinition<TWYVFunction>(StatementDatabase(Token), Token, &D::BeginAlterFunction, &D::EndAlterFunction, &D::CancelAlterFunction,
                            [&](TWYVFunction& Object) { FillFunction(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::DropFunction(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropFunction, [&] { StatementDatabase(Token).DropFunction(Token.OptionalArgumentName(ArgName)); });
}

void TWYVLocalExprEvaluator::RenameFunction(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameFunction,
            [&] { StatementDatabase(Token).RenameFunction(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}

void TWYVLocalExprEvaluator::CreateProcedure(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateProcedure, [&] {
    DatabaseDefinition<TWYVProcedure>(StatementDatabase(Token), Token, &D::BeginCreateProcedure, &D::EndCreateProcedure,
                            &D::CancelCreateProcedure, [&](TWYVProcedure& Object) { FillProcedure(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::AlterProcedure(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterProcedure, [&] {
    DatabaseDefinition<TWYVProcedure>(StatementDatabase(Token), Token, &D::BeginAlterProcedure, &D::EndAlterProcedure, &D::CancelAlterProcedure,
                            [&](TWYVProcedure& Object) { FillProcedure(Object, Token); });
  });
}

void TWYVLocalExprEvaluator::DropProcedure(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropProcedure, [&] { StatementDatabase(Token).DropProcedure(Token.OptionalArgumentName(ArgName)); });
}

void TWYVLocalExprEvaluator::RenameProcedure(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameProcedure,
            [&] { StatementDatabase(Token).RenameProcedure(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName)); });
}


// ---- Indexes and text indexes --------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateIndex(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateIndex, [&] {
    D& database = StatementDatabase(Token);
    TWYVVirtualTable* table = nullptr;
    TWYVIndex* index = database.BeginCreateIndex(Token.OptionalArgumentName(ArgIndexTable), table, Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          FillIndex(*table, *index, Token);
          database.EndCreateIndex(table, index, BackupFiles(Token, ArgIndexNoBackup));
        },
        [&] { database.CancelCreateIndex(table, index); });
  });
}

void TWYVLocalExprEvaluator::AlterIndex(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterIndex, [&] {
    D& database = StatementDatabase(Token);
    TWYVVirtualTable* table = nullptr;
    TWYVIndex* index = database.BeginAlterIndex(Token.OptionalArgumentName(ArgIndexTable), table, Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          FillIndex(*table, *index, Token);
          database.EndAlterIndex(table, index, BackupFiles(Token, ArgIndexNoBackup));
        },
        [&] { database.CancelAlterIndex(table, index); });
  });
}

void TWYVLocalExprEvaluator::CreateTextIndex(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateIndex, [&] {
    D& database = StatementDatabase(Token);
    TWYVVirtualTable* table = nullptr;
    TWYVIndex* index = database.BeginCreateIndex(Token.OptionalArgumentName(ArgIndexTable), table, Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          FillTextIndex(*table, *index, Token);
          database.EndCreateIndex(table, index, BackupFiles(Token, ArgIndexNoBackup));
        },
        [&] { database.CancelCreateIndex(table, index); });
  });
}

void TWYVLocalExprEvaluator::AlterTextIndex(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterIndex, [&] {
    D& database = StatementDatabase(Token);
    TWYVVirtualTable* table = nullptr;
    TWYVIndex* index = database.BeginAlterIndex(Token.OptionalArgumentName(ArgIndexTable), table, Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          FillTextIndex(*table, *index, Token);
          database.EndAlterIndex(table, index, BackupFiles(Token, ArgIndexNoBackup));
        },
        [&] { database.CancelAlterIndex(table, index); });
  });
}

void TWYVLocalExprEvaluator::DropIndex(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropIndex, [&] {
    StatementDatabase(Token).DropIndex(Token.OptionalArgumentName(ArgIndexTable), Token.OptionalArgumentName(ArgName),
                                       BackupFiles(Token, ArgIndexNoBackup));
  });
}

void TWYVLocalExprEvaluator::RenameIndex(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameIndex, [&] {
    StatementDatabase(Token).RenameIndex(Token.OptionalArgumentName(ArgIndexTable), Token.OptionalArgumentName(ArgName),
                                         Token.OptionalArgumentName(ArgIndexNewName));
  });
}

// ---- Triggers --------------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateTrigger(TWYVExprToken& Token) {
  RunLogged(Token, fc::CreateTrigger, [&] {
    D& database = StatementDatabase(Token);
    TWYVBaseTable* table = nullptr;
    TWYVTrigger* trigger =
        database.BeginCreateTrigger(Token.OptionalArgumentName(ArgTriggerTable), table, Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          FillTrigger(*table, *trigger, Token);
          database.EndCreateTrigger(table, trigger);
        },
        [&] { database.CancelCreateTrigger(table, trigger); });
  });
}

void TWYVLocalExprEvaluator::AlterTrigger(TWYVExprToken& Token) {
  RunLogged(Token, fc::AlterTrigger, [&] {
    D& database = StatementDatabase(Token);
    TWYVBaseTable* table = nullptr;
    TWYVTrigger* trigger =
        database.BeginAlterTrigger(Token.OptionalArgumentName(ArgTriggerTable), table, Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          FillTrigger(*table, *trigger, Token);
          database.EndAlterTrigger(table, trigger);
        },
        [&] { database.CancelAlterTrigger(table, trigger); });
  });
}

void TWYVLocalExprEvaluator::DropTrigger(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropTrigger, [&] {
    StatementDatabase(Token).DropTrigger(Token.OptionalArgumentName(ArgTriggerTable), Token.OptionalArgumentName(ArgName));
  });
}

void TWYVLocalExprEvaluator::RenameTrigger(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameTrigger, [&] {
    StatementDatabase(Token).RenameTrigger(Token.OptionalArgumentName(ArgTriggerTable), Token.OptionalArgumentName(ArgName),
                                           Token.OptionalArgumentName(ArgTriggerNewName));
  });
}

void TWYVLocalExprEvaluator::EnableTrigger(TWYVExprToken& Token) {
  RunLogged(Token, fc::EnableTrigger, [&] {
    D& database = StatementDatabase(Token);
    if (TWYVExprToken* trigger = Token.OptionalArgument(ArgName))
      database.EnableTrigger(Token.OptionalArgumentName(ArgTriggerTable), trigger->Name());
    else
      database.EnableTriggers(Token.OptionalArgumentName(ArgTriggerTable));
  });
}

void TWYVLocalExprEvaluator::DisableTrigger(TWYVExprToken& Token) {
  RunLogged(Token, fc::DisableTrigger, [&] {
    D& database = StatementDatabase(Token);
    if (TWYVExprToken* trigger = Token.OptionalArgument(ArgName))
      database.DisableTrigger(Token.OptionalArgumentName(ArgTriggerTable), trigger->Name());
    else
      database.DisableTriggers(Token.OptionalArgumentName(ArgTriggerTable));
  });
}

// ---- Shared --------------------------------------------------------------------------------------------

std::vector<std::u16string> TWYVLocalExprEvaluator::TableNames(TWYVExprToken* List) {
  std::vector<std::u16string> names;
  if (List == nullptr) return names;
  for (TWYVExprToken* table : List->ArgumentTokens())
    if (table != nullptr) names.push_back(table->Name());
  return names;
}

}  // namespace wyv
