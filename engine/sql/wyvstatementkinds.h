// The object kinds of the definition statements: the TokenID of a CREATE,
// ALTER, DROP or RENAME ttDYNSTATEMENT (ENABLE, DISABLE and RESET use the
// same numbers). The grammar writes them and the validater reads them, so
// both take them from here.
#pragma once

#include <cstdint>

namespace wyv {

enum TWYVStatementKind : int32_t {
  kindFile = 0,  // RENAME FILE
  kindDatabase = 1,
  kindFunction = 2,
  kindIndex = 3,
  kindJob = 4,
  kindStore = 5,
  kindMigrator = 6,
  kindProcedure = 7,
  kindRole = 8,
  kindTable = 9,
  kindTextFilter = 10,
  kindTextIndex = 11,
  kindTrigger = 12,
  kindUser = 13,
  kindView = 14,
  kindWordGenerator = 15,
  kindModule = 16,
};

}  // namespace wyv
