// The session's database operations whose work the database manager does
// (backup, restore, compare, publish, unpublish, saving and loading update
// files; see wyvlocalsession.h and wyvdbmaintenance.h). The session adds the
// login check, the look-up by name inside a configuration read, the refusal
// of system databases and the status reports.
#include <functional>
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvconfigtexts.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

namespace {

// The manager is cast sideways: TWYVDatabaseManager and TWYVDatabaseMaintenance are separate bases
// of the local database manager, so only the object's run-time type tells whether both are there.
// A null manager ends in the same exception as one without the maintenance interface.
TWYVDatabaseMaintenance& MaintenanceOf(TWYVDatabaseManager* Manager) {
  auto* maintenance = dynamic_cast<TWYVDatabaseMaintenance*>(Manager);
  if (maintenance == nullptr)
    throw EWYVGeneralException(u"Backups, comparisons and update files are not part of this program");
  return *maintenance;
}

}  // namespace

// Frame shared by six of the seven operations here; Work gets the manager of the named database
// and answers whether it finished. Report is called with 0 at the start, then with 2 for true, or
// 1 for false or an exception. The caller can tell the last two apart, because false is returned
// and an exception is passed on.
bool TWYVLocalSessionManager::RunDatabaseOperation(
    std::u16string_view Text, std::u16string_view DatabaseName, bool CheckWritable,
    void (TWYVLocalSessionManager::*Report)(int32_t, TWYVConfigObject*),
    const std::function<bool(TWYVDatabaseMaintenance&)>& Work) {
  // 1.
  const std::u16string text = FormatPlaceholders(Text, {DatabaseName});
  // The guards run before the configuration is read, so a refused user gets no look-up and no
  // status report. The text is built first because both guards take it.
  CheckLoggedIn(text);
  if (CheckWritable) CheckConfigurationWritable(text);
  // 2.
  TWYVConfigReadBracket read(*FConfigManager);
  // The look-up stands before the first report and outside the try block, so a name that raises
  // here produces no report at all. The entry is used up to the last report, which is why the read
  // bracket stays open until then.
  auto* database = static_cast<TWYVDatabaseContainer*>(FConfig->Databases()->FindByName(DatabaseName, true));
  (this->*Report)(0, database);
  bool done = false;
  try {
    // A system database is refused after stage 0 has been reported, so the refusal also yields
    // stage 1. The same holds for a manager that MaintenanceOf rejects.
    database->CheckSystemObject();
    done = Work(MaintenanceOf(GetDatabaseManager(database)));
  } catch (...) {
    // 3.
    (this->*Report)(1, database);
    throw;
  }
  (this->*Report)(done ? 2 : 1, database);
  // End is reached only when nothing was raised; on an exception the bracket goes out of scope
  // without it.
  read.End();
  return done;
}

bool TWYVLocalSessionManager::BackupDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                                             std::u16string_view StoreName, const TWYVBackupOptions& Options) {
  // The lambda captures the parameters by reference. That holds because the work runs before
  // RunDatabaseOperation returns; it must not be kept for later.
  return RunDatabaseOperation(SBackupDatabaseText, DatabaseName, false, &TWYVLocalSessionManager::ReportBackup,
                              [&](TWYVDatabaseMaintenance& M) { return M.Backup(BackupName, StoreName, Options); });
}

bool TWYVLocalSessionManager::RestoreDatabase(std::u16string_view DatabaseName, std::u16string_view BackupName,
                                              std::u16string_view StoreName, const TWYVRestoreOptions& Options) {
  return RunDatabaseOperation(SRestoreDatabaseText, DatabaseName, false, &TWYVLocalSessionManager::ReportRestore,
                              [&](TWYVDatabaseMaintenance& M) { return M.Restore(BackupName, StoreName, Options); });
}

bool TWYVLocalSessionManager::PublishDatabase(std::u16string_view DatabaseName, const TWYVTableNames& TablesToPublish,
                                              int32_t PublishBy) {
  // Passing true adds the check that the configuration is writable, which of the operations here
  // only publishing and unpublishing ask for.
  return RunDatabaseOperation(SPublishDatabaseText, DatabaseName, true, &TWYVLocalSessionManager::ReportPublication,
                              [&](TWYVDatabaseMaintenance& M) { return M.Publish(TablesToPublish, PublishBy); });
}

bool TWYVLocalSessionManager::UnpublishDatabase(std::u16string_view DatabaseName,
                                                const TWYVTableNames& TablesToUnpublish) {
  return RunDatabaseOperation(SUnpublishDatabaseText, DatabaseName, true,
                              &TWYVLocalSessionManager::ReportUnpublication,
                              [&](TWYVDatabaseMaintenance& M) { return M.Unpublish(TablesToUnpublish); });
}

bool TWYVLocalSessionManager::SaveDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                                  std::u16string_view StoreName,
                                                  const TWYVSaveUpdatesOptions& Options) {
  return RunDatabaseOperation(SSaveDatabaseUpdatesText, DatabaseName, false,
                              &TWYVLocalSessionManager::ReportUpdatesSave, [&](TWYVDatabaseMaintenance& M) {
                                return M.SaveUpdates(UpdatesName, StoreName, Options);
                              });
}

bool TWYVLocalSessionManager::LoadDatabaseUpdates(std::u16string_view DatabaseName, std::u16string_view UpdatesName,
                                                  std::u16string_view StoreName,
                                                  const TWYVLoadUpdatesOptions& Options) {
  return RunDatabaseOperation(SLoadDatabaseUpdatesText, DatabaseName, false,
                              &TWYVLocalSessionManager::ReportUpdatesLoad, [&](TWYVDatabaseMaintenance& M) {
                                return M.LoadUpdates(UpdatesName, StoreName, Options);
                              });
}

// Follows the steps of RunDatabaseOperation by hand, because two entries must be looked up,
// checked and reported together.
bool TWYVLocalSessionManager::CompareDatabase(std::u16string_view DatabaseName,
                                              std::u16string_view TargetDatabaseName, char16_t StatementTerminator) {
  // 1.
  const std::u16string text = FormatPlaceholders(SCompareDatabaseText, {DatabaseName, TargetDatabaseName});
  CheckLoggedIn(text);
  // 2.
  TWYVConfigReadBracket read(*FConfigManager);
  auto* source = static_cast<TWYVDatabaseContainer*>(FConfig->Databases()->FindByName(DatabaseName, true));
  // Both entries are found under one read bracket, so source and target come from the same reading
  // of the configuration.
  auto* target = static_cast<TWYVDatabaseContainer*>(FConfig->Databases()->FindByName(TargetDatabaseName, true));
  ReportComparison(0, source, target);
  bool done = false;
  try {
    source->CheckSystemObject();
    target->CheckSystemObject();
    // Only the source must offer the maintenance interface here; the target is handed over as a
    // plain database manager.
    done = MaintenanceOf(GetDatabaseManager(source)).Compare(GetDatabaseManager(target), StatementTerminator);
  } catch (...) {
    // 3.
    ReportComparison(1, source, target);
    throw;
  }
  ReportComparison(done ? 2 : 1, source, target);
  read.End();
  return done;
}

}  // namespace wyv
