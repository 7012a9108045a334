// Text filters and word generators: the module resolved once by name, the
// handle opened on first use and closed once, filter types matched without
// case, renamed modules, the built-in "Default" generator, records, SQL
// text and information tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogobjects.h"
#include "tests/support/config.h"
#include "tests/catalog/moduletestsupport.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::ModuleConfig;

// Runs text filters and word generators against small test libraries and checks both the results
// and the life of the library behind them. A filter or generator refers to a module by name; the
// first use finds that module, loads its library and opens a handle, which later calls reuse until
// it is closed or the module is freed. Other tests need no library at all: they look at stored
// bytes, SQL text, renaming and column tables. Each test builds its own configuration, so modules
// and modified flags do not carry over from one to the next.
TEST(TextFilter, FiltersTextInEitherCharacterSet) {
  struct Case {
    const char* Library;
    int32_t CharSet;
    int32_t Collation;
    const char16_t* Text;
    const char16_t* Filtered;
  };
  // Libraries ending in _u are paired with character set 1 and those ending in _a with 0; the
  // configuration is built with the same number as the library expects.
  const Case cases[] = {
      {"wyvtm_filter_u", 1, 0, u"<b>Hello</b> world", u"Hello world"},
      {"wyvtm_filter_u", 1, 0, u"<i>\u65E5\u672C</i>\u8A9E", u"\u65E5\u672C\u8A9E"},
      {"wyvtm_filter_a", 0, 0, u"<b>Hello</b> world", u"Hello world"},
      // 8-bit text goes out and comes back in the collation's code page.
      {"wyvtm_filter_a", 0, 0x409, u"<i>Gr\u00FC\u00DFe</i> \u20AC", u"Gr\u00FC\u00DFe \u20AC"},
      {"wyvtm_filter_u", 1, 0, u"<only tags>", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Library);
    ModuleConfig setup(c.CharSet);
    TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", setup.AddModule(u"M", c.Library));
    // The output starts out filled, so the row made of nothing but a tag proves that an empty
    // result replaces the old text.
    std::u16string out = u"stale";
    filter->FilterText(c.Collation, u"HTML", c.Text, out);
    EXPECT_EQ(out, c.Filtered);
  }
}

TEST(TextFilter, OpensOnceAndClosesAndUnloadsOnce) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  int unloads = 0;
  // Counts unloads of the library, to show below that closing twice unloads once.
  setup.Config.OnModuleUnload = [&](TWYVModule*) { ++unloads; };
  std::u16string out;
  filter->FilterText(0, u"HTML", u"<a>1</a>", out);
  // This handle was opened by the first FilterText call, without a call to OpenModule. The second
  // call must reuse it, which the open counter of 1 confirms from the library's side.
  const WYVNativeInt handle = filter->ModuleHandle();
  filter->FilterText(0, u"HTML", u"<a>2</a>", out);
  EXPECT_EQ(out, u"2");
  EXPECT_EQ(filter->ModuleHandle(), handle);
  EXPECT_EQ(cattest::TestCounter(*module, cattest::tcOpen), 1);
  EXPECT_EQ(module->ModuleInstanceCount(), 1);
  filter->CloseModule();
  // The second close finds the handle at 0 and must do nothing: the instance count stays at 0
  // instead of dropping below it, and no second unload is reported.
  filter->CloseModule();
  EXPECT_EQ(filter->ModuleHandle(), 0);
  EXPECT_EQ(module->ModuleInstanceCount(), 0);
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_filter_u"));
}

TEST(TextFilter, AModuleNameThatNoModuleHasIs401) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  // Remove takes the module off the list without freeing it, so the test has to delete it. The
  // filter still holds the name M, which now leads nowhere.
  setup.Config.Modules()->Remove(module);
  delete module;
  std::u16string out;
  EXPECT_EQ(ErrorOf([&] { filter->FilterText(0, u"HTML", u"x", out); }),
            (std::pair<int32_t, std::u16string>{401, u"The module M does not exist"}));
  // The SQL text resolves the module as well, so it fails with the same code rather than naming a
  // module that is gone.
  EXPECT_EQ(ErrorOf([&] { filter->GetCreateSQL(); }).first, 401);
}

TEST(TextFilter, FreedModuleIsForgottenByItsUsers) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  // The handle is open when the module is deleted, so freeing the module has to reset the filter's
  // handle and unload the library; a handle left over would point into an unloaded library.
  filter->OpenModule();
  setup.Config.Modules()->Remove(module);
  delete module;
  EXPECT_EQ(filter->ModuleHandle(), 0);
  EXPECT_FALSE(cattest::TestModuleLoaded("wyvtm_filter_u"));
  // A module of that name made again is found by name.
  setup.AddModule(u"m", "wyvtm_filter_u");
  std::u16string out;
  filter->FilterText(0, u"HTML", u"<a>b</a>", out);
  EXPECT_EQ(out, u"b");
}

TEST(TextFilter, FindByTypeAndFilterTypeIgnoreCase) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"M", "wyvtm_filter_u");
  TWYVTextFilter* html = setup.AddFilter(u"Html", u"HTML", module);
  TWYVTextFilter* xml = setup.AddFilter(u"Xml", u"XML", module);
  EXPECT_EQ(setup.Config.TextFilters()->FindByType(u"html"), html);
  EXPECT_EQ(setup.Config.TextFilters()->FindByType(u"Xml"), xml);
  EXPECT_EQ(setup.Config.TextFilters()->FindByType(u"pdf"), nullptr);
  // Adding the filters may have marked the configuration as modified, so the flag is cleared
  // before the setter is tried.
  setup.Config.SetModified(false);
  // A type that differs only in case is no change: the old spelling HTML stays and the
  // configuration is not marked. XHTML below is a real change.
  html->SetFilterType(u"Html");
  EXPECT_EQ(html->FilterType(), u"HTML");
  EXPECT_FALSE(setup.Config.Modified());
  html->SetFilterType(u"XHTML");
  EXPECT_TRUE(setup.Config.Modified());
}

TEST(TextFilter, RenamingTheModuleRenamesEveryReference) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"Mod", "wyvtm_filter_u");
  TWYVModule* other = setup.AddModule(u"Other", "wyvtm_wordgen_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F", u"HTML", module);
  TWYVWordGenerator* generator = setup.AddGenerator(u"G", module);
  TWYVWordGenerator* untouched = setup.AddGenerator(u"H", other);
  TWYVMigrator* migrator = setup.AddMigrator(u"Mig", module);
  // Collects the users of this module before the rename: the filter, the generator G and the
  // migrator make three. Generator H refers to the other module and is left out.
  module->UpdateDependencies();
  EXPECT_EQ(module->Dependencies().size(), 3u);
  // Users hold the module's name as text, so they have to be changed along with the module. If
  // just the module were renamed, their next lookup would fail with 401.
  module->AlterDependencies(u"Renamed");
  module->SetName(u"Renamed");
  EXPECT_EQ(filter->ModuleName(), u"Renamed");
  EXPECT_EQ(generator->ModuleName(), u"Renamed");
  EXPECT_EQ(migrator->ModuleName(), u"Renamed");
  EXPECT_EQ(untouched->ModuleName(), u"Other");
}

TEST(TextFilter, StoredRecordAndSqlText) {
  ModuleConfig setup;
  // No library is called x, which does not matter here: neither saving nor the SQL text opens the
  // module.
  TWYVTextFilter* filter = setup.AddFilter(u"Html Filter", u"HTML", setup.AddModule(u"Mod", "x"));
  // The line break at the end of the description is kept in the stored record but left out of the
  // SQL text below.
  filter->SetDescription(u"Tags out\r\n");
  TWYVMemoryStream stream(1);
  filter->Save(stream, false);
  cattest::BodyWriter expected;
  expected.Named(filter->ID(), u"Html Filter", u"Tags out\r\n").Text(u"HTML").Text(u"Mod");
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected.Bytes);
  TWYVTextFilter loaded(&setup.Config);
  // Loads from the bytes written by hand, so reading is tested against the format itself and not
  // just against what Save produced.
  cattest::LoadBody(loaded, expected);
  EXPECT_TRUE(loaded.Compare(filter, true));
  EXPECT_EQ(loaded.ModuleName(), u"Mod");
  EXPECT_EQ(filter->GetCreateSQL(),
            u"CREATE TEXT FILTER \"Html Filter\"\r\nTYPE 'HTML'\r\nMODULE \"Mod\"\r\nDESCRIPTION 'Tags out'");
  EXPECT_EQ(filter->GetDropSQL(), u"DROP TEXT FILTER \"Html Filter\"");
}

TEST(WordGenerator, WordsThroughTheModule) {
  for (const char* library : {"wyvtm_wordgen_u", "wyvtm_wordgen_a"}) {
    SCOPED_TRACE(library);
    // The last letter of the library name picks the character set: u gives 1 and a gives 0.
    ModuleConfig setup(library[std::string_view(library).size() - 1] == 'u' ? 1 : 0);
    TWYVWordGenerator* generator = setup.AddGenerator(u"G", setup.AddModule(u"M", library));
    std::vector<std::u16string> words;
    // Positions count from 1. The call moves this variable past the word it returns, so the loop
    // has to pass the same one back each time.
    int32_t position = 1;
    std::u16string word;
    // An empty word marks the end of the text. Three words and the empty one take four calls; the
    // limit of ten stops the loop if a generator failed to advance.
    for (int guard = 0; guard < 10; ++guard) {
      generator->GetNextTextIndexWord(0, u"alpha, beta42  gamma.", position, word, false);
      if (word.empty()) break;
      words.push_back(word);
    }
    EXPECT_EQ(words, (std::vector<std::u16string>{u"alpha", u"beta42", u"gamma"}));
    generator->CloseModule();
  }
}

TEST(WordGenerator, DefaultHasNoModuleNoCreateTextAndItsOwnWords) {
  cattest::BuiltinConfig builtin;
  TWYVWordGenerator* generator = builtin.Config.CreateDefaultWordGenerator();
  // Asking again returns the generator already made instead of adding a second one.
  EXPECT_EQ(builtin.Config.CreateDefaultWordGenerator(), generator);
  EXPECT_EQ(builtin.Config.DefaultWordGenerator(), generator);
  EXPECT_EQ(generator->GetName(), u"Default");
  EXPECT_EQ(generator->Description(), u"Default Word Generator");
  EXPECT_TRUE(generator->SystemObject());
  EXPECT_EQ(generator->GetCreateSQL(), u"");
  EXPECT_EQ(builtin.Config.WordGenerators()->GetCreateSQL(), u"");
  int32_t position = 1;
  std::u16string word;
  // The one-letter word at the start is passed over, so the first call already returns the second
  // word.
  generator->GetNextTextIndexWord(0, u"a quick fox", position, word, false);
  EXPECT_EQ(word, u"quick");
  // A built-in generator is not part of the stored list.
  TWYVMemoryStream stream(1);
  builtin.Config.WordGenerators()->Save(stream, false);
  // Four bytes are the size of one Int32, so there is no room for a record of the generator.
  EXPECT_EQ(stream.Size(), 4);
}

TEST(WordGenerator, SqlTextAndRecord) {
  ModuleConfig setup;
  // Neither a type nor a description belongs to this generator, so the text has a MODULE clause
  // alone, and the record ends with the module name.
  TWYVWordGenerator* generator = setup.AddGenerator(u"Words", setup.AddModule(u"Mod", "x"));
  EXPECT_EQ(generator->GetCreateSQL(), u"CREATE WORD GENERATOR \"Words\"\r\nMODULE \"Mod\"");
  EXPECT_EQ(generator->GetDropSQL(), u"DROP WORD GENERATOR \"Words\"");
  TWYVMemoryStream stream(1);
  generator->Save(stream, false);
  cattest::BodyWriter expected;
  expected.Named(generator->ID(), u"Words").Text(u"Mod");
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected.Bytes);
}

TEST(ModuleUsers, CloseModulesClosesEveryHandle) {
  ModuleConfig setup;
  TWYVModule* filters = setup.AddModule(u"F", "wyvtm_filter_u");
  TWYVModule* words = setup.AddModule(u"W", "wyvtm_wordgen_u");
  TWYVModule* migrations = setup.AddModule(u"Mi", "wyvtm_migrator_u");
  TWYVTextFilter* filter = setup.AddFilter(u"F1", u"HTML", filters);
  TWYVWordGenerator* generator = setup.AddGenerator(u"G1", words);
  TWYVMigrator* migrator = setup.AddMigrator(u"M1", migrations);
  filter->OpenModule();
  generator->OpenModule();
  migrator->OpenModule();
  // One call on the configuration has to reach three separate lists. Each user here has a module
  // to itself, so closing its handle leaves that module without users and its library is unloaded,
  // as the null instances show.
  setup.Config.CloseModules();
  EXPECT_EQ(filter->ModuleHandle(), 0);
  EXPECT_EQ(generator->ModuleHandle(), 0);
  EXPECT_EQ(migrator->ModuleHandle(), 0);
  for (TWYVModule* module : {filters, words, migrations}) EXPECT_EQ(module->ModuleInstance(), nullptr);
}

TEST(ModuleUsers, InformationTables) {
  ModuleConfig setup;
  struct Case {
    const TWYVInfoTable* Table;
    const char16_t* Name;
    size_t Columns;
  };
  // These five are built directly on the configuration, while the other three tables come from
  // lists it already holds. They are declared before the cases, which keep pointers to their
  // tables, and so outlive them.
  TWYVMigratorParams params(&setup.Config);
  TWYVMigratorTables tables(&setup.Config);
  TWYVMigratorViews views(&setup.Config);
  TWYVMigratorFunctions functions(&setup.Config);
  TWYVMigratorProcedures procedures(&setup.Config);
  const Case cases[] = {
      {setup.Config.TextFilters()->GetInfoTable(), u"TextFilters", 6},
      {setup.Config.WordGenerators()->GetInfoTable(), u"WordGenerators", 5},
      {setup.Config.Migrators()->GetInfoTable(), u"Migrators", 5},
      {params.GetInfoTable(), u"MigratorParams", 9},
      {tables.GetInfoTable(), u"MigratorTables", 1},
      {views.GetInfoTable(), u"MigratorViews", 1},
      {functions.GetInfoTable(), u"MigratorFunctions", 1},
      {procedures.GetInfoTable(), u"MigratorProcedures", 1},
  };
  for (const Case& c : cases) {
    // Fatal checks come before the pointer is followed and before the first indexed column is
    // read; a plain expectation would go on and crash the test program.
    ASSERT_NE(c.Table, nullptr);
    EXPECT_EQ(c.Table->Name, c.Name);
    EXPECT_EQ(c.Table->Columns.size(), c.Columns);
    ASSERT_EQ(c.Table->IndexedColumns.size(), 1u);
    EXPECT_EQ(c.Table->IndexedColumns[0], u"Name");
  }
  // "DefaultValue" compares with case; the description with case, the SQL texts without.
  EXPECT_FALSE(params.GetInfoTable()->Columns[7].CaseInsensitive);
  EXPECT_FALSE(setup.Config.TextFilters()->GetInfoTable()->Columns[1].CaseInsensitive);
  EXPECT_TRUE(setup.Config.TextFilters()->GetInfoTable()->Columns[4].CaseInsensitive);
  EXPECT_EQ(setup.Config.TextFilters()->GetInfoTable()->Columns[2].Length, 15);
}

}  // namespace
}  // namespace wyv
