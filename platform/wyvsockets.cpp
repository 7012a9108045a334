/*
 * Runs IPv4 TCP sockets and name lookups on the system's calls and reports their failures as
 * Windows socket numbers. A failing socket call passes its errno through one translation into a
 * per-thread slot, while host lookup maps the resolver's own codes into the same slot. A connect
 * with a time limit makes the socket non-blocking, starts the connect, waits if it is in progress,
 * and then reads the pending error to learn how it ended. A server binds, listens and accepts.
 * Waits go through one poll helper that keeps its deadline across signals.
 */
#include "platform/wyvsockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace wyv::platform {

namespace {

// Successful calls leave the slot as it is, so its value tells something only right after a call
// that failed.
thread_local int32_t tLastSocketError = 0;

// Reads errno, so it must run straight after the failed call, before another library call can
// overwrite it. Its -1 serves as status, byte count and handle alike, since InvalidSocket is also
// -1.
int SocketFail() {
  tLastSocketError = SocketErrorFromErrno(errno);
  return -1;
}

struct ErrorText {
  int32_t Code;
  const char16_t* Text;
};

// The English texts Windows gives for its socket error numbers.
constexpr ErrorText kErrorTexts[] = {
    {WSAEINTR, u"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {WSAEBADF, u"The file handle supplied is not valid."},
    {WSAEACCES, u"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEFAULT, u"The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {WSAEINVAL, u"An invalid argument was supplied."},
    {WSAEMFILE, u"Too many open sockets."},
    {WSAEWOULDBLOCK, u"A non-blocking socket operation could not be completed immediately."},
    {WSAEINPROGRESS, u"A blocking operation is currently executing."},
    {WSAEALREADY, u"An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {WSAENOTSOCK, u"An operation was attempted on something that is not a socket."},
    {WSAEMSGSIZE,
     u"A message sent on a datagram socket was larger than the internal message buffer or some other network "
     u"limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {WSAENOPROTOOPT,
     u"An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call."},
    {WSAEPROTONOSUPPORT,
     u"The requested protocol has not been configured into the system, or no implementation for it exists."},
    {WSAEOPNOTSUPP, u"The attempted operation is not supported for the type of object referenced."},
    {WSAEAFNOSUPPORT, u"An address incompatible with the requested protocol was used."},
    {WSAEADDRINUSE, u"Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {WSAEADDRNOTAVAIL, u"The requested address is not valid in its context."},
    {WSAENETDOWN, u"A socket operation encountered a dead network."},
    {WSAENETUNREACH, u"A socket operation was attempted to an unreachable network."},
    {WSAENETRESET,
     u"The connection has been broken due to keep-alive activity detecting a failure while the operation was in "
     u"progress."},
    {WSAECONNABORTED, u"An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, u"An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS,
     u"An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     u"because a queue was full."},
    {WSAEISCONN, u"A connect request was made on an already connected socket."},
    {WSAENOTCONN,
     u"A request to send or receive data was disallowed because the socket is not connected and (when sending on "
     u"a datagram socket using a sendto call) no address was supplied."},
    {WSAESHUTDOWN,
     u"A request to send or receive data was disallowed because the socket had already been shut down in that "
     u"direction with a previous shutdown call."},
    {WSAETIMEDOUT,
     u"A connection attempt failed because the connected party did not properly respond after a period of time, "
     u"or established connection failed because connected host has failed to respond."},
    {WSAECONNREFUSED, u"No connection could be made because the target machine actively refused it."},
    {WSAENAMETOOLONG, u"Name too long."},
    {WSAEHOSTDOWN, u"A socket operation failed because the destination host was down."},
    {WSAEHOSTUNREACH, u"A socket operation was attempted to an unreachable host."},
    {WSAHOST_NOT_FOUND, u"No such host is known."},
    {WSATRY_AGAIN,
     u"This is usually a temporary error during hostname resolution and means that the local server did not "
     u"receive a response from an authoritative server."},
    {WSANO_RECOVERY, u"A non-recoverable error occurred during a database lookup."},
    {WSANO_DATA, u"The requested name is valid, but no data of the requested type was found."},
};

// Address is already in network order and is copied as it is; only the port is swapped. Port 80
// (0x0050) is stored as the bytes 00 50 on any machine.
sockaddr_in ToSockAddr(const SocketAddressIPv4& Addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = Addr.Address;
  sa.sin_port = htons(Addr.Port);
  return sa;
}

// Remaining milliseconds until Deadline (0 when passed).
int RemainingMs(std::chrono::steady_clock::time_point Deadline) {
  // The steady clock keeps the wait unaffected by changes of the system time. The cast drops
  // fractions, so 0.7 ms left counts as 0 and poll then only looks without waiting.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// poll() for one event, restarted after signals with the time left.
int PollOne(SocketHandle Socket, short Events, int32_t TimeoutMs, short& Revents) {
  pollfd p{};
  p.fd = Socket;
  p.events = Events;
  const bool forever = TimeoutMs < 0;
  // The deadline is fixed once, so signals cannot stretch the wait: a 500 ms wait interrupted
  // after 200 ms polls again for about 300. For an endless wait the deadline is computed but not
  // used.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : TimeoutMs);
  for (;;) {
    int r = ::poll(&p, 1, forever ? -1 : RemainingMs(deadline));
    if (r >= 0) {
      // Error conditions such as POLLERR, POLLHUP and POLLNVAL arrive here even when they were not
      // asked for, so a positive result does not prove that the requested event happened.
      Revents = p.revents;
      return r;
    }
    if (errno != EINTR) return SocketFail();
  }
}

}  // namespace

int32_t LastSocketError() { return tLastSocketError; }
void SetLastSocketError(int32_t Code) { tLastSocketError = Code; }

// Several errno values share one Windows number. EPIPE joins ECONNRESET as 10054, so sending on a
// broken connection reads as a reset, and EBADF becomes "not a socket" (10038), not WSAEBADF.
int32_t SocketErrorFromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, a second case label for it would not compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // An errno without a counterpart keeps its small value, below the Windows numbers that start
    // at 10004, so SocketErrorMessage can still ask the system for its text.
    default: return e;
  }
}

std::u16string SocketErrorMessage(int32_t Code) {
  for (const ErrorText& t : kErrorTexts)
    if (t.Code == Code) return t.Text;
  // Not a Windows socket number: the system's own text for it.
  std::string text;
  // Only numbers in the errno range go to strerror_r. Zero, negative numbers and numbers from
  // 10000 up that the table lacks leave the text empty and get the generic one below.
  if (Code > 0 && Code < 10000) {
    char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU variant returns a pointer to the text, which need not lie in buf; the other variant
    // fills buf and returns a status.
    text = ::strerror_r(Code, buf, sizeof buf);
#else
    text = ::strerror_r(Code, buf, sizeof buf) == 0 ? buf : "";
#endif
  }
  if (text.empty()) text = "Unknown error";
  if (text.size() > 256) text.resize(256);
  return std::u16string(text.begin(), text.end());  // strerror texts are ASCII
}

SocketHandle SocketCreateTcp() {
  // Setting close-on-exec at creation leaves no moment in which another thread could start a
  // program that inherits the socket.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return SocketFail();
  return s;
}

int SocketShutdown(SocketHandle Socket) {
  // ENOTCONN counts as success because there is no connection left to shut down.
  if (::shutdown(Socket, SHUT_RDWR) != 0 && errno != ENOTCONN) return SocketFail();
  return 0;
}

int SocketClose(SocketHandle Socket) {
  ::shutdown(Socket, SHUT_RDWR);  // a listening or unconnected socket answers ENOTCONN: fine
  // Linux has already released the descriptor when close reports EINTR. Closing again could hit a
  // descriptor that another thread has just been given the same number for.
  if (::close(Socket) != 0 && errno != EINTR) return SocketFail();
  return 0;
}

int SocketSetBlocking(SocketHandle Socket, bool Blocking) {
  // The current flags are read first so that only O_NONBLOCK changes and the others survive.
  int flags = ::fcntl(Socket, F_GETFL, 0);
  if (flags < 0) return SocketFail();
  flags = Blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(Socket, F_SETFL, flags) != 0) return SocketFail();
  return 0;
}

int SocketSetNoDelay(SocketHandle Socket) {
  int one = 1;
  // Turns off Nagle's algorithm, so a small message goes out without waiting for the
  // acknowledgement of earlier data.
  if (::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return SocketFail();
  return 0;
}

int SocketSetReuseAddress(SocketHandle Socket) {
  int one = 1;
  // Takes effect for a later bind, so set it first. A restarted server can then bind its port
  // while old connections on it are still in TIME_WAIT.
  if (::setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return SocketFail();
  return 0;
}

int SocketConnectStart(SocketHandle Socket, const SocketAddressIPv4& Addr) {
  sockaddr_in sa = ToSockAddr(Addr);
  if (::connect(Socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 0;
  // A connect interrupted by a signal goes on in the background, so EINTR is treated like
  // EINPROGRESS: the caller waits for the outcome instead of calling connect again.
  if (errno == EINPROGRESS || errno == EINTR) return 1;
  return SocketFail();
}

int SocketWaitConnect(SocketHandle Socket, int32_t TimeoutMs) {
  short revents = 0;
  int r = PollOne(Socket, POLLOUT, TimeoutMs, revents);
  if (r < 0) return -1;
  // 1 says only that the attempt has ended. A refused connection wakes the poll too, so success is
  // known only once SocketPendingError gives Code 0.
  return r > 0 ? 1 : 0;
}

int SocketPendingError(SocketHandle Socket, int32_t& Code) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call no longer sees the same error. The
  // connection's error goes to Code; the per-thread slot changes only when getsockopt itself
  // fails.
  if (::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return SocketFail();
  Code = SocketErrorFromErrno(err);
  return 0;
}

int SocketBind(SocketHandle Socket, const SocketAddressIPv4& Addr) {
  sockaddr_in sa = ToSockAddr(Addr);
  if (::bind(Socket, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return SocketFail();
  return 0;
}

// Older headers say 128; the kernel cuts any request down to its
// net.core.somaxconn, so asking for 4,096 is safe.
int SocketMaxBacklog() { return SOMAXCONN > 4096 ? SOMAXCONN : 4096; }

int SocketListen(SocketHandle Socket, int Backlog) {
  if (::listen(Socket, Backlog) != 0) return SocketFail();
  return 0;
}

SocketHandle SocketAccept(SocketHandle Socket) {
  for (;;) {
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, so it starts out
    // blocking.
    int s = ::accept4(Socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (s >= 0) return s;
    // A connection that was reset while queued is not the listener's failure.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    return SocketFail();
  }
}

int64_t SocketSend(SocketHandle Socket, const void* Buffer, size_t Count) {
  for (;;) {
    // May take fewer than Count bytes; the caller has to send the rest. EINTR means that nothing
    // was moved yet, so repeating the call cannot send bytes twice.
    ssize_t n = ::send(Socket, Buffer, Count, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR) return SocketFail();
  }
}

int64_t SocketRecv(SocketHandle Socket, void* Buffer, size_t Count) {
  for (;;) {
    // On a non-blocking socket with nothing to read this fails with WSAEWOULDBLOCK, which keeps
    // "no data yet" apart from the 0 of a closed stream.
    ssize_t n = ::recv(Socket, Buffer, Count, 0);
    if (n >= 0) return n;
    if (errno != EINTR) return SocketFail();
  }
}

int SocketWaitReadable(SocketHandle Socket, int32_t TimeoutMs) {
  short revents = 0;
  int r = PollOne(Socket, POLLIN, TimeoutMs, revents);
  if (r < 0) return -1;
  // poll reports a descriptor that is not open as an event, not as a failure, so errno says
  // nothing here and the slot is set directly.
  if (r > 0 && (revents & POLLNVAL)) {
    tLastSocketError = WSAENOTSOCK;
    return -1;
  }
  return r > 0 ? 1 : 0;
}

bool SocketPeerClosed(SocketHandle Socket) {
  short revents = 0;
  const int r = PollOne(Socket, short(POLLIN | POLLRDHUP), 0, revents);
  // A poll that fails is answered as closed, since the socket cannot be used either way.
  if (r < 0) return true;
  if (r == 0) return false;
  if (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) return true;
  char byte = 0;
  for (;;) {
    // With only POLLIN reported, a one-byte peek tells end of stream (0) from waiting data
    // (positive). MSG_PEEK leaves the byte for the next recv, and MSG_DONTWAIT keeps a blocking
    // socket from waiting here.
    const ssize_t n = ::recv(Socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0) return false;
    if (errno == EINTR) continue;
    // Having nothing to read after all means the connection is still up; other errors count as
    // closed.
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

int SocketLocalAddress(SocketHandle Socket, SocketAddressIPv4& Addr) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // After a bind to port 0 this is how the port the system chose is found.
  if (::getsockname(Socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return SocketFail();
  Addr.Address = sa.sin_addr.s_addr;
  Addr.Port = ntohs(sa.sin_port);
  return 0;
}

int SocketPeerAddress(SocketHandle Socket, SocketAddressIPv4& Addr) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(Socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return SocketFail();
  Addr.Address = sa.sin_addr.s_addr;
  Addr.Port = ntohs(sa.sin_port);
  return 0;
}

bool ParseIPv4(const std::string& Text, uint32_t& Address) {
  in_addr a{};
  // inet_pton wants all four decimal parts, so "10.1" is refused. Address is written only on
  // success.
  if (::inet_pton(AF_INET, Text.c_str(), &a) != 1) return false;
  Address = a.s_addr;
  return true;
}

bool LookupHostIPv4(const std::string& Name, uint32_t& Address) {
  // c_str() would end at an embedded zero character and a shorter name than the one given would be
  // looked up.
  if (Name.empty() || Name.find('\0') != std::string::npos) {
    tLastSocketError = WSAHOST_NOT_FOUND;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int r = ::getaddrinfo(Name.c_str(), nullptr, &hints, &res);
  if (r != 0 || res == nullptr) {
    switch (r) {
      case EAI_AGAIN: tLastSocketError = WSATRY_AGAIN; break;
      case EAI_FAIL: tLastSocketError = WSANO_RECOVERY; break;
#ifdef EAI_NODATA
      case EAI_NODATA: tLastSocketError = WSANO_DATA; break;
#endif
      // Only EAI_SYSTEM leaves the reason in errno; the other codes carry it themselves.
      case EAI_SYSTEM: tLastSocketError = SocketErrorFromErrno(errno); break;
      default: tLastSocketError = WSAHOST_NOT_FOUND; break;
    }
    if (res) ::freeaddrinfo(res);
    return false;
  }
  // The hint AF_INET guarantees that the entry holds a sockaddr_in. The address is copied out
  // before the list is freed.
  Address = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return true;
}

std::string FormatIPv4(uint32_t Address) {
  in_addr a{};
  a.s_addr = Address;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

uint16_t LookupServicePort(const std::string& Service) {
  if (Service.empty()) return 0;
  // At most five digits keeps stoul from overflowing: "8080" gives 8080 and "99999" gives 0, while
  // a longer run of digits is looked up as a service name.
  bool digits = Service.size() <= 5;
  for (char c : Service) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    unsigned long v = std::stoul(Service);
    return v <= 65535 ? uint16_t(v) : 0;
  }
  servent result{};
  servent* found = nullptr;
  // Holds the strings the found entry points to. The reentrant call uses this buffer instead of
  // storage shared between threads.
  char buf[1024];
  if (::getservbyname_r(Service.c_str(), "tcp", &result, buf, sizeof buf, &found) != 0 || found == nullptr)
    return 0;
  // s_port is an int holding the port in network order, so it is narrowed to 16 bits before the
  // swap.
  return ntohs(uint16_t(found->s_port));
}

std::string LocalHostName() {
  char buf[257] = {};
  // The last byte is held back from gethostname, so the zeroed buffer stays terminated even if the
  // name fills the rest.
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    SocketFail();
    return {};
  }
  return buf;
}

std::string ReverseLookupIPv4(uint32_t Address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = Address;
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail; otherwise its dotted text would come back as
  // if it were a name.
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return host;
}

}  // namespace wyv::platform
