// Feeds one arbitrary request to a server connection thread, as a client on
// a socket would: a stand-in socket wrapper delivers a connect request, a
// login as Administrator and then the fuzzed request (its code picked by the
// first byte, the connect's client version by the second, the rest its
// body), and collects what the thread sends back. The thread must not
// crash, must answer each request with exactly one reply (none for a
// logout or a ping) and must leave no session behind once its dead
// sessions are swept.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/comms/wyvremoterequests.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/server/wyvserverengine.h"
#include "engine/server/wyvserverthread.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

constexpr int32_t Codes[] = {2, 3, 4, 5, 8, 33, 34, 38, 39, 40, 41, 42, 123, 182, 191, 226, 227, 242,
                             244, 250, 300, 301, 303, 304, 800, 9998, 9999, 10000, -1, 0};
constexpr int64_t RequestVersions[] = {10800, 10900, 20100, 20200, 20300, 21500, 21600, 22600};

// A connection that exists only in memory: reads come from Input, writes
// go to Output, and the end of Input is the client hanging up.
class StandInSocket : public TWYVServerClientSocketWrapper {
 public:
  StandInSocket(TWYVServerSocketWrapper* Server, std::vector<uint8_t> Input)
      : TWYVServerClientSocketWrapper(WYV_INVALID_SOCKET, Server), FInput(std::move(Input)) {
    FConnected.store(true);
  }
  int32_t SendBuffer(const void* Buffer, int32_t Count) override {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    Output.insert(Output.end(), p, p + Count);
    return Count;
  }
  int32_t ReceiveBuffer(void* Buffer, int32_t Count) override {
    const size_t n = std::min(size_t(Count), FInput.size() - FAt);
    std::memcpy(Buffer, FInput.data() + FAt, n);
    FAt += n;
    return int32_t(n);
  }
  bool WaitForData(int32_t) override { return true; }
  std::vector<uint8_t> Output;

 protected:
  void DoClose() override { FConnected.store(false); }

 private:
  std::vector<uint8_t> FInput;
  size_t FAt = 0;
};

class FuzzThread : public TWYVServerThread {
 public:
  using TWYVServerThread::TWYVServerThread;
  void Serve() { ServeConnection(); }
};

// Writes request frames as a client's comms manager does.
class FrameWriter : public TWYVCommsManager {
 public:
  explicit FrameWriter(const TWYVCommsSettings& Settings) : TWYVCommsManager(nullptr, &FSettings, &FZip), FSettings(Settings) {}
  void Add(std::vector<uint8_t>& Out, int32_t Code, const uint8_t* Body, size_t Size, bool Handshake,
           const std::function<void(TWYVMemoryStream&)>& Write = {}) {
    SetInitializingConnection(Handshake);
    std::unique_ptr<TWYVCommsRequest> request = GetNewRequest();
    request->StartWriting(Code);
    if (Write) Write(request->Stream());
    if (Size > 0) request->Stream().Write(Body, int32_t(Size));
    request->FinishWriting();
    TWYVCommsMemoryStream& s = request->WriteStream();
    const size_t at = Out.size();
    Out.resize(at + size_t(s.Size()));
    s.SetPosition(0);
    s.Read(Out.data() + at, s.Size());
    PutRequest(std::move(request));
  }

 protected:
  void DoTimeout(bool& StayConnected) override { StayConnected = false; }
  void DoSendProgress(int32_t, int32_t) override {}
  void DoReceiveProgress(int32_t, int32_t) override {}
  void DoConnectionError(std::u16string_view) override { std::abort(); }
  void DoTrace(const TWYVCommsTrace&) override {}

 private:
  TWYVCommsSettings FSettings;
  TWYVCompressionManager FZip;
};

struct Server {
  std::unique_ptr<TWYVServerEngineManager> Engine;
  std::unique_ptr<FuzzThread> Thread;
  std::unique_ptr<FrameWriter> Writer;
  std::filesystem::path Folder;
  Server() {
    std::random_device random;
    const auto folder =
        std::filesystem::temp_directory_path() / ("wyv_fuzz_server_request_" + std::to_string(random()));
    Folder = folder;
    std::filesystem::create_directories(folder);
    Engine = TWYVEngineManager::Create<TWYVServerEngineManager>();
    Engine->Settings().SetConfigPath(FromUtf8(folder.string()));
    Engine->AuthorizedAddresses().Add(u"*");
    Engine->SetMaxDeadSessions(0);
    Thread = std::make_unique<FuzzThread>(*Engine, &Engine->ServerSocket().SocketWrapper());
    const TWYVEngineManagerSettings& s = Engine->Settings();
    Writer = std::make_unique<FrameWriter>(
        TWYVCommsSettings::Make(s.Signature(), s.CommsEncryptionPassword(), s.CharacterSet()));
  }
  ~Server() {
    Thread.reset();
    Engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

// Reply frames in the bytes the thread sent, with their codes.
std::vector<int32_t> ReplyCodes(const std::vector<uint8_t>& Out) {
  std::vector<int32_t> codes;
  size_t at = 0;
  while (at + 32 <= Out.size()) {
    int32_t aligned = 0;
    int32_t code = 0;
    std::memcpy(&aligned, Out.data() + at + 16, 4);
    std::memcpy(&code, Out.data() + at + 28, 4);
    if (aligned < 32 || at + size_t(aligned) > Out.size()) std::abort();
    codes.push_back(code);
    at += size_t(aligned);
  }
  if (at != Out.size()) std::abort();
  return codes;
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_server_request) {
  if (Size < 2 || Size > 4096) return 0;
  Server& server = TheServer();
  const int32_t code = Codes[Data[0] % (sizeof(Codes) / sizeof(Codes[0]))];
  const int64_t version = RequestVersions[Data[1] % (sizeof(RequestVersions) / sizeof(RequestVersions[0]))];

  std::vector<uint8_t> input;
  server.Writer->Add(input, WYV_REQ_CONNECT, nullptr, 0, true, [&](TWYVMemoryStream& s) {
    s.WriteCurrency(version);
    s.WriteInteger(5);
    s.WriteString(WYV_CLIENT_TYPE);
    s.WriteBoolean(false);
    s.WriteString(u"fuzz:1");
    s.WriteString(u"Fuzz");
    s.WriteString(u"");
    s.WriteInteger(1);
    for (int i = 0; i < 21; ++i) s.WriteByte(0);
  });
  server.Writer->Add(input, WYV_REQ_LOGIN, nullptr, 0, false, [](TWYVMemoryStream& s) {
    s.WriteString(u"Administrator");
    s.WriteString(u"STBWhistle");
  });
  server.Writer->Add(input, code, Data + 2, Size - 2, code == WYV_REQ_CONNECT || code == WYV_REQ_RECONNECT);

  auto socket = std::make_unique<StandInSocket>(&server.Engine->ServerSocket().SocketWrapper(), std::move(input));
  StandInSocket* wire = socket.get();
  server.Thread->HandOver(std::move(socket));
  server.Thread->Serve();

  const std::vector<int32_t> replies = ReplyCodes(wire->Output);
  const size_t expected = (code == WYV_REQ_LOGOUT || code == WYV_REQ_PING) ? 2 : 3;
  if (replies.size() != expected || replies[0] != 0 || replies[1] != 0) std::abort();
  server.Engine->CheckDeadSessions();
  if (server.Engine->SessionCount() != 0) std::abort();
  return 0;
}
