/*
 * Runs a scripted server on one thread: it accepts a client, reads a frame, records it, hands it
 * to a handler, and repeats until the connection ends, then accepts the next client. Handlers
 * answer through an exchange that borrows the connection, so replies leave by the same comms
 * object that reads the frames. The test's thread shares the handlers, the recorded frames and the
 * announced values with the server's thread under one mutex, which is not held while a handler
 * runs. Stop and drop requests are atomic flags, looked at when a short wait runs out.
 */
#include "comms/fakeserver.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvcommsrequest.h"
#include "engine/comms/wyvframerules.h"
#include "engine/comms/wyvsocket.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv::commstest {

namespace {

// Serves both as the comms time-out and as the wait for a new client, so an idle server notices a
// stop request after about this long.
constexpr int32_t kPollMs = 10;

// The server's side of the frame code: a wait that runs out asks whether to
// go on; a broken connection ends the connection.
class ServerComms : public TWYVCommsManager {
 public:
  ServerComms(const TWYVCommsSettings* Settings, TWYVCompressionManager* Zip, std::atomic<bool>& Stop,
              std::atomic<bool>& Drop)
      : TWYVCommsManager(nullptr, Settings, Zip), FStop(Stop), FDrop(Drop) {}

  // Not derived from std::exception, so a catch of that type lets it pass; Reply and ReceiveFrame
  // catch it by its own type.
  struct ConnectionEnded {};

 protected:
  // Answering false makes Receive return without a frame and without an error, which ends the loop
  // in Serve.
  void DoTimeout(bool& StayConnected) override { StayConnected = !FStop.load() && !FDrop.load(); }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(std::u16string_view) override { throw ConnectionEnded{}; }
  void DoTrace(const TWYVCommsTrace&) override {}

 private:
  std::atomic<bool>& FStop;
  std::atomic<bool>& FDrop;
};

}  // namespace

// Comms is given pointers to Wrapper and Zip, so both are declared before it: they are built first
// and destroyed last.
struct FakeServer::Connection {
  Connection(platform::SocketHandle Socket, const TWYVCommsSettings* Settings, std::atomic<bool>& Stop,
             std::atomic<bool>& Drop, int32_t Number)
      : Wrapper(Socket), Comms(Settings, &Zip, Stop, Drop), Number(Number) {
    Comms.Open(&Wrapper);
    Comms.SetTimeoutMs(kPollMs);
  }
  TWYVSocketWrapper Wrapper;
  TWYVCompressionManager Zip;
  ServerComms Comms;
  int32_t Number;
  bool Closed = false;

  // May be called repeatedly: by a failed send, by a handler's Drop and again at the end of Serve.
  // Closed is set first, so later calls return at once.
  void Close() {
    if (Closed) return;
    Closed = true;
    Comms.Close();
    try {
      Wrapper.Close();
    } catch (...) {
    }
  }
};

// ---- Exchange ----------------------------------------------------------------------

FakeExchange::FakeExchange(FakeServer& Server, void* Connection, FakeFrame Request)
    : FServer(Server), FConnection(Connection), FRequest(std::move(Request)) {
  FBody = std::make_unique<TWYVMemoryStream>(Server.FSettings.CharacterSet);
  if (!FRequest.Body.empty()) FBody->Write(FRequest.Body.data(), int32_t(FRequest.Body.size()));
  FBody->Position(0);
}

// Defined here because the header only forward-declares TWYVMemoryStream, and destroying FBody
// needs the complete type.
FakeExchange::~FakeExchange() = default;

// Does nothing once the connection is closed, so a handler may go on replying after a Drop. A send
// that fails closes the connection instead of throwing into the handler; Serve then leaves its
// loop when the handler returns.
void FakeExchange::Reply(int32_t Code, const FakeBodyWriter& WriteBody) {
  auto& c = *static_cast<FakeServer::Connection*>(FConnection);
  if (c.Closed) return;
  std::unique_ptr<TWYVCommsRequest> r = c.Comms.GetNewRequest();
  r->StartWriting(Code);
  if (WriteBody) WriteBody(r->Stream());
  r->FinishWriting();
  try {
    c.Comms.Send(*r);
  } catch (const ServerComms::ConnectionEnded&) {
    c.Close();
  }
  c.Comms.PutRequest(std::move(r));
}

void FakeExchange::ReplyError(int32_t Code, std::u16string_view Msg, int32_t Line, int32_t Column,
                              bool WithPosition) {
  const std::u16string msg(Msg);
  Reply(Code, [&](TWYVMemoryStream& s) {
    s.WriteString(msg);
    if (WithPosition) {
      s.WriteInteger(Line);
      s.WriteInteger(Column);
    }
  });
}

// Takes the client's next frame as the answer, whatever its code. That frame is recorded like any
// other but gets no handler of its own.
FakeFrame FakeExchange::Callback(int32_t Code, const FakeBodyWriter& WriteBody) {
  Reply(Code, WriteBody);
  auto& c = *static_cast<FakeServer::Connection*>(FConnection);
  FakeFrame answer;
  if (c.Closed || !FServer.ReceiveFrame(c, answer)) return FakeFrame{};
  return answer;
}

void FakeExchange::SendRaw(const std::vector<uint8_t>& Bytes) {
  auto& c = *static_cast<FakeServer::Connection*>(FConnection);
  if (c.Closed || Bytes.empty()) return;
  try {
    size_t done = 0;
    // One call may take fewer bytes than offered, so the rest is sent from where it stopped.
    while (done < Bytes.size()) {
      const int32_t n = c.Wrapper.SendBuffer(Bytes.data() + done, int32_t(Bytes.size() - done));
      if (n <= 0) break;
      done += size_t(n);
    }
  } catch (const std::exception&) {
    c.Close();
  }
}

void FakeExchange::Drop() {
  static_cast<FakeServer::Connection*>(FConnection)->Close();
  FDropped = true;
}

// ---- Server --------------------------------------------------------------------------

FakeServer::FakeServer(const TWYVCommsSettings& Settings) : FSettings(Settings) {
  FListener = platform::SocketCreateTcp();
  platform::SocketAddressIPv4 a{};
  platform::ParseIPv4("127.0.0.1", a.Address);
  // Port 0 lets the system pick a free port; SocketLocalAddress then reads back which one it was.
  a.Port = 0;
  if (FListener == platform::InvalidSocket || platform::SocketBind(FListener, a) != 0 ||
      platform::SocketListen(FListener, 16) != 0 || platform::SocketLocalAddress(FListener, a) != 0)
    throw std::runtime_error("the fake server cannot listen on 127.0.0.1");
  FPort = a.Port;
  // Started last, because Run uses the listener at once.
  FThread = std::thread([this] { Run(); });
}

// The listener is closed only after the join, since Run may still be waiting on it. A handler that
// is still running is waited for.
FakeServer::~FakeServer() {
  FStop.store(true);
  if (FThread.joinable()) FThread.join();
  platform::SocketClose(FListener);
}

void FakeServer::On(int32_t Code, FakeHandler Handler) {
  std::lock_guard<std::mutex> g(FMutex);
  FHandlers[Code] = std::move(Handler);
}

void FakeServer::OnNext(int32_t Code, FakeHandler Handler) {
  std::lock_guard<std::mutex> g(FMutex);
  FNextHandlers[Code].push_back(std::move(Handler));
}

void FakeServer::SetServerVersion(int64_t Value) {
  std::lock_guard<std::mutex> g(FMutex);
  FServerVersion = Value;
}

void FakeServer::SetSessionHandle(int32_t Value) {
  std::lock_guard<std::mutex> g(FMutex);
  FSessionHandle = Value;
}

void FakeServer::SetUniqueID(std::u16string_view Value) {
  std::lock_guard<std::mutex> g(FMutex);
  FUniqueID = Value;
}

std::vector<FakeFrame> FakeServer::Requests() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FRequests;
}

std::vector<int32_t> FakeServer::Codes() const {
  std::lock_guard<std::mutex> g(FMutex);
  std::vector<int32_t> codes;
  for (const FakeFrame& f : FRequests) codes.push_back(f.Code);
  return codes;
}

int32_t FakeServer::CountOf(int32_t Code) const {
  std::lock_guard<std::mutex> g(FMutex);
  int32_t n = 0;
  for (const FakeFrame& f : FRequests) n += f.Code == Code ? 1 : 0;
  return n;
}

bool FakeServer::WaitForRequests(size_t Count, int32_t TimeoutMs) const {
  std::unique_lock<std::mutex> g(FMutex);
  // The condition is tested before the first wait, so frames that came earlier count too, as do
  // callback answers.
  return FChanged.wait_for(g, std::chrono::milliseconds(TimeoutMs), [&] { return FRequests.size() >= Count; });
}

int32_t FakeServer::Connections() const {
  std::lock_guard<std::mutex> g(FMutex);
  return FConnections;
}

// Waits until Run has seen Serve return. Call it from the test's thread: a handler calling it
// would wait for a Serve that cannot return before that handler does.
void FakeServer::DropConnection() {
  std::unique_lock<std::mutex> g(FMutex);
  if (!FServing) return;
  FDropRequested.store(true);
  FChanged.wait(g, [&] { return !FServing; });
  FDropRequested.store(false);
}

// Runs before the frame's handler is chosen, so WaitForRequests can return while the reply is
// still to be sent.
void FakeServer::Record(const FakeFrame& Frame) {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FRequests.push_back(Frame);
  }
  FChanged.notify_all();
}

// Hands out the handler by value and releases the lock before it runs, so a handler may itself
// call On, OnNext or Codes without a deadlock. One-shot handlers leave in the order they were
// added.
FakeHandler FakeServer::TakeHandler(int32_t Code) {
  std::lock_guard<std::mutex> g(FMutex);
  auto next = FNextHandlers.find(Code);
  if (next != FNextHandlers.end() && !next->second.empty()) {
    FakeHandler h = std::move(next->second.front());
    next->second.erase(next->second.begin());
    return h;
  }
  auto standing = FHandlers.find(Code);
  if (standing != FHandlers.end()) return standing->second;
  return [this](FakeExchange& x) { DefaultHandler(x); };
}

void FakeServer::DefaultHandler(FakeExchange& x) {
  switch (x.Request().Code) {
    case WYV_CODE_CONNECT: {
      const int64_t clientVersion = x.Body().ReadCurrency();
      int64_t version;
      int32_t handle;
      std::u16string id;
      {
        std::lock_guard<std::mutex> g(FMutex);
        version = FServerVersion;
        handle = FSessionHandle;
        id = FUniqueID;
      }
      x.Reply(0, [&](TWYVMemoryStream& s) {
        s.WriteCurrency(version);
        s.WriteInteger(5);
        s.WriteString(u"WYVMELDRAPO");
        s.WriteInteger(handle);
        // Both sides must be at 21600 (2.16) or later: with the default server version of 22600, a
        // client announcing 21500 gets a reply that ends after the handle.
        if (clientVersion >= 21600 && version >= 21600) s.WriteString(id);
      });
      break;
    }
    case 4:
    case 800:
      break;
    case 33: {
      int32_t handle;
      {
        std::lock_guard<std::mutex> g(FMutex);
        // Counts on over the server's whole life: a second connection does not start again at 1.
        handle = FNextDatabaseHandle++;
      }
      x.Reply(0, [&](TWYVMemoryStream& s) { s.WriteInteger(handle); });
      break;
    }
    case 3:
    case 5:
    case 8:
    case 34:
    case 40:
    case 41:
    case 42:
      x.Reply(0);
      break;
    case 300:
    case 301:
      x.Reply(0, [](TWYVMemoryStream& s) { s.WriteString(u"FakeServer"); });
      break;
    default:
      x.ReplyError(1103, u"An invalid or unknown request was sent to the server");
      break;
  }
}

// The wire bytes are copied before StartReading and the plain body after it, because the body is
// deciphered and inflated in between. A frame that is refused or cannot be read closes the
// connection and is not recorded.
bool FakeServer::ReceiveFrame(Connection& C, FakeFrame& Frame) {
  std::unique_ptr<TWYVCommsRequest> r = C.Comms.GetNewRequest();
  bool stay = true;
  try {
    C.Comms.Receive(r, stay);
  } catch (const ServerComms::ConnectionEnded&) {
    C.Close();
    return false;
  } catch (const std::exception&) {
    // A frame the comms layer refuses (bad signature or size) ends the connection.
    C.Close();
    return false;
  }
  if (!stay) {
    C.Comms.PutRequest(std::move(r));
    return false;
  }
  TWYVCommsMemoryStream& s = r->ReadStream();
  Frame = FakeFrame{};
  Frame.Code = s.Code();
  Frame.Compression = s.Compression();
  Frame.Connection = C.Number;
  Frame.Wire.assign(s.Memory(), s.Memory() + s.Size());
  // The handshakes travel plain; the connection's encryption starts after them.
  const bool handshake = Frame.Code == WYV_CODE_CONNECT || Frame.Code == WYV_CODE_RECONNECT;
  C.Comms.SetInitializingConnection(handshake);
  Frame.Enciphered = FrameBodyEnciphered(handshake, C.Comms.Encrypted(), Frame.Code);
  try {
    r->StartReading();
  } catch (const std::exception&) {
    C.Close();
    return false;
  }
  TWYVCommsMemoryStream& plain = r->ReadStream();
  Frame.Body.assign(plain.Memory() + WYV_FRAME_HEADER_SIZE, plain.Memory() + plain.Size());
  C.Comms.PutRequest(std::move(r));
  Record(Frame);
  return true;
}

void FakeServer::Serve(platform::SocketHandle Socket, int32_t Number) {
  Connection c(Socket, &FSettings, FStop, FDropRequested, Number);
  for (;;) {
    FakeFrame frame;
    if (!ReceiveFrame(c, frame)) break;
    FakeExchange x(*this, &c, frame);
    TakeHandler(frame.Code)(x);
    // Done after the handler, so the handshake's own reply goes out under the earlier setting. It
    // applies to scripted handlers too, as the flag is read from the request. The first three
    // reads only step over the fields before it.
    if ((frame.Code == WYV_CODE_CONNECT || frame.Code == WYV_CODE_RECONNECT) && !c.Closed) {
      // Field 4 of the connect and reconnect requests: the client's encryption flag.
      TWYVMemoryStream body(FSettings.CharacterSet);
      if (!frame.Body.empty()) body.Write(frame.Body.data(), int32_t(frame.Body.size()));
      body.Position(0);
      body.ReadCurrency();
      body.ReadInteger();
      body.ReadString();
      c.Comms.SetEncrypted(body.ReadBoolean());
    }
    // Lowered only now, so that a reply to a handshake is sent with the handshake mode still on.
    c.Comms.SetInitializingConnection(false);
    if (c.Closed) break;
  }
  c.Close();
}

void FakeServer::Run() {
  while (!FStop.load()) {
    if (platform::SocketWaitReadable(FListener, kPollMs) <= 0) continue;
    platform::SocketHandle s = platform::SocketAccept(FListener);
    if (s == platform::InvalidSocket) continue;
    int32_t number;
    {
      std::lock_guard<std::mutex> g(FMutex);
      number = ++FConnections;
      FServing = true;
    }
    FChanged.notify_all();
    // An exception that left the thread function would end the whole test program, so it is
    // swallowed here and the loop goes on to the next client.
    try {
      Serve(s, number);
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> g(FMutex);
      FServing = false;
    }
    FChanged.notify_all();
  }
}

}  // namespace wyv::commstest
