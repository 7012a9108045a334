// Cursor rows and the cursor base: the stream form byte for byte, the BLOB
// section checked before anything is allocated, key and bookmark values,
// KeyValuesToText, the active index, row locks and the row filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "tests/support/rows.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using rowtest::BytesOf;
using rowtest::FakeCursor;

// __RowID, A SmallInt, B1 BLOB, B2 BLOB in a Unicode cursor.
struct TwoBlobs {
  TwoBlobs() {
    // The order of these calls sets the positions used throughout: 0 is __RowID, 1 is A, 2 is B1
    // and 3 is B2. The BLOB section of the stream names its columns by the same positions.
    cursor.AddRowID();
    cursor.AddColumn(u"A", tcSmallInt);
    cursor.AddColumn(u"B1", tcLob);
    cursor.AddColumn(u"B2", tcLob);
    cursor.Layout();
  }
  FakeCursor cursor;
};

// Written by hand from the stream form: header, values, one modified flag per
// value, then the BLOB section of the two modified BLOBs.
// A one-value list that does not own its value.
class TWYVKeyValuesStandIn : public TWYVValues {
 public:
  // The list is handed a pointer, so the value has to outlive it. Declare the value first and the
  // list after it.
  explicit TWYVKeyValuesStandIn(TWYVValue& Value) : TWYVValues(1, false) { Add(&Value); }
};

// Other tests patch and cut this by offset: header 0 to 16, row ID 17 to 21, A 22 to 24, B1 25 to
// 33, B2 34 to 42, flags 43 to 46, BLOB count 47 to 50, BLOB entries from 51 and from 61, 70 bytes
// in all. Integers are stored low byte first. A change in any field's width moves all the offsets
// after it.
const TBytes Golden = {
    0x03, 0x00, 0x00, 0x00,                          // Number 3
    0x01,                                            // Status 1
    0x02, 0x00, 0x00, 0x00,                          // Version 2
    0x04, 0x00, 0x00, 0x00,                          // UpdateCounter 4
    0x05, 0x00, 0x00, 0x00,                          // InternalCounter 5
    0x01, 0x03, 0x00, 0x00, 0x00,                    // __RowID 3
    0x01, 0x07, 0x00,                                // A 7
    0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // B1: no chain, 2 bytes
    0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // B2: no chain, 1 byte
    0x00, 0x01, 0x01, 0x01,                          // modified flags
    0x02, 0x00, 0x00, 0x00,                          // two BLOBs
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB,  // position 2, 2 bytes
    0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xCC,        // position 3, 1 byte
};

TEST(CursorRowStreamTest, SavedWithFlagsAndTwoModifiedBlobsGivesTheKnownBytes) {
  TwoBlobs t;
  auto row = t.cursor.CreateRow(true);
  // Each header field gets a different number, so two fields written in the wrong order would
  // change the bytes.
  row->SetNumber(3);
  row->SetStatus(1);
  row->SetVersion(2);
  row->SetUpdateCounter(4);
  row->SetInternalCounter(5);
  TWYVCursorRowValues& v = row->Values();
  v.Items(0)->AsInteger(3);
  // Clears the flag that setting the row ID left behind. The three values set after this stay
  // marked, which gives the flags 0, 1, 1, 1 and puts both BLOBs into the BLOB section.
  v.SetModified(false);
  v.Items(1)->AsSmallInt(7);
  const uint8_t b1[] = {0xAA, 0xBB}, b2[] = {0xCC};
  v.Items(2)->AsBytes(b1);
  v.Items(3)->AsBytes(b2);
  TWYVMemoryStream stream(1);
  // With both arguments true the stream carries the modified flags and the BLOB section after the
  // values.
  row->Save(stream, true, true);
  EXPECT_EQ(BytesOf(stream), Golden);
}

TEST(CursorRowStreamTest, LoadFillsTheStreamsWithoutMarkingThem) {
  TwoBlobs t;
  TBytes unflagged = Golden;
  // Clears the four modified flags, bytes 43 to 46, and leaves the BLOB section as it is. The BLOB
  // contents must then arrive although nothing says they were modified.
  for (size_t i = 43; i < 47; ++i) unflagged[i] = 0;
  auto row = t.cursor.CreateRow(true);
  TWYVMemoryStream stream(1);
  stream.Write(unflagged.data(), int32_t(unflagged.size()));
  // Load reads from the current position, which the write left at the end.
  stream.Position(0);
  row->Load(stream, true, true);
  // All 70 bytes are used up, so the BLOB section was read to its end and not just the values.
  EXPECT_EQ(stream.Available(), 0);
  EXPECT_EQ(row->Number(), 3);
  EXPECT_EQ(row->Status(), 1);
  EXPECT_EQ(row->Version(), 2);
  EXPECT_EQ(row->UpdateCounter(), 4);
  EXPECT_EQ(row->InternalCounter(), 5);
  TWYVCursorRowValues& v = row->Values();
  EXPECT_EQ(v.Items(1)->AsSmallInt(), 7);
  for (int32_t pos : {2, 3}) {
    auto* blob = static_cast<TWYVStaticRowValue*>(v.RowValue(pos));
    EXPECT_TRUE(blob->BlobStreamLoaded());
    EXPECT_FALSE(blob->Modified());
    // A loaded BLOB stream is rewound, so a reader starts at its first byte and not behind the
    // bytes just written.
    EXPECT_EQ(blob->GetBlobStream()->Position(), 0);
  }
  EXPECT_EQ(v.Items(2)->AsBytes(), (TWYVBytes{0xAA, 0xBB}));
  EXPECT_EQ(v.Items(3)->AsBytes(), (TWYVBytes{0xCC}));
  // The contents came out of the row stream; the cursor was not asked to read a BLOB.
  EXPECT_EQ(t.cursor.BlobReads, 0);
  EXPECT_FALSE(v.Modified());

  // With the flags as saved, the values come back modified.
  auto flagged = t.cursor.CreateRow(true);
  TWYVMemoryStream golden(1);
  golden.Write(Golden.data(), int32_t(Golden.size()));
  golden.Position(0);
  flagged->Load(golden, true, true);
  // The row ID was saved with flag 0 and B1 with flag 1, and each value takes its own flag back.
  EXPECT_FALSE(flagged->Values().RowValue(0)->Modified());
  EXPECT_TRUE(flagged->Values().RowValue(2)->Modified());
}

// A new row's values made NULL in place leave the same row bytes and the
// same flags as SetNull(true) on each: every fixed-width type, text, a
// computed column reading one of them, and values NULL already.
TEST(CursorRowStreamTest, InitializeLeavesWhatSetNullLeaves) {
  FakeCursor cursor;
  cursor.AddRowID();
  const int32_t types[] = {tcBoolean, tcSmallInt, tcInteger, tcBigInt, tcFloat, tcDecimal, tcDate, tcTime, tcTimestamp};
  // Names the nine columns CA to CI and puts them at positions 1 to 9, behind the row ID. Text
  // follows at 10 and the computed column at 11.
  for (size_t i = 0; i < std::size(types); ++i) cursor.AddColumn(u"C" + std::u16string(1, char16_t(u'A' + i)), types[i]);
  cursor.AddColumn(u"Text", tcCharacter, 8);
  cursor.AddComputed(u"Twice", 3);
  cursor.Layout();
  auto fill = [&](TWYVCursorRow& Row, bool LeaveSomeNull) {
    TWYVCursorRowValues& v = Row.Values();
    // Position i holds the type types[i - 1], because position 0 is the row ID.
    for (int32_t i = 1; i <= int32_t(std::size(types)); ++i) {
      // Leaves positions 3, 6 and 9 (Integer, Decimal and Timestamp) as the new row has them, so
      // that values which are NULL already are covered too.
      if (LeaveSomeNull && i % 3 == 0) continue;
      // The raw writers: every type gets data that is not zero.
      TWYVValue& value = *v.Items(i);
      value.SetNullFlag(false);
      if (types[i - 1] == tcBigInt || types[i - 1] == tcTimestamp || types[i - 1] == tcDecimal) {
        // Sets one bit above the low 32: the BigInt at position 4 gets 2 to the power 44. A clear
        // that reached just the lower four bytes would leave it standing.
        value.SetLargeIntValue(int64_t(1) << (40 + i));
      } else if (types[i - 1] == tcFloat) {
        value.SetDoubleValue(2.5 * i);
      } else if (types[i - 1] == tcBoolean) {
        value.SetBooleanValue(true);
      } else if (types[i - 1] == tcSmallInt) {
        value.SetSmallIntValue(int16_t(i));
      } else {
        // Integer, Date and Time come here, at positions 3, 7 and 8, and are filled as 32-bit
        // integers.
        value.SetIntegerValue(i);
      }
    }
    v.Items(int32_t(std::size(types)) + 1)->AsString(u"abc");
    // Drops the marks the filling made. Any mark found later comes from Initialize or SetNull,
    // which are what the test compares.
    v.SetModified(false);
  };
  for (bool someNull : {false, true}) {
    SCOPED_TRACE(someNull ? "some NULL already" : "none NULL");
    // Two rows of one cursor get the same content. One is cleared in a single call, the other
    // value by value, and the second serves as the expected result for the first.
    auto initialized = cursor.CreateRow(true);
    auto nulled = cursor.CreateRow(true);
    fill(*initialized, someNull);
    fill(*nulled, someNull);
    initialized->Initialize();
    // Runs over all the values, the row ID and the computed column included.
    for (int32_t i = 0; i < nulled->Values().Count(); ++i) nulled->Values().Items(i)->SetNull(true);
    // Compares the whole row buffer and not just the NULL flags, so data left behind under a NULL
    // flag makes the test fail.
    EXPECT_EQ(rowtest::AreaBytes(*initialized, 0, initialized->BufferStream().Size()),
              rowtest::AreaBytes(*nulled, 0, nulled->BufferStream().Size()));
    // The modified marks are compared value by value, since equal row bytes alone would not show a
    // difference in them.
    for (int32_t i = 0; i < nulled->Values().Count(); ++i) {
      SCOPED_TRACE(i);
      TWYVRowValue* a = initialized->Values().RowValue(i);
      TWYVRowValue* b = nulled->Values().RowValue(i);
      EXPECT_EQ(a->GetNull(), b->GetNull());
      EXPECT_EQ(a->Modified(), b->Modified());
      EXPECT_EQ(a->LastModified(), b->LastModified());
    }
    EXPECT_EQ(initialized->Values().Modified(), nulled->Values().Modified());
  }
}

// The BLOB section comes from a peer: every count is checked against the
// row's BLOB columns and the bytes that remain before anything is allocated.
TEST(CursorRowStreamTest, MalformedStreamsRaise600) {
  const size_t section = 47;  // where the BLOB count starts
  // Returns a changed copy of Golden: Replacement is written over the bytes from At on, then the
  // copy is cut to Cut bytes, where 0 means no cut. With an empty Replacement it just cuts;
  // with(0, {}, 49) leaves two of the four count bytes.
  auto with = [&](size_t At, TBytes Replacement, size_t Cut = 0) {
    TBytes b = Golden;
    std::copy(Replacement.begin(), Replacement.end(), b.begin() + long(At));
    if (Cut > 0) b.resize(Cut);
    return b;
  };
  // Each case breaks one thing in an otherwise valid stream. From the section at 47, +4 is the
  // first entry's position, +8 its byte count and +14 the second entry's position. {0xFF, 0xFF,
  // 0xFF, 0x7F} reads as 2147483647 and {0xFE, 0xFF, 0xFF, 0xFF} as -2. The last case cuts at 67,
  // which leaves six of the eight bytes in front of the second BLOB's data.
  struct Case {
    const char* name;
    TBytes bytes;
  } cases[] = {
      {"header cut short", TBytes(Golden.begin(), Golden.begin() + 10)},
      {"no BLOB count", with(0, {}, section + 2)},
      {"more BLOBs than the row has", with(section, {3, 0, 0, 0})},
      {"negative BLOB count", with(section, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"huge BLOB count", with(section, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"position of a column that is not a BLOB", with(section + 4, {1, 0, 0, 0})},
      {"position outside the row", with(section + 4, {9, 0, 0, 0})},
      {"same column twice", with(section + 14, {2, 0, 0, 0})},
      {"byte count beyond the stream", with(section + 8, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"negative byte count", with(section + 8, {0xFE, 0xFF, 0xFF, 0xFF})},
      {"second entry cut short", with(0, {}, section + 4 + 10 + 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new cursor and row, so what a failed load left half filled cannot affect
    // the next case.
    TwoBlobs t;
    auto row = t.cursor.CreateRow(true);
    TWYVMemoryStream stream(1);
    stream.Write(c.bytes.data(), int32_t(c.bytes.size()));
    stream.Position(0);
    // ErrorOf gives the error code and the message; the code alone is checked, since all these
    // cases share it.
    EXPECT_EQ(ErrorOf([&] { row->Load(stream, true, true); }).first, 600);
  }
}

TEST(CursorRowStreamTest, ValuesCutShortKeepTheRestOfTheBuffer) {
  TwoBlobs t;
  auto row = t.cursor.CreateRow(true);
  // A differs from the 7 in Golden, so the check below can tell a kept value from a loaded one.
  row->Values().Items(1)->AsSmallInt(9);
  TWYVMemoryStream stream(1);
  // The header is 17 bytes and the row ID 5, so the stream ends exactly where A would begin.
  stream.Write(Golden.data(), 17 + 5);  // header and the row ID only
  stream.Position(0);
  // Running out of bytes between two values is no error here: the row ID is taken from the stream
  // and A keeps its 9.
  row->Load(stream);
  EXPECT_EQ(row->Values().Items(0)->AsInteger(), 3);
  EXPECT_EQ(row->Values().Items(1)->AsSmallInt(), 9);
}

TEST(KeyValuesTest, KeyValuesToTextJoinsWithCommasAndNullIsEmpty) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"N", tcInteger);
  c.AddColumn(u"S", tcCharacter, 10);
  c.AddColumn(u"Z", tcInteger);
  c.Layout();
  auto row = c.CreateRow(true);
  // Z is left unset and so stays NULL, which is the empty text after the last comma in the
  // expected result.
  row->Values().Items(1)->AsInteger(5);
  row->Values().Items(2)->AsString(u"abc");
  TWYVCursorKeyValues& key = row->KeyValues();
  EXPECT_EQ(KeyValuesToText(key), u"");
  // The key is given the row's own values at positions 1 to 3; the row ID at 0 is left out.
  for (int32_t i = 1; i <= 3; ++i) key.Add(row->Values().Items(i));
  EXPECT_EQ(KeyValuesToText(key), u"5,abc,");
}

TEST(CursorIndexTest, ActiveIndexBookmarkAndRowID) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddColumn(u"S", tcCharacter, 10);
  c.Layout();
  auto row = c.CreateRow(true);
  // Makes this the row whose bookmark values are rebuilt when the active index changes. Without it
  // the bookmark check below would find no value.
  c.SetFilterRow(row.get());
  row->Values().Items(0)->AsInteger(41);
  row->Values().Items(1)->AsInteger(2);
  row->Values().Items(2)->AsString(u"abc");

  EXPECT_EQ(row->KeyValues().RowID(), 0);  // no active index
  c.SetActiveIndexName(u"");                 // neither primary key nor plain index: nothing
  EXPECT_EQ(c.ActiveIndex(), -1);
  // ByS gets number 0 and PK number 1. With the primary key in second place, an empty name that
  // picks PK shows that the kind of index decides and not its place in the list. The entry for ByS
  // gives the column position, the collation and descending order.
  c.AddIndex(u"ByS", itPlain, {{2, 0x10000, true}});
  c.AddIndex(u"PK", itPrimaryKey, {{1}});
  // An unknown name raises an error, unlike the empty name above, which just left the cursor
  // without an active index.
  EXPECT_EQ(ErrorOf([&] { c.SetActiveIndexName(u"Missing"); }),
            (std::pair<int32_t, std::u16string>{401, u"The index Missing does not exist"}));

  c.SetActiveIndexName(u"");  // the primary key first
  EXPECT_EQ(c.ActiveIndex(), 1);
  // The primary key serves as a bookmark by itself. For the plain index ByS, made active further
  // down, the row ID is needed as well.
  EXPECT_FALSE(c.BookmarkRowID());
  ASSERT_EQ(row->BookmarkValues().Count(), 1);  // rebuilt through the filter row
  // Compares pointers: the bookmark refers to the row's own value and holds no copy of it.
  EXPECT_EQ(row->BookmarkValues().Items(0), row->Values().Items(1));
  c.PopulateKey(*row, -1);
  // The row's ID is 41, but it is not put into a key for the primary key.
  EXPECT_EQ(row->KeyValues().RowID(), 0);

  // Index names are matched without regard to case, and ActiveIndexName then gives the spelling of
  // the index itself.
  c.SetActiveIndexName(u"bys");
  EXPECT_EQ(c.ActiveIndex(), 0);
  EXPECT_EQ(c.ActiveIndexName(), u"ByS");
  EXPECT_TRUE(c.BookmarkRowID());
  c.PopulateKey(*row, 5);
  ASSERT_EQ(row->KeyValues().Count(), 1);
  EXPECT_EQ(row->KeyValues().Items(0)->AsString(), u"abc");
  // For the plain index the key also takes the row ID, read from the value at position 0.
  EXPECT_EQ(row->KeyValues().RowID(), 41);
  EXPECT_EQ(row->KeyValues().GetColumnCollation(0), 0x10000);
  EXPECT_TRUE(row->KeyValues().GetColumnDescending(0));
  // The text "abc" has three characters.
  EXPECT_EQ(c.GetKeyPartialLength(row->KeyValues()), 3);

  // The current number or one outside the list changes nothing.
  for (int32_t number : {0, 2, -1}) {
    SCOPED_TRACE(number);
    // Number 0 is already active, and 2 and -1 lie outside the two indexes, so the bookmark
    // columns must come through unchanged.
    c.SetActiveIndex(number);
    EXPECT_EQ(c.ActiveIndex(), 0);
    EXPECT_EQ(c.ActiveIndexName(), u"ByS");
    ASSERT_EQ(c.BookmarkColumns().Count(), 1);
    // Column IDs run one above the positions here: S is at position 2 and has ID 3.
    EXPECT_EQ(c.BookmarkColumns().GetIndexColumn(0)->SourceColumnID(), 3);
  }
}

TEST(CursorBaseTest, LocksReadOnlyAndClone) {
  FakeCursor c(1, true);
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddColumn(u"B", tcLob);
  c.Layout();
  auto row = c.CreateRow(true);
  row->SetNumber(12);
  c.LockRow(*row, 0, 0);
  // GetRowLocked asks about the row the cursor stands on, so the current number has to be that of
  // the locked row, 12.
  c.Current = 12;
  EXPECT_TRUE(c.GetRowLocked());
  TWYVRowLock* lock = nullptr;
  // Locks are found by row number. The entry names the cursor as its owner.
  ASSERT_TRUE(c.RowLocks().Find(12, lock));
  EXPECT_EQ(lock->Owner(), &c);
  EXPECT_TRUE(lock->KeepTransaction());
  c.UnlockRow(*row);
  EXPECT_FALSE(c.GetRowLocked());
  EXPECT_EQ(ErrorOf([&] { c.CheckReadOnly(); }),
            (std::pair<int32_t, std::u16string>{
                1000, u"An error occurred with the cursor Cur (An attempt was made to update a read-only cursor)"}));
  EXPECT_EQ(ErrorOf([&] { c.RaiseFilterError(u"bad"); }).second, u"A filter error occurred (bad)");

  // The bytes the fake cursor holds for the BLOB chain starting at block 6. The source row's BLOB
  // is pointed at that block below.
  c.Chains[6] = {1, 2};
  auto source = c.CreateRow(true);
  source->SetNumber(12);
  source->SetVersion(3);
  source->SetUpdateCounter(8);
  source->Values().Items(0)->AsInteger(12);
  source->Values().Items(1)->AsInteger(5);
  source->Values().Items(2)->AsBytes(TWYVBytes{1, 2});
  source->Values().RowValue(2)->SetBlobBlockNumber(6);
  // CloneCurrentRow copies from this row, so it has to stay alive until the call is done.
  c.Source = source.get();
  auto clone = c.CreateRow(true);
  c.CloneCurrentRow(*clone);
  // A clone is a row still to be inserted: number, update counter and row ID go back to 0, while
  // the version is kept.
  EXPECT_EQ(clone->Number(), 0);
  EXPECT_EQ(clone->UpdateCounter(), 0);
  EXPECT_EQ(clone->Version(), 3);
  EXPECT_EQ(clone->Values().Items(0)->AsInteger(), 0);
  // All values are marked, the row ID included, although the clone was given none of them through
  // a setter.
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(clone->Values().RowValue(i)->Modified());
  // The clone's BLOB was fetched through the cursor once, and before anyone asked for its bytes.
  // It holds the contents themselves and does not depend on the source row's chain.
  EXPECT_EQ(c.BlobReads, 1);
  EXPECT_EQ(clone->Values().Items(2)->AsBytes(), (TWYVBytes{1, 2}));
}

TEST(CursorBaseTest, ApplyFilterRowMovesToAnAcceptedRow) {
  // The rows are 1 to 4, and direction 1 goes forward, 2 backward. The result is true when the
  // current row is accepted as it stands and false when the cursor had to move. Starting at 3 with
  // 2 accepted, the cursor tries 3 and 4, reaches the end and turns back to 2. With none accepted
  // it ends on row 1.
  struct Case {
    const char* name;
    int32_t start, direction;
    std::vector<int32_t> accepted;
    bool result;
    int32_t row;
  } cases[] = {
      {"current row accepted", 2, 1, {2, 3}, true, 2},
      {"forward to the next accepted", 1, 1, {3}, false, 3},
      {"forward runs out, back to one", 3, 1, {2}, false, 2},
      {"backward to the prior accepted", 4, 2, {2}, false, 2},
      {"none accepted", 2, 1, {}, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeCursor c;
    c.AddRowID();
    c.AddColumn(u"A", tcInteger);
    c.Layout();
    auto filterRow = c.CreateRow(true);
    c.SetFilterRow(filterRow.get());
    // Row numbers start at 1, so here the number of a row and the value in its column A are the
    // same.
    c.Rows = {1, 2, 3, 4};
    c.Current = k.start;
    // The handler gets no row: it reads the filter row, which is loaded with the row being tried
    // before each call.
    c.OnFilterRow = [&](bool& Accept) {
      const int32_t value = filterRow->Values().Items(1)->AsInteger();
      Accept = std::find(k.accepted.begin(), k.accepted.end(), value) != k.accepted.end();
    };
    EXPECT_EQ(c.ApplyFilterRow(k.direction), k.result);
    EXPECT_EQ(c.Current, k.row);
  }
  FakeCursor none;
  // Without a filter handler there is nothing to reject, so the result is true even for a cursor
  // with no rows.
  EXPECT_TRUE(none.ApplyFilterRow(1));
}

TEST(CursorIndexTest, IndexForColumnsAndContainedKeys) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddColumn(u"S", tcCharacter, 10);
  c.Layout();
  // Fills the cursor's visible columns, which GetColumnsForNames searches; without this the names
  // below would not be found.
  c.MapDefaultTableColumns();
  const int32_t ci = 1 << 20;  // case-insensitive collation flag
  // The text index comes first and covers S, yet no case may return it, not even the one without
  // columns.
  c.AddIndex(u"Text", itTextIndex, {{2}});
  c.AddIndex(u"SA", itPlain, {{2}, {1}});
  c.AddIndex(u"SCI", itUnique, {{2, ci}});
  c.AddIndex(u"A", itPrimaryKey, {{1}});
  // The columns must lead the index in the same order: S;A fits SA, but A;S does not. When case is
  // to be ignored, S needs the collation with that flag, so it finds SCI and S;A finds nothing. A
  // is an integer, so its plain index does for either setting.
  struct Case {
    const char16_t* columns;
    bool caseInsensitive;
    const char16_t* index;  // null: none
  } cases[] = {
      {u"", false, u"SA"},     {u"S", false, u"SA"}, {u"S", true, u"SCI"},
      {u"S;A", false, u"SA"},  {u"A", true, u"A"},   {u"A;S", false, nullptr},
      {u"S;A", true, nullptr},
  };
  for (const Case& k : cases) {
    // Narrows each character to a char for the trace text, which works because the column names
    // are ASCII.
    SCOPED_TRACE(testing::Message() << std::string(k.columns, k.columns + std::u16string_view(k.columns).size()));
    auto columns = c.GetColumnsForNames(k.columns);
    TWYVIndex* found = c.GetIndexForColumns(*columns, k.caseInsensitive);
    EXPECT_EQ(found == nullptr ? std::u16string(u"-") : found->GetName(), k.index == nullptr ? u"-" : k.index);
  }

  // The index columns resolve among the cursor's columns, whatever list
  // the source came from; the keys take the cursor's character set.
  EXPECT_EQ(c.Indexes().GetIndex(1)->IndexColumns()->GetIndexColumn(1)->GetSourceColumn(), c.Columns().GetColumn(1));
  EXPECT_EQ(c.Indexes().GetIndex(1)->KeyCharacterSet(), 1);
  // S takes 2 * 10 + 3 = 23 bytes and the integer A takes 5, 28 in all.
  EXPECT_EQ(c.Indexes().GetIndex(1)->KeySize(), 2 * 10 + 3 + 5);

  c.SetActiveIndexName(u"SA");
  // The values are made and typed from the index active at this moment, SA, and so are a character
  // value followed by an integer.
  TWYVContainedCursorKeyValues key(c);
  ASSERT_EQ(key.Count(), 2);
  EXPECT_EQ(key.Items(0)->DataType(), tcCharacter);
  EXPECT_EQ(key.Items(1)->DataType(), tcInteger);
  EXPECT_TRUE(key.Items(0)->Null());
  key.SetRowID(17);
  EXPECT_EQ(key.RowID(), 17);
  c.SetActiveIndexName(u"SCI");
  EXPECT_EQ(key.GetColumnCollation(0), ci);  // the active index's, asked each time
}

TEST(CursorIndexTest, BookmarkColumnsAreACopyOverTheCursorColumns) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddColumn(u"S", tcCharacter, 10);
  c.Layout();
  c.AddIndex(u"SA", itUnique, {{2, 0, true}, {1}});
  auto row = c.CreateRow(true);
  EXPECT_EQ(row->BookmarkValues().Count(), 0);  // no active index yet
  // No filter row is set here, so changing the index does not rebuild this row's bookmark;
  // ResetBookmarkValues does that below.
  c.SetActiveIndex(0);
  TWYVBookmarkColumns& bookmark = c.BookmarkColumns();
  ASSERT_EQ(bookmark.Count(), 2);
  EXPECT_EQ(bookmark.GetTypeName(), u"bookmark column");
  EXPECT_EQ(bookmark.GetIndexColumn(0)->GetTypeName(), u"bookmark column");
  // The copied column still refers to the cursor's own column object, checked by pointer.
  EXPECT_EQ(bookmark.GetIndexColumn(0)->GetSourceColumn(), c.Columns().GetColumn(2));
  EXPECT_TRUE(bookmark.GetIndexColumn(0)->Descending());
  EXPECT_EQ(bookmark.GetIndexColumn(1)->GetName(), u"A");
  EXPECT_EQ(bookmark.KeySize(), 23 + 5);
  row->ResetBookmarkValues();
  ASSERT_EQ(row->BookmarkValues().Count(), 2);
  EXPECT_EQ(row->BookmarkValues().Items(0), row->Values().Items(2));
  EXPECT_EQ(row->BookmarkValues().Items(1), row->Values().Items(1));

  // The copy stands when the index it came from goes.
  delete c.Indexes().Delete(0);
  // Number 0 no longer exists, so the cursor must not go on treating it as active.
  c.FActive = -1;
  EXPECT_EQ(bookmark.GetIndexColumn(0)->GetSourceColumn(), c.Columns().GetColumn(2));
  // A bookmark column resolved again by ID finds it among the cursor's
  // columns, and an ID that is not there is error 401.
  TWYVBookmarkColumn* first = static_cast<TWYVBookmarkColumn*>(bookmark.GetIndexColumn(0));
  first->ResetReferences();
  EXPECT_EQ(first->GetSourceColumn(), c.Columns().GetColumn(2));
  TWYVBookmarkColumns other(c.Columns());
  // An index column list without an owner, used to bring in a column that does not come from one
  // of the cursor's indexes.
  TWYVIndexColumns stray(nullptr, nullptr);
  std::unique_ptr<TWYVConfigObject> made = stray.GetNewObject();
  // The source is set while the column still has ID 2, so that is the ID the stray column keeps.
  static_cast<TWYVIndexColumn*>(made.get())->SetSourceColumn(c.Columns().GetColumn(1));
  stray.Add(std::move(made));
  c.Columns().GetColumn(1)->SetID(99);  // the stray column's ID (2) is now absent
  other.Assign(&stray, true);
  // Drops the resolved column and so forces a new search by ID. The search for 2 then fails,
  // because the cursor's column now has ID 99.
  other.GetIndexColumn(0)->ResetReferences();
  EXPECT_EQ(ErrorOf([&] { other.GetIndexColumn(0)->GetSourceColumn(); }).first, 401);
}

TEST(CursorBaseTest, CurrentRowMatchesComparesTheMappedColumns) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddColumn(u"B", tcInteger);
  c.Layout();
  c.MapDefaultTableColumns();
  TWYVContainedValue three(1);
  three.SetDataType(tcInteger);
  three.AsInteger(3);
  TWYVKeyValuesStandIn values(three);
  // The fake loads the row's value into A (position 1); B stays NULL.
  auto onA = c.GetColumnsForNames(u"A");
  auto onB = c.GetColumnsForNames(u"B");
  c.Rows = {1, 3, 5};
  // The current number counts from 1, so 2 is the row with the value 3.
  c.Current = 2;
  EXPECT_TRUE(c.CurrentRowMatches(*onA, values, false, 0));
  // B is NULL in the current row, and NULL does not match 3.
  EXPECT_FALSE(c.CurrentRowMatches(*onB, values, false, 0));
  c.Current = 3;
  EXPECT_FALSE(c.CurrentRowMatches(*onA, values, false, 0));
  c.Rows.clear();
  c.Current = 0;  // no rows: BOF and EOF, never a match
  EXPECT_FALSE(c.CurrentRowMatches(*onA, values, false, 0));
}

TEST(CursorColumnsTest, MappedColumnsReferToTheSourceColumnsOnly) {
  FakeCursor c;
  c.AddRowID();
  for (const char16_t* name : {u"A", u"B", u"C"}) c.AddColumn(name, tcInteger);
  c.Layout();
  c.MapDefaultTableColumns();
  // Taken before any mapped list exists, to show afterwards that the cursor's layout was left
  // alone.
  const int32_t offsetOfC = c.Columns().GetColumn(3)->RowOffset();
  const int32_t rowSize = c.Columns().RowsetRowSize();
  auto selection = c.GetColumnsForNames(u"C;A");
  TWYVMappedColumns mapped;
  mapped.Assign(selection.get(), false);
  ASSERT_EQ(mapped.Count(), 2);
  // The mapped list follows the order of the names, C before A, and points to the cursor's own
  // columns.
  EXPECT_EQ(mapped.GetColumn(0), c.Columns().GetColumn(3));
  EXPECT_EQ(mapped.GetColumn(1), c.Columns().GetColumn(1));
  // Neither the mapped list's own checks nor a copy of another column list
  // lay out or take over columns it does not own.
  mapped.Validate();
  // C is at place 0 in the mapped list but keeps position 3, its place in the list that owns it.
  EXPECT_EQ(c.Columns().GetColumn(3)->Position(), 3);
  EXPECT_EQ(c.Columns().GetColumn(3)->RowOffset(), offsetOfC);
  EXPECT_EQ(c.Columns().GetColumn(3)->Parent(), &c.Columns());
  mapped.Assign(&c.Columns(), false);
  // Assigning again replaces the two earlier entries. The new list has four, since the cursor's
  // full column list includes the row ID.
  EXPECT_EQ(mapped.Count(), 4);
  EXPECT_EQ(c.Columns().RowsetRowSize(), rowSize);
  EXPECT_EQ(c.Columns().GetColumn(3)->RowOffset(), offsetOfC);
}

TEST(CursorColumnsTest, ContainedColumnValuesAreTypedFromTheSources) {
  // Character set 0, unlike the other cursors here, so the check below shows that the values take
  // it from the cursor.
  FakeCursor c(0);
  c.AddRowID();
  c.AddColumn(u"N", tcDecimal);
  c.Columns().GetColumn(1)->SetLength(12);
  c.Columns().GetColumn(1)->SetScale(3);
  c.AddColumn(u"S", tcCharacter, 8);
  c.Columns().GetColumn(2)->SetCollation(0x409);
  c.AddColumn(u"M", tcLob, 0, subClob);
  c.Layout();
  c.MapDefaultTableColumns();
  // The order differs from that of the columns (N, S, M), so types taken by column position
  // instead of selection order would come out wrong.
  auto selection = c.GetColumnsForNames(u"S;N;M");
  TWYVContainedCursorColumnValues values(*selection);
  EXPECT_EQ(values.CharacterSet(), 0);
  EXPECT_TRUE(values.OwnsValues());
  // The cases are in selection order: S, N, M.
  struct Case {
    int32_t type, subType, scale, collation;
  } cases[] = {
      {tcCharacter, subNone, 0, 0x409},
      {tcDecimal, subNone, 3, 0},
      {tcLob, subClob, 0, 0},
  };
  ASSERT_EQ(values.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TWYVValue& v = *values.Items(i);
    EXPECT_EQ(v.DataType(), cases[i].type);
    EXPECT_EQ(v.SubType(), cases[i].subType);
    EXPECT_EQ(v.Scale(), cases[i].scale);
    EXPECT_EQ(v.Collation(), cases[i].collation);
    EXPECT_TRUE(v.Null());
  }
}

TEST(CursorColumnsTest, DefaultMappingNamesAndIndexColumns) {
  FakeCursor c;
  c.AddRowID();
  for (const char16_t* name : {u"A", u"B", u"C"}) c.AddColumn(name, tcInteger);
  c.Layout();
  c.MapDefaultTableColumns();
  TWYVCursorColumns& shown = c.CursorColumns();
  // The default mapping leaves out the row ID, so three of the four columns remain and A is at 0.
  ASSERT_EQ(shown.Count(), 3);
  EXPECT_EQ(shown.GetCursorColumn(0)->GetName(), u"A");
  EXPECT_EQ(shown.GetCursorColumn(0)->SourceColumnID(), 2);
  shown.GetCursorColumn(2)->SetSourceColumnID(4);  // resolved again by ID
  EXPECT_EQ(shown.GetCursorColumn(2)->SourceColumn(), c.Columns().GetColumn(3));

  auto names = [](TWYVMappedCursorColumns& List) {
    std::u16string text;
    for (int32_t i = 0; i < List.Count(); ++i) text += List.Objects(i)->GetName();
    return text;
  };
  // Spaces in front of a name are skipped.
  EXPECT_EQ(names(*c.GetColumnsForNames(u"A; B;C")), u"ABC");
  EXPECT_EQ(names(*c.GetColumnsForNames(u"  C")), u"C");
  EXPECT_EQ(c.GetColumnsForNames(u"")->Count(), 0);
  // A space before the semicolon counts as part of the name, and there is no column called "A ".
  EXPECT_EQ(ErrorOf([&] { c.GetColumnsForNames(u"A ;B"); }).first, 401);
  EXPECT_EQ(names(*c.GetColumnsForNames(std::vector<std::u16string>{u"C", u"A"})), u"CA");
  // Without an active index the result is an empty list and not an error.
  EXPECT_EQ(c.GetColumnsForActiveIndex()->Count(), 0);
  c.AddIndex(u"CB", itPlain, {{3}, {2}});
  EXPECT_EQ(names(*c.GetColumnsForIndex(0)), u"CB");

  // The mapped list's stream form: positions in CursorColumns.
  auto mapped = c.GetColumnsForNames(u"C;A");
  TWYVMemoryStream stream(1);
  mapped->Save(stream, false);
  // The count 2, then 2 for C and 0 for A, as four-byte integers with the low byte first.
  EXPECT_EQ(BytesOf(stream), (TBytes{2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  TWYVMappedCursorColumns loaded(shown);
  stream.Position(0);
  loaded.Load(stream);
  EXPECT_EQ(names(loaded), u"CA");
  // In turn: position 3 where the visible columns end at 2, the same column twice, and a count of
  // -1.
  for (const TBytes& bad : {TBytes{1, 0, 0, 0, 3, 0, 0, 0}, TBytes{2, 0, 0, 0, 0, 0, 0, 0}, TBytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
    TWYVMemoryStream s(1);
    s.Write(bad.data(), int32_t(bad.size()));
    s.Position(0);
    EXPECT_EQ(ErrorOf([&] { loaded.Load(s); }).first, 600);
  }
}

}  // namespace
}  // namespace wyv
