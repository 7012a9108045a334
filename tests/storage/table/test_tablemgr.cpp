// The table manager over real files, real lock files and real catalog
// tables: which files a table has, the open of missing files by two
// sessions and two processes, change checks, EMPTY between sessions and
// against foreign keys, index creation, builds, drops and their failures,
// BLOB and published-update streams, backup and restore, closed-manager
// file operations and row access.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "platform/wyvfiles.h"
#include "tests/support/errors.h"
#include "tests/support/tablemgr.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using tablemgrtest::ForkPipedChild;
using tablemgrtest::PipedChild;
using tablemgrtest::TableSession;
using tablemgrtest::TableShape;
using tablemgrtest::TestTableManager;
using testfiles::TempDirectory;

bool FileThere(const std::string& Path) { return std::filesystem::exists(Path); }

class TableManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TableSession> MakeSession(TableShape Shape = {}) {
    return std::make_unique<TableSession>(FromUtf8(Dir.Path()), Shape);
  }
  std::string FilePath(const char* Extension) const { return Dir.File(std::string("Orders") + Extension); }

  TempDirectory Dir;
};

// --- Which files ------------------------------------------------------------------

TEST_F(TableManagerTest, FilesFollowBlobColumnsAndPublishing) {
  struct Case {
    const char* Name;
    TableShape Shape;
    bool Blob;
    bool Published;
  };
  const Case cases[] = {
      {"plain", {false, false}, false, false},
      {"BLOB columns", {true, false}, true, false},
      {"published", {false, true}, false, true},
      {"BLOB columns, published", {true, true}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDirectory dir;
    TableSession s(FromUtf8(dir.Path()), c.Shape);
    TestTableManager& m = s.Open();
    EXPECT_TRUE(FileThere(dir.File("Orders.WYVTbl")));
    EXPECT_TRUE(FileThere(dir.File("Orders.WYVIdx")));
    EXPECT_EQ(FileThere(dir.File("Orders.WYVBlb")), c.Blob);
    EXPECT_EQ(FileThere(dir.File("Orders.WYVPbl")), c.Published);
    EXPECT_EQ(s.Session.CreatedFiles, 2 + int32_t(c.Blob) + int32_t(c.Published));
    EXPECT_TRUE(m.GetExists());
    int64_t onDisk = 0;
    for (const char* ext : {".WYVTbl", ".WYVIdx", ".WYVBlb", ".WYVPbl"})
      if (FileThere(dir.File(std::string("Orders") + ext))) onDisk += int64_t(ReadFileBytes(dir.File(std::string("Orders") + ext)).size());
    EXPECT_EQ(m.GetFilesSize(true), onDisk);
    const int64_t publishedSize = c.Published ? int64_t(ReadFileBytes(dir.File("Orders.WYVPbl")).size()) : 0;
    EXPECT_EQ(m.GetFilesSize(false), onDisk - publishedSize);
    s.Close();
    // A missing file the table needs makes it not exist.
    std::filesystem::remove(dir.File("Orders.WYVIdx"));
    EXPECT_FALSE(s.Manager().GetExists());
  }
}

TEST_F(TableManagerTest, UpdateCounterSumsRowsIndexAndBlobFiles) {
  auto s = MakeSession({true, true});
  TestTableManager& m = s->Open();
  const int64_t before = m.GetUpdateCounter();
  const int32_t published = m.PublishedUpdatesManager()->UpdateCounter();
  s->InsertRows(2);
  // One write: the rows and index headers each move by one; the BLOB file
  // had nothing to write, the published file is not counted.
  EXPECT_EQ(m.GetUpdateCounter(), before + 2);
  EXPECT_EQ(m.PublishedUpdatesManager()->UpdateCounter(), published);
}

// --- Opening missing files ----------------------------------------------------------

TEST_F(TableManagerTest, TwoSessionsInThreadsCreateMissingFilesOnce) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TempDirectory dir;
    TableSession a(FromUtf8(dir.Path()));
    TableSession b(FromUtf8(dir.Path()));
    std::atomic<int> ready{0};
    int32_t codes[2] = {-1, -1};
    auto run = [&](TableSession& s, int32_t& Code) {
      ++ready;
      while (ready.load() < 2) {
      }
      Code = ErrorCodeOf([&] { s.Open(); });
    };
    std::thread ta(run, std::ref(a), std::ref(codes[0]));
    std::thread tb(run, std::ref(b), std::ref(codes[1]));
    ta.join();
    tb.join();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(a.Session.CreatedFiles + b.Session.CreatedFiles, 2);
    EXPECT_TRUE(a.Manager().GetExists() && b.Manager().GetExists());
  }
}

// A child process opens the same missing table at the same moment as the
// test's own session; the created files are counted by both.
TEST_F(TableManagerTest, TwoProcessesCreateMissingFilesOnce) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDirectory dir;
    const PipedChild child = ForkPipedChild([&](int Go, int Result) {
      int32_t created = -1;
      try {
        TableSession s(FromUtf8(dir.Path()));
        char c = 0;
        if (read(Go, &c, 1) != 1) _exit(2);
        s.Open();
        created = s.Session.CreatedFiles;
      } catch (...) {
        created = -1;
      }
      const ssize_t n = write(Result, &created, sizeof(created));
      return n == sizeof(created) ? 0 : 3;
    });
    ASSERT_GE(child.Pid, 0);
    int32_t created = -1;
    {
      TableSession s(FromUtf8(dir.Path()));
      const char c = 'g';
      ASSERT_EQ(write(child.ToChild, &c, 1), 1);
      EXPECT_EQ(ErrorCodeOf([&] { s.Open(); }), 0);
      ASSERT_EQ(read(child.FromChild, &created, sizeof(created)), ssize_t(sizeof(created)));
      EXPECT_GE(created, 0);
      EXPECT_EQ(created + s.Session.CreatedFiles, 2);
    }
    int status = 0;
    waitpid(child.Pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(child.ToChild);
    close(child.FromChild);
  }
}

// --- Change checks ------------------------------------------------------------------------

TEST_F(TableManagerTest, CheckForChangesInsideAReadBracketReadsNothing) {
  auto a = MakeSession();
  auto b = MakeSession();
  TestTableManager& ma = a->Open();
  b->Open();
  b->InsertRows(3);
  const int32_t counter = ma.RowsetManager()->UpdateCounter();
  ASSERT_TRUE(ma.LockObject(ltRead));
  EXPECT_FALSE(ma.CheckForChanges(false));
  EXPECT_EQ(ma.RowsetManager()->UpdateCounter(), counter);  // the header was not read
  ma.UnlockObject(ltRead);
  EXPECT_TRUE(ma.CheckForChanges(false));
  EXPECT_TRUE(a->Table->LockState().Contains(lsReadLocked));  // kept for the caller
  EXPECT_EQ(ma.GetRowCount(), 3);
  ma.UnlockObject(ltRead);
  EXPECT_FALSE(ma.CheckForChanges(false));
  ma.UnlockObject(ltRead);
}

// The check before a cursor's positioning skips ltRead while every file's
// header shows the cached counter; a counter another session moved is read
// under the lock. Skipped, the lock is taken by the next read from a file
// (the owner's check), which then reports the change.
TEST_F(TableManagerTest, CheckBeforeReadLocksOnlyWhenACounterMovedOrAFileIsRead) {
  for (const bool blob : {false, true}) {
    SCOPED_TRACE(blob ? "with a BLOB file" : "rows and index files");
    TempDirectory dir;
    TableSession a(FromUtf8(dir.Path()), {blob, false});
    TableSession b(FromUtf8(dir.Path()), {blob, false});
    TestTableManager& ma = a.Open();
    b.Open();
    b.InsertRows(3);
    const auto readLocked = [&] { return a.Table->LockState().Contains(lsReadLocked); };
    const auto endRead = [&] {
      ma.EndCursorRead();
      if (readLocked()) ma.UnlockObject(ltRead);
    };
    EXPECT_TRUE(ma.CheckForChangesBeforeRead());
    EXPECT_TRUE(readLocked());
    endRead();

    EXPECT_FALSE(ma.CheckForChangesBeforeRead());
    EXPECT_FALSE(readLocked()) << "nothing moved: no lock";
    endRead();

    b.InsertRows(1, 10);
    EXPECT_TRUE(ma.CheckForChangesBeforeRead());
    EXPECT_TRUE(readLocked());
    EXPECT_EQ(ma.GetRowCount(), 4);
    endRead();

    // The change lands between the check and a read from a file.
    EXPECT_FALSE(ma.CheckForChangesBeforeRead());
    b.InsertRows(1, 11);
    EXPECT_TRUE(static_cast<TWYVTableFileOwner&>(ma).CheckForChanges());
    EXPECT_TRUE(readLocked()) << "the file is read under the lock";
    EXPECT_EQ(ma.GetRowCount(), 5);
    endRead();

    // Without a skipped check, the owner's check takes no lock, as before.
    b.InsertRows(1, 12);
    EXPECT_TRUE(static_cast<TWYVTableFileOwner&>(ma).CheckForChanges());
    EXPECT_FALSE(readLocked());
  }
}

// The cursor's one-call check on a table A and B share: it reads a counter
// B moved and returns the new sum; unchanged, it takes no lock.
void ExpectPositioningSeesTheOtherSession(TableSession& A, TableSession& B) {
  TestTableManager& ma = A.Open();
  B.Open();
  const auto readLocked = [&] { return A.Table->LockState().Contains(lsReadLocked); };
  const auto endRead = [&] {
    ma.EndCursorRead();
    if (readLocked()) ma.UnlockObject(ltRead);
  };
  const int64_t empty = ma.CheckBeforePositioning();
  endRead();
  B.InsertRows(2);
  const int64_t afterInsert = ma.CheckBeforePositioning();
  EXPECT_NE(afterInsert, empty);
  EXPECT_EQ(afterInsert, B.Manager().GetUpdateCounter());
  EXPECT_EQ(ma.GetRowCount(), 2);
  endRead();
  EXPECT_EQ(ma.CheckBeforePositioning(), afterInsert);
  EXPECT_FALSE(readLocked()) << "nothing moved: no lock";
  endRead();
  B.InsertRows(1, 5);
  EXPECT_EQ(ma.CheckBeforePositioning(), B.Manager().GetUpdateCounter());
  EXPECT_EQ(ma.GetRowCount(), 3);
  endRead();
}

// The cursor's one-call check: on a shared table it reads a counter another
// session moved (through the files' mapped headers, the rows and the index
// file each) and returns the new sum; unchanged, it takes no lock. A table
// held exclusively is not looked at: the counter is the cached one.
TEST_F(TableManagerTest, CheckBeforePositioningSeesOtherSessionsOnlyWhenShared) {
  TempDirectory dir;
  TableSession a(FromUtf8(dir.Path()));
  TableSession b(FromUtf8(dir.Path()));
  ExpectPositioningSeesTheOtherSession(a, b);
  b.Close();

  TempDirectory other;
  TableSession x(FromUtf8(other.Path()));
  TestTableManager& mx = x.Open(ltExclusive);
  x.InsertRows(4);
  EXPECT_EQ(mx.CheckBeforePositioning(), mx.GetUpdateCounter());
  EXPECT_FALSE(x.Table->LockState().Contains(lsReadLocked));
  EXPECT_EQ(mx.GetRowCount(), 4);
}

// The same in memory: the files' view is their copy of their first bytes,
// and an unchanged table is still positioned on without a lock.
TEST_F(TableManagerTest, CheckBeforePositioningSeesOtherSessionsInMemory) {
  TWYVMemoryFileManager memory(nullptr);
  TableSession a(u"Mem", {.SharedFiles = &memory});
  TableSession b(u"Mem", {.SharedFiles = &memory});
  ExpectPositioningSeesTheOtherSession(a, b);
  b.Close();
}

// A table of the Information schema is filled by the database manager: a
// table not loaded yet is loaded (and the caller told to reload); a loaded
// one refreshes the catalog on a manual refresh or when always loaded, and
// is loaded again only when both hold. Closing marks it not loaded.
TEST_F(TableManagerTest, InformationTablesLoadBeforeTheFilesAreChecked) {
  struct Case {
    const char* Name;
    bool Loaded;
    bool Always;
    bool Manual;
    bool Answer;
    int32_t Refreshes;
    int32_t Loads;
  };
  const Case cases[] = {
      {"not loaded", false, false, false, true, 0, 1},
      {"loaded", true, false, false, false, 0, 0},
      {"loaded, manual refresh", true, false, true, false, 1, 0},
      {"loaded, always loaded", true, true, false, false, 1, 0},
      {"loaded, always loaded, manual refresh", true, true, true, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDirectory dir;
    TWYVMemoryFileManager memory(nullptr);  // the configuration database's files, in memory
    TableSession s(FromUtf8(dir.Path()));
    s.Catalog.Schema.SetName(u"Information");
    s.Db.SchemaFiles = &memory;
    TestTableManager& m = s.Open();
    s.Table->SetTableLoaded(c.Loaded);
    s.Table->SetAlwaysLoadTable(c.Always);
    EXPECT_EQ(m.CheckForChanges(c.Manual), c.Answer);
    EXPECT_EQ(s.Db.CatalogRefreshes, c.Refreshes);
    EXPECT_EQ(s.Db.InformationLoads, c.Loads);
    // Only the file check takes the read lock.
    EXPECT_EQ(s.Table->LockState().Contains(lsReadLocked), !c.Answer);
    m.UnlockObject(ltRead);
    s.Table->SetTableLoaded(true);
    s.Close();
    EXPECT_FALSE(s.Table->TableLoaded());
  }
}

// --- EMPTY ------------------------------------------------------------------------------------

// Session B wrote after A last looked; A's empty must still be seen by B.
TEST_F(TableManagerTest, SessionBSeesSessionAsEmpty) {
  auto a = MakeSession();
  auto b = MakeSession();
  TestTableManager& ma = a->Open();
  TestTableManager& mb = b->Open();
  a->InsertRows(3);
  b->InsertRows(1, 10);
  EXPECT_TRUE(ma.Empty(true));
  EXPECT_EQ(ma.GetRowCount(), 0);
  EXPECT_TRUE(mb.CheckForChanges(false));
  mb.UnlockObject(ltRead);
  EXPECT_EQ(mb.GetRowCount(), 0);
  EXPECT_EQ(mb.RowsetManager()->LastNumber(), 0);
  EXPECT_EQ(a->Table->TransactionLockCount(), 0);
  EXPECT_FALSE(a->Table->LockState().Contains(lsWriteLocked));
}

class ReferencedTableTest : public TableManagerTest {
 protected:
  void SetUp() override {
    S = MakeSession();
    Lines = S->Catalog.AddTable(u"Lines", 2);
    Lines->SetInternalName(u"Lines");
    cattest::TableFixture::AddColumn(*Lines, u"Id", tcInteger);
    cattest::TableFixture::AddColumn(*Lines, u"Ref", tcInteger);
    Lines->Columns()->SetupColumnInformation();
    Lines->SetRowsetRowSize(Lines->Columns()->RowsetRowSize());
    Key = cattest::TableFixture::AddReferringForeignKey(*Lines, *S->Table, u"LinesToOrders");
  }
  TestTableManager& LinesManager() { return *static_cast<TestTableManager*>(S->Registry.Get(Lines)); }

  std::unique_ptr<TableSession> S;
  TWYVBaseTable* Lines = nullptr;
  TWYVConstraint* Key = nullptr;
};

TEST_F(ReferencedTableTest, EmptyRefusesWhileAnotherTableRefersToIt) {
  TestTableManager& orders = S->Open();
  S->InsertRows(2);
  ASSERT_TRUE(LinesManager().Opened());  // a constraint table, opened with Orders
  S->InsertRows(LinesManager(), 1);
  std::u16string message;
  try {
    orders.Empty(false);
    ADD_FAILURE() << "the empty went through";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1004);
    message = e.ErrorMsg();
  }
  EXPECT_EQ(message,
            u"The foreign key constraint LinesToOrders for the table Lines has been violated (Foreign keys exist "
            u"which refer to the primary or unique key 1 in the table Orders)");
  EXPECT_EQ(orders.GetRowCount(), 2);
  EXPECT_EQ(S->Table->TransactionLockCount(), 0);
  // A referring table that is not open cannot be checked (402).
  LinesManager().ForceClose();
  EXPECT_EQ(ErrorOf([&] { orders.Empty(false); }),
            CodeAndMessage(WYV_ERR_NOT_OPEN,
                           u"The table Lines must be open in order to perform this operation (CHECK CONSTRAINT)"))
      << "the empty went through";
  LinesManager().LockObject(ltShared);
  LinesManager().Open(true);
  EXPECT_FALSE(Lines->LockState().Contains(lsReadLocked));
  // Without the referring rows, or with IGNORE CONSTRAINTS, it empties.
  EXPECT_TRUE(LinesManager().Empty(true));
  EXPECT_TRUE(orders.Empty(false));
  EXPECT_EQ(orders.GetRowCount(), 0);
  S->InsertRows(2);
  S->InsertRows(LinesManager(), 1);
  EXPECT_TRUE(orders.Empty(true));
}

TEST_F(ReferencedTableTest, ConstraintTablesCloseAfterTheTable) {
  S->Open();
  EXPECT_TRUE(LinesManager().Opened());
  EXPECT_TRUE(Lines->LockState().Contains(lsSharedLocked));
  S->Close();
  EXPECT_FALSE(Lines->LockState().Contains(lsSharedLocked));
}

// A constraint table that cannot be opened (its last write was
// interrupted): the ones opened before it close again, and so does the table.
TEST_F(ReferencedTableTest, AFailedConstraintTableClosesTheOnesOpenedBeforeIt) {
  TWYVBaseTable* notes = S->Catalog.AddTable(u"Notes", 3);
  notes->SetInternalName(u"Notes");
  notes->Columns()->SetupColumnInformation();
  notes->SetRowsetRowSize(notes->Columns()->RowsetRowSize());
  cattest::TableFixture::AddReferringForeignKey(*notes, *S->Table, u"NotesToOrders");
  {
    // Another session makes Notes' files (a table of the same form, without
    // the foreign key), then its rows file is left as an interrupted write.
    TableSession other(FromUtf8(Dir.Path()));
    TWYVBaseTable* same = other.Catalog.AddTable(u"Notes", 3);
    same->SetInternalName(u"Notes");
    same->Columns()->SetupColumnInformation();
    same->SetRowsetRowSize(same->Columns()->RowsetRowSize());
    other.Registry.Open(same, ltShared);
  }
  {
    std::fstream file(Dir.File("Notes.WYVTbl"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(53);  // the header's Writing flag
    file.put(1);
  }
  EXPECT_EQ(ErrorCodeOf([&] { S->Open(); }), WYV_ERR_METADATA);
  EXPECT_FALSE(LinesManager().Opened());
  EXPECT_FALSE(Lines->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(notes->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(S->Table->LockState().Contains(lsSharedLocked));
}

// --- Indexes ---------------------------------------------------------------------------------

// The Ref values in the order of index IndexNumber.
std::vector<int32_t> RefsInIndexOrder(TestTableManager& M, int32_t IndexNumber) {
  std::vector<int32_t> refs;
  auto row = M.RowsetManager()->CreateNewRow();
  auto values = M.CreateRowValues();
  static_cast<TWYVRowsetRowValues*>(values.get())->SetRow(row.get());
  for (bool more = M.ReadFirstIndexRow(IndexNumber, *row); more; more = M.ReadNextIndexRow(IndexNumber, *row))
    refs.push_back(values->RowValue(2)->AsInteger());
  static_cast<TWYVRowsetRowValues*>(values.get())->SetRow(nullptr);
  return refs;
}

void DeleteRow(TestTableManager& M, int32_t Number) {
  M.LockObject(ltTransaction);
  const bool write = M.LockObject(ltWrite);
  auto row = M.RowsetManager()->CreateNewRow();
  auto values = M.CreateRowValues();
  static_cast<TWYVRowsetRowValues*>(values.get())->SetRow(row.get());
  ASSERT_TRUE(M.ReadRowByNumber(Number, *row));
  int32_t counter = 0;
  M.RowsetNavigator()->Delete(*values, Number, counter);
  static_cast<TWYVRowsetRowValues*>(values.get())->SetRow(nullptr);
  M.WriteFiles(false);
  if (write) M.UnlockObject(ltWrite);
  M.UnlockObject(ltTransaction);
}

TEST_F(TableManagerTest, CreateIndexBuildsLiveRowsAndDropRenumbers) {
  auto s = MakeSession();
  TestTableManager& m = s->Open();
  s->InsertRows(5);
  DeleteRow(m, 3);
  s->AddRefIndex();
  ASSERT_TRUE(m.CreateIndex(1, false));
  EXPECT_EQ(RefsInIndexOrder(m, 1), (std::vector<int32_t>{10, 20, 40, 50}));
  // A second index after it; dropping the first moves it to number 1.
  s->AddRefIndex(u"ByRef2");
  ASSERT_TRUE(m.CreateIndex(2, true));
  EXPECT_EQ(m.IndexNavigatorCount(), 3);
  EXPECT_TRUE(m.DropIndex(1, true));
  std::unique_ptr<TWYVConfigObject> dropped(s->Table->Indexes()->Delete(1));
  ASSERT_EQ(m.IndexNavigatorCount(), 2);
  EXPECT_EQ(m.IndexNavigator(1)->IndexNumber(), 1);
  EXPECT_EQ(m.IndexManager()->IndexCount(), 2);
  EXPECT_TRUE(RefsInIndexOrder(m, 1).empty());  // created empty
}

TEST_F(TableManagerTest, CreateIndexCancelledPutsTheIndexFileBack) {
  auto s = MakeSession();
  TestTableManager& m = s->Open();
  s->InsertRows(40);
  const std::string before = ReadFileBytes(FilePath(".WYVIdx"));
  s->AddRefIndex();
  s->Session.CancelAtPercent = 50;
  EXPECT_FALSE(m.CreateIndex(1, false));
  EXPECT_EQ(ReadFileBytes(FilePath(".WYVIdx")), before);
  EXPECT_EQ(m.IndexNavigatorCount(), 1);
  EXPECT_EQ(m.IndexManager()->IndexCount(), 1);
}

// A write of an index page fails half-way through the build: the failure
// reaches the caller and the index file is as it was.
TEST_F(TableManagerTest, CreateIndexWithAnIOErrorFailsAndLeavesTheFileByteIdentical) {
  auto s = MakeSession();
  s->Table->SetMaxIndexBufferSize(MinMaxIndexBufferSize);
  TestTableManager& m = s->Open(ltExclusive);  // pages are written when the cache is full
  s->InsertRows(20000);
  m.WriteFiles(true);
  const std::string index = FilePath(".WYVIdx");
  const std::string before = ReadFileBytes(index);
  s->AddRefIndex();
  int64_t pageWrites = 0;
  platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
    const bool pageWrite = Op.Kind == platform::FileOperationKind::Write &&
                           Op.Path.size() > 7 && Op.Path.substr(Op.Path.size() - 7) == ".WYVIdx" && Op.Offset >= 8192;
    if (pageWrite && ++pageWrites == 2) return platform::FileOperationVerdict::Fail;
    return platform::FileOperationVerdict::Proceed;
  });
  const int32_t code = ErrorCodeOf([&] { m.CreateIndex(1, false); });
  platform::SetFileOperationHook({});
  EXPECT_EQ(code, WYV_ERR_CORRUPT);
  EXPECT_GE(pageWrites, 2);
  EXPECT_EQ(ReadFileBytes(index), before);
  EXPECT_EQ(m.IndexNavigatorCount(), 1);
  // The table goes on: the same index builds once the disk behaves.
  ASSERT_TRUE(m.CreateIndex(1, false));
  EXPECT_EQ(int32_t(RefsInIndexOrder(m, 1).size()), 20000);
}

TEST_F(TableManagerTest, AlterIndexRebuildsAndCancelPutsTheFileBack) {
  auto s = MakeSession();
  TestTableManager& m = s->Open();
  s->InsertRows(6);
  s->AddRefIndex();
  ASSERT_TRUE(m.CreateIndex(1, false));
  m.WriteFiles(false);
  const std::string built = ReadFileBytes(FilePath(".WYVIdx"));
  m.BeginAlterIndex(1);
  EXPECT_NE(ReadFileBytes(FilePath(".WYVIdx")), built);
  m.CancelAlterIndex();
  EXPECT_EQ(ReadFileBytes(FilePath(".WYVIdx")), built);
  m.BeginAlterIndex(1);
  s->Table->Indexes()->GetIndex(1)->IndexColumns()->GetIndexColumn(0)->SetDescending(true);
  ASSERT_TRUE(m.EndAlterIndex(1, false));
  EXPECT_EQ(RefsInIndexOrder(m, 1), (std::vector<int32_t>{60, 50, 40, 30, 20, 10}));
}

// A free-list head past the end of the index file makes every insertion
// of the rebuild meet a corrupt page (601): without repair the rebuild
// stops and the file is put back; with repair each such row is marked
// deleted and the rebuild goes on.
TEST_F(TableManagerTest, RebuildStopsOnACorruptPageUnlessRepairing) {
  auto s = MakeSession();
  TestTableManager& m = s->Open();
  s->InsertRows(4);
  s->AddRefIndex();
  ASSERT_TRUE(m.CreateIndex(1, false));
  m.WriteFiles(false);
  const std::string built = ReadFileBytes(FilePath(".WYVIdx"));
  m.BeginAlterIndex(1);
  m.IndexManager()->SetNextFreeNumber(1000000);
  EXPECT_EQ(ErrorCodeOf([&] { m.EndAlterIndex(1, false); }), WYV_ERR_CORRUPT);
  EXPECT_EQ(ReadFileBytes(FilePath(".WYVIdx")), built);
  EXPECT_FALSE(m.IndexBuildDeletedRows());
  EXPECT_EQ(m.GetRowCount(), 4);
  m.BeginAlterIndex(1);
  m.IndexManager()->SetNextFreeNumber(1000000);
  EXPECT_TRUE(m.EndAlterIndex(1, true));
  EXPECT_TRUE(m.IndexBuildDeletedRows());
  EXPECT_EQ(m.GetRowCount(), 0);
}

// A text index holds one key per word of each row's text.
TEST_F(TableManagerTest, TextIndexBuildsOneKeyPerWord) {
  auto s = MakeSession();
  TWYVColumn* note = cattest::TableFixture::AddColumn(*s->Table, u"Note", tcCharacter, 40);
  s->Table->Columns()->SetupColumnInformation();
  s->Table->SetRowsetRowSize(s->Table->Columns()->RowsetRowSize());
  TestTableManager& m = s->Open();
  s->InsertRows(3);
  {
    // The texts, written into the rows as an update would.
    m.LockObject(ltTransaction);
    const bool write = m.LockObject(ltWrite);
    auto row = m.RowsetManager()->CreateNewRow();
    auto values = m.CreateRowValues();
    static_cast<TWYVRowsetRowValues*>(values.get())->SetRow(row.get());
    const char16_t* texts[] = {u"red green", u"blue red", nullptr};
    for (int32_t n = 1; n <= 3; ++n) {
      ASSERT_TRUE(m.ReadRowByNumber(n, *row));
      if (texts[n - 1] != nullptr)
        values->RowValue(note->Position())->AsString(texts[n - 1]);
      int32_t counter = 0;
      m.RowsetNavigator()->Update(*values, n, counter);
    }
    static_cast<TWYVRowsetRowValues*>(values.get())->SetRow(nullptr);
    m.WriteFiles(false);
    if (write) m.UnlockObject(ltWrite);
    m.UnlockObject(ltTransaction);
  }
  TWYVIndex* words = s->AddRefIndex(u"Words");
  words->SetIndexType(WYV_INDEX_TEXT);
  static_cast<TWYVIndexColumn*>(words->IndexColumns()->GetIndexColumn(0))->SetSourceColumn(note);
  ASSERT_TRUE(m.CreateIndex(1, false));
  std::vector<int32_t> rows;
  auto row = m.RowsetManager()->CreateNewRow();
  for (bool more = m.ReadFirstIndexRow(1, *row); more; more = m.ReadNextIndexRow(1, *row)) rows.push_back(row->Number());
  // blue (2), green (1), red (1, 2); the row without text has no key.
  EXPECT_EQ(rows, (std::vector<int32_t>{2, 1, 1, 2}));
}

// --- Streams -------------------------------------------------------------------------------------

TEST_F(TableManagerTest, BlobStreamsStoreTheCompressedSizeAndSkipEmptyValues) {
  auto s = MakeSession({true, false});
  TestTableManager& m = s->Open();
  TWYVMemoryStream value(csUnicode);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "row value " + std::to_string(i % 7) + ";";
  value.Write(text.data(), int32_t(text.size()));
  int32_t block = 0;
  int32_t stored = 0;
  m.WriteBlobStream(5, block, stored, 6, value);
  EXPECT_GT(block, 0);
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, int32_t(text.size()));
  TWYVMemoryStream raw(csUnicode);
  m.ReadBlobStream(5, block, raw, false);
  EXPECT_EQ(raw.Size(), stored);
  TWYVMemoryStream back(csUnicode);
  m.ReadBlobStream(5, block, back, true);
  ASSERT_EQ(back.Size(), int32_t(text.size()));
  EXPECT_EQ(std::memcmp(back.Memory(), text.data(), text.size()), 0);
  // An empty value without a chain takes none, compressed or not.
  const int32_t blocks = m.BlobManager()->LastNumber();
  TWYVMemoryStream empty(csUnicode);
  for (int32_t level : {0, 6}) {
    int32_t none = 0;
    int32_t size = -1;
    m.WriteBlobStream(6, none, size, level, empty);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(size, 0);
  }
  EXPECT_EQ(m.BlobManager()->LastNumber(), blocks);
}

TEST_F(TableManagerTest, TableWithoutBlobColumnsNeverTouchesABlobFile) {
  auto s = MakeSession();
  TestTableManager& m = s->Open();
  TWYVMemoryStream value(csUnicode);
  value.Write("abc", 3);
  int32_t block = 0;
  int32_t stored = 0;
  m.WriteBlobStream(1, block, stored, 0, value);
  m.WriteFiles(true);
  EXPECT_EQ(block, 0);
  EXPECT_FALSE(FileThere(FilePath(".WYVBlb")));
  EXPECT_EQ(m.BlobManager()->FileStream(), nullptr);
}

TEST_F(TableManagerTest, PublishedUpdatesStreamsRoundTripCompressed) {
  auto s = MakeSession({false, true});
  TestTableManager& m = s->Open();
  EXPECT_EQ(m.GetPublishedUpdatesSize(), 0);
  TWYVMemoryStream record(csUnicode);
  std::string text(3000, 'u');
  record.Write(text.data(), int32_t(text.size()));
  m.WritePublishedUpdatesStream(record, 9);
  m.WritePublishedUpdatesStream(record, 0);
  const int64_t blocks = m.PublishedUpdatesManager()->LastNumber();
  EXPECT_EQ(m.GetPublishedUpdatesSize(), blocks * s->Table->PublishBlockSize());
  int32_t next = 1;
  TWYVMemoryStream first(csUnicode);
  m.ReadPublishedUpdatesStream(next, first, true);
  EXPECT_EQ(first.Size(), int32_t(text.size()));
  EXPECT_EQ(next, 2);  // the compressed record fits one block
  TWYVMemoryStream second(csUnicode);
  m.ReadPublishedUpdatesStream(next, second, false);
  EXPECT_EQ(second.Size(), int32_t(text.size()));
  EXPECT_EQ(next, blocks + 1);
}

// --- Backup and restore ------------------------------------------------------------------------------

class BackupTest : public TableManagerTest {
 protected:
  std::u16string BackupName() { return FromUtf8(Dir.File("orders.backup")); }
  std::unique_ptr<TWYVFileStream> NewBackup(TableSession& S) { return S.Files.CreateFile(BackupName(), true, false, false); }
  std::unique_ptr<TWYVFileStream> OpenBackup(TableSession& S) { return S.Files.OpenFile(BackupName(), true, false, false); }
};

TEST_F(BackupTest, RestoreGivesBackTheFilesByteForByte) {
  auto s = MakeSession({true, true});
  TestTableManager& m = s->Open();
  s->InsertRows(20);
  TWYVMemoryStream value(csUnicode);
  value.Write("a BLOB value", 12);
  int32_t block = 0;
  int32_t stored = 0;
  m.WriteBlobStream(1, block, stored, 0, value);
  m.WritePublishedUpdatesStream(value, 0);
  m.WriteFiles(true);
  std::vector<std::string> saved;
  const char* const extensions[] = {".WYVTbl", ".WYVIdx", ".WYVBlb", ".WYVPbl"};
  for (const char* ext : extensions) saved.push_back(ReadFileBytes(FilePath(ext)));
  {
    auto backup = NewBackup(*s);
    int64_t current = 0;
    ASSERT_TRUE(m.Backup(*backup, m.GetFilesSize(true), current, 0, true));
    backup->Close();
  }
  s->InsertRows(5, 100);
  m.WriteBlobStream(2, block, stored, 0, value);
  m.WriteFiles(true);
  {
    auto backup = OpenBackup(*s);
    int64_t current = 0;
    ASSERT_TRUE(m.Restore(*backup, backup->Size(), current, 0));
  }
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ReadFileBytes(FilePath(extensions[i])), saved[i]) << extensions[i];
  m.ReloadFiles();
  EXPECT_EQ(m.GetRowCount(), 20);
}

TEST_F(BackupTest, RestoreDropsAStrayBlobFileAndKeepsAValidPublishedHeader) {
  auto s = MakeSession({false, true});
  TestTableManager& m = s->Open();
  s->InsertRows(3);
  TWYVMemoryStream value(csUnicode);
  value.Write("update", 6);
  m.WritePublishedUpdatesStream(value, 0);
  m.WriteFiles(true);
  {
    auto backup = NewBackup(*s);
    int64_t current = 0;
    ASSERT_TRUE(m.Backup(*backup, m.GetFilesSize(true), current, 0, false));  // no updates
    backup->Close();
  }
  { std::ofstream(FilePath(".WYVBlb")) << "left from an earlier table"; }
  {
    auto backup = OpenBackup(*s);
    int64_t current = 0;
    ASSERT_TRUE(m.Restore(*backup, backup->Size(), current, 0));
  }
  EXPECT_FALSE(FileThere(FilePath(".WYVBlb")));
  s->Close();
  // The published file opens again: its header is whole and holds no updates.
  TestTableManager& again = s->Open();
  EXPECT_GE(int64_t(ReadFileBytes(FilePath(".WYVPbl")).size()), PublishedActualHeaderSize);
  EXPECT_EQ(again.PublishedUpdatesManager()->LastNumber(), 0);
  EXPECT_EQ(again.GetRowCount(), 3);
}

// --- Closed-manager file operations ----------------------------------------------------------------

TEST_F(TableManagerTest, RenameAndDropWorkOnAClosedManagerOnly) {
  auto s = MakeSession({true, false});
  TestTableManager& m = s->Open();
  EXPECT_ANY_THROW(m.Rename(u"Moved", true, true, true, true));
  EXPECT_TRUE(FileThere(FilePath(".WYVTbl")));  // an open manager keeps its files
  s->Close();
  m.Rename(u"Moved", true, true, false, false);
  EXPECT_TRUE(FileThere(Dir.File("Moved.WYVTbl")));
  EXPECT_TRUE(FileThere(Dir.File("Moved.WYVIdx")));
  EXPECT_TRUE(FileThere(FilePath(".WYVBlb")));
  EXPECT_EQ(m.RowsetManager(), nullptr);  // the call's managers are gone
  m.Rename(u"Moved", false, false, true, false);
  s->Table->SetInternalName(u"Moved");
  { std::ofstream(Dir.File("Moved.WYVPbl")) << "stray"; }
  m.Drop();
  for (const char* ext : {".WYVTbl", ".WYVIdx", ".WYVBlb", ".WYVPbl"})
    EXPECT_FALSE(FileThere(Dir.File(std::string("Moved") + ext))) << ext;
  m.Drop();  // nothing left to drop: no failure
}

// --- Rows -------------------------------------------------------------------------------------------------

TEST_F(TableManagerTest, EveryRowGotIsPutBack) {
  auto s = MakeSession();
  TestTableManager& m = s->Open();
  s->InsertRows(4);
  TWYVMemoryStream* first = m.GetRow(1, true);
  TWYVMemoryStream* third = m.GetRow(3, false);
  EXPECT_EQ(m.RowsInUse(), 2);
  m.PutRow(first);
  m.PutRow(third);
  EXPECT_EQ(m.RowsInUse(), 0);
  TWYVMemoryStream stranger(csUnicode);
  EXPECT_ANY_THROW(m.PutRow(&stranger));
  auto row = m.RowsetManager()->CreateNewRow();
  EXPECT_TRUE(m.ReadRowByNumber(4, *row));
  EXPECT_FALSE(m.ReadRowByNumber(5, *row));
}

}  // namespace
}  // namespace wyv
