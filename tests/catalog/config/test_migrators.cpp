// Migrators and external routines through the test module libraries: the
// migrator's calls with its one handle, parameter data both ways, name
// lists in comma form, statements, and the output parameters of a routine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogobjects.h"
#include "tests/catalog/moduletestsupport.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::ModuleConfig;

// Drives migrators and external routines against real test libraries. ModuleConfig supplies a
// configuration to which a module and its migrator are added; the migrator opens the module, makes
// its calls through the handle it got, and closes it again. Items copies a string list into a
// vector, so that names and their order can be compared at once. The failure tests switch a loaded
// library into a misbehaving mode, catch the error with ErrorOf, and return to the normal mode
// before closing. Routines are called on the module itself, with the load and the handle managed
// by the test.
std::vector<std::u16string> Items(const TWYVStringsList& List) {
  std::vector<std::u16string> items;
  for (int32_t i = 0; i < List.Count(); ++i) items.push_back(List.Strings(i));
  return items;
}

// The parameter is the library name, so the whole sequence below runs once for the Unicode library
// and once for the ANSI one.
class MigratorCalls : public ::testing::TestWithParam<const char*> {};

TEST_P(MigratorCalls, NamesStatementsRowsAndParameters) {
  const std::string library = GetParam();
  // The last letter of the library name selects the character set: "wyvtm_migrator_u" gives 1
  // (Unicode), and a name ending in "a" gives 0 (ANSI). The configuration has to match the
  // library, because loading refuses a mismatch.
  ModuleConfig setup(library.back() == 'u' ? 1 : 0);
  TWYVModule* module = setup.AddModule(u"Source", library);
  TWYVMigrator* migrator = setup.AddMigrator(u"Mig", module);
  migrator->OpenModule();
  EXPECT_TRUE(module->ObjectMigratorModule());

  TWYVStringsList names;
  // The leftover entry shows that each query replaces the list's contents instead of appending to
  // them. The view query below relies on the same rule: with no views, the list must end up empty.
  names.Add(u"stale");
  migrator->GetTableNames(names);
  EXPECT_EQ(Items(names), (std::vector<std::u16string>{u"Customers", u"Order Items", u"Empty"}));
  migrator->GetViewNames(names);
  EXPECT_EQ(names.Count(), 0);
  migrator->GetObjectNames(names);
  // A name that contains a comma must come back as one item, so the comma form has to keep "a,b"
  // apart from the separator before "c".
  EXPECT_EQ(Items(names), (std::vector<std::u16string>{u"a,b", u"c"}));
  migrator->GetIndexNames(u"Customers", names);
  EXPECT_EQ(Items(names), (std::vector<std::u16string>{u"Customers_PK"}));
  migrator->GetProcedureNames(names);
  EXPECT_EQ(Items(names), (std::vector<std::u16string>{u"Clean", u"Load"}));

  std::u16string statement;
  migrator->GetCreateTableStatement(u"Order Items", statement);
  EXPECT_EQ(statement, u"CREATE TABLE \"Order Items\" (ID INTEGER)");
  migrator->GetCreateIndexStatement(u"Customers", u"Customers_PK", statement);
  EXPECT_EQ(statement, u"CREATE INDEX \"Customers_PK\" \"Customers\"");
  // The flag asks for the objects to be created after the rows are inserted, which this library
  // shows by appending AFTER ROWS. The same call with false must not carry the suffix.
  migrator->GetCreateObjectStatement(u"T", u"TABLE", true, statement);
  EXPECT_EQ(statement, u"CREATE \"TABLE\" \"T\" AFTER ROWS");
  migrator->GetCreateObjectStatement(u"T", u"TABLE", false, statement);
  EXPECT_EQ(statement, u"CREATE \"TABLE\" \"T\"");
  int32_t rows = 0;
  migrator->GetRowsToInsert(u"Customers", rows);
  EXPECT_EQ(rows, 3);
  // The same call made twice yields successive rows, 0 and then 1. The module therefore keeps a
  // position between calls, and a repeated call is not harmless.
  migrator->GetInsertStatement(u"Customers", statement);
  EXPECT_EQ(statement, u"INSERT INTO \"Customers\" VALUES (0)");
  migrator->GetInsertStatement(u"Customers", statement);
  EXPECT_EQ(statement, u"INSERT INTO \"Customers\" VALUES (1)");

  migrator->GetParams();
  // The count is asserted first because the next line takes the parameter at position 0.
  ASSERT_EQ(migrator->ParamValues().Count(), 1);
  TWYVParamValue* folder = migrator->ParamValues().Params(0);
  EXPECT_EQ(folder->Name(), u"Folder");
  EXPECT_EQ(folder->ParamType(), ptInput);
  EXPECT_EQ(folder->DataType(), tcCharacter);
  EXPECT_TRUE(folder->Null());
  // What the engine sets comes back with the next GetParams.
  folder->AsString(u"/data/source");
  migrator->SetParams();
  migrator->GetParams();
  // The count is still 1, so a second GetParams does not append a duplicate. The parameter is
  // fetched from the list again instead of through the earlier pointer, which may not outlast the
  // refill.
  ASSERT_EQ(migrator->ParamValues().Count(), 1);
  EXPECT_EQ(migrator->ParamValues().Params(0)->AsString(), u"/data/source");
  migrator->CloseModule();
}

INSTANTIATE_TEST_SUITE_P(BothCharacterSets, MigratorCalls, ::testing::Values("wyvtm_migrator_u", "wyvtm_migrator_a"));

TEST(Migrator, NegativeParameterDataLengthIs202) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"Source", "wyvtm_migrator_u");
  TWYVMigrator* migrator = setup.AddMigrator(u"Mig", module);
  migrator->OpenModule();
  // The mode changes after the open, so the failure comes from GetParams alone. It is set back to
  // normal before CloseModule.
  cattest::SetTestMode(*module, cattest::tmNegativeLength);
  auto [code, message] = ErrorOf([&] { migrator->GetParams(); });
  cattest::SetTestMode(*module, cattest::tmNormal);
  EXPECT_EQ(code, WYV_ERR_MODULE);
  EXPECT_NE(message.find(u"GetWYVParams answered the length -1"), std::u16string::npos);
  migrator->CloseModule();
}

// Two migrators on one module share the loaded library but get separate handles. Closing the first
// lowers the count from 2 to 1 without an unload, and the second can still make calls. The library
// is released at the second close.
TEST(Migrator, TwoMigratorsOwnTheirHandles) {
  ModuleConfig setup;
  TWYVModule* module = setup.AddModule(u"Source", "wyvtm_migrator_u");
  TWYVMigrator* first = setup.AddMigrator(u"A", module);
  TWYVMigrator* second = setup.AddMigrator(u"B", module);
  int unloads = 0;
  setup.Config.OnModuleUnload = [&](TWYVModule*) { ++unloads; };
  first->OpenModule();
  second->OpenModule();
  EXPECT_NE(first->ModuleHandle(), second->ModuleHandle());
  first->CloseModule();
  EXPECT_EQ(unloads, 0);
  EXPECT_EQ(module->ModuleInstanceCount(), 1);
  int32_t rows = 0;
  second->GetRowsToInsert(u"T", rows);
  EXPECT_EQ(rows, 3);
  second->CloseModule();
  EXPECT_EQ(unloads, 1);
}

TEST(Migrator, CallsBeforeOpenAreErrors) {
  ModuleConfig setup;
  TWYVMigrator* migrator = setup.AddMigrator(u"Mig", setup.AddModule(u"Source", "wyvtm_migrator_u"));
  TWYVStringsList names;
  // A migrator does not open its module on demand; a call without OpenModule raises the module
  // error. A text filter differs, as its FilterText opens the module itself.
  EXPECT_EQ(ErrorOf([&] { migrator->GetTableNames(names); }).first, WYV_ERR_MODULE);
}

TEST(Migrator, SqlTextAndMissingModule) {
  ModuleConfig setup;
  // The library "x" is not loaded here, since the SQL text needs just the names and the
  // description.
  TWYVModule* module = setup.AddModule(u"Source", "x");
  TWYVMigrator* migrator = setup.AddMigrator(u"Mig", module);
  migrator->SetDescription(u"From the old system");
  EXPECT_EQ(migrator->GetCreateSQL(),
            u"CREATE MIGRATOR \"Mig\"\r\nMODULE \"Source\"\r\nDESCRIPTION 'From the old system'");
  EXPECT_EQ(migrator->GetDropSQL(), u"DROP MIGRATOR \"Mig\"");
  // Remove takes the module out of the list without freeing it, so the test deletes it. The
  // migrator is then left without its module, and building the CREATE statement raises 401.
  setup.Config.Modules()->Remove(module);
  delete module;
  EXPECT_EQ(ErrorOf([&] { migrator->GetCreateSQL(); }).first, 401);
}

// A routine list [IN x, OUT r] of INTEGER parameters.
void RoutineParams(TWYVParamValues& Params, int32_t X) {
  TWYVParamValue& in = Params.CreateNew();
  in.SetName(u"x");
  in.SetParamType(ptInput);
  in.SetDataType(tcInteger);
  in.AsInteger(X);
  TWYVParamValue& out = Params.CreateNew();
  out.SetName(u"r");
  out.SetParamType(ptOutput);
  out.SetDataType(tcInteger);
  // The value -1 marks an output that nobody has written, so a result of 42 can only come from the
  // routine.
  out.AsInteger(-1);
}

TEST(ExternalRoutines, OutputParametersComeBack) {
  for (const char* library : {"wyvtm_routines_u", "wyvtm_routines_a"}) {
    SCOPED_TRACE(library);
    ModuleConfig setup(std::string_view(library).back() == 'u' ? 1 : 0);
    TWYVModule* module = setup.AddModule(u"R", library);
    // Load and open are separate steps here, with 100 as the external routine type. The end of the
    // loop undoes them in reverse order: the handle is closed first, then the load is given back.
    module->LoadModule(100);
    WYVNativeInt handle = module->OpenModule();
    TWYVParamValues params(setup.Config.CharacterSet());
    RoutineParams(params, 21);
    module->CallRoutine(handle, u"Twice", params);
    // Twice doubles the input, 21 to 42, and the result lands in the OUT parameter at position 1.
    EXPECT_EQ(params.Params(1)->AsInteger(), 42);

    // No output data leaves the output parameters as they were.
    params.Params(1)->AsInteger(-1);
    cattest::SetTestMode(*module, cattest::tmNoOutput);
    module->CallRoutine(handle, u"Twice", params);
    EXPECT_EQ(params.Params(1)->AsInteger(), -1);
    // In contrast to missing output, a bad length or a refusal must raise the module error.
    for (int mode : {cattest::tmNegativeLength, cattest::tmGrowingLength, cattest::tmRefuse}) {
      cattest::SetTestMode(*module, mode);
      EXPECT_EQ(ErrorOf([&] { module->CallRoutine(handle, u"Twice", params); }).first, WYV_ERR_MODULE) << mode;
    }
    cattest::SetTestMode(*module, cattest::tmNormal);
    module->CloseModule(handle);
    // CloseModule takes the handle by reference and clears it, so the caller is not left holding a
    // closed one.
    EXPECT_EQ(handle, 0);
    module->UnloadModule();
  }
}

}  // namespace
}  // namespace wyv
