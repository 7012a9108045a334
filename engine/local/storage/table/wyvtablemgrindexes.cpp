// TWYVTableManager (wyvtablemgr.h): index creation, alteration, drops and
// builds, and the keys of a row.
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

// --- Indexes ----------------------------------------------------------------------------------------

void TWYVTableManager::CreateIndexBackupCopy() { FIndexManager->CreateBackupCopy(false); }

// The backup puts back the file's contents, so the header is read again afterwards to bring the
// index manager's view in line with the restored file. The failure paths of index creation,
// alteration and dropping end here.
void TWYVTableManager::RestoreIndexBackupCopy() {
  FIndexManager->RestoreBackupCopy(false);
  FIndexManager->ReadHeader(true);
}

// Without an index manager the table's own DropBackupCopy does the work, with only its index flag
// set so the other files' backups are left alone.
void TWYVTableManager::DropIndexBackupCopy() {
  if (FIndexManager) FIndexManager->DropBackupCopy();
  else DropBackupCopy(/*DropRows=*/false, /*DropIndex=*/true, /*DropBlob=*/false, /*DropPublished=*/false);
}

// The catalog must already list the new index, since its definition is read from there. The
// definition, key and navigator lists are kept parallel by index number, so each gains an entry at
// the same position. False means progress reporting stopped the build; then, as after an
// exception, the lists and the index file are put back.
bool TWYVTableManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  TWYVIndexes* indexes = FTable->Indexes();
  // A number equal to IndexCount() appends. With 3 indexes built and 4 in the catalog, 0 to 3 are
  // accepted and 4 is refused.
  if (IndexNumber < 0 || IndexNumber > IndexCount() || IndexNumber >= indexes->Count())
    throw EWYVGeneralException(u"The index number to create is outside the table's indexes");
  CreateIndexBackupCopy();
  bool added = false;
  auto removeState = [&] {
    if (!added) {
      // Before all three inserts are done, a definition list longer than the key list shows that
      // only the definition went in, so only that is taken out.
      if (IndexNumber < IndexCount() && int32_t(FIndexDefs.size()) > int32_t(FKeyValues.size()))
        FIndexDefs.erase(FIndexDefs.begin() + IndexNumber);
      return;
    }
    FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
    FKeyValues.erase(FKeyValues.begin() + IndexNumber);
    FIndexDefs.erase(FIndexDefs.begin() + IndexNumber);
    // A navigator is bound to its index number when constructed, so those from this position on
    // are made anew. Removing index 1 of 4 leaves positions 1 and 2 to rebuild.
    for (int32_t i = IndexNumber; i < IndexCount(); ++i)
      FIndexNavigators[size_t(i)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, i);
  };
  bool built = false;
  try {
    FIndexDefs.insert(FIndexDefs.begin() + IndexNumber, MakeIndexDef(*indexes->GetIndex(IndexNumber)));
    FIndexManager->CreateIndex(IndexNumber);
    FKeyValues.insert(FKeyValues.begin() + IndexNumber, NewKeyValues(IndexDef(IndexNumber)));
    // The null only holds the slot; the loop below replaces it and renumbers the navigators that
    // moved up.
    FIndexNavigators.insert(FIndexNavigators.begin() + IndexNumber, nullptr);
    // Set before the navigators are made, so a failure there or in the build removes the entry
    // from all three lists.
    added = true;
    for (int32_t i = IndexNumber; i < IndexCount(); ++i)
      FIndexNavigators[size_t(i)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, i);
    built = CreateEmpty || BuildIndex(IndexNumber, /*CheckProgress=*/true, /*Repair=*/false);
  } catch (...) {
    removeState();
    RestoreIndexBackupCopy();
    throw;
  }
  if (built) {
    MarkFilesModified();
  } else {
    removeState();
    RestoreIndexBackupCopy();
  }
  return built;
}

// Starts an alteration that EndAlterIndex or CancelAlterIndex finishes. On success the backup
// stays, because both may restore from it. The key and navigator slots are emptied but keep their
// positions, so this index must not be searched or filled until EndAlterIndex sets them again.
void TWYVTableManager::BeginAlterIndex(int32_t IndexNumber) {
  CreateIndexBackupCopy();
  try {
    FIndexManager->AlterIndex(IndexNumber);
    FKeyValues.at(size_t(IndexNumber)).reset();
    FIndexNavigators.at(size_t(IndexNumber)).reset();
    MarkFilesModified();
  } catch (...) {
    RestoreIndexBackupCopy();
    throw;
  }
}

bool TWYVTableManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  bool built = false;
  try {
    FIndexDefs.at(size_t(IndexNumber)) = MakeIndexDef(*FTable->Indexes()->GetIndex(IndexNumber));
    FKeyValues.at(size_t(IndexNumber)) = NewKeyValues(IndexDef(IndexNumber));
    FIndexNavigators.at(size_t(IndexNumber)) = std::make_unique<TWYVIndexNavigator>(*FIndexManager, IndexNumber);
    // Progress cannot stop this build, so it either completes or throws. RemoveDuplicateRows is
    // passed as Repair, which gives up rows whose insert raises WYV_ERR_CORRUPT.
    built = BuildIndex(IndexNumber, false, RemoveDuplicateRows);
  } catch (...) {
    RestoreIndexBackupCopy();
    throw;
  }
  if (built)
    MarkFilesModified();
  else
    RestoreIndexBackupCopy();
  return built;
}

void TWYVTableManager::CancelAlterIndex() { RestoreIndexBackupCopy(); }

// The in-memory lists change only after the index manager reports the drop done. With CreateBackup
// false nothing is restored here on failure, so a caller wanting to undo needs its own backup.
bool TWYVTableManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  if (CreateBackup) CreateIndexBackupCopy();
  bool dropped = false;
  try {
    dropped = FIndexManager->DropIndex(IndexNumber);
    if (dropped) {
      FKeyValues.erase(FKeyValues.begin() + IndexNumber);
      FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
      FIndexDefs.erase(FIndexDefs.begin() + IndexNumber);
      // Later navigators take their new numbers.
      for (int32_t i = IndexNumber; i < IndexCount(); ++i)
        FIndexNavigators[size_t(i)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, i);
      MarkFilesModified();
    }
  } catch (...) {
    if (CreateBackup) RestoreIndexBackupCopy();
    throw;
  }
  if (!dropped && CreateBackup) RestoreIndexBackupCopy();
  return dropped;
}

int32_t TWYVTableManager::CalculateIndexSpace(int32_t IndexNumber) { return FIndexManager->CalculateSpace(IndexNumber); }
int32_t TWYVTableManager::CalculateIndexSlackSpace(int32_t IndexNumber) {
  return FIndexManager->CalculateSlackSpace(IndexNumber);
}
int32_t TWYVTableManager::CalculateIndexInternalPages(int32_t IndexNumber) {
  return FIndexManager->CalculateInternalPages(IndexNumber);
}
void TWYVTableManager::DumpIndex(int32_t IndexNumber, bool RowIDs, std::u16string& Result) {
  FIndexManager->DumpIndex(IndexNumber, RowIDs, Result);
}

// For a non-text index the key refers to the row's values rather than owning them, so it must be
// used before RowValues moves to another row.
void TWYVTableManager::FillKeyValues(TWYVRowValues& RowValues, int32_t IndexNumber, bool WithRowID) {
  TWYVIndexKeyValues& key = *FKeyValues.at(size_t(IndexNumber));
  TWYVIndex* index = FTable->Indexes()->GetIndex(IndexNumber);
  TWYVIndexColumns* columns = index->IndexColumns();
  if (IndexDef(IndexNumber).IsTextIndex()) {
    // Its own value: the text of the first column (one word of it is a key).
    key.Clear();
    TWYVValue& text = KeyColumnValue(RowValues, *columns->GetIndexColumn(0)->GetSourceColumn(),
                                     ChangeKey(IndexNumber, 0), 0);
    // A null text leaves the key cleared.
    if (!text.Null()) key.Items(0)->AsString(text.AsString());
    return;
  }
  const int32_t count = columns->Count();
  if (key.Count() == count) {
    // The key of the index's previous row: its entries point at this row's
    // values in place (a key is filled for every row a change touches).
    for (int32_t i = 0; i < count; ++i)
      key.ReplaceUnowned(i, &KeyColumnValue(RowValues, *columns->GetIndexColumn(i)->GetSourceColumn(), key, i));
  } else {
    key.DeleteAll();
    for (int32_t i = 0; i < count; ++i)
      key.Add(&KeyColumnValue(RowValues, *columns->GetIndexColumn(i)->GetSourceColumn(), key, i));
  }
  const int32_t type = index->IndexType();
  // Only these three index types carry a row ID in the key; others get 0. FindIndexRow passes
  // WithRowID false, so it searches with row ID 0.
  const bool rowID = WithRowID && (type == WYV_INDEX_PLAIN || type == WYV_INDEX_FOREIGN_KEY || type == WYV_INDEX_UNIQUE);
  key.SetRowID(rowID ? RowValues.RowValue(0)->AsInteger() : 0);
}

void TWYVTableManager::InsertRowKey(int32_t IndexNumber, TWYVRowsetRowValues& Values, int32_t RowNumber) {
  TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexNumber));
  if (!IndexDef(IndexNumber).IsTextIndex()) {
    FillKeyValues(Values, IndexNumber, true);
    navigator.Insert(*FKeyValues[size_t(IndexNumber)], RowNumber);
    return;
  }
  std::unique_ptr<TWYVWordList> words = RowTextWords(IndexNumber, Values, ChangeKey(IndexNumber, 0));
  TWYVIndexKeyValues& key = *FKeyValues[size_t(IndexNumber)];
  const int32_t rowID = Values.RowValue(0)->AsInteger();
  // A text index gets one entry per word, all with the same row ID and row number: three words
  // make three inserts. A null word list adds none.
  for (int32_t w = 0; words && w < words->NumWords(); ++w) {
    key.Clear();
    key.Items(0)->AsString(words->Words(w).Value());
    key.SetRowID(rowID);
    navigator.Insert(key, RowNumber);
  }
}

// Inserts a key for every row not marked deleted, in row number order. An empty table skips the
// loop and returns true. False leaves a partly filled index, which CreateIndex rolls back.
bool TWYVTableManager::BuildIndex(int32_t IndexNumber, bool CheckProgress, bool Repair) {
  const int32_t last = FRowsetManager->LastNumber();
  SetProgress(0);
  for (int32_t n = 1; n <= last; ++n) {
    TWYVRowsetRow* row = FetchRow(n, 1);
    try {
      if (row->Status() != rsDeleted) {
        // The inner try lets a row given up under repair go on to the normal release below.
        try {
          InsertRowKey(IndexNumber, *FWorkRowValues, n);
        } catch (const EWYVException& e) {
          // Only a corrupt row under repair is given up; any other failure
          // ends the build, which would otherwise leave rows out of the index.
          if (!Repair || e.ErrorCode() != WYV_ERR_CORRUPT) throw;
          row->SetStatus(rsDeleted);
          row->IncUpdateCounter();
          FRowsetManager->SetNextFreeRow(*row);
          FRowsetManager->DecRowCount();
          FIndexBuildDeletedRows = true;
        }
      }
    } catch (...) {
      // The shared work values are detached before the row goes back, on this path and the normal
      // one, so they never point at a released row.
      FWorkRowValues->SetRow(nullptr);
      FRowsetManager->PutRow(row);
      throw;
    }
    FWorkRowValues->SetRow(nullptr);
    FRowsetManager->PutRow(row);
    // The product is taken in 64 bits: row 30,000,000 times 100 would overflow 32. Row 50 of 200
    // reports 25.
    const bool goOn = SetProgress(int32_t(int64_t(n) * 100 / last));
    if (CheckProgress && !goOn) return false;
  }
  return true;
}

}  // namespace wyv
