// Helpers of the backup, restore and update-file tests: an engine and a
// logged-in session over a configuration folder with the database "Sales"
// and the store "Vault", SQL text run through the session's evaluator (on
// a database, or on the Configuration database for the statements that
// name their database), tables made by CREATE TABLE, rows written and read
// through the table managers, and the files of a folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/localtx.h"
#include "tests/managers/storeheaderbytes.h"
#include "tests/managers/tableddlsupport.h"

namespace wyv::backuptest {

using testsession::TestSession;

// One process's engine and logged-in session over ConfigDir.
struct World {
  explicit World(const std::string& ConfigDir, std::u16string_view SessionName = u"A") {
    std::filesystem::create_directories(ConfigDir);
    Engine = testsession::MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir));
    Session = localtx::NewSession(*Engine, SessionName);
  }
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

inline TWYVStore* AddStore(TWYVLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Path) {
  TWYVStore* store = Session.BeginCreateStore(Name);
  store->SetStoreType(stLocal);
  store->SetPath(Path);
  Session.EndCreateStore(store);
  return store;
}


// Parses Text as one statement and runs it through Session's evaluator
// with Db as the context's database (none: the Configuration database):
// "ok", "#code message" or "!" and the text of any other failure.
inline std::string RunSql(TestSession& Session, std::u16string_view Text, TWYVDatabaseManager* Db = nullptr) {
  TWYVCompiledExpr expression;
  expression.SetExpression(Text);
  TWYVExprParser parser;
  parser.Initialize(&expression);
  TWYVTokenTreeOwner tree;
  const TRaised parsed = RaisedBy([&] { tree.reset(parser.ParseStatement(0)); });
  if (parsed.Code != 0) return "parse: " + ToUtf8(parsed.Message);
  TWYVLocalExprEvaluator& evaluator = *Session.Evaluator();
  TWYVEvaluatorContext owner;
  owner.SetDatabaseManager(Db != nullptr ? Db : Session.ConfigDatabaseManager());
  std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
  std::string outcome = "ok";
  try {
    const TRaised raised = RaisedBy([&] { evaluator.ExecuteStatement(*tree); });
    if (raised.Code != 0) outcome = "#" + std::to_string(raised.Code) + " " + ToUtf8(raised.Message);
  } catch (const std::exception& Error) {
    outcome = std::string("!") + Error.what();
  }
  evaluator.Reset(tree.get());
  evaluator.PopContext(std::move(previous));
  return outcome;
}

// The rows of a table: Id -> (Ref, Note).
using TRows = std::map<int32_t, std::pair<int32_t, std::u16string>>;

inline int32_t InsertOrder(TWYVTableManager& M, int32_t Id, int32_t Ref, std::u16string_view Note) {
  auto scratch = M.RowsetManager()->CreateNewRow();
  TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
  values.SetRow(scratch.get());
  values.Clear();
  values.RowValue(1)->AsInteger(Id);
  values.RowValue(2)->AsInteger(Ref);
  values.RowValue(3)->AsString(Note);
  int32_t number = 0, version = 0, counter = 0;
  try {
    M.DoInsert(values, number, version, counter, false);
  } catch (...) {
    values.SetRow(nullptr);
    throw;
  }
  values.SetRow(nullptr);
  return number;
}

// The live row number Number updated through Change, or (Change empty)
// deleted.
inline void ChangeOrderAt(TWYVTableManager& M, int32_t Number, const std::function<void(TWYVRowValues&)>& Change) {
  TWYVRowsetManager& rows = *M.RowsetManager();
  auto scratch = rows.CreateNewRow();
  M.ReadRowByNumber(Number, *scratch);
  TWYVRowsetRowValues values(rows, *M.GetColumns());
  values.SetRow(scratch.get());
  int32_t counter = scratch->UpdateCounter();
  try {
    if (Change) {
      Change(values);
      M.DoUpdate(values, Number, counter, scratch->Version());
    } else {
      M.DoDelete(values, Number, counter, scratch->Version());
    }
  } catch (...) {
    values.SetRow(nullptr);
    throw;
  }
  values.SetRow(nullptr);
}

// The live row holding Id updated through Change, or (Change empty)
// deleted.
inline void ChangeOrder(TWYVTableManager& M, int32_t Id, const std::function<void(TWYVRowValues&)>& Change) {
  TWYVRowsetManager& rows = *M.RowsetManager();
  int32_t number = 0;
  {
    const bool held = M.BaseTable().LockState().Contains(lsReadLocked);
    M.CheckForChanges(false);
    auto row = rows.CreateNewRow();
    TWYVRowsetRowValues values(rows, *M.GetColumns());
    for (int32_t n = 1; n <= rows.LastNumber() && number == 0; ++n) {
      M.ReadRowByNumber(n, *row);
      if (row->Status() != 0) continue;
      values.SetRow(row.get());
      if (values.Items(1)->AsInteger() == Id) number = n;
      values.SetRow(nullptr);
    }
    if (!held && M.BaseTable().LockState().Contains(lsReadLocked)) M.UnlockObject(ltRead);
  }
  ASSERT_NE(number, 0) << "no row " << Id;
  ChangeOrderAt(M, number, Change);
}

inline TRows RowsOf(TWYVTableManager& M) {
  const bool held = M.BaseTable().LockState().Contains(lsReadLocked);
  M.CheckForChanges(false);
  TRows out;
  tablemgrrows::ForEachLiveRow(M, [&](TWYVRowsetRowValues& Values) {
    out[Values.Items(1)->AsInteger()] = {Values.Items(2)->AsInteger(), Values.Items(3)->AsString()};
  });
  if (!held && M.BaseTable().LockState().Contains(lsReadLocked)) M.UnlockObject(ltRead);
  return out;
}

// The test fixture: configuration folder, session "A", database "Sales"
// (folder "Sales") and store "Vault" (folder "Vault").
class BackupFixture : public ::testing::Test {
 public:
  void SetUp() override {
    W = std::make_unique<World>(ConfigDir());
    localtx::AddDatabase(*W->Session, u"Sales", u"Sales");
    AddStore(*W->Session, u"Vault", u"Vault");
  }
  void TearDown() override { W.reset(); }

  std::string ConfigDir() const { return FDir.File("config"); }
  std::string DbDir(const std::string& Name = "Sales") const { return ConfigDir() + "/" + Name; }
  std::string InVault(const std::string& Name) const { return ConfigDir() + "/Vault/" + Name; }
  TestSession& Session() { return *W->Session; }
  const TWYVDigest& Signature() { return Session().Settings().SignatureDigest(); }

  // The session's manager of Name opened (each call one use more; the
  // session's CloseDatabase gives it back).
  TWYVLocalDatabaseManager& Open(std::u16string_view Name = u"Sales") { return *localtx::OpenDb(Session(), Name); }
  // Statement on Name's context (the database is opened and closed again).
  std::string SqlOn(std::u16string_view Name, std::u16string_view Text) {
    TWYVDatabaseManager* db = &Open(Name);
    const std::string outcome = RunSql(Session(), Text, db);
    Session().CloseDatabase(db);
    return outcome;
  }
  // A statement that names its database, run on the Configuration database.
  std::string Sql(std::u16string_view Text) { return RunSql(Session(), Text); }

  // CREATE TABLE Name (Id INTEGER, Ref INTEGER, Note VARCHAR(20),
  // PRIMARY KEY (Id)) in Db, with a row per Id (Ref = 10 x Id, Note "n<Id>").
  void MakeTable(std::u16string_view Name, const std::vector<int32_t>& Ids, std::u16string_view Db = u"Sales") {
    ASSERT_EQ(SqlOn(Db, u"CREATE TABLE " + std::u16string(Name) +
                            u" (Id INTEGER, Ref INTEGER, Note VARCHAR(20), PRIMARY KEY (Id))"),
              "ok");
    WithTable(Name, Db, [&](TWYVTableManager& M) {
      for (int32_t id : Ids) InsertOrder(M, id, id * 10, u"n" + FromUtf8(std::to_string(id)));
    });
  }
  // Work on the table's manager, opened shared (the database with it).
  template <typename F>
  void WithTable(std::u16string_view Name, std::u16string_view Db, F&& Work) {
    TWYVLocalDatabaseManager& db = Open(Db);
    TWYVBaseTable* table = localtx::FindTable(db, Name);
    ASSERT_NE(table, nullptr) << ToUtf8(Name);
    TWYVTableManager& m = localtx::OpenShared(db, table);
    try {
      Work(m);
    } catch (...) {
      m.Close(false, true, true);
      TWYVDatabaseManager* p = &db;
      Session().CloseDatabase(p);
      throw;
    }
    m.Close(false, true, true);
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
  }
  TRows Rows(std::u16string_view Name, std::u16string_view Db = u"Sales") {
    TRows rows;
    WithTable(Name, Db, [&](TWYVTableManager& M) { rows = RowsOf(M); });
    return rows;
  }
  // Blocks x block size of the table's recorded changes.
  int64_t Recorded(std::u16string_view Name, std::u16string_view Db = u"Sales") {
    int64_t size = 0;
    WithTable(Name, Db, [&](TWYVTableManager& M) {
      M.BeginBatchRead();
      size = M.GetPublishedUpdatesSize();
    });
    return size;
  }
  std::map<std::string, std::string> Folder(const std::string& Dir) { return tableddl::FolderFiles(Dir); }

  testfiles::TempDirectory FDir;
  std::unique_ptr<World> W;
};

}  // namespace wyv::backuptest
