// Running data-definition and administrative statements through the local
// evaluator against a recording session and database: every call the
// handlers make is written to one log as "Name(arg,arg,...)", in order, and
// any call can be made to fail with a chosen engine error. Begin... hands
// out real configuration objects (of a configuration with the built-in
// users and roles) and real tables of a stand-in catalog, so the builders'
// work can be read back from the objects End... received.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "tests/exec/statementbases.h"
#include "tests/support/neutralservices.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/support/text.h"
#include "tests/support/basetables.h"
#include "tests/support/parse.h"

namespace wyv::stmtfake {

// The shared call log and the failure plan.
struct TCallLog {
  // Entries stay in call order and are not removed here, so a test running several statements
  // clears the list itself if it wants each one apart. Session, engine and database write to the
  // same list, which shows how their calls interleave.
  std::vector<std::string> Calls;
  // A call of this name raises Code (once).
  std::string FailOn;
  // Used as the error code when FailOn fires. Firing clears FailOn but not this value, so a code
  // set once also applies to later planned failures.
  int32_t FailCode = 401;

  // Records a call and, when it is the one named in FailOn, raises the planned error. With FailOn
  // set to "DropUser", the text "DropUser(bob)" is logged, matches on the part before the bracket
  // and raises FailCode.
  void Call(std::string Text) {
    // Must be taken before the move on the next step empties Text. A text without a bracket gives
    // npos, and substr then returns the whole text as the name.
    const std::string name = Text.substr(0, Text.find('('));
    // Logged before the failure is raised, so a call that was made to fail still shows in the log,
    // followed by whatever cleanup calls the handler makes.
    Calls.push_back(std::move(Text));
    // The whole name has to match: "DropTable" does not fire on "DropTableX(...)", nor
    // "EnableTrigger" on "EnableTriggers(...)".
    if (!FailOn.empty() && name == FailOn) {
      // Cleared before the throw, so a second call of the same name during cleanup or a later run
      // goes through.
      FailOn.clear();
      throw EWYVException(FailCode, u"planned failure");
    }
  }
  std::string Text() const {
    std::string text;
    // The separator is left out while the result is still empty: two calls give "EnableJobs();
    // DisableJobs()" and an empty log gives an empty string.
    for (const std::string& call : Calls) text += (text.empty() ? "" : "; ") + call;
    return text;
  }
};

// Writes a name list in brackets, so an empty list shows as "[]" and cannot be mistaken for an
// empty string argument. Two names give "[A,B]".
inline std::string Names(const TWYVTableNames& Tables) {
  std::string text = "[";
  for (size_t i = 0; i < Tables.size(); ++i) text += (i ? "," : "") + U8(Tables[i]);
  return text + "]";
}
// A zero character is written as "#0" to keep a NUL out of the log text; any other character
// appears as itself in UTF-8.
inline std::string Char(char16_t C) { return C == 0 ? std::string("#0") : U8(std::u16string(1, C)); }

// Engine manager that records the job switches. It writes to the log it was given, so these calls
// appear in order among those of the session and the database.
class TFakeEngine : public TWYVEngineManager {
 public:
  explicit TFakeEngine(TCallLog& Log) : FLog(Log) {}
  void EnableJob(std::u16string_view Name) override { FLog.Call("EnableJob(" + U8(Name) + ")"); }
  void EnableJobs() override { FLog.Call("EnableJobs()"); }
  void DisableJob(std::u16string_view Name) override { FLog.Call("DisableJob(" + U8(Name) + ")"); }
  void DisableJobs() override { FLog.Call("DisableJobs()"); }

 private:
  // Held by reference, so the log has to outlive the engine.
  TCallLog& FLog;
};

// Joins two bases: one answers the service calls neutrally, the other refuses statements. What is
// overridden here is recorded; what is not, such as creating a role or altering a job, still
// raises the refusal and leaves no entry in the log.
class TRecordingSession : public testservices::NeutralSessionServices, public TRefusingStatementSession {
 public:
  // Log and Config belong to the caller and must outlive the session. The engine is built on the
  // same log.
  TRecordingSession(TCallLog& Log, TWYVConfig& Config) : FLog(Log), FConfig(Config), FEngine(Log) {}

  // --- Identity and checks -----------------------------------------------------------
  const TWYVEngineManagerSettings& GetSessionSettings() override { return FSettings; }
  // The real configuration, so handlers that look things up see the objects that End added.
  TWYVConfig* GetSessionConfig() override { return &FConfig; }
  TWYVLockManager* GetConfigLockManager() { return nullptr; }
  int32_t GetConfigSessionLockSlot() { return 0; }
  std::u16string GetSessionProcessName() { return u"p"; }
  int32_t GetSessionHandle() { return 1; }
  std::u16string GetSessionName() { return u"s"; }
  bool GetLoggedIn() { return true; }
  // The configuration's own system user acts as the current user. The push, pop and set calls next
  // to it do nothing, so this answer stays the same throughout a statement.
  TWYVUser* GetCurrentUser() override { return FConfig.SystemUser(); }
  TWYVUser* GetEffectiveUser() { return nullptr; }
  void PushCurrentUser() override {}
  void PopCurrentUser() override {}
  void SetCurrentUser(TWYVUser*) override {}
  bool IsSystemUser(TWYVUser*) { return true; }
  bool IsAdministrator(TWYVUser*) { return true; }
  void CheckLoggedIn(std::u16string_view) override {}
  // 502 with the operation's text while Administrator is False.
  void CheckAdministrator(std::u16string_view Operation) override {
    // Nothing is logged for a passed or a failed check; the test sees a failure as error 502 in
    // the outcome.
    if (!Administrator)
      throw EWYVException(502, u"Not an administrator (" + std::u16string(Operation) + u")");
  }
  // True by default so that statements run. Set it to false to test the refusal path.
  bool Administrator = true;
  void CheckConfigurationWritable(std::u16string_view) {}
  // Accepts every privilege request, so a statement run here does not show whether the handler
  // asked for the right one.
  void CheckPrivilege(TWYVPrivilegedConfigObject*, int32_t, std::u16string_view) override {}

  // --- Log --------------------------------------------------------------------------------
  void LogEvent(int32_t Category, int32_t Code, std::u16string_view Text, int32_t Error) override {
    // Appended straight to Calls instead of going through Call, so FailOn cannot make event
    // logging fail.
    FLog.Calls.push_back("LogEvent(" + std::to_string(Category) + "," + std::to_string(Code) + "," + U8(Text) + "," +
                         std::to_string(Error) + ")");
  }
  void LogError(const std::exception& Exception, int32_t Code) override {
    // The pointer form of dynamic_cast gives null for an exception of another type, and the entry
    // then shows 9999 in place of an error code. An engine error 401 logged with code 7 becomes
    // "LogError(7,#401)".
    const auto* error = dynamic_cast<const EWYVException*>(&Exception);
    FLog.Calls.push_back("LogError(" + std::to_string(Code) + ",#" +
                         std::to_string(error != nullptr ? error->ErrorCode() : 9999) + ")");
  }

  // --- Configuration objects ------------------------------------------------------------------
  // Begin hands out a new object of the configuration's list (kept here
  // until End adds it or Cancel frees it); Begin alter finds the object.
  template <typename T>
  T* Begin(const char* Call, TWYVConfigObjects& List, std::u16string_view Name) {
    // Logged first, so a planned failure here leaves no new object behind in FPending.
    FLog.Call(std::string(Call) + "(" + U8(Name) + ")");
    std::unique_ptr<TWYVConfigObject> object = List.GetNewObject();
    object->SetName(Name);
    // An unchecked downcast: T has to be the type that this List creates. The wrappers below pair
    // each type with its list.
    T* raw = static_cast<T*>(object.get());
    // Moving the unique_ptr into the map does not move the object, so raw stays valid as both the
    // key and the returned pointer.
    FPending[raw] = std::move(object);
    return raw;
  }
  // Hands a pending object over to its list. Object must come from Begin and not have been ended
  // or cancelled yet, because the lookup result is used without a check.
  void End(const char* Call, TWYVConfigObjects& List, TWYVConfigObject* Object) {
    // A planned failure raised here leaves the object in FPending, so the handler can still cancel
    // it afterwards.
    FLog.Call(std::string(Call) + "(" + U8(Object->GetName()) + ")");
    auto found = FPending.find(Object);
    // Added through get() and released only afterwards: if Add raises, the map still owns the
    // object and Cancel can free it. After the release the list is the owner, and the erase
    // removes just an empty pointer.
    List.Add(found->second.get());
    (void)found->second.release();
    FPending.erase(found);
  }
  void Cancel(const char* Call, TWYVConfigObject* Object) {
    // The name must be read before the erase, which destroys the object.
    FLog.Call(std::string(Call) + "(" + U8(Object->GetName()) + ")");
    // Erasing by key does nothing when the object is not pending, so a cancel after a completed
    // End would not free the list's object.
    FPending.erase(Object);
  }
  template <typename T>
  T* BeginAlter(const char* Call, TWYVConfigObjects& List, std::u16string_view Name) {
    // The object returned below is the one in the list and not a copy, so the handler's changes
    // take effect at once. Cancelling an alter does not undo them.
    FLog.Call(std::string(Call) + "(" + U8(Name) + ")");
    return static_cast<T*>(List.FindByName(Name, true));
  }
  // Enough for both the end and the cancel of an alter: the object was edited in place, so there
  // is nothing to add, swap or free.
  void Named(const char* Call, TWYVConfigObject* Object) {
    FLog.Call(std::string(Call) + "(" + U8(Object->GetName()) + ")");
  }

  // The logged name repeats the method name, so FailOn can be set to "BeginCreateUser" to fail
  // this step or to "EndCreateUser" to fail after the object has been filled in.
  TWYVUser* BeginCreateUser(std::u16string_view N) override { return Begin<TWYVUser>("BeginCreateUser", *FConfig.Users(), N); }
  void EndCreateUser(TWYVUser* O) override { End("EndCreateUser", *FConfig.Users(), O); }
  void CancelCreateUser(TWYVUser* O) override { Cancel("CancelCreateUser", O); }
  TWYVUser* BeginAlterUser(std::u16string_view N) override { return BeginAlter<TWYVUser>("BeginAlterUser", *FConfig.Users(), N); }
  void EndAlterUser(TWYVUser* O) override { Named("EndAlterUser", O); }
  void CancelAlterUser(TWYVUser* O) override { Named("CancelAlterUser", O); }
  TWYVJob* BeginCreateJob(std::u16string_view N) override { return Begin<TWYVJob>("BeginCreateJob", *FConfig.Jobs(), N); }
  void EndCreateJob(TWYVJob* O) override { End("EndCreateJob", *FConfig.Jobs(), O); }
  void CancelCreateJob(TWYVJob* O) override { Cancel("CancelCreateJob", O); }
  // Stores support both create and alter. A store created by one statement is found by a later
  // BeginAlterStore, because End put it into the same list.
  TWYVStore* BeginCreateStore(std::u16string_view N) override { return Begin<TWYVStore>("BeginCreateStore", *FConfig.Stores(), N); }
  void EndCreateStore(TWYVStore* O) override { End("EndCreateStore", *FConfig.Stores(), O); }
  void CancelCreateStore(TWYVStore* O) override { Cancel("CancelCreateStore", O); }
  TWYVStore* BeginAlterStore(std::u16string_view N) override { return BeginAlter<TWYVStore>("BeginAlterStore", *FConfig.Stores(), N); }
  void EndAlterStore(TWYVStore* O) override { Named("EndAlterStore", O); }
  void CancelAlterStore(TWYVStore* O) override { Named("CancelAlterStore", O); }
  TWYVDatabaseContainer* BeginCreateDatabase(std::u16string_view N) override {
    return Begin<TWYVDatabaseContainer>("BeginCreateDatabase", *FConfig.Databases(), N);
  }
  void EndCreateDatabase(TWYVDatabaseContainer* O) override { End("EndCreateDatabase", *FConfig.Databases(), O); }
  void CancelCreateDatabase(TWYVDatabaseContainer* O) override { Cancel("CancelCreateDatabase", O); }
  // Returns the database from the list. The altered values arrive separately, in the copy given to
  // EndAlterDatabase.
  TWYVDatabaseContainer* BeginAlterDatabase(std::u16string_view N) override {
    return BeginAlter<TWYVDatabaseContainer>("BeginAlterDatabase", *FConfig.Databases(), N);
  }
  // The copy's Path, InMemory and Description are what the test reads.
  void EndAlterDatabase(TWYVDatabaseContainer* Existing, std::unique_ptr<TWYVDatabaseContainer>& New) override {
    // New must not be null here, as its fields are read for the entry. An in-memory database Sales
    // with an empty path and description gives "EndAlterDatabase(Sales,,memory,)".
    FLog.Call("EndAlterDatabase(" + U8(Existing->GetName()) + "," + U8(New->Path()) + "," +
              (New->InMemory() ? "memory" : "disk") + "," + U8(New->Description()) + ")");
    // The copy is dropped once its values are in the log, and the listed database keeps its old
    // values. If a planned failure was raised above, New is still set for the cancel.
    New.reset();
  }
  void CancelAlterDatabase(TWYVDatabaseContainer* Existing, std::unique_ptr<TWYVDatabaseContainer>& New) override {
    // Records just the existing name, so a cancel entry does not show how far the copy had been
    // filled in.
    FLog.Call("CancelAlterDatabase(" + U8(Existing->GetName()) + ")");
    New.reset();
  }

  // Modules can be created but not altered here: the alter calls stay with the refusing base.
  TWYVModule* BeginCreateModule(std::u16string_view N) override { return Begin<TWYVModule>("BeginCreateModule", *FConfig.Modules(), N); }
  void EndCreateModule(TWYVModule* O) override { End("EndCreateModule", *FConfig.Modules(), O); }
  void CancelCreateModule(TWYVModule* O) override { Cancel("CancelCreateModule", O); }
  TWYVTextFilter* BeginCreateTextFilter(std::u16string_view N) override {
    return Begin<TWYVTextFilter>("BeginCreateTextFilter", *FConfig.TextFilters(), N);
  }
  void EndCreateTextFilter(TWYVTextFilter* O) override { End("EndCreateTextFilter", *FConfig.TextFilters(), O); }
  void CancelCreateTextFilter(TWYVTextFilter* O) override { Cancel("CancelCreateTextFilter", O); }
  TWYVTextFilter* BeginAlterTextFilter(std::u16string_view N) override {
    return BeginAlter<TWYVTextFilter>("BeginAlterTextFilter", *FConfig.TextFilters(), N);
  }
  void EndAlterTextFilter(TWYVTextFilter* O) override { Named("EndAlterTextFilter", O); }
  void CancelAlterTextFilter(TWYVTextFilter* O) override { Named("CancelAlterTextFilter", O); }
  // Word generators are the reverse case, with alter recorded and create refused, so a test can
  // alter only those already in the configuration.
  TWYVWordGenerator* BeginAlterWordGenerator(std::u16string_view N) override {
    return BeginAlter<TWYVWordGenerator>("BeginAlterWordGenerator", *FConfig.WordGenerators(), N);
  }
  void EndAlterWordGenerator(TWYVWordGenerator* O) override { Named("EndAlterWordGenerator", O); }
  void CancelAlterWordGenerator(TWYVWordGenerator* O) override { Named("CancelAlterWordGenerator", O); }
  TWYVMigrator* BeginCreateMigrator(std::u16string_view N) override {
    return Begin<TWYVMigrator>("BeginCreateMigrator", *FConfig.Migrators(), N);
  }
  void EndCreateMigrator(TWYVMigrator* O) override { End("EndCreateMigrator", *FConfig.Migrators(), O); }
  void CancelCreateMigrator(TWYVMigrator* O) override { Cancel("CancelCreateMigrator", O); }
  [[noreturn]] void RaiseModuleError(TWYVConfigObject* Module, std::u16string_view Reason) override {
    // Pushed directly so that a plan in FailOn cannot replace the error that follows. The run ends
    // with "#202" unless a handler catches it.
    FLog.Calls.push_back("RaiseModuleError(" + U8(Module->GetName()) + "," + U8(Reason) + ")");
    throw EWYVException(202, std::u16string(Reason));
  }

  // A bool prints as 1 or 0, so dropping Sales and keeping its contents logs
  // "DropDatabase(Sales,1)". Drops and renames only log: the configuration still holds the object
  // under its old name.
  void DropDatabase(std::u16string_view N, bool Keep) override { FLog.Call("DropDatabase(" + U8(N) + "," + std::to_string(Keep) + ")"); }
  void RenameDatabase(std::u16string_view A, std::u16string_view B) override { FLog.Call("RenameDatabase(" + U8(A) + "," + U8(B) + ")"); }
  void DropUser(std::u16string_view N) override { FLog.Call("DropUser(" + U8(N) + ")"); }
  void RenameUser(std::u16string_view A, std::u16string_view B) override { FLog.Call("RenameUser(" + U8(A) + "," + U8(B) + ")"); }
  void DropRole(std::u16string_view N) override { FLog.Call("DropRole(" + U8(N) + ")"); }
  void DropJob(std::u16string_view N) override { FLog.Call("DropJob(" + U8(N) + ")"); }
  void RenameJob(std::u16string_view A, std::u16string_view B) override { FLog.Call("RenameJob(" + U8(A) + "," + U8(B) + ")"); }
  void DropStore(std::u16string_view N, bool Keep) override { FLog.Call("DropStore(" + U8(N) + "," + std::to_string(Keep) + ")"); }
  void DropModule(std::u16string_view N) override { FLog.Call("DropModule(" + U8(N) + ")"); }
  void DropTextFilter(std::u16string_view N) override { FLog.Call("DropTextFilter(" + U8(N) + ")"); }
  void DropWordGenerator(std::u16string_view N) override { FLog.Call("DropWordGenerator(" + U8(N) + ")"); }
  void DropMigrator(std::u16string_view N) override { FLog.Call("DropMigrator(" + U8(N) + ")"); }
  void ResetJob(std::u16string_view N) override { FLog.Call("ResetJob(" + U8(N) + ")"); }
  void ResetJobsTable() override { FLog.Call("ResetJobsTable()"); }
  void ClearStatistics() override { FLog.Call("ClearStatistics()"); }
  void ClearStatisticsLocked() { FLog.Call("ClearStatisticsLocked()"); }
  // The session's own recording engine, so statements that enable or disable jobs end up in the
  // shared log.
  TWYVEngineManager* GetSessionEngineManager() override { return &FEngine; }

  void GrantRole(std::u16string_view U, std::u16string_view R) override { FLog.Call("GrantRole(" + U8(U) + "," + U8(R) + ")"); }
  void RevokeRole(std::u16string_view U, std::u16string_view R) override { FLog.Call("RevokeRole(" + U8(U) + "," + U8(R) + ")"); }
  // Logged as SessionGrant, while the database logs Grant, so the log shows which of the two a
  // handler chose. FailOn must use the logged name and not GrantPrivilege.
  void GrantPrivilege(std::u16string_view A, std::u16string_view O, int32_t P, int32_t T) override {
    FLog.Call("SessionGrant(" + U8(A) + "," + U8(O) + "," + std::to_string(P) + "," + std::to_string(T) + ")");
  }
  void RevokePrivilege(std::u16string_view A, std::u16string_view O, int32_t P, int32_t T) override {
    FLog.Call("SessionRevoke(" + U8(A) + "," + U8(O) + "," + std::to_string(P) + "," + std::to_string(T) + ")");
  }

  bool BackupDatabase(std::u16string_view D, std::u16string_view B, std::u16string_view S,
                      const TWYVBackupOptions& O) override {
    // The positional values are database, backup, store, tables, description and compression; the
    // flags after them are labelled because a row of bare 0 and 1 would be hard to read. With two
    // flags set, the end could read "cat=1,only=0,upd=1)".
    FLog.Call("BackupDatabase(" + U8(D) + "," + U8(B) + "," + U8(S) + "," + Names(O.Tables) + "," + U8(O.Description) +
              "," + std::to_string(O.Compression) + ",cat=" + std::to_string(O.IncludeCatalog) +
              ",only=" + std::to_string(O.CatalogOnly) + ",upd=" + std::to_string(O.IncludeUpdates) + ")");
    // The operations of this group report success. To test a failure, plan an exception through
    // FailOn.
    return true;
  }
  bool RestoreDatabase(std::u16string_view D, std::u16string_view B, std::u16string_view S,
                       const TWYVRestoreOptions& O) override {
    // Tables shows as "[]" when the statement names none, which tells a whole restore request from
    // one limited to certain tables.
    FLog.Call("RestoreDatabase(" + U8(D) + "," + U8(B) + "," + U8(S) + "," + Names(O.Tables) +
              ",cat=" + std::to_string(O.RestoreCatalog) + ",only=" + std::to_string(O.CatalogOnly) +
              ",reset=" + std::to_string(O.ResetPublishedTables) + ")");
    return true;
  }
  bool CompareDatabase(std::u16string_view D, std::u16string_view T, char16_t C) override {
    // The terminator goes through Char, so one that was left at zero shows as "#0".
    FLog.Call("CompareDatabase(" + U8(D) + "," + U8(T) + "," + Char(C) + ")");
    return true;
  }
  bool PublishDatabase(std::u16string_view D, const TWYVTableNames& T, int32_t By) override {
    FLog.Call("PublishDatabase(" + U8(D) + "," + Names(T) + "," + std::to_string(By) + ")");
    return true;
  }
  bool UnpublishDatabase(std::u16string_view D, const TWYVTableNames& T) override {
    FLog.Call("UnpublishDatabase(" + U8(D) + "," + Names(T) + ")");
    return true;
  }
  bool SaveDatabaseUpdates(std::u16string_view D, std::u16string_view U, std::u16string_view S,
                           const TWYVSaveUpdatesOptions& O) override {
    // The label ifne carries OnlyIfNotEmpty and remove carries RemoveUpdates, each printed as 1 or
    // 0.
    FLog.Call("SaveDatabaseUpdates(" + U8(D) + "," + U8(U) + "," + U8(S) + "," + Names(O.Tables) + "," +
              U8(O.Description) + "," + std::to_string(O.Compression) + ",ifne=" + std::to_string(O.OnlyIfNotEmpty) +
              ",remove=" + std::to_string(O.RemoveUpdates) + ")");
    return true;
  }
  bool LoadDatabaseUpdates(std::u16string_view D, std::u16string_view U, std::u16string_view S,
                           const TWYVLoadUpdatesOptions& O) override {
    FLog.Call("LoadDatabaseUpdates(" + U8(D) + "," + U8(U) + "," + U8(S) + "," + Names(O.Tables) +
              ",ignore=" + std::to_string(O.IgnoreMissingUpdates) + ",notrig=" + std::to_string(O.NoTriggers) + ")");
    return true;
  }
  // The logged names of the settings drop the word Setting: plan a failure with "SetBackupsStore"
  // and not with "SetBackupsStoreSetting".
  void SetBackupsStoreSetting(std::u16string_view N) override { FLog.Call("SetBackupsStore(" + U8(N) + ")"); }
  void SetUpdatesStoreSetting(std::u16string_view N) override { FLog.Call("SetUpdatesStore(" + U8(N) + ")"); }
  void SetFilesStoreSetting(std::u16string_view N) override { FLog.Call("SetFilesStore(" + U8(N) + ")"); }
  void SetMigratorSetting(std::u16string_view N) override { FLog.Call("SetMigrator(" + U8(N) + ")"); }
  void SetInformationCollation(std::u16string_view N) override { FLog.Call("SetInformationCollation(" + U8(N) + ")"); }
  void CopyStoreFile(std::u16string_view SS, std::u16string_view SF, std::u16string_view TS,
                     std::u16string_view TF) override {
    // The order is source store, source file, target store, target file, so swapped arguments are
    // visible in the entry.
    FLog.Call("CopyStoreFile(" + U8(SS) + "," + U8(SF) + "," + U8(TS) + "," + U8(TF) + ")");
  }
  void DeleteStoreFile(std::u16string_view S, std::u16string_view F) override { FLog.Call("DeleteStoreFile(" + U8(S) + "," + U8(F) + ")"); }
  void RenameStoreFile(std::u16string_view S, std::u16string_view F, std::u16string_view N) override {
    FLog.Call("RenameStoreFile(" + U8(S) + "," + U8(F) + "," + U8(N) + ")");
  }
  // Just the handle is logged; no session is ended, so a test may pass any number.
  void DisconnectSession(int32_t H) override { FLog.Call("DisconnectSession(" + std::to_string(H) + ")"); }
  void RemoveSession(int32_t H) override { FLog.Call("RemoveSession(" + std::to_string(H) + ")"); }

 private:
  TCallLog& FLog;
  TWYVConfig& FConfig;
  TFakeEngine FEngine;
  TWYVEngineManagerSettings FSettings{nullptr};
  // Owns the objects between Begin and End or Cancel, keyed by the address the handler was given.
  // Whatever is still pending when the session is destroyed is freed with it.
  std::map<TWYVConfigObject*, std::unique_ptr<TWYVConfigObject>> FPending;
};

// The database: tables of a stand-in catalog (cattest::TableFixture).
class TRecordingDatabase : public TWYVDatabaseManager,
                           public testservices::NeutralDatabaseServices,
                           public TRefusingStatementDatabase {
 public:
  // Keeps references to all three arguments, so they have to outlive the database.
  TRecordingDatabase(TCallLog& Log, TRecordingSession& Session, cattest::TableFixture& Tables)
      : FLog(Log), FSession(Session), FTables(Tables) {}

  // --- TWYVDatabaseManager -----------------------------------------------------------------
  TWYVCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  using TRefusingStatementDatabase::PrepareStatement;
  // Declaring this one-argument form would hide the inherited three-argument one; the using
  // declaration above keeps both callable. The three-argument form still refuses as EXECUTE
  // IMMEDIATE.
  TWYVStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TWYVProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TWYVScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
  void Close(bool Force) override {
    // Logged before the base class closes, so a planned failure on "Close" leaves the base close
    // undone.
    FLog.Call("Close(" + U8(Name) + ")");
    TWYVDatabaseManager::Close(Force);
  }
  // Used in the entries of Close and ExportTable to tell several databases apart in one log.
  // Changing it does not affect GetDatabaseName, which answers a fixed "Main".
  std::u16string Name = u"Main";

  // --- TWYVLocalDatabaseServices ----------------------------------------------------------------
  const TWYVEngineManagerSettings& GetDatabaseSettings() override { return FSettings; }
  std::u16string GetDatabaseName() override { return u"Main"; }
  std::u16string GetDatabasePath() override { return {}; }
  bool GetDatabaseSessionIsolation() override { return false; }
  bool GetDatabaseEncryptedCatalog() override { return false; }
  std::u16string GetSessionProcessName() override { return u"p"; }
  int32_t GetSessionHandle() override { return 1; }
  std::u16string GetSessionName() override { return u"s"; }
  int32_t GetConfigSessionLockSlot() override { return 0; }
  TWYVDatabaseLockManager* GetDatabaseLockManager() override { return nullptr; }
  // This and GetStatementSession return the same object through two of its base classes, so
  // service calls and statement calls share one log and one configuration.
  TWYVLocalSessionServices* GetDatabaseSession() override { return &FSession; }
  TWYVStatementSession* GetStatementSession() override { return &FSession; }
  TWYVFileManager* GetSchemaFileManager(std::u16string_view) override { return nullptr; }
  TWYVTableManagers* GetTableManagers() override { return nullptr; }
  // Replaces the null of the refusing base with the fixture's catalog, so handlers can look up its
  // tables.
  TWYVCatalog* GetStatementCatalog() override { return &FTables.Catalog; }

  // --- Tables ------------------------------------------------------------------------------------
  TWYVBaseTable* BeginCreateTable(std::u16string_view N) override {
    FLog.Call("BeginCreateTable(" + U8(N) + ")");
    // The database owns the table and the handler gets a plain pointer. A second create, temporary
    // or not, replaces FNew and frees the earlier table, so read it before running the next one.
    FNew = FTables.NewTable(N, false);
    return FNew.get();
  }
  TWYVBaseTable* BeginCreateTemporaryTable(std::u16string_view N, bool Scope) override {
    // The scope flag exists only in the log entry; the table itself is made just as for an
    // ordinary create.
    FLog.Call("BeginCreateTemporaryTable(" + U8(N) + "," + std::to_string(Scope) + ")");
    FNew = FTables.NewTable(N, false);
    return FNew.get();
  }
  // End only logs. The finished table stays in FNew, where the test can inspect what the handler
  // built.
  void EndCreateTable(TWYVBaseTable* T) override { FLog.Call("EndCreateTable(" + U8(T->GetName()) + ")"); }
  void EndCreateTemporaryTable(TWYVBaseTable* T) override { FLog.Call("EndCreateTemporaryTable(" + U8(T->GetName()) + ")"); }
  // The cancelled table also stays in FNew until the next create, so finding a table there does
  // not prove that the create succeeded; check the log.
  void CancelCreateTable(TWYVBaseTable* T) override { FLog.Call("CancelCreateTable(" + U8(T->GetName()) + ")"); }
  void CancelCreateTemporaryTable(TWYVBaseTable* T) override {
    FLog.Call("CancelCreateTemporaryTable(" + U8(T->GetName()) + ")");
  }
  TWYVBaseTable* BeginAlterTable(std::u16string_view N) override {
    FLog.Call("BeginAlterTable(" + U8(N) + ")");
    // The fixture's existing table. The handler's changes go to the copy from
    // CreateMaintenanceTable, so this one is the unaltered source.
    return static_cast<TWYVBaseTable*>(FTables.Schema.BaseTables.FindByName(N, true));
  }
  // The copy: a new table given the existing definition.
  TWYVBaseTable* CreateMaintenanceTable(TWYVBaseTable* Source) override {
    FLog.Call("CreateMaintenanceTable(" + U8(Source->GetName()) + ")");
    FMaintenance = FTables.NewTable(Source->GetName(), false);
    // The copy starts from the source's definition, so the handler applies its changes to a full
    // table and not to an empty one.
    FMaintenance->Assign(Source, false);
    return FMaintenance.get();
  }
  void EndAlterTable(TWYVBaseTable* Existing, TWYVBaseTable*& New) override {
    FLog.Call("EndAlterTable(" + U8(Existing->GetName()) + ")");
    // Keeps the altered copy for the test to read and leaves FMaintenance empty. A planned failure
    // on the log call above skips this step, so the copy is still there for CancelAlterTable to
    // free.
    Altered = std::move(FMaintenance);
    // Tells the caller that the copy is no longer its concern; the database has taken it over.
    New = nullptr;
  }
  void CancelAlterTable(TWYVBaseTable* Existing, TWYVBaseTable*& New) override {
    FLog.Call("CancelAlterTable(" + U8(Existing->GetName()) + ")");
    // Frees the copy, which is why New is set to null straight after: it would otherwise point at
    // a destroyed table. Altered keeps the result of an earlier alter, if there was one.
    FMaintenance.reset();
    New = nullptr;
  }
  void DropTable(std::u16string_view N) override { FLog.Call("DropTable(" + U8(N) + ")"); }
  void RenameTable(std::u16string_view A, std::u16string_view B) override { FLog.Call("RenameTable(" + U8(A) + "," + U8(B) + ")"); }
  bool EmptyTable(std::u16string_view N, bool I) override {
    FLog.Call("EmptyTable(" + U8(N) + "," + std::to_string(I) + ")");
    return true;
  }
  void LoadUpdatesIntoTable(std::u16string_view U, std::u16string_view S, const TWYVTableNames& T,
                            TWYVBaseTable* Table) override {
    // Table is the one being created, so its name in the entry shows which new table the updates
    // would go into.
    FLog.Call("LoadUpdatesIntoTable(" + U8(U) + "," + U8(S) + "," + Names(T) + "," + U8(Table->GetName()) + ")");
  }
  void LoadPublishedUpdatesIntoTable(const TWYVTableNames& T, TWYVBaseTable* Table) override {
    FLog.Call("LoadPublishedUpdatesIntoTable(" + Names(T) + "," + U8(Table->GetName()) + ")");
  }

  // Indexes and triggers of the fixture's tables; views made by the test.
  TWYVIndex* BeginCreateIndex(std::u16string_view T, TWYVVirtualTable*& Table, std::u16string_view N) override {
    FLog.Call("BeginCreateIndex(" + U8(T) + "," + U8(N) + ")");
    // Sets the caller's table pointer, which End and Cancel get back and read the name from.
    Table = static_cast<TWYVBaseTable*>(FTables.Schema.BaseTables.FindByName(T, true));
    std::unique_ptr<TWYVConfigObject> index = Table->Indexes()->GetNewObject();
    index->SetName(N);
    // The index joins its table already at Begin, unlike a trigger, which joins at End. It is
    // released only after Add, so the local pointer still frees it if Add raises.
    Table->Indexes()->Add(index.get());
    return static_cast<TWYVIndex*>(index.release());
  }
  void EndCreateIndex(TWYVVirtualTable* T, TWYVIndex* I, bool B) override {
    FLog.Call("EndCreateIndex(" + U8(T->GetName()) + "," + U8(I->GetName()) + "," + std::to_string(B) + ")");
  }
  void CancelCreateIndex(TWYVVirtualTable* T, TWYVIndex* I) override {
    // Only logs: the index added at Begin stays in the fixture's table, which matters to a test
    // that uses that table again afterwards.
    FLog.Call("CancelCreateIndex(" + U8(T->GetName()) + "," + U8(I->GetName()) + ")");
  }
  TWYVTrigger* BeginCreateTrigger(std::u16string_view T, TWYVBaseTable*& Table, std::u16string_view N) override {
    FLog.Call("BeginCreateTrigger(" + U8(T) + "," + U8(N) + ")");
    Table = static_cast<TWYVBaseTable*>(FTables.Schema.BaseTables.FindByName(T, true));
    // Held in FNewTrigger and not yet in the table, so a trigger that is never ended does not
    // become part of it. A new Begin frees the one before.
    FNewTrigger = Table->Triggers()->GetNewObject();
    FNewTrigger->SetName(N);
    return static_cast<TWYVTrigger*>(FNewTrigger.get());
  }
  // The trigger joins its table (and is validated there) at End.
  void EndCreateTrigger(TWYVBaseTable* T, TWYVTrigger* G) override {
    // The position is logged only when the statement gave one: ",at=2" for position 2 and ",at=-"
    // when it was left out.
    FLog.Call("EndCreateTrigger(" + U8(T->GetName()) + "," + U8(G->GetName()) + ",at=" +
              (G->PositionChanged() ? std::to_string(G->Position()) : std::string("-")) + ")");
    // Adds the pending trigger, not the G argument, so G must be the one the last Begin returned.
    // Ownership moves to the table only after Add has succeeded.
    T->Triggers()->Add(FNewTrigger.get());
    (void)FNewTrigger.release();
  }
  std::unique_ptr<TWYVConfigObject> FNewTrigger;
  void CancelCreateTrigger(TWYVBaseTable* T, TWYVTrigger* G) override {
    FLog.Call("CancelCreateTrigger(" + U8(T->GetName()) + "," + U8(G->GetName()) + ")");
  }
  TWYVView* BeginAlterView(std::u16string_view N) override {
    FLog.Call("BeginAlterView(" + U8(N) + ")");
    // Whatever name is asked for, the test's View is returned. Set it before running ALTER VIEW,
    // since ending or cancelling reads the view's name.
    return View;
  }
  void EndAlterView(TWYVView* V) override { FLog.Call("EndAlterView(" + U8(V->GetName()) + ")"); }
  void CancelAlterView(TWYVView* V) override { FLog.Call("CancelAlterView(" + U8(V->GetName()) + ")"); }
  // Not owned: the test makes the view and must keep it alive while statements run.
  TWYVView* View = nullptr;

  void DropView(std::u16string_view N) override { FLog.Call("DropView(" + U8(N) + ")"); }
  void RenameView(std::u16string_view A, std::u16string_view B) override { FLog.Call("RenameView(" + U8(A) + "," + U8(B) + ")"); }
  void DropFunction(std::u16string_view N) override { FLog.Call("DropFunction(" + U8(N) + ")"); }
  void RenameFunction(std::u16string_view A, std::u16string_view B) override { FLog.Call("RenameFunction(" + U8(A) + "," + U8(B) + ")"); }
  void DropProcedure(std::u16string_view N) override { FLog.Call("DropProcedure(" + U8(N) + ")"); }
  void RenameProcedure(std::u16string_view A, std::u16string_view B) override { FLog.Call("RenameProcedure(" + U8(A) + "," + U8(B) + ")"); }
  void DropIndex(std::u16string_view T, std::u16string_view I, bool B) override {
    // The last value is the backup-file flag, printed as 1 or 0. The index itself is not removed
    // from the fixture.
    FLog.Call("DropIndex(" + U8(T) + "," + U8(I) + "," + std::to_string(B) + ")");
  }
  void RenameIndex(std::u16string_view T, std::u16string_view A, std::u16string_view B) override {
    FLog.Call("RenameIndex(" + U8(T) + "," + U8(A) + "," + U8(B) + ")");
  }
  void DropTrigger(std::u16string_view T, std::u16string_view G) override { FLog.Call("DropTrigger(" + U8(T) + "," + U8(G) + ")"); }
  void RenameTrigger(std::u16string_view T, std::u16string_view A, std::u16string_view B) override {
    FLog.Call("RenameTrigger(" + U8(T) + "," + U8(A) + "," + U8(B) + ")");
  }
  void EnableTrigger(std::u16string_view T, std::u16string_view G) override { FLog.Call("EnableTrigger(" + U8(T) + "," + U8(G) + ")"); }
  void DisableTrigger(std::u16string_view T, std::u16string_view G) override { FLog.Call("DisableTrigger(" + U8(T) + "," + U8(G) + ")"); }
  void EnableTriggers(std::u16string_view T) override { FLog.Call("EnableTriggers(" + U8(T) + ")"); }
  void DisableTriggers(std::u16string_view T) override { FLog.Call("DisableTriggers(" + U8(T) + ")"); }
  void GrantPrivilege(std::u16string_view A, std::u16string_view O, int32_t P, int32_t T) override {
    // Logged as plain Grant, in contrast to the session's SessionGrant.
    FLog.Call("Grant(" + U8(A) + "," + U8(O) + "," + std::to_string(P) + "," + std::to_string(T) + ")");
  }
  void RevokePrivilege(std::u16string_view A, std::u16string_view O, int32_t P, int32_t T) override {
    FLog.Call("Revoke(" + U8(A) + "," + U8(O) + "," + std::to_string(P) + "," + std::to_string(T) + ")");
  }
  bool RepairTable(std::u16string_view T, bool S) override {
    FLog.Call("RepairTable(" + U8(T) + "," + std::to_string(S) + ")");
    return true;
  }
  bool VerifyTable(std::u16string_view T, bool S) override {
    FLog.Call("VerifyTable(" + U8(T) + "," + std::to_string(S) + ")");
    // False where RepairTable returns true, so between them the two statements give a caller both
    // results.
    return false;
  }
  void OptimizeTable(std::u16string_view T, std::u16string_view I, bool B) override {
    FLog.Call("OptimizeTable(" + U8(T) + "," + U8(I) + "," + std::to_string(B) + ")");
  }
  void Migrate(std::u16string_view M, TWYVExprToken* P, bool D) override {
    // Shows the number of migrator arguments, or -1 when no parameter token was passed, so an
    // absent list differs from one with 0 arguments.
    FLog.Call("Migrate(" + U8(M) + "," + std::to_string(P != nullptr ? P->NumArguments() : -1) + "," +
              std::to_string(D) + ")");
  }
  bool ImportTable(std::u16string_view S, std::u16string_view T, std::u16string_view F, std::u16string_view St,
                   const TWYVImportExportOptions& O) override {
    FLog.Call("ImportTable(" + Options(S, T, F, St, O) + ")");
    return true;
  }
  bool ExportTable(std::u16string_view S, std::u16string_view T, std::u16string_view F, std::u16string_view St,
                   const TWYVImportExportOptions& O) override {
    // Export entries start with the database's Name, as in "ExportTable(Main:...", so a test with
    // several databases sees which one did the work. Import entries have no such prefix.
    FLog.Call("ExportTable(" + U8(Name) + ":" + Options(S, T, F, St, O) + ")");
    return true;
  }
  static std::string Options(std::u16string_view S, std::u16string_view T, std::u16string_view F,
                             std::u16string_view St, const TWYVImportExportOptions& O) {
    // Shared by import and export so that both print the options in one fixed order. Just the
    // format, encoding, header and row-limit values are labelled; the rest are told apart by
    // position, so adding or moving a value changes every expected text. Unset characters show as
    // "#0" and unset strings as nothing between two commas.
    return U8(S) + "," + U8(T) + "," + U8(F) + "," + U8(St) + "," + Names(O.Columns) + ",fmt=" +
           std::to_string(O.Format) + ",enc=" + std::to_string(O.Encoding) + "," + Char(O.DelimiterChar) + "," +
           Char(O.QuoteChar) + "," + U8(O.DateFormatStr) + "," + U8(O.TimeFormatStr) + "," + U8(O.AMStr) + "," +
           U8(O.PMStr) + "," + Char(O.DecimalChar) + "," + U8(O.TrueStr) + "," + U8(O.FalseStr) +
           ",hdr=" + std::to_string(O.Headers) + ",max=" + std::to_string(O.MaxRows);
  }

  // The last table begun by a create statement, public so that a test can read it.
  std::unique_ptr<TWYVBaseTable> FNew;
  // The result of the last completed alter; null until one has ended.
  std::unique_ptr<TWYVBaseTable> Altered;
  // The working copy between CreateMaintenanceTable and the end or cancel of the alter.
  std::unique_ptr<TWYVBaseTable> FMaintenance;

 private:
  TCallLog& FLog;
  TRecordingSession& FSession;
  cattest::TableFixture& FTables;
  TWYVEngineManagerSettings FSettings{nullptr};
};

// A session, a database and an evaluator whose context names the database.
class TStatementRun {
 public:
  // Members are built in the order they are declared, so the log and the tables exist before the
  // session and the database take references to them. The configuration comes from the fixture, so
  // the catalog and the session work on the same one.
  TStatementRun() : Session(Log, Tables.B.Config), Database(Log, Session, Tables), Evaluator(1, true) {
    Owner.SetDatabaseManager(&Database);
  }

  // Parses Text as one statement (nil and a test failure when it does not
  // parse).
  static TWYVExprToken* Parse(std::u16string_view Text) {
    parsetest::TParse parse(Text, true);
    try {
      // Allows queries and names qualified by database and schema. The tree is returned as a plain
      // pointer that the caller must own; Run puts it into a TWYVTokenTreeOwner at once.
      return parse.Start().ParseStatement(MakeParseOptions({poAllowQueries, poAllowDatabaseQualifier, poAllowSchemaQualifier}));
    } catch (const EWYVException& Error) {
      // ADD_FAILURE marks the test as failed but does not stop it, so the null return is needed to
      // keep the caller from running anything.
      ADD_FAILURE() << "parse: " << U8(Error.ErrorMsg());
      return nullptr;
    }
  }

  // Parses Text as one statement and runs it: "ok" or "#code".
  std::string Run(std::u16string_view Text) {
    TWYVTokenTreeOwner tree(Parse(Text));
    // The text "parse" differs from "ok" and from the "#" and "!" forms, so a parse problem is not
    // taken for a run-time error.
    if (tree == nullptr) return "parse";
    return RunTree(tree);
  }

  // Runs a tree that has already been parsed, which lets a test adjust it or run it again. The
  // caller keeps ownership. Errors become text and do not escape, so the cleanup after the catch
  // blocks is reached for both kinds.
  std::string RunTree(TWYVTokenTreeOwner& tree) {
    // The evaluator hands back the context it had before, which has to be returned to it at the
    // end.
    std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator.PushContext(Owner);
    std::string outcome = "ok";
    try {
      // Values are bound as the handlers evaluate them.
      Evaluator.ExecuteStatement(*tree);
    } catch (const EWYVException& Error) {
      // Only the code is kept, without the message: a planned failure with the default code gives
      // "#401".
      outcome = "#" + std::to_string(Error.ErrorCode());
    } catch (const std::exception& Error) {
      // Other exceptions are marked with "!" and their text, so they stand out from engine errors.
      outcome = std::string("!") + Error.what();
    }
    // Both values are read before PopContext takes the statement's context away. They are also
    // taken after an error, so check the outcome before relying on them.
    StatementResult = Evaluator.Context()->StatementResult;
    CurrentAfter = Evaluator.Context()->CurrentDatabaseManager();
    // Resets the tree's tokens while the tree and the statement's context both still exist; the
    // pop has to come after it.
    Evaluator.Reset(tree.get());
    Evaluator.PopContext(std::move(previous));
    return outcome;
  }

  // Declared first, and so destroyed last, because the session, its engine and the database hold
  // references to it.
  TCallLog Log;
  cattest::TableFixture Tables;
  TRecordingSession Session;
  TRecordingDatabase Database;
  TWYVLocalExprEvaluator Evaluator;
  // The context each run starts from. It points at Database, so changes made here before Run apply
  // to the following statements.
  TWYVEvaluatorContext Owner;
  bool StatementResult = false;
  // The database manager that was current when the last statement finished. Comparing it with the
  // address of Database shows whether the statement switched to another one.
  TWYVDatabaseManager* CurrentAfter = nullptr;
};

}  // namespace wyv::stmtfake
