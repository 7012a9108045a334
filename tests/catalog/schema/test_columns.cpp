// Columns: the type rules and their limits, the row layout and selections,
// how the value source switches, collation bits, SQL text, the alter state,
// comparison of expression texts and the expression hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"
#include "tests/support/columns.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::CatalogFixture;
using cattest::FakeDependent;

// Builds the complete message for a column of the fixture's table T, so that the tests can compare
// whole texts and not just fragments.
std::u16string MetadataText(std::u16string_view Column, std::u16string_view Reason) {
  return u"There is an error in the metadata for the column " + std::u16string(Column) + u" in the table T (" +
         std::u16string(Reason) + u")";
}

TEST(ColumnTypeTest, LengthAndSizeOfEveryTypeInBothCharacterSets) {
  struct Case {
    int32_t CharacterSet, DataType, SubType, Length;
    int32_t WantLength, WantSize;
    int64_t WantRowsetSize;
  };
  // Character set 1 takes two bytes per character and 0 takes one; a varying length adds two
  // bytes, a fixed or GUID subtype none. In a row each value has one byte more: 10 characters give
  // 22 and then 23. A LOB takes 9 bytes in the row whatever its length.
  const std::vector<Case> cases = {
      {1, tcCharacter, subNone, 10, 10, 22, 23},  {0, tcCharacter, subNone, 10, 10, 12, 13},
      {1, tcCharacter, subFixed, 10, 10, 20, 21}, {0, tcCharacter, subFixed, 10, 10, 10, 11},
      {1, tcCharacter, subGuid, 38, 38, 76, 77},  {0, tcCharacter, subGuid, 38, 38, 38, 39},
      {1, tcBytes, subNone, 10, 10, 12, 13},      {1, tcBytes, subFixed, 10, 10, 10, 11},
      {1, tcBytes, subGuid, 16, 16, 16, 17},      {1, tcLob, subNone, 100, 100, 100, 9},
      {1, tcLob, subClob, 100, 100, 200, 9},      {0, tcLob, subClob, 100, 100, 100, 9},
      {1, tcBoolean, subNone, 0, 0, 1, 2},        {1, tcSmallInt, subNone, 0, 0, 2, 3},
      {1, tcInteger, subNone, 0, 0, 4, 5},        {1, tcDate, subNone, 0, 0, 4, 5},
      {1, tcTime, subNone, 0, 0, 4, 5},           {1, tcYearMonthInterval, subYear, 0, 0, 4, 5},
      {1, tcBigInt, subNone, 0, 0, 8, 9},         {1, tcFloat, subNone, 0, 0, 8, 9},
      {1, tcDecimal, subNone, 0, 0, 8, 9},        {1, tcTimestamp, subNone, 0, 0, 8, 9},
      {1, tcDayTimeInterval, subDay, 0, 0, 8, 9},
  };
  for (const Case& c : cases) {
    CatalogFixture f(c.CharacterSet);
    // The helper takes the length before the subtype, the reverse of the order in the table above.
    TWYVColumn* column = f.AddColumn(u"C", c.DataType, c.Length, c.SubType);
    EXPECT_EQ(column->Length(), c.WantLength) << c.DataType << "/" << c.SubType;
    EXPECT_EQ(column->Size(), c.WantSize) << c.DataType << "/" << c.SubType;
    EXPECT_EQ(column->RowsetSize(), c.WantRowsetSize) << c.DataType << "/" << c.SubType;
    // The index size has no special case for LOBs: a BLOB of 100 gives 101 here although it takes
    // only 9 in the row.
    EXPECT_EQ(column->IndexSize(), c.WantSize + 1);
  }
}

TEST(ColumnTypeTest, ChangingTheTypeResetsWhatTheNewTypeLacks) {
  CatalogFixture f;
  TWYVColumn* column = f.AddColumn(u"C", tcCharacter, 10);
  // Set only so that the change to decimal has a collation to clear.
  column->SetCollation(0x100409);
  column->SetDataType(tcDecimal);
  column->SetScale(4);
  EXPECT_EQ(column->Scale(), 4);
  column->SetScale(5);  // not a scale: ignored
  EXPECT_EQ(column->Scale(), 4);
  EXPECT_EQ(column->Collation(), 0);
  EXPECT_EQ(column->Length(), 0);
  EXPECT_EQ(column->Size(), 8);
  column->SetDataType(tcCharacter);
  // The GUID subtype brings its own length: 38 characters, or 76 bytes at two bytes each, with no
  // length bytes because the width is fixed. The scale left from the decimal must be gone too.
  column->SetSubType(subGuid);
  EXPECT_EQ(column->Length(), 38);
  EXPECT_EQ(column->Size(), 76);
  EXPECT_EQ(column->Scale(), 0);
  column->SetCollation(0x409);
  // Leaving the character type drops both the subtype and the collation, since neither has a
  // meaning for an integer.
  column->SetDataType(tcInteger);
  EXPECT_EQ(column->SubType(), subNone);
  EXPECT_EQ(column->Collation(), 0);
  column->SetCollation(0x409);  // no collation for a number
  EXPECT_EQ(column->Collation(), 0);
}

TEST(ColumnValidateTest, LimitsAndTheOrderOfTheChecks) {
  struct Case {
    const char* What;
    std::function<void(TWYVColumn&)> Setup;
    std::u16string Reason;  // empty: accepted
  };
  // The setters accept these values without complaint; the refusal comes when the column is added.
  // Each row therefore starts from a column with just a name and sets only what its rule needs.
  const std::vector<Case> cases = {
      {"varchar 1024", [](TWYVColumn& c) { c.SetDataType(tcCharacter); c.SetLength(1024); }, u""},
      {"varchar 1025", [](TWYVColumn& c) { c.SetDataType(tcCharacter); c.SetLength(1025); },
       u"The size is above the maximum of 1024"},
      {"varchar 0", [](TWYVColumn& c) { c.SetDataType(tcCharacter); }, u"The size is below the minimum of 1"},
      {"varbyte -3", [](TWYVColumn& c) { c.SetDataType(tcBytes); c.SetLength(-3); },
       u"The size is below the minimum of 1"},
      {"no type", [](TWYVColumn&) {}, u"The data type Unknown is invalid"},
      {"type 15", [](TWYVColumn& c) { c.SetDataType(15); }, u"The data type Unknown is invalid"},
      {"decimal 4", [](TWYVColumn& c) { c.SetDataType(tcDecimal); c.SetScale(4); }, u""},
      {"identity bigint", [](TWYVColumn& c) { c.SetDataType(tcBigInt); c.SetIdentity(true); },
       u"The data type BigInt is invalid for an identity column"},
      {"identity default",
       [](TWYVColumn& c) { c.SetDataType(tcInteger); c.SetIdentity(true); c.SetDefaulted(true); },
       u"Default expressions cannot be specified for identity columns"},
      {"identity generated",
       [](TWYVColumn& c) { c.SetDataType(tcInteger); c.SetIdentity(true); c.SetGenerated(true); },
       u"Identity columns cannot be also generated columns"},
      {"generated default",
       [](TWYVColumn& c) { c.SetDataType(tcInteger); c.SetGenerated(true); c.SetDefaulted(true); },
       u"Default expressions cannot be specified for generated columns"},
      {"compression on integer", [](TWYVColumn& c) { c.SetDataType(tcInteger); c.SetBlobCompression(1); },
       u"The compression 1 is invalid"},
      {"compression 9 on blob", [](TWYVColumn& c) { c.SetDataType(tcLob); c.SetBlobCompression(9); }, u""},
      {"compression 10 on clob",
       [](TWYVColumn& c) { c.SetDataType(tcLob); c.SetSubType(subClob); c.SetBlobCompression(10); },
       u"The compression 10 is invalid"},
      // Compression comes before the identity checks.
      {"compression and identity",
       [](TWYVColumn& c) { c.SetDataType(tcBigInt); c.SetIdentity(true); c.SetBlobCompression(2); },
       u"The compression 2 is invalid"},
  };
  for (const Case& c : cases) {
    CatalogFixture f;
    // Made directly and not through the fixture's helper, so that the row without a type really
    // has none.
    auto column = std::make_unique<TWYVColumn>(&f.Config, &f.Catalog);
    column->SetName(u"C");
    c.Setup(*column);
    // Add checks the column before keeping it. The pointer is moved in, so a refused column is not
    // available to the caller afterwards.
    const auto [code, text] = ErrorOf([&] { f.Table.Columns.Add(std::move(column)); });
    if (c.Reason.empty()) {
      EXPECT_EQ(code, 0) << c.What;
      EXPECT_EQ(f.Table.Columns.Count(), 1) << c.What;
    } else {
      EXPECT_EQ(code, 100) << c.What;
      EXPECT_EQ(text, MetadataText(u"C", c.Reason)) << c.What;
      // A refusal must leave the list as it was, without the rejected column.
      EXPECT_EQ(f.Table.Columns.Count(), 0) << c.What;
    }
  }
}

TEST(ColumnValidateTest, RestartOnlyForIdentityAndSystemColumnName) {
  CatalogFixture f;
  TWYVColumn* plain = f.AddColumn(u"P", tcInteger);
  f.Catalog.SetModified(false);
  // This setter checks at once instead of waiting for validation, because the request makes sense
  // only for an identity column.
  EXPECT_EQ(ErrorOf([&] { plain->SetAlterRestartIdentity(true); }),
            std::make_pair(100, MetadataText(u"P", u"Only identity columns can have their sequence restarted")));
  plain->SetIdentity(true);
  // Cleared again so that only the restart request could set the flag. That request is an
  // instruction for an alter and no part of the definition, so the catalog stays unmarked.
  f.Catalog.SetModified(false);
  plain->SetAlterRestartIdentity(true);
  EXPECT_TRUE(plain->AlterRestartIdentity());
  EXPECT_FALSE(f.Catalog.Modified());

  TWYVColumn* rowID = f.AddColumn(u"__RowID", tcInteger);
  // The name alone decides: an ordinary integer column called __RowID is refused as a system
  // object, while the other column passes.
  EXPECT_EQ(ErrorOf([&] { rowID->CheckSystemObject(); }).first, 200);
  EXPECT_EQ(ErrorOf([&] { plain->CheckSystemObject(); }).first, 0);
}

TEST(ColumnValidateTest, AtMost2048Columns) {
  CatalogFixture f;
  for (int32_t i = 0; i < 2048; ++i) f.AddColumn(u"C" + IntegerToString(i), tcBoolean);
  // The limit is checked on adding: column 2049 raises and the list keeps its 2048 members.
  EXPECT_EQ(ErrorOf([&] { f.AddColumn(u"Extra", tcBoolean); }).first, 405);
  EXPECT_EQ(f.Table.Columns.Count(), 2048);
  f.Table.Columns.Validate();
  // A boolean takes one byte plus one, so the row is 17 + 4096 = 4113 bytes.
  EXPECT_EQ(f.Table.Columns.RowsetRowSize(), 17 + 2048 * 2);
}

TEST(ColumnLayoutTest, RowIDThenVarCharThenComputed) {
  CatalogFixture f;
  TWYVColumn* rowID = f.AddColumn(u"__RowID", tcInteger);
  TWYVColumn* name = f.AddColumn(u"Name", tcCharacter, 10);
  auto computed = f.NewColumn(u"Upper", tcCharacter, 10);
  computed->SetComputed(true);
  TWYVColumn* upper = f.Table.Columns.Add(std::move(computed));
  // Adding does not lay out the row; offsets and row size are valid only after this call and go
  // stale when another column is added.
  f.Table.Columns.Validate();
  // The first column starts at 17. The integer takes 5 bytes, so Name starts at 22, and Name takes
  // 23, so the next offset is 45. The computed column gets that offset but no space, which is why
  // the row also ends at 45.
  EXPECT_EQ(rowID->RowOffset(), 17);
  EXPECT_EQ(name->RowOffset(), 22);
  EXPECT_EQ(upper->RowOffset(), 45);
  EXPECT_EQ(f.Table.Columns.RowsetRowSize(), 45);

  // A computed column in the middle shares the next stored column's offset.
  TWYVColumn* blob = f.AddColumn(u"Data", tcLob, 1000000);
  TWYVColumn* flag = f.AddColumn(u"Flag", tcBoolean);
  f.Table.Columns.Validate();
  // The LOB starts at 45, where the computed column also points. It takes 9 bytes despite its
  // declared length of a million, so Flag starts at 54 and its two bytes end the row at 56.
  EXPECT_EQ(blob->RowOffset(), 45);
  EXPECT_EQ(flag->RowOffset(), 54);
  EXPECT_EQ(f.Table.Columns.RowsetRowSize(), 56);
}

TEST(ColumnLayoutTest, SelectionsFollowTheFlags) {
  CatalogFixture f;
  f.AddColumn(u"__RowID", tcInteger);
  // Flags are set before the column is added, and the pointer that Add returns is kept, since the
  // owning pointer is empty after the move.
  auto id = f.NewColumn(u"Id", tcInteger);
  id->SetIdentity(true);
  id->SetRequired(true);
  TWYVColumn* idColumn = f.Table.Columns.Add(std::move(id));
  auto data = f.NewColumn(u"Data", tcLob, 0, subClob);
  data->SetDefaulted(true);
  TWYVColumn* dataColumn = f.Table.Columns.Add(std::move(data));
  auto gen = f.NewColumn(u"G", tcInteger);
  gen->SetGenerated(true);
  TWYVColumn* genColumn = f.Table.Columns.Add(std::move(gen));
  TWYVColumns& list = f.Table.Columns;
  EXPECT_FALSE(list.HasBlobColumns());  // not laid out yet
  list.Validate();
  // Copies the members in order, so that the checks compare the very column objects and also
  // notice extra or missing ones.
  auto members = [](TWYVSelectedColumns* s) {
    std::vector<TWYVColumn*> v;
    for (int32_t i = 0; i < s->Count(); ++i) v.push_back(s->GetColumn(i));
    return v;
  };
  // A column can be in several selections at once: Id is both an identity and a required column,
  // Data both a LOB and a defaulted one.
  EXPECT_EQ(members(list.IdentityColumns()), std::vector<TWYVColumn*>{idColumn});
  EXPECT_EQ(members(list.RequiredColumns()), std::vector<TWYVColumn*>{idColumn});
  EXPECT_EQ(members(list.BlobColumns()), std::vector<TWYVColumn*>{dataColumn});
  EXPECT_EQ(members(list.DefaultColumns()), std::vector<TWYVColumn*>{dataColumn});
  EXPECT_EQ(members(list.GeneratedColumns()), std::vector<TWYVColumn*>{genColumn});
  EXPECT_FALSE(list.HasComputedColumns());
  // Laying out again does not repeat members.
  list.Validate();
  EXPECT_EQ(list.RequiredColumns()->Count(), 1);
}

TEST(ColumnLayoutTest, UnvalidatedHugeColumnRaisesInsteadOfWrapping) {
  CatalogFixture f;
  TWYVColumn* a = f.AddColumn(u"A", tcInteger);
  TWYVColumn* b = f.AddColumn(u"B", tcInteger);
  // Adding a column checks its length, so the columns go in as integers and become huge
  // afterwards, when the setters check nothing.
  for (TWYVColumn* c : {a, b}) {
    c->SetDataType(tcCharacter);
    c->SetLength(2000000000);  // Size saturates at 2,147,483,647
  }
  // The true size would be 2000000000 * 2 + 2, which does not fit into 32 bits.
  EXPECT_EQ(a->Size(), 2147483647);
  // Called directly, so the guard inside the layout itself has to catch the total.
  const auto [code, text] = ErrorOf([&] { f.Table.Columns.SetupColumnInformation(); });
  EXPECT_EQ(code, 100);
  // The first column alone is enough: 17 + 2147483647 + 1 = 2147483665. The total has to be added
  // up in more than 32 bits, or it would turn negative and pass the comparison.
  EXPECT_NE(text.find(u"The row size 2147483665 is above the maximum of 2147483647"), std::u16string::npos);
}

TEST(ColumnFlagsTest, GeneratedComputedAndDefaultedSwitch) {
  CatalogFixture f;
  TWYVColumn* c = f.AddColumn(u"C", tcInteger);
  // Switching the flag on creates the expression object and the reference lists and also makes the
  // column read-only.
  c->SetComputed(true);
  ASSERT_NE(c->ComputeExpr(), nullptr);
  EXPECT_TRUE(c->ReadOnly());
  EXPECT_NE(c->ReferencedColumns(), nullptr);
  // Cleared by hand so that the next switch has to set it again by itself.
  c->SetReadOnly(false);
  // A column has one value source at most. Turning one on turns the other off and drops its
  // expression, so a pointer from ComputeExpr must not be kept across this call.
  c->SetGenerated(true);
  EXPECT_FALSE(c->Computed());
  EXPECT_EQ(c->ComputeExpr(), nullptr);
  ASSERT_NE(c->GenerateExpr(), nullptr);
  EXPECT_TRUE(c->ReadOnly());
  EXPECT_NE(c->ReferencedColumns(), nullptr);
  c->SetComputed(true);
  EXPECT_FALSE(c->Generated());
  EXPECT_EQ(c->GenerateExpr(), nullptr);
  // With neither source left, the reference lists go as well and the getters answer null; callers
  // have to allow for that.
  c->SetComputed(false);
  EXPECT_EQ(c->ReferencedColumns(), nullptr);
  EXPECT_EQ(c->ReferencedFunctions(), nullptr);
  // A default has its own expression and its own reference lists, which come and go with this flag
  // independently of the lists above.
  c->SetDefaulted(true);
  ASSERT_NE(c->DefaultExpr(), nullptr);
  EXPECT_NE(c->ReferencedDefaultColumns(), nullptr);
  c->SetDefaulted(false);
  EXPECT_EQ(c->DefaultExpr(), nullptr);
  EXPECT_EQ(c->ReferencedDefaultColumns(), nullptr);
}

TEST(ColumnFlagsTest, ExpressionTypeNamesNameTheColumn) {
  CatalogFixture f;
  TWYVColumn* c = f.AddColumn(u"Total", tcInteger);
  c->SetGenerated(true);
  // The text starts with the name of the column that owns the expression and ends with the kind of
  // expression, so each kind can be told apart in messages.
  EXPECT_EQ(c->GenerateExpr()->GetTypeName(), u"Total generated column expression");
  c->SetComputed(true);
  EXPECT_EQ(c->ComputeExpr()->GetTypeName(), u"Total computed column expression");
  c->SetComputed(false);
  c->SetDefaulted(true);
  EXPECT_EQ(c->DefaultExpr()->GetTypeName(), u"Total column default expression");
}

TEST(ColumnFlagsTest, CollationBitsAndKeyIndexUpdates) {
  CatalogFixture f;
  TWYVColumn* c = f.AddColumn(u"C", tcCharacter, 10);
  c->SetCollation(0x409);
  // The column reports a new collation to its table, and the fixture's table records each report
  // here.
  EXPECT_EQ(f.Table.CollationUpdates, std::vector<TWYVColumn*>{c});
  // Pairs of member pointers let one loop run the same checks over all four flags.
  struct Bit {
    void (TWYVColumn::*Set)(bool);
    bool (TWYVColumn::*Get)() const;
    int32_t Mask;
  };
  // The masks lie above the bits of 0x409, so each flag can be switched without touching the
  // locale: ignoring case turns 0x409 into 0x100409 and back.
  for (const Bit& b : {Bit{&TWYVColumn::SetIgnoreCase, &TWYVColumn::IgnoreCase, 0x100000},
                       Bit{&TWYVColumn::SetIgnoreAccent, &TWYVColumn::IgnoreAccent, 0x200000},
                       Bit{&TWYVColumn::SetIgnoreKana, &TWYVColumn::IgnoreKana, 0x400000},
                       Bit{&TWYVColumn::SetIgnoreWidth, &TWYVColumn::IgnoreWidth, 0x800000}}) {
    // Cleared on each round so that the mark below comes from this flag's setter.
    f.Catalog.SetModified(false);
    (c->*b.Set)(true);
    EXPECT_EQ(c->Collation(), 0x409 | b.Mask);
    EXPECT_TRUE((c->*b.Get)());
    EXPECT_TRUE(f.Catalog.Modified());
    (c->*b.Set)(false);
    EXPECT_EQ(c->Collation(), 0x409);
  }
  c->SetCollation(0x409);  // equal: nothing
  // Still the single report from the first SetCollation: neither the equal value nor the eight
  // flag switches above told the table anything.
  EXPECT_EQ(f.Table.CollationUpdates.size(), 1u);
}

TEST(ColumnSQLTest, DefinitionTexts) {
  struct Case {
    const char* What;
    std::function<void(TWYVColumn&)> Setup;
    std::u16string Want;
  };
  // The columns are never added, so nothing validates them and the text depends only on the fields
  // set here.
  const std::vector<Case> cases = {
      {"identity by default",
       [](TWYVColumn& c) {
         c.SetDataType(tcInteger);
         c.SetIdentity(true);
         c.SetDefaultIdentity(true);
         c.SetSeedValue(100);
         c.SetIncrementValue(5);
       },
       u"\"Col\" INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 100, INCREMENT BY 5)"},
      {"identity always",
       [](TWYVColumn& c) {
         c.SetDataType(tcInteger);
         // No seed or increment is set, so the text shows what a new column starts with: 0 and 1.
         c.SetIdentity(true);
       },
       u"\"Col\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)"},
      {"generated",
       [](TWYVColumn& c) {
         c.SetDataType(tcInteger);
         c.SetGenerated(true);
         // Line breaks at the end of the stored expression are dropped, so the text can continue
         // on the same line.
         c.SetGenerateExpression(u"A + 1\r\n\r\n");
       },
       u"\"Col\" INTEGER GENERATED ALWAYS AS A + 1"},
      {"computed",
       [](TWYVColumn& c) {
         c.SetDataType(tcBigInt);
         c.SetComputed(true);
         c.SetComputeExpression(u"A * 2");
       },
       u"\"Col\" BIGINT COMPUTED ALWAYS AS A * 2"},
      {"default and not null with error",
       [](TWYVColumn& c) {
         c.SetDataType(tcCharacter);
         c.SetLength(20);
         // The name comes from the low bits: 0x409 is 1033 in decimal. The ignore-case bit does
         // not appear as a number in the name.
         c.SetCollation(0x100409);
         c.SetDefaulted(true);
         c.SetDefaultExpression(u"'n/a'");
         c.SetRequired(true);
         c.SetErrorCode(5000);
         // Inside a literal the quote is doubled, and the line break at the end is dropped as it
         // is for expressions.
         c.SetErrorMessage(u"Col can't be empty\r\n");
         c.SetDescription(u"The 'col'");
       },
       u"\"Col\" VARCHAR(20) COLLATE \"C1033\" DEFAULT 'n/a' NOT NULL ERROR CODE 5000 MESSAGE 'Col can''t be empty' "
       u"DESCRIPTION 'The ''col'''"},
      {"not null without error code",
       [](TWYVColumn& c) {
         c.SetDataType(tcDate);
         c.SetRequired(true);
         // The message is written only together with an error code; while the code is 0 it is left
         // out.
         c.SetErrorMessage(u"unused");
       },
       u"\"Col\" DATE NOT NULL"},
      {"clob with compression",
       [](TWYVColumn& c) {
         c.SetDataType(tcLob);
         // A CLOB holds text and so gets a collation clause even when none was set, named UNI for
         // 0. The plain BLOB in the last row gets none.
         c.SetSubType(subClob);
         c.SetBlobCompression(6);
       },
       u"\"Col\" CLOB COLLATE \"UNI\" COMPRESSION 6"},
      {"blob without compression", [](TWYVColumn& c) { c.SetDataType(tcLob); }, u"\"Col\" BLOB"},
  };
  for (const Case& c : cases) {
    CatalogFixture f;
    auto column = std::make_unique<TWYVColumn>(&f.Config, &f.Catalog);
    column->SetName(u"Col");
    c.Setup(*column);
    EXPECT_EQ(column->GetCreateSQL(), c.Want) << c.What;
  }
}

TEST(ColumnSQLTest, AlterTextsOfADifference) {
  CatalogFixture f;
  TWYVColumn* old = f.AddColumn(u"Col", tcCharacter, 10);
  old->SetDescription(u"Old");
  auto changed = f.NewColumn(u"Col", tcCharacter, 20);
  changed->SetCollation(0);
  // Called on the old column with the new one as argument. The type clause is there because the
  // length differs, and the empty description is written out because the old text has to be
  // removed.
  old->BuildAlterSQL(dtAlter, changed.get(), u';');
  EXPECT_EQ(old->GetAlterSQL(), u"ALTER COLUMN \"Col\" AS VARCHAR(20) COLLATE \"UNI\" DESCRIPTION ''");
  // With length and description equal again there is no difference left. The text must become
  // empty, which also shows that each build replaces the previous result and does not append to
  // it.
  changed->SetLength(10);
  changed->SetDescription(u"Old");
  old->BuildAlterSQL(dtAlter, changed.get(), u';');
  EXPECT_EQ(old->GetAlterSQL(), u"");
  // Creating and dropping describe this column alone, so no second column is passed.
  old->BuildAlterSQL(dtCreate, nullptr, u';');
  EXPECT_EQ(old->GetAlterSQL(), u"ADD COLUMN \"Col\" VARCHAR(10) COLLATE \"UNI\" DESCRIPTION 'Old'");
  old->BuildAlterSQL(dtDrop, nullptr, u';');
  EXPECT_EQ(old->GetAlterSQL(), u"DROP COLUMN \"Col\"");
}

TEST(ColumnCompareTest, ExpressionTextsCompareCaseExactOnlyInsideLiterals) {
  struct Case {
    std::u16string A, B;
    bool Equal;
  };
  // Names and keywords may differ in case, but 'x' and 'X' are different values. A line break at
  // the end does not count, in keeping with the SQL text, which drops it.
  const std::vector<Case> cases = {
      {u"UPPER(Name) || 'x'", u"upper(name) || 'x'", true},
      {u"UPPER(Name) || 'x'", u"UPPER(Name) || 'X'", false},
      {u"A + 1", u"A + 1\r\n", true},
      {u"A + 1", u"A + 2", false},
  };
  for (const Case& c : cases) {
    CatalogFixture f;
    TWYVColumn* a = f.AddColumn(u"A", tcCharacter, 10);
    auto b = f.NewColumn(u"A", tcCharacter, 10);
    for (TWYVColumn* col : {a, b.get()}) col->SetGenerated(true);
    a->SetGenerateExpression(c.A);
    b->SetGenerateExpression(c.B);
    EXPECT_EQ(a->Compare(b.get(), false), c.Equal) << std::string(c.A.begin(), c.A.end());
    // The generated flag goes off before the default goes on, so the second comparison depends on
    // the default text alone.
    a->SetGenerated(false);
    b->SetGenerated(false);
    a->SetDefaulted(true);
    b->SetDefaulted(true);
    a->SetDefaultExpression(c.A);
    b->SetDefaultExpression(c.B);
    EXPECT_EQ(a->Compare(b.get(), false), c.Equal);
  }
}

TEST(ColumnCompareTest, EveryDefiningFieldTakesPart) {
  // Each entry changes one field of a column that is otherwise equal, so the index printed on
  // failure points at the field that was left out of the comparison.
  const std::vector<std::function<void(TWYVColumn&)>> changes = {
      [](TWYVColumn& c) { c.SetLength(11); },        [](TWYVColumn& c) { c.SetCollation(0x409); },
      [](TWYVColumn& c) { c.SetRequired(true); },    [](TWYVColumn& c) { c.SetErrorCode(1); },
      [](TWYVColumn& c) { c.SetErrorMessage(u"m"); }, [](TWYVColumn& c) { c.SetSubType(subFixed); },
      [](TWYVColumn& c) { c.SetDescription(u"d"); }, [](TWYVColumn& c) { c.SetDefaulted(true); },
      [](TWYVColumn& c) { c.SetName(u"B"); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    CatalogFixture f;
    TWYVColumn* a = f.AddColumn(u"A", tcCharacter, 10);
    auto b = f.NewColumn(u"A", tcCharacter, 10);
    // Checked first on each round; without it a difference that was there from the start would
    // make every entry pass.
    EXPECT_TRUE(a->Compare(b.get(), false));
    changes[i](*b);
    EXPECT_FALSE(a->Compare(b.get(), false)) << i;
  }
}

// The alter state of turning Old into New, with a key constraint, a check
// constraint, a plain and a primary-key index on the column.
struct AlterCase {
  const char* What;
  std::function<void(TWYVColumn&)> Old;
  std::function<void(TWYVColumn&)> New;
  // The exact set is compared, so a state too many fails just like a missing one.
  TWYVAlterStates Want;
  bool DependentsAltered;
  // The old column is given position 3, which the new one takes over, except that a changed
  // generated expression gives -1.
  int32_t WantOldPosition;
};

TEST(ColumnAlterTest, AlterStates) {
  // These two are reported even when nothing differs, so callers cannot read them as proof of a
  // real change.
  const TWYVAlterStates base{asColumnsAltered, asColumnAltered};
  TWYVAlterStates rows = base;
  rows.Include({asRebuild, asRebuildRows});
  TWYVAlterStates dependents{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered,
                             asCheckConstraintAltered, asIndexesAltered};
  TWYVAlterStates typeChange = rows;
  typeChange.Include(dependents);
  TWYVAlterStates keysOnly = base;
  // Indexes and constraints are affected but asRebuildRows is missing: the rows themselves can
  // stay.
  keysOnly.Include(dependents);
  TWYVAlterStates required = base;
  // Only adding NOT NULL brings these in. Dropping it leaves the base states, as the row for that
  // case shows.
  required.Include({asConstraintsAltered, asCheckConstraintAltered});
  auto generated = [](std::u16string Text) {
    // The text is captured by value because the returned function runs long after the parameter is
    // gone.
    return [Text](TWYVColumn& c) {
      c.SetGenerated(true);
      c.SetGenerateExpression(Text);
    };
  };
  auto computed = [](std::u16string Text) {
    return [Text](TWYVColumn& c) {
      c.SetComputed(true);
      c.SetComputeExpression(Text);
    };
  };
  // A computed value takes no space in the row, so a new expression touches only indexes and
  // constraints, while a generated value is stored and needs its rows rebuilt. Expressions that
  // differ only in the case of names count as equal.
  const std::vector<AlterCase> cases = {
      {"nothing", [](TWYVColumn&) {}, [](TWYVColumn&) {}, base, false, 3},
      {"type", [](TWYVColumn&) {}, [](TWYVColumn& c) { c.SetDataType(tcBigInt); }, typeChange, true, 3},
      {"required added", [](TWYVColumn&) {}, [](TWYVColumn& c) { c.SetRequired(true); }, required, false, 3},
      {"required dropped", [](TWYVColumn& c) { c.SetRequired(true); }, [](TWYVColumn&) {}, base, false, 3},
      {"computed expression only", computed(u"A + 1"), computed(u"A + 2"), keysOnly, true, 3},
      {"computed expression case", computed(u"A + 1"), computed(u"a + 1"), base, false, 3},
      {"generated literal case", generated(u"A || 'x'"), generated(u"A || 'X'"), typeChange, true, -1},
      {"generated name case", generated(u"A || 'x'"), generated(u"a || 'x'"), base, false, 3},
      {"collation", [](TWYVColumn& c) { c.SetDataType(tcCharacter); c.SetLength(10); },
       [](TWYVColumn& c) { c.SetDataType(tcCharacter); c.SetLength(10); c.SetCollation(0x409); }, keysOnly, true, 3},
  };
  for (const AlterCase& c : cases) {
    CatalogFixture f;
    auto old = f.NewColumn(u"C", tcInteger);
    // The new column sits at position 0, so a 3 on it afterwards can only have come from the old
    // column.
    old->SetOldPosition(3);
    c.Old(*old);
    // The new column has to be in the table, because the constraints and indexes that depend on it
    // are found there by its ID.
    TWYVColumn* now = f.AddColumn(u"C", tcInteger);
    c.New(*now);
    FakeDependent* key = f.Table.AddDependent(true, 1, now->ID());
    FakeDependent* check = f.Table.AddDependent(true, 4, now->ID());
    FakeDependent* plain = f.Table.AddDependent(false, 0, now->ID());
    FakeDependent* primary = f.Table.AddDependent(false, 1, now->ID());
    // Depends on an ID that no column here has, and must stay untouched in each case.
    f.Table.AddDependent(true, 1, now->ID() + 100);  // on another column
    // The call does more than answer: it also marks the dependents and sets the old position on
    // the new column, which the checks below read. They have to follow it.
    EXPECT_EQ(now->GetAlterState(old.get()), c.Want) << c.What;
    EXPECT_EQ(key->Altered, c.DependentsAltered) << c.What;
    EXPECT_EQ(check->Altered, c.DependentsAltered) << c.What;
    EXPECT_EQ(plain->Altered, c.DependentsAltered) << c.What;
    // A plain index is also told to take its collation again from the new column, and only when it
    // is altered.
    EXPECT_EQ(plain->CollationResetFrom, c.DependentsAltered ? now : nullptr) << c.What;
    EXPECT_FALSE(primary->Altered) << c.What;  // key indexes follow their constraint
    EXPECT_FALSE(f.Table.Dependents.back()->Altered) << c.What;
    EXPECT_EQ(now->OldPosition(), c.WantOldPosition) << c.What;
  }
}

TEST(ColumnAlterTest, CompressionOfALobRebuildsRows) {
  CatalogFixture f;
  auto old = f.NewColumn(u"Data", tcLob);
  TWYVColumn* now = f.AddColumn(u"Data", tcLob);
  // A LOB's compression changes how its data is stored, so the rows must be rebuilt, but it
  // changes no key, so the indexes stay.
  now->SetBlobCompression(6);
  const TWYVAlterStates states = now->GetAlterState(old.get());
  EXPECT_TRUE(states.Contains(asRebuildRows));
  EXPECT_TRUE(states.Contains(asRebuild));
  EXPECT_FALSE(states.Contains(asRebuildIndexes));
}

// A column-reference token at Position of the same table (or of another
// table when Qualified).
std::unique_ptr<TWYVExprToken> ColumnRef(int32_t Position, TWYVExprToken* Source = nullptr) {
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(ttCOLUMNREF);
  token->SetPosition(Position);
  // A null source means the column belongs to the same table; with a source token the position
  // counts in another table.
  token->SetSourceToken(Source);
  return token;
}

// A function token whose position is an index into the catalog's functions when the operator is
// toUDF; the test passes toNONE for a call that must not be looked up there.
std::unique_ptr<TWYVExprToken> FunctionRef(int32_t Position, TWYVTokenOperator Operator) {
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(ttFUNCTION);
  token->SetTokenOperator(Operator);
  token->SetPosition(Position);
  return token;
}

// A missing list gives an empty result, so checks made through this helper do not tell a null list
// from an empty one.
std::vector<int32_t> IDsOf(const TWYVConfigObjects* List) {
  std::vector<int32_t> ids;
  if (List != nullptr)
    for (int32_t i = 0; i < List->Count(); ++i) ids.push_back(List->Objects(i)->ID());
  return ids;
}

TEST(ColumnHooksTest, ReferencesCollectedSortedAndReleased) {
  CatalogFixture f;
  TWYVConfigObject function(&f.Config);
  function.SetID(77);
  // Position 0 is an empty slot and position 1 the function with ID 77, so the result shows which
  // positions were looked up.
  f.Catalog.Functions = {nullptr, &function};
  // The columns are numbered from 3, as if the catalog had no schemas.
  f.Catalog.SetLastID(TWYVCatalog::FirstLastID);
  TWYVColumn* a = f.AddColumn(u"A", tcInteger);  // ID 3
  TWYVColumn* b = f.AddColumn(u"B", tcInteger);  // ID 4
  auto gen = f.NewColumn(u"G", tcInteger);
  gen->SetGenerated(true);
  TWYVColumn* g = f.Table.Columns.Add(std::move(gen));  // ID 5, position 2
  auto comp = f.NewColumn(u"K", tcInteger);
  comp->SetComputed(true);
  TWYVColumn* k = f.Table.Columns.Add(std::move(comp));  // ID 6

  TWYVExprToken otherTable;
  // Position 1 comes twice, 2 is the column itself, and 9 and -1 are outside the list. Only A and
  // B may remain, once each and in order of ID although B was reported first.
  for (int32_t position : {1, 0, 1, 2, 9, -1}) g->ExprColumnReferenced(ColumnRef(position).get());
  // Position 0 would be A, but the token belongs to another table and must not count.
  g->ExprColumnReferenced(ColumnRef(0, &otherTable).get());
  // This call sets the flag that functions are used but adds nothing to the list, which holds user
  // functions only.
  g->ExprFunctionReferenced(FunctionRef(0, toNONE).get());
  EXPECT_TRUE(g->ReferencesFunctions());
  g->ExprFunctionReferenced(FunctionRef(1, toUDF).get());
  // The catalog has two entries, so position 5 finds none and is passed over.
  g->ExprFunctionReferenced(FunctionRef(5, toUDF).get());
  g->ExprCompiled();
  EXPECT_EQ(IDsOf(g->ReferencedColumns()), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(IDsOf(g->ReferencedFunctions()), std::vector<int32_t>{77});
  k->ExprColumnReferenced(ColumnRef(0).get());
  k->ExprCompiled();

  // K has no default, so this must not disturb the references of its computed expression; A still
  // lists K further down.
  k->SetDefaulted(false);
  a->SetDefaulted(true);
  a->DefaultExprColumnReferenced(ColumnRef(1).get());
  a->DefaultExprFunctionReferenced(FunctionRef(1, toUDF).get());
  a->DefaultExprCompiled();
  EXPECT_EQ(IDsOf(a->ReferencedDefaultColumns()), std::vector<int32_t>{4});
  EXPECT_EQ(IDsOf(a->ReferencedDefaultFunctions()), std::vector<int32_t>{77});
  // The default expression calls a function, but this flag speaks only for the generated or
  // computed expression.
  EXPECT_FALSE(a->ReferencesFunctions());

  // Builds the reverse direction: each referenced column learns which columns read it. Until then
  // only the reading side knows.
  f.Table.Columns.Compile();
  EXPECT_EQ(IDsOf(a->GetReferencingColumns()), (std::vector<int32_t>{5, 6}));
  // A's default also reads B, yet A (ID 3) is missing here: default references do not enter the
  // reverse lists.
  EXPECT_EQ(IDsOf(b->GetReferencingColumns()), std::vector<int32_t>{5});
  f.Table.Columns.Compile();  // no duplicates
  EXPECT_EQ(IDsOf(a->GetReferencingColumns()), (std::vector<int32_t>{5, 6}));

  // Undoes both directions for G alone: it leaves the lists of A and B and empties its own, while
  // K stays registered with A.
  g->ExprDecompiled();
  EXPECT_EQ(IDsOf(a->GetReferencingColumns()), std::vector<int32_t>{6});
  EXPECT_TRUE(IDsOf(b->GetReferencingColumns()).empty());
  EXPECT_TRUE(IDsOf(g->ReferencedColumns()).empty());
  EXPECT_FALSE(g->ReferencesFunctions());
  a->DefaultExprDecompiled();
  EXPECT_TRUE(IDsOf(a->ReferencedDefaultColumns()).empty());

  // Dependencies: the column that reads A registers as A's dependent.
  a->UpdateDependencies();
  k->ExprColumnReferenced(ColumnRef(0).get());
  // The call goes from the reader to the column it reads, and the entry is made in the latter's
  // list.
  k->AddDependency(a);
  ASSERT_EQ(a->Dependencies().size(), 1u);
  EXPECT_EQ(a->Dependencies()[0], k);
}

TEST(ColumnListTest, AssignKeepsReferencesInsideTheNewList) {
  CatalogFixture f;
  CatalogFixture g;
  g.Table.Columns.SetParent(nullptr);
  {
    // The inner block ends the source's life before the checks, so a copied pointer into the
    // source list would be left dangling.
    CatalogFixture source;
    source.AddColumn(u"A", tcInteger);
    auto gen = source.NewColumn(u"G", tcInteger);
    gen->SetGenerated(true);
    gen->SetGenerateExpression(u"A + 1");
    TWYVColumn* gc = source.Table.Columns.Add(std::move(gen));
    // Nothing parses the expression text here, so the reference is reported by hand; Compile then
    // adds the reverse link, and both directions exist when the list is copied.
    gc->ExprColumnReferenced(ColumnRef(0).get());
    source.Table.Columns.Compile();
    f.Table.Columns.Assign(&source.Table.Columns, true);
  }
  // The source list is gone; the copy refers only to its own columns.
  TWYVColumn* a = f.Table.Columns.GetColumn(0);
  TWYVColumn* gc = f.Table.Columns.GetColumn(1);
  ASSERT_EQ(gc->ReferencedColumns()->Count(), 1);
  // Compared by address: a column of the same name in the source would not do.
  EXPECT_EQ(gc->ReferencedColumns()->GetColumn(0), a);
  ASSERT_EQ(a->GetReferencingColumns()->Count(), 1);
  EXPECT_EQ(a->GetReferencingColumns()->GetColumn(0), gc);
  EXPECT_EQ(gc->GenerateExpression(), u"A + 1");
  // Assign lays out the new list as well: two integers of 5 bytes after the first 17 give 27.
  EXPECT_EQ(f.Table.Columns.RowsetRowSize(), 17 + 5 + 5);
  // The copied links must also work for removal: releasing the copy's expression has to reach the
  // copy's own column A.
  gc->ExprDecompiled();
  EXPECT_EQ(a->GetReferencingColumns()->Count(), 0);
}

TEST(ColumnListTest, InformationTableAndParentNames) {
  CatalogFixture f;
  TWYVColumns& list = f.Table.Columns;
  const TWYVInfoTable* table = list.GetInfoTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Name, u"TableColumns");
  // The positions checked below are fixed places in this table, so inserting a column moves them;
  // 23 is the last one.
  ASSERT_EQ(table->Columns.size(), 24u);
  EXPECT_EQ(table->Columns[0].Name, u"TableName");
  EXPECT_EQ(table->Columns[13].Name, u"GeneratedWhen");
  EXPECT_EQ(table->Columns[13].Length, 15);
  EXPECT_TRUE(table->Columns[22].CaseInsensitive);  // CreateSQL
  EXPECT_EQ(table->Columns[23].Name, u"DropSQL");
  ASSERT_EQ(table->IndexedColumns.size(), 2u);
  EXPECT_EQ(table->IndexedColumns[1], u"Name");

  TWYVColumn* c = f.AddColumn(u"C", tcInteger);
  EXPECT_EQ(c->GetParentName(), u"T");
  // For a temporary view the column reports the internal name and the type view, instead of the
  // table's own name T as just above.
  f.Table.TemporaryView = true;
  f.Table.SetInternalName(u"__View17");
  EXPECT_EQ(c->GetParentName(), u"__View17");
  EXPECT_EQ(c->GetParentTypeName(), u"view");
}

}  // namespace
}  // namespace wyv
