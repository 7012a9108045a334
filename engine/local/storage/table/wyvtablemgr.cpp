// TWYVTableManager (wyvtablemgr.h): construction, which files a table has,
// open and close and the parts the open makes, errors, and the services
// the table's file managers ask of their owner.
#include "engine/local/storage/table/wyvtablemgr.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/table/wyvtablemgrsteps.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

namespace wyv {

namespace {

// Makes, opens, closes and frees the parts an open table works with: the managers of its rows,
// index, blob and published-updates files, and the navigators, key values, row locks and work rows
// built beside them. FRowsetManager doubles as the mark of an open table: getters that find it
// null answer 0 or work through temporary file managers. OpenObject makes the file managers first
// and CloseObject frees them last, because navigators and row values refer to them. Further
// sections open and close the tables that constraints refer to, keep spare navigators for reuse,
// and answer what the file managers ask of their owner.
TWYVFileManager* SchemaFileManagerOf(TWYVLocalDatabaseServices* Database, TWYVBaseTable* Table) {
  if (Database == nullptr || Table == nullptr) return nullptr;
  // A statement's result is read by this process alone and dropped with
  // it: on a database on disk its files stay in memory up to a budget
  // (engine/foundation/files/wyvresultfile.h). An enciphered one is made
  // with its schema's files.
  if (Table->Temporary() && Table->ResultSet() && !Table->Encrypted())
    if (TWYVFileManager* results = Database->GetResultFileManager()) return results;
  TWYVConfigObject* schema = Table->Schema();
  return Database->GetSchemaFileManager(schema != nullptr ? schema->GetName() : std::u16string());
}

// An open stream is measured as it stands. Otherwise the file is opened shared and read-only just
// long enough to read its size, and a file that does not exist counts as 0 bytes.
int64_t StreamSizeOf(TWYVTableFileManager& Manager, TWYVFileManager& Files) {
  if (Manager.FileStream() != nullptr) return Manager.FileStream()->Size();
  const std::u16string name = Manager.FullFileName();
  if (!Files.FileExists(name)) return 0;
  std::unique_ptr<TWYVFileStream> stream =
      Files.OpenFile(name, /*IsExclusive=*/false, /*IsReadOnly=*/true, /*IsHidden=*/false);
  const int64_t size = stream->Size();
  stream->Close();
  return size;
}

}  // namespace

// --- Construction ----------------------------------------------------------------------

TWYVTableManager::TWYVTableManager(TWYVLocalDatabaseServices* OwnerDatabaseManager,
                                   TWYVBaseTable* SchemaObjectToManage)
    : TWYVVirtualTableManager(OwnerDatabaseManager, SchemaObjectToManage),
      FTable(SchemaObjectToManage),
      FFileTable(*SchemaObjectToManage),
      FFileManager(SchemaFileManagerOf(OwnerDatabaseManager, SchemaObjectToManage)),
      FUpdateLogHook(DefaultUpdateLogHook()) {
  // Without a database there is no session to ask, so the evaluator is set only when both are
  // there.
  if (OwnerDatabaseManager != nullptr)
    if (TWYVLocalSessionServices* session = SessionManager()) FRowExpressions = session->SessionRowExpressionEvaluator();
}

TWYVTableManager::~TWYVTableManager() {
  try {
    // FRowsetManager is still set only if the table was not closed before. The parts then go in
    // the order CloseObject uses, with the file managers last, because the working state hands its
    // rows back to the rowset manager.
    if (FRowsetManager) {
      CloseFiles();
      FreeWorkingState();
      FreeNavigators();
      FreeKeyValues();
      FreeRowLocks();
      FreeFileManagers();
    }
    // Stands outside the test above, so a session's temporary table is dropped with its manager
    // even when it was already closed.
    if (FTable->TemporaryForSession()) Drop();
  } catch (...) {
    // A destructor reports nothing.
  }
}

// FFileManager may be null from the constructor, for example in a manager made without a database.
// The error is raised at the first use that needs files, not at construction.
TWYVFileManager& TWYVTableManager::FileManager() {
  if (FFileManager == nullptr)
    throw EWYVGeneralException(u"The table's schema has no file manager");
  return *FFileManager;
}

// --- Which files ---------------------------------------------------------------------------

bool TWYVTableManager::HasBlobFile() { return FTable->Columns() != nullptr && FTable->Columns()->HasBlobColumns(); }

bool TWYVTableManager::HasPublishedFile() { return FTable->IsPublished(); }

// On a closed table this calls itself again inside WithTemporaryFileManagers, which has to have
// set FRowsetManager by then or the calls would not end. One missing file is enough for the answer
// false, and OpenObject then takes the path that creates the files.
bool TWYVTableManager::GetExists() {
  if (!FRowsetManager) {
    bool exists = false;
    WithTemporaryFileManagers([&] { exists = GetExists(); });
    return exists;
  }
  bool exists = true;
  ForEachFile([&](TWYVTableFileManager& m) { exists = exists && m.FileExists(); });
  return exists;
}

// Works on a closed table the same way as GetExists. CreateFileManagers makes the blob and
// published-updates managers for every table, so it is HasBlobFile and HasPublishedFile, not the
// pointers, that decide whether their files are counted.
int64_t TWYVTableManager::GetFilesSize(bool IncludePublished) {
  if (!FRowsetManager) {
    int64_t size = 0;
    WithTemporaryFileManagers([&] { size = GetFilesSize(IncludePublished); });
    return size;
  }
  TWYVFileManager& files = FileManager();
  int64_t size = StreamSizeOf(*FRowsetManager, files) + StreamSizeOf(*FIndexManager, files);
  if (HasBlobFile()) size += StreamSizeOf(*FBlobManager, files);
  if (IncludePublished && HasPublishedFile()) size += StreamSizeOf(*FPublishedUpdatesManager, files);
  return size;
}

// Works from the open manager's numbers and not from the file's size. The buffer size is widened
// before the multiplication: 4,096 bytes times 1,000,000 buffers is 4,096,000,000, more than 32
// bits with a sign can hold. A closed table answers 0 even when it is published.
int64_t TWYVTableManager::GetPublishedUpdatesSize() {
  if (!HasPublishedFile() || !FPublishedUpdatesManager) return 0;
  return int64_t(FPublishedUpdatesManager->BufferSize()) * FPublishedUpdatesManager->LastNumber();
}

bool TWYVTableManager::ExclusiveLocked() { return FTable->LockState().Contains(lsExclusiveLocked); }

bool TWYVTableManager::TransactionLocked() { return FTable->LockState().Contains(lsTransactionLocked); }

bool TWYVTableManager::WritersHeldOff() {
  // Every writer takes ltTransaction, then ltWrite; ltRead keeps ltWrite out.
  const TWYVLockStates state = FTable->LockState();
  return state.Contains(lsReadLocked) || state.Contains(lsWriteLocked) || state.Contains(lsTransactionLocked) ||
         state.Contains(lsExclusiveLocked);
}

// --- Getters ----------------------------------------------------------------------------------

int64_t TWYVTableManager::GetRowCount() { return FRowsetManager ? FRowsetManager->RowCount() : 0; }
int64_t TWYVTableManager::GetPhysicalRowCount() { return FRowsetManager ? FRowsetManager->LastNumber() : 0; }
int32_t TWYVTableManager::GetRowSize() { return FRowsetManager ? FRowsetManager->BufferSize() : 0; }
int32_t TWYVTableManager::GetBatchSize() { return FRowsetManager ? FRowsetManager->GetMaxBufferCount() : 0; }
bool TWYVTableManager::GetEncrypted() { return FTable->Encrypted(); }
TWYVColumns* TWYVTableManager::GetColumns() { return FTable->Columns(); }
TWYVIndexes* TWYVTableManager::GetIndexes() { return FTable->Indexes(); }

// One number that moves when the rows, index or blob counter moves. The first counter is widened,
// so the whole sum is made in 64 bits. Changes to the published-updates file alone do not show in
// it.
int64_t TWYVTableManager::GetUpdateCounter() {
  if (!FRowsetManager) return 0;
  int64_t sum = int64_t(FRowsetManager->UpdateCounter()) + FIndexManager->UpdateCounter();
  if (HasBlobFile()) sum += FBlobManager->UpdateCounter();
  return sum;
}

// --- Open and close ------------------------------------------------------------------------------

bool TWYVTableManager::GetKeepOpen() {
  TWYVLocalSessionServices* session = SessionManager();
  // Every condition must hold: a session that asks for it, a table temporary in neither sense, and
  // no exclusive lock, which a table left open would go on holding against other users.
  return session != nullptr && session->SessionKeepTablesOpen() && !FTable->Temporary() &&
         !FTable->TemporaryForSession() && !ExclusiveLocked();
}

// The file managers come first: the navigators and the working state are built on them, and
// GetExists then asks these managers instead of temporary ones. The existence test runs once
// without a transaction lock, for the usual case, and again under it. Of two sessions that both
// find the table missing, one creates the files and the other, once it gets the lock, opens them.
void TWYVTableManager::OpenObject() {
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  FInformationTable = -1;
  FConfigurationTable = -1;
  FTable->Compile();
  CreateFileManagers();
  CreateNavigators();
  CreateKeyValues();
  CreateRowLocks();
  CreateTriggerStates();
  CreateWorkingState();
  InitializeFileHeaders();
  if (GetExists()) {
    // ltRead keeps ltWrite out, so the files are not opened in the middle of another session's
    // write.
    TStepLock read(*this, ltRead);
    OpenFiles();
  } else {
    // Another session may be creating them: wait for its transaction lock
    // and look again.
    TTransactionLock transaction(*this);
    if (GetExists()) {
      OpenFiles();
    } else {
      // Taken after the transaction lock, which is the order WritersHeldOff counts on for every
      // writer.
      TStepLock write(*this, ltWrite);
      CreateFiles();
    }
  }
  // A table opened inside a transaction joins it.
  StartTransaction(false);
}

void TWYVTableManager::RefreshObject() {
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  // Inside a transaction the files stay as they are, because Commit still has to collect and write
  // them. Only the remembered row and rows order are dropped.
  if (FTable->ObjectState().Contains(osInTransaction)) return;
  TStepLock read(*this, ltRead);
  ReopenFiles();
}

// Opens the tables that this one's constraints refer to and holds them open until
// CloseReferencedObjects. Either all of them end up open or, after a failure, those opened here
// are closed again and the failure is rethrown. Tables in maintenance are passed over.
void TWYVTableManager::OpenReferencedObjects() {
  if (FTable->InMaintenance() || FTable->ObjectState().Contains(osInBatchUpdate) || !FTable->HasConstraintTables())
    return;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  TWYVTableManagers* registry = database != nullptr ? database->GetTableManagers() : nullptr;
  if (registry == nullptr) return;
  TWYVLocalSessionServices* session = SessionManager();
  if (session != nullptr) {
    // The push is made whether or not there is a configuration, so both ways out pop exactly once.
    // While the system user stands in, opening the other tables does not depend on the rights of
    // the session's own user.
    session->PushCurrentUser();
    TWYVConfig* config = session->GetSessionConfig();
    if (config != nullptr) session->SetCurrentUser(config->SystemUser());
  }
  FOpenedConstraintTables.clear();
  try {
    TWYVReferencedTables* tables = FTable->ConstraintTables();
    for (int32_t i = 0; i < tables->Count(); ++i) {
      TWYVBaseTable* other = tables->GetTable(i);
      TWYVSchemaObjectManager* manager = registry->Get(other);
      if (other->InMaintenance()) continue;
      if (other->AlteringConstraint()) {
        // A table whose constraint is being altered needs the exclusive lock. It is not asked for
        // again when the table is in the middle of its open, or is in use with that lock already
        // held.
        if (manager->Opening() || (manager->UseCount() > 0 && other->LockState().Contains(lsExclusiveLocked))) {
          manager->Open(true);
        } else {
          // LockObject's answer is kept so that a failed open gives back only a lock it reported
          // as taken; one held from before stays.
          const bool locked = manager->LockObject(ltExclusive);
          try {
            manager->Open(true);
          } catch (...) {
            if (locked) manager->UnlockObject(ltExclusive);
            throw;
          }
        }
      } else if (manager->Opening()) {
        // Two tables that refer to each other come back to this point: A opens B, and B opens A
        // while A is still opening. That inner open takes no lock of its own.
        manager->Open(true);
      } else {
        const bool locked = manager->LockObject(ltShared);
        try {
          manager->Open(true);
        } catch (...) {
          if (locked) manager->UnlockObject(ltShared);
          throw;
        }
      }
      // Added only after its open succeeded, so the unwinding below does not close a table that
      // failed to open or was passed over.
      FOpenedConstraintTables.push_back(manager);
    }
  } catch (...) {
    // Those opened so far close again, last to first.
    for (auto it = FOpenedConstraintTables.rbegin(); it != FOpenedConstraintTables.rend(); ++it) {
      auto* object = static_cast<TWYVVirtualTable*>((*it)->SchemaObject());
      if (object->InMaintenance()) continue;
      try {
        (*it)->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
      } catch (...) {
        // The open's failure is the one reported.
      }
    }
    FOpenedConstraintTables.clear();
    if (session != nullptr) session->PopCurrentUser();
    throw;
  }
  if (session != nullptr) session->PopCurrentUser();
}

// Undoes OpenReferencedObjects under the same opening conditions, last table first. It walks the
// constraint tables themselves and not FOpenedConstraintTables, so that list has to name the same
// tables as it did at the open.
void TWYVTableManager::CloseReferencedObjects() {
  if (FTable->InMaintenance() || FTable->ObjectState().Contains(osInBatchUpdate) || !FTable->HasConstraintTables())
    return;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  TWYVTableManagers* registry = database != nullptr ? database->GetTableManagers() : nullptr;
  if (registry == nullptr) return;
  TWYVReferencedTables* tables = FTable->ConstraintTables();
  for (int32_t i = tables->Count() - 1; i >= 0; --i) {
    TWYVBaseTable* other = tables->GetTable(i);
    if (other->InMaintenance()) continue;
    // Each constraint table was opened with its own references (which, for
    // a key pair, open this table again): they are closed the same way, or
    // this table keeps a use and its lock after its last close.
    registry->Get(other)->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  }
  FOpenedConstraintTables.clear();
}

void TWYVTableManager::InitializeObject() {
  InitializeDefaultColumns();
  InitializeGeneratedColumns();
  InitializeConstraints();
  InitializeTriggers();
}

// Resets in the reverse order of InitializeObject, so the part set up last goes first.
void TWYVTableManager::FinalizeObject() {
  ResetTriggers();
  ResetConstraints();
  ResetGeneratedColumns();
  ResetDefaultColumns();
}

void TWYVTableManager::InitializeConstraints() {
  // These are two of the states in which OpenReferencedObjects opens nothing either, so no
  // constraint tables are needed.
  if (FTable->InMaintenance() || FTable->ObjectState().Contains(osInBatchUpdate)) return;
  FTable->SetupConstraintTables();
}

void TWYVTableManager::ResetConstraints() {}

// Locks and files are let go first, while the parts they need still exist. The parts are then
// freed on both paths, so a close that fails still leaves FRowsetManager null and the getters
// treat the table as closed. A part added to the open has to be freed in both lists, ahead of
// whatever it refers to.
void TWYVTableManager::CloseObject() {
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  if (FFileTable.InInformationSchema()) FTable->SetTableLoaded(false);
  FTable->Decompile();
  try {
    // Row locks are region locks of the rows file, so they are released while that file is open
    // and the lock sets still tell which rows they cover.
    UnlockAll();
    CloseFiles();
  } catch (...) {
    FreeWorkingState();
    FreeTriggerStates();
    FreeRowLocks();
    FreeKeyValues();
    FreeNavigators();
    FreeFileManagers();
    throw;
  }
  FreeWorkingState();
  FreeTriggerStates();
  FreeRowLocks();
  FreeKeyValues();
  FreeNavigators();
  FreeFileManagers();
}

// --- Parts of the open ------------------------------------------------------------------------------

std::unique_ptr<TWYVIndexKeyDef> TWYVTableManager::MakeIndexDef(TWYVIndex& Index) {
  const int32_t characterSet = Index.KeyCharacterSet();
  TWYVIndexColumns* columns = Index.IndexColumns();
  // A text index has no key column definitions: its word length and one collation describe it. The
  // collation is that of the first column, or 0 when the index has no columns.
  if (Index.IndexType() == WYV_INDEX_TEXT) {
    const int32_t collation = columns->Count() > 0 ? columns->GetIndexColumn(0)->Collation() : 0;
    return TWYVIndexKeyDef::TextIndex(characterSet, Index.GetName(), Index.TextWordLength(), collation);
  }
  std::vector<TWYVIndexKeyColumnDef> defs;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TWYVIndexColumn* c = columns->GetIndexColumn(i);
    TWYVIndexKeyColumnDef d;
    d.DataType = c->KeyDataType();
    d.SubType = c->KeySubType();
    d.Length = c->KeyLength();
    d.Scale = c->KeyScale();
    d.Collation = c->Collation();
    d.CaseInsensitive = c->KeyCaseInsensitive();
    d.Descending = c->Descending();
    defs.push_back(d);
  }
  return std::make_unique<TWYVIndexKeyDef>(characterSet, Index.GetName(), Index.IndexType(), std::move(defs));
}

// A definition's place in this list is its index number. The navigators and key values are made by
// the same number, so the list has to follow the order of the table's indexes. A table with no
// index list gets an empty one.
void TWYVTableManager::BuildIndexDefs() {
  FIndexDefs.clear();
  TWYVIndexes* indexes = FTable->Indexes();
  for (int32_t i = 0; indexes != nullptr && i < indexes->Count(); ++i)
    FIndexDefs.push_back(MakeIndexDef(*indexes->GetIndex(i)));
}

// The definitions are built before the index manager, which receives this object twice: as the
// owner of its file and as the table of indexes it can ask about. All four managers are made even
// for a table without blobs or published updates.
void TWYVTableManager::CreateFileManagers() {
  BuildIndexDefs();
  FRowsetManager = std::make_unique<TWYVRowsetManager>(this);
  FRowsetManager->SetValuesOwner(this);
  FIndexManager = std::make_unique<TWYVIndexManager>(this, this);
  FBlobManager = std::make_unique<TWYVBlobManager>(this);
  FPublishedUpdatesManager = std::make_unique<TWYVPublishedUpdatesManager>(this);
}

// The spares go first, since a kept navigator refers to a manager freed below. The managers then
// go in the reverse order of their making, and the index definitions after the index manager.
void TWYVTableManager::FreeFileManagers() {
  FSpareParts.clear();
  FSpareIndexNavigators.clear();
  FSpareRowsetNavigators.clear();
  FPublishedUpdatesManager.reset();
  FBlobManager.reset();
  FIndexManager.reset();
  FRowsetManager.reset();
  FIndexDefs.clear();
}

// Navigator i serves index i. Both kinds hold a reference to their file manager, so they must not
// outlive FreeFileManagers.
void TWYVTableManager::CreateNavigators() {
  FRowsetNavigator = std::make_unique<TWYVRowsetNavigator>(*FRowsetManager);
  FIndexNavigators.clear();
  for (int32_t i = 0; i < IndexCount(); ++i)
    FIndexNavigators.push_back(std::make_unique<TWYVIndexNavigator>(*FIndexManager, i));
}

// Clears the spares as FreeFileManagers does. The second clearing finds empty lists and does
// nothing, so neither call depends on the other for it.
void TWYVTableManager::FreeNavigators() {
  FSpareParts.clear();
  FSpareIndexNavigators.clear();
  FSpareRowsetNavigators.clear();
  FIndexNavigators.clear();
  FRowsetNavigator.reset();
}

// Ownership passes in either way: a navigator that is not kept is destroyed on return. It is
// turned away when the table is closed, when it was made for another index manager, or when the
// list is full.
void TWYVTableManager::KeepSpareNavigator(std::unique_ptr<TWYVIndexNavigator> Navigator) noexcept {
  if (Navigator == nullptr || FIndexManager == nullptr || &Navigator->IndexManager() != FIndexManager.get() ||
      FSpareIndexNavigators.size() >= MaxSpareNavigators)
    return;
  FSpareIndexNavigators.push_back(std::move(Navigator));
}

// Follows the same rules as the index navigators, checked against the rowset manager and with a
// list of its own.
void TWYVTableManager::KeepSpareNavigator(std::unique_ptr<TWYVRowsetNavigator> Navigator) noexcept {
  if (Navigator == nullptr || FRowsetManager == nullptr || &Navigator->RowsetManager() != FRowsetManager.get() ||
      FSpareRowsetNavigators.size() >= MaxSpareNavigators)
    return;
  FSpareRowsetNavigators.push_back(std::move(Navigator));
}

namespace {
// The newest kept object of Spares of class Kind that Fits, taken out of
// Spares (nullptr: none).
template <typename T, typename TFits>
std::unique_ptr<T> TakeNewestSpare(std::vector<std::unique_ptr<T>>& Spares, const std::type_info& Kind, TFits&& Fits) {
  // Goes from the back, where the newest spares are. The class must match exactly, so a spare of a
  // derived class is not handed to a caller asking for its base.
  for (auto it = Spares.rbegin(); it != Spares.rend(); ++it) {
    const T& spare = **it;
    if (typeid(spare) != Kind || !Fits(spare)) continue;
    std::unique_ptr<T> taken = std::move(*it);
    // erase needs a forward iterator to the same element. With three spares and it at the last
    // one, it.base() is the end, position 3, and std::next(it).base() is position 2, the element
    // itself. Its object has been moved out, so erasing destroys only an empty pointer.
    Spares.erase(std::next(it).base());
    return taken;
  }
  return nullptr;
}
}  // namespace

// A navigator is tied to one index, so the number has to match as well as the class. Null means
// that the caller has to make a new one.
std::unique_ptr<TWYVIndexNavigator> TWYVTableManager::TakeSpareIndexNavigator(int32_t IndexNumber,
                                                                              const std::type_info& Kind) noexcept {
  return TakeNewestSpare(FSpareIndexNavigators, Kind,
                         [&](const TWYVIndexNavigator& Spare) { return Spare.IndexNumber() == IndexNumber; });
}

// Where a full list turns a navigator away, here the new part pushes out the oldest. On a closed
// table the part is destroyed on return.
void TWYVTableManager::KeepSparePart(std::unique_ptr<TWYVTableSparePart> Part) noexcept {
  if (Part == nullptr || FRowsetManager == nullptr) return;
  // The oldest part makes room: a part kept for a user that is gone (a
  // freed query's lists) must not keep every later one out.
  if (FSpareParts.size() >= MaxSpareNavigators) FSpareParts.erase(FSpareParts.begin());
  FSpareParts.push_back(std::move(Part));
}

// The owner number has to match too, so a part kept under one number is not handed out under
// another.
std::unique_ptr<TWYVTableSparePart> TWYVTableManager::TakeSparePart(const std::type_info& Kind,
                                                                   uint64_t Owner) noexcept {
  return TakeNewestSpare(FSpareParts, Kind, [&](const TWYVTableSparePart& Spare) { return Spare.Owner == Owner; });
}

std::unique_ptr<TWYVRowsetNavigator> TWYVTableManager::TakeSpareRowsetNavigator(const std::type_info& Kind) noexcept {
  return TakeNewestSpare(FSpareRowsetNavigators, Kind, [](const TWYVRowsetNavigator&) { return true; });
}

// An ordinary index gets room for one value per key column. A text index has a class of its own,
// returned without a capacity being set here.
std::unique_ptr<TWYVIndexKeyValues> NewKeyValues(const TWYVIndexKeyDef& Def) {
  if (Def.IsTextIndex()) return std::make_unique<TWYVContainedIndexKeyValues>(Def);
  auto values = std::make_unique<TWYVIndexKeyValues>(Def);
  values->SetCapacity(Def.ColumnCount());
  return values;
}

void TWYVTableManager::CreateKeyValues() {
  FKeyValues.clear();
  for (int32_t i = 0; i < IndexCount(); ++i) FKeyValues.push_back(NewKeyValues(IndexDef(i)));
}

void TWYVTableManager::FreeKeyValues() { FKeyValues.clear(); }

// Three sets, so that releasing the current row locks leaves those kept for the transaction or for
// constraints on record. A lock that must outlast its set is moved to another one, not copied.
void TWYVTableManager::CreateRowLocks() {
  FRowLocks = std::make_unique<TWYVRowLocks>();
  FTransactionRowLocks = std::make_unique<TWYVRowLocks>();
  FConstraintRowLocks = std::make_unique<TWYVRowLocks>();
}

// Destroying a set frees its lock objects but releases no region lock; CloseObject calls UnlockAll
// beforehand for that.
void TWYVTableManager::FreeRowLocks() {
  ForgetRowRanges();
  FRegionRowLocks = 0;
  FConstraintRowLocks.reset();
  FTransactionRowLocks.reset();
  FRowLocks.reset();
}

// Needs the rowset manager and compiled columns, both ready by this point of OpenObject. Each row
// is made before the values object that is set to it, and SetRow is given a plain pointer, so the
// row's owner must keep it as long as the values may be used.
void TWYVTableManager::CreateWorkingState() {
  const int32_t characterSet = CharacterSet();
  TWYVColumns& columns = *FTable->Columns();
  FPublishedUpdatesStream = std::make_unique<TWYVMemoryStream>(characterSet);
  FPublishedUpdatesCompressStream = std::make_unique<TWYVMemoryStream>(characterSet);
  FPublishedUpdatesRow = FRowsetManager->CreateNewRow();
  FPublishedUpdatesRowValues = std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, columns);
  FPublishedUpdatesRowValues->SetRow(FPublishedUpdatesRow.get());
  FPublishedUpdatesNewRow = FRowsetManager->CreateNewRow();
  FPublishedUpdatesNewRowValues = std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, columns);
  FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
  FLoggedRowStream = std::make_unique<TWYVMemoryStream>(characterSet);
  FLoggedRow = FRowsetManager->CreateNewRow();
  FLoggedRowValues = std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, columns);
  FLoggedRowValues->SetRow(FLoggedRow.get());
  FBlobCompressStream = std::make_unique<TWYVMemoryStream>(characterSet);
  // The one values object that gets no row here; whoever uses it has to set one first.
  FWorkRowValues = std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, columns);
}

// Has to run before FreeFileManagers, because rows in use go back to the rowset manager; without
// that manager the entries are only forgotten. Each values object is reset before the row it
// points to.
void TWYVTableManager::FreeWorkingState() {
  // Rows still handed out go back to the cache.
  for (auto& entry : FRowsInUse)
    if (FRowsetManager) FRowsetManager->PutRow(entry.second);
  FRowsInUse.clear();
  FWorkRowValues.reset();
  FBlobCompressStream.reset();
  FLoggedRowValues.reset();
  FLoggedRow.reset();
  FLoggedRowStream.reset();
  FPublishedUpdatesNewRowValues.reset();
  FPublishedUpdatesNewRow.reset();
  FPublishedUpdatesRowValues.reset();
  FPublishedUpdatesRow.reset();
  FPublishedUpdatesCompressStream.reset();
  FPublishedUpdatesStream.reset();
}

// --- Errors ---------------------------------------------------------------------------------------------------

void TWYVTableManager::RaiseMetadataError(std::u16string_view Reason) {
  RaiseError(WYV_ERR_METADATA, SMetadataError, {FTable->GetTypeName(), FTable->GetName(), Reason});
}

void TWYVTableManager::RaiseRepairRequired() {
  RaiseMetadataError(SRepairRequired);
  // Should an override return, the base error is raised after all.
  RaiseError(WYV_ERR_METADATA, SMetadataError, {FTable->GetTypeName(), FTable->GetName(), SRepairRequired});
}

void TWYVTableManager::RaiseNotOpenError(TWYVBaseTable& OtherTable) {
  RaiseError(WYV_ERR_NOT_OPEN, SNotOpenError, {OtherTable.GetTypeName(), OtherTable.GetName(), SCheckConstraintOperation});
}

void TWYVTableManager::RaiseConstraintViolation(TWYVConstraint& Constraint, std::u16string_view Detail) {
  // A constraint with a message of its own is reported with that message and its own code, and
  // Detail is not used. Otherwise the standard error names the constraint and the table and
  // carries Detail.
  if (!Constraint.ErrorMessage().empty()) throw EWYVException(Constraint.ErrorCode(), Constraint.ErrorMessage());
  RaiseError(WYV_ERR_CONSTRAINT_VIOLATION, SConstraintViolation,
             {Constraint.ConstraintTypeName(), Constraint.GetName(), FTable->GetTypeName(), FTable->GetName(), Detail});
}

void TWYVTableManager::RaiseRowDeletedError() { TWYVVirtualTableManager::RaiseRowDeletedError(); }

// --- Table-file owner ---------------------------------------------------------------------------------------

int32_t TWYVTableManager::CharacterSet() { return FTable->GetConfigCharacterSet(); }
// This and the following settings, path and session calls go straight to the database manager, so
// they need a table manager that was made with one.
const TWYVDigest& TWYVTableManager::SignatureDigest() { return DatabaseManager()->GetDatabaseSettings().SignatureDigest(); }
const TWYVDigest& TWYVTableManager::EncryptionPasswordDigest() {
  return DatabaseManager()->GetDatabaseSettings().EncryptionPasswordDigest();
}
bool TWYVTableManager::ValidateSignature(const TWYVDigest& Digest) {
  return DatabaseManager()->GetDatabaseSettings().ValidateSignature(Digest);
}
std::u16string TWYVTableManager::FileExtension(TWYVTableFileKind Kind) {
  const TWYVEngineManagerSettings& s = DatabaseManager()->GetDatabaseSettings();
  switch (Kind) {
    case tfkRows:
      return s.RowExtension();
    case tfkIndex:
      return s.IndexExtension();
    case tfkBlob:
      return s.BlobExtension();
    case tfkPublish:
      return s.PublishExtension();
  }
  // Reached only for a value that is none of the four kinds. Having no default in the switch lets
  // a compiler warn when a new kind lacks its case.
  return {};
}
std::u16string TWYVTableManager::CopyExtension() { return DatabaseManager()->GetDatabaseSettings().CopyExtension(); }
std::u16string TWYVTableManager::TemporaryTablesPath() {
  return DatabaseManager()->GetDatabaseSettings().TempTablesPath();
}
std::u16string TWYVTableManager::DatabasePath() { return DatabaseManager()->GetDatabasePath(); }
std::u16string TWYVTableManager::DatabaseName() { return DatabaseManager()->GetDatabaseName(); }
bool TWYVTableManager::SessionIsolation() { return DatabaseManager()->GetDatabaseSessionIsolation(); }
std::u16string TWYVTableManager::ProcessName() { return DatabaseManager()->GetSessionProcessName(); }
int32_t TWYVTableManager::SessionHandle() { return DatabaseManager()->GetSessionHandle(); }
std::u16string TWYVTableManager::SessionName() { return DatabaseManager()->GetSessionName(); }

void TWYVTableManager::LogMessage(std::u16string_view Msg) { TWYVSchemaObjectManager::LogMessage(Msg); }

void TWYVTableManager::LogWarning(int32_t FunctionCode, std::u16string_view Msg) {
  // The warning goes to the session's log; without a session it is dropped.
  if (TWYVLocalSessionServices* session = SessionManager()) session->LogEvent(1, FunctionCode, Msg, 0);
}

bool TWYVTableManager::CheckProgressInterval(int32_t PercentDone) { return SetProgress(PercentDone); }

void TWYVTableManager::ReportVerification(std::u16string_view Msg) { StatusMessage(Msg, false); }

// --- Index file table -----------------------------------------------------------------------------------------

std::u16string TWYVTableManager::IndexTypeName(int32_t Index) {
  return FTable->Indexes()->GetIndex(Index)->GetTypeName();
}
// The rebuild mark is kept in the schema's index object and not in the index manager, so it
// outlasts FreeFileManagers when the table closes. Index must be a valid place in the table's
// list.
bool TWYVTableManager::RequiresRebuild(int32_t Index) { return FTable->Indexes()->GetIndex(Index)->RequiresRebuild(); }
void TWYVTableManager::SetRequiresRebuild(int32_t Index, bool Value) {
  FTable->Indexes()->GetIndex(Index)->SetRequiresRebuild(Value);
}
// A closed table answers 0, as GetPhysicalRowCount does from the same number.
int32_t TWYVTableManager::LastRowNumber() { return FRowsetManager ? FRowsetManager->LastNumber() : 0; }

}  // namespace wyv
