// The socket layer's exception, its message texts and the codes of the
// remote-connection group.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/wyverror.h"

namespace wyv {

// Remote connections and server sessions.
inline constexpr int32_t WYV_ERR_REMOTE_CONNECT = 1100;
inline constexpr int32_t WYV_ERR_REMOTE_CONNECTION_LOST = 1101;
inline constexpr int32_t WYV_ERR_CLIENT_CONNECTION_LOST = 1102;
inline constexpr int32_t WYV_ERR_INVALID_REQUEST = 1103;

inline constexpr char16_t SRemoteConnectError[] = u"A connection to the server at '%s' cannot be established ('%s')";
inline constexpr char16_t SRemoteConnectionLost[] = u"The connection to the server at '%s' has been lost ('%s')";
inline constexpr char16_t SClientConnectionLost[] = u"The client connection has been lost ('%s')";
inline constexpr char16_t SInvalidRequest[] = u"An invalid or unknown request was sent to the server";

// Socket layer texts.
inline constexpr char16_t SSocketError[] = u"Socket error: %s (%s), on API '%s'";
inline constexpr char16_t SSocketAlreadyOpen[] = u"Socket already open";
inline constexpr char16_t SSocketCannotListen[] = u"Cannot listen on an open socket";
inline constexpr char16_t SSocketCannotCreate[] = u"Cannot create new socket";
inline constexpr char16_t SSocketNoAddress[] = u"No socket address specified";
inline constexpr char16_t SSocketOpen[] = u"Cannot perform this operation when the socket is open";

// Every failure of the socket layer. Operating-system failures carry the
// Windows socket error number and the name of the failing call; the others
// carry 0 and an empty name.
class EWYVSocketException : public EWYVBaseException {
 public:
  explicit EWYVSocketException(std::u16string Msg) : EWYVBaseException(std::move(Msg)) {}
  EWYVSocketException(int32_t SocketErrorCode, std::u16string_view ApiName);

  int32_t SocketErrorCode() const noexcept { return FSocketErrorCode; }
  const std::u16string& ApiName() const noexcept { return FApiName; }

 private:
  int32_t FSocketErrorCode = 0;
  std::u16string FApiName;
};

// The text of an operating-system socket failure:
// "Socket error: <system message> (<number>), on API '<call>'".
std::u16string SocketErrorText(int32_t SocketErrorCode, std::u16string_view ApiName);

[[noreturn]] void RaiseSocketError(int32_t SocketErrorCode, std::u16string_view ApiName);

}  // namespace wyv
