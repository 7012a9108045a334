// Indexes: key and page sizes, validation and its texts, the look-ups for
// column references and row values, word lists, SQL text and the stored
// record at the versions that name the word generator differently.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "tests/support/config.h"
#include "tests/catalog/moduletestsupport.h"
#include "tests/catalog/tabletestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::DefinitionTable;
using cattest::SchemaFixture;

// The low bits hold the locale number: 0x409 is 1033, which the SQL text further down writes as
// "C1033". IgnoreCase adds bit 20 to the same number, so the two constants differ in the case rule
// alone and not in the language.
constexpr int32_t CaseSensitive = 0x409;
constexpr int32_t IgnoreCase = 0x409 | (1 << 20);

// A character key takes the bytes per character times the length, plus 3: 2 x 40 + 3 = 83 in
// character set 1. A text index puts the word length, 30 by default, in place of the column
// length, giving 33 or 63. The page size is (key + 10) x 4 + 11, rounded up to a multiple of 8:
// for key 83 that is 383, so 384.
TEST(IndexSizeTest, KeyAndPageSizes) {
  struct Case {
    int32_t CharacterSet;
    int32_t IndexType;
    int32_t DataType;
    int32_t Length;
    int32_t KeySize;
    int32_t PageSize;
  };
  const Case cases[] = {
      {1, WYV_INDEX_PLAIN, tcCharacter, 40, 83, 384},   {1, WYV_INDEX_PLAIN, tcCharacter, 250, 503, 2064},
      {0, WYV_INDEX_TEXT, tcCharacter, 40, 33, 184},    {1, WYV_INDEX_TEXT, tcCharacter, 40, 63, 304},
      {1, WYV_INDEX_PLAIN, tcInteger, 0, 5, 72},         {0, WYV_INDEX_PLAIN, tcInteger, 0, 5, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CharacterSet << "/" << c.IndexType << "/" << c.Length);
    // The character set is fixed when the fixture is built, so each case needs its own. That also
    // lets the cases reuse the names T, A and I.
    SchemaFixture f(c.CharacterSet);
    DefinitionTable* t = f.AddTable(u"T");
    TWYVColumn* column = f.AddColumn(t, u"A", c.DataType, c.Length);
    TWYVIndex* index = f.AddIndex(t, u"I", c.IndexType, {column});
    EXPECT_EQ(index->KeySize(), c.KeySize);
    EXPECT_EQ(index->RequiredPageSize(), c.PageSize);
  }
}

TEST(IndexSizeTest, SizesFollowTheColumnListAndTheWordLength) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* a = f.AddColumn(t, u"A", tcInteger);
  TWYVColumn* b = f.AddColumn(t, u"B", tcBigInt);
  TWYVIndex* index = f.AddIndex(t, u"I", WYV_INDEX_PLAIN, {a});
  EXPECT_EQ(index->KeySize(), 5);
  // The column joins after the index is already in the table and after KeySize was asked once. The
  // sizes must therefore come from the present column list; a value kept from the first call would
  // still be 5.
  SchemaFixture::AddIndexColumn(*index, b);
  EXPECT_EQ(index->KeySize(), 5 + 9);
  EXPECT_EQ(index->RequiredPageSize(), 112);  // (14 + 10) x 4 + 11 = 107, up to a multiple of 8
}

TEST(IndexValidateTest, PageSizeOfTheTableIsAsked) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  // A 250 character column has a key of 2 x 250 + 3 = 503 and needs (503 + 10) x 4 + 11 = 2063,
  // rounded up to 2064. A page of 2048 is thus 16 bytes short.
  t->PageSize = 2048;
  TWYVColumn* column = f.AddColumn(t, u"Wide", tcCharacter, 250);
  auto [code, message] = ErrorOf([&] { f.AddIndex(t, u"I", WYV_INDEX_PLAIN, {column}); });
  EXPECT_EQ(code, 100);
  EXPECT_NE(message.find(u"The index page size is below the required of 2064"), std::u16string::npos);
  // The refusal comes before the index enters the list, so the table is left as it was and the
  // same name can be added again below.
  EXPECT_EQ(t->Indexes.Count(), 0);
  // The required size itself is enough: the check refuses a smaller page, not an equal one.
  t->PageSize = 2064;
  EXPECT_NO_THROW(f.AddIndex(t, u"I", WYV_INDEX_PLAIN, {column}));
  // The page is checked before the word length: 2 x 1025 + 3 bytes need 8264.
  auto text = f.NewIndex(t, u"Words", WYV_INDEX_TEXT, {column});
  // 1025 also breaks the word limit of 1024, so the text of the error shows which check ran first.
  // The key of 2053 bytes gives (2053 + 10) x 4 + 11 = 8263, rounded up to 8264, against a page of
  // 2064.
  text->SetTextWordLength(1025);
  EXPECT_NE(ErrorOf([&] { t->Indexes.Add(std::move(text)); }).second.find(u"required of 8264"), std::u16string::npos);
}

TEST(IndexValidateTest, UniqueKeysOnlyForThePrimaryKey) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* column = f.AddColumn(t, u"A", tcInteger);
  // The name carries the type number, so the four indexes can share one table and one column. Of
  // these types the primary key alone reports unique keys; a unique index does not, which matters
  // to code that relies on UniqueKeys to detect duplicates.
  for (int32_t type : {0, 1, 2, 3}) {
    TWYVIndex* index = f.AddIndex(t, u"I" + IntegerToString(type), type, {column});
    EXPECT_EQ(index->UniqueKeys(), type == WYV_INDEX_PRIMARY_KEY) << type;
  }
}

// Each row breaks one rule and leaves the rest satisfied, so the text found belongs to that rule.
// All refusals share code 100, which is why the message has to be compared as well.
TEST(IndexValidateTest, TextsOfTheRefusals) {
  struct Case {
    int32_t IndexType;
    int32_t DataType;
    int32_t SubType;
    int32_t WordLength;
    bool IntegerFilterColumn;
    std::u16string_view Text;
  };
  const Case cases[] = {
      {WYV_INDEX_PLAIN, tcLob, subClob, 30, false, u"BLOB columns cannot be included in a non-text index"},
      {WYV_INDEX_UNIQUE, tcLob, subNone, 30, false, u"BLOB columns cannot be included in a non-text index"},
      {WYV_INDEX_TEXT, tcInteger, subNone, 30, false,
       u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index"},
      {WYV_INDEX_TEXT, tcCharacter, subNone, 0, false, u"The word size is below the minimum of 1"},
      {WYV_INDEX_TEXT, tcCharacter, subNone, 1025, false, u"The word size is above the maximum of 1024"},
      {WYV_INDEX_TEXT, tcCharacter, subNone, 30, true, u"The text filter type column must be a CHAR column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    SchemaFixture f;
    DefinitionTable* t = f.AddTable(u"T");
    // The length is given for the character rows and is 0 for the LOB and INTEGER ones. The word
    // length stays at the valid 30 in the rows that test something else.
    TWYVColumn* column = f.AddColumn(t, u"A", c.DataType, c.DataType == tcCharacter ? 20 : 0, c.SubType);
    TWYVColumn* filter = f.AddColumn(t, u"F", tcInteger);
    // The page size is checked before the word length.
    t->PageSize = 65536;
    // An index column validates itself as it joins its list.
    auto [code, message] = ErrorOf([&] {
      auto index = f.NewIndex(t, u"I", c.IndexType, {column});
      index->SetTextWordLength(c.WordLength);
      if (c.IntegerFilterColumn) index->SetTextFilterTypeColumn(filter);
      t->Indexes.Add(std::move(index));
    });
    EXPECT_EQ(code, 100);
    EXPECT_NE(message.find(c.Text), std::u16string::npos) << std::string(message.begin(), message.end());
  }
}

TEST(IndexValidateTest, AtMost512Indexes) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* column = f.AddColumn(t, u"A", tcInteger);
  // The indexes I0 to I511 fill the table to the limit, so the 512th is still accepted and the
  // 513th is refused with code 405, a different code from the 100 of the validation texts.
  for (int32_t i = 0; i < 512; ++i) f.AddIndex(t, u"I" + IntegerToString(i), WYV_INDEX_PLAIN, {column});
  EXPECT_EQ(ErrorOf([&] { f.AddIndex(t, u"Last", WYV_INDEX_PLAIN, {column}); }).first, 405);
}

TEST(IndexValidateTest, TextIndexGetsTheDefaultWordGenerator) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* column = f.AddColumn(t, u"A", tcCharacter, 20);
  TWYVIndex* index = f.AddIndex(t, u"I", WYV_INDEX_TEXT, {column});
  // No generator was set, so adding the text index fills in the name. The second check makes sure
  // that the name leads to the very object the configuration holds, and not to an equal copy.
  EXPECT_EQ(index->WordGeneratorName(), u"Default");
  EXPECT_EQ(index->GetWordGenerator(), f.Config.DefaultWordGenerator());
}

// --- Look-ups ----------------------------------------------------------------------------

std::unique_ptr<TWYVExprToken> Reference(std::u16string_view Name, int32_t Collation,
                                         std::u16string_view Origin = u"") {
  // The caller owns the token, and the look-ups below get a plain pointer to it. Without an origin
  // name the token stands for a column used under its own name; with one, Name plays the part of
  // an alias.
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(ttCOLUMNREF);
  token->SetName(Name);
  token->SetOriginName(Origin);
  token->SetCollation(Collation);
  return token;
}

// The expected numbers are positions in the order of the AddIndex calls below, so moving or
// inserting a call shifts them. For "Name", index 0 also begins with the right column but its key
// is 83 + 5 = 88; indexes 1 and 2 both have 83, and the earlier one wins.
TEST(IndexLookupTest, ColumnReferencesAndRowValues) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* name = f.AddColumn(t, u"Name", tcCharacter, 40);
  name->SetCollation(CaseSensitive);
  TWYVColumn* number = f.AddColumn(t, u"Number", tcInteger);
  TWYVColumn* text = f.AddColumn(t, u"Notes", tcCharacter, 40);
  text->SetCollation(CaseSensitive);
  f.AddIndex(t, u"NameNumber", WYV_INDEX_PLAIN, {name, number});   // 0: key 83 + 5
  f.AddIndex(t, u"NameOnly", WYV_INDEX_PLAIN, {name});             // 1: key 83
  f.AddIndex(t, u"NameAgain", WYV_INDEX_UNIQUE, {name});           // 2: key 83, later
  f.AddIndex(t, u"NumberA", WYV_INDEX_PLAIN, {number});            // 3
  f.AddIndex(t, u"NumberB", WYV_INDEX_PLAIN, {number});            // 4
  f.AddIndex(t, u"NotesText", WYV_INDEX_TEXT, {text});             // 5

  struct Case {
    std::u16string_view Name;
    int32_t Collation;
    std::u16string_view Origin;
    int32_t Expected;
  };
  const Case cases[] = {
      {u"Name", CaseSensitive, u"", 1},        // the smaller key, the earlier of two equal
      {u"NAME", CaseSensitive, u"", 1},        // names without case
      {u"Name", IgnoreCase, u"", -1},          // a character column under another collation
      {u"Number", IgnoreCase, u"", 3},         // an INTEGER column whatever the collation
      {u"Alias", 0, u"Number", 3},             // the origin name counts
      {u"Notes", CaseSensitive, u"", -1},      // text indexes are never chosen
  };
  for (const Case& c : cases) {
    auto token = Reference(c.Name, c.Collation, c.Origin);
    EXPECT_EQ(t->Indexes.GetIndexNumberForToken(token.get()), c.Expected)
        << std::string(c.Name.begin(), c.Name.end());
  }

  // A row value refers to its references without owning them.
  auto first = Reference(u"Name", CaseSensitive);
  // Both references are declared before the row, so they are destroyed after it and the row never
  // holds a dangling pointer. The Number reference has collation 0, which is no obstacle for an
  // INTEGER column.
  auto second = Reference(u"Number", 0);
  TWYVExprToken row;
  row.SetTokenType(ttROWVALUE);
  row.AddArgument(first.get());
  row.AddArgument(second.get());
  // The row asks for Name and Number together, in that order. Index 0 is the one that has both, so
  // its larger key no longer counts against it.
  EXPECT_EQ(t->Indexes.GetIndexNumberForToken(&row), 0);
  // The look-up by type returns a position as well, and -1 when the table has no index of that
  // type.
  EXPECT_EQ(t->Indexes.GetIndexNumberForType(WYV_INDEX_UNIQUE), 2);
  EXPECT_EQ(t->Indexes.GetIndexNumberForType(WYV_INDEX_FOREIGN_KEY), -1);
}

TEST(IndexLookupTest, TextIndexFoundByTheColumnsOwnCollation) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* plain = f.AddColumn(t, u"Plain", tcCharacter, 40);
  TWYVColumn* notes = f.AddColumn(t, u"Notes", tcCharacter, 40);
  notes->SetCollation(CaseSensitive);
  // This index takes position 0, so that the expected 1 below proves a real match on the column
  // and cannot come from picking the first text index.
  f.AddIndex(t, u"PlainText", WYV_INDEX_TEXT, {plain});
  TWYVIndex* index = f.AddIndex(t, u"NotesText", WYV_INDEX_TEXT, {notes});
  // A text index column stores the ignore-case form even though its column is case-sensitive. The
  // look-up therefore has to accept two collations for the same index: the column's own and the
  // stored one.
  EXPECT_EQ(index->IndexColumns()->GetIndexColumn(0)->Collation(), IgnoreCase);

  struct Case {
    std::u16string_view Name;
    int32_t Collation;
    std::u16string_view Origin;
    int32_t Expected;
  };
  const Case cases[] = {
      {u"Notes", CaseSensitive, u"", 1},  // the column's own collation
      {u"Notes", IgnoreCase, u"", 1},     // the stored one
      {u"Notes", 0x407, u"", -1},         // another
      {u"Alias", CaseSensitive, u"Notes", -1},  // the name, not the origin name
  };
  for (const Case& c : cases) {
    auto token = Reference(c.Name, c.Collation, c.Origin);
    EXPECT_EQ(t->Indexes.GetTextIndexNumberForToken(token.get()), c.Expected)
        << std::string(c.Name.begin(), c.Name.end()) << " " << c.Collation;
  }
  // An explicit collation keeps its ignore-case bit in the comparison.
  index->IndexColumns()->GetIndexColumn(0)->SetCollation(IgnoreCase);
  auto own = Reference(u"Notes", CaseSensitive);
  EXPECT_EQ(t->Indexes.GetTextIndexNumberForToken(own.get()), -1);
}

// --- Word lists ----------------------------------------------------------------------------

TEST(IndexWordListTest, WordsAreCutToTheWordLength) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* column = f.AddColumn(t, u"A", tcCharacter, 200);
  TWYVIndex* index = f.AddIndex(t, u"I", WYV_INDEX_TEXT, {column});
  // The word has 26 + 14 = 40 letters, ten more than the default word length of 30, so a cut is
  // certain to show.
  const std::u16string forty = u"abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
  ASSERT_EQ(forty.size(), 40u);
  std::unique_ptr<TWYVWordList> words = index->BuildWordList(u"plain " + forty + u" words", false);
  std::vector<std::u16string> got;
  // The list comes back ordered by word and not by place in the text: "plain" was first in the
  // input but follows the long word, which starts with "a". The expected vector depends on that
  // order.
  for (int32_t i = 0; i < words->NumWords(); ++i) got.push_back(words->Words(i).Value());
  EXPECT_EQ(got, (std::vector<std::u16string>{forty.substr(0, 30), u"plain", u"words"}));
}

TEST(IndexWordListTest, FilterTextWithoutAFilterReturnsTheText) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* column = f.AddColumn(t, u"A", tcCharacter, 20);
  TWYVIndex* index = f.AddIndex(t, u"I", WYV_INDEX_TEXT, {column});
  // No text filter is set up for "html" in this fixture, so the markup must come through
  // untouched. The test with modules at the end of the file shows the same call with a filter in
  // place.
  EXPECT_EQ(index->FilterText(u"html", u"<b>x</b>"), u"<b>x</b>");
}

// --- SQL text and alter state --------------------------------------------------------------------

TEST(IndexSQLTest, CreateDropAndAlterTexts) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* a = f.AddColumn(t, u"A", tcCharacter, 20);
  a->SetCollation(CaseSensitive);
  TWYVColumn* n = f.AddColumn(t, u"N", tcInteger);
  TWYVColumn* kind = f.AddColumn(t, u"Kind", tcCharacter, 10);
  TWYVIndex* plain = f.AddIndex(t, u"ByA", WYV_INDEX_PLAIN, {a, n});
  // Sort direction belongs to the index column and not to the table column, so it is set on the
  // entry of the index's own list. DESC is written for it, while the ascending column gets no
  // keyword.
  plain->IndexColumns()->GetIndexColumn(1)->SetDescending(true);
  // The trailing blanks are there to be dropped: the text below ends in 'Fast'. The INTEGER column
  // likewise gets no COLLATE clause, as a collation means nothing for it.
  plain->SetDescription(u"Fast  ");
  EXPECT_EQ(plain->GetCreateSQL(), u"CREATE INDEX \"ByA\" ON \"T\" (\"A\" COLLATE \"C1033\", \"N\" DESC)\r\n"
                                   u"DESCRIPTION 'Fast'");
  EXPECT_EQ(plain->GetDropSQL(), u"DROP INDEX \"ByA\" FROM \"T\"");

  auto text = f.NewIndex(t, u"Words", WYV_INDEX_TEXT, {a});
  text->SetTextFilterTypeColumn(kind);
  TWYVIndex* words = t->Indexes.Add(std::move(text));
  // The index column is stored with the ignore-case bit, yet the text names the column's plain
  // "C1033". The word length and generator appear although the test set neither, because the
  // defaults are written out.
  EXPECT_EQ(words->GetCreateSQL(),
            u"CREATE TEXT INDEX \"Words\" ON \"T\" (\"A\" COLLATE \"C1033\")\r\nINDEXED WORD LENGTH 30\r\n"
            u"FILTER TYPE COLUMN \"Kind\"\r\nWORD GENERATOR \"Default\"");

  // An index owned by a constraint has no text of its own.
  TWYVIndex* key = f.AddIndex(t, u"Key", WYV_INDEX_UNIQUE, {n});
  EXPECT_EQ(key->GetCreateSQL(), u"");

  // The changed index is never added to the table; it stands for the wanted state. Assign first
  // makes it equal to the stored index, so that the two setters after it are the full difference.
  auto changed = f.NewIndex(t, u"Words", WYV_INDEX_TEXT, {a});
  changed->Assign(words, false);
  changed->SetTextWordLength(40);
  changed->SetTextFilterTypeColumn(nullptr);
  // The stored index builds the text and takes the wanted one as argument. Clauses that did not
  // change are left out, here the word generator, and a removed filter column is written as an
  // empty name so that the statement clears it.
  words->BuildAlterSQL(dtAlter, changed.get(), u';');
  EXPECT_EQ(words->GetAlterSQL(), u"ALTER TEXT INDEX \"Words\" ON \"T\" (\"A\" COLLATE \"C1033\")\r\n"
                                  u"INDEXED WORD LENGTH 40\r\nFILTER TYPE COLUMN \"\"");
  // The direction is the reverse of BuildAlterSQL: the wanted index is asked and gets the stored
  // one. The call also changes its object, since Altered is true afterwards.
  TWYVAlterStates states = changed->GetAlterState(words);
  EXPECT_TRUE(states.Contains(asIndexAltered));
  EXPECT_TRUE(states.Contains(asRebuildIndex));
  EXPECT_TRUE(changed->Altered());

  // With both values put back there is no difference left, so the next BuildAlterSQL must also
  // clear the text of the earlier call. The rebuild state goes away too, while asIndexAltered
  // stays: the index was marked as altered above and nothing here resets that.
  changed->SetTextWordLength(30);
  changed->SetTextFilterTypeColumn(kind);
  words->BuildAlterSQL(dtAlter, changed.get(), u';');
  EXPECT_EQ(words->GetAlterSQL(), u"");
  EXPECT_EQ(changed->GetAlterState(words), (TWYVAlterStates{asIndexAltered}));
}

// --- Stored form ------------------------------------------------------------------------------------------

BodyWriter TextIndexRecord(int64_t VersionRaw, int32_t ColumnID) {
  // This is the expected byte layout, written by hand so that it does not depend on Save. The same
  // record serves as input to Load and as the expected output, and the version affects its last
  // field alone.
  BodyWriter body;
  body.Named(50, u"Words").Int32(WYV_INDEX_TEXT);
  body.Int32(1).Unnamed(51).Int32(ColumnID).Int32(IgnoreCase).Bool(true).Bool(false);  // one index column
  body.Int32(25).Int32(0);                                                            // word length, no filter column
  // Records before the version limit end in the generator's ID, later ones in its name. Raw
  // versions carry four decimals, so 20200 is 2.02 and 20300 is 2.03.
  if (VersionRaw >= WYV_INDEX_GENERATOR_NAME_VERSION_RAW)
    body.Text(u"Stems");
  else
    body.Int32(777);
  return body;
}

TEST(IndexRecordTest, WordGeneratorByIDBefore203AndByNameFrom203) {
  for (int64_t version : {20200, 20300, 20500}) {
    SCOPED_TRACE(version);
    SchemaFixture f;
    DefinitionTable* t = f.AddTable(u"T");
    TWYVColumn* a = f.AddColumn(t, u"A", tcCharacter, 20);
    auto stems = std::make_unique<TWYVWordGenerator>(&f.Config);
    stems->SetName(u"Stems");
    stems->SetID(777);
    TWYVWordGenerator* generator = f.Config.WordGenerators()->Add(std::move(stems));
    generator->SetID(777);
    // The index record holds no version of its own; the catalog's version decides which form is
    // read and written. It must therefore be set before LoadBody, or the last field would be read
    // in the wrong form.
    f.Catalog.SetVersion(Currency::FromRaw(version));

    std::unique_ptr<TWYVConfigObject> object = t->Indexes.GetNewObject();
    // The plain pointer is kept because ownership moves into the list further down, while the
    // checks go on using the index.
    auto* index = static_cast<TWYVIndex*>(object.get());
    cattest::LoadBody(*index, TextIndexRecord(version, a->ID()));
    EXPECT_EQ(index->TextWordLength(), 25);
    // Loading fills just the field the record contains. The other stays empty or 0 until the index
    // is in the table, where either one is enough to find the generator.
    EXPECT_EQ(index->WordGeneratorName(), version >= 20300 ? u"Stems" : u"");
    EXPECT_EQ(index->WordGeneratorID(), version >= 20300 ? 0 : 777);
    t->Indexes.Add(std::move(object));
    EXPECT_EQ(index->GetWordGenerator(), generator);
    EXPECT_EQ(index->KeySize(), 2 * 25 + 3);

    TWYVMemoryStream out(csUnicode);
    index->Save(out, false);
    // Adding the index and resolving its generator must not leak into the stored form. At 2.02 the
    // index still has to write the ID, or a catalog of that version could not be read back.
    const BodyWriter want = TextIndexRecord(version, a->ID());
    EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), want.Bytes);
  }
}

TEST(IndexRecordTest, KeyIndexRecordAndCRCForm) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* a = f.AddColumn(t, u"A", tcInteger);
  TWYVIndex* index = f.AddIndex(t, u"Key", WYV_INDEX_PRIMARY_KEY, {a});
  TWYVMemoryStream full(csUnicode);
  index->Save(full, false);
  BodyWriter want;
  want.Named(index->ID(), u"Key").Int32(1);
  want.Int32(1).Unnamed(index->IndexColumns()->GetIndexColumn(0)->ID()).Int32(a->ID()).Int32(0).Bool(true).Bool(false);
  // A key index ends in the ID of its owning constraint, 0 here as there is none. The word length,
  // filter column and generator of a text index are not part of its record.
  want.Int32(0);  // OwnerConstraintID
  EXPECT_EQ(std::vector<uint8_t>(full.Memory(), full.Memory() + full.Size()), want.Bytes);

  // The CRC form leaves out the IDs and refers to the column by name, so equal definitions give
  // equal bytes even where their IDs differ. Adding an ID to this form would break that.
  TWYVMemoryStream crc(csUnicode);
  index->Save(crc, true);
  BodyWriter wantCRC;
  wantCRC.Text(u"Key").Bool(false).Int32(1);
  wantCRC.Int32(1).Bool(false).Text(u"A").Int32(0);  // the column's CRC form: Hidden, source name, collation
  EXPECT_EQ(std::vector<uint8_t>(crc.Memory(), crc.Memory() + crc.Size()), wantCRC.Bytes);
}

TEST(IndexCompareTest, CompareWithAndWithoutIDs) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* a = f.AddColumn(t, u"A", tcInteger);
  TWYVIndex* index = f.AddIndex(t, u"I", WYV_INDEX_PLAIN, {a});
  auto copy = f.NewIndex(t, u"I", WYV_INDEX_PLAIN, {});
  // The copy is created without columns and gets them from Assign, which is why the index column
  // at position 0 exists below.
  copy->Assign(index, false);
  EXPECT_TRUE(copy->Compare(index, true));
  // Sort direction counts as part of the definition: this one flag makes two otherwise equal
  // indexes differ.
  copy->IndexColumns()->GetIndexColumn(0)->SetDescending(true);
  EXPECT_FALSE(copy->Compare(index, false));
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(IndexDependencyTest, ChangedColumnCollationReachesItsIndexes) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* a = f.AddColumn(t, u"A", tcCharacter, 20);
  TWYVIndex* plain = f.AddIndex(t, u"Plain", WYV_INDEX_PLAIN, {a});
  TWYVIndex* words = f.AddIndex(t, u"Words", WYV_INDEX_TEXT, {a});
  TWYVIndex* key = f.AddIndex(t, u"Key", WYV_INDEX_UNIQUE, {a});

  // The old definition, then the column under another collation.
  TWYVColumn old(&f.Config, &f.Catalog);
  // The copy has to be taken before the new collation is set, as GetAlterState works by comparing
  // the column with it.
  old.Assign(a, false);
  a->SetCollation(CaseSensitive);
  // The call does more than report: the column's indexes are marked as altered through it, so the
  // checks on them have to come after this line.
  const TWYVAlterStates states = a->GetAlterState(&old);
  EXPECT_TRUE(states.Contains(asRebuildIndexes));
  EXPECT_TRUE(states.Contains(asIndexesAltered));
  EXPECT_TRUE(plain->Altered());
  EXPECT_TRUE(words->Altered());
  EXPECT_FALSE(key->Altered());  // a key index follows its constraint
  EXPECT_EQ(plain->IndexColumns()->GetIndexColumn(0)->Collation(), CaseSensitive);
  // The plain index takes over the new collation as it is. The text index follows it as well, but
  // with the ignore-case bit: 0x409 becomes 0x409 | (1 << 20).
  EXPECT_EQ(words->IndexColumns()->GetIndexColumn(0)->Collation(), IgnoreCase);
}

TEST(IndexKeyDefinitionTest, WhatTheKeyDescriptorIsFilledFrom) {
  SchemaFixture f(0);
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* amount = f.AddColumn(t, u"Amount", tcDecimal);
  amount->SetScale(2);
  TWYVColumn* name = f.AddColumn(t, u"Name", tcCharacter, 30);
  TWYVIndex* index = f.AddIndex(t, u"I", WYV_INDEX_PRIMARY_KEY, {amount, name});
  // Collation and direction are set on the second column alone, so the first shows the values a
  // column has without them. They are changed after the index was added, and the key values must
  // still follow.
  index->IndexColumns()->GetIndexColumn(1)->SetCollation(IgnoreCase);
  index->IndexColumns()->GetIndexColumn(1)->SetDescending(true);
  EXPECT_EQ(index->KeyCharacterSet(), 0);
  TWYVIndexColumn* first = index->IndexColumns()->GetIndexColumn(0);
  TWYVIndexColumn* second = index->IndexColumns()->GetIndexColumn(1);
  EXPECT_EQ(first->KeyDataType(), tcDecimal);
  // Scale and length come from the table column and the length counts characters, while the case
  // rule comes from the index column's collation, where bit 20 makes KeyCaseInsensitive true.
  EXPECT_EQ(first->KeyScale(), 2);
  EXPECT_FALSE(first->KeyCaseInsensitive());
  EXPECT_EQ(second->KeyDataType(), tcCharacter);
  EXPECT_EQ(second->KeyLength(), 30);
  EXPECT_EQ(second->Collation(), IgnoreCase);
  // A collation set by hand stops being the default one, which is the state that changes the text
  // index look-up above.
  EXPECT_FALSE(second->DefaultCollation());
  EXPECT_TRUE(second->KeyCaseInsensitive());
  EXPECT_TRUE(second->Descending());
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A module of type 300 keeps digits and short words, which the built-in
// rules drop; its words are cut to the word length too. A module of type
// 200 filters the text of its filter type.
TEST(IndexWordListTest, GeneratorAndFilterModules) {
  SchemaFixture f;
  auto module = std::make_unique<TWYVModule>(&f.Config);
  module->SetName(u"Words");
  module->SetPath(cattest::TestModulePath("wyvtm_wordgen_u"));
  // Add takes ownership and returns the plain pointer that the generator and the filter refer to,
  // so the modules have to be registered before either of them is set up.
  TWYVModule* words = f.Config.Modules()->Add(std::move(module));
  auto filterModule = std::make_unique<TWYVModule>(&f.Config);
  filterModule->SetName(u"Html");
  filterModule->SetPath(cattest::TestModulePath("wyvtm_filter_u"));
  TWYVModule* html = f.Config.Modules()->Add(std::move(filterModule));
  auto generator = std::make_unique<TWYVWordGenerator>(&f.Config);
  generator->SetName(u"Digits");
  generator->SetModule(words);
  TWYVWordGenerator* digits = f.Config.WordGenerators()->Add(std::move(generator));
  auto filter = std::make_unique<TWYVTextFilter>(&f.Config);
  filter->SetName(u"F");
  filter->SetFilterType(u"HTML");
  filter->SetModule(html);
  f.Config.TextFilters()->Add(std::move(filter));

  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* column = f.AddColumn(t, u"A", tcCharacter, 200);
  auto made = f.NewIndex(t, u"I", WYV_INDEX_TEXT, {column});
  // The generator is chosen before the index joins the table. Adding then keeps "Digits" and does
  // not put the default name in its place.
  made->SetWordGenerator(digits);
  TWYVIndex* index = t->Indexes.Add(std::move(made));
  EXPECT_EQ(index->WordGeneratorName(), u"Digits");

  const std::u16string forty = u"abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
  std::unique_ptr<TWYVWordList> list = index->BuildWordList(u"a1 " + forty, false);
  std::vector<std::u16string> got;
  for (int32_t i = 0; i < list->NumWords(); ++i) got.push_back(list->Words(i).Value());
  EXPECT_EQ(got, (std::vector<std::u16string>{u"a1", forty.substr(0, 30)}));
  // The filter was registered as "HTML" and is asked for as "html", so the type is matched without
  // regard to case. The tags go and the text between them stays.
  EXPECT_EQ(index->FilterText(u"html", u"<b>Hi</b> there"), u"Hi there");
  // BuildWordList and FilterText run code from the loaded modules, so closing them has to wait
  // until after the last of these calls.
  f.Config.CloseModules();
}

}  // namespace
}  // namespace wyv
