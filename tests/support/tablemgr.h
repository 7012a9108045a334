// Helpers of the table manager tests: one session's open database over a
// folder of real files (its own catalog copy with the table "Orders", a
// real database lock file, the table registry, a session that records the
// warnings and progress), and a table manager whose row-change slots, left
// to the layer above, are stand-ins. Rows are written the way a row change
// writes them: the rows navigator under ltTransaction and ltWrite, then the
// files' write.
// Shared by the storage and exec tests and the benchmarks (tests/support/:
// the helpers more than one test folder uses).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "tests/support/dblocks.h"
#include "tests/support/basetables.h"

namespace wyv::tablemgrtest {

// A child process with a pipe each way: Child (the read end from the
// parent, the write end to the parent) runs in the child, which then exits
// with what Child answers. Pid is -1 when the pipes or the fork failed.
struct PipedChild {
  pid_t Pid = -1;
  int ToChild = -1;
  int FromChild = -1;
};
template <typename Body>
PipedChild ForkPipedChild(Body&& Child) {
  int down[2];
  int up[2];
  if (pipe(down) != 0) return {};
  if (pipe(up) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    _exit(Child(down[0], up[1]));
  }
  close(down[0]);
  close(up[1]);
  return {pid, down[1], up[0]};
}

// The session: the System user, warnings and progress recorded; progress
// answers False (cancel) from CancelAtPercent on.
class RecordingSession : public dblocktest::UserStackSession {
 public:
  void CheckPrivilege(TWYVPrivilegedConfigObject*, int32_t, std::u16string_view) override {}
  void LogEvent(int32_t Category, int32_t FunctionCode, std::u16string_view, int32_t) override {
    if (Category == 1 && FunctionCode == WYV_FUNCTION_OPEN_TABLE) ++CreatedFiles;
  }
  void LogError(const std::exception& Exception, int32_t FunctionCode) override {
    const auto* e = dynamic_cast<const EWYVException*>(&Exception);
    LoggedErrors.push_back({e != nullptr ? e->ErrorCode() : 9999, FunctionCode});
  }
  TWYVTriggerEvaluator* SessionTriggerEvaluator() override { return TriggerEvaluator; }
  TWYVViewQueryFactory* SessionViewQueryFactory() override { return ViewQueries; }
  TWYVRoutineEvaluator* SessionRoutineEvaluator() override { return RoutineEvaluator; }
  bool SessionSetProgress(int32_t PercentDone) override {
    Progress.push_back(PercentDone);
    return CancelAtPercent < 0 || PercentDone < CancelAtPercent;
  }
  int32_t SessionRowLockRetries() override { return RowLockRetries; }
  int32_t SessionRowLockWait() override { return RowLockWait; }
  bool SessionDetectRowChanges() override { return DetectRowChanges; }
  bool SessionFlushWrites() override { return FlushWrites; }

  int32_t CreatedFiles = 0;
  // (error code, function code) of every logged failure.
  std::vector<std::pair<int32_t, int32_t>> LoggedErrors;
  TWYVTriggerEvaluator* TriggerEvaluator = nullptr;
  TWYVViewQueryFactory* ViewQueries = nullptr;
  TWYVRoutineEvaluator* RoutineEvaluator = nullptr;
  std::vector<int32_t> Progress;
  int32_t CancelAtPercent = -1;
  int32_t RowLockRetries = 15;
  int32_t RowLockWait = 100;
  bool DetectRowChanges = false;
  bool FlushWrites = true;
};

class SessionDatabase : public dblocktest::FakeDatabaseServices {
 public:
  TWYVLocalSessionServices* GetDatabaseSession() override { return Session; }
  void RefreshCatalog() override { ++CatalogRefreshes; }
  void LoadInformationTable(TWYVPrivilegedConfigObject*) override { ++InformationLoads; }
  TWYVRedoJournal* GetDatabaseJournal() override { return Journal; }
  TWYVSpillFile* GetDatabaseSpillFile() override { return SpillFile; }
  // Timestamps counted up from NextTimeStamp when it is set.
  int64_t GetNextTimeStamp() override {
    return NextTimeStamp > 0 ? NextTimeStamp++ : NextProcessTimeStamp();
  }
  int64_t NextTimeStamp = 0;
  TWYVLocalSessionServices* Session = nullptr;
  TWYVRedoJournal* Journal = nullptr;
  TWYVSpillFile* SpillFile = nullptr;
  int32_t CatalogRefreshes = 0;
  int32_t InformationLoads = 0;
};

// The table manager as it is, with its row-lock attempts and waits
// counted; a wait does not sleep.
class TestTableManager : public TWYVTableManager {
 public:
  using TWYVTableManager::TWYVTableManager;
  using TWYVTableManager::CheckForChanges;
  bool LockRowOnce(int32_t RowNumber) override {
    ++LockAttempts;
    return TWYVTableManager::LockRowOnce(RowNumber);
  }
  void SleepRowLockWait(int32_t Milliseconds) override { Waits.push_back(Milliseconds); }
  int32_t LockAttempts = 0;
  std::vector<int32_t> Waits;
};

// Column layout of "Orders": __RowID, Id, Ref (Integer), Memo (BLOB) when asked.
struct TableShape {
  bool Blob = false;
  bool Published = false;
  // The database's files, shared by the sessions that name the same one
  // (a database in memory); each session's own files on disk when null.
  TWYVFileManager* SharedFiles = nullptr;
};

// One session's open database with the table "Orders" (lock slot 1).
class TableSession {
 public:
  TableSession(const std::u16string& Path, TableShape Shape = {}) : FShape(Shape) {
    Session.Config = &Catalog.B.Config;
    Session.Current = Catalog.B.Config.SystemUser();
    Db.Path = Path;
    Db.Session = &Session;
    Db.SchemaFiles = Shape.SharedFiles != nullptr ? Shape.SharedFiles : &Files;
    Db.TableManagers = &Registry;
    Table = Catalog.AddTable(u"Orders", 1);
    Table->SetInternalName(u"Orders");
    Id = cattest::TableFixture::AddColumn(*Table, u"Id", tcInteger);
    Ref = cattest::TableFixture::AddColumn(*Table, u"Ref", tcInteger);
    if (Shape.Blob) cattest::TableFixture::AddColumn(*Table, u"Memo", tcLob);
    // As a loaded catalog has them: the column offsets and the row size.
    Table->Columns()->SetupColumnInformation();
    Table->SetRowsetRowSize(Table->Columns()->RowsetRowSize());
    if (Shape.Published) Table->SetIsPublished(true);
    Registry.SetManagerFactory([](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
      return std::unique_ptr<TWYVSchemaObjectManager>(
          std::make_unique<TestTableManager>(Owner, static_cast<TWYVBaseTable*>(Object)));
    });
    DatabaseEntry = dblocktest::MakeDatabase();
    CatalogEntry = dblocktest::MakeCatalog();
    DbFiles = std::make_unique<TWYVDatabaseFiles>(&Db, DatabaseEntry.get(), CatalogEntry.get(), Db.SchemaFiles);
    DbFiles->Init();
    DbFiles->Open(ltShared);
    Db.LockManager = DbFiles->LockManager();
    Db.Journal = DbFiles->Journal();
    Db.SpillFile = DbFiles->SpillFile();
  }
  ~TableSession() {
    try {
      Registry.CloseAll();
      Registry.RemoveAllUnused();
    } catch (...) {
    }
    Db.Journal = nullptr;
    Db.SpillFile = nullptr;
    DbFiles->Close();
    Db.LockManager = nullptr;
  }
  TableSession(const TableSession&) = delete;
  TableSession& operator=(const TableSession&) = delete;

  // The table's manager, opened through the registry under ltShared.
  TestTableManager& Open(TWYVLockType LockType = ltShared) {
    return *static_cast<TestTableManager*>(Registry.Open(Table, LockType));
  }
  TestTableManager& Manager() { return *static_cast<TestTableManager*>(Registry.Get(Table)); }
  void Close() {
    Manager().Close(false, true, true);
    Manager().UnlockObject(ltShared);
  }

  // A plain index "ByRef" on Ref, appended to the catalog's indexes
  // (number 1 after the hidden primary key).
  TWYVIndex* AddRefIndex(std::u16string_view Name = u"ByRef") {
    auto index = std::make_unique<TWYVIndex>(Table->ConfigRoot(), Table->Catalog());
    index->SetName(Name);
    index->SetParent(Table->Indexes());
    index->SetIndexType(WYV_INDEX_PLAIN);
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(Ref);
    index->IndexColumns()->Add(std::move(column));
    return static_cast<TWYVIndex*>(Table->Indexes()->Add(std::move(index)));
  }

  // Writes Count rows (Id = first + i, Ref = (first + i) x 10) as a row
  // change does, keys of the primary key included; the manager's Write
  // follows unless WriteAfter is off.
  void InsertRows(int32_t Count, int32_t First = 1) { InsertRows(Manager(), Count, First); }
  static void InsertRows(TestTableManager& m, int32_t Count, int32_t First = 1, bool WriteAfter = true) {
    // What other sessions wrote is read first, as a transaction's start does.
    m.CheckForChanges(false);
    m.UnlockObject(ltRead);
    m.LockObject(ltTransaction);
    const bool write = m.LockObject(ltWrite);
    TWYVRowsetManager& rows = *m.RowsetManager();
    auto scratch = rows.CreateNewRow();
    TWYVRowsetRowValues values(rows, *m.GetColumns());
    values.SetRow(scratch.get());
    for (int32_t i = 0; i < Count; ++i) {
      values.Clear();
      values.Items(0)->AsInteger(rows.GetLastRowID());
      values.Items(1)->AsInteger(First + i);
      values.Items(2)->AsInteger((First + i) * 10);
      int32_t number = 0;
      int32_t counter = 0;
      m.RowsetNavigator()->Insert(rows.GetLastVersion(), values, number, counter);
      for (int32_t k = 0; k < m.IndexNavigatorCount(); ++k) {
        m.FillKeyValues(values, k, true);
        m.IndexNavigator(k)->Insert(*m.KeyValues(k), number);
      }
    }
    values.SetRow(nullptr);
    if (WriteAfter) m.Write(false);
    if (write) m.UnlockObject(ltWrite);
    m.UnlockObject(ltTransaction);
  }

  TableShape FShape;
  cattest::TableFixture Catalog;
  RecordingSession Session;
  SessionDatabase Db;
  TWYVOSFileManager Files{nullptr};
  TWYVTableManagers Registry{&Db};
  TWYVBaseTable* Table = nullptr;
  TWYVColumn* Id = nullptr;
  TWYVColumn* Ref = nullptr;
  std::unique_ptr<dblocktest::LayoutObject> DatabaseEntry;
  std::unique_ptr<dblocktest::LayoutObject> CatalogEntry;
  std::unique_ptr<TWYVDatabaseFiles> DbFiles;
};

// An index of Type over Column.
inline TWYVIndex* AddIndex(TWYVBaseTable& Table, std::u16string_view Name, int32_t Type, TWYVColumn* Column) {
  auto index = std::make_unique<TWYVIndex>(Table.ConfigRoot(), Table.Catalog());
  index->SetName(Name);
  index->SetParent(Table.Indexes());
  index->SetIndexType(Type);
  auto column = index->IndexColumns()->GetNewObject();
  static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(Column);
  index->IndexColumns()->Add(std::move(column));
  return static_cast<TWYVIndex*>(Table.Indexes()->Add(std::move(index)));
}

// A constraint of Type over Column (none: no columns), enforced by Index when given.
inline TWYVConstraint* AddKey(TWYVBaseTable& Table, std::u16string_view Name, int32_t Type, TWYVColumn* Column,
                       TWYVIndex* Index) {
  auto key = std::make_unique<TWYVConstraint>(Table.ConfigRoot(), Table.Catalog());
  key->SetParent(Table.Constraints());
  key->SetName(Name);
  key->SetConstraintType(Type);
  if (Column != nullptr) {
    auto member = key->ConstraintColumns()->GetNewObject();
    static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(Column);
    key->ConstraintColumns()->Add(std::move(member));
  }
  TWYVConstraint* added = Table.Constraints()->Add(std::move(key));
  if (Index != nullptr) {
    Index->SetOwnerConstraint(added);
    added->SetEnforcingIndex(Index);
  }
  return added;
}

}  // namespace wyv::tablemgrtest
