// The entry points of an external module library (wyvmoduleapi.h): their
// export names, the module type that needs each, and whether the library
// exports it in an 8-bit and a UTF-16 form under the one name. A module
// keeps one address per entry, looked up in the form of the configuration's
// character set.
#pragma once

#include <array>
#include <cstdint>

namespace wyv {

enum TWYVModuleEntry : int32_t {
  meValidate,
  meValidateCharSet,
  meSetCallback,
  meOpenModule,
  meErrorMsg,
  meCloseModule,
  meCallRoutine,
  meOutputParams,
  meCallTextFilter,
  meOutputText,
  meCallWordGenerator,
  meGetParams,
  meSetParams,
  meGetObjectNames,
  meGetCreateObject,
  meGetTableNames,
  meGetCreateTable,
  meGetIndexNames,
  meGetCreateIndex,
  meGetTriggerNames,
  meGetCreateTrigger,
  meGetViewNames,
  meGetCreateView,
  meGetFunctionNames,
  meGetCreateFunction,
  meGetProcedureNames,
  meGetCreateProcedure,
  meGetRowsToInsert,
  meGetInsert,
  meEntryCount
};

// Module types.
inline constexpr int32_t mtExternalRoutines = 100;
inline constexpr int32_t mtTextFilter = 200;
inline constexpr int32_t mtWordGenerator = 300;
inline constexpr int32_t mtMigrator = 400;
// ModuleType of a library that cannot be loaded.
inline constexpr int32_t mtUnloadable = 10;

struct TWYVModuleEntryInfo {
  const char* ExportName;
  // 0: looked up at every load; else the module type that uses it.
  int32_t ModuleType;
  // Exported in an 8-bit and a UTF-16 form.
  bool TextVariants;
};

inline constexpr std::array<TWYVModuleEntryInfo, meEntryCount> ModuleEntries{{
    {"ValidateWYVModule", 0, false},
    {"ValidateWYVModuleCharacterSet", 0, false},
    {"SetWYVModuleCallbackFunction", 0, false},
    {"OpenWYVModule", 0, false},
    {"GetWYVModuleErrorMsg", 0, true},
    {"CloseWYVModule", 0, false},
    {"CallWYVRoutine", mtExternalRoutines, true},
    {"GetWYVOutputParams", mtExternalRoutines, false},
    {"CallWYVTextFilter", mtTextFilter, true},
    {"GetWYVOutputText", mtTextFilter, true},
    {"CallWYVWordGenerator", mtWordGenerator, true},
    {"GetWYVParams", mtMigrator, false},
    {"SetWYVParams", mtMigrator, false},
    {"GetWYVObjectNames", mtMigrator, true},
    {"GetWYVCreateObjectStatement", mtMigrator, true},
    {"GetWYVTableNames", mtMigrator, true},
    {"GetWYVCreateTableStatement", mtMigrator, true},
    {"GetWYVIndexNames", mtMigrator, true},
    {"GetWYVCreateIndexStatement", mtMigrator, true},
    {"GetWYVTriggerNames", mtMigrator, true},
    {"GetWYVCreateTriggerStatement", mtMigrator, true},
    {"GetWYVViewNames", mtMigrator, true},
    {"GetWYVCreateViewStatement", mtMigrator, true},
    {"GetWYVFunctionNames", mtMigrator, true},
    {"GetWYVCreateFunctionStatement", mtMigrator, true},
    {"GetWYVProcedureNames", mtMigrator, true},
    {"GetWYVCreateProcedureStatement", mtMigrator, true},
    {"GetWYVRowsToInsert", mtMigrator, true},
    {"GetWYVInsertStatement", mtMigrator, true},
}};

}  // namespace wyv
