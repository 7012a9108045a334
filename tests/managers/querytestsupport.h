// Helpers of the query-layer tests: a logged-in local session on a folder
// with the database "Shop" open, SQL statements compiled against its
// catalog and run through the session's evaluator, queries compiled and run
// through a query manager, rows inserted through a cursor, and the rows of a
// cursor read back as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvqueryplaces.h"
#include "tests/support/files.h"
#include "tests/support/text.h"
#include "tests/support/localtx.h"

namespace wyv::querytest {

using testsession::TestSession;

// SQL text compiled in a database's catalog: any statement or query, with
// "?" parameters, qualified names and INTO.
class TCompiledSQL : public TWYVCatalogStatement {
 public:
  using TWYVCatalogStatement::TWYVCatalogStatement;
  ~TCompiledSQL() override { Clear(); }
  TWYVParseOptions ParseOptions() const override {
    return ParseOptionMask({poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowQueries,
                            poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto,
                            poAllowContains, poAllowRowValues});
  }
};

// A SELECT as a query manager runs it: its compiled tree (owned) and the
// manager over it, which is freed first.
struct TQuery {
  std::unique_ptr<TCompiledSQL> SQL;
  std::unique_ptr<TWYVQueryManager> Manager;
  TWYVLocalExprEvaluator* Evaluator = nullptr;
  ~TQuery() {
    Manager.reset();
    if (Evaluator != nullptr && SQL != nullptr && SQL->Tokens() != nullptr) Evaluator->Reset(SQL->Tokens());
  }
  TWYVExprToken& Tree() const { return *SQL->Tokens(); }
};

// A second session on the same engine with "Shop" open, running whole
// statements (another user's changes between two runs of a statement).
class TOtherSession {
 public:
  explicit TOtherSession(TWYVEngineManager& Engine, std::u16string_view Name = u"Other")
      : FSession(localtx::NewSession(Engine, Name)) {
    FDb = localtx::OpenDb(*FSession, u"Shop");
  }
  TWYVLocalDatabaseManager& Db() const { return *FDb; }
  void SetRowLockRetries(int32_t Value) { FSession->SetRowLockRetries(Value); }
  void Run(std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(FDb->PrepareStatement(Text));
    delete statement->Execute();
  }

 private:
  std::unique_ptr<TestSession> FSession;
  TWYVLocalDatabaseManager* FDb = nullptr;
};

class QueryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Dir.File("config"));
    Engine = testsession::MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.File("config")));
    Session = localtx::NewSession(*Engine, u"Q");
    localtx::AddDatabase(*Session, u"Shop", u"Shop");
    Db = localtx::OpenDb(*Session, u"Shop");
    ASSERT_NE(Db, nullptr);
  }
  void TearDown() override {
    Cursors.clear();
    Queries.clear();
  }

  TWYVLocalExprEvaluator& Evaluator() { return *Session->Evaluator(); }

  // Text compiled in the database's catalog (a compile error fails the test).
  std::unique_ptr<TCompiledSQL> Compile(std::u16string_view Text, TWYVLocalDatabaseManager* Database = nullptr) {
    auto sql = std::make_unique<TCompiledSQL>(nullptr);
    sql->SetCatalog((Database != nullptr ? Database : Db)->Catalog());
    sql->SetExpression(Text);
    try {
      sql->Compile();
    } catch (const EWYVException& e) {
      ADD_FAILURE() << "compile: " << U8(e.ErrorMsg());
      throw;
    }
    return sql;
  }

  // Runs one statement through the session's evaluator on Db.
  void Run(std::u16string_view Text) {
    std::unique_ptr<TCompiledSQL> sql = Compile(Text);
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
    try {
      Evaluator().ExecuteStatement(*sql->Tokens());
    } catch (...) {
      Evaluator().Reset(sql->Tokens());
      Evaluator().PopContext(std::move(previous));
      throw;
    }
    Evaluator().Reset(sql->Tokens());
    Evaluator().PopContext(std::move(previous));
  }

  // A SELECT compiled and prepared by a new query manager (made while Db is
  // current in the evaluator's context).
  TQuery& Query(std::u16string_view Text, bool Live = false, bool Plan = false) {
    auto query = std::make_unique<TQuery>();
    query->SQL = Compile(Text);
    query->Evaluator = &Evaluator();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    std::unique_ptr<TWYVEvaluatorContext> previous = Evaluator().PushContext(owner);
    try {
      query->Manager = std::make_unique<TWYVQueryManager>(Evaluator(), query->SQL->Tokens());
    } catch (...) {
      Evaluator().PopContext(std::move(previous));
      throw;
    }
    Evaluator().PopContext(std::move(previous));
    query->Manager->SetWantLiveResult(Live);
    query->Manager->SetWantExecutionPlan(Plan);
    query->Manager->Prepare();
    Queries.push_back(std::move(query));
    return *Queries.back();
  }

  // Executes Query; with Cursor a result cursor is asked for (kept by the
  // fixture and answered). FoundChanges and the outcome are recorded.
  TWYVLocalCursor* Execute(TQuery& Query, bool Cursor = true, bool ShowProgress = false) {
    TWYVQueryExecution run;
    run.GenerateCursor = Cursor;
    run.ResultCursorName = u"Result";
    // As the statement manager asks: the cursor reads the rows in the
    // result's order (ORDER BY, else the order they were produced in).
    run.IndexedCursor = true;
    run.ShowProgress = ShowProgress;
    std::unique_ptr<TWYVLocalCursor> result;
    LastCompleted = Query.Manager->Execute(run, result, LastFoundChanges);
    if (result == nullptr) return nullptr;
    Cursors.push_back(std::move(result));
    return Cursors.back().get();
  }

  // Every row of the cursor from the first, the shown columns' texts
  // joined by "|" (NULL as "null").
  static std::vector<std::string> Rows(TWYVCursor& Cursor) {
    std::vector<std::string> rows;
    std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
    Cursor.First();
    for (int32_t guard = 0; !Cursor.EoF() && guard < 100000; ++guard) {
      Cursor.GetCurrentRow(*row, /*LockIt=*/false);
      if (row->Number() == 0) break;
      std::string line;
      TWYVCursorColumns& columns = Cursor.CursorColumns();
      for (int32_t i = 0; i < columns.Count(); ++i) {
        TWYVColumn* source = columns.GetCursorColumn(i)->SourceColumn();
        TWYVValue* value = row->Values().Items(source->Position());
        if (i > 0) line += "|";
        line += value == nullptr || value->Null() ? std::string("null") : U8(value->AsString());
      }
      rows.push_back(line);
      const int32_t before = Cursor.RowNumber();
      Cursor.Next();
      if (Cursor.EoF() && Cursor.RowNumber() == before) break;
    }
    return rows;
  }

  // Inserts rows through a cursor on Table; each row lists the values of
  // the shown columns in order (std::u16string values; "null" for NULL).
  void Insert(std::u16string_view Table, const std::vector<std::vector<std::u16string>>& RowsToInsert) {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", Table, false, false));
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
    for (const std::vector<std::u16string>& values : RowsToInsert) {
      cursor->InitializeRow(*row);
      TWYVCursorColumns& columns = cursor->CursorColumns();
      for (size_t i = 0; i < values.size() && int32_t(i) < columns.Count(); ++i) {
        TWYVValue* value = row->Values().Items(columns.GetCursorColumn(int32_t(i))->SourceColumn()->Position());
        if (values[i] == u"null")
          value->SetNull(true);
        else
          value->AsString(values[i]);
      }
      cursor->Insert(*row);
    }
  }

  // Insert's rows in one transaction of Table: many rows autocommitted
  // would sync once a row.
  void InsertInOneTransaction(std::u16string_view Table, const std::vector<std::vector<std::u16string>>& RowsToInsert) {
    Db->StartTransaction({std::u16string(Table)}, -1);
    Insert(Table, RowsToInsert);
    Db->Commit(true, false);
  }

  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
  TWYVLocalDatabaseManager* Db = nullptr;
  std::vector<std::unique_ptr<TQuery>> Queries;
  std::vector<std::unique_ptr<TWYVLocalCursor>> Cursors;
  bool LastFoundChanges = false;
  bool LastCompleted = false;
};

}  // namespace wyv::querytest
