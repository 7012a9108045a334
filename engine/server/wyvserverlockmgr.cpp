// Session slot search of the server's configuration lock manager (see
// wyvserverlockmgr.h).
#include "engine/server/wyvserverlockmgr.h"

namespace wyv {

void TWYVServerConfigLockManager::AcquireSessionLockSlot() {
  for (int32_t slot = 1; slot <= ServerSessionSlotCount; ++slot) {
    if (LockSessionSlot(slot)) {
      HoldSlot(slot);
      SetSessionLockSlot(slot);
      return;
    }
  }
  RaiseMaxSessionsError(ServerSessionSlotCount);
}

}  // namespace wyv
