// The database lock manager: one per open database per session. It holds the
// session's slot in the database's lock file and turns locks on the
// database, its catalog, its tables, views and routines into byte ranges of
// that file, laid out as wyvdatabaselocklayout.h says. The generic machinery
// (slots, retries with back-off, what each lock type takes) is the
// foundation's TWYVLockManager; this class adds the file's name, the
// session's slot and the check that every locked object has its place in
// the layout.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/wyvlockmgr.h"
#include "engine/local/storage/wyvdatabaselocklayout.h"

namespace wyv {

class TWYVLocalDatabaseServices;

class TWYVDatabaseLockManager : public TWYVLockManager {
 public:
  // ConfigObjectToManage: the database entry, whose regions are the
  // database's rows of the layout. DatabaseManagerToUse: the owning local
  // database manager (not owned).
  TWYVDatabaseLockManager(TWYVLockableConfigObject* ConfigObjectToManage,
                          TWYVLocalDatabaseServices* DatabaseManagerToUse, TWYVFileManager* FileManagerToUse);
  // Closes without reporting failures.
  ~TWYVDatabaseLockManager() override;

  TWYVLocalDatabaseServices* DatabaseManager() const noexcept { return FDatabaseManager; }

  // FileName in the database's folder, or under the in-memory prefixes
  // (DatabaseFileFullName).
  std::u16string GetFullFileName() override;
  // The slot to use at Open (copied from the configuration's lock file, or
  // 0 to take the first free one), then the slot held while open.
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }
  // Both refuse (code 302) an object whose regions are not a row set of the
  // layout before any byte is touched; objects that take no bytes
  // (temporary ones, or any object of a read-only or temporary database)
  // pass unchecked.
  bool LockObjectSlot(TWYVLockableConfigObject* Object, TWYVLockType LockType, int32_t LockTimeout) override;
  bool LockObjectRange(TWYVLockableConfigObject* Object, TWYVLockType LockType, int32_t LockTimeout) override;

  // The kind and slot of Object in the layout for LockType (dlkNone when it
  // has none); asks the object for all five of its regions.
  static TWYVDatabaseLockPlace PlaceOf(TWYVLockableConfigObject* Object, TWYVLockType LockType);

 private:
  // Error 302 unless Object has a place for LockType.
  void CheckLayout(TWYVLockableConfigObject* Object, TWYVLockType LockType);

  TWYVLocalDatabaseServices* FDatabaseManager;
  int32_t FSessionLockSlot = 0;
};

}  // namespace wyv
