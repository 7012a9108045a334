/*
 * Takes one IPv4 TCP socket from creation through connect or listen, transfer and close. Open and
 * Listen store the new handle first, resolve the address into FAddr, and set FConnected only after
 * the connect or listen has succeeded. Stream and buffer calls all end in Transfer, which holds
 * FSocketLock for the whole socket call and closes the socket when that call fails. DoClose
 * announces seDisconnect and CloseHandle is silent. FSocket and FConnected are atomics, so
 * accepts, waits and ShutdownSocket read the handle without the lock.
 */
#include "engine/comms/wyvsocket.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

namespace {

std::u16string Text16(const std::string& Text) { return FromUtf8(Text); }

}  // namespace

TWYVSocketWrapper::TWYVSocketWrapper(TWYVSocketHandle ASocket) {
  FSocket.store(ASocket);
  FConnected.store(ASocket != WYV_INVALID_SOCKET);
}

TWYVSocketWrapper::~TWYVSocketWrapper() {
  // Cleared first so that the DoClose below cannot call a handler whose owner may be going away
  // too.
  OnSocketEvent = nullptr;
  try {
    if (Socket() != WYV_INVALID_SOCKET) DoClose();
  } catch (...) {
  }
  CloseHandle();  // in case DoClose raised before giving the handle back
}

platform::SocketAddressIPv4 TWYVSocketWrapper::Addr() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  return FAddr;
}

uint32_t TWYVSocketWrapper::LookupName(std::u16string_view Name) {
  uint32_t address = 0;
  if (!platform::LookupHostIPv4(ToUtf8(Name), address))
    RaiseSocketError(platform::LastSocketError(), u"gethostbyname");
  return address;
}

int32_t TWYVSocketWrapper::LookupService(std::u16string_view Service) {
  return platform::LookupServicePort(ToUtf8(Service));
}

// Name wins over Address, and Service over Port. The result is built in a local and copied to
// FAddr last, so the look-ups run without the lock and a failed one leaves FAddr as it was.
void TWYVSocketWrapper::ResolveAddress(std::u16string_view Name, std::u16string_view Address,
                                       std::u16string_view Service, int32_t Port, bool AddressRequired) {
  platform::SocketAddressIPv4 addr;
  if (!Name.empty()) {
    addr.Address = LookupName(Name);
  } else if (!Address.empty()) {
    // A text that is not a dotted IPv4 address is refused, not sent to 255.255.255.255.
    if (!platform::ParseIPv4(ToUtf8(Address), addr.Address))
      RaiseSocketError(platform::WSAEINVAL, u"inet_addr");
  } else if (AddressRequired) {
    throw EWYVSocketException(SSocketNoAddress);
  } else {
    addr.Address = 0;  // every local address
  }
  addr.Port = !Service.empty() ? uint16_t(LookupService(Service)) : uint16_t(Port);
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  FAddr = addr;
}

void TWYVSocketWrapper::SetNoDelay() {
  // A refused option is not an error: FNoDelaySet just stays false.
  if (platform::SocketSetNoDelay(Socket()) == 0) FNoDelaySet = true;
}

// A failure after the handle exists goes through DoClose, so seDisconnect is reported even when
// the name did not resolve and neither seConnecting nor seConnect came before it.
void TWYVSocketWrapper::Open(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                             int32_t Port, int32_t Timeout, bool NoDelay) {
  if (Connected()) throw EWYVSocketException(SSocketAlreadyOpen);
  TWYVSocketHandle s = platform::SocketCreateTcp();
  if (s == WYV_INVALID_SOCKET) throw EWYVSocketException(SSocketCannotCreate);
  FSocket.store(s, std::memory_order_release);
  FNoDelaySet = false;
  try {
    ResolveAddress(Name, Address, Service, Port, true);
    DoConnect(Timeout, NoDelay);
  } catch (...) {
    // Errors of the clean-up are swallowed so that the caller gets the exception that stopped the
    // connect.
    try {
      DoClose();
    } catch (...) {
    }
    // Does nothing after a normal DoClose; it matters when a seDisconnect handler threw, which
    // leaves the handle still stored.
    CloseHandle();
    throw;
  }
}

// Starts the connect in non-blocking mode so that Timeout, not the system's own limit, bounds the
// wait. A negative start is a failure at once, a positive one is in progress, and 0 is already
// connected; each path puts the socket back to blocking, which Transfer relies on.
void TWYVSocketWrapper::DoConnect(int32_t Timeout, bool NoDelay) {
  DoSocketEvent(this, seConnecting);
  const TWYVSocketHandle s = Socket();
  platform::SocketSetBlocking(s, false);
  if (NoDelay) SetNoDelay();
  int started = platform::SocketConnectStart(s, Addr());
  if (started < 0) {
    // Refused or unreachable at once (as on loopback).
    int32_t code = platform::LastSocketError();
    // The error code was read before this call, which could replace it.
    platform::SocketSetBlocking(s, true);
    RaiseSocketError(code, u"connect");
  }
  if (started > 0) {
    int ready = platform::SocketWaitConnect(s, Timeout);
    platform::SocketSetBlocking(s, true);
    // A time-out (0) and a failed wait (negative) are both reported as WSAETIMEDOUT.
    if (ready <= 0) RaiseSocketError(platform::WSAETIMEDOUT, u"connect");
    // A finished connect is writable whether it worked or not: SO_ERROR tells.
    int32_t code = 0;
    if (platform::SocketPendingError(s, code) != 0) RaiseSocketError(platform::LastSocketError(), u"getsockopt");
    if (code != 0) RaiseSocketError(code, u"connect");
  } else {
    platform::SocketSetBlocking(s, true);
  }
  // Set before the event so that a seConnect handler can already send and receive; Transfer moves
  // nothing while this is false.
  FConnected.store(true, std::memory_order_release);
  DoSocketEvent(this, seConnect);
}

void TWYVSocketWrapper::Listen(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service,
                               int32_t Port, bool NoDelay) {
  if (Connected()) throw EWYVSocketException(SSocketCannotListen);
  TWYVSocketHandle s = platform::SocketCreateTcp();
  if (s == WYV_INVALID_SOCKET) throw EWYVSocketException(SSocketCannotCreate);
  FSocket.store(s, std::memory_order_release);
  FNoDelaySet = false;
  try {
    // No address is required here: with Name and Address both empty the socket binds to 0, every
    // local address.
    ResolveAddress(Name, Address, Service, Port, false);
    // A restarted server may bind again at once over connections in TIME_WAIT.
    platform::SocketSetReuseAddress(s);
    if (platform::SocketBind(s, Addr()) != 0) RaiseSocketError(platform::LastSocketError(), u"bind");
    platform::SocketSetBlocking(s, true);
    if (NoDelay) SetNoDelay();
    DoSocketEvent(this, seListen);
    // A queue of 5 turned clients away when hundreds connected at once.
    if (platform::SocketListen(s, platform::SocketMaxBacklog()) != 0) RaiseSocketError(platform::LastSocketError(), u"listen");
    // An ephemeral port (0) becomes the one the system chose.
    platform::SocketAddressIPv4 bound;
    if (platform::SocketLocalAddress(s, bound) == 0) {
      TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
      FAddr.Port = bound.Port;
    }
    // Connected() is thus true for a listening socket as well, which makes a second Open or Listen
    // on it raise.
    FConnected.store(true, std::memory_order_release);
  } catch (...) {
    CloseHandle();
    throw;
  }
}

void TWYVSocketWrapper::CloseHandle() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  // The exchange takes the handle out in one step, so a repeated call finds WYV_INVALID_SOCKET and
  // never closes the same number twice.
  TWYVSocketHandle s = FSocket.exchange(WYV_INVALID_SOCKET);
  if (s != WYV_INVALID_SOCKET) platform::SocketClose(s);
  FConnected.store(false, std::memory_order_release);
}

void TWYVSocketWrapper::ShutdownSocket() {
  // No socket lock here: the thread to wake may hold it inside a receive.
  TWYVSocketHandle s = Socket();
  if (s != WYV_INVALID_SOCKET) platform::SocketShutdown(s);
}

// FSocketLock has to be re-entrant: Transfer calls this while holding it, and a seDisconnect
// handler may ask for RemoteAddress, which takes it again.
void TWYVSocketWrapper::DoClose() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  TWYVSocketHandle s = Socket();
  if (s == WYV_INVALID_SOCKET) return;
  // Raised while the handle and FAddr are still valid, so a handler can still query the
  // connection. If it throws, the handle stays stored for CloseHandle.
  DoSocketEvent(this, seDisconnect);
  // The state is cleared before the system call, so even a failed close leaves the wrapper closed
  // and ready for another Open.
  FSocket.store(WYV_INVALID_SOCKET, std::memory_order_release);
  FAddr = {};
  FConnected.store(false, std::memory_order_release);
  if (platform::SocketClose(s) != 0) RaiseSocketError(platform::LastSocketError(), u"closesocket");
}

TWYVSocketHandle TWYVSocketWrapper::DoAccept() {
  // The handle is read without the lock, since an accept may block for long and would keep other
  // threads from closing or querying the wrapper.
  TWYVSocketHandle s = Socket();
  if (s == WYV_INVALID_SOCKET) return WYV_INVALID_SOCKET;
  return platform::SocketAccept(s);
}

void TWYVSocketWrapper::DoSocketEvent(TWYVSocketWrapper* Sender, TWYVSocketEvent SocketEvent) {
  if (OnSocketEvent) OnSocketEvent(this, Sender, SocketEvent);
}

void TWYVSocketWrapper::DoErrorEvent(TWYVSocketWrapper* Sender, TWYVSocketError Error, int32_t& ErrorCode) {
  if (OnErrorEvent) OnErrorEvent(this, Sender, Error, ErrorCode);
}

// One transfer runs at a time, and a DoClose from another thread waits until it returns. On
// failure the order is: keep the code, let the error handler change it, close, then raise what is
// left. With 10054 from a receive and a handler that sets 0, the socket is closed, the result is
// -1 and LastErrorCode() still gives 10054.
int32_t TWYVSocketWrapper::Transfer(bool Sending, void* Buffer, int32_t Count) {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  if (!Connected() || Socket() == WYV_INVALID_SOCKET) return 0;
  if (Count <= 0) return 0;
  int64_t n = Sending ? platform::SocketSend(Socket(), Buffer, size_t(Count))
                      : platform::SocketRecv(Socket(), Buffer, size_t(Count));
  if (n >= 0) return int32_t(n);
  // Read at once, because the handler and the close may make socket calls that overwrite it.
  int32_t code = platform::LastSocketError();
  FLastErrorCode.store(code, std::memory_order_relaxed);
  DoErrorEvent(this, Sending ? eeSend : eeReceive, code);
  try {
    DoClose();
  } catch (...) {
  }
  if (code != 0) RaiseSocketError(code, Sending ? u"send" : u"recv");
  return -1;
}

int32_t TWYVSocketWrapper::SendBuffer(const void* Buffer, int32_t Count) {
  return Transfer(true, const_cast<void*>(Buffer), Count);
}

int32_t TWYVSocketWrapper::ReceiveBuffer(void* Buffer, int32_t Count) { return Transfer(false, Buffer, Count); }

int32_t TWYVSocketWrapper::SendStream(TWYVMemoryStream& Stream, int32_t Count) {
  const int32_t pos = Stream.Position();
  // Limits the send to what lies after the position: at position 100 of 150 bytes, a Count of 80
  // becomes 50. At or past the end nothing is sent.
  Count = std::min(Count, Stream.Size() - pos);
  if (Count <= 0) return 0;
  const int32_t sent = SendBuffer(Stream.Memory() + pos, Count);
  if (sent > 0) Stream.Position(pos + sent);
  return sent;
}

int32_t TWYVSocketWrapper::ReceiveStream(TWYVMemoryStream& Stream, int32_t Count) {
  if (Count <= 0) return 0;
  const int32_t pos = Stream.Position();
  const int32_t oldSize = Stream.Size();
  // Room for Count bytes at the position (the stream grows geometrically);
  // the size then covers only what really came.
  uint8_t* at = Stream.WriteReserve(Count);
  int32_t got = 0;
  try {
    got = ReceiveBuffer(at, Count);
  } catch (...) {
    // Takes back the reserved room, so that a failed receive does not leave unwritten bytes
    // counted in the stream.
    Stream.SetSize(std::max(oldSize, pos));
    throw;
  }
  // With position 10, size 30 and 8 bytes received, the end is 18 and the size stays 30; with 50
  // received both become 60. A result of -1 counts as no bytes.
  const int32_t end = pos + std::max(got, 0);
  Stream.SetSize(std::max(oldSize, end));
  Stream.Position(end);
  return got;
}

bool TWYVSocketWrapper::WaitForData(int32_t Timeout) {
  TWYVSocketHandle s = Socket();
  if (s == WYV_INVALID_SOCKET) return false;
  // A negative Timeout polls once instead of waiting without end.
  return platform::SocketWaitReadable(s, Timeout < 0 ? 0 : Timeout) > 0;
}

bool TWYVSocketWrapper::PeerClosed() {
  TWYVSocketHandle s = Socket();
  if (s == WYV_INVALID_SOCKET) return true;
  return platform::SocketPeerClosed(s);
}

std::u16string TWYVSocketWrapper::LocalHost() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  if (Socket() == WYV_INVALID_SOCKET) return {};
  return Text16(platform::LocalHostName());
}

std::u16string TWYVSocketWrapper::LocalAddress() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  platform::SocketAddressIPv4 a;
  if (Socket() == WYV_INVALID_SOCKET || platform::SocketLocalAddress(Socket(), a) != 0) return {};
  return Text16(platform::FormatIPv4(a.Address));
}

int32_t TWYVSocketWrapper::LocalPort() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  platform::SocketAddressIPv4 a;
  // No answer is -1 here but 0 in RemotePort, so callers must test the two differently.
  if (Socket() == WYV_INVALID_SOCKET || platform::SocketLocalAddress(Socket(), a) != 0) return -1;
  return a.Port;
}

std::u16string TWYVSocketWrapper::RemoteHost() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  platform::SocketAddressIPv4 a;
  if (!Connected() || platform::SocketPeerAddress(Socket(), a) != 0) return {};
  return Text16(platform::ReverseLookupIPv4(a.Address));
}

std::u16string TWYVSocketWrapper::RemoteAddress() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  platform::SocketAddressIPv4 a;
  if (!Connected() || platform::SocketPeerAddress(Socket(), a) != 0) return {};
  return Text16(platform::FormatIPv4(a.Address));
}

int32_t TWYVSocketWrapper::RemotePort() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  platform::SocketAddressIPv4 a;
  if (!Connected() || platform::SocketPeerAddress(Socket(), a) != 0) return 0;
  return a.Port;
}

}  // namespace wyv
