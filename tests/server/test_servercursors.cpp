// The cursor requests end to end over loopback: Open Table and the
// requests of an open cursor written by hand, their state and rows blocks
// read back exactly, on the table Items of ten rows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "engine/comms/wyvframerules.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/server/wyvserverblocks.h"
#include "tests/server/servercursorsupport.h"
#include "tests/support/testsize.h"

namespace wyv::testserver {
namespace {

using ServerCursorTest = CursorWireFixture;

// ---- Rows blocks ------------------------------------------------------------------------------

// One positioning request: where the cursor stood (0: freshly opened), the
// request, the rows asked for, the position the client reports, and the
// rows block that must come back.
struct RowsCase {
  const char* Name;
  // Row number that SetToRow visits first to learn its row ID. With 0 no row ID is known, so 0
  // fits only requests that send no position.
  int32_t StartRow;
  int32_t Code;
  // Zero and negative counts still bring one row, as the last two cases show.
  int32_t Rows;
  // Goes out only with Next and Prior, the two requests here that carry a position block.
  bool SentBof;
  std::vector<int32_t> Numbers;
  bool Bof;
  // Tells of the row the request landed on, not of the end of the read-ahead. Next from row 9
  // lands on row 10 with Eof false; only Next from row 10 itself, which cannot move, gives true.
  bool Eof;
  // Set for Last and Prior, which read towards the start of the table. The rows still arrive in
  // table order, and the block's offset then points to the last of them.
  bool Backward;
};

TEST_F(ServerCursorTest, RowsBlocksReadAheadFromWhereTheRequestLands) {
  // Prior with 3 from row 6 lands on row 5 and reads back to row 3, which gives {3, 4, 5}. From
  // row 2 it lands on row 1 and finds nothing before it, so the block holds one row and Bof stays
  // false.
  const RowsCase cases[] = {
      {"First with 3", 0, WYV_REQ_FIRST_ROW, 3, false, {1, 2, 3}, true, false, false},
      {"Last with 3", 0, WYV_REQ_LAST_ROW, 3, false, {8, 9, 10}, false, true, true},
      {"Last with 1", 0, WYV_REQ_LAST_ROW, 1, false, {10}, false, true, true},
      {"Next with 5 from the ninth", 9, WYV_REQ_NEXT_ROW, 5, false, {10}, false, false, false},
      {"Next with 5 from the last", 10, WYV_REQ_NEXT_ROW, 5, false, {10}, false, true, false},
      {"Prior with 3 from the sixth", 6, WYV_REQ_PRIOR_ROW, 3, false, {3, 4, 5}, false, false, true},
      {"Prior with 3 from the second", 2, WYV_REQ_PRIOR_ROW, 3, false, {1}, false, false, true},
      {"Prior at BOF", 1, WYV_REQ_PRIOR_ROW, 5, true, {1}, true, false, true},
      {"Set to row 4 with 3", 0, WYV_REQ_SET_TO_ROW, 3, false, {4, 5, 6}, false, false, false},
      {"Next with 2^31-1 from the first", 1, WYV_REQ_NEXT_ROW, INT32_MAX, false, {2, 3, 4, 5, 6, 7, 8, 9, 10},
       false, false, false},
      {"Next with 0 from the first", 1, WYV_REQ_NEXT_ROW, 0, false, {2}, false, false, false},
      {"Next with -7 from the first", 1, WYV_REQ_NEXT_ROW, -7, false, {2}, false, false, false},
  };
  auto client = Client();
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case opens its own cursor, so neither position nor flags carry over from the case
    // before. It is freed at the end of the loop body.
    const int32_t cursor = OpenItems(*client);
    ASSERT_GT(cursor, 0);
    int32_t rowID = 0;
    if (c.StartRow > 0) {
      RowsBlock at = SetToRow(*client, cursor, c.StartRow);
      ASSERT_EQ(at.RowIDs.size(), 1u);
      rowID = at.RowIDs[0];
      // Moved away, so that only the position block can put it back.
      SetToRow(*client, cursor, c.StartRow == 5 ? 6 : 5);
    }
    // The arguments follow a fixed order: the row number for Set to Row, or the position block for
    // Next and Prior, and the row count last for every request.
    RawReply reply = CursorExchange(*client, c.Code, cursor, [&](TWYVMemoryStream& s) {
      if (c.Code == WYV_REQ_SET_TO_ROW) s.WriteInteger(4);
      if (c.Code == WYV_REQ_NEXT_ROW || c.Code == WYV_REQ_PRIOR_ROW) WritePosition(s, rowID, c.SentBof);
      s.WriteInteger(c.Rows);
    });
    ASSERT_EQ(reply.Code, 0);
    // The state block comes before the rows block in the reply. Reading it moves the body on to
    // the rows, so these two reads cannot change places.
    const CursorState state = ReadState(reply.Body());
    EXPECT_EQ(state.RowCount, ItemCount);
    EXPECT_EQ(state.TotalRowCount, ItemCount);
    EXPECT_FALSE(state.FiltersInEffect);
    RowsBlock rows = ReadRows(reply.Body(), Layout);
    EXPECT_EQ(rows.Numbers, c.Numbers);
    EXPECT_EQ(rows.Ids, c.Numbers);  // Id n lies in row n
    EXPECT_EQ(rows.Bof, c.Bof);
    EXPECT_EQ(rows.Eof, c.Eof);
    // One record is a row buffer of RowSize bytes plus four bytes more.
    const int32_t record = 4 + Layout.RowSize;
    EXPECT_EQ(rows.Length, int32_t(c.Numbers.size()) * record);
    // For a backward block the offset is the start of the last record. With {3, 4, 5} the length
    // is three records and the offset two records, which is row 5, where the cursor landed.
    EXPECT_EQ(rows.Offset, c.Backward ? rows.Length - Layout.RowSize - 4 : 0);
    // Nothing may be left over once both blocks have been read.
    EXPECT_EQ(reply.BodySize(), 0);
    EXPECT_EQ(CursorExchange(*client, WYV_REQ_FREE_CURSOR, cursor, {}).Code, 0);
  }
}

TEST_F(ServerCursorTest, RowsToReadIsKeptPerRequestThatSendsOne) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  // Each request uses the count it sends.
  RawReply first = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(7); });
  ASSERT_EQ(first.Code, 0);
  // The result is not needed, but the block must be read to reach the rows behind it.
  ReadState(first.Body());
  ASSERT_EQ(ReadRows(first.Body(), Layout).Numbers.size(), 7u);
  // The serving thread keeps the count of the last request, which lets the test see it from
  // outside the reply.
  EXPECT_EQ(ServingThread().RowsToRead(), 7);
  // Set to Row Values with 2 after a request with 1: the values of row 5
  // (its buffer after the header).
  const std::vector<uint8_t> image = RowImage(*client, cursor, 5);
  RawReply values = CursorExchange(*client, WYV_REQ_SET_TO_ROW_VALUES, cursor, [&](TWYVMemoryStream& s) {
    // The first 17 bytes of the image are its header. This request takes the values alone, so both
    // the pointer and the length skip them.
    s.Write(image.data() + 17, int32_t(image.size()) - 17);
    s.WriteInteger(2);
  });
  ASSERT_EQ(values.Code, 0);
  ReadState(values.Body());
  // Two rows, not the seven or the one asked for earlier: the count in this request is the one
  // that applied.
  EXPECT_EQ(ReadRows(values.Body(), Layout).Numbers, (std::vector<int32_t>{5, 6}));
  // Empty Cursor takes its count from the four bytes after its flag; on a
  // read-only cursor it fails, and the count was still taken.
  const int32_t readOnly = OpenItems(*client, /*ReadOnly=*/true);
  RawReply empty = CursorExchange(*client, WYV_REQ_EMPTY_CURSOR, readOnly, [](TWYVMemoryStream& s) {
    s.WriteBoolean(true);
    s.WriteInteger(2);
  });
  EXPECT_EQ(empty.Code, 1000);
  EXPECT_EQ(ServingThread().RowsToRead(), 2);
}

TEST_F(ServerCursorTest, ARangeOfFourRowsEndsTheReadAtItsLastRow) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  std::vector<int32_t> rowIDs;
  // Row IDs are looked up by row number: index 0 is row 1, index 1 is row 3 and index 2 is row 4.
  // The range below uses the outer two, and the Next request starts from the middle one.
  for (int32_t n : {1, 3, 4}) rowIDs.push_back(SetToRow(*client, cursor, n).RowIDs.at(0));
  auto key = [](TWYVMemoryStream& s, int32_t RowID) {
    s.WriteInteger(1);
    s.WriteBoolean(false);
    s.WriteInteger(RowID);
    s.WriteInteger(0);
  };
  // The body is the start key, the end key, the position and the row count. Both keys come from
  // the same lambda and differ only in their row ID.
  RawReply range = CursorExchange(*client, WYV_REQ_SET_RANGE, cursor, [&](TWYVMemoryStream& s) {
    key(s, rowIDs[0]);
    key(s, rowIDs[2]);
    WritePosition(s, rowIDs[2]);
    s.WriteInteger(1);
  });
  ASSERT_EQ(range.Code, 0);
  const CursorState state = ReadState(range.Body());
  EXPECT_TRUE(state.RangeInEffect);
  // Both ends belong to the range: rows 1 to 4 make four rows.
  EXPECT_EQ(state.RowCount, 4);
  // Next with 5 from the third of the four rows: only the fourth, with the
  // BOF and EOF of the row it landed on (before the rows were read).
  RawReply next = CursorExchange(*client, WYV_REQ_NEXT_ROW, cursor, [&](TWYVMemoryStream& s) {
    WritePosition(s, rowIDs[1]);
    s.WriteInteger(5);
  });
  ASSERT_EQ(next.Code, 0);
  ReadState(next.Body());
  RowsBlock rows = ReadRows(next.Body(), Layout);
  EXPECT_EQ(rows.Numbers, std::vector<int32_t>{4});
  EXPECT_FALSE(rows.Bof);
  EXPECT_FALSE(rows.Eof);
}

// ---- Version gates ----------------------------------------------------------------------------

// The bytes of Items' Open Table reply after the cursor handle, made by a
// local cursor on the same table for a client of Version.
std::vector<uint8_t> ExpectedLayout(TWYVCursor& Cursor, int64_t Version) {
  TWYVMemoryStream s(csUnicode);
  // The read-only flag leads the layout, and only from this version on. Each gate here must match
  // the reply's field order, or every later byte is compared at the wrong place.
  if (Version >= WYV_VERSION_OUTPUT_PARAMS) s.WriteBoolean(Cursor.ReadOnly());
  // The version is set before saving, and on every call, because the same local cursor is used for
  // all versions and would otherwise keep the one from the previous call.
  Cursor.Columns().SetCatalogVersion(Currency::FromRaw(Version));
  Cursor.Indexes().SetCatalogVersion(Currency::FromRaw(Version));
  Cursor.Columns().Save(s, false);
  // The cursor columns sit between the columns and the indexes, so an older client's reply goes
  // straight from one to the other.
  if (Version >= WYV_VERSION_CURSOR_COLUMNS) Cursor.CursorColumns().Save(s, false);
  Cursor.Indexes().Save(s, false);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

TEST_F(ServerCursorTest, OpenTableReplyFollowsTheClientVersion) {
  auto engine = testsession::MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
  auto session = testsession::MakeSession(*engine);
  session->RealDatabaseManagers = true;
  session->Open(u"local:1", u"Local", u"");
  session->Login(AdminName, AdminPassword);
  // Opened once, with the same two flags as the request below, so that both cursors describe the
  // table in the same way.
  std::unique_ptr<TWYVCursor> local(session->OpenDatabase(DatabaseName, ltShared)->OpenTable(u"", ItemsTable, false, false));
  for (int64_t version : {10100, 10500, 10600, 20200, 20300, 20700, 20800}) {
    SCOPED_TRACE(version);
    auto client = Client(version);
    RawReply reply = client->Exchange(WYV_REQ_OPEN_TABLE, [&](TWYVMemoryStream& s) {
      s.WriteInteger(Database);
      s.WriteString(u"");
      s.WriteString(ItemsTable);
      s.WriteBoolean(false);
      s.WriteBoolean(false);
    });
    ASSERT_EQ(reply.Code, 0);
    // The handle is checked only for being positive and is taken off first, since the expected
    // bytes start after it.
    EXPECT_GT(reply.Body().ReadInteger(), 0);
    const std::vector<uint8_t> expected = ExpectedLayout(*local, version);
    // This must stop the test on failure: the comparison below copies that many bytes straight
    // from the body's memory.
    ASSERT_GE(reply.BodySize(), int32_t(expected.size()));
    const uint8_t* body = reply.Body().Memory() + reply.Body().Position();
    EXPECT_EQ(std::vector<uint8_t>(body, body + expected.size()), expected);
    // The raw comparison did not move the body's position, so the layout is skipped by hand to
    // reach the state block.
    reply.Body().Position(reply.Body().Position() + int32_t(expected.size()));
    const CursorState state = ReadState(reply.Body());
    EXPECT_EQ(state.ActiveIndex, local->ActiveIndex());
    EXPECT_EQ(state.RowCount, ItemCount);
    EXPECT_EQ(reply.BodySize(), 0);
  }
}

TEST_F(ServerCursorTest, RefreshAnswersItsResultFrom201) {
  for (int64_t version : {10500, 20000, 20100, 20800}) {
    SCOPED_TRACE(version);
    auto client = Client(version);
    const int32_t cursor = OpenItems(*client);
    const int32_t rowID = SetToRow(*client, cursor, 2).RowIDs.at(0);
    RawReply reply = CursorExchange(*client, WYV_REQ_REFRESH_CURSOR, cursor, [&](TWYVMemoryStream& s) {
      WritePosition(s, rowID);
      s.WriteInteger(2);
    });
    ASSERT_EQ(reply.Code, 0);
    // A rows block is ten bytes of head followed by its records, here two of them for rows 2 and
    // 3.
    const int32_t rowsBlock = 10 + 2 * (4 + Layout.RowSize);
    const int32_t stateBlock = 22;
    // A 2.00 client gets just the state and rows blocks; a 2.01 client gets one byte more, ahead
    // of both.
    EXPECT_EQ(reply.BodySize(), (version >= WYV_VERSION_REFRESH_RESULT ? 1 : 0) + stateBlock + rowsBlock);
    if (version >= WYV_VERSION_REFRESH_RESULT) {
      // Besides checking the result, this read takes its byte off the body. Left there, it would
      // shift the state block by one.
      EXPECT_FALSE(reply.Body().ReadBoolean());
    }
    ReadState(reply.Body());
    EXPECT_EQ(ReadRows(reply.Body(), Layout).Numbers, (std::vector<int32_t>{2, 3}));
  }
}

TEST_F(ServerCursorTest, InitializeRowComesInTheFormOfTheClientVersion) {
  struct Case {
    int64_t Version;
    TWYVRowImageForm Form;
  };
  const Case cases[] = {
      {10100, {}}, {10500, {}}, {20200, {}}, {20500, {true, false}}, {20700, {true, true}}, {20800, {true, true}},
  };
  // Counts the values of a row that can each carry a modified flag, so it must follow the columns
  // of Items.
  const int32_t values = 3;  // __RowID, Id, Ref
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    auto client = Client(c.Version);
    const int32_t cursor = OpenItems(*client);
    RawReply reply = CursorExchange(*client, WYV_REQ_INITIALIZE_ROW, cursor, {});
    ASSERT_EQ(reply.Code, 0);
    // The modified flags add one byte for each value and the BLOB section adds four. A 2.05 client
    // therefore gets RowSize + 3 bytes, and a 2.07 client RowSize + 7.
    EXPECT_EQ(reply.BodySize(), Layout.RowSize + (c.Form.Modified ? values : 0) + (c.Form.Blobs ? 4 : 0));
  }
}

TEST_F(ServerCursorTest, RowImagesAndLockArgumentsFollowTheClientVersion) {
  // The row a client sends: plain from 2.07 clients, with its (empty) BLOB
  // section from the others; 2.04 and later add retry count and wait time.
  struct Case {
    int64_t Version;
    bool SendBlobs;
    bool SendRetry;
    int32_t Expected;
  };
  // A 2.03 client that sends the retry values anyway is still served; the eight extra bytes do no
  // harm. Too few bytes give 600: a 2.07 body needs eight after the plain image but the BLOB count
  // alone is four, and a 2.08 body needs twelve but the retry values alone are eight.
  const Case cases[] = {
      {10100, true, false, 0},  {20300, true, false, 0},  {20300, true, true, 0},   {20400, true, true, 0},
      {20400, true, false, 600}, {20700, false, true, 0}, {20700, true, false, 600}, {20800, true, true, 0},
      {20800, false, true, 600},
  };
  // Each case locks a row of its own: the sessions stay (dead) with theirs.
  int32_t row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Version << (c.SendBlobs ? " with BLOBs" : " plain")
                                    << (c.SendRetry ? " with retry" : ""));
    auto client = Client(c.Version);
    const int32_t cursor = OpenItems(*client);
    // The nine cases use rows 1 to 9. Items has ten rows, so only one more case fits before the
    // table must grow.
    const std::vector<uint8_t> image = RowImage(*client, cursor, ++row);
    RawReply lock = CursorExchange(*client, WYV_REQ_LOCK_ROW, cursor, [&](TWYVMemoryStream& s) {
      s.Write(image.data(), int32_t(image.size()));
      // A count of zero is the whole BLOB section when the row has no BLOBs to send.
      if (c.SendBlobs) s.WriteInteger(0);
      if (c.SendRetry) {
        s.WriteInteger(-1);
        s.WriteInteger(-1);
      }
    });
    EXPECT_EQ(lock.Code, c.Expected);
    if (c.Expected == 0) {
      // A granted lock is answered by the code alone, with no state or rows block.
      EXPECT_EQ(lock.BodySize(), 0);
    }
  }
}

// ---- Handles the session does not hold ------------------------------------------------------------

TEST_F(ServerCursorTest, AForeignCursorHandleIsAnsweredWith1103AndNothingRuns) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  const int32_t codes[] = {180, 181, 183, 184, 190, 200, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220,
                           221, 222, 223, 224, 225, 230, 231, 232, 233, 234, 235, 236, 237, 238, 240, 241, 243};
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    // The body carries no arguments after the handle. The answer is 1103 for each code, not the
    // 600 of a body cut short, so the handle is checked before any argument is read.
    RawReply reply = CursorExchange(*client, code, cursor + 1000, {});
    EXPECT_EQ(reply.Code, 1103);
    EXPECT_EQ(ReplyText(reply), SInvalidRequest);
  }
  // The cursor itself is untouched and still answers.
  RawReply first = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(1); });
  EXPECT_EQ(first.Code, 0);
  // Freed, its handle is foreign too.
  EXPECT_EQ(CursorExchange(*client, WYV_REQ_FREE_CURSOR, cursor, {}).Code, 0);
  // The second free of the same handle must fail, which shows that the first one took it out of
  // the session.
  EXPECT_EQ(CursorExchange(*client, WYV_REQ_FREE_CURSOR, cursor, {}).Code, 1103);
  // Open Table on a database the session does not hold.
  RawReply open = client->Exchange(WYV_REQ_OPEN_TABLE, [&](TWYVMemoryStream& s) {
    // A database handle is checked in the same way, and gives the same code as a foreign cursor.
    s.WriteInteger(Database + 1000);
    s.WriteString(u"");
    s.WriteString(ItemsTable);
    s.WriteBoolean(false);
    s.WriteBoolean(false);
  });
  EXPECT_EQ(open.Code, 1103);
}

// ---- Row locks ------------------------------------------------------------------------------------

TEST_F(ServerCursorTest, GetCurrentRowLocksOnlyTheFirstRowItReads) {
  auto client = Client();
  Pessimistic(*client);
  const int32_t cursor = OpenItems(*client);
  RowsBlock at = SetToRow(*client, cursor, 2);
  // A row image cut short is refused before anything runs.
  RawReply get = CursorExchange(*client, WYV_REQ_GET_CURRENT_ROW, cursor, [&](TWYVMemoryStream& s) {
    s.WriteInteger(0);
  });
  // The four bytes sent are fewer than the row image that the request starts with. The lock check
  // further down depends on this attempt having no effect.
  EXPECT_EQ(get.Code, 600);
  // A whole request: a row image (read, not used), position, rows.
  get = CursorExchange(*client, WYV_REQ_GET_CURRENT_ROW, cursor, [&](TWYVMemoryStream& s) {
    // Zeros are enough here: the row to read is chosen by the row ID in the position block, not by
    // the image.
    std::vector<uint8_t> blank(size_t(Layout.RowSize), 0);
    s.Write(blank.data(), int32_t(blank.size()));
    s.WriteInteger(0);
    WritePosition(s, at.RowIDs.at(0));
    s.WriteInteger(3);
  });
  ASSERT_EQ(get.Code, 0);
  ReadState(get.Body());
  // The read starts on the row named by the position and not after it, unlike Next: row 2 with a
  // count of 3 gives 2, 3 and 4.
  EXPECT_EQ(ReadRows(get.Body(), Layout).Numbers, (std::vector<int32_t>{2, 3, 4}));
  // Another session finds row 2 locked, rows 3 and 4 free.
  auto other = Client();
  Pessimistic(*other);
  // The second session needs a cursor and row images of its own, since a handle is valid only in
  // the session that opened it.
  const int32_t otherCursor = OpenItems(*other);
  for (int32_t n : {2, 3, 4}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> image = RowImage(*other, otherCursor, n);
    RawReply lock = CursorExchange(*other, WYV_REQ_LOCK_ROW, otherCursor, [&](TWYVMemoryStream& s) {
      s.Write(image.data(), int32_t(image.size()));
      // The first zero is the empty BLOB section; the other two are the retry count and the wait
      // time.
      s.WriteInteger(0);
      s.WriteInteger(0);
      s.WriteInteger(0);
    });
    // Success is expected exactly for rows 3 and 4. For row 2 any error code passes, and the code
    // is printed when the expectation fails.
    EXPECT_EQ(lock.Code == 0, n != 2) << lock.Code;
  }
}

// ---- Streams and cached updates --------------------------------------------------------------------

TEST_F(ServerCursorTest, SaveToStreamThenLoadFromStreamRestoresTheRows) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  const int32_t firstRowID = SetToRow(*client, cursor, 1).RowIDs.at(0);
  RawReply saved = CursorExchange(*client, WYV_REQ_SAVE_TO_STREAM, cursor, [&](TWYVMemoryStream& s) {
    WritePosition(s, firstRowID, true);
    s.WriteInteger(1);
  });
  ASSERT_EQ(saved.Code, 0);
  // The reply starts with the byte count of the saved stream, then come the stream itself, the
  // state block and the rows block.
  const int32_t size = saved.Body().ReadInteger();
  ASSERT_GT(size, 0);
  // The count must fit in what is left of the body before it is used to copy from the body's
  // memory.
  ASSERT_LE(size, saved.BodySize());
  std::vector<uint8_t> bytes(saved.Body().Memory() + saved.Body().Position(),
                             saved.Body().Memory() + saved.Body().Position() + size);
  saved.Body().Position(saved.Body().Position() + size);
  EXPECT_EQ(ReadState(saved.Body()).RowCount, ItemCount);
  // Read only to use up the block, so that the next check can show that nothing follows it.
  ReadRows(saved.Body(), Layout);
  EXPECT_EQ(saved.BodySize(), 0);
  // Emptied, then loaded from the bytes.
  RawReply empty = CursorExchange(*client, WYV_REQ_EMPTY_CURSOR, cursor, [](TWYVMemoryStream& s) {
    s.WriteBoolean(false);
    s.WriteInteger(1);
  });
  ASSERT_EQ(empty.Code, 0);
  // Shows that the table is really empty, so that the ten rows found later can only come from the
  // load.
  EXPECT_EQ(ReadState(empty.Body()).RowCount, 0);
  RawReply loaded = CursorExchange(*client, WYV_REQ_LOAD_FROM_STREAM, cursor, [&](TWYVMemoryStream& s) {
    s.WriteInteger(int32_t(bytes.size()));
    s.Write(bytes.data(), int32_t(bytes.size()));
    // The emptied cursor has no row to name, so the position has row ID 0 and both of its flags
    // set.
    WritePosition(s, 0, true, true);
    s.WriteInteger(1);
  });
  ASSERT_EQ(loaded.Code, 0) << ToUtf8(ReplyText(loaded));
  EXPECT_EQ(ReadState(loaded.Body()).RowCount, ItemCount);
  // Asks for 20 rows where ten are expected, so that rows loaded twice would show up in the block
  // as well.
  RawReply first = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(20); });
  ASSERT_EQ(first.Code, 0);
  ReadState(first.Body());
  EXPECT_EQ(ReadRows(first.Body(), Layout).Ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(ServerCursorTest, ByteCountsBeyondTheRequestAreRefusedBeforeAnythingRuns) {
  // Count, the bytes actually sent.
  struct Case {
    int32_t Code;
    // The byte count written into the request, which need not agree with Sent.
    int32_t Count;
    int32_t Sent;
  };
  // Both requests get the same three kinds of count: larger than the bytes that follow, negative,
  // and the largest 32-bit value. That last one would overflow if a position were added to it in
  // 32 bits.
  const Case cases[] = {
      {WYV_REQ_LOAD_FROM_STREAM, 1000, 10},         {WYV_REQ_LOAD_FROM_STREAM, -1, 0},
      {WYV_REQ_LOAD_FROM_STREAM, INT32_MAX, 16},    {WYV_REQ_APPLY_CACHED_UPDATES, 1000, 10},
      {WYV_REQ_APPLY_CACHED_UPDATES, -5, 0},        {WYV_REQ_APPLY_CACHED_UPDATES, INT32_MAX, 16},
  };
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Code << " claiming " << c.Count);
    RawReply reply = CursorExchange(*client, c.Code, cursor, [&](TWYVMemoryStream& s) {
      // Apply Cached Updates has a flag before its byte count. Without it the count would be read
      // from the wrong place and the case would test something else.
      if (c.Code == WYV_REQ_APPLY_CACHED_UPDATES) s.WriteBoolean(false);
      s.WriteInteger(c.Count);
      for (int32_t i = 0; i < c.Sent; ++i) s.WriteByte(uint8_t(i));
    });
    EXPECT_EQ(reply.Code, 600);
    const std::u16string text = ReplyText(reply);
    // Code 600 also answers other short bodies, so the text is checked to show that the byte count
    // itself was refused.
    EXPECT_NE(text.find(u"byte count"), std::u16string::npos) << ToUtf8(text);
  }
  // The table is as it was.
  RawReply first = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(1); });
  ASSERT_EQ(first.Code, 0);
  EXPECT_EQ(ReadState(first.Body()).RowCount, ItemCount);
}

// ---- The frame limit and the rows stream ---------------------------------------------------------

TEST_F(ServerCursorTest, ARowsBlockStopsBeforeTheFrameLimitAndTheClientAsksAgain) {
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  // From now on the server's frames hold the state block and a few rows of
  // Items, not ten.
  constexpr int32_t limit = 256;
  // Set only after the cursor is open, so the Open Table reply with its layout is still sent under
  // the usual limit.
  ServingThread().CommsManager().SetMaxFrameSize(limit);
  const int32_t record = 4 + Layout.RowSize;
  // Guards the test itself: if all ten rows could fit, one reply would do and the limit would
  // never be reached. With 256 bytes this needs records of at least 26 bytes, as 256 / 26 is 9.
  ASSERT_LT(limit / record, ItemCount) << "the rows must not all fit";
  std::vector<int32_t> seen;
  RawReply reply = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) {
    s.WriteInteger(WYV_MAX_ROWS_TO_READ);
  });
  // Each reply must bring at least one row, so ten rounds are enough for ten rows. The bound keeps
  // a server that repeats rows from looping for ever.
  for (int32_t round = 0; round < ItemCount && reply.Code == 0; ++round) {
    ReadState(reply.Body());
    RowsBlock rows = ReadRows(reply.Body(), Layout);
    ASSERT_FALSE(rows.Numbers.empty());
    // The whole frame counts against the limit: the frame header, 22 bytes of state, ten bytes of
    // rows head and the records.
    EXPECT_LE(WYV_FRAME_HEADER_SIZE + 22 + 10 + rows.Length, limit);
    seen.insert(seen.end(), rows.Numbers.begin(), rows.Numbers.end());
    if (seen.back() == ItemCount) break;
    reply = CursorExchange(*client, WYV_REQ_NEXT_ROW, cursor, [&](TWYVMemoryStream& s) {
      // The next request continues from the last row received, not from the row the server landed
      // on. This is what keeps the joined blocks free of gaps and repeats.
      WritePosition(s, rows.RowIDs.back());
      s.WriteInteger(WYV_MAX_ROWS_TO_READ);
    });
  }
  ASSERT_EQ(reply.Code, 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(ServerCursorTest, TheRowsStreamIsReusedOnceWarm) {
  if (testsize::ThreadSanitized)
    GTEST_SKIP() << "reads the serving thread's own stream, which it may trim when idle";
  auto client = Client();
  const int32_t cursor = OpenItems(*client);
  auto readAll = [&] {
    RawReply reply = CursorExchange(*client, WYV_REQ_FIRST_ROW, cursor, [](TWYVMemoryStream& s) { s.WriteInteger(10); });
    // A failure here leaves only the lambda; the test goes on with the checks after the call.
    ASSERT_EQ(reply.Code, 0);
  };
  readAll();
  // Held by reference, so the checks after the loop see the stream as it is then.
  const TWYVMemoryStream& rows = ServingThread().RowsStream();
  const int32_t warm = rows.AllocatedBytes();
  // After one full read the stream must have room for all ten records; this makes it warm.
  EXPECT_GE(warm, ItemCount * (4 + Layout.RowSize));
  EXPECT_EQ(rows.Position(), 0);
  for (int32_t i = 0; i < 3; ++i) readAll();
  // Equal and not merely no larger: the memory is neither grown nor given back between requests of
  // the same size.
  EXPECT_EQ(rows.AllocatedBytes(), warm);
  EXPECT_EQ(rows.Position(), 0);
}

}  // namespace
}  // namespace wyv::testserver
