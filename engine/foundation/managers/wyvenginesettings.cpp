/*
 * Keeps an engine's settings in one block of values that copies share until one of them changes. A
 * setter first compares, then calls CheckNotOpen, and only then reaches the block through Mutable,
 * so an equal value is accepted even while the engine is open and a refused change leaves the
 * block as it was. The signature and the two passwords each have a digest that depends on both the
 * text and the character set, so a change to either recomputes it. Assign passes on the whole
 * block, digests included, without computing anything.
 */
#include "engine/foundation/managers/wyvenginesettings.h"

#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

// The block's own initialisers supply the defaults; only the temporary folder and the digests have
// to be worked out here.
TWYVEngineManagerSettings::TWYVEngineManagerSettings(TWYVEngineManager* EngineManager)
    : FEngineManager(EngineManager), FValues(std::make_shared<TValues>()) {
  TValues& v = *FValues;
  v.FTempTablesPath = TWYVEnvironment::GetTempDirectory();
  // The 1 matches the initial FCharacterSet. If that default changes, these four calls must change
  // with it, or the digests would disagree with the stored character set until the next
  // SetCharacterSet.
  v.FSignatureDigest = DigestOf(v.FSignature, 1);
  v.FDefaultSignatureDigest = DigestOf(WYV_DEFAULT_SIGNATURE, 1);
  v.FEncryptionPasswordDigest = DigestOf(v.FEncryptionPassword, 1);
  v.FCommsEncryptionPasswordDigest = DigestOf(v.FCommsEncryptionPassword, 1);
}

// Every write to a setting has to come through here first; writing into a block that is still
// shared would change the other holders' settings too.
TWYVEngineManagerSettings::TValues& TWYVEngineManagerSettings::Mutable() {
  // After A.Assign(B) with no other holder the count is 2: A's first change copies the block, both
  // counts drop to 1, and later changes on either side are made in place.
  if (FValues.use_count() != 1) FValues = std::make_shared<TValues>(*FValues);
  return *FValues;
}

// The same text gives different digests in the two forms, because the bytes that are hashed
// differ. Digests can therefore be compared only when both were made for the same character set.
TWYVDigest TWYVEngineManagerSettings::DigestOf(std::u16string_view Text, int32_t CharacterSet) {
  TWYVDigest result;
  if (CharacterSet == 0)
    result.SetAsAnsiString(UnicodeToAnsi(Text));
  else
    result.SetAsString(Text);
  return result;
}

// The three inserts fill the message in order, the operation last.
void TWYVEngineManagerSettings::RaiseOpenError(std::u16string_view Operation) {
  RaiseError(WYV_ERR_OPEN_NOT_ALLOWED, SOpenNotAllowed, {u"Wyvern", u"engine", Operation});
}

// Without an engine manager nothing is checked and changes are accepted at any time. The error
// goes through the virtual RaiseOpenError, so an override of that method also decides how this
// check reports.
void TWYVEngineManagerSettings::CheckNotOpen(std::u16string_view Operation) {
  if (FEngineManager != nullptr && FEngineManager->Opened()) RaiseOpenError(Operation);
}

// One match is enough. Both stored digests follow the current character set, so the digest passed
// in must have been made in that form as well.
bool TWYVEngineManagerSettings::ValidateSignature(const TWYVDigest& DigestToValidate) const {
  const TValues& v = *FValues;
  return DigestToValidate.Compare(v.FSignatureDigest) || DigestToValidate.Compare(v.FDefaultSignatureDigest);
}

// FEngineManager is not taken over: this object goes on checking its own engine after it has
// received another's values.
void TWYVEngineManagerSettings::Assign(const TWYVEngineManagerSettings* FromSettings) {
  if (FromSettings == nullptr) return;
  CheckNotOpen(SModifyEngineOperation);
  // Every value, the digests with them; shared until either side changes.
  FValues = FromSettings->FValues;
}

// The member pointer picks the field, so the switches share one compare, check and store sequence.
// The order matters: comparing first avoids an error for an unchanged value, and checking before
// Mutable avoids a needless copy when the change is refused.
void TWYVEngineManagerSettings::SetFlag(bool TValues::*Field, bool Value) {
  if ((*FValues).*Field == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  Mutable().*Field = Value;
}

// Stores the number as given; a setting with a lower bound needs its own setter, as
// SetMaximumLogFileSize has.
void TWYVEngineManagerSettings::SetInteger(int32_t TValues::*Field, int32_t Value) {
  if ((*FValues).*Field == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  Mutable().*Field = Value;
}

void TWYVEngineManagerSettings::SetName(std::u16string TValues::*Field, std::u16string_view Value) {
  // Every such setting names a file or folder, and names on disk are
  // case-sensitive: a name that differs in letter case (or in trailing
  // blanks) is another file.
  if ((*FValues).*Field == Value) return;
  // Reached only for a real difference, such as u".old" against u".Old".
  CheckNotOpen(SModifyEngineOperation);
  (Mutable().*Field).assign(Value);
}

// Changes the text only. The caller must recompute the matching digest when the answer is true, or
// the digest would still belong to the old text.
bool TWYVEngineManagerSettings::SetSecret(std::u16string TValues::*Field, std::u16string_view Value) {
  if (SameTextCaseSensitive((*FValues).*Field, Value)) return false;
  CheckNotOpen(SModifyEngineOperation);
  (Mutable().*Field).assign(Value);
  // True also means that Mutable has run, so the caller may write the digest straight into FValues
  // without touching another object's values.
  return true;
}

// The texts stay as they are; only their digests change form. All four are replaced together,
// since ValidateSignature compares one incoming digest with two of them.
void TWYVEngineManagerSettings::SetCharacterSet(int32_t Value) {
  if (FValues->FCharacterSet == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  // Compute first, then store: a failing conversion leaves everything as it was.
  TWYVDigest signature = DigestOf(FValues->FSignature, Value);
  TWYVDigest defaultSignature = DigestOf(WYV_DEFAULT_SIGNATURE, Value);
  TWYVDigest password = DigestOf(FValues->FEncryptionPassword, Value);
  TWYVDigest commsPassword = DigestOf(FValues->FCommsEncryptionPassword, Value);
  // Taken only after the last conversion, since Mutable may replace the block that FValues points
  // to.
  TValues& v = Mutable();
  v.FCharacterSet = Value;
  v.FSignatureDigest = signature;
  v.FDefaultSignatureDigest = defaultSignature;
  v.FEncryptionPasswordDigest = password;
  v.FCommsEncryptionPasswordDigest = commsPassword;
}

void TWYVEngineManagerSettings::SetStandardNullBehavior(bool Value) { SetFlag(&TValues::FStandardNullBehavior, Value); }
void TWYVEngineManagerSettings::SetLargeFileSupport(bool Value) { SetFlag(&TValues::FLargeFileSupport, Value); }
void TWYVEngineManagerSettings::SetExclusiveFileAccess(bool Value) { SetFlag(&TValues::FExclusiveFileAccess, Value); }

// The digest is made from the stored text and the current character set. DefaultSignatureDigest is
// left alone, so data made under the default signature still validates after a change here.
void TWYVEngineManagerSettings::SetSignature(std::u16string_view Value) {
  if (SetSecret(&TValues::FSignature, Value))
    FValues->FSignatureDigest = DigestOf(FValues->FSignature, FValues->FCharacterSet);
}

void TWYVEngineManagerSettings::SetEncryptionPassword(std::u16string_view Value) {
  if (SetSecret(&TValues::FEncryptionPassword, Value))
    FValues->FEncryptionPasswordDigest = DigestOf(FValues->FEncryptionPassword, FValues->FCharacterSet);
}

// Independent of the encryption password, although both start with the same default text.
void TWYVEngineManagerSettings::SetCommsEncryptionPassword(std::u16string_view Value) {
  if (SetSecret(&TValues::FCommsEncryptionPassword, Value))
    FValues->FCommsEncryptionPasswordDigest = DigestOf(FValues->FCommsEncryptionPassword, FValues->FCharacterSet);
}

void TWYVEngineManagerSettings::SetConfigMemory(bool Value) { SetFlag(&TValues::FConfigMemory, Value); }
void TWYVEngineManagerSettings::SetConfigMemorySessionIsolation(bool Value) {
  SetFlag(&TValues::FConfigMemorySessionIsolation, Value);
}
void TWYVEngineManagerSettings::SetConfigPath(std::u16string_view Value) { SetName(&TValues::FConfigPath, Value); }
void TWYVEngineManagerSettings::SetConfigName(std::u16string_view Value) { SetName(&TValues::FConfigName, Value); }
void TWYVEngineManagerSettings::SetConfigExtension(std::u16string_view Value) {
  SetName(&TValues::FConfigExtension, Value);
}
void TWYVEngineManagerSettings::SetLockExtension(std::u16string_view Value) {
  SetName(&TValues::FLockExtension, Value);
}
void TWYVEngineManagerSettings::SetLogExtension(std::u16string_view Value) { SetName(&TValues::FLogExtension, Value); }

// Has its own body because the stored value can differ from the one given: 100,000 is stored as
// 262,144, while 2,000,000 is stored unchanged. Assign copies the block and does not apply this
// bound.
void TWYVEngineManagerSettings::SetMaximumLogFileSize(int32_t Value) {
  if (FValues->FMaximumLogFileSize == Value) return;
  CheckNotOpen(SModifyEngineOperation);
  Mutable().FMaximumLogFileSize = Value < WYV_MIN_MAX_LOG_FILE_SIZE ? WYV_MIN_MAX_LOG_FILE_SIZE : Value;
}

// The value is a bit mask by category number: 7 selects categories 0 to 2, and 6 leaves out
// category 0, information.
void TWYVEngineManagerSettings::SetLogCategories(int32_t Value) { SetInteger(&TValues::FLogCategories, Value); }
void TWYVEngineManagerSettings::SetCatalogName(std::u16string_view Value) { SetName(&TValues::FCatalogName, Value); }
void TWYVEngineManagerSettings::SetCatalogExtension(std::u16string_view Value) {
  SetName(&TValues::FCatalogExtension, Value);
}
void TWYVEngineManagerSettings::SetRowExtension(std::u16string_view Value) { SetName(&TValues::FRowExtension, Value); }
void TWYVEngineManagerSettings::SetIndexExtension(std::u16string_view Value) {
  SetName(&TValues::FIndexExtension, Value);
}
void TWYVEngineManagerSettings::SetBlobExtension(std::u16string_view Value) {
  SetName(&TValues::FBlobExtension, Value);
}
void TWYVEngineManagerSettings::SetPublishExtension(std::u16string_view Value) {
  SetName(&TValues::FPublishExtension, Value);
}
void TWYVEngineManagerSettings::SetCopyExtension(std::u16string_view Value) {
  SetName(&TValues::FCopyExtension, Value);
}
void TWYVEngineManagerSettings::SetBackupExtension(std::u16string_view Value) {
  SetName(&TValues::FBackupExtension, Value);
}
void TWYVEngineManagerSettings::SetUpdateExtension(std::u16string_view Value) {
  SetName(&TValues::FUpdateExtension, Value);
}
// Replaces the folder that the constructor took from the environment; an empty text is stored like
// any other.
void TWYVEngineManagerSettings::SetTempTablesPath(std::u16string_view Value) {
  SetName(&TValues::FTempTablesPath, Value);
}
void TWYVEngineManagerSettings::SetShowPasswords(bool Value) { SetFlag(&TValues::FShowPasswords, Value); }
void TWYVEngineManagerSettings::SetShowCatalogInfo(bool Value) { SetFlag(&TValues::FShowCatalogInfo, Value); }
void TWYVEngineManagerSettings::SetCacheModuleDLLs(bool Value) { SetFlag(&TValues::FCacheModuleDLLs, Value); }

}  // namespace wyv
