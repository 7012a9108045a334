/*
 * Supplies the memory-backed kind of file manager: its factory method makes each file a
 * TWYVMemoryFile constructed with this manager.
 */
#include "engine/foundation/files/wyvmemfilemgr.h"

#include "engine/foundation/files/wyvmemfile.h"

namespace wyv {

TWYVMemoryFileManager::TWYVMemoryFileManager(TWYVEnvironment* EnvironmentToUse)
    : TWYVFileManager(EnvironmentToUse) {}

std::unique_ptr<TWYVFile> TWYVMemoryFileManager::CreateFileObject() {
  return std::make_unique<TWYVMemoryFile>(this);
}

}  // namespace wyv
