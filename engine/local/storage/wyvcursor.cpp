// TWYVCursor: the base operations shared by the local and remote cursors.
#include "engine/local/storage/wyvcursor.h"

#include "engine/catalog/wyvcolumn.h"
#include "engine/catalog/wyvcolumns.h"
#include "engine/foundation/wyvcollation.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvformat.h"
#include "engine/foundation/wyvstring.h"
#include "engine/foundation/wyvtype.h"
#include "engine/foundation/wyvvalue.h"
#include "engine/foundation/wyvvalues.h"
#include "engine/local/storage/wyvcursorcolumns.h"
#include "engine/local/storage/wyvcursorrow.h"
#include "engine/local/storage/wyvindexkeydef.h"
#include "engine/local/storage/wyvrowlocks.h"
#include "engine/local/storage/wyvrowvalue.h"

namespace wyv {

// Holds what cursors have in common: the source columns, the cursor columns built on them, the
// indexes and the row locks. Choosing an index also sets the bookmark columns, and its column list
// then decides how search keys are filled. After a move, the filter step refreshes the cached BOF
// and EOF flags and walks on to a row that the filter handler accepts. Index columns refer to
// source columns by position, while mappings for callers go by name, because hidden source columns
// get no cursor column by default.
TWYVCursor::TWYVCursor(std::u16string_view CursorName, int32_t CharacterSetToUse, bool OpenReadOnly,
                       bool OpenExclusive)
    : FName(CursorName),
      FCharacterSet(CharacterSetToUse),
      FReadOnly(OpenReadOnly),
      FExclusive(OpenExclusive),
      FColumns(std::make_unique<TWYVColumns>(nullptr, nullptr)),
      FRowLocks(std::make_unique<TWYVRowLocks>()) {
  FColumns->SetCatalogCharacterSet(CharacterSetToUse);
  FCursorColumns = std::make_unique<TWYVCursorColumns>(*FColumns);
  FCursorColumns->SetCatalogCharacterSet(CharacterSetToUse);
}

TWYVCursor::~TWYVCursor() {
  // The validation row and the cursor columns refer to the columns.
  FValidateRow.reset();
  FCursorColumns.reset();
}

const TWYVCursorIndex* TWYVCursor::ActiveIndexDef() {
  const int32_t active = GetActiveIndex();
  // Having no active index is a normal state, so callers must be ready for nullptr.
  if (active < 0 || active >= int32_t(FIndexes.size())) return nullptr;
  return FIndexes[size_t(active)].get();
}

void TWYVCursor::SetActiveIndex(int32_t Value) {
  // A number outside the index list is ignored without an error, and the current index stays
  // active.
  if (Value == GetActiveIndex() || Value < 0 || Value >= int32_t(FIndexes.size())) return;
  const TWYVCursorIndex& index = *FIndexes[size_t(Value)];
  FBookmarkColumns = index.Columns;
  // A bookmark under any index but the primary key also needs the row ID.
  FBookmarkRowID = index.IndexType != itPrimaryKey;
  FActiveIndexName = index.Name;
  // The filter row's bookmark values were laid out for the previous index's columns.
  if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
}

void TWYVCursor::SetActiveIndexName(std::u16string_view Value) {
  // An empty name with no index active still looks for the default index.
  if (SameTextCaseInsensitive(Value, FActiveIndexName) && !(Value.empty() && ActiveIndexDef() == nullptr)) return;
  int32_t found = -1;
  if (!Value.empty()) {
    for (size_t i = 0; i < FIndexes.size() && found < 0; ++i) {
      if (SameTextCaseInsensitive(FIndexes[i]->Name, Value)) found = int32_t(i);
    }
    if (found < 0) RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {u"index", Value});
  } else {
    // An empty name selects the primary key. The second loop runs only if there is none and takes
    // the first plain index; with neither, the active index stays as it was.
    for (size_t i = 0; i < FIndexes.size() && found < 0; ++i) {
      if (FIndexes[i]->IndexType == itPrimaryKey) found = int32_t(i);
    }
    for (size_t i = 0; i < FIndexes.size() && found < 0; ++i) {
      if (FIndexes[i]->IndexType == itPlain) found = int32_t(i);
    }
  }
  if (found >= 0) SetActiveIndex(found);
}

void TWYVCursor::RaiseReadOnlyError() { RaiseError(WYV_ERR_CURSOR, SCursorError, {FName, SCursorReadOnly}); }

void TWYVCursor::RaiseFilterError(std::u16string_view Msg) { RaiseError(WYV_ERR_FILTER, SFilterError, {Msg}); }

bool TWYVCursor::GetRowLocked() { return FRowLocks->Find(GetRowNumber()); }

void TWYVCursor::LockRow(TWYVCursorRow& RowToLock, int32_t, int32_t) {
  // Locks are kept under the row's number, so UnlockRow must be given a row that still has the
  // number it was locked with. The two unnamed arguments have no effect here.
  FRowLocks->Add(this, RowToLock.Number(), true);
}

void TWYVCursor::UnlockRow(TWYVCursorRow& RowToUnlock) { FRowLocks->Remove(RowToUnlock.Number()); }

void TWYVCursor::UnlockAllRows() { FRowLocks->RemoveAll(); }

std::unique_ptr<TWYVCursorRow> TWYVCursor::CreateRow(bool CreateComputedColumns) {
  return std::make_unique<TWYVCursorRow>(*this, CreateComputedColumns);
}

void TWYVCursor::InitializeRow(TWYVCursorRow& NewRow) { NewRow.Initialize(); }

void TWYVCursor::CloneCurrentRow(TWYVCursorRow& NewRow) {
  GetCurrentRow(NewRow, false);
  // The copy must not pass for the row it came from: its number and update counter go back to 0,
  // and so does a hidden first column, which holds the row ID.
  NewRow.SetNumber(0);
  NewRow.SetUpdateCounter(0);
  TWYVCursorRowValues& values = NewRow.Values();
  if (values.Count() > 0 && values.RowValue(0)->Column().Hidden()) values.Items(0)->AsInteger(0);
  values.LoadBlobStreams();
  values.SetModified(true);
}

void TWYVCursor::PopulateKey(TWYVCursorRow& Row, int32_t ColumnCount) {
  TWYVCursorKeyValues& key = Row.KeyValues();
  // Emptied before the index is looked up, so that without an active index the key is empty
  // instead of keeping old values.
  key.DeleteAll();
  const TWYVCursorIndex* index = ActiveIndexDef();
  if (index == nullptr) return;
  const int32_t total = int32_t(index->Columns.size());
  // A negative or too large count means all index columns: with three columns, -1 and 5 both give
  // 3, while 2 gives the first two.
  const int32_t n = (ColumnCount < 0 || ColumnCount > total) ? total : ColumnCount;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t pos = index->Columns[size_t(i)].SourcePosition;
    if (pos >= 0 && pos < Row.Values().Count()) key.Add(Row.Values().Items(pos));
  }
}

void TWYVCursor::CheckReadOnly() {
  if (FReadOnly) RaiseReadOnlyError();
}

void TWYVCursor::UpdateBOFAndEOF() {
  FBOF = GetBOF();
  FEOF = GetEOF();
}

// Only the last key value can be partial. With an index on two character columns and the key
// values "Smith" and "Jo" the answer is 2. A last value that is null or not of character type
// gives 0, as does an empty key or one with more values than the index has columns.
int32_t TWYVCursor::GetKeyPartialLength(TWYVKeyValues& Values) {
  const TWYVCursorIndex* index = ActiveIndexDef();
  if (Values.Count() == 0 || index == nullptr) return 0;
  const int32_t last = Values.Count() - 1;
  if (last >= int32_t(index->Columns.size())) return 0;
  const int32_t pos = index->Columns[size_t(last)].SourcePosition;
  if (pos < 0 || pos >= FColumns->Count() || FColumns->GetColumn(pos)->DataType() != tcCharacter) return 0;
  TWYVValue* value = Values.Items(last);
  if (value == nullptr || value->Null()) return 0;
  return int32_t(value->AsString().size());
}

void TWYVCursor::MapDefaultTableColumns() {
  for (int32_t i = 0; i < FColumns->Count(); ++i) {
    TWYVColumn* source = FColumns->GetColumn(i);
    // Skipping hidden columns shifts the positions: with a hidden row ID at source position 0,
    // source column 1 becomes the first cursor column. Source positions therefore must not be used
    // to index the cursor columns.
    if (source->Hidden()) continue;
    auto column = std::make_unique<TWYVCursorColumn>();
    column->SetSourceColumn(source);
    column->SetName(source->GetName());
    column->SetDescription(source->Description());
    column->SetReadOnly(source->ReadOnly());
    FCursorColumns->Add(std::move(column));
  }
}

namespace {

// The cursor column named Name exactly (case aside: blanks count), else 401.
TWYVConfigObject* CursorColumnNamed(TWYVCursorColumns& Columns, std::u16string_view Name) {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TWYVConfigObject* column = Columns.Objects(i);
    const std::u16string name = column->GetName();
    // The lengths must agree as well, so a name with a trailing blank does not match one without
    // it.
    if (name.size() == Name.size() && SameTextCaseInsensitive(name, Name)) return column;
  }
  Columns.NameNotFoundError(Name);
  return nullptr;  // not reached: the error is raised
}

}  // namespace

std::unique_ptr<TWYVMappedCursorColumns> TWYVCursor::GetColumnsForNames(std::u16string_view ColumnNames) {
  auto result = std::make_unique<TWYVMappedCursorColumns>(*FCursorColumns);
  if (ColumnNames.empty()) return result;
  size_t start = 0;
  while (true) {
    const size_t end = ColumnNames.find(u';', start);
    // After a trailing semicolon start equals the length, which substr allows; the part is then
    // empty and is looked up like any other name, so "ID;" asks for "ID" and for "". Only leading
    // blanks are removed: "ID; Name" finds Name, but "ID ;Name" looks for "ID" with its blank.
    std::u16string_view part = ColumnNames.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    while (!part.empty() && part.front() == u' ') part.remove_prefix(1);
    result->Add(CursorColumnNamed(*FCursorColumns, part));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return result;
}

std::unique_ptr<TWYVMappedCursorColumns> TWYVCursor::GetColumnsForNames(const std::vector<std::u16string>& ColumnNames) {
  auto result = std::make_unique<TWYVMappedCursorColumns>(*FCursorColumns);
  // These names are taken whole, so unlike in the string form a semicolon or a leading blank is
  // part of the name.
  for (const std::u16string& name : ColumnNames) result->Add(CursorColumnNamed(*FCursorColumns, name));
  return result;
}

std::unique_ptr<TWYVMappedCursorColumns> TWYVCursor::GetColumnsForIndex(int32_t IndexNumber) {
  auto result = std::make_unique<TWYVMappedCursorColumns>(*FCursorColumns);
  // -1 stands for the active index. If that gives no valid number either, the mapping comes back
  // empty.
  const int32_t number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (number < 0 || number >= int32_t(FIndexes.size())) return result;
  for (const TWYVCursorIndexColumn& column : FIndexes[size_t(number)]->Columns) {
    if (column.SourcePosition < 0 || column.SourcePosition >= FColumns->Count()) continue;
    // Goes through the source column's name because the two lists can differ in their positions.
    // An index column without a cursor column of that name raises the name error.
    result->Add(CursorColumnNamed(*FCursorColumns, FColumns->GetColumn(column.SourcePosition)->GetName()));
  }
  return result;
}

std::unique_ptr<TWYVMappedCursorColumns> TWYVCursor::GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }

bool TWYVCursor::CurrentRowMatches(TWYVSelectedColumns& SourceColumns, TWYVValues& Values, bool CaseInsensitive,
                                   int32_t PartialLength) {
  // Both flags set at once mean that there is no row to compare.
  if (GetBOF() && GetEOF()) return false;
  // Created on first use and then reused, so repeated checks only reload its values.
  if (FValidateRow == nullptr) FValidateRow = CreateRow(true);
  LoadCurrentRow(*FValidateRow);
  return FValidateRow->Values().Compare(Values, PartialLength, CaseInsensitive, SourceColumns) == 0;
}

const TWYVCursorIndex* TWYVCursor::GetIndexForColumns(const std::vector<int32_t>& SourcePositions,
                                                      bool CaseInsensitive) {
  for (const auto& index : FIndexes) {
    // The index may have more columns than asked for, but the wanted ones must lead it in the same
    // order: positions 3, 1 fit an index on 3, 1, 5 but not one on 1, 3. The first index in list
    // order that fits is taken.
    if (index->IndexType == itTextIndex || index->Columns.size() < SourcePositions.size()) continue;
    bool matches = true;
    for (size_t i = 0; i < SourcePositions.size() && matches; ++i) {
      const TWYVCursorIndexColumn& column = index->Columns[i];
      matches = column.SourcePosition == SourcePositions[i];
      if (matches && column.SourcePosition >= 0 && column.SourcePosition < FColumns->Count() &&
          FColumns->GetColumn(column.SourcePosition)->DataType() == tcCharacter) {
        // Case sensitivity is one bit of the collation, and it is compared for character columns
        // only, since it has no bearing on the others.
        const bool insensitive = (column.Collation >> clCaseInsensitive) & 1;
        matches = insensitive == CaseInsensitive;
      }
    }
    if (matches) return index.get();
  }
  return nullptr;
}

// Direction 2 searches backward first, any other value forward first; if that side has no accepted
// row, the search turns round. Answers true only if the cursor did not have to leave its row, or
// if there is nothing to filter.
bool TWYVCursor::ApplyFilterRow(int32_t Direction) {
  UpdateBOFAndEOF();
  if (!OnFilterRow || FFilterRow == nullptr || GetRowCount() < 1) return true;
  const auto offer = [this]() {
    LoadCurrentRow(*FFilterRow);
    // A handler that leaves the argument alone accepts the row.
    bool accept = true;
    OnFilterRow(accept);
    return accept;
  };
  bool moved = false;
  if (Direction != 2) {
    while (!FEOF) {
      if (offer()) return !moved;
      MoveNext();
      moved = true;
      FEOF = GetEOF();
    }
    // Here FEOF is true and FBOF still has its value from before the first move. A cursor that
    // started with FBOF true skips this loop and ends with both flags true, as in an empty set;
    // otherwise the rows are offered on the way back until one passes or the beginning is reached.
    while (!FBOF) {
      if (offer()) break;
      MovePrior();
      FBOF = GetBOF();
    }
  } else {
    while (!FBOF) {
      if (offer()) return !moved;
      MovePrior();
      moved = true;
      FBOF = GetBOF();
    }
    while (!FEOF) {
      // A row found after turning round leaves FBOF true, and the answer is false because the
      // cursor has moved.
      if (offer()) break;
      MoveNext();
      FEOF = GetEOF();
    }
  }
  return false;
}

}  // namespace wyv
