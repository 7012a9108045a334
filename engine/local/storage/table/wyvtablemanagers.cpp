// TWYVTableManagers: the transactions of every open table of a database.
#include <exception>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// Runs the start, commit and rollback of a transaction over a database's tables, each time on a
// fresh list of the registry's managers that are table managers. A start is all or nothing: when
// one table fails, those already started are rolled back. A commit gathers the files of the tables
// taking part into one journalled write and then lets each table finish. The finishing of a commit
// and the rollback go on past a failing table and rethrow the first failure at the end.
std::vector<TWYVTableManager*> TableManagersOf(const TWYVSchemaObjectManagers& Registry) {
  std::vector<TWYVTableManager*> out;
  int32_t handle = 0;
  TWYVSchemaObjectManager* manager = nullptr;
  while (Registry.NextManager(handle, manager))
    if (auto* table = dynamic_cast<TWYVTableManager*>(manager)) out.push_back(table);
  return out;
}

}  // namespace

void TWYVTableManagers::StartTransaction() {
  const std::vector<TWYVTableManager*> tables = TableManagersOf(*this);
  size_t started = 0;
  try {
    for (; started < tables.size(); ++started) tables[started]->StartTransaction(true);
  } catch (...) {
    // The table whose start threw is not counted in started. When the third one fails, started is
    // 2, and tables[1] and then tables[0] are rolled back.
    while (started > 0) {
      try {
        tables[--started]->Rollback();
      } catch (...) {
        // The start's own failure is the one reported.
      }
    }
    throw;
  }
}

void TWYVTableManagers::Commit(bool FlushAfterCommit) {
  std::vector<TWYVTableManager*> tables;
  std::vector<TWYVTableFileManager*> files;
  for (TWYVTableManager* table : TableManagersOf(*this)) {
    if (!table->TakesPartInCommit()) continue;
    tables.push_back(table);
    table->CollectWriteFiles(files);
  }
  if (tables.empty()) return;
  // Asked of every table before anything is journalled, so one refusing table stops the commit for
  // them all.
  for (TWYVTableManager* table : tables)
    if (table->CommitRefused())
      RaiseError(WYV_ERR_TRANSACTION, STransactionError,
                 {u"the rows and index entries of the table " + std::u16string(table->BaseTable().GetName()) +
                  u" disagree after a failed DELETE; only a rollback ends the transaction"});
  TWYVRedoJournal* journal = DatabaseManager() != nullptr ? DatabaseManager()->GetDatabaseJournal() : nullptr;
  bool written = true;
  std::exception_ptr failure;
  try {
    TWYVTableManager::WriteFilesJournalled(journal, files, FlushAfterCommit);
  } catch (...) {
    // Before the commit mark nothing changed: the transaction stays for
    // the rollback that follows.
    if (journal == nullptr || !journal->Pending()) throw;
    written = false;
    failure = std::current_exception();
  }
  // Runs for each table even after a write that failed past the commit mark; written is then
  // false, which tells FinishCommit so.
  for (TWYVTableManager* table : tables) {
    try {
      table->FinishCommit(FlushAfterCommit, written);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TWYVTableManagers::Rollback() {
  std::exception_ptr failure;
  for (TWYVTableManager* table : TableManagersOf(*this)) {
    try {
      table->Rollback();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace wyv
