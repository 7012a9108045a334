// Base tables: lock ranges, the stored record and its checksum form, sizes
// and their validation, publishing, grants, DDL text, the system primary
// key, dependencies and the order of a batch's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvtablelocks.h"
#include "engine/catalog/schema/wyvtableorder.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/basetables.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::TableFixture;

// --- Lock ranges -----------------------------------------------------------------------

TEST(TableLocksTest, SlotThreeAndTheLastSlot) {
  // A pair of zeros for Offset and Range is the expected answer for ltNone and for a slot outside
  // 1 to 4,096.
  struct Case {
    int32_t Slot;
    TWYVLockType Type;
    int32_t Offset, Range;
  };
  // Shared and exclusive locks start at slot * 4096 + 8193, read and write locks at slot * 4096 +
  // 16789505, and both cover 4,096 bytes. A transaction lock is the single byte at 16789504 +
  // slot. For slot 3 that gives 20481, 16801793 and 16789507.
  const Case cases[] = {
      {3, ltShared, 3 * 4096 + 8193, 4096},      {3, ltExclusive, 3 * 4096 + 8193, 4096},
      {3, ltRead, 3 * 4096 + 16789505, 4096},    {3, ltWrite, 3 * 4096 + 16789505, 4096},
      {3, ltTransaction, 3 + 16789504, 1},       {3, ltNone, 0, 0},
      {0, ltShared, 0, 0},                       {4097, ltTransaction, 0, 0},
      {4096, ltTransaction, 16789504 + 4096, 1},
  };
  TableFixture f;
  auto table = f.NewTable(u"T");
  // One table serves all cases, since the ranges are worked out from the slot set just before the
  // two calls.
  for (const Case& c : cases) {
    table->SetLockSlot(c.Slot);
    EXPECT_EQ(table->GetLockOffset(c.Type), c.Offset) << c.Slot << " " << int(c.Type);
    EXPECT_EQ(table->GetLockRange(c.Type), c.Range) << c.Slot << " " << int(c.Type);
  }
  // The shared range of slot 4,096 ends just before the first transaction byte.
  table->SetLockSlot(4096);
  // For slot 4,096 the shared range starts at 4096 * 4096 + 8193 = 16785409, so its last byte is
  // 16785409 + 4096 - 1 = 16789504. Slot 1's transaction byte is 16789505, which leaves neither a
  // gap nor an overlap between the two areas.
  const int32_t sharedEnd = table->GetLockOffset(ltShared) + table->GetLockRange(ltShared) - 1;
  table->SetLockSlot(1);
  EXPECT_EQ(sharedEnd + 1, table->GetLockOffset(ltTransaction));
  // The transaction byte of slot 4,096 is just before slot 1's read range.
  EXPECT_EQ(TableLockOffset(4096, ltTransaction) + 1, TableLockOffset(1, ltRead));
}

// Save writes whatever slot the table has, so a bad one does get into the stream and it is Load
// that must refuse it. The values sit on both sides of each limit: 0 and 1, 4096 and 4097, with -1
// for a negative number.
TEST(TableLocksTest, LoadRefusesASlotOutsideTheFile) {
  TableFixture f;
  for (int32_t slot : {0, -1, 4097, 1, 4096}) {
    auto table = f.NewTable(u"T");
    table->SetLockSlot(slot);
    TWYVMemoryStream stream(csUnicode);
    table->Save(stream, false);
    // Writing leaves the position at the end of the stream, so it has to go back to the start
    // before Load can read the record.
    stream.Position(0);
    auto loaded = f.NewTable(u"", false);
    // The error is caught here rather than ending the test, so one loop can cover refused and
    // accepted slots. Code 0 stands for a call that raised nothing.
    const auto [code, message] = ErrorOf([&] { loaded->Load(stream); });
    if (slot >= 1 && slot <= 4096) {
      EXPECT_EQ(code, 0) << slot;
      EXPECT_EQ(loaded->LockSlot(), slot);
      // The one column is the __RowID system column, which shows that loading went on past the
      // slot check and that the column list was read too.
      EXPECT_EQ(loaded->Columns()->Count(), 1);
    } else {
      EXPECT_EQ(code, 100) << slot;
      // Only a part of the message is searched for, because the text around it is not this test's
      // concern, while the quoted slot number is.
      EXPECT_NE(message.find(u"The stored lock slot " + IntegerToString(slot) + u" is not valid"),
                std::u16string::npos);
    }
  }
}

// --- Record and checksum ------------------------------------------------------------------

class TableBytes {
 public:
  // Lowest byte first: 8192 is 0x2000 and becomes 00 20 00 00. The cast to unsigned comes before
  // the shift so that a negative value is split by its bit pattern.
  TableBytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) Data.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  // Same byte order as Int but eight bytes wide: 10000 is 0x2710 and becomes 10 27 followed by six
  // zero bytes.
  TableBytes& Long(int64_t v) {
    for (int i = 0; i < 8; ++i) Data.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return *this;
  }
  TableBytes& Bool(bool v) {
    Data.push_back(v ? 1 : 0);
    return *this;
  }
  // The count in front is in characters, not bytes, and each character then takes two bytes, low
  // byte first. "A" therefore becomes 01 00 00 00 41 00, and an empty string is just four zero
  // bytes.
  TableBytes& Str(std::u16string_view s) {
    Int(int32_t(s.size()));
    for (char16_t c : s) {
      Data.push_back(uint8_t(c));
      Data.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  std::vector<uint8_t> Data;
};

// The true passed to Save selects the checksum form, which leaves out fields such as the lock
// slot. The bytes are copied out because the stream, and its memory with it, ends with this
// function.
std::vector<uint8_t> CRCForm(TWYVBaseTable& Table) {
  TWYVMemoryStream stream(csUnicode);
  Table.Save(stream, true);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Table "T" of a Unicode catalog: "__RowID" and "A", both Integer.
std::unique_ptr<TWYVBaseTable> TwoColumnTable(TableFixture& f) {
  // The fixture's table already holds __RowID at position 0, so "A" lands at position 1. Tests
  // that fetch columns by index rely on that order.
  auto table = f.NewTable(u"T");
  TableFixture::AddColumn(*table, u"A", tcInteger);
  // A valid slot is needed by the tests that save the table and load it again, because Load
  // refuses slot 0.
  table->SetLockSlot(1);
  return table;
}

// The expected bytes are built by hand instead of by another Save, so a field that is added,
// dropped or moved in the checksum form shows up here even if saving and loading still agree with
// each other.
TEST(BaseTableRecordTest, ChecksumFormByteByByte) {
  TableFixture f;
  auto table = TwoColumnTable(f);
  TableBytes expected;
  expected.Str(u"T").Bool(false);     // name, hidden
  // User versions are held as whole numbers with four decimal places, so 1.00 is stored as 10000.
  expected.Long(10000);               // user version 1.00
  expected.Int(2);                    // columns
  expected.Str(u"__RowID").Bool(true) // hidden row identifier
      .Int(tcInteger).Int(subNone).Int(0).Int(4).Int(0)
      .Bool(false).Bool(false).Int(0);
  expected.Str(u"A").Bool(false).Int(tcInteger).Int(subNone).Int(0).Int(4).Int(0).Bool(false).Bool(false).Int(0);
  expected.Int(0);                                       // indexes
  // The 8192 and the two 1024 values are the Unicode defaults for the index page, BLOB block and
  // publish block sizes. Changing those defaults changes these bytes and the checksum below. The
  // lock slot set by TwoColumnTable has no place in this form.
  expected.Bool(false).Int(0).Int(8192).Int(1024).Int(1024).Int(0).Bool(false);
  EXPECT_EQ(CRCForm(*table), expected.Data);
  // zlib.crc32(data) ^ 0xFFFFFFFF over the bytes above.
  table->SetCheckSum();
  // The standard CRC-32 ends by inverting all bits, and the extra XOR in the formula undoes that
  // step, so the engine's value is the sum before the final inversion. The number must be worked
  // out again whenever the checksum form changes on purpose.
  EXPECT_EQ(table->CheckSum(), 1615149137u);
}

TEST(BaseTableRecordTest, WhatTheChecksumDependsOn) {
  TableFixture f;
  auto table = TwoColumnTable(f);
  table->SetCheckSum();
  // The checksum is a stored value that SetCheckSum refreshes, which is why it is called again
  // after each group of changes before comparing with this base.
  const uint32_t base = table->CheckSum();
  auto old = TwoColumnTable(f);

  // The slot, the row and index buffer limits and the publish type can change without touching the
  // checksum. They do not affect how the table's files are laid out, so GetAlterState asks for no
  // rebuild either.
  table->SetLockSlot(77);
  table->SetMaxRowBufferSize(1 << 20);
  table->SetMaxIndexBufferSize(1 << 20);
  table->SetPublishType(3);
  auto trigger = table->Triggers()->GetNewObject();
  trigger->SetName(u"Tr");
  table->SetCheckSum();
  EXPECT_EQ(table->CheckSum(), base);
  EXPECT_TRUE(table->GetAlterState(old.get()).Empty());

  // The default is 1024, so this is a real change of layout. It alters the checksum and calls for
  // the rows to be rebuilt, but not the indexes.
  table->SetBlobBlockSize(2048);
  table->SetCheckSum();
  EXPECT_NE(table->CheckSum(), base);
  EXPECT_EQ(table->GetAlterState(old.get()), (TWYVAlterStates{asRebuild, asRebuildRows}));
}

TEST(BaseTableRecordTest, TableLevelAlterStates) {
  TableFixture f;
  auto old = TwoColumnTable(f);
  // Each case changes a copy of the same two-column table and names the complete set of states
  // expected. A missing state fails the test, and so does a surplus one.
  struct Case {
    void (*Change)(TWYVBaseTable&);
    TWYVAlterStates Expected;
  };
  // Encryption together with a new BLOB block size gives asRebuildAll without asRebuildRows beside
  // it, so the wider state takes the place of the narrower one. A buffer limit alone gives the
  // empty set.
  const Case cases[] = {
      {[](TWYVBaseTable& t) { t.SetEncrypted(true); t.SetBlobBlockSize(4096); }, {asRebuild, asRebuildAll}},
      {[](TWYVBaseTable& t) { t.SetIndexPageSize(16384); }, {asRebuild, asRebuildIndexes, asRebuildAllIndexes}},
      {[](TWYVBaseTable& t) { t.SetPublishCompression(5); }, {asRebuild, asRebuildUpdates}},
      {[](TWYVBaseTable& t) { t.SetPublishBlockSize(4096); }, {asRebuild, asRebuildUpdates}},
      {[](TWYVBaseTable& t) { t.SetMaxBlobBufferSize(8192); }, {}},
  };
  for (const Case& c : cases) {
    // A fresh table for each case keeps one change from leaking into the expected states of the
    // next.
    auto table = TwoColumnTable(f);
    c.Change(*table);
    EXPECT_EQ(table->GetAlterState(old.get()), c.Expected);
  }
}

TEST(BaseTableRecordTest, SaveAndLoadKeepEveryStoredField) {
  TableFixture f;
  auto table = TwoColumnTable(f);
  // Raw 23400 is version 2.34. The values set here differ from the defaults, so a field that is
  // lost on the way would come back with a visibly different value.
  table->SetUserVersion(Currency::FromRaw(23400));
  table->SetIndexPageSize(16384);
  table->SetMaxPublishBufferSize(9000);
  table->SetPublishCompression(7);
  table->SetPublishType(4);
  // The clock must be set before publishing, because SetIsPublished takes PublishedOn from it at
  // that moment.
  f.B.Now = 63'800'000'000'000;
  table->SetIsPublished(true);
  // Save writes the stored checksum as it stands, so it is brought up to date after the last
  // change and before saving.
  table->SetCheckSum();
  TWYVMemoryStream stream(csUnicode);
  table->Save(stream, false);
  stream.Position(0);
  auto loaded = f.NewTable(u"", false);
  loaded->Load(stream);
  // Ending exactly at the end of the stream shows that Load reads as many bytes as Save wrote. A
  // field skipped by one side could otherwise go unnoticed when it is the last one.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_TRUE(loaded->Compare(table.get(), true));
  EXPECT_EQ(loaded->UserVersion().Raw, 23400);
  EXPECT_EQ(loaded->MaxPublishBufferSize(), 9000);
  EXPECT_EQ(loaded->PublishCompression(), 7);
  EXPECT_EQ(loaded->PublishType(), 4);
  EXPECT_TRUE(loaded->IsPublished());
  EXPECT_EQ(loaded->PublishedOn(), 63'800'000'000'000);
  EXPECT_EQ(loaded->PublishID(), table->PublishID());
  EXPECT_EQ(loaded->CheckSum(), table->CheckSum());
}

// --- Sizes and validation --------------------------------------------------------------------

TEST(BaseTableSizesTest, DefaultsAndSetters) {
  // Index page, BLOB block and publish block sizes double for Unicode, where a character takes two
  // bytes instead of one. The buffer limits are the same for both character sets.
  for (int32_t set : {csAnsi, csUnicode}) {
    TableFixture f(set);
    auto table = f.NewTable(u"T");
    EXPECT_EQ(table->IndexPageSize(), set == csAnsi ? 4096 : 8192);
    EXPECT_EQ(table->BlobBlockSize(), set == csAnsi ? 512 : 1024);
    EXPECT_EQ(table->PublishBlockSize(), set == csAnsi ? 512 : 1024);
    EXPECT_EQ(table->MaxRowBufferSize(), 32768);
    EXPECT_EQ(table->MaxIndexBufferSize(), 65536);
  }
  TableFixture f;
  auto table = f.NewTable(u"T");
  // A null Get means that the value is read through IndexPageSize() directly. Given is what the
  // setter receives and Stored is what the table must hold afterwards.
  struct Case {
    void (TWYVBaseTable::*Set)(int32_t);
    int32_t (TWYVBaseTable::*Get)() const;
    int32_t Given, Stored;
  };
  // Block and page sizes are rounded up to a multiple of 8: 5000 is 625 * 8 and stays, 5001
  // becomes 5008 and 129 becomes 136. The row and index buffer limits are raised to a floor
  // instead, so 100 becomes 4096 and 8192.
  const Case cases[] = {
      {&TWYVBaseTable::SetIndexPageSize, nullptr, 5000, 5000},
      {&TWYVBaseTable::SetIndexPageSize, nullptr, 5001, 5008},
      {&TWYVBaseTable::SetBlobBlockSize, &TWYVBaseTable::BlobBlockSize, 129, 136},
      {&TWYVBaseTable::SetPublishBlockSize, &TWYVBaseTable::PublishBlockSize, 1023, 1024},
      {&TWYVBaseTable::SetMaxRowBufferSize, &TWYVBaseTable::MaxRowBufferSize, 100, 4096},
      {&TWYVBaseTable::SetMaxIndexBufferSize, &TWYVBaseTable::MaxIndexBufferSize, 100, 8192},
      {&TWYVBaseTable::SetMaxBlobBufferSize, &TWYVBaseTable::MaxBlobBufferSize, 4095, 4096},
      {&TWYVBaseTable::SetMaxPublishBufferSize, &TWYVBaseTable::MaxPublishBufferSize, 5000, 5000},
  };
  for (const Case& c : cases) {
    (table.get()->*c.Set)(c.Given);
    const int32_t stored = c.Get != nullptr ? (table.get()->*c.Get)() : table->IndexPageSize();
    EXPECT_EQ(stored, c.Stored) << c.Given;
  }
  // The cases all ran on one table, so it now has an index page of 5008, BLOB blocks of 136 and
  // publish blocks of 1024. These are unusual but above the Unicode minimums of 2048 and 128.
  EXPECT_NO_THROW(table->Validate());
}

TEST(BaseTableSizesTest, ValidateChecksInOrderWithItsDetails) {
  struct Case {
    int32_t CharacterSet;
    void (*Change)(TWYVBaseTable&);
    const char16_t* Detail;
  };
  // The sizes given are already multiples of 8, such as 1000 = 125 * 8 and 56 = 7 * 8, so the
  // setters do not round them up past the minimum. The setters accept these values without an
  // error, and it is Validate that raises one. Unicode minimums are twice the ANSI ones.
  const Case cases[] = {
      {csAnsi, [](TWYVBaseTable& t) { t.SetIndexPageSize(1000); }, u"The index page size is below the minimum of 1024"},
      {csUnicode, [](TWYVBaseTable& t) { t.SetIndexPageSize(2040); },
       u"The index page size is below the minimum of 2048"},
      {csAnsi, [](TWYVBaseTable& t) { t.SetBlobBlockSize(56); }, u"The BLOB block size is below the minimum of 64"},
      {csUnicode, [](TWYVBaseTable& t) { t.SetPublishBlockSize(120); },
       u"The published updates log block size is below the minimum of 128"},
      {csUnicode, [](TWYVBaseTable& t) { t.SetPublishCompression(10); }, u"The compression 10 is invalid"},
      {csUnicode, [](TWYVBaseTable& t) { t.SetPublishCompression(-1); }, u"The compression -1 is invalid"},
      // The index page comes first.
      {csAnsi, [](TWYVBaseTable& t) { t.SetPublishCompression(10); t.SetIndexPageSize(8); },
       u"The index page size is below the minimum of 1024"},
  };
  for (const Case& c : cases) {
    TableFixture f(c.CharacterSet);
    auto table = f.NewTable(u"T");
    c.Change(*table);
    const auto [code, message] = ErrorOf([&] { table->Validate(); });
    EXPECT_EQ(code, 100);
    // Validate wraps the detail in a sentence that names the table and its schema, and the whole
    // text is compared, so a change in the wording breaks this test.
    EXPECT_EQ(message, u"There is an error in the metadata for the table T in the schema Default (" +
                           std::u16string(c.Detail) + u")");
  }
}

// Rounding goes up to the nearest multiple of 8 and no further: a column total of 20 would give
// 24, while 24 stays 24. The last check rules out a needless extra 8 bytes.
TEST(BaseTableSizesTest, ValidateSetsTheRowSizeToAMultipleOfEight) {
  TableFixture f;
  auto table = TwoColumnTable(f);
  // The row size is worked out inside Validate, so it has to run before RowsetRowSize is read.
  table->Validate();
  EXPECT_EQ(table->RowsetRowSize() % 8, 0);
  EXPECT_GE(table->RowsetRowSize(), table->Columns()->RowsetRowSize());
  EXPECT_LT(table->RowsetRowSize(), table->Columns()->RowsetRowSize() + 8);
}

TEST(BaseTableSizesTest, AdjustIndexPageSizeOnlyGrows) {
  TableFixture f;
  auto table = f.NewTable(u"T");
  // A need of 9000 bytes does not fit the default page of 8192, and the result is 16384 rather
  // than 9000 itself. The later request for 100 would fit a smaller page, yet the size stays where
  // it is.
  TWYVBaseTable::AdjustIndexPageSize(*table, 9000);
  EXPECT_EQ(table->IndexPageSize(), 16384);
  TWYVBaseTable::AdjustIndexPageSize(*table, 100);
  EXPECT_EQ(table->IndexPageSize(), 16384);
}

// --- Publishing and grants ------------------------------------------------------------------

TEST(BaseTablePublishingTest, OnTwiceKeepsTheIDOffAndOnGivesANewOne) {
  TableFixture f;
  auto table = f.NewTable(u"T");
  // A fixed clock value lets PublishedOn be compared exactly further down.
  f.B.Now = 63'812'345'678'000;
  table->SetIsPublished(true);
  const std::u16string first = table->PublishID();
  // A GUID in braces has 38 characters: 32 hexadecimal digits, 4 hyphens and 2 braces. The test
  // stops here on another length, since front and back need a string that is not empty.
  ASSERT_EQ(first.size(), 38u);
  EXPECT_EQ(first.front(), u'{');
  EXPECT_EQ(first.back(), u'}');
  EXPECT_EQ(table->PublishedOn(), 63'812'345'678'000);
  // Publishing a table that is already published must not change its ID, or whoever knows the
  // table by the old ID would lose track of it.
  table->SetIsPublished(true);
  EXPECT_EQ(table->PublishID(), first);
  // Switching off clears both the ID and the time, which is why the next switch on has to create a
  // new ID and cannot bring the first one back.
  table->SetIsPublished(false);
  EXPECT_EQ(table->PublishID(), u"");
  EXPECT_EQ(table->PublishedOn(), 0);
  table->SetIsPublished(true);
  EXPECT_NE(table->PublishID(), first);
  const std::u16string second = table->PublishID();
  // This replaces the ID while the table stays published, with no need to switch publishing off
  // and on.
  table->ResetPublishID();
  EXPECT_NE(table->PublishID(), second);
}

TEST(BaseTableGrantsTest, AllAndRestrictedSets) {
  TableFixture f;
  TWYVUser* user = f.B.AddUser(u"Ursula", u"pw", 2);
  // Collects the privilege numbers in list order, so the comparisons below check the order of the
  // grants as well as the set.
  const auto numbers = [](TWYVBaseTable& t) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < t.Privileges()->Count(); ++i) out.push_back(t.Privileges()->GetPrivilege(i)->Number());
    return out;
  };
  auto table = f.NewTable(u"T");
  table->GrantAllPrivileges(f.B.System, user);
  // All privileges are the numbers 0 to 6. The restricted set is 0 to 3 for an ordinary table and
  // just 0 for a system table.
  EXPECT_EQ(numbers(*table), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  auto plain = f.NewTable(u"P");
  plain->GrantRestrictedPrivileges(f.B.System, user);
  EXPECT_EQ(numbers(*plain), (std::vector<int32_t>{0, 1, 2, 3}));
  auto system = f.NewTable(u"S");
  // The flag has to be set before granting, because GrantRestrictedPrivileges looks at it to
  // choose the smaller set.
  system->SetSystemObject(true);
  system->GrantRestrictedPrivileges(f.B.System, user);
  EXPECT_EQ(numbers(*system), (std::vector<int32_t>{0}));
}

// --- DDL text --------------------------------------------------------------------------------

TEST(BaseTableSQLTest, CreateAndDropText) {
  TableFixture f;
  auto table = TwoColumnTable(f);
  // The apostrophe is there to test quoting: inside an SQL string literal it must be doubled,
  // giving 'It''s'.
  table->SetDescription(u"It's");
  const std::u16string sql = table->GetCreateSQL();
  // Searching backwards from position 0 can match only at position 0, so this is a test for how
  // the text starts. The same idiom is used for the statements further down.
  EXPECT_EQ(sql.rfind(u"CREATE TABLE \"T\"\r\n(\r\n", 0), 0u) << ToUtf8(sql);
  // The search begins at the closing bracket of the column list, so the column text between the
  // two checks is left open. The order of the clauses and their line breaks are fixed.
  EXPECT_NE(sql.find(u"\r\n)\r\nDESCRIPTION 'It''s'\r\nVERSION 1.00\r\nREADWRITE\r\nUNENCRYPTED\r\n"
                     u"INDEX PAGE SIZE 8192\r\nBLOB BLOCK SIZE 1024\r\nPUBLISH BLOCK SIZE 1024\r\n"
                     u"PUBLISH COMPRESSION 0\r\nMAX ROW BUFFER SIZE 32768\r\nMAX INDEX BUFFER SIZE 65536\r\n"
                     u"MAX BLOB BUFFER SIZE 32768\r\nMAX PUBLISH BUFFER SIZE 32768"),
            std::u16string::npos)
      << ToUtf8(sql);
  EXPECT_EQ(table->GetDropSQL(), u"DROP TABLE \"T\"");
  EXPECT_EQ(table->GetPostCreateSQL(), u"");
}

TEST(BaseTableSQLTest, DescriptionOnlyIsOneStatement) {
  TableFixture f;
  auto oldTable = TwoColumnTable(f);
  auto newTable = TwoColumnTable(f);
  newTable->SetDescription(u"New");
  // The old table is the one being altered. It compares itself with the new table, keeps the
  // resulting text and hands it out through GetAlterSQL. The last argument is the character that
  // ends a statement.
  oldTable->BuildAlterSQL(dtAlter, newTable.get(), u';');
  EXPECT_EQ(oldTable->GetAlterSQL(), u"ALTER TABLE \"T\"\r\nDESCRIPTION 'New';");
}

TEST(BaseTableSQLTest, ColumnsIndexAndTriggerInDifferenceOrder) {
  TableFixture f;
  auto oldTable = TwoColumnTable(f);
  auto newTable = TwoColumnTable(f);
  TableFixture::AddColumn(*newTable, u"B", tcInteger);
  newTable->AddInfoIndex(u"IdxA", u"A");
  // GetNewObject returns an owner of a more general type. Ownership is released and taken up again
  // as a TWYVTrigger so that the trigger's own setters can be called, and it is then moved into
  // the list.
  auto trigger =
      std::unique_ptr<TWYVTrigger>(static_cast<TWYVTrigger*>(newTable->Triggers()->GetNewObject().release()));
  trigger->SetName(u"Tr");
  trigger->SetActionTime(1);
  trigger->SetActionType(1);
  trigger->SetBody(u"BEGIN END");
  newTable->Triggers()->Add(std::move(trigger));
  oldTable->BuildAlterSQL(dtAlter, newTable.get(), u';');
  const std::u16string sql = oldTable->GetAlterSQL();
  // Statements are separated by the terminator and a blank line. The last one has its terminator
  // but no blank line after it, so the loop below leaves that semicolon on the last piece.
  const std::u16string separator = u";\r\n\r\n";
  std::vector<std::u16string> statements;
  // The loop cuts the text at each separator. When none is left it takes the rest, so even text
  // with a single statement gives one entry.
  for (size_t start = 0;;) {
    const size_t end = sql.find(separator, start);
    statements.push_back(sql.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) break;
    start = end + separator.size();
  }
  // The three statements must come as column change, index, trigger. An index or trigger may use a
  // new column, so the column has to exist first.
  ASSERT_EQ(statements.size(), 3u) << ToUtf8(sql);
  EXPECT_EQ(statements[0].rfind(u"ALTER TABLE \"T\"\r\nADD COLUMN \"B\"", 0), 0u) << ToUtf8(sql);
  EXPECT_EQ(statements[1].rfind(u"CREATE INDEX \"IdxA\"", 0), 0u) << ToUtf8(sql);
  EXPECT_EQ(statements[2].rfind(u"CREATE TRIGGER \"Tr\"", 0), 0u) << ToUtf8(sql);
  EXPECT_EQ(sql.back(), u';');

  // An option clause after a trigger opens a statement of its own.
  newTable->SetMaxRowBufferSize(8192);
  oldTable->BuildAlterSQL(dtAlter, newTable.get(), u';');
  // The tail starts with the separator, so the match proves that the clause begins a new ALTER
  // TABLE and is not joined to the first one or to the trigger body.
  const std::u16string tail = u";\r\n\r\nALTER TABLE \"T\"\r\nMAX ROW BUFFER SIZE 8192;";
  const std::u16string withClause = oldTable->GetAlterSQL();
  // Without this check a shorter text would make the unsigned subtraction below wrap round, and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(withClause.size(), tail.size());
  EXPECT_EQ(withClause.substr(withClause.size() - tail.size()), tail) << ToUtf8(withClause);
}

// --- System primary key and candidate keys ----------------------------------------------------

TEST(BaseTableKeysTest, SystemPrimaryKeyCreateCheckRemove) {
  TableFixture f;
  auto table = TwoColumnTable(f);
  // With no system key present there is nothing to remove, and the false result says so without
  // raising an error.
  EXPECT_FALSE(table->RemoveSystemConstraint(false));
  table->CheckForPrimaryKeyConstraint();
  ASSERT_EQ(table->Constraints()->Count(), 1);
  TWYVConstraint* key = table->Constraints()->GetConstraint(0);
  EXPECT_EQ(key->GetName(), u"__PrimaryKey");
  EXPECT_TRUE(key->Hidden());
  EXPECT_EQ(key->ConstraintType(), WYV_CONSTRAINT_PRIMARY_KEY);
  ASSERT_EQ(table->Indexes()->Count(), 1);
  TWYVIndex* index = table->Indexes()->GetIndex(0);
  EXPECT_EQ(index->IndexType(), WYV_INDEX_PRIMARY_KEY);
  // Key and index are linked in both directions: the constraint finds its index, and the index
  // holds the constraint's ID. Code that replaces one of them must keep both links in step.
  EXPECT_EQ(key->GetEnforcingIndex(), index);
  EXPECT_EQ(index->OwnerConstraintID(), key->ID());
  // A second call finds the existing key and adds nothing, so callers may ask as often as they
  // like.
  table->CheckForPrimaryKeyConstraint();
  EXPECT_EQ(table->Constraints()->Count(), 1);
  // Outside an alteration, removal takes the enforcing index away along with the constraint, as
  // both counts show.
  EXPECT_TRUE(table->RemoveSystemConstraint(false));
  EXPECT_EQ(table->Constraints()->Count(), 0);
  EXPECT_EQ(table->Indexes()->Count(), 0);
  // Altering: the constraint alone.
  table->CreateSystemConstraint(true);
  EXPECT_EQ(table->Indexes()->Count(), 0);
  EXPECT_TRUE(table->RemoveSystemConstraint(true));
}

// --- Dependencies and the order of a batch -------------------------------------------------------

TEST(BaseTableOrderTest, TwoTablesWithEqualStampsSortSecondFirst) {
  TableFixture f;
  TWYVBaseTable* first = f.AddTable(u"First", 1);
  TWYVBaseTable* second = f.AddTable(u"Second", 2);
  // The foreign key belongs to First and refers to Second, so First depends on Second and not the
  // other way round.
  TableFixture::AddForeignKey(*first, *second, u"FK");
  EXPECT_TRUE(first->DependsUponTable(second));
  EXPECT_FALSE(second->DependsUponTable(first));
  TWYVReferencedTables batch(&f.B.Config, &f.Catalog);
  // First is added in front on purpose. If the sort did nothing, the order would be wrong and the
  // test would notice.
  batch.Add(first);
  batch.Add(second);
  batch.SortByTimeStamp();
  EXPECT_EQ(batch.GetTable(0), second);
  EXPECT_EQ(batch.GetTable(1), first);
  // A later stamp wins over the dependency.
  second->SetBatchTimeStamp(10);
  batch.SortByTimeStamp();
  EXPECT_EQ(batch.GetTable(0), first);
}

TEST(BaseTableOrderTest, SelfReferenceDoesNotOrderAgainstUnrelatedTables) {
  TableFixture f;
  TWYVBaseTable* a = f.AddTable(u"A", 1);
  TWYVBaseTable* self = f.AddTable(u"Self", 2);
  TWYVBaseTable* c = f.AddTable(u"C", 3);
  // A table that refers to itself answers true even for the unrelated table A. A sort that trusted
  // this answer would put Self behind C, so the order has to come from dependency ranks, where a
  // self-reference does not count.
  TableFixture::AddForeignKey(*self, *self, u"FKSelf");
  EXPECT_TRUE(self->DependsUponTable(a));  // the old rule: every other table
  TWYVReferencedTables batch(&f.B.Config, &f.Catalog);
  // The tables go in as C, Self, A, the reverse of the expected result, so the sort has to move
  // them.
  batch.Add(c);
  batch.Add(self);
  batch.Add(a);
  batch.SortByTimeStamp();
  // Unrelated tables: by ID.
  EXPECT_EQ(batch.GetTable(0), a);
  EXPECT_EQ(batch.GetTable(1), self);
  EXPECT_EQ(batch.GetTable(2), c);
}

TEST(TableOrderTest, StrictWeakOrderingOverRandomGraphs) {
  // A fixed seed makes the generator repeat the same graphs on every run, so a failing round can
  // be reproduced.
  std::mt19937 rng(20261212);
  for (int round = 0; round < 200; ++round) {
    // Gives between 2 and 15 tables, small enough for the loops over all triples of keys below: at
    // most 15 * 15 * 15 = 3,375 per round.
    const int32_t n = 2 + int32_t(rng() % 14);
    const bool withCycles = round % 2 == 1;
    std::vector<std::vector<int32_t>> edges(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      // A self-reference goes in with a chance of one in three. The second kind of edge leads to a
      // lower number and so cannot close a cycle, while the third, used in odd rounds, may lead to
      // any table and can.
      if (rng() % 3 == 0) edges[size_t(i)].push_back(i);  // self-reference
      if (i > 0 && rng() % 2 == 0) edges[size_t(i)].push_back(int32_t(rng() % uint32_t(i)));  // chain
      if (withCycles && rng() % 4 == 0) edges[size_t(i)].push_back(int32_t(rng() % uint32_t(n)));
    }
    // The callback returns the tables a node depends on. The ranks come back in node order, so
    // ranks[i] belongs to table i.
    const std::vector<int32_t> ranks =
        TableDependencyRanks(n, [&edges](int32_t Node) { return edges[size_t(Node)]; });
    std::vector<TWYVTableOrderKey> keys;
    // Stamps come from just three values and IDs repeat after five tables, so ties are frequent.
    // Without them the comparison would rarely get as far as the rank or the ID.
    for (int32_t i = 0; i < n; ++i) keys.push_back({int64_t(rng() % 3), ranks[size_t(i)], i % 5});
    const auto less = [](const TWYVTableOrderKey& A, const TWYVTableOrderKey& B) { return TableOrderBefore(A, B); };
    // Two keys are equivalent when neither comes before the other. Sorting needs this relation to
    // be transitive as well, and a comparison that asks pairs of tables about dependencies
    // directly can easily break that.
    const auto equivalent = [&](const TWYVTableOrderKey& A, const TWYVTableOrderKey& B) {
      return !less(A, B) && !less(B, A);
    };
    for (const auto& a : keys) {
      // A key must not come before itself. Standard sorting algorithms have undefined behavior
      // when this rule or one of the two below is broken.
      EXPECT_FALSE(less(a, a));
      for (const auto& b : keys)
        for (const auto& c : keys) {
          if (less(a, b) && less(b, c)) {
            EXPECT_TRUE(less(a, c));
          }
          if (equivalent(a, b) && equivalent(b, c)) {
            EXPECT_TRUE(equivalent(a, c));
          }
        }
    }
    // Without cycles a table always ranks after the tables it depends on.
    if (!withCycles)
      for (int32_t i = 0; i < n; ++i)
        for (int32_t t : edges[size_t(i)])
          if (t != i) {
            // For an edge from 5 to 2, table 2 must have the lower rank. Self-references are
            // passed over, since no table can rank below itself.
            EXPECT_LT(ranks[size_t(t)], ranks[size_t(i)]) << round << " " << i << "->" << t;
          }
  }
}

TEST(TableOrderTest, LongChainHasNoRecursion) {
  // Each table depends on the one before it, so ranks rise by one from 0 to 199,999. A version
  // that called itself for each step would go 200,000 calls deep and could run out of stack.
  const int32_t n = 200000;
  const std::vector<int32_t> ranks = TableDependencyRanks(n, [](int32_t Node) {
    return Node > 0 ? std::vector<int32_t>{Node - 1} : std::vector<int32_t>{};
  });
  EXPECT_EQ(ranks.back(), n - 1);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

using cattest::TableFixture;

// --- The schema's lists ------------------------------------------------------------------------

TEST(BaseTableListsTest, NamesAreUniqueAcrossTheSchemasLists) {
  TableFixture f;
  f.AddTable(u"Orders", 1);
  // Adding a base table rebuilds the schema's combined list once. The count is compared again
  // after the temporary tables have been added.
  EXPECT_EQ(f.Schema.Rebuilds, 1);
  f.Schema.OtherNames.push_back(u"SomeView");

  // Builds a temporary table by hand and returns the error code of adding it, 0 if it was
  // accepted. Name, flag and parent are set before Add, because that is when the name is checked.
  const auto addTemporary = [&](std::u16string_view Name, bool Maintenance) {
    auto table = std::make_unique<TWYVBaseTable>(&f.B.Config, &f.Catalog);
    table->SetName(Name);
    table->SetMaintenance(Maintenance);
    table->SetParent(&f.Schema.Temporary);
    table->CreateSystemColumns();
    return ErrorOf([&] { f.Schema.Temporary.Add(std::move(table)); }).first;
  };
  // Names are compared without regard to case, so ORDERS collides with Orders, and someview with a
  // name that comes from another list of the schema.
  EXPECT_EQ(addTemporary(u"ORDERS", false), 400);
  EXPECT_EQ(addTemporary(u"someview", false), 400);
  // A maintenance copy takes its table's name.
  EXPECT_EQ(addTemporary(u"Orders", true), 0);
  EXPECT_EQ(addTemporary(u"Scratch", false), 0);
  // Temporary tables neither mark the catalog nor rebuild the combined list.
  EXPECT_EQ(f.Schema.Rebuilds, 1);

  // The check works in the other direction too: a base table cannot take the name of a temporary
  // one. Slot 2 is not used by Orders, so the clash is over the name alone.
  auto table = f.NewTable(u"Scratch");
  table->SetLockSlot(2);
  EXPECT_EQ(ErrorOf([&] { f.Schema.BaseTables.Add(std::move(table)); }).first, 400);
  // The refused table must not stay behind in the list, so Orders is still the one entry.
  EXPECT_EQ(f.Schema.BaseTables.Count(), 1);
}

TEST(BaseTableListsTest, TypeNames) {
  TableFixture f;
  auto table = f.NewTable(u"T");
  EXPECT_EQ(table->GetTypeName(), u"table");
  table->SetTemporaryForSession(true);
  EXPECT_EQ(table->GetTypeName(), u"temporary table");
  // The maintenance flag wins over the session flag, so the type name goes back to "table"
  // although the table is still temporary for the session.
  table->SetMaintenance(true);
  EXPECT_EQ(table->GetTypeName(), u"table");
  EXPECT_FALSE(table->GetNameValidation());
  EXPECT_NO_THROW(table->CheckIndexable());
  TWYVVirtualTables combined(&f.B.Config, &f.Catalog);
  EXPECT_EQ(combined.GetMaxCount(), 4096);
  // The combined list refers to objects that belong to other lists. If it owned them as well, they
  // would be freed twice.
  EXPECT_FALSE(combined.OwnsObjects());
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

using cattest::TableFixture;

// The Int32 count of indexes in a table's checksum form: it follows the
// schema object's part and the columns.
int32_t CountedIndexes(TWYVBaseTable& Table) {
  TWYVMemoryStream head(csUnicode);
  // The qualified call bypasses the virtual Save and writes just this base part. Its length plus
  // that of the columns is the position of the index count in the full form.
  static_cast<TWYVPrivilegedSchemaObject&>(Table).TWYVPrivilegedSchemaObject::Save(head, true);
  Table.Columns()->Save(head, true);
  TWYVMemoryStream all(csUnicode);
  Table.Save(all, true);
  all.Position(head.Size());
  return all.ReadInteger();
}

TEST(BaseTableRecordTest, MaintenanceCopyCountsOnlyTheIndexesItsFilesCarry) {
  TableFixture f;
  auto table = f.NewTable(u"T");
  TableFixture::AddColumn(*table, u"A", tcInteger);
  table->CreateSystemConstraint(false);  // key index with its constraint: counted
  table->AddInfoIndex(u"Plain", u"A");   // plain index: counted
  // Put together step by step, because the usual ways of adding a key would create the constraint
  // along with the index.
  auto orphan = std::make_unique<TWYVIndex>(&f.B.Config, &f.Catalog);
  orphan->SetParent(table->Indexes());
  orphan->SetName(u"Orphan");
  orphan->SetIndexType(WYV_INDEX_UNIQUE);  // key index without a constraint: left out
  auto column = orphan->IndexColumns()->GetNewObject();
  // Column 1 is "A", as position 0 holds __RowID.
  static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(table->Columns()->GetColumn(1));
  orphan->IndexColumns()->Add(std::move(column));
  table->Indexes()->Insert(table->Indexes()->Count(), orphan.release());
  // The three are the system key's index, Plain and Orphan. With the maintenance flag set Orphan
  // drops out, which leaves two.
  EXPECT_EQ(CountedIndexes(*table), 3);
  const uint32_t plain = table->GetCRC32();
  table->SetMaintenance(true);
  EXPECT_EQ(CountedIndexes(*table), 2);
  // A smaller count and one index record less make different bytes, so the flag must be set before
  // the checksum is taken.
  EXPECT_NE(table->GetCRC32(), plain);
}

TEST(BaseTableKeysTest, KeyIndexesFollowTheirColumnsCollation) {
  TableFixture f;
  auto table = f.NewTable(u"T");
  TWYVColumn* name = TableFixture::AddColumn(*table, u"Name", tcCharacter, 20);
  table->CreateSystemConstraint(false);
  table->AddInfoIndex(u"ByName", u"Name");
  // A unique index on Name standing in for a key's index.
  auto key = std::make_unique<TWYVIndex>(&f.B.Config, &f.Catalog);
  key->SetParent(table->Indexes());
  key->SetName(u"Key");
  key->SetIndexType(WYV_INDEX_UNIQUE);
  auto column = key->IndexColumns()->GetNewObject();
  static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(name);
  key->IndexColumns()->Add(std::move(column));
  // The pointer is kept before release gives the index to the list, because the unique_ptr is
  // empty after that.
  TWYVIndex* keyIndex = key.get();
  table->Indexes()->Insert(table->Indexes()->Count(), key.release());
  // Index 0 belongs to the system key, 1 is ByName and 2 is the hand-made Key, so this is the
  // column of the plain index.
  TWYVIndexColumn* plainColumn = table->Indexes()->GetIndex(1)->IndexColumns()->GetIndexColumn(0);
  const int32_t plainBefore = plainColumn->Collation();
  // Ignoring case gives the column another collation. Its indexes do not follow by themselves; the
  // next call passes the change on to key indexes and leaves plain ones as they were.
  name->SetIgnoreCase(true);
  table->UpdateKeyIndexCollations(*name);
  EXPECT_EQ(keyIndex->IndexColumns()->GetIndexColumn(0)->Collation(), name->Collation());
  EXPECT_NE(plainBefore, name->Collation());
  EXPECT_EQ(plainColumn->Collation(), plainBefore);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

using cattest::TableFixture;

TEST(BaseTableKeysTest, CandidateKeyForColumns) {
  TableFixture f;
  TWYVBaseTable* table = f.AddTable(u"T", 1);
  TWYVColumn* a = TableFixture::AddColumn(*table, u"A", tcInteger);
  TWYVSelectedColumns rowID(&f.B.Config);
  // Column 0 is __RowID, the column of the system primary key, so this selection has a matching
  // candidate key.
  rowID.Add(table->Columns()->GetColumn(0));
  EXPECT_EQ(table->GetConstraintForColumns(rowID), table->Constraints()->GetConstraint(0));
  TWYVSelectedColumns two(&f.B.Config);
  two.Add(table->Columns()->GetColumn(0));
  two.Add(a);
  const auto [code, message] = ErrorOf([&] { table->GetConstraintForColumns(two); });
  EXPECT_EQ(code, 100);
  // The message lists the selected columns in the order they were added. It is raised although
  // __RowID alone is a key: the selection must match a key as a whole.
  EXPECT_NE(message.find(u"(No candidate keys exist in the T table for the foreign key columns [__RowID,A])"),
            std::u16string::npos)
      << ToUtf8(message);
}

TEST(BaseTableKeysTest, ConstraintTablesInLockSlotOrder) {
  TableFixture f;
  // The slots 3, 1 and 2 differ from the order of creation, so a result in creation order would
  // not pass.
  TWYVBaseTable* a = f.AddTable(u"A", 3);
  TWYVBaseTable* b = f.AddTable(u"B", 1);
  TWYVBaseTable* c = f.AddTable(u"C", 2);
  TableFixture::AddForeignKey(*c, *a, u"ToA");
  TableFixture::AddForeignKey(*c, *b, u"ToB");
  TableFixture::AddForeignKey(*c, *a, u"ToAAgain");
  c->SetupConstraintTables();
  ASSERT_TRUE(c->HasConstraintTables());
  // Three foreign keys lead to two tables, because A is entered once although two keys refer to
  // it. B has slot 1 and comes before A with slot 3.
  ASSERT_EQ(c->ConstraintTables()->Count(), 2);
  EXPECT_EQ(c->ConstraintTables()->GetTable(0), b);
  EXPECT_EQ(c->ConstraintTables()->GetTable(1), a);
  EXPECT_TRUE(c->DependsUponTable(a));
  EXPECT_FALSE(a->DependsUponTable(c));
  // Resetting drops the list and also the mark that it has been set up, so a later setup can start
  // again.
  c->ResetConstraintTables();
  EXPECT_FALSE(c->HasConstraintTables());
  EXPECT_FALSE(c->ConstraintTablesSet());
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

using cattest::TableFixture;

// A 2.00 catalog keeps the user version in the base table's part (after the
// checksum) and has no publish type; a 1.02 catalog keeps the triggers
// there too. The records are the current form rearranged by hand.
TEST(BaseTableRecordTest, OlderCatalogsKeepVersionAndTriggersInTheTablePart) {
  // Raw 20000 is version 2.00 and 10200 is 1.02. The catalog's version decides which layout Load
  // expects.
  for (int64_t version : {20000, 10200}) {
    TableFixture f;
    f.Catalog.SetVersion(Currency::FromRaw(version));
    auto table = f.NewTable(u"T");
    table->SetLockSlot(9);
    table->SetUserVersion(Currency::FromRaw(31200));
    table->SetBlobBlockSize(2048);
    // Runs one of the Save calls on a stream of its own and returns the bytes. The lengths of
    // these pieces serve as offsets into the whole record.
    const auto saved = [&](auto Part) {
      TWYVMemoryStream stream(csUnicode);
      Part(stream);
      return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
    };
    // Qualified calls write one base class's part and nothing of the derived ones. The length of
    // this part is where the user version starts in the whole record.
    const std::vector<uint8_t> privileged =
        saved([&](TWYVMemoryStream& s) { table->TWYVPrivilegedCatalogObject::Save(s, false); });
    const std::vector<uint8_t> virtualPart =
        saved([&](TWYVMemoryStream& s) { table->TWYVVirtualTable::Save(s, false); });
    const std::vector<uint8_t> whole = saved([&](TWYVMemoryStream& s) { table->Save(s, false); });
    // Current form: privileged, user version (8), lists, triggers (Int32 0),
    // slot, checksum (4), the rest, publish type (4).
    std::vector<uint8_t> old(privileged.begin(), privileged.end());
    const size_t slotEnd = virtualPart.size();
    const size_t triggersAt = slotEnd - 4 - 4;  // the empty trigger list, then the slot
    if (version == 10200) {
      // Starts 8 bytes after the privileged part to leave out the user version, stops in front of
      // the trigger count and then adds the 4 bytes of the slot.
      old.insert(old.end(), whole.begin() + long(privileged.size() + 8), whole.begin() + long(triggersAt));
      old.insert(old.end(), whole.begin() + long(slotEnd - 4), whole.begin() + long(slotEnd));
    } else {
      old.insert(old.end(), whole.begin() + long(privileged.size() + 8), whole.begin() + long(slotEnd));
    }
    old.insert(old.end(), whole.begin() + long(slotEnd), whole.begin() + long(slotEnd + 4));  // checksum
    // These are the 8 bytes of the user version left out above, now placed after the checksum.
    old.insert(old.end(), whole.begin() + long(privileged.size()), whole.begin() + long(privileged.size() + 8));
    const size_t restEnd = whole.size() - 4;  // without the publish type
    // Encrypted .. BlobBlockSize (13 bytes), then PublishBlockSize (2.00 on).
    const size_t rest = slotEnd + 4;
    // The 13 bytes are one Boolean and three Int32 values: 1 + 3 * 4.
    const size_t afterBlob = rest + 13;
    old.insert(old.end(), whole.begin() + long(rest), whole.begin() + long(afterBlob));
    if (version >= 20000) {
      old.insert(old.end(), whole.begin() + long(afterBlob), whole.begin() + long(restEnd));
    } else {
      // Constraints (Int32 0), the old triggers (Int32 0); no buffer sizes
      // (read above 1.04) and nothing of the publication.
      old.insert(old.end(), whole.begin() + long(afterBlob + 4), whole.begin() + long(afterBlob + 8));
      for (int i = 0; i < 4; ++i) old.push_back(0);
    }
    TWYVMemoryStream in(csUnicode);
    in.Write(old.data(), int32_t(old.size()));
    in.Position(0);
    auto loaded = f.NewTable(u"", false);
    loaded->Load(in);
    // Each layout must be used up exactly. A field read at the wrong version would leave bytes
    // over or run past the end.
    EXPECT_EQ(in.Position(), in.Size()) << version;
    EXPECT_EQ(loaded->UserVersion().Raw, 31200) << version;
    EXPECT_EQ(loaded->LockSlot(), 9) << version;
    EXPECT_EQ(loaded->BlobBlockSize(), 2048) << version;
    EXPECT_EQ(loaded->Columns()->Count(), 1) << version;
    // These records hold no publish type, so the table must report 0 after loading.
    EXPECT_EQ(loaded->PublishType(), 0) << version;
  }
}

}  // namespace
}  // namespace wyv
