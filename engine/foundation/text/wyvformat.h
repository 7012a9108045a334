// The engine's message formatter and decimal integer text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace wyv {

// Replaces each "%s" (or "%S") of Template, in order, by the next argument.
// Inserted text is never scanned again; "%" followed by anything else stays.
// A placeholder with no argument left stays as it stands.
std::u16string FormatPlaceholders(std::u16string_view Template, std::span<const std::u16string> Args);
std::u16string FormatPlaceholders(std::u16string_view Template,
                                  std::initializer_list<std::u16string_view> Args);

// Decimal digits, "-" before negatives, no grouping or padding.
std::u16string IntegerToString(int32_t Value);
std::u16string LargeIntToString(int64_t Value);

}  // namespace wyv
