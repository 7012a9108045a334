// Test doubles of the lock manager, the configuration file store and the
// event log: a lockable object with a one-string tree and a settable lock
// layout, a lock manager that keeps its slot and counts its back-off sleeps,
// a store with settable keys, and a disk file manager whose next write to a
// chosen file can be made to stop half-way.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvobjmgr.h"
#include "engine/foundation/files/wyvosfile.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "tests/support/errors.h"

namespace wyv::locktest {

// The layout of the configuration's lock file: the configuration root, the
// log, and users with shared/exclusive ranges.
inline constexpr int32_t ConfigTransactionOffset = 0x1000;
inline constexpr int32_t ConfigReadWriteOffset = 0x1001;
inline constexpr int32_t LogTransactionOffset = 0x2001;
inline constexpr int32_t LogReadWriteOffset = 0x2002;
inline constexpr int32_t SlotRange = 4096;

class TestObject : public TWYVLockableConfigObject {
 public:
  TestObject(std::u16string Name, std::u16string TypeName, int32_t CharacterSet = csUnicode)
      : FNameText(std::move(Name)), FTypeText(std::move(TypeName)), FCharSet(CharacterSet) {}

  // A configuration root: transaction byte and read/write range.
  static void AsConfiguration(TestObject& Object) {
    Object.SetRange(ltTransaction, ConfigTransactionOffset, 1);
    Object.SetRange(ltRead, ConfigReadWriteOffset, SlotRange);
    Object.SetRange(ltWrite, ConfigReadWriteOffset, SlotRange);
  }
  static void AsLog(TestObject& Object) {
    Object.SetRange(ltTransaction, LogTransactionOffset, 1);
    Object.SetRange(ltRead, LogReadWriteOffset, SlotRange);
    Object.SetRange(ltWrite, LogReadWriteOffset, SlotRange);
  }
  // A user with lock slot n.
  static void AsUser(TestObject& Object, int32_t N) {
    Object.SetRange(ltShared, N * SlotRange + 0x2002, SlotRange);
    Object.SetRange(ltExclusive, N * SlotRange + 0x2002, SlotRange);
  }

  void SetRange(TWYVLockType LockType, int32_t Offset, int32_t Range) {
    FOffsets[LockType] = Offset;
    FRanges[LockType] = Range;
  }

  int32_t GetConfigCharacterSet() override { return FCharSet; }
  bool GetModified() override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  std::u16string GetName() override { return FNameText; }
  std::u16string GetTypeName() override { return FTypeText; }
  void Reset() override { ++ResetCount; }
  void Validate() override {}
  void Save(TWYVMemoryStream& Stream, bool /*CRCOnly*/) override {
    ++SaveCount;
    Stream.WriteString(Payload);
  }
  void Load(TWYVMemoryStream& Stream) override {
    ++LoadCount;
    Payload = Stream.ReadString();
  }
  int32_t GetLockOffset(TWYVLockType LockType) override { return LockType <= ltTransaction ? FOffsets[LockType] : 0; }
  int32_t GetLockRange(TWYVLockType LockType) override { return LockType <= ltTransaction ? FRanges[LockType] : 0; }

  std::u16string Payload;
  int32_t SaveCount = 0;
  int32_t LoadCount = 0;
  int32_t ResetCount = 0;

 private:
  std::u16string FNameText;
  std::u16string FTypeText;
  int32_t FCharSet;
  bool FModified = false;
  std::array<int32_t, 6> FOffsets{};
  std::array<int32_t, 6> FRanges{};
};

// A session's lock manager: keeps the slot, counts the back-off sleeps and
// does not really sleep unless asked to.
class TestLockManager : public TWYVLockManager {
 public:
  TestLockManager(TWYVLockableConfigObject* Object, TWYVFileManager* Files, std::u16string_view Name,
                  int32_t MaxSessions = WYV_DEFAULT_MAX_SESSION_COUNT)
      : TWYVLockManager(Object, Files), FMaxSessions(MaxSessions) {
    SetFileName(Name);
  }
  ~TestLockManager() override {
    try {
      Close();
    } catch (...) {
    }
  }

  int32_t GetSessionLockSlot() override { return Slot; }
  void SetSessionLockSlot(int32_t Value) override { Slot = Value; }
  int32_t GetMaxSessionCount() override { return FMaxSessions; }
  void BackoffSleep(int32_t Milliseconds) override {
    ++Sleeps;
    SleptMs += Milliseconds;
    if (RealSleep) TWYVLockManager::BackoffSleep(Milliseconds);
  }

  int32_t Slot = 0;
  int32_t Sleeps = 0;
  int64_t SleptMs = 0;
  bool RealSleep = false;

 private:
  int32_t FMaxSessions;
};

inline TWYVDigest DigestOf(std::u16string_view Text) {
  TWYVDigest d;
  d.SetAsString(Text);
  return d;
}

inline const TWYVDigest& DefaultSignature() {
  static const TWYVDigest d = DigestOf(u"default signature");
  return d;
}

// A store whose engine keys are set by the test. The default signature is
// always accepted besides the current one.
class TestStore : public TWYVConfigObjectManager {
 public:
  TestStore(TWYVLockableConfigObject* Object, TWYVLockManager* Locks, TWYVFileManager* Files,
            std::u16string_view Name, bool IsEncrypted = true, std::u16string_view Password = u"secret",
            std::u16string_view Signature = u"default signature")
      : TWYVConfigObjectManager(Object, Locks, Files),
        Encrypt(IsEncrypted),
        Password(DigestOf(Password)),
        Signature(DigestOf(Signature)) {
    SetFileName(Name);
  }

  TWYVDigest GetSignatureDigest() override { return Signature; }
  bool ValidateSignature(const TWYVDigest& D) override { return D.Compare(Signature) || D.Compare(DefaultSignature()); }
  bool GetEncrypted() override { return Encrypt; }
  TWYVDigest GetPasswordDigest() override { return Password; }

  bool Encrypt;
  TWYVDigest Password;
  TWYVDigest Signature;
};

// A disk file whose next write can be cut short.
class FailingOSFileManager;

class FailingOSFile : public TWYVOSFile {
 public:
  FailingOSFile(FailingOSFileManager* Owner);
  using TWYVOSFile::Write;
  int32_t Write(const void* Buffer, int32_t Count) override;

 private:
  FailingOSFileManager* FOwner;
};

class FailingOSFileManager : public TWYVOSFileManager {
 public:
  FailingOSFileManager() : TWYVOSFileManager(nullptr) {}
  std::unique_ptr<TWYVFile> CreateFileObject() override { return std::make_unique<FailingOSFile>(this); }

  // The next write of more than 8 bytes to this file writes half and stops.
  std::u16string FailNextWriteTo;
};

inline FailingOSFile::FailingOSFile(FailingOSFileManager* Owner) : TWYVOSFile(Owner), FOwner(Owner) {}

inline int32_t FailingOSFile::Write(const void* Buffer, int32_t Count) {
  if (!FOwner->FailNextWriteTo.empty() && FileName() == FOwner->FailNextWriteTo && Count > 8) {
    FOwner->FailNextWriteTo.clear();
    return TWYVOSFile::Write(Buffer, Count / 2);
  }
  return TWYVOSFile::Write(Buffer, Count);
}

// Runs Child in a forked process and answers its exit code (Child's result).
template <typename Fn>
pid_t ForkChild(Fn&& Child) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = Child();
    } catch (...) {
      code = 98;
    }
    _exit(code);
  }
  return pid;
}

inline int WaitChild(pid_t Pid) {
  int status = 0;
  waitpid(Pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wyv::locktest
