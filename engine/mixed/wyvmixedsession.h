// TWYVMixedSessionManager: the local session that can also reach stores held
// by another server. A store of type 2 (remote) gets a TWYVMixedStoreManager,
// which reaches that server through a private remote session; every other
// store the local session's own store manager. The server's sessions derive
// from it, and the session component makes one for a local session
// (stLocal).
#pragma once

#include <memory>

#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

class TWYVMixedSessionManager : public TWYVLocalSessionManager {
 public:
  using TWYVLocalSessionManager::TWYVLocalSessionManager;

 protected:
  // Type 2: a TWYVMixedStoreManager on the engine's file manager for stores
  // (with the session's large-file setting); any other type: the local
  // session's own store manager.
  std::unique_ptr<TWYVStoreManager> CreateStoreManager(TWYVStore* Store) override;
};

}  // namespace wyv
