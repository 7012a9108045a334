// The comms manager over real TCP on 127.0.0.1: chunked frames with progress,
// time-outs, lost connections and hostile headers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "engine/comms/wyvcommsmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyv::commstest;

namespace {

// A client manager bound to the client side of a fresh loopback pair.
struct Connection {
  // Declared before Client, which is given a pointer to the pair's client socket, so the socket
  // outlives the manager.
  SocketPair Pair;
  TestCommsManager Client{kSettings};
  Connection() {
    Client.Open(&Pair.Client);
    Client.SetTimeoutMs(2000);
  }
};

// Runs a server manager over the peer side (taking over its socket): receives
// one frame and answers it with code 0 and the same body.
void EchoOnce(platform::SocketHandle Peer) {
  TWYVServerClientSocketWrapper w(Peer, nullptr);
  TestCommsManager server(kSettings);
  server.SetAdaptiveCompression(true);
  server.SetTimeoutMs(2000);
  server.Open(&w);
  // Left empty on purpose of the check below: Receive then takes a request from the manager's
  // pool, and after PutRequest exactly one is idle.
  std::unique_ptr<TWYVCommsRequest> r;
  bool stay = false;
  server.Receive(r, stay);
  // ASSERT_TRUE needs a function returning void and leaves only this helper, not the test that
  // called it.
  ASSERT_TRUE(stay);
  ASSERT_TRUE(r);
  r->StartReading();
  // The body starts after the 32-byte header. It is copied out before StartWriting turns the
  // request round for the reply.
  std::vector<uint8_t> body(r->Stream().Memory() + 32, r->Stream().Memory() + r->Stream().Size());
  r->StartWriting(0);
  if (!body.empty()) r->Stream().Write(body.data(), int32_t(body.size()));
  r->FinishWriting();
  server.Send(*r);
  server.PutRequest(std::move(r));
  EXPECT_EQ(server.IdleRequests(), 1);
  w.Close();
}

}  // namespace

// Sends 200 KiB to an echoing peer and checks the bytes that come back, then the progress reports
// of both directions against the same frame size.
TEST(CommsManager, ALargeFrameTravelsInChunksWithProgress) {
  Connection c;
  c.Client.ReceiveProgress().SetInterval(0);  // report every chunk
  c.Client.SendProgress().SetInterval(0);
  // The peer must be reading while the client sends, since a frame of this size may not fit into
  // the socket buffers.
  std::thread server(EchoOnce, c.Pair.Peer);
  // std::thread has already copied the handle, so clearing it here does not reach the echo side.
  c.Pair.Peer = platform::InvalidSocket;  // the echo side closes it

  std::vector<uint8_t> body(200 * 1024);
  // The first term repeats every 256 bytes; the second adds one per 512 bytes, so neighbouring 64
  // KiB stretches differ: byte 0 is 0, byte 65536 is 128.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 31 + (i >> 9));
  auto r = c.Client.GetNewRequest();
  r->StartWriting(251);
  r->Stream().Write(body.data(), int32_t(body.size()));
  r->FinishWriting();
  c.Client.SendAndReceive(r);
  server.join();

  EXPECT_EQ(r->Stream().Code(), 0);
  ASSERT_EQ(r->Stream().BodySize(), int32_t(body.size()));
  EXPECT_EQ(0, std::memcmp(r->Stream().Memory() + 32, body.data(), body.size()));

  const int32_t frame = 32 + int32_t(body.size());
  for (auto* reports : {&c.Client.SendReports, &c.Client.ReceiveReports}) {
    // The frame is 204,832 bytes: three chunks of 65,536 make 196,608, and a fourth carries the
    // remaining 8,224. With the start and finish reports that gives six.
    ASSERT_GE(reports->size(), 6u);  // start, four chunks of at most 64 KiB, finish
    EXPECT_EQ(reports->front().NumBytes, 0);
    EXPECT_EQ(reports->front().PercentDone, 0);
    EXPECT_EQ(reports->back().NumBytes, frame);
    EXPECT_EQ(reports->back().PercentDone, 100);
    for (size_t i = 1; i < reports->size(); ++i) {
      EXPECT_GE((*reports)[i].NumBytes, (*reports)[i - 1].NumBytes);
      // At most one chunk per step (the first step of a receive includes the header).
      EXPECT_LE((*reports)[i].NumBytes - (*reports)[i - 1].NumBytes, 65536 + 32);
    }
  }
}

// The same silence has two outcomes: SendAndReceive turns it into error 1101, while a bare Receive
// only sets stay to false.
TEST(CommsManager, ASilentPeerTimesOutWith1101AndThePooledRequestGoesBack) {
  Connection c;
  c.Client.SetTimeoutMs(80);
  auto r = c.Client.GetNewRequest();
  r->StartWriting(33);
  r->FinishWriting();
  std::u16string msg;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { c.Client.SendAndReceive(r); }, &msg), 1101);
  // The bound is 5 ms below the time-out, which leaves room for a wait that ends slightly early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(75));
  EXPECT_EQ(msg, u"The connection to the server at '127.0.0.1' has been lost ('Timed out while receiving stream')");
  EXPECT_EQ(c.Client.Timeouts, 1);

  // Receiving into a pooled request: given back, and the caller gets none.
  std::unique_ptr<TWYVCommsRequest> pooled;
  bool stay = true;
  c.Client.Receive(pooled, stay);
  EXPECT_FALSE(stay);
  EXPECT_EQ(pooled, nullptr);
  // The test still holds r, so the one idle request is the one Receive took for itself.
  EXPECT_EQ(c.Client.IdleRequests(), 1);
}

TEST(CommsManager, AHandlerThatKeepsWaitingGetsTheLateReply) {
  Connection c;
  // With 200 further waits of 60 ms the client holds out for about 12 seconds, against a reply due
  // after some 150 ms.
  c.Client.SetTimeoutMs(60);
  // A wide window: under a loaded sanitizer run the late thread may start long after 150 ms.
  c.Client.TimeoutsToWait = 200;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EchoOnce(c.Pair.Peer);
  });
  auto r = c.Client.GetNewRequest();
  r->StartWriting(33);
  r->Stream().WriteInteger(42);
  r->FinishWriting();
  c.Client.SendAndReceive(r);
  late.join();
  // Cleared only after the join, because the late thread reads Pair.Peer through a reference when
  // it wakes.
  c.Pair.Peer = platform::InvalidSocket;
  EXPECT_GE(c.Client.Timeouts, 1);
  EXPECT_EQ(r->Stream().ReadInteger(), 42);
}

TEST(CommsManager, AHeaderSplitOverSeveralPiecesIsNotALostConnection) {
  Connection c;
  // Never opened: it only builds the frame, and the bytes go out through SendRaw.
  TestCommsManager tx(kSettings);
  auto w = tx.GetNewRequest();
  w->StartWriting(0);
  w->Stream().WriteString(u"split");
  w->FinishWriting();
  const uint8_t* f = w->WriteStream().Memory();
  const int32_t n = w->WriteStream().Size();
  // The cuts fall after bytes 5 and 25, both inside the 32-byte header, so the last piece brings
  // the final 7 header bytes together with the body.
  std::thread peer([&] {
    c.Pair.SendRaw(f, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.Pair.SendRaw(f + 5, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.Pair.SendRaw(f + 25, size_t(n - 25));
  });
  std::unique_ptr<TWYVCommsRequest> r;
  bool stay = false;
  c.Client.Receive(r, stay);
  peer.join();
  ASSERT_TRUE(stay);
  r->StartReading();
  EXPECT_EQ(r->Stream().ReadString(), u"split");
}

// The expected texts also place the size limit: a claim of 200 MiB passes the size check and fails
// only for want of data, while 300 MiB is refused outright.
TEST(CommsManager, HostileHeadersAreRefusedWithTheirTextsAndNoLargeAllocation) {
  const TWYVDigest good = kSettings.SignatureDigest;
  const TWYVDigest bad = DigestOfText(u"someone else", csUnicode);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool closeAfter;
    const char16_t* text;
  };
  std::vector<uint8_t> truncated = RawHeader(good, 4096, 4096, 0, 0);
  // 100 bytes in all stand against a claim of 4096, so the body can never be completed.
  truncated.resize(100, 7);
  std::vector<uint8_t> hugeClaim = RawHeader(good, 200 * 1024 * 1024, 200 * 1024 * 1024, 0, 0);
  hugeClaim.resize(64, 1);
  Case cases[] = {
      {"bad digest", RawHeader(bad, 32, 32, 0, 0), false, u"The stream signature received is invalid"},
      {"2 GiB claim", RawHeader(good, 2147483608, 2147483608, 0, 0), false, u"The stream size received is invalid"},
      {"above the limit", RawHeader(good, 300 * 1024 * 1024, 300 * 1024 * 1024, 0, 0), false,
       u"The stream size received is invalid"},
      {"too small", RawHeader(good, 24, 24, 0, 0), false, u"The stream size received is invalid"},
      {"unaligned", RawHeader(good, 36, 36, 0, 0), false, u"The stream size received is invalid"},
      {"unaligned beyond aligned", RawHeader(good, 40, 48, 0, 0), false, u"The stream size received is invalid"},
      {"truncated body", truncated, true, u"There was an error while receiving the stream"},
      {"big claim, little data", hugeClaim, true, u"There was an error while receiving the stream"},
      {"short header", std::vector<uint8_t>(good.Data().begin(), good.Data().end()), true,
       u"The stream signature was not received"},
      {"nothing at all", {}, true, u"The stream signature was not received"},
  };
  for (Case& k : cases) {
    Connection c;
    if (!k.bytes.empty()) c.Pair.SendRaw(k.bytes.data(), k.bytes.size());
    // Closing the peer turns missing bytes into an error instead of a time-out. The cases that
    // keep it open must be refused on the header alone.
    if (k.closeAfter) c.Pair.ClosePeer();
    // A request passed in by the caller stays with the caller when Receive throws, so its capacity
    // can be looked at afterwards.
    auto r = c.Client.GetNewRequest();
    std::u16string msg;
    bool stay = true;
    EXPECT_EQ(ErrorCodeOf([&] { c.Client.Receive(r, stay); }, &msg), 1101) << k.name;
    EXPECT_EQ(msg, std::u16string(u"The connection to the server at '127.0.0.1' has been lost ('") + k.text + u"')")
        << k.name;
    // Nothing near the claimed size was ever allocated.
    EXPECT_LE(r->ReadStream().Capacity(), 256 * 1024) << k.name;
  }
}

// The closed peer gives the usual reason text, but handshake mode changes the code from 1101 to
// 1100 and the wording around it. The pooled request goes back on this error path too.
TEST(CommsManager, DuringTheHandshakeAFailureIs1100) {
  Connection c;
  c.Client.SetInitializingConnection(true);
  c.Pair.ClosePeer();
  std::unique_ptr<TWYVCommsRequest> r;
  bool stay = true;
  std::u16string msg;
  EXPECT_EQ(ErrorCodeOf([&] { c.Client.Receive(r, stay); }, &msg), 1100);
  EXPECT_EQ(msg, u"A connection to the server at '127.0.0.1' cannot be established ('The stream signature was not "
                 u"received')");
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(c.Client.IdleRequests(), 1);
}

TEST(CommsManager, SendingOnALostConnectionIs1101WithTheSocketText) {
  Connection c;
  c.Pair.ClosePeer();
  auto r = c.Client.GetNewRequest();
  r->StartWriting(33);
  std::vector<uint8_t> body(256 * 1024, 1);
  r->Stream().Write(body.data(), int32_t(body.size()));
  r->FinishWriting();
  std::u16string msg;
  int32_t code = 0;
  // The first sends may succeed, because TCP accepts bytes before it learns that the peer is gone.
  // The loop repeats the frame up to 50 times and stops at the first error.
  for (int i = 0; i < 50 && code == 0; ++i) code = ErrorCodeOf([&] { c.Client.Send(*r); }, &msg);
  EXPECT_EQ(code, 1101);
  EXPECT_NE(msg.find(u"on API 'send'"), std::u16string::npos) << ToUtf8(msg);
  EXPECT_FALSE(c.Pair.Client.Connected());
}

// Without Open there is no socket to work on: both calls return without an error, and not even a
// starting progress report is made.
TEST(CommsManager, ANotOpenedManagerDoesNothing) {
  TestCommsManager m(kSettings);
  auto r = m.GetNewRequest();
  r->StartWriting(1);
  r->FinishWriting();
  m.Send(*r);
  bool stay = false;
  m.Receive(r, stay);
  EXPECT_FALSE(stay);
  EXPECT_TRUE(m.SendReports.empty());
}

// Here the client's own socket is closed. The reason differs from that for a peer that closed,
// where the signature was not received.
TEST(CommsManager, ReceivingOnAClosedSocketIsAnErrorNotAnOldFrame) {
  Connection c;
  c.Pair.Client.Close();
  auto r = c.Client.GetNewRequest();
  bool stay = true;
  std::u16string msg;
  EXPECT_EQ(ErrorCodeOf([&] { c.Client.Receive(r, stay); }, &msg), 1101);
  EXPECT_EQ(msg, u"The connection to the server at '127.0.0.1' has been lost ('There was an error while receiving the "
                 u"stream')");
}

// The peer sends 10 bytes and stays connected, so a partly received header ends as a time-out, not
// as a lost connection, and the pooled request is returned.
TEST(CommsManager, APeerThatFallsSilentInsideAHeaderTimesOut) {
  Connection c;
  c.Client.SetTimeoutMs(60);
  std::vector<uint8_t> h = RawHeader(kSettings.SignatureDigest, 32, 32, 0, 0);
  c.Pair.SendRaw(h.data(), 10);
  std::unique_ptr<TWYVCommsRequest> r;
  bool stay = true;
  c.Client.Receive(r, stay);
  EXPECT_FALSE(stay);
  EXPECT_EQ(c.Client.Timeouts, 1);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(c.Client.IdleRequests(), 1);
}
