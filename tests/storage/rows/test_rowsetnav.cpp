// The rowset navigator: moves over live and deleted rows as one table of
// cases, searches, FoundChanges leaving the position, and inserting into a
// deleted slot that takes over its BLOB chain.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "storage/rowsfiletestsupport.h"
#include "tests/support/errors.h"

namespace wyv::teststorage {
namespace {

// Runs a navigator against a rows manager and a BLOB manager that share one owner and its file
// store. FValues is a view over the FScratch row and carries column values into Insert, Update and
// Delete, while FNav keeps the position and a row copy of its own, read back through RowValues().
// Insert and Delete write the header after the change, so the stored counts and free list are
// current for the next step. Columns, manager list and values owner must be in place before the
// first row goes in, which the constructor's order gives.
class RowsetNavigatorTest : public ::testing::Test {
 protected:
  RowsetNavigatorTest() {
    FOwner.FColumnsTable.Build(1, true);
    FOwner.FColumnsTable.FBlobBlock = 512;
    FRows = std::make_unique<TWYVRowsetManager>(&FOwner);
    FBlobs = std::make_unique<TWYVBlobManager>(&FOwner);
    FOwner.FManagers.push_back(FRows.get());
    FOwner.FManagers.push_back(FBlobs.get());
    FRows->CreateAndOpen();
    FBlobs->CreateAndOpen();
    FBlobOwner.FBlobs = FBlobs.get();
    FRows->SetValuesOwner(&FBlobOwner);
    FNav = std::make_unique<TWYVRowsetNavigator>(*FRows);
    FScratch = FRows->CreateNewRow();
    FValues = std::make_unique<TWYVRowsetRowValues>(*FRows, *FOwner.FColumnsTable.FColumns);
    FValues->SetRow(FScratch.get());
  }
  // The owner's list holds raw pointers to managers that FRows and FBlobs own. Those members are
  // destroyed before FOwner, so the list is emptied first and never points at a destroyed manager.
  ~RowsetNavigatorTest() override { FOwner.FManagers.clear(); }

  // Column 0 takes its ID from the rows header and column 1 takes Value. An empty Text leaves
  // column 2 as Clear left it, NULL, so no BLOB is written for it. The answer is the slot the
  // navigator chose, which is a freed slot when there is one and not always the last number plus
  // one.
  int32_t Insert(int32_t Value, const std::u16string& Text = u"") {
    FValues->Clear();
    FValues->Items(0)->AsInteger(FRows->GetLastRowID());
    FValues->Items(1)->AsInteger(Value);
    if (!Text.empty()) FValues->Items(2)->AsString(Text);
    int32_t number = 0;
    int32_t counter = 0;
    FNav->Insert(FRows->GetLastVersion(), *FValues, number, counter);
    FRows->WriteHeader(false);
    FBlobs->WriteHeader(false);
    return number;
  }
  void Delete(int32_t Number) {
    int32_t counter = 0;
    FNav->Delete(*FValues, Number, counter);
    FRows->WriteHeader(false);
  }
  // A count above zero would mean that some call took a buffer from the cache and did not put it
  // back.
  void ExpectNothingInUse() {
    FRows->EachCachedBuffer([](const TWYVTableFileBuffer* b) { EXPECT_EQ(b->UseCount(), 0); });
  }

  // FOwner keeps a reference to FFiles, and the managers, navigator and rows further down build on
  // the members above them. Members are destroyed in reverse order, so keep this sequence when
  // adding one.
  LimitedMemoryFiles FFiles;
  ColumnsOwner FOwner{FFiles};
  BlobValuesOwner FBlobOwner;
  std::unique_ptr<TWYVRowsetManager> FRows;
  std::unique_ptr<TWYVBlobManager> FBlobs;
  std::unique_ptr<TWYVRowsetNavigator> FNav;
  std::unique_ptr<TWYVRowsetRow> FScratch;
  std::unique_ptr<TWYVRowsetRowValues> FValues;
};

struct MoveCase {
  const char* Name;
  int32_t Rows;                  // rows inserted with A = 10 x number
  std::vector<int32_t> Deleted;  // then deleted
  // Makes the move under test and passes on its result; the second argument is the navigator's
  // changes flag.
  std::function<bool(TWYVRowsetNavigator&, bool&)> Move;
  bool Result;
  int32_t Number;  // current row afterwards (0 none)
  bool BOF;
  bool EOF_;
};

TEST_F(RowsetNavigatorTest, MovesAsATableOfCases) {
  using N = TWYVRowsetNavigator;
  auto first = [](N& n, bool& c) { return n.First(c); };
  auto last = [](N& n, bool& c) { return n.Last(c); };
  // The inner lambda captures k by value because it is stored in the table and called long after
  // gotoN has returned.
  auto gotoN = [](int32_t k) { return [k](N& n, bool& c) { return n.GotoNumber(k, ndForward, c); }; };
  // Runs two moves in a row and answers only the second one's result; the first just sets the
  // starting position. Both are captured by copy, as the pair outlives this call.
  auto then = [](auto a, auto b) {
    return [a, b](N& n, bool& c) {
      a(n, c);
      return b(n, c);
    };
  };
  auto next = [](N& n, bool& c) { return n.Next(c); };
  auto prior = [](N& n, bool& c) { return n.Prior(c); };
  // Two cases traced: with rows 1 to 4 and row 2 deleted, First lands on 1 and Next on 3, which is
  // neither end, so both flags are false. With rows 1 and 2 deleted, First lands on 3 and BOF is
  // true, since BOF is about the first live row and not about number 1. GotoNumber differs from
  // the other moves: it stops on a deleted row and clamps a number outside the range to the
  // nearest end, still answering true.
  const std::vector<MoveCase> cases = {
      {"empty: First", 0, {}, first, false, 0, true, true},
      {"empty: Last", 0, {}, last, false, 0, true, true},
      {"empty: Next", 0, {}, next, false, 0, true, true},
      {"empty: Prior", 0, {}, prior, false, 0, true, true},
      {"empty: GotoNumber", 0, {}, gotoN(1), false, 0, true, true},
      {"all deleted: First", 3, {1, 2, 3}, first, false, 0, true, true},
      {"all deleted: Last", 3, {1, 2, 3}, last, false, 0, true, true},
      {"First skips deleted rows", 4, {1, 2}, first, true, 3, true, false},
      {"Last skips deleted rows", 4, {4}, last, true, 3, false, true},
      {"Next skips a deleted row", 4, {2}, then(first, next), true, 3, false, false},
      {"Prior skips a deleted row", 4, {3}, then(last, prior), true, 2, false, false},
      {"Next on the last row keeps it", 3, {}, then(last, next), false, 3, false, true},
      {"Prior on the first row keeps it", 3, {}, then(first, prior), false, 1, true, false},
      {"GotoNumber 0 is row 1 with BOF", 3, {}, gotoN(0), true, 1, true, false},
      {"GotoNumber beyond is the last row with EOF", 3, {}, gotoN(8), true, 3, false, true},
      {"GotoNumber reaches a deleted row", 3, {2}, gotoN(2), true, 2, false, false},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one table. Emptying it makes numbering start at 1 again, and ResetPosition
    // drops the position the previous case left behind.
    FRows->Empty();
    FRows->WriteHeader(false);
    FNav->ResetPosition();
    // All inserts come before the deletes, so no freed slot is reused and row i surely holds 10 x
    // i, which the value check below relies on.
    for (int32_t i = 1; i <= c.Rows; ++i) Insert(10 * i);
    for (int32_t d : c.Deleted) Delete(d);
    // Starts as true so that the check after the move proves the navigator cleared the flag
    // itself.
    bool changes = true;
    EXPECT_EQ(c.Move(*FNav, changes), c.Result);
    EXPECT_FALSE(changes);
    EXPECT_EQ(FNav->RowNumber(), c.Number);
    EXPECT_EQ(FNav->BoF(), c.BOF);
    EXPECT_EQ(FNav->EoF(), c.EOF_);
    // With no current row there is no value to compare. For the deleted row 2 the expected 20
    // shows that its column data can still be read after the delete.
    if (c.Number > 0) {
      EXPECT_EQ(FNav->RowValues().Items(1)->AsInteger(), 10 * c.Number);
    }
    ExpectNothingInUse();
  }
}

// A row copied from a run's stored bytes (a walk's copy of each row it
// shows) reads its header fields at their offsets: the same fields, flags,
// image and stream position as the stream's Load of the same bytes, for a
// whole image and for bytes shorter than the header (the rest of the
// image kept).
TEST_F(RowsetNavigatorTest, ARowCopiedFromStoredBytesHasTheFieldsTheStreamLoadGives) {
  const int32_t size = FRows->BufferSize();
  // The writes below go up to the end of the internal counter, so a shorter buffer would be
  // overrun.
  ASSERT_GE(size, RowInternalCounterOffset + 4);
  std::vector<uint8_t> stored(static_cast<size_t>(size));
  // Neighbouring bytes differ, so a field read from a wrong offset gives a different number
  // instead of matching by luck.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(0x30 + i);
  const int32_t next = 0x01020304, version = 77, counter = -5, internal = 1 << 20;
  std::memcpy(stored.data(), &next, 4);
  stored[RowStatusOffset] = rsDeleted;
  std::memcpy(stored.data() + RowVersionOffset, &version, 4);
  std::memcpy(stored.data() + RowUpdateCounterOffset, &counter, 4);
  std::memcpy(stored.data() + RowInternalCounterOffset, &internal, 4);
  // Ten bytes end inside the update counter, which starts at byte 9: only its low byte 0xFB (of
  // -5) arrives and the other three stay 0x5A, giving 0x5A5A5AFB. Zero bytes leave the whole
  // earlier image, and the fields have to come from that.
  for (const int32_t bytes : {size, 10, 0}) {
    SCOPED_TRACE(bytes);
    std::unique_ptr<TWYVRowsetRow> copied = FRows->CreateNewRow();
    std::unique_ptr<TWYVRowsetRow> loaded = FRows->CreateNewRow();
    // Both start from the same earlier image, which short bytes leave.
    for (TWYVRowsetRow* row : {copied.get(), loaded.get()})
      std::memset(row->BufferStream().Memory(), 0x5A, size_t(row->BufferStream().Size()));
    copied->AssignStoredRow(12, stored.data(), bytes);
    loaded->SetNumber(12);
    std::memcpy(loaded->BufferStream().Memory(), stored.data(), size_t(bytes));
    // The row loads from its own buffer stream, so the stream is rewound to have Load begin at the
    // header's first byte.
    loaded->BufferStream().Position(0);
    loaded->Load(loaded->BufferStream());
    EXPECT_EQ(copied->Number(), 12);
    EXPECT_EQ(copied->NextNumber(), loaded->NextNumber());
    EXPECT_EQ(copied->Status(), loaded->Status());
    EXPECT_EQ(copied->Version(), loaded->Version());
    EXPECT_EQ(copied->UpdateCounter(), loaded->UpdateCounter());
    EXPECT_EQ(copied->InternalCounter(), loaded->InternalCounter());
    EXPECT_FALSE(copied->Modified());
    EXPECT_TRUE(copied->LoadFlag());
    EXPECT_EQ(copied->BufferStream().Position(), loaded->BufferStream().Position());
    EXPECT_EQ(std::memcmp(copied->BufferStream().Memory(), loaded->BufferStream().Memory(),
                          size_t(copied->BufferStream().Size())),
              0);
    // Agreement between the two rows would not show an error common to both. Only a whole image
    // holds all the fields written above, so only then are they checked against the constants.
    if (bytes == size) {
      EXPECT_EQ(copied->NextNumber(), next);
      EXPECT_EQ(copied->Status(), rsDeleted);
      EXPECT_EQ(copied->Version(), version);
      EXPECT_EQ(copied->UpdateCounter(), counter);
      EXPECT_EQ(copied->InternalCounter(), internal);
    }
  }
}

TEST_F(RowsetNavigatorTest, SearchFindsLiveRowsOnly) {
  // The search values sit on a scratch row of their own, because Insert clears and refills FValues
  // between the searches.
  TWYVRowsetRowValues search(*FRows, *FOwner.FColumnsTable.FColumns);
  auto scratch = FRows->CreateNewRow();
  search.SetRow(scratch.get());
  bool changes = false;
  search.Items(1)->AsInteger(20);
  EXPECT_EQ(FNav->Search(search, 0, false, changes), 1);  // empty
  EXPECT_TRUE(FNav->BoF() && FNav->EoF());
  for (int32_t i = 1; i <= 4; ++i) Insert(10 * i);
  // Search answers 0 for a match and 1 for none. Here 20 is in row 2, and the navigator is left
  // standing on it.
  EXPECT_EQ(FNav->Search(search, 0, false, changes), 0);
  EXPECT_EQ(FNav->RowNumber(), 2);
  Delete(2);
  // The only row with 20 is now deleted, so nothing matches and the navigator ends on the last
  // live row, 4, with EOF set. A failed search therefore does move the position.
  EXPECT_EQ(FNav->Search(search, 0, false, changes), 1);
  EXPECT_EQ(FNav->RowNumber(), 4);
  EXPECT_TRUE(FNav->EoF());
  ExpectNothingInUse();
}

TEST_F(RowsetNavigatorTest, InsertAfterDeleteReusesTheSlotAndItsBlobChain) {
  const std::u16string big(700, u'x');  // 1,400 bytes: three blocks
  EXPECT_EQ(Insert(1, big), 1);
  EXPECT_EQ(Insert(2, u"second"), 2);
  // Taken after both inserts, so that any block added by the later insert would show as a higher
  // number.
  const int32_t blocks = FBlobs->LastNumber();
  bool changes = false;
  ASSERT_TRUE(FNav->GotoNumber(1, ndForward, changes));
  const int32_t oldVersion = FNav->Row().Version();
  EXPECT_EQ(FNav->RowValues().Items(2)->AsString(), big);
  Delete(1);
  // The new text is 12 characters or 24 bytes and fits in one 512-byte block, while the slot's old
  // chain had three. The row goes into slot 1 instead of becoming row 3.
  EXPECT_EQ(Insert(3, u"reused value"), 1);
  EXPECT_EQ(FBlobs->LastNumber(), blocks);  // nothing appended
  ASSERT_TRUE(FNav->GotoNumber(1, ndForward, changes));
  EXPECT_EQ(FNav->Row().Status(), rsLive);
  // The slot number is the same as before, so only the version tells the new row from the deleted
  // one. The BLOB read at the end of this test depends on that difference.
  EXPECT_GT(FNav->Row().Version(), oldVersion);
  EXPECT_EQ(FNav->RowValues().Items(2)->AsString(), u"reused value");
  // Reads the file's own bytes, so the check covers what was written and not just what the BLOB
  // manager holds in its buffers.
  const std::vector<uint8_t> disk = FileBytes(FFiles, FBlobs->FullFileName());
  EXPECT_EQ(Int32At(disk, 4096 + 5), FNav->Row().Version());  // first block, new version
  // The old row version's chain is gone: reading it is a row-deleted error.
  TWYVMemoryStream s(csUnicode);
  EXPECT_EQ(ErrorOf([&] { FBlobs->ReadStream(oldVersion, 1, s); }).first, 1007);
}

TEST_F(RowsetNavigatorTest, TheRowSetterKeepsAnUnchangedSnapshot) {
  Insert(5);
  bool changes = false;
  ASSERT_TRUE(FNav->First(changes));
  FNav->RowValues().Items(1)->AsInteger(99);  // a local change to the copy
  ASSERT_TRUE(FNav->GotoNumber(1, ndForward, changes));
  // Going to the row it already stands on did not reload the copy, because the stored row had not
  // changed. Code that edits RowValues() can therefore find its edits still there after such a
  // move.
  EXPECT_EQ(FNav->RowValues().Items(1)->AsInteger(), 99);
  int32_t counter = 0;
  FValues->Items(0)->AsInteger(1);
  FValues->Items(1)->AsInteger(6);
  // Raises the stored row's update counter from 1 to 2. After that the same move gives the stored
  // 6 and the local 99 is gone.
  FNav->Update(*FValues, 1, counter);
  ASSERT_TRUE(FNav->GotoNumber(1, ndForward, changes));
  EXPECT_EQ(FNav->RowValues().Items(1)->AsInteger(), 6);
  EXPECT_EQ(FNav->Row().UpdateCounter(), 2);
}

// A row written through one navigator, taken by another from the cache's
// object: the fields and values a read by number gives; out of range, or
// while a change image is recorded, nothing moves.
TEST_F(RowsetNavigatorTest, ACachedRowIsTakenAsAReadByNumberGivesIt) {
  for (int32_t i = 1; i <= 3; ++i) Insert(10 * i);
  // Each navigator has its own position and row copy. The reader takes the cached object, while
  // check reads by number and serves as the reference.
  TWYVRowsetNavigator reader(*FRows);
  TWYVRowsetNavigator check(*FRows);
  bool changes = false;
  // The reader first holds row 2 with the old value 20, so GotoCachedNumber has to replace a copy
  // that is already there and out of date.
  ASSERT_TRUE(reader.GotoNumber(2, ndForward, changes));
  EXPECT_EQ(reader.RowValues().Items(1)->AsInteger(), 20);
  int32_t counter = 0;
  FValues->Items(0)->AsInteger(2);
  FValues->Items(1)->AsInteger(21);
  FNav->Update(*FValues, 2, counter);
  EXPECT_EQ(counter, 2);
  ASSERT_TRUE(reader.GotoCachedNumber(2));
  ASSERT_TRUE(check.GotoNumber(2, 0, changes));
  EXPECT_EQ(reader.RowNumber(), 2);
  EXPECT_FALSE(reader.BoF());
  EXPECT_FALSE(reader.EoF());
  EXPECT_EQ(reader.RowValues().Items(1)->AsInteger(), 21);
  EXPECT_EQ(reader.Row().UpdateCounter(), 2);
  EXPECT_EQ(reader.Row().Status(), check.Row().Status());
  EXPECT_EQ(reader.Row().Version(), check.Row().Version());
  EXPECT_EQ(reader.Row().InternalCounter(), check.Row().InternalCounter());
  EXPECT_EQ(std::memcmp(reader.Row().BufferStream().Memory(), check.Row().BufferStream().Memory(),
                        size_t(check.Row().BufferStream().Size())),
            0);
  ExpectNothingInUse();
  ASSERT_TRUE(reader.GotoNumber(1, ndForward, changes));
  // Rows 1 to 3 exist, so 4 and 0 lie just outside the range at either end. The reader was put on
  // row 1 beforehand so that an unwanted move could be noticed.
  EXPECT_FALSE(reader.GotoCachedNumber(4));
  EXPECT_FALSE(reader.GotoCachedNumber(0));
  FRows->BeginChangeImage();
  // Row 3 exists and is refused only because of the active image; the same call succeeds once the
  // image has ended.
  EXPECT_FALSE(reader.GotoCachedNumber(3));
  FRows->EndChangeImage();
  EXPECT_EQ(reader.RowNumber(), 1);
  EXPECT_EQ(reader.RowValues().Items(1)->AsInteger(), 10);
  ASSERT_TRUE(reader.GotoCachedNumber(3));
  EXPECT_EQ(reader.RowValues().Items(1)->AsInteger(), 30);
  ExpectNothingInUse();
}

// While a change image is active but its recording deferred (between the
// rows of an UPDATE's group), a fetch records nothing: the cached object
// is taken as a read by number gives it, and no before-image is kept.
TEST_F(RowsetNavigatorTest, ACachedRowIsTakenWhileTheImageRecordingIsDeferred) {
  for (int32_t i = 1; i <= 3; ++i) Insert(10 * i);
  TWYVRowsetNavigator reader(*FRows);
  int32_t counter = 0;
  FValues->Items(0)->AsInteger(3);
  FValues->Items(1)->AsInteger(31);
  FNav->Update(*FValues, 3, counter);
  FRows->BeginChangeImage();
  FRows->DeferChangeImages();
  // A before-image recorded by the fetch would move this mark, so the equal mark after the fetch
  // shows that none was kept.
  const size_t mark = FRows->ChangeImageMark();
  ASSERT_TRUE(reader.GotoCachedNumber(3));
  EXPECT_EQ(reader.RowNumber(), 3);
  EXPECT_EQ(reader.RowValues().Items(1)->AsInteger(), 31);
  EXPECT_EQ(reader.Row().UpdateCounter(), counter);
  EXPECT_EQ(FRows->ChangeImageMark(), mark);
  // Recording again: declined, nothing moves.
  FRows->ResumeChangeImages();
  bool changes = false;
  // Moves off row 3 first; otherwise a refused fetch and a successful one would both leave the
  // reader on row 3.
  ASSERT_TRUE(reader.GotoNumber(1, ndForward, changes));
  EXPECT_FALSE(reader.GotoCachedNumber(3));
  EXPECT_EQ(reader.RowNumber(), 1);
  FRows->EndChangeImage();
  ExpectNothingInUse();
}

}  // namespace
}  // namespace wyv::teststorage
