/*
 * Builds the message of a system socket failure and throws it together with its number and call
 * name.
 */
#include "engine/comms/wyvsocketerror.h"

#include "engine/foundation/text/wyvformat.h"
#include "platform/wyvsockets.h"

namespace wyv {

std::u16string SocketErrorText(int32_t SocketErrorCode, std::u16string_view ApiName) {
  return FormatPlaceholders(SSocketError, {platform::SocketErrorMessage(SocketErrorCode),
                                           IntegerToString(SocketErrorCode), ApiName});
}

// The code and call name are kept beside the finished text, so that a handler can test them
// without parsing the message.
EWYVSocketException::EWYVSocketException(int32_t SocketErrorCode, std::u16string_view ApiName)
    : EWYVBaseException(SocketErrorText(SocketErrorCode, ApiName)),
      FSocketErrorCode(SocketErrorCode),
      FApiName(ApiName) {}

void RaiseSocketError(int32_t SocketErrorCode, std::u16string_view ApiName) {
  throw EWYVSocketException(SocketErrorCode, ApiName);
}

}  // namespace wyv
