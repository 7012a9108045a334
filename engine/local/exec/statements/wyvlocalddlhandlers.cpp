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
// These numbers are handed to RunLogged and come into play when a handler fails, where they go to
// the session's LogError; a failed DROP VIEW is logged with 132. They can't be worked out from one
// another: RENAME is 163 for functions, three past CREATE, but 35 for databases, five past it.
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
// Place of the new name for databases, tables and the kinds that share RenameDefinition. Index and
// trigger use other places, because their statements also have to name a table.
constexpr int32_t ArgNewName = 1;
// Same place as ArgNewName, which does no harm because no statement reads both: this one is read
// by DROP and the other by RENAME. What counts is whether the argument is present; its content is
// not looked at.
constexpr int32_t ArgKeepContents = 1;
constexpr int32_t ArgIndexTable = 1;
constexpr int32_t ArgIndexNewName = 2;
// Read through BackupFiles, so a present argument turns backup files off.
constexpr int32_t ArgIndexNoBackup = 7;
// Unlike an index, which has its table at place 1, a trigger has it at place 2. Handlers for the
// two kinds must not swap their constants, as both are plain int32_t and the compiler would accept
// it.
constexpr int32_t ArgTriggerTable = 2;
constexpr int32_t ArgTriggerNewName = 3;
constexpr int32_t ArgTableAs = 1;
constexpr int32_t ArgTableFrom = 2;
// AlterTable reads this one; CreateTable does not consult it.
constexpr int32_t ArgTableNoBackup = 17;
// The name token's TokenID of CREATE TEMPORARY TABLE.
constexpr int32_t TemporaryTableID = 1;

// A nil token gives an empty name instead of a failure, so callers can pass optional arguments
// straight in. CreateTable uses it for the table's name and for the store of FROM.
std::u16string NameOf(TWYVExprToken* Token) { return Token != nullptr ? Token->Name() : std::u16string(); }

// Runs Cancel after a failure of Work and lets the failure pass on; a
// failure of Cancel is dropped so that the first one is what the caller sees.
template <typename TWork, typename TCancel>
void WithCancel(TWork&& Work, TCancel&& Cancel) {
  // Work has to contain the steps that follow a successful Begin and nothing before it, since
  // Cancel works on the objects Begin returned. Both callables are run at most once, and Cancel is
  // not run at all when Work succeeds.
  try {
    Work();
  } catch (...) {
    // The inner try keeps an exception from Cancel inside this handler. Without it that exception
    // would leave from here and take the place of the one from Work.
    try {
      Cancel();
    } catch (...) {
    }
    // The inner handler is finished by now, so the exception being handled is again the one from
    // Work. A bare throw passes on that same object with its real type, which RunLogged needs to
    // recognise a std::exception.
    throw;
  }
}

// Begin, Fill, End on the session; Cancel after any failure past Begin
// (CREATE DATABASE, whose ALTER and DROP have handlers of their own).
template <typename T>
void SessionDefinition(TSessionServices& Session, TWYVExprToken& Token, T* (TSessionServices::*Begin)(std::u16string_view), void (TSessionServices::*End)(T*),
                       void (TSessionServices::*Cancel)(T*), const std::function<void(T&)>& Fill) {
  // Begin stands outside WithCancel on purpose: if it throws there is no object yet, and Cancel
  // would have nothing valid to work on.
  T* object = (Session.*Begin)(Token.OptionalArgumentName(ArgName));
  WithCancel(
      [&] {
        // Fill and End are one unit of work, so a failure in either one leads to Cancel with the
        // same object. An End that throws must therefore leave the object in a state Cancel can
        // still take.
        Fill(*object);
        (Session.*End)(object);
      },
      [&] { (Session.*Cancel)(object); });
}

// Turns the negative clause into a positive flag: with NO BACKUP FILES written, the argument
// exists and the result is false; without the clause it is nullptr and the result is true. The
// place differs by kind, 7 for an index and 17 for a table.
bool BackupFiles(TWYVExprToken& Token, int32_t NoBackupPlace) { return Token.OptionalArgument(NoBackupPlace) == nullptr; }

// CREATE or ALTER of an index or text index: its function code and the
// database's Begin, End and Cancel.
struct TIndexStep {
  // Passed to RunLogged by BuildIndex, so failures of Begin, the builder and End all carry the
  // same code.
  int32_t Code;
  // Takes the table's name, a table pointer to be set through the reference, and the index's name,
  // in that order. Both names are string views, so a swap would compile. The index is the return
  // value, and BuildIndex dereferences both pointers afterwards.
  TWYVIndex* (D::*Begin)(std::u16string_view, TWYVVirtualTable*&, std::u16string_view);
  // The last parameter is the result of BackupFiles, true when backup files are wanted.
  void (D::*End)(TWYVVirtualTable*, TWYVIndex*, bool);
  // Gets the same pair as End, but no backup flag.
  void (D::*Cancel)(TWYVVirtualTable*, TWYVIndex*);
};

// A text index logs with the index's codes.
const TIndexStep CreateIndexStep{fc::CreateIndex, &D::BeginCreateIndex, &D::EndCreateIndex, &D::CancelCreateIndex};
// The two steps have the same shape, so BuildIndex needs no branch for ALTER. The builder isn't
// told which of the two is running; it just receives the index that Begin returned.
const TIndexStep AlterIndexStep{fc::AlterIndex, &D::BeginAlterIndex, &D::EndAlterIndex, &D::CancelAlterIndex};

// Begin, Fill, End of an index on the statement's database; Cancel after
// any failure past Begin.
void BuildIndex(E& Evaluator, TWYVExprToken& Token, const TIndexStep& Step,
                void (E::*Fill)(TWYVVirtualTable&, TWYVIndex&, TWYVExprToken&)) {
  // RunLogged is the outer layer and WithCancel the inner one. On a failure the definition is
  // therefore cancelled first and the error logged afterwards, while a failure of Begin is logged
  // without any Cancel.
  Evaluator.RunLogged(Token, Step.Code, [&] {
    D& database = Evaluator.StatementDatabase(Token);
    // Begin sets this through its reference parameter. It is declared out here because the
    // builder, End and Cancel all need the table that belongs to the index.
    TWYVVirtualTable* table = nullptr;
    TWYVIndex* index =
        (database.*Step.Begin)(Token.OptionalArgumentName(ArgIndexTable), table, Token.OptionalArgumentName(ArgName));
    // Both lambdas capture by reference and run before this block ends, so table, index and
    // database outlive them.
    WithCancel(
        [&] {
          (Evaluator.*Fill)(*table, *index, Token);
          (database.*Step.End)(table, index, BackupFiles(Token, ArgIndexNoBackup));
        },
        [&] { (database.*Step.Cancel)(table, index); });
  });
}

// CREATE or ALTER of a definition: its function code and the services'
// Begin, End and Cancel.
template <typename TServices, typename T>
struct TDefinitionStep {
  // CREATE and ALTER carry different codes here, such as 130 and 131 for a view, which is why the
  // code belongs to the step and not to the whole entry.
  int32_t Code;
  // Receives the name from the statement and returns the object to be filled. BuildDefinition
  // dereferences the result without a test, so a Begin that can't deliver has to throw, not return
  // null.
  T* (TServices::*Begin)(std::u16string_view);
  void (TServices::*End)(T*);
  void (TServices::*Cancel)(T*);
};

// What CREATE, ALTER, DROP and RENAME of one kind of definition call, on
// the statement's database (views and routines) or its session
// (configuration objects), with their function codes; one entry per kind.
template <typename TServices, typename T>
struct TDefinitionCalls {
  using Services = TServices;
  // The accessor that finds the services for one evaluator and token: StatementDatabase for views
  // and routines, StatementSession for the configuration objects. Keeping it in the entry lets the
  // shared templates work on both service classes.
  TServices& (E::*ServicesOf)(TWYVExprToken&);
  // Both steps have the same type, so BuildDefinition takes either one. The caller must pass an
  // Altering flag that matches the step it picks, as nothing here ties the two together.
  TDefinitionStep<TServices, T> Create, Alter;
  // Passed to RunLogged by DropDefinition. An entry with a null Drop still has its code here,
  // though DropStore uses the constant directly.
  int32_t DropCode;
  // Null where DROP has a handler of its own.
  void (TServices::*Drop)(std::u16string_view);
  int32_t RenameCode;
  // The old name comes first and the new name second. Both are string views, so only the order
  // keeps them apart.
  void (TServices::*Rename)(std::u16string_view, std::u16string_view);
  // Builds the definition from the statement between Begin and End
  // (Altering: an ALTER's copy of the existing one).
  void (*Fill)(E& Evaluator, T& Object, TWYVExprToken& Token, bool Altering);
};

// The entry of the kind T (chosen by the pointer's type, never read).
const TDefinitionCalls<D, TWYVView>& DefinitionCalls(const TWYVView*) {
  // A function-local static is built once, on the first call, and lives until the program ends, so
  // the returned reference stays valid. Designated initialisers have to follow the order of the
  // fields in TDefinitionCalls; a new field needs its value at the same position in each entry.
  static const TDefinitionCalls<D, TWYVView> calls{
      .ServicesOf = &E::StatementDatabase,
      .Create = {fc::CreateView, &D::BeginCreateView, &D::EndCreateView, &D::CancelCreateView},
      .Alter = {fc::AlterView, &D::BeginAlterView, &D::EndAlterView, &D::CancelAlterView},
      .DropCode = fc::DropView,
      .Drop = &D::DropView,
      .RenameCode = fc::RenameView,
      .Rename = &D::RenameView,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVView& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        // The lambda captures nothing, which is what lets it convert to the plain function pointer
        // Fill. FillView takes no Altering flag, so CREATE and ALTER of a view build the object in
        // the same way.
        Evaluator.FillView(Object, Token);
      }};
  return calls;
}

const TDefinitionCalls<D, TWYVFunction>& DefinitionCalls(const TWYVFunction*) {
  // The overloads differ in their parameter type alone. Begin, End, Cancel, Drop and Rename must
  // all come from the same family, and a mix-up between functions and procedures is caught by the
  // compiler where T is in the signature, but not for Drop and Rename, which take names only.
  static const TDefinitionCalls<D, TWYVFunction> calls{
      .ServicesOf = &E::StatementDatabase,
      .Create = {fc::CreateFunction, &D::BeginCreateFunction, &D::EndCreateFunction, &D::CancelCreateFunction},
      .Alter = {fc::AlterFunction, &D::BeginAlterFunction, &D::EndAlterFunction, &D::CancelAlterFunction},
      .DropCode = fc::DropFunction,
      .Drop = &D::DropFunction,
      .RenameCode = fc::RenameFunction,
      .Rename = &D::RenameFunction,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVFunction& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        Evaluator.FillFunction(Object, Token);
      }};
  return calls;
}

const TDefinitionCalls<D, TWYVProcedure>& DefinitionCalls(const TWYVProcedure*) {
  // Works on the statement's database like views and functions, with codes 170 to 173.
  static const TDefinitionCalls<D, TWYVProcedure> calls{
      .ServicesOf = &E::StatementDatabase,
      .Create = {fc::CreateProcedure, &D::BeginCreateProcedure, &D::EndCreateProcedure, &D::CancelCreateProcedure},
      .Alter = {fc::AlterProcedure, &D::BeginAlterProcedure, &D::EndAlterProcedure, &D::CancelAlterProcedure},
      .DropCode = fc::DropProcedure,
      .Drop = &D::DropProcedure,
      .RenameCode = fc::RenameProcedure,
      .Rename = &D::RenameProcedure,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVProcedure& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        Evaluator.FillProcedure(Object, Token);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVUser>& DefinitionCalls(const TWYVUser*) {
  // From here on the services are the session, not the database. ServicesOf and the member
  // pointers have to name the same class, which the template argument TSessionServices enforces.
  static const TDefinitionCalls<TSessionServices, TWYVUser> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateUser, &TSessionServices::BeginCreateUser, &TSessionServices::EndCreateUser, &TSessionServices::CancelCreateUser},
      .Alter = {fc::AlterUser, &TSessionServices::BeginAlterUser, &TSessionServices::EndAlterUser, &TSessionServices::CancelAlterUser},
      .DropCode = fc::DropUser,
      .Drop = &TSessionServices::DropUser,
      .RenameCode = fc::RenameUser,
      .Rename = &TSessionServices::RenameUser,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVUser& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        Evaluator.FillUser(Object, Token);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVRole>& DefinitionCalls(const TWYVRole*) {
  // Follows the same pattern as users: the session's calls, and a builder that does not
  // distinguish ALTER from CREATE.
  static const TDefinitionCalls<TSessionServices, TWYVRole> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateRole, &TSessionServices::BeginCreateRole, &TSessionServices::EndCreateRole, &TSessionServices::CancelCreateRole},
      .Alter = {fc::AlterRole, &TSessionServices::BeginAlterRole, &TSessionServices::EndAlterRole, &TSessionServices::CancelAlterRole},
      .DropCode = fc::DropRole,
      .Drop = &TSessionServices::DropRole,
      .RenameCode = fc::RenameRole,
      .Rename = &TSessionServices::RenameRole,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVRole& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        Evaluator.FillRole(Object, Token);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVJob>& DefinitionCalls(const TWYVJob*) {
  // Covers CREATE, ALTER, DROP and RENAME. ENABLE, DISABLE and RESET of a job don't fit this table
  // and have handlers further down.
  static const TDefinitionCalls<TSessionServices, TWYVJob> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateJob, &TSessionServices::BeginCreateJob, &TSessionServices::EndCreateJob, &TSessionServices::CancelCreateJob},
      .Alter = {fc::AlterJob, &TSessionServices::BeginAlterJob, &TSessionServices::EndAlterJob, &TSessionServices::CancelAlterJob},
      .DropCode = fc::DropJob,
      .Drop = &TSessionServices::DropJob,
      .RenameCode = fc::RenameJob,
      .Rename = &TSessionServices::RenameJob,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVJob& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        Evaluator.FillJob(Object, Token);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVStore>& DefinitionCalls(const TWYVStore*) {
  // The null Drop makes DropDefinition unusable for stores, as it calls through the pointer
  // without a test. FillStatementTables therefore enters DropStore for this kind and must keep
  // doing so.
  static const TDefinitionCalls<TSessionServices, TWYVStore> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateStore, &TSessionServices::BeginCreateStore, &TSessionServices::EndCreateStore, &TSessionServices::CancelCreateStore},
      .Alter = {fc::AlterStore, &TSessionServices::BeginAlterStore, &TSessionServices::EndAlterStore, &TSessionServices::CancelAlterStore},
      .DropCode = fc::DropStore,
      .Drop = nullptr,  // DROP STORE has a handler of its own (KEEP CONTENTS)
      .RenameCode = fc::RenameStore,
      .Rename = &TSessionServices::RenameStore,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVStore& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        Evaluator.FillStore(Object, Token);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVTextFilter>& DefinitionCalls(const TWYVTextFilter*) {
  static const TDefinitionCalls<TSessionServices, TWYVTextFilter> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateTextFilter, &TSessionServices::BeginCreateTextFilter, &TSessionServices::EndCreateTextFilter, &TSessionServices::CancelCreateTextFilter},
      .Alter = {fc::AlterTextFilter, &TSessionServices::BeginAlterTextFilter, &TSessionServices::EndAlterTextFilter, &TSessionServices::CancelAlterTextFilter},
      .DropCode = fc::DropTextFilter,
      .Drop = &TSessionServices::DropTextFilter,
      .RenameCode = fc::RenameTextFilter,
      .Rename = &TSessionServices::RenameTextFilter,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVTextFilter& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        // Altering is passed on here, so the builder can tell an existing filter that is being
        // changed from a new one.
        Evaluator.FillTextFilter(Object, Token, Altering);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVWordGenerator>& DefinitionCalls(const TWYVWordGenerator*) {
  static const TDefinitionCalls<TSessionServices, TWYVWordGenerator> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateWordGenerator, &TSessionServices::BeginCreateWordGenerator, &TSessionServices::EndCreateWordGenerator, &TSessionServices::CancelCreateWordGenerator},
      .Alter = {fc::AlterWordGenerator, &TSessionServices::BeginAlterWordGenerator, &TSessionServices::EndAlterWordGenerator, &TSessionServices::CancelAlterWordGenerator},
      .DropCode = fc::DropWordGenerator,
      .Drop = &TSessionServices::DropWordGenerator,
      .RenameCode = fc::RenameWordGenerator,
      .Rename = &TSessionServices::RenameWordGenerator,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVWordGenerator& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        // Like the text filter, this builder is told whether it works on a new object or on one
        // returned by BeginAlterWordGenerator.
        Evaluator.FillWordGenerator(Object, Token, Altering);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVMigrator>& DefinitionCalls(const TWYVMigrator*) {
  static const TDefinitionCalls<TSessionServices, TWYVMigrator> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateMigrator, &TSessionServices::BeginCreateMigrator, &TSessionServices::EndCreateMigrator, &TSessionServices::CancelCreateMigrator},
      .Alter = {fc::AlterMigrator, &TSessionServices::BeginAlterMigrator, &TSessionServices::EndAlterMigrator, &TSessionServices::CancelAlterMigrator},
      .DropCode = fc::DropMigrator,
      .Drop = &TSessionServices::DropMigrator,
      .RenameCode = fc::RenameMigrator,
      .Rename = &TSessionServices::RenameMigrator,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVMigrator& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        // The third builder that receives Altering; the other entries leave it out or, for
        // modules, use it before the builder is called.
        Evaluator.FillMigrator(Object, Token, Altering);
      }};
  return calls;
}

const TDefinitionCalls<TSessionServices, TWYVModule>& DefinitionCalls(const TWYVModule*) {
  static const TDefinitionCalls<TSessionServices, TWYVModule> calls{
      .ServicesOf = &E::StatementSession,
      .Create = {fc::CreateModule, &TSessionServices::BeginCreateModule, &TSessionServices::EndCreateModule, &TSessionServices::CancelCreateModule},
      .Alter = {fc::AlterModule, &TSessionServices::BeginAlterModule, &TSessionServices::EndAlterModule, &TSessionServices::CancelAlterModule},
      .DropCode = fc::DropModule,
      .Drop = &TSessionServices::DropModule,
      .RenameCode = fc::RenameModule,
      .Rename = &TSessionServices::RenameModule,
      .Fill = []([[maybe_unused]] E& Evaluator, TWYVModule& Object, TWYVExprToken& Token, [[maybe_unused]] bool Altering) {
        // On ALTER the object is told to unload before FillModule changes its definition, so the
        // order of these two lines matters. The unload has already happened if FillModule then
        // fails, and CancelAlterModule is the step that follows. A CREATE skips it.
        if (Altering) Object.UnloadModule();
           Evaluator.FillModule(Object, Token);
      }};
  return calls;
}

template <typename T>
const auto& CallsOf() {
  // The null pointer does nothing but select the overload: CallsOf<TWYVRole>() picks the one
  // taking a const TWYVRole*. A new kind needs its own DefinitionCalls overload before the four
  // definition handlers can be used with it.
  return DefinitionCalls(static_cast<const T*>(nullptr));
}

// Begin, Fill, End through Step; Cancel after any failure past Begin.
template <typename T, typename TCalls>
void BuildDefinition(E& Evaluator, TWYVExprToken& Token, const TCalls& Calls,
                     const TDefinitionStep<typename TCalls::Services, T>& Step, bool Altering) {
  // For CREATE VIEW this runs with code 130: StatementDatabase finds the services, BeginCreateView
  // returns the object, Fill calls FillView, and EndCreateView completes it. If FillView throws,
  // CancelCreateView runs instead of the End, and the error is then logged with 130.
  Evaluator.RunLogged(Token, Step.Code, [&] {
    // Looked up inside RunLogged, so that a missing database is handled like any other failure of
    // the statement. Nothing needs cancelling at this point, because Begin has not run.
    typename TCalls::Services& services = (Evaluator.*Calls.ServicesOf)(Token);
    T* object = (services.*Step.Begin)(Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          Calls.Fill(Evaluator, *object, Token, Altering);
          (services.*Step.End)(object);
        },
        [&] { (services.*Step.Cancel)(object); });
  });
}

}  // namespace

// ---- Managers and logging ----------------------------------------------------------------------

TWYVStatementDatabase& TWYVLocalExprEvaluator::StatementDatabase(TWYVExprToken& Token) {
  // Three cases end in the same refusal: no context, a context without a current manager, and a
  // manager that isn't a TWYVStatementDatabase. The first two work because dynamic_cast of a null
  // pointer gives null.
  TWYVDatabaseManager* manager = FContext != nullptr ? FContext->CurrentDatabaseManager() : nullptr;
  auto* database = dynamic_cast<TWYVStatementDatabase*>(manager);
  // RaiseNoHandler has to leave by an exception, as the next line dereferences the pointer. The
  // handlers rely on this and use the returned reference without a test.
  if (database == nullptr) RaiseNoHandler(Token);
  return *database;
}

TWYVStatementSession& TWYVLocalExprEvaluator::StatementSession(TWYVExprToken& Token) {
  // The session is reached through the statement's database, so even statements on configuration
  // objects, such as CREATE USER, need a current database manager of the right type.
  TWYVStatementSession* session = StatementDatabase(Token).GetStatementSession();
  if (session == nullptr) RaiseNoHandler(Token);
  return *session;
}

// The session is looked up when an error has to be logged, not before Work, so a successful
// statement pays nothing for it.
void TWYVLocalExprEvaluator::RunLogged(TWYVExprToken& Token, int32_t FunctionCode, const std::function<void()>& Work) {
  try {
    // An exception that doesn't derive from std::exception isn't caught below: it passes to the
    // caller unlogged.
    Work();
  } catch (const std::exception& Error) {
    // Logging can fail itself. If Work failed because there is no statement database,
    // StatementSession raises again here; that second error is dropped and the first one goes on
    // to the caller.
    try {
      StatementSession(Token).LogError(Error, FunctionCode);
    } catch (...) {
    }
    // Rethrows the original object. Writing "throw Error" would copy it as a plain std::exception
    // and lose the derived type and what it carries.
    throw;
  }
}

// ---- Tables ----------------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::FillStatementTables() {
  // Kinds count from 1 and the tables from 0, so kind 1 lands in entry 0 and NumObjectKinds in
  // entry NumObjectKinds - 1. A kind of 0 would write in front of the table. Whoever looks a
  // handler up has to subtract the same 1.
  auto set = [](TStatementHandler* Table, int32_t Kind, TStatementHandler Handler) { Table[Kind - 1] = Handler; };
  // Short names for the four tables that nearly all kinds use. ENABLE, DISABLE and RESET have few
  // entries and are written with their full names.
  TStatementHandler* c = FCreateStatementsTable;
  TStatementHandler* a = FAlterStatementsTable;
  TStatementHandler* d = FDropStatementsTable;
  TStatementHandler* r = FRenameStatementsTable;
  set(c, kindDatabase, &E::CreateDatabase);
  set(a, kindDatabase, &E::AlterDatabase);
  set(d, kindDatabase, &E::DropDatabase);
  set(r, kindDatabase, &E::RenameDatabase);
  set(c, kindFunction, &E::CreateDefinition<TWYVFunction>);
  set(a, kindFunction, &E::AlterDefinition<TWYVFunction>);
  set(d, kindFunction, &E::DropDefinition<TWYVFunction>);
  set(r, kindFunction, &E::RenameDefinition<TWYVFunction>);
  set(c, kindIndex, &E::CreateIndex);
  set(a, kindIndex, &E::AlterIndex);
  set(d, kindIndex, &E::DropIndex);
  set(r, kindIndex, &E::RenameIndex);
  set(c, kindJob, &E::CreateDefinition<TWYVJob>);
  set(a, kindJob, &E::AlterDefinition<TWYVJob>);
  set(d, kindJob, &E::DropDefinition<TWYVJob>);
  set(r, kindJob, &E::RenameDefinition<TWYVJob>);
  set(FEnableStatementsTable, kindJob, &E::EnableJob);
  set(FDisableStatementsTable, kindJob, &E::DisableJob);
  set(FResetStatementsTable, kindJob, &E::ResetJob);
  set(c, kindStore, &E::CreateDefinition<TWYVStore>);
  set(a, kindStore, &E::AlterDefinition<TWYVStore>);
  set(d, kindStore, &E::DropStore);
  set(r, kindStore, &E::RenameDefinition<TWYVStore>);
  set(c, kindMigrator, &E::CreateDefinition<TWYVMigrator>);
  set(a, kindMigrator, &E::AlterDefinition<TWYVMigrator>);
  set(d, kindMigrator, &E::DropDefinition<TWYVMigrator>);
  set(r, kindMigrator, &E::RenameDefinition<TWYVMigrator>);
  set(c, kindProcedure, &E::CreateDefinition<TWYVProcedure>);
  set(a, kindProcedure, &E::AlterDefinition<TWYVProcedure>);
  set(d, kindProcedure, &E::DropDefinition<TWYVProcedure>);
  set(r, kindProcedure, &E::RenameDefinition<TWYVProcedure>);
  set(c, kindRole, &E::CreateDefinition<TWYVRole>);
  set(a, kindRole, &E::AlterDefinition<TWYVRole>);
  set(d, kindRole, &E::DropDefinition<TWYVRole>);
  set(r, kindRole, &E::RenameDefinition<TWYVRole>);
  set(c, kindTable, &E::CreateTable);
  set(a, kindTable, &E::AlterTable);
  set(d, kindTable, &E::DropTable);
  set(r, kindTable, &E::RenameTable);
  set(c, kindTextFilter, &E::CreateDefinition<TWYVTextFilter>);
  set(a, kindTextFilter, &E::AlterDefinition<TWYVTextFilter>);
  set(d, kindTextFilter, &E::DropDefinition<TWYVTextFilter>);
  set(r, kindTextFilter, &E::RenameDefinition<TWYVTextFilter>);
  set(c, kindTextIndex, &E::CreateTextIndex);
  set(a, kindTextIndex, &E::AlterTextIndex);
  set(c, kindTrigger, &E::CreateTrigger);
  set(a, kindTrigger, &E::AlterTrigger);
  set(d, kindTrigger, &E::DropTrigger);
  set(r, kindTrigger, &E::RenameTrigger);
  set(FEnableStatementsTable, kindTrigger, &E::EnableTrigger);
  set(FDisableStatementsTable, kindTrigger, &E::DisableTrigger);
  set(c, kindUser, &E::CreateDefinition<TWYVUser>);
  set(a, kindUser, &E::AlterDefinition<TWYVUser>);
  set(d, kindUser, &E::DropDefinition<TWYVUser>);
  set(r, kindUser, &E::RenameDefinition<TWYVUser>);
  set(c, kindView, &E::CreateDefinition<TWYVView>);
  set(a, kindView, &E::AlterDefinition<TWYVView>);
  set(d, kindView, &E::DropDefinition<TWYVView>);
  set(r, kindView, &E::RenameDefinition<TWYVView>);
  set(c, kindWordGenerator, &E::CreateDefinition<TWYVWordGenerator>);
  set(a, kindWordGenerator, &E::AlterDefinition<TWYVWordGenerator>);
  set(d, kindWordGenerator, &E::DropDefinition<TWYVWordGenerator>);
  set(r, kindWordGenerator, &E::RenameDefinition<TWYVWordGenerator>);
  set(c, kindModule, &E::CreateDefinition<TWYVModule>);
  set(a, kindModule, &E::AlterDefinition<TWYVModule>);
  set(d, kindModule, &E::DropDefinition<TWYVModule>);
  set(r, kindModule, &E::RenameDefinition<TWYVModule>);
  set(FResetStatementsTable, NumObjectKinds, &E::ResetServerSessionStatistics);
  // Runs after the entries above, so anything it writes into the same slot replaces them. Text
  // indexes get no DROP or RENAME entry in the list above.
  FillAdminStatements();
}

// ---- Configuration objects -------------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateDatabase(TWYVExprToken& Token) {
  // SessionDefinition does the cancelling and RunLogged the logging, so this handler just supplies
  // the session's three calls and the builder. The false tells FillDatabase that this is a new
  // database.
  RunLogged(Token, fc::CreateDatabase, [&] {
    SessionDefinition<TWYVDatabaseContainer>(StatementSession(Token), Token, &TSessionServices::BeginCreateDatabase,
                                             &TSessionServices::EndCreateDatabase, &TSessionServices::CancelCreateDatabase,
                                             [&](TWYVDatabaseContainer& Db) { FillDatabase(Db, Token, false); });
  });
}

void TWYVLocalExprEvaluator::AlterDatabase(TWYVExprToken& Token) {
  // ALTER DATABASE works on a separate copy: the existing object is read, the statement is applied
  // to the copy, and EndAlterDatabase receives both. This is why it can't use SessionDefinition,
  // whose End and Cancel take a single object.
  RunLogged(Token, fc::AlterDatabase, [&] {
    TSessionServices& session = StatementSession(Token);
    TWYVDatabaseContainer* existing = session.BeginAlterDatabase(Token.OptionalArgumentName(ArgName));
    // Declared before WithCancel so that the Cancel lambda can reach it. It is still empty if the
    // failure came before the copy was made, so CancelAlterDatabase has to accept an empty
    // pointer.
    std::unique_ptr<TWYVDatabaseContainer> copy;
    WithCancel(
        [&] {
          // The configuration is needed to create a fresh object. This test stands inside the work
          // because Begin has already succeeded, so a refusal here must still lead to Cancel.
          TWYVConfig* config = session.GetSessionConfig();
          if (config == nullptr) RaiseNoHandler(Token);
          std::unique_ptr<TWYVConfigObject> fresh = config->Databases()->GetNewObject(session.GetCurrentUser());
          // GetNewObject returns the base type, so ownership moves over by release and reset. The
          // static_cast is not checked at run time and relies on the Databases collection creating
          // TWYVDatabaseContainer objects.
          copy.reset(static_cast<TWYVDatabaseContainer*>(fresh.release()));
          // The copy must take over the existing settings before FillDatabase runs. In the other
          // order the old values would be laid over those the statement asks for.
          copy->Assign(existing, false);
          // Set after Assign, so that nothing Assign takes over can replace the mark.
          copy->SetTemporary(true);
          FillDatabase(*copy, Token, true);
          // A unique_ptr can't be copied, so passing copy by name means the session gets a
          // reference and may take the object over. Whatever is left in copy is destroyed when the
          // handler returns.
          session.EndAlterDatabase(existing, copy);
        },
        [&] { session.CancelAlterDatabase(existing, copy); });
  });
}

void TWYVLocalExprEvaluator::DropDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::DropDatabase, [&] {
    // KEEP CONTENTS is recognised by the presence of its argument: no argument gives false, and
    // any argument gives true.
    StatementSession(Token).DropDatabase(Token.OptionalArgumentName(ArgName), Token.OptionalArgument(ArgKeepContents) != nullptr);
  });
}

void TWYVLocalExprEvaluator::RenameDatabase(TWYVExprToken& Token) {
  // The old name comes from place 0 and the new one from place 1, the same places RenameDefinition
  // reads.
  RunLogged(Token, fc::RenameDatabase, [&] {
    StatementSession(Token).RenameDatabase(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName));
  });
}

void TWYVLocalExprEvaluator::DropStore(TWYVExprToken& Token) {
  // The Drop pointer of TDefinitionCalls takes a name and nothing else, so the additional KEEP
  // CONTENTS flag needs this handler.
  RunLogged(Token, fc::DropStore, [&] {
    StatementSession(Token).DropStore(Token.OptionalArgumentName(ArgName), Token.OptionalArgument(ArgKeepContents) != nullptr);
  });
}

// ---- Jobs: ENABLE, DISABLE, RESET ------------------------------------------------------------------

namespace {

// The engine switches a server's jobs for every session, in a session of
// its own that is logged in as System: the statement's own user must be a
// logged-in administrator, as for the session's own switches.
void CheckJobSwitch(TSessionServices& Session, TWYVExprToken& Token, std::u16string_view Verb) {
  // Builds the text that the two checks receive: with a job Nightly it is "ENABLE JOB Nightly",
  // and without a job token it is "ENABLE JOBS".
  std::u16string operation(Verb);
  if (TWYVExprToken* job = Token.OptionalArgument(ArgName))
    operation += u" JOB " + job->Name();
  else
    operation += u" JOBS";
  // The login is checked before the administrator right. Neither call returns something that is
  // tested here, so a refusal must come as an exception, which then also keeps the caller from
  // reaching the engine.
  Session.CheckLoggedIn(operation);
  Session.CheckAdministrator(operation);
}

}  // namespace

void TWYVLocalExprEvaluator::EnableJob(TWYVExprToken& Token) {
  // The order is engine, rights, switch, refresh. The rights have to be checked before the engine
  // is called, since the engine acts in its own System session and not as the statement's user.
  RunLogged(Token, fc::EnableJob, [&] {
    TSessionServices& session = StatementSession(Token);
    TWYVEngineManager* engine = session.GetSessionEngineManager();
    // A session without an engine manager can't switch jobs at all, so it is refused before the
    // user's rights are looked at.
    if (engine == nullptr) RaiseSessionOperationUnavailable(u"ENABLE JOB");
    CheckJobSwitch(session, Token, u"ENABLE");
    // The job token is optional: ENABLE JOB with a name switches that job, while a missing
    // argument 0 calls EnableJobs for all of them.
    if (TWYVExprToken* job = Token.OptionalArgument(ArgName))
      engine->EnableJob(job->Name());
    else
      engine->EnableJobs();
    // Comes after the switch, and is skipped when the switch throws, so the session's jobs table
    // is reset only once the engine has accepted the change.
    session.ResetJobsTable();
  });
}

void TWYVLocalExprEvaluator::DisableJob(TWYVExprToken& Token) {
  // Mirrors EnableJob step by step, with code 97 and the engine's disabling calls. A change to the
  // order of checks in one of them belongs in the other as well.
  RunLogged(Token, fc::DisableJob, [&] {
    TSessionServices& session = StatementSession(Token);
    TWYVEngineManager* engine = session.GetSessionEngineManager();
    if (engine == nullptr) RaiseSessionOperationUnavailable(u"DISABLE JOB");
    CheckJobSwitch(session, Token, u"DISABLE");
    // As with ENABLE, a missing job token means all jobs, so a nil argument must not be mistaken
    // for an empty name.
    if (TWYVExprToken* job = Token.OptionalArgument(ArgName))
      engine->DisableJob(job->Name());
    else
      engine->DisableJobs();
    session.ResetJobsTable();
  });
}

void TWYVLocalExprEvaluator::ResetJob(TWYVExprToken& Token) {
  // Goes to the session directly and needs no engine manager, unlike ENABLE and DISABLE.
  RunLogged(Token, fc::ResetJob, [&] { StatementSession(Token).ResetJob(Token.OptionalArgumentName(ArgName)); });
}

// Has no function code and runs outside RunLogged, so an error from the argument or from the
// session passes to the caller without being logged here. It is entered in the RESET table under
// NumObjectKinds.
void TWYVLocalExprEvaluator::ResetServerSessionStatistics(TWYVExprToken& Token) {
  // The value is evaluated (its errors are the statement's) and not used.
  if (TWYVExprToken* argument = Token.OptionalArgument(0)) (void)EvaluateInteger(*argument);
  // The statement runs on its own session, whose lock its caller may hold
  // already (a server's request): the counters are cleared without it.
  StatementSession(Token).ClearStatistics();
}

// ---- Catalog objects: tables -----------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateTable(TWYVExprToken& Token) {
  // The work has two phases. First the table is defined and handed over by End; then AS or FROM
  // loads its rows. Both lie inside WithCancel, so Cancel may run either before or after End has
  // completed.
  RunLogged(Token, fc::CreateTable, [&] {
    D& database = StatementDatabase(Token);
    TWYVExprToken* nameToken = Token.OptionalArgument(ArgName);
    // CREATE TEMPORARY TABLE is told apart by the TokenID of the name token, not by an argument.
    // Without a name token the table counts as an ordinary one with an empty name.
    const bool temporary = nameToken != nullptr && nameToken->TokenID() == TemporaryTableID;
    const std::u16string name = NameOf(nameToken);
    // The choice made here binds the rest of the handler: End and Cancel below test the same flag,
    // so that a table begun as temporary is also ended or cancelled as temporary.
    TWYVBaseTable* table =
        temporary ? database.BeginCreateTemporaryTable(name, true) : database.BeginCreateTable(name);
    WithCancel(
        [&] {
          // AS is tested before FROM in both phases. If both were present, AS would decide the
          // definition and the loading alike, so the two phases can't disagree.
          TWYVExprToken* as = Token.OptionalArgument(ArgTableAs);
          TWYVExprToken* from = Token.OptionalArgument(ArgTableFrom);
          if (as != nullptr)
            FillTableFromQuery(*table, Token);
          else if (from != nullptr) {
            // For FROM the columns don't come from the statement: the catalog builds the table
            // that the updates are loaded into. This must happen before End, while the definition
            // is still open.
            TWYVCatalog* catalog = database.GetStatementCatalog();
            if (catalog == nullptr) RaiseNoHandler(Token);
            catalog->BuildUpdatesTable(table);
          } else
            FillTableDefinition(*table, Token);
          // From here on the definition is complete. The rows can be loaded only after this step,
          // because the loading calls below work on the finished table.
          if (temporary)
            database.EndCreateTemporaryTable(table);
          else
            database.EndCreateTable(table);
          // The table belongs to the catalog now; filling it may still fail,
          // and Cancel then reports the failure and undoes the catalog update.
          if (as != nullptr) {
            // Tested after End, so a missing factory refuses the statement when the table already
            // exists in the catalog, and Cancel then has to take it back. The definition phase of
            // AS does not test it here.
            if (FValueFactory == nullptr) RaiseNoHandler(Token);
            // Argument 0 of AS is the query, and argument 1 stands for WITH DATA. The call is made
            // in both cases with the flag true or false, so CREATE TABLE ... AS without WITH DATA
            // still reaches the factory.
            FValueFactory->ExecuteQueryIntoTable(*this, *as->Argument(0), *table, as->OptionalArgument(1) != nullptr);
          } else if (from != nullptr) {
            // Named updates at place 1 are loaded by name, with the store's name from place 2 or
            // an empty name. Without them the published updates are loaded for the tables listed
            // at place 0, and a missing list gives an empty vector.
            if (TWYVExprToken* updates = from->OptionalArgument(1))
              database.LoadUpdatesIntoTable(updates->Name(), NameOf(from->OptionalArgument(2)), {}, table);
            else
              database.LoadPublishedUpdatesIntoTable(TableNames(from->OptionalArgument(0)), table);
          }
        },
        [&] {
          // Must match the Begin chosen above, as temporary and ordinary tables have separate
          // Cancel calls.
          if (temporary)
            database.CancelCreateTemporaryTable(table);
          else
            database.CancelCreateTable(table);
        });
  });
}

void TWYVLocalExprEvaluator::AlterTable(TWYVExprToken& Token) {
  // Like ALTER DATABASE, this changes a second table object and leaves it to EndAlterTable to
  // bring the existing one and the copy together.
  RunLogged(Token, fc::AlterTable, [&] {
    D& database = StatementDatabase(Token);
    TWYVBaseTable* existing = database.BeginAlterTable(Token.OptionalArgumentName(ArgName));
    // Stays null until the maintenance table exists. The Cancel lambda captures it by reference
    // and so sees its value at the time of the failure: null if creating the copy failed,
    // otherwise the copy.
    TWYVBaseTable* copy = nullptr;
    WithCancel(
        [&] {
          // Done inside the work and not before it, because Begin has already run; a failure to
          // create the copy must still release existing through CancelAlterTable.
          copy = database.CreateMaintenanceTable(existing);
          if (copy == nullptr) RaiseNoHandler(Token);
          // Gets both tables, so the old definition can be compared with or carried into the copy,
          // and the backup flag from place 17. EndAlterTable has no backup parameter, unlike the
          // End of an index.
          AlterTableDefinition(*existing, *copy, Token, BackupFiles(Token, ArgTableNoBackup));
          database.EndAlterTable(existing, copy);
        },
        [&] { database.CancelAlterTable(existing, copy); });
  });
}

void TWYVLocalExprEvaluator::DropTable(TWYVExprToken& Token) {
  // The lookup of the database lies inside the lambda, so its failure is logged under code 122
  // like one of the drop itself.
  RunLogged(Token, fc::DropTable, [&] { StatementDatabase(Token).DropTable(Token.OptionalArgumentName(ArgName)); });
}

void TWYVLocalExprEvaluator::RenameTable(TWYVExprToken& Token) {
  // Tables have no entry among the DefinitionCalls, so RENAME is written out, with the same places
  // 0 and 1.
  RunLogged(Token, fc::RenameTable, [&] {
    StatementDatabase(Token).RenameTable(Token.OptionalArgumentName(ArgName), Token.OptionalArgumentName(ArgNewName));
  });
}

// ---- Views and routines ------------------------------------------------------------------------------

template <typename T>
void TWYVLocalExprEvaluator::CreateDefinition(TWYVExprToken& Token) {
  // One body serves all kinds with a DefinitionCalls entry. Taking its address in
  // FillStatementTables creates the version for each listed kind, which works because the template
  // is defined in the same source file.
  const auto& calls = CallsOf<T>();
  BuildDefinition<T>(*this, Token, calls, calls.Create, /*Altering=*/false);
}

// Differs from CreateDefinition in the step and the flag, which have to change together:
// Calls.Alter with true. With false, the builders that look at Altering would treat an existing
// object as a new one.
template <typename T>
void TWYVLocalExprEvaluator::AlterDefinition(TWYVExprToken& Token) {
  const auto& calls = CallsOf<T>();
  BuildDefinition<T>(*this, Token, calls, calls.Alter, /*Altering=*/true);
}

// Calls through Drop without a test, so it may be entered only for kinds whose entry has one;
// TWYVStore does not.
template <typename T>
void TWYVLocalExprEvaluator::DropDefinition(TWYVExprToken& Token) {
  const auto& calls = CallsOf<T>();
  // ServicesOf is applied to this evaluator first, and the resulting database or session is then
  // the object on which Drop is called. For a role that amounts to
  // StatementSession(Token).DropRole(name).
  RunLogged(Token, calls.DropCode, [&] { ((this->*calls.ServicesOf)(Token).*calls.Drop)(Token.OptionalArgumentName(ArgName)); });
}

// Works for stores too, since their entry leaves out Drop but not Rename.
template <typename T>
void TWYVLocalExprEvaluator::RenameDefinition(TWYVExprToken& Token) {
  const auto& calls = CallsOf<T>();
  RunLogged(Token, calls.RenameCode, [&] {
    ((this->*calls.ServicesOf)(Token).*calls.Rename)(Token.OptionalArgumentName(ArgName),
                                                      Token.OptionalArgumentName(ArgNewName));
  });
}

// ---- Indexes and text indexes --------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateIndex(TWYVExprToken& Token) {
  // FillIndex is the builder for plain indexes; BuildIndex does the rest, including the NO BACKUP
  // FILES flag.
  BuildIndex(*this, Token, CreateIndexStep, &E::FillIndex);
}

void TWYVLocalExprEvaluator::AlterIndex(TWYVExprToken& Token) {
  // Same builder as CREATE, applied to the index that BeginAlterIndex returned.
  BuildIndex(*this, Token, AlterIndexStep, &E::FillIndex);
}

void TWYVLocalExprEvaluator::CreateTextIndex(TWYVExprToken& Token) {
  // Uses the step of a plain index, so BeginCreateIndex supplies the object here as well. What
  // makes it a text index is left to FillTextIndex.
  BuildIndex(*this, Token, CreateIndexStep, &E::FillTextIndex);
}

void TWYVLocalExprEvaluator::AlterTextIndex(TWYVExprToken& Token) {
  // Pairs the ALTER step with the text builder; a failure is logged with 141, as for a plain
  // index.
  BuildIndex(*this, Token, AlterIndexStep, &E::FillTextIndex);
}

void TWYVLocalExprEvaluator::DropIndex(TWYVExprToken& Token) {
  // An index is found by its table and its own name, in that order. The flag is worked out as for
  // CREATE and ALTER, from the absence of place 7.
  RunLogged(Token, fc::DropIndex, [&] {
    StatementDatabase(Token).DropIndex(Token.OptionalArgumentName(ArgIndexTable), Token.OptionalArgumentName(ArgName),
                                       BackupFiles(Token, ArgIndexNoBackup));
  });
}

void TWYVLocalExprEvaluator::RenameIndex(TWYVExprToken& Token) {
  // The new name sits at place 2 because place 1 holds the table. Using ArgNewName here would
  // rename the index to its table's name.
  RunLogged(Token, fc::RenameIndex, [&] {
    StatementDatabase(Token).RenameIndex(Token.OptionalArgumentName(ArgIndexTable), Token.OptionalArgumentName(ArgName),
                                         Token.OptionalArgumentName(ArgIndexNewName));
  });
}

// ---- Triggers --------------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::CreateTrigger(TWYVExprToken& Token) {
  // Follows the course of BuildIndex, but with a TWYVBaseTable and without a backup flag, so the
  // two can't share the same step type.
  RunLogged(Token, fc::CreateTrigger, [&] {
    D& database = StatementDatabase(Token);
    // Set by BeginCreateTrigger through its reference parameter; the builder dereferences it, so
    // Begin must not return normally and leave it null.
    TWYVBaseTable* table = nullptr;
    TWYVTrigger* trigger =
        database.BeginCreateTrigger(Token.OptionalArgumentName(ArgTriggerTable), table, Token.OptionalArgumentName(ArgName));
    WithCancel(
        [&] {
          // The trigger must be filled before End receives it. If either call throws,
          // CancelCreateTrigger gets the same table and trigger.
          FillTrigger(*table, *trigger, Token);
          database.EndCreateTrigger(table, trigger);
        },
        [&] { database.CancelCreateTrigger(table, trigger); });
  });
}

void TWYVLocalExprEvaluator::AlterTrigger(TWYVExprToken& Token) {
  // The same course as CreateTrigger with the ALTER calls. There is no separate copy in this
  // handler: the trigger that Begin returns is the one filled, ended or cancelled.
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
  // The table comes from place 2 and is passed first, followed by the trigger's name from place 0.
  RunLogged(Token, fc::DropTrigger, [&] {
    StatementDatabase(Token).DropTrigger(Token.OptionalArgumentName(ArgTriggerTable), Token.OptionalArgumentName(ArgName));
  });
}

void TWYVLocalExprEvaluator::RenameTrigger(TWYVExprToken& Token) {
  // Reads three places out of order: table 2, old name 0, new name 3. All are strings, so the
  // compiler would not notice a swap.
  RunLogged(Token, fc::RenameTrigger, [&] {
    StatementDatabase(Token).RenameTrigger(Token.OptionalArgumentName(ArgTriggerTable), Token.OptionalArgumentName(ArgName),
                                           Token.OptionalArgumentName(ArgTriggerNewName));
  });
}

void TWYVLocalExprEvaluator::EnableTrigger(TWYVExprToken& Token) {
  // With a trigger token this switches one trigger; without it, all triggers of the table at place
  // 2. The table is passed in both cases.
  RunLogged(Token, fc::EnableTrigger, [&] {
    D& database = StatementDatabase(Token);
    if (TWYVExprToken* trigger = Token.OptionalArgument(ArgName))
      database.EnableTrigger(Token.OptionalArgumentName(ArgTriggerTable), trigger->Name());
    else
      database.EnableTriggers(Token.OptionalArgumentName(ArgTriggerTable));
  });
}

void TWYVLocalExprEvaluator::DisableTrigger(TWYVExprToken& Token) {
  // The counterpart of EnableTrigger with code 156; both must treat a missing trigger token as
  // "all".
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
  // Collects the names in the order of the list and keeps duplicates. A nil list gives an empty
  // result, and nil entries are skipped, so a list of A, nil, B becomes A, B.
  std::vector<std::u16string> names;
  if (List == nullptr) return names;
  for (TWYVExprToken* table : List->ArgumentTokens())
    if (table != nullptr) names.push_back(table->Name());
  return names;
}

}  // namespace wyv
