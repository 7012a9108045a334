// The local session that can also reach stores held by another server. The
// server's sessions and the components' local sessions derive from it. For
// now it is the local session unchanged: the factory of its remote-store
// managers is added with the remote store manager.
#pragma once

#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

class TWYVMixedSessionManager : public TWYVLocalSessionManager {
 public:
  using TWYVLocalSessionManager::TWYVLocalSessionManager;
};

}  // namespace wyv
