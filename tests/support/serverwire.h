// Helpers of the tests that talk to a running server over loopback TCP: a
// server fixture with the database "Notewell 5" and every address
// admitted, and a raw client that sends hand-made request frames and reads
// the replies exactly as they come.
// Shared by the server and components tests (tests/support/: the helpers more
// than one test folder uses).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/catalog/config/wyvdatabase.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/comms/wyvsocket.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "tests/support/loopback.h"
#include "tests/support/server.h"

namespace wyv::testserver {

inline constexpr char16_t DatabaseName[] = u"Notewell 5";

// Waits (without a time limit that a test asserts on) until Condition
// holds; false after about 20 s, which only a fault causes.
inline bool WaitUntil(const std::function<bool()>& Condition) {
  for (int32_t i = 0; i < 20000; ++i) {
    if (Condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Condition();
}

// The identity a raw client sends.
struct RawIdentity {
  int64_t Version = 22600;
  std::u16string ProcessName = u"raw:1";
  std::u16string Name = u"Raw";
  int32_t ThreadID = 4711;
  bool Encrypted = false;
  // Milliseconds between the progress reports of the session.
  uint32_t ProgressInterval = 1500;
};

// A reply as it arrived: its code and a reader over its plain body.
struct RawReply {
  int32_t Code = -1;
  std::unique_ptr<TWYVCommsRequest> Request;
  TWYVMemoryStream& Body() { return Request->Stream(); }
  int32_t BodySize() { return Request->Stream().Size() - Request->Stream().Position(); }
};

class RawClient {
 public:
  RawClient(int32_t Port, const TWYVCommsSettings& Settings) : FComms(Settings) {
    FSocket.Open(u"", u"127.0.0.1", u"", Port, 2000, true);
    FComms.Open(&FSocket);
    FComms.SetTimeoutMs(20000);
  }
  ~RawClient() {
    FComms.Close();
    FSocket.Close();
  }
  TWYVClientSocketWrapper& Socket() { return FSocket; }
  commstest::TestCommsManager& Comms() { return FComms; }

  // Sends one request; no reply is awaited.
  void Send(int32_t Code, const std::function<void(TWYVMemoryStream&)>& WriteBody) {
    std::unique_ptr<TWYVCommsRequest> request = FComms.GetNewRequest();
    request->StartWriting(Code);
    if (WriteBody) WriteBody(request->Stream());
    request->FinishWriting();
    FComms.Send(*request);
    FComms.PutRequest(std::move(request));
  }
  // Sends one request and reads its reply.
  RawReply Exchange(int32_t Code, const std::function<void(TWYVMemoryStream&)>& WriteBody = {}) {
    Send(Code, WriteBody);
    return Receive();
  }
  RawReply Receive() {
    RawReply reply;
    bool stay = true;
    FComms.Receive(reply.Request, stay);
    EXPECT_TRUE(stay && reply.Request);
    if (!reply.Request) return reply;
    reply.Request->StartReading();
    reply.Code = reply.Request->Stream().Code();
    return reply;
  }
  // True once the server has closed the connection (end of stream with no
  // frame before it).
  bool ClosedByServer() {
    if (!FSocket.WaitForData(20000)) return false;
    uint8_t byte = 0;
    try {
      return FSocket.ReceiveBuffer(&byte, 1) == 0;
    } catch (const EWYVBaseException&) {
      return true;
    }
  }

  // The connect request of Identity (the settings as a 2.01+ client sends them).
  RawReply Connect(const RawIdentity& Identity = {}) {
    FComms.SetInitializingConnection(true);
    RawReply reply = Exchange(WYV_REQ_CONNECT, [&](TWYVMemoryStream& s) {
      WriteIdentity(s, Identity);
      s.WriteString(u"Raw client");
      s.WriteInteger(Identity.ThreadID);
      WriteConnectSettings(s, Identity.ProgressInterval);
    });
    FComms.SetInitializingConnection(false);
    FComms.SetEncrypted(Identity.Encrypted);
    if (reply.Code == 0) {
      ServerVersion = reply.Body().ReadCurrency();
      ServerBuild = reply.Body().ReadInteger();
      ServerType = reply.Body().ReadString();
      Handle = reply.Body().ReadInteger();
      if (Identity.Version >= WYV_VERSION_UNIQUE_ID) UniqueID = reply.Body().ReadString();
    }
    return reply;
  }
  RawReply Reconnect(const RawIdentity& Identity, int32_t SessionHandle, std::u16string_view SessionUniqueID) {
    FComms.SetInitializingConnection(true);
    RawReply reply = Exchange(WYV_REQ_RECONNECT, [&](TWYVMemoryStream& s) {
      WriteIdentity(s, Identity);
      s.WriteInteger(Identity.ThreadID);
      s.WriteInteger(SessionHandle);
      if (Identity.Version >= WYV_VERSION_UNIQUE_ID) s.WriteString(SessionUniqueID);
    });
    FComms.SetInitializingConnection(false);
    return reply;
  }
  RawReply Login(std::u16string_view User = AdminName, std::u16string_view Password = AdminPassword) {
    return Exchange(WYV_REQ_LOGIN, [&](TWYVMemoryStream& s) {
      s.WriteString(User);
      s.WriteString(Password);
    });
  }

  int64_t ServerVersion = 0;
  int32_t ServerBuild = 0;
  std::u16string ServerType;
  int32_t Handle = 0;
  std::u16string UniqueID;

 private:
  static void WriteIdentity(TWYVMemoryStream& s, const RawIdentity& Identity) {
    s.WriteCurrency(Identity.Version);
    s.WriteInteger(5);
    s.WriteString(WYV_CLIENT_TYPE);
    s.WriteBoolean(Identity.Encrypted);
    s.WriteString(Identity.ProcessName);
    s.WriteString(Identity.Name);
  }

  TWYVClientSocketWrapper FSocket;
  commstest::TestCommsManager FComms;
};

// The error reply's text (the first field of its body).
inline std::u16string ReplyText(RawReply& Reply) { return Reply.Body().ReadString(); }

// A running server on 127.0.0.1 (ephemeral port) whose data folder holds
// the database "Notewell 5", made through an Administrator's session before
// the server starts; every address is admitted.
class WireFixture : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    MakeDatabase();
    Engine->AddAuthorizedAddress(u"*");
    BeforeOpen();
    Engine->Open();
    Port = Engine->ServerSocket().SocketWrapper().LocalPort();
  }
  virtual void BeforeOpen() {}

  void MakeDatabase() {
    auto engine = testsession::MakeEngine();
    engine->Settings().SetConfigPath(FromUtf8(Dir.Path()));
    auto session = testsession::MakeSession(*engine);
    session->Open(u"maker:1", u"Maker", u"");
    session->Login(AdminName, AdminPassword);
    TWYVDatabaseContainer* database = session->BeginCreateDatabase(DatabaseName);
    database->SetPath(u"Notewell5");
    session->EndCreateDatabase(database);
    session->Logout();
    session->Close();
  }

  TWYVCommsSettings ClientSettings() {
    const TWYVEngineManagerSettings& s = Engine->Settings();
    return TWYVCommsSettings::Make(s.Signature(), s.CommsEncryptionPassword(), s.CharacterSet());
  }
  std::unique_ptr<RawClient> NewClient() { return std::make_unique<RawClient>(Port, ClientSettings()); }
  // The client's own remote session manager for this server, ping off.
  std::unique_ptr<TWYVRemoteSessionManager> NewRemote(TWYVEngineManager& ClientEngine) {
    auto remote = TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(ClientEngine, false);
    remote->SetAddress(u"127.0.0.1");
    remote->SetPort(Port);
    remote->SetConnectionTimeout(5);
    remote->SetTimeoutMs(20000);
    remote->SetPing(false);
    return remote;
  }
  bool WaitForSessions(int32_t Count) {
    return WaitUntil([&] { return Engine->SessionCount() == Count; });
  }

  int32_t Port = 0;
};

}  // namespace wyv::testserver
