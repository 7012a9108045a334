/*
 * Decodes the first UTF-8 character of the C library's radix text by hand, by sequence length.
 */
#include "platform/wyvdecimalsep.h"

#include <langinfo.h>

#include <cstdint>

namespace wyv::platform {

char16_t CurrentDecimalSeparator() noexcept {
  const char* s = nl_langinfo(RADIXCHAR);  // MT-safe; the text is in the locale's code set (UTF-8 here)
  if (s == nullptr || s[0] == '\0') return u'.';
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  if (b[0] < 0x80) return char16_t(b[0]);
  if ((b[0] & 0xE0) == 0xC0 && (b[1] & 0xC0) == 0x80) {
    // Bytes D9 AB give (0x19 << 6) | 0x2B = U+066B.
    return char16_t(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
  }
  // A terminating NUL fails the continuation test, so b[2] is not read past the text's end.
  if ((b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
    return char16_t(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
  }
  return u'.';
}

}  // namespace wyv::platform
