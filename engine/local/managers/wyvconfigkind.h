// The nine kinds of configuration object that the local session creates,
// alters, drops and renames through one protocol (wyvlocalconfigddl.cpp):
// each kind's statement texts, its list in the configuration, and the
// rules in which the kinds differ.
#pragma once

#include <cstdint>

#include "engine/local/managers/wyvconfigtexts.h"

namespace wyv {

class TWYVConfig;
class TWYVConfigObjects;

enum TWYVConfigKindID : int32_t {
  ckDatabase,
  ckUser,
  ckRole,
  ckJob,
  ckStore,
  ckModule,
  ckTextFilter,
  ckWordGenerator,
  ckMigrator
};

struct TWYVConfigKind {
  TWYVConfigKindID ID;
  TWYVConfigKindTexts Texts;
  // System objects are refused even for the System user (modules, text
  // filters, word generators, migrators).
  bool SystemAlwaysRefused = false;
  // ALTER takes the object's exclusive lock (users of others, jobs,
  // stores, modules).
  bool AlterLocks = false;
};

inline constexpr TWYVConfigKind WYV_DATABASE_KIND{.ID = ckDatabase, .Texts = WYV_DATABASE_TEXTS};
inline constexpr TWYVConfigKind WYV_USER_KIND{.ID = ckUser, .Texts = WYV_USER_TEXTS, .AlterLocks = true};
inline constexpr TWYVConfigKind WYV_ROLE_KIND{.ID = ckRole, .Texts = WYV_ROLE_TEXTS};
inline constexpr TWYVConfigKind WYV_JOB_KIND{.ID = ckJob, .Texts = WYV_JOB_TEXTS, .AlterLocks = true};
inline constexpr TWYVConfigKind WYV_STORE_KIND{.ID = ckStore, .Texts = WYV_STORE_TEXTS, .AlterLocks = true};
inline constexpr TWYVConfigKind WYV_MODULE_KIND{
    .ID = ckModule, .Texts = WYV_MODULE_TEXTS, .SystemAlwaysRefused = true, .AlterLocks = true};
inline constexpr TWYVConfigKind WYV_TEXT_FILTER_KIND{
    .ID = ckTextFilter, .Texts = WYV_TEXT_FILTER_TEXTS, .SystemAlwaysRefused = true};
inline constexpr TWYVConfigKind WYV_WORD_GENERATOR_KIND{
    .ID = ckWordGenerator, .Texts = WYV_WORD_GENERATOR_TEXTS, .SystemAlwaysRefused = true};
inline constexpr TWYVConfigKind WYV_MIGRATOR_KIND{
    .ID = ckMigrator, .Texts = WYV_MIGRATOR_TEXTS, .SystemAlwaysRefused = true};

// The kind's list in Config.
TWYVConfigObjects* ConfigKindList(TWYVConfig& Config, const TWYVConfigKind& Kind);

}  // namespace wyv
