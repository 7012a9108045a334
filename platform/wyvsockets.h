// IPv4 TCP sockets over BSD sockets, with the failure numbers and texts of
// Windows Sockets that the engine reports ("10061", "10060", ...).
//
// Every call that fails returns a negative result (or false) and leaves the
// Windows socket error number of the failure in a per-thread slot that
// LastSocketError() reads, the way WSAGetLastError works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wyv::platform {

using SocketHandle = int;
inline constexpr SocketHandle InvalidSocket = -1;

// Windows socket error numbers that the engine names.
inline constexpr int32_t WSAEINTR = 10004;
inline constexpr int32_t WSAEBADF = 10009;
inline constexpr int32_t WSAEACCES = 10013;
inline constexpr int32_t WSAEFAULT = 10014;
inline constexpr int32_t WSAEINVAL = 10022;
inline constexpr int32_t WSAEMFILE = 10024;
inline constexpr int32_t WSAEWOULDBLOCK = 10035;
inline constexpr int32_t WSAEINPROGRESS = 10036;
inline constexpr int32_t WSAEALREADY = 10037;
inline constexpr int32_t WSAENOTSOCK = 10038;
inline constexpr int32_t WSAEMSGSIZE = 10040;
inline constexpr int32_t WSAENOPROTOOPT = 10042;
inline constexpr int32_t WSAEPROTONOSUPPORT = 10043;
inline constexpr int32_t WSAEOPNOTSUPP = 10045;
inline constexpr int32_t WSAEAFNOSUPPORT = 10047;
inline constexpr int32_t WSAEADDRINUSE = 10048;
inline constexpr int32_t WSAEADDRNOTAVAIL = 10049;
inline constexpr int32_t WSAENETDOWN = 10050;
inline constexpr int32_t WSAENETUNREACH = 10051;
inline constexpr int32_t WSAENETRESET = 10052;
inline constexpr int32_t WSAECONNABORTED = 10053;
inline constexpr int32_t WSAECONNRESET = 10054;
inline constexpr int32_t WSAENOBUFS = 10055;
inline constexpr int32_t WSAEISCONN = 10056;
inline constexpr int32_t WSAENOTCONN = 10057;
inline constexpr int32_t WSAESHUTDOWN = 10058;
inline constexpr int32_t WSAETIMEDOUT = 10060;
inline constexpr int32_t WSAECONNREFUSED = 10061;
inline constexpr int32_t WSAENAMETOOLONG = 10063;
inline constexpr int32_t WSAEHOSTDOWN = 10064;
inline constexpr int32_t WSAEHOSTUNREACH = 10065;
inline constexpr int32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr int32_t WSATRY_AGAIN = 11002;
inline constexpr int32_t WSANO_RECOVERY = 11003;
inline constexpr int32_t WSANO_DATA = 11004;

// The Windows socket error number of the last failed call on this thread.
int32_t LastSocketError();
void SetLastSocketError(int32_t Code);

// The Windows socket number for a system errno value (unknown values are
// passed through unchanged).
int32_t SocketErrorFromErrno(int ErrnoValue);

// The system's message for a Windows socket error number, without line
// breaks, at most 256 characters. Unknown numbers get a generic text.
std::u16string SocketErrorMessage(int32_t Code);

// An IPv4 address in network byte order, a port in host byte order.
struct SocketAddressIPv4 {
  uint32_t Address = 0;  // network order; 0 = any
  uint16_t Port = 0;     // host order
};

// Socket life.
SocketHandle SocketCreateTcp();             // close-on-exec, IPv4 stream
int SocketClose(SocketHandle Socket);       // shuts both directions down first
int SocketShutdown(SocketHandle Socket);    // wakes threads blocked in recv/accept
int SocketSetBlocking(SocketHandle Socket, bool Blocking);
int SocketSetNoDelay(SocketHandle Socket);  // TCP_NODELAY
int SocketSetReuseAddress(SocketHandle Socket);

// Starts a connect on a non-blocking socket: 0 when connected at once,
// 1 when it is in progress, -1 on failure.
int SocketConnectStart(SocketHandle Socket, const SocketAddressIPv4& Addr);
// Waits for a started connect: 1 done (read SocketPendingError), 0 time-out,
// -1 when the wait itself failed.
int SocketWaitConnect(SocketHandle Socket, int32_t TimeoutMs);
// The socket's pending error (SO_ERROR) as a Windows number in Code;
// -1 when getsockopt fails.
int SocketPendingError(SocketHandle Socket, int32_t& Code);

int SocketBind(SocketHandle Socket, const SocketAddressIPv4& Addr);
// The queue of pending connections a server asks for: at least 4,096
// (the kernel cuts it to its own limit), so thousands of clients that
// connect at once are queued rather than refused.
int SocketMaxBacklog();
int SocketListen(SocketHandle Socket, int Backlog);
// Blocks until a connection arrives; InvalidSocket when it fails, as it does
// once the listening socket has been shut down.
SocketHandle SocketAccept(SocketHandle Socket);

// One send or recv of at most Count bytes: bytes moved, 0 from recv when the
// peer closed, -1 on failure. Send never raises SIGPIPE.
int64_t SocketSend(SocketHandle Socket, const void* Buffer, size_t Count);
int64_t SocketRecv(SocketHandle Socket, void* Buffer, size_t Count);
// Waits until the socket is readable (data, end of stream or error): 1 ready,
// 0 time-out, -1 failure. A negative TimeoutMs waits without limit.
int SocketWaitReadable(SocketHandle Socket, int32_t TimeoutMs);
// Without waiting: whether the peer has closed its end or the connection
// failed (end of stream, hang-up or error pending). Data waiting to be read
// is not consumed and answers false.
bool SocketPeerClosed(SocketHandle Socket);

int SocketLocalAddress(SocketHandle Socket, SocketAddressIPv4& Addr);   // getsockname
int SocketPeerAddress(SocketHandle Socket, SocketAddressIPv4& Addr);    // getpeername

// Name services.
// The first IPv4 address of a host name (or of dotted text); false when the
// name does not resolve (LastSocketError tells why).
bool LookupHostIPv4(const std::string& Name, uint32_t& Address);
// A strict dotted IPv4 address; false for anything else.
bool ParseIPv4(const std::string& Text, uint32_t& Address);
std::string FormatIPv4(uint32_t Address);
// The TCP port (host order) of a service name, or of decimal text; 0 when not found.
uint16_t LookupServicePort(const std::string& Service);
// The host's name, at most 256 characters.
std::string LocalHostName();
// The name of an address; empty when it has none.
std::string ReverseLookupIPv4(uint32_t Address);

}  // namespace wyv::platform
