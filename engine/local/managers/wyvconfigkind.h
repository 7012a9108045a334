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
  bool SystemAlwaysRefused;
  // ALTER takes the object's exclusive lock (users of others, jobs,
  // stores, modules).
  bool AlterLocks;
};

inline constexpr TWYVConfigKind WYV_DATABASE_KIND{ckDatabase, WYV_DATABASE_TEXTS, false, false};
inline constexpr TWYVConfigKind WYV_USER_KIND{ckUser, WYV_USER_TEXTS, false, true};
inline constexpr TWYVConfigKind WYV_ROLE_KIND{ckRole, WYV_ROLE_TEXTS, false, false};
inline constexpr TWYVConfigKind WYV_JOB_KIND{ckJob, WYV_JOB_TEXTS, false, true};
inline constexpr TWYVConfigKind WYV_STORE_KIND{ckStore, WYV_STORE_TEXTS, false, true};
inline constexpr TWYVConfigKind WYV_MODULE_KIND{ckModule, WYV_MODULE_TEXTS, true, true};
inline constexpr TWYVConfigKind WYV_TEXT_FILTER_KIND{ckTextFilter, WYV_TEXT_FILTER_TEXTS, true, false};
inline constexpr TWYVConfigKind WYV_WORD_GENERATOR_KIND{ckWordGenerator, WYV_WORD_GENERATOR_TEXTS, true, false};
inline constexpr TWYVConfigKind WYV_MIGRATOR_KIND{ckMigrator, WYV_MIGRATOR_TEXTS, true, false};

// The kind's list in Config.
TWYVConfigObjects* ConfigKindList(TWYVConfig& Config, const TWYVConfigKind& Kind);

}  // namespace wyv
