// Text stored in an 8-bit code page within a byte budget: index keys and the
// character areas of ANSI row buffers both cut a text that does not fit at a
// character boundary, never inside a multi-byte character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

// The longest prefix of Text, cut between characters, whose conversion to
// CodePage takes at most MaxBytes bytes; the converted bytes.
std::string AnsiTextPrefix(std::u16string_view Text, int32_t CodePage, int32_t MaxBytes);

}  // namespace wyv
