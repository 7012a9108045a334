// Opening and closing a database's lock and catalog files (see
// wyvdatabasefiles.h).
#include "engine/local/storage/database/wyvdatabasefiles.h"

#include <chrono>
#include <exception>

#include "engine/foundation/wyvallsteps.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/tablefiles/wyvclosedfileruns.h"
#include "engine/local/storage/tablefiles/wyvspillfile.h"
#include "platform/wyvfiles.h"

namespace wyv {

TWYVDatabaseFiles::TWYVDatabaseFiles(TWYVLocalDatabaseServices* DatabaseManager, TWYVLockableConfigObject* Database,
                                     TWYVLockableConfigObject* Catalog, TWYVFileManager* Files)
    : FDatabaseManager(DatabaseManager), FDatabase(Database), FCatalog(Catalog), FFiles(Files) {}

TWYVDatabaseFiles::~TWYVDatabaseFiles() {
  try {
    Close();
  } catch (...) {
    // The managers' destructors free what is left.
  }
  // The catalog manager uses the lock manager: it goes first.
  FCatalogManager.reset();
  FLockManager.reset();
}

std::unique_ptr<TWYVDatabaseLockManager> TWYVDatabaseFiles::CreateLockManager() {
  return std::make_unique<TWYVDatabaseLockManager>(FDatabase, FDatabaseManager, FFiles);
}

std::unique_ptr<TWYVCatalogManager> TWYVDatabaseFiles::CreateCatalogManager() {
  return std::make_unique<TWYVCatalogManager>(FCatalog, FDatabaseManager, FFiles, FLockManager.get());
}

void TWYVDatabaseFiles::Init() {
  const TWYVEngineManagerSettings& settings = FDatabaseManager->GetDatabaseSettings();
  FLockManager = CreateLockManager();
  FLockManager->SetFileName(settings.CatalogName() + settings.LockExtension());
  FCatalogManager = CreateCatalogManager();
  FCatalogManager->Initialize();
  const std::u16string catalogFileName = settings.CatalogName() + settings.CatalogExtension();
  FCatalogManager->SetFileName(catalogFileName);
  FCatalogManager->SetBackupCopyFileName(catalogFileName + settings.CopyExtension());
  FLockManager->SetLockTakenCheck([this] { ReplayGoneWriters(); });
}

bool TWYVDatabaseFiles::DropsLockFile() {
  return FFiles->VirtualOnly() && FDatabaseManager->GetDatabaseSessionIsolation();
}

void TWYVDatabaseFiles::CloseLockManager() {
  TWYVAllSteps steps;
  steps.Run([&] { FLockManager->Close(); });
  if (DropsLockFile()) steps.Run([&] { FLockManager->Drop(); });
  FLockManager->SetSessionLockSlot(0);
  steps.RaiseFirst();
}

void TWYVDatabaseFiles::Open(TWYVLockType DatabaseLockType, int32_t LockTimeout) {
  if (FOpened) return;
  if (!FFiles->VirtualOnly()) {
    const std::u16string path = FDatabaseManager->GetDatabasePath();
    if (!FFiles->PathExists(path) && !FFiles->CreatePath(path))
      RaiseError(WYV_ERR_DOES_NOT_EXIST, SPathDoesNotExist, {FDatabase->GetTypeName(), FDatabase->GetName(), path});
  }

  const TWYVEngineManagerSettings& settings = FDatabaseManager->GetDatabaseSettings();
  // A session keeps its configuration slot in the database's file too, so
  // that one number names it in both; a configuration shared in memory by
  // every session of the process has no slot per session to copy.
  const bool copySlot = !settings.ConfigMemory() || settings.ConfigMemorySessionIsolation();
  FLockManager->SetSessionLockSlot(copySlot ? FDatabaseManager->GetConfigSessionLockSlot() : 0);
  // The slot and the replays of the journals at open, one opening session
  // at a time (see HoldRecoveryUntilReplayed).
  FLockManager->HoldRecoveryUntilReplayed(true);
  try {
    FLockManager->Open();
  } catch (...) {
    FLockManager->SetSessionLockSlot(0);
    throw;
  }

  try {
    OpenJournal();
    FLockManager->EndRecovery();
    FCatalogManager->Open();
    FLockManager->LockObject(FDatabase, DatabaseLockType, LockTimeout);
  } catch (...) {
    TWYVAllSteps undo;
    undo.Run([&] { FCatalogManager->Close(); });
    undo.Run([&] { CloseJournal(); });
    undo.Run([&] { CloseLockManager(); });
    throw;
  }
  FOpened = true;
}

void TWYVDatabaseFiles::Close() {
  if (!FOpened) return;
  FOpened = false;
  TWYVAllSteps steps;
  steps.Run([&] {
    const TWYVLockType held = FDatabase->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared;
    FLockManager->UnlockObject(FDatabase, held);
  });
  steps.Run([&] { FCatalogManager->Close(); });
  steps.Run([&] { CloseJournal(); });
  steps.Run([&] { CloseLockManager(); });
  // The runs its tables kept at their close go with the database.
  steps.Run([&] { TWYVClosedFileRuns::ForgetUnder(IncludeTrailingBackslash(FDatabaseManager->GetDatabasePath())); });
  steps.RaiseFirst();
}

void TWYVDatabaseFiles::OpenJournal() {
  // Without its slot byte a session could not tell others it is alive.
  if (FLockManager->FileStream() == nullptr || FLockManager->SessionLockSlot() <= 0) return;
  const TWYVEngineManagerSettings& settings = FDatabaseManager->GetDatabaseSettings();
  const std::u16string path = FDatabaseManager->GetDatabasePath();
  FJournal = TWYVRedoJournal::Join(*FFiles, path, settings.CatalogName(), FLockManager->SessionLockSlot());
  if (FJournal->Enabled()) {
    FJournal->ReplayPending();
    FFolderName = ToUtf8(path);
    ReplayOrphanedJournalsAndWatch(true);
  }
  // What a crashed session of the slot left in its spill file is never
  // read: the file goes now rather than at this session's first spill. In
  // memory (the journal disabled) the spill file is a memory file, named
  // as the lock and catalog files are.
  const std::u16string spillName = DatabaseFileFullName(
      *FDatabaseManager, *FFiles, TWYVSpillFile::SpillFileName(settings.CatalogName(), FLockManager->SessionLockSlot()));
  if (FFiles->FileExists(spillName)) FFiles->DeleteFile(spillName);
  FSpill = std::make_unique<TWYVSpillFile>(*FFiles, spillName);
}

namespace {

// The folder's modification time and the time now, both in nanoseconds
// since the Unix epoch; false when the folder cannot be looked at.
bool FolderTimes(const std::string& Folder, int64_t& Modified, int64_t& Now) {
  platform::FileInfo info;
  if (!platform::GetFileInfo(Folder, info)) return false;
  Modified = info.ModifiedNs;
  Now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
  return true;
}

// How long before a listing the folder must have changed for any change
// after the listing to get a later time. File systems that keep times in
// nanoseconds take them from a clock whose grain is a scheduler tick (at
// most 10 ms): 100 ms. A time with no part of a second may come from one
// that keeps whole seconds (or two): then 2 s.
int64_t FolderTimeMargin(int64_t Modified) {
  constexpr int64_t second = 1000000000;
  return Modified % second == 0 ? 2 * second : 100000000;
}

}  // namespace

void TWYVDatabaseFiles::ReplayOrphanedJournalsAndWatch(bool AtOpen) {
  int64_t now = 0;
  FFolderSettled = FolderTimes(FFolderName, FFolderModified, now) && now - FFolderModified >= FolderTimeMargin(FFolderModified);
  try {
    TWYVRedoJournal::ReplayOrphanedJournals(*FFiles, FDatabaseManager->GetDatabasePath(),
                                            FDatabaseManager->GetDatabaseSettings().CatalogName(), *FLockManager,
                                            &FWatchedSlots, AtOpen);
  } catch (...) {
    // A journal whose replay failed stays: the next lock looks again.
    FFolderSettled = false;
    throw;
  }
}

bool TWYVDatabaseFiles::GoneWriterMayBe() {
  if (!FFolderSettled || FLockManager->RecoveryHeldByOther() != 0) return true;
  int64_t modified = 0;
  int64_t now = 0;
  if (!FolderTimes(FFolderName, modified, now) || modified != FFolderModified) return true;
  for (const int32_t slot : FWatchedSlots)
    if (FLockManager->SlotHeldByOther(slot) != 1) return true;
  return false;
}

void TWYVDatabaseFiles::ReplayGoneWriters() {
  // One process with the files to itself has no other writer; nor has a
  // database without a journal.
  if (FJournal == nullptr || !FJournal->Enabled() || FFiles->ExclusiveFileAccess()) return;
  if (!GoneWriterMayBe()) return;
  FLockManager->HoldRecovery();
  TWYVAllSteps steps;
  steps.Run([&] { ReplayOrphanedJournalsAndWatch(false); });
  steps.Run([&] { FLockManager->EndRecovery(); });
  steps.RaiseFirst();
}

void TWYVDatabaseFiles::CloseJournal() {
  FSpill.reset();
  std::unique_ptr<TWYVRedoJournal> journal = std::move(FJournal);
  if (journal != nullptr) journal->Close();
}

void TWYVDatabaseFiles::Drop() {
  if (!FOpened) return;
  FOpened = false;
  TWYVAllSteps steps;
  steps.Run([&] {
    const TWYVLockType held = FDatabase->LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared;
    FLockManager->UnlockObject(FDatabase, held);
  });
  steps.Run([&] { FCatalogManager->Drop(); });
  steps.Run([&] { CloseJournal(); });
  steps.Run([&] { FLockManager->Drop(); });
  FLockManager->SetSessionLockSlot(0);
  steps.RaiseFirst();
}

}  // namespace wyv
