// Base64 text encoding of the application's cipher library: the standard
// alphabet A-Z, a-z, 0-9, "+", "/" with "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wyv {

// Raised for a character outside the alphabet or a misplaced "=".
class EQLX_base64 : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Encodes n bytes into ceil(n / 3) * 4 characters.
std::string EncodeBase64Block(const uint8_t* Data, size_t Count);
// The encoding of the text's bytes.
std::string EncodeBase64Text8(std::string_view Text);
// The encoding of the text's 2 * length bytes (UTF-16LE), as UTF-16 text.
std::u16string EncodeBase64Text16(std::u16string_view Text);

// Decodes whole groups of four characters into Out (which must hold
// Count / 4 * 3 bytes); a trailing partial group is ignored. Returns the
// number of bytes written.
size_t DecodeBase64Block(const char* Chars, size_t Count, uint8_t* Out);
// The decoded bytes as 8-bit text.
std::string DecodeBase64Text8(std::string_view Text);
// The decoded bytes as UTF-16 text, two bytes (little-endian) per code unit;
// an odd last byte is dropped.
std::u16string DecodeBase64Text16(std::u16string_view Text);

}  // namespace wyv
