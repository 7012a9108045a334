// Utility routines of the desktop tool: the stored-credential cipher, the
// common documents folder and the program's version text.
#pragma once

#include <string>
#include <string_view>

namespace wyv {

// The 160-bit key of the stored credentials, as 40 hexadecimal digits.
inline constexpr std::string_view ReachCredentialKey = "B1D07E4A92F3C58E06A7D4B91C2E7F05A3D8C614";

// Base64-decodes a stored credential (L bytes, read as floor(L / 2) UTF-16LE
// code units) and deciphers its first floor(L / 2) bytes in place with
// Blowfish-CBC under ReachCredentialKey and the vector E(0); the remaining
// bytes stay as stored. Raises EQLX_base64 for text that is not Base64.
std::u16string DecryptCredential(std::u16string_view StoredText);

// The inverse of DecryptCredential: lays the text out as UTF-16LE (2 * n
// bytes), enciphers the first n bytes and Base64-encodes all 2 * n bytes.
std::u16string EncryptCredential(std::u16string_view Text);

// The common documents folder, without a trailing "/":
// $REACHTEST_COMMON_DOCUMENTS when set and not empty, else the platform's
// stand-in for the shared documents folder (the user's XDG documents folder,
// by default ~/Documents); empty when none is available.
std::u16string GetCommonDocumentsFolder();

// Major, minor and release numbers of this program, joined by "." (the
// version the build sets; the build number is not shown).
std::u16string GetFileVersionText();

}  // namespace wyv
