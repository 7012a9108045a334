// ALTER TABLE of the table manager over real files. A small driver picks
// the steps from the new definition's alter state as the database manager
// does; the cases are the alteration rules (defaults filled, NOT NULL, a
// value that cannot be converted, a unique key over duplicates, CHECK added
// and dropped, identity restarted, row numbers kept), then the index and
// constraint steps, the published updates, and a deleted slot carried over
// as a free slot of the new file (later inserts leave every BLOB intact).
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/services/wyvrowexpressions.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "platform/wyvfiles.h"
#include "storage/tablemgrlogsupport.h"
#include "storage/tablemgrtxsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace tablemgrtest;
using testfiles::TempDirectory;

// The database manager's choice of steps for a new definition (its alter
// state): with a rebuild, the full one or rows / checks / identity, then
// indexes and key constraints, then the published updates; without one,
// the checks and identity columns on the existing table only.
bool RunAlterSteps(TWYVTableManager& Existing, TWYVTableManager* New, TWYVBaseTable& NewTable) {
  // The flags are read once, up front. Two rules hold throughout: a step that answers False ends
  // the run with False, so later steps never work on a half-altered table, and a step that raises
  // passes its exception straight to the caller.
  const TWYVAlterStates s = NewTable.AlterState();
  const bool checkAddedOrAltered = s.Contains(asCheckConstraintAdded) || s.Contains(asCheckConstraintAltered);
  const bool checkDropped = s.Contains(asCheckConstraintDropped);
  const bool constraints = s.Contains(asConstraintsAltered);
  // New is used in this branch alone. Without asRebuild the steps take just the definition, which
  // is why the tests may pass a null manager for it.
  if (s.Contains(asRebuild)) {
    // The full rebuild comes before the other flags are looked at: its answer is the answer of the
    // run, and no index, constraint or published-updates step follows it.
    if (s.Contains(asRebuildAll)) return Existing.Alter(*New);
    if (s.Contains(asRebuildRows)) {
      // When the rows are rebuilt, the separate CHECK and identity steps below are skipped,
      // whatever their flags say.
      if (!Existing.AlterRows(*New)) return false;
    } else {
      // A dropped CHECK suppresses this step even when another one was added or altered in the
      // same definition.
      if (constraints && checkAddedOrAltered && !checkDropped && !Existing.AlterCheckConstraints(NewTable)) return false;
      if (s.Contains(asIdentityColumnsAltered) && !Existing.AlterIdentityColumns(NewTable)) return false;
    }
    if (s.Contains(asRebuildIndexes)) {
      // An index rebuild needs one of these three flags as well. A definition that has
      // asRebuildIndexes with just key constraint flags, as in the unique key case below, skips
      // AlterIndexes and goes straight to AlterConstraints.
      if ((s.Contains(asRebuildAllIndexes) || s.Contains(asIndexesAltered) || s.Contains(asIndexesDropped)) &&
          !Existing.AlterIndexes(*New))
        return false;
      const bool keys = s.Contains(asKeyConstraintAdded) || s.Contains(asKeyConstraintAltered) ||
                        s.Contains(asKeyConstraintDropped);
      // Key constraints come after the indexes, so a run that has both works on the index file
      // AlterIndexes has already produced.
      if (constraints && keys && !Existing.AlterConstraints(*New)) return false;
    }
    if (s.Contains(asRebuildUpdates) && !Existing.AlterPublishedUpdates(*New)) return false;
    return true;
  }
  // Altered columns alone enter this block and do nothing in it: both steps inside ask for a
  // further flag, so the run just answers True.
  if (s.Contains(asColumnsAltered) || s.Contains(asIdentityColumnsAltered) ||
      (constraints && (checkAddedOrAltered || checkDropped))) {
    // For a dropped CHECK the step is left out, so no row is read and no expression evaluated.
    // With asConstraintsAltered and asCheckConstraintDropped alone the function falls through to
    // True.
    if (constraints && !checkDropped && !Existing.AlterCheckConstraints(NewTable)) return false;
    if (s.Contains(asIdentityColumnsAltered) && !Existing.AlterIdentityColumns(NewTable)) return false;
  }
  return true;
}

// Defaults are 7; CHECK (Ref >= 0), counted.
class AlterEvaluator : public TWYVRowExpressionEvaluator {
 public:
  // The fixed value makes a filled default easy to spot: the rows of the added-column case end in
  // ",7", while a column that was added without a default shows NULL.
  void EvaluateDefault(TWYVTableManager&, TWYVColumn&, TWYVRowValues&, TWYVValue& Target) override {
    Target.AsInteger(7);
  }
  void EvaluateGenerated(TWYVTableManager&, TWYVColumn&, TWYVRowValues&, TWYVValue& Target) override {
    Target.AsInteger(0);
  }
  void EvaluateComputed(TWYVTableManager&, TWYVColumn&, TWYVRowValues&, TWYVValue& Target) override {
    Target.AsInteger(0);
  }
  // Answers in three values: -1 for a NULL Ref, 1 for True and 0 for False. The constraint passed
  // in is ignored, so any CHECK a test adds, whatever its name, means Ref >= 0.
  int32_t EvaluateCheck(TWYVTableManager&, TWYVConstraint&, TWYVRowValues& Row) override {
    ++Checks;
    // Ref is found by position, 2 after __RowID and Id. A definition that put another column there
    // would have that one tested instead.
    TWYVRowValue* ref = Row.RowValue(2);
    if (ref->Null()) return -1;
    return ref->AsInteger() >= 0 ? 1 : 0;
  }
  // Counts calls, not rows, and inserts may add to it as well, so a test sets it back to 0 after
  // filling the table and before the alteration it measures.
  int32_t Checks = 0;
};

// Row values of one row as text ("NULL" for NULL), by column position.
std::string Text(TWYVRowsetRowValues& Values, int32_t Column) {
  TWYVRowValue* v = Values.RowValue(Column);
  if (v->Null()) return "NULL";
  // A BLOB is taken as raw bytes, so the memo text comes back exactly as Insert wrote it. Other
  // types go through their string form, which lets integers and names be compared in one line of
  // text.
  if (v->DataType() == tcLob) {
    TWYVBytes bytes = v->AsBytes();
    return std::string(bytes.begin(), bytes.end());
  }
  return ToUtf8(v->AsString());
}

// "Orders": __RowID, Id, Ref, Memo (BLOB), Name (VARCHAR(4)); the new
// definition "OrdersNew" starts as a copy whose columns know their old
// positions, and is a maintenance table under its alter state.
class AlterTest : public ::testing::Test {
 public:
  // Builds a session over the directory Sub. An existing directory is kept, so calling this again
  // with the same name reopens the files left there, as the kill test does. The new session is
  // constructed before the assignment to S releases the old one, so a test that reuses a directory
  // must call S.reset() first.
  void MakeSession(const std::string& Sub, const std::function<void(TWYVBaseTable&)>& OldDefinition = {}) {
    const std::string path = Dir.Path() + "/" + Sub;
    std::filesystem::create_directories(path);
    S = std::make_unique<TableSession>(FromUtf8(path), TableShape{true, false});
    cattest::TableFixture::AddColumn(*S->Table, u"Name", tcCharacter, 4);
    // The changes run before the column information and row size are computed, because both are
    // derived from the final set of columns. A column added later would be missing from the row
    // layout.
    if (OldDefinition) OldDefinition(*S->Table);
    S->Table->Columns()->SetupColumnInformation();
    S->Table->SetRowsetRowSize(S->Table->Columns()->RowsetRowSize());
    // The database now reports to the logging session, which records log, status and progress. It
    // takes over the configuration and current values of the session it stands in for.
    S->Db.Session = &Log;
    Log.Config = S->Session.Config;
    Log.Current = S->Session.Current;
    Evaluator.Checks = 0;
  }

  TestTableManager& OpenExisting() {
    TestTableManager& m = S->Open(ltExclusive);
    m.SetRowExpressionEvaluator(&Evaluator);
    return m;
  }

  // Makes the definition in a fixed order: match the system key, copy the old columns, apply
  // Change, compute the layout, then set the maintenance flag and alter state. It must be finished
  // before OpenNew, and Change is the last point at which columns can still be added or retyped.
  TWYVBaseTable* NewDefinition(const std::function<void(TWYVBaseTable&)>& Change, TWYVAlterStates States) {
    TWYVBaseTable* table = S->Catalog.AddTable(u"OrdersNew", 2);
    table->SetInternalName(u"OrdersNew");
    // Indexes and constraints are matched by ID: the new definition's
    // system key is the old one.
    SameID(*table->Indexes()->GetIndex(0), *S->Table->Indexes()->GetIndex(0));
    SameID(*table->Constraints()->GetConstraint(0), *S->Table->Constraints()->GetConstraint(0));
    // The constraint and its index refer to each other, so both directions are set.
    table->Constraints()->GetConstraint(0)->SetEnforcingIndex(table->Indexes()->GetIndex(0));
    table->Indexes()->GetIndex(0)->SetOwnerConstraint(table->Constraints()->GetConstraint(0));
    TWYVColumns& old = *S->Table->Columns();
    TWYVColumns& columns = *table->Columns();
    // __RowID is already in the new table, so it just gets its old position here, and the loop
    // over the other columns starts at 1.
    columns.GetColumn(0)->SetOldPosition(0);
    for (int32_t c = 1; c < old.Count(); ++c) {
      TWYVColumn& from = *old.GetColumn(c);
      TWYVColumn* to = cattest::TableFixture::AddColumn(*table, from.GetName(), from.DataType(), from.Length());
      // The old position ties a column to its source values even if Change gives it another type.
      // A column that Change adds gets no old position here.
      to->SetOldPosition(c);
      // Of the column attributes, name, type, length and identity with its seed are carried over.
      // A test that needs a default, NOT NULL or publishing in the new definition sets it in
      // Change.
      if (from.Identity()) {
        to->SetIdentity(true);
        to->SetSeedValue(from.SeedValue());
      }
    }
    // Change sees the copied columns, so it can look them up by name. Indexes and constraints
    // other than the system key are not copied: it must add them itself and, where they continue
    // an old one, give them the old ID with SameID.
    if (Change) Change(*table);
    columns.SetupColumnInformation();
    table->SetRowsetRowSize(columns.RowsetRowSize());
    table->SetMaintenance(true);
    table->SetAlterState(States);
    return table;
  }

  // Indexes and constraints of the new definition count as the same object when their IDs agree,
  // so one can change its column and still be matched with its old files.
  static void SameID(TWYVConfigObject& New, TWYVConfigObject& Old) { New.SetID(Old.ID()); }
  // The existing definition's index or constraint of that name.
  TWYVIndex* OldIndex(std::u16string_view Name) {
    return static_cast<TWYVIndex*>(S->Table->Indexes()->FindByName(Name, true));
  }

  TestTableManager& OpenNew(TWYVBaseTable* Table) {
    TestTableManager& m = OpenTable(*S, Table, ltExclusive);
    m.SetRowExpressionEvaluator(&Evaluator);
    return m;
  }

  // A row through DoInsert: Id, Ref, Memo, Name.
  static int32_t Insert(TWYVTableManager& M, std::optional<int32_t> Id, int32_t Ref, const std::string& Memo,
                        const std::u16string& Name) {
    // The values object works on a row buffer owned by this function. It is cleared first, so a
    // column not set below holds no value left from earlier.
    auto scratch = M.RowsetManager()->CreateNewRow();
    TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
    values.SetRow(scratch.get());
    values.Clear();
    // Without an Id the column stays cleared and an identity column supplies the value, which is
    // how the identity test gets 1, 2, 3 and later 101.
    if (Id) values.RowValue(1)->AsInteger(*Id);
    values.RowValue(2)->AsInteger(Ref);
    // An empty memo leaves the BLOB column NULL instead of storing one of length zero. Rows then
    // prints it as NULL, as in "4:101,10,NULL,y".
    if (!Memo.empty())
      values.RowValue(3)->AsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Memo.data()), Memo.size()));
    values.RowValue(4)->AsString(Name);
    int32_t number = 0, version = 0, counter = 0;
    try {
      M.DoInsert(values, number, version, counter, false);
    } catch (...) {
      // The row is detached on the failing path as well as on the normal one, so the values object
      // no longer refers to the buffer when both are destroyed.
      values.SetRow(nullptr);
      throw;
    }
    values.SetRow(nullptr);
    // The number DoInsert assigned is returned, which lets the tests see whether a freed slot was
    // reused or the file grew.
    return number;
  }

  // Reads the row first, because DoDelete needs both its values and the version it was read at.
  // The function returns void since ASSERT_TRUE needs that; if the read fails, just this helper
  // ends and the calling test goes on.
  static void Delete(TWYVTableManager& M, int32_t Number) {
    auto scratch = M.RowsetManager()->CreateNewRow();
    ASSERT_TRUE(M.ReadRowByNumber(Number, *scratch));
    TWYVRowsetRowValues values(*M.RowsetManager(), *M.GetColumns());
    values.SetRow(scratch.get());
    int32_t counter = 0;
    M.DoDelete(values, Number, counter, scratch->Version());
    values.SetRow(nullptr);
  }

  // "number:col1,col2,..." of every live row (columns from 1).
  static std::vector<std::string> Rows(TWYVTableManager& M) {
    std::vector<std::string> out;
    TWYVRowsetManager& rows = *M.RowsetManager();
    auto row = rows.CreateNewRow();
    TWYVRowsetRowValues values(rows, *M.GetColumns());
    // LastNumber counts slots, deleted ones included, so the loop meets gaps. With rows 1, 3 and 4
    // live it runs from 1 to 4 and prints three lines.
    for (int32_t n = 1; n <= rows.LastNumber(); ++n) {
      M.ReadRowByNumber(n, *row);
      // The status in the buffer decides whether the slot is printed, not the result of the read.
      if (row->Status() != rsLive) continue;
      values.SetRow(row.get());
      std::string line = std::to_string(n) + ":";
      // Starts at column 1, so the row ID in column 0 is left out. A test that cares about row IDs
      // reads them on its own.
      for (int32_t c = 1; c < values.Count(); ++c) line += (c > 1 ? "," : "") + Text(values, c);
      values.SetRow(nullptr);
      out.push_back(line);
    }
    return out;
  }

  // The row numbers of an index in key order.
  static std::vector<int32_t> KeyOrder(TWYVTableManager& M, int32_t IndexNumber) {
    std::vector<int32_t> out;
    TWYVIndexNavigator& navigator = *M.IndexNavigator(IndexNumber);
    bool changes = false;
    // Walks the index itself and never reads a row, so it also works on a new index file whose
    // rows are still in the existing table's file. The changes flag is required by the calls and
    // not looked at.
    for (bool more = navigator.First(changes); more; more = navigator.Next(changes))
      out.push_back(navigator.GetRowNumber());
    return out;
  }

  // The driver's run; the failure's text when it raised.
  std::optional<std::string> Run(TWYVTableManager& Existing, TWYVTableManager* New, TWYVBaseTable& NewTable,
                                 bool* Completed = nullptr) {
    // The log is emptied here so that later matches see this run alone. The status and progress
    // lists are not, so a test that counts lines logged by earlier work clears those itself.
    Log.Log.clear();
    try {
      const bool done = RunAlterSteps(Existing, New, NewTable);
      // Set just when the steps return. If one raises, the caller's value stays as it was, so no
      // failure text together with False means a cancelled run, and a text means an exception.
      if (Completed != nullptr) *Completed = done;
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

  TempDirectory Dir;
  LoggingSession Log;
  AlterEvaluator Evaluator;
  std::unique_ptr<TableSession> S;
};

std::string AlterFileBytes(const std::u16string& Name) {
  std::ifstream in(ToUtf8(Name), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The match is exact, case included. The callers use the result directly, so the name must be one
// the table has.
TWYVColumn* ColumnNamed(TWYVBaseTable& Table, std::u16string_view Name) {
  TWYVColumns& columns = *Table.Columns();
  for (int32_t c = 0; c < columns.Count(); ++c)
    if (columns.GetColumn(c)->GetName() == Name) return columns.GetColumn(c);
  return nullptr;
}

// One row of the table-driven test below. A case either completes, and RowsAfter is compared, or
// fails, and Failure is looked for in the exception's text; RowsAfter is not read for a failing
// case.
struct AlterCase {
  const char* Label;
  // The existing definition's changes (before its files are made).
  std::function<void(TWYVBaseTable&)> OldDefinition;
  // The existing rows (the default: Ids 1 to 3, Ref = Id x 10).
  std::function<void(TWYVTableManager&)> Fill;
  // May be empty, as in the dropped CHECK case, where the new definition differs from the old by
  // the missing constraint alone.
  std::function<void(TWYVBaseTable&)> Change;
  // Set by hand to match Change. Nothing derives one from the other, so the flags must describe
  // the change or RunAlterSteps picks the wrong steps.
  TWYVAlterStates States;
  // Whether the new files are made (a step without rebuild has none).
  bool NewFiles;
  // Empty: the alteration completes; else a fragment of its failure's text.
  std::string Failure;
  // Log lines (fragments), each logged exactly once, and the number of
  // lines that name a row.
  std::vector<std::string> Lines;
  // The live rows of the table that holds them afterwards ("number:...").
  std::vector<std::string> RowsAfter;
  // The CHECK expressions evaluated.
  int32_t Checks = -1;
};

// The names matter to the type change case: "12" converts to an integer, while "ab" and "cd" do
// not. The Refs 10, 20 and 30 are also the keys looked up in the foreign key tests.
void DefaultRows(TWYVTableManager& M) {
  AlterTest::Insert(M, 1, 10, "one", u"12");
  AlterTest::Insert(M, 2, 20, "two", u"ab");
  AlterTest::Insert(M, 3, 30, "three", u"cd");
}

TEST_F(AlterTest, TheAlterationRulesForEachKindOfChange) {
  // Rows are rebuilt but asRebuildIndexes is absent, so these cases run AlterRows and nothing
  // else.
  const TWYVAlterStates addColumn{asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded};
  const std::vector<AlterCase> cases = {
      {"a column added with a default gets it in every row", {}, DefaultRows,
       [](TWYVBaseTable& T) { cattest::TableFixture::AddColumn(T, u"Qty", tcInteger)->SetDefaulted(true); },
       addColumn, true, "", {}, {"1:1,10,one,12,7", "2:2,20,two,ab,7", "3:3,30,three,cd,7"}},
      {"a NOT NULL column without a default fails on the first row", {}, DefaultRows,
       [](TWYVBaseTable& T) { cattest::TableFixture::AddColumn(T, u"Qty", tcInteger)->SetRequired(true); },
       addColumn, true, "The column Qty in the table OrdersNew cannot be NULL",
       {"The alteration could not complete due to an error with the row 1 (The column Qty in the table OrdersNew "
        "cannot be NULL)"},
       {}},
      {"a value that cannot take the new type becomes NULL", {}, DefaultRows,
       [](TWYVBaseTable& T) { ColumnNamed(T, u"Name")->SetDataType(tcInteger); },
       TWYVAlterStates{asRebuild, asRebuildRows, asColumnsAltered, asColumnAltered}, true, "",
       {"The value for the Name column has been set to NULL for the row 2 due to an error (",
        "The value for the Name column has been set to NULL for the row 3 due to an error ("},
       {"1:1,10,one,12", "2:2,20,two,NULL", "3:3,30,three,NULL"}},
      {"a unique key over duplicates fails on the second row of the key", {},
       [](TWYVTableManager& M) {
         // Rows 1 and 3 share Ref 10 with another key between them. The error must name row 3, the
         // second holder of the key, and not row 1 or 2.
         Insert(M, 1, 10, "", u"a");
         Insert(M, 2, 20, "", u"b");
         Insert(M, 3, 10, "", u"c");
       },
       [](TWYVBaseTable& T) { AddKey(T, u"RefUnique", WYV_CONSTRAINT_UNIQUE, ColumnNamed(T, u"Ref"), nullptr); },
       TWYVAlterStates{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded}, true,
       "Duplicate key 10 found",
       {"The alteration could not complete due to an error with the row 3 (The unique constraint RefUnique for the "
        "table OrdersNew has been violated (Duplicate key 10 found))"},
       {}},
      {"a CHECK added that a row violates fails", {},
       [](TWYVTableManager& M) {
         // The violating row is the second of three, so the scan must stop there: the CHECK is
         // evaluated for rows 1 and 2, and the case expects a count of 2, not 3.
         Insert(M, 1, 10, "", u"a");
         Insert(M, 2, -20, "", u"b");
         Insert(M, 3, 30, "", u"c");
       },
       [](TWYVBaseTable& T) { AddKey(T, u"RefPositive", WYV_CONSTRAINT_CHECK, nullptr, nullptr); },
       TWYVAlterStates{asConstraintsAltered, asCheckConstraintAdded}, false, "Check expression evaluated to False",
       {"The alteration could not complete due to an error with the row 2 (The check constraint RefPositive for the "
        "table Orders has been violated (Check expression evaluated to False))"},
       {}, 2},
      {"a CHECK dropped reads no row",
       [](TWYVBaseTable& T) { AddKey(T, u"RefPositive", WYV_CONSTRAINT_CHECK, nullptr, nullptr); }, DefaultRows, {},
       TWYVAlterStates{asConstraintsAltered, asCheckConstraintDropped}, false, "", {},
       {"1:1,10,one,12", "2:2,20,two,ab", "3:3,30,three,cd"}, 0},
      {"row numbers are kept, a deleted slot included", {},
       [](TWYVTableManager& M) {
         // Leaves a gap at 2 with live rows on both sides. A rebuild that packed the rows would
         // number them 1, 2, 3 instead of 1, 3, 4.
         DefaultRows(M);
         Insert(M, 4, 40, "four", u"ef");
         Delete(M, 2);
       },
       [](TWYVBaseTable& T) { cattest::TableFixture::AddColumn(T, u"Qty", tcInteger); }, addColumn, true, "", {},
       {"1:1,10,one,12,NULL", "3:3,30,three,cd,NULL", "4:4,40,four,ef,NULL"}},
  };
  int32_t k = 0;
  for (const AlterCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case has its own directory, so no case finds the files of another.
    MakeSession("case" + std::to_string(k++), c.OldDefinition);
    TestTableManager& existing = OpenExisting();
    c.Fill(existing);
    // The inserts of Fill may have evaluated a CHECK of the existing definition; from here the
    // count covers the alteration alone.
    Evaluator.Checks = 0;
    TWYVBaseTable* newTable = NewDefinition(c.Change, c.States);
    // Opening the manager makes the new files, so it is left out for a step that works on the
    // existing table in place.
    TestTableManager* target = c.NewFiles ? &OpenNew(newTable) : nullptr;
    bool completed = false;
    const std::optional<std::string> failure = Run(existing, target, *newTable, &completed);
    if (c.Failure.empty()) {
      ASSERT_FALSE(failure) << *failure;
      EXPECT_TRUE(completed);
      // After a rebuild the rows are in the new files; without one they are still in the existing
      // table.
      EXPECT_EQ(Rows(target != nullptr ? *target : existing), c.RowsAfter);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_NE(failure->find(c.Failure), std::string::npos) << *failure;
    }
    for (const std::string& line : c.Lines) EXPECT_EQ(Matching(Log.Log, line).size(), 1u) << line;
    // Each expected line holds one of these two phrases, so equal totals mean that no further row
    // was reported. In the type change case that is 2: rows 2 and 3, with no line for row 1.
    EXPECT_EQ(Matching(Log.Log, "for the row ").size() + Matching(Log.Log, "with the row ").size(), c.Lines.size());
    // -1 marks a case that does not care how often a CHECK was evaluated.
    if (c.Checks >= 0) {
      EXPECT_EQ(Evaluator.Checks, c.Checks);
    }
    // Closes the tables of this case before the next one builds its session.
    S.reset();
  }
}

// A step that the session cancels answers False and reports its status.
TEST_F(AlterTest, ACancelledStepAnswersFalse) {
  struct Step {
    const char* Label;
    TWYVAlterStates States;
    std::string Status;
  };
  // One entry for each way into the steps: the rows, the index file copy (reached through the
  // dropped index flag) and the CHECK scan on the existing table. Each is stopped in its first
  // step, so the status of that step is the one expected.
  const std::vector<Step> steps = {
      {"rows", {asRebuild, asRebuildRows}, "Altering rows"},
      {"index file copy", {asRebuild, asRebuildIndexes, asIndexesDropped}, "Backing up indexes used for constraints"},
      {"check constraints", {asConstraintsAltered, asCheckConstraintAdded}, "Altering check constraints"},
  };
  int32_t k = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Label);
    MakeSession("cancel" + std::to_string(k++));
    TestTableManager& existing = OpenExisting();
    // Forty rows with 3000-byte memos give the steps enough work to report progress on the way, so
    // that the cancellation at 50 percent can take effect before the end.
    for (int32_t id = 1; id <= 40; ++id) Insert(existing, id, id, std::string(3000, 'm'), u"n");
    TWYVBaseTable* newTable = NewDefinition({}, step.States);
    TestTableManager* target = step.States.Contains(asRebuild) ? &OpenNew(newTable) : nullptr;
    // Run clears the log but not the status list, so it is emptied here before the count of
    // exactly one line.
    Log.Status.clear();
    Log.CancelAtPercent = 50;
    // Starts as True, so the False expected below must have come from the step itself.
    bool completed = true;
    const auto failure = Run(existing, target, *newTable, &completed);
    // Cancelling is switched off again, as the logging session lives as long as the test and is
    // used by the next step too.
    Log.CancelAtPercent = -1;
    ASSERT_FALSE(failure) << *failure;
    EXPECT_FALSE(completed);
    EXPECT_EQ(Matching(Log.Status, step.Status).size(), 1u);
    S.reset();
  }
}

TEST_F(AlterTest, ARestartedIdentityStartsAgainAsANewTableWould) {
  // The existing Id is already an identity column. NewDefinition copies that and the seed, so the
  // change below needs to set just the new seed and the restart flag.
  MakeSession("identity", [](TWYVBaseTable& T) { ColumnNamed(T, u"Id")->SetIdentity(true); });
  TestTableManager& existing = OpenExisting();
  for (int32_t i = 0; i < 3; ++i) Insert(existing, std::nullopt, 10, "", u"x");
  TWYVBaseTable* newTable = NewDefinition(
      [](TWYVBaseTable& T) {
        TWYVColumn* id = ColumnNamed(T, u"Id");
        id->SetSeedValue(100);
        id->SetAlterRestartIdentity(true);
      },
      {asColumnsAltered, asIdentityColumnsAltered});
  // No rebuild is asked for, so there is no new manager. The identity is changed in the existing
  // table, and the insert that follows goes there as well.
  ASSERT_FALSE(Run(existing, nullptr, *newTable));
  // The existing rows keep 1 to 3; the next row is the first after the seed.
  const int32_t number = Insert(existing, std::nullopt, 10, "", u"y");
  // The row number continues at 4 while the identity value jumps: with a seed of 100 the first Id
  // handed out is 101. The two counters are independent.
  EXPECT_EQ(number, 4);
  EXPECT_EQ(Rows(existing).back(), "4:101,10,NULL,y");
  EXPECT_EQ(Rows(existing).front(), "1:1,10,NULL,x");
}

// A table with deleted rows that held BLOBs is altered; the inserts that
// follow take the freed slots and write their own chains, and every BLOB
// of every row reads back as written.
TEST_F(AlterTest, DeletedSlotsBecomeFreeSlotsOfTheNewFileAndBlobsStayIntact) {
  MakeSession("blobs");
  TestTableManager& existing = OpenExisting();
  // Every Id has its own length and letter: Id 1 gives 3200 times "b", Id 8 gives 8100 times "i".
  // A chain that ran into another row's blocks would show up as a wrong letter or length.
  auto memo = [](int32_t Id) { return std::string(2500 + Id * 700, char('a' + Id)); };
  for (int32_t id = 1; id <= 5; ++id) Insert(existing, id, id * 10, memo(id), u"n");
  // Slots 2 and 4 become free, each with a BLOB that had been stored for it, and slots 1, 3 and 5
  // stay live around them.
  Delete(existing, 2);
  Delete(existing, 4);
  TWYVBaseTable* newTable =
      NewDefinition([](TWYVBaseTable& T) { cattest::TableFixture::AddColumn(T, u"Qty", tcInteger); },
                    {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded, asRebuildIndexes, asRebuildAllIndexes});
  TestTableManager& target = OpenNew(newTable);
  bool completed = false;
  const auto failure = Run(existing, &target, *newTable, &completed);
  ASSERT_FALSE(failure) << *failure;
  ASSERT_TRUE(completed);
  // Five slots but three rows: the deleted numbers still exist in the new file instead of being
  // closed up.
  EXPECT_EQ(target.RowsetManager()->LastNumber(), 5);
  EXPECT_EQ(target.RowsetManager()->RowCount(), 3);

  // The freed numbers are reused, lowest first.
  newTable->SetMaintenance(false);
  newTable->SetAlterState({});
  EXPECT_EQ(Insert(target, 6, 60, memo(6), u"n"), 2);
  EXPECT_EQ(Insert(target, 7, 70, memo(7), u"n"), 4);
  // Both free slots are used up by now, so the file grows by one to slot 6.
  EXPECT_EQ(Insert(target, 8, 80, memo(8), u"n"), 6);
  std::vector<std::string> memos;
  for (const std::string& line : Rows(target)) memos.push_back(line);
  ASSERT_EQ(memos.size(), 6u);
  // Pairs of row number and Id. Slots 2 and 4 hold the new Ids 6 and 7, and the surviving rows
  // keep the numbers they had in the old file.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 1}, {2, 6}, {3, 3}, {4, 7}, {5, 5}, {6, 8}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto [number, id] = expected[i];
    // The last column is Qty, added without a default, so it is NULL both in rows carried over and
    // in rows inserted afterwards.
    EXPECT_EQ(memos[i], std::to_string(number) + ":" + std::to_string(id) + "," + std::to_string(id * 10) + "," +
                            memo(id) + ",n,NULL");
  }
  // Pending changes are written before Verify goes over the table.
  target.WriteFiles(true);
  bool found = false;
  Log.Log.clear();
  EXPECT_TRUE(target.Verify(found, false, false));
  // Verify's own answer says that it ran to the end, and found says whether it met an error. On
  // failure the second log line, if there is one, is added to the message.
  EXPECT_FALSE(found) << (Log.Log.size() > 1 ? Log.Log[1] : "");
}

// An alteration killed at any change it makes on disk (the new files'
// creation, writes, cuts and syncs) leaves the existing table as it was:
// it verifies clean with the same rows when the database is opened again.
TEST_F(AlterTest, AnAlterationKilledAtAnyWriteLeavesTheExistingTableWhole) {
  // Just these kinds of operation are counted by the hook, so n numbers the changes on disk; other
  // operations do not move the kill point.
  constexpr uint32_t kChanges = platform::FileOperationBit(platform::FileOperationKind::Create) |
                                platform::FileOperationBit(platform::FileOperationKind::Write) |
                                platform::FileOperationBit(platform::FileOperationKind::Truncate) |
                                platform::FileOperationBit(platform::FileOperationKind::Sync);
  const TWYVAlterStates states{asRebuild,        asRebuildRows,    asColumnsAltered,
                               asColumnAdded,    asRebuildIndexes, asRebuildAllIndexes};
  auto addQty = [](TWYVBaseTable& T) { cattest::TableFixture::AddColumn(T, u"Qty", tcInteger); };
  int32_t killed = 0;
  bool finished = false;
  // Each round kills one operation later than the round before, until a child gets through with
  // fewer than n changes. The limit of 200 keeps the loop finite, and the check on finished after
  // it fails the test if that limit was reached first.
  for (int64_t n = 1; n <= 200 && !finished; ++n) {
    SCOPED_TRACE(n);
    const std::string sub = "kill" + std::to_string(n);
    std::vector<std::string> before;
    {
      // The table is made afresh for each n and its expected rows are recorded. The parent closes
      // it before the fork, so the child opens the files for itself and shares no open table with
      // the parent.
      MakeSession(sub);
      TestTableManager& existing = OpenExisting();
      for (int32_t id = 1; id <= 6; ++id) Insert(existing, id, id * 10, std::string(3000, char('a' + id)), u"n");
      Delete(existing, 3);
      before = Rows(existing);
      S.reset();
    }
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      try {
        // The child repeats the setup over the same directory and so finds the rows the parent
        // wrote.
        MakeSession(sub);
        TestTableManager& existing = OpenExisting();
        TWYVBaseTable* newTable = NewDefinition(addQty, states);
        // Installed after the existing table is open and the definition is made, so the count
        // starts with what OpenNew does to create the new files. The hook exists in the child
        // alone, and the parent's later checks are not affected.
        platform::SetFileOperationHook(
            platform::FailOrKillAtOperation(kChanges, n, platform::FileOperationVerdict::KillBefore));
        TestTableManager& target = OpenNew(newTable);
        // The exit codes tell the outcomes apart: 0 for a completed alteration, 4 for a step that
        // answered False, 3 for an exception. The parent accepts 0 alone.
        code = RunAlterSteps(existing, &target, *newTable) ? 0 : 4;
        // Writing the new files out is part of the counted range, so the kill points reach past
        // the last step to the final writes.
        target.WriteFiles(true);
      } catch (...) {
        code = 3;
      }
      // Leaves at once, without running destructors or exit handlers. Otherwise the child would
      // carry on as a second copy of the test program, and its fixture would clean up the
      // directory the parent still needs.
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit means the kill point was never reached, and the loop is done; the assertion
    // turns codes 3 and 4 into failures. A child ended by a signal is counted as killed.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    } else {
      ++killed;
    }
    // Opens the same directory as the child left it, with whatever part of the new files it had
    // written. The existing table is then compared with the rows recorded before the fork.
    MakeSession(sub);
    TestTableManager& existing = OpenExisting();
    EXPECT_EQ(Rows(existing), before);
    bool found = false;
    Log.Log.clear();
    EXPECT_TRUE(existing.Verify(found, false, false));
    EXPECT_FALSE(found) << (Log.Log.size() > 1 ? Log.Log[1] : "");
    S.reset();
  }
  EXPECT_TRUE(finished) << "the alteration never ran to its end";
  // Guards against a test that passes without testing: if the hook counted nothing, the first
  // child would finish and no kill would have taken place.
  EXPECT_GT(killed, 3);
}

TEST_F(AlterTest, TheFullRebuildKeepsRowIDsAndDropsResultSetIndexes) {
  // The hidden index __OrderBy stands for one made for a result set. It exists in both definitions
  // under one ID, so its absence afterwards is the work of the rebuild and not of the definition.
  MakeSession("full", [](TWYVBaseTable& T) {
    AddIndex(T, u"__OrderBy", WYV_INDEX_PLAIN, ColumnNamed(T, u"Ref"))->SetHidden(true);
  });
  TestTableManager& existing = OpenExisting();
  DefaultRows(existing);
  // Removing the first row makes row number and row ID differ after the rebuild: the rows with IDs
  // 2 and 3 move to numbers 1 and 2.
  Delete(existing, 1);
  TWYVBaseTable* newTable = NewDefinition(
      [&](TWYVBaseTable& T) {
        TWYVIndex* index = AddIndex(T, u"__OrderBy", WYV_INDEX_PLAIN, ColumnNamed(T, u"Ref"));
        index->SetHidden(true);
        SameID(*index, *OldIndex(u"__OrderBy"));
      },
      {asRebuild, asRebuildAll});
  TestTableManager& target = OpenNew(newTable);
  // The system key and __OrderBy are both there before the run. Afterwards one navigator and one
  // index definition are expected, so the index must go from the open manager and from the
  // definition alike.
  ASSERT_EQ(target.IndexNavigatorCount(), 2);
  bool completed = false;
  const auto failure = Run(existing, &target, *newTable, &completed);
  ASSERT_FALSE(failure) << *failure;
  EXPECT_TRUE(completed);
  EXPECT_EQ(target.IndexNavigatorCount(), 1);
  EXPECT_EQ(newTable->Indexes()->Count(), 1);
  // Compacted rows with their own row IDs.
  std::vector<int32_t> rowIDs;
  tablemgrrows::ForEachLiveRow(target, [&](TWYVRowsetRowValues& V) { rowIDs.push_back(V.RowValue(0)->AsInteger()); });
  EXPECT_EQ(rowIDs, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"1:2,20,two,ab", "2:3,30,three,cd"}));
  // The last row ID is carried over with the rows. It is 4 here although two rows are left, so it
  // cannot have been counted again from them.
  EXPECT_EQ(target.RowsetManager()->GetLastRowID(), 4);
  target.WriteFiles(true);
  bool found = false;
  Log.Log.clear();
  EXPECT_TRUE(target.Verify(found, false, false));
  EXPECT_FALSE(found) << (Log.Log.size() > 1 ? Log.Log[1] : "");
}

// An index whose column changed is freed under the key layout its pages
// were written with, then built again from the rows.
TEST_F(AlterTest, AnAlteredIndexIsRebuiltInTheCopiedIndexFile) {
  // The index is on Ref here and on Name in the new definition, an integer key against a character
  // one, so the two key layouts differ.
  MakeSession("index", [](TWYVBaseTable& T) { AddIndex(T, u"ByKey", WYV_INDEX_PLAIN, ColumnNamed(T, u"Ref")); });
  TestTableManager& existing = OpenExisting();
  constexpr int32_t kRows = 1500;
  // Names in the reverse order of the rows.
  auto name = [](int32_t Id) {
    // For Ids 1 to 1500 this runs from 9998 down to 8499. All have four digits, so they fit
    // VARCHAR(4) and sort as text in the same order as they do as numbers.
    const int32_t v = 9999 - Id;
    return FromUtf8(std::to_string(v));
  };
  for (int32_t id = 1; id <= kRows; ++id) Insert(existing, id, id, "", name(id));
  TWYVBaseTable* newTable = NewDefinition(
      [&](TWYVBaseTable& T) {
        TWYVIndex* index = AddIndex(T, u"ByKey", WYV_INDEX_PLAIN, ColumnNamed(T, u"Name"));
        // The shared ID makes this the old index with another column; SetAltered then asks for it
        // to be built again. Without the ID it would be a new index, and the old one would have no
        // match.
        SameID(*index, *OldIndex(u"ByKey"));
        index->SetAltered(true);
      },
      {asRebuild, asRebuildIndexes, asIndexesAltered});
  TestTableManager& target = OpenNew(newTable);
  // Checks the setup before the run: position 1 must be the altered index in both definitions, or
  // the key order read below would belong to something else.
  ASSERT_TRUE(newTable->Indexes()->GetIndex(1)->Altered());
  ASSERT_EQ(newTable->Indexes()->GetIndex(1)->ID(), S->Table->Indexes()->GetIndex(1)->ID());
  bool completed = false;
  const auto failure = Run(existing, &target, *newTable, &completed);
  ASSERT_FALSE(failure) << *failure;
  ASSERT_TRUE(completed);
  EXPECT_EQ(Matching(Log.Status, "Backing up indexes used for constraints").size(), 1u);
  EXPECT_EQ(Matching(Log.Status, "Altering index ByKey").size(), 1u);
  const std::vector<int32_t> order = KeyOrder(target, 1);
  ASSERT_EQ(order.size(), size_t(kRows));
  // Row 1 has the largest name, so the order is reversed: row 1500 comes first and row 1 last. An
  // index still ordered by Ref would give 1, 2, 3 and so on.
  for (int32_t i = 0; i < kRows; ++i) EXPECT_EQ(order[size_t(i)], kRows - i) << i;
  // The primary key came over in the copy (the new index file refers to
  // the existing rows file, which stays).
  EXPECT_EQ(KeyOrder(target, 0).size(), size_t(kRows));

}

TEST_F(AlterTest, KeyConstraintsAddedAndDroppedChangeTheirIndexes) {
  MakeSession("keys", [](TWYVBaseTable& T) {
    TWYVColumn* ref = ColumnNamed(T, u"Ref");
    // Unlike the key added in the new definition, this one gets its index at once, since the
    // existing table is opened with it in place.
    AddKey(T, u"RefUnique", WYV_CONSTRAINT_UNIQUE, ref, AddIndex(T, u"RefUnique", WYV_INDEX_UNIQUE, ref));
  });
  TestTableManager& existing = OpenExisting();
  DefaultRows(existing);
  // The unique key on Ref goes (its index is still in the new definition,
  // by ID); one on Id comes.
  TWYVBaseTable* newTable = NewDefinition(
      [&](TWYVBaseTable& T) {
        // The index is listed without its constraint, which is how the alteration sees that the
        // key RefUnique was dropped while its index is still to be removed.
        SameID(*AddIndex(T, u"RefUnique", WYV_INDEX_UNIQUE, ColumnNamed(T, u"Ref")), *OldIndex(u"RefUnique"));
        // No index is given: the step that adds the constraint has to set one up, and the checks
        // below expect it under the constraint's name.
        AddKey(T, u"IdUnique", WYV_CONSTRAINT_UNIQUE, ColumnNamed(T, u"Id"), nullptr);
      },
      {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded, asKeyConstraintDropped});
  TestTableManager& target = OpenNew(newTable);
  bool completed = false;
  const auto failure = Run(existing, &target, *newTable, &completed);
  ASSERT_FALSE(failure) << *failure;
  ASSERT_TRUE(completed);
  EXPECT_EQ(Matching(Log.Status, "Dropping unique constraint RefUnique").size(), 1u);
  EXPECT_EQ(Matching(Log.Status, "Adding unique constraint IdUnique").size(), 1u);
  // The system key and the index of IdUnique are left. The index of RefUnique has gone, so the new
  // one takes position 1.
  ASSERT_EQ(newTable->Indexes()->Count(), 2);
  EXPECT_EQ(newTable->Indexes()->GetIndex(1)->GetName(), u"IdUnique");
  EXPECT_EQ(KeyOrder(target, 1), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(KeyOrder(target, 0), (std::vector<int32_t>{1, 2, 3}));
}

// A unique key moved from Ref to Name: its index is freed under the old
// key layout and built again, the rows tested as inserts.
TEST_F(AlterTest, AnAlteredKeyConstraintIsBuiltAgainOverItsNewColumns) {
  struct Case {
    const char* Label;
    // Names of the first three rows. The others are called n4 to n600, which fit VARCHAR(4) and
    // never repeat, so the three given here alone decide whether there is a duplicate.
    std::vector<std::u16string> Names;
    std::string Failure;
  };
  const std::vector<Case> cases = {
      {"distinct names", {u"c", u"a", u"b"}, ""},
      {"a name twice", {u"c", u"a", u"c"}, "with the row 3 (The unique constraint RefUnique for the table OrdersNew "
                                            "has been violated (Duplicate key c found))"},
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    MakeSession("altered" + std::to_string(k++), [](TWYVBaseTable& T) {
      TWYVColumn* ref = ColumnNamed(T, u"Ref");
      AddKey(T, u"RefUnique", WYV_CONSTRAINT_UNIQUE, ref, AddIndex(T, u"RefUnique", WYV_INDEX_UNIQUE, ref));
    });
    TestTableManager& existing = OpenExisting();
    // Enough rows for a tree of several pages.
    for (int32_t id = 1; id <= 600; ++id)
      Insert(existing, id, id, "", id <= 3 ? c.Names[size_t(id - 1)] : FromUtf8("n" + std::to_string(id)));
    TWYVBaseTable* newTable = NewDefinition(
        [&](TWYVBaseTable& T) {
          TWYVColumn* name = ColumnNamed(T, u"Name");
          TWYVIndex* index = AddIndex(T, u"RefUnique", WYV_INDEX_UNIQUE, name);
          // Index and constraint each need their old ID. Here the constraint is marked as altered
          // and the index is not, because the key step is the one that rebuilds it.
          SameID(*index, *OldIndex(u"RefUnique"));
          TWYVConstraint* key = AddKey(T, u"RefUnique", WYV_CONSTRAINT_UNIQUE, name, index);
          SameID(*key, *S->Table->Constraints()->FindByName(u"RefUnique", true));
          key->SetAltered(true);
        },
        {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered});
    TestTableManager& target = OpenNew(newTable);
    bool completed = false;
    const auto failure = Run(existing, &target, *newTable, &completed);
    if (c.Failure.empty()) {
      ASSERT_FALSE(failure) << *failure;
      EXPECT_TRUE(completed);
      EXPECT_EQ(Matching(Log.Status, "Altering unique constraint RefUnique").size(), 1u);
      const std::vector<int32_t> order = KeyOrder(target, 1);
      ASSERT_EQ(order.size(), 600u);
      // "a" "b" "c" sort before "n...".
      EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + 3), (std::vector<int32_t>{2, 3, 1}));
    } else {
      ASSERT_TRUE(failure);
      // Row 3 repeats the "c" of row 1, so it is the one rejected, as an insert of that row would
      // be.
      EXPECT_EQ(Matching(Log.Log, c.Failure).size(), 1u) << *failure;
    }
    S.reset();
  }
}

// The index file goes over in chunks of 64 KiB: the new file holds the
// same bytes, and each chunk reports its progress.
TEST_F(AlterTest, TheIndexFileIsCopiedWholeInChunksOf64KiB) {
  MakeSession("copy", [](TWYVBaseTable& T) { AddIndex(T, u"ByName", WYV_INDEX_PLAIN, ColumnNamed(T, u"Name")); });
  TestTableManager& existing = OpenExisting();
  // The remainder makes names repeat about six times each, which a plain index allows. The number
  // of rows is what matters, as the file has to be larger than two chunks.
  for (int32_t id = 1; id <= 6000; ++id) Insert(existing, id, id, "", FromUtf8(std::to_string(id % 997)));
  // Written out first, so that the size taken below and the bytes compared at the end are those of
  // the complete index file.
  existing.WriteFiles(true);
  TWYVBaseTable* newTable = NewDefinition(
      [&](TWYVBaseTable& T) { SameID(*AddIndex(T, u"ByName", WYV_INDEX_PLAIN, ColumnNamed(T, u"Name")), *OldIndex(u"ByName")); },
      {});
  // The alter state is empty and Run is not used: the test calls CopyIndexFile directly, so
  // nothing changes the new index file after the copy.
  TestTableManager& target = OpenNew(newTable);
  const int64_t size = existing.IndexManager()->FileStream()->GetSize();
  // More than two full chunks, so the copy has to go round its loop at least three times, and the
  // first progress value after 0 stays below 50.
  ASSERT_GT(size, 2 * 65536);
  Log.Progress.clear();
  ASSERT_TRUE(existing.CopyIndexFile(target));
  // Rounds up to count a last, partly filled chunk. With 200000 bytes this gives 265535 / 65536 =
  // 4, so five progress reports are expected: the opening 0 and one after each chunk. The first
  // chunk then reports 6553600 / 200000 = 32.
  const int64_t chunks = (size + 65535) / 65536;
  ASSERT_EQ(int64_t(Log.Progress.size()), chunks + 1);
  EXPECT_EQ(Log.Progress.front(), 0);
  EXPECT_EQ(Log.Progress[1], int32_t(65536 * 100 / size));
  EXPECT_EQ(Log.Progress.back(), 100);
  EXPECT_EQ(AlterFileBytes(target.IndexManager()->FullFileName()), AlterFileBytes(existing.IndexManager()->FullFileName()));
  EXPECT_EQ(KeyOrder(target, 1), KeyOrder(existing, 1));
  // The same root number in memory shows that the open manager has taken over the copied header,
  // not just that the bytes on disk agree.
  EXPECT_EQ(target.IndexManager()->IndexHeader(1).RootNumber, existing.IndexManager()->IndexHeader(1).RootNumber);
}

// The checksum of the new definition reaches every header of the table's
// files; the table opens again under it.
TEST_F(AlterTest, TheNewChecksumIsStampedIntoEveryFile) {
  MakeSession("checksum");
  TestTableManager& existing = OpenExisting();
  DefaultRows(existing);
  // The exclusive or with a constant other than zero always gives a value different from the
  // current checksum, so finding it in a header proves that it was written by this call.
  const uint32_t stamped = S->Table->CheckSum() ^ 0x5A5A5A5Au;
  // The new checksum is set and written between the start and the end of an update, so the
  // definition and the file headers change together.
  S->Table->StartUpdatingCheckSum();
  existing.SetCheckSum(stamped);
  existing.WriteFiles(true);
  S->Table->EndUpdatingCheckSum();
  for (TWYVTableFileManager* file : {static_cast<TWYVTableFileManager*>(existing.RowsetManager()),
                                     static_cast<TWYVTableFileManager*>(existing.IndexManager()),
                                     static_cast<TWYVTableFileManager*>(existing.BlobManager())}) {
    // Each header is read again before it is compared, so the check does not rest on the value
    // SetCheckSum left in the manager.
    file->ReadHeader(true);
    EXPECT_EQ(file->CheckSum(), stamped);
  }
  EXPECT_EQ(S->Table->CheckSum(), stamped);
}

TEST_F(AlterTest, PublishedUpdatesAreCopiedAndRecompressed) {
  MakeSession("published", [](TWYVBaseTable& T) { T.SetIsPublished(true); });
  TestTableManager& existing = OpenExisting();
  // The middle record is one letter 9000 times: long enough to take several blocks as it stands,
  // and easily compressed. The short ones on both sides show that the order and the record
  // boundaries survive.
  const std::vector<std::string> records = {"first record", std::string(9000, 'x'), "third"};
  for (const std::string& r : records) {
    TWYVMemoryStream stream(csAnsi);
    stream.Write(r.data(), int32_t(r.size()));
    existing.WritePublishedUpdatesStream(stream, 0);
  }
  TWYVBaseTable* newTable = NewDefinition(
      [](TWYVBaseTable& T) {
        T.SetIsPublished(true);
        // Publishing is not copied by NewDefinition, so it is switched on again here. The existing
        // table sets no compression, so the records must be packed anew on the way over.
        T.SetPublishCompression(6);
      },
      {asRebuild, asRebuildUpdates});
  TestTableManager& target = OpenNew(newTable);
  bool completed = false;
  const auto failure = Run(existing, &target, *newTable, &completed);
  ASSERT_FALSE(failure) << *failure;
  ASSERT_TRUE(completed);
  EXPECT_EQ(Matching(Log.Status, "Altering published updates").size(), 1u);
  // Compressed, the long record takes far fewer blocks.
  EXPECT_LT(target.PublishedUpdatesManager()->LastNumber(), existing.PublishedUpdatesManager()->LastNumber());
  std::vector<std::string> read;
  int32_t block = 1;
  // The loop has no step of its own: the read moves block on to the start of the next record,
  // since a record may take more than one block.
  while (block <= target.PublishedUpdatesManager()->LastNumber()) {
    TWYVMemoryStream stream(csAnsi);
    // The last argument goes with the table's compression: True here, and False in the Optimize
    // test, where no compression is set.
    target.ReadPublishedUpdatesStream(block, stream, true);
    read.emplace_back(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
  }
  EXPECT_EQ(read, records);
}

// --- Foreign keys deferred while their target is under maintenance --------------------------------

// "Parents" (Code, unique) with the given codes, lock slot 3, open; the
// foreign key RefParent of Table on Ref refers to its key.
struct Parents {
  // Both pointers refer to objects made through the session's catalog, so they are used before
  // that session is reset.
  TWYVBaseTable* Table = nullptr;
  TWYVConstraint* Key = nullptr;
};

Parents AddParents(TableSession& S, const std::vector<int32_t>& Codes, bool Maintenance) {
  Parents p;
  // Follows the order of MakeSession: columns, key and index first, then the layout, and the table
  // is opened last.
  p.Table = S.Catalog.AddTable(u"Parents", 3);
  p.Table->SetInternalName(u"Parents");
  TWYVColumn* code = cattest::TableFixture::AddColumn(*p.Table, u"Code", tcInteger);
  p.Key = AddKey(*p.Table, u"CodeUnique", WYV_CONSTRAINT_UNIQUE, code,
                 AddIndex(*p.Table, u"CodeUnique", WYV_INDEX_UNIQUE, code));
  p.Table->Columns()->SetupColumnInformation();
  p.Table->SetRowsetRowSize(p.Table->Columns()->RowsetRowSize());
  TestTableManager& m = OpenTable(S, p.Table);
  for (int32_t c : Codes) {
    auto scratch = m.RowsetManager()->CreateNewRow();
    TWYVRowsetRowValues values(*m.RowsetManager(), *m.GetColumns());
    values.SetRow(scratch.get());
    values.Clear();
    // Position 1 is Code, as position 0 is the row ID.
    values.RowValue(1)->AsInteger(c);
    int32_t number = 0, version = 0, counter = 0;
    m.DoInsert(values, number, version, counter, false);
    values.SetRow(nullptr);
  }
  // Set after the codes are in, so they are inserted into an ordinary table and maintenance begins
  // for the alteration that follows.
  p.Table->SetMaintenance(Maintenance);
  return p;
}

// A foreign key needs three links to its target: the table, the column that pairs with Ref, and
// the unique key that answers the lookup. No index is given, so the one on Ref has to be set up by
// the alteration or, for Optimize, by the test.
TWYVConstraint* AddRefParent(TWYVBaseTable& Table, Parents& P) {
  TWYVConstraint* key = AddKey(Table, u"RefParent", WYV_CONSTRAINT_FOREIGN_KEY, ColumnNamed(Table, u"Ref"), nullptr);
  key->SetTargetTable(P.Table);
  auto target = key->TargetTableColumns()->GetNewObject();
  // The column is set before the object is moved into the list, as target no longer owns it after
  // that.
  static_cast<TWYVTargetTableColumn*>(target.get())->SetTargetColumn(ColumnNamed(*P.Table, u"Code"));
  key->TargetTableColumns()->Add(std::move(target));
  key->SetTargetTableConstraint(P.Key);
  return key;
}

// Shared by the alteration test and the Optimize test, which takes just the cases whose target is
// under maintenance.
struct ForeignKeyCase {
  const char* Label;
  bool Maintenance;
  std::vector<int32_t> Codes;
  // Empty: completes; else the row error logged.
  std::string Failure;
  // The first pass left the check to a second one.
  bool Deferred;
};

// The rows have the Refs 10, 20 and 30. Leaving 30 out of the codes makes row 3 the one without a
// match, and the same error is expected whether it is found in the first pass or the second.
const std::vector<ForeignKeyCase> kForeignKeyCases = {
    {"every key matches", false, {10, 20, 30}, "", false},
    {"a key without a match", false, {10, 20}, "with the row 3 (The foreign key constraint RefParent", false},
    {"target under maintenance: every key matches in the second pass", true, {10, 20, 30}, "", true},
    {"target under maintenance: the second pass finds the key without a match", true, {10, 20},
     "with the row 3 (The foreign key constraint RefParent", true},
};

TEST_F(AlterTest, AForeignKeyAddedIsCheckedAgainInASecondPassWhenItsTargetIsUnderMaintenance) {
  int32_t k = 0;
  for (const ForeignKeyCase& c : kForeignKeyCases) {
    SCOPED_TRACE(c.Label);
    MakeSession("fk" + std::to_string(k++));
    TestTableManager& existing = OpenExisting();
    DefaultRows(existing);
    // The parent table has to exist before the definition, whose foreign key refers to it.
    Parents parents = AddParents(*S, c.Codes, c.Maintenance);
    TWYVBaseTable* newTable = NewDefinition([&](TWYVBaseTable& T) { AddRefParent(T, parents); },
                                            {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
    TestTableManager& target = OpenNew(newTable);
    bool completed = false;
    const auto failure = Run(existing, &target, *newTable, &completed);
    if (c.Failure.empty()) {
      ASSERT_FALSE(failure) << *failure;
      EXPECT_TRUE(completed);
      // Index 1 is the one set up for the foreign key; index 0 belongs to the system key.
      EXPECT_EQ(KeyOrder(target, 1), (std::vector<int32_t>{1, 2, 3}));
    } else {
      ASSERT_TRUE(failure);
      EXPECT_NE(failure->find("The foreign key 30 does not match any existing primary or unique key in the table "
                              "Parents"),
                std::string::npos)
          << *failure;
      EXPECT_EQ(Matching(Log.Log, c.Failure).size(), 1u);
    }
    // Checked for failing cases too: the mark records that the check was put off, and it stays set
    // when the second pass then finds an error.
    EXPECT_EQ(newTable->DelayedConstraintCheck(), c.Deferred);
    S.reset();
  }
}

// Optimize's inserts leave a foreign key into a table under maintenance
// for the pass over the whole new table, which tests only the foreign keys
// (each row's own keys are in the new indexes already).
TEST_F(AlterTest, OptimizeChecksDeferredForeignKeysOverTheNewTable) {
  for (const ForeignKeyCase& c : kForeignKeyCases) {
    // Without maintenance nothing is deferred, so those cases have no pass over the new table to
    // test.
    if (!c.Maintenance) continue;
    SCOPED_TRACE(c.Label);
    MakeSession(std::string("optimize") + (c.Failure.empty() ? "ok" : "missing"));
    TestTableManager& existing = OpenExisting();
    DefaultRows(existing);
    Parents parents = AddParents(*S, c.Codes, true);
    // The alter state is empty because Optimize is called directly and RunAlterSteps is not
    // involved.
    TWYVBaseTable* newTable = NewDefinition([&](TWYVBaseTable& T) { AddRefParent(T, parents); }, {});
    TestTableManager& target = OpenNew(newTable);
    TWYVConstraint* key = newTable->Constraints()->GetConstraint(1);
    // No alter step runs here to give the foreign key its index, so the test sets it up before the
    // rows go in and keeps its number for the check below.
    const int32_t number = target.SetupConstraintIndex(*key);
    Log.Log.clear();
    Log.Status.clear();
    try {
      // Both outcomes are tested in one block: reaching the next line is right just for a case
      // without a failure text, and the handler expects the opposite.
      EXPECT_TRUE(existing.Optimize(target, 0));
      EXPECT_TRUE(c.Failure.empty());
      EXPECT_EQ(KeyOrder(target, number), (std::vector<int32_t>{1, 2, 3}));
      // No row was deleted, so the numbers agree as well as the values and the two lists can be
      // compared whole.
      EXPECT_EQ(Rows(target), Rows(existing));
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.Failure.empty()) << e.what();
      EXPECT_EQ(Matching(Log.Log, "The optimization could not complete due to an error with the row 3 (The foreign "
                                  "key constraint RefParent")
                    .size(),
                1u);
    }
    EXPECT_TRUE(newTable->DelayedConstraintCheck());
    // One status line, so the deferred check went over the new table once, whether it passed or
    // raised.
    EXPECT_EQ(Matching(Log.Status, "Checking constraints").size(), 1u);
    S.reset();
  }
}

TEST_F(AlterTest, OptimizeCopiesThePublishedUpdates) {
  MakeSession("optimizepublished", [](TWYVBaseTable& T) { T.SetIsPublished(true); });
  TestTableManager& existing = OpenExisting();
  DefaultRows(existing);
  for (const std::string r : {"one update", "another"}) {
    TWYVMemoryStream stream(csAnsi);
    stream.Write(r.data(), int32_t(r.size()));
    existing.WritePublishedUpdatesStream(stream, 0);
  }
  // Reads all records of a table from block 1 on. As in the test above, the read itself moves
  // block to the next record, so the loop header has no increment.
  auto records = [](TestTableManager& M) {
    std::vector<std::string> read;
    for (int32_t block = 1; block <= M.PublishedUpdatesManager()->LastNumber();) {
      TWYVMemoryStream stream(csAnsi);
      M.ReadPublishedUpdatesStream(block, stream, false);
      read.emplace_back(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }
    return read;
  };
  // The default rows were logged as they went in; the two written by hand follow them.
  std::vector<std::string> before = records(existing);
  // Needed before the next line, which steps back two places from the end of the list.
  ASSERT_GE(before.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(before.end() - 2, before.end()),
            (std::vector<std::string>{"one update", "another"}));
  TWYVBaseTable* newTable = NewDefinition([](TWYVBaseTable& T) { T.SetIsPublished(true); }, {});
  TestTableManager& target = OpenNew(newTable);
  ASSERT_TRUE(existing.Optimize(target, 0));
  // Compares the whole list, so the updates logged by the inserts must come over too, in the same
  // order, and the copying of the rows must not log updates of its own.
  EXPECT_EQ(records(target), before);
}

}  // namespace
}  // namespace wyv
