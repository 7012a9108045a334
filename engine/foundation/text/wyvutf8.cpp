/*
 * Converts between UTF-16 and UTF-8 one code point at a time, without ever failing. Input that
 * encodes no valid code point becomes U+FFFD, and reading goes on behind it, so damaged text loses
 * only the damaged places.
 */
#include "engine/foundation/text/wyvutf8.h"

#include <cstdint>

namespace wyv {

std::string ToUtf8(std::u16string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t cp = Text[i];
    // D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex), written below as F0 9F 98 80. A surrogate
    // without its partner falls to the next branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(Text[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view Text) {
  std::u16string out;
  // Enough for any input: one to three bytes yield one unit, four bytes at most two.
  out.reserve(Text.size());
  size_t i = 0;
  const size_t n = Text.size();
  // The range test makes a sequence cut off by the end of the text fail like a malformed one. Its
  // bytes are then replaced singly: E2 82 at the end gives two U+FFFD.
  auto cont = [&](size_t k) { return k < n && (uint8_t(Text[k]) & 0xC0) == 0x80; };
  while (i < n) {
    uint8_t b = uint8_t(Text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
      cp = ((b & 0x1Fu) << 6) | (uint8_t(Text[i + 1]) & 0x3Fu);
      len = 2;
      // Overlong forms are refused but consumed whole: C0 80 gives one U+FFFD, not a zero
      // character.
      if (cp < 0x80) cp = 0xFFFD;
    } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      cp = ((b & 0x0Fu) << 12) | ((uint8_t(Text[i + 1]) & 0x3Fu) << 6) | (uint8_t(Text[i + 2]) & 0x3Fu);
      len = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((b & 0x07u) << 18) | ((uint8_t(Text[i + 1]) & 0x3Fu) << 12) | ((uint8_t(Text[i + 2]) & 0x3Fu) << 6) |
           (uint8_t(Text[i + 3]) & 0x3Fu);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    if (cp >= 0x10000) {
      // The remaining 20 bits are split into two halves of ten, one for each surrogate.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

}  // namespace wyv
