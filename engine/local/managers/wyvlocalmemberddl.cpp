// CREATE, ALTER, DROP and RENAME of views, indexes, triggers, functions and
// procedures of a local database, ENABLE and DISABLE TRIGGER(S) and the
// session's temporary views (see wyvlocaldb.h). All of them follow one
// frame: the guards, one catalog update (cancelled on any failure, so the
// catalog file stays as it was), the stage reports.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvview.h"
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


using TReport = void (TWYVLocalSessionManager::*)(int32_t, TWYVConfigObject*);

// The object a drop or rename takes out of its list, freed after the
// catalog was stored (or after the update was cancelled).
using TRemoved = std::unique_ptr<TWYVConfigObject>;

}  // namespace

// The frame of a drop or rename: guards, one catalog update, the object
// found, stage 0; Body changes the catalog (and answers what it took out
// of its list); the catalog stored, stage 2. A failure after stage 0
// reports stage 1; every failure cancels the update.
static void CatalogChange(TWYVLocalDatabaseManager& Db, TWYVLocalSessionManager& Session, std::u16string_view Text,
                          const std::function<TWYVConfigObject*()>& Find, TReport Report,
                          const std::function<TRemoved(TWYVConfigObject*)>& Body) {
  // The guards stand before BeginUpdate, so a refusal here leaves no update to cancel and reports
  // no stage.
  Db.CheckOpen(Text);
  Db.CheckWritable(Text);
  Db.CheckNoTransaction(Text);
  TWYVCatalogManager& catalog = *Db.CatalogManager();
  catalog.BeginUpdate();
  // Declared outside the try block so that a removed object outlives EndUpdate or CancelUpdate,
  // and so that the stage 2 report can still use the object.
  TRemoved removed;
  TWYVConfigObject* object = nullptr;
  bool reported = false;
  try {
    // The lookup runs inside the update, so the object cannot come from an older state of the
    // catalog. An unknown name raises here, with nothing reported.
    object = Find();
    (Session.*Report)(0, object);
    // Set only after stage 0 went through; if that report itself raises, no stage 1 follows.
    reported = true;
    removed = Body(object);
    catalog.EndUpdate();
  } catch (...) {
    // Both steps run quietly: a failing report must not keep the update from being cancelled, and
    // neither may replace the exception being rethrown.
    if (reported) TryQuietly([&] { (Session.*Report)(1, object); });
    TryQuietly([&] { catalog.CancelUpdate(); });
    throw;
  }
  (Session.*Report)(2, object);
}

// ---- Views ------------------------------------------------------------------------------------------

TWYVView* TWYVLocalDatabaseManager::BeginCreateView(std::u16string_view NewViewName) {
  // The statement text serves the error messages of the checks that follow.
  const std::u16string text = FormatPlaceholders(u"CREATE VIEW %s", {NewViewName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  // The view does not exist yet, so the privilege is checked on the database that will hold it.
  FSessionManager->CheckPrivilege(FDatabase, prCreate, text);
  if (!IsSystem()) FDatabase->CheckSystemObject();
  TWYVCatalogManager& catalog = *CatalogManager();
  // This update stays open when the method returns. EndCreateView must store it or
  // CancelCreateView must close it.
  catalog.BeginUpdate();
  TWYVView* view = nullptr;
  try {
    // release() hands the new view over as a plain pointer. It belongs to no list until
    // EndCreateView adds it, so this method has to delete it on failure.
    view = static_cast<TWYVView*>(
        FCatalog->DefaultSchema()->Views()->GetNewObject(FSessionManager->GetCurrentUser()).release());
    view->SetName(NewViewName);
    view->SetInternalName(NewViewName);
    // The slot is drawn from the numbers for virtual tables, not from those for routines.
    view->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    view->GrantDefaultPrivileges();
    FSessionManager->ReportCreation(0, view);
  } catch (...) {
    // Deleting is fine even when GetNewObject raised, because view is then still null.
    delete view;
    TryQuietly([&] { catalog.CancelUpdate(); });
    throw;
  }
  return view;
}

// Puts the view from BeginCreateView into the list and stores the catalog. On failure it neither
// reports stage 1 nor cancels the update: both are done by CancelCreateView, which has to follow.
void TWYVLocalDatabaseManager::EndCreateView(TWYVView* NewView) {
  TWYVViews& views = *FCatalog->DefaultSchema()->Views();
  try {
    views.Add(NewView);
    CatalogManager()->EndUpdate();
  } catch (...) {
    // The view leaves the list again, so that ownership is back with the caller and
    // CancelCreateView can free it.
    TakeOutOfList(views, NewView);
    throw;
  }
  FSessionManager->ReportCreation(2, NewView);
}

// Closes what BeginCreateView opened. The view may be null; the update is cancelled in either
// case.
void TWYVLocalDatabaseManager::CancelCreateView(TWYVView* NewView) {
  if (NewView != nullptr) {
    FSessionManager->ReportCreation(1, NewView);
    // Position -1 means the view is in no list and nobody else will free it. The report comes
    // first because it still needs the object.
    if (NewView->Position() == -1) delete NewView;
  }
  CatalogManager()->CancelUpdate();
}

// Finds the view and leaves it exclusively locked inside an open update for the caller to change.
// EndAlterView or CancelAlterView must follow.
TWYVView* TWYVLocalDatabaseManager::BeginAlterView(std::u16string_view ExistingViewName) {
  const std::u16string text = FormatPlaceholders(u"ALTER VIEW %s", {ExistingViewName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  CatalogManager()->BeginUpdate();
  TWYVView* view = nullptr;
  try {
    view = static_cast<TWYVView*>(FCatalog->DefaultSchema()->Views()->FindByName(ExistingViewName, true));
    FSessionManager->ReportAlteration(0, view);
    // Checked after stage 0, so a refused caller produces stage 0 and then stage 1. The text is
    // built again with the view's stored name in place of the name as typed.
    FSessionManager->CheckPrivilege(FDatabase, prAlter, FormatPlaceholders(u"ALTER VIEW %s", {view->GetName()}));
    FViewManagers->Get(view)->LockObject(ltExclusive);
  } catch (...) {
    // CancelAlterView does the whole clean-up. When the name was not found, view is null and only
    // the update is cancelled.
    TryQuietly([&] { CancelAlterView(view); });
    throw;
  }
  return view;
}

// Unlocks the view and then stores the catalog. Unlike EndCreateView, it handles its own failure:
// it reports stage 1 and cancels the update before it rethrows.
void TWYVLocalDatabaseManager::EndAlterView(TWYVView* ExistingView) {
  try {
    FViewManagers->Get(ExistingView)->UnlockObject(ltExclusive);
    CatalogManager()->EndUpdate();
  } catch (...) {
    FSessionManager->ReportAlteration(1, ExistingView);
    TryQuietly([&] { CatalogManager()->CancelUpdate(); });
    throw;
  }
  FSessionManager->ReportAlteration(2, ExistingView);
}

void TWYVLocalDatabaseManager::CancelAlterView(TWYVView* ExistingView) {
  if (ExistingView != nullptr) {
    // Quiet, so that a failing unlock prevents neither the report nor the cancel.
    TryQuietly([&] { FViewManagers->Get(ExistingView)->UnlockObject(ltExclusive); });
    FSessionManager->ReportAlteration(1, ExistingView);
  }
  CatalogManager()->CancelUpdate();
}

// The lookup finds tables as well as views, temporary ones included, so the body has to check what
// kind of object came back.
void TWYVLocalDatabaseManager::DropView(std::u16string_view ViewName) {
  TWYVSchema& schema = *FCatalog->DefaultSchema();
  CatalogChange(
      *this, *FSessionManager, FormatPlaceholders(u"DROP VIEW %s", {ViewName}),
      [&] {
        return FCatalog->FindVirtualTable(&schema, ViewName, FSessionManager->GetCurrentUser(), /*RaiseException=*/true,
                                          /*IncludeTemporary=*/true);
      },
      &TWYVLocalSessionManager::ReportDrop,
      [&](TWYVConfigObject* Object) {
        auto* view = dynamic_cast<TWYVView*>(Object);
        // The name belongs to something that is not a view; it is refused with the same error as
        // an unknown name. This happens after stage 0, so stage 1 follows.
        if (view == nullptr) static_cast<TWYVConfigObjects*>(schema.Views())->NameNotFoundError(ViewName);
        // A view of this session needs no privilege on the database to be dropped.
        const bool session = view->TemporaryForSession();
        if (!session)
          FSessionManager->CheckPrivilege(FDatabase, prDrop, FormatPlaceholders(u"DROP VIEW %s", {view->GetName()}));
        if (!IsSystem()) view->CheckSystemObject();
        // Must come before anything is changed: once past it, the view leaves its list.
        view->CheckDependencies(SDroppedOperation);
        TWYVSchemaObjectManager* manager = FViewManagers->Get(view);
        // The answer tells whether the lock was taken by this call; the unlock below depends on
        // it.
        const bool locked = manager->LockObject(ltExclusive);
        // A position counts only within the view's own list. Taking position 0 of the other list
        // would remove a different view.
        TWYVConfigObjects& list = session ? static_cast<TWYVConfigObjects&>(*schema.TemporaryViews())
                                          : static_cast<TWYVConfigObjects&>(*schema.Views());
        TRemoved removed(list.Delete(view->Position()));
        if (locked) manager->UnlockObject(ltExclusive);
        // The last step that needs the view's manager; the unlock through the manager pointer has
        // to come before it.
        FViewManagers->Remove(view);
        // The information tables are told directly about session views.
        if (session) InformationTablesChanged();
        return removed;
      });
}

// Same frame and same lookup as DropView, but the view stays in its list and only its names
// change.
void TWYVLocalDatabaseManager::RenameView(std::u16string_view ExistingViewName, std::u16string_view NewViewName) {
  TWYVSchema& schema = *FCatalog->DefaultSchema();
  const std::u16string text = FormatPlaceholders(u"RENAME VIEW %s TO %s", {ExistingViewName, NewViewName});
  CatalogChange(
      *this, *FSessionManager, text,
      [&] {
        return FCatalog->FindVirtualTable(&schema, ExistingViewName, FSessionManager->GetCurrentUser(),
                                          /*RaiseException=*/true, /*IncludeTemporary=*/true);
      },
      &TWYVLocalSessionManager::ReportRename,
      [&](TWYVConfigObject* Object) {
        auto* view = dynamic_cast<TWYVView*>(Object);
        if (view == nullptr) static_cast<TWYVConfigObjects*>(schema.Views())->NameNotFoundError(ExistingViewName);
        const bool session = view->TemporaryForSession();
        if (!session) FSessionManager->CheckPrivilege(FDatabase, prAlter, text);
        if (!IsSystem()) view->CheckSystemObject();
        // The view's parent is whichever list holds it, so the new name is tested among the stored
        // views or among the temporary ones, as fits. It runs before the lock and before any
        // change.
        static_cast<TWYVConfigObjects*>(view->Parent())->CheckRename(view, NewViewName);
        TWYVSchemaObjectManager* manager = FViewManagers->Get(view);
        const bool locked = manager->LockObject(ltExclusive);
        // Called while the view still carries its old name; SetName follows.
        view->AlterDependencies(NewViewName);
        view->SetName(NewViewName);
        // A temporary view keeps its internal name and changes only the visible one.
        if (!session) view->SetInternalName(NewViewName);
        if (locked) manager->UnlockObject(ltExclusive);
        // Nothing left a list, so there is nothing for the frame to free.
        return TRemoved();
      });
}

// The view itself is not touched here; the call only announces that the information tables have
// changed.
void TWYVLocalDatabaseManager::AddTemporaryView(TWYVView* /*ViewToAdd*/) { InformationTablesChanged(); }

// Takes the pointer by reference and sets it to null once the view is freed. A pointer that is not
// null afterwards means the view was in use and was left alone.
void TWYVLocalDatabaseManager::RemoveTemporaryView(TWYVView*& ExistingView) {
  if (ExistingView == nullptr) return;
  TWYVSchemaObjectManager* manager = FViewManagers->Get(ExistingView);
  // A view in use is skipped without an error, before anything has been changed.
  if (manager->UseCount() > 0) return;
  FViewManagers->Remove(ExistingView);
  TWYVTemporaryViews& views = *FCatalog->DefaultSchema()->TemporaryViews();
  // Delete takes the view out of the list without freeing it, which is why the explicit delete
  // follows. The parent test covers a view that is in no list or in another one.
  if (ExistingView->Position() >= 0 && ExistingView->Parent() == &views) views.Delete(ExistingView->Position());
  delete ExistingView;
  ExistingView = nullptr;
  InformationTablesChanged();
}

// Goes on after a failure so that one stuck view does not keep the others alive; the first
// exception is rethrown at the end.
void TWYVLocalDatabaseManager::DropAllTemporaryViews() {
  TWYVSchema* schema = FCatalog->DefaultSchema();
  if (schema == nullptr) return;
  TWYVTemporaryViews& views = *schema->TemporaryViews();
  std::exception_ptr first;
  // Runs from the end because Delete moves the later entries down. With three views, the positions
  // taken are 2, 1 and 0, and none is skipped.
  for (int32_t i = views.Count() - 1; i >= 0; --i) {
    auto* view = static_cast<TWYVView*>(views.Objects(i));
    try {
      TWYVSchemaObjectManager* manager = FViewManagers->Get(view);
      const bool locked = manager->LockObject(ltExclusive);
      // Holds the view until the end of the try block, because Remove below still needs it.
      TRemoved removed(views.Delete(i));
      // Quiet here, unlike in DropView: the view has already left the list, so its manager must be
      // removed even if the unlock fails.
      if (locked) TryQuietly([&] { manager->UnlockObject(ltExclusive); });
      FViewManagers->Remove(view);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Tables are dropped even when dropping the views failed. If both fail, the caller gets the
// failure of the views.
void TWYVLocalDatabaseManager::DropTemporaryObjects() {
  std::exception_ptr first;
  try {
    DropAllTemporaryViews();
  } catch (...) {
    first = std::current_exception();
  }
  try {
    DropAllTemporaryTables();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
}

// ---- Indexes ----------------------------------------------------------------------------------------

TWYVIndex* TWYVLocalDatabaseManager::BeginCreateIndex(std::u16string_view TableName, TWYVVirtualTable*& ExistingTable,
                                                     std::u16string_view NewIndexName) {
  // The transaction check is not made here as in the view methods, because it does not apply to
  // temporary tables; it waits until the table is known.
  const std::u16string text = FormatPlaceholders(u"CREATE INDEX %s ON %s", {NewIndexName, TableName});
  CheckOpen(text);
  CheckWritable(text);
  CatalogManager()->BeginUpdate();
  TWYVIndex* index = nullptr;
  // Cleared first, so that the caller never keeps a stale table after a failed lookup.
  ExistingTable = nullptr;
  try {
    ExistingTable = FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                               /*RaiseException=*/true, /*IncludeTemporary=*/true);
    ExistingTable->CheckIndexable();
    if (!IsSystem()) ExistingTable->CheckSystemObject();
    // An index on a session's temporary table may be created within a transaction and without a
    // privilege. For other tables the privilege is checked on the table, not on the database.
    if (!ExistingTable->TemporaryForSession()) {
      CheckNoTransaction(text);
      FSessionManager->CheckPrivilege(ExistingTable, prCreate, text);
    }
    index = static_cast<TWYVIndex*>(ExistingTable->Indexes()->GetNewObject().release());
    index->SetName(NewIndexName);
    FSessionManager->ReportCreation(0, index);
  } catch (...) {
    // Reports stage 1 if an index was made, frees it and cancels the update; a null index leaves
    // only the cancel.
    TryQuietly([&] { CancelCreateIndex(ExistingTable, index); });
    throw;
  }
  return index;
}

// Completes BeginCreateIndex in one of three ways: stored and reported with stage 2, an exception
// after which the caller runs CancelCreateIndex, or an index that was not built, which is
// cancelled here without an exception. In the last case NewIndex is freed, and the caller must not
// use it again.
void TWYVLocalDatabaseManager::EndCreateIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* NewIndex, bool BackupFile) {
  TWYVCatalogManager& catalog = *CatalogManager();
  TWYVIndexes& indexes = *ExistingTable->Indexes();
  auto* table = dynamic_cast<TWYVBaseTable*>(ExistingTable);
  // Without table files behind it, the index exists in the catalog only, so adding and storing it
  // is all there is to do.
  if (table == nullptr || !ExistingTable->IsBaseTable()) {
    try {
      indexes.Add(NewIndex);
      catalog.EndUpdate();
    } catch (...) {
      TakeOutOfList(indexes, NewIndex);
      throw;
    }
    FSessionManager->ReportCreation(2, NewIndex);
    return;
  }
  // Opened with an exclusive lock; each way out below closes it with UnlockAfterClose.
  auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltExclusive));
  bool built = false;
  bool stored = false;
  try {
    // The index must be in the list before it is built, because CreateIndex is given its position.
    indexes.Add(NewIndex);
    built = manager->CreateIndex(NewIndex->Position(), false);
    if (built) {
      // Taken with the new index in the list, and before the catalog and the files are written.
      table->SetCheckSum();
      try {
        catalog.EndUpdate();
        // Set between the two writes: if WriteFiles fails after it, the catalog already holds the
        // index, and the handler below must not take it out of the list.
        stored = true;
        manager->WriteFiles(false);
      } catch (...) {
        // Covers both writes. Whether the catalog or the files failed, the index backup copy is
        // brought back.
        manager->RestoreIndexBackupCopy();
        throw;
      }
      // The copy goes only after both writes succeeded, and stays if the caller asked for a backup
      // file.
      if (!BackupFile) manager->DropIndexBackupCopy();
    }
  } catch (...) {
    TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    // Stored, the index stays in the catalog; otherwise it leaves the list
    // for CancelCreateIndex, which the caller runs after any failure.
    if (!stored) TakeOutOfList(indexes, NewIndex);
    throw;
  }
  // No build means no error either, but the copy is still cleared away unless it was asked for.
  if (!built && !BackupFile) TryQuietly([&] { manager->DropIndexBackupCopy(); });
  manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  if (built) {
    FSessionManager->ReportCreation(2, NewIndex);
  } else {
    // Out of the list and at position -1, the index meets the condition under which
    // CancelCreateIndex deletes it.
    indexes.Delete(NewIndex->Position());
    NewIndex->SetPosition(-1);
    CancelCreateIndex(ExistingTable, NewIndex);
  }
}

// Works without the table, so it can also be called when the table was never found.
void TWYVLocalDatabaseManager::CancelCreateIndex(TWYVVirtualTable* /*ExistingTable*/, TWYVIndex* NewIndex) {
  if (NewIndex != nullptr) {
    FSessionManager->ReportCreation(1, NewIndex);
    // Either sign shows that no list owns the index. One that is still listed is left to its list.
    if (NewIndex->Position() == -1 || NewIndex->Parent() == nullptr) delete NewIndex;
  }
  CatalogManager()->CancelUpdate();
}

// Leaves three things open for EndAlterIndex or CancelAlterIndex: the catalog update, the table
// opened with an exclusive lock, and the alteration begun in the table manager.
TWYVIndex* TWYVLocalDatabaseManager::BeginAlterIndex(std::u16string_view TableName, TWYVVirtualTable*& ExistingTable,
                                                    std::u16string_view ExistingIndexName) {
  const std::u16string text = FormatPlaceholders(u"ALTER INDEX %s ON %s", {ExistingIndexName, TableName});
  CheckOpen(text);
  CheckWritable(text);
  CatalogManager()->BeginUpdate();
  TWYVIndex* index = nullptr;
  ExistingTable = nullptr;
  try {
    // FindTable is used rather than FindVirtualTable, so only base tables qualify here;
    // EndAlterIndex relies on this for its cast.
    TWYVBaseTable* table = FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                               /*RaiseException=*/true, /*IncludeTemporary=*/true);
    ExistingTable = table;
    if (!table->TemporaryForSession()) {
      CheckNoTransaction(text);
      FSessionManager->CheckPrivilege(table, prAlter, text);
    }
    index = static_cast<TWYVIndex*>(table->Indexes()->FindByName(ExistingIndexName, true));
    if (!IsSystem()) index->CheckSystemObject();
    FSessionManager->ReportAlteration(0, index);
    auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltExclusive));
    // The table is open by now, so a failure to begin the alteration has to close it before the
    // outer handler cancels the update.
    try {
      manager->BeginAlterIndex(index->Position());
    } catch (...) {
      TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
      throw;
    }
  } catch (...) {
    // A null index means that stage 0 was not reported, so no stage 1 is due.
    if (index != nullptr) TryQuietly([&] { FSessionManager->ReportAlteration(1, index); });
    TryQuietly([&] { CatalogManager()->CancelUpdate(); });
    throw;
  }
  return index;
}

// Must follow a successful BeginAlterIndex. On each way out the table is closed and the update
// ended or cancelled, so no CancelAlterIndex is needed afterwards.
void TWYVLocalDatabaseManager::EndAlterIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* ExistingIndex,
                                             bool BackupFile) {
  auto* table = static_cast<TWYVBaseTable*>(ExistingTable);
  // Get returns the manager that BeginAlterIndex opened; the table is not opened a second time.
  auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Get(table));
  TWYVCatalogManager& catalog = *CatalogManager();
  bool built = false;
  try {
    built = manager->EndAlterIndex(ExistingIndex->Position(), false);
    if (built) {
      table->SetCheckSum();
      // Same order as in EndCreateIndex: catalog, then files, then the backup copy, which is
      // restored if either write fails.
      try {
        catalog.EndUpdate();
        manager->WriteFiles(false);
      } catch (...) {
        manager->RestoreIndexBackupCopy();
        throw;
      }
      if (!BackupFile) manager->DropIndexBackupCopy();
    }
  } catch (...) {
    FSessionManager->ReportAlteration(1, ExistingIndex);
    TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    TryQuietly([&] { catalog.CancelUpdate(); });
    throw;
  }
  manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  if (built) {
    FSessionManager->ReportAlteration(2, ExistingIndex);
  } else {
    // The manager answered false without raising. The caller gets no exception; only the stage 1
    // report shows that nothing was altered.
    FSessionManager->ReportAlteration(1, ExistingIndex);
    catalog.CancelUpdate();
  }
}

void TWYVLocalDatabaseManager::CancelAlterIndex(TWYVVirtualTable* ExistingTable, TWYVIndex* ExistingIndex) {
  // The cast gives null for a null table too, and then the manager steps are skipped.
  if (auto* table = dynamic_cast<TWYVBaseTable*>(ExistingTable)) {
    auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Get(table));
    // The alteration is withdrawn while the table is still open, then the table is closed. Both
    // are quiet so that the report and the cancel still follow.
    TryQuietly([&] { manager->CancelAlterIndex(); });
    TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
  }
  if (ExistingIndex != nullptr) FSessionManager->ReportAlteration(1, ExistingIndex);
  CatalogManager()->CancelUpdate();
}

// Removes the index from the files, then from the list, then stores the catalog. BackupFile keeps
// the copy that otherwise disappears after success.
void TWYVLocalDatabaseManager::DropIndex(std::u16string_view TableName, std::u16string_view IndexName,
                                         bool BackupFile) {
  const std::u16string text = FormatPlaceholders(u"DROP INDEX %s FROM %s", {IndexName, TableName});
  CheckOpen(text);
  CheckWritable(text);
  TWYVCatalogManager& catalog = *CatalogManager();
  catalog.BeginUpdate();
  TWYVIndex* index = nullptr;
  TWYVTableManager* manager = nullptr;
  // True once the update is over, whether stored or cancelled; the handler then leaves it alone.
  bool stored = false;
  // Keeps the removed index alive to the end of the method, since the stage reports below still
  // use it, including the one in the handler.
  TRemoved removed;
  try {
    TWYVVirtualTable* owner =
        FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                   /*RaiseException=*/true, /*IncludeTemporary=*/true);
    // Temporary tables skip the transaction and privilege checks, as in BeginCreateIndex.
    if (!owner->TemporaryForSession()) {
      CheckNoTransaction(text);
      FSessionManager->CheckPrivilege(owner, prDrop, text);
    }
    TWYVIndexes& indexes = *owner->Indexes();
    index = static_cast<TWYVIndex*>(indexes.FindByName(IndexName, true));
    if (!IsSystem()) index->CheckSystemObject();
    FSessionManager->ReportDrop(0, index);
    auto* table = dynamic_cast<TWYVBaseTable*>(owner);
    if (table == nullptr || !owner->IsBaseTable()) {
      // Not a base table: there are no files to change, so the list and the catalog are all that
      // is touched.
      removed.reset(indexes.Delete(index->Position()));
      catalog.EndUpdate();
      stored = true;
      FSessionManager->ReportDrop(2, index);
      return;
    }
    manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltExclusive));
    // Must run before the index leaves the list, because the manager finds it by its position.
    const bool dropped = manager->DropIndex(index->Position(), true);
    if (dropped) {
      removed.reset(indexes.Delete(index->Position()));
      table->SetCheckSum();
      try {
        catalog.EndUpdate();
        // A failing WriteFiles comes after the update has ended, so the handler must not cancel
        // it.
        stored = true;
        manager->WriteFiles(false);
      } catch (...) {
        manager->RestoreIndexBackupCopy();
        throw;
      }
      if (!BackupFile) manager->DropIndexBackupCopy();
      FSessionManager->ReportDrop(2, index);
    } else {
      // The manager declined without raising: stage 1 is reported and the update cancelled, but
      // the caller gets no exception.
      FSessionManager->ReportDrop(1, index);
      catalog.CancelUpdate();
      // Here the flag says that the update was cancelled, so that a failing Close below does not
      // cancel it again.
      stored = true;
    }
    manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  } catch (...) {
    if (index != nullptr) TryQuietly([&] { FSessionManager->ReportDrop(1, index); });
    // Null as long as the table was not opened, so a failed lookup or a refused privilege closes
    // nothing.
    if (manager != nullptr)
      TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    if (!stored) TryQuietly([&] { catalog.CancelUpdate(); });
    throw;
  }
}

// Changes the name in the catalog and, for a base table, marks the table's files as modified,
// since the checksum changes with it. The index is not rebuilt.
void TWYVLocalDatabaseManager::RenameIndex(std::u16string_view TableName, std::u16string_view ExistingIndexName,
                                           std::u16string_view NewIndexName) {
  const std::u16string text =
      FormatPlaceholders(u"RENAME INDEX %s ON %s TO %s", {ExistingIndexName, TableName, NewIndexName});
  CheckOpen(text);
  CheckWritable(text);
  TWYVCatalogManager& catalog = *CatalogManager();
  catalog.BeginUpdate();
  TWYVIndex* index = nullptr;
  TWYVTableManager* manager = nullptr;
  try {
    TWYVVirtualTable* owner =
        FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                   /*RaiseException=*/true, /*IncludeTemporary=*/true);
    if (!owner->TemporaryForSession()) {
      CheckNoTransaction(text);
      FSessionManager->CheckPrivilege(owner, prAlter, text);
    }
    TWYVIndexes& indexes = *owner->Indexes();
    index = static_cast<TWYVIndex*>(indexes.FindByName(ExistingIndexName, true));
    if (!IsSystem()) index->CheckSystemObject();
    FSessionManager->ReportRename(0, index);
    // Refuses a bad new name before the table is opened and before anything has changed.
    indexes.CheckRename(index, NewIndexName);
    auto* table = dynamic_cast<TWYVBaseTable*>(owner);
    if (table != nullptr && owner->IsBaseTable()) {
      manager = static_cast<TWYVTableManager*>(FTableManagers->Open(table, ltExclusive));
      index->SetName(NewIndexName);
      // Done while the table is still open under the exclusive lock, and before the checksum is
      // set again.
      manager->MarkFilesModified();
      table->SetCheckSum();
      manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
      // The table is closed, so a failing EndUpdate must not make the handler close it a second
      // time.
      manager = nullptr;
    } else {
      index->SetName(NewIndexName);
    }
    catalog.EndUpdate();
  } catch (...) {
    if (index != nullptr) TryQuietly([&] { FSessionManager->ReportRename(1, index); });
    if (manager != nullptr)
      TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
    TryQuietly([&] { catalog.CancelUpdate(); });
    throw;
  }
  FSessionManager->ReportRename(2, index);
}

// ---- Triggers ---------------------------------------------------------------------------------------

namespace {

// Inserts Trigger at Position: negative means first, past the end means
// last.
void PlaceTrigger(TWYVTriggers& Triggers, TWYVTrigger* Trigger, int32_t Position) {
  // With three triggers, -2 becomes 0, the front, and 7 becomes 3, which inserts after the last
  // one.
  if (Position < 0) Position = 0;
  if (Position > Triggers.Count()) Position = Triggers.Count();
  Triggers.Insert(Position, Trigger);
}

}  // namespace

// Returns a trigger that is in no list yet, with the table locked and the update open.
// EndCreateTrigger or CancelCreateTrigger must follow.
TWYVTrigger* TWYVLocalDatabaseManager::BeginCreateTrigger(std::u16string_view TableName,
                                                         TWYVBaseTable*& ExistingTable,
                                                         std::u16string_view NewTriggerName) {
  const std::u16string text = FormatPlaceholders(u"CREATE TRIGGER %s ON %s", {NewTriggerName, TableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  CatalogManager()->BeginUpdate();
  TWYVTrigger* trigger = nullptr;
  ExistingTable = nullptr;
  try {
    // Temporary tables are left out of the lookup, so a trigger cannot be created on one.
    ExistingTable = FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                        /*RaiseException=*/true, /*IncludeTemporary=*/false);
    if (!IsSystem()) ExistingTable->CheckSystemObject();
    FSessionManager->CheckPrivilege(ExistingTable, prCreate, text);
    trigger = static_cast<TWYVTrigger*>(ExistingTable->Triggers()->GetNewObject().release());
    trigger->SetName(NewTriggerName);
    // The lock is on the table, because its trigger list is what will change.
    FTableManagers->Get(ExistingTable)->LockObject(ltExclusive);
    FSessionManager->ReportCreation(0, trigger);
  } catch (...) {
    delete trigger;
    TryQuietly([&] { CatalogManager()->CancelUpdate(); });
    throw;
  }
  return trigger;
}

void TWYVLocalDatabaseManager::EndCreateTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* NewTrigger) {
  TWYVTriggers& triggers = *ExistingTable->Triggers();
  try {
    // PositionChanged says that the statement asked for a place; Position then holds the wish, not
    // a place in the list. Without it the trigger goes to the end.
    if (NewTrigger->PositionChanged()) PlaceTrigger(triggers, NewTrigger, NewTrigger->Position());
    else triggers.Add(NewTrigger);
    // The wish is fulfilled, and from here on Position is the real place again.
    NewTrigger->SetPositionChanged(false);
    // Must follow each change to the list or its order, and runs before the table is unlocked.
    triggers.SetupTriggerInformation();
    FTableManagers->Get(ExistingTable)->UnlockObject(ltExclusive);
    CatalogManager()->EndUpdate();
  } catch (...) {
    // No report and no cancel here: the trigger is only taken out, and CancelCreateTrigger does
    // the rest.
    TakeOutOfList(triggers, NewTrigger);
    throw;
  }
  FSessionManager->ReportCreation(2, NewTrigger);
}

void TWYVLocalDatabaseManager::CancelCreateTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* NewTrigger) {
  if (NewTrigger != nullptr) {
    FSessionManager->ReportCreation(1, NewTrigger);
    // Position alone proves nothing here, because it may hold a wished place before the trigger
    // was inserted. A new trigger wanted at 0 has a valid position, but the list holds another
    // trigger there, so it is owned by nobody and is deleted.
    if (ExistingTable == nullptr || NewTrigger->Parent() != ExistingTable->Triggers() ||
        NewTrigger->Position() < 0 || NewTrigger->Position() >= ExistingTable->Triggers()->Count() ||
        ExistingTable->Triggers()->Objects(NewTrigger->Position()) != NewTrigger)
      delete NewTrigger;
  }
  if (ExistingTable != nullptr) TryQuietly([&] { FTableManagers->Get(ExistingTable)->UnlockObject(ltExclusive); });
  CatalogManager()->CancelUpdate();
}

// Leaves the table locked and the update open for EndAlterTrigger or CancelAlterTrigger. Stage 0
// comes before the privilege check, so a refusal is reported as stage 1.
TWYVTrigger* TWYVLocalDatabaseManager::BeginAlterTrigger(std::u16string_view TableName, TWYVBaseTable*& ExistingTable,
                                                        std::u16string_view ExistingTriggerName) {
  const std::u16string text = FormatPlaceholders(u"ALTER TRIGGER %s ON %s", {ExistingTriggerName, TableName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  CatalogManager()->BeginUpdate();
  TWYVTrigger* trigger = nullptr;
  ExistingTable = nullptr;
  // Remembers whether the lock was taken, so that the handler gives back only what this call got.
  bool locked = false;
  try {
    ExistingTable = FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                        /*RaiseException=*/true, /*IncludeTemporary=*/false);
    trigger = static_cast<TWYVTrigger*>(ExistingTable->Triggers()->FindByName(ExistingTriggerName, true));
    FSessionManager->ReportAlteration(0, trigger);
    FSessionManager->CheckPrivilege(ExistingTable, prAlter, text);
    locked = FTableManagers->Get(ExistingTable)->LockObject(ltExclusive);
    // Setting a new place overwrites Position, so the real place is kept here for EndAlterTrigger.
    trigger->SetOldPosition(trigger->Position());
  } catch (...) {
    if (trigger != nullptr) TryQuietly([&] { FSessionManager->ReportAlteration(1, trigger); });
    if (locked) TryQuietly([&] { FTableManagers->Get(ExistingTable)->UnlockObject(ltExclusive); });
    TryQuietly([&] { CatalogManager()->CancelUpdate(); });
    throw;
  }
  return trigger;
}

// Moves the trigger if a new place was asked for, then unlocks the table and stores the catalog.
// On failure it reports and cancels by itself.
void TWYVLocalDatabaseManager::EndAlterTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* ExistingTrigger) {
  TWYVTriggers& triggers = *ExistingTable->Triggers();
  try {
    if (ExistingTrigger->PositionChanged()) {
      // Position is still the wished place here; it is read before Delete touches the trigger.
      const int32_t target = ExistingTrigger->Position();
      // OldPosition is where the trigger really is. The target counts in the list without it:
      // moving from 0 to 2 among three triggers leaves two, and inserting at 2 makes it the last.
      TRemoved taken(triggers.Delete(ExistingTrigger->OldPosition()));
      PlaceTrigger(triggers, static_cast<TWYVTrigger*>(taken.get()), target);
      (void)taken.release();
      ExistingTrigger->SetPositionChanged(false);
    }
    triggers.SetupTriggerInformation();
    FTableManagers->Get(ExistingTable)->UnlockObject(ltExclusive);
    CatalogManager()->EndUpdate();
  } catch (...) {
    FSessionManager->ReportAlteration(1, ExistingTrigger);
    TryQuietly([&] { FTableManagers->Get(ExistingTable)->UnlockObject(ltExclusive); });
    TryQuietly([&] { CatalogManager()->CancelUpdate(); });
    throw;
  }
  FSessionManager->ReportAlteration(2, ExistingTrigger);
}

// Accepts nulls for both arguments: the update is always cancelled, and the lock is given back
// only if trigger and table are both known.
void TWYVLocalDatabaseManager::CancelAlterTrigger(TWYVBaseTable* ExistingTable, TWYVTrigger* ExistingTrigger) {
  if (ExistingTrigger != nullptr) {
    if (ExistingTable != nullptr)
      TryQuietly([&] { FTableManagers->Get(ExistingTable)->UnlockObject(ltExclusive); });
    FSessionManager->ReportAlteration(1, ExistingTrigger);
  }
  CatalogManager()->CancelUpdate();
}

void TWYVLocalDatabaseManager::DropTrigger(std::u16string_view TableName, std::u16string_view TriggerName) {
  const std::u16string text = FormatPlaceholders(u"DROP TRIGGER %s FROM %s", {TriggerName, TableName});
  // Filled by the lookup and then used by the body; the frame passes on only the trigger, while
  // the checks and the lock concern its table.
  TWYVBaseTable* table = nullptr;
  CatalogChange(
      *this, *FSessionManager, text,
      [&]() -> TWYVConfigObject* {
        table = FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                    /*RaiseException=*/true, /*IncludeTemporary=*/false);
        return table->Triggers()->FindByName(TriggerName, true);
      },
      &TWYVLocalSessionManager::ReportDrop,
      [&](TWYVConfigObject* Object) {
        // A trigger has no privilege check of its own; the right to drop is checked on the table.
        FSessionManager->CheckPrivilege(table, prDrop, text);
        if (!IsSystem()) table->CheckSystemObject();
        TWYVSchemaObjectManager* manager = FTableManagers->Get(table);
        const bool locked = manager->LockObject(ltExclusive);
        TRemoved removed(table->Triggers()->Delete(Object->Position()));
        // Runs after the removal and still under the lock, so the trigger information matches the
        // shortened list.
        table->Triggers()->SetupTriggerInformation();
        if (locked) manager->UnlockObject(ltExclusive);
        return removed;
      });
}

// Like DropTrigger, it keeps the table found by the lookup for the checks in the body. The order
// of the triggers does not change, so the trigger information is not set up again.
void TWYVLocalDatabaseManager::RenameTrigger(std::u16string_view TableName, std::u16string_view ExistingTriggerName,
                                             std::u16string_view NewTriggerName) {
  const std::u16string text =
      FormatPlaceholders(u"RENAME TRIGGER %s ON %s TO %s", {ExistingTriggerName, TableName, NewTriggerName});
  TWYVBaseTable* table = nullptr;
  CatalogChange(
      *this, *FSessionManager, text,
      [&]() -> TWYVConfigObject* {
        table = FCatalog->FindTable(FCatalog->DefaultSchema(), TableName, FSessionManager->GetCurrentUser(),
                                    /*RaiseException=*/true, /*IncludeTemporary=*/false);
        return table->Triggers()->FindByName(ExistingTriggerName, true);
      },
      &TWYVLocalSessionManager::ReportRename,
      [&](TWYVConfigObject* Object) {
        FSessionManager->CheckPrivilege(table, prAlter, text);
        if (!IsSystem()) table->CheckSystemObject();
        TWYVSchemaObjectManager* manager = FTableManagers->Get(table);
        const bool locked = manager->LockObject(ltExclusive);
        // The new name is tested under the table's lock, just before it is set.
        table->Triggers()->CheckRename(Object, NewTriggerName);
        Object->SetName(NewTriggerName);
        if (locked) manager->UnlockObject(ltExclusive);
        return TRemoved();
      });
}

// Enables or disables the named trigger (none: every trigger of the table)
// in this session's catalog only.
static void SwitchTriggers(TWYVLocalDatabaseManager& Db, TWYVLocalSessionManager& Session, bool Enable,
                           std::u16string_view TableName, const std::u16string* TriggerName) {
  // A null name pointer, not an empty name, selects the form for all triggers.
  const std::u16string text =
      TriggerName != nullptr
          ? FormatPlaceholders(Enable ? u"ENABLE TRIGGER %s ON %s" : u"DISABLE TRIGGER %s ON %s",
                               {*TriggerName, TableName})
          : FormatPlaceholders(Enable ? u"ENABLE TRIGGERS ON %s" : u"DISABLE TRIGGERS ON %s", {TableName});
  // Only an open database is required. The flag is never stored, so neither the check for writing
  // nor the one for a transaction is made, and a read of the catalog is enough.
  Db.CheckOpen(text);
  TWYVCatalogManager& catalog = *Db.CatalogManager();
  catalog.BeginRead();
  try {
    TWYVCatalog& root = *Db.Catalog();
    TWYVBaseTable* table = root.FindTable(root.DefaultSchema(), TableName, Session.GetCurrentUser(),
                                          /*RaiseException=*/true, /*IncludeTemporary=*/false);
    TWYVTriggers& triggers = *table->Triggers();
    // Looked up before any flag changes, so that an unknown name raises with all triggers as they
    // were.
    TWYVTrigger* only =
        TriggerName != nullptr ? static_cast<TWYVTrigger*>(triggers.FindByName(*TriggerName, true)) : nullptr;
    // Switching needs the right to alter the table, although nothing is stored.
    Session.CheckPrivilege(table, prAlter, text);
    if (!Session.IsSystemUser(nullptr)) table->CheckSystemObject();
    for (int32_t i = 0; i < triggers.Count(); ++i) {
      TWYVTrigger* trigger = triggers.GetTrigger(i);
      // With a name given, the loop passes over all triggers but that one; without it, each is
      // switched and reported, even if it already had the wanted state.
      if (only != nullptr && trigger != only) continue;
      trigger->SetEnabled(Enable);
      if (Enable) Session.ReportEnabled(trigger);
      else Session.ReportDisabled(trigger);
    }
    Db.InformationTablesChanged();
  } catch (...) {
    TryQuietly([&] { catalog.EndRead(); });
    throw;
  }
  catalog.EndRead();
}

void TWYVLocalDatabaseManager::EnableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) {
  // SwitchTriggers takes a pointer so that it can tell no name from a name, which needs a real
  // string to point to.
  const std::u16string name(TriggerName);
  SwitchTriggers(*this, *FSessionManager, true, TableName, &name);
}

void TWYVLocalDatabaseManager::DisableTrigger(std::u16string_view TableName, std::u16string_view TriggerName) {
  const std::u16string name(TriggerName);
  SwitchTriggers(*this, *FSessionManager, false, TableName, &name);
}

// nullptr makes the call apply to all triggers of the table.
void TWYVLocalDatabaseManager::EnableTriggers(std::u16string_view TableName) {
  SwitchTriggers(*this, *FSessionManager, true, TableName, nullptr);
}

void TWYVLocalDatabaseManager::DisableTriggers(std::u16string_view TableName) {
  SwitchTriggers(*this, *FSessionManager, false, TableName, nullptr);
}

// ---- Functions and procedures (twins) --------------------------------------------------------------

namespace {

// Statement texts of one routine kind. The first three take the routine's name; Rename takes the
// old name and then the new one.
struct TRoutineWords {
  const char16_t* Create;
  const char16_t* Alter;
  const char16_t* Drop;
  const char16_t* Rename;
};

constexpr TRoutineWords SFunctionWords{u"CREATE FUNCTION %s", u"ALTER FUNCTION %s", u"DROP FUNCTION %s",
                                       u"RENAME FUNCTION %s TO %s"};
constexpr TRoutineWords SProcedureWords{u"CREATE PROCEDURE %s", u"ALTER PROCEDURE %s", u"DROP PROCEDURE %s",
                                        u"RENAME PROCEDURE %s TO %s"};

}  // namespace

// The routine DDL shared by functions and procedures, over the list of
// the kind.
class TWYVRoutineDDL {
 public:
  // Keeps references only, and nothing is remembered from Begin to End. Each call can therefore
  // use a fresh object; what lasts between the steps is the open update and the routine itself.
  TWYVRoutineDDL(TWYVLocalDatabaseManager& Db, TWYVLocalSessionManager& Session, TWYVRoutineManagers& Managers,
                 TWYVRoutineList& List, const TRoutineWords& Words, bool IsSystem)
      : FDb(Db), FSession(Session), FManagers(Managers), FList(List), FWords(Words), FIsSystem(IsSystem) {}

  // Same steps as BeginCreateView, with the privilege checked on the database. The update stays
  // open until EndCreate or CancelCreate.
  TWYVRoutine* BeginCreate(std::u16string_view Name) {
    const std::u16string text = FormatPlaceholders(FWords.Create, {Name});
    FDb.CheckOpen(text);
    FDb.CheckWritable(text);
    FDb.CheckNoTransaction(text);
    FSession.CheckPrivilege(FDb.Database(), prCreate, text);
    if (!FIsSystem) FDb.Database()->CheckSystemObject();
    TWYVCatalogManager& catalog = *FDb.CatalogManager();
    catalog.BeginUpdate();
    TWYVRoutine* routine = nullptr;
    try {
      // Not yet in FList, so until EndCreate adds it the routine belongs to whoever holds the
      // pointer.
      routine = static_cast<TWYVRoutine*>(FList.GetNewObject(FSession.GetCurrentUser()).release());
      routine->SetName(Name);
      routine->SetInternalName(Name);
      // Routines draw their lock slots from numbers of their own, apart from views.
      routine->SetLockSlot(FDb.Catalog()->GetNewRoutineLockSlot());
      routine->GrantDefaultPrivileges();
      FSession.ReportCreation(0, routine);
    } catch (...) {
      delete routine;
      TryQuietly([&] { catalog.CancelUpdate(); });
      throw;
    }
    return routine;
  }

  void EndCreate(TWYVRoutine* Routine) {
    try {
      FList.Add(Routine);
      FDb.CatalogManager()->EndUpdate();
    } catch (...) {
      // Gives the routine back to the caller, who must run CancelCreate to report stage 1, free it
      // and cancel the update.
      TakeOutOfList(FList, Routine);
      throw;
    }
    FSession.ReportCreation(2, Routine);
  }

  void CancelCreate(TWYVRoutine* Routine) {
    if (Routine != nullptr) {
      FSession.ReportCreation(1, Routine);
      // Only a routine outside the list is freed here; a listed one belongs to FList.
      if (Routine->Position() == -1) delete Routine;
    }
    FDb.CatalogManager()->CancelUpdate();
  }

  // Returns the routine locked and with the update open. A refused privilege comes after stage 0
  // and thus reports stage 1 through CancelAlter.
  TWYVRoutine* BeginAlter(std::u16string_view Name) {
    const std::u16string text = FormatPlaceholders(FWords.Alter, {Name});
    FDb.CheckOpen(text);
    FDb.CheckWritable(text);
    FDb.CheckNoTransaction(text);
    FDb.CatalogManager()->BeginUpdate();
    TWYVRoutine* routine = nullptr;
    try {
      routine = static_cast<TWYVRoutine*>(FList.FindByName(Name, true));
      FSession.ReportAlteration(0, routine);
      FSession.CheckPrivilege(FDb.Database(), prAlter, FormatPlaceholders(FWords.Alter, {routine->GetName()}));
      FManagers.Get(routine)->LockObject(ltExclusive);
    } catch (...) {
      // With an unknown name routine is still null, and CancelAlter then does no more than cancel
      // the update.
      TryQuietly([&] { CancelAlter(routine); });
      throw;
    }
    return routine;
  }

  // Unlocks first, then stores. A failure is reported and cancelled here, so CancelAlter is not
  // needed after it.
  void EndAlter(TWYVRoutine* Routine) {
    try {
      FManagers.Get(Routine)->UnlockObject(ltExclusive);
      FDb.CatalogManager()->EndUpdate();
    } catch (...) {
      FSession.ReportAlteration(1, Routine);
      TryQuietly([&] { FDb.CatalogManager()->CancelUpdate(); });
      throw;
    }
    FSession.ReportAlteration(2, Routine);
  }

  // Also used by BeginAlter for its own failures, which is why a null routine is accepted.
  void CancelAlter(TWYVRoutine* Routine) {
    if (Routine != nullptr) {
      TryQuietly([&] { FManagers.Get(Routine)->UnlockObject(ltExclusive); });
      FSession.ReportAlteration(1, Routine);
    }
    FDb.CatalogManager()->CancelUpdate();
  }

  // Unlike DropView, the lookup goes through the list of one kind, so a procedure is not found by
  // DROP FUNCTION and no test of the type is needed.
  void Drop(std::u16string_view Name) {
    const std::u16string text = FormatPlaceholders(FWords.Drop, {Name});
    CatalogChange(
        FDb, FSession, text, [&] { return FList.FindByName(Name, FSession.GetCurrentUser(), true); },
        &TWYVLocalSessionManager::ReportDrop,
        [&](TWYVConfigObject* Object) {
          auto* routine = static_cast<TWYVRoutine*>(Object);
          FSession.CheckPrivilege(FDb.Database(), prDrop, text);
          if (!FIsSystem) routine->CheckSystemObject();
          // Has to pass before the routine leaves the list, while nothing has been changed.
          routine->CheckDependencies(SDroppedOperation);
          TWYVSchemaObjectManager* manager = FManagers.Get(routine);
          const bool locked = manager->LockObject(ltExclusive);
          // The position is read from the routine before it is taken out; ownership then passes to
          // the frame, which frees it after the catalog is stored.
          TRemoved removed(FList.Delete(routine->Position()));
          if (locked) manager->UnlockObject(ltExclusive);
          // Comes after the unlock, which still needs the routine's manager.
          FManagers.Remove(routine);
          return removed;
        });
  }

  void Rename(std::u16string_view Name, std::u16string_view NewName) {
    const std::u16string text = FormatPlaceholders(FWords.Rename, {Name, NewName});
    CatalogChange(
        FDb, FSession, text, [&] { return FList.FindByName(Name, FSession.GetCurrentUser(), true); },
        &TWYVLocalSessionManager::ReportRename,
        [&](TWYVConfigObject* Object) {
          auto* routine = static_cast<TWYVRoutine*>(Object);
          FSession.CheckPrivilege(FDb.Database(), prAlter, text);
          if (!FIsSystem) routine->CheckSystemObject();
          // The new name is tested within the list of the same kind, before the lock and before
          // any change.
          FList.CheckRename(routine, NewName);
          TWYVSchemaObjectManager* manager = FManagers.Get(routine);
          const bool locked = manager->LockObject(ltExclusive);
          // Runs before SetName, while the routine still has its old name.
          routine->AlterDependencies(NewName);
          routine->SetName(NewName);
          if (!routine->TemporaryForSession()) routine->SetInternalName(NewName);
          // The definition carries the name too and has to follow it; a routine without a
          // definition has nothing more to rename.
          if (routine->Definition() != nullptr) routine->Definition()->Rename(NewName);
          if (locked) manager->UnlockObject(ltExclusive);
          return TRemoved();
        });
  }

 private:
  TWYVLocalDatabaseManager& FDb;
  TWYVLocalSessionManager& FSession;
  TWYVRoutineManagers& FManagers;
  TWYVRoutineList& FList;
  // A reference to one of the two constants above, which live as long as the program.
  const TRoutineWords& FWords;
  bool FIsSystem;
};

// Builds a temporary TWYVRoutineDDL for a single call, reading the default schema and IsSystem()
// anew each time. It uses *this and so works only inside members of TWYVLocalDatabaseManager. Both
// kinds share FRoutineManagers; they differ in list and texts.
#define WYV_FUNCTIONS() \
  TWYVRoutineDDL(*this, *FSessionManager, *FRoutineManagers, *FCatalog->DefaultSchema()->Functions(), SFunctionWords, IsSystem())
#define WYV_PROCEDURES()                                                                                         \
  TWYVRoutineDDL(*this, *FSessionManager, *FRoutineManagers, *FCatalog->DefaultSchema()->Procedures(), SProcedureWords, \
                 IsSystem())

// The cast down is valid because the routine was made by the list of functions; the procedure
// forms rely on their own list in the same way.
TWYVFunction* TWYVLocalDatabaseManager::BeginCreateFunction(std::u16string_view NewFunctionName) {
  return static_cast<TWYVFunction*>(WYV_FUNCTIONS().BeginCreate(NewFunctionName));
}
void TWYVLocalDatabaseManager::EndCreateFunction(TWYVFunction* NewFunction) { WYV_FUNCTIONS().EndCreate(NewFunction); }
void TWYVLocalDatabaseManager::CancelCreateFunction(TWYVFunction* NewFunction) {
  WYV_FUNCTIONS().CancelCreate(NewFunction);
}
TWYVFunction* TWYVLocalDatabaseManager::BeginAlterFunction(std::u16string_view ExistingFunctionName) {
  return static_cast<TWYVFunction*>(WYV_FUNCTIONS().BeginAlter(ExistingFunctionName));
}
void TWYVLocalDatabaseManager::EndAlterFunction(TWYVFunction* ExistingFunction) {
  // Works on a new helper object, not on the one that began the alteration; the routine passed in
  // links the two steps.
  WYV_FUNCTIONS().EndAlter(ExistingFunction);
}
void TWYVLocalDatabaseManager::CancelAlterFunction(TWYVFunction* ExistingFunction) {
  WYV_FUNCTIONS().CancelAlter(ExistingFunction);
}
void TWYVLocalDatabaseManager::DropFunction(std::u16string_view FunctionName) { WYV_FUNCTIONS().Drop(FunctionName); }
void TWYVLocalDatabaseManager::RenameFunction(std::u16string_view ExistingFunctionName,
                                              std::u16string_view NewFunctionName) {
  WYV_FUNCTIONS().Rename(ExistingFunctionName, NewFunctionName);
}

// From here on the same operations run over the list of procedures, so a change in TWYVRoutineDDL
// affects both kinds.
TWYVProcedure* TWYVLocalDatabaseManager::BeginCreateProcedure(std::u16string_view NewProcedureName) {
  return static_cast<TWYVProcedure*>(WYV_PROCEDURES().BeginCreate(NewProcedureName));
}
void TWYVLocalDatabaseManager::EndCreateProcedure(TWYVProcedure* NewProcedure) {
  WYV_PROCEDURES().EndCreate(NewProcedure);
}
void TWYVLocalDatabaseManager::CancelCreateProcedure(TWYVProcedure* NewProcedure) {
  WYV_PROCEDURES().CancelCreate(NewProcedure);
}
TWYVProcedure* TWYVLocalDatabaseManager::BeginAlterProcedure(std::u16string_view ExistingProcedureName) {
  return static_cast<TWYVProcedure*>(WYV_PROCEDURES().BeginAlter(ExistingProcedureName));
}
void TWYVLocalDatabaseManager::EndAlterProcedure(TWYVProcedure* ExistingProcedure) {
  WYV_PROCEDURES().EndAlter(ExistingProcedure);
}
void TWYVLocalDatabaseManager::CancelAlterProcedure(TWYVProcedure* ExistingProcedure) {
  WYV_PROCEDURES().CancelAlter(ExistingProcedure);
}
void TWYVLocalDatabaseManager::DropProcedure(std::u16string_view ProcedureName) {
  WYV_PROCEDURES().Drop(ProcedureName);
}
void TWYVLocalDatabaseManager::RenameProcedure(std::u16string_view ExistingProcedureName,
                                               std::u16string_view NewProcedureName) {
  WYV_PROCEDURES().Rename(ExistingProcedureName, NewProcedureName);
}

#undef WYV_FUNCTIONS
#undef WYV_PROCEDURES

}  // namespace wyv
