// The event log as a lockable configuration object, and the six information
// tables of the configuration database that belong to no stored list: the
// event log's records, a store's backup and update files, and a server's
// sessions, session locks and buffer statistics. The lists only name and
// describe their tables; the owning session makes and fills them.
//
// Lock ranges of the event log in the configuration lock file:
//   transaction   0x2001 (8,193), 1 byte
//   read, write   0x2002 (8,194), 4,096 bytes
//   other types   offset 0, range 0
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/foundation/managers/wyvconfigobject.h"

namespace wyv {

class TWYVLog : public TWYVLockableConfigObject {
 public:
  using TWYVLockableConfigObject::TWYVLockableConfigObject;

  std::u16string GetTypeName() override { return u"log"; }
  // The log's transaction byte and read/write range (see above).
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;
};

// "LogEvents": one row per event-log record.
class TWYVLogEvents : public TWYVConfigObjects {
 public:
  explicit TWYVLogEvents(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}
  const TWYVInfoTable* GetInfoTable() override;
};

// "Backups": one row per backup file in a store.
class TWYVBackups : public TWYVConfigObjects {
 public:
  explicit TWYVBackups(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}
  const TWYVInfoTable* GetInfoTable() override;
};

// "Updates": one row per update file in a store (the backup columns without
// IncludesCatalog and CatalogVersion).
class TWYVUpdates : public TWYVConfigObjects {
 public:
  explicit TWYVUpdates(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}
  const TWYVInfoTable* GetInfoTable() override;
};

// "ServerSessions": one row per session of a server.
class TWYVServerSessions : public TWYVConfigObjects {
 public:
  explicit TWYVServerSessions(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}
  const TWYVInfoTable* GetInfoTable() override;
};

// "ServerSessionLocks": one row per lock a server session holds.
class TWYVServerSessionLocks : public TWYVConfigObjects {
 public:
  explicit TWYVServerSessionLocks(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}
  const TWYVInfoTable* GetInfoTable() override;
};

// "ServerSessionStatistics": one row per session, database, table and
// buffer manager.
class TWYVServerStatistics : public TWYVConfigObjects {
 public:
  explicit TWYVServerStatistics(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
