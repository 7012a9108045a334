// The lock manager: one lock file for one lockable object (the configuration
// or a database). The file is never read or written; only byte ranges of it
// are locked, with region locks that never wait.
//
// Layout: bytes 0 .. GetMaxSessionCount() - 1 are the session slots (slot s
// is byte s - 1); each lockable object answers, per lock type, a range above
// them (GetLockOffset, GetLockRange). Shared and read locks take the
// session's byte of the range (offset + slot - 1), so that any number of
// sessions hold them together; exclusive, write and transaction locks take
// the whole range. Every process that opens these files relies on this
// layout.
//
// What an object has locked is recorded on the object (its lock state and
// transaction lock count), not here. A manager is used by one session at a
// time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/managers/wyvconfigobject.h"

namespace wyv {

class TWYVFileManager;
class TWYVFileStream;

// The default name of a lock file.
inline constexpr char16_t WYV_DEFAULT_LOCK_FILE_NAME[] = u"wyv.lock";
// Session slots of a lock file.
inline constexpr int32_t WYV_DEFAULT_MAX_SESSION_COUNT = 4096;

// Code 504: no free session slot.
inline constexpr char16_t SMaxSessionsReached[] = u"The maximum number of concurrent sessions (%s) has been reached";
// The warning reported when a lock file cannot be created: the object is
// then treated as read-only and refuses whole-range (exclusive) locks.
inline constexpr char16_t SLockFileUnavailable[] =
    u"The lock file %s cannot be created (%s): the %s %s is opened read-only and cannot be locked exclusively";

class TWYVLockManager {
 public:
  // Handler of warnings (a lock file that cannot be created).
  using TWYVLockWarningEvent = std::function<void(const std::u16string& Message)>;

  TWYVLockManager(TWYVLockableConfigObject* ConfigObjectToManage, TWYVFileManager* FileManagerToUse);
  // Releases the slot byte this manager locked and frees the file stream.
  // Subclasses that keep the slot call Close() in their own destructor.
  virtual ~TWYVLockManager();
  TWYVLockManager(const TWYVLockManager&) = delete;
  TWYVLockManager& operator=(const TWYVLockManager&) = delete;

  TWYVLockableConfigObject* ConfigObject() const noexcept { return FConfigObject; }
  TWYVFileManager* FileManager() const noexcept { return FFileManager; }
  const std::u16string& FileName() const noexcept { return FFileName; }
  // Ignored while the manager is open.
  void SetFileName(std::u16string_view Value);
  TWYVFileStream* FileStream() const noexcept { return FFileStream.get(); }
  bool Opened() const noexcept { return FOpened; }
  std::u16string FullFileName() { return GetFullFileName(); }
  // 1-based; 0 = none.
  int32_t SessionLockSlot() { return GetSessionLockSlot(); }

  // True when the last Open could not create the lock file: the managed
  // object was made read-only, and whole-range locks are refused.
  bool LockFileUnavailable() const noexcept { return FLockFileUnavailable; }
  // The warning text of that failure; empty otherwise.
  const std::u16string& LockFileWarning() const noexcept { return FLockFileWarning; }
  // Called with the warning when a lock file cannot be created.
  TWYVLockWarningEvent OnWarning;

  // --- Virtual operations ---------------------------------------------------
  // FileName here; subclasses put the object's folder in front.
  virtual std::u16string GetFullFileName();
  // The session's slot, kept by subclasses.
  virtual int32_t GetSessionLockSlot() = 0;
  virtual void SetSessionLockSlot(int32_t Value) = 0;
  // Error 504 naming Count.
  [[noreturn]] virtual void RaiseMaxSessionsError(int32_t Count);
  // 4,096.
  virtual int32_t GetMaxSessionCount();
  // Opens or creates the file; nothing for a temporary object. A file that
  // cannot be created makes the object read-only, is reported through
  // OnWarning and LockFileWarning, and is not an error.
  virtual void OpenLockFile();
  virtual void CloseLockFile();
  // Locks the first free slot (1, 2, ...) and makes it the session's slot;
  // error 504 when every slot is taken.
  virtual void AcquireSessionLockSlot();
  // Unlocks the slot byte this manager locked.
  virtual void ReleaseSessionLockSlot();
  // Lock or unlock the slot's byte; true at once when the managed object is
  // read-only or temporary or no file is open.
  virtual bool LockSessionSlot(int32_t Slot);
  virtual bool UnlockSessionSlot(int32_t Slot);
  // The session's byte of an object's range, with retries and back-off.
  virtual bool LockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType, int32_t LockTimeout);
  virtual bool UnlockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType);
  // An object's whole range, with retries and back-off.
  virtual bool LockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType, int32_t LockTimeout);
  virtual bool UnlockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType);
  // The wait between two tries of a lock (SleepMilliseconds here).
  virtual void BackoffSleep(int32_t Milliseconds);
  // Whether a lock wait may go on after a failed try and its back-off
  // (Waited: ms waited so far); false ends it as a lock not had. Had: the
  // lock was had after Waited ms of waiting, and false gives it back (the
  // one it was waited for is gone). Base: true.
  virtual bool KeepWaiting(int64_t /*Waited*/, bool /*Had*/) { return true; }

  // Opens the file and takes the session's slot: the slot already set (a
  // database file takes the slot the session holds in the configuration's
  // file) when that byte is free here, else the first free slot. Nothing
  // when already open.
  void Open();
  // Releases the slot and frees the file.
  void Close();
  // Closes and deletes the file (not for a temporary object); failures are
  // ignored.
  void Drop();

  // Takes a lock when one is needed and records it on the object: true when
  // a lock was taken, false when none was needed (already covered, nested
  // transaction, read-only object); the object's lock error (300) when the
  // lock cannot be had within its retries and LockTimeout ms of waiting
  // (-1: no time limit).
  bool LockObject(TWYVLockableConfigObject* ObjectToLock, TWYVLockType LockType, int32_t LockTimeout);
  // Releases a lock the object holds and clears its mark; a lock it does not
  // hold is ignored. The object's unlock error (301) when releasing fails.
  void UnlockObject(TWYVLockableConfigObject* ObjectToUnlock, TWYVLockType UnlockType);

 protected:
  // No byte is locked for this object (temporary objects, or a managed
  // object that is read-only or temporary).
  bool SkipsLocking(TWYVLockableConfigObject* Object) const;
  // Tries Offset/Length until it is had, Retries are used up or the time
  // waited reaches LockTimeout (-1: no limit).
  bool LockWithRetries(int64_t Offset, int64_t Length, int32_t Retries, int32_t WaitTime, int32_t LockTimeout);
  bool LockRegion(int64_t Offset, int64_t Length, bool LockIt);
  // Records Slot as this manager's and whether its byte was really locked
  // (for subclasses that search the slots their own way).
  void HoldSlot(int32_t Slot);

 private:
  void ReleaseHeldSlot() noexcept;

  TWYVLockableConfigObject* FConfigObject;
  TWYVFileManager* FFileManager;
  std::u16string FFileName = WYV_DEFAULT_LOCK_FILE_NAME;
  std::unique_ptr<TWYVFileStream> FFileStream;
  bool FOpened = false;
  bool FLockFileUnavailable = false;
  std::u16string FLockFileWarning;
  // The slot this manager took in its file (0: none), and whether it locked
  // the slot's byte (a read-only or temporary object locks none). The byte
  // is given back on Close even when the object has turned read-only since.
  int32_t FHeldSlot = 0;
  bool FHeldSlotLocked = false;
};

}  // namespace wyv
