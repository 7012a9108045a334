// The row changes of a base table: DoInsert, DoUpdate, DoDelete with the
// identity, default and generated values of a row, the keys of every index,
// the NOT NULL check and the primary-key, unique, foreign-key and CHECK
// constraints, and the row locks a foreign-key check takes in the
// referenced table.
//
// Every check comes before any change. A change that fails half-way (an
// I/O error in its second index, a BLOB write) is undone in the cache: the
// file managers keep the before-images of every buffer and header field
// the change touched (BeginChangeImage) and put them back, so that the next
// write never puts half a change on disk, in or out of a transaction.
#include <algorithm>
#include <memory>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyvradixpass.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/services/wyvrowexpressions.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

constexpr char16_t SNullColumn[] = u"The %s %s in the %s %s cannot be NULL";
constexpr char16_t SNullPrimaryKey[] = u"NULL values are not allowed in a primary key";
constexpr char16_t SDuplicateKey[] = u"Duplicate key %s found";
constexpr char16_t SForeignKeyNoMatch[] =
    u"The foreign key %s does not match any existing primary or unique key in the %s %s";
constexpr char16_t SCannotLockMatchingKey[] = u"Cannot lock the matching primary or unique key %s in the %s %s";
constexpr char16_t SCannotUnlockKey[] = u"Cannot unlock a primary or unique key %s in the %s %s";

// Two values differ under a collation; NULL equals only NULL.
bool ValuesDiffer(TWYVValue& A, TWYVValue& B, int32_t Collation) {
  // Two stored integers (a row's key column and the stored row's) compare
  // in their areas, without the virtual reads.
  const int32_t stored = TWYVStaticRowValue::StoredIntegersDiffer(A, B);
  if (stored >= 0) return stored != 0;
  const bool nullA = A.Null();
  const bool nullB = B.Null();
  if (nullA || nullB) return nullA != nullB;
  // The integer types of a key compare as Compare does, without its second
  // look at the NULLs.
  const int32_t type = A.DataType();
  if (type == B.DataType()) {
    if (type == tcInteger) return A.GetIntegerValue() != B.GetIntegerValue();
    if (type == tcBigInt) return A.GetLargeIntValue() != B.GetLargeIntValue();
    if (type == tcSmallInt) return A.GetSmallIntValue() != B.GetSmallIntValue();
  }
  return A.Compare(B, 0, false, Collation) != 0;
}

// Releases the ltTransaction a row change took (nested counts) at its end.
class TRowChangeLock {
 public:
  explicit TRowChangeLock(TWYVSchemaObjectManager& Manager) : FManager(Manager) {}
  ~TRowChangeLock() {
    try {
      FManager.UnlockObject(ltTransaction);
    } catch (...) {
      // The change's own failure is the one reported.
    }
  }
  TRowChangeLock(const TRowChangeLock&) = delete;
  TRowChangeLock& operator=(const TRowChangeLock&) = delete;

 private:
  TWYVSchemaObjectManager& FManager;
};

// Releases another table's read lock taken by its CheckForChanges.
class TReadRelease {
 public:
  explicit TReadRelease(TWYVTableManager& Manager) : FManager(Manager) {}
  ~TReadRelease() {
    try {
      FManager.UnlockObject(ltRead);
    } catch (...) {
    }
  }
  TReadRelease(const TReadRelease&) = delete;
  TReadRelease& operator=(const TReadRelease&) = delete;

 private:
  TWYVTableManager& FManager;
};

}  // namespace

// --- Values of a row ----------------------------------------------------------------------------------

bool TWYVTableManager::PassesMaintenanceTest(TWYVColumn& Column) {
  if (!FTable->InMaintenance()) return true;
  return FTable->AlterState().Contains(asRebuildRows) && Column.OldPosition() == -1;
}

void TWYVTableManager::AssignIdentityValues(TWYVRowValues& RowValues) {
  TWYVColumns* columns = FTable->Columns();
  if (!columns->HasIdentityColumns() || (FTable->Cached() && FTable->LoadingCache())) return;
  TWYVSelectedColumns* identity = columns->IdentityColumns();
  for (int32_t i = 0; i < identity->Count(); ++i) {
    TWYVColumn& column = *identity->GetColumn(i);
    TWYVRowValue* value = RowValues.RowValue(column.Position());
    if (column.DefaultIdentity() && !value->Null()) continue;
    if (!PassesMaintenanceTest(column)) continue;
    const int32_t next = FRowsetManager->GetLastValue(column.Position());
    value->AsInteger(next);
    column.SetLastValue(next);
  }
}

void TWYVTableManager::GenerateColumns(TWYVRowValues& RowValues, bool All) {
  TWYVColumns* columns = FTable->Columns();
  if (!columns->HasGeneratedColumns()) return;
  TWYVSelectedColumns* generated = columns->GeneratedColumns();
  for (int32_t i = 0; i < generated->Count(); ++i) {
    TWYVColumn& column = *generated->GetColumn(i);
    if (!PassesMaintenanceTest(column)) continue;
    TWYVRowValue* value = RowValues.RowValue(column.Position());
    if (!All && !column.ReferencesFunctions() && !value->Modified()) continue;
    if (FRowExpressions == nullptr)
      throw EWYVGeneralException(FormatPlaceholders(SNoRowEvaluator, {FTable->GetTypeName(), FTable->GetName()}));
    FRowExpressions->EvaluateGenerated(*this, column, RowValues, *value);
  }
}

void TWYVTableManager::ApplyDefaultValues(TWYVRowValues& RowValues) {
  TWYVColumns* columns = FTable->Columns();
  if (!columns->HasDefaultColumns() || FTable->Cached()) return;
  TWYVSelectedColumns* defaults = columns->DefaultColumns();
  for (int32_t i = 0; i < defaults->Count(); ++i) {
    TWYVColumn& column = *defaults->GetColumn(i);
    TWYVRowValue* value = RowValues.RowValue(column.Position());
    if (!value->Null() || !PassesMaintenanceTest(column)) continue;
    if (FRowExpressions == nullptr)
      throw EWYVGeneralException(FormatPlaceholders(SNoRowEvaluator, {FTable->GetTypeName(), FTable->GetName()}));
    FRowExpressions->EvaluateDefault(*this, column, RowValues, *value);
  }
}

// --- Keys ---------------------------------------------------------------------------------------------------

int32_t TWYVTableManager::IndexNumberOf(TWYVIndex* Index) {
  TWYVIndexes* indexes = FTable->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i)
    if (indexes->GetIndex(i) == Index) return i;
  throw EWYVGeneralException(u"The index is not one of the table's");
}

std::u16string TWYVTableManager::KeyText(TWYVIndexKeyValues& Key) {
  std::u16string out;
  for (int32_t i = 0; i < Key.Count(); ++i) {
    if (i > 0) out += u'|';
    TWYVValue* v = Key.Items(i);
    out += v->Null() ? std::u16string(u"NULL") : v->AsString();
  }
  return out;
}

TWYVIndexKeyValues& TWYVTableManager::OldKeyValues(int32_t IndexNumber) {
  // The stored row's key in a buffer of its own, so that the new row's
  // key can be filled into the index's buffer beside it.
  if (!FSearchKey || &FSearchKey->OwnerIndex() != &IndexDef(IndexNumber))
    FSearchKey = std::make_unique<TWYVIndexKeyValues>(IndexDef(IndexNumber));
  TWYVIndexKeyValues& key = *FSearchKey;
  TWYVIndex* index = FTable->Indexes()->GetIndex(IndexNumber);
  TWYVIndexColumns* columns = index->IndexColumns();
  TWYVRowValues& stored = FRowsetNavigator->RowValues();
  key.DeleteAll();
  for (int32_t i = 0; i < columns->Count(); ++i)
    key.Add(&KeyColumnValue(stored, *columns->GetIndexColumn(i)->GetSourceColumn(), key, i));
  const int32_t type = index->IndexType();
  key.SetRowID(type == WYV_INDEX_PLAIN || type == WYV_INDEX_FOREIGN_KEY || type == WYV_INDEX_UNIQUE
                   ? stored.RowValue(0)->AsInteger()
                   : 0);
  return key;
}

void TWYVTableManager::InsertKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  FillKeyValues(RowValues, IndexNumber, true);
  FIndexNavigators.at(size_t(IndexNumber))->Insert(*FKeyValues[size_t(IndexNumber)], RowNumber);
}

void TWYVTableManager::AddNewRowKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  if (!FKeyRun) return InsertKey(RowValues, RowNumber, IndexNumber);
  const size_t i = size_t(IndexNumber);
  if (i < FRunKeyColumns.size() && FRunKeyColumns[i] >= 0) {
    // One integer column: the value goes onto the held page as it is, as
    // FillKeyValues and AppendKey would put it there.
    TWYVValue& value = *RowValues.RowValue(FRunKeyColumns[i]);
    const TWYVIndexKeySlot& slot = IndexDef(IndexNumber).Slot(0);
    if (value.DataType() == slot.DataType && !value.GetNull()) {
      const int64_t v = slot.DataType == tcSmallInt ? int64_t(value.GetSmallIntValue())
                        : slot.DataType == tcInteger ? int64_t(value.GetIntegerValue())
                                                     : value.GetLargeIntValue();
      const int32_t rowID = FRunKeyRowIDs[i] != 0 ? RowValues.RowValue(0)->AsInteger() : 0;
      TWYVIndexNavigator& navigator = *FIndexNavigators[i];
      if (FHoldingKeys ? navigator.HoldIntegerKey(v, rowID, RowNumber) : navigator.AppendIntegerKey(v, rowID, RowNumber))
        return;
    }
  }
  FillKeyValues(RowValues, IndexNumber, true);
  FIndexNavigators[size_t(IndexNumber)]->AppendKey(*FKeyValues[size_t(IndexNumber)], RowNumber);
}

bool TWYVTableManager::KeyChanged(TWYVRowValues& RowValues, int32_t IndexNumber) {
  const size_t slot = size_t(IndexNumber);
  if (slot < FKeyChangedAnswers.size() && FKeyChangedAnswers[slot] >= 0) return FKeyChangedAnswers[slot] != 0;
  const bool changed = KeyDiffers(RowValues, IndexNumber);
  if (slot < FKeyChangedAnswers.size()) FKeyChangedAnswers[slot] = changed ? 1 : 0;
  return changed;
}

bool TWYVTableManager::KeyDiffers(TWYVRowValues& RowValues, int32_t IndexNumber) {
  TWYVIndex* index = FTable->Indexes()->GetIndex(IndexNumber);
  TWYVIndexColumns* columns = index->IndexColumns();
  TWYVRowValues& stored = FRowsetNavigator->RowValues();
  const TWYVIndexKeyDef& def = IndexDef(IndexNumber);
  const int32_t count = def.IsTextIndex() ? std::min<int32_t>(1, columns->Count()) : columns->Count();
  for (int32_t i = 0; i < count; ++i) {
    TWYVColumn& column = *columns->GetIndexColumn(i)->GetSourceColumn();
    if (column.Computed()) {
      // Changed when the value its expression gives changed, whichever
      // column it reads.
      TWYVValue& now = KeyColumnValue(RowValues, column, ChangeKey(IndexNumber, 0), i);
      TWYVValue& before = KeyColumnValue(stored, column, ChangeKey(IndexNumber, 1), i);
      if (ValuesDiffer(now, before, def.Slot(i).Collation)) return true;
      continue;
    }
    const int32_t position = column.Position();
    if (ValuesDiffer(*RowValues.RowValue(position), *stored.RowValue(position), def.Slot(i).Collation)) return true;
  }
  return false;
}

TWYVValue& TWYVTableManager::KeyColumnValue(TWYVRowValues& RowValues, TWYVColumn& Column, TWYVIndexKeyValues& Holder,
                                            int32_t Index) {
  if (!Column.Computed()) return *RowValues.RowValue(Column.Position());
  TWYVContainedValue& value = Holder.HeldValue(Index);
  value.SetDataType(Column.DataType());
  value.SetSubType(Column.SubType());
  value.SetLength(Column.Length());
  value.SetScale(Column.Scale());
  value.SetCollation(Column.Collation());
  EvaluateComputed(Column, RowValues, value);
  return value;
}

void TWYVTableManager::EvaluateComputed(TWYVColumn& Column, TWYVRowValues& RowValues, TWYVValue& Target) {
  if (FRowExpressions == nullptr)
    throw EWYVGeneralException(FormatPlaceholders(SNoRowEvaluator, {FTable->GetTypeName(), FTable->GetName()}));
  FRowExpressions->EvaluateComputed(*this, Column, RowValues, Target);
}

TWYVIndexKeyValues& TWYVTableManager::ChangeKey(int32_t IndexNumber, int32_t Which) {
  std::unique_ptr<TWYVIndexKeyValues>& key = FChangeKeys[Which == 0 ? 0 : 1];
  if (!key || &key->OwnerIndex() != &IndexDef(IndexNumber))
    key = std::make_unique<TWYVIndexKeyValues>(IndexDef(IndexNumber));
  return *key;
}

std::unique_ptr<TWYVWordList> TWYVTableManager::RowTextWords(int32_t IndexNumber, TWYVRowValues& Values,
                                                             TWYVIndexKeyValues& Holder) {
  TWYVIndex& index = *FTable->Indexes()->GetIndex(IndexNumber);
  TWYVValue& value = KeyColumnValue(Values, *index.IndexColumns()->GetIndexColumn(0)->GetSourceColumn(), Holder, 0);
  if (value.Null()) return nullptr;
  return index.BuildWordList(value.AsString(), false);
}

bool TWYVTableManager::RowChanged(TWYVRowValues& RowValues) {
  TWYVRowValues& stored = FRowsetNavigator->RowValues();
  TWYVColumns* columns = FTable->Columns();
  for (int32_t i = 0; i < RowValues.Count() && i < stored.Count(); ++i) {
    TWYVRowValue* value = RowValues.RowValue(i);
    if (!value->Modified()) continue;
    if (ValuesDiffer(*value, *stored.RowValue(i), columns->GetColumn(i)->Collation())) return true;
  }
  return false;
}

void TWYVTableManager::UpdateKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  if (!KeyChanged(RowValues, IndexNumber)) return;
  TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexNumber));
  navigator.Delete(OldKeyValues(IndexNumber), RowNumber);
  InsertKey(RowValues, RowNumber, IndexNumber);
}

namespace {

bool HasWord(TWYVWordList* Words, const std::u16string& Word) {
  if (Words == nullptr) return false;
  for (int32_t w = 0; w < Words->NumWords(); ++w)
    if (Words->Words(w).Value() == Word) return true;
  return false;
}

}  // namespace

void TWYVTableManager::ChangeTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber,
                                      bool Insert) {
  std::unique_ptr<TWYVWordList> words = RowTextWords(IndexNumber, RowValues, ChangeKey(IndexNumber, 0));
  TWYVIndexKeyValues& key = *FKeyValues[size_t(IndexNumber)];
  TWYVIndexNavigator& navigator = *FIndexNavigators[size_t(IndexNumber)];
  const int32_t rowID = RowValues.RowValue(0)->AsInteger();
  for (int32_t w = 0; words && w < words->NumWords(); ++w) {
    key.Clear();
    key.Items(0)->AsString(words->Words(w).Value());
    key.SetRowID(rowID);
    if (Insert)
      navigator.Insert(key, RowNumber);
    else
      navigator.Delete(key, RowNumber);
  }
}

void TWYVTableManager::InsertTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  ChangeTextKeys(RowValues, RowNumber, IndexNumber, true);
}

void TWYVTableManager::DeleteTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  ChangeTextKeys(RowValues, RowNumber, IndexNumber, false);
}

void TWYVTableManager::UpdateTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  // The stored row is compared whole, as for the other indexes.
  if (!KeyChanged(RowValues, IndexNumber)) return;
  TWYVRowValues& stored = FRowsetNavigator->RowValues();
  std::unique_ptr<TWYVWordList> oldWords = RowTextWords(IndexNumber, stored, ChangeKey(IndexNumber, 1));
  std::unique_ptr<TWYVWordList> newWords = RowTextWords(IndexNumber, RowValues, ChangeKey(IndexNumber, 0));
  TWYVIndexKeyValues& key = *FKeyValues[size_t(IndexNumber)];
  TWYVIndexNavigator& navigator = *FIndexNavigators[size_t(IndexNumber)];
  const int32_t oldID = stored.RowValue(0)->AsInteger();
  const int32_t newID = RowValues.RowValue(0)->AsInteger();
  for (int32_t w = 0; oldWords && w < oldWords->NumWords(); ++w) {
    const std::u16string word = oldWords->Words(w).Value();
    if (HasWord(newWords.get(), word)) continue;
    key.Clear();
    key.Items(0)->AsString(word);
    key.SetRowID(oldID);
    navigator.Delete(key, RowNumber);
  }
  for (int32_t w = 0; newWords && w < newWords->NumWords(); ++w) {
    const std::u16string word = newWords->Words(w).Value();
    if (HasWord(oldWords.get(), word)) continue;
    key.Clear();
    key.Items(0)->AsString(word);
    key.SetRowID(newID);
    navigator.Insert(key, RowNumber);
  }
}

bool TWYVTableManager::VerifyKey(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  FillKeyValues(RowValues, IndexNumber, true);
  return FIndexNavigators.at(size_t(IndexNumber))->Verify(*FKeyValues[size_t(IndexNumber)], RowNumber);
}

int32_t TWYVTableManager::TextKeyCount(TWYVRowValues& RowValues, int32_t IndexNumber) {
  std::unique_ptr<TWYVWordList> words = RowTextWords(IndexNumber, RowValues, ChangeKey(IndexNumber, 0));
  return words ? words->NumWords() : 0;
}

bool TWYVTableManager::VerifyTextKeys(TWYVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  try {
    std::unique_ptr<TWYVWordList> words = RowTextWords(IndexNumber, RowValues, ChangeKey(IndexNumber, 0));
    TWYVIndexKeyValues& key = *FKeyValues[size_t(IndexNumber)];
    TWYVIndexNavigator& navigator = *FIndexNavigators[size_t(IndexNumber)];
    const int32_t rowID = RowValues.RowValue(0)->AsInteger();
    for (int32_t w = 0; words && w < words->NumWords(); ++w) {
      key.Clear();
      key.Items(0)->AsString(words->Words(w).Value());
      key.SetRowID(rowID);
      if (!navigator.Verify(key, RowNumber)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TWYVTableManager::KeyExists(TWYVIndexKeyValues& KeyValues, int32_t IndexNumber, int32_t ExcludingRowNumber,
                                 bool Positioned) {
  TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexNumber));
  bool changes = false;
  // A check that needs no position mostly ends with the probe; only the
  // excluded row's own entry needs the search that looks past it.
  bool probed = false;
  int32_t number = 0;
  if (!Positioned && navigator.ProbeKey(KeyValues, probed, number, changes)) {
    if (!probed) return false;
    if (ExcludingRowNumber == 0 || number != ExcludingRowNumber) return true;
  }
  if (navigator.Search(KeyValues, 0, false, changes) != 0) return false;
  if (ExcludingRowNumber == 0 || navigator.GetRowNumber() != ExcludingRowNumber) return true;
  if (!navigator.Next(changes)) return false;
  TWYVIndexKey& found = navigator.Key();
  for (int32_t i = 0; i < KeyValues.Count(); ++i)
    if (ValuesDiffer(*KeyValues.Items(i), *found.Items(i), KeyValues.GetColumnCollation(i))) return false;
  return true;
}

bool TWYVTableManager::EarlierKeyExists(TWYVIndexKeyValues& KeyValues, int32_t IndexNumber, int32_t RowNumber) {
  TWYVIndexNavigator& navigator = *FIndexNavigators.at(size_t(IndexNumber));
  bool changes = false;
  if (navigator.Search(KeyValues, 0, false, changes) != 0) return false;
  TWYVIndexColumns& columns = *FTable->Indexes()->GetIndex(IndexNumber)->IndexColumns();
  // Made only for a row that may hold the key (rare: a duplicate, or an
  // entry a crash left behind).
  std::unique_ptr<TWYVRowsetRowValues> held;
  auto holdsKey = [&](TWYVRowsetRow& Row) {
    if (!held) held = std::make_unique<TWYVRowsetRowValues>(*FRowsetManager, *FTable->Columns());
    held->SetRow(&Row);
    bool same = true;
    try {
      for (int32_t i = 0; same && i < KeyValues.Count() && i < columns.Count(); ++i) {
        TWYVColumn* column = columns.GetIndexColumn(i)->GetSourceColumn();
        same = !ValuesDiffer(*KeyValues.Items(i), *held->RowValue(column->Position()),
                             KeyValues.GetColumnCollation(i));
      }
    } catch (...) {
      held->SetRow(nullptr);
      throw;
    }
    held->SetRow(nullptr);
    return same;
  };
  for (;;) {
    const int32_t number = navigator.GetRowNumber();
    if (number > 0 && number < RowNumber && number <= FRowsetManager->LastNumber()) {
      TWYVRowsetRow* row = FRowsetManager->GetRow(number, false, 0, 0);
      bool holds = false;
      try {
        holds = TWYVRowsetManager::HoldsRow(*row) && holdsKey(*row);
      } catch (...) {
        FRowsetManager->PutRow(row);
        throw;
      }
      FRowsetManager->PutRow(row);
      if (holds) return true;
    }
    if (!navigator.Next(changes)) return false;
    TWYVIndexKey& found = navigator.Key();
    for (int32_t i = 0; i < KeyValues.Count(); ++i)
      if (ValuesDiffer(*KeyValues.Items(i), *found.Items(i), KeyValues.GetColumnCollation(i))) return false;
  }
}

bool TWYVTableManager::AllKeyValuesNull(int32_t IndexNumber) {
  TWYVIndexKeyValues& key = *FKeyValues.at(size_t(IndexNumber));
  for (int32_t i = 0; i < key.Count(); ++i)
    if (!key.Items(i)->Null()) return false;
  return true;
}

bool TWYVTableManager::AnyKeyValueNull(int32_t IndexNumber) {
  TWYVIndexKeyValues& key = *FKeyValues.at(size_t(IndexNumber));
  for (int32_t i = 0; i < key.Count(); ++i)
    if (key.Items(i)->Null()) return true;
  return false;
}

bool TWYVTableManager::KeyValuesEqual(TWYVIndexKeyValues& OtherKeyValues, int32_t IndexNumber) {
  TWYVIndexKeyValues& key = *FKeyValues.at(size_t(IndexNumber));
  if (key.Count() != OtherKeyValues.Count()) return false;
  for (int32_t i = 0; i < key.Count(); ++i)
    if (ValuesDiffer(*key.Items(i), *OtherKeyValues.Items(i), key.GetColumnCollation(i))) return false;
  return true;
}

// --- Checks ---------------------------------------------------------------------------------------------------

TWYVTableManager* TWYVTableManager::GetTableManager(TWYVBaseTable& OtherTable) {
  if (&OtherTable == FTable) return this;
  TWYVLocalDatabaseServices* database = DatabaseManager();
  TWYVTableManagers* registry = database != nullptr ? database->GetTableManagers() : nullptr;
  if (registry == nullptr) return nullptr;
  TWYVSchemaObjectManager* manager = registry->Get(&OtherTable);
  return dynamic_cast<TWYVTableManager*>(manager);
}

void TWYVTableManager::CheckRowConstraints(TWYVRowValues& RowValues, int32_t RowNumber, TWYVTableOperation Operation,
                                           bool ForeignKeysOnly) {
  try {
    CheckRequiredColumns(RowValues);
    TWYVConstraints* constraints = FTable->Constraints();
    for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c)
      CheckConstraints(*constraints->GetConstraint(c), RowValues, RowNumber, Operation, ForeignKeysOnly);
  } catch (...) {
    try {
      UnlockMatchingKeys();
    } catch (...) {
      // The check's own failure is the one reported.
    }
    throw;
  }
}

void TWYVTableManager::CheckRequiredColumns(TWYVRowValues& RowValues) {
  TWYVColumns* columns = FTable->Columns();
  if (!columns->HasRequiredColumns()) return;
  TWYVSelectedColumns* required = columns->RequiredColumns();
  for (int32_t i = 0; i < required->Count(); ++i) {
    TWYVColumn& column = *required->GetColumn(i);
    if (RowValues.RowValue(column.Position())->Null()) RaiseNullColumnError(column);
  }
}

bool TWYVTableManager::OnlyKeyConstraints() {
  TWYVConstraints* constraints = FTable->Constraints();
  for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c) {
    TWYVConstraint& constraint = *constraints->GetConstraint(c);
    if (constraint.Hidden()) continue;
    const int32_t type = constraint.ConstraintType();
    if (type != WYV_CONSTRAINT_PRIMARY_KEY && type != WYV_CONSTRAINT_UNIQUE) return false;
    // An index that is not the table's fails CheckConstraints: its rows
    // take that check.
    int32_t k = -1;
    try {
      k = IndexNumberOf(constraint.GetEnforcingIndex());
    } catch (...) {
      return false;
    }
    if (k < 0 || size_t(k) >= FIndexNavigators.size()) return false;
  }
  return true;
}

bool TWYVTableManager::OnlyUnreferencedKeyConstraints() {
  if (!OnlyKeyConstraints()) return false;
  TWYVConstraints* constraints = FTable->Constraints();
  for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c) {
    TWYVConstraint& constraint = *constraints->GetConstraint(c);
    if (constraint.Hidden()) continue;
    TWYVSourceConstraints* sources = constraint.SourceConstraints();
    if (sources != nullptr && sources->Count() > 0) return false;
  }
  return true;
}

void TWYVTableManager::CheckConstraints(TWYVConstraint& Constraint, TWYVRowValues& RowValues, int32_t RowNumber,
                                        TWYVTableOperation Operation, bool ForeignKeysOnly) {
  if (Constraint.Hidden()) return;
  const int32_t type = Constraint.ConstraintType();
  if (type == WYV_CONSTRAINT_PRIMARY_KEY || type == WYV_CONSTRAINT_UNIQUE) {
    if (ForeignKeysOnly) return;
    const int32_t k = IndexNumberOf(Constraint.GetEnforcingIndex());
    const bool keyChanged = Operation == toUpdateRow && KeyChanged(RowValues, k);
    if (Operation == toInsertRow || Operation == toVerifyRow || keyChanged)
      CheckKeyNotHeld(Constraint, RowValues, RowNumber, Operation, k);
    if (Operation == toDeleteRow || keyChanged) CheckNoReferencingRows(Constraint, RowValues, RowNumber, Operation, k);
    return;
  }
  if (type == WYV_CONSTRAINT_FOREIGN_KEY) {
    CheckForeignKey(Constraint, RowValues, Operation, ForeignKeysOnly);
    return;
  }
  if (type == WYV_CONSTRAINT_CHECK) {
    if (ForeignKeysOnly) return;
    if (FRowExpressions == nullptr)
      throw EWYVGeneralException(FormatPlaceholders(SNoRowEvaluator, {FTable->GetTypeName(), FTable->GetName()}));
    if (FRowExpressions->EvaluateCheck(*this, Constraint, RowValues) == 0) RaiseConstraintViolation(Constraint, SCheckFalse);
  }
}

void TWYVTableManager::CheckKeyNotHeld(TWYVConstraint& Constraint, TWYVRowValues& RowValues, int32_t RowNumber,
                                       TWYVTableOperation Operation, int32_t K) {
  const int32_t type = Constraint.ConstraintType();
  // A late key's uniqueness is vouched for by the run's caller (and the
  // index misses the run's keys until its end): only its one stored
  // column's NULL is checked, without making the key.
  if (Operation == toInsertRow && K == FLateKeyIndex && type == WYV_CONSTRAINT_PRIMARY_KEY) {
    if (RowValues.RowValue(FLateKeyColumn)->Null()) RaiseConstraintViolation(Constraint, SNullPrimaryKey);
    return;
  }
  FillKeyValues(RowValues, K, false);
  if (type == WYV_CONSTRAINT_PRIMARY_KEY && AnyKeyValueNull(K)) RaiseConstraintViolation(Constraint, SNullPrimaryKey);
  if (type == WYV_CONSTRAINT_PRIMARY_KEY || !AllKeyValuesNull(K)) {
    TWYVIndexKeyValues& key = *FKeyValues[size_t(K)];
    if (Operation == toVerifyRow ? EarlierKeyExists(key, K, RowNumber) : KeyExists(key, K, 0, false))
      RaiseConstraintViolation(Constraint, FormatPlaceholders(SDuplicateKey, {KeyText(key)}));
  }
}

void TWYVTableManager::CheckNoReferencingRows(TWYVConstraint& Constraint, TWYVRowValues& RowValues, int32_t RowNumber,
                                              TWYVTableOperation Operation, int32_t K) {
  TWYVSourceConstraints* sources = Constraint.SourceConstraints();
  for (int32_t s = 0; sources != nullptr && s < sources->Count(); ++s) {
    TWYVSourceConstraint* source = sources->GetSourceConstraint(s);
    auto* sourceTable = dynamic_cast<TWYVBaseTable*>(source->GetSourceTable());
    TWYVConstraint* foreign = source->GetSourceTableConstraint();
    if (sourceTable == nullptr || foreign == nullptr) continue;
    // The stored row's (old) key, in this table's buffer of K.
    TWYVIndexKeyValues& oldKey = OldKeyValues(K);
    oldKey.SetRowID(0);
    bool violated = false;
    TWYVTableManager* referencing = this;
    if (sourceTable == FTable) {
      const int32_t f = IndexNumberOf(foreign->GetEnforcingIndex());
      FillKeyValues(RowValues, f, false);
      if (Operation == toUpdateRow && KeyValuesEqual(oldKey, f))
        violated = true;  // the row refers to its own old key
      else
        violated = KeyExists(oldKey, f, RowNumber);
    } else {
      referencing = GetTableManager(*sourceTable);
      if (referencing == nullptr || !referencing->Opened()) RaiseNotOpenError(*sourceTable);
      referencing->CheckForChanges(false);
      TReadRelease release(*referencing);
      const int32_t f = referencing->IndexNumberOf(foreign->GetEnforcingIndex());
      violated = referencing->KeyExists(oldKey, f, 0);
    }
    if (violated)
      referencing->RaiseConstraintViolation(
          *foreign, FormatPlaceholders(SForeignKeysExist, {KeyText(oldKey), FTable->GetTypeName(), FTable->GetName()}));
  }
}

void TWYVTableManager::CheckForeignKey(TWYVConstraint& Constraint, TWYVRowValues& RowValues,
                                       TWYVTableOperation Operation, bool ForeignKeysOnly) {
  const int32_t k = IndexNumberOf(Constraint.GetEnforcingIndex());
  if (Operation != toInsertRow && !(Operation == toUpdateRow && KeyChanged(RowValues, k))) return;
  auto* target = dynamic_cast<TWYVBaseTable*>(Constraint.GetTargetTable());
  TWYVConstraint* targetKey = Constraint.GetTargetTableConstraint();
  if (target == nullptr || targetKey == nullptr) return;
  if (target->InMaintenance() && !ForeignKeysOnly) {
    FTable->SetDelayedConstraintCheck(true);
    return;
  }
  FillKeyValues(RowValues, k, false);
  if (AnyKeyValueNull(k)) return;
  TWYVIndexKeyValues& foreignKey = *FKeyValues[size_t(k)];
  TWYVTableManager* referenced = this;
  std::unique_ptr<TReadRelease> release;
  if (target != FTable) {
    referenced = GetTableManager(*target);
    if (referenced == nullptr || !referenced->Opened()) RaiseNotOpenError(*target);
    referenced->CheckForChanges(false);
    release = std::make_unique<TReadRelease>(*referenced);
  }
  const int32_t p = referenced->IndexNumberOf(targetKey->GetEnforcingIndex());
  if (referenced == this) {
    FillKeyValues(RowValues, p, false);
    if (KeyValuesEqual(foreignKey, p)) return;  // a row that refers to itself
  }
  const std::u16string text = KeyText(foreignKey);
  if (!referenced->KeyExists(foreignKey, p, 0))
    RaiseConstraintViolation(Constraint,
                             FormatPlaceholders(SForeignKeyNoMatch, {text, target->GetTypeName(), target->GetName()}));
  if (!referenced->LockMatchingKeyRow(p))
    RaiseKeyLockError(Constraint,
                      FormatPlaceholders(SCannotLockMatchingKey, {text, target->GetTypeName(), target->GetName()}));
}

bool TWYVTableManager::LockMatchingKeyRow(int32_t IndexNumber) {
  if (ExclusiveLocked() || TransactionLocked()) return true;
  const int32_t row = FIndexNavigators.at(size_t(IndexNumber))->GetRowNumber();
  if (FRowLocks->Find(row) || FTransactionRowLocks->Find(row)) return true;
  if (!TryLockRow(this, row, true)) return false;
  FConstraintRowLocks->Add(this, row, true);
  return true;
}

bool TWYVTableManager::ReleaseConstraintRowLocks() {
  if (!FConstraintRowLocks) return true;
  if (ExclusiveLocked()) {
    FConstraintRowLocks->RemoveAll();
    return true;
  }
  bool released = true;
  int32_t row = 0;
  while (FConstraintRowLocks->FindNext(row))
    if (!ReleaseRowLock(row)) released = false;
  FConstraintRowLocks->RemoveAll();
  return released;
}

void TWYVTableManager::UnlockMatchingKeys() {
  TWYVConstraints* constraints = FTable->Constraints();
  for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c) {
    TWYVConstraint& constraint = *constraints->GetConstraint(c);
    if (constraint.ConstraintType() != WYV_CONSTRAINT_FOREIGN_KEY || constraint.Hidden()) continue;
    auto* target = dynamic_cast<TWYVBaseTable*>(constraint.GetTargetTable());
    if (target == nullptr) continue;
    TWYVTableManager* referenced = GetTableManager(*target);
    if (referenced == nullptr || !referenced->Opened()) continue;
    if (!referenced->ReleaseConstraintRowLocks()) {
      TWYVConstraint* key = constraint.GetTargetTableConstraint();
      RaiseKeyUnlockError(constraint, FormatPlaceholders(SCannotUnlockKey, {key != nullptr ? key->GetName() : u"",
                                                                           target->GetTypeName(), target->GetName()}));
    }
  }
}

// --- The changes --------------------------------------------------------------------------------------------------

void TWYVTableManager::RestoreAfterFailedChange() noexcept {
  EachRowChangeFile([](TWYVTableFileManager& m) {
    try {
      m.RestoreChangeImage();
    } catch (...) {
      // A header that cannot be put back leaves the file refusing writes.
      m.MarkInterrupted();
    }
  });
  try {
    FRowsetNavigator->SetRow(nullptr);
    for (auto& navigator : FIndexNavigators)
      if (navigator) navigator->ResetPosition();
  } catch (...) {
  }
}

template <typename F>
void TWYVTableManager::EachRowChangeFile(F&& Step, bool WithIndexes) {
  if (FRowsetManager) Step(static_cast<TWYVTableFileManager&>(*FRowsetManager));
  if (FIndexManager && WithIndexes) Step(static_cast<TWYVTableFileManager&>(*FIndexManager));
  if (FBlobManager && HasBlobFile()) Step(static_cast<TWYVTableFileManager&>(*FBlobManager));
  if (FPublishedUpdatesManager && HasPublishedFile())
    Step(static_cast<TWYVTableFileManager&>(*FPublishedUpdatesManager));
}

void TWYVTableManager::OpenChangeFiles(bool Images, bool Deferred) {
  StartWriting();
  ReadyChangeFiles(Images, Deferred, /*WithIndexes=*/true);
}

void TWYVTableManager::ReadyChangeFiles(bool Images, bool Deferred, bool WithIndexes) {
  // A transaction's changes beyond the cache budgets go to the spill file
  // before the change starts: a failed spill leaves nothing changed.
  EachRowChangeFile([](TWYVTableFileManager& m) { m.SpillIfOverBudget(); }, WithIndexes);
  if (!Images) return;
  EachRowChangeFile(
      [Deferred](TWYVTableFileManager& m) {
        m.BeginChangeImage();
        if (Deferred) m.DeferChangeImages();
      },
      WithIndexes);
}

bool TWYVTableManager::InsertsTakeKeysAtOnce() const noexcept {
  // InsertRowChange's keys: every index but the late and the deferred one.
  for (int32_t i = 0; i < int32_t(FIndexNavigators.size()); ++i)
    if (i != FDeferredIndex && i != FLateKeyIndex) return true;
  return false;
}

template <typename F, typename A>
void TWYVTableManager::RunRowChange(int32_t RowNumber, int32_t RowVersion, F&& Change, A&& AfterWrite) {
  CloseUpdateGroup();
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  LockForRowChange(RowNumber, RowVersion);
  TRowChangeLock lock(*this);
  // A table that keeps no images (a query's result while it is produced)
  // is thrown away whole when a change fails: nothing to put back.
  const bool images = ChangesTakeImages();
  OpenChangeFiles(images, false);
  try {
    Change();
  } catch (...) {
    // The pages an append run holds go back before the images do.
    if (FKeyRun) EndKeyRun(false);
    RestoreAfterFailedChange();
    try {
      UnlockMatchingKeys();
    } catch (...) {
    }
    throw;
  }
  if (images) EachRowChangeFile([](TWYVTableFileManager& m) { m.EndChangeImage(); });
  // The foreign-key row locks last to the end of the change (or of the
  // transaction, where they move to the transaction's locks).
  UnlockMatchingKeys();
  TWYVLocalSessionServices* session = SessionManager();
  const bool flush = session == nullptr || session->SessionFlushWrites();
  if (!ExclusiveLocked()) {
    const bool taken = LockObject(ltWrite);
    try {
      Write(flush);
    } catch (...) {
      if (taken) UnlockObject(ltWrite);
      throw;
    }
    if (taken) UnlockObject(ltWrite);
  }
  AfterWrite();
}

void TWYVTableManager::InsertRowChange(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                       int32_t& NewRowUpdateCounter, bool KeepRowID, bool& Appended) {
  NewRowVersion = FRowsetManager->GetLastVersion();
  if (!KeepRowID) SetNewRowID(NewRowValues, FRowsetManager->GetLastRowID());
  AssignIdentityValues(NewRowValues);
  GenerateColumns(NewRowValues, true);
  ApplyDefaultValues(NewRowValues);
  CheckRowConstraints(NewRowValues, 0, toInsertRow, false);
  if (!KeepRowID && FTable->IsPublished() && FUpdateLogHook) FUpdateLogHook(*this, toInsertRow, NewRowValues);
  const int32_t lastBefore = FRowsetManager->LastNumber();
  FRowsetNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
  Appended = NewRowNumber > lastBefore;
  for (int32_t i = 0; i < int32_t(FIndexNavigators.size()); ++i) {
    if (i == FDeferredIndex || i == FLateKeyIndex) continue;
    if (IndexDef(i).IsTextIndex())
      InsertTextKeys(NewRowValues, NewRowNumber, i);
    else
      AddNewRowKey(NewRowValues, NewRowNumber, i);
  }
  if (FLateKeyIndex >= 0) {
    // Last: a failure before it puts the row back, and the key with it.
    // The key is not NULL (CheckKeyNotHeld refused that).
    TWYVValue& key = *NewRowValues.RowValue(FLateKeyColumn);
    const int32_t v = key.DataType() == tcSmallInt ? int32_t(key.GetSmallIntValue()) : key.GetIntegerValue();
    FLateKeys.push_back(uint64_t(uint32_t(v) ^ 0x80000000U) << 32 | uint32_t(NewRowNumber));
  }
  NewRowValues.SetModified(false);
}

void TWYVTableManager::DoInsert(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                int32_t& NewRowUpdateCounter, bool KeepRowID) {
  bool appended = false;
  RunRowChange(
      0, 0,
      [&] { InsertRowChange(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepRowID, appended); },
      [&] {
        if (InTransaction()) KeepInsertedRowLocked(NewRowNumber, appended);
      });
}

int32_t TWYVTableManager::InsertRows(TWYVRowValues& Values, int32_t MaxRows, const std::function<bool()>& Next) {
  int32_t inserted = 0;
  int32_t number = 0, version = 0, counter = 0;
  if (ChangesTakeImages()) {
    while (inserted < MaxRows && Next()) {
      DoInsert(Values, number, version, counter, /*KeepRowID=*/false);
      ++inserted;
    }
    return inserted;
  }
  // The rows the transaction keeps locked, as DoInsert's after-write does.
  std::vector<std::pair<int32_t, bool>> locked;
  // Inside a key run the keys a held page takes in place wait for the end
  // of the group and go in together (nothing searches the indexes between
  // the rows); a failed change writes them as its run ends.
  const THoldingKeys holding(*this, FKeyRun && FRunHoldsKeys);
  RunRowChange(
      0, 0,
      [&] {
        bool appended = false;
        while (inserted < MaxRows && Next()) {
          InsertRowChange(Values, number, version, counter, /*KeepRowID=*/false, appended);
          ++inserted;
          if (InTransaction()) locked.emplace_back(number, appended);
        }
        WriteHeldKeys();
      },
      [&] {
        for (const auto& [row, appended] : locked) KeepInsertedRowLocked(row, appended);
      });
  return inserted;
}

bool TWYVTableManager::AppendsInGroups() {
  return FAppendGroupsAllowed.load(std::memory_order_relaxed) && FLateKeyIndex >= 0 && FRowsetManager &&
         !HasTriggers() && !FTable->IsPublished() && InTransaction();
}

int32_t TWYVTableManager::AppendRows(TWYVRowValues& Values, int32_t MaxRows, const std::function<bool()>& Next,
                                     TAppendedRow& Last) {
  Last = {};
  int32_t inserted = 0;
  int32_t number = 0, version = 0, counter = 0;
  if (!AppendsInGroups()) {
    while (inserted < MaxRows && Next()) {
      if (Insert(Values, number, version, counter, /*KeepRowID=*/false)) Last = {number, version, counter};
      ++inserted;
    }
    return inserted;
  }
  // Insert's checks, which depend on no row, and its trigger lists (none
  // here), once a group.
  CheckReadOnly(u"INSERT");
  CheckPrivilege(prInsert, u"INSERT");
  CloseUpdateGroup();
  LockForRowChange(0, 0);
  TRowChangeLock lock(*this);
  const bool images = ChangesTakeImages();
  TWYVLocalSessionServices* session = SessionManager();
  const bool flush = session == nullptr || session->SessionFlushWrites();
  // RunRowChange's end of each change, once for the rows that went in:
  // the foreign-key row locks (none here) and the write, which inside the
  // transaction moves the files' update counters (row by row, below, as
  // each change moved them) under ltWrite.
  const auto endGroup = [&] {
    UnlockMatchingKeys();
    if (inserted == 0 || ExclusiveLocked()) return;
    const bool taken = LockObject(ltWrite);
    if (taken) UnlockObject(ltWrite);
  };
  // OpenChangeFiles once a group: the files' writing state (inside the
  // transaction only a pending journal's replay, and nothing of a group
  // writes one) and every file's spill check. Each row then opens the
  // index file only where its insert changes it: while every key waits
  // (late or deferred) no row fetches or writes an index page.
  const bool keys = InsertsTakeKeysAtOnce();
  try {
    OpenChangeFiles(/*Images=*/false, /*Deferred=*/false);
    while (inserted < MaxRows && Next()) {
      // RunRowChange's steps of each row: a row's change is its own (its
      // spill check, its images, put back alone when it fails).
      ForgetCheckedRow();
      FRowsOrderIndex = -1;
      ReadyChangeFiles(images, /*Deferred=*/false, /*WithIndexes=*/keys);
      bool appended = false;
      try {
        InsertRowChange(Values, number, version, counter, /*KeepRowID=*/false, appended);
      } catch (...) {
        if (FKeyRun) EndKeyRun(false);
        RestoreAfterFailedChange();
        throw;
      }
      if (images) EachRowChangeFile([](TWYVTableFileManager& m) { m.EndChangeImage(); }, keys);
      ++inserted;
      ++FRowsAppendedInGroups;
      Last = {number, version, counter};
      if (!ExclusiveLocked()) Write(flush);
      if (InTransaction()) KeepInsertedRowLocked(number, appended);
    }
  } catch (...) {
    try {
      endGroup();
    } catch (...) {
      // The row's own failure is the one reported.
    }
    throw;
  }
  endGroup();
  return inserted;
}

void TWYVTableManager::SetNewRowID(TWYVRowValues& NewRowValues, int32_t RowID) {
  TWYVRowValue* id = NewRowValues.RowValue(0);
  // The row ID column is an Integer: stored as AsInteger stores it, without
  // the conversions of a value of another type.
  if (id->DataType() != tcInteger) {
    id->AsInteger(RowID);
    return;
  }
  id->SetNullFlag(false);
  id->SetIntegerValue(RowID);
}

bool TWYVTableManager::BeginKeyRun() {
  if (FKeyRun || !ExclusiveLocked()) return false;
  for (auto& navigator : FIndexNavigators)
    if (navigator) navigator->BeginAppendRun();
  const size_t count = FIndexNavigators.size();
  FRunKeyColumns.assign(count, -1);
  FRunKeyRowIDs.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    TWYVIndex* index = FTable->Indexes()->GetIndex(int32_t(i));
    if (!FIndexNavigators[i] || index == nullptr || index->IndexColumns()->Count() != 1) continue;
    const TWYVIndexKeyDef& def = IndexDef(int32_t(i));
    if (def.IsTextIndex() || def.ColumnCount() != 1) continue;
    const int32_t type = def.Slot(0).DataType;
    if (type != tcSmallInt && type != tcInteger && type != tcBigInt) continue;
    TWYVColumn* column = index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn();
    if (column == nullptr || column->Computed() || column->DataType() != type) continue;
    FRunKeyColumns[i] = column->Position();
    const int32_t kind = index->IndexType();
    FRunKeyRowIDs[i] = kind == WYV_INDEX_PLAIN || kind == WYV_INDEX_FOREIGN_KEY || kind == WYV_INDEX_UNIQUE;
  }
  // A constraint of the table's own (a visible primary or unique key, a
  // foreign key) may search an index while a row goes in.
  FRunHoldsKeys = !FTable->IsPublished();
  TWYVConstraints* constraints = FTable->Constraints();
  for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c)
    if (!constraints->GetConstraint(c)->Hidden()) FRunHoldsKeys = false;
  FKeyRun = true;
  return true;
}

bool TWYVTableManager::BeginDeferredKeys(int32_t IndexNumber) {
  if (FDeferredIndex >= 0 || ChangesTakeImages() || IndexNumber < 0 ||
      IndexNumber >= int32_t(FIndexNavigators.size()) || IndexDef(IndexNumber).IsTextIndex() ||
      FTable->Indexes()->GetIndex(IndexNumber)->IndexType() != WYV_INDEX_PLAIN)
    return false;
  FDeferredIndex = IndexNumber;
  return true;
}

void TWYVTableManager::InsertDeferredKeys(TWYVRowValues& Values, const std::function<bool(int32_t&)>& Next) {
  constexpr int32_t RowsPerChange = 256;
  const int32_t index = FDeferredIndex;
  if (index < 0) return;
  // Only this index's keys go in here (no constraint is checked and
  // nothing searches it): inside a key run those its held page takes in
  // place wait for the end of the change and go on the page together.
  const THoldingKeys holding(*this, FKeyRun);
  bool more = true;
  while (more) {
    RunRowChange(
        0, 0,
        [&] {
          int32_t number = 0;
          for (int32_t rows = 0; rows < RowsPerChange && more; ++rows) {
            if (!Next(number))
              more = false;
            else
              AddNewRowKey(Values, number, index);
          }
          WriteHeldKeys();
        },
        [] {});
  }
}

void TWYVTableManager::WriteHeldKeys() {
  for (auto& navigator : FIndexNavigators)
    if (navigator) navigator->WriteHeldKeys();
}

bool TWYVTableManager::BeginLateKeys(int32_t IndexNumber, int64_t ExpectedRows) {
  if (FLateKeyIndex >= 0 || FDeferredIndex >= 0 || FKeyRun || !FRowsetManager || IndexNumber < 0 ||
      IndexNumber >= int32_t(FIndexNavigators.size()) || !FIndexNavigators[size_t(IndexNumber)] ||
      !TakesPartInCommit() || FRowsetManager->RowCount() != 0 || HasTriggers() || FTable->IsPublished() ||
      HasBlobFile())
    return false;
  TWYVColumns& columns = *FTable->Columns();
  if (columns.HasDefaultColumns() || columns.HasGeneratedColumns() || columns.HasComputedColumns()) return false;
  TWYVIndex* index = FTable->Indexes()->GetIndex(IndexNumber);
  if (index == nullptr || index->IndexType() != WYV_INDEX_PRIMARY_KEY || index->IndexColumns()->Count() != 1)
    return false;
  const TWYVIndexKeyDef& def = IndexDef(IndexNumber);
  if (def.IsTextIndex() || def.ColumnCount() != 1) return false;
  const int32_t type = def.Slot(0).DataType;
  TWYVColumn* column = index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn();
  if ((type != tcSmallInt && type != tcInteger) || column == nullptr || column->Computed() ||
      column->DataType() != type)
    return false;
  // A CHECK may evaluate anything, the table's own rows among it, and a
  // foreign key may name this table's key (a row's parent among the new
  // rows would not be found).
  TWYVConstraints* constraints = FTable->Constraints();
  for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c) {
    const int32_t kind = constraints->GetConstraint(c)->ConstraintType();
    if (kind == WYV_CONSTRAINT_CHECK || kind == WYV_CONSTRAINT_FOREIGN_KEY) return false;
  }
  FLateKeys.clear();
  if (ExpectedRows > 0) FLateKeys.reserve(size_t(std::min<int64_t>(ExpectedRows, INT32_MAX)));
  FLateKeyColumn = column->Position();
  FLateKeyIndex = IndexNumber;
  return true;
}

void TWYVTableManager::EndLateKeys() noexcept {
  FLateKeyIndex = -1;
  FLateKeyColumn = -1;
  FLateKeys.clear();
  FLateKeys.shrink_to_fit();
}

void TWYVTableManager::InsertLateKeys(TWYVRowValues& Values) {
  const int32_t index = FLateKeyIndex;
  if (index < 0) return;
  const int32_t column = FLateKeyColumn;
  std::vector<uint64_t> keys;
  keys.swap(FLateKeys);
  // From here on every insert puts its own key again.
  EndLateKeys();
  // Rows whose keys are not in (from At on) are taken out again, with
  // their entries in the other indexes: the indexes must name every row
  // the table shows, and no other.
  size_t at = 0;
  try {
    // Sorted on the key (the upper half); equal keys keep their insert order.
    {
      std::vector<uint64_t> scratch(keys.size());
      for (int shift = 32; shift < 64; shift += 11)
        RadixPass<2048>(keys, scratch, [shift](uint64_t K) { return size_t(K >> shift & 0x7FF); });
    }
    for (size_t k = 1; k < keys.size(); ++k) {
      if ((keys[k] >> 32) != (keys[k - 1] >> 32)) continue;
      Values.RowValue(column)->AsInteger(int32_t(uint32_t(keys[k] >> 32) ^ 0x80000000U));
      FillKeyValues(Values, index, false);
      const std::u16string detail = FormatPlaceholders(SDuplicateKey, {KeyText(*FKeyValues[size_t(index)])});
      TWYVConstraints* constraints = FTable->Constraints();
      for (int32_t c = 0; constraints != nullptr && c < constraints->Count(); ++c)
        if (constraints->GetConstraint(c)->ConstraintType() == WYV_CONSTRAINT_PRIMARY_KEY)
          RaiseConstraintViolation(*constraints->GetConstraint(c), detail);
      throw EWYVException(WYV_ERR_CONSTRAINT_VIOLATION, detail);
    }
    TWYVValue& value = *Values.RowValue(column);
    TWYVIndexNavigator& navigator = *FIndexNavigators[size_t(index)];
    while (at < keys.size()) {
      const size_t end = std::min(keys.size(), at + size_t(256));
      RunRowChange(
          0, 0,
          [&] {
            // Distinct keys in ascending order, each past the tree's last:
            // an append run, whose held page takes them in place (the
            // pages of an Insert of each). The run ends inside the change,
            // before its write and, when it fails, before its images go
            // back.
            struct TRun {
              TWYVIndexNavigator& Navigator;
              bool Completed = false;
              explicit TRun(TWYVIndexNavigator& N) : Navigator(N) { Navigator.BeginAppendRun(); }
              ~TRun() { Navigator.EndAppendRun(Completed); }
            } run(navigator);
            for (size_t k = at; k < end; ++k) {
              const int32_t key = int32_t(uint32_t(keys[k] >> 32) ^ 0x80000000U);
              const int32_t number = int32_t(uint32_t(keys[k]));
              if (navigator.HoldIntegerKey(key, 0, number)) continue;
              value.AsInteger(key);
              FillKeyValues(Values, index, true);
              navigator.AppendKey(*FKeyValues[size_t(index)], number);
            }
            navigator.WriteHeldKeys();
            run.Completed = true;
          },
          [] {});
      FLateKeysInserted += int64_t(end - at);
      at = end;
    }
  } catch (...) {
    try {
      for (size_t k = at; k < keys.size(); ++k) {
        const int32_t number = int32_t(uint32_t(keys[k]));
        RunRowChange(
            0, 0,
            [&] {
              // Its entries in the other indexes go with it.
              GotoRowNumber(number);
              DeleteRowKeys(FRowsetNavigator->RowValues(), number, index);
              int32_t counter = 0;
              FRowsetNavigator->Delete(Values, number, counter);
            },
            [] {});
      }
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
}

void TWYVTableManager::MarkRowsInIndexOrder(int32_t IndexNumber) noexcept {
  FRowsOrderIndex = -1;
  if (!FRowsetManager || !ExclusiveLocked() || IndexNumber < 0 || IndexNumber >= int32_t(FIndexNavigators.size()) ||
      IndexDef(IndexNumber).IsTextIndex())
    return;
  FRowsOrderIndex = IndexNumber;
  FRowsOrderCount = FRowsetManager->LastNumber();
}

bool TWYVTableManager::RowsInIndexOrder(int32_t IndexNumber) {
  // Rows 1..N all live: the count of rows is the last row number.
  return IndexNumber == FRowsOrderIndex && IndexNumber >= 0 && FRowsetManager && ExclusiveLocked() &&
         FRowsetManager->LastNumber() == FRowsOrderCount && FRowsetManager->RowCount() == FRowsOrderCount;
}

void TWYVTableManager::EndKeyRun(bool Completed) noexcept {
  if (!FKeyRun) return;
  FKeyRun = false;
  for (auto& navigator : FIndexNavigators)
    if (navigator) navigator->EndAppendRun(Completed);
}

void TWYVTableManager::DoUpdate(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) {
  const bool positioned = NavigatorOnCheckedRow(ExistingRowNumber, ExistingRowVersion);
  // The answers of KeyChanged hold for this row and these values alone.
  struct TAnswers {
    std::vector<int8_t>& Answers;
    explicit TAnswers(std::vector<int8_t>& A, size_t Count) : Answers(A) { Answers.assign(Count, -1); }
    ~TAnswers() { std::fill(Answers.begin(), Answers.end(), int8_t(-1)); }
  } answers(FKeyChangedAnswers, FIndexNavigators.size());
  // An UPDATE statement's word that some keys are unchanged holds while
  // the stored row is the image its values were read from.
  const bool vouched = FUnchangedKeysRow != 0 && FUnchangedKeysRow == ExistingRowNumber;
  FUnchangedKeysRow = 0;
  if (vouched && positioned && FRowsetNavigator->Row().UpdateCounter() == ExistingRowUpdateCounter) {
    for (size_t i = 0; i < FKeyChangedAnswers.size() && i < 64; ++i) {
      if ((FUnchangedKeys >> i & 1) == 0) continue;
      FKeyChangedAnswers[i] = 0;
      ++FKeysTakenAsUnchanged;
    }
  }
  RunRowChange(ExistingRowNumber, ExistingRowVersion, [&] {
    // The stored row is the current row every key is compared with.
    if (!positioned) GotoRowNumber(ExistingRowNumber);
    GenerateColumns(ExistingRowValues, false);
    CheckRowConstraints(ExistingRowValues, ExistingRowNumber, toUpdateRow, false);
    if (FTable->IsPublished() && FUpdateLogHook && RowChanged(ExistingRowValues))
      FUpdateLogHook(*this, toUpdateRow, ExistingRowValues);
    for (int32_t i = 0; i < int32_t(FIndexNavigators.size()); ++i) {
      if (IndexDef(i).IsTextIndex())
        UpdateTextKeys(ExistingRowValues, ExistingRowNumber, i);
      else
        UpdateKey(ExistingRowValues, ExistingRowNumber, i);
    }
    FRowsetNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
        ExistingRowValues.SetModified(false);
      },
      [] {});
}

bool TWYVTableManager::TableFitsUpdateGroup() {
  const size_t indexes = FIndexNavigators.size();
  if (indexes > 64) return false;
  for (int32_t i = 0; i < int32_t(indexes); ++i)
    if (IndexDef(i).IsTextIndex()) return false;
  TWYVColumns* columns = FTable->Columns();
  if (!HeldAgainstOtherWriters() || !InTransaction() || !ChangesTakeImages() || HasTriggers() ||
      FTable->IsPublished() || FTable->HasConstraintTables() || columns->HasBlobColumns() ||
      columns->HasGeneratedColumns() || columns->HasComputedColumns())
    return false;
  TWYVLocalSessionServices* session = SessionManager();
  return session == nullptr || session->SessionRowLockProtocol() == rpPessimistic;
}

// Only an UPDATE that runs nothing of its own while its row is locked: a
// trigger, a CHECK or a foreign key's check could reach the row through
// another cursor of the session, which finds it held by the statement's
// cursor under the general lock and kept for the transaction here.
bool TWYVTableManager::TableFitsKeptRowLocks() { return TableFitsUpdateGroup() && OnlyKeyConstraints(); }

bool TWYVTableManager::RowFitsUpdateGroup(int32_t Number, int32_t Version, int32_t Counter) {
  if (!FUpdateGroupsAllowed.load(std::memory_order_relaxed) || FUnchangedKeysRow == 0 || FUnchangedKeysRow != Number)
    return false;
  const size_t indexes = FIndexNavigators.size();
  const uint64_t all = indexes >= 64 ? ~uint64_t(0) : (uint64_t(1) << indexes) - 1;
  if ((FUnchangedKeys & all) != all) return false;
  // What the table is does not change while its group is open: no
  // definition changes under a statement, and the group holds the
  // transaction lock.
  if (!FUpdateGroupOpen && !TableFitsUpdateGroup()) return false;
  // The lock's check found the row current, reading it or from the walk's
  // read (which leaves the navigator elsewhere: the group's write needs no
  // stored row).
  return CheckedRowHolds(Number, Version, Counter) ||
         (NavigatorOnCheckedRow(Number, Version) && FRowsetNavigator->Row().UpdateCounter() == Counter);
}

void TWYVTableManager::OpenUpdateGroup() {
  // RunRowChange's opening, once for the group: the transaction lock
  // counted once more (the transaction holds it already), the files'
  // writing state, the spill between changes, the images. Reads between
  // the rows' writes (the walk, the next row's check) record nothing: the
  // images are deferred but around each row's write.
  LockObject(ltTransaction);
  try {
    OpenChangeFiles(true, true);
  } catch (...) {
    EachRowChangeFile([](TWYVTableFileManager& m) {
      if (!m.ChangeImageActive()) return;
      m.ResumeChangeImages();
      m.EndChangeImage();
    });
    try {
      UnlockObject(ltTransaction);
    } catch (...) {
      // The group's own failure is the one reported.
    }
    throw;
  }
  FUpdateGroupOpen = true;
  FUpdateGroupRowCount = 0;
}

void TWYVTableManager::CloseUpdateGroup() noexcept {
  if (!FUpdateGroupOpen) return;
  FUpdateGroupOpen = false;
  FUpdateGroupRowCount = 0;
  EachRowChangeFile([](TWYVTableFileManager& m) {
    m.ResumeChangeImages();
    m.EndChangeImage();
  });
  try {
    UnlockObject(ltTransaction);
  } catch (...) {
    // The transaction lock stays held by the transaction itself.
  }
}

bool TWYVTableManager::UpdateInGroup(TWYVRowValues& ExistingRowValues, int32_t& ExistingRowUpdateCounter,
                                     int32_t ExistingRowVersion, int32_t ExistingRowNumber, bool& Updated) {
  if (!FUpdateGroupsArmed) return false;
  if (!RowFitsUpdateGroup(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter)) {
    CloseUpdateGroup();
    return false;
  }
  // Update's checks, which depend on no row, once a group.
  if (!FUpdateGroupOpen) {
    CheckReadOnly(u"UPDATE");
    CheckPrivilege(prUpdate, u"UPDATE");
  }
  Updated = false;
  if (!ExistingRowValues.Modified()) return true;
  // Refresh answered by its note leaves the row and the navigator as the
  // lock's check left them; otherwise Refresh checks the row again and
  // DoUpdate changes it alone, as Update would.
  if (!RowStillAsChecked(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter)) {
    CloseUpdateGroup();
    Refresh(ExistingRowNumber, ExistingRowVersion, /*DetectChanges=*/false, /*IgnoreChanges=*/false,
            ExistingRowUpdateCounter);
    DoUpdate(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion);
    Updated = true;
    return true;
  }
  // DoUpdate's count of the keys its word vouched for.
  FUnchangedKeysRow = 0;
  FKeysTakenAsUnchanged += int64_t(FIndexNavigators.size());
  ForgetCheckedRow();
  FRowsOrderIndex = -1;
  if (!FUpdateGroupOpen) OpenUpdateGroup();
  auto& rows = static_cast<TWYVTableFileManager&>(*FRowsetManager);
  size_t mark = rows.ChangeImageMark();
  bool writing = false;
  try {
    // Every key vouched unchanged: a primary or unique key's check does
    // nothing then, so a table with no other constraint checks NOT NULL
    // alone (what the table is does not change under the statement).
    if (FKeyConstraintsOnly < 0) FKeyConstraintsOnly = OnlyKeyConstraints() ? 1 : 0;
    if (FKeyConstraintsOnly > 0) {
      CheckRequiredColumns(ExistingRowValues);
    } else {
      // Every key vouched unchanged, as DoUpdate answers KeyChanged for the
      // constraints' checks.
      struct TAnswers {
        std::vector<int8_t>& Answers;
        TAnswers(std::vector<int8_t>& A, size_t Count) : Answers(A) { Answers.assign(Count, 0); }
        ~TAnswers() { std::fill(Answers.begin(), Answers.end(), int8_t(-1)); }
      } answers(FKeyChangedAnswers, FIndexNavigators.size());
      CheckRowConstraints(ExistingRowValues, ExistingRowNumber, toUpdateRow, false);
    }
    // A change of this table that a check made (a routine of a CHECK
    // constraint) closed the group: the rows before stand, and this row's
    // write opens a new one.
    if (!FUpdateGroupOpen) {
      OpenUpdateGroup();
      mark = rows.ChangeImageMark();
    }
    // Only the row's own buffer is written (no key changes, no header
    // field): its image is the one recorded from the mark on. A group
    // closed meanwhile ended the recording. Values that are a row's image
    // go onto the buffer as one byte copy after its fetch, and the buffer's
    // place in the pending writes is made before it: once fetched, the
    // write cannot fail half-way, so it records no image (a fetch that
    // fails changed nothing).
    struct TRecording {
      TWYVTableFileManager& File;
      const bool& Open;
      const bool Resumed;
      TRecording(TWYVTableFileManager& F, const bool& O, bool Record) : File(F), Open(O), Resumed(Record) {
        if (Resumed) File.ResumeChangeImages();
      }
      ~TRecording() {
        if (Resumed && Open) File.DeferChangeImages();
      }
    };
    const bool byteCopy = ExistingRowValues.RowImageValues();
    if (byteCopy) rows.ReserveBufferToWrite();
    TRecording recording(rows, FUpdateGroupOpen, /*Record=*/!byteCopy);
    writing = true;
    FRowsetNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    // The row's change stands whatever follows in the group: its image is
    // not kept (the next row's entries take its place).
    rows.ForgetChangeImageSince(mark);
  } catch (...) {
    if (writing && FUpdateGroupOpen && FUpdateGroupRowCount == 0) {
      // The group's first row: its images are the group's, put back whole
      // as RunRowChange puts back a failed change.
      EachRowChangeFile([](TWYVTableFileManager& m) { m.ResumeChangeImages(); });
      FUpdateGroupOpen = false;
      RestoreAfterFailedChange();
      try {
        UnlockObject(ltTransaction);
      } catch (...) {
      }
    } else {
      if (writing) rows.RestoreChangeImageSince(mark);
      CloseUpdateGroup();
      // The navigators as a failed change leaves them.
      try {
        FRowsetNavigator->SetRow(nullptr);
        for (auto& navigator : FIndexNavigators)
          if (navigator) navigator->ResetPosition();
      } catch (...) {
      }
    }
    try {
      UnlockMatchingKeys();
    } catch (...) {
    }
    throw;
  }
  ExistingRowValues.SetModified(false);
  ++FUpdateGroupRowCount;
  ++FRowsUpdatedInGroups;
  Updated = true;
  // RunRowChange's end of each change: the foreign-key row locks (none
  // here; none to look for where the keys are the only constraints) and
  // the write, which inside the transaction moves the files' update
  // counters.
  try {
    if (FKeyConstraintsOnly <= 0) UnlockMatchingKeys();
    if (!ExclusiveLocked()) {
      const bool taken = LockObject(ltWrite);
      try {
        // Inside the transaction the write only moves the counters: the
        // session's flush setting is not asked.
        Write(/*FlushAfterWrite=*/false);
      } catch (...) {
        if (taken) UnlockObject(ltWrite);
        throw;
      }
      if (taken) UnlockObject(ltWrite);
    }
  } catch (...) {
    CloseUpdateGroup();
    throw;
  }
  if (FUpdateGroupRowCount >= UpdateGroupRows) CloseUpdateGroup();
  return true;
}

bool TWYVTableManager::UnreferencedKeysOnly() {
  if (!FDeletesArmed) return false;
  if (FUnreferencedKeysOnly < 0) FUnreferencedKeysOnly = OnlyUnreferencedKeyConstraints() ? 1 : 0;
  return FUnreferencedKeysOnly > 0;
}

// Whether this walk's rows keep their entries for DeleteHeldKeys (asked
// once a walk: what the table is does not change under a statement).
bool TWYVTableManager::DeletesHeld() {
  if (!FDeletesArmed) return false;
  if (FDeletesHeld < 0) {
    FDeletesHeld = FHeldDeletesAllowed.load(std::memory_order_relaxed) && TableFitsUpdateGroup() ? 1 : 0;
    if (FDeletesHeld > 0) LearnHeldKeySources();
  }
  return FDeletesHeld > 0;
}

void TWYVTableManager::DoDelete(TWYVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion) {
  // A walk's rows of a table whose keys no foreign key refers to meet no
  // key check (CheckNoReferencingRows finds no source): NOT NULL alone. A
  // key that is referred to is looked for as the stored row has it, read
  // through the rows navigator (OldKeyValues).
  const bool keysUnreferenced = UnreferencedKeysOnly();
  // The values given are the stored row's image as the walk read it, and
  // the row is as its lock's check found it: its keys are read from them,
  // where the rows navigator would have been moved to the row for them.
  const bool walked = keysUnreferenced && FCheckedRow.WalkedValues && ExistingRowValues.RowImageValues() &&
                      !ExistingRowValues.Modified() &&
                      CheckedRowHolds(ExistingRowNumber, ExistingRowVersion, ExistingRowUpdateCounter);
  const bool positioned = !walked && NavigatorOnCheckedRow(ExistingRowNumber, ExistingRowVersion);
  const bool hold = DeletesHeld();
  const int32_t indexes = int32_t(FIndexNavigators.size());
  uint64_t kept = 0;
  // The row's place in FHeldRows is made first: once its change stands
  // nothing may fail before the row is noted.
  if (hold && FHeldRows.size() == FHeldRows.capacity()) FHeldRows.reserve(std::max<size_t>(256, FHeldRows.size() * 2));
  RunRowChange(ExistingRowNumber, ExistingRowVersion, [&] {
    if (!positioned && !walked) GotoRowNumber(ExistingRowNumber);
    if (keysUnreferenced)
      CheckRequiredColumns(ExistingRowValues);
    else
      CheckRowConstraints(ExistingRowValues, ExistingRowNumber, toDeleteRow, false);
    if (FTable->IsPublished() && FUpdateLogHook) FUpdateLogHook(*this, toDeleteRow, ExistingRowValues);
    // The keys the index holds are the stored row's. An entry the index's
    // navigator keeps (held deletes) waits for DeleteHeldKeys.
    try {
      DeleteRowKeys(walked ? ExistingRowValues : FRowsetNavigator->RowValues(), ExistingRowNumber, -1,
                    hold ? &kept : nullptr);
      FRowsetNavigator->Delete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    } catch (...) {
      // The row stays: so do its entries.
      for (int32_t i = 0; i < indexes && i < 64; ++i) {
        if ((kept & (uint64_t(1) << i)) == 0) continue;
        TWYVIndexNavigator& navigator = *FIndexNavigators[size_t(i)];
        navigator.DropHeldDeletes(navigator.HeldDeleteCount() - 1);
      }
      kept = 0;
      throw;
    }
        ExistingRowValues.SetModified(false);
      },
      [] {});
  if (!hold) return;
  if (kept != 0) ++FRowsDeletedHeld;
  // A row with no entry kept, deleted before any that has one, stands
  // whatever follows: no put-back reaches past it.
  if (kept == 0 && FHeldRows.empty()) return;
  FHeldRows.push_back({ExistingRowNumber, kept});
  if (FHeldRows.size() >= size_t(HeldDeleteRows)) DeleteHeldKeys();
}

namespace {

// The test hooks' countdown: true when Counter reaches its call.
bool HeldFaultDue(std::atomic<int32_t>& Counter) noexcept {
  int32_t left = Counter.load(std::memory_order_relaxed);
  while (left > 0)
    if (Counter.compare_exchange_weak(left, left - 1)) return left == 1;
  return false;
}

}  // namespace

void TWYVTableManager::DeleteHeldKeys() {
  bool any = false;
  for (auto& navigator : FIndexNavigators)
    if (navigator && navigator->HeldDeleteCount() > 0) any = true;
  if (!any) {
    FHeldRows.clear();
    return;
  }
  try {
    // By changes of up to HeldDeleteChunk entries an index: one change's
    // images stay a short list.
    std::vector<size_t> taken(FIndexNavigators.size());
    while (any) {
      RunRowChange(
          0, 0,
          [&] {
            for (size_t i = 0; i < FIndexNavigators.size(); ++i)
              taken[i] = FIndexNavigators[i] ? FIndexNavigators[i]->DeleteHeldKeys(HeldDeleteChunk) : 0;
            if (HeldFaultDue(FHeldChangeFault))
              throw EWYVException(WYV_ERR_CORRUPT, u"The index entries of deleted rows could not be taken out");
            // Every tree changed: the entries are forgotten before the
            // write, after which the change stands whatever follows.
            for (size_t i = 0; i < FIndexNavigators.size(); ++i)
              if (FIndexNavigators[i]) FIndexNavigators[i]->ForgetDeletedHeld(taken[i]);
          },
          [] {});
      any = false;
      for (auto& navigator : FIndexNavigators)
        if (navigator && navigator->HeldDeleteCount() > 0) any = true;
    }
  } catch (...) {
    // The failed change's pages are back: the rows whose entries are not
    // all out come back with them, as a failed row change leaves its row.
    PutBackHeldRows();
    throw;
  }
  for (auto& navigator : FIndexNavigators)
    if (navigator) navigator->DropHeldDeletes(0);
  FHeldRows.clear();
}

void TWYVTableManager::PutBackHeldRows() noexcept {
  try {
    // Each index's kept entries already out, by row number.
    const int32_t indexes = int32_t(FIndexNavigators.size());
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(indexes));
    for (int32_t i = 0; i < indexes; ++i)
      if (FIndexNavigators[size_t(i)]) out[size_t(i)] = FIndexNavigators[size_t(i)]->DeletedHeldNumbers();
    for (auto& navigator : FIndexNavigators)
      if (navigator) navigator->DropHeldDeletes(0);
    // The last deleted first: each is then the free list's head.
    while (!FHeldRows.empty()) {
      const THeldRow row = FHeldRows.back();
      RunRowChange(
          0, 0,
          [&] {
            if (HeldFaultDue(FHeldPutBackFault))
              throw EWYVException(WYV_ERR_CORRUPT, u"A deleted row could not be put back");
            FRowsetNavigator->Undelete(row.Number);
            GotoRowNumber(row.Number);
            TWYVRowValues& stored = FRowsetNavigator->RowValues();
            for (int32_t i = 0; i < indexes; ++i) {
              const auto& gone = out[size_t(i)];
              if (i < 64 && (row.Kept & (uint64_t(1) << i)) != 0 &&
                  !std::binary_search(gone.begin(), gone.end(), row.Number))
                continue;
              if (IndexDef(i).IsTextIndex())
                InsertTextKeys(stored, row.Number, i);
              else
                InsertKey(stored, row.Number, i);
            }
          },
          [] {});
      FHeldRows.pop_back();
    }
  } catch (...) {
    // Rows deleted with entries still in the trees: only the rollback
    // puts them right.
    FCommitRefused = true;
  }
  FHeldRows.clear();
  for (auto& navigator : FIndexNavigators)
    if (navigator) navigator->DropHeldDeletes(0);
}

void TWYVTableManager::LearnHeldKeySources() {
  const int32_t indexes = int32_t(FIndexNavigators.size());
  FHeldKeySources.assign(size_t(indexes), {});
  for (int32_t i = 0; i < indexes; ++i) {
    if (IndexDef(i).IsTextIndex()) continue;
    TWYVIndex* index = FTable->Indexes()->GetIndex(i);
    TWYVIndexColumns* columns = index->IndexColumns();
    if (columns->Count() != 1) continue;
    TWYVColumn* column = columns->GetIndexColumn(0)->GetSourceColumn();
    if (column == nullptr || column->Computed()) continue;
    const int32_t type = index->IndexType();
    FHeldKeySources[size_t(i)] = {
        column->Position(), type == WYV_INDEX_PLAIN || type == WYV_INDEX_FOREIGN_KEY || type == WYV_INDEX_UNIQUE};
  }
}

void TWYVTableManager::DeleteRowKeys(TWYVRowValues& Stored, int32_t RowNumber, int32_t Skip, uint64_t* Kept) {
  // Every index's key first, its leaf asked of the processor's caches,
  // then the deletes: the row's entries lie on leaves anywhere in each
  // tree, and their misses overlap instead of following one another.
  const int32_t indexes = int32_t(FIndexNavigators.size());
  for (int32_t i = 0; i < indexes; ++i) {
    if (i == Skip || IndexDef(i).IsTextIndex()) continue;
    TWYVIndexNavigator& navigator = *FIndexNavigators[size_t(i)];
    // A held entry's key read from the row's own value, as FillKeyValues
    // would point the key at it.
    if (Kept != nullptr && i < 64 && size_t(i) < FHeldKeySources.size() && FHeldKeySources[size_t(i)].Position >= 0) {
      const THeldKeySource& source = FHeldKeySources[size_t(i)];
      TWYVValue* value = Stored.RowValue(source.Position);
      if (value != nullptr &&
          navigator.HoldDelete(*value, source.WithRowID ? Stored.RowValue(0)->AsInteger() : 0, RowNumber)) {
        *Kept |= uint64_t(1) << i;
        continue;
      }
    }
    FillKeyValues(Stored, i, true);
    if (Kept != nullptr && i < 64 && navigator.HoldDelete(*FKeyValues[size_t(i)], RowNumber)) {
      *Kept |= uint64_t(1) << i;
      continue;
    }
    navigator.PrefetchDeleteLeaf(*FKeyValues[size_t(i)]);
  }
  for (int32_t i = 0; i < indexes; ++i) {
    if (i == Skip) continue;
    if (IndexDef(i).IsTextIndex())
      DeleteTextKeys(Stored, RowNumber, i);
    else if (Kept == nullptr || i >= 64 || (*Kept & (uint64_t(1) << i)) == 0)
      FIndexNavigators[size_t(i)]->Delete(*FKeyValues[size_t(i)], RowNumber);
  }
}

// --- Errors ----------------------------------------------------------------------------------------------------------

void TWYVTableManager::RaiseNullColumnError(TWYVColumn& Column) {
  if (!Column.ErrorMessage().empty()) throw EWYVException(Column.ErrorCode(), Column.ErrorMessage());
  RaiseError(WYV_ERR_CONSTRAINT_VIOLATION, SNullColumn,
             {Column.GetTypeName(), Column.GetName(), FTable->GetTypeName(), FTable->GetName()});
}

void TWYVTableManager::RaiseKeyLockError(TWYVConstraint& Constraint, std::u16string_view Detail) {
  RaiseError(WYV_ERR_ROW_LOCK, SConstraintViolation,
             {Constraint.ConstraintTypeName(), Constraint.GetName(), FTable->GetTypeName(), FTable->GetName(), Detail});
}

void TWYVTableManager::RaiseKeyUnlockError(TWYVConstraint& Constraint, std::u16string_view Detail) {
  RaiseError(WYV_ERR_ROW_UNLOCK, SConstraintViolation,
             {Constraint.ConstraintTypeName(), Constraint.GetName(), FTable->GetTypeName(), FTable->GetName(), Detail});
}

}  // namespace wyv
