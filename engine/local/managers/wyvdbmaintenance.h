// What the local session's database operations (BACKUP, RESTORE, COMPARE,
// PUBLISH, UNPUBLISH, SAVE UPDATES, LOAD UPDATES) ask of a database's
// manager. The session finds the database, refuses system databases and
// reports the stages; the manager does its own privilege checks, locks and
// work. Each answers true when it completed and false when it was stopped
// through the session's progress callback.
//
// The local database manager implements it (wyvlocaldb.h); a database
// manager that does not is refused by the session as not part of this
// program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/local/storage/services/wyvdboperationoptions.h"

namespace wyv {

class TWYVDatabaseManager;

class TWYVDatabaseMaintenance {
 public:
  virtual ~TWYVDatabaseMaintenance() = default;
  virtual bool Backup(std::u16string_view BackupName, std::u16string_view StoreName,
                      const TWYVBackupOptions& Options) = 0;
  virtual bool Restore(std::u16string_view BackupName, std::u16string_view StoreName,
                       const TWYVRestoreOptions& Options) = 0;
  virtual bool Compare(TWYVDatabaseManager* TargetDatabaseManager, char16_t StatementTerminator) = 0;
  virtual bool Publish(const TWYVTableNames& TablesToPublish, int32_t PublishBy) = 0;
  virtual bool Unpublish(const TWYVTableNames& TablesToUnpublish) = 0;
  virtual bool SaveUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                           const TWYVSaveUpdatesOptions& Options) = 0;
  virtual bool LoadUpdates(std::u16string_view UpdatesName, std::u16string_view StoreName,
                           const TWYVLoadUpdatesOptions& Options) = 0;
};

}  // namespace wyv
