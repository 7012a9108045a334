// External modules: loading with a load count and caching, validation by
// type and character set, the module errors, every answer of a library
// that cannot be trusted (lengths, refusals, a standing generator), forced
// unloads, the stored record, the reload by name, SQL text and lock ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"
#include "tests/catalog/moduletestsupport.h"
#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::ModuleConfig;

// Exercises modules from loading to unloading, mostly through the text filters, word generators
// and migrators that use them. ModuleConfig sets up a configuration with a character set, and
// modules are added to it by library name. Two things are tracked throughout: the load count on
// the module, and the handle each user gets when it opens. SetTestMode makes a loaded library
// misbehave, ErrorOf returns the code and message that result, and the counts are then checked for
// leaks. Later tests cover the parts that need no library: paths, SQL text, lock slots, the stored
// record and the information table. Contains matches a fragment where the full message varies.
bool Contains(const std::u16string& Text, std::u16string_view Part) { return Text.find(Part) != std::u16string::npos; }

TEST(Module, TypeAndCharacterSetOfEachLibrary) {
  struct Case {
    const char* Library;
    int32_t Type;
    const char16_t* TypeName;
    int32_t CharSet;
    const char16_t* CharSetName;
  };
  // A library that loads but names no known type reports 0, while one that cannot be loaded
  // reports 10. A character set of -1 means that none could be determined, which can happen even
  // when the type is known, as with wyvtm_partial.
  const Case cases[] = {
      {"wyvtm_routines_a", 100, u"External Routines", 0, u"ANSI"},
      {"wyvtm_filter_u", 200, u"Text Filter", 1, u"Unicode"},
      {"wyvtm_wordgen_a", 300, u"Word Generator", 0, u"ANSI"},
      {"wyvtm_migrator_u", 400, u"Migrator", 1, u"Unicode"},
      {"wyvtm_bare", 0, u"", -1, u""},
      {"wyvtm_partial", 200, u"Text Filter", -1, u""},
      {"no_such_module", 10, u"", -1, u""},
  };
  ModuleConfig setup;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Library);
    TWYVModule* module = setup.AddModule(FromUtf8(c.Library), c.Library);
    EXPECT_EQ(module->ModuleType(), c.Type);
    EXPECT_EQ(module->ModuleTypeName(), c.TypeName);
    EXPECT_EQ(module->ModuleCharSet(), c.CharSet);
    EXPECT_EQ(module->ModuleCharSetName(), c.CharSetName);
    // Each question gives the library back.
    EXPECT_EQ(module->ModuleInstance(), nullptr);
    EXPECT_EQ(module->ModuleInstanceCount(), 0);
    // The type and character set are found by loading the library for a moment, so nothing may
    // remain loaded after the answers.
    EXPECT_FALSE(cattest::TestModuleLoaded(c.Library));
    EXPECT_TRUE(module->ModuleVersion().empty());
    // Modules have no ID of their own, which is why their stored record also carries 0.
    EXPECT_EQ(module->ID(), 0);
  }
}

TEST(Module, LoadFailuresRaise202AndGiveTheCountBack) {
  struct Case {
    const char* Library;
    int32_t CharSet;
    int32_t Type;
    const char16_t* Reason;
  };
  // The first three rows are wrong in one respect each: the type asked for, or the configuration's
  // character set. The bare library offers no type, so it fails the type check first. The last
  // reason is left open because the operating system's text follows it.
  const Case cases[] = {
      {"wyvtm_filter_u", 1, 300, u"(The module is not a Word Generator module)"},
      {"wyvtm_filter_a", 1, 200, u"(The module is not compiled to use the Unicode character set)"},
      {"wyvtm_filter_u", 0, 200, u"(The module is not compiled to use the ANSI character set)"},
      {"wyvtm_bare", 1, 200, u"(The module is not a Text Filter module)"},
      {"no_such_module", 1, 200, u"(The module could not be loaded (OS Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Library);
    ModuleConfig setup(c.CharSet);
    TWYVModule* module = setup.AddModule(u"M", c.Library);
    auto [code, message] = ErrorOf([&] { module->LoadModule(c.Type); });
    EXPECT_EQ(code, WYV_ERR_MODULE);
    EXPECT_TRUE(message.starts_with(u"An error occurred with the module M ")) << ToUtf8(message);
    EXPECT_TRUE(Contains(message, c.Reason)) << ToUtf8(message);
    // A failed load must undo its own count and release the library, or later loads and unloads
    // would no longer balance.
    EXPECT_EQ(module->ModuleInstanceCount(), 0);
    EXPECT_EQ(module->ModuleInstance(), nullptr);
    EXPECT_FALSE(cattest::TestModuleLoaded(c.Library));
  }
}

TEST(Module, TheLoaderTextOfTheFailingThreadIsReported) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "no_such_module");
  auto [code, message] = ErrorOf([&] { module->LoadModule(200); });
  EXPECT_EQ(code, WYV_ERR_MODULE);
  // The loader's explanation has to reach the message, which shows in the file name that could not
  // be found.
  EXPECT_TRUE(Contains(message, u"no_such_module.so")) << ToUtf8(message);
}

TEST(Module, CheckTypeAndCharacterSet) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  // These two checks match the library, so they must return without raising. The two below ask for
  // the wrong type and character set and compare the complete message.
  module->CheckModuleType(200);
  module->CheckModuleCharSet(1);
  EXPECT_EQ(ErrorOf([&] { module->CheckModuleType(400); }).second,
            u"An error occurred with the module M (The module is not a Migrator module)");
  EXPECT_EQ(ErrorOf([&] { module->CheckModuleCharSet(0); }).second,
            u"An error occurred with the module M (The module is not compiled to use the ANSI character set)");
}

// A text filter and a word generator on each character set, through every
// answer of the library that must not be trusted.
TEST(Module, UntrustedAnswersRaise202) {
  struct Case {
    const char* Library;
    int32_t CharSet;
    int Mode;
    const char16_t* Reason;
  };
  // Most modes run against both the Unicode and the ANSI library, because text passes through
  // separate conversions. The reason names the library function and the length it answered, for
  // example -5 or 2147483647, the largest 32-bit value. In the tmBadMessage row, fetching the
  // error text itself fails, and that second failure is the one reported.
  const Case cases[] = {
      {"wyvtm_filter_u", 1, cattest::tmRefuse, u"(Module execution error: Refused by the test module)"},
      {"wyvtm_filter_a", 0, cattest::tmRefuse, u"(Module execution error: Refused by the test module)"},
      {"wyvtm_filter_u", 1, cattest::tmNegativeLength, u"GetWYVOutputText answered the length -5"},
      {"wyvtm_filter_a", 0, cattest::tmNegativeLength, u"GetWYVOutputText answered the length -5"},
      {"wyvtm_filter_u", 1, cattest::tmHugeLength, u"GetWYVOutputText answered the length 2147483647"},
      {"wyvtm_filter_a", 0, cattest::tmHugeLength, u"GetWYVOutputText answered the length 2147483647"},
      {"wyvtm_filter_u", 1, cattest::tmGrowingLength, u"GetWYVOutputText answered the length 15"},
      {"wyvtm_filter_a", 0, cattest::tmGrowingLength, u"GetWYVOutputText answered the length 15"},
      {"wyvtm_filter_u", 1, cattest::tmBadMessage, u"GetWYVModuleErrorMsg answered the length -1"},
      {"wyvtm_wordgen_u", 1, cattest::tmStandStill, u"CallWYVWordGenerator returned a word without moving"},
      {"wyvtm_wordgen_a", 0, cattest::tmStandStill, u"CallWYVWordGenerator returned a word without moving"},
      {"wyvtm_wordgen_u", 1, cattest::tmLongWord, u"CallWYVWordGenerator answered the length 2000"},
      {"wyvtm_wordgen_a", 0, cattest::tmLongWord, u"CallWYVWordGenerator answered the length 2000"},
      {"wyvtm_wordgen_u", 1, cattest::tmRefuse, u"(Module execution error: Refused by the test module)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Library) + " mode " + std::to_string(c.Mode));
    ModuleConfig setup(c.CharSet);
    TWYVModule* module = setup.AddModule(u"M", c.Library);
    // The library name decides which user is created. Exactly one of the two pointers below is
    // set, and the branches further down depend on this same flag.
    const bool filter = std::string_view(c.Library).find("filter") != std::string_view::npos;
    TWYVTextFilter* textFilter = filter ? setup.AddFilter(u"F", u"HTML", module) : nullptr;
    TWYVWordGenerator* generator = filter ? nullptr : setup.AddGenerator(u"G", module);
    if (filter)
      textFilter->OpenModule();
    else
      generator->OpenModule();
    // The mode is set after the open, so that opening succeeds and just the call under test
    // misbehaves.
    cattest::SetTestMode(*module, c.Mode);
    auto [code, message] = ErrorOf([&] {
      if (filter) {
        std::u16string out;
        textFilter->FilterText(0, u"HTML", u"<b>Hello</b>", out);
      } else {
        // The position starts at 1 and has to advance with each word. A generator that returned a
        // word without moving it would keep a caller looping for ever, so standing still is an
        // error.
        int32_t position = 1;
        std::u16string word;
        generator->GetNextTextIndexWord(0, u"alpha beta", position, word, false);
      }
    });
    cattest::SetTestMode(*module, cattest::tmNormal);
    EXPECT_EQ(code, WYV_ERR_MODULE);
    EXPECT_TRUE(message.starts_with(u"An error occurred with the module M (")) << ToUtf8(message);
    EXPECT_TRUE(Contains(message, c.Reason)) << ToUtf8(message);
  }
}

TEST(Module, AFalseAnswerWithoutAHandleStillRaises) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_migrator_u");
  // The library is loaded but not opened, so there is no handle from which to ask for an error
  // text. The message must then fall back to naming the failed call.
  module->LoadModule(400);
  cattest::SetTestMode(*module, cattest::tmRefuse);
  // The starting value 7 shows that a failed call leaves the caller's variable untouched.
  int32_t rows = 7;
  auto [code, message] = ErrorOf([&] { module->CallGetRowsToInsert(0, u"T", rows); });
  cattest::SetTestMode(*module, cattest::tmNormal);
  EXPECT_EQ(code, WYV_ERR_MODULE);
  EXPECT_EQ(message,
            u"An error occurred with the module M (Module execution error: The module call GetWYVRowsToInsert did not "
            u"succeed)");
  EXPECT_EQ(rows, 7);
  module->UnloadModule();
}

TEST(Module, MissingEntriesAreReportedWhenCalled) {
  ModuleConfig setup;
  // This library reports no character set and lacks the filter function, yet it loads and opens.
  // The gap is not noticed until the missing function is called.
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_partial");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  std::u16string out;
  // FilterText opens the module on demand, so no OpenModule is needed before it.
  auto [code, message] = ErrorOf([&] { filter->FilterText(0, u"HTML", u"x", out); });
  EXPECT_EQ(code, WYV_ERR_MODULE);
  EXPECT_TRUE(message.starts_with(u"An error occurred with the module M (An error occurred with the module call "
                                  u"CallWYVTextFilter (OS Error: "))
      << ToUtf8(message);
  // The handle was opened before the call failed; it closes normally.
  EXPECT_NE(filter->ModuleHandle(), 0);
  filter->CloseModule();
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_partial"));
}

TEST(Module, AForcedUnloadForgetsEveryEntryPoint) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  std::u16string out;
  // The first use opens the module and resolves the filter function, which gives the forced unload
  // below something to clear.
  filter->FilterText(0, u"HTML", u"<p>a</p>", out);
  EXPECT_EQ(out, u"a");
  ASSERT_TRUE(module->HasEntryPoint(meCallTextFilter));

  // The unload ignores the open filter and the load count. Afterwards the instance, the setup
  // flag, every entry point, the filter's handle and the count must all be reset together;
  // anything left behind could lead to a call into unmapped code.
  setup.Config.UnloadAllModules();
  EXPECT_EQ(module->ModuleInstance(), nullptr);
  EXPECT_FALSE(module->ModuleSetup());
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_filter_u"));
  for (int32_t entry = 0; entry < meEntryCount; ++entry) EXPECT_FALSE(module->HasEntryPoint(TWYVModuleEntry(entry)));
  // A handle kept from before is stale: a call with it is an error, not a
  // jump into a library that is gone.
  EXPECT_EQ(filter->ModuleHandle(), 0);
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
  // 0x1000 stands in for an old handle. The call must fail on the missing entry point before the
  // handle is used.
  auto [code, message] = ErrorOf([&] { module->CallTextFilter(0x1000, 0, u"HTML", u"b"); });
  EXPECT_EQ(code, WYV_ERR_MODULE);
  EXPECT_TRUE(Contains(message, u"module call CallWYVTextFilter")) << ToUtf8(message);
  // The filter's own handle was closed with the library; it opens again.
  filter->FilterText(0, u"HTML", u"<p>b</p>", out);
  EXPECT_EQ(out, u"b");
  filter->CloseModule();
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_filter_u"));
}

TEST(Module, LoadCountKeepsTheLibraryUntilTheLastUserCloses) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* first = setup.AddFilter(u"F1", u"HTML", module);
  TWYVTextFilter* second = setup.AddFilter(u"F2", u"XML", module);
  int loads = 0, unloads = 0;
  // The comparison adds 1 when the event is for this module and 0 otherwise.
  setup.Config.OnModuleLoad = [&](TWYVModule* M) { loads += M == module; };
  setup.Config.OnModuleUnload = [&](TWYVModule* M) { unloads += M == module; };
  first->OpenModule();
  second->OpenModule();
  EXPECT_NE(first->ModuleHandle(), second->ModuleHandle());
  EXPECT_EQ(module->ModuleInstanceCount(), 2);
  // The library sees two opens although it is loaded once: handles belong to the users, the load
  // to the module.
  EXPECT_EQ(cattest::TestCounter(*module, cattest::tcOpen), 2);
  first->CloseModule();
  EXPECT_EQ(module->ModuleInstanceCount(), 1);
  EXPECT_TRUE(cattest::TestModuleLoaded("wyvtm_filter_u"));
  std::u16string out;
  second->FilterText(0, u"XML", u"<x>y</x>", out);
  EXPECT_EQ(out, u"y");
  second->CloseModule();
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_filter_u"));
  // Two opens and two closes produce one load event and one unload event, raised at the first open
  // and at the last close.
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(unloads, 1);
}

TEST(Module, CachedLibraryStaysLoadedAndIsOnlyValidatedAgain) {
  ModuleConfig setup;
  setup.Config.SetCacheModuleDLLs(true);
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  int loads = 0, unloads = 0;
  setup.Config.OnModuleLoad = [&](TWYVModule*) { ++loads; };
  setup.Config.OnModuleUnload = [&](TWYVModule*) { ++unloads; };
  filter->OpenModule();
  // Loading has already validated the library at least once, so the count is kept as a baseline
  // and the later check expects exactly one more.
  const int validations = cattest::TestCounter(*module, cattest::tcValidate);
  filter->CloseModule();
  // The last release keeps the library and tells so.
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
  // With caching on, a count of zero no longer means that the library is gone: the instance and
  // its setup stay valid for the next open.
  EXPECT_NE(module->ModuleInstance(), nullptr);
  EXPECT_TRUE(module->ModuleSetup());
  EXPECT_EQ(unloads, 1);
  filter->OpenModule();
  // The same library (its counters went on), validated again, the callback
  // and entries not looked up anew.
  EXPECT_EQ(cattest::TestCounter(*module, cattest::tcValidate), validations + 1);
  EXPECT_EQ(cattest::TestCounter(*module, cattest::tcSetCallback), 1);
  EXPECT_EQ(cattest::TestCounter(*module, cattest::tcOpen), 2);
  // Reopening a cached library raises no second load event.
  EXPECT_EQ(loads, 1);
  filter->CloseModule();
  // Caching does not protect against a forced unload, which is how a cached library is finally
  // released.
  setup.Config.UnloadAllModules();
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_filter_u"));
  // The three events are the first close, the second close and the forced unload. Under caching,
  // load and unload events therefore do not pair up: there was one load.
  EXPECT_EQ(unloads, 3);
}

TEST(Module, CallbackReachesTheConfigurationAndNeverUnwindsIntoTheModule) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  // This extra load brings the library in before the open, so that its mode can be set and the
  // callback happens during OpenModule.
  module->LoadModule(200);
  cattest::SetTestMode(*module, cattest::tmCallback);
  std::vector<int32_t> seen;
  // The handler receives the module, an ID, a data value and a size by reference. Doubling the
  // size shows that the handler may write an answer back through it.
  setup.Config.OnModuleCallback = [&](TWYVModule* M, int32_t ID, intptr_t Data, int32_t& DataSize) {
    EXPECT_EQ(M, module);
    seen = {ID, int32_t(Data), DataSize};
    DataSize *= 2;
  };
  filter->OpenModule();
  EXPECT_EQ(seen, (std::vector<int32_t>{7, 1234, 11}));
  filter->CloseModule();

  // An exception must not travel through the library's own frames. It is stopped at the callback,
  // and the open then fails with an ordinary module error.
  setup.Config.OnModuleCallback = [&](TWYVModule*, int32_t, intptr_t, int32_t&) {
    RaiseError(9999, u"handler failed");
  };
  auto [code, message] = ErrorOf([&] { filter->OpenModule(); });
  EXPECT_EQ(code, WYV_ERR_MODULE);
  EXPECT_TRUE(Contains(message, u"module call OpenWYVModule")) << ToUtf8(message);
  EXPECT_EQ(filter->ModuleHandle(), 0);
  // The failed open gave its load back; only the LoadModule above holds one.
  EXPECT_EQ(module->ModuleInstanceCount(), 1);
  cattest::SetTestMode(*module, cattest::tmNormal);
  module->UnloadModule();
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
}

TEST(Module, CallbackRefusesAnInstanceThatIsNoModule) {
  int32_t size = 4;
  int local = 0;
  // The instance arrives from the library as a bare number and must be recognised as a known
  // module before use. The address of a local variable and 0 are both answered with 0.
  EXPECT_EQ(ModuleCallbackProc(reinterpret_cast<WYVNativeInt>(&local), 1, 0, &size), 0);
  EXPECT_EQ(ModuleCallbackProc(0, 1, 0, &size), 0);
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  // A real module is accepted with 1 even if the size pointer is null and no handler is set.
  EXPECT_EQ(ModuleCallbackProc(reinterpret_cast<WYVNativeInt>(module), 1, 0, nullptr), 1);
}

TEST(Module, OpenRefusedUnloadsAgain) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  // The test's own load keeps the library in place for setting the mode. It also makes the result
  // readable: a count of 1 after the refused open means that the open returned its load.
  module->LoadModule(200);
  cattest::SetTestMode(*module, cattest::tmRefuseOpen);
  EXPECT_EQ(ErrorOf([&] { filter->OpenModule(); }).first, WYV_ERR_MODULE);
  EXPECT_EQ(module->ModuleInstanceCount(), 1);
  cattest::SetTestMode(*module, cattest::tmNormal);
  module->UnloadModule();
}

TEST(Module, FullPathFollowsThePathRules) {
  ModuleConfig setup;
  setup.Config.SetPath(u"/srv/wyvern");
  TWYVModule* module = setup.AddModule(u"M", "x");
  // An absolute path is used as it stands. A relative one is joined to the configuration's path
  // with a single separator, whether or not that path already ends in a slash.
  module->SetPath(u"/opt/mods/a.so");
  EXPECT_EQ(module->FullPath(), u"/opt/mods/a.so");
  module->SetPath(u"mods/a.so");
  EXPECT_EQ(module->FullPath(), u"/srv/wyvern/mods/a.so");
  setup.Config.SetPath(u"/srv/wyvern/");
  EXPECT_EQ(module->FullPath(), u"/srv/wyvern/mods/a.so");
}

TEST(Module, SqlText) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"Filter One", "x");
  module->SetPath(u"/opt/it's.so");
  // A quote inside the path is doubled, so it's becomes it''s within the SQL literal. Without a
  // description, the DESCRIPTION clause is left out.
  EXPECT_EQ(module->GetCreateSQL(), u"CREATE MODULE \"Filter One\"\r\nPATH '/opt/it''s.so'");
  module->SetDescription(u"Strips tags\r\n\r\n");
  // With these flags the path is written as an empty literal while the PATH clause stays. Line
  // breaks at the end of the description are trimmed.
  EXPECT_EQ(module->GetCreateSQL(true, false, true),
            u"CREATE MODULE \"Filter One\"\r\nPATH ''\r\nDESCRIPTION 'Strips tags'");
  EXPECT_EQ(module->GetDropSQL(), u"DROP MODULE \"Filter One\"");
}

TEST(Module, LockRangesBySlot) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "x");
  // Before a slot is assigned, the module has no range to lock.
  EXPECT_EQ(module->GetLockOffset(ltShared), 0);
  module->SetLockSlot(3);
  // Slot 3 gives 12288 + 0x3002002 = 0x3005002. Shared and exclusive locks cover the same 4096
  // bytes so that they can conflict, and the root lock types have no range here.
  EXPECT_EQ(module->GetLockOffset(ltShared), 3 * 4096 + 0x3002002);
  EXPECT_EQ(module->GetLockOffset(ltExclusive), 3 * 4096 + 0x3002002);
  EXPECT_EQ(module->GetLockRange(ltExclusive), 4096);
  EXPECT_EQ(module->GetLockOffset(ltRead), 0);
  EXPECT_EQ(module->GetLockRange(ltWrite), 0);
}

// The record of a module "M" with Path "/m.so" and the slot, written by hand.
cattest::BodyWriter ModuleRecord(std::u16string_view Name, std::u16string_view Path, int32_t Slot) {
  cattest::BodyWriter body;
  // The fields follow one another without padding: the ID 0 with the name, then the path, then the
  // slot as a 32-bit integer.
  body.Named(0, Name).Text(Path).Int32(Slot);
  return body;
}

TEST(Module, StoredRecordKnownAnswer) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "x");
  module->SetPath(u"/m.so");
  // A slot set beforehand makes the saved bytes predictable.
  module->SetLockSlot(9);
  TWYVMemoryStream stream(1);
  module->Save(stream, false);
  const std::vector<uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
  EXPECT_EQ(bytes, ModuleRecord(u"M", u"/m.so", 9).Bytes);
}

TEST(Module, StoredLockSlotOutsideTheFileIsRefused) {
  // Slots 0 to 4096 are accepted, where 0 means none assigned. Anything outside would point beyond
  // the module's part of the lock file and is refused with error 100. The code 0 stands for no
  // error raised.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 0}, {4096, 0}, {-1, 100}, {4097, 100}, {0x7FFFFFFF, 100}};
  for (auto [slot, code] : cases) {
    SCOPED_TRACE(slot);
    ModuleConfig setup;
    TWYVModule module(&setup.Config);
    // The init capture copies slot into the lambda, because a structured binding cannot be
    // captured directly in every language version.
    EXPECT_EQ(ErrorOf([&, slot = slot] { cattest::LoadBody(module, ModuleRecord(u"M", u"/m.so", slot)); }).first, code);
    if (code == 0) {
      EXPECT_EQ(module.LockSlot(), slot);
    }
  }
}

TEST(Module, FixModuleLockSlotReadsPastTheSlotAndDrawsANewOne) {
  ModuleConfig setup;
  setup.Config.SetFixModuleLockSlot(true);
  cattest::BodyWriter body;
  // A stored list starts with its record count, and the records follow back to back.
  body.Int32(2);
  const auto first = ModuleRecord(u"A", u"/a.so", 40).Bytes;
  body.Bytes.insert(body.Bytes.end(), first.begin(), first.end());
  const auto second = ModuleRecord(u"B", u"/b.so", 41).Bytes;
  body.Bytes.insert(body.Bytes.end(), second.begin(), second.end());
  cattest::LoadBody(*setup.Config.Modules(), body);
  ASSERT_EQ(setup.Config.Modules()->Count(), 2);
  EXPECT_EQ(setup.Config.Modules()->GetModule(1)->GetName(), u"B");
  // The name and path of B prove that the slot of A was still read from the stream. Skipping it
  // would shift everything after it by four bytes.
  EXPECT_EQ(setup.Config.Modules()->GetModule(1)->Path(), u"/b.so");
  EXPECT_EQ(setup.Config.Modules()->GetModule(0)->LockSlot(), 0);
  TWYVMemoryStream stream(1);
  setup.Config.Modules()->Save(stream, false);
  // The stored slots 40 and 41 were dropped at loading. Saving hands out the smallest free ones in
  // list order, 1 and then 2.
  EXPECT_EQ(setup.Config.Modules()->GetModule(0)->LockSlot(), 1);
  EXPECT_EQ(setup.Config.Modules()->GetModule(1)->LockSlot(), 2);
}

// Another session drops one of three modules; the reload keeps every other
// module object with its own name, path and loaded library.
TEST(Module, ReloadPairsModulesByName) {
  // The two configurations play two sessions that share nothing but the stored bytes.
  ModuleConfig writer, reader;
  const char* libraries[] = {"wyvtm_filter_u", "wyvtm_wordgen_u", "wyvtm_migrator_u"};
  const char16_t* names[] = {u"One", u"Two", u"Three"};
  for (int i = 0; i < 3; ++i) writer.AddModule(names[i], libraries[i]);
  // Each call saves the writer's current list into a new stream and rewinds it, since saving
  // leaves the position at the end.
  auto saveBody = [&] {
    auto stream = std::make_unique<TWYVMemoryStream>(1);
    writer.Config.Modules()->Save(*stream, false);
    stream->Position(0);
    return stream;
  };
  reader.Config.Modules()->Load(*saveBody());
  ASSERT_EQ(reader.Config.Modules()->Count(), 3);
  std::vector<TWYVModule*> objects;
  std::vector<void*> libraries0;
  for (int i = 0; i < 3; ++i) {
    objects.push_back(reader.Config.Modules()->GetModule(i));
    // Type 0 accepts any kind of module, so one loop can load a filter, a generator and a
    // migrator. The instances are recorded to show later that they survived the reload.
    objects.back()->LoadModule(0);
    libraries0.push_back(objects.back()->ModuleInstance());
  }
  std::vector<TWYVConfigObject*> removed;
  reader.Config.OnObjectRemoved = [&](TWYVConfigObject* O) { removed.push_back(O); };

  // Delete takes the module out of the list and returns it, so the caller has to free it.
  delete writer.Config.Modules()->Delete(1);
  reader.Config.Modules()->Load(*saveBody());

  ASSERT_EQ(reader.Config.Modules()->Count(), 2);
  // Dropping the middle module is the telling case. Pairing by position would match Three with the
  // old Two and report the wrong object as removed.
  EXPECT_EQ(removed, std::vector<TWYVConfigObject*>{objects[1]});
  for (int kept : {0, 2}) {
    // The old position 2 has moved up to 1, while the object, its path and its instance must be
    // those from before.
    TWYVModule* module = reader.Config.Modules()->GetModule(kept == 0 ? 0 : 1);
    EXPECT_EQ(module, objects[size_t(kept)]);
    EXPECT_EQ(module->GetName(), names[kept]);
    EXPECT_EQ(module->Path(), cattest::TestModulePath(libraries[kept]));
    EXPECT_EQ(module->ModuleInstance(), libraries0[size_t(kept)]);
    EXPECT_EQ(module->ModuleType(), kept == 0 ? 200 : 400);
  }
  // Removing a module also releases its library, even though the load made above was not given
  // back.
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_wordgen_u"));
  // The two kept modules still hold the loads made above, which are returned here.
  for (int i = 0; i < 2; ++i) reader.Config.Modules()->GetModule(i)->UnloadModule();
}

TEST(Module, TheListHoldsAtMost1024Modules) {
  ModuleConfig setup;
  EXPECT_EQ(setup.Config.Modules()->GetMaxCount(), 1024);
  cattest::BodyWriter body;
  // The count is one more than the limit. It must be refused with error 100 instead of being used
  // to size or fill the list.
  body.Int32(1025);
  // The zero filler adds 8 bytes per claimed record, 8200 in all, so the count is not the end of
  // the data.
  body.Bytes.resize(body.Bytes.size() + 1025 * 8, 0);
  EXPECT_EQ(ErrorOf([&] { cattest::LoadBody(*setup.Config.Modules(), body); }).first, 100);
}

TEST(Module, InformationTable) {
  ModuleConfig setup;
  const TWYVInfoTable* table = setup.Config.Modules()->GetInfoTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Name, u"Modules");
  std::vector<std::u16string> columns;
  for (const TWYVInfoColumn& c : table->Columns) columns.emplace_back(c.Name);
  // The order matters because the checks below go by position: 2 is FilePath, 4 is FileDescription
  // and 7 is CreateSQL.
  EXPECT_EQ(columns, (std::vector<std::u16string>{u"Name", u"Description", u"FilePath", u"FileVersion",
                                                  u"FileDescription", u"Type", u"CharacterSet", u"CreateSQL",
                                                  u"DropSQL"}));
  EXPECT_TRUE(table->Columns[2].CaseInsensitive);
  EXPECT_FALSE(table->Columns[4].CaseInsensitive);
  EXPECT_TRUE(table->Columns[7].CaseInsensitive);
  EXPECT_EQ(table->Columns[2].Length, 255);
}

TEST(Module, NewModuleLockSlotIsTheSmallestFree) {
  ModuleConfig setup;
  // Slots 1 and 3 leave a gap at 2, which must be filled before 4 is handed out. C then takes slot
  // 2 while standing last in the list, so the search cannot rely on list order or on the last slot
  // used.
  setup.AddModule(u"A", "x")->SetLockSlot(1);
  setup.AddModule(u"B", "x")->SetLockSlot(3);
  EXPECT_EQ(setup.Config.GetNewModuleLockSlot(), 2);
  setup.AddModule(u"C", "x")->SetLockSlot(2);
  EXPECT_EQ(setup.Config.GetNewModuleLockSlot(), 4);
}

}  // namespace
}  // namespace wyv
