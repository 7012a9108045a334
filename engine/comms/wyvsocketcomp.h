// The socket components: a client socket that connects to a server and a
// server socket that listens and serves each connection on a pooled thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/comms/wyvsocket.h"

namespace wyv {

class TWYVCustomSocket;
using TWYVSocketNotifyEvent = std::function<void(TWYVCustomSocket* Sender, TWYVSocketWrapper* Socket)>;
using TWYVSocketComponentErrorEvent = std::function<void(TWYVCustomSocket* Sender, TWYVSocketWrapper* SocketWrapper,
                                                         TWYVSocketError Error, int32_t& ErrorCode)>;

// The component face of a socket: where to connect or listen, and the events.
// Address, Host, Port, Service and ConnectTimeout cannot change while open.
class TWYVCustomSocket {
 public:
  TWYVCustomSocket() = default;
  virtual ~TWYVCustomSocket() = default;
  TWYVCustomSocket(const TWYVCustomSocket&) = delete;
  TWYVCustomSocket& operator=(const TWYVCustomSocket&) = delete;

  void Open(bool NoDelay = false) { DoSetOpened(true, NoDelay); }
  void Close() { DoSetOpened(/*Value=*/false, /*NoDelay=*/false); }

  bool Opened() const { return FOpened.load(std::memory_order_acquire); }
  void SetOpened(bool Value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  const std::u16string& Address() const { return FAddress; }
  void SetAddress(std::u16string_view Value);
  const std::u16string& Host() const { return FHost; }
  void SetHost(std::u16string_view Value);
  const std::u16string& Service() const { return FService; }
  void SetService(std::u16string_view Value);
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t Value);

  TWYVSocketNotifyEvent OnConnect;
  TWYVSocketNotifyEvent OnConnecting;
  TWYVSocketNotifyEvent OnDisconnect;
  TWYVSocketNotifyEvent OnListen;
  TWYVSocketNotifyEvent OnAccept;
  TWYVSocketComponentErrorEvent OnError;

 protected:
  virtual void DoSetOpened(bool Value, bool NoDelay) = 0;
  virtual void DoSocketEvent(TWYVSocketWrapper* SocketWrapper, TWYVSocketEvent SocketEvent);
  virtual void DoError(TWYVSocketWrapper* SocketWrapper, TWYVSocketError Error, int32_t& ErrorCode);
  // Routes a wrapper's socket and error events to DoSocketEvent and DoError.
  void HookWrapper(TWYVSocketWrapper& Wrapper);

  std::atomic<bool> FOpened{false};
  int32_t FPort = 0;
  std::u16string FAddress;
  std::u16string FHost;
  std::u16string FService;
  int32_t FConnectTimeout = 15000;

 private:
  void CheckClosed();
};

// Connects to a server: Host (or Address) and Service (or Port).
class TWYVClientSocket : public TWYVCustomSocket {
 public:
  TWYVClientSocket();
  ~TWYVClientSocket() override;
  TWYVClientSocketWrapper& SocketWrapper() { return *FSocketWrapper; }

 protected:
  void DoSetOpened(bool Value, bool NoDelay) override;

 private:
  std::unique_ptr<TWYVClientSocketWrapper> FSocketWrapper;
};

}  // namespace wyv
