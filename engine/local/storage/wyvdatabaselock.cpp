// The database lock manager (see wyvdatabaselock.h).
#include "engine/local/storage/wyvdatabaselock.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvfilemgr.h"
#include "engine/foundation/wyvformat.h"
#include "engine/local/storage/wyvlocaldbservices.h"

namespace wyv {

// Adds the check against the database's lock layout to the generic lock manager. A lock request
// first has the object's regions looked up in the layout, and only then goes on to the base class,
// which does the locking. An object that skips locking goes straight to the base class.
TWYVDatabaseLockManager::TWYVDatabaseLockManager(TWYVLockableConfigObject* ConfigObjectToManage,
                                                 TWYVLocalDatabaseServices* DatabaseManagerToUse,
                                                 TWYVFileManager* FileManagerToUse)
    : TWYVLockManager(ConfigObjectToManage, FileManagerToUse), FDatabaseManager(DatabaseManagerToUse) {}

TWYVDatabaseLockManager::~TWYVDatabaseLockManager() {
  // An exception must not leave a destructor. Closing here and not in the base destructor also
  // means that the overrides of this class still answer during Close.
  try {
    Close();
  } catch (...) {
    // The base destructor frees what is left.
  }
}

std::u16string TWYVDatabaseLockManager::GetFullFileName() {
  return DatabaseFileFullName(*FDatabaseManager, *FileManager(), FileName());
}

TWYVDatabaseLockPlace TWYVDatabaseLockManager::PlaceOf(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  // The lookup gets the offset and range of all five lock types, although only one type is asked
  // about, because a place is recognised by the object's whole set of regions.
  TWYVLockRegionAnswers answers{};
  for (TWYVLockType type : {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction})
    answers[type] = {Object->GetLockOffset(type), Object->GetLockRange(type)};
  return FindDatabaseLockPlace(answers, LockType);
}

void TWYVDatabaseLockManager::CheckLayout(TWYVLockableConfigObject* Object, TWYVLockType LockType) {
  if (PlaceOf(Object, LockType).Kind != dlkNone) return;
  TWYVLockableConfigObject* database = ConfigObject();
  RaiseError(WYV_ERR_LOCK_OUTSIDE_LAYOUT, SLockOutsideLayout,
             {Object->GetTypeName(), Object->GetName(), IntegerToString(DatabaseLockSlotCount),
              database->GetTypeName(), database->GetName(), LockTypeName(LockType),
              IntegerToString(Object->GetLockOffset(LockType)), IntegerToString(Object->GetLockRange(LockType))});
}

bool TWYVDatabaseLockManager::LockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType,
                                             int32_t LockTimeout) {
  // The check comes first so that a refused object raises its error before the base class does
  // anything.
  if (!SkipsLocking(Object)) CheckLayout(Object, LockType);
  return TWYVLockManager::LockObjectSlot(Object, LockType, LockTimeout);
}

bool TWYVDatabaseLockManager::LockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType,
                                              int32_t LockTimeout) {
  if (!SkipsLocking(Object)) {
    // Only the check is inside the try; a failure in the base call below does not touch the
    // transaction count here.
    try {
      CheckLayout(Object, LockType);
    } catch (...) {
      // LockObject counted the transaction before asking for its range; a
      // refused object must not keep that count.
      if (LockType == ltTransaction) Object->DecTransactionLockCount();
      throw;
    }
  }
  return TWYVLockManager::LockObjectRange(Object, LockType, LockTimeout);
}

}  // namespace wyv
