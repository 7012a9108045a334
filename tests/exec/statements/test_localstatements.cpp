// Data-definition and administrative statements run as SQL through the
// local evaluator against a recording session and database: the calls and
// their arguments in order, the information events, the logging of a
// failure once with the handler's function code and the same error passing
// on, Cancel after every failure between Begin and the end of End, and the
// builders' results read back from the objects End received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "tests/exec/statementfakes.h"

namespace wyv {
namespace {

using stmtfake::TStatementRun;

// One statement and the log it must leave. Calls is the recorded calls joined by "; ", compared as
// a whole, so an extra, missing or reordered call fails the case just as a wrong argument does.
struct TCallCase {
  std::u16string Text;
  std::string Calls;
};

// Runs statements that must succeed. Each case gets a fresh TStatementRun, so its log holds the
// calls of that one statement and no state passes from one case to the next.
void CheckCalls(const std::vector<TCallCase>& Cases) {
  for (const TCallCase& c : Cases) {
    TStatementRun run;
    SCOPED_TRACE(ToUtf8(c.Text));
    // Run gives "ok", or "#" and the error code when an error leaves the statement, as "#502" in
    // the administrator test. SCOPED_TRACE above names the statement if one of these checks fails.
    EXPECT_EQ(run.Run(c.Text), "ok");
    EXPECT_EQ(run.Log.Text(), c.Calls);
  }
}

// Flags reach the manager as 1 or 0. KEEP CONTENTS turns a 0 into 1, while NO BACKUP FILES turns
// the default 1 of DROP INDEX into 0, so that last argument means that backup files are kept.
TEST(LocalStatements, DropRenameEnableDisableResetCallTheirManager) {
  // Switching jobs on or off must be followed by ResetJobsTable, in that order, while RESET JOB is
  // a single call. The session number in RESET SERVER SESSION STATISTICS 5 does not show up in the
  // recorded ClearStatistics call.
  CheckCalls({
      {u"DROP DATABASE d KEEP CONTENTS", "DropDatabase(d,1)"},
      {u"DROP DATABASE d", "DropDatabase(d,0)"},
      {u"RENAME DATABASE a TO b", "RenameDatabase(a,b)"},
      {u"DROP STORE s KEEP CONTENTS", "DropStore(s,1)"},
      {u"DROP USER u", "DropUser(u)"},
      {u"RENAME USER u TO v", "RenameUser(u,v)"},
      {u"DROP ROLE r", "DropRole(r)"},
      {u"DROP JOB j", "DropJob(j)"},
      {u"RENAME JOB j TO k", "RenameJob(j,k)"},
      {u"DROP MODULE m", "DropModule(m)"},
      {u"DROP TEXT FILTER f", "DropTextFilter(f)"},
      {u"DROP WORD GENERATOR w", "DropWordGenerator(w)"},
      {u"DROP MIGRATOR g", "DropMigrator(g)"},
      {u"DROP TABLE t", "DropTable(t)"},
      {u"RENAME TABLE t TO u", "RenameTable(t,u)"},
      {u"DROP VIEW v", "DropView(v)"},
      {u"RENAME VIEW v TO w", "RenameView(v,w)"},
      {u"DROP FUNCTION f", "DropFunction(f)"},
      {u"RENAME PROCEDURE p TO q", "RenameProcedure(p,q)"},
      {u"DROP INDEX i FROM t", "DropIndex(t,i,1)"},
      {u"DROP INDEX i FROM t NO BACKUP FILES", "DropIndex(t,i,0)"},
      {u"RENAME INDEX i ON t TO j", "RenameIndex(t,i,j)"},
      {u"DROP TRIGGER g FROM t", "DropTrigger(t,g)"},
      {u"RENAME TRIGGER g ON t TO h", "RenameTrigger(t,g,h)"},
      {u"ENABLE TRIGGER g ON t", "EnableTrigger(t,g)"},
      {u"DISABLE TRIGGER g ON t", "DisableTrigger(t,g)"},
      {u"ENABLE TRIGGERS ON t", "EnableTriggers(t)"},
      {u"DISABLE TRIGGERS ON t", "DisableTriggers(t)"},
      {u"ENABLE JOB j", "EnableJob(j); ResetJobsTable()"},
      {u"DISABLE JOBS", "DisableJobs(); ResetJobsTable()"},
      {u"ENABLE JOBS", "EnableJobs(); ResetJobsTable()"},
      {u"RESET JOB j", "ResetJob(j)"},
      {u"RESET SERVER SESSION STATISTICS 5", "ClearStatistics()"},
  });
}

// The engine's switches act for every session of a server: a user who is
// not an administrator is refused before the engine is asked.
TEST(LocalStatements, JobSwitchesNeedAnAdministrator) {
  // The log holds nothing but the error, which proves that neither the switch nor ResetJobsTable
  // was reached. The singular and the plural form share a function code: 96 for enabling, 97 for
  // disabling.
  const std::vector<TCallCase> cases = {
      {u"ENABLE JOB j", "LogError(96,#502)"},
      {u"DISABLE JOB j", "LogError(97,#502)"},
      {u"ENABLE JOBS", "LogError(96,#502)"},
      {u"DISABLE JOBS", "LogError(97,#502)"},
  };
  for (const TCallCase& c : cases) {
    TStatementRun run;
    SCOPED_TRACE(ToUtf8(c.Text));
    // Must be set before Run. The same statements succeed in the first test with the session left
    // as constructed, so this flag alone makes the difference between "ok" and "#502".
    run.Session.Administrator = false;
    EXPECT_EQ(run.Run(c.Text), "#502");
    EXPECT_EQ(run.Log.Text(), c.Calls);
  }
}

// Besides the manager call, backup, restore, save, load, publish and unpublish write one
// information event after it. The second number in LogEvent is the statement's function code, the
// same one that LogError carries when the statement fails: 51 for BACKUP in both this table and
// the failure table.
TEST(LocalStatements, AdministrativeStatementsCallTheirManager) {
  // Grant and Revoke take the grantee, the object, a privilege number and an object kind: SELECT
  // is 0, INSERT 1, DROP 6, EXECUTE 10; a table is 0, a view 1, a procedure 2. "GRANT SELECT,
  // INSERT ... TO u1, u2" therefore gives (u1,0), (u2,0), (u1,1), (u2,1). Rights on a database go
  // to SessionGrant instead. Where clauses are left out, the defaults are visible in the calls:
  // compression 6, no encoding or row limit as -1, "!" as terminator of COMPARE. A terminator of
  // ';x' is cut to its first character.
  CheckCalls({
      // The privilege outer, the grantee inner.
      {u"GRANT SELECT, INSERT ON TABLE t TO u1, u2",
       "Grant(u1,t,0,0); Grant(u2,t,0,0); Grant(u1,t,1,0); Grant(u2,t,1,0)"},
      {u"REVOKE DROP ON VIEW v FROM u", "Revoke(u,v,6,1)"},
      {u"GRANT EXECUTE ON PROCEDURE p TO u", "Grant(u,p,10,2)"},
      {u"GRANT ALL PRIVILEGES ON DATABASE d TO u", "SessionGrant(u,d,11,0)"},
      {u"GRANT Readers TO u1, u2", "GrantRole(u1,Readers); GrantRole(u2,Readers)"},
      {u"REVOKE r1, r2 FROM u", "RevokeRole(u,r1); RevokeRole(u,r2)"},
      {u"BACKUP DATABASE d AS b TO STORE s",
       "BackupDatabase(d,b,s,[],,6,cat=0,only=0,upd=1); LogEvent(0,51,Database: d Backup Name: b Destination: s "
       "Tables: All Tables Description:  Compression: 6 Catalog Included: No Published Updates Excluded: No,0)"},
      {u"BACKUP DATABASE d AS b TO STORE s TABLES t, u DESCRIPTION 'x' COMPRESSION 3 INCLUDE CATALOG",
       "BackupDatabase(d,b,s,[t,u],x,3,cat=1,only=0,upd=1); LogEvent(0,51,Database: d Backup Name: b Destination: s "
       "Tables: t, u Description: x Compression: 3 Catalog Included: Yes Published Updates Excluded: No,0)"},
      {u"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY EXCLUDE PUBLISHED UPDATES",
       "BackupDatabase(d,b,s,[],,6,cat=1,only=1,upd=0); LogEvent(0,51,Database: d Backup Name: b Destination: s "
       "Tables: All Tables Description:  Compression: 6 Catalog Included: Yes Published Updates Excluded: Yes,0)"},
      {u"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG RESET PUBLISHED TABLES",
       "RestoreDatabase(d,b,s,[t],cat=1,only=0,reset=1); LogEvent(0,53,Database: d Backup Name: b Destination: s "
       "Tables: t Catalog Included: Yes Published Tables Reset: Yes,0)"},
      {u"SAVE UPDATES FOR DATABASE d AS up TO STORE s TABLES t DESCRIPTION 'x' COMPRESSION 1 IF NOT EMPTY",
       "SaveDatabaseUpdates(d,up,s,[t],x,1,ifne=1,remove=1); LogEvent(0,57,Database: d Updates Name: up "
       "Destination: s Tables: t Description: x Compression: 1,0)"},
      {u"LOAD UPDATES FOR DATABASE d FROM up IN STORE s DISABLE TRIGGERS",
       "LoadDatabaseUpdates(d,up,s,[],ignore=0,notrig=1); LogEvent(0,59,Database: d Updates Name: up Destination: "
       "s Tables: All Tables,0)"},
      {u"PUBLISH DATABASE d TABLES a, b BY ROW",
       "PublishDatabase(d,[a,b],1); LogEvent(0,55,Database: d Tables: a, b,0)"},
      {u"PUBLISH DATABASE d", "PublishDatabase(d,[],0); LogEvent(0,55,Database: d Tables: All Tables,0)"},
      {u"UNPUBLISH DATABASE d TABLES a", "UnpublishDatabase(d,[a]); LogEvent(0,56,Database: d Tables: a,0)"},
      {u"COMPARE DATABASE a TO b", "CompareDatabase(a,b,!)"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ';x'", "CompareDatabase(a,b,;)"},
      // An empty terminator text is character 0, as an empty DELIMITER CHAR.
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''", "CompareDatabase(a,b,#0)"},
      {u"MIGRATE DATABASE FROM m USING Path = 'x', Port = 5 WITH DATA", "Migrate(m,2,1)"},
      {u"MIGRATE DATABASE FROM m WITH NO DATA", "Migrate(m,0,0)"},
      {u"SET BACKUPS STORE TO s", "SetBackupsStore(s)"},
      {u"SET FILES STORE TO s", "SetFilesStore(s)"},
      {u"SET UPDATES STORE TO s", "SetUpdatesStore(s)"},
      {u"SET MIGRATOR TO m", "SetMigrator(m)"},
      {u"SET INFORMATION COLLATE TO DEU_CI", "SetInformationCollation(DEU_CI)"},
      {u"SET INFORMATION COLLATE TO", "SetInformationCollation()"},
      {u"COPY FILE f IN STORE s TO g IN STORE r", "CopyStoreFile(s,f,r,g)"},
      {u"COPY FILE f IN STORE s TO g", "CopyStoreFile(s,f,,g)"},
      {u"DELETE FILE f FROM STORE s", "DeleteStoreFile(s,f)"},
      {u"RENAME FILE f IN STORE s TO g", "RenameStoreFile(s,f,g)"},
      {u"DISCONNECT SERVER SESSION 12", "DisconnectSession(12)"},
      {u"REMOVE SERVER SESSION 3", "RemoveSession(3)"},
      {u"EMPTY TABLE t IGNORE CONSTRAINTS", "EmptyTable(t,1)"},
      {u"EMPTY TABLE t", "EmptyTable(t,0)"},
      {u"OPTIMIZE TABLE t USING i NO BACKUP FILES", "OptimizeTable(t,i,0)"},
      {u"OPTIMIZE TABLE t", "OptimizeTable(t,,1)"},
      {u"REPAIR TABLE t STRUCTURE ONLY", "RepairTable(t,1)"},
      {u"VERIFY TABLE t", "VerifyTable(t,0)"},
      {u"IMPORT TABLE t FROM f IN STORE s",
       "ImportTable(,t,f,s,[],fmt=0,enc=-1,,,\",yyyy-mm-dd,hh:mm:ss.zzz,AM,PM,.,TRUE,FALSE,hdr=0,max=-1)"},
      {u"IMPORT TABLE t FROM f IN STORE s (a, b) FORMAT DELIMITED ENCODING UNICODE DELIMITER CHAR '' QUOTE "
       u"CHAR '''' DATE FORMAT 'yyyy' TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' BOOLEAN "
       u"TRUE LITERAL 'y' FALSE LITERAL 'n' USE HEADERS MAX ROWS 5",
       "ImportTable(,t,f,s,[a,b],fmt=0,enc=1,#0,',yyyy,hh,a,p,,,y,n,hdr=1,max=5)"},
      {u"EXPORT TABLE t TO f IN STORE s FORMAT XML INCLUDE HEADERS",
       "ExportTable(Main:,t,f,s,[],fmt=1,enc=-1,,,\",yyyy-mm-dd,hh:mm:ss.zzz,AM,PM,.,TRUE,FALSE,hdr=1,max=-1)"},
  });
}

// REPAIR and VERIFY report through the statement result as well as through their call: true after
// the repair, false after the verification here.
TEST(LocalStatements, RepairAndVerifySetTheStatementResult) {
  TStatementRun repair;
  EXPECT_EQ(repair.Run(u"REPAIR TABLE t"), "ok");
  EXPECT_TRUE(repair.StatementResult);
  TStatementRun verify;
  // Starts from the opposite of the expected value, so that the false read below has to be brought
  // about by the statement and is not merely a leftover initial value.
  verify.Owner.StatementResult = true;
  EXPECT_EQ(verify.Run(u"VERIFY TABLE t"), "ok");
  EXPECT_FALSE(verify.StatementResult);
}

// A statement that must fail. FailOn names the recorded call that is made to raise error 401; it
// stays empty where the statement fails by its own checks. The failing call still appears in
// Calls, because it is recorded before it raises.
struct TFailureCase {
  std::u16string Text;
  std::string FailOn;
  std::string Calls;
};

// The failing call raises 401; the handler logs it once with its function
// code, cancels what it began, and the same error reaches the caller.
TEST(LocalStatements, FailuresAreLoggedOnceAndCancelled) {
  // The two CREATE USER cases mark where cancelling starts. If EndCreateUser fails,
  // CancelCreateUser follows; if BeginCreateUser itself fails, nothing was begun and no Cancel may
  // appear. The error is logged after the Cancel, so a handler that logs first would break the
  // expected order.
  const std::vector<TFailureCase> cases = {
      {u"DROP USER u", "DropUser", "DropUser(u); LogError(62,#401)"},
      {u"DROP INDEX i FROM t", "DropIndex", "DropIndex(t,i,1); LogError(142,#401)"},
      {u"RENAME TABLE t TO u", "RenameTable", "RenameTable(t,u); LogError(128,#401)"},
      {u"CREATE USER u PASSWORD 'p'", "EndCreateUser",
       "BeginCreateUser(u); EndCreateUser(u); CancelCreateUser(u); LogError(60,#401)"},
      {u"CREATE USER u PASSWORD 'p'", "BeginCreateUser", "BeginCreateUser(u); LogError(60,#401)"},
      {u"ALTER STORE TemporaryStore AS LOCAL PATH 'y'", "EndAlterStore",
       "BeginAlterStore(TemporaryStore); EndAlterStore(TemporaryStore); CancelAlterStore(TemporaryStore); "
       "LogError(421,#401)"},
      // No information event after a failed backup.
      {u"BACKUP DATABASE d AS b TO STORE s", "BackupDatabase",
       "BackupDatabase(d,b,s,[],,6,cat=0,only=0,upd=1); LogError(51,#401)"},
      // The first failing privilege ends the statement; grants before it stay.
      {u"GRANT SELECT, INSERT ON TABLE t TO u1, u2", "Grant",
       "Grant(u1,t,0,0); LogError(80,#401)"},
      {u"GRANT r1, r2 TO u", "GrantRole", "GrantRole(u,r1); LogError(82,#401)"},
      // Server sessions log nothing.
      {u"REMOVE SERVER SESSION 3", "RemoveSession", "RemoveSession(3)"},
      {u"RESET SERVER SESSION STATISTICS 1", "ClearStatistics", "ClearStatistics()"},
  };
  for (const TFailureCase& c : cases) {
    TStatementRun run;
    SCOPED_TRACE(ToUtf8(c.Text));
    // ALTER STORE needs a store that exists. It is put straight into the configuration instead of
    // through CREATE STORE, so the log starts empty and holds just the calls of the ALTER.
    if (std::u16string(c.Text).find(u"TemporaryStore") != std::u16string::npos) {
      auto store = run.Tables.B.Config.Stores()->GetNewObject();
      store->SetName(u"TemporaryStore");
      run.Tables.B.Config.Stores()->Add(std::move(store));
    }
    // Set after the fixture is prepared and before Run, so the failure can only strike the
    // statement under test.
    run.Log.FailOn = c.FailOn;
    EXPECT_EQ(run.Run(c.Text), "#401");
    // The comparison covers the whole log, so a second LogError or a second Cancel for the same
    // failure would show up as a mismatch.
    EXPECT_EQ(run.Log.Text(), c.Calls);
  }
}

TEST(LocalStatements, FailingUserBuilderLeavesNoUserAndOneErrorEvent) {
  TStatementRun run;
  // The count is taken beforehand instead of being assumed to be zero, so the check does not
  // depend on which users the fixture starts with.
  const int32_t users = run.Tables.B.Config.Users()->Count();
  // The password does not evaluate: a conversion error.
  EXPECT_EQ(run.Run(u"CREATE USER u PASSWORD CAST('abc' AS INTEGER)"), "#1011");
  // There is no EndCreateUser, because the password is evaluated between Begin and End. The logged
  // code is 1011, the error that really occurred, and not the injected 401 of the other failure
  // tests.
  EXPECT_EQ(run.Log.Text(), "BeginCreateUser(u); CancelCreateUser(u); LogError(60,#1011)");
  EXPECT_EQ(run.Tables.B.Config.Users()->Count(), users);
  EXPECT_EQ(run.Tables.B.Config.Users()->FindByName(u"u", false), nullptr);
}

// ---- Builders of configuration objects -----------------------------------------------------------------

TEST(LocalStatements, StoreDefaultsAndPing) {
  // Expected is the store written out by the code in the loop below, in the order given beside the
  // field. An empty setting leaves its separator standing, which is why the local case ends in
  // three spaces for user, password and remote store.
  struct TStoreCase {
    std::u16string Text;
    std::string Expected;  // type, address/host, port/service, ping, interval, compression, timeout, sig, pwd
  };
  // An address with a port and a host with a service exclude each other: naming HOST 'h' SERVICE
  // 'svc' leaves the address empty and the port 0. Without PING a remote store gets ping=0/60.
  // PING 10 comes out as 1/30 while PING 45 stays 1/45, so short intervals are raised to 30.
  // Compression 6 and timeout 180 are what remains when the statement names neither.
  const std::vector<TStoreCase> cases = {
      {u"CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' PORT 12010 USER u PASSWORD 'p' STORE r",
       "2 1.2.3.4| 12010| ping=0/60 6 180 qrn_hollowpin quillmarrow u p r"},
      {u"CREATE STORE s AS REMOTE HOST 'h' SERVICE 'svc' USER u PASSWORD 'p' STORE r PING 10",
       "2 |h 0|svc ping=1/30 6 180 qrn_hollowpin quillmarrow u p r"},
      {u"CREATE STORE s AS REMOTE ADDRESS 'a' PORT 1 USER u PASSWORD 'p' STORE r SIGNATURE 'sig' ENCRYPTED "
       u"ENCRYPTION PASSWORD 'e' COMPRESSION 2 TIMEOUT 10 PING 45",
       "2 a| 1| ping=1/45 2 10 sig e u p r"},
      // A local store takes none of the remote defaults: what it had stays.
      {u"CREATE STORE s AS LOCAL PATH 'c:/x'", "1 127.0.0.1| 12010| ping=1/60 6 180 qrn_hollowpin quillmarrow   "},
  };
  for (const TStoreCase& c : cases) {
    TStatementRun run;
    SCOPED_TRACE(ToUtf8(c.Text));
    ASSERT_EQ(run.Run(c.Text), "ok");
    auto* store = static_cast<TWYVStore*>(run.Tables.B.Config.Stores()->FindByName(u"s", true));
    // Joining the settings into one string lets a single comparison show them together when a case
    // fails. The order here and the Expected strings must change together.
    const std::string text = std::to_string(store->StoreType()) + " " + ToUtf8(store->Address()) + "|" +
                             ToUtf8(store->HostName()) + " " + std::to_string(store->Port()) + "|" +
                             ToUtf8(store->Service()) + " ping=" + std::to_string(store->Ping()) + "/" +
                             std::to_string(store->PingInterval()) + " " + std::to_string(store->Compression()) +
                             " " + std::to_string(store->Timeout()) + " " + ToUtf8(store->Signature()) + " " +
                             ToUtf8(store->EncryptionPassword()) + " " + ToUtf8(store->UserName()) + " " +
                             ToUtf8(store->Password()) + " " + ToUtf8(store->RemoteStore());
    EXPECT_EQ(text, c.Expected);
  }
}

TEST(LocalStatements, JobSchedules) {
  // Expected writes the days and months as strings of 0 and 1, where the first character stands
  // for day 1 or month 1. Day 1 is Monday and day 7 Sunday, so "ON Mon, Fri" reads 1000100 and "ON
  // Sun" reads 0000001.
  struct TJobCase {
    std::u16string Schedule;
    std::string Expected;  // run type, interval, days 1..7, months 1..12, day number, ordinal/weekday
  };
  // An hourly job without ON runs on all seven days, whereas EVERY 3 DAYS leaves the days empty
  // and uses the interval. Monthly jobs use either the day number or the pair of ordinal and
  // weekday: DAY 15 gives "15 0/0", LAST Sun gives "0 5/7", with 5 for the last one and 7 for
  // Sunday.
  const std::vector<TJobCase> cases = {
      {u"EVERY 2 HOURS", "7 2 1111111 000000000000 0 0/0"},
      {u"EVERY 5 MINUTES ON Sun", "8 5 0000001 000000000000 0 0/0"},
      {u"DAILY ON Mon, Fri", "1 0 1000100 000000000000 0 0/0"},
      {u"EVERY 3 DAYS", "4 3 0000000 000000000000 0 0/0"},
      {u"MONTHLY ON DAY 15 OF Feb", "3 0 0000000 010000000000 15 0/0"},
      {u"MONTHLY ON LAST Sun OF Jan, Dec", "3 0 0000000 100000000001 0 5/7"},
      {u"AT SERVER START", "9 0 0000000 000000000000 0 0/0"},
  };
  for (const TJobCase& c : cases) {
    TStatementRun run;
    // The clauses around the schedule are the same for each case, so a difference in the result
    // comes from the schedule alone. They are accepted with AT SERVER START too.
    const std::u16string text = u"CREATE JOB j RUN AS System FROM DATE '2020-01-01' TO DATE '2030-01-01' " +
                                c.Schedule + u" BETWEEN TIME '01:00' AND TIME '02:00' CATEGORY 'c' BEGIN END";
    SCOPED_TRACE(ToUtf8(text));
    ASSERT_EQ(run.Run(text), "ok");
    auto* job = static_cast<TWYVJob*>(run.Tables.B.Config.Jobs()->FindByName(u"j", true));
    std::string days, months;
    // GetDays and GetMonths count from 1, so both loops run from 1 up to and including the last
    // number.
    for (int32_t d = 1; d <= 7; ++d) days += job->GetDays(d) ? '1' : '0';
    for (int32_t m = 1; m <= 12; ++m) months += job->GetMonths(m) ? '1' : '0';
    EXPECT_EQ(std::to_string(job->RunType()) + " " + std::to_string(job->Interval()) + " " + days + " " + months +
                  " " + std::to_string(job->DayNumber()) + " " + std::to_string(job->DayOfMonth()) + "/" +
                  std::to_string(job->DayOfWeek()),
              c.Expected);
    EXPECT_EQ(ToUtf8(job->RunCategory()), "c");
    EXPECT_EQ(job->RunUser(), run.Tables.B.System);
    // The stored definition begins with the job's quoted name and a carriage return. These are
    // exactly the eight characters compared: JOB, a space, the three of "j" with its quotes, and
    // the return.
    EXPECT_EQ(job->Definition()->Expression().substr(0, 8), u"JOB \"j\"\r");
  }
}

// A database is either in memory with an empty path or on disk with one. The test walks through
// both forms on creation and then through three ALTER statements on the same disk database.
TEST(LocalStatements, DatabasePathOnCreateAndAlter) {
  TStatementRun run;
  ASSERT_EQ(run.Run(u"CREATE DATABASE d IN MEMORY DESCRIPTION 'm'"), "ok");
  auto* memory = static_cast<TWYVDatabaseContainer*>(run.Tables.B.Config.Databases()->FindByName(u"d", true));
  EXPECT_TRUE(memory->InMemory());
  EXPECT_EQ(memory->Path(), u"");
  ASSERT_EQ(run.Run(u"CREATE DATABASE e PATH '/data/e'"), "ok");
  auto* disk = static_cast<TWYVDatabaseContainer*>(run.Tables.B.Config.Databases()->FindByName(u"e", true));
  EXPECT_FALSE(disk->InMemory());
  // The log grows over several runs of one TStatementRun. It is cleared before each ALTER so that
  // the next comparison sees one statement only.
  run.Log.Calls.clear();
  // An ALTER that names only the description keeps the database on disk.
  ASSERT_EQ(run.Run(u"ALTER DATABASE e DESCRIPTION 'new'"), "ok");
  // EndAlterDatabase shows the name, the path, where the database lives and the description. The
  // path /data/e comes from the existing database, as the statement does not name one.
  EXPECT_EQ(run.Log.Text(), "BeginAlterDatabase(e); EndAlterDatabase(e,/data/e,disk,new)");
  run.Log.Calls.clear();
  ASSERT_EQ(run.Run(u"ALTER DATABASE e PATH '/data/f'"), "ok");
  // The description is logged as empty here although the statement before named 'new': unlike the
  // path, it is not carried into an ALTER that leaves it out.
  EXPECT_EQ(run.Log.Text(), "BeginAlterDatabase(e); EndAlterDatabase(e,/data/f,disk,)");
  run.Log.Calls.clear();
  ASSERT_EQ(run.Run(u"ALTER DATABASE e IN MEMORY"), "ok");
  // Going to memory empties the path as well, which matches what CREATE DATABASE ... IN MEMORY
  // produced above.
  EXPECT_EQ(run.Log.Text(), "BeginAlterDatabase(e); EndAlterDatabase(e,,memory,)");
}

// ---- Table builders ------------------------------------------------------------------------------------

std::string ConstraintsText(TWYVBaseTable& Table) {
  // Writes the constraints in table order as name:type, then /index:type if an index enforces the
  // constraint, then #code'message' if it has an error code of its own. A column check with both
  // reads Check_a:4#77'too small'. Type 1 is a primary key, 3 a unique key and 4 a check.
  std::string text;
  for (int32_t i = 0; i < Table.Constraints()->Count(); ++i) {
    auto* c = static_cast<TWYVConstraint*>(Table.Constraints()->Objects(i));
    // Skips constraints flagged as system objects. The automatic __PrimaryKey still appears in the
    // expected texts, so it does not carry that flag.
    if (c->SystemObject()) continue;
    // EnforcingIndexSet is asked first, since a unique key added by ALTER TABLE may have no index
    // yet. Such a key is written without the index part, as UniqueKey_c:3.
    TWYVIndex* index = c->EnforcingIndexSet() ? c->GetEnforcingIndex() : nullptr;
    text += (text.empty() ? "" : " ") + ToUtf8(c->GetName()) + ":" + std::to_string(c->ConstraintType());
    if (index != nullptr) text += "/" + ToUtf8(index->GetName()) + ":" + std::to_string(index->IndexType());
    if (c->ErrorCode() != 0) text += "#" + std::to_string(c->ErrorCode()) + "'" + ToUtf8(c->ErrorMessage()) + "'";
  }
  return text;
}

TEST(LocalStatements, CreateTableConstraintNames) {
  // The expected names show the naming rule. A constraint written on a column takes the column's
  // name, as Check_a or UniqueKey_a; an unnamed one at table level takes a running number, as
  // Check_1 and Check_2; a named one keeps its name. A key's index is named like the key, and the
  // system primary key is appended after the declared constraints.
  struct TTableCase {
    std::u16string Text;
    std::string Constraints;
  };
  // A table without a primary key of its own gets the system one.
  const std::vector<TTableCase> cases = {
      {u"CREATE TABLE t (id INTEGER PRIMARY KEY)", "PrimaryKey:1/PrimaryKey:1"},
      {u"CREATE TABLE t (a INTEGER, b INTEGER, CHECK (a > 0), CHECK (b > 0))", "Check_1:4 Check_2:4 __PrimaryKey:1/__PrimaryKey:1"},
      {u"CREATE TABLE t (a INTEGER CHECK (a > 0) ERROR CODE 77 MESSAGE 'too small')", "Check_a:4#77'too small' __PrimaryKey:1/__PrimaryKey:1"},
      {u"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, CONSTRAINT k UNIQUE (b))",
       "UniqueKey_a:3/UniqueKey_a:3 k:3/k:3 __PrimaryKey:1/__PrimaryKey:1"},
      {u"CREATE TABLE t (a INTEGER, b INTEGER, UNIQUE (a), UNIQUE (b))", "UniqueKey_1:3/UniqueKey_1:3 UniqueKey_2:3/UniqueKey_2:3 __PrimaryKey:1/__PrimaryKey:1"},
  };
  for (const TTableCase& c : cases) {
    TStatementRun run;
    SCOPED_TRACE(ToUtf8(c.Text));
    ASSERT_EQ(run.Run(c.Text), "ok") << run.Log.Text();
    // Constraints and their indexes are built into the new table between the two calls. They must
    // not cause calls of their own, such as BeginCreateIndex.
    EXPECT_EQ(run.Log.Text(), "BeginCreateTable(t); EndCreateTable(t)");
    // FNew is the table handed to End, so this reads what the builder made and not a parse result.
    // It has to be read while run is alive.
    EXPECT_EQ(ConstraintsText(*run.Database.FNew), c.Constraints);
  }
}

// CREATE TABLE gives a unique key its index at once; ALTER TABLE adds the key without one and
// records the change in the alter state instead.
TEST(LocalStatements, AlterTableAddColumnUniqueWithoutIndex) {
  TStatementRun run;
  TWYVBaseTable* table = run.Tables.AddTable(u"t", 1);
  cattest::TableFixture::AddColumn(*table, u"a", tcInteger);
  ASSERT_EQ(run.Run(u"ALTER TABLE t ADD COLUMN c INTEGER UNIQUE"), "ok") << run.Log.Text();
  EXPECT_EQ(run.Log.Text(), "BeginAlterTable(t); CreateMaintenanceTable(t); EndAlterTable(t)");
  // Altered is the table that carries the edits of the statement. The assertions read it and not
  // the table set up above.
  TWYVBaseTable& copy = *run.Database.Altered;
  EXPECT_EQ(ConstraintsText(copy), "__PrimaryKey:1/__PrimaryKey:1 UniqueKey_c:3");
  const TWYVAlterStates state = copy.AlterState();
  // One item of the statement sets flags for both of its effects: the new column, and the key
  // constraint that came with it.
  EXPECT_TRUE(state.Contains(asConstraintsAltered));
  EXPECT_TRUE(state.Contains(asKeyConstraintAdded));
  EXPECT_TRUE(state.Contains(asColumnAdded));
  // Looks from the index side too. The text above would also lack the index part if an index
  // existed but was not linked to the constraint.
  EXPECT_EQ(copy.Indexes()->FindByName(u"UniqueKey_c", false), nullptr);
}

TEST(LocalStatements, AlterTableMoveColumn) {
  struct TMoveCase {
    std::u16string Item;
    std::string Order;
  };
  // Positions count the user columns from 1 in the final order. For "ALTER a MOVE TO 3", taking a
  // out of "a b c" leaves "b c", and a then goes in third: "b c a". A target beyond the end, such
  // as 99, means the last position, and moving b to 2, where it already is, changes nothing.
  const std::vector<TMoveCase> cases = {
      {u"ALTER c MOVE TO 1", "c a b"},
      {u"ALTER a MOVE TO 3", "b c a"},
      {u"ALTER a MOVE TO 99", "b c a"},
      // Below 1: the first user position.
      {u"ALTER c MOVE TO 0", "c a b"},
      {u"ALTER b MOVE TO 2", "a b c"},
  };
  for (const TMoveCase& c : cases) {
    TStatementRun run;
    TWYVBaseTable* table = run.Tables.AddTable(u"t", 1);
    for (const char16_t* name : {u"a", u"b", u"c"}) cattest::TableFixture::AddColumn(*table, name, tcInteger);
    SCOPED_TRACE(ToUtf8(c.Item));
    ASSERT_EQ(run.Run(u"ALTER TABLE t " + c.Item), "ok") << run.Log.Text();
    TWYVBaseTable& copy = *run.Database.Altered;
    std::string order;
    // Starts at 1 because the column at index 0 is not a user column. This also makes the index
    // equal to the position used in MOVE TO.
    for (int32_t i = 1; i < copy.Columns()->Count(); ++i)
      order += (order.empty() ? "" : " ") + ToUtf8(copy.Columns()->Objects(i)->GetName());
    EXPECT_EQ(order, c.Order);
  }
}

TEST(LocalStatements, CreateTableFailuresCancel) {
  TStatementRun run;
  run.Log.FailOn = "EndCreateTable";
  EXPECT_EQ(run.Run(u"CREATE TABLE t (a INTEGER)"), "#401");
  EXPECT_EQ(run.Log.Text(), "BeginCreateTable(t); EndCreateTable(t); CancelCreateTable(t); LogError(120,#401)");
  // Filling after End fails (no query engine here): the creation is
  // reported failed and cancelled.
  TStatementRun from;
  // Here End succeeds and the filling after it fails, yet Cancel is still expected. A handler that
  // stops guarding the creation once End has returned would leave a table behind that was reported
  // as failed.
  from.Log.FailOn = "LoadPublishedUpdatesIntoTable";
  EXPECT_EQ(from.Run(u"CREATE TEMPORARY TABLE t FROM PUBLISHED UPDATES TABLES a, b"), "#401");
  EXPECT_EQ(from.Log.Text(),
            "BeginCreateTemporaryTable(t,1); EndCreateTemporaryTable(t); LoadPublishedUpdatesIntoTable([a,b],t); "
            "CancelCreateTemporaryTable(t); LogError(120,#401)");
  TStatementRun file;
  // The successful counterpart: after the load there is neither a Cancel nor a logged error.
  // Without a TABLES clause the table list arrives empty.
  EXPECT_EQ(file.Run(u"CREATE TABLE t FROM UPDATES up IN STORE s"), "ok");
  EXPECT_EQ(file.Log.Text(), "BeginCreateTable(t); EndCreateTable(t); LoadUpdatesIntoTable(up,s,[],t)");
}


// ---- Modules and the objects that use one -------------------------------------------------------------

TEST(LocalStatements, ModulesAreLookedUpAndChecked) {
  // FailOn is empty and the loop does not use it, as these statements fail by themselves. An
  // unknown module name raises 401. A module whose file is absent is first reported through
  // RaiseModuleError and then fails with 202, so the path used here must not exist on the machine
  // running the test.
  const std::vector<TFailureCase> cases = {
      {u"CREATE TEXT FILTER f TYPE 'pdf' MODULE nope", "",
       "BeginCreateTextFilter(f); CancelCreateTextFilter(f); LogError(100,#401)"},
      {u"CREATE MIGRATOR g MODULE nope", "", "BeginCreateMigrator(g); CancelCreateMigrator(g); LogError(114,#401)"},
      {u"CREATE MODULE m PATH '/nonexistent/libnone.so'", "",
       "BeginCreateModule(m); RaiseModuleError(m,The module /nonexistent/libnone.so does not exist); "
       "CancelCreateModule(m); LogError(20,#202)"},
  };
  for (const TFailureCase& c : cases) {
    TStatementRun run;
    SCOPED_TRACE(ToUtf8(c.Text));
    // The cases end in different error codes, so this only asks for a failure. The exact code is
    // checked through LogError in the log.
    EXPECT_NE(run.Run(c.Text), "ok");
    EXPECT_EQ(run.Log.Text(), c.Calls);
  }
}

TEST(LocalStatements, AlterTextFilterAndWordGeneratorChangeOnlyTheDescription) {
  TStatementRun run;
  TWYVConfig& config = run.Tables.B.Config;
  auto filter = config.TextFilters()->GetNewObject();
  filter->SetName(u"f");
  static_cast<TWYVTextFilter*>(filter.get())->SetFilterType(u"pdf");
  // Add takes over the object and returns a plain pointer to it. The unique_ptr is empty
  // afterwards, so the later checks go through f and w, which the configuration owns.
  auto* f = config.TextFilters()->Add(std::move(filter));
  auto generator = config.WordGenerators()->GetNewObject();
  generator->SetName(u"w");
  auto* w = config.WordGenerators()->Add(std::move(generator));
  ASSERT_EQ(run.Run(u"ALTER TEXT FILTER f DESCRIPTION 'y'"), "ok");
  ASSERT_EQ(run.Run(u"ALTER WORD GENERATOR w DESCRIPTION 'z'"), "ok");
  EXPECT_EQ(run.Log.Text(),
            "BeginAlterTextFilter(f); EndAlterTextFilter(f); BeginAlterWordGenerator(w); EndAlterWordGenerator(w)");
  // The filter type was set before the ALTER and the statement does not mention it. Finding it
  // unchanged beside the new description shows that the ALTER did not start from a blank object.
  EXPECT_EQ(ToUtf8(static_cast<TWYVTextFilter*>(f)->FilterType()), "pdf");
  EXPECT_EQ(ToUtf8(f->Description()), "y");
  EXPECT_EQ(ToUtf8(w->Description()), "z");
}

// ---- Indexes, triggers, views --------------------------------------------------------------------------

TEST(LocalStatements, IndexAndTriggerBuilders) {
  // The index, the trigger and the failing index share one run and one table, so the log
  // comparison after the trigger covers both successful statements in sequence.
  TStatementRun run;
  TWYVBaseTable* table = run.Tables.AddTable(u"t", 1);
  cattest::TableFixture::AddColumn(*table, u"a", tcInteger);
  cattest::TableFixture::AddColumn(*table, u"b", tcInteger);
  // The columns are deliberately given in another order than in the table: b first and descending,
  // then a, which is ascending as no direction is named. The index must keep the order of the
  // statement.
  ASSERT_EQ(run.Run(u"CREATE INDEX i ON t (b DESC, a) DESCRIPTION 'x' NO BACKUP FILES"), "ok") << run.Log.Text();
  auto* index = static_cast<TWYVIndex*>(table->Indexes()->FindByName(u"i", true));
  ASSERT_EQ(index->IndexColumns()->Count(), 2);
  auto* first = static_cast<TWYVIndexColumn*>(index->IndexColumns()->Objects(0));
  auto* second = static_cast<TWYVIndexColumn*>(index->IndexColumns()->Objects(1));
  EXPECT_EQ(ToUtf8(first->GetSourceColumn()->GetName()) + (first->Descending() ? " desc" : " asc") + ", " +
                ToUtf8(second->GetSourceColumn()->GetName()) + (second->Descending() ? " desc" : " asc"),
            "b desc, a asc");
  EXPECT_EQ(index->IndexType(), 0);
  EXPECT_EQ(ToUtf8(index->Description()), "x");

  ASSERT_EQ(run.Run(u"CREATE TRIGGER g AFTER UPDATE OF a, b ON t AT 2 WHEN NewRow.a > 1 BEGIN END DESCRIPTION 'd'"),
            "ok")
      << run.Log.Text();
  auto* trigger = static_cast<TWYVTrigger*>(table->Triggers()->FindByName(u"g", true));
  // AFTER is stored as action time 2 and UPDATE as action type 2.
  EXPECT_EQ(trigger->ActionTime(), 2);
  EXPECT_EQ(trigger->ActionType(), 2);
  EXPECT_EQ(trigger->TriggerColumns()->Count(), 2);
  // The condition is kept as text up to BEGIN, including the space in front of it, so the trailing
  // blank in the expected value belongs there.
  EXPECT_EQ(ToUtf8(trigger->Condition()), "NewRow.a > 1 ");
  EXPECT_EQ(ToUtf8(trigger->Description()), "d");
  // NO BACKUP FILES arrives as the 0 in EndCreateIndex. AT 2 is logged as at=1: SQL counts trigger
  // positions from 1, the call counts from 0.
  EXPECT_EQ(run.Log.Text(),
            "BeginCreateIndex(t,i); EndCreateIndex(t,i,0); BeginCreateTrigger(t,g); EndCreateTrigger(t,g,at=1)");
  // A column that does not exist fails the builder, which cancels.
  run.Log.Calls.clear();
  EXPECT_EQ(run.Run(u"CREATE INDEX j ON t (nope)"), "#401");
  EXPECT_EQ(run.Log.Text(), "BeginCreateIndex(t,j); CancelCreateIndex(t,j); LogError(140,#401)");
}

// The new text is compared with the stored one. If they are equal, the view keeps the columns it
// has, while the description and the check option are still taken from the statement.
TEST(LocalStatements, AlterViewWithTheSameTextKeepsItsColumns) {
  TStatementRun run;
  const std::u16string text = u"ALTER VIEW v AS SELECT a FROM t WITH CHECK OPTION DESCRIPTION 'new'";
  std::u16string stored;
  {
    // Gets the stored text by parsing the very statement that is run later, with queries allowed.
    // Typing the text by hand could differ in spacing and would then test the case of a changed
    // view. The string is copied out before the tree is freed at the end of the block.
    parsetest::TParse parse(text);
    TWYVTokenTreeOwner tree(parse.Start().ParseStatement(MakeParseOptions({poAllowQueries})));
    stored = tree->TokenConstant();
  }
  TWYVView view(&run.Tables.B.Config, &run.Tables.Catalog);
  view.SetName(u"v");
  view.SetDefinitionText(stored);
  // The column is put in by hand and the test sets up no table t. The single column found after
  // the ALTER is therefore this one, not the outcome of resolving the query.
  auto column = std::make_unique<TWYVColumn>(&run.Tables.B.Config, &run.Tables.Catalog);
  column->SetName(u"a");
  column->SetDataType(tcInteger);
  view.Columns()->Add(std::move(column));
  // The database only points to this local view, so the view has to outlive the Run below.
  run.Database.View = &view;
  ASSERT_EQ(run.Run(text), "ok") << run.Log.Text();
  EXPECT_EQ(run.Log.Text(), "BeginAlterView(v); EndAlterView(v)");
  EXPECT_EQ(view.Columns()->Count(), 1);
  EXPECT_EQ(ToUtf8(view.Description()), "new");
  EXPECT_TRUE(view.WithCheck());
}


// The query of CREATE TABLE ... AS runs after End; its failure reports the
// creation as failed (Cancel, one logged error) and passes on.
class TFailingQueries : public TWYVLocalValueFactory {
 public:
  std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator&, TWYVExprToken&) override { return nullptr; }
  // Stands in for the query engine. The call is recorded before the error is raised, so the test
  // can see that the query was reached and whether rows were asked for even when it fails.
  void ExecuteQueryIntoTable(TWYVLocalExprEvaluator&, TWYVExprToken&, TWYVBaseTable& Table, bool IncludeRows) override {
    Calls += "Query(" + ToUtf8(Table.GetName()) + "," + std::to_string(IncludeRows) + ")";
    if (Fail) throw EWYVException(1011, u"conversion");
  }
  std::string Calls;
  // Failing is the default. The test switches it off for its second half, using the same object.
  bool Fail = true;
};

TEST(LocalStatements, CreateTableAsQueryWithData) {
  TStatementRun run;
  // The source table in the catalog's own Default schema, where the query
  // names resolve.
  TWYVBaseTables& tables = *run.Tables.Catalog.DefaultSchema()->Tables();
  // Builds the source table by hand. The system columns are created before a is added, which keeps
  // index 0 for them and puts the user column behind.
  auto table = std::make_unique<TWYVBaseTable>(&run.Tables.B.Config, &run.Tables.Catalog);
  table->SetName(u"u");
  table->CreateSystemColumns();
  table->CreateSystemConstraint(false);
  cattest::TableFixture::AddColumn(*table, u"a", tcInteger);
  tables.Add(std::move(table));
  TFailingQueries queries;
  // The evaluator is given a pointer to a local object, so queries must stay alive until the last
  // RunTree.
  run.Evaluator.SetValueFactory(&queries);
  // The select item's name and type, as validation leaves them.
  auto typed = [](std::u16string_view Text) {
    // Run would parse the text itself and leave no chance to set the types, so the tree is
    // prepared here and passed to RunTree. The chain of Argument calls leads to the first item of
    // the select list and depends on the tree shape the parser builds for CREATE TABLE ... AS
    // SELECT; a change of that shape must be followed here.
    auto* tree = TStatementRun::Parse(Text);
    TWYVExprToken* item = tree->Argument(1)->Argument(0)->Argument(2)->Argument(0);
    item->SetDataType(tcInteger);
    item->SetCorrelationName(u"a");
    if (item->OptionalArgument(0) != nullptr) item->Argument(0)->SetDataType(tcInteger);
    // The returned owner frees the tree, so withData and noData must live through their RunTree
    // calls.
    return TWYVTokenTreeOwner(tree);
  };
  TWYVTokenTreeOwner withData = typed(u"CREATE TABLE t AS SELECT a FROM u WITH DATA");
  EXPECT_EQ(run.RunTree(withData), "#1011");
  // Index 1 is the first user column. Its name comes from the correlation name of the select item,
  // and the table can still be read although its creation was cancelled.
  EXPECT_EQ(ToUtf8(run.Database.FNew->Columns()->Objects(1)->GetName()), "a");
  EXPECT_EQ(queries.Calls, "Query(t,1)");
  // The query runs after EndCreateTable, so Cancel appears behind a successful End. The query
  // itself is not in this log, as the factory keeps its own record in Calls.
  EXPECT_EQ(run.Log.Text(), "BeginCreateTable(t); EndCreateTable(t); CancelCreateTable(t); LogError(120,#1011)");
  queries.Calls.clear();
  queries.Fail = false;
  run.Log.Calls.clear();
  TWYVTokenTreeOwner noData = typed(u"CREATE TABLE t AS SELECT a FROM u WITH NO DATA");
  EXPECT_EQ(run.RunTree(noData), "ok");
  // WITH NO DATA does not skip the query: it is still called, with IncludeRows false.
  EXPECT_EQ(queries.Calls, "Query(t,0)");
}


// EXPORT of another database's table runs on that database, which is
// closed again and the statement's database current afterwards, also when
// the export fails.
class TOtherDatabases : public TWYVEvaluatorSession {
 public:
  // Other is built on the run's own log, session and tables, so its calls appear in the same log
  // as those of the statement's database and their order can be checked.
  explicit TOtherDatabases(TStatementRun& Run) : Other(Run.Log, Run.Session, Run.Tables) { Other.Name = u"d"; }
  // Hands out a pointer to the member and keeps ownership. Name is set to the requested name,
  // which then shows as the d in "ExportTable(d:Default" and "Close(d)".
  TWYVDatabaseManager* OpenDatabase(std::u16string_view Name) override {
    Other.Name = Name;
    return &Other;
  }
  std::u16string DatabaseName(TWYVDatabaseManager*) override { return Other.Name; }
  TWYVCatalog* Catalog(TWYVDatabaseManager*) override { return nullptr; }
  TWYVQueryDatabase* QueryDatabase(TWYVDatabaseManager*) override { return nullptr; }
  stmtfake::TRecordingDatabase Other;
};

TEST(LocalStatements, ExportFromAnotherDatabaseRestoresTheStatementsDatabase) {
  // Closing and switching back belong to both ways out of the statement, so the same checks run
  // with a working and with a failing export.
  for (const bool fail : {false, true}) {
    TStatementRun run;
    TOtherDatabases others(run);
    run.Evaluator.SetSession(&others);
    if (fail) run.Log.FailOn = "ExportTable";
    EXPECT_EQ(run.Run(u"EXPORT TABLE d.Default.t TO f IN STORE s"), fail ? "#401" : "ok");
    // Without the switch back, later statements would go on working on a database that is already
    // closed.
    EXPECT_EQ(run.CurrentAfter, &run.Database);
    // On failure the error is logged before the other database is closed; on success Close follows
    // the export directly. Either way Close appears exactly once.
    EXPECT_EQ(run.Log.Text(),
              std::string("ExportTable(d:Default,t,f,s,[],fmt=0,enc=-1,,,\",yyyy-mm-dd,hh:mm:ss.zzz,AM,PM,.,TRUE,FALSE,hdr=0,"
                          "max=-1); ") +
                  (fail ? "LogError(127,#401); Close(d)" : "Close(d)"));
  }
}


// ---- Column definitions and ALTER TABLE items ------------------------------------------------------

std::string ColumnText(TWYVColumn& C) {
  // Writes a column as type/length followed by the parts that apply, so an absent property leaves
  // no trace. An identity column with START WITH 10 and INCREMENT BY 5 that is generated always
  // gives "always(10,5) ro" after its type and length.
  std::string text = std::to_string(C.DataType()) + "/" + std::to_string(C.Length());
  if (C.Required()) text += " req#" + std::to_string(C.ErrorCode()) + "'" + ToUtf8(C.ErrorMessage()) + "'";
  if (C.Identity()) text += std::string(C.DefaultIdentity() ? " byDefault" : " always") + "(" +
                            std::to_string(C.SeedValue()) + "," + std::to_string(C.IncrementValue()) + ")";
  if (C.Defaulted()) text += " default=" + ToUtf8(C.DefaultExpression());
  if (C.Computed()) text += " computed=" + ToUtf8(C.ComputeExpression());
  if (C.Generated()) text += " generated=" + ToUtf8(C.GenerateExpression());
  if (C.ReadOnly()) text += " ro";
  if (C.BlobCompression() != 0) text += " z" + std::to_string(C.BlobCompression());
  if (!C.Description().empty()) text += " '" + ToUtf8(C.Description()) + "'";
  return text;
}

TEST(LocalStatements, ColumnDefinitions) {
  struct TColumnCase {
    std::u16string Definition;
    std::string Column;
  };
  // GENERATED ALWAYS and COMPUTED columns are read-only, BY DEFAULT is not. An identity without
  // options starts at 0 and steps by 1. Default and computed expressions are kept as written, with
  // their quotes or parentheses. The type numbers come from the constants, so the cases do not
  // depend on their values.
  const std::vector<TColumnCase> cases = {
      {u"c INTEGER NOT NULL ERROR CODE 1001 MESSAGE 'needed' DESCRIPTION 'd'",
       std::to_string(tcInteger) + "/0 req#1001'needed' 'd'"},
      {u"c INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 5)",
       std::to_string(tcInteger) + "/0 always(10,5) ro"},
      {u"c INTEGER GENERATED BY DEFAULT AS IDENTITY", std::to_string(tcInteger) + "/0 byDefault(0,1)"},
      {u"c VARCHAR(20) DEFAULT 'x'", std::to_string(tcCharacter) + "/20 default='x'"},
      {u"c INTEGER COMPUTED ALWAYS AS (1 + 2)", std::to_string(tcInteger) + "/0 computed=(1 + 2) ro"},
      {u"c BLOB COMPRESSION 4", std::to_string(tcLob) + "/0 z4"},
  };
  for (const TColumnCase& c : cases) {
    TStatementRun run;
    SCOPED_TRACE(ToUtf8(c.Definition));
    ASSERT_EQ(run.Run(u"CREATE TABLE t (" + c.Definition + u")"), "ok") << run.Log.Text();
    auto* column = static_cast<TWYVColumn*>(run.Database.FNew->Columns()->FindByName(u"c", true));
    EXPECT_EQ(ColumnText(*column), c.Column);
  }
}

std::string StatesText(TWYVAlterStates States) {
  // The order of this table fixes the order of the names in the text, whatever order the statement
  // set the flags in. A flag that is not listed here would go unnoticed by the test.
  static const std::pair<TWYVAlterState, const char*> names[] = {
      {asRebuild, "Rebuild"}, {asRebuildRows, "Rows"}, {asRebuildIndexes, "Indexes"},
      {asIdentityColumnsAltered, "Identity"}, {asColumnsAltered, "Columns"}, {asColumnAdded, "ColumnAdded"},
      {asColumnAltered, "ColumnAltered"}, {asColumnDropped, "ColumnDropped"},
      {asConstraintsAltered, "Constraints"}, {asKeyConstraintAdded, "KeyAdded"},
      {asKeyConstraintDropped, "KeyDropped"}, {asCheckConstraintAdded, "CheckAdded"},
      {asCheckConstraintAltered, "CheckAltered"}, {asCheckConstraintDropped, "CheckDropped"}};
  std::string text;
  for (const auto& [state, name] : names)
    if (States.Contains(state)) text += (text.empty() ? "" : " ") + std::string(name);
  return text;
}

TEST(LocalStatements, AlterTableItemsAndTheirAlterState) {
  // Each case applies its items to a fresh table with the columns a and b, the check k and the
  // system primary key, then compares columns, constraints and alter state of the result.
  struct TItemCase {
    std::u16string Items;
    std::string Columns;      // the user columns afterwards
    std::string Constraints;  // ConstraintsText of the copy
    std::string States;
  };
  // The states tell cheap changes from those that rebuild the table. Renaming a column or changing
  // a check sets no Rebuild; dropping a column or inserting one at position 1 sets Rebuild and
  // Rows. A declared primary key replaces __PrimaryKey, so KeyDropped appears next to KeyAdded and
  // the new key stands behind k. On existing columns that means Indexes, together with a new
  // column it means Rows.
  const std::vector<TItemCase> cases = {
      {u"DROP COLUMN b", "a", "__PrimaryKey:1/__PrimaryKey:1 k:4", "Rebuild Rows Columns ColumnDropped"},
      {u"RENAME COLUMN a TO z", "z b", "__PrimaryKey:1/__PrimaryKey:1 k:4", "Columns ColumnAltered"},
      {u"ADD COLUMN c INTEGER AT 1", "c a b", "__PrimaryKey:1/__PrimaryKey:1 k:4",
       "Rebuild Rows Columns ColumnAdded"},
      {u"ADD CONSTRAINT m CHECK (b > 0)", "a b", "__PrimaryKey:1/__PrimaryKey:1 k:4 m:4", "Constraints CheckAdded"},
      {u"ADD PRIMARY KEY (a)", "a b", "k:4 PrimaryKey:1",
       "Rebuild Indexes Constraints KeyAdded KeyDropped"},
      {u"ADD COLUMN c INTEGER PRIMARY KEY", "a b c", "k:4 PrimaryKey:1",
       "Rebuild Rows Columns ColumnAdded Constraints KeyAdded KeyDropped"},
      {u"DROP CONSTRAINT k", "a b", "__PrimaryKey:1/__PrimaryKey:1", "Constraints CheckDropped"},
      {u"RENAME CONSTRAINT k TO n", "a b", "__PrimaryKey:1/__PrimaryKey:1 n:4", "Constraints CheckAltered"},
      {u"ALTER a RESTART WITH 100", "a b", "__PrimaryKey:1/__PrimaryKey:1 k:4", "Identity"},
  };
  for (const TItemCase& c : cases) {
    TStatementRun run;
    TWYVBaseTable* table = run.Tables.AddTable(u"t", 1);
    // a is an identity column.
    cattest::TableFixture::AddColumn(*table, u"a", tcInteger)->SetIdentity(true);
    cattest::TableFixture::AddColumn(*table, u"b", tcInteger);
    // The check refers to a alone, so dropping b leaves it in place, and the rename and drop cases
    // for k have something to work on. Type 4 is what ConstraintsText prints behind the name.
    auto check = std::make_unique<TWYVConstraint>(&run.Tables.B.Config, &run.Tables.Catalog);
    check->SetName(u"k");
    check->SetConstraintType(4);
    check->SetCheckExpression(u"a > 0");
    table->Constraints()->Add(std::move(check));
    SCOPED_TRACE(ToUtf8(c.Items));
    ASSERT_EQ(run.Run(u"ALTER TABLE t " + c.Items), "ok") << run.Log.Text();
    TWYVBaseTable& copy = *run.Database.Altered;
    std::string columns;
    for (int32_t i = 1; i < copy.Columns()->Count(); ++i)
      columns += (columns.empty() ? "" : " ") + ToUtf8(copy.Columns()->Objects(i)->GetName());
    EXPECT_EQ(columns, c.Columns);
    EXPECT_EQ(ConstraintsText(copy), c.Constraints);
    // The text holds the full set of listed flags, so a flag set needlessly, such as Rebuild for a
    // mere rename, fails the case as surely as a missing one.
    EXPECT_EQ(StatesText(copy.AlterState()), c.States);
  }
}

}  // namespace
}  // namespace wyv
