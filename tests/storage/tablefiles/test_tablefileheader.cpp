// The common header of a table file: its stored bytes, plain and
// enciphered, the update counter, the checks against catalog and engine,
// the folders and the creation of a missing file.
#include <gtest/gtest.h>

#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "storage/tablefiletestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv::teststorage {
namespace {

// Tests what a table-file manager stores in the header at the front of its file and how it reads
// that header back. Fake owners stand in for catalog and engine: a test sets their fields, lets a
// PlainFileManager create, change or open a file, and compares raw bytes, manager state or the
// error raised. ExpectedHeader builds the reference bytes without the manager, so a change of the
// stored layout shows up as a byte difference. Owner fields are set before the manager call that
// depends on them, since they decide path, encryption and checks.
class TableFileHeaderTest : public ::testing::Test {
 protected:
  // Declared before FOwner, whose initializer takes it: members are constructed in declaration
  // order.
  TWYVMemoryFileManager FFiles{nullptr};
  FakeOwner FOwner{FFiles};
};

// The header as the format describes it, byte by byte.
std::vector<uint8_t> ExpectedHeader(const FakeOwner& Owner, uint32_t CheckSum, bool Encrypted, int32_t Counter,
                                    int32_t NextFree, int32_t Next, bool Writing) {
  std::vector<uint8_t> h;
  auto int32 = [&](uint32_t v) {
    // Lowest byte first, so 0x11223344 is stored as 44 33 22 11 whatever the byte order of the
    // machine running the test.
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(v >> (8 * i)));
  };
  int32(CheckSum);
  h.insert(h.end(), Owner.FSignature.Data().begin(), Owner.FSignature.Data().end());
  int32(uint32_t(csUnicode));
  h.push_back(Encrypted ? 1 : 0);
  h.insert(h.end(), Owner.FPassword.Data().begin(), Owner.FPassword.Data().end());
  int32(uint32_t(Counter));
  int32(uint32_t(NextFree));
  int32(uint32_t(Next));
  h.push_back(Writing ? 1 : 0);
  return h;
}

// The file is compared as a whole vector, so one trailing byte fails the test just as a wrong
// field does. Creation itself leaves the counter at 1.
TEST_F(TableFileHeaderTest, NewFileHoldsOnlyItsHeaderWithTheFieldsAtTheirOffsets) {
  PlainFileManager m(&FOwner);
  m.CreateAndOpen();
  std::vector<uint8_t> disk = FileBytes(FFiles, m.FullFileName());
  std::vector<uint8_t> expected = ExpectedHeader(FOwner, 0x11223344, false, 1, 0, 1, false);
  ASSERT_EQ(expected.size(), size_t(WYV_TFH_SIZE));
  EXPECT_EQ(disk, expected);
  EXPECT_EQ(disk[0], 0x44);  // CheckSum, little-endian
  EXPECT_EQ(Int32At(disk, WYV_TFH_UPDATE_COUNTER), 1);
  EXPECT_EQ(Int32At(disk, WYV_TFH_NEXT_NUMBER), 1);
  EXPECT_EQ(disk[WYV_TFH_WRITING], 0);
  EXPECT_EQ(m.FullFileName(), u"sales/customer.WYVTbl");
}

// The expected cipher text comes from a separate stream with the same password, enciphered in one
// call over all 56 bytes; restarting the chain part-way would give other bytes.
TEST_F(TableFileHeaderTest, EncipheredHeaderIsOneChainOverTheActualHeaderAndReadsBack) {
  FOwner.FTable.FEncrypted = true;
  // A kind with a 56-byte header: seven whole blocks, nothing left plain.
  PlainFileManager m(&FOwner, 64, 1024, 56);
  m.CreateAndOpen();
  std::vector<uint8_t> plain = ExpectedHeader(FOwner, 0x11223344, true, 1, 0, 1, false);
  // Fills whatever the fields leave free up to byte 56 with zeros; this padding is enciphered too,
  // so it has to match.
  plain.resize(56, 0);
  TWYVMemoryStream cipher(csAnsi);
  cipher.Write(plain.data(), 56);
  cipher.InitEncryption(FOwner.FPassword);
  cipher.Position(0);
  cipher.Encrypt(56);
  std::vector<uint8_t> expected(cipher.Memory(), cipher.Memory() + 56);
  std::vector<uint8_t> disk = FileBytes(FFiles, m.FullFileName());
  EXPECT_EQ(disk, expected);
  EXPECT_NE(disk, plain);
  m.Close();
  PlainFileManager again(&FOwner, 64, 1024, 56);
  again.Open();
  EXPECT_EQ(again.UpdateCounter(), 1);
  EXPECT_TRUE(again.Encrypted());
}

TEST_F(TableFileHeaderTest, BuffersAreEncipheredEachAlone) {
  FOwner.FTable.FEncrypted = true;
  PlainFileManager m(&FOwner, 64, 1024, 56);
  m.CreateAndOpen();
  AppendBuffers(m, 2, 1);
  std::vector<uint8_t> disk = FileBytes(FFiles, m.FullFileName());
  ASSERT_EQ(disk.size(), size_t(1024 + 128));
  // Buffer 2 deciphers by itself from the zero vector.
  TWYVMemoryStream s(csAnsi);
  // Buffer 2 starts at 1024 + 64 = 1088. Only its own 64 bytes are copied, so they could not be
  // deciphered here if its chain continued from buffer 1.
  s.Write(disk.data() + 1024 + 64, 64);
  s.InitEncryption(FOwner.FPassword);
  s.Position(0);
  s.Decrypt(64);
  // AppendBuffers stores number + 100 in a buffer's first four bytes, hence 102 for buffer 2.
  EXPECT_EQ(Int32At(std::vector<uint8_t>(s.Memory(), s.Memory() + 64), 0), 102);
  m.Close();
  PlainFileManager again(&FOwner, 64, 1024, 56);
  again.Open();
  bool changes = false;
  TWYVTableFileBuffer* b = again.GetBuffer(1, false, 0, 0, changes);
  EXPECT_EQ(b->NextNumber(), 101);
  // Past the first four bytes, byte i holds seed + number + i, here 12.
  EXPECT_EQ(b->BufferStream().Memory()[10], uint8_t(1 + 1 + 10));
  again.PutBuffer(b);
}

// The counter counts writes, not buffers: three buffers appended together raise it from 1 to 2.
TEST_F(TableFileHeaderTest, EveryWriteRaisesTheCounterOnceAndItWrapsToOne) {
  PlainFileManager m(&FOwner);
  m.CreateAndOpen();
  EXPECT_EQ(m.UpdateCounter(), 1);
  AppendBuffers(m, 3, 0);
  EXPECT_EQ(m.UpdateCounter(), 2);
  m.WriteHeader(false);  // nothing pending: nothing written
  EXPECT_EQ(m.UpdateCounter(), 2);
  // Put the counter at the top on disk and write once more.
  std::vector<uint8_t> disk = FileBytes(FFiles, m.FullFileName());
  const int32_t top = 2147483647;
  // Only the counter's bytes are altered on disk, so nothing else can tell CheckForChanges about
  // the edit. The check also takes the stored value over; without it the manager would go on
  // counting from 2.
  std::memcpy(disk.data() + WYV_TFH_UPDATE_COUNTER, &top, 4);
  SetFileBytes(FFiles, m.FullFileName(), disk);
  EXPECT_TRUE(m.CheckForChanges());
  EXPECT_EQ(m.UpdateCounter(), top);
  AppendBuffers(m, 1, 0);
  // One more than 2147483647 does not fit a signed 32-bit value. The wrap skips 0, the value a
  // temporary table's counter keeps.
  EXPECT_EQ(m.UpdateCounter(), 1);
  EXPECT_EQ(Int32At(FileBytes(FFiles, m.FullFileName()), WYV_TFH_UPDATE_COUNTER), 1);
}

// The counter stays 0 through creation and appends, but the rest of the header is kept up: after
// two buffers the stored next number is 3.
TEST_F(TableFileHeaderTest, TemporaryTableKeepsItsCounterAndNeverWritesTheFlag) {
  FOwner.FTable.FTemporary = true;
  FOwner.FTable.FInternalName = u"tmp1";
  PlainFileManager m(&FOwner);
  m.CreateAndOpen();
  EXPECT_EQ(m.UpdateCounter(), 0);
  EXPECT_EQ(m.FullFileName(), u"proc/sales/Temporary/tmp1.WYVTbl");
  AppendBuffers(m, 2, 0);
  EXPECT_EQ(m.UpdateCounter(), 0);
  // The file is open exclusively: read it through the manager's own stream.
  std::vector<uint8_t> disk(WYV_TFH_SIZE);
  m.FileStream()->Seek(0, orBeginning);
  ASSERT_EQ(m.FileStream()->Read(disk.data(), WYV_TFH_SIZE), WYV_TFH_SIZE);
  EXPECT_EQ(disk[WYV_TFH_WRITING], 0);
  EXPECT_EQ(Int32At(disk, WYV_TFH_UPDATE_COUNTER), 0);
  EXPECT_EQ(Int32At(disk, WYV_TFH_NEXT_NUMBER), 3);
  EXPECT_TRUE(FOwner.FWarnings.empty());
}

// In the table-driven cases one owner writes a sound file and a second owner with altered
// expectations opens it, so the mismatch comes from the reader's side alone.
TEST_F(TableFileHeaderTest, CheckHeaderRunsItsFourTestsInOrder) {
  struct Case {
    const char* What;
    std::function<void(FakeOwner&)> Break;
    const char16_t* Text;
  };
  const Case cases[] = {
      {"character set", [](FakeOwner& o) { o.FCharacterSet = csAnsi; }, SCharacterSetMismatch},
      {"signature", [](FakeOwner& o) { o.FSignature.SetAsString(u"other"); }, SSignatureMismatch},
      {"checksum", [](FakeOwner& o) { o.FTable.FCheckSum = 1; }, SStructureMismatch},
      // Character set and signature both wrong: the character set is reported.
      {"order",
       [](FakeOwner& o) {
         o.FCharacterSet = csAnsi;
         o.FSignature.SetAsString(u"other");
         o.FTable.FCheckSum = 1;
       },
       SCharacterSetMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TWYVMemoryFileManager files(nullptr);
    FakeOwner writer(files);
    { PlainFileManager m(&writer); m.CreateAndOpen(); }
    FakeOwner reader(files);
    c.Break(reader);
    PlainFileManager m(&reader);
    auto [code, msg] = ErrorOf([&] { m.Open(); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(msg, FormatPlaceholders(SMetadataError, {u"table", u"customer", c.Text}));
    // A refused open must not hold on to the file.
    EXPECT_EQ(m.FileStream(), nullptr);
  }
  // An enciphered header whose Encrypted byte is 0, a wrong password, and a
  // checksum being updated.
  {
    TWYVMemoryFileManager files(nullptr);
    FakeOwner writer(files);
    { PlainFileManager m(&writer, 64, 1024, 56); m.CreateAndOpen(); }
    // The header is properly enciphered, but its own Encrypted byte says 0. The other fields match
    // what the reader expects, which leaves that byte as the one disagreement.
    std::vector<uint8_t> plain = ExpectedHeader(writer, 0x11223344, false, 1, 0, 1, false);
    plain.resize(56, 0);
    TWYVMemoryStream cipher(csAnsi);
    cipher.Write(plain.data(), 56);
    cipher.InitEncryption(writer.FPassword);
    cipher.Position(0);
    cipher.Encrypt(56);
    SetFileBytes(files, u"sales/customer.WYVTbl", std::vector<uint8_t>(cipher.Memory(), cipher.Memory() + 56));
    FakeOwner reader(files);
    reader.FTable.FEncrypted = true;
    PlainFileManager m(&reader, 64, 1024, 56);
    EXPECT_EQ(ErrorOf([&] { m.Open(); }).second,
              FormatPlaceholders(SMetadataError, {u"table", u"customer", SEncryptionStatusMismatch}));
  }
  TWYVMemoryFileManager files(nullptr);
  FakeOwner writer(files);
  writer.FTable.FEncrypted = true;
  { PlainFileManager m(&writer, 64, 1024, 56); m.CreateAndOpen(); }
  FakeOwner reader(files);
  reader.FTable.FEncrypted = true;
  reader.FPassword.SetAsString(u"wrong");
  PlainFileManager m(&reader, 64, 1024, 56);
  EXPECT_EQ(ErrorOf([&] { m.Open(); }).second,
            FormatPlaceholders(SMetadataError, {u"table", u"customer", SEncryptionPasswordMismatch}));
  // The stored checksum 0x11223344 against 5 is the kind of mismatch the checksum case rejects;
  // FUpdatingCheckSum lets the open pass.
  FakeOwner updating(files);
  updating.FTable.FEncrypted = true;
  updating.FTable.FCheckSum = 5;
  updating.FTable.FUpdatingCheckSum = true;
  PlainFileManager u(&updating, 64, 1024, 56);
  EXPECT_NO_THROW(u.Open());
}

// The path follows from the owner alone; no file is opened. On disk a session's temporary table
// lies in the temporary folder, FMaintenance moves it back to the database's folder, and
// FTemporaryMaintenance undoes that move. An information table gets a proc path even on disk, and
// the in-memory paths do not contain /db.
TEST_F(TableFileHeaderTest, PathFollowsTheKindOfTable) {
  TWYVOSFileManager disk(nullptr);
  struct Case {
    bool OnDisk;
    std::function<void(FakeOwner&)> Set;
    std::u16string Path;
  };
  const Case cases[] = {
      {true, [](FakeOwner&) {}, u"/db/"},
      {true, [](FakeOwner& o) { o.FTable.FTemporary = true; }, u"/db/tmp/"},
      {true, [](FakeOwner& o) { o.FTable.FTemporaryForSession = true; }, u"/db/tmp/"},
      {true, [](FakeOwner& o) { o.FTable.FTemporaryForSession = true; o.FTable.FMaintenance = true; }, u"/db/"},
      {true,
       [](FakeOwner& o) {
         o.FTable.FTemporaryForSession = true;
         o.FTable.FMaintenance = true;
         o.FTable.FTemporaryMaintenance = true;
       },
       u"/db/tmp/"},
      {true, [](FakeOwner& o) { o.FTable.FInformation = true; }, u"proc/7/sess/sales/Information/"},
      {false, [](FakeOwner&) {}, u"sales/"},
      {false, [](FakeOwner& o) { o.FVirtualSessionIsolation = true; }, u"proc/7/sess/sales/"},
      {false, [](FakeOwner& o) { o.FTable.FTemporary = true; }, u"proc/sales/Temporary/"},
  };
  for (const Case& c : cases) {
    // The cast gives both branches the base type, so the conditional yields a reference to one of
    // the two managers.
    FakeOwner owner(c.OnDisk ? static_cast<TWYVFileManager&>(disk) : FFiles, u"/db");
    c.Set(owner);
    PlainFileManager m(&owner);
    EXPECT_EQ(m.Path(), c.Path);
  }
}

TEST_F(TableFileHeaderTest, CreatingAMissingDiskFileWarnsOnceAndOpensAnExistingOne) {
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk(nullptr);
  FakeOwner owner(disk, FromUtf8(dir.Path()));
  {
    PlainFileManager m(&owner);
    m.CreateAndOpen();
    ASSERT_EQ(owner.FWarnings.size(), 1u);
    EXPECT_EQ(owner.FWarnings[0].first, 123);
    EXPECT_EQ(owner.FWarnings[0].second, u"The table file " + FromUtf8(dir.Path()) +
                                             u"/customer.WYVTbl was not present on disk and was automatically created");
    // Moves the stored next number to 3, which later shows that the second CreateAndOpen read this
    // file instead of starting a new one at 1.
    AppendBuffers(m, 2, 0);
    m.Close();
  }
  PlainFileManager m(&owner);
  m.CreateAndOpen();  // exists: opened, not created
  EXPECT_EQ(owner.FWarnings.size(), 1u);
  EXPECT_EQ(m.NextNumber(), 3);
  owner.FTable.FSuppressCreateWarning = true;
  // A new name forces a real creation; under the old name the warning count would stay at 1 even
  // if suppression did nothing.
  owner.FTable.FInternalName = u"quiet";
  PlainFileManager q(&owner);
  q.CreateAndOpen();
  EXPECT_EQ(owner.FWarnings.size(), 1u);
}

// Empty resets the manager's numbering at once but leaves the file at 1024 + 320 = 1344 bytes
// until the next write.
TEST_F(TableFileHeaderTest, EmptyCutsTheFileAtTheNextFlushAndKeepsTheWriteBehaviour) {
  PlainFileManager m(&FOwner);
  m.CreateAndOpen();
  AppendBuffers(m, 5, 0);
  EXPECT_EQ(FileBytes(FFiles, m.FullFileName()).size(), size_t(1024 + 5 * 64));
  m.SetWriteBehavior(wbWhenFull);
  m.Empty();
  EXPECT_EQ(m.WriteBehavior(), wbWhenFull);
  EXPECT_EQ(m.NextNumber(), 1);
  EXPECT_EQ(FileBytes(FFiles, m.FullFileName()).size(), size_t(1024 + 5 * 64));  // not yet
  AppendBuffers(m, 1, 9);
  std::vector<uint8_t> disk = FileBytes(FFiles, m.FullFileName());
  // This write carries out the pending cut, giving 1088 bytes; writing buffer 1 over the old
  // contents without it would leave 1344.
  EXPECT_EQ(disk.size(), size_t(1024 + 64));
  EXPECT_EQ(Int32At(disk, 1024), 101);
  EXPECT_EQ(Int32At(disk, WYV_TFH_NEXT_NUMBER), 2);
}

TEST_F(TableFileHeaderTest, FileFullIsRaisedBeforeAnythingChanges) {
  class SmallFiles : public TWYVMemoryFileManager {
   public:
    SmallFiles() : TWYVMemoryFileManager(nullptr) {}
    // Room for the header area and three buffers, 1216 bytes; a fourth buffer would end at 1280.
    int64_t GetMaximumFileSize() override { return 1024 + 3 * 64; }
  } files;
  FakeOwner owner(files);
  PlainFileManager m(&owner);
  m.CreateAndOpen();
  AppendBuffers(m, 3, 0);
  bool changes = false;
  // 4 is the next number, so this asks for a buffer to append. The error has to come before the
  // number is used up or an object is cached, otherwise the manager would hold a buffer its file
  // has no room for.
  auto [code, msg] = ErrorOf([&] { m.GetBuffer(4, false, 0, 0, changes); });
  EXPECT_EQ(code, 407);
  EXPECT_EQ(msg, u"The table customer is full (sales/customer.WYVTbl)");
  EXPECT_EQ(m.NextNumber(), 4);
  EXPECT_EQ(m.BufferCount(), 3);
}

}  // namespace
}  // namespace wyv::teststorage
