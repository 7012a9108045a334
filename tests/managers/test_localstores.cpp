// The local store manager and the session's stores and store files on real
// folders: file names that could reach outside the store are refused
// everywhere, backup and update headers written by hand from their format
// are listed with their fields and hostile ones as plain files, copies move
// the bytes and leave no target when they fail or stop, the store lock
// follows the opens (also against a second process), and COPY FILE, RENAME
// FILE and DELETE FILE run as SQL.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/wyvlocalstoremgr.h"
#include "engine/local/managers/wyvstorefileheader.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokenowner.h"
#include "platform/wyvfiles.h"
#include "tests/managers/storeheaderbytes.h"
#include "tests/support/files.h"
#include "tests/support/sessions.h"

namespace wyv {
namespace {

using namespace testsession;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string FileText(const std::string& Path) { return Bytes(Path); }

// Binary mode keeps the bytes as given and the stream closes on return, so the content is on disk
// before the next statement. It creates no folder: a test that puts a file into a store must have
// opened that store before.
void PutFile(const std::string& Path, const std::string& Content) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Content;
}

// Gives each test its own folder, engine and logged-in administrator session with one local store,
// Vault. The store starts closed and its folder does not exist yet, since creating a store only
// records it; the first open makes the folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration folder has to exist before the session works with it, and the login has to
    // come before the store is created.
    fs::create_directories(ConfigDir());
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
    Session = OpenSession(*Engine, u"Main");
    Session->Login(AdminName, AdminPassword);
    AddStore(u"Vault", u"Vault");
  }
  std::string ConfigDir() const { return Dir.File("config"); }
  std::string VaultDir() const { return ConfigDir() + "/Vault"; }
  std::string InVault(const std::string& Name) const { return VaultDir() + "/" + Name; }

  // The new store is filled in between Begin and End, so type and path are set by the time
  // EndCreateStore takes it. A relative path such as "Vault" ends up below the configuration
  // folder, an absolute one is taken as it is.
  TWYVStore* AddStore(std::u16string_view Name, std::u16string_view Path, int32_t Type = stLocal) {
    TWYVStore* store = Session->BeginCreateStore(Name);
    store->SetStoreType(Type);
    store->SetPath(Path);
    Session->EndCreateStore(store);
    return store;
  }
  // Each call adds one open to the count of the same manager, so a test that calls it twice needs
  // two closes or one forced close. The cast is needed because the session hands out the base
  // type.
  TWYVLocalStoreManager& Open(std::u16string_view Name = u"Vault", TWYVLockType LockType = ltShared) {
    auto* manager = dynamic_cast<TWYVLocalStoreManager*>(Session->OpenStore(Name, LockType, false));
    EXPECT_NE(manager, nullptr);
    return *manager;
  }
  // A store file's header is recognised by this digest, so headers built by hand have to start
  // with it to be read as backup or update.
  const TWYVDigest& Signature() { return Session->Settings().SignatureDigest(); }
  // The file named Name of the last listing.
  const TWYVStoreFile* Listed(TWYVLocalStoreManager& Store, std::u16string_view Name) {
    for (int32_t i = 0; i < Store.FilesList().NumStoreFiles(); ++i)
      if (Store.FilesList().StoreFiles(i).Name == Name) return &Store.FilesList().StoreFiles(i);
    // Null when the last RefreshFiles did not find the name; callers assert on it before they read
    // the fields.
    return nullptr;
  }
  // Statuses grows over the life of the session, so tests clear it before the operation whose
  // texts they compare by position.
  std::vector<std::u16string> StatusTexts() const {
    std::vector<std::u16string> out;
    for (const auto& [text, user] : Session->Statuses) out.push_back(text);
    return out;
  }

  // Members are destroyed in reverse order: the session closes first, then its engine goes, and
  // the folder with the files they used is removed last.
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

// ---- Names ----------------------------------------------------------------------------------------

TEST_F(StoreTest, NamesThatLeaveTheStoreAreRefusedByEveryOperationAndTouchNothingOutside) {
  // Opening creates the folder that PutFile needs below, and it makes sure that a refusal comes
  // from the name and not from a store that is not open.
  TWYVLocalStoreManager& store = Open();
  // This file lies in the parent of the Vault folder, exactly where "../x" would lead from inside
  // the store.
  PutFile(ConfigDir() + "/x", "sentinel");
  PutFile(InVault("ok"), "inside");
  // The last name is built with its length of 7 because it holds a NUL: code that stopped there
  // would see the harmless "ok", a file that does exist, and pass the rest on.
  const std::u16string hostile[] = {u"../x", u"/etc/passwd", u"a/b", u"a\\b", u"..", u".", u"",
                                    std::u16string(u"ok\0../x", 7)};
  struct Operation {
    const char* Name;
    std::function<void(std::u16string_view)> Run;
  };
  // Where a call takes two names, the other one is acceptable: "ok" exists as a source and "ok2"
  // is a free target. So the hostile name alone can be the reason for the refusal.
  const Operation operations[] = {
      {"read", [&](std::u16string_view N) { store.BeginReadFile(N); }},
      {"write", [&](std::u16string_view N) { store.BeginWriteFile(N); }},
      {"rename from", [&](std::u16string_view N) { store.RenameFile(N, u"ok2"); }},
      {"rename to", [&](std::u16string_view N) { store.RenameFile(u"ok", N); }},
      {"delete", [&](std::u16string_view N) { store.DeleteFile(N); }},
      {"copy from", [&](std::u16string_view N) { store.CopyFile(N, u"ok2"); }},
      {"copy to", [&](std::u16string_view N) { store.CopyFile(u"ok", N); }},
      {"list mask", [&](std::u16string_view N) { store.RefreshFiles(N); }},
      {"session delete", [&](std::u16string_view N) { Session->DeleteStoreFile(u"Vault", N); }},
      {"session rename", [&](std::u16string_view N) { Session->RenameStoreFile(u"Vault", u"ok", N); }},
      {"session copy", [&](std::u16string_view N) { Session->CopyStoreFile(u"Vault", u"ok", u"Vault", N); }},
  };
  for (const Operation& operation : operations) {
    for (const std::u16string& name : hostile) {
      SCOPED_TRACE(std::string(operation.Name) + " '" + ToUtf8(name) + "'");
      // ErrorOf gives code 0 when nothing is thrown, so an operation that accepts the name fails
      // the comparison instead of passing unnoticed.
      const auto [code, message] = ErrorOf([&] { operation.Run(name); });
      EXPECT_EQ(code, 1306);
      EXPECT_THAT(ToUtf8(message), HasSubstr("(The file name "));
      EXPECT_THAT(ToUtf8(message), HasSubstr(" is not valid)"));
    }
  }
  EXPECT_EQ(FileText(ConfigDir() + "/x"), "sentinel");
  EXPECT_EQ(FileText(InVault("ok")), "inside");
  EXPECT_FALSE(fs::exists(ConfigDir() + "/ok2"));
  EXPECT_FALSE(fs::exists(InVault("ok2")));
  // After 11 operations with 8 names each, "ok" is still the single entry of the folder, so no
  // refused write or copy left a partial target behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(VaultDir()), fs::directory_iterator()), 1);
  // The name has to be checked before a transfer is started: a refused BeginReadFile or
  // BeginWriteFile must not leave the store in the middle of one.
  EXPECT_FALSE(store.Reading());
  EXPECT_FALSE(store.Writing());
}

TEST_F(StoreTest, OrdinaryNamesAndMasksPass) {
  // "a..b" and "..a" contain two dots without meaning the parent folder, so a check that searched
  // for ".." anywhere would fail here. The wildcards pass because list masks go through the same
  // kind of check as names.
  for (std::u16string_view name : {u"a", u"backup.WYVBkp", u"*.*", u"a..b", u"..a", u"a b", u"x?.txt"})
    EXPECT_TRUE(TWYVLocalStoreManager::IsValidFileName(name)) << ToUtf8(name);
}

// ---- The folder, opens and locks ----------------------------------------------------------------

TEST_F(StoreTest, ARelativePathLiesBelowTheConfigurationAndTheFirstOpenCreatesTheFolder) {
  // Two levels are missing here, so the first open has to create the parents of the folder as
  // well.
  const std::string absolute = Dir.File("elsewhere/deep");
  AddStore(u"Far", FromUtf8(absolute));
  struct Case {
    std::u16string Store;
    std::string Folder;
  };
  for (const Case& c : {Case{u"Vault", VaultDir()}, Case{u"Far", absolute}}) {
    // Neither the fixture nor AddStore has made the folder, which shows that it is the open below
    // that does.
    EXPECT_FALSE(fs::exists(c.Folder));
    TWYVLocalStoreManager& store = Open(c.Store);
    EXPECT_EQ(ToUtf8(store.GetStorePath()), c.Folder);
    EXPECT_TRUE(fs::is_directory(c.Folder));
  }
}

TEST_F(StoreTest, TheStoresOwnErrorsNameTheStore) {
  // A plain file stands where the store's parent folder would have to be, so the folder cannot be
  // created and the open has to report the path it tried.
  PutFile(ConfigDir() + "/plain", "not a folder");
  AddStore(u"Bad", u"plain/sub");
  const std::string badPath = ConfigDir() + "/plain/sub";
  const auto [code, message] = ErrorOf([&] { Session->OpenStore(u"Bad", ltShared, false); });
  EXPECT_EQ(code, 401);
  EXPECT_EQ(ToUtf8(message), "The path specified for the store Bad does not exist (" + badPath + ")");
  TWYVLocalStoreManager& store = Open();
  struct Case {
    std::function<void()> Raise;
    int32_t Code;
    std::string Text;
  };
  // The methods are called directly and raise whatever state the store is in, so the texts for a
  // closed or read-only store can be compared in full on one that is open and writable.
  const Case cases[] = {
      {[&] { store.RaiseNotOpenError(u"READ"); }, 402,
       "The store Vault must be open in order to perform this operation (READ)"},
      {[&] { store.RaiseReadOnlyError(u"WRITE"); }, 403,
       "The store Vault is read-only and this operation cannot be performed (WRITE)"},
      {[&] { store.CheckFileName(u"a/b"); }, 1306, "Error with the store Vault (The file name a/b is not valid)"},
  };
  for (const Case& c : cases) {
    const auto [raisedCode, raisedMessage] = ErrorOf(c.Raise);
    EXPECT_EQ(raisedCode, c.Code);
    EXPECT_EQ(ToUtf8(raisedMessage), c.Text);
  }
}

TEST_F(StoreTest, OpensAreCountedAndTheLastCloseGivesTheLockBack) {
  TWYVLocalStoreManager& store = Open();
  // The second open raises the count of the manager already held instead of making another one,
  // which is why the count is read through the first reference.
  Open();
  EXPECT_EQ(store.UseCount(), 2);
  EXPECT_TRUE(store.Store()->LockState().Contains(lsSharedLocked));
  // CloseStore takes the caller's pointer by reference and clears it, so a variable of the base
  // type is needed. The manager itself lives on, and it can still be used through store.
  TWYVStoreManager* reference = &store;
  Session->CloseStore(reference);
  EXPECT_EQ(reference, nullptr);
  // One of two opens is left: the count went from 2 to 1, so the shared lock has to stay until the
  // next close.
  EXPECT_TRUE(store.Opened());
  EXPECT_TRUE(store.Store()->LockState().Contains(lsSharedLocked));
  store.Close(false);
  EXPECT_FALSE(store.Opened());
  EXPECT_TRUE(store.Store()->LockState().Empty());
  // A forced close ends every open at once.
  Open();
  Open();
  // The count goes from 2 to 0 in one call, where Close(false) would leave one open and the lock
  // in place.
  store.Close(true);
  EXPECT_EQ(store.UseCount(), 0);
  EXPECT_TRUE(store.Store()->LockState().Empty());
}

TEST_F(StoreTest, AStoreHeldByAnotherSessionCannotBeOpenedExclusivelyRenamedOrDropped) {
  auto other = OpenSession(*Engine, u"Other");
  other->Login(AdminName, AdminPassword);
  // The other session's shared lock is what the three calls below collide with: exclusive open,
  // rename and drop each need the store for themselves.
  other->OpenStore(u"Vault", ltShared, false);
  EXPECT_EQ(ErrorOf([&] { Session->OpenStore(u"Vault", ltExclusive, false); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { Session->RenameStore(u"Vault", u"Safe"); }).first, 300);
  EXPECT_EQ(ErrorOf([&] { Session->DropStore(u"Vault", false); }).first, 300);
  // A refused rename or drop must leave both halves of the store in place, its entry in the
  // configuration and its folder.
  EXPECT_NE(Session->Config()->Stores()->FindByName(u"Vault", false), nullptr);
  EXPECT_TRUE(fs::is_directory(VaultDir()));
  // Destroying the session gives its open back, so the same rename that failed with 300 now
  // succeeds.
  other.reset();
  Session->RenameStore(u"Vault", u"Safe");
  EXPECT_EQ(Session->Config()->Stores()->FindByName(u"Vault", false), nullptr);
}

TEST_F(StoreTest, OpenStoreRefusesMissingInvisibleAndRemoteTargetsAndLogsThem) {
  AddStore(u"Remote", u"", stRemote);
  AddStore(u"Hidden", u"Hidden");
  AddUser(*Session, u"Dora", u"pw", false);
  // Dora sees only what she was granted (nothing of Hidden).
  Session->RevokePrivilege(u"Public", u"Hidden", 11, 1);
  auto dora = OpenSession(*Engine, u"Dora");
  dora->Login(u"Dora", u"pw");
  struct Case {
    TestSession* By;
    std::u16string Store;
    bool LocalOnly;
    int32_t Code;
    std::string Text;
  };
  // A store the user may not see gives the same code and text as one that does not exist, so the
  // message does not reveal it. The remote store is refused because the third argument asks for a
  // local target.
  const Case cases[] = {
      {Session.get(), u"Nowhere", false, 401, "The store Nowhere does not exist"},
      {dora.get(), u"Hidden", false, 401, "The store Hidden does not exist"},
      {Session.get(), u"Remote", true, 1306, "(A remote store cannot be the target of a local operation)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Store));
    const auto [code, message] = ErrorOf([&] { c.By->OpenStore(c.Store, ltShared, c.LocalOnly); });
    EXPECT_EQ(code, c.Code);
    EXPECT_THAT(ToUtf8(message), HasSubstr(c.Text));
    const auto events = EventsOf(*c.By);
    ASSERT_FALSE(events.empty());
    // The refusal has to be the newest event of the session that made the call, logged with the
    // same error code that was raised.
    EXPECT_EQ(events.back().FunctionCode, 38);
    EXPECT_EQ(events.back().ErrorCode, c.Code);
  }
  dora->Logout();
  // Vault exists and is local, so the code 500 comes from the missing login alone.
  const auto [code, message] = ErrorOf([&] { dora->OpenStore(u"Vault", ltShared, false); });
  EXPECT_EQ(code, 500);
  EXPECT_THAT(ToUtf8(message), HasSubstr("(OPEN STORE Vault)"));
}

TEST_F(StoreTest, TheSessionOpensItsTemporaryStoreAtTheTemporaryPath) {
  const std::string temp = Dir.File("temp");
  // The fixture's session is already open without a temporary path, so a second engine is given
  // one before its session opens.
  auto engine = MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(ConfigDir()));
  engine->Settings().SetTempTablesPath(FromUtf8(temp));
  auto session = OpenSession(*engine, u"Temp");
  auto* store = dynamic_cast<TWYVLocalStoreManager*>(session->TemporaryStoreManager());
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->Opened());
  EXPECT_EQ(store->Store()->GetName(), u"__Temp_Files");
  EXPECT_TRUE(fs::is_directory(temp));
  session->Close();
  // Close also lets go of the temporary store, so its manager must not be used after the session
  // has closed.
  EXPECT_EQ(session->TemporaryStoreManager(), nullptr);
}

// ---- Transfers -------------------------------------------------------------------------------------

TEST_F(StoreTest, OneTransferAtATimeAndACancelledWriteLeavesNoFile) {
  TWYVLocalStoreManager& store = Open();
  PutFile(InVault("in"), "abcdef");
  // Beginning a read returns the size of the whole file, here 6; the reads that follow return what
  // they really moved.
  EXPECT_EQ(store.BeginReadFile(u"in"), 6);
  TWYVMemoryStream chunk(csUnicode);
  EXPECT_EQ(store.ReadFile(chunk, 4), 4);
  EXPECT_EQ(chunk.Size(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk.Memory()), 4), "abcd");
  // ReadFile appends to the stream and stops at the end of the file: of the 6 bytes 4 are gone, so
  // a request for 4 yields 2 and the stream grows to 6.
  EXPECT_EQ(store.ReadFile(chunk, 4), 2);
  EXPECT_EQ(chunk.Size(), 6);
  // A write closes the read first.
  store.BeginWriteFile(u"out");
  EXPECT_FALSE(store.Reading());
  EXPECT_TRUE(store.Writing());
  // WriteFile takes bytes from the stream's current position, which the reads left at the end, so
  // it has to be set back before each write.
  chunk.Position(0);
  EXPECT_EQ(store.WriteFile(chunk, 3), 3);
  // Three bytes are already in the target at this point. Cancelling has to remove the file, not
  // just close it.
  store.CancelWriteFile();
  EXPECT_FALSE(fs::exists(InVault("out")));
  store.BeginWriteFile(u"out");
  chunk.Position(0);
  EXPECT_EQ(store.WriteFile(chunk, 6), 6);
  store.EndWriteFile();
  EXPECT_EQ(FileText(InVault("out")), "abcdef");
  // Rename and delete; a missing file deletes silently.
  store.RenameFile(u"out", u"moved");
  EXPECT_EQ(FileText(InVault("moved")), "abcdef");
  store.DeleteFile(u"moved");
  EXPECT_FALSE(fs::exists(InVault("moved")));
  // Code 0 means that nothing was raised, although the file went away two lines before.
  EXPECT_EQ(ErrorOf([&] { store.DeleteFile(u"moved"); }).first, 0);
}

TEST_F(StoreTest, CopyFileMovesTheBytesInRoundsWithProgressAndStatus) {
  TWYVLocalStoreManager& store = Open();
  // Two full buffers and a rest of 100 bytes make three rounds, the last one short. The factor 7
  // is odd, so the pattern runs through all 256 byte values, zero and line feed included, before
  // it repeats.
  std::string content(2 * StoreCopyBufferSize + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + 3);
  PutFile(InVault("big"), content);
  PutFile(InVault("empty"), "");
  std::vector<int32_t> progress;
  Session->OnProgress = [&](int32_t Percent, bool&) { progress.push_back(Percent); };
  // With an interval of 0 no report is held back for time, so the list of percentages below is
  // exact.
  Session->SetProgressInterval(0);
  Session->Statuses.clear();
  store.CopyFile(u"big", u"big2");
  EXPECT_EQ(FileText(InVault("big2")), content);
  // The copy reports 0 at the start, then once per round: one buffer of two and a bit is 49, two
  // are 99, all is 100, rounded down. A closing 100 follows.
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 49, 99, 100, 100}));
  EXPECT_EQ(StatusTexts(), (std::vector<std::u16string>{u"Copying the file big in the store Vault...",
                                                        u"The file big in the store Vault was copied successfully"}));
  // An empty file: an empty target and no progress at all.
  progress.clear();
  store.CopyFile(u"empty", u"empty2");
  EXPECT_TRUE(fs::exists(InVault("empty2")));
  EXPECT_EQ(fs::file_size(InVault("empty2")), 0u);
  // There is no round to report and no size to divide by, so the callback stays silent, even for
  // the 0 and the closing 100.
  EXPECT_TRUE(progress.empty());
}

TEST_F(StoreTest, ACopyThatFailsOrIsStoppedLeavesNoTarget) {
  TWYVLocalStoreManager& store = Open();
  PutFile(InVault("big"), std::string(3 * StoreCopyBufferSize, 'q'));
  Session->SetProgressInterval(0);
  // Stopped after its first round: no error, no target, "did not complete".
  Session->OnProgress = [&](int32_t Percent, bool& Continue) { Continue = Percent == 0; };
  // The report of 0 lets the copy go on; the first round of three reports 33 and clears Continue.
  // Stopping is the caller's wish, so CopyFile returns normally and the outcome shows only in the
  // status text and the absent target.
  store.CopyFile(u"big", u"copy");
  EXPECT_FALSE(fs::exists(InVault("copy")));
  EXPECT_EQ(StatusTexts().back(), u"The copy of the file big in the store Vault did not complete");
  Session->OnProgress = nullptr;
  // The second write of the target fails.
  int32_t writes = 0;
  const std::string target = InVault("copy");
  // The counter comes last in the condition, so it counts writes to the target and nothing else.
  // The first round gets through and the second fails, which leaves a partly written file for
  // CopyFile to remove.
  platform::SetFileOperationHook([&](const platform::FileOperation& Operation) {
    if (Operation.Kind == platform::FileOperationKind::Write && Operation.Path == target && ++writes == 2)
      return platform::FileOperationVerdict::Fail;
    return platform::FileOperationVerdict::Proceed;
  });
  const auto [code, message] = ErrorOf([&] { store.CopyFile(u"big", u"copy"); });
  // The hook applies to the whole process and refers to local variables, so it is taken out before
  // the checks and before those variables go out of scope.
  platform::SetFileOperationHook({});
  EXPECT_EQ(code, 1306);
  EXPECT_THAT(ToUtf8(message), HasSubstr("Error writing to the file copy"));
  // Exactly two writes show that the copy gave up at the failure and did not try the third round.
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(fs::exists(InVault("copy")));
  // A missing source and a copy onto itself make no target and lose nothing.
  EXPECT_NE(ErrorOf([&] { store.CopyFile(u"missing", u"copy"); }).first, 0);
  EXPECT_FALSE(fs::exists(InVault("copy")));
  // Opening the target for writing would empty the source, so this has to be refused before the
  // file is touched; the size below proves that it was.
  EXPECT_NE(ErrorOf([&] { store.CopyFile(u"big", u"big"); }).first, 0);
  EXPECT_EQ(fs::file_size(InVault("big")), size_t(3 * StoreCopyBufferSize));
}

TEST_F(StoreTest, AUniqueFileRootNamesThisProcessAndIsAValidIdentifier) {
  TWYVLocalStoreManager& store = Open();
  // The prefix has a blank and a slash on purpose: the blank may stay, the slash may not, and the
  // result must pass MakeValidIdentifier unchanged.
  const std::u16string root = store.GetUniqueFileRoot(u"Bk /", u".WYVBkp");
  EXPECT_EQ(MakeValidIdentifier(root), root);
  EXPECT_THAT(ToUtf8(root), HasSubstr(std::to_string(getpid())));
  // The first candidate ends in the prefix ("/" made "_") and 1.
  EXPECT_THAT(ToUtf8(root), ::testing::EndsWith("Bk _1"));
  // The method only finds a free name; it does not create the file.
  EXPECT_FALSE(fs::exists(InVault(ToUtf8(root) + ".WYVBkp")));
}

// ---- The file list ------------------------------------------------------------------------------

TEST_F(StoreTest, BackupAndUpdateHeadersAreListedWithTheirFields) {
  TWYVLocalStoreManager& store = Open();
  // A backup with its catalog (version 2.05) and two tables.
  THeaderBytes backup;
  // The catalog size of 12 covers the version (8 bytes) and 4 more that the reader has to skip. If
  // it stopped after the version, it would take the padding for the table count and not find the 2
  // that follows.
  backup.Digest(Signature()).String(u"Nightly").String(u"Sales").String(u"/data/sales").Int64(123456789).String(
      u"Dora").Int32(6).Boolean(true).Int32(12).Int64(20500).Pad(4).Int32(2);
  // Of the numbers after a table's name the last one is what the listing shows, so Orders appears
  // with 4096, not 1000.
  backup.String(u"Orders").UInt32(0xDEADBEEF).Int64(1000).Int64(4096);
  backup.String(u"Lines").UInt32(7).Int64(5096).Int64(0);
  // The bytes after the header belong to no field, but they count in the file's size.
  PutFile(InVault("b1.WYVBkp"), backup.File("tabledata"));
  THeaderBytes update;
  // An update header has no catalog part: the table count follows the compression level directly.
  // Its table entries are also shorter, a name and two numbers, and again the last one is listed.
  update.Digest(Signature()).String(u"Changes").String(u"Sales").String(u"").Int64(987654321).String(u"Eve").Int32(
      1).Int32(1);
  update.String(u"Orders").Int64(300).Int64(77);
  PutFile(InVault("u1.wyvupd"), update.File());
  store.RefreshFiles(u"*.*");
  ASSERT_EQ(store.FilesList().NumStoreFiles(), 2);
  const TWYVStoreFile* b = Listed(store, u"b1.WYVBkp");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->FileType, sfBackup);
  EXPECT_EQ(b->Description, u"Nightly");
  EXPECT_EQ(b->DatabaseName, u"Sales");
  EXPECT_EQ(b->DatabasePath, u"/data/sales");
  EXPECT_EQ(b->CreatedOn, 123456789);
  EXPECT_EQ(b->CreatedBy, u"Dora");
  EXPECT_EQ(b->CompressionLevel, 6);
  EXPECT_TRUE(b->IncludesCatalog);
  EXPECT_EQ(b->CatalogVersion, 20500);
  // Each table is one string: the name, a tab and the number.
  EXPECT_EQ(b->Tables, (std::vector<std::u16string>{u"Orders\t4096", u"Lines\t0"}));
  EXPECT_EQ(b->Size, int64_t(fs::file_size(InVault("b1.WYVBkp"))));
  const TWYVStoreFile* u = Listed(store, u"u1.wyvupd");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->FileType, sfUpdate);
  EXPECT_EQ(u->Description, u"Changes");
  EXPECT_EQ(u->CreatedOn, 987654321);
  EXPECT_EQ(u->CreatedBy, u"Eve");
  EXPECT_EQ(u->CompressionLevel, 1);
  EXPECT_FALSE(u->IncludesCatalog);
  EXPECT_EQ(u->Tables, (std::vector<std::u16string>{u"Orders\t77"}));
  // The mask selects (names on disk compare with case).
  store.RefreshFiles(u"*.wyvupd");
  ASSERT_EQ(store.FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(store.FilesList().StoreFiles(0).Name, u"u1.wyvupd");
}

TEST_F(StoreTest, HostileOrForeignHeadersAreListedAsPlainFilesWithTheFilesOwnTimesAndSize) {
  TWYVLocalStoreManager& store = Open();
  TWYVDigest foreign;
  foreign.SetAsString(u"other signature");
  // Builds the fields before the catalog part, all of them well formed, so a case that starts from
  // it fails because of what it adds or because of the digest.
  const auto head = [&](const TWYVDigest& Digest) {
    THeaderBytes h;
    h.Digest(Digest).String(u"d").String(u"db").String(u"p").Int64(1).String(u"u").Int32(0);
    return h;
  };
  // These three replace the length that File would write in front of the header. The last is one
  // byte above 16 MiB, at 16,777,217.
  const int32_t huge = 2147483647;
  const int32_t negative = -20;
  const int32_t beyond = 16 * 1024 * 1024 + 1;
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  std::vector<Case> cases;
  {
    THeaderBytes h = head(Signature());
    h.Boolean(false).Int32(0).Int32(0);
    cases.push_back({"length 2^31-1", h.File("", &huge)});
    cases.push_back({"negative length", h.File("", &negative)});
    cases.push_back({"length above 16 MiB", h.File(std::string(100, 'x'), &beyond)});
  }
  {
    THeaderBytes h = head(Signature());
    h.Boolean(false).Int32(0).Int32(5000);
    // All 5,000 entries are really there, so the table count itself is what gets the header
    // refused, not a lack of bytes.
    for (int i = 0; i < 5000; ++i) h.String(u"t").UInt32(0).Int64(0).Int64(0);
    cases.push_back({"5,000 tables", h.File()});
  }
  {
    THeaderBytes h = head(Signature());
    h.Boolean(false).Int32(0).Int32(1).Int32(1000).String(u"ab");  // the name claims 1,000 characters
    cases.push_back({"a string cut short", h.File()});
  }
  {
    THeaderBytes h;
    h.Digest(Signature()).Int32(50).String(u"x");  // the description runs past the header
    cases.push_back({"a field past the header", h.File()});
  }
  {
    THeaderBytes h = head(Signature());
    // The four bytes announced are present, but a version takes eight. Reading it anyway would run
    // into the table count.
    h.Boolean(true).Int32(4).Pad(4).Int32(0);  // an included catalog too short for its version
    cases.push_back({"a catalog without its version", h.File()});
  }
  {
    THeaderBytes h = head(Signature());
    // Added to the current position, a negative size would move the reader backwards instead of
    // past the catalog.
    h.Boolean(false).Int32(-1).Int32(0);
    cases.push_back({"a negative catalog size", h.File()});
  }
  {
    // The layout here is the same as that of a proper backup header; the digest is the one
    // difference.
    THeaderBytes h = head(foreign);
    h.Boolean(false).Int32(0).Int32(0);
    cases.push_back({"another signature", h.File()});
  }
  cases.push_back({"shorter than its length", "\x04\x00"});
  cases.push_back({"empty", ""});
  // The extension marks each file as a backup, so the listing does try its header. The index in
  // the name leads back to the case.
  for (size_t i = 0; i < cases.size(); ++i)
    PutFile(InVault("f" + std::to_string(i) + ".WYVBkp"), cases[i].Bytes);
  store.RefreshFiles(u"*.*");
  // A bad header must neither end the listing nor drop its file from it.
  ASSERT_EQ(store.FilesList().NumStoreFiles(), int32_t(cases.size()));
  TWYVFileManager& files = *store.FileManager();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const std::u16string name = u"f" + FromUtf8(std::to_string(i)) + u".WYVBkp";
    const TWYVStoreFile* file = Listed(store, name);
    ASSERT_NE(file, nullptr);
    const std::u16string full = FromUtf8(InVault(ToUtf8(name)));
    EXPECT_EQ(file->FileType, sfPlain);
    EXPECT_EQ(file->Size, int64_t(cases[i].Bytes.size()));
    // The times come from the file system; the header's own creation value, 1 in the cases built
    // on head, must not show through.
    EXPECT_EQ(file->CreatedOn, files.FileCreation(full));
    EXPECT_EQ(file->ModifiedOn, files.FileModification(full));
    EXPECT_TRUE(file->Tables.empty());
    // Most of these headers have a readable description before the broken part. It has to be empty
    // all the same: a header counts as a whole or not at all.
    EXPECT_TRUE(file->Description.empty());
  }
}

TEST_F(StoreTest, TheHeaderReaderFollowsTheCharacterSetAndTheKindItIsGiven) {
  // An ANSI header read as ANSI; a plain file has no header to read.
  THeaderBytes ansi(csAnsi);
  ansi.Digest(Signature()).String(u"d").String(u"db").String(u"p").Int64(5).String(u"u").Int32(3).Boolean(false).Int32(
      0).Int32(1);
  ansi.String(u"T").UInt32(1).Int64(2).Int64(3);
  const std::string bytes = ansi.File();
  TWYVMemoryStream stream(csAnsi);
  // The stream is left at its end after the write and is not set back, so the reader has to find
  // the start by itself, in both calls below.
  stream.Write(bytes.data(), int32_t(bytes.size()));
  TWYVStoreFile file;
  EXPECT_TRUE(ReadStoreFileHeader(stream, {sfBackup, csAnsi, Signature()}, file));
  EXPECT_EQ(file.Tables, (std::vector<std::u16string>{u"T\t3"}));
  TWYVStoreFile untouched;
  untouched.Description = u"before";
  // The bytes are the ones that were just read successfully, so the kind alone decides. On false
  // the record keeps what it held.
  EXPECT_FALSE(ReadStoreFileHeader(stream, {sfPlain, csAnsi, Signature()}, untouched));
  EXPECT_EQ(untouched.Description, u"before");
}

// ---- Dropping ------------------------------------------------------------------------------------------

TEST_F(StoreTest, DropStoreDeletesTheFilesAndTheFolderUnlessKeepContents) {
  AddStore(u"Kept", u"Kept");
  // The open creates the folder for PutFile, and the forced close releases the lock, which would
  // otherwise stand in the way of the drop.
  Open(u"Vault").Close(true);
  Open(u"Kept").Close(true);
  PutFile(InVault("a.WYVBkp"), "x");
  PutFile(InVault("b"), "y");
  PutFile(ConfigDir() + "/Kept/c", "z");
  PutFile(ConfigDir() + "/outside", "o");
  Session->DropStore(u"Vault", false);
  Session->DropStore(u"Kept", true);
  EXPECT_FALSE(fs::exists(VaultDir()));
  EXPECT_EQ(FileText(ConfigDir() + "/Kept/c"), "z");
  EXPECT_EQ(FileText(ConfigDir() + "/outside"), "o");
  EXPECT_EQ(Session->Config()->Stores()->FindByName(u"Vault", false), nullptr);
}

// A second process of this test program that opens the store "Vault" of a
// configuration and holds it until its input ends (see StoreChild below).
class TStoreHolderProcess {
 public:
  explicit TStoreHolderProcess(const std::string& ConfigPath) {
    int toChild[2];
    int toParent[2];
    // Without close-on-exec the new program would inherit the write end of its own input pipe and
    // never see that input end, so Stop would wait forever.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(toParent, O_CLOEXEC) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      // Each end is first copied to a number from 100 up. If it were already 3, dup2 onto itself
      // would leave close-on-exec set and the descriptor would be gone after execv; a copy made
      // from another number has that flag cleared.
      dup2(fcntl(toChild[0], F_DUPFD_CLOEXEC, 100), 3);
      dup2(fcntl(toParent[1], F_DUPFD_CLOEXEC, 100), 4);
      // Keeps the second process's test report out of this one's output; its error stream stays
      // visible.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 1);
      setenv("WYV_STORE_CHILD", ConfigPath.c_str(), 1);
      // With sharding inherited, the single test that passes the filter could fall to another
      // shard, and the process would end without opening the store.
      unsetenv("GTEST_TOTAL_SHARDS");
      unsetenv("GTEST_SHARD_INDEX");
      const char* args[] = {"wyv_managers_tests", "--gtest_filter=StoreChild.HoldsTheStoreOpen", nullptr};
      // Runs the same program afresh, so the second process has its own engine and locks instead
      // of copies of this one's.
      execv("/proc/self/exe", const_cast<char* const*>(args));
      // Reached only when execv fails. _exit skips the exit handlers and buffered output that were
      // copied from the parent.
      _exit(127);
    }
    // The parent drops the ends it does not use. With its copy of the child's write end closed, a
    // child that dies early ends the read in Answer instead of blocking it.
    close(toChild[0]);
    close(toParent[1]);
    FToChild = toChild[1];
    FFromChild = toParent[0];
  }
  ~TStoreHolderProcess() { Stop(); }
  // Waits for one line and so also waits until the child has tried its open. A child that ends
  // without answering gives an empty or incomplete string, which differs from "ok".
  std::string Answer() {
    std::string line;
    char c = 0;
    while (read(FFromChild, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // The order matters: closing the pipe ends the child's read loop, and only then can waitpid
  // return. When it does, the child and its lock are gone. The fields are reset, so the destructor
  // may call this again after a test has.
  void Stop() {
    if (FToChild >= 0) close(FToChild);
    FToChild = -1;
    if (FPid > 0) waitpid(FPid, nullptr, 0);
    FPid = 0;
    if (FFromChild >= 0) close(FFromChild);
    FFromChild = -1;
  }

 private:
  // 0 here and -1 in the descriptors mean that there is nothing to wait for or close.
  pid_t FPid = 0;
  int FToChild = -1;
  int FFromChild = -1;
};

TEST(StoreChild, HoldsTheStoreOpen) {
  const char* configPath = std::getenv("WYV_STORE_CHILD");
  if (configPath == nullptr) return;  // only as the second process of the test below
  auto engine = MakeEngine();
  engine->Settings().SetConfigPath(FromUtf8(configPath));
  std::string answer = "ok";
  auto session = OpenSession(*engine, u"Child");
  // An error is sent as text with its code, so the waiting test shows it in its failed comparison
  // instead of just seeing an ended pipe.
  try {
    session->Login(AdminName, AdminPassword);
    session->OpenStore(u"Vault", ltShared, false);
  } catch (const EWYVException& e) {
    answer = "err " + std::to_string(e.ErrorCode());
  }
  answer += "\n";
  // Descriptors 3 and 4 are the pipe ends that the holder put in place before execv. The answer
  // goes out after the open, so "ok" means the lock is held.
  if (write(4, answer.data(), answer.size()) != ssize_t(answer.size())) return;
  char c = 0;
  // Blocks while the session, still in scope, keeps the store open. When the other side closes the
  // pipe, read returns 0 and the session is destroyed on the way out.
  while (read(3, &c, 1) == 1) {
  }
}

TEST_F(StoreTest, DropStoreWhileAnotherProcessHasTheStoreOpenFailsWith300AndKeepsEverything) {
  // Creates the folder and gives up this session's own open, so the 300 below can come from the
  // other process alone.
  Open().Close(true);
  PutFile(InVault("keep"), "k");
  TStoreHolderProcess holder(ConfigDir());
  // Waiting for the answer makes sure that the drop is tried after the child has the store, not
  // while it is still starting.
  ASSERT_EQ(holder.Answer(), "ok");
  EXPECT_EQ(ErrorOf([&] { Session->DropStore(u"Vault", false); }).first, 300);
  EXPECT_NE(Session->Config()->Stores()->FindByName(u"Vault", false), nullptr);
  EXPECT_EQ(FileText(InVault("keep")), "k");
  holder.Stop();
  Session->DropStore(u"Vault", false);
  EXPECT_FALSE(fs::exists(VaultDir()));
}

// ---- The session's store files -------------------------------------------------------------------------

TEST_F(StoreTest, CopyStoreFileAcrossStoresCopiesStopsCleanlyAndChecksThePrivilege) {
  AddStore(u"Other", u"Other");
  Open();
  PutFile(InVault("src"), std::string(StoreCopyBufferSize + 10, 'r'));
  PutFile(InVault("empty"), "");
  Session->SetProgressInterval(0);
  std::vector<int32_t> progress;
  Session->OnProgress = [&](int32_t Percent, bool&) { progress.push_back(Percent); };
  Session->CopyStoreFile(u"Vault", u"src", u"Other", u"dst");
  EXPECT_EQ(FileText(ConfigDir() + "/Other/dst"), std::string(StoreCopyBufferSize + 10, 'r'));
  // Two rounds this time: one buffer out of one buffer and 10 bytes is 99 rounded down, then 100,
  // between the opening 0 and the closing 100.
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 99, 100, 100}));
  // An empty file: written, no progress.
  progress.clear();
  Session->CopyStoreFile(u"Vault", u"empty", u"Other", u"empty");
  EXPECT_TRUE(fs::exists(ConfigDir() + "/Other/empty"));
  EXPECT_TRUE(progress.empty());
  // Stopped: no exception, no target, stage 1.
  Session->OnProgress = [&](int32_t Percent, bool& Continue) { Continue = Percent == 0; };
  Session->Statuses.clear();
  // The first round reports 99, which ends the copy with the last 10 bytes still to come.
  Session->CopyStoreFile(u"Vault", u"src", u"Other", u"stopped");
  EXPECT_FALSE(fs::exists(ConfigDir() + "/Other/stopped"));
  EXPECT_EQ(StatusTexts().back(), u"The copy of the file src in the store Vault did not complete");
  Session->OnProgress = nullptr;
  // Within one store (no target store): the store's own copy.
  Session->CopyStoreFile(u"Vault", u"src", u"", u"same");
  EXPECT_EQ(fs::file_size(InVault("same")), size_t(StoreCopyBufferSize + 10));
  // Every store is closed again.
  EXPECT_EQ(Open(u"Other").UseCount(), 1);
  // A user without Create on the target store.
  AddUser(*Session, u"Dora", u"pw", false);
  auto dora = OpenSession(*Engine, u"Dora");
  Session->GrantPrivilege(u"Dora", u"Vault", 0, 1);
  Session->GrantPrivilege(u"Dora", u"Other", 0, 1);
  // The grants are in place before this login, and the copy still fails with 503: what was given
  // on the target store does not cover creating a file there.
  dora->Login(u"Dora", u"pw");
  const auto [code, message] = ErrorOf([&] { dora->CopyStoreFile(u"Vault", u"src", u"Other", u"dora"); });
  EXPECT_EQ(code, 503);
  EXPECT_THAT(ToUtf8(message), HasSubstr("(COPY FILE src TO dora)"));
  EXPECT_FALSE(fs::exists(ConfigDir() + "/Other/dora"));
}

TEST_F(StoreTest, RenameAndDeleteStoreFileReportTheirStagesAndNeedTheirPrivilege) {
  Open();
  PutFile(InVault("a"), "1");
  Session->Statuses.clear();
  Session->RenameStoreFile(u"Vault", u"a", u"b");
  Session->DeleteStoreFile(u"Vault", u"b");
  Session->DeleteStoreFile(u"Vault", u"b");  // missing: no error
  EXPECT_FALSE(fs::exists(InVault("a")));
  EXPECT_FALSE(fs::exists(InVault("b")));
  // Each successful operation adds two texts, one at its start and one at its end, so index 2 is
  // the start of the first delete.
  EXPECT_EQ(StatusTexts()[0], u"Renaming the file a in the store Vault...");
  EXPECT_EQ(StatusTexts()[2], u"Deleting the file b in the store Vault...");
  // A failed rename reports stage 1 and raises.
  Session->Statuses.clear();
  EXPECT_NE(ErrorOf([&] { Session->RenameStoreFile(u"Vault", u"missing", u"c"); }).first, 0);
  EXPECT_EQ(StatusTexts().back(), u"The rename of the file missing in the store Vault did not complete");
  AddUser(*Session, u"Dora", u"pw", false);
  Session->GrantPrivilege(u"Dora", u"Vault", 0, 1);
  auto dora = OpenSession(*Engine, u"Dora");
  dora->Login(u"Dora", u"pw");
  // The earlier file was renamed and then deleted, so the two refused calls get a new one that
  // they could really change.
  PutFile(InVault("a"), "1");
  struct Case {
    std::function<void()> Run;
    std::string Text;
  };
  const Case cases[] = {
      {[&] { dora->RenameStoreFile(u"Vault", u"a", u"b"); }, "(RENAME FILE a IN STORE Vault TO b)"},
      {[&] { dora->DeleteStoreFile(u"Vault", u"a"); }, "(DELETE FILE a)"},
  };
  for (const Case& c : cases) {
    const auto [code, message] = ErrorOf(c.Run);
    EXPECT_EQ(code, 503);
    EXPECT_THAT(ToUtf8(message), HasSubstr(c.Text));
  }
  EXPECT_EQ(FileText(InVault("a")), "1");
}

// Runs one SQL statement through the session's evaluator on the
// Configuration database: "ok" or "#code".
std::string RunSQL(TestSession& Session, std::u16string_view Text) {
  TWYVCompiledExpr expression;
  expression.SetExpression(Text);
  TWYVExprParser parser;
  parser.Initialize(&expression);
  TWYVTokenTreeOwner tree(parser.ParseStatement(0));
  TWYVLocalExprEvaluator& evaluator = *Session.Evaluator();
  TWYVEvaluatorContext owner;
  owner.SetDatabaseManager(Session.ConfigDatabaseManager());
  // Pushing returns the context that was active before. It has to be handed back to PopContext, or
  // the session's evaluator would go on with owner, which ends with this function.
  std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
  std::string outcome = "ok";
  try {
    evaluator.ExecuteStatement(*tree);
  } catch (const EWYVException& e) {
    outcome = "#" + std::to_string(e.ErrorCode());
  }
  // These two steps also run after an error, since the exception was turned into text above. The
  // reset needs the tree's root, so it has to happen while tree still owns it.
  evaluator.Reset(tree.get());
  evaluator.PopContext(std::move(previous));
  return outcome;
}

TEST_F(StoreTest, TheStoreFileStatementsRunAsSQL) {
  AddStore(u"Other", u"Other");
  Open();
  PutFile(InVault("f"), "data");
  struct Case {
    std::u16string SQL;
    std::string Outcome;
  };
  // The statements build on each other and run in this order: f is copied to g, g to the other
  // store as h, g becomes k, then f goes. In Vault k is left, and the two refused statements
  // change nothing.
  const Case cases[] = {
      {u"COPY FILE f IN STORE Vault TO g", "ok"},
      {u"COPY FILE g IN STORE Vault TO h IN STORE Other", "ok"},
      {u"RENAME FILE g IN STORE Vault TO k", "ok"},
      {u"DELETE FILE f FROM STORE Vault", "ok"},
      {u"DELETE FILE \"../outside\" FROM STORE Vault", "#1306"},
      {u"COPY FILE k IN STORE Nowhere TO g", "#401"},
  };
  // Gives the "../outside" statement a real file to hit; that it still holds "o" at the end shows
  // the refusal came before the delete.
  PutFile(ConfigDir() + "/outside", "o");
  for (const Case& c : cases) EXPECT_EQ(RunSQL(*Session, c.SQL), c.Outcome) << ToUtf8(c.SQL);
  EXPECT_EQ(FileText(InVault("k")), "data");
  EXPECT_EQ(FileText(ConfigDir() + "/Other/h"), "data");
  EXPECT_FALSE(fs::exists(InVault("f")));
  EXPECT_FALSE(fs::exists(InVault("g")));
  EXPECT_EQ(FileText(ConfigDir() + "/outside"), "o");
}

}  // namespace
}  // namespace wyv
