// The socket wrapper: one IPv4 TCP socket with connect (with a time-out),
// listen, accept, close, chunk send and receive, and a wait for data.
// The client and server socket components and the server's thread pool are
// built on it (wyvsocketcomp.h, wyvserversocket.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/comms/wyvsocketerror.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/threads/wyvsync.h"
#include "platform/wyvsockets.h"

namespace wyv {

class TWYVMemoryStream;

enum TWYVSocketEvent : int32_t { seConnecting, seConnect, seDisconnect, seListen, seAccept };
enum TWYVSocketError : int32_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TWYVSocketWrapper;

// Sender is the wrapper that reports; SocketWrapper the socket the event is about
// (an accepted client's wrapper for seAccept, else Sender itself).
using TWYVSocketEventEvent =
    std::function<void(TWYVSocketWrapper* Sender, TWYVSocketWrapper* SocketWrapper, TWYVSocketEvent SocketEvent)>;
// A handler that sets ErrorCode to 0 suppresses the exception that would follow.
using TWYVSocketErrorEvent = std::function<void(TWYVSocketWrapper* Sender, TWYVSocketWrapper* SocketWrapper,
                                                TWYVSocketError Error, int32_t& ErrorCode)>;

using TWYVSocketHandle = platform::SocketHandle;
inline constexpr TWYVSocketHandle WYV_INVALID_SOCKET = platform::InvalidSocket;

// Most bytes one socket call moves.
inline constexpr int32_t WYV_SOCKET_CHUNK_SIZE = 65536;

class TWYVSocketWrapper : public TWYVHandleObject {
 public:
  explicit TWYVSocketWrapper(TWYVSocketHandle ASocket = WYV_INVALID_SOCKET);
  ~TWYVSocketWrapper() override;
  TWYVSocketWrapper(const TWYVSocketWrapper&) = delete;
  TWYVSocketWrapper& operator=(const TWYVSocketWrapper&) = delete;

  // Connects to Name (a host to resolve), else Address (dotted IPv4), at
  // Service (a service name to resolve), else Port. Timeout in milliseconds.
  void Open(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service, int32_t Port,
            int32_t Timeout, bool NoDelay);
  // Binds to Name/Address (every local address when both are empty) and
  // Service/Port, and listens.
  virtual void Listen(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                      int32_t Port, bool NoDelay);
  void Close() { DoClose(); }

  // One socket call of Count bytes from / into Buffer: the bytes moved (0 from
  // a receive when the peer closed, 0 when not connected). A failure closes
  // the socket and raises EWYVSocketException unless an error handler set the
  // code to 0, in which case the result is -1.
  // Virtual so that a connection can be stood in for (tests, fuzzing).
  virtual int32_t SendBuffer(const void* Buffer, int32_t Count);
  virtual int32_t ReceiveBuffer(void* Buffer, int32_t Count);
  // The same on a memory stream at its position, which advances by the bytes moved.
  // The stream must already hold Position + Count bytes for a receive.
  int32_t SendStream(TWYVMemoryStream& Stream, int32_t Count);
  int32_t ReceiveStream(TWYVMemoryStream& Stream, int32_t Count);
  // Whether data (or the end of the stream) can be read within Timeout ms.
  // A failed wait answers false, like a time-out.
  virtual bool WaitForData(int32_t Timeout);
  // Without waiting: whether the peer has closed its end (or the socket
  // failed or is gone). Waiting data is left for the next receive.
  virtual bool PeerClosed();

  // The first IPv4 address (network order) of a host name. A name that does
  // not resolve raises the socket error of the look-up (never 0.0.0.0).
  static uint32_t LookupName(std::u16string_view Name);
  // The TCP port (host order) of a service name; 0 when not found.
  static int32_t LookupService(std::u16string_view Service);

  void Lock() WYV_ACQUIRE(FSocketLock) { FSocketLock.Enter(); }
  void Unlock() WYV_RELEASE(FSocketLock) { FSocketLock.Leave(); }

  TWYVSocketHandle Socket() const { return FSocket.load(std::memory_order_acquire); }
  bool Connected() const { return FConnected.load(std::memory_order_acquire); }
  platform::SocketAddressIPv4 Addr();
  int32_t LastErrorCode() const { return FLastErrorCode.load(std::memory_order_relaxed); }
  bool NoDelaySet() const { return FNoDelaySet; }

  std::u16string LocalHost();
  std::u16string LocalAddress();
  int32_t LocalPort();
  std::u16string RemoteHost();
  std::u16string RemoteAddress();
  int32_t RemotePort();

  TWYVSocketEventEvent OnSocketEvent;
  TWYVSocketErrorEvent OnErrorEvent;

  // Accepts one connection on a listening socket: the new handle or
  // WYV_INVALID_SOCKET (as once the listening socket is shut down).
  virtual TWYVSocketHandle DoAccept();

 protected:
  virtual void DoConnect(int32_t Timeout, bool NoDelay);
  virtual void DoClose();
  virtual void DoSocketEvent(TWYVSocketWrapper* Sender, TWYVSocketEvent SocketEvent);
  virtual void DoErrorEvent(TWYVSocketWrapper* Sender, TWYVSocketError Error, int32_t& ErrorCode);

  // Wakes every thread blocked on the socket (accept, recv, wait) without
  // giving up the handle, so that no other thread can be handed its number.
  void ShutdownSocket();
  void SetNoDelay();
  // Closes the handle itself (under the socket lock): no events.
  void CloseHandle();

  std::atomic<TWYVSocketHandle> FSocket{WYV_INVALID_SOCKET};
  std::atomic<bool> FConnected{false};
  platform::SocketAddressIPv4 FAddr WYV_GUARDED_BY(FSocketLock);
  TWYVCriticalSection FSocketLock;
  std::atomic<int32_t> FLastErrorCode{0};
  bool FNoDelaySet = false;

 private:
  void ResolveAddress(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                      int32_t Port, bool AddressRequired);
  int32_t Transfer(bool Sending, void* Buffer, int32_t Count);
};

// The client's wrapper.
class TWYVClientSocketWrapper : public TWYVSocketWrapper {
 public:
  using TWYVSocketWrapper::TWYVSocketWrapper;
};

class TWYVServerSocketWrapper;

// An accepted connection of a listening wrapper.
class TWYVServerClientSocketWrapper : public TWYVSocketWrapper {
 public:
  TWYVServerClientSocketWrapper(TWYVSocketHandle ASocket, TWYVServerSocketWrapper* ServerSocketWrapper)
      : TWYVSocketWrapper(ASocket), FServerSocketWrapper(ServerSocketWrapper) {}
  TWYVServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }
  // Wakes the thread that serves this connection (a blocked wait or receive
  // ends at once); the serving thread then closes the socket.
  void Interrupt() { ShutdownSocket(); }

 private:
  TWYVServerSocketWrapper* FServerSocketWrapper;
};

}  // namespace wyv
