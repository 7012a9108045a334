// The stored credentials and the credential cipher.
#include <gtest/gtest.h>

#include "app/cipher/qlxbase64.h"
#include "app/commonmethods.h"
#include "app/reachcredentials.h"

namespace wyv {
namespace {

struct StoredCase {
  std::u16string_view Stored;
  std::u16string_view Value;
};

// The built-in user and its default password, the engine's default
// encryption password and its default signature.
const StoredCase kStored[] = {
    {StoredLoginUser, u"Administrator"},
    {StoredLoginPassword, u"STBWhistle"},
    {StoredRemoteEncryptionPassword, u"quillmarrow"},
    {StoredRemoteSignature, u"qrn_hollowpin"},
};

TEST(ReachCredentials, StoredTextsDecipherToTheChosenValues) {
  for (const StoredCase& Case : kStored) {
    EXPECT_EQ(DecryptCredential(Case.Stored), Case.Value);
    // Enciphering is deterministic (fixed key and vector), so the stored
    // text is exactly what the tool prints for the value.
    EXPECT_EQ(EncryptCredential(Case.Value), Case.Stored);
  }
}

TEST(ReachCredentials, OnlyTheFirstHalfOfTheBytesIsDeciphered) {
  // "Administrator" is 26 bytes: the first 13 are enciphered, the last 13
  // (the high byte of "s", then "trator") are stored as they are.
  const std::string Raw = DecodeBase64Text8("brxhiT0sTdjmO76iSQB0AHIAYQB0AG8AcgA=");
  ASSERT_EQ(Raw.size(), 26u);
  EXPECT_EQ(Raw.substr(14), std::string("t\0r\0a\0t\0o\0r\0", 12));
  EXPECT_NE(Raw.substr(0, 13), std::string("A\0d\0m\0i\0n\0i\0s", 13));
}

TEST(ReachCredentials, OddDecodedLengthDropsTheLastByte) {
  // 5 bytes decode to 2 characters, of which the first 2 bytes are deciphered.
  const std::u16string Stored = EncryptCredential(u"ab");
  const std::string Raw = DecodeBase64Text8(std::string(Stored.begin(), Stored.end()));
  const std::string Odd = Raw + "Z";
  const std::string OddStored = EncodeBase64Text8(Odd);
  EXPECT_EQ(DecryptCredential(std::u16string(OddStored.begin(), OddStored.end())), u"ab");
}

TEST(ReachCredentials, VersionTextHasThreeNumbers) {
  EXPECT_EQ(GetFileVersionText(), u"5.1.0");
}

}  // namespace
}  // namespace wyv
