// The two file-level managers of one open database of one session, the
// database lock manager and the catalog manager, and the order in which
// opening and closing the database goes through them. The local database
// manager owns one of these for its lifetime and opens and closes it with
// the database.
//
// Open: the database's folder is created when missing (error 401 when that
// fails; not for in-memory databases), the lock manager opens (lock file
// opened or created, the session's slot byte locked or a free slot taken),
// the session joins the process's redo journal of the database (named by
// this slot when it is the first) and the journals are
// replayed (this slot's own, then those of sessions that are gone;
// wyvredojournal.h), before anything of the database is read, and the
// session's spill file is named for the slot (what a crashed session left
// there is deleted; wyvspillfile.h); the catalog manager opens (catalog
// file created when missing, else read), and the database entry is locked
// shared or exclusive. A failure after the
// lock manager opened closes the catalog manager and the lock manager again.
//
// Close (after the schema-object managers of the database are closed): the
// database lock is released (exclusive when held, else shared), the catalog
// manager closes, the spill file is deleted, the journal closes (deleted
// when empty; a journal that waits for replay stays), and the lock manager
// closes or, for an in-memory database with session isolation, is dropped (its private lock file deleted). Every
// step runs even when one before it failed; the first failure is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/database/wyvdatabaselock.h"

namespace wyv {

class TWYVFileManager;
class TWYVLocalDatabaseServices;
class TWYVRedoJournal;
class TWYVSpillFile;

class TWYVDatabaseFiles {
 public:
  // Constructs T and calls Init(), which asks the overridable factories for
  // the two managers.
  template <typename T = TWYVDatabaseFiles, typename... Args>
  static std::unique_ptr<T> Create(Args&&... Arguments) {
    auto files = std::make_unique<T>(std::forward<Args>(Arguments)...);
    files->Init();
    return files;
  }

  // DatabaseManager: the owning local database manager; Database: the
  // database entry; Catalog: the catalog root; Files: the database's file
  // manager (none owned).
  TWYVDatabaseFiles(TWYVLocalDatabaseServices* DatabaseManager, TWYVLockableConfigObject* Database,
                    TWYVLockableConfigObject* Catalog, TWYVFileManager* Files);
  // Closes without reporting failures.
  virtual ~TWYVDatabaseFiles();
  TWYVDatabaseFiles(const TWYVDatabaseFiles&) = delete;
  TWYVDatabaseFiles& operator=(const TWYVDatabaseFiles&) = delete;

  // Makes the lock manager (file CatalogName + LockExtension) and the
  // catalog manager (file CatalogName + CatalogExtension, safety copy that
  // name + CopyExtension, digests and encryption switch read once).
  void Init();

  TWYVDatabaseLockManager* LockManager() const noexcept { return FLockManager.get(); }
  TWYVCatalogManager* CatalogManager() const noexcept { return FCatalogManager.get(); }
  // The session's handle on the redo journal (shared with the process's
  // other sessions of the database) while the database is open; nullptr while
  // closed, and when the lock file could not be had (a read-only database
  // writes nothing).
  TWYVRedoJournal* Journal() const noexcept { return FJournal.get(); }
  // The session's spill file (TWYVSpillFile) while the database is open
  // and has a journal (in memory, whose journal is disabled, a memory
  // file); made on first use, deleted at close.
  TWYVSpillFile* SpillFile() const noexcept { return FSpill.get(); }
  TWYVLockableConfigObject* Database() const noexcept { return FDatabase; }
  TWYVLockableConfigObject* Catalog() const noexcept { return FCatalog; }
  TWYVLocalDatabaseServices* DatabaseManager() const noexcept { return FDatabaseManager; }
  TWYVFileManager* FileManager() const noexcept { return FFiles; }
  bool Opened() const noexcept { return FOpened; }

  // Opens the database as described above, taking DatabaseLockType
  // (ltShared or ltExclusive) on the entry within LockTimeout ms (-1: only
  // the retries bound it). Before the lock file opens, the session's slot is
  // the configuration's slot when the configuration is on disk or
  // session-isolated in memory, else 0 (the first free slot is taken).
  // Nothing when already open.
  void Open(TWYVLockType DatabaseLockType, int32_t LockTimeout = -1);
  // Closes the database as described above and sets the slot back to 0.
  // Nothing when not open.
  void Close();
  // Ends an open database by deleting its files: the database lock is
  // released, the catalog manager drops the catalog file (its safety copy
  // stays; failures ignored) and the lock manager drops the lock file.
  // Every step runs; the first failure is reported. Nothing when not open.
  void Drop();

 protected:
  virtual std::unique_ptr<TWYVDatabaseLockManager> CreateLockManager();
  virtual std::unique_ptr<TWYVCatalogManager> CreateCatalogManager();

 private:
  // The lock file of an in-memory, session-isolated database is private to
  // the session and goes with it.
  bool DropsLockFile();
  // Closes (or drops) the lock manager and forgets the slot.
  void CloseLockManager();
  // Makes the session's journal and replays the journals of the folder.
  void OpenJournal();
  // Closes and frees the journal (nothing when there is none).
  void CloseJournal();
  // The lock manager's check after a lock (SetLockTakenCheck): when
  // GoneWriterMayBe says so, the journals of gone writers are replayed
  // under the open recovery byte, as at open (../journal/README.md).
  void ReplayGoneWriters();
  // Whether a writer may have gone since the folder was last looked at:
  // another session holds the open recovery byte, the folder changed (or
  // changed too shortly before that look to be told apart from a later
  // change), or the byte of a slot whose journal was seen is free.
  bool GoneWriterMayBe();
  // Lists the folder: replays the gone writers' journals and notes what
  // GoneWriterMayBe compares against. Under the open recovery byte. Only
  // an open (AtOpen) takes back the notes of writes ahead: a live
  // session's look may come while its own commit is between its note and
  // its mark.
  void ReplayOrphanedJournalsAndWatch(bool AtOpen);

  // What the last look at the folder found (ReplayOrphanedJournalsAndWatch).
  std::vector<int32_t> FWatchedSlots;
  std::string FFolderName;
  int64_t FFolderModified = 0;
  bool FFolderSettled = false;

  TWYVLocalDatabaseServices* FDatabaseManager;
  TWYVLockableConfigObject* FDatabase;
  TWYVLockableConfigObject* FCatalog;
  TWYVFileManager* FFiles;
  std::unique_ptr<TWYVDatabaseLockManager> FLockManager;
  std::unique_ptr<TWYVCatalogManager> FCatalogManager;
  std::unique_ptr<TWYVRedoJournal> FJournal;
  std::unique_ptr<TWYVSpillFile> FSpill;
  bool FOpened = false;
};

}  // namespace wyv
