// TWYVTableManager (wyvtablemgr.h): the table's files as a whole (create,
// open, close, write, rename, drop, backup copies), EMPTY, BACKUP and
// RESTORE, and the BLOB and published-updates streams.
#include "engine/local/storage/table/wyvtablemgr.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/table/wyvtablemgrsteps.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"

namespace wyv {

// --- Files -------------------------------------------------------------------------------------------

void TWYVTableManager::CreateFiles() {
  ForEachFile([](TWYVTableFileManager& m) { m.CreateAndOpen(); });
}

void TWYVTableManager::OpenFiles() {
  ForEachFile([](TWYVTableFileManager& m) { m.Open(); });
}

void TWYVTableManager::ReopenFiles() {
  ForEachFile([](TWYVTableFileManager& m) { m.Reopen(); });
}

void TWYVTableManager::CloseFiles() {
  // The journal's pending files must be replayed while they exist, and
  // what the cache held back (wbWhenFull) is written as one write, not file
  // by file in Close.
  ReplayPendingJournal();
  // Looks at all files before closing any of them, because pages held back in one may belong to
  // the same change as pages in another. Only files with an open stream and the wbWhenFull
  // behaviour count.
  bool heldBack = false;
  ForEachFile([&](TWYVTableFileManager& m) {
    heldBack = heldBack || (m.FileStream() != nullptr && m.WriteBehavior() == wbWhenFull &&
                            (m.WritePending() || m.WritingHeld()));
  });
  if (heldBack) WriteFiles(false);
  // Lists the four managers directly and skips those that are missing or have no open stream, so a
  // table that was only partly opened can be closed too.
  for (TWYVTableFileManager* m : {static_cast<TWYVTableFileManager*>(FRowsetManager.get()),
                                  static_cast<TWYVTableFileManager*>(FIndexManager.get()),
                                  static_cast<TWYVTableFileManager*>(FBlobManager.get()),
                                  static_cast<TWYVTableFileManager*>(FPublishedUpdatesManager.get())})
    if (m != nullptr && m->FileStream() != nullptr) m->Close();
  // Closing the rows file let go of every region lock it held.
  ForgetRowRanges();
  // The count goes to zero together with the remembered ranges, since both describe locks that
  // ended with the close.
  FRegionRowLocks = 0;
}

void TWYVTableManager::InitializeFileHeaders() {
  ForEachFile([](TWYVTableFileManager& m) { m.InitializeHeader(); });
}

void TWYVTableManager::AssignFileHeaders(TWYVTableManager& OtherManager) {
  // A header is taken over only where both managers exist. For the BLOB and published updates
  // files this table's definition must also have such a file; otherwise the header is left alone.
  if (FRowsetManager && OtherManager.FRowsetManager) FRowsetManager->AssignHeader(*OtherManager.FRowsetManager);
  if (FIndexManager && OtherManager.FIndexManager) FIndexManager->AssignHeader(*OtherManager.FIndexManager);
  if (HasBlobFile() && FBlobManager && OtherManager.FBlobManager) FBlobManager->AssignHeader(*OtherManager.FBlobManager);
  if (HasPublishedFile() && FPublishedUpdatesManager && OtherManager.FPublishedUpdatesManager)
    FPublishedUpdatesManager->AssignHeader(*OtherManager.FPublishedUpdatesManager);
}

void TWYVTableManager::MarkFilesModified() {
  ForEachFile([](TWYVTableFileManager& m) { m.SetModified(true); });
}

void TWYVTableManager::ReloadFiles() {
  ForEachFile([](TWYVTableFileManager& m) {
    // The cached pages go before the header is read, so pages from the former contents are not
    // used under the new header.
    m.ReleaseBuffers(false);
    m.ReadHeader(true);
  });
}

void TWYVTableManager::WriteFiles(bool Flush) {
  // The open update group is closed before the files are collected, so that its changes are part
  // of this write.
  CloseUpdateGroup();
  // A key run's held pages go back first: a write saves only pages not in
  // use. The run goes on and fetches them again at its next key.
  if (FKeyRun)
    for (auto& navigator : FIndexNavigators)
      if (navigator) navigator->PutBackAppendPage();
  std::vector<TWYVTableFileManager*> files;
  // Collected only after the append pages went back, and then written as one journalled write
  // instead of file by file.
  CollectWriteFiles(files);
  WriteFilesJournalled(Journal(), files, Flush);
}

void TWYVTableManager::Rename(std::u16string_view NewName, bool RenameRows, bool RenameIndex, bool RenameBlob,
                              bool RenamePublished) {
  // Files are renamed in a fixed order and nothing is undone here: when one rename fails, the
  // exception leaves with the earlier files already renamed.
  WithTemporaryFileManagers([&] {
    if (RenameRows) FRowsetManager->Rename(NewName);
    if (RenameIndex) FIndexManager->Rename(NewName);
    if (RenameBlob) FBlobManager->Rename(NewName);
    if (RenamePublished) FPublishedUpdatesManager->Rename(NewName);
  });
}

void TWYVTableManager::DropBackupCopy(bool DropRows, bool DropIndex, bool DropBlob, bool DropPublished) {
  try {
    WithTemporaryFileManagers([&] {
      auto drop = [](bool Wanted, TWYVTableFileManager& m) {
        if (!Wanted) return;
        try {
          m.DropBackupCopy();
        } catch (...) {
          // Dropping goes on with the other files.
        }
      };
      // All four managers must exist inside WithTemporaryFileManagers, even for unwanted files:
      // they are dereferenced to make the call, before the flag is looked at.
      drop(DropRows, *FRowsetManager);
      drop(DropIndex, *FIndexManager);
      drop(DropBlob, *FBlobManager);
      drop(DropPublished, *FPublishedUpdatesManager);
    });
  } catch (...) {
    // Dropping reports nothing.
  }
}

void TWYVTableManager::Drop() {
  try {
    WithTemporaryFileManagers([&] {
      // Every kind of file, so that none stays behind from an earlier form
      // of the table.
      for (TWYVTableFileManager* m : {static_cast<TWYVTableFileManager*>(FRowsetManager.get()),
                                      static_cast<TWYVTableFileManager*>(FIndexManager.get()),
                                      static_cast<TWYVTableFileManager*>(FBlobManager.get()),
                                      static_cast<TWYVTableFileManager*>(FPublishedUpdatesManager.get())}) {
        try {
          m->Drop();
        } catch (...) {
          // Dropping goes on with the other files.
        }
      }
    });
  } catch (...) {
    // Dropping reports nothing.
  }
}

void TWYVTableManager::CreateBackupCopy(bool UseRename, bool CopyRows, bool CopyIndex, bool CopyBlob,
                                        bool CopyPublished) {
  // The flags pick the files, and the same steps serve both ways of copying. Only the choice of
  // managers below differs.
  auto body = [&] {
    if (CopyRows) FRowsetManager->CreateBackupCopy(UseRename);
    if (CopyIndex) FIndexManager->CreateBackupCopy(UseRename);
    if (CopyBlob) FBlobManager->CreateBackupCopy(UseRename);
    if (CopyPublished) FPublishedUpdatesManager->CreateBackupCopy(UseRename);
  };
  // The rename way runs with temporary file managers, as Rename and Drop do. A plain copy works
  // through the managers the table already has.
  if (UseRename)
    WithTemporaryFileManagers(body);
  else
    body();
}

void TWYVTableManager::RestoreBackupCopy(bool UseRename, bool CopyRows, bool CopyIndex, bool CopyBlob,
                                         bool CopyPublished) {
  auto body = [&] {
    if (CopyRows) FRowsetManager->RestoreBackupCopy(UseRename);
    if (CopyIndex) FIndexManager->RestoreBackupCopy(UseRename);
    if (CopyBlob) FBlobManager->RestoreBackupCopy(UseRename);
    if (CopyPublished) FPublishedUpdatesManager->RestoreBackupCopy(UseRename);
  };
  // The same split as in CreateBackupCopy, so a copy made by renaming is also brought back through
  // temporary managers.
  if (UseRename)
    WithTemporaryFileManagers(body);
  else
    body();
}

bool TWYVTableManager::Empty(bool IgnoreConstraints) {
  // The remembered row and the row order belong to contents that are about to go; -1 stands for no
  // index.
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  // The locks and the change check come first: the emptied headers carry
  // the counters of the latest write, so the header written below moves
  // past what every other session has seen.
  TTransactionLock transaction(*this);
  LocalCheckForChanges();
  // A violation leaves as an exception; false only means that the check was stopped. Either way
  // the transaction lock ends with its scope and the files are still unchanged.
  if (!IgnoreConstraints && !CheckEmptyConstraints()) return false;
  // Taken after the constraint check, so the write lock is not held during a pass over other
  // tables that may be long.
  TStepLock write(*this, ltWrite);
  ForEachFile([](TWYVTableFileManager& m) { m.Empty(); });
  // Under an exclusive lock the emptied files are not written here and the change waits for a
  // later write. Otherwise it is written before the locks end.
  if (!ExclusiveLocked()) {
    TWYVLocalSessionServices* session = SessionManager();
    // Without a session the write is flushed; with one, the session's own setting decides.
    WriteFiles(session == nullptr || session->SessionFlushWrites());
  }
  return true;
}

// Finds the manager of another table through the database's registry. A missing database, registry
// or manager, one of another kind and one that is not opened all end in the same not-open error.
// The return relies on RaiseNotOpenError throwing.
TWYVTableManager* TWYVTableManager::ConstraintTableManager(TWYVBaseTable& OtherTable) {
  TWYVLocalDatabaseServices* database = DatabaseManager();
  TWYVTableManagers* registry = database != nullptr ? database->GetTableManagers() : nullptr;
  TWYVSchemaObjectManager* manager = registry != nullptr ? registry->Get(&OtherTable) : nullptr;
  auto* table = dynamic_cast<TWYVTableManager*>(manager);
  if (table == nullptr || !table->Opened()) RaiseNotOpenError(OtherTable);
  return table;
}

bool TWYVTableManager::CheckEmptyConstraints() {
  StatusMessage(SCheckingConstraints, false);
  // The list of related tables is set up on first need and then kept by the table.
  if (!FTable->ConstraintTablesSet()) FTable->SetupConstraintTables();
  TWYVReferencedTables* tables = FTable->ConstraintTables();
  for (int32_t t = 0; t < tables->Count(); ++t) {
    TWYVBaseTable* other = tables->GetTable(t);
    if (other == FTable) continue;  // its rows go with the empty
    TWYVConstraints* constraints = other->Constraints();
    std::vector<TWYVConstraint*> keys;
    for (int32_t c = 0; c < constraints->Count(); ++c) {
      TWYVConstraint* key = constraints->GetConstraint(c);
      // A related table may also be listed for other reasons, so only its foreign keys that point
      // at this table are kept. If there are none, its rows are not read at all.
      if (key->ConstraintType() == WYV_CONSTRAINT_FOREIGN_KEY && key->GetTargetTable() == FTable) keys.push_back(key);
    }
    if (keys.empty()) continue;
    TWYVTableManager* manager = ConstraintTableManager(*other);
    // Comes before the row count is read, so the loop covers rows that other sessions have added.
    manager->CheckForChanges(false);
    struct TReadRelease {
      TWYVTableManager* M;
      ~TReadRelease() {
        try {
          // Ends the read lock however the loop is left: at its end, when stopped or by a
          // violation. Errors are swallowed because an exception thrown from a destructor during
          // unwinding would end the program.
          M->UnlockObject(ltRead);
        } catch (...) {
        }
      }
    } release{manager};
    const int32_t last = manager->FRowsetManager->LastNumber();
    for (int32_t n = 1; n <= last; ++n) {
      TWYVRowsetRow* row = manager->FetchRow(n, 1);
      TWYVConstraint* violated = nullptr;
      std::u16string keyText;
      if (row->Status() != rsDeleted) {
        for (TWYVConstraint* key : keys) {
          TWYVConstraintColumns* columns = key->ConstraintColumns();
          bool anyNull = false;
          std::u16string text;
          for (int32_t i = 0; i < columns->Count(); ++i) {
            TWYVColumn* column = columns->GetConstraintColumn(i)->GetColumn();
            TWYVRowValue* value = manager->FWorkRowValues->RowValue(column->Position());
            // A foreign key with a null column refers to no row and blocks nothing: (7, NULL) is
            // passed over, while (7, A) counts and gives the text 7|A.
            if (value->Null()) {
              anyNull = true;
              break;
            }
            if (i > 0) text += u"|";
            text += value->AsString();
          }
          if (!anyNull) {
            // One live row with a complete key is enough. The row it refers to is not looked up,
            // as all rows of this table are to go.
            violated = key;
            keyText = text;
            break;
          }
        }
      }
      // Unbound and put back before the violation is raised, because the raise leaves the
      // function. The key text was copied for that reason.
      manager->FWorkRowValues->SetRow(nullptr);
      manager->FRowsetManager->PutRow(row);
      if (violated != nullptr)
        manager->RaiseConstraintViolation(
            *violated, FormatPlaceholders(SForeignKeysExist, {keyText, FTable->GetTypeName(), FTable->GetName()}));
      // Multiplied in 64 bits: at row 30,000,000 the product is 3,000,000,000, which no longer
      // fits a signed 32-bit number.
      if (last > 0 && !SetProgress(int32_t(int64_t(n) * 100 / last))) return false;
    }
  }
  return true;
}

// Writes the files one after another as rows, index, BLOBs and published updates. Restore reads
// them in the same order, so a change here needs the same change there. CurrentSize runs on
// through all files for the shared progress, and false from any of them ends the backup.
bool TWYVTableManager::Backup(TWYVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                              int32_t BackupCompression, bool IncludeUpdates) {
  if (!FRowsetManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false)) return false;
  if (!FIndexManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false)) return false;
  if (HasBlobFile() &&
      !FBlobManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize, BackupCompression, false))
    return false;
  // The last argument is the reverse of IncludeUpdates: true leaves the updates out. The other
  // files pass false.
  if (HasPublishedFile() && !FPublishedUpdatesManager->Backup(TargetFileStream, TotalBackupSize, CurrentSize,
                                                              BackupCompression, !IncludeUpdates))
    return false;
  return true;
}

bool TWYVTableManager::Restore(TWYVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                               int32_t BackupCompression) {
  // Each restored file's header is read again: the one in memory belongs
  // to the file that was replaced.
  auto restore = [&](TWYVTableFileManager& m) {
    if (!m.Restore(SourceFileStream, TotalBackupSize, CurrentSize, BackupCompression)) return false;
    TWYVFileStream* stream = m.FileStream();
    // A restored file of size 0 has no header to read. For published updates that case is dealt
    // with further down.
    if (stream != nullptr && stream->Size() > 0) m.ReadHeader(true);
    return true;
  };
  if (!restore(*FRowsetManager)) return false;
  if (!restore(*FIndexManager)) return false;
  if (HasBlobFile()) {
    if (!restore(*FBlobManager)) return false;
  } else {
    // The table has no BLOB file by its definition, so one left from the replaced table is
    // removed.
    FBlobManager->Drop();
  }
  if (HasPublishedFile()) {
    if (!restore(*FPublishedUpdatesManager)) return false;
    TWYVFileStream* stream = FPublishedUpdatesManager->FileStream();
    if (stream != nullptr && stream->Size() == 0) {
      // Backed up without its updates: a fresh header with no blocks (the
      // update counter goes on from the replaced file's).
      FPublishedUpdatesManager->InitializeHeader();
      // Marked modified first, so that the fresh header counts as changed when it is written.
      FPublishedUpdatesManager->SetModified(true);
      FPublishedUpdatesManager->WriteHeader(true);
    }
  } else {
    FPublishedUpdatesManager->Drop();
  }
  return true;
}

// --- Streams ------------------------------------------------------------------------------------------

void TWYVTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream,
                                      bool Decompress) {
  if (!HasBlobFile()) return;
  try {
    // A compressed BLOB is read into a buffer that the manager shares between calls and is then
    // expanded into Stream. The buffer is emptied on the way in and out, so it does not hold on to
    // a large BLOB.
    if (Decompress) {
      FBlobCompressStream->SetSize(0);
      FBlobManager->ReadStream(RowVersion, BlockNumber, *FBlobCompressStream);
      Stream.SetSize(0);
      // An empty result is not given to the decompressor; Stream has already been emptied and
      // stays so.
      if (FBlobCompressStream->Size() > 0) {
        FBlobCompressStream->Position(0);
        FCompression.Decompress(*FBlobCompressStream, Stream);
        Stream.Position(0);
      }
    } else {
      // Stored plain, the BLOB goes straight into Stream, which is neither emptied nor rewound
      // here.
      FBlobManager->ReadStream(RowVersion, BlockNumber, Stream);
    }
  } catch (...) {
    FBlobCompressStream->SetSize(0);
    // The read lock ends on both paths, so a caller must not release it again. Only the early
    // return for a table without a BLOB file leaves the locks alone.
    UnlockObject(ltRead);
    throw;
  }
  FBlobCompressStream->SetSize(0);
  UnlockObject(ltRead);
}

void TWYVTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& CompressedSize,
                                       int32_t BlobCompression, TWYVMemoryStream& BlobStream) {
  if (!HasBlobFile()) return;
  if (BlobStream.Size() > 0 && BlobCompression > 0) {
    try {
      FBlobCompressStream->SetSize(0);
      FCompression.SetCompressionLevel(BlobCompression);
      // Rewound so that the whole BLOB is compressed, wherever the caller left the position. The
      // buffer is rewound below for the same reason before it is written.
      BlobStream.Position(0);
      FCompression.Compress(BlobStream, *FBlobCompressStream);
      FBlobCompressStream->Position(0);
      FBlobManager->WriteStream(RowVersion, BlockNumber, *FBlobCompressStream);
      // The stored length: a BLOB of 10,000 bytes that compresses to 3,000 reports 3,000. It is
      // set after the write, so a failed write leaves the caller's value as it was.
      CompressedSize = FBlobCompressStream->Size();
    } catch (...) {
      FBlobCompressStream->SetSize(0);
      throw;
    }
    FBlobCompressStream->SetSize(0);
    return;
  }
  // An empty BLOB is still written when it has a block number, so that the existing chain is
  // brought up to date. An empty one without a chain needs no block at all. The size reported is
  // then 0.
  if (BlobStream.Size() > 0 || BlockNumber != 0) FBlobManager->WriteStream(RowVersion, BlockNumber, BlobStream);
  CompressedSize = BlobStream.Size();
}

void TWYVTableManager::EvaluateComputedColumn(TWYVComputedColumnExpr* Tokens, TWYVRowsetRowValues& Values,
                                              TWYVValue& ResultValue) {
  // Without an expression or its parent column the result is left as the caller passed it.
  if (Tokens == nullptr || Tokens->Parent() == nullptr) return;
  EvaluateComputed(*Tokens->Parent(), Values, ResultValue);
}

// BlockNumber is passed on by reference and leaves pointing past the record just read, which
// AlterPublishedUpdates uses to walk through the log. Unlike ReadBlobStream, this releases no read
// lock.
void TWYVTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TWYVMemoryStream& Stream, bool Decompress) {
  if (!HasPublishedFile()) return;
  if (Decompress) {
    try {
      FPublishedUpdatesCompressStream->SetSize(0);
      FPublishedUpdatesManager->ReadStream(BlockNumber, *FPublishedUpdatesCompressStream);
      Stream.SetSize(0);
      if (FPublishedUpdatesCompressStream->Size() > 0) {
        FPublishedUpdatesCompressStream->Position(0);
        FCompression.Decompress(*FPublishedUpdatesCompressStream, Stream);
        Stream.Position(0);
      }
    } catch (...) {
      FPublishedUpdatesCompressStream->SetSize(0);
      throw;
    }
    FPublishedUpdatesCompressStream->SetSize(0);
  } else {
    FPublishedUpdatesManager->ReadStream(BlockNumber, Stream);
  }
}

void TWYVTableManager::WritePublishedUpdatesStream(TWYVMemoryStream& Stream, int32_t PublishedUpdatesCompression) {
  if (!HasPublishedFile()) return;
  if (Stream.Size() > 0 && PublishedUpdatesCompression > 0) {
    try {
      FPublishedUpdatesCompressStream->SetSize(0);
      FCompression.SetCompressionLevel(PublishedUpdatesCompression);
      Stream.Position(0);
      FCompression.Compress(Stream, *FPublishedUpdatesCompressStream);
      FPublishedUpdatesCompressStream->Position(0);
      // No block number is passed in or returned, so records are kept in the order in which they
      // are written.
      FPublishedUpdatesManager->WriteStream(*FPublishedUpdatesCompressStream);
    } catch (...) {
      FPublishedUpdatesCompressStream->SetSize(0);
      throw;
    }
    FPublishedUpdatesCompressStream->SetSize(0);
    return;
  }
  // Takes uncompressed records and also empty ones, which are handed on here, unlike an empty BLOB
  // without a chain.
  FPublishedUpdatesManager->WriteStream(Stream);
}

}  // namespace wyv
