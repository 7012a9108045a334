// Small helpers of the comms tests: a plain loopback listener.
// Shared by the comms and server tests (tests/support/: the helpers more than
// one test folder uses).
#pragma once

#include <gtest/gtest.h>

#include "engine/comms/wyvsocketerror.h"
#include "platform/wyvsockets.h"

namespace wyv::commstest {

// A listening socket on 127.0.0.1 at an ephemeral port.
class Listener {
 public:
  Listener() {
    FSocket = platform::SocketCreateTcp();
    platform::SocketAddressIPv4 a{};
    platform::ParseIPv4("127.0.0.1", a.Address);
    EXPECT_EQ(platform::SocketBind(FSocket, a), 0);
    EXPECT_EQ(platform::SocketListen(FSocket, 16), 0);
    EXPECT_EQ(platform::SocketLocalAddress(FSocket, a), 0);
    FPort = a.Port;
  }
  ~Listener() { platform::SocketClose(FSocket); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int32_t Port() const { return FPort; }
  platform::SocketHandle Accept() { return platform::SocketAccept(FSocket); }

 private:
  platform::SocketHandle FSocket;
  int32_t FPort = 0;
};

}  // namespace wyv::commstest

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv::commstest {

// A comms manager that behaves as the client's does: a broken connection is
// error 1100 during the handshake and 1101 after it; a time-out gives up.
// It records progress reports and traces.
class TestCommsManager : public TWYVCommsManager {
 public:
  explicit TestCommsManager(const TWYVCommsSettings& Settings)
      : TWYVCommsManager(nullptr, &FSettings, &FZip), FSettings(Settings) {}

  struct Report {
    int32_t NumBytes;
    int32_t PercentDone;
  };
  std::vector<Report> SendReports, ReceiveReports;
  std::vector<TWYVCommsTrace> Traces;
  int32_t Timeouts = 0;
  // How many time-outs to sit out before giving up.
  int32_t TimeoutsToWait = 0;
  std::u16string ServerName = u"127.0.0.1";

  // One request and its reply, as the client sends them; a reply that does
  // not come in time disconnects with 1101.
  void SendAndReceive(std::unique_ptr<TWYVCommsRequest>& Request) {
    Send(*Request);
    bool stay = true;
    Receive(Request, stay);
    if (!stay)
      RaiseError(WYV_ERR_REMOTE_CONNECTION_LOST, SRemoteConnectionLost, {ServerName, SStreamTimedOut});
    Request->StartReading();
  }

 protected:
  void DoTimeout(bool& StayConnected) override {
    ++Timeouts;
    StayConnected = Timeouts <= TimeoutsToWait;
  }
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override { SendReports.push_back({NumBytes, PercentDone}); }
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override {
    ReceiveReports.push_back({NumBytes, PercentDone});
  }
  void DoConnectionError(std::u16string_view Msg) override {
    if (InitializingConnection())
      RaiseError(WYV_ERR_REMOTE_CONNECT, SRemoteConnectError, {ServerName, Msg});
    RaiseError(WYV_ERR_REMOTE_CONNECTION_LOST, SRemoteConnectionLost, {ServerName, Msg});
  }
  void DoTrace(const TWYVCommsTrace& Trace) override { Traces.push_back(Trace); }

 private:
  TWYVCommsSettings FSettings;
  TWYVCompressionManager FZip;
};

// A connected pair on 127.0.0.1: a client wrapper and the raw accepted socket.
struct SocketPair {
  Listener L;
  TWYVClientSocketWrapper Client;
  platform::SocketHandle Peer = platform::InvalidSocket;
  SocketPair() {
    Client.Open(u"", u"127.0.0.1", u"", L.Port(), 2000, true);
    Peer = L.Accept();
  }
  ~SocketPair() {
    if (Peer != platform::InvalidSocket) platform::SocketClose(Peer);
  }
  void SendRaw(const void* Data, size_t Count) {
    const char* p = static_cast<const char*>(Data);
    while (Count > 0) {
      int64_t n = platform::SocketSend(Peer, p, Count);
      ASSERT_GT(n, 0);
      p += n;
      Count -= size_t(n);
    }
  }
  void ClosePeer() {
    platform::SocketClose(Peer);
    Peer = platform::InvalidSocket;
  }
};

// A 32-byte header as a peer might send it.
inline std::vector<uint8_t> RawHeader(const TWYVDigest& Digest, int32_t Aligned, int32_t Unaligned, int32_t Word,
                                      int32_t Code) {
  std::vector<uint8_t> h(32);
  std::memcpy(h.data(), Digest.Data().data(), 16);
  WriteInt32LE(h.data() + 16, Aligned);
  WriteInt32LE(h.data() + 20, Unaligned);
  WriteInt32LE(h.data() + 24, Word);
  WriteInt32LE(h.data() + 28, Code);
  return h;
}

// The settings both ends of the comms tests share.
inline const TWYVCommsSettings kSettings = TWYVCommsSettings::Make(u"test signature", u"test password");

}  // namespace wyv::commstest
