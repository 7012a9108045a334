/*
 * Asks the engine manager's settings for exclusive access at each call instead of keeping a copy,
 * so the engine manager has to outlive this file manager.
 */
#include "engine/foundation/files/wyvengineosfilemgr.h"

#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"

namespace wyv {

TWYVEngineOSFileManager::TWYVEngineOSFileManager(TWYVEnvironment* EnvironmentToUse,
                                                 TWYVEngineManager& EngineManagerToUse)
    : TWYVOSFileManager(EnvironmentToUse), FEngineManager(EngineManagerToUse) {}

bool TWYVEngineOSFileManager::GetExclusiveFileAccess() { return FEngineManager.Settings().ExclusiveFileAccess(); }

}  // namespace wyv
