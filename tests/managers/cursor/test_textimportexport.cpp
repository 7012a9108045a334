// Text import and export of a real local session's cursors: the exact text
// of both forms in both encodings, the reading rules as tables of cases,
// the mended faults (blanks after a closing quote, a tagged value over two
// lines, MaxRows 0), an import that fails part-way inserting nothing, and
// export then import of every type giving the same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/exec/cursor/wyvlocalcursortext.h"
#include "tests/managers/cursor/cursortestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cursortest::OpenCursor;
using cursortest::ValueOf;

// Builds tables with SQL, passes text through a cursor's ExportTo and ImportFrom by way of memory
// streams, and compares the bytes, error texts and rows that come out. The tests start from one
// set of options and change single fields of it. The helpers open a new cursor for their call, so
// rows read back never come from the cursor that imported them. A table must exist before a helper
// names it, and a counter in the fixture numbers the fresh tables. The last test does the trip
// with EXPORT TABLE and IMPORT TABLE statements and a store on disk instead.
TWYVImportExportOptions Options(int32_t Format = WYV_TEXT_DELIMITED, int32_t Encoding = WYV_TEXT_ANSI) {
  TWYVImportExportOptions options;
  options.Format = Format;
  options.Encoding = Encoding;
  options.DelimiterChar = u',';
  options.QuoteChar = u'\'';
  options.DateFormatStr = u"yyyy-mm-dd";
  options.TimeFormatStr = u"hh:mm:ss";
  options.AMStr = u"AM";
  options.PMStr = u"PM";
  options.DecimalChar = u'.';
  options.TrueStr = u"TRUE";
  options.FalseStr = u"FALSE";
  // Headers, MaxRows and Columns keep the struct's own defaults. Tests that leave MaxRows alone
  // expect all their rows back, so its default must not limit them.
  return options;
}

std::vector<uint8_t> Utf16(std::u16string_view Text, bool Mark = true) {
  std::vector<uint8_t> out;
  if (Mark) out = {0xFF, 0xFE};
  for (char16_t c : Text) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// Copies the chars with no code page step, so callers keep to ASCII text.
std::vector<uint8_t> Ansi(std::string_view Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

class TextTransferTest : public querytest::QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    Run(u"CREATE TABLE Imp (A VARCHAR(20), B VARCHAR(20), C INTEGER)");
  }

  // Completed may be null; otherwise it receives what ExportTo returned, which is not the same
  // question as whether all rows were written.
  std::vector<uint8_t> Export(std::u16string_view Table, const TWYVImportExportOptions& Opts, bool* Completed = nullptr) {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, Table, /*ReadOnly=*/true);
    // The stream is made the same way for ANSI and Unicode text, so the encoding of the bytes
    // comes from Opts.Encoding alone.
    TWYVMemoryStream stream(csUnicode);
    const bool done = cursor->ExportTo(stream, u"out.txt", Opts);
    if (Completed != nullptr) *Completed = done;
    // The bytes are copied out because the stream's memory ends with this call. An export that
    // wrote nothing gives an empty vector.
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
  }
  // The error text of the import, or "no error".
  std::string Import(std::u16string_view Table, const std::vector<uint8_t>& Bytes, const TWYVImportExportOptions& Opts) {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, Table);
    TWYVMemoryStream stream(csUnicode);
    // An empty vector may have a null data(), so nothing is written for it and the import meets an
    // empty stream.
    if (!Bytes.empty()) stream.Write(Bytes.data(), int32_t(Bytes.size()));
    // The write leaves the position at the end; without this step the import would start there and
    // find no text.
    stream.Position(0);
    // The name in.txt matters: the expected error texts quote it.
    return ErrorTextOf([&] { cursor->ImportFrom(stream, u"in.txt", Opts); });
  }
  // Gives one string per row, with the values joined by bars and NULL written as null, as in
  // "x|null|5".
  std::vector<std::string> RowsOf(std::u16string_view Table) {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, Table);
    return Rows(*cursor);
  }
  // Adds one to Tables before using it, so the first table of a test is Imp1. After the call
  // Tables still holds the number of the table just made, which TaggedCases relies on.
  std::u16string Fresh() {
    const std::u16string name = u"Imp" + FromUtf8(std::to_string(++Tables));
    Run(u"CREATE TABLE " + name + u" (A VARCHAR(20), B VARCHAR(20), C INTEGER)");
    return name;
  }
  // GoogleTest builds a new fixture object for each test, so the count starts at 0 again each
  // time.
  int32_t Tables = 0;
};

// ---- Export ---------------------------------------------------------------------------------

class ExportTest : public TextTransferTest {
 protected:
  void SetUp() override {
    // The base step comes first because it prepares the database that the next lines use.
    TextTransferTest::SetUp();
    Run(u"CREATE TABLE Sales (Id INTEGER, Name VARCHAR(20), Amount DECIMAL(10,2), Paid BOOLEAN, Day DATE, "
        u"PRIMARY KEY (Id))");
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Sales");
    cursortest::InsertRow(*cursor, [](TWYVCursorRow& Row) {
      ValueOf(Row, u"Id").AsInteger(1);
      // The apostrophe has to be doubled in delimited text and written as &apos; in tagged text;
      // the second row's a<b does the same job for &lt;.
      ValueOf(Row, u"Name").AsString(u"O'Neil");
      // The column has two decimals, yet the export is expected to write 12.5 and not 12.50.
      ValueOf(Row, u"Amount").AsString(u"12.5");
      ValueOf(Row, u"Paid").AsBoolean(true);
      ValueOf(Row, u"Day").AsString(u"2024-01-02");
    });
    cursortest::InsertRow(*cursor, [](TWYVCursorRow& Row) {
      ValueOf(Row, u"Id").AsInteger(2);
      ValueOf(Row, u"Name").AsString(u"a<b");
      // NULL in the middle and at the end of a row shows that an empty value still keeps its
      // delimiter.
      ValueOf(Row, u"Amount").SetNull(true);
      ValueOf(Row, u"Paid").AsBoolean(false);
      ValueOf(Row, u"Day").SetNull(true);
    });
  }
};

TEST_F(ExportTest, DelimitedText) {
  TWYVImportExportOptions opts = Options();
  // The delimiter has to change together with the decimal character: with a comma for both, 12,5
  // would read as two values.
  opts.DelimiterChar = u';';
  opts.DecimalChar = u',';
  opts.Headers = true;
  // Only the names and the string values are quoted; numbers, booleans and dates stand bare. The
  // NULL Amount leaves two delimiters side by side, and the NULL Day leaves the line ending in
  // one.
  const std::string text =
      "'Id';'Name';'Amount';'Paid';'Day'\r\n"
      "1;'O''Neil';12,5;TRUE;2024-01-02\r\n"
      "2;'a<b';;FALSE;\r\n";
  EXPECT_EQ(Export(u"Sales", opts), Ansi(text));
  opts.Encoding = WYV_TEXT_UNICODE;
  EXPECT_EQ(Export(u"Sales", opts), Utf16(FromUtf8(text)));
  // No quote character: nothing is quoted.
  opts.Encoding = WYV_TEXT_ANSI;
  // With no quote character the apostrophe in O'Neil must also stay single, since doubling only
  // serves to tell it from a closing quote.
  opts.QuoteChar = 0;
  opts.Headers = false;
  EXPECT_EQ(Export(u"Sales", opts), Ansi("1;O'Neil;12,5;TRUE;2024-01-02\r\n2;a<b;;FALSE;\r\n"));
}

TEST_F(ExportTest, TaggedText) {
  TWYVImportExportOptions opts = Options(WYV_TEXT_TAGGED);
  opts.Headers = true;
  // The list sets both the choice and the order of the columns, here the reverse of the table's.
  // The lower-case name still matches, and the output uses the table's spelling, Name.
  opts.Columns = {u"name", u"Id"};
  const std::string text =
      "<columns>\r\n<column>'Name'</column>\r\n<column>'Id'</column>\r\n</columns>\r\n"
      "<row>\r\n<Name>'O&apos;Neil'</Name>\r\n<Id>1</Id>\r\n</row>\r\n"
      "<row>\r\n<Name>'a&lt;b'</Name>\r\n<Id>2</Id>\r\n</row>\r\n";
  const std::vector<uint8_t> bytes = Export(u"Sales", opts);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
}

TEST_F(ExportTest, MaxRowsStopsAfterTheRowThatReachesIt) {
  TWYVImportExportOptions opts = Options();
  opts.Columns = {u"Id"};
  // The limit is looked at after a row is written, so 0 still lets row 1 out and gives the same
  // text as 1. A negative limit means no limit.
  opts.MaxRows = 0;
  bool completed = false;
  EXPECT_EQ(Export(u"Sales", opts, &completed), Ansi("1\r\n"));
  // Stopping at the limit counts as a completed export, although row 2 was left out.
  EXPECT_TRUE(completed);
  opts.MaxRows = 1;
  EXPECT_EQ(Export(u"Sales", opts), Ansi("1\r\n"));
  opts.MaxRows = -1;
  EXPECT_EQ(Export(u"Sales", opts), Ansi("1\r\n2\r\n"));
  // An empty table with no limit: the row limit is 0 too.
  Run(u"CREATE TABLE Nothing (Id INTEGER, PRIMARY KEY (Id))");
  EXPECT_EQ(Export(u"Nothing", opts), std::vector<uint8_t>{});
}

TEST_F(ExportTest, AnUnknownColumnOrABadMaskIsRefused) {
  TWYVImportExportOptions opts = Options();
  opts.Columns = {u"Nope"};
  EXPECT_EQ(ErrorCodeOf([&] { Export(u"Sales", opts); }), 401);
  // The options start afresh, or the unknown column would still be there and could raise 401
  // instead of the mask's error.
  opts = Options();
  // This mask names the year twice and has no month or day.
  opts.DateFormatStr = u"yyyy-yy";
  EXPECT_EQ(ErrorCodeOf([&] { Export(u"Sales", opts); }), 1400);
}

// ---- Import ---------------------------------------------------------------------------------

TEST_F(TextTransferTest, DelimitedCases) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool Headers;
    // Here -1 reads the whole text. The limit counts inserted rows, so 2 keeps a and b out of five
    // lines.
    int32_t MaxRows;
    std::vector<std::string> Rows;
  };
  // The first text, 'a''b',,3, shows three rules: the doubled quote becomes one, nothing between
  // two delimiters is NULL, and a bare 3 fits the INTEGER column. Columns that a line doesn't
  // reach are NULL, and so are those a header line doesn't name: with C,'A' as headers, 1,x gives
  // x|null|1.
  const std::vector<TCase> cases = {
      {"doubled quote, empty value", "'a''b',,3\r\n", false, -1, {"a'b|null|3"}},
      {"blanks after a closing quote", "'abc'  ,'d'\r\n", false, -1, {"abc|d|null"}},
      {"blanks after the last quote", "'abc'  \r\n", false, -1, {"abc|null|null"}},
      {"a delimiter then blanks continues the line", "'x', \r\n  'y',1\r\n", false, -1, {"x|y|1"}},
      {"unquoted keeps trailing blanks", "x ,y,2\r\n", false, -1, {"x |y|2"}},
      {"LF and CR alone end lines", "a,b,1\nc,d,2\re,f,3", false, -1, {"a|b|1", "c|d|2", "e|f|3"}},
      {"no final line end", "a,b,1\r\nc,d,2", false, -1, {"a|b|1", "c|d|2"}},
      {"empty lines insert nothing", "\r\n\r\na,b,1\r\n\r\n", false, -1, {"a|b|1"}},
      {"more values than columns", "a,b,1,9,9\r\n", false, -1, {"a|b|1"}},
      {"headers pick the columns", "C,'A'\r\n1,x\r\n2,y\r\n", true, -1, {"x|null|1", "y|null|2"}},
      {"an unknown header is skipped", "A,Zed,C\r\n1,2,3\r\n", true, -1, {"1|null|3"}},
      {"MaxRows 2 of 5", "a\r\nb\r\nc\r\nd\r\ne\r\n", false, 2, {"a|null|null", "b|null|null"}},
      {"MaxRows 0 behaves as 1", "a\r\nb\r\n", false, 0, {"a|null|null"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVImportExportOptions opts = Options();
    opts.Headers = c.Headers;
    opts.MaxRows = c.MaxRows;
    // A new table for each case keeps rows of an earlier case out of the comparison.
    const std::u16string table = Fresh();
    EXPECT_EQ(Import(table, Ansi(c.Text), opts), "no error");
    EXPECT_EQ(RowsOf(table), c.Rows);
  }
}

TEST_F(TextTransferTest, TaggedCases) {
  struct TCase {
    const char* Name;
    std::string Text;
    bool Headers;
    // The full error text or "no error"; %d stands for the number of the case's table, which isn't
    // known until the loop makes it.
    std::string Outcome;
    std::vector<std::string> Rows;
  };
  // The expected columns count characters from 1 and point at the start of the offending tag. In
  // <row><A>x</B></row> the row tag fills 1 to 5, <A> fills 6 to 8 and x is 9, so </B> is reported
  // at 10. In the last case the reported 28 is where </columns> begins.
  const std::vector<TCase> cases = {
      {"one row", "<row>\r\n<A>x</A>\r\n<C>5</C>\r\n</row>\r\n", false, "no error", {"x|null|5"}},
      {"an empty element is NULL", "<row><A/><B>y</B></row>", false, "no error", {"null|y|null"}},
      {"escaped text", "<row><A>a&amp;b</A></row>", false, "no error", {"a&b|null|null"}},
      {"a value over two lines keeps both", "<row>\r\n<A>one\r\ntwo</A>\r\n</row>\r\n", false, "no error",
       {"one\r\ntwo|null|null"}},
      {"other elements are skipped", "<meta>x</meta><row><B>b</B></row>", false, "no error", {"null|b|null"}},
      {"a closing tag outside a value",
       "</A>",
       false,
       "904 Error importing the file in.txt into the table Imp%d at line 1 and column 1 (Invalid ending row tag)",
       {}},
      {"a wrong closing tag",
       "<row><A>x</B></row>",
       false,
       "904 Error importing the file in.txt into the table Imp%d at line 1 and column 10 (Invalid ending column tag)",
       {}},
      {"a tag inside a value",
       "<row><A>x<B>",
       false,
       "904 Error importing the file in.txt into the table Imp%d at line 1 and column 10 (Invalid starting column tag)",
       {}},
      {"columns section read with headers", "<columns><column>B</column></columns><row><B>z</B></row>", true,
       "no error", {"null|z|null"}},
      {"columns section without headers",
       "<columns><column>B</column></columns>",
       false,
       "904 Error importing the file in.txt into the table Imp%d at line 1 and column 28 (Invalid ending row tag)",
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVImportExportOptions opts = Options(WYV_TEXT_TAGGED);
    // The values in these texts are bare, so no quote character is set and only the tags mark
    // where a value ends.
    opts.QuoteChar = 0;
    opts.Headers = c.Headers;
    const std::u16string table = Fresh();
    std::string outcome = c.Outcome;
    const size_t at = outcome.find("%d");
    // This must come after Fresh(), which has just raised Tables to this table's number. The first
    // failing case is the sixth, so its text names Imp6.
    if (at != std::string::npos) outcome.replace(at, 2, std::to_string(Tables));
    EXPECT_EQ(Import(table, Ansi(c.Text), opts), outcome);
    // Checked after failures as well, where the table has to be empty.
    EXPECT_EQ(RowsOf(table), c.Rows);
  }
}

TEST_F(TextTransferTest, EncodingDetection) {
  TWYVImportExportOptions opts = Options(WYV_TEXT_DELIMITED, WYV_TEXT_AUTOMATIC);
  std::u16string table = Fresh();
  EXPECT_EQ(Import(table, Utf16(u"'\u00e9t\u00e9',b,1\r\n"), opts), "no error");
  EXPECT_EQ(RowsOf(table), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9|b|1"}));
  table = Fresh();
  // With no mark, only the bytes themselves, 78 00 2C 00 and so on, can tell this from ANSI text.
  EXPECT_EQ(Import(table, Utf16(u"x,y,2\r\n", /*Mark=*/false), opts), "no error");
  EXPECT_EQ(RowsOf(table), (std::vector<std::string>{"x|y|2"}));
  table = Fresh();
  EXPECT_EQ(Import(table, Ansi("x,y,3\r\n"), opts), "no error");
  EXPECT_EQ(RowsOf(table), (std::vector<std::string>{"x|y|3"}));
  // Unicode asked for: the mark is skipped when there is one.
  opts.Encoding = WYV_TEXT_UNICODE;
  table = Fresh();
  // Only a real mark may be skipped: if the first two bytes were always dropped, the x would be
  // lost.
  EXPECT_EQ(Import(table, Utf16(u"x,y,4\r\n", /*Mark=*/false), opts), "no error");
  EXPECT_EQ(RowsOf(table), (std::vector<std::string>{"x|y|4"}));
}

TEST_F(TextTransferTest, AFailureInsertsNothingAndNamesTheLineAndColumn) {
  TWYVImportExportOptions opts = Options();
  const std::u16string table = Fresh();
  // In e,f,zz the value zz starts at character 5, which is the column reported. The conversion
  // error is nested inside the column error, and that inside the import error, so the text names
  // all three levels.
  EXPECT_EQ(Import(table, Ansi("a,b,1\r\nc,d,2\r\ne,f,zz\r\n"), opts),
            "904 Error importing the file in.txt into the table Imp1 at line 3 and column 5 (An error occurred with the "
            "column C (A conversion error occurred with the value zz))");
  EXPECT_EQ(RowsOf(table), (std::vector<std::string>{}));
  // An empty file is not an error, and the same table can be imported into again after a failure.
  EXPECT_EQ(Import(table, {}, opts), "no error");
}

TEST_F(TextTransferTest, ImproperlyFormattedValues) {
  Run(u"CREATE TABLE Typed (Flag BOOLEAN, F FLOAT, D DECIMAL(10,2), Da DATE, Ti TIME, Ts TIMESTAMP)");
  // The bad value comes after as many commas as there are columns before it. Empty values take up
  // no characters, so the bad value in the third column is also reported at column 3.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"maybe,,,,,", "line 1 and column 1 (Improperly-formatted boolean value)"},
      {",x1,,,,", "line 1 and column 2 (Improperly-formatted float value)"},
      {",,1.2.3,,,", "line 1 and column 3 (Improperly-formatted decimal value)"},
      {",,,2024-13-40,,", "line 1 and column 4 (Improperly-formatted date value)"},
      {",,,,25:99:00,", "line 1 and column 5 (Improperly-formatted time value)"},
      {",,,,,2024-01-01", "line 1 and column 6 (Improperly-formatted date/time value)"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    // One table serves all the cases because an import that fails leaves no rows in it.
    const std::string outcome = Import(u"Typed", Ansi(text), Options());
    EXPECT_EQ(outcome, "904 Error importing the file in.txt into the table Typed at " + reason);
  }
}

// ---- Round trips ----------------------------------------------------------------------------

TEST_F(TextTransferTest, ExportThenImportOfEveryTypeGivesTheSameRows) {
  // The source and all the targets share this text, so a difference in rows can't come from a
  // difference in columns.
  const std::u16string columns =
      u"(Id INTEGER, C VARCHAR(40), K CLOB, Flag BOOLEAN, S SMALLINT, Big BIGINT, F FLOAT, D DECIMAL(10,2), "
      u"Da DATE, Ti TIME, Ts TIMESTAMP, PRIMARY KEY (Id))";
  Run(u"CREATE TABLE Source " + columns);
  {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Source");
    cursortest::InsertRow(*cursor, [](TWYVCursorRow& Row) {
      ValueOf(Row, u"Id").AsInteger(1);
      // Holds the delimiter, the quote character, the tag and escape characters and a letter
      // outside ASCII, so both formats have to protect it.
      ValueOf(Row, u"C").AsString(u"it's, \"quoted\" <x> & \u00e9");
      // The line break has to come back as part of the value and must not end the row.
      ValueOf(Row, u"K").AsString(u"first line\r\nsecond line");
      ValueOf(Row, u"Flag").AsBoolean(true);
      ValueOf(Row, u"S").AsSmallInt(-7);
      // Needs more than 32 bits, so a value narrowed on the way would show.
      ValueOf(Row, u"Big").AsLargeInt(int64_t(1) << 50);
      // A binary fraction that a double holds exactly, so the comparison meets no rounding.
      ValueOf(Row, u"F").AsDouble(-2.25);
      ValueOf(Row, u"D").AsString(u"1234.56");
      ValueOf(Row, u"Da").AsString(u"1999-12-31");
      ValueOf(Row, u"Ti").AsString(u"23:59:58");
      ValueOf(Row, u"Ts").AsString(u"2024-02-29 12:00:01");
    });
    // Sets only the key; the other ten columns have to survive the trip as NULL.
    cursortest::InsertRow(*cursor, [](TWYVCursorRow& Row) { ValueOf(Row, u"Id").AsInteger(2); });
  }
  const std::vector<std::string> expected = RowsOf(u"Source");
  // Without this check, two empty lists would compare equal and the test would pass with nothing
  // transferred.
  ASSERT_EQ(expected.size(), 2u);
  int32_t number = 0;
  for (int32_t format : {WYV_TEXT_DELIMITED, WYV_TEXT_TAGGED})
    for (int32_t encoding : {WYV_TEXT_ANSI, WYV_TEXT_UNICODE, WYV_TEXT_AUTOMATIC})
      for (bool headers : {false, true}) {
        SCOPED_TRACE(std::to_string(format) + "/" + std::to_string(encoding) + "/" + std::to_string(headers));
        TWYVImportExportOptions opts = Options(format, encoding);
        opts.Headers = headers;
        const std::vector<uint8_t> bytes = Export(u"Source", opts);
        // Two formats, three encodings and two header settings make twelve trips, each into a
        // table of its own, Target1 to Target12.
        const std::u16string target = u"Target" + FromUtf8(std::to_string(++number));
        Run(u"CREATE TABLE " + target + u" " + columns);
        // The import is never told the encoding the export used and has to find it from the bytes.
        opts.Encoding = WYV_TEXT_AUTOMATIC;
        EXPECT_EQ(Import(target, bytes, opts), "no error");
        EXPECT_EQ(RowsOf(target), expected);
      }
}

TEST_F(TextTransferTest, AFileOfManyPiecesIsReadWhole) {
  // About 100,000 bytes in ANSI and twice that in Unicode: values and the
  // pair of bytes of a character cross the 65,536-byte pieces.
  std::string text;
  // The lengths add up to 87,786 characters: 22 fixed ones per line plus the number twice.
  for (int32_t i = 1; i <= 3000; ++i) text += "'value number " + std::to_string(i) + "',x,'" + std::to_string(i) + "'\r\n";
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode);
    const std::u16string table = Fresh();
    const std::vector<uint8_t> bytes = unicode ? Utf16(FromUtf8(text)) : Ansi(text);
    // Keeps the test honest if the piece size grows: a text that fits in one piece would no longer
    // cross a boundary.
    ASSERT_GT(bytes.size(), size_t(TextTransferPieceSize));
    EXPECT_EQ(Import(table, bytes, Options(WYV_TEXT_DELIMITED, WYV_TEXT_AUTOMATIC)), "no error");
    const std::vector<std::string> rows = RowsOf(table);
    ASSERT_EQ(rows.size(), 3000u);
    // Rows count from 0 and the numbers from 1, so index 2186 holds 2187. The quoted '2187' also
    // has to convert to the INTEGER column.
    EXPECT_EQ(rows[2186], "value number 2187|x|2187");
  }
}

TEST_F(TextTransferTest, AnUnquotedTaggedValueOverTwoLinesRoundTrips) {
  Run(u"CREATE TABLE Notes (Id INTEGER, Body VARCHAR(40), PRIMARY KEY (Id))");
  {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Notes");
    cursortest::InsertRow(*cursor, [](TWYVCursorRow& Row) {
      ValueOf(Row, u"Id").AsInteger(1);
      ValueOf(Row, u"Body").AsString(u"first\r\nsecond");
    });
  }
  TWYVImportExportOptions opts = Options(WYV_TEXT_TAGGED);
  // Without quotes, only the closing tag can tell the line break inside Body from the end of the
  // value.
  opts.QuoteChar = 0;
  const std::vector<uint8_t> bytes = Export(u"Notes", opts);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<row>\r\n<Id>1</Id>\r\n<Body>first\r\nsecond</Body>\r\n</row>\r\n");
  Run(u"CREATE TABLE NotesCopy (Id INTEGER, Body VARCHAR(40), PRIMARY KEY (Id))");
  EXPECT_EQ(Import(u"NotesCopy", bytes, opts), "no error");
  EXPECT_EQ(RowsOf(u"NotesCopy"), RowsOf(u"Notes"));
}

TEST_F(TextTransferTest, ExportAndImportTableStatementsGoThroughAStore) {
  // The folder is made before the store is described. The store's path is relative to the config
  // folder, which is where the exported files are looked for below.
  std::filesystem::create_directories(Dir.File("config") + "/Vault");
  TWYVStore* store = Session->BeginCreateStore(u"Vault");
  // The type and path are set between BeginCreateStore and EndCreateStore, so the store is
  // complete when it is handed back.
  store->SetStoreType(stLocal);
  store->SetPath(u"Vault");
  Session->EndCreateStore(store);
  const std::u16string columns =
      u"(Id INTEGER, C VARCHAR(40), K CLOB, Flag BOOLEAN, S SMALLINT, Big BIGINT, F FLOAT, D DECIMAL(10,2), "
      u"Da DATE, Ti TIME, Ts TIMESTAMP, PRIMARY KEY (Id))";
  Run(u"CREATE TABLE Source " + columns);
  {
    std::unique_ptr<TWYVLocalCursor> cursor = OpenCursor(*Db, u"Source");
    for (int32_t id = 1; id <= 3; ++id)
      cursortest::InsertRow(*cursor, [&](TWYVCursorRow& Row) {
        ValueOf(Row, u"Id").AsInteger(id);
        ValueOf(Row, u"C").AsString(u"text, 'quoted' <" + FromUtf8(std::to_string(id)) + u">");
        ValueOf(Row, u"K").AsString(u"two\r\nlines");
        // Alternates, so a Flag read the same way for all rows would be noticed.
        ValueOf(Row, u"Flag").AsBoolean(id % 2 == 0);
        ValueOf(Row, u"S").AsSmallInt(int16_t(-id));
        // The cast comes before the shift: a 32-bit id can't be shifted by 40.
        ValueOf(Row, u"Big").AsLargeInt(int64_t(id) << 40);
        ValueOf(Row, u"F").AsDouble(0.5 * id);
        ValueOf(Row, u"D").AsString(u"99.25");
        ValueOf(Row, u"Da").AsString(u"2001-02-03");
        ValueOf(Row, u"Ti").AsString(u"04:05:06");
        ValueOf(Row, u"Ts").AsString(u"2001-02-03 04:05:06");
      });
  }
  const std::vector<std::string> expected = RowsOf(u"Source");
  int32_t number = 0;
  for (const char16_t* format : {u"DELIMITED", u"XML"})
    for (const char16_t* encoding : {u"ANSI", u"UNICODE"}) {
      SCOPED_TRACE(ToUtf8(std::u16string(format) + u" " + encoding));
      // One number names both the file and the copy, so the four runs use out1 to out4 and Copy1
      // to Copy4 without meeting.
      const std::u16string n = FromUtf8(std::to_string(++number));
      Run(u"EXPORT TABLE Source TO out" + n + u" IN STORE Vault FORMAT " + format + u" ENCODING " + encoding +
          u" INCLUDE HEADERS");
      EXPECT_TRUE(std::filesystem::exists(Dir.File("config") + "/Vault/out" + ToUtf8(n)));
      Run(u"CREATE TABLE Copy" + n + u" " + columns);
      // USE HEADERS has to go with INCLUDE HEADERS above, or the line of names would be read as a
      // row. AUTO makes the import work out the encoding that the export was given.
      Run(u"IMPORT TABLE Copy" + n + u" FROM out" + n + u" IN STORE Vault FORMAT " + format +
          u" ENCODING AUTO USE HEADERS");
      EXPECT_EQ(RowsOf(u"Copy" + n), expected);
    }
}

}  // namespace
}  // namespace wyv
