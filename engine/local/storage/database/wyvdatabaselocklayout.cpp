// Recognising an object of the database lock file from the regions it
// answers (see wyvdatabaselocklayout.h).
#include "engine/local/storage/database/wyvdatabaselocklayout.h"

namespace wyv {

namespace {

// The object of the layout whose LockType row is Region.
TWYVDatabaseLockPlace ClassifyRegion(const TWYVLockRegion& Region, TWYVLockType LockType) noexcept {
  if (Region.Empty()) return {};
  for (TWYVDatabaseLockKind kind : {dlkDatabase, dlkCatalog})
    if (Region == DatabaseLockRegion(kind, 0, LockType)) return {kind, 0};
  for (TWYVDatabaseLockKind kind : {dlkTable, dlkRoutine}) {
    const TWYVLockRegion first = DatabaseLockRegion(kind, 1, LockType);
    if (first.Empty()) continue;
    // Slot n's row starts (n - 1) steps after slot 1's.
    const int64_t step = DatabaseLockRegion(kind, 2, LockType).Offset - first.Offset;
    const int64_t distance = Region.Offset - first.Offset;
    if (distance < 0 || distance % step != 0) continue;
    const int64_t slot = distance / step + 1;
    if (slot > DatabaseLockSlotCount) continue;
    if (Region == DatabaseLockRegion(kind, int32_t(slot), LockType)) return {kind, int32_t(slot)};
  }
  return {};
}

}  // namespace

TWYVDatabaseLockPlace FindDatabaseLockPlace(const TWYVLockRegionAnswers& Answers, TWYVLockType LockType) noexcept {
  if (LockType < ltShared || LockType > ltTransaction) return {};
  const TWYVDatabaseLockPlace place = ClassifyRegion(Answers[LockType], LockType);
  if (place.Kind == dlkNone) return {};
  for (TWYVLockType other : {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction}) {
    const TWYVLockRegion& answer = Answers[other];
    if (!answer.Empty() && answer != DatabaseLockRegion(place.Kind, place.Slot, other)) return {};
  }
  return place;
}

}  // namespace wyv
