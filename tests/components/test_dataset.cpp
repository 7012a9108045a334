// The engine's dataset over real cursors on real table files: record reads,
// the pool of cursor rows, bookmarks, field definitions and data, editing
// seen by another session, and the two sizes that once were cut (a row past
// 65,535 bytes, a bookmark of the wrong length). Every test is a table over
// the cursor kinds of datasettestsupport.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/components/wyvdatasetformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "tests/components/datasettestsupport.h"

namespace wyv::dstest {
namespace {

// Used by the instantiation at the end of the file, so each TEST_P body runs once per cursor kind
// and must give the same results on both.
const auto kCursorKinds = ::testing::Values(TCursorKind::Local, TCursorKind::Remote);

// Holds one backend, an optional second session on the same data, and the datasets opened on them.
// SetUp starts a Unicode backend; a test that needs another character set or an empty database
// calls TearDown and Start again in its own body. DataSets is declared last, so it is also the
// first of the three to be destroyed.
class DataSetTest : public ::testing::TestWithParam<TCursorKind> {
 protected:
  void SetUp() override { Start(csUnicode); }
  // Tests call this themselves before the framework does, so it has to work on members that are
  // already empty. Clearing an empty vector and resetting a null pointer do nothing, which keeps
  // the second call harmless.
  void TearDown() override {
    // Datasets free their cursors before the sessions close.
    DataSets.clear();
    Second.reset();
    Backend.reset();
  }
  // MakeBackend returns null for a kind that cannot run. The skip is recorded on the test, so when
  // Start is called from SetUp the framework does not enter the test body and no test code meets
  // the null Backend.
  void Start(int32_t CharacterSet) {
    Backend = MakeBackend(GetParam(), CharacterSet);
    if (Backend == nullptr) GTEST_SKIP() << "this cursor kind cannot run here";
  }
  // The dataset gets a function that makes its cursor, not a cursor, so it can be closed and
  // opened again. The function keeps On by reference and Table by copy: the backend must outlive
  // the dataset, the name need not. The elements are pointers, so a reference returned here stays
  // valid when a later call makes the vector grow.
  TTableDataSet& NewDataSet(TDataSetBackend& On, std::u16string Table) {
    DataSets.push_back(std::make_unique<TTableDataSet>([&On, Table] { return On.OpenTable(Table); }));
    return *DataSets.back();
  }
  // Items (Id INTEGER primary key, Label VARCHAR(10)) with Count rows
  // numbered from 1, labelled "r1", "r2" ...
  void MakeItems(int32_t Count) {
    Backend->Execute(u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
    for (int32_t i = 1; i <= Count; ++i) {
      const std::u16string id = FromUtf8(std::to_string(i));
      Backend->Execute(u"INSERT INTO Items (Id, Label) VALUES (" + id + u", 'r" + id + u"')");
    }
  }

  std::unique_ptr<TDataSetBackend> Backend;
  std::unique_ptr<TDataSetBackend> Second;
  std::vector<std::unique_ptr<TTableDataSet>> DataSets;
};

// The text of a column in a record buffer's cursor row.
std::u16string BufferText(TTableDataSet& DataSet, TRecordBuffer Buffer, std::u16string_view Column) {
  TWYVCursorColumns& columns = DataSet.Handle()->CursorColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    if (columns.GetCursorColumn(i)->GetName() != Column) continue;
    // The index in the cursor's column list is not used for the value: the row is addressed by the
    // position of the source column behind it.
    TWYVValue* value = DataSet.BufferRow(Buffer).Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
    return value->Null() ? u"<null>" : value->AsString();
  }
  return u"<none>";
}

// The labels of the dataset from its first record to its last.
std::vector<std::u16string> Labels(TDataSet& DataSet) {
  std::vector<std::u16string> labels;
  DataSet.First();
  // The cap of 100 ends the loop if Eof never comes, so a navigation error shows as a wrong list
  // and not as a hanging test. First is called above, so the dataset's position is lost to the
  // caller.
  while (!DataSet.Eof() && labels.size() < 100) {
    labels.push_back(DataSet.FieldByName(u"Label").AsString());
    DataSet.Next();
  }
  return labels;
}

// ---- Record reads ---------------------------------------------------------------------------

TEST_P(DataSetTest, AnEmptyResultReadsNothingAndHasNoCurrentRecord) {
  MakeItems(0);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  TRecordBuffer buffer = ds.AllocRecordBuffer();
  // With no row to give, each mode reports its own end: forward is grEOF, backward is grBOF, and
  // asking for the current row is an error because there is none.
  const struct {
    TGetMode Mode;
    TGetResult Want;
  } cases[] = {{gmCurrent, grError}, {gmNext, grEOF}, {gmPrior, grBOF}};
  for (const auto& c : cases) EXPECT_EQ(ds.ReadRecord(buffer, c.Mode), c.Want) << int(c.Mode);
  EXPECT_FALSE(ds.GetCurrentRecord(buffer));
  EXPECT_EQ(ds.RecNo(), 0);
  EXPECT_EQ(ds.RecordCount(), 0);
  ds.FreeRecordBuffer(buffer);
}

TEST_P(DataSetTest, ReadingNextFromTheFirstRowLeavesTheCursorOnItWithTheFlagsCleared) {
  // One row: the step forward hits EOF and the read goes back by bookmark;
  // two rows: it steps back. Either way the cursor rests on the row read.
  for (int32_t rows : {1, 2}) {
    SCOPED_TRACE(rows);
    // Both passes create a table called Items, so the second needs a fresh backend.
    TearDown();
    Start(csUnicode);
    MakeItems(rows);
    TTableDataSet& ds = NewDataSet(*Backend, u"Items");
    ds.Open();
    EXPECT_EQ(ds.FieldByName(u"Label").AsString(), u"r1");
    TRecordBuffer buffer = ds.AllocRecordBuffer();
    // Moves the cursor beneath the dataset, which does not follow. Afterwards the cursor stands on
    // the first row with its BoF flag set, and in that state gmNext must deliver r1 and not skip
    // to r2.
    ds.Handle()->First();
    ASSERT_TRUE(ds.Handle()->BoF());
    ASSERT_EQ(ds.ReadRecord(buffer, gmNext), grOK);
    EXPECT_EQ(BufferText(ds, buffer, u"Label"), u"r1");
    EXPECT_FALSE(ds.Handle()->BoF());
    EXPECT_FALSE(ds.Handle()->EoF());
    // Reading the current row straight afterwards proves that the cursor really rests on the row
    // just delivered. Had the step taken to clear the flags not been undone, the two-row pass
    // would read r2 here.
    EXPECT_EQ(ds.ReadRecord(buffer, gmCurrent), grOK);
    EXPECT_EQ(BufferText(ds, buffer, u"Label"), u"r1");
    if (rows == 2) {
      ASSERT_EQ(ds.ReadRecord(buffer, gmNext), grOK);
      EXPECT_EQ(BufferText(ds, buffer, u"Label"), u"r2");
    }
    // Both passes now stand on their last row: r1 in the first pass, r2 in the second after the
    // extra read. One more step forward finds nothing.
    EXPECT_EQ(ds.ReadRecord(buffer, gmNext), grEOF);
    // The mirror image from the last row.
    ds.Handle()->Last();
    // Last sets the cursor up at the end, so gmPrior delivers the last row itself: r1 of one row,
    // r2 of two. Both flags must be clear afterwards, as in the forward case.
    ASSERT_EQ(ds.ReadRecord(buffer, gmPrior), grOK);
    EXPECT_EQ(BufferText(ds, buffer, u"Label"), rows == 2 ? u"r2" : u"r1");
    EXPECT_FALSE(ds.Handle()->BoF());
    EXPECT_FALSE(ds.Handle()->EoF());
    ds.FreeRecordBuffer(buffer);
  }
}

TEST_P(DataSetTest, BrowsesForwardAndBackThroughTheWindow) {
  MakeItems(7);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  // Three buffers over seven rows force the window to scroll in both directions. With seven or
  // more buffers the rows could all sit in memory and scrolling would go untested.
  ds.SetBufferCount(3);
  ds.Open();
  EXPECT_EQ(Labels(ds), (std::vector<std::u16string>{u"r1", u"r2", u"r3", u"r4", u"r5", u"r6", u"r7"}));
  std::vector<std::u16string> back;
  ds.Last();
  while (!ds.Bof() && back.size() < 10) {
    back.push_back(ds.FieldByName(u"Label").AsString());
    ds.Prior();
  }
  EXPECT_EQ(back, (std::vector<std::u16string>{u"r7", u"r6", u"r5", u"r4", u"r3", u"r2", u"r1"}));
  EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_P(DataSetTest, BrowsingAThousandRowsForwardAndBackAsksOncePerWindow) {
  Backend->Execute(u"CREATE TABLE Many (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
  for (int32_t i = 1; i <= 1000; ++i) {
    const std::u16string id = FromUtf8(std::to_string(i));
    Backend->Execute(u"INSERT INTO Many (Id, Label) VALUES (" + id + u", 'r" + id + u"')");
  }
  TTableDataSet& ds = NewDataSet(*Backend, u"Many");
  ds.SetBufferCount(10);  // the window of RemoteReadSize rows
  ds.Open();
  // A backend that returns a negative number has no requests to count, and the two bounds at the
  // end are then left out. The count is taken after Open, so the cost of opening is not part of
  // the difference.
  const int64_t before = Backend->ServerRequests();
  int32_t forward = 0;
  int32_t expected = 1;
  for (ds.First(); !ds.Eof(); ds.Next(), ++forward, ++expected) {
    if (ds.FieldByName(u"Id").AsInteger() != expected) {
      ADD_FAILURE() << "forward at " << expected;
      // Stops at the first wrong row so that one slip does not report up to a thousand failures.
      // The row count checked after the loop then fails as well.
      break;
    }
  }
  EXPECT_EQ(forward, 1000);
  int32_t backward = 0;
  for (ds.Last(); !ds.Bof(); ds.Prior(), ++backward) {
    // Counting from zero, the first row going back must be 1000 - 0 = 1000 and the last 1000 - 999
    // = 1.
    if (ds.FieldByName(u"Id").AsInteger() != 1000 - backward) {
      ADD_FAILURE() << "backward at " << backward;
      break;
    }
  }
  EXPECT_EQ(backward, 1000);
  if (before >= 0) {
    // 100 windows each way, and a few requests for First, Last and the turn.
    EXPECT_LE(Backend->ServerRequests() - before, 2 * 100 + 10);
    // And no window is served from nowhere: each one is a request.
    EXPECT_GE(Backend->ServerRequests() - before, 2 * 100);
  }
}

// ---- Read size -------------------------------------------------------------------------------

TEST_P(DataSetTest, RemoteReadSizeIgnoresNonPositiveValuesAndReachesTheCursor) {
  MakeItems(3);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  EXPECT_EQ(ds.RemoteReadSize(), 10);
  for (int32_t ignored : {0, -1}) {
    ds.SetRemoteReadSize(ignored);
    EXPECT_EQ(ds.RemoteReadSize(), 10) << ignored;
  }
  ds.SetRemoteReadSize(25);  // closed: the property alone
  ds.Open();
  EXPECT_EQ(ds.Handle()->RowsToRead(), 25);
  // A refused value must leave the open cursor alone as well as the property. The 12 that follows
  // shows that an accepted one reaches the cursor at once, without reopening.
  ds.SetRemoteReadSize(-1);
  EXPECT_EQ(ds.Handle()->RowsToRead(), 25);
  ds.SetRemoteReadSize(12);
  EXPECT_EQ(ds.Handle()->RowsToRead(), 12);
  // The block read size has no separate effect here: a positive value becomes the read size and
  // goes on to the open cursor.
  ds.SetBlockReadSize(40);
  EXPECT_EQ(ds.RemoteReadSize(), 40);
  EXPECT_EQ(ds.Handle()->RowsToRead(), 40);
  ds.SetBlockReadSize(0);  // not positive: the read size stays
  EXPECT_EQ(ds.RemoteReadSize(), 40);
}

TEST_P(DataSetTest, FillingTheWindowRaisesRowsToReadAndRestoresItAlsoOnFailure) {
  MakeItems(40);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  ds.Open();
  // Drops what earlier reads recorded, so that only the reads caused by the next SetBufferCount
  // are judged. While the window is filled the cursor should ask for max(30, 10) = 30 rows at a
  // time, and afterwards go back to the 10 of the property.
  ds.RowsToReadSeen.clear();
  ds.SetBufferCount(30);
  ASSERT_FALSE(ds.RowsToReadSeen.empty());
  for (int32_t seen : ds.RowsToReadSeen) EXPECT_EQ(seen, 30);
  EXPECT_EQ(ds.Handle()->RowsToRead(), 10);
  // A window smaller than RowsToRead leaves it as it is.
  ds.SetBufferCount(1);
  ds.SetRemoteReadSize(50);
  ds.RowsToReadSeen.clear();
  ds.SetBufferCount(5);
  for (int32_t seen : ds.RowsToReadSeen) EXPECT_EQ(seen, 50);
  // A read that raises in the middle of the fill.
  ds.SetBufferCount(1);
  ds.SetRemoteReadSize(10);
  ds.RowsToReadSeen.clear();
  // The fill to 20 raises RowsToRead to 20 before the reads start. The third read then throws, and
  // the check below finds 10 only if the old value is restored on the way out of an exception too.
  ds.FailAtRead = 3;
  EXPECT_THROW(ds.SetBufferCount(20), EDatabaseError);
  ds.FailAtRead = 0;
  EXPECT_EQ(ds.Handle()->RowsToRead(), 10);
}

// ---- The pool of cursor rows ---------------------------------------------------------------

TEST_P(DataSetTest, ThePoolGrowsBySixteenAndReusesFreedSlots) {
  MakeItems(2);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  ds.Open();
  // Open has already taken slots for the dataset's own window, so the loop tops the pool up to 16
  // and does not assume how many that were.
  std::vector<TRecordBuffer> extra;
  while (ds.NumCursorRows() < 16) extra.push_back(ds.AllocRecordBuffer());
  EXPECT_EQ(ds.CursorRowsCapacity(), 16);
  // The seventeenth row no longer fits the capacity of 16, which grows by another 16 to 32.
  extra.push_back(ds.AllocRecordBuffer());
  EXPECT_EQ(ds.NumCursorRows(), 17);
  EXPECT_EQ(ds.CursorRowsCapacity(), 32);
  EXPECT_EQ(ds.NumUsedCursorRows(), 17);
  // Free the buffer of slot 6: the next buffer takes that slot.
  int32_t freedSlot = -1;
  for (TRecordBuffer& buffer : extra) {
    int32_t slot;
    // The first four bytes of a record buffer hold the number of its slot in the pool. They are
    // copied out with memcpy because a byte buffer need not be aligned for an int32_t.
    std::memcpy(&slot, buffer, 4);
    if (slot == 6) {
      ds.FreeRecordBuffer(buffer);
      freedSlot = slot;
    }
  }
  // If slot 6 belonged to the dataset's own window, no buffer in the list would match and nothing
  // would have been freed. The rest of the test would then mean nothing, so it stops here.
  ASSERT_EQ(freedSlot, 6);
  // NumCursorRows counts slots that exist, free ones included, and stays at 17. NumUsedCursorRows
  // counts those taken and drops to 16, and the next allocation fills the gap instead of making an
  // eighteenth row.
  EXPECT_EQ(ds.NumUsedCursorRows(), 16);
  TRecordBuffer again = ds.AllocRecordBuffer();
  int32_t slot;
  std::memcpy(&slot, again, 4);
  EXPECT_EQ(slot, 6);
  EXPECT_EQ(ds.NumCursorRows(), 17);
  ds.FreeRecordBuffer(again);
  for (TRecordBuffer& buffer : extra) ds.FreeRecordBuffer(buffer);
  ds.Close();
  EXPECT_EQ(ds.NumCursorRows(), 0);
  EXPECT_EQ(ds.NumUsedCursorRows(), 0);
}

// With one calculated integer and an integer key the buffer is 22 bytes: slot number at 0 to 3,
// calculated area at 4 to 8, record information at 9 to 16 with its flag at 13, and the bookmark
// at 17 to 21. The offsets all move with the size of the calculated area, so none may be written
// as a constant.
TEST_P(DataSetTest, TheRecordBufferHoldsTheRecordNumberFlagAndBookmarkAfterTheCalculatedArea) {
  MakeItems(2);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  // A calculated field of 4 bytes + its flag byte.
  auto* calc = new TField(&ds, ftInteger);
  calc->SetFieldName(u"Calc");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&ds);
  for (const std::u16string name : {u"Id", u"Label"}) {
    TField* field = new TField(&ds, ftUnknown);
    field->SetFieldName(name);
    field->SetDataSet(&ds);
  }
  // Runs for each record loaded, reading one field and writing the calculated one. For the first
  // row, Id 1 gives 10, the value expected below.
  ds.OnCalcFields = [](TDataSet* DataSet) {
    DataSet->FieldByName(u"Calc").SetAsInteger(DataSet->FieldByName(u"Id").AsInteger() * 10);
  };
  ds.Open();
  EXPECT_EQ(ds.CalcFieldsSize(), 5);
  EXPECT_EQ(ds.RecordInfoOffset(), 4 + 5);
  EXPECT_EQ(ds.BookmarkOffset(), 4 + 5 + 8);
  EXPECT_EQ(ds.RecordBufferSize(), 5 + ds.BookmarkSize() + 12);
  EXPECT_EQ(ds.BookmarkSize(), 5);  // Int32 key: flag byte + 4
  TRecordBuffer active = ds.ActiveBuffer();
  EXPECT_EQ(active[ds.RecordInfoOffset() + 4], 0);  // a cursor record
  // Flag byte 0 for a key that is not null, then the key 1 as a four-byte integer with its low
  // byte first.
  const uint8_t bookmark[] = {0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(active + ds.BookmarkOffset(), bookmark, 5), 0);
  EXPECT_EQ(ds.FieldByName(u"Calc").AsInteger(), 10);
  // This is the flag byte in front of the calculated value, set because the value is present. The
  // value's own low byte would be 10. Offset() counts within the calculated area, so the four
  // bytes of the slot number are added.
  EXPECT_EQ(active[4 + calc->Offset()], 1);
  ds.Insert();
  EXPECT_EQ(ds.ActiveBuffer()[ds.RecordInfoOffset() + 4], 3);  // an inserted record
  ds.Cancel();
}

// ---- Bookmarks -------------------------------------------------------------------------------

TEST_P(DataSetTest, BookmarksOfCharacterKeysHaveTheirKnownBytes) {
  // VARCHAR(4) key "ab": ANSI flag, 'a', 'b', zero, 2 bytes of slack; Unicode
  // flag, 2 units, a zero unit, 4 bytes of slack.
  const struct {
    int32_t CharacterSet;
    std::vector<uint8_t> Bookmark;
  } cases[] = {
      {csAnsi, {0, 'a', 'b', 0, 0, 0}},
      {csUnicode, {0, 'a', 0, 'b', 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CharacterSet);
    TearDown();
    Start(c.CharacterSet);
    Backend->Execute(u"CREATE TABLE Words (Word VARCHAR(4), Note CHAR(2), PRIMARY KEY (Word))");
    Backend->Execute(u"INSERT INTO Words (Word, Note) VALUES ('ab', 'x')");
    TTableDataSet& ds = NewDataSet(*Backend, u"Words");
    ds.Open();
    // The size follows the declared length, not the text stored: one flag byte plus four
    // characters and a terminator. That is 1 + 5 * 1 = 6 in ANSI and 1 + 5 * 2 = 11 in Unicode.
    // Note is not part of the key and adds nothing.
    EXPECT_EQ(ds.BookmarkSize(), int32_t(c.Bookmark.size()));
    // The whole array is compared, so the slack after the terminator must be zero. Left unset, it
    // would make two bookmarks of the same row differ byte by byte.
    EXPECT_EQ(ds.GetBookmark(), c.Bookmark);
    EXPECT_TRUE(ds.BookmarkValid(c.Bookmark));
  }
}

TEST_P(DataSetTest, EqualKeysCompareByRowIDAndNullKeysFirst) {
  // The table has no primary key and the index allows duplicates, so the key alone cannot name a
  // row. The bookmark therefore carries the row ID as well.
  Backend->Execute(u"CREATE TABLE Dups (Code INTEGER, Label VARCHAR(10))");
  Backend->Execute(u"CREATE INDEX ByCode ON Dups (Code)");
  Backend->Execute(u"INSERT INTO Dups (Code, Label) VALUES (7, 'a')");
  TDataSetBackend& backend = *Backend;
  // NewDataSet has no way to choose an index, so this opener sets it on the cursor before the
  // dataset sees it.
  DataSets.push_back(std::make_unique<TTableDataSet>([&backend] {
    std::unique_ptr<TWYVCursor> cursor = backend.OpenTable(u"Dups");
    cursor->SetActiveIndexName(u"ByCode");
    return cursor;
  }));
  TTableDataSet& ds = *DataSets.back();
  ds.Open();
  ASSERT_TRUE(ds.Handle()->BookmarkRowID());
  ASSERT_EQ(ds.BookmarkSize(), 9);  // flag + Int32 key + Int32 row ID
  // Builds the nine bytes by hand: null flag at 0, key at 1 to 4, row ID at 5 to 8. For a null key
  // the key bytes stay zero.
  auto bookmark = [](bool Null, int32_t Code, int32_t RowID) {
    TBookmark b(9, 0);
    b[0] = Null ? 1 : 0;
    if (!Null) std::memcpy(b.data() + 1, &Code, 4);
    std::memcpy(b.data() + 5, &RowID, 4);
    return b;
  };
  // Equal keys fall back to the row ID, so 7/5 sorts before 7/7. Different keys decide on their
  // own: 3/9 comes before 7/1 although its row ID is larger. A null key sorts before -5, and an
  // empty bookmark sorts after one that holds a key, with two empty ones equal.
  const struct {
    TBookmark A, B;
    int32_t Want;
  } cases[] = {
      {bookmark(false, 7, 5), bookmark(false, 7, 7), -1},
      {bookmark(false, 7, 7), bookmark(false, 7, 5), 1},
      {bookmark(false, 7, 5), bookmark(false, 7, 5), 0},
      {bookmark(false, 3, 9), bookmark(false, 7, 1), -1},
      {bookmark(true, 0, 9), bookmark(false, -5, 1), -1},
      {{}, bookmark(false, 7, 5), 1},
      {bookmark(false, 7, 5), {}, -1},
      {{}, {}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ds.CompareBookmarks(cases[i].A, cases[i].B), cases[i].Want) << i;
  // The real row's bookmark carries its key and row ID.
  const TBookmark real = ds.GetBookmark();
  int32_t code = 0;
  std::memcpy(&code, real.data() + 1, 4);
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(ds.BookmarkValid(real));
}

TEST_P(DataSetTest, ABookmarkOfTheWrongLengthIsInvalidAndGoingToItRaises) {
  MakeItems(3);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  ds.Open();
  ds.Next();
  const TBookmark good = ds.GetBookmark();
  ASSERT_EQ(int32_t(good.size()), ds.BookmarkSize());
  // The proper length is five bytes, so the loop tries four and six. Both keep the right leading
  // bytes, which leaves the length as the only thing wrong with them.
  TBookmark shorter(good.begin(), good.end() - 1);
  TBookmark longer = good;
  longer.push_back(0);
  for (const TBookmark& bad : {shorter, longer}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(ds.BookmarkValid(bad));
    try {
      ds.GotoBookmark(bad);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"Invalid bookmark");
    }
    // Comparing accepts an empty bookmark, as the previous test shows, but a non-empty one of the
    // wrong length raises.
    EXPECT_THROW(ds.CompareBookmarks(bad, good), EDatabaseError);
  }
  // The dataset has to be on another row first, or GotoBookmark could do nothing and still pass.
  ds.First();
  ds.GotoBookmark(good);
  EXPECT_EQ(ds.FieldByName(u"Label").AsString(), u"r2");
  EXPECT_TRUE(ds.BookmarkValid(good));
  ds.Delete();
  // The length is still right here. The bookmark is invalid because its row is gone, so validity
  // needs a lookup and not just a size check.
  EXPECT_FALSE(ds.BookmarkValid(good));
}

// ---- Record size -----------------------------------------------------------------------------

TEST_P(DataSetTest, TheRecordSizeOfARowPast65535BytesIsItsWholeSize) {
  // 70 columns of 1,024 bytes (the most one column may take).
  std::u16string sql = u"CREATE TABLE Wide (Id INTEGER";
  // CHAR(512) takes 1,024 bytes in the Unicode set this test runs in, so the 70 columns alone make
  // 71,680 bytes.
  for (int32_t i = 0; i < 70; ++i) sql += u", C" + FromUtf8(std::to_string(i)) + u" CHAR(512)";
  Backend->Execute(sql + u", PRIMARY KEY (Id))");
  Backend->Execute(u"INSERT INTO Wide (Id, C69) VALUES (1, 'last')");
  TTableDataSet& ds = NewDataSet(*Backend, u"Wide");
  ds.Open();
  // A size cut to 16 bits would come out near 71,680 - 65,536 = 6,144 and fail here.
  EXPECT_GT(ds.RecordSize(), 70000);
  EXPECT_EQ(ds.RecordSize(), ds.Handle()->Columns().RowsetRowSize());
  // C69 is the last of the wide columns, with 69 * 1,024 = 70,656 bytes of others declared before
  // it, so reading it back also tests offsets beyond 65,535. CHAR values are padded with blanks,
  // hence the trim.
  EXPECT_EQ(TrimBlanks(ds.FieldByName(u"C69").AsString()), u"last");
}

// ---- Field definitions and data -----------------------------------------------------------------

TEST(DataSetFieldTypes, TheMapByCharacterSetSubtypeAndIdentity) {
  // The character set matters for text types only, such as ftString against ftWideString. The
  // subtype selects a variant within a data type, and the identity flag turns ftInteger into
  // ftAutoInc. Data types outside the map, below it as well as above, give ftUnknown and do not
  // raise.
  const struct {
    int32_t DataType, SubType;
    bool Identity;
    TFieldType Ansi, Unicode;
  } cases[] = {
      {0, 0, false, ftUnknown, ftUnknown},       {1, 0, false, ftString, ftWideString},
      {1, 130, false, ftFixedChar, ftFixedWideChar}, {1, 140, false, ftGuid, ftWideString},
      {2, 0, false, ftVarBytes, ftVarBytes},     {2, 130, false, ftBytes, ftBytes},
      {2, 140, false, ftGuid, ftGuid},           {3, 0, false, ftBlob, ftBlob},
      {3, 150, false, ftMemo, ftWideMemo},       {4, 0, false, ftBoolean, ftBoolean},
      {5, 0, false, ftSmallint, ftSmallint},     {6, 0, false, ftInteger, ftInteger},
      {6, 0, true, ftAutoInc, ftAutoInc},        {7, 0, false, ftLargeint, ftLargeint},
      {8, 0, false, ftFloat, ftFloat},           {9, 0, false, ftBCD, ftBCD},
      {10, 0, false, ftDate, ftDate},            {11, 0, false, ftTime, ftTime},
      {12, 0, false, ftDateTime, ftDateTime},    {13, 6, false, ftInteger, ftInteger},
      {14, 240, false, ftLargeint, ftLargeint},  {15, 0, false, ftUnknown, ftUnknown},
      {-1, 0, false, ftUnknown, ftUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.DataType) + "/" + std::to_string(c.SubType));
    EXPECT_EQ(FieldTypeForColumn(c.DataType, c.SubType, c.Identity, csAnsi), c.Ansi);
    EXPECT_EQ(FieldTypeForColumn(c.DataType, c.SubType, c.Identity, csUnicode), c.Unicode);
    // A character set that is neither of the two known ones gives ftUnknown for each row, also for
    // types where the set makes no difference.
    EXPECT_EQ(FieldTypeForColumn(c.DataType, c.SubType, c.Identity, 2), ftUnknown);
  }
}

TEST_P(DataSetTest, FieldDefinitionsFollowTheColumnsInEachCharacterSet) {
  // Size is the declared length for text and byte columns, 38 for the GUID, and the scale for the
  // decimal, so DECIMAL(19,2) has 2. The others have 0. The identity, computed and generated
  // columns are read-only, but only the computed one, Twice, counts as an internally calculated
  // field.
  const struct {
    const char16_t* Name;
    TFieldType Ansi, Unicode;
    int32_t Size;
    bool InternalCalc, ReadOnly;
  } cases[] = {
      {u"Id", ftAutoInc, ftAutoInc, 0, false, true},
      {u"Name", ftString, ftWideString, 20, false, false},
      {u"Code", ftFixedChar, ftFixedWideChar, 5, false, false},
      {u"G", ftGuid, ftWideString, 38, false, false},
      {u"VB", ftVarBytes, ftVarBytes, 8, false, false},
      {u"FB", ftBytes, ftBytes, 4, false, false},
      {u"Pic", ftBlob, ftBlob, 0, false, false},
      {u"Memo", ftMemo, ftWideMemo, 0, false, false},
      {u"Flag", ftBoolean, ftBoolean, 0, false, false},
      {u"S", ftSmallint, ftSmallint, 0, false, false},
      {u"I", ftInteger, ftInteger, 0, false, false},
      {u"B", ftLargeint, ftLargeint, 0, false, false},
      {u"F", ftFloat, ftFloat, 0, false, false},
      {u"Amount", ftBCD, ftBCD, 2, false, false},
      {u"D", ftDate, ftDate, 0, false, false},
      {u"T", ftTime, ftTime, 0, false, false},
      {u"TS", ftDateTime, ftDateTime, 0, false, false},
      {u"YM", ftInteger, ftInteger, 0, false, false},
      {u"DT", ftLargeint, ftLargeint, 0, false, false},
      {u"Twice", ftInteger, ftInteger, 0, true, true},
      {u"Up", ftString, ftWideString, 20, false, true},
  };
  for (int32_t characterSet : {csAnsi, csUnicode}) {
    SCOPED_TRACE(characterSet);
    TearDown();
    Start(characterSet);
    Backend->Execute(
        u"CREATE TABLE Kinds (Id INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
        u"Name VARCHAR(20) DESCRIPTION 'The name', Code CHAR(5), G GUID, VB VARBYTE(8), FB BYTE(4), Pic BLOB, "
        u"Memo CLOB, Flag BOOLEAN, S SMALLINT, I INTEGER, B BIGINT, F FLOAT, Amount DECIMAL(19,2), D DATE, "
        u"T TIME, TS TIMESTAMP, YM INTERVAL YEAR TO MONTH, DT INTERVAL DAY TO SECOND, "
        u"Twice INTEGER COMPUTED ALWAYS AS I * 2, Up VARCHAR(20) GENERATED ALWAYS AS UPPER(Name), "
        u"PRIMARY KEY (Id))");
    TTableDataSet& ds = NewDataSet(*Backend, u"Kinds");
    // Set before Open, where the fields are made. Name then shows its column description as label,
    // while Code, which has no description, keeps an empty one.
    ds.SetAutoDisplayLabels(true);
    ds.Open();
    ASSERT_EQ(ds.FieldDefs().Count(), int32_t(std::size(cases)));
    for (int32_t i = 0; i < ds.FieldDefs().Count(); ++i) {
      const auto& c = cases[i];
      const TFieldDef& def = ds.FieldDefs().Items(i);
      SCOPED_TRACE(ToUtf8(c.Name));
      EXPECT_EQ(def.Name(), c.Name);
      // Field numbers start at 1 while the definitions are indexed from 0.
      EXPECT_EQ(def.FieldNo(), i + 1);
      EXPECT_EQ(def.DataType(), characterSet == csAnsi ? c.Ansi : c.Unicode);
      EXPECT_EQ(def.Size(), c.Size);
      // Holds for the key column too: no definition asks the dataset to insist on a value.
      EXPECT_FALSE(def.Required());
      EXPECT_EQ(def.InternalCalcField(), c.InternalCalc);
      EXPECT_EQ((def.Attributes() & faReadonly) != 0, c.ReadOnly);
    }
    EXPECT_EQ(ds.FieldByName(u"Name").DisplayLabel(), u"The name");
    EXPECT_EQ(ds.FieldByName(u"Code").DisplayLabel(), u"");
    // Interval qualifiers and collations by field name, without case.
    EXPECT_EQ(ds.GetYearMonthIntervalTypeForField(u"ym"), ymYearMonth);
    EXPECT_EQ(ds.GetDayTimeIntervalTypeForField(u"dt"), dtDaySecond);
    // Asking for the wrong family of interval, or for a field that does not exist, gives the
    // unknown qualifier and no error. Callers can therefore ask about any field name without
    // checking its type first.
    EXPECT_EQ(ds.GetYearMonthIntervalTypeForField(u"DT"), ymUnknown);
    EXPECT_EQ(ds.GetDayTimeIntervalTypeForField(u"Nope"), dtUnknown);
    EXPECT_FALSE(ds.GetCollationForField(u"name").empty());
    // Text columns have a collation, the CLOB included, while the BLOB and the integer answer with
    // an empty one.
    EXPECT_EQ(ds.GetCollationForField(u"Memo"), ds.GetCollationForField(u"Name"));
    EXPECT_EQ(ds.GetCollationForField(u"Pic"), u"");
    EXPECT_EQ(ds.GetCollationForField(u"I"), u"");
  }
}

TEST_P(DataSetTest, IntervalQualifiersByField) {
  Backend->Execute(u"CREATE TABLE Spans (Id INTEGER, M INTERVAL MONTH, Y INTERVAL YEAR, HM INTERVAL HOUR TO MINUTE, "
                   u"SMS INTERVAL SECOND TO MSECOND, DMS INTERVAL DAY TO MSECOND, PRIMARY KEY (Id))");
  TTableDataSet& ds = NewDataSet(*Backend, u"Spans");
  ds.Open();
  EXPECT_EQ(ds.GetYearMonthIntervalTypeForField(u"M"), ymMonth);
  EXPECT_EQ(ds.GetYearMonthIntervalTypeForField(u"Y"), ymYear);
  // Intervals of a single part and of a range each have their own qualifier, so HOUR TO MINUTE
  // must not be widened to the full day-time range. Id shows that a column that is no interval at
  // all gives dtUnknown.
  const struct {
    const char16_t* Name;
    TWYVDayTimeIntervalType Want;
  } cases[] = {{u"HM", dtHourMinute}, {u"SMS", dtSecondMSecond}, {u"DMS", dtDayMSecond}, {u"Id", dtUnknown}};
  for (const auto& c : cases) EXPECT_EQ(ds.GetDayTimeIntervalTypeForField(c.Name), c.Want) << ToUtf8(c.Name);
}

TEST_P(DataSetTest, FieldValuesTravelThroughTheFieldBufferFormat) {
  Backend->Execute(u"CREATE TABLE Vals (Id INTEGER, Name VARCHAR(20), Flag BOOLEAN, S SMALLINT, B BIGINT, F FLOAT, "
                   u"Amount DECIMAL(19,2), PRIMARY KEY (Id))");
  TTableDataSet& ds = NewDataSet(*Backend, u"Vals");
  ds.Open();
  // The values are picked to show damage on the way. 1 << 40 is 1099511627776 and would not
  // survive a cut to 32 bits, the ë needs correct text conversion, and the raw currency 123400 has
  // four implied decimals, so it reads 12.34.
  const struct {
    const char16_t* Field;
    Variant Value;
    const char16_t* Text;
  } cases[] = {
      {u"Id", int32_t(1), u"1"},
      {u"Name", std::u16string(u"Zo\u00eb"), u"Zo\u00eb"},
      {u"Flag", true, u"TRUE"},
      {u"S", int16_t(-12), u"-12"},
      {u"B", int64_t(1) << 40, u"1099511627776"},
      {u"F", 2.5, u"2.5"},
      {u"Amount", Currency::FromRaw(123400), u"12.34"},
  };
  ds.Insert();
  for (const auto& c : cases) ds.FieldByName(c.Field).SetValue(c.Value);
  ds.Post();
  // Closing drops the buffers, so the values compared below come from the stored row and not from
  // what was just typed in.
  ds.Close();
  ds.Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Field));
    EXPECT_EQ(ToUtf8(ds.FieldByName(c.Field).AsString()), ToUtf8(c.Text));
  }
  // NULL reads as no value; the byte-array form sizes the buffer.
  std::vector<uint8_t> bytes;
  ds.Edit();
  ds.FieldByName(u"Name").Clear();
  // A null gives false, yet the array is still resized to the field's DataSize. A caller has to go
  // by the result, since the length of the array does not tell whether there is a value.
  EXPECT_FALSE(ds.GetFieldData(&ds.FieldByName(u"Name"), bytes));
  EXPECT_EQ(bytes.size(), size_t(ds.FieldByName(u"Name").DataSize()));
  // This form takes the field number, which starts at 1, so it reads Id. The bytes are the plain
  // integer, four of them.
  EXPECT_TRUE(ds.GetFieldData(1, bytes));
  int32_t id = 0;
  std::memcpy(&id, bytes.data(), 4);
  EXPECT_EQ(id, 1);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName(u"Name").AsString(), u"Zo\u00eb");
}

TEST_P(DataSetTest, WritingFieldsFollowsTheStateAndTheReadOnlyFlag) {
  MakeItems(2);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  ds.Open();
  TField& label = ds.FieldByName(u"Label");
  auto messageOf = [](const std::function<void()>& Action) -> std::u16string {
    try {
      Action();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return u"<none>";
  };
  // The dataset is only browsing, so the state check refuses the write before the field can
  // change.
  EXPECT_EQ(messageOf([&] { label.SetAsString(u"x"); }), u"Dataset not in edit or insert mode");
  label.SetReadOnly(true);
  // The read-only message names a field by its display label when it has one. Id has none, so the
  // next message falls back to the field name.
  label.SetDisplayLabel(u"Caption");
  ds.Edit();
  EXPECT_EQ(messageOf([&] { label.SetAsString(u"x"); }), u"Field 'Caption' cannot be modified");
  // The old value of a record being edited can be read but not written, even though Id itself is
  // not read-only.
  EXPECT_EQ(messageOf([&] { ds.SetStateFieldValue(dsOldValue, &ds.FieldByName(u"Id"), Variant(int32_t(5))); }),
            u"Field 'Id' cannot be modified");
  ds.Cancel();
  // A key being edited may take any field.
  const TDataSetState old = ds.SetTempState(dsSetKey);
  EXPECT_EQ(messageOf([&] { label.SetAsString(u"x"); }), u"<none>");
  ds.RestoreState(old);
  // A data field in the calculation state.
  const TDataSetState before = ds.SetTempState(dsCalcFields);
  EXPECT_EQ(messageOf([&] { ds.FieldByName(u"Id").SetAsInteger(3); }), u"Dataset not in edit or insert mode");
  ds.RestoreState(before);
  // Reads the rows again from the start: none of the attempts above, including the accepted one in
  // the key state, may have reached the table.
  EXPECT_EQ(Labels(ds), (std::vector<std::u16string>{u"r1", u"r2"}));
}

TEST_P(DataSetTest, CurrentRecordAndCopyOnAppend) {
  MakeItems(3);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  ds.Open();
  ds.Next();
  TRecordBuffer buffer = ds.AllocRecordBuffer();
  EXPECT_TRUE(ds.GetCurrentRecord(buffer));
  EXPECT_EQ(BufferText(ds, buffer, u"Label"), u"r2");
  ds.FreeRecordBuffer(buffer);
  // Without copy-on-append a new record starts from the cursor's initial row.
  ds.Insert();
  EXPECT_TRUE(ds.FieldByName(u"Label").IsNull());
  // While a new record is being inserted there is no row of the cursor behind it, so there is
  // nothing to copy and the call returns false.
  EXPECT_FALSE(ds.GetCurrentRecord(ds.ActiveBuffer()));
  ds.Cancel();
  ds.SetCopyOnAppend(true);
  ds.Insert();
  // The copy comes from the record that was current when Insert was called, here r2.
  EXPECT_EQ(ds.FieldByName(u"Label").AsString(), u"r2");
  // The copy brought the key 2 along as well, which is already taken, so Id has to change before
  // Post. With 9 the new row sorts last, which is why the second r2 stands at the end of the list.
  ds.FieldByName(u"Id").SetAsInteger(9);
  ds.Post();
  EXPECT_EQ(Labels(ds), (std::vector<std::u16string>{u"r1", u"r2", u"r3", u"r2"}));
}

TEST_P(DataSetTest, RecordCountSequenceFieldAndRecordNumbers) {
  MakeItems(3);
  TTableDataSet& ds = NewDataSet(*Backend, u"Items");
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_FALSE(ds.IsSequenced());
  ds.Next();
  // Without a sequence field the record number is 0 on whatever row the dataset stands, here the
  // second.
  EXPECT_EQ(ds.RecNo(), 0);
  // One field exists but holds text, the other does not exist. Both are refused with the same
  // message.
  for (const char16_t* bad : {u"Label", u"Nope"}) {
    try {
      ds.SetSequenceField(bad);
      ADD_FAILURE() << ToUtf8(bad);
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"A sequence field must have an Integer field type");
    }
  }
  std::vector<int32_t> asked;
  // With a sequence field, moving to a record number is handed to this event. The list shows what
  // was asked for: setting the current number 2 again asks for nothing, setting 3 asks once.
  ds.OnSetSequence = [&](TDataSet*, int32_t Value) { asked.push_back(Value); };
  ds.SetSequenceField(u"id");
  EXPECT_TRUE(ds.IsSequenced());
  // The record number is now the value of the Id column in the current row, and the dataset was on
  // the second row.
  EXPECT_EQ(ds.RecNo(), 2);
  ds.SetRecNo(2);  // the current number: nothing
  ds.SetRecNo(3);
  EXPECT_EQ(asked, std::vector<int32_t>{3});
  // The field type cannot be checked without an open dataset, so a closed one refuses even a name
  // that would be fine later.
  TWYVDataSet closed(nullptr);
  EXPECT_THROW(closed.SetSequenceField(u"Id"), EDatabaseError);
}

TEST_P(DataSetTest, AReadOnlyCursorCannotBeModified) {
  MakeItems(2);
  TDataSetBackend& backend = *Backend;
  DataSets.push_back(std::make_unique<TTableDataSet>([&backend] { return backend.OpenReadOnlyTable(u"Items"); }));
  TTableDataSet& ds = *DataSets.back();
  // Before opening, the property holds only what was set on the dataset. Once open it also
  // reflects the cursor, which is read-only here, so the same call gives a different answer.
  EXPECT_FALSE(ds.ReadOnly());
  ds.Open();
  EXPECT_TRUE(ds.ReadOnly());
  EXPECT_FALSE(ds.CanModify());
  try {
    ds.Edit();
    ADD_FAILURE() << "edited";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Cannot modify a read-only dataset");
  }
  EXPECT_THROW(ds.SetReadOnly(true), EDatabaseError);  // only while closed
  ds.Close();
  ds.SetReadOnly(true);
  EXPECT_TRUE(ds.ReadOnly());
  // A writable cursor can be modified.
  TTableDataSet& writable = NewDataSet(*Backend, u"Items");
  writable.Open();
  EXPECT_TRUE(writable.CanModify());
}

TEST(DataSetParams, ScannedParametersTakeTheEngineParameterType) {
  TWYVDataSet ds(nullptr);
  TParams params;
  // 1 to 4 map to a kind of parameter each. 0 and 7 lie on either side of that range and both give
  // ptUnknown.
  const int32_t types[] = {1, 2, 3, 4, 0, 7};
  for (int32_t type : types) ds.AddScannedParam(u"P" + FromUtf8(std::to_string(type)), type, params);
  ASSERT_EQ(params.Count(), 6);
  const TParamType want[] = {ptInput, ptOutput, ptInputOutput, ptResult, ptUnknown, ptUnknown};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(params.Items(i).ParamType(), want[i]) << i;
}

TEST(DataSetOpen, WithoutACursorOpeningFails) {
  // The opener itself is null, so Open gets no cursor. It must fail with a clear message and leave
  // the dataset inactive with no handle, ready for another attempt.
  TTableDataSet ds(nullptr);
  try {
    ds.Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Error creating table handle");
  }
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.Handle(), nullptr);
}

// ---- Edits seen by another session ----------------------------------------------------------

TEST_P(DataSetTest, EditsPostsInsertsDeletesAndCancelsAreSeenByAnotherSession) {
  for (TWYVRowLockProtocol protocol : {rpPessimistic, rpOptimistic}) {
    SCOPED_TRACE(int(protocol));
    TearDown();
    Start(csUnicode);
    MakeItems(3);
    // Works on the same data as Backend through a session of its own, so it can meet the first
    // one's locks. Both sessions get the same protocol, since the test compares how each protocol
    // treats two editors.
    Second = Backend->SecondSession();
    Backend->SetRowLockProtocol(protocol);
    Second->SetRowLockProtocol(protocol);
    TTableDataSet& a = NewDataSet(*Backend, u"Items");
    TTableDataSet& b = NewDataSet(*Second, u"Items");
    a.Open();
    b.Open();
    auto seenByB = [&] {
      // The other dataset keeps the rows it has read in its own buffers, so it must refresh before
      // it can show a change. Labels then leaves it at the end of its rows, and later steps call
      // First before editing.
      b.Refresh();
      return Labels(b);
    };
    // Edit and post.
    a.Next();
    a.Edit();
    a.FieldByName(u"Label").SetAsString(u"two");
    // Taken between the change and the post: the field already holds "two", the old value still
    // the stored "r2".
    EXPECT_EQ(a.FieldByName(u"Label").OldValue(), Variant(std::u16string(u"r2")));
    a.Post();
    EXPECT_EQ(seenByB(), (std::vector<std::u16string>{u"r1", u"two", u"r3"}));
    // Insert, and a whole record added.
    a.Insert();
    a.FieldByName(u"Id").SetAsInteger(4);
    a.FieldByName(u"Label").SetAsString(u"r4");
    a.Post();
    // Takes the values in field order, Id and then Label, and inserts and posts the record in one
    // call.
    a.AppendRecord({Variant(int32_t(5)), Variant(std::u16string(u"r5"))});
    EXPECT_EQ(seenByB(), (std::vector<std::u16string>{u"r1", u"two", u"r3", u"r4", u"r5"}));
    EXPECT_EQ(b.RecordCount(), 5);
    // Delete.
    a.First();
    a.Delete();
    // After a delete the row that followed becomes the current one, so the dataset is on "two"
    // without a move.
    EXPECT_EQ(a.FieldByName(u"Label").AsString(), u"two");
    EXPECT_EQ(seenByB(), (std::vector<std::u16string>{u"two", u"r3", u"r4", u"r5"}));
    // Cancel: nothing changes, and the row is free for the other session.
    a.First();
    a.Edit();
    a.FieldByName(u"Label").SetAsString(u"zzz");
    a.Cancel();
    EXPECT_EQ(a.FieldByName(u"Label").AsString(), u"two");
    EXPECT_EQ(seenByB(), (std::vector<std::u16string>{u"two", u"r3", u"r4", u"r5"}));
    b.First();
    // Under the pessimistic protocol this succeeds only if the cancel above released the row lock.
    b.Edit();
    b.FieldByName(u"Label").SetAsString(u"b");
    b.Post();
    a.Refresh();
    EXPECT_EQ(Labels(a), (std::vector<std::u16string>{u"b", u"r3", u"r4", u"r5"}));
    // Both edit the same row.
    a.First();
    b.First();
    // The first session starts its edit before the protocols part ways. What the second may do
    // while that edit is open is the whole difference between the two branches.
    a.Edit();
    if (protocol == rpPessimistic) {
      // The edit holds the row: the other session cannot take it.
      EXPECT_THROW(b.Edit(), EWYVError);
      a.FieldByName(u"Label").SetAsString(u"a");
      a.Post();
      EXPECT_EQ(seenByB().front(), u"a");
    } else {
      // Nothing is held: both edits go through, the later post last
      // (without the session's change detection it does not look).
      b.Edit();
      b.FieldByName(u"Label").SetAsString(u"bb");
      b.Post();
      a.FieldByName(u"Label").SetAsString(u"aa");
      // The earlier post of "bb" is overwritten without an error, and this is the expected outcome
      // here, not a conflict.
      a.Post();
      EXPECT_EQ(seenByB().front(), u"aa");
    }
  }
}

// ---- The failure table ---------------------------------------------------------------------------

// An indexed local cursor whose operation FailOp raises an engine abort
// (Abort) or a coded engine error 1234.
class TFaultyCursor : public TWYVIndexedLocalCursor {
 public:
  using TWYVIndexedLocalCursor::TWYVIndexedLocalCursor;
  // The name of the call that is to fail, compared by content. An empty name fails nothing, and a
  // set one goes on failing on each matching call until it is cleared.
  std::string FailOp;
  bool Abort = false;

  // Hit stands left of the comma, so it runs first and throws before the base class is reached. An
  // injected failure therefore never leaves the operation half done in the real cursor. The other
  // overrides work the same way.
  void First() override { Hit("First"), TWYVIndexedLocalCursor::First(); }
  void Last() override { Hit("Last"), TWYVIndexedLocalCursor::Last(); }
  void Next() override { Hit("Next"), TWYVIndexedLocalCursor::Next(); }
  bool Refresh() override { return Hit("Refresh"), TWYVIndexedLocalCursor::Refresh(); }
  void GetCurrentRow(TWYVCursorRow& Row, bool LockIt) override {
    // Reading a row and locking it come through the same method. Separate names let the edit case
    // fail on the lock alone while plain reads go on working.
    Hit(LockIt ? "Lock" : "GetCurrentRow"), TWYVIndexedLocalCursor::GetCurrentRow(Row, LockIt);
  }
  bool Insert(TWYVCursorRow& Row) override { return Hit("Insert"), TWYVIndexedLocalCursor::Insert(Row); }
  bool Update(TWYVCursorRow& Row) override { return Hit("Update"), TWYVIndexedLocalCursor::Update(Row); }
  bool Delete(TWYVCursorRow& Row) override { return Hit("Delete"), TWYVIndexedLocalCursor::Delete(Row); }
  void Cancel(TWYVCursorRow& Row) override { Hit("Cancel"), TWYVIndexedLocalCursor::Cancel(Row); }
  void Flush() override { Hit("Flush"), TWYVIndexedLocalCursor::Flush(); }
  bool SetToBookmark(TWYVKeyValues& Values) override {
    return Hit("SetToBookmark"), TWYVIndexedLocalCursor::SetToBookmark(Values);
  }
  void SetToSequenceNumber(int32_t Value) override {
    Hit("SetToSequenceNumber"), TWYVIndexedLocalCursor::SetToSequenceNumber(Value);
  }
  void InitializeRow(TWYVCursorRow& Row) override { Hit("InitializeRow"), TWYVIndexedLocalCursor::InitializeRow(Row); }
  void CloneCurrentRow(TWYVCursorRow& Row) override {
    Hit("CloneCurrentRow"), TWYVIndexedLocalCursor::CloneCurrentRow(Row);
  }
  int32_t CreateFilter(std::u16string_view Expression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override {
    return Hit("CreateFilter"),
           TWYVIndexedLocalCursor::CreateFilter(Expression, CaseInsensitiveMatch, NoPartialMatch, OptimizationCosts);
  }
  void CancelCachedUpdates() override { Hit("CancelCachedUpdates"), TWYVIndexedLocalCursor::CancelCachedUpdates(); }
  void ActivateFilter(int32_t FilterHandle) override {
    // Counted without a failure point, to show whether the dataset activated a filter at all after
    // CreateFilter had failed.
    ++FilterActivations;
    TWYVIndexedLocalCursor::ActivateFilter(FilterHandle);
  }
  int32_t FilterActivations = 0;

 private:
  int Hit(const char* Op) {
    if (FailOp != Op) return 0;
    if (Abort) RaiseAbort(u"stopped");
    throw EWYVException(1234, u"injected");
  }
};

// What an operation did when its cursor call failed.
enum class TOutcome { SilentAbort, Swallowed, Error, False, ReadEnds };

const char* OutcomeName(TOutcome Outcome) {
  switch (Outcome) {
    case TOutcome::SilentAbort: return "silent abort";
    case TOutcome::Swallowed: return "swallowed";
    case TOutcome::Error: return "error";
    case TOutcome::False: return "false";
    case TOutcome::ReadEnds: return "read ends";
  }
  return "?";
}

// Drives each operation twice, once with an engine abort and once with coded error 1234, and
// compares what the dataset made of it. Before prepares the dataset with the failure still off,
// Action then triggers it. A new dataset operation that calls the cursor belongs in this table as
// a row with both outcomes.
TEST(DataSetFailures, EachOperationAbortsSilentlySwallowsOrRaisesAsItsRowSays) {
  TLocalBackend backend(TBackendOptions{});
  backend.Execute(u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
  for (const char16_t* row : {u"(1, 'r1')", u"(2, 'r2')", u"(3, 'r3')"})
    backend.Execute(std::u16string(u"INSERT INTO Items (Id, Label) VALUES ") + row);
  // Points to the cursor inside the dataset under test. The opener sets it, so it is valid only
  // after an open and only as long as the dataset keeps that cursor.
  TFaultyCursor* faulty = nullptr;
  // Filled by a row's Before and used by its Action, which both capture it by reference. Taking
  // the bookmark before the failure is armed keeps the failure on the call that uses it.
  TBookmark bookmark;
  using TStep = std::function<bool(TTableDataSet&)>;
  const TStep none = [](TTableDataSet&) { return true; };
  // OpenFirst tells when the failure is armed: false puts it on the cursor before the dataset gets
  // it, which only the open case needs. Action returns true when the operation ran through, and
  // false when it reported its failure by its result.
  const struct {
    const char* Name;
    const char* Op;
    bool OpenFirst;
    TStep Before, Action;
    TOutcome OnAbort, OnError;
  } cases[] = {
      {"open", "First", false, none, [](TTableDataSet& ds) { return ds.Open(), true; }, TOutcome::SilentAbort,
       TOutcome::Error},
      {"first", "First", true, none, [](TTableDataSet& ds) { return ds.First(), true; }, TOutcome::Swallowed,
       TOutcome::Error},
      {"last", "Last", true, none, [](TTableDataSet& ds) { return ds.Last(), true; }, TOutcome::Swallowed,
       TOutcome::Error},
      {"refresh", "Refresh", true, none, [](TTableDataSet& ds) { return ds.Refresh(), true; }, TOutcome::Swallowed,
       TOutcome::Error},
      {"edit", "Lock", true, none, [](TTableDataSet& ds) { return ds.Edit(), true; }, TOutcome::SilentAbort,
       TOutcome::Error},
      {"post an edit", "Update", true,
       [](TTableDataSet& ds) { return ds.Edit(), ds.FieldByName(u"Label").SetAsString(u"x"), true; },
       [](TTableDataSet& ds) { return ds.Post(), true; }, TOutcome::SilentAbort, TOutcome::Error},
      {"post an insert", "Insert", true,
       [](TTableDataSet& ds) { return ds.Insert(), ds.FieldByName(u"Id").SetAsInteger(9), true; },
       [](TTableDataSet& ds) { return ds.Post(), true; }, TOutcome::SilentAbort, TOutcome::Error},
      {"add", "Insert", true, none,
       [](TTableDataSet& ds) { return ds.AppendRecord({Variant(int32_t(9)), Variant(std::u16string(u"x"))}), true; },
       TOutcome::SilentAbort, TOutcome::Error},
      {"delete", "Delete", true, none, [](TTableDataSet& ds) { return ds.Delete(), true; }, TOutcome::SilentAbort,
       TOutcome::Error},
      {"cancel", "Cancel", true, [](TTableDataSet& ds) { return ds.Edit(), true; },
       [](TTableDataSet& ds) { return ds.Cancel(), true; }, TOutcome::Swallowed, TOutcome::Error},
      {"go to bookmark", "SetToBookmark", true, [&](TTableDataSet& ds) { return bookmark = ds.GetBookmark(), true; },
       [&](TTableDataSet& ds) { return ds.GotoBookmark(bookmark), true; }, TOutcome::Swallowed, TOutcome::Error},
      {"set record number", "SetToSequenceNumber", true, none,
       [](TTableDataSet& ds) { return ds.SetRecNo(2), true; }, TOutcome::Swallowed, TOutcome::Error},
      {"flush", "Flush", true, none, [](TTableDataSet& ds) { return ds.FlushBuffers(), true; }, TOutcome::Swallowed,
       TOutcome::Error},
      {"initialise record", "InitializeRow", true, none, [](TTableDataSet& ds) { return ds.Insert(), true; },
       TOutcome::SilentAbort, TOutcome::Error},
      {"copy on append", "CloneCurrentRow", true, [](TTableDataSet& ds) { return ds.SetCopyOnAppend(true), true; },
       [](TTableDataSet& ds) { return ds.Insert(), true; }, TOutcome::SilentAbort, TOutcome::Error},
      {"record read", "Next", true, none, [](TTableDataSet& ds) { return ds.Next(), !ds.Eof(); },
       TOutcome::ReadEnds, TOutcome::ReadEnds},
      {"current record", "GetCurrentRow", true, none,
       [](TTableDataSet& ds) {
         TRecordBuffer buffer = ds.AllocRecordBuffer();
         // The result is kept so that the buffer can be freed before returning. This call reports
         // a failure as false for the abort as well as for the error, so neither skips the
         // release.
         const bool got = ds.GetCurrentRecord(buffer);
         ds.FreeRecordBuffer(buffer);
         return got;
       },
       TOutcome::False, TOutcome::False},
      {"bookmark valid", "SetToBookmark", true, [&](TTableDataSet& ds) { return bookmark = ds.GetBookmark(), true; },
       [&](TTableDataSet& ds) { return ds.BookmarkValid(bookmark); }, TOutcome::False, TOutcome::Error},
      // An abort while the expression filter is made leaves handle 0: no
      // filter activated, every row visible, and the next activation makes
      // its filter without meeting a stale handle.
      {"make the filter", "CreateFilter", true, none,
       [&](TTableDataSet& ds) {
         ds.SetFilterText(u"Id > 1");
         ds.SetFiltered(true);
         // RecordCount must still be 3 here, since a filter that was never made must hide nothing.
         // For the coded error SetFiltered throws, and the steps from here on do not run.
         const bool nothingLeft = faulty->FilterActivations == 0 && !ds.Handle()->FiltersInEffect() &&
                                  ds.RecordCount() == 3;
         faulty->FailOp.clear();
         // Filtering is switched off and on again with the failure cleared, which makes the filter
         // afresh. Id > 1 leaves rows 2 and 3, so the count is 2, and exactly one activation has
         // taken place.
         ds.SetFiltered(false);
         ds.SetFiltered(true);
         return nothingLeft && faulty->FilterActivations == 1 && ds.RecordCount() == 2;
       },
       TOutcome::Swallowed, TOutcome::Error},
  };
  for (const auto& c : cases) {
    for (bool abort : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (abort ? " / abort" : " / error"));
      TTableDataSet ds([&] {
        auto* manager = dynamic_cast<TWYVTableManager*>(backend.Manager().OpenTableManager(u"", u"Items", false));
        // The faulty cursor has to be built directly on the table manager, since the backend's own
        // opener would return an ordinary one. The primary key is made active, so rows come as r1,
        // r2, r3 and bookmarks are keyed by Id.
        auto cursor = std::make_unique<TFaultyCursor>(*manager, u"Items", /*OpenReadOnly=*/false,
                                                      /*OpenExclusive=*/false, &TWYVLocalFilterMaker::Shared());
        cursor->SetActiveIndex(manager->BaseTable().Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY));
        cursor->MapDefaultTableColumns();
        // An open that fails fails on the cursor it just made.
        if (!c.OpenFirst) {
          cursor->FailOp = c.Op;
          cursor->Abort = abort;
        }
        // Moving the unique_ptr hands over ownership but leaves the cursor where it is, so this
        // address stays good after the return.
        faulty = cursor.get();
        return std::unique_ptr<TWYVCursor>(std::move(cursor));
      });
      if (c.OpenFirst) ds.Open();
      c.Before(ds);
      if (c.OpenFirst) {
        // Armed only after Open and Before. Opening calls First itself, as the first row of the
        // table shows, so an earlier setting would make the "first" case fail while still being
        // set up.
        faulty->FailOp = c.Op;
        faulty->Abort = abort;
      }
      // Stays as it is when Action returns true and nothing is thrown: the failure was swallowed.
      // A false result is split by position: at Eof the reading ended, elsewhere the call itself
      // said no.
      TOutcome outcome = TOutcome::Swallowed;
      try {
        if (!c.Action(ds)) outcome = ds.Active() && ds.Eof() ? TOutcome::ReadEnds : TOutcome::False;
      } catch (const EAbort&) {
        outcome = TOutcome::SilentAbort;
      } catch (const EWYVError& e) {
        outcome = TOutcome::Error;
        EXPECT_EQ(e.ErrorCode(), 1234);
        EXPECT_EQ(e.ErrorMsg(), u"injected");
      }
      // A failed open has freed its cursor.
      if (ds.Handle() != nullptr) faulty->FailOp.clear();
      const TOutcome want = abort ? c.OnAbort : c.OnError;
      EXPECT_EQ(outcome, want) << OutcomeName(outcome) << " instead of " << OutcomeName(want);
      ds.Close();
      faulty = nullptr;
    }
  }
}

// Cancelling cached updates ends the caching even when the source cursor's
// cancel fails: the error comes out unchanged, and the dataset is back on
// its source cursor with the table's rows.
TEST(DataSetFailures, CancellingCachedUpdatesEndsTheCachingEvenWhenItFails) {
  TLocalBackend backend(TBackendOptions{});
  backend.Execute(u"CREATE TABLE Items (Id INTEGER, Label VARCHAR(10), PRIMARY KEY (Id))");
  for (const char16_t* row : {u"(1, 'r1')", u"(2, 'r2')"})
    backend.Execute(std::u16string(u"INSERT INTO Items (Id, Label) VALUES ") + row);
  for (bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "abort" : "error");
    TFaultyCursor* faulty = nullptr;
    TTableDataSet ds([&] {
      auto* manager = dynamic_cast<TWYVTableManager*>(backend.Manager().OpenTableManager(u"", u"Items", false));
      auto cursor = std::make_unique<TFaultyCursor>(*manager, u"Items", /*OpenReadOnly=*/false,
                                                    /*OpenExclusive=*/false, &TWYVLocalFilterMaker::Shared());
      cursor->SetActiveIndex(manager->BaseTable().Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY));
      cursor->MapDefaultTableColumns();
      faulty = cursor.get();
      return std::unique_ptr<TWYVCursor>(std::move(cursor));
    });
    ds.Open();
    ds.BeginCachedUpdates();
    // Caching puts another cursor in front of the source, so the handle is no longer the faulty
    // one. The edit that follows goes to that cursor and gives the cancel something to discard.
    EXPECT_NE(ds.Handle(), faulty);
    ds.Edit();
    ds.FieldByName(u"Label").SetAsString(u"x");
    ds.Post();
    faulty->FailOp = "CancelCachedUpdates";
    faulty->Abort = abort;
    // 0 means nothing was thrown, -1 an abort, and other values are the engine's own code. The
    // handlers name engine exception types because this call does not turn its errors into
    // component errors.
    int32_t code = 0;
    try {
      ds.CancelCachedUpdates();
    } catch (const EWYVAbortException&) {
      code = -1;
    } catch (const EWYVException& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, abort ? -1 : 1234);
    EXPECT_FALSE(ds.CachingUpdates());
    EXPECT_EQ(ds.Handle(), faulty);
    faulty->FailOp.clear();
    ds.First();
    // The posted "x" existed only in the cache. Reading r1 through the source cursor shows that it
    // was dropped and that the dataset can still be used after the error.
    EXPECT_EQ(ds.FieldByName(u"Label").AsString(), u"r1");
    ds.Close();
  }
}

}  // namespace

// CursorKindName supplies the test name suffix, so a failure report tells which cursor kind it
// came from.
INSTANTIATE_TEST_SUITE_P(Cursors, DataSetTest, kCursorKinds, CursorKindName);

}  // namespace wyv::dstest
