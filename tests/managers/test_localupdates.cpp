// PUBLISH, UNPUBLISH, SAVE UPDATES, LOAD UPDATES and CREATE TABLE ... FROM
// UPDATES on real databases, run as SQL through the session's evaluator: the
// update file byte for byte against one written by hand from its format,
// IF NOT EMPTY, recordings emptied only once the file is in place (and
// never after a failed or stopped save), two tables' changes applied in
// timestamp order across the tables, a stop that commits what was applied,
// publishing that keeps what it did when a later table fails, and hostile
// headers refused before anything changes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/managers/wyvlocalstoremgr.h"
#include "engine/local/managers/wyvstorefileheader.h"
#include "platform/wyvfiles.h"
#include "tests/managers/backupsupport.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace backuptest;
namespace fs = std::filesystem;

// Copies a fixed-width value out of the raw file bytes. memcpy is used because the offsets in a
// file need not be aligned for T. When the value would reach past the end, the result stays zero,
// so a file that is too short shows up as a failed comparison later and not as a read outside the
// string.
template <typename T>
T At(const std::string& Bytes, size_t Offset) {
  T value{};
  if (Offset + sizeof(T) <= Bytes.size()) std::memcpy(&value, Bytes.data() + Offset, sizeof(T));
  return value;
}

// An update-log record written from its format: no carried IDs, the
// table's PublishID, the operation, the timestamp, then for an insert the
// Id, Ref and Note columns (name, data type, subtype, NULL flag, value).
std::string InsertRecord(std::u16string_view PublishID, int64_t TimeStamp, int32_t Id, std::u16string_view Note) {
  // The result is the bare record. In the file each record follows an Int32 with its size, which
  // the caller adds.
  THeaderBytes r;
  r.Int32(1).String(PublishID).Int32(1).Int64(TimeStamp).Int32(3);
  r.String(u"Id").Int32(tcInteger).Int32(0).Boolean(false).Int32(Id);
  // Ref is derived as ten times Id, so a test can compare against this record only if it inserted
  // such rows, for example Id 2 with Ref 20.
  r.String(u"Ref").Int32(tcInteger).Int32(0).Boolean(false).Int32(Id * 10);
  r.String(u"Note").Int32(tcCharacter).Int32(0).Boolean(false).String(Note);
  return r.Body();
}

// Works on two databases, Sales as the source of the changes and Replica as their target. The
// helpers take the database name with Sales as the default, so a check on the target has to name
// Replica.
class UpdatesTest : public BackupFixture {
 public:
  // Sales: Orders (1, 2) published; the database "Replica" made from its
  // backup with new publish IDs, so that it loads Sales's changes.
  void MakeReplica(bool WithLines = false) {
    // The ASSERT macros in this helper only return from the helper itself. The calling test goes
    // on after such a failure and will then report follow-up errors too.
    MakeTable(u"Orders", {1, 2});
    if (WithLines) {
      // The foreign key is what makes the order of loaded changes matter: a row of Lines can exist
      // only while the order in its Ref does.
      ASSERT_EQ(SqlOn(u"Sales", u"CREATE TABLE Lines (Id INTEGER, Ref INTEGER, Note VARCHAR(20), PRIMARY KEY (Id), "
                                u"FOREIGN KEY (Ref) REFERENCES Orders (Id))"),
                "ok");
    }
    // Publishing comes before the backup so that the restored tables are published as well. RESET
    // PUBLISHED TABLES then gives them IDs of their own, which keeps the replica from taking
    // Sales's changes for its own.
    ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
    ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS start TO STORE Vault INCLUDE CATALOG"), "ok");
    localtx::AddDatabase(Session(), u"Replica", u"Replica");
    ASSERT_EQ(Sql(u"RESTORE DATABASE Replica FROM start IN STORE Vault INCLUDE CATALOG RESET PUBLISHED TABLES"),
              "ok");
  }
  // Opens and closes the database on each call, so the ID is what the catalog says at that moment.
  // It is copied into a string before the database is closed. An unpublished table gives an empty
  // string.
  std::u16string PublishIDOf(std::u16string_view Table, std::u16string_view Db = u"Sales") {
    TWYVLocalDatabaseManager& db = Open(Db);
    const std::u16string id = localtx::FindTable(db, Table)->PublishID();
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
    return id;
  }
  // Keeps just the keys of the rows, for checks where the other columns do not matter. Being a
  // set, the result compares equal whatever order the rows were read in.
  std::set<int32_t> Ids(std::u16string_view Table, std::u16string_view Db = u"Sales") {
    std::set<int32_t> ids;
    for (const auto& [id, value] : Rows(Table, Db)) ids.insert(id);
    return ids;
  }
  // Parses the header with the engine's own reader from a copy in memory, so the file in the store
  // is not held open. The state is checked with EXPECT, so after a failure the caller still gets a
  // header, whose table list may be empty.
  TWYVStoreFileHeader HeaderOf(const std::string& Name) {
    TWYVMemoryStream file(csUnicode);
    const std::string bytes = ReadFileBytes(InVault(Name));
    file.Write(bytes.data(), int32_t(bytes.size()));
    TWYVStoreFileHeader header;
    EXPECT_EQ(LoadStoreFileHeader(file, {sfUpdate, csUnicode, Signature(), true}, header, nullptr),
              TWYVStoreFileHeaderState::Valid);
    return header;
  }
};

// ---- The file ------------------------------------------------------------------------------------------

TEST_F(UpdatesTest, TheUpdateFileIsItsFormatByteForByte) {
  // The table starts empty and is published before the inserts, so its recording holds the two
  // inserts below and nothing else.
  MakeTable(u"Orders", {});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales TABLES Orders"), "ok");
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
    InsertOrder(M, 1, 10, u"first");
    InsertOrder(M, 2, 20, u"second");
  });
  const std::u16string id = PublishIDOf(u"Orders");
  ASSERT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault DESCRIPTION 'Daily' COMPRESSION 0"), "ok");
  const std::string file = ReadFileBytes(InVault("u1.WYVUpd"));
  // The save writes under the .Tmp name and takes the final name at the end, so after a success no
  // .Tmp file may be left.
  EXPECT_FALSE(fs::exists(InVault("u1.Tmp")));
  // The two records' timestamps, from their places in the body.
  auto header = [&](int64_t Last, int64_t Offset, int64_t Size) {
    // The timestamp, offset and size are fixed-width numbers, so the header's length does not
    // depend on their values. That allows a first call with zeros to measure it and a second call
    // with the real values.
    THeaderBytes h;
    h.Digest(Signature()).String(u"Daily").String(u"Sales").String(u"Sales").Int64(Last);
    h.String(u"Administrator").Int32(0).Int32(1).String(u"Orders").Int64(Offset).Int64(Size);
    return h;
  };
  // The header's own 4-byte length precedes its body, and the records follow directly. Here the
  // body is 16 for the digest, 3 times 14 for the five-letter strings, 8, 30 for Administrator, 4
  // and 4, 16 for Orders, and 8 and 8, together 136, so the records start at 140.
  const int64_t offset = 4 + int64_t(header(0, 0, 0).Body().size());
  // Steps over the record's size, the leading Int32, the string's length, the PublishID at two
  // bytes a character, and the operation. For an ID of n characters that is 16 + 2n bytes from the
  // record's size field.
  const size_t timeStampAt = 4 + 4 + 4 + 2 * id.size() + 4;
  const int64_t first = At<int64_t>(file, size_t(offset) + timeStampAt);
  const std::string record1 = InsertRecord(id, first, 1, u"first");
  // The second record starts after the first one's 4-byte size and its bytes. Only the timestamps
  // are taken from the file, since they cannot be known beforehand; every other byte is compared
  // with a value built here.
  const int64_t second = At<int64_t>(file, size_t(offset) + 4 + record1.size() + timeStampAt);
  EXPECT_LT(first, second);
  const std::string record2 = InsertRecord(id, second, 2, u"second");
  const std::string body = std::string(THeaderBytes().Int32(int32_t(record1.size())).Body()) + record1 +
                           THeaderBytes().Int32(int32_t(record2.size())).Body() + record2;
  // The header carries the timestamp of the last record, not the time of the save, when there are
  // records.
  const std::string expected = header(second, offset, int64_t(body.size())).File(body);
  EXPECT_EQ(file.size(), expected.size());
  // Compared as a bool so that a difference does not print two binary strings. The size check
  // before it gives the first hint at what differs.
  EXPECT_TRUE(file == expected) << "the update file differs from its format";
  // SAVE UPDATES as a statement empties the recording.
  EXPECT_EQ(Recorded(u"Orders"), 0);
}

TEST_F(UpdatesTest, IfNotEmptyWritesNothingWhenNothingWasRecorded) {
  // Row 1 is inserted before the table is published, so it is not a recorded change and the
  // recording starts empty.
  MakeTable(u"Orders", {1});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
  struct Case {
    const char* Name;
    bool Change;
    const char16_t* Clause;
    bool File;
  };
  // The cases share one database and depend on their order. The one with a change comes last,
  // because the first two need an empty recording.
  const Case cases[] = {
      {"nothing recorded, IF NOT EMPTY", false, u" IF NOT EMPTY", false},
      {"nothing recorded", false, u"", true},
      {"a change recorded, IF NOT EMPTY", true, u" IF NOT EMPTY", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Removes the file of the case before, so that its existence below tells about this save
    // alone.
    fs::remove(InVault("u1.WYVUpd"));
    if (c.Change) WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 5, 50, u"x"); });
    // Taken just before the save. Together with the clock read afterwards it brackets the time
    // that a save without records writes into its header.
    const int64_t before = CurrentTimestamp(false);
    EXPECT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault" + std::u16string(c.Clause)), "ok");
    EXPECT_EQ(fs::exists(InVault("u1.WYVUpd")), c.File);
    EXPECT_FALSE(fs::exists(InVault("u1.Tmp")));
    if (c.File && !c.Change) {
      // No record: the table's entry is empty and the header carries the
      // time the save started.
      const TWYVStoreFileHeader h = HeaderOf("u1.WYVUpd");
      ASSERT_EQ(h.Tables.size(), 1u);
      EXPECT_EQ(h.Tables[0].Size, 0);
      EXPECT_GE(h.TimeStamp, before);
      EXPECT_LE(h.TimeStamp, CurrentTimestamp(false));
    }
  }
}

TEST_F(UpdatesTest, RecordingsAreEmptiedOnlyOnceTheFileIsInPlace) {
  MakeTable(u"Orders", {});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
    for (int32_t id = 1; id <= 40; ++id) InsertOrder(M, id, id, u"row");
  });
  // The amount that must still be there after each failed or stopped save. It is checked to be
  // above zero, as otherwise the comparison in the loop would prove nothing.
  const int64_t recorded = Recorded(u"Orders");
  ASSERT_GT(recorded, 0);
  int32_t progressCalls = 0;
  struct Case {
    const char* Name;
    std::function<void()> Arm;
    std::string Outcome;
    bool FileInPlace;
  };
  // Each case breaks the save at another step. In the first, a directory occupies the final name,
  // so the file cannot take it. In the last, the file is already in place when emptying fails, so
  // the changes exist both in the file and in the recording: they may be saved twice, but none is
  // lost.
  const Case cases[] = {
      {"the final name cannot be taken", [&] { fs::create_directories(InVault("u1.WYVUpd")); }, "#", false},
      {"a header write fails", [] { platform::SetFileOperationHook(localtx::FailFirstWriteOf("u1.Tmp")); },
       "#1304 Error saving updates for the database Sales (Error writing the header to the update file)", false},
      {"the save is stopped",
       [&] {
         // An interval of 0 lets the progress events come without waiting. The first call
         // continues (1 < 2) and the second stops the save (2 < 2 is false). A stopped save still
         // reports ok, so the file and the recording are what tell it from a finished one.
         Session().SetProgressInterval(0);
         Session().OnProgress = [&](int32_t, bool& Continue) { Continue = ++progressCalls < 2; };
       },
       "ok", false},
      {"the emptying write fails", [] { platform::SetFileOperationHook(localtx::FailFirstWriteOf(".WYVJnl")); }, "#",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // remove_all handles both a file and the directory that the first case puts at the final name.
    fs::remove_all(InVault("u1.WYVUpd"));
    fs::remove_all(InVault("u1.Tmp"));
    c.Arm();
    const std::string outcome = Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault");
    // The hook and the handler are taken off before the checks, so that these read the database
    // undisturbed and the next case starts with nothing armed.
    platform::SetFileOperationHook({});
    Session().OnProgress = nullptr;
    // Compares only as many characters as the case gives. A lone # therefore accepts any error,
    // while a longer text pins down the code and the message.
    EXPECT_EQ(outcome.substr(0, c.Outcome.size()), c.Outcome) << outcome;
    EXPECT_EQ(Recorded(u"Orders"), recorded) << "a recorded change was lost";
    // Asks for a regular file and not just for existence, because in the first case a directory of
    // that name is still there.
    EXPECT_EQ(fs::is_regular_file(InVault("u1.WYVUpd")), c.FileInPlace);
  }
  // Proves that the stopping case really reached its second event. Without this a save that raised
  // no events would go unnoticed here.
  EXPECT_GT(progressCalls, 1);
  fs::remove_all(InVault("u1.WYVUpd"));
  // With nothing in the way the same save succeeds and empties the recording, so the failures
  // before it left the recording usable.
  EXPECT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault"), "ok");
  EXPECT_EQ(Recorded(u"Orders"), 0);
  EXPECT_TRUE(fs::is_regular_file(InVault("u1.WYVUpd")));
}

// ---- Loading ------------------------------------------------------------------------------------------------

TEST_F(UpdatesTest, TwoTablesChangesAreAppliedInTimestampOrderAcrossTheTables) {
  MakeReplica(/*WithLines=*/true);
  // Either table applied whole before the other breaks the foreign key.
  // (A delete from Orders checks Lines, which must be open too.)
  WithTable(u"Lines", u"Sales", [&](TWYVTableManager& Lines) {
    // Both tables are changed side by side, so the timestamps of their records interleave.
    TWYVLocalDatabaseManager& db = Open();
    TWYVTableManager& orders = localtx::OpenShared(db, localtx::FindTable(db, u"Orders"));
    InsertOrder(orders, 3, 30, u"o3");
    InsertOrder(Lines, 100, 3, u"l100");
    ChangeOrder(Lines, 100, nullptr);
    ChangeOrder(orders, 3, nullptr);
    // Column 3 is Note. An update is included so that the load sees all three kinds of change; a
    // null function in place of the lambda deletes the row.
    ChangeOrder(orders, 1, [](TWYVRowValues& V) { V.RowValue(3)->AsString(u"changed"); });
    // Refers to order 2, which the replica has from the backup, so this line survives the load.
    InsertOrder(Lines, 200, 2, u"l200");
    orders.Close(false, true, true);
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
  });
  ASSERT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault COMPRESSION 6"), "ok");
  EXPECT_EQ(Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault"), "ok");
  EXPECT_EQ(Rows(u"Orders", u"Replica"), Rows(u"Orders"));
  EXPECT_EQ(Rows(u"Lines", u"Replica"), Rows(u"Lines"));
  // The comparisons above would also hold if both databases were wrong in the same way, so the
  // expected rows are named here as well.
  EXPECT_EQ(Ids(u"Lines", u"Replica"), (std::set<int32_t>{200}));
  EXPECT_EQ(Rows(u"Orders", u"Replica").at(1).second, u"changed");
  // The replica recorded what it loaded (with Sales's IDs carried).
  EXPECT_GT(Recorded(u"Orders", u"Replica"), 0);
}

TEST_F(UpdatesTest, AStoppedLoadCommitsWhatWasApplied) {
  MakeReplica();
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
    // Four records are waiting, so a load that stops after the first has something to leave out.
    for (int32_t id = 3; id <= 6; ++id) InsertOrder(M, id, id * 10, u"n");
  });
  ASSERT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault"), "ok");
  // The first event opens the run; the second follows the first record.
  int32_t calls = 0;
  Session().SetProgressInterval(0);
  Session().OnProgress = [&](int32_t, bool& Continue) { Continue = ++calls < 2; };
  EXPECT_EQ(Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault"), "ok");
  Session().OnProgress = nullptr;
  // Committed: another session sees it.
  World other(ConfigDir(), u"B");
  // A second session reads the table through its own engine objects, so it sees only what was
  // committed, not what the loading session may still hold in memory.
  TWYVLocalDatabaseManager* replica = localtx::OpenDb(*other.Session, u"Replica");
  TWYVTableManager& m = localtx::OpenShared(*replica, localtx::FindTable(*replica, u"Orders"));
  // Orders 1 and 2 came with the backup and order 3 is the first record. Orders 4 to 6 were not
  // applied, although the statement reported ok.
  EXPECT_EQ(RowsOf(m).size(), 3u);
  EXPECT_EQ(RowsOf(m).count(3), 1u);
  m.Close(false, true, true);
}

TEST_F(UpdatesTest, DisabledTriggersAreOffDuringTheLoadAndBackAfterIt) {
  MakeReplica();
  ASSERT_EQ(SqlOn(u"Replica", u"CREATE TRIGGER Stamp AFTER INSERT ON Orders BEGIN END"), "ok");
  ASSERT_EQ(SqlOn(u"Replica", u"CREATE TRIGGER Quiet AFTER DELETE ON Orders BEGIN END"), "ok");
  // One trigger is on and one is off beforehand. A load that simply switched every trigger on at
  // its end would be caught by Quiet.
  ASSERT_EQ(SqlOn(u"Replica", u"DISABLE TRIGGER Quiet ON Orders"), "ok");
  // Whether each trigger of Replica's Orders is on, in catalog order.
  auto enabled = [&] {
    // Reads the state from the catalog each time it is called, as it also runs inside the progress
    // handler while the load is under way.
    TWYVLocalDatabaseManager& db = Open(u"Replica");
    std::vector<bool> out;
    TWYVBaseTable* orders = localtx::FindTable(db, u"Orders");
    for (int32_t i = 0; i < orders->Triggers()->Count(); ++i)
      out.push_back(static_cast<TWYVTrigger*>(orders->Triggers()->Objects(i))->Enabled());
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
    return out;
  };
  const std::vector<bool> before = enabled();
  ASSERT_EQ(before, (std::vector<bool>{true, false}));
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 3, 30, u"o3"); });
  ASSERT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault COMPRESSION 0"), "ok");
  // Kept so that each case can start from the undamaged bytes.
  const std::string sound = ReadFileBytes(InVault("u1.WYVUpd"));
  struct Case {
    const char* Name;
    bool Damaged;  // the record's bytes cut short: the load fails after the triggers went off
    const char* Outcome;
  };
  // The sound load runs first and brings in order 3. The failing one needs no new row, since it
  // stops at the record's length.
  for (const Case& c : {Case{"a load", false, "ok"}, Case{"a failing load", true, "#"}}) {
    SCOPED_TRACE(c.Name);
    std::string file = sound;
    if (c.Damaged) {
      // The first record's length claims more than the file holds.
      const TWYVStoreFileHeader header = HeaderOf("u1.WYVUpd");
      // The records' share is Size bytes long, so a length of Size + 100 cannot fit in it. The
      // header stays valid, which lets the load get past the header check and fail at the record.
      const int32_t tooLong = int32_t(header.Tables[0].Size) + 100;
      std::memcpy(file.data() + header.Tables[0].Offset, &tooLong, 4);
    }
    WriteFileBytes(InVault("u1.WYVUpd"), file);
    std::vector<std::vector<bool>> during;
    Session().SetProgressInterval(0);
    // Takes a snapshot of the triggers at each progress event, which is the only moment the test
    // can look inside a running load.
    Session().OnProgress = [&](int32_t, bool&) { during.push_back(enabled()); };
    const std::string outcome = Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault DISABLE TRIGGERS");
    Session().OnProgress = nullptr;
    EXPECT_EQ(outcome.substr(0, std::string(c.Outcome).size()), c.Outcome) << outcome;
    if (!c.Damaged) {
      // Must stop the test when no event came, since front() on an empty vector is undefined.
      ASSERT_FALSE(during.empty());
      EXPECT_EQ(during.front(), (std::vector<bool>{false, false}));
      EXPECT_EQ(Ids(u"Orders", u"Replica"), (std::set<int32_t>{1, 2, 3}));
    }
    // Holds for both cases: the states come back after a failed load just as after a finished one.
    EXPECT_EQ(enabled(), before);
  }
}

TEST_F(UpdatesTest, LoadingSkipsWhatTheFileDoesNotHoldAndRaisesTheEngineTimestamp) {
  MakeReplica(/*WithLines=*/true);
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 3, 30, u"o3"); });
  ASSERT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault TABLES Orders"), "ok");
  // Lines is not in the file: nothing to do.
  const auto replica = Folder(DbDir("Replica"));
  // Naming a table that the file has no entry for is not an error. The load succeeds, and the
  // change to Orders in the file is not applied because Orders was not asked for.
  EXPECT_EQ(Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault TABLES Lines"), "ok");
  EXPECT_EQ(Ids(u"Orders", u"Replica"), (std::set<int32_t>{1, 2}));
  // The file's timestamp, made far later than the clock, becomes the
  // engine's.
  std::string bytes = ReadFileBytes(InVault("u1.WYVUpd"));
  // Adds 31,536,000,000 to the current timestamp, far enough that the clock cannot catch up with
  // it during the test.
  const int64_t later = CurrentTimestamp(false) + 1000LL * 3600 * 24 * 365;
  // Finds the timestamp in the header: 4 for the header's length, 16 for the digest, 4 for the
  // empty description, then 14 for each of the two strings Sales, which gives byte 52. A
  // description in the SAVE statement would move it.
  const size_t at = 4 + 16 + 4 + (4 + 2 * 5) + (4 + 2 * 5);
  std::memcpy(bytes.data() + at, &later, 8);
  WriteFileBytes(InVault("u1.WYVUpd"), bytes);
  // Makes sure that the engine is still behind, so the check after the load shows that the load
  // raised it.
  EXPECT_LT(W->Engine->TimeStamp(), later);
  EXPECT_EQ(Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault"), "ok");
  EXPECT_EQ(Ids(u"Orders", u"Replica"), (std::set<int32_t>{1, 2, 3}));
  EXPECT_GE(W->Engine->TimeStamp(), later);
}

TEST_F(UpdatesTest, AHostileOrForeignHeaderIsRefusedBeforeAnythingChanges) {
  MakeReplica();
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 3, 30, u"o3"); });
  ASSERT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault COMPRESSION 0"), "ok");
  const TWYVStoreFileHeader valid = HeaderOf("u1.WYVUpd");
  const std::string original = ReadFileBytes(InVault("u1.WYVUpd"));
  // The file has one table and no compression, so everything from that table's offset on is its
  // records. They are reused unchanged behind each hand-written header.
  const std::string body = original.substr(size_t(valid.Tables[0].Offset));
  const int64_t fileSize = int64_t(original.size());
  // Describes how a header departs from the valid one. With all defaults the result is a valid
  // header, so each case changes just the one field it is about.
  struct Shape {
    std::optional<int32_t> Length = {};
    std::optional<int32_t> Count = {};
    int64_t Offset = 0;  // added to the entry's
    int64_t Size = 0;    // added to the entry's
    bool Foreign = false;
  };
  auto file = [&](const Shape& S) {
    TWYVEngineManagerSettings foreign(nullptr);
    foreign.SetSignature(u"Another signature");
    THeaderBytes h;
    h.Digest(S.Foreign ? foreign.SignatureDigest() : Signature()).String(u"").String(u"Sales").String(u"Sales");
    h.Int64(valid.TimeStamp).String(u"Administrator").Int32(0).Int32(S.Count.value_or(1));
    h.String(u"Orders").Int64(valid.Tables[0].Offset + S.Offset).Int64(valid.Tables[0].Size + S.Size);
    // The length written in front of the header is normally the true one. A case may replace it
    // without the bytes that follow changing.
    const int32_t length = S.Length.value_or(int32_t(h.Body().size()));
    return h.File(body, &length);
  };
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Reason;
  };
  const std::string unreadable = "Error reading the header from the update file";
  // Each value lies just past a limit. A length of 15 is one short of the 16-byte digest; a length
  // equal to the file size overruns by the 4 bytes of the length itself; an offset lowered by 1
  // points at the header's last byte; a size raised by 1 ends one byte after the file; and
  // subtracting the size plus 1 gives -1.
  const std::vector<Case> cases = {
      {"another engine's signature", file({.Foreign = true}), "Invalid update file header signature"},
      {"N below the digest", file({.Length = 15}), unreadable},
      {"N past the end of the file", file({.Length = int32_t(fileSize)}), unreadable},
      {"a table count of 2^31 - 1", file({.Count = 0x7FFFFFFF}), unreadable},
      {"a table count beyond the bytes left", file({.Count = 2}), unreadable},
      {"an offset inside the header", file({.Offset = -1}), unreadable},
      {"records past the end of the file", file({.Size = 1}), unreadable},
      {"a negative size", file({.Size = -valid.Tables[0].Size - 1}), unreadable},
      {"an empty file", std::string(), unreadable},
  };
  // The replica's files before the first attempt. Each refusal must leave them exactly so, hence
  // one snapshot serves all cases.
  const auto replica = Folder(DbDir("Replica"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(InVault("u1.WYVUpd"), c.Bytes);
    EXPECT_EQ(Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault"),
              "#1305 Error loading the updates for the database Replica (" + c.Reason + ")");
    EXPECT_TRUE(Folder(DbDir("Replica")) == replica) << "the database changed";
  }
  // The hand-written header itself is sound; a record cut inside its
  // table's share is the table manager's read error, rolled back.
  WriteFileBytes(InVault("u1.WYVUpd"), file({.Size = -1}));
  // Only the error number is checked. The header is valid here, so the failure comes from the last
  // record lacking one byte, after the load has begun.
  EXPECT_EQ(Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault").substr(0, 5), "#1305");
  EXPECT_EQ(Ids(u"Orders", u"Replica"), (std::set<int32_t>{1, 2}));
  // The same builder with nothing altered loads fine, which shows that the refusals above came
  // from the altered fields.
  WriteFileBytes(InVault("u1.WYVUpd"), file({}));
  EXPECT_EQ(Sql(u"LOAD UPDATES FOR DATABASE Replica FROM u1 IN STORE Vault"), "ok");
  EXPECT_EQ(Ids(u"Orders", u"Replica"), (std::set<int32_t>{1, 2, 3}));
}

// ---- Loading into a table --------------------------------------------------------------------------------

TEST_F(UpdatesTest, ChangesBecomeRowsOfATableAndTheTemporaryFileGoes) {
  MakeTable(u"Orders", {});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
    InsertOrder(M, 1, 10, u"a");
    InsertOrder(M, 2, 20, u"b");
    // Deletes order 1 again. The recording keeps all three steps and does not cancel the insert
    // against the delete, so three rows are expected below.
    ChangeOrder(M, 1, nullptr);
  });
  auto operations = [&](std::u16string_view Table) {
    // Turns each row of the new table into its first two columns, the changed table's name and the
    // operation, in the order the rows are read.
    std::vector<std::u16string> out;
    WithTable(Table, u"Sales", [&](TWYVTableManager& M) {
      M.CheckForChanges(false);
      tablemgrrows::ForEachLiveRow(M, [&](TWYVRowsetRowValues& V) {
        out.push_back(V.Items(1)->AsString() + u" " + V.Items(2)->AsString());
      });
      M.UnlockObject(ltRead);
    });
    return out;
  };
  const std::vector<std::u16string> expected{u"Orders Insert", u"Orders Insert", u"Orders Delete"};
  // The pending changes, through a temporary update file that goes again.
  auto* temporary = dynamic_cast<TWYVLocalStoreManager*>(Session().TemporaryStoreManager());
  ASSERT_NE(temporary, nullptr);
  auto updateFiles = [&] {
    // Collects finished update files as well as unfinished .Tmp ones. The test compares the set
    // before and after, so files that were there already do not matter.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(ToUtf8(temporary->GetStorePath())))
      if (entry.path().extension() == ".WYVUpd" || entry.path().extension() == ".Tmp")
        names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = updateFiles();
  ASSERT_EQ(SqlOn(u"Sales", u"CREATE TABLE Pending FROM PUBLISHED UPDATES TABLES Orders"), "ok");
  EXPECT_EQ(operations(u"Pending"), expected);
  EXPECT_EQ(updateFiles(), before);
  // Unlike SAVE UPDATES, reading the pending changes this way must leave them recorded for a later
  // save.
  EXPECT_GT(Recorded(u"Orders"), 0) << "reading the pending changes emptied nothing";
  // A load that fails once the temporary file is written deletes it too:
  // the first write into the new table after that file was written fails.
  auto written = std::make_shared<bool>(false);
  // Lets everything pass until a .Tmp file has been written, then fails the next write to a file
  // of the new table. Without the flag the table could fail while it is being created, before
  // there is a temporary file to clean up. The flag is shared, so the test can read what the hook
  // saw.
  platform::SetFileOperationHook([written](const platform::FileOperation& Op) {
    if (Op.Kind != platform::FileOperationKind::Write) return platform::FileOperationVerdict::Proceed;
    if (Op.Path.ends_with(".Tmp")) *written = true;
    if (*written && Op.Path.find("Failing.") != std::string_view::npos) return platform::FileOperationVerdict::Fail;
    return platform::FileOperationVerdict::Proceed;
  });
  const std::string failed = SqlOn(u"Sales", u"CREATE TABLE Failing FROM PUBLISHED UPDATES TABLES Orders");
  platform::SetFileOperationHook({});
  // Shows that the failure came after the temporary file was written, which is the case the test
  // is about.
  EXPECT_TRUE(*written);
  EXPECT_EQ(failed.substr(0, 1), "#") << failed;
  EXPECT_EQ(updateFiles(), before);
  EXPECT_GT(Recorded(u"Orders"), 0);
  // A saved file.
  // (Pending is not published: a save of every table would refuse it.)
  ASSERT_EQ(Sql(u"SAVE UPDATES FOR DATABASE Sales AS u1 TO STORE Vault TABLES Orders"), "ok");
  ASSERT_EQ(SqlOn(u"Sales", u"CREATE TABLE Saved FROM UPDATES u1 IN STORE Vault"), "ok");
  // The saved file gives the same rows as the pending changes did, so neither the first reading
  // nor the failed one altered the recording.
  EXPECT_EQ(operations(u"Saved"), expected);
}

// ---- Publishing ---------------------------------------------------------------------------------------------

TEST_F(UpdatesTest, PublishingAPublishedTableChangesNothing) {
  MakeTable(u"Orders", {1});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
  // Leaves a change in the recording, so that a second PUBLISH which started the recording afresh
  // would show as a difference in Orders.WYVPbl.
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 2, 20, u"b"); });
  const std::u16string id = PublishIDOf(u"Orders");
  const auto folder = Folder(DbDir());
  // The second statement also names the table and asks for BY ROW. An already published table
  // keeps its ID and its files in that case too.
  for (const char16_t* statement : {u"PUBLISH DATABASE Sales", u"PUBLISH DATABASE Sales TABLES Orders BY ROW"}) {
    EXPECT_EQ(SqlOn(u"Sales", statement), "ok");
    EXPECT_EQ(PublishIDOf(u"Orders"), id);
    for (const char* name : {"Orders.WYVTbl", "Orders.WYVIdx", "Orders.WYVPbl", "WYVDatabase.WYVCat"})
      EXPECT_TRUE(Folder(DbDir()).at(name) == folder.at(name)) << name;
  }
  // Unpublishing takes away the ID and the recording's file, but the rows stay, including the one
  // inserted while the table was published.
  EXPECT_EQ(SqlOn(u"Sales", u"UNPUBLISH DATABASE Sales"), "ok");
  EXPECT_TRUE(PublishIDOf(u"Orders").empty());
  EXPECT_FALSE(fs::exists(DbDir() + "/Orders.WYVPbl"));
  EXPECT_EQ(Ids(u"Orders"), (std::set<int32_t>{1, 2}));
}

TEST_F(UpdatesTest, PublishingKeepsWhatItDidWhenALaterTableFailsAndRefusesSessionTables) {
  MakeTable(u"Orders", {1});
  MakeTable(u"Lines", {7});
  // Another session has Lines open: it cannot be taken exclusively.
  World other(ConfigDir(), u"B");
  TWYVLocalDatabaseManager* otherDb = localtx::OpenDb(*other.Session, u"Sales");
  // Held open until the PUBLISH below has failed. Orders is free, so it can be published before
  // the statement gets to Lines.
  TWYVTableManager& held = localtx::OpenShared(*otherDb, localtx::FindTable(*otherDb, u"Lines"));
  // No table is named, so the statement covers both. It reports the failure on Lines as a lock
  // error and does not take back what it did to Orders.
  EXPECT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales").substr(0, 4), "#300");
  held.Close(false, true, true);
  // Stored: a new session sees Orders published, Lines not.
  World third(ConfigDir(), u"C");
  TWYVLocalDatabaseManager* db = localtx::OpenDb(*third.Session, u"Sales");
  // Read by a session opened afterwards, so the result comes from the stored catalog and not from
  // the publishing session's memory.
  EXPECT_TRUE(localtx::FindTable(*db, u"Orders")->IsPublished());
  EXPECT_FALSE(localtx::FindTable(*db, u"Lines")->IsPublished());
  EXPECT_TRUE(fs::exists(DbDir() + "/Orders.WYVPbl"));
  EXPECT_FALSE(fs::exists(DbDir() + "/Lines.WYVPbl"));
  EXPECT_FALSE(db->VerifyTable(u"Orders", false));
  EXPECT_FALSE(db->VerifyTable(u"Lines", false));
  // A session's temporary table is refused, by name in both directions.
  TWYVLocalDatabaseManager& sales = Open();
  // The statements on Scratch all run on this one open database manager, and it is closed only
  // after the last of them.
  ASSERT_EQ(RunSql(Session(), u"CREATE TEMPORARY TABLE Scratch (Id INTEGER, PRIMARY KEY (Id))", &sales), "ok");
  EXPECT_EQ(RunSql(Session(), u"PUBLISH DATABASE Sales TABLES Scratch", &sales),
            "#1302 Error publishing the database Sales (Cannot publish the temporary table Scratch)");
  // The two statements have their own error numbers, 1302 and 1303, but share the reason text, so
  // it says publish here too.
  EXPECT_EQ(RunSql(Session(), u"UNPUBLISH DATABASE Sales TABLES Scratch", &sales),
            "#1303 Error unpublishing the database Sales (Cannot publish the temporary table Scratch)");
  TWYVDatabaseManager* p = &sales;
  Session().CloseDatabase(p);
}

}  // namespace
}  // namespace wyv
