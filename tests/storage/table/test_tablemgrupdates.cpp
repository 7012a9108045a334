// The update log of a published table over real files: the records of
// inserts, updates and deletes byte for byte (publish types 0 and 1,
// records compressed or not), the bodies of update files and update
// streams, applying records to another copy (own ID, carried IDs, unknown
// and mismatched columns, missing rows, LOAD triggers), save-then-load
// giving equal tables, publishing on a closed manager, and the bounds that
// damaged update files and streams meet before anything is allocated.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/local/storage/services/wyvtriggerevaluator.h"
#include "storage/updatestestsupport.h"
#include "tests/support/virtualtables.h"
#include "tests/support/bytes.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using testfiles::TempDirectory;
using updatestest::Bytes;
using updatestest::Copy;
using updatestest::JournalEvaluator;


// An update stream's body of the records given: Int32 length and bytes each.
std::unique_ptr<TWYVMemoryStream> Body(const std::vector<std::vector<uint8_t>>& Records) {
  // The stream carries no total in front, unlike the output of SaveUpdatesToStream. That lets the
  // tests pass body->Size() as the total, which counts the four-byte lengths as well as the
  // records.
  auto s = std::make_unique<TWYVMemoryStream>(csUnicode);
  for (const auto& r : Records) {
    s->WriteInteger(int32_t(r.size()));
    // An empty record still gets its length of 0. The write is skipped because data() of an empty
    // vector may be null.
    if (!r.empty()) s->Write(r.data(), int32_t(r.size()));
  }
  // Loading reads from the current position, so without the rewind it would start at the end and
  // find no entry.
  s->Position(0);
  return s;
}

// Gives each test its own temporary directory. Copies are locals of the test body, so they are
// destroyed, with the files they hold, before the fixture removes Dir.
class UpdatesTest : public ::testing::Test {
 protected:
  // Creates one directory level under the test's directory and returns its path. An existing
  // directory is no error, so two copies given the same Name would end up sharing files; every
  // copy in a test needs a different one.
  std::string Folder(const std::string& Name) {
    const std::string path = Dir.Path() + "/" + Name;
    std::filesystem::create_directory(path);
    return path;
  }
  TempDirectory Dir;
};

// --- Records ------------------------------------------------------------------------------------------

TEST_F(UpdatesTest, RecordsOfInsertUpdateAndDeleteHoldEachFieldInOrder) {
  // Type 0 and type 1 differ in what an update record holds. The third case repeats type 0 with
  // compression 6 and expects the same plain bytes, so Records() has to hand out decompressed
  // records.
  struct Case {
    int32_t PublishType;
    int32_t PublishCompression;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 6}}) {
    SCOPED_TRACE("publish type " + std::to_string(c.PublishType) + " compression " +
                 std::to_string(c.PublishCompression));
    // Both settings go into the folder name (types00, types10, types06), which keeps the three
    // tables apart.
    Copy a(Folder("types" + std::to_string(c.PublishType) + std::to_string(c.PublishCompression)), c.PublishType,
           c.PublishCompression);
    a.Open();
    a.Insert(1, 10, u"ab");
    // An update that assigns the stored value logs nothing.
    a.Update(1, [](TWYVRowValues& V) { V.RowValue(2)->AsInteger(10); });
    // This change gets timestamp 1001, directly after the insert's 1000. Had the update before it
    // been logged, this one would be 1002 and the delete 1003.
    a.Update(1, [](TWYVRowValues& V) { V.RowValue(2)->AsInteger(20); });
    a.Delete(1);
    const std::u16string id = a.PublishID();
    Bytes insert, update, erase;
    // A head holds the IDs, the operation (1 insert, 2 update, 3 delete) and the timestamp. An
    // insert goes on with one block of columns, a count followed by the columns, with no separate
    // key block.
    insert.Head({id}, 1, 1000).I32(3).IntCol(u"Id", 1).IntCol(u"Ref", 10).TextCol(u"Note", u"ab");
    // An update has two blocks: first the primary key that finds the row, then the values to
    // assign.
    update.Head({id}, 2, 1001).I32(1).IntCol(u"Id", 1);
    // Publish type 0 logs just the changed column, here Ref. Type 1 logs all three columns, the
    // unchanged Id and Note included.
    if (c.PublishType == 0)
      update.I32(1).IntCol(u"Ref", 20);
    else
      update.I32(3).IntCol(u"Id", 1).IntCol(u"Ref", 20).TextCol(u"Note", u"ab");
    // A delete stops after its key block, since no values are needed to remove the row.
    erase.Head({id}, 3, 1002).I32(1).IntCol(u"Id", 1);
    EXPECT_EQ(a.Records(), (std::vector<std::vector<uint8_t>>{insert.B, update.B, erase.B}));
    EXPECT_EQ(a.M().PublishedUpdatesManager()->LastTimeStamp(), 1002);
    if (c.PublishCompression > 0) {
      // Stored compressed as a whole: the wrapper's header for level 6.
      TWYVMemoryStream raw(csUnicode);
      // Reads the first block as it is stored. With false as the last argument the bytes come back
      // still compressed, which is what the header check needs.
      int32_t block = 1;
      a.M().ReadPublishedUpdatesStream(block, raw, false);
      ASSERT_GE(raw.Size(), 2);
      EXPECT_EQ(raw.Memory()[0], 0x78);
      EXPECT_EQ(raw.Memory()[1], 0x9C);
    }
  }
}

// Covers both layouts that carry records: the update file, whose entries may be compressed one by
// one, and the update stream, which holds a total and plain records.
TEST_F(UpdatesTest, UpdateFileBodiesWithAndWithoutCompression) {
  Copy a(Folder("a"));
  a.Open();
  a.Insert(1, 10, u"ab");
  a.Insert(2, 20, u"");
  const auto records = a.Records();
  ASSERT_EQ(records.size(), 2u);
  for (int32_t level : {0, 6}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TWYVMemoryStream target(csUnicode);
    int64_t current = 0, last = 0;
    // SaveUpdates returns true when it was not cancelled. It moves current forward for progress
    // and leaves the timestamp of the last record written in last: two inserts from 1000 on give
    // 1001.
    EXPECT_TRUE(a.M().SaveUpdates(target, current, level, last, 1));
    EXPECT_EQ(last, 1001);
    // Progress counts one whole buffer size per record, not the bytes written, so two records give
    // twice BufferSize() even though both are tiny.
    EXPECT_EQ(current, 2 * int64_t(a.M().PublishedUpdatesManager()->BufferSize()));
    Bytes expected;
    if (level == 0) {
      // At level 0 an entry is the Int32 length followed by the record unchanged.
      for (const auto& r : records) expected.I32(int32_t(r.size())).Raw(r);
      EXPECT_EQ(StreamBytes(target), expected.B);
      continue;
    }
    // Each entry: its length and one zlib stream (78 9C at level 6) of the record.
    target.Position(0);
    for (const auto& r : records) {
      const int32_t length = target.ReadInteger();
      // The length is checked first because the next lines index two bytes into the entry and copy
      // length bytes out of the stream's memory.
      ASSERT_GT(length, 2);
      ASSERT_LE(length, target.Available());
      EXPECT_EQ(target.Memory()[target.Position()], 0x78);
      EXPECT_EQ(target.Memory()[target.Position() + 1], 0x9C);
      TWYVMemoryStream packed(csUnicode), plain(csUnicode);
      // Each entry is copied out and decompressed alone, which shows that no entry depends on the
      // zlib state of the one before it.
      packed.Write(target.Memory() + target.Position(), length);
      packed.Position(0);
      TWYVCompressionManager z;
      z.Decompress(packed, plain);
      EXPECT_EQ(StreamBytes(plain), r);
      // Reading through Memory() does not move the position, so the step to the next entry is made
      // by hand.
      target.Position(target.Position() + length);
    }
    // Nothing may follow the last entry: a loader goes on until the bytes are used up and would
    // take a trailer for another length.
    EXPECT_EQ(target.Available(), 0);
  }
  // An update stream's body: the total, then lengths and plain records.
  TWYVMemoryStream stream(csUnicode);
  // A value already in the stream shows that SaveUpdatesToStream appends at the current position
  // and leaves earlier content alone.
  stream.WriteInteger(77);
  a.M().SaveUpdatesToStream(stream, true);
  Bytes expected;
  // The total counts the two four-byte lengths (8) and both records, but not its own four bytes.
  expected.I32(77).I32(int32_t(8 + records[0].size() + records[1].size()));
  for (const auto& r : records) expected.I32(int32_t(r.size())).Raw(r);
  EXPECT_EQ(StreamBytes(stream), expected.B);
  // The position is left at the end, so a caller can write on directly after this table's updates.
  EXPECT_EQ(stream.Position(), stream.Size());
}

TEST_F(UpdatesTest, ACancelledSaveStillWritesTheWholeTableToTheUpdateFile) {
  Copy a(Folder("a"));
  a.Open();
  // Three records make the progress steps easy to follow: with a total of three buffer sizes they
  // come out as 33, 66 and 100 percent.
  for (int32_t i = 1; i <= 3; ++i) a.Insert(i, i, u"");
  const std::u16string path = FromUtf8(Dir.Path() + "/updates.bin");
  int64_t current = 0, last = 0;
  {
    std::unique_ptr<TWYVFileStream> file = a.S->Files.CreateFile(path, false, false, false);
    // Asks for the cancel from the first progress report on. SaveUpdates reports it by returning
    // false, yet the steps at 66 and 100 percent still follow and all three records reach the
    // file.
    a.S->Session.CancelAtPercent = 0;
    EXPECT_FALSE(a.M().SaveUpdates(*file, current, 1, last, 3 * a.M().PublishedUpdatesManager()->BufferSize()));
    // The lock on the file has to be released on the cancelled path too.
    EXPECT_EQ(file->LockCount(), 0);
    EXPECT_EQ(a.S->Session.Progress, (std::vector<int32_t>{33, 66, 100}));
  }
  Copy b(Folder("b"));
  b.Open();
  std::unique_ptr<TWYVFileStream> file = b.S->Files.OpenFile(path, false, true, false);
  int64_t consumed = 0;
  // LoadNextUpdate reads one entry into the update record and adds its size to consumed;
  // LoadUpdate then applies that record. The compression argument must fit the way the file was
  // saved, here level 1.
  while (consumed < file->Size()) {
    b.M().LoadNextUpdate(*file, consumed, 1, file->Size());
    b.M().LoadUpdate(false);
  }
  EXPECT_EQ(file->LockCount(), 0);
  // Equal rows prove the file complete. A save cut short at the cancel would leave b with fewer
  // than three rows.
  EXPECT_EQ(b.Rows(), a.Rows());
}

TEST_F(UpdatesTest, ATableThatLoggedNothingSavesNoBytes) {
  Copy a(Folder("a"));
  a.Open();
  TWYVMemoryStream target(csUnicode);
  int64_t current = 0, last = 0;
  // With no records there is no progress to count either, so current stays 0, and the call still
  // succeeds.
  EXPECT_TRUE(a.M().SaveUpdates(target, current, 6, last, 100));
  EXPECT_EQ(target.Size(), 0);
  EXPECT_EQ(current, 0);
  // The stream form differs from the file form here: its total is written even when it is 0, so a
  // reader can always fetch four bytes first.
  a.M().SaveUpdatesToStream(target, true);
  EXPECT_EQ(StreamBytes(target), Bytes().I32(0).B);
}

TEST_F(UpdatesTest, SavingFromATableThatIsNotPublishedIsRefused) {
  Copy a(Folder("a"));
  // Must come before Open, so that the table is opened without an update log.
  a.S->Table->SetIsPublished(false);
  a.Open();
  TWYVMemoryStream target(csUnicode);
  int64_t current = 0, last = 0;
  const TRaised out = RaisedBy([&] { a.M().SaveUpdates(target, current, 0, last, 1); });
  EXPECT_EQ(out.Code, WYV_ERR_SAVE_UPDATES);
  EXPECT_EQ(out.Message, u"Error saving updates for the database Sales (The table Orders is not published)");
  // Both ways of saving refuse with the same code.
  EXPECT_EQ(RaisedBy([&] { a.M().SaveUpdatesToStream(target, false); }).Code, WYV_ERR_SAVE_UPDATES);
}

// --- Applying records -----------------------------------------------------------------------------------

TEST_F(UpdatesTest, ApplyingRecordsCases) {
  using Rows = std::map<int32_t, std::pair<int32_t, std::u16string>>;
  // Every case starts from this single row, which the receiving copy inserts itself. That insert
  // is also the one record already in its log.
  const Rows before = {{5, {50, u"x"}}};
  struct Case {
    const char* Name;
    // Builds the record; Own is the receiving copy's PublishID.
    std::function<Bytes(const std::u16string& Own)> Record;
    // Passed on to LoadUpdatesFromStream. It decides whether an update without a matching row
    // raises an error or is skipped; a delete without a row is skipped even when this is false.
    bool IgnoreMissing;
    int32_t Code;
    std::u16string Message;
    Rows After;
    // The IDs of the record the receiving copy logs (empty: none logged).
    std::vector<std::u16string> LoggedIds;
  };
  // The shared start of the error texts. The parenthesis stays open here and each expected message
  // closes it.
  const std::u16string lost = u"Error loading the updates for the database Sales (";
  const std::vector<Case> cases = {
      {"an insert arrives and is logged with the IDs it carried",
       [](const std::u16string&) {
         // The record names A as its origin. The receiving copy logs the change again under A and
         // its own ID, and that list is what lets a later receiver recognise a change it has
         // already seen.
         return Bytes().Head({u"A"}, 1, 7).I32(3).IntCol(u"Id", 1).IntCol(u"Ref", 10).TextCol(u"Note", u"n");
       },
       false, 0, u"", {{1, {10, u"n"}}, {5, {50, u"x"}}}, {u"A", u"own"}},
      {"a record of this table is skipped",
       [](const std::u16string& Own) { return Bytes().Head({Own}, 1, 7).I32(1).IntCol(u"Id", 1); }, false, 0, u"",
       before, {}},
      {"a record that passed through this table is skipped",
       [](const std::u16string& Own) { return Bytes().Head({Own, u"B"}, 1, 7).I32(1).IntCol(u"Id", 1); }, false,
       0, u"", before, {}},
      {"a column the table lacks is skipped",
       [](const std::u16string&) {
         // Gone, Empty and Flag are unknown to the table and come as a text, a null and a one-byte
         // Boolean. Each must be skipped by exactly its own width, or REF would be read from the
         // wrong place. REF matches the column Ref despite its case, and Note, which the record
         // lacks, shows as empty text.
         return Bytes()
             .Head({u"A"}, 1, 7)
             .I32(5)
             .IntCol(u"Id", 2)
             .TextCol(u"Gone", u"zzz")
             .NullCol(u"Empty", tcBigInt)
             .Str(u"Flag").I32(tcBoolean).I32(0).U8(0).U8(1)
             .IntCol(u"REF", 20);
       },
       false, 0, u"", {{2, {20, u""}}, {5, {50, u"x"}}}, {u"A", u"own"}},
      {"a column of another data type",
       [](const std::u16string&) {
         // Ref is an integer column but arrives as text. The whole record is refused, so row 3
         // does not appear although its Id was valid.
         return Bytes().Head({u"A"}, 1, 7).I32(2).IntCol(u"Id", 3).TextCol(u"Ref", u"7");
       },
       false, WYV_ERR_LOAD_UPDATES,
       lost + u"Invalid or mismatched metadata for the column Ref in the table Orders in the update file)", before,
       {}},
      {"an update finds its row by the key",
       [](const std::u16string&) {
         // Only Ref is in the values block, so Note keeps its stored "x".
         return Bytes().Head({u"A"}, 2, 7).I32(1).IntCol(u"Id", 5).I32(1).IntCol(u"Ref", 55);
       },
       false, 0, u"", {{5, {55, u"x"}}}, {u"A", u"own"}},
      {"an update of a missing row",
       [](const std::u16string&) {
         return Bytes().Head({u"A"}, 2, 7).I32(1).IntCol(u"Id", 9).I32(1).IntCol(u"Ref", 55);
       },
       false, WYV_ERR_LOAD_UPDATES, lost + u"No row found in the table Orders with the primary key values of 9)",
       before, {}},
      {"an update of a missing row, missing updates ignored",
       [](const std::u16string&) {
         // The same bytes as in the case before, now with missing updates ignored: no error, no
         // row and no log record.
         return Bytes().Head({u"A"}, 2, 7).I32(1).IntCol(u"Id", 9).I32(1).IntCol(u"Ref", 55);
       },
       true, 0, u"", before, {}},
      {"a delete finds its row",
       [](const std::u16string&) { return Bytes().Head({u"A"}, 3, 7).I32(1).IntCol(u"Id", 5); }, false, 0, u"",
       {}, {u"A", u"own"}},
      {"a delete of a missing row is skipped silently",
       [](const std::u16string&) { return Bytes().Head({u"A"}, 3, 7).I32(1).IntCol(u"Id", 9); }, false, 0, u"",
       before, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh folder and copy per case, so that rows and log records of one case cannot change the
    // outcome of the next.
    Copy b(Folder("case" + std::to_string(n++)));
    b.Open();
    b.Insert(5, 50, u"x");
    const size_t logged = b.Records().size();
    // Built after the copy is open because the cases that test skipping need its PublishID inside
    // the record.
    const Bytes record = c.Record(b.PublishID());
    auto body = Body({record.B});
    const TRaised out =
        RaisedBy([&] { b.M().LoadUpdatesFromStream(*body, c.IgnoreMissing, int32_t(body->Size())); });
    EXPECT_EQ(out.Code, c.Code);
    EXPECT_EQ(out.Message, c.Message);
    EXPECT_EQ(b.Rows(), c.After);
    // The loading state has to be cleared after an error as well; this is checked for failed and
    // successful cases alike.
    EXPECT_FALSE(b.M().GetLoadingUpdates());
    const auto records = b.Records();
    if (c.LoggedIds.empty()) {
      EXPECT_EQ(records.size(), logged);
      continue;
    }
    ASSERT_EQ(records.size(), logged + 1);
    // The IDs it arrived with, then this table's.
    Bytes ids;
    // A record starts with the number of IDs and then the IDs. For A and own that is a count of 2,
    // "A" and the copy's PublishID.
    ids.I32(int32_t(c.LoggedIds.size()));
    for (const auto& id : c.LoggedIds) ids.Str(id == u"own" ? b.PublishID() : id);
    ASSERT_GE(records.back().size(), ids.B.size());
    // Only the front of the record is compared, as the rest holds a timestamp of the receiving
    // copy's own.
    EXPECT_EQ(std::vector<uint8_t>(records.back().begin(), records.back().begin() + ptrdiff_t(ids.B.size())), ids.B);
  }
}

TEST_F(UpdatesTest, SavedUpdatesLoadedIntoASecondCopyGiveEqualTables) {
  Copy a(Folder("a"));
  a.S->Session.FlushWrites = false;
  a.Open();
  // Enough records that the body passes 65,535 bytes and is written in pieces.
  for (int32_t i = 1; i <= 450; ++i) a.Insert(i, i * 10, u"n" + IntegerToString(i % 100));
  // Runs before the deletes, so each update finds its row. 64 rows change; the five multiples of
  // 77 among them are deleted afterwards.
  for (int32_t i = 7; i <= 450; i += 7) a.Update(i, [&](TWYVRowValues& V) { V.RowValue(2)->AsInteger(-i); });
  for (int32_t i = 11; i <= 450; i += 11) a.Delete(i);
  const auto expected = a.Rows();
  // 450 inserts, 64 updates and 40 deletes make 554 records, while 410 rows remain.
  const size_t records = a.Records().size();
  for (int32_t level : {0, 6}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TWYVMemoryStream file(csUnicode);
    int64_t current = 0, last = 0;
    ASSERT_TRUE(a.M().SaveUpdates(file, current, level, last, current + 1));
    if (level == 0) {
      EXPECT_GT(file.Size(), 65535);
    }
    // Each level loads into an empty copy. Rows left from the first round would clash with the
    // keys of the second.
    Copy b(Folder("b" + std::to_string(level)));
    b.S->Session.FlushWrites = false;
    b.Open();
    b.M().BeginLoadUpdates(false);
    file.Position(0);
    int64_t consumed = 0;
    size_t loaded = 0;
    int64_t previous = 0;
    while (consumed < file.Size()) {
      // The timestamp is read between the two calls because it belongs to the record that
      // LoadNextUpdate has fetched and LoadUpdate has yet to apply.
      b.M().LoadNextUpdate(file, consumed, level, file.Size());
      // Records come in the order of their timestamps.
      const int64_t timestamp = b.M().GetNextUpdateTimestamp();
      EXPECT_GT(timestamp, previous);
      previous = timestamp;
      b.M().LoadUpdate(false);
      ++loaded;
    }
    b.M().EndLoadUpdates(false);
    EXPECT_EQ(consumed, file.Size());
    EXPECT_EQ(loaded, records);
    EXPECT_EQ(b.Rows(), expected);
  }
  // The same through an update stream.
  TWYVMemoryStream stream(csUnicode);
  a.M().SaveUpdatesToStream(stream, true);
  Copy c(Folder("c"));
  c.S->Session.FlushWrites = false;
  c.Open();
  c.M().BeginLoadUpdates(false);
  stream.Position(0);
  // The caller takes the total off the stream itself. LoadUpdatesFromStream expects to stand at
  // the first entry's length and gets the total as an argument.
  const int32_t total = stream.ReadInteger();
  c.M().LoadUpdatesFromStream(stream, false, total);
  c.M().EndLoadUpdates(false);
  // All of the total was consumed, so whatever a caller stored behind it would be next to read.
  EXPECT_EQ(stream.Available(), 0);
  EXPECT_EQ(c.Rows(), expected);
}

TEST_F(UpdatesTest, AListingDescribesEachRecordAsOneRow) {
  Copy b(Folder("b"));
  b.Open();
  b.Insert(5, 50, u"x");
  // The updates table: __RowID, then table, operation, timestamp, IDs, key, values.
  TWYVBaseTable* listing = b.S->Catalog.AddTable(u"Updates", 2);
  for (auto [name, type, length] : {std::tuple{u"TableName", tcCharacter, 40}, {u"Operation", tcCharacter, 10},
                                    {u"Stamp", tcBigInt, 0}, {u"IDs", tcCharacter, 200},
                                    {u"KeyText", tcCharacter, 200}, {u"ValueText", tcCharacter, 200}})
    cattest::TableFixture::AddColumn(*listing, name, type, length);
  // Called once all columns are added, before a manager or row values are built on them.
  listing->Columns()->SetupColumnInformation();
  vtabletest::MemoryTableManager target(&b.S->Db, listing);
  const std::vector<Bytes> records = {
      Bytes().Head({u"A", u"B"}, 2, 77).I32(1).IntCol(u"Id", 5).I32(2).IntCol(u"Ref", 55).TextCol(u"Gone", u"z"),
      Bytes().Head({u"A"}, 1, 78).I32(2).IntCol(u"Id", 6).TextCol(u"Note", u"hi"),
      Bytes().Head({u"A"}, 3, 79).I32(1).IntCol(u"Id", 5),
  };
  // LoadUpdatesIntoTable takes the place of LoadUpdate here: the fetched record is written as a
  // row of target and b stays as it was.
  for (const Bytes& r : records) {
    auto body = Body({r.B});
    int64_t consumed = 0;
    b.M().LoadNextUpdate(*body, consumed, 0, body->Size());
    b.M().LoadUpdatesIntoTable(target);
  }
  ASSERT_EQ(target.Rows.size(), 3u);
  std::vector<std::vector<std::string>> listed;
  for (auto& [number, buffer] : target.Rows) {
    // The values object reads from the buffer it is given, so the buffer in target.Rows must
    // outlive it.
    vtabletest::TestRowValues values(*listing->Columns());
    values.SetBufferStream(buffer.get());
    std::vector<std::string> row;
    for (int32_t i = 1; i <= 6; ++i)
      row.push_back(values.RowValue(i)->Null() ? "NULL" : ToUtf8(values.RowValue(i)->AsString()));
    listed.push_back(row);
  }
  // An insert has no key block and a delete no values, so those columns are null. The update's
  // Gone column, which Orders lacks, is left out of its text. Each ID and each column ends with a
  // line break.
  EXPECT_EQ(listed, (std::vector<std::vector<std::string>>{
                        {"Orders", "Update", "77", "A\r\nB\r\n", "Id: 5\r\n", "Ref: 55\r\n"},
                        {"Orders", "Insert", "78", "A\r\n", "NULL", "Id: 6\r\nNote: hi\r\n"},
                        {"Orders", "Delete", "79", "A\r\n", "Id: 5\r\n", "NULL"},
                    }));
  // Listing applies nothing.
  EXPECT_EQ(b.Rows().size(), 1u);
}

// --- Triggers while loading ---------------------------------------------------------------------------------

TEST_F(UpdatesTest, ARetryAskedAfterTheChangeWasWrittenNeverAppliesItAgain) {
  // The evaluator outlives the table, which resets its triggers on close.
  JournalEvaluator triggers;
  Copy b(Folder("b"));
  b.S->Session.TriggerEvaluator = &triggers;
  b.AddTrigger(u"AfterLoad", WYV_TRIGGER_AFTER, WYV_TRIGGER_LOAD_UPDATE);
  b.AddTrigger(u"ErrorLoad", WYV_TRIGGER_ERROR, WYV_TRIGGER_LOAD_UPDATE);
  b.Open();
  // AfterLoad fails once, when the row is already inserted; ErrorLoad then asks for one retry. A
  // retry that repeated the insert would meet the existing key 1.
  triggers.RaiseOnce = "AfterLoad";
  triggers.RetryOnce = "ErrorLoad";
  auto body =
      Body({Bytes().Head({u"A"}, 1, 7).I32(2).IntCol(u"Id", 1).IntCol(u"Ref", 10).B});
  const TRaised out = RaisedBy([&] { b.M().LoadUpdatesFromStream(*body, false, int32_t(body->Size())); });
  EXPECT_EQ(out.Code, 0) << ToUtf8(out.Message);
  EXPECT_EQ(b.Rows(), (std::map<int32_t, std::pair<int32_t, std::u16string>>{{1, {10, u""}}}));
  // The retry runs the AFTER trigger again and nothing before it. The error trigger sees code 700
  // from the first attempt.
  EXPECT_EQ(triggers.Journal, (std::vector<std::string>{"AfterLoad(0) loading", "ErrorLoad(0) loading <700>",
                                                        "AfterLoad(0) loading"}));
  // One log record confirms that the insert was done once.
  EXPECT_EQ(b.Records().size(), 1u);
}

TEST_F(UpdatesTest, LoadingWithoutTriggersSwitchesThemOffAndBackOn) {
  // The evaluator outlives the table, which resets its triggers on close.
  JournalEvaluator triggers;
  Copy b(Folder("b"));
  b.S->Session.TriggerEvaluator = &triggers;
  b.AddTrigger(u"BeforeLoad", WYV_TRIGGER_BEFORE, WYV_TRIGGER_LOAD_UPDATE);
  b.AddTrigger(u"AfterInsert", WYV_TRIGGER_AFTER, WYV_TRIGGER_INSERT);
  b.Open();
  auto* disabledByUser = static_cast<TWYVTrigger*>(b.S->Table->Triggers()->FindByName(u"AfterInsert", true));
  // Switched off before loading, so that the test can tell restoring the earlier state from simply
  // enabling every trigger.
  disabledByUser->SetEnabled(false);
  auto body = Body({Bytes().Head({u"A"}, 1, 7).I32(1).IntCol(u"Id", 1).B,
                                Bytes().Head({u"A"}, 1, 8).I32(1).IntCol(u"Id", 2).B});
  // True turns the triggers off for the load, and EndLoadUpdates takes the same value to undo it.
  // Both calls have to agree.
  b.M().BeginLoadUpdates(true);
  b.M().LoadUpdatesFromStream(*body, false, int32_t(body->Size()));
  b.M().EndLoadUpdates(true);
  EXPECT_TRUE(triggers.Journal.empty());
  EXPECT_TRUE(static_cast<TWYVTrigger*>(b.S->Table->Triggers()->FindByName(u"BeforeLoad", true))->Enabled());
  // A trigger that was disabled before the load stays disabled after it.
  EXPECT_FALSE(disabledByUser->Enabled());
  // With triggers: the BEFORE LOAD trigger sees the loaded operation.
  body = Body({Bytes().Head({u"A"}, 3, 9).I32(1).IntCol(u"Id", 1).B});
  b.M().BeginLoadUpdates(false);
  b.M().LoadUpdatesFromStream(*body, false, int32_t(body->Size()));
  b.M().EndLoadUpdates(false);
  EXPECT_EQ(triggers.Journal, (std::vector<std::string>{"BeforeLoad(2) loading"}));
  // Rows 1 and 2 were inserted without triggers and the last record deleted row 1, so row 2
  // remains.
  EXPECT_EQ(b.Rows().size(), 1u);
}

TEST_F(UpdatesTest, LoadingNeedsAPrimaryKey) {
  tablemgrtest::TableSession s(FromUtf8(Folder("nokey")), tablemgrtest::TableShape{false, true});
  // Removes the primary key before the table is opened. Updates and deletes find their rows by it,
  // so BeginLoadUpdates refuses before any record is read.
  s.Table->RemoveSystemConstraint(false);
  s.Open();
  const TRaised out = RaisedBy([&] { s.Manager().BeginLoadUpdates(false); });
  EXPECT_EQ(out.Code, WYV_ERR_LOAD_UPDATES);
  EXPECT_EQ(out.Message,
            u"Error loading the updates for the database Sales (No primary key constraint present in the table Orders)");
}

// --- Publishing ---------------------------------------------------------------------------------------------

TEST_F(UpdatesTest, PublishAndUnpublishOnAClosedManager) {
  const std::string folder = Folder("p");
  Copy a(folder);
  a.S->Table->SetIsPublished(false);
  a.Open();
  // Publish and Unpublish are called on a closed manager here, so the table is closed before each
  // of them.
  a.S->Close();
  // Counts the update log files in the folder; a published table has one and an unpublished table
  // none.
  auto publishedFiles = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".WYVPbl") ++count;
    return count;
  };
  ASSERT_EQ(publishedFiles(), 0);
  const uint32_t unpublished = a.S->Table->CheckSum();
  // As the database manager does: under the table's exclusive lock.
  ASSERT_TRUE(a.M().LockObject(ltExclusive));
  a.M().Publish(1);
  a.M().UnlockObject(ltExclusive);
  EXPECT_TRUE(a.S->Table->IsPublished());
  EXPECT_EQ(a.S->Table->PublishType(), 1);
  // Being published is part of what the table's checksum covers, so it changes here and again on
  // Unpublish.
  EXPECT_NE(a.S->Table->CheckSum(), unpublished);
  EXPECT_EQ(publishedFiles(), 1);
  // Publishing creates the log file but leaves the manager closed, with no rowset manager behind.
  EXPECT_EQ(a.M().RowsetManager(), nullptr);
  // Published: row changes are logged from now on.
  a.Open();
  a.Insert(1, 10, u"");
  EXPECT_EQ(a.Records().size(), 1u);
  // Empties the log alone; the inserted row is still there at the end of the test.
  a.M().EmptyUpdates();
  EXPECT_TRUE(a.Records().empty());
  a.S->Close();
  const uint32_t published = a.S->Table->CheckSum();
  ASSERT_TRUE(a.M().LockObject(ltExclusive));
  a.M().Unpublish();
  a.M().UnlockObject(ltExclusive);
  EXPECT_FALSE(a.S->Table->IsPublished());
  EXPECT_NE(a.S->Table->CheckSum(), published);
  EXPECT_EQ(publishedFiles(), 0);
  // The table's rows are untouched.
  a.Open();
  EXPECT_EQ(a.Rows().size(), 1u);
}

// --- Damaged update files and streams ------------------------------------------------------------------------

TEST_F(UpdatesTest, DamagedEntriesOfAnUpdateFileAreRefusedBeforeAnyAllocation) {
  struct Case {
    const char* Name;
    Bytes Input;
    int32_t Compression;
    std::u16string Message;  // empty: only the code is compared
  };
  const std::u16string read =
      u"Error loading the updates for the database Sales (Error reading the table Orders from the update file)";
  TWYVMemoryStream zeros(csUnicode), bomb(csUnicode);
  // 100,000 bytes are compressed into one entry. Expanding it would go far past the bound of 4096
  // set below, so the bound must hold for the output of decompression and not just for the stored
  // length.
  zeros.SetSize(100000);
  TWYVCompressionManager z;
  z.Compress(zeros, bomb);
  // The bound is checked before the bytes left: 0x7FFFFFFF breaks both rules and reports the
  // buffer size, while 100 is within 4096 and fails because just eight bytes follow. The entry of
  // four bytes passes both checks and fails in decompression.
  const std::vector<Case> cases = {
      {"fewer than four bytes", Bytes().U8(1).U8(2), 0, read},
      {"a length beyond the bytes left", Bytes().I32(100).I32(1).I32(2), 0, read},
      {"a length near the Int32 limit", Bytes().I32(0x7FFFFFFF).I32(1), 0,
       u"Error loading the updates for the database Sales (Updates buffer size of 4096 exceeded in the table "
       u"Orders)"},
      {"compressed data that grows beyond the bound",
       Bytes().I32(bomb.Size()).Raw(std::vector<uint8_t>(bomb.Memory(), bomb.Memory() + bomb.Size())), 6, u""},
      {"compressed data that is not a zlib stream", Bytes().I32(4).I32(0x01020304), 6, u""},
  };
  Copy b(Folder("b"));
  b.Open();
  b.M().SetMaxUpdateBufferSize(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVMemoryStream source(csUnicode);
    source.Write(c.Input.B.data(), int32_t(c.Input.B.size()));
    source.Position(0);
    int64_t current = 0;
    const TRaised out = RaisedBy([&] { b.M().LoadNextUpdate(source, current, c.Compression, source.Size()); });
    EXPECT_EQ(out.Code, WYV_ERR_LOAD_UPDATES);
    if (!c.Message.empty()) {
      EXPECT_EQ(out.Message, c.Message);
    }
    // The update record must not have grown past the bound, whatever length the entry claimed.
    EXPECT_LE(b.M().UpdateRecord().Size(), 4096);
    // A refused entry is not counted as consumed.
    EXPECT_EQ(current, 0);
  }
}

TEST_F(UpdatesTest, DamagedRecordsAndStreamsAreReadErrors) {
  struct Case {
    const char* Name;
    Bytes Record;
    int32_t TotalAdjust;  // added to the body's size as the given total
    bool ReadError;       // the read error's text, else only the code
  };
  // Counts and lengths such as 1 << 28 or 0x7FFFFFFF have to be checked against the bytes left in
  // the record before they are used. Several cases put a valid Id first, so a row must not be
  // stored until the whole record has been read.
  const std::vector<Case> cases = {
      {"an ID count near the Int32 limit", Bytes().I32(0x7FFFFFFF).Str(u"A"), 0, true},
      {"no ID at all", Bytes().I32(0).I32(1).I64(7).I32(0), 0, true},
      {"an ID longer than the record", Bytes().I32(1).I32(1 << 30).I32(1).I64(7), 0, true},
      {"an operation that does not exist", Bytes().Head({u"A"}, 9, 7).I32(0), 0, true},
      {"a record cut inside its head", Bytes().I32(1).Str(u"A").I32(1), 0, true},
      {"a column count beyond the record", Bytes().Head({u"A"}, 1, 7).I32(1 << 28).IntCol(u"Id", 1), 0, true},
      {"a column name longer than the record",
       Bytes().Head({u"A"}, 1, 7).I32(1).I32(1 << 29).I32(tcInteger).I32(0).U8(0).I32(1), 0, true},
      {"a skipped value longer than the record",
       Bytes().Head({u"A"}, 1, 7).I32(2).IntCol(u"Id", 1).Str(u"Gone").I32(tcBytes).I32(0).U8(0).I32(1 << 29), 0,
       true},
      {"a skipped value of no data type", Bytes().Head({u"A"}, 1, 7).I32(1).Str(u"Gone").I32(77).I32(0).U8(0), 0,
       true},
      {"a value of a known column longer than the record",
       Bytes().Head({u"A"}, 1, 7).I32(2).IntCol(u"Id", 1).Str(u"Note").I32(tcCharacter).I32(0).U8(0).I32(1 << 29),
       0, false},
      {"entries that end before the total", Bytes().Head({u"A"}, 1, 7).I32(1).IntCol(u"Id", 1), 2, true},
      {"a total that ends inside an entry", Bytes().Head({u"A"}, 1, 7).I32(1).IntCol(u"Id", 1), -3, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Copy b(Folder("d" + std::to_string(n++)));
    b.Open();
    const size_t logged = b.Records().size();
    auto body = Body({c.Record.B});
    // An adjustment of 2 leaves two bytes after the complete entry, too few for another length.
    // One of -3 ends the total three bytes before the entry does.
    const TRaised out = RaisedBy(
        [&] { b.M().LoadUpdatesFromStream(*body, false, int32_t(body->Size()) + c.TotalAdjust); });
    EXPECT_EQ(out.Code, WYV_ERR_LOAD_UPDATES);
    if (c.ReadError) {
      EXPECT_EQ(out.Message,
                u"Error loading the updates for the database Sales (Error reading the table Orders from the update "
                u"file)");
    }
    // Nothing was applied (the one complete entry of the short total aside).
    if (c.TotalAdjust <= 0) {
      EXPECT_TRUE(b.Rows().empty());
      EXPECT_EQ(b.Records().size(), logged);
    }
    // After a failure the update record is empty, so no part of a damaged record is left to be
    // applied by a later call.
    EXPECT_EQ(b.M().UpdateRecord().Size(), 0);
  }
}

}  // namespace
}  // namespace wyv
