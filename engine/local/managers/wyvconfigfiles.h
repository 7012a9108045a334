// The three files that keep a local session's configuration, side by side:
// the configuration lock file ("WYVConfig.WYVLck" by default), the
// configuration file ("WYVConfig.WYVCfg", always enciphered, with its safety
// copy "WYVConfig.WYVCfg.Old") and the event log ("WYVConfig.WYVLog"). The
// foundation's lock manager, configuration store and log manager do the
// work; these subclasses bind them to one session: where the files lie, and
// which signature and password protect the configuration.
//
// Full names, by the session's settings (all three files and the copy):
// - configuration on disk: the configuration's Path, a path delimiter unless
//   it ends with one, the file name;
// - in memory with session isolation: the session's process name, handle
//   (decimal) and name, each followed by a path delimiter, then the file
//   name, so that every session has files of its own;
// - in memory without isolation: the file name alone (one set of files per
//   process).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/managers/wyvlogmgr.h"
#include "engine/foundation/files/wyvobjmgr.h"

namespace wyv {

class TWYVLocalSessionManager;

// The full name of one of the configuration's files (FileName without a
// folder) under the rules above.
std::u16string ConfigFileFullName(TWYVLocalSessionManager& Session, std::u16string_view FileName);

class TWYVConfigLockManager : public TWYVLockManager {
 public:
  TWYVConfigLockManager(TWYVLockableConfigObject* ConfigObjectToManage, TWYVLocalSessionManager* SessionManagerToUse,
                        TWYVFileManager* FileManagerToUse);
  // Gives the slot back.
  ~TWYVConfigLockManager() override;
  TWYVLocalSessionManager* SessionManager() const noexcept { return FSessionManager; }
  std::u16string GetFullFileName() override;
  // The session's 1-based slot in the file, kept here (0: none).
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }

 private:
  TWYVLocalSessionManager* FSessionManager;
  int32_t FSessionLockSlot = 0;
};

class TWYVConfigManager : public TWYVConfigObjectManager {
 public:
  // Call Initialize() after construction.
  TWYVConfigManager(TWYVLockableConfigObject* ConfigObjectToManage, TWYVLocalSessionManager* SessionManagerToUse,
                    TWYVFileManager* FileManagerToUse, TWYVLockManager* LockManagerToUse);
  TWYVLocalSessionManager* SessionManager() const noexcept { return FSessionManager; }
  std::u16string GetFullFileName() override;
  std::u16string GetFullBackupCopyFileName() override;
  // The session settings' signature digest; accepted are it and the default
  // signature's digest.
  TWYVDigest GetSignatureDigest() override;
  bool ValidateSignature(const TWYVDigest& DigestToValidate) override;
  // Always true: the configuration file is always enciphered.
  bool GetEncrypted() override { return true; }
  // The session settings' encryption password digest.
  TWYVDigest GetPasswordDigest() override;

 private:
  TWYVLocalSessionManager* FSessionManager;
};

class TWYVLocalLogManager : public TWYVLogManager {
 public:
  TWYVLocalLogManager(TWYVLockableConfigObject* LogToManage, TWYVLocalSessionManager* SessionManagerToUse,
                      TWYVFileManager* FileManagerToUse, TWYVLockManager* LockManagerToUse);
  TWYVLocalSessionManager* SessionManager() const noexcept { return FSessionManager; }
  std::u16string GetFullFileName() override;

 private:
  TWYVLocalSessionManager* FSessionManager;
};

}  // namespace wyv
