// ValidatePosition over a navigator of rows 1..N whose IsRowValid accepts a
// set of rows and stops the walk at another set, per direction.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "engine/local/storage/rows/wyvnavigator.h"

namespace wyv {
namespace {

// Stands in for a real row source so that the walk of ValidatePosition can be checked step by
// step. Next and Prior move FPos within 1..FRows and raise FEOF or FBOF when they can't move,
// while IsRowValid answers from the sets a test fills in and records the visit. ResetPosition
// leaves both flags alone, so a reset by itself doesn't produce the flags expected with row 0. The
// searching and goto methods are stubs that find nothing and don't move.
class FakeNavigator : public TWYVNavigator {
 public:
  FakeNavigator(int32_t Rows, int32_t Start) : FRows(Rows), FPos(Start) {}

  int32_t GetRowCount() override { return FRows; }
  void ResetPosition() override {
    FPos = 0;
    ++Resets;
  }
  bool IsRowValid(int32_t Row, int32_t Direction, bool& StopValidating) override {
    // Backward visits are recorded as negative numbers, so one list shows both the order and the
    // direction of the walk.
    Visited.push_back(Direction == ndBackward ? -Row : Row);
    // The nested call starts on this same row, so without a guard in ValidatePosition it would
    // come back here without end.
    if (ReenterOnRow == Row) {
      bool changes = false;
      ValidatePosition(ndForward, changes);
    }
    StopValidating = (Direction == ndBackward ? StopBackward : StopForward).count(Row) > 0;
    return Accept.count(Row) > 0;
  }
  int32_t GetRowNumber() override { return FPos; }
  int32_t Search(TWYVValues&, int32_t, bool, bool&) override { return -1; }
  bool GotoNumber(int32_t, int32_t, bool&) override { return false; }
  void GotoSequenceNumber(int32_t, bool&) override {}
  bool Next(bool& FoundChanges) override {
    // Reported before the position or a flag is touched, so the row stays where it was.
    if (ChangesOnMove) {
      FoundChanges = true;
      return false;
    }
    if (FPos < FRows) {
      ++FPos;
      FBOF = false;
      return true;
    }
    FEOF = true;
    return false;
  }
  bool Prior(bool& FoundChanges) override {
    if (ChangesOnMove) {
      FoundChanges = true;
      return false;
    }
    if (FPos > 1) {
      --FPos;
      // A successful step back clears FEOF, so where a case expects a row behind and EOF,
      // ValidatePosition has to set the flag again after the walk.
      FEOF = false;
      return true;
    }
    FBOF = true;
    return false;
  }

  std::set<int32_t> Accept, StopForward, StopBackward;
  int32_t ReenterOnRow = 0;
  bool ChangesOnMove = false;
  int32_t Resets = 0;
  std::vector<int32_t> Visited;

 private:
  int32_t FRows;
  int32_t FPos;
};

TEST(NavigatorTest, ValidatePositionSettlesOnTheNearestAcceptedRow) {
  struct Case {
    const char* name;
    int32_t rows, start, direction;
    std::set<int32_t> accept, stopForward, stopBackward;
    int32_t row;
    bool bof, eof;
  } cases[] = {
      {"accepted ahead", 5, 3, ndForward, {2, 4}, {}, {}, 4, false, false},
      {"direction 0 is forward", 5, 3, 0, {2, 4}, {}, {}, 4, false, false},
      {"nothing ahead: the nearest behind, EOF", 5, 3, ndForward, {2}, {}, {}, 2, false, true},
      {"backward: accepted behind", 5, 3, ndBackward, {2, 4}, {}, {}, 2, false, false},
      {"nothing behind: the nearest ahead, BOF", 5, 3, ndBackward, {4}, {}, {}, 4, true, false},
      {"stopped forward: back to the nearest", 5, 3, ndForward, {1}, {4}, {}, 1, false, true},
      {"stopped both ways: nothing", 5, 3, ndForward, {1, 5}, {4}, {2}, 0, true, true},
      {"every row rejected", 5, 3, ndForward, {}, {}, {}, 0, true, true},
      {"no rows", 0, 0, ndForward, {}, {}, {}, 0, true, true},
  };
  // In "stopped forward", row 3 is rejected and row 4 stops the walk, which then turns back
  // through 3 and 2 to accepted row 1. EOF is expected although row 5 was not reached.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNavigator nav(c.rows, c.start);
    nav.Accept = c.accept;
    nav.StopForward = c.stopForward;
    nav.StopBackward = c.stopBackward;
    bool changes = false;
    nav.ValidatePosition(c.direction, changes);
    EXPECT_FALSE(changes);
    EXPECT_EQ(nav.RowNumber(), c.row);
    EXPECT_EQ(nav.BoF(), c.bof);
    EXPECT_EQ(nav.EoF(), c.eof);
    EXPECT_EQ(nav.Resets, c.row == 0 ? 1 : 0);
  }
}

TEST(NavigatorTest, ReentryDoesNothingAndChangesReturnAtOnce) {
  FakeNavigator nav(5, 2);
  nav.Accept = {4};
  nav.ReenterOnRow = 2;
  bool changes = false;
  nav.ValidatePosition(ndForward, changes);
  EXPECT_EQ(nav.RowNumber(), 4);
  // A nested walk that really ran would add entries of its own here.
  EXPECT_EQ(nav.Visited, (std::vector<int32_t>{2, 3, 4}));

  FakeNavigator moved(5, 2);
  moved.ChangesOnMove = true;
  moved.ValidatePosition(ndForward, changes);
  EXPECT_TRUE(changes);
  EXPECT_EQ(moved.RowNumber(), 2);
  EXPECT_EQ(moved.Resets, 0);
  // The guard is released after an early return.
  moved.ChangesOnMove = false;
  moved.Accept = {3};
  changes = false;
  moved.ValidatePosition(ndForward, changes);
  EXPECT_EQ(moved.RowNumber(), 3);
}

}  // namespace
}  // namespace wyv
