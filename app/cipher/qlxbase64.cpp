/*
 * Turns bytes into Base64 text and back. The block functions do the bit work, and the 8-bit and
 * UTF-16 functions wrap them. The UTF-16 pair splits each code unit into two bytes, low byte
 * first, and joins them in the same order when decoding, so both sides must change together. Calls
 * share nothing but the constant alphabet, and input that can't be decoded is reported by throwing
 * EQLX_base64.
 */
#include "app/cipher/qlxbase64.h"

#include <cstring>

namespace wyv {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One above the largest digit value, so padding can't be mistaken for a digit.
constexpr int kPad = 64;

// The value of one character: 0..63, kPad for "=".
int CharValue(char C) {
  if (C >= 'A' && C <= 'Z') return C - 'A';
  if (C >= 'a' && C <= 'z') return C - 'a' + 26;
  if (C >= '0' && C <= '9') return C - '0' + 52;
  if (C == '+') return 62;
  if (C == '/') return 63;
  if (C == '=') return kPad;
  throw EQLX_base64("Invalid Base64 character");
}

}  // namespace

std::string EncodeBase64Block(const uint8_t* Data, size_t Count) {
  std::string Result;
  Result.reserve((Count + 2) / 3 * 4);
  size_t I = 0;
  for (; I + 3 <= Count; I += 3) {
    // Three bytes are cut into four 6-bit digits. Bytes 1, 2, 3 give the digits 0, 16, 8, 3, which
    // is "AQID".
    const uint8_t B0 = Data[I], B1 = Data[I + 1], B2 = Data[I + 2];
    Result += kAlphabet[B0 >> 2];
    Result += kAlphabet[((B0 & 3) << 4) | (B1 >> 4)];
    Result += kAlphabet[((B1 & 15) << 2) | (B2 >> 6)];
    Result += kAlphabet[B2 & 63];
  }
  const size_t Rest = Count - I;
  // A spare byte fills two digits, the second topped up with four zero bits: 0xFF gives 63 and 48,
  // so "/w==". Two spare bytes fill three digits.
  if (Rest == 1) {
    const uint8_t B0 = Data[I];
    Result += kAlphabet[B0 >> 2];
    Result += kAlphabet[(B0 & 3) << 4];
    Result += "==";
  } else if (Rest == 2) {
    const uint8_t B0 = Data[I], B1 = Data[I + 1];
    Result += kAlphabet[B0 >> 2];
    Result += kAlphabet[((B0 & 3) << 4) | (B1 >> 4)];
    Result += kAlphabet[(B1 & 15) << 2];
    Result += '=';
  }
  return Result;
}

std::string EncodeBase64Text8(std::string_view Text) {
  return EncodeBase64Block(reinterpret_cast<const uint8_t*>(Text.data()), Text.size());
}

std::u16string EncodeBase64Text16(std::u16string_view Text) {
  std::string Bytes;
  Bytes.reserve(Text.size() * 2);
  for (char16_t C : Text) {
    Bytes += static_cast<char>(C & 0xFF);
    Bytes += static_cast<char>(C >> 8);
  }
  const std::string Encoded = EncodeBase64Text8(Bytes);
  return std::u16string(Encoded.begin(), Encoded.end());
}

size_t DecodeBase64Block(const char* Chars, size_t Count, uint8_t* Out) {
  size_t N = 0;
  for (size_t I = 0; I + 4 <= Count; I += 4) {
    const int C0 = CharValue(Chars[I]);
    const int C1 = CharValue(Chars[I + 1]);
    const int C2 = CharValue(Chars[I + 2]);
    const int C3 = CharValue(Chars[I + 3]);
    // Padding may only end a group: "xy==" or "xyz=".
    if (C0 == kPad || C1 == kPad || (C2 == kPad && C3 != kPad)) {
      throw EQLX_base64("Invalid Base64 padding");
    }
    // "/w==" has C0 = 63 and C1 = 48, giving 252 | 3 = 255 and no further byte. The low bits of
    // the last digit before the padding are dropped.
    Out[N++] = static_cast<uint8_t>((C0 << 2) | (C1 >> 4));
    if (C2 != kPad) {
      Out[N++] = static_cast<uint8_t>(((C1 << 4) | (C2 >> 2)) & 255);
      if (C3 != kPad) Out[N++] = static_cast<uint8_t>(((C2 << 6) | C3) & 255);
    }
  }
  return N;
}

std::string DecodeBase64Text8(std::string_view Text) {
  // Sized for unpadded input; padding makes N smaller, so the resize below trims the surplus.
  std::string Result(Text.size() / 4 * 3, '\0');
  const size_t N = DecodeBase64Block(Text.data(), Text.size(),
                                     reinterpret_cast<uint8_t*>(Result.data()));
  Result.resize(N);
  return Result;
}

std::u16string DecodeBase64Text16(std::u16string_view Text) {
  std::string Narrow;
  Narrow.reserve(Text.size());
  for (char16_t C : Text) {
    // Checked before narrowing, because the cast would turn 0x0141 into 0x41 and accept it as "A".
    if (C > 0x7F) throw EQLX_base64("Invalid Base64 character");
    Narrow += static_cast<char>(C);
  }
  const std::string Bytes = DecodeBase64Text8(Narrow);
  std::u16string Result(Bytes.size() / 2, u'\0');
  for (size_t I = 0; I < Result.size(); ++I) {
    // The casts to uint8_t stop a negative char from sign-extending into the other half of the
    // code unit.
    Result[I] = static_cast<char16_t>(static_cast<uint8_t>(Bytes[2 * I]) |
                                      (static_cast<uint8_t>(Bytes[2 * I + 1]) << 8));
  }
  return Result;
}

}  // namespace wyv
