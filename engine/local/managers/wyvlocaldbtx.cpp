// TWYVLocalDatabaseManager: the transaction-table set, its lock order, and
// START TRANSACTION, COMMIT and ROLLBACK over every open table manager.
#include <exception>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabaselock.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

namespace wyv {

namespace {

// Runs transactions over a set of tables: the start builds and locks the set, a commit works under
// an additional write lock, and a rollback, or a commit not told to keep its locks, ends the
// transaction. The set is kept in the default schema and stays filled meanwhile, since later
// locking and unlocking walk it. When it covers the whole schema, one lock on the database
// replaces the table locks. Ending a transaction goes through all its steps even after a failure,
// then rethrows the first one.
inline constexpr int32_t WYV_FC_START_TRANSACTION = 40;
inline constexpr int32_t WYV_FC_COMMIT = 41;
inline constexpr int32_t WYV_FC_ROLLBACK = 42;


}  // namespace

// An empty list takes all tables of the default schema. Named tables are looked up as the
// effective user, without temporary ones, and a lookup that throws empties the set so that no
// half-built one is left.
void TWYVLocalDatabaseManager::BuildTransactionTables(const std::vector<std::u16string>& TableNames) {
  TWYVSchema* schema = FCatalog->DefaultSchema();
  TWYVReferencedTables& set = *schema->TransactionTables();
  set.Clear();
  if (TableNames.empty()) {
    for (int32_t i = 0; i < schema->Tables()->Count(); ++i) set.Add(schema->Tables()->GetTable(i));
  } else {
    TWYVUser* user = FSessionManager->GetEffectiveUser();
    try {
      for (const std::u16string& name : TableNames)
        set.Add(FCatalog->FindTable(schema, name, user, /*RaiseException=*/true, /*IncludeTemporary=*/false));
    } catch (...) {
      set.Clear();
      throw;
    }
  }
  // Sorting by lock slot gives sessions the same locking order however the names were listed,
  // which keeps two of them from each waiting for a lock the other holds.
  set.SortByLockSlot();
  // The count test in LockTransactionTables relies on this: in a schema of two tables, naming one
  // of them twice would give a count of 2 and pass for the whole database, while without the
  // duplicate it is 1.
  set.RemoveDuplicates();
}

void TWYVLocalDatabaseManager::ClearTransactionTables() { FCatalog->DefaultSchema()->TransactionTables()->Clear(); }

void TWYVLocalDatabaseManager::LockTransactionTables(TWYVLockType LockType, int32_t LockTimeout) {
  TWYVSchema* schema = FCatalog->DefaultSchema();
  TWYVReferencedTables& set = *schema->TransactionTables();
  TWYVDatabaseLockManager& locks = *LockManager();
  // Equal counts mean that the set is the whole schema, also when both are 0.
  if (set.Count() == schema->Tables()->Count()) {
    locks.LockObject(FDatabase, LockType, LockTimeout);
    return;
  }
  int32_t locked = 0;
  try {
    for (; locked < set.Count(); ++locked) locks.LockObject(set.GetTable(locked), LockType, LockTimeout);
  } catch (...) {
    // Only the tables below the index were locked: if the third LockObject throws, locked is 2,
    // and tables 1 and 0 are released in that order.
    while (locked > 0) {
      try {
        locks.UnlockObject(set.GetTable(--locked), LockType);
      } catch (...) {
        // The lock's own failure is the one reported.
      }
    }
    throw;
  }
}

void TWYVLocalDatabaseManager::UnlockTransactionTables(TWYVLockType UnlockType) {
  TWYVSchema* schema = FCatalog->DefaultSchema();
  TWYVDatabaseLockManager& locks = *LockManager();
  if (schema->LockState().Contains(lsTransactionLocked)) {
    locks.UnlockObject(FDatabase, UnlockType);
    return;
  }
  TWYVReferencedTables& set = *schema->TransactionTables();
  std::exception_ptr failure;
  for (int32_t i = set.Count() - 1; i >= 0; --i) {
    try {
      locks.UnlockObject(set.GetTable(i), UnlockType);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TWYVLocalDatabaseManager::StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) {
  Logged(FSessionManager, WYV_FC_START_TRANSACTION, [&] {
    CheckOpen(u"START TRANSACTION ON " + FDatabase->GetName());
    CheckNoTransaction(u"START TRANSACTION ON " + FDatabase->GetName());
    TWYVCatalogManager& catalog = *CatalogManager();
    catalog.BeginRead();
    try {
      BuildTransactionTables(TableNames);
    } catch (...) {
      catalog.EndRead();
      throw;
    }
    // The catalog read ends before the waiting for locks begins, so a long wait does not hold it.
    catalog.EndRead();
    try {
      LockTransactionTables(ltTransaction, LockTimeout);
    } catch (...) {
      ClearTransactionTables();
      throw;
    }
    try {
      FDatabase->StartTransaction();
      FTableManagers->StartTransaction();
    } catch (...) {
      try {
        FDatabase->EndTransaction();
        UnlockTransactionTables(ltTransaction);
      } catch (...) {
        // The start's own failure is the one reported.
      }
      ClearTransactionTables();
      throw;
    }
  });
}

void TWYVLocalDatabaseManager::EndTransactionState() {
  std::exception_ptr failure;
  auto step = [&](auto&& Work) {
    try {
      Work();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([&] { FDatabase->EndTransaction(); });
  step([&] { UnlockTransactionTables(ltTransaction); });
  step([&] { FTableManagers->CloseAllUnused(); });
  // This comes after the unlocking, which may still need the set to know which tables to release.
  ClearTransactionTables();
  if (failure) std::rethrow_exception(failure);
}

void TWYVLocalDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  Logged(FSessionManager, WYV_FC_COMMIT, [&] {
    CheckOpen(u"COMMIT ON " + FDatabase->GetName());
    CheckTransaction(u"COMMIT ON " + FDatabase->GetName());
    // The write lock waits until the readers are gone.
    LockTransactionTables(ltWrite, -1);
    const bool flush = Flush || FSessionManager->FlushWrites();
    try {
      FTableManagers->Commit(flush);
    } catch (...) {
      try {
        UnlockTransactionTables(ltWrite);
      } catch (...) {
        // The commit's own failure is the one reported.
      }
      // Past the journal's commit mark the changes are the database's
      // (replayed from the journal at the next read): the transaction
      // ends as committed. Before it nothing was written, and the
      // transaction stays for the ROLLBACK that follows.
      TWYVRedoJournal* journal = GetDatabaseJournal();
      if (journal != nullptr && journal->Pending()) {
        try {
          EndTransactionState();
        } catch (...) {
          // The commit's own failure is the one reported.
        }
      }
      throw;
    }
    UnlockTransactionTables(ltWrite);
    // With KeepLocks only the write lock has been given back; the transaction and its table set
    // stay as they are.
    if (!KeepLocks) EndTransactionState();
  });
}

void TWYVLocalDatabaseManager::Rollback() {
  Logged(FSessionManager, WYV_FC_ROLLBACK, [&] {
    CheckOpen(u"ROLLBACK ON " + FDatabase->GetName());
    CheckTransaction(u"ROLLBACK ON " + FDatabase->GetName());
    std::exception_ptr failure;
    try {
      FTableManagers->Rollback();
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed rollback of the tables must not keep the locks, so the transaction is ended all the
    // same. If both fail, the rollback's failure is the one rethrown.
    try {
      EndTransactionState();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
  });
}

}  // namespace wyv
