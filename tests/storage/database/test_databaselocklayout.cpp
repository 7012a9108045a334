// The database lock file's layout: every row for the first and last slot
// written out by hand, the regions of all slots laid end to end, and the
// recognition of objects that have (or lack) a place in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/local/storage/database/wyvdatabaselocklayout.h"

namespace wyv {
namespace {

struct LayoutRow {
  TWYVDatabaseLockKind Kind;
  int32_t Slot;
  TWYVLockType LockType;
  int64_t Offset;
  int64_t Length;
};

TEST(DatabaseLockLayout, EveryRowForSlotsOneAndLast) {
  const LayoutRow rows[] = {
      {dlkDatabase, 0, ltShared, 4096, 4096},
      {dlkDatabase, 0, ltExclusive, 4096, 4096},
      {dlkDatabase, 0, ltTransaction, 16789505, 4096},
      {dlkDatabase, 0, ltRead, 16793601, 16777216},
      {dlkDatabase, 0, ltWrite, 16793601, 16777216},
      {dlkCatalog, 0, ltTransaction, 8192, 1},
      {dlkCatalog, 0, ltRead, 8193, 4096},
      {dlkCatalog, 0, ltWrite, 8193, 4096},
      {dlkCatalog, 0, ltShared, 0, 0},
      {dlkCatalog, 0, ltExclusive, 0, 0},
      {dlkTable, 1, ltShared, 12289, 4096},
      {dlkTable, 1, ltExclusive, 12289, 4096},
      {dlkTable, 1, ltTransaction, 16789505, 1},
      {dlkTable, 1, ltRead, 16793601, 4096},
      {dlkTable, 1, ltWrite, 16793601, 4096},
      {dlkTable, 4096, ltShared, 16785409, 4096},
      {dlkTable, 4096, ltExclusive, 16785409, 4096},
      {dlkTable, 4096, ltTransaction, 16793600, 1},
      {dlkTable, 4096, ltRead, 33566721, 4096},
      {dlkTable, 4096, ltWrite, 33566721, 4096},
      {dlkRoutine, 1, ltShared, 33570817, 4096},
      {dlkRoutine, 1, ltExclusive, 33570817, 4096},
      {dlkRoutine, 4096, ltShared, 50343937, 4096},
      {dlkRoutine, 4096, ltExclusive, 50343937, 4096},
      {dlkRoutine, 1, ltRead, 0, 0},
      {dlkRoutine, 1, ltWrite, 0, 0},
      {dlkRoutine, 1, ltTransaction, 0, 0},
      {dlkTable, 1, ltNone, 0, 0},
  };
  for (const LayoutRow& row : rows) {
    const TWYVLockRegion region = DatabaseLockRegion(row.Kind, row.Slot, row.LockType);
    EXPECT_EQ(region.Offset, row.Offset) << row.Kind << " slot " << row.Slot << " type " << int(row.LockType);
    EXPECT_EQ(region.Length, row.Length) << row.Kind << " slot " << row.Slot << " type " << int(row.LockType);
  }
}

// Sessions, database, catalog, then every slot's share ranges, transaction
// bytes, read/write ranges and routine ranges: each region begins on the
// byte after the one before ends, up to the file's last byte.
TEST(DatabaseLockLayout, RegionsOfAllSlotsFollowEachOtherWithoutGapOrOverlap) {
  std::vector<TWYVLockRegion> regions;
  regions.push_back({0, DatabaseLockSlotCount});  // session slots
  regions.push_back(DatabaseLockRegion(dlkDatabase, 0, ltShared));
  regions.push_back(DatabaseLockRegion(dlkCatalog, 0, ltTransaction));
  regions.push_back(DatabaseLockRegion(dlkCatalog, 0, ltRead));
  for (int32_t slot = 1; slot <= DatabaseLockSlotCount; ++slot) {
    regions.push_back(DatabaseLockRegion(dlkTable, slot, ltShared));
    regions.push_back(DatabaseLockRegion(dlkTable, slot, ltTransaction));
    regions.push_back(DatabaseLockRegion(dlkTable, slot, ltRead));
    regions.push_back(DatabaseLockRegion(dlkRoutine, slot, ltShared));
  }
  std::sort(regions.begin(), regions.end(),
            [](const TWYVLockRegion& A, const TWYVLockRegion& B) { return A.Offset < B.Offset; });
  int64_t next = 0;
  for (const TWYVLockRegion& region : regions) {
    ASSERT_EQ(region.Offset, next) << "gap or overlap before offset " << region.Offset;
    next = region.End();
  }
  EXPECT_EQ(next, DatabaseLockFileEnd);
  EXPECT_EQ(next - 1, 0x3004000);
}

// The database's transaction and read/write ranges are exactly the tables'.
TEST(DatabaseLockLayout, DatabaseRangesAreTheUnionOfTheTablesRanges) {
  const TWYVLockRegion transaction = DatabaseLockRegion(dlkDatabase, 0, ltTransaction);
  EXPECT_EQ(transaction.Offset, DatabaseLockRegion(dlkTable, 1, ltTransaction).Offset);
  EXPECT_EQ(transaction.End(), DatabaseLockRegion(dlkTable, DatabaseLockSlotCount, ltTransaction).End());
  const TWYVLockRegion readWrite = DatabaseLockRegion(dlkDatabase, 0, ltWrite);
  EXPECT_EQ(readWrite.Offset, DatabaseLockRegion(dlkTable, 1, ltWrite).Offset);
  EXPECT_EQ(readWrite.End(), DatabaseLockRegion(dlkTable, DatabaseLockSlotCount, ltWrite).End());
  // Contiguity of the table ranges inside them is shown by the test above.
}

TWYVLockRegionAnswers AnswersOf(TWYVDatabaseLockKind Kind, int32_t Slot) {
  TWYVLockRegionAnswers answers{};
  for (TWYVLockType type : {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction})
    answers[type] = DatabaseLockRegion(Kind, Slot, type);
  return answers;
}

TEST(DatabaseLockLayout, ObjectsOfTheLayoutAreRecognised) {
  struct Case {
    TWYVDatabaseLockKind Kind;
    int32_t Slot;
    TWYVLockType LockType;
  };
  const Case cases[] = {
      {dlkDatabase, 0, ltShared},  {dlkDatabase, 0, ltTransaction}, {dlkDatabase, 0, ltWrite},
      {dlkCatalog, 0, ltRead},     {dlkCatalog, 0, ltTransaction},  {dlkTable, 1, ltShared},
      {dlkTable, 1, ltTransaction}, {dlkTable, 4096, ltExclusive},  {dlkTable, 4096, ltRead},
      {dlkTable, 4096, ltTransaction}, {dlkRoutine, 1, ltShared},   {dlkRoutine, 4096, ltExclusive},
  };
  for (const Case& c : cases) {
    const TWYVDatabaseLockPlace place = FindDatabaseLockPlace(AnswersOf(c.Kind, c.Slot), c.LockType);
    EXPECT_EQ(place.Kind, c.Kind) << c.Kind << " slot " << c.Slot << " type " << int(c.LockType);
    EXPECT_EQ(place.Slot, c.Slot) << c.Kind << " slot " << c.Slot << " type " << int(c.LockType);
  }
}

// Slots outside 1 .. 4,096 would share bytes with other objects: a table
// 4,097's share range is the tables' transaction bytes, its read/write range
// routine 1's range, a table 8,194's share range routine 1's.
TEST(DatabaseLockLayout, ObjectsWithoutAPlaceAreRefused) {
  struct Case {
    const char* What;
    TWYVLockRegionAnswers Answers;
    TWYVLockType LockType;
  };
  TWYVLockRegionAnswers mixed = AnswersOf(dlkTable, 1);
  mixed[ltTransaction] = DatabaseLockRegion(dlkTable, 2, ltTransaction);
  TWYVLockRegionAnswers shortRange = AnswersOf(dlkTable, 3);
  shortRange[ltShared].Length = 4095;
  const Case cases[] = {
      {"table 4097 shared", AnswersOf(dlkTable, 4097), ltShared},
      {"table 4097 read", AnswersOf(dlkTable, 4097), ltRead},
      {"table 4097 transaction", AnswersOf(dlkTable, 4097), ltTransaction},
      {"table 8194 shared", AnswersOf(dlkTable, 8194), ltShared},
      {"table 0 shared", AnswersOf(dlkTable, 0), ltShared},
      {"table -1 transaction", AnswersOf(dlkTable, -1), ltTransaction},
      {"routine 4097 exclusive", AnswersOf(dlkRoutine, 4097), ltExclusive},
      {"routine 0 shared", AnswersOf(dlkRoutine, 0), ltShared},
      {"catalog shared", AnswersOf(dlkCatalog, 0), ltShared},
      {"routine read", AnswersOf(dlkRoutine, 1), ltRead},
      {"two tables mixed", mixed, ltShared},
      {"short range", shortRange, ltShared},
      {"no regions", TWYVLockRegionAnswers{}, ltExclusive},
      {"lock type none", AnswersOf(dlkTable, 1), ltNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FindDatabaseLockPlace(c.Answers, c.LockType).Kind, dlkNone) << c.What;
}

}  // namespace
}  // namespace wyv
