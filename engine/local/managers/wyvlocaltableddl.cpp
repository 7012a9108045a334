// CREATE, DROP, RENAME and EMPTY TABLE, the session's temporary tables and
// the maintenance copies of a local database (see wyvlocaldb.h; ALTER TABLE
// is in wyvlocaltablealter.cpp).
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabasefiles.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

constexpr char16_t SCreateTableText[] = u"CREATE TABLE %s";
constexpr char16_t SCreateTemporaryTableText[] = u"CREATE TEMPORARY TABLE %s";
constexpr char16_t SDropTableText[] = u"DROP TABLE %s";
constexpr char16_t SRenameTableText[] = u"RENAME TABLE %s TO %s";
constexpr char16_t SEmptyTableText[] = u"EMPTY TABLE %s";
constexpr char16_t SOrphanedTableFile[] = u"The file %s of the dropped %s %s could not be deleted (%s)";


}  // namespace

bool TWYVLocalDatabaseManager::IsSystem() { return FSessionManager->IsSystemUser(nullptr); }

// ---- CREATE TABLE ----------------------------------------------------------------------------

TWYVBaseTable* TWYVLocalDatabaseManager::BeginCreateTable(std::u16string_view NewTableName) {
  const std::u16string text = FormatPlaceholders(SCreateTableText, {NewTableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  FSessionManager->CheckPrivilege(FDatabase, prCreate, text);
  if (!IsSystem()) FDatabase->CheckSystemObject();
  TWYVCatalogManager& catalog = *CatalogManager();
  // The checks above run before the update is opened, so a refusal needs no cleanup. On success
  // the update stays open while the caller fills in the table, until EndCreateTable or
  // CancelCreateTable ends it.
  catalog.BeginUpdate();
  TWYVBaseTable* table = nullptr;
  try {
    TWYVSchema& schema = *FCatalog->DefaultSchema();
    // The table is not in the list yet and belongs to the caller until EndCreateTable adds it. If
    // GetNewObject throws, the pointer is still null and the delete in the handler does nothing.
    table = static_cast<TWYVBaseTable*>(schema.Tables()->GetNewObject(FSessionManager->GetCurrentUser()).release());
    table->SetName(NewTableName);
    // The files of a catalog table are named after the table, so both names start out equal;
    // RenameTable keeps them equal.
    table->SetInternalName(NewTableName);
    table->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    table->GrantDefaultPrivileges();
    FSessionManager->ReportCreation(0, table);
  } catch (...) {
    delete table;
    TryQuietly([&] { catalog.CancelUpdate(); });
    throw;
  }
  return table;
}

// Success is reported, and FLastCreatedTable set, after EndUpdate has stored the catalog. On
// failure the table goes back to the caller outside the list, with the catalog update still to be
// cancelled.
void TWYVLocalDatabaseManager::EndCreateTable(TWYVBaseTable* NewTable) {
  TWYVCatalogManager& catalog = *CatalogManager();
  TWYVBaseTables& tables = *FCatalog->DefaultSchema()->Tables();
  try {
    tables.Add(NewTable);
    NewTable->SetCheckSum();
    auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Get(NewTable));
    // Files left under the table's names stay, as backup copies.
    manager->CreateBackupCopy(/*UseRename=*/true, /*CopyRows=*/true, /*CopyIndex=*/true, /*CopyBlob=*/true,
                              /*CopyPublished=*/true);
    manager->Drop();
    catalog.EndUpdate();
  } catch (...) {
    // Only this step's own work is undone: the caller's CancelCreateTable
    // reports the failure, frees the table (out of the list again) and
    // cancels the catalog update.
    FTableManagers->Remove(NewTable);
    // The parent check makes sure that the position belongs to this list. Delete takes the table
    // out without freeing it, and the -1 tells CancelCreateTable that it has to free the object.
    if (NewTable->Position() >= 0 && NewTable->Parent() == &tables) {
      tables.Delete(NewTable->Position());
      NewTable->SetPosition(-1);
    }
    FLastCreatedTable = nullptr;
    throw;
  }
  FSessionManager->ReportCreation(2, NewTable);
  FLastCreatedTable = NewTable;
}

void TWYVLocalDatabaseManager::CancelCreateTable(TWYVBaseTable* NewTable) {
  if (NewTable != nullptr) {
    FSessionManager->ReportCreation(1, NewTable);
    // A position of -1 means that no list holds the table, so it is freed here; otherwise it
    // belongs to its list.
    if (NewTable->Position() == -1) delete NewTable;
  }
  CatalogManager()->CancelUpdate();
  FLastCreatedTable = nullptr;
}

// ---- Temporary tables -------------------------------------------------------------------------

namespace {

// The seed of a unique internal name: computer, process, thread, tick
// count and database, so that no two sessions or processes share files.
std::u16string InternalNameSeed(std::u16string_view DatabaseName) {
  // The tick count is cut to 31 bits so that it is not negative as an int32_t: 0x80000005 becomes
  // 5. GetUniqueInternalName derives the internal name from this seed.
  return TWYVEnvironment::GetComputerName() + IntegerToString(TWYVEnvironment::GetProcessID()) +
         IntegerToString(TWYVEnvironment::GetThreadID()) +
         IntegerToString(int32_t(TWYVEnvironment::GetTickCount() & 0x7FFFFFFF)) + std::u16string(DatabaseName);
}

}  // namespace

// With SessionScope the table is checked, reported and given exactly the name asked for. Without
// it the table is an internal one, with no checks or reports and a name made unique. Neither kind
// opens a catalog update here.
TWYVBaseTable* TWYVLocalDatabaseManager::BeginCreateTemporaryTable(std::u16string_view TableName, bool SessionScope) {
  if (SessionScope) {
    const std::u16string text = FormatPlaceholders(SCreateTemporaryTableText, {TableName});
    CheckOpen(text);
    CheckWritable(text);
    if (!IsSystem()) FDatabase->CheckSystemObject();
  }
  TWYVTemporaryTables& temporary = *FCatalog->DefaultSchema()->TemporaryTables();
  auto table = std::unique_ptr<TWYVBaseTable>(
      static_cast<TWYVBaseTable*>(temporary.GetNewObject(FSessionManager->GetCurrentUser()).release()));
  // The list hands out its own flags; a table is one kind or the other.
  table->SetTemporary(!SessionScope);
  table->SetTemporaryForSession(SessionScope);
  if (SessionScope) table->SetName(TableName);
  else if (!TableName.empty()) table->SetName(temporary.GetUniqueName(TableName));
  table->SetInternalName(temporary.GetUniqueInternalName(InternalNameSeed(FDatabase->GetName())));
  // An internal table asked for without a name goes by its generated internal name.
  if (table->GetName().empty()) table->SetName(table->InternalName());
  table->SetParent(&temporary);
  table->GrantDefaultPrivileges();
  if (SessionScope) FSessionManager->ReportCreation(0, table.get());
  return table.release();
}

void TWYVLocalDatabaseManager::EndCreateTemporaryTable(TWYVBaseTable* NewTable) {
  TWYVTemporaryTables& temporary = *FCatalog->DefaultSchema()->TemporaryTables();
  // Add may replace both flags with those of the list, so they are read before it and put back
  // after it. The test for a session table below depends on the restored value.
  const bool temporaryFlag = NewTable->Temporary();
  const bool sessionFlag = NewTable->TemporaryForSession();
  temporary.Add(NewTable);
  NewTable->SetTemporary(temporaryFlag);
  NewTable->SetTemporaryForSession(sessionFlag);
  if (NewTable->TemporaryForSession()) {
    InformationTablesChanged();
    FSessionManager->ReportCreation(2, NewTable);
  }
}

// Null is accepted. An internal table is cancelled without a report, because its creation was not
// reported either.
void TWYVLocalDatabaseManager::CancelCreateTemporaryTable(TWYVBaseTable* NewTable) {
  if (NewTable == nullptr) return;
  if (NewTable->TemporaryForSession()) FSessionManager->ReportCreation(1, NewTable);
  if (NewTable->Position() == -1) delete NewTable;
}

// The manager goes first, while the table it was made for still exists. A table outside the
// temporary list is just freed, and clearing the caller's pointer makes a second call do nothing.
void TWYVLocalDatabaseManager::RemoveTemporaryTable(TWYVBaseTable*& ExistingTable) {
  if (ExistingTable == nullptr) return;
  TWYVTemporaryTables& temporary = *FCatalog->DefaultSchema()->TemporaryTables();
  FTableManagers->Remove(ExistingTable);
  if (ExistingTable->Position() >= 0 && ExistingTable->Parent() == &temporary)
    temporary.Delete(ExistingTable->Position());
  delete ExistingTable;
  ExistingTable = nullptr;
}

void TWYVLocalDatabaseManager::DropAllTemporaryTables() {
  TWYVSchema* schema = FCatalog->DefaultSchema();
  if (schema == nullptr) return;
  TWYVTemporaryTables& temporary = *schema->TemporaryTables();
  std::exception_ptr first;
  // The loop runs backwards because a deletion moves later entries down: with three tables it
  // visits 2, 1 and 0. A table that fails does not stop the others, and the first exception is
  // thrown again at the end.
  for (int32_t i = temporary.Count() - 1; i >= 0; --i) {
    auto* table = static_cast<TWYVBaseTable*>(temporary.Objects(i));
    try {
      auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Get(table));
      const bool locked = manager->LockObject(ltExclusive);
      if (manager->Opened()) manager->Close(/*ForceClose=*/true, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false);
      manager->Drop();
      manager->DropBackupCopy(/*DropRows=*/true, /*DropIndex=*/true, /*DropBlob=*/true, /*DropPublished=*/true);
      // The table is owned until the end of the block, so it outlives the unlock and the removal
      // of its manager.
      std::unique_ptr<TWYVConfigObject> owned(temporary.Delete(i));
      if (locked) TryQuietly([&] { manager->UnlockObject(ltExclusive); });
      FTableManagers->Remove(table);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Makes the working copy whose definition ApplyAlteration later assigns back to the source. The
// copy counts as a session table whatever the source is; SetTemporaryMaintenance records whether
// the source was one itself.
TWYVBaseTable* TWYVLocalDatabaseManager::CreateMaintenanceTable(TWYVBaseTable* SourceTable) {
  TWYVTemporaryTables& temporary = *FCatalog->DefaultSchema()->TemporaryTables();
  auto table = std::unique_ptr<TWYVBaseTable>(
      static_cast<TWYVBaseTable*>(temporary.GetNewObject(FSessionManager->GetCurrentUser()).release()));
  // Assign takes over the source's definition, so the lines after it replace what the two must not
  // share. With the same internal name, the copy would work on the source's own files.
  table->Assign(SourceTable, true);
  table->SetTemporaryForSession(true);
  table->SetMaintenance(true);
  table->SetTemporaryMaintenance(SourceTable->TemporaryForSession());
  table->AssignCheckSum(SourceTable->CheckSum());
  table->SetInternalName(temporary.GetUniqueInternalName(InternalNameSeed(FDatabase->GetName())));
  table->SetPosition(-1);
  TWYVBaseTable* added = temporary.Add(std::move(table));
  // The list gave it its own flags: a copy of a table of the catalog lives
  // in the database folder, beside the files it will replace.
  added->SetTemporary(SourceTable->Temporary());
  added->SetTemporaryForSession(true);
  TWYVColumns& columns = *added->Columns();
  for (int32_t c = 0; c < columns.Count(); ++c) {
    TWYVColumn& column = *columns.GetColumn(c);
    // Keeps the place the column has in the source, which its current position no longer shows
    // once columns of the copy are moved, added or removed.
    column.SetOldPosition(column.Position());
    column.SetAlterRestartIdentity(false);
  }
  // Cleared again by CancelAlterTable or by the store step of ApplyAlteration.
  SourceTable->SetMaintaining(true);
  return added;
}

// ---- DROP TABLE ---------------------------------------------------------------------------------

void TWYVLocalDatabaseManager::DropTable(std::u16string_view TableName) {
  const std::u16string text = FormatPlaceholders(SDropTableText, {TableName});
  CheckOpen(text);
  CheckWritable(text);
  TWYVCatalogManager& catalog = *CatalogManager();
  catalog.BeginUpdate();
  // Tells the outer handler whether a catalog update is still open. It is cleared after EndUpdate
  // has returned, so an EndUpdate that throws is still followed by a cancel.
  bool updating = true;
  TWYVBaseTable* table = nullptr;
  // Takes over the table once it is out of its list, so the pointer stays valid for the manager,
  // the log text and the final report until the method returns.
  std::unique_ptr<TWYVConfigObject> removed;
  TWYVTableManager* manager = nullptr;
  bool locked = false;
  try {
    TWYVSchema* schema = FCatalog->DefaultSchema();
    table = FCatalog->FindTable(schema, TableName, FSessionManager->GetCurrentUser(), /*RaiseException=*/true,
                                /*IncludeTemporary=*/true);
    const bool session = table->TemporaryForSession();
    const bool temporary = session || table->Temporary();
    // Temporary tables are not in the catalog file.
    if (temporary) {
      updating = false;
      catalog.CancelUpdate();
    }
    // Reported as 0 at the start, 1 on failure and 2 on success. The inner handler sends the 1
    // before the outer one cancels the update, which may replace the table object.
    FSessionManager->ReportDrop(0, table);
    try {
      if (!session) {
        CheckNoTransaction(text);
        FSessionManager->CheckPrivilege(FDatabase, prDrop, text);
      }
      if (!IsSystem()) {
        table->CheckSystemObject();
        table->CheckDependencies(SDroppedOperation);
      }
      manager = static_cast<TWYVTableManager*>(FTableManagers->Get(table));
      locked = manager->LockObject(ltExclusive);
      if (manager->Opened() && manager->UseCount() == 0)
        manager->Close(/*ForceClose=*/true, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false);
      const std::u16string stem = table->InternalName();
      const bool published = table->IsPublished();
      const bool blobs = table->Columns() != nullptr && table->Columns()->HasBlobColumns();
      table->RemoveSourceConstraints();
      if (temporary) {
        manager->Drop();
        if (session)
          manager->DropBackupCopy(/*DropRows=*/true, /*DropIndex=*/true, /*DropBlob=*/true, /*DropPublished=*/true);
        TWYVTemporaryTables& list = *schema->TemporaryTables();
        removed.reset(list.Delete(table->Position()));
        InformationTablesChanged();
      } else {
        TWYVBaseTables& list = *schema->Tables();
        removed.reset(list.Delete(table->Position()));
        removed->SetRemoved(true);
        // The catalog is stored first: should that fail, the table is
        // still there with every row.
        catalog.EndUpdate();
        updating = false;
        manager->Drop();
        const TWYVEngineManagerSettings& settings = GetDatabaseSettings();
        const std::u16string extensions[] = {settings.RowExtension(), settings.IndexExtension(),
                                             settings.BlobExtension(), settings.PublishExtension()};
        // Blob and published files are looked for just where the table could have them. For an
        // unpublished table without blob columns the flags are true, true, false, false, so two
        // names are checked.
        const bool wanted[] = {true, true, blobs, published};
        for (int k = 0; k < 4; ++k) {
          if (!wanted[k]) continue;
          const std::u16string name = DatabaseFileFullName(*this, *FFileManager, stem + extensions[k]);
          // A leftover file is logged and does not fail the drop, since the stored catalog no
          // longer has the table.
          TryQuietly([&] {
            if (FFileManager->FileExists(name))
              FSessionManager->LogMessage(FormatPlaceholders(
                  SOrphanedTableFile, {name, removed->GetTypeName(), removed->GetName(), u"still present"}));
          });
        }
      }
      if (locked) {
        locked = false;
        TryQuietly([&] { manager->UnlockObject(ltExclusive); });
      }
      FTableManagers->Remove(table);
      manager = nullptr;
      if (updating) {
        catalog.EndUpdate();
        updating = false;
      }
      FSessionManager->ReportDrop(2, table);
    } catch (...) {
      FSessionManager->ReportDrop(1, table);
      throw;
    }
  } catch (...) {
    if (locked) TryQuietly([&] { manager->UnlockObject(ltExclusive); });
    // A table already out of its list is freed when the method ends, so its manager has to go
    // first. The unlock comes before that because it needs the same manager.
    if (removed) TryQuietly([&] { FTableManagers->Remove(static_cast<TWYVBaseTable*>(removed.get())); });
    if (updating) TryQuietly([&] { CancelCatalogUpdate(); });
    throw;
  }
}

// ---- RENAME TABLE -------------------------------------------------------------------------------

void TWYVLocalDatabaseManager::RenameTable(std::u16string_view ExistingTableName, std::u16string_view NewTableName) {
  const std::u16string text = FormatPlaceholders(SRenameTableText, {ExistingTableName, NewTableName});
  CheckOpen(text);
  CheckWritable(text);
  TWYVCatalogManager& catalog = *CatalogManager();
  catalog.BeginUpdate();
  bool updating = true;
  TWYVTableManager* manager = nullptr;
  bool locked = false;
  // Files already renamed: (old name, new name), undone in reverse.
  std::vector<std::pair<std::u16string, std::u16string>> renamed;
  // If the row file was renamed and the index file then fails, the list holds one pair, and that
  // one is renamed back. Each rename is shielded, so a file that fails does not keep the others
  // from being restored.
  auto undoRenames = [&] {
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it)
      TryQuietly([&] { FFileManager->RenameFile(it->second, it->first); });
    renamed.clear();
  };
  try {
    TWYVSchema* schema = FCatalog->DefaultSchema();
    TWYVBaseTable* table = FCatalog->FindTable(schema, ExistingTableName, FSessionManager->GetCurrentUser(),
                                               /*RaiseException=*/true, /*IncludeTemporary=*/true);
    const bool session = table->TemporaryForSession();
    if (session || table->Temporary()) {
      updating = false;
      catalog.CancelUpdate();
    }
    FSessionManager->ReportRename(0, table);
    try {
      if (!session) {
        CheckNoTransaction(text);
        FSessionManager->CheckPrivilege(FDatabase, prAlter, text);
      }
      if (!IsSystem()) table->CheckSystemObject();
      static_cast<TWYVConfigObjects*>(table->Parent())->CheckRename(table, NewTableName);
      manager = static_cast<TWYVTableManager*>(FTableManagers->Get(table));
      locked = manager->LockObject(ltExclusive);
      if (manager->Opened() && manager->UseCount() == 0)
        manager->Close(/*ForceClose=*/true, /*CloseReferenced=*/true, /*UnlockAfterClose=*/false);
      // The files of a session table go by a generated internal name that does not depend on its
      // visible name, so they stay as they are.
      if (!session) {
        const TWYVEngineManagerSettings& settings = GetDatabaseSettings();
        const std::u16string oldStem = table->InternalName();
        for (const std::u16string& extension : {settings.RowExtension(), settings.IndexExtension(),
                                                settings.BlobExtension(), settings.PublishExtension()}) {
          const std::u16string from = DatabaseFileFullName(*this, *FFileManager, oldStem + extension);
          const std::u16string to = DatabaseFileFullName(*this, *FFileManager, std::u16string(NewTableName) + extension);
          // A kind of file the table does not have is skipped and not recorded, so the undo does
          // not look for it.
          if (!FFileManager->FileExists(from)) continue;
          FFileManager->RenameFile(from, to);
          renamed.emplace_back(from, to);
        }
      }
      table->AlterDependencies(NewTableName);
      table->SetName(NewTableName);
      if (!session) table->SetInternalName(NewTableName);
      if (updating) {
        catalog.EndUpdate();
        updating = false;
      }
      // With the catalog stored the new names are final; an exception from the report below must
      // not move the files back.
      renamed.clear();
      if (locked) {
        locked = false;
        TryQuietly([&] { manager->UnlockObject(ltExclusive); });
      }
      FSessionManager->ReportRename(2, table);
    } catch (...) {
      FSessionManager->ReportRename(1, table);
      throw;
    }
  } catch (...) {
    // The files take their old names back before the catalog is reloaded.
    undoRenames();
    if (locked) TryQuietly([&] { manager->UnlockObject(ltExclusive); });
    if (updating) TryQuietly([&] { CancelCatalogUpdate(); });
    throw;
  }
}

// ---- EMPTY TABLE --------------------------------------------------------------------------------

bool TWYVLocalDatabaseManager::EmptyTable(std::u16string_view ExistingTableName, bool IgnoreConstraints) {
  const std::u16string text = FormatPlaceholders(SEmptyTableText, {ExistingTableName});
  CheckOpen(text);
  CheckWritable(text);
  TWYVBaseTable* table =
      FCatalog->FindTable(FCatalog->DefaultSchema(), ExistingTableName, FSessionManager->GetCurrentUser(),
                          /*RaiseException=*/true, /*IncludeTemporary=*/true);
  FSessionManager->ReportEmpty(0, table);
  try {
    const std::u16string named = FormatPlaceholders(SEmptyTableText, {table->GetName()});
    if (!table->TemporaryForSession()) {
      CheckNoTransaction(text);
      // Ignoring the constraints takes an administrator; otherwise the right to delete from this
      // table is enough. A session table needs neither.
      if (IgnoreConstraints) FSessionManager->CheckAdministrator(named);
      else FSessionManager->CheckPrivilege(table, prDelete, named);
    }
    if (!IsSystem()) table->CheckSystemObject();
  } catch (...) {
    FSessionManager->ReportEmpty(1, table);
    throw;
  }
  // The shared lock is taken by Open and given back by Close on both paths, hence UnlockAfterClose
  // is true in this method.
  auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltShared));
  bool done = false;
  try {
    done = manager->Empty(IgnoreConstraints);
  } catch (...) {
    FSessionManager->ReportEmpty(1, table);
    TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    throw;
  }
  FSessionManager->ReportEmpty(done ? 2 : 1, table);
  manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  return done;
}

}  // namespace wyv
