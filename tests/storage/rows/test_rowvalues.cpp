// Row values over the row buffer: the layout's known bytes, the setters'
// effect on a column's area, the guarded count word, 8-bit text in a
// multi-byte code page, lazy BLOB streams, computed columns, the values'
// stream form and the positional compare.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "tests/support/rows.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using rowtest::AreaBytes;
using rowtest::FakeCursor;

// Integer, VarChar(10), BLOB after the row ID, Unicode.
struct ThreeColumns {
  ThreeColumns() {
    cursor.AddRowID();
    cursor.AddColumn(u"I", tcInteger);
    cursor.AddColumn(u"V", tcCharacter, 10);
    cursor.AddColumn(u"B", tcLob);
    cursor.Layout();
    row = cursor.CreateRow(true);
  }
  FakeCursor cursor;
  std::unique_ptr<TWYVCursorRow> row;
};

TEST(RowBufferTest, IntegerVarCharBlobInUnicodeKnownBytes) {
  ThreeColumns t;
  TWYVColumns& columns = t.cursor.Columns();
  EXPECT_EQ(columns.RowsetRowSize(), 59);
  EXPECT_EQ(columns.GetColumn(0)->RowOffset(), 17);
  EXPECT_EQ(columns.GetColumn(1)->RowOffset(), 22);
  EXPECT_EQ(columns.GetColumn(2)->RowOffset(), 27);
  EXPECT_EQ(columns.GetColumn(3)->RowOffset(), 50);
  EXPECT_EQ(t.row->BufferStream().Size(), 59);

  TWYVCursorRowValues& v = t.row->Values();
  v.Items(0)->AsInteger(7);
  v.Items(1)->AsInteger(5);
  v.Items(2)->AsString(u"ab");
  const TBytes expected = {
      0x01, 0x07, 0x00, 0x00, 0x00,                    // __RowID 7
      0x01, 0x05, 0x00, 0x00, 0x00,                    // I 5
      0x01, 0x02, 0x00, 0x61, 0x00, 0x62, 0x00,        // V: count 2, "ab"
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // V: unused room
      0x00, 0, 0, 0, 0, 0, 0, 0, 0,                    // B NULL, no chain
  };
  EXPECT_EQ(AreaBytes(*t.row, 17, 42), expected);
  EXPECT_EQ(AreaBytes(*t.row, 0, 17), TBytes(17, 0));
  EXPECT_TRUE(v.Items(3)->Null());
}

TEST(RowBufferTest, ComputedColumnTakesNoArea) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddComputed(u"C", 1);
  c.AddColumn(u"B", tcSmallInt);
  c.Layout();
  EXPECT_EQ(c.Columns().GetColumn(2)->RowOffset(), 27);
  EXPECT_EQ(c.Columns().GetColumn(3)->RowOffset(), 27);
  EXPECT_EQ(c.Columns().RowsetRowSize(), 30);
}

struct SetterCase {
  const char* name;
  int32_t dataType;
  int32_t length;
  int32_t subType;
  bool raiseTruncation;
  std::function<void(TWYVValue&)> set;
  int32_t error;    // expected error code, 0 for none
  TBytes area;       // expected area from the not-null byte (when no error)
  std::u16string text;  // expected AsString (character types)
};

TEST(RowValueSetterTest, AreaBytesAfterEachSetter) {
  const std::u16string blanks = u"abcde   ";
  const SetterCase cases[] = {
      {"VarChar(5) with trailing blanks", tcCharacter, 5, subNone, true, [&](TWYVValue& v) { v.AsString(blanks); }, 0,
       {1, 5, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}, u"abcde"},
      {"VarChar(5) six letters, errors on", tcCharacter, 5, subNone, true,
       [](TWYVValue& v) { v.AsString(u"abcdef"); }, 1011, {}, u""},
      {"VarChar(5) six letters, errors off", tcCharacter, 5, subNone, false,
       [](TWYVValue& v) { v.AsString(u"abcdef"); }, 0, {1, 5, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0}, u"abcde"},
      {"Char(4) from text", tcCharacter, 4, subFixed, true, [](TWYVValue& v) { v.AsString(u"ab"); }, 0,
       {1, 'a', 0, 'b', 0, ' ', 0, ' ', 0}, u"ab  "},
      {"Char(4) from bytes", tcCharacter, 4, subFixed, true,
       [](TWYVValue& v) {
         const uint8_t b[] = {0x61, 0x62};
         v.AsBytes(b);
       },
       0, {1, 0x61, 0x62, 0, 0, 0, 0, 0, 0}, std::u16string(u"\u6261\0\0\0", 4)},
      {"VarByte(5) from seven bytes, errors off", tcBytes, 5, subNone, false,
       [](TWYVValue& v) {
         const uint8_t b[] = {1, 2, 3, 4, 5, 6, 7};
         v.AsBytes(b);
       },
       0, {1, 5, 0, 1, 2, 3, 4, 5}, u""},
      {"VarByte(5) from seven bytes, errors on", tcBytes, 5, subNone, true,
       [](TWYVValue& v) {
         const uint8_t b[] = {1, 2, 3, 4, 5, 6, 7};
         v.AsBytes(b);
       },
       1011, {}, u""},
      {"Byte(3) from one byte", tcBytes, 3, subFixed, true,
       [](TWYVValue& v) {
         const uint8_t b[] = {9};
         v.AsBytes(b);
       },
       0, {1, 9, 0, 0}, u""},
      {"CLOB shortened", tcLob, 0, subClob, true,
       [](TWYVValue& v) {
         v.AsString(u"hello world");
         v.AsString(u"hi");
       },
       0, {1, 0, 0, 0, 0, 4, 0, 0, 0}, u"hi"},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursor cursor;
    cursor.AddRowID();
    cursor.AddColumn(u"X", c.dataType, c.length, c.subType);
    cursor.Layout();
    auto row = cursor.CreateRow(true);
    row->Values().SetRaiseTruncationErrors(c.raiseTruncation);
    TWYVValue& value = *row->Values().Items(1);
    const auto [code, message] = ErrorOf([&] { c.set(value); });
    EXPECT_EQ(code, c.error);
    if (c.error != 0) {
      if (c.dataType == tcCharacter) {
        EXPECT_EQ(message, u"An error occurred with the column X (The value abcdef would result in truncation)");
      }
      continue;
    }
    EXPECT_EQ(AreaBytes(*row, 22, int32_t(c.area.size())), c.area);
    if (!c.text.empty()) {
      EXPECT_EQ(value.AsString(), c.text);
    }
    EXPECT_TRUE(row->Values().RowValue(1)->Modified());
  }
}

TEST(RowValueSetterTest, ShorterVarCharReadsOnlyTheCountedCharacters) {
  ThreeColumns t;
  TWYVValue& v = *t.row->Values().Items(2);
  v.AsString(u"sixsix");
  v.AsString(u"ab");
  EXPECT_EQ(v.AsString(), u"ab");
  EXPECT_EQ(v.GetLength(), 2);
  // The stream of a character column is a copy of the area that follows
  // the setters.
  EXPECT_EQ(v.GetBlobStream()->Size(), 4);
  v.AsString(u"xyz");
  EXPECT_EQ(v.GetBlobStream()->Size(), 6);
}

// A count word above the column's length (damaged file, hostile peer) reads
// as the length: no reader leaves the area. The column is last, so a reader
// that trusted the word would run off the buffer under ASan.
TEST(RowValueMendTest, CountWordAboveLengthReadsAsLength) {
  for (const int32_t characterSet : {0, 1}) {
    for (const int32_t dataType : {tcCharacter, tcBytes}) {
      SCOPED_TRACE(characterSet * 10 + dataType);
      FakeCursor cursor(characterSet);
      cursor.AddRowID();
      cursor.AddColumn(u"X", dataType, 5);
      cursor.Layout();
      auto row = cursor.CreateRow(true);
      ASSERT_EQ(row->BufferStream().Size(), cursor.Columns().GetColumn(1)->RowOffset() + cursor.Columns().GetColumn(1)->RowsetSize());
      uint8_t* area = row->BufferStream().Memory() + 22;
      std::memset(area + 3, 'x', size_t(cursor.Columns().GetColumn(1)->RowsetSize() - 3));
      area[0] = 1;
      area[1] = 0xFF;
      area[2] = 0xFF;
      TWYVValue& v = *row->Values().Items(1);
      const int32_t c = (dataType == tcCharacter && characterSet == 1) ? 2 : 1;
      EXPECT_EQ(v.GetLength(), 5);
      EXPECT_EQ(int32_t(v.AsBytes().size()), 5 * c);
      EXPECT_EQ(v.GetBlobStream()->Size(), 5 * c);
      if (dataType == tcCharacter) {
        EXPECT_EQ(v.AsString().size(), 5u);
      }
    }
  }
}

// In an ANSI buffer the room of a character column is counted in bytes of
// the column's code page and a text is cut between characters.
TEST(RowValueMendTest, AnsiTextInCodePage932CountsBytes) {
  const std::u16string nihongo = u"\u65E5\u672C\u8A9E";  // three characters, two bytes each
  struct Case {
    const char* name;
    int32_t length;
    int32_t subType;
    bool raiseTruncation;
    std::u16string text;
    int32_t error;
    std::u16string readBack;
  } cases[] = {
      {"fits exactly", 6, subNone, true, nihongo, 0, nihongo},
      {"too long, errors on", 4, subNone, true, nihongo, 1011, u""},
      {"too long, errors off: cut between characters", 4, subNone, false, nihongo, 0, nihongo.substr(0, 2)},
      {"cut inside the second character", 3, subNone, false, nihongo, 0, nihongo.substr(0, 1)},
      {"trailing blanks dropped", 4, subNone, true, nihongo.substr(0, 2) + u"  ", 0, nihongo.substr(0, 2)},
      {"Char(3) padded after the cut", 3, subFixed, true, nihongo.substr(0, 2), 0, nihongo.substr(0, 1) + u" "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursor cursor(0);
    cursor.AddRowID();
    TWYVColumn* column = cursor.AddColumn(u"J", tcCharacter, c.length, c.subType);
    column->SetCollation(0x0411);
    cursor.Layout();
    auto row = cursor.CreateRow(true);
    row->Values().SetRaiseTruncationErrors(c.raiseTruncation);
    TWYVValue& v = *row->Values().Items(1);
    ASSERT_EQ(v.CodePage(), 932);
    EXPECT_EQ(ErrorOf([&] { v.AsString(c.text); }).first, c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(v.AsString(), c.readBack);
    if (c.subType == subNone) {
      const std::string stored = UnicodeToAnsi(c.readBack, 932);
      EXPECT_EQ(v.GetLength(), int32_t(stored.size()));
      EXPECT_EQ(AreaBytes(*row, 25, int32_t(stored.size())), TBytes(stored.begin(), stored.end()));
    }
  }
}

TEST(RowValueBlobTest, WritingIntoTheStreamMarksModifiedAndSaveWritesTheChain) {
  ThreeColumns t;
  TWYVCursorRowValues& v = t.row->Values();
  TWYVRowValue& blob = *v.RowValue(3);
  ASSERT_TRUE(blob.Null());
  const uint8_t data[] = {1, 2, 3};
  blob.GetBlobStream()->Write(data, 3);
  EXPECT_FALSE(blob.Null());
  EXPECT_TRUE(blob.Modified());
  EXPECT_TRUE(v.Modified());
  blob.UnloadBlobStream();  // modified: kept
  EXPECT_EQ(blob.GetBlobStream()->Size(), 3);

  v.SaveBlobStreams(1);
  EXPECT_EQ(AreaBytes(*t.row, 50, 9), (TBytes{1, 1, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(t.cursor.Chains.at(1), (TBytes{1, 2, 3}));

  // A second row reads the chain only when asked, and once.
  auto other = t.cursor.CreateRow(true);
  other->Values().Assign(v);
  EXPECT_EQ(t.cursor.BlobReads, 0);
  EXPECT_EQ(other->Values().Items(3)->AsBytes(), (TWYVBytes{1, 2, 3}));
  EXPECT_EQ(other->Values().Items(3)->AsBytes(), (TWYVBytes{1, 2, 3}));
  EXPECT_EQ(t.cursor.BlobReads, 1);
  EXPECT_FALSE(other->Values().RowValue(3)->Modified());
}

// The stored size in a buffer is never used to size the stream: a huge one
// allocates nothing, a negative one is refused.
TEST(RowValueBlobTest, StoredSizeFromTheBufferIsNotTrusted) {
  ThreeColumns t;
  t.cursor.Chains[4] = {7, 8};
  uint8_t* area = t.row->BufferStream().Memory() + 50;
  const uint8_t huge[] = {1, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  std::memcpy(area, huge, 9);
  EXPECT_EQ(t.row->Values().Items(3)->AsBytes(), (TWYVBytes{7, 8}));

  auto other = t.cursor.CreateRow(true);
  const uint8_t negative[] = {1, 4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  std::memcpy(other->BufferStream().Memory() + 50, negative, 9);
  EXPECT_EQ(ErrorOf([&] { other->Values().Items(3)->GetBlobStream(); }).first, 600);
}

TEST(RowValueComputedTest, EvaluatedOnceUntilAReadColumnChanges) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddComputed(u"C", 1);
  c.Layout();
  auto row = c.CreateRow(true);
  TWYVCursorRowValues& v = row->Values();
  v.Items(1)->AsInteger(3);
  EXPECT_EQ(v.Items(2)->AsInteger(), 6);
  EXPECT_EQ(v.Items(2)->AsInteger(), 6);
  EXPECT_EQ(c.Evaluations, 1);
  v.Items(1)->AsInteger(4);
  EXPECT_TRUE(v.RowValue(2)->Modified());
  EXPECT_EQ(v.Items(2)->AsInteger(), 8);
  EXPECT_EQ(c.Evaluations, 2);

  // Assign does nothing; Load gives the loaded data without evaluating.
  TWYVContainedValue source(1);
  source.SetDataType(tcInteger);
  source.AsInteger(42);
  v.Items(2)->Assign(source);
  EXPECT_EQ(v.Items(2)->AsInteger(), 8);
  TWYVMemoryStream stream(1);
  source.Save(stream);
  stream.Position(0);
  v.Items(2)->Load(stream);
  EXPECT_EQ(v.Items(2)->AsInteger(), 42);
  EXPECT_EQ(c.Evaluations, 2);
}

TEST(RowValuesStreamTest, SaveWithFlagsThenLoadRestoresStoredFlagsOnly) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"A", tcInteger);
  c.AddComputed(u"C", 1);
  c.Layout();
  auto row = c.CreateRow(true);
  row->Values().Items(1)->AsInteger(9);
  TWYVMemoryStream stream(1);
  row->Values().Save(stream, true);
  ASSERT_EQ(stream.Size(), c.Columns().RowsetRowSize() - 17 + 3);
  // The flags: row ID untouched, A set, C marked through A.
  const TBytes saved = rowtest::BytesOf(stream);
  EXPECT_EQ(TBytes(saved.end() - 3, saved.end()), (TBytes{0, 1, 1}));

  auto copy = c.CreateRow(true);
  stream.Position(0);
  copy->Values().Load(stream, true);
  EXPECT_EQ(copy->Values().Items(1)->AsInteger(), 9);
  EXPECT_TRUE(copy->Values().RowValue(1)->Modified());
  EXPECT_FALSE(copy->Values().RowValue(0)->Modified());
}

TEST(RowValuesCompareTest, PositionalCompareSkipsTheHiddenRowID) {
  ThreeColumns t;
  auto other = t.cursor.CreateRow(true);
  for (TWYVCursorRow* r : {t.row.get(), other.get()}) {
    r->Values().Items(1)->AsInteger(1);
    r->Values().Items(2)->AsString(u"x");
  }
  t.row->Values().Items(0)->AsInteger(1);
  other->Values().Items(0)->AsInteger(2);
  EXPECT_EQ(t.row->Values().Compare(other->Values(), 0, false), 0);
  // By a selection the hidden column counts: this row's row ID (1) against
  // the other list's first value (its row ID, 2).
  TWYVSelectedColumns withRowID(nullptr);
  withRowID.Add(t.cursor.Columns().GetColumn(0));
  EXPECT_LT(t.row->Values().Compare(other->Values(), 0, false, withRowID), 0);
  TWYVSelectedColumns onlyV(nullptr);
  onlyV.Add(t.cursor.Columns().GetColumn(2));
  TWYVContainedValue x(1);
  x.SetDataType(tcCharacter);
  x.AsString(u"xz");
  TWYVValues probe(1);
  probe.Add(&x);
  EXPECT_EQ(t.row->Values().Compare(probe, 1, false, onlyV), 0);  // partial: first character
  EXPECT_NE(t.row->Values().Compare(probe, 0, false, onlyV), 0);
  probe.Delete(0);
  other->Values().Items(2)->AsString(u"y");
  EXPECT_NE(t.row->Values().Compare(other->Values(), 0, false), 0);
}

TEST(RowValuesTest, ClearZeroesEverythingAndAssignKeepsTheHeader) {
  ThreeColumns t;
  std::memset(t.row->BufferStream().Memory(), 0x5A, 17);
  t.row->Values().Items(1)->AsInteger(3);
  auto other = t.cursor.CreateRow(true);
  other->Values().Assign(t.row->Values());
  EXPECT_EQ(AreaBytes(*other, 0, 17), TBytes(17, 0));
  EXPECT_EQ(other->Values().Items(1)->AsInteger(), 3);
  EXPECT_FALSE(other->Values().RowValue(1)->Modified());
  t.row->Values().Clear();
  EXPECT_EQ(AreaBytes(*t.row, 0, 59), TBytes(59, 0));
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(t.row->Values().Items(i)->Null());
}

// Each row image assigned over the values (a scan's every step) resets
// them, and a reset with nothing changed since the last one skips its walk:
// whatever a value took of one row (its text or LOB data loaded, a computed
// result, a modified mark) is dropped before the next row is read, however
// it was taken.
TEST(RowValuesTest, AssigningTheNextRowForgetsWhatTheValuesTookOfTheLast) {
  FakeCursor c;
  c.AddRowID();
  c.AddColumn(u"I", tcInteger);
  c.AddColumn(u"V", tcCharacter, 10);
  c.AddColumn(u"B", tcLob);
  c.AddComputed(u"C", 1);
  c.Layout();
  c.Chains[4] = {4, 4};
  c.Chains[5] = {5, 5, 5};
  // Two rows: I, V and the BLOB's chain differ.
  auto first = c.CreateRow(true);
  auto second = c.CreateRow(true);
  const uint8_t lob4[] = {1, 4, 0, 0, 0, 2, 0, 0, 0};
  const uint8_t lob5[] = {1, 5, 0, 0, 0, 3, 0, 0, 0};
  first->Values().Items(1)->AsInteger(3);
  first->Values().Items(2)->AsString(u"one");
  std::memcpy(first->BufferStream().Memory() + 50, lob4, 9);
  second->Values().Items(1)->AsInteger(4);
  second->Values().Items(2)->AsString(u"two");
  std::memcpy(second->BufferStream().Memory() + 50, lob5, 9);

  // A row's stream form with a LOB's data in it (loading it marks the LOB
  // loaded without a chain read).
  TWYVMemoryStream withLob(1);
  {
    auto carrier = c.CreateRow(true);
    const uint8_t data[] = {9, 9};
    carrier->Values().Items(3)->GetBlobStream()->Write(data, 2);
    carrier->Save(withLob, /*StreamModified=*/false, /*StreamBlobs=*/true);
  }
  struct Case {
    const char* name;
    std::function<void(TWYVCursorRow&)> take;
  } const cases[] = {
      {"nothing taken", [](TWYVCursorRow&) {}},
      {"text stream loaded", [](TWYVCursorRow& r) { r.Values().Items(2)->GetBlobStream(); }},
      {"LOB chain read", [](TWYVCursorRow& r) { r.Values().Items(3)->GetBlobStream(); }},
      {"computed evaluated", [](TWYVCursorRow& r) { r.Values().Items(4)->AsInteger(); }},
      {"computed loaded",
       [](TWYVCursorRow& r) {
         TWYVContainedValue source(1);
         source.SetDataType(tcInteger);
         source.AsInteger(42);
         TWYVMemoryStream stream(1);
         source.Save(stream);
         stream.Position(0);
         r.Values().Items(4)->Load(stream);
         ASSERT_EQ(r.Values().Items(4)->AsInteger(), 42);
       }},
      {"marked modified", [](TWYVCursorRow& r) { r.Values().RowValue(1)->SetModified(true); }},
      {"LOB loaded from the stream form",
       [&](TWYVCursorRow& r) {
         withLob.Position(0);
         r.Load(withLob, /*StreamModified=*/false, /*StreamBlobs=*/true);
         ASSERT_EQ(r.Values().Items(3)->AsBytes(), (TWYVBytes{9, 9}));
       }},
  };
  // The VarChar's data as its stream holds them (its text reads the area).
  const auto streamed = [](TWYVCursorRowValues& v) {
    TWYVMemoryStream& s = *v.Items(2)->GetBlobStream();
    return TBytes(s.Memory(), s.Memory() + s.Size());
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto row = c.CreateRow(true);
    TWYVCursorRowValues& v = row->Values();
    // The second reset finds every value as the first left it.
    v.Assign(first->Values());
    v.Assign(first->Values());
    k.take(*row);
    v.Assign(second->Values());
    EXPECT_FALSE(v.Modified());
    for (int32_t i = 0; i < v.Count(); ++i) EXPECT_FALSE(v.RowValue(i)->Modified()) << i;
    EXPECT_EQ(v.Items(1)->AsInteger(), 4);
    EXPECT_EQ(streamed(v), (TBytes{'t', 0, 'w', 0, 'o', 0}));
    EXPECT_EQ(v.Items(3)->AsBytes(), (TWYVBytes{5, 5, 5}));
    EXPECT_EQ(v.Items(4)->AsInteger(), 8);
    // And back, every value taken this time.
    v.Assign(first->Values());
    EXPECT_EQ(streamed(v), (TBytes{'o', 0, 'n', 0, 'e', 0}));
    EXPECT_EQ(v.Items(3)->AsBytes(), (TWYVBytes{4, 4}));
    EXPECT_EQ(v.Items(4)->AsInteger(), 6);
  }
}

// A value of each fixed-size type (a Boolean, the numbers, a Decimal),
// and another of the same type for a target to hold before it is set.
struct TNumberCase {
  const char* name;
  int32_t dataType;
  std::function<void(TWYVValue&)> set;
  std::function<void(TWYVValue&)> other;
};
const std::vector<TNumberCase>& NumberCases() {
  static const std::vector<TNumberCase> cases = {
      {"Boolean", tcBoolean, [](TWYVValue& v) { v.AsBoolean(true); }, [](TWYVValue& v) { v.AsBoolean(false); }},
      {"SmallInt", tcSmallInt, [](TWYVValue& v) { v.AsSmallInt(-12345); }, [](TWYVValue& v) { v.AsSmallInt(7); }},
      {"Integer", tcInteger, [](TWYVValue& v) { v.AsInteger(-2000000001); }, [](TWYVValue& v) { v.AsInteger(7); }},
      {"BigInt", tcBigInt, [](TWYVValue& v) { v.AsLargeInt(-9000000000000000001LL); },
       [](TWYVValue& v) { v.AsLargeInt(7); }},
      {"Float", tcFloat, [](TWYVValue& v) { v.AsDouble(-0.0); }, [](TWYVValue& v) { v.AsDouble(7.5); }},
      {"Date", tcDate, [](TWYVValue& v) { v.AsDate(738000); }, [](TWYVValue& v) { v.AsDate(7); }},
      {"Time", tcTime, [](TWYVValue& v) { v.AsTime(45296789); }, [](TWYVValue& v) { v.AsTime(7); }},
      {"Timestamp", tcTimestamp, [](TWYVValue& v) { v.AsTimeStamp(63800000000123LL); },
       [](TWYVValue& v) { v.AsTimeStamp(7); }},
      {"Decimal", tcDecimal, [](TWYVValue& v) { v.AsDouble(12.3456); }, [](TWYVValue& v) { v.AsDouble(7.5); }},
  };
  return cases;
}

// The byte copy of a stored number leaves the target as Assign leaves it:
// the same area bytes, Modified and LastModified, for every fixed-size
// number type; anything else (NULL, another type, a value not stored in a
// row) is left to Assign.
TEST(RowValueCopyTest, StoredNumberCopyMatchesAssign) {
  for (const TNumberCase& c : NumberCases()) {
    // A Boolean and a Decimal are copied by Assign alone.
    if (c.dataType == tcBoolean || c.dataType == tcDecimal) continue;
    SCOPED_TRACE(c.name);
    FakeCursor cursor;
    cursor.AddRowID();
    cursor.AddColumn(u"X", c.dataType);
    cursor.Layout();
    auto source = cursor.CreateRow(true);
    c.set(*source->Values().Items(1));
    for (const bool targetNull : {true, false}) {
      SCOPED_TRACE(targetNull ? "into NULL" : "over a value");
      auto copied = cursor.CreateRow(true);
      auto assigned = cursor.CreateRow(true);
      for (auto* row : {copied.get(), assigned.get()}) {
        if (!targetNull) c.other(*row->Values().Items(1));
        row->Values().SetModified(false);
      }
      ASSERT_TRUE(TWYVStaticRowValue::CopyStoredNumber(*copied->Values().Items(1), *source->Values().Items(1)));
      assigned->Values().Items(1)->Assign(*source->Values().Items(1));
      const int32_t size = copied->BufferStream().Size();
      EXPECT_EQ(AreaBytes(*copied, 0, size), AreaBytes(*assigned, 0, size));
      EXPECT_EQ(copied->Values().RowValue(1)->Modified(), assigned->Values().RowValue(1)->Modified());
      EXPECT_EQ(copied->Values().RowValue(1)->LastModified(), assigned->Values().RowValue(1)->LastModified());
      EXPECT_EQ(copied->Values().Modified(), assigned->Values().Modified());
    }
  }

  FakeCursor cursor;
  cursor.AddRowID();
  cursor.AddColumn(u"I", tcInteger);
  cursor.AddColumn(u"B", tcBigInt);
  cursor.AddColumn(u"V", tcCharacter, 4);
  cursor.Layout();
  auto source = cursor.CreateRow(true);
  auto target = cursor.CreateRow(true);
  target->Values().Items(1)->AsInteger(5);
  target->Values().SetModified(false);
  const TBytes before = AreaBytes(*target, 0, target->BufferStream().Size());
  TWYVValue& integer = *target->Values().Items(1);
  // A NULL source.
  EXPECT_FALSE(TWYVStaticRowValue::CopyStoredNumber(integer, *source->Values().Items(1)));
  // Another type.
  source->Values().Items(2)->AsLargeInt(3);
  EXPECT_FALSE(TWYVStaticRowValue::CopyStoredNumber(integer, *source->Values().Items(2)));
  // Not a number.
  source->Values().Items(3)->AsString(u"ab");
  EXPECT_FALSE(TWYVStaticRowValue::CopyStoredNumber(*target->Values().Items(3), *source->Values().Items(3)));
  // A value outside a row.
  TWYVContainedValue loose(1);
  loose.SetDataType(tcInteger);
  loose.AsInteger(8);
  EXPECT_FALSE(TWYVStaticRowValue::CopyStoredNumber(integer, loose));
  // Itself.
  EXPECT_FALSE(TWYVStaticRowValue::CopyStoredNumber(integer, integer));
  EXPECT_EQ(AreaBytes(*target, 0, target->BufferStream().Size()), before);
  EXPECT_FALSE(target->Values().RowValue(1)->Modified());
}

// The pair told once (StoredCopyOf) and copied row after row
// (CopyStoredAs): for each pair of columns the kind expected, and the copy
// leaves the target as Assign leaves it (area bytes, Modified,
// LastModified), a NULL source left to Assign; a pair of another kind
// copies nothing.
TEST(RowValueCopyTest, ThePairToldOnceCopiesAsAssign) {
  using TStoredCopy = TWYVStaticRowValue::TStoredCopy;
  FakeCursor cursor;
  cursor.AddRowID();
  cursor.AddColumn(u"I", tcInteger);      // 1
  cursor.AddColumn(u"B", tcBigInt);       // 2
  cursor.AddColumn(u"F", tcFloat);        // 3
  cursor.AddColumn(u"V", tcCharacter, 4);  // 4
  cursor.AddColumn(u"W", tcCharacter, 8);  // 5
  cursor.AddColumn(u"C", tcCharacter, 4, subFixed);  // 6
  cursor.AddColumn(u"L", tcBoolean);      // 7
  cursor.AddColumn(u"D", tcDecimal);      // 8
  cursor.AddColumn(u"J", tcInteger);      // 9
  cursor.Layout();
  struct TCase {
    int32_t To, From;
    TStoredCopy Kind;
  };
  const TCase cases[] = {
      {1, 1, TStoredCopy::Number}, {1, 9, TStoredCopy::Number}, {2, 2, TStoredCopy::Number},
      {3, 3, TStoredCopy::Number}, {4, 4, TStoredCopy::Text},   {5, 5, TStoredCopy::Text},
      {1, 2, TStoredCopy::None},   {2, 1, TStoredCopy::None},   {4, 5, TStoredCopy::None},
      {5, 4, TStoredCopy::None},   {6, 6, TStoredCopy::None},   {7, 7, TStoredCopy::None},
      {8, 8, TStoredCopy::None},   {4, 1, TStoredCopy::None},
  };
  auto source = cursor.CreateRow(true);
  TWYVValues& from = source->Values();
  from.Items(1)->AsInteger(-2000000001);
  from.Items(2)->AsLargeInt(-9000000000000000001LL);
  from.Items(3)->AsDouble(-0.0);
  from.Items(4)->AsString(u"ab");
  from.Items(5)->AsString(u"abcdefg");
  from.Items(6)->AsString(u"xy");
  from.Items(7)->AsBoolean(true);
  from.Items(8)->AsDouble(12.3456);
  from.Items(9)->AsInteger(77);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.To) + " from " + std::to_string(c.From));
    auto told = cursor.CreateRow(true);
    EXPECT_TRUE(TWYVStaticRowValue::StoredCopyOf(*told->Values().Items(c.To), *from.Items(c.From)) == c.Kind);
    for (const bool sourceNull : {false, true}) {
      SCOPED_TRACE(sourceNull ? "from NULL" : "from a value");
      auto nulls = cursor.CreateRow(true);
      TWYVValue& given = sourceNull ? *nulls->Values().Items(c.From) : *from.Items(c.From);
      auto copied = cursor.CreateRow(true);
      auto assigned = cursor.CreateRow(true);
      for (auto* row : {copied.get(), assigned.get()}) {
        row->Values().Items(c.To)->Assign(*from.Items(c.To == 9 ? 1 : c.To));
        row->Values().SetModified(false);
      }
      const int32_t size = copied->BufferStream().Size();
      const TBytes before = AreaBytes(*copied, 0, size);
      const bool done = TWYVStaticRowValue::CopyStoredAs(c.Kind, *copied->Values().Items(c.To), given);
      EXPECT_EQ(done, c.Kind != TStoredCopy::None && !sourceNull);
      if (!done) {
        EXPECT_EQ(AreaBytes(*copied, 0, size), before);
        EXPECT_FALSE(copied->Values().Modified());
        continue;
      }
      assigned->Values().Items(c.To)->Assign(given);
      EXPECT_EQ(AreaBytes(*copied, 0, size), AreaBytes(*assigned, 0, size));
      EXPECT_EQ(copied->Values().Items(c.To)->AsString(), given.AsString());
      EXPECT_EQ(copied->Values().RowValue(c.To)->Modified(), assigned->Values().RowValue(c.To)->Modified());
      EXPECT_EQ(copied->Values().RowValue(c.To)->LastModified(), assigned->Values().RowValue(c.To)->LastModified());
      EXPECT_EQ(copied->Values().Modified(), assigned->Values().Modified());
    }
  }
  // A value paired with itself, or with one outside a row, is never told.
  TWYVContainedValue loose(1);
  loose.SetDataType(tcInteger);
  loose.AsInteger(8);
  EXPECT_TRUE(TWYVStaticRowValue::StoredCopyOf(*from.Items(1), loose) == TStoredCopy::None);
  EXPECT_TRUE(TWYVStaticRowValue::StoredCopyOf(*from.Items(1), *from.Items(1)) == TStoredCopy::None);
}

// Got and Want hold the same bytes and the same marks (each value's
// Modified and LastModified, the list's Modified).
void ExpectSameRowAndMarks(TWYVCursorRow& Got, TWYVCursorRow& Want) {
  const int32_t size = Got.BufferStream().Size();
  EXPECT_EQ(AreaBytes(Got, 0, size), AreaBytes(Want, 0, size));
  for (int32_t i = 1; i < Got.Values().Count(); ++i) {
    EXPECT_EQ(Got.Values().RowValue(i)->Modified(), Want.Values().RowValue(i)->Modified()) << i;
    EXPECT_EQ(Got.Values().RowValue(i)->LastModified(), Want.Values().RowValue(i)->LastModified()) << i;
  }
  EXPECT_EQ(Got.Values().Modified(), Want.Values().Modified());
}

// A row of told pairs (TWYVStoredRowCopy) copied row after row leaves the
// target row as each pair's CopyStoredAs leaves it: area bytes (a text's
// characters past its count, left from a longer one, untouched), Modified
// and LastModified, with a computed column reading one target; a NULL
// source's pair is answered as not copied and left untouched. Pairs of no
// kind, of another list or onto a target already added are refused.
TEST(RowValueCopyTest, ARowOfToldPairsCopiesAsEachPair) {
  using TStoredCopy = TWYVStaticRowValue::TStoredCopy;
  FakeCursor cursor;
  cursor.AddRowID();
  cursor.AddColumn(u"I", tcInteger);       // 1
  cursor.AddColumn(u"B", tcBigInt);        // 2
  cursor.AddColumn(u"V", tcCharacter, 8);  // 3
  cursor.AddColumn(u"S", tcSmallInt);      // 4
  cursor.AddColumn(u"F", tcFloat);         // 5
  cursor.AddComputed(u"C", 1);             // 6, reads I
  cursor.Layout();
  auto source = cursor.CreateRow(true);
  auto copied = cursor.CreateRow(true);
  auto each = cursor.CreateRow(true);
  auto other = cursor.CreateRow(true);
  TWYVValues& from = source->Values();
  const int32_t pairs[] = {1, 2, 3, 4, 5};
  TWYVStoredRowCopy rows;
  for (const int32_t i : pairs) {
    const TStoredCopy kind = TWYVStaticRowValue::StoredCopyOf(*copied->Values().Items(i), *from.Items(i));
    EXPECT_TRUE(rows.Add(i, kind, *copied->Values().Items(i), *from.Items(i))) << i;
  }
  EXPECT_EQ(rows.Pairs(), uint64_t(0x3E));
  // Refused: a kind the pair is not, no kind, a target already added, a
  // source of another list, a bit taken.
  EXPECT_FALSE(rows.Add(7, TStoredCopy::Text, *copied->Values().Items(1), *from.Items(2)));
  EXPECT_FALSE(rows.Add(8, TStoredCopy::None, *copied->Values().Items(6), *from.Items(6)));
  EXPECT_FALSE(rows.Add(9, TStoredCopy::Number, *copied->Values().Items(1), *from.Items(1)));
  EXPECT_FALSE(rows.Add(10, TStoredCopy::Number, *copied->Values().Items(4), *other->Values().Items(4)));
  EXPECT_FALSE(rows.Add(1, TStoredCopy::Number, *other->Values().Items(1), *from.Items(1)));
  EXPECT_EQ(rows.Pairs(), uint64_t(0x3E));
  struct TRow {
    const char16_t* I;  // nullptr: NULL
    const char16_t* V;
    uint64_t Left;      // the pairs not copied
  };
  const TRow sourceRows[] = {
      {u"7", u"abcdefgh", 0},
      {u"-8", u"ab", 0},
      {nullptr, nullptr, 0x0A},
      {u"2147483647", u"", 0},
  };
  int32_t read = 0;
  for (const TRow& r : sourceRows) {
    SCOPED_TRACE("source row " + std::to_string(++read));
    for (auto* row : {source.get(), copied.get(), each.get()}) row->Values().SetModified(false);
    if (r.I != nullptr)
      from.Items(1)->AsString(r.I);
    else
      from.Items(1)->SetNull(true);
    if (r.V != nullptr)
      from.Items(3)->AsString(r.V);
    else
      from.Items(3)->SetNull(true);
    from.Items(2)->AsLargeInt(int64_t(1) << 40);
    from.Items(4)->AsInteger(-3);
    from.Items(5)->AsDouble(0.5);
    EXPECT_EQ(rows.Copy(), r.Left);
    for (const int32_t i : pairs) {
      TWYVValue& to = *each->Values().Items(i);
      const TStoredCopy kind = TWYVStaticRowValue::StoredCopyOf(to, *from.Items(i));
      EXPECT_EQ(TWYVStaticRowValue::CopyStoredAs(kind, to, *from.Items(i)), (r.Left >> i & 1) == 0) << i;
    }
    ExpectSameRowAndMarks(*copied, *each);
    if (r.Left == 0) {
      EXPECT_EQ(copied->Values().Items(3)->AsString(), std::u16string(r.V));
    }
  }
}

// Assign of a number of the value's own type writes it in place: the row
// ends as the general path (TWYVValue::Assign, then the mark of the row
// value's Assign) leaves it, byte for byte and flag for flag, into NULL and
// over a value, from a value outside a row and from a NULL, with a
// computed column reading it (whose marks follow) and for every fixed-size
// type with a Boolean; a Decimal and another type take the general path.
TEST(RowValueAssignTest, ASameTypeNumberLeavesWhatTheGeneralPathLeaves) {
  for (const TNumberCase& c : NumberCases()) {
    for (const bool computed : {false, true}) {
      for (const bool sourceNull : {false, true}) {
        for (const bool targetNull : {true, false}) {
          SCOPED_TRACE(std::string(c.name) + (computed ? ", read by a computed column" : "") +
                       (sourceNull ? ", from NULL" : "") + (targetNull ? ", into NULL" : ", over a value"));
          FakeCursor cursor;
          cursor.AddRowID();
          cursor.AddColumn(u"X", c.dataType);
          if (computed) cursor.AddComputed(u"C", 1);
          cursor.Layout();
          TWYVContainedValue source(1);
          source.SetDataType(c.dataType);
          if (c.dataType == tcDecimal) source.SetScale(2);
          if (sourceNull)
            source.SetNull(true);
          else
            c.set(source);
          auto fast = cursor.CreateRow(true);
          auto general = cursor.CreateRow(true);
          for (auto* row : {fast.get(), general.get()}) {
            if (!targetNull) c.other(*row->Values().Items(1));
            row->Values().SetModified(false);
          }
          fast->Values().Items(1)->Assign(source);
          TWYVValue& plain = *general->Values().Items(1);
          plain.TWYVValue::Assign(source);
          general->Values().RowValue(1)->SetModified(true);
          ExpectSameRowAndMarks(*fast, *general);
          EXPECT_EQ(fast->Values().Items(1)->Null(), sourceNull);
          // The number as given (a Decimal is rounded to the column's scale).
          if (!sourceNull && c.dataType != tcDecimal) {
            EXPECT_EQ(fast->Values().Items(1)->AsString(), source.AsString());
          }
        }
      }
    }
  }
}


// Assign of a character value into a character column reads the source's
// UTF-16 characters in place: the row ends as the general path
// (TWYVValue::Assign, then the mark of the row value's Assign) leaves it,
// byte for byte and flag for flag, for VARCHAR(4) and CHAR(4) in a Unicode
// and an ANSI row, from an empty, a fitting and a full text, from one too
// long (refused alike, or cut alike in a CHAR), from NULL, into NULL and over a value, from a value
// outside a row (UTF-16 and ANSI) and from another row's value.
TEST(RowValueAssignTest, ASameTypeTextLeavesWhatTheGeneralPathLeaves) {
  struct TSource {
    const char* name;
    std::function<std::unique_ptr<TWYVValue>(const std::u16string&)> make;
  };
  const std::vector<TSource> sources = {
      {"UTF-16 value",
       [](const std::u16string& T) {
         auto v = std::make_unique<TWYVContainedValue>(1);
         v->SetDataType(tcCharacter);
         v->AsString(T);
         return std::unique_ptr<TWYVValue>(std::move(v));
       }},
      {"ANSI value",
       [](const std::u16string& T) {
         auto v = std::make_unique<TWYVContainedValue>(0);
         v->SetDataType(tcCharacter);
         v->AsString(T);
         return std::unique_ptr<TWYVValue>(std::move(v));
       }},
  };
  const std::vector<std::u16string> texts = {u"", u"ab", u"abcd", u"abcdef", u"a\u00e9 "};
  for (const int32_t characterSet : {1, 0}) {
    for (const int32_t subType : {subNone, subFixed}) {
      FakeCursor cursor(characterSet);
      cursor.AddRowID();
      cursor.AddColumn(u"T", tcCharacter, 4, subType);
      cursor.Layout();
      for (const TSource& from : sources) {
        for (size_t t = 0; t <= texts.size(); ++t) {
          // The last round assigns a NULL.
          const bool sourceNull = t == texts.size();
          const std::u16string text = sourceNull ? u"" : texts[t];
          for (const bool targetNull : {true, false}) {
            SCOPED_TRACE(std::string(characterSet == 1 ? "Unicode row, " : "ANSI row, ") +
                         (subType == subFixed ? "CHAR, " : "VARCHAR, ") + from.name + ", text " +
                         std::to_string(t) + (targetNull ? ", into NULL" : ", over a value"));
            std::unique_ptr<TWYVValue> source = from.make(text);
            if (sourceNull) source->SetNull(true);
            auto fast = cursor.CreateRow(true);
            auto general = cursor.CreateRow(true);
            for (auto* row : {fast.get(), general.get()}) {
              if (!targetNull) row->Values().Items(1)->AsString(u"zz");
              row->Values().SetModified(false);
            }
            // A text longer than a VARCHAR is refused (1011) the same way by
            // both (the row's list raises truncation errors); a CHAR cuts it.
            const int32_t fastCode = ErrorCodeOf([&] { fast->Values().Items(1)->Assign(*source); });
            TWYVValue& plain = *general->Values().Items(1);
            const int32_t generalCode = ErrorCodeOf([&] {
              plain.TWYVValue::Assign(*source);
              general->Values().RowValue(1)->SetModified(true);
            });
            EXPECT_EQ(fastCode, generalCode);
            EXPECT_EQ(fastCode, subType == subNone && text.size() > 4 ? 1011 : 0);
            const int32_t size = fast->BufferStream().Size();
            EXPECT_EQ(AreaBytes(*fast, 0, size), AreaBytes(*general, 0, size));
            if (fastCode != 0) continue;
            EXPECT_EQ(fast->Values().RowValue(1)->Modified(), general->Values().RowValue(1)->Modified());
            EXPECT_EQ(fast->Values().RowValue(1)->LastModified(), general->Values().RowValue(1)->LastModified());
            EXPECT_EQ(fast->Values().Modified(), general->Values().Modified());
            EXPECT_EQ(fast->Values().Items(1)->Null(), sourceNull);
            if (sourceNull) continue;
            // The text as stored: a CHAR cut and padded to four characters.
            std::u16string stored = text.substr(0, 4);
            if (subType == subFixed) stored.resize(4, u' ');
            EXPECT_EQ(fast->Values().Items(1)->GetStringValue(), stored);
            // And copied on from that row's value into another row.
            auto next = cursor.CreateRow(true);
            auto nextGeneral = cursor.CreateRow(true);
            next->Values().Items(1)->Assign(*fast->Values().Items(1));
            nextGeneral->Values().Items(1)->TWYVValue::Assign(*fast->Values().Items(1));
            nextGeneral->Values().RowValue(1)->SetModified(true);
            EXPECT_EQ(AreaBytes(*next, 0, size), AreaBytes(*nextGeneral, 0, size));
            EXPECT_EQ(next->Values().Items(1)->GetStringValue(), stored);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace wyv
