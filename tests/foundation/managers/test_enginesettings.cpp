// Engine settings: defaults, digests, normalisation and the refusal of
// changes while the engine is open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "tests/support/errors.h"

using namespace wyv;

namespace {

// MD5 of "qrn_hollowpin" and "quillmarrow" as UTF-16LE and as 8-bit text.
constexpr char16_t kSignatureUnicodeMD5[] = u"C2E14065BA74982B9220C9551D32AEDB";
// The 8-bit form applies when the character set is 0, the Unicode form when it is 1.
constexpr char16_t kSignatureAnsiMD5[] = u"E86889AAEE67DF24D188673563B86FC8";
constexpr char16_t kPasswordUnicodeMD5[] = u"E7EEF92B157D1079641EFAEE55744E57";
constexpr char16_t kPasswordAnsiMD5[] = u"F80257071B925C02ACFFB53E3F74DBC0";

// The digest's 32 hex digits.
std::u16string DigestHex(const TWYVDigest& Digest) { return Digest.AsString(); }

class EngineSettingsTest : public ::testing::Test {
 protected:
  // Has to stay above S: members are initialised in the order of their declaration, and S is bound
  // to the settings inside this engine.
  std::unique_ptr<TWYVEngineManager> Engine = TWYVEngineManager::Create();
  TWYVEngineManagerSettings& S = Engine->Settings();
};

}  // namespace

TEST_F(EngineSettingsTest, DefaultsOfANewSettingsObject) {
  EXPECT_EQ(S.EngineManager(), Engine.get());
  EXPECT_EQ(S.CharacterSet(), 1);
  EXPECT_TRUE(S.StandardNullBehavior());
  EXPECT_FALSE(S.LargeFileSupport());
  EXPECT_FALSE(S.ExclusiveFileAccess());
  EXPECT_EQ(S.Signature(), u"qrn_hollowpin");
  EXPECT_EQ(S.EncryptionPassword(), u"quillmarrow");
  EXPECT_EQ(S.CommsEncryptionPassword(), u"quillmarrow");
  EXPECT_FALSE(S.ConfigMemory());
  EXPECT_FALSE(S.ConfigMemorySessionIsolation());
  EXPECT_EQ(S.ConfigPath(), u"");
  EXPECT_EQ(S.MaximumLogFileSize(), 1048576);
  // 7 is 1 + 2 + 4, so the log categories 0, 1 and 2 are on.
  EXPECT_EQ(S.LogCategories(), 7);
  // Compared with the environment's own answer because the folder depends on the machine.
  EXPECT_EQ(S.TempTablesPath(), TWYVEnvironment::GetTempDirectory());
  EXPECT_TRUE(S.ShowPasswords());
  EXPECT_TRUE(S.ShowCatalogInfo());
  EXPECT_FALSE(S.CacheModuleDLLs());
  const std::vector<std::pair<std::u16string, std::u16string>> names = {
      {S.ConfigName(), u"WYVConfig"},        {S.ConfigExtension(), u".WYVCfg"},
      {S.LockExtension(), u".WYVLck"},       {S.LogExtension(), u".WYVLog"},
      {S.CatalogName(), u"WYVDatabase"},     {S.CatalogExtension(), u".WYVCat"},
      {S.RowExtension(), u".WYVTbl"},        {S.IndexExtension(), u".WYVIdx"},
      {S.BlobExtension(), u".WYVBlb"},       {S.PublishExtension(), u".WYVPbl"},
      {S.CopyExtension(), u".Old"},          {S.BackupExtension(), u".WYVBkp"},
      {S.UpdateExtension(), u".WYVUpd"}};
  for (const auto& [actual, expected] : names) EXPECT_EQ(actual, expected);
}

TEST_F(EngineSettingsTest, DigestsStartInUnicodeForm) {
  EXPECT_EQ(DigestHex(S.SignatureDigest()), kSignatureUnicodeMD5);
  // Equal to the digest above only because the signature is still the default; the two are kept
  // separately and part when Signature changes.
  EXPECT_EQ(DigestHex(S.DefaultSignatureDigest()), kSignatureUnicodeMD5);
  EXPECT_EQ(DigestHex(S.EncryptionPasswordDigest()), kPasswordUnicodeMD5);
  EXPECT_EQ(DigestHex(S.CommsEncryptionPasswordDigest()), kPasswordUnicodeMD5);
}

TEST_F(EngineSettingsTest, AnsiCharacterSetRecomputesAllFourDigests) {
  // One change of the character set has to renew four digests, including those of secrets that
  // nobody set. A digest left in the old form would no longer match one made from the same text.
  S.SetCharacterSet(0);
  EXPECT_EQ(DigestHex(S.SignatureDigest()), kSignatureAnsiMD5);
  EXPECT_EQ(DigestHex(S.DefaultSignatureDigest()), kSignatureAnsiMD5);
  EXPECT_EQ(DigestHex(S.EncryptionPasswordDigest()), kPasswordAnsiMD5);
  EXPECT_EQ(DigestHex(S.CommsEncryptionPasswordDigest()), kPasswordAnsiMD5);
  // The Unicode form of the default signature is no longer accepted.
  TWYVDigest unicodeDefault;
  unicodeDefault.SetAsString(u"qrn_hollowpin");
  EXPECT_FALSE(S.ValidateSignature(unicodeDefault));
  TWYVDigest ansiDefault;
  ansiDefault.SetAsAnsiString("qrn_hollowpin");
  EXPECT_TRUE(S.ValidateSignature(ansiDefault));
  // Going back restores the first digests, so they are made anew from the kept text and not
  // converted from each other.
  S.SetCharacterSet(1);
  EXPECT_EQ(DigestHex(S.DefaultSignatureDigest()), kSignatureUnicodeMD5);
}

TEST_F(EngineSettingsTest, ValidateSignatureAcceptsOwnAndDefaultOnly) {
  S.SetSignature(u"tern_ledger");
  TWYVDigest own, byDefault, other;
  own.SetAsString(u"tern_ledger");
  byDefault.SetAsString(u"qrn_hollowpin");
  // Differs from the own signature only in letter case, which is enough for another digest and a
  // refusal.
  other.SetAsString(u"Tern_Ledger");
  EXPECT_EQ(DigestHex(S.SignatureDigest()), own.AsString());
  EXPECT_EQ(DigestHex(S.DefaultSignatureDigest()), kSignatureUnicodeMD5);  // never follows Signature
  EXPECT_TRUE(S.ValidateSignature(own));
  EXPECT_TRUE(S.ValidateSignature(byDefault));
  EXPECT_FALSE(S.ValidateSignature(other));
  // A digest that was never set matches neither the own nor the default signature.
  EXPECT_FALSE(S.ValidateSignature(TWYVDigest()));
}

TEST_F(EngineSettingsTest, PasswordsCarryTheirOwnDigests) {
  S.SetEncryptionPassword(u"ferncrown");
  S.SetCommsEncryptionPassword(u"moth lantern");
  TWYVDigest a, b;
  a.SetAsString(u"ferncrown");
  b.SetAsString(u"moth lantern");
  // The two passwords get different values, so a setter that wrote the other's digest would be
  // noticed here.
  EXPECT_TRUE(S.EncryptionPasswordDigest().Compare(a));
  EXPECT_TRUE(S.CommsEncryptionPasswordDigest().Compare(b));
  EXPECT_EQ(DigestHex(S.SignatureDigest()), kSignatureUnicodeMD5);
}

TEST_F(EngineSettingsTest, MaximumLogFileSizeHasALowerBound) {
  // Values below 262144 are raised to it, among them zero and negative ones. The neighbours show
  // the edge: 262143 becomes 262144, while 262144 and 262145 stay as they are.
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {100, 262144}, {0, 262144}, {-5, 262144}, {262143, 262144}, {262144, 262144}, {262145, 262145},
      {5000000, 5000000}};
  for (const auto& [value, stored] : cases) {
    S.SetMaximumLogFileSize(value);
    EXPECT_EQ(S.MaximumLogFileSize(), stored) << value;
  }
}

TEST_F(EngineSettingsTest, EveryChangeWhileOpenRaises408AndLeavesTheSetting) {
  Engine->Open();
  // Each entry must differ from the current value, because setting an equal value passes even
  // while open. Other letter case and trailing blanks count as different, so names are compared as
  // given, without folding or trimming. A new setter with a check for the open engine belongs in
  // this list.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"CharacterSet", [&] { S.SetCharacterSet(0); }},
      {"LargeFileSupport", [&] { S.SetLargeFileSupport(true); }},
      {"ExclusiveFileAccess", [&] { S.SetExclusiveFileAccess(true); }},
      {"Signature", [&] { S.SetSignature(u"QRN_HOLLOWPIN"); }},
      {"EncryptionPassword", [&] { S.SetEncryptionPassword(u"x"); }},
      {"ConfigPath", [&] { S.SetConfigPath(u"/data/"); }},
      {"ConfigName", [&] { S.SetConfigName(u"Other"); }},
      {"ConfigName in other case", [&] { S.SetConfigName(u"wyvconfig"); }},
      {"CopyExtension in other case", [&] { S.SetCopyExtension(u".OLD"); }},
      {"CopyExtension with blanks", [&] { S.SetCopyExtension(u".Old  "); }},
      {"MaximumLogFileSize", [&] { S.SetMaximumLogFileSize(100); }},
      {"LogCategories", [&] { S.SetLogCategories(1); }},
      {"TempTablesPath", [&] { S.SetTempTablesPath(u"/elsewhere/"); }},
      {"ShowPasswords", [&] { S.SetShowPasswords(false); }},
  };
  for (const auto& [name, change] : changes) {
    EXPECT_EQ(ErrorOf(change),
              CodeAndMessage(WYV_ERR_OPEN_NOT_ALLOWED,
                             u"The Wyvern engine cannot be open when performing this operation (MODIFY ENGINE)"))
        << name;
  }
  EXPECT_EQ(S.CharacterSet(), 1);
  EXPECT_EQ(S.Signature(), u"qrn_hollowpin");
  // The digest is checked beside the text, since a refused change must not have renewed it
  // already.
  EXPECT_EQ(DigestHex(S.SignatureDigest()), kSignatureUnicodeMD5);
  EXPECT_EQ(S.ConfigName(), u"WYVConfig");
  EXPECT_EQ(S.MaximumLogFileSize(), 1048576);
  EXPECT_EQ(S.LogCategories(), 7);
  EXPECT_TRUE(S.ShowPasswords());

  Engine->Close();
  S.SetMaximumLogFileSize(100);
  EXPECT_EQ(S.MaximumLogFileSize(), 262144);
  // The same change that was refused above passes after Close, so the refusal hung on the open
  // engine and not on the value.
  S.SetSignature(u"QRN_HOLLOWPIN");
  EXPECT_EQ(S.Signature(), u"QRN_HOLLOWPIN");
}

TEST_F(EngineSettingsTest, EqualValuesWhileOpenChangeNothingAndRaiseNothing) {
  Engine->Open();
  // The comparison with the current value has to come before the check for an open engine; in the
  // other order each of these calls would raise 408.
  EXPECT_NO_THROW(S.SetConfigName(u"WYVConfig"));
  EXPECT_NO_THROW(S.SetCopyExtension(u".Old"));
  EXPECT_NO_THROW(S.SetSignature(u"qrn_hollowpin"));
  EXPECT_NO_THROW(S.SetCharacterSet(1));
  EXPECT_NO_THROW(S.SetMaximumLogFileSize(1048576));
  EXPECT_NO_THROW(S.SetStandardNullBehavior(true));
  Engine->Close();
}

// Paths, names and extensions name files and folders on a case-sensitive
// file system: a value that differs only in letter case is another place.
TEST_F(EngineSettingsTest, FileSystemNamesCompareExactly) {
  // Pairs a setter with its getter so that one loop can test several settings of the same kind.
  const std::vector<std::pair<std::function<void(std::u16string_view)>, std::function<std::u16string()>>> names = {
      {[&](std::u16string_view v) { S.SetConfigPath(v); }, [&] { return S.ConfigPath(); }},
      {[&](std::u16string_view v) { S.SetConfigName(v); }, [&] { return S.ConfigName(); }},
      {[&](std::u16string_view v) { S.SetLogExtension(v); }, [&] { return S.LogExtension(); }},
      {[&](std::u16string_view v) { S.SetCatalogName(v); }, [&] { return S.CatalogName(); }},
      {[&](std::u16string_view v) { S.SetTempTablesPath(v); }, [&] { return S.TempTablesPath(); }},
  };
  for (const auto& [set, get] : names) {
    set(u"/data/Cfg");
    set(u"/data/cfg");
    // A setter that ignored letter case would take the second call for no change and keep
    // /data/Cfg.
    EXPECT_EQ(get(), u"/data/cfg");
  }
}

TEST_F(EngineSettingsTest, AssignCopiesEverySettingAndTheDigests) {
  auto source = TWYVEngineManager::Create();
  TWYVEngineManagerSettings& from = source->Settings();
  // Set first, so the signature and password that follow get their digests in the 8-bit form
  // straight away.
  from.SetCharacterSet(0);
  from.SetSignature(u"tern_ledger");
  from.SetEncryptionPassword(u"ferncrown");
  from.SetConfigPath(u"/srv/wyvern/");
  from.SetMaximumLogFileSize(300000);
  from.SetLogCategories(4);
  from.SetRowExtension(u".Rows");
  from.SetShowCatalogInfo(false);
  from.SetCacheModuleDLLs(true);
  S.Assign(&from);
  EXPECT_EQ(S.CharacterSet(), 0);
  EXPECT_EQ(S.Signature(), u"tern_ledger");
  EXPECT_TRUE(S.SignatureDigest().Compare(from.SignatureDigest()));
  // Neither side set this digest directly; it has to arrive in the form that belongs to the copied
  // character set. The same holds for the untouched communication password below.
  EXPECT_EQ(DigestHex(S.DefaultSignatureDigest()), kSignatureAnsiMD5);
  EXPECT_TRUE(S.EncryptionPasswordDigest().Compare(from.EncryptionPasswordDigest()));
  EXPECT_EQ(DigestHex(S.CommsEncryptionPasswordDigest()), kPasswordAnsiMD5);
  EXPECT_EQ(S.ConfigPath(), u"/srv/wyvern/");
  EXPECT_EQ(S.MaximumLogFileSize(), 300000);
  EXPECT_EQ(S.LogCategories(), 4);
  EXPECT_EQ(S.RowExtension(), u".Rows");
  EXPECT_FALSE(S.ShowCatalogInfo());
  EXPECT_TRUE(S.CacheModuleDLLs());
  EXPECT_EQ(S.EngineManager(), Engine.get());  // the owner is not copied
}

TEST_F(EngineSettingsTest, AChangeAfterAssignStaysOnItsOwnSide) {
  // The copy shares the values until either side changes one; each change
  // (a name, a secret with its digest, the character set with every digest)
  // reaches only the side that made it.
  auto source = TWYVEngineManager::Create();
  TWYVEngineManagerSettings& from = source->Settings();
  from.SetConfigPath(u"/srv/one/");
  S.Assign(&from);
  from.SetConfigPath(u"/srv/two/");
  S.SetSignature(u"tern_ledger");
  // Renews the digests of the source only. The copy keeps character set 1 and its Unicode digests,
  // which would change along if shared values were altered in place.
  from.SetCharacterSet(0);
  EXPECT_EQ(S.ConfigPath(), u"/srv/one/");
  EXPECT_EQ(from.ConfigPath(), u"/srv/two/");
  EXPECT_EQ(S.Signature(), u"tern_ledger");
  EXPECT_EQ(from.Signature(), WYV_DEFAULT_SIGNATURE);
  EXPECT_EQ(S.CharacterSet(), 1);
  EXPECT_EQ(DigestHex(from.DefaultSignatureDigest()), kSignatureAnsiMD5);
  EXPECT_FALSE(S.DefaultSignatureDigest().Compare(from.DefaultSignatureDigest()));
  EXPECT_FALSE(S.SignatureDigest().Compare(from.SignatureDigest()));
  // A second Assign replaces what the copy had changed by itself, so its signature is the default
  // one again, in the 8-bit form.
  S.Assign(&from);
  EXPECT_EQ(S.ConfigPath(), u"/srv/two/");
  EXPECT_TRUE(S.SignatureDigest().Compare(from.SignatureDigest()));
}

TEST_F(EngineSettingsTest, AssignWhileOpen) {
  auto source = TWYVEngineManager::Create();
  source->Settings().SetConfigName(u"Other");
  Engine->Open();
  // A null source is left alone before the engine's state is looked at, so it raises nothing even
  // while open.
  EXPECT_NO_THROW(S.Assign(nullptr));
  try {
    // Refused for the state of the target: the source's engine is closed here, the one that owns S
    // is open.
    S.Assign(&source->Settings());
    FAIL() << "Assign while open";
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 408);
    // Message() puts the error number before the text.
    EXPECT_EQ(e.Message(),
              u"Wyvern Error #408 The Wyvern engine cannot be open when performing this operation (MODIFY ENGINE)");
  }
  EXPECT_EQ(S.ConfigName(), u"WYVConfig");
}

TEST_F(EngineSettingsTest, SessionCopiesCheckTheirOwnState) {
  // A settings copy without an engine (or with its own CheckNotOpen) is free
  // to change while the engine is open.
  struct TSessionSettings : TWYVEngineManagerSettings {
    bool SessionOpen = false;
    // Without an engine there is no owner whose open state could stand in the way.
    TSessionSettings() : TWYVEngineManagerSettings(nullptr) {}
    // The setters ask through this virtual method, so a derived class can put its own condition in
    // place of the engine's.
    void CheckNotOpen(std::u16string_view Operation) override {
      if (SessionOpen) RaiseOpenError(Operation);
    }
  } copy;
  Engine->Open();
  // Reading from the settings of an open engine is allowed; the check concerns the side that is
  // written to.
  copy.Assign(&S);
  copy.SetConfigName(u"SessionConfig");
  copy.SessionOpen = true;
  EXPECT_THROW(copy.SetConfigName(u"Again"), EWYVException);
  // The refused call left the earlier name in place.
  EXPECT_EQ(copy.ConfigName(), u"SessionConfig");
}

TEST(LogCategories, MaskBitsModulo32) {
  EXPECT_TRUE(IsLogCategoryIncluded(7, 0));
  EXPECT_TRUE(IsLogCategoryIncluded(7, 2));
  EXPECT_FALSE(IsLogCategoryIncluded(7, 3));
  EXPECT_TRUE(IsLogCategoryIncluded(4, 34));  // 34 mod 32 = 2
  // Bit 31 is the sign bit, so this mask is a negative int32_t; the test of the bit has to work
  // there as well.
  EXPECT_TRUE(IsLogCategoryIncluded(int32_t(0x80000000u), 31));
  int32_t mask = 0;
  IncludeLogCategory(mask, 1);
  IncludeLogCategory(mask, 33);  // the same bit
  IncludeLogCategory(mask, 31);
  // Bit 31 gives 0x80000000 and bit 1 gives 2; category 33 falls on bit 1 again and adds nothing.
  // The cast avoids comparing a negative number.
  EXPECT_EQ(uint32_t(mask), 0x80000002u);
}
