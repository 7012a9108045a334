// What the foundation needs of the configuration and catalog objects: the
// lock kinds and lock states, the stored object (its character set, modified
// flag, read-only mark, name, stream form) and the lockable object (where its
// bytes lie in a lock file, how often a lock is retried, which locks the
// session holds). The catalog's object model derives its classes from these;
// the lock manager, the configuration file store and the event log work only
// through this interface.
#pragma once

#include <cstdint>
#include <string>

namespace wyv {

class TWYVMemoryStream;

// Error codes of object locks.
inline constexpr int32_t WYV_ERR_LOCK = 300;
inline constexpr int32_t WYV_ERR_UNLOCK = 301;

inline constexpr char16_t SLockError[] = u"Cannot lock the %s %s for %s access";
inline constexpr char16_t SLockErrorInParent[] = u"Cannot lock the %s %s in the %s %s for %s access";
inline constexpr char16_t SUnlockError[] = u"Cannot unlock the %s %s for %s access";
inline constexpr char16_t SUnlockErrorInParent[] = u"Cannot unlock the %s %s in the %s %s for %s access";

// The kinds of lock on an engine object (stored as one byte by peers).
enum TWYVLockType : uint8_t {
  ltNone = 0,
  ltShared = 1,
  ltExclusive = 2,
  ltRead = 3,
  ltWrite = 4,
  ltTransaction = 5,
};

// The locks a session holds on an object; lock type n (1..5) has state n - 1.
enum TWYVLockState : uint8_t {
  lsSharedLocked = 0,
  lsExclusiveLocked = 1,
  lsReadLocked = 2,
  lsWriteLocked = 3,
  lsTransactionLocked = 4,
};

// The access word of a lock type in lock error messages ("none" ...
// "transaction"); empty for an unnamed value.
std::u16string_view LockTypeName(TWYVLockType LockType) noexcept;

// A set of lock states, one bit per state.
class TWYVLockStates {
 public:
  constexpr TWYVLockStates() = default;
  constexpr bool Contains(TWYVLockState State) const noexcept { return (FBits & Bit(State)) != 0; }
  constexpr void Include(TWYVLockState State) noexcept { FBits = uint8_t(FBits | Bit(State)); }
  constexpr void Exclude(TWYVLockState State) noexcept { FBits = uint8_t(FBits & ~Bit(State)); }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr uint8_t Bits() const noexcept { return FBits; }

 private:
  static constexpr uint8_t Bit(TWYVLockState State) noexcept { return uint8_t(1u << (uint32_t(State) & 7u)); }
  uint8_t FBits = 0;
};

// The base of every configuration and catalog object.
class TWYVConfigObject {
 public:
  TWYVConfigObject() = default;
  virtual ~TWYVConfigObject() = default;
  TWYVConfigObject(const TWYVConfigObject&) = delete;
  TWYVConfigObject& operator=(const TWYVConfigObject&) = delete;

  bool ReadOnly() const noexcept { return FReadOnly; }
  bool Temporary() const noexcept { return FTemporary; }
  void SetTemporary(bool Value) noexcept { FTemporary = Value; }
  bool TemporaryForSession() const noexcept { return FTemporaryForSession; }
  void SetTemporaryForSession(bool Value) noexcept { FTemporaryForSession = Value; }
  bool Loaded() const noexcept { return FLoaded; }
  void SetLoaded(bool Value) noexcept { FLoaded = Value; }

  // The character set (0 ANSI, 1 Unicode) in which the object and its tree
  // are stored.
  virtual int32_t GetConfigCharacterSet() = 0;
  // Whether the tree changed since it was loaded.
  virtual bool GetModified() = 0;
  virtual void SetModified(bool Value) = 0;
  // Marks the object read-only (a lock file that cannot be created, a file
  // with the read-only attribute).
  virtual void SetReadOnly(bool Value) { FReadOnly = Value; }
  // The name and the kind's display word that messages name the object by.
  virtual std::u16string GetName() = 0;
  virtual std::u16string GetTypeName() = 0;
  // The object that contains this one in messages ("in the %s %s"); none
  // here.
  virtual TWYVConfigObject* GetParentObject() { return nullptr; }
  // Drops resolved references so that they are resolved again.
  virtual void Reset() {}
  // Writes the object (a root object: its whole tree) at the stream's
  // position, in the stream's character set.
  virtual void Save(TWYVMemoryStream& Stream, bool CRCOnly) = 0;
  // Reads what Save wrote, from the stream's position.
  virtual void Load(TWYVMemoryStream& Stream) = 0;
  // Checks a freshly loaded object; raises error 100 when it is not valid.
  virtual void Validate() {}

 protected:
  bool FReadOnly = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  bool FLoaded = false;
};

// The base of every object that can be locked in a lock file.
class TWYVLockableConfigObject : public TWYVConfigObject {
 public:
  TWYVLockStates LockState() const noexcept { return FLockState; }
  int32_t TransactionLockCount() const noexcept { return FTransactionLockCount; }

  // First byte and length of the object's range for a lock type: 0 here;
  // each lockable kind answers its own fixed range.
  virtual int32_t GetLockOffset(TWYVLockType LockType);
  virtual int32_t GetLockRange(TWYVLockType LockType);
  // How often a failed lock is retried: 256 for shared and exclusive,
  // 32,768 for read, write and transaction, 0 for none.
  virtual int32_t GetLockRetries(TWYVLockType LockType);
  // The base wait between retries: 3 ms, 0 for none.
  virtual int32_t GetLockWaitTime(TWYVLockType LockType);
  // Record or forget that the session holds a lock of this type.
  virtual void Lock(TWYVLockType LockType);
  virtual void Unlock(TWYVLockType LockType);
  // Error 300 / 301 naming the object, its parent (when it has one with a
  // type name and a name) and the access word.
  [[noreturn]] virtual void LockError(TWYVLockType LockType);
  [[noreturn]] virtual void UnlockError(TWYVLockType LockType);
  virtual void IncTransactionLockCount();
  // Never below 0.
  virtual void DecTransactionLockCount();

 protected:
  TWYVLockStates FLockState;
  int32_t FTransactionLockCount = 0;
};

}  // namespace wyv
