// What a local session lends its configuration: the built-in data types and
// collations in ANSI and Unicode sessions, collation names for the
// Information tables, SET INFORMATION COLLATE, the module locks and every
// module callback request through a real module library, the version a
// saved configuration carries, and the change events.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvdynlib.h"
#include "tests/support/sessions.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using namespace testsession;

// Shared base for tests that need a real engine and session on disk. OpenSession may be called
// more than once in a test, provided Session and then Engine are reset in between.
class ConfigHooksTest : public ::testing::Test {
 protected:
  // A configuration of each character set lives in its own folder.
  std::string ConfigDir(int32_t CharacterSet) {
    const std::string path = Dir.File("config" + std::to_string(CharacterSet));
    std::filesystem::create_directories(path);
    return path;
  }
  void OpenSession(int32_t CharacterSet = 1) {
    Engine = MakeEngine();
    Engine->Settings().SetConfigPath(FromUtf8(ConfigDir(CharacterSet)));
    Engine->Settings().SetTempTablesPath(u"/tmp/wyv temp");
    Engine->Settings().SetCharacterSet(CharacterSet);
    Session = MakeSession(*Engine);
    Session->Open(ProcessName, u"Main", u"");
  }
  // Members are destroyed from the last to the first: the session goes before the engine it was
  // made from, and the folder outlives both.
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<TestSession> Session;
};

struct DataTypeRow {
  const char16_t* Name;
  const char16_t* Description;
  int32_t DataType;
  // In the interval rows this is a sum of one bit per unit covered. With day 128, hour 64 and
  // minute 32, "Interval Day To Minute" is 128 + 64 + 32 = 224; year 4 and month 2 give 6 for
  // "Interval Year To Month".
  int32_t SubType;
};

// Written from the list of types SQL offers, not from the code.
const DataTypeRow ExpectedDataTypes[] = {
    {u"Char", u"Fixed-length character type", 1, 130},
    {u"VarChar", u"Variable-length character type", 1, 0},
    {u"GUID", u"GUID type", 1, 140},
    {u"Byte", u"Fixed-length binary type", 2, 130},
    {u"VarByte", u"Variable-length binary type", 2, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", 4, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", 6, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", 8, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {u"Date", u"Date type", 10, 0},
    {u"Time", u"Time type", 11, 0},
    {u"Timestamp", u"Date and time type", 12, 0},
    {u"Interval Year", u"Interval between two dates in years", 13, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months", 13, 6},
    {u"Interval Month", u"Interval between two dates in months", 13, 2},
    {u"Interval Day", u"Interval between two dates in days", 14, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", 14, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", 14, 224},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {u"Interval Day To MSecond", u"Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14,
     248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", 14, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes", 14, 96},
    {u"Interval Hour To Second", u"Interval between two dates and/or times in hours, minutes, and seconds", 14, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14, 120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", 14, 32},
    {u"Interval Minute To Second", u"Interval between two dates and/or times in minutes and seconds", 14, 48},
    {u"Interval Minute To MSecond", u"Interval between two dates and/or times in minutes, seconds, and milliseconds",
     14, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", 14, 16},
    {u"Interval Second To MSecond", u"Interval between two dates and/or times in seconds and milliseconds", 14, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", 14, 8},
};

TEST_F(ConfigHooksTest, TheThirtyFourDataTypesInOrderInAnsiAndUnicodeSessions) {
  for (int32_t characterSet : {0, 1}) {
    SCOPED_TRACE(characterSet);
    OpenSession(characterSet);
    TWYVDataTypes& types = *Session->Config()->DataTypes();
    ASSERT_EQ(types.Count(), 34);
    for (int32_t i = 0; i < 34; ++i) {
      const DataTypeRow& row = ExpectedDataTypes[i];
      TWYVDataType* type = types.GetDataType(i);
      EXPECT_EQ(type->GetName(), row.Name) << i;
      EXPECT_EQ(type->Description(), row.Description) << i;
      EXPECT_EQ(type->DataType(), row.DataType) << i;
      EXPECT_EQ(type->SubType(), row.SubType) << i;
    }
    // The session must go first. The next OpenSession assigns Engine before Session, so without
    // these resets the old engine would be destroyed while its session still exists.
    Session.reset();
    Engine.reset();
  }
}

TEST_F(ConfigHooksTest, CollationsStartWithTheBinaryCollationOfTheCharacterSetThenTheLocales) {
  struct Case {
    int32_t CharacterSet;
    const char16_t* Name;
    const char16_t* Description;
  };
  for (const Case& c : {Case{0, u"ANSI", u"ANSI (Binary)"}, Case{1, u"UNI", u"Unicode (Binary)"}}) {
    SCOPED_TRACE(c.CharacterSet);
    OpenSession(c.CharacterSet);
    TWYVCollations& collations = *Session->Config()->Collations();
    ASSERT_GE(collations.Count(), 1);
    EXPECT_EQ(collations.GetCollation(0)->ID(), 0);
    EXPECT_EQ(collations.GetCollation(0)->GetName(), c.Name);
    EXPECT_EQ(collations.GetCollation(0)->Description(), c.Description);
    // Every further collation is a locale of the environment, in its order.
    const TWYVLocales& locales = Engine->Environment().Locales();
    // The index moves forward and is not reset between collations, which is how the order is
    // checked: a collation out of turn finds its locale already passed and runs the index to the
    // end.
    size_t at = 0;
    for (int32_t i = 1; i < collations.Count(); ++i) {
      TWYVCollation* collation = collations.GetCollation(i);
      while (at < locales.size() && locales[at].ID() != collation->ID()) ++at;
      // Passed-over locales are allowed, since the list drops locales whose short name is taken;
      // running off the end is not.
      ASSERT_LT(at, locales.size()) << ToUtf8(collation->GetName());
      EXPECT_EQ(collation->GetName(), locales[at].ShortName());
      EXPECT_EQ(collation->Description(), locales[at].Name());
    }
    const TWYVConfigObject* german = collations.FindByName(u"DEU", false);
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->ID(), 0x0407);
    Session.reset();
    Engine.reset();
  }
}

TEST(CollationListTest, TheFirstLocaleWithAShortNameWinsWithoutRegardToCase) {
  TWYVConfig config;
  const TWYVLocales locales = {
      TWYVLocale(0x0409, u"English (United States)", u"ENU"), TWYVLocale(0x0809, u"English (United Kingdom)", u"ENG"),
      TWYVLocale(0x1009, u"English (Canada)", u"enu"),        TWYVLocale(0x0999, u"Unicode lookalike", u"Uni"),
      TWYVLocale(0x0407, u"German (Germany)", u"DEU"),
  };
  // Of the five locales two are dropped here: 0x1009 "enu" clashes with the earlier "ENU", and
  // 0x0999 "Uni" clashes with the binary collation "UNI" placed first. That leaves 1 + 3 = 4
  // entries, in the order of the input.
  TWYVLocalSessionManager::FillCollations(*config.Collations(), 1, locales);
  struct Row {
    int32_t ID;
    const char16_t* Name;
    const char16_t* Description;
  };
  const Row expected[] = {{0, u"UNI", u"Unicode (Binary)"},
                          {0x0409, u"ENU", u"English (United States)"},
                          {0x0809, u"ENG", u"English (United Kingdom)"},
                          {0x0407, u"DEU", u"German (Germany)"}};
  ASSERT_EQ(config.Collations()->Count(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    TWYVCollation* c = config.Collations()->GetCollation(i);
    EXPECT_EQ(c->ID(), expected[i].ID);
    EXPECT_EQ(c->GetName(), expected[i].Name);
    EXPECT_EQ(c->Description(), expected[i].Description);
  }
  // An ANSI list keeps the locale that a Unicode list hides behind "UNI".
  TWYVConfig ansi;
  ansi.SetCharacterSet(0);
  TWYVLocalSessionManager::FillCollations(*ansi.Collations(), 0, locales);
  // The binary collation is "ANSI" now, so "Uni" is free and lands at index 3, after ANSI, ENU and
  // ENG. The lower-case "enu" is still dropped: 1 + 4 = 5.
  ASSERT_EQ(ansi.Collations()->Count(), 5);
  EXPECT_EQ(ansi.Collations()->GetCollation(0)->GetName(), u"ANSI");
  EXPECT_EQ(ansi.Collations()->GetCollation(3)->GetName(), u"Uni");
}

// The flags sit above the 16 bits of the locale IDs used here, so an ID and its flags share one
// number: 0x0409 with this flag is 0x100409.
constexpr int32_t CaseInsensitiveFlag = 1 << 20;
constexpr int32_t AccentInsensitiveFlag = 1 << 21;

TEST_F(ConfigHooksTest, InformationCollationNamesFollowTheSetting) {
  OpenSession(0);
  const int32_t enuCI = 0x0409 | CaseInsensitiveFlag;
  EXPECT_EQ(Session->GetCollationName(enuCI), u"ENU_CI");
  EXPECT_EQ(Session->GetCollationName(0), u"ANSI");
  // Without a setting: the session's own names.
  EXPECT_EQ(Session->GetInformationCollationName(enuCI), u"ENU_CI");
  EXPECT_EQ(Session->Config()->GetInformationCollationName(enuCI), u"ENU_CI");
  // "UNI" in an ANSI session: ID 0 under the Unicode set, the flags kept.
  Session->SetInformationCollation(u"uni");
  // ID 0 is also what "ANSI" has in this session, so the ID alone does not say which set was
  // chosen; the names below do.
  EXPECT_EQ(Session->InformationCollationID(), 0);
  EXPECT_EQ(Session->GetInformationCollationName(enuCI), u"UNI_CI");
  EXPECT_EQ(Session->GetInformationCollationName(0x0407 | CaseInsensitiveFlag | AccentInsensitiveFlag), u"UNI_CI_AI");
  // A locale: its ID with the column's flags.
  Session->SetInformationCollation(u"DEU");
  EXPECT_EQ(Session->InformationCollationID(), 0x0407);
  // The column's own locale 0x0409 is replaced by 0x0407 and the flag stays: 0x100409 is named as
  // 0x100407 would be.
  EXPECT_EQ(Session->GetInformationCollationName(enuCI), u"DEU_CI");
  EXPECT_EQ(Session->GetInformationCollationName(0x0409), u"DEU");
  // An empty name reverts to the session's own names.
  Session->SetInformationCollation(u"");
  EXPECT_EQ(Session->GetInformationCollationName(enuCI), u"ENU_CI");
}

TEST_F(ConfigHooksTest, SettingAnUnknownInformationCollationRaises401AndChangesNothing) {
  OpenSession(1);
  Session->SetInformationCollation(u"ENU");
  // Clearing the list drops the status of the successful ENU setting, so the emptiness check below
  // speaks for the refused call alone.
  Session->Statuses.clear();
  const auto [code, message] = ErrorOf([&] { Session->SetInformationCollation(u"XYZ"); });
  EXPECT_EQ(code, 401);
  EXPECT_EQ(message, u"The collation XYZ does not exist");
  EXPECT_EQ(Session->InformationCollation(), u"ENU");
  EXPECT_EQ(Session->InformationCollationID(), 0x0409);
  EXPECT_TRUE(Session->Statuses.empty());
  // The read bracket was ended: an update can begin.
  EXPECT_EQ(Session->ConfigManager()->ReadLockCounter(), 0);
  // This session's collation list starts with "UNI", not "ANSI", yet the name is accepted, in
  // lower case too, just as "uni" is in an ANSI session.
  Session->SetInformationCollation(u"ansi");
  ASSERT_EQ(Session->Statuses.size(), 1u);
  EXPECT_EQ(Session->Statuses[0].first, u"The information collation setting was set successfully");
  EXPECT_FALSE(Session->Statuses[0].second);
}

// ---- Modules ---------------------------------------------------------------------------------

std::u16string CallbackModulePath(int32_t CharacterSet) {
  // The library has to match the session: text crosses the callback as single bytes for set 0 and
  // as 16-bit units for set 1.
  return FromUtf8(std::string(WYV_SESSION_MODULE_DIR) + "wyvtm_callback_" + std::to_string(CharacterSet) + ".so");
}

using TestCallbackFn = int (*)(int32_t, intptr_t, int32_t*);

// Adds a real module library to the fixture. LoadModule puts the module in the session's
// configuration, loads it and finds its test entry point, through which the tests send requests
// back to the session.
class ModuleCallbackTest : public ConfigHooksTest {
 protected:
  TWYVModule* LoadModule(int32_t CharacterSet) {
    TWYVConfig& config = *Session->Config();
    auto module = std::make_unique<TWYVModule>(&config);
    module->SetName(u"Callbacks");
    module->SetPath(CallbackModulePath(CharacterSet));
    // The slot is the module's identity for locking; a later test locks the same slot from another
    // session to meet this lock.
    module->SetLockSlot(1);
    TWYVModule* added = config.Modules()->Add(std::move(module));
    added->LoadModule(100);
    // The symbol is looked up after LoadModule because ModuleInstance is the handle of the loaded
    // library. Callers check Call for null before using it.
    Call = reinterpret_cast<TestCallbackFn>(platform::DynLibSymbol(added->ModuleInstance(), "WYVTestCallback"));
    return added;
  }
  // Points into the loaded library, so it must not be called once the library has been released.
  TestCallbackFn Call = nullptr;
};

TEST_F(ModuleCallbackTest, PathRequestsAnswerTheLengthAndCopyOnlyIntoABufferThatIsLargeEnough) {
  for (int32_t characterSet : {0, 1}) {
    SCOPED_TRACE(characterSet);
    OpenSession(characterSet);
    TWYVModule* module = LoadModule(characterSet);
    ASSERT_NE(Call, nullptr);
    // Lengths are counted in bytes. "/tmp/wyv temp" has 13 characters, so the module is told 13 in
    // an ANSI session and 26 in a Unicode one.
    const size_t unit = characterSet == 1 ? 2 : 1;
    struct Case {
      int32_t Request;
      std::u16string Path;
    };
    for (const Case& c : {Case{1, FromUtf8(ConfigDir(characterSet))}, Case{2, u"/tmp/wyv temp"}}) {
      const int32_t length = int32_t(c.Path.size() * unit);
      int32_t value = -7;
      // A buffer address of 0 asks for the length; with a real address, Value carries the buffer's
      // size in.
      EXPECT_EQ(Call(c.Request, 0, &value), 1);
      EXPECT_EQ(value, length);
      // One byte short: nothing copied, Value unchanged.
      std::vector<unsigned char> buffer(size_t(length) + 4, 0xAB);
      // For "/tmp/wyv temp" in Unicode this offers 25 bytes where 26 are needed. The call still
      // returns 1, so the return value does not tell a refusal from a copy.
      value = length - 1;
      EXPECT_EQ(Call(c.Request, intptr_t(buffer.data()), &value), 1);
      EXPECT_EQ(value, length - 1);
      for (unsigned char b : buffer) ASSERT_EQ(b, 0xAB);
      // Room enough: the text without a terminator.
      value = length + 4;
      EXPECT_EQ(Call(c.Request, intptr_t(buffer.data()), &value), 1);
      EXPECT_EQ(value, length + 4);
      if (characterSet == 1) {
        std::u16string copied(c.Path.size(), u'\0');
        std::memcpy(copied.data(), buffer.data(), size_t(length));
        EXPECT_EQ(copied, c.Path);
      } else {
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), ToUtf8(c.Path));
      }
      // The first byte after the text still holds the fill value, which shows that no terminator
      // was written.
      EXPECT_EQ(buffer[size_t(length)], 0xAB);
    }
    module->UnloadModule();
    Session.reset();
    Engine.reset();
  }
}

TEST_F(ModuleCallbackTest, ProgressStatusAndLogRequests) {
  OpenSession(1);
  LoadModule(1);
  ASSERT_NE(Call, nullptr);
  std::vector<int32_t> progress;
  bool goOn = true;
  Session->OnProgress = [&](int32_t PercentDone, bool& Continue) {
    progress.push_back(PercentDone);
    Continue = goOn;
  };
  std::vector<std::u16string> logged;
  Session->SetWantLogMessages(true);
  Session->OnLogMessage = [&](std::u16string_view Msg) { logged.emplace_back(Msg); };

  // Inside a long operation of the session, as a module's work runs.
  Session->SetWantProgress(true);
  Session->StartProgress();
  // Drops any report StartProgress itself made; the comparison below expects 40 and 60 and nothing
  // else.
  progress.clear();
  int32_t percent = 40;
  int32_t value = -1;
  // The request passes the address of the percentage, not the number, and Value comes back with
  // the handler's Continue as 1 or 0.
  EXPECT_EQ(Call(3, intptr_t(&percent), &value), 1);
  EXPECT_EQ(value, 1);
  goOn = false;
  percent = 60;
  EXPECT_EQ(Call(3, intptr_t(&percent), &value), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(progress, (std::vector<int32_t>{40, 60}));
  Session->EndProgress();

  const char16_t status[] = u"Halfway there";
  EXPECT_EQ(Call(4, intptr_t(status), &value), 1);
  ASSERT_EQ(Session->Statuses.size(), 1u);
  EXPECT_EQ(Session->Statuses[0].first, u"Halfway there");
  EXPECT_TRUE(Session->Statuses[0].second);

  const char16_t log[] = u"Index rebuilt";
  EXPECT_EQ(Call(5, intptr_t(log), &value), 1);
  EXPECT_EQ(logged, (std::vector<std::u16string>{u"Index rebuilt"}));

  // Any other request is ignored.
  value = 77;
  EXPECT_EQ(Call(6, 0, &value), 1);
  EXPECT_EQ(value, 77);
  // Still the one status from request 4, so neither the log text nor request 6 added another.
  EXPECT_EQ(Session->Statuses.size(), 1u);
}

TEST_F(ModuleCallbackTest, AnAnsiStatusTextIsReadAsEightBitText) {
  OpenSession(0);
  LoadModule(0);
  ASSERT_NE(Call, nullptr);
  // The space after \xE9 ends the hex escape, which would otherwise swallow following hex digits.
  // The byte 0xE9 before a space is not valid UTF-8, so reading the text as UTF-8 could not give
  // U+00E9.
  const char status[] = "Caf\xE9 ready";  // code page 1252
  int32_t value = 0;
  EXPECT_EQ(Call(4, intptr_t(status), &value), 1);
  ASSERT_EQ(Session->Statuses.size(), 1u);
  EXPECT_EQ(Session->Statuses[0].first, u"Caf\u00E9 ready");
}

TEST_F(ModuleCallbackTest, ALoadedModuleIsLockedSharedSoAnotherSessionCannotLockItExclusively) {
  OpenSession(1);
  TWYVModule* module = LoadModule(1);
  EXPECT_TRUE(module->LockState().Contains(lsSharedLocked));

  auto other = MakeSession(*Engine);
  other->Open(ProcessName, u"Other", u"");
  // This module is in no configuration list. Having the same lock slot, 1, is enough to clash with
  // the loaded module.
  TWYVModule peer(other->Config());
  peer.SetName(u"Callbacks");
  peer.SetLockSlot(1);
  EXPECT_EQ(ErrorOf([&] { other->LockManager()->LockObject(&peer, ltExclusive, 0); }).first, 300);

  module->UnloadModule();
  module->ReleaseLibrary(true);
  EXPECT_FALSE(module->LockState().Contains(lsSharedLocked));
  // No expectation is needed: a refused lock raises an error, as above, and would fail the test.
  other->LockManager()->LockObject(&peer, ltExclusive, 0);
  other->LockManager()->UnlockObject(&peer, ltExclusive);
}

TEST_F(ModuleCallbackTest, AFailedLoadGivesTheLockBackAndIsLoggedWithFunctionCodeOne) {
  OpenSession(1);
  TWYVConfig& config = *Session->Config();
  auto module = std::make_unique<TWYVModule>(&config);
  module->SetName(u"Broken");
  module->SetLockSlot(2);
  TWYVModule* added = config.Modules()->Add(std::move(module));
  // The load hooks are called directly, without a library: the module has no path. DoModuleLoad
  // takes the shared lock, and DoModuleLoadError must give it back, or slot 2 would stay locked by
  // a module that never loaded.
  config.DoModuleLoad(added);
  EXPECT_TRUE(added->LockState().Contains(lsSharedLocked));
  config.DoModuleLoadError(added, EWYVException(202, u"An error occurred with the module Broken (gone)"));
  EXPECT_FALSE(added->LockState().Contains(lsSharedLocked));
  const std::vector<TWYVLogEvent> events = EventsOf(*Session);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().FunctionCode, 1);
  EXPECT_EQ(events.back().ErrorCode, 202);
}

// ---- Configuration versions and change events --------------------------------------------------------

TEST_F(ConfigHooksTest, ASavedConfigurationCarriesItsFormatVersionAndReadsBackInANewSession) {
  OpenSession(1);
  AddUser(*Session, u"Ann", u"secret", false);
  EXPECT_EQ(Session->Config()->Version(), Currency::FromRaw(20500));
  Session->Close();
  // The engine is the same but the session is new; finding Ann in it shows the configuration was
  // read from what the first session stored, not made afresh.
  auto next = MakeSession(*Engine);
  next->Open(ProcessName, u"Next", u"");
  EXPECT_EQ(next->Config()->Version(), Currency::FromRaw(20500));
  EXPECT_NE(UserNamed(*next, u"Ann"), nullptr);
  next->Login(u"Ann", u"secret");
  EXPECT_TRUE(next->LoggedIn());
}

TEST_F(ConfigHooksTest, AnotherSessionsChangeMarksTheConfigurationTablesOnlyWhileLoggedIn) {
  OpenSession(1);
  auto other = MakeSession(*Engine);
  other->Open(ProcessName, u"Other", u"");
  auto changed = [&] {
    int n = 0;
    for (const std::u16string& line : Session->Journal) n += line == u"config tables changed";
    return n;
  };
  AddUser(*other, u"Ann", u"secret", false);
  // An empty read bracket is enough to make the session take in a configuration another session
  // has stored; without it Ann's arrival could go unnoticed and the 0 below would prove nothing.
  Session->ConfigManager()->BeginRead();
  Session->ConfigManager()->EndRead();
  EXPECT_EQ(changed(), 0);
  Session->Login(AdminName, AdminPassword);
  AddUser(*other, u"Bob", u"secret", false);
  Session->ConfigManager()->BeginRead();
  Session->ConfigManager()->EndRead();
  // At least one rather than exactly one, because the count covers the whole journal, the login
  // included.
  EXPECT_GE(changed(), 1);
  EXPECT_NE(UserNamed(*Session, u"Bob"), nullptr);
}

TEST_F(ConfigHooksTest, ANewEventMarksTheLogTablesOnlyWhileLoggedIn) {
  OpenSession(1);
  auto logChanged = [&] {
    int n = 0;
    for (const std::u16string& line : Session->Journal) n += line == u"log tables changed";
    return n;
  };
  Session->LogEvent(0, 99, u"before login", 0);
  EXPECT_EQ(logChanged(), 0);
  Session->Login(AdminName, AdminPassword);
  // The login may log events of its own, so the count after it is the base, and the new event must
  // add exactly 1.
  const int afterLogin = logChanged();
  Session->LogEvent(0, 99, u"after login", 0);
  EXPECT_EQ(logChanged(), afterLogin + 1);
}

}  // namespace
}  // namespace wyv
