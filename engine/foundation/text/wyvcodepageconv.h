// Conversion between 8-bit text in a code page and UTF-16 (code page 0 is the
// system ANSI code page, 1252). Both stop at the first NUL. An unsupported
// code page raises EWYVGeneralException rather than yielding empty text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

std::u16string AnsiToUnicode(std::string_view Text8, int32_t CodePage = 0);
std::string UnicodeToAnsi(std::u16string_view Text, int32_t CodePage = 0);

}  // namespace wyv
