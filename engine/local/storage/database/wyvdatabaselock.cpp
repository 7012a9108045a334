// The database lock manager (see wyvdatabaselock.h).
#include "engine/local/storage/database/wyvdatabaselock.h"

#include <climits>
#include <utility>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"

namespace wyv {

// Maps the locks of a database's objects to bytes of one lock file and refuses objects whose
// regions fit no known place. A table read lock holds the session's own byte in that table's
// region; a read lock on the whole database holds that byte for every table slot. Two bit sets
// tell bytes held for a table from those merely covered by the database lock, so that releasing
// one kind leaves the other intact. A check can run after a lock is had, but not while the
// recovery byte is held.
TWYVDatabaseLockManager::TWYVDatabaseLockManager(TWYVLockableConfigObject* ConfigObjectToManage,
                                                 TWYVLocalDatabaseServices* DatabaseManagerToUse,
                                                 TWYVFileManager* FileManagerToUse)
    : TWYVLockManager(ConfigObjectToManage, FileManagerToUse), FDatabaseManager(DatabaseManagerToUse) {}

TWYVDatabaseLockManager::~TWYVDatabaseLockManager() {
  try {
    Close();
  } catch (...) {
    // The base destructor frees what is left.
  }
}

std::u16string TWYVDatabaseLockManager::GetFullFileName() {
  return DatabaseFileFullName(*FDatabaseManager, *FileManager(), FileName());
}

TWYVDatabaseLockPlace TWYVDatabaseLockManager::PlaceOf(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  TWYVLockRegionAnswers answers{};
  for (TWYVLockType type : {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction})
    answers[type] = {Object->GetLockOffset(type), Object->GetLockRange(type)};
  return FindDatabaseLockPlace(answers, LockType);
}

// Remembers the last place found. The object is still asked for all its regions each time, so a
// changed answer misses the memory and only the search is saved. Objects with equal answers may
// share the entry, since the place follows from the answers and the lock type alone.
TWYVDatabaseLockPlace TWYVDatabaseLockManager::KnownPlaceOf(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  TWYVLockRegionAnswers answers{};
  for (TWYVLockType type : {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction})
    answers[type] = {Object->GetLockOffset(type), Object->GetLockRange(type)};
  if (FKnownPlace.LockType == LockType && FKnownPlace.Answers == answers)
    return FKnownPlace.Place;
  const TWYVDatabaseLockPlace place = FindDatabaseLockPlace(answers, LockType);
  if (place.Kind != dlkNone)
    FKnownPlace = {LockType, answers, place};
  else
    FKnownPlace = {};
  return place;
}

TWYVDatabaseLockPlace TWYVDatabaseLockManager::CheckLayout(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  const TWYVDatabaseLockPlace place = KnownPlaceOf(Object, LockType);
  if (place.Kind != dlkNone) return place;
  TWYVLockableConfigObject* database = ConfigObject();
  RaiseError(WYV_ERR_LOCK_OUTSIDE_LAYOUT, SLockOutsideLayout,
             {Object->GetTypeName(), Object->GetName(), IntegerToString(DatabaseLockSlotCount),
              database->GetTypeName(), database->GetName(), LockTypeName(LockType),
              IntegerToString(Object->GetLockOffset(LockType)), IntegerToString(Object->GetLockRange(LockType))});
}

// Only table places are remembered here, because LockObjectSlot copies this entry as the last
// table read taken.
TWYVDatabaseLockPlace TWYVDatabaseLockManager::ReadPlaceOf(TWYVLockableConfigObject* Object) {
  if (FTableReadPlace.Answers(Object)) return FTableReadPlace.Place;
  const TWYVDatabaseLockPlace place = CheckLayout(Object, ltRead);
  if (place.Kind == dlkTable)
    FTableReadPlace = {Object, Object->GetLockOffset(ltRead), Object->GetLockRange(ltRead), place};
  else
    FTableReadPlace = {};
  return place;
}

// Session slots count from 1: with a region at offset 1000, session slot 3 has byte 1002. Slot 0
// would fall before the region, so LockDatabaseRead refuses it first.
int64_t TWYVDatabaseLockManager::TableReadByte(int32_t Slot) {
  return DatabaseLockRegion(dlkTable, Slot, ltRead).Offset + GetSessionLockSlot() - 1;
}

// All or nothing: the bytes are taken in rising slot order, and a failure gives back those taken
// by this call.
bool TWYVDatabaseLockManager::LockDatabaseRead(int32_t Retries, int32_t WaitTime, int32_t LockTimeout) {
  if (FileStream() == nullptr || GetSessionLockSlot() <= 0) return false;
  std::vector<int32_t> taken;
  auto giveBack = [&] {
    for (int32_t slot : taken) LockRegion(TableReadByte(slot), 1, false);
  };
  int32_t attempt = 0;
  int64_t waited = 0;
  // The loop head does not advance the slot, because a refused byte is tried again after the
  // pause.
  for (int32_t slot = 1; slot <= DatabaseLockSlotCount;) {
    // This byte is already held for a table read. Leaving it out of the taken list keeps a later
    // give-back from releasing that table's lock.
    if (FTableReads.test(size_t(slot - 1))) {
      ++slot;
      continue;
    }
    if (LockRegion(TableReadByte(slot), 1, true)) {
      taken.push_back(slot);
      ++slot;
      continue;
    }
    // One budget of retries and waiting for the whole read lock.
    if (attempt >= Retries) {
      giveBack();
      return false;
    }
    // The attempts are shared by all slots: with Retries 3 there are at most three pauses in
    // total, and the fourth refusal gives up, whichever slots refused.
    const int32_t pause = RandomBackoffTime(uint32_t(attempt), uint32_t(WaitTime > 0 ? WaitTime : 0));
    BackoffSleep(pause);
    // Counts the pauses asked for, not measured time. A LockTimeout of 0 therefore still allows
    // one pause before giving up, while -1 sets no limit here.
    waited += pause;
    ++attempt;
    if ((LockTimeout != -1 && waited >= LockTimeout) || !KeepWaiting(waited, /*Had=*/false)) {
      giveBack();
      return false;
    }
  }
  // Every byte is held by now, but after a wait the session may still decline, and then they all
  // go back.
  if (attempt > 0 && !KeepWaiting(waited, /*Had=*/true)) {
    giveBack();
    return false;
  }
  return true;
}

bool TWYVDatabaseLockManager::KeepWaiting(int64_t Waited, bool Had) {
  TWYVLocalSessionServices* session = FDatabaseManager != nullptr ? FDatabaseManager->GetDatabaseSession() : nullptr;
  // With no session to ask, only the retries and the timeout end the wait.
  if (session == nullptr) return true;
  // A lock had after a short wait goes on unasked: under contention most
  // waits are short, and asking at once may cost the client a round trip.
  if (Had) return Waited < LongLockWait || session->SessionKeepWaiting(/*Now=*/true);
  return session->SessionKeepWaiting(/*Now=*/false);
}

bool TWYVDatabaseLockManager::UnlockDatabaseRead() {
  bool released = true;
  for (int32_t slot = 1; slot <= DatabaseLockSlotCount; ++slot) {
    // A byte with a bit in either set still serves a table read and stays locked. If slot 4 was
    // read before the database lock and slot 7 under it, both keep their bytes, and the merge
    // below lets a later unlock of 7 release its byte normally.
    if (FTableReads.test(size_t(slot - 1)) || FCoveredTableReads.test(size_t(slot - 1))) continue;
    if (!LockRegion(TableReadByte(slot), 1, false)) released = false;
  }
  // Table reads taken under the database's lock keep their byte from now on.
  FTableReads |= FCoveredTableReads;
  FCoveredTableReads.reset();
  FDatabaseReadHeld = false;
  return released;
}

bool TWYVDatabaseLockManager::LockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType,
                                             int32_t LockTimeout) {
  if (SkipsLocking(Object)) return TWYVLockManager::LockObjectSlot(Object, LockType, LockTimeout);
  const TWYVDatabaseLockPlace place = LockType == ltRead ? ReadPlaceOf(Object) : CheckLayout(Object, LockType);
  if (LockType == ltRead && place.Kind == dlkDatabase) {
    if (!LockDatabaseRead(Object->GetLockRetries(LockType), Object->GetLockWaitTime(LockType), LockTimeout))
      return false;
    // Set before the check, since a failing check undoes the lock through UnlockObjectSlot, which
    // needs this flag to release the table bytes.
    FDatabaseReadHeld = true;
    CheckAfterLock(Object, LockType, false);
    return true;
  }
  if (LockType == ltRead && place.Kind == dlkTable) {
    // The database lock already holds this table's byte, so a note is enough; UnlockDatabaseRead
    // uses it to keep the byte for the table.
    if (FDatabaseReadHeld) {
      FCoveredTableReads.set(size_t(place.Slot - 1));
      return true;
    }
    if (!TWYVLockManager::LockObjectSlot(Object, LockType, LockTimeout)) return false;
    FTableReads.set(size_t(place.Slot - 1));
    FLastTableRead = FTableReadPlace;
    CheckAfterLock(Object, LockType, false);
    return true;
  }
  return TWYVLockManager::LockObjectSlot(Object, LockType, LockTimeout);
}

bool TWYVDatabaseLockManager::UnlockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  if (LockType != ltRead || SkipsLocking(Object)) return TWYVLockManager::UnlockObjectSlot(Object, LockType);
  // The read lock given back is most often the last one this manager took
  // itself: its place is the one found then while the object answers the
  // same read region.
  const TLastTableRead last = std::exchange(FLastTableRead, {});
  // KnownPlaceOf rather than CheckLayout: an unlock raises no layout error, and an object without
  // a place goes on to the base class.
  const TWYVDatabaseLockPlace place = last.Answers(Object) ? last.Place : KnownPlaceOf(Object, LockType);
  if (place.Kind == dlkDatabase && FDatabaseReadHeld) return UnlockDatabaseRead();
  if (place.Kind == dlkTable) {
    // The byte belongs to the database read lock, so only the note goes and the file is not
    // touched.
    if (FCoveredTableReads.test(size_t(place.Slot - 1))) {
      FCoveredTableReads.reset(size_t(place.Slot - 1));
      return true;
    }
    // When the release fails the bit stays, so the byte still counts as held.
    if (!TWYVLockManager::UnlockObjectSlot(Object, LockType)) return false;
    FTableReads.reset(size_t(place.Slot - 1));
    return true;
  }
  return TWYVLockManager::UnlockObjectSlot(Object, LockType);
}

void TWYVDatabaseLockManager::OpenLockFile() {
  TWYVLockManager::OpenLockFile();
  if (!FHoldRecovery || FileStream() == nullptr || SkipsLocking(ConfigObject())) return;
  // Opens that replay one after the other; each replay is short.
  if (!LockWithRetries(DatabaseOpenRecoveryLockOffset, 1, INT32_MAX, 20, RecoveryLockTimeout)) {
    try {
      TWYVLockManager::CloseLockFile();
    } catch (...) {
      // The lock error is the one reported.
    }
    ConfigObject()->LockError(ltShared);
  }
  FRecoveryHeld = true;
}

// Takes the recovery byte on a file that is already open. Unlike in OpenLockFile, a failure leaves
// the file open, and a call while the byte is held does nothing.
void TWYVDatabaseLockManager::HoldRecovery() {
  if (FRecoveryHeld || FileStream() == nullptr || SkipsLocking(ConfigObject())) return;
  if (!LockWithRetries(DatabaseOpenRecoveryLockOffset, 1, INT32_MAX, 20, RecoveryLockTimeout))
    ConfigObject()->LockError(ltShared);
  FRecoveryHeld = true;
}

// Gives -1 without a lock file. GoneWriterMayBe accepts only 0 as free, so an unknown answer makes
// it look at the journals.
int TWYVDatabaseLockManager::RecoveryHeldByOther() {
  return FileStream() == nullptr ? -1 : FileStream()->RangeHeldByOther(DatabaseOpenRecoveryLockOffset, 1);
}

// Slot 1 is byte 0 of the file. The caller counts a slot as alive only on 1, so -1 also leads to a
// look.
int TWYVDatabaseLockManager::SlotHeldByOther(int32_t Slot) {
  if (FileStream() == nullptr || !IsValidDatabaseLockSlot(Slot)) return -1;
  return FileStream()->RangeHeldByOther(int64_t(Slot) - 1, 1);
}

bool TWYVDatabaseLockManager::WritersHeldOffBefore(TWYVLockableConfigObject* Object) {
  // The state is the one before the lock being checked: LockObject records
  // a lock only once its bytes are had.
  const TWYVLockStates state = Object->LockState();
  return state.Contains(lsReadLocked) || state.Contains(lsWriteLocked) || state.Contains(lsTransactionLocked);
}

void TWYVDatabaseLockManager::CheckAfterLock(TWYVLockableConfigObject* Object, TWYVLockType LockType, bool Range) {
  // The check may lock through this manager again, and FCheckRunning stops it from starting
  // itself. While the recovery byte is held a replay is already under way, so no further one is
  // started.
  if (!FLockTakenCheck || FCheckRunning || FRecoveryHeld || WritersHeldOffBefore(Object)) return;
  FCheckRunning = true;
  try {
    FLockTakenCheck();
  } catch (...) {
    FCheckRunning = false;
    // The caller leaves by exception and LockObject does not record the lock, so its bytes must be
    // given back here, in the same form in which they were taken.
    try {
      if (Range)
        UnlockObjectRange(Object, LockType);
      else
        UnlockObjectSlot(Object, LockType);
    } catch (...) {
      // The check's error is the one reported.
    }
    // The transaction was counted before its range was asked for, so the count goes back along
    // with the bytes.
    if (LockType == ltTransaction) Object->DecTransactionLockCount();
    throw;
  }
  FCheckRunning = false;
}

// Does nothing when the byte is not held. Once the flag is cleared, locks run the check again.
void TWYVDatabaseLockManager::EndRecovery() {
  if (!FRecoveryHeld) return;
  FRecoveryHeld = false;
  LockRegion(DatabaseOpenRecoveryLockOffset, 1, false);
}

void TWYVDatabaseLockManager::CloseLockFile() {
  // Closing the file gives back every byte it held.
  FRecoveryHeld = false;
  // These notes describe bytes of the file being closed. A bit left set would make
  // LockDatabaseRead skip a byte that nobody holds after the next open. FKnownPlace may stay, as
  // it depends only on region answers.
  FLastTableRead = {};
  FTableReadPlace = {};
  FTableReads.reset();
  FCoveredTableReads.reset();
  FDatabaseReadHeld = false;
  TWYVLockManager::CloseLockFile();
}

bool TWYVDatabaseLockManager::LockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType,
                                              int32_t LockTimeout) {
  if (SkipsLocking(Object)) return TWYVLockManager::LockObjectRange(Object, LockType, LockTimeout);
  TWYVDatabaseLockPlace place;
  try {
    place = CheckLayout(Object, LockType);
  } catch (...) {
    // LockObject counted the transaction before asking for its range; a
    // refused object must not keep that count.
    if (LockType == ltTransaction) Object->DecTransactionLockCount();
    throw;
  }
  if (!TWYVLockManager::LockObjectRange(Object, LockType, LockTimeout)) return false;
  // Among range locks, only write and transaction locks on a table or on the database itself run
  // the check; other places go without it.
  if ((LockType == ltWrite || LockType == ltTransaction) && (place.Kind == dlkTable || place.Kind == dlkDatabase))
    CheckAfterLock(Object, LockType, true);
  return true;
}

}  // namespace wyv
