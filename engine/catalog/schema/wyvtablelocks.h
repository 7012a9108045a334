// Where a table's or view's bytes lie in its database's lock file. Each
// table or view has a slot (1 .. 4,096, given out by the catalog); the slot
// places three ranges:
//
//   lock types           first byte                         length
//   shared, exclusive    slot x 4,096 + 0x2001 (8,193)      4,096
//   read, write          slot x 4,096 + 0x1003001 (16,789,505) 4,096
//   transaction          slot + 0x1003000 (16,789,504)      1
//   none                 0                                  0
//
// So the shared range of slot 4,096 ends at 16,789,504, one byte before the
// transaction byte of slot 1, and the transaction bytes of all slots are
// exactly the database's transaction range, as the read/write ranges are its
// read/write range (wyvdatabaselocks.h). A slot outside 1 .. 4,096 would lay
// the object's ranges over other objects' bytes; it is refused when a record
// is read and answers offset 0 and range 0 here.
#pragma once

#include <cstdint>

#include "engine/foundation/managers/wyvconfigobject.h"

namespace wyv {

inline constexpr int32_t TableLockSlotCount = 4096;
inline constexpr int32_t TableLockSlotRange = 4096;
inline constexpr int32_t TableSharedLockBase = 0x2001;
inline constexpr int32_t TableReadWriteLockBase = 0x1003001;
inline constexpr int32_t TableTransactionLockBase = 0x1003000;

constexpr bool IsValidTableLockSlot(int32_t Slot) { return Slot >= 1 && Slot <= TableLockSlotCount; }

constexpr int32_t TableLockOffset(int32_t Slot, TWYVLockType LockType) {
  if (!IsValidTableLockSlot(Slot)) return 0;
  switch (LockType) {
    case ltShared:
    case ltExclusive: return Slot * TableLockSlotRange + TableSharedLockBase;
    case ltRead:
    case ltWrite: return Slot * TableLockSlotRange + TableReadWriteLockBase;
    case ltTransaction: return Slot + TableTransactionLockBase;
    default: return 0;
  }
}

constexpr int32_t TableLockRange(int32_t Slot, TWYVLockType LockType) {
  if (!IsValidTableLockSlot(Slot)) return 0;
  switch (LockType) {
    case ltShared:
    case ltExclusive:
    case ltRead:
    case ltWrite: return TableLockSlotRange;
    case ltTransaction: return 1;
    default: return 0;
  }
}

}  // namespace wyv
