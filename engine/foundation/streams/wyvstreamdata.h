// The error raised when a stream holds a malformed form of a bitmap or list.
#pragma once

#include <string_view>

namespace wyv {

// Inner message of the error: the kind of data and the detail.
inline constexpr char16_t SInvalidStreamData[] = u"The %s in the stream is not valid (%s)";

// Raises EWYVException 600 ("File manager error (%s)") with the inner message
// SInvalidStreamData filled with What and Detail.
[[noreturn]] void RaiseInvalidStreamData(std::u16string_view What, std::u16string_view Detail);

}  // namespace wyv
