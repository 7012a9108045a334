// The database lock manager: one per open database per session. It holds the
// session's slot in the database's lock file and turns locks on the
// database, its catalog, its tables, views and routines into byte ranges of
// that file, laid out as wyvdatabaselocklayout.h says. The generic machinery
// (slots, retries with back-off, what each lock type takes) is the
// foundation's TWYVLockManager; this class adds the file's name, the
// session's slot and the check that every locked object has its place in
// the layout.
//
// A read lock on the whole database takes the session's byte in every
// table's read/write range (the first of them is the byte the layout gives
// the database), so that a write lock on any table waits for a session that
// read-locked the database, as the database's write lock waits for a reader
// of any table. While the session holds it, its own table read locks are
// covered and take no byte; a table byte the session already held stays
// the table's.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/local/storage/database/wyvdatabaselocklayout.h"

namespace wyv {

class TWYVLocalDatabaseServices;

class TWYVDatabaseLockManager : public TWYVLockManager {
 public:
  // ConfigObjectToManage: the database entry, whose regions are the
  // database's rows of the layout. DatabaseManagerToUse: the owning local
  // database manager (not owned).
  TWYVDatabaseLockManager(TWYVLockableConfigObject* ConfigObjectToManage,
                          TWYVLocalDatabaseServices* DatabaseManagerToUse, TWYVFileManager* FileManagerToUse);
  // Closes without reporting failures.
  ~TWYVDatabaseLockManager() override;

  TWYVLocalDatabaseServices* DatabaseManager() const noexcept { return FDatabaseManager; }

  // FileName in the database's folder, or under the in-memory prefixes
  // (DatabaseFileFullName).
  std::u16string GetFullFileName() override;
  // The slot to use at Open (copied from the configuration's lock file, or
  // 0 to take the first free one), then the slot held while open.
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }
  // Both refuse (code 302) an object whose regions are not a row set of the
  // layout before any byte is touched; objects that take no bytes
  // (temporary ones, or any object of a read-only or temporary database)
  // pass unchecked.
  bool LockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType, int32_t LockTimeout) override;
  bool LockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType, int32_t LockTimeout) override;
  // Read locks of the database and of tables as described above.
  bool UnlockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType) override;
  // Also forgets the read locks recorded here (and gives back the open
  // recovery byte with the file).
  void CloseLockFile() override;
  // With Value, the next Open takes the open recovery byte (the layout's)
  // once the file is open and before the session's slot, waiting while
  // another session opening the database holds it, and keeps it until
  // EndRecovery (or the file closes). A session's slot byte then tells
  // others that the session is alive and that the journal its slot names
  // was already replayed: a new session that took a dead one's slot holds
  // the byte before it replays that journal, and without this another
  // session opening meanwhile would take the journal for a live writer's
  // and read (and write) the tables before the replay. The lock error of
  // the database (300) when the byte stays taken for the open time-out.
  void HoldRecoveryUntilReplayed(bool Value) noexcept { FHoldRecovery = Value; }
  void EndRecovery();
  // Takes the open recovery byte after the open, waiting as Open does (the
  // lock error 300 when it stays taken), until EndRecovery: the replays of
  // gone writers' journals a live session makes (TWYVDatabaseFiles).
  void HoldRecovery();
  // Whether another session (of this process or another) holds the open
  // recovery byte, or slot Slot's byte: 1 or 0, -1 when the file cannot
  // tell; nothing is taken.
  int RecoveryHeldByOther();
  int SlotHeldByOther(int32_t Slot);
  // Asked right after each read, write or transaction lock of a table or
  // of the database this session takes itself (a table read covered by the
  // database read lock takes nothing and asks nothing; nor does anything
  // taken while the session holds the open recovery byte): a writer of
  // another session may have died inside its commit meanwhile, and the
  // check replays its journal before the caller reads (TWYVDatabaseFiles).
  // When the check raises, the lock is given back and the error goes on.
  void SetLockTakenCheck(std::function<void()> Check) { FLockTakenCheck = std::move(Check); }
  // How long Open waits for the open recovery byte (ms).
  static constexpr int32_t RecoveryLockTimeout = 120000;

  // The kind and slot of Object in the layout for LockType (dlkNone when it
  // has none); asks the object for all five of its regions.
  static TWYVDatabaseLockPlace PlaceOf(TWYVLockableConfigObject* Object, TWYVLockType LockType);

 private:
  // Object's place for LockType; error 302 when it has none.
  TWYVDatabaseLockPlace CheckLayout(TWYVLockableConfigObject* Object, TWYVLockType LockType);
  // PlaceOf, answered from the last place found when LockType and the
  // five regions Object answers are the last ones seen (the place depends
  // on nothing else): a row read takes and gives back one table's ltRead,
  // and the layout is searched only when another object or type is asked.
  TWYVDatabaseLockPlace KnownPlaceOf(TWYVLockableConfigObject* Object, TWYVLockType LockType);
  // CheckLayout for ltRead, answered from the place last found for a
  // table's read region when Object is that table and still answers that
  // region: a table's five regions all follow from its slot, as its read
  // region does, so that region names its place (a row read takes ltRead
  // at every read of the table's file).
  TWYVDatabaseLockPlace ReadPlaceOf(TWYVLockableConfigObject* Object);
  // The session's byte of table Slot's read/write range.
  int64_t TableReadByte(int32_t Slot);
  // The database read lock: the session's byte of every table not already
  // held, with one budget of retries for all of them; nothing stays locked
  // when it fails.
  bool LockDatabaseRead(int32_t Retries, int32_t WaitTime, int32_t LockTimeout);
  bool UnlockDatabaseRead();

  void OpenLockFile() override;
  // The check after a lock Object took; gives the lock back when it raises.
  // None when WritersHeldOffBefore(Object).
  void CheckAfterLock(TWYVLockableConfigObject* Object, TWYVLockType LockType, bool Range);
  // Whether the session held Object's read, write or transaction lock (its
  // own, or the database's carried to its tables) before the lock now
  // taken: every writer of a table holds its transaction and write locks
  // through its commit, and each of those excludes another session's, so
  // no writer can have been inside a commit to the table since the check
  // that followed the first of them, and the new lock needs none.
  static bool WritersHeldOffBefore(TWYVLockableConfigObject* Object);
  // A wait goes on while the session's running work goes on (its progress
  // check, at the progress interval); a lock had after LongLockWait ms or
  // more is kept only when the session's progress, asked at once, says go
  // on: a server session whose client gave up (its connection gone) never
  // applies the statement its client was told failed.
  bool KeepWaiting(int64_t Waited, bool Had) override;
  static constexpr int64_t LongLockWait = 1000;

  TWYVLocalDatabaseServices* FDatabaseManager;
  int32_t FSessionLockSlot = 0;
  bool FHoldRecovery = false;
  bool FRecoveryHeld = false;
  std::function<void()> FLockTakenCheck;
  bool FCheckRunning = false;
  // Table slots whose read byte this session locked itself, and those whose
  // read lock the database read lock covers: bit Slot - 1 of slots 1..4,096
  // (a row read from a table's file takes and gives back ltRead, so these
  // are set and cleared at every such read: no allocation, no search).
  using TSlotSet = std::bitset<size_t(DatabaseLockSlotCount)>;
  TSlotSet FTableReads;
  TSlotSet FCoveredTableReads;
  bool FDatabaseReadHeld = false;
  // KnownPlaceOf's last answer (a found place only).
  struct TKnownPlace {
    TWYVLockType LockType = ltNone;
    TWYVLockRegionAnswers Answers{};
    TWYVDatabaseLockPlace Place;
  };
  TKnownPlace FKnownPlace;
  // The last table read byte this session locked itself (LockObjectSlot),
  // the object's read region then and the place found for it, until a read
  // lock is given back: its UnlockObjectSlot, most often the next call,
  // takes that place when the object still answers that read region,
  // without asking it its five regions again.
  struct TLastTableRead {
    TWYVLockableConfigObject* Object = nullptr;
    int32_t Offset = 0;
    int32_t Range = 0;
    TWYVDatabaseLockPlace Place;
    // Object is the one recorded and still answers the recorded read region.
    bool Answers(TWYVLockableConfigObject* Asked) const {
      return Object == Asked && Offset == Asked->GetLockOffset(ltRead) && Range == Asked->GetLockRange(ltRead);
    }
  };
  TLastTableRead FLastTableRead;
  // ReadPlaceOf's last table read region checked in full and its place,
  // kept across unlocks (cleared with the file's locks).
  TLastTableRead FTableReadPlace;
};

}  // namespace wyv
