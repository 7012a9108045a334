// The mixed session manager (see wyvmixedsession.h).
#include "engine/mixed/wyvmixedsession.h"

#include "engine/catalog/config/wyvstore.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/mixed/wyvmixedstoremgr.h"

namespace wyv {

// Chooses the store manager by store type: the base class serves all but stRemote, whose manager
// gets the engine's file manager by address, with no ownership passed on here.
std::unique_ptr<TWYVStoreManager> TWYVMixedSessionManager::CreateStoreManager(TWYVStore* Store) {
  if (Store->StoreType() != stRemote) return TWYVLocalSessionManager::CreateStoreManager(Store);
  TWYVFileManager& files = EngineManager().GetFileManagerForStore(Settings().LargeFileSupport());
  return std::make_unique<TWYVMixedStoreManager>(Store, this, &files);
}

}  // namespace wyv
