// Layout of a database's lock file ("WYVDatabase.WYVLck" by default): where
// the bytes of the database, its catalog, its tables and views and its
// routines lie. The file holds no data; its bytes are only ever locked, most
// of them far beyond its end. Every process that opens a database relies on
// this table.
//
//   object            lock types             offset                      length
//   session slots     -                      0                           4,096 (slot s: byte s - 1)
//   database          shared, exclusive      0x1000 (4,096)              4,096
//   catalog           transaction            0x2000 (8,192)              1
//   catalog           read, write            0x2001 (8,193)              4,096
//   table or view t   shared, exclusive      t x 4,096 + 0x2001          4,096
//   table or view t   transaction            t + 0x1003000 (16,789,504)  1
//   database          transaction            0x1003001 (16,789,505)      4,096
//   table or view t   read, write            t x 4,096 + 0x1003001       4,096
//   database          read, write            0x1004001 (16,793,601)      0x1000000 (16,777,216)
//   routine r         shared, exclusive      r x 4,096 + 0x2003001       4,096
//   open recovery     exclusive              0x3004001 (50,348,033)      1
//
// Tables and views share one numbering of lock slots, routines have their
// own; both run from 1 to 4,096. With those slots the regions follow each
// other without gap or overlap (the last byte of the table share ranges is
// 0x1003000, of the transaction bytes 0x1004000, of the read/write ranges
// 0x2004000, of the routine ranges 0x3004000), and the database's transaction and
// read/write ranges are exactly the union of the tables' ones, so a
// whole-database transaction or write excludes one on any table and the
// reverse. A slot above 4,096 would share bytes with other objects, so no
// object with such a slot may be locked (FindDatabaseLockPlace).
//
// Shared and read locks take the session's byte of a range (offset + slot -
// 1); exclusive, write and transaction locks take the whole range. A lock
// type without a row has offset 0 and length 0.
#pragma once

#include <array>
#include <cstdint>

#include "engine/foundation/managers/wyvconfigobject.h"

namespace wyv {

// Lock slots of sessions, tables and views, and routines.
inline constexpr int32_t DatabaseLockSlotCount = 4096;
// The length of every per-slot range.
inline constexpr int32_t DatabaseLockSlotRange = 4096;

inline constexpr int64_t DatabaseSharedLockOffset = 0x1000;
inline constexpr int64_t CatalogTransactionLockOffset = 0x2000;
inline constexpr int64_t CatalogReadWriteLockOffset = 0x2001;
// Table t's share range starts at t x 4,096 + this base.
inline constexpr int64_t TableSharedLockBase = 0x2001;
// Table t's transaction byte is t + this base.
inline constexpr int64_t TableTransactionLockBase = 0x1003000;
inline constexpr int64_t DatabaseTransactionLockOffset = 0x1003001;
// Table t's read/write range starts at t x 4,096 + this base.
inline constexpr int64_t TableReadWriteLockBase = 0x1003001;
inline constexpr int64_t DatabaseReadWriteLockOffset = 0x1004001;
inline constexpr int64_t DatabaseReadWriteLockRange = 0x1000000;
// Routine r's share range starts at r x 4,096 + this base.
inline constexpr int64_t RoutineSharedLockBase = 0x2003001;
// One byte past the last byte any object uses.
inline constexpr int64_t DatabaseLockFileEnd = 0x3004001;
// Held by a session from before it takes its slot until the journals it
// must replay at open are replayed (TWYVDatabaseLockManager::
// HoldRecoveryUntilReplayed): past the objects' bytes, no object's lock.
inline constexpr int64_t DatabaseOpenRecoveryLockOffset = DatabaseLockFileEnd;

// The kinds of object with bytes in a database lock file.
enum TWYVDatabaseLockKind : int32_t {
  dlkNone = 0,
  dlkDatabase = 1,
  dlkCatalog = 2,
  // Tables and views: one numbering of slots.
  dlkTable = 3,
  dlkRoutine = 4,
};

// One byte range of the file.
struct TWYVLockRegion {
  int64_t Offset = 0;
  int64_t Length = 0;
  constexpr bool Empty() const noexcept { return Length == 0; }
  constexpr int64_t End() const noexcept { return Offset + Length; }
  constexpr bool operator==(const TWYVLockRegion&) const = default;
};

// A kind of object and its slot (0 for the database and the catalog).
struct TWYVDatabaseLockPlace {
  TWYVDatabaseLockKind Kind = dlkNone;
  int32_t Slot = 0;
  constexpr bool operator==(const TWYVDatabaseLockPlace&) const = default;
};

constexpr bool IsValidDatabaseLockSlot(int32_t Slot) noexcept { return Slot >= 1 && Slot <= DatabaseLockSlotCount; }

// The region the table above gives Kind with Slot for LockType; empty for a
// lock type without a row. The formula is applied to any slot (so that a
// refused slot can be shown); only slots 1 .. 4,096 belong to the layout.
constexpr TWYVLockRegion DatabaseLockRegion(TWYVDatabaseLockKind Kind, int32_t Slot, TWYVLockType LockType) noexcept {
  const bool share = LockType == ltShared || LockType == ltExclusive;
  const bool readWrite = LockType == ltRead || LockType == ltWrite;
  const bool transaction = LockType == ltTransaction;
  const int64_t slot = Slot;
  switch (Kind) {
    case dlkDatabase:
      if (share) return {DatabaseSharedLockOffset, DatabaseLockSlotRange};
      if (transaction) return {DatabaseTransactionLockOffset, DatabaseLockSlotRange};
      if (readWrite) return {DatabaseReadWriteLockOffset, DatabaseReadWriteLockRange};
      return {};
    case dlkCatalog:
      if (transaction) return {CatalogTransactionLockOffset, 1};
      if (readWrite) return {CatalogReadWriteLockOffset, DatabaseLockSlotRange};
      return {};
    case dlkTable:
      if (share) return {slot * DatabaseLockSlotRange + TableSharedLockBase, DatabaseLockSlotRange};
      if (transaction) return {slot + TableTransactionLockBase, 1};
      if (readWrite) return {slot * DatabaseLockSlotRange + TableReadWriteLockBase, DatabaseLockSlotRange};
      return {};
    case dlkRoutine:
      if (share) return {slot * DatabaseLockSlotRange + RoutineSharedLockBase, DatabaseLockSlotRange};
      return {};
    default:
      return {};
  }
}

// The regions an object answers, indexed by lock type (ltNone .. ltTransaction).
using TWYVLockRegionAnswers = std::array<TWYVLockRegion, 6>;

// The kind and slot (1 .. 4,096) whose row of the table is LockType's
// region, provided every other non-empty answer is that kind's and slot's
// region too; dlkNone when the regions fit no object of the layout (a slot
// outside 1 .. 4,096, a range of the wrong length, a mix of two objects).
TWYVDatabaseLockPlace FindDatabaseLockPlace(const TWYVLockRegionAnswers& Answers, TWYVLockType LockType) noexcept;

}  // namespace wyv
