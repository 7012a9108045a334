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
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

namespace wyv {

namespace {

constexpr char16_t kDefaultSchema[] = u"Default";
// Releases a lock that a step took, on every way out.
class TStepLock {
 public:
  TStepLock(TWYVSchemaObjectManager& Manager, TWYVLockType LockType)
      : FManager(Manager), FLockType(LockType), FTaken(Manager.LockObject(LockType)) {}
  ~TStepLock() {
    if (FTaken) {
      try {
        FManager.UnlockObject(FLockType);
      } catch (...) {
        // The step's own failure is the one reported.
      }
    }
  }
  TStepLock(const TStepLock&) = delete;
  TStepLock& operator=(const TStepLock&) = delete;
  bool Taken() const noexcept { return FTaken; }

 private:
  TWYVSchemaObjectManager& FManager;
  TWYVLockType FLockType;
  bool FTaken;
};

// The transaction lock counts its nesting: every LockObject is matched by
// an UnlockObject, whether or not it took the range.
class TTransactionLock {
 public:
  explicit TTransactionLock(TWYVSchemaObjectManager& Manager) : FManager(Manager) {
    FManager.LockObject(ltTransaction);
  }
  ~TTransactionLock() {
    try {
      FManager.UnlockObject(ltTransaction);
    } catch (...) {
      // The step's own failure is the one reported.
    }
  }
  TTransactionLock(const TTransactionLock&) = delete;
  TTransactionLock& operator=(const TTransactionLock&) = delete;

 private:
  TWYVSchemaObjectManager& FManager;
};

TWYVFileManager* SchemaFileManagerOf(TWYVLocalDatabaseServices* Database, TWYVBaseTable* Table) {
  if (Database == nullptr || Table == nullptr) return nullptr;
  TWYVConfigObject* schema = Table->Schema();
  return Database->GetSchemaFileManager(schema != nullptr ? schema->GetName() : std::u16string());
}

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
  if (OwnerDatabaseManager != nullptr)
    if (TWYVLocalSessionServices* session = SessionManager()) FRowExpressions = session->SessionRowExpressionEvaluator();
}

TWYVTableManager::~TWYVTableManager() {
  try {
    if (FRowsetManager) {
      CloseFiles();
      FreeWorkingState();
      FreeNavigators();
      FreeKeyValues();
      FreeRowLocks();
      FreeFileManagers();
    }
    if (FTable->TemporaryForSession()) Drop();
  } catch (...) {
    // A destructor reports nothing.
  }
}

TWYVFileManager& TWYVTableManager::FileManager() {
  if (FFileManager == nullptr)
    throw EWYVGeneralException(u"The table's schema has no file manager");
  return *FFileManager;
}

// --- Which files ---------------------------------------------------------------------------

bool TWYVTableManager::HasBlobFile() { return FTable->Columns() != nullptr && FTable->Columns()->HasBlobColumns(); }

bool TWYVTableManager::HasPublishedFile() { return FTable->IsPublished(); }

template <typename F>
void TWYVTableManager::ForEachFile(F&& Step) {
  if (FRowsetManager) Step(static_cast<TWYVTableFileManager&>(*FRowsetManager));
  if (FIndexManager) Step(static_cast<TWYVTableFileManager&>(*FIndexManager));
  if (FBlobManager && HasBlobFile()) Step(static_cast<TWYVTableFileManager&>(*FBlobManager));
  if (FPublishedUpdatesManager && HasPublishedFile())
    Step(static_cast<TWYVTableFileManager&>(*FPublishedUpdatesManager));
}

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

int64_t TWYVTableManager::GetUpdateCounter() {
  if (!FRowsetManager) return 0;
  int64_t sum = int64_t(FRowsetManager->UpdateCounter()) + FIndexManager->UpdateCounter();
  if (HasBlobFile()) sum += FBlobManager->UpdateCounter();
  return sum;
}

// --- Open and close ------------------------------------------------------------------------------

bool TWYVTableManager::GetKeepOpen() {
  TWYVLocalSessionServices* session = SessionManager();
  return session != nullptr && session->SessionKeepTablesOpen() && !FTable->Temporary() &&
         !FTable->TemporaryForSession() && !ExclusiveLocked();
}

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
    TStepLock read(*this, ltRead);
    OpenFiles();
  } else {
    // Another session may be creating them: wait for its transaction lock
    // and look again.
    TTransactionLock transaction(*this);
    if (GetExists()) {
      OpenFiles();
    } else {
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
  if (FTable->ObjectState().Contains(osInTransaction)) return;
  TStepLock read(*this, ltRead);
  ReopenFiles();
}

void TWYVTableManager::OpenReferencedObjects() {
  if (FTable->InMaintenance() || FTable->ObjectState().Contains(osInBatchUpdate) || !FTable->HasConstraintTables())
    return;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  TWYVTableManagers* registry = database != nullptr ? database->GetTableManagers() : nullptr;
  if (registry == nullptr) return;
  TWYVLocalSessionServices* session = SessionManager();
  if (session != nullptr) {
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
        if (manager->Opening() || (manager->UseCount() > 0 && other->LockState().Contains(lsExclusiveLocked))) {
          manager->Open(true);
        } else {
          const bool locked = manager->LockObject(ltExclusive);
          try {
            manager->Open(true);
          } catch (...) {
            if (locked) manager->UnlockObject(ltExclusive);
            throw;
          }
        }
      } else if (manager->Opening()) {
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

void TWYVTableManager::FinalizeObject() {
  ResetTriggers();
  ResetConstraints();
  ResetGeneratedColumns();
  ResetDefaultColumns();
}

void TWYVTableManager::InitializeConstraints() {
  if (FTable->InMaintenance() || FTable->ObjectState().Contains(osInBatchUpdate)) return;
  FTable->SetupConstraintTables();
}

void TWYVTableManager::ResetConstraints() {}

void TWYVTableManager::CloseObject() {
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  if (FFileTable.InInformationSchema()) FTable->SetTableLoaded(false);
  FTable->Decompile();
  try {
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

void TWYVTableManager::BuildIndexDefs() {
  FIndexDefs.clear();
  TWYVIndexes* indexes = FTable->Indexes();
  for (int32_t i = 0; indexes != nullptr && i < indexes->Count(); ++i)
    FIndexDefs.push_back(MakeIndexDef(*indexes->GetIndex(i)));
}

void TWYVTableManager::CreateFileManagers() {
  BuildIndexDefs();
  FRowsetManager = std::make_unique<TWYVRowsetManager>(this);
  FRowsetManager->SetValuesOwner(this);
  FIndexManager = std::make_unique<TWYVIndexManager>(this, this);
  FBlobManager = std::make_unique<TWYVBlobManager>(this);
  FPublishedUpdatesManager = std::make_unique<TWYVPublishedUpdatesManager>(this);
}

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

void TWYVTableManager::CreateNavigators() {
  FRowsetNavigator = std::make_unique<TWYVRowsetNavigator>(*FRowsetManager);
  FIndexNavigators.clear();
  for (int32_t i = 0; i < IndexCount(); ++i)
    FIndexNavigators.push_back(std::make_unique<TWYVIndexNavigator>(*FIndexManager, i));
}

void TWYVTableManager::FreeNavigators() {
  FSpareParts.clear();
  FSpareIndexNavigators.clear();
  FSpareRowsetNavigators.clear();
  FIndexNavigators.clear();
  FRowsetNavigator.reset();
}

void TWYVTableManager::KeepSpareNavigator(std::unique_ptr<TWYVIndexNavigator> Navigator) noexcept {
  if (Navigator == nullptr || FIndexManager == nullptr || &Navigator->IndexManager() != FIndexManager.get() ||
      FSpareIndexNavigators.size() >= MaxSpareNavigators)
    return;
  FSpareIndexNavigators.push_back(std::move(Navigator));
}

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
  for (auto it = Spares.rbegin(); it != Spares.rend(); ++it) {
    const T& spare = **it;
    if (typeid(spare) != Kind || !Fits(spare)) continue;
    std::unique_ptr<T> taken = std::move(*it);
    Spares.erase(std::next(it).base());
    return taken;
  }
  return nullptr;
}
}  // namespace

std::unique_ptr<TWYVIndexNavigator> TWYVTableManager::TakeSpareIndexNavigator(int32_t IndexNumber,
                                                                              const std::type_info& Kind) noexcept {
  return TakeNewestSpare(FSpareIndexNavigators, Kind,
                         [&](const TWYVIndexNavigator& Spare) { return Spare.IndexNumber() == IndexNumber; });
}

void TWYVTableManager::KeepSparePart(std::unique_ptr<TWYVTableSparePart> Part) noexcept {
  if (Part == nullptr || FRowsetManager == nullptr) return;
  // The oldest part makes room: a part kept for a user that is gone (a
  // freed query's lists) must not keep every later one out.
  if (FSpareParts.size() >= MaxSpareNavigators) FSpareParts.erase(FSpareParts.begin());
  FSpareParts.push_back(std::move(Part));
}

std::unique_ptr<TWYVTableSparePart> TWYVTableManager::TakeSparePart(const std::type_info& Kind,
                                                                   uint64_t Owner) noexcept {
  return TakeNewestSpare(FSpareParts, Kind, [&](const TWYVTableSparePart& Spare) { return Spare.Owner == Owner; });
}

std::unique_ptr<TWYVRowsetNavigator> TWYVTableManager::TakeSpareRowsetNavigator(const std::type_info& Kind) noexcept {
  return TakeNewestSpare(FSpareRowsetNavigators, Kind, [](const TWYVRowsetNavigator&) { return true; });
}

namespace {
std::unique_ptr<TWYVIndexKeyValues> NewKeyValues(const TWYVIndexKeyDef& Def) {
  if (Def.IsTextIndex()) return std::make_unique<TWYVContainedIndexKeyValues>(Def);
  auto values = std::make_unique<TWYVIndexKeyValues>(Def);
  values->SetCapacity(Def.ColumnCount());
  return values;
}
}  // namespace

void TWYVTableManager::CreateKeyValues() {
  FKeyValues.clear();
  for (int32_t i = 0; i < IndexCount(); ++i) FKeyValues.push_back(NewKeyValues(IndexDef(i)));
}

void TWYVTableManager::FreeKeyValues() { FKeyValues.clear(); }

void TWYVTableManager::CreateRowLocks() {
  FRowLocks = std::make_unique<TWYVRowLocks>();
  FTransactionRowLocks = std::make_unique<TWYVRowLocks>();
  FConstraintRowLocks = std::make_unique<TWYVRowLocks>();
}

void TWYVTableManager::FreeRowLocks() {
  ForgetRowRanges();
  FRegionRowLocks = 0;
  FConstraintRowLocks.reset();
  FTransactionRowLocks.reset();
  FRowLocks.reset();
}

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
  FWorkRowValues = std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, columns);
}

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

// --- Files -------------------------------------------------------------------------------------------

void TWYVTableManager::CreateFiles() {
  ForEachFile([](TWYVTableFileManager& m) { m.CreateAndOpen(); });
}

void TWYVTableManager::OpenFiles() {
  ForEachFile([](TWYVTableFileManager& m) { m.Open(); });
}

void TWYVTableManager::ReopenFiles() {
  ForEachFile([](TWYVTableFileManager& m) { m.Reopen(); });
}

void TWYVTableManager::CloseFiles() {
  // The journal's pending files must be replayed while they exist, and
  // what the cache held back (wbWhenFull) is written as one write, not file
  // by file in Close.
  ReplayPendingJournal();
  bool heldBack = false;
  ForEachFile([&](TWYVTableFileManager& m) {
    heldBack = heldBack || (m.FileStream() != nullptr && m.WriteBehavior() == wbWhenFull &&
                            (m.WritePending() || m.WritingHeld()));
  });
  if (heldBack) WriteFiles(false);
  for (TWYVTableFileManager* m : {static_cast<TWYVTableFileManager*>(FRowsetManager.get()),
                                  static_cast<TWYVTableFileManager*>(FIndexManager.get()),
                                  static_cast<TWYVTableFileManager*>(FBlobManager.get()),
                                  static_cast<TWYVTableFileManager*>(FPublishedUpdatesManager.get())})
    if (m != nullptr && m->FileStream() != nullptr) m->Close();
  // Closing the rows file let go of every region lock it held.
  ForgetRowRanges();
  FRegionRowLocks = 0;
}

void TWYVTableManager::InitializeFileHeaders() {
  ForEachFile([](TWYVTableFileManager& m) { m.InitializeHeader(); });
}

void TWYVTableManager::AssignFileHeaders(TWYVTableManager& OtherManager) {
  if (FRowsetManager && OtherManager.FRowsetManager) FRowsetManager->AssignHeader(*OtherManager.FRowsetManager);
  if (FIndexManager && OtherManager.FIndexManager) FIndexManager->AssignHeader(*OtherManager.FIndexManager);
  if (HasBlobFile() && FBlobManager && OtherManager.FBlobManager) FBlobManager->AssignHeader(*OtherManager.FBlobManager);
  if (HasPublishedFile() && FPublishedUpdatesManager && OtherManager.FPublishedUpdatesManager)
    FPublishedUpdatesManager->AssignHeader(*OtherManager.FPublishedUpdatesManager);
}

void TWYVTableManager::MarkFilesModified() {
  ForEachFile([](TWYVTableFileManager& m) { m.SetModified(true); });
}

void TWYVTableManager::ReloadFiles() {
  ForEachFile([](TWYVTableFileManager& m) {
    m.ReleaseBuffers(false);
    m.ReadHeader(true);
  });
}

void TWYVTableManager::WriteFiles(bool Flush) {
  // A key run's held pages go back first: a write saves only pages not in
  // use. The run goes on and fetches them again at its next key.
  if (FKeyRun)
    for (auto& navigator : FIndexNavigators)
      if (navigator) navigator->PutBackAppendPage();
  std::vector<TWYVTableFileManager*> files;
  CollectWriteFiles(files);
  WriteFilesJournalled(Journal(), files, Flush);
}

void TWYVTableManager::Rename(std::u16string_view NewName, bool RenameRows, bool RenameIndex, bool RenameBlob,
                              bool RenamePublished) {
  WithTemporaryFileManagers([&] {
    if (RenameRows) FRowsetManager->Rename(NewName);
    if (RenameIndex) FIndexManager->Rename(NewName);
    if (RenameBlob) FBlobManager->Rename(NewName);
    if (RenamePublished) FPublishedUpdatesManager->Rename(NewName);
  });
}

void TWYVTableManager::DropBackupCopy(bool DropRows, bool DropIndex, bool DropBlob, bool DropPublished) {
  try {
    WithTemporaryFileManagers([&] {
      auto drop = [](bool Wanted, TWYVTableFileManager& m) {
        if (!Wanted) return;
        try {
          m.DropBackupCopy();
        } catch (...) {
          // Dropping goes on with the other files.
        }
      };
      drop(DropRows, *FRowsetManager);
      drop(DropIndex, *FIndexManager);
      drop(DropBlob, *FBlobManager);
      drop(DropPublished, *FPublishedUpdatesManager);
    });
  } catch (...) {
    // Dropping reports nothing.
  }
}

void TWYVTableManager::Drop() {
  try {
    WithTemporaryFileManagers([&] {
      // Every kind of file, so that none stays behind from an earlier form
      // of the table.
      for (TWYVTableFileManager* m : {static_cast<TWYVTableFileManager*>(FRowsetManager.get()),
                                      static_cast<TWYVTableFileManager*>(FIndexManager.get()),
                                      static_cast<TWYVTableFileManager*>(FBlobManager.get()),
                                      static_cast<TWYVTableFileManager*>(FPublishedUpdatesManager.get())}) {
        try {
          m->Drop();
        } catch (...) {
          // Dropping goes on with the other files.
        }
      }
    });
  } catch (...) {
    // Dropping reports nothing.
  }
}

void TWYVTableManager::CreateBackupCopy(bool UseRename, bool CopyRows, bool CopyIndex, bool CopyBlob,
                                        bool CopyPublished) {
  auto body = [&] {
    if (CopyRows) FRowsetManager->CreateBackupCopy(UseRename);
    if (CopyIndex) FIndexManager->CreateBackupCopy(UseRename);
    if (CopyBlob) FBlobManager->CreateBackupCopy(UseRename);
    if (CopyPublished) FPublishedUpdatesManager->CreateBackupCopy(UseRename);
  };
  if (UseRename)
    WithTemporaryFileManagers(body);
  else
    body();
}

void TWYVTableManager::RestoreBackupCopy(bool UseRename, bool CopyRows, bool CopyIndex, bool CopyBlob,
                                         bool CopyPublished) {
  auto body = [&] {
    if (CopyRows) FRowsetManager->RestoreBackupCopy(UseRename);
    if (CopyIndex) FIndexManager->RestoreBackupCopy(UseRename);
    if (CopyBlob) FBlobManager->RestoreBackupCopy(UseRename);
    if (CopyPublished) FPublishedUpdatesManager->RestoreBackupCopy(UseRename);
  };
  if (UseRename)
    WithTemporaryFileManagers(body);
  else
    body();
}

bool TWYVTableManager::Empty(bool IgnoreConstraints) {
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  // The locks and the change check come first: the emptied headers carry
  // the counters of the latest write, so the header written below moves
  // past what every other session has seen.
  TTransactionLock transaction(*this);
  LocalCheckForChanges();
  if (!IgnoreConstraints && !CheckEmptyConstraints()) return false;
  TStepLock write(*this, ltWrite);
  ForEachFile([](TWYVTableFileManager& m) { m.Empty(); });
  if (!ExclusiveLocked()) {
    TWYVLocalSessionServices* session = SessionManager();
    WriteFiles(session == nullptr || session->SessionFlushWrites());
  }
  return true;
}

TWYVTableManager* TWYVTableManager::ConstraintTableManager(TWYVBaseTable& OtherTable) {
  TWYVLocalDatabaseServices* database = DatabaseManager();
  TWYVTableManagers* registry = database != nullptr ? database->GetTableManagers() : nullptr;
  TWYVSchemaObjectManager* manager = registry != nullptr ? registry->Get(&OtherTable) : nullptr;
  auto* table = dynamic_cast<TWYVTableManager*>(manager);
  if (table == nullptr || !table->Opened()) RaiseNotOpenError(OtherTable);
  return table;
}

bool TWYVTableManager::CheckEmptyConstraints() {
  StatusMessage(SCheckingConstraints, false);
  if (!FTable->ConstraintTablesSet()) FTable->SetupConstraintTables();
  TWYVReferencedTables* tables = FTable->ConstraintTables();
  for (int32_t t = 0; t < tables->Count(); ++t) {
    TWYVBaseTable* other = tables->GetTable(t);
    if (other == FTable) continue;  // its rows go with the empty
    TWYVConstraints* constraints = other->Constraints();
    std::vector<TWYVConstraint*> keys;
    for (int32_t c = 0; c < constraints->Count(); ++c) {
      TWYVConstraint* key = constraints->GetConstraint(c);
      if (key->ConstraintType() == WYV_CONSTRAINT_FOREIGN_KEY && key->GetTargetTable() == FTable) keys.push_back(key);
    }
    if (keys.empty()) continue;
    TWYVTableManager* manager = ConstraintTableManager(*other);
    manager->CheckForChanges(false);
    struct TReadRelease {
      TWYVTableManager* M;
      ~TReadRelease() {
        try {
          M->UnlockObject(ltRead);
        } catch (...) {
        }
      }
    } release{manager};
    const int32_t last = manager->FRowsetManager->LastNumber();
    for (int32_t n = 1; n <= last; ++n) {
      TWYVRowsetRow* row = manager->FetchRow(n, 1);
      TWYVConstraint* violated = nullptr;
      std::u16string keyText;
      if (row->Status() != rsDeleted) {
        for (TWYVConstraint* key : keys) {
          TWYVConstraintColumns* columns = key->ConstraintColumns();
          bool anyNull = false;
          std::u16string text;
          for (int32_t i = 0; i < columns->Count(); ++i) {
            TWYVColumn* column = columns->GetConstraintColumn(i)->GetColumn();
            TWYVRowValue* value = manager->FWorkRowValues->RowValue(column->Position());
            if (value->Null()) {
              anyNull = true;
              break;
            }
            if (i > 0) text += u"|";
            text += value->AsString();
          }
          if (!anyNull) {
            violated = key;
            keyText = text;
            break;
          }
        }
      }
      manager->FWorkRowValues->SetRow(nullptr);
      manager->FRowsetManager->PutRow(row);
      if (violated != nullptr)
        manager->RaiseConstraintViolation(
            *violated, FormatPlaceholders(SForeignKeysExist, {keyText, FTable->GetTypeName(), FTable->GetName()}));
      if (last > 0 && !SetProgress(int32_t(int64_t(n) * 100 / last))) return false;
    }
  }
  return true;
}

bool TWYVTableManager::Backup(TWYVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                              int32_t BackupCompression, bool IncludeUpdates) {
  if (!FRowsetManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false)) return false;
  if (!FIndexManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false)) return false;
  if (HasBlobFile() &&
      !FBlobManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false))
    return false;
  if (HasPublishedFile() && !FPublishedUpdatesManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize,
                                                              BackupCompression, !IncludeUpdates))
    return false;
  return true;
}

bool TWYVTableManager::Restore(TWYVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                               int32_t BackupCompression) {
  // Each restored file's header is read again: the one in memory belongs
  // to the file that was replaced.
  auto restore = [&](TWYVTableFileManager& m) {
    if (!m.Restore(SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression)) return false;
    TWYVFileStream* stream = m.FileStream();
    if (stream != nullptr && stream->Size() > 0) m.ReadHeader(true);
    return true;
  };
  if (!restore(*FRowsetManager)) return false;
  if (!restore(*FIndexManager)) return false;
  if (HasBlobFile()) {
    if (!restore(*FBlobManager)) return false;
  } else {
    FBlobManager->Drop();
  }
  if (HasPublishedFile()) {
    if (!restore(*FPublishedUpdatesManager)) return false;
    TWYVFileStream* stream = FPublishedUpdatesManager->FileStream();
    if (stream != nullptr && stream->Size() == 0) {
      // Backed up without its updates: a fresh header with no blocks (the
      // update counter goes on from the replaced file's).
      FPublishedUpdatesManager->InitializeHeader();
      FPublishedUpdatesManager->SetModified(true);
      FPublishedUpdatesManager->WriteHeader(true);
    }
  } else {
    FPublishedUpdatesManager->Drop();
  }
  return true;
}

// --- Indexes ----------------------------------------------------------------------------------------

void TWYVTableManager::CreateIndexBackupCopy() { FIndexManager->CreateBackupCopy(false); }

void TWYVTableManager::RestoreIndexBackupCopy() {
  FIndexManager->RestoreBackupCopy(false);
  FIndexManager->ReadHeader(true);
}

void TWYVTableManager::DropIndexBackupCopy() {
  if (FIndexManager) FIndexManager->DropBackupCopy();
  else DropBackupCopy(/*DropRows=*/false, /*DropIndex=*/true, /*DropBlob=*/false, /*DropPublished=*/false);
}

bool TWYVTableManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  TWYVIndexes* indexes = FTable->Indexes();
  if (IndexNumber < 0 || IndexNumber > IndexCount() || IndexNumber >= indexes->Count())
    throw EWYVGeneralException(u"The index number to create is outside the table's indexes");
  CreateIndexBackupCopy();
  bool added = false;
  auto removeState = [&] {
    if (!added) {
      if (IndexNumber < IndexCount() && int32_t(FIndexDefs.size()) > int32_t(FKeyValues.size()))
        FIndexDefs.erase(FIndexDefs.begin() + IndexNumber);
      return;
    }
    FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
    FKeyValues.erase(FKeyValues.begin() + IndexNumber);
    FIndexDefs.erase(FIndexDefs.begin() + IndexNumber);
    for (int32_t i = IndexNumber; i < IndexCount(); ++i)
      FIndexNavigators[size_t(i)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, i);
  };
  bool built = false;
  try {
    FIndexDefs.insert(FIndexDefs.begin() + IndexNumber, MakeIndexDef(*indexes->GetIndex(IndexNumber)));
    FIndexManager->CreateIndex(IndexNumber);
    FKeyValues.insert(FKeyValues.begin() + IndexNumber, NewKeyValues(IndexDef(IndexNumber)));
    FIndexNavigators.insert(FIndexNavigators.begin() + IndexNumber, nullptr);
    added = true;
    for (int32_t i = IndexNumber; i < IndexCount(); ++i)
      FIndexNavigators[size_t(i)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, i);
    built = CreateEmpty || BuildIndex(IndexNumber, /*CheckProgress=*/true, /*Repair=*/false);
  } catch (...) {
    removeState();
    RestoreIndexBackupCopy();
    throw;
  }
  if (built) {
    MarkFilesModified();
  } else {
    removeState();
    RestoreIndexBackupCopy();
  }
  return built;
}

void TWYVTableManager::BeginAlterIndex(int32_t IndexNumber) {
  CreateIndexBackupCopy();
  try {
    FIndexManager->AlterIndex(IndexNumber);
    FKeyValues.at(size_t(IndexNumber)).reset();
    FIndexNavigators.at(size_t(IndexNumber)).reset();
    MarkFilesModified();
  } catch (...) {
    RestoreIndexBackupCopy();
    throw;
  }
}

bool TWYVTableManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  bool built = false;
  try {
    FIndexDefs.at(size_t(IndexNumber)) = MakeIndexDef(*FTable->Indexes()->GetIndex(IndexNumber));
    FKeyValues.at(size_t(IndexNumber)) = NewKeyValues(IndexDef(IndexNumber));
    FIndexNavigators.at(size_t(IndexNumber)) = std::make_unique<TWYVIndexNavigator>(*FIndexManager, IndexNumber);
    built = BuildIndex(IndexNumber, false, RemoveDuplicateRows);
  } catch (...) {
    RestoreIndexBackupCopy();
    throw;
  }
  if (built)
    MarkFilesModified();
  else
    RestoreIndexBackupCopy();
  return built;
}

void TWYVTableManager::CancelAlterIndex() { RestoreIndexBackupCopy(); }

bool TWYVTableManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  if (CreateBackup) CreateIndexBackupCopy();
  bool dropped = false;
  try {
    dropped = FIndexManager->DropIndex(IndexNumber);
    if (dropped) {
      FKeyValues.erase(FKeyValues.begin() + IndexNumber);
      FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
      FIndexDefs.erase(FIndexDefs.begin() + IndexNumber);
      // Later navigators take their new numbers.
      for (int32_t i = IndexNumber; i < IndexCount(); ++i)
        FIndexNavigators[size_t(i)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, i);
      MarkFilesModified();
    }
  } catch (...) {
    if (CreateBackup) RestoreIndexBackupCopy();
    throw;
  }
  if (!dropped && CreateBackup) RestoreIndexBackupCopy();
  return dropped;
}

int32_t TWYVTableManager::CalculateIndexSpace(int32_t IndexNumber) { return FIndexManager->CalculateSpace(IndexNumber); }
int32_t TWYVTableManager::CalculateIndexSlackSpace(int32_t IndexNumber) {
  return FIndexManager->CalculateSlackSpace(IndexNumber);
}
int32_t TWYVTableManager::CalculateIndexInternalPages(int32_t IndexNumber) {
  return FIndexManager->CalculateInternalPages(IndexNumber);
}
void TWYVTableManager::DumpIndex(int32_t IndexNumber, bool RowIDs, std::u16string& Result) {
  FIndexManager->DumpIndex(IndexNumber, RowIDs, Result);
}

void TWYVTableManager::FillKeyValues(TWYVRowValues& RowValues, int32_t IndexNumber, bool WithRowID) {
  TWYVIndexKeyValues& key = *FKeyValues.at(size_t(IndexNumber));
  TWYVIndex* index = FTable->Indexes()->GetIndex(IndexNumber);
  TWYVIndexColumns* columns = index->IndexColumns();
  if (IndexDef(IndexNumber).IsTextIndex()) {
    // Its own value: the text of the first column (one word of it is a key).
    key.Clear();
    TWYVValue& text = KeyColumnValue(RowValues, *columns->GetIndexColumn(0)->GetSourceColumn(),
                                     ChangeKey(IndexNumber, 0), 0);
    if (!text.Null()) key.Items(0)->AsString(text.AsString());
    return;
  }
  const int32_t count = columns->Count();
  if (key.Count() == count) {
    // The key of the index's previous row: its entries point at this row's
    // values in place (a key is filled for every row a change touches).
    for (int32_t i = 0; i < count; ++i)
      key.ReplaceUnowned(i, &KeyColumnValue(RowValues, *columns->GetIndexColumn(i)->GetSourceColumn(), key, i));
  } else {
    key.DeleteAll();
    for (int32_t i = 0; i < count; ++i)
      key.Add(&KeyColumnValue(RowValues, *columns->GetIndexColumn(i)->GetSourceColumn(), key, i));
  }
  const int32_t type = index->IndexType();
  const bool rowID = WithRowID && (type == WYV_INDEX_PLAIN || type == WYV_INDEX_FOREIGN_KEY || type == WYV_INDEX_UNIQUE);
  key.SetRowID(rowID ? RowValues.RowValue(0)->AsInteger() : 0);
}

void TWYVTableManager::InsertRowKey(int32_t IndexNumber, TWYVRowsetRowValues& Values, int32_t RowNumber) {
  TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexNumber));
  if (!IndexDef(IndexNumber).IsTextIndex()) {
    FillKeyValues(Values, IndexNumber, true);
    navigator.Insert(*FKeyValues[size_t(IndexNumber)], RowNumber);
    return;
  }
  std::unique_ptr<TWYVWordList> words = RowTextWords(IndexNumber, Values, ChangeKey(IndexNumber, 0));
  TWYVIndexKeyValues& key = *FKeyValues[size_t(IndexNumber)];
  const int32_t rowID = Values.RowValue(0)->AsInteger();
  for (int32_t w = 0; words && w < words->NumWords(); ++w) {
    key.Clear();
    key.Items(0)->AsString(words->Words(w).Value());
    key.SetRowID(rowID);
    navigator.Insert(key, RowNumber);
  }
}

bool TWYVTableManager::BuildIndex(int32_t IndexNumber, bool CheckProgress, bool Repair) {
  const int32_t last = FRowsetManager->LastNumber();
  SetProgress(0);
  for (int32_t n = 1; n <= last; ++n) {
    TWYVRowsetRow* row = FetchRow(n, 1);
    try {
      if (row->Status() != rsDeleted) {
        try {
          InsertRowKey(IndexNumber, *FWorkRowValues, n);
        } catch (const EWYVException& e) {
          // Only a corrupt row under repair is given up; any other failure
          // ends the build, which would otherwise leave rows out of the index.
          if (!Repair || e.ErrorCode() != WYV_ERR_CORRUPT) throw;
          row->SetStatus(rsDeleted);
          row->IncUpdateCounter();
          FRowsetManager->SetNextFreeRow(*row);
          FRowsetManager->DecRowCount();
          FIndexBuildDeletedRows = true;
        }
      }
    } catch (...) {
      FWorkRowValues->SetRow(nullptr);
      FRowsetManager->PutRow(row);
      throw;
    }
    FWorkRowValues->SetRow(nullptr);
    FRowsetManager->PutRow(row);
    const bool goOn = SetProgress(int32_t(int64_t(n) * 100 / last));
    if (CheckProgress && !goOn) return false;
  }
  return true;
}

// --- Streams ------------------------------------------------------------------------------------------

void TWYVTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream,
                                      bool Decompress) {
  if (!HasBlobFile()) return;
  try {
    if (Decompress) {
      FBlobCompressStream->SetSize(0);
      FBlobManager->ReadStream(RowVersion, BlockNumber, *FBlobCompressStream);
      Stream.SetSize(0);
      if (FBlobCompressStream->Size() > 0) {
        FBlobCompressStream->Position(0);
        FCompression.Decompress(*FBlobCompressStream, Stream);
        Stream.Position(0);
      }
    } else {
      FBlobManager->ReadStream(RowVersion, BlockNumber, Stream);
    }
  } catch (...) {
    FBlobCompressStream->SetSize(0);
    UnlockObject(ltRead);
    throw;
  }
  FBlobCompressStream->SetSize(0);
  UnlockObject(ltRead);
}

void TWYVTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& CompressedSize,
                                       int32_t BlobCompression, TWYVMemoryStream& BlobStream) {
  if (!HasBlobFile()) return;
  if (BlobStream.Size() > 0 && BlobCompression > 0) {
    try {
      FBlobCompressStream->SetSize(0);
      FCompression.SetCompressionLevel(BlobCompression);
      BlobStream.Position(0);
      FCompression.Compress(BlobStream, *FBlobCompressStream);
      FBlobCompressStream->Position(0);
      FBlobManager->WriteStream(RowVersion, BlockNumber, *FBlobCompressStream);
      CompressedSize = FBlobCompressStream->Size();
    } catch (...) {
      FBlobCompressStream->SetSize(0);
      throw;
    }
    FBlobCompressStream->SetSize(0);
    return;
  }
  if (BlobStream.Size() > 0 || BlockNumber != 0) FBlobManager->WriteStream(RowVersion, BlockNumber, BlobStream);
  CompressedSize = BlobStream.Size();
}

void TWYVTableManager::EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowsetRowValues& Values,
                                              TWYVValue& ResultValue) {
  if (Tokens == nullptr || Tokens->Parent() == nullptr) return;
  EvaluateComputed(*Tokens->Parent(), Values, ResultValue);
}

void TWYVTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TWYVMemoryStream& Stream, bool Decompress) {
  if (!HasPublishedFile()) return;
  if (Decompress) {
    try {
      FPublishedUpdatesCompressStream->SetSize(0);
      FPublishedUpdatesManager->ReadStream(BlockNumber, *FPublishedUpdatesCompressStream);
      Stream.SetSize(0);
      if (FPublishedUpdatesCompressStream->Size() > 0) {
        FPublishedUpdatesCompressStream->Position(0);
        FCompression.Decompress(*FPublishedUpdatesCompressStream, Stream);
        Stream.Position(0);
      }
    } catch (...) {
      FPublishedUpdatesCompressStream->SetSize(0);
      throw;
    }
    FPublishedUpdatesCompressStream->SetSize(0);
  } else {
    FPublishedUpdatesManager->ReadStream(BlockNumber, Stream);
  }
}

void TWYVTableManager::WritePublishedUpdatesStream(TWYVMemoryStream& Stream, int32_t PublishedUpdatesCompression) {
  if (!HasPublishedFile()) return;
  if (Stream.Size() > 0 && PublishedUpdatesCompression > 0) {
    try {
      FPublishedUpdatesCompressStream->SetSize(0);
      FCompression.SetCompressionLevel(PublishedUpdatesCompression);
      Stream.Position(0);
      FCompression.Compress(Stream, *FPublishedUpdatesCompressStream);
      FPublishedUpdatesCompressStream->Position(0);
      FPublishedUpdatesManager->WriteStream(*FPublishedUpdatesCompressStream);
    } catch (...) {
      FPublishedUpdatesCompressStream->SetSize(0);
      throw;
    }
    FPublishedUpdatesCompressStream->SetSize(0);
    return;
  }
  FPublishedUpdatesManager->WriteStream(Stream);
}

// --- Rows ---------------------------------------------------------------------------------------------------

std::unique_ptr<TWYVMemoryStream> TWYVTableManager::CreateNewRow() {
  auto row = std::make_unique<TWYVMemoryStream>(CharacterSet());
  row->SetSize(FRowsetManager->BufferStreamSize());
  std::fill(row->Memory(), row->Memory() + row->Size(), uint8_t(0));
  return row;
}

TWYVMemoryStream* TWYVTableManager::GetRow(int32_t RowNumber, bool ReadAhead) {
  TWYVRowsetRow* row = ReadAhead ? FRowsetManager->GetRow(RowNumber, true, 1, FRowsetManager->MaxReadAheadBuffers())
                                 : FRowsetManager->GetRow(RowNumber, false, 0, 0);
  FRowsInUse.emplace_back(&row->BufferStream(), row);
  return &row->BufferStream();
}

void TWYVTableManager::PutRow(TWYVMemoryStream* Row) {
  if (Row == nullptr) return;
  for (auto it = FRowsInUse.begin(); it != FRowsInUse.end(); ++it) {
    if (it->first != Row) continue;
    TWYVRowsetRow* row = it->second;
    FRowsInUse.erase(it);
    FRowsetManager->PutRow(row);
    return;
  }
  throw EWYVGeneralException(u"The row to put back was not got from the table");
}

std::unique_ptr<TWYVRowValues> TWYVTableManager::CreateRowValues() {
  return std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, *FTable->Columns());
}

TWYVRowsetRow* TWYVTableManager::FetchRow(int32_t RowNumber, int32_t Direction) {
  TWYVRowsetRow* row = Direction != 0
                           ? FRowsetManager->GetRow(RowNumber, true, Direction, FRowsetManager->MaxReadAheadBuffers())
                           : FRowsetManager->GetRow(RowNumber, false, 0, 0);
  FWorkRowValues->SetRow(row);
  return row;
}

void TWYVTableManager::GotoRowNumber(int32_t RowNumber) {
  bool changes = false;
  FRowsetNavigator->GotoNumber(RowNumber, 0, changes);
}

bool TWYVTableManager::ReadRowByNumber(int32_t RowNumber, TWYVRowsetRow& Row) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->LastNumber()) return false;
  TWYVRowsetRow* row = FRowsetManager->GetRow(RowNumber, false, 0, 0);
  Row.Assign(*row);
  FRowsetManager->PutRow(row);
  return true;
}

void TWYVTableManager::CopyIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  const int32_t number = FIndexNavigators.at(size_t(IndexNumber))->GetRowNumber();
  if (!ReadRowByNumber(number, Row)) RaiseRowDeletedError();
}

bool TWYVTableManager::ReadFirstIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  bool changes = false;
  if (!FIndexNavigators.at(size_t(IndexNumber))->First(changes)) return false;
  CopyIndexRow(IndexNumber, Row);
  return true;
}

bool TWYVTableManager::ReadNextIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) {
  bool changes = false;
  if (!FIndexNavigators.at(size_t(IndexNumber))->Next(changes)) return false;
  CopyIndexRow(IndexNumber, Row);
  return true;
}

void TWYVTableManager::ReadCurrentIndexRow(int32_t IndexNumber, TWYVRowsetRow& Row) { CopyIndexRow(IndexNumber, Row); }

bool TWYVTableManager::FindIndexRow(TWYVRowsetRow& Row, TWYVRowValues& RowValues, bool CopyRow, int32_t IndexNumber) {
  FillKeyValues(RowValues, IndexNumber, false);
  bool changes = false;
  TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexNumber));
  const bool found = navigator.Search(*FKeyValues[size_t(IndexNumber)], 0, false, changes) == 0;
  if (found && CopyRow) CopyIndexRow(IndexNumber, Row);
  return found;
}

// --- Change checks ----------------------------------------------------------------------------------------

bool TWYVTableManager::LocalCheckForChanges() {
  ForgetCheckedRow();
  bool changed = false;
  if (FRowsetManager && FRowsetManager->FileStream() != nullptr) changed = FRowsetManager->CheckForChanges() || changed;
  if (FIndexManager && FIndexManager->FileStream() != nullptr) changed = FIndexManager->CheckForChanges() || changed;
  if (HasBlobFile() && FBlobManager && FBlobManager->FileStream() != nullptr)
    changed = FBlobManager->CheckForChanges() || changed;
  return changed;
}

bool TWYVTableManager::FilesShowCachedCounters() {
  // Files are looked at only when open; the blob file only for a table
  // with BLOB columns, as LocalCheckForChanges reads it.
  if (FRowsetManager && FRowsetManager->FileStream() != nullptr && FRowsetManager->HeaderMayHaveChanged()) return false;
  if (FIndexManager && FIndexManager->FileStream() != nullptr && FIndexManager->HeaderMayHaveChanged()) return false;
  if (FBlobManager && FBlobManager->FileStream() != nullptr && HasBlobFile() && FBlobManager->HeaderMayHaveChanged())
    return false;
  return true;
}

bool TWYVTableManager::ReadLockHeld() const noexcept { return FTable->LockState().Contains(lsReadLocked); }

bool TWYVTableManager::CheckForChanges() {
  if (TransactionLocked() || ExclusiveLocked()) return false;
  // The positioning skipped ltRead: a file is read now, so the lock is
  // taken and the headers looked at under it.
  if (FReadLockDeferred) {
    FReadLockDeferred = false;
    LockObject(ltRead);
    // Under the lock no other session writes: headers whose views show the
    // cached counters are what the cache shows, as the positioning's
    // lock-free look found them (a header being written already carries
    // its moved counter).
    if (ReadLockHeld() && FilesShowCachedCounters()) {
      ForgetCheckedRow();
      FReadLockChecked = true;
      return false;
    }
  } else if (ReadHoldLockHeld()) {
    // Under a read hold's lock the headers are read once; no other
    // session writes while it is held.
    if (!FReadHoldCheckDue) return false;
    FReadHoldCheckDue = false;
  } else if (FReadLockChecked && ReadLockHeld()) {
    // Checked since this operation took ltRead, which it still holds: a
    // walk whose rows lie past the runs' budget checks once, not per row.
    ForgetCheckedRow();
    return false;
  }
  const bool changed = LocalCheckForChanges();
  FReadLockChecked = ReadLockHeld();
  return changed;
}

bool TWYVTableManager::ReadHoldLockHeld() noexcept {
  if (!FReadHoldLocked) return false;
  if (FTable->LockState().Contains(lsReadLocked)) return true;
  // Released by another step (a query's check of its sources lets ltRead
  // go): whoever takes it again checks as without the hold.
  FReadHoldLocked = false;
  FReadHoldCheckDue = false;
  return false;
}

namespace {
// A table whose rows come from the catalog: refreshes the catalog when the
// loaded rows may be stale, and (re)loads the rows when they are missing or a
// manual refresh asks for it. Checking guards against re-entry while it runs.
// True when the rows were (re)loaded.
template <typename Refresh, typename Load>
bool RefreshOrLoadCatalogTable(bool& Checking, TWYVBaseTable& Table, bool ManualRefresh, Refresh&& RefreshCatalog,
                               Load&& LoadRows) {
  Checking = true;
  struct TResetChecking {
    bool& Flag;
    ~TResetChecking() { Flag = false; }
  } reset{Checking};
  const bool loaded = Table.TableLoaded();
  const bool always = Table.AlwaysLoadTable();
  if (loaded && !Table.NonCatalogTableLoad() && (ManualRefresh || always)) RefreshCatalog();
  if (!loaded || (ManualRefresh && always)) {
    LoadRows();
    return true;
  }
  return false;
}
}  // namespace

bool TWYVTableManager::CheckConfigurationTableLoad(bool ManualRefresh) {
  if (FConfigurationTable == 0 || FCheckingConfigLoad) return false;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  if (database == nullptr) return false;
  if (FConfigurationTable < 0)
    FConfigurationTable = database->GetIsConfigurationDatabase() &&
                                  SameTextCaseInsensitive(FFileTable.SchemaName(), kDefaultSchema) &&
                                  !FTable->Temporary()
                              ? 1
                              : 0;
  if (FConfigurationTable == 0) return false;
  TWYVLocalSessionServices* session = SessionManager();
  if (session == nullptr) return false;
  return RefreshOrLoadCatalogTable(
      FCheckingConfigLoad, *FTable, ManualRefresh, [session] { session->RefreshConfiguration(false); },
      [session, this] { session->LoadConfigurationTable(FTable); });
}

bool TWYVTableManager::CheckInformationTableLoad(bool ManualRefresh) {
  if (FInformationTable == 0 || FCheckingInformationLoad) return false;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  if (database == nullptr) return false;
  // A registered Information table is temporary and names the list class
  // it describes; another temporary table of the schema is not filled.
  if (FInformationTable < 0)
    FInformationTable =
        FFileTable.InInformationSchema() && (FTable->TableLoadClass() != nullptr || !FTable->Temporary()) ? 1 : 0;
  if (FInformationTable == 0) return false;
  return RefreshOrLoadCatalogTable(
      FCheckingInformationLoad, *FTable, ManualRefresh, [database] { database->RefreshCatalog(); },
      [database, this] { database->LoadInformationTable(FTable); });
}

bool TWYVTableManager::CheckForChanges(bool ManualRefresh) {
  return CheckForChangesAndLock({.ManualRefresh = ManualRefresh});
}

bool TWYVTableManager::CheckForChangesBeforeRead() { return CheckForChangesAndLock({.MayDefer = true}); }

bool TWYVTableManager::CheckSourceForChanges(bool ManualRefresh) {
  // A cursor operation of this session under way may have deferred its own
  // ltRead: that state stays its own.
  const bool deferredBefore = FReadLockDeferred;
  const bool changed = CheckForChangesAndLock({.ManualRefresh = ManualRefresh, .MayDefer = true});
  if (FReadLockDeferred) {
    FReadLockDeferred = deferredBefore;
    return changed;
  }
  UnlockObject(ltRead);
  return changed;
}

bool TWYVTableManager::CheckForChangesAndLock(TWYVChangeCheckOptions Options) {
  FReadLockDeferred = false;
  FReadLockChecked = false;
  const bool holdLocked = ReadHoldLockHeld();
  // A write of this session that failed after its commit mark is finished
  // before anything is read.
  ReplayPendingJournal();
  // Tables settled as neither kind (0) skip the calls.
  if (FConfigurationTable != 0 && CheckConfigurationTableLoad(Options.ManualRefresh)) return true;
  if (FInformationTable != 0 && CheckInformationTableLoad(Options.ManualRefresh)) return true;
  // The first check under a read hold's lock reads the headers; later ones
  // find the lock held below.
  if (holdLocked && FReadHoldCheckDue) {
    FReadHoldCheckDue = false;
    return LocalCheckForChanges();
  }
  // Nothing changed since the cache was filled: a positioning served from
  // the cache needs no lock (what it shows is what the headers show).
  const TWYVLockStates state = FTable->LockState();
  if (Options.MayDefer && !state.Contains(lsExclusiveLocked) && !state.Contains(lsTransactionLocked) &&
      !state.Contains(lsReadLocked) && FilesShowCachedCounters()) {
    FReadLockDeferred = true;
    return false;
  }
  // A session that already reads (or holds the table) has seen every change.
  if (!LockObject(ltRead)) return false;
  try {
    return LocalCheckForChanges();
  } catch (...) {
    UnlockObject(ltRead);
    throw;
  }
}

int64_t TWYVTableManager::CheckBeforePositioning() {
  const TWYVLockStates state = FTable->LockState();
  if (!state.Contains(lsExclusiveLocked) && !state.Contains(lsTransactionLocked))
    CheckForChangesAndLock({.MayDefer = true});
  return GetUpdateCounter();
}

void TWYVTableManager::BeginBatchRead() {
  ForEachFile([](TWYVTableFileManager& m) { m.CheckForChanges(); });
}

void TWYVTableManager::BeginReadHold() {
  if (FReadHolds++ > 0) return;
  FReadLockChecked = false;
  FReadHoldLocked = false;
  FReadHoldCheckDue = false;
  try {
    FReadHoldLocked = LockObject(ltRead);
  } catch (...) {
    FReadHolds = 0;
    throw;
  }
  FReadHoldCheckDue = FReadHoldLocked;
}

void TWYVTableManager::EndReadHold() noexcept {
  if (FReadHolds <= 0 || --FReadHolds > 0) return;
  if (!ReadHoldLockHeld()) return;
  FReadHoldLocked = false;
  FReadHoldCheckDue = false;
  FReadLockChecked = false;
  try {
    UnlockObject(ltRead);
  } catch (...) {
    // A byte that cannot be given back goes with the lock file's close.
  }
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
  if (!Constraint.ErrorMessage().empty()) throw EWYVException(Constraint.ErrorCode(), Constraint.ErrorMessage());
  RaiseError(WYV_ERR_CONSTRAINT_VIOLATION, SConstraintViolation,
             {Constraint.ConstraintTypeName(), Constraint.GetName(), FTable->GetTypeName(), FTable->GetName(), Detail});
}

void TWYVTableManager::RaiseRowDeletedError() { TWYVVirtualTableManager::RaiseRowDeletedError(); }

// --- Table-file owner ---------------------------------------------------------------------------------------

int32_t TWYVTableManager::CharacterSet() { return FTable->GetConfigCharacterSet(); }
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
  if (TWYVLocalSessionServices* session = SessionManager()) session->LogEvent(1, FunctionCode, Msg, 0);
}

bool TWYVTableManager::CheckProgressInterval(int32_t PercentDone) { return SetProgress(PercentDone); }

void TWYVTableManager::ReportVerification(std::u16string_view Msg) { StatusMessage(Msg, false); }

// --- Index file table -----------------------------------------------------------------------------------------

std::u16string TWYVTableManager::IndexTypeName(int32_t Index) {
  return FTable->Indexes()->GetIndex(Index)->GetTypeName();
}
bool TWYVTableManager::RequiresRebuild(int32_t Index) { return FTable->Indexes()->GetIndex(Index)->RequiresRebuild(); }
void TWYVTableManager::SetRequiresRebuild(int32_t Index, bool Value) {
  FTable->Indexes()->GetIndex(Index)->SetRequiresRebuild(Value);
}
int32_t TWYVTableManager::LastRowNumber() { return FRowsetManager ? FRowsetManager->LastNumber() : 0; }

}  // namespace wyv
