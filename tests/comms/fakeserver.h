// FakeServer: a scripted stand-in for a database server, for tests of the
// remote client (sessions, databases, components).
//
// It listens on 127.0.0.1 at an ephemeral port (Port()), serves one
// connection at a time on a thread of its own, and speaks the message frame
// through the comms layer's own frame code (signature digest, padding,
// compression, encipherment), so a test talks to it with a real client over
// real TCP. Every frame it receives is recorded with its exact wire bytes and
// its plain body (Requests()).
//
// Each request is answered by a handler, chosen by request code: a one-shot
// handler (OnNext) first, then the standing one (On), then the default. A
// handler gets a FakeExchange and may reply, reply with an error, send
// callbacks (and read their answers), send raw bytes, drop the connection, or
// do nothing at all (silence: the client's wait runs into its time-out).
//
// Defaults: 2 (connect) answers ServerVersion, build 5, "WYVMELDRAPO",
// SessionHandle and, for clients and servers of 2.16 or later, UniqueID, and
// switches the connection to the client's encryption flag; 5 (reconnect),
// 3 (login), 34 (close database), 8, 40, 41, 42 answer an empty reply; 33
// (open database) answers the next database handle (1, 2, ...); 300 and 301
// answer "FakeServer"; 4 (logout) and 800 (ping) get no reply; anything
// else gets error 1103.
//
// Handlers run on the server's thread: keep their state inside the
// exchange, or behind the server's accessors, which are thread-safe.
//
// Typical use:
//   commstest::FakeServer server;
//   server.OnNext(33, [](commstest::FakeExchange& x) { x.ReplyError(401, u"No such database", 0, 0); });
//   session.SetAddress(u"127.0.0.1"); session.SetPort(server.Port());
//   ... session.Open(...); ...
//   EXPECT_EQ(server.Codes(), (std::vector<int32_t>{2, 33}));
//
// Link a test executable with the wyv_comms_fakeserver library to use it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/comms/wyvcommsstream.h"
#include "platform/wyvsockets.h"

namespace wyv {
class TWYVMemoryStream;
}

namespace wyv::commstest {

// One frame as the fake server received it.
struct FakeFrame {
  int32_t Code = 0;              // the frame code
  int32_t Compression = 0;       // the header's compression word
  bool Enciphered = false;       // whether its body travelled enciphered
  int32_t Connection = 0;        // 1 for the first accepted connection, 2 for the next, ...
  std::vector<uint8_t> Wire;     // the whole frame exactly as received: header, body, padding
  std::vector<uint8_t> Body;     // the plain body: deciphered and inflated
};

using FakeBodyWriter = std::function<void(TWYVMemoryStream& Body)>;

class FakeServer;

// One request being answered; handed to a handler.
class FakeExchange {
 public:
  const FakeFrame& Request() const { return FRequest; }
  // A reader over the plain body, at its start (in the server's character set).
  TWYVMemoryStream& Body() { return *FBody; }

  // Sends a reply with this code (0 for success) and body.
  void Reply(int32_t Code, const FakeBodyWriter& WriteBody = {});
  // Sends an error reply: the message, then (unless WithPosition is false,
  // as from servers before 1.09) the line and column.
  void ReplyError(int32_t Code, std::u16string_view Msg, int32_t Line = 0, int32_t Column = 0,
                  bool WithPosition = true);
  // Sends a callback frame and waits for the client's answer (also recorded
  // in Requests()). The answer's Code is 0 when the connection ended first.
  FakeFrame Callback(int32_t Code, const FakeBodyWriter& WriteBody = {});
  // Sends bytes as they stand (no frame around them): malformed replies.
  void SendRaw(const std::vector<uint8_t>& Bytes);
  // Closes the connection now, without a reply.
  void Drop();
  bool Dropped() const { return FDropped; }

 private:
  friend class FakeServer;
  FakeExchange(FakeServer& Server, void* Connection, FakeFrame Request);
  ~FakeExchange();

  FakeServer& FServer;
  void* FConnection;
  FakeFrame FRequest;
  std::unique_ptr<TWYVMemoryStream> FBody;
  bool FDropped = false;
};

using FakeHandler = std::function<void(FakeExchange& Exchange)>;

class FakeServer {
 public:
  // Frames are signed with the settings' signature and enciphered with their
  // comms password digest: give the same settings as the client. The default
  // is the engine's: the default signature and comms encryption password.
  explicit FakeServer(const TWYVCommsSettings& Settings = DefaultSettings());
  static TWYVCommsSettings DefaultSettings() {
    return TWYVCommsSettings::Make(WYV_DEFAULT_SIGNATURE, WYV_DEFAULT_ENCRYPTION_PASSWORD);
  }
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int32_t Port() const { return FPort; }

  // The standing handler of a request code (replaces an earlier one).
  void On(int32_t Code, FakeHandler Handler);
  // A handler for the next request with this code only; several queue up.
  void OnNext(int32_t Code, FakeHandler Handler);

  // What the connect reply announces.
  void SetServerVersion(int64_t Value);  // Currency x 10,000; 22,600 by default
  void SetSessionHandle(int32_t Value);  // 7 by default
  void SetUniqueID(std::u16string_view Value);

  // Every frame received so far, in order.
  std::vector<FakeFrame> Requests() const;
  std::vector<int32_t> Codes() const;
  int32_t CountOf(int32_t Code) const;
  // Waits until at least Count frames were received; false on time-out.
  bool WaitForRequests(size_t Count, int32_t TimeoutMs = 2000) const;
  // Connections accepted so far.
  int32_t Connections() const;
  // Closes the connection being served (if any) and returns once it is closed.
  void DropConnection();

 private:
  friend class FakeExchange;
  struct Connection;

  void Run();
  void Serve(platform::SocketHandle Socket, int32_t Number);
  void Record(const FakeFrame& Frame);
  FakeHandler TakeHandler(int32_t Code);
  void DefaultHandler(FakeExchange& Exchange);
  // Receives one frame; false when the connection ended or the server stops.
  bool ReceiveFrame(Connection& C, FakeFrame& Frame);

  TWYVCommsSettings FSettings;
  platform::SocketHandle FListener = platform::InvalidSocket;
  int32_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FDropRequested{false};
  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::vector<FakeFrame> FRequests;
  std::map<int32_t, FakeHandler> FHandlers;
  std::map<int32_t, std::vector<FakeHandler>> FNextHandlers;
  int32_t FConnections = 0;
  bool FServing = false;
  int64_t FServerVersion = 22600;
  int32_t FSessionHandle = 7;
  std::u16string FUniqueID = u"{5F0C1E2A-7B3D-4E8F-9A10-2B3C4D5E6F70}";
  int32_t FNextDatabaseHandle = 1;
  std::thread FThread;
};

}  // namespace wyv::commstest
