// The cache session and the cached-updates manager (see wyvcachedupdates.h).
#include "engine/local/managers/wyvcachedupdates.h"

#include <exception>
#include <string>
#include <utility>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesessionmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

constexpr char16_t SCacheSessionName[] = u"CacheManager";
constexpr char16_t SCacheSessionDescription[] = u"Cache Manager Session";

// The local cursor behind a cursor of the cache (every cursor the cache
// deals with is one).
TWYVLocalCursor& LocalCursorOf(TWYVCursor& Cursor) {
  auto* local = dynamic_cast<TWYVLocalCursor*>(&Cursor);
  if (local == nullptr) throw EWYVGeneralException(u"Cached updates need a local cursor");
  return *local;
}

// Whether Cursor has a primary key that is more than its row ID alone.
bool HasUsablePrimaryKey(TWYVCursor& Cursor) {
  TWYVCursorIndexes& indexes = Cursor.Indexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TWYVIndex* index = indexes.GetIndex(i);
    if (index == nullptr || index->IndexType() != WYV_INDEX_PRIMARY_KEY) continue;
    TWYVIndexColumns* columns = index->IndexColumns();
    if (columns == nullptr || columns->Count() == 0) continue;
    if (columns->Count() == 1) {
      TWYVColumn* source = columns->GetIndexColumn(0)->FindSourceColumn();
      if (source == nullptr || source->Position() == 0) continue;
    }
    return true;
  }
  return false;
}

}  // namespace

// ---- TWYVCachedUpdatesSessionManager ----------------------------------------------------------

TWYVCachedUpdatesSessionManager::TWYVCachedUpdatesSessionManager(TWYVEngineManager& EngineManagerToUse)
    : TWYVLocalSessionManager(EngineManagerToUse, /*CreateConfigInformation=*/false, /*AcquireLock=*/false) {}

TWYVCachedUpdatesSessionManager::~TWYVCachedUpdatesSessionManager() {
  // Close while this class's overrides still answer.
  try {
    Close();
  } catch (...) {
    // Close logged what it could; a destructor never raises.
  }
}

void TWYVCachedUpdatesSessionManager::LoginSystemUser() {
  if (Config() == nullptr) throw EWYVGeneralException(u"The cache session is not open");
  SetCurrentUser(Config()->SystemUser());
}

void TWYVCachedUpdatesSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TWYVCachedUpdatesSessionManager::OpenConfiguration() {
  TWYVLocalSessionManager::OpenConfiguration();
  TWYVDatabaseContainer* cache = Config()->CacheDatabase();
  if (cache == nullptr) throw EWYVGeneralException(u"The configuration has no cache database");
  std::u16string path = IncludeTrailingBackslash(ProcessName());
  path += IncludeTrailingBackslash(IntegerToString(Handle()));
  path += IncludeTrailingBackslash(Name());
  path += cache->GetName();
  cache->SetPath(path);
  FCacheDatabaseManager = dynamic_cast<TWYVLocalDatabaseManager*>(GetDatabaseManager(cache));
  if (FCacheDatabaseManager == nullptr) throw EWYVGeneralException(u"The cache database has no local manager");
  FCacheDatabaseManager->Open(ltShared);
  // The in-memory cache database exists once its entry is open: creating
  // it is only the switch to the System user and back.
  FCreatingCacheDatabase = true;
  PushCurrentUser();
  SetCurrentUser(Config()->SystemUser());
  PopCurrentUser();
  FCreatingCacheDatabase = false;
}

void TWYVCachedUpdatesSessionManager::CloseConfiguration() {
  std::exception_ptr first;
  if (FCacheDatabaseManager != nullptr) {
    try {
      FDroppingCacheDatabase = true;
      // Its temporary tables (every cache table) go with their files.
      FCacheDatabaseManager->Close(/*ForceClose=*/true);
      // The in-memory cache database is this session's alone: its catalog
      // goes too, or a later cache session given the same handle would find
      // it (in another character set, or with this one's leftovers).
      if (Config() != nullptr) {
        PushCurrentUser();
        struct TPop {
          TWYVCachedUpdatesSessionManager& Session;
          ~TPop() { Session.PopCurrentUser(); }
        } pop{*this};
        SetCurrentUser(Config()->SystemUser());
        FCacheDatabaseManager->Drop(/*KeepContents=*/false);
      }
    } catch (...) {
      first = std::current_exception();
    }
    FDroppingCacheDatabase = false;
    FCacheDatabaseManager = nullptr;
  }
  TWYVLocalSessionManager::CloseConfiguration();
  if (first) std::rethrow_exception(first);
}

// ---- TWYVCachedUpdatesManager -----------------------------------------------------------------

TWYVCachedUpdatesManager::TWYVCachedUpdatesManager(TWYVEngineManager& EngineManagerToUse,
                                                   TWYVSessionManager* SessionManagerToUse, int32_t CharacterSet)
    : FEngineManager(EngineManagerToUse),
      FSessionManager(SessionManagerToUse),
      FCharacterSet(CharacterSet),
      FCacheSessionManager(TWYVEngineSessionManager::Create<TWYVCachedUpdatesSessionManager>(EngineManagerToUse)) {}

TWYVCachedUpdatesManager::~TWYVCachedUpdatesManager() {
  try {
    Close();
  } catch (...) {
    // The cache session logged what it could.
  }
  FCacheSessionManager.reset();
}

void TWYVCachedUpdatesManager::Open() {
  if (FOpened) return;
  TWYVLocalSessionEngineManagerSettings& settings = FCacheSessionManager->Settings();
  settings.SetCharacterSet(FCharacterSet);
  settings.SetConfigMemory(true);
  settings.SetConfigMemorySessionIsolation(true);
  settings.SetLogCategories(0);
  const std::u16string processName =
      TWYVEnvironment::GetComputerName() + u":" + IntegerToString(TWYVEnvironment::GetProcessID());
  FCacheSessionManager->Open(processName, SCacheSessionName, SCacheSessionDescription);
  try {
    FCacheSessionManager->LoginSystemUser();
  } catch (...) {
    try {
      FCacheSessionManager->Close();
    } catch (...) {
      // The login's failure is the one reported.
    }
    throw;
  }
  FOpened = true;
}

void TWYVCachedUpdatesManager::Close() {
  if (!FOpened) return;
  FOpened = false;
  FCacheSessionManager->LogoutSystemUser();
  FCacheSessionManager->Close();
}

TWYVCursorCache* TWYVCachedUpdatesManager::CursorCache() {
  Open();
  return this;
}

void TWYVCachedUpdatesManager::RaiseCacheError(TWYVCursor& Cursor, std::u16string_view Reason) {
  RaiseError(WYV_ERR_CACHED_UPDATES, SCachedUpdatesError, {Cursor.Name(), Reason});
}

std::unique_ptr<TWYVCursor> TWYVCachedUpdatesManager::StartCachingCursor(TWYVCursor& CursorToCache) {
  // 1.
  if (!HasUsablePrimaryKey(CursorToCache)) RaiseCacheError(CursorToCache, SCacheNoPrimaryKey);
  // The shape comes from the cursor's table when it is local, else (a
  // remote cursor) from the columns and indexes the cursor itself holds.
  auto* local = dynamic_cast<TWYVLocalCursor*>(&CursorToCache);
  Open();
  TWYVLocalDatabaseManager* database = FCacheSessionManager->CacheDatabaseManager();
  if (database == nullptr) throw EWYVGeneralException(u"The cache session has no cache database");
  // 2. A temporary table shaped like the cursor's: columns and indexes,
  // no constraints or triggers of the real table.
  TWYVConfigObject* sourceColumns = &CursorToCache.Columns();
  TWYVConfigObject* sourceIndexes = &CursorToCache.Indexes();
  if (local != nullptr) {
    TWYVBaseTable& source = local->TableManager().BaseTable();
    sourceColumns = source.Columns();
    sourceIndexes = source.Indexes();
  }
  TWYVBaseTable* table = database->BeginCreateTemporaryTable(CursorToCache.Name(), /*SessionScope=*/false);
  try {
    table->Columns()->Assign(sourceColumns, /*CopyReferences=*/true);
    table->Indexes()->Assign(sourceIndexes, /*CopyReferences=*/true);
    table->Columns()->SetupColumnInformation();
    table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
    table->SetIsPublished(true);
    table->SetCached(true);
    database->EndCreateTemporaryTable(table);
  } catch (...) {
    try {
      database->CancelCreateTemporaryTable(table);
    } catch (...) {
      // The creation's own failure is the one reported.
    }
    throw;
  }
  // 3.
  std::unique_ptr<TWYVCursor> cache;
  try {
    cache.reset(database->OpenTable(u"", table->GetName(), /*OpenReadOnly=*/false, /*OpenExclusive=*/true));
    if (cache == nullptr) throw EWYVGeneralException(u"The cache table cannot be opened");
    cache->SetActiveIndex(CursorToCache.ActiveIndex());
  } catch (...) {
    cache.reset();
    try {
      database->RemoveTemporaryTable(table);
    } catch (...) {
      // The open's own failure is the one reported.
    }
    throw;
  }
  return cache;
}

void TWYVCachedUpdatesManager::LoadCursor(TWYVCursor& CursorToCache, TWYVCursor& CacheCursor) {
  TWYVTableManager& manager = LocalCursorOf(CacheCursor).TableManager();
  TWYVBaseTable& table = manager.BaseTable();
  // 1. Nothing of the copy is recorded: the update log is off and the table
  // is loading until the copy is made, on every way out.
  manager.SetUpdateLogHook(nullptr);
  table.SetLoadingUpdates(true);
  struct TRestore {
    TWYVTableManager& Manager;
    TWYVBaseTable& Table;
    ~TRestore() {
      Manager.SetUpdateLogHook(TWYVTableManager::DefaultUpdateLogHook());
      Table.SetLoadingUpdates(false);
    }
  } restore{manager, table};
  // 2.
  CacheCursor.Empty(/*IgnoreConstraints=*/false);
  // 3.
  TWYVMemoryStream stream(CursorToCache.CharacterSet());
  CursorToCache.SaveToStream(stream, /*WriteSize=*/false);
  stream.Position(0);
  CacheCursor.LoadFromStream(stream, 0);
}

void TWYVCachedUpdatesManager::GetUpdatesForCursor(TWYVCursor& CacheCursor, TWYVMemoryStream& TargetStream,
                                                   bool WriteSize) {
  LocalCursorOf(CacheCursor).TableManager().SaveUpdatesToStream(TargetStream, WriteSize);
}

void TWYVCachedUpdatesManager::DiscardUpdatesForCursor(TWYVCursor& CacheCursor) {
  LocalCursorOf(CacheCursor).TableManager().EmptyUpdates();
}

}  // namespace wyv
