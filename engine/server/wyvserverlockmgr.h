// The configuration lock manager of every server session. A server keeps
// room for 4,098 session bytes in its configuration lock file but hands its
// sessions only slots 1 to 4,096, the same slots as every other session, so
// that a server and local sessions of other processes share one file.
#pragma once

#include <cstdint>

#include "engine/local/managers/wyvconfigfiles.h"

namespace wyv {

class TWYVServerConfigLockManager : public TWYVConfigLockManager {
 public:
  // The session bytes a server counts in its configuration lock file.
  static constexpr int32_t ServerMaxSessionCount = 4098;
  // The slots it hands out: 1 .. this.
  static constexpr int32_t ServerSessionSlotCount = ServerMaxSessionCount - 2;

  using TWYVConfigLockManager::TWYVConfigLockManager;

  // 4,098.
  int32_t GetMaxSessionCount() override { return ServerMaxSessionCount; }
  // Takes the first slot of 1 .. 4,096 whose byte it can lock; error 504
  // naming 4,096 when none is free.
  void AcquireSessionLockSlot() override;
};

}  // namespace wyv
