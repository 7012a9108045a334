#include "engine/foundation/managers/wyvdbmgr.h"

namespace wyv {

TWYVDatabaseManager::TWYVDatabaseManager() = default;

TWYVDatabaseManager::~TWYVDatabaseManager() {
  // Explicit, in the documented order, rather than relying on member order.
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
}

void TWYVDatabaseManager::Open(TWYVLockType /*DatabaseLockType*/) { FOpened = true; }

void TWYVDatabaseManager::Close(bool /*ForceClose*/) {
  FOpened = false;
  FScriptManagers.FreeObjects();
  FProcedureManagers.FreeObjects();
  FStatementManagers.FreeObjects();
  FCursors.FreeObjects();
}

}  // namespace wyv
