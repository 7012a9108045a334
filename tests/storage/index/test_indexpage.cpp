// Index pages: known-answer page images written by hand from the layout,
// the load checks (a damaged header raises 601 before anything reads the
// areas), the empty-page and duplicate errors (the page unchanged), the
// statistics per page type, the eight searches and their fix-ups as one
// table, read-ahead, row bitmaps and underflow by row entries.
#include <gtest/gtest.h>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "tests/storage/indexpagefakes.h"
#include "tests/support/errors.h"

namespace {

using namespace wyv;
using namespace storagetest;

// One entry to insert, in the order it is brace-initialised throughout the tests: key value, row
// ID, then the row number stored with the entry.
struct Row {
  KeyPart Key;
  int32_t RowID;
  int32_t Number;
};

// Inserts the rows in the order given, not sorted, so a test can choose which entries go before,
// between or after others. A single key object bound to the page serves all the insertions.
void InsertRows(TWYVIndexPage& Page, const std::vector<Row>& Rows) {
  TWYVIndexKey key(Page.OwnerIndex(), &Page);
  for (const Row& r : Rows) {
    auto values = MakeValues(Page.OwnerIndex(), {r.Key}, r.RowID);
    Page.InsertKey(*values, r.Number, key);
  }
}

// Builds the whole message expected with error 601. The comparison is on code and full text, so
// any change to the wording in the engine must be matched here.
std::u16string CorruptText(std::u16string_view Detail) { return u"The table T is corrupt (" + std::u16string(Detail) + u")"; }

// Fixes the byte layout of a unique external page. The header takes 11 bytes: next number (4),
// type (1), prior number (4) and key count (2). Each key entry takes 9: a leading 1, the integer
// (4) and the row number (4). No row area follows, since a unique key carries its row number
// itself.
TEST(IndexPage, UniqueExternalPageImage) {
  TWYVIndexKeyDef def(1, u"PK", itPrimaryKey, {Col(tcInteger)});
  TestIndexOwner owner(def, 64);
  TestPage page(owner);
  // The type is set before any insertion because it decides the header length, 11 bytes here
  // against 7 on an internal page, and which statistics counter the insertions raise.
  page.Page.SetPageType(ptExternal);
  page.Page.SetNextNumber(7);
  page.Page.SetPriorNumber(3);
  // Key 9 goes in before key 5, so the ascending order in the image comes from the insertion and
  // not from the input.
  InsertRows(page.Page, {{int64_t(9), 0, 200}, {int64_t(5), 0, 100}});
  page.Page.Save();
  // The numbers are little-endian: next number 7 fills bytes 0 to 3, type 2 is byte 4, prior
  // number 3 fills bytes 5 to 8 and key count 2 fills bytes 9 and 10.
  const TBytes expected = {7, 0, 0, 0, 2, 3, 0, 0, 0, 2, 0,           // header
                          1, 5, 0, 0, 0, 100, 0, 0, 0,               // key 5, row 100
                          1, 9, 0, 0, 0, 200, 0, 0, 0};              // key 9, row 200
  EXPECT_EQ(TBytes(page.Buffer.begin(), page.Buffer.begin() + 29), expected);
  // 11 header bytes plus 2 keys of 9 bytes give 29.
  EXPECT_EQ(page.Page.TotalPageSize(), 29);
  EXPECT_EQ(page.Page.RowCount(), 2);
  EXPECT_EQ(owner.ExternalKeys, 2);

  // The same image read back.
  TestPage loaded(owner, false);
  // The page is loaded from the handwritten bytes rather than from the saved buffer, so a matching
  // mistake in Save and Load cannot cancel out.
  std::copy(expected.begin(), expected.end(), loaded.Buffer.begin());
  loaded.Page.Load();
  EXPECT_EQ(loaded.Page.PageType(), ptExternal);
  EXPECT_EQ(loaded.Page.NextNumber(), 7);
  EXPECT_EQ(loaded.Page.PriorNumber(), 3);
  EXPECT_EQ(loaded.Page.KeyCount(), 2);
  EXPECT_EQ(ReadEntries(loaded.Page), (std::vector<Entry>{{u"5", 0, 100}, {u"9", 0, 200}}));
}

// Fixes the layout of a page with repeated key values. Each distinct key is stored once with a
// 2-byte row count, and all the row entries, 8 bytes each, follow the last key in key order. A
// key's rows are therefore found by adding up the row counts of the keys before it.
TEST(IndexPage, NonUniqueInternalPageImage) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 128);
  TestPage page(owner);
  page.Page.SetPageType(ptInternal);
  // Row 10 of key 5 arrives after row 12 and must be placed in front of it, because rows within a
  // key ascend by row ID.
  InsertRows(page.Page, {{int64_t(5), 12, 2}, {int64_t(9), 3, 7}, {int64_t(5), 10, 1}});
  page.Page.Save();
  // An internal page has no prior number, so its header is 7 bytes: next number, type and key
  // count. The total is 7 + 2 * 7 + 3 * 8 = 45.
  const TBytes expected = {0, 0, 0, 0, 1, 2, 0,           // header of an internal page
                          1, 5, 0, 0, 0, 2, 0,           // key 5, two rows
                          1, 9, 0, 0, 0, 1, 0,           // key 9, one row
                          10, 0, 0, 0, 1, 0, 0, 0,       // RowID 10, Number 1
                          12, 0, 0, 0, 2, 0, 0, 0,       // RowID 12, Number 2
                          3, 0, 0, 0, 7, 0, 0, 0};       // RowID 3, Number 7
  EXPECT_EQ(TBytes(page.Buffer.begin(), page.Buffer.begin() + 45), expected);
  EXPECT_EQ(page.Page.TotalPageSize(), 45);
  // The statistics count row entries, not distinct key values: two keys with three rows count as
  // 3.
  EXPECT_EQ(owner.InternalKeys, 3);
  EXPECT_EQ(owner.ExternalKeys, 0);

  TestPage loaded(owner, false);
  std::copy(expected.begin(), expected.end(), loaded.Buffer.begin());
  loaded.Page.Load();
  EXPECT_EQ(loaded.Page.RowCount(), 3);
  EXPECT_EQ(loaded.Page.KeyRowCount(1), 2);
  // Compare must find the loaded page equal to the one built by insertions.
  EXPECT_TRUE(loaded.Page.Compare(page.Page));
}

TEST(IndexPage, NewKeysAmongEntriesMoveBothAreas) {
  // New key values before, between and after others on a plain page: each
  // key entry goes among the keys and its row entry among the rows, with
  // the bytes after the used size left zero.
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 128);
  TestPage page(owner);
  page.Page.SetPageType(ptExternal);
  // Key 9 starts the page, 5 goes before it, 7 between them, row 10 in front of row 12 of key 5,
  // key 1 at the very front and 11 at the end. Each new key has to shift the whole row area by 7
  // bytes as well as the rows behind its own.
  InsertRows(page.Page, {{int64_t(9), 3, 7}, {int64_t(5), 12, 2}, {int64_t(7), 4, 5}, {int64_t(5), 10, 1},
                         {int64_t(1), 8, 6}, {int64_t(11), 2, 9}});
  page.Page.Save();
  const TBytes expected = {0, 0, 0, 0, 2, 0, 0, 0, 0, 5, 0,   // header of an external page, five keys
                          1, 1, 0, 0, 0, 1, 0,               // key 1, one row
                          1, 5, 0, 0, 0, 2, 0,               // key 5, two rows
                          1, 7, 0, 0, 0, 1, 0,               // key 7, one row
                          1, 9, 0, 0, 0, 1, 0,               // key 9, one row
                          1, 11, 0, 0, 0, 1, 0,              // key 11, one row
                          8, 0, 0, 0, 6, 0, 0, 0,            // RowID 8, Number 6
                          10, 0, 0, 0, 1, 0, 0, 0,           // RowID 10, Number 1
                          12, 0, 0, 0, 2, 0, 0, 0,           // RowID 12, Number 2
                          4, 0, 0, 0, 5, 0, 0, 0,            // RowID 4, Number 5
                          3, 0, 0, 0, 7, 0, 0, 0,            // RowID 3, Number 7
                          2, 0, 0, 0, 9, 0, 0, 0};           // RowID 2, Number 9
  // 11 + 5 * 7 + 6 * 8 = 94. The check guards the handwritten image itself before it is compared
  // over a fixed length.
  ASSERT_EQ(expected.size(), 94u);
  EXPECT_EQ(TBytes(page.Buffer.begin(), page.Buffer.begin() + 94), expected);
  EXPECT_EQ(TBytes(page.Buffer.begin() + 94, page.Buffer.begin() + 128), TBytes(34, 0));
  EXPECT_EQ(page.Page.TotalPageSize(), 94);
  EXPECT_EQ(page.Page.RowCount(), 6);
  EXPECT_EQ(owner.ExternalKeys, 6);
  // Rows before keys 2 and 5 (the prefix counts).
  EXPECT_EQ(page.Page.KeyRowCount(2), 3);
  // An index equal to the key count is valid here and gives the total number of rows.
  EXPECT_EQ(page.Page.KeyRowCount(5), 6);
  EXPECT_EQ(ReadEntries(page.Page), (std::vector<Entry>{{u"1", 8, 6}, {u"5", 10, 1}, {u"5", 12, 2}, {u"7", 4, 5},
                                                        {u"9", 3, 7}, {u"11", 2, 9}}));
}

// Inserts and deletes one entry on each page type. Both external types raise the external counter,
// an internal page raises the internal one, and a plain root page raises neither, so its deletion
// must not take a counter below zero.
TEST(IndexPage, StatisticsCountByPageType) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  struct Case {
    int32_t Type;
    int32_t External;
    int32_t Internal;
  };
  for (const Case c : {Case{ptRoot, 0, 0}, Case{ptInternal, 0, 1}, Case{ptExternal, 1, 0}, Case{ptRootExternal, 1, 0}}) {
    SCOPED_TRACE(c.Type);
    TestIndexOwner owner(def, 128);
    TestPage page(owner);
    page.Page.SetPageType(c.Type);
    InsertRows(page.Page, {{int64_t(1), 1, 1}});
    EXPECT_EQ(owner.ExternalKeys, c.External);
    EXPECT_EQ(owner.InternalKeys, c.Internal);
    // The new key object is used without a move: it already stands on the first row of the first
    // key, which is the only entry.
    TWYVIndexKey key(def, &page.Page);
    page.Page.DeleteKey(key);
    EXPECT_EQ(owner.ExternalKeys, 0);
    EXPECT_EQ(owner.InternalKeys, 0);
  }
}

// Mend: Load checks the header against the page before the areas are used.
TEST(IndexPage, LoadRefusesDamagedHeadersBeforeUse) {
  TWYVIndexKeyDef unique(1, u"PK", itPrimaryKey, {Col(tcInteger)});
  TWYVIndexKeyDef plain(1, u"IX", itPlain, {Col(tcInteger)});
  struct Case {
    const char* Name;
    const TWYVIndexKeyDef* Index;
    TBytes Image;
    std::u16string Detail;  // empty: loads
  };
  // A row count of zero is refused although its 14 bytes would fit, because a key must have at
  // least one row. The last case needs 11 + 5 * 9 = 56 bytes and must load, which keeps the size
  // check from being too strict.
  const Case cases[] = {
      {"type above 3", &unique, {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0}, u"Invalid index page type (4)"},
      {"type 255", &plain, {0, 0, 0, 0, 255, 0, 0}, u"Invalid index page type (255)"},
      // 64-byte page, unique keys of 9 bytes: 5 keys fit after 11 bytes, 6 do not.
      {"keys past the page", &unique, {0, 0, 0, 0, 3, 0, 0, 0, 0, 6, 0}, u"Invalid index page key and row counts (65)"},
      {"key count 65535", &plain, {0, 0, 0, 0, 1, 0xFF, 0xFF}, u"Invalid index page key and row counts (458752)"},
      // One key holding 9 rows: 7 + 7 + 72 = 86 > 64.
      {"rows past the page", &plain, {0, 0, 0, 0, 1, 1, 0, 1, 5, 0, 0, 0, 9, 0},
       u"Invalid index page key and row counts (86)"},
      {"key without rows", &plain, {0, 0, 0, 0, 1, 1, 0, 1, 5, 0, 0, 0, 0, 0},
       u"Invalid index page key and row counts (14)"},
      {"five unique keys fit", &unique, {0, 0, 0, 0, 3, 0, 0, 0, 0, 5, 0}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestIndexOwner owner(*c.Index, 64);
    TestPage page(owner, false);
    std::copy(c.Image.begin(), c.Image.end(), page.Buffer.begin());
    if (c.Detail.empty()) {
      EXPECT_NO_THROW(page.Page.Load());
      continue;
    }
    EXPECT_EQ(ErrorOf([&] { page.Page.Load(); }), CodeAndMessage(601, CorruptText(c.Detail))) << "loaded";
    // Nothing of the damaged areas is used afterwards.
    EXPECT_EQ(page.Page.KeyCount(), 0);
    // The page must be left in a state whose size still lies within the buffer, even when the
    // refused counts claimed far more.
    EXPECT_LE(page.Page.TotalPageSize(), 64);
  }
}

// A search has no key to stand on when the page is empty, so it must raise an error rather than
// read the key area. The same applies to counting read-ahead.
TEST(IndexPage, EverySearchOfAnEmptyPageRaises601) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 128);
  TestPage page(owner);
  TWYVIndexKey key(def, &page.Page);
  auto v = MakeValues(def, {int64_t(1)});
  TWYVIndexPage& p = page.Page;
  const std::function<void()> calls[] = {
      [&] { p.Search(*v, false, key); },
      [&] { p.SearchPartial(*v, 0, false, key, false); },
      [&] { p.SearchNext(*v, false, key); },
      [&] { p.SearchNextPartial(*v, 0, true, key, false); },
      [&] { p.SearchRangeStartKey(*v, key); },
      [&] { p.SearchRangeEndKey(*v, key); },
      [&] { p.SearchKey(*v, key); },
      [&] { p.GetReadAhead(key, 1, 8); },
  };
  for (const auto& call : calls) {
    EXPECT_EQ(ErrorOf([&] { call(); }), CodeAndMessage(601, CorruptText(u"The index page is empty")));
  }
  // Insertion handles the empty page itself.
  p.InsertKey(*v, 3, key);
  EXPECT_EQ(p.KeyCount(), 1);
  EXPECT_EQ(p.RowCount(), 1);
  // After an insertion the key object stands on the new entry, which callers use to go on from
  // there.
  EXPECT_EQ(key.KeyIndex(), 0);
}

// Shows what makes an entry a duplicate for each kind of index. A unique index looks at the key
// alone, and a plain one at key and row ID, so a different row number does not help. A text index
// goes by word and row number: row ID 0 against the stored 10 makes no difference, and a repeat is
// ignored without an error.
TEST(IndexPage, DuplicatesRaiseBeforeAnyChange) {
  TWYVIndexKeyDef unique(1, u"PK", itPrimaryKey, {Col(tcInteger)});
  TWYVIndexKeyDef plain(1, u"IX", itPlain, {Col(tcInteger)});
  auto text = TWYVIndexKeyDef::TextIndex(1, u"TX", 8, 0);
  // Raises and Changes are separate because a repeated text entry does neither: it must be
  // accepted silently and still leave the page as it was.
  struct Case {
    const char* Name;
    const TWYVIndexKeyDef* Index;
    Row Again;
    bool Raises;
    bool Changes;
  };
  const Case cases[] = {
      {"unique key again", &unique, {int64_t(5), 0, 99}, true, false},
      {"same key, row ID and number", &plain, {int64_t(5), 10, 1}, true, false},
      {"same key and row ID, other number", &plain, {int64_t(5), 10, 2}, true, false},
      {"same key, other row", &plain, {int64_t(5), 11, 2}, false, true},
      {"text index: same word and row", text.get(), {std::u16string(u"w"), 0, 1}, false, false},
      {"text index: same word, other row", text.get(), {std::u16string(u"W"), 0, 2}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TestIndexOwner owner(*c.Index, 128);
    TestPage page(owner);
    const bool isText = c.Index->IsTextIndex();
    InsertRows(page.Page, {{isText ? KeyPart(std::u16string(u"w")) : KeyPart(int64_t(5)), 10, 1},
                           {isText ? KeyPart(std::u16string(u"x")) : KeyPart(int64_t(7)), 12, 3}});
    // The whole buffer is kept, not just the used part, so a stray write behind the last entry
    // would show too. Save is not called before the comparison, so the buffer must already reflect
    // an insertion.
    const TBytes before = page.Buffer;
    const int32_t total = page.Page.TotalPageSize();
    if (c.Raises) {
      EXPECT_EQ(ErrorOf([&] { InsertRows(page.Page, {c.Again}); }),
                CodeAndMessage(601, CorruptText(u"The index " + c.Index->IndexName() + u" contains duplicate keys")));
    } else {
      InsertRows(page.Page, {c.Again});
    }
    EXPECT_EQ(page.Buffer != before, c.Changes);
    EXPECT_EQ(page.Page.TotalPageSize() != total, c.Changes);
  }
}

// Keys 10 (rows 1, 2), 20 (row 3), 30 (rows 4, 5) on an external or an
// internal page; each search's key position and last comparison.
TEST(IndexPage, SearchesAndTheirFixUps) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  enum Kind { Exact, Partial, Linear, Next, NextPartial, RangeStart, RangeEnd, Key, ForInsert };
  struct Case {
    Kind How;
    bool External;
    int64_t Value;
    int32_t RowID;
    // C is the comparison the search ended with, and it is not renewed when a fix-up moves the key
    // afterwards. An exact search for 25 on an internal page steps back from 30 to 20 and still
    // returns 1.
    int32_t KeyIndex, RowIndex, C;
  };
  // SearchKey also compares row IDs. Row 9 of key 10 lies past that key's rows, so an external
  // page moves on to key 20 and returns -1; row 9 of key 30 has no next key, so the position stays
  // on the last row. For row 1 of key 20 an internal page steps back to the last row of key 10.
  // SearchKeyForInsert returns a place to insert: 35 gives key index 3, one past the last key, and
  // row 9 of key 20 gives row index 1, behind its only row.
  const Case cases[] = {
      {Exact, true, 20, 0, 1, 0, 0},       {Exact, true, 25, 0, 2, 0, 1},
      {Exact, true, 35, 0, 2, 1, -1},      {Exact, true, 5, 0, 0, 0, 1},
      {Exact, false, 25, 0, 1, 0, 1},      {Exact, false, 20, 0, 1, 0, 0},
      {Partial, true, 20, 0, 1, 0, 0},     {Partial, false, 20, 0, 0, 1, -1},
      {Partial, false, 30, 0, 1, 0, 0},    {Partial, true, 35, 0, 2, 1, -1},
      {Linear, true, 20, 0, 1, 0, 0},      {Linear, true, 15, 0, 1, 0, 1},
      {Next, true, 20, 0, 2, 0, 1},        {Next, false, 20, 0, 1, 0, 0},
      {NextPartial, true, 20, 0, 2, 0, 1}, {NextPartial, false, 20, 0, 1, 0, 1},
      {RangeStart, true, 20, 0, 1, 0, 0},  {RangeStart, true, 11, 0, 1, 0, 1},
      {RangeEnd, true, 20, 0, 1, 0, 1},    {RangeEnd, true, 30, 0, 2, 1, 0},
      {RangeEnd, true, 5, 0, 0, 0, 1},     {RangeEnd, false, 25, 0, 1, 0, 1},
      {Key, true, 30, 5, 2, 1, 0},         {Key, true, 30, 9, 2, 1, -1},
      {Key, true, 20, 1, 1, 0, 1},         {Key, true, 10, 9, 1, 0, -1},
      {Key, false, 20, 1, 0, 1, 1},        {Key, true, 25, 0, 2, 0, 1},
      {ForInsert, true, 20, 9, 1, 1, 0},   {ForInsert, true, 10, 0, 0, 0, 0},
      {ForInsert, true, 25, 0, 2, 0, 1},   {ForInsert, true, 35, 0, 3, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.How << " external " << c.External << " value " << c.Value);
    TestIndexOwner owner(def, 256);
    TestPage page(owner);
    // The type matters to the result: where an external page stays on the first entry not below
    // the value, an internal page steps back to the entry before it.
    page.Page.SetPageType(c.External ? ptExternal : ptInternal);
    InsertRows(page.Page, {{int64_t(10), 1, 11}, {int64_t(10), 2, 12}, {int64_t(20), 3, 13}, {int64_t(30), 4, 14},
                           {int64_t(30), 5, 15}});
    TWYVIndexKey key(def, &page.Page);
    auto v = MakeValues(def, {c.Value}, c.RowID);
    TWYVIndexPage& p = page.Page;
    int32_t got = 0;
    switch (c.How) {
      case Exact: got = p.Search(*v, false, key); break;
      case Partial: got = p.SearchPartial(*v, 0, false, key, false); break;
      case Linear: got = p.SearchPartial(*v, 0, true, key, false); break;
      case Next: got = p.SearchNext(*v, false, key); break;
      case NextPartial: got = p.SearchNextPartial(*v, 0, false, key, false); break;
      case RangeStart: got = p.SearchRangeStartKey(*v, key); break;
      case RangeEnd: got = p.SearchRangeEndKey(*v, key); break;
      case Key: got = p.SearchKey(*v, key); break;
      case ForInsert: got = p.SearchKeyForInsert(*v, key); break;
    }
    EXPECT_EQ(got, c.C);
    EXPECT_EQ(key.KeyIndex(), c.KeyIndex);
    EXPECT_EQ(key.RowIndex(), c.RowIndex);
  }
}

// The count includes the starting entry and goes on while row numbers change by exactly one. From
// key 1 the numbers 5, 6, 7 give 3, and the gap before 9 ends the run.
TEST(IndexPage, ReadAheadCountsConsecutiveRowNumbers) {
  TWYVIndexKeyDef def(1, u"PK", itPrimaryKey, {Col(tcInteger)});
  TestIndexOwner owner(def, 128);
  TestPage page(owner);
  InsertRows(page.Page, {{int64_t(1), 0, 5}, {int64_t(2), 0, 6}, {int64_t(3), 0, 7}, {int64_t(4), 0, 9}});
  struct Case {
    int32_t Start, Direction, Max, Expected;
  };
  // Max caps the count: a run of 3 gives 2 when Max is 2. Direction 2 runs backwards, so from the
  // third key 7, 6, 5 give 3.
  for (const Case c : {Case{0, 1, 10, 3}, Case{0, 1, 2, 2}, Case{2, 2, 10, 3}, Case{3, 1, 10, 1}, Case{1, 0, 10, 2}}) {
    TWYVIndexKey key(def, &page.Page);
    key.MoveTo(c.Start);
    EXPECT_EQ(page.Page.GetReadAhead(key, c.Direction, c.Max), c.Expected) << c.Start << " " << c.Direction;
  }
}

// Each call sets bits for the row numbers of the current key, from the current row to one end of
// that key's rows, and leaves the key on the last row it reached. Key 2 with row number 7 must not
// contribute.
TEST(IndexPage, RowBitmapsFromOneKey) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 256);
  TestPage page(owner);
  InsertRows(page.Page, {{int64_t(1), 1, 4}, {int64_t(1), 2, 9}, {int64_t(1), 3, 100}, {int64_t(2), 4, 7}});
  TWYVIndexKey key(def, &page.Page);
  TWYVSparseBitmap next;
  // With 50 bits, row number 100 is out of range. It must be passed over without an error and
  // without ending the walk.
  next.SetBitCount(50);
  key.MoveToRow(1);
  key.SetNextBitmapValue(next);
  EXPECT_EQ(key.RowIndex(), 2);
  EXPECT_FALSE(next.BitSet(4));
  EXPECT_TRUE(next.BitSet(9));
  // Only 9 is set: row number 4 lies before the starting row and 100 is beyond the bitmap.
  EXPECT_EQ(next.TotalBitsSet(), 1);
  TWYVSparseBitmap prior;
  prior.SetBitCount(50);
  // This starts where the forward call stopped, on the row with number 100, skips that number and
  // goes back over 9 and 4.
  key.SetPriorBitmapValue(prior);
  EXPECT_EQ(key.RowIndex(), 0);
  EXPECT_TRUE(prior.BitSet(4));
  EXPECT_TRUE(prior.BitSet(9));
  EXPECT_EQ(prior.TotalBitsSet(), 2);
}

// A plain page may hold a single key with many rows, so underflow has to be judged by row entries;
// judged by keys, this page would count as nearly empty from the start.
TEST(IndexPage, UnderflowCountsRowEntries) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 4096);
  TestPage page(owner);
  // 15 bytes is one key entry of 7 plus one row entry of 8, so (4096 - 11) / 15 gives 272, and the
  // minimum of 136 is half of that.
  ASSERT_EQ(page.Page.MaxKeyCount(), (4096 - 11) / 15);
  ASSERT_EQ(page.Page.MinKeyCount(), 136);
  std::vector<Row> rows;
  for (int32_t i = 1; i <= 140; ++i) rows.push_back({int64_t(1), i, i});
  InsertRows(page.Page, rows);
  EXPECT_EQ(page.Page.KeyCount(), 1);
  EXPECT_FALSE(page.Page.Underflowed());
  TWYVIndexKey key(def, &page.Page);
  // The key object stays on a valid first row after each deletion, so it can be used again without
  // a new search. 140 - 5 = 135 falls just below the minimum of 136.
  for (int32_t i = 0; i < 5; ++i) page.Page.DeleteKey(key);
  EXPECT_TRUE(page.Page.Underflowed());
  EXPECT_EQ(page.Page.RowCount(), 135);
}

// Removing the only row of a key removes the key entry too, so the size falls by 7 + 8 bytes, from
// 41 to 26.
TEST(IndexPage, DeletingTheLastKeyOnlyShrinksTheCounts) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 256);
  TestPage page(owner);
  InsertRows(page.Page, {{int64_t(1), 1, 1}, {int64_t(2), 2, 2}});
  TWYVIndexKey key(def, &page.Page);
  key.Last();
  page.Page.DeleteKey(key);
  EXPECT_EQ(page.Page.KeyCount(), 1);
  EXPECT_EQ(page.Page.TotalPageSize(), 11 + 7 + 8);
  EXPECT_EQ(ReadEntries(page.Page), (std::vector<Entry>{{u"1", 1, 1}}));
}

}  // namespace

namespace {

// The copy must be usable at once, without a Load, so the running row counts have to come across
// with the image; the search and row position below depend on them.
TEST(IndexPage, AssignCopiesImageAndPrefixCounts) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger)});
  TestIndexOwner owner(def, 256);
  TestPage page(owner), copy(owner);
  page.Page.SetNumber(4);
  InsertRows(page.Page, {{int64_t(3), 1, 1}, {int64_t(3), 2, 2}, {int64_t(8), 3, 3}});
  copy.Page.Assign(page.Page);
  EXPECT_TRUE(copy.Page.Compare(page.Page));
  EXPECT_EQ(copy.Page.KeyRowCount(1), 2);
  EXPECT_EQ(ReadEntries(copy.Page), ReadEntries(page.Page));
  TWYVIndexKey key(def, &copy.Page);
  auto v = MakeValues(def, {int64_t(8)}, 3);
  EXPECT_EQ(copy.Page.SearchKey(*v, key), 0);
  // Key 8 is preceded by the two rows of key 3, so its zero-based row position in the page is 2.
  EXPECT_EQ(copy.Page.GetRowPosition(key), 2);
  // Compare takes in the header as well as the entries, so a changed next number alone makes the
  // pages differ.
  copy.Page.SetNextNumber(9);
  EXPECT_FALSE(copy.Page.Compare(page.Page));
}

// On a unique index the row functions still answer, with fixed values: row IDs given on insertion
// are dropped, the row count stays 1 even after SetRowCount, and a row search reports a match.
// Code shared by both kinds of index can then call them without a special case.
TEST(IndexPage, UniqueKeysHaveOneRowAndNoRowID) {
  TWYVIndexKeyDef def(1, u"PK", itPrimaryKey, {Col(tcInteger)});
  TestIndexOwner owner(def, 128);
  TestPage page(owner);
  InsertRows(page.Page, {{int64_t(1), 77, 5}, {int64_t(2), 78, 6}});
  TWYVIndexKey key(def, &page.Page);
  key.MoveTo(1);
  EXPECT_EQ(key.RowCount(), 1);
  key.SetRowCount(9);
  EXPECT_EQ(key.RowCount(), 1);
  EXPECT_EQ(key.GetRowID(), 0);
  EXPECT_EQ(key.Number(), 6);
  EXPECT_EQ(key.SearchRow(1234), 0);
  // With one row for each key, the row position equals the key index.
  EXPECT_EQ(page.Page.GetRowPosition(key), 1);
}

// A key may have values for only the leading columns of its index. The contained object must take
// its count from each assignment, going from one value to two here, and Clear must reset both the
// values and the row ID.
TEST(IndexPage, ContainedKeyValuesHoldAPartialKey) {
  TWYVIndexKeyDef def(1, u"IX", itPlain, {Col(tcInteger), Col(tcCharacter, subNone, 3)});
  auto full = MakeValues(def, {int64_t(4), std::u16string(u"abcdef")}, 12);
  // Text is held within the column's length, cut silently.
  EXPECT_EQ(full->Items(1)->AsString(), u"abc");
  TWYVContainedIndexKeyValues partial(def);
  auto one = MakeValues(def, {int64_t(9)}, 5);
  partial.Assign(*one);
  EXPECT_EQ(partial.Count(), 1);
  EXPECT_EQ(partial.GetRowID(), 5);
  partial.Assign(*full);
  EXPECT_EQ(partial.Count(), 2);
  EXPECT_EQ(partial.Items(1)->AsString(), u"abc");
  partial.Clear();
  EXPECT_TRUE(partial.Items(0)->Null());
  EXPECT_EQ(partial.GetRowID(), 0);
}

}  // namespace
