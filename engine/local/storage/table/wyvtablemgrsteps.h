// What the sources of TWYVTableManager (wyvtablemgr.h) share: the guards
// of the locks a step takes, the walk over the table's files and the key
// values of an index. Internal to engine/local/storage/table.
#pragma once

#include <memory>

#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

// Releases a lock that a step took, on every way out.
class TStepLock {
 public:
  TStepLock(TWYVSchemaObjectManager& Manager, TWYVLockType LockType)
      : FManager(Manager), FLockType(LockType), FTaken(Manager.LockObject(LockType)) {}
  ~TStepLock() {
    if (FTaken) {
      try {
        FManager.UnlockObject(FLockType);
      } catch (...) {
        // The step's own failure is the one reported.
      }
    }
  }
  TStepLock(const TStepLock&) = delete;
  TStepLock& operator=(const TStepLock&) = delete;
  bool Taken() const noexcept { return FTaken; }

 private:
  TWYVSchemaObjectManager& FManager;
  TWYVLockType FLockType;
  bool FTaken;
};

// The transaction lock counts its nesting: every LockObject is matched by
// an UnlockObject, whether or not it took the range.
class TTransactionLock {
 public:
  explicit TTransactionLock(TWYVSchemaObjectManager& Manager) : FManager(Manager) {
    FManager.LockObject(ltTransaction);
  }
  ~TTransactionLock() {
    try {
      FManager.UnlockObject(ltTransaction);
    } catch (...) {
      // The step's own failure is the one reported.
    }
  }
  TTransactionLock(const TTransactionLock&) = delete;
  TTransactionLock& operator=(const TTransactionLock&) = delete;

 private:
  TWYVSchemaObjectManager& FManager;
};

template <typename F>
void TWYVTableManager::ForEachFile(F&& Step) {
  if (FRowsetManager) Step(static_cast<TWYVTableFileManager&>(*FRowsetManager));
  if (FIndexManager) Step(static_cast<TWYVTableFileManager&>(*FIndexManager));
  if (FBlobManager && HasBlobFile()) Step(static_cast<TWYVTableFileManager&>(*FBlobManager));
  if (FPublishedUpdatesManager && HasPublishedFile())
    Step(static_cast<TWYVTableFileManager&>(*FPublishedUpdatesManager));
}

// Empty key values of the index Def describes.
std::unique_ptr<TWYVIndexKeyValues> NewKeyValues(const TWYVIndexKeyDef& Def);

}  // namespace wyv
