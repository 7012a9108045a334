// Runs SQL text from the input as a query against a small fixed database: a
// logged-in local session on a temporary folder with two tables of a few
// rows, an index, a live view, a view over a join and a view over a view.
// The text is parsed and validated in the database's catalog; a SELECT is
// prepared and executed through a query manager (with a cursor, then again
// without one, then again with one), up to 256 rows of each cursor are
// read, and everything is let go of. Anything that is not a SELECT is only
// compiled, so the database stays as it was.
//
// Caps keep every run small: at most 512 bytes of text, 4 table references
// and 4 nested queries (every table has at most 6 rows, so no production
// visits more than 6^4 combinations per query), 2,000 parse-tree nodes,
// and the session's progress check stops a production after 250 ms.
// Every failure must be the engine's coded error: no crash, hang, other
// exception or unbounded memory.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/sql/wyvexprtoken.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/fuzztarget.h"
#include "tests/support/files.h"

namespace {

using namespace wyv;

constexpr size_t MaxText = 512;
constexpr int32_t MaxTables = 4;
constexpr int32_t MaxQueries = 4;
constexpr int32_t MaxNodes = 2000;
constexpr int32_t MaxRowsRead = 256;
constexpr auto MaxProduction = std::chrono::milliseconds(250);

// SQL text in a database's catalog: statements and queries as a session's
// statement takes them.
class TFuzzSQL : public TWYVCatalogStatement {
 public:
  using TWYVCatalogStatement::TWYVCatalogStatement;
  ~TFuzzSQL() override { Clear(); }
  TWYVParseOptions ParseOptions() const override {
    return ParseOptionMask({poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowQueries,
                            poAllowDatabaseQualifier, poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto,
                            poAllowContains, poAllowRowValues});
  }
};

class TFuzzSession : public TWYVLocalSessionManager {
 public:
  explicit TFuzzSession(TWYVEngineManager& Engine) : TWYVLocalSessionManager(Engine, true, false) {}
  ~TFuzzSession() override {
    try {
      Close();
    } catch (...) {
    }
  }
};

// The evaluator's context set to Db for the length of a scope.
class TInDatabase {
 public:
  TInDatabase(TWYVLocalExprEvaluator& Evaluator, TWYVLocalDatabaseManager& Db) : FEvaluator(Evaluator) {
    FOwner.SetDatabaseManager(&Db);
    FPrevious = FEvaluator.PushContext(FOwner);
  }
  ~TInDatabase() { FEvaluator.PopContext(std::move(FPrevious)); }

 private:
  TWYVLocalExprEvaluator& FEvaluator;
  TWYVEvaluatorContext FOwner;
  std::unique_ptr<TWYVEvaluatorContext> FPrevious;
};

struct QueryHarness {
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TFuzzSession> Session;
  TWYVLocalDatabaseManager* Db = nullptr;
  std::chrono::steady_clock::time_point Started;

  QueryHarness() {
    std::filesystem::create_directories(Dir.File("config"));
    std::filesystem::create_directories(Dir.File("data"));
    Engine = TWYVEngineManager::Create();
    Engine->Settings().SetConfigPath(FromUtf8(Dir.File("config")));
    Session = TWYVEngineSessionManager::Create<TFuzzSession>(*Engine);
    Session->Open(u"fuzzhost:1", u"Fuzz", u"");
    Session->Login(u"Administrator", u"STBWhistle");
    TWYVConfig& config = *Session->Config();
    Session->ConfigManager()->BeginUpdate();
    auto database = std::make_unique<TWYVDatabaseContainer>(&config);
    database->SetName(u"Fz");
    database->SetPath(FromUtf8(Dir.File("data")));
    database->GrantDefaultPrivileges();
    config.Databases()->Add(std::move(database));
    Session->ConfigManager()->EndUpdate();
    Db = dynamic_cast<TWYVLocalDatabaseManager*>(Session->OpenDatabase(u"Fz", ltShared));
    fuzz::Check(Db != nullptr);
    Run(u"CREATE TABLE T (Id INTEGER, Name VARCHAR(10), Amount DECIMAL(10,2), PRIMARY KEY (Id))");
    Run(u"CREATE TABLE U (Id INTEGER, TId INTEGER, Label VARCHAR(20), PRIMARY KEY (Id))");
    Run(u"CREATE INDEX ByName ON T (Name)");
    Insert(u"T", {{u"1", u"ann", u"10.5"}, {u"2", u"bob", u"null"}, {u"3", u"cy", u"-3"}, {u"4", u"null", u"0"},
                  {u"5", u"ann", u"99999.99"}, {u"6", u"", u"1"}});
    Insert(u"U", {{u"1", u"1", u"x"}, {u"2", u"1", u"y"}, {u"3", u"3", u"null"}, {u"4", u"null", u"z"},
                  {u"5", u"9", u"x"}});
    Run(u"CREATE VIEW LiveT AS SELECT Id, Name FROM T WHERE Amount > 0");
    Run(u"CREATE VIEW Joined AS SELECT T.Id, T.Name, U.Label FROM T INNER JOIN U ON U.TId = T.Id");
    Run(u"CREATE VIEW OverLive AS SELECT Name, Id FROM LiveT WHERE Id < 5");
    Run(u"CREATE INDEX ByLabel ON Joined (Label)");
    Session->SetWantProgress(true);
    Session->SetProgressInterval(10);
    Session->OnProgress = [this](int32_t, bool& Continue) {
      if (std::chrono::steady_clock::now() - Started > MaxProduction) Continue = false;
    };
  }
  ~QueryHarness() {
    if (Db != nullptr) {
      try {
        Db->Close(/*ForceClose=*/false);
      } catch (...) {
      }
    }
  }

  TWYVLocalExprEvaluator& Evaluator() { return *Session->Evaluator(); }

  std::unique_ptr<TFuzzSQL> Compile(std::u16string_view Text) {
    auto sql = std::make_unique<TFuzzSQL>(nullptr);
    sql->SetCatalog(Db->Catalog());
    sql->SetExpression(Text);
    sql->Compile();
    return sql;
  }

  void Run(std::u16string_view Text) {
    std::unique_ptr<TFuzzSQL> sql = Compile(Text);
    TInDatabase scope(Evaluator(), *Db);
    try {
      Evaluator().ExecuteStatement(*sql->Tokens());
    } catch (...) {
      Evaluator().Reset(sql->Tokens());
      throw;
    }
    Evaluator().Reset(sql->Tokens());
  }

  void Insert(std::u16string_view Table, const std::vector<std::vector<std::u16string>>& Rows) {
    std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", Table, false, false));
    std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/false);
    for (const std::vector<std::u16string>& values : Rows) {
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
};

// The tree is small enough to run: table references, nested queries and
// nodes within the caps (the walk stops counting past them).
bool WithinCaps(TWYVExprToken* Root) {
  int32_t tables = 0, queries = 0, nodes = 0;
  std::vector<TWYVExprToken*> pending{Root};
  while (!pending.empty()) {
    TWYVExprToken* token = pending.back();
    pending.pop_back();
    if (token == nullptr) continue;
    if (++nodes > MaxNodes) return false;
    if (token->TokenType() == ttTABLEREF && ++tables > MaxTables) return false;
    if (token->TokenType() == ttQUERY && ++queries > MaxQueries) return false;
    pending.push_back(token->LeftToken());
    pending.push_back(token->RightToken());
    for (TWYVExprToken* argument : token->ArgumentTokens()) pending.push_back(argument);
  }
  return true;
}

// Up to MaxRowsRead rows of the cursor read, every shown value as text.
void ReadQueryRows(TWYVCursor& Cursor) {
  std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
  Cursor.First();
  for (int32_t n = 0; n < MaxRowsRead && !Cursor.EoF(); ++n) {
    Cursor.GetCurrentRow(*row, /*LockIt=*/false);
    if (row->Number() == 0) break;
    TWYVCursorColumns& columns = Cursor.CursorColumns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
      TWYVColumn* source = columns.GetCursorColumn(i)->SourceColumn();
      TWYVValue* value = source != nullptr ? row->Values().Items(source->Position()) : nullptr;
      if (value != nullptr && !value->Null()) (void)value->AsString();
    }
    const int32_t before = Cursor.RowNumber();
    Cursor.Next();
    if (Cursor.EoF() && Cursor.RowNumber() == before) break;
  }
}

void RunQuery(QueryHarness& H, TWYVExprToken& Tree, bool WantLive) {
  TWYVLocalExprEvaluator& evaluator = H.Evaluator();
  std::unique_ptr<TWYVQueryManager> manager;
  {
    TInDatabase scope(evaluator, *H.Db);
    manager = std::make_unique<TWYVQueryManager>(evaluator, &Tree);
  }
  struct TFree {
    std::unique_ptr<TWYVQueryManager>& Manager;
    TWYVLocalExprEvaluator& Evaluator;
    TWYVExprToken& Tree;
    ~TFree() {
      Manager.reset();
      try {
        Evaluator.Reset(&Tree);
      } catch (...) {
        fuzz::Check(false);
      }
    }
  } release{manager, evaluator, Tree};
  manager->SetWantLiveResult(WantLive);
  manager->SetWantExecutionPlan(true);
  manager->Prepare();
  for (int pass = 0; pass < 3; ++pass) {
    TWYVQueryExecution run;
    run.GenerateCursor = pass != 1;
    run.ResultCursorName = u"Result";
    run.ShowProgress = true;
    std::unique_ptr<TWYVLocalCursor> cursor;
    bool foundChanges = false;
    H.Started = std::chrono::steady_clock::now();
    manager->Execute(run, cursor, foundChanges);
    if (cursor != nullptr) ReadQueryRows(*cursor);
    (void)manager->GetPlanText();
  }
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_query) {
  static QueryHarness h;
  if (Size > MaxText) return 0;
  const std::u16string text = fuzz::Decode(Data, Size, /*Wide=*/false);
  try {
    std::unique_ptr<TFuzzSQL> sql = h.Compile(text);
    TWYVExprToken* tree = sql->Tokens();
    if (tree == nullptr || tree->TokenType() != ttQUERY || !WithinCaps(tree)) return 0;
    // The text's length decides whether a live result is wanted.
    RunQuery(h, *tree, (Size & 1) != 0);
  } catch (const EWYVException&) {
    // A coded error is an answer.
  } catch (const EWYVGeneralException& e) {
    // So is a refusal of what this program does not have yet.
    const std::u16string_view tail = u" is not part of this program";
    const std::u16string message = e.Message();
    fuzz::Check(message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0);
  }
  return 0;
}
