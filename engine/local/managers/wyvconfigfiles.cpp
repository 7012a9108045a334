// The configuration, lock and log file managers of a local session (see
// wyvconfigfiles.h).
#include "engine/local/managers/wyvconfigfiles.h"

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

// The lock, configuration and log managers and the backup copy's name all resolve here, so the
// files stay side by side under one rule. With a backslash as PathDelimiter, an isolated in-memory
// session of process App, handle 12 and name Main turns X.Y into App\12\Main\X.Y; the same session
// without isolation gets plain X.Y.
std::u16string ConfigFileFullName(TWYVLocalSessionManager& Session, std::u16string_view FileName) {
  const TWYVEngineManagerSettings& settings = Session.Settings();
  std::u16string result;
  if (!settings.ConfigMemory()) {
    TWYVConfig* config = Session.Config();
    // The configuration object's own path wins once that object exists; until then the path from
    // the settings is used, so the function also works while the session has no configuration yet.
    result = IncludeTrailingBackslash(config != nullptr ? std::u16string_view(config->Path())
                                                        : std::u16string_view(settings.ConfigPath()));
  } else if (settings.ConfigMemorySessionIsolation()) {
    result += Session.ProcessName();
    result += PathDelimiter;
    result += IntegerToString(Session.Handle());
    result += PathDelimiter;
    result += Session.Name();
    result += PathDelimiter;
  }
  // For an in-memory configuration without isolation neither branch has run, so result is still
  // empty and the bare file name is returned.
  result += FileName;
  return result;
}

// ---- Lock file -----------------------------------------------------------------

TWYVConfigLockManager::TWYVConfigLockManager(TWYVLockableConfigObject* ConfigObjectToManage,
                                             TWYVLocalSessionManager* SessionManagerToUse,
                                             TWYVFileManager* FileManagerToUse)
    : TWYVLockManager(ConfigObjectToManage, FileManagerToUse), FSessionManager(SessionManagerToUse) {}

TWYVConfigLockManager::~TWYVConfigLockManager() {
  try {
    // Closing here and not in the base destructor keeps this class's overrides in force: once this
    // destructor is done, virtual calls no longer reach GetFullFileName or the slot accessors
    // below. An exception is swallowed because one that left a destructor would end the process.
    Close();
  } catch (...) {
  }
}

std::u16string TWYVConfigLockManager::GetFullFileName() { return ConfigFileFullName(*FSessionManager, FileName()); }

// ---- Configuration file -------------------------------------------------------------

TWYVConfigManager::TWYVConfigManager(TWYVLockableConfigObject* ConfigObjectToManage,
                                     TWYVLocalSessionManager* SessionManagerToUse, TWYVFileManager* FileManagerToUse,
                                     TWYVLockManager* LockManagerToUse)
    : TWYVConfigObjectManager(ConfigObjectToManage, LockManagerToUse, FileManagerToUse),
      FSessionManager(SessionManagerToUse) {}

std::u16string TWYVConfigManager::GetFullFileName() { return ConfigFileFullName(*FSessionManager, FileName()); }

// Differs from GetFullFileName in the name passed alone, so the copy lands in the same folder as
// the file it backs up.
std::u16string TWYVConfigManager::GetFullBackupCopyFileName() {
  return ConfigFileFullName(*FSessionManager, BackupCopyFileName());
}

// Read from the session's settings at each call and not kept here, as is the password digest
// below, so a changed setting takes effect at the next call.
TWYVDigest TWYVConfigManager::GetSignatureDigest() { return FSessionManager->Settings().SignatureDigest(); }

bool TWYVConfigManager::ValidateSignature(const TWYVDigest& DigestToValidate) {
  return FSessionManager->Settings().ValidateSignature(DigestToValidate);
}

TWYVDigest TWYVConfigManager::GetPasswordDigest() { return FSessionManager->Settings().EncryptionPasswordDigest(); }

// ---- Event log ------------------------------------------------------------------------

TWYVLocalLogManager::TWYVLocalLogManager(TWYVLockableConfigObject* LogToManage,
                                         TWYVLocalSessionManager* SessionManagerToUse,
                                         TWYVFileManager* FileManagerToUse, TWYVLockManager* LockManagerToUse)
    : TWYVLogManager(LogToManage, LockManagerToUse, FileManagerToUse), FSessionManager(SessionManagerToUse) {}

std::u16string TWYVLocalLogManager::GetFullFileName() { return ConfigFileFullName(*FSessionManager, FileName()); }

}  // namespace wyv
