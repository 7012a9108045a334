// Where a database entry's bytes lie in its database's lock file (one file
// per database; its bytes are only ever locked, never written). The catalog,
// tables, views and routines have their own ranges in the same file; the
// entry's ranges are chosen so that a database-wide transaction or write
// lock covers exactly the bytes that the per-table locks of slots 1 to
// 4,096 use.
//
//   bytes                                 lock types                  meaning
//   0x1000 (4,096), 4,096 bytes           shared, exclusive           the database is open / opened alone
//   0x1003001 (16,789,505), 4,096 bytes   transaction                 the transaction bytes of all table slots
//   0x1004001 (16,793,601), 0x1000000     read, write                 the read/write ranges of all table slots
//
// Every other lock type answers offset 0 and range 0. A shared lock is the
// session's own byte of the shared range (offset + slot - 1).
#pragma once

#include <cstdint>

#include "engine/foundation/managers/wyvconfigobject.h"

namespace wyv {

inline constexpr int32_t DatabaseOpenLockOffset = 0x1000;
inline constexpr int32_t DatabaseOpenLockRange = 4096;
inline constexpr int32_t DatabaseTransactionLockOffset = 0x1003001;
inline constexpr int32_t DatabaseTransactionLockRange = 4096;
inline constexpr int32_t DatabaseReadWriteLockOffset = 0x1004001;
inline constexpr int32_t DatabaseReadWriteLockRange = 0x1000000;

constexpr int32_t DatabaseLockOffset(TWYVLockType LockType) {
  switch (LockType) {
    case ltShared:
    case ltExclusive: return DatabaseOpenLockOffset;
    case ltTransaction: return DatabaseTransactionLockOffset;
    case ltRead:
    case ltWrite: return DatabaseReadWriteLockOffset;
    default: return 0;
  }
}

constexpr int32_t DatabaseLockRange(TWYVLockType LockType) {
  switch (LockType) {
    case ltShared:
    case ltExclusive: return DatabaseOpenLockRange;
    case ltTransaction: return DatabaseTransactionLockRange;
    case ltRead:
    case ltWrite: return DatabaseReadWriteLockRange;
    default: return 0;
  }
}

}  // namespace wyv
