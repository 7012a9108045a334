// BACKUP and RESTORE DATABASE on real databases, run as SQL through the
// session's evaluator: the backup file byte for byte against one written
// by hand from its format, the restore's cases (whole database, subset,
// catalog only, another signature, a changed definition, size-0 entries),
// hostile headers refused before anything changes, a table whose restore
// fails keeping its old files, a database carried to a second folder with
// identical table files, and the locks both take.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/local/managers/wyvstorefileheader.h"
#include "platform/wyvfiles.h"
#include "tests/managers/backupsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using namespace backuptest;
namespace fs = std::filesystem;


// One table file's share of a plain backup: its bytes in chunks of at
// most 65,536, then the terminator.
std::string PlainChunks(const std::string& File) {
  // A file of 70,000 bytes becomes the length 65536 and its bytes, the length 4464 and its bytes,
  // then four zero bytes, 70,012 in total. An empty file skips the loop and leaves the terminator
  // alone.
  std::string out;
  for (size_t at = 0; at < File.size(); at += 65536) {
    const std::string part = File.substr(at, 65536);
    // The length is copied as it lies in memory, so it comes out low byte first on a little-endian
    // machine, the order the hex dumps further down spell out.
    const int32_t length = int32_t(part.size());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out += part;
  }
  return out + std::string(4, '\0');
}

std::string Int32Bytes(int32_t Value) { return std::string(reinterpret_cast<const char*>(&Value), 4); }

// The digest of another engine's signature.
TWYVDigest ForeignDigest() {
  // The digest goes into an object of its own because settings ends with this function.
  TWYVEngineManagerSettings settings(nullptr);
  settings.SetSignature(u"Another signature");
  TWYVDigest digest;
  digest.Assign(settings.SignatureDigest());
  return digest;
}

// Adds the two-table starting state to the shared fixture, and a pair of helpers that belong
// together: HeaderOf reads a backup's header and catalog, a test alters a field, and Rewrite puts
// the header back in front of the same data. The helpers must stay public, since the case lambdas
// call them through a BackupTest reference, which C++ does not allow for protected members.
class BackupTest : public BackupFixture {
 public:
  // Orders (1, 2, 3) and Lines (7, 8), backed up as b1 with the catalog;
  // then Orders gains 4 and loses 1, Lines gains 9.
  void MakeChangedDatabase() {
    MakeTable(u"Orders", {1, 2, 3});
    MakeTable(u"Lines", {7, 8});
    // Compression 0 leaves the table data in plain chunks, which lets later tests damage a chunk
    // length or cut the file at a known place.
    ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault COMPRESSION 0 INCLUDE CATALOG"), "ok");
    WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) {
      InsertOrder(M, 4, 40, u"n4");
      // A null value deletes the row, so Orders goes from 1, 2, 3 to 2, 3, 4. Both an added and a
      // missing id then show whether a restore replaced the table.
      ChangeOrder(M, 1, nullptr);
    });
    // Lines changes as well, to 7, 8, 9, so a test can tell which of the two tables was restored.
    WithTable(u"Lines", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 9, 90, u"n9"); });
  }
  std::set<int32_t> Ids(std::u16string_view Table) {
    std::set<int32_t> ids;
    for (const auto& [id, value] : Rows(Table)) ids.insert(id);
    return ids;
  }
  // The header of a backup in the vault as the restore reads it.
  TWYVStoreFileHeader HeaderOf(const std::string& Name, std::string* Catalog = nullptr) {
    TWYVMemoryStream file(csUnicode);
    const std::string bytes = ReadFileBytes(InVault(Name));
    file.Write(bytes.data(), int32_t(bytes.size()));
    TWYVMemoryStream catalog(csUnicode);
    TWYVStoreFileHeader header;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. After a mismatch the header is still returned, and the caller's own checks run on it.
    EXPECT_EQ(LoadStoreFileHeader(file, {sfBackup, csUnicode, Signature(), true}, header, &catalog),
              TWYVStoreFileHeaderState::Valid);
    // The catalog is binary and may hold zero bytes, so it is copied by its size and not as a C
    // string. The copy is needed because the stream ends with this function.
    if (Catalog != nullptr) Catalog->assign(reinterpret_cast<const char*>(catalog.Memory()), size_t(catalog.Size()));
    return header;
  }
  // Name's header replaced by Header (written by the format's writer),
  // the tables' data kept.
  void Rewrite(const std::string& Name, const TWYVStoreFileHeader& Header, const std::string& Catalog) {
    const std::string bytes = ReadFileBytes(InVault(Name));
    int32_t length = 0;
    // The file starts with the header's length in four bytes, not counting those four; the tables'
    // data begins at 4 + length.
    std::memcpy(&length, bytes.data(), 4);
    TWYVMemoryStream header(csUnicode);
    WriteStoreFileHeader(header, sfBackup, Signature(), Header, reinterpret_cast<const uint8_t*>(Catalog.data()),
                         int32_t(Catalog.size()));
    // The table entries hold offsets counted from the start of the file. A header of another
    // length would shift the data away from them, so only fields of fixed width, such as a table's
    // size, may be changed through this helper, not names or the catalog's length.
    ASSERT_EQ(header.Size(), length) << "the rewritten header keeps its length";
    WriteFileBytes(InVault(Name), Int32Bytes(header.Size()) +
                                 std::string(reinterpret_cast<const char*>(header.Memory()), size_t(header.Size())) +
                                 bytes.substr(4 + size_t(length)));
  }
};

// ---- The headers' bytes ------------------------------------------------------------------------------

// Hex digits as bytes (spaces ignored).
std::string HexText(std::string_view Hex) {
  // Spaces are dropped before pairing, so they may stand anywhere, even inside a byte. "FE 01"
  // becomes the digits FE01 and then the bytes 254 and 1. A single digit left over at the end is
  // ignored by the loop's bound.
  std::string out;
  std::string digits;
  for (char c : Hex)
    if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(char(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Both headers written as the known bytes of their layout, and those bytes
// read back into the same fields.
TEST(StoreFileHeaderBytes, BothHeadersAreTheirKnownBytes) {
  // A digest of the raw bytes 0 .. 15.
  TWYVDigest digest;
  TWYVMemoryStream digestBytes(csUnicode);
  const std::string raw = HexText("000102030405060708090A0B0C0D0E0F");
  digestBytes.Write(raw.data(), int32_t(raw.size()));
  // Back to the start, so that Load reads the 16 bytes just written.
  digestBytes.Position(0);
  digest.Load(digestBytes);
  const std::string catalog = HexText("1122334455667788");
  TWYVStoreFileHeader backup;
  backup.Description = u"D";
  backup.DatabaseName = u"S";
  // Eight different bytes make the byte order visible: the expected dump has them as 08 07 06 05
  // 04 03 02 01.
  backup.TimeStamp = 0x0102030405060708;
  backup.UserName = u"U";
  backup.Compression = 6;
  backup.IncludesCatalog = true;
  backup.CatalogSize = 8;
  // The offset 0x5D is 93: the header below is 89 bytes long, plus 4 for its length, so the
  // table's data would start right behind the header. The checksum has its high bit set, which
  // shows that it is handled as unsigned.
  backup.Tables = {{u"T", 0xAABBCCDD, 0x5D, 0x20}};
  TWYVStoreFileHeader update;
  update.Description = u"D";
  update.DatabaseName = u"S";
  update.DatabasePath = u"P";
  // A negative time checks the sign: -2 is written as FE followed by seven FF bytes.
  update.TimeStamp = -2;
  update.UserName = u"U";
  // An update's entries are written without a checksum, so the fields stay 0 here and must also be
  // 0 after reading. The second table has size 0 and starts where the first one ends, at 0x70 +
  // 0x10 = 0x80.
  update.Tables = {{u"A", 0, 0x70, 0x10}, {u"B", 0, 0x80, 0}};
  struct Case {
    const char* Name;
    int32_t FileType;
    int32_t CharacterSet;
    const TWYVStoreFileHeader& Header;
    std::string Bytes;
  };
  const Case cases[] = {
      {"backup, ANSI strings", sfBackup, csAnsi, backup,
       HexText("000102030405060708090A0B0C0D0E0F"  // digest
                "01000000 44  01000000 53  00000000"  // description, name, empty path
                "0807060504030201  01000000 55"  // created, user
                "06000000 01 08000000 1122334455667788"  // compression, catalog included, its size, it
                "01000000 01000000 54 DDCCBBAA 5D00000000000000 2000000000000000")},  // one table
      {"update, UTF-16 strings", sfUpdate, csUnicode, update,
       HexText("000102030405060708090A0B0C0D0E0F"  // digest
                "01000000 4400  01000000 5300  01000000 5000"  // description, name, path
                "FEFFFFFFFFFFFFFF  01000000 5500  00000000"  // last change, user, compression
                "02000000"  // two tables: no checksums
                "01000000 4100 7000000000000000 1000000000000000"
                "01000000 4200 8000000000000000 0000000000000000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TWYVMemoryStream written(c.CharacterSet);
    // Just the backup passes catalog bytes; the update's layout has no place for them, so it gets
    // a null pointer and the size 0.
    WriteStoreFileHeader(written, c.FileType, digest, c.Header,
                         c.FileType == sfBackup ? reinterpret_cast<const uint8_t*>(catalog.data()) : nullptr,
                         c.FileType == sfBackup ? int32_t(catalog.size()) : 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.Memory()), size_t(written.Size())), c.Bytes);
    // N, the header, and room for the tables' data it names.
    TWYVMemoryStream file(c.CharacterSet);
    // The loader refuses entries that reach past the file, so the zeros must cover them. The
    // backup's entry ends at 0x5D + 0x20 = 125 in a file of 349 bytes, the update's entries at 128
    // in one of 360.
    const std::string bytes = Int32Bytes(int32_t(c.Bytes.size())) + c.Bytes + std::string(0x100, '\0');
    file.Write(bytes.data(), int32_t(bytes.size()));
    file.Position(0);
    TWYVStoreFileHeader read;
    TWYVMemoryStream readCatalog(c.CharacterSet);
    ASSERT_EQ(LoadStoreFileHeader(file, {c.FileType, c.CharacterSet, digest, true}, read, &readCatalog),
              TWYVStoreFileHeaderState::Valid);
    EXPECT_EQ(read.Description, c.Header.Description);
    EXPECT_EQ(read.DatabaseName, c.Header.DatabaseName);
    EXPECT_EQ(read.DatabasePath, c.Header.DatabasePath);
    EXPECT_EQ(read.TimeStamp, c.Header.TimeStamp);
    EXPECT_EQ(read.UserName, c.Header.UserName);
    EXPECT_EQ(read.Compression, c.Header.Compression);
    // The update's bytes carry neither this flag nor a catalog size, so for it the two comparisons
    // show that reading leaves the defaults in place.
    EXPECT_EQ(read.IncludesCatalog, c.Header.IncludesCatalog);
    EXPECT_EQ(read.CatalogSize, c.Header.CatalogSize);
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(read.Tables.size(), c.Header.Tables.size());
    for (size_t i = 0; i < read.Tables.size(); ++i) {
      EXPECT_EQ(read.Tables[i].Name, c.Header.Tables[i].Name);
      EXPECT_EQ(read.Tables[i].CheckSum, c.Header.Tables[i].CheckSum);
      EXPECT_EQ(read.Tables[i].Offset, c.Header.Tables[i].Offset);
      EXPECT_EQ(read.Tables[i].Size, c.Header.Tables[i].Size);
    }
    if (c.FileType == sfBackup) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(readCatalog.Memory()), size_t(readCatalog.Size())), catalog);
    }
  }
}

// ---- The file ----------------------------------------------------------------------------------------

TEST_F(BackupTest, TheBackupFileIsItsFormatByteForByte) {
  MakeTable(u"Orders", {1, 2, 3});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
  // The row is inserted after publishing so that Orders.WYVPbl has content. Without it the two
  // cases below could not be told apart by their size, and the check that the updates file is not
  // empty would fail.
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 4, 40, u"n4"); });
  struct Case {
    const char* Clause;
    bool WithUpdates;
  };
  for (const Case& c : {Case{"", true}, Case{" EXCLUDE PUBLISHED UPDATES", false}}) {
    SCOPED_TRACE(c.Clause);
    // Both header writes at the start of the working file, as they go out.
    std::vector<std::string> headerWrites;
    // The hook watches and returns Proceed, so the backup runs as it would without it.
    platform::SetFileOperationHook([&](const platform::FileOperation& Op) {
      // Offset 4 is where the header begins, behind its length. The filter on place and file name
      // passes over the writes of table data, which lie further back.
      if (Op.Kind == platform::FileOperationKind::Write && Op.Path.ends_with("b1.Tmp") && Op.Offset == 4)
        headerWrites.emplace_back(static_cast<const char*>(Op.Data), size_t(Op.Count));
      return platform::FileOperationVerdict::Proceed;
    });
    // The creation time comes from the clock and can't be predicted, so one reading before and one
    // after the statement give its bounds.
    const int64_t before = CurrentTimestamp(false);
    const std::string sql = "BACKUP DATABASE Sales AS b1 TO STORE Vault DESCRIPTION 'Nightly' COMPRESSION 0 "
                            "INCLUDE CATALOG" + std::string(c.Clause);
    const std::string outcome = Sql(FromUtf8(sql));
    // The hook refers to headerWrites, a local of this loop. It is removed before the first
    // ASSERT, which could leave the test and end that vector's life.
    platform::SetFileOperationHook({});
    ASSERT_EQ(outcome, "ok");
    const int64_t after = CurrentTimestamp(false);
    const std::string file = ReadFileBytes(InVault("b1.WYVBkp"));
    EXPECT_FALSE(fs::exists(InVault("b1.Tmp")));

    TWYVLocalDatabaseManager& db = Open();
    TWYVBaseTable* orders = localtx::FindTable(db, u"Orders");
    // The expected catalog and checksum come from the live database, not from the backup, so the
    // comparison below does not test the file against itself.
    TWYVMemoryStream catalog(csUnicode);
    db.Catalog()->Save(catalog, false);
    // Read before the database is closed, since orders points to an object found in it.
    const uint32_t checkSum = orders->CheckSum();
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
    // Field 5 is the clock's: read from its place, checked against it.
    const size_t createdAt = 4 + 16 + (4 + 2 * 7) + (4 + 2 * 5) + (4 + 2 * 5);
    int64_t created = 0;
    // Guards the copy below, which reads 8 bytes from that place.
    ASSERT_GT(file.size(), createdAt + 8);
    std::memcpy(&created, file.data() + createdAt, 8);
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);

    const std::string rows = ReadFileBytes(DbDir() + "/Orders.WYVTbl");
    const std::string index = ReadFileBytes(DbDir() + "/Orders.WYVIdx");
    const std::string updates = ReadFileBytes(DbDir() + "/Orders.WYVPbl");
    ASSERT_FALSE(rows.empty());
    ASSERT_FALSE(updates.empty());
    const std::string catalogBytes(reinterpret_cast<const char*>(catalog.Memory()), size_t(catalog.Size()));
    // The catalog's size and the table's offset are the only values that differ between the two
    // headers the backup writes. The catalog's bytes are appended even when the size given is 0,
    // which is why both headers have the same length.
    auto header = [&](int32_t CatalogSize, int64_t Offset) {
      THeaderBytes h;
      h.Digest(Signature()).String(u"Nightly").String(u"Sales").String(u"Sales").Int64(created);
      h.String(u"Administrator").Int32(0).Boolean(true).Int32(CatalogSize).Append(catalogBytes);
      h.Int32(1).String(u"Orders").UInt32(checkSum).Int64(Offset);
      // The entry's size is the sum of the files' own bytes. The chunk lengths and terminators
      // that the plain format adds are not counted.
      h.Int64(int64_t(rows.size() + index.size() + (c.WithUpdates ? updates.size() : 0)));
      return h;
    };
    // Built with the offset 0 just to measure it. The offset has a fixed width, so the length is
    // the same once the real value is filled in.
    const THeaderBytes final = header(int32_t(catalogBytes.size()), 0);
    const int64_t offset = 4 + int64_t(final.Body().size());
    // The three files follow one another as rows, index and published updates. When the updates
    // are excluded their place is not dropped but holds a bare terminator.
    const std::string expected = header(int32_t(catalogBytes.size()), offset)
                                     .File(PlainChunks(rows) + PlainChunks(index) +
                                           (c.WithUpdates ? PlainChunks(updates) : std::string(4, '\0')));
    EXPECT_EQ(file.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure prints this message and not two binary files.
    EXPECT_TRUE(file == expected) << "the backup differs from its format";
    // The first header: the same length, with a catalog size and offsets of 0.
    ASSERT_EQ(headerWrites.size(), 2u);
    EXPECT_TRUE(headerWrites[0] == header(0, 0).Body());
    EXPECT_TRUE(headerWrites[1] == header(int32_t(catalogBytes.size()), offset).Body());
  }
}

TEST_F(BackupTest, AnOlderBackupIsReplacedOnlyByACompleteOne) {
  MakeTable(u"Orders", {1, 2, 3});
  ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault COMPRESSION 0"), "ok");
  const std::string older = ReadFileBytes(InVault("b1.WYVBkp"));
  // The new row makes a complete second backup differ from the older one. Without it the checks
  // for an unchanged file would pass even if the file had been replaced.
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 4, 40, u"n4"); });
  struct Case {
    const char* Name;
    std::function<void()> Arm;
    std::function<void()> Disarm;
    // Compared as a prefix, so "#1300" accepts whatever message text follows the code. A stopped
    // backup reports no error and is expected to give "ok".
    std::string Outcome;
  };
  int32_t progressCalls = 0;
  const Case cases[] = {
      {"a write of the tables' data fails", [] { platform::SetFileOperationHook(localtx::FailFirstWriteOf("b1.Tmp")); },
       [] { platform::SetFileOperationHook({}); }, "#1300"},
      {"the copy is stopped",
       [&] {
         Session().SetProgressInterval(0);
         // The first call leaves Continue true (1 < 2), the second sets it to false (2 < 2) and
         // stops the copy before it is complete.
         Session().OnProgress = [&](int32_t, bool& Continue) { Continue = ++progressCalls < 2; };
       },
       [&] { Session().OnProgress = nullptr; }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Arm();
    const std::string outcome = Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault COMPRESSION 0");
    // Disarmed before the checks, so that neither the hook nor the callback reaches the next case
    // or the final backup.
    c.Disarm();
    EXPECT_EQ(outcome.substr(0, c.Outcome.size()), c.Outcome);
    EXPECT_TRUE(ReadFileBytes(InVault("b1.WYVBkp")) == older);
    EXPECT_FALSE(fs::exists(InVault("b1.Tmp")));
  }
  EXPECT_GT(progressCalls, 0);
  // The same statement without interference does replace the file, which shows that the failures
  // above were what kept the older one.
  ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault COMPRESSION 0"), "ok");
  EXPECT_FALSE(ReadFileBytes(InVault("b1.WYVBkp")) == older);
}

// ---- Restore ------------------------------------------------------------------------------------------

TEST_F(BackupTest, RestoreCases) {
  struct Case {
    const char* Name;
    // Runs after the backup and the changes, before the restore.
    std::function<void(BackupTest&)> Prepare;
    std::u16string Restore;
    std::string Outcome;  // "ok" or the start of the error
    std::set<int32_t> Orders;
    std::set<int32_t> Lines;
  };
  const std::u16string from = u"RESTORE DATABASE Sales FROM b1 IN STORE Vault";
  // A table that was restored shows its backed ids, one that was left alone its changed ids. A
  // refused restore must therefore show the changed ids for both tables.
  const std::set<int32_t> backedOrders{1, 2, 3}, changedOrders{2, 3, 4}, backedLines{7, 8}, changedLines{7, 8, 9};
  const std::string header = "#1301 Error restoring the database Sales (";
  const std::vector<Case> cases = {
      {"every table", nullptr, from, "ok", backedOrders, backedLines},
      {"a subset", nullptr, from + u" TABLES Orders", "ok", backedOrders, changedLines},
      {"a subset with the catalog", nullptr, from + u" TABLES Orders INCLUDE CATALOG",
       header + "Restoration of individual tables is not permitted when also restoring the database catalog)",
       changedOrders, changedLines},
      {"a changed definition",
       [](BackupTest& T) { ASSERT_EQ(T.SqlOn(u"Sales", u"ALTER TABLE Lines ADD COLUMN Extra INTEGER"), "ok"); }, from,
       header + "The table Lines version in the backup does not match the version in the database catalog)",
       changedOrders, changedLines},
      {"a changed definition with the catalog",
       [](BackupTest& T) { ASSERT_EQ(T.SqlOn(u"Sales", u"ALTER TABLE Lines ADD COLUMN Extra INTEGER"), "ok"); },
       from + u" INCLUDE CATALOG", "ok", backedOrders, backedLines},
      {"another engine's signature",
       [](BackupTest& T) {
         // The digest is the first field of the header, so it sits at offset 4 behind the length
         // and takes 16 bytes. The rest of the file stays valid, which leaves the signature as the
         // only reason to refuse it.
         std::string bytes = ReadFileBytes(T.InVault("b1.WYVBkp"));
         const TWYVDigest foreign = ForeignDigest();
         std::memcpy(bytes.data() + 4, foreign.Data().data(), 16);
         WriteFileBytes(T.InVault("b1.WYVBkp"), bytes);
       },
       from, header + "Invalid backup header signature)", changedOrders, changedLines},
      {"a backup without a catalog",
       [](BackupTest& T) { ASSERT_EQ(T.Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault"), "ok"); },
       from + u" INCLUDE CATALOG", header + "Cannot restore the catalog, the backup does not contain a catalog)",
       changedOrders, changedLines},
      {"a table of size 0 in the file",
       [](BackupTest& T) {
         // Size has a fixed width, so setting it to 0 keeps the header's length, as Rewrite
         // requires. The data of Lines is still in the file, yet the restore is expected to pass
         // the table over and succeed, leaving 7, 8, 9.
         std::string catalog;
         TWYVStoreFileHeader h = T.HeaderOf("b1.WYVBkp", &catalog);
         ASSERT_EQ(h.Tables.size(), 2u);
         for (TWYVStoreFileTable& table : h.Tables)
           if (table.Name == u"Lines") table.Size = 0;
         T.Rewrite("b1.WYVBkp", h, catalog);
       },
       from, "ok", backedOrders, changedLines},
      {"a table the file does not hold",
       [](BackupTest& T) { T.MakeTable(u"Extra", {5}); }, from + u" TABLES Lines, Extra", "ok", changedOrders,
       backedLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    W.reset();
    // gtest calls SetUp once per test, not once per case. The folder is removed and SetUp called
    // again by hand, so that a changed definition or a damaged backup does not carry over to the
    // next case.
    fs::remove_all(ConfigDir());
    SetUp();
    MakeChangedDatabase();
    // Some cases have no preparation, and calling an empty std::function would throw.
    if (c.Prepare) c.Prepare(*this);
    const std::string outcome = Sql(c.Restore);
    EXPECT_EQ(outcome.substr(0, c.Outcome.size()), c.Outcome) << outcome;
    EXPECT_EQ(Ids(u"Orders"), c.Orders);
    EXPECT_EQ(Ids(u"Lines"), c.Lines);
    TWYVLocalDatabaseManager& db = Open();
    // False is the result expected of an intact table. The check also runs after refused restores,
    // so a half-changed table would show here even if its ids looked right.
    EXPECT_FALSE(db.VerifyTable(u"Orders", false));
    EXPECT_FALSE(db.VerifyTable(u"Lines", false));
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
  }
}

TEST_F(BackupTest, ACatalogOnlyBackupCarriesTheCatalogAndNoTable) {
  MakeTable(u"Orders", {1, 2, 3});
  MakeTable(u"Lines", {7, 8});
  ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS c1 TO STORE Vault INCLUDE CATALOG ONLY"), "ok");
  const TWYVStoreFileHeader header = HeaderOf("c1.WYVBkp");
  EXPECT_TRUE(header.IncludesCatalog);
  EXPECT_GT(header.CatalogSize, 0);
  EXPECT_TRUE(header.Tables.empty());
  ASSERT_EQ(SqlOn(u"Sales", u"DROP TABLE Lines"), "ok");
  // A change made after the backup: if the restore touched table data, this row would be lost and
  // the file comparison below would fail.
  WithTable(u"Orders", u"Sales", [&](TWYVTableManager& M) { InsertOrder(M, 4, 40, u"n4"); });
  const std::string ordersFile = ReadFileBytes(DbDir() + "/Orders.WYVTbl");
  ASSERT_EQ(Sql(u"RESTORE DATABASE Sales FROM c1 IN STORE Vault INCLUDE CATALOG ONLY"), "ok");
  // The catalog knows Lines again; no table file was touched.
  TWYVLocalDatabaseManager& db = Open();
  EXPECT_NE(localtx::FindTable(db, u"Lines"), nullptr);
  TWYVDatabaseManager* p = &db;
  Session().CloseDatabase(p);
  EXPECT_TRUE(ReadFileBytes(DbDir() + "/Orders.WYVTbl") == ordersFile);
  EXPECT_EQ(Ids(u"Orders"), (std::set<int32_t>{1, 2, 3, 4}));
}

TEST_F(BackupTest, ResetPublishedTablesGivesTheRestoredTablesNewPublishIDs) {
  MakeTable(u"Orders", {1});
  ASSERT_EQ(SqlOn(u"Sales", u"PUBLISH DATABASE Sales"), "ok");
  ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault INCLUDE CATALOG"), "ok");
  // Opens and closes the database on each call, so the id is looked up anew after each restore and
  // not taken from an object opened before it.
  auto publishID = [&] {
    TWYVLocalDatabaseManager& db = Open();
    const std::u16string id = localtx::FindTable(db, u"Orders")->PublishID();
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
    return id;
  };
  const std::u16string original = publishID();
  ASSERT_FALSE(original.empty());
  ASSERT_EQ(Sql(u"RESTORE DATABASE Sales FROM b1 IN STORE Vault INCLUDE CATALOG"), "ok");
  // A plain restore with the catalog brings back the same id. This is the contrast that ties the
  // new id below to RESET PUBLISHED TABLES.
  EXPECT_EQ(publishID(), original);
  ASSERT_EQ(Sql(u"RESTORE DATABASE Sales FROM b1 IN STORE Vault INCLUDE CATALOG RESET PUBLISHED TABLES"), "ok");
  EXPECT_NE(publishID(), original);
  // An id that was merely cleared would also differ from the original, so it must be non-empty
  // too.
  EXPECT_FALSE(publishID().empty());
  EXPECT_EQ(Ids(u"Orders"), (std::set<int32_t>{1}));
}

TEST_F(BackupTest, AHostileHeaderIsRefusedBeforeAnythingChanges) {
  MakeChangedDatabase();
  std::string catalog;
  const TWYVStoreFileHeader valid = HeaderOf("b1.WYVBkp", &catalog);
  const std::string original = ReadFileBytes(InVault("b1.WYVBkp"));
  int32_t length = 0;
  std::memcpy(&length, original.data(), 4);
  // The table data behind the header, reused under each handmade one. Its offsets stay right as
  // long as that header has the original's length.
  const std::string data = original.substr(4 + size_t(length));
  const int64_t fileSize = int64_t(original.size());
  // The header written by hand from the format, with one thing changed.
  struct Shape {
    std::optional<int32_t> Count = {};  // the table count written (none: the entries')
    std::function<void(std::vector<TWYVStoreFileTable>&)> Entries = {};
    std::optional<int32_t> CatalogSize = {};
  };
  // Without an override the length written is the header's real one. With an empty Shape the
  // result is a valid backup, which the end of the test relies on.
  auto file = [&](const Shape& S, const int32_t* LengthOverride = nullptr) {
    THeaderBytes h;
    h.Digest(Signature()).String(u"").String(u"Sales").String(u"Sales").Int64(valid.TimeStamp);
    h.String(u"Administrator").Int32(0).Boolean(true);
    // Only the stated size changes; the catalog's bytes are appended in full either way.
    h.Int32(S.CatalogSize.value_or(int32_t(catalog.size()))).Append(catalog);
    // A copy, so that one case's change to the entries does not reach the next.
    std::vector<TWYVStoreFileTable> entries = valid.Tables;
    if (S.Entries) S.Entries(entries);
    // The stated count may differ from the number of entries that follow, so a large count has no
    // bytes to back it.
    h.Int32(S.Count.value_or(int32_t(entries.size())));
    for (const TWYVStoreFileTable& e : entries) h.String(e.Name).UInt32(e.CheckSum).Int64(e.Offset).Int64(e.Size);
    return h.File(data, LengthOverride);
  };
  // 15 is one byte less than the 16 of the digest. With N = fileSize - 3 the header would end at 4
  // + N = fileSize + 1, one byte past the end of the file.
  const int32_t tooShort = 15, negative = -8, pastTheEnd = int32_t(fileSize) - 3;
  // The first table's data starts right behind the header, so an offset of one less is the nearest
  // one that points into it.
  const int64_t headerEnd = valid.Tables[0].Offset;
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  const std::vector<Case> cases = {
      {"N below the digest", file({}, &tooShort)},
      {"N negative", file({}, &negative)},
      {"N past the end of the file", file({}, &pastTheEnd)},
      {"a file shorter than N's own bytes", std::string("\x10\x00", 2)},
      {"a catalog size past the header", file({.CatalogSize = int32_t(catalog.size()) + 100000})},
      {"a negative catalog size", file({.CatalogSize = -1})},
      {"a table count of 2^31 - 1", file({.Count = 0x7FFFFFFF})},
      {"a table count beyond the bytes left", file({.Count = 1000})},
      {"an offset inside the header",
       file({.Entries = [&](auto& E) { E[0].Offset = headerEnd - 1; }})},
      {"an offset past the file", file({.Entries = [&](auto& E) { E[1].Offset = fileSize + 1; }})},
      {"a negative size", file({.Entries = [&](auto& E) { E[0].Size = -1; }})},
      {"a size beyond the file's bytes", file({.Entries = [&](auto& E) { E[1].Size = fileSize; }})},
      {"a size of 2^63 - 1", file({.Entries = [&](auto& E) { E[0].Size = INT64_MAX; }})},
  };
  // Taken once before the loop: no case may change the database, so the same picture has to hold
  // after each of them.
  const auto folder = Folder(DbDir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(InVault("b1.WYVBkp"), c.Bytes);
    // Both forms are tried because the second would also replace the catalog, and the header must
    // be refused before that as well.
    for (const char16_t* clause : {u"", u" INCLUDE CATALOG"}) {
      EXPECT_EQ(Sql(u"RESTORE DATABASE Sales FROM b1 IN STORE Vault" + std::u16string(clause)),
                "#1301 Error restoring the database Sales (Error reading the header from the backup)");
      EXPECT_TRUE(Folder(DbDir()) == folder) << "the database changed";
    }
  }
  // The hand-written header itself is sound.
  WriteFileBytes(InVault("b1.WYVBkp"), file({}));
  EXPECT_EQ(Sql(u"RESTORE DATABASE Sales FROM b1 IN STORE Vault"), "ok");
  EXPECT_EQ(Ids(u"Orders"), (std::set<int32_t>{1, 2, 3}));
}

TEST_F(BackupTest, ATableWhoseRestoreFailsOrStopsKeepsItsFiles) {
  struct Case {
    const char* Name;
    std::function<void(BackupTest&)> Arm;
    std::string Outcome;
    // Orders comes first (by ID): restored before Lines fails.
    std::set<int32_t> Orders;
  };
  // Declared outside the cases because a callback set by one of them counts in it, and it is
  // checked after the loop.
  int32_t progressCalls = 0;
  const std::vector<Case> cases = {
      {"a damaged chunk of the second table",
       [](BackupTest& T) {
         std::string bytes = ReadFileBytes(T.InVault("b1.WYVBkp"));
         const TWYVStoreFileHeader h = T.HeaderOf("b1.WYVBkp");
         const int32_t huge = 0x7FFFFFF0;
         // Overwrites the first chunk length of Lines with one far above the 65,536 limit. The
         // header stays valid, so the restore gets past it, completes Orders and fails only on
         // reaching this table.
         std::memcpy(bytes.data() + h.Tables[1].Offset, &huge, 4);
         WriteFileBytes(T.InVault("b1.WYVBkp"), bytes);
       },
       "#1301", {1, 2, 3}},
      {"the second table's file ends early",
       [](BackupTest& T) {
         std::string bytes = ReadFileBytes(T.InVault("b1.WYVBkp"));
         // Short of the last index chunk's end, still as long as the
         // entry's size (a plain backup adds lengths and terminators).
         WriteFileBytes(T.InVault("b1.WYVBkp"), bytes.substr(0, bytes.size() - 10));
       },
       "#1301", {1, 2, 3}},
      {"the swap cannot be recorded",
       [](BackupTest&) { platform::SetFileOperationHook(localtx::FailFirstWriteOf(".WYVSwp")); }, "!", {2, 3, 4}},
      {"the restore is stopped",
       [&](BackupTest& T) {
         T.Session().SetProgressInterval(0);
         // Stops at the second call, before Orders has been replaced. That is why this case
         // expects the changed ids 2, 3, 4 and not the restored ones.
         T.Session().OnProgress = [&](int32_t, bool& Continue) { Continue = ++progressCalls < 2; };
       },
       "ok", {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    W.reset();
    fs::remove_all(ConfigDir());
    SetUp();
    MakeChangedDatabase();
    // The files of Lines as they are before the restore, taken before anything is armed so that no
    // hook can interfere.
    std::map<std::string, std::string> lines;
    for (const auto& [name, bytes] : Folder(DbDir()))
      if (name.starts_with("Lines.")) lines[name] = bytes;
    c.Arm(*this);
    const std::string outcome = Sql(u"RESTORE DATABASE Sales FROM b1 IN STORE Vault");
    // Both are cleared whichever case ran, and before the database is opened again below, so that
    // an armed failure can't hit the checks.
    platform::SetFileOperationHook({});
    Session().OnProgress = nullptr;
    EXPECT_EQ(outcome.substr(0, c.Outcome.size()), c.Outcome) << outcome;
    // Lines has its own files, byte for byte, and nothing of a work copy
    // or a swap is left in the folder.
    std::map<std::string, std::string> after;
    for (const auto& [name, bytes] : Folder(DbDir())) {
      if (name.starts_with("Lines.")) after[name] = bytes;
      EXPECT_TRUE(name.starts_with("Lines.") || name.starts_with("Orders.") || name.starts_with("WYVDatabase"))
          << name << " left behind";
      // A swap file whose name begins with a table's name would pass the check above, so the
      // ending is tested separately.
      EXPECT_FALSE(name.ends_with(".WYVSwp"));
    }
    // Comparing whole maps also finds a file of Lines that was added or has gone, not just changed
    // bytes.
    EXPECT_TRUE(after == lines);
    EXPECT_EQ(Ids(u"Lines"), (std::set<int32_t>{7, 8, 9}));
    EXPECT_EQ(Ids(u"Orders"), c.Orders);
    TWYVLocalDatabaseManager& db = Open();
    EXPECT_FALSE(db.VerifyTable(u"Orders", false));
    EXPECT_FALSE(db.VerifyTable(u"Lines", false));
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
  }
  EXPECT_GT(progressCalls, 0);
}

// ---- Carrying a database -----------------------------------------------------------------------------

TEST_F(BackupTest, BackupAndRestoreCarryADatabaseToAnotherFolderFileForFile) {
  MakeTable(u"Orders", {1, 2, 3, 5, 8, 13});
  MakeTable(u"Lines", {});
  WithTable(u"Lines", u"Sales", [&](TWYVTableManager& M) {
    // One transaction: one commit's syncs instead of one per row.
    TWYVLocalDatabaseManager& db = Open();
    db.StartTransaction({u"Lines"}, -1);
    // The leading 0 fills index 0, so that numbers[id] is the row number InsertOrder returned for
    // that id.
    std::vector<int32_t> numbers{0};
    for (int32_t id = 1; id <= 3000; ++id)
      numbers.push_back(InsertOrder(M, id, id % 97, u"line " + FromUtf8(std::to_string(id))));
    // Deletes the ids 2, 9, 16 and so on to 2998, 429 of the 3000 rows, leaving 2571. The copied
    // files thus come from a table with deletions spread through it. The rows are addressed by
    // number, not looked up by id.
    for (int32_t id = 2; id <= 3000; id += 7) ChangeOrderAt(M, numbers[size_t(id)], nullptr);
    db.Commit(/*FlushAfterCommit=*/true, /*KeepTransactionLocks=*/false);
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
  });
  ASSERT_EQ(SqlOn(u"Sales", u"CREATE INDEX ByRef ON Lines (Ref)"), "ok");
  const TRows orders = Rows(u"Orders"), lines = Rows(u"Lines");
  // The restored tables' files are new in the copies, without the warning
  // of a table file that was missing and created.
  auto createdWarnings = [&] {
    // Counts by a piece of the event's text, so a change of that wording would make the count stay
    // at 0. The last check of this test guards against that.
    int32_t count = 0;
    for (const TWYVLogEvent& event : testsession::EventsOf(Session()))
      if (event.Description.find(u"was not present on disk") != std::u16string::npos) ++count;
    return count;
  };
  const int32_t warningsBefore = createdWarnings();
  // Once with plain chunks and once compressed. The restored files must be the same as the
  // source's in both cases.
  for (const int32_t level : {0, 6}) {
    SCOPED_TRACE(level);
    const std::u16string copy = u"Copy" + FromUtf8(std::to_string(level));
    localtx::AddDatabase(Session(), copy, copy);
    // The second round writes over the backup named carry from the first, so each copy is restored
    // from the backup made at its own level.
    ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS carry TO STORE Vault COMPRESSION " + FromUtf8(std::to_string(level)) +
                  u" INCLUDE CATALOG"),
              "ok");
    ASSERT_EQ(Sql(u"RESTORE DATABASE " + copy + u" FROM carry IN STORE Vault INCLUDE CATALOG"), "ok");
    EXPECT_EQ(Rows(u"Orders", copy), orders);
    EXPECT_EQ(Rows(u"Lines", copy), lines);
    for (const char* name : {"Orders.WYVTbl", "Orders.WYVIdx", "Lines.WYVTbl", "Lines.WYVIdx"})
      EXPECT_TRUE(ReadFileBytes(DbDir(ToUtf8(copy)) + "/" + name) == ReadFileBytes(DbDir() + "/" + name)) << name;
    TWYVLocalDatabaseManager& db = Open(copy);
    EXPECT_FALSE(db.VerifyTable(u"Orders", false));
    EXPECT_FALSE(db.VerifyTable(u"Lines", false));
    TWYVDatabaseManager* p = &db;
    Session().CloseDatabase(p);
  }
  EXPECT_EQ(createdWarnings(), warningsBefore);
  // The log does show the warning of a file that was missing and created.
  Session().ReleaseDatabaseManager(
      static_cast<TWYVDatabaseContainer*>(Session().Config()->Databases()->FindByName(u"Copy0", true)));
  // From here on the test provokes the warning, to show that the count above would have noticed
  // one.
  fs::remove(DbDir("Copy0") + "/Lines.WYVIdx");
  // The empty body is enough: opening the table is what creates the missing index and logs the
  // event.
  WithTable(u"Lines", u"Copy0", [&](TWYVTableManager&) {});
  EXPECT_EQ(createdWarnings(), warningsBefore + 1);
}

// ---- Locks --------------------------------------------------------------------------------------------

TEST_F(BackupTest, RestoreNeedsTheDatabaseAloneAndBackupHoldsWritersOff) {
  MakeTable(u"Orders", {1, 2, 3});
  ASSERT_EQ(Sql(u"BACKUP DATABASE Sales AS b1 TO STORE Vault"), "ok");
  World other(ConfigDir(), u"B");
  // Merely having the database open in a second session, without a transaction, must be enough to
  // make the restore fail.
  TWYVLocalDatabaseManager* otherDb = localtx::OpenDb(*other.Session, u"Sales");
  const auto folder = Folder(DbDir());
  EXPECT_EQ(Sql(u"RESTORE DATABASE Sales FROM b1 IN STORE Vault").substr(0, 4), "#300");
  EXPECT_TRUE(Folder(DbDir()) == folder);
  // While the backup copies, the other session reads but cannot start writing.
  std::vector<std::string> seen;
  Session().SetProgressInterval(0);
  // The callback runs while the backup is under way, which gives the test a point at which to act
  // as the other session without a second thread.
  Session().OnProgress = [&](int32_t, bool&) {
    // The callback may come more than once; only the first call probes, so seen holds one set of
    // results.
    if (!seen.empty()) return;
    TWYVTableManager& m = localtx::OpenShared(*otherDb, localtx::FindTable(*otherDb, u"Orders"));
    seen.push_back("read " + std::to_string(RowsOf(m).size()));
    m.Close(false, true, true);
    const int32_t refused = ErrorCodeOf([&] {
      // Expected to fail with error 300. Should it be granted instead, "started" is recorded for
      // the comparison below and the rollback ends the transaction.
      otherDb->StartTransaction({u"Orders"}, 0);
      seen.push_back("started");
      otherDb->Rollback();
    });
    if (refused != 0) seen.push_back("refused " + std::to_string(refused));
  };
  EXPECT_EQ(Sql(u"BACKUP DATABASE Sales AS b2 TO STORE Vault"), "ok");
  Session().OnProgress = nullptr;
  // Three rows read and then a refusal: the backup's lock admits readers and keeps out a writing
  // transaction.
  EXPECT_EQ(seen, (std::vector<std::string>{"read 3", "refused 300"}));
  // Afterwards it can.
  otherDb->StartTransaction({u"Orders"}, 0);
  otherDb->Rollback();
}

}  // namespace
}  // namespace wyv
