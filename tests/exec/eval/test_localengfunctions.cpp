// The local evaluator's functions that read cursors, statements and the
// engine's state, CONTAINS and CONTAINS ANY over a text index, and the
// subquery predicates through the values the query layer binds (fakes
// here).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/eval/wyvevaluatorsources.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "tests/support/rows.h"
#include "tests/exec/aggregatetestsupport.h"
#include "tests/exec/localevaltestsupport.h"
#include "tests/exec/statementfakes.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using localevaltest::TRoutineRun;

// ---- Cursor and statement functions through declared cursors -------------------------------------

// A cursor whose BOF, EOF and row count the test sets, with two columns.
class TTestCursor : public rowtest::FakeCursor {
 public:
  // Id becomes column 1 and Name column 2. The COLUMNNAME cases rest on this order: 1 gives Id, 2
  // gives Name, and 0, 3 and -1 fall outside.
  TTestCursor(bool AtStart, bool AtEnd, int32_t Count) : FCount(Count) {
    AddColumn(u"Id", tcInteger);
    AddColumn(u"Name", tcCharacter, 20);
    Layout();
    MapDefaultTableColumns();
    // Both flags are inherited members that the getters below return unchanged. They are not
    // derived from FCount, so a test can set combinations such as EOF with seven rows.
    FBOF = AtStart;
    FEOF = AtEnd;
  }
  bool GetBOF() override { return FBOF; }
  bool GetEOF() override { return FEOF; }
  int32_t GetRowCount() override { return FCount; }
  // The row handed out has number 0 and only initialized contents, whatever BOF, EOF or the count
  // say. Tests can check the position and shape of the result here, but not column values.
  void GetCurrentRow(TWYVCursorRow& Row, bool) override {
    Row.SetNumber(0);
    Row.Initialize();
  }

 private:
  int32_t FCount;
};

// Only Live, Affected and Result vary between tests. Execute answers no cursor, because the cursor
// of a run is made by TEngineStatementValue::Execute instead.
class TTestStatementManager : public TWYVStatementManager {
 public:
  std::unique_ptr<TWYVParamValues> CreateParamValues() override { return nullptr; }
  uint32_t GetElapsedTime() override { return 0; }
  TWYVCursor* Execute() override { return nullptr; }
  bool GetLiveResult() override { return Live; }
  std::u16string GetExecutionPlan() override { return u""; }
  int32_t GetAffectedRowCount() override { return Affected; }
  bool GetStmtResult() override { return Result; }
  bool Live = false;
  int32_t Affected = 0;
  bool Result = false;
};

// What an execution of every declared statement of a run shows.
struct TStatementState {
  // The manager lives in the state rather than in the statement value, so a test can fill it
  // before the script has created any statement. Statements made by the same factory share it.
  TTestStatementManager Manager;
  bool AtStart = true;
  bool AtEnd = false;
  int32_t Count = 0;
};

// A declared statement: PREPARE makes it answer the state's manager, OPEN
// (or EXECUTE) gives it a TTestCursor.
class TEngineStatementValue : public TWYVStatementValue {
 public:
  // The state is held by reference, so changes made to it before OPEN show in the cursor. The
  // caller has to keep it alive for as long as the value is used.
  TEngineStatementValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token, TStatementState& State)
      : TWYVStatementValue(&Evaluator, 1, Token), FState(State) {}
  // The statement text is ignored and only the flag is kept, which is why the scripts can prepare
  // an incomplete 'SELECT'.
  void Prepare(std::u16string_view, int32_t, int32_t) override { FPrepared = true; }
  // The cursor is closed before the flag is dropped. From then on GetStatementManager answers null
  // again, just as it did before the first PREPARE.
  void UnPrepare() override {
    CloseCursor(true);
    FPrepared = false;
  }
  // Each execution builds a new cursor from the state as it is at that moment and passes its
  // ownership to the statement value.
  void Execute(TWYVExprToken*, int32_t, int32_t) override {
    SetResultCursor(std::make_unique<TTestCursor>(FState.AtStart, FState.AtEnd, FState.Count));
  }
  // Null stands for "not prepared". The cases that call ROWSAFFECTED and STMTRESULT in that state
  // expect error 900, while a prepared statement needs no execution to have a manager.
  TWYVStatementManager* GetStatementManager() override { return FPrepared ? &FState.Manager : nullptr; }

 private:
  TStatementState& FState;
  bool FPrepared = false;
};

class TEngineStatementFactory : public TWYVLocalValueFactory {
 public:
  // Only statement tokens get a value from here; null is the answer for any other token type.
  std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override {
    if (Token.TokenType() != ttSTATEMENT) return nullptr;
    return std::make_unique<TEngineStatementValue>(Evaluator, Token, State);
  }
  TStatementState State;
};

// A script with cursor c over statement s; Setup runs on line 1 (PREPARE,
// OPEN), Body on line 2.
std::u16string EngineCursorScript(std::u16string_view Setup, std::u16string_view Body) {
  return u"SCRIPT (OUT t VARCHAR(40), OUT b BOOLEAN, OUT i INTEGER) BEGIN DECLARE c CURSOR FOR s; " +
         std::u16string(Setup) + u"\r\n" + std::u16string(Body) + u" END";
}

constexpr std::u16string_view Opened = u"PREPARE s FROM 'SELECT'; OPEN c;";

// The outcome of the run and its three OUT parameters as text. A parameter the body never sets
// shows as "NULL".
struct TCursorRun {
  std::string Outcome, T, B, I;
};

// Runs one script from start to end. The state is arranged and the factory installed before
// Outcome() is asked for, and the parameters are read only afterwards, since they have no results
// before the run.
TCursorRun RunCursorScript(std::u16string_view Setup, std::u16string_view Body,
                           const std::function<void(TStatementState&)>& Arrange = nullptr) {
  TRoutineRun run(EngineCursorScript(Setup, Body));
  TEngineStatementFactory factory;
  // Without Arrange the defaults of TStatementState hold: the cursor is at BOF, not at EOF, and
  // has no rows.
  if (Arrange) Arrange(factory.State);
  run.Evaluator().SetValueFactory(&factory);
  TCursorRun result;
  result.Outcome = run.Outcome();
  result.T = run.Text(u"t");
  result.B = run.Text(u"b");
  result.I = run.Text(u"i");
  return result;
}

TEST(LocalEngineFunctions, CursorFunctionsOfAnOpenCursor) {
  struct Case {
    std::u16string_view Body;
    std::string T, B, I;
  };
  // Column positions count from 1, and one outside 1 to 2 gives an empty text rather than an
  // error. The expected "NULL" entries also check that a body leaves the other parameters
  // untouched.
  const std::vector<Case> cases = {
      {u"SET t = COLUMNNAME(c, 0);", "", "NULL", "NULL"},
      {u"SET t = COLUMNNAME(c, 1);", "Id", "NULL", "NULL"},
      {u"SET t = COLUMNNAME(c, 2);", "Name", "NULL", "NULL"},
      {u"SET t = COLUMNNAME(c, 3);", "", "NULL", "NULL"},
      {u"SET t = COLUMNNAME(c, -1);", "", "NULL", "NULL"},
      // COLUMNNAME(0) is an empty text, not NULL.
      {u"SET i = LENGTH(COLUMNNAME(c, 0)); SET b = COLUMNNAME(c, 0) IS NULL;", "NULL", "FALSE", "0"},
      {u"SET i = COLUMNCOUNT(c);", "NULL", "NULL", "2"},
      {u"SET i = ROWCOUNT(c);", "NULL", "NULL", "7"},
      {u"SET b = BOF(c);", "NULL", "TRUE", "NULL"},
      {u"SET b = EOF(c);", "NULL", "FALSE", "NULL"},
      {u"SET b = SENSITIVE(c);", "NULL", "TRUE", "NULL"},
  };
  for (const Case& c : cases) {
    // The count of 7 is what ROWCOUNT has to show, and Live is set for SENSITIVE. BOF and EOF keep
    // their defaults, TRUE and FALSE.
    const TCursorRun run = RunCursorScript(Opened, c.Body, [](TStatementState& State) {
      State.Count = 7;
      State.Manager.Live = true;
    });
    EXPECT_EQ(run.Outcome, "ok") << ToUtf8(c.Body);
    EXPECT_EQ(run.T, c.T) << ToUtf8(c.Body);
    EXPECT_EQ(run.B, c.B) << ToUtf8(c.Body);
    EXPECT_EQ(run.I, c.I) << ToUtf8(c.Body);
  }
  // The flags are the reverse of the defaults, so both functions are seen with their other value.
  // If either one read the wrong flag, the AND would give FALSE.
  const TCursorRun atEnd = RunCursorScript(Opened, u"SET b = EOF(c) AND NOT BOF(c);", [](TStatementState& State) {
    State.AtStart = false;
    State.AtEnd = true;
  });
  EXPECT_EQ(atEnd.B, "TRUE");
}

TEST(LocalEngineFunctions, ClosedCursorAndUnpreparedStatementRaiseAtTheFunction) {
  struct Case {
    std::u16string_view Setup;
    std::u16string_view Body;
    std::string Outcome;
  };
  // A cursor counts as closed in three ways here: prepared but never opened, never prepared at
  // all, and opened then closed. Cursor functions report 1000 even when the statement is
  // unprepared; 900 comes only from the functions that take the statement itself. The "@2:11" at
  // the end repeats the line and column named in the message.
  const std::vector<Case> cases = {
      {u"PREPARE s FROM 'SELECT';", u"  SET b = BOF(c);",
       "#1000 An error occurred with the cursor c at line 2 and column 11 (An attempt was made to access a closed "
       "cursor) @2:11"},
      {u"", u"SET t = COLUMNNAME(c, 0);",
       "#1000 An error occurred with the cursor c at line 2 and column 9 (An attempt was made to access a closed "
       "cursor) @2:9"},
      {u"PREPARE s FROM 'SELECT'; OPEN c; CLOSE c;", u"SET i = ROWCOUNT(c);",
       "#1000 An error occurred with the cursor c at line 2 and column 9 (An attempt was made to access a closed "
       "cursor) @2:9"},
      {u"", u"SET i = ROWSAFFECTED(s);",
       "#900 An error occurred with the statement at line 2 and column 9 (An attempt was made to execute the "
       "unprepared statement s) @2:9"},
      {u"PREPARE s FROM 'SELECT'; UNPREPARE s;", u"SET b = STMTRESULT(s);",
       "#900 An error occurred with the statement at line 2 and column 9 (An attempt was made to execute the "
       "unprepared statement s) @2:9"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCursorScript(c.Setup, c.Body).Outcome, c.Outcome) << ToUtf8(c.Body);
}

TEST(LocalEngineFunctions, StatementFunctionsOfAPreparedStatement) {
  // No cursor is opened, because ROWSAFFECTED and STMTRESULT need only the prepared statement's
  // manager.
  const TCursorRun run =
      RunCursorScript(u"PREPARE s FROM 'SELECT';", u"SET i = ROWSAFFECTED(s); SET b = STMTRESULT(s);",
                      [](TStatementState& State) {
                        State.Manager.Affected = 12;
                        State.Manager.Result = true;
                      });
  EXPECT_EQ(run.Outcome, "ok");
  EXPECT_EQ(run.I, "12");
  EXPECT_EQ(run.B, "TRUE");
}

// ---- Engine state ----------------------------------------------------------------------------

TEST(LocalEngineFunctions, VersionOperationAndLoadingUpdates) {
  struct Case {
    TWYVTableOperation Operation;
    bool Loading;
    std::string Op, Loaded;
  };
  const std::vector<Case> cases = {
      {toInsertRow, false, "Insert", "FALSE"},
      {toUpdateRow, true, "Update", "TRUE"},
      {toDeleteRow, false, "Delete", "FALSE"},
      // A row load or verification leaves the value as it was.
      {toLoadRow, false, "before", "FALSE"},
      {toVerifyRow, false, "before", "FALSE"},
  };
  for (const Case& c : cases) {
    // COALESCE makes a missing OPERATION visible: where the operation gives it no value, the NULL
    // turns into 'before', while an insert, update or delete shows its own word.
    TRoutineRun run(u"SCRIPT (OUT v DECIMAL(10,2), OUT o VARCHAR(10), OUT l BOOLEAN) BEGIN SET o = 'before'; "
                    u"SET v = CURRENT_VERSION; SET o = COALESCE(OPERATION, 'before'); SET l = LOADINGUPDATES; END");
    // The operation and the loading flag belong to the context, not to the script, so they have to
    // be in place before Outcome() runs it.
    run.OwnerContext().OperationType = c.Operation;
    run.OwnerContext().LoadingUpdates = c.Loading;
    ASSERT_EQ(run.Outcome(), "ok");
    EXPECT_EQ(run.Param(u"v").AsCurrency().Raw, 22600);
    EXPECT_EQ(run.Text(u"o"), c.Op);
    EXPECT_EQ(run.Text(u"l"), c.Loaded);
  }
}

// The database's name, the session's user, and the transaction state and
// last identity value of a table of the current database's Default schema.
TEST(LocalEngineFunctions, DatabaseUserTransactionAndIdentity) {
  stmtfake::TStatementRun run;
  // A table the session's user owns, and one it may not see.
  auto hidden = std::make_unique<TWYVBaseTable>(&run.Tables.B.Config, &run.Tables.Catalog);
  hidden->SetName(u"Hidden");
  hidden->CreateSystemColumns();
  cattest::TableFixture::AddColumn(*hidden, u"Id", tcInteger)->SetIdentity(true);
  // Hidden is put in a transaction at once. The FALSE expected for it from toINTRANS therefore
  // comes from the user's lack of access and not from the absence of a transaction.
  run.Tables.Catalog.DefaultSchema()->Tables()->Add(std::move(hidden))->StartTransaction();
  auto made = std::make_unique<TWYVBaseTable>(&run.Tables.B.Config, run.Session.GetCurrentUser(), &run.Tables.Catalog);
  made->SetName(u"Orders");
  // Having the session's user as owner and this SELECT privilege is what sets Orders apart from
  // Hidden, which is given neither.
  made->GrantPrivilege(run.Session.GetCurrentUser(), run.Session.GetCurrentUser(), prSelect);
  made->CreateSystemColumns();
  made->CreateSystemConstraint(false);
  TWYVColumn* id = cattest::TableFixture::AddColumn(*made, u"Id", tcInteger);
  id->SetIdentity(true);
  id->SetLastValue(41);
  TWYVColumn* plain = cattest::TableFixture::AddColumn(*made, u"Amount", tcInteger);
  // Amount gets a last value although it is not an identity column. The expected answer of 0 shows
  // that the function does not simply return whatever is stored, which would be 7.
  plain->SetLastValue(7);
  // The schema's table list takes ownership. The returned pointer is kept because the test starts
  // a transaction on the table later.
  TWYVBaseTable* orders = run.Tables.Catalog.DefaultSchema()->Tables()->Add(std::move(made));

  // Evaluates one function with text arguments under the owner's context and answers its value as
  // text, or "#code" if it raises. Every call builds its own tree, so the calls share only the
  // evaluator and the catalog.
  auto evaluate = [&](TWYVTokenOperator Operator, std::vector<const char16_t*> Arguments, wyvtest::TType Result) {
    wyvtest::TExprTree tree;
    TWYVExprToken* function = tree.Func(Operator, {}, Result);
    for (const char16_t* argument : Arguments) function->AddArgument(tree.Str(argument));
    // The context that was current is returned here and must go back through PopContext. Errors
    // are caught by ErrorCodeOf, so the Reset and PopContext below also run after a failed
    // evaluation.
    std::unique_ptr<TWYVEvaluatorContext> previous = run.Evaluator.PushContext(run.Owner);
    std::string shown;
    const int32_t code = ErrorCodeOf([&] {
      run.Evaluator.Evaluate(function);
      shown = ToUtf8(wyvtest::Show(*function->Value()));
    });
    if (code != 0) shown = "#" + std::to_string(code);
    // The tree ends with this call while the evaluator lives on, so the function's value is reset
    // before its tokens go.
    run.Evaluator.Reset(function);
    run.Evaluator.PopContext(std::move(previous));
    return shown;
  };
  EXPECT_EQ(evaluate(toCURDATABASE, {}, wyvtest::tText), "Main");
  EXPECT_EQ(evaluate(toCURUSER, {}, wyvtest::tText), "System");
  // Without a table name the answer is FALSE even though Hidden has already had a transaction
  // started.
  EXPECT_EQ(evaluate(toINTRANS, {}, wyvtest::tBool), "FALSE");
  EXPECT_EQ(evaluate(toINTRANS, {u"Orders"}, wyvtest::tBool), "FALSE");
  // Starting the transaction between two equal calls shows that the answer follows the table's
  // current state. The calls after it show that the name is found regardless of case and that an
  // unknown table gives FALSE, not an error.
  orders->StartTransaction();
  EXPECT_EQ(evaluate(toINTRANS, {u"Orders"}, wyvtest::tBool), "TRUE");
  EXPECT_EQ(evaluate(toINTRANS, {u"orders"}, wyvtest::tBool), "TRUE");
  EXPECT_EQ(evaluate(toINTRANS, {u"Missing"}, wyvtest::tBool), "FALSE");
  EXPECT_EQ(evaluate(toINTRANS, {u"Hidden"}, wyvtest::tBool), "FALSE");
  struct Case {
    const char16_t* Table;
    const char16_t* Column;
    std::string Expected;
  };
  // Only a visible table's identity column gives its last value. An unknown or hidden table, an
  // unknown column and a plain column all give 0 without an error.
  const std::vector<Case> cases = {
      {u"Orders", u"Id", "41"},
      {u"Orders", u"Amount", "0"},  // not an identity column
      {u"Orders", u"Missing", "0"},
      {u"Missing", u"Id", "0"},
      {u"Hidden", u"Id", "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(evaluate(toLASTIDENTITY, {c.Table, c.Column}, wyvtest::tInt), c.Expected) << ToUtf8(c.Column);
}

// ---- CONTAINS ----------------------------------------------------------------------------------

// A table "Docs" with a text-indexed column Body and a plain column Title,
// one row, and CONTAINS / CONTAINS ANY over a column of it.
class TTextSearch {
 public:
  TTextSearch() {
    FTable = FFixture.AddTable(u"Docs", 1);
    FBody = cattest::TableFixture::AddColumn(*FTable, u"Body", tcCharacter, 200);
    FTitle = cattest::TableFixture::AddColumn(*FTable, u"Title", tcCharacter, 200);
    // This runs after both columns are added and before their positions and the row size are used
    // below.
    FTable->Columns()->SetupColumnInformation();
    auto index = std::make_unique<TWYVIndex>(FTable->ConfigRoot(), FTable->Catalog());
    index->SetName(u"BodyText");
    index->SetParent(FTable->Indexes());
    // The text index covers Body alone. Title stays without one, which the test of a column
    // lacking a text index depends on.
    index->SetIndexType(WYV_INDEX_TEXT);
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(FBody);
    index->IndexColumns()->Add(std::move(column));
    FIndex = static_cast<TWYVIndex*>(FTable->Indexes()->Add(std::move(index)));
    // The buffer gets the size of a whole row before the row values are attached to it, because
    // Search writes its texts through them.
    FBuffer.SetSize(FTable->Columns()->RowsetRowSize());
    FRow = std::make_unique<aggtest::TResultRowValues>(*FTable->Columns());
    FRow->SetBufferStream(&FBuffer);
    FRow->Clear();
    // The context holds plain pointers to the table and the row, both kept by this object, so the
    // same context can serve every Search call.
    FContext.CurrentTable = FTable;
    FContext.CurrentRowValues = FRow.get();
  }

  // The predicate's value for a row whose Body (and Title) is RowText;
  // "#code" for an engine error.
  std::string Search(TWYVTokenOperator Operator, std::u16string_view RowText, std::u16string_view SearchText,
                     std::u16string_view ColumnName = u"Body") {
    // Both columns get the same text. A FALSE for Title therefore cannot come from the row's
    // contents, only from the missing index.
    FRow->RowValue(FBody->Position())->AsString(RowText);
    FRow->RowValue(FTitle->Position())->AsString(RowText);
    wyvtest::TExprTree tree;
    TWYVExprToken* column = tree.Column(wyvtest::tText);
    column->SetName(ColumnName);
    // Any name other than Title takes Body's position. A token named Missing thus has a valid
    // position but an unknown name, so its error 401 comes from the name.
    TWYVColumn* named = ColumnName == u"Title" ? FTitle : FBody;
    column->SetPosition(named->Position());
    column->SetCollation(FIndex->IndexColumns()->GetIndexColumn(0)->Collation());
    TWYVExprToken* predicate = tree.Pred(Operator, {column, tree.Str(SearchText)});
    // A new evaluator for each search keeps one case from affecting the next. It ends with the
    // call, so the context returned by PushContext is not kept for restoring.
    TWYVLocalExprEvaluator evaluator(csUnicode, true);
    evaluator.PushContext(FContext);
    std::string shown;
    const int32_t code = ErrorCodeOf([&] {
      evaluator.Evaluate(predicate);
      shown = ToUtf8(wyvtest::Show(*predicate->Value()));
    });
    if (code != 0) shown = "#" + std::to_string(code);
    evaluator.Reset(predicate);
    return shown;
  }

 private:
  // Declared first and so destroyed last: the table, columns and index pointed to below belong to
  // it. FBuffer likewise stands before FRow, which works on that buffer.
  cattest::TableFixture FFixture;
  TWYVBaseTable* FTable = nullptr;
  TWYVColumn* FBody = nullptr;
  TWYVColumn* FTitle = nullptr;
  TWYVIndex* FIndex = nullptr;
  TWYVMemoryStream FBuffer{csUnicode};
  std::unique_ptr<aggtest::TResultRowValues> FRow;
  TWYVEvaluatorContext FContext;
};

TEST(LocalEngineFunctions, ContainsWithAndWithoutWildcards) {
  struct Case {
    std::u16string_view Search;
    std::string All, Any;
  };
  const std::u16string_view row = u"the quick brown fox jumps";
  // CONTAINS needs every search word and CONTAINS ANY just one, so "quick cat" gives FALSE and
  // TRUE. A pattern has to fit a single word: b*n fits "brown" and *mps fits "jumps", but b*x
  // fails although "brown fox" starts with b and ends with x.
  const std::vector<Case> cases = {
      {u"quick fox", "TRUE", "TRUE"},
      {u"quick cat", "FALSE", "TRUE"},
      {u"cat dog", "FALSE", "FALSE"},
      {u"fox", "TRUE", "TRUE"},
      {u"fo", "FALSE", "FALSE"},       // a whole word, not a prefix
      {u"qu*", "TRUE", "TRUE"},        // a trailing wildcard: a prefix search
      {u"qu* zz*", "FALSE", "TRUE"},
      {u"b*n", "TRUE", "TRUE"},        // a wildcard inside: a pattern
      {u"*mps quick", "TRUE", "TRUE"},
      {u"b*x", "FALSE", "FALSE"},
      {u"j*s c*t", "FALSE", "TRUE"},
      {u"", "FALSE", "FALSE"},         // no search words
  };
  TTextSearch search;
  for (const Case& c : cases) {
    EXPECT_EQ(search.Search(toCONTAINS, row, c.Search), c.All) << ToUtf8(c.Search);
    EXPECT_EQ(search.Search(toCONTAINSANY, row, c.Search), c.Any) << ToUtf8(c.Search);
    // NOT CONTAINS is expected to be the exact opposite of CONTAINS, so with no search words it is
    // TRUE.
    EXPECT_EQ(search.Search(toNOTCONTAINS, row, c.Search), c.All == "TRUE" ? "FALSE" : "TRUE") << ToUtf8(c.Search);
  }
}

TEST(LocalEngineFunctions, ContainsWithoutATextIndexIsFalse) {
  TTextSearch search;
  EXPECT_EQ(search.Search(toCONTAINS, u"quick fox", u"quick", u"Title"), "FALSE");
  EXPECT_EQ(search.Search(toCONTAINSANY, u"quick fox", u"quick", u"Title"), "FALSE");
  // A column name the table does not have is an error.
  EXPECT_EQ(search.Search(toCONTAINS, u"quick fox", u"quick", u"Missing"), "#401");
}

// ---- Routine calls ------------------------------------------------------------------------------

// A function that answers the sum of its arguments' values as it finds
// them when it runs.
class TSumRoutine : public TWYVRoutineCallValue {
 public:
  using TWYVRoutineCallValue::TWYVRoutineCallValue;
  void Prepare(std::u16string_view) override {}
  // The arguments are read and not evaluated here, so the sum is right only if the evaluator has
  // already computed them. The result's type is set before the value is stored.
  void Execute(TWYVLocalExprEvaluator&, TWYVExprToken& Token) override {
    int64_t sum = 0;
    for (TWYVExprToken* argument : Token.ArgumentTokens()) sum += argument->Value()->AsLargeInt();
    SetDataType(tcBigInt);
    AsLargeInt(sum);
  }
};

class TRoutineFactory : public TWYVLocalValueFactory {
 public:
  // Only routine calls are answered with a TSumRoutine; literals and the addition in the same tree
  // get null from this factory.
  std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override {
    if (Token.TokenOperator() != toUDF) return nullptr;
    return std::make_unique<TSumRoutine>(Evaluator.CharacterSet());
  }
};

TEST(LocalEngineFunctions, ARoutineCallEvaluatesItsArgumentsFirst) {
  wyvtest::TExprTree tree;
  // The first argument is an addition rather than a literal, so it has its value only once it is
  // evaluated. The call then adds 3 and 10 to get 13.
  TWYVExprToken* sum = tree.Binary(toADD, tree.Int(u"1"), tree.Int(u"2"), wyvtest::tInt);
  TWYVExprToken* call = tree.Func(toUDF, {sum, tree.Int(u"10")}, wyvtest::tBig);
  call->SetName(u"f");
  TRoutineFactory factory;
  TWYVLocalExprEvaluator evaluator(csUnicode, true);
  // The factory is installed before Initialize and Evaluate, so it is there when the routine's
  // value has to be created.
  evaluator.SetValueFactory(&factory);
  evaluator.Initialize(call);
  evaluator.Evaluate(call);
  EXPECT_EQ(call->Value()->AsLargeInt(), 13);
  evaluator.Reset(call);
}

// ---- Subqueries through the query layer's values ----------------------------------------------------

class TFakeSubquery : public TWYVContainedValue, public TWYVSubqueryValueSource {
 public:
  TFakeSubquery(int32_t CharacterSet, std::vector<int32_t> Rows) : TWYVContainedValue(CharacterSet), FRows(Rows) {}
  // Each execution is counted and replaces the earlier cursor. With no rows the new cursor is at
  // EOF from the start.
  void ExecuteSubquery() override {
    ++Executions;
    FCursor = std::make_unique<TTestCursor>(true, FRows.empty(), int32_t(FRows.size()));
  }
  // Null until the first execution. The fake keeps ownership, so the pointer is good only until
  // the next ExecuteSubquery.
  TWYVCursor* SubqueryResultCursor() override { return FCursor.get(); }
  // The single integer slot is created on the first call and the same list is returned afterwards.
  // The value to look for is put into it, and LocateSubqueryValues reads it from there.
  TWYVValues& MapSubQueryColumns() override {
    if (FMapped.Count() == 0) {
      auto value = std::make_unique<TWYVContainedValue>(CharacterSet());
      value->SetDataType(tcInteger);
      FMapped.Add(std::move(value));
    }
    return FMapped;
  }
  // Needs MapSubQueryColumns to have been called, since slot 0 does not exist before that. Both
  // parameters are ignored and the rows are compared one by one: 2 is found in {1, 2, 3}, 5 is
  // not.
  bool LocateSubqueryValues(bool, int32_t) override {
    const int32_t wanted = FMapped.Items(0)->AsInteger();
    for (int32_t row : FRows)
      if (row == wanted) return true;
    return false;
  }
  int32_t Executions = 0;

 private:
  std::vector<int32_t> FRows;
  std::unique_ptr<TTestCursor> FCursor;
  TWYVValues FMapped{csUnicode};
};

TEST(LocalEngineFunctions, InAndExistsOverASubquery) {
  struct Case {
    TWYVTokenOperator Operator;
    std::vector<int32_t> Rows;
    const char16_t* Left;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {toIN, {1, 2, 3}, u"2", "TRUE"},    {toIN, {1, 2, 3}, u"5", "FALSE"}, {toNOTIN, {1, 2, 3}, u"5", "TRUE"},
      {toIN, {}, u"1", "FALSE"},          {toIN, {1}, nullptr, "NULL"},     {toNOTIN, {1}, nullptr, "NULL"},
      // Nothing is in no rows, not even NULL.
      {toIN, {}, nullptr, "FALSE"},       {toNOTIN, {}, nullptr, "TRUE"},
  };
  for (const Case& c : cases) {
    wyvtest::TExprTree tree;
    TWYVExprToken* query = tree.Node(ttQUERY, toNONE, wyvtest::tInt);
    TWYVExprToken* left = tree.Node(ttVARIABLE, toNONE, wyvtest::tInt);
    TWYVExprToken* in = tree.Pred(c.Operator, {left, query});
    TWYVLocalExprEvaluator evaluator(csUnicode, true);
    auto subquery = std::make_unique<TFakeSubquery>(csUnicode, c.Rows);
    // The token takes ownership of the subquery below, so this pointer is kept for reading the
    // execution count, which has to happen before the tree is reset.
    TFakeSubquery* fake = subquery.get();
    query->SetValue(std::move(subquery));
    wyvtest::SetValue(evaluator, left, c.Left);
    evaluator.Evaluate(in);
    EXPECT_EQ(ToUtf8(wyvtest::Show(*in->Value())), c.Expected) << c.Rows.size() << " " << (c.Left ? "v" : "NULL");
    // The subquery runs exactly once in each case, including those with a NULL left side or no
    // rows.
    EXPECT_EQ(fake->Executions, 1);
    evaluator.Reset(in);
  }
  // EXISTS depends on whether there is a row, not on what it holds: {} opens at EOF and gives
  // FALSE, {4} gives TRUE.
  for (const auto& [rows, expected] : std::vector<std::pair<std::vector<int32_t>, std::string>>{
           {{}, "FALSE"}, {{4}, "TRUE"}}) {
    wyvtest::TExprTree tree;
    TWYVExprToken* query = tree.Node(ttQUERY, toNONE, wyvtest::tInt);
    TWYVExprToken* exists = tree.Func(toEXISTS, {query}, wyvtest::tBool);
    query->SetValue(std::make_unique<TFakeSubquery>(csUnicode, rows));
    TWYVLocalExprEvaluator evaluator(csUnicode, true);
    evaluator.Evaluate(exists);
    EXPECT_EQ(ToUtf8(wyvtest::Show(*exists->Value())), expected);
    evaluator.Reset(exists);
  }
}

}  // namespace
}  // namespace wyv
