// Verify, repair and optimize of a base table (TWYVTableManager): the files'
// own structure checks, the row pass (VARCHAR lengths, BLOB chains,
// constraints, index keys), the repairs with their index rebuilds, and the
// copy of every row in an index's order into a new table.
//
// Repair keeps the first row of a duplicated primary or unique key: the
// verify operation's key check counts only live rows numbered below the row
// checked, so of two rows with one key the later one is deleted and the
// earlier one stays.
//
// Rows and indexes are checked both ways: the row pass looks up each live
// row's key, and a walk of each index then finds entries that name no live
// row (or one row twice) and counts the entries against the rows. After a
// repair every index agrees with the live rows both ways.
#include <algorithm>
#include <cstring>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

constexpr char16_t SVerificationStarted[] = u"Verification of the %s %s started at %s";
constexpr char16_t SVerificationEnded[] = u"Verification of the %s %s ended at %s";
constexpr char16_t SVerifyingLogical[] = u"Verifying table contents (logical)";
constexpr char16_t SVerifyTableError[] = u"Verification error for the %s %s (%s) - %s";
constexpr char16_t SVerifyObjectError[] = u"Verification error for the %s %s in the %s %s (%s) - %s";
constexpr char16_t SInvalidStringSize[] = u"Invalid string column size in the row %s (%s)";
constexpr char16_t SInvalidBlobBlockNumber[] = u"Invalid BLOB block number in the row %s (%s)";
constexpr char16_t SInvalidBlobRowVersion[] = u"Invalid BLOB row version in the row %s (%s)";
constexpr char16_t SInvalidBlobSize[] = u"Invalid BLOB size in the row %s (%s)";
constexpr char16_t SRowDeleted[] = u"Row %s deleted (%s)";
constexpr char16_t SInvalidIndexKey[] = u"Invalid index key value for row %s (%s)";
constexpr char16_t SInvalidTextIndexKey[] = u"Invalid text index key value for row %s";
constexpr char16_t SInvalidIndexKeyRow[] = u"Invalid index key row number %s (%s)";
constexpr char16_t SInvalidIndexKeyCount[] = u"Invalid index key count %s (%s)";
constexpr char16_t SRebuildingIndex[] = u"Rebuilding index %s";
constexpr char16_t SOptimizationStarted[] = u"Optimization of the %s %s started at %s";
constexpr char16_t SOptimizationEnded[] = u"Optimization of the %s %s ended at %s";
constexpr char16_t SOptimizeRowError[] = u"The optimization could not complete due to an error with the row %s (%s)";
constexpr char16_t SOptimizeRowsMissing[] =
    u"The optimization could not complete because the index %s holds %s of the %s rows of the %s %s";

std::u16string Text(int64_t Value) { return IntegerToString(Value); }

std::u16string NowText() {
  return TimestampToString(CurrentTimestamp(false), true);
}

// The stored character count of a VARCHAR value, unclamped.
uint16_t StoredVarCount(TWYVRowsetRowValues& Values, TWYVColumn& Column) {
  const uint8_t* p = Values.BufferStream()->Memory() + Column.RowOffset() + RowAreaDataOffset;
  return uint16_t(p[0] | (p[1] << 8));
}

void SetStoredVarCount(TWYVRowsetRowValues& Values, TWYVColumn& Column, int32_t Count) {
  uint8_t* p = Values.BufferStream()->Memory() + Column.RowOffset() + RowAreaDataOffset;
  p[0] = uint8_t(Count & 0xFF);
  p[1] = uint8_t((Count >> 8) & 0xFF);
}

bool IsVarChar(TWYVColumn& Column) {
  return !Column.Computed() && Column.DataType() == tcCharacter && Column.SubType() == subNone;
}

// The row values bound to a row for the length of a scope.
class BoundRow {
 public:
  BoundRow(TWYVRowsetRowValues& Values, TWYVRowsetManager& Rows, TWYVRowsetRow* Row)
      : FValues(Values), FRows(Rows), FRow(Row) {
    FValues.SetRow(Row);
  }
  ~BoundRow() {
    FValues.SetRow(nullptr);
    FRows.PutRow(FRow);
  }
  BoundRow(const BoundRow&) = delete;
  BoundRow& operator=(const BoundRow&) = delete;

 private:
  TWYVRowsetRowValues& FValues;
  TWYVRowsetManager& FRows;
  TWYVRowsetRow* FRow;
};

}  // namespace

std::u16string TWYVTableManager::RowKeyText(TWYVRowValues& RowValues) {
  FillKeyValues(RowValues, 0, true);
  return KeyText(*FKeyValues.at(0));
}

void TWYVTableManager::LogVerifyError(std::u16string_view Msg, TWYVConfigObject* Object, bool Repair) {
  const std::u16string fixed = Repair ? SFixed : SNotFixed;
  if (Object == nullptr) {
    LogMessage(FormatPlaceholders(SVerifyTableError, {FTable->GetName(), FTable->GetTypeName(), std::u16string(Msg), fixed}));
    return;
  }
  LogMessage(FormatPlaceholders(SVerifyObjectError, {Object->GetTypeName(), Object->GetName(), FTable->GetName(),
                                                     FTable->GetTypeName(), std::u16string(Msg), fixed}));
}

bool TWYVTableManager::VerifyFiles(bool& FoundErrors, bool Repair) {
  bool found = false;
  const bool rows = FRowsetManager->Verify(found, Repair);
  if (rows) {
    FIndexManager->Verify(found, Repair);
    if (HasBlobFile()) FBlobManager->Verify(found, Repair);
    if (HasPublishedFile()) FPublishedUpdatesManager->Verify(found, Repair);
  }
  FoundErrors = FoundErrors || found;
  return rows;
}

void TWYVTableManager::MarkRowDeleted(TWYVRowsetRow& Row) {
  Row.SetStatus(rsDeleted);
  Row.IncUpdateCounter();
  FRowsetManager->SetNextFreeRow(Row);
  FRowsetManager->DecRowCount();
}

void TWYVTableManager::VerifyBlobColumn(TWYVColumn& Column, TWYVRowsetRowValues& Values, TWYVRowsetRow& Row,
                                        TWYVSparseBitmap& Seen, bool& FoundErrors, bool Repair) {
  TWYVRowValue& value = *Values.RowValue(Column.Position());
  const int32_t block = value.GetBlobBlockNumber();
  const int32_t stored = value.GetBlobSize();
  const int32_t last = FBlobManager->LastNumber();
  auto finding = [&](std::u16string_view Format, int64_t Detail) {
    FoundErrors = true;
    LogVerifyError(FormatPlaceholders(Format, {RowKeyText(Values), Text(Detail)}), &Column, Repair);
  };
  auto empty = [&] {
    value.SetBlobBlockNumber(0);
    value.SetBlobSize(0);
    Row.SetModified(true);
  };
  if (block == 0) {
    // An empty value keeps no size: a stored one would not read.
    if (stored != 0) {
      finding(SInvalidBlobSize, stored);
      if (Repair) empty();
    }
    return;
  }
  if (block < 0 || block > last) {
    finding(SInvalidBlobBlockNumber, block);
    if (Repair) empty();
    return;
  }
  if (Seen.BitSet(block)) {
    // Two rows share one chain: the later one gives it up.
    finding(SInvalidBlobBlockNumber, block);
    if (Repair) empty();
    return;
  }
  Seen.SetBit(block);
  TWYVBlobBlock* first = FBlobManager->GetBlock(block, false, 0);
  try {
    if (first->BlockType() != 1) {
      finding(SInvalidBlobBlockNumber, first->BlockType());
      if (Repair) empty();
    } else if (stored != 0) {
      // Both are looked at, so that one repair leaves neither behind.
      if (first->Version() != Row.Version()) {
        finding(SInvalidBlobRowVersion, first->Version());
        if (Repair) {
          first->SetVersion(Row.Version());
          first->SetModified(true);
        }
      }
      if (first->TotalSize() != stored) {
        finding(SInvalidBlobSize, first->TotalSize());
        if (Repair) {
          value.SetBlobSize(first->TotalSize());
          Row.SetModified(true);
        }
      }
    } else if (first->Version() == 0 && Row.Version() >= 0) {
      finding(SInvalidBlobRowVersion, first->Version());
      if (Repair) {
        first->SetVersion(Row.Version());
        first->SetModified(true);
      }
    }
  } catch (...) {
    FBlobManager->PutBlock(first);
    throw;
  }
  FBlobManager->PutBlock(first);
}

bool TWYVTableManager::VerifyRows(bool& FoundErrors, bool Repair) {
  ReportVerification(SVerifyingLogical);
  SetProgress(0);
  TWYVSparseBitmap seen;
  TWYVSparseBitmap live;
  int64_t liveRows = 0;
  std::vector<int64_t> words(size_t(IndexCount()), 0);
  TWYVRowsetRowValues values(*FRowsetManager, *FTable->Columns());
  TWYVColumns& columns = *FTable->Columns();
  // Only the rows wholly in the file: a verification that repairs nothing
  // reads no further than the file's structure check found rows.
  const int32_t last = std::min(FRowsetManager->LastNumber(), FRowsetManager->VerifiedLastNumber());
  for (int32_t n = 1; n <= last; ++n) {
    TWYVRowsetRow* row = FRowsetManager->GetRow(n, true, 1, FRowsetManager->MaxReadAheadBuffers());
    {
      BoundRow bound(values, *FRowsetManager, row);
      // A slot that holds no row (a status byte that is neither live nor
      // deleted, no row ID) was reported by the rows file's check, and
      // freed by its repair: nothing is read there.
      if (TWYVRowsetManager::HoldsRow(*row)) {
        for (int32_t c = 0; c < columns.Count(); ++c) {
          TWYVColumn& column = *columns.GetColumn(c);
          if (!IsVarChar(column) || values.RowValue(c)->Null()) continue;
          const int32_t count = StoredVarCount(values, column);
          if (count <= column.Length()) continue;
          FoundErrors = true;
          LogVerifyError(FormatPlaceholders(SInvalidStringSize, {RowKeyText(values), Text(count)}), &column, Repair);
          if (Repair) {
            SetStoredVarCount(values, column, column.Length());
            row->SetModified(true);
          }
        }
        if (HasBlobFile()) {
          for (int32_t c = 0; c < columns.Count(); ++c) {
            TWYVColumn& column = *columns.GetColumn(c);
            if (column.DataType() == tcLob) VerifyBlobColumn(column, values, *row, seen, FoundErrors, Repair);
          }
        }
        try {
          CheckRowConstraints(values, n, toVerifyRow, false);
          ReleaseConstraintRowLocks();
        } catch (const EWYVException& e) {
          ReleaseConstraintRowLocks();
          if (e.ErrorCode() == WYV_ERR_CONSTRAINT_VIOLATION) {
            FoundErrors = true;
            LogVerifyError(FormatPlaceholders(SRowDeleted, {RowKeyText(values), e.ErrorMsg()}), nullptr, Repair);
            if (Repair) {
              MarkRowDeleted(*row);
              FConstraintsDeletedRows = true;
              for (int32_t i = 0; i < IndexCount(); ++i) SetRequiresRebuild(i, true);
            }
          }
        }
      }
      if (TWYVRowsetManager::HoldsRow(*row)) {
        live.SetBit(n);
        ++liveRows;
        for (int32_t i = 0; i < IndexCount(); ++i) {
          if (RequiresRebuild(i)) continue;
          const bool text = IndexDef(i).IsTextIndex();
          if (text) words[size_t(i)] += TextKeyCount(values, i);
          const bool present = text ? VerifyTextKeys(values, n, i) : VerifyKey(values, n, i);
          if (present) continue;
          FoundErrors = true;
          TWYVIndex* index = FTable->Indexes()->GetIndex(i);
          const std::u16string key = RowKeyText(values);
          LogVerifyError(text ? FormatPlaceholders(SInvalidTextIndexKey, {key})
                              : FormatPlaceholders(SInvalidIndexKey, {key, KeyText(*FKeyValues[size_t(i)])}),
                         index, Repair);
          SetRequiresRebuild(i, true);
        }
      }
    }
    if (!SetProgress(int32_t(int64_t(n) * 100 / last))) return false;
  }
  VerifyIndexEntries(FoundErrors, Repair, live, liveRows, words);
  return true;
}

void TWYVTableManager::VerifyIndexEntries(bool& FoundErrors, bool Repair, const TWYVSparseBitmap& Live,
                                          int64_t LiveRows, const std::vector<int64_t>& Words) {
  for (int32_t i = 0; i < IndexCount(); ++i) {
    if (RequiresRebuild(i)) continue;
    TWYVIndex* index = FTable->Indexes()->GetIndex(i);
    const bool text = IndexDef(i).IsTextIndex();
    const int64_t expected = text ? Words[size_t(i)] : LiveRows;
    auto finding = [&](std::u16string_view Text) {
      FoundErrors = true;
      LogVerifyError(Text, index, Repair);
      SetRequiresRebuild(i, true);
    };
    TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(i));
    TWYVSparseBitmap named;
    int64_t entries = 0;
    try {
      bool changes = false;
      for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) {
        const int32_t n = navigator.GetRowNumber();
        // A row of a text index has an entry per word; of any other, one.
        const bool twice = !text && n > 0 && named.BitSet(n);
        if (n < 1 || !Live.BitSet(n) || twice) {
          finding(FormatPlaceholders(SInvalidIndexKeyRow,
                                     {Text(n), TWYVIndexManager::KeyValuesText(navigator.Key())}));
          break;
        }
        if (!text) named.SetBit(n);
        ++entries;
      }
    } catch (const EWYVException&) {
      // The structure check walked every page already; a page that still
      // fails to read leaves the index to be rebuilt.
      if (!RequiresRebuild(i)) finding(FormatPlaceholders(SInvalidIndexKeyCount, {Text(entries), Text(expected)}));
      continue;
    }
    if (!RequiresRebuild(i) && entries != expected)
      finding(FormatPlaceholders(SInvalidIndexKeyCount, {Text(entries), Text(expected)}));
  }
}

bool TWYVTableManager::RebuildMarkedIndexes(bool& Rebuilt) {
  for (int attempt = 0;; ++attempt) {
    try {
      for (int32_t i = 0; i < IndexCount(); ++i) {
        if (!RequiresRebuild(i)) continue;
        ReportVerification(FormatPlaceholders(SRebuildingIndex, {FTable->Indexes()->GetIndex(i)->GetName()}));
        BeginAlterIndex(i);
        if (!EndAlterIndex(i, true)) return false;
        SetRequiresRebuild(i, false);
        Rebuilt = true;
      }
      return true;
    } catch (...) {
      if (attempt > 0) throw;
      // The index file is started over and every index built again.
      FIndexManager->Empty();
      for (int32_t i = 0; i < IndexCount(); ++i) SetRequiresRebuild(i, true);
    }
  }
}

bool TWYVTableManager::Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly) {
  LogMessage(FormatPlaceholders(SVerificationStarted, {FTable->GetTypeName(), FTable->GetName(), NowText()}));
  FConstraintsDeletedRows = false;
  FIndexBuildDeletedRows = false;
  bool result = false;
  try {
    // A write cut short may have left rows and keys that disagree either
    // way: the rows are read and every index rebuilt, however little was
    // asked. The marks follow the files' own checks, which start every
    // index's mark afresh.
    const bool interrupted = FRowsetManager->Writing() || FIndexManager->Writing() ||
                             (HasBlobFile() && FBlobManager->Writing()) ||
                             (HasPublishedFile() && FPublishedUpdatesManager->Writing());
    if (interrupted) StructureOnly = false;
    result = VerifyFiles(FoundErrors, RepairErrors);
    if (interrupted)
      for (int32_t i = 0; i < IndexCount(); ++i) SetRequiresRebuild(i, true);
    if (result && !StructureOnly) VerifyRows(FoundErrors, RepairErrors);
    if (result && RepairErrors) {
      if (FoundErrors) {
        MarkFilesModified();
        Write(false);
      }
      // An index rebuilt for a mark of an earlier verification is a change
      // too, and written like the others.
      bool rebuilt = false;
      if (!RebuildMarkedIndexes(rebuilt)) result = false;
      if (result && (FConstraintsDeletedRows || FIndexBuildDeletedRows)) {
        bool found = false;
        result = FRowsetManager->Verify(found, true);
      }
      if (FoundErrors || rebuilt) {
        MarkFilesModified();
        Write(false);
      }
    }
  } catch (...) {
    LogMessage(FormatPlaceholders(SVerificationEnded, {FTable->GetTypeName(), FTable->GetName(), NowText()}));
    throw;
  }
  LogMessage(FormatPlaceholders(SVerificationEnded, {FTable->GetTypeName(), FTable->GetName(), NowText()}));
  return result;
}

bool TWYVTableManager::CheckAllRows(TWYVTableOperation Operation, std::u16string_view StatusText,
                                    std::u16string_view ErrorFormat) {
  if (Operation != toDeleteRow) StatusMessage(StatusText, false);
  SetProgress(0);
  TWYVRowsetRowValues values(*FRowsetManager, *FTable->Columns());
  const int32_t last = FRowsetManager->LastNumber();
  for (int32_t n = 1; n <= last; ++n) {
    TWYVRowsetRow* row = FRowsetManager->GetRow(n, true, 1, FRowsetManager->MaxReadAheadBuffers());
    {
      BoundRow bound(values, *FRowsetManager, row);
      if (row->Status() != rsDeleted) {
        try {
          // The row's own keys are in the indexes already: only its
          // foreign keys are tested again.
          CheckRowConstraints(values, n, Operation, true);
          ReleaseConstraintRowLocks();
          UnlockMatchingKeys();
        } catch (const EWYVException& e) {
          ReleaseConstraintRowLocks();
          LogMessage(FormatPlaceholders(ErrorFormat, {RowKeyText(values), e.ErrorMsg()}));
          throw;
        }
      }
    }
    if (!SetProgress(int32_t(int64_t(n) * 100 / last))) return false;
  }
  return true;
}

bool TWYVTableManager::Optimize(TWYVTableManager& NewTableManager, int32_t IndexToUse) {
  LogMessage(FormatPlaceholders(SOptimizationStarted, {FTable->GetTypeName(), FTable->GetName(), NowText()}));
  auto ended = [&] {
    LogMessage(FormatPlaceholders(SOptimizationEnded, {FTable->GetTypeName(), FTable->GetName(), NowText()}));
  };
  try {
    SetProgress(0);
    NewTableManager.BaseTable().SetDelayedConstraintCheck(false);
    TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexToUse));
    TWYVRowsetRowValues oldValues(*FRowsetManager, *FTable->Columns());
    TWYVRowsetManager& newRows = *NewTableManager.RowsetManager();
    auto scratch = newRows.CreateNewRow();
    TWYVRowsetRowValues newValues(newRows, *NewTableManager.GetColumns());
    newValues.SetRow(scratch.get());
    const int32_t last = std::max(1, FRowsetManager->LastNumber());
    int64_t copied = 0;
    bool changes = false;
    bool more = navigator.First(changes);
    bool cancelled = false;
    try {
      while (more) {
        const int32_t number = navigator.GetRowNumber();
        const int32_t ahead = navigator.GetReadAhead(number, 1, FRowsetManager->MaxReadAheadBuffers());
        TWYVRowsetRow* row = FRowsetManager->GetRow(number, ahead > 0, 1, ahead);
        {
          BoundRow bound(oldValues, *FRowsetManager, row);
          newValues.Clear();
          // A computed value is not copied: the new table computes it.
          for (int32_t c = 0; c < oldValues.Count() && c < newValues.Count(); ++c)
            if (!newValues.RowValue(c)->Column().Computed()) newValues.RowValue(c)->Assign(*oldValues.RowValue(c));
          int32_t newNumber = 0, version = 0, counter = 0;
          try {
            NewTableManager.DoInsert(newValues, newNumber, version, counter, true);
          } catch (const EWYVException& e) {
            LogMessage(FormatPlaceholders(SOptimizeRowError, {RowKeyText(oldValues), e.ErrorMsg()}));
            throw;
          }
        }
        ++copied;
        if (!SetProgress(int32_t(std::min<int64_t>(100, copied * 100 / last)))) {
          cancelled = true;
          break;
        }
        more = navigator.Next(changes);
      }
    } catch (...) {
      newValues.SetRow(nullptr);
      throw;
    }
    newValues.SetRow(nullptr);
    if (cancelled) {
      ended();
      return false;
    }
    // An index that lost keys would leave rows out in silence.
    if (copied != FRowsetManager->RowCount()) {
      throw EWYVGeneralException(FormatPlaceholders(
          SOptimizeRowsMissing, {FTable->Indexes()->GetIndex(IndexToUse)->GetName(), Text(copied),
                                 Text(FRowsetManager->RowCount()), FTable->GetTypeName(), FTable->GetName()}));
    }
    // Foreign keys into a table under maintenance were left for a pass
    // over the whole new table.
    bool completed = !NewTableManager.BaseTable().DelayedConstraintCheck() ||
                     NewTableManager.CheckAllRows(toInsertRow, SCheckingConstraints, SOptimizeRowError);
    completed = completed && AlterPublishedUpdates(NewTableManager);
    if (!completed) {
      ended();
      return false;
    }
    NewTableManager.AssignFileHeaders(*this);
    NewTableManager.MarkFilesModified();
  } catch (...) {
    ended();
    throw;
  }
  ended();
  return true;
}

}  // namespace wyv
