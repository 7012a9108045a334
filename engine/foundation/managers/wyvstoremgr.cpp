/*
 * Keeps the open flag of a store; both parameters are ignored.
 */
#include "engine/foundation/managers/wyvstoremgr.h"

namespace wyv {

void TWYVStoreManager::Open(TWYVLockType /*StoreLockType*/) { FOpened = true; }

void TWYVStoreManager::Close(bool /*ForceClose*/) { FOpened = false; }

}  // namespace wyv
