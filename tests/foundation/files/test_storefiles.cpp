/*
 * Writes lists of store files to a memory stream, compares the result byte for byte, then loads it
 * into a second list and checks the fields. FileType decides which fields a record carries, so the
 * tests cover plain, backup, update and unknown types. A round trip needs the stream set back to
 * position 0 between Save and Load. The rest covers Assign, the growth of the list, and streams
 * that are cut short or hold impossible counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvstorefiles.h"
#include "tests/support/bytes.h"
#include "tests/support/errors.h"

using namespace wyv;

namespace {

// Description is set although a plain record leaves it out, so an empty one after Load shows that
// it was not stored. CreatedOn has eight different bytes, which makes their order visible, and
// ModifiedOn is negative to test the sign.
std::unique_ptr<TWYVStoreFile> PlainFile() {
  auto f = std::make_unique<TWYVStoreFile>();
  f->FileType = sfPlain;
  f->Name = u"a.txt";
  f->Description = u"kept in memory only";
  f->CreatedOn = 0x0102030405060708;
  f->Size = 10;
  f->ModifiedOn = -2;
  return f;
}

// The catalog fields are filled for whichever type is passed, so an update file also holds values
// that its record must drop.
std::unique_ptr<TWYVStoreFile> BackupFile(int32_t Type) {
  auto f = std::make_unique<TWYVStoreFile>();
  f->FileType = Type;
  f->Name = u"b";
  f->Description = u"nightly";
  f->DatabaseName = u"db";
  f->DatabasePath = u"p";
  f->CreatedOn = 1;
  f->CreatedBy = u"u";
  f->CompressionLevel = 6;
  f->Size = 0x100;
  f->ModifiedOn = 2;
  f->IncludesCatalog = true;
  f->CatalogVersion = 22600;  // 2.26
  f->Tables = {u"t1", u"t2"};
  return f;
}

}  // namespace

// The count is written even when it is zero, and nothing follows it.
TEST(StoreFilesList, EmptyListIsFourZeroBytes) {
  TWYVStoreFilesList list;
  TWYVMemoryStream s(csUnicode);
  list.Save(s);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(StoreFilesList, PlainFileKnownBytesInUnicode) {
  TWYVStoreFilesList list;
  list.AddStoreFile(PlainFile());
  TWYVMemoryStream s(csUnicode);
  list.Save(s);
  // Numbers go low byte first. A string's length counts characters, not bytes: the 5 before the
  // name is followed by ten bytes, as each character takes two here.
  const std::vector<uint8_t> expected = {
      1, 0, 0, 0,                                   // count
      0, 0, 0, 0,                                   // FileType 0
      5, 0, 0, 0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0,  // Name
      8, 7, 6, 5, 4, 3, 2, 1,                       // CreatedOn
      10, 0, 0, 0, 0, 0, 0, 0,                      // Size
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // ModifiedOn -2
  };
  EXPECT_EQ(StreamBytes(s), expected);

  s.Position(0);
  TWYVStoreFilesList loaded;
  loaded.Load(s);
  ASSERT_EQ(loaded.NumStoreFiles(), 1);
  const TWYVStoreFile& f = loaded.StoreFiles(0);
  EXPECT_EQ(f.Name, u"a.txt");
  EXPECT_EQ(f.CreatedOn, 0x0102030405060708);
  EXPECT_EQ(f.Size, 10);
  EXPECT_EQ(f.ModifiedOn, -2);
  // Fields that the plain record does not carry keep the defaults of a new object.
  EXPECT_TRUE(f.Description.empty());
  EXPECT_TRUE(f.DatabaseName.empty());
  EXPECT_EQ(f.NumTables(), 0);
  // Nothing left over means that Load read exactly as much as Save wrote.
  EXPECT_EQ(s.Available(), 0);
}

TEST(StoreFilesList, BackupAndUpdateKnownBytesInAnsi) {
  struct Case {
    int32_t Type;
    std::vector<uint8_t> Expected;
  };
  // Both types share these fields. In the ANSI set a character takes one byte, so "db" is a length
  // of 2 and two bytes.
  const std::vector<uint8_t> head = {
      1, 0, 0, 0, 'b',                   // Name
      2, 0, 0, 0, 'd', 'b',              // DatabaseName
      1, 0, 0, 0, 'p',                   // DatabasePath
      1, 0, 0, 0, 0, 0, 0, 0,            // CreatedOn
      1, 0, 0, 0, 'u',                   // CreatedBy
      6, 0, 0, 0,                        // CompressionLevel
      0, 1, 0, 0, 0, 0, 0, 0,            // Size
      2, 0, 0, 0, 0, 0, 0, 0,            // ModifiedOn
  };
  // One byte for the flag, then eight for the version: 22600 is 0x5848, so 0x48 comes first. Only
  // a backup record has this part, between the shared fields and the tables.
  const std::vector<uint8_t> catalog = {1, 0x48, 0x58, 0, 0, 0, 0, 0, 0};  // IncludesCatalog, 22,600
  const std::vector<uint8_t> tables = {2, 0, 0, 0, 2, 0, 0, 0, 't', '1', 2, 0, 0, 0, 't', '2'};
  auto join = [&](int32_t type, bool withCatalog) {
    std::vector<uint8_t> v = {1, 0, 0, 0, uint8_t(type), 0, 0, 0};
    v.insert(v.end(), head.begin(), head.end());
    if (withCatalog) v.insert(v.end(), catalog.begin(), catalog.end());
    v.insert(v.end(), tables.begin(), tables.end());
    return v;
  };
  for (const Case& c : {Case{sfBackup, join(sfBackup, true)}, Case{sfUpdate, join(sfUpdate, false)}}) {
    SCOPED_TRACE(c.Type);
    TWYVStoreFilesList list;
    list.AddStoreFile(BackupFile(c.Type));
    TWYVMemoryStream s(csAnsi);
    list.Save(s);
    EXPECT_EQ(StreamBytes(s), c.Expected);

    s.Position(0);
    TWYVStoreFilesList loaded;
    loaded.Load(s);
    ASSERT_EQ(loaded.NumStoreFiles(), 1);
    const TWYVStoreFile& f = loaded.StoreFiles(0);
    EXPECT_EQ(f.FileType, c.Type);
    EXPECT_EQ(f.DatabaseName, u"db");
    EXPECT_EQ(f.CreatedBy, u"u");
    EXPECT_EQ(f.CompressionLevel, 6);
    EXPECT_EQ(f.Size, 0x100);
    // The update file was saved with true and 22600, yet loads as false and 0 because its record
    // has no catalog part.
    EXPECT_EQ(f.IncludesCatalog, c.Type == sfBackup);
    EXPECT_EQ(f.CatalogVersion, c.Type == sfBackup ? 22600 : 0);
    EXPECT_EQ(f.Tables, (std::vector<std::u16string>{u"t1", u"t2"}));
    EXPECT_TRUE(f.Description.empty());
  }
}

// With type 7 the record ends after the name, so the Size of 10 set by PlainFile comes back as 0.
TEST(StoreFilesList, UnknownTypeCarriesOnlyTheName) {
  TWYVStoreFilesList list;
  auto f = PlainFile();
  f->FileType = 7;
  list.AddStoreFile(std::move(f));
  TWYVMemoryStream s(csAnsi);
  list.Save(s);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{1, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0, 'a', '.', 't', 'x', 't'}));
  s.Position(0);
  TWYVStoreFilesList loaded;
  loaded.Load(s);
  EXPECT_EQ(loaded.StoreFiles(0).FileType, 7);
  EXPECT_EQ(loaded.StoreFiles(0).Size, 0);
}

TEST(StoreFilesList, AssignCopiesTheDescriptionThatTheStreamLeavesOut) {
  TWYVStoreFilesList list;
  list.AddStoreFile(BackupFile(sfBackup));
  TWYVStoreFilesList copy;
  // A file already in the copy shows that Assign replaces the contents: appending would give a
  // count of 2.
  copy.AddStoreFile(PlainFile());
  copy.Assign(list);
  ASSERT_EQ(copy.NumStoreFiles(), 1);
  EXPECT_EQ(copy.StoreFiles(0).Description, u"nightly");
  EXPECT_EQ(copy.StoreFiles(0).Tables, (std::vector<std::u16string>{u"t1", u"t2"}));
  // A deep copy: changing the source leaves the copy alone.
  list.StoreFiles(0).Tables[0] = u"x";
  EXPECT_EQ(copy.StoreFiles(0).Tables[0], u"t1");
}

TEST(StoreFilesList, LoadReplacesWhatTheListHeldAndCapacityGrowsBy64) {
  TWYVStoreFilesList source;
  // The 65th file is the first that does not fit in 64 places, so the capacity goes to 128.
  for (int i = 0; i < 65; ++i) source.AddStoreFile(PlainFile());
  EXPECT_EQ(source.StoreFilesCapacity(), 128);
  TWYVMemoryStream s(csUnicode);
  source.Save(s);

  TWYVStoreFilesList target;
  // Were Load to append, the count would be 66 and the first file would still be the update.
  target.AddStoreFile(BackupFile(sfUpdate));
  s.Position(0);
  target.Load(s);
  EXPECT_EQ(target.NumStoreFiles(), 65);
  EXPECT_EQ(target.StoreFiles(0).FileType, sfPlain);
}

// Growing adds empty names at the end; shrinking keeps the names at the front.
TEST(StoreFile, NumTablesResizesTables) {
  TWYVStoreFile f;
  f.SetNumTables(3);
  EXPECT_EQ(f.Tables, (std::vector<std::u16string>{u"", u"", u""}));
  f.Tables[0] = u"a";
  f.SetNumTables(1);
  EXPECT_EQ(f.Tables, (std::vector<std::u16string>{u"a"}));
}

TEST(StoreFilesList, BadStreamsRaiseCodedErrorAndLeaveTheListEmpty) {
  TWYVStoreFilesList good;
  good.AddStoreFile(BackupFile(sfBackup));
  TWYVMemoryStream full(csAnsi);
  good.Save(full);
  const std::vector<uint8_t> whole = StreamBytes(full);

  struct Case {
    const char* What;
    std::vector<uint8_t> Data;
  };
  std::vector<Case> cases;
  // Every truncation of a valid list.
  for (size_t n = 1; n < whole.size(); ++n) {
    // The cuts run from one byte up to one less than the whole, since the whole list is valid.
    cases.push_back({"truncated", std::vector<uint8_t>(whole.begin(), whole.begin() + long(n))});
  }
  // Low byte first, these bytes are 2147483647, the largest 32-bit count; four 0xFF bytes are -1.
  cases.push_back({"huge file count", {0xFF, 0xFF, 0xFF, 0x7F}});
  cases.push_back({"negative file count", {0xFF, 0xFF, 0xFF, 0xFF}});
  cases.push_back({"huge name length", {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}});
  // The last 16 bytes are the table part: 4 for the count and 6 for each of the two names. A count
  // of 0x0FFFFFFF with no names behind it takes their place.
  std::vector<uint8_t> hugeTables(whole.begin(), whole.end() - 16);
  hugeTables.insert(hugeTables.end(), {0xFF, 0xFF, 0xFF, 0x0F});
  cases.push_back({"huge table count", hugeTables});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    SCOPED_TRACE(c.Data.size());
    TWYVMemoryStream s(csAnsi);
    s.Write(c.Data.data(), int32_t(c.Data.size()));
    s.Position(0);
    TWYVStoreFilesList list;
    // The list starts with a file, so a count of 0 afterwards shows that a failed Load also drops
    // what was there before.
    list.AddStoreFile(PlainFile());
    EXPECT_EQ(ErrorCodeOf([&] { list.Load(s); }), 600);
    EXPECT_EQ(list.NumStoreFiles(), 0);
  }
}
