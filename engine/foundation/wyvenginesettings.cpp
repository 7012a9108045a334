/*
 * Guards changes to the engine's settings and keeps four digests in step with the texts and
 * character set they come from. Apart from those for the character set and the log size, the
 * setters hand their field by reference to a shared helper, which leaves early on an equal value,
 * then calls CheckNotOpen, then stores. Because the check precedes the write, a refused change
 * leaves the field as it was. Assign instead copies texts and digests together, with no
 * rebuilding.
 */
#include "engine/foundation/wyvenginesettings.h"

#include "engine/foundation/wyvcodepageconv.h"
#include "engine/foundation/wyvenginemgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvstring.h"

namespace wyv {

// The literal 1 matches the initial FCharacterSet, so the digests fit the settings from the start;
// a different initial character set would need the same change here. FSignature begins as the
// default signature, so the first two digests start equal and part once SetSignature stores
// another text.
TWYVEngineManagerSettings::TWYVEngineManagerSettings(TWYVEngineManager* EngineManager)
    : FEngineManager(EngineManager), FTempTablesPath(TWYVEnvironment::GetTempDirectory()) {
  FSignatureDigest = DigestOf(FSignature, 1);
  FDefaultSignatureDigest = DigestOf(WYV_DEFAULT_SIGNATURE, 1);
  FEncryptionPasswordDigest = DigestOf(FEncryptionPassword, 1);
  FCommsEncryptionPasswordDigest = DigestOf(FCommsEncryptionPassword, 1);
}

TWYVDigest TWYVEngineManagerSettings::DigestOf(std::u16string_view Text, int32_t CharacterSet) {
  TWYVDigest result;
  // The bytes that are digested depend on this choice, which is why SetCharacterSet has to rebuild
  // all four digests even though no text has changed.
  if (CharacterSet == 0)
    result.SetAsAnsiString(UnicodeToAnsi(Text));
  else
    result.SetAsString(Text);
  return result;
}

void TWYVEngineManagerSettings::RaiseOpenError(std::u16string_view Operation) {
  RaiseError(WYV_ERR_OPEN_NOT_ALLOWED, SOpenNotAllowed, {u"Wyvern", u"engine", Operation});
}

// A null engine manager counts as closed, so settings without an engine can be changed at any
// time. The setters and Assign come here through a virtual call, so an override changes the rule
// for all of them.
void TWYVEngineManagerSettings::CheckNotOpen(std::u16string_view Operation) {
  if (FEngineManager != nullptr && FEngineManager->Opened()) RaiseOpenError(Operation);
}

// Both stored digests follow the current character set, so the digest passed in must have been
// made in that same form.
bool TWYVEngineManagerSettings::ValidateSignature(const TWYVDigest& DigestToValidate) const {
  return DigestToValidate.Compare(FSignatureDigest) || DigestToValidate.Compare(FDefaultSignatureDigest);
}

void TWYVEngineManagerSettings::Assign(const TWYVEngineManagerSettings* FromSettings) {
  if (FromSettings == nullptr) return;
  // Unlike the setters, this check does not depend on a difference: assigning identical settings
  // while the engine is open still raises.
  CheckNotOpen(SModifyEngineOperation);
  // FEngineManager is not copied, so the target goes on being guarded by its own engine. A setting
  // added to the class needs a line here too, or the target silently keeps its old value.
  const TWYVEngineManagerSettings& s = *FromSettings;
  FCharacterSet = s.FCharacterSet;
  FStandardNullBehavior = s.FStandardNullBehavior;
  FLargeFileSupport = s.FLargeFileSupport;
  FExclusiveFileAccess = s.FExclusiveFileAccess;
  FSignature = s.FSignature;
  // The digests are valid as copied because the character set and the texts they were made from
  // are copied along with them.
  FSignatureDigest.Assign(s.FSignatureDigest);
  FDefaultSignatureDigest.Assign(s.FDefaultSignatureDigest);
  FEncryptionPassword = s.FEncryptionPassword;
  FEncryptionPasswordDigest.Assign(s.FEncryptionPasswordDigest);
  FCommsEncryptionPassword = s.FCommsEncryptionPassword;
  FCommsEncryptionPasswordDigest.Assign(s.FCommsEncryptionPasswordDigest);
  FConfigMemory = s.FConfigMemory;
  FConfigMemorySessionIsolation = s.FConfigMemorySessionIsolation;
  FConfigPath = s.FConfigPath;
  FConfigName = s.FConfigName;
  FConfigExtension = s.FConfigExtension;
  FLockExtension = s.FLockExtension;
  FLogExtension = s.FLogExtension;
  FMaximumLogFileSize = s.FMaximumLogFileSize;
  FLogCategories = s.FLogCategories;
  FCatalogName = s.FCatalogName;
  FCatalogExtension = s.FCatalogExtension;
  FRowExtension = s.FRowExtension;
  FIndexExtension = s.FIndexExtension;
  FBlobExtension = s.FBlobExtension;
  FPublishExtension = s.FPublishExtension;
  FCopyExtension = s.FCopyExtension;
  FBackupExtension = s.FBackupExtension;
  FUpdateExtension = s.FUpdateExtension;
  FTempTablesPath = s.FTempTablesPath;
  FShowPasswords = s.FShowPasswords;
  FShowCatalogInfo = s.FShowCatalogInfo;
  FCacheModuleDLLs = s.FCacheModuleDLLs;
}

// Field refers to one of this object's own members. Testing for equality first lets a caller
// repeat the current value while the engine is open without an error.
void TWYVEngineManagerSettings::SetFlag(bool& Field, bool Value) {
  if (Field == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  Field = Value;
}

void TWYVEngineManagerSettings::SetInteger(int32_t& Field, int32_t Value) {
  if (Field == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  Field = Value;
}

// With the engine open, changing ".Old" to ".old" raises, while setting ".Old" again returns
// quietly.
void TWYVEngineManagerSettings::SetName(std::u16string& Field, std::u16string_view Value) {
  // Every such setting names a file or folder, and names on disk are
  // case-sensitive: a name that differs in letter case (or in trailing
  // blanks) is another file.
  if (Field == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  Field.assign(Value);
}

// True tells the caller to rebuild the matching digest; false means that text and digest both
// still stand. A refused change leaves by exception, before the field is touched.
bool TWYVEngineManagerSettings::SetSecret(std::u16string& Field, std::u16string_view Value) {
  if (SameTextCaseSensitive(Field, Value)) return false;
  CheckNotOpen(SModifyEngineOperation);
  Field.assign(Value);
  return true;
}

void TWYVEngineManagerSettings::SetCharacterSet(int32_t Value) {
  if (FCharacterSet == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  // Compute first, then store: a failing conversion leaves everything as it was.
  TWYVDigest signature = DigestOf(FSignature, Value);
  // The default signature is converted too, since ValidateSignature also compares against its
  // digest.
  TWYVDigest defaultSignature = DigestOf(WYV_DEFAULT_SIGNATURE, Value);
  TWYVDigest password = DigestOf(FEncryptionPassword, Value);
  TWYVDigest commsPassword = DigestOf(FCommsEncryptionPassword, Value);
  FCharacterSet = Value;
  FSignatureDigest = signature;
  FDefaultSignatureDigest = defaultSignature;
  FEncryptionPasswordDigest = password;
  FCommsEncryptionPasswordDigest = commsPassword;
}

void TWYVEngineManagerSettings::SetStandardNullBehavior(bool Value) { SetFlag(FStandardNullBehavior, Value); }
void TWYVEngineManagerSettings::SetLargeFileSupport(bool Value) { SetFlag(FLargeFileSupport, Value); }
void TWYVEngineManagerSettings::SetExclusiveFileAccess(bool Value) { SetFlag(FExclusiveFileAccess, Value); }

void TWYVEngineManagerSettings::SetSignature(std::u16string_view Value) {
  // SetSecret has to run first, because DigestOf reads the text it has just stored.
  if (SetSecret(FSignature, Value)) FSignatureDigest = DigestOf(FSignature, FCharacterSet);
}

void TWYVEngineManagerSettings::SetEncryptionPassword(std::u16string_view Value) {
  if (SetSecret(FEncryptionPassword, Value))
    FEncryptionPasswordDigest = DigestOf(FEncryptionPassword, FCharacterSet);
}

// Both passwords start from the same default text but keep separate digests, so changing one
// leaves the other as it was.
void TWYVEngineManagerSettings::SetCommsEncryptionPassword(std::u16string_view Value) {
  if (SetSecret(FCommsEncryptionPassword, Value))
    FCommsEncryptionPasswordDigest = DigestOf(FCommsEncryptionPassword, FCharacterSet);
}

void TWYVEngineManagerSettings::SetConfigMemory(bool Value) { SetFlag(FConfigMemory, Value); }
void TWYVEngineManagerSettings::SetConfigMemorySessionIsolation(bool Value) {
  SetFlag(FConfigMemorySessionIsolation, Value);
}
void TWYVEngineManagerSettings::SetConfigPath(std::u16string_view Value) { SetName(FConfigPath, Value); }
void TWYVEngineManagerSettings::SetConfigName(std::u16string_view Value) { SetName(FConfigName, Value); }
void TWYVEngineManagerSettings::SetConfigExtension(std::u16string_view Value) { SetName(FConfigExtension, Value); }
void TWYVEngineManagerSettings::SetLockExtension(std::u16string_view Value) { SetName(FLockExtension, Value); }
void TWYVEngineManagerSettings::SetLogExtension(std::u16string_view Value) { SetName(FLogExtension, Value); }

// The equality test uses the requested value, but the raised one is stored. A request for 100,000
// is stored as 262,144; asking for 100,000 again differs from that, so it goes through
// CheckNotOpen once more. A request for 300,000 is stored unchanged.
void TWYVEngineManagerSettings::SetMaximumLogFileSize(int32_t Value) {
  if (FMaximumLogFileSize == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  FMaximumLogFileSize = Value < WYV_MIN_MAX_LOG_FILE_SIZE ? WYV_MIN_MAX_LOG_FILE_SIZE : Value;
}

// The mask is stored as given, with no check of its bits. The default of 7 is binary 111, which
// includes categories 0, 1 and 2.
void TWYVEngineManagerSettings::SetLogCategories(int32_t Value) { SetInteger(FLogCategories, Value); }
void TWYVEngineManagerSettings::SetCatalogName(std::u16string_view Value) { SetName(FCatalogName, Value); }
void TWYVEngineManagerSettings::SetCatalogExtension(std::u16string_view Value) { SetName(FCatalogExtension, Value); }
void TWYVEngineManagerSettings::SetRowExtension(std::u16string_view Value) { SetName(FRowExtension, Value); }
void TWYVEngineManagerSettings::SetIndexExtension(std::u16string_view Value) { SetName(FIndexExtension, Value); }
void TWYVEngineManagerSettings::SetBlobExtension(std::u16string_view Value) { SetName(FBlobExtension, Value); }
void TWYVEngineManagerSettings::SetPublishExtension(std::u16string_view Value) { SetName(FPublishExtension, Value); }
void TWYVEngineManagerSettings::SetCopyExtension(std::u16string_view Value) { SetName(FCopyExtension, Value); }
void TWYVEngineManagerSettings::SetBackupExtension(std::u16string_view Value) { SetName(FBackupExtension, Value); }
void TWYVEngineManagerSettings::SetUpdateExtension(std::u16string_view Value) { SetName(FUpdateExtension, Value); }
// Replaces the temporary folder read at construction. The text is stored exactly as given, with no
// separator added.
void TWYVEngineManagerSettings::SetTempTablesPath(std::u16string_view Value) { SetName(FTempTablesPath, Value); }
void TWYVEngineManagerSettings::SetShowPasswords(bool Value) { SetFlag(FShowPasswords, Value); }
void TWYVEngineManagerSettings::SetShowCatalogInfo(bool Value) { SetFlag(FShowCatalogInfo, Value); }
void TWYVEngineManagerSettings::SetCacheModuleDLLs(bool Value) { SetFlag(FCacheModuleDLLs, Value); }

}  // namespace wyv
