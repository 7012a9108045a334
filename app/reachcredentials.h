// The four stored credential texts with which the data module logs in to a
// Notewell 5 server, in the form DecryptCredential (commonmethods.h)
// deciphers: the login user, the login password, the remote encryption
// password and the remote signature. reachtest_encipher prints the stored
// form of new values.
#pragma once

#include <string_view>

namespace wyv {

inline constexpr std::u16string_view StoredLoginUser = u"brxhiT0sTdjmO76iSQB0AHIAYQB0AG8AcgA=";
inline constexpr std::u16string_view StoredLoginPassword = u"Hx2YGLY0aIZrwWkAcwB0AGwAZQA=";
inline constexpr std::u16string_view StoredRemoteEncryptionPassword = u"QJ+dLL4b7abKIM8AYQByAHIAbwB3AA==";
inline constexpr std::u16string_view StoredRemoteSignature = u"HdBaEHLoyVKu0uD1CgBsAG8AdwBwAGkAbgA=";

}  // namespace wyv
