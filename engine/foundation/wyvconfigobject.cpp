/*
 * Supplies the default lock behaviour of configuration objects: the range, retry and wait figures,
 * the record of held locks and the errors for failed locking. Lock and Unlock only change the
 * object's own state set, through StateOfLockType; they touch no file. Both error methods go
 * through RaiseObjectLockError, which differs only by code and message pair.
 */
#include "engine/foundation/wyvconfigobject.h"

#include "engine/foundation/wyverror.h"

namespace wyv {

namespace {

// Retries of a failed lock by kind.
constexpr int32_t SharedLockRetries = 256;
constexpr int32_t TransactionLockRetries = 32768;
// Base wait between retries, milliseconds.
constexpr int32_t DefaultLockWaitTime = 3;

// On false, State is left unset, so callers must test the result before using it; ltNone ends
// here.
bool StateOfLockType(TWYVLockType LockType, TWYVLockState& State) {
  switch (LockType) {
    case ltShared: State = lsSharedLocked; return true;
    case ltExclusive: State = lsExclusiveLocked; return true;
    case ltRead: State = lsReadLocked; return true;
    case ltWrite: State = lsWriteLocked; return true;
    case ltTransaction: State = lsTransactionLocked; return true;
    default: return false;
  }
}

// The argument lists must follow the order of the placeholders in the message texts, where the
// access word comes last.
[[noreturn]] void RaiseObjectLockError(TWYVLockableConfigObject& Object, TWYVLockType LockType, int32_t Code,
                                       const char16_t* Plain, const char16_t* InParent) {
  const std::u16string typeName = Object.GetTypeName();
  const std::u16string name = Object.GetName();
  const std::u16string_view access = LockTypeName(LockType);
  if (TWYVConfigObject* parent = Object.GetParentObject()) {
    const std::u16string parentType = parent->GetTypeName();
    const std::u16string parentName = parent->GetName();
    // A parent lacking either text would leave a gap in the longer message, so the plain one is
    // used.
    if (!parentType.empty() && !parentName.empty())
      RaiseError(Code, InParent, {typeName, name, parentType, parentName, access});
  }
  RaiseError(Code, Plain, {typeName, name, access});
}

}  // namespace

std::u16string_view LockTypeName(TWYVLockType LockType) noexcept {
  switch (LockType) {
    case ltNone: return u"none";
    case ltShared: return u"shared";
    case ltExclusive: return u"exclusive";
    case ltRead: return u"read";
    case ltWrite: return u"write";
    case ltTransaction: return u"transaction";
  }
  // Reached when the byte holds a value outside the enumeration.
  return {};
}

int32_t TWYVLockableConfigObject::GetLockOffset(TWYVLockType /*LockType*/) { return 0; }

int32_t TWYVLockableConfigObject::GetLockRange(TWYVLockType /*LockType*/) { return 0; }

// Multiplied by the 3 ms base wait, 256 retries come to 768 ms and 32,768 to about 98 seconds.
int32_t TWYVLockableConfigObject::GetLockRetries(TWYVLockType LockType) {
  switch (LockType) {
    case ltShared:
    case ltExclusive: return SharedLockRetries;
    case ltRead:
    case ltWrite:
    case ltTransaction: return TransactionLockRetries;
    default: return 0;
  }
}

int32_t TWYVLockableConfigObject::GetLockWaitTime(TWYVLockType LockType) {
  // The range test depends on the numeric order of the lock types, with ltShared first and
  // ltTransaction last.
  return (LockType >= ltShared && LockType <= ltTransaction) ? DefaultLockWaitTime : 0;
}

// The states form a set, not a count: locking the same type twice is undone by a single Unlock.
void TWYVLockableConfigObject::Lock(TWYVLockType LockType) {
  TWYVLockState state;
  if (StateOfLockType(LockType, state)) FLockState.Include(state);
}

void TWYVLockableConfigObject::Unlock(TWYVLockType LockType) {
  TWYVLockState state;
  if (StateOfLockType(LockType, state)) FLockState.Exclude(state);
}

void TWYVLockableConfigObject::LockError(TWYVLockType LockType) {
  RaiseObjectLockError(*this, LockType, WYV_ERR_LOCK, SLockError, SLockErrorInParent);
}

void TWYVLockableConfigObject::UnlockError(TWYVLockType LockType) {
  RaiseObjectLockError(*this, LockType, WYV_ERR_UNLOCK, SUnlockError, SUnlockErrorInParent);
}

void TWYVLockableConfigObject::IncTransactionLockCount() { ++FTransactionLockCount; }

// An unmatched call at 0 has no effect, so the next increment still gives 1.
void TWYVLockableConfigObject::DecTransactionLockCount() {
  if (FTransactionLockCount > 0) --FTransactionLockCount;
}

}  // namespace wyv
