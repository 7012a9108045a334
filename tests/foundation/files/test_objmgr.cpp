/*
 * Checks how a configuration store keeps an enciphered or plain file in step between several
 * sessions. A fixture builds a session from a configuration object, a lock manager and a store,
 * and its sessions share one file manager, one file name and one lock name in a temporary
 * directory. Typically one session opens first and so creates the file, an update or a raw byte
 * edit changes it, and another session then reads or refuses the result. Two helpers decode the
 * header and the body without the store, so the layout on disk is checked on its own. An update
 * counter in the header tells a session whether its loaded copy is stale.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "foundation/lockstoretestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

using namespace wyv;
using namespace wyv::locktest;

namespace {

// The fields of a header as they stand in the file after deciphering.
struct Header {
  // The fields lie packed without gaps: signature at 0, character set at 16, encrypted flag at 20,
  // password at 21, update counter at 37, compression at 41, body size at 45 and padding at 49.
  // The tests that edit raw bytes rely on these offsets.
  TWYVDigest Signature;
  int32_t CharacterSet = -1;
  bool Encrypted = false;
  TWYVDigest Password;
  int32_t UpdateCounter = -1;
  int32_t Compression = -1;
  // Counts the body with its padding, so it is a multiple of 8 and equals the file size less the
  // 56 header bytes.
  int32_t BodySize = -1;
  std::string Padding;
};

// Reads the fields in file order, which must match the store's writing order. A null key reads the
// bytes as they are, for a plain file or to show that an enciphered one is unreadable. The file
// must hold a whole header, since a fixed count is copied without a check.
Header DecodeHeader(const std::string& File, const TWYVDigest* Key) {
  TWYVMemoryStream s(csUnicode);
  s.Write(File.data(), WYV_CONFIG_HEADER_SIZE);
  if (Key != nullptr) {
    s.InitEncryption(*Key);
    // The write left the position at the end of the stream, so it goes back to the start before
    // deciphering, and again before the fields are read.
    s.Position(0);
    s.Decrypt(WYV_CONFIG_HEADER_SIZE);
  }
  s.Position(0);
  Header h;
  h.Signature.Load(s);
  h.CharacterSet = s.ReadInteger();
  h.Encrypted = s.ReadBoolean();
  h.Password.Load(s);
  h.UpdateCounter = s.ReadInteger();
  h.Compression = s.ReadInteger();
  h.BodySize = s.ReadInteger();
  // The seven bytes that fill the 49 bytes of fields up to 56 are copied straight from memory,
  // with an explicit length because they may be zeros.
  h.Padding.assign(reinterpret_cast<const char*>(s.Memory()) + 49, 7);
  return h;
}

// The body is deciphered as a run of its own that starts afresh with the key, not as a
// continuation of the header. The returned text still carries the padding, so callers compare only
// the leading bytes they know.
std::string DecodeBody(const std::string& File, const TWYVDigest& Key) {
  TWYVMemoryStream s(csUnicode);
  s.Write(File.data() + WYV_CONFIG_HEADER_SIZE, int32_t(File.size()) - WYV_CONFIG_HEADER_SIZE);
  s.InitEncryption(Key);
  s.Position(0);
  s.Decrypt();
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

class ConfigStoreTest : public ::testing::Test {
 protected:
  ConfigStoreTest() : Files(nullptr) {
    Path = Dir.File("Main.WYVCfg");
    Name = FromUtf8(Path);
    LockName = FromUtf8(Dir.File("Main.WYVLck"));
  }

  // One session of one engine: its configuration object, lock manager and
  // store on the shared files.
  struct Session {
    // The lock manager and the store hold plain pointers to the members above them. Members are
    // destroyed in reverse order, so the store goes first and the configuration last. Moving a
    // session keeps those pointers valid because the objects themselves stay on the heap.
    std::unique_ptr<TestObject> Config;
    std::unique_ptr<TestLockManager> Locks;
    std::unique_ptr<TestStore> Store;
  };

  // Builds a session but leaves its store closed, so a test can choose when the file is touched.
  // The payload matters only if opening has to create the file; when the file exists, loading
  // replaces it. The lock manager has to be open before the store uses it.
  Session MakeSession(std::u16string_view Payload = u"", bool Encrypt = true, std::u16string_view Password = u"secret",
                      int32_t CharSet = csUnicode, std::u16string_view Signature = u"default signature") {
    Session s;
    s.Config = std::make_unique<TestObject>(u"Main", u"configuration", CharSet);
    TestObject::AsConfiguration(*s.Config);
    s.Config->Payload = Payload;
    s.Locks = std::make_unique<TestLockManager>(s.Config.get(), &Files, LockName);
    s.Locks->Open();
    s.Store = std::make_unique<TestStore>(s.Config.get(), s.Locks.get(), &Files, Name, Encrypt, Password, Signature);
    s.Store->Initialize();
    return s;
  }

  // Declared first, so the directory is removed only after the other members are gone.
  testfiles::TempDirectory Dir;
  TWYVOSFileManager Files;
  std::string Path;
  std::u16string Name;
  std::u16string LockName;
};

TEST_F(ConfigStoreTest, NewFileIsAnEncipheredHeaderAndAPaddedBody) {
  Session s = MakeSession(u"abc");
  s.Store->Open();
  EXPECT_EQ(s.Store->UpdateCounter(), 1);
  const std::string file = ReadFileBytes(Path);
  // Body: the count (4 bytes) and three UTF-16 characters, padded to 16.
  ASSERT_EQ(file.size(), 56u + 16u);

  // The digest of the password serves both as the cipher key and as the value stored in the
  // header's password field.
  const TWYVDigest key = DigestOf(u"secret");
  Header h = DecodeHeader(file, &key);
  EXPECT_TRUE(h.Signature.Compare(DefaultSignature()));
  EXPECT_EQ(h.CharacterSet, 1);
  EXPECT_TRUE(h.Encrypted);
  EXPECT_TRUE(h.Password.Compare(key));
  EXPECT_EQ(h.UpdateCounter, 1);
  EXPECT_EQ(h.Compression, 0);
  EXPECT_EQ(h.BodySize, 16);
  EXPECT_EQ(h.Padding, std::string(7, '\0'));
  // The plain header is nowhere in the file.
  EXPECT_FALSE(DecodeHeader(file, nullptr).Signature.Compare(DefaultSignature()));

  const std::string body = DecodeBody(file, key);
  // The length is given explicitly because the text contains zero bytes: a count of 3 in four
  // bytes, then three characters of two bytes, low byte first.
  EXPECT_EQ(body.substr(0, 10), std::string("\x03\0\0\0a\0b\0c\0", 10));
  EXPECT_EQ(body.size() % 8, 0u);

  // Another session loads it.
  Session t = MakeSession();
  // This session started with an empty payload, so the text found next can only have come from the
  // file.
  t.Store->Open();
  EXPECT_EQ(t.Config->Payload, u"abc");
  EXPECT_EQ(t.Config->LoadCount, 1);
  EXPECT_TRUE(t.Config->Loaded());
  // Opening again only refreshes: nothing changed, nothing is parsed.
  t.Store->Open();
  EXPECT_EQ(t.Config->LoadCount, 1);
}

// The counter goes from 1 to 2 with the first update and to 3 with the second. A session parses
// the file at the start of a read only when the stored counter differs from its own, so the second
// read of b leaves its load count at 2.
TEST_F(ConfigStoreTest, EachUpdateIsLoadedOnceByEveryOtherReader) {
  Session a = MakeSession(u"first");
  a.Store->Open();
  Session b = MakeSession();
  b.Store->Open();
  ASSERT_EQ(b.Config->LoadCount, 1);

  a.Store->BeginUpdate();
  EXPECT_TRUE(a.Store->Updating());
  a.Config->Payload = u"second";
  // Changing the payload alone is not enough; the modified mark is what makes the end of the
  // update write the file.
  a.Config->SetModified(true);
  a.Store->EndUpdate();
  EXPECT_FALSE(a.Store->Updating());
  EXPECT_EQ(a.Store->UpdateCounter(), 2);
  EXPECT_EQ(a.Config->ResetCount, 1);
  EXPECT_EQ(a.Config->TransactionLockCount(), 0);

  b.Store->BeginRead();
  EXPECT_EQ(b.Config->Payload, u"second");
  EXPECT_EQ(b.Config->LoadCount, 2);
  b.Store->EndRead();
  b.Store->BeginRead();
  EXPECT_EQ(b.Config->LoadCount, 2);
  b.Store->EndRead();

  // Now the roles are swapped, to show that the session which wrote last time also notices a
  // foreign update.
  b.Store->BeginUpdate();
  b.Config->Payload = u"third";
  b.Config->SetModified(true);
  b.Store->EndUpdate();
  a.Store->BeginRead();
  EXPECT_EQ(a.Config->Payload, u"third");
  EXPECT_EQ(a.Store->UpdateCounter(), 3);
  a.Store->EndRead();
}

// Reads are counted: the first begin takes the lock, and only the end that brings the counter back
// to 0 releases it.
TEST_F(ConfigStoreTest, ReadBracketsNestAndHoldTheReadLock) {
  Session a = MakeSession(u"x");
  a.Store->Open();
  a.Store->BeginRead();
  a.Store->BeginRead();
  EXPECT_TRUE(a.Config->LockState().Contains(lsReadLocked));
  a.Store->EndRead();
  EXPECT_TRUE(a.Config->LockState().Contains(lsReadLocked));
  a.Store->EndRead();
  EXPECT_FALSE(a.Config->LockState().Contains(lsReadLocked));
  EXPECT_EQ(a.Store->ReadLockCounter(), 0);
}

TEST_F(ConfigStoreTest, UpdateWithoutChangeWritesNothing) {
  Session a = MakeSession(u"same");
  a.Store->Open();
  const std::string before = ReadFileBytes(Path);
  // Taken after opening, because creating the file may itself count as a save.
  const int32_t saves = a.Config->SaveCount;
  a.Store->BeginUpdate();
  a.Store->EndUpdate();
  EXPECT_EQ(ReadFileBytes(Path), before);
  EXPECT_EQ(a.Store->UpdateCounter(), 1);
  EXPECT_EQ(a.Config->SaveCount, saves);
}

// The payload is changed in memory only, so cancelling has to fetch the old text from the file
// again, and it also ends the transaction on the configuration.
TEST_F(ConfigStoreTest, CancelledUpdateReloadsTheTree) {
  Session a = MakeSession(u"kept");
  a.Store->Open();
  a.Store->BeginUpdate();
  a.Config->Payload = u"dropped";
  a.Config->SetModified(true);
  a.Store->CancelUpdate();
  EXPECT_EQ(a.Config->Payload, u"kept");
  EXPECT_FALSE(a.Store->Updating());
  EXPECT_EQ(a.Config->TransactionLockCount(), 0);
}

// The writer's settings create the file and the reader's settings open it. The reason is the text
// expected between the parentheses of the error.
struct MismatchCase {
  const char* Label;
  bool WriterEncrypts;
  const char16_t* WriterPassword;
  int32_t WriterCharSet;
  bool ReaderEncrypts;
  const char16_t* ReaderPassword;
  int32_t ReaderCharSet;
  const char16_t* Reason;
};

// The test library finds this function by argument lookup and prints the label instead of the raw
// bytes of the structure.
void PrintTo(const MismatchCase& Case, std::ostream* Out) { *Out << Case.Label; }

class ConfigStoreMismatchTest : public ConfigStoreTest, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(ConfigStoreMismatchTest, OpeningRaisesTheReason) {
  const MismatchCase& c = GetParam();
  {
    // The inner block ends the writer's session before the reader starts, so the refusal comes
    // from the header and not from a file still in use.
    Session w = MakeSession(u"payload", c.WriterEncrypts, c.WriterPassword, c.WriterCharSet);
    w.Store->Open();
  }
  Session r = MakeSession(u"", c.ReaderEncrypts, c.ReaderPassword, c.ReaderCharSet);
  auto [code, msg] = ErrorOf([&] { r.Store->Open(); });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(msg, u"There is an error in the metadata for the configuration Main (" + std::u16string(c.Reason) + u")");
  // A refused header leaves no trace: the counter stays 0 and the stream is closed, so the store
  // does not look half open.
  EXPECT_EQ(r.Store->UpdateCounter(), 0);
  EXPECT_EQ(r.Store->FileStream(), nullptr);
  // The failed read gave its lock back.
  EXPECT_TRUE(r.Config->LockState().Empty());
}

// The label becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Headers, ConfigStoreMismatchTest,
    ::testing::Values(
        MismatchCase{"OtherPassword", true, u"secret", csUnicode, true, u"another secret", csUnicode,
                     SEncryptionPasswordMismatch},
        MismatchCase{"AnsiFileInUnicodeEngine", false, u"", csAnsi, false, u"", csUnicode, SCharacterSetMismatch}),
    [](const ::testing::TestParamInfo<MismatchCase>& Info) { return std::string(Info.param.Label); });

TEST_F(ConfigStoreTest, HeaderFlagOtherThanTheEnginesRaisesTheStatusReason) {
  {
    Session w = MakeSession(u"payload", false);
    w.Store->Open();
  }
  std::string bytes = ReadFileBytes(Path);
  // The flag follows the 16-byte signature and the 4-byte character set. The file is plain, so a
  // single byte can be changed in place, and since both sessions use the same password and
  // character set only the flag disagrees.
  bytes[20] = 1;  // "encrypted" in a plain engine's file
  WriteFileBytes(Path, bytes);
  Session r = MakeSession(u"", false);
  EXPECT_EQ(ErrorOf([&] { r.Store->Open(); }).second,
            u"There is an error in the metadata for the configuration Main (" +
                std::u16string(SEncryptionStatusMismatch) + u")");
}

TEST_F(ConfigStoreTest, SignatureOfAnotherEngineIsRefusedAndTheDefaultOneKept) {
  {
    Session w = MakeSession(u"payload", false, u"", csUnicode, u"first engine");
    w.Store->Open();
  }
  Session r = MakeSession(u"", false, u"", csUnicode, u"second engine");
  auto [code, msg] = ErrorOf([&] { r.Store->Open(); });
  EXPECT_EQ(code, 100);
  EXPECT_NE(msg.find(SSignatureMismatch), std::u16string::npos);

  // A file with the default signature is accepted by any engine and keeps it.
  std::filesystem::remove(Path);
  {
    // With the old file removed, this open creates a new one instead of meeting the first engine's
    // signature.
    Session w = MakeSession(u"payload", false, u"", csUnicode, u"default signature");
    w.Store->Open();
  }
  Session s = MakeSession(u"", false, u"", csUnicode, u"second engine");
  s.Store->Open();
  s.Store->BeginUpdate();
  s.Config->Payload = u"changed";
  s.Config->SetModified(true);
  s.Store->EndUpdate();
  // The updating session has a signature of its own, yet the rewritten header must still carry the
  // default one, or other engines would be locked out after the first update.
  Header h = DecodeHeader(ReadFileBytes(Path), nullptr);
  EXPECT_TRUE(h.Signature.Compare(DefaultSignature()));
  EXPECT_EQ(h.UpdateCounter, 2);
}

// A header whose body size disagrees with its file is refused before anything
// is allocated or read.
TEST_F(ConfigStoreTest, BadBodySizeOrShortFileRaises100) {
  {
    Session w = MakeSession(u"payload", false);
    w.Store->Open();
  }
  const std::string good = ReadFileBytes(Path);
  auto withBodySize = [&](int32_t Size) {
    std::string bytes = good;
    // Copied byte by byte because offset 45 is not aligned for an integer.
    std::memcpy(bytes.data() + 45, &Size, 4);
    return bytes;
  };
  // The sizes fail for different reasons: 13 is no multiple of 8, 2000000000 is one but exceeds
  // the file, -8 is one but negative. Thirty bytes cannot hold the 56-byte header. With 8 bytes
  // appended the size 24 is sound in itself, but 88 less 56 leaves 32.
  const struct {
    std::string Bytes;
    const char16_t* Expected;
  } cases[] = {
      {withBodySize(13), u"The body size 13 in the header is not a multiple of 8 or does not match the file size 80"},
      {withBodySize(2000000000), u"The body size 2000000000 in the header is not a multiple of 8 or does not match the "
                                 u"file size 80"},
      {withBodySize(-8), u"The body size -8 in the header is not a multiple of 8 or does not match the file size 80"},
      {good.substr(0, 30), SHeaderIncomplete},
      {good + std::string(8, 'x'), u"The body size 24 in the header is not a multiple of 8 or does not match the "
                                   u"file size 88"},
  };
  ASSERT_EQ(good.size(), 80u);  // 56 + "payload" in UTF-16 with its count, padded
  for (const auto& c : cases) {
    WriteFileBytes(Path, c.Bytes);
    Session r = MakeSession(u"", false);
    auto [code, msg] = ErrorOf([&] { r.Store->Open(); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(msg, u"There is an error in the metadata for the configuration Main (" + std::u16string(c.Expected) + u")");
    // The refusal comes before parsing, so the configuration was never asked to load.
    EXPECT_EQ(r.Config->LoadCount, 0);
  }
}

TEST_F(ConfigStoreTest, UpdateCounterWrapsToOneAndReadersStillReload) {
  {
    Session w = MakeSession(u"before", false);
    w.Store->Open();
  }
  std::string bytes = ReadFileBytes(Path);
  // The largest value of a signed 32-bit counter, from which adding one would overflow.
  const int32_t top = 2147483647;
  std::memcpy(bytes.data() + 37, &top, 4);
  WriteFileBytes(Path, bytes);
  Session a = MakeSession(u"", false);
  a.Store->Open();
  Session b = MakeSession(u"", false);
  b.Store->Open();
  EXPECT_EQ(b.Store->UpdateCounter(), top);

  a.Store->BeginUpdate();
  a.Config->Payload = u"after";
  a.Config->SetModified(true);
  a.Store->EndUpdate();
  EXPECT_EQ(DecodeHeader(ReadFileBytes(Path), nullptr).UpdateCounter, 1);
  b.Store->BeginRead();
  EXPECT_EQ(b.Config->Payload, u"after");
  // The new counter is smaller than the one this reader held, so staleness has to be judged by
  // difference; a test for a larger number would miss the update.
  EXPECT_EQ(b.Store->UpdateCounter(), 1);
  b.Store->EndRead();
}

TEST_F(ConfigStoreTest, ReadOnlyObjectRefusesUpdates) {
  Session s = MakeSession(u"payload");
  s.Store->Open();
  s.Config->SetReadOnly(true);
  auto [code, msg] = ErrorOf([&] { s.Store->BeginUpdate(); });
  // Updates that fail have their own code, 101, apart from the 100 used for bad metadata.
  EXPECT_EQ(code, 101);
  EXPECT_EQ(msg, u"There was an error updating the configuration Main (The file is read-only)");
  EXPECT_FALSE(s.Store->Updating());
}

TEST_F(ConfigStoreTest, FileWithTheReadOnlyAttributeMakesTheObjectReadOnly) {
  {
    Session w = MakeSession(u"payload");
    w.Store->Open();
  }
  // The permissions are replaced, not added to, so no write bit is left when the next session
  // opens the file.
  std::filesystem::permissions(Path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  Session r = MakeSession();
  r.Store->Open();
  EXPECT_TRUE(r.Config->ReadOnly());
  EXPECT_EQ(r.Config->Payload, u"payload");
  EXPECT_EQ(ErrorOf([&] { r.Store->BeginUpdate(); }).first, 101);
  // A read-only object takes no read lock and is not parsed again.
  r.Store->BeginRead();
  EXPECT_TRUE(r.Config->LockState().Empty());
  r.Store->EndRead();
  EXPECT_EQ(r.Config->LoadCount, 1);
}

TEST_F(ConfigStoreTest, FailedWritePutsTheSafetyCopyBack) {
  // The manager, configuration, lock manager and store are declared in the order in which they
  // depend on each other, so they are destroyed in the opposite order.
  FailingOSFileManager failing;
  TestObject config(u"Main", u"configuration");
  TestObject::AsConfiguration(config);
  config.Payload = std::u16string(3000, u'a');
  TestLockManager locks(&config, &failing, LockName);
  locks.Open();
  TestStore store(&config, &locks, &failing, Name);
  store.Initialize();
  store.Open();

  // A successful update leaves the previous version as the safety copy.
  store.BeginUpdate();
  config.Payload = std::u16string(2000, u'b');
  config.SetModified(true);
  // Read after the update began but before it ends, when the file still holds the version that
  // must turn up as the safety copy.
  const std::string first = ReadFileBytes(Path);
  store.EndUpdate();
  const std::string copyPath = Dir.File("Main.Old");
  EXPECT_EQ(store.FullBackupCopyFileName(), FromUtf8(copyPath));
  EXPECT_EQ(ReadFileBytes(copyPath), first);

  const std::string second = ReadFileBytes(Path);
  store.BeginUpdate();
  // The new body takes 10008 bytes padded and the old one 4008, so a write that stops half-way may
  // already reach past the old end. Putting the copy back must restore the length as well as the
  // content.
  config.Payload = std::u16string(5000, u'c');
  config.SetModified(true);
  failing.FailNextWriteTo = Name;  // the body write stops half-way
  auto [code, msg] = ErrorOf([&] { store.EndUpdate(); });
  EXPECT_EQ(code, 600);
  EXPECT_EQ(ReadFileBytes(Path), second);  // byte for byte
  // The copy is used up by the restore.
  EXPECT_FALSE(std::filesystem::exists(copyPath));
  // A failed end leaves the update open with the old counter, so the caller must still cancel it
  // to release the locks and reload the payload.
  EXPECT_TRUE(store.Updating());
  EXPECT_EQ(store.UpdateCounter(), 2);

  store.CancelUpdate();
  EXPECT_EQ(config.Payload, std::u16string(2000, u'b'));
  EXPECT_FALSE(store.Updating());
  EXPECT_TRUE(config.LockState().Empty());
  EXPECT_EQ(config.TransactionLockCount(), 0);

  // The file is whole: another session reads it.
  TestObject other(u"Main", u"configuration");
  TestObject::AsConfiguration(other);
  // Uses the fixture's own file manager, so the file is judged through a path that the failing one
  // does not touch.
  TestLockManager otherLocks(&other, &Files, LockName);
  otherLocks.Open();
  TestStore otherStore(&other, &otherLocks, &Files, Name);
  otherStore.Initialize();
  otherStore.Open();
  EXPECT_EQ(other.Payload, std::u16string(2000, u'b'));
}

// Two processes update one file in turns as fast as they can: every update
// starts from the other's last one, so no increment is lost.
TEST_F(ConfigStoreTest, TwoProcessesUpdatingLoseNoChange) {
  constexpr int Rounds = 10;
  {
    Session w = MakeSession(u"0");
    w.Store->Open();
  }
  // Runs in a child process and builds its own manager, locks and store there, so the two children
  // can coordinate only through the files.
  auto updater = [&] {
    TWYVOSFileManager files(nullptr);
    TestObject config(u"Main", u"configuration");
    TestObject::AsConfiguration(config);
    TestLockManager locks(&config, &files, LockName);
    locks.RealSleep = true;
    locks.Open();
    TestStore store(&config, &locks, &files, Name);
    store.Initialize();
    store.Open();
    for (int i = 0; i < Rounds; ++i) {
      store.BeginUpdate();
      // The sum starts from the payload that beginning the update has just brought up to date;
      // adding to a stale copy would lose the other process's step.
      config.Payload = FromUtf8(std::to_string(std::stoi(ToUtf8(config.Payload)) + 1));
      config.SetModified(true);
      store.EndUpdate();
    }
    return 0;
  };
  pid_t first = ForkChild(updater);
  pid_t second = ForkChild(updater);
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);
  Session r = MakeSession();
  r.Store->Open();
  EXPECT_EQ(r.Config->Payload, FromUtf8(std::to_string(2 * Rounds)));
  // Creating the file sets the counter to 1 and the 20 updates add one each, giving 21.
  EXPECT_EQ(r.Store->UpdateCounter(), 2 * Rounds + 1);
}

// Dropping closes the store and removes the file, but the last content remains byte for byte under
// the name of the safety copy.
TEST_F(ConfigStoreTest, DropKeepsASafetyCopyAndDeletesTheFile) {
  Session s = MakeSession(u"payload");
  s.Store->Open();
  const std::string content = ReadFileBytes(Path);
  s.Store->Drop();
  EXPECT_FALSE(s.Store->Opened());
  EXPECT_FALSE(std::filesystem::exists(Path));
  EXPECT_EQ(ReadFileBytes(Dir.File("Main.Old")), content);
}

}  // namespace
