/*
 * Converts stored credentials to and from Base64 text with a Blowfish key built from a hex
 * constant, and reports the common documents folder and the version text. Both credential
 * functions unpack UTF-16 into bytes, low byte first, and run ApplyCredentialCipher in place. They
 * mirror each other, so a change to the byte order, key or mode in one has to be made in the
 * other, and makes text stored earlier unreadable.
 */
#include "app/commonmethods.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/cipher/qlxbase64.h"
#include "app/cipher/qlxblowfish.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvsysinfo.h"

#ifndef REACHTEST_VERSION_MAJOR
#error "the build sets the version constants"
#endif

namespace wyv {

namespace {

// Accepts both letter cases; any other character counts as 0 instead of raising an error.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return 0;
}

// Deciphers (or enciphers) the first Count bytes of Bytes in CBC mode.
void ApplyCredentialCipher(uint8_t* Bytes, size_t Count, bool Encipher) {
  uint8_t Key[20] = {};
  for (size_t I = 0; I < 20; ++I) {
    // Two hex digits make one byte: "3C" is 3 * 16 + 12 = 60. The constant must hold at least 40
    // digits.
    Key[I] = static_cast<uint8_t>(HexDigit(ReachCredentialKey[2 * I]) * 16 +
                                  HexDigit(ReachCredentialKey[2 * I + 1]));
  }
  TQLX_blowfish Cipher;
  Cipher.CipherMode = cmCBC;
  // 160 bits are the 20 key bytes. With no vector, IV follows from the key alone, so separate
  // calls start from the same chaining value and can undo each other.
  Cipher.Init(Key, 160, nullptr);
  if (Encipher) {
    Cipher.EncryptCBC(Bytes, Bytes, Count);
  } else {
    Cipher.DecryptCBC(Bytes, Bytes, Count);
  }
  // Must precede Burn, since Reset throws on a cipher that is no longer initialized.
  Cipher.Reset();
  Cipher.Burn();
}

std::string EnvironmentValue(const char* Name) {
  // getenv returns null for an unset variable, which std::string can't be built from; unset and
  // empty therefore look the same to callers.
  const char* Value = std::getenv(Name);
  return Value != nullptr ? std::string(Value) : std::string();
}

}  // namespace

// Text that isn't valid Base64 makes the decoder's EQLX_base64 pass through to the caller. An
// empty text gives an empty result.
std::u16string DecryptCredential(std::u16string_view StoredText) {
  std::u16string Text = DecodeBase64Text16(StoredText);
  const size_t N = Text.size();
  std::string Bytes(2 * N, '\0');
  for (size_t I = 0; I < N; ++I) {
    Bytes[2 * I] = static_cast<char>(Text[I] & 0xFF);
    Bytes[2 * I + 1] = static_cast<char>(Text[I] >> 8);
  }
  ApplyCredentialCipher(reinterpret_cast<uint8_t*>(Bytes.data()), N, false);
  for (size_t I = 0; I < N; ++I) {
    Text[I] = static_cast<char16_t>(static_cast<uint8_t>(Bytes[2 * I]) |
                                    (static_cast<uint8_t>(Bytes[2 * I + 1]) << 8));
  }
  return Text;
}

std::u16string EncryptCredential(std::u16string_view Text) {
  const size_t N = Text.size();
  std::string Bytes(2 * N, '\0');
  for (size_t I = 0; I < N; ++I) {
    Bytes[2 * I] = static_cast<char>(Text[I] & 0xFF);
    Bytes[2 * I + 1] = static_cast<char>(Text[I] >> 8);
  }
  ApplyCredentialCipher(reinterpret_cast<uint8_t*>(Bytes.data()), N, true);
  const std::string Encoded =
      EncodeBase64Block(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  // Base64 output is ASCII, so each char widens to one code unit. Three code units of input are 6
  // bytes and become 8 characters.
  return std::u16string(Encoded.begin(), Encoded.end());
}

// A non-empty environment variable takes precedence over the platform's folder. Trailing slashes
// are removed from either, so "/data//" becomes "/data", but a lone "/" is kept because the root
// would otherwise turn into an empty path.
std::u16string GetCommonDocumentsFolder() {
  std::string Folder = EnvironmentValue("REACHTEST_COMMON_DOCUMENTS");
  if (Folder.empty()) Folder = platform::SpecialFolderPath(platform::TSpecialFolder::CommonDocuments);
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  return FromUtf8(Folder);
}

std::u16string GetFileVersionText() {
  // Joined from build-time constants, so 2, 5 and 1 give "2.5.1", with no zero padding.
  return FromUtf8(std::to_string(REACHTEST_VERSION_MAJOR) + "." +
                  std::to_string(REACHTEST_VERSION_MINOR) + "." +
                  std::to_string(REACHTEST_VERSION_RELEASE));
}

}  // namespace wyv
