// The local cursor over real files: an empty table, rows inserted by
// another session (same thread, another thread, another process) reaching
// the next First, Next or Refresh with the bitmap and count rebuilt, the
// switch of a small expression selection to a range on the active index,
// Locate by index and by scan with the filter-row event, static cursors,
// nested views, the handle tables, the read lock and the logged function
// codes of failing operations, live rows and Reset.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/cursor/wyvcursorrowsetnav.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/services/wyvrowexpressions.h"
#include "exec/localcursortestsupport.h"
#include "platform/wyvfiles.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using cursortest::BoundRange;
using cursortest::CursorTable;
using cursortest::ExprRange;
using cursortest::FakeQuery;
using cursortest::FakeView;
using cursortest::KeyRange;
using cursortest::SeqRange;
using cursortest::RuleFilter;
using cursortest::RuleFilterMaker;
using cursortest::SelectRows;
using cursortest::TestCursor;
using cursortest::UserFilters;
using cursortest::WalkIds;
using tablemgrtest::TableSession;

// One Integer search value.
std::unique_ptr<TWYVValues> IntegerValues(int32_t Value) {
  auto values = std::make_unique<TWYVValues>(csUnicode);
  auto value = std::make_unique<TWYVContainedValue>(csUnicode);
  value->SetDataType(tcInteger);
  value->AsInteger(Value);
  // The list takes the value over by move, so the returned object alone owns it and the caller has
  // nothing else to keep alive during a Locate.
  values->Add(std::move(value));
  return values;
}

// Gives each test its own temporary directory and filter maker. Both are fixture members, so they
// are built before the test body and outlive the tables and cursors declared inside it; a cursor
// that was handed &Maker can use it until it is destroyed.
class LocalCursorTest : public ::testing::Test {
 protected:
  // The directory path is UTF-8, while the table sessions take UTF-16.
  std::u16string Path() const { return FromUtf8(Dir.Path()); }
  testfiles::TempDirectory Dir;
  RuleFilterMaker Maker;
};

// Row numbers start at 1 and 0 stands for no row. With no rows each of the three moves must leave
// the cursor at both ends at once, on number 0, instead of raising or keeping an old position.
TEST_F(LocalCursorTest, EmptyTable) {
  CursorTable t(Path(), 0);
  auto cursor = t.OpenCursor(&Maker);
  auto row = cursor->CreateRow(false);
  for (auto move : {&TWYVLocalCursor::First, &TWYVLocalCursor::Last, &TWYVLocalCursor::Next}) {
    (cursor.get()->*move)();
    EXPECT_TRUE(cursor->BoF());
    EXPECT_TRUE(cursor->EoF());
    EXPECT_EQ(cursor->RowNumber(), 0);
  }
  // A stale number is planted first, so the check below shows that LoadCurrentRow really
  // overwrites it with 0 and clears the values, and does not merely leave a fresh row untouched.
  row->SetNumber(7);
  cursor->LoadCurrentRow(*row);
  EXPECT_EQ(row->Number(), 0);
  EXPECT_TRUE(row->Values().Items(1)->Null());
  EXPECT_EQ(cursor->RowCount(), 0);
}

TEST_F(LocalCursorTest, WalksEveryRowWithoutFilters) {
  CursorTable t(Path(), 5);
  auto cursor = t.OpenCursor(&Maker);
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(cursor->RowCount(), 5);
  cursor->Last();
  EXPECT_EQ(cursor->RowNumber(), 5);
  cursor->Prior();
  EXPECT_EQ(cursor->RowNumber(), 4);
  // A direct jump from row 4 back to row 2, which is neither a neighbour nor an end.
  cursor->SetRowNumber(2);
  EXPECT_EQ(cursor->RowNumber(), 2);
}

// How another session inserts its rows.
enum Writer { wSameThread, wThread, wProcess };

// Runs Change as another session does (How), to its end.
void RunElsewhere(Writer How, const std::function<void()>& Change) {
  // In each branch the change is complete before control returns, so the caller's next cursor call
  // is certain to come after the write. The writers differ in what they share with the cursor:
  // everything, the address space only, or just the files.
  switch (How) {
    case wSameThread:
      Change();
      break;
    case wThread: {
      // An exception leaving Change here would end the whole program, since nothing in the new
      // thread catches it; only the other two branches can report it as a test failure.
      std::thread writer(Change);
      writer.join();
      break;
    }
    case wProcess: {
      // The child starts with a copy of the parent's memory, open cursor included. What it changes
      // in that copy never reaches the parent, so only the table's files can carry the new rows
      // back.
      const pid_t pid = fork();
      // A fatal assertion leaves only this function. The calling test runs on and fails again at
      // its own checks.
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int code = 0;
        try {
          // An exception must not travel up into the child's copy of the test runner, which would
          // then carry on with the remaining tests; it becomes exit code 1 instead.
          Change();
        } catch (...) {
          code = 1;
        }
        // _exit skips static destructors, exit handlers and the flushing of stdio buffers, all of
        // which belong to the parent. The session opened inside Change is already destroyed by
        // then.
        _exit(code);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      // WIFEXITED comes first because the exit status means something only for a normal end; a
      // child killed by a signal fails here too.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
  }
}

void InsertElsewhere(Writer How, const std::u16string& Path, int32_t Count, int32_t First,
                     const std::function<void(TableSession&)>& Prepare = {}) {
  // The session is opened inside the callback, so it lives entirely in the writing thread or
  // process. Capturing by reference is sound because RunElsewhere returns only when the change is
  // over. Prepare runs before Open, as the table definition has to be complete when the files are
  // opened. Count 4 with First 11 adds the Ids 11 to 14.
  RunElsewhere(How, [&] {
    TableSession other(Path);
    if (Prepare) Prepare(other);
    other.Open();
    other.InsertRows(Count, First);
  });
}

// Another session sets the Ref of row Number to Ref and writes it.
void UpdateRefElsewhere(Writer How, const std::u16string& Path, int32_t Number, int32_t Ref) {
  RunElsewhere(How, [&] {
    TableSession other(Path);
    other.Open();
    tablemgrtest::TestTableManager& m = other.Manager();
    m.CheckForChanges(false);
    m.UnlockObject(ltRead);
    // The transaction lock is taken outside the write lock and the two are given back in reverse.
    // The write lock is released only if LockObject answered true, so a lock that was held already
    // is left alone.
    m.LockObject(ltTransaction);
    const bool write = m.LockObject(ltWrite);
    TWYVRowsetNavigator& rows = *m.RowsetNavigator();
    bool changes = false;
    // Positioning first fills RowValues with the stored row, so that Update writes back the old Id
    // together with the new Ref; item 1 is the Id and item 2 the Ref.
    rows.GotoNumber(Number, 0, changes);
    rows.RowValues().Items(2)->AsInteger(Ref);
    int32_t counter = 0;
    rows.Update(rows.RowValues(), Number, counter);
    // The row is written out while both locks are still held, before another session can take its
    // turn.
    m.Write(false);
    if (write) m.UnlockObject(ltWrite);
    m.UnlockObject(ltTransaction);
  });
}

// Crosses three kinds of writer with three operations. The cursor shows the even rows of 10, so 5;
// the writer adds Ids 11 to 14, and the next operation must evaluate the filter again and reach 7
// rows, with 12 and 14 among them.
TEST_F(LocalCursorTest, AnotherSessionsInsertRebuildsBitmapAndCount) {
  struct Case {
    const char* Name;
    Writer How;
    int32_t Operation;  // 0 First, 1 Next, 2 Refresh
  };
  const Case cases[] = {
      {"same thread, First", wSameThread, 0}, {"same thread, Next", wSameThread, 1},
      {"same thread, Refresh", wSameThread, 2}, {"thread, First", wThread, 0},
      {"thread, Next", wThread, 1},           {"thread, Refresh", wThread, 2},
      {"process, First", wProcess, 0},        {"process, Next", wProcess, 1},
      {"process, Refresh", wProcess, 2},
  };
  int32_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A directory for each case, not the fixture's: every case has to start from exactly 10 rows,
    // without those the previous writer added.
    testfiles::TempDirectory dir;
    const std::u16string path = FromUtf8(dir.Path());
    CursorTable t(path, 10);
    auto cursor = t.OpenCursor(&Maker);
    // Even row numbers (Id = row number here).
    RuleFilter& even = SelectRows(*cursor, [](int32_t n) { return n % 2 == 0; });
    // Taken after the filter was first evaluated, so a higher number later can only come from a
    // new evaluation.
    const int32_t evaluations = even.Evaluations;
    cursor->First();
    EXPECT_EQ(cursor->RowCount(), 5);
    InsertElsewhere(c.How, path, 4, 11);
    EXPECT_EQ(cursor->RowCount(), 5) << "nothing is read before the next positioning";
    switch (c.Operation) {
      case 0: cursor->First(); break;
      case 1: cursor->Next(); break;
      case 2: EXPECT_TRUE(cursor->Refresh()); break;
    }
    EXPECT_GT(even.Evaluations, evaluations);
    // BitCount is the length of the bitmap, one bit for each of the 14 rows, selected or not. The
    // selected ones are counted by RowCount: 2, 4, 6, 8, 10, 12 and 14 make 7.
    EXPECT_EQ(cursor->FilterBitmap().BitCount(), 14);
    EXPECT_EQ(cursor->RowCount(), 7);
    EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{2, 4, 6, 8, 10, 12, 14}));
    EXPECT_FALSE(cursor->Refresh()) << "nothing changed since";
    ++round;
  }
  // Guards against a case that leaves the loop early: the counter is raised only at the end of a
  // round.
  EXPECT_EQ(round, 9);
}

// A walk half-way through rows it has cached (served from the cache, with
// read-ahead and prefetching): rows another session adds meanwhile reach
// the walk's next step, filtered or not.
TEST_F(LocalCursorTest, AWalkHalfWayThroughCachedRowsReachesAnotherSessionsRows) {
  struct Case {
    const char* Name;
    Writer How;
    bool Filtered;
  };
  const Case cases[] = {
      {"same thread", wSameThread, false}, {"thread", wThread, false},   {"process", wProcess, false},
      {"same thread, filtered", wSameThread, true}, {"thread, filtered", wThread, true},
      {"process, filtered", wProcess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    const std::u16string path = FromUtf8(dir.Path());
    CursorTable t(path, 300);
    auto cursor = t.OpenCursor(&Maker);
    // The same rule the filter applies, expressed on Ids. That works because Id and row number are
    // equal in these tables.
    const auto wanted = [&](int32_t Id) { return !c.Filtered || Id % 3 == 0; };
    if (c.Filtered) SelectRows(*cursor, [](int32_t n) { return n % 3 == 0; });
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= 300; ++id)
      if (wanted(id)) expected.push_back(id);
    ASSERT_EQ(WalkIds(*cursor), expected);  // every row cached
    auto row = cursor->CreateRow(false);
    std::vector<int32_t> seen;
    cursor->First();
    // Stops on row 150 without reading it. 150 is a multiple of 3, so the filtered walk halts on
    // the same row as the unfiltered one, and the loop after the insert reads it first, with no
    // repositioning in between.
    while (cursor->RowNumber() > 0 && cursor->RowNumber() < 150) {
      cursor->LoadCurrentRow(*row);
      seen.push_back(row->Values().Items(1)->AsInteger());
      cursor->Next();
    }
    InsertElsewhere(c.How, path, 6, 301);
    for (;;) {
      cursor->LoadCurrentRow(*row);
      seen.push_back(row->Values().Items(1)->AsInteger());
      const int32_t at = cursor->RowNumber();
      cursor->Next();
      // Next on the last row leaves the position where it is, and that is the end of the walk.
      // Testing for the end this way, after each step, lets rows added in the meantime still be
      // picked up.
      if (cursor->RowNumber() == at) break;
    }
    for (int32_t id = 301; id <= 306; ++id)
      if (wanted(id)) expected.push_back(id);
    EXPECT_EQ(seen, expected);
    // With 306 rows in the table, the multiples of 3 number 306 / 3 = 102.
    EXPECT_EQ(cursor->RowCount(), c.Filtered ? 102 : 306);
  }
}

// A walk whose next rows were read ahead into the cache still shows a row
// another session changed after the read: the change check runs at every
// positioning, not once per read-ahead run. Forwards and then backwards,
// each row read as LoadCurrentRow and as GetCurrentRow (without a lock, a
// copy of the navigator's row outside the logged operation) read it.
TEST_F(LocalCursorTest, AWalkShowsAnotherSessionsChangeToARowAlreadyReadAhead) {
  // Six combinations: each kind of writer with each way of reading the row.
  for (const Writer how : {wSameThread, wThread, wProcess}) {
    for (const bool getCurrentRow : {false, true}) {
      SCOPED_TRACE(int(how));
      SCOPED_TRACE(getCurrentRow ? "GetCurrentRow" : "LoadCurrentRow");
      testfiles::TempDirectory dir;
      const std::u16string path = FromUtf8(dir.Path());
      CursorTable t(path, 0);
      // The table is created empty and filled by a different session, so the cursor's own session
      // has inserted none of the rows and holds them only through reading.
      InsertElsewhere(wSameThread, path, 40, 1);
      auto cursor = t.OpenCursor(&Maker);
      auto row = cursor->CreateRow(false);
      cursor->First();
      ASSERT_EQ(cursor->RowNumber(), 1);
      TWYVRowsetManager& rows = *t.S.Manager().RowsetManager();
      // A precondition of the test: row 3 must already be in memory before it is changed.
      // Otherwise a later read would fetch it from the file anyway and the checks would prove
      // nothing about stale copies.
      ASSERT_TRUE(rows.FindCachedBuffer(3) != nullptr || rows.Runs().Holds(rows.Runs().RunOf(3)))
          << "row 3 is read ahead with row 1 (a row object or the file's run under them)";
      UpdateRefElsewhere(how, path, 3, -7);
      const auto read = [&] {
        if (getCurrentRow)
          cursor->GetCurrentRow(*row, false);
        else
          cursor->LoadCurrentRow(*row);
        return row->Values().Items(2)->AsInteger();
      };
      std::vector<int32_t> refs;
      // InsertRows gives each row a Ref of ten times its Id, so the four reads are 10, 20, the
      // changed -7, and 40. The last Next leaves the cursor on row 5.
      for (int32_t i = 0; i < 4; ++i) {
        refs.push_back(read());
        cursor->Next();
      }
      EXPECT_EQ(refs, (std::vector<int32_t>{10, 20, -7, 40}));
      EXPECT_EQ(cursor->RowCount(), 40);
      // On row 5: a row passed and read again on the way back.
      UpdateRefElsewhere(how, path, 2, -9);
      refs.clear();
      // Prior comes before each read, so the rows met are 4, 3 and 2: 40, then the earlier change
      // -7, then the new -9 in a row the walk had already read as 20.
      for (int32_t i = 0; i < 3; ++i) {
        cursor->Prior();
        refs.push_back(read());
      }
      EXPECT_EQ(refs, (std::vector<int32_t>{40, -7, -9}));
      EXPECT_EQ(cursor->RowNumber(), 2);
    }
  }
}

// Nobody else writes a table held exclusively: the check reads no header,
// yet the session's own rows reach the next positioning.
TEST_F(LocalCursorTest, ExclusiveTableFollowsItsOwnWrites) {
  // No Ref index and no preparation step; the last argument has the session hold the table
  // exclusively from the start.
  CursorTable t(Path(), 4, false, {}, ltExclusive);
  ASSERT_TRUE(t.S.Manager().ExclusiveLocked());
  auto cursor = t.OpenCursor(&Maker);
  RuleFilter& even = SelectRows(*cursor, [](int32_t n) { return n % 2 == 0; });
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{2, 4}));
  const int32_t evaluations = even.Evaluations;
  // Rows 5 and 6 come from the cursor's own session through its manager, not through the cursor.
  // Row 6 passes the filter, so the selection grows from 2, 4 to 2, 4, 6.
  TableSession::InsertRows(t.S.Manager(), 2, 5);
  cursor->First();
  EXPECT_GT(even.Evaluations, evaluations);
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(cursor->RowCount(), 3);
  EXPECT_FALSE(t.S.Manager().BaseTable().LockState().Contains(lsReadLocked));
}

// A walk over a shared table that nobody changes looks at the file headers
// through their views: once its rows are cached it takes no lock at all.
// A row another process inserts still reaches the next positioning, which
// then reads the headers under the lock. Enciphered headers alike.
TEST_F(LocalCursorTest, UnchangedSharedTableWalksWithoutLocks) {
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    testfiles::TempDirectory dir;
    const std::u16string path = FromUtf8(dir.Path());
    // Used for the first session and for the writing one, so both open the table with the same
    // encryption setting.
    const auto prepare = [&](TableSession& S) { S.Table->SetEncrypted(enciphered); };
    CursorTable t(path, 200, false, prepare);
    ASSERT_FALSE(t.S.Manager().ExclusiveLocked());
    ASSERT_EQ(t.S.Table->Encrypted(), enciphered);
    auto cursor = t.OpenCursor(&Maker);
    std::vector<int32_t> ids;
    for (int32_t i = 1; i <= 200; ++i) ids.push_back(i);
    EXPECT_EQ(WalkIds(*cursor), ids);  // fills the cache
    // The counter is read only after the first walk, which may take locks while it fills the
    // cache. From here a full walk, Last and Prior together must add none.
    const int64_t before = platform::OSFileHandle::LockRangeCalls();
    EXPECT_EQ(WalkIds(*cursor), ids);
    cursor->Last();
    cursor->Prior();
    EXPECT_EQ(cursor->RowNumber(), 199);
    EXPECT_EQ(platform::OSFileHandle::LockRangeCalls() - before, 0);
    EXPECT_FALSE(t.S.Manager().BaseTable().LockState().Contains(lsReadLocked));

    InsertElsewhere(wProcess, path, 1, 201, prepare);
    // Read after the insert, so the difference below is made by First alone.
    const int64_t seen = platform::OSFileHandle::LockRangeCalls();
    cursor->First();
    EXPECT_GT(platform::OSFileHandle::LockRangeCalls(), seen) << "a moved counter is read under the lock";
    EXPECT_EQ(cursor->RowCount(), 201);
    ids.push_back(201);
    EXPECT_EQ(WalkIds(*cursor), ids);
    EXPECT_FALSE(t.S.Manager().BaseTable().LockState().Contains(lsReadLocked));
  }
}

TEST_F(LocalCursorTest, SmallExpressionSelectionBecomesARangeOnTheActiveIndex) {
  struct Case {
    int32_t Selected;  // of 10,000 rows
    int32_t ActiveIndex;
    bool Range;
  };
  // The limit is strict: 199 of 10,000 rows is below 2 % and gives a range, 200 is exactly 2 % and
  // does not. An active index is needed as well, and an empty selection counts as a small one.
  const Case cases[] = {
      {100, 1, true},    // 1 %
      {199, 1, true},    // below 2 %
      {200, 1, false},   // 2 %
      {100, -1, false},  // no active index
      {0, 1, true},      // nothing selected: an empty range
  };
  // One table serves all the cases, since they only read it; each opens a cursor of its own, so no
  // filter or range carries over.
  CursorTable t(Path(), 10000, /*RefIndex=*/true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Selected << " rows, index " << c.ActiveIndex);
    auto cursor = t.OpenCursor(&Maker);
    // The index is set on the cursor and on its bottom layer before the filter is added, because
    // the choice between filter and range is made while SelectRows evaluates the expression.
    cursor->Active = c.ActiveIndex;
    cursor->Layer(0).ActiveIndex = c.ActiveIndex;
    const int32_t selected = c.Selected;
    SelectRows(*cursor, [selected](int32_t n) { return n <= selected; });
    EXPECT_EQ(ExprRange(*cursor).Active(), c.Range);
    EXPECT_EQ(BoundRange(*cursor).Active(), c.Range);
    if (c.Range) {
      EXPECT_EQ(ExprRange(*cursor).LastIndex, c.ActiveIndex);
      // The range holds exactly the selected rows, also for the case with 0, where it is active
      // and yet has no bit set.
      EXPECT_EQ(ExprRange(*cursor).Bitmap().TotalBitsSet(), c.Selected);
    }
    // The visible result is the same whichever way the selection is kept; the switch to a range
    // must not alter the count.
    EXPECT_EQ(cursor->RowCount(), c.Selected);
  }
}

// Checks that the parts of a filter intersect. A key range of 2 to 6 with an even expression
// leaves 2, 4 and 6; a second layer narrows the first in the same way. Bound is expected only
// where a key range or a sequence range takes part, since expressions alone never set it without
// an active index.
TEST_F(LocalCursorTest, BuildFiltersCombinesRangesAndLayers) {
  using Rule = std::function<bool(int32_t)>;
  struct Case {
    const char* Name;
    Rule KeyRange;    // null: inactive
    Rule Expression;  // bottom layer's user filter; null: none
    Rule Sequence;    // null: no sequence range
    Rule Upper;       // a second layer's user filter; null: one layer
    std::vector<int32_t> Rows;
    bool Bound;
  };
  // Both ends belong to the interval: between(2, 4) accepts 2, 3 and 4.
  const auto between = [](int32_t From, int32_t To) { return Rule([=](int32_t n) { return n >= From && n <= To; }); };
  const Rule even = [](int32_t n) { return n % 2 == 0; };
  const Rule odd = [](int32_t n) { return n % 2 == 1; };
  const Case cases[] = {
      {"key range alone", between(2, 4), nullptr, nullptr, nullptr, {2, 3, 4}, true},
      {"key range and expression", between(2, 6), even, nullptr, nullptr, {2, 4, 6}, true},
      {"expression alone", nullptr, even, nullptr, nullptr, {2, 4, 6, 8, 10}, false},
      {"sequence range, user filters over its rows", nullptr, odd, between(3, 5), nullptr, {3, 5}, true},
      {"sequence range alone", nullptr, nullptr, between(3, 5), nullptr, {3, 4, 5}, true},
      {"second layer over the first", nullptr, between(1, 6), nullptr, even, {2, 4, 6}, false},
      {"second layer without filters", nullptr, between(1, 3), nullptr, Rule(), {1, 2, 3}, false},
  };
  CursorTable t(Path(), 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cursor = t.OpenCursor(&Maker);
    if (c.KeyRange) {
      // The rule is set and the range activated before Evaluate runs it over the 10 rows.
      KeyRange(*cursor).Rule = c.KeyRange;
      KeyRange(*cursor).SetActive(true);
      KeyRange(*cursor).Evaluate(10);
    }
    if (c.Expression) UserFilters(*cursor).AddExpression(c.Expression, 10);
    if (c.Sequence) {
      cursor->Layer(0).SeqRanges = true;
      SeqRange(*cursor).Rule = c.Sequence;
    }
    // An empty Upper rule can mean one layer or a second layer without filters. The case's name
    // decides, so renaming a case that contains "second" changes what it tests.
    if (c.Upper || std::string(c.Name).find("second") != std::string::npos) {
      cursor->PushFilterLayer();
      if (c.Upper) UserFilters(*cursor, 1).AddExpression(c.Upper, 10);
    }
    // The parts were set up directly on the layers, so the combined bitmap has to be rebuilt
    // before the walk can show their intersection.
    cursor->RebuildFilters();
    EXPECT_EQ(WalkIds(*cursor), c.Rows);
    EXPECT_EQ(cursor->RowCount(), int32_t(c.Rows.size()));
    EXPECT_EQ(BoundRange(*cursor).Active(), c.Bound);
    EXPECT_FALSE(ExprRange(*cursor).Active()) << "no active index";
  }
}

// Ref is ten times the Id, so 70 is found on row 7 and 75 on no row. The two paths leave different
// positions after a miss: the index lookup ends on row 0, the scan on the last row, 10.
TEST_F(LocalCursorTest, LocateByIndexAndByScan) {
  struct Case {
    const char* Name;
    const char* Column;
    int32_t Value;
    bool Found;
    int32_t Row;
    bool Scanned;
  };
  const Case cases[] = {
      {"indexed column, found", "Ref", 70, true, 7, false},
      {"indexed column, missing", "Ref", 75, false, 0, false},
      {"other column, found", "Id", 4, true, 4, true},
      {"other column, missing", "Id", 40, false, 10, true},
  };
  CursorTable t(Path(), 10, /*RefIndex=*/true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cursor = t.OpenCursor(&Maker);
    cursor->MapDefaultTableColumns();
    auto columns = cursor->GetColumnsForNames(FromUtf8(c.Column));
    auto values = IntegerValues(c.Value);
    EXPECT_EQ(cursor->Locate(*columns, *values, 0, false), c.Found);
    EXPECT_EQ(cursor->RowNumber(), c.Row);
    // A scan begins with First, an index lookup does not, so the number of First calls tells which
    // path ran. A new cursor for each case keeps earlier calls out of the number.
    EXPECT_EQ(cursor->FirstCalls > 0, c.Scanned);
  }
}

TEST_F(LocalCursorTest, FilterRowEventThatRejectsTheLocatedRow) {
  CursorTable t(Path(), 10, /*RefIndex=*/true);
  struct Case {
    const char* Column;
    int32_t Value;
    int32_t Rejected;  // Id the event refuses (0: none)
    bool Result;
    int32_t Row;
  };
  // Ref 50 belongs to row 5. When the event refuses that row, the cursor moves on to row 6, whose
  // Ref of 60 does not match, and Locate answers false there.
  const Case cases[] = {
      {"Ref", 50, 0, true, 5},   // accepted
      {"Ref", 50, 5, false, 6},  // moved on to a row that does not match
      {"Id", 5, 5, false, 10},   // a scan never shows the refused row: it ends on the last one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Column << " " << c.Rejected);
    auto cursor = t.OpenCursor(&Maker);
    cursor->MapDefaultTableColumns();
    auto filterRow = cursor->CreateRow(false);
    // The cursor loads the row under test into this object before it raises the event, which is
    // why the handler can read the Id from filterRow and needs no argument for it.
    cursor->SetFilterRow(filterRow.get());
    const int32_t rejected = c.Rejected;
    cursor->OnFilterRow = [&, rejected](bool& Accept) {
      // The handler only decides on visibility; rejected is 0 in the first case, an Id no row has,
      // so every row is accepted.
      Accept = filterRow->Values().Items(1)->AsInteger() != rejected;
    };
    auto columns = cursor->GetColumnsForNames(FromUtf8(c.Column));
    auto values = IntegerValues(c.Value);
    EXPECT_EQ(cursor->Locate(*columns, *values, 0, false), c.Result);
    EXPECT_EQ(cursor->RowNumber(), c.Row);
  }
}

TEST_F(LocalCursorTest, StaticCursorIgnoresChanges) {
  CursorTable t(Path(), 6);
  auto cursor = t.OpenCursor(&Maker);
  SelectRows(*cursor, [](int32_t n) { return n > 2; });
  // Freezes the selection at rows 3 to 6. Neither the new row 7 nor the notice about it may reach
  // the filters until static is switched off.
  cursor->SetStatic(true);
  // A statement running over the cursor adds a row through the table.
  TableSession::InsertRows(t.S.Manager(), 1, 7);
  auto row = cursor->CreateRow(false);
  cursor->UpdateFiltersForRow(7, 0, row->Values());
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(cursor->RowCount(), 4);
  EXPECT_TRUE(UserFilters(*cursor).Validated.empty());
  // Leaving static mode brings the cursor up to date at the next positioning: row 7 passes n > 2,
  // which makes 5 rows.
  cursor->SetStatic(false);
  cursor->First();
  EXPECT_EQ(cursor->RowCount(), 5);

  // Without filters, static freezes the rows there were.
  auto plain = t.OpenCursor(&Maker);
  plain->SetStatic(true);
  // Every row there was is shown: each row's test is answered without a
  // look into the bitmap's tree.
  EXPECT_EQ(plain->FilterBitmap().SetThrough(), 7);
  TableSession::InsertRows(t.S.Manager(), 1, 8);
  // The table has 8 rows by now, while the walk and the count stay at the 7 present when the
  // cursor became static.
  EXPECT_EQ(WalkIds(*plain).size(), 7u);
  EXPECT_EQ(plain->RowCount(), 7);
}

TEST_F(LocalCursorTest, ChangesThroughTheCursorReachItsFilters) {
  CursorTable t(Path(), 4);
  auto cursor = t.OpenCursor(&Maker);
  SelectRows(*cursor, [](int32_t n) { return n != 2; });
  auto row = cursor->CreateRow(false);
  TableSession::InsertRows(t.S.Manager(), 1, 5);
  // The second argument tells the kind of change: 0 has the row validated against the filter, 1
  // has it marked as deleted.
  cursor->UpdateFiltersForRow(5, 0, row->Values());
  cursor->UpdateFiltersForRow(3, 1, row->Values());
  EXPECT_EQ(UserFilters(*cursor).Validated, (std::vector<int32_t>{5}));
  EXPECT_EQ(UserFilters(*cursor).Deleted, (std::vector<int32_t>{3}));
  // The new row lengthens the bitmap from 4 bits to 5. The deletion does not shorten it, as a
  // deleted row keeps its place in the numbering.
  EXPECT_EQ(cursor->FilterBitmap().BitCount(), 5);
}

TEST_F(LocalCursorTest, SixNestedViewsWorkTheSeventhRaises902) {
  CursorTable t(Path(), 1);
  // Declared outside the block so that the views outlive the cursor and can still be asked for
  // their Closes after its destruction.
  std::vector<std::unique_ptr<FakeView>> views;
  for (int i = 0; i < 7; ++i) views.push_back(std::make_unique<FakeView>(u"V" + FromUtf8(std::to_string(i + 1))));
  {
    auto cursor = t.OpenCursor();
    // A null view is ignored: it takes none of the six places, as the count below shows.
    cursor->AddViewManager(nullptr);
    for (int i = 0; i < 6; ++i) cursor->AddViewManager(views[size_t(i)].get());
    EXPECT_EQ(cursor->NumViewManagers(), 6);
    try {
      cursor->AddViewManager(views[6].get());
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 902);
      EXPECT_EQ(ToUtf8(e.Message()).find("An error occurred with the view V7 (Views cannot be nested more than 6 "
                                         "levels deep)") != std::string::npos,
                true)
          << ToUtf8(e.Message());
    }
    // The refused view is not kept, so the destruction below closes the six accepted ones and
    // leaves V7 alone.
    EXPECT_EQ(cursor->NumViewManagers(), 6);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(views[size_t(i)]->Closes, 1) << "closed by Reset";
  EXPECT_EQ(views[6]->Closes, 0);
}

TEST_F(LocalCursorTest, RaisersGiveTheirCodesAndTexts) {
  CursorTable t(Path(), 1);
  auto cursor = t.OpenCursor();
  struct Case {
    std::function<void()> Raise;
    int32_t Code;
    const char* Text;
  };
  const Case cases[] = {
      {[&] { cursor->RaiseStreamError(u"bad"); }, 1003, "An error occurred in the cursor stream (bad)"},
      {[&] { cursor->RaiseConstraintError(); }, 1009,
       "The cursor is constrained and this row violates the current cursor constraint condition(s)"},
      {[&] { cursor->RaiseLocateError(u"why"); }, 1002, "A locate error occurred (why)"},
      {[&] { cursor->RaiseImportError(u"f.txt", u"bad", 3, 4); }, 904,
       "Error importing the file f.txt into the table Orders at line 4 and column 3 (bad)"},
      {[&] { cursor->RaiseExportError(u"f.txt", u"bad"); }, 905,
       "Error exporting the table Orders to the file f.txt (bad)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      c.Raise();
      // Reached only when the raiser returned normally, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      EXPECT_NE(ToUtf8(e.Message()).find(c.Text), std::string::npos) << ToUtf8(e.Message());
    }
  }
}

TEST_F(LocalCursorTest, OneHandleInTheSessionAndDatabaseTables) {
  CursorTable t(Path(), 1);
  TWYVHandleObjects session(16, false);
  TWYVHandleObjects database(16, false);
  TWYVHandleObjects other(16, false);
  other.AddObject(new TWYVHandleObject, false);  // the database's table is already in use
  const TWYVCursorHandleTables tables{&session, &database};
  {
    auto first = t.OpenCursor(nullptr, &tables);
    auto second = t.OpenCursor(nullptr, &tables);
    // One number has to be valid in both tables, so that either of them finds the same cursor by
    // it.
    EXPECT_EQ(second->Handle(), 2);
    EXPECT_EQ(session.FindObject(2), second.get());
    EXPECT_EQ(database.FindObject(2), second.get());
    EXPECT_EQ(session.FindObject(first->Handle()), first.get());
  }
  // Destroying the cursors withdraws their handles from both tables; a lookup by an old number
  // then gives null instead of a dangling pointer.
  EXPECT_EQ(session.Count(), 0);
  EXPECT_EQ(database.FindObject(1), nullptr);
  EXPECT_EQ(database.FindObject(2), nullptr);
}

TEST_F(LocalCursorTest, ReadLockIsReleasedAfterEveryOperation) {
  CursorTable t(Path(), 3);
  auto cursor = t.OpenCursor(&Maker);
  // A filter that accepts every row keeps the filter code in play without removing any row the
  // operations move to.
  SelectRows(*cursor, [](int32_t) { return true; });
  TWYVBaseTable& table = t.S.Manager().BaseTable();
  const std::vector<std::function<void()>> operations = {
      [&] { cursor->First(); },          [&] { cursor->Next(); },          [&] { cursor->Last(); },
      [&] { cursor->Prior(); },          [&] { cursor->SetRowNumber(2); }, [&] { cursor->SetToSequenceNumber(1); },
      [&] { cursor->Refresh(); },
  };
  for (size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(i);
    operations[i]();
    EXPECT_FALSE(table.LockState().Contains(lsReadLocked));
  }
  // A read lock the session held before the operation stays held.
  ASSERT_TRUE(t.S.Manager().LockObject(ltRead));
  for (size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(i);
    operations[i]();
    EXPECT_TRUE(table.LockState().Contains(lsReadLocked));
  }
  t.S.Manager().UnlockObject(ltRead);
}

TEST_F(LocalCursorTest, FailingOperationIsLoggedWithItsCodeAndReleasesTheReadLock) {
  struct Case {
    const char* Name;
    std::function<void(TWYVLocalCursor&)> Run;
    int32_t Code;
  };
  // Pairs each operation with the function code it must log. The codes differ, so an operation
  // that logged under another one's code would be caught.
  const Case cases[] = {
      {"First", [](TWYVLocalCursor& C) { C.First(); }, WYV_FC_FIRST_ROW},
      {"Last", [](TWYVLocalCursor& C) { C.Last(); }, WYV_FC_LAST_ROW},
      {"Next", [](TWYVLocalCursor& C) { C.Next(); }, WYV_FC_NEXT_ROW},
      {"Prior", [](TWYVLocalCursor& C) { C.Prior(); }, WYV_FC_PRIOR_ROW},
      {"SetRowNumber", [](TWYVLocalCursor& C) { C.SetRowNumber(1); }, WYV_FC_SET_TO_ROW},
      {"SetToSequenceNumber", [](TWYVLocalCursor& C) { C.SetToSequenceNumber(1); }, WYV_FC_SET_TO_SEQUENCE},
      {"Refresh", [](TWYVLocalCursor& C) { C.Refresh(); }, WYV_FC_REFRESH_CURSOR},
      {"Locate",
       [](TWYVLocalCursor& C) {
         auto columns = C.GetColumnsForNames(std::u16string(u"Ref"));
         C.Locate(*columns, *IntegerValues(10), 0, false);
       },
       WYV_FC_LOCATE_ROW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    CursorTable t(FromUtf8(dir.Path()), 3, /*RefIndex=*/true);
    auto cursor = t.OpenCursor(&Maker);
    cursor->MapDefaultTableColumns();
    RuleFilter& f = SelectRows(*cursor, [](int32_t) { return true; });
    // Another session's row makes the next change check re-evaluate the
    // filter, which fails.
    InsertElsewhere(wSameThread, FromUtf8(dir.Path()), 1, 4);
    // Set only now, after SelectRows has evaluated the filter successfully; the failure must
    // strike during the re-evaluation inside the operation, while the read lock is held.
    f.FailEvaluation = true;
    EXPECT_EQ(ErrorCodeOf([&] { c.Run(*cursor); }), 601);
    // Exactly one entry is expected, so an error passing through nested calls is logged once,
    // under the outermost operation.
    EXPECT_EQ(t.Log.LoggedCodes, std::vector<int32_t>{c.Code});
    EXPECT_FALSE(t.S.Manager().BaseTable().LockState().Contains(lsReadLocked));
  }
}

// The cursor's destructor runs Reset, and the view's failing Close raises inside it. The error
// must end in the log, because an exception leaving a destructor would terminate the program. The
// remaining steps still run, as the restored use count shows.
TEST_F(LocalCursorTest, DestroyLogsAFailingResetAndNeverRaises) {
  CursorTable t(Path(), 1);
  FakeView view(u"V");
  view.FailClose = true;
  const int32_t uses = t.S.Manager().UseCount();
  {
    auto cursor = t.OpenCursor();
    cursor->AddViewManager(&view);
  }
  EXPECT_EQ(t.Log.LoggedCodes, std::vector<int32_t>{WYV_FC_FREE_CURSOR});
  EXPECT_EQ(view.Closes, 1);
  EXPECT_EQ(t.S.Manager().UseCount(), uses) << "the table manager is closed all the same";
}

// Reset may be called again and is also followed by the destructor. Were it not guarded, the view
// would be closed twice and the table manager's use count would fall below its starting value.
TEST_F(LocalCursorTest, ResetRunsOnce) {
  CursorTable t(Path(), 1);
  FakeView view(u"V");
  FakeQuery query;
  const int32_t uses = t.S.Manager().UseCount();
  auto cursor = t.OpenCursor();
  EXPECT_EQ(t.S.Manager().UseCount(), uses + 1);
  cursor->AddViewManager(&view);
  cursor->SetQueryManager(&query);
  EXPECT_EQ(query.ResultCursor, cursor.get());
  cursor->Reset();
  cursor->Reset();
  EXPECT_TRUE(cursor->IsReset());
  EXPECT_EQ(view.Closes, 1);
  // Reset also clears the query's pointer back to the cursor, so the query does not keep the
  // address of a result that is gone.
  EXPECT_EQ(query.ResultCursor, nullptr);
  EXPECT_EQ(t.S.Manager().UseCount(), uses);
  cursor.reset();
  EXPECT_EQ(t.S.Manager().UseCount(), uses);
}

// A refresh is needed only when there is a query, the query is live and it answers that its result
// is out of date. The test takes away one of these at a time.
TEST_F(LocalCursorTest, LiveResultFollowsItsQuery) {
  CursorTable t(Path(), 2);
  FakeQuery query;
  FakeQuery viewQuery;
  FakeView view(u"V");
  view.Query = &viewQuery;
  auto cursor = t.OpenCursor();
  EXPECT_FALSE(cursor->RefreshNeeded());
  cursor->SetQueryManager(&query);
  cursor->AddViewManager(&view);
  query.RefreshAnswer = true;
  EXPECT_TRUE(cursor->RefreshNeeded());
  query.Live = false;
  EXPECT_FALSE(cursor->RefreshNeeded());
  query.Live = true;
  auto row = cursor->CreateRow(false);
  cursor->First();
  cursor->LoadCurrentRow(*row);
  // LoadCurrentRow hands the loaded row to the cursor's own query and to the query of each nested
  // view, so expressions in both see the same current row.
  EXPECT_EQ(query.ActiveRow, row.get());
  EXPECT_EQ(viewQuery.ActiveRow, row.get());
  // Another query takes the result over.
  FakeQuery next;
  cursor->SetQueryManager(&next);
  EXPECT_EQ(query.ResultCursor, nullptr);
  EXPECT_EQ(next.ResultCursor, cursor.get());
  // The query was declared after the cursor and is destroyed before it; detaching it here keeps
  // the cursor from reaching for it in its own destruction.
  cursor->SetQueryManager(nullptr);
}

// Generated values of the table's computed result columns: the
// evaluator's answer, NULL where it fails.
class GeneratingEvaluator : public TWYVRowExpressionEvaluator {
 public:
  void EvaluateDefault(TWYVTableManager&, TWYVColumn&, TWYVRowValues&, TWYVValue&) override {}
  void EvaluateGenerated(TWYVTableManager&, TWYVColumn&, TWYVRowValues& RowValues, TWYVValue& Target) override {
    // Counted before the possible throw, so a failing row counts as an evaluation too.
    ++Calls;
    const int64_t id = RowValues.Items(1)->AsInteger();
    // Row 2 stands for an expression that fails. The caller is expected to turn the error into
    // NULL and not to let it out of LoadCurrentRow.
    if (id == 2) throw EWYVException(1011, u"A conversion error occurred");
    Target.AsInteger(id * 100);
  }
  void EvaluateComputed(TWYVTableManager&, TWYVColumn&, TWYVRowValues&, TWYVValue&) override {}
  int32_t EvaluateCheck(TWYVTableManager&, TWYVConstraint&, TWYVRowValues&) override { return 1; }
  int32_t Calls = 0;
};

TEST_F(LocalCursorTest, LiveRowGetsGeneratedColumnsAndNullWhereTheyFail) {
  CursorTable t(Path(), 0, false, [](TableSession& S) {
    TWYVColumn* generated = cattest::TableFixture::AddColumn(*S.Table, u"Gen", tcInteger);
    generated->SetID(-1);
    generated->SetGenerated(true);
    // The column information is worked out again after the new column is added, and only then is
    // the row size taken from it; the other order would use the size without the column.
    S.Table->Columns()->SetupColumnInformation();
    S.Table->SetRowsetRowSize(S.Table->Columns()->RowsetRowSize());
  });
  // The table was created with 0 rows, so these three are the first, added once the generated
  // column is in the definition.
  t.S.InsertRows(3);
  GeneratingEvaluator evaluator;
  t.S.Manager().SetRowExpressionEvaluator(&evaluator);
  auto cursor = t.OpenCursor();
  auto row = cursor->CreateRow(false);
  struct Case {
    int32_t Row;
    bool Null;
    int32_t Value;
  };
  for (const Case& c : {Case{1, false, 100}, Case{2, true, 0}, Case{3, false, 300}}) {
    SCOPED_TRACE(c.Row);
    cursor->SetRowNumber(c.Row);
    cursor->LoadCurrentRow(*row);
    // Items 1 and 2 are the Id and the Ref, so the added column is item 3.
    TWYVValue& value = *row->Values().Items(3);
    EXPECT_EQ(value.Null(), c.Null);
    if (!c.Null) {
      EXPECT_EQ(value.AsInteger(), c.Value);
    }
  }
  const int32_t calls = evaluator.Calls;
  // With number 0 the row stands for no record, and SetLiveRow must return without calling the
  // evaluator.
  row->SetNumber(0);
  cursor->SetLiveRow(*row);
  EXPECT_EQ(evaluator.Calls, calls) << "no row, nothing to compute";
  // A live result with generated columns is always read again.
  FakeQuery query;
  cursor->SetQueryManager(&query);
  EXPECT_TRUE(cursor->RefreshNeeded());
  // Detached before the query, declared later than the cursor, goes out of scope.
  cursor->SetQueryManager(nullptr);
}

// A reader keeps walking while another thread writes; each walk may meet
// the writer's changes, and the walk after the writer stops sees them all.
TEST_F(LocalCursorTest, ReaderMeetingChangesFinishesOnceTheWriterStops) {
  const std::u16string path = Path();
  CursorTable t(path, 50);
  auto cursor = t.OpenCursor(&Maker);
  SelectRows(*cursor, [](int32_t n) { return n % 2 == 1; });
  // The writer starts once the reader has walked: on a busy machine it
  // could otherwise finish before the reader's first look at done.
  std::atomic<bool> done{false}, walked{false};
  // The writer waits for the first walk, and done cannot become true before that, so the reader's
  // loop runs at least once. It then adds 20 batches of 5 rows, the Ids 51 to 150.
  std::thread writer([&] {
    TableSession other(path);
    other.Open();
    while (!walked) std::this_thread::yield();
    for (int32_t i = 0; i < 20; ++i) other.InsertRows(5, 51 + i * 5);
    done = true;
  });
  int32_t walks = 0;
  while (!done) {
    const size_t seen = WalkIds(*cursor).size();
    // The first 50 rows hold 25 odd numbers and none is ever removed, so 25 is the least any walk
    // may show, however far the writer has come.
    EXPECT_GE(seen, 25u);
    ++walks;
    walked = true;
  }
  writer.join();
  // After the join no more changes can arrive: of 150 rows, 75 are odd, and a single walk must
  // find them all.
  EXPECT_EQ(WalkIds(*cursor).size(), 75u);
  EXPECT_EQ(cursor->RowCount(), 75);
  EXPECT_GT(walks, 0);
}

}  // namespace
}  // namespace wyv
