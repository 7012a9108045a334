// Numbers the grammar writes into a token's TokenID and the validater reads
// back, so that both take them from one place: the object kinds of the
// definition statements and the FETCH orientations.
#pragma once

#include <cstdint>

namespace wyv {

// The object kind of a CREATE, ALTER, DROP or RENAME ttDYNSTATEMENT (ENABLE,
// DISABLE and RESET use the same numbers).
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

// FETCH orientations in the orientation clause's TokenID that carry a
// position as their argument.
inline constexpr int32_t FetchAbsolute = 5;
inline constexpr int32_t FetchRelative = 6;

}  // namespace wyv
