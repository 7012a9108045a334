// The remote cursor against a running server over loopback: a remote
// session opens Items (ten rows, Id 1 .. 10, Ref = Id x 10) and drives the
// cursor through the abstract interface; the requests it sends are counted
// from the session's traces.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/comms/wyvremotecursor.h"
#include "engine/comms/wyvremotedb.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/managers/wyvcachedupdates.h"
#include "engine/local/storage/services/wyvcursorcache.h"
#include "tests/server/servercursorsupport.h"

namespace wyv::testserver {
namespace {

inline constexpr char16_t KeyedTable[] = u"Keyed";

// The remote session's local cache of cached updates, made as the
// components make theirs.
class RemoteTestCache : public TWYVRemoteCachedUpdates {
 public:
  explicit RemoteTestCache(TWYVRemoteSessionManager& Session) : FSession(Session) {}
  void Open() override {
    FManager = std::make_unique<TWYVCachedUpdatesManager>(FSession.EngineManager(), &FSession,
                                                          FSession.Settings().CharacterSet());
    FManager->Open();
  }
  void Close() override {
    if (FManager != nullptr) FManager->Close();
  }
  TWYVCursorCache* CursorCache() override { return FManager != nullptr ? FManager->CursorCache() : nullptr; }

 private:
  TWYVRemoteSessionManager& FSession;
  std::unique_ptr<TWYVCachedUpdatesManager> FManager;
};

class RemoteCursorTest : public CursorWireFixture {
 protected:
  void BeforeOpen() override {
    CursorWireFixture::BeforeOpen();
    MakeKeyed();
  }
  // Keyed: as Items (Id 1 .. 10), with the primary key ById on Id.
  void MakeKeyed() {
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    auto session = testsession::MakeSession(*engine);
    session->RealDatabaseManagers = true;
    session->Open(u"maker:4", u"Maker", u"");
    session->Login(AdminName, AdminPassword);
    TWYVLocalDatabaseManager* db = localtx::OpenDb(*session, DatabaseName);
    TWYVBaseTable* table = db->BeginCreateTable(KeyedTable);
    table->CreateSystemColumns();
    TWYVColumn* id = localtx::AddColumn(*table, u"Id");
    localtx::AddColumn(*table, u"Ref");
    // The primary key ById on Id, enforced by its index of the same name.
    auto key = std::make_unique<TWYVConstraint>(table->ConfigRoot(), table->Catalog());
    key->SetParent(table->Constraints());
    key->SetName(u"ById");
    key->SetConstraintType(WYV_CONSTRAINT_PRIMARY_KEY);
    auto member = key->ConstraintColumns()->GetNewObject();
    static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(id);
    key->ConstraintColumns()->Add(std::move(member));
    TWYVConstraint* added = table->Constraints()->Add(std::move(key));
    auto index = std::make_unique<TWYVIndex>(table->ConfigRoot(), table->Catalog());
    index->SetName(u"ById");
    index->SetParent(table->Indexes());
    index->SetIndexType(WYV_INDEX_PRIMARY_KEY);
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(id);
    index->IndexColumns()->Add(std::move(column));
    index->SetOwnerConstraint(added);
    added->SetEnforcingIndex(table->Indexes()->Add(std::move(index)));
    table->Columns()->SetupColumnInformation();
    table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
    db->EndCreateTable(table);
    {
      std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", KeyedTable, false, false));
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
      for (int32_t id = 1; id <= ItemCount; ++id) {
        cursor->InitializeRow(*row);
        row->Values().Items(1)->AsInteger(id);
        row->Values().Items(2)->AsInteger(id * 10);
        cursor->Insert(*row);
      }
    }
    session->Logout();
    session->Close();
  }
  void SetUp() override {
    CursorWireFixture::SetUp();
    ClientEngine = TWYVEngineManager::Create();
    Remote = NewRemote(*ClientEngine);
    Remote->CachedUpdatesFactory = [](TWYVRemoteSessionManager& Session) -> std::unique_ptr<TWYVRemoteCachedUpdates> {
      return std::make_unique<RemoteTestCache>(Session);
    };
    Remote->SetTracing(true);
    Remote->OnTrace = [this](const TWYVCommsTrace& Trace) {
      if (Trace.ResultCode() != -1) return;
      ++Sent[Trace.FunctionCode()];
      if (Trace.FunctionCode() == WYV_REQ_APPLY_CACHED_UPDATES && Cursor != nullptr)
        CacheSizeWhenApplySent = Cursor->CachedRowsStream().Size();
    };
    Remote->Open(u"client:1", u"Remote", u"");
    Remote->Login(AdminName, AdminPassword);
    Db = Remote->OpenDatabase(DatabaseName, ltShared);
  }
  void TearDown() override {
    Cursor.reset();
    if (Remote) {
      Remote->CloseDatabase(Db);
      Remote->Logout();
      Remote->Close();
    }
    Remote.reset();
    CursorWireFixture::TearDown();
  }

  TWYVRemoteCursor& Open(int32_t RowsToRead = 1, std::u16string_view Table = ItemsTable) {
    Cursor.reset();
    Cursor.reset(static_cast<TWYVRemoteCursor*>(Db->OpenTable(u"", Table, false, false)));
    Cursor->SetRowsToRead(RowsToRead);
    Row = Cursor->CreateRow(false);
    return *Cursor;
  }
  int32_t CurrentId() {
    Cursor->GetCurrentRow(*Row, false);
    return Row->Values().Items(1)->Null() ? 0 : Row->Values().Items(1)->AsInteger();
  }
  int32_t CurrentRef() {
    Cursor->GetCurrentRow(*Row, false);
    return Row->Values().Items(2)->Null() ? 0 : Row->Values().Items(2)->AsInteger();
  }
  // Every Id from First to EOF.
  std::vector<int32_t> ScanIds() {
    std::vector<int32_t> ids;
    Cursor->First();
    while (!Cursor->EoF()) {
      ids.push_back(CurrentId());
      Cursor->Next();
    }
    return ids;
  }
  int32_t SentOf(int32_t Code) { return Sent.count(Code) ? Sent[Code] : 0; }
  // A key of the primary index (the row ID).
  std::unique_ptr<TWYVContainedCursorKeyValues> RowIDKey(int32_t RowID) {
    auto key = std::make_unique<TWYVContainedCursorKeyValues>(*Cursor);
    key->Items(0)->AsInteger(RowID);
    return key;
  }

  std::unique_ptr<TWYVEngineManager> ClientEngine;
  std::unique_ptr<TWYVRemoteSessionManager> Remote;
  TWYVDatabaseManager* Db = nullptr;
  std::unique_ptr<TWYVRemoteCursor> Cursor;
  std::unique_ptr<TWYVCursorRow> Row;
  std::map<int32_t, int32_t> Sent;
  int32_t CacheSizeWhenApplySent = -1;
};

std::vector<int32_t> IdsFrom(int32_t First, int32_t Last) {
  std::vector<int32_t> ids;
  for (int32_t i = First; First <= Last ? i <= Last : i >= Last; First <= Last ? ++i : --i) ids.push_back(i);
  return ids;
}

TEST_F(RemoteCursorTest, OpenTableBringsTheLayoutAndTheStateButNoRows) {
  TWYVRemoteCursor& c = Open();
  EXPECT_EQ(c.Name(), ItemsTable);
  EXPECT_FALSE(c.ReadOnly());
  EXPECT_EQ(c.Columns().Count(), 3);
  EXPECT_EQ(c.Columns().RowsetRowSize(), Layout.RowSize);
  EXPECT_GE(c.CursorColumns().Count(), 2);
  EXPECT_GE(c.Indexes().Count(), 1);
  EXPECT_EQ(c.ActiveIndex(), 0);
  EXPECT_EQ(c.RowCount(), ItemCount);
  EXPECT_EQ(c.CachedRowsStream().Size(), 0);
  EXPECT_EQ(Db->Cursors().FindObject(c.Handle()), &c);
  EXPECT_EQ(SentOf(WYV_REQ_OPEN_TABLE), 1);
}

// With RowsToRead n a forward scan asks again only when the cache is used
// up: every move for 1, once per n rows otherwise, and once more to learn
// of the end.
TEST_F(RemoteCursorTest, AForwardScanAsksOncePerRowsToReadRows) {
  struct Case {
    int32_t RowsToRead;
    int32_t NextRequests;
  };
  for (const Case& k : {Case{1, 10}, Case{4, 3}, Case{50, 1}}) {
    SCOPED_TRACE(k.RowsToRead);
    Open(k.RowsToRead);
    Sent.clear();
    EXPECT_EQ(ScanIds(), IdsFrom(1, ItemCount));
    EXPECT_EQ(SentOf(WYV_REQ_FIRST_ROW), 1);
    EXPECT_EQ(SentOf(WYV_REQ_NEXT_ROW), k.NextRequests);
    EXPECT_TRUE(Cursor->EoF());
  }
}

TEST_F(RemoteCursorTest, PriorRightAfterLastWalksTheBlockLastBrought) {
  TWYVRemoteCursor& c = Open(50);
  c.Last();
  EXPECT_TRUE(c.EoF() || CurrentId() == ItemCount);
  std::vector<int32_t> ids;
  ids.push_back(CurrentId());
  Sent.clear();
  for (int32_t i = 1; i < ItemCount; ++i) {
    c.Prior();
    ids.push_back(CurrentId());
  }
  EXPECT_EQ(ids, IdsFrom(ItemCount, 1));
  EXPECT_EQ(SentOf(WYV_REQ_PRIOR_ROW), 0);
  EXPECT_EQ(c.RowNumber(), 1);
  c.Prior();
  EXPECT_EQ(SentOf(WYV_REQ_PRIOR_ROW), 1);
  EXPECT_TRUE(c.BoF());
}

// The found flag holds while the filter step keeps the row; when the
// application's filter moves the cursor, the answer is whether the row it
// settled on has the key.
TEST_F(RemoteCursorTest, FindAnswersForTheRowTheFilterStepSettlesOn) {
  struct Case {
    const char* Name;
    int32_t Key;
    int32_t Rejected;  // Id that OnFilterRow rejects (0: none)
    bool Found;
    int32_t LandsOn;
  };
  const Case cases[] = {
      {"kept", 3, 0, true, 3},
      {"moved forward", 5, 5, false, 6},
      {"moved backward from the last", 10, 10, false, 9},
      {"absent key", 42, 0, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TWYVRemoteCursor& c = Open(1, KeyedTable);
    c.SetActiveIndexName(u"ById");
    std::unique_ptr<TWYVCursorRow> filterRow = c.CreateRow(false);
    c.SetFilterRow(filterRow.get());
    const int32_t rejected = k.Rejected;
    TWYVCursorRow* offered = filterRow.get();
    c.OnFilterRow = [offered, rejected](bool& Accept) {
      Accept = offered->Values().Items(1)->AsInteger() != rejected;
    };
    auto key = RowIDKey(k.Key);
    EXPECT_EQ(c.Find(*key, /*NearestMatch=*/false, /*CaseInsensitive=*/false), k.Found);
    if (k.LandsOn != 0) {
      EXPECT_EQ(CurrentId(), k.LandsOn);
    }
    c.OnFilterRow = nullptr;
    c.SetFilterRow(nullptr);
  }
}

// Locate answers as Find does, over the columns it was given.
TEST_F(RemoteCursorTest, LocateAnswersForTheRowTheFilterStepSettlesOn) {
  struct Case {
    const char* Name;
    int32_t Ref;
    int32_t Rejected;
    bool Found;
    int32_t LandsOn;
  };
  const Case cases[] = {
      {"kept", 70, 0, true, 7},
      {"moved forward", 40, 4, false, 5},
      {"absent value", 45, 0, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TWYVRemoteCursor& c = Open(50);
    std::unique_ptr<TWYVCursorRow> filterRow = c.CreateRow(false);
    c.SetFilterRow(filterRow.get());
    const int32_t rejected = k.Rejected;
    TWYVCursorRow* offered = filterRow.get();
    c.OnFilterRow = [offered, rejected](bool& Accept) {
      Accept = offered->Values().Items(1)->AsInteger() != rejected;
    };
    std::unique_ptr<TWYVMappedCursorColumns> columns = c.GetColumnsForNames(u"Ref");
    TWYVValues values(c.CharacterSet());
    auto value = std::make_unique<TWYVContainedValue>(c.CharacterSet());
    value->SetDataType(tcInteger);
    value->AsInteger(k.Ref);
    values.Add(std::move(value));
    EXPECT_EQ(c.Locate(*columns, values, 0, false), k.Found);
    if (k.LandsOn != 0) {
      EXPECT_EQ(CurrentId(), k.LandsOn);
    }
    c.OnFilterRow = nullptr;
    c.SetFilterRow(nullptr);
  }
}

TEST_F(RemoteCursorTest, FiltersAreCreatedActivatedAndDroppedByTheirLocalHandles) {
  TWYVRemoteCursor& c = Open(50);
  const int32_t filter = c.CreateFilter(u"Id > 7", false, false, false);
  EXPECT_GT(filter, 0);
  EXPECT_EQ(c.Filters().Count(), 1);
  c.ActivateFilter(filter);
  EXPECT_TRUE(c.FiltersInEffect());
  EXPECT_EQ(c.RowCount(), 3);
  EXPECT_EQ(ScanIds(), IdsFrom(8, 10));
  c.DeactivateFilter(filter);
  EXPECT_FALSE(c.FiltersInEffect());
  EXPECT_EQ(c.RowCount(), ItemCount);
  c.DropFilter(filter);
  EXPECT_EQ(c.Filters().Count(), 0);
  // A handle the cursor does not hold: 1001 before any request.
  const int32_t sent = SentOf(WYV_REQ_DROP_FILTER) + SentOf(WYV_REQ_ACTIVATE_FILTER);
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0)
        c.DropFilter(filter);
      else
        c.ActivateFilter(filter + 7);
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 1001);
      EXPECT_EQ(e.Message(), u"Wyvern Error #1001 A filter error occurred (Filter not found)");
    }
  }
  EXPECT_EQ(SentOf(WYV_REQ_DROP_FILTER) + SentOf(WYV_REQ_ACTIVATE_FILTER), sent);
}

TEST_F(RemoteCursorTest, ARangeLimitsTheRowsAndIsKeptUntilCancelled) {
  TWYVRemoteCursor& c = Open(50);
  auto start = RowIDKey(3);
  auto end = RowIDKey(6);
  c.SetRange(*start, *end);
  EXPECT_TRUE(c.RangeInEffect());
  EXPECT_EQ(c.RowCount(), 4);
  EXPECT_EQ(ScanIds(), IdsFrom(3, 6));
  EXPECT_EQ(c.RangeStartValues()->Items(0)->AsInteger(), 3);
  EXPECT_EQ(c.RangeEndValues()->Items(0)->AsInteger(), 6);
  c.CancelRange();
  EXPECT_FALSE(c.RangeInEffect());
  EXPECT_EQ(c.RowCount(), ItemCount);
  EXPECT_TRUE(c.RangeStartValues()->Items(0)->Null());
  EXPECT_EQ(ScanIds(), IdsFrom(1, ItemCount));
}

TEST_F(RemoteCursorTest, SequenceRangesAreRefusedByTheServer) {
  TWYVRemoteCursor& c = Open(1);
  c.First();
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0)
        c.SetSequenceRange(1, 3);
      else
        c.CancelSequenceRange();
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 1103);
    }
  }
  // The refusal left the cursor where it stood.
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(c.RowCount(), ItemCount);
}

// Insert, update and delete under both row-lock protocols: each change is
// seen by a scan and its row is the current one afterwards.
TEST_F(RemoteCursorTest, RowsAreInsertedUpdatedAndDeletedUnderBothProtocols) {
  for (TWYVRowLockProtocol protocol : {rpPessimistic, rpOptimistic}) {
    SCOPED_TRACE(int(protocol));
    Remote->SetRowLockProtocol(protocol);
    TWYVRemoteCursor& c = Open(4);
    std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
    c.InitializeRow(*row);
    row->Values().Items(1)->AsInteger(11);
    row->Values().Items(2)->AsInteger(110);
    EXPECT_TRUE(c.Insert(*row));
    EXPECT_EQ(c.RowCount(), ItemCount + 1);
    EXPECT_EQ(row->Values().Items(1)->AsInteger(), 11);
    EXPECT_EQ(CurrentId(), 11);

    auto key = RowIDKey(4);
    ASSERT_TRUE(c.Find(*key, false, false));
    c.GetCurrentRow(*row, false);
    c.GetCurrentRow(*row, /*LockIt=*/protocol == rpPessimistic);
    EXPECT_EQ(row->Values().Items(1)->AsInteger(), 4);
    row->Values().Items(2)->AsInteger(4444);
    EXPECT_TRUE(c.Update(*row));
    EXPECT_EQ(CurrentRef(), 4444);

    c.Last();
    c.GetCurrentRow(*row, false);
    c.GetCurrentRow(*row, /*LockIt=*/protocol == rpPessimistic);
    EXPECT_EQ(row->Values().Items(1)->AsInteger(), 11);
    EXPECT_TRUE(c.Delete(*row));
    EXPECT_EQ(c.RowCount(), ItemCount);
    EXPECT_EQ(ScanIds(), IdsFrom(1, ItemCount));
    // Undo the update for the next protocol.
    ASSERT_TRUE(c.Find(*key, false, false));
    c.GetCurrentRow(*row, false);
    row->Values().Items(2)->AsInteger(40);
    c.Update(*row);
  }
}

TEST_F(RemoteCursorTest, SaveToStreamThenLoadFromStreamGivesTheRowsBack) {
  TWYVRemoteCursor& c = Open(50);
  TWYVMemoryStream saved(Remote->Settings().CharacterSet());
  c.SaveToStream(saved, /*WriteSize=*/false);
  EXPECT_GT(saved.Size(), 0);
  c.Empty(false);
  EXPECT_EQ(c.RowCount(), 0);
  EXPECT_TRUE(ScanIds().empty());
  saved.Position(0);
  c.LoadFromStream(saved, 0);
  EXPECT_EQ(c.RowCount(), ItemCount);
  EXPECT_EQ(ScanIds(), IdsFrom(1, ItemCount));
  // With its size first when asked.
  TWYVMemoryStream sized(Remote->Settings().CharacterSet());
  c.SaveToStream(sized, /*WriteSize=*/true);
  sized.Position(0);
  EXPECT_EQ(sized.ReadInteger(), sized.Size() - 4);
}

// Another session's view of Keyed: Id -> Ref of every row.
std::map<int32_t, int32_t> KeyedSeenBy(TWYVRemoteSessionManager& Session) {
  TWYVDatabaseManager* db = Session.OpenDatabase(DatabaseName, ltShared);
  std::map<int32_t, int32_t> rows;
  {
    std::unique_ptr<TWYVCursor> cursor(db->OpenTable(u"", KeyedTable, false, false));
    cursor->SetRowsToRead(50);
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(false);
    cursor->First();
    while (!cursor->EoF()) {
      cursor->GetCurrentRow(*row, false);
      rows[row->Values().Items(1)->AsInteger()] = row->Values().Items(2)->AsInteger();
      cursor->Next();
    }
  }
  Session.CloseDatabase(db);
  return rows;
}

// Cached updates: the caching cursor starts with the cursor's rows, its
// changes reach the table in one request (seen by another session), and
// cancelled changes reach nothing; both leave the row cache empty until a
// reply fills it.
TEST_F(RemoteCursorTest, CachedUpdatesAreAppliedInOneRequestOrCancelled) {
  TWYVRemoteCursor& c = Open(50, KeyedTable);
  TWYVCursor* cache = c.StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->RowCount(), ItemCount);
  std::unique_ptr<TWYVCursorRow> row = cache->CreateRow(false);
  cache->SetRowNumber(2);
  cache->GetCurrentRow(*row, false);
  ASSERT_EQ(row->Values().Items(1)->AsInteger(), 2);
  row->Values().Items(2)->AsInteger(222);
  cache->Update(*row);
  cache->InitializeRow(*row);
  row->Values().Items(1)->AsInteger(11);
  row->Values().Items(2)->AsInteger(110);
  cache->Insert(*row);
  auto other = NewRemote(*ClientEngine);
  other->Open(u"client:2", u"Other", u"");
  other->Login(AdminName, AdminPassword);
  EXPECT_EQ(KeyedSeenBy(*other).size(), size_t(ItemCount));

  c.First();
  c.ApplyCachedUpdates(false);
  EXPECT_EQ(SentOf(WYV_REQ_APPLY_CACHED_UPDATES), 1);
  EXPECT_EQ(CacheSizeWhenApplySent, 0);
  EXPECT_EQ(c.RowCount(), ItemCount + 1);
  std::map<int32_t, int32_t> seen = KeyedSeenBy(*other);
  EXPECT_EQ(seen.size(), size_t(ItemCount + 1));
  EXPECT_EQ(seen[2], 222);
  EXPECT_EQ(seen[11], 110);

  cache = c.StartCachedUpdates();
  EXPECT_EQ(cache->RowCount(), ItemCount + 1);
  cache->SetRowNumber(3);
  cache->GetCurrentRow(*row, false);
  row->Values().Items(2)->AsInteger(333);
  cache->Update(*row);
  c.CancelCachedUpdates();
  EXPECT_EQ(c.CachedRowsStream().Size(), 0);
  EXPECT_EQ(KeyedSeenBy(*other)[3], 30);
  c.First();
  EXPECT_GT(c.CachedRowsStream().Size(), 0);
  other->Logout();
  other->Close();
}

// Moves inside the row cache ask nothing, yet the next request that
// carries the cursor's position reaches the row the cursor stands on: a
// lock loads it, an edit changes it, a delete removes it (and the cursor
// goes on to the next row), a refresh and a filter switch stay on it. Each
// walk's moves load no row; Keyed is read back by another session.
TEST_F(RemoteCursorTest, RequestsAfterMovesInsideTheCacheReachTheRowTheCursorStandsOn) {
  enum TOp { opLock, opEdit, opDelete, opRefresh, opFilter };
  struct Walk {
    bool FromLast;
    std::vector<int32_t> Moves;  // +1 Next, -1 Prior
    int32_t Id;                  // the row the cursor then stands on
  };
  const Walk walks[] = {
      {false, {+1, +1}, 3},                          // inside the first block
      {false, {+1, +1, +1, +1, +1}, 6},              // across a Next request
      {false, {+1, +1, +1, +1, +1, -1, -1, -1}, 3},  // and back across a Prior request
      {true, {-1, -1}, 8},                           // inside the block Last brought
  };
  auto other = NewRemote(*ClientEngine);
  other->Open(u"client:3", u"Other", u"");
  other->Login(AdminName, AdminPassword);
  std::map<int32_t, int32_t> original;
  for (int32_t id = 1; id <= ItemCount; ++id) original[id] = id * 10;
  ASSERT_EQ(KeyedSeenBy(*other), original);
  for (TOp op : {opLock, opEdit, opDelete, opRefresh, opFilter}) {
    for (const Walk& w : walks) {
      SCOPED_TRACE(testing::Message() << "op " << int(op) << ", row " << w.Id);
      TWYVRemoteCursor& c = Open(4, KeyedTable);
      if (w.FromLast)
        c.Last();
      else
        c.First();
      const int32_t movesAsked = SentOf(WYV_REQ_NEXT_ROW) + SentOf(WYV_REQ_PRIOR_ROW);
      for (int32_t m : w.Moves) {
        if (m > 0)
          c.Next();
        else
          c.Prior();
      }
      // At most one request per block crossed.
      EXPECT_LE(SentOf(WYV_REQ_NEXT_ROW) + SentOf(WYV_REQ_PRIOR_ROW) - movesAsked, 2);
      std::unique_ptr<TWYVCursorRow> row = c.CreateRow(false);
      std::map<int32_t, int32_t> expected = original;
      int32_t idAfter = w.Id;
      switch (op) {
        case opLock:
          c.GetCurrentRow(*row, /*LockIt=*/true);
          EXPECT_EQ(row->Values().Items(1)->AsInteger(), w.Id);
          break;
        case opEdit:
          c.GetCurrentRow(*row, /*LockIt=*/true);
          row->Values().Items(2)->AsInteger(999);
          EXPECT_TRUE(c.Update(*row));
          expected[w.Id] = 999;
          break;
        case opDelete:
          c.GetCurrentRow(*row, /*LockIt=*/true);
          EXPECT_TRUE(c.Delete(*row));
          expected.erase(w.Id);
          idAfter = w.Id + 1;
          break;
        case opRefresh:
          c.Refresh();
          break;
        case opFilter:
          c.ActivateFilter(c.CreateFilter(u"Id > 0", false, false, false));
          EXPECT_TRUE(c.FiltersInEffect());
          break;
      }
      EXPECT_EQ(CurrentId(), idAfter);
      EXPECT_EQ(KeyedSeenBy(*other), expected);
      // Keyed as it was for the next case.
      if (op == opEdit) {
        ASSERT_TRUE(c.Find(*RowIDKey(w.Id), false, false));
        c.GetCurrentRow(*row, true);
        row->Values().Items(2)->AsInteger(w.Id * 10);
        c.Update(*row);
      } else if (op == opDelete) {
        c.InitializeRow(*row);
        row->Values().Items(1)->AsInteger(w.Id);
        row->Values().Items(2)->AsInteger(w.Id * 10);
        c.Insert(*row);
      }
      ASSERT_EQ(KeyedSeenBy(*other), original);
    }
  }
  other->Logout();
  other->Close();
}

// Refresh answers True once another session has changed the table and
// False when nothing changed since, as the local cursor does (the server
// moved the cursor to the client's row first, which took the change in,
// and answered False).
TEST_F(RemoteCursorTest, RefreshAnswersAsTheLocalCursorDoesAfterAnotherSessionsInsert) {
  TWYVRemoteCursor& c = Open(3);
  c.First();
  c.Next();
  EXPECT_FALSE(c.Refresh());
  auto other = NewRemote(*ClientEngine);
  other->Open(u"client:4", u"Other", u"");
  other->Login(AdminName, AdminPassword);
  TWYVDatabaseManager* db = other->OpenDatabase(DatabaseName, ltShared);
  {
    std::unique_ptr<TWYVCursor> writer(db->OpenTable(u"", ItemsTable, false, false));
    std::unique_ptr<TWYVCursorRow> row = writer->CreateRow(false);
    writer->InitializeRow(*row);
    row->Values().Items(1)->AsInteger(ItemCount + 1);
    row->Values().Items(2)->AsInteger(0);
    writer->Insert(*row);
  }
  EXPECT_TRUE(c.Refresh());
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_EQ(c.RowCount(), ItemCount + 1);
  EXPECT_FALSE(c.Refresh());
  other->CloseDatabase(db);
  other->Logout();
  other->Close();
}

TEST_F(RemoteCursorTest, FreeingTheCursorLeavesTheDatabaseAndFreesTheServerCursor) {
  TWYVRemoteCursor& c = Open(1);
  const int32_t handle = c.Handle();
  Cursor.reset();
  EXPECT_EQ(Db->Cursors().FindObject(handle), nullptr);
  EXPECT_EQ(SentOf(WYV_REQ_FREE_CURSOR), 1);
}

}  // namespace
}  // namespace wyv::testserver
