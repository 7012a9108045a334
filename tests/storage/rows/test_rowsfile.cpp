// The rows file: header and row header by hand, the free list, version and
// identity values, Empty, the file-full limit, the checked free list, row
// locks between processes and the verification.
#include <gtest/gtest.h>

#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "storage/rowsfiletestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace wyv::teststorage {
namespace {

// Checks the rows file at byte level: a test changes rows through the navigator, then compares the
// stored bytes at fixed offsets, or patches those bytes and has the manager read them again. Open
// has to run first in a test, as it creates the manager, navigator and values that the other
// helpers use. Insert and Delete write the header after the row change, so Disk shows current
// counters, and Reload closes the manager around a patch so that the patched bytes are what it
// opens. The lock test stands apart and uses operating system files and a second process.
class RowsFileTest : public ::testing::Test {
 protected:
  // Extra is the number of columns after the row ID; Identity and Seed are for the identity column
  // A. The columns are built before the manager because its header and row sizes depend on them.
  void Open(int32_t Extra = 1, bool Identity = false, int32_t Seed = 0) {
    FOwner.FColumnsTable.Build(Extra, false, Identity, Seed);
    FRows = std::make_unique<TWYVRowsetManager>(&FOwner);
    FOwner.FManagers.push_back(FRows.get());
    FRows->CreateAndOpen();
    FNav = std::make_unique<TWYVRowsetNavigator>(*FRows);
    FScratch = FRows->CreateNewRow();
    FValues = std::make_unique<TWYVRowsetRowValues>(*FRows, *FOwner.FColumnsTable.FColumns);
    FValues->SetRow(FScratch.get());
  }
  // Drops the raw manager pointer from the owner's list before FRows, which owns the manager, is
  // destroyed.
  ~RowsFileTest() override { FOwner.FManagers.clear(); }

  // Inserts a row (ID from the header, A = Value); answers its number.
  int32_t Insert(int32_t Value) {
    FValues->Clear();
    FValues->Items(0)->AsInteger(FRows->GetLastRowID());
    FValues->Items(1)->AsInteger(Value);
    int32_t number = 0;
    int32_t counter = 0;
    FNav->Insert(FRows->GetLastVersion(), *FValues, number, counter);
    FRows->WriteHeader(false);
    return number;
  }
  void Delete(int32_t Number) {
    int32_t counter = 0;
    FNav->Delete(*FValues, Number, counter);
    FRows->WriteHeader(false);
  }
  std::vector<uint8_t> Disk() { return FileBytes(FFiles, FRows->FullFileName()); }
  // Close comes before the replacement so that the manager cannot write its old state over the
  // patched bytes or go on using it.
  void Reload(const std::vector<uint8_t>& Bytes) {
    FRows->Close();
    SetFileBytes(FFiles, FRows->FullFileName(), Bytes);
    FRows->Open();
  }
  // Row numbers start at 1 and the rows follow a 16,384-byte header area: row 1 is at 16384 and
  // row 3 at 16384 plus two buffer sizes.
  size_t RowAt(int32_t Number) { return size_t(16384 + (Number - 1) * FRows->BufferSize()); }

  LimitedMemoryFiles FFiles;
  ColumnsOwner FOwner{FFiles};
  std::unique_ptr<TWYVRowsetManager> FRows;
  std::unique_ptr<TWYVRowsetNavigator> FNav;
  std::unique_ptr<TWYVRowsetRow> FScratch;
  std::unique_ptr<TWYVRowsetRowValues> FValues;
};

TEST_F(RowsFileTest, HeaderSizesFollowTheColumnCount) {
  // The sizes match 75 fixed bytes plus a 4-byte last value for each column, the row ID included,
  // rounded up to a multiple of 8: two extra columns give 75 + 12 = 87, so 88, and three give 91,
  // so 96.
  for (auto [extra, size] : std::vector<std::pair<int32_t, int32_t>>{{2, 88}, {3, 96}, {0, 80}}) {
    ColumnsTable t;
    t.Build(extra, false);
    ColumnsOwner owner(FFiles);
    owner.FColumnsTable.Build(extra, false);
    TWYVRowsetManager m(&owner);
    EXPECT_EQ(m.ActualHeaderSize(), size) << extra;
  }
}

TEST_F(RowsFileTest, HeaderAndRowHeaderBytes) {
  Open(2, true, 100);
  Insert(5);
  Insert(6);
  Delete(1);
  const std::vector<uint8_t> disk = Disk();
  EXPECT_EQ(Int32At(disk, 54), 1);   // RowCount
  EXPECT_EQ(Int32At(disk, 58), 2);   // LastRowID
  // The two inserts took versions 1 and 2; the delete took none.
  EXPECT_EQ(Int32At(disk, 62), 2);   // LastVersion
  EXPECT_EQ(disk[66], 0);            // Status
  int64_t updated = 0;
  // The 8-byte value starts at the odd offset 67, so it is copied out instead of being read
  // through a pointer.
  std::memcpy(&updated, disk.data() + 67, 8);
  EXPECT_GT(updated, 1600000000000LL);  // Updated, ms
  EXPECT_EQ(Int32At(disk, 75), 0);   // __RowID seed
  EXPECT_EQ(Int32At(disk, 79), 100); // A: identity, no value above the seed yet
  EXPECT_EQ(Int32At(disk, 83), 0);   // B
  EXPECT_EQ(Int32At(disk, 45), 1);   // free-list head
  // Row 1 is the only free slot, so its link is 0, the end of the list. The delete set the status
  // byte and raised the update counter, but the version, the not-null byte at 17 and the ID at 18
  // are as the insert left them.
  const size_t r1 = RowAt(1);
  EXPECT_EQ(Int32At(disk, r1 + 0), 0);
  EXPECT_EQ(disk[r1 + 4], 1);
  EXPECT_EQ(Int32At(disk, r1 + 5), 1);
  EXPECT_EQ(Int32At(disk, r1 + 9), 2);   // insert and delete
  EXPECT_EQ(Int32At(disk, r1 + 13), 0);
  EXPECT_EQ(disk[r1 + 17], 1);
  EXPECT_EQ(Int32At(disk, r1 + 18), 1);
  const size_t r2 = RowAt(2);
  EXPECT_EQ(disk[r2 + 4], 0);
  EXPECT_EQ(Int32At(disk, r2 + 5), 2);
  EXPECT_EQ(Int32At(disk, r2 + 9), 1);
  EXPECT_EQ(Int32At(disk, r2 + 18), 2);
}

TEST_F(RowsFileTest, DeletingFiveThenNineReusesNineThenFiveThenAppends) {
  Open();
  for (int i = 1; i <= 10; ++i) Insert(i);
  Delete(5);
  Delete(9);
  // The list works last in, first out: the head is 9, and slot 9 links to 5.
  EXPECT_EQ(FRows->StoredNextFreeNumber(), 9);
  EXPECT_EQ(FRows->RowCount(), 8);
  TWYVRowsetRow* taken = FRows->GetNextFreeRow();
  EXPECT_EQ(taken->Number(), 9);
  EXPECT_EQ(taken->Status(), rsReused);
  EXPECT_EQ(FRows->StoredNextFreeNumber(), 5);
  // The buffer is given back and the taking is undone, which puts 9 at the head again; the next
  // insert depends on it.
  FRows->PutRow(taken);
  FRows->DiscardChanges();
  EXPECT_EQ(Insert(90), 9);
  EXPECT_EQ(Insert(50), 5);
  // Both free slots are used up, so this row is appended. The count is then 10 - 2 + 3 = 11.
  EXPECT_EQ(Insert(11), 11);
  EXPECT_EQ(FRows->RowCount(), 11);
  EXPECT_EQ(Disk()[RowAt(9) + 4], 0);
}

TEST_F(RowsFileTest, InternalCounterIsKeptAsRead) {
  Open();
  Insert(1);
  std::vector<uint8_t> disk = Disk();
  // Offset 13 in the row is the internal counter. A value that nothing in the test would produce
  // shows whether the update carries it over.
  PutInt32(disk, RowAt(1) + 13, 77);
  Reload(disk);
  int32_t counter = 0;
  FValues->Items(0)->AsInteger(1);
  FValues->Items(1)->AsInteger(2);
  FNav->Update(*FValues, 1, counter);
  FRows->WriteHeader(false);
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(Int32At(Disk(), RowAt(1) + 13), 77);
}

TEST_F(RowsFileTest, VersionsAndIdentityValuesWrapAndFollowSuppliedValues) {
  Open(1, true, 10);
  // GetLastValue advances the column's value and answers the new one, so the seed 10 gives 11.
  // Past the highest 32-bit value it goes on at 1, not at the seed, and the row version does the
  // same.
  EXPECT_EQ(FRows->GetLastValue(1), 11);
  FRows->SetLastValue(1, INT32_MAX);
  EXPECT_EQ(FRows->GetLastValue(1), 1);
  FRows->SetLastVersion(INT32_MAX);
  EXPECT_EQ(FRows->GetLastVersion(), 1);
  FRows->SetLastValue(1, 20);
  FValues->Clear();
  FValues->Items(0)->AsInteger(1);
  FValues->Items(1)->AsInteger(500);
  // A supplied value only ever raises the last value: 500 replaces 20, but the later 30 leaves 500
  // in place.
  FRows->UpdateLastValues(*FValues);
  EXPECT_EQ(FRows->LastValues()[1], 500);
  FValues->Items(1)->AsInteger(30);
  FRows->UpdateLastValues(*FValues);
  EXPECT_EQ(FRows->LastValues()[1], 500);
}

TEST_F(RowsFileTest, EmptyKeepsTheLastVersion) {
  Open();
  Insert(1);
  Insert(2);
  FRows->Empty();
  FRows->WriteHeader(false);
  // The rows and their numbers start over, but the version does not, so a row inserted later
  // cannot get a version that an emptied row had.
  EXPECT_EQ(FRows->LastVersion(), 2);
  EXPECT_EQ(FRows->RowCount(), 0);
  EXPECT_EQ(FRows->LastNumber(), 0);
  EXPECT_EQ(Int32At(Disk(), 62), 2);
  FRows->Close();
  FRows->Open();
  EXPECT_EQ(FRows->LastVersion(), 2);
}

TEST_F(RowsFileTest, TheFileIsFullAtTheLockedSizeLimit) {
  Open();
  // Leaves room for the header area and exactly two rows. It is set after Open because the row
  // size comes from the manager.
  FFiles.FLockedLimit = 16384 + 2 * FRows->BufferSize();
  Insert(1);
  Insert(2);
  auto [code, msg] = ErrorOf([&] { Insert(3); });
  EXPECT_EQ(code, 407);
  EXPECT_EQ(msg, u"The table customer is full (" + FRows->FullFileName() + u")");
  // The refused insert must not leave a third row number behind.
  EXPECT_EQ(FRows->LastNumber(), 2);
}

TEST_F(RowsFileTest, AFreeListHeadOrLinkOutsideTheFileIsCorruptWhenASlotIsTaken) {
  Open();
  for (int i = 1; i <= 3; ++i) Insert(i);
  Delete(2);
  const std::vector<uint8_t> good = Disk();
  // Head is written over the header's free-list head, and Link over the next-free link in row 2,
  // the one slot that is really free.
  struct Case {
    int32_t Head;
    int32_t Link;
    std::u16string Inner;
  };
  // With three rows in the file, heads 4 and -1 are out of range. Head 2 is valid, so there the
  // bad link 9 or -7 is what gets caught. Head 1 is in range but row 1 is live, which gives the
  // other message.
  for (const Case& c : std::vector<Case>{{4, 0, u"Invalid free row list pointer (4)"},
                                         {-1, 0, u"Invalid free row list pointer (-1)"},
                                         {2, 9, u"Invalid free row list pointer (9)"},
                                         {2, -7, u"Invalid free row list pointer (-7)"},
                                         {1, 0, u"Invalid next free row pointer (1)"}}) {
    SCOPED_TRACE(c.Head);
    std::vector<uint8_t> bad = good;
    PutInt32(bad, 45, c.Head);
    PutInt32(bad, RowAt(2), c.Link);
    Reload(bad);
    auto [code, msg] = ErrorOf([&] { Insert(9); });
    EXPECT_EQ(code, 601);
    EXPECT_EQ(msg, u"The table customer is corrupt (" + c.Inner + u")");
    // A refused insert leaves the head as it was read, appends nothing and holds no buffer, so the
    // damage is not made worse.
    EXPECT_EQ(FRows->StoredNextFreeNumber(), c.Head);
    EXPECT_EQ(FRows->LastNumber(), 3);
    FRows->EachCachedBuffer([](const TWYVTableFileBuffer* b) { EXPECT_EQ(b->UseCount(), 0); });
  }
}

TEST_F(RowsFileTest, VerifyFindsAndRepairsRowsAndCounters) {
  Open(1, true, 0);
  for (int i = 1; i <= 4; ++i) Insert(i * 10);
  Delete(3);
  std::vector<uint8_t> bad = Disk();
  PutInt32(bad, RowAt(3), 3);          // deleted row linked to itself
  PutInt32(bad, RowAt(2) + 18, 1);     // duplicate ID
  PutInt32(bad, RowAt(4) + 9, -4);     // negative update counter
  PutInt32(bad, 54, 9);                // RowCount
  PutInt32(bad, 58, 2);                // LastRowID below 4
  PutInt32(bad, 79, 0);                // A's last identity value below 40
  Reload(bad);
  bool found = false;
  // With false as the second argument the damage is only reported; the pass with true below does
  // the repair. The result is true even when errors are found, so callers have to look at found.
  EXPECT_TRUE(FRows->Verify(found, false));
  EXPECT_TRUE(found);
  // The order matters, as the log is compared entry by entry: the broken free-list link first,
  // then rows 2 and 4, then the header's counters.
  const std::vector<std::u16string> expected = {
      u"Recursive next row pointer (3)",
      u"Invalid row 2 ID (1)",
      u"Invalid row 4 update counter (-4)",
      u"Invalid row count (9)",
      u"Invalid last row ID (2)",
      u"Invalid last row identity value (0)",
  };
  // Stops the test on a different count, since the loop below indexes the log by the expected
  // entries.
  ASSERT_EQ(FOwner.FLog.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(FOwner.FLog[i].find(expected[i]), std::u16string::npos) << i;
  FOwner.FLog.clear();
  EXPECT_EQ(FOwner.FCaptions, std::vector<std::u16string>{u"Verifying rows (structure-only)"});
  found = false;
  EXPECT_TRUE(FRows->Verify(found, true));
  // Writes out the repaired counters before the last pass, which must find nothing.
  FRows->WriteHeader(false);
  FOwner.FLog.clear();
  found = false;
  EXPECT_TRUE(FRows->Verify(found, false));
  EXPECT_FALSE(found);
  // Three of the four rows are live, slot 3 is still the free one, and A's last value is back at
  // 40, the highest value in a live row.
  EXPECT_EQ(FRows->RowCount(), 3);
  EXPECT_EQ(FRows->StoredNextFreeNumber(), 3);
  EXPECT_EQ(FRows->LastValues()[1], 40);
}

// Row locks act between processes and vanish with a killed holder.
TEST(RowsFileLockTest, ASecondProcessCannotLockARowTheFirstHoldsUntilItIsKilled) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager files(nullptr);
  ColumnsOwner owner(files, FromUtf8(dir.Path()));
  owner.FColumnsTable.Build(1, false);
  {
    // Creates the table and closes it again before the child starts, so that both processes open
    // an existing file.
    TWYVRowsetManager m(&owner);
    m.CreateAndOpen();
    m.Close();
  }
  testfiles::HoldingChild child([&] {
    // Everything stays open until the child is killed.
    auto* childFiles = new TWYVOSFileManager(nullptr);
    auto* childOwner = new ColumnsOwner(*childFiles, FromUtf8(dir.Path()));
    childOwner->FColumnsTable.Build(1, false);
    auto* m = new TWYVRowsetManager(childOwner);
    m->Open();
    // The table has no rows at all: a lock goes by row number and needs no stored row.
    return m->LockRow(7);
  });
  // Without this the parent might try row 7 before the child has it, and the refusal below would
  // prove nothing.
  ASSERT_TRUE(child.Holds());
  TWYVRowsetManager m(&owner);
  m.Open();
  EXPECT_FALSE(m.LockRow(7));
  // Row 8 can still be locked, so the child's lock covers its one row and not the whole table.
  EXPECT_TRUE(m.LockRow(8));
  EXPECT_TRUE(m.UnlockRow(8));
  child.Kill();
  // The child never called UnlockRow; the lock went away with its process.
  EXPECT_TRUE(m.LockRow(7));
  EXPECT_TRUE(m.UnlockRow(7));
  m.Close();
}

}  // namespace
}  // namespace wyv::teststorage
