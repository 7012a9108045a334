// The Configuration database's 26 tables: registered in its Default
// schema when the session opens, filled when first read for the session's
// effective user, and filled again after the configuration (or the event
// log, or a store or migrator setting) changes, or on every explicit
// refresh for the tables that always reload. They share the row writer,
// the reader, the population bracket and the generic walks with the
// Information tables (wyvinfotablefill.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvlog.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/managers/wyvlogmgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvinfotablefill.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvserversessionview.h"
#include "engine/local/managers/wyvsessionsnapshots.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// The tables in registration order.
enum TConfigTableKind : int32_t {
  // An enumerator's value is the table's index in ConfigFills, ConfigTableSpecs, MakeConfigLists
  // and the session's FConfigTables, so a new table has to go into the same place in each of them.
  // For example ctJobs is 22: fill 22 is FillJobs, entry 22 of the specs is {true, false}, and
  // list 22 is a TWYVJobs.
  ctDataTypes,
  ctCollations,
  ctModules,
  ctTextFilters,
  ctWordGenerators,
  ctMigrators,
  ctMigratorParams,
  ctMigratorTables,
  ctMigratorViews,
  ctMigratorFunctions,
  ctMigratorProcedures,
  ctLogEvents,
  ctBackups,
  ctServerSessions,
  ctServerSessionLocks,
  ctServerSessionStatistics,
  ctUpdates,
  ctUsers,
  ctRoles,
  ctUserRoles,
  ctDatabases,
  ctDatabasePrivileges,
  ctJobs,
  ctStores,
  ctFiles,
  ctStorePrivileges,
  // Not a table: as the last enumerator it equals the number of tables, 26, and sizes both arrays.
  // An initializer too many in ConfigFills does not compile, but one too few leaves a null routine
  // at the end.
  ctConfigTableCount
};

// What every fill is given.
struct TConfigFill {
  // The members are references borrowed for a single call. LoadConfigurationTable builds the
  // structure as a temporary, so a fill must not keep it or its members after returning.
  TWYVInfoRowWriter& Row;
  const TWYVInfoReader& Reader;
  TWYVLocalSessionManager& Session;
  TWYVConfig& Config;
};

using TConfigFillRoutine = void (*)(const TConfigFill&);

// The names the Databases and DatabasePrivileges tables leave out.
bool ListedDatabase(TWYVDatabaseContainer& Database) {
  // Both comparisons ignore case. The two fills share this test, so a database left out of one
  // table is left out of the other as well.
  return !SameTextCaseInsensitive(Database.GetName(), u"Configuration") &&
         !SameTextCaseInsensitive(Database.GetName(), u"__Cursor__Cache");
}

// The definition texts of the configuration tables: full for an
// administrator, restricted for any other user.
void WriteDefinitionSQL(const TConfigFill& F, TWYVConfigObject& Object) {
  F.Row.Text(u"CreateSQL", Object.GetCreateSQL(true, false, /*Restricted=*/!F.Reader.Administrator));
  F.Row.Text(u"DropSQL", Object.GetDropSQL(true, false));
}

// Name and Description of a member, its module for one that is not a
// system object, and its definition texts (TextFilters, WordGenerators,
// Migrators share this shape).
template <typename T>
void FillModuleObjects(const TConfigFill& F, TWYVConfigObjects& List, void (*More)(TWYVInfoRowWriter&, T&)) {
  // Typed walk over an untyped list: T is named explicitly by the caller, because it cannot be
  // deduced from List and More has to receive the concrete type.
  ForEachInfoMember<T>(List, [&](T& object, int32_t) {
    F.Row.Begin();
    F.Row.Text(u"Name", object.GetName());
    F.Row.Text(u"Description", object.Description());
    if (!object.SystemObject()) F.Row.Text(u"ModuleName", object.ModuleName());
    // Adds what a single kind has beyond the shared columns: the filter type for text filters,
    // nothing for word generators and migrators. More is a plain function pointer, so a lambda
    // passed for it cannot capture.
    More(F.Row, object);
    WriteDefinitionSQL(F, object);
    F.Row.Insert();
  });
}

// No test of the reader here or in FillCollations: the rows are the same for an administrator and
// for any other user.
void FillDataTypes(const TConfigFill& F) {
  ForEachInfoMember<TWYVDataType>(*F.Config.DataTypes(), [&](TWYVDataType& type, int32_t) {
    F.Row.Begin();
    F.Row.Text(u"Name", type.GetName());
    F.Row.Text(u"Description", type.Description());
    F.Row.Integer(u"BinarySize", type.BinarySize());
    F.Row.Insert();
  });
}

void FillCollations(const TConfigFill& F) {
  ForEachInfoMember<TWYVConfigObject>(*F.Config.Collations(), [&](TWYVConfigObject& collation, int32_t) {
    F.Row.Begin();
    F.Row.Text(u"Name", collation.GetName());
    F.Row.Text(u"Description", collation.Description());
    F.Row.Insert();
  });
}

// The event log from its oldest event, for administrators only, inside
// the log's read bracket.
void FillLogEvents(const TConfigFill& F) {
  // Another user gets an empty table and not an error. The test comes before BeginRead, so such a
  // read does not touch the log.
  if (!F.Reader.Administrator) return;
  TWYVLogManager* log = F.Session.LogManager();
  if (log == nullptr) return;
  // Called before the guard below exists, so a BeginRead that throws is not answered by an
  // EndRead.
  log->BeginRead();
  struct TEnd {
    TWYVLogManager& Log;
    // Runs on the normal way out and also while an exception from a row is passing through; a
    // second exception thrown at that moment would end the process, hence the empty catch.
    ~TEnd() {
      try {
        Log.EndRead();
      } catch (...) {
      }
    }
  } end{*log};
  TWYVLogEvent event(log);
  // One event object serves the whole walk and is overwritten by each step, so a row has to be
  // inserted before Next is called.
  for (bool more = log->First(event); more; more = log->Next(event)) {
    F.Row.Begin();
    F.Row.Text(u"Category", event.CategoryName());
    F.Row.Text(u"Function", event.FunctionName());
    // The error code is written for events of the error category alone; for other categories the
    // column is left unwritten.
    if (event.Category == lcError) F.Row.Integer(u"ErrorCode", event.ErrorCode);
    F.Row.Text(u"Description", event.Description);
    F.Row.TimeStamp(u"LogTimeStamp", event.DateTime);
    F.Row.Version(u"Version", Currency::FromRaw(event.Version));
    F.Row.Integer(u"Build", event.Build);
    F.Row.Text(u"ProductType", event.ProductType);
    F.Row.Text(u"User", event.UserName);
    F.Row.Text(u"Process", event.ProcessName);
    F.Row.Integer(u"ThreadID", event.ThreadID);
    F.Row.Integer(u"SessionID", event.SessionID);
    F.Row.Text(u"SessionName", event.SessionName);
    F.Row.Text(u"SessionDescription", event.SessionDescription);
    F.Row.Text(u"IPAddress", event.Address);
    F.Row.Boolean(u"Encrypted", event.Encrypted);
    F.Row.Insert();
  }
}

// Administrators every user, any other user only itself.
template <typename Each>
void ForEachListedUser(const TConfigFill& F, Each&& Visit) {
  // Users and UserRoles both walk through here, so a user hidden in one table is hidden in the
  // other. An ordinary reader is recognised by IsReader, and the walk simply passes over everyone
  // else.
  ForEachInfoMember<TWYVUser>(*F.Config.Users(), [&](TWYVUser& user, int32_t) {
    if (F.Reader.Administrator || F.Reader.IsReader(user)) Visit(user);
  });
}

void FillUsers(const TConfigFill& F) {
  // Read once before the walk, so all rows of one fill agree on whether the Password column is
  // written.
  const bool passwords = F.Session.EngineManager().Settings().ShowPasswords();
  ForEachListedUser(F, [&](TWYVUser& user) {
    F.Row.Begin();
    F.Row.Text(u"Name", user.GetName());
    if (passwords) F.Row.Text(u"Password", user.Password());
    // A value of 0 means no recorded change; the column is then left unwritten, so that zero does
    // not show up as a point in time.
    if (user.PasswordChanged() != 0) F.Row.TimeStamp(u"PasswordLastChanged", user.PasswordChanged());
    F.Row.Text(u"Description", user.Description());
    F.Row.Text(u"Attributes", user.Attributes());
    F.Row.Text(u"CreateSQL", user.GetCreateSQL(true, false, false));
    F.Row.Text(u"DropSQL", user.GetDropSQL(true, false));
    F.Row.Insert();
  });
}

// Administrators every role, any other user the roles granted to it.
void FillRoles(const TConfigFill& F) {
  ForEachInfoMember<TWYVRole>(*F.Config.Roles(), [&](TWYVRole& role, int32_t) {
    // The order of the tests matters: an administrator passes without User being looked at, and
    // the null test protects the call after it. Without a user no role is listed. The return
    // leaves the lambda, so the walk goes on with the next role.
    if (!F.Reader.Administrator && (F.Reader.User == nullptr || !F.Reader.User->HasBeenGrantedRole(&role))) return;
    F.Row.Begin();
    F.Row.Text(u"Name", role.GetName());
    F.Row.Text(u"Description", role.Description());
    F.Row.Text(u"Attributes", role.Attributes());
    F.Row.Text(u"CreateSQL", role.GetCreateSQL(true, false, false));
    F.Row.Text(u"DropSQL", role.GetDropSQL(true, false));
    F.Row.Insert();
  });
}

void FillUserRoles(const TConfigFill& F) {
  ForEachListedUser(F, [&](TWYVUser& user) {
    // One row per grant and not per role: two users holding the same role give two rows with the
    // same Name and different GrantedTo.
    ForEachInfoMember<TWYVUserRole>(*user.UserRoles(), [&](TWYVUserRole& grant, int32_t) {
      F.Row.Begin();
      F.Row.Text(u"Name", grant.GetName());
      F.Row.Text(u"GrantedTo", user.GetName());
      // A grant may have no grantor; GrantedBy is then left unwritten and the row is still
      // inserted.
      if (TWYVUser* by = grant.GrantedBy()) F.Row.Text(u"GrantedBy", by->GetName());
      F.Row.Text(u"CreateSQL", grant.GetCreateSQL(true, false, false));
      F.Row.Text(u"DropSQL", grant.GetDropSQL(true, false));
      F.Row.Insert();
    });
  });
}

void FillDatabases(const TConfigFill& F) {
  const bool catalogInfo = F.Session.EngineManager().Settings().ShowCatalogInfo();
  // The helper has the row writer and brackets the row itself, so the lambda contains no Begin or
  // Insert. It answers whether the row counts: false for a database that is not listed.
  InfoRowPerVisible<TWYVDatabaseContainer>(F.Row, F.Reader, *F.Config.Databases(), [&](TWYVDatabaseContainer& database) {
    if (!ListedDatabase(database)) return false;
    F.Row.Text(u"Name", database.GetName());
    F.Row.Text(u"Description", database.Description());
    F.Row.Text(u"Attributes", database.Attributes());
    // The path is shown to administrators alone, and not even to them for a system database.
    if (F.Reader.Administrator && !database.SystemObject()) F.Row.Text(u"Path", database.Path());
    F.Row.Boolean(u"InMemory", database.InMemory());
    F.Row.Boolean(u"EncryptedCatalog", database.EncryptedCatalog());
    F.Row.Text(u"DefaultCollation", F.Session.GetInformationCollationName(database.DefaultCollation()));
    if (catalogInfo) {
      // The session's manager of the database, freed again when it was
      // made only for this row.
      const bool registered = F.Session.FindLocalDatabaseManager(&database) != nullptr;
      // Whether the manager was registered had to be asked before this call, since the call may
      // create one and the answer afterwards would no longer tell the two cases apart.
      TWYVDatabaseManager* manager = F.Session.GetDatabaseManager(&database);
      struct TRelease {
        TWYVLocalSessionManager& Session;
        TWYVDatabaseContainer& Database;
        bool Release;
        ~TRelease() {
          // Release is true for a manager that was not registered before, was obtained, and is not
          // open. One that was registered earlier stays, and so does a new one that is already
          // open, because something may be using it.
          if (!Release) return;
          try {
            Session.ReleaseDatabaseManager(&Database);
          } catch (...) {
          }
        }
      } release{F.Session, database, !registered && manager != nullptr && !manager->Opened()};
      // The cast gives null both for no manager and for one that is not local; the two catalog
      // columns are then left unwritten. The release guard above runs at the end of this block,
      // after local has been used for the last time.
      if (auto* local = dynamic_cast<TWYVLocalDatabaseManager*>(manager)) {
        // Character set 1 is Unicode; any other number is reported as ANSI.
        F.Row.Text(u"CatalogCharacterSet", local->GetCatalogCharacterSet() == 1 ? u"Unicode" : u"ANSI");
        F.Row.Version(u"CatalogVersion", local->GetCatalogVersion());
      }
    }
    WriteDefinitionSQL(F, database);
    return true;
  });
}

// Databases and stores list their own privileges; the two system
// databases are left out.
void FillDatabasePrivileges(const TConfigFill& F) {
  ForEachVisible<TWYVDatabaseContainer>(F.Reader, *F.Config.Databases(), [&](TWYVDatabaseContainer& database) {
    if (!ListedDatabase(database)) return;
    TWYVPrivileges& privileges = *database.Privileges();
    for (int32_t p = 0; p < privileges.Count(); ++p) {
      TWYVPrivilege& privilege = *privileges.GetPrivilege(p);
      // Seeing the database is not enough: each grant is tested as well. Of three grants on a
      // visible database of which the reader may see one, one row results, and if none may be seen
      // the database does not appear here.
      if (!F.Reader.SeesGrant(privilege)) continue;
      F.Row.Begin();
      F.Row.Text(u"Name", database.GetName());
      F.Row.Text(u"Privilege", privilege.GetName());
      F.Row.Text(u"GrantedTo", privilege.GrantedTo(F.Reader.Config)->GetName());
      if (TWYVUser* by = privilege.GrantedBy()) F.Row.Text(u"GrantedBy", by->GetName());
      F.Row.Insert();
    }
  });
}

std::u16string_view JobTypeName(int32_t RunType) {
  // The position is the run type's number, and the switch in FillJobs relies on the same numbers:
  // 3 is Monthly, 6 is Hourly, 9 is At Server Start. Reordering the names would make the Type
  // column disagree with the columns filled beside it.
  static constexpr std::u16string_view names[] = {u"Once",        u"Daily",         u"Weekly",
                                                  u"Monthly",     u"Every X Days",  u"Every X Weeks",
                                                  u"Hourly",      u"Every X Hours", u"Every X Minutes",
                                                  u"At Server Start"};
  // The range test protects the array access; a number outside 0 to 9 gives an empty text.
  return RunType >= 0 && RunType <= 9 ? names[RunType] : std::u16string_view();
}

// Administrators only; the columns of a run type as its schedule uses them.
void FillJobs(const TConfigFill& F) {
  if (!F.Reader.Administrator) return;
  ForEachInfoMember<TWYVJob>(*F.Config.Jobs(), [&](TWYVJob& job, int32_t) {
    F.Row.Begin();
    F.Row.Text(u"Name", job.GetName());
    F.Row.Text(u"Description", job.Description());
    F.Row.Text(u"Attributes", job.Attributes());
    F.Row.Version(u"Version", job.UserVersion());
    F.Row.Text(u"Category", job.RunCategory());
    if (TWYVUser* user = job.RunUser()) F.Row.Text(u"UserName", user->GetName());
    F.Row.Date(u"StartDate", job.StartDate());
    F.Row.Date(u"EndDate", job.EndDate());
    const int32_t type = job.RunType();
    F.Row.Text(u"Type", JobTypeName(type));
    // By the names above: Daily, Weekly and Hourly write Days; Monthly writes a day and the
    // months; Every X Days writes Interval alone; the other Every X types write Interval and Days.
    // Once, At Server Start and unknown numbers add nothing.
    switch (type) {
      case 1:
      case 2:
      case 6:
        F.Row.Text(u"Days", job.DayNames());
        break;
      case 3:
        // A monthly job fills one of two columns: a day of the month other than 0 is written by
        // its name to DayOfMonth, while 0 means that the day is given by DayNumber.
        if (job.DayOfMonth() != 0)
          F.Row.Text(u"DayOfMonth", job.DayOfMonthName());
        else
          F.Row.Integer(u"DayNumber", job.DayNumber());
        F.Row.Text(u"Months", job.MonthNames());
        break;
      case 4:
        F.Row.Integer(u"Interval", job.Interval());
        break;
      case 5:
      case 7:
      case 8:
        F.Row.Integer(u"Interval", job.Interval());
        F.Row.Text(u"Days", job.DayNames());
        break;
      default:
        break;
    }
    F.Row.Time(u"StartTime", job.StartTime());
    F.Row.Time(u"EndTime", job.EndTime());
    if (job.Definition() != nullptr) F.Row.Text(u"Definition", job.Definition()->Expression());
    if (job.LastRun() != 0) F.Row.TimeStamp(u"LastRun", job.LastRun());
    // Whether a job is enabled is asked of the session, by the job's name, and not of the job
    // object.
    const bool enabled = F.Session.JobEnabled(job.GetName());
    if (enabled) {
      // The next run is worked out for enabled jobs alone, and 0 means that there is none. A
      // disabled job therefore has no NextRun even where its schedule would give one.
      const int64_t next = job.NextRun();
      if (next != 0) F.Row.TimeStamp(u"NextRun", next);
    }
    F.Row.Boolean(u"Enabled", enabled);
    F.Row.Text(u"CreateSQL", job.GetCreateSQL(true, false, false));
    F.Row.Text(u"DropSQL", job.GetDropSQL(true, false));
    F.Row.Insert();
  });
}

void FillStores(const TConfigFill& F) {
  InfoRowPerVisible<TWYVStore>(F.Row, F.Reader, *F.Config.Stores(), [&](TWYVStore& store) {
    // The temporary files' store is dropped from the list for administrators too; the comparison
    // ignores case.
    if (SameTextCaseInsensitive(store.GetName(), u"__Temp_Files")) return false;
    F.Row.Text(u"Name", store.GetName());
    F.Row.Text(u"Description", store.Description());
    F.Row.Text(u"Attributes", store.Attributes());
    // Type 1 is a local store and 2 a remote one. Any other number leaves Type and the columns of
    // both branches unwritten, but the row is still made.
    if (store.StoreType() == 1) {
      F.Row.Text(u"Type", u"Local");
      if (F.Reader.Administrator && !store.SystemObject()) F.Row.Text(u"Path", store.Path());
    } else if (store.StoreType() == 2) {
      F.Row.Text(u"Type", u"Remote");
      // Everything about the connection, including both passwords, is kept to administrators;
      // another user who sees the store learns only that it is remote.
      if (F.Reader.Administrator) {
        F.Row.Text(u"Address", store.Address());
        F.Row.Text(u"Host", store.HostName());
        F.Row.Integer(u"Port", store.Port());
        F.Row.Text(u"Service", store.Service());
        F.Row.Text(u"UserName", store.UserName());
        F.Row.Text(u"Password", store.Password());
        F.Row.Text(u"RemoteStore", store.RemoteStore());
        F.Row.Text(u"Signature", store.Signature());
        F.Row.Boolean(u"Encrypted", store.Encrypted());
        F.Row.Text(u"EncryptionPassword", store.EncryptionPassword());
        F.Row.Integer(u"Compression", store.Compression());
        F.Row.Integer(u"Timeout", store.Timeout());
        F.Row.Boolean(u"Ping", store.Ping());
        F.Row.Integer(u"PingInterval", store.PingInterval());
      }
    }
    WriteDefinitionSQL(F, store);
    return true;
  });
}

// Each module is loaded for its row (a failure is ignored) and let go
// again after it; a failure among the columns that ask the module leaves
// the row as filled so far.
void FillModules(const TConfigFill& F) {
  ForEachInfoMember<TWYVModule>(*F.Config.Modules(), [&](TWYVModule& module, int32_t) {
    bool loaded = false;
    try {
      module.LoadModule(0);
      // Set after the call has returned, so a load that threw is not followed by an unload.
      loaded = true;
    } catch (...) {
    }
    // The guard lives inside the lambda, so a module is unloaded before the walk reaches the next
    // one and no more than one is held by this fill at a time. It is declared before the row is
    // begun so that it also covers a failing Insert.
    struct TUnload {
      TWYVModule& Module;
      bool Loaded;
      ~TUnload() {
        if (!Loaded) return;
        try {
          Module.UnloadModule();
        } catch (...) {
        }
      }
    } unload{module, loaded};
    F.Row.Begin();
    F.Row.Text(u"Name", module.GetName());
    F.Row.Text(u"Description", module.Description());
    if (F.Reader.Administrator) F.Row.Text(u"FilePath", module.Path());
    // The order inside this block decides what survives a failure. If ModuleDescription throws,
    // the row keeps Name, Description and FileVersion but lacks Type, CharacterSet and both
    // definition texts, which come last.
    try {
      F.Row.Text(u"FileVersion", module.ModuleVersion());
      F.Row.Text(u"FileDescription", module.ModuleDescription());
      F.Row.Text(u"Type", module.ModuleTypeName());
      F.Row.Text(u"CharacterSet", module.ModuleCharSetName());
      WriteDefinitionSQL(F, module);
    } catch (...) {
    }
    // Outside the try block, so a module whose file cannot be asked still has its row, while an
    // error of the insertion itself is not swallowed.
    F.Row.Insert();
  });
}

// Every user session of a server, administrators only. A session that is
// not a server's (a local engine's) gives no row. The registry is walked
// without locking the sessions: each one's identity is a copy it makes
// under its own guard.
void FillServerSessions(const TConfigFill& F) {
  if (!F.Reader.Administrator) return;
  TWYVEngineManager& engine = F.Session.EngineManager();
  engine.BeginSessionManagerLoop();
  try {
    // NextSessionManager takes handle and session by reference and moves both on; handle starts at
    // 0 and must not be changed inside the loop.
    int32_t handle = 0;
    TWYVEngineSessionManager* session = nullptr;
    while (engine.NextSessionManager(handle, session, 0, /*AcquireLock=*/false, TWYVEngineManager::NoWaitLimit, 0)) {
      auto* view = dynamic_cast<TWYVServerSessionView*>(session);
      // The session is asked for its server view by a dynamic cast, so one that does not provide
      // it is passed over.
      if (view == nullptr) continue;
      // The row is filled from this copy and not from the live session, which is not locked and
      // may change while the columns are written.
      const TWYVServerSessionIdentity identity = view->IdentitySnapshot();
      F.Row.Begin();
      F.Row.Integer(u"ID", identity.ID);
      F.Row.Text(u"Name", identity.Name);
      F.Row.Text(u"Description", identity.Description);
      F.Row.TimeStamp(u"Created", identity.Created);
      F.Row.TimeStamp(u"LastConnected", identity.LastConnected);
      F.Row.Boolean(u"Connected", identity.Connected);
      F.Row.Boolean(u"Encrypted", identity.Encrypted);
      F.Row.Text(u"IPAddress", identity.IPAddress);
      F.Row.Text(u"User", identity.User);
      F.Row.Text(u"Process", identity.Process);
      F.Row.Insert();
    }
  } catch (...) {
    // The loop has to be ended on both ways out. The call on the normal way stands after the try
    // block, so an exception thrown by it does not lead to a second call from here.
    engine.EndSessionManagerLoop();
    throw;
  }
  engine.EndSessionManagerLoop();
}

// Administrators only: every user session of a server, each other one
// taken with its session lock (at most 3,000 tries, error 506 after the
// last) for the time Visit reads it; the reading session itself unlocked.
template <typename Visit>
void ForEachLockedServerSession(const TConfigFill& F, Visit&& Each) {
  if (!F.Reader.Administrator) return;
  TWYVEngineManager& engine = F.Session.EngineManager();
  constexpr uint32_t tries = 3000;
  engine.BeginSessionManagerLoop();
  try {
    int32_t handle = 0;
    TWYVEngineSessionManager* session = nullptr;
    // The own handle is passed so that the walk can leave the reading session unlocked; another
    // session arrives here with its lock held and must be unlocked before the next step.
    while (engine.NextSessionManager(handle, session, F.Session.Handle(), /*AcquireLock=*/true, tries,
                                     TWYVEngineManager::ServerSessionWaitTime)) {
      // The reading session was handed out without a lock, so both Unlock calls below must pass it
      // by.
      const bool own = session == &F.Session;
      try {
        auto* local = dynamic_cast<TWYVLocalSessionManager*>(session);
        // Both casts have to succeed: the first gives access to the lock and statistics snapshots,
        // the second shows that it is a server's session. A session failing either is not visited
        // but is still unlocked below.
        if (local != nullptr && dynamic_cast<TWYVServerSessionView*>(session) != nullptr) Each(*local);
      } catch (...) {
        // The session's lock is given back here before rethrowing, because the outer handler ends
        // the loop and no longer knows whether a lock was held.
        if (!own) session->Unlock();
        throw;
      }
      if (!own) session->Unlock();
    }
  } catch (...) {
    engine.EndSessionManagerLoop();
    throw;
  }
  engine.EndSessionManagerLoop();
}

std::u16string_view LockTypeText(int32_t LockType) {
  static constexpr std::u16string_view names[] = {u"Shared", u"Exclusive", u"Read", u"Write", u"Transaction", u"Row"};
  // Lock types count from 1 and the array from 0: type 1 gives names[0], Shared, and type 6 gives
  // names[5], Row. Numbers such as 0 or 7 give an empty text.
  return LockType >= 1 && LockType <= 6 ? names[LockType - 1] : std::u16string_view();
}

void FillServerSessionLocks(const TConfigFill& F) {
  ForEachLockedServerSession(F, [&](TWYVLocalSessionManager& session) {
    // The snapshot is kept in the visited session itself. An earlier one is freed first, so the
    // rows show the locks held at this moment; the session lock taken by the walk covers the whole
    // sequence.
    session.FreeLocks();
    session.GetLocks();
    const TWYVSnapshotList<TWYVLock>& locks = session.Locks();
    for (int32_t i = 0; i < locks.Count(); ++i) {
      const TWYVLock& lock = locks[i];
      F.Row.Begin();
      F.Row.Integer(u"SessionID", session.Handle());
      F.Row.Text(u"SessionName", session.Name());
      F.Row.Text(u"DatabaseName", lock.DatabaseName);
      F.Row.Text(u"ObjectName", lock.ObjectName);
      F.Row.Text(u"ObjectType", lock.ObjectType);
      F.Row.Text(u"LockType", LockTypeText(lock.LockType));
      // A row number has a meaning for row locks alone; for the other types the column is left
      // unwritten.
      if (lock.LockType == WYV_ROW_LOCK_TYPE) F.Row.Integer(u"Number", lock.Number);
      F.Row.Insert();
    }
    // From here on the reference locks must not be read. Freeing the list now spares the session
    // from carrying it until the next read of this table.
    session.FreeLocks();
  });
}

void FillServerStatistics(const TConfigFill& F) {
  ForEachLockedServerSession(F, [&](TWYVLocalSessionManager& session) {
    // Same sequence as for the locks: free the old snapshot, take a new one, write its rows, free
    // it again, all within the time the walk holds the session. A session gives one row per entry
    // of its snapshot, so a table can appear several times with different buffer managers.
    session.FreeStatistics();
    session.GetStatistics();
    const TWYVSnapshotList<TWYVStatistics>& rows = session.Statistics();
    for (int32_t i = 0; i < rows.Count(); ++i) {
      const TWYVStatistics& row = rows[i];
      F.Row.Begin();
      F.Row.Integer(u"SessionID", session.Handle());
      F.Row.Text(u"SessionName", session.Name());
      F.Row.Text(u"DatabaseName", row.DatabaseName);
      F.Row.Text(u"TableName", row.TableName);
      F.Row.Text(u"BufferMgr", row.BufferManagerName);
      F.Row.Integer(u"MaxBufferSize", row.MaxBufferSize);
      F.Row.Integer(u"CurrentBufferSize", row.CurrentBufferSize);
      F.Row.LargeInt(u"Hits", row.Hits);
      F.Row.LargeInt(u"Misses", row.Misses);
      F.Row.Version(u"HitRatio", row.HitRatio);
      F.Row.LargeInt(u"Reads", row.Reads);
      F.Row.LargeInt(u"BytesRead", row.BytesRead);
      F.Row.LargeInt(u"Writes", row.Writes);
      F.Row.LargeInt(u"BytesWritten", row.BytesWritten);
      F.Row.Insert();
    }
    session.FreeStatistics();
  });
}

// The files matching Mask in the store a session setting names; nothing
// without a setting. The store is opened shared and closed again, also on
// failure; a store that cannot be found or opened fails the fill.
template <typename Each>
void ForEachStoreFile(const TConfigFill& F, const std::u16string& StoreName, std::u16string_view Mask,
                      Each&& Visit) {
  if (StoreName.empty()) return;
  // A name that is not found raises here, so a wrong setting is reported and does not look like an
  // empty store. The null test after it is left for an object that is not a TWYVStore.
  auto* store = dynamic_cast<TWYVStore*>(F.Config.Stores()->FindByName(StoreName, /*RaiseException=*/true));
  if (store == nullptr) return;
  TWYVStoreManager* manager = F.Session.GetStoreManager(store);
  // Stands before the try block: if opening fails there is nothing to close, and the exception
  // goes straight to the caller.
  manager->Open(ltShared);
  try {
    // Has to come before FilesList is read, since it is this call that applies Mask to the list.
    // The list belongs to the manager, so Visit must take what it needs before the store is
    // closed.
    manager->RefreshFiles(Mask);
    const TWYVStoreFilesList& files = manager->FilesList();
    for (int32_t i = 0; i < files.NumStoreFiles(); ++i) Visit(files.StoreFiles(i));
  } catch (...) {
    // A failure to close is swallowed here so that the first error, the one that explains what
    // went wrong, is the one rethrown.
    try {
      manager->Close(false);
    } catch (...) {
    }
    throw;
  }
  // On the normal way a failing Close is not swallowed and fails the fill.
  manager->Close(false);
}

// Backups (with IncludesCatalog and CatalogVersion) or updates: each file
// under its name without the extension.
void FillBackupFiles(const TConfigFill& F, const std::u16string& StoreName, const std::u16string& Extension,
                     bool Backups) {
  // The extension selects the files and is then cut from their names: with an extension of .abc
  // the mask is *.abc, and Sales.abc is listed as Sales.
  ForEachStoreFile(F, StoreName, u"*" + Extension, [&](const TWYVStoreFile& file) {
    F.Row.Begin();
    F.Row.Text(u"Name", RemoveFileExtension(file.Name, Extension));
    F.Row.Text(u"Description", file.Description);
    F.Row.Text(u"DatabaseName", file.DatabaseName);
    F.Row.Text(u"DatabasePath", file.DatabasePath);
    F.Row.TimeStamp(u"CreatedOn", file.CreatedOn);
    F.Row.Text(u"CreatedBy", file.CreatedBy);
    F.Row.Integer(u"CompressionLevel", file.CompressionLevel);
    F.Row.LargeInt(u"Size", file.Size);
    // Updates share the other columns but not these two, so they are written for backups alone.
    if (Backups) {
      F.Row.Boolean(u"IncludesCatalog", file.IncludesCatalog);
      F.Row.Version(u"CatalogVersion", Currency::FromRaw(file.CatalogVersion));
    }
    // The same count goes into NumTables and limits the joined names, so the two columns agree.
    F.Row.Integer(u"NumTables", file.NumTables());
    F.Row.Text(u"Tables", JoinLines(file.Tables, file.NumTables()));
    F.Row.Insert();
  });
}

void FillBackups(const TConfigFill& F) {
  // The store comes from the session and the extension from the engine's settings: sessions can
  // look into different stores, but they recognise backups by the same extension. Updates follow
  // the same division.
  FillBackupFiles(F, F.Session.BackupsStore(), F.Session.EngineManager().Settings().BackupExtension(),
                  /*Backups=*/true);
}

void FillUpdates(const TConfigFill& F) {
  FillBackupFiles(F, F.Session.UpdatesStore(), F.Session.EngineManager().Settings().UpdateExtension(),
                  /*Backups=*/false);
}

void FillFiles(const TConfigFill& F) {
  ForEachStoreFile(F, F.Session.FilesStore(), u"*.*", [&](const TWYVStoreFile& file) {
    F.Row.Begin();
    F.Row.Text(u"Name", file.Name);
    F.Row.TimeStamp(u"CreatedOn", file.CreatedOn);
    F.Row.TimeStamp(u"ModifiedOn", file.ModifiedOn);
    F.Row.LargeInt(u"Size", file.Size);
    F.Row.Insert();
  });
}

// With a migrator set for the session: Ask(migrator) runs with that
// migrator's module open, which is closed again also on failure. Nothing
// without a setting; 401 for a migrator that no longer exists.
template <typename Call>
void WithSessionMigrator(const TConfigFill& F, Call&& Ask) {
  if (F.Session.Migrator().empty()) return;
  // As with the stores, a missing name raises, while the null test covers an object of another
  // class.
  auto* migrator = dynamic_cast<TWYVMigrator*>(F.Config.Migrators()->FindByName(F.Session.Migrator(), true));
  if (migrator == nullptr) return;
  // Opened before the try block, so a module that could not be opened is not closed.
  migrator->OpenModule();
  try {
    Ask(*migrator);
  } catch (...) {
    // The error of Ask is the one to report; a second one from closing the module is dropped.
    try {
      migrator->CloseModule();
    } catch (...) {
    }
    throw;
  }
  migrator->CloseModule();
}

// One row per name the migrator's module reports.
void FillMigratorNames(const TConfigFill& F, void (TWYVMigrator::*Names)(TWYVStringsList&)) {
  // Names is a pointer to the member function that picks what is listed, so tables, views,
  // functions and procedures share this one body. The list is filled completely while the module
  // is open and starts empty for every fill.
  WithSessionMigrator(F, [&](TWYVMigrator& migrator) {
    TWYVStringsList names;
    (migrator.*Names)(names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      F.Row.Begin();
      F.Row.Text(u"Name", names.Strings(i));
      F.Row.Insert();
    }
  });
}

std::u16string_view MigratorParamModeName(int32_t ParamType) {
  static constexpr std::u16string_view names[] = {u"Unknown", u"In", u"Out", u"InOut"};
  // Unlike the job and lock names, a number outside the range gives a text, Unknown, the same as
  // 0.
  return ParamType >= 0 && ParamType <= 3 ? names[ParamType] : names[0];
}

// The migrator's parameters as its module defines them: the typed-size
// rule over each parameter's length, its value as text, and the position
// from 0 (as the routine parameter tables count).
void FillMigratorParams(const TConfigFill& F) {
  WithSessionMigrator(F, [&](TWYVMigrator& migrator) {
    // Has to run before ParamValues is used, as it fetches the definitions from the module that
    // WithSessionMigrator has just opened.
    migrator.GetParams();
    TWYVParamValues& params = migrator.ParamValues();
    for (int32_t i = 0; i < params.Count(); ++i) {
      TWYVParamValue* param = params.Params(i);
      // A missing entry is skipped but its position still counts: with entry 1 missing out of
      // three, the rows carry the positions 0 and 2.
      if (param == nullptr) continue;
      F.Row.Begin();
      F.Row.Text(u"Name", param->Name());
      F.Row.Text(u"Mode", MigratorParamModeName(param->ParamType()));
      F.Row.Text(u"Type", GetDataTypeName(param->DataType(), param->SubType()));
      // A parameter keeps the length its definition gives, also while NULL.
      const int32_t length = param->DefinedLength() != 0 ? param->DefinedLength() : param->GetLength();
      // The length passed is the defined one, or that of the current value when the definition
      // gives 0. A parameter defined with 30 whose value has 5 characters is reported with 30.
      WriteInfoTypedSize(F.Row, F.Session, param->DataType(), param->SubType(), length, param->Scale(),
                         param->Collation());
      // Without this test a NULL default would be written as text; leaving the column out keeps it
      // apart from an empty default.
      if (!param->Null()) F.Row.Text(u"DefaultValue", param->AsString());
      F.Row.Integer(u"OrdinalPos", i);
      F.Row.Insert();
    }
  });
}

// Indexed by TConfigTableKind, so the order is binding. The lambdas adapt routines that need
// further arguments to the one signature; they capture nothing, which is what lets them convert to
// plain function pointers.
constexpr TConfigFillRoutine ConfigFills[ctConfigTableCount] = {
    FillDataTypes,
    FillCollations,
    FillModules,
    [](const TConfigFill& F) {
      FillModuleObjects<TWYVTextFilter>(F, *F.Config.TextFilters(), [](TWYVInfoRowWriter& Row, TWYVTextFilter& Filter) {
        Row.Text(u"Type", Filter.FilterType());
      });
    },
    [](const TConfigFill& F) {
      FillModuleObjects<TWYVWordGenerator>(F, *F.Config.WordGenerators(), [](TWYVInfoRowWriter&, TWYVWordGenerator&) {});
    },
    [](const TConfigFill& F) {
      FillModuleObjects<TWYVMigrator>(F, *F.Config.Migrators(), [](TWYVInfoRowWriter&, TWYVMigrator&) {});
    },
    FillMigratorParams,
    [](const TConfigFill& F) { FillMigratorNames(F, &TWYVMigrator::GetTableNames); },
    [](const TConfigFill& F) { FillMigratorNames(F, &TWYVMigrator::GetViewNames); },
    [](const TConfigFill& F) { FillMigratorNames(F, &TWYVMigrator::GetFunctionNames); },
    [](const TConfigFill& F) { FillMigratorNames(F, &TWYVMigrator::GetProcedureNames); },
    FillLogEvents,
    FillBackups,
    FillServerSessions,
    FillServerSessionLocks,
    FillServerStatistics,
    FillUpdates,
    FillUsers,
    FillRoles,
    FillUserRoles,
    FillDatabases,
    FillDatabasePrivileges,
    FillJobs,
    FillStores,
    FillFiles,
    [](const TConfigFill& F) { FillInfoPrivileges(F.Row, F.Reader, *F.Config.Stores()); },
};

// One list class per table, in registration order, with its always-load
// and non-catalog flags.
struct TConfigTableSpec {
  // Passed on to the table by CreateConfigTables: it is filled again at an explicit refresh even
  // if the configuration has not changed.
  bool AlwaysLoad;
  // Passed on in the same way; set here for tables whose rows come from store files or running
  // sessions and not from the configuration.
  bool NonCatalog;
};
// By position: backups, server sessions, their locks and statistics, updates and files have both
// flags. Jobs have the first alone: they are in the configuration, but their rows also carry run
// state. The remaining tables are false in both.
constexpr TConfigTableSpec ConfigTableSpecs[ctConfigTableCount] = {
    {false, false}, {false, false}, {false, false}, {false, false}, {false, false}, {false, false}, {false, false},
    {false, false}, {false, false}, {false, false}, {false, false}, {false, false}, {true, true},   {true, true},
    {true, true},   {true, true},   {true, true},   {false, false}, {false, false}, {false, false}, {false, false},
    {false, false}, {true, false},  {false, false}, {true, true},   {false, false}};

// The position in the returned vector becomes the position of the table, so the calls have to
// follow TConfigTableKind. The caller owns the lists and must keep them as long as the tables,
// which refer to them by address.
std::vector<std::unique_ptr<TWYVConfigObjects>> MakeConfigLists(TWYVConfig* Config) {
  std::vector<std::unique_ptr<TWYVConfigObjects>> lists;
  lists.reserve(ctConfigTableCount);
  lists.push_back(std::make_unique<TWYVDataTypes>(Config));
  lists.push_back(std::make_unique<TWYVCollations>(Config));
  lists.push_back(std::make_unique<TWYVModules>(Config));
  lists.push_back(std::make_unique<TWYVTextFilters>(Config));
  lists.push_back(std::make_unique<TWYVWordGenerators>(Config));
  lists.push_back(std::make_unique<TWYVMigrators>(Config));
  lists.push_back(std::make_unique<TWYVMigratorParams>(Config));
  lists.push_back(std::make_unique<TWYVMigratorTables>(Config));
  lists.push_back(std::make_unique<TWYVMigratorViews>(Config));
  lists.push_back(std::make_unique<TWYVMigratorFunctions>(Config));
  lists.push_back(std::make_unique<TWYVMigratorProcedures>(Config));
  lists.push_back(std::make_unique<TWYVLogEvents>(Config));
  lists.push_back(std::make_unique<TWYVBackups>(Config));
  lists.push_back(std::make_unique<TWYVServerSessions>(Config));
  lists.push_back(std::make_unique<TWYVServerSessionLocks>(Config));
  lists.push_back(std::make_unique<TWYVServerStatistics>(Config));
  lists.push_back(std::make_unique<TWYVUpdates>(Config));
  lists.push_back(std::make_unique<TWYVUsers>(Config));
  lists.push_back(std::make_unique<TWYVRoles>(Config));
  lists.push_back(std::make_unique<TWYVUserRoles>(Config));
  lists.push_back(std::make_unique<TWYVDatabaseContainers>(Config));
  lists.push_back(std::make_unique<TWYVDatabasePrivileges>(Config));
  lists.push_back(std::make_unique<TWYVJobs>(Config));
  lists.push_back(std::make_unique<TWYVStores>(Config));
  lists.push_back(std::make_unique<TWYVStoreFiles>(Config));
  lists.push_back(std::make_unique<TWYVStorePrivileges>(Config));
  return lists;
}

}  // namespace

TWYVLocalDatabaseManager* TWYVLocalSessionManager::LocalConfigDatabaseManager() const {
  // Null when there is no manager as well as when it is of another class; the callers in this file
  // test for it before going on.
  return dynamic_cast<TWYVLocalDatabaseManager*>(FConfigDatabaseManager);
}

void TWYVLocalSessionManager::CreateConfigTables() {
  TWYVLocalDatabaseManager* database = LocalConfigDatabaseManager();
  // Tables that are already registered are left alone, so a repeated call changes nothing.
  if (database == nullptr || !FConfigTables.empty()) return;
  // While this is set LoadConfigurationTable returns at once, so touching a table that is only
  // half registered does not start a fill.
  FCreatingConfigDatabase = true;
  PushCurrentUser();
  struct TRestore {
    TWYVLocalSessionManager& Session;
    TWYVDatabaseContainer& Database;
    bool ReadOnly;
    ~TRestore() {
      // Undone in reverse: the database gets its former read-only state while the System user is
      // still current, then the user is restored, and the flag falls last, when loading is
      // possible again. The former state was recorded before it is changed below.
      Database.SetReadOnly(ReadOnly);
      Session.PopCurrentUser();
      Session.FCreatingConfigDatabase = false;
    }
  } restore{*this, *database->Database(), database->Database()->ReadOnly()};
  SetCurrentUser(FConfig->SystemUser());
  database->Database()->SetReadOnly(false);
  // Built before the loop and kept in the session, because the tables made below hold the
  // addresses of these lists.
  FConfigLists = MakeConfigLists(FConfig.get());
  TWYVCatalog& catalog = *database->Catalog();
  TWYVBaseTables& tables = *catalog.DefaultSchema()->Tables();
  for (size_t i = 0; i < FConfigLists.size(); ++i) {
    TWYVConfigObjects& list = *FConfigLists[i];
    auto table = std::make_unique<TWYVBaseTable>(FConfig.get(), &catalog);
    table->SetParent(&tables);
    table->SetDynamicCreation(true);
    table->SetSystemObject(true);
    table->SetReadOnly(true);
    table->SetName(list.GetTableName());
    table->SetInternalName(list.GetTableName());
    table->SetLockSlot(catalog.GetNewVirtualTableLockSlot());
    // The table borrows the list without owning it, which is why DropConfigTables releases the
    // lists after the database has been dropped.
    table->SetTableLoadClass(&list);
    table->SetAlwaysLoadTable(ConfigTableSpecs[i].AlwaysLoad);
    table->SetNonCatalogTableLoad(ConfigTableSpecs[i].NonCatalog);
    // Ownership passes to the schema's tables, and the session keeps a plain pointer. It is
    // appended in loop order, so the index of a table here is its TConfigTableKind, on which
    // LoadConfigurationTable depends.
    FConfigTables.push_back(tables.Add(std::move(table)));
    catalog.DefaultSchema()->RebuildVirtualTables();
  }
}

void TWYVLocalSessionManager::DropConfigTables() {
  // An isolated in-memory configuration is this session's alone: its
  // Configuration database goes with it even without configuration tables,
  // or a later session given the same handle would find its catalog.
  const bool isolated = FSettings->ConfigMemory() && FSettings->ConfigMemorySessionIsolation();
  if (FConfigTables.empty() && !isolated) return;
  // While the database is being dropped this flag is up; the guard below lowers it again on every
  // way out, also when Drop throws.
  FDroppingConfigDatabase = true;
  struct TRestore {
    bool& Flag;
    ~TRestore() { Flag = false; }
  } restore{FDroppingConfigDatabase};
  // Guards are destroyed in reverse order of declaration: the user is restored first, then the
  // tables and lists are forgotten, then the flag falls. The lists so outlive Drop, whose tables
  // still refer to them, and the pointers are cleared even if Drop fails.
  struct TForget {
    TWYVLocalSessionManager& Session;
    ~TForget() {
      Session.FConfigTables.clear();
      Session.FConfigLists.clear();
    }
  } forget{*this};
  // The database's in-memory files (the tables' rows) go with it: a
  // session's Configuration database is its own.
  if (TWYVLocalDatabaseManager* database = LocalConfigDatabaseManager()) {
    PushCurrentUser();
    struct TPop {
      TWYVLocalSessionManager& Session;
      ~TPop() { Session.PopCurrentUser(); }
    } pop{*this};
    // The tables are read-only system objects, so the drop runs as the System user whoever is
    // logged on.
    SetCurrentUser(FConfig->SystemUser());
    database->Drop(/*KeepContents=*/false);
  }
}

void TWYVLocalSessionManager::ConfigTablesChanged(bool EventLogOnly) {
  if (EventLogOnly) {
    ConfigTableChanged(u"LogEvents");
    return;
  }
  // Nothing is filled here. Clearing the marks, that of LogEvents included, makes the next read of
  // a table fill it, so several changes in a row cost one fill.
  for (TWYVBaseTable* table : FConfigTables) table->SetTableLoaded(false);
}

void TWYVLocalSessionManager::ConfigTableChanged(std::u16string_view TableName) {
  // The comparison ignores case, and a name that matches no table has no effect.
  for (TWYVBaseTable* table : FConfigTables)
    if (SameTextCaseInsensitive(table->GetName(), TableName)) table->SetTableLoaded(false);
}

void TWYVLocalSessionManager::RefreshConfiguration(bool EventLog) {
  // The event log's read bracket notices another process's events (and
  // clears the LogEvents mark); the table manager's refresh asks for the
  // configuration, whose tables include LogEvents, so both are read then.
  FLogManager->BeginRead();
  FLogManager->EndRead();
  if (EventLog) return;
  // Nothing is read between opening and ending the bracket; it is opened for what entering it
  // does, which is to notice a changed configuration.
  TWYVConfigReadBracket read(*FConfigManager);
  read.End();
}

void TWYVLocalSessionManager::LoadConfigurationTable(TWYVPrivilegedConfigObject* Table) {
  // Filling reads and writes tables and can come back here; without this test a fill could start
  // itself again. A table asked for during another's fill is therefore not loaded by that request.
  if (FCreatingConfigDatabase || FPopulatingConfigDatabase) return;
  // Stays -1 for a table that is not one of the configuration's, and the call then ends without
  // effect. Tables are compared by address, so at most one matches.
  int32_t kind = -1;
  for (size_t i = 0; i < FConfigTables.size(); ++i)
    if (FConfigTables[i] == Table) kind = int32_t(i);
  TWYVLocalDatabaseManager* database = LocalConfigDatabaseManager();
  if (kind < 0 || database == nullptr) return;
  TWYVBaseTable& table = *FConfigTables[size_t(kind)];
  auto* manager = static_cast<TWYVTableManager*>(database->TableManagers().Get(&table));
  if (manager == nullptr) return;
  // Set after the last early return, so the guard that follows lowers the flag exactly when it was
  // raised here.
  FPopulatingConfigDatabase = true;
  FConfigTableManager = manager;
  struct TRestore {
    TWYVLocalSessionManager& Session;
    ~TRestore() {
      Session.FConfigTableManager = nullptr;
      Session.FPopulatingConfigDatabase = false;
    }
  } restore{*this};
  PopulateInfoTable(*this, *manager, [&](TWYVInfoRowWriter& Row, const TWYVInfoReader& Reader) {
    // The table's index picks its routine. The row writer and the reader exist for the time of
    // this call, inside the population bracket, and the fill borrows them.
    ConfigFills[kind]({Row, Reader, *this, *FConfig});
  });
  // Reached only if the fill ended without an exception. After a failure the table keeps its old
  // mark, so it does not pass as loaded and the next read tries again.
  table.SetTableLoaded(true);
}

}  // namespace wyv
