// Conversion between 8-bit text in a Windows code page and UTF-16, over ICU
// converters. Code page 0 means the system's ANSI code page, fixed at 1252.
// Every byte and pair converts as Windows' own table does: where ICU's table
// differs (932's control bytes and holes, a few holes of 1253, 1255 and
// 1257) a small correction table of ours takes precedence, both ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyv::platform {

inline constexpr int32_t DefaultAnsiCodePage = 1252;

// Whether a converter exists for the code page (0 counts as 1252).
bool IsCodePageSupported(int32_t CodePage);

// Whole-buffer conversions; std::nullopt when the code page has no converter.
// Unmappable characters become the code page's substitute ("?" for 8-bit
// targets, U+FFFD for UTF-16). Zero bytes and zero code units are converted
// like any other character: stopping at NUL is the callers' rule.
std::optional<std::u16string> MultiByteToUtf16(std::string_view Text, int32_t CodePage);
std::optional<std::string> Utf16ToMultiByte(std::u16string_view Text, int32_t CodePage);

}  // namespace wyv::platform
