// ALTER TABLE in the table manager: the steps that rebuild or re-check a
// table's files for a new definition. The database manager opens the
// existing table's manager and, when files must be rebuilt, a manager of
// the new definition over new files (exclusively); it picks the steps from
// the new definition's alter state, runs them on the existing manager and
// swaps the new files in when every step completed (else drops them).
//
// The new definition's columns know their old positions (OldPosition, -1
// for a new column); indexes and constraints are matched between the two
// definitions by ID. A value that cannot take its column's new type
// becomes NULL with a logged line; any other failure of a row ends the step
// with the logged alteration error and the failure itself.
//
// AlterRows keeps every row number. A deleted slot of the old file becomes
// a free slot of the new one (same number, on the new free list, no BLOB
// chain): its old BLOB numbers would point into other rows' chains of the
// new BLOB file, and a slot on no free list would never be reused.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvprogress.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/services/wyvrowexpressions.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// FormatPlaceholders fills the %s marks in order: here the row's key text comes first, then the
// text of the failure. The order of the arguments at each call has to match the wording.
constexpr char16_t SAlterRowError[] = u"The alteration could not complete due to an error with the row %s (%s)";
constexpr char16_t SValueSetToNull[] =
    u"The value for the %s column has been set to NULL for the row %s due to an error (%s)";
constexpr char16_t SAlteringRows[] = u"Altering rows";
constexpr char16_t SAlteringCheckConstraints[] = u"Altering check constraints";
constexpr char16_t SAlteringObject[] = u"Altering %s %s";
constexpr char16_t SAddingObject[] = u"Adding %s %s";
constexpr char16_t SDroppingObject[] = u"Dropping %s %s";
constexpr char16_t SBackingUpIndexes[] = u"Backing up indexes used for constraints";
constexpr char16_t SAlteringPublishedUpdates[] = u"Altering published updates";
constexpr char16_t SAlterTargetNotEmpty[] = u"The rows file of the %s %s to alter into is not empty";
constexpr char16_t SPublishedNoProgress[] = u"Invalid published updates log block number (%s)";
// Bytes of the index file copied per chunk.
constexpr int32_t kCopyChunkSize = 65536;

// The text of a failure for the alteration messages: an engine error's
// own message, else the displayed one.
std::u16string FailureText(const std::exception& Failure) {
  if (const auto* coded = dynamic_cast<const EWYVException*>(&Failure)) return coded->ErrorMsg();
  if (const auto* engine = dynamic_cast<const EWYVBaseException*>(&Failure)) return engine->Message();
  // An exception from outside the engine has only what(), which is taken to be UTF-8 and converted
  // for the UTF-16 message.
  return FromUtf8(Failure.what());
}

// Values bound to a cached row for a scope; the row goes back at the end.
class HeldRow {
 public:
  HeldRow(TWYVRowsetRowValues& Values, TWYVRowsetManager& Rows, TWYVRowsetRow* Row)
      : FValues(Values), FRows(Rows), FRow(Row) {
    // The row must already be fetched: the constructor only binds it, while the destructor gives
    // it back. This makes early returns and exceptions in the row loops release the cached row.
    FValues.SetRow(Row);
  }
  ~HeldRow() {
    // Unbound before PutRow, so the values do not refer to a row that has gone back to the cache.
    FValues.SetRow(nullptr);
    FRows.PutRow(FRow);
  }
  HeldRow(const HeldRow&) = delete;
  HeldRow& operator=(const HeldRow&) = delete;

 private:
  TWYVRowsetRowValues& FValues;
  TWYVRowsetManager& FRows;
  TWYVRowsetRow* FRow;
};

// Values bound to a scratch row of their own.
struct ScratchRow {
  // Row is declared before Values, so it is created first and destroyed last. The destructor
  // unbinds Values before either member goes, and no values object is left bound to a freed row.
  ScratchRow(TWYVRowsetManager& Rows, TWYVColumns& Columns) : Row(Rows.CreateNewRow()), Values(Rows, Columns) {
    Values.SetRow(Row.get());
  }
  ~ScratchRow() { Values.SetRow(nullptr); }
  ScratchRow(const ScratchRow&) = delete;
  ScratchRow& operator=(const ScratchRow&) = delete;
  std::unique_ptr<TWYVRowsetRow> Row;
  TWYVRowsetRowValues Values;
};

std::unique_ptr<TWYVIndexKeyValues> KeyValuesFor(const TWYVIndexKeyDef& Def) {
  // A text index gets its own kind of key buffer and no column capacity. The other indexes get
  // room for as many values as the definition has key columns.
  if (Def.IsTextIndex()) return std::make_unique<TWYVContainedIndexKeyValues>(Def);
  auto values = std::make_unique<TWYVIndexKeyValues>(Def);
  values->SetCapacity(Def.ColumnCount());
  return values;
}

bool IsKeyConstraint(TWYVConstraint& Constraint) {
  // These three types are the constraints that AlterConstraints handles through an enforcing
  // index. A check constraint is not among them, as it is tested row by row in
  // CheckNewCheckConstraints.
  const int32_t type = Constraint.ConstraintType();
  return type == WYV_CONSTRAINT_PRIMARY_KEY || type == WYV_CONSTRAINT_FOREIGN_KEY || type == WYV_CONSTRAINT_UNIQUE;
}

template <typename T>
T* FindByID(TWYVConfigObjects* List, int32_t ID) {
  // ID 0 counts as no ID and a missing list as an empty one, so both give nullptr. In
  // AlterConstraints this makes a table without old constraints see its key constraints as added.
  if (List == nullptr || ID == 0) return nullptr;
  return static_cast<T*>(List->FindByID(ID, false));
}

}  // namespace

// --- Rows -------------------------------------------------------------------------------------------------

void TWYVTableManager::ConvertRow(TWYVRowValues& OldValues, TWYVRowValues& NewValues, TWYVColumns& NewColumns) {
  // The same NewValues object serves row after row. Without the clear, a new column or one skipped
  // below would keep the value of the row before.
  NewValues.Clear();
  for (int32_t c = 0; c < NewColumns.Count() && c < NewValues.Count(); ++c) {
    TWYVColumn& column = *NewColumns.GetColumn(c);
    // Maps by old position, not by name or order. If the old columns were A, B and the new ones
    // are B, C, A, the old positions are 1, -1, 0: B and A are copied and C stays cleared for the
    // identity, default or generation steps.
    const int32_t old = column.OldPosition();
    // A computed column keeps nothing in the row to carry over.
    if (old < 0 || old >= OldValues.Count() || column.Computed()) continue;
    TWYVRowValue& target = *NewValues.RowValue(c);
    // The try covers one column, so a value that fails to convert costs only itself and the loop
    // goes on. The row can still be refused later, when the cleared column turns out to be a
    // required one.
    try {
      target.Assign(*OldValues.RowValue(old));
    } catch (const std::exception& e) {
      target.Clear();
      LogMessage(FormatPlaceholders(SValueSetToNull, {column.GetName(), RowKeyText(OldValues), FailureText(e)}));
    }
  }
}

// Rebuilds the table by inserting its live rows into NewTableManager through DoInsert. Deleted
// slots are left out and no attempt is made to keep row numbers, which is what sets this apart
// from AlterRows. A false result means the progress or the constraint check was stopped, with the
// new files only partly filled.
bool TWYVTableManager::Alter(TWYVTableManager& NewTableManager) {
  TWYVBaseTable& newTable = NewTableManager.BaseTable();
  // Cleared before the first insert because it is read again after the loop: a true left from
  // earlier work would cause a needless second pass over the rows.
  newTable.SetDelayedConstraintCheck(false);
  // Dropped while the new table is still empty, so the inserted rows meet only the indexes that
  // stay in the definition.
  NewTableManager.DropResultSetIndexes();
  SetProgress(0);
  TWYVRowsetRowValues oldValues(*FRowsetManager, *FTable->Columns());
  ScratchRow fresh(*NewTableManager.FRowsetManager, *newTable.Columns());
  // Row numbers run from 1 to this one inclusive. With an empty file it is 0: the loop does
  // nothing, but the published updates and the headers are still carried over.
  const int32_t last = FRowsetManager->LastNumber();
  for (int32_t n = 1; n <= last; ++n) {
    // The inner block ends before the progress call, so the old row is back in the cache by then
    // and the loop holds one old row at a time.
    TWYVRowsetRow* row = FRowsetManager->GetRow(n, true, 1, FRowsetManager->MaxReadAheadBuffers());
    {
      HeldRow held(oldValues, *FRowsetManager, row);
      if (row->Status() != rsDeleted) {
        ConvertRow(oldValues, fresh.Values, *newTable.Columns());
        int32_t number = 0, version = 0, counter = 0;
        try {
          NewTableManager.DoInsert(fresh.Values, number, version, counter, true);
        } catch (const std::exception& e) {
          // The old values are still bound here, so the message can name the row by its old key.
          // The rethrow passes on the original failure and not the logged text.
          LogMessage(FormatPlaceholders(SAlterRowError, {RowKeyText(oldValues), FailureText(e)}));
          throw;
        }
      }
    }
    if (!SetProgress(TruncatedPercent(n, last))) return false;
  }
  // Runs only when the flag was raised while the rows went in. By then all rows are in the new
  // table, so a check that had to wait can see the complete set.
  if (newTable.DelayedConstraintCheck() &&
      !NewTableManager.CheckAllRows(toInsertRow, SCheckingConstraints, SAlterRowError))
    return false;
  if (!AlterPublishedUpdates(NewTableManager)) return false;
  // The headers are taken over after the inserts and the log copy, which themselves change the new
  // files. They are then marked modified so that the header values count as something to write.
  NewTableManager.AssignFileHeaders(*this);
  NewTableManager.MarkFilesModified();
  return true;
}

// Runs the steps of an insert itself instead of calling DoInsert, so that it can choose the slot.
// With old slots 1 live, 2 deleted and 3 live, the new file gets the same three slots. Index keys
// are stored with row numbers, so an index copied by CopyIndexFile still leads to the right rows.
// Indexes are not touched here; AlterIndexes and AlterConstraints work on them.
bool TWYVTableManager::AlterRows(TWYVTableManager& NewTableManager) {
  TWYVBaseTable& newTable = NewTableManager.BaseTable();
  TWYVColumns& newColumns = *newTable.Columns();
  TWYVRowsetManager& newRows = *NewTableManager.FRowsetManager;
  // The first slot taken must be number 1. A target that already has rows would shift the numbers,
  // so it is refused before anything is written.
  if (newRows.LastNumber() != 0)
    throw EWYVGeneralException(FormatPlaceholders(SAlterTargetNotEmpty, {newTable.GetTypeName(), newTable.GetName()}));
  StatusMessage(SAlteringRows, false);
  SetProgress(0);
  TWYVRowsetRowValues oldValues(*FRowsetManager, *FTable->Columns());
  // Two sets of values over the new file: fresh is a scratch row in which a row is converted and
  // checked, slotValues is bound to the real slot. The slot receives values only once the checks
  // have passed and the BLOBs are saved.
  ScratchRow fresh(newRows, newColumns);
  TWYVRowsetRowValues slotValues(newRows, newColumns);
  std::vector<int32_t> freeSlots;
  int32_t live = 0;
  const int32_t last = FRowsetManager->LastNumber();
  for (int32_t n = 1; n <= last; ++n) {
    TWYVRowsetRow* row = FRowsetManager->GetRow(n, true, 1, FRowsetManager->MaxReadAheadBuffers());
    HeldRow held(oldValues, *FRowsetManager, row);
    // The new file's free list stays empty until the end, so every slot is
    // appended under the old number.
    TWYVRowsetRow* slot = newRows.GetNextFreeRow();
    HeldRow heldSlot(slotValues, newRows, slot);
    // A second guard on the numbering, made before the slot gets a status or values. Any
    // difference between old and new numbers ends the step.
    if (slot->Number() != n)
      throw EWYVGeneralException(FormatPlaceholders(SAlterTargetNotEmpty, {newTable.GetTypeName(), newTable.GetName()}));
    if (row->Status() == rsDeleted) {
      slot->SetStatus(rsDeleted);
      slot->SetVersion(row->Version());
      slot->SetUpdateCounter(row->UpdateCounter());
      slot->SetModified(true);
      // Remembered only, not linked yet. If slot 2 went onto the free list now, GetNextFreeRow
      // could hand it out for old row 3 and the number check above would fail.
      freeSlots.push_back(n);
    } else {
      try {
        // The order matters from here on. Converted values come first, then identity values,
        // generated columns and defaults fill in what is missing, and only then are required
        // columns and check constraints tested. A new required column with a default would fail if
        // the tests came earlier.
        ConvertRow(oldValues, fresh.Values, newColumns);
        NewTableManager.AssignIdentityValues(fresh.Values);
        // Called after AssignIdentityValues, so the last values take in both the identity values
        // carried over and those just given out.
        newRows.UpdateLastValues(fresh.Values);
        NewTableManager.GenerateColumns(fresh.Values, true);
        NewTableManager.ApplyDefaultValues(fresh.Values);
        NewTableManager.CheckRequiredColumns(newTable, fresh.Values);
        NewTableManager.CheckNewCheckConstraints(newTable, fresh.Values);
        // The BLOBs go into new chains of the new file, for the row's version.
        fresh.Values.ClearBlobBlockNumbers();
        fresh.Values.SaveBlobStreams(row->Version());
        // Copied after SaveBlobStreams, so the slot takes the values as the save left them and not
        // the block numbers of the old file.
        slotValues.Assign(fresh.Values);
        slot->SetStatus(rsLive);
        // Version and update counter are the old row's. The row's BLOBs were saved under the same
        // version, so the two agree.
        slot->SetVersion(row->Version());
        slot->SetUpdateCounter(row->UpdateCounter());
        slot->SetModified(true);
        ++live;
      } catch (const std::exception& e) {
        LogMessage(FormatPlaceholders(SAlterRowError, {RowKeyText(oldValues), FailureText(e)}));
        throw;
      }
    }
    if (!SetProgress(TruncatedPercent(n, last))) return false;
  }
  // Linked last to first, so the lowest free number is reused first.
  for (auto it = freeSlots.rbegin(); it != freeSlots.rend(); ++it) {
    // With slots 2, 5 and 9 free, 9 is linked first and 2 last, which leaves 2 at the head of the
    // list, followed by 5 and 9.
    TWYVRowsetRow* slot = newRows.GetRow(*it, false, 0, 0);
    newRows.SetNextFreeRow(*slot);
    slot->SetModified(true);
    newRows.PutRow(slot);
  }
  newRows.AssignHeader(*FRowsetManager);
  // The rows copied: the old header's count when it is sound.
  newRows.SetRowCount(live);
  NewTableManager.MarkFilesModified();
  return true;
}

// --- Checks -------------------------------------------------------------------------------------------------

void TWYVTableManager::CheckRequiredColumns(TWYVBaseTable& Table, TWYVRowValues& RowValues) {
  TWYVColumns* columns = Table.Columns();
  // A table without columns or without required ones passes at once.
  if (columns == nullptr || !columns->HasRequiredColumns()) return;
  TWYVSelectedColumns* required = columns->RequiredColumns();
  for (int32_t i = 0; i < required->Count(); ++i) {
    TWYVColumn& column = *required->GetColumn(i);
    // Position is the column's place in Table, so RowValues must be laid out by the same
    // definition. The first null found raises the error; later columns are not looked at.
    if (RowValues.RowValue(column.Position())->Null()) RaiseNullColumnError(column);
  }
}

void TWYVTableManager::CheckNewCheckConstraints(TWYVBaseTable& Table, TWYVRowValues& RowValues) {
  const TWYVAlterStates states = Table.AlterState();
  // Both conditions are needed: constraints altered in general, and a check constraint added or
  // altered in particular. When check constraints were only dropped, the remaining ones are not
  // evaluated again.
  if (!states.Contains(asConstraintsAltered)) return;
  if (!states.Contains(asCheckConstraintAdded) && !states.Contains(asCheckConstraintAltered)) return;
  TWYVConstraints* constraints = Table.Constraints();
  for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c) {
    TWYVConstraint& constraint = *constraints->GetConstraint(c);
    // Once the states call for it, all visible check constraints of the table are evaluated, not
    // just the changed ones. Other constraint types and hidden ones are passed over.
    if (constraint.ConstraintType() != WYV_CONSTRAINT_CHECK || constraint.Hidden()) continue;
    // Tested inside the loop, so a missing evaluator is an error only for a table that has a
    // visible check constraint to evaluate.
    if (FRowExpressions == nullptr)
      throw EWYVGeneralException(FormatPlaceholders(SNoRowEvaluator, {Table.GetTypeName(), Table.GetName()}));
    // Only a result of 0 counts as a violation; any other result lets the row pass.
    if (FRowExpressions->EvaluateCheck(*this, constraint, RowValues) == 0)
      RaiseConstraintViolation(constraint, SCheckFalse);
  }
}

// Reads the existing rows and changes nothing in them. It fits an alteration in which the rows
// file is not rebuilt but its rows must satisfy the new definition. The first failing row is
// logged and ends the step with its exception.
bool TWYVTableManager::AlterCheckConstraints(TWYVBaseTable& NewTable) {
  StatusMessage(SAlteringCheckConstraints, false);
  SetProgress(0);
  // The rows keep their layout here: the new definition reads them as they are.
  TWYVRowsetRowValues values(*FRowsetManager, *NewTable.Columns());
  const int32_t last = FRowsetManager->LastNumber();
  for (int32_t n = 1; n <= last; ++n) {
    TWYVRowsetRow* row = FRowsetManager->GetRow(n, true, 1, FRowsetManager->MaxReadAheadBuffers());
    {
      HeldRow held(values, *FRowsetManager, row);
      // A deleted slot has no row to test, and its leftover values could otherwise fail the check.
      if (row->Status() != rsDeleted) {
        try {
          CheckRequiredColumns(NewTable, values);
          CheckNewCheckConstraints(NewTable, values);
        } catch (const std::exception& e) {
          LogMessage(FormatPlaceholders(SAlterRowError, {RowKeyText(values), FailureText(e)}));
          throw;
        }
      }
    }
    if (!SetProgress(TruncatedPercent(n, last))) return false;
  }
  return true;
}

bool TWYVTableManager::AlterIdentityColumns(TWYVBaseTable& NewTable) {
  TWYVColumns* columns = NewTable.Columns();
  // Without a rebuild of the rows the columns keep their places in the file.
  const int32_t stored = FTable->Columns()->Count();
  for (int32_t c = 0; columns != nullptr && c < columns->Count() && c < stored; ++c) {
    TWYVColumn& column = *columns->GetColumn(c);
    if (!column.Identity() || !column.AlterRestartIdentity()) continue;
    // The seed becomes the last value on record, which is where later identity values start from.
    // Values already stored in rows stay as they are.
    FRowsetManager->SetLastValue(c, column.SeedValue());
  }
  MarkFilesModified();
  return true;
}

void TWYVTableManager::SetCheckSum(uint32_t NewCheckSum) {
  // The modified mark makes the new checksum count as a change to the files even when no row was
  // touched.
  FTable->AssignCheckSum(NewCheckSum);
  MarkFilesModified();
}

// --- Indexes -------------------------------------------------------------------------------------------------

void TWYVTableManager::DropDefinitionIndex(int32_t IndexNumber) {
  TWYVIndexes* indexes = FTable->Indexes();
  // The index goes from the files first and from the definition second. When DropIndex declines,
  // the definition keeps its index, so the two still match.
  if (!DropIndex(IndexNumber, false)) return;
  // Delete hands over ownership, and the unique_ptr frees the index at the end of the function.
  // Callers must not use their pointer to it afterwards.
  std::unique_ptr<TWYVConfigObject> gone(indexes->Delete(IndexNumber));
}

void TWYVTableManager::DropResultSetIndexes() {
  TWYVIndexes* indexes = FTable->Indexes();
  // Counts down because a deletion moves the later indexes to lower numbers. Going up, deleting
  // index 2 would bring index 3 to number 2 and the loop would step over it.
  for (int32_t i = indexes->Count() - 1; i >= 0; --i)
    if (indexes->GetIndex(i)->ResultSetIndex()) DropDefinitionIndex(i);
}

// Handles an index whose key layout changed, in a file copied from the old table. The old
// definition is put in place for AlterIndex and the new one afterwards. Callers refill the index
// at once, through BuildIndexFromRows or BuildConstraintIndex.
void TWYVTableManager::AlterIndexWithOldKey(int32_t IndexNumber, TWYVIndex& OldIndex) {
  // A reference to the vector's element, so each assignment below changes what IndexDef returns
  // for this number. The at() calls reject a bad number before the definition is replaced.
  auto& def = FIndexDefs.at(size_t(IndexNumber));
  // The navigator and key buffer refer to the definition they were made for.
  FIndexNavigators.at(size_t(IndexNumber)).reset();
  FKeyValues.at(size_t(IndexNumber)).reset();
  // The old tree's pages hold keys of the old layout.
  def = MakeIndexDef(OldIndex);
  try {
    FIndexManager->AlterIndex(IndexNumber);
  } catch (...) {
    // Pages parsed under the old layout leave the cache with it (the new
    // files are dropped after a failure).
    try {
      // A failure of this release is swallowed so that the rethrow below still passes on the one
      // from AlterIndex.
      FIndexManager->ReleaseBuffers(false);
    } catch (...) {
    }
    // The new definition, key buffer and navigator are put back on the failure path too, so the
    // manager can still be closed with a definition that matches its table.
    def = MakeIndexDef(*FTable->Indexes()->GetIndex(IndexNumber));
    FKeyValues[size_t(IndexNumber)] = KeyValuesFor(IndexDef(IndexNumber));
    FIndexNavigators[size_t(IndexNumber)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, IndexNumber);
    throw;
  }
  // The definition comes first because KeyValuesFor reads it, and the navigator is made last over
  // the finished definition.
  def = MakeIndexDef(*FTable->Indexes()->GetIndex(IndexNumber));
  FKeyValues[size_t(IndexNumber)] = KeyValuesFor(IndexDef(IndexNumber));
  FIndexNavigators[size_t(IndexNumber)] = std::make_unique<TWYVIndexNavigator>(*FIndexManager, IndexNumber);
  MarkFilesModified();
}

// Rows may belong to this manager or to the existing table's: when the rows file is not rebuilt,
// the keys of the new index file are read from the old rows. Its layout has to fit this table's
// columns. Keys are only added, so callers pass an index of a new file or one that
// AlterIndexWithOldKey has just prepared.
bool TWYVTableManager::BuildIndexFromRows(TWYVRowsetManager& Rows, int32_t IndexNumber) {
  SetProgress(0);
  TWYVRowsetRowValues values(Rows, *FTable->Columns());
  const int32_t last = Rows.LastNumber();
  for (int32_t n = 1; n <= last; ++n) {
    TWYVRowsetRow* row = Rows.GetRow(n, true, 1, Rows.MaxReadAheadBuffers());
    {
      HeldRow held(values, Rows, row);
      if (row->Status() != rsDeleted) {
        try {
          // The row number goes in with the key, which ties the index to the numbering of Rows.
          InsertRowKey(IndexNumber, values, n);
        } catch (const std::exception& e) {
          LogMessage(FormatPlaceholders(SAlterRowError, {RowKeyText(values), FailureText(e)}));
          throw;
        }
      }
    }
    if (!SetProgress(TruncatedPercent(n, last))) return false;
  }
  return true;
}

bool TWYVTableManager::CopyIndexFile(TWYVTableManager& NewTableManager) {
  StatusMessage(SBackingUpIndexes, false);
  SetProgress(0);
  // What this session's cache holds back belongs in the copy.
  if (FIndexManager->WritePending() || FIndexManager->WritingHeld()) WriteFiles(false);
  TWYVIndexManager& target = *NewTableManager.FIndexManager;
  // Cached pages of the target describe contents that are about to be replaced.
  target.ReleaseBuffers(false);
  TWYVFileStream& from = *FIndexManager->FileStream();
  TWYVFileStream& to = *target.FileStream();
  std::vector<uint8_t> chunk(static_cast<size_t>(kCopyChunkSize));
  bool completed = true;
  {
    // Both locks belong to this block and are released before the target's header is read below.
    TWYVFileStreamLock lockFrom(from);
    TWYVFileStreamLock lockTo(to);
    const int64_t size = from.GetSize();
    to.SetSize(0);
    int64_t position = 0;
    while (position < size) {
      // For a file of 150000 bytes the chunks are 65536, 65536 and 18928. The minimum is taken in
      // 64 bits, and the result always fits the 32-bit count because it is at most one chunk.
      const int32_t want = int32_t(std::min<int64_t>(kCopyChunkSize, size - position));
      from.Seek(position, orBeginning);
      // A short read is reported against the source and a short write against the target, so the
      // error names the file that caused it.
      if (from.Read(chunk.data(), want) != want) FIndexManager->RaiseCorruptError(SErrorReadingHeader);
      to.Seek(position, orBeginning);
      if (to.Write(chunk.data(), want) != want) target.RaiseCorruptError(SErrorFlushingHeader);
      position += want;
      if (!SetProgress(TruncatedPercent(position, size))) {
        // Leaves through a flag instead of a return, so the target's header is still read again
        // after a stopped copy.
        completed = false;
        break;
      }
    }
  }
  target.ReadHeader(false);
  return completed;
}

bool TWYVTableManager::AlterIndexes(TWYVTableManager& NewTableManager) {
  TWYVBaseTable& newTable = NewTableManager.BaseTable();
  const TWYVAlterStates states = newTable.AlterState();
  // Keys are taken from the rows that the altered table will have: the new rows file when it was
  // rebuilt, else the existing one.
  TWYVRowsetManager& rows = states.Contains(asRebuildRows) ? *NewTableManager.FRowsetManager : *FRowsetManager;
  TWYVIndexes* newIndexes = newTable.Indexes();
  if (states.Contains(asRebuildAllIndexes)) {
    if (states.Contains(asIndexesDropped)) NewTableManager.DropResultSetIndexes();
    // In a full rebuild the index type does not matter: indexes that enforce constraints are
    // filled here as well, from an index file that starts without keys.
    for (int32_t i = 0; i < newIndexes->Count(); ++i) {
      TWYVIndex& index = *newIndexes->GetIndex(i);
      StatusMessage(FormatPlaceholders(SAlteringObject, {index.GetTypeName(), index.GetName()}), false);
      if (!NewTableManager.BuildIndexFromRows(rows, i)) return false;
    }
  } else {
    // The copy must come first: dropping and altering below work on the trees inside the copied
    // file, and a later copy would undo them.
    if (!CopyIndexFile(NewTableManager)) return false;
    if (states.Contains(asIndexesDropped)) NewTableManager.DropResultSetIndexes();
    if (states.Contains(asIndexesAltered)) {
      for (int32_t i = 0; i < newIndexes->Count(); ++i) {
        TWYVIndex& index = *newIndexes->GetIndex(i);
        const int32_t type = index.IndexType();
        // Only plain and text indexes are handled. An index that enforces a constraint carries the
        // constraint's type and is left to AlterConstraints, which also checks the rows.
        if (!index.Altered() || (type != WYV_INDEX_PLAIN && type != WYV_INDEX_TEXT)) continue;
        TWYVIndex* old = FindByID<TWYVIndex>(FTable->Indexes(), index.ID());
        if (old == nullptr) continue;
        StatusMessage(FormatPlaceholders(SAlteringObject, {index.GetTypeName(), index.GetName()}), false);
        // The number i is the place in the new definition, while the old layout comes from the
        // index with the same ID. The two may stand at different places in their lists.
        NewTableManager.AlterIndexWithOldKey(i, *old);
        if (!NewTableManager.BuildIndexFromRows(rows, i)) return false;
      }
    }
  }
  NewTableManager.FIndexManager->AssignHeader(*FIndexManager);
  NewTableManager.MarkFilesModified();
  return true;
}

// --- Constraints -----------------------------------------------------------------------------------------

int32_t TWYVTableManager::SetupConstraintIndex(TWYVConstraint& Constraint) {
  TWYVIndexes* indexes = FTable->Indexes();
  std::u16string name = Constraint.GetName();
  // Suffixes go onto the constraint's own name, not onto the last attempt: if PK and PK1 are
  // taken, the next try is PK2 and not PK12.
  for (int32_t suffix = 1; indexes->FindByName(name, false) != nullptr; ++suffix)
    name = Constraint.GetName() + IntegerToString(suffix);
  auto index = std::make_unique<TWYVIndex>(FTable->ConfigRoot(), FTable->Catalog());
  index->SetName(name);
  index->SetParent(indexes);
  index->SetIndexType(Constraint.ConstraintType());
  TWYVConstraintColumns* members = Constraint.ConstraintColumns();
  for (int32_t i = 0; members != nullptr && i < members->Count(); ++i) {
    // The key columns follow the order of the constraint's columns and refer to the same column
    // objects.
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())
        ->SetSourceColumn(static_cast<TWYVConstraintColumn*>(members->Objects(i))->GetColumn());
    index->IndexColumns()->Add(std::move(column));
  }
  index->SetHidden(Constraint.Hidden());
  // The list owns the index from here on; added only points to it. The number is the last place,
  // matching the elements appended to the three vectors below.
  auto* added = static_cast<TWYVIndex*>(indexes->Add(std::move(index)));
  const int32_t number = indexes->Count() - 1;
  added->SetOwnerConstraint(&Constraint);
  // BuildConstraintIndex finds the index through this link, so it has to be set before that call.
  Constraint.SetEnforcingIndex(added);
  try {
    // The three vectors run parallel, with the index number as their subscript. The definition is
    // appended first because the key buffer is made from it.
    FIndexDefs.push_back(MakeIndexDef(*added));
    FKeyValues.push_back(KeyValuesFor(IndexDef(number)));
    FIndexNavigators.push_back(std::make_unique<TWYVIndexNavigator>(*FIndexManager, number));
    FIndexManager->CreateIndex(number);
  } catch (...) {
    // Cutting back to the old length works whichever step failed: a vector that had already grown
    // loses its last element, and one that had not stays as it is. The definition goes last, since
    // the others were built on it.
    FIndexNavigators.resize(size_t(number));
    FKeyValues.resize(size_t(number));
    FIndexDefs.resize(size_t(number));
    std::unique_ptr<TWYVConfigObject> gone(indexes->Delete(number));
    throw;
  }
  MarkFilesModified();
  return number;
}

bool TWYVTableManager::BuildConstraintIndex(TWYVRowsetManager& Rows, TWYVConstraint& Constraint) {
  FTable->SetDelayedConstraintCheck(false);
  const int32_t k = IndexNumberOf(Constraint.GetEnforcingIndex());
  TWYVRowsetRowValues values(Rows, *FTable->Columns());
  const int32_t last = Rows.LastNumber();
  // The first pass checks the rows and adds their keys. The second repeats only the foreign key
  // checks, and only when the first raised the delayed flag. By then the keys of all live rows are
  // in the index, including those of rows that came later.
  for (int pass = 0; pass < 2; ++pass) {
    const bool foreignKeysOnly = pass == 1;
    if (foreignKeysOnly && !FTable->DelayedConstraintCheck()) break;
    SetProgress(0);
    for (int32_t n = 1; n <= last; ++n) {
      TWYVRowsetRow* row = Rows.GetRow(n, true, 1, Rows.MaxReadAheadBuffers());
      {
        HeldRow held(values, Rows, row);
        if (row->Status() != rsDeleted) {
          try {
            // Checked before the row's own key is inserted, so a search for equal keys does not
            // meet the row itself. With the order reversed, a unique constraint could report a row
            // as its own duplicate.
            CheckConstraints(Constraint, values, n, toInsertRow, foreignKeysOnly);
            // Released row by row, so locks on matching keys do not pile up over a long pass.
            UnlockMatchingKeys();
            if (!foreignKeysOnly) InsertRowKey(k, values, n);
          } catch (const std::exception& e) {
            try {
              // The locks are released on the failure path as well. An error in doing so is
              // dropped, since the caller needs the one that stopped the row.
              UnlockMatchingKeys();
            } catch (...) {
            }
            LogMessage(FormatPlaceholders(SAlterRowError, {RowKeyText(values), FailureText(e)}));
            throw;
          }
        }
      }
      if (!SetProgress(TruncatedPercent(n, last))) return false;
    }
  }
  return true;
}

bool TWYVTableManager::AlterConstraints(TWYVTableManager& NewTableManager) {
  TWYVBaseTable& newTable = NewTableManager.BaseTable();
  const TWYVAlterStates states = newTable.AlterState();
  TWYVRowsetManager& rows = states.Contains(asRebuildRows) ? *NewTableManager.FRowsetManager : *FRowsetManager;
  TWYVConstraints* oldConstraints = FTable->Constraints();
  TWYVConstraints* newConstraints = newTable.Constraints();
  TWYVIndexes* newIndexes = newTable.Indexes();
  // With any of these three states the new index file already holds the work of AlterIndexes, and
  // copying the old file over it would destroy that. Only without them is the copy made here.
  if (!states.Contains(asRebuildAllIndexes) && !states.Contains(asIndexesAltered) &&
      !states.Contains(asIndexesDropped) && !CopyIndexFile(NewTableManager))
    return false;
  if (states.Contains(asKeyConstraintDropped)) {
    for (int32_t c = 0; oldConstraints != nullptr && c < oldConstraints->Count(); ++c) {
      TWYVConstraint& old = *oldConstraints->GetConstraint(c);
      if (!IsKeyConstraint(old) || FindByID<TWYVConstraint>(newConstraints, old.ID()) != nullptr) continue;
      StatusMessage(FormatPlaceholders(SDroppingObject, {old.ConstraintTypeName(), old.GetName()}), false);
      // Looked up in the new definition by the enforcing index's ID; null means that index is
      // already gone. The number is asked for just before the drop because earlier drops may have
      // shifted it.
      TWYVIndex* index = FindByID<TWYVIndex>(newIndexes, old.EnforcingIndexID());
      if (index != nullptr) NewTableManager.DropDefinitionIndex(NewTableManager.IndexNumberOf(index));
    }
  }
  if (states.Contains(asKeyConstraintAdded)) {
    for (int32_t c = 0; newConstraints != nullptr && c < newConstraints->Count(); ++c) {
      TWYVConstraint& added = *newConstraints->GetConstraint(c);
      if (!IsKeyConstraint(added) || FindByID<TWYVConstraint>(oldConstraints, added.ID()) != nullptr) continue;
      StatusMessage(FormatPlaceholders(SAddingObject, {added.ConstraintTypeName(), added.GetName()}), false);
      // Creates the index under the new definition, then the build below checks the rows and fills
      // it. A violation found there ends the whole step.
      NewTableManager.SetupConstraintIndex(added);
      if (!NewTableManager.BuildConstraintIndex(rows, added)) return false;
    }
  }
  if (states.Contains(asKeyConstraintAltered)) {
    for (int32_t c = 0; newConstraints != nullptr && c < newConstraints->Count(); ++c) {
      TWYVConstraint& altered = *newConstraints->GetConstraint(c);
      if (!IsKeyConstraint(altered) || !altered.Altered()) continue;
      TWYVConstraint* old = FindByID<TWYVConstraint>(oldConstraints, altered.ID());
      if (old == nullptr) continue;
      // The old constraint's index supplies the key layout that the copied tree was written with,
      // the new one supplies the number to work on. Without both there is nothing to convert.
      TWYVIndex* oldIndex = old->GetEnforcingIndex();
      TWYVIndex* index = altered.GetEnforcingIndex();
      if (oldIndex == nullptr || index == nullptr) continue;
      StatusMessage(FormatPlaceholders(SAlteringObject, {altered.ConstraintTypeName(), altered.GetName()}), false);
      NewTableManager.AlterIndexWithOldKey(NewTableManager.IndexNumberOf(index), *oldIndex);
      if (!NewTableManager.BuildConstraintIndex(rows, altered)) return false;
    }
  }
  NewTableManager.FIndexManager->AssignHeader(*FIndexManager);
  NewTableManager.MarkFilesModified();
  return true;
}

// --- Published updates --------------------------------------------------------------------------------------

bool TWYVTableManager::AlterPublishedUpdates(TWYVTableManager& NewTableManager) {
  // The update log's storage comes with the published table; a table that
  // is not published on both sides has no records to carry over.
  if (!HasPublishedFile() || !NewTableManager.HasPublishedFile()) return true;
  StatusMessage(SAlteringPublishedUpdates, false);
  SetProgress(0);
  // Each side follows its own table's setting. If the old table compressed and the new one does
  // not, a record is decompressed here and stored plain; if both do, it is decompressed and
  // compressed again at the new level.
  const bool decompress = FTable->PublishCompression() > 0;
  const int32_t compression = NewTableManager.BaseTable().PublishCompression();
  const int32_t last = FPublishedUpdatesManager->LastNumber();
  TWYVMemoryStream record(CharacterSet());
  int32_t block = 1;
  while (block >= 1 && block <= last) {
    // The read moves block on to the next record, so the start is kept to prove progress. If the
    // read of block 4 left block at 4 or lower, the loop would repeat forever; the check raises an
    // error instead.
    const int32_t at = block;
    record.SetSize(0);
    ReadPublishedUpdatesStream(block, record, decompress);
    // A record always ends past its first block.
    if (block <= at)
      FPublishedUpdatesManager->RaiseCorruptError(FormatPlaceholders(SPublishedNoProgress, {IntegerToString(block)}));
    // Rewound because an uncompressed read sets no position itself and the whole record has to be
    // written.
    record.Position(0);
    NewTableManager.WritePublishedUpdatesStream(record, compression);
    // The blocks before the current one are done. With 10 blocks, the last record leaves block at
    // 11, which counts as 10 of 10; the minimum caps a value beyond that.
    if (!SetProgress(TruncatedPercent(std::min(block - 1, last), last))) return false;
  }
  NewTableManager.FPublishedUpdatesManager->AssignHeader(*FPublishedUpdatesManager);
  NewTableManager.MarkFilesModified();
  return true;
}

}  // namespace wyv
