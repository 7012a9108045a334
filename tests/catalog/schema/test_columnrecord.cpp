// The stored record of a column: known bytes at 2.05 and in CRC mode,
// hand-made records of older catalog versions, and damaged records that
// must be refused before the row is laid out from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/support/bytes.h"
#include "tests/support/columns.h"
#include "tests/support/config.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::CatalogFixture;

// Loads Body (a column list: count and records) into the fixture's list;
// returns the bytes left unread.
int32_t LoadList(CatalogFixture& F, const BodyWriter& Body) {
  TWYVMemoryStream stream(csUnicode);
  stream.Write(Body.Bytes.data(), int32_t(Body.Bytes.size()));
  // Writing leaves the position at the end, so without this step Load would find nothing to read.
  stream.Position(0);
  F.Table.Columns.Load(stream);
  // Zero means that the reader took exactly the bytes of the body. A field read too many or too
  // few shows up here even when the values look right.
  return stream.Available();
}

TEST(ColumnRecordTest, KnownBytesAtVersion205) {
  CatalogFixture f;
  // Fixes the ID in the expected bytes: the column gets 11 when it is added.
  f.Catalog.SetLastID(10);
  auto made = f.NewColumn(u"Amount", tcCharacter, 10);
  made->SetDescription(u"Sum");
  made->SetCollation(0x100409);
  made->SetRequired(true);
  made->SetErrorCode(5000);
  made->SetErrorMessage(u"Required");
  made->SetDefaulted(true);
  made->SetDefaultExpression(u"'n/a'");
  made->SetOrigin(u"Db.Default.T.Amount");
  made->SetOriginUnique(true);
  TWYVColumn* column = f.Table.Columns.Add(std::move(made));

  // The expected record is written field by field and not by the column's own code, so a change of
  // order or width in Save cannot hide. The stored size 22 is 10 characters of two bytes plus a
  // two-byte length.
  BodyWriter want;
  want.Named(11, u"Amount", u"Sum")
      .Int32(tcCharacter).Int32(subNone).Int32(10).Int32(22).Int32(0)  // type, subtype, length, size, scale
      .Int32(0x100409).Bool(true)                                      // collation, required
      .Int32(5000).Text(u"Required")                                   // error code and message (2.04)
      .Bool(false)                                                     // generated (above 1.00)
      .Bool(false).Bool(false).Int32(0).Int32(1)                       // identity
      .Bool(false)                                                     // computed
      .Bool(true).Text(u"'n/a'")                                       // defaulted
      .Int32(0)                                                        // compression
      .Text(u"Db.Default.T.Amount")                                    // origin
      .Bool(true).Bool(false);                                         // origin flags (1.07)
  TWYVMemoryStream out(csUnicode);
  // False asks for the stored form with all fields; true, used in the next test, asks for the
  // shorter form behind the checksum.
  column->Save(out, false);
  EXPECT_EQ(StreamBytes(out), want.Bytes);

  // The same bytes in a list load back into an equal column.
  BodyWriter list;
  // A list body is a count followed by the records, so one count in front turns the single record
  // into a loadable list.
  list.Int32(1);
  list.Bytes.insert(list.Bytes.end(), want.Bytes.begin(), want.Bytes.end());
  CatalogFixture g;
  EXPECT_EQ(LoadList(g, list), 0);
  TWYVColumn* loaded = g.Table.Columns.GetColumn(0);
  EXPECT_TRUE(loaded->Compare(column, true));
  EXPECT_EQ(loaded->Origin(), u"Db.Default.T.Amount");
  EXPECT_TRUE(loaded->OriginUnique());
  // Load lays out the row by itself. The row starts at offset 17 and this column takes its 22
  // bytes plus one, which gives 40; the required selection is filled in the same step.
  EXPECT_EQ(g.Table.Columns.RowsetRowSize(), 17 + 23);
  EXPECT_EQ(g.Table.Columns.RequiredColumns()->Count(), 1);
}

TEST(ColumnRecordTest, CRCFormIgnoresIDCollationAndRequired) {
  CatalogFixture f;
  TWYVColumn* column = f.AddColumn(u"Qty", tcInteger);
  column->SetIdentity(true);
  TWYVMemoryStream crc(csUnicode);
  column->Save(crc, true);
  // The ID, description, collation and required flag are absent here, so changing them cannot move
  // the checksum. Of the identity only the flag appears, without its seed and increment.
  BodyWriter want;
  want.Text(u"Qty").Bool(false)                                 // name, hidden
      .Int32(tcInteger).Int32(0).Int32(0).Int32(4).Int32(0)     // item 1
      .Bool(true).Bool(false).Int32(0);                         // identity, computed, compression
  EXPECT_EQ(StreamBytes(crc), want.Bytes);

  const uint32_t before = column->GetCRC32();
  column->SetID(99);
  column->SetRequired(true);
  column->SetDescription(u"ignored too");
  column->SetDataType(tcCharacter);
  column->SetLength(5);
  column->SetCollation(0x409);
  // A new reference value is taken after the change of type, because the steps below vary only
  // fields that the checksum must ignore.
  const uint32_t textColumn = column->GetCRC32();
  EXPECT_NE(textColumn, before);
  // Differs from 0x409 in the ignore-case bit alone. Together with the changed required flag and
  // ID it must still give the same checksum.
  column->SetCollation(0x100409);
  column->SetRequired(false);
  column->SetID(7);
  EXPECT_EQ(column->GetCRC32(), textColumn);
  // The identity flag is part of the form, so the checksum does follow this one.
  column->SetIdentity(false);
  EXPECT_NE(column->GetCRC32(), textColumn);
}

// An integer column "C" (ID 5) with Required false, identity (seed 1,
// increment 1) and everything else empty, written for the given version.
BodyWriter OldRecord(int64_t Version, bool Generated) {
  BodyWriter b;
  b.Int32(1).Named(5, u"C");
  // In order: type, subtype, length, size, scale, collation and required.
  b.Int32(tcInteger).Int32(0).Int32(0).Int32(4).Int32(0).Int32(0).Bool(false);
  // The error code and message exist from 2.04 on; an older record goes straight on to the next
  // field.
  if (Version >= 20400) b.Int32(0).Text(u"");
  // The comparison is strict: a record of exactly 1.00 has no generated flag, and the expression
  // text follows only when the flag is true.
  if (Version > 10000) {
    b.Bool(Generated);
    if (Generated) b.Text(u"B + 1");
  }
  // Identity is the opposite of generated because a column cannot be both.
  b.Bool(!Generated).Bool(false).Int32(1).Int32(1);
  b.Bool(false).Bool(false).Int32(0).Text(u"");
  // The two origin flags exist from 1.07 on and are both written as true, so a reader that skips
  // them is noticed.
  if (Version >= 10700) b.Bool(true).Bool(true);
  return b;
}

TEST(ColumnRecordTest, OlderVersionsReadTheirOwnFields) {
  struct Case {
    int64_t Version;
    bool Generated;
    bool OriginFlags;
  };
  // The versions fall between the limits 1.00, 1.07 and 2.04. For example, 1.06 has the generated
  // flag but no origin flags, and 2.03 has the origin flags but no error fields.
  for (const Case& c : {Case{10000, false, false}, Case{10600, true, false}, Case{20300, false, true},
                        Case{20500, true, true}}) {
    CatalogFixture f;
    // The record does not carry its version. The catalog's version decides which fields are read,
    // so it must be set before the load.
    f.Catalog.SetVersion(Currency::FromRaw(c.Version));
    EXPECT_EQ(LoadList(f, OldRecord(c.Version, c.Generated)), 0) << c.Version;
    TWYVColumn* column = f.Table.Columns.GetColumn(0);
    EXPECT_EQ(column->ID(), 5);
    EXPECT_EQ(column->Generated(), c.Generated) << c.Version;
    EXPECT_EQ(column->GenerateExpression(), c.Generated ? u"B + 1" : u"") << c.Version;
    EXPECT_EQ(column->Identity(), !c.Generated) << c.Version;
    // Where the record has no origin flags the column must answer false and not keep a stray value
    // from a neighbouring field.
    EXPECT_EQ(column->OriginKey(), c.OriginFlags) << c.Version;
    EXPECT_EQ(column->ErrorCode(), 0);

    // Saved again at the same version, the bytes are the same.
    TWYVMemoryStream out(csUnicode);
    f.Table.Columns.Save(out, false);
    EXPECT_EQ(StreamBytes(out), OldRecord(c.Version, c.Generated).Bytes) << c.Version;
  }
}

TEST(ColumnRecordTest, GeneratedFlagIsLostAtVersion100) {
  CatalogFixture f;
  auto made = f.NewColumn(u"G", tcInteger);
  made->SetGenerated(true);
  made->SetGenerateExpression(u"A");
  f.Table.Columns.Add(std::move(made));
  // The column is added at the current version and only then is the catalog set back, so the
  // column still holds its generated flag when it is saved.
  f.Catalog.SetVersion(Currency::FromRaw(10000));
  TWYVMemoryStream out(csUnicode);
  f.Table.Columns.Save(out, false);
  CatalogFixture g;
  // The reader needs the same version as the writer; otherwise it would expect a flag that was not
  // written.
  g.Catalog.SetVersion(Currency::FromRaw(10000));
  out.Position(0);
  g.Table.Columns.Load(out);
  // The expression text has to be left out together with its flag: a text without a flag would
  // shift all later fields and leave bytes unread.
  EXPECT_EQ(out.Available(), 0);
  EXPECT_FALSE(g.Table.Columns.GetColumn(0)->Generated());
}

TEST(ColumnRecordTest, DamagedRecordsAreRefusedBeforeTheRowIsLaidOut) {
  struct Case {
    const char* What;
    int32_t DataType, SubType, Length, Size, Scale, Compression;
    std::u16string Reason;
  };
  const std::u16string attributes = u"do not match the data type";
  // Each row breaks one rule. For ten characters the size must be 10 * 2 + 2 = 22, so 21 fails on
  // the attributes; 2000 characters with 4002 bytes agree with each other and therefore reach the
  // length limit instead.
  const std::vector<Case> cases = {
      {"size disagrees with length", tcCharacter, subNone, 10, 21, 0, 0, attributes},
      {"size far beyond length", tcCharacter, subNone, 10, 2000000000, 0, 0, attributes},
      {"length above 1024", tcCharacter, subNone, 2000, 4002, 0, 0, u"The size is above the maximum of 1024"},
      {"byte length 0", tcBytes, subFixed, 0, 0, 0, 0, u"The size is below the minimum of 1"},
      {"no type", tcNone, subNone, 0, 0, 0, 0, u"The data type Unknown is invalid"},
      {"type 15", 15, subNone, 0, 8, 0, 0, u"The data type Unknown is invalid"},
      {"negative type", -1, subNone, 0, 8, 0, 0, u"The data type Unknown is invalid"},
      {"integer of 5 bytes", tcInteger, subNone, 0, 5, 0, 0, attributes},
      {"integer with a length", tcInteger, subNone, 7, 4, 0, 0, attributes},
      {"scale 5", tcDecimal, subNone, 0, 8, 5, 0, u"The scale is above the maximum of 4"},
      {"scale on a float", tcFloat, subNone, 0, 8, 2, 0, attributes},
      {"unknown subtype", tcCharacter, 999, 10, 22, 0, 0, attributes},
      {"short guid", tcCharacter, subGuid, 10, 20, 0, 0, attributes},
      {"compressed integer", tcInteger, subNone, 0, 4, 0, 3, u"The compression 3 is invalid"},
      {"blob compression 12", tcLob, subNone, 0, 0, 0, 12, u"The compression 12 is invalid"},
  };
  for (const Case& c : cases) {
    BodyWriter b;
    // A good column comes first, so the failure strikes a list that already has content.
    b.Int32(2);
    b.Named(5, u"A").Int32(tcInteger).Int32(0).Int32(0).Int32(4).Int32(0).Int32(0).Bool(false).Int32(0).Text(u"");
    b.Bool(false).Bool(false).Bool(false).Int32(0).Int32(1).Bool(false).Bool(false).Int32(0).Text(u"");
    b.Bool(false).Bool(false);
    b.Named(6, u"Bad").Int32(c.DataType).Int32(c.SubType).Int32(c.Length).Int32(c.Size).Int32(c.Scale);
    b.Int32(0).Bool(false).Int32(0).Text(u"");
    b.Bool(false).Bool(false).Bool(false).Int32(0).Int32(1).Bool(false).Bool(false).Int32(c.Compression).Text(u"");
    b.Bool(false).Bool(false);
    CatalogFixture f;
    // ErrorOf runs the load and returns the error's code and text; the code is 0 when nothing was
    // raised.
    const auto [code, text] = ErrorOf([&] { LoadList(f, b); });
    EXPECT_EQ(code, 100) << c.What;
    // The message names the column from the damaged record and the table that holds the list, so
    // the name must have been read before the refusal.
    EXPECT_NE(text.find(u"for the column Bad in the table T ("), std::u16string::npos) << c.What;
    EXPECT_NE(text.find(c.Reason), std::u16string::npos) << c.What << " " << std::string(text.begin(), text.end());
    // What a failed load leaves behind has no size to lay out.
    for (int32_t i = 0; i < f.Table.Columns.Count(); ++i) EXPECT_LE(f.Table.Columns.GetColumn(i)->Size(), 4);
  }
}

// Reading past the end gives zeros: a record cut before its type is complete
// is a column without a valid type.
TEST(ColumnRecordTest, RecordCutInsideItsTypeIsRefused) {
  BodyWriter full = OldRecord(20500, true);
  // Even the shortest cut keeps the four bytes of the count, so the load still expects one column
  // and does not pass as an empty list.
  for (size_t cut : {size_t(8), size_t(22), size_t(30), size_t(34)}) {
    BodyWriter b;
    b.Bytes.assign(full.Bytes.begin(), full.Bytes.begin() + std::ptrdiff_t(cut));
    CatalogFixture f;
    EXPECT_EQ(ErrorOf([&] { LoadList(f, b); }).first, 100) << cut;
  }
}

}  // namespace
}  // namespace wyv
