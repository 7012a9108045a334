// The lock and buffer-statistics snapshots of a local session, and the
// clearing of the buffer counters. Only the session's own databases are
// looked at (the Configuration database's aside); another session is
// reached through its own session manager.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvsessionsnapshots.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

// Fills the session's lock and statistics lists by walking its databases, then their open tables,
// then each table's files. The ForEach templates hold the skipping rules, so GetStatistics and
// ClearStatistics visit files by the same rules. GetLocks reads object locks from the schema's
// lists, but row locks only from open table managers. Rows are appended to FLocks and FStatistics,
// and nothing here empties these lists first. StatisticsHitRatio turns hit and miss counters into
// the rounded ratio of a statistics row.
Currency StatisticsHitRatio(int64_t Hits, int64_t Misses) {
  const int64_t total = Hits + Misses;
  // A file with no accesses yet ends here, which also keeps the divisions below from dividing by
  // zero.
  if (Hits < 0 || Misses < 0 || total <= 0) return Currency{};
  // Ten-thousandths, ties to even (the exact half needs an even total).
  const int64_t scaled = Hits * 10000;
  // For 2 hits and 1 miss, 20000 / 3 gives 6666 with rest 2; twice the rest exceeds 3, so it
  // becomes 6667, then 67 hundredths and a raw value of 6700.
  int64_t tenThousandths = scaled / total;
  const int64_t rest = scaled % total;
  // On an exact half only an odd quotient moves up: 3 hits of 32 accesses give 937.5 and become
  // 938, while 1 of 32 gives 312.5 and stays 312.
  if (2 * rest > total || (2 * rest == total && (tenThousandths % 2) != 0)) ++tenThousandths;
  // Then hundredths, halves away from zero.
  const int64_t hundredths = (tenThousandths + 50) / 100;
  // Raw values count ten-thousandths, hence the factor 100. Rounding in two steps differs from
  // rounding once: 99 hits of 20000 accesses give 49.5, then 50, then 1 hundredth, although
  // 0.00495 alone would round to 0.
  return Currency::FromRaw(hundredths * 100);
}

namespace {

// The session's local database managers in handle order, the
// Configuration database's aside.
template <typename Visit>
void ForEachSessionDatabase(TWYVLocalSessionManager& Session, Visit&& Each) {
  // Handle and object are the cursor of NextObject, which moves both on with each call; the
  // visitor must not depend on them.
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  while (Session.DatabaseManagers().NextObject(handle, object)) {
    if (object == Session.ConfigDatabaseManager()) continue;
    // An object of another class fails the cast and is passed over.
    if (auto* database = dynamic_cast<TWYVLocalDatabaseManager*>(object)) Each(*database);
  }
}

// The open table managers of a database in registry order, without the
// Information tables' and temporary tables'.
template <typename Visit>
void ForEachOpenTableManager(TWYVLocalDatabaseManager& Database, Visit&& Each) {
  // Fetched once before the loop, as it is searched again for each open table.
  const std::vector<TWYVBaseTable*>& information = Database.InformationTables();
  int32_t handle = 0;
  TWYVSchemaObjectManager* manager = nullptr;
  while (Database.TableManagers().NextManager(handle, manager)) {
    auto* table = dynamic_cast<TWYVTableManager*>(manager);
    // The cast gives null for a manager that is not a table manager, so that test comes before
    // Opened.
    if (table == nullptr || !table->Opened()) continue;
    TWYVBaseTable* object = &table->BaseTable();
    // Information tables are recognized by address, not by name.
    if (object->Temporary() || std::find(information.begin(), information.end(), object) != information.end())
      continue;
    Each(*table);
  }
}

// The table files a statistics row is made for: rows and index, BLOB when
// the table has BLOB columns, published updates when published; a file
// manager that does not exist gives none.
template <typename Visit>
void ForEachStatisticsFile(TWYVTableManager& Manager, Visit&& Each) {
  // The casts to the common base let one visitor serve all four kinds of file. The order of these
  // tests is the order of a table's statistics rows.
  if (Manager.RowsetManager() != nullptr) Each(static_cast<TWYVTableFileManager&>(*Manager.RowsetManager()));
  if (Manager.IndexManager() != nullptr) Each(static_cast<TWYVTableFileManager&>(*Manager.IndexManager()));
  // Both tests are needed: the first asks whether the table has such a file at all, the second
  // guards the dereference.
  if (Manager.HasBlobFile() && Manager.BlobManager() != nullptr)
    Each(static_cast<TWYVTableFileManager&>(*Manager.BlobManager()));
  if (Manager.BaseTable().IsPublished() && Manager.PublishedUpdatesManager() != nullptr)
    Each(static_cast<TWYVTableFileManager&>(*Manager.PublishedUpdatesManager()));
}

// One row per lock kind Object holds, shared to transaction.
void AddObjectLocks(TWYVSnapshotList<TWYVLock>& Locks, std::u16string_view DatabaseName,
                    TWYVLockableConfigObject& Object) {
  // Read once into a local, so every kind is tested against the same state.
  const TWYVLockStates state = Object.LockState();
  if (state.Empty()) return;
  // An object that holds several kinds gets several rows, in this order.
  for (TWYVLockState kind : {lsSharedLocked, lsExclusiveLocked, lsReadLocked, lsWriteLocked, lsTransactionLocked}) {
    if (!state.Contains(kind)) continue;
    // The lock type is the kind's value plus one. The last field is the row number, 0 here because
    // the lock is on the whole object.
    Locks.Add({std::u16string(DatabaseName), Object.GetName(), CapitalizeWords(Object.GetTypeName()),
               int32_t(kind) + 1, 0});
  }
}

// Adds the locks of each lockable object in a list; a null list adds nothing. SessionTemporaryOnly
// restricts it to objects that are temporary for the session.
void AddListLocks(TWYVSnapshotList<TWYVLock>& Locks, std::u16string_view DatabaseName, TWYVConfigObjects* List,
                  bool SessionTemporaryOnly = false) {
  if (List == nullptr) return;
  for (int32_t i = 0; i < List->Count(); ++i) {
    auto* object = dynamic_cast<TWYVLockableConfigObject*>(List->Objects(i));
    if (object == nullptr || (SessionTemporaryOnly && !object->TemporaryForSession())) continue;
    AddObjectLocks(Locks, DatabaseName, *object);
  }
}

// One row per locked row number, all with the same lock type; a table without a row lock list adds
// nothing.
void AddRowLocks(TWYVSnapshotList<TWYVLock>& Locks, std::u16string_view DatabaseName, TWYVTableManager& Manager,
                 TWYVRowLocks* Rows) {
  if (Rows == nullptr) return;
  TWYVBaseTable& table = Manager.BaseTable();
  const std::u16string type = CapitalizeWords(table.GetTypeName());
  // FindNext starts from 0 and advances row itself until it finds no further lock.
  int32_t row = 0;
  while (Rows->FindNext(row))
    Locks.Add({std::u16string(DatabaseName), table.GetName(), type, WYV_ROW_LOCK_TYPE, row});
}

}  // namespace

void TWYVLocalSessionManager::GetLocks() {
  ForEachSessionDatabase(*this, [&](TWYVLocalDatabaseManager& database) {
    const std::u16string name = database.Database()->GetName();
    TWYVCatalog& catalog = *database.Catalog();
    AddObjectLocks(FLocks, name, catalog);
    AddObjectLocks(FLocks, name, *database.Database());
    // Without a default schema only the catalog, database and row locks are listed.
    if (TWYVSchema* schema = catalog.DefaultSchema()) {
      AddListLocks(FLocks, name, schema->Tables());
      AddListLocks(FLocks, name, schema->Views());
      // Temporary tables show their object locks here, but no row locks below, since
      // ForEachOpenTableManager skips them.
      AddListLocks(FLocks, name, schema->TemporaryTables(), /*SessionTemporaryOnly=*/true);
      AddListLocks(FLocks, name, schema->Procedures());
      AddListLocks(FLocks, name, schema->Functions());
    }
    ForEachOpenTableManager(database, [&](TWYVTableManager& manager) {
      AddRowLocks(FLocks, name, manager, manager.RowLocks());
      // The transaction's row locks are read only while the table itself holds the transaction
      // lock.
      if (manager.BaseTable().LockState().Contains(lsTransactionLocked))
        AddRowLocks(FLocks, name, manager, manager.TransactionRowLocks());
    });
  });
}

void TWYVLocalSessionManager::GetStatistics() {
  ForEachSessionDatabase(*this, [&](TWYVLocalDatabaseManager& database) {
    const std::u16string name = database.Database()->GetName();
    ForEachOpenTableManager(database, [&](TWYVTableManager& manager) {
      ForEachStatisticsFile(manager, [&](TWYVTableFileManager& file) {
        TWYVStatistics row;
        row.DatabaseName = name;
        row.TableName = manager.BaseTable().GetName();
        row.BufferManagerName = CapitalizeWords(file.BufferName());
        // Kept in 64 bits so that the products below are formed before they are cut to the 32-bit
        // fields. 65536 buffers of 65536 bytes would be 4294967296 and are shown as 2147483647.
        const int64_t size = file.BufferSize();
        row.MaxBufferSize = int32_t(std::min<int64_t>(int64_t(file.GetMaxBufferCount()) * size, INT32_MAX));
        row.CurrentBufferSize = int32_t(std::min<int64_t>(int64_t(file.BufferCount()) * size, INT32_MAX));
        row.Hits = file.Hits();
        row.Misses = file.Misses();
        // Computed from the values already stored in the row, so ratio and counters agree even if
        // the file's counters move on.
        row.HitRatio = StatisticsHitRatio(row.Hits, row.Misses);
        row.Reads = file.Reads();
        row.BytesRead = file.BytesRead();
        row.Writes = file.Writes();
        row.BytesWritten = file.BytesWritten();
        FStatistics.Add(std::move(row));
      });
    });
  });
}

// Resets the counters of exactly the kinds of file GetStatistics reports. It takes no lock itself;
// ClearStatisticsLocked is the variant that does.
void TWYVLocalSessionManager::ClearStatistics() {
  ForEachSessionDatabase(*this, [&](TWYVLocalDatabaseManager& database) {
    ForEachOpenTableManager(database, [&](TWYVTableManager& manager) {
      ForEachStatisticsFile(manager, [](TWYVTableFileManager& file) { file.ClearStatistics(); });
    });
  });
}

void TWYVLocalSessionManager::ClearStatisticsLocked() {
  // Taken before the guard below exists, so a Lock that throws is not followed by an Unlock.
  Lock(TWYVEngineManager::NoWaitLimit, TWYVEngineManager::ServerSessionWaitTime);
  struct TUnlock {
    TWYVLocalSessionManager& Session;
    // Runs on return and when ClearStatistics throws. An exception leaving a destructor would end
    // the program, so a failure of Unlock is swallowed.
    ~TUnlock() {
      try {
        Session.Unlock();
      } catch (...) {
      }
    }
  } unlock{*this};
  // Must stay after the guard's declaration, so that the lock is released on every way out.
  ClearStatistics();
}

}  // namespace wyv
