// Handle tables: objects named by the lowest free positive Int32 handle, with
// an optional spin lock per object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/threads/wyvsync.h"

namespace wyv {

inline constexpr char16_t SHandleCapacityExceeded[] = u"Handle objects container capacity (%s) exceeded";
inline constexpr char16_t SCannotLockNewHandleObject[] = u"Cannot lock new handle object (%s)";

// An object that a handle table can number. Handle is 0 while the object is
// in no table.
class TWYVHandleObject {
 public:
  TWYVHandleObject() = default;
  virtual ~TWYVHandleObject() = default;
  TWYVHandleObject(const TWYVHandleObject&) = delete;
  TWYVHandleObject& operator=(const TWYVHandleObject&) = delete;

  int32_t Handle() const { return FHandle; }
  void SetHandle(int32_t Value) { FHandle = Value; }

 private:
  int32_t FHandle = 0;
};

// A bound shared by many tables (a server's on the objects of all its
// sessions): every object in a table that carries the budget counts once
// while it is there. Thread-safe; the check before a registration and the
// registration are not one step, so threads registering at once may pass
// the limit by one object each.
class TWYVHandleBudget {
 public:
  explicit TWYVHandleBudget(int64_t Limit) noexcept : FLimit(Limit) {}
  int64_t Limit() const noexcept { return FLimit.load(std::memory_order_relaxed); }
  void SetLimit(int64_t Value) noexcept { FLimit.store(Value, std::memory_order_relaxed); }
  int64_t Used() const noexcept { return FUsed.load(std::memory_order_relaxed); }
  bool Spent() const noexcept { return Used() >= Limit(); }
  void Take() noexcept { FUsed.fetch_add(1, std::memory_order_relaxed); }
  void Give() noexcept { FUsed.fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> FLimit;
  std::atomic<int64_t> FUsed{0};
};

// Hands out handles 1..MaximumSize, lowest free first, and finds objects by
// handle. Not thread-safe: its owner serialises changes, and says with
// which lock by declaring its pointer to the table WYV_PT_GUARDED_BY that
// lock. The per-object lock words (lockable tables only) are the part meant
// for several threads: LockObject and UnlockObject work on them atomically,
// and the words are allocated once, for every handle, so they never move
// while a thread spins. A word is picked by a handle at run time and is held
// across calls (a session locked by one call, unlocked by a later one), which
// the thread-safety analysis cannot name: the words are capabilities for the
// spin primitives, but nothing here is annotated as guarded by one.
// Objects still registered when the table is destroyed are freed by it.
class TWYVHandleObjects {
 public:
  TWYVHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  virtual ~TWYVHandleObjects();
  TWYVHandleObjects(const TWYVHandleObjects&) = delete;
  TWYVHandleObjects& operator=(const TWYVHandleObjects&) = delete;

  int32_t MaximumSize() const { return FMaximumSize; }
  bool ObjectsAreLockable() const { return FLockableObjects; }
  // One more than the highest handle ever stored; never decreases.
  int32_t NumObjects() const { return FNumObjects; }
  // Raises NumObjects (never lowers it), growing the entry array as needed.
  void SetNumObjects(int32_t Value);
  // How many handles are in use.
  int32_t Count() const { return FCount; }

  // Counts every object registered here against Budget from now on (set
  // while the table is empty; nullptr: no budget). Noun names the objects
  // in the error of a spent budget.
  void SetBudget(std::shared_ptr<TWYVHandleBudget> Budget, std::u16string_view Noun);

  // Registers Value under the lowest free handle and sets Value's Handle.
  // A full table raises EWYVGeneralException "Handle objects container
  // capacity (%s) exceeded" and changes nothing; a spent budget raises 405
  // "The maximum number of <noun>s has been reached (<limit>)". With AcquireLock (lockable
  // tables) the new object is locked with a single try; when that fails the
  // registration is undone and EWYVGeneralException "Cannot lock new handle
  // object (%s)" is raised. A handle starts with a free lock word.
  void AddObject(TWYVHandleObject* Value, bool AcquireLock);
  // Registers Value under the handle it already carries (when valid).
  void SetObject(TWYVHandleObject* Value);
  // Clears Value's entry; its Handle and lock word stay.
  void ClearObject(TWYVHandleObject* Value);
  // Clears Value's entry (unlocking it when ReleaseLock is set, the table is
  // lockable and FreeObjects is not running) and sets its Handle to 0.
  // Answers whether the handle was in use; false at once for Handle 0.
  bool RemoveObject(TWYVHandleObject* Value, bool ReleaseLock);

  bool ObjectExists(int32_t Handle) const;
  TWYVHandleObject* FindObject(int32_t Handle) const;
  // Moves Handle to the next handle in use above it (start with 0) and answers
  // its object; false and nullptr when there is none.
  bool NextObject(int32_t& Handle, TWYVHandleObject*& HandleObject) const;

  // SpinLockExclusive on the object's lock word with WaitCount busy tries.
  // Safe to call from several threads while the table is not being changed;
  // it touches only the object's handle and its fixed lock word.
  virtual bool LockObject(const TWYVHandleObject* Value, uint32_t WaitCount, uint32_t WaitTime);
  // Answers whether the object was locked. Thread-safe like LockObject.
  bool UnlockObject(const TWYVHandleObject* Value);
  // Whether the object's lock word is held (lockable tables only).
  bool IsObjectLocked(const TWYVHandleObject* Value) const;

  // Frees every registered object in handle order. A destructor that calls
  // RemoveObject meanwhile finds its handle cleared and only zeroes it.
  void FreeObjects();

 private:
  bool ValidHandle(int32_t Handle) const { return Handle >= 1 && Handle <= FMaximumSize; }
  bool BitSet(int32_t Handle) const;
  void SetBit(int32_t Handle);
  void ClearBit(int32_t Handle);
  int32_t FirstFreeHandle() const;
  void StoreEntry(int32_t Handle, TWYVHandleObject* Value);

  // The bit words and the entries, made at the first registration: a
  // session and each of its database managers keep several tables, most of
  // them empty for the whole life of the session.
  struct TEntries {
    std::vector<uint64_t> Handles;           // bit h-1 set: handle h in use
    std::vector<TWYVHandleObject*> Objects;  // indexed by handle; entry 0 unused
  };
  TEntries& Entries();
  // Entries are added in steps of this many (then doubled).
  int32_t ObjectExpandCount() const { return FMaximumSize + 1 < 4 ? FMaximumSize + 1 : 4; }

  const int32_t FMaximumSize;
  int32_t FNumObjects = 0;
  int32_t FCount = 0;
  const bool FLockableObjects;
  bool FFreeing = false;
  std::unique_ptr<TEntries> FEntries;
  std::unique_ptr<TWYVLockWord[]> FObjectLocks;  // MaximumSize + 1 words, fixed
  std::shared_ptr<TWYVHandleBudget> FBudget;      // taken for each handle in use
  std::u16string FBudgetNoun;
};

// Error 405 "The maximum number of <Noun>s has been reached (<MaximumSize>)"
// when Table cannot take an object: with Handle 0, when every handle is in
// use; otherwise when Handle (one another table gave the object, to be
// entered here with SetObject) lies beyond Table's MaximumSize. An object
// registered in two tables is checked against both before it is kept, so
// that each table that frees it holds it.
void CheckHandleRoom(const TWYVHandleObjects& Table, std::u16string_view Noun, int32_t Handle = 0);

}  // namespace wyv
