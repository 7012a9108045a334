/*
 * Numbers objects with the lowest free handle and finds them again by it. A bitmap says which
 * handles are in use, and an array indexed by handle holds the object pointers; the count and the
 * shared budget change only when a bit really changes. Registration sets the bit, stores the
 * pointer and then gives the object its handle, because locking picks the lock word by that
 * handle. Lock words live apart from the bitmap and the array, so growing those never moves them.
 */
#include "engine/foundation/threads/wyvhandles.h"

#include <algorithm>
#include <bit>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {

// A MaximumSize below 1 becomes 1, so handle 1 always exists. The lock array has one extra word so
// that a handle indexes it directly; word 0 stays unused.
TWYVHandleObjects::TWYVHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FMaximumSize(std::max<int32_t>(MaximumSize, 1)), FLockableObjects(ObjectsAreLockable) {
  if (FLockableObjects) {
    FObjectLocks = std::make_unique<TWYVLockWord[]>(size_t(FMaximumSize) + 1);
    for (int32_t i = 0; i <= FMaximumSize; ++i) FObjectLocks[i].store(0, std::memory_order_relaxed);
  }
}

// Runs while this class's members still exist, so a dying object may call RemoveObject. Members of
// a derived table are already gone by then, and the objects' destructors must not need them.
TWYVHandleObjects::~TWYVHandleObjects() { FreeObjects(); }

TWYVHandleObjects::TEntries& TWYVHandleObjects::Entries() {
  if (FEntries == nullptr) FEntries = std::make_unique<TEntries>();
  return *FEntries;
}

// The bit words and the entries grow with the highest handle in use: a
// session's tables of cursors, statements and managers mostly hold a few.
bool TWYVHandleObjects::BitSet(int32_t Handle) const {
  // Handle h is bit h - 1: handle 65 is bit 0 of word 1. Callers that set or clear a bit must pass
  // a handle of at least 1.
  uint32_t bit = uint32_t(Handle - 1);
  if (FEntries == nullptr) return false;
  const std::vector<uint64_t>& words = FEntries->Handles;
  return bit / 64 < words.size() && ((words[bit / 64] >> (bit % 64)) & 1u);
}

void TWYVHandleObjects::SetBit(int32_t Handle) {
  uint32_t bit = uint32_t(Handle - 1);
  std::vector<uint64_t>& words = Entries().Handles;
  if (bit / 64 >= words.size()) words.resize(bit / 64 + 1, 0);
  // Only a change from free to used is counted, so registering again under a handle in use takes
  // nothing more from the budget.
  if (!BitSet(Handle)) {
    ++FCount;
    if (FBudget != nullptr) FBudget->Take();
  }
  words[bit / 64] |= uint64_t(1) << (bit % 64);
}

void TWYVHandleObjects::ClearBit(int32_t Handle) {
  uint32_t bit = uint32_t(Handle - 1);
  // Mirrors SetBit: clearing a free handle must not lower the count or give back budget that was
  // never taken.
  if (!BitSet(Handle)) return;
  --FCount;
  if (FBudget != nullptr) FBudget->Give();
  FEntries->Handles[bit / 64] &= ~(uint64_t(1) << (bit % 64));
}

int32_t TWYVHandleObjects::FirstFreeHandle() const {
  const size_t numWords = FEntries != nullptr ? FEntries->Handles.size() : 0;
  for (size_t w = 0; w < numWords; ++w) {
    const uint64_t word = FEntries->Handles[w];
    if (word == ~uint64_t(0)) continue;
    // The run of ones at the low end gives the first free bit: if word 1 ends in binary 0111, the
    // handle is 64 + 3 + 1 = 68.
    int32_t handle = int32_t(w * 64 + size_t(std::countr_one(word))) + 1;
    // The last word may reach past MaximumSize. With a maximum of 10 and all ten in use this finds
    // 11 and answers 0, meaning full; any other free bit lies higher still.
    return handle <= FMaximumSize ? handle : 0;
  }
  // Every existing word is full, or there are none yet; the next handle opens a new word, starting
  // with handle 1 in an empty table.
  const int32_t next = int32_t(numWords * 64) + 1;
  return next <= FMaximumSize ? next : 0;
}

void TWYVHandleObjects::SetNumObjects(int32_t Value) {
  // No handle lies above MaximumSize, so no entry is ever needed there.
  Value = std::min<int32_t>(Value, FMaximumSize + 1);
  if (Value <= FNumObjects) return;
  // Grown first: should that fail, NumObjects still matches the entries.
  std::vector<TWYVHandleObject*>& objects = Entries().Objects;
  if (size_t(Value) > objects.size()) {
    // Doubling keeps repeated growth cheap, capped at one entry per handle plus entry 0: 16
    // entries with MaximumSize 20 give 21, not 32. New entries are null.
    const int32_t doubled = int32_t(std::min<size_t>(objects.size() * 2, size_t(FMaximumSize) + 1));
    objects.resize(size_t(std::max<int32_t>(RoundUpToMultiple(Value, ObjectExpandCount()), doubled)), nullptr);
  }
  FNumObjects = Value;
}

void TWYVHandleObjects::StoreEntry(int32_t Handle, TWYVHandleObject* Value) {
  // Must come first: it creates and grows the array so that index Handle exists.
  SetNumObjects(Handle + 1);
  FEntries->Objects[size_t(Handle)] = Value;
}

void TWYVHandleObjects::SetBudget(std::shared_ptr<TWYVHandleBudget> Budget, std::u16string_view Noun) {
  // Objects already counted took nothing from the new budget, yet their removal would give to it,
  // so the budget may change only in an empty table.
  if (FCount != 0) throw EWYVGeneralException(u"A handle table's budget is set while it holds objects");
  FBudget = std::move(Budget);
  FBudgetNoun = Noun;
}

void TWYVHandleObjects::AddObject(TWYVHandleObject* Value, bool AcquireLock) {
  int32_t handle = FirstFreeHandle();
  if (handle == 0)
    throw EWYVGeneralException(FormatPlaceholders(SHandleCapacityExceeded, {IntegerToString(FMaximumSize)}));
  if (FBudget != nullptr && FBudget->Spent())
    RaiseError(WYV_ERR_MAX_COUNT, SMaxCount, {FBudgetNoun, LargeIntToString(FBudget->Limit())});
  SetBit(handle);
  StoreEntry(handle, Value);
  Value->SetHandle(handle);
  // The previous holder of this handle may have left its word locked (removed
  // without releasing, or freed with the table's objects): a new object
  // starts unlocked.
  if (FLockableObjects) FObjectLocks[handle].store(0);
  // LockObject reads the handle from Value, so SetHandle has to come before it. In a table without
  // locks AcquireLock has no effect.
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1, 0)) {
    // The undo also returns the budget unit through ClearBit; NumObjects stays raised.
    ClearBit(handle);
    FEntries->Objects[size_t(handle)] = nullptr;
    Value->SetHandle(0);
    throw EWYVGeneralException(FormatPlaceholders(SCannotLockNewHandleObject, {IntegerToString(handle)}));
  }
}

// An invalid handle is ignored without an error, so callers check with CheckHandleRoom first. The
// budget is charged but its limit is not tested here, and an object already stored under the
// handle is replaced, not freed.
void TWYVHandleObjects::SetObject(TWYVHandleObject* Value) {
  int32_t handle = Value->Handle();
  if (!ValidHandle(handle)) return;
  SetBit(handle);
  StoreEntry(handle, Value);
}

void TWYVHandleObjects::ClearObject(TWYVHandleObject* Value) {
  int32_t handle = Value->Handle();
  if (!ValidHandle(handle)) return;
  ClearBit(handle);
  if (FEntries != nullptr && size_t(handle) < FEntries->Objects.size()) FEntries->Objects[size_t(handle)] = nullptr;
}

bool TWYVHandleObjects::RemoveObject(TWYVHandleObject* Value, bool ReleaseLock) {
  int32_t handle = Value->Handle();
  if (handle == 0) return false;
  bool wasSet = ValidHandle(handle) && BitSet(handle);
  if (wasSet) {
    ClearBit(handle);
    if (size_t(handle) < FEntries->Objects.size()) FEntries->Objects[size_t(handle)] = nullptr;
    // Unlocking needs the handle, so it precedes SetHandle(0). While FreeObjects runs, a
    // destructor may remove other registered objects; these are cleared but not unlocked.
    if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Value);
  }
  Value->SetHandle(0);
  return wasSet;
}

bool TWYVHandleObjects::ObjectExists(int32_t Handle) const { return ValidHandle(Handle) && BitSet(Handle); }

TWYVHandleObject* TWYVHandleObjects::FindObject(int32_t Handle) const {
  if (!ObjectExists(Handle) || size_t(Handle) >= FEntries->Objects.size()) return nullptr;
  return FEntries->Objects[size_t(Handle)];
}

// Keeps no state besides Handle, so the object just returned may be removed before the next call.
// With handles 3 and 70 in use, a call with 3 finds the rest of word 0 empty, jumps to 65 and adds
// 5 trailing zeros to reach 70.
bool TWYVHandleObjects::NextObject(int32_t& Handle, TWYVHandleObject*& HandleObject) const {
  int32_t h = std::max<int32_t>(Handle, 0) + 1;
  if (FEntries == nullptr) {
    HandleObject = nullptr;
    return false;
  }
  const std::vector<uint64_t>& words = FEntries->Handles;
  const int32_t last = std::min<int32_t>(FMaximumSize, int32_t(words.size() * 64));
  while (h <= last) {
    uint32_t bit = uint32_t(h - 1);
    // The shift drops the bits of handles below h.
    uint64_t word = words[bit / 64] >> (bit % 64);
    if (word == 0) {  // nothing more in this word: jump to the next one
      h = int32_t((bit / 64 + 1) * 64) + 1;
      continue;
    }
    h += std::countr_zero(word);
    if (h > last) break;
    Handle = h;
    HandleObject = FindObject(h);
    return true;
  }
  HandleObject = nullptr;
  return false;
}

// A false answer can mean that the lock was not obtained, that the table has no locks, or that the
// object's handle is invalid, as for one in no table.
bool TWYVHandleObjects::LockObject(const TWYVHandleObject* Value, uint32_t WaitCount, uint32_t WaitTime) {
  if (!FLockableObjects || !ValidHandle(Value->Handle())) return false;
  return SpinLockExclusive(FObjectLocks[Value->Handle()], WaitCount, WaitTime);
}

// The word is picked by the handle at run time, and its holder took it in
// another call.
bool TWYVHandleObjects::UnlockObject(const TWYVHandleObject* Value) WYV_NO_THREAD_SAFETY_ANALYSIS {
  int32_t handle = Value->Handle();
  // Every valid handle has its word, so no look at NumObjects (which the
  // owner may be raising meanwhile) is needed.
  if (!FLockableObjects || !ValidHandle(handle)) return false;
  return SpinUnlockExclusive(FObjectLocks[handle]);
}

bool TWYVHandleObjects::IsObjectLocked(const TWYVHandleObject* Value) const {
  int32_t handle = Value->Handle();
  // The answer is a snapshot; another thread may take or release the lock right after the load.
  return FLockableObjects && ValidHandle(handle) && FObjectLocks[handle].load() != 0;
}

void TWYVHandleObjects::FreeObjects() {
  // Resets the flag on every way out, an exception included.
  struct FreeingGuard {
    bool& Flag;
    ~FreeingGuard() { Flag = false; }
  } guard{FFreeing};
  FFreeing = true;
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  while (NextObject(handle, object)) {
    // The bit and the entry go before the delete, so a destructor that looks up its own handle
    // finds nothing. Objects that a destructor removes further up are skipped, since each step
    // reads the bitmap anew.
    ClearBit(handle);
    FEntries->Objects[size_t(handle)] = nullptr;
    delete object;
  }
}

void CheckHandleRoom(const TWYVHandleObjects& Table, std::u16string_view Noun, int32_t Handle) {
  // In a table of 10 with all in use, Handle 0 raises the error, Handle 7 passes even if taken,
  // and Handle 11 raises it whatever the count.
  const bool full = Handle == 0 ? Table.Count() >= Table.MaximumSize() : Handle > Table.MaximumSize();
  if (full) RaiseError(WYV_ERR_MAX_COUNT, SMaxCount, {Noun, IntegerToString(Table.MaximumSize())});
}

}  // namespace wyv
