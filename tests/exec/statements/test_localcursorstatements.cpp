// Cursor, dynamic-statement, transaction and message statements of the local
// evaluator over compiled scripts. Declared cursors run on a stand-in result
// cursor that moves like the local cursor and logs every move and change:
// FETCH in each direction, INSERT, UPDATE and DELETE through the cursor, the
// open, active-row and column-count errors with their line and column, and
// the hand-over of a WITH RETURN cursor. EXECUTE IMMEDIATE runs on a stand-in
// database whose statements are parsed for real; transactions and messages
// go to that database and to the context's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "tests/exec/statementbases.h"
#include "tests/support/neutralservices.h"
#include "tests/exec/localevaltestsupport.h"
#include "tests/support/rows.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using localevaltest::TRoutineRun;
using localevaltest::TTestCatalog;
using localevaltest::TTestCatalogExpr;
using localevaltest::TTestEntry;
using TLog = std::vector<std::string>;

// Gives a value its text in the logs. NULL is tested first and shown as the bare word NULL, so an
// expected entry such as Insert(61,NULL) stands for a missing value, not for an empty string.
std::string ShowTree(TWYVValue& Value) { return Value.Null() ? "NULL" : ToUtf8(Value.AsString()); }

// The 1-based column of the first Text in Script (all scripts are one line).
int32_t ColumnOf(const std::u16string& Script, std::u16string_view Text) {
  // The search takes the first match, so callers pass enough text to be unique. "c USING" finds
  // the OPEN, where a plain "c" would already match in the declaration.
  const size_t at = Script.find(Text);
  // EXPECT lets the function go on and return a value. With no match the cast gives -1 and the
  // result is column 0, which no 1-based position can equal.
  EXPECT_NE(at, std::u16string::npos) << ToUtf8(Text);
  return int32_t(at) + 1;
}

// ---- A result cursor ---------------------------------------------------------------------------

struct TRow {
  // Column a. The row has no NULL of its own: a NULL given to Insert or Update is visible in the
  // log entry, while the stored row keeps whatever the conversion to a plain integer or string
  // yields.
  int32_t A;
  std::u16string B;
};

// Rows (a INTEGER, b VARCHAR(20)) that move like the local cursor's: opened
// on row 1 with BOF; Next on the last row sets EOF and stays there, Prior on
// the first sets BOF and stays there.
class TRowsCursor : public rowtest::FakeCursor {
 public:
  // Takes the rows by value, so changes through this cursor stay in its own copy, and keeps a
  // reference to the log, which must outlive the cursor. Both columns are added before Layout is
  // called.
  TRowsCursor(TLog& Log, std::vector<TRow> Rows) : FLog(Log), FRows(std::move(Rows)) {
    AddColumn(u"a", tcInteger);
    AddColumn(u"b", tcCharacter, 20);
    Layout();
    MapDefaultTableColumns();
    // Current is a 1-based row number and is 0 just when there are no rows. A non-empty result
    // starts with BOF set and EOF clear, an empty one with both set.
    Current = FRows.empty() ? 0 : 1;
    FBOF = true;
    FEOF = FRows.empty();
  }
  // The entry shows when the owner lets go of the cursor. Several tests compare its place in the
  // log with that of ValueFreed and StatementFreed to prove the order of release.
  ~TRowsCursor() override { FLog.push_back("CursorFreed"); }

  int32_t Count() const { return int32_t(FRows.size()); }
  int32_t GetRowNumber() override { return Current; }
  int32_t GetRowCount() override { return Count(); }
  bool GetBOF() override { return FBOF; }
  bool GetEOF() override { return FEOF; }
  void First() override {
    FLog.push_back("First");
    Current = Count() > 0 ? 1 : 0;
    FBOF = true;
    FEOF = Count() == 0;
  }
  void Last() override {
    FLog.push_back("Last");
    Current = Count();
    FBOF = Count() == 0;
    FEOF = true;
  }
  // Reaching the last row does not set EOF; only a further Next does. From row 4 of 5 the first
  // call goes to row 5 with EOF clear, and the second stays there and sets it. This is why a huge
  // RELATIVE count logs two steps.
  void Next() override {
    FLog.push_back("Next");
    FBOF = false;
    if (Current < Count())
      ++Current;
    else
      FEOF = true;
  }
  // The mirror of Next: moving from row 2 to row 1 leaves BOF clear, and the next call sets it.
  // EOF is cleared even when the row does not change.
  void Prior() override {
    FLog.push_back("Prior");
    FEOF = false;
    if (Current > 1)
      --Current;
    else
      FBOF = true;
  }
  // Out-of-range numbers land on the nearest row: with five rows, 9 gives row 5 with EOF and 0
  // gives row 1 with BOF. Unlike Next, landing exactly on the last row sets EOF at once.
  void SetToSequenceNumber(int32_t Value) override {
    FLog.push_back("Seq(" + std::to_string(Value) + ")");
    // The empty case is split off because std::clamp needs its lower bound not to exceed the upper
    // one, and with no rows the bounds would be 1 and 0.
    Current = Count() == 0 ? 0 : std::clamp(Value, 1, Count());
    FBOF = Value <= 1;
    FEOF = Value >= Count();
  }
  bool Refresh() override {
    FLog.push_back("Refresh");
    return true;
  }
  // Only a locking read is logged. A plain reload after a FETCH leaves no trace, so RELATIVE 0
  // adds nothing to the expected operations, while UPDATE shows up as Lock before its Update.
  void GetCurrentRow(TWYVCursorRow& Row, bool LockIt) override {
    if (LockIt) FLog.push_back("Lock(" + std::to_string(Current) + ")");
    Row.SetNumber(Current);
    Row.Initialize();
    // With no current row the values stay as Initialize left them. Going on would index the rows
    // with 0 - 1.
    if (Current == 0) return;
    Row.Values().Items(0)->AsInteger(FRows[size_t(Current - 1)].A);
    Row.Values().Items(1)->AsString(FRows[size_t(Current - 1)].B);
  }
  // Appends the row and leaves Current and the flags alone, so a script has to move, for example
  // with FETCH LAST, before it can see the new row.
  bool Insert(TWYVCursorRow& Row) override {
    FLog.push_back("Insert(" + ShowTree(*Row.Values().Items(0)) + "," + ShowTree(*Row.Values().Items(1)) + ")");
    FRows.push_back({Row.Values().Items(0)->AsInteger(), Row.Values().Items(1)->AsString()});
    return true;
  }
  // The entry is written before the planned failure is raised, so a failing update still appears
  // in the log, followed by the Cancel that answers it. It shows the row number held by Row, while
  // the write goes to Current.
  bool Update(TWYVCursorRow& Row) override {
    FLog.push_back("Update(" + std::to_string(Row.Number()) + ":" + ShowTree(*Row.Values().Items(0)) + "," +
                   ShowTree(*Row.Values().Items(1)) + ")");
    if (FailUpdate) throw EWYVException(1004, u"planned update failure");
    FRows[size_t(Current - 1)] = {Row.Values().Items(0)->AsInteger(), Row.Values().Items(1)->AsString()};
    return true;
  }
  void Cancel(TWYVCursorRow& Row) override { FLog.push_back("Cancel(" + std::to_string(Row.Number()) + ")"); }
  // After the erase Current keeps its number and so names the following row: deleting row 2 of 10,
  // 20, 30 leaves Current at 2, now holding 30. Deleting the last row moves Current back by one.
  bool Delete(TWYVCursorRow& Row) override {
    FLog.push_back("Delete(" + std::to_string(Row.Number()) + ")");
    FRows.erase(FRows.begin() + (Current - 1));
    Current = std::min(Current, Count());
    // Deleting the sole remaining row leaves Current at 0, and both flags must then say so, as
    // they do for a cursor opened on an empty result.
    if (Count() == 0) FBOF = FEOF = true;
    return true;
  }

  // Copied from the world when the statement is executed, so changing the world's flag later does
  // not reach a cursor that is already open.
  bool FailUpdate = false;

 private:
  TLog& FLog;
  std::vector<TRow> FRows;
};

// ---- Declared statements -----------------------------------------------------------------------

// What the declared statements of one run share: the log, the rows every
// execution shows and the failures asked for.
struct TWorld {
  TLog Log;
  // The value of a tells the row number: 30 can only have come from row 3. A test may change the
  // rows until the script runs, because they are copied at execution.
  std::vector<TRow> Rows = {{10, u"r1"}, {20, u"r2"}, {30, u"r3"}, {40, u"r4"}, {50, u"r5"}};
  bool FailUpdate = false;
};

// A prepared statement whose execution opens a TRowsCursor over the world's
// rows and logs its arguments and position.
class TFakeStatementValue : public TWYVStatementValue {
 public:
  TFakeStatementValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token, TWorld& World)
      : TWYVStatementValue(&Evaluator, 1, Token), FWorld(World) {}
  // Runs before the base class destructor, which releases a cursor the value still holds. A value
  // freed together with its cursor therefore logs ValueFreed first and CursorFreed second.
  ~TFakeStatementValue() override { FWorld.Log.push_back("ValueFreed(" + ToUtf8(Token().Name()) + ")"); }

  void Prepare(std::u16string_view Text, int32_t Line, int32_t Column) override {
    // Preparing again first drops the old cursor and the old preparation. On a value that was not
    // prepared this adds no Unprepare entry, so a first Prepare logs just itself.
    UnPrepare();
    FWorld.Log.push_back("Prepare(" + ToUtf8(Text) + "@" + std::to_string(Line) + ":" + std::to_string(Column) + ")");
    FPrepared = true;
  }
  void UnPrepare() override {
    // The cursor is closed whether or not the statement is prepared, and before the entry is
    // written, which gives the order CursorFreed, Unprepare. A cursor declared over the statement
    // is closed with it.
    CloseCursor(true);
    if (FPrepared) FWorld.Log.push_back("Unprepare");
    FPrepared = false;
  }
  // Logs the call before checking the preparation, so a refused execution is recorded as well.
  // Arguments are joined with commas, as in Execute(6,two); a null Params gives Execute(). The
  // suffix appears when no live result is wanted, as for an INSENSITIVE cursor.
  void Execute(TWYVExprToken* Params, int32_t Line, int32_t Column) override {
    std::string arguments;
    if (Params != nullptr) {
      for (TWYVExprToken* argument : Params->ArgumentTokens())
        arguments += (arguments.empty() ? "" : ",") + ShowTree(*argument->Value());
    }
    FWorld.Log.push_back("Execute(" + arguments + ")@" + std::to_string(Line) + ":" + std::to_string(Column) +
                         (WantLiveResult() ? "" : " insensitive"));
    if (!FPrepared) throw EWYVException(WYV_ERR_STATEMENT, u"not prepared", Line, Column);
    // The cursor receives a copy of the rows and the failure flag before ownership passes to the
    // base class, since the local pointer is empty afterwards. Every successful execution opens a
    // cursor, even for a text such as UPDATE.
    auto cursor = std::make_unique<TRowsCursor>(FWorld.Log, FWorld.Rows);
    cursor->FailUpdate = FWorld.FailUpdate;
    SetResultCursor(std::move(cursor));
  }
  // The base class cannot see the private FPrepared, so this answer is what tells it the state:
  // null means unprepared. The object returned is a member and lives as long as the value.
  TWYVStatementManager* GetStatementManager() override { return FPrepared ? &FManager : nullptr; }

 private:
  // A statement manager to answer while prepared.
  class TStub : public TWYVStatementManager {
   public:
    std::unique_ptr<TWYVParamValues> CreateParamValues() override { return std::make_unique<TWYVParamValues>(1); }
    uint32_t GetElapsedTime() override { return 0; }
    // Not needed to produce rows, since the enclosing value's own Execute builds the cursor.
    TWYVCursor* Execute() override { return nullptr; }
    bool GetLiveResult() override { return false; }
    std::u16string GetExecutionPlan() override { return {}; }
    int32_t GetAffectedRowCount() override { return 0; }
    bool GetStmtResult() override { return false; }
  };

  TWorld& FWorld;
  bool FPrepared = false;
  TStub FManager;
};

class TStatementFactory : public TWYVLocalValueFactory {
 public:
  explicit TStatementFactory(TWorld& World) : FWorld(World) {}
  std::unique_ptr<TWYVValue> CreateValue(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) override {
    if (Token.TokenType() != ttSTATEMENT) return nullptr;
    return std::make_unique<TFakeStatementValue>(Evaluator, Token, FWorld);
  }

 private:
  TWorld& FWorld;
};

// A script with OUT r INTEGER and OUT m VARCHAR(20), cursor c over statement
// s, opened unless the body opens it itself.
std::u16string CursorScript(std::u16string_view Body, bool Open = true) {
  return u"SCRIPT (OUT r INTEGER, OUT m VARCHAR(20)) BEGIN DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT'; " +
         std::u16string(Open ? u"OPEN c; " : u"") + std::u16string(Body) + u" END";
}

// The cursor operations of the log (moves, locks and changes).
std::string Operations(const TLog& Log) {
  // Drops the entries for preparing, executing and freeing, so that tests of cursor moves need not
  // repeat them. The rest is joined with spaces, as in "Seq(2) Lock(2) Update(2:21,new)".
  std::string text;
  for (const std::string& entry : Log) {
    // rfind with position 0 can match at the start only, which makes it a prefix test. Cancel
    // entries pass, because they do not begin with Cursor.
    if (entry.rfind("Prepare", 0) == 0 || entry.rfind("Execute", 0) == 0 || entry.rfind("Value", 0) == 0 ||
        entry.rfind("Cursor", 0) == 0 || entry == "Unprepare")
      continue;
    text += (text.empty() ? "" : " ") + entry;
  }
  return text;
}

// Building a run does not execute the script; Outcome does. Between the two a test can still empty
// the world's rows or ask for a failing update.
struct TRun {
  // Members are destroyed in reverse order, so the routine goes first, while the factory and the
  // log that its values refer to still exist. Reordering these members would let destructors write
  // to a dead log.
  TWorld World;
  TStatementFactory Factory{World};
  std::unique_ptr<TRoutineRun> Run;

  explicit TRun(const std::u16string& Script) {
    Run = std::make_unique<TRoutineRun>(Script);
    Run->Evaluator().SetValueFactory(&Factory);
  }
};

// R and M are the texts of the OUT parameters after the run, with NULL for one that no FETCH
// assigned.
struct TFetchCase {
  const char16_t* Body;
  std::string R;
  std::string M;
  std::string Operations;  // after OPEN
};

// Each case checks both the value fetched and the moves that led to it, so a right row reached by
// the wrong steps still fails. "First Prior" shows that RELATIVE makes one step even though BOF is
// already set, and then stops.
TEST(LocalCursorStatements, FetchDirections) {
  const std::vector<TFetchCase> cases = {
      {u"FETCH FIRST FROM c INTO r, m;", "10", "r1", "First"},
      {u"FETCH LAST FROM c INTO r, m;", "50", "r5", "Last"},
      // Opened on row 1: NEXT goes to row 2; no orientation is NEXT.
      {u"FETCH NEXT FROM c INTO r, m;", "20", "r2", "Next"},
      {u"FETCH FROM c INTO r, m;", "20", "r2", "Next"},
      {u"FETCH LAST FROM c INTO r; FETCH PRIOR FROM c INTO r, m;", "40", "r4", "Last Prior"},
      {u"FETCH ABSOLUTE 3 FROM c INTO r, m;", "30", "r3", "Seq(3)"},
      // RELATIVE -2 from row 4 is row 2; from row 1 it stays at the
      // beginning after one step; 0 only reloads the row.
      {u"FETCH ABSOLUTE 4 FROM c INTO r; FETCH RELATIVE (-2) FROM c INTO r, m;", "20", "r2", "Seq(4) Prior Prior"},
      {u"FETCH FIRST FROM c INTO r; FETCH RELATIVE (-2) FROM c INTO r, m;", "10", "r1", "First Prior"},
      {u"FETCH ABSOLUTE 2 FROM c INTO r; FETCH RELATIVE 0 FROM c INTO r, m;", "20", "r2", "Seq(2)"},
      {u"FETCH ABSOLUTE 2 FROM c INTO r; FETCH RELATIVE 2 FROM c INTO r, m;", "40", "r4", "Seq(2) Next Next"},
      // A count far beyond the rows stops at the end it runs into.
      {u"FETCH ABSOLUTE 4 FROM c INTO r; FETCH RELATIVE 2000000000 FROM c INTO r, m;", "50", "r5",
       "Seq(4) Next Next"},
      {u"FETCH ABSOLUTE 2 FROM c INTO r; FETCH RELATIVE (-2000000000) FROM c INTO r, m;", "10", "r1",
       "Seq(2) Prior Prior"},
      // Named columns in any order; fewer targets fill from the first column.
      {u"FETCH LAST FROM c ('b', 'a') INTO m, r;", "50", "r5", "Last"},
      {u"FETCH LAST FROM c INTO r;", "50", "NULL", "Last"},
      // FETCH without INTO moves only.
      {u"FETCH LAST FROM c; FETCH PRIOR FROM c INTO r;", "40", "NULL", "Last Prior"},
  };
  for (const TFetchCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Body));
    TRun run(CursorScript(c.Body));
    ASSERT_EQ(run.Run->Outcome(), "ok");
    EXPECT_EQ(run.Run->Text(u"r"), c.R);
    EXPECT_EQ(run.Run->Text(u"m"), c.M);
    EXPECT_EQ(Operations(run.World.Log), c.Operations);
    // A FETCH that left an orientation count or a column name on the evaluator's value stack would
    // show up here, although its result was right.
    EXPECT_EQ(run.Run->Evaluator().ValueStackCount(), 0);
  }
}

// R tells what the script itself could read after the change; it is NULL where the body fetches
// nothing into r.
struct TChangeCase {
  const char16_t* Body;
  std::string Operations;
  std::string R;  // r afterwards
};

// The UPDATE case sets b before a, yet the log shows the row in column order: r was fetched as 20,
// so a becomes 21 and the entry reads Update(2:21,new). The DELETE case then reads 30, because row
// 2 is now the former third row.
TEST(LocalCursorStatements, ChangesThroughTheCursor) {
  const std::vector<TChangeCase> cases = {
      {u"INSERT INTO c VALUES (60, 'r6'); FETCH LAST FROM c INTO r;", "Insert(60,r6) Last", "60"},
      // Unnamed values fill from the first column, the rest stay NULL.
      {u"INSERT INTO c VALUES (61);", "Insert(61,NULL)", "NULL"},
      {u"INSERT INTO c ('b') VALUES ('only b');", "Insert(NULL,only b)", "NULL"},
      // The row is read again with a lock, changed and written.
      {u"FETCH ABSOLUTE 2 FROM c INTO r; UPDATE c SET 'b' = 'new', 'a' = r + 1; FETCH RELATIVE 0 FROM c INTO r, m;",
       "Seq(2) Lock(2) Update(2:21,new)", "21"},
      // DELETE reloads the row the cursor moved to.
      {u"FETCH ABSOLUTE 2 FROM c; DELETE FROM c; FETCH RELATIVE 0 FROM c INTO r;", "Seq(2) Delete(2)", "30"},
      {u"REFRESH c;", "Refresh", "NULL"},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Body));
    TRun run(CursorScript(c.Body));
    ASSERT_EQ(run.Run->Outcome(), "ok");
    EXPECT_EQ(Operations(run.World.Log), c.Operations);
    EXPECT_EQ(run.Run->Text(u"r"), c.R);
  }
}

// Once the row has been read with a lock, any failure must end in Cancel of the same row. The
// cases fail at three different points: in the cursor's Update, while computing a value and while
// resolving a column.
TEST(LocalCursorStatements, AFailingUpdateCancelsTheEditOfTheRow) {
  struct TCase {
    const char16_t* Set;
    std::string Operations;
  };
  const std::vector<TCase> cases = {
      // The cursor's Update fails, or a value, or the column's name.
      {u"'a' = 1", "Seq(3) Lock(3) Update(3:1,r3) Cancel(3)"},
      {u"'a' = CAST('x' AS INTEGER)", "Seq(3) Lock(3) Cancel(3)"},
      {u"'nothing' = 1", "Seq(3) Lock(3) Cancel(3)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Set));
    TRun run(CursorScript(u"FETCH ABSOLUTE 3 FROM c; UPDATE c SET " + std::u16string(c.Set) + u";"));
    // The flag is set for every case, but only the first gets as far as calling Update, as the
    // missing Update entry in the other two shows.
    run.World.FailUpdate = true;
    EXPECT_NE(run.Run->Outcome(), "ok");
    EXPECT_EQ(Operations(run.World.Log), c.Operations);
  }
  TRun run(CursorScript(u"FETCH ABSOLUTE 3 FROM c; UPDATE c SET 'a' = 1;"));
  run.World.FailUpdate = true;
  // The update's own error passes on unchanged.
  EXPECT_EQ(run.Run->Outcome(), "#1004 planned update failure @0:0");
}

// Builds the full expected outcome for an error of cursor c. The same column appears twice, in the
// message and in the position after @. Statement must first occur in Script where the failing
// statement begins.
std::string CursorError(std::u16string_view Script, std::u16string_view Statement, std::u16string_view Detail) {
  const int32_t column = ColumnOf(std::u16string(Script), Statement);
  return "#1000 An error occurred with the cursor c at line 1 and column " + std::to_string(column) + " (" +
         ToUtf8(Detail) + ") @1:" + std::to_string(column);
}

// A cursor that was not opened, was closed, or lost its statement through UNPREPARE gives the same
// closed error, placed at the keyword of the statement that used it. The last two cases pass three
// entries to a cursor of two columns.
TEST(LocalCursorStatements, CursorErrorsNameTheCursorAndTheStatement) {
  struct TCase {
    std::u16string Script;
    std::u16string_view Statement;  // the failing statement's text
    std::u16string Detail;
  };
  const std::u16string closed = SCursorClosed;
  const std::u16string noRow = SCursorNoActiveRow;
  const std::vector<TCase> cases = {
      {CursorScript(u"FETCH FIRST FROM c INTO r;", false), u"FETCH", closed},
      {CursorScript(u"CLOSE c; FETCH NEXT FROM c INTO r;"), u"FETCH", closed},
      {CursorScript(u"INSERT INTO c VALUES (1);", false), u"INSERT", closed},
      {CursorScript(u"DELETE FROM c;", false), u"DELETE", closed},
      {CursorScript(u"UPDATE c SET 'a' = 1;", false), u"UPDATE", closed},
      {CursorScript(u"REFRESH c;", false), u"REFRESH", closed},
      // UNPREPARE closes the cursor with the statement.
      {CursorScript(u"UNPREPARE s; FETCH FIRST FROM c INTO r;"), u"FETCH", closed},
      // More unnamed entries than the cursor has columns.
      {CursorScript(u"FETCH FIRST FROM c INTO r, m, r;"), u"FETCH",
       u"The number of columns in the cursor does not match the source or target values for the FETCH"},
      {CursorScript(u"INSERT INTO c VALUES (1, 'x', 3);"), u"INSERT",
       u"The number of columns in the cursor does not match the source or target values for the INSERT"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Script));
    TRun run(c.Script);
    EXPECT_EQ(run.Run->Outcome(), CursorError(c.Script, c.Statement, c.Detail));
    // Nothing was inserted.
    EXPECT_EQ(Operations(run.World.Log).find("Insert"), std::string::npos);
  }
}

// The cursor is open here, so the error is about the missing row, not about a closed cursor. The
// empty operations show that neither a lock nor a change was tried.
TEST(LocalCursorStatements, UpdateAndDeleteOfAnEmptyResultHaveNoActiveRow) {
  for (const char16_t* body : {u"UPDATE c SET 'a' = 1;", u"DELETE FROM c;"}) {
    const std::u16string script = CursorScript(body);
    TRun run(script);
    // Works after the script object is built, because OPEN copies the rows when the script runs.
    run.World.Rows.clear();
    EXPECT_EQ(run.Run->Outcome(),
              CursorError(script, std::u16string_view(body).substr(0, 6), SCursorNoActiveRow));
    EXPECT_EQ(Operations(run.World.Log), "");
  }
}

// Compares just the error code and looks for the column's name in the text, leaving the rest of
// the wording free.
TEST(LocalCursorStatements, FetchOfAColumnThatDoesNotExistRaises) {
  TRun run(CursorScript(u"FETCH FIRST FROM c ('zz') INTO r;"));
  const std::string outcome = run.Run->Outcome();
  EXPECT_EQ(outcome.substr(0, 4), "#401");
  EXPECT_NE(outcome.find("zz"), std::string::npos);
}

// Prepare is placed at the first operand of its text expression, and OPEN and EXECUTE at the name
// that follows the keyword. The arguments are computed first: with x at 5, x + 1 arrives as 6.
TEST(LocalCursorStatements, OpenExecutePrepareAndUnprepareReachTheStatementValue) {
  const std::u16string script =
      u"SCRIPT (OUT r INTEGER, OUT m VARCHAR(20)) BEGIN DECLARE x INTEGER DEFAULT 5; "
      u"DECLARE c INSENSITIVE CURSOR FOR s; DECLARE t STATEMENT; "
      u"PREPARE s FROM 'SEL' || 'ECT ?'; OPEN c USING x + 1, 'two'; "
      u"PREPARE t FROM 'UPDATE'; EXECUTE t USING x; UNPREPARE t; CLOSE c; END";
  TRun run(script);
  ASSERT_EQ(run.Run->Outcome(), "ok");
  const std::string open = std::to_string(ColumnOf(script, u"c USING"));
  const std::string select = std::to_string(ColumnOf(script, u"'SEL'"));
  const std::string update = std::to_string(ColumnOf(script, u"'UPDATE'"));
  const std::string execute = std::to_string(ColumnOf(script, u"t USING"));
  // The first CursorFreed belongs to t, whose execution also opened a cursor, and comes from
  // UNPREPARE. The second is CLOSE c, which leaves s prepared. At the end of the block the values
  // go in reverse order of declaration of t and s's cursor.
  EXPECT_EQ(run.World.Log, (TLog{"Prepare(SELECT ?@1:" + select + ")", "Execute(6,two)@1:" + open + " insensitive",
                                 "Prepare(UPDATE@1:" + update + ")", "Execute(5)@1:" + execute, "CursorFreed",
                                 "Unprepare", "CursorFreed", "ValueFreed(t)", "ValueFreed(s)"}));
}

TEST(LocalCursorStatements, AnUnpreparedStatementIsError900AtTheGivenPlace) {
  // Declared before the value, as is the token, because the value's destructor reads the token's
  // name and writes to this log.
  TWorld world;
  TWYVLocalExprEvaluator evaluator(1, true);
  TWYVExprToken token;
  token.SetName(u"st");
  TFakeStatementValue value(evaluator, token, world);
  // Code 0 means that nothing was raised. Otherwise the text is put together in the same form as a
  // routine's outcome, with the position the exception carries.
  const auto outcome = [&] {
    const TRaised raised = RaisedBy([&] { value.CheckPrepared(3, 9); });
    if (raised.Code == 0) return std::string("ok");
    return "#" + ErrorText(raised) + " @" + std::to_string(raised.Line) + ":" + std::to_string(raised.Column);
  };
  const std::string unprepared =
      "#900 An error occurred with the statement at line 3 and column 9 (An attempt was made to execute the "
      "unprepared statement st) @3:9";
  EXPECT_EQ(outcome(), unprepared);
  value.Prepare(u"SELECT", 1, 1);
  EXPECT_EQ(outcome(), "ok");
  // Goes back to the first state, to show that the check follows the current preparation and not
  // whether there has ever been one.
  value.UnPrepare();
  EXPECT_EQ(outcome(), unprepared);
  // Read as a value, a statement is NULL.
  EXPECT_TRUE(value.Null());
}

// ---- Result cursors ----------------------------------------------------------------------------

constexpr char16_t SReturnScript[] =
    u"SCRIPT () BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT'; OPEN c; "
    u"FETCH LAST FROM c; END";
// Passed to OptionalArgument to get the reference to the routine's WITH RETURN cursor. A script
// that declares no such cursor gets null there.
constexpr int32_t RoutineArgResultCursor = 3;

// Follows ownership after the script: the routine still holds the open cursor, DetachResultCursor
// with true passes it to the caller, and the cursor in turn owns the statement value it came from.
TEST(LocalCursorStatements, AResultCursorIsHandedOverWithItsStatementValue) {
  TRun run(SReturnScript);
  ASSERT_EQ(run.Run->Outcome(), "ok");
  // The cursor outlived its block.
  EXPECT_EQ(Operations(run.World.Log), "Last");
  EXPECT_EQ(std::count(run.World.Log.begin(), run.World.Log.end(), "CursorFreed"), 0);
  TWYVExprToken* reference = run.Run->Routine().OptionalArgument(RoutineArgResultCursor);
  ASSERT_NE(reference, nullptr);
  // Kept before the hand-over so that the token can be checked afterwards. Its value must then be
  // null, or the statement value would have two owners.
  TWYVExprToken* statement = reference->SourceToken();
  std::unique_ptr<TWYVCursor> cursor = run.Run->Evaluator().DetachResultCursor(*reference, true);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(statement->Value(), nullptr);
  EXPECT_NE(dynamic_cast<TFakeStatementValue*>(cursor->StatementValue()), nullptr);
  // Where the routine left it.
  EXPECT_EQ(cursor->RowNumber(), 5);
  // Cleared so that the next comparison holds nothing but what freeing the cursor causes.
  run.World.Log.clear();
  // The order is the reverse of freeing a value that holds its cursor: the cursor's destructor
  // logs first, then its base part frees the statement value. A second CursorFreed would mean the
  // value still held the cursor.
  cursor.reset();
  // The cursor, then the statement value it owned (which no longer has it).
  EXPECT_EQ(run.World.Log, (TLog{"CursorFreed", "ValueFreed(s)"}));
}

// With false the caller gets no cursor, and the value is freed with the cursor still inside it,
// hence ValueFreed before CursorFreed.
TEST(LocalCursorStatements, AResultCursorNotWantedIsFreedWithItsStatementValue) {
  TRun run(SReturnScript);
  ASSERT_EQ(run.Run->Outcome(), "ok");
  TWYVExprToken* reference = run.Run->Routine().OptionalArgument(RoutineArgResultCursor);
  ASSERT_NE(reference, nullptr);
  run.World.Log.clear();
  EXPECT_EQ(run.Run->Evaluator().DetachResultCursor(*reference, false), nullptr);
  EXPECT_EQ(run.World.Log, (TLog{"ValueFreed(s)", "CursorFreed"}));
  // The reference outlives the value it led to, so asking again is allowed and finds nothing to
  // hand over.
  EXPECT_EQ(reference->SourceToken()->Value(), nullptr);
  // A statement without a result cursor gives none.
  EXPECT_EQ(run.Run->Evaluator().DetachResultCursor(*reference, true), nullptr);
}

TEST(LocalCursorStatements, ACursorWithoutReturnEndsWithItsBlock) {
  TRun run(u"SCRIPT () BEGIN DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT'; OPEN c; END");
  ASSERT_EQ(run.Run->Outcome(), "ok");
  EXPECT_EQ(run.Run->Routine().OptionalArgument(RoutineArgResultCursor), nullptr);
  // The block's end frees the statement value, which takes its open cursor along. The cursor is
  // therefore the last entry and the value the one before it.
  EXPECT_EQ(run.World.Log.back(), "CursorFreed");
  EXPECT_EQ(run.World.Log[run.World.Log.size() - 2], "ValueFreed(s)");
}

// ---- A database for EXECUTE IMMEDIATE and transactions ------------------------------------------

// How a stand-in statement runs: its parameters and what Execute does.
struct TImmediatePlan {
  // A data type of 0 leaves the parameter untyped, so that the evaluator has to supply the type
  // from the argument.
  std::vector<std::pair<int32_t, int32_t>> Params;  // parameter type, data type (0: none yet)
  // May be left empty, in which case Execute returns no cursor. It may also throw, to play a
  // failing statement.
  std::function<TWYVCursor*(TWYVParamValues&)> Run;
};

class TImmediateStatement : public TWYVStatementManager {
 public:
  // Log and plan are held by reference and belong to the database, so the statement must be freed
  // before the database is.
  TImmediateStatement(TLog& Log, TImmediatePlan& Plan) : FLog(Log), FPlan(Plan) {}
  ~TImmediateStatement() override { FLog.push_back("StatementFreed"); }
  // Builds the parameters from the plan, named p1, p2 and so on, since the count already includes
  // the new one. They start as NULL, so a value seen later in Execute was put there by the
  // evaluator.
  std::unique_ptr<TWYVParamValues> CreateParamValues() override {
    auto params = std::make_unique<TWYVParamValues>(1);
    for (const auto& [type, dataType] : FPlan.Params) {
      TWYVParamValue& param = params->CreateNew();
      param.SetParamType(type);
      param.SetName(u"p" + IntegerToString(params->Count()));
      if (dataType != tcNone) param.SetDataType(dataType);
      param.SetNull(true);
    }
    return params;
  }
  uint32_t GetElapsedTime() override { return 0; }
  // Logs the parameters as type:value before the plan can change them, so the entry shows what the
  // evaluator passed in. With USING 21, r this reads 6:21,6:NULL. A cursor the plan returns is the
  // caller's to free.
  TWYVCursor* Execute() override {
    std::string text;
    for (int32_t i = 0; i < ParamValues().Count(); ++i) {
      TWYVParamValue& param = *ParamValues().Params(i);
      text += (i == 0 ? "" : ",") + std::to_string(param.DataType()) + ":" + ShowTree(param);
    }
    FLog.push_back("Execute(" + text + ")");
    return FPlan.Run ? FPlan.Run(ParamValues()) : nullptr;
  }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return false; }

 private:
  TLog& FLog;
  TImmediatePlan& FPlan;
};

// Statements are parsed against the test catalog, their errors placed from
// the start line and column as the local database places them.
class TImmediateDatabase : public TWYVDatabaseManager,
                           public testservices::NeutralDatabaseServices,
                           public stmtfake::TRefusingStatementDatabase {
 public:
  TImmediateDatabase() : FCatalog(TTestCatalog::Standard()) {}

  // --- TWYVDatabaseManager
  TWYVCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  // Not the call EXECUTE IMMEDIATE makes: that one goes to the overload with a start line and
  // column, further down.
  TWYVStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TWYVProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TWYVScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) override {
    std::string names;
    for (const std::u16string& name : TableNames) names += (names.empty() ? "" : ",") + ToUtf8(name);
    // An empty list and -1 are what arrives when the script names no tables and no timeout, logged
    // as Start([],-1).
    Call("Start([" + names + "]," + std::to_string(LockTimeout) + ")");
  }
  void Commit(bool Flush, bool KeepLocks) override {
    // to_string turns the flags into 1 and 0: a plain COMMIT logs Commit(1,0), and NO FLUSH makes
    // it Commit(0,0).
    Call("Commit(" + std::to_string(Flush) + "," + std::to_string(KeepLocks) + ")");
  }
  void Rollback() override { Call("Rollback"); }

  // --- TWYVLocalDatabaseServices
  TWYVStatementManager* PrepareStatement(std::u16string_view Text, int32_t StartLine, int32_t StartColumn) override {
    Call("Prepare(" + ToUtf8(Text) + "@" + std::to_string(StartLine) + ":" + std::to_string(StartColumn) + ")");
    // Comes before the statement is created, so a text that does not parse raises here with
    // nothing allocated, and no StatementFreed follows. The statement returned is owned by the
    // caller.
    Compile(Text, StartLine, StartColumn);
    return new TImmediateStatement(Log, Plan);
  }
  const TWYVEngineManagerSettings& GetDatabaseSettings() override { return FSettings; }
  std::u16string GetDatabaseName() override { return u"Main"; }
  std::u16string GetDatabasePath() override { return {}; }
  bool GetDatabaseSessionIsolation() override { return false; }
  bool GetDatabaseEncryptedCatalog() override { return false; }
  std::u16string GetSessionProcessName() override { return u"p"; }
  int32_t GetSessionHandle() override { return 1; }
  std::u16string GetSessionName() override { return u"s"; }
  int32_t GetConfigSessionLockSlot() override { return 0; }
  TWYVDatabaseLockManager* GetDatabaseLockManager() override { return nullptr; }
  TWYVLocalSessionServices* GetDatabaseSession() override { return nullptr; }
  TWYVStatementSession* GetStatementSession() override { return nullptr; }
  TWYVFileManager* GetSchemaFileManager(std::u16string_view) override { return nullptr; }
  TWYVTableManagers* GetTableManagers() override { return nullptr; }

  // Compiles Text as a statement placed at StartLine and StartColumn.
  void Compile(std::u16string_view Text, int32_t StartLine, int32_t StartColumn) {
    TTestCatalogExpr statement(*FCatalog, TTestEntry::Statement, localevaltest::RoutineOptions);
    // The start position is given before compiling, so that errors of the parser count from the
    // place of the text in the outer script and not from 1:1.
    statement.SetStartLine(StartLine);
    statement.SetStartColumn(StartColumn);
    statement.SetExpression(Text);
    statement.Compile();
    statement.Unlock();
  }

  TLog Log;
  TImmediatePlan Plan;
  // A call of this name raises error 404 (once).
  std::string FailOn;

 private:
  void Call(std::string Text) {
    // The name ends at the first bracket: "Commit(1,0)" gives Commit. "Rollback" has none, and
    // substr up to npos then takes the whole text. It is cut out before Text is moved into the
    // log.
    const std::string name = Text.substr(0, Text.find('('));
    Log.push_back(std::move(Text));
    if (!FailOn.empty() && name == FailOn) {
      // Cleared before throwing, so the same call succeeds when it is made again. The failed call
      // itself is already in the log.
      FailOn.clear();
      throw EWYVException(404, u"planned failure");
    }
  }

  std::unique_ptr<TTestCatalog> FCatalog;
  TWYVEngineManagerSettings FSettings{nullptr};
};

// A script with OUT r INTEGER, run against Database.
struct TDatabaseRun {
  // Declared before the routine, so it is destroyed after it: the owner context keeps a pointer to
  // this database, and statements freed late still write to its log.
  TImmediateDatabase Database;
  std::unique_ptr<TRoutineRun> Run;
  explicit TDatabaseRun(std::u16string_view Body) {
    // Declares x with 5 in front of each body, which is why bodies can use x without declaring it
    // and why expected columns are counted from this prefix.
    Run = std::make_unique<TRoutineRun>(u"SCRIPT (OUT r INTEGER) BEGIN DECLARE x INTEGER DEFAULT 5; " +
                                        std::u16string(Body) + u" END");
    Run->OwnerContext().SetDatabaseManager(&Database);
  }
};

constexpr char16_t SValidStatement[] = u"DELETE FROM Orders";

// r starts at 7, so the end value tells whether it was written. In the third case the first
// parameter is a string, nothing is doubled, and the OUT parameter's NULL replaces the 7. In the
// last there is no argument to write to, and the 7 stays.
TEST(LocalDynamicStatements, ExecuteImmediateParametersInAndOut) {
  struct TCase {
    const char16_t* Using;
    std::vector<std::pair<int32_t, int32_t>> Params;
    std::string Execute;  // the parameters as the statement saw them
    std::string R;
  };
  // The statement doubles its first parameter into each output parameter.
  const std::vector<TCase> cases = {
      // IN, OUT: the OUT parameter's value goes back to its argument.
      {u"USING 21, r", {{ptInput, tcInteger}, {ptOutput, tcInteger}}, "6:21,6:NULL", "42"},
      // IN OUT reads and writes its argument; RESULT is copied back too.
      {u"USING r", {{ptInputOutput, tcInteger}}, "6:7", "14"},
      {u"USING x, r", {{ptInput, tcInteger}, {ptResult, tcInteger}}, "6:5,6:NULL", "10"},
      // A parameter without a type takes the argument's; parameters beyond
      // the arguments are NULL; an OUT parameter is not assigned from its
      // argument.
      {u"USING 'abc' || 'd', r", {{ptInput, tcNone}, {ptOutput, tcInteger}, {ptInput, tcInteger}},
       "1:abcd,6:NULL,6:NULL", "NULL"},
      {u"", {{ptInput, tcInteger}}, "6:NULL", "7"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Using));
    TDatabaseRun run(u"SET r = 7; EXECUTE IMMEDIATE '" + std::u16string(SValidStatement) + u"' " + c.Using + u";");
    run.Database.Plan.Params = c.Params;
    run.Database.Plan.Run = [](TWYVParamValues& Params) -> TWYVCursor* {
      // For an IN OUT parameter first and param are the same object, so its value is read and then
      // replaced: 7 becomes 14. The type and NULL checks leave the string and the missing argument
      // alone.
      TWYVParamValue& first = *Params.Params(0);
      for (int32_t i = 0; i < Params.Count(); ++i) {
        TWYVParamValue& param = *Params.Params(i);
        if (param.IsOutput() && param.DataType() == tcInteger && first.DataType() == tcInteger && !first.Null())
          param.AsInteger(first.AsInteger() * 2);
      }
      return nullptr;
    };
    ASSERT_EQ(run.Run->Outcome(), "ok");
    // Exactly three entries are expected: Prepare, Execute and StatementFreed. The next lines
    // index them, hence ASSERT.
    ASSERT_EQ(run.Database.Log.size(), 3u);
    EXPECT_EQ(run.Database.Log[1], "Execute(" + c.Execute + ")");
    EXPECT_EQ(run.Database.Log[2], "StatementFreed");
    EXPECT_EQ(run.Run->Text(u"r"), c.R);
  }
}

// The plan's cursor logs to the database's log, which makes the order visible: the evaluator frees
// the unused cursor first and the statement after it. The expected column counts to the opening
// quote of the text, here 77.
TEST(LocalDynamicStatements, ExecuteImmediateFreesTheResultCursorAtOnce) {
  TDatabaseRun run(u"EXECUTE IMMEDIATE 'SELECT * FROM Orders';");
  run.Database.Plan.Run = [&](TWYVParamValues&) -> TWYVCursor* {
    return new TRowsCursor(run.Database.Log, {{1, u"a"}});
  };
  ASSERT_EQ(run.Run->Outcome(), "ok");
  EXPECT_EQ(run.Database.Log, (TLog{"Prepare(SELECT * FROM Orders@1:" +
                                        std::to_string(ColumnOf(u"SCRIPT (OUT r INTEGER) BEGIN DECLARE x INTEGER "
                                                                u"DEFAULT 5; EXECUTE IMMEDIATE 'SELECT",
                                                                u"'SELECT")) +
                                        ")",
                                    "Execute()", "CursorFreed", "StatementFreed"}));
}

// The statement text is joined from two strings, so a position inside it has no exact place in the
// script. The error is therefore placed at the start of the expression, with the parser's message
// in brackets.
TEST(LocalDynamicStatements, ExecuteImmediateErrorsNameTheTextExpression) {
  const std::u16string body = u"SET r = 1; EXECUTE IMMEDIATE 'SELEC' || 'T 1 FRM Orders';";
  const std::u16string script = u"SCRIPT (OUT r INTEGER) BEGIN DECLARE x INTEGER DEFAULT 5; " + body + u" END";
  const int32_t column = ColumnOf(script, u"'SELEC'");
  // What the parser says of the text placed there.
  TImmediateDatabase parser;
  const auto [parserCode, parserMessage] = ErrorOf([&] { parser.Compile(u"SELECT 1 FRM Orders", 1, column); });
  ASSERT_NE(parserCode, 0);

  TDatabaseRun run(body);
  const TRaised Error = RaisedBy([&] { run.Run->Run(); });
  ASSERT_NE(Error.Code, 0) << "no error";
  EXPECT_EQ(Error.Code, parserCode);
  EXPECT_EQ(Error.Line, 1);
  EXPECT_EQ(Error.Column, column);
  EXPECT_EQ(ToUtf8(Error.Message), "An error occurred with the statement at line 1 and column " +
                                          std::to_string(column) + " (" + ToUtf8(parserMessage) + ")");
  // The assignment before the failing statement keeps its effect.
  EXPECT_EQ(run.Run->Text(u"r"), "1");
}

// An engine error keeps its code, 300, but its own position 9:9 gives way to that of the text.
// Another C++ exception becomes error 900 with its what() text as the detail.
TEST(LocalDynamicStatements, ExecuteImmediateRewrapsEveryFailureAndFreesTheStatement) {
  struct TCase {
    std::function<TWYVCursor*(TWYVParamValues&)> Run;
    std::string Outcome;  // with <c> for the text's column
  };
  const std::vector<TCase> cases = {
      {[](TWYVParamValues&) -> TWYVCursor* { throw EWYVException(300, u"locked", 9, 9); },
       "#300 An error occurred with the statement at line 1 and column <c> (locked) @1:<c>"},
      {[](TWYVParamValues&) -> TWYVCursor* { throw std::runtime_error("not an engine error"); },
       "#900 An error occurred with the statement at line 1 and column <c> (not an engine error) @1:<c>"},
  };
  for (const TCase& c : cases) {
    TDatabaseRun run(u"EXECUTE IMMEDIATE 'DELETE FROM Orders';");
    run.Database.Plan.Run = c.Run;
    const std::string column = std::to_string(
        ColumnOf(u"SCRIPT (OUT r INTEGER) BEGIN DECLARE x INTEGER DEFAULT 5; EXECUTE IMMEDIATE 'DELETE", u"'DELETE"));
    std::string expected = c.Outcome;
    // Replaces both markers, the one in the message and the one after @. The loop ends because the
    // digits put in contain no new marker.
    for (size_t at; (at = expected.find("<c>")) != std::string::npos;) expected.replace(at, 3, column);
    EXPECT_EQ(run.Run->Outcome(), expected);
    // The plan threw out of Execute, and the statement still has to be freed.
    EXPECT_EQ(run.Database.Log.back(), "StatementFreed");
  }
  // Without a local database the statement cannot run: also placed.
  TRoutineRun alone(u"SCRIPT () BEGIN EXECUTE IMMEDIATE 'DELETE FROM Orders'; END");
  const std::string outcome = alone.Outcome();
  // The cut falls inside the word column, so the code, the wording and the line are checked, but
  // not the column number.
  EXPECT_EQ(outcome.substr(0, 58), "#900 An error occurred with the statement at line 1 and co");
}

// Names and timeout are expressions worked out before the call: 'It' || 'ems' arrives as Items,
// and x * 10 with x at 5 as 50.
TEST(LocalDynamicStatements, TransactionsGoToTheCurrentDatabase) {
  struct TCase {
    const char16_t* Body;
    std::string Calls;
  };
  const std::vector<TCase> cases = {
      {u"START TRANSACTION;", "Start([],-1)"},
      {u"START TRANSACTION ON TABLES 'Orders', 'It' || 'ems' TIMEOUT (x * 10);", "Start([Orders,Items],50)"},
      {u"COMMIT;", "Commit(1,0)"},
      {u"COMMIT WORK NO FLUSH;", "Commit(0,0)"},
      {u"ROLLBACK;", "Rollback"},
      {u"START TRANSACTION; SET x = 1; COMMIT;", "Start([],-1) Commit(1,0)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Body));
    TDatabaseRun run(c.Body);
    ASSERT_EQ(run.Run->Outcome(), "ok");
    std::string calls;
    for (const std::string& call : run.Database.Log) calls += (calls.empty() ? "" : " ") + call;
    EXPECT_EQ(calls, c.Calls);
  }
  // The database's error passes on unchanged, and the routine can handle it.
  TDatabaseRun failing(u"SET r = 0; BEGIN COMMIT; EXCEPTION SET r = ERRORCODE(); END; ROLLBACK;");
  failing.Database.FailOn = "Commit";
  ASSERT_EQ(failing.Run->Outcome(), "ok");
  EXPECT_EQ(failing.Run->Text(u"r"), "404");
  EXPECT_EQ(failing.Database.Log, (TLog{"Commit(1,0)", "Rollback"}));
  TDatabaseRun unhandled(u"ROLLBACK;");
  unhandled.Database.FailOn = "Rollback";
  EXPECT_EQ(unhandled.Run->Outcome(), "#404 planned failure @0:0");
}

// The handlers see computed values: the log text ends in 5 and progress is 50. Continue arrives as
// true, so a handler that leaves it alone does not abort.
TEST(LocalDynamicStatements, MessagesGoToTheContextsEvents) {
  TDatabaseRun run(
      u"SET LOG MESSAGE TO 'log ' || CAST(x AS VARCHAR(5)); SET STATUS MESSAGE TO 'status'; SET PROGRESS TO x * 10;");
  TLog events;
  run.Run->OwnerContext().OnLogMessage = [&](std::u16string_view Text) { events.push_back("Log(" + ToUtf8(Text) + ")"); };
  run.Run->OwnerContext().OnStatusMessage = [&](std::u16string_view Text, bool User) {
    events.push_back("Status(" + ToUtf8(Text) + "," + std::to_string(User) + ")");
  };
  run.Run->OwnerContext().OnProgress = [&](int32_t Percent, bool& Continue) {
    events.push_back("Progress(" + std::to_string(Percent) + "," + std::to_string(Continue) + ")");
  };
  ASSERT_EQ(run.Run->Outcome(), "ok");
  EXPECT_EQ(events, (TLog{"Log(log 5)", "Status(status,1)", "Progress(50,1)"}));
  EXPECT_FALSE(run.Run->Aborted);
}

TEST(LocalDynamicStatements, MessagesWithoutEventsOnlyEvaluateTheirExpression) {
  TDatabaseRun quiet(u"SET LOG MESSAGE TO 'a'; SET STATUS MESSAGE TO 'b'; SET PROGRESS TO 5; SET r = 1;");
  EXPECT_EQ(quiet.Run->Outcome(), "ok");
  EXPECT_EQ(quiet.Run->Text(u"r"), "1");
  EXPECT_FALSE(quiet.Run->Aborted);
  // The expression is evaluated even though no handler would receive the result, so a bad CAST
  // still raises.
  TDatabaseRun failing(u"SET PROGRESS TO CAST('x' AS INTEGER);");
  EXPECT_EQ(failing.Run->Outcome().substr(0, 5), "#1011");
}

// Stopping does not end the script; it sets a flag that the script can test with ABORTED() and
// that the next progress answer replaces.
TEST(LocalDynamicStatements, ProgressAnsweredWithStopSetsAbortedAndTheRoutineGoesOn) {
  TDatabaseRun run(
      u"SET r = 0; SET PROGRESS TO 10; SET r = 1; IF ABORTED() THEN SET r = r + 10; END IF; "
      u"SET PROGRESS TO 20; IF NOT ABORTED() THEN SET r = r + 100; END IF;");
  int32_t calls = 0;
  // The first call gives 1 > 1, which is stop, and the second 2 > 1, which is go on. So r goes
  // from 1 to 11 in the first IF and to 111 in the second.
  run.Run->OwnerContext().OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls > 1; };
  ASSERT_EQ(run.Run->Outcome(), "ok");
  // The first answer stops: ABORTED is True; the second goes on: False again.
  EXPECT_EQ(run.Run->Text(u"r"), "111");
  EXPECT_FALSE(run.Run->Aborted);
  // The flag belongs to the run; the owner's context is not marked.
  EXPECT_FALSE(run.Run->OwnerContext().Aborted);

  // With no later progress call to replace the answer, the flag is still set at the end, although
  // the assignment after it was carried out.
  TDatabaseRun stopped(u"SET PROGRESS TO 10; SET r = 2;");
  stopped.Run->OwnerContext().OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  ASSERT_EQ(stopped.Run->Outcome(), "ok");
  EXPECT_EQ(stopped.Run->Text(u"r"), "2");
  EXPECT_TRUE(stopped.Run->Aborted);
  EXPECT_FALSE(stopped.Run->OwnerContext().Aborted);
}

}  // namespace
}  // namespace wyv
