// The catalog root: the fresh catalog and its body, byte for byte; versions
// on load and save; IDs, lock slots and lock ranges; temporary flags.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcatalogformat.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/catalogroot.h"
#include "tests/support/catalogobjects.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::CatalogRootFixture;

// A string in the stream's character set: Int32 count, then one byte (ANSI)
// or two bytes (Unicode) per character.
void Text(BodyWriter& Body, std::u16string_view Value, int32_t CharacterSet) {
  // Unicode text goes through the writer's own Text. The ANSI branch keeps the low byte of each
  // character, which is enough for the plain ASCII names used here.
  if (CharacterSet == csUnicode) {
    Body.Text(Value);
    return;
  }
  Body.Int32(int32_t(Value.size()));
  for (char16_t c : Value) Body.Bytes.push_back(uint8_t(c));
}

// The body of a fresh catalog, written from the format by hand.
std::vector<uint8_t> FreshBody(int32_t CharacterSet, int64_t Version = 20500) {
  BodyWriter body;
  // Raw 20500 is version 2.05. LastID is 4 although one schema is stored, because the Information
  // schema has ID 3 and is not written to the body.
  body.Int64(Version).Int32(4).Int32(1);  // Version, LastID, one stored schema
  body.Int32(4);                           // Default: ID
  Text(body, u"Default", CharacterSet);
  Text(body, u"Default Schema", CharacterSet);
  body.Bool(false).Bool(false);            // Hidden, ReadOnly
  Text(body, u"", CharacterSet);           // Attributes
  Text(body, u"System", CharacterSet);     // owner
  body.Int32(0);                           // no grants
  body.Int32(0).Int32(0).Int32(0).Int32(0);  // tables, views, procedures, functions
  return body.Bytes;
}

// The parameter is the character set, so the test below runs once for ANSI and once for Unicode.
class FreshCatalog : public testing::TestWithParam<int32_t> {};

TEST_P(FreshCatalog, HoldsTheTwoSchemasAndWritesTheKnownBody) {
  const int32_t charset = GetParam();
  CatalogRootFixture f(charset);
  TWYVSchemas& schemas = *f.Catalog.Schemas();
  ASSERT_EQ(schemas.Count(), 2);
  EXPECT_EQ(f.Catalog.InformationSchema()->ID(), 3);
  EXPECT_EQ(f.Catalog.InformationSchema()->GetName(), u"Information");
  EXPECT_EQ(f.Catalog.InformationSchema()->Description(), u"Information Schema");
  EXPECT_TRUE(f.Catalog.InformationSchema()->SystemObject());
  EXPECT_EQ(f.Catalog.DefaultSchema()->ID(), 4);
  EXPECT_FALSE(f.Catalog.DefaultSchema()->SystemObject());
  EXPECT_EQ(f.Catalog.LastID(), 4);
  EXPECT_TRUE(f.Catalog.Modified());

  const std::vector<uint8_t> expected = FreshBody(charset);
  // The two strings, name and description, and the owner have 7 + 14 + 6 = 27 characters. Each
  // takes one byte more in Unicode, which is the difference between 85 and 112.
  EXPECT_EQ(expected.size(), charset == csUnicode ? 112u : 85u);
  // A checksum pass leaves the catalog modified: it still needs saving.
  TWYVMemoryStream crc(charset);
  f.Catalog.Save(crc, true);
  EXPECT_TRUE(f.Catalog.Modified());
  EXPECT_EQ(f.SaveBody(), expected);
  // A real save clears the flag, unlike the checksum pass before it.
  EXPECT_FALSE(f.Catalog.Modified());

  // Loaded into another fresh catalog: the same two schemas, same instances
  // kept, Information still in front.
  CatalogRootFixture g(charset);
  // The pointers are taken before loading, so the checks below can tell a schema that was updated
  // in place from one that was freed and created again.
  TWYVSchema* information = g.Catalog.InformationSchema();
  TWYVSchema* defaultSchema = g.Catalog.DefaultSchema();
  g.LoadBody(expected);
  ASSERT_EQ(g.Catalog.Schemas()->Count(), 2);
  EXPECT_EQ(g.Catalog.Schemas()->GetSchema(0), information);
  EXPECT_EQ(g.Catalog.Schemas()->GetSchema(1), defaultSchema);
  EXPECT_FALSE(g.Catalog.Modified());
  EXPECT_EQ(g.SaveBody(), expected);
}

INSTANTIATE_TEST_SUITE_P(BothCharacterSets, FreshCatalog, testing::Values(csAnsi, csUnicode));

TEST(CatalogRootTest, SaveLoadSaveGivesTheSameBytes) {
  CatalogRootFixture f;
  f.AddTable(u"Customers");
  f.AddTable(u"Orders");
  f.AddView(u"Recent", u"SELECT * FROM Orders");
  f.AddRoutine<TWYVProcedure>(u"Tidy", u"BEGIN DELETE FROM Orders; END");
  f.AddRoutine<TWYVFunction>(u"Twice", u"BEGIN RETURN 2; END");
  const std::vector<uint8_t> first = f.SaveBody();

  CatalogRootFixture g;
  g.LoadBody(first);
  EXPECT_EQ(g.Default().Tables()->Count(), 2);
  EXPECT_EQ(g.Default().Views()->Count(), 1);
  // The combined lists count two tables and one view, and one procedure and one function.
  EXPECT_EQ(g.Default().VirtualTables()->Count(), 3);
  EXPECT_EQ(g.Default().Routines()->Count(), 2);
  EXPECT_EQ(g.Catalog.LastID(), f.Catalog.LastID());
  // Comparing the bytes of a second save also covers fields that have no check of their own here.
  EXPECT_EQ(g.SaveBody(), first);
  EXPECT_TRUE(g.Catalog.Compare(&f.Catalog, true));

  // A reload into the populated catalog keeps the instances.
  TWYVBaseTable* customers = g.Default().Tables()->GetTable(0);
  g.LoadBody(first);
  EXPECT_EQ(g.Default().Tables()->GetTable(0), customers);
  EXPECT_EQ(g.SaveBody(), first);
}

TEST(CatalogRootTest, NewerBodyIsRefusedAndVersionStays) {
  CatalogRootFixture f;
  // Set to 2.04, a value that differs from both bodies, so it is visible whether the refused load
  // changed the version. The body's 20501 is the smallest step above the 20500 accepted below.
  f.Catalog.SetVersion(Currency::FromRaw(20400));
  const auto [code, message] = ErrorOf([&] { f.LoadBody(FreshBody(csUnicode, 20501)); });
  EXPECT_EQ(code, 100);
  EXPECT_NE(message.find(u"The object has been updated by a newer version of the engine"), std::u16string::npos);
  EXPECT_EQ(f.Catalog.Version().Raw, 20400);

  f.LoadBody(FreshBody(csUnicode, 20500));
  EXPECT_EQ(f.Catalog.Version().Raw, 20500);
}

TEST(CatalogRootTest, OlderBodyIsWrittenBackInTheNewestFormat) {
  // A 2.03 body: records hold no attributes (before 2.04).
  BodyWriter body;
  body.Int64(20300).Int32(4).Int32(1).Named(4, u"Default", u"Default Schema");
  // After the owner come five zero counts: grants, tables, views, procedures and functions.
  body.Text(u"System").Int32(0).Int32(0).Int32(0).Int32(0).Int32(0);
  CatalogRootFixture f;
  f.LoadBody(body.Bytes);
  // Loading keeps the version found in the body; it is the save below that raises it to 2.05.
  EXPECT_EQ(f.Catalog.Version().Raw, 20300);
  f.Default().SetAttributes(u"kept");
  // Saving makes the catalog current first: every record then carries the
  // fields of 2.05, and the body says so.
  const std::vector<uint8_t> saved = f.SaveBody();
  EXPECT_EQ(f.Catalog.Version().Raw, 20500);
  CatalogRootFixture g;
  g.LoadBody(saved);
  EXPECT_EQ(g.Default().Attributes(), u"kept");
}

TEST(CatalogRootTest, TruncatedBodiesAreRefused) {
  const std::vector<uint8_t> full = FreshBody(csUnicode);
  // The version takes bytes 0 to 7, LastID 8 to 11, the schema count 12 to 15 and the first
  // schema's ID 16 to 19. The cuts thus fall inside a field, between two fields and one byte
  // before the end.
  for (size_t cut : {size_t(0), size_t(7), size_t(8), size_t(15), size_t(20), full.size() - 1}) {
    CatalogRootFixture f;
    std::vector<uint8_t> part(full.begin(), full.begin() + std::ptrdiff_t(cut));
    EXPECT_EQ(ErrorOf([&] { f.LoadBody(part); }).first, 100) << cut;
  }
  // A count beyond the bytes that remain.
  std::vector<uint8_t> counted = full;
  // The stored count of 1 becomes 255 while the bytes still hold a single schema.
  counted[CatalogBodySchemaCountOffset] = 0xFF;
  CatalogRootFixture f;
  EXPECT_EQ(ErrorOf([&] { f.LoadBody(counted); }).first, 100);
}

// The merge frees a member whose ID is no longer stored: the catalog's
// Default schema must follow, never point at the freed one.
TEST(CatalogRootTest, DefaultSchemaStoredUnderAnotherIDReplacesTheBuiltInOne) {
  std::vector<uint8_t> body = FreshBody(csUnicode);
  // The ID changes from 4 to 9, so the merge finds no stored member for the built-in Default
  // schema and has to replace it.
  body[CatalogBodySchemasOffset] = 9;  // the Default schema's ID
  CatalogRootFixture f;
  f.AddTable(u"Gone");
  f.LoadBody(body);
  ASSERT_EQ(f.Catalog.Schemas()->Count(), 2);
  EXPECT_EQ(f.Catalog.DefaultSchema()->ID(), 9);
  EXPECT_EQ(f.Catalog.DefaultSchema(), f.Catalog.Schemas()->GetSchema(1));
  // Table Gone went away with the old schema, so its slot is free again and numbering starts at 1.
  EXPECT_EQ(f.Catalog.GetNewVirtualTableLockSlot(), 1);
  f.AddTable(u"Kept");
  EXPECT_EQ(f.Catalog.GetDefaultSchemaVirtualTables().size(), 1u);

  // A body without any stored schema is refused; the catalog keeps a
  // Default schema.
  BodyWriter empty;
  empty.Int64(20500).Int32(4).Int32(0);
  EXPECT_EQ(ErrorOf([&] { f.LoadBody(empty.Bytes); }).first, 100);
  ASSERT_NE(f.Catalog.DefaultSchema(), nullptr);
  EXPECT_EQ(f.Catalog.DefaultSchema()->GetName(), u"Default");
  EXPECT_EQ(f.Catalog.InformationSchema(), f.Catalog.Schemas()->GetSchema(0));
}

TEST(CatalogRootTest, AssignCopiesVersionLastIDAndSchemasAndCompareSeesThem) {
  CatalogRootFixture f;
  f.AddTable(u"T");
  f.AddRoutine<TWYVFunction>(u"F");
  CatalogRootFixture g;
  // Checked before Assign as well, so that the equality found afterwards is known to come from the
  // copy.
  EXPECT_FALSE(g.Catalog.Compare(&f.Catalog, true));
  g.Catalog.Assign(&f.Catalog, false);
  EXPECT_EQ(g.Catalog.LastID(), f.Catalog.LastID());
  EXPECT_EQ(g.Default().Tables()->Count(), 1);
  // The shortcut to the Default schema must point into the target's own list, not at the source's
  // schema.
  EXPECT_EQ(g.Catalog.DefaultSchema(), g.Catalog.Schemas()->GetSchema(1));
  EXPECT_TRUE(g.Catalog.InformationSchema()->SystemObject());
  EXPECT_TRUE(g.Catalog.Compare(&f.Catalog, true));
  g.Catalog.SetVersion(Currency::FromRaw(20400));
  EXPECT_FALSE(g.Catalog.Compare(&f.Catalog, true));
}

TEST(CatalogRootTest, NextIDWrapsAndVersionMarks) {
  CatalogRootFixture f;
  // A fresh catalog counts as modified, so the flag is cleared first. Setting the version it
  // already has must leave it clear.
  f.Catalog.SetModified(false);
  f.Catalog.SetVersion(f.Catalog.Version());
  EXPECT_FALSE(f.Catalog.Modified());
  // This is the highest Int32 value. The next ID goes back to 1 instead of overflowing, and
  // handing it out marks the catalog as modified.
  f.Catalog.SetLastID(2147483647);
  EXPECT_EQ(f.Catalog.GetNextID(), 1);
  EXPECT_TRUE(f.Catalog.Modified());
}

TEST(CatalogRootTest, LockSlotsOfTablesAndViewsAndOfRoutinesAreNumberedApart) {
  CatalogRootFixture f;
  EXPECT_EQ(f.Catalog.GetNewVirtualTableLockSlot(), 1);
  EXPECT_EQ(f.Catalog.GetNewRoutineLockSlot(), 1);
  // Slots 4, 1 and 2 are taken by two tables and a view, which share one numbering. The lowest
  // free slot is 3, so gaps are filled before numbers above the highest are used.
  f.AddTable(u"A", 4);
  f.AddView(u"B", u"SELECT * FROM A", 1);
  f.AddTable(u"C", 2);
  EXPECT_EQ(f.Catalog.GetNewVirtualTableLockSlot(), 3);
  EXPECT_EQ(f.Catalog.GetNewRoutineLockSlot(), 1);
  f.AddRoutine<TWYVProcedure>(u"P", u"BEGIN END", 1);
  f.AddRoutine<TWYVFunction>(u"F", u"BEGIN RETURN 1; END", 2);
  EXPECT_EQ(f.Catalog.GetNewRoutineLockSlot(), 3);
  EXPECT_EQ(f.Catalog.GetNewVirtualTableLockSlot(), 3);
}

TEST(CatalogRootTest, LockRanges) {
  struct Case {
    TWYVLockType Type;
    int32_t Offset;
    int32_t Range;
  };
  CatalogRootFixture f;
  // Read and write cover bytes 8193 to 12288. By the table formula slot 1's shared range starts at
  // 4096 + 8193 = 12289, so the catalog's locks end right before those of the first table.
  for (const Case& c : {Case{ltTransaction, 8192, 1}, Case{ltRead, 8193, 4096}, Case{ltWrite, 8193, 4096},
                        Case{ltShared, 0, 0}, Case{ltExclusive, 0, 0}, Case{ltNone, 0, 0}}) {
    EXPECT_EQ(f.Catalog.GetLockOffset(c.Type), c.Offset) << int(c.Type);
    EXPECT_EQ(f.Catalog.GetLockRange(c.Type), c.Range) << int(c.Type);
  }
}

TEST(CatalogRootTest, TemporaryReachesTheDefaultSchemaOnly) {
  CatalogRootFixture f;
  f.Catalog.SetTemporary(true);
  EXPECT_TRUE(f.Default().Temporary());
  EXPECT_TRUE(f.Default().Tables()->Temporary());
  EXPECT_TRUE(f.Default().Functions()->Temporary());
  // The flag goes down to the schema's own lists of objects, but not to the combined list that is
  // built from them.
  EXPECT_FALSE(f.Default().VirtualTables()->Temporary());
  EXPECT_FALSE(f.Catalog.InformationSchema()->Temporary());
  EXPECT_FALSE(f.Catalog.InformationSchema()->Tables()->Temporary());
}

TEST(CatalogRootTest, DatabaseCatalogServicesReachTheDefaultSchema) {
  CatalogRootFixture f;
  // The calls go through the base class reference, as they do for code that knows the catalog only
  // by this interface.
  TWYVDatabaseCatalog& services = f.Catalog;
  EXPECT_EQ(services.GetDefaultSchema(), f.Catalog.DefaultSchema());
  // The order counts, since whole vectors are compared: tables, views, procedures, functions, the
  // same order as in the stored body.
  const std::vector<TWYVConfigObject*> expected{f.Default().Tables(), f.Default().Views(), f.Default().Procedures(),
                                                f.Default().Functions()};
  EXPECT_EQ(services.GetAuthorizationReferrers(), expected);
}

TEST(CatalogRootTest, TemporaryViewEventsFireWhenSet) {
  CatalogRootFixture f;
  TWYVView view(&f.B.Config, &f.Catalog);
  // The remove event takes the pointer by reference, so a variable is needed here; the address of
  // the view could not be passed directly.
  TWYVView* reference = &view;
  f.Catalog.DoAddTemporaryView(reference);  // no handler: nothing
  f.Catalog.DoRemoveTemporaryView(reference);
  TWYVView* added = nullptr;
  f.Catalog.OnAddTemporaryView = [&](TWYVView* View) { added = View; };
  // The handler can clear the caller's pointer, so code that removes a view must expect null
  // afterwards. The view itself lives on the stack here and is not freed by this.
  f.Catalog.OnRemoveTemporaryView = [&](TWYVView*& View) { View = nullptr; };
  f.Catalog.DoAddTemporaryView(&view);
  EXPECT_EQ(added, &view);
  f.Catalog.DoRemoveTemporaryView(reference);
  EXPECT_EQ(reference, nullptr);
}

}  // namespace
}  // namespace wyv
