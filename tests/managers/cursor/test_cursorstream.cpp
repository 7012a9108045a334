// The cursor stream of a real local session's cursors, in an ANSI and a
// Unicode engine: the bytes SaveToStream writes (an empty cursor, one row of
// every data type, row chunks closed past 65,536 bytes, the size prefix),
// the load cases, and the strict reading of row chunks: a stream cut at any
// byte, or one whose values are not of the target columns' types, raises
// 1003 and inserts nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/cursor/wyvcursorstreamformat.h"
#include "tests/managers/cursor/cursortestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cursortest::CharsetFixture;
using cursortest::DefaultSignatureDigest;
using cursortest::OpenCursor;
using cursortest::THandBytes;
using cursortest::ValueOf;

constexpr char16_t SCut[] = u"An error occurred in the cursor stream (The stream data is truncated or invalid)";

class CursorStreamTest : public CharsetFixture {
 protected:
  void SetUp() override {
    CharsetFixture::SetUp();
    Run(u"CREATE TABLE People (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  }

  std::vector<uint8_t> Save(std::u16string_view Table, bool WriteSize = false) {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, Table);
    TWYVMemoryStream stream(CharacterSet());
    cursor->SaveToStream(stream, WriteSize);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
  }

  // Loads Bytes into Table (BytesToLoad 0 unless given); the error text, or
  // "no error".
  std::string Load(std::u16string_view Table, const std::vector<uint8_t>& Bytes, int32_t BytesToLoad = 0) {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, Table);
    TWYVMemoryStream stream(CharacterSet());
    if (!Bytes.empty()) stream.Write(Bytes.data(), int32_t(Bytes.size()));
    stream.Position(0);
    return ErrorTextOf([&] { cursor->LoadFromStream(stream, BytesToLoad); });
  }

  int32_t Count(std::u16string_view Table) { return OpenCursor(*Db, Table)->RowCount(); }

  std::vector<std::string> RowsOf(std::u16string_view Table) {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, Table);
    return Rows(*cursor);
  }

  // Chunk 1 as this engine writes it.
  THandBytes Header() const {
    THandBytes body(CharacterSet());
    body.Raw(DefaultSignatureDigest(CharacterSet())).Int64(CursorStreamVersion);
    return body;
  }
  // Chunk 2 naming Names.
  THandBytes ColumnsChunk(const std::vector<std::u16string>& Names) const {
    THandBytes body(CharacterSet());
    body.Int32(int32_t(Names.size()));
    for (const std::u16string& name : Names) body.Text(name);
    return body;
  }
  // A whole stream: the header, the columns and one row chunk per entry.
  std::vector<uint8_t> Stream(const std::vector<std::u16string>& Names, const std::vector<THandBytes>& RowChunks) const {
    THandBytes out(CharacterSet());
    out.Chunk(Header()).Chunk(ColumnsChunk(Names));
    for (const THandBytes& chunk : RowChunks) out.Chunk(chunk);
    return out.Bytes;
  }
  // One People row: Id and Name (NULL when Name is "null").
  THandBytes PeopleRow(int32_t Id, std::u16string_view Name) const {
    THandBytes row(CharacterSet());
    row.Byte(0).Int32(Id);
    if (Name == u"null")
      row.Byte(1);
    else
      row.Byte(0).Text(Name);
    return row;
  }
  void InsertPeople(int32_t Id, std::u16string_view Name) {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People");
    cursortest::InsertRow(*cursor, [&](TWYVCursorRow& Row) {
      ValueOf(Row, u"Id").AsInteger(Id);
      ValueOf(Row, u"Name").AsString(Name);
    });
  }
};

// ---- Golden bytes ---------------------------------------------------------------------------

TEST_P(CursorStreamTest, AnEmptyCursorWritesTheHeaderAndTheColumnsOnly) {
  const std::vector<uint8_t> expected = Stream({u"Id", u"Name"}, {});
  EXPECT_EQ(Save(u"People"), expected);
  // The size prefix counts every byte after it.
  THandBytes sized(CharacterSet());
  sized.Int32(int32_t(expected.size())).Raw(expected);
  EXPECT_EQ(Save(u"People", /*WriteSize=*/true), sized.Bytes);
}

TEST_P(CursorStreamTest, OneRowOfEveryDataType) {
  Run(u"CREATE TABLE Every (Id INTEGER, C VARCHAR(10), B VARBYTE(4), L BLOB, K CLOB, Flag BOOLEAN, S SMALLINT, "
      u"Big BIGINT, F FLOAT, D DECIMAL(10,2), Da DATE, Ti TIME, Ts TIMESTAMP, Ym INTERVAL YEAR TO MONTH, "
      u"Dt INTERVAL DAY TO SECOND, Nothing INTEGER, PRIMARY KEY (Id))");
  {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Every");
    cursortest::InsertRow(*cursor, [&](TWYVCursorRow& Row) {
      ValueOf(Row, u"Id").AsInteger(7);
      ValueOf(Row, u"C").AsString(u"h\u00e9");
      const uint8_t bytes[] = {0xDE, 0xAD};
      ValueOf(Row, u"B").AsBytes(bytes);
      TWYVMemoryStream blob(csAnsi);
      const uint8_t blobBytes[] = {1, 2, 3};
      blob.Write(blobBytes, 3);
      blob.Position(0);
      ValueOf(Row, u"L").AsBlob(blob);
      ValueOf(Row, u"K").AsString(u"ab");
      ValueOf(Row, u"Flag").AsBoolean(true);
      ValueOf(Row, u"S").AsSmallInt(-2);
      ValueOf(Row, u"Big").AsLargeInt(int64_t(1) << 40);
      ValueOf(Row, u"F").AsDouble(1.5);
      ValueOf(Row, u"D").AsString(u"12.25");
      ValueOf(Row, u"Da").AsDate(730000);
      ValueOf(Row, u"Ti").AsTime(3600000);
      ValueOf(Row, u"Ts").AsTimeStamp(int64_t(63000000000000));
      ValueOf(Row, u"Ym").AsYearMonthInterval(14);
      ValueOf(Row, u"Dt").AsDayTimeInterval(int64_t(90061000));
      ValueOf(Row, u"Nothing").SetNull(true);
    });
  }
  THandBytes row(CharacterSet());
  row.Byte(0).Int32(7);
  row.Byte(0).Text(u"h\u00e9");
  row.Byte(0).Int32(2).Byte(0xDE).Byte(0xAD);
  row.Byte(0).Int32(3).Byte(1).Byte(2).Byte(3);
  // A CLOB's bytes are its stored text: 8-bit, or UTF-16LE in a Unicode engine.
  row.Byte(0).Int32(CharacterSet() == csUnicode ? 4 : 2).Chars(u"ab");
  row.Byte(0).Byte(1);
  row.Byte(0).Int16(-2);
  row.Byte(0).Int64(int64_t(1) << 40);
  row.Byte(0).Double(1.5);
  row.Byte(0).Int64(122500);
  row.Byte(0).Int32(730000);
  row.Byte(0).Int32(3600000);
  row.Byte(0).Int64(int64_t(63000000000000));
  row.Byte(0).Int32(14);
  row.Byte(0).Int64(int64_t(90061000));
  row.Byte(1);
  const std::vector<uint8_t> expected =
      Stream({u"Id", u"C", u"B", u"L", u"K", u"Flag", u"S", u"Big", u"F", u"D", u"Da", u"Ti", u"Ts", u"Ym", u"Dt",
              u"Nothing"},
             {row});
  EXPECT_EQ(Save(u"Every"), expected);

  // And back: a copy of the table loads the same row.
  Run(u"CREATE TABLE EveryCopy (Id INTEGER, C VARCHAR(10), B VARBYTE(4), L BLOB, K CLOB, Flag BOOLEAN, "
      u"S SMALLINT, Big BIGINT, F FLOAT, D DECIMAL(10,2), Da DATE, Ti TIME, Ts TIMESTAMP, "
      u"Ym INTERVAL YEAR TO MONTH, Dt INTERVAL DAY TO SECOND, Nothing INTEGER, PRIMARY KEY (Id))");
  EXPECT_EQ(Load(u"EveryCopy", expected), "no error");
  EXPECT_EQ(Save(u"EveryCopy"), expected);
}

TEST_P(CursorStreamTest, RowChunksCloseOncePast65536Bytes) {
  // Rows of exactly 1,000 bytes: Id (5) and a text of 995 bytes with its
  // null flag and count.
  const int32_t chars = CharacterSet() == csUnicode ? 495 : 990;
  Run(u"CREATE TABLE Wide (Id INTEGER, Pad VARCHAR(1000), PRIMARY KEY (Id))");
  {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Wide");
    for (int32_t i = 1; i <= 70; ++i)
      cursortest::InsertRow(*cursor, [&](TWYVCursorRow& Row) {
        ValueOf(Row, u"Id").AsInteger(i);
        ValueOf(Row, u"Pad").AsString(std::u16string(size_t(chars), u'x'));
      });
  }
  const std::vector<uint8_t> bytes = Save(u"Wide", /*WriteSize=*/true);
  // Walk the chunks: the prefix, the header, the columns, then the rows.
  std::vector<int32_t> sizes;
  size_t at = 4;
  while (at + 4 <= bytes.size()) {
    int32_t size = 0;
    std::memcpy(&size, bytes.data() + at, 4);
    sizes.push_back(size);
    at += 4 + size_t(size);
  }
  EXPECT_EQ(at, bytes.size());
  ASSERT_EQ(sizes.size(), 4u);
  EXPECT_EQ(sizes[0], CursorStreamHeaderSize);
  EXPECT_EQ(sizes[2], 66 * 1000);
  EXPECT_EQ(sizes[3], 4 * 1000);
  int32_t prefix = 0;
  std::memcpy(&prefix, bytes.data(), 4);
  EXPECT_EQ(size_t(prefix), bytes.size() - 4);
}

// ---- Loading --------------------------------------------------------------------------------

TEST_P(CursorStreamTest, LoadCases) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::string Outcome;
    std::vector<std::string> Rows;
  };
  THandBytes otherDigest(CharacterSet());
  otherDigest.Raw(std::vector<uint8_t>(16, 0xAB)).Int64(CursorStreamVersion);
  THandBytes noColumns(CharacterSet());
  noColumns.Int32(0);
  THandBytes shortHeader(CharacterSet());
  shortHeader.Raw(DefaultSignatureDigest(CharacterSet()));
  THandBytes nameOnly(CharacterSet());
  nameOnly.Byte(0).Text(u"Ann").Byte(0).Int32(4);
  const std::vector<TCase> cases = {
      {"empty source", {}, "1003 An error occurred in the cursor stream (The stream signature is invalid)", {}},
      {"another signature",
       THandBytes(CharacterSet()).Chunk(otherDigest).Chunk(ColumnsChunk({u"Id"})).Bytes,
       "1003 An error occurred in the cursor stream (The stream signature is invalid)",
       {}},
      {"header of 16 bytes", THandBytes(CharacterSet()).Chunk(shortHeader).Bytes, "1003 " + U8(SCut), {}},
      {"no column chunk", THandBytes(CharacterSet()).Chunk(Header()).Bytes, "1003 " + U8(SCut), {}},
      {"column count 0",
       THandBytes(CharacterSet()).Chunk(Header()).Chunk(noColumns).Bytes,
       "1003 An error occurred in the cursor stream (The stream column count is invalid)",
       {}},
      {"unknown column", Stream({u"Id", u"Age"}, {}), "401 The column Age does not exist", {}},
      {"header and columns only", Stream({u"Id", u"Name"}, {}), "no error", {}},
      {"two chunks of rows",
       Stream({u"Id", u"Name"}, {PeopleRow(2, u"Bo"), PeopleRow(1, u"Al")}),
       "no error",
       {"1|Al|null", "2|Bo|null"}},
      {"names in another case and order, one missing: NULL",
       Stream({u"NAME", u"id"}, {nameOnly}),
       "no error",
       {"4|Ann|null"}},
      {"a NULL value", Stream({u"Id", u"Name"}, {PeopleRow(5, u"null")}), "no error", {"5|null|null"}},
  };
  int32_t number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string table = u"People" + FromUtf8(std::to_string(++number));
    Run(u"CREATE TABLE " + table + u" (Id INTEGER, Name VARCHAR(20), Note VARCHAR(5), PRIMARY KEY (Id))");
    EXPECT_EQ(Load(table, c.Bytes), c.Outcome);
    EXPECT_EQ(RowsOf(table), c.Rows);
  }
}

TEST_P(CursorStreamTest, BytesToLoadBoundsTheRead) {
  std::vector<uint8_t> bytes = Stream({u"Id", u"Name"}, {PeopleRow(1, u"Al")});
  const int32_t size = int32_t(bytes.size());
  // Whatever follows the counted bytes is not read.
  bytes.push_back(0xFF);
  bytes.push_back(0xFF);
  EXPECT_EQ(Load(u"People", bytes, size), "no error");
  EXPECT_EQ(RowsOf(u"People"), (std::vector<std::string>{"1|Al"}));
  // More than the source holds is a cut stream.
  Run(u"CREATE TABLE Target (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  EXPECT_EQ(Load(u"Target", Stream({u"Id", u"Name"}, {PeopleRow(1, u"Al")}), size + 10), "1003 " + U8(SCut));
  EXPECT_EQ(Count(u"Target"), 0);
}

TEST_P(CursorStreamTest, AStreamCutAtAnyByteInsertsNothing) {
  InsertPeople(1, u"Al");
  InsertPeople(2, u"Bo");
  const std::vector<uint8_t> full = Save(u"People");
  Run(u"CREATE TABLE Target (Id INTEGER, Name VARCHAR(20), PRIMARY KEY (Id))");
  // The one cut that is a whole stream: the header and the columns alone.
  const size_t wholeWithoutRows = Stream({u"Id", u"Name"}, {}).size();
  for (size_t cut = 1; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::vector<uint8_t> part(full.begin(), full.begin() + std::ptrdiff_t(cut));
    const std::string expected = cut == wholeWithoutRows ? std::string("no error") : "1003 " + U8(SCut);
    EXPECT_EQ(Load(u"Target", part), expected);
    // The whole stream there, but fewer bytes asked for.
    EXPECT_EQ(Load(u"Target", full, int32_t(cut)), expected);
    ASSERT_EQ(Count(u"Target"), 0);
  }
  EXPECT_EQ(Load(u"Target", full), "no error");
  EXPECT_EQ(RowsOf(u"Target"), (std::vector<std::string>{"1|Al", "2|Bo"}));
}

TEST_P(CursorStreamTest, ARowChunkWithBytesBeyondItsRowsIsRefused) {
  THandBytes extra = PeopleRow(1, u"Al");
  extra.Byte(0);
  EXPECT_EQ(Load(u"People", Stream({u"Id", u"Name"}, {extra})), "1003 " + U8(SCut));
  // A count past the chunk, and a negative one.
  THandBytes tooLong(CharacterSet());
  tooLong.Byte(0).Int32(1).Byte(0).Int32(1000);
  EXPECT_EQ(Load(u"People", Stream({u"Id", u"Name"}, {tooLong})), "1003 " + U8(SCut));
  THandBytes negative(CharacterSet());
  negative.Byte(0).Int32(1).Byte(0).Int32(-1);
  EXPECT_EQ(Load(u"People", Stream({u"Id", u"Name"}, {negative})), "1003 " + U8(SCut));
  EXPECT_EQ(Count(u"People"), 0);
}

TEST_P(CursorStreamTest, AColumnOfAnotherTypeIsRefused) {
  // Name is text in the stream and an integer in the target: read by the
  // target's types, the text's characters land where null flags belong
  // (flags are 0 or 1) or the rows do not fill the chunk.
  InsertPeople(1, u"Al");
  InsertPeople(2, u"Bo");
  const std::vector<uint8_t> bytes = Save(u"People");
  Run(u"CREATE TABLE Numbers (Id INTEGER, Name INTEGER, PRIMARY KEY (Id))");
  EXPECT_EQ(Load(u"Numbers", bytes), "1003 " + U8(SCut));
  EXPECT_EQ(Count(u"Numbers"), 0);
}

TEST_P(CursorStreamTest, AFailedInsertAbortsTheWholeLoad) {
  // The second row repeats the first's key: the first does not stay.
  EXPECT_NE(Load(u"People", Stream({u"Id", u"Name"}, {PeopleRow(1, u"Al"), PeopleRow(1, u"Al")})), "no error");
  EXPECT_EQ(Count(u"People"), 0);
}

TEST_P(CursorStreamTest, AReadOnlyCursorRefusesALoad) {
  std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"People", /*ReadOnly=*/true);
  const std::vector<uint8_t> bytes = Stream({u"Id", u"Name"}, {PeopleRow(1, u"Al")});
  TWYVMemoryStream stream(CharacterSet());
  stream.Write(bytes.data(), int32_t(bytes.size()));
  stream.Position(0);
  EXPECT_EQ(ErrorCodeOf([&] { cursor->LoadFromStream(stream, 0); }), 1000);
  EXPECT_EQ(Count(u"People"), 0);
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, CursorStreamTest, ::testing::Values(csAnsi, csUnicode),
                         cursortest::CharacterSetName);

}  // namespace
}  // namespace wyv
