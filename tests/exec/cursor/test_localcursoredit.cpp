// Writing through a local cursor over real files: Insert, Update and
// Delete shown at once (current row, counts, bitmap, update counter), the
// read-only and constraint checks, the edit and explicit row locks under
// both protocols, a lock held by another process, UnlockAllRows stopping at
// its first failure, user and query filters through a stand-in maker, the
// batch brackets and the logged function codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/filters/wyvcursorfilters.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "tests/support/errors.h"
#include "exec/keyfiltertestsupport.h"
#include "exec/localcursortestsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using cursortest::CursorTable;
using cursortest::KeyFilterMaker;
using cursortest::RuleFilter;
using cursortest::RuleFilterList;
using cursortest::SelectRows;
using cursortest::TestCursor;
using cursortest::UserFilters;
using cursortest::WalkIds;

// Sets the value first, then two marks: one on the changed value and one on the row's value set.
// The cancel case of the lock test reads the second mark back through Modified().
void SetInteger(TWYVCursorRow& Row, int32_t Column, int32_t Value) {
  Row.Values().RowValue(Column)->AsInteger(Value);
  Row.Values().RowValue(Column)->SetModified(true);
  Row.Values().MarkModified();
}

// Column positions start at 1 and the first column is the Id. In a freshly filled table the Id
// equals the row number, so the tests compare this result with row positions.
int32_t IdOf(TWYVCursorRow& Row) { return Row.Values().Items(1)->AsInteger(); }

// Whether the table manager holds a lock on Row for the cursor.
bool TableLocked(TWYVLocalCursor& C, int32_t Row) {
  // The lock's owner is the cursor as the editing layer passes it.
  const void* owner = &C;
  // Find fills the pointer only through its reference argument, so it starts as null and is tested
  // before Owner() is read.
  TWYVRowLock* lock = nullptr;
  // The owner is compared as a bare address, so a lock that another cursor holds on the same row
  // gives false here.
  return C.TableManager().RowLocks()->Find(Row, lock) && lock != nullptr && lock->Owner() == owner;
}

// Gives each test an empty directory and a filter maker. Tests that loop over cases make a
// directory of their own inside the loop, because every case changes the table and must start from
// fresh files.
class LocalCursorEditTest : public ::testing::Test {
 protected:
  // Must stay declared before Path, whose initializer reads it: members are initialized in the
  // order of declaration.
  testfiles::TempDirectory Dir;
  std::u16string Path = FromUtf8(Dir.Path());
  // Cursors receive its address, so it has to outlive them; as a fixture member it does, since the
  // cursors are locals of the test body. It also records what it was asked for, such as
  // LastThreshold and QueryUnlinks.
  KeyFilterMaker Maker;
};

// ---- Rows ----------------------------------------------------------------------------------

TEST_F(LocalCursorEditTest, InsertShowsTheNewRowAtOnce) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  cursor->First();
  auto row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  SetInteger(*row, 1, 11);
  SetInteger(*row, 2, 110);
  ASSERT_TRUE(cursor->Insert(*row));
  // Ten rows stand in the table, so the insert writes the new number 11 back into the caller's
  // row. Status 0 marks a live row, as opposed to 1 after a delete.
  EXPECT_EQ(row->Number(), 11);
  EXPECT_EQ(row->Status(), 0);
  EXPECT_EQ(cursor->RowNumber(), 11);
  EXPECT_EQ(cursor->RowCount(), 11);
  // The insert raises the table's update counter, and the cursor has to take over the new value
  // for its own change.
  EXPECT_EQ(cursor->UpdateCounter(), t.S.Manager().GetUpdateCounter());
  auto current = cursor->CreateRow(false);
  // Reads into a second row object, so that the values checked come from the cursor and not from
  // the object that was just filled by hand.
  cursor->GetCurrentRow(*current, false);
  EXPECT_EQ(IdOf(*current), 11);
  EXPECT_EQ(current->Values().Items(2)->AsInteger(), 110);
}

TEST_F(LocalCursorEditTest, ConstrainedCursorRefusesRowsItsFilterExcludesButDeletesThem) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  // Even Ids (Id = row number here), by row number and by values.
  RuleFilter& even = SelectRows(*cursor, [](int32_t n) { return n % 2 == 0; });
  // The filter needs both rules: the one by row number serves the evaluation of the rows already
  // in the table, the one by values judges a row that is being written.
  even.ValuesRule = [](TWYVRowValues& V) { return V.Items(1)->AsInteger() % 2 == 0; };
  cursor->SetConstrained(true);
  ASSERT_EQ(cursor->RowCount(), 5);

  auto row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  SetInteger(*row, 1, 13);
  // Id 13 is odd, so the values rule excludes it and the constraint raises.
  const TRaised refused = RaisedBy([&] { cursor->Insert(*row); });
  EXPECT_EQ(refused.Code, WYV_ERR_CURSOR_CONSTRAINT);
  EXPECT_EQ(refused.Message, SCursorConstraintError);
  // Still 10 rows: the refused row must not reach the table. The function code is logged all the
  // same.
  EXPECT_EQ(cursor->TotalRowCount(), 10);
  EXPECT_EQ(t.Log.LoggedCodes.back(), WYV_FC_INSERT_ROW);

  SetInteger(*row, 1, 12);
  ASSERT_TRUE(cursor->Insert(*row));
  // The new row is number 11 but has Id 12. The rule by number would exclude 11, so the count
  // going from 5 to 6 shows that the values decided.
  EXPECT_EQ(row->Number(), 11);
  EXPECT_EQ(cursor->RowNumber(), 11);
  EXPECT_EQ(cursor->RowCount(), 6);
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{2, 4, 6, 8, 10, 12}));

  // Row 3 is outside the filter; the constrained cursor deletes it.
  auto plain = t.OpenCursor();
  // The filtered cursor does not show row 3, so a cursor without filters fetches it for the delete
  // below.
  plain->SetRowNumber(3);
  auto odd = plain->CreateRow(false);
  plain->GetCurrentRow(*odd, false);
  ASSERT_EQ(IdOf(*odd), 3);
  EXPECT_TRUE(cursor->Delete(*odd));
  EXPECT_EQ(odd->Status(), 1);
  // Ten rows, plus the inserted one, less the deleted one. The filtered count stays at 6 because
  // row 3 was not part of it.
  EXPECT_EQ(cursor->TotalRowCount(), 10);
  EXPECT_EQ(cursor->RowCount(), 6);
  // The filter list is told the number of the deleted row even though no shown row went away.
  EXPECT_EQ(UserFilters(*cursor).Deleted.back(), 3);
}

TEST_F(LocalCursorEditTest, UnconstrainedInsertOutsideTheFilterIsWrittenButNotCounted) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  RuleFilter& even = SelectRows(*cursor, [](int32_t n) { return n % 2 == 0; });
  even.ValuesRule = [](TWYVRowValues& V) { return V.Items(1)->AsInteger() % 2 == 0; };
  auto row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  SetInteger(*row, 1, 13);
  ASSERT_TRUE(cursor->Insert(*row));
  EXPECT_EQ(row->Number(), 11);
  // The table grows from 10 to 11 while the filtered count keeps the five even Ids, since 13 fails
  // the values rule.
  EXPECT_EQ(cursor->TotalRowCount(), 11);
  EXPECT_EQ(cursor->RowCount(), 5);
}

TEST_F(LocalCursorEditTest, UpdateAndDeleteMoveTheCountsAndTheCurrentRow) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  // The rule by number admits every row, so the count starts at 10 and any later drop comes from
  // the values rule or from a delete.
  RuleFilter& small = SelectRows(*cursor, [](int32_t) { return true; });
  small.ValuesRule = [](TWYVRowValues& V) { return V.Items(2)->AsInteger() < 1000; };
  cursor->SetRowNumber(4);
  auto row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  // Kept aside because Update writes a new counter into this same row object.
  const int32_t counterBefore = row->UpdateCounter();
  SetInteger(*row, 2, 5000);
  ASSERT_TRUE(cursor->Update(*row));
  EXPECT_NE(row->UpdateCounter(), counterBefore);
  EXPECT_EQ(cursor->UpdateCounter(), t.S.Manager().GetUpdateCounter());
  // The new value 5000 is not below 1000, so row 4 leaves the filter and the count falls from 10
  // to 9, though the row stays in the table.
  EXPECT_EQ(cursor->RowCount(), 9);
  auto check = cursor->CreateRow(false);
  // Row 4 is now hidden from the filtered cursor, so the stored value is checked through an
  // unfiltered one.
  auto plain = t.OpenCursor();
  plain->SetRowNumber(4);
  plain->GetCurrentRow(*check, false);
  EXPECT_EQ(check->Values().Items(2)->AsInteger(), 5000);

  cursor->SetRowNumber(6);
  cursor->GetCurrentRow(*row, false);
  ASSERT_TRUE(cursor->Delete(*row));
  // The filtered count goes from 9 to 8 and the table from 10 to 9. In the walk below, 4 is
  // missing because of the filter and 6 because of the delete.
  EXPECT_EQ(cursor->RowCount(), 8);
  EXPECT_EQ(cursor->TotalRowCount(), 9);
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{1, 2, 3, 5, 7, 8, 9, 10}));
}

// The deleted current row as the cursor shows it right after the delete
// (its number, the deleted status, no other row's values), and the next
// step from it, for rows the cache does and does not hold as objects.
TEST_F(LocalCursorEditTest, TheDeletedCurrentRowIsShownDeletedAndTheNextStepGoesOn) {
  struct TCase {
    const char* Name;
    int32_t Deleted;
    bool ReadFirst;  // the row read through a plain cursor first
    std::vector<int32_t> Left;
  };
  // Covers both ends of the table as well as the middle: after the first row there is a next row
  // to step to, after the last there is only the end.
  const TCase cases[] = {
      {"middle", 3, false, {1, 2, 4, 5, 6}},
      {"middle, read before", 3, true, {1, 2, 4, 5, 6}},
      {"first", 1, false, {2, 3, 4, 5, 6}},
      {"last", 6, true, {1, 2, 3, 4, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    CursorTable t(FromUtf8(dir.Path()), 6);
    auto cursor = t.OpenCursor(&Maker);
    // The plain cursor lives only in this block; what remains of it for the delete is the row it
    // caused to be read.
    if (c.ReadFirst) {
      auto plain = t.OpenCursor();
      auto seen = plain->CreateRow(false);
      plain->SetRowNumber(c.Deleted);
      plain->GetCurrentRow(*seen, false);
      ASSERT_EQ(IdOf(*seen), c.Deleted);
    }
    cursor->SetRowNumber(c.Deleted);
    auto row = cursor->CreateRow(false);
    cursor->GetCurrentRow(*row, true);
    ASSERT_EQ(IdOf(*row), c.Deleted);
    ASSERT_TRUE(cursor->Delete(*row));
    EXPECT_EQ(row->Status(), 1);
    EXPECT_EQ(cursor->RowNumber(), c.Deleted);
    auto shown = cursor->CreateRow(false);
    // Loads into a fresh row object, so that number and status come from the cursor and not from
    // the object Delete has already marked.
    cursor->LoadCurrentRow(*shown);
    EXPECT_EQ(shown->Number(), c.Deleted);
    EXPECT_EQ(shown->Status(), 1);
    EXPECT_EQ(cursor->RowCount(), 5);
    cursor->Next();
    // With row 3 deleted, Next must land on 4 and not skip to 5. With row 6 deleted nothing
    // follows, so the cursor reaches the end.
    if (c.Deleted < 6) {
      EXPECT_EQ(cursor->RowNumber(), c.Deleted + 1);
      cursor->LoadCurrentRow(*shown);
      EXPECT_EQ(shown->Status(), 0);
      EXPECT_EQ(IdOf(*shown), c.Deleted + 1);
    } else {
      EXPECT_TRUE(cursor->GetEOF());
    }
    EXPECT_EQ(WalkIds(*cursor), c.Left);
    // A newly opened cursor must see the same rows as the one that made the change.
    EXPECT_EQ(WalkIds(*t.OpenCursor()), c.Left);
  }
}

TEST_F(LocalCursorEditTest, ReadOnlyCursorRefusesEveryChangeWith1000) {
  CursorTable t(Path, 3);
  t.S.Manager().Open(true);
  // The cursor gets its address; being static, it outlives the cursor.
  static const TWYVCursorHandleTables none;
  TestCursor cursor(t.S.Manager(), u"Orders", /*OpenReadOnly=*/true, false, nullptr, &none);
  cursor.First();
  auto row = cursor.CreateRow(false);
  cursor.GetCurrentRow(*row, false);
  // Each entry pairs a change with the function code it must log. A code of 0 means that the log
  // is not checked, as for BeginUpdate.
  const struct {
    const char* Name;
    std::function<void()> Change;
    int32_t FunctionCode;
  } cases[] = {
      {"insert", [&] { cursor.Insert(*row); }, WYV_FC_INSERT_ROW},
      {"update", [&] { cursor.Update(*row); }, WYV_FC_UPDATE_ROW},
      {"delete", [&] { cursor.Delete(*row); }, WYV_FC_DELETE_ROW},
      {"empty", [&] { cursor.Empty(false); }, WYV_FC_EMPTY_CURSOR},
      {"begin update", [&] { cursor.BeginUpdate(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Emptied for each case, so that the comparison below proves exactly one logged code.
    t.Log.LoggedCodes.clear();
    EXPECT_EQ(ErrorCodeOf(c.Change), WYV_ERR_CURSOR);
    if (c.FunctionCode != 0) {
      EXPECT_EQ(t.Log.LoggedCodes, std::vector<int32_t>{c.FunctionCode});
    }
  }
  // All five refusals, Empty among them, must leave the three rows in place.
  EXPECT_EQ(cursor.TotalRowCount(), 3);
}

TEST_F(LocalCursorEditTest, BatchInsertsAreSeenAtOnceAndAbortDropsThem) {
  CursorTable t(Path, 2);
  auto cursor = t.OpenCursor(&Maker);
  auto row = cursor->CreateRow(false);
  cursor->BeginUpdate();
  for (int32_t id = 3; id <= 6; ++id) {
    // One row object serves all the inserts, so it is initialized again before each of them.
    cursor->InitializeRow(*row);
    SetInteger(*row, 1, id);
    ASSERT_TRUE(cursor->Insert(*row));
  }
  // Two rows from the start and four from the open batch are counted before anything is flushed.
  EXPECT_EQ(cursor->RowCount(), 6);
  cursor->FlushUpdate();
  cursor->EndUpdate();
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

  // This second batch is aborted without a flush, so Id 7 must be gone, while the rows of the
  // ended batch stay.
  cursor->BeginUpdate();
  cursor->InitializeRow(*row);
  SetInteger(*row, 1, 7);
  ASSERT_TRUE(cursor->Insert(*row));
  cursor->AbortUpdate();
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(LocalCursorEditTest, EmptyRemovesEveryRowAndCopyCopiesNothing) {
  CursorTable t(Path, 5);
  auto cursor = t.OpenCursor(&Maker);
  auto other = t.OpenCursor();
  cursor->First();
  // Both cursors stand on the same table, so any row that Copy wrote would raise the total above
  // 5.
  cursor->Copy(*other);
  EXPECT_EQ(other->TotalRowCount(), 5);
  cursor->Empty(false);
  EXPECT_TRUE(WalkIds(*cursor).empty());
  EXPECT_EQ(cursor->TotalRowCount(), 0);
}

// ---- Row locks -----------------------------------------------------------------------------

TEST_F(LocalCursorEditTest, EditAndExplicitLocksUnderBothProtocols) {
  enum Action { aCancel, aFailingUpdate, aUpdate };
  // LockedAfterGet is true when the protocol is pessimistic or an explicit lock was taken.
  // LockedAfter follows Explicit alone: an edit lock ends with the edit, whether it was cancelled,
  // failed or written, while an explicit lock waits for its unlock.
  const struct Case {
    const char* Name;
    TWYVRowLockProtocol Protocol;
    bool Explicit;
    Action Then;
    bool LockedAfterGet;  // the edit lock (or the explicit one) is held
    bool LockedAfter;
  } cases[] = {
      {"pessimistic, cancel", rpPessimistic, false, aCancel, true, false},
      {"pessimistic, failing update", rpPessimistic, false, aFailingUpdate, true, false},
      {"pessimistic, update", rpPessimistic, false, aUpdate, true, false},
      {"pessimistic, explicit, cancel", rpPessimistic, true, aCancel, true, true},
      {"pessimistic, explicit, failing update", rpPessimistic, true, aFailingUpdate, true, true},
      {"pessimistic, explicit, update", rpPessimistic, true, aUpdate, true, true},
      {"optimistic, cancel", rpOptimistic, false, aCancel, false, false},
      {"optimistic, update", rpOptimistic, false, aUpdate, false, false},
      {"optimistic, explicit, cancel", rpOptimistic, true, aCancel, true, true},
      {"optimistic, explicit, update", rpOptimistic, true, aUpdate, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    CursorTable t(FromUtf8(dir.Path()), 5);
    t.Log.Protocol = c.Protocol;
    auto cursor = t.OpenCursor(&Maker);
    cursor->SetRowNumber(3);
    auto row = cursor->CreateRow(false);
    // Read without a lock first, since LockRow works on a row that has already been loaded.
    cursor->GetCurrentRow(*row, false);
    if (c.Explicit) cursor->LockRow(*row, 0, 0);
    cursor->GetCurrentRow(*row, /*LockIt=*/true);
    EXPECT_EQ(row->Number(), 3);
    EXPECT_EQ(TableLocked(*cursor, 3), c.LockedAfterGet);
    switch (c.Then) {
      case aCancel:
        SetInteger(*row, 2, 77);
        cursor->Cancel(*row);
        EXPECT_FALSE(row->Values().Modified());
        break;
      case aFailingUpdate:
        SetInteger(*row, 2, 77);
        // A version the row does not have: the row counts as deleted.
        row->SetVersion(row->Version() + 100);
        // The update must raise and still give up the edit lock; the check after the switch would
        // find a lock left behind by the error path.
        EXPECT_EQ(ErrorCodeOf([&] { cursor->Update(*row); }), 1007);
        EXPECT_EQ(t.Log.LoggedCodes.back(), WYV_FC_UPDATE_ROW);
        break;
      case aUpdate:
        SetInteger(*row, 2, 77);
        EXPECT_TRUE(cursor->Update(*row));
        break;
    }
    EXPECT_EQ(TableLocked(*cursor, 3), c.LockedAfter);
    EXPECT_EQ(cursor->RowLocked(), c.Explicit);
    // Also runs in the cases that hold no explicit lock, where it has to pass without raising.
    cursor->UnlockAllRows();
    EXPECT_FALSE(TableLocked(*cursor, 3));
  }
}

TEST_F(LocalCursorEditTest, DeleteReleasesTheRowsLocks) {
  for (const bool explicitLock : {false, true}) {
    SCOPED_TRACE(explicitLock ? "explicit" : "edit");
    testfiles::TempDirectory dir;
    CursorTable t(FromUtf8(dir.Path()), 5);
    auto cursor = t.OpenCursor(&Maker);
    cursor->SetRowNumber(2);
    auto row = cursor->CreateRow(false);
    // Without the explicit lock, the read itself takes the edit lock; the assertion below makes
    // sure that a lock really exists before the delete.
    cursor->GetCurrentRow(*row, explicitLock ? false : true);
    if (explicitLock) cursor->LockRow(*row, 0, 0);
    ASSERT_TRUE(TableLocked(*cursor, 2));
    ASSERT_TRUE(cursor->Delete(*row));
    EXPECT_FALSE(TableLocked(*cursor, 2));
    // The cursor's own list must be cleared together with the table's lock. An entry left behind
    // would make a later UnlockAllRows fail, as the next test shows for a lock that has vanished.
    EXPECT_EQ(cursor->RowLocks().Count(), 0);
  }
}

TEST_F(LocalCursorEditTest, UnlockAllRowsGoesInAscendingOrderAndStopsAtTheFirstFailure) {
  CursorTable t(Path, 8);
  auto cursor = t.OpenCursor(&Maker);
  auto row = cursor->CreateRow(false);
  // Locked out of order on purpose: only unlocking by ascending number gives 2 released, 5 failing
  // and 7 untouched.
  for (const int32_t n : {7, 2, 5}) {
    cursor->SetRowNumber(n);
    cursor->GetCurrentRow(*row, false);
    cursor->LockRow(*row, 0, 0);
  }
  ASSERT_EQ(cursor->RowLocks().Count(), 3);
  // Row 5's lock vanishes behind the cursor's back: its unlock fails.
  t.S.Manager().Unlock(5);
  t.Log.LoggedCodes.clear();
  EXPECT_EQ(ErrorCodeOf([&] { cursor->UnlockAllRows(); }), 1006);
  EXPECT_EQ(t.Log.LoggedCodes, std::vector<int32_t>{WYV_FC_UNLOCK_ALL_ROWS});
  EXPECT_FALSE(TableLocked(*cursor, 2));
  EXPECT_FALSE(cursor->RowLocks().Find(2));
  // Row 5 leaves the cursor's list although its unlock failed. That is why the second
  // UnlockAllRows does not fail on it again and can release row 7.
  EXPECT_FALSE(cursor->RowLocks().Find(5));
  EXPECT_TRUE(cursor->RowLocks().Find(7));
  EXPECT_TRUE(TableLocked(*cursor, 7));
  cursor->UnlockAllRows();
  EXPECT_FALSE(TableLocked(*cursor, 7));
  EXPECT_EQ(cursor->RowLocks().Count(), 0);
}

TEST_F(LocalCursorEditTest, ChangesOfAnotherSessionFailTheLockWith1007And1008) {
  const struct {
    const char* Name;
    bool DeleteIt;
    int32_t Code;
  } cases[] = {{"deleted", true, 1007}, {"modified", false, 1008}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testfiles::TempDirectory dir;
    CursorTable t(FromUtf8(dir.Path()), 4);
    t.Log.DetectRowChanges = true;
    auto cursor = t.OpenCursor(&Maker);
    auto other = t.OpenCursor(&Maker);
    cursor->SetRowNumber(2);
    auto row = cursor->CreateRow(false);
    // Loaded before the other cursor makes its change, so this copy is out of date by the time it
    // is used for the lock.
    cursor->GetCurrentRow(*row, false);
    other->SetRowNumber(2);
    auto changed = other->CreateRow(false);
    other->GetCurrentRow(*changed, false);
    if (c.DeleteIt) {
      ASSERT_TRUE(other->Delete(*changed));
    } else {
      SetInteger(*changed, 2, 9);
      ASSERT_TRUE(other->Update(*changed));
    }
    // The lock attempt notices the outdated copy and raises. Neither the cursor's list nor the
    // table may keep a lock from it.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->LockRow(*row, 0, 0); }), c.Code);
    EXPECT_EQ(cursor->RowLocks().Count(), 0);
    EXPECT_FALSE(TableLocked(*cursor, 2));
  }
}

// On the active index a row the filter no longer shows is left for its
// neighbour.
TEST_F(LocalCursorEditTest, ALockedRowThatLeftTheFilterIsUnlockedWith1010) {
  CursorTable t(Path, 6);
  auto cursor = t.OpenCursor<TWYVIndexedLocalCursor>(&Maker);
  cursor->SetActiveIndex(0);
  bool hideThree = false;
  // Captures hideThree by reference, so the filter can start hiding row 3 in the middle of the
  // test without being replaced.
  SelectRows(*cursor, [&](int32_t n) { return !(hideThree && n == 3); });
  cursor->SetRowNumber(3);
  auto row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  // Another cursor changes row 3, which then leaves this cursor's filter.
  auto other = t.OpenCursor();
  other->SetRowNumber(3);
  auto changed = other->CreateRow(false);
  other->GetCurrentRow(*changed, false);
  SetInteger(*changed, 2, 5000);
  ASSERT_TRUE(other->Update(*changed));
  hideThree = true;
  // The locking read finds that row 3 is no longer shown and moves to a neighbour. The row asked
  // for cannot be edited, so the call raises and leaves no lock on row 3.
  EXPECT_EQ(ErrorCodeOf([&] { cursor->GetCurrentRow(*row, true); }), 1010);
  EXPECT_FALSE(TableLocked(*cursor, 3));
  EXPECT_EQ(t.Log.LoggedCodes.back(), WYV_FC_GET_CURRENT_ROW);
  EXPECT_NE(cursor->RowNumber(), 3);
}

// A row locked in this process makes another process's edit fail with 1005
// after the session's RowLockRetries attempts, under either protocol.
TEST_F(LocalCursorEditTest, RowLockedInOneProcessFailsTheOthersUpdateWith1005) {
  CursorTable t(Path, 5);
  auto cursor = t.OpenCursor(&Maker);
  cursor->SetRowNumber(3);
  auto row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);
  cursor->LockRow(*row, 0, 0);
  for (const TWYVRowLockProtocol protocol : {rpPessimistic, rpOptimistic}) {
    SCOPED_TRACE(protocol == rpPessimistic ? "pessimistic" : "optimistic");
    // A real second process is needed here, because the test is about locks between processes.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        // The child opens the table anew from the same path. It asks for 0 rows because the parent
        // has already filled the table.
        CursorTable b(Path, 0);
        b.Log.Protocol = protocol;
        b.Log.RowLockRetries = 3;
        b.Log.RowLockWait = 1;
        auto theirs = b.OpenCursor();
        theirs->SetRowNumber(3);
        auto mine = theirs->CreateRow(false);
        theirs->GetCurrentRow(*mine, false);
        int32_t got = 0;
        // The protocols meet the lock at different points: pessimistic when the row is read for
        // editing, optimistic only when the update is written.
        if (protocol == rpPessimistic) {
          got = ErrorCodeOf([&] { theirs->GetCurrentRow(*mine, true); });
        } else {
          SetInteger(*mine, 2, 1);
          got = ErrorCodeOf([&] { theirs->Update(*mine); });
        }
        // The exit code tells the parent what went wrong: 2 for a wrong error code, 3 for a number
        // of attempts other than the 3 set above, 1 for an unexpected exception.
        if (got != 1005) code = 2;
        else if (b.S.Manager().LockAttempts != 3) code = 3;
      } catch (...) {
        code = 1;
      }
      // Leaves without unwinding, so that the child neither runs the parent's destructors, which
      // include the one of the temporary directory, nor goes on with the remaining tests.
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Once unlocked, the other process's update goes through.
  cursor->UnlockRow(*row);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      CursorTable b(Path, 0);
      b.Log.Protocol = rpOptimistic;
      auto theirs = b.OpenCursor();
      theirs->SetRowNumber(3);
      auto mine = theirs->CreateRow(false);
      theirs->GetCurrentRow(*mine, false);
      SetInteger(*mine, 2, 1);
      // Exit code 2 stands for an update that returned false, 1 for one that raised.
      code = theirs->Update(*mine) ? 0 : 2;
    } catch (...) {
      code = 1;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- User and query filters -----------------------------------------------------------------

TEST_F(LocalCursorEditTest, CreateFilterIsInactiveUntilActivated) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  const int32_t handle = cursor->CreateFilter(u"even", false, false, true);
  // A user filter reaches the maker with the threshold 1.1, whereas a query filter brings its own
  // in the request.
  EXPECT_DOUBLE_EQ(Maker.LastThreshold, 1.1);
  EXPECT_FALSE(UserFilters(*cursor).ByHandle(handle).Active());
  EXPECT_EQ(cursor->RowCount(), 10);
  cursor->ActivateFilter(handle);
  EXPECT_EQ(cursor->RowCount(), 5);
  EXPECT_TRUE(cursor->FiltersInEffect());
  EXPECT_GE(cursor->FilterExecutionTime(), 0.0);
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{2, 4, 6, 8, 10}));
  cursor->DeactivateFilter(handle);
  EXPECT_EQ(cursor->RowCount(), 10);
  EXPECT_FALSE(cursor->FiltersInEffect());
  cursor->DropFilter(handle);
  EXPECT_EQ(UserFilters(*cursor).Count(), 0);
}

TEST_F(LocalCursorEditTest, FilterErrorsBecome1001WithTheInnerMessage) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  const TRaised syntax = RaisedBy([&] { cursor->CreateFilter(u"Id >", false, false, false); });
  EXPECT_EQ(syntax.Code, WYV_ERR_FILTER);
  EXPECT_NE(syntax.Message.find(u"Expected column name, expression or constant but instead found Id >"),
            std::u16string::npos);
  // A match at position 0 proves that the message begins with the outer text; the inner message
  // was searched for anywhere above.
  EXPECT_EQ(syntax.Message.rfind(u"A filter error occurred (", 0), 0u);
  // A filter whose text cannot be parsed must not stay in the list.
  EXPECT_EQ(UserFilters(*cursor).Count(), 0);
  EXPECT_EQ(t.Log.LoggedCodes, std::vector<int32_t>{WYV_FC_CREATE_FILTER});

  // Handle 99 was not issued by this cursor, so each call has to fail on the lookup and still log
  // its own function code.
  const struct {
    const char* Name;
    std::function<void()> Call;
    int32_t FunctionCode;
  } unknown[] = {
      {"activate", [&] { cursor->ActivateFilter(99); }, WYV_FC_ACTIVATE_FILTER},
      {"deactivate", [&] { cursor->DeactivateFilter(99); }, WYV_FC_DEACTIVATE_FILTER},
      {"drop", [&] { cursor->DropFilter(99); }, WYV_FC_DROP_FILTER},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.Name);
    t.Log.LoggedCodes.clear();
    const TRaised f = RaisedBy(c.Call);
    EXPECT_EQ(f.Code, WYV_ERR_FILTER);
    EXPECT_NE(f.Message.find(u"The filter handle is not valid"), std::u16string::npos);
    EXPECT_EQ(t.Log.LoggedCodes, std::vector<int32_t>{c.FunctionCode});
  }

  // An evaluation that fails leaves the filter inactive.
  const int32_t handle = cursor->CreateFilter(u"odd", false, false, false);
  UserFilters(*cursor).ByHandle(handle).FailEvaluation = true;
  const TRaised failed = RaisedBy([&] { cursor->ActivateFilter(handle); });
  EXPECT_EQ(failed.Code, WYV_ERR_FILTER);
  EXPECT_NE(failed.Message.find(u"The filter failed"), std::u16string::npos);
  EXPECT_FALSE(UserFilters(*cursor).ByHandle(handle).Active());
  // The failed activation must not narrow the rows: all ten are still counted.
  EXPECT_EQ(cursor->RowCount(), 10);
}

TEST_F(LocalCursorEditTest, DeactivatingAnInactiveFilterOnlyRebuildsTheBitmap) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  const int32_t even = cursor->CreateFilter(u"even", false, false, false);
  const int32_t odd = cursor->CreateFilter(u"odd", false, false, false);
  cursor->ActivateFilter(even);
  RuleFilter& evenFilter = UserFilters(*cursor).ByHandle(even);
  const int32_t evaluations = evenFilter.Evaluations;
  ASSERT_EQ(cursor->RowCount(), 5);
  // A bit cleared behind the cursor's back shows only after a rebuild.
  evenFilter.Bitmap().ClearBit(4);
  // The count comes from the cursor's combined bitmap, which still holds the five even rows and
  // knows nothing of the cleared bit.
  EXPECT_EQ(cursor->RowCount(), 5);
  cursor->DeactivateFilter(odd);
  // Deactivating the inactive filter combines the bitmaps again, and the active filter now brings
  // only 2, 6, 8 and 10. The unchanged evaluation count shows that its bitmap was reused, not
  // computed anew.
  EXPECT_EQ(cursor->RowCount(), 4);
  EXPECT_EQ(evenFilter.Evaluations, evaluations);
  EXPECT_EQ(UserFilters(*cursor).ByHandle(odd).Evaluations, 0);
  EXPECT_TRUE(UserFilters(*cursor).EvaluatedFrom.empty());
}

TEST_F(LocalCursorEditTest, DroppingADependentFilterEvaluatesTheLaterOnesAgain) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  RuleFilterList& list = UserFilters(*cursor);
  const int32_t first = cursor->CreateFilter(u"upto 6", false, false, false);
  const int32_t second = cursor->CreateFilter(u"even", false, false, false);
  // Marks the filter at position 1, so that switching or dropping it forces the filters from there
  // on to be evaluated again.
  list.ByHandle(first).Dependent = true;
  cursor->ActivateFilter(second);
  cursor->ActivateFilter(first);
  // Activating a filter others depend on evaluates from its position (the
  // list's key range is position 0).
  EXPECT_EQ(list.EvaluatedFrom, std::vector<int32_t>{1});
  // Both filters apply: up to 6 and even.
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{2, 4, 6}));
  const int32_t secondEvaluations = list.ByHandle(second).Evaluations;
  cursor->DropFilter(first);
  // Dropping the first filter starts a second evaluation from position 1, where the remaining
  // filter now stands. It runs exactly once more, and rows 8 and 10 come back.
  EXPECT_EQ(list.EvaluatedFrom, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(list.ByHandle(second).Evaluations, secondEvaluations + 1);
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{2, 4, 6, 8, 10}));
}

TEST_F(LocalCursorEditTest, QueryFiltersForTheExecutors) {
  CursorTable t(Path, 10);
  auto cursor = t.OpenCursor(&Maker);
  Maker.QueryRule = [](int32_t n) { return n > 7; };
  TWYVQueryFilterRequest request;
  request.NoIndexThreshold = 0.4;
  const int32_t handle = cursor->CreateQueryFilter(request);
  EXPECT_DOUBLE_EQ(Maker.LastThreshold, 0.4);
  // Like a user filter, a query filter has no effect until it is activated.
  EXPECT_EQ(cursor->RowCount(), 10);
  EXPECT_TRUE(cursor->ActivateQueryFilter(handle, false));
  EXPECT_EQ(WalkIds(*cursor), (std::vector<int32_t>{8, 9, 10}));
  // Taken before the drop, so that the same list can be checked for being empty afterwards.
  RuleFilterList& queries = static_cast<RuleFilterList&>(*cursor->Layer(0).QueryFilters);
  EXPECT_EQ(Maker.QueryUnlinks, 0);
  cursor->DropQueryFilter(handle);
  // Dropping the filter unlinks it exactly once, and the full row count returns without a separate
  // deactivation.
  EXPECT_EQ(Maker.QueryUnlinks, 1);
  EXPECT_EQ(queries.Count(), 0);
  EXPECT_EQ(cursor->RowCount(), 10);
  // Errors are raised unchanged.
  EXPECT_EQ(ErrorCodeOf([&] { cursor->ActivateQueryFilter(42, false); }), 1011);
}

}  // namespace
}  // namespace wyv
