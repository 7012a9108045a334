// Runs SQL text from the input against a small fixed database: a logged-in
// local session on a temporary folder with two tables of a few rows, an
// index, a live view, a view over a join and a view over a view. The text
// is up to 8 statements separated by ";", each parsed and validated in the
// database's catalog:
// - a SELECT is prepared and executed through a query manager (with a
//   cursor, then again without one, then again with one), up to 256 rows of
//   each cursor are read, and everything is let go of;
// - INSERT, UPDATE and DELETE are prepared and executed by the database
//   manager, as a client's statement is;
// - START TRANSACTION, COMMIT and ROLLBACK (which are not statements a
//   client prepares) are the database manager's calls, and a ROLLBACK must
//   leave both tables row for row as they were when the transaction began;
// - anything else is only compiled.
// After the input an open transaction is rolled back and the tables are
// brought back to their first rows when they changed, so every input
// starts from the same database.
//
// Caps keep every run small: at most 512 bytes of text, 4 table references
// and 4 nested queries per statement, 2,000 parse-tree nodes, and the
// session's progress check stops a production after 250 ms. A data change
// runs only while both tables hold at most 8 rows (so no production visits
// more than 8^4 combinations per query; an INSERT ... SELECT may add that
// many rows, and the changes after it are then only compiled). Every
// failure must be the engine's coded error: no crash, hang, other exception
// or unbounded memory.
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
#include "engine/foundation/managers/wyvstmtmgr.h"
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
constexpr size_t MaxStatements = 8;
constexpr int64_t MaxChangedRows = 8;

// The first rows of the two tables (text "null": NULL).
const std::vector<std::vector<std::u16string>> FirstRowsOfT = {
    {u"1", u"ann", u"10.5"}, {u"2", u"bob", u"null"}, {u"3", u"cy", u"-3"},
    {u"4", u"null", u"0"},   {u"5", u"ann", u"99999.99"}, {u"6", u"", u"1"}};
const std::vector<std::vector<std::u16string>> FirstRowsOfU = {
    {u"1", u"1", u"x"}, {u"2", u"1", u"y"}, {u"3", u"3", u"null"}, {u"4", u"null", u"z"}, {u"5", u"9", u"x"}};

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
  // Both tables' rows as text when the harness was made.
  std::u16string FirstRows;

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
    Insert(u"T", FirstRowsOfT);
    Insert(u"U", FirstRowsOfU);
    Run(u"CREATE VIEW LiveT AS SELECT Id, Name FROM T WHERE Amount > 0");
    Run(u"CREATE VIEW Joined AS SELECT T.Id, T.Name, U.Label FROM T INNER JOIN U ON U.TId = T.Id");
    Run(u"CREATE VIEW OverLive AS SELECT Name, Id FROM LiveT WHERE Id < 5");
    Run(u"CREATE INDEX ByLabel ON Joined (Label)");
    FirstRows = Rows();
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

  // Every row of T and U in physical order, each shown value as text (NULL
  // as "-"), and the row counts.
  std::u16string Rows(int64_t* Largest = nullptr) {
    std::u16string text;
    if (Largest != nullptr) *Largest = 0;
    for (const char16_t* table : {u"T", u"U"}) {
      std::unique_ptr<TWYVCursor> cursor(Db->OpenTable(u"", table, /*OpenReadOnly=*/true, /*OpenExclusive=*/false));
      std::unique_ptr<TWYVCursorRow> row = cursor->CreateRow(/*CreateComputedColumns=*/true);
      TWYVCursorColumns& columns = cursor->CursorColumns();
      int64_t count = 0;
      for (cursor->First(); !cursor->EoF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, /*LockIt=*/false);
        ++count;
        for (int32_t i = 0; i < columns.Count(); ++i) {
          TWYVValue* value = row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
          text += value == nullptr || value->Null() ? std::u16string(u"-") : value->AsString();
          text += u'|';
        }
        text += u'\n';
      }
      text += u"count " + std::u16string(table) + u" " + FromUtf8(std::to_string(count)) + u"\n";
      if (Largest != nullptr && count > *Largest) *Largest = count;
    }
    return text;
  }

  // A data statement prepared and executed by the database manager.
  void Change(std::u16string_view Text) {
    std::unique_ptr<TWYVStatementManager> statement(Db->PrepareStatement(Text));
    Started = std::chrono::steady_clock::now();
    std::unique_ptr<TWYVCursor> cursor(statement->Execute());
    (void)statement->AffectedRowCount();
  }

  // The database as it was at the start: no transaction open, and both
  // tables holding their first rows again when they do not.
  void Restore() {
    try {
      Db->Rollback();
    } catch (const EWYVException&) {
      // No transaction was open.
    }
    if (Rows() == FirstRows) return;
    Change(u"DELETE FROM U");
    Change(u"DELETE FROM T");
    Insert(u"T", FirstRowsOfT);
    Insert(u"U", FirstRowsOfU);
    fuzz::Check(Rows() == FirstRows);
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

// The text's words in upper case, one blank between them.
std::u16string WordsOf(std::u16string_view Text) {
  std::u16string words;
  bool blank = false;
  for (char16_t c : Text) {
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
      blank = !words.empty();
      continue;
    }
    if (blank) words += u' ';
    blank = false;
    words += (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
  }
  return words;
}

bool IsDataChange(const TWYVExprToken& Tree) {
  return Tree.TokenType() == ttDYNSTATEMENT &&
         (Tree.TokenOperator() == toINSERT || Tree.TokenOperator() == toUPDATE || Tree.TokenOperator() == toDELETE);
}

// A failure that is an answer: the engine's coded error, or a refusal of
// what this program does not have yet.
template <typename TBody>
void Answered(TBody&& Body) {
  try {
    Body();
  } catch (const EWYVException&) {
  } catch (const EWYVGeneralException& e) {
    const std::u16string_view tail = u" is not part of this program";
    const std::u16string message = e.Message();
    fuzz::Check(message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0);
  }
}

// One statement of the input; Before holds the tables' rows at the start of
// the open transaction (empty: none open).
void RunStatement(QueryHarness& H, std::u16string_view Text, bool WantLive, std::u16string& Before) {
  const std::u16string words = WordsOf(Text);
  if (words == u"START TRANSACTION") {
    const std::u16string rows = H.Rows();
    H.Db->StartTransaction({}, -1);
    if (Before.empty()) Before = rows;
    return;
  }
  if (words == u"COMMIT" || words == u"COMMIT WORK") {
    H.Db->Commit(/*Flush=*/true, /*KeepLocks=*/false);
    Before.clear();
    return;
  }
  if (words == u"ROLLBACK" || words == u"ROLLBACK WORK") {
    const bool open = !Before.empty();
    H.Db->Rollback();
    if (open) fuzz::Check(H.Rows() == Before);
    Before.clear();
    return;
  }
  std::unique_ptr<TFuzzSQL> sql = H.Compile(Text);
  TWYVExprToken* tree = sql->Tokens();
  if (tree == nullptr || !WithinCaps(tree)) return;
  if (tree->TokenType() == ttQUERY) {
    RunQuery(H, *tree, WantLive);
    return;
  }
  if (!IsDataChange(*tree)) return;
  int64_t largest = 0;
  (void)H.Rows(&largest);
  if (largest > MaxChangedRows) return;
  sql.reset();
  H.Change(Text);
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_query) {
  static QueryHarness h;
  if (Size > MaxText) return 0;
  const std::u16string text = fuzz::Decode(Data, Size, /*Wide=*/false);
  // The text's length decides whether live results are wanted.
  const bool wantLive = (Size & 1) != 0;
  std::u16string before;
  size_t start = 0;
  for (size_t n = 0; n < MaxStatements && start <= text.size(); ++n) {
    size_t end = text.find(u';', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string_view statement = std::u16string_view(text).substr(start, end - start);
    start = end + 1;
    if (WordsOf(statement).empty()) continue;
    Answered([&] { RunStatement(h, statement, wantLive, before); });
  }
  h.Restore();
  return 0;
}
