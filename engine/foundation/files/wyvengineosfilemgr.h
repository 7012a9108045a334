// The engine's operating-system file managers: exclusive access follows the
// engine's settings, and the size limits are the engine's own (4,000,000,000
// bytes, or with large-file support 1,000,000,000,000 bytes of data and row
// locks from 128,000,000,000 on).
#pragma once

#include <cstdint>

#include "engine/foundation/files/wyvosfilemgr.h"

namespace wyv {

class TWYVEngineManager;

class TWYVEngineOSFileManager : public TWYVOSFileManager {
 public:
  static constexpr int64_t EngineMaximumFileSize = 4000000000;
  static constexpr int64_t EngineMaximumLockedFileSize = 4000000000;

  TWYVEngineOSFileManager(TWYVEnvironment* EnvironmentToUse, TWYVEngineManager& EngineManagerToUse);

  TWYVEngineManager& EngineManager() const noexcept { return FEngineManager; }

  // The engine's Settings.ExclusiveFileAccess.
  bool GetExclusiveFileAccess() override;
  int64_t GetMaximumLockedFileSize() override { return EngineMaximumLockedFileSize; }
  int64_t GetMaximumFileSize() override { return EngineMaximumFileSize; }

 private:
  TWYVEngineManager& FEngineManager;
};

class TWYVEngineLargeOSFileManager : public TWYVEngineOSFileManager {
 public:
  static constexpr int64_t LargeMaximumFileSize = 1000000000000;
  static constexpr int64_t LargeMaximumLockedFileSize = 128000000000;

  using TWYVEngineOSFileManager::TWYVEngineOSFileManager;

  int64_t GetMaximumLockedFileSize() override { return LargeMaximumLockedFileSize; }
  int64_t GetMaximumFileSize() override { return LargeMaximumFileSize; }
};

}  // namespace wyv
