// A configuration with external modules built by tests/catalog/modules
// (testmodule.c): where the libraries lie, how to add modules, filters,
// generators and migrators, and the library's own test controls (its mode
// and counters), reached through the module's loaded library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvdynlib.h"

namespace wyv::cattest {

// The test module's run-time modes and counters.
enum TTestModuleMode : int {
  tmNormal = 0,
  tmRefuse = 1,
  tmNegativeLength = 2,
  tmHugeLength = 3,
  tmGrowingLength = 4,
  tmStandStill = 5,
  tmLongWord = 6,
  tmCallback = 7,
  tmRefuseOpen = 8,
  tmBadMessage = 9,
  tmNoOutput = 10,
};
enum TTestModuleCounter : int { tcValidate = 0, tcSetCallback = 1, tcOpen = 2, tcClose = 3, tcCallback = 4 };

// The full path of a test library ("wyvtm_filter_u" ...).
inline std::string TestModuleFile(std::string_view Library) {
  return std::string(WYV_TEST_MODULE_DIR) + std::string(Library) + ".so";
}
inline std::u16string TestModulePath(std::string_view Library) { return FromUtf8(TestModuleFile(Library)); }

// Whether the test library is mapped into the process now.
inline bool TestModuleLoaded(std::string_view Library) { return platform::DynLibIsLoaded(TestModuleFile(Library)); }

// The library's mode (the module must have its library loaded).
inline void SetTestMode(TWYVModule& Module, int Mode) {
  auto set = reinterpret_cast<void (*)(int)>(platform::DynLibSymbol(Module.ModuleInstance(), "WYVTestSetMode"));
  if (set != nullptr) set(Mode);
}
inline int TestCounter(TWYVModule& Module, int Which) {
  auto get = reinterpret_cast<int (*)(int)>(platform::DynLibSymbol(Module.ModuleInstance(), "WYVTestCounter"));
  return get != nullptr ? get(Which) : -1;
}

struct ModuleConfig {
  explicit ModuleConfig(int32_t CharacterSet = 1) { Config.SetCharacterSet(CharacterSet); }

  TWYVModule* AddModule(std::u16string_view Name, std::string_view Library) {
    auto module = std::make_unique<TWYVModule>(&Config);
    module->SetName(Name);
    module->SetPath(TestModulePath(Library));
    return Config.Modules()->Add(std::move(module));
  }
  TWYVTextFilter* AddFilter(std::u16string_view Name, std::u16string_view FilterType, TWYVModule* Module) {
    auto filter = std::make_unique<TWYVTextFilter>(&Config);
    filter->SetName(Name);
    filter->SetFilterType(FilterType);
    filter->SetModule(Module);
    return Config.TextFilters()->Add(std::move(filter));
  }
  TWYVWordGenerator* AddGenerator(std::u16string_view Name, TWYVModule* Module) {
    auto generator = std::make_unique<TWYVWordGenerator>(&Config);
    generator->SetName(Name);
    generator->SetModule(Module);
    return Config.WordGenerators()->Add(std::move(generator));
  }
  TWYVMigrator* AddMigrator(std::u16string_view Name, TWYVModule* Module) {
    auto migrator = std::make_unique<TWYVMigrator>(&Config);
    migrator->SetName(Name);
    migrator->SetModule(Module);
    return Config.Migrators()->Add(std::move(migrator));
  }

  TWYVConfig Config;
};

}  // namespace wyv::cattest
