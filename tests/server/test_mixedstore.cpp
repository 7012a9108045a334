// Stores held by another server (type 2) reached through the mixed store
// manager: from a local session and from the sessions of a second server,
// with the store's signature and comms password or the session's, a
// missing remote store, and the remote connection's life across opens and
// closes (the other server's session counts).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvremotestore.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyvenv.h"
#include "engine/mixed/wyvmixedsession.h"
#include "engine/mixed/wyvmixedstoremgr.h"
#include "tests/server/serverstoresupport.h"
#include "tests/support/bytes.h"

namespace wyv::testserver {
namespace {

namespace fs = std::filesystem;

inline constexpr char16_t OtherSignature[] = u"other server signature";
inline constexpr char16_t OtherCommsPassword[] = u"other server comms";
inline constexpr char16_t FarStoreName[] = u"Far";

// How a type-2 store reaches the other server.
struct FarStore {
  std::u16string Signature;
  std::u16string EncryptionPassword;
  std::u16string RemoteStore = FilesStoreName;
};

void DefineFarStore(TWYVStore& Store, int32_t Port, const FarStore& Far) {
  Store.SetStoreType(stRemote);
  Store.SetAddress(u"127.0.0.1");
  Store.SetPort(Port);
  Store.SetTimeout(20);
  Store.SetPing(false);
  Store.SetUserName(AdminName);
  Store.SetPassword(AdminPassword);
  Store.SetSignature(Far.Signature);
  Store.SetEncryptionPassword(Far.EncryptionPassword);
  Store.SetRemoteStore(Far.RemoteStore);
}

// The other server (the fixture's) runs under its own signature and comms
// password and holds the local store "Files". The local session is a mixed
// session on a folder of its own.
class MixedStoreTest : public StoreWireFixture {
 protected:
  void BeforeOpen() override {
    Engine->Settings().SetSignature(OtherSignature);
    Engine->Settings().SetCommsEncryptionPassword(OtherCommsPassword);
    StoreWireFixture::BeforeOpen();
  }
  void TearDown() override {
    CloseLocal();
    StoreWireFixture::TearDown();
  }

  // A mixed session logged in as Administrator, with the signature and
  // comms password given, whose configuration holds the store "Far".
  TWYVMixedSessionManager& OpenLocal(const FarStore& Far, std::u16string_view Signature = OtherSignature,
                                     std::u16string_view CommsPassword = OtherCommsPassword) {
    CloseLocal();
    LocalDir = std::make_unique<testfiles::TempDirectory>();
    LocalEngine = TWYVEngineManager::Create();
    LocalEngine->Settings().SetConfigPath(FromUtf8(LocalDir->Path()));
    Local = TWYVEngineSessionManager::Create<TWYVMixedSessionManager>(*LocalEngine, true, false);
    Local->Settings().SetSignature(Signature);
    Local->Settings().SetCommsEncryptionPassword(CommsPassword);
    Local->Open(u"local:1", u"Desk", u"Desk session");
    Local->Login(AdminName, AdminPassword);
    TWYVStore* store = Local->BeginCreateStore(FarStoreName);
    DefineFarStore(*store, Port, Far);
    Local->EndCreateStore(store);
    return *Local;
  }
  void CloseLocal() {
    if (!Local) return;
    Local->Logout();
    Local->Close();
    Local.reset();
    LocalEngine.reset();
  }
  TWYVMixedStoreManager& OpenFar() {
    auto* store = dynamic_cast<TWYVMixedStoreManager*>(Local->OpenStore(FarStoreName, ltShared, false));
    EXPECT_NE(store, nullptr);
    return *store;
  }
  // The other server has no session left, connected or dead.
  bool OtherServerIdle() {
    return WaitUntil([&] { return Engine->ConnectedSessionCount() == 0 && Engine->SessionCount() == 0; });
  }

  std::unique_ptr<testfiles::TempDirectory> LocalDir;
  std::unique_ptr<TWYVEngineManager> LocalEngine;
  std::unique_ptr<TWYVMixedSessionManager> Local;
};

TEST_F(MixedStoreTest, ALocalSessionWorksOnTheFilesOfTheOtherServersStore) {
  OpenLocal({});
  TWYVMixedStoreManager& far = OpenFar();
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  // The remote session speaks for the local one.
  TWYVServerUserSessionManager* remoteSide = Engine->AcquireServerSession(far.RemoteSessionManager().ServerHandle(), true);
  ASSERT_NE(remoteSide, nullptr);
  EXPECT_EQ(remoteSide->ProcessName(),
            TWYVEnvironment::GetComputerName() + u":" + IntegerToString(TWYVEnvironment::GetProcessID()));
  EXPECT_EQ(remoteSide->Name(), u"Desk");
  EXPECT_EQ(remoteSide->Description(), u"Desk session");
  EXPECT_EQ(remoteSide->CurrentUserName(), AdminName);
  remoteSide->Unlock();

  const std::vector<uint8_t> data = PatternBytes(100000);
  far.BeginWriteFile(u"m.bin");
  TStreamOf source(data);
  while (source.Available() > 0) ASSERT_GT(far.WriteFile(source, 65536), 0);
  far.EndWriteFile();
  EXPECT_EQ(FileBytes(InStore("m.bin")), data);

  far.RefreshFiles(u"*.bin");
  ASSERT_EQ(far.FilesList().NumStoreFiles(), 1);
  EXPECT_EQ(far.FilesList().StoreFiles(0).Name, u"m.bin");
  EXPECT_EQ(far.FilesList().StoreFiles(0).Size, 100000);

  EXPECT_EQ(far.BeginReadFile(u"m.bin"), 100000);
  TWYVMemoryStream back(csUnicode);
  EXPECT_EQ(far.ReadFile(back, 65536), 65536);
  EXPECT_EQ(far.BytesLeftToRead(), 100000 - 65536);
  EXPECT_EQ(far.ReadFile(back, 65536), 100000 - 65536);
  far.EndReadFile();
  EXPECT_EQ(StreamBytes(back), data);

  // The session's file statements on the store.
  Local->CopyStoreFile(FarStoreName, u"m.bin", u"", u"m2.bin");
  Local->RenameStoreFile(FarStoreName, u"m2.bin", u"m3.bin");
  Local->DeleteStoreFile(FarStoreName, u"m.bin");
  EXPECT_FALSE(fs::exists(InStore("m.bin")));
  EXPECT_FALSE(fs::exists(InStore("m2.bin")));
  EXPECT_EQ(FileBytes(InStore("m3.bin")), data);
  // A name that would leave the store is refused here, naming this store.
  try {
    far.DeleteFile(u"../x");
    ADD_FAILURE() << "no error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1306);
    EXPECT_EQ(e.ErrorMsg(), u"Error with the store Far (The file name ../x is not valid)");
  }

  TWYVStoreManager* opened = &far;
  Local->CloseStore(opened);
  EXPECT_TRUE(OtherServerIdle());
}

// The store's own signature and comms password, or the local session's
// where the store leaves them empty.
TEST_F(MixedStoreTest, SignatureAndCommsPasswordFallBackToTheLocalSessions) {
  struct Case {
    const char* Name;
    FarStore Far;
    std::u16string LocalSignature;
    std::u16string LocalCommsPassword;
    bool Reaches;
  };
  const Case cases[] = {
      {"both from the local session", {}, OtherSignature, OtherCommsPassword, true},
      {"both from the store", {OtherSignature, OtherCommsPassword}, WYV_DEFAULT_SIGNATURE,
       WYV_DEFAULT_ENCRYPTION_PASSWORD, true},
      {"the local session's signature does not fit", {u"", OtherCommsPassword}, WYV_DEFAULT_SIGNATURE,
       WYV_DEFAULT_ENCRYPTION_PASSWORD, false},
      {"the local session's comms password does not fit", {OtherSignature, u""}, WYV_DEFAULT_SIGNATURE,
       WYV_DEFAULT_ENCRYPTION_PASSWORD, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenLocal(c.Far, c.LocalSignature, c.LocalCommsPassword);
    if (c.Reaches) {
      TWYVMixedStoreManager& far = OpenFar();
      far.RefreshFiles(u"*");
      EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
      TWYVStoreManager* opened = &far;
      Local->CloseStore(opened);
    } else {
      EXPECT_THROW(Local->OpenStore(FarStoreName, ltShared, false), EWYVException);
    }
    EXPECT_TRUE(OtherServerIdle());
    CloseLocal();
  }
}

// A remote store the other server does not have: that server's error, and
// the private session logs out (no dead session is left behind).
TEST_F(MixedStoreTest, AMissingRemoteStoreGivesTheServersErrorAndEndsThePrivateSession) {
  int32_t expectedCode = 0;
  std::u16string expectedText;
  {
    auto clientEngine = TWYVEngineManager::Create();
    auto remote = NewRemote(*clientEngine);
    remote->Settings().SetSignature(OtherSignature);
    remote->Settings().SetCommsEncryptionPassword(OtherCommsPassword);
    remote->Open(u"client:1", u"Main", u"");
    remote->Login(AdminName, AdminPassword);
    try {
      remote->OpenStore(u"Nowhere", ltShared, false);
    } catch (const EWYVException& e) {
      expectedCode = e.ErrorCode();
      expectedText = e.ErrorMsg();
    }
    remote->Logout();
    remote->Close();
  }
  ASSERT_NE(expectedCode, 0);
  ASSERT_TRUE(OtherServerIdle());

  FarStore far;
  far.RemoteStore = u"Nowhere";
  OpenLocal(far);
  try {
    Local->OpenStore(FarStoreName, ltShared, false);
    ADD_FAILURE() << "no error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), expectedCode);
    EXPECT_EQ(e.ErrorMsg(), expectedText);
  }
  EXPECT_TRUE(OtherServerIdle());
}

TEST_F(MixedStoreTest, TwoOpensAndOneCloseKeepTheConnectionTheSecondCloseEndsIt) {
  OpenLocal({});
  TWYVMixedStoreManager& far = OpenFar();
  EXPECT_EQ(&OpenFar(), &far);
  EXPECT_EQ(far.UseCount(), 2);
  TWYVStoreManager* opened = &far;
  Local->CloseStore(opened);
  EXPECT_EQ(far.UseCount(), 1);
  EXPECT_TRUE(far.RemoteSessionManager().Connected());
  far.RefreshFiles(u"*");  // a request on the kept connection
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  opened = &far;
  Local->CloseStore(opened);
  EXPECT_EQ(far.RemoteStoreManager(), nullptr);
  EXPECT_FALSE(far.RemoteSessionManager().Opened());
  EXPECT_TRUE(OtherServerIdle());
}

// A second server whose configuration holds the store "Far" of type 2 on
// the fixture's server.
class MiddleServer {
 public:
  explicit MiddleServer(int32_t OtherPort) {
    AddStoreTo(FDir.Path(), FarStoreName, [&](TWYVStore& s) {
      DefineFarStore(s, OtherPort, {OtherSignature, OtherCommsPassword});
    });
    Engine = TWYVEngineManager::Create<TestServerEngine>();
    Engine->Settings().SetConfigPath(FromUtf8(FDir.Path()));
    Engine->SetAddress(u"127.0.0.1");
    Engine->SetPort(0);
    Engine->AddAuthorizedAddress(u"*");
    Engine->Open();
  }
  ~MiddleServer() {
    try {
      Engine->Close();
    } catch (...) {
    }
  }
  // A remote session of a client of this server, logged in, ping off.
  std::unique_ptr<TWYVRemoteSessionManager> NewClient(TWYVEngineManager& ClientEngine) {
    auto client = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(ClientEngine, false);
    client->SetAddress(u"127.0.0.1");
    client->SetPort(Engine->ServerSocket().SocketWrapper().LocalPort());
    client->SetTimeoutMs(20000);
    client->SetPing(false);
    client->Open(u"client:2", u"Main", u"");
    client->Login(AdminName, AdminPassword);
    return client;
  }

  testfiles::TempDirectory FDir;
  std::unique_ptr<TestServerEngine> Engine;
};

// A client of a second server reaches the store of this one through a
// type-2 store of the second server: its sessions are mixed sessions.
TEST_F(MixedStoreTest, TheSessionsOfASecondServerReachTheStoreThroughIt) {
  MiddleServer middle(Port);
  auto clientEngine = TWYVEngineManager::Create();
  auto client = middle.NewClient(*clientEngine);
  TWYVStoreManager* store = client->OpenStore(FarStoreName, ltShared, false);
  EXPECT_EQ(Engine->ConnectedSessionCount(), 1);

  store->BeginWriteFile(u"via.bin");
  TStreamOf source(PatternBytes(5000));
  EXPECT_EQ(store->WriteFile(source, 5000), 5000);
  store->EndWriteFile();
  EXPECT_EQ(FileBytes(InStore("via.bin")), PatternBytes(5000));
  // A read asking for everything gets what is left of the file.
  EXPECT_EQ(store->BeginReadFile(u"via.bin"), 5000);
  TWYVMemoryStream back(csUnicode);
  EXPECT_EQ(store->ReadFile(back, 0x7FFFFFFF), 5000);
  store->EndReadFile();
  EXPECT_EQ(StreamBytes(back), PatternBytes(5000));
  // The middle server refuses a name that would leave the store.
  try {
    store->DeleteFile(u"../x");
    ADD_FAILURE() << "no error";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1306);
    EXPECT_EQ(e.ErrorMsg(), u"Error with the store Far (The file name ../x is not valid)");
  }

  client->CloseStore(store);
  EXPECT_TRUE(OtherServerIdle());
  client->Logout();
  client->Close();
}

// A server closed while a session of it holds a type-2 store open frees
// that session, which closes the store and ends its own remote session.
TEST_F(MixedStoreTest, ClosingTheSecondServerEndsItsSessionsRemoteStores) {
  auto clientEngine = TWYVEngineManager::Create();
  std::unique_ptr<TWYVRemoteSessionManager> client;
  {
    MiddleServer middle(Port);
    client = middle.NewClient(*clientEngine);
    client->OpenStore(FarStoreName, ltShared, false);
    EXPECT_EQ(Engine->ConnectedSessionCount(), 1);
  }
  EXPECT_TRUE(OtherServerIdle());
  client->Close();
}

}  // namespace
}  // namespace wyv::testserver
