// The store-file requests (401 to 412) against a running server: the remote
// store manager's round trips, names that would leave the store, the bounds
// of read and write counts, and the refusals of unknown handles and
// malformed bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvremotestore.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/server/wyvserverrequest.h"
#include "tests/server/serverstoresupport.h"
#include "tests/support/bytes.h"

namespace wyv::testserver {
namespace {

namespace fs = std::filesystem;

class ServerStoreTest : public StoreWireFixture {
 protected:
  void OpenRemoteStore() {
    ClientEngine = TWYVEngineManager::Create();
    Remote = NewRemote(*ClientEngine);
    Remote->Open(u"client:1", u"Main", u"");
    Remote->Login(AdminName, AdminPassword);
    Store = Remote->OpenStore(FilesStoreName, ltShared, false);
  }
  void TearDown() override {
    if (Remote) {
      Remote->CloseStore(Store);
      Remote->Logout();
      Remote->Close();
    }
    Remote.reset();
    StoreWireFixture::TearDown();
  }
  std::vector<std::string> StoreFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(StoreFolder())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<TWYVEngineManager> ClientEngine;
  std::unique_ptr<TWYVRemoteSessionManager> Remote;
  TWYVStoreManager* Store = nullptr;
};

TEST_F(ServerStoreTest, AFileMakesTheRoundTripInChunksAndIsCopiedRenamedAndDeleted) {
  OpenRemoteStore();
  const std::vector<uint8_t> data = PatternBytes(200000);
  Store->BeginWriteFile(u"big.bin");
  TStreamOf source(data);
  std::vector<int32_t> written;
  while (source.Available() > 0) written.push_back(Store->WriteFile(source, 65536));
  Store->EndWriteFile();
  EXPECT_EQ(written, (std::vector<int32_t>{65536, 65536, 65536, 3392}));
  EXPECT_EQ(FileBytes(InStore("big.bin")), data);

  Store->RefreshFiles(u"*.bin");
  ASSERT_EQ(Store->FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(Store->FilesList().StoreFiles(0).Name, u"big.bin");
  EXPECT_EQ(Store->FilesList().StoreFiles(0).Size, 200000);
  EXPECT_EQ(Store->FilesList().StoreFiles(0).FileType, sfPlain);

  // Three whole chunks and 3,292 bytes leave 100: the next read asks for
  // 65,536 and gets exactly those 100, the one after it nothing.
  EXPECT_EQ(Store->BeginReadFile(u"big.bin"), 200000);
  TWYVMemoryStream back(csUnicode);
  std::vector<int32_t> reads;
  for (int32_t ask : {65536, 65536, 65536, 3292, 65536, 65536}) reads.push_back(Store->ReadFile(back, ask));
  Store->EndReadFile();
  EXPECT_EQ(reads, (std::vector<int32_t>{65536, 65536, 65536, 3292, 100, 0}));
  EXPECT_EQ(StreamBytes(back), data);

  Store->CopyFile(u"big.bin", u"copy.bin");
  EXPECT_EQ(FileBytes(InStore("copy.bin")), data);
  Store->RenameFile(u"copy.bin", u"moved.bin");
  EXPECT_FALSE(fs::exists(InStore("copy.bin")));
  EXPECT_EQ(FileBytes(InStore("moved.bin")), data);
  Store->DeleteFile(u"big.bin");
  EXPECT_FALSE(fs::exists(InStore("big.bin")));

  // A cancelled write leaves no file, not even the part written.
  Store->BeginWriteFile(u"partial.bin");
  TStreamOf part(PatternBytes(1000));
  EXPECT_EQ(Store->WriteFile(part, 1000), 1000);
  EXPECT_TRUE(fs::exists(InStore("partial.bin")));
  Store->CancelWriteFile();
  EXPECT_FALSE(fs::exists(InStore("partial.bin")));
  EXPECT_EQ(StoreFolderNames(), (std::vector<std::string>{"moved.bin"}));
}

// Every request that carries a name refuses one that could leave the store
// with 1306 naming it, and touches nothing: not the sentinel beside the
// store, not the store's own file.
TEST_F(ServerStoreTest, NamesThatWouldLeaveTheStoreAre1306AndTouchNothing) {
  OpenRemoteStore();
  const std::string sentinel = Dir.File("x");
  WriteFileBytes(sentinel, {'k', 'e', 'e', 'p'});
  WriteFileBytes(InStore("seed.txt"), {'s', 'e', 'e', 'd'});
  const auto sentinelTime = fs::last_write_time(sentinel);
  struct Form {
    const char* Name;
    std::function<void(TWYVStoreManager&, std::u16string_view)> Call;
    bool ReadOnly;
  };
  const Form forms[] = {
      {"401 mask", [](TWYVStoreManager& s, std::u16string_view n) { s.RefreshFiles(n); }, true},
      {"402", [](TWYVStoreManager& s, std::u16string_view n) { s.BeginReadFile(n); }, true},
      {"406", [](TWYVStoreManager& s, std::u16string_view n) { s.BeginWriteFile(n); }, false},
      {"410 source", [](TWYVStoreManager& s, std::u16string_view n) { s.CopyFile(n, u"ok.bin"); }, true},
      {"410 target", [](TWYVStoreManager& s, std::u16string_view n) { s.CopyFile(u"seed.txt", n); }, false},
      {"411 source", [](TWYVStoreManager& s, std::u16string_view n) { s.RenameFile(n, u"ok.bin"); }, false},
      {"411 target", [](TWYVStoreManager& s, std::u16string_view n) { s.RenameFile(u"seed.txt", n); }, false},
      {"412", [](TWYVStoreManager& s, std::u16string_view n) { s.DeleteFile(n); }, false},
  };
  const std::u16string sentinelPath = FromUtf8(sentinel);
  struct Hostile {
    std::u16string Name;
    bool ReadOnlyFormsOnly;  // never risk changing a file outside the test
  };
  const Hostile names[] = {
      {u"../x", false},
      {u"a/../../x", false},
      {sentinelPath, false},
      {u"/etc/passwd", true},
      {u"..\\x", false},
      {u"..", false},
      {std::u16string(u"x\0y", 3), false},
      {u"", false},
  };
  for (const Hostile& name : names) {
    for (const Form& form : forms) {
      if (name.ReadOnlyFormsOnly && !form.ReadOnly) continue;
      SCOPED_TRACE(std::string(form.Name) + " " + ToUtf8(name.Name));
      try {
        form.Call(*Store, name.Name);
        ADD_FAILURE() << "no error";
      } catch (const EWYVException& e) {
        EXPECT_EQ(e.ErrorCode(), 1306);
        EXPECT_EQ(e.ErrorMsg(), u"Error with the store Files (The file name " + name.Name + u" is not valid)");
      }
    }
  }
  EXPECT_EQ(FileBytes(sentinel), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(fs::last_write_time(sentinel), sentinelTime);
  EXPECT_EQ(FileBytes(InStore("seed.txt")), (std::vector<uint8_t>{'s', 'e', 'e', 'd'}));
  EXPECT_EQ(StoreFolderNames(), (std::vector<std::string>{"seed.txt"}));
}

// ---- Hand-made frames ------------------------------------------------------------------------

class ServerStoreFrameTest : public ServerStoreTest {
 protected:
  // A raw client logged in, with the store "Files" open under StoreHandle.
  void SetUp() override {
    ServerStoreTest::SetUp();
    Client = NewClient();
    ASSERT_EQ(Client->Connect().Code, 0);
    ASSERT_EQ(Client->Login().Code, 0);
    RawReply open = Client->Exchange(WYV_REQ_OPEN_STORE, [](TWYVMemoryStream& s) {
      s.WriteString(FilesStoreName);
      s.WriteByte(ltShared);
    });
    ASSERT_EQ(open.Code, 0);
    StoreHandle = open.Body().ReadInteger();
  }
  void TearDown() override {
    Client.reset();
    ServerStoreTest::TearDown();
  }
  RawReply Read(int32_t Count) {
    return Client->Exchange(WYV_REQ_READ_FILE, [&](TWYVMemoryStream& s) {
      s.WriteInteger(StoreHandle);
      s.WriteInteger(Count);
    });
  }
  RawReply WithName(int32_t Code, std::u16string_view Name) {
    return Client->Exchange(Code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(StoreHandle);
      s.WriteString(Name);
    });
  }

  std::unique_ptr<RawClient> Client;
  int32_t StoreHandle = 0;
};

// A read is cut to the bytes left in the file and to 1 MiB before the reply
// grows; a count of 0 or less, or a read without a file, answers nothing.
TEST_F(ServerStoreFrameTest, ReadCountsAreBoundedByTheFileAndOneMebibyte) {
  const std::vector<uint8_t> data = PatternBytes(2 * WYV_MAX_STORE_READ + 10);
  WriteFileBytes(InStore("two.bin"), data);
  struct Step {
    int32_t Asked;
    int32_t Offset;  // of the bytes expected in the file
    int32_t Count;
  };
  const Step steps[] = {
      {0x7FFFFFFF, 0, WYV_MAX_STORE_READ},
      {-5, 0, 0},
      {0, 0, 0},
      {int32_t(0x80000000), 0, 0},
      {0x7FFFFFFF, WYV_MAX_STORE_READ, WYV_MAX_STORE_READ},
      {0x7FFFFFFF, 2 * WYV_MAX_STORE_READ, 10},
      {0x7FFFFFFF, 0, 0},
  };
  EXPECT_EQ(Read(0x7FFFFFFF).BodySize(), 4);  // no file being read
  RawReply begin = WithName(WYV_REQ_BEGIN_READ_FILE, u"two.bin");
  ASSERT_EQ(begin.Code, 0);
  EXPECT_EQ(begin.Body().ReadLargeInt(), int64_t(data.size()));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Asked);
    RawReply reply = Read(step.Asked);
    ASSERT_EQ(reply.Code, 0);
    EXPECT_EQ(reply.Body().ReadInteger(), step.Count);
    ASSERT_EQ(reply.BodySize(), step.Count);
    const uint8_t* at = reply.Body().Memory() + reply.Body().Position();
    EXPECT_TRUE(std::equal(at, at + step.Count, data.begin() + step.Offset));
  }
}

// A write may not claim more bytes than its request carries: 600, and
// nothing is written; the bytes that do come are written as they are.
TEST_F(ServerStoreFrameTest, WriteCountsBeyondTheBodyAre600) {
  ASSERT_EQ(WithName(WYV_REQ_BEGIN_WRITE_FILE, u"w.bin").Code, 0);
  auto write = [&](int32_t Count, std::string_view Bytes) {
    return Client->Exchange(WYV_REQ_WRITE_FILE, [&](TWYVMemoryStream& s) {
      s.WriteInteger(StoreHandle);
      s.WriteInteger(Count);
      s.Write(Bytes.data(), int32_t(Bytes.size()));
    });
  };
  struct Case {
    int32_t Count;
    std::string_view Bytes;
  };
  for (const Case& c : {Case{10, "abc"}, Case{0x7FFFFFFF, "abc"}, Case{-1, "abc"}, Case{1, ""}}) {
    SCOPED_TRACE(c.Count);
    RawReply reply = write(c.Count, c.Bytes);
    EXPECT_EQ(reply.Code, 600);
  }
  EXPECT_TRUE(FileBytes(InStore("w.bin")).empty());
  RawReply good = write(2, "abc");  // a byte beyond the count is ignored
  ASSERT_EQ(good.Code, 0);
  EXPECT_EQ(good.Body().ReadInteger(), 2);
  ASSERT_EQ(Client->Exchange(WYV_REQ_END_WRITE_FILE, [&](TWYVMemoryStream& s) { s.WriteInteger(StoreHandle); }).Code, 0);
  EXPECT_EQ(FileBytes(InStore("w.bin")), (std::vector<uint8_t>{'a', 'b'}));
}

TEST_F(ServerStoreFrameTest, UnknownHandlesAre1103AndMalformedBodies600) {
  for (int32_t code = WYV_REQ_LIST_STORE_FILES; code <= WYV_REQ_DELETE_FILE; ++code) {
    SCOPED_TRACE(code);
    // A well-formed body for every code: the handle, two names, a count.
    RawReply reply = Client->Exchange(code, [&](TWYVMemoryStream& s) {
      s.WriteInteger(StoreHandle + 100);
      if (code == WYV_REQ_READ_FILE || code == WYV_REQ_WRITE_FILE) {
        s.WriteInteger(0);
      } else {
        s.WriteString(u"a.bin");
        s.WriteString(u"b.bin");
      }
    });
    EXPECT_EQ(reply.Code, 1103);
  }
  struct Case {
    const char* Name;
    int32_t Code;
    std::function<void(TWYVMemoryStream&)> Body;
  };
  const Case cases[] = {
      {"401 without a mask", WYV_REQ_LIST_STORE_FILES, [&](TWYVMemoryStream& s) { s.WriteInteger(StoreHandle); }},
      {"403 without a count", WYV_REQ_READ_FILE, [&](TWYVMemoryStream& s) { s.WriteInteger(StoreHandle); }},
      {"410 with one name", WYV_REQ_COPY_FILE,
       [&](TWYVMemoryStream& s) {
         s.WriteInteger(StoreHandle);
         s.WriteString(u"a.bin");
       }},
      {"412 with a name longer than the body", WYV_REQ_DELETE_FILE,
       [&](TWYVMemoryStream& s) {
         s.WriteInteger(StoreHandle);
         s.WriteInteger(1000);
       }},
      {"404 without a handle", WYV_REQ_CANCEL_READ_FILE, [](TWYVMemoryStream& s) { s.WriteWord(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Client->Exchange(c.Code, c.Body).Code, 600);
  }
  // The connection and the store stay usable.
  EXPECT_EQ(WithName(WYV_REQ_LIST_STORE_FILES, u"*").Code, 0);
}

}  // namespace
}  // namespace wyv::testserver
