#include "engine/foundation/wyvengineosfilemgr.h"

#include "engine/foundation/wyvenginemgr.h"
#include "engine/foundation/wyvenginesettings.h"

namespace wyv {

TWYVEngineOSFileManager::TWYVEngineOSFileManager(TWYVEnvironment* EnvironmentToUse,
                                                 TWYVEngineManager& EngineManagerToUse)
    : TWYVOSFileManager(EnvironmentToUse), FEngineManager(EngineManagerToUse) {}

bool TWYVEngineOSFileManager::GetExclusiveFileAccess() { return FEngineManager.Settings().ExclusiveFileAccess(); }

}  // namespace wyv
