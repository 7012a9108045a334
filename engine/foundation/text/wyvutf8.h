// UTF-16 <-> UTF-8 conversion for diagnostics, file names and test output.
// Unpaired surrogates become U+FFFD; invalid UTF-8 bytes become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace wyv {

std::string ToUtf8(std::u16string_view Text);
std::u16string FromUtf8(std::string_view Text);

}  // namespace wyv
