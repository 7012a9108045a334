// Layout of the configuration lock file: where each configuration object's
// bytes lie. The file's bytes are only ever locked, never written.
//
//   bytes                          object            lock types
//   0 .. 4,095                     session slots     (slot s is byte s - 1)
//   0x1000 (4,096), 1 byte         configuration     transaction
//   0x1001 (4,097), 4,096 bytes    configuration     read, write
//   0x2001 (8,193), 1 byte         event log         transaction
//   0x2002 (8,194), 4,096 bytes    event log         read, write
//   n x 4,096 + 0x2002             user slot n       shared, exclusive (4,096 bytes)
//   n x 4,096 + 0x1002002          job slot n        shared, exclusive (4,096 bytes)
//   n x 4,096 + 0x2002002          store slot n      shared, exclusive (4,096 bytes)
//   n x 4,096 + 0x3002002          module slot n     shared, exclusive (4,096 bytes)
//
// Slots run from 1 to 4,096, so the range of user slot 4,096 ends one byte
// before that of job slot 1 (and likewise for stores and modules). Within an
// object's range each session has one byte (its slot): a shared lock is that
// byte, an exclusive lock the whole range. Every other combination of object
// and lock type answers offset 0 and range 0.
#pragma once

#include <cstdint>

#include "engine/foundation/managers/wyvconfigobject.h"

namespace wyv {

inline constexpr int32_t ConfigLockSlotCount = 4096;
inline constexpr int32_t ConfigLockSlotRange = 4096;
inline constexpr int32_t ConfigTransactionLockOffset = 0x1000;
inline constexpr int32_t ConfigReadWriteLockOffset = 0x1001;
inline constexpr int32_t LogTransactionLockOffset = 0x2001;
inline constexpr int32_t LogReadWriteLockOffset = 0x2002;
inline constexpr int32_t UserLockBase = 0x2002;
inline constexpr int32_t JobLockBase = 0x1002002;
inline constexpr int32_t StoreLockBase = 0x2002002;
inline constexpr int32_t ModuleLockBase = 0x3002002;

// A slot that can hold a range of the file (1 .. 4,096).
constexpr bool IsValidConfigLockSlot(int32_t Slot) { return Slot >= 1 && Slot <= ConfigLockSlotCount; }

// The range of slot n of a kind whose ranges start at Base: its first byte,
// or 0 for a slot outside 1 .. 4,096.
constexpr int32_t SlotLockOffset(int32_t Base, int32_t Slot) {
  return IsValidConfigLockSlot(Slot) ? Slot * ConfigLockSlotRange + Base : 0;
}

// The root object of the configuration and the event log: the transaction
// byte, or the read/write range.
constexpr int32_t RootLockOffset(int32_t TransactionOffset, int32_t ReadWriteOffset, TWYVLockType LockType) {
  switch (LockType) {
    case ltTransaction: return TransactionOffset;
    case ltRead:
    case ltWrite: return ReadWriteOffset;
    default: return 0;
  }
}
constexpr int32_t RootLockRange(TWYVLockType LockType) {
  switch (LockType) {
    case ltTransaction: return 1;
    case ltRead:
    case ltWrite: return ConfigLockSlotRange;
    default: return 0;
  }
}

// A slotted object (user, job, store, module): its range for shared and
// exclusive locks, 0 for every other lock type.
constexpr int32_t SlottedLockOffset(int32_t Base, int32_t Slot, TWYVLockType LockType) {
  return (LockType == ltShared || LockType == ltExclusive) ? SlotLockOffset(Base, Slot) : 0;
}
constexpr int32_t SlottedLockRange(int32_t Slot, TWYVLockType LockType) {
  return (LockType == ltShared || LockType == ltExclusive) && IsValidConfigLockSlot(Slot) ? ConfigLockSlotRange : 0;
}

}  // namespace wyv
