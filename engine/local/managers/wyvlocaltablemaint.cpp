// REPAIR, VERIFY and OPTIMIZE TABLE of a local database (see wyvlocaldb.h).
// The table manager does the work on the files (wyvtablemgrverify.cpp);
// here are the checks, locks, status reports and the swap of an optimized
// table's files (SwapTableFiles, wyvlocaltablealter.cpp).
#include <string>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/managers/wyvmanagerscopes.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// Each template is filled twice per call: with the name as the caller typed it for the database
// checks, and with the catalog's own spelling of it for the privilege check.
constexpr char16_t SRepairTableText[] = u"REPAIR TABLE %s";
constexpr char16_t SVerifyTableText[] = u"VERIFY TABLE %s";
constexpr char16_t SOptimizeTableText[] = u"OPTIMIZE TABLE %s";

}  // namespace

// Steps 1 to 4 of the three operations: answers the table (the read
// bracket is the caller's).
static TWYVBaseTable* FindMaintainedTable(TWYVLocalDatabaseManager& Db, TWYVLocalSessionManager& Session,
                                          const char16_t* Template, std::u16string_view TableName) {
  TWYVCatalog& catalog = *Db.Catalog();
  // The result is used without a null test, so the lookup itself has to stop an unknown name.
  auto* table = static_cast<TWYVBaseTable*>(
      catalog.DefaultSchema()->Tables()->FindByName(TableName, Session.GetCurrentUser(), true));
  // This must follow the lookup because the text names the table found. The privilege is asked of
  // the system user too; only the system object check below exempts that user.
  Session.CheckPrivilege(Db.Database(), prMaintain, FormatPlaceholders(Template, {table->GetName()}));
  if (!Session.IsSystemUser(nullptr)) table->CheckSystemObject();
  return table;
}

// The result is what Verify left in found, not whether the repair finished. If Verify sets found
// and returns false, the reports are 0 then 1, and the caller still gets true.
bool TWYVLocalDatabaseManager::RepairTable(std::u16string_view TableName, bool StructureOnly) {
  const std::u16string text = FormatPlaceholders(SRepairTableText, {TableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  TWYVCatalogReadScope read(*CatalogManager());
  TWYVBaseTable* table = FindMaintainedTable(*this, *FSessionManager, SRepairTableText, TableName);
  // Stands before the try, so EndRepair runs only after a StartRepair that returned. Open is
  // inside, so a failed exclusive open also ends the repair state.
  table->StartRepair();
  bool found = false;
  try {
    auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltExclusive));
    FSessionManager->ReportVerification(0, table);
    bool done = false;
    try {
      done = manager->Verify(found, true, StructureOnly);
    } catch (...) {
      FSessionManager->ReportVerification(1, table);
      // Closed quietly, so that a second failure here cannot replace the error from Verify.
      TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
      throw;
    }
    FSessionManager->ReportVerification(done ? 2 : 1, table);
    manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  } catch (...) {
    table->EndRepair();
    throw;
  }
  table->EndRepair();
  return found;
}

// Same course as RepairTable, but Verify gets false for its repair argument, the table is opened
// shared, and no repair state is set.
bool TWYVLocalDatabaseManager::VerifyTable(std::u16string_view TableName, bool StructureOnly) {
  const std::u16string text = FormatPlaceholders(SVerifyTableText, {TableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  TWYVCatalogReadScope read(*CatalogManager());
  TWYVBaseTable* table = FindMaintainedTable(*this, *FSessionManager, SVerifyTableText, TableName);
  // Opened outside the try: if this raises, there is nothing to close and no status has been
  // reported.
  auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltShared));
  bool found = false;
  FSessionManager->ReportVerification(0, table);
  try {
    // Writers wait while the files are checked.
    const bool locked = manager->LockObject(ltRead);
    bool done = false;
    try {
      done = manager->Verify(found, false, StructureOnly);
    } catch (...) {
      // Releases only a lock that LockObject said it took. The outer handler then reports 1 and
      // closes the manager.
      if (locked) TryQuietly([&] { manager->UnlockObject(ltRead); });
      throw;
    }
    if (locked) manager->UnlockObject(ltRead);
    FSessionManager->ReportVerification(done ? 2 : 1, table);
  } catch (...) {
    FSessionManager->ReportVerification(1, table);
    TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    throw;
  }
  // Outside the try, so a failing close reaches the caller without a second close or another
  // status report.
  manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  return found;
}

// Writes the rows in index order into a temporary copy, then swaps the copy's files in. The copy
// is removed and the maintaining flag cleared on success and on any failure after the copy is
// made.
void TWYVLocalDatabaseManager::OptimizeTable(std::u16string_view TableName, std::u16string_view IndexName,
                                             bool BackupFiles) {
  const std::u16string text = FormatPlaceholders(SOptimizeTableText, {TableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  TWYVCatalogReadScope read(*CatalogManager());
  TWYVBaseTable* table = FindMaintainedTable(*this, *FSessionManager, SOptimizeTableText, TableName);
  // 5. The index decides the order; a missing one raises before any file
  // is made.
  TWYVIndexes& indexes = *table->Indexes();
  // A position in the table's index list. With no IndexName and no primary key it stays negative
  // and the call raises.
  int32_t indexNumber = -1;
  if (!IndexName.empty()) {
    indexNumber = indexes.FindByName(IndexName, true)->Position();
  } else {
    indexNumber = indexes.GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    if (indexNumber < 0) throw EWYVGeneralException(u"The table has no primary key index to order its rows");
  }
  // 6.
  TWYVBaseTable* copy = CreateMaintenanceTable(table);
  TWYVTableManager* manager = nullptr;
  TWYVTableManager* copyManager = nullptr;
  // A null pointer means not open or already closed, so after the normal closes below this does
  // nothing.
  auto closeBoth = [&] {
    if (copyManager != nullptr) {
      TryQuietly([&] {
        copyManager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
      });
    }
    if (manager != nullptr)
      TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    copyManager = nullptr;
    manager = nullptr;
  };
  try {
    manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltExclusive));
    copyManager = static_cast<TWYVTableManager*>(FTableManagers->Open(copy, ltExclusive));
    // 7.
    FSessionManager->ReportOptimization(0, table);
    bool ok = false;
    try {
      ok = manager->Optimize(*copyManager, indexNumber);
      // Written even when Optimize returned false, and before the copy is closed, since the swap
      // works on its files.
      copyManager->WriteFiles(true);
    } catch (...) {
      FSessionManager->ReportOptimization(1, table);
      throw;
    }
    // The table stays locked exclusively through the swap.
    TWYVTableManager* locked = manager;
    const bool relock = true;
    copyManager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
    copyManager = nullptr;
    // The close keeps the exclusive lock, so no other session can get in before the swap. From
    // here the lock must be released through locked, as manager is cleared.
    manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false);
    manager = nullptr;
    try {
      if (ok) {
        // 8.
        try {
          // The callback resets the catalog as part of the swap. An error here reports 1, releases
          // the lock, then removes the copy.
          SwapTableFiles(*table, *copy,
                         {.Rows = true, .Indexes = true, .Blobs = true, .Updates = true, .KeepBackups = BackupFiles},
                         table->CheckSum(), [&] { FCatalog->Reset(); });
        } catch (...) {
          FSessionManager->ReportOptimization(1, table);
          throw;
        }
        FSessionManager->ReportOptimization(2, table);
      } else {
        // 9.
        static_cast<TWYVTableManager*>(FTableManagers->Get(copy))->Drop();
        // An Optimize that returned false raises nothing: the original files stay and this status
        // is the only sign.
        FSessionManager->ReportOptimization(1, table);
      }
    } catch (...) {
      if (relock) TryQuietly([&] { locked->UnlockObject(ltExclusive); });
      throw;
    }
    if (relock) locked->UnlockObject(ltExclusive);
  } catch (...) {
    // Managers are closed before the copy is removed, and each step is quiet so the first error is
    // the one raised.
    closeBoth();
    TryQuietly([&] { RemoveTemporaryTable(copy); });
    table->SetMaintaining(false);
    throw;
  }
  // 10.
  RemoveTemporaryTable(copy);
  table->SetMaintaining(false);
}

}  // namespace wyv
